/*
 * Feeds memory, strings, streams and files through a chain of protection objects, converts between
 * bytes and text, and provides checksum and byte-mixing loops. String and file calls open a stream
 * and go to ApplyStream, which brackets its ApplyChunk calls with BeginApply and EndApply; the
 * base versions of these three just hand the call down the chain. ApplyString also uses
 * BytesToFormat or FormatToBytes, which look a codec up by id in the shared registry, validate the
 * input and then run it. The helpers at the end keep no running state: checksums and mixer states
 * are passed in and returned.
 */
#include "ADBCipherUtil.h"

#include "AnsiText.h"
#include "FileIO.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>

// Process-wide hook; while it is null, ReportProgress does nothing.
TProgressEvent ProgressEvent = nullptr;

namespace {

// Lookup table for a CRC that shifts right, low bit first, with polynomial 0xA001. Each entry is
// its index after eight shift steps: 128 shifts down to 1 in seven steps, and the eighth drops
// that bit and leaves 0xA001.
struct CrcTables {
  std::array<uint16_t, 256> crc16{};
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t d = i;
      for (int k = 0; k < 8; ++k) d = (d & 1) ? (d >> 1) ^ 0xA001u : d >> 1;
      crc16[i] = static_cast<uint16_t>(d);
    }
  }
};

const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

// Formats length arguments: negative means up to the first zero byte.
int32_t EffectiveLength(const void* data, int32_t len) {
  // A null pointer counts as empty whatever length was given, so callers can loop up to the result
  // without a null check of their own.
  if (!data) return 0;
  if (len < 0) return static_cast<int32_t>(strlen(static_cast<const char*>(data)));
  return len;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Built on first use, so lookups work even while other static objects are still being constructed.
// It holds plain pointers and owns nothing: a registered format object must outlive every later
// lookup.
std::vector<TStringFormatClass>& Registry() {
  static std::vector<TStringFormatClass> registry = {
      StringFormatClass<TStringFormat>(),      StringFormatClass<TStringFormat_HEX>(),
      StringFormatClass<TStringFormat_HEXL>(), StringFormatClass<TStringFormat_MIME64>(),
      StringFormatClass<TStringFormat_UU>(),   StringFormatClass<TStringFormat_XX>()};
  return registry;
}

void ReportProgress(TProtection* sender, int64_t current, int64_t maximum) {
  if (ProgressEvent) ProgressEvent(sender, current, maximum);
}

std::string ReplaceS(const char* pattern, const std::string& value) {
  std::string s = pattern;
  size_t p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, value);
  return s;
}

[[noreturn]] void RaiseInvalidInput(TStringFormatClass f) {
  throw EStringFormat(ReplaceS("Input is not an valid %s Format.", f->DisplayName()));
}

}  // namespace

// ---- TProtection ------------------------------------------------------------

TProtection::TProtection(std::shared_ptr<TProtection> chained) : protection_(std::move(chained)) {}

TProtection::~TProtection() { protection_.reset(); }

// Walks the chain that starts at value before storing it, so a refused value leaves the old link
// in place. The walk ends because existing chains have no cycle. Passing the object itself is
// caught at the first step, and null simply detaches the chain.
void TProtection::SetProtection(std::shared_ptr<TProtection> value) {
  if (value == protection_) return;
  for (TProtection* p = value.get(); p; p = p->protection_.get()) {
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  }
  protection_ = std::move(value);
}

void TProtection::BeginApply(TProtectionAction action) {
  if (protection_) protection_->BeginApply(action);
}

void TProtection::EndApply(TProtectionAction action) {
  if (protection_) protection_->EndApply(action);
}

void TProtection::ApplyChunk(void* buffer, int32_t size, TProtectionAction action) {
  if (protection_) protection_->ApplyChunk(buffer, size, action);
}

// Works in place and answers size unchanged. BeginApply stands outside the try block, so EndApply
// runs only after a BeginApply that succeeded, and then also when ApplyChunk throws.
int32_t TProtection::ApplyBuffer(void* buffer, int32_t size, TProtectionAction action) {
  BeginApply(action);
  try {
    ApplyChunk(buffer, size, action);
  } catch (...) {
    EndApply(action);
    throw;
  }
  EndApply(action);
  return size;
}

void TProtection::ApplyStream(TStream* source, TStream* dest, int64_t size,
                              TProtectionAction action) {
  if (!source) return;
  if (!dest) dest = source;
  // With a negative size the source is rewound and processed whole. Otherwise work starts at the
  // source's current position, and output goes to wherever dest stands.
  if (size < 0) {
    size = source->Size();
    source->SetPosition(0);
  }
  BeginApply(action);
  std::vector<uint8_t> buffer(4096);
  try {
    ReportProgress(this, 0, size);
    int64_t done = 0;
    // Read and write positions are tracked separately because source and dest may be the same
    // stream with one shared position. Each block is read at readPos and written back at writePos;
    // without the repositioning, an in-place run would read on from the end of its last write.
    int64_t readPos = source->Position();
    int64_t writePos = dest->Position();
    while (done < size) {
      int64_t want = std::min<int64_t>(4096, size - done);
      if (action != actDigest) source->SetPosition(readPos);
      int64_t got = source->Read(buffer.data(), want);
      // A source shorter than size ends the loop quietly, without an exception.
      if (got <= 0) break;
      readPos += got;
      ApplyChunk(buffer.data(), static_cast<int32_t>(got), action);
      // Hashing leaves the data as it is, so nothing is written and dest stays untouched, even
      // when it is a separate stream.
      if (action != actDigest) {
        dest->SetPosition(writePos);
        dest->WriteBuffer(buffer.data(), got);
        writePos = dest->Position();
      }
      done += got;
      ReportProgress(this, done, size);
    }
    // A final report of 0 of 0 marks the end of the run; it is not sent when an exception cuts the
    // run short.
    ReportProgress(this, 0, 0);
  } catch (...) {
    EndApply(action);
    throw;
  }
  EndApply(action);
}

std::string TProtection::ApplyString(const std::string& value, TProtectionAction action,
                                     int32_t formatId) {
  // An empty value returns before any stream is made, so BeginApply and EndApply are not called
  // for it.
  if (value.empty()) return std::string();
  if (action == actDecode) {
    TStringStream s(FormatToBytes(value, formatId));
    // A null dest makes the string stream its own target, so DataString afterwards holds the
    // processed bytes.
    ApplyStream(&s, nullptr, -1, action);
    return s.DataString();
  }
  TStringStream s(value);
  ApplyStream(&s, nullptr, -1, action);
  return BytesToFormat(s.DataString(), formatId);
}

void TProtection::ApplyFile(const std::string& sourceName, const std::string& destName,
                            TProtectionAction action) {
  bool blankDest = destName.find_first_not_of(" \t") == std::string::npos;
  // Two files are involved only if the names differ and the destination is not blank. Digesting
  // with a blank destination also takes this branch, because it needs no output and can open the
  // source read-only.
  if (AnsiCompareText(sourceName, destName) != 0 && (!blankDest || action == actDigest)) {
    TFileStream source(sourceName, fmOpenRead | fmShareDenyNone);
    if (action == actDigest) {
      // The read-only source can stand in as dest here because ApplyStream skips its writes for
      // actDigest.
      ApplyStream(&source, &source, source.Size(), action);
      return;
    }
    TFileStream dest(destName, fmCreate);
    ApplyStream(&source, &dest, source.Size(), action);
    dest.SetSize(dest.Position());
  } else {
    TFileStream file(sourceName, fmOpenReadWrite | fmShareDenyNone);
    ApplyStream(&file, &file, file.Size(), action);
  }
}

// ---- string formats ---------------------------------------------------------

std::string TStringFormat::Decode(const char* text, int32_t len) const {
  len = EffectiveLength(text, len);
  return std::string(text ? text : "", len);
}

std::string TStringFormat::Encode(const void* data, int32_t len) const {
  len = EffectiveLength(data, len);
  return std::string(static_cast<const char*>(data ? data : ""), len);
}

std::string TStringFormat::DisplayName() const {
  // Id 1 is the plain copy format. A derived format with another id and no display name of its own
  // is shown by its short class name.
  if (FormatID() == 1) return "copy Input to Output";
  return ShortClassName(ClassName());
}

bool TStringFormat::IsValid(const void*, int32_t, bool) const { return true; }

// Alphabets: the characters a decoder looks up; the trailing separators pass
// validation but are skipped.
std::string_view TStringFormat_HEX::Alphabet() const {
  static const char kHex[] = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
  // The size leaves out the terminating zero, so a zero byte in the input does not count as part
  // of the alphabet.
  return std::string_view(kHex, sizeof(kHex) - 1);
}

// The inherited Encode takes its digits from the first 16 characters here, which is all that makes
// the output lower-case. The upper-case letters must stay in the list so that IsValid accepts
// them.
std::string_view TStringFormat_HEXL::Alphabet() const {
  static const char kHexL[] = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
  return std::string_view(kHexL, sizeof(kHexL) - 1);
}

// Order matters: a character's index is its six-bit value, and "=" must stay at index 64, where
// Decode expects the padding mark. Everything after it is only let through by IsValid.
std::string_view TStringFormat_MIME64::Alphabet() const {
  static const char kMime[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
      " $()[]{},;:-_\\*\"'\t\n\r";
  return std::string_view(kMime, sizeof(kMime) - 1);
}

std::string_view TStringFormat_UU::Alphabet() const {
  // Index 0 is the backquote, and index n from 1 to 63 is the character with code 32 + n. The
  // string is static, so the returned view stays valid after the call.
  static const std::string kUU = [] {
    std::string s(1, '`');
    for (int c = 33; c <= 95; ++c) s += static_cast<char>(c);
    s += " \t\n\r";
    return s;
  }();
  return kUU;
}

std::string_view TStringFormat_XX::Alphabet() const {
  static const char kXX[] =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";
  return std::string_view(kXX, sizeof(kXX) - 1);
}

std::string TStringFormat_HEX::Encode(const void* data, int32_t len) const {
  len = EffectiveLength(data, len);
  std::string_view digits = Alphabet();
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out(static_cast<size_t>(len) * 2, '\0');
  for (int32_t i = 0; i < len; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string TStringFormat_HEX::Decode(const char* text, int32_t len) const {
  len = EffectiveLength(text, len);
  // Letters are looked up upper-cased among the upper-case digits, so both the
  // upper- and lower-case classes read either case.
  static const char kLookup[] = "0123456789ABCDEFX$";
  std::string out;
  out.reserve(len / 2);
  bool high = true;
  bool markSeen = false;
  uint8_t cur = 0;
  for (int32_t i = 0; i < len; ++i) {
    int32_t idx = FindChar(AsciiUpper(text[i]), kLookup, 18);
    if (idx < 0) continue;
    // An "X" or "$" marks the start of the number, so what came before it is thrown away. In
    // "0x1F" the 0 is first taken as a high digit, then the x clears it and 1F becomes one byte,
    // 0x1F. Later marks are skipped.
    if (idx >= 16) {
      if (!markSeen) {
        markSeen = true;
        out.clear();
        high = true;
      }
      continue;
    }
    if (high) {
      cur = static_cast<uint8_t>(idx << 4);
    } else {
      out.push_back(static_cast<char>(cur | idx));
    }
    high = !high;
  }
  // A high digit left without a partner is dropped: "1F2" gives the single byte 0x1F.
  return out;
}

// Checks only that each character belongs to the alphabet, not the digit count or the position of
// marks. The Base64 class inherits it and is checked against its own alphabet through the virtual
// call.
bool TStringFormat_HEX::IsValid(const void* data, int32_t len, bool decoding) const {
  if (!decoding) return true;
  len = EffectiveLength(data, len);
  std::string_view a = Alphabet();
  const char* p = static_cast<const char*>(data);
  for (int32_t i = 0; i < len; ++i)
    if (a.find(p[i]) == std::string_view::npos) return false;
  return true;
}

std::string TStringFormat_MIME64::Encode(const void* data, int32_t len) const {
  len = EffectiveLength(data, len);
  std::string_view a = Alphabet();
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
  int32_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  int32_t rest = len - i;
  // One or two bytes left over are padded with zero bits and "=". The single byte 0x4D splits into
  // the values 19 and 16, giving "TQ==".
  if (rest > 0) {
    uint32_t v = p[i] << 16;
    if (rest == 2) v |= p[i + 1] << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += rest == 2 ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string TStringFormat_MIME64::Decode(const char* text, int32_t len) const {
  len = EffectiveLength(text, len);
  std::string_view a = Alphabet().substr(0, 65);
  std::vector<uint8_t> kept;  // values 0..63, 64 for "="
  kept.reserve(len);
  for (int32_t i = 0; i < len; ++i) {
    size_t idx = a.find(text[i]);
    if (idx != std::string_view::npos) kept.push_back(static_cast<uint8_t>(idx));
  }
  while (kept.size() % 4) kept.push_back(64);
  // Each group of four yields three bytes, less one for each padding mark. "TQ==" is kept as 19,
  // 16, 64, 64, so 3 - 2 leaves one byte, 0x4D. Missing padding was filled in above, so "TQ"
  // decodes the same way.
  size_t outLen = kept.size() * 3 / 4;
  for (uint8_t k : kept)
    if (k == 64) --outLen;
  std::string out;
  out.reserve(kept.size() * 3 / 4);
  for (size_t i = 0; i < kept.size(); i += 4) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 6) | (kept[i + k] == 64 ? 0 : kept[i + k]);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
  }
  out.resize(std::min(outLen, out.size()));
  return out;
}

// UU and XX: lines of at most 45 bytes, a length character, then ceil(4n/3)
// characters of six bits each, so a line holds exactly (4n + 2) div 3 of them.
std::string TStringFormat_UU::Encode(const void* data, int32_t len) const {
  len = EffectiveLength(data, len);
  std::string_view a = Alphabet();
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  for (int32_t pos = 0; pos < len; pos += 45) {
    int32_t n = std::min<int32_t>(45, len - pos);
    // The length character is the byte count looked up in the alphabet, and the next group follows
    // directly, with no line break. In UU the single byte 0x4D becomes "!30": "!" for length 1,
    // then the values 19 and 16.
    out += a[n];
    for (int32_t i = 0; i < n; i += 3) {
      int32_t k = std::min<int32_t>(3, n - i);
      uint32_t v = p[pos + i] << 16;
      if (k > 1) v |= p[pos + i + 1] << 8;
      if (k > 2) v |= p[pos + i + 2];
      // k bytes need k + 1 characters; the unused low bits of the last one are zero.
      for (int c = 0; c <= k; ++c) out += a[(v >> (18 - 6 * c)) & 63];
    }
  }
  return out;
}

std::string TStringFormat_UU::Decode(const char* text, int32_t len) const {
  len = EffectiveLength(text, len);
  std::string_view a = Alphabet().substr(0, 64);
  std::string out;
  int32_t i = 0;
  while (i < len) {
    size_t n = a.find(text[i++]);
    // The character in this position must stand for a length from 0 to 45. Separators are skipped
    // only among the data characters that follow.
    if (n == std::string_view::npos || n > 45) RaiseInvalidInput(this);
    int32_t due = static_cast<int32_t>(n);
    while (due > 0) {
      int32_t keep = std::min<int32_t>(3, due);
      uint32_t v = 0;
      int got = 0;
      while (got < keep + 1 && i < len) {
        size_t idx = a.find(text[i++]);
        if (idx == std::string_view::npos) continue;
        v |= static_cast<uint32_t>(idx) << (18 - 6 * got);
        ++got;
      }
      // The text ended inside a group. Decode checks this itself, so a direct call without IsValid
      // also raises instead of returning a partial group.
      if (got < keep + 1) RaiseInvalidInput(this);
      for (int b = 0; b < keep; ++b) out += static_cast<char>(v >> (16 - 8 * b));
      due -= keep;
    }
  }
  return out;
}

// Follows the same steps as Decode without building output, so text that passes does not make
// Decode raise. Keep the two in step when either changes.
bool TStringFormat_UU::IsValid(const void* data, int32_t len, bool decoding) const {
  if (!decoding) return true;
  len = EffectiveLength(data, len);
  std::string_view whole = Alphabet();
  std::string_view a = whole.substr(0, 64);
  const char* p = static_cast<const char*>(data);
  for (int32_t i = 0; i < len; ++i)
    if (whole.find(p[i]) == std::string_view::npos) return false;
  int32_t i = 0;
  while (i < len) {
    size_t n = a.find(p[i++]);
    if (n == std::string_view::npos || n > 45) return false;
    // Number of data characters due after the length: 1 byte needs 6 / 3 = 2, 2 bytes need 10 / 3
    // = 3, and a full 45 need 182 / 3 = 60.
    int32_t need = (4 * static_cast<int32_t>(n) + 2) / 3;
    while (need > 0) {
      if (i >= len) return false;
      if (a.find(p[i++]) != std::string_view::npos) --need;
    }
  }
  return true;
}

void RegisterStringFormats(const std::vector<TStringFormatClass>& classes) {
  auto& reg = Registry();
  for (TStringFormatClass c : classes) {
    // Id -1 cannot be registered because FindStringFormat reads it as the default format. If one
    // list holds the same id twice, the later entry wins.
    if (!c || c->FormatID() == -1) continue;
    bool replaced = false;
    for (auto& r : reg) {
      if (r->FormatID() == c->FormatID()) {
        r = c;
        replaced = true;
        break;
      }
    }
    if (!replaced) reg.push_back(c);
  }
}

TStringFormatClass FindStringFormat(int32_t id) {
  if (id == -1) id = DefaultStringFormat;
  for (TStringFormatClass c : Registry())
    if (c->FormatID() == id) return c;
  return nullptr;
}

namespace {
TStringFormatClass FindOrRaise(int32_t id) {
  TStringFormatClass f = FindStringFormat(id);
  if (!f) throw EStringFormat("String Format \"" + std::to_string(id) + "\" not exists.");
  return f;
}
}  // namespace

// Null data, format id 0 and empty input give an empty string before any lookup, so an unknown id
// raises only when there is something to convert.
std::string BytesToFormat(const void* data, int32_t len, int32_t formatId) {
  if (!data || formatId == 0) return std::string();
  len = EffectiveLength(data, len);
  if (len == 0) return std::string();
  TStringFormatClass f = FindOrRaise(formatId);
  if (!f->IsValid(data, len, false))
    throw EStringFormat(ReplaceS("Input can not be convert to %s Format.", f->DisplayName()));
  return f->Encode(data, len);
}

// Passes the real size, so zero bytes inside the data are converted too instead of ending it.
std::string BytesToFormat(const std::string& data, int32_t formatId) {
  return BytesToFormat(data.data(), static_cast<int32_t>(data.size()), formatId);
}

std::string FormatToBytes(const char* text, int32_t len, int32_t formatId) {
  if (!text || formatId == 0) return std::string();
  len = EffectiveLength(text, len);
  if (len == 0) return std::string();
  TStringFormatClass f = FindOrRaise(formatId);
  // Validation must come before Decode, since the hexadecimal and Base64 decoders silently skip
  // characters they do not know.
  if (!f->IsValid(text, len, true)) RaiseInvalidInput(f);
  return f->Decode(text, len);
}

std::string FormatToBytes(const std::string& text, int32_t formatId) {
  return FormatToBytes(text.data(), static_cast<int32_t>(text.size()), formatId);
}

std::string ShortClassName(const char* className) {
  std::string s = className ? className : "";
  size_t p = s.find('_');
  return p == std::string::npos ? s : s.substr(p + 1);
}

// ---- helpers ----------------------------------------------------------------

// The same polynomial and bit order as zlib's crc32, which inverts the register
// on entry and on exit; inverting around the call cancels both, and zlib's
// word-at-a-time loop is several times faster than a byte table.
uint32_t UpdateCRC32(uint32_t crc, const void* data, int32_t size) {
  // Without this check, null data would make zlib return its start value 0, inverted here to
  // 0xFFFFFFFF, and the running value would be lost.
  if (!data || size <= 0) return crc;
  const auto* p = static_cast<const Bytef*>(data);
  return ~static_cast<uint32_t>(::crc32(~crc & 0xFFFFFFFFu, p, static_cast<uInt>(size)));
}

uint32_t UpdateCRC16(uint32_t crc, const void* data, int32_t size) {
  if (!data || size <= 0) return crc;
  const auto& t = Crc().crc16;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = crc & 0xFFFF;
  for (int32_t i = 0; i < size; ++i) c = (c >> 8) ^ t[(c ^ p[i]) & 0xFF];
  // Puts the caller's upper half back: feeding the byte 0x80 to 0x12340000 gives 0x1234A001.
  return (crc & 0xFFFF0000u) | c;
}

// Goes eight bytes at a time, then byte by byte for the rest. memcpy lets the buffers have any
// alignment, and dest may be a or b itself because both words are read before the result is
// stored.
void XorBuffers(const void* a, const void* b, int32_t size, void* dest) {
  const auto* pa = static_cast<const uint8_t*>(a);
  const auto* pb = static_cast<const uint8_t*>(b);
  auto* pd = static_cast<uint8_t*>(dest);
  int32_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    memcpy(&x, pa + i, 8);
    memcpy(&y, pb + i, 8);
    x ^= y;
    memcpy(pd + i, &x, 8);
  }
  for (; i < size; ++i) pd[i] = pa[i] ^ pb[i];
}

// Answers only equal (0) or different (1), not which buffer sorts first. A size of zero or less
// counts as equal.
int32_t CompareBytes(const void* a, const void* b, int32_t size) {
  if (size <= 0) return 0;
  return memcmp(a, b, size) != 0 ? 1 : 0;
}

uint32_t SwapBytes32(uint32_t v) { return __builtin_bswap32(v); }

// count is in 32-bit words, not bytes. Each word is loaded before it is stored, so source and dest
// may be the same buffer.
void SwapBytes32Array(const void* source, void* dest, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t w;
    memcpy(&w, s + 4 * i, 4);
    w = __builtin_bswap32(w);
    memcpy(d + 4 * i, &w, 4);
  }
}

uint32_t LcgMixBuffer(uint32_t state, void* buffer, int32_t size) {
  if (!buffer || size <= 0) return state;
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < size; ++i) {
    // The byte goes into the low byte of the state only: a plain xor, as a
    // byte never reaches the higher bits.
    state = (state ^ p[i]) * 134775813u + 1u;
    // The arithmetic wraps at 32 bits. From state 0 the byte 1 gives 0x08088406, so 0x08 is
    // stored. As the state carries over, each output byte also depends on the bytes before it.
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  return state;
}

uint32_t LcgMixBufferTwice(uint32_t first, uint32_t second, void* buffer, int32_t size) {
  if (!buffer || size <= 0) return second;
  auto* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < size; ++i) {
    first = (first ^ p[i]) * 134775813u + 1u;
    // The second mix takes the byte the first would have stored. With both states 0 and the byte
    // 1, first becomes 0x08088406 and passes on 0x08; second becomes 0x40442029, so 0x40 is
    // stored.
    second = (second ^ (first >> 24)) * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(second >> 24);
  }
  return second;
}

uint32_t TimeSeed() {
  using namespace std::chrono;
  auto now = system_clock::now().time_since_epoch();
  uint64_t ms = duration_cast<milliseconds>(now).count() % 86400000ull;
  uint64_t counter = static_cast<uint64_t>(steady_clock::now().time_since_epoch().count());
  return static_cast<uint32_t>(ms) ^ static_cast<uint32_t>(counter) ^
         static_cast<uint32_t>(counter >> 32);
}

// Compares exactly n characters, so a terminating zero is not matched unless n includes it.
int32_t FindChar(char c, const char* table, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (table[i] == c) return i;
  return -1;
}

std::string InsertLineBreaks(const std::string& text, int32_t width) {
  // Text that fits within one line is returned without a break.
  if (width <= 0 || static_cast<size_t>(width) >= text.size()) return text;
  std::string out;
  out.reserve(text.size() + text.size() / width * 2 + 2);
  size_t i = 0;
  // Every full line gets a break, even the last: with width 4, ten characters give lines of 4, 4
  // and 2 with no break at the end, while eight characters end in one.
  for (; i + width <= text.size(); i += width) {
    out.append(text, i, width);
    out += "\r\n";
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Drops every carriage return and line feed, including those that were in the text before
// InsertLineBreaks added its own.
std::string RemoveLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}
