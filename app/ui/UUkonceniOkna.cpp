#include "UUkonceniOkna.h"

#include "Logger.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <utility>
#include <vector>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UUkonceniOkna");
  return session;
}

// The dialog's id for the close's rules: one per dialog, never reused, as
// a new dialog may take a closed one's address.
uint64_t IdDialogu(QWidget* dialog) {
  if (dialog == nullptr) return 0;
  static uint64_t posledni = 0;
  const QVariant id = dialog->property("rvUkonceniId");
  if (id.isValid()) return id.toULongLong();
  dialog->setProperty("rvUkonceniId", QVariant::fromValue<qulonglong>(++posledni));
  return posledni;
}

// The window as the close's next instruction finds it; menus are closed
// first (a menu's loop ends with its menu).
TUkonceni::TOkna OknaPriKonci() {
  for (int i = 0; i < 10 && QApplication::activePopupWidget() != nullptr; ++i)
    QApplication::activePopupWidget()->close();
  TUkonceni::TOkna okna;
  okna.Dialog = IdDialogu(QApplication::activeModalWidget());
  okna.VnorenaSmycka = QThread::currentThread()->loopLevel() > 1;
  return okna;
}

void ZavritJakoEsc(QWidget& okno) {
  if (auto* dialog = qobject_cast<QDialog*>(&okno))
    dialog->reject();
  else
    okno.close();
}

}  // namespace

TUkonceniOkna::TUkonceniOkna(QWidget& okno, std::function<void()> kroky,
                             std::function<bool()> potvrdit)
    : okno_(okno), kroky_(std::move(kroky)), potvrdit_(std::move(potvrdit)) {
  pokynTimer_ = new QTimer(this);
  pokynTimer_->setSingleShot(true);
  connect(pokynTimer_, &QTimer::timeout, this, [this] { DalsiPokyn(false); });
  lhutaTimer_ = new QTimer(this);
  lhutaTimer_->setSingleShot(true);
  // Not before the close's own clock says the deadline has come.
  lhutaTimer_->setTimerType(Qt::PreciseTimer);
  connect(lhutaTimer_, &QTimer::timeout, this, &TUkonceniOkna::PokynLhuty);
  // The program's own loop about to wait has nothing it dispatched on the
  // stack (a dialog's or a menu's loop runs inside a handler, and a
  // handler's processEvents does not wait): the only place where the rules
  // let the window close. The dialogs are ended from the timer.
  if (QAbstractEventDispatcher* smycka = QAbstractEventDispatcher::instance())
    connect(smycka, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (QThread::currentThread()->loopLevel() <= 1 && model_.Probiha() && !model_.Kroky() &&
          QApplication::activeModalWidget() == nullptr)
        DalsiPokyn(true);
    });
}

TUkonceniOkna::~TUkonceniOkna() = default;

void TUkonceniOkna::Pozadavek(TKdoUkoncuje kdo) {
  const bool prvni = model_.Pozadavek(kdo);
  // Past the deadline the timer already comes every 50 ms.
  if (const int64_t zbyva = model_.ZbyvaMs(); zbyva > 0 || (zbyva == 0 && !lhutaTimer_->isActive()))
    lhutaTimer_->start(static_cast<int>(zbyva));
  // A close under way is not begun again: its dialogs were ended once.
  if (prvni) DalsiPokyn(false);
}

bool TUkonceniOkna::ZavreniOkna() {
  if (model_.Kroky()) return true;
  // A close under way closes the window itself.
  if (model_.Probiha()) return false;
  Log().Message("----------------------------------------");
  if (!model_.Vynucene() && potvrdit_ && !potvrdit_()) return false;
  // Asked from a handler (the close box, the menu's Konec): the window
  // closes from the loop like any close.
  if (model_.Pozadavek(TKdoUkoncuje::Uzivatel)) DalsiPokyn(false);
  return false;
}

void TUkonceniOkna::Dokoncit() { SpustitKroky(); }

void TUkonceniOkna::ZacatekNastaveni() { model_.ZacatekNastaveni(); }

void TUkonceniOkna::KonecNastaveni() {
  if (model_.KonecNastaveni()) pokynTimer_->start(0);
}

void TUkonceniOkna::SpustitKroky() {
  if (!model_.ZacatekKroku()) return;
  if (kroky_) kroky_();
  // Its questions are over: a dialog opened later is not the close's.
  lhutaTimer_->stop();
  pokynTimer_->stop();
}

void TUkonceniOkna::DalsiPokyn(bool smyckaCeka) {
  TUkonceni::TOkna okna = OknaPriKonci();
  okna.SmyckaCeka = smyckaCeka;
  switch (model_.Pokyn(okna)) {
    case TUkonceni::TPokyn::Nic:
      return;
    case TUkonceni::TPokyn::UkoncitDialog:
      UkoncitOkno(*QApplication::activeModalWidget());
      [[fallthrough]];
    case TUkonceni::TPokyn::Znovu:
      // At the wait the timer keeps its own time.
      if (!smyckaCeka) pokynTimer_->start(20);
      return;
    case TUkonceni::TPokyn::Zavrit:
      SpustitKroky();
      okno_.close();
      return;
  }
}

void TUkonceniOkna::UkoncitOkno(QWidget& okno) {
  const QPointer<QWidget> hlidane(&okno);
  model_.Usporadat([&] {
    UkoncitFormulare(&okno);
    // A form with work of its own closed itself when it could; it is not
    // asked twice.
    if (hlidane != nullptr && hlidane->isVisible() && !dynamic_cast<TKonecAplikace*>(&okno))
      ZavritJakoEsc(*hlidane);
  });
}

void TUkonceniOkna::UkoncitFormulare(QWidget* okno) {
  std::vector<QPointer<QWidget>> formulare;
  const QList<QWidget*> widgets =
      okno ? okno->findChildren<QWidget*>() : QApplication::allWidgets();
  for (QWidget* w : widgets)
    if (dynamic_cast<TKonecAplikace*>(w) != nullptr) formulare.emplace_back(w);
  // The window itself after the forms docked in it.
  if (okno && dynamic_cast<TKonecAplikace*>(okno) != nullptr) formulare.emplace_back(okno);
  for (const QPointer<QWidget>& formular : formulare) {
    if (formular == nullptr) continue;
    try {
      dynamic_cast<TKonecAplikace*>(formular.data())->KonecAplikace(model_);
    } catch (...) {
      LogCaught(Log(), "UkoncitFormulare: " + QStringToAnsi(formular->objectName()));
    }
  }
}

void TUkonceniOkna::PokynLhuty() {
  const TUkonceni::TOkna okna = OknaPriKonci();
  QWidget* modal = QApplication::activeModalWidget();
  const TUkonceni::TLhuta lhuta =
      model_.Lhuta(okna, modal ? QStringToAnsi(modal->windowTitle()) : std::string());
  // Before the dialog is closed: a dialog that answers its close with a
  // question of its own runs that question's loop inside this call.
  if (lhuta.ZaMs >= 0) lhutaTimer_->start(static_cast<int>(lhuta.ZaMs));
  if (lhuta.Pokyn == TUkonceni::TPokynLhuty::UkoncitSmycky) {
    // The steps run after the program's loop (Dokoncit).
    lhutaTimer_->stop();
    QCoreApplication::exit(0);
  } else if (lhuta.Pokyn == TUkonceni::TPokynLhuty::ZavritDialog) {
    ZavritJakoEsc(*modal);
  }
}
