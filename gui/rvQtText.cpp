/*
 * Converts texts and colours between the system's form and Qt's. Texts pass through UTF-16, which
 * QString holds already, so Units can lend its characters to the converters without a copy.
 * Colours keep red in the lowest byte, and system colours are looked up in the palette first.
 */
#include "rvQtText.h"

#include "AnsiText.h"

#include <QApplication>
#include <QPalette>

QString AnsiToQString(const std::string& text) {
  const std::u16string wide = AnsiToWide(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

namespace {

// The view borrows the string's buffer: it is valid only while text lives unchanged.
std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

}  // namespace

bool QStringToAnsiStrict(const QString& text, std::string& out, std::string* refused) {
  TAnsiConversionFault fault;
  if (TryWideToAnsi(Units(text), out, &fault)) return true;
  if (refused != nullptr) *refused = AnsiConversionFaultName(fault);
  return false;
}

QString WithoutNonAnsi(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  // Works by UTF-16 unit, so a character beyond U+FFFF is tested as two surrogates.
  for (const QChar c : text)
    if (WideCharHasAnsi(c.unicode())) kept += c;
  return kept;
}

std::string QStringToAnsi(const QString& text) { return WideToAnsi(Units(text)); }

TColor ColorToRGB(TColor color) {
  // clNone is 0x1FFFFFFF, without the system bit, so it returns here unchanged.
  if ((color & clSystemColor) == 0) return color;
  const QPalette palette = QCoreApplication::instance() ? QApplication::palette() : QPalette();
  QPalette::ColorRole role = QPalette::Window;
  // The low byte is the element's index: clWindow, 0x80000005, gives 5 and so Base. An index not
  // listed gets the button colour.
  switch (color & 0xFF) {
    case 5:
      role = QPalette::Base;
      break;
    case 8:
      role = QPalette::Text;
      break;
    case 13:
      role = QPalette::Highlight;
      break;
    case 14:
      role = QPalette::HighlightedText;
      break;
    case 18:
      role = QPalette::ButtonText;
      break;
    case 15:
    default:
      role = QPalette::Button;
      break;
  }
  return FromQColor(palette.color(role));
}

QColor ToQColor(TColor color) { return QColor::fromRgb(ToQRgb(color)); }

TColor FromQColor(const QColor& color) {
  // Red 1, green 2, blue 3 give 0x030201; alpha is dropped and the top byte stays zero.
  return static_cast<TColor>(color.red()) | static_cast<TColor>(color.green()) << 8 |
         static_cast<TColor>(color.blue()) << 16;
}
