#include "UUkonceni.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysDateTime.h"
#include "SysConvert.h"
#include "rvAppInfo.h"
#include "rvFileUtil.h"

#include <exception>

namespace {

const TLogSession& Log() {
  static const TLogSession session("UUkonceni");
  return session;
}

// One close step under its own guard.
bool Guarded(const std::function<void()>& step) {
  if (!step) return true;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("FormClose: ") + e.what());
    WriteErrorLog(std::string("FormClose: ") + e.what());
  } catch (...) {
    Log().Error("FormClose: ?");
    WriteErrorLog("FormClose: ?");
  }
  return false;
}

}  // namespace

std::string BackupLastFolder() { return AppDir + "Backup/DB/Last/"; }

std::string BackupWeekFolder(TDateTime date) {
  // DayOfWeek counts from Sunday (1); the folders from Monday.
  const int32_t iso = (DayOfWeek(date) + 5) % 7 + 1;
  return AppDir + "Backup/DB/Week/" + std::to_string(iso) + "/";
}

void ZalohaDB(const std::string& file, const std::string& lastFolder,
              const std::string& weekFolder) {
  if (file.empty() || !FileExists(AnsiToUtf8(file))) return;
  try {
    for (const std::string& folder : {lastFolder, weekFolder})
      if (!folder.empty()) CopyFileSafe(file, folder + ExtractFileName(file), 1);
  } catch (const std::exception& e) {
    Log().Error("Chyba zalohy DB: " + file + " - " + e.what());
    WriteErrorLog("Chyba zalohy DB: " + file + " - " + e.what());
  }
}

void RunClose(const TCloseSteps& steps, TDateTime today) {
  Guarded(steps.StoreSettings);
  Guarded(steps.CloseForms);
  Guarded(steps.StopScheduler);
  Guarded(steps.Drain);
  std::vector<std::string> files;
  Guarded([&] {
    if (steps.DatabaseFiles) files = steps.DatabaseFiles();
  });
  bool disconnected = false;
  Guarded([&] { disconnected = !steps.Disconnect || steps.Disconnect(); });
  if (!disconnected) return;
  Guarded([&] {
    const std::string last = BackupLastFolder(), week = BackupWeekFolder(today);
    CheckDirectory(last, true);
    CheckDirectory(week, true);
    for (const std::string& file : files) ZalohaDB(file, last, week);
  });
}
