/*
 * Keeps guarded pointers to the main window and the windows handed over for the whole run, so one
 * deleted elsewhere reads as null here instead of dangling.
 */
#include "rvApplication.h"

#include <QApplication>
#include <QPointer>

#include <vector>

namespace {
QPointer<QWidget> mainForm;
std::vector<QPointer<QWidget>>& OwnedForms() {
  static std::vector<QPointer<QWidget>> forms;
  return forms;
}
}  // namespace

void SetMainForm(QWidget* form) { mainForm = form; }
QWidget* MainForm() { return mainForm.data(); }

void OwnByApplication(QWidget* form) {
  if (form) OwnedForms().emplace_back(form);
}

void FreeApplicationForms() {
  // Last created first, as their owner frees them.
  std::vector<QPointer<QWidget>> forms;
  // The list is emptied before anything is deleted, so a destructor that registers another window
  // cannot disturb the loop.
  forms.swap(OwnedForms());
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) delete it->data();
}

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}
