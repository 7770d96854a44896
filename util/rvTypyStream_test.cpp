/*
 * Checks the byte layout of the typed tables by building expected streams by hand and comparing
 * them with what the tables write and read. The byte builders compose a stream from integers,
 * length-prefixed texts and a header, while Save and Load move one table to and from such a
 * string. Damaged input is fed through the same loaders while an allocation hook records the
 * largest request in two shared atomics, so a test must reset gLargest and raise gTrack just
 * before a load and lower it right after. The last part repeats the checks for the packed,
 * scrambled and file forms.
 */
#include "rvTypyStream.h"

#include "Classes.h"
#include "Files.h"
#include "SoakTestSupport.h"
#include "rvFileUtil.h"
#include "rvScramble.h"
#include "rvStreamTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>

// The sanitizer runtime reports every allocation to an installed hook; the
// hook lets the damaged-stream test check allocation sizes. Weak, so that a
// build without sanitizers links and skips that check.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace {

// The hook counts only while this is true, so what the test itself or gtest allocates between
// loads does not enter the measurement.
std::atomic<bool> gTrack{false};
// Largest single request seen since the last reset, not a sum: many small allocations do not raise
// it, one buffer sized from a damaged count does.
std::atomic<size_t> gLargest{0};

// Runs inside the allocator for every request in the process, so it must not allocate itself; it
// touches nothing but the two atomics.
void OnMalloc(const volatile void*, size_t size) {
  if (!gTrack.load(std::memory_order_relaxed)) return;
  size_t seen = gLargest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen with the current value, so the loop ends as soon as another
  // thread has stored something at least as large, and the maximum never goes down.
  while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
  }
}
// Does nothing, but the installer takes the two hooks as a pair.
void OnFree(const volatile void*) {}

bool AllocationHookInstalled() {
  // The weak symbol has a null address when no sanitizer is linked, so the address is tested
  // before the call. Being a static local, the installation happens once however many tests ask
  // for it.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

// --- byte builders -------------------------------------------------------------

std::string I32(int32_t v) {
  // Going through unsigned keeps the shifts free of sign extension: -1 becomes four FF bytes.
  const uint32_t u = static_cast<uint32_t>(v);
  // The character list keeps zero bytes that a C string would end at. Lowest byte first: 258 gives
  // 02 01 00 00.
  return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 24)};
}
std::string U16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
// The length counts bytes, so a text may hold zeros or bytes above 127; an empty text is just four
// zero bytes.
std::string Txt(const std::string& s) { return I32(static_cast<int32_t>(s.size())) + s; }

// Object header; version 100 and below carry two flag bytes, later a flag word.
std::string Header(const std::string& id, uint16_t version, int32_t objectId = 0) {
  // For "TrvSgT" this comes to 4 + 6 + 2 + 4 + 4 + 2 = 22 bytes and for "TrvIT" to 21; the sizes
  // expected further down rest on these.
  std::string h = Txt(id) + U16(version) + I32(objectId) + I32(0);
  // 7 sets all three flag bits, which is also what a new table writes. Both variants take two
  // bytes, so the header length does not depend on the version.
  return h + (version > 100 ? U16(7) : std::string("\x01\x01", 2));
}

std::string Save(TrvTypeTable& t) {
  TMemoryStream s;
  // A failed save is reported here but does not stop the caller, which goes on with whatever bytes
  // were written.
  EXPECT_TRUE(t.SaveToStream(&s));
  return StreamBytes(s);
}

bool Load(TrvTypeTable& t, const std::string& bytes) {
  TMemoryStream s = StreamOf(bytes);
  return t.LoadFromStream(&s);
}

// A string stream of the given version with columns (A, B), captions
// (CA, CB), data types (0, 2) and the rows (x, y) and (z, "").
std::string StringStream(uint16_t version, const std::string& extraInBlock = std::string()) {
  // The kind and data-type bytes are given with an explicit length, because a plain literal would
  // end at its first zero.
  std::string block = Txt("A") + Txt("B") + Txt("CA") + Txt("CB") + std::string("\0\0", 2) +
                      std::string("\0\x02", 2);
  // T = 0, no text lines; version 103 then adds P = 0 as well, so its block is 8 bytes longer than
  // that of 101.
  if (version >= 102) block += I32(0);
  if (version >= 103) block += I32(0);
  // Added before L is computed, so L covers the extra bytes and a reader that jumps by L lands on
  // the first cell.
  block += extraInBlock;
  std::string items = I32(2) + I32(2);
  if (version > 100) items += I32(static_cast<int32_t>(block.size()));
  // The closing I32(0) is the empty text of the last cell, so the stream ends in a cell of length
  // 0.
  items += block + Txt("x") + Txt("y") + Txt("z") + I32(0);
  return Header("TrvSgT", version) + items;
}

TEST(TypyStream, EmptyStringTableWithTwoColumns) {
  TrvStringTable t;
  t.AddColumn("A");
  t.AddColumn("B");
  // A column added by name alone gets the name as its caption too, hence the repeated texts. The 4
  // zeros are two kinds and two data types, the 8 are T and P: 4 x 5 + 4 + 8 = 32.
  const std::string block =
      Txt("A") + Txt("B") + Txt("A") + Txt("B") + std::string(4, '\0') + std::string(8, '\0');
  const std::string expected =
      Header("TrvSgT", 103) + I32(0) + I32(2) + I32(static_cast<int32_t>(block.size())) + block;
  // 22 for the header, 12 for R, C and L, and 32 for the block. Checking the expected string first
  // tells a mistake in the builders from one in the table.
  ASSERT_EQ(expected.size(), 66u);
  EXPECT_EQ(Save(t), expected);
  EXPECT_EQ(block.size(), 32u);
}

TEST(TypyStream, IntegerTableWithOneRow) {
  TrvIntegerTable t;
  t.SetColCount(2);
  t.Append();
  t.SetValue(0, 7);
  t.SetValue(1, -1);
  // Here the column count comes before the row count, the reverse of the string table. 21 + 8 + 1
  // + 8 gives the 38 bytes.
  const std::string expected = Header("TrvIT", 100) + I32(2) + I32(1) + "\x04" + I32(7) + I32(-1);
  ASSERT_EQ(expected.size(), 38u);
  EXPECT_EQ(Save(t), expected);

  TrvIntegerTable u;
  ASSERT_TRUE(Load(u, expected));
  EXPECT_EQ(u.ColCount(), 2);
  // A load leaves the table on its first row, so GetValue works without a call to First.
  EXPECT_EQ(u.RecNo(), 0);
  EXPECT_EQ(u.GetValue(1), -1);
  EXPECT_TRUE(u.LastLoadResult);
  EXPECT_EQ(Save(u), expected);
}

TEST(TypyStream, RoundTripKeepsEverythingTheFormCarries) {
  TrvStringTable t;
  t.ID = 42;
  // One flag differs from the others, so the flag word is 5 and a reader that mixed up the bits
  // would show it.
  t.ZakazLogError = false;
  t.AddColumn("Jm\xE9no", "Caption");
  t.AddColumn("");
  t.SetColDataType(1, 3);
  t.Properties().Add("key", "value");
  for (int i = 0; i < 5; ++i) {
    t.Append();
    // The zero and FF bytes show that cells are carried by length, not up to a terminator.
    t.SetValue(0, "r" + std::to_string(i) + std::string("\0\xFF", 2));
  }
  const std::string bytes = Save(t);
  TrvStringTable u;
  ASSERT_TRUE(Load(u, bytes));
  EXPECT_EQ(u.ID, 42);
  EXPECT_FALSE(u.ZakazLogError);
  EXPECT_TRUE(u.Priznak3);
  EXPECT_EQ(u.Count(), 5);
  EXPECT_EQ(u.GetColName(0), "Jm\xE9no");
  EXPECT_EQ(u.GetColDataType(1), 3);
  // Stored as "key": the lookup ignores case after a load.
  EXPECT_EQ(u.Properties().ValueOf("KEY"), "value");
  EXPECT_EQ(u.GetCell(0, 4), "r4" + std::string("\0\xFF", 2));
  // Comparing the second save byte for byte also covers what is not checked singly above, such as
  // the caption and the empty column name.
  EXPECT_EQ(Save(u), bytes);
}

TEST(TypyStream, FilteredTableSavesItsView) {
  TrvStringTable t;
  t.AddColumn("K");
  for (int i = 0; i < 10; ++i) {
    t.Append();
    // Rows 3, 6 and 9 hold "keep"; row 0 is excluded by i > 0, so the view differs from the start
    // of the table.
    t.SetValue(0, i % 3 == 0 && i > 0 ? "keep" : "drop");
  }
  t.SetFilterByNames({"K"}, {"keep"}, true);
  ASSERT_EQ(t.Count(), 3);
  TrvStringTable u;
  ASSERT_TRUE(Load(u, Save(t)));
  EXPECT_EQ(u.Count(), 3);
  // The filter itself is not part of the stream: the loaded table holds the three rows as its
  // whole content.
  EXPECT_FALSE(u.Filtered());
}

TEST(TypyStream, RowsWithoutColumns) {
  TrvStringTable t;
  t.Append();
  t.Append();
  const std::string bytes = Save(t);
  // With C = 0 neither L nor a column block follows, so the stream ends right after the two
  // counts.
  EXPECT_EQ(bytes, Header("TrvSgT", 103) + I32(2) + I32(0));
  TrvStringTable u;
  // An old column shows that the load replaces the layout instead of adding to it.
  u.AddColumn("old");
  ASSERT_TRUE(Load(u, bytes));
  // R = 2 is written, but without columns there are no cells to read and the loaded table has no
  // rows.
  EXPECT_EQ(u.Count(), 0);
  EXPECT_EQ(u.ColCount(), 0);
}

TEST(TypyStream, StringVersions) {
  // 100 to 103 load, each with its own layout, and save again as read.
  for (uint16_t version = 100; version <= 103; ++version) {
    TrvStringTable t;
    const std::string bytes = StringStream(version);
    ASSERT_TRUE(Load(t, bytes)) << version;
    EXPECT_EQ(t.Verze, version);
    EXPECT_EQ(t.GetColName(1), "B");
    EXPECT_EQ(t.GetColDataType(1), 2);
    EXPECT_EQ(t.GetCell(0, 1), "z");
    EXPECT_EQ(t.GetCell(1, 1), "");
    EXPECT_EQ(t.ZakazLog, true);
    // Version 100 has only the two flag bytes, with no place for this flag, and it loads as false
    // although a new table has it set.
    EXPECT_EQ(t.Priznak3, version > 100);
    // Fails if a save used the newest layout instead of the version read, since the header and the
    // block differ between versions.
    EXPECT_EQ(Save(t), bytes) << version;
  }
  TrvStringTable t;
  EXPECT_FALSE(Load(t, StringStream(104)));
  EXPECT_EQ(t.ColCount(), 0);
  // The refused version number must not stay in the table, or a later save would write it.
  EXPECT_EQ(t.Verze, 103);
}

TEST(TypyStream, LengthSkipsUnknownBlockContent) {
  TrvStringTable t;
  // The block of 101 ends with the data types after 26 bytes; with the 16 added, L is 42. A reader
  // that went on from byte 26 would take "futu" for the length of the first cell.
  ASSERT_TRUE(Load(t, StringStream(101, "future additions")));
  EXPECT_EQ(t.GetCell(0, 0), "x");
  EXPECT_EQ(t.GetCell(1, 0), "y");
}

TEST(TypyStream, Properties) {
  // Version 103 with a block that is not a dictionary form: empty
  // properties, all rows.
  std::string block = Txt("A") + Txt("A") + std::string("\0\0", 2) + I32(0) + I32(4) + "junk";
  // P = 4 announces the four bytes of "junk". Unreadable properties cost only the properties: the
  // cells are found through L and the load succeeds.
  std::string bytes = Header("TrvSgT", 103) + I32(1) + I32(1) +
                      I32(static_cast<int32_t>(block.size())) + block + Txt("cell");
  TrvStringTable t;
  ASSERT_TRUE(Load(t, bytes));
  EXPECT_EQ(t.Properties().Count(), 0);
  EXPECT_EQ(t.GetCell(0, 0), "cell");

  // Version 102 carries its properties as text lines.
  const std::string lines = "a=1\r\nb=2";
  // In 102 the T field carries the lines and no P follows, so the block ends with the text.
  block = Txt("A") + Txt("A") + std::string("\0\0", 2) + Txt(lines);
  bytes = Header("TrvSgT", 102) + I32(1) + I32(1) + I32(static_cast<int32_t>(block.size())) +
          block + Txt("cell");
  // The same table is loaded again, so the version read before must not influence this one.
  ASSERT_TRUE(Load(t, bytes));
  EXPECT_EQ(t.Properties().ValueOf("b"), "2");
  EXPECT_EQ(t.GetCell(0, 0), "cell");
}

TEST(TypyStream, HeadersThatFail) {
  // Zero rows and columns make a valid rest, so cases that carry it can fail only on their header.
  const std::string items = I32(0) + I32(0);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty identification", Txt("") + U16(103) + I32(0) + I32(0) + U16(7) + items},
      {"negative identification length", I32(-6) + "TrvSgT" + U16(103) + I32(0) + I32(0) + U16(7)},
      {"identification over 20", Txt(std::string(21, 'T')) + U16(103) + I32(0) + I32(0) + U16(7)},
      {"other case", Header("TRVSGT", 103) + items},
      {"integer stream", Header("TrvIT", 100) + I32(0) + I32(0) + "\x04"},
      {"newer version", Header("TrvSgT", 104) + items},
      {"cut header", Header("TrvSgT", 103).substr(0, 20)},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    TrvStringTable t;
    // The table starts with a column and a row, so the zero counts below prove clearing and not
    // just an untouched new table.
    t.AddColumn("old");
    t.Append();
    EXPECT_FALSE(Load(t, c.bytes)) << c.what;
    EXPECT_FALSE(t.LastLoadResult);
    EXPECT_EQ(t.ColCount(), 0) << c.what;  // cleared first
    EXPECT_EQ(t.Count(), 0) << c.what;
  }
  TrvIntegerTable i;
  // Item size 8 with eight bytes of cell data: the stream is long enough, so it is the item size
  // that fails it.
  EXPECT_FALSE(Load(i, Header("TrvIT", 100) + I32(1) + I32(1) + "\x08" + I32(5) + I32(5)));
  EXPECT_FALSE(Load(i, Header("TrvIT", 101) + I32(0) + I32(0) + "\x04"));
  EXPECT_FALSE(Load(i, StringStream(103)));
  // Versions below 100 are accepted for integer tables and kept, as the next check shows.
  EXPECT_TRUE(Load(i, Header("TrvIT", 99) + I32(1) + I32(1) + "\x04" + I32(5)));
  EXPECT_EQ(i.Verze, 99);
}

TEST(TypyStream, HostileCountsFailWithoutAllocating) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string h = Header("TrvSgT", 103);
  const std::string hi = Header("TrvIT", 100);
  // 0x10000 x 0x10000 cells is 2 to the power 32, which wraps to 0 in 32 bits, so the size check
  // needs a wider product. In the text and cell cases L = 20 is correct (two names of 5, two type
  // bytes, T and P), so the reader gets as far as the cell.
  const Case cases[] = {
      {"huge string rows", h + I32(0x7FFFFFFF) + I32(1) + I32(0)},
      {"huge string columns", h + I32(1) + I32(0x7FFFFFFF) + I32(0)},
      {"negative rows", h + I32(-1) + I32(2) + I32(0)},
      {"negative block length", h + I32(0) + I32(1) + I32(-5) + Txt("A") + Txt("A") + "\0\0"},
      {"block length past the end",
       h + I32(0) + I32(1) + I32(1000) + Txt("A") + Txt("A") + std::string(10, '\0')},
      {"huge text", h + I32(1) + I32(1) + I32(20) + Txt("A") + Txt("A") + std::string(10, '\0') +
                        I32(0x7FFFFFF0)},
      {"truncated cell",
       h + I32(1) + I32(1) + I32(20) + Txt("A") + Txt("A") + std::string(10, '\0') + I32(5) + "ab"},
      {"huge integer table", hi + I32(0x10000) + I32(0x10000) + "\x04" + I32(1)},
      {"negative integer columns", hi + I32(-1) + I32(1) + "\x04"},
      {"truncated integer cells", hi + I32(2) + I32(2) + "\x04" + I32(1) + I32(2) + I32(3)},
  };
  const bool track = AllocationHookInstalled();
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build must have the hook, otherwise the size checks would be skipped unnoticed.
  EXPECT_TRUE(track);
#endif
  for (const Case& c : cases) {
    // The identification starts at byte 4, after its length, and decides which table class reads
    // the case.
    const bool integer = c.bytes.compare(4, 5, "TrvIT") == 0;
    TrvStringTable s;
    TrvIntegerTable i;
    TrvTypeTable& t = integer ? static_cast<TrvTypeTable&>(i) : s;
    TMemoryStream stream = StreamOf(c.bytes);
    // The stream is built before tracking starts, so its own copy of the input is not counted.
    gLargest = 0;
    gTrack = track;
    const bool loaded = t.LoadFromStream(&stream);
    gTrack = false;
    EXPECT_FALSE(loaded) << c.what;
    if (track) {
      // 64 KB leaves room for small working buffers while a buffer sized from one of the huge
      // counts would go far beyond it.
      EXPECT_LE(gLargest.load(), 65536u) << c.what;
    }
  }
  TrvIntegerTable i;
  // With no columns the row count asks for no cell bytes, so even the largest count loads, and
  // gives no rows.
  EXPECT_TRUE(Load(i, Header("TrvIT", 100) + I32(0) + I32(0x7FFFFFFF) + "\x04"));
  EXPECT_EQ(i.Count(), 0);
}

// Truncations, byte flips, overwritten length fields and random tails of
// valid streams must all load or fail cleanly, without a large allocation.
TEST(TypyStream, DamagedStreamsFailCleanly) {
  // Each seed drives its own generator and stands in the failure message; mt19937 gives the same
  // sequence everywhere, so a failing run can be repeated.
  for (const uint32_t seed : TestSeeds("RV_TYPY_STREAM_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TrvStringTable s;
    s.AddColumn("A");
    s.AddColumn("B");
    s.Properties().Add("p", "q");
    for (int r = 0; r < 6; ++r) {
      s.Append();
      // Lengths from 0 to 15, so the damage also hits an empty cell and cells of different sizes.
      s.SetValue(0, std::string(r * 3, 'x'));
      s.SetValue(1, std::to_string(r));
    }
    TrvIntegerTable n;
    n.SetColCount(3);
    for (int r = 0; r < 6; ++r) {
      n.Append();
      n.SetValue(r % 3, r);
    }
    std::vector<std::string> seeds{Save(s), Save(n), StringStream(100), StringStream(101),
                                   StringStream(102)};
    std::mt19937 rng(seed);
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds) {
      // Cuts at every byte, from the empty string up to the complete stream.
      for (size_t len = 0; len <= seed.size(); ++len) inputs.push_back(seed.substr(0, len));
      for (int k = 0; k < 300; ++k) {
        std::string m = seed;
        // Chosen before any cut below, while m is still the full stream and cannot be empty.
        const size_t at = rng() % m.size();
        if (k % 3 == 0) {
          m[at] = static_cast<char>(rng());
        } else if (at + 4 <= m.size()) {
          // Written over any offset, aligned with a field or not: negative, zero and very large
          // values are what counts and lengths must withstand.
          const int32_t values[] = {-1,         0,
                                    0x7FFFFFFF, static_cast<int32_t>(0x80000000),
                                    1000000,    static_cast<int32_t>(rng())};
          m.replace(at, 4, I32(values[rng() % 6]));
        }
        // The cut comes before the tail, so an input with both, as for k = 35, is a truncated
        // stream continued by random bytes.
        if (k % 5 == 0) m.resize(rng() % (m.size() + 1));
        if (k % 7 == 0) {
          std::string tail(rng() % 64, '\0');
          for (char& c : tail) c = static_cast<char>(rng());
          m += tail;
        }
        inputs.push_back(m);
      }
    }
    // A valid header followed by random bytes of random length.
    for (int k = 0; k < 400; ++k) {
      std::string m = k % 2 ? Header("TrvIT", 100) : Header("TrvSgT", 100 + k % 4);
      // The random part begins at byte 22, the length of a string header. An integer header is one
      // byte shorter, so the zero that resize puts after it stays.
      m.resize(m.size() + rng() % 300);
      // Mostly small bytes, so that counts and lengths look plausible.
      for (size_t i = std::min<size_t>(22, m.size()); i < m.size(); ++i)
        m[i] = static_cast<char>(rng() % 4 ? rng() % 4 : rng());
      inputs.push_back(m);
    }
    const bool track = AllocationHookInstalled();
    size_t index = 0;
    for (const std::string& input : inputs) {
      TrvLog header;
      // The plain header object has to be told which identification to accept; its result is not
      // checked, only that it copes with the input.
      header.IDText = "TrvSgT";
      TMemoryStream plain = StreamOf(input);
      header.LoadFromStream(&plain);
      TrvStringTable st;
      TrvIntegerTable it;
      // Both classes read every input, so one of them always meets a foreign or damaged
      // identification.
      for (TrvTypeTable* t : {static_cast<TrvTypeTable*>(&st), static_cast<TrvTypeTable*>(&it)}) {
        TMemoryStream stream = StreamOf(input);
        gLargest = 0;
        gTrack = track;
        t->LoadFromStream(&stream);
        gTrack = false;
        if (track) {
          // The limit grows with the input, since a valid table needs more memory than its stream:
          // 100 bytes of input allow 67136.
          EXPECT_LE(gLargest.load(), 16 * input.size() + 65536) << input.size();
        }
        // Whatever loaded is a consistent table.
        for (t->First(); !t->Eof(); t->Next()) {
        }
        // Saving walks the whole table and must succeed whether or not the load did.
        Save(*t);
      }
      // The packed loader sees the same bytes as a damaged zlib stream, and
      // every tenth input properly compressed.
      TMemoryStream packed = StreamOf(input);
      // Only the decompression error is expected here; any other exception leaves the test and
      // fails it.
      try {
        st.LoadFromPackedStream(&packed, false, true);
      } catch (const EZDecompressionError&) {
      }
      // st may have held columns from the plain load above, so this shows that a failed packed
      // load clears them.
      EXPECT_EQ(st.ColCount(), 0);
      if (index++ % 10 == 0) {
        TMemoryStream source = StreamOf(input), compressed;
        ASSERT_TRUE(CompressStream(&source, &compressed, true));
        compressed.SetPosition(0);
        // No try block: the zlib stream is intact, so damage in the table data inside it has to
        // end in a result and not in an exception.
        it.LoadFromPackedStream(&compressed, false, true);
      }
    }
  }
}

TEST(TypyStream, PackedFormIsPlainZlib) {
  TrvStringTable t;
  t.AddColumn("Den");
  for (int i = 0; i < 50; ++i) {
    t.Append();
    t.SetValue(0, "radek " + std::to_string(i));
  }
  const std::string plain = Save(t);
  TMemoryStream packed;
  // Three bytes in front show that saving writes from the current position and does not rewind.
  packed.WriteBuffer("pre", 3);
  ASSERT_TRUE(t.SaveToPackedStream(&packed, false, true));
  const std::string bytes = StreamBytes(packed).substr(3);

  // Any zlib inflates it into the plain stream form.
  std::string inflated(plain.size() + 16, '\0');
  // Goes in as the room available and comes back as the real length. The 16 spare bytes let
  // slightly longer output show up as a difference.
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
            Z_OK);
  inflated.resize(size);
  EXPECT_EQ(inflated, plain);
  TrvStringTable u;
  ASSERT_TRUE(Load(u, inflated));
  EXPECT_EQ(u.Count(), 50);

  // And our own loader reads it from the stream's position.
  packed.SetPosition(3);
  TrvStringTable v;
  ASSERT_TRUE(v.LoadFromPackedStream(&packed, false, true));
  EXPECT_EQ(v.GetCell(0, 49), "radek 49");

  // Not compressed: the plain form itself.
  TMemoryStream direct;
  ASSERT_TRUE(t.SaveToPackedStream(&direct, false, false));
  EXPECT_EQ(StreamBytes(direct), plain);
}

TEST(TypyStream, ScrambledPackedForm) {
  TrvIntegerTable t;
  t.SetColCount(1);
  t.Append();
  t.SetValue(0, 12345);
  const std::string plain = Save(t);
  // Without compression the scrambled bytes are compared directly; with it they must appear after
  // inflating, which fixes the order of the two steps.
  for (const bool compress : {false, true}) {
    TMemoryStream packed;
    ASSERT_TRUE(t.SaveToPackedStream(&packed, true, compress));
    // Scrambled before compression, so inflating gives the scrambled form.
    TMemoryStream scrambled, expected;
    TMemoryStream source = StreamOf(plain);
    ASSERT_TRUE(ScrambleStreamStd(&source, &expected));
    packed.SetPosition(0);
    if (compress) {
      DecompressStream(&packed, &scrambled);
      EXPECT_EQ(StreamBytes(scrambled), StreamBytes(expected));
    } else {
      EXPECT_EQ(StreamBytes(packed), StreamBytes(expected));
    }
    // The comparison may have read the stream to its end, and the loader starts at the current
    // position.
    packed.SetPosition(0);
    TrvIntegerTable u;
    ASSERT_TRUE(u.LoadFromPackedStream(&packed, true, compress)) << compress;
    EXPECT_EQ(u.GetValue(0), 12345);
  }
}

TEST(TypyStream, DamagedPackedDataRaisesAndLeavesTheTableCleared) {
  TrvStringTable t;
  t.AddColumn("x");
  t.Append();
  TMemoryStream junk = StreamOf("this is not zlib");
  // Bad zlib data raises, unlike a bad plain stream, which answers false. The low half of the
  // first byte, 't' (0x74), is 4 where zlib requires 8 for deflate.
  EXPECT_THROW(t.LoadFromPackedStream(&junk, false, true), EZDecompressionError);
  EXPECT_EQ(t.ColCount(), 0);
  EXPECT_EQ(t.Count(), 0);
}

class TypyFileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each gets its own folder, and TearDown removes it
  // even after a failed ASSERT in the test body.
  void SetUp() override { dir_ = CreateTempFolder(std::string(), "rvtypy"); }
  void TearDown() override { RemoveFolderTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(TypyFileTest, SaveAndLoadFiles) {
  TrvStringTable t;
  t.AddColumn("A");
  t.Append();
  t.SetValue(0, "v");
  const std::string file = Path("list.stb");
  // The temporary stream closes at the end of the statement, so the old content is on disk before
  // the save begins.
  std::ofstream(file) << "older and longer content than the table";
  ASSERT_TRUE(t.SaveToFile(file));
  EXPECT_TRUE(t.LastSaveResult);
  TrvStringTable u;
  ASSERT_TRUE(u.LoadFromFile(file));
  EXPECT_EQ(u.GetValue(0), "v");
  // The file holds the stream form and nothing else: 22 + 12 + a block of 20 + a cell of 5 = 59
  // bytes.
  EXPECT_EQ(FileSize(file), static_cast<int64_t>(Save(t).size()));

  // Failures answer false and raise nothing.
  EXPECT_FALSE(t.SaveToFile(""));
  // Missing folders are not created; the save just fails and resets the result that was true
  // above.
  EXPECT_FALSE(t.SaveToFile(Path("missing/folder/x.stb")));
  EXPECT_FALSE(t.LastSaveResult);
  std::string reported;
  u.OnError = [&](TrvLog&, const std::string& message) { reported = message; };
  EXPECT_FALSE(u.LoadFromFile(Path("none.stb")));
  // u still held the table loaded before, so a file that cannot be opened clears it as well.
  EXPECT_EQ(u.ColCount(), 0);
  EXPECT_NE(reported.find("none.stb"), std::string::npos);
  // The first four bytes, "garb", read as an identification length far above 20, so the header
  // fails at once.
  std::ofstream(Path("bad.stb")) << "garbage";
  EXPECT_FALSE(u.LoadFromFile(Path("bad.stb")));
  EXPECT_FALSE(u.LastLoadResult);
}

TEST_F(TypyFileTest, ZtbFileIsTheCompressedStreamForm) {
  TrvIntegerTable t;
  t.SetColCount(2);
  for (int i = 0; i < 100; ++i) {
    t.Append();
    t.SetValue(1, i);
  }
  TMemoryStream packed;
  ASSERT_TRUE(t.SaveToPackedStream(&packed, false, true));
  packed.SaveToFile(Path("t.ztb"));
  std::ifstream f(Path("t.ztb"), std::ios::binary);
  // Stream buffer iterators copy raw bytes without skipping white space, and the extra parentheses
  // keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(f)), {});
  // Ample room: the plain form takes 21 + 9 + 100 x 8 = 830 bytes.
  std::string inflated(10000, '\0');
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
            Z_OK);
  inflated.resize(size);
  TrvIntegerTable u;
  ASSERT_TRUE(Load(u, inflated));
  EXPECT_EQ(u.Count(), 100);
  // The load leaves the table on row 0, so the last row has to be selected before its value can be
  // read.
  u.SetRecNo(99);
  EXPECT_EQ(u.GetValue(1), 99);
}

}  // namespace
