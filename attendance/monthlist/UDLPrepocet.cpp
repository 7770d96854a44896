#include "UDLPrepocet.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLHost.h"
#include "UDLSeznamMrizka.h"
#include "UDLZaloha.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "UTDochList.h"
#include "rvAppInfo.h"
#include "rvSortList.h"
#include "rvWinUtil.h"

#include <cmath>
#include <exception>

namespace {

const TLogSession& PrepocetLog() {
  static const TLogSession session("TFDochList", HsvColor(105, 50, 240));
  return session;
}

constexpr char kUpdate[] =
    " UPDATE OSOBA SET PLNE_JMENO = :PLNE_JMENO, SNIMAC_TEXT1 = :SNIMAC_TEXT1, "
    "SNIMAC_TEXT2 = :SNIMAC_TEXT2, SNIMAC_TEXT3 = :SNIMAC_TEXT3, SNIMAC_TEXT4 = :SNIMAC_TEXT4, "
    "SNIMAC_TEXT_INFO = :SNIMAC_TEXT_INFO, SALDO = :SALDO, SALDO_DATUM = :SALDO_DATUM "
    "WHERE OSOBA = :OSOBA ";

// The transaction of a batch: started only when none runs, committed after
// its size or at the end, whatever ends the run.
class TDavka {
 public:
  TDavka(TADBDatabase* db, int32_t velikost) : db_(db), velikost_(velikost < 1 ? 1 : velikost) {}
  ~TDavka() {
    try {
      Konec();
    } catch (...) {
    }
  }
  void Zacatek() {
    if (db_ == nullptr || vlastni_ || !db_->Connected() || db_->InTransaction()) return;
    db_->StartTransaction();
    vlastni_ = true;
    pocet_ = 0;
  }
  void Dalsi() {
    if (vlastni_ && ++pocet_ >= velikost_) Konec();
  }
  void Konec() {
    if (!vlastni_) return;
    vlastni_ = false;
    try {
      db_->Commit();
    } catch (const std::exception& e) {
      PrepocetLog().Error(std::string("DoCompute_Osoby Commit: ") + e.what());
      WriteErrorLog(e.what(), true, "DoCompute_Osoby");
      db_->Rollback();
    }
  }

 private:
  TADBDatabase* db_;
  int32_t velikost_;
  bool vlastni_ = false;
  int32_t pocet_ = 0;
};

}  // namespace

TDLPrepocet::TDLPrepocet(TDochList& dl, TDMData& data, TDLHost* host)
    : dl_(dl), data_(data), host_(host) {}

TDLPrepocet::~TDLPrepocet() {
  try {
    if (update_ != nullptr) update_->Close();
  } catch (...) {
  }
}

void TDLPrepocet::DoCompute_Start() {
  if (!StartPrepocet) return;
  StartPrepocet = false;
  if (dl_.DB == nullptr) {
    DoCompute_Osoby();
    return;
  }
  TDLZaloha zaloha(*dl_.DB, host_);
  zaloha.Ted = dl_.Ted;
  zaloha.KontrolaPruchoduDleZalohy();
  DoCompute_Osoby();
}

bool TDLPrepocet::Prepocitat(int32_t osCislo, bool nacist) {
  if (nacist && !dl_.LoadFromDB(osCislo, Rok, Mesic, true)) return false;
  if (!dl_.LzePrepocitat()) return false;
  dl_.Compute();
  dl_.SaveToDB();
  UlozitSaldo(&dl_);
  return true;
}

void TDLPrepocet::DoCompute_Osoby() {
  if (DotazUlozitZmeny) DotazUlozitZmeny();
  PrepocetLog().Debug("DoCompute_Osoby");
  Celkem = DBOsoby != nullptr ? DBOsoby->Count() : 0;
  Prepocteno = 0;
  const std::string titulek = Utf8ToAnsi("Přepočet všech osob") + " ...";
  if (host_ != nullptr) {
    host_->Ukazatel_Zobrazit(Celkem, 0, titulek);
    host_->Show_StatusText(titulek);
    host_->Post_Message(WM_DL_POSTUP, Celkem, 0);
  }
  try {
    TDavka davka(data_.adbTorvane.get(), Davka);
    const int32_t sAktivni = Celkem > 0 ? DBOsoby->IndexOfColName("JE_AKTIVNI") : -1;
    const int32_t sCislo = Celkem > 0 ? DBOsoby->IndexOfColName("OS_CISLO") : -1;
    const int32_t sDochazka = Celkem > 0 ? DBOsoby->IndexOfColName("DOCHAZKA") : -1;
    for (int32_t r = 0; r < Celkem; ++r) {
      const int32_t osCislo = StrToIntDef(Trim(DBOsoby->GetCell(sCislo, r)), 0);
      if (DBOsoby->GetCell(sAktivni, r) == "A" && osCislo != 0 &&
          DBOsoby->GetCell(sDochazka, r) == "A") {
        davka.Zacatek();
        radekOsoby_ = r;
        const bool prepocteno = Prepocitat(osCislo, true);
        radekOsoby_ = -1;
        if (prepocteno) {
          ++Prepocteno;
          davka.Dalsi();
        }
      }
      if (host_ != nullptr) {
        host_->Ukazatel_Pozice(r);
        host_->ProcessMessages();
        host_->Post_Message(WM_DL_POSTUP, Celkem, r + 1);
      }
    }
  } catch (const std::exception& e) {
    PrepocetLog().Error(std::string("DoCompute_Osoby: ") + e.what());
  }
  PrepocetLog().Message("DoCompute_Osoby: Celkem=" + std::to_string(Celkem) +
                        " Prepocteno=" + std::to_string(Prepocteno));
  if (host_ != nullptr) {
    host_->Ukazatel_Zavrit();
    host_->Post_Message(WM_DL_POSTUP, Celkem, 0);
    host_->Show_StatusText(" ");
  }
}

void TDLPrepocet::PrepocitatOsoby() {
  if (DotazUlozitZmeny) DotazUlozitZmeny();
  DoCompute_Osoby();
  if (Obnovit) Obnovit();
  if (host_ != nullptr) host_->ProcessMessages();
}

bool TDLPrepocet::PrepocitatOsobu(bool rezimOsoba, int32_t osCislo) {
  bool hotovo = false;
  if (rezimOsoba) {
    if (osCislo != 0) hotovo = Prepocitat(osCislo, false);
  } else {
    if (DotazUlozitZmeny) DotazUlozitZmeny();
    if (osCislo != 0) {
      TDavka davka(data_.adbTorvane.get(), 1);
      davka.Zacatek();
      hotovo = Prepocitat(osCislo, true);
    }
  }
  if (Obnovit) Obnovit();
  if (host_ != nullptr) host_->ProcessMessages();
  return hotovo;
}

int32_t TDLPrepocet::IdTabulkyOsoba() const {
  if (TabulkaOsoba != 0 || DMAppData == nullptr) return TabulkaOsoba;
  const TrvSortStringStringList& mapa = DMAppData->TabulkaMap;
  for (int32_t i = 0; i < mapa.Count(); ++i)
    if (AnsiCompareText(mapa.ValueAt(i), "OSOBA") == 0) return StrToIntDef(mapa.KeyAt(i), 0);
  return 0;
}

bool TDLPrepocet::UlozitSaldo(TDochList* dl) {
  if (dl == nullptr || DBOsoby == nullptr || !dl->JeAktualniMesic()) return false;
  const int32_t sOsoba = DBOsoby->IndexOfColName("OSOBA");
  const auto jeOsoba = [&](int32_t r) {
    return StrToIntDef(Trim(DBOsoby->GetCell(sOsoba, r)), 0) == dl->Osoba;
  };
  // A recomputation of everyone is at the person's row: no search of every row a person.
  int32_t radek =
      radekOsoby_ >= 0 && radekOsoby_ < DBOsoby->Count() && jeOsoba(radekOsoby_) ? radekOsoby_ : -1;
  for (int32_t r = 0; r < DBOsoby->Count() && radek < 0; ++r)
    if (jeOsoba(r)) radek = r;
  if (radek < 0) return false;
  const TrvIntegerArray* doVcera = nullptr;
  const std::vector<TrvIntegerArray> ms = DLRadkyTabulky(dl->MS);
  for (const TrvIntegerArray& r : ms)
    if (r.size() > 14 && r[4] == 2) doVcera = &r;
  if (doVcera == nullptr) return false;

  TrvSortStringStringList stary, novy;
  for (int32_t c = 0; c < DBOsoby->ColCount(); ++c) {
    const std::string hodnota = DBOsoby->GetCell(c, radek);
    if (!hodnota.empty()) stary.Add(DBOsoby->GetColName(c), hodnota);
  }
  novy.Assign(stary);
  const int32_t saldo = (*doVcera)[14];
  const double vcera = std::floor(dl->Ted()) - 1;
  novy.SetValues("SALDO", std::to_string(saldo));
  novy.SetValues("SALDO_DATUM", DateToStr(vcera));
  const TDMAppData* app = App != nullptr ? App : DMAppData;
  if (app == nullptr || !app->Osoba_Test_Zmena_SnimacText(&stary, &novy)) return false;

  // Parameters: a name with an apostrophe must reach the row unchanged.
  try {
    if (update_ == nullptr || update_->DatabaseName() != data_.adbTorvane->DatabaseName()) {
      auto query = std::make_unique<TADBQuery>(nullptr);
      query->SetDatabaseName(data_.adbTorvane->DatabaseName());
      query->SetSQLText(kUpdate);
      query->Prepare();
      update_ = std::move(query);
    }
    const auto text = [&](const char* nazev, size_t delka) {
      update_->ParamByName(nazev).SetAsString(novy.ValueOf(nazev).substr(0, delka));
    };
    text("PLNE_JMENO", 80);
    text("SNIMAC_TEXT1", 20);
    text("SNIMAC_TEXT2", 20);
    text("SNIMAC_TEXT3", 20);
    text("SNIMAC_TEXT4", 20);
    text("SNIMAC_TEXT_INFO", 80);
    update_->ParamByName("SALDO").SetAsInteger(saldo);
    update_->ParamByName("SALDO_DATUM").SetAsDate(vcera);
    update_->ParamByName("OSOBA").SetAsInteger(dl->Osoba);
    update_->ExecSQL();
    update_->Close();
  } catch (const std::exception& e) {
    update_.reset();
    PrepocetLog().Error(std::string("Torvane_Exec_SQL: ") + e.what());
    WriteErrorLog(e.what(), true, "Torvane_Exec_SQL");
  }
  if (host_ != nullptr) host_->Post_Message(WM_DL_ZMENA_TABULKY, IdTabulkyOsoba(), 4);
  return true;
}
