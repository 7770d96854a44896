/*
 * Connects the update manager to the user through callbacks. SetUpdateHooks installs them, and its
 * Download hook leads to DownloadUpdateWithProgress, which keeps a dialog on the stack while
 * DownloadUpdate runs. Progress calls go into Step, and its result carries a cancel back the other
 * way. The flags cancelled_ and finished_ decide what the button and Esc do before and after
 * Finish.
 */
#include "UUpdateDialogs.h"

#include "UDMApp.h"
#include "UImages.h"
#include "USplash.h"
#include "rvApplication.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TFUpdateProgress::TFUpdateProgress(QWidget* parent) : QDialog(parent ? parent : MainForm()) {
  setWindowTitle(
      AnsiToQString("P\xf8"
                    "enos dat"));
  setWindowIcon(QIcon(DrawIcon(82, 16)));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(DrawIcon(82, 24));
  top->addWidget(picture);
  lblSoubor = new QLabel(this);
  lblSoubor->setMinimumWidth(320);
  top->addWidget(lblSoubor, 1);
  layout->addLayout(top);
  pbarSoubor = new QProgressBar(this);
  pbarCelkem = new QProgressBar(this);
  layout->addWidget(pbarSoubor);
  layout->addWidget(new QLabel(AnsiToQString("Celkem:"), this));
  layout->addWidget(pbarCelkem);
  lblStav = new QLabel(this);
  lblStav->setWordWrap(true);
  layout->addWidget(lblStav);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnStorno = new QPushButton(QIcon(DrawIcon(87, 16)), AnsiToQString("Storno"), this);
  buttons->addWidget(btnStorno);
  layout->addLayout(buttons);
  // Before Finish a click only sets the flag and leaves the dialog open, because the running
  // download still reports to it; Step passes the cancel on.
  connect(btnStorno, &QPushButton::clicked, this, [this] {
    if (finished_)
      accept();
    else
      cancelled_ = true;
  });
}

bool TFUpdateProgress::Step(int32_t index, int32_t count, const std::string& file, int64_t done,
                            int64_t total) {
  lblSoubor->setText(AnsiToQString("Soubor " + std::to_string(index + 1) + " z " +
                                   std::to_string(count) + ": " + file));
  pbarSoubor->setRange(0, 1000);
  // Thousandths keep byte counts too large for int out of the bar: 512 of 2048 gives 250. A total
  // of zero or less shows 0.
  pbarSoubor->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
  // Qt shows a range of 0 to 0 as a busy bar, so a count of 0 gets a maximum of 1.
  pbarCelkem->setRange(0, count > 0 ? count : 1);
  pbarCelkem->setValue(index);
  // Clicks on Storno are delivered here, so a cancel already takes effect in this call's result.
  QCoreApplication::processEvents();
  return !cancelled_;
}

void TFUpdateProgress::Finish(const std::string& error) {
  finished_ = true;
  // index counts from 0, so the last of 5 files leaves the bar at 4; success fills it here, an
  // error leaves it.
  if (error.empty()) pbarCelkem->setValue(pbarCelkem->maximum());
  lblStav->setText(AnsiToQString(error.empty() ? "Aktualizace je sta\x9e"
                                                 "ena."
                                               : error));
  btnStorno->setText(AnsiToQString("Zav\xf8\xedt"));
  btnStorno->setIcon(QIcon(DrawIcon(1, 16)));
}

void TFUpdateProgress::reject() {
  // Esc and the close box cancel a running download; afterwards they close.
  if (finished_)
    QDialog::reject();
  else
    cancelled_ = true;
}

void SetUpdateHooks(TUpdateManager& manager) {
  manager.Hooks.Ask = [](const std::string& instruction, const std::string& content) {
    return DMApp && DMApp->Dialog_Dotaz(instruction, content, dbYes | dbNo, ddYes) == mrYes;
  };
  manager.Hooks.Inform = [](const std::string& instruction, const std::string& content) {
    if (DMApp) DMApp->Dialog_Informace(instruction, content, dbOK, ddOK);
  };
  manager.Hooks.Status = [](const std::string& text, int32_t percent, const std::string& title) {
    ShowSplashStatus(text, percent, 0, title);
  };
  manager.Hooks.ShowUpdatePictures = [] { SplashImagesUpdate(); };
  manager.Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
  // The manager is captured by reference and must outlive its hooks.
  manager.Hooks.Download = [&manager] { return DownloadUpdateWithProgress(manager); };
}

bool DownloadUpdateWithProgress(TUpdateManager& manager) {
  TFUpdateProgress dialog;
  dialog.show();
  manager.Hooks.Progress = [&](int32_t index, int32_t count, const std::string& file, int64_t done,
                               int64_t total) {
    return dialog.Step(index, count, file, done, total);
  };
  const bool complete = manager.DownloadUpdate();
  // The lambda refers to the local dialog, so it must not stay in the manager after this function
  // returns.
  manager.Hooks.Progress = nullptr;
  // A completed download ends the program for the updater; anything else
  // stays on the dialog until the user closes it.
  if (!complete && !manager.LastError().empty()) {
    dialog.Finish(manager.LastError());
    dialog.hide();
    ExecModal(dialog);
  }
  return complete;
}
