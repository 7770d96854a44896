#pragma once
// Verified transfers on any byte stream. Engine code that stores a structure
// field by field reads and writes each field through these, passing a native
// error code of its own, so a short transfer names the field that failed.

#include "BinaryIO.h"
#include "Classes.h"

#include <cstdint>
#include <string>

// Exactly count bytes, else EADBException(errorCode, "Cannot read from stream.
// Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d").
void ReadStreamChecked(void* buffer, int32_t count, TStream& stream, int32_t errorCode);
// Exactly count bytes, else EADBException(errorCode, "Cannot write to stream. ...").
void WriteStreamChecked(const void* buffer, int32_t count, TStream& stream, int32_t errorCode);
// One little-endian value through the checked transfers: the one way the
// engine stores a field of a structure in a stream.
template <typename T>
void PutLE(TStream& stream, T value, int32_t errorCode) {
  uint8_t bytes[sizeof(T)];
  StoreLE<T>(bytes, value);
  WriteStreamChecked(bytes, sizeof(T), stream, errorCode);
}
template <typename T>
T GetLE(TStream& stream, int32_t errorCode) {
  uint8_t bytes[sizeof(T)];
  ReadStreamChecked(bytes, sizeof(T), stream, errorCode);
  return LoadLE<T>(bytes);
}
// A stored value that cannot be right (a count, a size or an offset the
// stream cannot hold) fails as the short read of that field would.
[[noreturn]] void RaiseBadStoredValue(TStream& stream, int32_t errorCode, int64_t value);
// Sets the position and reads it back; a different answer raises
// EADBException(errorCode, "Cannot set stream position to %d. Position = %d, Size = %d").
void SeekStreamChecked(TStream& stream, int32_t errorCode, int64_t newPosition);

// True when the file (the wide name when given, else the ANSI name) can be
// opened for reading while others read and write it. Never raises.
bool DatabaseFileExists(const std::string& fileName, const std::u16string& fileNameW);
