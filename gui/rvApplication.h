#pragma once
// The application object's part that the forms share: the main window, the
// windows kept for the whole run (created on first use, freed at the end),
// and letting pending events run during a long loop on the main thread.

#include <QWidget>

// The window the progress window and the dialogs centre on; none at first.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// The application takes the window and frees it in FreeApplicationForms, which
// main calls before the application object goes. A window deleted earlier
// simply leaves the list.
void OwnByApplication(QWidget* form);
void FreeApplicationForms();

// Lets the events waiting on this thread run (nothing without an application).
void ProcessMessages();
