#include "USmartMessage.h"

#include "AnsiText.h"

#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A notice's text as the box shows it: plain text shows every character it
// holds; the month list's markup shows its icon as a picture and its words
// without the markup around them.
TEST(SmartMessage, PlainTextShowsAsItIsAndTheMarkupShowsItsIcon) {
  QTextDocument plain;
  plain.setHtml(SmartMessagePlain(Utf8ToAnsi("<b>Čas</b> & \"x\"\r\ndalší")));
  EXPECT_EQ(plain.toPlainText().toStdString(), "<b>Čas</b> & \"x\"\ndalší");

  const QString markup = SmartMessageMarkup(
      Utf8ToAnsi("<img src=\"idx:2\" align=\"middle\"> Zadaná hodnota \"2599\" není platný čas"
                 "\r\n\r\nJe nutné zadat čas od 0:00 do 23:59"));
  QTextDocument html;
  html.setHtml(markup);
  EXPECT_EQ(
      html.toPlainText().toStdString(),
      "\uFFFC Zadaná hodnota \"2599\" není platný čas\n\nJe nutné zadat čas od 0:00 do 23:59");
  const QRegularExpressionMatch src = QRegularExpression("src=\"([^\"]*)\"").match(markup);
  ASSERT_TRUE(src.hasMatch());
  const QImage icon =
      html.resource(QTextDocument::ImageResource, QUrl(src.captured(1))).value<QImage>();
  EXPECT_EQ(icon.size(), QSize(16, 16));
}

// The box over its owner: found by its name, rich text, closed on request.
TEST(SmartMessage, TheBoxShowsOverItsOwner) {
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  QLabel* box = ShowSmartMessage(&owner, "Titul", SmartMessagePlain("a"), 5, 0, 0, 0, 0, 10);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(owner.findChild<QLabel*>("boxMsg"), box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->text().startsWith("<b>Titul</b>"));
  box->close();
}

}  // namespace
