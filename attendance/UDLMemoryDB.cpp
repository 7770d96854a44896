/*
 * Acts as the attendance database in memory: each table is a TrvStringTable of texts in tables_,
 * with "" for NULL, and a few fixed forms of SELECT and INSERT are interpreted. Select takes a
 * statement apart, Vyber turns its condition into row numbers, and the loading methods copy those
 * cells out. Statements are logged in Prikazy, for some methods as a text describing the
 * operation. Switches such as ChybaInsert, ZtratitBlob and ChybaCommitu make chosen operations
 * fail. Tables must exist before they are queried, so VytvoritSchema comes first.
 */
#include "UDLMemoryDB.h"

#include "Classes.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "UGridParams.h"
#include "UKM_Pruchod.h"
#include "rvKalendar.h"
#include "rvSortList.h"
#include "rvSysUtil.h"

#include <cmath>

namespace {

// An optional minus and digits, nothing else: "-12" is a number, while "-", "+5" and "1.5" are
// not. The limit of 10 characters keeps std::stoll in Porovnat within its range.
bool Cislo(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Splits at a whole word (surrounded by blanks), dropping empty parts' blanks.
std::vector<std::string> SplitWord(const std::string& text, const std::string& word) {
  std::vector<std::string> parts;
  // The blanks keep the word from matching inside a longer one. The result has at least one part,
  // even for an empty text.
  const std::string sep = " " + word + " ";
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(
        Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return parts;
}

// -1, 0, 1: dates when the value was quoted and both read as dates, numbers
// when both are numbers, else texts.
int32_t Porovnat(const std::string& cell, const std::string& value, bool quoted) {
  // As dates, 1.2.2024 comes after 10.1.2024, while as texts it would come before it. A 0 from
  // StrToDateSafe counts as not a date and leaves the decision to the text comparison.
  if (quoted) {
    const double a = StrToDateSafe(cell), b = StrToDateSafe(value);
    if (a != 0 && b != 0) return a < b ? -1 : (a > b ? 1 : 0);
  }
  // As numbers 9 is less than 10; as texts it would be greater. An empty cell is not a number, so
  // it is compared as text and sorts before any non-empty value.
  if (!quoted && Cislo(cell) && Cislo(value)) {
    const int64_t a = std::stoll(cell), b = std::stoll(value);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return cell < value ? -1 : (cell > value ? 1 : 0);
}

}  // namespace

// Creates the table on first use and adds just the columns it lacks, so existing rows and columns
// stay. Callers that must refuse an unknown table look it up in tables_ before coming here.
TrvStringTable& TDLMemoryDB::Tabulka(const std::string& name,
                                     const std::vector<std::string>& columns) {
  auto& slot = tables_[name];
  if (!slot) slot = std::make_unique<TrvStringTable>();
  for (const std::string& c : columns)
    if (slot->IndexOfColName(c) < 0) slot->AddColumn(c);
  return *slot;
}

// The order of the columns here is the order in which SELECT * returns them. A repeated call adds
// nothing and keeps the rows.
void TDLMemoryDB::VytvoritSchema() {
  Tabulka("OSOBA", {"OSOBA", "OS_CISLO", "PRIJMENI", "JE_AKTIVNI", "DOCHAZKA", "PLATNOST_OD",
                    "PLATNOST_DO"});
  Tabulka("OSOBA_DL",
          {"OSOBA", "ROK", "MESIC", "UZAVRENO", "UZAVRENO_DT", "MEMO1", "MEMO2", "MEMO3", "BLOB1"});
  Tabulka("PARAMETR", {"PARAMETR", "CAS0", "CAS1", "CAS2"});
  Tabulka("PRUCHOD", {"PRUCHOD", "OSOBA", "DATUM", "CAS", "KOD", "SNIMAC", "JE_POVOLENO"});
  Tabulka("SVATEK", {"DEN", "MESIC", "ROK", "NAZEV", "JE_AKTIVNI"});
  Tabulka("PRERUSENI", {"KOD", "NAZEV", "ZAPOCITAT"});
}

void TDLMemoryDB::PridatRadek(const std::string& table,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> names;
  for (const auto& [n, v] : values) names.push_back(n);
  // The columns must exist before the values are set by name, so a row may bring columns the table
  // did not have until now.
  TrvStringTable& t = Tabulka(table, names);
  t.Append();
  for (const auto& [n, v] : values) t.SetValueByName(n, v);
}

// False means the query was not understood: unknown table, unknown column or unsupported operator.
// A valid query without a match returns true with no rows, and callers depend on that difference.
bool TDLMemoryDB::Vyber(const std::string& table, const std::string& condition,
                        std::vector<int32_t>& rows) {
  rows.clear();
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  TrvStringTable& t = *it->second;
  struct Cond {
    int32_t column;
    std::string op;
    std::string value;
    bool quoted;
  };
  std::vector<Cond> conds;
  // A blank condition leaves conds empty, and the loop below then accepts each row.
  if (!Trim(condition).empty()) {
    for (std::string part : SplitWord(condition, "AND")) {
      // A condition in parentheses, as the month list wraps the user's filter.
      part = Trim(part);
      if (part.size() >= 2 && part.front() == '(' && part.back() == ')')
        part = part.substr(1, part.size() - 2);
      static const std::string neniNull = " IS NOT NULL";
      // Tested before the operator search, since this form has none of the characters <, > and =.
      // The length must be strictly greater so that some text is left for the column name.
      if (part.size() > neniNull.size() &&
          part.compare(part.size() - neniNull.size(), neniNull.size(), neniNull) == 0) {
        Cond c{t.IndexOfColName(Trim(part.substr(0, part.size() - neniNull.size()))), "IS NOT NULL",
               std::string(), false};
        if (c.column < 0) return false;
        conds.push_back(c);
        continue;
      }
      // DATUM >= '1.2.2024' gives the column DATUM, the operator >= and the value 1.2.2024 marked
      // as quoted. The mark is kept because Porovnat compares quoted values as dates and unquoted
      // ones as numbers.
      size_t at = part.find_first_of("<>=");
      if (at == std::string::npos) return false;
      size_t end = part.find_first_not_of("<>=", at);
      Cond c;
      c.column = t.IndexOfColName(Trim(part.substr(0, at)));
      c.op = part.substr(at, end - at);
      c.value = Trim(part.substr(end));
      c.quoted = c.value.size() >= 2 && c.value.front() == '\'' && c.value.back() == '\'';
      // A doubled quote inside a quoted value stands for one: 'a''b' is compared as a'b.
      if (c.quoted) c.value = ReplaceSub(c.value.substr(1, c.value.size() - 2), "''", "'");
      // Boolean cells hold "A" and "N".
      if (!c.quoted && (c.value == "TRUE" || c.value == "FALSE"))
        c.value = c.value == "TRUE" ? "A" : "N";
      // The operators <, > and <> do get split off above but are refused here, so the whole query
      // fails instead of returning wrong rows.
      if (c.column < 0 || (c.op != "=" && c.op != ">=" && c.op != "<=")) return false;
      conds.push_back(c);
    }
  }
  // Row numbers count from 0 in the order of insertion, and a row is taken when all conditions
  // hold.
  for (int32_t r = 0; r < t.Count(); ++r) {
    bool ok = true;
    for (const Cond& c : conds) {
      if (c.op == "IS NOT NULL") {
        ok = !t.GetCell(c.column, r).empty();
        if (!ok) break;
        continue;
      }
      const int32_t cmp = Porovnat(t.GetCell(c.column, r), c.value, c.quoted);
      ok = c.op == "=" ? cmp == 0 : (c.op == ">=" ? cmp >= 0 : cmp <= 0);
      if (!ok) break;
    }
    if (ok) rows.push_back(r);
  }
  return true;
}

bool TDLMemoryDB::Select(const std::string& sql, std::string& table,
                         std::vector<std::string>& columns, std::vector<int32_t>& rows) {
  // Logged before the parsing, so refused statements appear in the log as well.
  Prikazy.push_back(sql);
  const std::string text = Trim(sql);
  if (text.rfind("SELECT ", 0) != 0) return false;
  const size_t from = text.find(" FROM ");
  if (from == std::string::npos) return false;
  // SELECT KOD,NAZEV FROM PRERUSENI WHERE KOD = 1 gives the list KOD,NAZEV, the table PRERUSENI
  // and the condition KOD = 1. Without WHERE the whole rest is taken as the table name.
  const std::string list = Trim(text.substr(7, from - 7));
  std::string rest = Trim(text.substr(from + 6));
  const size_t where = rest.find(" WHERE ");
  table = Trim(rest.substr(0, where));
  const std::string condition = where == std::string::npos ? std::string() : rest.substr(where + 7);
  if (!Vyber(table, condition, rows)) return false;
  // Vyber has already found the table, so this lookup cannot create an empty entry.
  TrvStringTable& t = *tables_[table];
  columns.clear();
  if (list == "*") {
    for (int32_t c = 0; c < t.ColCount(); ++c) columns.push_back(t.GetColName(c));
  } else {
    // SplitWord needs blanks around its separator, hence the padding of the commas: "A,B" becomes
    // "A , B" and then A and B.
    for (const std::string& part : SplitWord(ReplaceSub(list, ",", " , "), ",")) {
      if (t.IndexOfColName(part) < 0) return false;
      columns.push_back(part);
    }
  }
  return true;
}

// Takes INSERT statements only and returns false for anything else. ChybaInsert makes the call
// fail after the statement has been logged.
bool TDLMemoryDB::Torvane_Exec_SQL(const std::string& sql) {
  Prikazy.push_back(sql);
  const std::string text = Trim(sql);
  if (text.empty() || ChybaInsert) return false;
  // INSERT INTO T (A,B) VALUES (1,2)
  if (text.rfind("INSERT INTO ", 0) != 0) return false;
  // The first pair of parentheses holds the column names. The second runs to the last closing one,
  // so a value may itself contain parentheses.
  const size_t open1 = text.find('('), close1 = text.find(')');
  const size_t open2 = text.find('(', close1), close2 = text.rfind(')');
  if (open1 == std::string::npos || close1 == std::string::npos || open2 == std::string::npos)
    return false;
  const std::string table = Trim(text.substr(12, open1 - 12));
  std::vector<std::string> names =
      SplitWord(ReplaceSub(text.substr(open1 + 1, close1 - open1 - 1), ",", " , "), ",");
  std::vector<std::string> values =
      SplitWord(ReplaceSub(text.substr(open2 + 1, close2 - open2 - 1), ",", " , "), ",");
  // Names and values are paired by position, so their counts must agree. The table has to be known
  // already, because PridatRadek would otherwise create it.
  if (names.size() != values.size() || tables_.find(table) == tables_.end()) return false;
  std::vector<std::pair<std::string, std::string>> row;
  for (size_t i = 0; i < names.size(); ++i) row.emplace_back(names[i], values[i]);
  PridatRadek(table, row);
  return true;
}

bool TDLMemoryDB::Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                           const std::string& prefix, int32_t recordNo) {
  record.Clear();
  std::string table;
  std::vector<std::string> columns;
  std::vector<int32_t> rows;
  if (!Select(sql, table, columns, rows)) return false;
  // Records are counted from 1, so recordNo 1 is rows[0]. Beyond the last row the result is false
  // and the record stays empty.
  if (recordNo < 1 || recordNo > static_cast<int32_t>(rows.size())) return false;
  TrvStringTable& t = *tables_[table];
  for (const std::string& c : columns) {
    // The blob is read through Torvane_LoadBlobField instead. Empty cells are left out too, so a
    // NULL column looks to the caller like a missing key.
    if (c == "BLOB1") continue;
    const std::string v = t.GetCell(t.IndexOfColName(c), rows[recordNo - 1]);
    if (!v.empty()) record.Add(prefix + c, v);
  }
  return true;
}

int32_t TDLMemoryDB::Torvane_LoadStringTable(const std::string& sql, TrvStringTable& result) {
  result.SetFiltered(false);
  result.Clear();
  std::string table;
  std::vector<std::string> columns;
  std::vector<int32_t> rows;
  // The 0 for a refused statement is the same as for an empty result; NacistTabulku is the method
  // that tells the two apart.
  if (!Select(sql, table, columns, rows)) return 0;
  TrvStringTable& t = *tables_[table];
  for (const std::string& c : columns) result.AddColumn(c);
  for (int32_t r : rows) {
    result.Append();
    for (size_t c = 0; c < columns.size(); ++c)
      result.SetValue(static_cast<int32_t>(c), t.GetCell(t.IndexOfColName(columns[c]), r));
  }
  result.First();
  return result.Count();
}

bool TDLMemoryDB::Torvane_LoadBlobField(const std::string& table, const std::string& column,
                                        const std::string& condition, TMemoryStream& stream) {
  stream.Clear();
  Prikazy.push_back("SELECT " + column + " FROM " + table + " WHERE " + condition);
  std::vector<int32_t> rows;
  // Only the first matching row is read. No row and an empty cell both give false, with the stream
  // left empty.
  if (!Vyber(table, condition, rows) || rows.empty()) return false;
  TrvStringTable& t = *tables_[table];
  const std::string bytes = t.GetCell(t.IndexOfColName(column), rows[0]);
  if (bytes.empty()) return false;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; the caller is to read from the start.
  stream.Seek(0, TSeekOrigin::soBeginning);
  return true;
}

bool TDLMemoryDB::Torvane_SaveBlobField(const std::string& table, const std::string& column,
                                        const std::string& condition, TMemoryStream& stream) {
  Prikazy.push_back("UPDATE " + table + " SET " + column + " = :_PRM_" + column + " WHERE " +
                    condition);
  // The two switches differ in what the caller learns: ChybaUlozeniBlobu reports a failure, while
  // ZtratitBlob below reports success and stores nothing. A condition that cannot be evaluated
  // fails before ZtratitBlob is considered.
  if (ChybaUlozeniBlobu) return false;
  std::vector<int32_t> rows;
  if (!Vyber(table, condition, rows)) return false;
  if (ZtratitBlob) return true;
  TrvStringTable& t = Tabulka(table, {column});
  // Built with an explicit length, so zero bytes in the blob are kept.
  const std::string bytes(static_cast<const char*>(stream.Memory()),
                          static_cast<size_t>(stream.Size()));
  // All matching rows get the blob, and the call succeeds even when there is none.
  for (int32_t r : rows) t.SetCell(t.IndexOfColName(column), r, bytes);
  return true;
}

std::string TDLMemoryDB::ChybaZapisu() const {
  return ChybaUlozeniBlobu ? ChybaZapisuText : std::string();
}

bool TDLMemoryDB::NacistGridParams(const std::string& tabulka, TGridParams& params) {
  const auto it = Metadata.find(tabulka);
  // For a table without metadata params stays as the caller passed it.
  if (it == Metadata.end()) return false;
  params.Clear();
  params.TableName = tabulka;
  for (const auto& [jmeno, hodnota] : it->second) params.TableRow.AddOrSet(jmeno, hodnota);
  return true;
}

bool TDLMemoryDB::NacistNastaveni(const std::string& sekce, TrvSortStringStringList& radky) {
  const auto it = Nastaveni.find(sekce);
  if (it == Nastaveni.end()) return false;
  radky.Clear();
  for (const auto& [jmeno, hodnota] : it->second) radky.AddOrSet(jmeno, hodnota);
  return true;
}

bool TDLMemoryDB::UlozitNastaveni(const std::string& sekce, const TrvSortStringStringList& radky) {
  auto& ulozene = Nastaveni[sekce];
  // The section is replaced as a whole, so keys that the caller has dropped do not survive from an
  // earlier save.
  ulozene.clear();
  for (int32_t i = 0; i < radky.Count(); ++i)
    ulozene.emplace_back(radky.KeyAt(i), radky.ValueAt(i));
  return true;
}

void TDLMemoryDB::NacistSvatky(TrvKalendar& kalendar, int32_t rok) {
  kalendar.NastavRok(static_cast<uint16_t>(rok), false);
  // This statement is only logged. Its OR is beyond what Vyber can evaluate, so the loop below
  // applies the same conditions itself.
  Prikazy.push_back(
      " SELECT DEN,MESIC,NAZEV FROM SVATEK WHERE JE_AKTIVNI = TRUE AND  ((ROK IS NULL) OR (ROK = " +
      std::to_string(rok) + "))");
  auto it = tables_.find("SVATEK");
  if (it == tables_.end()) return;
  TrvStringTable& t = *it->second;
  for (int32_t r = 0; r < t.Count(); ++r) {
    const std::string roku = t.GetCell(t.IndexOfColName("ROK"), r);
    if (t.GetCell(t.IndexOfColName("JE_AKTIVNI"), r) != "A") continue;
    // An empty ROK is a holiday of every year: for rok 2024, rows with "" and "2024" pass and
    // "2023" is skipped.
    if (!roku.empty() && roku != std::to_string(rok)) continue;
    kalendar.NastavSvatek(StrToIntSafe(t.GetCell(t.IndexOfColName("MESIC"), r)),
                          StrToIntSafe(t.GetCell(t.IndexOfColName("DEN"), r)),
                          t.GetCell(t.IndexOfColName("NAZEV"), r));
  }
}

bool TDLMemoryDB::NacistTabulku(const std::string& sql, TrvStringTable& table) {
  std::string nazev;
  std::vector<std::string> sloupce;
  std::vector<int32_t> radky;
  // Run first just to tell a refused statement from one without rows. The load below runs Select
  // again, so a successful call leaves the statement in Prikazy twice.
  if (!Select(sql, nazev, sloupce, radky)) {
    table.Clear();
    return false;
  }
  Torvane_LoadStringTable(sql, table);
  return true;
}

bool TDLMemoryDB::VlozitPruchod(const TPruchodRadek& p) {
  Prikazy.push_back(kInsertPruchod);
  if (ChybaInsert) return false;
  const auto cislo = [](int64_t v) { return std::to_string(v); };
  // For Osoba, Snimac and Preruseni 0 means no reference and is stored as an empty cell, which IS
  // NOT NULL then leaves out. The other numbers keep their 0.
  const auto neboNull = [](int32_t v) { return v != 0 ? std::to_string(v) : std::string(); };
  // Columns that the schema does not have, such as ADRESA_IP, are added to the table with the
  // first passage inserted here.
  PridatRadek("PRUCHOD", {{"ADRESA_IP", p.AdresaIP},
                          {"ADRESA", cislo(p.Adresa)},
                          {"PORADI", cislo(p.Poradi)},
                          {"DATUM", DateToStr(p.Datum)},
                          {"CAS", TimeToStr(p.Cas)},
                          {"TS_DATUMCAS", cislo(p.TsDatumCas)},
                          {"KARTA", cislo(p.Karta)},
                          {"ID_CISLO", cislo(p.IdCislo)},
                          {"KOD", cislo(p.Kod)},
                          {"OSOBA", neboNull(p.Osoba)},
                          {"SNIMAC", neboNull(p.Snimac)},
                          {"JE_POVOLENO", p.Duvod == 0 ? "A" : "N"},
                          {"DUVOD", cislo(p.Duvod)},
                          {"JE_ODCHOD", p.JeOdchod ? "A" : "N"},
                          {"PRERUSENI", neboNull(p.Preruseni)},
                          {"SCAN_KOD", cislo(p.ScanKod)}});
  return true;
}

bool TDLMemoryDB::ZacitTransakci() {
  // Transactions do not nest: a second start is refused while one is open.
  if (Transakce > 0) return false;
  ++Transakce;
  predTransakci_.clear();
  // The copy is made only when a commit is due to fail, as nothing else restores it. ChybaCommitu
  // therefore has to be set before the transaction starts; set later, it would find no copies and
  // the rollback would leave the tables empty.
  if (ChybaCommitu > 0) {
    for (const auto& [name, t] : tables_) {
      TKopie& kopie = predTransakci_[name];
      for (int32_t c = 0; c < t->ColCount(); ++c) kopie.Sloupce.push_back(t->GetColName(c));
      for (int32_t r = 0; r < t->Count(); ++r) {
        kopie.Radky.emplace_back();
        for (int32_t c = 0; c < t->ColCount(); ++c) kopie.Radky.back().push_back(t->GetCell(c, r));
      }
    }
  }
  return true;
}

bool TDLMemoryDB::UkoncitTransakci() {
  // Ending without an open transaction succeeds and counts neither as confirmed nor as returned.
  if (Transakce == 0) return true;
  --Transakce;
  // ChybaCommitu says which commit fails. With 2, the first lowers it to 1 and succeeds, the
  // second lowers it to 0 and is rolled back, and later ones succeed again.
  if (ChybaCommitu == 0 || --ChybaCommitu > 0) {
    ++Potvrzeno;
    predTransakci_.clear();
    return true;
  }
  // Rolled back: each table as it was, one made meanwhile empty.
  for (auto& [name, t] : tables_) {
    const auto kopie = predTransakci_.find(name);
    t->Clear();
    if (kopie == predTransakci_.end()) continue;
    // The columns come back first, since the cells are then set by column index.
    for (const std::string& sloupec : kopie->second.Sloupce) t->AddColumn(sloupec);
    for (const auto& radek : kopie->second.Radky) {
      t->Append();
      for (size_t c = 0; c < radek.size(); ++c) t->SetValue(static_cast<int32_t>(c), radek[c]);
    }
  }
  predTransakci_.clear();
  ++Vraceno;
  return false;
}

bool TDLMemoryDB::UlozitSaldo(int32_t osoba, const TDLSaldo& saldo) {
  Prikazy.push_back("UPDATE OSOBA " + std::to_string(osoba));
  TrvStringTable& t = Tabulka("OSOBA", {"OSOBA"});
  const int32_t sOsoba = t.IndexOfColName("OSOBA");
  for (int32_t r = 0; r < t.Count(); ++r) {
    // The cell is compared as a number, so blanks around it do not matter. Only the first matching
    // row is updated; without one the result is false.
    if (StrToIntDef(Trim(t.GetCell(sOsoba, r)), 0) != osoba) continue;
    const auto nastavit = [&](const std::string& sloupec, const std::string& hodnota) {
      // The balance columns are not part of the schema and are added when first written.
      if (t.IndexOfColName(sloupec) < 0) t.AddColumn(sloupec);
      t.SetCell(t.IndexOfColName(sloupec), r, hodnota);
    };
    nastavit("PLNE_JMENO", saldo.PlneJmeno);
    // Indexes 0 to 3 go to the columns SNIMAC_TEXT1 to SNIMAC_TEXT4.
    for (int32_t i = 0; i < 4; ++i)
      nastavit("SNIMAC_TEXT" + std::to_string(i + 1), saldo.SnimacText[i]);
    nastavit("SNIMAC_TEXT_INFO", saldo.SnimacTextInfo);
    nastavit("SALDO", std::to_string(saldo.Saldo));
    nastavit("SALDO_DATUM", DateToStr(saldo.SaldoDatum));
    return true;
  }
  return false;
}
