#pragma once
// The painting of a month-list grid's cell, apart from what the grid holds
// and the rules that filled it: the background (the fixed rows and columns
// in the button face, the current cell in the selection's colours), the
// cell's right and bottom grid lines, an image, a check box, the text where
// its alignment puts it (clipped to the cell when wider) and a red corner on
// a cell with a comment. The grid view hands each cell to it through its
// delegate, in Qt's own table painting; a printed grid is drawn by UDLTisk.
//
// One shortcut is kept, the one a person switch within a frame (16 ms on two
// cores) needs: each text is laid out once in its font (a QStaticText) and
// drawn from that at every paint, shared by every grid painting in that
// font. A month's grid shows the same few hundred texts for every person;
// laid out at every paint and measured at every filling, they made a switch
// at 400 persons (rvDLSeznamBench) take 6-7 ms instead of 3. Widths are
// measured there too, so a grid fitting its columns to its texts lays out
// nothing twice.

#include "UDLMrizka.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QStaticText>

#include <memory>
#include <string>
#include <unordered_map>

class QPainter;
class QPalette;
class QPixmap;

class TDLMalirBunek {
 public:
  // The cell (sloupec, radek) of the grid into its rectangle, with the view's
  // font; vybrana: it is the current cell.
  struct TBunka {
    const TDLMrizka& Mrizka;
    int Sloupec = 0;
    int Radek = 0;
    QRect Obdelnik;
    bool Vybrana = false;
    Qt::Alignment Zarovnani = Qt::AlignCenter;
  };
  void Kreslit(QPainter& painter, const TBunka& bunka, const QPalette& paleta, const QFont& font);
  // The width of a cell's text in the font (bold or not), as
  // QFontMetrics::horizontalAdvance measures it; 0 for no text.
  int Sirka(const std::string& text, bool tucne, const QFont& font);

  // The fixed rows and columns.
  static bool Pevna(const TDLMrizka& mrizka, int sloupec, int radek) {
    return sloupec < mrizka.PevneSloupce || radek < mrizka.PevneRadky;
  }
  // A cell's background: white in a fixed row or column is the button face.
  static QColor Pozadi(const TDLMrizka& mrizka, int sloupec, int radek);
  // The colour of the grid lines.
  static const QColor& BarvaMrizky();
  // A cell's image by its index in the icon list (none beyond it).
  static const QPixmap& Obrazek(int index);

 private:
  struct TText {
    QStaticText Text;
    int Sirka = 0;
  };
  // The texts of one font, by their key (the text, a mark for bold).
  struct TTexty {
    QFont Font;
    QFont Tucny;
    int Vyska[2] = {0, 0};
    std::unordered_map<std::string, TText> Texty;
  };
  static std::shared_ptr<TTexty> SdileneTexty(const QFont& font);
  const TText& Text(const std::string& ansi, bool tucne, const QFont& font);
  std::shared_ptr<TTexty> texty_;
};
