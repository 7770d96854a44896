/*
 * Sends modal dialogs either to their own loop or to one installed handler, and provides the
 * scripted handler that tests use. TScriptedDialogs installs itself when built and puts the former
 * handler back when destroyed, so nested ones must end in reverse order. Its public calls only
 * queue actions; Answer runs them, one per dialog, while the dialog is shown.
 */
#include "rvModal.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace {
TModalHandler& InstalledHandler() {
  static TModalHandler handler;
  return handler;
}
}  // namespace

TModalHandler SetModalHandler(TModalHandler handler) {
  TModalHandler previous = std::move(InstalledHandler());
  InstalledHandler() = std::move(handler);
  return previous;
}

int ExecModal(QDialog& dialog) {
  if (InstalledHandler()) return InstalledHandler()(dialog);
  return dialog.exec();
}

void SendKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers) {
  // focusWidget() is the child that would get the focus if the window were activated, so the
  // window need not be active.
  QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QCoreApplication::sendEvent(target, &release);
}

TScriptedDialogs::TScriptedDialogs() {
  previous_ = SetModalHandler([this](QDialog& dialog) { return Answer(dialog); });
}

TScriptedDialogs::~TScriptedDialogs() { SetModalHandler(std::move(previous_)); }

void TScriptedDialogs::Push(TAction action) { actions_.push_back(std::move(action)); }

void TScriptedDialogs::ClickButton(const QString& text) {
  Push([text](QDialog& dialog) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      // Qt marks the shortcut letter with "&", so "&Save" matches "Save". Only the first match is
      // clicked.
      if (button->isVisible() && button->text().remove('&') == text) {
        button->click();
        return;
      }
    }
    // No such button: the dialog stays open and is dismissed as unanswered.
  });
}

void TScriptedDialogs::PressKey(int key, Qt::KeyboardModifiers modifiers) {
  Push([key, modifiers](QDialog& dialog) { SendKey(dialog, key, modifiers); });
}

void TScriptedDialogs::CloseBox() {
  Push([](QDialog& dialog) { dialog.close(); });
}

int TScriptedDialogs::Answer(QDialog& dialog) {
  titles_.push_back(dialog.windowTitle());
  // Clears the result of an earlier run of the same dialog.
  dialog.setResult(0);
  dialog.show();
  bool answered = false;
  if (!actions_.empty()) {
    // Taken off the queue before it runs: an action may open another dialog, which comes back into
    // Answer and needs the next action.
    TAction action = std::move(actions_.front());
    actions_.pop_front();
    action(dialog);
    // An action that leaves the dialog open is used up, but the dialog still counts as unexpected.
    answered = !dialog.isVisible();
  }
  if (!answered) {
    ++unexpected_;
    // Nobody answered it: Esc, as a user who does not know what to do.
    if (dialog.isVisible()) dialog.reject();
  }
  return dialog.result();
}
