// The card and key lists that a card or key upload sends to every active
// reader, built anew for each task from the scheduler's own connection.
//
// Record i of a list comes from the i-th result row that converted. A row
// that does not (a card without a number, a key without a code) is left out
// and logged: sent as a zeroed record it would stand for card 0 or for the
// arrival code.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UKM_MainThread.h"
#include "rvADBUtil.h"
#include "rvSysUtil.h"
#include "rvTypy.h"

namespace {

// "Volná karta"
constexpr char kVolnaKarta[] = "Voln\xe1 karta";
// "Příchod"
constexpr char kPrichod[] =
    "P\xf8\xed"
    "chod";
constexpr char kOdchod[] = "Odchod";
constexpr char kInformace[] = "Informace";

// The card's own JE_AKTIVNI chooses the cards: a card without a holder and
// one whose holder is inactive are sent too (flags 10 and 2).
constexpr char kKartySql[] =
    " SELECT A.ID_CISLO,A.KARTA,A.JE_BLOKOVANO,B.SNIMAC_TEXT1,B.SNIMAC_TEXT2,B.SNIMAC_TEXT3,"
    "B.SNIMAC_TEXT4, B.SNIMAC_TEXT_INFO,B.OS_CISLO,B.JE_AKTIVNI,B.PLATNOST_OD,B.PLATNOST_DO,"
    "B.DOCHAZKA   FROM KARTA A LEFT JOIN OSOBA B ON (A.OSOBA = B.OSOBA)  WHERE A.JE_AKTIVNI = "
    "TRUE ";
constexpr char kKlavesySql[] =
    " SELECT KOD,SCAN_KOD,NAZEV,S_NAZEV  FROM PRERUSENI  WHERE SCAN_KOD >= 65 AND SCAN_KOD <= 75 ";

// Day, month and year byte of a date text; all 0 for an empty or invalid one.
TKMDatum DatumKarty(const std::string& text) {
  if (text.empty()) return {};
  const double value = StrToDateSafe(text);
  if (value == 0) return {};
  uint16_t year, month, day;
  DecodeDate(value, year, month, day);
  return {static_cast<uint8_t>(day), static_cast<uint8_t>(month),
          static_cast<uint8_t>((year + 48) % 256)};
}

// The result of the SQL on a new query of the connection; false, logged, when it fails.
bool LoadRows(TADBDatabase& database, const char* sql, TrvStringTable& rows) {
  try {
    TADBQuery query(nullptr);
    query.SetDatabaseName(database.DatabaseName());
    query.SetSQLText(sql);
    query.Open();
    LoadDataSetToStringTable(&rows, &query, 0, false);
    query.Close();
    return true;
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error("Chyba pri spusteni SQL: " + std::string(e.what()) + "\r\n" + sql);
    return false;
  }
}

std::string Prefix(const std::string& text, size_t count) { return text.substr(0, count); }

struct TIkona {
  uint8_t ScanKod, TextX, TextY, Ikona;
};
// Keys E to H carry an icon left of their text.
constexpr TIkona kIkony[] = {{69, 38, 20, 4}, {70, 38, 20, 3}, {71, 38, 22, 2}, {72, 38, 22, 1}};

TSnimacKlavesa PevnaKlavesa(uint8_t scanKod, int64_t kod, const char* text, uint8_t textY,
                            uint8_t font, uint8_t ikona) {
  TSnimacKlavesa k;
  k.ScanKod = scanKod;
  k.Kod = kod;
  k.Text = text;
  k.TextX = 38;
  k.TextY = textY;
  k.Font = font;
  k.Priznaky = 1;
  k.Ikona = ikona;
  k.IkonaX = 2;
  k.IkonaY = 13;
  return k;
}

}  // namespace

int32_t TKM_MainThread::DB_GetKarty(TSnimacKarty& karty) {
  karty.clear();
  // The connection is shared with the worker's passage store.
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return 0;
  TrvStringTable rows;
  if (!LoadRows(*Database(), kKartySql, rows)) return 0;
  const int32_t count = rows.Count();
  KM_MainThreadLog().Verbose("Pocet karet z DB = " + std::to_string(count));
  karty.reserve(static_cast<size_t>(count));
  for (bool more = rows.First(); more; more = rows.Next()) {
    const std::string idCislo = rows.GetValueByName("ID_CISLO");
    int64_t cislo = 0;
    if (!TryStrToInt64(rows.GetValueByName("KARTA"), cislo)) {
      Log("Prevod DB karet do: array of karta: ID_CISLO = " + idCislo + ", KARTA = '" +
              rows.GetValueByName("KARTA") + "' neni cislo, karta se neposila",
          llWarning);
      continue;
    }
    TSnimacKarta k;
    k.Karta = cislo;
    std::string text1 = rows.GetValueByName("SNIMAC_TEXT1");
    std::string text2 = rows.GetValueByName("SNIMAC_TEXT2");
    const bool volna = StrToIntSafe(rows.GetValueByName("OS_CISLO")) == 0;
    if (volna) {
      text1 = kVolnaKarta;
      text2 = "ID: " + idCislo;
      k.Priznaky = 10;
    } else if (rows.GetValueByName("JE_AKTIVNI") == rvADBFalseText) {
      k.Priznaky = 2;
    } else if (rows.GetValueByName("JE_BLOKOVANO") == rvADBTrueText) {
      k.Priznaky = 3;
    } else if (rows.GetValueByName("DOCHAZKA") == rvADBFalseText) {
      k.Priznaky = 8;
    }
    k.PlatnostOd = DatumKarty(rows.GetValueByName("PLATNOST_OD"));
    k.PlatnostDo = DatumKarty(rows.GetValueByName("PLATNOST_DO"));
    k.Text1 = Prefix(text1, 16);
    k.Text2 = Prefix(text2, 16);
    k.Text3 = Prefix(rows.GetValueByName("SNIMAC_TEXT3"), 16);
    k.TextInfo = Prefix(rows.GetValueByName("SNIMAC_TEXT_INFO"), 48);
    karty.push_back(std::move(k));
  }
  return static_cast<int32_t>(karty.size());
}

int32_t TKM_MainThread::DB_GetKlavesy(TSnimacKlavesy& klavesy) {
  klavesy.clear();
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return 0;
  TrvStringTable rows;
  if (!LoadRows(*Database(), kKlavesySql, rows)) return 0;
  const int32_t count = rows.Count();
  KM_MainThreadLog().Verbose("Pocet klaves z DB = " + std::to_string(count + 3));
  klavesy.reserve(static_cast<size_t>(count) + 3);
  for (bool more = rows.First(); more; more = rows.Next()) {
    int64_t kod = 0;
    if (!TryStrToInt64(rows.GetValueByName("KOD"), kod)) {
      Log("Prevod DB klaves do: array of klavesa: SCAN_KOD = " + rows.GetValueByName("SCAN_KOD") +
              ", KOD = '" + rows.GetValueByName("KOD") + "' neni cislo, klavesa se neposila",
          llWarning);
      continue;
    }
    TSnimacKlavesa k;
    k.ScanKod = static_cast<uint8_t>(StrToIntSafe(rows.GetValueByName("SCAN_KOD")));
    k.Kod = kod;
    k.Text = Prefix(IfEmpty(rows.GetValueByName("S_NAZEV"), rows.GetValueByName("NAZEV")), 48);
    k.TextX = 1;
    k.TextY = 20;
    k.Font = 1;
    k.Priznaky = 1;
    for (const TIkona& i : kIkony)
      if (i.ScanKod == k.ScanKod) {
        k.TextX = i.TextX;
        k.TextY = i.TextY;
        k.Ikona = i.Ikona;
        k.IkonaX = 2;
        k.IkonaY = 13;
      }
    klavesy.push_back(std::move(k));
  }
  klavesy.push_back(PevnaKlavesa('M', 0, kPrichod, 15, 2, 7));
  klavesy.push_back(PevnaKlavesa('N', 1, kOdchod, 15, 2, 6));
  klavesy.push_back(PevnaKlavesa('L', 2, kInformace, 20, 1, 5));
  return static_cast<int32_t>(klavesy.size());
}
