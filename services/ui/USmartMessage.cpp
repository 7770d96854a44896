/*
 * Turns Windows-1250 text into a label's rich text and shows it as a small box that closes itself.
 * The caller first runs the text through SmartMessagePlain or SmartMessageMarkup and passes the
 * result as the body to ShowSmartMessage, which inserts it as it is; only the title is escaped
 * there.
 */
#include "USmartMessage.h"

#include "UImages.h"
#include "rvQtText.h"

#include <QBuffer>
#include <QByteArray>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// The pair goes first so that it makes one break; replacing "\n" first would leave a stray "\r"
// before each.
QString Radky(QString text) { return text.replace("\r\n", "<br />").replace("\n", "<br />"); }

// The icon as a picture inside the text: a label's text has no resources of
// its own to name it by.
QString IconData(int32_t index) {
  const QPixmap icon = DrawIcon(index, 16);
  if (icon.isNull()) return QString();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  icon.save(&buffer, "PNG");
  return "data:image/png;base64," + QString::fromLatin1(png.toBase64());
}

}  // namespace

QString SmartMessagePlain(const std::string& text) {
  // Escaping comes before the line breaks, or the inserted break tags would be shown as
  // characters.
  return Radky(AnsiToQString(text).toHtmlEscaped());
}

QString SmartMessageMarkup(const std::string& markup) {
  QString html = Radky(AnsiToQString(markup));
  static const QRegularExpression image("src=\"idx:(\\d+)\"",
                                        QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype from = 0;
  // Copies the text between matches unchanged and swaps each match for an embedded picture; from
  // marks the end of the last match, so the tail is added after the loop.
  for (QRegularExpressionMatchIterator it = image.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    out += html.mid(from, match.capturedStart() - from);
    out += "src=\"" + IconData(match.captured(1).toInt()) + "\"";
    from = match.capturedEnd();
  }
  return out + html.mid(from);
}

QLabel* ShowSmartMessage(QWidget* owner, const std::string& title, const QString& body,
                         int32_t location, int32_t marginX, int32_t marginY, int32_t offsetX,
                         int32_t offsetY, int32_t maxSeconds) {
  // A tool window over the owner: a dialog opened later shows over it.
  auto* box = new QLabel(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setAttribute(Qt::WA_ShowWithoutActivating);
  box->setObjectName("boxMsg");
  box->setTextFormat(Qt::RichText);
  box->setText("<b>" + AnsiToQString(title).toHtmlEscaped() + "</b><hr /><br />" + body + "<br />");
  box->setMargin(10);
  box->setFrameStyle(QFrame::Box | QFrame::Plain);
  box->adjustSize();
  const QRect area = owner->frameGeometry();
  // Location 7 gives column 0 and row 0, the top left; 3 gives column 2 and row 2, the bottom
  // right.
  const int32_t column = location == 1 || location == 7   ? 0
                         : location == 3 || location == 9 ? 2
                                                          : 1;
  const int32_t row = location >= 1 && location <= 3 ? 2 : location >= 7 && location <= 9 ? 0 : 1;
  const int32_t x = column == 0   ? area.left() + marginX
                    : column == 2 ? area.right() - marginX - box->width()
                                  : area.center().x() - box->width() / 2;
  const int32_t y = row == 0   ? area.top() + marginY
                    : row == 2 ? area.bottom() - marginY - box->height()
                               : area.center().y() - box->height() / 2;
  box->move(x + offsetX, y + offsetY);
  box->show();
  // Zero or a negative time still gives one second. With box as the context, the timer is dropped
  // if the box is freed earlier.
  QTimer::singleShot(std::max(1, maxSeconds) * 1000, box, &QWidget::close);
  return box;
}
