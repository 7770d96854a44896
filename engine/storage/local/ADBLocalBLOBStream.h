#pragma once
// The local BLOB stream: one BLOB field of one cursor's record buffer, read
// and written as a stream. It sits over the table's stream of the field (the
// compressed view and the temporary stream that holds the field's stored
// form) and adds the open mode, which it enforces itself.
//
// Modes: 0 write (the stream starts empty and its value replaces the
// field's, so it counts as modified from the start), 1 read only (Write
// refuses with 10115 and SetSize with 10116, both "Cannot write to read only
// stream"), 2 read and write.
//
// Life of a stream: the cursor's OpenBlobStream makes it and keeps it in its
// BlobStreams list; CloseBlobStream writes a modified stream of mode 0 or 2
// back into the cursor's record buffer (the table's WriteBlobData: an empty
// value makes the field NULL) and frees it; PostRecord then carries the
// buffer into the table. FreeBlobStreams frees streams without writing them
// back, except those a dataset wrapper holds: freeing the wrapper closes its
// field through the dataset, which writes the value back. Per field at most
// one stream of mode 0 or 2 is open at a time (10115 "BLOB field already
// opened..."); readers may be many.
//
// The cursor's three BLOB operations (OpenBlobStream, CloseBlobStream,
// FreeBlobStreams) are defined with this unit.

#include "ADBStreams.h"
#include "ADBTableData.h"

#include <cstdint>
#include <memory>

class TADBCursor;

// The dataset's stream over an engine BLOB stream (the database components
// implement it). Release frees the wrapper: it forgets the engine stream
// first (Wrapper := nil), then closes its field through its dataset, which
// calls the cursor's CloseBlobStream for that field.
class TADBBLOBStreamWrapper {
 public:
  virtual ~TADBBLOBStreamWrapper() = default;
  virtual void Release() = 0;
};

class TADBLocalBLOBStream : public TADBStream {
 public:
  TADBLocalBLOBStream(std::unique_ptr<TADBTableBlobStream> inner, int32_t fieldNo, uint8_t mode,
                      TADBCursor* cursor);
  ~TADBLocalBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Mode 1: 10115.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  // Mode 1: 10116.
  void SetSize(int64_t newSize) override;

  // The table's stream, carrying this stream's Modified flag: what the
  // table's WriteBlobData stores.
  TADBTableBlobStream& Inner();

  uint8_t Mode;
  int32_t FieldNo;  // table field number
  TADBCursor* Cursor;
  TADBBLOBStreamWrapper* Wrapper = nullptr;

 private:
  std::unique_ptr<TADBTableBlobStream> inner_;
};
