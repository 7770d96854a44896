/*
 * Compares the temporary streams with plain byte vectors that model what they should hold, and
 * also looks into the temporary file by opening it a second time. Where enciphering matters, a
 * scope object sets the wipe flag before the stream is built, since the stream decides then
 * whether to encipher. The file is examined only after ReadAll, because that read makes the stream
 * write out its pending block. One test replays random operations on stream and model side by
 * side, once plain and once enciphered.
 */
#include "ADBTempStream.h"

#include "ADBConst.h"
#include "AnsiText.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Switches the engine's wipe flag for one test and puts it back afterwards.
class TWipeScope {
 public:
  // Declare it ahead of the stream it is meant for: the stream reads the flag when built, and is
  // then destroyed before the flag is put back.
  explicit TWipeScope(bool on) : old_(WipeMemory.load()) { WipeMemory = on; }
  ~TWipeScope() { WipeMemory = old_; }

 private:
  bool old_;
};

// Distinctive bytes: no 64-byte run repeats, so a run found in a file is a leak.
Bytes SeededPattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  // The mask changes only the low five bits, so every byte stays at 0x20 or above. Data is thus
  // never zero and can be told from a zero-filled gap, and the same seed gives the same bytes
  // again.
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t("TORVANE-data "[i % 13] ^ (rng() & 0x1F));
  return out;
}

Bytes FileBytes(const std::u16string& name) {
  std::ifstream in(WideToUtf8(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ReadAll(TStream& s) {
  Bytes out(size_t(s.Size()));
  s.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
  return out;
}

bool Contains(const Bytes& hay, const uint8_t* needle, size_t n) {
  return std::search(hay.begin(), hay.end(), needle, needle + n) != hay.end();
}

}  // namespace

TEST(ADBTempFileStream, SmallWritesEvictionAndShortReads) {
  TWipeScope wipe(false);
  TADBTempFileStream s;
  const Bytes data = SeededPattern(300, 1);
  for (int i = 0; i < 3; ++i) {
    s.Seek(i * 100, TSeekOrigin::soBeginning);
    ASSERT_EQ(s.Write(data.data() + i * 100, 100), 100);
  }
  // A distant block takes the cache over.
  const uint8_t far = 0x5C;
  // Position 163847 lies in block 5, so block 0 leaves the cache, and the read of the first 300
  // bytes further down has to come from the file.
  s.Seek(5 * TempStreamBlockSize + 7, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Write(&far, 1), 1);
  uint8_t back = 0;
  s.Seek(5 * TempStreamBlockSize + 7, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Read(&back, 1), 1);
  EXPECT_EQ(back, far);
  Bytes got(300);
  s.Seek(0, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Read(got.data(), 300), 300);
  EXPECT_TRUE(got == data);
  // The gap between the two writes reads as zeros.
  Bytes gap(1000);
  s.Seek(300, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Read(gap.data(), 1000), 1000);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));

  TADBTempFileStream small;
  ASSERT_EQ(small.Write(data.data(), 100), 100);
  small.Seek(0, TSeekOrigin::soBeginning);
  Bytes two(200);
  // The first call gives the 100 bytes there are; the second starts at the end and gives 0.
  EXPECT_EQ(small.Read(two.data(), 200), 100);
  EXPECT_EQ(small.Read(two.data(), 200), 0);
  small.Seek(-5, TSeekOrigin::soBeginning);
  EXPECT_EQ(small.Read(two.data(), 10), 0);
  EXPECT_EQ(small.Write(two.data(), 10), 0);
}

TEST(ADBTempFileStream, FileIsNewInTheTempFolderAndGoesWithTheStream) {
  std::u16string name;
  {
    TADBTempFileStream s;
    name = s.FileName();
    const std::string path = WideToUtf8(name);
    const std::string folder = WideToUtf8(TempDirectory());
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    // The name is expected directly behind the folder text, so TempDirectory() has to end with its
    // separator.
    EXPECT_EQ(path.substr(folder.size(), 3), "ADB") << path;
    EXPECT_TRUE(FileExists(path));
    // 100000 bytes fill three blocks and leave 1696 in the fourth, which is still pending when the
    // stream is destroyed.
    const Bytes data = SeededPattern(100000, 2);
    ASSERT_EQ(s.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
  }
  EXPECT_FALSE(FileExists(WideToUtf8(name)));

  // Also when the temporary stream fails half-way through its use.
  std::u16string second;
  try {
    TADBTemporaryStream t;
    t.SetSize(2 * TemporaryStreamMemoryLimit);
    ASSERT_NE(t.TempFileStream(), nullptr);
    // The name is kept outside the try block, so it is still known after unwinding has destroyed
    // the stream.
    second = t.TempFileStream()->FileName();
    EXPECT_TRUE(FileExists(WideToUtf8(second)));
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(second.empty());
  EXPECT_FALSE(FileExists(WideToUtf8(second)));
}

TEST(ADBTempFileStream, EncipheredFileHoldsNoPlainBlock) {
  TWipeScope wipe(true);
  TADBTempFileStream s;
  ASSERT_TRUE(s.Enciphered());
  Bytes model = SeededPattern(3 * TempStreamBlockSize + 1234, 3);
  ASSERT_EQ(s.Write(model.data(), int64_t(model.size())), int64_t(model.size()));

  // Grow across block boundaries, write into the middle, shrink into a block.
  s.SetSize(5 * TempStreamBlockSize + 17);
  model.resize(5 * TempStreamBlockSize + 17, 0);
  // The patch covers bytes 65286 to 98553: the last 250 of block 1, all of block 2 and the first
  // 250 of block 3, so one write meets two partial blocks and a fully covered one.
  const Bytes patch = SeededPattern(TempStreamBlockSize + 500, 4);
  s.Seek(2 * TempStreamBlockSize - 250, TSeekOrigin::soBeginning);
  ASSERT_EQ(s.Write(patch.data(), int64_t(patch.size())), int64_t(patch.size()));
  std::copy(patch.begin(), patch.end(), model.begin() + 2 * TempStreamBlockSize - 250);
  // 130973 ends inside block 3, which has to be enciphered again as a unit of 32669 bytes. The
  // growth that follows makes it a full block again and adds 3000 bytes of block 4.
  s.SetSize(4 * TempStreamBlockSize - 99);
  model.resize(4 * TempStreamBlockSize - 99);
  s.SetSize(4 * TempStreamBlockSize + 3000);
  model.resize(4 * TempStreamBlockSize + 3000, 0);

  EXPECT_TRUE(ReadAll(s) == model);
  const Bytes file = FileBytes(s.FileName());
  EXPECT_EQ(int64_t(file.size()), s.Size());
  // Windows of 64 bytes start every 61 bytes, so a stored plain run of 124 bytes or more contains
  // a whole window. All-zero windows are skipped, as they are not distinctive.
  for (size_t at = 0; at + 64 <= model.size(); at += 61) {
    if (std::all_of(model.begin() + at, model.begin() + at + 64, [](uint8_t b) { return b == 0; }))
      continue;
    ASSERT_FALSE(Contains(file, model.data() + at, 64)) << "plain bytes at " << at;
  }
}

// Every block is enciphered on its own from the IV with the stream's one key:
// equal plain blocks are stored alike, a short last block is stored as the
// head of a full one, and none of them is stored plain.
TEST(ADBTempFileStream, EachEncipheredBlockStartsFromTheIV) {
  TWipeScope wipe(true);
  TADBTempFileStream s;
  ASSERT_TRUE(s.Enciphered());
  const Bytes block = SeededPattern(TempStreamBlockSize, 9);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(s.Write(block.data(), TempStreamBlockSize), TempStreamBlockSize);
  // 1000 bytes are 125 cipher blocks of 8. The comparison at the end takes the first 124 of them,
  // 992 bytes, and leaves out the last.
  ASSERT_EQ(s.Write(block.data(), 1000), 1000);
  // Reading also writes out the pending short block; until then the file holds only the enciphered
  // zeros that growing the stream put there.
  EXPECT_TRUE(ReadAll(s).size() == size_t(3 * TempStreamBlockSize + 1000));
  const Bytes file = FileBytes(s.FileName());
  ASSERT_EQ(file.size(), size_t(3 * TempStreamBlockSize + 1000));
  const Bytes first(file.begin(), file.begin() + TempStreamBlockSize);
  EXPECT_FALSE(first == block);
  for (int i = 1; i < 3; ++i)
    EXPECT_TRUE(Bytes(file.begin() + i * TempStreamBlockSize,
                      file.begin() + (i + 1) * TempStreamBlockSize) == first)
        << "block " << i;
  // CTS enciphers whole 8-byte blocks alike up to the tail of a short unit.
  EXPECT_TRUE(
      Bytes(file.begin() + 3 * TempStreamBlockSize, file.begin() + 3 * TempStreamBlockSize + 992) ==
      Bytes(first.begin(), first.begin() + 992));
}

// Random reads, writes, seeks and sizes against a plain vector, with and
// without enciphering: block boundaries, the pending block and the cache must
// never show in the bytes.
TEST(ADBTempFileStream, BehavesLikeAByteVector) {
  for (bool wipeOn : {false, true}) {
    TWipeScope wipe(wipeOn);
    TADBTempFileStream s;
    Bytes model;
    int64_t position = 0;
    // Fixed seeds repeat the same sequence in every run, so a failing step number can be reached
    // again.
    std::mt19937 rng(wipeOn ? 77 : 78);
    for (int step = 0; step < 400; ++step) {
      const int op = int(rng() % 10);
      const int64_t span = 4 * TempStreamBlockSize;
      if (op < 4) {
        position = int64_t(rng() % uint32_t(span));
        s.Seek(position, TSeekOrigin::soBeginning);
        // Lengths run from 1 to 34768 bytes, so a write can touch up to three blocks. The position
        // may lie past the end; the model then fills the gap with zeros, as the stream must.
        const Bytes data = SeededPattern(1 + rng() % (TempStreamBlockSize + 2000), rng());
        ASSERT_EQ(s.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
        if (model.size() < size_t(position) + data.size()) model.resize(position + data.size(), 0);
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += int64_t(data.size());
      } else if (op < 8) {
        position = int64_t(rng() % uint32_t(span + 100));
        s.Seek(position, TSeekOrigin::soBeginning);
        Bytes got(1 + rng() % (2 * TempStreamBlockSize));
        const int64_t n = s.Read(got.data(), int64_t(got.size()));
        // A position past the end gives a negative difference, which is raised to 0; otherwise the
        // count stops at the end of the model.
        const int64_t want = std::max<int64_t>(
            0, std::min<int64_t>(int64_t(got.size()), int64_t(model.size()) - position));
        ASSERT_EQ(n, want) << "step " << step;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, model.begin() + position))
            << "step " << step;
      } else {
        const int64_t size = int64_t(rng() % uint32_t(span));
        s.SetSize(size);
        model.resize(size_t(size), 0);
      }
      ASSERT_EQ(s.Size(), int64_t(model.size()));
    }
    EXPECT_TRUE(ReadAll(s) == model);
  }
}

TEST(ADBTemporaryStream, MovesToAFileOnlyWhenItsSizeIsSetAboveTheLimit) {
  TWipeScope wipe(false);
  TADBTemporaryStream s;
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(s.BlockSize, TempStreamBlockSize);
  const Bytes first = SeededPattern(1000, 5);
  ASSERT_EQ(s.Write(first.data(), 1000), 1000);
  s.Seek(400, TSeekOrigin::soBeginning);
  // This size is above the limit of 1048576, so the 1000 bytes move to a file, and position 400
  // has to survive the move.
  s.SetSize(2000000);
  ASSERT_FALSE(s.InMemory());
  EXPECT_EQ(s.MemoryStream(), nullptr);
  ASSERT_NE(s.TempFileStream(), nullptr);
  EXPECT_EQ(s.Position(), 400);
  EXPECT_EQ(s.Size(), 2000000);
  const Bytes all = ReadAll(s);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), all.begin()));
  EXPECT_TRUE(std::all_of(all.begin() + 1000, all.end(), [](uint8_t b) { return b == 0; }));
  // Shrinking below the position moves the position to the end.
  s.Seek(1500000, TSeekOrigin::soBeginning);
  s.SetSize(600);
  EXPECT_EQ(s.Position(), 600);
  EXPECT_FALSE(s.InMemory());

  TADBTemporaryStream grown;
  const Bytes big = SeededPattern(TemporaryStreamMemoryLimit + 50000, 6);
  // 1098576 bytes go in by Write alone and stay in memory, since only SetSize compares with the
  // limit.
  ASSERT_EQ(grown.Write(big.data(), int64_t(big.size())), int64_t(big.size()));
  EXPECT_TRUE(grown.InMemory());
  grown.SetSize(TemporaryStreamMemoryLimit);  // not above the limit: stays
  EXPECT_TRUE(grown.InMemory());
  EXPECT_EQ(grown.Size(), TemporaryStreamMemoryLimit);
}

TEST(ADBTemporaryStream, EncipheredSpillKeepsTheContent) {
  TWipeScope wipe(true);
  TADBTemporaryStream s;
  const Bytes data = SeededPattern(TemporaryStreamMemoryLimit - 10, 9);
  ASSERT_EQ(s.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
  // One byte above the limit is the smallest size that forces the move.
  s.SetSize(TemporaryStreamMemoryLimit + 1);
  ASSERT_FALSE(s.InMemory());
  EXPECT_TRUE(s.TempFileStream()->Enciphered());
  const Bytes all = ReadAll(s);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
  const Bytes file = FileBytes(s.TempFileStream()->FileName());
  EXPECT_FALSE(Contains(file, data.data() + 5000, 64));
}
