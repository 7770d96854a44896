#pragma once
// Where the system's texts meet Qt: Windows-1250 bytes <-> QString through the
// project's one conversion table, and the platform's colours <-> QColor.

#include "rvWinUtil.h"

#include <QColor>
#include <QString>

#include <string>

// Windows-1250 bytes (stored data, the system's texts) as a QString.
QString AnsiToQString(const std::string& text);
// A UTF-8 literal of the source (a caption, a message written in the code).
inline QString QUtf8(const char* utf8) { return QString::fromUtf8(utf8); }
std::string QStringToAnsi(const QString& text);
// The strict form, for text a user writes into stored data: false, with out
// untouched, when a character has no Windows-1250 byte; refused then names
// the first such character as "U+1EC5".
bool QStringToAnsiStrict(const QString& text, std::string& out, std::string* refused = nullptr);
// The text without the characters that have no Windows-1250 byte.
QString WithoutNonAnsi(const QString& text);

// The platform's "no colour".
constexpr TColor clNone = 0x1FFFFFFF;
// System colours carry this bit and the index of the element.
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnText = clSystemColor | 18;

// A system colour becomes its value in the application's palette; any other
// colour is its own RGB value (clNone included).
TColor ColorToRGB(TColor color);
// The colour as an opaque pixel; inline, for painting cell by cell, where a
// colour made as a QColor and read back cost more than the cell.
inline QRgb ToQRgb(TColor color) {
  const TColor rgb = (color & clSystemColor) != 0 ? ColorToRGB(color) : color;
  return qRgb(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
              static_cast<int>((rgb >> 16) & 0xFF));
}
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
