/*
 * Holds the state and rules of the passage and interval dialogs apart from their windows. Upravit
 * loads the sides from the engine through Priprava and Nacist; the exit, kind and button handlers
 * change the sides, and Obnovit then derives the shown texts, colours and buttons from them. OK
 * passes each side to Potvrdit, which compares it with the row read by Nacist and sends only
 * differences. Upravit must have succeeded before the other acts make sense, since it sets the
 * engine pointer, the day and the kind list they use.
 */
#include "UDLDialogyModel.h"

#include "AnsiText.h"
#include "SysConvert.h"
#include "UDLBunky.h"
#include "UDLMrizka.h"
#include "UTDochList.h"
#include "rvCzech.h"

namespace {

constexpr const char* kPrazdnyRadek = "\r\n\r\n";

// Fills "%s" with the text.
std::string Vyplnit(const std::string& vzor, const std::string& text) {
  // Only the first "%s" is replaced, so a pattern with two is filled by two nested calls, the
  // inner one filling the first.
  const size_t p = vzor.find("%s");
  return p == std::string::npos ? vzor : vzor.substr(0, p) + text + vzor.substr(p + 2);
}

// Only the upper bound is checked, so the column must not be negative.
int32_t Hodnota(const TrvIntegerArray& radek, int32_t sloupec) {
  return sloupec < static_cast<int32_t>(radek.size()) ? radek[sloupec] : 0;
}

}  // namespace

// Existuje and Radek keep their values, so Potvrdit still treats the side as an existing passage,
// now with key 0, and does not go on to create a new one.
void TDLStrana::Vyprazdnit() {
  Klic = 0;
  Autor = 0;
  Cas = 0;
  Kod = -1;
  AutorCas = 0;
  AutorKod = 0;
}

bool TDLDialogModel::Priprava(TDochList* dl, int32_t den, TColor prace, TColor preruseni,
                              const TDLVyber* druhy) {
  // On failure nothing is changed. The kind list is copied, but the engine is kept as a pointer
  // and must outlive the dialog's use.
  if (dl == nullptr || druhy == nullptr || den < 1 || den > dl->PocetDnu) return false;
  dl_ = dl;
  den_ = den;
  prace_ = prace;
  preruseni_ = preruseni;
  druhy_ = *druhy;
  Chyba.clear();
  return true;
}

void TDLDialogModel::Nacist(TDLStrana& s, int32_t klic) {
  s = TDLStrana();
  // Only a row of full length counts as read, so the indexing below needs no bounds checks. Any
  // other key leaves the side as a new one: no key, no time, kind -1.
  s.Existuje = klic != 0 && dl_->Pruchod_Hodnoty(klic, s.Radek) &&
               static_cast<int32_t>(s.Radek.size()) == prPocetSloupcu;
  if (!s.Existuje) {
    s.Radek.clear();
    return;
  }
  s.Klic = klic;
  s.Autor = s.Radek[prAutorPruchod];
  s.Cas = s.Radek[prCasDen];
  s.Kod = s.Radek[prKod];
  s.AutorCas = s.Radek[prAutorCas];
  s.AutorKod = s.Radek[prAutorKod];
}

// The button follows the passage's author. A new or emptied side has author 0 and no button; a
// system passage has a visible one with a hint but no action. A reader passage offers to drop the
// user's changes when it has them, otherwise to ignore it.
TDLTlacitkoStrany TDLDialogModel::Tlacitko(const TDLStrana& s) const {
  TDLTlacitkoStrany t;
  t.Viditelne = s.Autor != 0;
  switch (s.Autor) {
    case dlAutorSnimac:
      if (dl_ != nullptr && dl_->Pruchod_JeVerze(s.Klic, 3)) {
        t.Caption = "Smazat";
        t.Hint = Cz("Smazat uživatelské změny");
        t.Akce = TDLAkceStrany::ZrusitZmeny;
      } else {
        t.Caption = "Ignorovat";
        t.Hint = Cz("Ignorovat průchod ze snímače");
        t.Akce = TDLAkceStrany::Ignorovat;
      }
      break;
    case dlAutorSystem:
      t.Hint = Cz("Systémový průchod nelze editovat");
      break;
    case dlAutorUzivatel:
      t.Caption = "Smazat";
      t.Hint = Cz("Smazat uživatelský průchod");
      t.Akce = TDLAkceStrany::Smazat;
      break;
    default:
      break;
  }
  return t;
}

bool TDLDialogModel::Akce(TDLStrana& s, bool usek) {
  const TDLTlacitkoStrany t = Tlacitko(s);
  const std::string cas = CasKodText(s.Cas);
  // Without a callback the answer counts as No, so nothing is changed unasked.
  const auto dotaz = [this](const std::string& instrukce, const std::string& obsah) {
    return Host.Dotaz && Host.Dotaz(instrukce, obsah);
  };
  switch (t.Akce) {
    case TDLAkceStrany::Ignorovat:
      if (!dotaz(usek ? Cz("Ignorování průchodu ze snímače") : Cz("Ignorovat průchod ze snímače"),
                 Vyplnit(Cz("Chcete ignorovat průchod ze snímače \"%s\" ?"), cas) + kPrazdnyRadek +
                     Cz("Zrušení ignorování bude možné v detailu dne v tabulce Průchody.")))
        return false;
      if (!dl_->Pruchod_NastavitIgnorovat(s.Klic, true)) return false;
      // The engine has already done it, so the side is emptied and shows no passage any more.
      s.Vyprazdnit();
      return true;
    case TDLAkceStrany::ZrusitZmeny: {
      if (!dotaz(Cz("Smazat uživatelské změny"),
                 Vyplnit(Cz("Chcete zrušit ruční změny u průchodu \"%s\" ?"), cas)))
        return false;
      if (!dl_->Pruchod_Obnovit(s.Klic)) return false;
      // The side shows what the engine now holds, and OK has nothing to send
      // for it: left on the row read at the start, it would show the user's
      // values that no longer exist.
      Nacist(s, s.Klic);
      return true;
    }
    case TDLAkceStrany::Smazat:
      if (!dotaz(Cz("Smazat uživatelský průchod"),
                 Vyplnit(Cz("Chcete smazat uživatelský průchod \"%s\" ?"), cas) + kPrazdnyRadek +
                     Cz("Tuto operaci není možné vrátit zpět.")))
        return false;
      if (!dl_->Pruchod_Smazat(s.Klic)) return false;
      s.Vyprazdnit();
      return true;
    case TDLAkceStrany::Zadna:
      break;
  }
  return false;
}

// An existing side sends its time and its code as two separate corrections, each only when it
// differs from the row read by Nacist. The result tells that the engine was called, even if it
// refused; the refusal is in Chyba.
bool TDLDialogModel::Potvrdit(TDLStrana& s, int32_t kodNevybrany) {
  // A kind left at -1 gets the caller's default: 0, arrival, for a passage or an interval's start,
  // and 1, departure, for its end.
  const int32_t kod = s.Kod < 0 ? kodNevybrany : s.Kod;
  bool volano = false;
  // Keeps only the first error. The callers clear LastErrorText before each engine call, so a text
  // from an earlier call is not taken for this one's.
  const auto chyba = [this](int32_t klic, bool ok) {
    // An emptied side sends its differences with key 0, which the engine
    // does not find; that is no error.
    if (!ok && klic != 0 && Chyba.empty()) {
      Chyba =
          dl_->LastErrorText.empty() ? DochListChybaText(dlChybaIdPruchodu) : dl_->LastErrorText;
    }
  };
  if (s.Existuje) {
    if (s.Cas != Hodnota(s.Radek, prCasDen)) {
      int32_t klic = s.Klic;
      dl_->LastErrorText.clear();
      chyba(s.Klic, dl_->Pruchod_Opravit(klic, s.Cas, 0, 0, true, false, false));
      // The key is written back so that the code correction below works with the key the time
      // correction left.
      s.Klic = klic;
      volano = true;
    }
    if (kod != Hodnota(s.Radek, prKod)) {
      int32_t klic = s.Klic;
      dl_->LastErrorText.clear();
      chyba(s.Klic, dl_->Pruchod_Opravit(klic, 0, 0, kod, false, false, true));
      s.Klic = klic;
      volano = true;
    }
  } else if (s.Cas > 0) {
    // A new side without a time does not get here and makes no call, so an interval can be saved
    // with only its start.
    int32_t klic = 0;
    if (!dl_->Pruchod_Novy(dlAutorUzivatel, den_, s.Cas, 0, kod, klic) && Chyba.empty()) {
      // The engine refuses a key it cannot make or one another passage holds.
      Chyba =
          DochListChybaText(Pruchod_ID(dlAutorUzivatel, den_, 0, s.Cas) == 0 ? dlChybaIdPruchodu
                                                                             : dlChybaDuplicitniId);
    }
    s.Klic = klic;
    volano = true;
  }
  return volano;
}

bool TDLDialogModel::CteniCasu(const std::string& text, int32_t& kod) {
  if (text.empty()) return false;
  // The parser gets a copy, so the caller's text stays as typed. Code 0 means "no time" in a side
  // and is refused here; kod is written only on success.
  std::string t = text;
  const TTextNaCas cas = TextNaCas(t, false);
  if (!cas.Vysledek || cas.Prazdny || cas.Kod <= 0) return false;
  kod = cas.Kod;
  return true;
}

// The first match wins. -1 stands for a code not in the list, and JeKod relies on that.
int32_t TDLDialogModel::IndexKodu(int32_t kod) const {
  for (size_t i = 0; i < druhy_.size(); ++i)
    if (druhy_[i].second == kod) return static_cast<int32_t>(i);
  return -1;
}

TColor TDLDialogModel::PozadiKodu(int32_t kod) const {
  if (kod == 0) return prace_;
  // Codes 1 to 9 are white; everything else but 0 takes the interruption colour, also the -1 of a
  // kind not chosen yet.
  if (kod >= 1 && kod <= 9) return dlBarvaBila;
  return preruseni_;
}

void TDLDialogModel::Pismo(TDLVzhled& v, int32_t autor) {
  v.Pismo = autor == dlAutorSystem     ? dlBarvaCervena
            : autor == dlAutorUzivatel ? dlBarvaModra
                                       : dlBarvaCerna;
  v.Tucne = autor == dlAutorUzivatel;
}

std::string TDLDialogModel::Datum() const {
  return " - " + std::to_string(den_) + "." + std::to_string(dl_->Mesic) + "." +
         std::to_string(dl_->Rok);
}

// ---- the passage dialog ----------------------------------------------------

bool TDLPruchodModel::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace,
                              TColor preruseni, const TDLVyber* druhy, int32_t klic) {
  if (!Priprava(dl, den, prace, preruseni, druhy)) return false;
  Nacist(Strana, klic);
  // No blank in front: a window title is set off by its frame.
  Caption = (Strana.Existuje ? Cz("Opravit průchod") : Cz("Nový průchod")) + Datum();
  // A new passage starts at the time whatever field was asked for, and so does a field number
  // outside 1 to 3.
  Fokus = !Strana.Existuje || pole < 1 || pole > 3 ? 1 : pole;
  Obnovit();
  return true;
}

// Every shown value is derived again from the side. Handlers change only the side and then call
// this, which also puts the stored value back in place of a refused entry.
void TDLPruchodModel::Obnovit() {
  CasText = CasKodText(Strana.Cas);
  KodText = JeKod(Strana.Kod) ? std::to_string(Strana.Kod) : std::string();
  DruhIndex = IndexKodu(Strana.Kod);
  VzhledCas = VzhledKod = VzhledDruh = TDLVzhled();
  VzhledCas.Pozadi = VzhledKod.Pozadi = PozadiKodu(Strana.Kod);
  Pismo(VzhledCas, Strana.AutorCas);
  Pismo(VzhledKod, Strana.AutorKod);
  Pismo(VzhledDruh, Strana.AutorKod);
  CasJenCteni = Strana.Autor == dlAutorSystem;
  TlacitkoCas = Tlacitko(Strana);
}

void TDLPruchodModel::CasExit(const std::string& text) {
  int32_t kod = 0;
  // A text that is no time changes nothing, and the shown text is not rebuilt either.
  if (CasJenCteni || !CteniCasu(text, kod)) return;
  if (kod != Strana.Cas) {
    Strana.Cas = kod;
    // The author changes only with the value: leaving the field with the same time does not turn a
    // reader's time into the user's.
    Strana.AutorCas = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLPruchodModel::KodExit(const std::string& text) {
  // Text that is no number becomes -1, the same as a kind not chosen, so leaving an empty field on
  // a new passage raises no warning.
  const int32_t kod = StrToIntDef(Trim(text), -1);
  if (kod != Strana.Kod) {
    if (!JeKod(kod)) {
      if (Host.Varovani) {
        Host.Varovani(Cz("Chybný kód průchodu"),
                      Vyplnit(Cz("Zadaný kód průchodu \"%s\" nemá povolenou hodnotu."), text) +
                          kPrazdnyRadek +
                          Cz("Zadejte prosím platný kód průchodu nebo vyberte \"Druh průchodu\""));
      }
    } else {
      Strana.Kod = kod;
      Strana.AutorKod = dlAutorUzivatel;
    }
  }
  Obnovit();
}

void TDLPruchodModel::DruhZmena(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(druhy_.size())) return;
  const int32_t kod = druhy_[index].second;
  // A list entry with a negative code is not accepted; Obnovit then sets the index back to the
  // side's own kind.
  if (kod >= 0 && kod != Strana.Kod) {
    Strana.Kod = kod;
    Strana.AutorKod = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLPruchodModel::btnCasClick() {
  if (dl_ == nullptr) return;
  Akce(Strana, false);
  // Needed also after a No, when it just shows the unchanged side again.
  Obnovit();
}

bool TDLPruchodModel::OK() {
  if (dl_ == nullptr) return false;
  Chyba.clear();
  return Potvrdit(Strana, 0);
}

// ---- the interval dialog ---------------------------------------------------

bool TDLUsekModel::Upravit(TDochList* dl, int32_t den, int32_t pole, TColor prace, TColor preruseni,
                           const TDLVyber* druhy, int32_t klicOd, int32_t klicDo, int32_t navrhOd,
                           int32_t uvazek) {
  if (!Priprava(dl, den, prace, preruseni, druhy)) return false;
  Nacist(Od, klicOd);
  Nacist(Do, klicDo);
  NavrhOd = navrhOd;
  Uvazek = uvazek;
  Caption =
      (Od.Existuje || Do.Existuje ? Cz("Opravit časový úsek") : Cz("Nový časový úsek")) + Datum();
  // The first missing side gets the focus; the requested field counts only when both passages
  // exist.
  if (!Od.Existuje) {
    Fokus = 1;
  } else if (!Do.Existuje) {
    Fokus = 2;
  } else {
    Fokus = pole < 1 || pole > 5 ? 1 : pole;
  }
  DelkaTlacitka = Uvazek > 0;
  Obnovit();
  return true;
}

void TDLUsekModel::Obnovit() {
  OdText = CasKodText(Od.Cas);
  DoText = CasKodText(Do.Cas);
  // Both codes are one above their minute, so their difference is the length: 481 to 931 is 450,
  // shown as "7:30".
  DelkaText =
      Od.Cas > 0 && Do.Cas > 0 && Do.Cas >= Od.Cas ? MinutyText(Do.Cas - Od.Cas) : std::string();
  DruhIndex = IndexKodu(Od.Kod);
  DruhDalsiIndex = IndexKodu(Do.Kod);
  VzhledOd = VzhledDo = VzhledDelka = VzhledDruh = VzhledDruhDalsi = TDLVzhled();
  // The start's kind colours the whole interval. The length takes the end's author, as a typed
  // length moves the end.
  VzhledOd.Pozadi = VzhledDo.Pozadi = VzhledDelka.Pozadi = PozadiKodu(Od.Kod);
  Pismo(VzhledOd, Od.AutorCas);
  Pismo(VzhledDo, Do.AutorCas);
  Pismo(VzhledDelka, Do.AutorCas);
  Pismo(VzhledDruh, Od.AutorKod);
  Pismo(VzhledDruhDalsi, Do.AutorKod);
  OdJenCteni = Od.Autor == dlAutorSystem;
  DoJenCteni = Do.Autor == dlAutorSystem;
  TlacitkoOd = Tlacitko(Od);
  TlacitkoDo = Tlacitko(Do);
}

void TDLUsekModel::ZmenaCasu(TDLStrana& s, std::string& text, const std::string& novy) {
  int32_t kod = 0;
  if (!CteniCasu(novy, kod)) return;
  text = novy;
  // The order is checked only after a real change, so the question does not return each time the
  // field is left.
  if (kod != s.Cas) {
    s.Cas = kod;
    s.AutorCas = dlAutorUzivatel;
    KontrolaPoradi();
  }
  Obnovit();
}

// Yes swaps the two times, say 600 and 540 to 540 and 600, while kinds and keys stay on their
// sides. No, or no callback, drops the end, even when the start was the time just typed.
void TDLUsekModel::KontrolaPoradi() {
  if (Od.Cas <= 0 || Do.Cas <= 0 || Do.Cas >= Od.Cas) return;
  const std::string obsah =
      Vyplnit(Vyplnit(Cz("Začátek úseku \"%s\" nemůže být větší než konec úseku \"%s\"."),
                      CasKodText(Od.Cas)),
              CasKodText(Do.Cas)) +
      kPrazdnyRadek + Cz("Chcete prohodit začátek a konec ?");
  if (Host.Dotaz && Host.Dotaz(Cz("Chyba v parametrech úseku"), obsah)) {
    std::swap(Od.Cas, Do.Cas);
    Od.AutorCas = dlAutorUzivatel;
  } else {
    Do.Cas = 0;
  }
  Do.AutorCas = dlAutorUzivatel;
}

void TDLUsekModel::OdExit(const std::string& text) {
  if (!OdJenCteni) ZmenaCasu(Od, OdText, text);
}

void TDLUsekModel::DoExit(const std::string& text) {
  if (!DoJenCteni) ZmenaCasu(Do, DoText, text);
}

void TDLUsekModel::DelkaExit(const std::string& text) {
  int32_t kod = 0;
  if (!CteniCasu(text, kod)) return;
  // The length is read as a time of day, whose code is one above its minutes: "7:30" gives 451 and
  // so 450.
  const int32_t delka = kod - 1;
  // A length needs a start to count from and an end that stays in the day.
  if (Od.Cas > 0 && Do.Cas - Od.Cas != delka && Od.Cas + delka <= 1440 && !DoJenCteni) {
    Do.Cas = Od.Cas + delka;
    Do.AutorCas = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLUsekModel::NastavitDelku(int32_t delka) {
  // A known start moves the end, even one already set; with only an end the start is counted back
  // from it; with neither, the proposed start is used. A result outside codes 1 to 1440 or on a
  // read-only side is not applied, so from start 1000 a length of 450 changes nothing.
  if (Od.Cas > 0) {
    if (Od.Cas + delka <= 1440 && !DoJenCteni) {
      Do.Cas = Od.Cas + delka;
      Do.AutorCas = dlAutorUzivatel;
    }
  } else if (Do.Cas > 0) {
    if (Do.Cas - delka >= 1 && !OdJenCteni) {
      Od.Cas = Do.Cas - delka;
      Od.AutorCas = dlAutorUzivatel;
    }
  } else if (NavrhOd > 0 && NavrhOd + delka <= 1440) {
    Od.Cas = NavrhOd;
    Do.Cas = NavrhOd + delka;
    Od.AutorCas = Do.AutorCas = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLUsekModel::btnDelkaFPDClick() { NastavitDelku(Uvazek); }

// Whole minutes: half of 465 is 232.
void TDLUsekModel::btnDelkaFPDPolovinaClick() { NastavitDelku(Uvazek / 2); }

void TDLUsekModel::DruhZmena(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(druhy_.size())) return;
  // This kind belongs to the start passage; DruhDalsiZmena does the same for the end passage.
  const int32_t kod = druhy_[index].second;
  if (kod >= 0 && kod != Od.Kod) {
    Od.Kod = kod;
    Od.AutorKod = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLUsekModel::DruhDalsiZmena(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(druhy_.size())) return;
  const int32_t kod = druhy_[index].second;
  if (kod >= 0 && kod != Do.Kod) {
    Do.Kod = kod;
    Do.AutorKod = dlAutorUzivatel;
  }
  Obnovit();
}

void TDLUsekModel::btnOdClick() {
  if (dl_ == nullptr) return;
  // true selects the question wording for an interval's side.
  Akce(Od, true);
  Obnovit();
}

void TDLUsekModel::btnDoClick() {
  if (dl_ == nullptr) return;
  Akce(Do, true);
  Obnovit();
}

bool TDLUsekModel::OK() {
  if (dl_ == nullptr) return false;
  Chyba.clear();
  // Two separate calls, because joining them with || would skip the end whenever the start had
  // something to send. The start goes first, so its error is the one kept in Chyba.
  const bool od = Potvrdit(Od, 0);
  const bool konec = Potvrdit(Do, 1);
  return od || konec;
}
