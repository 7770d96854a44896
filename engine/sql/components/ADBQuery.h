#pragma once
// The query component: the engine dataset over SQL text. It holds the text
// as lines, finds the :name parameters in it, hands the text to an SQL
// processor while prepared, binds the parameter values into the processor
// before every run, and either runs the statements without a result
// (ExecSQL) or shows the cursor of the last statement as its rows (Open).
//
// States: unprepared -> (Prepare, or the first run) -> prepared -> (Open)
// -> open. Closing frees the processor when the text has no parameters (so
// the next open runs the text again) and keeps it prepared otherwise. Any
// change of the text closes and unprepares. ExecSQL holds the database for
// its run (reason 2) and, unless Prepare holds it (reason 1), the query ends
// unprepared.
//
// The result cursor belongs to the processor's last statement: the query
// uses it while open and never frees it itself.
//
// "?" markers become the named parameters :ADB_MS_Param0, :ADB_MS_Param1 ...
// in the text itself, so Params names them.

#include "ADBLexer.h"
#include "ADBMain.h"
#include "DBParams.h"
#include "DataSource.h"
#include "StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TADBQuery;

// Makes the SQL processor of a query. The statements, a folder above, register
// theirs before main.
using TADBSQLProcessorFactory = std::unique_ptr<TADBSQLProcessor> (*)(TADBQuery& query);
// Sets the factory; the one before.
TADBSQLProcessorFactory RegisterSQLProcessor(TADBSQLProcessorFactory factory);

// The processor's parameter list: the engine's list behind the base's view.
class TADBLocalSQLParams : public TADBSQLParamsBase {
 public:
  int32_t Count() const override { return List.GetCount(); }
  int32_t GetValuesHash() const override { return static_cast<int32_t>(List.GetValuesHash()); }
  TADBSQLParams List;
};

// The master link of a query: the query reopens with the master's values.
class TADBQueryDataLink : public TDetailDataLink {
 public:
  explicit TADBQueryDataLink(TADBQuery* query) : query_(query) {}
  TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TADBQuery* query_;
};

class TADBQuery : public TADBDataSet {
 public:
  explicit TADBQuery(TComponent* owner);
  ~TADBQuery() override;
  RV_CLASS_NAME(TADBQuery)

  // ---- properties ----
  TStringList& SQL() { return sql_; }
  // Replaces the lines when the text differs (closing and unpreparing first).
  void SetSQL(const TStrings& lines);
  void SetSQLText(const std::string& text);
  TParams& Params() { return params_; }
  const TParams& Params() const { return params_; }
  // Copies the values of parameters of equal name.
  void SetParams(const TParams& params) { params_.AssignValues(params); }
  TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  bool ParamCheck = true;
  bool RequestLive = false;
  TDataSource* DataSource() const override { return masterLink_->DataSource(); }
  // "Circular datalinks are not allowed" for a source that leads back here.
  void SetDataSource(TDataSource* source);
  TADBSQLProcessor* Processor() const { return processor_.get(); }
  bool Prepared() const { return prepared_; }
  bool NoResultCursor() const { return noResultCursor_; }

  // ---- running ----
  // Requires the query closed; runs every statement without a result.
  void ExecSQL();
  void Prepare();
  void Unprepare();
  void SetPrepared(bool value);
  // Rows affected by the last run (range error past 32 bits).
  int32_t RowsAffected() const;
  // Closes and reopens when the master is active (master/detail).
  void RefreshParams();

  void CloseAndRelease() override;
  void SetDatabaseUse(int32_t reason, bool inUse) override;

 protected:
  // The cursor of the last statement, which the statement owns.
  TADBCursor* BorrowCursor() override;
  void FreeCursor() override;

 private:
  void SQLChanged();
  void PrepareSQL(const std::string& text);
  TADBCursor* Execute(bool withCursor);
  void TakeMasterValues();
  void BindParams();
  void FreeProcessor();

  TStringList sql_;
  TParams params_;
  // How each parameter was bound last: by its variant (of that variant type,
  // giving that engine type) or otherwise.
  struct TBoundKind {
    bool ByVariant = false;
    TVarType VarType = 0;
    uint8_t DataType = 0;
  };
  std::vector<TBoundKind> boundKinds_;
  std::unique_ptr<TADBQueryDataLink> masterLink_;
  std::unique_ptr<TADBSQLProcessor> processor_;
  bool prepared_ = false;
  int64_t rowsAffectedKept_ = -1;
  bool noResultCursor_ = false;
  bool rewritingQuestionMarks_ = false;
  std::string lastText_;
};
