/*
 * Turns a style kind into its name, its colours or a ready QPalette, looking each up in one
 * constant table indexed by the enum value. TStyler keeps just the kind and has the palette built
 * anew at each call, so a style changed by SetStyle shows nowhere until Apply or
 * ApplyToApplication is called again. Nothing here changes after the table is built.
 */
#include "rvStyles.h"

#include <QApplication>
#include <QWidget>

namespace {

struct TStyleEntry {
  const char* Name;
  TStyleColors Colors;
};

// Splits 0xRRGGBB into its bytes: 0xD5E4F2 gives red 213, green 228, blue 242. Bits above the
// lowest 24 are dropped, so the colour is opaque.
QColor C(unsigned rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The entries must stand in the order of TStyleKind, as the position alone ties a name and its
// colours to a kind. The table is built at the first call and lives until the program ends, so the
// reference stays valid.
const TStyleEntry& Entry(TStyleKind kind) {
  // Form, text, base, caption from/to/text, panel from/to, border, highlight, its text.
  static const TStyleEntry entries[] = {
      {"Office 2003 Blue",
       {C(0xD5E4F2), C(0x000000), C(0xFFFFFF), C(0xDDECFE), C(0x81A9E2), C(0x15428B), C(0xE3EFFF),
        C(0x9EBEF5), C(0x3B619C), C(0x316AC5), C(0xFFFFFF)}},
      {"Office 2003 Classic",
       {C(0xECE9D8), C(0x000000), C(0xFFFFFF), C(0xF8F8F6), C(0xD8D5CC), C(0x000000), C(0xFAFAF8),
        C(0xDCD9CF), C(0x808080), C(0x316AC5), C(0xFFFFFF)}},
      {"Office 2003 Olive",
       {C(0xECF0DA), C(0x000000), C(0xFFFFFF), C(0xF4F7DE), C(0xB7C691), C(0x3F5D0C), C(0xF7F9E8),
        C(0xC9D4A8), C(0x758D5E), C(0x93A070), C(0xFFFFFF)}},
      {"Office 2007 Silver",
       {C(0xE4E6EB), C(0x000000), C(0xFFFFFF), C(0xF2F4F7), C(0xC6CAD3), C(0x3B3B3B), C(0xF8F9FA),
        C(0xD0D4DC), C(0x8B8D91), C(0x6F8BB5), C(0xFFFFFF)}},
      {"Office 2007 Luna",
       {C(0xBFDBFF), C(0x000000), C(0xFFFFFF), C(0xE3EFFF), C(0xB0CFF7), C(0x15428B), C(0xEDF4FF),
        C(0xC3DAF9), C(0x6593CF), C(0x3D6FB8), C(0xFFFFFF)}},
      {"Office 2007 Obsidian",
       {C(0x535353), C(0xFFFFFF), C(0xF2F2F2), C(0x5B5B5B), C(0x2E2E2E), C(0xFFFFFF), C(0x6E6E6E),
        C(0x444444), C(0x1F1F1F), C(0xF5A52A), C(0x000000)}},
      {"Whidbey",
       {C(0xF5F4EE), C(0x000000), C(0xFFFFFF), C(0xF7F6F1), C(0xD8D6C7), C(0x000000), C(0xFBFAF6),
        C(0xE0DED2), C(0x7F9DB9), C(0x316AC5), C(0xFFFFFF)}},
      {"Windows XP",
       {C(0xECE9D8), C(0x000000), C(0xFFFFFF), C(0x3A81F3), C(0x0055E5), C(0xFFFFFF), C(0xF5F4EA),
        C(0xD6D2C2), C(0x0046D5), C(0x316AC5), C(0xFFFFFF)}},
      {"Windows Vista",
       {C(0xF0F0F0), C(0x000000), C(0xFFFFFF), C(0xE9F2FA), C(0xBCD6EE), C(0x1E395B), C(0xFAFCFE),
        C(0xD9E7F5), C(0x8FA8C8), C(0x3399FF), C(0xFFFFFF)}},
      {"Windows 7",
       {C(0xF0F0F0), C(0x000000), C(0xFFFFFF), C(0xF4F8FC), C(0xD9E5F3), C(0x1E395B), C(0xFCFDFE),
        C(0xE1EAF6), C(0x8E9FB7), C(0x3399FF), C(0xFFFFFF)}},
      {"Terminal",
       {C(0xFFFFFF), C(0x000000), C(0xFFFFFF), C(0x404040), C(0x000000), C(0xFFFFFF), C(0xFFFFFF),
        C(0xE0E0E0), C(0x000000), C(0x000000), C(0xFFFFFF)}},
      {"Office XP",
       {C(0xF0EEEB), C(0x000000), C(0xFFFFFF), C(0xF9F8F7), C(0xDBD8D1), C(0x000000), C(0xFCFCFB),
        C(0xE2E0DB), C(0x808080), C(0xB6BDD2), C(0x000000)}},
      {"Vista",
       {C(0xF0F0F0), C(0x000000), C(0xFFFFFF), C(0xFDFEFF), C(0xD7E6F5), C(0x1E395B), C(0xFFFFFF),
        C(0xE5EEF8), C(0x97B5D9), C(0x3399FF), C(0xFFFFFF)}},
  };
  // The index is not checked: a kind added to the enum needs its entry here too.
  // Office2007Obsidian, the sixth kind, has value 5 and takes entries[5].
  return entries[static_cast<int>(kind)];
}

}  // namespace

std::string StyleName(TStyleKind kind) { return Entry(kind).Name; }
TStyleColors StyleColors(TStyleKind kind) { return Entry(kind).Colors; }

// Setting a role without a group, as for Window or Base, sets it for active, inactive and disabled
// controls alike.
QPalette StylePalette(TStyleKind kind) {
  const TStyleColors& c = Entry(kind).Colors;
  QPalette palette;
  palette.setColor(QPalette::Window, c.Form);
  // Texts of disabled controls keep the platform's grey (the calendar draws
  // the neighbouring months' days with it): only enabled texts are styled.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, c.Text);
    // Black rather than c.Text, since this is drawn on Base, which is white or nearly so in each
    // style: Obsidian's c.Text is white and would vanish on its 0xF2F2F2.
    palette.setColor(group, QPalette::Text, QColor(Qt::black));
    palette.setColor(group, QPalette::ButtonText, QColor(Qt::black));
  }
  palette.setColor(QPalette::Base, c.Base);
  palette.setColor(QPalette::AlternateBase, c.PanelFrom);
  palette.setColor(QPalette::Button, c.PanelTo);
  palette.setColor(QPalette::Highlight, c.Highlight);
  palette.setColor(QPalette::HighlightedText, c.HighlightText);
  // The bevel shades are derived, not stored: lighter(110) raises the brightness by a tenth, so a
  // grey of 110 becomes 121, while white stays white.
  palette.setColor(QPalette::Light, c.PanelFrom.lighter(110));
  palette.setColor(QPalette::Mid, c.Border);
  // darker(120) divides the brightness by 1.2: a border grey of 128 becomes about 107.
  palette.setColor(QPalette::Dark, c.Border.darker(120));
  palette.setColor(QPalette::ToolTipBase, c.PanelFrom);
  palette.setColor(QPalette::ToolTipText, QColor(Qt::black));
  return palette;
}

// A null widget is ignored. Child widgets inherit the palette for the roles they do not set
// themselves.
void TStyler::Apply(QWidget* widget) const {
  if (widget) widget->setPalette(Palette());
}

// Does nothing while no application object exists.
void TStyler::ApplyToApplication() const {
  if (QCoreApplication::instance()) QApplication::setPalette(Palette());
}
