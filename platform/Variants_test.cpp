/*
 * Exercises the variant through its public interface: the type code each way of making a value
 * yields, the conversions, the array bounds and the equality rules. Each test builds its own
 * values, so none depends on another having run. Several expected texts rely on the comma as
 * decimal separator and on Windows-1250 as the ANSI code page.
 */
#include "Variants.h"

#include <gtest/gtest.h>

namespace {

// The plain numbers pin the codes themselves, so a changed constant fails here: 72 is varStrArg
// (0x48), 272 is varFirstCustom (0x0110), 8209 is varArray | varByte.
TEST(Variants, TypeCodes) {
  struct Case {
    Variant v;
    TVarType type;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant::FromSmallint(1), varSmallint},
      {Variant(1), varInteger},
      {Variant::FromSingle(1), varSingle},
      {Variant(1.0), varDouble},
      {Variant::FromCurrency(1), varCurrency},
      {Variant::FromDate(1), varDate},
      {Variant(std::u16string(u"x")), varOleStr},
      {Variant(true), varBoolean},
      {Variant::FromShortInt(1), varShortInt},
      {Variant::FromByte(1), varByte},
      {Variant::FromWord(1), varWord},
      {Variant::FromLongWord(1), varLongWord},
      {Variant(int64_t{1}), varInt64},
      {Variant("x"), varString},
      {Variant::FromTypedText(varAny, "x"), varAny},
      {Variant::FromTypedText(varStrArg, "x"), 72},
      {Variant::FromTypedText(272, "x"), 272},
      {Variant::FromBytes({1}), 8209},
  };
  for (const auto& c : cases) EXPECT_EQ(VarType(c.v), c.type) << VarTypeAsText(c.type);
  EXPECT_THROW(Variant::FromTypedText(varInteger, "1"), EVariantError);
}

TEST(Variants, IntegersTakeTheirWidthsCode) {
  EXPECT_EQ(VarType(Variant(int8_t{1})), varShortInt);
  EXPECT_EQ(VarType(Variant(int16_t{1})), varSmallint);
  EXPECT_EQ(VarType(Variant(1)), varInteger);
  EXPECT_EQ(VarType(Variant(1LL)), varInt64);
  EXPECT_EQ(VarType(Variant(uint8_t{1})), varByte);
  EXPECT_EQ(VarType(Variant(uint16_t{1})), varWord);
  EXPECT_EQ(VarType(Variant(1u)), varLongWord);
  // The value exceeds the int32 maximum of 2147483647, so this fails if the unsigned value is ever
  // narrowed to a signed 32-bit one.
  EXPECT_EQ(Variant(4000000000u).AsInt64(), 4000000000LL);
  // The constructor refuses an unsigned 64-bit value above INT64_MAX, since int_ would turn it
  // negative.
  EXPECT_THROW(Variant(UINT64_MAX), ERangeError);
}

TEST(Variants, Conversions) {
  EXPECT_EQ(Variant::FromWord(65535).AsInt64(), 65535);
  EXPECT_EQ(Variant::FromLongWord(4000000000u).AsInt64(), 4000000000LL);
  EXPECT_EQ(Variant("12").AsInt64(), 12);
  EXPECT_EQ(Variant(2.5).AsInt64(), 2);  // ties to even
  EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(-7).AsString(), "-7");
  EXPECT_EQ(Variant(1.5).AsString(), "1,5");
  EXPECT_EQ(Variant::Null().AsString(), "");
  EXPECT_EQ(Variant(std::u16string(u"\u010D")).AsString(), "\xE8");  // č in Windows-1250
  EXPECT_EQ(Variant("\xE8").AsWideString(), u"\u010D");
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  // Null has a text form, the empty text, but no numeric one.
  EXPECT_THROW(Variant::Null().AsInt64(), EVariantTypeCastError);
  EXPECT_THROW(Variant("abc").AsDouble(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1).Bytes(), EVariantError);
}

TEST(Variants, ByteArrays) {
  Variant a = Variant::FromBytes({1, 2, 3}, 5);
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(a.LowBound(), 5);
  // The high bound is 5 + 3 - 1 = 7.
  EXPECT_EQ(a.HighBound(), 7);
  EXPECT_EQ(a.Bytes().size(), 3u);
  EXPECT_EQ(a, Variant::FromBytes({1, 2, 3}, 5));
  // Equal bytes are not enough; the low bound takes part in the comparison.
  EXPECT_NE(a, Variant::FromBytes({1, 2, 3}, 0));
  // An empty array ends one below its low bound, so a loop from low to high runs zero times.
  EXPECT_EQ(Variant::FromBytes({}).HighBound(), -1);
  EXPECT_EQ(VarTypeAsText(8209), "Array Byte");
}

TEST(Variants, ArraysOfVariants) {
  Variant keys = VarArrayOf({1, "Novak", Variant::Null()});
  EXPECT_TRUE(keys.IsVariantArray());
  EXPECT_EQ(keys.VType(), varArray | varVariant);
  EXPECT_EQ(keys.ArrayCount(), 3);
  EXPECT_EQ(VarArrayHighBound(keys), 2);
  EXPECT_EQ(keys[1].AsString(), "Novak");
  EXPECT_TRUE(keys[2].IsNull());
  EXPECT_THROW(keys[3], EVariantError);
  Variant copy = keys;  // copies share the items
  EXPECT_EQ(copy, keys);
  // Item vectors of different length are unequal even when the shorter one matches the start of
  // the longer.
  EXPECT_NE(copy, VarArrayOf({1, "Novak"}));
  // Indexes count from the low bound: 2 - 1 = 1 selects the second byte, 8.
  EXPECT_EQ(Variant::FromBytes({7, 8}, 1)[2].AsInt64(), 8);
  EXPECT_THROW(Variant(1)[0], EVariantError);
  EXPECT_THROW(keys.AsString(), EVariantTypeCastError);
  EXPECT_EQ(VarTypeAsText(keys.VType()), "Array Variant");
}

TEST(Variants, Equality) {
  EXPECT_EQ(Variant(5), Variant(5));
  EXPECT_NE(Variant(5), Variant::FromSmallint(5));  // the type code is part of the value
  EXPECT_EQ(Variant::Null(), Variant::Null());
  // Both are without content, yet their codes differ, and the code is compared first.
  EXPECT_NE(Variant::Null(), Variant());
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
}

}  // namespace
