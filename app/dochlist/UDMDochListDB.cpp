/*
 * Gives the month list its database access on top of the data module's connection: some calls are
 * passed straight on to that module or to the application data module, others run queries built
 * here. Three statements that repeat for person after person (reading passages, inserting a
 * passage, storing the balance) stay prepared between calls and are made again when the database
 * name changes or after a failure. ZacitTransakci and UkoncitTransakci bracket a batch of such
 * writes and must be paired by the caller. Failed writes are logged and reported as false, while a
 * failed passage read falls back to the base class.
 */
#include "UDMDochListDB.h"

#include "ADBDatabase.h"
#include "ADBQuery.h"
#include "Classes.h"
#include "DBCommon.h"
#include "Logger.h"
#include "ScopeGuard.h"
#include "UDMAppData.h"
#include "UDMData.h"
#include "UKM_Pruchod.h"
#include "rvADBUtil.h"
#include "rvAppInfo.h"
#include "rvTypy.h"
#include "rvWinUtil.h"

namespace {

// The parameter names are a contract with UlozitSaldo, which sets each of them before running the
// statement and builds the four SNIMAC_TEXT names from a loop index.
constexpr char kUpdateSaldo[] =
    " UPDATE OSOBA SET PLNE_JMENO = :PLNE_JMENO, SNIMAC_TEXT1 = :SNIMAC_TEXT1, "
    "SNIMAC_TEXT2 = :SNIMAC_TEXT2, SNIMAC_TEXT3 = :SNIMAC_TEXT3, SNIMAC_TEXT4 = :SNIMAC_TEXT4, "
    "SNIMAC_TEXT_INFO = :SNIMAC_TEXT_INFO, SALDO = :SALDO, SALDO_DATUM = :SALDO_DATUM "
    "WHERE OSOBA = :OSOBA ";

const TLogSession& Log() {
  static const TLogSession session("TDMDochListDB", HsvColor(105, 50, 240));
  return session;
}

}  // namespace

TDMDochListDB::TDMDochListDB(TDMData& data) : data_(data) {}

TDMDochListDB::~TDMDochListDB() {
  // An exception leaving a destructor would end the program, so closing is guarded here.
  try {
    if (pruchody_ != nullptr) pruchody_->Close();
    if (vlozit_ != nullptr) vlozit_->Close();
    if (saldo_ != nullptr) saldo_->Close();
  } catch (...) {
    // A kept statement that cannot close holds nothing this object has not stored already.
    LogCaught(Log(), "~TDMDochListDB: a kept statement did not close");
  }
}

bool TDMDochListDB::Torvane_Exec_SQL(const std::string& sql) { return data_.Torvane_Exec_SQL(sql); }

bool TDMDochListDB::Torvane_GetRecordFromSQL(const std::string& sql,
                                             TrvSortStringStringList& record,
                                             const std::string& prefix, int32_t recordNo) {
  return data_.Torvane_GetRecordFromSQL(sql, record, prefix, recordNo);
}

int32_t TDMDochListDB::Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table) {
  return data_.Torvane_LoadStringTable(sql, table);
}

bool TDMDochListDB::Torvane_LoadBlobField(const std::string& table, const std::string& column,
                                          const std::string& condition, TMemoryStream& stream) {
  return data_.Torvane_LoadBlobField(table, column, condition, stream);
}

// Only the stream's content travels as a parameter; table, column and condition become part of the
// SQL text. The parameter is named after the column, so a column FOTO is set through :_PRM_FOTO.
bool TDMDochListDB::Torvane_SaveBlobField(const std::string& table, const std::string& column,
                                          const std::string& condition, TMemoryStream& stream) {
  // Cleared before the connection test, so a false result without a connection never shows the
  // error text of an earlier save.
  chybaZapisu_.clear();
  if (!data_.TorvaneConnected()) return false;
  try {
    TADBQuery query(nullptr);
    query.SetDatabaseName(data_.adbTorvane->DatabaseName());
    query.SetSQLText("UPDATE " + table + " SET " + column + " = :_PRM_" + column + " WHERE " +
                     condition);
    std::string bytes(static_cast<size_t>(stream.Size()), '\0');
    // Reads from the start wherever the caller left the position. An empty stream skips the read
    // and stores an empty value.
    stream.SetPosition(0);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    query.ParamByName("_PRM_" + column).SetAsBlob(bytes);
    query.ExecSQL();
    query.Close();
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("Torvane_SaveBlobField: ") + e.what());
    WriteErrorLog(e.what(), true, "Torvane_SaveBlobField");
    chybaZapisu_ = ChybaZapisuZVyjimky(e);
    return false;
  }
}

void TDMDochListDB::NacistSvatky(TrvKalendar& kalendar, int32_t rok) {
  data_.NacistSvatky(&kalendar, rok);
}

// Both boundary days belong to the selection. A result of 0 stands for no connection as well as
// for a period without passages.
int32_t TDMDochListDB::LoadPruchody(int32_t osoba, double prvni, double posledni,
                                    TrvStringTable& table) {
  table.Clear();
  if (!data_.TorvaneConnected()) return 0;
  try {
    if (pruchody_ == nullptr || pruchody_->DatabaseName() != data_.adbTorvane->DatabaseName()) {
      auto query = std::make_unique<TADBQuery>(nullptr);
      query->SetDatabaseName(data_.adbTorvane->DatabaseName());
      query->RequestLive = true;
      query->SetSQLText(
          "SELECT * FROM PRUCHOD WHERE OSOBA = :OSOBA AND DATUM >= :PRVNI AND DATUM <= :POSLEDNI");
      query->Prepare();
      // Kept only once Prepare has succeeded, so the member never holds a half-made statement.
      pruchody_ = std::move(query);
    }
    pruchody_->Close();
    pruchody_->ParamByName("OSOBA").SetAsInteger(osoba);
    pruchody_->ParamByName("PRVNI").SetAsDate(prvni);
    pruchody_->ParamByName("POSLEDNI").SetAsDate(posledni);
    pruchody_->Open();
    // Held for the whole reading: the rows come from one state of the table,
    // and the table is not checked for another session's commit at every row.
    pruchody_->LockTable();
    // Unlocks the table if the load throws; on the normal path Run does it before the selection is
    // closed.
    TScopeGuard unlock([this] { pruchody_->UnlockTable(); }, Log());
    const int32_t rows = LoadDataSetToStringTable(&table, pruchody_.get(), 0, false);
    unlock.Run();
    pruchody_->Close();
    return rows;
  } catch (...) {
    // A kept statement can outlive its connection (the database closed and
    // opened again): it is dropped, and the month read by its text.
    LogCaught(Log(), "LoadPruchody: the kept selection failed, the month is read by its text");
    // The unlock guard lived inside the try block and has already run, so it no longer needs the
    // statement dropped here. An exception from the base class reading goes on to the caller.
    pruchody_.reset();
    return TDochListDB::LoadPruchody(osoba, prvni, posledni, table);
  }
}

// The result tells an empty table apart: true with no rows means the selection found nothing,
// false means it could not be read, and rows loaded before the error are cleared.
bool TDMDochListDB::NacistTabulku(const std::string& sql, TrvStringTable& table) {
  table.Clear();
  if (!data_.TorvaneConnected()) return false;
  try {
    TADBQuery query(nullptr);
    query.SetDatabaseName(data_.adbTorvane->DatabaseName());
    query.SetSQLText(sql);
    query.Open();
    LoadDataSetToStringTable(&table, &query, 0, false);
    query.Close();
    return true;
  } catch (const std::exception& e) {
    table.Clear();
    Log().Error(std::string("NacistTabulku: ") + e.what());
    return false;
  }
}

bool TDMDochListDB::VlozitPruchod(const TPruchodRadek& pruchod) {
  if (!data_.TorvaneConnected()) return false;
  try {
    Pripravit(vlozit_, kInsertPruchod);
    NastavitPruchod(*vlozit_, pruchod);
    vlozit_->ExecSQL();
    vlozit_->Close();
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("VlozitPruchod: ") + e.what());
    WriteErrorLog(e.what(), true, "VlozitPruchod");
    // A kept statement can outlive its connection: made again at the next passage.
    vlozit_.reset();
    return false;
  }
}

// Callers check the connection first, because adbTorvane is used here without a test. A database
// reopened under the same name passes the comparison below; if the old statement then fails, the
// caller's catch drops it and the next call prepares a new one. Errors from Prepare also end in
// that catch.
void TDMDochListDB::Pripravit(std::unique_ptr<TADBQuery>& prikaz, const char* sql) {
  // A kept statement can outlive its connection (the database closed and opened again).
  if (prikaz != nullptr && prikaz->DatabaseName() == data_.adbTorvane->DatabaseName()) return;
  auto query = std::make_unique<TADBQuery>(nullptr);
  query->SetDatabaseName(data_.adbTorvane->DatabaseName());
  query->SetSQLText(sql);
  query->Prepare();
  prikaz = std::move(query);
}

// True makes the caller the owner of the transaction, who must then call UkoncitTransakci. False
// covers no connection, a transaction already running and a failed start; the caller's writes may
// go on, but it must not commit.
bool TDMDochListDB::ZacitTransakci() {
  TADBDatabase* db = data_.adbTorvane.get();
  if (db == nullptr || !db->Connected() || db->InTransaction()) return false;
  try {
    db->StartTransaction();
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("DoCompute_Osoby StartTransaction: ") + e.what());
    return false;
  }
}

// Commits whatever transaction is open, so it is called only after ZacitTransakci returned true;
// otherwise it would end somebody else's. With no transaction open there is nothing to commit and
// the result is true.
bool TDMDochListDB::UkoncitTransakci() {
  TADBDatabase* db = data_.adbTorvane.get();
  if (db == nullptr || !db->InTransaction()) return true;
  try {
    db->Commit();
    return true;
  } catch (const std::exception& e) {
    Log().Error(std::string("DoCompute_Osoby Commit: ") + e.what());
    WriteErrorLog(e.what(), true, "DoCompute_Osoby");
    // Asked again because the failed commit may have ended the transaction already. A rollback
    // error is only logged, since TDLStartPrepocet::Krok calls this outside its try block and
    // relies on the false result to count the slice as not stored.
    try {
      if (db->InTransaction()) db->Rollback();
    } catch (const std::exception& r) {
      Log().Error(std::string("DoCompute_Osoby Rollback: ") + r.what());
    }
    return false;
  }
}

// The result is true whatever was loaded; it does not say that parameters for the table were
// found.
bool TDMDochListDB::NacistGridParams(const std::string& tabulka, TGridParams& params) {
  data_.LoadGridParams(tabulka, &params);
  return true;
}

// Without the application data module the result is false and radky stays untouched.
bool TDMDochListDB::NacistNastaveni(const std::string& sekce, TrvSortStringStringList& radky) {
  return DMAppData != nullptr && DMAppData->CopyUserParamsList(sekce, &radky);
}

bool TDMDochListDB::UlozitNastaveni(const std::string& sekce,
                                    const TrvSortStringStringList& radky) {
  return DMAppData != nullptr && DMAppData->SetUserParamsList(sekce, &radky);
}

// True means the statement ran without an error; the number of rows it changed is not examined.
bool TDMDochListDB::UlozitSaldo(int32_t osoba, const TDLSaldo& saldo) {
  if (!data_.TorvaneConnected()) return false;
  try {
    Pripravit(saldo_, kUpdateSaldo);
    saldo_->ParamByName("PLNE_JMENO").SetAsString(saldo.PlneJmeno);
    // Index 0 fills SNIMAC_TEXT1 and index 3 fills SNIMAC_TEXT4, the last one in kUpdateSaldo.
    for (int32_t i = 0; i < 4; ++i)
      saldo_->ParamByName("SNIMAC_TEXT" + std::to_string(i + 1)).SetAsString(saldo.SnimacText[i]);
    saldo_->ParamByName("SNIMAC_TEXT_INFO").SetAsString(saldo.SnimacTextInfo);
    saldo_->ParamByName("SALDO").SetAsInteger(saldo.Saldo);
    saldo_->ParamByName("SALDO_DATUM").SetAsDate(saldo.SaldoDatum);
    saldo_->ParamByName("OSOBA").SetAsInteger(osoba);
    saldo_->ExecSQL();
    saldo_->Close();
    return true;
  } catch (const std::exception& e) {
    // Dropped so that Pripravit makes a new statement for the next person instead of reusing one
    // whose connection may be gone.
    saldo_.reset();
    Log().Error(std::string("Torvane_Exec_SQL: ") + e.what());
    WriteErrorLog(e.what(), true, "Torvane_Exec_SQL");
    return false;
  }
}
