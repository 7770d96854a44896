#include "UDMDochListDB.h"

#include "Classes.h"
#include "DBCommon.h"
#include "UDMData.h"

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

bool TDMDochListDB::Torvane_SaveBlobField(const std::string& table, const std::string& column,
                                          const std::string& condition, TMemoryStream& stream) {
  return data_.Torvane_SaveBlobField(table, column, condition, stream, ftBlob);
}

void TDMDochListDB::NacistSvatky(TrvKalendar& kalendar, int32_t rok) {
  data_.NacistSvatky(&kalendar, rok);
}
