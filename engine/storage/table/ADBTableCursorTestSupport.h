/*
 * Lets tests drive a TADBTableData through the cursor interface, without the dataset or the SQL
 * engine. Open looks the table up by name in the session's database and attaches to it; during
 * that call the table calls back into ReloadMetadata, and later record, index and stream calls are
 * passed on to it. Posting and deleting leave their outcome in LastResult and LastError. The
 * expression hands its index-usable comparisons to the table's search as key conditions and gets
 * them back through AddComparison. A cursor needs its Session, with Database set, before
 * CreateTable or Open.
 */
#pragma once
// Test support over real tables: a session attached to a database object, a
// cursor that forwards its record operations to the open table object the
// way the local cursor does, and a small stand-in of the SQL engine's
// expressions (AND chains of field-versus-constant comparisons).

#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScanConditions.h"
#include "ADBTableData.h"
#include "ADBTableTestSupport.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// DatabaseOf casts a cursor's Session to this type without a check, so TTestTableCursor has to be
// given a session of this kind.
class TTestLocalSession : public TTestSession {
 public:
  // Not owned; it has to outlive the cursors that reach their table through it.
  TADBDatabaseData* Database = nullptr;
};

// CurrentRecordID is the position the table navigates from, while the record buffer carries the id
// of the row it was filled with. Updates and deletes first copy the buffer's id into
// CurrentRecordID, so they act on the row in the buffer even if the cursor has moved since.
class TTestTableCursor : public TTestCursorBase {
 public:
  // Filled by Open and left as it is by Close: Opened, not this pointer, tells whether the cursor
  // is attached.
  TADBTableData* Table = nullptr;

  // Close has to be called here, because a virtual call from the base destructor would no longer
  // reach this class. It makes the table read the cursor's Session, so the session must still
  // exist at this point.
  ~TTestTableCursor() override {
    FreeRecordBuffer(RecordBuffer);
    Close();
  }
  TADBDatabaseData* DatabaseOf() { return static_cast<TTestLocalSession*>(Session)->Database; }
  // Leaves Table unset: the new table is reached by a later Open, which finds it by name.
  void CreateTable(const TADBFieldDefs& f, const TADBIndexDefs& i,
                   const TADBConstraintDefs& c) override {
    Close();
    TADBTableData* table = DatabaseOf()->CreateTableData(this);
    try {
      table->CreateTable(this, f, i, c);
    } catch (...) {
      // The half-made table is removed before the error goes on; its destructor also takes it off
      // the database's list.
      delete table;
      throw;
    }
  }
  // The definitions passed in are ignored, as the table supplies its own. A second call while open
  // returns at once, so the table does not list the cursor twice.
  void Open(const TADBFieldDefs*, const TADBIndexDefs*, const TADBConstraintDefs*) override {
    if (Opened) return;
    Table = DatabaseOf()->FindTableData(this);
    if (Table == nullptr) RaiseADBFmt(10028, TADBMsg::STableNotFoundTableName, TableName);
    // Table must be set before this call, because OpenCursor calls ReloadMetadata, which reads it.
    Table->OpenCursor(this);
    SetBOF();
  }
  // The cursor works on copies. Clearing first leaves an empty list, not the former one, when the
  // table has no index manager.
  void ReloadMetadata() override {
    IndexDefs->Clear();
    if (Table->IndexDefs() != nullptr) IndexDefs->Assign(*Table->IndexDefs());
    InitFieldDefs();
  }
  void InitFieldDefs() override {
    TableFieldDefs = std::make_unique<TADBFieldDefs>();
    TableFieldDefs->Assign(Table->FieldDefs());
    TTestCursorBase::InitFieldDefs();
    ConstraintDefs = std::make_unique<TADBConstraintDefs>();
    if (Table->ConstraintDefs() != nullptr) ConstraintDefs->Assign(*Table->ConstraintDefs());
  }
  // Repeated calls do nothing, so a test may close the cursor before the destructor does. Bitmap
  // and filter are dropped, and OpenCursor makes a new bitmap at the next opening; range keys and
  // the WHERE expression stay set.
  void Close() override {
    if (!Opened) return;
    Table->CloseCursor(this);
    FilterBitmap.reset();
    FilterExpression.reset();
    Opened = false;
  }
  void InitRecord(uint8_t* buffer, bool applyDefaults) override {
    TTestCursorBase::InitRecord(buffer, applyDefaults);
    // A new row has no id until InsertRecord gives it one.
    SetBufferRecordID(buffer, ADBNoRecordID);
    if (applyDefaults && !Temporary) Table->SetDefaultValues(this, buffer, true);
  }
  // The dataset keeps the record id of what it read in the buffer (its bookmark).
  uint8_t GetRecord(uint8_t mode) override {
    uint8_t result = Table->GetRecord(this, mode);
    // PostRecord and DeleteRecord later find the row by this id. At an edge or on an error the
    // buffer keeps the id it had.
    if (result == 0) SetBufferRecordID(RecordBuffer, CurrentRecordID);
    return result;
  }
  int64_t GetRecordCount() override { return Table->GetRecordCount(this, false); }
  void SetRecNo(int64_t recNo) override { Table->SetRecNo(this, recNo); }
  int64_t GetRecNo() override { return Table->GetRecNo(this); }
  // Constraints are checked first, and a violation ends the call before the table is changed.
  // Errors raised by the check or by UpdateRecord are turned into LastResult and LastError; one
  // raised by InsertRecord passes on to the caller.
  void PostRecord(bool isInsert) override {
    LastError.clear();
    try {
      Table->CheckConstraints(this, GetSessionID(), RecordBuffer, OldRecordBuffer, isInsert,
                              CurrentRecordID, false);
    } catch (const Exception& e) {
      LastResult = ADBResultConstraintFailed;
      LastError = e.Message();
      return;
    }
    LastResult = ADBResultOK;
    if (isInsert) {
      bool ok = Table->InsertRecord(this);
      // Copies the id the insert left in CurrentRecordID, so the same buffer can be updated or
      // deleted next without being read again.
      SetBufferRecordID(RecordBuffer, CurrentRecordID);
      RecordBuffer[RecordIDOffset + 6] = 3;
      if (!ok) {
        LastResult = ADBResultInsertFailed;
        LastError = "Error adding record";
      }
      return;
    }
    CurrentRecordID = GetBufferRecordID(RecordBuffer);
    try {
      if (!Table->UpdateRecord(this)) {
        LastResult = ADBResultUpdateFailed;
        LastError = "Error updating record: ";
      }
    } catch (const Exception& e) {
      LastResult = ADBResultUpdateFailed;
      LastError = "Error updating record: " + e.Message();
    }
  }
  void DeleteRecord() override {
    CurrentRecordID = GetBufferRecordID(RecordBuffer);
    LastResult = ADBResultOK;
    try {
      if (!Table->DeleteRecord(this)) LastResult = ADBResultDeleteFailed;
    } catch (const Exception& e) {
      LastResult = ADBResultDeleteFailed;
      LastError = e.Message();
    }
  }
  void CancelRecord(bool isInsert) override { Table->CancelRecord(this, isInsert); }
  void DeleteAllRecords() override { Table->DeleteAllRecords(this); }
  void UpdateAllRecords(const TStrings& names, const std::vector<const TADBVariant*>& values,
                        int32_t lastIndex, TADBRowUpdate* rowUpdate) override {
    Table->UpdateAllRecords(this, names, false, lastIndex, values, rowUpdate);
  }
  // The bitmap holds the rows picked under the former range or condition, so each change of either
  // goes through here. It is null before the first opening and after Close.
  void ResetFilterBitmap() override {
    if (FilterBitmap != nullptr) FilterBitmap->Reset(false);
  }
  void SetWhereExpression(TADBExpressionBase* expression) override {
    WhereExpression = expression;
    // Binding has to precede evaluation, as TTestExpression reads fields through its cursor. Null
    // removes the condition.
    if (expression != nullptr) expression->Bind(this);
    ResetFilterBitmap();
  }
  // Keeps the pointers, not copies of the keys, so both buffers must live as long as the range is
  // in force.
  void SetRange(uint8_t* startKey, uint8_t* endKey, bool startExclusive, bool endExclusive,
                int32_t startCount, int32_t endCount) override {
    RangeStartKey = startKey;
    RangeEndKey = endKey;
    RangeStartExclusive = startExclusive;
    RangeEndExclusive = endExclusive;
    RangeStartKeyFieldCount = startCount;
    RangeEndKeyFieldCount = endCount;
    ResetFilterBitmap();
  }
  void CancelRange() override { SetRange(nullptr, nullptr, false, false, 0, 0); }
  bool GotoKey(uint8_t kind) override { return Table->GotoKey(this, kind); }
  void AddIndex(TADBIndexDef& def) override { Table->AddIndex(def, this); }
  void DeleteIndex(const std::string& name) override {
    // The name is looked up in the table's own definitions, since the table deletes by object id.
    const TADBIndexDef* def = Table->IndexDefs()->FindIndexDef(name);
    if (def == nullptr) RaiseADBFmt(20021, TADBMsg::SCannotDeleteIndexIndexNotFound, name);
    Table->DeleteIndex(def->ObjectID, this);
  }
  // Refreshes the cursor's copy on each call and returns that copy, so changes to it do not reach
  // the table. The table must have an index manager.
  TADBIndexDefs& GetIndexDefs() override {
    IndexDefs->Clear();
    IndexDefs->Assign(*Table->IndexDefs());
    return *IndexDefs;
  }
  void SaveToStream(TStream& stream, uint8_t algorithm, uint8_t level, int32_t value,
                    bool force) override {
    Table->SaveToStream(stream, algorithm, level, value, force);
  }
  int64_t GetLastAutoincValue(int32_t fieldNo) override {
    return Table->GetLastAutoincValue(fieldNo, Session);
  }

  // Opens the cursor with a fresh record buffer, all fields null.
  void OpenWithBuffer() {
    Open(nullptr, nullptr, nullptr);
    // Close keeps the buffer, so reopening reuses and clears it; the destructor frees it.
    if (RecordBuffer == nullptr) RecordBuffer = AllocRecordBuffer();
    ClearRecordBuffer(RecordBuffer);
  }
  // Without a value the variant stays null, which sets the field to null.
  void SetInt(const std::string& field, std::optional<int32_t> value) {
    TADBVariant v(bftInteger);
    if (value) v.SetAsInteger(*value);
    SetFieldValue(v, TableFieldDefs->IndexOfName(field), nullptr, true);
  }
  void SetText(const std::string& field, std::optional<std::string> value) {
    TADBVariant v(bftString);
    if (value) v.SetAsString(*value);
    SetFieldValue(v, TableFieldDefs->IndexOfName(field), nullptr, true);
  }
  std::optional<int32_t> Int(const std::string& field) {
    TADBVariant v;
    GetFieldValue(v, TableFieldDefs->IndexOfName(field), true, true);
    if (v.IsNull()) return std::nullopt;
    return v.GetAsInteger();
  }
  // Inserts a row built by fill; answers LastResult.
  template <class F>
  int32_t Insert(F fill) {
    // Defaults go in before fill runs, so a value set by fill wins and an untouched field keeps
    // its default.
    ClearRecordBuffer(RecordBuffer);
    InitRecord(RecordBuffer, true);
    fill(*this);
    PostRecord(true);
    return LastResult;
  }
};

// A comparison of a field with a constant.
struct TTestComparison {
  std::string Field;
  uint8_t Kind;  // scan kinds: 1 = 2 < 3 > 4 <= 5 >=
  std::shared_ptr<TADBVariant> Value;
};

// An AND chain of comparisons; null compares as in Locate (equal to null).
class TTestExpression : public TADBExpressionBase {
 public:
  // Owned here until ExtractScanConditions releases an entry to the extracted list; AddComparison
  // takes it back.
  std::vector<std::unique_ptr<TTestComparison>> Items;
  // Must be bound before Evaluate or HasImpossibleEquality meets a comparison, as both read field
  // definitions through it.
  TADBCursor* Cursor = nullptr;
  // Counts calls of Evaluate, so a test can see how many candidate records still had to be checked
  // by expression.
  int Evaluations = 0;

  // Returns the expression for chaining: Where("A", 5, 10).Where("A", 2, 20) accepts A from 10 to
  // 19.
  TTestExpression& Where(const std::string& field, uint8_t kind, int32_t value) {
    auto v = std::make_shared<TADBVariant>(bftInteger);
    v->SetAsInteger(value);
    Items.push_back(std::make_unique<TTestComparison>(TTestComparison{field, kind, v}));
    return *this;
  }
  TTestExpression& WhereText(const std::string& field, uint8_t kind, const std::string& value) {
    auto v = std::make_shared<TADBVariant>(bftString);
    v->SetAsString(value);
    Items.push_back(std::make_unique<TTestComparison>(TTestComparison{field, kind, v}));
    return *this;
  }
  void Bind(TADBCursor* cursor) override { Cursor = cursor; }
  bool Evaluate(const uint8_t* buffer) override {
    ++Evaluations;
    for (const auto& c : Items) {
      int32_t fieldNo = Cursor->TableFieldDefs->IndexOfName(c->Field);
      TADBVariant value;
      // GetFieldValue reads from the cursor's RecordBuffer, so the candidate takes its place for
      // the one read and the cursor's own row is put back straight after.
      uint8_t* saved = Cursor->RecordBuffer;
      Cursor->RecordBuffer = const_cast<uint8_t*>(buffer);
      Cursor->GetFieldValue(value, fieldNo, true, true);
      Cursor->RecordBuffer = saved;
      TADBCompareResult r = value.Compare(*c->Value);
      bool ok = false;
      // Kinds 4 and 5 are tested by the result they exclude: 5 against a constant 7 gives crLess,
      // which passes <= because it is not crGreater. A kind outside 1 to 5 leaves ok false and
      // rejects the record.
      switch (c->Kind) {
        case 1:
          ok = r == crEqual;
          break;
        case 2:
          ok = r == crLess;
          break;
        case 3:
          ok = r == crGreater;
          break;
        case 4:
          ok = r != crGreater;
          break;
        case 5:
          ok = r != crLess;
          break;
      }
      if (!ok) return false;
    }
    return true;
  }
  // Also true once extraction has moved out the last comparison; Evaluate then accepts every
  // record.
  bool IsEmpty() const override { return Items.empty(); }
  // Text longer than its string field cannot equal a stored value: six bytes against a field of
  // Size 5 answers true. One such equality settles the whole AND chain.
  bool HasImpossibleEquality() const override {
    for (const auto& c : Items) {
      const TADBFieldDef* f = Cursor->TableFieldDefs->FindFieldDef(c->Field);
      if (c->Kind == 1 && f != nullptr && IsStringAdvancedFieldType(f->AdvancedFieldType) &&
          !c->Value->IsNull() && c->Value->IsText() &&
          static_cast<int32_t>(c->Value->GetAsString().size()) > f->Size)
        return true;
    }
    return false;
  }
  void ExtractScanConditions(const TADBIndexDefs& indexDefs, TADBCursor& cursor,
                             TADBScanSearchConditionArray& conditions,
                             TADBExtractedComparisons& extracted) override {
    // An extracted item is erased, which moves the next one to position i, so i advances only past
    // items that stay. The first index whose leading column is the field is taken.
    for (size_t i = 0; i < Items.size();) {
      const TADBIndexDef* index = nullptr;
      for (int32_t d = 0; d < indexDefs.GetCount() && index == nullptr; ++d)
        if (indexDefs.GetIndexDef(d)->GetColumnCount() > 0 &&
            SameObjectName(indexDefs.GetIndexDef(d)->GetColumn(0).Name, Items[i]->Field))
          index = indexDefs.GetIndexDef(d);
      if (index == nullptr) {
        ++i;
        continue;
      }
      // The key is a whole record buffer with just the compared field set. It stays allocated
      // after this call, and RestoreExtracted frees it.
      uint8_t* key = cursor.AllocRecordBuffer();
      cursor.ClearRecordBuffer(key);
      cursor.SetFieldValue(*Items[i]->Value, cursor.TableFieldDefs->IndexOfName(Items[i]->Field),
                           key, true);
      uint8_t kind = Items[i]->Kind;
      // In a descending column greater values come first, so the comparison turns round: < (2)
      // becomes > (3) and <= (4) becomes >= (5), while = stays.
      if (index->GetColumn(0).Descending) {
        static const uint8_t mirror[] = {0, 1, 3, 2, 5, 4};
        kind = mirror[kind];
      }
      TADBScanSearchCondition condition;
      condition.Kind = kind;
      condition.KeyValues = key;
      condition.ColumnCount = 1;
      condition.IndexID = index->ObjectID;
      conditions.Add(condition);
      // Ownership of key and comparison moves to the list, which must go through RestoreExtracted;
      // otherwise both leak and the expression stays without this comparison.
      extracted.push_back({key, Items[i].release(), this});
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // The pointer must be one released by ExtractScanConditions, as the cast is unchecked. It goes
  // to the end of the list; an AND chain gives the same answer in another order.
  void AddComparison(void* comparison) override {
    Items.push_back(std::unique_ptr<TTestComparison>(static_cast<TTestComparison*>(comparison)));
  }
};

// Builds key conditions for foreign keys from the value cursor's buffer.
class TTestExpressionFactory : public TADBExpressionFactory {
 public:
  // Filter text and Locate conditions are not supported here and give null.
  std::unique_ptr<TADBExpressionBase> ParseFilter(TADBCursor&, const std::string&, bool,
                                                  bool) override {
    return nullptr;
  }
  std::unique_ptr<TADBExpressionBase> CreateLocateCondition(TADBCursor&,
                                                            const std::vector<std::string>&,
                                                            const std::vector<const TADBVariant*>&,
                                                            bool, bool) override {
    return nullptr;
  }
  // Pairs KeyFields[i] with ValueFields[i], so both lists need the same length. The values are
  // read now and become constants: fields A and B with values 3 and 7 give A = 3 AND B = 7,
  // whatever the value cursor does later.
  std::unique_ptr<TADBExpressionBase> CreateKeyCondition(TADBCursor& cursor,
                                                         const TADBKeyConditionSource& source,
                                                         bool) override {
    auto expression = std::make_unique<TTestExpression>();
    for (size_t i = 0; i < source.KeyFields.size(); ++i) {
      auto value = std::make_shared<TADBVariant>();
      source.ValueCursor->GetFieldValue(
          *value, source.ValueCursor->TableFieldDefs->IndexOfName(source.ValueFields[i]), true,
          true);
      expression->Items.push_back(
          std::make_unique<TTestComparison>(TTestComparison{source.KeyFields[i], 1, value}));
    }
    // Bound to the cursor being searched, not to the one that supplied the values.
    expression->Bind(&cursor);
    return expression;
  }
};

// Adds a field whose BLOB values are stored in blocks of 1000 bytes,
// compressed with blobAlgorithm (level 6) unless it is 0.
inline void AddBlobTestField(TADBFieldDefs& fields, const char* name, TADBAdvancedFieldType type,
                             int32_t size, uint8_t blobAlgorithm) {
  TADBFieldDef* f = fields.AddFieldDef();
  f->Name = name;
  f->SetDataType(type, size);
  f->BlobCompressionAlgorithm = blobAlgorithm;
  f->BlobCompressionMode = blobAlgorithm != 0 ? 6 : 0;
  // SetFieldDefs refuses a BLOB field whose block size is 0.
  f->BlobBlockSize = 1000;
}
