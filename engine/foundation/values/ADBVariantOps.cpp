// Comparison, hashing, arithmetic, bit operations and value functions of
// TADBVariant. Integer results are checked against their type: the narrow
// types (ShortInt, SmallInt, Byte, Word) raise ERangeError, the wide ones
// EIntOverflow; division and modulo by zero never reach the processor.

#include "ADBCipherUtil.h"
#include "ADBConst.h"
#include "ADBExcept.h"
#include "ADBMemory.h"
#include "ADBVariant.h"
#include "AnsiText.h"
#include "SysConvert.h"
#include "System.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Result types of binary operations, left type by row, right type by column,
// for the columns below; types 0, 18, 23 and 24 combine with nothing.
// clang-format off
constexpr uint8_t Cols[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
// One row of the lookup: the left operand's type and, at the same positions as Cols, the result
// for the matching right type. Reordering Cols means reordering r in every row.
struct ResultRow {
  uint8_t left;
  uint8_t r[21];
};
// Operand order matters, since the table is not symmetric: 3 with 19 gives 1, while 19 with 3
// gives 3. Mixed integers move to a type that holds both, so 5 with 9 gives 6 and 7 with 11 gives
// 8. A 0 entry marks a pair that does not combine.
constexpr ResultRow ResultTable[] = {
    {1, {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, 1, 2, 1, 1}},
    {2, {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 15, 16, 17, 1, 2, 2, 2}},
    {3, {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15, 16, 17, 1, 2, 3, 3}},
    {4, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, 1, 2, 4, 4}},
    {5, {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 5, 22}},
    {6, {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 6, 22}},
    {7, {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 7, 22}},
    {8, {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 8, 22}},
    {9, {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 9, 22}},
    {10, {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 10, 22}},
    {11, {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 11, 22}},
    {12, {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 12, 22}},
    {13, {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 13, 22}},
    {14, {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 14, 22}},
    {15, {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 15, 0, 0, 0, 0}},
    {16, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 16, 0, 0, 0, 0}},
    {17, {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 15, 16, 17, 0, 0, 0, 0}},
    {19, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 20, 0, 0}},
    {20, {2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0}},
    {21, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 21, 0}},
    {22, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 22}},
};
// clang-format on

bool IsNarrowInt(TADBBaseFieldType t) { return t == 5 || t == 6 || t == 9 || t == 10; }
bool IsSignedInt(TADBBaseFieldType t) { return t >= 5 && t <= 8; }
bool IsFloatType(TADBBaseFieldType t) { return t >= 12 && t <= 14; }
// Types 19 and 20 count as text here, so Add concatenates them and ToHex reads them up to their
// terminator.
bool IsTextOrMemo(TADBBaseFieldType t) { return (t >= 1 && t <= 4) || t == 19 || t == 20; }

// Anything that is not an integer type counts as Word32, as the narrowest
// unsigned type wide enough for the operands that reach here.
void IntRange(TADBBaseFieldType t, __int128& lo, __int128& hi) {
  int64_t l = 0, h = UINT32_MAX;
  IntegerBaseFieldTypeRange(t, l, h);
  lo = l;
  hi = h;
}

// The result must fit its type: narrow types raise a range error, the others
// an overflow error, where C++ would silently wrap.
int64_t FitResult(__int128 v, TADBBaseFieldType t) {
  __int128 lo, hi;
  IntRange(t, lo, hi);
  // The caller computes in 128 bits, so v is the exact result and the test sees the true number.
  // Two ShortInts 100 + 100 arrive as 200, above 127, and raise ERangeError.
  if (v < lo || v > hi) {
    if (IsNarrowInt(t)) throw ERangeError("Range check error");
    throw EIntOverflow("Integer overflow");
  }
  return static_cast<int64_t>(v);
}

// Returns r unchanged when it is acceptable for type t. Errors are raised for finite operands
// alone; an infinity or NaN that was already an input passes through to the result.
long double CheckFloat(long double r, TADBBaseFieldType t, long double a, long double b) {
  bool finiteIn = std::isfinite(a) && std::isfinite(b);
  if (finiteIn && std::isnan(r)) throw EInvalidOp("Invalid floating point operation");
  // The limit follows the stored type: a result that is finite as long double may still be too
  // large for a Single or a Double.
  long double max = t == 12 ? FLT_MAX : t == 13 || t == 22 ? DBL_MAX : LDBL_MAX;
  if (finiteIn && (std::isinf(r) || std::fabs(r) > max)) throw EOverflow("Floating point overflow");
  return r;
}

// Widens the stored integer to 64 bits, with its sign for the signed types. Data is read without a
// null test, so callers must have ruled out null. The multi-byte cases use memcpy, which makes no
// demand on alignment. Types outside the list read as 0.
int64_t ReadInt(const TADBVariant& v) {
  const void* d = v.Data;
  switch (v.DataType) {
    case 5:
      return *static_cast<const int8_t*>(d);
    case 6: {
      int16_t x;
      std::memcpy(&x, d, 2);
      return x;
    }
    case 7:
    case 15:
    case 16: {
      int32_t x;
      std::memcpy(&x, d, 4);
      return x;
    }
    case 8: {
      int64_t x;
      std::memcpy(&x, d, 8);
      return x;
    }
    case 9:
      return *static_cast<const uint8_t*>(d);
    case 10: {
      uint16_t x;
      std::memcpy(&x, d, 2);
      return x;
    }
    case 11: {
      uint32_t x;
      std::memcpy(&x, d, 4);
      return x;
    }
    // Any non-zero word counts as 1, so a true stored as 1 and one stored as all ones read the
    // same.
    case 21: {
      uint16_t x;
      std::memcpy(&x, d, 2);
      return x != 0;
    }
    default:
      return 0;
  }
}

// Narrows x with plain casts and checks nothing, so the caller must have fitted x to t, usually
// with FitResult. The setters store into the value's current type, hence t should be the type the
// value already has. Types without a case leave the value untouched.
void StoreInt(TADBVariant& v, TADBBaseFieldType t, int64_t x) {
  switch (t) {
    case 5:
      v.SetAsShortInt(static_cast<int8_t>(x));
      break;
    case 6:
      v.SetAsSmallInt(static_cast<int16_t>(x));
      break;
    case 7:
      v.SetAsInteger(static_cast<int32_t>(x));
      break;
    case 8:
      v.SetAsLargeInt(x);
      break;
    case 9:
      v.SetAsByte(static_cast<uint8_t>(x));
      break;
    case 10:
      v.SetAsWord(static_cast<uint16_t>(x));
      break;
    case 11:
      v.SetAsCardinal(static_cast<uint32_t>(x));
      break;
    case 15:
      v.SetAsDateNumber(static_cast<int32_t>(x));
      break;
    case 16:
      v.SetAsTimeNumber(static_cast<int32_t>(x));
      break;
    default:
      break;
  }
}

long double ReadFloat(const TADBVariant& v) {
  switch (v.DataType) {
    case 12:
      return v.GetAsSingle();
    case 13:
    case 22:
      return v.GetAsDouble();
    default:
      return v.GetAsExtended();
  }
}

// Chooses the setter from the value's own type, so the value must be converted to the result type
// before the call.
void StoreFloat(TADBVariant& v, long double x) {
  switch (v.DataType) {
    case 12:
      v.SetAsSingle(static_cast<float>(x));
      break;
    case 13:
      v.SetAsDouble(static_cast<double>(x));
      break;
    case 22:
      v.SetAsCurrency(static_cast<double>(x));
      break;
    default:
      v.SetAsExtended(x);
      break;
  }
}

// A copy of other (sharing its block) converted to type t.
struct Operand {
  TADBVariant value;
  Operand(const TADBVariant& other, TADBBaseFieldType t) {
    // Sharing the block avoids a copy, but it means that other must outlive this Operand.
    value.Assign(other, false);
    value.ConvertTo(t);
    // A null operand, or a conversion that leaves nothing, raises 30016 here, before the
    // arithmetic reads Data.
    value.CheckNotNull();
  }
};

// Writes the bytes in memory order, high half first: the bytes 1A 05 give "1A05". Zero bytes are
// written too, so the result has exactly 2 * n digits.
std::string BytesHex(const void* data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  auto* p = static_cast<const uint8_t*>(data);
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// BinaryArith takes the first three and BitOperation the other five, both as a plain int. Their
// final else branches stand for opDiv and opShr, so a new operator needs its own test there.
enum Op { opAdd, opMul, opDiv, opAnd, opOr, opXor, opShl, opShr };

}  // namespace

// Finds the row by the left type, then the column by the right type. A type with no row or no
// column gives 0, the same answer as a table entry of 0.
TADBBaseFieldType GetResultBaseFieldType(TADBBaseFieldType a, TADBBaseFieldType b) {
  for (const auto& row : ResultTable) {
    if (row.left != a) continue;
    for (int i = 0; i < 21; ++i)
      if (Cols[i] == b) return row.r[i];
    return 0;
  }
  return 0;
}

// Looks up the base types, then prefers an operand's own advanced type whose base is the result,
// the left one first. The generic mapping back from the base type is used when neither side
// matches.
TADBAdvancedFieldType GetResultAdvancedFieldType(TADBAdvancedFieldType a, TADBAdvancedFieldType b) {
  TADBBaseFieldType r =
      GetResultBaseFieldType(AdvancedToBaseFieldType(a), AdvancedToBaseFieldType(b));
  if (r == 0) return 0;
  if (AdvancedToBaseFieldType(a) == r) return a;
  if (AdvancedToBaseFieldType(b) == r) return b;
  return BaseToAdvancedFieldType(r);
}

// ---- comparison -----------------------------------------------------------------

namespace {

// Turns a negative, zero or positive sign into the crLess, crEqual and crGreater codes, which are
// 1, 0 and 2 and so cannot be had by a cast.
int Sign3(int c) { return c < 0 ? crLess : c > 0 ? crGreater : crEqual; }

// Built on < alone, so two floating values of which one is NaN come out as crEqual.
template <class T>
TADBCompareResult Cmp(T a, T b) {
  return a < b ? crLess : b < a ? crGreater : crEqual;
}

// Copies the bytes out instead of dereferencing, because the raw values compared here may lie at
// unaligned addresses.
template <class T>
T Get(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Characters of a text block taking part: up to its terminator (bounded by
// its size) and, when length >= 0, at most length.
int AnsiCount(const void* p, int32_t size, int32_t length) {
  // Both bounds are tested before s[n] is read, so nothing past size is touched. With "abc" in 4
  // bytes and length 2 the count is 2; with size -1 and length -1 the terminator alone ends the
  // scan.
  auto* s = static_cast<const char*>(p);
  int n = 0;
  while ((size < 0 || n < size) && (length < 0 || n < length) && s[n] != 0) ++n;
  return n;
}

int WideCount(const void* p, int32_t size, int32_t length) {
  auto* s = static_cast<const uint8_t*>(p);
  int n = 0;
  // A unit counts when both of its bytes lie within size: 5 bytes give at most 2 units, as 2 * 2 +
  // 1 is not below 5. Testing the two bytes separately also works at an odd address.
  while ((size < 0 || 2 * n + 1 < size) && (length < 0 || n < length) &&
         (s[2 * n] | s[2 * n + 1]) != 0)
    ++n;
  return n;
}

// Both pointers must already hold the form of r; CompareValues converts them beforehand. length
// limits both sides alike and matters for the text types alone.
TADBCompareResult CompareTyped(const void* a, const void* b, TADBBaseFieldType r, int32_t length,
                               bool ignoreCase, int32_t sizeA, int32_t sizeB) {
  switch (r) {
    case 1:
    case 3:
    case 19: {
      int c =
          CompareStringAnsi(static_cast<const char*>(a), AnsiCount(a, sizeA, length),
                            static_cast<const char*>(b), AnsiCount(b, sizeB, length), ignoreCase);
      // The comparison is expected to answer -1, 0 or 1. Anything else raises with the code in the
      // message, so that a failure cannot pass for an ordering.
      if (c < -1 || c > 1) RaiseADBFmt(30045, TADBMsg::SUnknownReturnCode, c);
      return static_cast<TADBCompareResult>(Sign3(c));
    }
    case 2:
    case 4:
    case 20: {
      int na = WideCount(a, sizeA, length), nb = WideCount(b, sizeB, length);
      // Record buffers may hold a text at an odd address: compare an aligned copy then.
      std::u16string ca, cb;
      // The returned pointer may point into copy, so ca and cb are declared outside and live until
      // the comparison is done.
      auto aligned = [](const void* p, int n, std::u16string& copy) {
        if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
          return static_cast<const char16_t*>(p);
        copy.resize(static_cast<size_t>(n));
        std::memcpy(copy.data(), p, static_cast<size_t>(n) * 2);
        return static_cast<const char16_t*>(copy.data());
      };
      int c = CompareStringWide(aligned(a, na, ca), na, aligned(b, nb, cb), nb, ignoreCase);
      if (c < -1 || c > 1) RaiseADBFmt(30046, TADBMsg::SUnknownReturnCode, c);
      return static_cast<TADBCompareResult>(Sign3(c));
    }
    case 5:
      return Cmp(Get<int8_t>(a), Get<int8_t>(b));
    case 6:
      return Cmp(Get<int16_t>(a), Get<int16_t>(b));
    case 7:
    case 15:
    case 16:
      return Cmp(Get<int32_t>(a), Get<int32_t>(b));
    case 8:
      return Cmp(Get<int64_t>(a), Get<int64_t>(b));
    case 9:
      return Cmp(Get<uint8_t>(a), Get<uint8_t>(b));
    case 10:
      return Cmp(Get<uint16_t>(a), Get<uint16_t>(b));
    case 11:
      return Cmp(Get<uint32_t>(a), Get<uint32_t>(b));
    case 12:
      return Cmp(Get<float>(a), Get<float>(b));
    case 13:
    case 22:
      return Cmp(Get<double>(a), Get<double>(b));
    // The extended form is held as packed bytes, so both sides are unpacked to numbers first.
    case 14:
      return Cmp(UnpackExtended(static_cast<const uint8_t*>(a)),
                 UnpackExtended(static_cast<const uint8_t*>(b)));
    // The date decides and the time breaks ties: day 5 at 23:00 is less than day 6 at 01:00.
    case 17: {
      auto ta = Get<TADBTimeStamp>(a), tb = Get<TADBTimeStamp>(b);
      TADBCompareResult c = Cmp(ta.Date, tb.Date);
      return c != crEqual ? c : Cmp(ta.Time, tb.Time);
    }
    case 21:
      // Compares truth, not the stored words, so 1 and 0xFFFF are equal. GetHash reduces Booleans
      // in the same way to stay in agreement.
      return Cmp(Get<uint16_t>(a) != 0, Get<uint16_t>(b) != 0);
    default:
      RaiseADBFmt(30047, TADBMsg::SUnknownDataType, BaseFieldTypeToName(r));
  }
}

// True when both types store characters of the same width. CompareTyped handles such types in one
// case, so CompareValues can skip the conversion and its temporary block.
bool SameWidthText(TADBBaseFieldType t, TADBBaseFieldType r) {
  auto ansi = [](TADBBaseFieldType x) { return x == 1 || x == 3 || x == 19; };
  auto wide = [](TADBBaseFieldType x) { return x == 2 || x == 4 || x == 20; };
  return (ansi(t) && ansi(r)) || (wide(t) && wide(r));
}

}  // namespace

TADBCompareResult CompareValues(const void* value1, const void* value2, TADBBaseFieldType type1,
                                TADBBaseFieldType type2, bool null1, bool null2, int32_t length,
                                bool ignoreCase, int32_t /*locale*/, int32_t size1, int32_t size2) {
  // Nulls are settled before the types or pointers are looked at, so a null side may come with a
  // null pointer, and incompatible types do not raise when a side is null.
  if (null1 && null2) return crBothNull;
  if (null1) return crLeftNull;
  if (null2) return crRightNull;
  TADBBaseFieldType r = type1;
  void* temp1 = nullptr;
  void* temp2 = nullptr;
  // Frees the converted copies on every way out, including an exception from the second conversion
  // or from the comparison. It holds references because temp1 and temp2 are filled after it is
  // constructed.
  struct Release {
    void*& a;
    void*& b;
    ~Release() {
      // A destructor must not let an exception out, as that would end the program, so a failure to
      // free is swallowed.
      try {
        MemoryManager.FreeAndNillMem(a);
        MemoryManager.FreeAndNillMem(b);
      } catch (...) {
      }
    }
  } release{temp1, temp2};
  if (type1 != type2) {
    r = GetResultBaseFieldType(type1, type2);
    if (r == 0)
      RaiseADBFmt(30044, TADBMsg::SCannotCompareIncompatibleDataTypesAnd,
                  BaseFieldTypeToName(type1), BaseFieldTypeToName(type2));
    if (value1 == nullptr || value2 == nullptr) RaiseADB(30140, TADBMsg::SValueIsNull);
    // size1 goes in as the bound of the source and comes back as the size of the converted block,
    // so the later scan is limited by the right buffer.
    if (type1 != r && !SameWidthText(type1, r)) {
      temp1 = TADBVariant::ConvertValueToBuffer(value1, size1, type1, r, size1);
      value1 = temp1;
    }
    if (type2 != r && !SameWidthText(type2, r)) {
      temp2 = TADBVariant::ConvertValueToBuffer(value2, size2, type2, r, size2);
      value2 = temp2;
    }
  }
  // Covers operands of equal type, which skip the check above, and a conversion that returned no
  // block.
  if (value1 == nullptr || value2 == nullptr) RaiseADB(30140, TADBMsg::SValueIsNull);
  return CompareTyped(value1, value2, r, length, ignoreCase, size1, size2);
}

// Folds the six codes into a sort order. A null side sorts before a present one, and crEqual and
// crBothNull both fall to the default and give 0.
int32_t CompareValuesSign(const void* value1, const void* value2, TADBBaseFieldType type1,
                          TADBBaseFieldType type2, bool null1, bool null2, int32_t length,
                          bool ignoreCase, int32_t locale, int32_t size1, int32_t size2) {
  switch (CompareValues(value1, value2, type1, type2, null1, null2, length, ignoreCase, locale,
                        size1, size2)) {
    case crLess:
    case crLeftNull:
      return -1;
    case crGreater:
    case crRightNull:
      return 1;
    default:
      return 0;
  }
}

namespace {

// Two present integers of one type compare as their numbers, whatever the
// other arguments say: the common case of a WHERE over an integer column,
// answered without the general conversion and dispatch.
template <class T>
bool CompareSameInteger(const TADBVariant& a, const TADBVariant& b, TADBCompareResult& result) {
  // A block shorter than the type is not read here; the caller then goes on to the general path.
  if (a.Size < static_cast<int32_t>(sizeof(T)) || b.Size < static_cast<int32_t>(sizeof(T)))
    return false;
  result = Cmp(Get<T>(a.Data), Get<T>(b.Data));
  return true;
}

// Returns false, with result left unset, when the shortcut does not apply. Both sides must be
// present and of the same type, so none of the null codes can arise here.
bool CompareSameIntegerType(const TADBVariant& a, const TADBVariant& b, TADBCompareResult& result) {
  if (a.DataType != b.DataType || a.IsNull() || b.IsNull()) return false;
  switch (a.DataType) {
    case bftSmallInt:
      return CompareSameInteger<int16_t>(a, b, result);
    case bftInteger:
    case bftDate:
    case bftTime:
      return CompareSameInteger<int32_t>(a, b, result);
    case bftLargeInt:
      return CompareSameInteger<int64_t>(a, b, result);
    default:
      return false;
  }
}

}  // namespace

TADBCompareResult TADBVariant::Compare(const TADBVariant& other, bool rawResult, bool ignoreCase,
                                       bool partialLength) const {
  // rawResult can be ignored on this path because it changes null codes alone. ignoreCase and
  // partialLength have no meaning for integers.
  if (TADBCompareResult quick; CompareSameIntegerType(*this, other, quick)) return quick;
  // A partial comparison is cut to the length of the right side: "Smithson" against "Smith"
  // compares 5 characters and answers equal. Swapping the sides compares 8 and does not.
  int32_t length = partialLength ? other.GetLength() : -1;
  TADBCompareResult result;
  // A BLOB against a text is treated apart from the result table, which has no entry for type 18.
  // Nulls are left to CompareValues, so Data can be read below.
  bool blobText = !IsNull() && !other.IsNull() &&
                  ((IsBLOBBaseFieldType(DataType) && other.DataType >= 1 && other.DataType <= 4) ||
                   (IsBLOBBaseFieldType(other.DataType) && DataType >= 1 && DataType <= 4));
  if (blobText) {
    // The BLOB's bytes read as text of the text side's type.
    TADBBaseFieldType textType = IsBLOBBaseFieldType(DataType) ? other.DataType : DataType;
    bool wide = textType == 2 || textType == 4;
    auto asText = [&](const TADBVariant& v) {
      std::string bytes;
      if (IsBLOBBaseFieldType(v.DataType)) {
        bytes.assign(static_cast<const char*>(v.Data), static_cast<size_t>(v.Size));
        // BLOB content carries no terminator of its own, so one of the text's width is added: two
        // zero bytes for UTF-16, one otherwise.
        bytes.append(wide ? 2 : 1, '\0');
      } else {
        bytes.assign(static_cast<const char*>(v.Data), static_cast<size_t>(v.Size));
      }
      return bytes;
    };
    std::string a = asText(*this), b = asText(other);
    result = CompareValues(a.data(), b.data(), textType, textType, false, false, length, ignoreCase,
                           LOCALE_USER_DEFAULT, static_cast<int32_t>(a.size()),
                           static_cast<int32_t>(b.size()));
  } else {
    result = CompareValues(Data, other.Data, DataType, other.DataType, IsNull(), other.IsNull(),
                           length, ignoreCase, LOCALE_USER_DEFAULT, IsNull() ? -1 : Size,
                           other.IsNull() ? -1 : other.Size);
  }
  if (!rawResult) {
    // Ordinary callers get an ordering in which null comes before all values and two nulls are
    // equal. Callers that must tell null apart ask for the raw result.
    if (result == crLeftNull) return crLess;
    if (result == crRightNull) return crGreater;
    if (result == crBothNull) return crEqual;
  }
  return result;
}

// The hash covers the bytes of the value in its own type, so equal numbers of different types are
// not made to hash alike: 1 is two bytes as SmallInt and four as Integer. Bring both sides to one
// type before matching by hash. The same holds for texts that are equal only when case is ignored.
uint32_t TADBVariant::GetHash() const {
  if (IsNull()) return NullValueHash;
  int32_t n = Size;
  if (DataType == bftBoolean) {
    // Any non-zero word is true (a stored TRUE may be 1 or all ones), and
    // equal values must hash alike.
    const uint16_t truth = GetAsBoolean() ? 0xFFFF : 0;
    return UpdateCRC32(ValueHashSeed, &truth, 2);
  }
  if (DataType >= 1 && DataType <= 4) {
    // Takes the characters without the terminator, where Size would include it.
    n = GetLength();
    if (IsWide()) n *= 2;  // every byte of the UTF-16 text
  }
  return UpdateCRC32(ValueHashSeed, Data, n);
}

// ---- arithmetic ---------------------------------------------------------------------

namespace {

// A date or time part that a value lacks (the null date; the time -1 of a
// date or a number made a DateTime, or of a Time that holds none) takes no
// part in arithmetic: the other side's part stands, and a result whose sides
// both lack it lacks it too. Added as a number it would put a date a moment
// or an era off.
__int128 CombinePart(__int128 a, __int128 b, bool hasA, bool hasB, int op) {
  // When both sides lack the part, the number returned means nothing; the callers then write the
  // missing marker instead of using it.
  if (!hasA) return b;
  if (!hasB) return a;
  if (op == opAdd) return a + b;
  if (op == opMul) return a * b;
  // Reached when both parts are present, so a missing part in the divisor does not count as a
  // division by zero.
  if (b == 0) throw EDivByZero("Division by zero");
  return a / b;  // truncates toward zero
}

// The milliseconds of a time of day, whatever days a result made.
__int128 WithinDay(__int128 t) {
  // The remainder takes the sign of t, so a negative one is moved up by a day: -1000 becomes
  // MSecsPerDayADB - 1000, one second before midnight.
  t %= MSecsPerDayADB;
  return t < 0 ? t + MSecsPerDayADB : t;
}

// A day number that must not read as the null date.
int32_t FitDate(__int128 d) {
  int64_t v = FitResult(d, bftInteger);
  // A computed day that happens to equal the marker would silently turn into a missing date, so it
  // raises instead.
  if (v == ADBNullDate) throw EIntOverflow("Integer overflow");
  return static_cast<int32_t>(v);
}

// Whether a value, read in the date or time type r, lacks the part r is.
bool LacksPart(const TADBVariant& converted, TADBBaseFieldType source, TADBBaseFieldType r) {
  // The original type has to be passed in because the conversion hides it. An Integer -1 added to
  // a Time is a real millisecond less, while a Time holding -1 has no time at all.
  if (source != r && source != bftDateTime) return false;  // a number is a real part
  return r == bftDate ? ReadInt(converted) == ADBNullDate : ReadInt(converted) == ADBNullTime;
}

}  // namespace

// Both values must be present; Add, Multiply and Divide settle the nulls first. This value is
// converted in place to the result type, while the other side is converted through an Operand. An
// error after ConvertTo therefore leaves this value in the new type.
void TADBVariant::BinaryArith(const TADBVariant& other, int op) {
  TADBBaseFieldType r = GetResultBaseFieldType(DataType, other.DataType);
  if (r == 0)
    RaiseADBFmt(30052, TADBMsg::SCannotCastFromTo, BaseFieldTypeToName(DataType),
                BaseFieldTypeToName(other.DataType));
  // Kept because ConvertTo overwrites DataType, and LacksPart needs to know what the value was
  // before.
  const TADBBaseFieldType selfType = DataType;
  ConvertTo(r);
  const char* symbol = op == opAdd ? "+" : op == opMul ? "*" : "/";
  int32_t code = op == opAdd ? 30124 : op == opMul ? 30126 : 30127;
  // Text results end here: the text "5" times the Integer 2 has result type 1, which raises 30126.
  bool supported = IsIntegerBaseFieldType(r) || IsFloatType(r) || r == 22 || r == 15 || r == 16 ||
                   r == 17 || r == 21;
  if (!supported) RaiseADBFmt(code, TADBMsg::SNotNumericArgumentInNumericOperator, symbol);
  Operand o(other, r);
  const TADBVariant& b = o.value;
  if (r == 15 || r == 16) {
    const bool hasX = !LacksPart(*this, selfType, r), hasY = !LacksPart(b, other.DataType, r);
    __int128 z = CombinePart(ReadInt(*this), ReadInt(b), hasX, hasY, op);
    // With neither part present the marker is written directly; FitDate would reject it.
    if (!hasX && !hasY)
      StoreInt(*this, r, r == 15 ? ADBNullDate : ADBNullTime);
    else
      StoreInt(*this, r, r == 15 ? FitDate(z) : FitResult(z, bftInteger));
  } else if (IsIntegerBaseFieldType(r)) {
    // Sums and products of two 64-bit numbers fit in 128 bits, so the check in FitResult is made
    // on the exact result. Byte 200 + Byte 100 is 300, above 255, and raises. The smallest
    // LargeInt divided by -1 is caught in the same way.
    __int128 x = ReadInt(*this), y = ReadInt(b), z = 0;
    if (op == opAdd) {
      z = x + y;
    } else if (op == opMul) {
      z = x * y;
    } else {
      if (y == 0) throw EDivByZero("Division by zero");
      z = x / y;  // truncates toward zero
    }
    StoreInt(*this, r, FitResult(z, r));
  } else if (IsFloatType(r) || r == 22) {
    long double x = ReadFloat(*this), y = ReadFloat(b), z;
    if (op == opAdd) {
      z = x + y;
    } else if (op == opMul) {
      z = x * y;
    } else {
      if (y == 0) throw EZeroDivide("Floating point division by zero");
      z = x / y;
    }
    // Rounds to the precision of the result type before the check, so the number tested is the
    // number stored.
    if (r == 12) z = static_cast<float>(z);
    if (r == 13 || r == 22) z = static_cast<double>(z);
    StoreFloat(*this, CheckFloat(z, r, x, y));
  } else if (r == 17) {
    // Days and milliseconds are combined separately, then the time carries into the date. Day 100
    // 18:00 plus day 1 12:00 gives 101 days and 30 hours, stored as day 102 06:00.
    const TADBTimeStamp x = GetAsTimeStamp(), y = b.GetAsTimeStamp();
    const bool dateX = x.Date != ADBNullDate, dateY = y.Date != ADBNullDate;
    const bool timeX = x.Time != ADBNullTime, timeY = y.Time != ADBNullTime;
    __int128 d = CombinePart(x.Date, y.Date, dateX, dateY, op);
    __int128 t = CombinePart(x.Time, y.Time, timeX, timeY, op);
    TADBTimeStamp z{ADBNullDate, ADBNullTime};
    if (timeX || timeY) {
      // Whole days out of the milliseconds, either way, into the date.
      const __int128 within = WithinDay(t);
      // t - within is a whole number of days, also when t is negative: -1 hour leaves 23 hours and
      // takes one day off. Without a date on either side the carry is dropped.
      if (dateX || dateY) d += (t - within) / MSecsPerDayADB;
      z.Time = static_cast<int32_t>(within);
    }
    if (dateX || dateY) z.Date = FitDate(d);
    SetAsTimeStamp(z);
  } else {  // Boolean: every operator is "or"
    SetAsBoolean(GetAsBoolean() || b.GetAsBoolean());
  }
}

void TADBVariant::Add(const TADBVariant& other) {
  // Tested before the nulls, because a null reads as empty text: null plus "a" gives "a". The
  // joined text goes into this value's own type, so Integer 12 plus the text "3" becomes "123" and
  // is parsed back to 123.
  if (IsTextOrMemo(DataType) || IsTextOrMemo(other.DataType)) {
    if (IsWide() || other.IsWide())
      SetAsWideString(GetAsWideString() + other.GetAsWideString());
    else
      SetAsString(GetAsString() + other.GetAsString());
    return;
  }
  if (other.IsNull()) {
    SetNull();
    return;
  }
  // A null left side takes over the right one, so a running sum may start from null. The copy is a
  // full one, as other may not live as long as this value. A null right side has already made the
  // result null above.
  if (IsNull()) {
    Assign(other, true);
    return;
  }
  BinaryArith(other, opAdd);
}

// A null on either side makes the result null; unlike in Add, a null left side does not take the
// right value.
void TADBVariant::Multiply(const TADBVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  BinaryArith(other, opMul);
}

void TADBVariant::Divide(const TADBVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  // Engine exceptions pass through with their own code. Other errors from the arithmetic, such as
  // a zero divisor, are raised again as 30128 with their message.
  try {
    BinaryArith(other, opDiv);
  } catch (const EADBException&) {
    throw;
  } catch (const Exception& e) {
    RaiseADBFmt(30128, TADBMsg::SDivisionError, e.Message());
  }
}

void TADBVariant::Negate() {
  if (IsNull()) return;
  TADBBaseFieldType t = DataType;
  if (IsSignedInt(t)) {
    // The smallest value of a signed type has no positive counterpart: negating ShortInt -128
    // gives 128, which does not fit and raises.
    StoreInt(*this, t, FitResult(-static_cast<__int128>(ReadInt(*this)), t));
  } else if (t >= 9 && t <= 11) {
    // Two's complement in the same width; only values up to half the range negate.
    int64_t x = ReadInt(*this);
    // half is half the number of values of the type. Byte 5 becomes 256 - 5 = 251 and 128 stays
    // 128, while 200 raises. Zero is treated apart because 256 itself would not fit.
    int64_t half = t == 9 ? 128 : t == 10 ? 32768 : 2147483648LL;
    if (x > half) throw ERangeError("Range check error");
    int64_t modulus = half * 2;
    StoreInt(*this, t, x == 0 ? 0 : modulus - x);
  } else if (IsFloatType(t) || t == 22) {
    StoreFloat(*this, -ReadFloat(*this));
  } else if (t == 15) {
    // The null date and a missing time stay missing (see CombinePart).
    const int32_t d = static_cast<int32_t>(ReadInt(*this));
    if (d != ADBNullDate) StoreInt(*this, t, FitDate(-static_cast<__int128>(d)));
  } else if (t == 16) {
    const int32_t ms = static_cast<int32_t>(ReadInt(*this));
    // Negating a time gives what is left of the day: 06:00 becomes 18:00.
    if (ms != ADBNullTime)
      StoreInt(*this, t, FitResult(static_cast<__int128>(MSecsPerDayADB) - ms, bftInteger));
  } else if (t == 17) {
    // Negative days and a time of day, so that T1 + -T2 carries right and
    // no time reads as the missing -1.
    const TADBTimeStamp ts = GetAsTimeStamp();
    TADBTimeStamp z = ts;
    const bool hasDate = ts.Date != ADBNullDate, hasTime = ts.Time != ADBNullTime;
    __int128 d = -static_cast<__int128>(ts.Date);
    if (hasTime) {
      z.Time = static_cast<int32_t>(WithinDay(-static_cast<__int128>(ts.Time)));
      // A time above zero borrows a day: day 10 06:00 becomes day -11 18:00. Adding day 12 08:00
      // to that gives 1 day and 26 hours, carried to day 2 02:00, which is the true difference.
      if (z.Time != 0) d -= 1;
    }
    if (hasDate) z.Date = FitDate(d);
    SetAsTimeStamp(z);
  } else if (t == 21) {
    SetAsBoolean(!GetAsBoolean());
  } else {
    RaiseADBFmt(30123, TADBMsg::SCannotInvertValueWithNotNumericType, BaseFieldTypeToName(t));
  }
}

void TADBVariant::Abs() {
  if (IsNull()) return;
  TADBBaseFieldType t = DataType;
  if (IsSignedInt(t)) {
    int64_t x = ReadInt(*this);
    // Goes through FitResult because the smallest value of the type has no positive form and must
    // raise.
    if (x < 0) StoreInt(*this, t, FitResult(-static_cast<__int128>(x), t));
  } else if (t >= 9 && t <= 11) {
    // unsigned: unchanged
  } else if (IsFloatType(t) || t == 22) {
    StoreFloat(*this, std::fabs(ReadFloat(*this)));
  } else {
    RaiseADBFmt(11651, TADBMsg::SNotNumericArgumentInNumericOperator, "*");
  }
}

// The result -1, 0 or 1 is stored in the value's own type, so a Double stays a Double. Types other
// than the numeric ones raise 11652.
void TADBVariant::Sign() {
  if (IsNull()) return;
  TADBBaseFieldType t = DataType;
  if (IsIntegerBaseFieldType(t)) {
    int64_t x = ReadInt(*this);
    StoreInt(*this, t, x > 0 ? 1 : x < 0 ? -1 : 0);
  } else if (IsFloatType(t) || t == 22) {
    long double x = ReadFloat(*this);
    StoreFloat(*this, x > 0 ? 1.0L : x < 0 ? -1.0L : 0.0L);
  } else {
    RaiseADBFmt(11652, TADBMsg::SNotNumericArgumentInNumericOperator, "*");
  }
}

// The result is an Integer whatever the numeric type was: 1.2 gives 2 and -1.5 gives -1. A value
// that is not numeric becomes null instead of raising.
void TADBVariant::Ceil() {
  if (IsNull() || !IsNumeric()) {
    SetNull();
    return;
  }
  if (IsInteger()) {
    ConvertTo(bftInteger);
    return;
  }
  long double x = std::ceil(ReadFloat(*this));
  // Computed and checked before Clear, so a result outside the Integer range raises while the old
  // value is still in place.
  int32_t v = static_cast<int32_t>(FitResult(::Trunc(x), bftInteger));
  // The type has to change before the store, since the setter would otherwise convert the number
  // back into the old type.
  Clear(bftInteger);
  SetAsInteger(v);
}

void TADBVariant::Floor() {
  if (IsNull() || !IsNumeric()) {
    SetNull();
    return;
  }
  if (IsInteger()) {
    ConvertTo(bftInteger);
    return;
  }
  // Rounds toward minus infinity, so -1.5 gives -2, where truncation would give -1.
  long double x = std::floor(ReadFloat(*this));
  int32_t v = static_cast<int32_t>(FitResult(::Trunc(x), bftInteger));
  Clear(bftInteger);
  SetAsInteger(v);
}

// Works in LargeInt and also converts other in place, so the caller's argument changes its type. A
// null left side gives null, but a null divisor raises 30016.
void TADBVariant::Modulo(TADBVariant& other) {
  if (IsNull() || !IsNumeric() || !other.IsNumeric()) {
    SetNull();
    return;
  }
  ConvertTo(bftLargeInt);
  other.ConvertTo(bftLargeInt);
  if (other.IsNull()) RaiseADB(30016, TADBMsg::SValueIsNull);
  int64_t x = GetAsLargeInt(), y = other.GetAsLargeInt();
  if (y == 0) throw EDivByZero("Division by zero");
  // The remainder by -1 is 0 for every number; the shortcut avoids the smallest LargeInt divided
  // by -1, which overflows. Otherwise the sign follows the left side: -7 modulo 3 is -1.
  SetAsLargeInt(y == -1 ? 0 : x % y);
}

void TADBVariant::Power(TADBVariant& other) {
  if (IsNull() || !IsNumeric() || !other.IsNumeric()) {
    SetNull();
    return;
  }
  // Two integers are raised exactly in LargeInt; as soon as one side is not an integer the work is
  // done in Extended. Either way other is converted in place.
  if (IsInteger() && other.IsInteger()) {
    ConvertTo(bftLargeInt);
    other.ConvertTo(bftLargeInt);
    if (other.IsNull()) RaiseADB(30016, TADBMsg::SValueIsNull);
    int64_t base = GetAsLargeInt(), exponent = other.GetAsLargeInt();
    __int128 result = 1;
    if (exponent < 0) {
      // The integer part of base^exponent.
      if (base == 0) throw EInvalidOp("Invalid floating point operation");
      // A negative exponent gives a fraction whose integer part is 0, except for the bases 1 and
      // -1: 2 to the -1 gives 0, and -1 to the -3 gives -1.
      result = base == 1 ? 1 : base == -1 ? ((exponent & 1) ? -1 : 1) : 0;
    } else {
      __int128 b = base;
      int64_t e = exponent;
      // Squares b for each bit of the exponent and multiplies it in where the bit is set. For 3 to
      // the 5th, result becomes 3, b goes through 9 to 81, and result ends at 243. Both factors
      // are kept within 64 bits, so the products fit in 128.
      while (e > 0) {
        if (e & 1) result = FitResult(result * b, bftLargeInt);
        e >>= 1;
        // The square is skipped after the last bit. It would not be used, and it could raise
        // although the result fits: 5000000000 to the 1st fits, its square does not.
        if (e > 0) b = FitResult(b * b, bftLargeInt);
      }
    }
    SetAsLargeInt(FitResult(result, bftLargeInt));
    return;
  }
  ConvertTo(bftExtended);
  other.ConvertTo(bftExtended);
  if (other.IsNull()) RaiseADB(30016, TADBMsg::SValueIsNull);
  long double x = GetAsExtended(), y = other.GetAsExtended();
  long double z = std::pow(x, y);
  // A negative base with a fractional exponent yields NaN, which CheckFloat turns into EInvalidOp.
  SetAsExtended(CheckFloat(z, bftExtended, x, y));
}

void TADBVariant::Random(TADBVariant* other) {
  if (other == nullptr || IsNull()) {
    long double x = RandomDouble();
    // Clear sets the new type first, so the fraction is stored as Extended and not converted into
    // the former type.
    Clear(bftExtended);
    SetAsExtended(x);
    return;
  }
  // The argument gives the range and is converted to Integer in the caller's own value. The result
  // then replaces this value as an Integer.
  other->ConvertTo(bftInteger);
  int32_t range = other->GetAsInteger();
  int32_t x = ::Random(range);
  Clear(bftInteger);
  SetAsInteger(x);
}

// Null raises here, unlike in Ceil and Floor. Without digits the result is a LargeInt; with digits
// it stays Extended, and the caller's digits value is converted to LargeInt.
void TADBVariant::RoundTrunc(TADBVariant* digits, bool round) {
  CheckNotNull();
  ConvertTo(bftExtended);
  long double x = GetAsExtended();
  if (digits == nullptr) {
    int64_t v = round ? ::Round(x) : ::Trunc(x);
    Clear(bftLargeInt);
    SetAsLargeInt(v);
    return;
  }
  digits->ConvertTo(bftLargeInt);
  int64_t n = digits->GetAsLargeInt();
  if (n < INT32_MIN || n > INT32_MAX) throw ERangeError("Range check error");
  long double p = 1, half = 0.5L;
  if (n > 0) {
    int64_t pi = 1;
    // The power of ten must fit an Integer, so 9 digits is the most accepted and 10 raises
    // EIntOverflow. The check also ends the loop early for a huge n. Zero or negative digits skip
    // this, leave p at 1 and work on whole numbers.
    for (int64_t i = 0; i < n; ++i) pi = FitResult(static_cast<__int128>(pi) * 10, bftInteger);
    p = static_cast<long double>(pi);
    half = 0.5L / p;
  }
  // The magnitude is rounded and the sign kept, so -1.26 goes to -1.3 like 1.26 to 1.3.
  long double a = std::fabs(x);
  // With one digit, 1.26 rounds as (1.26 + 0.05) * 10 = 13.1, cut to 13 and divided back to 1.3.
  // Truncation cuts 12.6 to 12 and gives 1.2.
  long double scaled = round ? ::Trunc((a + half) * p) : ::Trunc(a * p);
  long double z = scaled / p;
  SetAsExtended(x < 0 ? -z : z);
}

void TADBVariant::Round(TADBVariant* digits) { RoundTrunc(digits, true); }
void TADBVariant::Trunc(TADBVariant* digits) { RoundTrunc(digits, false); }

// ---- bit operations -----------------------------------------------------------------

void TADBVariant::BitOperation(const TADBVariant& other, int op) {
  int32_t code = op == opAnd   ? 11645
                 : op == opOr  ? 11646
                 : op == opXor ? 11650
                 : op == opShl ? 11648
                               : 11649;
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  TADBBaseFieldType r = GetResultBaseFieldType(DataType, other.DataType);
  // Types that cannot combine fail in the conversion, as for the arithmetic
  // operators; only combinable types that are not integers get the operator's code.
  if (r == 0)
    RaiseADBFmt(30052, TADBMsg::SCannotCastFromTo, BaseFieldTypeToName(DataType),
                BaseFieldTypeToName(other.DataType));
  bool shift = op == opShl || op == opShr;
  // A Boolean result is accepted for and, or and xor, but not for the shifts.
  if (!(IsIntegerBaseFieldType(r) || (r == bftBoolean && !shift)))
    RaiseADBFmt(code, TADBMsg::SNotNumericArgumentInNumericOperator, "*");
  ConvertTo(r);
  Operand o(other, r);
  if (r == bftBoolean) {
    bool a = GetAsBoolean(), b = o.value.GetAsBoolean();
    SetAsBoolean(op == opAnd ? (a && b) : op == opOr ? (a || b) : (a != b));
    return;
  }
  int64_t x = ReadInt(*this), y = ReadInt(o.value);
  if (!shift) {
    // No range check is needed: both operands are values of r widened in the same way, and these
    // operators cannot set bits outside that range.
    int64_t z = op == opAnd ? (x & y) : op == opOr ? (x | y) : (x ^ y);
    StoreInt(*this, r, z);
    return;
  }
  if (r == bftLargeInt) {
    // The low 7 bits of the count are used. Counts 64 to 127 give 0 and are tested apart, because
    // C++ leaves such a shift undefined; 128 masks to 0 and leaves the value as it is.
    uint32_t count = static_cast<uint32_t>(y) & 127;
    // Shifting the unsigned pattern fills with zeros from the left, so -1 shifted right by 1 gives
    // the largest LargeInt and not -1.
    uint64_t u = static_cast<uint64_t>(x);
    uint64_t z = count >= 64 ? 0 : (op == opShl ? u << count : u >> count);
    StoreInt(*this, r, static_cast<int64_t>(z));
    return;
  }
  // The other types shift within 32 bits and use the low 5 bits of the count, so a count of 33
  // shifts by 1.
  uint32_t count = static_cast<uint32_t>(y) & 31;
  uint32_t pattern = static_cast<uint32_t>(x);  // the value widened to 32 bits
  uint32_t z = op == opShl ? pattern << count : pattern >> count;
  if (IsNarrowInt(r)) {
    // The narrow types must still hold the shifted value.
    int64_t v = (r == 5 || r == 6) ? static_cast<int64_t>(static_cast<int32_t>(z)) : z;
    // ShortInt 100 shifted left by 1 is 200 and raises, while -1 shifted left by 1 reads as -2 and
    // fits. A right shift of -1 by 1 gives 2147483647 from the 32-bit pattern and raises as well.
    StoreInt(*this, r, FitResult(v, r));
  } else if (r == bftInteger) {
    // Here the pattern is taken as it is: bits pushed out at the top are lost and the sign may
    // change, without an error.
    StoreInt(*this, r, static_cast<int32_t>(z));
  } else {
    StoreInt(*this, r, z);
  }
}

void TADBVariant::BitAnd(const TADBVariant& other) { BitOperation(other, opAnd); }
void TADBVariant::BitOr(const TADBVariant& other) { BitOperation(other, opOr); }
void TADBVariant::BitXor(const TADBVariant& other) { BitOperation(other, opXor); }
void TADBVariant::ShiftLeft(const TADBVariant& other) { BitOperation(other, opShl); }
void TADBVariant::ShiftRight(const TADBVariant& other) { BitOperation(other, opShr); }

void TADBVariant::BitNot() {
  if (IsNull()) return;
  TADBBaseFieldType t = DataType;
  if (IsIntegerBaseFieldType(t)) {
    int64_t x = ReadInt(*this);
    __int128 lo, hi;
    // For the unsigned types hi is the value with all bits set, so hi - x flips the bits within
    // the width: Byte 5 becomes 250, where ~x would give -6.
    IntRange(t, lo, hi);
    // Signed: ~x stays in range; unsigned: complement within the width.
    StoreInt(*this, t, IsSignedInt(t) ? ~x : static_cast<int64_t>(hi) - x);
  } else if (t == bftBoolean) {
    SetAsBoolean(!GetAsBoolean());
  } else {
    RaiseADBFmt(11647, TADBMsg::SNotNumericArgumentInNumericOperator, "*");
  }
}

// ---- hexadecimal text -----------------------------------------------------------------

void TADBVariant::ToHex(int32_t prefix) {
  if (IsNull()) return;
  std::string hex;
  TADBBaseFieldType t = DataType;
  if (IsTextOrMemo(t)) {
    // Counts the characters before the terminator, so the closing zero does not appear: the
    // one-byte text "AB" gives "4142".
    int32_t n = IsWide() ? 2 * WideCount(Data, Size, -1) : AnsiCount(Data, Size, -1);
    hex = BytesHex(Data, static_cast<size_t>(n));
  } else if (t == bftBLOB) {
    hex = BytesHex(Data, static_cast<size_t>(Size));  // every byte, zeros too
  } else if (IsIntegerBaseFieldType(t)) {
    int64_t x = ReadInt(*this);
    // Two digits per byte of the type: 2, 4, 8 or 16.
    int digits = (t == 5 || t == 9) ? 2 : (t == 6 || t == 10) ? 4 : (t == 8) ? 16 : 8;
    // ReadInt widens with the sign, so types other than LargeInt are cut back to 32 bits. Integer
    // -1 then gives 8 digits F instead of 16.
    uint64_t pattern =
        t == 8 ? static_cast<uint64_t>(x) : static_cast<uint64_t>(static_cast<uint32_t>(x));
    hex = IntToHex64(pattern, digits);
  } else {
    Clear(bftChar);
    return;
  }
  if (prefix == 1) hex = "$" + hex;
  if (prefix == 2) {
    hex = "0x" + hex;
    // Lowers the digits as well as the prefix: 255 as a Byte gives "0xff" here, but "$FF" with
    // prefix 1.
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Done after hex is complete, since the digits are read from Data. It also makes the value a
  // text, so that SetAsString stores the digits instead of parsing them into the old type.
  Clear(bftChar);
  SetAsString(hex);
}
