#pragma once
// Printing a month-list grid with the user's print settings: the page's
// header (a title), its footer (the print date, the page number) and the
// grid with its columns sized to their texts, fitted to the page. Both the
// printed month list of a person and the overviews print through it. The
// print-settings dialog ("Nastavení tisku") edits the settings with a
// preview of the page.

#include "UDLMrizka.h"
#include "UDLTiskNastaveni.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPrinter;
class QRadioButton;
class QSpinBox;

using TDLZarovnani = std::function<Qt::Alignment(int sloupec, int radek)>;

// One page of the grid drawn into the paper's rectangle (device units, pxNaMm
// of them to a millimetre); dnes is the print date.
void DLKreslitStranku(QPainter& painter, const QRectF& papir, double pxNaMm,
                      const TDLMrizka& mrizka, const TDLZarovnani& zarovnani,
                      const TDLTiskNastaveni& nastaveni, double dnes);
// The page into the printer, in the settings' orientation.
void DLTisknout(QPrinter& printer, const TDLMrizka& mrizka, const TDLZarovnani& zarovnani,
                const TDLTiskNastaveni& nastaveni, double dnes);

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
