/*
 * Turns a click on a grid cell into a change of the attendance sheet held by the engine and shows
 * the outcome in the grid. DLUdaj_Otevrit uses the header code to decide between toggling, asking,
 * offering a list, opening a dialog and editing in place. Only editing in place leaves state
 * behind, in the DLUdaj fields, until DLUdaj_OK or DLUdaj_Storno ends it. The engine is changed
 * first, and cells are rewritten only once it has accepted. Cells carry the engine's key in Kod,
 * which is how a later click finds the same passage. After a successful change the status is
 * refreshed and then the PoOprave callback runs.
 */
#include "UDLEditace.h"

#include "AnsiText.h"
#include "Logger.h"
#include "SysConvert.h"
#include "UDLBunky.h"
#include "UDLHost.h"
#include "UDLLog.h"
#include "UTDochList.h"
#include "rvCzech.h"
#include "rvSysUtil.h"
#include "rvWinUtil.h"

#include <cstdlib>

namespace {

std::string Uvozovky(const std::string& text) { return "\"" + text + "\""; }

// Builds the cell's note from the old and new text: "" to "7:30" is a new value, "7:30" to "" a
// cancelled one, anything else a change from one to the other. Callers use it only when the two
// differ.
std::string Komentar(const std::string& stary, const std::string& novy) {
  if (stary.empty()) return Cz("Nová hodnota") + " " + Uvozovky(novy);
  if (novy.empty()) return Cz("Zrušena hodnota") + " " + Uvozovky(stary);
  return Cz("Změna hodnoty") + " " + Uvozovky(stary) + " " + Cz("na hodnotu") + " " +
         Uvozovky(novy);
}

// Komentar is left alone, so the row updates can decide afterwards whether the cell needs a new
// note.
void Vyprazdnit(TDLBunka& b) {
  b.Text.clear();
  b.Kod = 0;
  b.Pozadi = dlBarvaBila;
  DLVzhledAutora(b, false);
}

// The author sits in the key's top byte, so 0x03xxxxxx gives 3. The unsigned cast keeps the shift
// from dragging the sign bit into the result.
int32_t AutorKlice(int32_t klic) { return static_cast<int32_t>(static_cast<uint32_t>(klic) >> 24); }

}  // namespace

// The message is HTML, as its img tag shows, so the typed text goes through DLHtmlText before it
// is placed inside.
void DLHlasitNeplatnyCas(TDLHost& host, const std::string& zadano) {
  host.Show_SmartMessage(Cz("Neplatná časová hodnota"),
                         "<img src=\"idx:2\" align=\"middle\"> " + Cz("Zadaná hodnota") + " " +
                             Uvozovky(DLHtmlText(zadano)) + " " + Cz("není platný čas") +
                             "\r\n\r\n" + Cz("Je nutné zadat čas od 0:00 do 23:59") + "\r\n" +
                             Cz("Pro ukončení editace stiskněte Esc") + "\r\n",
                         0, 150, 5, 10);
}

TDLEditace::TDLEditace(TDochList& dl, TDLHost* host) : dl_(dl), host_(host) {}

// The result is null when that grid has not been attached, so callers have to test it.
TDLMrizka* TDLEditace::Mrizka(TDLGrid grid) const {
  switch (grid) {
    case TDLGrid::Seznam:
      return Seznam;
    case TDLGrid::Detail:
      return Detail;
    case TDLGrid::DetailUseky:
      return DetailUseky;
    case TDLGrid::DetailPruchody:
      return DetailPruchody;
  }
  return nullptr;
}

// True only if the engine knows the passage and delivers at least 40 values, the same minimum the
// row updates insist on. False leads the callers to empty the row.
bool TDLEditace::Hodnoty(int32_t klic, TrvIntegerArray& hodnoty) {
  hodnoty.clear();
  return dl_.Pruchod_Hodnoty(klic, hodnoty) && hodnoty.size() >= 40;
}

// A null DLUdaj_Grid is what marks that no edit is open; DLUdaj_OK goes by it. DLUdaj_Druh keeps
// its last value and means something only while the grid is set.
void TDLEditace::DLUdaj_Storno() {
  DLUdaj_Grid = nullptr;
  DLUdaj_KodHlavicky = 0;
  DLUdaj_Kod = 0;
  DLUdaj_Den = 0;
  DLUdaj_Sloupec = 0;
  DLUdaj_Radek = 0;
  DLUdaj_Puvodni.clear();
  DLUdaj_Edit.clear();
}

void TDLEditace::OtevritPanel(TDLGrid druh, TDLMrizka& grid, int32_t sloupec, int32_t radek,
                              int32_t kodHlavicky, int32_t kod, int32_t den) {
  DLUdaj_Grid = &grid;
  DLUdaj_Druh = druh;
  DLUdaj_KodHlavicky = kodHlavicky;
  DLUdaj_Kod = kod;
  DLUdaj_Den = den;
  DLUdaj_Sloupec = sloupec;
  DLUdaj_Radek = radek;
  // The original keeps its colon for the later comparison and the note, while the edit starts
  // without it: "8:00" is offered as "800".
  DLUdaj_Puvodni = grid.Text(sloupec, radek);
  DLUdaj_Edit = DeleteChars(':', DLUdaj_Puvodni);
}

TDLUdajAkce TDLEditace::DLUdaj_Otevrit(TDLGrid druh, int32_t sloupec, int32_t radek) {
  // An edit still open is dropped even if the cell clicked now turns out not to be editable.
  DLUdaj_Storno();
  TDLMrizka* g = Mrizka(druh);
  if (!RezimOsoba || g == nullptr) return TDLUdajAkce::Nic;
  if (sloupec < g->PevneSloupce || radek < g->PevneRadky || sloupec >= g->Sloupcu() ||
      radek >= g->Radku() || (druh == TDLGrid::Detail && radek == 0))
    return TDLUdajAkce::Nic;
  // In Detail each row is an item with its header code in column 0; in the other grids the code is
  // in the last fixed row above the column.
  const int32_t hlavicka =
      druh == TDLGrid::Detail ? g->Kod(0, radek) : g->Kod(sloupec, g->PevneRadky - 1);
  const int32_t kod = g->Kod(sloupec, radek);
  // In Seznam the rows are days: with two fixed rows, row 2 is day 1. The other grids show a
  // single day, DetailDen.
  const int32_t den = druh == TDLGrid::Seznam ? radek - g->PevneRadky + 1 : DetailDen;
  // A correction the engine's month cannot take is refused before it is
  // typed: the edit, the pick list, the question and the dialogs alike.
  if (JeOprava(hlavicka) && !LzeOpravit(Osoba, Rok, Mesic)) return TDLUdajAkce::Nic;
  // The dialogs below work on the engine while the events run.
  const TDLUloha uloha(host_);

  // prvni is the first column of the passage's group (time, code, kind, ignored) and pole the
  // field to start in. The key is handed over in klic and read back after the dialog, so a passage
  // just created or moved is the one displayed.
  const auto pruchodDialog = [&](int32_t prvni, int32_t pole) {
    int32_t klic = kod;
    if (host_ == nullptr || !host_->DialogPruchod(dl_, den, pole, klic)) return TDLUdajAkce::Dialog;
    TrvIntegerArray v;
    const bool ma = Hodnoty(klic, v);
    Update_RadekPruchod(*g, prvni, ma ? &v : nullptr, radek);
    Opraveno();
    return TDLUdajAkce::Dialog;
  };
  const auto vyber = [&](int32_t prvni, bool druhy) {
    int32_t vybrany = 0;
    // The code cell holds a number that can serve as the preselection, while the kind cell holds a
    // name. For kinds the code is therefore asked from the engine.
    int32_t predvolba = StrToIntDef(Trim(g->Text(sloupec, radek)), 0);
    if (druhy) dl_.Pruchod_Kod(kod, predvolba);
    if (host_ == nullptr ||
        !host_->Vybrat(druhy ? Cz("Druh průchodu") : Cz("Kód průchodu"),
                       druhy ? DruhyPruchodu : KodyPruchodu, predvolba, vybrany))
      return TDLUdajAkce::Vyber;
    int32_t klic = kod;
    // Only the last flag is set, so just the code is changed and the two zeros are not written.
    if (dl_.Pruchod_Opravit(klic, 0, 0, vybrany, false, false, true)) {
      TrvIntegerArray v;
      const bool ma = Hodnoty(klic, v);
      Update_RadekPruchod(*g, prvni, ma ? &v : nullptr, radek);
      Opraveno();
    }
    return TDLUdajAkce::Vyber;
  };
  const auto usekDialog = [&](int32_t prvni, int32_t pole, int32_t od, int32_t konec) {
    // The fallbacks are a start of 6:00, written as a time code, which is minutes plus one (361),
    // and a workload of 450 minutes, or 7:30.
    if (host_ == nullptr ||
        !host_->DialogUsek(dl_, den, pole, od, konec, dl_.Parametr_CasKod("CAS2", 6 * 60 + 1, true),
                           dl_.Parametr_Minuty("CAS0", 450, true)))
      return TDLUdajAkce::Dialog;
    TrvIntegerArray vOd, vDo;
    const bool maOd = Hodnoty(od, vOd);
    const bool maDo = Hodnoty(konec, vDo);
    Update_RadekUsek(*g, prvni, maOd ? &vOd : nullptr, maDo ? &vDo : nullptr, radek);
    Opraveno();
    return TDLUdajAkce::Dialog;
  };

  switch (hlavicka) {
    case dlHlavickaPruchodCas:
      // An existing passage is retyped in place; an empty row has nothing to correct, so the
      // dialog creates a passage instead.
      if (dl_.Pruchod_Existuje(kod)) {
        OtevritPanel(druh, *g, sloupec, radek, hlavicka, kod, den);
        return TDLUdajAkce::Panel;
      }
      return pruchodDialog(sloupec, 1);
    case dlHlavickaPruchodKod:
      return dl_.Pruchod_Existuje(kod) ? vyber(sloupec - 1, false) : pruchodDialog(sloupec - 1, 2);
    case dlHlavickaPruchodDruh:
      return dl_.Pruchod_Existuje(kod) ? vyber(sloupec - 2, true) : pruchodDialog(sloupec - 2, 3);
    case dlHlavickaPruchodIgnorovat: {
      const int32_t prvni = sloupec - 3;
      const int32_t autor = AutorKlice(kod);
      // Tested before the plain reader branch, because a corrected passage keeps the reader as its
      // author. The user's changes have to be dropped first; only then does a click toggle
      // ignoring.
      if (autor == dlAutorSnimac && dl_.Pruchod_JeVerze(kod, 3)) {
        if (host_ == nullptr ||
            !host_->Dotaz(Cz("Zrušení ručních změn"), Cz("Chcete zrušit ruční změny u průchodu ?")))
          return TDLUdajAkce::Dotaz;
        if (dl_.Pruchod_Obnovit(kod)) {
          TrvIntegerArray v;
          const bool ma = Hodnoty(kod, v);
          Update_RadekPruchod(*g, prvni, ma ? &v : nullptr, radek);
          Opraveno();
        }
        return TDLUdajAkce::Dotaz;
      }
      if (autor == dlAutorSnimac) {
        // Stays false if the engine cannot tell, so the click then tries to set ignoring. The note
        // goes to the cell right of the checkbox.
        bool ignorovan = false;
        dl_.Pruchod_JeIgnorovan(kod, ignorovan);
        if (dl_.Pruchod_NastavitIgnorovat(kod, !ignorovan)) {
          g->Bunka(sloupec, radek).Zaskrtnuto = !ignorovan;
          g->Bunka(sloupec + 1, radek).Komentar =
              ignorovan ? Cz("Zrušení ignorování průchodu") : Cz("Nastavení ignorování průchodu");
          Opraveno();
        } else {
          Update_StavDL();
        }
        return TDLUdajAkce::Prepnuti;
      }
      // Deleting cannot be undone, hence the question, whereas ignoring a reader passage is
      // toggled without one. Other authors, such as the system, fall through to Nic.
      if (autor == dlAutorUzivatel) {
        if (host_ == nullptr ||
            !host_->Dotaz(Cz("Smazání průchodu od uživatele"),
                          Cz("Chcete smazat průchod od uživatele ?") + "\r\n\r\n" +
                              Cz("Tuto operaci není možné vrátit zpět.")))
          return TDLUdajAkce::Dotaz;
        if (dl_.Pruchod_Smazat(kod)) {
          Update_RadekPruchod(*g, prvni, nullptr, radek);
          Opraveno();
        }
        return TDLUdajAkce::Dotaz;
      }
      return TDLUdajAkce::Nic;
    }
    case dlHlavickaUsekOd: {
      // Editing in place needs both sides of the interval. If either key is 0 the dialog takes
      // over, as it can add the missing side.
      const int32_t konec = g->Kod(sloupec + 1, radek);
      if (kod != 0 && konec != 0) {
        OtevritPanel(druh, *g, sloupec, radek, hlavicka, kod, den);
        return TDLUdajAkce::Panel;
      }
      return usekDialog(sloupec, 1, kod, konec);
    }
    case dlHlavickaUsekDo: {
      const int32_t od = g->Kod(sloupec - 1, radek);
      if (kod != 0 && od != 0) {
        OtevritPanel(druh, *g, sloupec, radek, hlavicka, kod, den);
        return TDLUdajAkce::Panel;
      }
      return usekDialog(sloupec - 1, 2, od, kod);
    }
    case dlHlavickaUsekDelka:
      // The length cell carries the end's key and the kind cell the start's, as Update_RadekUsek
      // sets them, so kod is passed as konec here and as od in the next case.
      return usekDialog(sloupec - 2, 3, g->Kod(sloupec - 2, radek), kod);
    case dlHlavickaUsekDruh:
      return usekDialog(sloupec - 3, 4, kod, g->Kod(sloupec - 1, radek));
    default:
      if (hlavicka >= 1000 && hlavicka <= 1999) {
        OtevritPanel(druh, *g, sloupec, radek, hlavicka, kod, den);
        return TDLUdajAkce::Panel;
      }
      return TDLUdajAkce::Nic;
  }
}

// Returns false only for text that is no time, and then leaves the edit open for another try. True
// means the edit is finished, even if nothing was changed or the engine refused.
bool TDLEditace::DLUdaj_OK() {
  if (!RezimOsoba || DLUdaj_Grid == nullptr) return true;
  // Parsing works on a copy, so the message below can quote exactly what was typed.
  std::string text = DLUdaj_Edit;
  const TTextNaCas cas = TextNaCas(text, DLUdaj_KodHlavicky == dlHlavickaSaldo);
  if (!cas.Vysledek) {
    if (host_ != nullptr) DLHlasitNeplatnyCas(*host_, DLUdaj_Edit);
    return false;
  }
  TDLMrizka& g = *DLUdaj_Grid;
  TDLBunka& bunka = g.Bunka(DLUdaj_Sloupec, DLUdaj_Radek);
  const std::string puvodni = DLUdaj_Puvodni;
  bool opraveno = false;
  // A null text asks DLUdaj_Zapsat to remove the value; what that means depends on who entered it.
  if (cas.Prazdny) {
    opraveno = DLUdaj_Zapsat(Osoba, DLUdaj_Radek, DLUdaj_Sloupec, &g, nullptr, puvodni, DLUdaj_Kod,
                             DLUdaj_KodHlavicky, Rok, Mesic);
    if (opraveno) {
      bunka.Text.clear();
      bunka.Komentar = Cz("Odstranění hodnoty") + " " + Uvozovky(puvodni);
    }
  } else if (text != puvodni) {
    opraveno = DLUdaj_Zapsat(Osoba, DLUdaj_Radek, DLUdaj_Sloupec, &g, &text, puvodni, DLUdaj_Kod,
                             DLUdaj_KodHlavicky, Rok, Mesic);
    if (opraveno) {
      bunka.Text = text;
      DLVzhledAutora(bunka, true);
      bunka.Komentar = Komentar(puvodni, text);
      DLLog().Debug("DLUdaj_OK [Original,Zmena]: [" + puvodni + "," + text + "]");
    }
  }
  // The edit is closed before Opraveno, so the PoOprave callback finds no edit open.
  DLUdaj_Storno();
  // Last: the day panel filled anew replaces the cells written above.
  if (opraveno) {
    Opraveno();
  } else {
    Update_StavDL();
  }
  return true;
}

void TDLEditace::Opraveno() {
  Update_StavDL();
  if (PoOprave) PoOprave();
}

void TDLEditace::Zprava(const std::string& text) {
  if (host_ != nullptr) host_->Show_SmartMessage(Cz("Změnu nelze provést"), text, 50, 30, 3, 10);
}

// These are the header codes that DLUdaj_Otevrit acts on. One added there but not here would open
// without the LzeOpravit test.
bool TDLEditace::JeOprava(int32_t kodHlavicky) {
  switch (kodHlavicky) {
    case dlHlavickaPruchodCas:
    case dlHlavickaPruchodKod:
    case dlHlavickaPruchodDruh:
    case dlHlavickaPruchodIgnorovat:
    case dlHlavickaUsekOd:
    case dlHlavickaUsekDo:
    case dlHlavickaUsekDelka:
    case dlHlavickaUsekDruh:
      return true;
    default:
      return kodHlavicky >= 1000 && kodHlavicky <= 1999;
  }
}

// The running task is tested first, because the engine's person and month may be that task's and
// not the ones displayed. Each refusal tells the user its own reason.
bool TDLEditace::LzeOpravit(int32_t osoba, int32_t rok, int32_t mesic) {
  // The engine is a running task's (a recomputation's events brought this).
  if (host_ != nullptr && host_->UlohaBezi()) {
    Zprava(DLUlohaBeziText());
    return false;
  }
  if (dl_.Osoba != osoba || dl_.Rok != rok || dl_.Mesic != mesic) {
    Zprava(Cz("Nesouhlasí identifikace osoby nebo datum docházkového listu"));
    return false;
  }
  if (dl_.Uzavreno) {
    Zprava(Cz("Docházkový list je uzavřen"));
    return false;
  }
  return true;
}

bool TDLEditace::DLUdaj_Zapsat(int32_t osoba, int32_t radek, int32_t sloupec, TDLMrizka* grid,
                               const std::string* text, const std::string& /*puvodni*/, int32_t kod,
                               int32_t kodHlavicky, int32_t rok, int32_t mesic) {
  if (!RezimOsoba) return false;
  // Tested again although opening already did, because the engine may have moved to another month
  // or been closed while the user was typing.
  if (!LzeOpravit(osoba, rok, mesic)) return false;
  std::string t = text != nullptr ? *text : std::string();
  if (kodHlavicky == dlHlavickaPruchodCas || kodHlavicky == dlHlavickaUsekOd ||
      kodHlavicky == dlHlavickaUsekDo) {
    const TTextNaCas cas = TextNaCas(t, false);
    if (!cas.Vysledek || !dl_.Pruchod_Existuje(kod)) return false;
    if (!cas.Prazdny) {
      int32_t klic = kod;
      if (!dl_.Pruchod_Opravit(klic, cas.Kod, 0, 0, true, false, false)) return false;
      // The time is part of a user passage's key, so a corrected time can yield a new key. Without
      // storing it, the next edit of this cell would look for the old passage.
      if (grid != nullptr) grid->Bunka(sloupec, radek).Kod = klic;
      return true;
    }
    // A reader passage is not deleted when its time is emptied. If the user had changed it, the
    // reader's values come back; otherwise it is marked as ignored. Only the user's own passages
    // are deleted.
    if (AutorKlice(kod) == dlAutorSnimac) {
      return dl_.Pruchod_JeVerze(kod, 3) ? dl_.Pruchod_Obnovit(kod)
                                         : dl_.Pruchod_NastavitIgnorovat(kod, true);
    }
    if (AutorKlice(kod) == dlAutorUzivatel) return dl_.Pruchod_Smazat(kod);
    return false;
  }
  if (kodHlavicky >= 1000 && kodHlavicky <= 1999) {
    const TTextNaCas cas = TextNaCas(t, true);
    if (!cas.Vysledek) return false;
    if (!cas.Prazdny) {
      // A time code lies one further from zero than its minutes: 451 becomes 450, and -31 becomes
      // -30.
      const int32_t minuty = cas.Kod > 0 ? cas.Kod - 1 : cas.Kod + 1;
      return dl_.DS_Opravit(kod, dlAutorUzivatel, false, minuty);
    }
    // The key of these cells packs the day in the top byte and the column in the low 16 bits:
    // 0x05000003 is day 5, column 3. Only a value entered by the user can be removed.
    const int32_t den = static_cast<int32_t>(static_cast<uint32_t>(kod) >> 24);
    const int32_t sloupecDS = kod & 0xFFFF;
    if (dl_.DS_Autor(den, sloupecDS) == dlAutorUzivatel)
      return dl_.DS_Opravit(kod, dlAutorUzivatel, true, 0);
    return false;
  }
  return false;
}

void TDLEditace::Update_RadekPruchod(TDLMrizka& g, int32_t c, const TrvIntegerArray* v,
                                     int32_t radek) {
  // Three cells are written, c to c + 2, so in a grid of 8 columns c may be at most 5. The
  // interval version writes four and stops at 4.
  if (radek < 0 || radek >= g.Radku() || c < 0 || c + 3 > g.Sloupcu()) return;
  // The old texts are saved before anything is overwritten, since the notes at the end compare
  // against them.
  std::string stare[3];
  for (int32_t i = 0; i < 3; ++i) stare[i] = g.Text(c + i, radek);
  if (v == nullptr || v->size() < 40) {
    for (int32_t i = 0; i < 3; ++i) Vyprazdnit(g.Bunka(c + i, radek));
  } else {
    const TrvIntegerArray& h = *v;
    TDLBunka& cas = g.Bunka(c, radek);
    TDLBunka& kod = g.Bunka(c + 1, radek);
    TDLBunka& druh = g.Bunka(c + 2, radek);
    cas.Text = CasKodText(DLHodnota(h, prCasDen));
    DLVzhledAutora(cas, DLHodnota(h, prAutorCas) == dlAutorUzivatel);
    kod.Text = std::to_string(DLHodnota(h, prKod));
    DLVzhledAutora(kod, DLHodnota(h, prAutorKod) == dlAutorUzivatel);
    TColor pozadi = dlBarvaBila;
    if (DLHodnota(h, prDruh) == 1) {
      druh.Text = Cz("[práce]");
      pozadi = Barvy.Prace;
    } else if (DLHodnota(h, prDruh) == 2) {
      druh.Text = NazevPreruseni(Preruseni, DLHodnota(h, prKod));
      pozadi = Barvy.Preruseni;
    } else {
      druh.Text.clear();
    }
    DLVzhledAutora(druh, DLHodnota(h, prAutorKod) == dlAutorUzivatel);
    // The three cells get the same key, so a click on any of them reaches this passage.
    for (int32_t i = 0; i < 3; ++i) {
      g.Bunka(c + i, radek).Pozadi = pozadi;
      g.Bunka(c + i, radek).Kod = DLHodnota(h, prID);
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    TDLBunka& b = g.Bunka(c + i, radek);
    // A cell whose text stayed the same keeps the note it had.
    if (b.Text != stare[i]) b.Komentar = Komentar(stare[i], b.Text);
  }
}

void TDLEditace::Update_RadekUsek(TDLMrizka& g, int32_t c, const TrvIntegerArray* od,
                                  const TrvIntegerArray* konec, int32_t radek) {
  if (radek < 0 || radek >= g.Radku() || c < 0 || c + 3 >= g.Sloupcu()) return;
  std::string stare[4];
  for (int32_t i = 0; i < 4; ++i) stare[i] = g.Text(c + i, radek);
  if (od != nullptr && od->size() < 40) od = nullptr;
  if (konec != nullptr && konec->size() < 40) konec = nullptr;
  // Emptying comes first because either side may be missing, and its cells must not keep an old
  // text or key.
  for (int32_t i = 0; i < 4; ++i) Vyprazdnit(g.Bunka(c + i, radek));
  if (od != nullptr) {
    TDLBunka& b = g.Bunka(c, radek);
    b.Text = CasKodText(DLHodnota(*od, prCasDen));
    b.Kod = DLHodnota(*od, prID);
    DLVzhledAutora(b, DLHodnota(*od, prAutorCas) == dlAutorUzivatel);
    TDLBunka& druh = g.Bunka(c + 3, radek);
    druh.Kod = DLHodnota(*od, prID);
    DLVzhledAutora(druh, DLHodnota(*od, prAutorKod) == dlAutorUzivatel);
    TColor pozadi = dlBarvaBila;
    if (DLHodnota(*od, prDruh) == 1) {
      druh.Text = Cz("[práce]");
      pozadi = Barvy.Prace;
    } else if (DLHodnota(*od, prDruh) == 2) {
      druh.Text = NazevPreruseni(Preruseni, DLHodnota(*od, prKod));
      pozadi = Barvy.Preruseni;
    }
    // The whole row takes the start's colour; an interval with only an end stays white.
    for (int32_t i = 0; i < 4; ++i) g.Bunka(c + i, radek).Pozadi = pozadi;
  }
  if (konec != nullptr) {
    TDLBunka& b = g.Bunka(c + 1, radek);
    b.Text = CasKodText(DLHodnota(*konec, prCasDen));
    b.Kod = DLHodnota(*konec, prID);
    // The end's code has no cell of its own, as the kind cell shows the start's, so a code changed
    // by the user is marked on the end's time.
    DLVzhledAutora(b, DLHodnota(*konec, prAutorCas) == dlAutorUzivatel ||
                          DLHodnota(*konec, prAutorKod) == dlAutorUzivatel);
    TDLBunka& delka = g.Bunka(c + 2, radek);
    delka.Kod = DLHodnota(*konec, prID);
    DLVzhledAutora(delka, DLHodnota(*konec, prAutorCas) == dlAutorUzivatel);
    // The offset in the two time codes cancels out: 961 - 481 is 480 minutes for 8:00 to 16:00.
    // Without a start the length stays empty.
    if (od != nullptr)
      delka.Text = MinutyText(std::abs(DLHodnota(*konec, prCasDen) - DLHodnota(*od, prCasDen)));
  }
  for (int32_t i = 0; i < 4; ++i) {
    TDLBunka& b = g.Bunka(c + i, radek);
    if (b.Text != stare[i]) b.Komentar = Komentar(stare[i], b.Text);
  }
}

void TDLEditace::Update_StavDL() {
  if (!RezimOsoba) return;
  // Closed wins over changed, and -1 means no picture. Saving, in contrast, depends on Zmeneno
  // alone.
  StavObrazek = dl_.Uzavreno ? dlObrazekUzavreno : dl_.Zmeneno ? dlObrazekZmeneno : -1;
  BarvaTitulku = !dl_.Uzavreno && dl_.Zmeneno ? dlBarvaCervena : dlBarvaCerna;
  UlozitZmenyPovoleno = dl_.Zmeneno;
  if (Seznam != nullptr) Seznam->Bunka(1, 1).Obrazek = StavObrazek;
}
