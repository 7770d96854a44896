// The scheduler's settings, state, status files, log lines and connection.

#include "UKM_MainThread.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvAppPassword.h"
#include "rvParams.h"
#include "rvScramble.h"
#include "rvSysUtil.h"
#include "rvTypyCompare.h"

#include <algorithm>
#include <cmath>

// The session is created on the first call and shared by all later ones; C++ makes that creation
// safe when two threads arrive together.
const TLogSession& KM_MainThreadLog() {
  static const TLogSession session("TKM_MainThread", KM_HsvToRgb(200, 50, 240));
  return session;
}

namespace {

const char* const kSnimaceColumns[] = {
    "IP",    "Snimac", "Typ", "JeAktivni", "JePouzit",   "Operace", "OperaceTxt", "Zacatek",
    "Konec", "Max",    "Pos", "DTUDP",     "DTPruchody", "DTKarty", "DTKlavesy"};
const char* const kUlohyColumns[] = {"ID", "IP", "Snimac", "Operace", "OperaceTxt", "DataIn"};
const char* const kTasksLogColumns[] = {"ID",         "IP",      "Snimac", "Operace",
                                        "OperaceTxt", "Zacatek", "Konec",  "Chyba",
                                        "DataIn",     "DataOut", "Log"};

// N is deduced from the array, so a column added to one of the lists above needs no count changed
// here.
template <size_t N>
void SetColumns(TrvStringTable& table, const char* const (&names)[N]) {
  table.Clear();
  for (const char* name : names) table.AddColumn(name);
}

// An empty name counts as a missing file; any other is converted from ANSI first, because the file
// check is given UTF-8.
bool FileThere(const std::string& ansiName) {
  return !ansiName.empty() && FileExists(AnsiToUtf8(ansiName));
}

// The number after the last "." of an IP address (invalid: 0).
int32_t LastNumber(const std::string& ip) { return StrToIntSafe(TextAfterLast(ip, ".")); }

}  // namespace

// ---- construction ------------------------------------------------------------

TKM_MainThread::TKM_MainThread(const std::string& settingsText) : settingsText_(settingsText) {
  SetColumns(FSnimace, kSnimaceColumns);
  SetColumns(FUlohy, kUlohyColumns);
  LoadTasksLog();
  database_ = std::make_unique<TADBDatabase>(nullptr);
  // Both handlers are set before the connect at the end of the constructor, so that the first
  // connection is logged too.
  database_->AfterConnect = [this](TComponent&) {
    WriteAppLog(
        "Database [" + database_->DatabaseName() + "]  \"" + database_->DatabaseFileName() +
        "\" connected. Density: " + std::to_string(static_cast<int32_t>(database_->GetDensity())) +
        " Version: " + FloatToStrFixed(database_->FormatVersion(), 3, 2));
  };
  database_->AfterDisconnect = [this](TComponent&) {
    WriteAppLog("Database [" + database_->DatabaseName() + "]  \"" + database_->DatabaseFileName() +
                "\" disconnected.");
  };
  // This must exist before PripojitDB_Torvane, which closes it and binds it to the connection.
  insert_ = std::make_unique<TADBQuery>(nullptr);
  NastavitParametry();
  // The text is not used here: a failed connect has already been logged, and the object is still
  // constructed, with DBConnected() false.
  std::string error;
  PripojitDB_Torvane(error);
}

TKM_MainThread::~TKM_MainThread() {
  // The thread first, so no task starts; then the worker, whose end callback
  // still finds the connection open.
  try {
    // An exception leaving a destructor would end the program, so it is logged instead. The
    // separate try blocks let the worker be stopped even when this step fails.
    TerminateAndWait();
  } catch (...) {
    KM_MainThreadLog().Error("~TKM_MainThread: thread");
  }
  try {
    // The pointer is taken under the lock, but the worker is stopped after the lock is released:
    // its callbacks share lock_, and waiting for them while holding it could block both threads
    // for good.
    std::shared_ptr<TKM_TcpThread> worker;
    {
      TCriticalSectionGuard guard(lock_);
      worker = std::move(tcpThread_);
      tcpThreadPtr_ = nullptr;
    }
    if (worker) worker->StopOperace();
    worker.reset();
  } catch (...) {
    KM_MainThreadLog().Error("~TKM_MainThread: worker");
  }
  std::string error;
  // The query goes before its connection; OdpojitDB_Torvane tests insert_ for null because of this
  // call.
  insert_.reset();
  OdpojitDB_Torvane(error);
}

std::string TKM_MainThread::LogFolder() const { return ExtractFilePath(AppLogFile); }

void TKM_MainThread::ResetTasksLog() { SetColumns(FTasksLog, kTasksLogColumns); }

void TKM_MainThread::LoadTasksLog() {
  const std::string file = LogFolder() + "KMTasksLog.stb";
  if (FileThere(file)) FTasksLog.LoadFromFile(file);
  // A missing file, or one that yields no rows or no columns, leaves a table with the current
  // column set and no rows.
  if (FTasksLog.Count() == 0 || FTasksLog.ColCount() == 0) ResetTasksLog();
}

// ---- settings ----------------------------------------------------------------

void TKM_MainThread::NastavitParametry() {
  // Every setting gets its default first, so an empty settings text still leaves usable values.
  // The paths set here also serve as the fallbacks for empty keys further down.
  ZakazKomunikace = false;
  PovoleneSnimace.clear();
  IntervalSnimace1 = 1;
  IntervalSnimace2 = 30;
  VychoziTypSnimace = 613;
  IntervalKlavesy = 60;
  IntervalKarty = 60;
  IntervalPruchody = 30;
  NeznameKartyDoDB = true;
  AktivovatNeznameKarty = true;
  NeznameSnimaceDoDB = true;
  AktivovatNeznameSnimace = false;
  // The folder name is appended directly, so AppDir has to end with a separator.
  const std::string data = AppDir + "Data/";
  SouborZaloha = data + "Pruchody.txt";
  SouborKopie.clear();
  SouborNeaktivni = data + "PruchodyX.txt";
  SouborDuplicitni = data + "PruchodyD.txt";
  SouborKarty = data + "Karty.txt";
  PortSnimace = K_READER_PORT;
  AdresaHledani = K_HLEDANI_ADRESA;
  PortHledani = K_HLEDANI_PORT;
  PosledniHledani = 0;
  PosledniPruchody = 0;
  PosledniKarty = 0;
  PosledniKlavesy = 0;
  povolene_ = TRange{};

  FParametry.LoadFromIniText(settingsText_);
  if (FParametry.Count() > 0) {
    auto text = [&](const char* section, const char* key) {
      return FParametry.GetIniValue(section, key);
    };
    auto number = [&](const char* section, const char* key, int32_t def) {
      return StrToIntSafeDef(text(section, key), def);
    };
    auto flag = [&](const char* section, const char* key, bool def) {
      return Text01ToInt(text(section, key), def ? 1 : 0) == 1;
    };
    auto file = [&](const char* key, const std::string& def) {
      return IfEmpty(text("Pruchody", key), def);
    };
    auto port = [&](const char* key, uint16_t def) {
      const int32_t n = number("Parametry", key, def);
      // A number outside 1 to 65535 gives the default instead of being cut to 16 bits, where 70000
      // would turn into 4464.
      return n > 0 && n <= 65535 ? static_cast<uint16_t>(n) : def;
    };
    ZakazKomunikace = flag("Parametry", "ZakazKomunikace", false);
    PovoleneSnimace = text("Parametry", "PovoleneSnimace");
    IntervalSnimace1 = number("Parametry", "IntervalSnimace1", 1);
    IntervalSnimace2 = number("Parametry", "IntervalSnimace2", 30);
    VychoziTypSnimace = static_cast<uint16_t>(number("Parametry", "VychoziTypSnimace", 613));
    IntervalKlavesy = number("Klavesy", "Interval", 60);
    IntervalKarty = number("Karty", "Interval", 60);
    IntervalPruchody = number("Pruchody", "Interval", 30);
    NeznameKartyDoDB = flag("Pruchody", "NeznameKartyDoDB", true);
    AktivovatNeznameKarty = flag("Pruchody", "AktivovatNeznameKarty", true);
    NeznameSnimaceDoDB = flag("Pruchody", "NeznameSnimaceDoDB", true);
    AktivovatNeznameSnimace = flag("Pruchody", "AktivovatNeznameSnimace", false);
    SouborZaloha = file("SouborZaloha", SouborZaloha);
    // Unlike the other files this one has no default path: without the key it stays empty.
    SouborKopie = text("Pruchody", "SouborKopie");
    SouborNeaktivni = file("SouborNeaktivni", SouborNeaktivni);
    SouborDuplicitni = file("SouborDuplicitni", SouborDuplicitni);
    SouborKarty = file("SouborKarty", SouborKarty);
    PortSnimace = port("PortSnimace", K_READER_PORT);
    AdresaHledani = IfEmpty(text("Parametry", "AdresaHledani"), K_HLEDANI_ADRESA);
    PortHledani = port("PortHledani", K_HLEDANI_PORT);
  }

  // The reader filter, parsed once.
  const std::string& value = PovoleneSnimace;
  // povolene_ was reset above, so an empty value leaves the filter inactive and every reader
  // allowed.
  if (value.empty()) return;
  const size_t dots = value.find("..");
  if (dots != std::string::npos) {
    // An end that is not a number becomes -1 and leaves that side open: "10..20" gives 10 and 20,
    // "10.." gives 10 and -1. With both sides open the filter stays inactive.
    povolene_.IsRange = true;
    povolene_.From = StrToIntSafeDef(value.substr(0, dots), -1);
    povolene_.To = StrToIntSafeDef(value.substr(dots + 2), -1);
    povolene_.Active = povolene_.From >= 0 || povolene_.To >= 0;
    return;
  }
  size_t start = 0;
  // The last piece has no comma, so the end of the text stands in for it and start then moves past
  // the size, which ends the loop. "5,,7,5" gives the list 5, 7: the empty piece and the repeated
  // number are skipped.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    const std::string piece = value.substr(start, comma - start);
    if (!piece.empty()) {
      const int32_t n = StrToIntSafe(piece);
      if (std::find(povolene_.List.begin(), povolene_.List.end(), n) == povolene_.List.end())
        povolene_.List.push_back(n);
    }
    start = comma + 1;
  }
  povolene_.Active = !povolene_.List.empty();
}

bool TKM_MainThread::JePovolenySnimac(const std::string& ip) const {
  if (!povolene_.Active) return true;
  const int32_t n = LastNumber(ip);
  if (povolene_.IsRange) {
    if (povolene_.From >= 0 && povolene_.To >= 0) return povolene_.From <= n && n <= povolene_.To;
    if (povolene_.From >= 0) return n >= povolene_.From;
    // An active range has at least one end set, so here From is open and To holds the limit.
    return n <= povolene_.To;
  }
  return std::find(povolene_.List.begin(), povolene_.List.end(), n) != povolene_.List.end();
}

// Codes without a case give "?", among them 3 and the task log's own codes from 100 up.
std::string TKM_MainThread::GetOperaceTxt(int32_t code) {
  switch (code) {
    case 0:
      return "Klid";
    case 1:
      return "Pruchody";
    case 2:
      return "Karty";
    case 4:
      return "Klavesy";
    case 5:
      return "PocetOffLine";
    default:
      return "?";
  }
}

// ---- connection --------------------------------------------------------------

bool TKM_MainThread::DBConnected() const { return database_ && database_->Connected(); }

bool TKM_MainThread::PripojitDB_Torvane(std::string& error) {
  TCriticalSectionGuard guard(lock_);
  error.clear();
  // Any open connection is closed first; this call takes lock_ again, which works because the lock
  // is re-entrant. Its error is cleared afterwards, so the caller sees only a failure of the new
  // connect.
  OdpojitDB_Torvane(error);
  error.clear();
  try {
    database_->SetDatabaseName("TorvaneKM");
    const std::string install = ChangeFileParts(AppIniFile, "ZRQ_Viva", "", "");
    // The configured path is tried first, then Data/Torvane.adb and then Torvane.adb under AppDir.
    // When none exists the result is true with no error, so true alone does not mean connected;
    // DBConnected() tells that.
    std::string file = ReadIniValue(install, "Params", "DB_Torvane");
    if (!FileThere(file)) file = AppDir + "Data/Torvane.adb";
    if (!FileThere(file)) file = AppDir + "Torvane.adb";
    if (!FileThere(file)) return true;
    database_->SetDatabaseFileName(file);
    // The open mode and the cipher settings have to be in place before SetConnected opens the
    // file.
    database_->Exclusive = true;
    database_->CryptoParams().CryptoAlgorithm = craRijndael_256;
    database_->CryptoParams().CryptoMode = acmCTS;
    database_->CryptoParams().UseInitVector = false;
    database_->CryptoParams().SetPassword(UnscrambleHexTextStd(rvAppPasswordHex));
    database_->SetConnected(true);
    insert_->Close();
    insert_->SetDatabaseName(database_->DatabaseName());
    // A statement prepared on an earlier connection must not be taken as ready on this one.
    insertPrepared_ = false;

    TrvStringTable readers;
    rvADB_LoadStringTable(database_.get(), &readers,
                          "SELECT ADRESA_IP,ADRESA,TYP,JE_AKTIVNI FROM SNIMAC", 0, false);
    // First() answers false for an empty result, so the loop body is then never entered.
    for (bool more = readers.First(); more; more = readers.Next()) {
      FSnimace.Append();
      FSnimace.SetValueByName("IP", readers.GetValueByName("ADRESA_IP"));
      FSnimace.SetValueByName("Snimac", readers.GetValueByName("ADRESA"));
      // In the form discovery writes, so one reader's type reads alike.
      FSnimace.SetValueByName("Typ", KM_TypText(readers.GetValueByName("TYP")));
      // The database's own text for true is turned into the "1" or "0" that the reader table
      // holds.
      FSnimace.SetValueByName("JeAktivni",
                              readers.GetValueByName("JE_AKTIVNI") == rvADBTrueText ? "1" : "0");
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    KM_MainThreadLog().Error("PripojitDB_Torvane: " + error);
    WriteErrorLog(error, true, "PripojitDB_Torvane");
    return false;
  }
}

void TKM_MainThread::OdpojitDB_Torvane(std::string& error) {
  TCriticalSectionGuard guard(lock_);
  error.clear();
  try {
    // With nothing open this does nothing, so the call at the start of a first connect and the one
    // in the destructor need no check of their own.
    if (!DBConnected()) return;
    // A last try for figures kept while their rows were held.
    if (const size_t lost = ZapsatOdlozene(); lost > 0) {
      KM_MainThreadLog().Warning("OdpojitDB_Torvane: " + std::to_string(lost) +
                                 " reader row(s) still held, their figures not written");
      odlozene_.clear();
    }
    // The query is closed and unprepared before the connection it belongs to goes down.
    if (insert_) {
      insert_->Close();
      insert_->Unprepare();
    }
    insertPrepared_ = false;
    database_->SetConnected(false);
  } catch (const std::exception& e) {
    error = e.what();
    KM_MainThreadLog().Error("OdpojitDB_Torvane: " + error);
    WriteErrorLog(error, true, "OdpojitDB_Torvane");
  }
}

// ---- status files --------------------------------------------------------------

void TKM_MainThread::UlozitSnimace() {
  TCriticalSectionGuard guard(lock_);
  // A file that cannot be written (held by another program) is reported and
  // the scheduler goes on; the next save writes the whole table again.
  if (!FSnimace.SaveToFile(LogFolder() + "KMSnimace.stb"))
    KM_MainThreadLog().Warning("UlozitSnimace: KMSnimace.stb nelze ulozit");
}

void TKM_MainThread::UlozitTasksLog() {
  TCriticalSectionGuard guard(lock_);
  if (!FTasksLog.SaveToFile(LogFolder() + "KMTasksLog.stb"))
    KM_MainThreadLog().Warning("UlozitTasksLog: KMTasksLog.stb nelze ulozit");
}

namespace {

void CopyTable(const TrvStringTable& from, TrvStringTable& to) {
  // The target is emptied before anything is read, so from and to must be two different tables.
  // Columns come first, since the cells are then written by column index.
  to.Clear();
  for (int32_t c = 0; c < from.ColCount(); ++c) to.AddColumn(from.GetColName(c));
  for (int32_t r = 0; r < from.Count(); ++r) {
    to.Append();
    for (int32_t c = 0; c < from.ColCount(); ++c) to.SetValue(c, from.GetCell(c, r));
  }
}

}  // namespace

void TKM_MainThread::SnimaceCopy(TrvStringTable& out) {
  TCriticalSectionGuard guard(lock_);
  CopyTable(FSnimace, out);
}

void TKM_MainThread::UlohyCopy(TrvStringTable& out) {
  TCriticalSectionGuard guard(lock_);
  CopyTable(FUlohy, out);
}

void TKM_MainThread::TasksLogCopy(TrvStringTable& out) {
  TCriticalSectionGuard guard(lock_);
  CopyTable(FTasksLog, out);
}

// ---- log lines and messages ------------------------------------------------------

void TKM_MainThread::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // The handle is read once, so the test and the post use the same value even if another thread
  // changes WindowHandle in between.
  const THandle handle = WindowHandle.load();
  if (handle != 0) PostMessage(handle, msg, wParam, lParam);
}

void TKM_MainThread::Log(const std::string& text, uint8_t level) {
  size_t count;
  {
    TCriticalSectionGuard guard(lock_);
    // Before the addition at most 500 lines remain, so at most 501 right after.
    if (FLog.size() > logLimit_) FLog.erase(FLog.begin(), FLog.end() - logLimit_);
    FLog.push_back(TKM_LogLine{NowTextMs() + " " + text, level});
    // The count is taken under the lock for the message, while posting and writing to the session
    // happen after the lock is released.
    count = FLog.size();
  }
  Post(WM_KM_MAIN_LOG, level, static_cast<intptr_t>(count));
  // A level above llFatal is lowered to it for the session only; the stored line and the window's
  // message keep the level as given.
  KM_MainThreadLog().Log(static_cast<TLogLevel>(std::min<uint8_t>(level, llFatal)), text);
}

int32_t TKM_MainThread::GetLog(std::vector<TKM_LogLine>* list, bool clear) {
  // Without a list nothing is cleared either, even when clear is true.
  if (list == nullptr) return 0;
  TCriticalSectionGuard guard(lock_);
  *list = FLog;
  // Copying and clearing share one hold of the lock, so a line added by another thread cannot fall
  // between them and be lost.
  if (clear) FLog.clear();
  return static_cast<int32_t>(list->size());
}

int32_t TKM_MainThread::GetTcpThreadLog(std::vector<TKM_LogLine>* list, bool clear) {
  try {
    // This copy keeps the worker alive during the call even if FreeTcpThread releases the member
    // meanwhile.
    const std::shared_ptr<TKM_TcpThread> worker = TcpThread();
    if (list == nullptr || worker == nullptr) return 0;
    return worker->GetLog(list, clear);
  } catch (...) {
    // Only the copy can fail, before the worker clears its lines: they stay
    // there for the next call, and this one hands over none.
    LogCaught(KM_MainThreadLog(), "GetTcpThreadLog");
    return 0;
  }
}

void TKM_MainThread::SetStav(int32_t stav) {
  const int32_t current = stav_.load();
  // Setting the same state again posts nothing. A change from 0 to 1 posts 1 as the new state and
  // 0 as the previous one.
  if (stav == current) return;
  stavPredchozi_ = current;
  stav_ = stav;
  Post(WM_KM_OPERACE, stav, current);
}

void TKM_MainThread::FreeTcpThread() {
  TCriticalSectionGuard guard(lock_);
  // The raw pointer is cleared first, so a thread that reads it from now on finds null and not a
  // worker being released. Copies from TcpThread() still keep the object alive until they are
  // gone.
  tcpThreadPtr_ = nullptr;
  tcpThread_.reset();
}
