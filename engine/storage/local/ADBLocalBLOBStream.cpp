#include "ADBLocalBLOBStream.h"

#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBLocalCursor.h"
#include "ADBLog.h"

#include <algorithm>

TADBLocalBLOBStream::TADBLocalBLOBStream(std::unique_ptr<TADBTableBlobStream> inner,
                                         int32_t fieldNo, uint8_t mode, TADBCursor* cursor)
    : Mode(mode), FieldNo(fieldNo), Cursor(cursor), inner_(std::move(inner)) {
  if (inner_ == nullptr) RaiseADB(10112, TADBMsg::SNilPointerOccured);
  // A written stream replaces the field's value even when nothing is written.
  Modified = mode == ADBBlobModeWrite;
}

TADBLocalBLOBStream::~TADBLocalBLOBStream() {
  try {
    inner_.reset();
  } catch (...) {
    ADBLogCaught("TADBLocalBLOBStream destroyed: its stream could not be freed");
  }
}

int64_t TADBLocalBLOBStream::Read(void* buffer, int64_t count) {
  return inner_->Read(buffer, count);
}

int64_t TADBLocalBLOBStream::Write(const void* buffer, int64_t count) {
  if (Mode == ADBBlobModeRead) RaiseADB(10115, TADBMsg::SCannotWriteToReadOnlyStream);
  int64_t written = inner_->Write(buffer, count);
  if (written > 0) Modified = true;
  return written;
}

int64_t TADBLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  return inner_->Seek(offset, origin);
}

int64_t TADBLocalBLOBStream::Size() { return inner_->Size(); }

void TADBLocalBLOBStream::SetSize(int64_t newSize) {
  if (Mode == ADBBlobModeRead) RaiseADB(10116, TADBMsg::SCannotWriteToReadOnlyStream);
  inner_->SetSize(newSize);
  Modified = true;
}

TADBTableBlobStream& TADBLocalBLOBStream::Inner() {
  inner_->Modified = Modified;
  return *inner_;
}

// ---------------------------------------------------------------------------
// The cursor's BLOB operations

namespace {

TADBLocalBLOBStream* LocalStreamOf(const TADBCursorBlobStream& entry, int32_t nilCode) {
  if (entry.Stream == nullptr) RaiseADB(nilCode, TADBMsg::SNilPointerOccured);
  return dynamic_cast<TADBLocalBLOBStream*>(entry.Stream.get());
}

}  // namespace

TStream* TADBLocalCursor::OpenBlobStream(bool isNewRecord, int32_t fieldNo, uint8_t mode) {
  int32_t visibleCount = VisibleFieldDefs != nullptr ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount)
    RaiseADBFmt(10110, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, fieldNo, visibleCount);
  TADBTableData& table = Table();
  int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
  // Only a BLOB field holds a reference to a BLOB block; any other field's
  // bytes read as one would reach a block that is not its own.
  if (tableFieldNo < 0 || tableFieldNo >= table.FieldDefs().GetCount() ||
      !IsBLOBAdvancedFieldType(table.FieldDefs().GetFieldDef(tableFieldNo)->AdvancedFieldType))
    RaiseADBFmt(10110, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, fieldNo, visibleCount);
  if (mode != ADBBlobModeRead)
    for (const TADBCursorBlobStream& entry : BlobStreams) {
      LocalStreamOf(entry, 10114);
      if (entry.FieldNo == tableFieldNo && entry.Mode != ADBBlobModeRead)
        RaiseADBFmt(10115, TADBMsg::SBLOBFieldAlreadyOpenedFieldNoFieldName, tableFieldNo,
                    table.FieldDefs().GetFieldDef(tableFieldNo)->Name);
    }
  std::unique_ptr<TADBTableBlobStream> inner =
      table.OpenBlobStream(this, isNewRecord, tableFieldNo, mode);
  auto stream = std::make_unique<TADBLocalBLOBStream>(std::move(inner), tableFieldNo, mode, this);
  TStream* result = stream.get();
  TADBCursorBlobStream entry;
  entry.Stream = std::move(stream);
  entry.FieldNo = tableFieldNo;
  entry.Mode = mode;
  BlobStreams.push_back(std::move(entry));
  return result;
}

void TADBLocalCursor::CloseBlobStream(int32_t fieldNo) {
  int32_t visibleCount = VisibleFieldDefs != nullptr ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= visibleCount)
    RaiseADBFmt(10118, TADBMsg::SInvalidFieldNumberFieldNoFieldCount, fieldNo, visibleCount);
  int32_t tableFieldNo = VisibleFieldDefs->GetFieldDef(fieldNo)->SourceFieldNo;
  for (size_t i = 0; i < BlobStreams.size();) {
    TADBLocalBLOBStream* local = LocalStreamOf(BlobStreams[i], 10120);
    if (BlobStreams[i].FieldNo != tableFieldNo) {
      ++i;
      continue;
    }
    // Out of the list first: freeing a wrapper closes this field again.
    std::unique_ptr<TStream> stream = std::move(BlobStreams[i].Stream);
    uint8_t mode = BlobStreams[i].Mode;
    BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
    if (mode != ADBBlobModeRead && local != nullptr)
      Table().WriteBlobData(this, tableFieldNo, local->Inner());
    if (local != nullptr && local->Wrapper != nullptr) {
      TADBBLOBStreamWrapper* wrapper = local->Wrapper;
      local->Wrapper = nullptr;
      wrapper->Release();
    }
    // The list may have changed under the wrapper: look again from the start.
    i = 0;
  }
}

void TADBLocalCursor::FreeBlobStreams(bool onlyWritable) {
  for (size_t i = 0; i < BlobStreams.size();) {
    TADBLocalBLOBStream* local = LocalStreamOf(BlobStreams[i], 10121);
    if (onlyWritable && BlobStreams[i].Mode == ADBBlobModeRead) {
      ++i;
      continue;
    }
    if (local != nullptr && local->Wrapper != nullptr) {
      // The wrapper closes its field through the dataset, which writes a
      // modified value back and frees the stream. A closed cursor has no
      // record to write back into: its close frees the streams whatever the
      // dataset answers.
      if (TableData != nullptr) {
        local->Wrapper->Release();
      } else {
        try {
          local->Wrapper->Release();
        } catch (...) {
          ADBLogCaught("A BLOB stream of a closed cursor did not close its field");
        }
      }
      // A wrapper that did not close its field leaves the stream: it goes
      // without being written back.
      auto it =
          std::find_if(BlobStreams.begin(), BlobStreams.end(),
                       [local](const TADBCursorBlobStream& e) { return e.Stream.get() == local; });
      if (it != BlobStreams.end()) {
        local->Wrapper = nullptr;
        BlobStreams.erase(it);
      }
      i = 0;
      continue;
    }
    BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}
