#pragma once
// An in-memory stand-in for the application database behind TDochListDB, for
// the evaluation's tests and fixtures: one string table per database table
// (cells are texts, "A"/"N" for Booleans, empty for NULL; the BLOB column
// BLOB1 keeps its bytes in the cell). It answers exactly the statements the
// evaluation sends: SELECT of all or named columns from one table with
// "COLUMN op value" conditions joined by AND (op =, >=, <=; quoted values are
// dates or texts, TRUE and FALSE Booleans; "COLUMN IS NOT NULL"; a
// condition may stand in parentheses), INSERT INTO table (columns) VALUES (numbers), the BLOB
// read and write, and the holidays of a year. Anything else fails, as a
// database refuses an unknown statement.

#include "UTDochListDB.h"
#include "rvTypy.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TDLMemoryDB : public TDochListDB {
 public:
  // The table of that name, created with the columns when missing.
  TrvStringTable& Tabulka(const std::string& name, const std::vector<std::string>& columns = {});
  // The tables the evaluation reads, empty, with their columns.
  void VytvoritSchema();
  // Appends a row of name -> text pairs (unknown names add columns).
  void PridatRadek(const std::string& table,
                   const std::vector<std::pair<std::string, std::string>>& values);

  bool Torvane_Exec_SQL(const std::string& sql) override;
  bool Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                const std::string& prefix = std::string(),
                                int32_t recordNo = 1) override;
  int32_t Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table) override;
  bool Torvane_LoadBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TMemoryStream& stream) override;
  bool Torvane_SaveBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TMemoryStream& stream) override;
  // ChybaZapisuText while the BLOB write fails (ChybaUlozeniBlobu).
  std::string ChybaZapisu() const override;
  void NacistSvatky(TrvKalendar& kalendar, int32_t rok) override;
  bool NacistTabulku(const std::string& sql, TrvStringTable& table) override;
  // The passage as a row of PRUCHOD (NULL columns empty, DATUM and CAS as
  // date and time texts).
  bool VlozitPruchod(const TPruchodRadek& pruchod) override;
  bool ZacitTransakci() override;
  // A failing commit (ChybaCommitu) puts every table back as it was when
  // the transaction began.
  bool UkoncitTransakci() override;
  // The person's row of OSOBA takes the values (SALDO_DATUM as a date text).
  bool UlozitSaldo(int32_t osoba, const TDLSaldo& saldo) override;
  // The metadata rows (Metadata, by table) and the user's settings
  // (Nastaveni, by section).
  bool NacistGridParams(const std::string& tabulka, TGridParams& params) override;
  bool NacistNastaveni(const std::string& sekce, TrvSortStringStringList& radky) override;
  bool UlozitNastaveni(const std::string& sekce, const TrvSortStringStringList& radky) override;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> Metadata;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> Nastaveni;
  // Transactions begun and not yet ended, committed, and rolled back by a
  // failed commit.
  int32_t Transakce = 0;
  int32_t Potvrzeno = 0;
  int32_t Vraceno = 0;

  // Every statement received, in order.
  std::vector<std::string> Prikazy;
  // Faults on request: the INSERT fails; the BLOB write fails; the BLOB
  // write reports success and stores nothing.
  bool ChybaInsert = false;
  bool ChybaUlozeniBlobu = false;
  bool ZtratitBlob = false;
  std::string ChybaZapisuText;
  // The commit of the n-th transaction ended from now fails (1: the next).
  int32_t ChybaCommitu = 0;

 private:
  // The rows of the table meeting the condition; false for a statement it does not know.
  bool Vyber(const std::string& table, const std::string& condition, std::vector<int32_t>& rows);
  bool Select(const std::string& sql, std::string& table, std::vector<std::string>& columns,
              std::vector<int32_t>& rows);

  std::map<std::string, std::unique_ptr<TrvStringTable>> tables_;
  // The tables' columns and cells when the transaction began, taken only
  // while a failing commit is asked for.
  struct TKopie {
    std::vector<std::string> Sloupce;
    std::vector<std::vector<std::string>> Radky;
  };
  std::map<std::string, TKopie> predTransakci_;
};
