/*
 * Compares a text backup of card passages with the database and stores the passages the database
 * lacks. A run first loads the lookup lists, then the backup's lines of the last 30 days, and then
 * checks the lines one by one against those lists. The line check works only on what the two
 * loading steps left in the members, so they must come first. A passage is recognised by its
 * reader, packed time and card number joined with tabs, and this key must be built the same way
 * from the database and from the file.
 */
#include "UDLZaloha.h"

#include "AnsiText.h"
#include "Files.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "SysUtils.h"
#include "UDLHost.h"
#include "UDLLog.h"
#include "UKM_Pruchod.h"
#include "UTDochListDB.h"
#include "rvAppInfo.h"
#include "rvMinutes.h"
#include "rvParams.h"
#include "rvWinUtil.h"

#include <cmath>
#include <exception>

namespace {

// "12AB" -> 4779; raises for anything but 1..16 hexadecimal digits.
int64_t HexNaCislo(const std::string& text) {
  // Sixteen digits of four bits fill the 64-bit value exactly; one more would push the first digit
  // out unnoticed.
  if (text.empty() || text.size() > 16)
    throw Exception("'" + text + "' is not a valid hexadecimal number");
  uint64_t value = 0;
  for (char c : text) {
    int32_t digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) throw Exception("'" + text + "' is not a valid hexadecimal number");
    // For "12AB" the value goes 1, 18, 298, 4779.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // Sixteen digits that begin with 8 or higher come out as a negative number.
  return static_cast<int64_t>(value);
}

// The text up to its first blank, and what follows it.
void RozdelitDatumCas(const std::string& text, std::string& datum, std::string& cas) {
  // Without a blank the whole text is the date and the time stays empty. Further blanks before the
  // time are trimmed away.
  const size_t blank = text.find(' ');
  datum = text.substr(0, blank);
  cas = blank == std::string::npos ? std::string() : Trim(text.substr(blank + 1));
}

}  // namespace

// Both 30-day limits ask Ted for the present time, so replacing it moves them together. The host
// may be null; the run then goes on without showing progress and cannot be stopped through it.
TDLZaloha::TDLZaloha(TDochListDB& db, TDLHost* host) : db_(db), host_(host) {
  Ted = [] { return Now(); };
}

// The configured file counts only if it exists. The default path is returned unchecked, because
// the reading step treats a missing file as one without lines.
std::string TDLZaloha::SouborZalohy() {
  const std::string nastaveni =
      ReadIniValue(AppDir + "Ini/TorvaneKM.ini", "Pruchody", "SouborZaloha");
  if (!nastaveni.empty() && FileExists(nastaveni)) return nastaveni;
  return AppDir + "Data/Pruchody.txt";
}

// Returns false at the first query that fails, leaving the later lists empty; the caller then
// checks no line at all. All lists are emptied first so that a repeated run does not mix old
// entries with new ones.
bool TDLZaloha::NacistKontrolniSeznamy() {
  FDBKartaIDCislo.Clear();
  FDBKartaOsoba.Clear();
  FDBNeaktivniKarty.Clear();
  FDBAdresaSnimac.Clear();
  FDBKodPreruseni.Clear();
  FDBPruchody.Clear();
  TrvStringTable t;
  // Loads a two-column query as key and value and skips rows with an empty key. It reuses the
  // table t, so each result must be used up before the next query.
  const auto dvojice = [&](const std::string& sql, TrvSortStringStringList& seznam,
                           const char* nazev) {
    if (!db_.NacistTabulku(sql, t)) return false;
    for (int32_t r = 0; r < t.Count(); ++r) {
      const std::string klic = t.GetCell(0, r);
      if (!klic.empty()) seznam.Add(klic, t.GetCell(1, r));
    }
    DLLog().Debug(std::string(nazev) + ".Count=" + std::to_string(seznam.Count()));
    return true;
  };
  if (!dvojice("SELECT KARTA,ID_CISLO FROM KARTA WHERE JE_AKTIVNI = TRUE", FDBKartaIDCislo,
               "FDBKartaIDCislo") ||
      !dvojice("SELECT KARTA,OSOBA FROM KARTA WHERE JE_AKTIVNI = TRUE AND OSOBA IS NOT NULL",
               FDBKartaOsoba, "FDBKartaOsoba") ||
      !db_.NacistTabulku("SELECT KARTA FROM KARTA WHERE JE_AKTIVNI = FALSE", t))
    return false;
  // Inactive cards have a list of their own so that the log can tell them from unknown ones.
  for (int32_t r = 0; r < t.Count(); ++r)
    if (!t.GetCell(0, r).empty()) FDBNeaktivniKarty.Add(t.GetCell(0, r));
  DLLog().Debug("FDBNeaktivniKarty.Count=" + std::to_string(FDBNeaktivniKarty.Count()));
  if (!db_.NacistTabulku("SELECT ADRESA_IP,ADRESA,SNIMAC FROM SNIMAC WHERE JE_AKTIVNI = TRUE", t))
    return false;
  for (int32_t r = 0; r < t.Count(); ++r) {
    if (t.GetCell(0, r).empty()) continue;
    // The key is the IP address, a tab and the reader's address; the line check composes the same
    // text.
    FDBAdresaSnimac.Add(t.GetCell(0, r) + "\t" + t.GetCell(1, r), t.GetCell(2, r));
  }
  DLLog().Debug("FDBAdresaSnimac.Count=" + std::to_string(FDBAdresaSnimac.Count()));
  if (!dvojice("SELECT KOD,PRERUSENI FROM PRERUSENI", FDBKodPreruseni, "FDBKodPreruseni"))
    return false;
  // Only a passage of the kept days can meet a line, so older ones are not
  // loaded: PRUCHOD grows by every reading of every year.
  const int32_t od = DateTimeToPacked(std::floor(Ted()) - 30);
  if (!db_.NacistTabulku(
          "SELECT SNIMAC,TS_DATUMCAS,KARTA FROM PRUCHOD WHERE TS_DATUMCAS >= " + std::to_string(od),
          t))
    return false;
  for (int32_t r = 0; r < t.Count(); ++r)
    FDBPruchody.Add(t.GetCell(0, r) + "\t" + t.GetCell(1, r) + "\t" + t.GetCell(2, r));
  DLLog().Debug("FDBPruchody.Count=" + std::to_string(FDBPruchody.Count()));
  return true;
}

// Returns the number of lines kept. A missing file gives 0 and leaves the table as it was.
int32_t TDLZaloha::NacistZalohu(const std::string& soubor, TrvStringTable& tabulka) {
  if (!FileExists(soubor)) return 0;
  tabulka.Clear();
  tabulka.SetColCount(10);
  const double od = std::floor(Ted()) - 30;
  DLLog().Debug("Nacitam zalozni pruchody od data " + DateToStr(od));
  const std::string text = LoadTextFromFile(soubor);
  size_t zacatek = 0;
  while (zacatek < text.size()) {
    size_t konec = text.find('\n', zacatek);
    // The last line may lack a line break.
    if (konec == std::string::npos) konec = text.size();
    std::string radek = text.substr(zacatek, konec - zacatek);
    zacatek = konec + 1;
    if (!radek.empty() && radek.back() == '\r') radek.pop_back();
    std::vector<std::string> pole;
    size_t p = 0;
    while (true) {
      // Empty fields are kept, so a field's position still tells its meaning: two tabs in a row
      // yield an empty field between them.
      const size_t tab = radek.find('\t', p);
      pole.push_back(radek.substr(p, tab == std::string::npos ? std::string::npos : tab - p));
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    if (radek.empty()) continue;
    std::string datumText, casText;
    RozdelitDatumCas(pole.size() > 4 ? Trim(pole[4]) : std::string(), datumText, casText);
    TDateTime datum = 0;
    // An unreadable date becomes 0, which lies before the limit, so the line is dropped together
    // with the old ones.
    if (!TryStrToDate(datumText, datum)) datum = 0;
    if (datum < od) continue;
    tabulka.Append();
    for (size_t i = 0; i < pole.size() && i < 10; ++i)
      tabulka.SetValue(static_cast<int32_t>(i), Trim(pole[i]));
  }
  return tabulka.Count();
}

// Checks one line and stores its passage if it is new. A reader address or card number that cannot
// be converted raises an exception, which the caller catches for this line alone. The tests run
// from the reader to the card to the duplicate, and each one that fails ends the check.
void TDLZaloha::KontrolaRadku(int32_t radek) {
  // Fields are numbered from 1 here, while the table's columns start at 0.
  const auto pole = [&](int32_t n) { return FPruchodyZaloha.GetCell(n - 1, radek); };
  std::string text;
  for (int32_t n = 1; n <= 9; ++n) text += (n > 1 ? "\t" : "") + pole(n);
  // Converting the address to a number and back drops leading zeros, so "01" finds the reader
  // stored under 1.
  const std::string adresaSnimace = pole(1) + "\t" + std::to_string(StrToInt(pole(2)));
  // The file holds the card in hexadecimal and the lists are keyed in decimal: "12AB" is looked up
  // as "4779".
  const int64_t karta = HexNaCislo(pole(4));
  const std::string kartaText = std::to_string(karta);

  const int32_t snimac = StrToIntDef(FDBAdresaSnimac.ValueOf(adresaSnimace), 0);
  if (snimac == 0) {
    DLLog().Debug("Neaktivni snimac: " + text);
    return;
  }
  // This must come before the lookup of the card's ID number: that list holds active cards only,
  // so an inactive card would be logged as unknown.
  if (FDBNeaktivniKarty.IndexOf(kartaText) >= 0) {
    DLLog().Debug("Neaktivni karta: " + text);
    return;
  }
  const int32_t idCislo = StrToIntDef(FDBKartaIDCislo.ValueOf(kartaText), 0);
  if (idCislo == 0) {
    DLLog().Debug("Neznama karta: " + text);
    return;
  }
  // A missing person or absence code gives 0 and does not stop the line, unlike a missing reader
  // or ID number.
  const int32_t osoba = StrToIntDef(FDBKartaOsoba.ValueOf(kartaText), 0);
  const int32_t preruseni = StrToIntDef(FDBKodPreruseni.ValueOf(pole(6)), 0);

  std::string datumText, casText;
  RozdelitDatumCas(pole(5), datumText, casText);
  TDateTime datum = 0, cas = 0;
  // Loading tested only the date, so a line with an unreadable time gets this far and is left out
  // here.
  if (!TryStrToDate(datumText, datum) || !TryStrToTime(casText, cas)) return;
  // The date is whole days and the time a fraction of a day, so noon adds 0.5.
  const double datumCas = datum + cas;
  const int32_t packed = DateTimeToPacked(datumCas);
  const std::string klic =
      std::to_string(snimac) + "\t" + std::to_string(packed) + "\t" + kartaText;

  if (FDBPruchody.IndexOf(klic) >= 0) {
    DLLog().Debug("Duplicitni pruchod ID: \"" + klic + "\" DT: \"" + DateTimeToStr(datumCas) +
                  "\": " + text);
    return;
  }
  TPruchodRadek r;
  r.AdresaIP = pole(1);
  r.Adresa = StrToIntDef(pole(2), 0);
  r.Poradi = StrToIntDef(pole(3), 0);
  r.Datum = datum;
  r.Cas = cas;
  r.TsDatumCas = packed;
  r.Karta = karta;
  r.IdCislo = idCislo;
  r.Kod = StrToIntDef(pole(6), 0);
  r.Osoba = osoba;
  r.Snimac = snimac;
  r.Preruseni = preruseni;
  r.Duvod = StrToIntDef(pole(9), 0);
  r.JeOdchod = StrToIntDef(pole(8), 0) == 1;
  r.ScanKod = StrToIntDef(pole(7), 0);
  if (db_.VlozitPruchod(r)) {
    ++Vlozeno;
    DLLog().Debug("Novy pruchod do DB \"" + DateTimeToStr(datumCas) + "\": " + text);
  } else {
    DLLog().Error("KontrolaPruchoduDleZalohy: not stored: " + text);
    WriteErrorLog("not stored: " + text, true, "KontrolaPruchoduDleZalohy-1");
  }
  // The key is added even when storing failed, so a repeated line is not tried again in this run.
  // The list is emptied at the end and reloaded from the database, so the next run tries the
  // passage again.
  FDBPruchody.Add(klic);
}

// Exceptions from loading and checking are logged and do not leave this method, so the closing
// steps run after a failure too.
void TDLZaloha::KontrolaPruchoduDleZalohy() {
  DLLog().Debug("KontrolaPruchoduDleZalohy");
  // Its lines' passages are stored as it goes, letting events run between them.
  const TDLUloha uloha(host_);
  Vlozeno = 0;
  FPruchodyZaloha.Clear();
  try {
    if (NacistKontrolniSeznamy()) {
      const int32_t radku = NacistZalohu(SouborZalohy(), FPruchodyZaloha);
      if (radku > 0) {
        DLLog().Debug("FPruchodyZaloha.RowCount=" + std::to_string(radku));
        const std::string titulek = Utf8ToAnsi("Kontrola průchodů") + " ...";
        if (host_ != nullptr) {
          host_->Ukazatel_Zobrazit(radku, 0, titulek);
          host_->Show_StatusText(titulek);
          host_->Post_Message(WM_DL_POSTUP, radku, 0);
        }
        int32_t desetina = 0;
        for (int32_t r = 0; r < radku; ++r) {
          // One line that cannot be read must not cost the passages of
          // every line after it.
          try {
            KontrolaRadku(r);
          } catch (const std::exception& e) {
            DLLog().Error(std::string("KontrolaPruchoduDleZalohy: ") + e.what());
            WriteErrorLog(e.what(), true, "KontrolaPruchoduDleZalohy-2");
          }
          // The product is taken in 64 bits because r * 100 would overflow 32 bits beyond about 21
          // million lines.
          const int32_t procent = static_cast<int32_t>(static_cast<int64_t>(r) * 100 / radku);
          // The host is called only when a new tenth is reached: with 200 lines first at r = 20
          // (10 %), then at r = 40. A request to stop is therefore noticed only at these steps.
          if (procent / 10 > desetina && host_ != nullptr) {
            desetina = procent / 10;
            host_->Ukazatel_Pozice(r);
            host_->ProcessMessages();
            host_->Post_Message(WM_DL_POSTUP, radku, r + 1);
            // The program is to end: the lines left are checked at the next start.
            if (host_->Zastavit()) {
              const std::string text =
                  Utf8ToAnsi("Kontrola průchodů zastavena ukončením aplikace po ") +
                  std::to_string(r + 1) + Utf8ToAnsi(" z ") + std::to_string(radku) +
                  Utf8ToAnsi(" řádků zálohy");
              DLLog().Warning(text);
              WriteAppLog(text);
              break;
            }
          }
          desetina = std::max(desetina, procent / 10);
        }
      }
    }
  } catch (const std::exception& e) {
    DLLog().Error(std::string("KontrolaPruchoduDleZalohy: ") + e.what());
    WriteErrorLog(e.what(), true, "KontrolaPruchoduDleZalohy-2");
  } catch (...) {
    WriteErrorLog("?", true, "KontrolaPruchoduDleZalohy-2");
  }
  // The lines and the known passages are released after each run; the other lists stay until the
  // next load empties them.
  FPruchodyZaloha.Clear();
  FDBPruchody.Clear();
  if (host_ != nullptr) {
    host_->Ukazatel_Zavrit();
    host_->Post_Message(WM_DL_POSTUP, 100, 0);
    host_->Show_StatusText(" ");
  }
  DLLog().Debug("KontrolaPruchoduDleZalohy end");
}
