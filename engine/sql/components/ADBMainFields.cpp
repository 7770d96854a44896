/*
 * Moves field data between record buffers, the platform's native field buffers and whole
 * TADBVariant values. GetFieldData and SetFieldData convert most types through a small engine-form
 * buffer, and reads can take a shortcut through cached plans that hold a field's null bit and
 * offset. ReadFieldValue and WriteFieldValue send BLOB columns through engine streams and leave
 * other types to the cursor. A TADBBlobStream wraps one engine stream and lets go of it either
 * when destroyed or when the engine ends the stream first. Field numbers count from one on TField
 * and from zero in the engine.
 */
#include "ADBLog.h"
#include "ADBScopeGuard.h"
// The dataset base: field data in both directions, whole values for the SQL
// engine, and BLOB streams.

#include "ADBExcept.h"
#include "ADBMain.h"
#include "ADBMemory.h"
#include "ADBTypesRoutines.h"
#include "SysConvert.h"
#include "SysDateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool IsDateTimeFieldType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// The integer kinds by the width and sign of their engine form.
int64_t LoadEngineInteger(TADBBaseFieldType base, const uint8_t* p) {
  // Values are copied out with memcpy because a field may lie at any offset in the record, where a
  // direct wider read could be misaligned.
  switch (base) {
    case bftShortInt:
      // The cast carries the sign: the byte 0xFF loads as -1 here and as 255 under bftByte.
      return static_cast<int8_t>(p[0]);
    case bftByte:
      return p[0];
    case bftSmallInt: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case bftWord: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case bftInteger: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case bftCardinal: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
  }
}

// Signed and unsigned kinds of one width share a case, since the low bits are the same: -1 stored
// as bftSmallInt gives the bytes FF FF. Higher bits are dropped without a check, so SetFieldData
// tests the range before it calls this.
void StoreEngineInteger(TADBBaseFieldType base, int64_t value, uint8_t* p) {
  switch (base) {
    case bftShortInt:
    case bftByte:
      p[0] = static_cast<uint8_t>(value);
      return;
    case bftSmallInt:
    case bftWord: {
      auto v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, 2);
      return;
    }
    case bftInteger:
    case bftCardinal: {
      auto v = static_cast<uint32_t>(value);
      std::memcpy(p, &v, 4);
      return;
    }
    default:
      std::memcpy(p, &value, 8);
  }
}

// The platform's native integer forms, by the field's type.
int64_t LoadNativeInteger(TFieldType type, const void* buffer) {
  // The width follows the field's type, not the engine's: two bytes for ftSmallint and ftWord,
  // eight for ftLargeint, four for the rest. The buffer must hold that many.
  switch (type) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      return v;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buffer, 2);
      return v;
    }
    case ftLargeint: {
      int64_t v;
      std::memcpy(&v, buffer, 8);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      return v;
    }
  }
}

// The counterpart of LoadNativeInteger, with the same widths. A field of 16 bits over a one-byte
// engine integer therefore gets two bytes, already sign-extended by LoadEngineInteger.
void StoreNativeInteger(TFieldType type, int64_t value, void* buffer) {
  switch (type) {
    case ftSmallint:
    case ftWord: {
      auto v = static_cast<uint16_t>(value);
      std::memcpy(buffer, &v, 2);
      return;
    }
    case ftLargeint:
      std::memcpy(buffer, &value, 8);
      return;
    default: {
      auto v = static_cast<uint32_t>(value);
      std::memcpy(buffer, &v, 4);
    }
  }
}

// A double as the platform writes it in text (15 significant digits), read
// back as a float: the shortest decimal form decides the stored SINGLE.
float SingleOf(double value) {
  // Infinities and NaN have no decimal digits to round, so they are cast directly.
  if (!std::isfinite(value)) return static_cast<float>(value);
  char text[40];
  // For example, 0.30000000000000004 is written as 0.3 and becomes the float nearest to 0.3. The
  // longest text of this format is well below 40 characters.
  std::snprintf(text, sizeof text, "%.15g", value);
  return std::strtof(text, nullptr);
}

}  // namespace

uint8_t TADBDataSet::EngineTypeOf(const TField* field) const {
  // A field without an engine column, such as a calculated one with number 0, gives index -1 and
  // so aftUnknown.
  int32_t index = field->FieldNo() - 1;
  if (index < 0 || index >= advFieldDefs_.GetCount()) return aftUnknown;
  return advFieldDefs_.GetFieldDef(index)->AdvancedFieldType;
}

// Tightens the limits of integer fields whose engine type holds less than the field class allows,
// so that a value too large for the column can be refused by the field's own range.
void TADBDataSet::NarrowIntegerFieldRanges() {
  for (TField* field : Fields().Items()) {
    auto* integer = dynamic_cast<TIntegerField*>(field);
    if (integer == nullptr || field->FieldNo() <= 0 || field->FieldKind() != fkData) continue;
    const TADBBaseFieldType base = AdvancedToBaseFieldType(EngineTypeOf(field));
    if (!IsIntegerBaseFieldType(base)) continue;
    int64_t lo = 0;
    int64_t hi = 0;
    IntegerBaseFieldTypeRange(base, lo, hi);
    // These start as the limits of a 32-bit field, and the switch replaces them for the other
    // widths.
    int64_t classLo = INT32_MIN;
    int64_t classHi = INT32_MAX;
    switch (field->DataType()) {
      case ftSmallint:
        classLo = INT16_MIN, classHi = INT16_MAX;
        break;
      case ftWord:
        classLo = 0, classHi = UINT16_MAX;
        break;
      case ftLargeint:
        classLo = INT64_MIN, classHi = INT64_MAX;
        break;
      default:
        break;
    }
    // When the engine type covers the whole class range there is nothing to tighten, and the
    // field's limits stay untouched.
    if (lo <= classLo && hi >= classHi) continue;
    // Both 0 is no range of the field's own.
    const bool own = integer->MinValue != 0 || integer->MaxValue != 0;
    // A range already set on the field is intersected with the engine's. With 10 to 300 on a field
    // over an unsigned byte, the result is 10 to 255; with no range set it is 0 to 255.
    integer->MinValue = own ? std::max(integer->MinValue, lo) : lo;
    integer->MaxValue = own ? std::min(integer->MaxValue, hi) : hi;
  }
}

// Returns the shortcut for a zero-based visible field, or null when the caller must take the
// general path. Plans are made on first use and made again when the cursor or either list of field
// definitions is a different object.
const TADBDataSet::TFieldReadPlan* TADBDataSet::ReadPlanOf(const TADBCursor& c, int32_t fieldNo) {
  if (!PlannedFieldReads) return nullptr;
  if (planCursor_ != &c || planVisible_ != c.VisibleFieldDefs.get() ||
      planTable_ != c.TableFieldDefs.get())
    PlanFieldReads(c);
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(readPlans_.size())) return nullptr;
  const TFieldReadPlan& plan = readPlans_[static_cast<size_t>(fieldNo)];
  return plan.Kind == TFieldReadPlan::frGeneral ? nullptr : &plan;
}

void TADBDataSet::PlanFieldReads(const TADBCursor& c) {
  // The keys are stored before the early return below, so a cursor that lacks a definition list is
  // not planned again at each read; the empty list of plans then yields null.
  readPlans_.clear();
  planCursor_ = &c;
  planVisible_ = c.VisibleFieldDefs.get();
  planTable_ = c.TableFieldDefs.get();
  if (planVisible_ == nullptr || planTable_ == nullptr) return;
  const int32_t count = std::min(advFieldDefs_.GetCount(), planVisible_->GetCount());
  readPlans_.resize(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    TFieldReadPlan& plan = readPlans_[static_cast<size_t>(i)];
    // The visible number and the table number can differ. If a query shows c and a from a table
    // with a, b, c, visible field 0 has SourceFieldNo 2, and both the null bit and the offset come
    // from table field 2.
    const int32_t tableNo = planVisible_->GetFieldDef(i)->SourceFieldNo;
    if (tableNo < 0 || tableNo >= planTable_->GetCount()) continue;
    const TADBFieldDef& stored = *planTable_->GetFieldDef(tableNo);
    // This is the type the dataset shows, while stored describes the bytes in the record. The
    // tests below compare the two, because a shortcut copies bytes without the cursor's
    // conversion.
    const uint8_t type = advFieldDefs_.GetFieldDef(i)->AdvancedFieldType;
    const TADBBaseFieldType base = AdvancedToBaseFieldType(type);
    const auto plain = [](uint8_t t) {
      return !IsWideAdvancedFieldType(t) && !IsBLOBAdvancedFieldType(t) &&
             !IsBytesAdvancedFieldType(t);
    };
    // Wide texts, BLOBs and byte fields get no plan and go through the cursor.
    if (!plain(type) || !plain(stored.AdvancedFieldType)) continue;
    if (IsStringAdvancedFieldType(type)) {
      // A text is copied up to its terminator, at most the field's bytes.
      if (!IsStringAdvancedFieldType(stored.AdvancedFieldType) || stored.MemoryDataSize <= 0)
        continue;
      plan.Kind = TFieldReadPlan::frText;
    } else if (IsIntegerBaseFieldType(base)) {
      // An integer the record holds in exactly its type's bytes.
      if (IsStringAdvancedFieldType(stored.AdvancedFieldType) || stored.BaseFieldType != base ||
          stored.MemoryDataSize != GetDataTypeSize(base, 0))
        continue;
      plan.Kind = TFieldReadPlan::frInteger;
    } else {
      // Other types gain a quick null test; their value still passes through the conversions in
      // GetFieldData.
      plan.Kind = TFieldReadPlan::frNull;
    }
    plan.Base = base;
    plan.NullBit = tableNo;
    plan.Offset = stored.MemoryOffset;
    plan.Size = stored.MemoryDataSize;
  }
}

// With the keys null, the next read plans again even if a new cursor happens to lie at the address
// of an old one.
void TADBDataSet::ForgetFieldReadPlans() noexcept {
  readPlans_.clear();
  planCursor_ = nullptr;
  planVisible_ = nullptr;
  planTable_ = nullptr;
}

// Returns false for a null field. A null buffer asks only whether there is a value, and nothing is
// copied.
bool TADBDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer record = ActiveRecordBuffer();
  if (State() == dsInactive || record == nullptr) return false;
  TADBCursor& c = RequireCursor(10050);
  if (field->FieldNo() <= 0 || field->Calculated() || field->Lookup()) {
    // Calculated and lookup values live behind the engine's part of the record, each as one
    // presence byte followed by the data in native form.
    const uint8_t* at = record + c.CalcFieldsOffset + field->Offset();
    bool present = at[0] != 0;
    if (present && buffer != nullptr)
      std::memcpy(buffer, at + 1, static_cast<size_t>(field->DataSize()));
    return present;
  }
  const int32_t fieldNo = field->FieldNo() - 1;
  const TFieldReadPlan* plan = ReadPlanOf(c, fieldNo);
  if (plan != nullptr) {
    ++plannedReads_;
    // A set bit means null.
    if (GetBufferBit(plan->NullBit, record)) return false;
    if (buffer == nullptr) return true;
    const uint8_t* data = record + plan->Offset;
    if (plan->Kind == TFieldReadPlan::frInteger) {
      StoreNativeInteger(field->DataType(), LoadEngineInteger(plan->Base, data), buffer);
      return true;
    }
    if (plan->Kind == TFieldReadPlan::frText) {
      // The search stops at the stored size, because a text that fills its field may have no
      // terminator. With Size 5 and the bytes a, b, c, 0, x, n is 3 and four bytes are written.
      // The caller's buffer needs room for the added zero.
      const void* zero = std::memchr(data, 0, static_cast<size_t>(plan->Size));
      const size_t n = zero == nullptr
                           ? static_cast<size_t>(plan->Size)
                           : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
      std::memcpy(buffer, data, n);
      static_cast<uint8_t*>(buffer)[n] = 0;
      return true;
    }
  }
  const uint8_t type = EngineTypeOf(field);
  const TADBBaseFieldType base = AdvancedToBaseFieldType(type);
  if (buffer != nullptr && IsWideAdvancedFieldType(type) && !IsBLOBAdvancedFieldType(type)) {
    // The cursor hands the text's address; the native form is the UTF-16
    // text itself, the same both ways, so a field read while its new value
    // is validated sees text too.
    const uint8_t* text = nullptr;
    if (!c.GetFieldData(fieldNo, &text, record)) return false;
    // One UTF-16 unit is kept back for the terminator: 22 bytes of memory give room for 10 units,
    // even if the field's own Size is 20.
    const int32_t room = c.VisibleFieldDefs->GetFieldDef(fieldNo)->MemoryDataSize / 2 - 1;
    const size_t max = static_cast<size_t>(std::max(std::min(field->Size(), room), 0));
    auto* to = static_cast<uint8_t*>(buffer);
    size_t n = 0;
    while (n < max && (text[2 * n] != 0 || text[2 * n + 1] != 0)) ++n;
    std::memcpy(to, text, 2 * n);
    to[2 * n] = to[2 * n + 1] = 0;
    return true;
  }
  // These types have no separate native form here, and a mere null test needs no conversion, so
  // the cursor answers directly.
  if (buffer == nullptr || IsBLOBAdvancedFieldType(type) || IsStringAdvancedFieldType(type) ||
      IsBytesAdvancedFieldType(type))
    return c.GetFieldData(fieldNo, buffer, record);
  // Everything else goes through the engine's own form.
  uint8_t engine[16] = {};
  if (plan != nullptr && plan->Size <= static_cast<int32_t>(sizeof engine)) {
    // The field's bytes, as the cursor copies them; the plan tested the null bit.
    std::memcpy(engine, record + plan->Offset, static_cast<size_t>(plan->Size));
  } else if (!c.GetFieldData(fieldNo, engine, record)) {
    return false;
  }
  if (IsIntegerBaseFieldType(base)) {
    StoreNativeInteger(field->DataType(), LoadEngineInteger(base, engine), buffer);
    return true;
  }
  switch (type) {
    case aftSingle: {
      // The field works with doubles, so the four stored bytes are widened.
      float f;
      std::memcpy(&f, engine, 4);
      double d = f;
      std::memcpy(buffer, &d, 8);
      return true;
    }
    case aftExtended: {
      double d = static_cast<double>(UnpackExtended(engine));
      std::memcpy(buffer, &d, 8);
      return true;
    }
    case aftTimeStamp: {
      double dateTime = 0;
      DateTimeConvert(field, engine, false, &dateTime);
      TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dateTime);
      std::memcpy(buffer, &ts, sizeof ts);
      return true;
    }
    default:
      break;
  }
  if (IsDateTimeFieldType(field->DataType())) {
    double dateTime = 0;
    DateTimeConvert(field, engine, false, &dateTime);
    switch (field->DataType()) {
      case ftDate: {
        // ADBDateDelta moves the day count from the base of the double date to that of the native
        // one; SetFieldData subtracts it again.
        auto day = static_cast<int32_t>(std::trunc(dateTime) + ADBDateDelta);
        std::memcpy(buffer, &day, 4);
        break;
      }
      case ftTime: {
        // Only the part of the day counts. It is made positive, because the fraction of a date
        // before the base day is negative, and then rounded to whole milliseconds.
        double frac = dateTime - std::trunc(dateTime);
        auto ms = static_cast<int32_t>(std::nearbyint(std::fabs(frac) * MSecsPerDayADB));
        std::memcpy(buffer, &ms, 4);
        break;
      }
      default: {
        // The native form is one double with the milliseconds of date and time together, which
        // SetFieldData divides and shifts back.
        double ms = (dateTime + ADBDateDelta) * MSecsPerDayADB;
        std::memcpy(buffer, &ms, 8);
      }
    }
    return true;
  }
  // Types without a rule above are copied as raw bytes, limited to the 16 that the local buffer
  // holds.
  int32_t size = c.VisibleFieldDefs->GetFieldDef(fieldNo)->MemoryDataSize;
  std::memcpy(buffer, engine, static_cast<size_t>(std::min(size, 16)));
  return true;
}

// The reverse of GetFieldData: a null buffer stores null, and other values are brought into the
// engine's form before the cursor writes them to the active record.
void TADBDataSet::SetFieldData(TField* field, const void* buffer) {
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
      RaiseADB(10007, TADBMsg::SDatasetNotInEditOrInsertMode);
  }
  // While a search key is being built, only stored fields are accepted, and only those of the
  // index if it lists its fields.
  if (State() == dsSetKey && (field->FieldNo() <= 0 || field->FieldKind() != fkData ||
                              (IndexFieldCount() > 0 && !IsIndexField(field))))
    RaiseADBFmt(20019, TADBMsg::SFieldIsNotInTheCurrentIndex, field->DisplayName());
  TRecordBuffer record = ActiveRecordBuffer();
  TADBCursor& c = RequireCursor(10051);
  if (record == nullptr) NilCursor(10051);
  valuesChanged_ = true;
  if (field->FieldNo() <= 0 || field->Calculated() || field->Lookup()) {
    uint8_t* at = record + c.CalcFieldsOffset + field->Offset();
    at[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(at + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    // Validation may raise, so it runs before the record is touched.
    field->Validate(buffer);
    const int32_t fieldNo = field->FieldNo() - 1;
    const uint8_t type = EngineTypeOf(field);
    const TADBBaseFieldType base = AdvancedToBaseFieldType(type);
    // For null, and for texts, BLOBs and byte fields, this pointer goes to the cursor unchanged.
    const void* data = buffer;
    uint8_t engine[16] = {};
    if (buffer != nullptr && !IsBLOBAdvancedFieldType(type) && !IsStringAdvancedFieldType(type) &&
        !IsBytesAdvancedFieldType(type)) {
      data = engine;
      if (IsIntegerBaseFieldType(base)) {
        int64_t value = LoadNativeInteger(field->DataType(), buffer);
        int64_t lo = 0;
        int64_t hi = 0;
        IntegerBaseFieldTypeRange(base, lo, hi);
        // Without this test StoreEngineInteger would cut the value: 300 for an unsigned byte would
        // be stored as 44.
        if (value < lo || value > hi)
          DatabaseErrorFmt(DBMsg::SFieldRangeError, this, IntToStr(value), field->DisplayName(),
                           IntToStr(lo), IntToStr(hi));
        StoreEngineInteger(base, value, engine);
      } else if (type == aftSingle) {
        double d;
        std::memcpy(&d, buffer, 8);
        float f = SingleOf(d);
        std::memcpy(engine, &f, 4);
      } else if (type == aftExtended) {
        double d;
        std::memcpy(&d, buffer, 8);
        PackExtended(d, engine);
      } else if (type == aftTimeStamp) {
        TSQLTimeStamp ts;
        std::memcpy(&ts, buffer, sizeof ts);
        double dateTime = SQLTimeStampToDateTime(ts);
        DateTimeConvert(field, &dateTime, true, engine);
      } else if (IsDateTimeFieldType(field->DataType())) {
        double dateTime = 0;
        switch (field->DataType()) {
          case ftDate: {
            int32_t day;
            std::memcpy(&day, buffer, 4);
            dateTime = static_cast<double>(day) - ADBDateDelta;
            break;
          }
          case ftTime: {
            int32_t ms;
            std::memcpy(&ms, buffer, 4);
            dateTime = static_cast<double>(ms) / MSecsPerDayADB;
            break;
          }
          default: {
            double ms;
            std::memcpy(&ms, buffer, 8);
            dateTime = ms / MSecsPerDayADB - ADBDateDelta;
          }
        }
        DateTimeConvert(field, &dateTime, true, engine);
      } else {
        int32_t size = c.VisibleFieldDefs->GetFieldDef(fieldNo)->MemoryDataSize;
        std::memcpy(engine, buffer, static_cast<size_t>(std::min(size, 16)));
      }
    }
    c.SetFieldData(fieldNo, data, record);
  }
  // Writes made while calculating, filtering or fetching new values do not announce a field
  // change. The dsInternalCalc state is not excluded and does announce it.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Converts between a double date and time and the engine's form: a 4-byte day, a 4-byte time or an
// 8-byte stamp. The field's type picks the form, and dest must have room for it. Other types leave
// dest untouched, which is why callers set it to zero first.
void TADBDataSet::DateTimeConvert(TField* field, const void* source, bool toEngine, void* dest) {
  switch (field->DataType()) {
    case ftDate:
      if (toEngine) {
        double v;
        std::memcpy(&v, source, 8);
        int32_t day = DateTimeToADBDate(v);
        std::memcpy(dest, &day, 4);
      } else {
        int32_t day;
        std::memcpy(&day, source, 4);
        double v = ADBDateToDateTime(day);
        std::memcpy(dest, &v, 8);
      }
      return;
    case ftTime:
      if (toEngine) {
        double v;
        std::memcpy(&v, source, 8);
        int32_t ms = DateTimeToADBTime(v);
        std::memcpy(dest, &ms, 4);
      } else {
        int32_t ms;
        std::memcpy(&ms, source, 4);
        double v = ADBTimeToDateTime(ms);
        std::memcpy(dest, &v, 8);
      }
      return;
    case ftDateTime:
    case ftTimeStamp:
      if (toEngine) {
        double v;
        std::memcpy(&v, source, 8);
        TADBTimeStamp ts = DateTimeToADBTimeStamp(v);
        std::memcpy(dest, &ts, 8);
      } else {
        TADBTimeStamp ts;
        std::memcpy(&ts, source, 8);
        double v = ADBTimeStampToDateTime(ts);
        std::memcpy(dest, &v, 8);
      }
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------
// Whole values

void TADBDataSet::ReadFieldValue(TADBVariant& value, int32_t fieldNo, bool copy, bool byTable) {
  TADBCursor& c = RequireCursor(10315);
  // The cursor's value calls work on its RecordBuffer, so it is pointed at the active record at
  // each call.
  c.RecordBuffer = ActiveRecordBuffer();
  const TADBFieldDefs& defs = byTable ? *c.TableFieldDefs : *c.VisibleFieldDefs;
  if (fieldNo >= 0 && fieldNo < defs.GetCount() &&
      IsBLOBAdvancedFieldType(defs.GetFieldDef(fieldNo)->AdvancedFieldType)) {
    const TADBFieldDef& def = *defs.GetFieldDef(fieldNo);
    // The value takes the column's type even when it stays null, and it remains in this cleared
    // state for a BLOB of length zero.
    value.Clear(def.BaseFieldType);
    if (c.RecordBuffer == nullptr ||
        GetBufferBit(byTable ? fieldNo : def.SourceFieldNo, c.RecordBuffer))
      return;
    int32_t visibleNo = fieldNo;
    // Streams are opened by visible number, so a table number is searched for among the visible
    // fields. If a column is shown more than once, the last one is used; if it is not shown, an
    // error is raised.
    if (byTable) {
      visibleNo = -1;
      for (int32_t i = 0; i < c.VisibleFieldDefs->GetCount(); ++i)
        if (c.VisibleFieldDefs->GetFieldDef(i)->SourceFieldNo == fieldNo) visibleNo = i;
      if (visibleNo < 0) RaiseADBFmt(10315, TADBMsg::SNilPointerOccured);
    }
    c.CurrentRecordID = c.GetBufferRecordID(c.RecordBuffer);
    TStream* stream = c.OpenBlobStream(State() == dsInsert, visibleNo, ADBBlobModeRead);
    TOnExit close([&] { c.CloseBlobStream(visibleNo); });
    int64_t size = stream->Size();
    if (size > 0) {
      // Two bytes are added to the size below, and the sum must still fit into 32 bits.
      if (size > INT32_MAX - 2) throw ERangeError("Range check error");
      value.SetDataSize(static_cast<int32_t>(size) + 2);
      stream->Seek(0, TSeekOrigin::soBeginning);
      stream->ReadBuffer(value.Data, size);
      // Two zero bytes end the data for both narrow and UTF-16 text. They are not counted in Size:
      // a BLOB of 5 bytes gets 7 allocated and a Size of 5.
      static_cast<uint8_t*>(value.Data)[size] = 0;
      static_cast<uint8_t*>(value.Data)[size + 1] = 0;
      value.Size = static_cast<int32_t>(size);
    }
    close.Run();
    return;
  }
  c.GetFieldValue(value, fieldNo, byTable, copy);
}

void TADBDataSet::WriteFieldValue(const TADBVariant& value, int32_t fieldNo, bool byTable) {
  TADBCursor& c = RequireCursor(10316);
  c.RecordBuffer = ActiveRecordBuffer();
  const TADBFieldDefs& defs = byTable ? *c.TableFieldDefs : *c.VisibleFieldDefs;
  // A null value skips the stream and is left to SetFieldValue, as are columns that are not BLOBs.
  if (!value.IsNull() && fieldNo >= 0 && fieldNo < defs.GetCount() &&
      IsBLOBAdvancedFieldType(defs.GetFieldDef(fieldNo)->AdvancedFieldType)) {
    int32_t visibleNo = fieldNo;
    if (byTable) {
      visibleNo = -1;
      for (int32_t i = 0; i < c.VisibleFieldDefs->GetCount(); ++i)
        if (c.VisibleFieldDefs->GetFieldDef(i)->SourceFieldNo == fieldNo) visibleNo = i;
      if (visibleNo < 0) RaiseADBFmt(10316, TADBMsg::SNilPointerOccured);
    }
    if (c.RecordBuffer != nullptr) c.CurrentRecordID = c.GetBufferRecordID(c.RecordBuffer);
    // Without an active record the stream is opened as for an insert, since there is no record
    // number to attach it to.
    TStream* stream = c.OpenBlobStream(State() == dsInsert || c.RecordBuffer == nullptr, visibleNo,
                                       ADBBlobModeWrite);
    TOnExit close([&] { c.CloseBlobStream(visibleNo); });
    // Text from another type of column is written without its terminator, wide text with two bytes
    // per unit, so three units become 6 bytes. A value that is itself a BLOB is copied as raw
    // bytes.
    if (value.IsText() && !value.IsBLOB()) {
      if (value.IsWide()) {
        std::u16string text = value.GetAsWideString();
        if (!text.empty()) stream->WriteBuffer(text.data(), 2 * static_cast<int64_t>(text.size()));
      } else {
        std::string text = value.GetAsString();
        if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      }
    } else if (value.Size > 0) {
      stream->WriteBuffer(value.Data, value.Size);
    }
    close.Run();
    return;
  }
  c.SetFieldValue(value, fieldNo, nullptr, byTable);
}

// ---------------------------------------------------------------------------
// BLOB streams

std::unique_ptr<TStream> TADBDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead && readOnly_) RaiseADB(10107, TADBMsg::SDatasetIsInReadOnlyMode);
  auto stream = std::make_unique<TADBBlobStream>(field, mode);
  // Set after the stream has been built, so a failed open does not count as a change.
  if (mode != bmRead) valuesChanged_ = true;
  return stream;
}

void TADBDataSet::CloseBlob(TField* field) {
  TADBCursor& c = RequireCursor(10108);
  c.RecordBuffer = ActiveRecordBuffer();
  c.CloseBlobStream(field->FieldNo() - 1);
}

// The caller must have set the cursor's RecordBuffer, as the constructor of TADBBlobStream does; a
// null one is opened as for an insert.
TStream* TADBDataSet::OpenEngineBlobStream(TField* field, TBlobStreamMode mode) {
  TADBCursor& c = RequireCursor(10108);
  if (mode != bmRead && State() != dsEdit && State() != dsInsert)
    RaiseADB(10111, TADBMsg::SDatasetNotInEditOrInsertMode);
  uint8_t engineMode = mode == bmRead    ? ADBBlobModeRead
                       : mode == bmWrite ? ADBBlobModeWrite
                                         : ADBBlobModeReadWrite;
  if (c.RecordBuffer == nullptr) return c.OpenBlobStream(true, field->FieldNo() - 1, engineMode);
  c.CurrentRecordID = c.GetBufferRecordID(c.RecordBuffer);
  return c.OpenBlobStream(State() == dsInsert, field->FieldNo() - 1, engineMode);
}

bool TADBDataSet::IsWideMemoField(TField* field) {
  TADBCursor& c = RequireCursor(11233);
  int32_t index = field->FieldNo() - 1;
  int32_t count = c.VisibleFieldDefs->GetCount();
  // Checked here because the number indexes the definition list directly, and calculated fields
  // have no entry in it.
  if (index < 0 || index >= count)
    RaiseADBFmt(11234, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, field->FieldNo(), count);
  return c.VisibleFieldDefs->GetFieldDef(index)->AdvancedFieldType == aftWideMemo;
}

TADBBlobStream::TADBBlobStream(TField* field, TBlobStreamMode mode) : field_(field) {
  auto* dataSet = dynamic_cast<TADBDataSet*>(field->DataSet());
  // The null test inside this condition is needed because the missing dataset is reported only by
  // the next line.
  if (mode != bmRead && dataSet != nullptr && dataSet->ReadOnly())
    RaiseADB(10106, TADBMsg::SDatasetIsInReadOnlyMode);
  if (dataSet == nullptr) RaiseADB(11633, TADBMsg::STheDatasetObjectIsNotTADBdatasetCompatible);
  dataSet_ = dataSet;
  TADBCursor& c = dataSet->RequireCursor(10108);
  c.RecordBuffer = dataSet->ActiveRecordBuffer();
  engine_ = dataSet->OpenEngineBlobStream(field, mode);
  local_ = dynamic_cast<TADBLocalBLOBStream*>(engine_);
  if (local_ != nullptr) {
    // The link lets the engine reach this wrapper when it ends the stream itself. The flag is
    // cleared so that it reports changes made from now on.
    local_->Wrapper = this;
    local_->Inner().Modified = false;
  }
  // If a later step throws, the destructor of this unfinished object does not run, so the guard
  // has to close the engine stream.
  TOnExit detach([&] {
    bool modified = false;
    Detach(modified);
  });
  // Opening for write cuts the content off at the opening position. SetSize also marks the stream
  // modified, so closing it with nothing written still counts as a change.
  if (mode == bmWrite) SetSize(Engine().Position());
  wideMemo_ = dataSet->IsWideMemoField(field);
  detach.Dismiss();
}

TADBBlobStream::~TADBBlobStream() {
  // After Release there is nothing left to close.
  if (engine_ == nullptr) return;
  try {
    bool modified = false;
    Detach(modified);
    if (modified) {
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->Modified = true;
      // The change is announced after Detach, so listeners that read the field find the stream
      // already closed. Exceptions are caught below because none may leave a destructor.
      dataSet_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    }
  } catch (const std::exception& e) {
    ApplicationHandleException(e);
  } catch (...) {
    ADBLogCaught("A BLOB stream was not ended");
  }
}

void TADBBlobStream::Detach(bool& modified) {
  // The flag is read first, because closing may end the engine stream that holds it.
  modified = local_ != nullptr ? local_->Inner().Modified : modified_;
  // The links are cut before CloseBlob, so the engine has no wrapper to call back while it closes
  // the stream.
  if (local_ != nullptr) local_->Wrapper = nullptr;
  local_ = nullptr;
  engine_ = nullptr;
  dataSet_->CloseBlob(field_);
}

void TADBBlobStream::Release() {
  // The engine took its stream out of its list and cleared our link.
  if (engine_ == nullptr) return;
  // The flag is saved into the wrapper, since the engine's stream is no longer reachable
  // afterwards. From then on reads return 0 and writes raise an error through Engine.
  modified_ = local_ != nullptr ? local_->Inner().Modified : modified_;
  local_ = nullptr;
  engine_ = nullptr;
  dataSet_->CloseBlob(field_);
}

TStream& TADBBlobStream::Engine() {
  if (engine_ == nullptr) RaiseADB(10108, TADBMsg::SNilPointerOccured);
  return *engine_;
}

int64_t TADBBlobStream::Read(void* buffer, int64_t count) {
  if (engine_ == nullptr) return 0;
  return engine_->Read(buffer, count);
}

int64_t TADBBlobStream::Write(const void* buffer, int64_t count) {
  int64_t written = Engine().Write(buffer, count);
  if (count > 0) {
    // A local engine stream carries the modified flag itself; for other streams the wrapper keeps
    // it. Detach reads it from the same place.
    if (local_ != nullptr)
      local_->Inner().Modified = true;
    else
      modified_ = true;
  }
  return written;
}

int64_t TADBBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (engine_ == nullptr) return 0;
  return engine_->Seek(offset, origin);
}

int64_t TADBBlobStream::Size() { return engine_ == nullptr ? 0 : engine_->Size(); }

void TADBBlobStream::SetSize(int64_t newSize) {
  TStream& engine = Engine();
  engine.SetSize(newSize);
  // The change counts only if the engine really took the new size.
  if (engine.Size() == newSize) {
    if (local_ != nullptr)
      local_->Inner().Modified = true;
    else
      modified_ = true;
  }
}
