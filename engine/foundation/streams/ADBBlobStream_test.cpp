/*
 * Exercises the BLOB view by writing a value through it and then looking at both sides: the raw
 * bytes in the underlying stream, and the value read back through a second view. The second view
 * is opened from the first one's descriptor, so BlockCount and DataSize must be current when it is
 * taken. Two tests replace the underlying bytes with damaged forms and expect a particular error
 * code from the open or the read. The first view does not notice such a replacement, so from then
 * on only its saved descriptor and block positions are used. The underlying stream is declared
 * before its views because they hold a plain pointer to it.
 */
#include "ADBBlobStream.h"

#include "ADBCompression.h"
#include "ADBExcept.h"
#include "ADBTempStream.h"
#include "ADBTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and
// platform. The literal has 15 characters before its terminator, hence the modulus, and so small
// an alphabet keeps the text compressible.
Bytes Text(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t("abcdefgh 0123\r\n"[rng() % 15]);
  return out;
}

// Shifts bytes in from the highest one down, so the result does not depend on the host's byte
// order: 64 00 00 00 (hex) with n = 4 gives 100. The caller must keep at + n within b and n at 8
// or less.
uint64_t LE(const Bytes& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// Returns the raw stored form, any prefix included, and leaves the stream's position at the end of
// what was read.
Bytes StreamBytes(TStream& s) {
  Bytes out(size_t(s.Size()));
  s.Seek(0, TSeekOrigin::soBeginning);
  s.Read(out.data(), int64_t(out.size()));
  return out;
}

// Unlike StreamBytes this checks the count, so a short read fails the test instead of leaving
// zeros at the end of the result. The view ends up positioned at its end.
Bytes ReadView(TStream& s) {
  Bytes out(size_t(s.Size()));
  s.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
  return out;
}

// BlockCount and DataSize stay 0, so the result fits only a new BLOB; a stored value is reopened
// with the descriptor its writer kept up to date.
TADBBLOBDescriptor Descriptor(uint8_t algorithm, uint8_t level, int32_t blockSize,
                              int64_t dataPosition = 0) {
  TADBBLOBDescriptor d;
  d.CompressionAlgorithm = algorithm;
  d.CompressionLevel = level;
  d.BlockSize = blockSize;
  d.DataPosition = dataPosition;
  return d;
}

// A stream that cannot be positioned beyond its end.
class TClampingStream : public TMemoryStream {
 public:
  // Resolves the origin to an absolute position first and clamps that to 0..Size(). On an empty
  // stream a seek to 50 therefore lands on 0, and the caller can tell from the result that the
  // position was not reached.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent
                             ? TMemoryStream::Seek(0, TSeekOrigin::soCurrent)
                             : Size();
    return TMemoryStream::Seek(std::clamp<int64_t>(base + offset, 0, Size()),
                               TSeekOrigin::soBeginning);
  }
};

}  // namespace

// Pins the block layout field by field. 250 bytes with a block size of 100 give blocks of 100, 100
// and 50, the first header directly behind the 7-byte prefix.
TEST(ADBCompressedBLOBStream, StoredBlockLayout) {
  TADBTemporaryStream under;
  const Bytes prefix = {1, 2, 3, 4, 5, 6, 7};
  under.Write(prefix.data(), 7);
  const Bytes value = Text(250);
  TADBCompressedBLOBStream blob(&under, Descriptor(caZLIB, 6, 100, 7), true);
  ASSERT_EQ(blob.Write(value.data(), 250), 250);
  EXPECT_EQ(blob.Descriptor().BlockCount, 3);
  EXPECT_EQ(blob.Descriptor().DataSize, 250);
  EXPECT_EQ(blob.Descriptor().BlockSize, 100);

  const Bytes raw = StreamBytes(under);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), raw.begin()));
  size_t at = 7;
  int64_t storedTotal = 0;
  for (int block = 0; block < 3; ++block) {
    const int32_t n = block < 2 ? 100 : 50;
    void* packed = nullptr;
    int32_t packedSize = 0;
    // Compressing the same slice again must give identical bytes, which holds because blocks are
    // compressed independently with the value's algorithm and level.
    ASSERT_TRUE(CompressBuffer(caZLIB, 6, value.data() + block * 100, n, packed, packedSize));
    EXPECT_EQ(LE(raw, at, 4), uint64_t(packedSize));
    EXPECT_EQ(LE(raw, at + 4, 4), uint64_t(n));
    EXPECT_EQ(LE(raw, at + 8, 4), CalcCRC32(0, value.data() + block * 100, n));
    EXPECT_EQ(LE(raw, at + 12, 8), uint64_t(packedSize) + 20);
    EXPECT_EQ(0, std::memcmp(raw.data() + at + 20, packed, size_t(packedSize)));
    EXPECT_EQ(blob.BlockHeaders().Positions(block), int64_t(at));
    FreeCompressionBuffer(packed);
    // The next header follows without a gap, so the running offset must match both the view's
    // recorded position and, after the last block, the size of the whole stream.
    at += 20 + size_t(packedSize);
    storedTotal += packedSize;
  }
  EXPECT_EQ(raw.size(), at);
  EXPECT_EQ(blob.GetBLOBStreamSize(), int64_t(at));
  EXPECT_EQ(blob.CompressedSize(), storedTotal);
  // The rate is the percentage saved, counted without the 20-byte headers: 125 stored bytes for
  // 250 would give 50.
  EXPECT_DOUBLE_EQ(blob.CompressionRate(), (1.0 - double(storedTotal) / 250.0) * 100.0);

  // Reopened from its descriptor the value reads back whole and in pieces.
  TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
  EXPECT_EQ(again.Size(), 250);
  EXPECT_TRUE(ReadView(again) == value);
  Bytes piece(30);
  // Bytes 90 to 119 straddle a block border: 10 come from block 0 and 20 from block 1. The
  // position is then 120, which is why the current block is 1.
  again.Seek(90, TSeekOrigin::soBeginning);
  ASSERT_EQ(again.Read(piece.data(), 30), 30);
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), value.begin() + 90));
  EXPECT_EQ(again.CurrentBlock(), 1);
}

TEST(ADBCompressedBLOBStream, StoredFormBytes) {
  // Three PPM blocks of 8, 8 and 4 bytes behind a 2-byte prefix: headers
  // (stored size, uncompressed size, CRC-32 from 0, distance) and the coder's
  // bytes. PPM is the engine's own coder, so the whole form is pinned.
  const std::string hex =
      "aabb10000000080000009ce5a2482400000000000000116000009cb97243287d52eee9ed0cc01100000008000000"
      "83f76761250000000000000011600000a08af35d305bcffffffe6000000d000000040000003ee0f8cf2100000000"
      "00000011600000a7b3bbaee04063b000";
  // The 20 characters split into 8, 8 and 4. In the hex the stored sizes are 16, 17 and 13, so the
  // distances are 36, 37 and 33, the headers lie at 2, 38 and 75, and the whole form takes 108
  // bytes.
  const std::string text = "0123456789ABCDEFGHIJ";
  const Bytes value(text.begin(), text.end());
  TADBTemporaryStream under;
  const Bytes prefix = {0xAA, 0xBB};
  under.Write(prefix.data(), 2);
  // Copied out because the writing view is gone by the time the pinned bytes are reopened.
  TADBBLOBDescriptor stored;
  {
    TADBCompressedBLOBStream blob(&under, Descriptor(caPPM, 1, 8, 2), true);
    ASSERT_EQ(blob.Write(value.data(), 20), 20);
    stored = blob.Descriptor();
  }
  EXPECT_EQ(stored.BlockCount, 3);
  EXPECT_EQ(HexOfBytes(StreamBytes(under)), hex);

  // The pinned bytes read back as the value.
  Bytes raw;
  // Two hex digits make one byte; the bound i + 1 < size keeps substr from taking half a pair.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    raw.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  TADBTemporaryStream again;
  again.Write(raw.data(), int64_t(raw.size()));
  TADBCompressedBLOBStream view(&again, stored, false, true);
  EXPECT_TRUE(ReadView(view) == value);
}

TEST(ADBCompressedBLOBStream, DefaultBlockSizeSplitsLargeValues) {
  EXPECT_EQ(DefaultBLOBBlockSize(0), 102400);
  EXPECT_EQ(DefaultBLOBBlockSize(3), 524288);
  EXPECT_EQ(DefaultBLOBBlockSize(5), 1048576);
  EXPECT_EQ(DefaultBLOBBlockSize(9), 1572864);
  TADBTemporaryStream under;
  // A block size of 0 asks for the default of level 5. It must show up in the descriptor too,
  // since a later open takes the block size from there.
  TADBCompressedBLOBStream blob(&under, Descriptor(caZLIB, 5, 0), true);
  EXPECT_EQ(blob.BlockSize, 1048576);
  EXPECT_EQ(blob.Descriptor().BlockSize, 1048576);
  const Bytes value = Text(2500000, 2);
  ASSERT_EQ(blob.Write(value.data(), int64_t(value.size())), int64_t(value.size()));
  ASSERT_EQ(blob.Descriptor().BlockCount, 3);
  EXPECT_EQ(blob.BlockHeaders().Headers(0).UncompressedSize, 1048576);
  EXPECT_EQ(blob.BlockHeaders().Headers(1).UncompressedSize, 1048576);
  // 2500000 - 2097152 leaves 402848 bytes for the last block.
  EXPECT_EQ(blob.BlockHeaders().Headers(2).UncompressedSize, 2500000 - 2 * 1048576);
  TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
  EXPECT_TRUE(ReadView(again) == value);
}

// 2100 bytes make blocks of 1000, 1000 and 100. The 10 bytes appended fit into the last one, so it
// grows to 110 and is rewritten at the same position, with no fourth block.
TEST(ADBCompressedBLOBStream, AppendRewritesOnlyThePartialLastBlock) {
  TADBTemporaryStream under;
  TADBCompressedBLOBStream blob(&under, Descriptor(caBZIP, 9, 1000), true);
  Bytes value = Text(2100, 3);
  ASSERT_EQ(blob.Write(value.data(), 2100), 2100);
  ASSERT_EQ(blob.Descriptor().BlockCount, 3);
  const int64_t thirdAt = blob.BlockHeaders().Positions(2);
  const Bytes more = Text(10, 4);
  ASSERT_EQ(blob.Write(more.data(), 10), 10);
  value.insert(value.end(), more.begin(), more.end());
  EXPECT_EQ(blob.Descriptor().BlockCount, 3);
  EXPECT_EQ(blob.BlockHeaders().Positions(2), thirdAt);
  EXPECT_EQ(blob.BlockHeaders().Headers(2).UncompressedSize, 110);
  // Writing before the end writes nothing.
  blob.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(blob.Write(more.data(), 10), 0);
  EXPECT_EQ(blob.Size(), 2110);
  TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
  EXPECT_TRUE(ReadView(again) == value);
}

TEST(ADBCompressedBLOBStream, WritingPastTheEndFillsTheGapWithZeros) {
  TADBTemporaryStream under;
  TADBCompressedBLOBStream blob(&under, Descriptor(caPPM, 2, 64), true);
  const Bytes value = Text(100, 5);
  ASSERT_EQ(blob.Write(value.data(), 100), 100);
  // Seeking past the end is allowed and does not change the size, whereas a target before the
  // start is clamped to 0. The second seek moves the position, so 200 has to be set again before
  // the write.
  EXPECT_EQ(blob.Seek(100, TSeekOrigin::soEnd), 200);
  EXPECT_EQ(blob.Seek(-5, TSeekOrigin::soBeginning), 0);
  blob.Seek(200, TSeekOrigin::soBeginning);
  const uint8_t one = 0x42;
  ASSERT_EQ(blob.Write(&one, 1), 1);
  EXPECT_EQ(blob.Size(), 201);
  Bytes expected = value;
  expected.resize(200, 0);
  expected.push_back(one);
  TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
  EXPECT_TRUE(ReadView(again) == expected);
  // 201 bytes are three blocks of 64 plus 9. The gap first fills up the second block, which held
  // 36 bytes, and then runs on into new ones.
  EXPECT_EQ(again.Descriptor().BlockCount, 4);
}

// Takes one value through a cut on a block border, a cut inside a block, an append and a growth.
// The local copy in value follows each step and is what the view is compared with.
TEST(ADBCompressedBLOBStream, Truncate) {
  for (uint8_t algorithm : {caZLIB, caBZIP, caPPM}) {
    TADBTemporaryStream under;
    TADBCompressedBLOBStream blob(&under, Descriptor(algorithm, 1, 500), true);
    Bytes value = Text(2300, 6);
    ASSERT_EQ(blob.Write(value.data(), 2300), 2300);
    // Puts the position beyond the coming cut, so that SetSize has to pull it back to the new end,
    // 1000.
    blob.Seek(2000, TSeekOrigin::soBeginning);
    // A multiple of the block size drops whole blocks.
    blob.SetSize(1000);
    EXPECT_EQ(blob.Descriptor().BlockCount, 2);
    EXPECT_EQ(blob.Descriptor().DataSize, 1000);
    EXPECT_EQ(blob.Position(), 1000);
    value.resize(1000);
    EXPECT_TRUE(ReadView(blob) == value);
    // Inside a block: that block is recompressed with its first bytes.
    blob.SetSize(730);
    value.resize(730);
    EXPECT_EQ(blob.Descriptor().BlockCount, 2);
    EXPECT_EQ(blob.BlockHeaders().Headers(1).UncompressedSize, 230);
    // The underlying stream must end right behind the recompressed block; leftovers of the longer
    // form would make it larger.
    EXPECT_EQ(blob.GetBLOBStreamSize(),
              blob.BlockHeaders().Positions(1) + 20 + blob.BlockHeaders().Headers(1).StoredSize);
    // Appending after a cut continues the value.
    blob.Seek(0, TSeekOrigin::soEnd);
    const Bytes tail = Text(900, 7);
    ASSERT_EQ(blob.Write(tail.data(), 900), 900);
    value.insert(value.end(), tail.begin(), tail.end());
    TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
    // The cast makes the message show a number; a uint8_t would be printed as a character.
    EXPECT_TRUE(ReadView(again) == value) << int(algorithm);
    // Growing appends zeros.
    again.SetSize(2000);
    value.resize(2000, 0);
    EXPECT_TRUE(ReadView(again) == value) << int(algorithm);
  }
}

TEST(ADBCompressedBLOBStream, DamagedStoredFormRaisesItsCode) {
  TADBTemporaryStream under;
  TADBCompressedBLOBStream blob(&under, Descriptor(caZLIB, 6, 100), true);
  const Bytes value = Text(300, 8);
  ASSERT_EQ(blob.Write(value.data(), 300), 300);
  const TADBBLOBDescriptor stored = blob.Descriptor();
  const int64_t second = blob.BlockHeaders().Positions(1);
  const Bytes good = StreamBytes(under);

  // Emptying the stream first matters for the shortened forms: otherwise the tail of the previous
  // contents would stay behind them.
  auto reopen = [&](const Bytes& raw) {
    under.SetSize(0);
    under.Seek(0, TSeekOrigin::soBeginning);
    under.Write(raw.data(), int64_t(raw.size()));
  };
  Bytes buffer(300);

  Bytes crc = good;
  // Offset 8 is the first byte of the stored CRC-32. The open does not decompress, so it succeeds,
  // and the mismatch surfaces only when the second block is read.
  crc[second + 8] ^= 0x01;
  reopen(crc);
  {
    TADBCompressedBLOBStream damaged(&under, stored, false);
    EXPECT_EQ(damaged.Read(buffer.data(), 100), 100);  // the first block is sound
    EXPECT_EQ(NativeErrorOf([&] { damaged.Read(buffer.data(), 10); }), 10089);
  }

  Bytes data = good;
  // 25 is 20 header bytes plus 5, a byte inside the compressed data. Depending on what the coder
  // makes of it, either decompression fails or the CRC does not match, so two codes are accepted.
  data[second + 25] ^= 0xFF;
  reopen(data);
  {
    TADBCompressedBLOBStream damaged(&under, stored, false);
    damaged.Seek(150, TSeekOrigin::soBeginning);
    const int32_t code = NativeErrorOf([&] { damaged.Read(buffer.data(), 10); });
    EXPECT_TRUE(code == 10087 || code == 10089) << code;
  }

  Bytes size = good;
  // 99 lies within 1..100, so the open accepts it and the disagreement with the real 100 bytes
  // shows only on reading.
  size[second + 4] = 99;  // the header claims 99 uncompressed bytes
  reopen(size);
  {
    TADBCompressedBLOBStream damaged(&under, stored, false);
    damaged.Seek(100, TSeekOrigin::soBeginning);
    const int32_t code = NativeErrorOf([&] { damaged.Read(buffer.data(), 10); });
    EXPECT_TRUE(code == 10087 || code == 10088) << code;
  }

  // The last block's data cut short: its distance now points past the end,
  // which the open refuses at once (never seeking beyond the stream).
  reopen(Bytes(good.begin(), good.end() - 10));
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream damaged(&under, stored, false); }), 10083);

  // Leaves 10 of the second header's 20 bytes, so the open fails on reading the header itself,
  // with a code of its own.
  reopen(Bytes(good.begin(), good.begin() + second + 10));
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream damaged(&under, stored, false); }), 10082);

  Bytes distance = good;
  // A distance of 0 would lead from the header back to itself, and following it would never reach
  // the third block.
  for (int i = 0; i < 8; ++i) distance[second + 12 + i] = 0;
  reopen(distance);
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream damaged(&under, stored, false); }), 10083);

  // A data position the underlying stream cannot reach.
  TClampingStream small;
  TADBBLOBDescriptor far = stored;
  far.DataPosition = 50;
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream b(&small, far, false); }), 10103);
}

// With algorithm 0 there are no headers, so view position p is underlying position 3 + p, and 50
// bytes bring the stream to 53.
TEST(ADBCompressedBLOBStream, UncompressedViewIsTheStreamShifted) {
  TADBTemporaryStream under;
  const Bytes prefix = {9, 9, 9};
  under.Write(prefix.data(), 3);
  TADBCompressedBLOBStream blob(&under, Descriptor(caNone, 0, 0, 3), true);
  const Bytes value = Text(50, 9);
  ASSERT_EQ(blob.Write(value.data(), 50), 50);
  EXPECT_EQ(blob.Size(), 50);
  EXPECT_EQ(blob.Position(), 50);
  EXPECT_EQ(under.Size(), 53);
  EXPECT_EQ(blob.Descriptor().DataSize, 50);
  blob.Seek(10, TSeekOrigin::soBeginning);
  uint8_t b = 0;
  ASSERT_EQ(blob.Read(&b, 1), 1);
  EXPECT_EQ(b, value[10]);
  blob.SetSize(20);
  EXPECT_EQ(under.Size(), 23);
  TADBCompressedBLOBStream again(&under, blob.Descriptor(), false);
  EXPECT_TRUE(ReadView(again) == Bytes(value.begin(), value.begin() + 20));
  TADBBLOBDescriptor tooLong = blob.Descriptor();
  // 21 bytes from position 3 would need a stream of 24, but the cut left 23, so the open refuses
  // the descriptor.
  tooLong.DataSize = 21;
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream b2(&under, tooLong, false); }), 10081);
}

TEST(ADBCompressedBLOBStream, ReadOnlyViewRefusesChanges) {
  TADBTemporaryStream under;
  TADBBLOBDescriptor d;
  {
    TADBCompressedBLOBStream blob(&under, Descriptor(caZLIB, 1, 64), true);
    const Bytes value = Text(100, 10);
    blob.Write(value.data(), 100);
    d = blob.Descriptor();
  }
  TADBCompressedBLOBStream view(&under, d, false, true);
  EXPECT_EQ(view.Size(), 100);
  // At the end a write would be a valid append, so the error raised can come only from the view
  // being read-only.
  view.Seek(0, TSeekOrigin::soEnd);
  const uint8_t one = 1;
  EXPECT_EQ(NativeErrorOf([&] { view.Write(&one, 1); }), 10115);
  EXPECT_EQ(NativeErrorOf([&] { view.SetSize(10); }), 10116);
  EXPECT_EQ(view.Size(), 100);
}

TEST(ADBCompressedBLOBStream, HostileHeadersAreRefusedWhenOpened) {
  // A sound value of two blocks (100 + 50 bytes); each case damages one
  // header field. None of them may size memory, the value or an append
  // position from the stored bytes: the open itself raises.
  TADBTemporaryStream under;
  TADBCompressedBLOBStream blob(&under, Descriptor(caZLIB, 6, 100), true);
  const Bytes value = Text(150, 12);
  ASSERT_EQ(blob.Write(value.data(), 150), 150);
  const TADBBLOBDescriptor stored = blob.Descriptor();
  const size_t second = size_t(blob.BlockHeaders().Positions(1));
  const Bytes good = StreamBytes(under);

  // Patches the low n bytes of v into a copy of the sound form in little-endian order, so cases do
  // not build on each other: 101 with n = 4 becomes 65 00 00 00 in hex.
  auto with = [&](size_t at, uint64_t v, int n) {
    Bytes raw = good;
    for (int i = 0; i < n; ++i) raw[at + i] = uint8_t(v >> (8 * i));
    return raw;
  };
  const struct {
    const char* what;
    Bytes raw;
    TADBBLOBDescriptor descriptor;
    int32_t code;
  } cases[] = {
      {"stored size of 1 GiB", with(0, 0x40000000, 4), stored, 10083},
      {"uncompressed size negative", with(second + 4, 0x80000000u, 4), stored, 10088},
      {"uncompressed size 1.5 GiB", with(4, 0x60000000, 4), stored, 10088},
      {"uncompressed size beyond the block size", with(second + 4, 101, 4), stored, 10088},
      {"last distance 1 GiB away", with(second + 12, 0x40000000, 8), stored, 10083},
      {"distance into the block's own data", with(12, 21, 8), stored, 10083},
      {"distance near the largest Int64", with(12, 0x7FFFFFFFFFFFFFF0ull, 8), stored, 10083},
      {"distance negative", with(12, 0xFFFFFFFFFFFFFFFFull, 8), stored, 10083},
  };
  // Only constructing the view is inside the lambda, which proves that the open raises, before any
  // read.
  for (const auto& c : cases) {
    under.SetSize(0);
    under.Seek(0, TSeekOrigin::soBeginning);
    under.Write(c.raw.data(), int64_t(c.raw.size()));
    EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream b(&under, c.descriptor, false); }),
              c.code)
        << c.what;
  }

  // The message of a distance that overflows names a saturated position.
  const Bytes far = with(second + 12, 0x7FFFFFFFFFFFFFF0ull, 8);
  under.SetSize(0);
  under.Seek(0, TSeekOrigin::soBeginning);
  under.Write(far.data(), int64_t(far.size()));
  EXPECT_NE(TextOf([&] {
              TADBCompressedBLOBStream b(&under, stored, false);
            }).find("Cannot set stream position to 9223372036854775807."),
            std::string::npos);

  // A negative stored size passes the distance check; the read refuses it
  // before allocating anything for it.
  for (const uint32_t size : {0xFFFFFFF0u, 0x80000000u}) {
    const Bytes raw = with(second, size, 4);
    under.SetSize(0);
    under.Seek(0, TSeekOrigin::soBeginning);
    under.Write(raw.data(), int64_t(raw.size()));
    TLargestFreedBlock largest;
    {
      TADBCompressedBLOBStream damaged(&under, stored, false);
      damaged.Seek(100, TSeekOrigin::soBeginning);
      Bytes buffer(10);
      EXPECT_EQ(NativeErrorOf([&] { damaged.Read(buffer.data(), 10); }), 10086) << size;
    }
    // Taken as unsigned, the two sizes would mean about 4 GB and 2 GB, far above this limit.
    EXPECT_LT(largest.Size(), 4096) << size;
  }

  // Without a block size in the descriptor, the first header cannot declare a
  // block larger than the largest default.
  TADBBLOBDescriptor noSize = stored;
  noSize.BlockSize = 0;
  const Bytes huge = with(4, 0x60000000, 4);
  under.SetSize(0);
  under.Seek(0, TSeekOrigin::soBeginning);
  under.Write(huge.data(), int64_t(huge.size()));
  EXPECT_EQ(NativeErrorOf([&] { TADBCompressedBLOBStream b(&under, noSize, false); }), 10088);

  // The sound form still opens, reads and appends after its last block.
  under.SetSize(0);
  under.Seek(0, TSeekOrigin::soBeginning);
  under.Write(good.data(), int64_t(good.size()));
  TADBCompressedBLOBStream again(&under, stored, false);
  EXPECT_TRUE(ReadView(again) == value);
  again.Seek(0, TSeekOrigin::soEnd);
  // The last block takes 50 of the 60 bytes and a third block the other 10. The limit on the
  // stream's growth below shows that the append went directly behind the stored data.
  ASSERT_EQ(again.Write(value.data(), 60), 60);
  EXPECT_EQ(again.Size(), 210);
  EXPECT_LE(under.Size(), int64_t(good.size()) + 400);
}
