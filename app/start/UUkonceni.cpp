#include "UUkonceni.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "rvAppInfo.h"
#include "rvCzech.h"
#include "rvFileUtil.h"

#include <chrono>
#include <exception>
#include <utility>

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
  // Asked once: met again (a list whose refresh asks anew), it is left as answered.
  if (!pokryte_.insert(co).second) return false;
  const std::string uvod = Cz("Ukončení aplikace: ") + co;
  if (PoLhute()) {
    Zaznam(uvod + Cz(" - neuložené změny zahozeny (lhůta pro odpověď uplynula, neptáno)"), true);
    return false;
  }
  return Zodpovezeno(co, dotaz && dotaz());
}

bool TUkonceni::Zodpovezeno(const std::string& co, bool ulozit) {
  const std::string uvod = Cz("Ukončení aplikace: ") + co;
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

bool TUkonceni::Otazka(const std::string& co, const std::function<bool()>& dotaz) {
  if (probiha_) return Neulozene(co, dotaz);
  ++otevreneOtazky_;
  bool ulozit = false;
  {
    const TScopeGuard zavrena([this] { --otevreneOtazky_; }, Log());
    ulozit = dotaz && dotaz();
  }
  // Answered before anyone asked the program to end: the window's business.
  if (!probiha_) return ulozit;
  pokryte_.insert(co);
  return Zodpovezeno(co, ulozit);
}

void TUkonceni::NelzeUlozit(const std::string& co, const std::string& proc) {
  if (!neulozene_.insert(co).second) return;
  Zaznam(Cz("Ukončení aplikace: ") + co + Cz(" - změny nelze uložit, zahozeny: ") + proc, true);
}

TUkonceni::TPokyn TUkonceni::Pokyn(const TOkna& okna) {
  // The steps run, or a dialog's work is being settled (its question may be
  // open): what asked goes on when it is answered.
  if (kroky_ || usporadava_) return TPokyn::Nic;
  // A window's own question is open: the close's now, waited for.
  if (otevreneOtazky_ > 0) return TPokyn::Znovu;
  if (okna.Dialog != 0) {
    // Each dialog is ended once: one that answers with a dialog of its own
    // is never ended again, so the close cannot go round.
    return ukoncene_.insert(okna.Dialog).second ? TPokyn::UkoncitDialog : TPokyn::Znovu;
  }
  if (nastavuje_) {
    cekaNaNastaveni_ = true;
    return TPokyn::Nic;
  }
  // The steps free what the code under a dialog's loop, or a handler that
  // lets events run, still uses: they run at the program's loop's wait,
  // once those have returned (see the seam's contract in the header).
  if (okna.VnorenaSmycka || !okna.SmyckaCeka) return TPokyn::Znovu;
  return TPokyn::Zavrit;
}

void TUkonceni::Usporadat(const std::function<void()>& prace) {
  usporadava_ = true;
  const TScopeGuard hotovo([this] { usporadava_ = false; }, Log());
  if (prace) prace();
}

bool TUkonceni::KonecNastaveni() {
  nastavuje_ = false;
  return cekaNaNastaveni_;
}

bool TUkonceni::ZacatekKroku() {
  if (kroky_) return false;
  kroky_ = true;
  return true;
}

TUkonceni::TLhuta TUkonceni::Lhuta(const TOkna& okna, const std::string& titulek) {
  if (const int64_t zbyva = ZbyvaMs(); zbyva != 0 || smyckyUkonceny_)
    return {TPokynLhuty::Cekat, smyckyUkonceny_ ? -1 : zbyva};
  // After the deadline, every 50 ms: a dialog that answers its close with a
  // question of its own runs that question's loop inside the closing.
  constexpr int64_t kZnovu = 50;
  // The last resort, for a dialog's loop nothing above ends: every loop ends,
  // and the steps run after the program's loop. In the program's own loop
  // the next instruction comes by itself.
  if (!kroky_ && okna.VnorenaSmycka && Ted() - lhuta_ > 2000) {
    smyckyUkonceny_ = true;
    Zaznam(Cz("Ukončení aplikace: okna neodpověděla, smyčky ukončeny"), true);
    return {TPokynLhuty::UkoncitSmycky, -1};
  }
  if (okna.Dialog == 0 || !zavrenePoLhute_.insert(okna.Dialog).second)
    return {TPokynLhuty::Cekat, kZnovu};
  Zaznam(Cz("Ukončení aplikace: okno \"") + titulek + Cz("\" zavřeno bez odpovědi"), true);
  return {TPokynLhuty::ZavritDialog, kZnovu};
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
