/*
 * Shows passages for a date range held in rozsah_, which the buttons, the pickers and the row
 * filter all work from. A click or a picked date goes through Set_DatumRozsah, which updates the
 * range, writes it back to the controls with ShowRange and reloads the grid when the range reports
 * a change. Before each reload the model calls Set_FiltrDatum, which turns the range into the
 * filter. The Guard flag keeps the controls from feeding back into the range while they are being
 * written.
 */
#include "UPruchodSeznam.h"

#include "AnsiText.h"
#include "UEditDatum2.h"
#include "USeznamy.h"
#include "rvApplication.h"
#include "rvQtText.h"

#include <QAction>
#include <QButtonGroup>
#include <QDateEdit>
#include <QLayout>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

namespace {

// The bar owns the button and wraps it in an action appended at the end, which the constructor
// relies on when it takes the last action for odDoZmena_.
QToolButton* Button(QToolBar* bar, const char* name, const char* caption, const char* hint) {
  auto* button = new QToolButton(bar);
  button->setObjectName(name);
  button->setText(QUtf8(caption));
  button->setToolTip(QUtf8(hint));
  button->setAutoRaise(true);
  bar->addWidget(button);
  return button;
}

}  // namespace

TFPruchodSeznam::TFPruchodSeznam(QWidget* parent) : TFSeznam(parent) {
  setObjectName("FPruchodSeznam");
  Seznam_Barvy(*this, TSeznamBarvy::Pruchody);
  tbarFiltrDatum = new QToolBar(tbarPrikazy->parentWidget());
  tbarFiltrDatum->setObjectName("tbarFiltrDatum");
  tbarFiltrDatum->setToolButtonStyle(Qt::ToolButtonTextOnly);
  btnDatumDen = Button(tbarFiltrDatum, "btnDatumDen", "Den", "Datumový rozsah: Den");
  btnDatumTyden = Button(tbarFiltrDatum, "btnDatumTyden", "Týden", "Datumový rozsah: Týden");
  btnDatumMesic = Button(tbarFiltrDatum, "btnDatumMesic", "Měsíc", "Datumový rozsah: Měsíc");
  btnDatumOdDo = Button(tbarFiltrDatum, "btnDatumOdDo", "Od-Do", "Datumový rozsah: Od-Do");
  modes_ = new QButtonGroup(this);
  modes_->setExclusive(true);
  // The ids count up from drDen, so the buttons must stand in the order of the mode constants:
  // ShowRange finds the button to check by using the mode as its id.
  int32_t mode = drDen;
  for (QToolButton* button : {btnDatumDen, btnDatumTyden, btnDatumMesic, btnDatumOdDo}) {
    button->setCheckable(true);
    modes_->addButton(button, mode++);
  }
  btnDatumDen->setChecked(true);
  tbarFiltrDatum->addSeparator();
  btnDatumPrior = Button(tbarFiltrDatum, "btnDatumPrior", "<", "Předchozí datumové období");
  btnDatumToday =
      Button(tbarFiltrDatum, "btnDatumToday", "Dnes", "Zobrazit datumové období s dnešním datumem");
  btnDatumToday->setCheckable(true);
  btnDatumNext = Button(tbarFiltrDatum, "btnDatumNext", ">", "Následující datumové období");
  tbarFiltrDatum->addSeparator();
  const auto picker = [this](const char* name) {
    auto* edit = new QDateEdit(tbarFiltrDatum);
    edit->setObjectName(name);
    edit->setDisplayFormat("d.M.yyyy");
    edit->setCalendarPopup(true);
    tbarFiltrDatum->addWidget(edit);
    return edit;
  };
  btnDatumOd = Button(tbarFiltrDatum, "btnDatumOd", "Od", "");
  edtFiltrDatumOd = picker("edtFiltrDatumOd");
  btnDatumDo = Button(tbarFiltrDatum, "btnDatumDo", "Do", "");
  edtFiltrDatumDo = picker("edtFiltrDatumDo");
  btnDatumOdDoZmena = Button(tbarFiltrDatum, "btnDatumOdDoZmena", "", "");
  odDoZmena_ = tbarFiltrDatum->actions().constLast();  // a bar shows or hides its widgets' actions
  tbarPrikazy->parentWidget()->layout()->addWidget(tbarFiltrDatum);

  // Connected to clicked, which setChecked does not emit, so ShowRange can check buttons without
  // coming back here. The current mode goes along with the action: Previous in day mode turns the
  // 16th into the 15th.
  const auto mode_ = [this](QToolButton* button, int32_t action) {
    connect(button, &QToolButton::clicked, this,
            [this, action] { Set_DatumRozsah(Get_DatumRozsah(), action, true); });
  };
  mode_(btnDatumDen, drDen);
  mode_(btnDatumTyden, drTyden);
  mode_(btnDatumMesic, drMesic);
  mode_(btnDatumOdDo, drOdDo);
  mode_(btnDatumToday, drDnes);
  mode_(btnDatumPrior, drPredchozi);
  mode_(btnDatumNext, drNasledujici);
  connect(edtFiltrDatumOd, &QDateEdit::dateChanged, this, [this] { PickerChanged(); });
  connect(edtFiltrDatumDo, &QDateEdit::dateChanged, this, [this] { PickerChanged(); });
  connect(btnDatumOd, &QToolButton::clicked, this,
          [this] { EditDate(btnDatumOd, edtFiltrDatumOd); });
  connect(btnDatumDo, &QToolButton::clicked, this,
          [this] { EditDate(btnDatumDo, edtFiltrDatumDo); });

  const std::string hint = Utf8ToAnsi("Přenos dat ze snímačů");
  btnImportZeSnimacu =
      AddAction("btnImportZeSnimacu", hint, hint, [this] { btnImportZeSnimacuClick(); });
  tbarPrikazy->addAction(btnImportZeSnimacu);
}

void TFPruchodSeznam::Form_Init(const std::string& table, TSeznamDetail* detail,
                                THandle mainWindow) {
  // The range and the refresh hook have to be ready before the base Form_Init, whose first load
  // already filters by them.
  rozsah_.Init();
  ShowRange();
  Model().On_BeforeRefresh = [this](TSeznamModel&) { Set_FiltrDatum(); };
  Model().On_AfterRefresh = [](TSeznamModel&) {};
  odDoZmena_->setVisible(false);
  TFSeznam::Form_Init(table, detail, mainWindow);
  Seznam_Napoveda(*this, 51);
}

void TFPruchodSeznam::ShowRange() {
  // The old value is put back at the end rather than false, so a caller that had set the guard
  // still has it.
  const bool guard = rozsah_.Guard;
  rozsah_.Guard = true;
  {
    const QSignalBlocker blockOd(edtFiltrDatumOd), blockDo(edtFiltrDatumDo);
    edtFiltrDatumOd->setDate(DateTimeToQDate(rozsah_.Obdobi.Od));
    edtFiltrDatumDo->setDate(DateTimeToQDate(rozsah_.Obdobi.Do));
  }
  // The group is exclusive, so checking one mode unchecks the others; an id outside the group
  // gives null and leaves them alone.
  if (QAbstractButton* button = modes_->button(rozsah_.Mode)) button->setChecked(true);
  btnDatumToday->setChecked(rozsah_.DnesDown);
  rozsah_.Guard = guard;
}

bool TFPruchodSeznam::Set_DatumRozsah(int32_t mode, int32_t action, bool refresh) {
  if (rozsah_.Guard) return false;
  const bool changed = rozsah_.Set_DatumRozsah(mode, action);
  // Needed even without a change: a click has already toggled the checkable "Dnes" button, and
  // this restores its state from the range.
  ShowRange();
  if (changed && !Model().Initialising() && refresh) GridObnovit();
  Update_Caption();
  return changed;
}

void TFPruchodSeznam::PickerChanged() {
  if (rozsah_.Guard) return;
  // Stored before the mode is set, because ShowRange writes the pickers back from Obdobi and would
  // otherwise undo the picked date.
  rozsah_.Obdobi = {QDateToDateTime(edtFiltrDatumOd->date()),
                    QDateToDateTime(edtFiltrDatumDo->date())};
  Set_DatumRozsah(Get_DatumRozsah(), drOdDo, true);
}

void TFPruchodSeznam::EditDate(QToolButton* button, QDateEdit* picker) {
  TDateTime date = QDateToDateTime(picker->date());
  bool noDate = false;
  // Cancelling and choosing no date both leave the range as it was, since each end needs a date.
  if (!EditDatum2(QStringToAnsi(button->text()), date, noDate) || noDate) return;
  // Choosing the same day again keeps the current mode.
  if (DateTimeToQDate(date) == picker->date()) return;
  picker->setDate(DateTimeToQDate(date));  // its change event selects the from-to mode
}

bool TFPruchodSeznam::Set_FiltrDatum() {
  bool longRange = false;
  // A refused range, such as an end before the start, leaves the previous filter in place, and the
  // refresh runs with that.
  if (!rozsah_.Set_FiltrDatum(&Model().Params, Model().Initialising(), longRange)) return false;
  if (longRange) {
    ::ProcessMessages();
    Show_SmartMessage(Utf8ToAnsi("Délka datumového období"),
                      Utf8ToAnsi("Pokud použijete pro zobrazení seznamu průchodů velké datumové "
                                 "období,\r\ntak bude obnovení seznamu průchodů trvat dlouhou "
                                 "dobu, např. desítky sekund."));
  }
  return true;
}

void TFPruchodSeznam::btnImportZeSnimacuClick() {
  Post_Message(WM_KOMUNIKACE_PRIKAZ, kPrikazImport, 0);
}

TFPruchodSeznam* Get_FPruchodSeznam() {
  static QPointer<TFPruchodSeznam> form;
  if (form == nullptr) {
    form = new TFPruchodSeznam();
    OwnByApplication(form);
  }
  return form;
}
