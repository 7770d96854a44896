#pragma once
// The main window: a pager of five tabs (Start, Osoby, Průchody, Docházka,
// Přístupy) into which the program's forms are docked, the application
// menu, the communication actions, a status bar (window position,
// communication, language, progress, text), and the owner of the reader
// scheduler, which it creates suspended and drives by the messages it posts
// to itself. Its rules and messages live in TPelmarVivaOkno's functions and
// TPelmarVivaZpravy; this class shows them and forwards the user's acts.

#include "MessageBus.h"
#include "UNastaveni.h"
#include "UPelmarVivaZpravy.h"
#include "UUkonceni.h"
#include "UUkonceniOkna.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTabWidget;
class QToolButton;
class QTimer;
class TDLPrepocet;
class TDLStartPrepocet;
class TDMDochListDB;
class TFDLSeznam;
class TKM_MainThread;
class TMailer;
class TMessageReceiver;
struct TServisEmail;

class TFPelmarViva : public QMainWindow {
  Q_OBJECT
 public:
  // The pages' forms, docked by NastavitZalozky when given: each gets the
  // page to dock into and answers whether it docked. Without one the
  // window docks its own start page, person list and passage list.
  struct TStranky {
    std::function<bool(QWidget*page)> Start, Osoby, Pruchody, Dochazka;
    // Asked before the threads stop: the month list's save question.
    std::function<void()> ZavritFormulare;
    // The forms of the settings window's pages, docked when it is first opened.
    TFNastaveni::TStranky Nastaveni;
  };

  explicit TFPelmarViva(TStranky stranky = TStranky());
  ~TFPelmarViva() override;

  THandle Handle() const;
  TPelmarVivaZpravy& Zpravy() { return zpravy_; }
  TKM_MainThread* MainThread() const { return mainThread_.get(); }
  QTabWidget* Pager() const { return pagerPelmar_; }

  // The first show's set-up: the tabs, the colours, the splash closed and
  // the messages posted in their order.
  void FormShow();
  // Tab 1..5; other numbers do nothing.
  void ZalozkaPelmar(int32_t tab);
  // The help file on the topic (see TDMAppData::Help_ShowTopic); what keeps
  // it from opening goes to the status text.
  void Help_ShowTopic(const std::string& topic);
  // 1 top, 2 left, 3 right, 4 bottom (stored); anything else changes nothing.
  void NastavitPoziceZalozek(int32_t code);
  // Closes without the question "Ukončit aplikaci?" (a later start's quit,
  // SIGTERM, the session end; without a source: the system), as the close's
  // rules say (TUkonceni, driven by TUkonceniOkna): each open dialog is
  // ended once, a detail form's record in edit settled first; unsaved work
  // is asked about once, a question about unsaved work already open is
  // waited for, and a question still unanswered at the request's deadline is
  // closed as by Esc, its work discarded with a log line; the window closes
  // once every handler running has returned to the program's loop. A
  // request while a close is under way only brings the deadline nearer.
  void ForcedClose();
  void ForcedClose(TKdoUkoncuje kdo);
  // Runs the close when the loop ended before the window could close (the
  // close cut a dialog's loop short at its last resort); once closed, nothing.
  void DokoncitUkonceni();
  const TUkonceni& Ukonceni() const { return ukonceni_.Model(); }
  // The settings window on a page (1 Systém ... 8 Karty; other numbers keep
  // the page it had last).
  void DialogNastaveni(int32_t page);
  // The position chooser's answer applied to this window.
  void PoziceVelikostOkna();
  // A notice over the window that goes by itself: location 1..9 as on the
  // numeric pad, shown for the maximum seconds. The text is plain, or with
  // markup the notice's own markup (USmartMessage: the month list's icons
  // and line breaks).
  void Show_SmartMessage(const std::string& title, const std::string& text, int32_t location,
                         int32_t marginX, int32_t marginY, int32_t offsetX, int32_t offsetY,
                         int32_t minSeconds, int32_t maxSeconds, bool markup = false);
  // The notice shown last taken away before its time.
  void Hide_SmartMessage();
  // The action Servis: asks, then restarts the program to build the package.
  void VytvoritServis();
  // Message 1228: offers the package to the mail client.
  void OdeslatServis();
  // The mail client's hand-over; by default the installation's mail command.
  void SetMailer(std::unique_ptr<TMailer> mailer);
  QLabel* PanelPozice() const { return panelPozice_; }
  QProgressBar* PanelProgress() const { return progress_; }
  QLabel* PanelJazyk() const { return panelJazyk_; }

  // Added to the connection warning: which file is missing, or why a build failed.
  void SetConnectionDetail(const std::string& detail) { connectionDetail_ = detail; }
  QLabel* StatusText() const { return statusText_; }
  // The month list's start-up recomputation is still running.
  bool PrepocetBezi() const { return startPrepocet_ != nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormShowSteps();
  void CreateActions();
  void CreateStatusBar();
  void CreateScheduler();
  void NastavitZalozky();
  void ZmenaLokalizace();
  void Update_MenuBarvy();
  void ShowKomunikace();
  void FormSize();
  void StoreWindowSettings();
  void Close();
  void OnMessage(const TMessage& message);
  void DockDochazka(QWidget* page);
  TServisEmail ServisEmail();
  void SpustitPrepocet();
  void ZastavitPrepocet();
  // The month list's question about its changes, asked through the close's
  // rules: at the close (or open when it begins) the close saves the list
  // and logs what it could not save.
  bool DotazDochazkovyList(const std::function<bool(const std::string&, const std::string&)>& dotaz,
                           const std::string& titulek, const std::string& text);

  TStranky stranky_;
  TPelmarVivaZpravy zpravy_;
  std::unique_ptr<TKM_MainThread> mainThread_;
  std::unique_ptr<TKomunikace> komunikace_;
  std::unique_ptr<TMailer> mailer_;
  // The attendance page, its database interface and the recompute over all
  // persons; the page goes before the interface it borrows.
  std::unique_ptr<TDMDochListDB> dochListDB_;
  std::unique_ptr<TDLPrepocet> prepocet_;
  std::unique_ptr<TDLStartPrepocet> startPrepocet_;
  QTimer* prepocetTimer_ = nullptr;
  TFDLSeznam* dlSeznam_ = nullptr;
  TMessageReceiver* receiver_ = nullptr;
  QTabWidget* pagerPelmar_ = nullptr;
  QToolButton* btnAppMenu_ = nullptr;
  QMenu* mnuMainMenu_ = nullptr;
  QMenu* mnuKomunikace_ = nullptr;
  QLabel* panelPozice_ = nullptr;
  QLabel* panelKomunikace_ = nullptr;
  QLabel* panelJazyk_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* statusText_ = nullptr;
  QPointer<QLabel> smartMessage_;
  std::vector<QAction*> acBarvy_;
  QAction *acKomunikaceStart_ = nullptr, *acKomunikaceStop_ = nullptr,
          *acKomunikaceHledat_ = nullptr, *acKomunikaceExport_ = nullptr,
          *acKomunikaceImport_ = nullptr;
  std::string connectionDetail_;
  bool inicializace_ = true;
  // The close's driver with its rules.
  TUkonceniOkna ukonceni_;
};
