#pragma once
// Every modal dialog of the program runs through ExecModal, so that a test
// can answer dialogs through a scripted provider instead of a person and no
// test ever waits for a click.
//
// TScriptedDialogs is that provider: while it lives, each dialog that would
// run modally is shown (without a modal loop), the next scripted action
// answers it as a user would (clicks a button, presses a key), and its result
// is returned. A dialog with no action left is dismissed as by Esc and
// counted in Unexpected(), so a test sees every dialog it did not foresee.

#include "UnsavedWork.h"

#include <QDialog>
#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <vector>

using TModalHandler = std::function<int(QDialog& dialog)>;
// Installs a handler (empty: the dialog's own modal loop) and answers the old one.
TModalHandler SetModalHandler(TModalHandler handler);
// The dialog's result.
int ExecModal(QDialog& dialog);

// A window with unsaved work of its own (a detail form's record in edit),
// which the program's close settles instead of rejecting the window: the
// window gives the close its work, named for the log, and the question to
// ask about it; the close asks it or not and answers whether to save. The
// window then saves or discards the work, tells the close when a save fails,
// and closes when it is open.
class TKonecAplikace {
 public:
  virtual ~TKonecAplikace() = default;
  virtual void KonecAplikace(TNeulozenaPrace& ukonceni) = 0;
};

class TScriptedDialogs {
 public:
  using TAction = std::function<void(QDialog& dialog)>;
  TScriptedDialogs();
  ~TScriptedDialogs();
  TScriptedDialogs(const TScriptedDialogs&) = delete;
  TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

  void Push(TAction action);
  // Clicks the visible push button whose text, without "&", is this.
  void ClickButton(const QString& text);
  // A key as the user presses it, sent to the widget with the focus.
  void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Closes the window by its close box.
  void CloseBox();

  int Remaining() const { return static_cast<int>(actions_.size()); }
  int Unexpected() const { return unexpected_; }
  // The window titles of the dialogs answered, in order.
  const std::vector<QString>& Titles() const { return titles_; }

 private:
  int Answer(QDialog& dialog);
  std::deque<TAction> actions_;
  std::vector<QString> titles_;
  int unexpected_ = 0;
  TModalHandler previous_;
};

// Sends a key press and release to the dialog's focus widget (or the dialog).
void SendKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
