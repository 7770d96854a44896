#include "ADBSQLData.h"

#include "ADBCursorExpressions.h"
#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBExprNodes.h"
#include "ADBExpressions.h"
#include "ADBLog.h"
#include "ADBQuery.h"
#include "ADBSQLOuterReferences.h"
#include "ADBSQLSelect.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"
#include "ADBVariant.h"
#include "DBFields.h"
#include "SysConvert.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <vector>

namespace {

std::unique_ptr<TADBExpression> NewExpression(const TADBQuery& query) {
  auto expr = std::make_unique<TADBExpression>();
  expr->InMemory = const_cast<TADBQuery&>(query).InMemory();
  expr->DatabaseName = query.DatabaseName();
  expr->SessionName = query.SessionName();
  return expr;
}

// The bytes of a text value up to its terminating zero.
int64_t TextByteLength(const TADBVariant& value) {
  if (value.Data == nullptr || value.Size <= 0) return 0;
  if (value.IsWide()) {
    const auto* p = static_cast<const char16_t*>(value.Data);
    const int32_t units = value.Size / 2;
    int32_t n = 0;
    while (n < units && p[n] != 0) ++n;
    return static_cast<int64_t>(n) * 2;
  }
  const auto* p = static_cast<const char*>(value.Data);
  return static_cast<int64_t>(strnlen(p, static_cast<size_t>(value.Size)));
}

// Outside a transaction a statement changes its rows inside one of its own,
// so a failure on the way leaves none of them changed; it commits without a
// flush, as a single row's change outside a transaction does. In-memory
// databases and a transaction of the caller's are left as they are.
class TStatementTransaction {
 public:
  explicit TStatementTransaction(TADBDatabase* database) {
    if (database != nullptr && !database->InMemory() && database->Connected() &&
        !database->InTransaction()) {
      database->StartTransaction();
      database_ = database;
    }
  }
  TStatementTransaction(const TStatementTransaction&) = delete;
  TStatementTransaction& operator=(const TStatementTransaction&) = delete;
  ~TStatementTransaction() {
    if (database_ == nullptr) return;
    try {
      database_->Rollback();
    } catch (...) {
      ADBLogCaught("A failed statement's transaction was not rolled back");
    }
  }
  void Commit() {
    if (database_ == nullptr) return;
    TADBDatabase* database = database_;
    database_ = nullptr;
    database->Commit(false);
  }

 private:
  TADBDatabase* database_ = nullptr;
};

// The database component of a statement's table when it is the query's own
// (the one the statement's transaction can be taken on), else nil.
TADBDatabase* StatementDatabase(TADBQuery& query, const std::string& databaseName) {
  if (!databaseName.empty() && databaseName != query.DatabaseName()) return nullptr;
  return query.Database();
}

}  // namespace

void AssignVariantToField(const TADBVariant* value, TField& field) {
  if (value == nullptr) RaiseADB(30359, TADBMsg::SValueIsNull);
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftDate:
      field.SetAsDateTime(value->GetAsDate());
      break;
    case ftTime:
      field.SetAsDateTime(value->GetAsTime());
      break;
    case ftDateTime:
    case ftTimeStamp:
      field.SetAsDateTime(value->GetAsDateTime());
      break;
    case ftBytes:
      field.SetData(value->Data);
      break;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo: {
      std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(&field, bmWrite);
      const int64_t length = value->IsText() ? TextByteLength(*value) : value->Size;
      if (length > 0) stream->Write(value->Data, length);
      break;
    }
    case ftLargeint: {
      // A fraction is rounded as into every other integer field, not cut;
      // a whole number keeps all its 64 bits.
      const TADBBaseFieldType type = value->DataType;
      if (type != bftSingle && type != bftDouble && type != bftExtended && type != bftCurrency) {
        field.SetAsLargeInt(value->GetAsLargeInt());
        break;
      }
      const long double x = value->GetAsExtended();
      if (x >= -9.2233720368547758e18L && x < 9.2233720368547758e18L)
        field.SetAsLargeInt(Round(x));
      else
        field.SetAsFloat(static_cast<double>(x));  // the field's range message
      break;
    }
    default:
      // An integer into an integer field and a text into a text field go as
      // the platform variant would hand them over, without building one
      // (neither field class handles a variant in a way of its own).
      if (value->DataType == bftInteger && typeid(field) == typeid(TIntegerField)) {
        field.SetAsInteger(value->GetAsInteger());
        break;
      }
      if ((value->DataType == bftString || value->DataType == bftChar) &&
          typeid(field) == typeid(TStringField)) {
        field.SetAsString(value->GetAsString());
        break;
      }
      field.SetAsVariant(value->GetAsVariant());
      break;
  }
}

// ---------------------------------------------------------------------------
// INSERT

TADBSQLInsert::TADBSQLInsert(TADBLexer& lexer, TADBQuery& query) : TADBSQLCommand(lexer, query) {}

TADBSQLInsert::~TADBSQLInsert() = default;

void TADBSQLInsert::Parse() {
  PrepareParameterNodes();
  if (!ReadToken()) RaiseADB(30204, TADBMsg::SBlankSQLCommand);
  if (!NextToken()) RaiseEnd(30205);
  if (!IsWord(adbkw::INTO)) RaiseExpected(30206, "INTO");
  NextToken();
  ParseTableName();

  if (Token.TokenType == tktLeftParenthesis) {
    for (;;) {
      NextToken();
      if ((tsNameOrWord & TokenBit(Token.TokenType)) == 0)
        RaiseFound(2156, TADBMsg::SFieldNameExpectedButFoundAtLine);
      ColumnNames.Add(Token.Text);
      ExpectNextToken(tsParenOrComma, 30212, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
      if (Token.TokenType == tktRightParenthesis) break;
    }
    if (!NextToken()) RaiseEnd(30213);
  }

  if (IsWord(adbkw::SELECT) || Token.TokenType == tktLeftParenthesis) {
    QueryExpression = CreateQueryExpression(*Lexer, *Query, true);
    return;
  }
  if (IsWord(adbkw::VALUES)) {
    ExpectNextToken(TokenBit(tktLeftParenthesis), 30214,
                    TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
    for (;;) {
      if (!NextToken()) RaiseEnd(30203);
      std::unique_ptr<TADBExpression> expr = NewExpression(*Query);
      expr->ParseExpression(*Lexer);
      const bool more = ReadToken();
      if (expr->IsEmpty()) RaiseFound(30357, TADBMsg::SErrorParsingParameterAtLineColumn);
      CollectParameterNodes(*expr);
      Values.push_back(std::move(expr));
      if (!more) RaiseEnd(30203);
      if (Token.TokenType == tktRightParenthesis) break;
      // Values are separated by "," only: anything else would silently
      // drop what stands between two values.
      if (Token.TokenType != tktComma)
        RaiseFound(30209, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    }
    NextToken();
    CheckStatementEnd(30207);
    if (ColumnNames.Count() > 0 && ColumnNames.Count() != static_cast<int>(Values.size()))
      RaiseADBFmt(30208, "Column count (%d) does not equal value count (%d)", ColumnNames.Count(),
                  static_cast<int32_t>(Values.size()));
    return;
  }
  // Only the end of the statement gives a row of defaults.
  CheckStatementEnd(30207);
}

void TADBSQLInsert::Execute(TADBQuery& query, bool /*open*/, bool& /*readOnly*/, bool /*live*/) {
  RowsAffected = 0;
  // A table closed meanwhile (its database closed) is opened afresh.
  if (table_ == nullptr || !table_->Active()) {
    table_.reset();
    targets_.clear();
    auto table = std::make_unique<TADBTable>(nullptr);
    SetupDataSet(*table);
    table->RecordEventSender = &query;
    table->Open();
    if (QueryExpression == nullptr)
      for (size_t i = 0; i < Values.size(); ++i)
        targets_.push_back(ColumnNames.Count() > 0
                               ? table->FieldByName(ColumnNames[static_cast<int>(i)])
                               : table->Fields()[static_cast<int>(i)]);
    table_ = std::move(table);
  }
  TOnExit forget([this] {
    targets_.clear();
    table_.reset();
  });
  if (QueryExpression != nullptr)
    InsertQueryRows(query, *table_);
  else
    InsertValues(*table_);
  forget.Dismiss();
  if (!KeptAlone) {
    targets_.clear();
    std::unique_ptr<TADBTable> table = std::move(table_);
    table->Close();
  }
}

void TADBSQLInsert::InsertValues(TADBTable& table) {
  table.Insert();
  TOnExit cancel([&table] { table.Cancel(); });
  for (size_t i = 0; i < Values.size(); ++i) {
    TField* field = targets_[i];
    TADBVariant* value = Values[i]->GetValue(true);
    if (value == nullptr)
      RaiseADBFmt(30356, TADBMsg::SParameterValueUndefinedFieldNameType,
                  ColumnNames.Count() > 0 ? ColumnNames[static_cast<int>(i)] : field->FieldName(),
                  AdvancedFieldTypeToName(FieldTypeToAdvancedFieldType(field->DataType())));
    AssignVariantToField(value, *field);
  }
  table.Post();
  cancel.Dismiss();
  RowsAffected = 1;
}

void TADBSQLInsert::InsertQueryRows(TADBQuery& query, TADBTable& table) {
  QueryExpression->Reexecuting = Reexecuting;
  bool readOnly = false;
  QueryExpression->Execute(query, true, readOnly, false);
  if (ParameterNodes != nullptr && !Reexecuting && QueryExpression->Tree != nullptr) {
    for (TADBExprNodeConst* node : QueryExpression->Tree->ParameterNodes)
      ParameterNodes->push_back(node);
  }
  TADBDataSet* source = QueryExpression->GetDataset();
  if (source == nullptr) return;
  // The select's items go by position into the listed columns, or into the
  // table's fields in order: a constant or an expression has no name to match.
  const int32_t items = source->FieldCount();
  const int32_t columns = ColumnNames.Count() > 0 ? ColumnNames.Count() : table.FieldCount();
  if (items != columns)
    RaiseADBFmt(30208, "Column count (%d) does not equal value count (%d)", columns, items);
  std::vector<TField*> targets;
  for (int32_t i = 0; i < columns; ++i)
    targets.push_back(ColumnNames.Count() > 0 ? table.FieldByName(ColumnNames[i])
                                              : table.Fields()[i]);
  const int32_t before = table.RecordCount();
  TStatementTransaction transaction(table.Database());
  std::string log;
  BatchCopyRecords(*source, table, true, tbopCopy, log, targets);
  if (!log.empty())
    RaiseADBFmt(11350, TADBMsg::SErrorINSERTFromSELECTFailedTableName, table.TableName(), log);
  RowsAffected = table.RecordCount() - before;
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE: the rewrite into a SELECT

namespace {

TToken WordToken(const std::string& text, uint16_t id = NoReservedWord) {
  TToken t;
  t.TokenType = id == NoReservedWord ? tktString : tktReservedWord;
  t.ReservedWordID = id;
  t.Text = text;
  t.Line = 1;
  t.Column = 1;
  return t;
}

TToken SymbolToken(const char* text, TTokenType type) {
  TToken t;
  t.TokenType = type;
  t.Text = text;
  t.Line = 1;
  t.Column = 1;
  return t;
}

}  // namespace

TADBSQLUpdate::TADBSQLUpdate(TADBLexer& lexer, TADBQuery& query) : TADBSQLCommand(lexer, query) {}
TADBSQLUpdate::~TADBSQLUpdate() = default;

void TADBSQLUpdate::FreeSetLists() {
  Select.reset();
  SetColumns.Clear();
  SetValues.clear();
}

void TADBSQLUpdate::Parse() {
  PrepareParameterNodes();
  if (!ReadToken()) RaiseADB(30216, TADBMsg::SBlankSQLCommand);
  ExpectNextToken(tsNameOrWord, 30217, TADBMsg::STableNameExpectedButFoundAtLine);
  ParseTableName();
  // The rewrite names the same table as written: an in-memory table of a
  // named database, and any table written with its database (db.t).
  const bool qualified =
      DatabaseQualified || (MemoryFlag && !DatabaseName.empty() && DatabaseName != "MEMORY");
  if (!IsWord(adbkw::SET)) RaiseExpected(30220, "SET");
  for (;;) {
    if (!NextToken()) RaiseEnd(30223);
    SetColumns.Add(Token.Text);
    NextToken();
    if (Token.Text != "=" || Token.TokenType == tktQuotedString) RaiseExpected(30221, "=");
    NextToken();
    std::unique_ptr<TADBExpression> expr = std::make_unique<TADBExpression>();
    expr->InMemory = Query->InMemory();
    expr->DatabaseName = Query->DatabaseName();
    expr->SessionName = Query->SessionName();
    if (ReadToken()) expr->ParseExpression(*Lexer);
    ReadToken();
    if (expr->IsEmpty()) RaiseFound(30218, TADBMsg::SExpressionExpectedButFoundAtLineColumn);
    CollectParameterNodes(*expr);
    SetValues.push_back(std::move(expr));
    if (!ReadToken() || IsWord(adbkw::WHERE)) break;
    if (Token.TokenType != tktComma) RaiseExpected(30222, ",");
    TToken next;
    if (!Lexer->PeekNextToken(next)) {
      NextToken();
      RaiseEnd(30223);
    }
  }

  TSQLCommand& command = Lexer->Command();
  const int32_t at = Lexer->GetPosition();
  std::vector<TToken> tokens;
  tokens.push_back(WordToken("select", adbkw::SELECT));
  tokens.push_back(SymbolToken("*", tktString));
  tokens.push_back(WordToken("from", adbkw::FROM));
  if (MemoryFlag) tokens.push_back(WordToken("MEMORY", adbkw::MEMORY));
  if (qualified) {
    tokens.push_back(WordToken(DatabaseName));
    tokens.push_back(SymbolToken(".", tktDot));
  }
  tokens.push_back(WordToken(TableName));
  for (int32_t i = at; i < command.TokenCount; ++i)
    tokens.push_back(command.Tokens[static_cast<size_t>(i)]);
  // The values of the replaced tokens (parameters of the SET list) go; the
  // parameter nodes hold copies of their own.
  for (int32_t i = 0; i < at && i < command.TokenCount; ++i)
    command.Tokens[static_cast<size_t>(i)].Value.reset();
  command.Tokens = std::move(tokens);
  Lexer->SetTokenCount(static_cast<int32_t>(command.Tokens.size()));
  Select = TADBSQLCommand::Create<TADBSQLSelect>(*Lexer, *Query);
  CheckStatementEnd(30225);
  for (const auto& value : SetValues) CheckNoOuterReferences(*value, TableName, *Query);
}

void TADBSQLUpdate::Execute(TADBQuery& query, bool open, bool& readOnly, bool /*live*/) {
  RowsAffected = 0;
  // Begun before the SELECT takes any table lock.
  TStatementTransaction transaction(StatementDatabase(query, DatabaseName));
  Select->Reexecuting = Reexecuting;
  Select->Execute(query, open, readOnly, true);
  if (!Reexecuting && ParameterNodes != nullptr && Select->Tree != nullptr) {
    for (TADBExprNodeConst* node : Select->Tree->ParameterNodes) ParameterNodes->push_back(node);
  }
  TADBDataSet* result = Select->GetDataset();
  if (result == nullptr) return;
  TADBCursor* cursor = result->Cursor();
  source_ = std::make_unique<TADBCursorFieldSource>(*cursor);
  cursor->LockTableIRW(10677);
  TOnExit unlock([this, cursor] {
    RowsAffected = 0;
    cursor->UnlockTableIRW(10678);
  });
  result->RecordEventSender = &query;
  bool setBased = !result->HasBeforeUpdateRecordHandler() && !result->HasAfterUpdateRecordHandler();
  for (size_t i = 0; i < SetValues.size(); ++i) {
    TADBExpression& expr = *SetValues[i];
    expr.BindToCursor(source_.get());
    if (!setBased) continue;
    const std::string& column = SetColumns[static_cast<int>(i)];
    TADBAdvFieldDef* def = result->AdvFieldDefs().FindFieldDef(column);
    if (expr.IsConstant()) {
      if (def == nullptr)
        RaiseADBFmt(11590, TADBMsg::SCannotFindFieldInTable, column, cursor->TableName);
      if (IsBLOBAdvancedFieldType(def->AdvancedFieldType) && !expr.IsNullConstant())
        setBased = false;
    } else {
      // A value computed from the row it changes alone (no BLOB read or
      // written) is computed by the table as it changes the row.
      std::vector<int32_t> read;
      setBased = def != nullptr && !IsBLOBAdvancedFieldType(def->AdvancedFieldType) &&
                 result->FindField(column) != nullptr &&
                 ReadsOnlyFieldsOf(expr, source_.get(), read);
      for (int32_t fieldNo : read)
        if (IsBLOBAdvancedFieldType(source_->GetFieldType(fieldNo))) setBased = false;
    }
  }
  SetBased = setBased;
  if (setBased)
    UpdateAll(*result);
  else
    UpdateRows(*result);
  unlock.Dismiss();
  cursor->UnlockTableIRW(10678);
  transaction.Commit();
  if (ParameterNodes == nullptr) FreeSetLists();
}

namespace {

// Sets the values of an UPDATE with a value computed from the row in each
// row the table changes, through the result's fields as the row-by-row
// change does: the same conversions, range checks and errors, and a row the
// table refuses reported as a refused post of it.
class TFieldRowUpdate : public TADBRowUpdate {
 public:
  TFieldRowUpdate(TADBDataSet& result, const TStrings& columns,
                  const std::vector<std::unique_ptr<TADBExpression>>& values)
      : result_(result), values_(values) {
    for (int i = 0; i < columns.Count(); ++i) fields_.push_back(result.FieldByName(columns[i]));
  }
  void SetFields(uint8_t* record) override {
    result_.WriteFieldsInto(record, [this] {
      for (size_t i = 0; i < values_.size(); ++i)
        AssignVariantToField(values_[i]->GetValue(true), *fields_[i]);
    });
  }
  // Anything but a broken constraint (a lock, a read or a write of the
  // file) goes on up as it was raised, as it does for a constant value.
  [[noreturn]] void Refused(const Exception& error, bool constraint) override {
    if (constraint) DatabaseError(error.Message(), &result_);
    // The table hands it over while it handles it: rethrown, it keeps its class.
    if (std::current_exception() != nullptr) throw;
    if (const auto* engine = dynamic_cast<const EADBException*>(&error)) throw *engine;
    DatabaseError(error.Message(), &result_);
  }

 private:
  TADBDataSet& result_;
  const std::vector<std::unique_ptr<TADBExpression>>& values_;
  std::vector<TField*> fields_;
};

// The constants of a SET list as their columns store them: each is written
// once through its column's field, as a change of one row writes it (the
// same rounding of a fraction into an integer, the same range check and
// message), and read back from the record.
std::vector<std::unique_ptr<TADBVariant>> StoredConstants(
    TADBDataSet& result, const TStrings& columns,
    const std::vector<std::unique_ptr<TADBExpression>>& values) {
  TADBCursor& cursor = *result.Cursor();
  std::vector<std::unique_ptr<TADBVariant>> stored;
  std::vector<TField*> fields;
  for (size_t i = 0; i < values.size(); ++i) {
    const TADBVariant* v = values[i]->GetValue(true);
    auto copy = std::make_unique<TADBVariant>();
    if (v != nullptr) copy->Assign(*v, true);
    stored.push_back(std::move(copy));
    fields.push_back(result.FindField(columns[static_cast<int>(i)]));
  }
  uint8_t* record = cursor.AllocRecordBuffer();
  TOnExit freeRecord([&] { cursor.FreeRecordBuffer(record); });
  cursor.ClearRecordBuffer(record);
  result.WriteFieldsInto(record, [&] {
    for (size_t i = 0; i < stored.size(); ++i)
      if (fields[i] != nullptr && !stored[i]->IsNull())
        AssignVariantToField(stored[i].get(), *fields[i]);
  });
  uint8_t* const saved = cursor.RecordBuffer;
  TOnExit restore([&] { cursor.RecordBuffer = saved; });
  cursor.RecordBuffer = record;
  for (size_t i = 0; i < stored.size(); ++i) {
    // A column the result does not show is left for the table to refuse.
    if (fields[i] == nullptr || stored[i]->IsNull()) continue;
    const int32_t fieldNo = cursor.VisibleFieldDefs->IndexOfName(columns[static_cast<int>(i)]);
    if (fieldNo >= 0) cursor.GetFieldValue(*stored[i], fieldNo, false, true);
  }
  return stored;
}

}  // namespace

void TADBSQLUpdate::UpdateAll(TADBDataSet& result) {
  const bool fromRow = std::any_of(SetValues.begin(), SetValues.end(),
                                   [](const auto& expr) { return !expr->IsConstant(); });
  const int32_t count = result.RecordCount();
  std::vector<std::unique_ptr<TADBVariant>> copies;
  std::vector<const TADBVariant*> values;
  if (fromRow) {
    values.assign(SetValues.size(), nullptr);  // set for each row through the fields
  } else if (count > 0) {
    // Without rows, nothing is converted, and so nothing refused.
    copies = StoredConstants(result, SetColumns, SetValues);
    for (const auto& copy : copies) values.push_back(copy.get());
  } else {
    for (auto& expr : SetValues) {
      auto copy = std::make_unique<TADBVariant>();
      if (const TADBVariant* v = expr->GetValue(true)) copy->Assign(*v, true);
      values.push_back(copy.get());
      copies.push_back(std::move(copy));
    }
  }
  if (fromRow) {
    TFieldRowUpdate rowUpdate(result, SetColumns, SetValues);
    result.UpdateAllRecords(SetColumns, values, &rowUpdate);
  } else {
    result.UpdateAllRecords(SetColumns, values);
  }
  RowsAffected = count;
}

void TADBSQLUpdate::UpdateRows(TADBDataSet& result) {
  // The rows are taken first and changed one by one: a change that moves a
  // row on in the order the result is read (an index on the changed column)
  // never brings it back a second time.
  std::vector<TBookmark> rows;
  for (result.First(); !result.Eof(); result.Next()) rows.push_back(result.GetBookmark());
  for (const TBookmark& row : rows) {
    if (!result.BookmarkValid(row)) continue;
    result.GotoBookmark(row);
    result.Edit();
    for (size_t i = 0; i < SetValues.size(); ++i)
      AssignVariantToField(SetValues[i]->GetValue(true),
                           *result.FieldByName(SetColumns[static_cast<int>(i)]));
    result.Post();
    ++RowsAffected;
  }
}

TADBSQLDelete::TADBSQLDelete(TADBLexer& lexer, TADBQuery& query) : TADBSQLCommand(lexer, query) {}
TADBSQLDelete::~TADBSQLDelete() = default;

void TADBSQLDelete::Parse() {
  PrepareParameterNodes();
  TSQLCommand& command = Lexer->Command();
  std::vector<TToken> tokens;
  tokens.reserve(static_cast<size_t>(command.TokenCount) + 1);
  tokens.push_back(WordToken("select", adbkw::SELECT));
  tokens.push_back(SymbolToken("*", tktString));
  for (int32_t i = 1; i < command.TokenCount; ++i)
    tokens.push_back(command.Tokens[static_cast<size_t>(i)]);
  if (command.TokenCount > 0) {
    tokens[0].Line = command.Tokens[0].Line;
    tokens[0].Column = command.Tokens[0].Column;
  }
  command.Tokens = std::move(tokens);
  Lexer->SetTokenCount(static_cast<int32_t>(command.Tokens.size()));
  if (!ReadToken()) RaiseEnd(30224);
  Select = TADBSQLCommand::Create<TADBSQLSelect>(*Lexer, *Query);
  CheckStatementEnd(30226);
}

void TADBSQLDelete::Execute(TADBQuery& query, bool open, bool& readOnly, bool /*live*/) {
  RowsAffected = 0;
  TStatementTransaction transaction(StatementDatabase(
      query, Select->FromList.empty() ? std::string() : Select->FromList[0]->DatabaseName));
  Select->Reexecuting = Reexecuting;
  Select->Execute(query, open, readOnly, true);
  if (!Reexecuting && ParameterNodes != nullptr && Select->Tree != nullptr) {
    for (TADBExprNodeConst* node : Select->Tree->ParameterNodes) ParameterNodes->push_back(node);
  }
  TADBDataSet* result = Select->GetDataset();
  if (result == nullptr) return;
  if (result->HasBeforeDeleteRecordHandler() || result->HasAfterDeleteRecordHandler()) {
    result->RecordEventSender = &query;
    TADBCursor* cursor = result->Cursor();
    cursor->LockTableIRW(10679);
    TOnExit unlock([this, cursor] {
      RowsAffected = 0;
      cursor->UnlockTableIRW(10680);
    });
    result->First();
    while (!result->Eof() && result->RecordCount() > 0) {
      result->Delete();
      ++RowsAffected;
    }
    unlock.Dismiss();
    cursor->UnlockTableIRW(10680);
  } else {
    RowsAffected = result->RecordCount();
    result->DeleteAllRecords();
  }
  transaction.Commit();
  if (ParameterNodes == nullptr) Select.reset();
}
