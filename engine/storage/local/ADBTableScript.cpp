/*
 * Turns the table behind a cursor into a SQL script: optionally a drop and create, then the
 * secondary indexes, then one INSERT per record. WriteTableSQL makes a TScriptWriter for a single
 * call, whose methods append to one shared string in that order. Names pass through Name and
 * column values through TableSQLValueText or BlobText, so that the SQL lexer can read them back.
 * Writing the data moves the cursor and swaps its record buffer, so both are saved first and put
 * back afterwards.
 */
#include "ADBTableScript.h"

#include "ADBCompression.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBSchema.h"
#include "ADBScopeGuard.h"
#include "ADBTypes.h"
#include "ADBVariant.h"
#include "SysConvert.h"
#include "SysDateTime.h"
#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A plain pointer, which is why several expressions wrap their first literal in std::string: two
// char pointers cannot be joined with +.
const char* const CRLF = "\r\n";

// Numbers are read back by the SQL lexer, which knows only the point.
const TFormatSettings& PointSettings() {
  // Built once, on the first call, and safe to reach from several threads because it is a
  // function-local static. Only the two separators differ from the default settings.
  static const TFormatSettings settings = [] {
    TFormatSettings s = DefaultFormatSettings();
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    return s;
  }();
  return settings;
}

// Quotes inside the text are doubled, so O'Brien becomes 'O''Brien' and empty text becomes ''. All
// other characters, line breaks included, pass through unchanged.
std::string Quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

// Keeps references to the cursor and the options, so both must outlive it. An instance is good for
// one Write, because the collected text is not cleared.
class TScriptWriter {
 public:
  TScriptWriter(TADBCursor& cursor, const TADBTableSQLOptions& options)
      : cursor_(cursor), options_(options) {
    tableName_ = Name(cursor.TableName);
    // The prefix stays outside the brackets: a memory table named my table is written as MEMORY
    // [my table] in each statement.
    if (cursor.InMemory) tableName_ = "MEMORY " + tableName_;
  }

  std::string Write() {
    if (options_.IncludeCreate) {
      // The drop depends on IncludeCreate as well, so the script does not drop a table that it
      // would not create again.
      if (options_.IncludeDrop) sql_ += "DROP TABLE " + tableName_ + " CASCADE;" + CRLF;
      WriteCreateTable();
    }
    if (options_.IncludeIndexes) {
      TADBIndexDefs& indexes = cursor_.GetIndexDefs();
      for (int32_t i = 0; i < indexes.GetCount(); ++i) {
        const TADBIndexDef& index = *indexes.GetIndexDef(i);
        // The primary key is part of CREATE TABLE, so it is skipped here even when IncludeCreate
        // is off.
        if (index.Primary) continue;
        if (options_.IncludeDropIndexes)
          sql_ += "DROP INDEX IF EXISTS " + tableName_ + "." + Name(index.Name) + ";" + CRLF;
        WriteCreateIndex(index);
      }
    }
    if (options_.IncludeData) WriteData();
    return sql_;
  }

 private:
  TADBCursor& cursor_;
  const TADBTableSQLOptions& options_;
  std::string tableName_;
  std::string sql_;

  // A name the lexer would not read back as one word (a generated key name
  // holds "-") is bracketed even when names are not quoted.
  std::string Name(const std::string& name) const {
    if (!options_.QuoteNames && IsPlainName(name)) return name;
    // A closing bracket inside the name is doubled so that it does not end the name early: a]b
    // becomes [a]]b].
    std::string text = "[";
    for (char c : name) {
      text += c;
      if (c == ']') text += ']';
    }
    return text + "]";
  }

  // Digits and $ are accepted from the second character on, so T1 is plain and 1T is not. An empty
  // name is not plain and comes out as [].
  static bool IsPlainName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      // Made unsigned because a plain char may be negative from 0x80 up, and the comparison that
      // counts such bytes as letters would then fail.
      const auto c = static_cast<unsigned char>(name[i]);
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
      if (letter) continue;
      if (i > 0 && ((c >= '0' && c <= '9') || c == '$')) continue;
      return false;
    }
    return true;
  }

  // On one line for the primary key, one per line (TAB-indented) for an index.
  std::string IndexColumns(const TADBIndexDef& index, bool onePerLine) const {
    // The result has no break or comma at either end; the caller adds the parentheses. Two columns
    // A and B, the second descending, give "A, B DESC" on one line.
    std::string text;
    for (int32_t c = 0; c < index.GetColumnCount(); ++c) {
      const TADBIndexColumn& column = index.GetColumn(c);
      if (c > 0) text += onePerLine ? ",\r\n" : ", ";
      if (onePerLine) text += '\t';
      text += Name(column.Name);
      if (column.Descending) text += " DESC";
      if (column.CaseInsensitive) text += " NOCASE";
    }
    return text;
  }

  // Separators go in front of an item and not behind it, so the last one needs no special case.
  // The key clauses start with a comma unconditionally, which relies on at least one column
  // standing before them.
  void WriteCreateTable() {
    sql_ += "CREATE TABLE " + tableName_ + " (" + CRLF;
    const TADBFieldDefs& fields = *cursor_.TableFieldDefs;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      if (i > 0) sql_ += std::string(",") + CRLF;
      sql_.append("\t").append(ColumnDefinition(*fields.GetFieldDef(i)));
    }
    TADBIndexDefs& indexes = cursor_.GetIndexDefs();
    for (int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TADBIndexDef& index = *indexes.GetIndexDef(i);
      if (!index.Primary) continue;
      sql_ += std::string(",") + CRLF + "PRIMARY KEY " + Name(index.Name) + " (" +
              IndexColumns(index, false) + ")";
    }
    const TADBConstraintDefs& constraints = *cursor_.ConstraintDefs;
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      const TADBConstraintDef& def = *constraints.GetConstraintDef(i);
      // NOT NULL and check constraints are written with their column by ColumnDefinition, so only
      // foreign keys are left for this loop.
      if (def.ConstraintType != ADBConstraintForeignKey) continue;
      const auto& key = static_cast<const TADBConstraintDefForeignKey&>(def);
      sql_ += std::string(",") + CRLF + "FOREIGN KEY " + Name(key.Name) + " (";
      for (size_t c = 0; c < key.Columns.size(); ++c) {
        if (c > 0) sql_ += ", ";
        sql_ += Name(key.Columns[c].Name);
      }
      sql_ += ") REFERENCES " + Name(key.OtherTableName) + " ";
      if (key.MatchType == 1) sql_ += "MATCH FULL";
      if (key.MatchType == 2) sql_ += "MATCH PARTIAL";
      sql_ += ActionClause("DELETE", key.DeleteAction);
      sql_ += ActionClause("UPDATE", key.UpdateAction);
    }
    sql_ += std::string(CRLF) + ");" + CRLF;
  }

  static std::string ActionClause(const char* event, uint8_t action) {
    // The action code is the index, and slot 0 is only a filler. DELETE with code 2 gives " ON
    // DELETE SET NULL"; a code outside 1 to 4 gives no clause at all and never reaches the array.
    static const char* const actions[] = {nullptr, "CASCADE", "SET NULL", "SET DEFAULT",
                                          "NO ACTION"};
    if (action < 1 || action > 4) return "";
    return std::string(" ON ") + event + " " + actions[action];
  }

  std::string ColumnDefinition(const TADBFieldDef& field) const {
    std::string text = Name(field.Name);
    uint8_t type = field.AdvancedFieldType;
    if (IsAutoIncAdvancedFieldType(type)) {
      text += "  AUTOINC (" + GetFieldTypeName(type) + " INITIALVALUE " +
              std::to_string(field.AutoincInitialValue) + " INCREMENT " +
              std::to_string(field.AutoincIncrement) + " ";
      // A minimum of 0 and, below, a maximum of INT64_MAX stand for no limit. With initial value
      // 1, increment 1 and no cycling, such a column ends in INITIALVALUE 1 INCREMENT 1 NOMINVALUE
      // NOMAXVALUE NOCYCLED).
      text += field.AutoincMinValue == 0 ? std::string("NOMINVALUE")
                                         : "MINVALUE " + std::to_string(field.AutoincMinValue);
      text += " ";
      text += field.AutoincMaxValue == INT64_MAX
                  ? std::string("NOMAXVALUE")
                  : "MAXVALUE " + std::to_string(field.AutoincMaxValue);
      text += field.AutoincCycled != 0 ? " CYCLED)" : " NOCYCLED)";
    } else {
      text += ' ';
      text += GetFieldTypeName(type);
      if (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type))
        text += " (" + std::to_string(field.Size) + ")";
    }
    if (IsBLOBAdvancedFieldType(type))
      text += " BLOBBLOCKSIZE " + std::to_string(field.BlobBlockSize) +
              " BLOBCOMPRESSIONALGORITHM " +
              CompressionAlgorithmToName(field.BlobCompressionAlgorithm) + " BLOBCOMPRESSIONMODE " +
              std::to_string(field.BlobCompressionMode);
    // A default that holds null is treated like no default.
    if (field.DefaultValue != nullptr && !field.DefaultValue->IsNull())
      text += " DEFAULT " + TableSQLValueText(*field.DefaultValue);
    const TADBConstraintDefs& constraints = *cursor_.ConstraintDefs;
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      const TADBConstraintDef& def = *constraints.GetConstraintDef(i);
      if (def.ConstraintType != ADBConstraintNotNull && def.ConstraintType != ADBConstraintCheck)
        continue;
      // Both kinds are read through the not-null type to get at TargetName, which holds only as
      // long as the check constraint type derives from it.
      const auto& guard = static_cast<const TADBConstraintDefNotNull&>(def);
      if (!SameText(guard.TargetName, field.Name)) continue;
      if (def.ConstraintType == ADBConstraintNotNull) {
        text += " NOT NULL";
        continue;
      }
      const auto& check = static_cast<const TADBConstraintDefCheck&>(def);
      // Either bound may be missing, and a check without both adds nothing to the column.
      if (check.MinValue != nullptr && !check.MinValue->IsNull())
        text += " MINVALUE " + TableSQLValueText(*check.MinValue);
      if (check.MaxValue != nullptr && !check.MaxValue->IsNull())
        text += " MAXVALUE " + TableSQLValueText(*check.MaxValue);
    }
    return text;
  }

  void WriteCreateIndex(const TADBIndexDef& index) {
    sql_ += std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " + Name(index.Name) +
            " ON " + tableName_ + " (" + CRLF + IndexColumns(index, true) + CRLF + ");" + CRLF;
  }

  // The visible field number of a table field, which BLOB streams take.
  int32_t VisibleFieldNo(int32_t tableFieldNo) const {
    const TADBFieldDefs* visible = cursor_.VisibleFieldDefs.get();
    if (visible != nullptr)
      for (int32_t i = 0; i < visible->GetCount(); ++i)
        if (visible->GetFieldDef(i)->SourceFieldNo == tableFieldNo) return i;
    // Reached when there is no visible list or the field is not in it; the table's own number is
    // used then.
    return tableFieldNo;
  }

  std::string BlobText(int32_t tableFieldNo) {
    if (GetBufferBit(tableFieldNo, cursor_.RecordBuffer)) return "NULL";
    // The stream is not freed here: it stays with the cursor until WriteData calls FreeBlobStreams
    // after the record.
    TStream* stream = cursor_.OpenBlobStream(false, VisibleFieldNo(tableFieldNo), ADBBlobModeRead);
    int64_t size = stream->Size();
    // An empty BLOB is written as NULL, the same as one whose null bit is set.
    if (size <= 0) return "NULL";
    // The encoder is given the length as 32 bits, so a larger size has to be refused before the
    // cast below would cut it off.
    if (size > INT32_MAX) RaiseADBFmt(10117, TADBMsg::SInvalidBlobSize, size);
    std::string bytes(static_cast<size_t>(size), '\0');
    stream->Seek(0, TSeekOrigin::soBeginning);
    stream->ReadBuffer(bytes.data(), size);
    return "TOBLOB ('" + BufferToMime64(bytes.data(), static_cast<int32_t>(size)) + "',MIME64)";
  }

  void WriteData() {
    const TADBFieldDefs& fields = *cursor_.TableFieldDefs;
    std::vector<int32_t> written;
    for (int32_t i = 0; i < fields.GetCount(); ++i)
      if (options_.IncludeBlobs ||
          !IsBLOBAdvancedFieldType(fields.GetFieldDef(i)->AdvancedFieldType))
        written.push_back(i);
    std::string columnList;
    // The column list is needed only when BLOB fields were left out; otherwise the values follow
    // the table's own order. Fields Id, Photo and Name without BLOBs give "(Id, Name) ".
    if (static_cast<int32_t>(written.size()) < fields.GetCount()) {
      columnList = "(";
      for (size_t i = 0; i < written.size(); ++i) {
        if (i > 0) columnList += ", ";
        columnList += Name(fields.GetFieldDef(written[i])->Name);
      }
      columnList += ") ";
    }
    bool hasBlobs = false;
    for (int32_t fieldNo : written)
      hasBlobs |= IsBLOBAdvancedFieldType(fields.GetFieldDef(fieldNo)->AdvancedFieldType);

    TADBSavedPosition* position = cursor_.SavePosition();
    uint8_t* oldBuffer = cursor_.RecordBuffer;
    // Cleared before the guard exists, so that the guard cannot free the caller's buffer if the
    // allocation below throws.
    cursor_.RecordBuffer = nullptr;
    TOnExit restore([&] {
      // A failure here is logged and not passed on, because the buffer and the position must still
      // be put back.
      try {
        cursor_.FreeBlobStreams(false);
      } catch (...) {
        ADBLogCaught("Script of table '" + tableName_ + "': BLOB streams not freed");
      }
      cursor_.FreeRecordBuffer(cursor_.RecordBuffer);
      cursor_.RecordBuffer = oldBuffer;
      cursor_.RestorePosition(position);
      cursor_.FreePosition(position);
    });
    {
      cursor_.RecordBuffer = cursor_.AllocRecordBuffer();
      cursor_.ClearRecordBuffer(cursor_.RecordBuffer);
      cursor_.FreeBlobStreams(false);
      // The scan starts ahead of the first record, so the first GetRecord lands on it. Any result
      // other than 0 ends the loop.
      cursor_.SetBOF();
      while (cursor_.GetRecord(1) == 0) {
        sql_ += "INSERT INTO " + tableName_ + " " + columnList + "VALUES (" + CRLF;
        for (size_t i = 0; i < written.size(); ++i) {
          if (i > 0) sql_ += std::string(",") + CRLF;
          int32_t fieldNo = written[i];
          sql_ += '\t';
          if (IsBLOBAdvancedFieldType(fields.GetFieldDef(fieldNo)->AdvancedFieldType)) {
            sql_ += BlobText(fieldNo);
          } else {
            TADBVariant value;
            cursor_.GetFieldValue(value, fieldNo, true, true);
            sql_ += TableSQLValueText(value);
          }
        }
        sql_ += std::string(CRLF) + ");" + CRLF;
        // Done per record so that open streams do not pile up over the scan and the next record
        // starts without any.
        if (hasBlobs) cursor_.FreeBlobStreams(false);
      }
    }
    restore.Run();
  }
};

}  // namespace

// Each bit is taken over by itself and unknown bits are ignored; how the options depend on each
// other is decided in Write.
TADBTableSQLOptions TableSQLOptionsFromBits(int32_t bits) {
  TADBTableSQLOptions options;
  options.IncludeCreate = (bits & ADBTableSQLIncludeCreate) != 0;
  options.IncludeDrop = (bits & ADBTableSQLIncludeDrop) != 0;
  options.IncludeIndexes = (bits & ADBTableSQLIncludeIndexes) != 0;
  options.IncludeDropIndexes = (bits & ADBTableSQLIncludeDropIndexes) != 0;
  options.IncludeData = (bits & ADBTableSQLIncludeData) != 0;
  options.IncludeBlobs = (bits & ADBTableSQLIncludeBlobs) != 0;
  options.QuoteNames = (bits & ADBTableSQLQuoteNames) != 0;
  return options;
}

std::string WriteTableSQL(TADBCursor& cursor, const TADBTableSQLOptions& options) {
  return TScriptWriter(cursor, options).Write();
}

std::string TableSQLValueText(const TADBVariant& value) {
  if (value.IsNull()) return "NULL";
  if (value.IsDateTime()) {
    uint16_t year, month, day, hour, minute, second, msec;
    DecodeDateTime(value.GetAsDateTime(), year, month, day, hour, minute, second, msec);
    // The parts are not padded, and the mask written beside them tells the reader their order
    // whatever the locale. 5 March 2024, 07:08:09.010 gives '3/5/2024 7:8:9:10'.
    return "TODATE('" + std::to_string(month) + "/" + std::to_string(day) + "/" +
           std::to_string(year) + " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
           std::to_string(second) + ":" + std::to_string(msec) + "','M/D/YYYY H24:N:S:Z')";
  }
  if (value.IsText()) return Quoted(value.GetAsString());
  if (value.IsInteger()) return std::to_string(value.GetAsLargeInt());
  // Tested before the general numeric case so that a currency value is not sent through floating
  // point.
  if (value.DataType == bftCurrency) return CurrToStr(value.GetAsCurrency(), PointSettings());
  if (value.IsNumeric()) return FloatToStr(value.GetAsExtended(), PointSettings());
  // Whatever no test above accepts goes out as its plain string form, without quotes.
  return value.GetAsString();
}
