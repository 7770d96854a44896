/*
 * Carries typed text, choices and button presses from the controls into a dialog model and writes
 * the model's state back after each step. A constructor lays out its fields with Rozlozit and
 * registers them with Pole and Druh. Pripravit opens the model and, unless it refuses, shows it
 * through Otevrit; Spustit then runs the window and calls the model's OK only once the window was
 * accepted. Two members steer the traffic: rozepsane_ marks an edit whose text the model has not
 * received yet, and plneni_ tells the program's own writing from the user's.
 */
#include "UDLDialogy.h"

#include "AnsiText.h"
#include "UDMApp.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"
#include "rvWinForms.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

// ButtonText is set along with Text because many styles draw a closed combo box like a button.
void Vzhled(QWidget* w, const TDLVzhled& v) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(v.Pozadi));
  p.setColor(QPalette::Text, ToQColor(v.Pismo));
  p.setColor(QPalette::ButtonText, ToQColor(v.Pismo));
  w->setPalette(p);
  QFont f = w->font();
  f.setBold(v.Tucne);
  w->setFont(f);
}

void Tlacitko(QPushButton* b, const TDLTlacitkoStrany& t) {
  b->setVisible(t.Viditelne);
  b->setText(AnsiToQString(t.Caption));
  b->setToolTip(AnsiToQString(t.Hint));
  b->setEnabled(t.Akce != TDLAkceStrany::Zadna);
}

void Naplnit(QComboBox* c, const TDLVyber& druhy, int index) {
  // Only the number of entries is compared, so another list of the same length would leave the old
  // items standing. A caller that changes lists must empty the combo box first.
  if (c->count() != static_cast<int>(druhy.size())) {
    c->clear();
    for (const auto& [text, kod] : druhy) c->addItem(AnsiToQString(text), kod);
  }
  c->setCurrentIndex(index);
}

QLineEdit* CasovePole(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setMaxLength(6);
  e->setAlignment(Qt::AlignCenter);
  e->setFixedWidth(70);
  return e;
}

QPushButton* Tlacitko(const char* text, const char* hint, QWidget* parent) {
  auto* b = new QPushButton(QUtf8(text), parent);
  b->setToolTip(QUtf8(hint));
  // QDialog makes its push buttons auto-default, and a focused one would take Enter as its own
  // click. Switched off, Enter reaches ZavritKlavesou and means OK.
  b->setAutoDefault(false);
  return b;
}

// A key typed into a time edit that is no digit is dropped.
bool JenCislice(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  const QString t = k->text();
  if (t.isEmpty() || !t.at(0).isPrint()) return false;
  const char16_t z = t.at(0).unicode();
  // The range is tested before the cast: U+0131, for example, cut to eight bits would become 0x31,
  // the digit 1.
  return !(z < 128 && DLZnakCasu(static_cast<char>(z)));
}

}  // namespace

TDLDialogHost DLDialogHost(QWidget* parent) {
  TDLDialogHost h;
  // DMApp is looked up at each question, so a host made before the application module still uses
  // it later. parent is a bare pointer and must outlive the host.
  h.Dotaz = [parent](const std::string& instrukce, const std::string& obsah) {
    if (DMApp != nullptr) return DMApp->Dialog_Dotaz(instrukce, obsah) == mrYes;
    QMessageBox box(QMessageBox::Question, QUtf8("Dotaz"), AnsiToQString(instrukce),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setInformativeText(AnsiToQString(obsah));
    box.setDefaultButton(QMessageBox::Yes);
    return ExecModal(box) == QMessageBox::Yes;
  };
  h.DotazStorno = [parent](const std::string& instrukce, const std::string& obsah) {
    int32_t odpoved = mrCancel;
    if (DMApp != nullptr) {
      odpoved = DMApp->Dialog_Dotaz(instrukce, obsah, dbYes | dbNo | dbCancel, ddYes);
    } else {
      QMessageBox box(QMessageBox::Question, QUtf8("Dotaz"), AnsiToQString(instrukce),
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
      box.setInformativeText(AnsiToQString(obsah));
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::Cancel);
      box.button(QMessageBox::Cancel)->setText(QUtf8("Storno"));
      const int tlacitko = ExecModal(box);
      odpoved = tlacitko == QMessageBox::Yes  ? mrYes
                : tlacitko == QMessageBox::No ? mrNo
                                              : mrCancel;
    }
    // Both branches arrive here with mr values; whatever is neither yes nor no counts as Storno.
    return odpoved == mrYes  ? TDLOdpoved::Ano
           : odpoved == mrNo ? TDLOdpoved::Ne
                             : TDLOdpoved::Storno;
  };
  h.Varovani = [parent](const std::string& instrukce, const std::string& obsah) {
    if (DMApp != nullptr) {
      DMApp->Dialog_Varovani(instrukce, obsah);
      return;
    }
    QMessageBox box(QMessageBox::Warning, QUtf8("Varování"), AnsiToQString(instrukce),
                    QMessageBox::Ok, parent);
    box.setInformativeText(AnsiToQString(obsah));
    ExecModal(box);
  };
  return h;
}

// ---- TFDLDialog --------------------------------------------------------------

TFDLDialog::TFDLDialog(const char* titulek, TDLDialogModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setWindowTitle(QUtf8(titulek));
}

void TFDLDialog::Rozlozit(QGridLayout* pole) {
  // Made after the fields, so the tab order ends on them.
  btnOK = Tlacitko("OK", "OK (Enter)", this);
  btnStorno = Tlacitko("Storno", "Storno (Esc)", this);
  auto* tlacitka = new QHBoxLayout();
  tlacitka->addStretch();
  tlacitka->addWidget(btnOK);
  tlacitka->addWidget(btnStorno);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->setContentsMargins(14, 14, 14, 10);
  hlavni->addLayout(pole);
  hlavni->addSpacing(8);
  hlavni->addLayout(tlacitka);
  // The pending text must reach the model before accept, because Spustit calls the model's OK as
  // soon as the window closes. An edit already left has cleared rozepsane_, and the call does
  // nothing.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    OpustitPole(rozepsane_);
    accept();
  });
  connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
}

void TFDLDialog::Pole(QLineEdit* edit, bool cas, std::function<void(const std::string&)> opustit) {
  pole_.push_back({edit, cas, std::move(opustit)});
  edit->installEventFilter(this);
  // textEdited comes from the user's editing only, so setText in Vyplnit does not mark the edit.
  connect(edit, &QLineEdit::textEdited, this, [this, edit] { rozepsane_ = edit; });
}

void TFDLDialog::Druh(QComboBox* combo, std::function<void(int32_t)> zmena) {
  druhy_.push_back(combo);
  connect(combo, &QComboBox::currentIndexChanged, this, [this, zmena = std::move(zmena)](int i) {
    // Filling a combo box changes its index too. Without this check Zobrazit would pass its own
    // writing to the model as a choice and call itself again.
    if (plneni_) return;
    zmena(i);
    Zobrazit();
  });
}

std::function<void()> TFDLDialog::Akce(std::function<void()> krok) {
  return [this, krok = std::move(krok)] {
    OpustitPole(rozepsane_);
    krok();
    Zobrazit();
  };
}

void TFDLDialog::Otevrit(std::initializer_list<QWidget*> fokus) {
  // The window is reused, so a mark from an earlier showing must not reach the newly opened model.
  rozepsane_ = nullptr;
  setWindowTitle(AnsiToQString(model_.Caption));
  FitTitleWidth(this);
  for (QComboBox* c : druhy_) c->clear();
  Zobrazit();
  // A Fokus outside the list goes to the nearest end: with three widgets, 0 gives the first and 5
  // the third. The list must not be empty, or clamp has no valid range.
  const int32_t i = std::clamp(model_.Fokus, 1, static_cast<int32_t>(fokus.size()));
  (*(fokus.begin() + (i - 1)))->setFocus();
}

std::optional<bool> TFDLDialog::Spustit(const std::function<bool()>& ok) {
  // An empty optional keeps Storno apart from an OK that returned false. The window is already
  // closed when ok runs, so a warning from Chyba appears after it.
  if (ExecModal(*this) != QDialog::Accepted) return std::nullopt;
  const bool vysledek = ok();
  if (!model_.Chyba.empty()) model_.Host.Varovani(model_.Chyba, std::string());
  return vysledek;
}

// plneni_ is a plain flag, not a counter: Vyplnit must not call Zobrazit, or the inner call would
// clear the flag while the outer one still writes.
void TFDLDialog::Zobrazit() {
  plneni_ = true;
  Vyplnit();
  plneni_ = false;
}

const TFDLDialog::TPole* TFDLDialog::NajitPole(QObject* objekt) const {
  for (const TPole& p : pole_)
    if (p.Edit == objekt) return &p;
  return nullptr;
}

// Runs for an unchanged edit too, so the model's exit steps must bear getting the same text again.
// The mark is cleared before the step, so a button press that follows does not hand over the same
// typing twice.
void TFDLDialog::OpustitPole(QObject* pole) {
  if (pole == nullptr) return;
  if (pole == rozepsane_) rozepsane_ = nullptr;
  const TPole* p = NajitPole(pole);
  if (p == nullptr) return;
  p->Opustit(QStringToAnsi(p->Edit->text()));
  Zobrazit();
}

// True means the key is used up. Enter in edtCas hands over the text; moving the focus to OK then
// leaves the edit once more, with the text Zobrazit has put there; the click finds rozepsane_ null
// and just accepts.
bool TFDLDialog::ZavritKlavesou(QKeyEvent* event, QObject* pole) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & Qt::ShiftModifier)) {
    OpustitPole(pole);
    btnOK->setFocus();
    btnOK->click();
    return true;
  }
  if (event->key() == Qt::Key_Escape) {
    for (QComboBox* c : druhy_)
      if (c->view() != nullptr && c->view()->isVisible()) return false;
    btnStorno->setFocus();
    btnStorno->click();
    return true;
  }
  return false;
}

// The digit test comes first, so a dropped key goes no further. Focus is also lost when another
// window becomes active, and that counts as leaving. During filling it is ignored, since the edits
// may show old and new values mixed.
bool TFDLDialog::eventFilter(QObject* watched, QEvent* event) {
  const TPole* p = NajitPole(watched);
  if (p != nullptr && p->Cas && JenCislice(event)) return true;
  if (event->type() == QEvent::FocusOut && !plneni_) OpustitPole(watched);
  if (event->type() == QEvent::KeyPress && ZavritKlavesou(static_cast<QKeyEvent*>(event), watched))
    return true;
  return QDialog::eventFilter(watched, event);
}

void TFDLDialog::keyPressEvent(QKeyEvent* event) {
  // Keys that combo boxes and buttons ignore arrive here. Asking ZavritKlavesou first puts the
  // dialog's rules for Enter and Esc before those of QDialog.
  if (ZavritKlavesou(event, nullptr)) return;
  QDialog::keyPressEvent(event);
}

// ---- TFDLPruchod -------------------------------------------------------------

TFDLPruchod::TFDLPruchod(QWidget* parent) : TFDLDialog("Průchod", Model, parent) {
  Model.Host = DLDialogHost(this);
  // Creation order is the tab order: time, code, kind, then btnCas, although that button stands
  // beside the time.
  edtCas = CasovePole(this);
  edtKod = new QLineEdit(this);
  edtKod->setFixedWidth(70);
  edtKod->setAlignment(Qt::AlignCenter);
  cboxDruh = new QComboBox(this);
  cboxDruh->setMinimumWidth(200);
  btnCas = Tlacitko("", "", this);
  btnCas->setMinimumWidth(90);

  auto* mrizka = new QGridLayout();
  mrizka->addWidget(new QLabel(QUtf8("Čas:"), this), 0, 0);
  mrizka->addWidget(edtCas, 0, 1);
  mrizka->addWidget(btnCas, 0, 2);
  mrizka->addWidget(new QLabel(QUtf8("Kód:"), this), 1, 0);
  mrizka->addWidget(edtKod, 1, 1);
  mrizka->addWidget(new QLabel(QUtf8("Druh:"), this), 2, 0);
  mrizka->addWidget(cboxDruh, 2, 1, 1, 2);
  mrizka->setColumnStretch(2, 1);
  Rozlozit(mrizka);

  Pole(edtCas, true, [this](const std::string& text) { Model.CasExit(text); });
  Pole(edtKod, false, [this](const std::string& text) { Model.KodExit(text); });
  Druh(cboxDruh, [this](int32_t i) { Model.DruhZmena(i); });
  connect(btnCas, &QPushButton::clicked, this, Akce([this] { Model.btnCasClick(); }));
}

bool TFDLPruchod::Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace,
                            TColor preruseni, const TDLVyber* druhy, int32_t klic) {
  if (!Model.Upravit(dl, den, pole, prace, preruseni, druhy, klic)) return false;
  // The positions match the numbers in Model.Fokus: 1 time, 2 code, 3 kind.
  Otevrit({edtCas, edtKod, cboxDruh});
  return true;
}

bool TFDLPruchod::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                          const TDLVyber* druhy, int32_t& klic) {
  if (!Pripravit(dl, den, pole, prace, preruseni, druhy, klic)) return false;
  const std::optional<bool> vysledek = Spustit([this] { return Model.OK(); });
  if (!vysledek) return false;
  // Written after any OK, even one that returned false; a refusal or Storno leaves the caller's
  // key alone.
  klic = Model.Klic();
  return *vysledek;
}

void TFDLPruchod::Vyplnit() {
  edtCas->setText(AnsiToQString(Model.CasText));
  edtKod->setText(AnsiToQString(Model.KodText));
  Naplnit(cboxDruh, Model.Druhy(), Model.DruhIndex);
  Vzhled(edtCas, Model.VzhledCas);
  Vzhled(edtKod, Model.VzhledKod);
  Vzhled(cboxDruh, Model.VzhledDruh);
  // A read-only edit can still take the focus, so leaving it calls CasExit as well.
  edtCas->setReadOnly(Model.CasJenCteni);
  Tlacitko(btnCas, Model.TlacitkoCas);
}

// ---- TFDLUsek ---------------------------------------------------------------

TFDLUsek::TFDLUsek(QWidget* parent) : TFDLDialog("Časový úsek", Model, parent) {
  Model.Host = DLDialogHost(this);
  edtOd = CasovePole(this);
  edtDo = CasovePole(this);
  edtDelka = CasovePole(this);
  cboxDruh = new QComboBox(this);
  cboxDruhDalsi = new QComboBox(this);
  cboxDruh->setMinimumWidth(200);
  cboxDruhDalsi->setMinimumWidth(200);
  btnOd = Tlacitko("", "", this);
  btnDo = Tlacitko("", "", this);
  btnOd->setMinimumWidth(90);
  btnDo->setMinimumWidth(90);
  btnDelkaFPD = Tlacitko("1", "FPD", this);
  btnDelkaFPDPolovina = Tlacitko("1/2", "1/2 FPD", this);
  btnDelkaFPD->setFixedWidth(42);
  btnDelkaFPDPolovina->setFixedWidth(42);

  auto* mrizka = new QGridLayout();
  mrizka->addWidget(new QLabel(QUtf8("Od:"), this), 0, 0);
  mrizka->addWidget(edtOd, 0, 1);
  mrizka->addWidget(btnOd, 0, 2, 1, 2);
  mrizka->addWidget(new QLabel(QUtf8("Do:"), this), 1, 0);
  mrizka->addWidget(edtDo, 1, 1);
  mrizka->addWidget(btnDo, 1, 2, 1, 2);
  mrizka->addWidget(new QLabel(QUtf8("Délka:"), this), 2, 0);
  mrizka->addWidget(edtDelka, 2, 1);
  mrizka->addWidget(btnDelkaFPD, 2, 2);
  mrizka->addWidget(btnDelkaFPDPolovina, 2, 3);
  mrizka->addWidget(new QLabel(QUtf8("Druh:"), this), 3, 0);
  mrizka->addWidget(cboxDruh, 3, 1, 1, 4);
  mrizka->addWidget(new QLabel(QUtf8("Další druh:"), this), 4, 0);
  mrizka->addWidget(cboxDruhDalsi, 4, 1, 1, 4);
  mrizka->setColumnStretch(4, 1);
  Rozlozit(mrizka);

  Pole(edtOd, true, [this](const std::string& text) { Model.OdExit(text); });
  Pole(edtDo, true, [this](const std::string& text) { Model.DoExit(text); });
  Pole(edtDelka, true, [this](const std::string& text) { Model.DelkaExit(text); });
  Druh(cboxDruh, [this](int32_t i) { Model.DruhZmena(i); });
  Druh(cboxDruhDalsi, [this](int32_t i) { Model.DruhDalsiZmena(i); });
  connect(btnOd, &QPushButton::clicked, this, Akce([this] { Model.btnOdClick(); }));
  connect(btnDo, &QPushButton::clicked, this, Akce([this] { Model.btnDoClick(); }));
  // Shared by both length buttons. With text typed into edtOd, a click runs OdExit, moves the
  // focus to edtDelka, runs the length step and shows the result. Moving the focus first means no
  // other edit is left after the step.
  const auto delka = [this](void (TDLUsekModel::*krok)()) {
    return Akce([this, krok] {
      edtDelka->setFocus();
      (Model.*krok)();
    });
  };
  connect(btnDelkaFPD, &QPushButton::clicked, this, delka(&TDLUsekModel::btnDelkaFPDClick));
  connect(btnDelkaFPDPolovina, &QPushButton::clicked, this,
          delka(&TDLUsekModel::btnDelkaFPDPolovinaClick));
}

bool TFDLUsek::Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                         const TDLVyber* druhy, int32_t klicOd, int32_t klicDo, int32_t navrhOd,
                         int32_t uvazek) {
  if (!Model.Upravit(dl, den, pole, prace, preruseni, druhy, klicOd, klicDo, navrhOd, uvazek))
    return false;
  // Set once per opening, after the model has decided; Vyplnit does not touch this visibility.
  btnDelkaFPD->setVisible(Model.DelkaTlacitka);
  btnDelkaFPDPolovina->setVisible(Model.DelkaTlacitka);
  Otevrit({edtOd, edtDo, edtDelka, cboxDruh, cboxDruhDalsi});
  return true;
}

bool TFDLUsek::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                       const TDLVyber* druhy, int32_t& klicOd, int32_t& klicDo, int32_t navrhOd,
                       int32_t uvazek) {
  if (!Pripravit(dl, den, pole, prace, preruseni, druhy, klicOd, klicDo, navrhOd, uvazek))
    return false;
  const std::optional<bool> vysledek = Spustit([this] { return Model.OK(); });
  if (!vysledek) return false;
  // Pripravit took both keys by value, so the caller's pair changes here only, and together.
  klicOd = Model.Od.Klic;
  klicDo = Model.Do.Klic;
  return *vysledek;
}

void TFDLUsek::Vyplnit() {
  edtOd->setText(AnsiToQString(Model.OdText));
  edtDo->setText(AnsiToQString(Model.DoText));
  edtDelka->setText(AnsiToQString(Model.DelkaText));
  Naplnit(cboxDruh, Model.Druhy(), Model.DruhIndex);
  Naplnit(cboxDruhDalsi, Model.Druhy(), Model.DruhDalsiIndex);
  Vzhled(edtOd, Model.VzhledOd);
  Vzhled(edtDo, Model.VzhledDo);
  Vzhled(edtDelka, Model.VzhledDelka);
  Vzhled(cboxDruh, Model.VzhledDruh);
  Vzhled(cboxDruhDalsi, Model.VzhledDruhDalsi);
  edtOd->setReadOnly(Model.OdJenCteni);
  edtDo->setReadOnly(Model.DoJenCteni);
  Tlacitko(btnOd, Model.TlacitkoOd);
  Tlacitko(btnDo, Model.TlacitkoDo);
}

TFDLPruchod* Get_FDLPruchod() {
  // The pointer is never reset, so callers share one window and must not delete it. It serves one
  // edit at a time: a second Pripravit during Spustit would overwrite the Model in use.
  static TFDLPruchod* dialog = nullptr;
  if (dialog == nullptr) {
    dialog = new TFDLPruchod();
    OwnByApplication(dialog);
  }
  return dialog;
}

TFDLUsek* Get_FDLUsek() {
  // The interval dialog has a window and Model of its own, shared under the same rules.
  static TFDLUsek* dialog = nullptr;
  if (dialog == nullptr) {
    dialog = new TFDLUsek();
    OwnByApplication(dialog);
  }
  return dialog;
}
