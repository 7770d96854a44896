#pragma once
// The shared vocabulary of the dataset model: data types, dataset states,
// events and options, the native value records, the database error and the
// messages the model raises.
//
// Data type codes keep their classic numbers (ftString 1 ... ftGuid 35,
// ftTimeStamp 36, ftFixedWideChar 38, ftWideMemo 39): the engine's type table
// and the application's type names are keyed by them.
//
// EDatabaseError is the error of failed record operations and of session and
// database handling; DatabaseError(message, component) raises it with the
// text "Name: message" when the component has a name, else the message. The
// post, edit and delete error events of a dataset see only this kind.

#include "Format.h"
#include "SysDateTime.h"
#include "SysUtils.h"

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

class TComponent;

enum TFieldType : int32_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
};
constexpr int32_t ftLastFieldType = ftWideMemo;

// The type's name without "ft" ("String", "Smallint", ... "WideMemo");
// "Unknown" for a code outside the list.
std::string DataTypeName(int32_t dataType);
bool IsBlobFieldType(TFieldType type);  // ftBlob .. ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo
bool IsTextBlobFieldType(TFieldType type);  // ftMemo, ftFmtMemo, ftOraClob, ftWideMemo

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};
// "dsInactive", "dsBrowse", ... "dsOpening".
const char* DataSetStateName(TDataSetState state);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// What a dataset tells its data sources.
enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = std::bitset<2>;
enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = std::bitset<2>;
enum TIndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained
};
using TIndexOptions = std::bitset<6>;

// Options written as {loCaseInsensitive, loPartialKey}.
template <class Set, class E>
Set MakeOptions(std::initializer_list<E> options) {
  Set set;
  for (E e : options) set.set(static_cast<size_t>(e));
  return set;
}
inline TLocateOptions LocateOptions(std::initializer_list<TLocateOption> o) {
  return MakeOptions<TLocateOptions>(o);
}
inline TFilterOptions FilterOptions(std::initializer_list<TFilterOption> o) {
  return MakeOptions<TFilterOptions>(o);
}
inline TIndexOptions IndexOptions(std::initializer_list<TIndexOption> o) {
  return MakeOptions<TIndexOptions>(o);
}

// A bookmark: the bytes a dataset gives for its current record; empty is none.
using TBookmark = std::vector<uint8_t>;
using TRecordBuffer = uint8_t*;

// The native forms of date and time fields: Date is the day count from
// 0001-01-01 (= 1), so a date value d is d + DateDelta; Time is milliseconds
// since midnight; DateTime is milliseconds since day 1 as a double.
union TDateTimeRec {
  int32_t Date;
  int32_t Time;
  double DateTime;
};
// The native form of a TDateTime for a date, time or date-time field, and back.
TDateTimeRec DateTimeToNative(TFieldType dataType, double dateTime);
double NativeToDateTime(TFieldType dataType, const TDateTimeRec& data);

#pragma pack(push, 1)
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
};
#pragma pack(pop)
static_assert(sizeof(TSQLTimeStamp) == 16);

// TDateTime <-> time stamp, to the millisecond.
TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime);
double SQLTimeStampToDateTime(const TSQLTimeStamp& ts);

RV_DECLARE_EXCEPTION(EDatabaseError, Exception);

// Raises EDatabaseError (see the unit comment).
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
template <class... A>
[[noreturn]] void DatabaseErrorFmt(std::string_view format, const TComponent* component,
                                   const A&... args) {
  DatabaseError(Format(format, {TVarRec(args)...}), component);
}

// The next field name of a ";"-separated list from pos (0-based), blanks
// around it cut; pos moves past the separator.
std::string ExtractFieldName(const std::string& fields, size_t& pos);
// All names of such a list, empty names skipped.
std::vector<std::string> SplitFieldNames(const std::string& fields);

// Messages of the model.
namespace DBMsg {
inline constexpr char SFieldNotFound[] = "Field '%s' not found";
inline constexpr char SDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char SDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char SDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char SDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char SNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char SNotBrowsing[] = "Dataset not in browse mode";
inline constexpr char SCircularDataLink[] = "Circular datalinks are not allowed";
inline constexpr char SFieldRequired[] = "Field '%s' must have a value";
inline constexpr char SFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char SFieldAccessError[] = "Cannot access field '%s' as type %s";
inline constexpr char SFieldTypeMismatch[] =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr char SFieldRangeError[] =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr char SInvalidIntegerValue[] = "'%s' is not a valid integer value for field '%s'";
inline constexpr char SInvalidFloatValue[] =
    "'%s' is not a valid floating point value for field '%s'";
inline constexpr char SInvalidBoolValue[] = "'%s' is not a valid boolean value for field '%s'";
inline constexpr char SInvalidDateValue[] = "'%s' is not a valid date and time for field '%s'";
inline constexpr char SFieldSizeError[] = "Invalid size %d for field '%s'";
inline constexpr char SDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char SFieldIndexError[] = "Field index out of range";
inline constexpr char SFieldNoDataSet[] = "Field '%s' has no dataset";
inline constexpr char SLookupInfoError[] = "Lookup information for field '%s' is incomplete";
inline constexpr char SRecordNotFound[] = "Record not found";
inline constexpr char SBookmarkNotFound[] = "Bookmark not found";
inline constexpr char SIndexNotFound[] = "Index '%s' not found";
inline constexpr char SNoIndexForFields[] = "No index for fields '%s'";
inline constexpr char SDuplicateIndexName[] = "Duplicate index name '%s'";
inline constexpr char SParameterNotFound[] = "Parameter '%s' not found";
inline constexpr char SDataSourceChange[] = "DataSource cannot be changed";
inline constexpr char SNoDataSet[] = "Missing DataSet property";
inline constexpr char SBlobNotSupported[] = "Field '%s' has no BLOB stream";
inline constexpr char SUnknownFieldType[] = "Field '%s' is of an unknown type";
}  // namespace DBMsg
