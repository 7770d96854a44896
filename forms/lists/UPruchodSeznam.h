#pragma once
// The passages list: the rows of PRUCHOD in a date range chosen on its date
// tool bar (day, week, month, from-to; today, previous, next), refused
// passages red, and a button that asks the main window to read the passages
// from the readers. The range itself is TPruchodRozsah.

#include "UPruchodSeznamModel.h"
#include "USeznam.h"

class QAction;
class QButtonGroup;
class QDateEdit;

class TFPruchodSeznam : public TFSeznam {
  Q_OBJECT
 public:
  explicit TFPruchodSeznam(QWidget* parent = nullptr);
  void Form_Init(const std::string& table, TSeznamDetail* detail, THandle mainWindow) override;

  TPruchodRozsah& Rozsah() { return rozsah_; }
  int32_t Get_DatumRozsah() const { return rozsah_.Get_DatumRozsah(); }
  bool Set_DatumRozsah(int32_t mode, int32_t action, bool refresh);
  void btnImportZeSnimacuClick();

  QToolBar* tbarFiltrDatum;
  QToolButton* btnDatumDen;
  QToolButton* btnDatumTyden;
  QToolButton* btnDatumMesic;
  QToolButton* btnDatumOdDo;
  QToolButton* btnDatumPrior;
  QToolButton* btnDatumNext;
  QToolButton* btnDatumToday;
  QToolButton* btnDatumOd;
  QDateEdit* edtFiltrDatumOd;
  QToolButton* btnDatumDo;
  QDateEdit* edtFiltrDatumDo;
  QToolButton* btnDatumOdDoZmena;
  QAction* btnImportZeSnimacu;

 private:
  bool Set_FiltrDatum();
  // The pickers, mode buttons and "Dnes" from the range, without their change events.
  void ShowRange();
  void PickerChanged();
  void EditDate(QToolButton* button, QDateEdit* picker);

  TPruchodRozsah rozsah_;
  QButtonGroup* modes_;
  QAction* odDoZmena_;
};

TFPruchodSeznam* Get_FPruchodSeznam();
