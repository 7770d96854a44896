#include "UDLOkno.h"

#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLPrehledHint.h"
#include "UDLPrepocet.h"
#include "UTDochListDB.h"
#include "rvMinutes.h"

#include <vector>

TDLOkno::TDLOkno() : Ted([] { return Now(); }) {
  Nav.Ted = [this] { return Ted(); };
  Nav.NacistKalendar = [this](int32_t rok) { NacistKalendar(rok); };
}

// The corrections hold the engine: they go first.
TDLOkno::~TDLOkno() { editace_.reset(); }

void TDLOkno::Init(TDochListDB* db, TDataSet* tabOsobaDL, const std::string& slozkaDL,
                   TDLHost* host) {
  db_ = db;
  editace_.reset();
  DL = std::make_unique<TDochList>(slozkaDL);
  DL->DB = db;
  DL->TabOsobaDL = tabOsobaDL;
  DL->Ted = [this] { return Ted(); };
  editace_ = std::make_unique<TDLEditace>(*DL, host);
  TDLEditace& e = *editace_;
  e.Seznam = &Seznam.Mrizka;
  e.Detail = &Detail.Detail;
  e.DetailUseky = &Detail.DetailUseky;
  e.DetailPruchody = &Detail.DetailPruchody;
  e.Preruseni = &Cache.Preruseni;
  e.Barvy = Seznam.Barvy;
  e.GridObnovit = [this] { ObnovitMrizku(); };
}

bool TDLOkno::NacistDBData() {
  if (db_ == nullptr || DL == nullptr) return false;
  Cache.Nacist(*db_, DotazOsoby(Filtr));
  radkyOsobPocet_ = -1;
  NacistVybery(Cache.Preruseni, KodyPruchodu, DruhyPruchodu, DruhyUseku);
  if (editace_ != nullptr) {
    editace_->KodyPruchodu = KodyPruchodu;
    editace_->DruhyPruchodu = DruhyPruchodu;
    editace_->DruhyUseku = DruhyUseku;
  }
  Cache.Pujcit(*DL);
  DL->Dochazka = &Dochazka;
  const TrvStringTable& t = Cache.Osoby;
  const int32_t sOsoba = t.IndexOfColName("OSOBA");
  const int32_t sCislo = t.IndexOfColName("OS_CISLO");
  const int32_t sJmeno = t.IndexOfColName("PLNE_JMENO");
  std::vector<TDLOsobaPolozka> osoby;
  osoby.reserve(static_cast<size_t>(t.Count()));
  for (int32_t r = 0; r < t.Count(); ++r) {
    osoby.push_back({StrToIntDef(Trim(t.GetCell(sCislo, r)), 0),
                     StrToIntDef(Trim(t.GetCell(sOsoba, r)), 0), t.GetCell(sJmeno, r)});
  }
  Nav.NastavitOsoby(osoby);
  ++PocetNacteniOsob;
  return true;
}

void TDLOkno::NacistKalendar(int32_t rok) {
  Kalendar.NastavRok(static_cast<uint16_t>(rok >= 1 && rok <= 9999 ? rok : 0), false);
  const TrvStringTable& t = Cache.Svatky;
  const int32_t sAktivni = t.IndexOfColName("JE_AKTIVNI");
  const int32_t sRok = t.IndexOfColName("ROK");
  const int32_t sMesic = t.IndexOfColName("MESIC");
  const int32_t sDen = t.IndexOfColName("DEN");
  const int32_t sNazev = t.IndexOfColName("NAZEV");
  for (int32_t r = 0; r < t.Count(); ++r) {
    if (Trim(t.GetCell(sAktivni, r)) != "A") continue;
    const std::string roku = Trim(t.GetCell(sRok, r));
    if (!roku.empty() && StrToIntDef(roku, 0) != rok) continue;
    Kalendar.NastavSvatek(StrToIntDef(Trim(t.GetCell(sMesic, r)), 0),
                          StrToIntDef(Trim(t.GetCell(sDen, r)), 0), t.GetCell(sNazev, r));
  }
}

void TDLOkno::NacistMesic(const std::function<void(int32_t, int32_t, const std::string&)>& postup) {
  if (DL == nullptr) return;
  Test_DochazkaZmenaDatum(Dochazka, *DL, Cache.Osoby, Nav.Rok, Nav.Mesic, Nav.RezimOsoba,
                          Nav.NacistZnovu, Nav.RezimOsoba ? nullptr : postup);
  if (Nav.RezimOsoba) Nav.OsobaZVyberu();
}

void TDLOkno::NaplnitMrizku() {
  if (DL == nullptr) return;
  if (Nav.RezimOsoba) {
    DL->LoadFromDB(Nav.OsCislo, Nav.Rok, Nav.Mesic, true);
    if (!DL->Uzavreno && DL->LzePrepocitat() &&
        VyhodnotitPriOtevreni(DL->CasVypoctu, DateTimeToPacked(Ted()))) {
      ++PocetNacteni;
      DL->Compute();
      DL->SaveToDB();
      if (UlozitSaldo) UlozitSaldo();
    }
    Seznam.NaplnitOsobu(*DL, Nav.Rok, Nav.Mesic, Kalendar, &Cache.Preruseni);
  } else if (Nav.DatumRezim == dlPrehledDen) {
    Seznam.NaplnitDen(Dochazka, Cache.Osoby, Nav.DatumOd);
  } else {
    Seznam.NaplnitMesic(Dochazka, Cache.Osoby, Nav.DatumOd, Nav.DatumDo, Kalendar);
  }
}

int32_t TDLOkno::OsobaRadku(int32_t radek) const {
  if (Nav.RezimOsoba) return Nav.Osoba;
  // The month overview gives a person three rows: each names the person.
  return Seznam.Mrizka.Kod(Nav.DatumRezim == dlPrehledDen ? 0 : 2, radek);
}

int32_t TDLOkno::RadekOsoby(int32_t osoba) {
  const TrvStringTable& t = Cache.Osoby;
  const int32_t sOsoba = t.IndexOfColName("OSOBA");
  const auto osobaRadku = [&](int32_t r) { return StrToIntDef(Trim(t.GetCell(sOsoba, r)), -1); };
  // Kept by key: the day panel looks the shown person up at every person
  // opened, and a scan of all persons grew with their number.
  if (radkyOsobPocet_ != t.Count()) {
    radkyOsob_.clear();
    for (int32_t r = 0; r < t.Count(); ++r) radkyOsob_[osobaRadku(r)] = r;
    radkyOsobPocet_ = t.Count();
  }
  const auto it = radkyOsob_.find(osoba);
  if (it == radkyOsob_.end()) return -1;
  if (osobaRadku(it->second) == osoba) return it->second;
  // The table was changed in place: its rows are read again.
  radkyOsobPocet_ = -1;
  return RadekOsoby(osoba);
}

int32_t TDLOkno::OsCisloOsoby(int32_t osoba) {
  const int32_t r = osoba != 0 ? RadekOsoby(osoba) : -1;
  if (r < 0) return 0;
  return StrToIntDef(Trim(Cache.Osoby.GetCell(Cache.Osoby.IndexOfColName("OS_CISLO"), r)), 0);
}

int32_t TDLOkno::DenBunky(int32_t sloupec, int32_t radek) const {
  if (Nav.RezimOsoba) return radek - Seznam.Mrizka.PevneRadky + 1;
  if (Nav.DatumRezim == dlPrehledDen) return DayOf(Nav.DatumOd);
  return sloupec - Seznam.SloupcePevne + 1;
}

bool TDLOkno::BunkaMaDen(int32_t sloupec) const {
  return Nav.RezimOsoba || Nav.DatumRezim == dlPrehledDen || sloupec >= Seznam.SloupcePevne;
}

bool TDLOkno::Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek) {
  if (!Detail.Viditelny || Detail.ZakazDetail || DL == nullptr) return false;
  TDLDetailZdroj z;
  z.Rok = Nav.Rok;
  z.Mesic = Nav.Mesic;
  z.Preruseni = &Cache.Preruseni;
  z.Osoba = OsobaRadku(radek);
  z.Den = den != 0 ? den : DenBunky(sloupec, radek);
  if (const int32_t r = RadekOsoby(z.Osoba); r >= 0) {
    const TrvStringTable& t = Cache.Osoby;
    z.OsCislo = t.GetCell(t.IndexOfColName("OS_CISLO"), r);
    z.Jmeno = t.GetCell(t.IndexOfColName("PLNE_JMENO"), r);
  }
  if (Nav.RezimOsoba) {
    if (DL->Osoba == z.Osoba && z.Osoba != 0) {
      z.DS = &DL->DS;
      z.Useky = &DL->Useky;
      z.Pruchody = &DL->Pruchody;
    }
  } else {
    z.DS = Dochazka.Get_Object(Nav.Rok, Nav.Mesic, dlSekceDS, z.Osoba);
    z.Useky = Dochazka.Get_Object(Nav.Rok, Nav.Mesic, dlSekceUseky, z.Osoba);
    z.Pruchody = Dochazka.Get_Object(Nav.Rok, Nav.Mesic, dlSekcePruchody, z.Osoba);
  }
  return Detail.Update_DetailDne(z);
}

std::string TDLOkno::HintSeznam(int32_t sloupec, int32_t radek) const {
  if (Nav.RezimOsoba) return DL != nullptr ? Seznam.HintOsoba(*DL, sloupec, radek) : "";
  return HintPrehledu(Seznam.Mrizka, Nav.DatumRezim, sloupec, radek);
}

bool TDLOkno::UlozitPovoleno() const { return DL != nullptr && DL->Zmeneno && Nav.RezimOsoba; }

void TDLOkno::Vyhodnotit() {
  if (!DL->LzePrepocitat()) return;
  DL->Compute();
  DL->SaveToDB();
  if (UlozitSaldo) UlozitSaldo();
}

void TDLOkno::ObnovitMrizku() {
  if (Nav.GridObnovit) Nav.GridObnovit();
}

bool TDLOkno::UlozitZmeny() {
  if (DL == nullptr || Nav.Osoba == 0 || !DL->Zmeneno) return false;
  DL->Compute();
  DL->SaveToDB();
  if (UlozitSaldo) UlozitSaldo();
  ObnovitMrizku();
  return true;
}

void TDLOkno::DotazUlozitZmeny() {
  if (DL == nullptr) return;
  ::DotazUlozitZmeny(
      *DL, Nav.Osoba,
      [this](const std::string& titulek, const std::string& text) {
        return Dotaz && Dotaz(titulek, text);
      },
      [this] {
        if (UlozitSaldo) UlozitSaldo();
        ObnovitMrizku();
      });
}

void TDLOkno::PrepocitatOsobu(int32_t radek) {
  if (DL == nullptr) return;
  if (Nav.RezimOsoba) {
    if (Nav.OsCislo != 0) Vyhodnotit();
    ObnovitMrizku();
    return;
  }
  if (Nav.DotazUlozitZmeny) Nav.DotazUlozitZmeny();
  const int32_t osCislo = OsCisloOsoby(OsobaRadku(radek));
  if (osCislo != 0 && DL->LoadFromDB(osCislo, Nav.Rok, Nav.Mesic, true)) Vyhodnotit();
  if (ObnovitVynucene) ObnovitVynucene();
}

void TDLOkno::PrepocitatOsoby() {
  if (Prepocet == nullptr) return;
  if (Nav.DotazUlozitZmeny) Nav.DotazUlozitZmeny();
  Prepocet->DBOsoby = &Cache.Osoby;
  Prepocet->Rok = Nav.Rok;
  Prepocet->Mesic = Nav.Mesic;
  Prepocet->PrepocitatOsoby();
}

TDLUdajAkce TDLOkno::OtevritUdaj(TDLGrid grid, int32_t sloupec, int32_t radek) {
  if (editace_ == nullptr || sloupec < 0 || radek < 0) return TDLUdajAkce::Nic;
  // What the grids show now; the pick lists follow the loaded tables.
  TDLEditace& e = *editace_;
  e.RezimOsoba = Nav.RezimOsoba;
  e.Osoba = Nav.Osoba;
  e.Rok = Nav.Rok;
  e.Mesic = Nav.Mesic;
  e.DetailDen = Detail.DetailDen;
  return e.DLUdaj_Otevrit(grid, sloupec, radek);
}
