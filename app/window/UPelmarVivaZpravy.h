#pragma once
// The main window's messages without the screen: the dispatch of every
// message the forms, the start page and the reader threads post to it, the
// reader requests they turn into, the communication state and progress of
// the status bar, and the reader log files. The Qt window owns one, hands it
// each message from its bus target and shows the state it keeps; what only a
// window can do (dialogs, sizes, tabs, the month list) it receives back
// through the hooks.

#include "UKM_TcpThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKM_MainThread;

// The main window's message numbers.
enum : uint32_t {
  WM_QUERYENDSESSION_ = 17,
  WM_ENDSESSION_ = 22,
  MSG_SHOWINFO = 1224,
  MSG_FORMSIZE = 1225,
  MSG_FORMREFRESH = 1226,
  MSG_COMPUTEOSOBY = 1227,
  MSG_SERVIS = 1228,
  MSG_DETAILTOMAIN = 1524,
  MSG_KOMUNIKACEPRIKAZ = 1526,
  MSG_ZALOZKAPELMAR = 1527,
  MSG_DIALOGNASTAVENI = 1528,
  MSG_REFRESHPAGE = 1529,
  MSG_PROGRESS = 1530,
  MSG_TCPTHREADLOG = 2025,
  MSG_MAINTHREADLOG = 2124,
  MSG_OPERACESTART = 2125,
  MSG_OPERACESTOP = 2126,
};

// The reader scheduler as the main window drives it.
class TKomunikace {
 public:
  virtual ~TKomunikace() = default;
  virtual void Akce_Start() = 0;
  virtual void Akce_Stop() = 0;
  virtual void AddTaskPruchody() = 0;
  virtual void AddTaskKarty() = 0;
  virtual void AddTaskKlavesy() = 0;
  virtual void AddTaskSnimace() = 0;
  virtual bool Suspended() const = 0;
  virtual bool ZakazKomunikace() const = 0;
  virtual void GetLog(std::vector<TKM_LogLine>& lines) = 0;           // taken and cleared
  virtual void GetTcpThreadLog(std::vector<TKM_LogLine>& lines) = 0;  // taken and cleared
};

// The real scheduler behind that interface.
std::unique_ptr<TKomunikace> KomunikaceOf(TKM_MainThread& thread);

// Images of the communication panel (the application's 16-pixel list).
enum : int32_t {
  IMG_KOMUNIKACE_NONE = -1,
  IMG_KOMUNIKACE_START = 81,
  IMG_KOMUNIKACE_EXPORT = 82,
  IMG_KOMUNIKACE_IMPORT = 83,
  IMG_KOMUNIKACE_STOP = 87,
  IMG_KOMUNIKACE_HLEDAT = 43,
};

// The tabs of the main pager, from 0.
enum : int32_t {
  TAB_START = 0,
  TAB_OSOBY = 1,
  TAB_PRUCHODY = 2,
  TAB_DOCHAZKA = 3,
  TAB_PRISTUPY = 4
};

struct TStavKomunikace {
  int32_t Image = IMG_KOMUNIKACE_NONE;
  std::string HintTitle;
  // The communication actions: start, stop, find, export (cards, keys), import (passages).
  bool Start = false, Stop = false, Hledat = false, Export = false, Import = false;
};

// "[D] ", "[V] ", "[M] ", "[W] ", "[E] ", "[F] ", else "[?] ".
std::string LogLevelTag(int32_t level);

class TPelmarVivaZpravy {
 public:
  // Posts a message to the main window itself (in the order posted).
  std::function<void(uint32_t msg, intptr_t wParam, intptr_t lParam)> Post;
  // Lets the window's queue run once.
  std::function<void()> ProcessMessages;
  // What only the window does.
  std::function<void(int32_t kind)> ShowInfo;         // 1224: 1 first start, 2 updated
  std::function<void()> FormSize;                     // 1225
  std::function<void()> ComputeOsoby;                 // 1227: the month list's start-up recompute
  std::function<void()> Servis;                       // 1228
  std::function<void(int32_t tab)> Zalozka;           // 1527: tab 1..5
  std::function<void(int32_t page)> DialogNastaveni;  // 1528
  std::function<void()> RefreshDockedForms;           // posts 1529 to the active tab's forms
  std::function<void()> KonecRelace;                  // the session asks to end: no question later
  std::function<void()> CloseWindow;                  // 22: the close without a question
  // The table name of a table id (the data module's map), empty when unknown.
  std::function<std::string(int32_t tableId)> TableName;
  // 1524 with a row posted or deleted: the lists of that table go out of
  // date, whether the readers are driven or not.
  std::function<void(const std::string& table)> ZmenaTabulky;

  TKomunikace* Scheduler = nullptr;
  int32_t ActiveTab = TAB_START;

  // Handles one message; false for a number that is not the main window's.
  // Answers in result what the message returns (1 for WM_QUERYENDSESSION).
  bool Handle(uint32_t msg, intptr_t wParam, intptr_t lParam, intptr_t* result = nullptr);

  // The refresh of the active tab and of the communication state.
  void Refresh_Page();
  // A help request: a number of 100000 or more is not a help context and
  // goes to the status text; answers whether the help is to open.
  bool HelpContext(int32_t context);

  const TStavKomunikace& Komunikace() const { return komunikace_; }
  int32_t ProgressMax() const { return progressMax_; }
  int32_t ProgressPosition() const { return progressPosition_; }
  const std::string& StatusText() const { return statusText_; }
  void SetStatusText(const std::string& text) { statusText_ = text; }

 private:
  void DetailToMain(int32_t tableId, int32_t code);
  void KomunikacePrikaz(int32_t command);
  void WriteThreadLog(bool main);
  void UpdateImageAfterOperation(bool stopped);

  TStavKomunikace komunikace_;
  int32_t progressMax_ = 0;
  int32_t progressPosition_ = 0;
  std::string statusText_;
};
