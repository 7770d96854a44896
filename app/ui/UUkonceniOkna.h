#pragma once
// The driver of the main window's close: it carries out the close's rules
// (TUkonceni, app/start/UUkonceni.h, whose header states the contract
// between the two) on the screen. It takes the requests to end, asks the
// rules for the next instruction from a timer of its own and at each wait
// of the program's own loop, ends the dialogs and settles the forms' unsaved
// work as they say, closes the dialogs at the deadline, and runs the
// window's steps when the rules let the window close: at the loop's wait,
// never under a handler that is still running.

#include "UUkonceni.h"

#include <QObject>

#include <functional>

class QTimer;
class QWidget;

class TUkonceniOkna : public QObject {
 public:
  // The window it closes; kroky: the window's steps (RunClose), run once
  // before the window closes; potvrdit: the user's confirmation of a close
  // the user asks for at the window (empty: none asked).
  TUkonceniOkna(QWidget& okno, std::function<void()> kroky, std::function<bool()> potvrdit);
  ~TUkonceniOkna() override;
  TUkonceniOkna(const TUkonceniOkna&) = delete;
  TUkonceniOkna& operator=(const TUkonceniOkna&) = delete;

  // A request to end from outside the window (a later start's quit, a
  // signal, the session's end): the first begins the close, a later one
  // only brings its deadline nearer.
  void Pozadavek(TKdoUkoncuje kdo);
  // The window's closeEvent: true when it may close (the steps have run).
  // Otherwise the event is to be ignored: a close the user asked for and
  // confirmed begins, and the window closes from the loop as the rules say.
  bool ZavreniOkna();
  // The steps when the program's loop ended before the window could close
  // (the last resort at the deadline); once they ran, nothing.
  void Dokoncit();
  // The window's set-up, which lets events run: a close that comes
  // meanwhile goes on from the loop after it.
  void ZacatekNastaveni();
  void KonecNastaveni();
  // Settles the unsaved work of every form that has its own (TKonecAplikace)
  // inside the window given, or in the whole program.
  void UkoncitFormulare(QWidget* okno);
  TUkonceni& Model() { return model_; }
  const TUkonceni& Model() const { return model_; }

 private:
  // The next instruction, asked (at the program's loop's wait, or not) and
  // carried out.
  void DalsiPokyn(bool smyckaCeka);
  void UkoncitOkno(QWidget& okno);
  // At the deadline and after it, as TUkonceni::Lhuta says.
  void PokynLhuty();
  void SpustitKroky();

  QWidget& okno_;
  std::function<void()> kroky_;
  std::function<bool()> potvrdit_;
  TUkonceni model_;
  QTimer* pokynTimer_ = nullptr;
  QTimer* lhutaTimer_ = nullptr;
};
