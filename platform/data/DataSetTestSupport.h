/*
 * Stores rows as byte images of a record buffer's field area and serves them through the base's
 * hooks, so a test drives real moves, edits and master links. Reading goes from GetRecord to Fill,
 * which copies a row into the caller's buffer and computes its calculated fields. Writing goes
 * through SetFieldData or a BLOB stream into that buffer and reaches the row list only when Store
 * runs. The cursor index and the deleted flag are shared state: moves, posts, deletes and bookmark
 * jumps set them, and the next GetRecord starts from them.
 */
#pragma once
// For tests: a small in-memory dataset written only against the descendant
// interface of DataSet.h, so the base's states, events and buffer handling
// can be checked without an engine. Rows live in a list in storage order,
// each with a stable id (the 4-byte bookmark). A record buffer:
//   0  4  row id (-1 for a new record)
//   4  1  bookmark flag
//   5 ..  per field: one null byte, then DataSize bytes
//   then the calculated-field area (CalcFieldsSize bytes)
// BLOB values are kept beside the buffers. Filtered applies OnFilterRecord
// while reading; a master source limits the rows to those whose DetailFields
// equal the master's MasterFields. Reads counts every record read.

#include "Classes.h"
#include "DB.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TTestMemDataSet : public TDataSet {
 public:
  // Both a change of master record and the loss of the master rewind this dataset, because either
  // one changes which rows MasterAccepts lets through.
  explicit TTestMemDataSet(TComponent* owner = nullptr) : TDataSet(owner), masterLink_(this) {
    masterLink_.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
    masterLink_.OnMasterDisable = [this](TMasterDataLink&) { MasterChanged(); };
  }
  ~TTestMemDataSet() override {
    Destroying();
    Close();
  }

  // ---- master and detail ----
  TDataSource* DataSource() const override { return masterLink_.DataSource(); }
  // The circular check runs before the link is set, so a refused source leaves the present link as
  // it was.
  void SetMasterSource(TDataSource* source) {
    if (source != nullptr && IsLinkedTo(source)) DatabaseError(DBMsg::SCircularDataLink, this);
    masterLink_.SetDataSource(source);
  }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }
  std::string DetailFields;

  int32_t Reads = 0;
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }

  // An empty bookmark sorts after a filled one, and two empty ones are equal. Filled ones compare
  // by present row position, not by id; a bookmark whose row is gone has index -1 and sorts before
  // the existing rows.
  int32_t CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override {
    if (b1.empty() || b2.empty()) return b1.empty() == b2.empty() ? 0 : (b1.empty() ? 1 : -1);
    int32_t p1 = IndexOfId(IdOf(b1.data()));
    int32_t p2 = IndexOfId(IdOf(b2.data()));
    return p1 == p2 ? 0 : (p1 > p2 ? 1 : -1);
  }
  bool BookmarkValid(const TBookmark& bookmark) override {
    return !bookmark.empty() && IndexOfId(IdOf(bookmark.data())) >= 0;
  }
  // Counts only rows the master accepts, the same numbering GetRecNo answers. With detail keys 7,
  // 9, 7 under master 7, value 2 lands on index 2. OnFilterRecord is not consulted for either
  // number.
  void SetRecNo(int32_t value) override {
    CheckBrowseMode();
    DoBeforeScroll();
    int32_t seen = 0;
    for (int32_t i = 0; i < RowCount(); ++i) {
      if (!MasterAccepts(i)) continue;
      if (++seen == value) {
        cursor_ = i;
        onDeleted_ = false;
        Resync(rmExact | rmCenter);
        DoAfterScroll();
        return;
      }
    }
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

 protected:
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // The layout of the previous open is kept because rows outlive a close and still have that
    // shape; oldEnd is the length of their field area, without the five bytes of id and flag.
    std::vector<int32_t> old = offsets_;
    int32_t oldEnd = calcStart_ - 5;
    offsets_.clear();
    // Each field takes a null byte plus its data, so sizes 4 and 8 give offsets 5 and 10, and the
    // calculated area starts at 19.
    int32_t at = 5;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      offsets_.push_back(at);
      at += 1 + DefDataSize(FieldDefs()[i]);
    }
    calcStart_ = at;
    // Definitions appended since the rows were stored: the rows grow by null
    // values; any other change of layout starts empty.
    bool prefix =
        old.size() <= offsets_.size() && std::equal(old.begin(), old.end(), offsets_.begin());
    for (Row& r : rows_) {
      if (!prefix || static_cast<int32_t>(r.Data.size()) != oldEnd) {
        // Clearing invalidates the loop's iterator, so the loop must end at once.
        rows_.clear();
        break;
      }
      for (size_t i = old.size(); i < offsets_.size(); ++i) {
        size_t size = static_cast<size_t>(1 + DefDataSize(FieldDefs()[static_cast<int>(i)]));
        // The marker 1 means null for a data field, and the zero bytes after it only reserve the
        // room.
        r.Data.push_back(1);
        r.Data.insert(r.Data.end(), size - 1, 0);
      }
      r.Blobs.resize(offsets_.size());
    }
    // CalcFieldsSize is known only after BindFields has laid the area out, and AllocRecordBuffer
    // relies on this total.
    recordSize_ = at + CalcFieldsSize();
    SetBookmarkSize(4);
    cursor_ = -1;
    onDeleted_ = false;
    open_ = true;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }

  TRecordBuffer AllocRecordBuffer() override {
    // The buffer starts zeroed, so its id is 0, which names no row because ids start at 1.
    auto* buffer = new uint8_t[static_cast<size_t>(recordSize_)]();
    return buffer;
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    // BLOB values are keyed by buffer address; without the erase, a later buffer at the same
    // address would inherit them.
    blobs_.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  // Master rejection costs no read, while the filter runs after Fill because its handler reads
  // fields from the buffer. A rejected record therefore still counts in Reads and leaves its
  // contents in the buffer.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) override {
    const int32_t n = RowCount();
    if (mode == gmCurrent) {
      if (onDeleted_ || cursor_ < 0 || cursor_ >= n || !MasterAccepts(cursor_)) return grError;
      Fill(buffer, cursor_);
      return grOK;
    }
    int32_t step = mode == gmNext ? 1 : -1;
    // After a delete the cursor index already names the following row. With rows A, B, C and B
    // deleted, the cursor stays 1: next reads index 1, now C, and prior reads index 0, A.
    int32_t i = onDeleted_ ? (mode == gmNext ? cursor_ : cursor_ - 1) : cursor_ + step;
    onDeleted_ = false;
    for (; i >= 0 && i < n; i += step) {
      if (!MasterAccepts(i)) continue;
      Fill(buffer, i);
      if (Filtered() && !FilterRecordAccepts(buffer)) continue;
      cursor_ = i;
      return grOK;
    }
    // Parking one step outside the list lets a move the other way begin with the last or first
    // row.
    cursor_ = mode == gmNext ? n : -1;
    return mode == gmNext ? grEOF : grBOF;
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    // Stops at the calculated area, which ClearCalcFields empties separately.
    std::memset(buffer, 0, static_cast<size_t>(calcStart_));
    int32_t id = -1;
    std::memcpy(buffer, &id, 4);
    for (int32_t offset : offsets_) buffer[offset] = 1;  // null
    blobs_[buffer] = std::vector<std::string>(offsets_.size());
    // A detail's new record takes its master's key values.
    if (masterLink_.Active())
      for (size_t i = 0; i < masterLink_.Fields().size(); ++i) {
        std::vector<TField*> mine = GetFieldList(DetailFields);
        if (i < mine.size()) StoreVariant(buffer, mine[i], masterLink_.Fields()[i]->AsVariant());
      }
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    // Zero is the null marker for calculated fields, the reverse of data fields, so one fill makes
    // them all null.
    std::memset(buffer + calcStart_, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  void InternalFirst() override {
    cursor_ = -1;
    onDeleted_ = false;
  }
  void InternalLast() override {
    cursor_ = RowCount();
    onDeleted_ = false;
  }
  // A buffer begins with its row id, so it can be passed as a bookmark directly.
  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer); }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    int32_t i = IndexOfId(IdOf(bookmark));
    // An id that no longer exists leaves the cursor on no row, and a read of the current record
    // then answers grError.
    onDeleted_ = i < 0;
    cursor_ = i < 0 ? -1 : i;
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return static_cast<TBookmarkFlag>(buffer[4]);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
    buffer[4] = static_cast<uint8_t>(flag);
  }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const override {
    std::memcpy(data, buffer, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
    if (data != nullptr) std::memcpy(buffer, data, 4);
  }

  void InternalPost() override {
    // The required-field check comes first, so a record that fails it never reaches the row list.
    TDataSet::InternalPost();
    Store(ActiveBuffer(), State() == dsInsert, GetBookmarkFlag(ActiveBuffer()) == bfEOF);
  }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Store(buffer, true, append);
  }
  void InternalDelete() override {
    // The row is found by the active buffer's id because the cursor may stand elsewhere.
    int32_t i = IndexOfId(IdOf(ActiveBuffer()));
    if (i < 0) DatabaseError(DBMsg::SRecordNotFound, this);
    rows_.erase(rows_.begin() + i);
    cursor_ = i;
    onDeleted_ = true;
  }

  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer record = ActiveRecordBuffer();
    if (record == nullptr) return false;
    const uint8_t* at = Place(record, field);
    if (at == nullptr) return false;
    // The null marker is 1 for data fields and 0 for the others. For a BLOB only presence is
    // answered here; its content comes through CreateBlobStream.
    if (*at == (field->FieldKind() == fkData ? 1 : 0)) return false;
    if (buffer != nullptr && !field->IsBlob())
      std::memcpy(buffer, at + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    switch (State()) {
      case dsEdit:
      case dsInsert:
      case dsSetKey:
      case dsCalcFields:
      case dsFilter:
      case dsNewValue:
      case dsInternalCalc:
        break;
      default:
        DatabaseError(DBMsg::SNotEditing, this);
    }
    if (field->FieldKind() == fkData && field->ReadOnly && State() != dsSetKey)
      DatabaseErrorFmt(DBMsg::SFieldReadOnly, this, field->DisplayName());
    TRecordBuffer record = ActiveRecordBuffer();
    uint8_t* at = Place(record, field);
    if (at == nullptr) DatabaseErrorFmt(DBMsg::SFieldNotFound, this, field->FieldName());
    // Validation precedes the write, so an exception raised there leaves the buffer unchanged.
    field->Validate(buffer);
    bool data = field->FieldKind() == fkData;
    *at = buffer == nullptr ? (data ? 1 : 0) : (data ? 0 : 1);
    if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<size_t>(field->DataSize()));
    FieldChanged(field);
  }

  int32_t GetRecordCount() const override {
    int32_t count = 0;
    for (int32_t i = 0; i < RowCount(); ++i)
      if (MasterAccepts(i)) ++count;
    return count;
  }
  int32_t GetRecNo() const override {
    // A record being inserted has no position yet. Otherwise the active buffer's id decides, not
    // the cursor.
    if (State() == dsInsert || IsEmpty()) return -1;
    int32_t id = IdOf(ActiveBuffer());
    int32_t seen = 0;
    for (int32_t i = 0; i < RowCount(); ++i) {
      if (!MasterAccepts(i)) continue;
      ++seen;
      if (rows_[static_cast<size_t>(i)].Id == id) return seen;
    }
    return -1;
  }

 private:
  friend class TTestMemBlobStream;
  struct Row {
    int32_t Id = 0;
    std::vector<uint8_t> Data;  // the field area of a record buffer
    std::vector<std::string> Blobs;
  };

  static int32_t DefDataSize(const TFieldDef& def) {
    // A temporary field is made just to ask its size. A type without a field class gets 0 bytes,
    // leaving only its null byte in the layout.
    std::unique_ptr<TField> f(CreateFieldOfType(nullptr, def.DataType));
    if (f == nullptr) return 0;
    f->SetSize(def.Size);
    return std::max(f->DataSize(), 0);
  }
  static int32_t IdOf(const uint8_t* bookmark) {
    int32_t id;
    // Copied bytewise because a bookmark's bytes need not be aligned for an integer.
    std::memcpy(&id, bookmark, 4);
    return id;
  }
  // Ids come from a counter that deletes and clears do not reset, so a stale bookmark finds
  // nothing rather than a different row.
  int32_t IndexOfId(int32_t id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].Id == id) return static_cast<int32_t>(i);
    return -1;
  }
  // The null byte of a field in a buffer (data fields: 1 = null; calculated
  // fields: 1 = value present).
  uint8_t* Place(TRecordBuffer record, const TField* field) const {
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup)
      return record + calcStart_ + field->Offset();
    // Field numbers start at 1 while offsets_ starts at 0; an unbound or out-of-range number
    // answers nil.
    int32_t no = field->FieldNo();
    if (no < 1 || no > static_cast<int32_t>(offsets_.size())) return nullptr;
    return record + offsets_[static_cast<size_t>(no - 1)];
  }
  int32_t BlobSlot(const TField* field) const { return field->FieldNo() - 1; }

  // Key fields pair up by position, and surplus names on either side are ignored. Keys are
  // compared as 4-byte integers, so the detail fields must be bound integer data fields.
  bool MasterAccepts(int32_t row) const {
    if (!masterLink_.Active() || masterLink_.Fields().empty()) return true;
    std::vector<TField*> mine = GetFieldList(DetailFields);
    const Row& r = rows_[static_cast<size_t>(row)];
    for (size_t i = 0; i < masterLink_.Fields().size() && i < mine.size(); ++i) {
      // Row data lacks the five leading bytes of a buffer, so a field at buffer offset 10 is at
      // index 5 here.
      const uint8_t* at = r.Data.data() + offsets_[static_cast<size_t>(mine[i]->FieldNo() - 1)] - 5;
      if (*at != 0) return false;  // a null key matches no master
      int32_t value;
      std::memcpy(&value, at + 1, 4);
      if (value != masterLink_.Fields()[i]->AsInteger()) return false;
    }
    return true;
  }
  // Writes straight into the buffer, without validation or a change notice. Null leaves the marker
  // InternalInitRecord set; other values need a 4-byte integer field.
  void StoreVariant(TRecordBuffer buffer, TField* field, const Variant& value) {
    uint8_t* at = Place(buffer, field);
    if (value.IsNull()) return;
    auto v = static_cast<int32_t>(value.AsInt64());
    *at = 0;
    std::memcpy(at + 1, &v, 4);
  }
  void Fill(TRecordBuffer buffer, int32_t row) {
    ++Reads;
    const Row& r = rows_[static_cast<size_t>(row)];
    std::memcpy(buffer, &r.Id, 4);
    buffer[4] = bfCurrent;
    std::memcpy(buffer + 5, r.Data.data(), r.Data.size());
    // The buffer gets its own copy, so BLOB edits stay out of the row until Store and vanish on a
    // cancel.
    blobs_[buffer] = r.Blobs;
    // Must come last, since calculated fields may read any data field of the buffer.
    GetCalcFields(buffer);
  }
  void Store(TRecordBuffer buffer, bool inserting, bool append) {
    Row row;
    row.Data.assign(buffer + 5, buffer + calcStart_);
    row.Blobs = blobs_[buffer];
    if (!inserting) {
      int32_t i = IndexOfId(IdOf(buffer));
      if (i < 0) DatabaseError(DBMsg::SRecordNotFound, this);
      // An edited row keeps its id, so existing bookmarks to it stay good.
      row.Id = rows_[static_cast<size_t>(i)].Id;
      rows_[static_cast<size_t>(i)] = std::move(row);
      cursor_ = i;
      onDeleted_ = false;
      return;
    }
    row.Id = nextId_++;
    int32_t at = RowCount();
    if (!append && GetBookmarkFlag(buffer) != bfBOF) {
      // In a new record's buffer the id names the row to insert before. With ids 1, 2, 3 and a
      // buffer id of 2, the new row goes to index 1; an unknown id such as -1 means the end.
      int32_t before = IndexOfId(IdOf(buffer));
      if (before >= 0) at = before;
    }
    if (GetBookmarkFlag(buffer) == bfBOF) at = 0;
    rows_.insert(rows_.begin() + at, std::move(row));
    // The base rereads the record under the cursor after a post, so the cursor must stand on the
    // stored row.
    cursor_ = at;
    onDeleted_ = false;
  }
  void MasterChanged() {
    if (!Active()) return;
    First();
  }

  TMasterDataLink masterLink_;
  std::vector<Row> rows_;
  std::vector<int32_t> offsets_;
  std::map<TRecordBuffer, std::vector<std::string>> blobs_;
  int32_t calcStart_ = 5;
  int32_t recordSize_ = 5;
  int32_t nextId_ = 1;
  // Ranges from -1, before the first row, to the row count, after the last. While onDeleted_ is
  // set it marks a gap, not a current row.
  int32_t cursor_ = -1;
  bool onDeleted_ = false;
  bool open_ = false;
};

// A BLOB field of the active record as a memory stream; a writing stream puts
// its content back into the record when it goes.
class TTestMemBlobStream : public TMemoryStream {
 public:
  // The stream stays tied to the buffer that was active at its creation. Every mode but bmWrite
  // starts with the present content, rewound to the beginning; bmWrite starts empty.
  TTestMemBlobStream(TTestMemDataSet& dataSet, TField* field, TBlobStreamMode mode)
      : dataSet_(dataSet), field_(field), mode_(mode), record_(dataSet.ActiveRecordBuffer()) {
    if (record_ == nullptr) DatabaseError(DBMsg::SDataSetEmpty, &dataSet);
    if (mode != bmRead) {
      TDataSetState s = dataSet.State();
      if (s != dsEdit && s != dsInsert) DatabaseError(DBMsg::SNotEditing, &dataSet);
    }
    if (mode != bmWrite) {
      const std::string& value = Slot();
      if (!value.empty()) WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
      SetPosition(0);
    }
  }
  // Content reaches the record only here, so a writing stream must be gone before Post. Zero
  // length stores null. Exceptions, including those from change handlers, are swallowed because
  // one leaving a destructor would end the program.
  ~TTestMemBlobStream() override {
    if (mode_ == bmRead) return;
    try {
      Slot().assign(static_cast<const char*>(Memory()), static_cast<size_t>(Size()));
      *dataSet_.Place(record_, field_) = Size() == 0 ? 1 : 0;
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->Modified = true;
      dataSet_.FieldChanged(field_);
    } catch (...) {
    }
  }

 private:
  std::string& Slot() {
    auto& slots = dataSet_.blobs_[record_];
    // A buffer that was never filled has no slots yet, so the list is sized before it is indexed.
    slots.resize(dataSet_.offsets_.size());
    return slots[static_cast<size_t>(dataSet_.BlobSlot(field_))];
  }

  TTestMemDataSet& dataSet_;
  TField* field_;
  TBlobStreamMode mode_;
  TRecordBuffer record_;
};

// Defined after the stream class because make_unique needs the complete type.
inline std::unique_ptr<TStream> TTestMemDataSet::CreateBlobStream(TField* field,
                                                                  TBlobStreamMode mode) {
  return std::make_unique<TTestMemBlobStream>(*this, field, mode);
}
