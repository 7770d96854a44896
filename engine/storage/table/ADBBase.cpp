/*
 * Supplies the shared ground under table cursors, sessions and SQL processors: field access in
 * record buffers, buffer layout, saved positions, sequence values and the parameter check before
 * execution. A cursor keeps two field lists; visible fields point through SourceFieldNo at table
 * fields, and only table numbers index the null bitmap and field offsets. Field access therefore
 * resolves the number first, then tests or sets the null bit, then touches the data.
 * SetRecordLayout has to run before buffers are allocated or record ids are read from them, since
 * those calls use its sizes and offsets. Storage work itself is left to derived classes.
 */
#include "ADBBase.h"

#include "ADBExcept.h"
#include "ADBIndex.h"
#include "ADBLog.h"
#include "ADBMemory.h"
#include "ADBRecordBitmap.h"
#include "ADBScopeGuard.h"
#include "BinaryIO.h"

#include <atomic>
#include <cstring>

namespace {

// Holds a borrowed pointer: nothing here deletes the factory, so whoever registers it must keep it
// alive while it can still be fetched. Storing null unregisters it.
std::atomic<TADBExpressionFactory*> expressionFactory{nullptr};

const char* const SInvalidFieldNumber = "Invalid field number - FieldNo = %d, FieldCount = %d";
const char* const SGetFieldData =
    "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
const char* const SSetBlobValue =
    "Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s";

bool IsWideText(uint8_t advancedType) { return IsWideAdvancedFieldType(advancedType); }

// Bytes of a zero-terminated text of at most limit bytes (the terminator not counted).
int32_t TextBytes(const uint8_t* source, bool wide, int32_t limit) {
  int32_t n = 0;
  // Steps by whole two-byte units, so the result is even and an odd limit is not overrun: with
  // limit 5 the scan stops at 4. Only a unit with both bytes zero ends the text; one zero byte is
  // normal in UTF-16.
  if (wide) {
    while (n + 1 < limit && (source[n] != 0 || source[n + 1] != 0)) n += 2;
    return n;
  }
  // Must precede the cast below, which would turn a negative limit into a huge size.
  if (limit <= 0) return 0;
  const void* zero = std::memchr(source, 0, static_cast<size_t>(limit));
  // Without a terminator the whole limit counts as text, so callers can get a length that leaves
  // no room for a terminator and have to allow for it.
  return zero == nullptr ? limit : static_cast<int32_t>(static_cast<const uint8_t*>(zero) - source);
}

}  // namespace

void SetExpressionFactory(TADBExpressionFactory* factory) { expressionFactory.store(factory); }

TADBExpressionFactory* GetExpressionFactory() { return expressionFactory.load(); }

TADBExpressionFactory& RequireExpressionFactory() {
  // Loaded once, so the null test and the returned reference concern the same pointer even if
  // another thread registers a factory in between.
  TADBExpressionFactory* factory = expressionFactory.load();
  if (factory == nullptr) RaiseADB(40100, TADBMsg::SErrorNoExpressionEvaluatorIsRegistered);
  return *factory;
}

// ---------------------------------------------------------------------------
// TADBCursor

TADBCursor::TADBCursor()
    : ConstraintDefs(std::make_unique<TADBConstraintDefs>()),
      TableFieldDefs(std::make_unique<TADBFieldDefs>()),
      VisibleFieldDefs(std::make_unique<TADBFieldDefs>()),
      IndexDefs(std::make_unique<TADBIndexDefs>()) {}

TADBCursor::~TADBCursor() {
  // The derived cursor closes itself; what is left here is the base's own.
  BlobStreams.clear();
  // An exception leaving a destructor would end the process, so a failed free is only logged.
  try {
    if (SpareRecordBuffer != nullptr) MemoryManager.FreeAndNillMem(SpareRecordBuffer);
  } catch (...) {
    ADBLogCaught("TADBCursor destroyed: its spare record buffer could not be freed");
  }
}

// Can be called with no run active; resetting an empty pointer does nothing.
void TADBCursor::EndReadRun() noexcept {
  // The run's pages go back to the cache; giving them back never raises.
  ReadRun.reset();
}

void TADBCursor::RenameField(const std::string& fieldName, const std::string& newFieldName) {
  TADBFieldDef* field = TableFieldDefs->FindFieldDef(fieldName);
  if (field == nullptr) RaiseADBFmt(30345, TADBMsg::SFieldNotFound, fieldName);
  TADBFieldDef* other = TableFieldDefs->FindFieldDef(newFieldName);
  // A new name that finds the field itself is no clash, so renaming a field to its present name
  // passes.
  if (other != nullptr && other != field)
    RaiseADBFmt(30346, TADBMsg::SCannotRenameFieldFieldAlreadyExists, fieldName, newFieldName);
  field->Name = newFieldName;
}

TADBIndexDefs& TADBCursor::GetIndexDefs() { return *IndexDefs; }

void TADBCursor::FirstUnsupportedOperation(int32_t, int32_t, int32_t, int32_t) {
  RaiseADB(11394, TADBMsg::SErrorOperationIsNotSupported);
}

void TADBCursor::SecondUnsupportedOperation(int32_t, int32_t, int32_t) {
  RaiseADB(11393, TADBMsg::SErrorOperationIsNotSupported);
}

// Replaces the visible fields with copies of the named table fields, in list order. With table
// fields A, B, C and the names C, A, visible field 0 gets SourceFieldNo 2 and visible field 1 gets
// 0. An empty display name keeps the table field's name.
void TADBCursor::SetProjection(const TStrings& fieldNames, const TStrings& displayNames) {
  if (fieldNames.Count() != displayNames.Count())
    RaiseADBFmt(10321, TADBMsg::SErrorDifferentListsLengthL1L2, fieldNames.Count(),
                displayNames.Count());
  if (fieldNames.Count() == 0)
    RaiseADB(10322, TADBMsg::SNoFieldsWereSpecifiedWhileSettingProjection);
  // Built aside and swapped in at the end, so an unknown name halfway through leaves the old
  // projection in place.
  auto visible = std::make_unique<TADBFieldDefs>();
  for (int i = 0; i < fieldNames.Count(); ++i) {
    int32_t tableFieldNo = TableFieldDefs->IndexOfName(fieldNames[i]);
    if (tableFieldNo < 0) RaiseADBFmt(10323, TADBMsg::SCannotFindField, fieldNames[i]);
    TADBFieldDef* copy = visible->AddFieldDef();
    copy->Assign(*TableFieldDefs->GetFieldDef(tableFieldNo));
    // Set after Assign, so that the copy's link is the table position found here and not whatever
    // Assign brought along.
    copy->SourceFieldNo = tableFieldNo;
    if (!displayNames[i].empty()) copy->Name = displayNames[i];
  }
  VisibleFieldDefs = std::move(visible);
}

// An unknown name is no error: IndexName keeps it while IndexID stays -1, which HasIndex reports
// as no index.
void TADBCursor::SetIndexName(const std::string& name) {
  IndexName = name;
  IndexID = -1;
  if (name.empty()) return;
  const TADBIndexDef* def = IndexDefs->FindIndexDef(name);
  if (def != nullptr) IndexID = def->ObjectID;
}

// Checks both steps of the mapping, each with its own code, so the error tells a bad caller number
// (visibleCode) from a bad SourceFieldNo (tableCode). The second message shows the table number,
// not the caller's.
const TADBFieldDef& TADBCursor::TableFieldOfVisible(int32_t fieldNo, int32_t visibleCode,
                                                    int32_t tableCode) const {
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs->GetCount())
    RaiseADBFmt(visibleCode, SInvalidFieldNumber, fieldNo, VisibleFieldDefs->GetCount());
  int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
  if (tableFieldNo < 0 || tableFieldNo >= TableFieldDefs->GetCount())
    RaiseADBFmt(tableCode, SInvalidFieldNumber, tableFieldNo, TableFieldDefs->GetCount());
  return *TableFieldDefs->GetFieldDef(tableFieldNo);
}

// Returns false for NULL and then leaves buffer untouched. With a null buffer the call is a pure
// NULL test.
bool TADBCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) {
  const TADBFieldDef& field = TableFieldOfVisible(fieldNo, 10005, 10000);
  if (recordBuffer == nullptr) RaiseADB(10003, TADBMsg::SNilPointerOccured);
  // The null bitmap is indexed by table field number; using fieldNo here would test the wrong bit
  // under a projection. The lookup needs no check, as TableFieldOfVisible has just made it.
  int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
  if (GetBufferBit(tableFieldNo, recordBuffer)) return false;
  // For a BLOB the answer only says that the field is not NULL; contents are read through
  // OpenBlobStream.
  if (buffer == nullptr || IsBLOBAdvancedFieldType(field.AdvancedFieldType)) return true;
  const uint8_t* data = recordBuffer + field.MemoryOffset;
  // Nothing is copied for wide text: the caller gets an address inside recordBuffer, valid only as
  // long as that buffer lives and keeps this record.
  if (IsWideText(field.AdvancedFieldType)) {
    *static_cast<const uint8_t**>(buffer) = data;
    return true;
  }
  if (IsStringAdvancedFieldType(field.AdvancedFieldType)) {
    // The caller's buffer needs room for the text plus one zero byte, which is written after the n
    // bytes copied.
    int32_t n = TextBytes(data, false, field.MemoryDataSize);
    std::memcpy(buffer, data, static_cast<size_t>(n));
    static_cast<uint8_t*>(buffer)[n] = 0;
    return true;
  }
  std::memcpy(buffer, data, static_cast<size_t>(field.MemoryDataSize));
  return true;
}

void TADBCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) {
  const TADBFieldDef& field = TableFieldOfVisible(fieldNo, 10006, 10004);
  if (recordBuffer == nullptr) RaiseADB(10003, TADBMsg::SNilPointerOccured);
  int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
  if (buffer == nullptr) {
    // Only the bit changes; the old data bytes stay, so readers must test the bit before the data.
    SetBit(true, tableFieldNo, recordBuffer);
    return;
  }
  uint8_t* data = recordBuffer + field.MemoryOffset;
  const auto* source = static_cast<const uint8_t*>(buffer);
  if (IsStringAdvancedFieldType(field.AdvancedFieldType)) {
    bool wide = IsWideText(field.AdvancedFieldType);
    int32_t terminator = wide ? 2 : 1;
    int32_t room = field.MemoryDataSize - terminator;
    // The field cannot hold even its terminator, for example a wide field with MemoryDataSize 1,
    // where room is -1.
    if (room < 0) {
      if (wide)
        RaiseADBFmt(10734, SGetFieldData, fieldNo, field.MemoryOffset, field.MemoryDataSize);
      RaiseADBFmt(10732, SGetFieldData, fieldNo, field.MemoryOffset, field.MemoryDataSize);
    }
    // Measure no further than the field can hold: a longer text is cut.
    int32_t n = TextBytes(source, wide, room + terminator);
    // Cuts to what fits before the terminator. A narrow field of 11 bytes has room 10; a 15-byte
    // text measures 11 and is cut to 10, with the zero at offset 10. For wide text an odd room is
    // rounded down so that no half unit is stored: room 9 gives 8.
    if (n > room) n = wide ? room & ~1 : room;
    // Empty text is stored as NULL, so the two cannot be told apart afterwards. SetFieldValue
    // keeps the same rule.
    if (n == 0) {
      SetBit(true, tableFieldNo, recordBuffer);
      return;
    }
    SetBit(false, tableFieldNo, recordBuffer);
    // Unlike memcpy, memmove allows the source to overlap the field, as it can when the caller
    // passes an address inside the same record buffer.
    std::memmove(data, source, static_cast<size_t>(n));
    std::memset(data + n, 0, static_cast<size_t>(terminator));
    return;
  }
  SetBit(false, tableFieldNo, recordBuffer);
  // Only the null bit is cleared; the handle bytes in the record are left as they are.
  if (IsBLOBAdvancedFieldType(field.AdvancedFieldType)) return;
  std::memmove(data, source, static_cast<size_t>(field.MemoryDataSize));
}

// Reads from the cursor's own RecordBuffer, by table or by visible number. Text sizes include the
// terminator: a narrow "abc" gives 4 bytes, a wide one 8.
void TADBCursor::GetFieldValue(TADBVariant& value, int32_t fieldNo, bool byTableFieldNo,
                               bool copyData) {
  int32_t tableFieldNo = fieldNo;
  if (byTableFieldNo) {
    if (fieldNo < 0 || fieldNo >= TableFieldDefs->GetCount())
      RaiseADBFmt(10317, SInvalidFieldNumber, fieldNo, TableFieldDefs->GetCount());
  } else {
    if (fieldNo < 0 || fieldNo >= VisibleFieldDefs->GetCount())
      RaiseADBFmt(10737, SInvalidFieldNumber, fieldNo, VisibleFieldDefs->GetCount());
    tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    if (tableFieldNo < 0 || tableFieldNo >= TableFieldDefs->GetCount())
      RaiseADBFmt(10737, SInvalidFieldNumber, tableFieldNo, TableFieldDefs->GetCount());
  }
  const TADBFieldDef& field = *TableFieldDefs->GetFieldDef(tableFieldNo);
  if (RecordBuffer == nullptr) RaiseADB(10003, TADBMsg::SNilPointerOccured);
  if (GetBufferBit(tableFieldNo, RecordBuffer)) {
    value.Clear(field.BaseFieldType);
    return;
  }
  if (IsBLOBAdvancedFieldType(field.AdvancedFieldType)) {
    // An empty BLOB leaves the value just as a NULL field does, since nothing more is set when the
    // stream size is 0.
    value.Clear(field.BaseFieldType);
    // The stream takes a visible number; find the visible field of this one.
    int32_t visibleNo = fieldNo;
    if (byTableFieldNo) {
      visibleNo = -1;
      // If a projection shows the table field more than once, the last visible one is taken. A
      // BLOB field that is not visible cannot be read and raises 10317.
      for (int32_t i = 0; i < VisibleFieldDefs->GetCount(); ++i)
        if (VisibleFieldDefs->GetFieldDef(i)->SourceFieldNo == tableFieldNo) visibleNo = i;
      if (visibleNo < 0)
        RaiseADBFmt(10317, SInvalidFieldNumber, fieldNo, TableFieldDefs->GetCount());
    }
    TStream* stream = OpenBlobStream(false, visibleNo, ADBBlobModeRead);
    {
      // Covers an exception while the stream is sized or read; the normal path closes the stream
      // through Run below.
      TOnExit closeStream([&] { CloseBlobStream(visibleNo); });
      int64_t size = stream->Size();
      if (size > 0) {
        int32_t terminator = field.BaseFieldType == bftWideMemo ? 2 : 1;
        // Keeps the 64-bit size plus terminator within int32_t before the cast: with a one-byte
        // terminator the largest size accepted is 2147483645, giving a total of 2147483646.
        if (size > INT32_MAX - terminator - 1) RaiseADBFmt(10117, TADBMsg::SInvalidBlobSize, size);
        auto total = static_cast<int32_t>(size) + terminator;
        value.SetDataSize(total);
        stream->Seek(0, TSeekOrigin::soBeginning);
        stream->ReadBuffer(value.Data, size);
        // The stream holds no terminator of its own to rely on, so zeros are appended and counted
        // in Size: 5 bytes read give Size 6, or 7 for a wide memo.
        std::memset(static_cast<uint8_t*>(value.Data) + size, 0, static_cast<size_t>(terminator));
        value.Size = total;
      }
      closeStream.Run();
    }
    return;
  }
  uint8_t* data = RecordBuffer + field.MemoryOffset;
  int32_t size = field.MemoryDataSize;
  if (IsStringAdvancedFieldType(field.AdvancedFieldType)) {
    bool wide = IsWideText(field.AdvancedFieldType);
    size = TextBytes(data, wide, field.MemoryDataSize) + (wide ? 2 : 1);
    // Text that fills the field without a terminator would otherwise make size run past the field
    // into the next bytes of the record.
    if (size > field.MemoryDataSize) size = field.MemoryDataSize;
  }
  // Sets every part of the value; a copy reuses the value's block when the size is the same.
  value.SetData(data, size, field.BaseFieldType, copyData, copyData);
}

void TADBCursor::SetFieldValue(const TADBVariant& value, int32_t fieldNo, uint8_t* recordBuffer,
                               bool byTableFieldNo) {
  int32_t tableFieldNo = fieldNo;
  if (byTableFieldNo) {
    if (fieldNo < 0 || fieldNo >= TableFieldDefs->GetCount())
      RaiseADBFmt(10318, SInvalidFieldNumber, fieldNo, TableFieldDefs->GetCount());
  } else {
    if (fieldNo < 0 || fieldNo >= VisibleFieldDefs->GetCount())
      RaiseADBFmt(10738, SInvalidFieldNumber, fieldNo, VisibleFieldDefs->GetCount());
    tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
    if (tableFieldNo < 0 || tableFieldNo >= TableFieldDefs->GetCount())
      RaiseADBFmt(10738, SInvalidFieldNumber, tableFieldNo, TableFieldDefs->GetCount());
  }
  // A null recordBuffer means the cursor's current record.
  uint8_t* buffer = recordBuffer != nullptr ? recordBuffer : RecordBuffer;
  if (buffer == nullptr) RaiseADB(10003, TADBMsg::SNilPointerOccured);
  const TADBFieldDef& field = *TableFieldDefs->GetFieldDef(tableFieldNo);
  // Comes before the BLOB test, so a BLOB field can be set to NULL here although a value for it is
  // refused.
  if (value.IsNull()) {
    SetBit(true, tableFieldNo, buffer);
    return;
  }
  if (IsBLOBAdvancedFieldType(field.AdvancedFieldType))
    RaiseADBFmt(byTableFieldNo ? 11589 : 11591, SSetBlobValue, fieldNo, TableName);
  int32_t size = 0;
  // Gives a block in the field's base type, or null, with its length in size. The block belongs to
  // this method and is freed at the end.
  void* converted = TADBVariant::ConvertValueToBuffer(value.Data, value.Size, value.DataType,
                                                      field.BaseFieldType, size);
  uint8_t* data = buffer + field.MemoryOffset;
  if (IsStringAdvancedFieldType(field.AdvancedFieldType)) {
    bool wide = IsWideText(field.AdvancedFieldType);
    int32_t terminator = wide ? 2 : 1;
    int32_t room = field.MemoryDataSize - terminator;
    int32_t n = converted == nullptr ? 0 : TextBytes(static_cast<uint8_t*>(converted), wide, size);
    if (n > room) n = wide ? room & ~1 : room;
    // Also catches a field too small for its terminator, where n became negative: it is set to
    // NULL here, whereas SetFieldData raises.
    if (n <= 0) {
      SetBit(true, tableFieldNo, buffer);
    } else {
      std::memcpy(data, converted, static_cast<size_t>(n));
      std::memset(data + n, 0, static_cast<size_t>(terminator));
      SetBit(false, tableFieldNo, buffer);
    }
  } else {
    // Clears the field first, so a converted value shorter than the field leaves zeros behind it
    // and not bytes of the former value. A longer one is cut to MemoryDataSize.
    std::memset(data, 0, static_cast<size_t>(field.MemoryDataSize));
    if (converted != nullptr)
      std::memcpy(data, converted, static_cast<size_t>(std::min(size, field.MemoryDataSize)));
    SetBit(false, tableFieldNo, buffer);
  }
  if (converted != nullptr) MemoryManager.FreeAndNillMem(converted);
}

// The returned block is the caller's, to be released with FreeRecordBuffer. The first call also
// makes the spare buffer, which the cursor keeps until its destructor, so RecordBufferSize must be
// set by then.
uint8_t* TADBCursor::AllocRecordBuffer() {
  if (SpareRecordBuffer == nullptr)
    SpareRecordBuffer = static_cast<uint8_t*>(MemoryManager.AllocMem(RecordBufferSize));
  return static_cast<uint8_t*>(MemoryManager.AllocMem(RecordBufferSize));
}

void TADBCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (buffer != nullptr) MemoryManager.FreeAndNillMem(buffer);
}

// Ends after the record id: there is no state byte, so the block must not be used where a full
// record buffer is expected.
uint8_t* TADBCursor::AllocRecordDataBuffer() {
  return static_cast<uint8_t*>(MemoryManager.AllocMem(RecordDataSize));
}

// Zeroes the null bitmap, field data and record id but not the state byte, so it suits both kinds
// of buffer. InitRecord then runs without defaults and must come second, or the zeroing would undo
// it.
void TADBCursor::ClearRecordBuffer(uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(RecordDataSize));
  InitRecord(buffer, false);
}

// SetBOF and SetEOF keep the two flags exclusive. They do not touch CurrentRecordID or
// RecordBuffer.
void TADBCursor::SetBOF() {
  BOF = true;
  EOF_ = false;
}

void TADBCursor::SetEOF() {
  BOF = false;
  EOF_ = true;
}

// The block comes from the engine's memory manager and belongs to the caller, who gives it back
// with FreePosition, not delete.
TADBSavedPosition* TADBCursor::SavePosition() {
  auto* position = static_cast<TADBSavedPosition*>(MemoryManager.GetMem(sizeof(TADBSavedPosition)));
  position->BOF = BOF;
  position->EOF_ = EOF_;
  position->PageNo = CurrentRecordID.PageNo;
  position->PageItemNo = CurrentRecordID.PageItemNo;
  return position;
}

// Bits are laid out as in the null bitmap. With 10 table fields the mask has 2 bytes, and field 9
// sets bit 1 of byte 1. A non-empty list of out-of-range numbers gives an all-zero mask, which
// asks for no field, unlike an empty list.
void TADBCursor::SetReadFields(const std::vector<int32_t>& tableFieldNos) {
  ReadFieldMask.clear();
  if (tableFieldNos.empty()) return;
  const int32_t count = TableFieldDefs->GetCount();
  ReadFieldMask.assign(static_cast<size_t>((count + 7) / 8), 0);
  for (int32_t f : tableFieldNos)
    if (f >= 0 && f < count)
      ReadFieldMask[static_cast<size_t>(f / 8)] |= static_cast<uint8_t>(1 << (f % 8));
}

// Puts back flags and record id only; the record itself is not read again. The position stays
// owned by the caller and can be restored repeatedly.
void TADBCursor::RestorePosition(const TADBSavedPosition* position) {
  BOF = position->BOF;
  EOF_ = position->EOF_;
  CurrentRecordID.PageNo = position->PageNo;
  CurrentRecordID.PageItemNo = position->PageItemNo;
}

void TADBCursor::FreePosition(TADBSavedPosition*& position) {
  if (position != nullptr) MemoryManager.FreeAndNillMem(position);
}

bool TADBCursor::IsFiltered() const {
  return FilterExpression != nullptr || static_cast<bool>(FilterRecordCallback) ||
         WhereExpression != nullptr;
}

void TADBCursor::NotifyIndexDefsChanged() {
  if (Owner != nullptr) Owner->RefreshIndexDefs(*this);
}

int32_t TADBCursor::GetSessionID() const { return Session != nullptr ? Session->SessionID : -1; }

// Takes the end of the last field as the end of all field data, so definitions must stand in
// ascending offset order. With 9 fields, the last at offset 40 with 4 bytes, the bitmap takes 2
// bytes, the record id starts at 44, RecordDataSize is 50 and RecordSize is 51.
void TADBCursor::SetRecordLayout() {
  int32_t count = TableFieldDefs->GetCount();
  if (count == 0) {
    FirstFieldOffset = FieldDataSize = RecordIDOffset = RecordDataSize = 0;
    RecordSize = CalcFieldsOffset = RecordBufferSize = 0;
    return;
  }
  const TADBFieldDef* last = TableFieldDefs->GetFieldDef(count - 1);
  int32_t e = last->MemoryOffset + last->MemoryDataSize;
  FirstFieldOffset = (count + 7) / 8;
  FieldDataSize = e;
  RecordIDOffset = e;
  RecordDataSize = e + 6;
  RecordSize = e + 7;
  CalcFieldsOffset = e + 7;
  // Equals CalcFieldsOffset, so this layout reserves no bytes for calculated fields, and each call
  // resets the size to that.
  RecordBufferSize = e + 7;
}

// Needs SetRecordLayout to have run; before that the offset is 0 and points at the null bitmap.
TADBRecordID TADBCursor::GetBufferRecordID(const uint8_t* buffer) const {
  return LoadRecordID(buffer + RecordIDOffset);
}

void TADBCursor::SetBufferRecordID(uint8_t* buffer, const TADBRecordID& id) const {
  StoreRecordID(buffer + RecordIDOffset, id);
}

// ---------------------------------------------------------------------------
// TADBBaseSession

TADBBaseSession::TADBBaseSession() = default;

TADBBaseSession::~TADBBaseSession() {
  CryptoInfo.Wipe();
  // The list holds plain pointers that SetSequenceValue handed over, so the entries are deleted
  // here before the list is emptied.
  for (int32_t i = 0; i < SequenceValues.Count(); ++i) delete SequenceValues[i];
  SequenceValues.Clear();
}

void TADBBaseSession::CreateDatabase() { RaiseADB(10888, TADBMsg::SErrorOperationIsNotSupported); }

void TADBBaseSession::FlushDatabase() { RaiseADB(10889, TADBMsg::SErrorOperationIsNotSupported); }

double TADBBaseSession::GetFormatVersion() {
  RaiseADB(10890, TADBMsg::SErrorOperationIsNotSupported);
}

// Scans from the front with an exact comparison and so does not depend on how the array orders
// names. The entry returned stays owned by the session.
TADBSessionNamedObjectSequenceValue* TADBBaseSession::FindSequenceValue(
    const std::string& name) const {
  for (int32_t i = 0; i < SequenceValues.Count(); ++i)
    if (SequenceValues[i]->Name == name) return SequenceValues[i];
  return nullptr;
}

void TADBBaseSession::SetSequenceValue(const std::string& name, int64_t value) {
  TADBSessionNamedObjectSequenceValue* entry = FindSequenceValue(name);
  if (entry != nullptr) {
    entry->Value = value;
    return;
  }
  // Stays owned by the local pointer until Add has succeeded, so an exception from Add frees the
  // entry; releasing earlier would leak it.
  auto created = std::make_unique<TADBSessionNamedObjectSequenceValue>(name, value);
  SequenceValues.Add(created.get());
  created.release();
}

// ---------------------------------------------------------------------------
// TADBSQLProcessor

TADBSQLProcessor::TADBSQLProcessor(void* query, std::unique_ptr<TADBSQLParamsBase> params)
    : Query(query), Params(std::move(params)) {}

// Compares the hash of the current values with that of the previous run. If 5 is stored, a run
// hashing to 5 binds nothing anew, while one hashing to 9 calls RebindParams and stores 9. The
// base yields no cursor.
TADBCursor* TADBSQLProcessor::ExecuteSQL() {
  ParamsRebound = false;
  if (Params != nullptr && Params->Count() > 0) {
    int32_t hash = Params->GetValuesHash();
    // With NeedsParse the statements are about to be parsed with these values.
    if (!NeedsParse && hash != ParamsHash) RebindParams();
    // Stored after RebindParams, so if an override raises, the old hash remains and the next run
    // tries again. It is also stored when a parse is due, as the baseline for later runs.
    ParamsHash = hash;
  }
  RowsAffected = 0;
  return nullptr;
}

void TADBSQLProcessor::RebindParams() { ParamsRebound = true; }

void TADBSQLProcessor::Execute() { ExecuteSQL(); }

// Null is taken as empty text, because a std::string must not be assigned from a null pointer.
void TADBSQLProcessor::SetSQL(const char* text) { SQL = text != nullptr ? text : ""; }
