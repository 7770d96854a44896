/*
 * Works out how many bytes a value of a base type takes and copies a caller's variable into a
 * freshly allocated block of that size. CopyValueToBuffer takes fixed sizes from GetDataTypeSize
 * but measures text itself, and the block it returns belongs to the caller.
 */
#include "ADBTypesRoutines.h"

#include "ADBExcept.h"
#include "ADBMemory.h"

#include <cstring>
#include <string>

namespace {
// A length whose size does not fit 32 bits (a wide text of 2^30 characters)
// is refused rather than wrapped into a small or negative size.
int32_t CheckedDataSize(int64_t size) {
  if (size < 0 || size > INT32_MAX) RaiseADBFmt(30053, TADBMsg::SInvalidDataSize, size);
  return static_cast<int32_t>(size);
}
}  // namespace

// Text sizes include a zero terminator: length 10 takes 11 bytes as bftString and 22 as
// bftWideString. The sums are done in 64 bits so that a length near INT32_MAX reaches the check
// without overflowing.
int32_t GetDataTypeSize(TADBBaseFieldType type, int32_t length) {
  switch (type) {
    case bftChar:
    case bftString:
      return CheckedDataSize(int64_t{length} + 1);
    case bftWideChar:
    case bftWideString:
      return CheckedDataSize(2 * int64_t{length} + 2);
    case bftShortInt:
    case bftByte:
      return 1;
    case bftSmallInt:
    case bftWord:
    case bftBoolean:
      return 2;
    case bftInteger:
    case bftCardinal:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftLargeInt:
    case bftDouble:
    case bftDateTime:
    case bftBLOB:
    case bftMemo:
    case bftWideMemo:
    case bftCurrency:
      return 8;
    case bftExtended:
      return ExtendedSize;
    case bftBytes:
    case bftVarBytes:
      return CheckedDataSize(length);
    default:
      RaiseADBFmt(30050, TADBMsg::SUnknownDataType, BaseFieldTypeToName(type));
  }
}

void CopyValueToBuffer(TADBBaseFieldType type, const void* value, void*& buffer, int32_t& size) {
  buffer = nullptr;
  size = 0;
  const void* source = value;
  int32_t count = 0;
  uint8_t packed[ExtendedSize];
  switch (type) {
    case bftChar:
    case bftString: {
      const auto& text = *static_cast<const std::string*>(value);
      if (text.empty()) return;
      count = static_cast<int32_t>(text.size());
      size = count + 1;
      source = text.data();
      break;
    }
    case bftWideChar:
    case bftWideString: {
      const auto& text = *static_cast<const std::u16string*>(value);
      if (text.empty()) return;
      count = static_cast<int32_t>(text.size() * 2);
      size = count + 2;
      source = text.data();
      break;
    }
    default:
      if (type == bftUnknown || type > bftLast) return;
      count = size = GetDataTypeSize(type, 0);
      // With length 0, bftBytes and bftVarBytes give size 0, so they leave here with no block.
      if (size <= 0) {
        size = 0;
        return;
      }
      // A long double in memory is not laid out as the 10-byte form, so it is packed first and the
      // copy reads from packed.
      if (type == bftExtended) {
        PackExtended(*static_cast<const long double*>(value), packed);
        source = packed;
      }
      break;
  }
  buffer = MemoryManager.GetMem(size);
  try {
    // Zeroing the whole block supplies the text terminator, since only count bytes are copied:
    // "ab" has count 2 and size 3.
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, source, static_cast<size_t>(count));
  } catch (...) {
    MemoryManager.FreeAndNillMem(buffer);
    size = 0;
    RaiseADB(30054, TADBMsg::SCannotCopyDataIntoNewMemory);
  }
}

int32_t StrDataLength(const void* buffer, TADBAdvancedFieldType type, int32_t maxBytes) {
  if (buffer == nullptr) return 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  int32_t n = 0;
  // The wide scan needs both bytes of a unit inside the bound, so maxBytes 5 stops at 4 at the
  // latest.
  if (IsWideAdvancedFieldType(type)) {
    while ((maxBytes < 0 || n + 1 < maxBytes) && (p[n] != 0 || p[n + 1] != 0)) n += 2;
  } else {
    while ((maxBytes < 0 || n < maxBytes) && p[n] != 0) ++n;
  }
  return n;
}
