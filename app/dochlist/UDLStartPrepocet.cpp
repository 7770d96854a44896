#include "UDLStartPrepocet.h"

#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDLZaloha.h"
#include "UTDochListDB.h"
#include "UTDochazka.h"
#include "rvAppInfo.h"

#include <exception>

namespace {

const TLogSession& Log() {
  static const TLogSession session("TDLStartPrepocet");
  return session;
}

std::string Titulek() { return Utf8ToAnsi("Přepočet všech osob") + " ..."; }

}  // namespace

TDLStartPrepocet::TDLStartPrepocet(const TDochList& vzor, TDLHost* host, TrvStringTable& osoby,
                                   int32_t rok, int32_t mesic)
    : okno_(host),
      mesicOkna_(vzor.Dochazka),
      host_(host),
      dl_(vzor.SlozkaDL),
      prepocet_(dl_, &host_) {
  vzor.SdiletZdroje(dl_);
  prepocet_.DBOsoby = &osoby;
  prepocet_.Rok = rok;
  prepocet_.Mesic = mesic;
  prepocet_.StartPrepocet = false;
  // The persons as they are now: the form may load its rows again meanwhile.
  celkem_ = osoby.Count();
  const int32_t sAktivni = osoby.IndexOfColName("JE_AKTIVNI");
  const int32_t sCislo = osoby.IndexOfColName("OS_CISLO");
  const int32_t sDochazka = osoby.IndexOfColName("DOCHAZKA");
  for (int32_t r = 0; r < celkem_; ++r) {
    const int32_t osCislo = StrToIntDef(Trim(osoby.GetCell(sCislo, r)), 0);
    if (osoby.GetCell(sAktivni, r) == "A" && osoby.GetCell(sDochazka, r) == "A" && osCislo != 0)
      osoby_.push_back(osCislo);
  }
}

TDLStartPrepocet::~TDLStartPrepocet() {
  if (stav_ != kHotovo) {
    Log().Message("DoCompute_Osoby stopped at " + std::to_string(pozice_) + " of " +
                  std::to_string(osoby_.size()));
    host_.Post_Message(WM_DL_POSTUP, Osob(), 0);
  }
}

bool TDLStartPrepocet::Krok(std::chrono::milliseconds slice) {
  if (stav_ == kHotovo) return false;
  ceka_ = okno_ != nullptr && okno_->UlohaBezi();
  if (ceka_) return true;
  const TDLUloha uloha(okno_);
  if (stav_ == kZaloha) {
    host_.Show_StatusText(Titulek());
    try {
      if (dl_.DB != nullptr) {
        TDLZaloha zaloha(*dl_.DB, &host_);
        zaloha.Ted = dl_.Ted;
        zaloha.KontrolaPruchoduDleZalohy();
      }
    } catch (const std::exception& e) {
      Log().Error(std::string("KontrolaPruchoduDleZalohy: ") + e.what());
    }
    stav_ = kOsoby;
    host_.Post_Message(WM_DL_POSTUP, Osob(), 0);
    if (!osoby_.empty()) return true;
    Konec();
    return false;
  }
  // The form's month cache holds the month the page shows: the run's
  // persons go into it only while that is the run's month.
  const bool mesicRunu = mesicOkna_ != nullptr && mesicOkna_->DatumRok == prepocet_.Rok &&
                         mesicOkna_->DatumMesic == prepocet_.Mesic;
  dl_.Dochazka = mesicRunu ? mesicOkna_ : nullptr;
  // The slice's persons in one transaction (when none runs already).
  const bool vlastni = dl_.DB != nullptr && dl_.DB->ZacitTransakci();
  const auto konec = std::chrono::steady_clock::now() + slice;
  int32_t ulozeno = 0;
  try {
    int32_t vDavce = 0;
    do {
      const int32_t osCislo = osoby_[pozice_++];
      try {
        if (prepocet_.PrepocitatOsobu(false, osCislo)) ++ulozeno;
      } catch (const std::exception& e) {
        Log().Error("DoCompute_Osoby " + std::to_string(osCislo) + ": " + e.what());
      }
    } while (pozice_ < osoby_.size() && ++vDavce < prepocet_.Davka &&
             std::chrono::steady_clock::now() < konec);
  } catch (const std::exception& e) {
    Log().Error(std::string("DoCompute_Osoby: ") + e.what());
    WriteErrorLog(e.what(), true, "DoCompute_Osoby");
  }
  // Committed, or rolled back when the commit fails: then the slice's
  // persons were not stored.
  if (!vlastni || dl_.DB->UkoncitTransakci()) {
    prepocteno_ += ulozeno;
  } else {
    neulozeno_ += ulozeno;
    Log().Error("DoCompute_Osoby: " + std::to_string(ulozeno) +
                " recomputed persons not stored, their slice's commit failed");
  }
  host_.Post_Message(WM_DL_POSTUP, Osob(), Pozice());
  if (pozice_ < osoby_.size()) return true;
  Konec();
  return false;
}

void TDLStartPrepocet::Konec() {
  stav_ = kHotovo;
  Log().Message("DoCompute_Osoby: Celkem=" + std::to_string(celkem_) +
                " Prepocteno=" + std::to_string(prepocteno_));
  host_.Post_Message(WM_DL_POSTUP, Osob(), 0);
  // The run has no window of its own: what was not stored stays in the
  // status line (a box here would run a loop inside the window's timer).
  host_.Show_StatusText(neulozeno_ > 0 ? PrepocetNeulozenText(neulozeno_, prepocteno_) : " ");
}
