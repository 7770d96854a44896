#pragma once
// Colour styles: the named looks that the colour schemes pair up for forms,
// menus and status bars, each a small set of colours and the palette made of
// them. A styler holds one style and applies it to a widget or to the whole
// application.

#include <QColor>
#include <QPalette>

#include <string>

class QWidget;

enum class TStyleKind {
  Office2003Blue,
  Office2003Classic,
  Office2003Olive,
  Office2007Silver,
  Office2007Luna,
  Office2007Obsidian,
  Whidbey,
  WindowsXP,
  WindowsVista,
  Windows7,
  Terminal,
  OfficeXP,
  Vista
};

struct TStyleColors {
  QColor Form;         // window background
  QColor Text;         // text on it
  QColor Base;         // editors and lists
  QColor CaptionFrom;  // caption bar gradient
  QColor CaptionTo;
  QColor CaptionText;
  QColor PanelFrom;  // panel gradient; PanelTo is the "end colour" forms take
  QColor PanelTo;
  QColor Border;
  QColor Highlight;
  QColor HighlightText;
};

std::string StyleName(TStyleKind kind);
TStyleColors StyleColors(TStyleKind kind);
QPalette StylePalette(TStyleKind kind);

class TStyler {
 public:
  explicit TStyler(TStyleKind style = TStyleKind::Office2007Luna) : style_(style) {}
  TStyleKind Style() const { return style_; }
  void SetStyle(TStyleKind style) { style_ = style; }
  TStyleColors Colors() const { return StyleColors(style_); }
  QPalette Palette() const { return StylePalette(style_); }
  void Apply(QWidget* widget) const;
  void ApplyToApplication() const;

 private:
  TStyleKind style_;
};
