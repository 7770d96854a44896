// Storing the passages of a reading: lookups, new readers and cards, the
// backup text files and PRUCHOD.

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "DBFields.h"
#include "Logger.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UKM_MainThread.h"
#include "UKM_Pruchod.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvMinutes.h"
#include "rvSysUtil.h"
#include "rvTypyCompare.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Snímač je aktivní / není aktivní
constexpr char kSnimacAktivni[] = "Sn\xedma\xe8 je aktivn\xed";
constexpr char kSnimacNeaktivni[] = "Sn\xedma\xe8 nen\xed aktivn\xed";

// At least ten upper-case hexadecimal digits with leading zeros: 255 becomes "00000000FF". A
// larger number is not cut but takes up to 16 digits, which the buffer holds.
std::string KartaHex(int64_t karta) {
  char text[32];
  std::snprintf(text, sizeof text, "%010" PRIX64, static_cast<uint64_t>(karta));
  return text;
}

std::string Prefix(const std::string& ip, int32_t adresa) {
  return "[" + ip + ":" + std::to_string(adresa) + "] ";
}

}  // namespace

// ---- duplicate cache -----------------------------------------------------------

void TKM_PruchodyCache::Clear() {
  keys_.clear();
  spans_.clear();
  rowsRead_ = 0;
}

// Makes the stored passages of one reader between two packed times, both included, available to
// Contains. Each reader has one unbroken span, and just the parts outside it are read: with 100 to
// 200 loaded, a request for 50 to 250 reads 50 to 99 and 201 to 250. An empty range does nothing.
void TKM_PruchodyCache::Load(TADBDatabase& db, int32_t snimac, int32_t from, int32_t to) {
  if (from > to) return;
  for (TSpan& span : spans_) {
    if (span.Snimac != snimac) continue;
    if (from < span.From) {
      LoadSpan(db, snimac, from, span.From - 1);
      // Moved after the read has succeeded. If LoadSpan throws, the span does not claim times
      // whose keys are missing, and a later call reads them again.
      span.From = from;
    }
    if (to > span.To) {
      // Starts right after the old end even when the request lies further on: with 100 to 200
      // loaded, a request for 300 to 400 reads 201 to 400. Otherwise the span would cover a gap
      // that was not read.
      LoadSpan(db, snimac, span.To + 1, to);
      span.To = to;
    }
    return;
  }
  LoadSpan(db, snimac, from, to);
  spans_.push_back(TSpan{snimac, from, to});
}

// Reads the rows of one reader in the given range into keys_, without touching spans_, which is
// the task of Load. Database errors pass through to the caller.
void TKM_PruchodyCache::LoadSpan(TADBDatabase& db, int32_t snimac, int32_t from, int32_t to) {
  if (snimac == 0) {
    // Stored passages without a reader; a missing SNIMAC is 0 in every key.
    TADBQuery query(nullptr);
    query.SetDatabaseName(db.DatabaseName());
    query.SetSQLText(
        "SELECT TS_DATUMCAS,KARTA FROM PRUCHOD WHERE (SNIMAC IS NULL OR SNIMAC = 0) AND "
        "TS_DATUMCAS >= " +
        std::to_string(from) + " AND TS_DATUMCAS <= " + std::to_string(to));
    query.Open();
    TField* ts = query.FieldByName("TS_DATUMCAS");
    TField* karta = query.FieldByName("KARTA");
    for (query.First(); !query.Eof(); query.Next()) {
      keys_.insert(
          TKey{0, ts->IsNull() ? 0 : ts->AsInteger(), karta->IsNull() ? 0 : karta->AsLargeInt()});
      ++rowsRead_;
    }
    query.Close();
    return;
  }
  // A range of the index on (SNIMAC, TS_DATUMCAS, KARTA): only the rows of
  // this reader between the two times are read.
  TADBTable table(nullptr);
  table.SetDatabaseName(db.DatabaseName());
  table.SetTableName("PRUCHOD");
  table.SetIndexName("IDX_PRUCHOD_SNIMAC_TS_KARTA");
  table.Open();
  // Fills in one end of the range while the table is in range editing. Two key fields are
  // compared, so KARTA does not narrow the range, and the non-exclusive setting keeps rows lying
  // exactly on the end.
  auto bound = [&](int32_t ts) {
    table.FieldByName("SNIMAC")->SetAsInteger(snimac);
    table.FieldByName("TS_DATUMCAS")->SetAsInteger(ts);
    table.SetKeyFieldCount(2);
    table.SetKeyExclusive(false);
    table.Post();
  };
  table.EditRangeStart();
  bound(from);
  table.EditRangeEnd();
  bound(to);
  table.ApplyRange();
  TField* ts = table.FieldByName("TS_DATUMCAS");
  TField* karta = table.FieldByName("KARTA");
  for (table.First(); !table.Eof(); table.Next()) {
    // A missing card number becomes 0, so that the key can still be compared.
    keys_.insert(TKey{snimac, ts->AsInteger(), karta->IsNull() ? 0 : karta->AsLargeInt()});
    ++rowsRead_;
  }
  table.Close();
}

// ---- the reading -----------------------------------------------------------------

bool TKM_MainThread::DB_OffLineZaznamyStart() {
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return false;
  try {
    insert_->Close();
    insert_->SetDatabaseName(database_->DatabaseName());
    if (!insertPrepared_) {
      insert_->SetSQLText(kInsertPruchod);
      insert_->Prepare();
      insertPrepared_ = true;
    }
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("DB_OffLineZaznamyStart: ") + e.what());
    // Makes the next start prepare the statement anew, and until then DB_OffLineZaznamy refuses
    // frames.
    insertPrepared_ = false;
    return false;
  }
  pocetZaznamu_ = 0;
  LoadCaches();
  return true;
}

// Fills the lookups that let a record be checked without a query of its own. They show the
// database as it was at the start of the reading; readers and cards added during it are entered by
// ZkontrolovatZaznamy.
void TKM_MainThread::LoadCaches() {
  TADBDatabase* db = database_.get();
  auto count = [](const char* name, int32_t n) {
    KM_MainThreadLog().Debug(std::string(name) + ".Count: " + std::to_string(n));
  };
  count("FDBKartaIDCislo", rvADB_GetSortStringStringListFromSQL(
                               db, "SELECT KARTA,ID_CISLO FROM KARTA WHERE JE_AKTIVNI = TRUE",
                               "KARTA", "ID_CISLO", &FDBKartaIDCislo, 0));
  // Holds just the active cards with a holder. A card found in FDBKartaIDCislo but not here is
  // accepted with Osoba 0.
  count("FDBKartaOsoba",
        rvADB_GetSortStringStringListFromSQL(
            db, "SELECT KARTA,OSOBA FROM KARTA WHERE JE_AKTIVNI = TRUE AND OSOBA IS NOT NULL",
            "KARTA", "OSOBA", &FDBKartaOsoba, 0));
  count("FDBNeaktivniKarty",
        rvADB_GetSortStringListFromSQL(db, "SELECT KARTA FROM KARTA WHERE JE_AKTIVNI = FALSE",
                                       "KARTA", &FDBNeaktivniKarty, 0));
  // The key is the IP address, a tab and the reader address. ZkontrolovatZaznamy builds the same
  // text, so a change of the separator has to be made in both places.
  count("FDBAdresaSnimac",
        rvADB_GetSortStringStringListFromSQL(
            db, "SELECT ADRESA_IP,ADRESA,SNIMAC FROM SNIMAC WHERE JE_AKTIVNI = TRUE", "ADRESA_IP",
            "\t", "ADRESA", "SNIMAC", "", "", &FDBAdresaSnimac, 0));
  count("FDBNeaktivniSnimace",
        rvADB_GetSortStringListFromSQL(
            db, "SELECT ADRESA_IP,ADRESA FROM SNIMAC WHERE JE_AKTIVNI = FALSE",
            std::vector<std::string>{"ADRESA_IP", "ADRESA"}, "\t", &FDBNeaktivniSnimace, 0));
  count("FDBKodPreruseni",
        rvADB_GetSortStringStringListFromSQL(db, "SELECT KOD,PRERUSENI FROM PRERUSENI", "KOD",
                                             "PRERUSENI", &FDBKodPreruseni, 0));
  // The stored passages are loaded frame by frame, only where they can collide.
  FDBPruchody.Clear();
  count("FDBPruchody", 0);
}

// Ends a reading by closing the statement and emptying the caches. insertPrepared_ is left alone,
// so the next start does not prepare again.
void TKM_MainThread::DB_OffLineZaznamyStop() {
  TCriticalSectionGuard guard(lock_);
  try {
    if (insert_) insert_->Close();
    FDBKartaIDCislo.Clear();
    FDBKartaOsoba.Clear();
    FDBNeaktivniKarty.Clear();
    FDBAdresaSnimac.Clear();
    FDBNeaktivniSnimace.Clear();
    FDBKodPreruseni.Clear();
    FDBPruchody.Clear();
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("DB_OffLineZaznamyStop: ") + e.what());
  }
}

// One passage as ten tab-separated fields. The time appears twice, readable in the fifth field and
// packed in the last, where it equals the time used in the duplicate key.
std::string TKM_MainThread::PruchodLine(const TSnimacOffLineZaznam& z) {
  const char tab = '\t';
  std::string line = z.IP;
  line += tab + std::to_string(z.Adresa);
  // The record's position divided by 32, the number also stored as Poradi: position 64 gives 2.
  line += tab + std::to_string(z.Pozice >> 5);
  line += tab + KartaHex(z.Karta);
  line += tab + FormatDateTime("d.m.yyyy hh:nn:ss", z.DatumCas);
  line += tab + std::to_string(z.Kod);
  line += tab + std::to_string(z.ScanKod);
  // The conversion to std::string is needed: a char added to a plain literal would move the
  // pointer instead of joining the text.
  line += tab + std::string(z.JeOdchod ? "1" : "0");
  line += tab + std::to_string(z.Duvod);
  line += tab + std::to_string(DateTimeToPacked(z.DatumCas));
  return line;
}

void TKM_MainThread::AppendLine(const std::string& file, const std::string& line) {
  // An empty file name switches that file off.
  if (!file.empty()) AppendTextLine(file, line, false);
}

// Reads SNIMAC and the active state straight from the database, past the caches. A result of 0
// means there is no such reader, and aktivni is then false.
int32_t TKM_MainThread::ReadSnimac(const std::string& ip, int32_t adresa, bool& aktivni) {
  aktivni = false;
  TrvSortStringStringList row;
  if (!rvADB_GetRecordFromSQL(database_.get(),
                              "SELECT SNIMAC,JE_AKTIVNI FROM SNIMAC WHERE ADRESA_IP = " +
                                  QuoteSql(ip) + " AND ADRESA = " + std::to_string(adresa),
                              &row, "", 1))
    return 0;
  aktivni = row.ValueOf("JE_AKTIVNI") == rvADBTrueText;
  return StrToIntSafe(row.ValueOf("SNIMAC"));
}

// Takes one frame of a reading through check, duplicate lookup and storing. True tells the caller
// not to acknowledge it and to stop, false to go on. An empty frame gives false, a requested stop
// or a lost connection true.
bool TKM_MainThread::DB_OffLineZaznamy(TKM_TcpThread* sender, const TSnimacOffLineZaznamy& records,
                                       int32_t count, int32_t position, int32_t invalid) {
  if (records.empty()) return false;
  if (Zastavit.load()) return true;
  // The engine does not let two threads use one table of a shared
  // connection at once: every use of the connection holds the lock.
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected() || !insertPrepared_) return true;

  const std::vector<TPruchodItem> items = ZkontrolovatZaznamy(records);
  // Without the stored keys a record could go in twice: the frame is
  // refused and comes again at the next reading.
  if (!NacistUlozenePruchody(records, items)) return true;
  int32_t novych = 0;
  // Nothing of the frame is stored: it is not acknowledged and comes again.
  if (!UlozitPruchody(records, items, novych)) return true;
  return RozdelitCteni(sender, records, count, position, invalid, novych);
}

// Returns one item per record at the same index, which the later steps rely on. A record left by
// continue stays unaccepted and ends up in the file for inactive ones.
std::vector<TKM_MainThread::TPruchodItem> TKM_MainThread::ZkontrolovatZaznamy(
    const TSnimacOffLineZaznamy& records) {
  std::vector<TPruchodItem> items(records.size());
  // a. and b.: the reader and the card of every record.
  for (size_t i = 0; i < records.size(); ++i) {
    const TSnimacOffLineZaznam& z = records[i];
    TPruchodItem& item = items[i];
    const std::string readerKey = z.IP + "\t" + std::to_string(z.Adresa);
    item.Snimac = StrToIntSafe(FDBAdresaSnimac.ValueOf(readerKey));
    if (item.Snimac == 0) {
      // A reader known to be inactive is settled here without a query; the refusal below adds to
      // the same list, so later records of that reader stop here too.
      if (FDBNeaktivniSnimace.IndexOf(readerKey) >= 0) continue;
      // A reader missing from the caches is added when the settings allow,
      // then read back, so that this record and the later ones of the
      // reading get its SNIMAC, or are refused when it is inactive or absent.
      DB_UlozitNovySnimac(z.IP, z.Adresa);
      bool aktivni = false;
      item.Snimac = ReadSnimac(z.IP, z.Adresa, aktivni);
      if (item.Snimac == 0 || !aktivni) {
        FDBNeaktivniSnimace.Add(readerKey);
        item.Snimac = 0;
        continue;
      }
      FDBAdresaSnimac.Add(readerKey, std::to_string(item.Snimac));
    }
    const std::string kartaText = std::to_string(z.Karta);
    if (FDBNeaktivniKarty.IndexOf(kartaText) >= 0) continue;
    item.IdCislo = StrToIntSafe(FDBKartaIDCislo.ValueOf(kartaText));
    if (item.IdCislo != 0) {
      item.Osoba = StrToIntSafe(FDBKartaOsoba.ValueOf(kartaText));
    } else {
      bool aktivni = false;
      int32_t idCislo = 0;
      // False when the card is already in the table, may not be added or could not be inserted.
      // This outcome is not cached, so another record with the same card asks again.
      if (!DB_UlozitNovouKartu(z.IP, z.Adresa, z.Karta, aktivni, idCislo)) continue;
      if (!aktivni) {
        // A card stored as inactive is remembered, so that its further passages are refused by the
        // lookup above.
        FDBNeaktivniKarty.Add(kartaText);
        continue;
      }
      item.IdCislo = idCislo;
      FDBKartaIDCislo.Add(kartaText, std::to_string(idCislo));
    }
    item.Accepted = true;
  }
  return items;
}

// Gives UlozitPruchody the keys it compares with. Refused records are left out, since they are not
// inserted and would widen the range for nothing.
bool TKM_MainThread::NacistUlozenePruchody(const TSnimacOffLineZaznamy& records,
                                           const std::vector<TPruchodItem>& items) {
  // The stored passages these records can meet, per reader over their span of times.
  try {
    std::map<int32_t, std::pair<int32_t, int32_t>> spans;
    for (size_t i = 0; i < records.size(); ++i) {
      if (!items[i].Accepted) continue;
      const int32_t packed = DateTimeToPacked(records[i].DatumCas);
      // The first record of a reader sets both ends, later ones stretch them: times 500, 300 and
      // 700 give the span 300 to 700. The records need not come in order of time.
      auto [it, added] = spans.try_emplace(items[i].Snimac, packed, packed);
      if (!added) {
        it->second.first = std::min(it->second.first, packed);
        it->second.second = std::max(it->second.second, packed);
      }
    }
    for (const auto& [snimac, span] : spans)
      FDBPruchody.Load(*database_, snimac, span.first, span.second);
    return true;
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("DB_OffLineZaznamy: ") + e.what());
    WriteErrorLog(e.what(), true, "DB_OffLineZaznamy");
    return false;
  }
}

// Fills one PRUCHOD row from the record and its checked item, then runs the prepared statement.
// Errors go to the caller, which logs them and carries on with the next record. A Kod without a
// match in the cache gives Preruseni 0.
void TKM_MainThread::VlozitPruchod(const TSnimacOffLineZaznam& z, const TPruchodItem& item,
                                   int32_t packed) {
  const int32_t preruseni = StrToIntSafe(FDBKodPreruseni.ValueOf(std::to_string(z.Kod)));
  TPruchodRadek r;
  r.AdresaIP = z.IP;
  r.Adresa = z.Adresa;
  r.Poradi = static_cast<int32_t>(z.Pozice >> 5);
  // The whole part is the day and the fraction the time of day: 45000.75 splits into 45000 and
  // 0.75, which is 18:00.
  r.Datum = std::trunc(z.DatumCas);
  r.Cas = z.DatumCas - r.Datum;
  r.TsDatumCas = packed;
  r.Karta = z.Karta;
  r.IdCislo = item.IdCislo;
  // Keeps the low 32 bits, so values from 2147483648 up turn negative: 4294967295 becomes -1.
  r.Kod = static_cast<int32_t>(static_cast<uint32_t>(z.Kod));
  r.Osoba = item.Osoba;
  r.Snimac = item.Snimac;
  r.Preruseni = preruseni;
  r.Duvod = z.Duvod;
  r.JeOdchod = z.JeOdchod;
  r.ScanKod = z.ScanKod;
  NastavitPruchod(*insert_, r);
  insert_->ExecSQL();
}

bool TKM_MainThread::UlozitPruchody(const TSnimacOffLineZaznamy& records,
                                    const std::vector<TPruchodItem>& items, int32_t& novych) {
  // c. and d.: the backup files, then PRUCHOD for the new ones, in one
  // transaction, so that the frame is acknowledged only once it is stored.
  std::vector<TKM_PruchodyCache::TKey> added;
  // Set when the transaction was started here. One already running belongs to the caller, and is
  // then neither committed nor rolled back in this method.
  bool ownTransaction = false;
  try {
    if (!database_->InTransaction()) {
      database_->StartTransaction();
      ownTransaction = true;
    }
  } catch (const std::exception& e) {
    KM_MainThreadLog().Error(std::string("DB_OffLineZaznamy: ") + e.what());
  }
  const std::string zaloha = SouborZaloha, kopie = SouborKopie, neaktivni = SouborNeaktivni,
                    duplicitni = SouborDuplicitni;
  for (size_t i = 0; i < records.size(); ++i) {
    const TSnimacOffLineZaznam& z = records[i];
    const TPruchodItem& item = items[i];
    std::string line;
    // A passage whose text cannot be built is still checked and stored; its line in the files is
    // then empty.
    try {
      line = PruchodLine(z);
    } catch (...) {
      LogCaught(KM_MainThreadLog(), "DB_OffLineZaznamy: a passage's backup line");
    }
    if (!item.Accepted) {
      AppendLine(neaktivni, line);
      continue;
    }
    // Written before the duplicate check, so the backup holds repeated passages as well. The files
    // are outside the transaction and a rollback does not take lines back.
    AppendLine(zaloha, line);
    AppendLine(kopie, line);
    const int32_t packed = DateTimeToPacked(z.DatumCas);
    // Reader, packed time and card identify a passage. Kod and Duvod are not part of it, so two
    // records differing just in those count as the same.
    const TKM_PruchodyCache::TKey key{item.Snimac, packed, z.Karta};
    if (FDBPruchody.Contains(key)) {
      KM_MainThreadLog().Debug("Duplicitni pruchod: " + line);
      AppendLine(duplicitni, line);
      continue;
    }
    try {
      VlozitPruchod(z, item, packed);
      KM_MainThreadLog().Debug("Novy pruchod do DB: " + line);
    } catch (const std::exception& e) {
      // Kept in the backup file, from which the month list can restore it.
      KM_MainThreadLog().Error(std::string("DB_OffLineZaznamy: ") + e.what());
      WriteErrorLog(e.what(), true, "DB_OffLineZaznamy");
    }
    // Entered at once, so that a second record with this key later in the same frame is found as a
    // duplicate.
    FDBPruchody.Add(key);
    added.push_back(key);
  }
  if (ownTransaction) {
    try {
      database_->Commit();
    } catch (const std::exception& e) {
      KM_MainThreadLog().Error(std::string("DB_OffLineZaznamy: ") + e.what());
      WriteErrorLog(e.what(), true, "DB_OffLineZaznamy");
      try {
        database_->Rollback();
      } catch (...) {
        LogCaught(KM_MainThreadLog(), "DB_OffLineZaznamy: Rollback");
      }
      // Takes back exactly the keys this frame brought in. Left in the cache, they would turn the
      // repeated frame into duplicates and its passages would not reach PRUCHOD.
      for (const auto& key : added) FDBPruchody.Remove(key);
      return false;
    }
  }
  novych = static_cast<int32_t>(added.size());
  return true;
}

// Decides whether the reading is cut after this frame, so that one reader with many passages does
// not hold up the queue. Needs a non-empty frame, which DB_OffLineZaznamy has checked, because the
// last record names the reader in the log.
bool TKM_MainThread::RozdelitCteni(TKM_TcpThread* sender, const TSnimacOffLineZaznamy& records,
                                   int32_t count, int32_t position, int32_t invalid,
                                   int32_t novych) {
  // Only new passages count toward the cut. The frame that reaches it is
  // refused and comes first in the next reading, where it is all duplicates:
  // counting those again would refuse a frame of 250 or more records at
  // every reading, and the reader would never get past it.
  pocetZaznamu_ += novych;
  if (pocetZaznamu_ < K_MAX_ZAZNAMU_CTENI) return false;
  if (count > 0) {
    const TSnimacOffLineZaznam& last = records.back();
    Log(Prefix(last.IP, last.Adresa) + "  Pocet pruchodu: " + std::to_string(count) +
            "  Vycteno: " + std::to_string(position) +
            "  Vycteno: " + std::to_string(static_cast<int64_t>(position) * 100 / count) +
            " %  Pocet chyb: " + std::to_string(invalid),
        2);
  }
  // Without a sender no follow-up task is queued, but the reading is cut all the same.
  if (sender != nullptr) {
    // The reading goes on as a new task at the end of the queue.
    std::string id;
    AddTask(sender->Host(), sender->Address(), K_OP_NACIST_PRUCHODY, id);
  }
  pocetZaznamu_ = 0;
  return true;
}

// ---- new readers and cards -------------------------------------------------------

bool TKM_MainThread::DB_UlozitNovySnimac(const std::string& ip, int32_t adresa) {
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return false;
  const std::string where =
      " WHERE ADRESA_IP = " + QuoteSql(ip) + " AND ADRESA = " + std::to_string(adresa);
  TrvSortStringStringList row;
  if (rvADB_GetRecordFromSQL(database_.get(), "SELECT SNIMAC FROM SNIMAC" + where, &row, "", 1) ||
      !NeznameSnimaceDoDB)
    return false;
  const std::string name = ip + " - " + std::to_string(adresa);
  TADBQuery query(nullptr);
  query.SetDatabaseName(database_->DatabaseName());
  if (!rvADB_Exec_SQL(&query, "INSERT INTO SNIMAC (ADRESA_IP,ADRESA,NAZEV) VALUES (" +
                                  QuoteSql(ip) + "," + std::to_string(adresa) + "," +
                                  QuoteSql(name) + ") "))
    return false;
  Log(Prefix(ip, adresa) + "Novy snimac do DB", 2);
  Post(WM_KM_UDAJE_SNIMACE, 0, 0);
  bool aktivni = false;
  // The insert does not set JE_AKTIVNI, so the value the database gave the new row is read back
  // for the task log.
  rvADB_GetFieldFromSQLAsBoolean(database_.get(), "SELECT JE_AKTIVNI FROM SNIMAC" + where,
                                 "JE_AKTIVNI", aktivni, 1);
  AddTasksLogRow(ip, std::to_string(adresa), K_OP_NOVY_SNIMAC, "NovySnimac",
                 aktivni ? kSnimacAktivni : kSnimacNeaktivni);
  UlozitTasksLog();
  return true;
}

// Adds an unknown card. True means inserted, not usable: aktivni follows the setting and has to be
// checked separately. When false is returned, aktivni is false and idCislo 0.
bool TKM_MainThread::DB_UlozitNovouKartu(const std::string& ip, int32_t adresa, int64_t karta,
                                         bool& aktivni, int32_t& idCislo) {
  aktivni = false;
  idCislo = 0;
  TCriticalSectionGuard guard(lock_);
  if (!DBConnected()) return false;
  const std::string text = std::to_string(karta);
  const std::string select = "SELECT ID_CISLO FROM KARTA WHERE KARTA = " + text;
  TrvSortStringStringList row;
  if (rvADB_GetRecordFromSQL(database_.get(), select, &row, "", 1) || !NeznameKartyDoDB)
    return false;
  const std::string hex = KartaHex(karta);
  // Noted before the insert, so the number is on file even if the insert fails.
  if (!SouborKarty.empty()) AppendTextLine(SouborKarty, NowText() + " " + hex + "\t" + text, false);
  TADBQuery query(nullptr);
  query.SetDatabaseName(database_->DatabaseName());
  if (!rvADB_Exec_SQL(&query, "INSERT INTO KARTA (KARTA,JE_AKTIVNI) VALUES (" + text + "," +
                                  (AktivovatNeznameKarty ? "TRUE" : "FALSE") + ") "))
    return false;
  aktivni = AktivovatNeznameKarty;
  std::string id;
  // ID_CISLO is not among the inserted values, so it is read back by the card number; the caller
  // stores it with the passage and in its cache.
  rvADB_GetFieldFromSQLAsString(database_.get(), select, "ID_CISLO", 1, id);
  idCislo = StrToIntSafe(id);
  const std::string data = hex + " = " + text + " IDCislo:" + std::to_string(idCislo);
  Log(Prefix(ip, adresa) + "Nova karta do DB: " + data, 2);
  AddTasksLogRow(ip, std::to_string(adresa), K_OP_NOVA_KARTA, "NovaKarta", data);
  UlozitTasksLog();
  return true;
}
