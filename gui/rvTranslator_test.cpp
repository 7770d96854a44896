/*
 * Checks both halves of the translator against real widgets and Qt's installed catalogues. The
 * first test drives a small window through several languages with a handler that prefixes the
 * language number, so a translated translation would show up as a doubled prefix. The second
 * switches Qt's own texts back and forth and asks for one under the renamed context.
 */
#include "rvTranslator.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(rvTranslator, SwitchesAndSwitchesBack) {
  QWidget window;
  window.setWindowTitle("Osoby");
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel("Jm\xc3\xa9no", &window);  // "Jméno"
  auto* button = new QPushButton("Zav\xc5\x99\xc3\xadt", &window);
  auto* untouched = new QLabel("-", &window);
  layout->addWidget(label);
  layout->addWidget(button);
  layout->addWidget(untouched);

  TFormTranslator translator;
  int32_t language = 0;
  translator.SetOnTranslate([&](const std::string& text, std::string& out) {
    // False stands for "leave it alone", so the widget gets its designed text back; language 1
    // acts as the designed language.
    if (text == "-" || language == 1) return false;
    out = "[" + std::to_string(language) + "]" + text;
    return true;
  });
  translator.SetLanguage(2);  // not enabled yet: nothing changes
  EXPECT_EQ(label->text(), QString::fromUtf8("Jméno"));

  language = 2;
  // Enabling already translates every top-level window, this one included, so the next call is a
  // second pass over translated texts and must still give a single "[2]".
  translator.SetEnabled(true);
  translator.TranslateWindow(&window);
  EXPECT_EQ(label->text(), QString::fromUtf8("[2]Jméno"));
  EXPECT_EQ(button->text(), QString::fromUtf8("[2]Zavřít"));
  EXPECT_EQ(window.windowTitle(), "[2]Osoby");
  EXPECT_EQ(untouched->text(), "-");
  // Again: the designed text is translated, never the translation.
  language = 3;
  translator.TranslateWindow(&window);
  EXPECT_EQ(label->text(), QString::fromUtf8("[3]Jméno"));
  // The handler now declines every text, which has to bring back the designed ones and not leave
  // "[3]" standing.
  language = 1;
  translator.TranslateWindow(&window);
  EXPECT_EQ(label->text(), QString::fromUtf8("Jméno"));
  EXPECT_EQ(window.windowTitle(), "Osoby");
}

}  // namespace

// Qt's own texts follow the interface language, also those Qt 6 asks for
// under a context the catalogue keeps under its Qt 5 name.
TEST(rvTranslator, QtTextsInTheInterfaceLanguage) {
  const auto folder = [] {
    return QCoreApplication::translate("QAbstractFileIconProvider", "Folder",
                                       "All other platforms");
  };
  // Two switches in a row also exercise the removal of an installed pair.
  ASSERT_TRUE(SetQtLanguage(2));
  ASSERT_TRUE(SetQtLanguage(1));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("Hledat v:"));
  EXPECT_EQ(folder(), QString::fromUtf8("Složka"));
  ASSERT_TRUE(SetQtLanguage(2));
  // A wrapper still reading the Czech catalogue would answer the Czech word here.
  EXPECT_NE(folder(), QString::fromUtf8("Složka"));
  ASSERT_TRUE(SetQtLanguage(1));
  EXPECT_EQ(folder(), QString::fromUtf8("Složka"));
}
