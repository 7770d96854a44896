#include "UDLDialogy.h"

#include "AnsiText.h"
#include "UDMApp.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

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
  auto* b = new QPushButton(Q(text), parent);
  b->setToolTip(Q(hint));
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
  return !(z < 128 && DLZnakCasu(static_cast<char>(z)));
}

bool ZavritKlavesou(QDialog& d, QKeyEvent* event, QPushButton* ok, QPushButton* storno,
                    std::initializer_list<QComboBox*> combo, const std::function<void()>& opustit) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & Qt::ShiftModifier)) {
    opustit();
    ok->setFocus();
    ok->click();
    return true;
  }
  if (event->key() == Qt::Key_Escape) {
    for (QComboBox* c : combo)
      if (c->view() != nullptr && c->view()->isVisible()) return false;
    storno->setFocus();
    storno->click();
    return true;
  }
  (void)d;
  return false;
}

}  // namespace

TDLDialogHost DLDialogHost(QWidget* parent) {
  TDLDialogHost h;
  h.Dotaz = [parent](const std::string& instrukce, const std::string& obsah) {
    if (DMApp != nullptr) return DMApp->Dialog_Dotaz(instrukce, obsah) == mrYes;
    QMessageBox box(QMessageBox::Question, Q("Dotaz"), AnsiToQString(instrukce),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setInformativeText(AnsiToQString(obsah));
    box.setDefaultButton(QMessageBox::Yes);
    return ExecModal(box) == QMessageBox::Yes;
  };
  h.Varovani = [parent](const std::string& instrukce, const std::string& obsah) {
    if (DMApp != nullptr) {
      DMApp->Dialog_Varovani(instrukce, obsah);
      return;
    }
    QMessageBox box(QMessageBox::Warning, Q("Varování"), AnsiToQString(instrukce), QMessageBox::Ok,
                    parent);
    box.setInformativeText(AnsiToQString(obsah));
    ExecModal(box);
  };
  return h;
}

// ---- TFDLPruchod -------------------------------------------------------------

TFDLPruchod::TFDLPruchod(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("Průchod"));
  Model.Host = DLDialogHost(this);
  edtCas = CasovePole(this);
  edtKod = new QLineEdit(this);
  edtKod->setFixedWidth(70);
  edtKod->setAlignment(Qt::AlignCenter);
  cboxDruh = new QComboBox(this);
  cboxDruh->setMinimumWidth(200);
  btnCas = Tlacitko("", "", this);
  btnCas->setMinimumWidth(90);
  btnOK = Tlacitko("OK", "OK (Enter)", this);
  btnStorno = Tlacitko("Storno", "Storno (Esc)", this);

  auto* mrizka = new QGridLayout();
  mrizka->addWidget(new QLabel(Q("Čas:"), this), 0, 0);
  mrizka->addWidget(edtCas, 0, 1);
  mrizka->addWidget(btnCas, 0, 2);
  mrizka->addWidget(new QLabel(Q("Kód:"), this), 1, 0);
  mrizka->addWidget(edtKod, 1, 1);
  mrizka->addWidget(new QLabel(Q("Druh:"), this), 2, 0);
  mrizka->addWidget(cboxDruh, 2, 1, 1, 2);
  mrizka->setColumnStretch(2, 1);
  auto* tlacitka = new QHBoxLayout();
  tlacitka->addStretch();
  tlacitka->addWidget(btnOK);
  tlacitka->addWidget(btnStorno);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->setContentsMargins(14, 14, 14, 10);
  hlavni->addLayout(mrizka);
  hlavni->addSpacing(8);
  hlavni->addLayout(tlacitka);

  for (QLineEdit* e : {edtCas, edtKod}) {
    e->installEventFilter(this);
    connect(e, &QLineEdit::textEdited, this, [this, e] { rozepsane_ = e; });
  }
  connect(cboxDruh, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (plneni_) return;
    Model.DruhZmena(i);
    Zobrazit();
  });
  connect(btnCas, &QPushButton::clicked, this, [this] {
    OpustitPole(rozepsane_);
    Model.btnCasClick();
    Zobrazit();
  });
  connect(btnOK, &QPushButton::clicked, this, [this] {
    OpustitPole(rozepsane_);
    accept();
  });
  connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFDLPruchod::Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace,
                            TColor preruseni, const TDLVyber* druhy, int32_t klic) {
  if (!Model.Upravit(dl, den, pole, prace, preruseni, druhy, klic)) return false;
  rozepsane_ = nullptr;
  setWindowTitle(AnsiToQString(Model.Caption));
  cboxDruh->clear();
  Zobrazit();
  QWidget* fokus[] = {edtCas, edtKod, cboxDruh};
  fokus[std::clamp(Model.Fokus, 1, 3) - 1]->setFocus();
  return true;
}

bool TFDLPruchod::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                          const TDLVyber* druhy, int32_t& klic) {
  if (!Pripravit(dl, den, pole, prace, preruseni, druhy, klic)) return false;
  if (ExecModal(*this) != QDialog::Accepted) return false;
  const bool vysledek = Model.OK();
  if (!Model.Chyba.empty()) Model.Host.Varovani(Model.Chyba, std::string());
  klic = Model.Klic();
  return vysledek;
}

void TFDLPruchod::Zobrazit() {
  plneni_ = true;
  edtCas->setText(AnsiToQString(Model.CasText));
  edtKod->setText(AnsiToQString(Model.KodText));
  Naplnit(cboxDruh, Model.Druhy(), Model.DruhIndex);
  Vzhled(edtCas, Model.VzhledCas);
  Vzhled(edtKod, Model.VzhledKod);
  Vzhled(cboxDruh, Model.VzhledDruh);
  edtCas->setReadOnly(Model.CasJenCteni);
  Tlacitko(btnCas, Model.TlacitkoCas);
  plneni_ = false;
}

void TFDLPruchod::OpustitPole(QObject* pole) {
  if (pole == nullptr) return;
  if (pole == rozepsane_) rozepsane_ = nullptr;
  if (pole == edtCas) {
    Model.CasExit(QStringToAnsi(edtCas->text()));
  } else if (pole == edtKod) {
    Model.KodExit(QStringToAnsi(edtKod->text()));
  } else {
    return;
  }
  Zobrazit();
}

bool TFDLPruchod::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtCas && JenCislice(event)) return true;
  if (event->type() == QEvent::FocusOut && !plneni_) OpustitPole(watched);
  if (event->type() == QEvent::KeyPress &&
      ZavritKlavesou(*this, static_cast<QKeyEvent*>(event), btnOK, btnStorno, {cboxDruh},
                     [this, watched] { OpustitPole(watched); }))
    return true;
  return QDialog::eventFilter(watched, event);
}

void TFDLPruchod::keyPressEvent(QKeyEvent* event) {
  if (ZavritKlavesou(*this, event, btnOK, btnStorno, {cboxDruh}, [] {})) return;
  QDialog::keyPressEvent(event);
}

// ---- TFDLUsek ---------------------------------------------------------------

TFDLUsek::TFDLUsek(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q("Časový úsek"));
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
  btnOK = Tlacitko("OK", "OK (Enter)", this);
  btnStorno = Tlacitko("Storno", "Storno (Esc)", this);

  auto* mrizka = new QGridLayout();
  mrizka->addWidget(new QLabel(Q("Od:"), this), 0, 0);
  mrizka->addWidget(edtOd, 0, 1);
  mrizka->addWidget(btnOd, 0, 2, 1, 2);
  mrizka->addWidget(new QLabel(Q("Do:"), this), 1, 0);
  mrizka->addWidget(edtDo, 1, 1);
  mrizka->addWidget(btnDo, 1, 2, 1, 2);
  mrizka->addWidget(new QLabel(Q("Délka:"), this), 2, 0);
  mrizka->addWidget(edtDelka, 2, 1);
  mrizka->addWidget(btnDelkaFPD, 2, 2);
  mrizka->addWidget(btnDelkaFPDPolovina, 2, 3);
  mrizka->addWidget(new QLabel(Q("Druh:"), this), 3, 0);
  mrizka->addWidget(cboxDruh, 3, 1, 1, 4);
  mrizka->addWidget(new QLabel(Q("Další druh:"), this), 4, 0);
  mrizka->addWidget(cboxDruhDalsi, 4, 1, 1, 4);
  mrizka->setColumnStretch(4, 1);
  auto* tlacitka = new QHBoxLayout();
  tlacitka->addStretch();
  tlacitka->addWidget(btnOK);
  tlacitka->addWidget(btnStorno);
  auto* hlavni = new QVBoxLayout(this);
  hlavni->setContentsMargins(14, 14, 14, 10);
  hlavni->addLayout(mrizka);
  hlavni->addSpacing(8);
  hlavni->addLayout(tlacitka);

  for (QLineEdit* e : {edtOd, edtDo, edtDelka}) {
    e->installEventFilter(this);
    connect(e, &QLineEdit::textEdited, this, [this, e] { rozepsane_ = e; });
  }
  connect(cboxDruh, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (plneni_) return;
    Model.DruhZmena(i);
    Zobrazit();
  });
  connect(cboxDruhDalsi, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (plneni_) return;
    Model.DruhDalsiZmena(i);
    Zobrazit();
  });
  const auto akce = [this](void (TDLUsekModel::*krok)()) {
    return [this, krok] {
      OpustitPole(rozepsane_);
      (Model.*krok)();
      Zobrazit();
    };
  };
  connect(btnOd, &QPushButton::clicked, this, akce(&TDLUsekModel::btnOdClick));
  connect(btnDo, &QPushButton::clicked, this, akce(&TDLUsekModel::btnDoClick));
  const auto delka = [this](void (TDLUsekModel::*krok)()) {
    return [this, krok] {
      OpustitPole(rozepsane_);
      edtDelka->setFocus();
      (Model.*krok)();
      Zobrazit();
    };
  };
  connect(btnDelkaFPD, &QPushButton::clicked, this, delka(&TDLUsekModel::btnDelkaFPDClick));
  connect(btnDelkaFPDPolovina, &QPushButton::clicked, this,
          delka(&TDLUsekModel::btnDelkaFPDPolovinaClick));
  connect(btnOK, &QPushButton::clicked, this, [this] {
    OpustitPole(rozepsane_);
    accept();
  });
  connect(btnStorno, &QPushButton::clicked, this, &QDialog::reject);
}

bool TFDLUsek::Pripravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                         const TDLVyber* druhy, int32_t klicOd, int32_t klicDo, int32_t navrhOd,
                         int32_t uvazek) {
  if (!Model.Upravit(dl, den, pole, prace, preruseni, druhy, klicOd, klicDo, navrhOd, uvazek))
    return false;
  rozepsane_ = nullptr;
  setWindowTitle(AnsiToQString(Model.Caption));
  cboxDruh->clear();
  cboxDruhDalsi->clear();
  btnDelkaFPD->setVisible(Model.DelkaTlacitka);
  btnDelkaFPDPolovina->setVisible(Model.DelkaTlacitka);
  Zobrazit();
  QWidget* fokus[] = {edtOd, edtDo, edtDelka, cboxDruh, cboxDruhDalsi};
  fokus[std::clamp(Model.Fokus, 1, 5) - 1]->setFocus();
  return true;
}

bool TFDLUsek::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                       const TDLVyber* druhy, int32_t& klicOd, int32_t& klicDo, int32_t navrhOd,
                       int32_t uvazek) {
  if (!Pripravit(dl, den, pole, prace, preruseni, druhy, klicOd, klicDo, navrhOd, uvazek))
    return false;
  if (ExecModal(*this) != QDialog::Accepted) return false;
  const bool vysledek = Model.OK();
  if (!Model.Chyba.empty()) Model.Host.Varovani(Model.Chyba, std::string());
  klicOd = Model.Od.Klic;
  klicDo = Model.Do.Klic;
  return vysledek;
}

void TFDLUsek::Zobrazit() {
  plneni_ = true;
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
  plneni_ = false;
}

void TFDLUsek::OpustitPole(QObject* pole) {
  if (pole == nullptr) return;
  if (pole == rozepsane_) rozepsane_ = nullptr;
  if (pole == edtOd) {
    Model.OdExit(QStringToAnsi(edtOd->text()));
  } else if (pole == edtDo) {
    Model.DoExit(QStringToAnsi(edtDo->text()));
  } else if (pole == edtDelka) {
    Model.DelkaExit(QStringToAnsi(edtDelka->text()));
  } else {
    return;
  }
  Zobrazit();
}

bool TFDLUsek::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == edtOd || watched == edtDo || watched == edtDelka) && JenCislice(event))
    return true;
  if (event->type() == QEvent::FocusOut && !plneni_) OpustitPole(watched);
  if (event->type() == QEvent::KeyPress &&
      ZavritKlavesou(*this, static_cast<QKeyEvent*>(event), btnOK, btnStorno,
                     {cboxDruh, cboxDruhDalsi}, [this, watched] { OpustitPole(watched); }))
    return true;
  return QDialog::eventFilter(watched, event);
}

void TFDLUsek::keyPressEvent(QKeyEvent* event) {
  if (ZavritKlavesou(*this, event, btnOK, btnStorno, {cboxDruh, cboxDruhDalsi}, [] {})) return;
  QDialog::keyPressEvent(event);
}

TFDLPruchod* Get_FDLPruchod() {
  static TFDLPruchod* dialog = nullptr;
  if (dialog == nullptr) {
    dialog = new TFDLPruchod();
    OwnByApplication(dialog);
  }
  return dialog;
}

TFDLUsek* Get_FDLUsek() {
  static TFDLUsek* dialog = nullptr;
  if (dialog == nullptr) {
    dialog = new TFDLUsek();
    OwnByApplication(dialog);
  }
  return dialog;
}
