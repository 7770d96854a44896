/*
 * Saves and loads the typed tables and their common header as little-endian binary data, in
 * streams, files and packed streams. A table writes its header and then its items; loading clears
 * the table, checks the header and lets LoadItems read on from the same position. The version in
 * the header decides the layout of what follows, so ReadHeader must have stored it before the
 * items are read. Files go through a memory stream, and packed streams add scrambling and
 * compression around the same bytes. Failures mostly come back as false, with the outcome of
 * stream and file calls kept in LastSaveResult and LastLoadResult.
 */
#include "rvTypyStream.h"

#include "AnsiText.h"
#include "BinaryIO.h"
#include "Classes.h"
#include "Files.h"
#include "rvFileUtil.h"
#include "rvScramble.h"
#include "rvSortList.h"

#include <algorithm>
#include <optional>

namespace {

// Reads never trust a length: TStreamBinaryReader checks every one against
// the bytes the stream still holds, and a short read answers false.

void PutByte(std::string& out, uint8_t v) { out += static_cast<char>(v); }
void PutUInt16(std::string& out, uint16_t v) { AppendLE<uint16_t>(out, v); }
void PutInt32(std::string& out, int32_t v) { AppendLE<int32_t>(out, v); }

// A 32-bit byte count and then the bytes, without a terminator. An empty text still takes four
// bytes, which the size checks in TrvStringTable::LoadItems count on.
void PutText(std::string& out, const std::string& text) {
  PutInt32(out, static_cast<int32_t>(text.size()));
  out += text;
}

void Write(TStream& stream, const std::string& bytes) {
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Turns a path with backslashes in the ANSI code page into one with forward slashes in UTF-8, as
// the file calls here are given it.
std::string HostName(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return AnsiToUtf8(p);
}

// A memory stream holding the given bytes, positioned at its start.
void Fill(TMemoryStream& stream, const std::string& bytes) {
  Write(stream, bytes);
  // Writing leaves the position at the end, where a reader would find nothing.
  stream.SetPosition(0);
}

}  // namespace

// --- TrvLog: the object header and files ---------------------------------------------

void TrvLog::WriteHeader(TStream& stream) const {
  // The header is built in memory and written in one call: identification text, version, ID, a
  // reserved number and the flags. ReadHeader must follow the same order.
  std::string out;
  PutText(out, IDText);
  PutUInt16(out, Verze);
  PutInt32(out, ID);
  PutInt32(out, 0);
  if (Verze > 100) {
    // Versions above 100 pack the flags as bits of one 16-bit number: ZakazLog and Priznak3
    // together give 1 + 4 = 5.
    PutUInt16(out, static_cast<uint16_t>((ZakazLog ? 1 : 0) | (ZakazLogError ? 2 : 0) |
                                         (Priznak3 ? 4 : 0)));
  } else {
    // The older form has one byte for each of two flags and no room for Priznak3, which ReadHeader
    // therefore sets to false.
    PutByte(out, ZakazLog ? 1 : 0);
    PutByte(out, ZakazLogError ? 1 : 0);
  }
  Write(stream, out);
}

// Everything is read into locals first and the fields are set after the last read, so a false
// answer leaves the object as it was.
bool TrvLog::ReadHeader(TStream& stream) {
  TStreamBinaryReader r(stream);
  int32_t n;
  // An empty identification matches no class.
  if (!r.Read(n) || n <= 0 || n > rvTypyMaxIDLength) return false;
  std::string id;
  if (!r.Text(id, n) || id != IDText) return false;
  uint16_t version;
  int32_t id32, reserved;
  // A version above MaxVerze is refused, as the layout after it would be unknown.
  if (!r.Read(version) || version > MaxVerze()) return false;
  if (!r.Read(id32) || !r.Read(reserved)) return false;
  if (version > 100) {
    uint16_t flags;
    if (!r.Read(flags)) return false;
    ZakazLog = (flags & 1) != 0;
    ZakazLogError = (flags & 2) != 0;
    Priznak3 = (flags & 4) != 0;
  } else {
    uint8_t a, b;
    if (!r.Read(a) || !r.Read(b)) return false;
    // Only the value 1 means on in the older form; any other byte counts as off.
    ZakazLog = a == 1;
    ZakazLogError = b == 1;
    Priznak3 = false;
  }
  Verze = version;
  ID = id32;
  Reserved = reserved;
  return true;
}

bool TrvLog::SaveToStream(TStream* stream) {
  // Set to false first, so that an exception swallowed below leaves the right answer behind.
  LastSaveResult = false;
  if (stream == nullptr) return false;
  try {
    WriteHeader(*stream);
    LastSaveResult = true;
  } catch (...) {
  }
  return LastSaveResult;
}

bool TrvLog::LoadFromStream(TStream* stream) {
  LastLoadResult = false;
  if (stream == nullptr) return false;
  try {
    LastLoadResult = ReadHeader(*stream);
  } catch (...) {
  }
  return LastLoadResult;
}

bool TrvLog::SaveToFile(const std::string& fileName) {
  if (fileName.empty()) {
    LastSaveResult = false;
    return false;
  }
  try {
    TMemoryStream data;
    // The object is written to memory before the file is created, so a failure at this step leaves
    // an existing file untouched.
    if (!SaveToStream(&data)) return false;
    TFileStream file(HostName(fileName), fmCreate);
    data.SetPosition(0);
    file.WriteBuffer(data.Memory(), data.Size());
    LastSaveResult = true;
  } catch (...) {
    // SaveToStream has already set the result to true for the memory copy, so a failure with the
    // file must take it back.
    LastSaveResult = false;
  }
  return LastSaveResult;
}

bool TrvLog::LoadFromFile(const std::string& fileName) {
  LastLoadResult = false;
  const std::string host = HostName(fileName);
  if (fileName.empty() || !FileExists(host)) {
    // Only an empty name or a missing file is reported through OnError; a file that cannot be
    // opened or read just answers false.
    if (OnError) OnError(*this, "File not found: \"" + fileName + "\"");
    return false;
  }
  try {
    TMemoryStream data;
    {
      // The inner block closes the file as soon as its bytes are in memory, before they are
      // interpreted.
      TFileStream file(host, fmOpenRead | fmShareDenyNone);
      data.LoadFromStream(file);
    }
    data.SetPosition(0);
    return LoadFromStream(&data);
  } catch (...) {
    LastLoadResult = false;
    return false;
  }
}

// --- TrvTypeTable ------------------------------------------------------------------

bool TrvTypeTable::SaveItems(TStream*) { return true; }

// Without items of its own a table succeeds here, which leaves the header to decide the result.
bool TrvTypeTable::LoadItems(TStream*) { return true; }

bool TrvTypeTable::SaveToStream(TStream* stream) {
  LastSaveResult = false;
  if (stream == nullptr) return false;
  try {
    WriteHeader(*stream);
    // The header is already in the stream by now, so when the items fail the stream keeps a header
    // without them.
    LastSaveResult = SaveItems(stream);
  } catch (...) {
  }
  return LastSaveResult;
}

bool TrvTypeTable::LoadFromStream(TStream* stream) {
  // Cleared even before the null check, so a failed load does not leave the previous rows looking
  // like the new ones.
  Clear();
  LastLoadResult = false;
  if (stream == nullptr) return false;
  try {
    // The items are read only after a matching header, whose version they depend on.
    LastLoadResult = ReadHeader(*stream) && LoadItems(stream);
  } catch (...) {
    LastLoadResult = false;
  }
  return LastLoadResult;
}

bool TrvTypeTable::LoadFromFile(const std::string& fileName) {
  // The inherited method returns early for a missing file without reaching LoadFromStream, so the
  // old content has to go here.
  Clear();
  return TrvLog::LoadFromFile(fileName);
}

// Scrambles first and compresses second; LoadFromPackedStream undoes the steps in the opposite
// order, and both flags must be the same on both sides.
bool TrvTypeTable::SaveToPackedStream(TMemoryStream* stream, bool scramble, bool compress) {
  if (stream == nullptr) return false;
  if (!scramble && !compress) return SaveToStream(stream);
  TMemoryStream plain;
  if (!SaveToStream(&plain)) return false;
  try {
    TMemoryStream scrambled;
    TMemoryStream* source = &plain;
    if (scramble) {
      if (!ScrambleStreamStd(&plain, &scrambled)) return false;
      source = &scrambled;
    }
    // Without scrambling the source is the plain stream, still positioned after the last byte
    // written, so it has to be rewound.
    source->SetPosition(0);
    if (compress) return CompressStream(source, stream, false);
    if (source->Size() > 0) stream->CopyFrom(*source, source->Size());
    return true;
  } catch (...) {
    return false;
  }
}

bool TrvTypeTable::LoadFromPackedStream(TMemoryStream* stream, bool unscramble, bool decompress) {
  Clear();
  // Stays false when decompressing or unscrambling fails, since only the final LoadFromStream can
  // set it to true.
  LastLoadResult = false;
  if (stream == nullptr) return false;
  if (!unscramble && !decompress) return LoadFromStream(stream);
  TMemoryStream data;
  if (decompress) {
    // Damaged data raises to the caller; the table stays cleared.
    if (!DecompressStream(stream, &data, rvTypyMaxPackedBytes)) return false;
  } else {
    // Only the bytes from the current position on are taken, so a caller may have read something
    // before the table.
    const int64_t left = stream->Size() - stream->Position();
    if (left > 0) data.CopyFrom(*stream, left);
  }
  data.SetPosition(0);
  if (!unscramble) return LoadFromStream(&data);
  TMemoryStream plain;
  if (!UnscrambleStreamStd(&data, &plain)) return false;
  plain.SetPosition(0);
  return LoadFromStream(&plain);
}

// --- TrvIntegerTable ---------------------------------------------------------------

bool TrvIntegerTable::SaveItems(TStream* stream) {
  if (stream == nullptr) return false;
  try {
    std::string out;
    // Two counts and the item size take 9 bytes and a cell takes 4: three rows of two columns need
    // 9 + 24 = 33.
    out.reserve(9 + static_cast<size_t>(Count()) * colCount_ * 4);
    PutInt32(out, colCount_);
    PutInt32(out, Count());
    PutByte(out, static_cast<uint8_t>(itemSize_));
    // RowOf turns the index into a place in rows_, so the rows are written in the order it gives;
    // loading then stores them in file order.
    for (int32_t i = 0; i < Count(); ++i)
      for (const int32_t v : rows_[RowOf(i)]) PutInt32(out, v);
    Write(*stream, out);
    return true;
  } catch (...) {
    return false;
  }
}

bool TrvIntegerTable::LoadItems(TStream* stream) {
  if (stream == nullptr) return false;
  try {
    TStreamBinaryReader r(*stream);
    int32_t columns, rows;
    uint8_t itemSize;
    if (!r.Read(columns) || !r.Read(rows) || !r.Read(itemSize)) return false;
    if (itemSize != 4 || columns < 0 || rows < 0) return false;
    SetFiltered(false);
    Clear();
    // Rows without cells hold nothing, and their count alone could ask for
    // any amount of memory: such a table loads without them.
    if (columns == 0) {
      SetColCount(0);
      First();
      return true;
    }
    // Multiplied in 64 bits, since 65536 rows of 65536 columns would wrap to 0 in 32. The check
    // comes before the buffer is allocated, so a damaged count cannot ask for more than the stream
    // holds.
    if (!r.CanHold(static_cast<int64_t>(rows) * columns, 4)) return false;
    SetColCount(columns);
    std::string cells(static_cast<size_t>(rows) * columns * 4, '\0');
    if (!r.Bytes(cells.data(), static_cast<int64_t>(cells.size()))) return false;
    rows_.reserve(rows);
    const auto* p = reinterpret_cast<const uint8_t*>(cells.data());
    for (int32_t row = 0; row < rows; ++row) {
      TrvIntegerArray values(columns);
      for (int32_t& v : values) {
        v = LoadLE<int32_t>(p);
        p += 4;
      }
      rows_.push_back(std::move(values));
    }
    First();
    return true;
  } catch (...) {
    UpdateState();
    return false;
  }
}

// --- TrvStringTable ----------------------------------------------------------------

bool TrvStringTable::SaveItems(TStream* stream) {
  if (stream == nullptr) return false;
  try {
    std::string out;
    // Rows come before columns here, the other way round than in TrvIntegerTable.
    PutInt32(out, Count());
    PutInt32(out, colCount_);
    if (colCount_ > 0) {
      // The column block is built apart because its length has to stand before it. One column with
      // name and caption "A" takes 5 + 5 + 1 + 1 = 12 bytes at version 101.
      std::string block;
      for (const std::string& name : colNames_) PutText(block, name);
      for (const std::string& caption : colCaptions_) PutText(block, caption);
      for (const uint8_t kind : colKinds_) PutByte(block, kind);
      for (const uint8_t type : colDataTypes_) PutByte(block, type);
      // At version 103 LoadItems takes this zero as the sign that the length of the properties
      // follows.
      if (Verze > 101) PutInt32(block, 0);
      if (Verze > 102) {
        if (properties_.Count() == 0) {
          PutInt32(block, 0);
        } else {
          TMemoryStream form;
          // Returning here is still clean for the items: nothing of them has reached the stream.
          if (!properties_.SaveToStream(&form)) return false;
          PutInt32(block, static_cast<int32_t>(form.Size()));
          block.append(static_cast<const char*>(form.Memory()), static_cast<size_t>(form.Size()));
        }
      }
      if (Verze > 100) PutInt32(out, static_cast<int32_t>(block.size()));
      out += block;
      for (int32_t i = 0; i < Count(); ++i)
        for (const std::string& cell : rows_[RowOf(i)]) PutText(out, cell);
    }
    Write(*stream, out);
    return true;
  } catch (...) {
    return false;
  }
}

bool TrvStringTable::LoadItems(TStream* stream) {
  if (stream == nullptr) return false;
  try {
    // Everything below follows the version the header read, which Clear
    // would otherwise reset.
    const uint16_t version = Verze;
    const std::string id = IDText;
    Clear();
    Verze = version;
    IDText = id;

    // Held in an optional so that it can be built anew after the jump to the rows.
    std::optional<TStreamBinaryReader> reader(std::in_place, *stream);
    TStreamBinaryReader* r = &*reader;
    int32_t rows, columns;
    if (!r->Read(rows) || !r->Read(columns)) return false;
    // SaveItems writes nothing after the two counts when there are no columns, so this is a
    // complete, empty table.
    if (columns < 1) {
      First();
      return true;
    }
    if (rows < 0) return false;
    // A column takes at least ten bytes of the block and a cell four, so
    // these bounds keep every allocation below a small multiple of the input.
    const int64_t left = r->Left();
    if (columns > left / 10) return false;
    // With 100 bytes left and 2 columns, at most (100 - 20) / 4 / 2 = 10 rows pass. Dividing
    // avoids the product of rows, columns and cell size, which could overflow even 64 bits.
    if (static_cast<int64_t>(rows) > (left - int64_t{10} * columns) / 4 / columns) return false;
    SetColCount(columns);
    // The sizes are read back because the code below fills the column arrays directly and needs
    // them to have exactly this many entries.
    if (colCount_ != columns) return false;
    SetRowCount(rows);
    if (RowTotal() != rows) return false;

    // Stays -1 up to version 100, which stores no block length; the rows then simply follow the
    // data types.
    int64_t blockEnd = -1;
    if (version > 100) {
      int32_t length;
      if (!r->Read(length) || length < 0 || length > r->Left()) return false;
      blockEnd = stream->Position() + length;
    }
    for (std::string& name : colNames_)
      if (!r->Int32Text(name)) return false;
    for (std::string& caption : colCaptions_)
      if (!r->Int32Text(caption)) return false;
    if (!r->Bytes(colKinds_.data(), columns) || !r->Bytes(colDataTypes_.data(), columns))
      return false;
    // Properties are optional: version 102 keeps them as a text list and 103 as a binary form.
    // When they are absent or cannot be read the table loads without them, because the block
    // length still leads to the rows.
    if (version > 101) {
      int32_t textLength;
      if (!r->Read(textLength)) return false;
      if (version == 102 && textLength > 0 && textLength <= r->Left()) {
        std::string text(textLength, '\0');
        if (r->Bytes(text.data(), textLength)) {
          TMemoryStream lines;
          Fill(lines, text);
          TrvIndexStringList list;
          list.LoadFromStream(&lines);
          for (int32_t i = 0; i < list.Count(); ++i)
            properties_.Add(list.NameAt(i), list.ValueAt(i));
        }
      } else if (version == 103 && textLength == 0) {
        int32_t formLength;
        if (!r->Read(formLength)) return false;
        if (formLength > 0 && formLength <= r->Left()) {
          std::string form(formLength, '\0');
          if (r->Bytes(form.data(), formLength)) {
            TMemoryStream formStream;
            Fill(formStream, form);
            // A form that fails half way may have left some entries, so they are all dropped.
            if (!properties_.LoadFromStream(&formStream)) properties_.Clear();
          }
        }
      }
    }
    if (blockEnd >= 0) {
      // Whatever the block's reading consumed, the rows start where L says.
      stream->SetPosition(blockEnd);
      // A fresh reader starts at the new position and carries nothing over from before the jump.
      reader.emplace(*stream);
      r = &*reader;
    }

    for (TrvStringArray& row : rows_)
      for (std::string& cell : row)
        if (!r->Int32Text(cell)) {
          // The rows already have their full number here; the cells read so far are not emptied,
          // so the false answer is what tells the caller that the table is incomplete.
          UpdateState();
          return false;
        }
    First();
    return true;
  } catch (...) {
    UpdateState();
    return false;
  }
}
