/*
 * Gives SQL expressions access to data through the table and query components.
 * ComponentExprDataAccess returns one shared factory, whose methods hand out three kinds of
 * helper: an indexed temporary table of values, a read-only table for autoincrement questions, and
 * the rows of a subquery. Each helper owns its component, so the data stay available just as long
 * as the helper does. Subqueries go through the function installed in SubQueryRunner when there is
 * one, and through a new TADBQuery otherwise.
 */
#include "ADBExprData.h"

#include "ADBQuery.h"
#include "ADBScopeGuard.h"
#include "ADBTable.h"

namespace {

// Holds the values of one expression in a single-column temporary table; its index gives both
// sorted reading and lookup.
class TValueTable : public TADBExprValueTable {
 public:
  TValueTable(TADBAdvancedFieldType type, int32_t size, bool descending) {
    // The definitions must be complete before CreateTable, and the index must exist before
    // SetIndexName can select it for reading and seeking.
    table_.SetTemporary(true);
    table_.FieldDefs().Clear();
    table_.IndexDefs().Clear();
    table_.AdvFieldDefs().Clear();
    TADBAdvFieldDef* def = table_.AdvFieldDefs().AddFieldDef();
    def->Name = "Expr";
    def->AdvancedFieldType = type;
    def->Size = size;
    TIndexOptions options;
    if (descending) options.set(ixDescending);
    TIndexDef& index = table_.IndexDefs().Add("Index", "Expr", options);
    if (descending) index.DescFields = "Expr";
    table_.CreateTable();
    table_.SetIndexName("Index");
    table_.Open();
  }
  bool Active() override { return table_.Active(); }
  bool IsEmpty() override { return table_.IsEmpty(); }
  // Writes the value into the search key buffer, not into a record, and seeks it in the active
  // index; a successful search moves the current row.
  bool Contains(const TADBVariant& v) override {
    table_.EditSearchKey();
    table_.WriteFieldValue(v, 0);
    table_.Post();
    return table_.SeekSearchKey();
  }
  // The index is created without a uniqueness option, so a caller that wants distinct values has
  // to ask Contains first.
  void Insert(const TADBVariant& v) override {
    table_.Append();
    // If writing or posting throws, the guard cancels the half-made record; Dismiss turns it off
    // once Post has succeeded.
    TOnExit cancel([this] { table_.Cancel(); });
    table_.WriteFieldValue(v, 0);
    table_.Post();
    cancel.Dismiss();
  }
  void First() override { table_.First(); }
  void Next() override { table_.Next(); }
  bool Eof() override { return table_.Eof(); }
  void Read(TADBVariant& v) override { table_.ReadFieldValue(v, 0); }

 private:
  TADBTable table_{nullptr};
};

class TAutoIncTable : public TADBExprAutoIncTable {
 public:
  // The session and database names come first because the in-memory test below depends on the
  // database they select.
  explicit TAutoIncTable(const TADBExprNodeSystem& node) {
    table_.SetSessionName(node.SessionName);
    table_.SetDatabaseName(node.DatabaseName);
    // MEMORY names the in-memory database unless the name given is one.
    if (node.InMemory && !table_.InMemory()) table_.SetInMemory(true);
    table_.SetTableName(node.TableName);
    table_.SetReadOnly(true);
    table_.Open();
  }
  bool FindField(const std::string& name, TADBAdvancedFieldType& type) override {
    TField* field = table_.FindField(name);
    if (field == nullptr) return false;
    const TADBFieldDefs& defs = *table_.Cursor()->VisibleFieldDefs;
    // FieldNo counts from 1 and the definitions from 0, so field number 3 reads definition 2. For
    // an unknown name, type is left untouched.
    type = defs.GetFieldDef(field->FieldNo() - 1)->AdvancedFieldType;
    return true;
  }
  int64_t LastAutoIncValue(const std::string& fieldName) override {
    return table_.LastAutoIncValue(fieldName);
  }

 private:
  TADBTable table_{nullptr};
};

class TDataSetRows : public TADBExprRows {
 public:
  // Takes ownership of a data set that RunSubQuery has already produced; the methods below do not
  // open it.
  explicit TDataSetRows(std::unique_ptr<TADBDataSet> rows) : rows_(std::move(rows)) {}
  int32_t RecordCount() override { return rows_->RecordCount(); }
  void First() override { rows_->First(); }
  bool Eof() override { return rows_->Eof(); }
  void ReadFirstColumn(TADBVariant& value) override { rows_->ReadFieldValue(value, 0, true); }
  void FirstColumnType(TADBAdvancedFieldType& type, int32_t& size) override {
    const TADBFieldDef& def = *rows_->Cursor()->VisibleFieldDefs->GetFieldDef(0);
    type = def.AdvancedFieldType;
    size = def.Size;
  }
  // Searches the first column and, on success, leaves the data set on the matching row, so a loop
  // over the rows must not rely on its old position.
  bool LocateFirstColumn(const TADBVariant& value) override {
    const std::string field = rows_->Fields()[0]->FieldName();
    // A date or a time is searched for as a date-time: as a plain number it
    // would be taken for a count of the field's own units and match nothing.
    const Variant key = value.DataType == bftDate || value.DataType == bftTime
                            ? Variant::FromDate(value.GetAsDateTime())
                            : value.GetAsVariant();
    return rows_->Locate(field, key, TLocateOptions());
  }
  void Close() override { rows_->Close(); }

 private:
  std::unique_ptr<TADBDataSet> rows_;
};

// Returns the subquery's data set. An installed runner takes over completely, so names, parameters
// and opening are then its responsibility.
std::unique_ptr<TADBDataSet> RunSubQuery(const TADBExprNodeSubQuery& node) {
  if (SubQueryRunner()) return SubQueryRunner()(node);
  auto query = std::make_unique<TADBQuery>(nullptr);
  query->SetSessionName(node.SessionName);
  query->SetDatabaseName(node.DatabaseName);
  if (node.InMemory && !query->InMemory()) query->SetInMemory(true);
  query->SetSQLText(node.SQL);
  // The parameters are visited after the SQL text is set, since they belong to that text. One for
  // which the node has no value is left as it was.
  for (int i = 0; i < query->Params().Count(); ++i) {
    TParam& param = query->Params()[i];
    if (const TADBVariant* value = node.ParamValue(param.Name))
      param.SetValue(value->GetAsVariant());
  }
  // If opening throws, the unique_ptr frees the query on the way out.
  query->Open();
  return query;
}

class TComponentExprDataAccess : public TADBExprDataAccess {
 public:
  std::unique_ptr<TADBExprValueTable> NewValueTable(TADBAdvancedFieldType type, int32_t size,
                                                    bool descending) override {
    return std::make_unique<TValueTable>(type, size, descending);
  }
  std::unique_ptr<TADBExprAutoIncTable> OpenAutoIncTable(const TADBExprNodeSystem& node) override {
    return std::make_unique<TAutoIncTable>(node);
  }
  std::unique_ptr<TADBExprRows> OpenSubQuery(const TADBExprNodeSubQuery& node) override {
    return std::make_unique<TDataSetRows>(RunSubQuery(node));
  }
};

}  // namespace

// Returns a reference so that callers can install a runner by assignment. It starts empty, which
// selects the built-in query, and one runner serves the whole process.
TADBSubQueryRunner& SubQueryRunner() {
  static TADBSubQueryRunner runner;
  return runner;
}

// The factory has no data of its own, so one instance, built on first use, can serve all callers.
TADBExprDataAccess& ComponentExprDataAccess() {
  static TComponentExprDataAccess access;
  return access;
}
