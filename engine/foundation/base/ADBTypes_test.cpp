/*
 * Exercises the growable arrays, the hash set, the block directory, the bit set and the free
 * routines by driving each through its public calls and comparing results with values worked out
 * by hand. Most tests build their own containers on the stack and share nothing. The exceptions
 * are the thread tests, which all draw from one process-wide random source, so the seed they set
 * or advance outlives them. Stream tests write a bit set to memory and read it back, or feed in
 * hand-made bytes. Error tests compare the full message, including its native error number, so
 * rewording a message breaks them.
 */
#include "ADBTypes.h"

#include "ADBExcept.h"
#include "ADBTestSupport.h"
#include "SoakTestSupport.h"
#include "System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Builds an id in one expression, since the default member values of the packed struct are
// otherwise overwritten field by field.
TADBRecordID Id(int32_t page, uint16_t item) {
  TADBRecordID id;
  id.PageNo = page;
  id.PageItemNo = item;
  return id;
}

}  // namespace

// With Delta 10 and MaxDelta 100 the step goes 20, 40, 80, then 160 is capped to 100. Capacity
// therefore passes through 20, 60, 140, 240 and 340, and the 340 items appended here fill the last
// one exactly, which the shrink checks below rely on.
TEST(ADBTypes, IntegerArrayGrowsByDoublingStepsUpToMaxDelta) {
  TADBIntegerArray a(0, 10, 100);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 340; ++i) {
    const int32_t before = a.Capacity();
    a.Append(i);
    // Records only the appends that changed the storage, as the difference in capacity, so the
    // list holds grow steps and not totals.
    if (a.Capacity() != before) capacities.push_back(a.Capacity() - before);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{20, 40, 80, 100, 100}));
  EXPECT_EQ(a.Count(), 340);
  EXPECT_EQ(a[339], 339);
  EXPECT_TRUE(a.Contains(200));
  EXPECT_EQ(a.IndexOf(1000), -1);

  a.SetSize(335);  // 5 spare: within the shrink step, storage stays
  EXPECT_EQ(a.Capacity(), 340);
  // 330 places would be spare against a shrink step of 10.
  a.SetSize(10);  // more spare than the step: cut to the count
  EXPECT_EQ(a.Capacity(), 10);
  a.SetSize(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Data(), nullptr);
}

TEST(ADBTypes, NewItemsReadZeroAlsoAfterShrinkingInPlace) {
  TADBIntegerArray a(0, 10, 100);
  for (int32_t i = 1; i <= 15; ++i) a.Append(i);
  // Capacity is 20 here, so 8 places are spare, within the shrink step of 10. The old values 13,
  // 14 and 15 still lie in the storage beyond the new count.
  a.SetSize(12);  // storage kept
  // Growing inside the existing storage must clear places 12 to 14, or the stale 13, 14 and 15
  // would reappear as new items.
  a.SetSize(15);
  EXPECT_EQ(a[11], 12);
  for (int32_t i = 12; i < 15; ++i) EXPECT_EQ(a[i], 0);
  TADBInt64Array b(3, 10, 100);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(b[i], 0);
}

TEST(ADBTypes, DeleteMovesItemsDownAndRefusesBadIndexes) {
  TADBIntegerArray a;
  for (int32_t v : {1, 2, 3, 4}) a.Append(v);
  a.Delete(1);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 3);
  EXPECT_EQ(a[2], 4);
  a.Delete(2);  // last item: only the count drops
  EXPECT_EQ(a.Count(), 2);
  // Index 2 was valid a moment ago and its storage still exists, but the limit is Count, not
  // Capacity.
  EXPECT_THROW(a.Delete(2), ERangeError);
  EXPECT_THROW(a.Delete(-1), ERangeError);
  EXPECT_THROW(a.Items(2), ERangeError);
  EXPECT_THROW(a.SetItems(-1, 0), ERangeError);
  // The refused calls must leave the array as it was, so the count is still 2.
  EXPECT_EQ(a.Count(), 2);

  TADBInt64Array b;
  b.Append(int64_t{1} << 40);
  b.Append(5);
  b.Delete(0);
  EXPECT_EQ(b[0], 5);
  EXPECT_THROW(b.Delete(1), ERangeError);

  TADBRecordIDArray r;
  r.Append(Id(1, 1));
  EXPECT_THROW(r.Delete(1), ERangeError);
  EXPECT_THROW(r.Items(1), ERangeError);
}

TEST(ADBTypes, RecordIdOrderByMode) {
  TADBRecordIDArray r;
  // Default: PageNo (signed), then PageItemNo.
  EXPECT_EQ(r.CompareItems(Id(5, 1), Id(7, 0)), -1);
  EXPECT_EQ(r.CompareItems(Id(-1, 0), Id(0, 0)), -1);
  // Equal pages, so PageItemNo breaks the tie.
  EXPECT_EQ(r.CompareItems(Id(5, 2), Id(5, 1)), 1);
  EXPECT_EQ(r.CompareItems(Id(5, 2), Id(5, 2)), 0);
  r.CompareAsInteger = true;  // the 6 bytes as one number: PageItemNo first
  // Read as a 48-bit number, PageItemNo forms the top 16 bits: Id(5, 1) is 2^32 + 5 and Id(7, 0)
  // is just 7, so the order is the reverse of the default one.
  EXPECT_EQ(r.CompareItems(Id(5, 1), Id(7, 0)), 1);
  EXPECT_EQ(r.CompareItems(Id(-1, 0), Id(0, 0)), 1);  // PageNo unsigned
  r.ComparePageNoOnly = true;                         // wins over CompareAsInteger
  EXPECT_EQ(r.CompareItems(Id(5, 1), Id(5, 9)), 0);
  // Page-only order compares pages as signed numbers again, so -1 comes before 0 although
  // CompareAsInteger is still set.
  EXPECT_EQ(r.CompareItems(Id(-1, 0), Id(0, 0)), -1);
}

TEST(ADBTypes, RecordIdSortAndSearch) {
  for (const uint32_t seed : TestSeeds("ADB_TYPES_SEED", {7})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TADBRecordIDArray r(0, 10, 1000);
    std::vector<TADBRecordID> ids;
    for (int i = 0; i < 2000; ++i) {
      // Pages run from -50 to 449, so 2000 ids repeat pages and include negative ones. The item
      // number i is different for each id, which makes all ids distinct and lets the search below
      // be checked for the exact id.
      const TADBRecordID id = Id(static_cast<int32_t>(rng() % 500) - 50, static_cast<uint16_t>(i));
      ids.push_back(id);
      r.Append(id);
    }
    EXPECT_EQ(r.LastAppendedID(), ids.back());
    // Appending leaves Sorted at true even for unordered ids, so it is cleared by hand; the check
    // after Sort then proves that Sort set it.
    r.Sorted = false;
    r.Sort();
    EXPECT_TRUE(r.Sorted);
    for (int32_t i = 1; i < r.Count(); ++i) ASSERT_LE(r.CompareItems(r[i - 1], r[i]), 0) << i;
    for (const TADBRecordID& id : ids) {
      const int32_t at = r.IndexOf(id);
      ASSERT_GE(at, 0);
      ASSERT_EQ(r[at], id);
    }
    // Pages 1000 and -1000 lie beyond both ends of the range, so the binary search has to stop
    // cleanly at either edge.
    EXPECT_EQ(r.IndexOf(Id(1000, 0)), -1);
    EXPECT_EQ(r.IndexOf(Id(-1000, 0)), -1);

    // Few items, or marked unsorted: the exact linear scan.
    TADBRecordIDArray small;
    // Pages 10 down to 1, so page p sits at index 10 - p and page 3 at index 7. Sorted is still
    // true, but ten items are not more than 10, so the wrong order does no harm.
    for (int i = 10; i > 0; --i) small.Append(Id(i, 0));
    EXPECT_EQ(small.IndexOf(Id(3, 0)), 7);
    EXPECT_EQ(small.IndexOf(Id(3, 1)), -1);
    small.Append(Id(0, 0));  // 11 items but still in descending order
    // With 11 items the Sorted flag decides. Left at true, IndexOf would run a binary search over
    // descending ids and could miss one that is present.
    small.Sorted = false;
    EXPECT_EQ(small.IndexOf(Id(3, 0)), 7);

    // Sorting equal and ordered runs works too.
    TADBRecordIDArray same;
    for (int i = 0; i < 100; ++i) same.Append(Id(4, 4));
    // A hundred equal ids give the partition nothing to order, yet each pass must still make
    // progress, or Sort raises 11329.
    same.Sort();
    EXPECT_EQ(same.IndexOf(Id(4, 4)) >= 0, true);
  }
}

// The list becomes 1, then 0 1, then 0 1 3, then 0 1 2 3. Each page number equals its final place,
// so the loop can compare the two directly.
TEST(ADBTypes, RecordIdInsert) {
  TADBRecordIDArray r;
  r.Insert(5, Id(1, 0));  // empty: place 0
  r.Insert(0, Id(0, 0));  // front
  r.Insert(9, Id(3, 0));  // past the end: appended
  r.Insert(2, Id(2, 0));  // before the last
  ASSERT_EQ(r.Count(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(static_cast<int32_t>(r[i].PageNo), i);
  EXPECT_THROW(r.Insert(-1, Id(9, 9)), ERangeError);
}

TEST(ADBTypes, HashArrayKeepsOneItemPerHash) {
  for (const uint32_t seed : TestSeeds("ADB_TYPES_SEED", {3})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // No data, blocks growing by 2 items, and the bucket taken from the low 8 bits, so 0x12345678
    // goes to bucket 0x78.
    TADBHashArray h(0, 2, 0, 8);
    EXPECT_TRUE(h.Insert(0x12345678));
    EXPECT_FALSE(h.Insert(0x12345678));
    EXPECT_EQ(h.ItemCount(), 1);
    // Same low 8 bits, so the same bucket; both go in, the block grows by whole blocks.
    EXPECT_TRUE(h.Insert(0x00000078));
    EXPECT_TRUE(h.Insert(0xFFFFFF78));
    // Repeated after the block has grown, to show that items stored before the reallocation are
    // still found.
    EXPECT_FALSE(h.Insert(0x00000078));
    EXPECT_EQ(h.ItemCount(), 3);
    EXPECT_EQ(h.UsedBuckets(), 1);
    // The first block holds two items and the third hash forces the one reallocation, to four
    // places.
    EXPECT_EQ(h.ReallocCount(), 1);
    const uint32_t word = h.BucketWord(0x78);
    EXPECT_EQ(word >> 24, 0x78u);           // bucket number on top
    EXPECT_EQ(h.GetBucketCount(word), 2u);  // three items: count minus one
    EXPECT_EQ(h.TableMemory(), 256 * 8);
    EXPECT_EQ(h.TotalMemory(), h.TableMemory() + h.BlockMemory());
    // Two grow steps of 2 items, each item being a 4-byte hash with no data: 16 bytes.
    EXPECT_EQ(h.BlockMemory(), 2 * (2 * 4));

    // Many distinct hashes: each is found again and nothing is lost.
    TADBHashArray big(0, 100, 0, 8);
    std::mt19937 rng(seed);
    std::vector<uint32_t> values;
    for (int i = 0; i < 5000; ++i) values.push_back(rng());
    std::sort(values.begin(), values.end());
    // The generator may repeat a value, and a repeat would make the first round of inserts return
    // false, so duplicates are removed beforehand.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (uint32_t v : values) ASSERT_TRUE(big.Insert(v));
    for (uint32_t v : values) ASSERT_FALSE(big.Insert(v));
    EXPECT_EQ(big.ItemCount(), static_cast<int32_t>(values.size()));
  }
}

TEST(ADBTypes, HashArrayBucketWordsAndErrors) {
  TADBHashArray shifted(0, 4, 24, 8);  // bucket from the top byte
  EXPECT_EQ(shifted.KeyMask(), 0xFF000000u);
  // The bucket number 0xAB moves to the top 8 bits and the count takes the low 24; the other hash
  // bits are not kept in the word.
  EXPECT_EQ(shifted.PackBucketWord(0xAB123456, 3), 0xAB000003u);
  EXPECT_EQ(shifted.SetBucketCount(0xAB000003, 9), 0xAB000009u);

  EXPECT_EQ(TextOf([] { TADBHashArray(0, 1, 0, 0); }),
            "Error setting Key, invalid KeySize = 0. KeySize should be >= 0 and < 32 - Native "
            "error: 11662");
  EXPECT_EQ(TextOf([] { TADBHashArray(0, 1, 0, 32); }),
            "Error setting Key, invalid KeySize = 32. KeySize should be >= 0 and < 32 - Native "
            "error: 11662");
  // 20 key bits leave 12 for the count. 4096 would need a thirteenth bit and run into the bucket
  // number, so it is refused.
  TADBHashArray wide(0, 1, 0, 20);  // counts up to 2^12 - 1
  EXPECT_EQ(TextOf([&] { wide.PackBucketWord(0, 4096); }),
            "Invalid count = 4096, max count = 4095 - Native error: 11663");
  EXPECT_EQ(TextOf([&] { wide.SetBucketCount(0, 4096); }),
            "Invalid count = 4096, max count = 4095 - Native error: 11664");
  const int32_t data = 5;
  EXPECT_EQ(TextOf([&] { wide.Insert(1, &data); }), "Invalid data size = 0 - Native error: 11665");

  // Both hashes below end in the low 4 bits 0001 and so share bucket 1.
  TADBHashArray withData(4, 2, 0, 4);
  int32_t value = 77;
  EXPECT_TRUE(withData.Insert(0x31, &value));
  // Changing the variable between the inserts shows that the set keeps its own copy of the data,
  // not the pointer.
  value = 88;
  EXPECT_TRUE(withData.Insert(0x41, &value));
  const auto* block = static_cast<const uint8_t*>(withData.BucketBlock(1));
  int32_t stored[2];
  // An item is the 4-byte hash followed by its 4 data bytes, 8 in all, so the data lies at offsets
  // 4 and 12.
  std::memcpy(&stored[0], block + 4, 4);
  std::memcpy(&stored[1], block + 12, 4);
  EXPECT_EQ(stored[0], 77);
  EXPECT_EQ(stored[1], 88);
}

TEST(ADBTypes, BlockDirectoryFindsTheBlockOfAnOffset) {
  TADBCompressedStreamBlockHeadersArray d;
  // An empty directory also answers 0, so a result of 0 does not prove that a block exists;
  // callers must look at Count.
  EXPECT_EQ(d.FindBlock(100), 0);
  for (int64_t offset : {0, 100, 250}) {
    TADBCompressedStreamBlockHeader header;
    header.StoredSize = static_cast<int32_t>(offset);
    d.Append(header, offset);
  }
  struct Case {
    int64_t offset, block;
  };
  // Each header offset is tried together with the offset just before the next one: 99 still
  // belongs to block 0, while 100 starts block 1.
  const Case cases[] = {{-5, 0}, {0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 2}, {100000, 2}};
  for (const Case& c : cases) EXPECT_EQ(d.FindBlock(c.offset), c.block) << c.offset;
  EXPECT_EQ(d.Headers(2).StoredSize, 250);
  EXPECT_EQ(d.Positions(1), 100);
  EXPECT_EQ(d.Capacity(), 20);  // first growth doubles the step of 10
  d.SetSize(0);
  EXPECT_EQ(d.Count(), 0);
  EXPECT_THROW(d.Headers(0), ERangeError);
}

TEST(ADBTypes, BitsArrayCountsAndStreams) {
  TADBBitsArray bits;
  int32_t index = -1;
  EXPECT_FALSE(bits.FindFirst(false, index));
  bits.SetSize(20);
  bits.SetBit(3, true);
  // Setting a bit that is already set must not count it twice.
  bits.SetBit(3, true);
  bits.SetBit(17, true);
  EXPECT_EQ(bits.SetCount(), 2);
  EXPECT_TRUE(bits.GetBit(17));
  EXPECT_TRUE(bits.FindFirst(true, index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(bits.FindFirst(false, index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(bits.Data()[0], 0x08);  // bit 3 of byte 0

  TMemoryStream stream;
  bits.SaveToStream(stream);
  // Two 4-byte counts plus (20 + 7) div 8 = 3 data bytes.
  EXPECT_EQ(stream.Size(), 8 + 3);
  stream.SetPosition(0);
  TADBBitsArray copy;
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.BitCount(), 20);
  EXPECT_EQ(copy.SetCount(), 2);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(copy.GetBit(i), bits.GetBit(i)) << i;

  bits.SetSize(10);  // drops bit 17: recounted
  EXPECT_EQ(bits.SetCount(), 1);
  bits.SetSize(20);  // the dropped bit does not come back
  EXPECT_FALSE(bits.GetBit(17));

  EXPECT_EQ(TextOf([&] { bits.GetBit(20); }),
            "Invalid bit no = 20, number of bits = 20 - Native error: 10394");
  EXPECT_EQ(TextOf([&] { bits.SetBit(-1, true); }),
            "Invalid bit no = -1, number of bits = 20 - Native error: 10395");

  // All set: FindFirst(false) finds nothing; an empty set streams as 8 bytes.
  TADBBitsArray full;
  full.SetSize(9);
  for (int32_t i = 0; i < 9; ++i) full.SetBit(i, true);
  // Nine bits use one bit of the second byte. Its other seven bits are 0 but lie past BitCount, so
  // they must not be reported as a match.
  EXPECT_FALSE(full.FindFirst(false, index));
  TADBBitsArray empty;
  TMemoryStream emptyStream;
  empty.SaveToStream(emptyStream);
  EXPECT_EQ(emptyStream.Size(), 8);
}

TEST(ADBTypes, BitsArrayShortStreamsRaiseTheirCodes) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The explicit length is needed because the literal contains zero bytes, at which a plain C
  // string would end.
  const std::string count20("\x14\0\0\0", 4);
  const std::string set1("\x01\0\0\0", 4);
  // The streams break off in BitCount, in SetCount and in the data bytes in turn, each with its
  // own expected error; the last one is long enough but holds a negative BitCount.
  const Case cases[] = {
      {std::string("\x01\0", 2),
       "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes "
       "Read = 2 - Native error: 10401"},
      {count20 + "\x01",
       "Cannot read from stream. Position = 4, Stream size = 5, Block size = 4, "
       "Bytes Read = 1 - Native error: 10426"},
      {count20 + set1 + "\x01",
       "Cannot read from stream. Position = 8, Stream size = 9, Block "
       "size = 3, Bytes Read = 1 - Native error: 10402"},
      {std::string("\xFF\xFF\xFF\xFF", 4) + set1,
       "Invalid item count - ItemCount = -1 - Native error: 10401"},
  };
  for (const Case& c : cases) {
    TStringStream stream(c.bytes);
    TADBBitsArray bits;
    EXPECT_EQ(TextOf([&] { bits.LoadFromStream(stream); }), c.text);
  }
}

TEST(ADBTypes, BitsArrayStreamFormBytes) {
  // BitCount, SetCount (both Int32 little-endian), then the bytes, bit n in
  // byte n div 8 at bit n mod 8.
  const std::string stored("\x14\0\0\0\x02\0\0\0\x08\x00\x02", 11);
  TADBBitsArray bits;
  bits.SetSize(20);
  bits.SetBit(3, true);
  bits.SetBit(17, true);
  TMemoryStream out;
  bits.SaveToStream(out);
  EXPECT_EQ(std::string(static_cast<const char*>(out.Memory()), size_t(out.Size())), stored);
  TStringStream in(stored);
  TADBBitsArray back;
  back.LoadFromStream(in);
  EXPECT_EQ(back.BitCount(), 20);
  EXPECT_EQ(back.SetCount(), 2);
  EXPECT_TRUE(back.GetBit(3));
  EXPECT_TRUE(back.GetBit(17));
  EXPECT_FALSE(back.GetBit(16));
}

TEST(ADBTypes, BitsArrayCountBeyondTheStreamAllocatesNothing) {
  // Nine bytes claiming 2^31-1 bits: refused before the set is sized.
  const std::string hostile("\xFF\xFF\xFF\x7F\0\0\0\0\x01", 9);
  TLargestFreedBlock largest;
  {
    // The inner scope destroys the stream and the bit set before largest is read.
    TStringStream stream(hostile);
    TADBBitsArray bits;
    EXPECT_EQ(TextOf([&] { bits.LoadFromStream(stream); }),
              "Cannot read from stream. Position = 8, Stream size = 9, Block size = 268435456, "
              "Bytes Read = 1 - Native error: 10402");
    EXPECT_EQ(bits.BitCount(), 0);
  }
  EXPECT_LT(largest.Size(), 1024);
}

TEST(ADBTypes, UniqueNamesFromManyThreads) {
  // The random source behind the names is shared by every thread.
  std::vector<std::thread> threads;
  std::atomic<int> malformed{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::string name = MakeUniqueName("T");
        // The shortest well-formed name has four characters: the T, one digit, the dash and one
        // digit. Bad names are counted in an atomic and checked once all threads have joined.
        if (name.size() < 4 || name.find('-') == std::string::npos) ++malformed;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(malformed.load(), 0);
}

TEST(ADBTypes, RandomSourceLosesNoStepsAcrossThreads) {
  // Draws from many threads must advance the one generator exactly as many
  // draws from one thread do: no step lost or taken twice.
  constexpr int kThreads = 8;
  constexpr int kDraws = 5000;
  SetRandSeed(12345);
  for (int i = 0; i < kThreads * kDraws; ++i) ::Random(2147483647);
  const uint32_t sequentialEnd = GetRandSeed();
  // Same start and the same 40000 draws in total. The order in which threads take their turns does
  // not affect the final seed, but a lost or doubled step does.
  SetRandSeed(12345);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kDraws; ++i) ::Random(2147483647);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(GetRandSeed(), sequentialEnd);
  // Replaces the fixed seed, so that later draws in this process do not continue from a known
  // state.
  Randomize();
}

TEST(ADBTypes, SortedStringPtrArrayIsAPlainList) {
  std::string a = "A";
  std::string b = "B";
  // The list holds only the addresses of a and b, which must outlive it; IndexOf compares those
  // addresses, not the text.
  TADBSortedStringPtrArray<std::string> list;
  EXPECT_EQ(list.Add(&b), 0);
  EXPECT_EQ(list.Add(&a), 1);  // kept in the order added
  EXPECT_EQ(*list[0], "B");
  EXPECT_EQ(list.IndexOf(&a), 1);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOf(&b), -1);
  EXPECT_THROW(list.Items(1), ERangeError);
  EXPECT_THROW(list.Delete(5), ERangeError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ADBTypes, FreeRoutines) {
  uint8_t buffer[3] = {0, 0, 0};
  SetBit(true, 0, buffer);
  SetBit(true, 9, buffer);
  // Bit 23 is the last of the buffer: byte 2, position 7, so 0x80.
  SetBit(true, 23, buffer);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x02);
  EXPECT_EQ(buffer[2], 0x80);
  EXPECT_TRUE(GetBufferBit(9, buffer));
  EXPECT_FALSE(GetBufferBit(8, buffer));
  SetBit(false, 9, buffer);
  EXPECT_EQ(buffer[1], 0);

  // Two ticks reach the wrap to 0 and five more follow, 7 in all.
  EXPECT_EQ(TickDiff(5, 0xFFFFFFFE), 7u);
  EXPECT_EQ(TickDiff(10, 3), 7u);

  std::string password = "secret";
  // Taken before wiping, so the characters can be inspected once the string is empty.
  const char* storage = password.data();
  WipeString(password);
  EXPECT_TRUE(password.empty());
  // Index 0 is not checked, because emptying the string puts its terminator there.
  EXPECT_EQ(storage[1], '\xFF');  // the buffer kept by the string was overwritten
  EXPECT_EQ(storage[5], '\xFF');

  const std::string name = MakeUniqueName("TEMP_");
  ASSERT_EQ(name.rfind("TEMP_", 0), 0u) << name;
  const size_t dash = name.find('-');
  ASSERT_NE(dash, std::string::npos) << name;
  // 5 is the length of the prefix, which has no dash itself, so the first dash found is the
  // separator.
  const std::string first = name.substr(5, dash - 5);
  const std::string second = name.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(digits(first) && digits(second)) << name;
}
