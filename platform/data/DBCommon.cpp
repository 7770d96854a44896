/*
 * Names type and state codes, converts dates and times between TDateTime, the native record and
 * the time stamp, raises the database error and splits field lists. The functions keep no state of
 * their own. The two name tables are indexed directly by enum value, so their order must follow
 * the enums.
 */
#include "DBCommon.h"

#include "Components.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <cmath>

namespace {

const char* const fieldTypeNames[] = {
    "Unknown",     "String",    "Smallint",  "Integer",       "Word",     "Boolean",    "Float",
    "Currency",    "BCD",       "Date",      "Time",          "DateTime", "Bytes",      "VarBytes",
    "AutoInc",     "Blob",      "Memo",      "Graphic",       "FmtMemo",  "ParadoxOle", "DBaseOle",
    "TypedBinary", "Cursor",    "FixedChar", "WideString",    "Largeint", "ADT",        "Array",
    "Reference",   "DataSet",   "OraBlob",   "OraClob",       "Variant",  "Interface",  "IDispatch",
    "Guid",        "TimeStamp", "FMTBcd",    "FixedWideChar", "WideMemo"};
// Catches a missing or extra name when a type is added, but not two names swapped.
static_assert(sizeof(fieldTypeNames) / sizeof(fieldTypeNames[0]) == ftLastFieldType + 1);

// A new state needs its name at the matching place here and a new upper bound in DataSetStateName.
const char* const stateNames[] = {"dsInactive", "dsBrowse",     "dsEdit",      "dsInsert",
                                  "dsSetKey",   "dsCalcFields", "dsFilter",    "dsNewValue",
                                  "dsOldValue", "dsCurValue",   "dsBlockRead", "dsInternalCalc",
                                  "dsOpening"};

}  // namespace

std::string DataTypeName(int32_t dataType) {
  if (dataType < 0 || dataType > ftLastFieldType) return "Unknown";
  return fieldTypeNames[dataType];
}

bool IsBlobFieldType(TFieldType type) {
  // The range test relies on the codes from ftBlob to ftTypedBinary staying contiguous; BLOB types
  // numbered later are listed singly.
  return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob ||
         type == ftWideMemo;
}

bool IsTextBlobFieldType(TFieldType type) {
  return type == ftMemo || type == ftFmtMemo || type == ftOraClob || type == ftWideMemo;
}

const char* DataSetStateName(TDataSetState state) {
  if (state < dsInactive || state > dsOpening) return "?";
  return stateNames[state];
}

TDateTimeRec DateTimeToNative(TFieldType dataType, double dateTime) {
  TDateTimeRec r{};
  switch (dataType) {
    case ftDate:
      r.Date = static_cast<int32_t>(Trunc(dateTime) + DateDelta);
      break;
    case ftTime:
      // The fraction of a negative TDateTime still counts forward from midnight, hence fabs: -1.25
      // is 06:00, stored as 0.25 * 86400000 = 21600000.
      r.Time = static_cast<int32_t>(Round(std::fabs(Frac(dateTime)) * MSecsPerDay));
      break;
    default:
      r.DateTime = (dateTime + DateDelta) * MSecsPerDay;
      break;
  }
  return r;
}

double NativeToDateTime(TFieldType dataType, const TDateTimeRec& data) {
  switch (dataType) {
    case ftDate:
      return static_cast<double>(data.Date) - DateDelta;
    case ftTime:
      return static_cast<double>(data.Time) / MSecsPerDay;
    default:
      return data.DateTime / MSecsPerDay - DateDelta;
  }
}

TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime) {
  uint16_t y, m, d, h, n, s, ms;
  DecodeDateTime(dateTime, y, m, d, h, n, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(y);
  ts.Month = m;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = n;
  ts.Second = s;
  ts.Fractions = ms;
  return ts;
}

double SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // An all-zero date part means a time alone, so the result is just the day fraction.
  if (ts.Year == 0 && ts.Month == 0 && ts.Day == 0) {
    TDateTime t = 0;
    if (!TryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<uint16_t>(ts.Fractions), t))
      throw EConvertError("Invalid argument to time encode");
    return t;
  }
  TDateTime date = 0;
  TDateTime time = 0;
  // The year is tested before the cast, which would turn -1 into 65535.
  if (ts.Year <= 0 || !TryEncodeDate(static_cast<uint16_t>(ts.Year), ts.Month, ts.Day, date))
    throw EConvertError("Invalid argument to date encode");
  if (!TryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<uint16_t>(ts.Fractions), time))
    throw EConvertError("Invalid argument to time encode");
  // Before day 0 the time is subtracted, because the fraction grows away from zero: day -1 at
  // 06:00 is -1.25, not -0.75.
  return date >= 0 ? date + time : date - time;
}

void DatabaseError(const std::string& message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + message);
  throw EDatabaseError(message);
}

std::string ExtractFieldName(const std::string& fields, size_t& pos) {
  size_t end = fields.find(';', pos);
  if (end == std::string::npos) end = fields.size();
  std::string name = pos < fields.size() ? Trim(fields.substr(pos, end - pos)) : std::string();
  // For "A; B" the first call returns "A" and sets pos to 2, the second returns "B" and sets pos
  // to 4, the length, which ends the loop in SplitFieldNames.
  pos = end < fields.size() ? end + 1 : end;
  return name;
}

std::vector<std::string> SplitFieldNames(const std::string& fields) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < fields.size()) {
    std::string name = ExtractFieldName(fields, pos);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}
