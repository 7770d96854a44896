#pragma once
// Bytes on disk and on the wire. Every stored or transmitted form of the system
// is little-endian whatever the host; these helpers say so explicitly, field by
// field, instead of copying packed structures in host order.
//
// LoadLE / StoreLE read and write one integer or IEEE number at a byte address.
// TBinaryReader walks a byte range and TStreamBinaryReader a stream; both know
// how many bytes are left and refuse a length or a count beyond them before
// anything is allocated, so a damaged or hostile form can never make a loader
// ask for more memory than the input could fill. They answer false on a short
// or refused read and never raise; the caller turns that into its own error.
//
// Code that does rely on the host's order (a bulk copy of an array of
// integers, a cipher working on machine words) states it with
// RV_REQUIRE_LITTLE_ENDIAN, which fails the build on a big-endian host.

#include "Classes.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#define RV_REQUIRE_LITTLE_ENDIAN                            \
  static_assert(std::endian::native == std::endian::little, \
                "this code needs a little-endian "          \
                "host")

namespace rvbin_detail {
template <typename T>
using Unsigned = std::make_unsigned_t<std::conditional_t<
    std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 4, int32_t, int64_t>, T>>;
}  // namespace rvbin_detail

// One little-endian value at p (no alignment needed). T: an integer, float or double.
template <typename T>
inline T LoadLE(const void* p) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
  using U = rvbin_detail::Unsigned<T>;
  if constexpr (std::endian::native == std::endian::little) {
    // One load: the compiler does not merge the bytes gathered below into one
    // for 4- and 8-byte values, and readers of pages and keys load many.
    U u;
    std::memcpy(&u, p, sizeof(T));
    return std::bit_cast<T>(u);
  } else {
    const auto* b = static_cast<const uint8_t*>(p);
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    return std::bit_cast<T>(u);
  }
}

template <typename T>
inline void StoreLE(void* p, T value) {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
  using U = rvbin_detail::Unsigned<T>;
  const U u = std::bit_cast<U>(value);
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Appends the little-endian bytes of value to out.
template <typename T>
inline void AppendLE(std::string& out, T value) {
  char b[sizeof(T)];
  StoreLE<T>(b, value);
  out.append(b, sizeof(T));
}

// Writes the little-endian bytes of value to a stream (raises on a short write).
template <typename T>
inline void WriteLE(TStream& stream, T value) {
  char b[sizeof(T)];
  StoreLE<T>(b, value);
  stream.WriteBuffer(b, sizeof(T));
}

// True when count items of itemSize bytes fit into the bytes left. Counts from
// a stored form are checked with this before anything is sized from them.
inline bool FitsIn(int64_t count, int64_t itemSize, int64_t left) {
  if (count < 0 || itemSize < 0 || left < 0) return false;
  if (itemSize == 0 || count == 0) return true;
  return count <= left / itemSize;
}

// Reads a byte range from its start. Every read is checked against the end.
class TBinaryReader {
 public:
  TBinaryReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t Position() const { return pos_; }
  size_t Left() const { return size_ - pos_; }
  bool Skip(int64_t count) {
    if (count < 0 || static_cast<uint64_t>(count) > Left()) return false;
    pos_ += static_cast<size_t>(count);
    return true;
  }
  bool Bytes(void* buffer, int64_t count) {
    if (count < 0 || static_cast<uint64_t>(count) > Left()) return false;
    if (count > 0) std::memcpy(buffer, data_ + pos_, static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return true;
  }
  template <typename T>
  bool Read(T& value) {
    if (Left() < sizeof(T)) return false;
    value = LoadLE<T>(data_ + pos_);
    pos_ += sizeof(T);
    return true;
  }
  // count bytes into text; refused (false, text untouched) when fewer are left.
  bool Text(std::string& text, int64_t count) {
    if (count < 0 || static_cast<uint64_t>(count) > Left()) return false;
    text.assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return true;
  }
  bool CanHold(int64_t count, int64_t itemSize) const {
    return FitsIn(count, itemSize, static_cast<int64_t>(Left()));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Reads a stream from its position, bounded by the bytes the stream holds
// after that position when the reader is made (or by a smaller limit).
class TStreamBinaryReader {
 public:
  explicit TStreamBinaryReader(TStream& stream, int64_t limit = -1) : stream_(stream) {
    const int64_t size = stream.Size();
    const int64_t pos = stream.Position();
    left_ = size > pos ? size - pos : 0;
    if (limit >= 0 && limit < left_) left_ = limit;
  }

  int64_t Left() const { return left_; }
  bool Bytes(void* buffer, int64_t count) {
    if (count < 0 || count > left_) return false;
    if (count == 0) return true;
    if (stream_.Read(buffer, count) != count) {
      left_ = 0;
      return false;
    }
    left_ -= count;
    return true;
  }
  bool Skip(int64_t count) {
    if (count < 0 || count > left_) return false;
    stream_.Seek(count, TSeekOrigin::soCurrent);
    left_ -= count;
    return true;
  }
  template <typename T>
  bool Read(T& value) {
    uint8_t b[sizeof(T)];
    if (!Bytes(b, sizeof(T))) return false;
    value = LoadLE<T>(b);
    return true;
  }
  bool Text(std::string& text, int64_t count) {
    if (count < 0 || count > left_) return false;
    std::string read(static_cast<size_t>(count), '\0');
    if (!Bytes(read.data(), count)) return false;
    text = std::move(read);
    return true;
  }
  // An Int32 length, then that many bytes; a negative length reads as empty.
  bool Int32Text(std::string& text) {
    int32_t n;
    if (!Read(n)) return false;
    if (n <= 0) {
      text.clear();
      return true;
    }
    return Text(text, n);
  }
  bool CanHold(int64_t count, int64_t itemSize) const { return FitsIn(count, itemSize, left_); }

 private:
  TStream& stream_;
  int64_t left_;
};
