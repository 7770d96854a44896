#pragma once
// The start page docked into the main window's first tab: the installation's
// HTML documents (Doc/<language>/<topic>.htm) with the includes of
// TPelmarStartModel filled in, links that act as commands, a history of the
// documents shown, and printing.

#include "UPelmarStartModel.h"
#include "rvMergeForm.h"

#include <string>
#include <vector>

class QAction;
class QTextBrowser;
class QUrl;

class TFPelmarStart : public TMergeForm {
  Q_OBJECT
 public:
  explicit TFPelmarStart(QWidget* parent = nullptr);

  TPelmarStartModel Model;
  // Loads the document "index".
  void Form_Init();
  void Form_Refresh() override;
  // The topic's document; "index" when it cannot be shown.
  void ZobrazitStranku(const std::string& topic);
  QTextBrowser* Viewer() const { return pnlObsah_; }

 protected:
  void WndMessage(const TMessage& message) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Load(const std::string& file, bool remember);
  void OnLink(const QUrl& url);
  void Tisk();
  void UpdateHistoryActions();

  QTextBrowser* pnlObsah_;
  QAction *acObnovit_, *acZpet_, *acVpred_, *acTisk_;
  std::vector<std::string> history_;
  int32_t historyIndex_ = -1;
};

// The page of this run, created on first use.
TFPelmarStart* Get_FPelmarStart();
void Free_FPelmarStart();
