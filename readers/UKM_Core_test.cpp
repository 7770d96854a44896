/*
 * Pins the wire layouts byte by byte against values written out by hand, so a moved field, a
 * changed width or a swapped byte order fails a comparison. Cards and keys are checked in the
 * writing direction, off-line records in both. Colour and reader type conversions are checked with
 * tables of inputs and results. The tests share only the Bytes helper and can run in any order.
 */
#include "UKM_Core.h"

#include <gtest/gtest.h>

namespace {

// Takes int so that literals and struct fields can be mixed without casts; a value above 255 would
// lose its upper bits.
TKMBytes Bytes(std::initializer_list<int> values) {
  TKMBytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(KMCore, HsvToRgbMatchesTheSessionColours) {
  struct Case {
    int32_t hue;
    uint8_t saturation, value;
    int red, green, blue;
  };
  // Hue 200 lies a third into sector 3: d is 16.67 rounded to 17, so green is 240 * 238 / 255 =
  // 224. Hues 60 and 300 sit on sector borders, and 360 and -1 lie just outside the range and give
  // black.
  const Case cases[] = {
      {10, 50, 240, 240, 200, 193},  {60, 50, 240, 240, 240, 193}, {110, 50, 240, 200, 240, 193},
      {200, 50, 240, 193, 224, 240}, {360, 50, 240, 0, 0, 0},      {-1, 50, 240, 0, 0, 0},
      {200, 0, 240, 240, 240, 240},  {300, 255, 255, 255, 0, 255},
  };
  for (const auto& c : cases) {
    const uint32_t rgb = KM_HsvToRgb(c.hue, c.saturation, c.value);
    EXPECT_EQ(rgb, static_cast<uint32_t>(c.red | c.green << 8 | c.blue << 16))
        << "hue " << c.hue << " saturation " << int(c.saturation);
  }
}

TEST(KMCore, CardRecordGoldenBytes) {
  TSnimacKarta card;
  // Eight different bytes, so that any change in their order shows.
  card.Karta = 0x0102030405060708;
  card.PIN = 0x1234;
  card.Zona = 5;
  card.Priznaky = 10;
  card.Rele = 7;
  card.PlatnostOd = {31, 12, 24};
  card.PlatnostDo = {1, 1, 25};
  card.Text1 = "Nov\xe1k Jan";
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "e" of the next piece would become part of \xc8.
  card.Text2 =
      "\xc8"
      "ern\xfd \xe8"
      "lov\xec"
      "k p\xf8"
      "\xed"
      "li\xb9 dlouh\xfd";  // 26 characters
  TKMBytes wire;
  KM_KartaToWire(card, wire);
  ASSERT_EQ(wire.size(), 128u);
  // Eight bytes of card number, two of PIN, one each for Zona, Priznaky and Rele, then two dates
  // of three bytes: 19 in all.
  const TKMBytes head = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0x12, 0x34, 5, 10, 7, 31, 12, 24, 1, 1, 25});
  EXPECT_EQ(TKMBytes(wire.begin(), wire.begin() + 19), head);
  // Nine characters and seven blanks fill the 16 bytes.
  EXPECT_EQ(std::string(wire.begin() + 19, wire.begin() + 35), "Nov\xe1k Jan       ");
  // A longer text is cut to its 16 bytes, never spilling into the next field.
  EXPECT_EQ(std::string(wire.begin() + 35, wire.begin() + 51), card.Text2.substr(0, 16));
  // Text3 was never set: an empty text is sent as blanks, not as zeros.
  EXPECT_EQ(std::string(wire.begin() + 51, wire.begin() + 67), std::string(16, ' '));
  EXPECT_EQ(std::string(wire.begin() + 67, wire.begin() + 115), std::string(48, ' '));
  // Offsets 115 to 127 belong to no field and must be zero.
  EXPECT_EQ(TKMBytes(wire.begin() + 115, wire.end()), TKMBytes(13, 0));
}

TEST(KMCore, NegativeCardNumberGoesAsTwosComplement) {
  TSnimacKarta card;
  card.Karta = -2;
  TKMBytes wire;
  KM_KartaToWire(card, wire);
  EXPECT_EQ(TKMBytes(wire.begin(), wire.begin() + 8),
            Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(KMCore, KeyRecordGoldenBytes) {
  TSnimacKlavesa key;
  key.ScanKod = 'A';
  key.Kod = 0x0A0B0C0D0E0F;  // six bytes: the highest is lost
  key.TextX = 38;
  key.TextY = 15;
  key.Font = 2;
  key.Text =
      "L\xe9"
      "ka\xf8";
  key.Priznaky = 1;
  key.Ikona = 3;
  key.IkonaX = 4;
  key.IkonaY = 5;
  TKMBytes wire;
  KM_KlavesaToWire(key, wire);
  ASSERT_EQ(wire.size(), 64u);
  // The 0x0A at the top of Kod is missing, and TextX follows directly after the five remaining
  // bytes.
  EXPECT_EQ(TKMBytes(wire.begin(), wire.begin() + 9),
            Bytes({65, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 38, 15, 2}));
  // Five characters and 43 blanks make up the 48 bytes.
  EXPECT_EQ(std::string(wire.begin() + 9, wire.begin() + 57), "L\xe9ka\xf8" + std::string(43, ' '));
  // The four last fields, then three zero bytes up to 64.
  EXPECT_EQ(TKMBytes(wire.begin() + 57, wire.end()), Bytes({1, 3, 4, 5, 0, 0, 0}));
}

TEST(KMCore, OffLineRecordDecoding) {
  struct Case {
    uint8_t scanByte, day, month, year, hour, minute, second;
    bool valid;
    bool departure;
    uint8_t scan;
  };
  // The first three rows are valid; 0x80 shows a departure with scan code 0, and 29 February 2024
  // exists. The others each break one thing: month 13, 29 February 2023, day 0, hour 24, minute
  // 60, second 60. Their departure and scan columns are not compared.
  const Case cases[] = {
      {0xC1, 31, 12, 10, 23, 59, 58, true, true, 65},
      {0x41, 31, 12, 10, 23, 59, 58, true, false, 65},
      {0x80, 29, 2, 24, 0, 0, 0, true, true, 0},
      {0x41, 1, 13, 10, 12, 0, 0, false, false, 0},
      {0x41, 29, 2, 23, 12, 0, 0, false, false, 0},
      {0x41, 0, 1, 10, 12, 0, 0, false, false, 0},
      {0x41, 1, 1, 10, 24, 0, 0, false, false, 0},
      {0x41, 1, 1, 10, 23, 60, 0, false, false, 0},
      {0x41, 1, 1, 10, 23, 0, 60, false, false, 0},
  };
  for (const auto& c : cases) {
    // The 0xEE at offset 4 and the 1 to 7 at the end lie outside the fields; they are not zero so
    // that a reader which used them would give wrong values. 0x30, 0x39 is card 12345.
    TKMBytes wire =
        Bytes({0,    0,    0x01,     0x20,     0xEE,   0,     0,       0,      0,          0,    0,
               0x30, 0x39, c.second, c.minute, c.hour, c.day, c.month, c.year, c.scanByte, 0x80, 0,
               0,    0x2A, 9,        1,        2,      3,     4,       5,      6,          7});
    const TKMOffLineWire w = KM_OffLineWireRead(wire.data());
    TSnimacOffLineZaznam z;
    ASSERT_EQ(KM_OffLineFromWire(w, z), c.valid) << int(c.day) << "." << int(c.month);
    // A rejected record holds nothing from the wire, so there are no fields to compare.
    if (!c.valid) continue;
    EXPECT_EQ(z.Pozice, 0x120u);
    EXPECT_EQ(z.Karta, 12345);
    EXPECT_EQ(z.Kod, 0x8000002A);  // unsigned on the wire, zero-extended
    EXPECT_EQ(z.Duvod, 9);
    EXPECT_EQ(z.JeOdchod, c.departure);
    EXPECT_EQ(z.ScanKod, c.scan);
    // Comparing text to the second avoids an exact comparison of floating-point times.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", z.DatumCas),
              FormatDateTime("dd.mm.yyyy hh:nn:ss", EncodeDateTime(2000 + c.year, c.month, c.day,
                                                                   c.hour, c.minute, c.second, 0)));
  }
  // The vector of the layout, as text.
  TKMOffLineWire w;
  w.Rok = 10, w.Mesic = 12, w.Den = 31, w.Hodina = 23, w.Minuta = 59, w.Sekunda = 58;
  TSnimacOffLineZaznam z;
  ASSERT_TRUE(KM_OffLineFromWire(w, z));
  EXPECT_EQ(FormatDateTime("d.m.yyyy hh:nn:ss", z.DatumCas), "31.12.2010 23:59:58");
}

TEST(KMCore, OffLineRecordRoundTripsThroughTheWire) {
  TKMOffLineWire w;
  // The large values have their top bits set, which would expose a lost byte or a wrong sign
  // extension on the way back.
  w.Pozice = 0xFFFFFFE0;
  w.Karta = 0x7FFFFFFFFFFFFFFF;
  // Year byte 255 is carried as it stands, since neither wire function checks dates.
  w.Sekunda = 1, w.Minuta = 2, w.Hodina = 3, w.Den = 4, w.Mesic = 5, w.Rok = 255;
  w.ScanByte = 0xFF;
  w.Kod = 0xFFFFFFFF;
  w.Duvod = 200;
  TKMBytes bytes;
  KM_OffLineWireAppend(w, bytes);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[4], 0);
  const TKMOffLineWire back = KM_OffLineWireRead(bytes.data());
  EXPECT_EQ(back.Pozice, w.Pozice);
  EXPECT_EQ(back.Karta, w.Karta);
  EXPECT_EQ(back.Rok, 255);
  EXPECT_EQ(back.Kod, w.Kod);
  EXPECT_EQ(back.Duvod, 200);
  // The fields end at offset 24; the seven bytes after them are written as zeros.
  EXPECT_EQ(TKMBytes(bytes.begin() + 25, bytes.end()), TKMBytes(7, 0));
}

}  // namespace

TEST(KMCore, ReaderTypesReadInOneForm) {
  EXPECT_EQ(KM_TypText(uint16_t{613}), "$0265");
  EXPECT_EQ(KM_TypText(uint16_t{0x8403}), "$8403");
  // The last four come back unchanged: two are no numbers, 70000 exceeds 16 bits and -1 is
  // negative. 0 and 65535 are the ends of the accepted range.
  const std::pair<const char*, const char*> stored[] = {
      {"613", "$0265"}, {"700", "$02BC"}, {"0", "$0000"},     {"65535", "$FFFF"},
      {"", ""},         {"abc", "abc"},   {"70000", "70000"}, {"-1", "-1"}};
  for (const auto& [text, shown] : stored) EXPECT_EQ(KM_TypText(std::string(text)), shown) << text;
}
