#include "UDLOkno.h"

#include "ScopeGuard.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UDLHost.h"
#include "UDLLog.h"
#include "UDLPrehledHint.h"
#include "UDLPrepocet.h"
#include "UTDochListDB.h"
#include "rvCzech.h"
#include "rvMinutes.h"
#include "rvSortList.h"

#include <map>
#include <tuple>
#include <vector>

TDLOkno::TDLOkno() : Ted([] { return Now(); }) {
  nav_.Ted = [this] { return Ted(); };
  nav_.NacistKalendar = [this](int32_t rok) { NacistKalendar(rok); };
}

// The corrections hold the engine: they go first.
TDLOkno::~TDLOkno() { editace_.reset(); }

void TDLOkno::Init(TDochListDB* db, TDataSet* tabOsobaDL, const std::string& slozkaDL,
                   TDLHost* host) {
  db_ = db;
  host_ = host;
  editace_.reset();
  dl_ = std::make_unique<TDochList>(slozkaDL);
  dl_->DB = db;
  dl_->TabOsobaDL = tabOsobaDL;
  dl_->Ted = [this] { return Ted(); };
  editace_ = std::make_unique<TDLEditace>(*dl_, host);
  TDLEditace& e = *editace_;
  e.Seznam = &seznam_.Mrizka;
  e.Detail = &detail_.Detail;
  e.DetailUseky = &detail_.DetailUseky;
  e.DetailPruchody = &detail_.DetailPruchody;
  e.Preruseni = &cache_.Preruseni;
  e.Barvy = seznam_.Barvy;
  e.PoOprave = [this] { PoOprave(); };
}

namespace {
// The section of the user's settings holding the print settings.
constexpr char kTiskSekce[] = "DLTisk";
}  // namespace

void TDLOkno::NacistNastaveni() {
  if (db_ == nullptr) return;
  db_->NacistGridParams("OSOBA", GridParams);
  TrvSortStringStringList radky;
  if (!db_->NacistNastaveni(kTiskSekce, radky)) return;
  std::string text;
  for (int32_t i = 0; i < radky.Count(); ++i)
    text += radky.KeyAt(i) + "=" + radky.ValueAt(i) + "\r\n";
  TiskNastaveni.NacistText(text);
}

void TDLOkno::UlozitTiskNastaveni() const {
  if (db_ == nullptr) return;
  TrvSortStringStringList radky;
  TStringList text;
  text.SetText(TiskNastaveni.Text());
  for (int32_t i = 0; i < text.Count(); ++i) radky.AddOrSet(text.Names(i), text.ValueFromIndex(i));
  db_->UlozitNastaveni(kTiskSekce, radky);
}

void TDLOkno::NastavitFiltr(const std::string& filtr, const std::string& text) {
  filtr_ = filtr;
  filtrText_ = text;
}

void TDLOkno::NastavitSirkuDetailu(int32_t sirka) {
  TDLMrizka& d = detail_.Detail;
  if (d.Sloupcu() != 3) return;
  d.NastavitSirku(0, 100);
  d.NastavitSirku(1, std::max(60, sirka - 100 - d.VyskaRadku));
  d.NastavitSirku(2, d.VyskaRadku);
}

bool TDLOkno::NacistDBData() {
  if (db_ == nullptr || dl_ == nullptr) return false;
  cache_.Nacist(*db_, DotazOsoby(filtr_));
  radkyOsobPocet_ = -1;
  NacistVybery(cache_.Preruseni, kodyPruchodu_, druhyPruchodu_, druhyUseku_);
  if (editace_ != nullptr) {
    editace_->KodyPruchodu = kodyPruchodu_;
    editace_->DruhyPruchodu = druhyPruchodu_;
    editace_->DruhyUseku = druhyUseku_;
  }
  cache_.Pujcit(*dl_);
  dl_->Dochazka = &dochazka_;
  const TrvStringTable& t = cache_.Osoby;
  const int32_t sOsoba = t.IndexOfColName("OSOBA");
  const int32_t sCislo = t.IndexOfColName("OS_CISLO");
  const int32_t sJmeno = t.IndexOfColName("PLNE_JMENO");
  std::vector<TDLOsobaPolozka> osoby;
  osoby.reserve(static_cast<size_t>(t.Count()));
  for (int32_t r = 0; r < t.Count(); ++r) {
    osoby.push_back({StrToIntDef(Trim(t.GetCell(sCislo, r)), 0),
                     StrToIntDef(Trim(t.GetCell(sOsoba, r)), 0), t.GetCell(sJmeno, r)});
  }
  nav_.NastavitOsoby(osoby);
  ++pocetNacteniOsob_;
  return true;
}

void TDLOkno::NacistKalendar(int32_t rok) {
  kalendar_.NastavRok(static_cast<uint16_t>(rok >= 1 && rok <= 9999 ? rok : 0), false);
  const TrvStringTable& t = cache_.Svatky;
  const int32_t sAktivni = t.IndexOfColName("JE_AKTIVNI");
  const int32_t sRok = t.IndexOfColName("ROK");
  const int32_t sMesic = t.IndexOfColName("MESIC");
  const int32_t sDen = t.IndexOfColName("DEN");
  const int32_t sNazev = t.IndexOfColName("NAZEV");
  for (int32_t r = 0; r < t.Count(); ++r) {
    if (Trim(t.GetCell(sAktivni, r)) != "A") continue;
    const std::string roku = Trim(t.GetCell(sRok, r));
    if (!roku.empty() && StrToIntDef(roku, 0) != rok) continue;
    kalendar_.NastavSvatek(StrToIntDef(Trim(t.GetCell(sMesic, r)), 0),
                           StrToIntDef(Trim(t.GetCell(sDen, r)), 0), t.GetCell(sNazev, r));
  }
}

void TDLOkno::NacistMesic(const std::function<void(int32_t, int32_t, const std::string&)>& postup) {
  if (dl_ == nullptr) return;
  Test_DochazkaZmenaDatum(dochazka_, *dl_, cache_.Osoby, nav_.Rok, nav_.Mesic, nav_.RezimOsoba,
                          nav_.NacistZnovu, nav_.RezimOsoba ? nullptr : postup);
  if (nav_.RezimOsoba) nav_.OsobaZVyberu();
}

void TDLOkno::NaplnitMrizku() {
  if (dl_ == nullptr) return;
  if (nav_.RezimOsoba) {
    // Still changed here only when the page was filled without leaving the
    // list first (OpustitList): the month loaded now replaces it.
    if (dl_->Zmeneno && dl_->Osoba != 0)
      DLLog().Warning(NazevListu() + Cz(": neuložené změny zahozeny: ") + chybaUlozeni_);
    dl_->LoadFromDB(nav_.OsCislo, nav_.Rok, nav_.Mesic, true);
    // While the user reads why the last one was not stored, a refresh does
    // not try (and tell) again.
    if (!hlasi_ &&
        (vynutitVyhodnoceni_ || VyhodnotitPriOtevreni(dl_->CasVypoctu, DateTimeToPacked(Ted())))) {
      std::string chyba;
      if (Prepocitat(chyba)) ++pocetNacteni_;
      if (!chyba.empty()) chybaPrepoctu_ = chyba;
    }
    seznam_.NaplnitOsobu(*dl_, nav_.Rok, nav_.Mesic, kalendar_, &cache_.Preruseni);
    // A closed month is marked as it opens, before a correction is refused.
    if (editace_ != nullptr) {
      editace_->RezimOsoba = true;
      editace_->Update_StavDL();
    }
  } else if (nav_.DatumRezim == dlPrehledDen) {
    seznam_.NaplnitDen(dochazka_, cache_.Osoby, nav_.DatumOd);
  } else {
    seznam_.NaplnitMesic(dochazka_, cache_.Osoby, nav_.DatumOd, nav_.DatumDo, kalendar_);
  }
}

int32_t TDLOkno::OsobaRadku(int32_t radek) const {
  if (nav_.RezimOsoba) return nav_.Osoba;
  // The month overview gives a person three rows: each names the person.
  return seznam_.Mrizka.Kod(nav_.DatumRezim == dlPrehledDen ? 0 : 2, radek);
}

int32_t TDLOkno::RadekOsoby(int32_t osoba) {
  const TrvStringTable& t = cache_.Osoby;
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
  return StrToIntDef(Trim(cache_.Osoby.GetCell(cache_.Osoby.IndexOfColName("OS_CISLO"), r)), 0);
}

int32_t TDLOkno::DenBunky(int32_t sloupec, int32_t radek) const {
  if (nav_.RezimOsoba) return radek - seznam_.Mrizka.PevneRadky + 1;
  if (nav_.DatumRezim == dlPrehledDen) return DayOf(nav_.DatumOd);
  return sloupec - seznam_.SloupcePevne + 1;
}

bool TDLOkno::BunkaMaDen(int32_t sloupec) const {
  return nav_.RezimOsoba || nav_.DatumRezim == dlPrehledDen || sloupec >= seznam_.SloupcePevne;
}

bool TDLOkno::Update_DetailDne(int32_t den, int32_t sloupec, int32_t radek) {
  if (!detail_.Viditelny || detail_.ZakazDetail || dl_ == nullptr) return false;
  TDLDetailZdroj z;
  z.Rok = nav_.Rok;
  z.Mesic = nav_.Mesic;
  z.Preruseni = &cache_.Preruseni;
  z.Osoba = OsobaRadku(radek);
  z.Den = den != 0 ? den : DenBunky(sloupec, radek);
  if (const int32_t r = RadekOsoby(z.Osoba); r >= 0) {
    const TrvStringTable& t = cache_.Osoby;
    z.OsCislo = t.GetCell(t.IndexOfColName("OS_CISLO"), r);
    z.Jmeno = t.GetCell(t.IndexOfColName("PLNE_JMENO"), r);
  }
  if (nav_.RezimOsoba) {
    if (dl_->Osoba == z.Osoba && z.Osoba != 0) {
      z.DS = &dl_->DS;
      z.Useky = &dl_->Useky;
      z.Pruchody = &dl_->Pruchody;
    }
  } else {
    z.DS = dochazka_.Get_Object(nav_.Rok, nav_.Mesic, dlSekceDS, z.Osoba);
    z.Useky = dochazka_.Get_Object(nav_.Rok, nav_.Mesic, dlSekceUseky, z.Osoba);
    z.Pruchody = dochazka_.Get_Object(nav_.Rok, nav_.Mesic, dlSekcePruchody, z.Osoba);
  }
  return detail_.Update_DetailDne(z);
}

std::string TDLOkno::HintSeznam(int32_t sloupec, int32_t radek) const {
  if (nav_.RezimOsoba) return dl_ != nullptr ? seznam_.HintOsoba(*dl_, sloupec, radek) : "";
  return HintPrehledu(seznam_.Mrizka, nav_.DatumRezim, sloupec, radek);
}

std::string TDLOkno::NazevListu() const {
  if (dl_ == nullptr) return std::string();
  return Cz("docházkový list osoby ") + std::to_string(dl_->OsCislo) + " (" +
         std::to_string(dl_->Mesic) + "/" + std::to_string(dl_->Rok) + ")";
}

bool TDLOkno::UlozitPovoleno() const { return dl_ != nullptr && dl_->Zmeneno && nav_.RezimOsoba; }

bool TDLOkno::Vyhodnotit() {
  if (!dl_->LzePrepocitat()) return false;
  dl_->Compute();
  // The balance is of the stored list: a list that was not stored gets none.
  if (!dl_->SaveToDB()) return false;
  if (UlozitSaldo) UlozitSaldo();
  return true;
}

bool TDLOkno::Prepocitat(std::string& chyba) {
  chyba.clear();
  const bool lzeVyhodnotit = dl_->LzePrepocitat();
  if (Vyhodnotit()) return true;
  if (!lzeVyhodnotit) return false;
  chyba = !dl_->LastErrorText.empty() ? dl_->LastErrorText : Cz("Docházkový list nelze uložit");
  // An evaluation the database does not hold is not shown as the month.
  dl_->LoadFromDB(dl_->OsCislo, dl_->Rok, dl_->Mesic, true);
  return false;
}

void TDLOkno::OznamitChybuPrepoctu() {
  if (chybaPrepoctu_.empty() || hlasi_) return;
  const std::string chyba = chybaPrepoctu_;
  chybaPrepoctu_.clear();
  if (host_ == nullptr) return;
  hlasi_ = true;
  const TScopeGuard konec([this] { hlasi_ = false; });
  host_->Chyba(Cz("Přepočet nelze uložit"),
               chyba + "\r\n\r\n" +
                   Cz("Přepočtený docházkový list nebyl uložen, platí docházkový list uložený "
                      "dříve."));
}

bool TDLOkno::UlozitZmenenyList() {
  const bool lzeVyhodnotit = dl_->LzePrepocitat();
  if (Vyhodnotit()) return true;
  // A month that cannot be evaluated (closed before) is no longer offered
  // for storing. A failed write (a lock, the row, the BLOB) keeps the
  // changes, to be stored again; a month closed meanwhile dropped them. The
  // user reads why either way: the corrections are the user's work.
  if (!lzeVyhodnotit) {
    chybaUlozeni_ = dl_->Uzavreno                 ? DochListChybaText(dlChybaUzavreno)
                    : !dl_->LastErrorText.empty() ? dl_->LastErrorText
                                                  : Cz("Docházkový list nelze vyhodnotit");
    dl_->NastavitZmeneno(false);
  } else {
    chybaUlozeni_ =
        !dl_->LastErrorText.empty() ? dl_->LastErrorText : Cz("Docházkový list nelze uložit");
  }
  if (host_ != nullptr)
    host_->Chyba(Cz("Změny nelze uložit"),
                 chybaUlozeni_ + "\r\n\r\n" +
                     (dl_->Zmeneno ? Cz("Změny docházkového listu nebyly uloženy.")
                                   : Cz("Změny docházkového listu byly zahozeny.")));
  return false;
}

void TDLOkno::PoOprave() {
  if (dl_ == nullptr || !nav_.RezimOsoba) return;
  if (dl_->LzePrepocitat()) {
    TDochazka* mesic = dl_->Dochazka;
    const int32_t casVypoctu = dl_->CasVypoctu;
    const TScopeGuard zpet([this, mesic, casVypoctu] {
      dl_->Dochazka = mesic;
      dl_->CasVypoctu = casVypoctu;
    });
    dl_->Dochazka = nullptr;
    dl_->Compute();
    NaplnitOsobuPoOprave();
  }
  const int32_t den = detail_.DetailDen;
  if (den == 0) return;
  detail_.Zneplatnit();
  Update_DetailDne(den, 0, seznam_.Mrizka.PevneRadky + den - 1);
}

void TDLOkno::NaplnitOsobuPoOprave() {
  TDLMrizka& m = seznam_.Mrizka;
  // A cell's comment by its row, its column's header code and its item (a
  // passage's key, a day value's cell): the evaluation may lay a day's
  // intervals out in other columns.
  using TKlic = std::tuple<int32_t, int32_t, int32_t>;
  const auto klic = [&m](int32_t c, int32_t r) {
    return TKlic{r, m.Kod(c, m.PevneRadky - 1), m.Kod(c, r)};
  };
  std::map<TKlic, std::string> komentare;
  for (int32_t r = m.PevneRadky; r < m.Radku(); ++r)
    for (int32_t c = m.PevneSloupce; c < m.Sloupcu(); ++c)
      if (!m.Bunka(c, r).Komentar.empty() && m.Kod(c, r) != 0)
        komentare[klic(c, r)] = m.Bunka(c, r).Komentar;
  seznam_.NaplnitOsobu(*dl_, nav_.Rok, nav_.Mesic, kalendar_, &cache_.Preruseni);
  for (int32_t r = m.PevneRadky; r < m.Radku() && !komentare.empty(); ++r)
    for (int32_t c = m.PevneSloupce; c < m.Sloupcu(); ++c)
      if (const auto it = komentare.find(klic(c, r)); it != komentare.end() && m.Kod(c, r) != 0)
        m.Bunka(c, r).Komentar = it->second;
  if (editace_ != nullptr) editace_->Update_StavDL();
}

void TDLOkno::ObnovitMrizku() {
  if (nav_.GridObnovit) nav_.GridObnovit();
}

bool TDLOkno::UlozitAObnovit() {
  const bool ulozeno = UlozitZmenenyList();
  // A list still changed keeps its corrections on the page: shown anew, it
  // would load the stored list over them (and ask about them again first).
  if (dl_->Zmeneno) return ulozeno;
  // The page shown anew asks nothing: the reason stays this storing's.
  const std::string chyba = chybaUlozeni_;
  ObnovitMrizku();
  chybaUlozeni_ = chyba;
  return ulozeno;
}

bool TDLOkno::UlozitZmeny() {
  chybaUlozeni_.clear();
  if (dl_ == nullptr || nav_.Osoba == 0 || !dl_->Zmeneno) return false;
  return UlozitAObnovit();
}

bool TDLOkno::ZeptatSeAUlozit() {
  bool ano = false;
  // The held list's person: the page may already show no person (a filter left it out).
  ::DotazUlozitZmeny(
      *dl_, dl_->Osoba,
      [this](const std::string& titulek, const std::string& text) {
        ptaSe_ = true;
        const TScopeGuard konec([this] { ptaSe_ = false; });
        return Dotaz && Dotaz(titulek, text);
      },
      [this, &ano] {
        ano = true;
        UlozitAObnovit();
      });
  return ano;
}

void TDLOkno::DotazUlozitZmeny() {
  chybaUlozeni_.clear();
  if (dl_ != nullptr) ZeptatSeAUlozit();
}

bool TDLOkno::OpustitList() {
  if (dl_ == nullptr) return true;
  if (ptaSe_) return false;
  DotazUlozitZmeny();
  if (!dl_->Zmeneno || dl_->Osoba == 0) return true;
  if (nav_.Vratit(dl_->OsCislo, dl_->Rok, dl_->Mesic)) return false;
  DLLog().Warning(NazevListu() + Cz(": neuložené změny zahozeny, osoba už není v seznamu"));
  dl_->NastavitZmeneno(false);
  if (host_ != nullptr)
    host_->Chyba(Cz("Změny nelze uložit"), Cz("Osoba docházkového listu už není v seznamu osob.") +
                                               "\r\n\r\n" +
                                               Cz("Změny docházkového listu byly zahozeny."));
  return true;
}

bool TDLOkno::DotazPredTiskem() {
  chybaUlozeni_.clear();
  if (dl_ == nullptr || !nav_.RezimOsoba || !dl_->Zmeneno || nav_.Osoba == 0) return true;
  TDLOdpoved odpoved = TDLOdpoved::Ne;
  {
    ptaSe_ = true;
    const TScopeGuard konec([this] { ptaSe_ = false; });
    const std::string titulek = DotazUlozitZmenyTitulek(), text = DotazUlozitZmenyText();
    if (DotazStorno) {
      odpoved = DotazStorno(titulek, text);
    } else if (Dotaz && Dotaz(titulek, text)) {
      odpoved = TDLOdpoved::Ano;
    }
  }
  switch (odpoved) {
    case TDLOdpoved::Storno:
      return false;
    case TDLOdpoved::Ano:
      UlozitAObnovit();
      // Not stored: the user read why, and the page keeps the corrections.
      return !dl_->Zmeneno;
    case TDLOdpoved::Ne:
      break;
  }
  // The page shows the stored month it prints.
  dl_->NastavitZmeneno(false);
  ObnovitMrizku();
  return true;
}

bool TDLOkno::OdmitnoutBehemUlohy() {
  if (host_ == nullptr || !host_->UlohaBezi()) return false;
  host_->Show_SmartMessage(Cz("Akci nelze provést"), DLUlohaBeziText(), 50, 30, 3, 10);
  return true;
}

void TDLOkno::PrepocitatOsobu(int32_t radek) {
  if (dl_ == nullptr || OdmitnoutBehemUlohy()) return;
  if (nav_.RezimOsoba) {
    // The corrections are stored with it, as "Uložit změny" stores them.
    if (dl_->Zmeneno && nav_.Osoba != 0) {
      UlozitZmeny();
      return;
    }
    // Evaluated as the page shows it anew: once, and a failure told once.
    vynutitVyhodnoceni_ = nav_.OsCislo != 0;
    const TScopeGuard konec([this] { vynutitVyhodnoceni_ = false; });
    if (nav_.GridObnovit) {
      nav_.GridObnovit();
    } else {
      NaplnitMrizku();
      OznamitChybuPrepoctu();
    }
    return;
  }
  if (!OpustitList()) return;
  const int32_t osCislo = OsCisloOsoby(OsobaRadku(radek));
  std::string chyba;
  if (osCislo != 0 && dl_->LoadFromDB(osCislo, nav_.Rok, nav_.Mesic, true)) Prepocitat(chyba);
  if (ObnovitVynucene) ObnovitVynucene();
  if (chyba.empty()) return;
  chybaPrepoctu_ = chyba;
  OznamitChybuPrepoctu();
}

void TDLOkno::PrepocitatOsoby() {
  if (prepocet_ == nullptr || OdmitnoutBehemUlohy()) return;
  if (!OpustitList()) return;
  prepocet_->DBOsoby = &cache_.Osoby;
  prepocet_->Rok = nav_.Rok;
  prepocet_->Mesic = nav_.Mesic;
  prepocet_->PrepocitatOsoby();
}

TDLUdajAkce TDLOkno::OtevritUdaj(TDLGrid grid, int32_t sloupec, int32_t radek) {
  if (editace_ == nullptr || sloupec < 0 || radek < 0) return TDLUdajAkce::Nic;
  // What the grids show now; the pick lists follow the loaded tables.
  TDLEditace& e = *editace_;
  e.RezimOsoba = nav_.RezimOsoba;
  e.Osoba = nav_.Osoba;
  e.Rok = nav_.Rok;
  e.Mesic = nav_.Mesic;
  e.DetailDen = detail_.DetailDen;
  return e.DLUdaj_Otevrit(grid, sloupec, radek);
}
