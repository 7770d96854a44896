/*
 * Wraps the database query component so that one call runs a statement or copies a result into a
 * list, a table or a single value. The rvADB_ routines open a TRoutine, which logs entry and exit,
 * and work inside its Guard, which turns an Exception into a neutral answer. The readers of lists
 * and single records pass through WalkSQL, which hands records one by one to a visitor lambda that
 * stores its findings in captured variables. WalkSQL guards the open, walk and close itself, so
 * after a failure there the reader still answers with what was gathered. LoadDataSetToStringTable
 * has no such frame of its own.
 */
#include "rvADBUtil.h"

#include "ADBDatabase.h"
#include "ADBLog.h"
#include "ADBQuery.h"
#include "DBFields.h"
#include "DataSet.h"
#include "Logger.h"
#include "StringList.h"
#include "SysConvert.h"
#include "SysUtils.h"
#include "rvAppInfo.h"
#include "rvSortList.h"
#include "rvTypy.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

const char* const rvADBTrueText = "A";
const char* const rvADBFalseText = "N";

namespace {

// The session is built on first use and shared by the whole unit, so no static initialization
// order matters.
const TLogSession& MainLog() {
  static const TLogSession session("Main");
  return session;
}

// Decides which fields have no plain text form. Memo fields are not listed and so count as text; a
// type added here disappears from rvADB_GetRecordFromSQL and is loaded by LoadDataSetToStringTable
// only on request.
bool IsBinaryField(const TField& field) {
  switch (field.DataType()) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
      return true;
    default:
      return false;
  }
}

std::string FieldText(const TField& field) { return field.IsNull() ? "" : field.AsString(); }

// The common frame: enter and leave entries around the routine, failures
// logged and written to the error log with the routine's name.
class TRoutine {
 public:
  // Only the pointer is kept, so name must outlive the object; the callers pass string literals.
  explicit TRoutine(const char* name) : name_(name) {
    MainLog().Verbose(std::string("Enter: ") + name_);
  }
  // Runs on every way out, early returns included, so each Enter gets its Leave. Nothing may
  // escape a destructor, or the program would terminate; hence the catch-all.
  ~TRoutine() {
    try {
      MainLog().Verbose(std::string("Leave: ") + name_);
    } catch (...) {
      ADBLogCaught(std::string("Leaving ") + name_ + " was not logged");
    }
  }
  // A copy would log a second Leave for the same call.
  TRoutine(const TRoutine&) = delete;
  TRoutine& operator=(const TRoutine&) = delete;

  // Called from inside catch handlers and declared noexcept, so trouble while logging must end
  // here and cannot replace the neutral result the caller is about to return.
  void Failed(const Exception& e) const noexcept {
    try {
      MainLog().Error(std::string("Exception: ") + e.ClassName() + ": " + e.Message());
      WriteErrorLog(e.Message(), true, name_);
    } catch (...) {
      ADBLogCaught(std::string("A failure of ") + name_ + " was not logged");
    }
  }

  // Runs body; a failure is logged and answered with the routine's neutral value.
  template <class T, class Body>
  T Guard(T failed, Body&& body) const {
    // T comes from the first argument, so body's result is converted to the type of the neutral
    // value. Variables that body changed through references keep their state when it throws.
    // Exceptions of other types than Exception pass through.
    try {
      return body();
    } catch (const Exception& e) {
      Failed(e);
      return failed;
    }
  }
  // The form for steps without a result: after a logged failure, execution goes on behind the
  // call. That lets a Close follow a failed Open.
  template <class Body>
  void Guard(Body&& body) const {
    try {
      body();
    } catch (const Exception& e) {
      Failed(e);
    }
  }

 private:
  const char* name_;
};

void LogSQL(const std::string& sql, TLogLevel level = llMessage) {
  MainLog().Log(level, "SQL: " + sql);
}

// A query of its own on the database component, for one call.
std::unique_ptr<TADBQuery> NewQuery(TADBDatabase& database) {
  auto query = std::make_unique<TADBQuery>(nullptr);
  // An empty session name is not passed on; the query then keeps the session it was created with.
  if (!database.SessionName().empty()) query->SetSessionName(database.SessionName());
  query->SetDatabaseName(database.DatabaseName());
  return query;
}

// Opens sql on a query of the database and calls visit for each record (the
// record number from 1; visit answers False to stop). Inner failures are
// logged and end the walk; the query is closed in every case.
void WalkSQL(const TRoutine& routine, TADBDatabase& database, const std::string& sql,
             const std::function<bool(TADBQuery&, int32_t)>& visit) {
  // Setup up to SetSQLText stands outside the inner guards: a failure here reaches the caller's
  // own Guard, which returns the neutral value instead of a partial result.
  std::unique_ptr<TADBQuery> query = NewQuery(database);
  LogSQL(sql);
  query->Close();
  query->SetSQLText(sql);
  // Catches what Open, the moves and visit raise, an unknown field name in a visitor for example.
  // The failure is logged once and not passed on, so the outer Guard does not log it again.
  routine.Guard([&] {
    query->Open();
    if (query->RecordCount() > 0) {
      int32_t recordNo = 0;
      // The number is raised before the call, so the first record is 1. A visitor that answers
      // false ends the loop before the next move.
      for (query->First(); !query->Eof(); query->Next())
        if (!visit(*query, ++recordNo)) break;
    }
  });
  // A separate guard, so the close is tried after a failed walk too, and its own failure is logged
  // without spoiling what was already read.
  routine.Guard([&] { query->Close(); });
}

}  // namespace

bool rvADB_Exec_SQL(TADBQuery* query, const std::string& sql) {
  TRoutine routine("rvADB_Exec_SQL");
  // Unlike rvADB_Open_Query, an empty statement answers false here. Both tests come before the
  // query is touched, so its old text stays.
  if (query == nullptr || sql.empty()) return false;
  return routine.Guard(false, [&] {
    LogSQL(sql);
    query->Close();
    query->SetSQLText(sql);
    query->ExecSQL();
    return true;
  });
}

bool rvADB_Open_Query(TADBQuery* query, const std::string& sql) {
  TRoutine routine("rvADB_Open_Query");
  // Tested before the query pointer: an empty sql answers true even with a null query.
  if (sql.empty()) return true;
  if (query == nullptr) return false;
  return routine.Guard(false, [&] {
    LogSQL(sql);
    query->Close();
    query->SetSQLText(sql);
    query->Open();
    return true;
  });
}

bool rvADB_GetRecordFromSQL(TADBDatabase* database, const std::string& sql,
                            TrvSortStringStringList* list, const std::string& prefix,
                            int32_t recordNo) {
  TRoutine routine("rvADB_GetRecordFromSQL");
  if (list == nullptr) return false;
  // Lives outside the visitor, and is set only after the whole record is in the list. If a field
  // raises halfway, the result is false although earlier pairs remain in the list.
  bool found = false;
  return routine.Guard(false, [&] {
    // Cleared before the database is tested, so a null database also leaves the list empty.
    list->Clear();
    if (database == nullptr) return false;
    WalkSQL(routine, *database, sql, [&](TADBQuery& query, int32_t no) {
      int32_t textFields = 0;
      for (int32_t i = 0; i < query.FieldCount(); ++i)
        if (!IsBinaryField(*query.Fields()[i])) ++textFields;
      // With nothing but binary fields no record could give a pair, so the walk stops at the first
      // one and the result is false.
      if (textFields == 0) return false;
      // Records before the wanted one are stepped over. A recordNo below 1 or past the end matches
      // nothing, and the result stays false.
      if (no != recordNo) return true;
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        const TField& field = *query.Fields()[i];
        if (IsBinaryField(field)) continue;
        std::string value;
        // A NULL field still gets its pair, with an empty value; Booleans are stored as the A and
        // N texts.
        if (!field.IsNull())
          value = field.DataType() == ftBoolean
                      ? (field.AsBoolean() ? rvADBTrueText : rvADBFalseText)
                      : field.AsString();
        // With prefix "X_" the field NAME is stored under the key "X_NAME".
        list->Add(prefix + field.FieldName(), value);
      }
      found = true;
      return false;
    });
    return found;
  });
}

void rvADB_GetFieldFromSQLAsString(TADBDatabase* database, const std::string& sql,
                                   const std::string& fieldName, int32_t recordNo,
                                   std::string& value) {
  TRoutine routine("rvADB_GetFieldFromSQLAsString");
  // Emptied before anything can fail, so the caller's old text never survives. An empty value
  // afterwards may mean NULL, no such record or a failure; this routine does not tell them apart.
  value.clear();
  if (database == nullptr) return;
  routine.Guard([&] {
    WalkSQL(routine, *database, sql, [&](TADBQuery& query, int32_t no) {
      if (no != recordNo) return true;
      const TField& field = *query.FieldByName(fieldName);
      if (!field.IsNull()) value = field.AsString();
      return false;
    });
  });
}

bool rvADB_GetFieldFromSQLAsBoolean(TADBDatabase* database, const std::string& sql,
                                    const std::string& fieldName, bool& value, int32_t recordNo) {
  TRoutine routine("rvADB_GetFieldFromSQLAsBoolean");
  // The value and the answer are separate: a stored False gives value false and result true, while
  // NULL, a missing record or a failure gives false for both.
  value = false;
  bool result = false;
  if (database == nullptr) return false;
  return routine.Guard(false, [&] {
    WalkSQL(routine, *database, sql, [&](TADBQuery& query, int32_t no) {
      if (no != recordNo) return true;
      const TField& field = *query.FieldByName(fieldName);
      // Only a real Boolean column counts. An integer column answers false without an error entry.
      if (!field.IsNull() && field.DataType() == ftBoolean) {
        value = field.AsBoolean();
        result = true;
      }
      return false;
    });
    return result;
  });
}

namespace {

// The frame of the routines that fill a string list line by line.
int32_t FillLines(const char* name, TADBDatabase* database, const std::string& sql, TStrings* list,
                  const std::function<std::string(TADBQuery&)>& line) {
  TRoutine routine(name);
  // With either pointer null the list is left as it was; it is cleared only once both are known.
  if (database == nullptr || list == nullptr) return 0;
  return routine.Guard(0, [&] {
    list->Clear();
    WalkSQL(routine, *database, sql, [&](TADBQuery& query, int32_t) {
      // Each visited record adds one line, a NULL one included, so line i belongs to record i + 1.
      list->Add(line(query));
      return true;
    });
    // Counted from the list itself, so after a failed walk the answer is the number of lines read
    // up to then.
    return list->Count();
  });
}

}  // namespace

int32_t rvADB_GetFieldValuesFromSQL(TADBDatabase* database, const std::string& sql,
                                    const std::string& fieldName, TStrings* list) {
  return FillLines("rvADB_GetFieldValuesFromSQL", database, sql, list,
                   [&](TADBQuery& query) { return FieldText(*query.FieldByName(fieldName)); });
}

int32_t rvADB_GetNamesValuesFromSQL(TADBDatabase* database, const std::string& sql,
                                    const std::string& nameField, const std::string& valueField,
                                    TStrings* list) {
  // NULL on either side becomes empty text: ID 1 with NAME Jan gives "1=Jan", ID 3 with a NULL
  // name gives "3=".
  return FillLines("rvADB_GetNamesValuesFromSQL", database, sql, list, [&](TADBQuery& query) {
    return FieldText(*query.FieldByName(nameField)) + "=" +
           FieldText(*query.FieldByName(valueField));
  });
}

namespace {

template <class List>
int32_t FillSorted(const char* name, TADBDatabase* database, const std::string& sql, List* list,
                   int32_t capacity, const std::function<void(TADBQuery&, List&)>& add) {
  TRoutine routine(name);
  if (database == nullptr || list == nullptr) return 0;
  return routine.Guard(0, [&] {
    list->Clear();
    // Reserves room only; it does not limit how many records are read. Zero or less leaves the
    // capacity alone.
    if (capacity > 0) list->SetCapacity(capacity);
    WalkSQL(routine, *database, sql, [&](TADBQuery& query, int32_t) {
      // Whatever Exception add raises costs just this record and leaves no log entry. Without this
      // inner catch the guard in WalkSQL would end the walk at the first refused item.
      try {
        add(query, *list);
      } catch (const Exception&) {
        // A refused item is no failure of the routine.
      }
      return true;
    });
    // May be smaller than the number of records, since NULL keys are skipped and the list may hold
    // equal items once.
    return list->Count();
  });
}

}  // namespace

int32_t rvADB_GetSortStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                       const std::string& fieldName, TrvSortStringList* list,
                                       int32_t capacity) {
  return FillSorted<TrvSortStringList>("rvADB_GetSortStringListFromSQL", database, sql, list,
                                       capacity, [&](TADBQuery& query, TrvSortStringList& items) {
                                         const TField& field = *query.FieldByName(fieldName);
                                         // NULL is left out here, whereas
                                         // rvADB_GetFieldValuesFromSQL keeps it as an empty line.
                                         if (!field.IsNull()) items.Add(field.AsString());
                                       });
}

int32_t rvADB_GetSortStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                       const std::vector<std::string>& fieldNames,
                                       const std::string& separator, TrvSortStringList* list,
                                       int32_t capacity) {
  // Without field names there is no key to build. The frame is opened only for its Enter and Leave
  // entries, and the list is not cleared.
  if (fieldNames.empty()) {
    TRoutine routine("rvADB_GetSortStringListFromSQL");
    return 0;
  }
  return FillSorted<TrvSortStringList>(
      "rvADB_GetSortStringListFromSQL", database, sql, list, capacity,
      [&](TADBQuery& query, TrvSortStringList& items) {
        std::string key;
        // A separator follows every field, NULL ones too, so positions stay visible. ID 3 with a
        // NULL NAME and ";" first gives "3;;", and after the removal below "3;".
        for (const std::string& name : fieldNames) {
          const TField& field = *query.FieldByName(name);
          if (!field.IsNull()) key += field.AsString();
          key += separator;
        }
        // One trailing separator goes; the others show the empty fields.
        if (!separator.empty() && key.size() >= separator.size() &&
            key.compare(key.size() - separator.size(), separator.size(), separator) == 0)
          key.erase(key.size() - separator.size());
        // A single NULL field gives ";" and then an empty key, which is skipped; two NULL fields
        // leave ";", which is added.
        if (!key.empty()) items.Add(key);
      });
}

int32_t rvADB_GetSortStringStringListFromSQL(TADBDatabase* database, const std::string& sql,
                                             const std::string& keyField,
                                             const std::string& valueField,
                                             TrvSortStringStringList* list, int32_t capacity) {
  return FillSorted<TrvSortStringStringList>(
      "rvADB_GetSortStringStringListFromSQL", database, sql, list, capacity,
      [&](TADBQuery& query, TrvSortStringStringList& pairs) {
        const TField& key = *query.FieldByName(keyField);
        // A record without a key is dropped, but a NULL value is stored as empty text.
        if (key.IsNull()) return;
        pairs.Add(key.AsString(), FieldText(*query.FieldByName(valueField)));
      });
}

int32_t rvADB_GetSortStringStringListFromSQL(
    TADBDatabase* database, const std::string& sql, const std::string& keyField,
    const std::string& keySeparator, const std::string& secondKeyField,
    const std::string& valueField, const std::string& valueSeparator,
    const std::string& secondValueField, TrvSortStringStringList* list, int32_t capacity) {
  return FillSorted<TrvSortStringStringList>(
      "rvADB_GetSortStringStringListFromSQL", database, sql, list, capacity,
      [&](TADBQuery& query, TrvSortStringStringList& pairs) {
        const TField& keyValue = *query.FieldByName(keyField);
        if (keyValue.IsNull()) return;
        // The separator is added even when no second key field is named: ID 1 with "/" gives the
        // key "1/". The value below follows the same rule, so a NULL first value with "#" and Brno
        // gives "#Brno".
        std::string key = keyValue.AsString() + keySeparator;
        if (!secondKeyField.empty()) key += FieldText(*query.FieldByName(secondKeyField));
        std::string value = FieldText(*query.FieldByName(valueField)) + valueSeparator;
        if (!secondValueField.empty()) value += FieldText(*query.FieldByName(secondValueField));
        pairs.Add(key, value);
      });
}

int32_t rvADB_GetRecordCount(TADBDatabase* database, const std::string& tableName,
                             const std::string& whereCondition) {
  TRoutine routine("rvADB_GetRecordCount");
  // Stays -1 until a count has been read, so a failure cannot be mistaken for an empty table,
  // which gives 0.
  int32_t result = -1;
  if (database == nullptr) return result;
  return routine.Guard(-1, [&] {
    std::unique_ptr<TADBQuery> query = NewQuery(*database);
    query->Close();
    TStringList lines;
    // The alias names the result column; the read after Open looks it up by the same name, so both
    // must change together.
    lines.Add(" SELECT COUNT(*) AS \"POCET\" FROM " + tableName);
    if (!whereCondition.empty()) lines.Add(" WHERE " + whereCondition);
    query->SetSQL(lines);
    // Guarded apart from the close below, so a failed Open still leads to Close and leaves result
    // at -1.
    routine.Guard([&] {
      query->Open();
      if (query->RecordCount() > 0) result = query->FieldByName("POCET")->AsInteger();
    });
    routine.Guard([&] { query->Close(); });
    return result;
  });
}

int32_t rvADB_LoadStringTable(TADBDatabase* database, TrvStringTable* table, const std::string& sql,
                              int32_t maxRows, bool loadBinaryFields) {
  TRoutine routine("rvADB_LoadStringTable");
  // These cases answer 0 before the table is touched, and without an error entry.
  if (database == nullptr || !database->Connected() || sql.empty()) return 0;
  return routine.Guard(0, [&] {
    std::unique_ptr<TADBQuery> query = NewQuery(*database);
    // If loading fails part way the answer is 0, yet the rows already appended stay in the table.
    const int32_t result = routine.Guard(0, [&] {
      LogSQL(sql, llDebug);
      query->Close();
      query->SetSQLText(sql);
      query->Open();
      return LoadDataSetToStringTable(table, query.get(), maxRows, loadBinaryFields);
    });
    routine.Guard([&] { query->Close(); });
    return result;
  });
}

int32_t LoadDataSetToStringTable(TrvStringTable* table, TDataSet* dataSet, int32_t maxRows,
                                 bool loadBinaryFields) {
  if (table == nullptr || dataSet == nullptr) return 0;
  table->Clear();
  // The table has just been cleared, so a closed dataset leaves it without rows.
  if (!dataSet->Active()) return table->Count();
  dataSet->DisableControls();
  // Pairs the DisableControls above with EnableControls on every exit, early returns and
  // exceptions included. As a destructor it must not let an exception out.
  struct TEnable {
    TDataSet* d;
    ~TEnable() {
      try {
        d->EnableControls();
      } catch (...) {
        ADBLogCaught("A dataset's controls were not enabled again");
      }
    }
  } enable{dataSet};
  dataSet->First();
  // An empty dataset returns before the columns are set up, so no names or types are written.
  if (dataSet->Eof()) return table->Count();
  const int32_t fieldCount = dataSet->FieldCount();
  // The table is only widened; columns beyond fieldCount are kept but not filled here.
  if (table->ColCount() < fieldCount) table->SetColCount(fieldCount);
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TField& field = *dataSet->Fields()[i];
    table->SetColName(i, field.FieldName());
    // Column type codes: 1 for whole numbers, 2 for dates with or without a time, 3 for times, 4
    // for Booleans. Other fields, text and binary among them, set no code.
    switch (field.DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        table->SetColDataType(i, 1);
        break;
      case ftDate:
      case ftDateTime:
      case ftTimeStamp:
        table->SetColDataType(i, 2);
        break;
      case ftTime:
        table->SetColDataType(i, 3);
        break;
      case ftBoolean:
        table->SetColDataType(i, 4);
        break;
      default:
        break;
    }
  }
  // Numbers, dates and times give an empty text for NULL themselves: one read
  // of the value answers both questions.
  std::vector<bool> textOnly(static_cast<size_t>(fieldCount));
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TField* field = dataSet->Fields()[i];
    // Worked out once per column, so the loop over the rows does not repeat the casts for every
    // cell.
    textOnly[static_cast<size_t>(i)] = dynamic_cast<const TIntegerField*>(field) != nullptr ||
                                       dynamic_cast<const TDateTimeField*>(field) != nullptr;
  }
  table->First();
  int32_t rows = 0;
  // Zero or a negative maxRows means no limit. With maxRows 1 and three records, rows is 1 after
  // the first pass and the loop ends.
  while (!dataSet->Eof() && (maxRows <= 0 || rows < maxRows)) {
    table->Append();
    ++rows;
    for (int32_t i = 0; i < fieldCount; ++i) {
      const TField& field = *dataSet->Fields()[i];
      std::string text;
      if (textOnly[static_cast<size_t>(i)]) {
        text = field.AsString();
      } else if (field.IsNull()) {
      } else if (field.DataType() == ftBoolean) {
        text = field.AsBoolean() ? rvADBTrueText : rvADBFalseText;
      } else if (IsBinaryField(field)) {
        // Skips SetValue, so the cell stays as Append made it.
        if (!loadBinaryFields) continue;
        try {
          text = field.AsString();
        } catch (const Exception&) {
          // A binary value that cannot be read costs its own cell only; the rest of the row is
          // still loaded.
          continue;
        }
      } else {
        text = field.AsString();
      }
      table->SetValue(i, text);
    }
    dataSet->Next();
  }
  return table->Count();
}
