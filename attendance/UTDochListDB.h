#pragma once
// The database operations the attendance evaluation and the month list
// need, and nothing more.
// The application's data module serves them over the application database;
// a test or a tool serves them from memory. The evaluation builds the SQL
// texts itself, so every implementation receives the same statements.
//
// None of these raises: a failure gives false, 0 or leaves the target empty,
// as the data module's helpers do.

#include <cstdint>
#include <exception>
#include <string>

class TGridParams;
class TMemoryStream;
struct TPruchodRadek;
class TrvKalendar;
class TrvSortStringStringList;
class TrvStringTable;

// A person's balance up to yesterday and the texts of the readers' displays,
// as the recomputation writes them into the person's row of OSOBA.
struct TDLSaldo {
  std::string PlneJmeno;
  std::string SnimacText[4];
  std::string SnimacTextInfo;
  int32_t Saldo = 0;
  double SaldoDatum = 0;
};

// A failed write's reason as the user reads it: the system's reason (in
// Czech) of the file operation behind the error; empty when it had none.
std::string ChybaZapisuZVyjimky(const std::exception& e);

class TDochListDB {
 public:
  virtual ~TDochListDB() = default;

  // True when the trimmed text is not empty and ran without error.
  virtual bool Torvane_Exec_SQL(const std::string& sql) = 0;
  // Clears the list; for the record with that 1-based number, prefix + column
  // name -> text of each non-NULL column that is not a BLOB (Booleans "A" or
  // "N"); true when the record exists.
  virtual bool Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                        const std::string& prefix = std::string(),
                                        int32_t recordNo = 1) = 0;
  // Clears the table and loads the result with its column names; the number of rows.
  virtual int32_t Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table) = 0;
  // Clears the stream and copies the whole BLOB of the first record of
  // "SELECT column FROM table WHERE condition"; false when there is no such
  // record or the value is NULL.
  virtual bool Torvane_LoadBlobField(const std::string& table, const std::string& column,
                                     const std::string& condition, TMemoryStream& stream) = 0;
  // "UPDATE table SET column = :_PRM_column WHERE condition" with the whole
  // stream as the BLOB parameter; true when the statement ran.
  virtual bool Torvane_SaveBlobField(const std::string& table, const std::string& column,
                                     const std::string& condition, TMemoryStream& stream) = 0;
  // Why the last Torvane_SaveBlobField that answered false failed, as the
  // user reads it (Windows-1250): the system's reason of a failed write,
  // such as a full disk. Empty when there is none to tell.
  virtual std::string ChybaZapisu() const { return std::string(); }
  // The person's passages of the days first..last (whole day numbers):
  // every column of PRUCHOD, as Torvane_LoadStringTable gives them; the
  // number of rows. By default it sends the evaluation's own statement text
  // to Torvane_LoadStringTable. An implementation may run the same selection
  // as a statement it keeps prepared, so that the month of every person of a
  // recomputation does not parse and plan it anew.
  virtual int32_t LoadPruchody(int32_t osoba, double prvni, double posledni, TrvStringTable& table);
  // Sets the calendar to the year (no Easter Monday) and marks the active
  // holidays of that year (rows of SVATEK whose ROK is empty or the year).
  virtual void NacistSvatky(TrvKalendar& kalendar, int32_t rok) = 0;
  // The result as Torvane_LoadStringTable gives it; false when the
  // statement did not run, which an empty table does not tell.
  virtual bool NacistTabulku(const std::string& sql, TrvStringTable& table) = 0;
  // Stores one passage in PRUCHOD with the scheduler's INSERT
  // (readers/UKM_Pruchod); false when it was not stored.
  virtual bool VlozitPruchod(const TPruchodRadek& pruchod) = 0;
  // A batch of stores in one transaction: begun only when the database is
  // there and no transaction runs (true when this call began one); ended by
  // its commit, or rolled back when the commit fails. Ending answers false
  // only then: the batch's stores are gone.
  virtual bool ZacitTransakci() = 0;
  virtual bool UkoncitTransakci() = 0;
  // The balance and display texts into the person's row; false when the
  // UPDATE failed.
  virtual bool UlozitSaldo(int32_t osoba, const TDLSaldo& saldo) = 0;

  // The month list's page settings: the system's metadata of a table (its
  // basic filters), and a section of the user's settings (name -> value).
  // False where there are none: the page keeps its defaults.
  virtual bool NacistGridParams(const std::string& /*tabulka*/, TGridParams& /*params*/) {
    return false;
  }
  virtual bool NacistNastaveni(const std::string& /*sekce*/, TrvSortStringStringList& /*radky*/) {
    return false;
  }
  virtual bool UlozitNastaveni(const std::string& /*sekce*/,
                               const TrvSortStringStringList& /*radky*/) {
    return false;
  }
};
