#pragma once
// The update's windows: the copier's progress dialog ("Přenos dat", with
// "Storno" while it runs and "Zavřít" when it ended) and the hooks that tie
// the update rules (UUpdate.h) to the message dialogs, the splash and the
// message loop. The question itself is the application module's
// Dialog_Dotaz.

#include "UUpdate.h"

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TFUpdateProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TFUpdateProgress(QWidget* parent = nullptr);

  // Shows one file's progress; false once the user cancelled.
  bool Step(int32_t index, int32_t count, const std::string& file, int64_t done, int64_t total);
  // The end: the result's text (empty: done), "Storno" becomes "Zavřít".
  void Finish(const std::string& error);
  bool Cancelled() const { return cancelled_; }

  QLabel* lblSoubor;
  QLabel* lblStav;
  QProgressBar* pbarSoubor;
  QProgressBar* pbarCelkem;
  QPushButton* btnStorno;

 protected:
  void reject() override;

 private:
  bool cancelled_ = false;
  bool finished_ = false;
};

// The hooks of the rules: questions and information through the
// application module, the splash's status and pictures, the message loop,
// and the progress dialog while a download runs.
void SetUpdateHooks(TUpdateManager& manager);
// DownloadUpdate with the progress dialog shown; a failure stays on it.
bool DownloadUpdateWithProgress(TUpdateManager& manager);
