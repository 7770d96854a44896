#pragma once
// The attendance evaluation served from the application database: the
// evaluation's database interface answered by the data module's helpers, so
// the month lists are read and stored through the engine as the program
// does. Lives above both the data module and the evaluation, neither of
// which may know the other.

#include "UTDochListDB.h"

#include <memory>

class TADBQuery;
class TDMData;

class TDMDochListDB : public TDochListDB {
 public:
  // The module is lent and must outlive this object.
  explicit TDMDochListDB(TDMData& data);
  ~TDMDochListDB() override;
  TDMDochListDB(const TDMDochListDB&) = delete;
  TDMDochListDB& operator=(const TDMDochListDB&) = delete;

  bool Torvane_Exec_SQL(const std::string& sql) override;
  bool Torvane_GetRecordFromSQL(const std::string& sql, TrvSortStringStringList& record,
                                const std::string& prefix = std::string(),
                                int32_t recordNo = 1) override;
  int32_t Torvane_LoadStringTable(const std::string& sql, TrvStringTable& table) override;
  bool Torvane_LoadBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TMemoryStream& stream) override;
  // As the data module's, and the failure's system reason is kept for ChybaZapisu.
  bool Torvane_SaveBlobField(const std::string& table, const std::string& column,
                             const std::string& condition, TMemoryStream& stream) override;
  std::string ChybaZapisu() const override { return chybaZapisu_; }
  int32_t LoadPruchody(int32_t osoba, double prvni, double posledni,
                       TrvStringTable& table) override;
  void NacistSvatky(TrvKalendar& kalendar, int32_t rok) override;
  bool NacistTabulku(const std::string& sql, TrvStringTable& table) override;
  // The INSERT is prepared once and kept, as a check of the backup file
  // stores its passages one by one.
  bool VlozitPruchod(const TPruchodRadek& pruchod) override;
  bool ZacitTransakci() override;
  bool UkoncitTransakci() override;
  // Parameters, kept prepared: a name with an apostrophe reaches the row
  // unchanged, and a recomputation of all persons does not parse it anew.
  bool UlozitSaldo(int32_t osoba, const TDLSaldo& saldo) override;
  // The metadata of the system database and the application module's user's settings.
  bool NacistGridParams(const std::string& tabulka, TGridParams& params) override;
  bool NacistNastaveni(const std::string& sekce, TrvSortStringStringList& radky) override;
  bool UlozitNastaveni(const std::string& sekce, const TrvSortStringStringList& radky) override;

 private:
  // The statement kept prepared on the current connection.
  void Pripravit(std::unique_ptr<TADBQuery>& prikaz, const char* sql);
  TDMData& data_;
  // The passages' selection, prepared once with the person and the days as
  // parameters and a live result: a recomputation of all persons neither
  // parses it again nor copies every month's rows into a result table.
  std::unique_ptr<TADBQuery> pruchody_;
  std::unique_ptr<TADBQuery> vlozit_;
  std::unique_ptr<TADBQuery> saldo_;
  std::string chybaZapisu_;
};
