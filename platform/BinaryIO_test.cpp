/*
 * Pins the byte order of the load and store helpers by comparing stored bytes one by one, then
 * feeds both readers lengths and counts larger than their input. The reader tests run in sequence,
 * so each expectation depends on the bytes that earlier calls consumed.
 */
#include "BinaryIO.h"

#include <gtest/gtest.h>

#include <limits>

TEST(BinaryIO, LoadAndStoreAreLittleEndianWhateverTheType) {
  uint8_t b[8];
  StoreLE<uint32_t>(b, 0x12345678u);
  EXPECT_EQ((std::vector<uint8_t>(b, b + 4)), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(LoadLE<uint32_t>(b), 0x12345678u);
  StoreLE<int16_t>(b, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(LoadLE<int16_t>(b), -2);
  StoreLE<double>(b, 1.0);  // IEEE 1.0 = 3FF0000000000000
  EXPECT_EQ(b[7], 0x3F);
  EXPECT_EQ(b[6], 0xF0);
  EXPECT_EQ(LoadLE<double>(b), 1.0);
  StoreLE<int64_t>(b, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(LoadLE<int64_t>(b), std::numeric_limits<int64_t>::min());
  std::string out;
  AppendLE<uint16_t>(out, 0x0102);
  EXPECT_EQ(out, std::string("\x02\x01", 2));
}

TEST(BinaryIO, ByteReaderRefusesWhatIsNotThere) {
  const uint8_t data[] = {1, 0, 0, 0, 'a', 'b'};
  TBinaryReader r(data, sizeof data);
  int32_t n = 0;
  ASSERT_TRUE(r.Read(n));
  EXPECT_EQ(n, 1);
  // The integer took 4 of the 6 bytes, so 2 are left: three 1-byte items do not fit, one 2-byte
  // item does.
  EXPECT_FALSE(r.CanHold(3, 1));
  EXPECT_TRUE(r.CanHold(1, 2));
  std::string text = "kept";
  EXPECT_FALSE(r.Text(text, 3));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(r.Text(text, -1));
  ASSERT_TRUE(r.Text(text, 2));
  EXPECT_EQ(text, "ab");
  uint8_t byte;
  EXPECT_FALSE(r.Read(byte));
  EXPECT_FALSE(r.Skip(1));
}

TEST(BinaryIO, StreamReaderChecksLengthsAgainstTheBytesLeftAndItsLimit) {
  TMemoryStream s;
  WriteLE<int32_t>(s, 0x7FFFFFFF);  // a length claiming 2 GiB
  WriteLE<int32_t>(s, 3);
  s.WriteBuffer("xyz", 3);
  s.SetPosition(0);
  TStreamBinaryReader r(s);
  std::string text;
  // The refused call has still consumed its 4 length bytes, so the next call starts at the length
  // 3.
  EXPECT_FALSE(r.Int32Text(text));  // refused before any allocation
  EXPECT_TRUE(r.Int32Text(text));
  EXPECT_EQ(text, "xyz");
  EXPECT_EQ(r.Left(), 0);

  s.SetPosition(4);
  TStreamBinaryReader limited(s, 5);
  // The limit of 5 covers the 4 length bytes and one byte of text.
  EXPECT_FALSE(limited.Int32Text(text));  // 3 bytes claimed, 1 allowed
  EXPECT_FALSE(FitsIn(int64_t{1} << 40, 8, 1 << 20));
  EXPECT_FALSE(FitsIn(-1, 1, 10));
  EXPECT_TRUE(FitsIn(0, 1 << 30, 0));
}
