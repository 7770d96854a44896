#include "UUkonceni.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"
#include "rvCzech.h"
#include "rvFileUtil.h"

#include <chrono>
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

// A line of the application log and the unit's log session.
void Zaznam(const std::string& text, bool zahozeno) {
  zahozeno ? Log().Warning(text) : Log().Message(text);
  WriteAppLog(text);
}

std::string Sekundy(int64_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

int64_t LhutaOdpovedi(TKdoUkoncuje kdo) {
  switch (kdo) {
    case TKdoUkoncuje::System:
      return 2000;
    case TKdoUkoncuje::Instance:
      return 10000;
    default:
      return 0;
  }
}

TUkonceni::TUkonceni(THodiny hodiny) : hodiny_(std::move(hodiny)) {}

int64_t TUkonceni::Ted() const {
  if (hodiny_) return hodiny_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TUkonceni::Pozadavek(TKdoUkoncuje kdo) {
  static const char* const kdoText[] = {"uživatel", "další spuštění", "systém"};
  const bool prvni = !probiha_;
  probiha_ = true;
  if (kdo != TKdoUkoncuje::Uzivatel) vynucene_ = true;
  const int64_t lhuta = LhutaOdpovedi(kdo), ted = Ted();
  const bool blizsi = lhuta > 0 && (lhuta_ < 0 || ted + lhuta < lhuta_);
  if (blizsi) lhuta_ = ted + lhuta;
  if (prvni || blizsi) {
    std::string text = Cz("Ukončení aplikace: ") + Cz(kdoText[static_cast<int>(kdo)]);
    if (lhuta > 0) text += Cz(", odpověď na dotazy do ") + Sekundy(lhuta);
    Zaznam(text, false);
  }
  return prvni;
}

int64_t TUkonceni::ZbyvaMs() const {
  if (lhuta_ < 0) return -1;
  const int64_t zbyva = lhuta_ - Ted();
  return zbyva > 0 ? zbyva : 0;
}

bool TUkonceni::Neulozene(const std::string& co, const std::function<bool()>& dotaz) {
  const std::string uvod = Cz("Ukončení aplikace: ") + co;
  if (PoLhute()) {
    Zaznam(uvod + Cz(" - neuložené změny zahozeny (lhůta pro odpověď uplynula, neptáno)"), true);
    return false;
  }
  const bool ulozit = dotaz && dotaz();
  if (ulozit) {
    Zaznam(uvod + Cz(" - změny se ukládají"), false);
    return true;
  }
  // A question the deadline closed comes back as No: the log says which it was.
  Zaznam(uvod + (PoLhute() ? Cz(" - neuložené změny zahozeny (bez odpovědi)")
                           : Cz(" - neuložené změny zahozeny (odpověď Ne)")),
         true);
  return false;
}

void TUkonceni::NelzeUlozit(const std::string& co, const std::string& proc) {
  Zaznam(Cz("Ukončení aplikace: ") + co + Cz(" - změny nelze uložit, zahozeny: ") + proc, true);
}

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
