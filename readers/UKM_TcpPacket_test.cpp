/*
 * Tests the reader packet codec and the buffer that cuts packets out of a byte stream. Frame
 * builds a valid packet through the packet class, and the cases then parse it, damage it or feed
 * it to TKM_FrameBuffer in pieces. The buffer cases append bytes first and take frames afterwards;
 * a second argument of true says that no more bytes will come, which changes what may be handed
 * out. The last case compares the buffer with a slow, simple search over random and damaged input,
 * so a change to the cutting rules has to be made in both places.
 */
#include "UKM_TcpPacket.h"

#include "SoakTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TKMBytes PacketBytes(std::initializer_list<int> values) {
  TKMBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Builds the wire form of a packet: 12 bytes up to and including the CRC, then the data, then the
// end byte. Without data that makes 13 bytes, with 32 bytes of data 45.
TKMBytes Frame(uint16_t id, uint16_t command, const TKMBytes& data = {}, uint8_t pocet = 1,
               uint16_t offset = 0) {
  TKM_TcpPacket p("test");
  p.SetPacketID(id);
  p.SetCommand(command);
  p.SetAdresa(1);
  p.SetPocet(pocet);
  p.Offset = offset;
  p.LoadDataFromBuffer(&data);
  TKMBytes bytes;
  p.SaveToBuffer(bytes);
  return bytes;
}

TEST(KMPacket, FrameWithoutPayloadGolden) {
  // Read in order: start 02, packet number 0001, command 000E, address 01, count 01, three zero
  // bytes, CRC 2814, end 03. Two-byte numbers go high byte first.
  EXPECT_EQ(Frame(1, 0x000E), PacketBytes({0x02, 0x00, 0x01, 0x00, 0x0E, 0x01, 0x01, 0x00, 0x00,
                                           0x00, 0x28, 0x14, 0x03}));
  const TKMBytes abc = PacketBytes({'a', 'b', 'c'});
  EXPECT_EQ(KM_Crc16(abc.data(), abc.size()), 0x2A00);
  TKM_TcpPacket p("p");
  EXPECT_EQ(p.CalcCRC(&abc, 0, 3), 0x2A00);
  EXPECT_EQ(p.CRC(), 0x2A00);
  // The arguments after the buffer are a start and a length. Three bytes from index 1 would need a
  // fourth byte, so the result is 0 and not the CRC of the two bytes left.
  EXPECT_EQ(p.CalcCRC(&abc, 1, 3), 0);  // past the end
  EXPECT_EQ(p.CalcCRC(nullptr, 0, 3), 0);
}

TEST(KMPacket, ParseReturnsWhatWasBuilt) {
  const TKMBytes payload =
      PacketBytes({0x03, 0x02, 0x00, 0xFF, 0x03});  // delimiters inside the payload
  const TKMBytes bytes = Frame(0xFFFE, 0x8004, payload, 4, 0x0102);
  TKM_TcpPacket p("IN");
  ASSERT_TRUE(p.LoadFromBuffer(&bytes));
  EXPECT_FALSE(p.IsEmpty());
  EXPECT_EQ(p.PacketID(), 0xFFFE);
  EXPECT_EQ(p.Command(), 0x8004);
  EXPECT_EQ(p.Adresa(), 1);
  EXPECT_EQ(p.Pocet(), 4);
  EXPECT_EQ(p.Offset, 0x0102);
  EXPECT_EQ(p.Data(), payload);
  EXPECT_TRUE(p.IsAck());
  EXPECT_EQ(bytes, Frame(0xFFFE, 0x8004, payload, 4, 0x0102));  // the input is left as it was
}

TEST(KMPacket, ParseErrors) {
  // Seven data bytes make a frame of 20 bytes. The CRC sits at index 10 and 11 and the data starts
  // at 12, so index 14 changes the third data byte, from 3 to 2.
  const TKMBytes good = Frame(5, 0x0003, PacketBytes({1, 2, 3, 4, 5, 6, 7}));
  TKMBytes badStart = good, badEnd = good, badPayload = good, badCrc = good;
  badStart[0] = 0x03;
  badEnd.back() = 0x02;
  badPayload[14] ^= 1;
  badCrc[10] ^= 0x80;
  struct Case {
    const char* name;
    TKMBytes bytes;
    int32_t error;
  };
  // Input below the 13 bytes of the smallest frame is refused with error 0, so LastError alone
  // does not tell a failed load from a good one; the return value does.
  const Case cases[] = {
      {"12 bytes", TKMBytes(good.begin(), good.begin() + 12), 0},
      {"empty", {}, 0},
      {"start 0x03", badStart, 1001},
      {"end 0x02", badEnd, 1002},
      {"payload byte changed", badPayload, 1003},
      {"CRC byte changed", badCrc, 1003},
  };
  for (const auto& c : cases) {
    TKM_TcpPacket p("IN");
    // The command set beforehand shows that a failed load empties the packet and leaves no old
    // field behind.
    p.SetCommand(7);
    EXPECT_FALSE(p.LoadFromBuffer(&c.bytes)) << c.name;
    EXPECT_EQ(p.LastError(), c.error) << c.name;
    EXPECT_TRUE(p.IsEmpty()) << c.name;
  }
  TKM_TcpPacket p("IN");
  EXPECT_FALSE(p.LoadFromBuffer(nullptr));
  // The literal is split after the last escape because a hex escape swallows the hex digits that
  // follow it, and the letter e is one.
  EXPECT_EQ(TKM_TcpPacket::LastErrorText(1003, " LastError: "),
            " LastError: 1003 Neplatn\xfd sou\xe8"
            "et CRC");
  EXPECT_EQ(TKM_TcpPacket::LastErrorText(1001, ""),
            "1001 Neplatn\xfd prvn\xed Byte paketu - jin\xe1 hodnota ne\x9e \"2\"");
}

TEST(KMPacket, TestAckAndCreateAck) {
  TKM_TcpPacket request("OUT"), reply("ACK");
  request.SetPacketID(3);
  request.SetCommand(0x0004);
  struct Case {
    uint16_t command;
    uint16_t id;
    bool ack;
  };
  // A reply matches when its command is the request's with the high bit set, 0x0004 to 0x8004. The
  // packet number is not compared: 999 answers a request numbered 3.
  for (const Case c : {Case{0x8004, 3, true}, Case{0x8004, 999, true}, Case{0x8005, 3, false},
                       Case{0x0004, 3, false}}) {
    reply.Clear();
    reply.SetPacketID(c.id);
    reply.SetCommand(c.command);
    EXPECT_EQ(request.TestAck(&reply), c.ack) << std::hex << c.command;
  }
  reply.Clear();
  EXPECT_FALSE(request.TestAck(&reply));
  EXPECT_FALSE(request.TestAck(nullptr));
  TKM_TcpPacket empty("E");
  // 0x8000 is what command 0 becomes with the high bit set, so the arithmetic alone would accept
  // this pair. An empty request must refuse it all the same.
  reply.SetCommand(0x8000);
  EXPECT_FALSE(empty.TestAck(&reply));

  const TKMBytes data = Frame(7, 0x1000, TKMBytes(64, 0x11), 2, 0);
  TKM_TcpPacket in("IN"), ack("INAck");
  ASSERT_TRUE(in.LoadFromBuffer(&data));
  EXPECT_FALSE(ack.CreateAckFromPacket(nullptr));
  // The acknowledgement takes over number and count, turns 0x1000 into 0x9000 and drops the 64
  // data bytes, which leaves a frame of 13 bytes.
  ASSERT_TRUE(ack.CreateAckFromPacket(&in));
  EXPECT_EQ(ack.Command(), 0x9000);
  EXPECT_EQ(ack.PacketID(), 7);
  EXPECT_EQ(ack.Pocet(), 2);
  EXPECT_TRUE(ack.Data().empty());
  TKMBytes ackBytes;
  ack.SaveToBuffer(ackBytes);
  EXPECT_EQ(ackBytes.size(), 13u);
  // An acknowledgement built from itself keeps its fields.
  ASSERT_TRUE(ack.CreateAckFromPacket(&ack));
  EXPECT_EQ(ack.PacketID(), 7);

  TKM_TcpPacket copy("copy");
  ASSERT_TRUE(copy.Assign(&in));
  EXPECT_EQ(copy.Data(), in.Data());
  EXPECT_EQ(copy.Command(), 0x1000);
  EXPECT_FALSE(copy.Assign(nullptr));
}

TEST(KMPacket, NamesAndTexts) {
  struct Case {
    uint16_t code;
    const char* name;
  };
  for (const auto& c : {Case{0x0004, "AddIdTag"}, Case{0x8004, "AddIdTagReply"}, Case{0x000A, "?"},
                        Case{0x800A, "?"}, Case{0x0006, "?"}, Case{0x9000, "OffLineRecordReply"},
                        Case{0x2001, "OnLineButton"}, Case{0x1234, "?"}})
    EXPECT_EQ(TKM_TcpPacket::CommandName(c.code), c.name) << std::hex << c.code;
  // Error byte 0 gives an empty text without even the prefix, while an error that has no text of
  // its own still shows its number.
  EXPECT_EQ(TKM_TcpPacket::ErrorByteText(9, " ErrorByte: "), " ErrorByte: 9 ");
  EXPECT_EQ(TKM_TcpPacket::ErrorByteText(0, " ErrorByte: "), "");
  EXPECT_EQ(TKM_TcpPacket::ErrorByteText(8, "E"),
            "E8 Polo\x9ek"
            "a nenalezena");
  EXPECT_EQ(TKM_TcpPacket::DataAsString(nullptr), "");
  const TKMBytes b = PacketBytes({0, 0xAB, 0x0F});
  EXPECT_EQ(TKM_TcpPacket::DataAsString(&b), "00,AB,0F");
}

TEST(KMPacket, AsStringOnlyAtDebug) {
  const TLogLevel saved = TLogger::GlobalLevel();
  TLogger::SetGlobalLevel(llMessage);
  TKM_TcpPacket quiet("Q");
  quiet.SetCommand(4);
  EXPECT_EQ(quiet.AsString(";"), "");
  TLogger::SetGlobalLevel(llDebug);
  TKM_TcpPacket loud("L");
  // The level is put back before the text is asked for. Unless the saved level is debug itself,
  // the packet has to go by the level in force when it was constructed.
  TLogger::SetGlobalLevel(saved);
  loud.SetPacketID(2);
  loud.SetCommand(0x8004);
  EXPECT_EQ(loud.AsString(";"),
            "PacketID=2;Command=$8004 AddIdTagReply;Adresa=0;Pocet=0;ErrorByte=0;Offset=0;Data=[]");
  const TKMBytes d = PacketBytes({1, 2});
  loud.LoadDataFromBuffer(&d);
  EXPECT_NE(loud.AsString(";").find("Data.Count=2;Data=[01,02] Hexa"), std::string::npos);
}

// --- Cutting frames out of a stream ----------------------------------------------------

TEST(KMFrameBuffer, SplitCoalescedAndNoisyStreams) {
  const TKMBytes a = Frame(1, 0x800E, PacketBytes({0, 0, 1, 0x2C}));
  const TKMBytes b = Frame(9, 0x1000, TKMBytes(32, 0x03), 1);  // payload full of end bytes
  TKMBytes stream = PacketBytes({0x55, 0x03, 0x07});           // noise first
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), b.begin(), b.end());
  // The stream is 3 + 17 + 45 = 65 bytes. Small pieces break both frames at many places, and the
  // full size delivers them in one append, so the inner loop has to drain more than one.
  for (size_t piece : {size_t(1), size_t(5), size_t(13), stream.size()}) {
    TKM_FrameBuffer buffer;
    std::vector<TKMBytes> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
      buffer.Append(stream.data() + at, std::min(piece, stream.size() - at));
      TKMBytes f;
      while (buffer.TakeFrame(f)) frames.push_back(f);
    }
    ASSERT_EQ(frames.size(), 2u) << "piece " << piece;
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);
    EXPECT_EQ(buffer.Pending(), 0u);
  }
}

TEST(KMFrameBuffer, StartByteInsideAnArrivingFrameIsNotAFrame) {
  // A record frame whose payload holds a complete small frame: while the
  // outer frame is still arriving the inner one must not be cut out.
  const TKMBytes inner = Frame(2, 0x8001);
  TKMBytes records = inner;
  records.resize(64, 0x41);
  const TKMBytes outer = Frame(3, 0x1000, records, 2);
  TKM_FrameBuffer buffer;
  TKMBytes f;
  // These 72 of 77 bytes already hold the whole inner frame, at index 12 to 24.
  buffer.Append(outer.data(), outer.size() - 5);
  EXPECT_FALSE(buffer.TakeFrame(f));
  buffer.Append(outer.data() + outer.size() - 5, 5);
  ASSERT_TRUE(buffer.TakeFrame(f));
  EXPECT_EQ(f, outer);

  // A record frame shorter than its count is taken only when no more bytes come.
  const TKMBytes shortFrame = Frame(4, 0x1000, TKMBytes(32, 0x41), 3);
  // Count 3 promises 96 data bytes and 32 are there, so without the final flag the buffer has to
  // wait for the rest.
  buffer.Append(shortFrame.data(), shortFrame.size());
  EXPECT_FALSE(buffer.TakeFrame(f));
  ASSERT_TRUE(buffer.TakeFrame(f, true));
  EXPECT_EQ(f, shortFrame);

  // Noise with a start byte holds back the frame behind it until the end.
  TKMBytes noisy = PacketBytes({0x02, 0x99});
  noisy.insert(noisy.end(), inner.begin(), inner.end());
  buffer.Append(noisy.data(), noisy.size());
  // Read from the first 02, bytes 3 and 4 give command 0x0002, for which FixedPayloads has no
  // length, so a later end byte could still complete that frame.
  EXPECT_FALSE(buffer.TakeFrame(f));
  ASSERT_TRUE(buffer.TakeFrame(f, true));
  EXPECT_EQ(f, inner);
  EXPECT_EQ(buffer.Pending(), 0u);
}

// Gives the four data bytes of a 0x800E reply, high byte first: 213210 is 0x000340DA and becomes
// 00 03 40 DA.
TKMBytes BigEndian4(uint32_t value) {
  return PacketBytes({static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xFF),
                      static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF)});
}

// Frames whose payload holds an end byte that passes the CRC of the bytes
// before it: the command fixes the payload's length, and the frame ends there.
TEST(KMFrameBuffer, EndByteInsideAFixedLengthPayload) {
  // Length byte 9, nine characters, a 1, a 0 and the type in two bytes. The type's low byte 03
  // looks like an end byte one position too early.
  TKMBytes firmware =
      PacketBytes({9, 'R', 'D', 'R', ' ', 'v', '3', '.', '1', '4', 1, 0, 0x84, 0x03});
  struct Case {
    const char* name;
    TKMBytes frame;
  };
  // In 00 03 40 DA the second byte can pass for the end of a 14-byte frame with one data byte. In
  // the SetTime row the 03 is the weekday: the bytes say 23:59:58, Wednesday, 31.12.2014. The
  // packet numbers belong to the cases because they enter the CRC that the early end has to match.
  const Case cases[] = {
      {"count 3 at PacketID 9949",
       PacketBytes({0x02, 0x26, 0xDD, 0x80, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x00, 0x4A, 0x91, 0x00,
                    0x00, 0x00, 0x03, 0x03})},
      {"count 213210 at PacketID 2", Frame(2, 0x800E, BigEndian4(213210))},
      {"count 217458 at PacketID 2", Frame(2, 0x800E, BigEndian4(217458))},
      {"count 525280 at PacketID 2", Frame(2, 0x800E, BigEndian4(525280))},
      {"count 238887 at PacketID 3", Frame(3, 0x800E, BigEndian4(238887))},
      {"count 242831 at PacketID 3", Frame(3, 0x800E, BigEndian4(242831))},
      {"count 903427 at PacketID 3", Frame(3, 0x800E, BigEndian4(903427))},
      {"SetTime on a Wednesday at PacketID 52787",
       Frame(52787, 0x0003, PacketBytes({0x3A, 0x3B, 0x17, 0x03, 0x1F, 0x0C, 0x0E}))},
      {"firmware with type $8403 at PacketID 1", Frame(1, 0x800A, firmware)},
  };
  const TKMBytes next = Frame(4, 0x8001);
  for (const auto& c : cases) {
    TKM_FrameBuffer buffer;
    TKMBytes f;
    // All but the last byte: the frame is not complete yet.
    buffer.Append(c.frame.data(), c.frame.size() - 1);
    EXPECT_FALSE(buffer.TakeFrame(f)) << c.name;
    buffer.Append(&c.frame.back(), 1);
    buffer.Append(next.data(), next.size());
    ASSERT_TRUE(buffer.TakeFrame(f)) << c.name;
    EXPECT_EQ(f, c.frame) << c.name;
    ASSERT_TRUE(buffer.TakeFrame(f)) << c.name;
    EXPECT_EQ(f, next) << c.name;
  }
}

TEST(KMFrameBuffer, WrongCrcOfAFixedLengthFrameIsJudgedAtOnce) {
  const TKMBytes good = Frame(8, 0x1000, TKMBytes(320, 0x02), 10);  // payload full of start bytes
  TKMBytes bad = good;
  // Index 11 is the low byte of the CRC. Start, count and end byte stay right, so the length of
  // 333 bytes still holds.
  bad[11] ^= 0x5A;
  TKM_FrameBuffer buffer;
  TKMBytes f;
  buffer.Append(bad.data(), bad.size());
  // Half of the good frame follows, 166 bytes. The verdict on the first frame must not wait for
  // the rest, nor may the start bytes in its payload be tried as frames.
  buffer.Append(good.data(), good.size() / 2);
  EXPECT_EQ(buffer.Cut(f), TKM_FrameCut::BadCrc);
  EXPECT_EQ(f, bad);
  EXPECT_EQ(buffer.Cut(f), TKM_FrameCut::None);  // the copy behind it is still arriving
  buffer.Append(good.data() + good.size() / 2, good.size() - good.size() / 2);
  EXPECT_EQ(buffer.Cut(f), TKM_FrameCut::Frame);
  EXPECT_EQ(f, good);
  // TakeFrame passes over it.
  buffer.Append(bad.data(), bad.size());
  buffer.Append(good.data(), good.size());
  ASSERT_TRUE(buffer.TakeFrame(f));
  EXPECT_EQ(f, good);
}

TEST(KMFrameBuffer, PendingErrorTellsCrcFromGarbage) {
  // FixedPayloads has no length for 0x8001, so a wrong CRC does not settle this frame: a later end
  // byte might still fit. TakeFrame finds nothing, and PendingError has to name the reason.
  TKMBytes bad = Frame(1, 0x8001);
  bad[11] ^= 1;
  struct Case {
    const char* name;
    TKMBytes bytes;
    int32_t error;
  };
  const Case cases[] = {
      {"five bytes of garbage", PacketBytes({0x10, 0x20, 0x30, 0x40, 0x50}), K_ERR_FIRST_BYTE},
      {"a frame with a wrong CRC", bad, K_ERR_CRC},
      {"half a frame", TKMBytes(bad.begin(), bad.begin() + 8), K_ERR_FIRST_BYTE},
      {"nothing", {}, 0},
  };
  for (const auto& c : cases) {
    TKM_FrameBuffer buffer;
    buffer.Append(c.bytes.data(), c.bytes.size());
    TKMBytes f;
    EXPECT_FALSE(buffer.TakeFrame(f)) << c.name;
    EXPECT_EQ(buffer.PendingError(), c.error) << c.name;
  }
}

// The payload lengths a frame's command fixes, as the protocol gives them;
// none where the length is free.
std::vector<size_t> FixedPayloads(const TKMBytes& b, size_t s) {
  // The caller has to make sure that 13 bytes are there from s on, since the code below reads up
  // to s + 12.
  const int command = b[s + 3] << 8 | b[s + 4];
  const size_t pocet = b[s + 6];
  switch (command) {
    case 0x1000:
      return {32 * pocet};
    case 0x0004:
      return {128 * pocet};
    case 0x0010:
      return {64 * pocet};
    case 0x0003:
      return {7};
    case 0x0005:
    case 0x0013:
      return {3};
    case 0x0011:
      return {1};
    case 0x800E:
      return {4};
    case 0x800A:
      // The first data byte is the text length n. The reply is empty, holds the text alone, or has
      // four more bytes for the type. In an empty reply index 12 is the end byte 3, which gives 0,
      // 4 and 8. The list must rise, because ReferenceFirstFrame takes its last entry as the
      // longest.
      return {0, 1u + b[s + 12], 5u + b[s + 12]};
    case 0x0008:
    case 0x000A:
    case 0x000D:
    case 0x000E:
    case 0x8003:
    case 0x8004:
    case 0x8005:
    case 0x8008:
    case 0x800D:
    case 0x8010:
    case 0x8011:
    case 0x8013:
    case 0x9000:
      return {0};
    default:
      return {};
  }
}

// The index end must lie inside b. The real parser judges the copy, so the reference checks the
// cutting and not the CRC arithmetic.
bool Parses(const TKMBytes& b, size_t s, size_t end) {
  if (b[end] != K_ETX) return false;
  TKMBytes candidate(b.begin() + static_cast<ptrdiff_t>(s),
                     b.begin() + static_cast<ptrdiff_t>(end + 1));
  TKM_TcpPacket p("ref");
  return p.LoadFromBuffer(&candidate);
}

// Reference, all bytes at hand: the first frame in stream order. Where the
// command fixes the payload's length only that length ends it, and a frame of
// that length with a wrong CRC is passed over whole; where no fixed length
// fits, a shorter frame whose CRC holds is taken (a reply cut short). Where
// nothing fixes the length, the first end whose CRC holds.
bool ReferenceFirstFrame(const TKMBytes& b, TKMBytes& frame) {
  const auto take = [&](size_t s, size_t end) {
    frame.assign(b.begin() + static_cast<ptrdiff_t>(s),
                 b.begin() + static_cast<ptrdiff_t>(end + 1));
    return true;
  };
  size_t s = 0;
  while (s < b.size()) {
    // A start byte with fewer than 13 bytes from it to the end cannot begin a frame. The check
    // also keeps FixedPayloads inside the input.
    if (b[s] != K_STX || b.size() - s < 13) {
      ++s;
      continue;
    }
    const std::vector<size_t> payloads = FixedPayloads(b, s);
    // One past the last index an end byte may take: a fixed payload of 4 gives s + 17, so the last
    // try is s + 16.
    const size_t limit = payloads.empty() ? s + K_MAX_FRAME : s + 13 + payloads.back();
    if (!payloads.empty()) {
      // 0 can stand for none, as an end index is at least 12. The shortest length that has an end
      // byte in place but a wrong CRC decides how much is skipped.
      size_t badEnd = 0;
      for (size_t p : payloads) {
        const size_t end = s + 12 + p;
        if (end >= b.size() || b[end] != K_ETX) continue;
        if (Parses(b, s, end)) return take(s, end);
        if (badEnd == 0) badEnd = end;
      }
      if (badEnd != 0) {
        s = badEnd + 1;
        continue;
      }
    }
    for (size_t end = s + 12; end < std::min(b.size(), limit); ++end)
      if (Parses(b, s, end)) return take(s, end);
    ++s;
  }
  return false;
}

TEST(KMFrameBuffer, FuzzedInputsAgreeWithTheReference) {
  for (const uint32_t seed : TestSeeds("RV_KM_FRAME_SEED", {20261212})) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const TKMBytes seeds[] = {Frame(1, 0x800E, PacketBytes({0, 0, 1, 0x2C})),
                              Frame(2, 0x1000, TKMBytes(96, 0x03), 3), Frame(3, 0x8001)};
    for (int round = 0; round < 10000; ++round) {
      TKMBytes input;
      const int kind = round % 4;
      if (kind == 0) {  // random bytes, rich in delimiters
        input.resize(random() % 60);
        for (auto& byte : input)
          byte = static_cast<uint8_t>(random() % 3 == 0 ? 2 + random() % 2 : random());
      } else {  // a frame mutated: flipped, dropped, inserted or truncated bytes
        input = seeds[random() % 3];
        const int edits = 1 + static_cast<int>(random() % 3);
        // Deleting or truncating may leave nothing, and the modulo below needs a size above zero.
        for (int i = 0; i < edits && !input.empty(); ++i) {
          const size_t at = random() % input.size();
          switch (random() % 4) {
            case 0:
              input[at] ^= static_cast<uint8_t>(1u << (random() % 8));
              break;
            case 1:
              input.erase(input.begin() + static_cast<ptrdiff_t>(at));
              break;
            case 2:
              input.insert(input.begin() + static_cast<ptrdiff_t>(at),
                           static_cast<uint8_t>(random()));
              break;
            default:
              input.resize(at);
              break;
          }
        }
        if (kind == 3) {  // and a good frame behind it
          input.insert(input.end(), seeds[2].begin(), seeds[2].end());
        }
      }
      TKM_FrameBuffer buffer;
      buffer.Append(input.data(), input.size());
      TKMBytes got, want;
      // While more may come, a frame is either the final answer or none yet.
      if (buffer.TakeFrame(got)) {
        ASSERT_TRUE(ReferenceFirstFrame(input, want)) << "round " << round;
        EXPECT_EQ(got, want) << "round " << round;
        continue;
      }
      const bool found = buffer.TakeFrame(got, true);
      ASSERT_EQ(found, ReferenceFirstFrame(input, want)) << "round " << round;
      if (found) {
        EXPECT_EQ(got, want) << "round " << round;
        TKM_TcpPacket p("fuzz");
        EXPECT_TRUE(p.LoadFromBuffer(&got));
      } else {
        const int32_t e = buffer.PendingError();
        EXPECT_TRUE(input.empty() ? e == 0 : (e == K_ERR_FIRST_BYTE || e == K_ERR_CRC)) << round;
      }
      if (kind == 3 && found) {
        // The good frame behind the noise is never lost unless the noise swallowed it.
        TKMBytes second;
        while (buffer.TakeFrame(second, true)) got = second;
        // After the loop, got is the last frame cut. A damaged frame can claim a length that
        // covers the good one, and then nothing may be left pending.
        EXPECT_TRUE(got == seeds[2] || buffer.Pending() == 0) << "round " << round;
      }
    }
  }
}

}  // namespace
