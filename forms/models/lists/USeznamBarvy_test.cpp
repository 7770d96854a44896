#include "USeznamBarvy.h"

#include "USeznamModel.h"
#include "USeznamTestSupport.h"

#include <map>

namespace {

// A row of named columns; a column not named is missing.
TCteniPole Radek(std::map<std::string, TPole> columns) {
  return [columns](const char* name) {
    const auto found = columns.find(name);
    return found == columns.end() ? TPole::Chybi : found->second;
  };
}

constexpr int64_t kZadna = -1;  // the grid keeps its colour

int64_t Barva(TSeznamBarvy list, std::map<std::string, TPole> columns) {
  TColor color = 0;
  return SeznamBarva(list, Radek(std::move(columns)), color) ? color : kZadna;
}

TEST(SeznamBarvy, EachListColoursItsRowsByTheRecordsState) {
  using P = TPole;
  struct TCase {
    TSeznamBarvy list;
    std::map<std::string, TPole> row;
    int64_t color;
  } cases[] = {
      // Persons: inactive, attendance, access only, neither.
      {TSeznamBarvy::Osoby,
       {{"JE_AKTIVNI", P::Ne}, {"DOCHAZKA", P::Ano}, {"PRISTUPY", P::Ano}},
       0x808080},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Prazdne}, {"DOCHAZKA", P::Ano}}, 0x808080},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Ano}, {"PRISTUPY", P::Ne}}, 0},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Ne}, {"PRISTUPY", P::Ano}}, 0},
      {TSeznamBarvy::Osoby,
       {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Ne}, {"PRISTUPY", P::Ne}},
       255},
      {TSeznamBarvy::Osoby,
       {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Prazdne}, {"PRISTUPY", P::Prazdne}},
       255},
      // A column the list lacks stops the rule where it is read, not before.
      {TSeznamBarvy::Osoby, {{"DOCHAZKA", P::Ano}}, kZadna},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Ne}}, 0x808080},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Ne}}, kZadna},
      {TSeznamBarvy::Osoby, {{"JE_AKTIVNI", P::Ano}, {"DOCHAZKA", P::Ano}}, 0},
      // Cards: inactive, blocked, free (blue is 0xFF0000 as BGR), assigned.
      {TSeznamBarvy::Karty,
       {{"JE_AKTIVNI", P::Ne}, {"JE_BLOKOVANO", P::Ano}, {"OSOBA", P::Prazdne}},
       0x808080},
      {TSeznamBarvy::Karty,
       {{"JE_AKTIVNI", P::Ano}, {"JE_BLOKOVANO", P::Ano}, {"OSOBA", P::Prazdne}},
       255},
      {TSeznamBarvy::Karty,
       {{"JE_AKTIVNI", P::Ano}, {"JE_BLOKOVANO", P::Ne}, {"OSOBA", P::Prazdne}},
       0xFF0000},
      {TSeznamBarvy::Karty,
       {{"JE_AKTIVNI", P::Ano}, {"JE_BLOKOVANO", P::Prazdne}, {"OSOBA", P::Ano}},
       0},
      {TSeznamBarvy::Karty, {{"JE_AKTIVNI", P::Ano}, {"JE_BLOKOVANO", P::Ne}}, kZadna},
      // Holidays and readers: inactive grey, otherwise black.
      {TSeznamBarvy::Svatky, {{"JE_AKTIVNI", P::Ne}}, 0x808080},
      {TSeznamBarvy::Svatky, {{"JE_AKTIVNI", P::Ano}}, 0},
      {TSeznamBarvy::Snimace, {{"JE_AKTIVNI", P::Prazdne}}, 0x808080},
      {TSeznamBarvy::Snimace, {{"JE_AKTIVNI", P::Ano}}, 0},
      {TSeznamBarvy::Snimace, {}, kZadna},
      // Passages: refused red.
      {TSeznamBarvy::Pruchody, {{"JE_POVOLENO", P::Ano}}, 0},
      {TSeznamBarvy::Pruchody, {{"JE_POVOLENO", P::Ne}}, 255},
      {TSeznamBarvy::Pruchody, {}, kZadna},
      // Absence codes have no colours.
      {TSeznamBarvy::Zadne, {{"JE_AKTIVNI", P::Ne}}, kZadna},
  };
  int i = 0;
  for (const TCase& c : cases) EXPECT_EQ(Barva(c.list, c.row), c.color) << "case " << i++;
}

class SeznamBarvyTest : public FormsTest {};

// The list's rows over the database: a card going from free to assigned to
// blocked to inactive, and a person going from neither to inactive.
TEST_F(SeznamBarvyTest, ARowsColourFollowsItsRecordThroughEveryRefresh) {
  Persons({"Novák"});
  Sql("INSERT INTO KARTA (KARTA) VALUES (4000123)");
  TSeznamModel karty;
  karty.On_GetCellParams = [](TDataSet& row, TColor& color) {
    return SeznamBarva(TSeznamBarvy::Karty, PoleRadku(row), color);
  };
  // The rule's columns are fetched whether the list shows them or not.
  karty.FixedColumns = SeznamBarvaSloupce(TSeznamBarvy::Karty);
  karty.Form_Init("KARTA", nullptr);
  ASSERT_EQ(karty.GridRowCount(), 1);
  const auto colour = [&karty] {
    TColor color = 0;
    return karty.GridCellColor(0, 0, color) ? static_cast<int64_t>(color) : kZadna;
  };
  EXPECT_EQ(colour(), 0xFF0000);
  Sql("UPDATE KARTA SET OSOBA = " + OsobaOf("Novák"));
  karty.GridObnovit();
  EXPECT_EQ(colour(), 0);
  Sql("UPDATE KARTA SET JE_BLOKOVANO = TRUE");
  karty.GridObnovit();
  EXPECT_EQ(colour(), 255);
  Sql("UPDATE KARTA SET JE_AKTIVNI = FALSE");
  karty.GridObnovit();
  EXPECT_EQ(colour(), 0x808080);
  // Every cell of the row has it.
  TColor color = 0;
  ASSERT_GT(karty.GridColumnCount(), 1);
  EXPECT_TRUE(karty.GridCellColor(0, karty.GridColumnCount() - 1, color));
  EXPECT_EQ(color, 0x808080u);

  Sql("UPDATE OSOBA SET DOCHAZKA = FALSE, PRISTUPY = FALSE");
  TSeznamModel osoby;
  osoby.On_GetCellParams = [](TDataSet& row, TColor& color) {
    return SeznamBarva(TSeznamBarvy::Osoby, PoleRadku(row), color);
  };
  osoby.FixedColumns = SeznamBarvaSloupce(TSeznamBarvy::Osoby);
  osoby.Form_Init("OSOBA", nullptr);
  ASSERT_EQ(osoby.GridRowCount(), 1);
  EXPECT_TRUE(osoby.GridCellColor(0, 0, color));
  EXPECT_EQ(color, 255u);
  Sql("UPDATE OSOBA SET JE_AKTIVNI = FALSE");
  osoby.GridObnovit();
  EXPECT_TRUE(osoby.GridCellColor(0, 0, color));
  EXPECT_EQ(color, 0x808080u);
  // A list without the rule leaves the grid's colour.
  osoby.On_GetCellParams = nullptr;
  EXPECT_FALSE(osoby.GridCellColor(0, 0, color));
}

}  // namespace
