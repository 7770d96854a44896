#pragma once
// Test support for conditions over real tables: a memory table with indexes
// and a cursor that searches it through the open table object, so filters,
// Locate and WHERE conditions of the SQL engine run the storage engine's
// record search with its index choice.

#include "ADBCursorExpressions.h"
#include "ADBMemDatabase.h"
#include "ADBRecordBitmap.h"
#include "ADBTableData.h"
#include "ADBTableTestSupport.h"
#include "Variants.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TTestIndexColumn {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

struct TTestIndex {
  std::string Name;
  std::vector<TTestIndexColumn> Columns;
  bool Unique = false;
};

struct TTestField {
  std::string Name;
  TADBAdvancedFieldType Type;
  int32_t Size = 0;
};

// A memory table "T" of its own database, and one open cursor on it.
class TSQLTableCursor : public TTestCursorBase, public TADBCursorOwner {
 public:
  TSQLTableCursor(const std::vector<TTestField>& fields, const std::vector<TTestIndex>& indexes) {
    TADBFieldDefs fieldDefs;
    for (const TTestField& f : fields) {
      TADBFieldDef* def = fieldDefs.AddFieldDef();
      def->Name = f.Name;
      def->SetDataType(f.Type, f.Size);
    }
    TADBIndexDefs indexDefs;
    for (const TTestIndex& i : indexes) {
      TADBIndexDef* def = indexDefs.AddIndexDef();
      def->Name = i.Name;
      def->Unique = i.Unique;
      for (const TTestIndexColumn& c : i.Columns) {
        auto column = std::make_unique<TADBIndexColumn>();
        column->Name = c.Name;
        column->Descending = c.Descending;
        column->CaseInsensitive = c.CaseInsensitive;
        def->Columns.push_back(std::move(column));
      }
    }
    database_.ConnectSession(&session_);
    Session = &session_;
    TableName = "T";
    InMemory = true;
    Owner = this;
    Table = database_.CreateTableData(this);
    Table->CreateTable(this, fieldDefs, indexDefs, TADBConstraintDefs());
    Table->OpenCursor(this);
    SetBOF();
    RecordBuffer = AllocRecordBuffer();
  }
  ~TSQLTableCursor() override {
    for (uint8_t*& b : records_) FreeRecordBuffer(b);
    FreeRecordBuffer(RecordBuffer);
    try {
      if (Opened) Table->CloseCursor(this);
    } catch (...) {
    }
  }

  TADBTableData* Table = nullptr;

  void ReloadMetadata() override {
    TableFieldDefs = std::make_unique<TADBFieldDefs>();
    TableFieldDefs->Assign(Table->FieldDefs());
    IndexDefs = std::make_unique<TADBIndexDefs>();
    if (Table->IndexDefs() != nullptr) IndexDefs->Assign(*Table->IndexDefs());
    InitFieldDefs();
  }
  TADBCursor* GetCursor() override { return this; }
  void RefreshIndexDefs(TADBCursor&) override {}

  int32_t IndexIDOf(const std::string& name) const {
    return IndexDefs->FindIndexDef(name)->ObjectID;
  }

  // Appends a row; null variants leave their fields null.
  void Insert(const std::vector<Variant>& values) {
    ClearRecordBuffer(RecordBuffer);
    SetBufferRecordID(RecordBuffer, ADBNoRecordID);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].IsNull()) continue;
      TADBVariant v;
      v.SetAsVariant(values[i]);
      SetFieldValue(v, static_cast<int32_t>(i), RecordBuffer, true);
    }
    if (!Table->InsertRecord(this)) NotHere();
    records_.push_back(AllocRecordBuffer());
    std::memcpy(records_.back(), RecordBuffer, static_cast<size_t>(RecordDataSize));
  }

  // "T"/"F" for the expression evaluated on every inserted row, in insert
  // order, without a search.
  std::string Run(TADBExpressionBase& e) {
    std::string out;
    for (uint8_t* b : records_) out += e.Evaluate(b) ? 'T' : 'F';
    return out;
  }

  // A field of a record buffer (the current record when nil) as text, "NULL" when null.
  std::string Field(const std::string& name, const uint8_t* buffer = nullptr) {
    TADBCursorFieldSource source(*this);
    TADBVariant v;
    source.ReadField(buffer, source.FindField(name), v);
    return v.IsNull() ? "NULL" : v.GetAsString();
  }

  // Every record that passes the cursor's filter and WHERE condition, by the
  // field keyField in the order the search met them; seen runs on each.
  std::vector<std::string> Collect(const std::string& keyField = "ID",
                                   const std::function<void()>& seen = nullptr) {
    std::vector<std::string> rows;
    FilterRecordCallback = [&](const uint8_t* buffer, TADBCursorOwner*) {
      rows.push_back(Field(keyField, buffer));
      if (seen) seen();
      return true;
    };
    Table->SearchReads = 0;
    try {
      Table->BuildRecordBitmap(this);
    } catch (...) {
      FilterRecordCallback = nullptr;
      throw;
    }
    FilterRecordCallback = nullptr;
    return rows;
  }

  void SetWhereExpression(TADBExpressionBase* expression) override {
    WhereExpression = expression;
    if (expression != nullptr) expression->Bind(this);
  }

 private:
  std::vector<uint8_t*> records_;
  TADBMemoryDatabaseData database_;
  TTestSession session_;
};
