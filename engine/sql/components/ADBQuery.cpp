/*
 * Runs SQL text held as lines through a processor object that a registered factory makes. Each run
 * goes through Execute, which prepares if needed, fills parameters from a master dataset, binds
 * them and starts the statements; ExecSQL asks for no cursor, BorrowCursor for one. The prepared
 * flag, the processor and the database-use bits change together, so text changes, closing and
 * releasing the database all lead back to freeing the processor. The master link reopens an open
 * query when its master changes.
 */
#include "ADBQuery.h"

#include "ADBExcept.h"
#include "ADBLog.h"
#include "ADBScopeGuard.h"

#include <atomic>
#include <climits>

namespace {

// Constant-initialised, so a registration that runs before main from another source file finds it
// ready.
std::atomic<TADBSQLProcessorFactory> processorFactory{nullptr};

// The cast is unchecked: a registered factory must build processors whose Params is a
// TADBLocalSQLParams.
TADBSQLParams& ParamListOf(TADBSQLProcessor& processor) {
  return static_cast<TADBLocalSQLParams&>(*processor.Params).List;
}

}  // namespace

TADBSQLProcessorFactory RegisterSQLProcessor(TADBSQLProcessorFactory factory) {
  return processorFactory.exchange(factory, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------
// TADBQueryDataLink

TDataSet* TADBQueryDataLink::DetailDataSet() const { return query_; }

// RefreshParams also tests the master, so a master that closes leaves this query open on its last
// rows.
void TADBQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->RefreshParams();
}

// A null field means the whole record changed; an edit to one master field does not rerun the
// query.
void TADBQueryDataLink::RecordChanged(TField* field) {
  if (field == nullptr && query_->Active()) query_->RefreshParams();
}

void TADBQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

// ---------------------------------------------------------------------------
// TADBQuery

TADBQuery::TADBQuery(TComponent* owner)
    : TADBDataSet(owner), params_(this), masterLink_(std::make_unique<TADBQueryDataLink>(this)) {
  sql_.OnChange = [this](TStrings&) { SQLChanged(); };
}

TADBQuery::~TADBQuery() {
  Destroying();
  // An exception leaving a destructor would end the program, so a failed close is only logged.
  try {
    CloseAndRelease();
  } catch (...) {
    ADBLogCaught("A query was not closed before it went");
  }
  // The handler captures this, so it is detached before the members go.
  sql_.OnChange = nullptr;
  masterLink_.reset();
}

void TADBQuery::SetSQL(const TStrings& lines) {
  if (lines.Text() == sql_.Text()) return;
  CloseAndRelease();
  sql_.BeginUpdate();
  TOnExit endUpdate([&] { sql_.EndUpdate(); });
  sql_.Assign(lines);
  endUpdate.Run();
}

void TADBQuery::SetSQLText(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  SetSQL(lines);
}

void TADBQuery::SQLChanged() {
  CloseAndRelease();
  if (!rewritingQuestionMarks_) {
    const std::string text = sql_.Text();
    // For "VALUES (?, ?)" the text gets :ADB_MS_Param0 and :ADB_MS_Param1. The flag stops the
    // nested call from rewriting again; that call does the rest of the work, so this one returns.
    const std::string rewritten = ReplaceQuestionMarkParams(text);
    if (rewritten != text) {
      rewritingQuestionMarks_ = true;
      TOnExit reset([&] { rewritingQuestionMarks_ = false; });
      // Runs this handler again for the new text.
      sql_.SetText(rewritten);
      reset.Run();
      return;
    }
  }
  if (ParamCheck) {
    // Parsed into a separate list so old values can be carried over by name: with E = 12, new text
    // naming :E and :F keeps 12 for E and leaves F null. Names no longer in the text are dropped.
    TParams found(this);
    found.ParseSQL(sql_.Text(), true);
    found.AssignValues(params_);
    params_.Assign(found);
  }
  FieldDefs().Updated = false;
  DataEvent(dePropertyChange);
}

void TADBQuery::SetDataSource(TDataSource* source) {
  if (source != nullptr && IsLinkedTo(source)) DatabaseError(DBMsg::SCircularDataLink, this);
  masterLink_->SetDataSource(source);
}

void TADBQuery::ExecSQL() {
  CheckInactive();
  SetDatabaseUse(dbuExecuting, true);
  // Also covers a failing run, so the executing reason never outlives the call.
  TOnExit release([&] { SetDatabaseUse(dbuExecuting, false); });
  Execute(false);
  release.Run();
}

void TADBQuery::Prepare() {
  SetDatabaseUse(dbuPrepared, true);
  SetPrepared(true);
}

void TADBQuery::Unprepare() {
  SetPrepared(false);
  SetDatabaseUse(dbuPrepared, false);
}

// Preparing raises while a cursor is open, even if already prepared; otherwise an unchanged value
// does nothing. The flag is set last, so a failed prepare leaves it false.
void TADBQuery::SetPrepared(bool value) {
  if (value && Cursor() != nullptr)
    RaiseADB(30141, TADBMsg::SCannotPerformThisOperationOnAnOpenDataset);
  if (value == prepared_) return;
  if (value) {
    rowsAffectedKept_ = -1;
    noResultCursor_ = true;
    const std::string text = sql_.Text();
    // Measured without the line break every line gets, so one character
    // is refused as the text it is.
    size_t length = text.size();
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length < 2) RaiseADB(30142, TADBMsg::SNoSQLStatementAvailable2);
    PrepareSQL(text);
  } else {
    // The count lives in the processor, so it is copied before that is freed, and only if the last
    // run gave no cursor.
    if (noResultCursor_ && processor_ != nullptr) rowsAffectedKept_ = processor_->RowsAffected;
    FreeProcessor();
  }
  prepared_ = value;
}

void TADBQuery::FreeProcessor() {
  // The open cursor belongs to the processor's last statement.
  if (Cursor() != nullptr) {
    Close();
  }
  processor_.reset();
}

void TADBQuery::PrepareSQL(const std::string& text) {
  TADBDatabase* database = Database();
  if (database != nullptr && !database->LocalDatabase && !InMemory())
    DatabaseError(ADBMessage(TADBMsg::SErrorSQLProcessorIsSwitchedOffBy), this);
  const TADBSQLProcessorFactory factory = processorFactory.load(std::memory_order_acquire);
  // A program built without the statements has no processor.
  if (factory == nullptr)
    DatabaseError(ADBMessage(TADBMsg::SErrorSQLProcessorIsSwitchedOffBy), this);
  processor_ = factory(*this);
  // Copied once per prepare: changing RequestLive on a prepared query has no effect until it is
  // prepared again.
  processor_->RequestLive = RequestLive;
  processor_->InMemory = InMemory();
  processor_->SetSQL(text.c_str());
}

int32_t TADBQuery::RowsAffected() const {
  const int64_t rows =
      prepared_ && processor_ != nullptr ? processor_->RowsAffected : rowsAffectedKept_;
  if (rows > INT32_MAX || rows < INT32_MIN) throw ERangeError("Range check error");
  return static_cast<int32_t>(rows);
}

void TADBQuery::RefreshParams() {
  DisableControls();
  TOnExit enable([&] { EnableControls(); });
  TDataSet* master = masterLink_->DataSet();
  // A master in dsSetKey holds search values being typed, not a row to take parameters from.
  if (master != nullptr && master->Active() && master->State() != dsSetKey) {
    Close();
    Open();
  }
  enable.Run();
}

void TADBQuery::CloseAndRelease() {
  Close();
  Unprepare();
  TADBDataSet::CloseAndRelease();
}

void TADBQuery::SetDatabaseUse(int32_t reason, bool inUse) {
  if (!inUse && reason >= 0 && reason <= 15) {
    // Reason 2 gives bit 4. After a lone ExecSQL the mask is 4, nothing else remains, and the
    // query is unprepared; with Prepare's bit 2 also set the mask is 6, so the processor stays.
    const auto bit = static_cast<uint16_t>(1u << reason);
    // The last reason going: the processor goes first, while the database
    // it ran on is still there.
    if ((DatabaseUse() & bit) != 0 && (DatabaseUse() & ~bit) == 0) SetPrepared(false);
  }
  TADBDataSet::SetDatabaseUse(reason, inUse);
}

TADBCursor* TADBQuery::BorrowCursor() { return Execute(true); }

void TADBQuery::FreeCursor() {
  const bool kept = KeptCursor() != nullptr;
  TADBDataSet::FreeCursor();
  if (kept) return;
  // With parameters the processor is kept, so a reopen for the next master row only binds new
  // values.
  if (params_.Count() == 0) {
    processor_.reset();
    prepared_ = false;
  }
}

// The text, the database and the blocking event are checked before anything is prepared, so a
// refused run leaves the prepared state alone.
TADBCursor* TADBQuery::Execute(bool withCursor) {
  if (sql_.Count() == 0) RaiseADB(20034, TADBMsg::SNoSQLStatementAvailable);
  if (Database() == nullptr) RaiseADBFmt(11245, TADBMsg::SCannotOpenDatabase, DatabaseName());
  if (HasBeforeExecuteSQLHandler()) {
    bool abort = false;
    Database()->DoBeforeExecuteSQL(*this, abort);
    if (abort) DatabaseError(ADBMessage(TADBMsg::SExecuteSQLScriptIsBlockedByDatabase), this);
  }
  SetPrepared(true);
  if (DataSource() != nullptr) TakeMasterValues();
  BindParams();
  TADBCursor* cursor = nullptr;
  if (withCursor) {
    cursor = processor_->ExecuteSQL();
    SetReadOnly(processor_->ResultReadOnly);
  } else {
    processor_->Execute();
  }
  if (HasAfterExecuteSQLHandler()) Database()->DoAfterExecuteSQL(*this);
  // Also true when Open was asked for a cursor and got none; SetPrepared then keeps the row count.
  noResultCursor_ = cursor == nullptr;
  return cursor;
}

void TADBQuery::TakeMasterValues() {
  TDataSet* master = masterLink_->DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    TParam& param = params_[i];
    // Values the caller bound take precedence over master fields.
    if (param.Bound) continue;
    TField* field = master->FieldByName(param.Name);
    param.AssignFieldValue(*field, field->AsVariant());
    // Left unbound so that the next run reads the master again instead of skipping this parameter.
    param.Bound = false;
  }
}

namespace {

bool IsBlobParam(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo;
}

}  // namespace

void TADBQuery::BindParams() {
  if (params_.Count() == 0) return;
  TADBSQLParams& list = ParamListOf(*processor_);
  // A prepared statement run again binds the same names in the same order:
  // their entries stay, each emptied to a fresh value, and only the values
  // are set again.
  bool sameNames = list.GetCount() == params_.Count() &&
                   boundKinds_.size() == static_cast<size_t>(params_.Count());
  for (int i = 0; sameNames && i < params_.Count(); ++i)
    sameNames = list.GetItem(i)->Name == params_[i].Name;
  // Any difference in name, order or count rebuilds the whole list: A, B against B, A starts over.
  if (!sameNames) {
    list.Clear();
    boundKinds_.assign(static_cast<size_t>(params_.Count()), {});
  }
  for (int i = 0; i < params_.Count(); ++i) {
    const TParam& param = params_[i];
    TBoundKind& kind = boundKinds_[static_cast<size_t>(i)];
    TADBSQLParam* target;
    if (sameNames) {
      target = list.GetItem(i);
      // A value of the variant type bound last time, into an entry still of
      // the type that bind gave it, is set as into a fresh entry: the entry
      // keeps its block (the setter copies in place) instead of freeing it.
      const bool sameKind = kind.ByVariant && !param.IsNull() && param.DataType != ftWideString &&
                            !IsBlobParam(param.DataType) && kind.VarType == param.Value().VType() &&
                            kind.DataType == target->DataType && !target->IsNull();
      if (!sameKind) target->Clear(0);
    } else {
      target = list.AddParam();
      target->SetName(param.Name);
    }
    // Reset before the null test, so a null or blob bound now makes the next run clear the entry
    // first.
    kind = {};
    if (param.IsNull()) continue;
    switch (param.DataType) {
      case ftBlob:
      case ftMemo:
      case ftGraphic:
      case ftFmtMemo: {
        const std::string bytes = param.AsString();
        // Cleared as a blob even for an empty value, for which SetData is skipped.
        target->Clear(bftBLOB);
        if (!bytes.empty())
          target->SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBLOB, true, true);
        break;
      }
      case ftWideString:
        target->SetAsWideString(param.AsWideString());
        break;
      default:
        target->SetAsVariant(param.Value());
        // The engine type is read back after the setter has chosen it, for comparison on the next
        // run.
        kind = {true, param.Value().VType(), target->DataType};
        break;
    }
  }
}
