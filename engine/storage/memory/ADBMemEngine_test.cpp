/*
 * Drives the record manager through its public calls and checks slots, record numbers, navigation,
 * stream bytes, BLOB release and packed storage. The small tests mostly insert the value 100 plus
 * the slot, so that Read can tell from a row's content whether it came from the right slot. The
 * last two tests use wide rows in large numbers, because packing and the taking back of room show
 * only in bulk. Each test builds its own managers, so no state passes between them.
 */
#include "ADBMemEngine.h"

#include "ADBTestSupport.h"
#include "BinaryIO.h"
#include "Classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The value fills the first four bytes and the rest stay zero. A manager with record size 4 reads
// only that first half.
std::vector<uint8_t> Record(int32_t value) {
  std::vector<uint8_t> r(8, 0);
  StoreLE<int32_t>(r.data(), value);
  return r;
}

TADBRecordID Insert(TADBMemoryRecordManager& m, int32_t value) {
  // Starts with numbers that no insert answers, so a correct id must have been written by the
  // manager.
  TADBRecordID id{-1, 7};
  EXPECT_TRUE(m.InsertRecord(Record(value).data(), id, -1));
  return id;
}

// Two digits a byte in stream order, so a little-endian 11 reads 0b000000.
std::string StreamHex(TMemoryStream& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  for (int64_t i = 0; i < s.Size(); ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// Reads with one mode from a position; answers the result and the slot.
std::pair<uint8_t, int32_t> Read(TADBMemoryRecordManager& m, uint8_t mode, int32_t slot,
                                 bool bof = false, bool eof = false) {
  // The filler makes a buffer that was not written fail the value check below.
  std::vector<uint8_t> buffer(8, 0xEE);
  TADBNavigationInfo nav;
  nav.GetRecordMode = mode;
  nav.RecordID = {slot, 3};
  nav.RecordBuffer = buffer.data();
  nav.BOF = bof;
  nav.EOF_ = eof;
  m.ReadRecord(nav);
  if (nav.GetRecordResult == grrOK) {
    // Holds only for rows stored as 100 plus their slot, so a test that calls Read must keep to
    // that pairing.
    EXPECT_EQ(LoadLE<int32_t>(buffer.data()), 100 + nav.RecordID.PageNo);
    EXPECT_EQ(nav.RecordID.PageItemNo, 0);
  }
  return {nav.GetRecordResult, nav.RecordID.PageNo};
}

}  // namespace

TEST(ADBMemEngine, SlotsAndRecordNumbersAfterADeletion) {
  TADBMemoryRecordManager m(nullptr, 1000, 8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Insert(m, 100 + i).PageNo, i);
  // The first insert allocates AllocBy slots at once, however few rows follow.
  EXPECT_EQ(m.SlotCount, 1000);
  EXPECT_EQ(m.SlotToRecNo(2), 3);  // no deletion yet: slot n is number n + 1
  TADBRecordID middle{1, 5};
  EXPECT_TRUE(m.DeleteRecord(middle, -1));
  EXPECT_EQ(middle.PageItemNo, 0);
  EXPECT_FALSE(m.DeleteRecord(middle, -1));  // already gone
  EXPECT_EQ(Insert(m, 103).PageNo, 3);       // never reused
  EXPECT_EQ(m.RecordCount, 3);
  // Slot 1 is freed, so the record numbers close up while the slots stay: slot 2 is now row 2 and
  // slot 3 is row 3. RecNoToSlot counts from 0, hence the recNo - 1 below.
  struct {
    int32_t slot;
    int64_t recNo;
  } numbers[] = {{0, 1}, {2, 2}, {3, 3}};
  for (const auto& n : numbers) {
    EXPECT_EQ(m.SlotToRecNo(n.slot), n.recNo);
    EXPECT_EQ(m.RecNoToSlot(n.recNo - 1), n.slot);
    // Only the bounds are checked, because GetRecNo answers an estimate.
    const int64_t estimate = m.GetRecNo({n.slot, 0}, -1);
    EXPECT_GE(estimate, 1);
    EXPECT_LE(estimate, m.RecordCount);
  }
  // Numbers no row has: below 0, and at or beyond the record count.
  for (int64_t n : {-1, 3, 4, 999}) EXPECT_EQ(m.RecNoToSlot(n), -1) << n;
  // Slot 1000 is the first one past the capacity. Slot 4 in the next check is within it but past
  // LastSlot, which is enough for GetRecNo to answer -1.
  EXPECT_EQ(m.SlotToRecNo(1000), -1);
  EXPECT_EQ(m.GetRecNo({4, 0}, -1), -1);
  EXPECT_TRUE(m.RecordExists({2, 0}, -1));
  EXPECT_FALSE(m.RecordExists({1, 0}, -1));
  EXPECT_FALSE(m.RecordExists({-1, 0}, -1));
}

TEST(ADBMemEngine, NavigationSkipsFreedSlots) {
  TADBMemoryRecordManager m(nullptr, 6, 8);
  // Having no rows is decided before BOF is looked at, so even a step forward from the start gives
  // grrEOF.
  EXPECT_EQ(Read(m, grmNext, 0, true).first, grrEOF);  // empty table
  for (int i = 0; i < 6; ++i) Insert(m, 100 + i);
  // Leaves rows in 1, 4 and 5. Freeing slot 0 moves FirstSlot to 1, while 2 and 3 remain as a gap
  // that navigation has to cross.
  for (int32_t slot : {0, 2, 3}) {
    TADBRecordID id{slot, 0};
    m.DeleteRecord(id, -1);
  }
  // The target slot is compared only for grrOK; with other results it is filler. The starts -9 and
  // 60 lie outside the slots and must be drawn in to the first and last row.
  struct {
    uint8_t mode;
    int32_t slot;
    bool bof, eof;
    uint8_t result;
    int32_t to;
  } cases[] = {
      {grmNext, 0, true, false, grrOK, 1},       {grmPrior, 0, true, false, grrBOF, 0},
      {grmCurrent, 0, true, false, grrError, 0}, {grmPrior, 0, false, true, grrOK, 5},
      {grmNext, 0, false, true, grrEOF, 0},      {grmNext, 1, false, false, grrOK, 4},
      {grmPrior, 4, false, false, grrOK, 1},     {grmPrior, 1, false, false, grrBOF, 0},
      {grmNext, 5, false, false, grrEOF, 0},     {grmCurrent, 2, false, false, grrError, 2},
      {grmCurrent, 4, false, false, grrOK, 4},   {grmNext, -9, false, false, grrOK, 1},
      {grmPrior, 60, false, false, grrOK, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " from " + std::to_string(c.slot));
    const auto [result, slot] = Read(m, c.mode, c.slot, c.bof, c.eof);
    EXPECT_EQ(result, c.result);
    if (result == grrOK) {
      EXPECT_EQ(slot, c.to);
    }
  }
}

TEST(ADBMemEngine, DeletingTheLastAndEveryRow) {
  TADBMemoryRecordManager m(nullptr, 4, 8);
  for (int i = 0; i < 3; ++i) Insert(m, 100 + i);
  TADBRecordID last{2, 0};
  // Deleting the end row pulls LastSlot back and reports it in the id; deleting slot 0 below moves
  // FirstSlot up instead.
  ASSERT_TRUE(m.DeleteRecord(last, -1));
  EXPECT_EQ(last.PageNo, 1);
  EXPECT_EQ(m.LastSlot, 1);
  TADBRecordID first{0, 0};
  ASSERT_TRUE(m.DeleteRecord(first, -1));
  EXPECT_EQ(m.FirstSlot, 1);
  TADBRecordID only{1, 0};
  // With the last remaining row gone the manager clears itself, so the arrays and blocks are freed
  // and not just marked.
  ASSERT_TRUE(m.DeleteRecord(only, -1));
  EXPECT_EQ(m.RecordCount, 0);
  EXPECT_EQ(m.SlotRows, nullptr);
  EXPECT_EQ(m.RowBlockBytes(), 0);
  EXPECT_EQ(m.DeletedSlots, nullptr);
  EXPECT_EQ(m.SlotCount, 0);
  EXPECT_FALSE(m.NoDeletions);
  // An emptied table starts again at slot 0 and allocates its first AllocBy slots anew.
  EXPECT_EQ(Insert(m, 100).PageNo, 0);
  EXPECT_EQ(m.SlotCount, 4);

  // Growth past the first block goes by the engine's memory step.
  TADBMemoryRecordManager g(nullptr, 2, 4);
  // The first insert allocates 2 slots. The third needs slot 2 and grows by 1024 bytes of 4-byte
  // records, 256 slots, to 258.
  for (int i = 0; i < 3; ++i) Insert(g, i);
  EXPECT_EQ(g.SlotCount, 2 + 1024 / 4);
  // With AllocBy 0 the capacity follows the rows one slot at a time.
  TADBMemoryRecordManager one(nullptr, 0, 4);
  for (int i = 0; i < 3; ++i) Insert(one, i);
  EXPECT_EQ(one.SlotCount, 3);

  // Only slot 0 holds a row here; a slot outside the range is answered with false, not with an
  // exception.
  EXPECT_FALSE(m.UpdateRecord(Record(1).data(), {5, 0}, -1));
  // 555 has two nonzero bytes and packs to 4 bytes, while the stored 100 packed to 3. The row does
  // not fit its old room, so this update takes the path that stores it elsewhere.
  auto changed = Record(555);
  EXPECT_TRUE(m.UpdateRecord(changed.data(), {0, 0}, -1));
  std::vector<uint8_t> read(8, 0xEE);
  TADBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = {0, 0};
  nav.RecordBuffer = read.data();
  m.ReadRecord(nav);
  EXPECT_EQ(read, changed);
  EXPECT_EQ(NativeErrorOf([] { TADBMemoryRecordManager bad(nullptr, 10, 0); }), 10011);
}

TEST(ADBMemEngine, SaveLoadRoundTripWithAPartlyUsedLastBitmapByte) {
  TADBMemoryRecordManager m(nullptr, 11, 8);
  for (int i = 0; i < 11; ++i) Insert(m, 100 + i);
  // Freeing 9 leaves LastSlot at 10; freeing 10 then walks it back over both to 8. Slot 2 is bit 2
  // of byte 0, 0x04, and slots 9 and 10 are bits 1 and 2 of byte 1, 0x02 + 0x04 = 0x06.
  for (int32_t slot : {2, 9, 10}) {
    TADBRecordID id{slot, 0};
    m.DeleteRecord(id, -1);
  }
  TMemoryStream stream;
  m.SaveToStream(stream);
  // In order: SlotCount 11, NoDeletions off, FirstSlot 0, LastSlot 8 and the two bitmap bytes.
  EXPECT_EQ(StreamHex(stream),
            "0b000000"
            "00"
            "00000000"
            "08000000"
            "0406");

  // The table writes the live rows after the form and gives them back in order.
  TADBMemoryRecordManager loaded(nullptr, 11, 8);
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  // -1 starts the load; from then on the same variable carries the position from call to call.
  int32_t slot = -1;
  std::vector<int32_t> slots;
  for (int32_t s = 0; s <= m.LastSlot; ++s) {
    if (m.IsSlotDeleted(s)) continue;
    loaded.AddLoadedRecord(Record(100 + s).data(), slot);
    slots.push_back(slot);
  }
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(loaded.RecordCount, 8);
  for (int32_t s : slots) {
    // The same slots are freed in both managers, so each row must keep its record number.
    EXPECT_EQ(loaded.SlotToRecNo(s), m.SlotToRecNo(s));
    EXPECT_EQ(Read(loaded, grmCurrent, s).first, grrOK);
  }
  EXPECT_EQ(loaded.RecNoToSlot(7), 8);
  EXPECT_EQ(loaded.RecNoToSlot(8), -1);
  // One row more than the form has room for.
  EXPECT_EQ(NativeErrorOf([&] {
              // Loading cut the capacity to LastSlot + 1 = 9 and slot 8 is taken, so the first of
              // these calls already steps to 9 and raises.
              for (int i = 0; i < 3; ++i) loaded.AddLoadedRecord(Record(0).data(), slot);
            }),
            10847);

  // A table without deletions loads without a bitmap walk.
  TADBMemoryRecordManager plain(nullptr, 3, 8);
  Insert(plain, 100);
  TMemoryStream plainStream;
  // The stored slot count is the capacity of 3, not the single row, and the bitmap byte is written
  // even though NoDeletions is set.
  plain.SaveToStream(plainStream);
  EXPECT_EQ(StreamHex(plainStream),
            "03000000"
            "01"
            "00000000"
            "00000000"
            "00");

  // The lengths are given explicitly because the bytes contain zeros. 0x40 means 64 slots, which
  // need 17 more bytes where only 9 follow. The third case has its bitmap byte and passes that
  // check, but its last slot 9 is not below 8 slots.
  struct {
    const char* what;
    std::string bytes;
    int32_t code;
  } damaged[] = {
      {"negative slot count", std::string("\xff\xff\xff\xff\x00", 5) + std::string(8, '\0'), 10449},
      {"bitmap missing", std::string("\x40\x00\x00\x00\x01", 5) + std::string(8, '\0'), 10449},
      {"last slot beyond the slots",
       std::string("\x08\x00\x00\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00\x00", 14), 10452},
      {"short", std::string("\x08\x00", 2), 10449},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    TMemoryStream s;
    s.Write(d.bytes.data(), static_cast<int64_t>(d.bytes.size()));
    // Writing left the position at the end, where nothing could be read.
    s.SetPosition(0);
    TADBMemoryRecordManager target(nullptr, 11, 8);
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(s); }), d.code);
    // Whichever check refuses the stream, the manager must be left empty.
    EXPECT_EQ(target.SlotCount, 0);
  }
}

namespace {
// One BLOB field (field 0) whose changed mark and freed blocks are recorded.
class TBlobTable : public TADBMemoryTableAccess {
 public:
  TBlobTable() {
    TADBFieldDef* f = Fields.AddFieldDef();
    f->Name = "B";
    f->SetDataType(aftBLOB, 0);
    Fields.RecalcOffsets();
  }
  bool HasBlobFields() const override { return true; }
  const TADBFieldDefs& GetFieldDefs() const override { return Fields; }
  // Byte 7 of the 8-byte record plays the changed mark, which keeps it clear of the null bit in
  // byte 0.
  bool IsBlobChanged(const uint8_t* r, int32_t) const override { return r[7] == 1; }
  void ClearBlobChanged(uint8_t* r, int32_t) override { r[7] = 0; }
  // Counts the release instead of freeing anything, and sets the null bit as the interface asks.
  void ClearBlobField(uint8_t* r, int32_t f) override {
    ++Freed;
    SetBit(true, f, r);
  }
  TADBFieldDefs Fields;
  int Freed = 0;
};
}  // namespace

TEST(ADBMemEngine, UpdateReleasesReplacedBlobs) {
  struct {
    bool oldNull, newNull, newChanged;
    int freed;
    bool markCleared;
  } cases[] = {
      {false, false, true, 1, true},    // replaced by a changed value
      {false, true, false, 1, true},    // replaced by null
      {false, false, false, 0, false},  // kept unchanged
      {true, false, true, 0, true},     // nothing stored before
  };
  for (const auto& c : cases) {
    TBlobTable table;
    TADBMemoryRecordManager m(&table, 4, 8);
    std::vector<uint8_t> old(8, 0), fresh(8, 0);
    SetBit(c.oldNull, 0, old.data());
    SetBit(c.newNull, 0, fresh.data());
    fresh[7] = c.newChanged ? 1 : 0;
    TADBRecordID id;
    ASSERT_TRUE(m.InsertRecord(old.data(), id, -1));
    // The update clears the mark in the caller's own buffer, which is why fresh can be examined
    // afterwards.
    ASSERT_TRUE(m.UpdateRecord(fresh.data(), id, -1));
    EXPECT_EQ(table.Freed, c.freed);
    // A byte 7 of 0 is also right when no mark was set at the start, so the second half of the
    // condition covers the unchanged and null cases.
    EXPECT_EQ(fresh[7] == 0, c.markCleared || !c.newChanged);
  }
}

// Rows are kept packed: every byte comes back, whatever its runs of zeros,
// through inserts, changes that grow and shrink a row, deletions and the
// taking back of the room they left.
TEST(ADBMemEngine, PackedRowsComeBackByteForByte) {
  // Above 127, so long runs need two-byte counts. A row of zeros packs to 3 bytes, 0x00 0xAC 0x02,
  // while one without zeros takes 302, more than the record itself.
  const int32_t size = 300;
  // A fixed seed gives the same rows on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are dropped.
    return seed >> 8;
  };
  // Texts of random length in wide room, numbers with zero bytes, a tail
  // of zeros or of data, and rows all zeros or without any zero.
  const auto row = [&](int kind) {
    std::vector<uint8_t> r(size, 0);
    if (kind == 1) return r;
    if (kind == 2) {
      // 1 + next() % 255 lies in 1..255 and thus cannot give a zero.
      for (auto& b : r) b = static_cast<uint8_t>(1 + next() % 255);
      return r;
    }
    // About a third of the used bytes are zero, which scatters short runs among the literals; the
    // unused rest of each width gives the longer ones.
    for (int32_t at = 0; at < size;) {
      const int32_t width = 1 + static_cast<int32_t>(next() % 80);
      const int32_t used = static_cast<int32_t>(next() % (width + 1));
      for (int32_t i = 0; i < used && at + i < size; ++i)
        r[at + i] = static_cast<uint8_t>(next() % 3 == 0 ? 0 : 1 + next() % 255);
      at += width;
    }
    // A nonzero last byte makes the packed row end in literals, with no zero count after them.
    if (kind == 3) r[size - 1] = 7;
    return r;
  };
  TADBMemoryRecordManager m(nullptr, 16, size);
  std::vector<std::vector<uint8_t>> rows;
  for (int i = 0; i < 2000; ++i) {
    // The first matching divisor wins: row 77 is all zeros, row 55 has no zeros.
    rows.push_back(row(i % 7 == 0 ? 1 : i % 11 == 0 ? 2 : i % 5 == 0 ? 3 : 0));
    TADBRecordID id;
    ASSERT_TRUE(m.InsertRecord(rows.back().data(), id, -1));
    // Slots must equal indexes into rows, because the comparisons below look a row up by its slot.
    ASSERT_EQ(id.PageNo, i);
  }
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    std::vector<uint8_t> buffer(size);
    TADBNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    for (int32_t slot = 0; slot < static_cast<int32_t>(rows.size()); ++slot) {
      // An empty vector marks a deleted row.
      if (rows[slot].empty()) continue;
      nav.GetRecordMode = grmCurrent;
      nav.RecordID = {slot, 0};
      nav.BOF = nav.EOF_ = false;
      // Refilled for each row, so the zeros have to be written by the read and cannot be left from
      // the row before.
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      m.ReadRecord(nav);
      ASSERT_EQ(nav.GetRecordResult, grrOK) << slot;
      ASSERT_EQ(buffer, rows[slot]) << slot;
    }
  };
  check("inserted");
  // Each row changes several times to rows longer and shorter than it was.
  for (int round = 0; round < 4; ++round)
    for (int32_t slot = 0; slot < static_cast<int32_t>(rows.size()); slot += 1 + round) {
      // The rounds step by 1, 2, 3 and 4 slots, so some rows change once and others up to four
      // times.
      rows[slot] = row(static_cast<int>(next() % 4));
      ASSERT_TRUE(m.UpdateRecord(rows[slot].data(), {slot, 0}, -1));
    }
  check("changed");
  for (int32_t slot = 0; slot < static_cast<int32_t>(rows.size()); ++slot) {
    // Keeps every third slot, 667 of the 2000 rows.
    if (slot % 3 == 0) continue;
    TADBRecordID id{slot, 0};
    ASSERT_TRUE(m.DeleteRecord(id, -1));
    rows[slot].clear();
  }
  check("after deletions");
  // The room of changed and deleted rows was taken back: the blocks hold
  // about the live rows, not every row ever written.
  int64_t live = 0;
  for (const auto& r : rows)
    if (!r.empty()) live += size;
  // The live rows count at full size, 667 * 300 = 200100 bytes. The extra megabyte allows for
  // unfilled block ends and for lost room that is still too small to be taken back.
  EXPECT_LT(m.RowBlockBytes(), live + (1 << 20));
}

// A row of wide, short-filled texts takes the room of its values.
TEST(ADBMemEngine, ShortTextsInWideRoomTakeLittleRoom) {
  const int32_t size = 288;
  TADBMemoryRecordManager m(nullptr, 1000, size);
  // RowBlockBytes counts whole blocks with their unfilled ends, so the limit of 60 bytes a row has
  // to cover those as well as the run counts and capacity headers.
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> r(size, 0);
    StoreLE<int32_t>(r.data() + 4, 1000 + i);
    std::memcpy(r.data() + 20, "Novak123 Jan", 12);  // in room of 80
    std::memcpy(r.data() + 100, "Vchod 1", 7);       // in room of 60
    // These values fit in three bytes, so the upper five are zeros at the record's end and are
    // left out.
    StoreLE<int64_t>(r.data() + 280, 1000000 + i);
    TADBRecordID id;
    ASSERT_TRUE(m.InsertRecord(r.data(), id, -1));
  }
  EXPECT_EQ(m.RecordCount, 10000);
  // 31 bytes of values a row; 288 before rows were packed.
  EXPECT_LT(m.RowBlockBytes(), 10000 * 60);
}
