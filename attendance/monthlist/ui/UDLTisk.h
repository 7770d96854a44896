#pragma once
// Printing a month-list grid with the user's print settings: the page's
// header (a title), its footer (the print date, "page/pages") and the grid
// with its columns sized to their texts, fitted to the page's width, its
// rows over as many pages as they need. Both the
// printed month list of a person and the overviews print through it. The
// print-settings dialog ("Nastavení tisku") edits the settings with a
// preview of the page. The print form (TFDLTisk) shows a person's printed
// month list with its buttons for the preview, the settings and the print.

#include "UDLMrizka.h"
#include "UDLTiskModel.h"
#include "UDLTiskNastaveni.h"
#include "UDLTiskStrany.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TDLMrizkaView;

using TDLZarovnani = std::function<Qt::Alignment(int sloupec, int radek)>;

// A column that a grid's print draws itself (the day overview's timeline):
// its width in screen pixels, which its texts do not give, and the drawing
// of its cells into their rectangles over the cell's background and under
// the grid lines. bod is the device units that stand for a screen pixel,
// the print's row height against the screen's; false leaves a cell to the
// grid.
struct TDLTiskSloupec {
  int Sloupec = -1;
  double Sirka = 0;
  std::function<bool(QPainter&, const QRectF& bunka, double bod, const QFont& pismo, int radek)>
      Kreslit;
};

// One print's layout of the grid, shared by its pages: worked out when the
// first page is drawn with it, so that a long overview's print does not lay
// its whole grid out again for each page. Only for pages of one grid, with
// the same settings, on the same paper.
struct TDLTiskMrizky;
class TDLRozvrzeniTisku {
 public:
  TDLRozvrzeniTisku();
  ~TDLRozvrzeniTisku();
  TDLRozvrzeniTisku(const TDLRozvrzeniTisku&) = delete;
  TDLRozvrzeniTisku& operator=(const TDLRozvrzeniTisku&) = delete;
  std::unique_ptr<TDLTiskMrizky> Mrizka;
};

// Page strana (from 1) of the grid drawn into the paper's rectangle (device
// units, pxNaMm of them to a millimetre); dnes is the print date. The rows
// run over as many pages as they need under the grid's fixed rows, which
// repeat on each; rows under a cell merged over rows stay on one page. A
// person's sheet (jednaStrana) is fitted to one page whole. Returns the
// number of pages.
int32_t DLKreslitStranku(QPainter& painter, const QRectF& papir, double pxNaMm,
                         const TDLMrizka& mrizka, const TDLZarovnani& zarovnani,
                         const TDLTiskNastaveni& nastaveni, double dnes,
                         const TDLTiskSloupec* vlastni = nullptr, int32_t strana = 1,
                         bool jednaStrana = false, TDLRozvrzeniTisku* rozvrzeni = nullptr);
// Draws page strana (from 1) and returns the number of pages.
using TDLKreslitStranu =
    std::function<int32_t(QPainter&, const QRectF& papir, double pxNaMm, int32_t strana)>;
// Every page into the printer, in that orientation; false when the printer
// could not be opened.
bool DLTisknoutStrany(QPrinter& printer, bool naSirku, const TDLKreslitStranu& kreslit);
// The grid's pages into the printer, in the settings' orientation.
bool DLTisknout(QPrinter& printer, const TDLMrizka& mrizka, const TDLZarovnani& zarovnani,
                const TDLTiskNastaveni& nastaveni, double dnes,
                const TDLTiskSloupec* vlastni = nullptr, bool jednaStrana = false);
// The alignment of the printed month list's cells.
TDLZarovnani DLZarovnaniListu(const TDLTiskModel& model);

class TFDLTiskNastaveni : public QDialog {
  Q_OBJECT
 public:
  // nahled draws the page for the preview with the settings shown.
  using TNahled = std::function<void(QPainter&, const QRectF&, double, const TDLTiskNastaveni&)>;
  TFDLTiskNastaveni(TNahled nahled, QWidget* parent = nullptr);

  void Zobrazit(const TDLTiskNastaveni& nastaveni);
  // The settings as the dialog shows them.
  TDLTiskNastaveni Nastaveni() const;
  // Shows the settings modally; on OK they are written back. True on OK.
  bool Upravit(TDLTiskNastaveni& nastaveni);
  // The preview drawn anew.
  void Nahled();
  void accept() override;

  QRadioButton* rbNaVysku;
  QRadioButton* rbNaSirku;
  QCheckBox* chkPrizpusobit;
  QCheckBox* chkMrizka;
  QDoubleSpinBox* edtVlevo;
  QDoubleSpinBox* edtVpravo;
  QDoubleSpinBox* edtNahore;
  QDoubleSpinBox* edtDole;
  QDoubleSpinBox* edtZahlavi;
  QDoubleSpinBox* edtZapati;
  QFontComboBox* cboxPismo;
  QSpinBox* edtVelikost;
  QLineEdit* edtTitulek;
  QCheckBox* chkDatum;
  QLineEdit* edtFormatData;
  QCheckBox* chkCislaStran;
  QLineEdit* edtOddelovac;
  QLabel* lblNahled;
  QLabel* lblChyba;

 private:
  TNahled nahled_;
  bool plni_ = false;
};

// The print form: a person's printed month list as the sheet will look,
// under the caption "Docházkový list - Tisk: <name>", with the buttons
// "Náhled" (the print preview), "Parametry" (the print settings), "Tisk"
// (straight to the printer) and "Zavřít". Its owner makes it once and opens
// it for each print.
class TFDLTisk : public QDialog {
  Q_OBJECT
 public:
  explicit TFDLTisk(QWidget* parent = nullptr);

  // Prepares the form and shows it modally; nothing happens unless the
  // cache, the persons, the calendar and the absence codes are given.
  void Otevrit(TDochazka* dochazka, TrvStringTable* osoby, int32_t mesic, int32_t rok,
               int32_t osCislo, const TrvKalendar* kalendar, TrvStringTable* preruseni);
  // Fills the sheet anew (each time the form is shown).
  void NaplnitMrizku();
  void btnNahledClick();
  void btnParametryClick();
  void btnTiskClick();
  void btnZavritClick();
  // The sheet drawn onto a paper of pxNaMm device units a millimetre.
  void KreslitStranku(QPainter& painter, const QRectF& papir, double pxNaMm,
                      const TDLTiskNastaveni& nastaveni);
  // The sheet into the printer, in the settings' orientation; false when
  // the printer could not be opened.
  bool Tisknout(QPrinter& printer);

  TDLTiskModel Model;
  // The settings it prints with: its owner's when lent, else its own.
  TDLTiskNastaveni* Nastaveni;
  // After the settings were changed by "Parametry", for the owner to keep.
  std::function<void()> NastaveniZmenena;
  // The clock of the print date (local time by default).
  std::function<double()> Ted;
  // Readies the printer "Tisk" prints to, the system's default one until
  // then; a test sends it into a PDF.
  std::function<void(QPrinter&)> PripravitTiskarnu;

  TDLMrizkaView* grdTisk;
  QPushButton* btnNahled;
  QPushButton* btnParametry;
  QPushButton* btnTisk;
  QPushButton* btnZavrit;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Tlacitka();
  TDLTiskNastaveni vlastni_;
};
