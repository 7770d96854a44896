#include "UDLPrepocet.h"

#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLHost.h"
#include "UDLLog.h"
#include "UDLSeznamMrizka.h"
#include "UDLZaloha.h"
#include "UDMAppData.h"
#include "UTDochList.h"
#include "UTDochListDB.h"
#include "rvAppInfo.h"
#include "rvSortList.h"
#include "rvWinUtil.h"

#include <cmath>
#include <exception>

namespace {

// The transaction of a batch: begun only when none runs, committed after
// its size or at the end, whatever ends the run. It counts the persons
// stored: a batch whose commit failed was rolled back, its persons with it.
class TDavka {
 public:
  TDavka(TDochListDB* db, int32_t velikost) : db_(db), velikost_(velikost < 1 ? 1 : velikost) {}
  ~TDavka() { Konec(); }
  void Zacatek() {
    if (db_ == nullptr || vlastni_ || !db_->ZacitTransakci()) return;
    vlastni_ = true;
    pocet_ = 0;
  }
  // A person stored: in the batch, or for good where no transaction of
  // this batch holds it.
  void Ulozena() {
    if (!vlastni_) {
      ++ulozeno_;
    } else if (++pocet_ >= velikost_) {
      Konec();
    }
  }
  void Konec() {
    if (!vlastni_) return;
    vlastni_ = false;
    (db_->UkoncitTransakci() ? ulozeno_ : ztraceno_) += pocet_;
    pocet_ = 0;
    DLLog().Debug("DoCompute_Osoby: batch ended, stored " + std::to_string(ulozeno_) +
                  ", not stored " + std::to_string(ztraceno_));
  }
  int32_t Ulozeno() const { return ulozeno_; }
  int32_t Ztraceno() const { return ztraceno_; }

 private:
  TDochListDB* db_;
  int32_t velikost_;
  bool vlastni_ = false;
  int32_t pocet_ = 0;
  int32_t ulozeno_ = 0;
  int32_t ztraceno_ = 0;
};

}  // namespace

std::string PrepocetNeulozenText(int32_t neulozeno, int32_t ulozeno) {
  return Utf8ToAnsi("Přepočet některých osob se nepodařilo uložit do databáze (neuloženo: ") +
         std::to_string(neulozeno) + Utf8ToAnsi(", uloženo: ") + std::to_string(ulozeno) +
         Utf8ToAnsi("). Více informací se dozvíte v logovacích souborech.");
}

TDLPrepocet::TDLPrepocet(TDochList& dl, TDLHost* host) : dl_(dl), host_(host) {}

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

bool TDLPrepocet::Prepocitat(int32_t osCislo, bool nacist, std::string* chyba) {
  if (nacist && !dl_.LoadFromDB(osCislo, Rok, Mesic, true)) return false;
  if (!dl_.LzePrepocitat()) return false;
  dl_.Compute();
  // A list that was not stored has no balance of its own to write.
  if (!dl_.SaveToDB()) {
    if (chyba != nullptr) *chyba = dl_.LastErrorText;
    return false;
  }
  UlozitSaldo(&dl_);
  return true;
}

void TDLPrepocet::DoCompute_Osoby() {
  if (DotazUlozitZmeny) DotazUlozitZmeny();
  // Corrections that could not be stored stay: no month is loaded over them.
  if (dl_.Zmeneno) {
    DLLog().Warning("DoCompute_Osoby: not run, the month list's changes were not stored");
    return;
  }
  // The engine holds each person in turn, and a batch's transaction is open,
  // while the events run between persons.
  const TDLUloha uloha(host_);
  DLLog().Debug("DoCompute_Osoby");
  Celkem = DBOsoby != nullptr ? DBOsoby->Count() : 0;
  Prepocteno = 0;
  Zastaveno = false;
  int32_t probrano = 0;
  const std::string nazev = Utf8ToAnsi("Přepočet všech osob");
  const std::string titulek = nazev + " ...";
  if (host_ != nullptr) {
    host_->Ukazatel_Zobrazit(Celkem, 0, titulek);
    host_->Show_StatusText(titulek);
    host_->Post_Message(WM_DL_POSTUP, Celkem, 0);
  }
  TDavka davka(dl_.DB, Davka);
  // Months evaluated whose store failed, and the first one's reason.
  int32_t neulozeno = 0;
  std::string chyba;
  try {
    const int32_t sAktivni = Celkem > 0 ? DBOsoby->IndexOfColName("JE_AKTIVNI") : -1;
    const int32_t sCislo = Celkem > 0 ? DBOsoby->IndexOfColName("OS_CISLO") : -1;
    const int32_t sDochazka = Celkem > 0 ? DBOsoby->IndexOfColName("DOCHAZKA") : -1;
    for (int32_t r = 0; r < Celkem; ++r) {
      const int32_t osCislo = StrToIntDef(Trim(DBOsoby->GetCell(sCislo, r)), 0);
      if (DBOsoby->GetCell(sAktivni, r) == "A" && osCislo != 0 &&
          DBOsoby->GetCell(sDochazka, r) == "A") {
        davka.Zacatek();
        radekOsoby_ = r;
        std::string proc;
        const bool ulozena = Prepocitat(osCislo, true, &proc);
        radekOsoby_ = -1;
        if (ulozena) davka.Ulozena();
        if (!proc.empty() && neulozeno++ == 0) chyba = proc;
      }
      probrano = r + 1;
      if (host_ != nullptr) {
        host_->Ukazatel_Pozice(r);
        host_->ProcessMessages();
        host_->Post_Message(WM_DL_POSTUP, Celkem, r + 1);
        // The program is to end: the close waits for this run to return.
        if (probrano < Celkem && host_->Zastavit()) {
          Zastaveno = true;
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    DLLog().Error(std::string("DoCompute_Osoby: ") + e.what());
  }
  davka.Konec();
  Prepocteno = davka.Ulozeno();
  DLLog().Message("DoCompute_Osoby: Celkem=" + std::to_string(Celkem) +
                  " Prepocteno=" + std::to_string(Prepocteno));
  if (Zastaveno) {
    const std::string text = nazev + Utf8ToAnsi(" zastaven ukončením aplikace po ") +
                             std::to_string(probrano) + Utf8ToAnsi(" z ") + std::to_string(Celkem) +
                             Utf8ToAnsi(" řádků, uloženo osob: ") + std::to_string(Prepocteno);
    DLLog().Warning(text);
    WriteAppLog(text);
  }
  if (davka.Ztraceno() > 0)
    DLLog().Error("DoCompute_Osoby: " + std::to_string(davka.Ztraceno()) +
                  " recomputed persons not stored, their batch's commit failed");
  if (host_ != nullptr) {
    host_->Ukazatel_Zavrit();
    host_->Post_Message(WM_DL_POSTUP, Celkem, 0);
    if (davka.Ztraceno() + neulozeno > 0) {
      const std::string text = PrepocetNeulozenText(davka.Ztraceno() + neulozeno, Prepocteno);
      host_->Show_StatusText(text);
      host_->Chyba(nazev, chyba.empty() ? text : text + "\r\n\r\n" + chyba);
    } else {
      host_->Show_StatusText(" ");
    }
  }
}

void TDLPrepocet::PrepocitatOsoby() {
  if (DotazUlozitZmeny) DotazUlozitZmeny();
  DoCompute_Osoby();
  // Stopped for the program's end: nothing more is loaded.
  if (Zastaveno) return;
  if (Obnovit) Obnovit();
  if (host_ != nullptr) host_->ProcessMessages();
}

bool TDLPrepocet::PrepocitatOsobu(bool rezimOsoba, int32_t osCislo) {
  bool hotovo = false;
  if (rezimOsoba) {
    if (osCislo != 0) hotovo = Prepocitat(osCislo, false, nullptr);
  } else {
    if (DotazUlozitZmeny) DotazUlozitZmeny();
    if (osCislo != 0) {
      TDavka davka(dl_.DB, 1);
      davka.Zacatek();
      if (Prepocitat(osCislo, true, nullptr)) davka.Ulozena();
      hotovo = davka.Ulozeno() == 1;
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

  TDLSaldo zapis;
  zapis.PlneJmeno = novy.ValueOf("PLNE_JMENO").substr(0, 80);
  for (int32_t i = 0; i < 4; ++i)
    zapis.SnimacText[i] = novy.ValueOf("SNIMAC_TEXT" + std::to_string(i + 1)).substr(0, 20);
  zapis.SnimacTextInfo = novy.ValueOf("SNIMAC_TEXT_INFO").substr(0, 80);
  zapis.Saldo = saldo;
  zapis.SaldoDatum = vcera;
  // A failed UPDATE is logged by the database; the readers are told all the same.
  if (dl_.DB != nullptr) dl_.DB->UlozitSaldo(dl->Osoba, zapis);
  if (host_ != nullptr) host_->Post_Message(WM_DL_ZMENA_TABULKY, IdTabulkyOsoba(), 4);
  return true;
}
