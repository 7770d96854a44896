#include "UDLMrizkaView.h"
#include "rvModelTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A small month-list grid with a cell of each kind: text, bold, picture,
// check box, comment, a fixed row and column.
void Naplnit(TDLMrizka& m, int32_t radku) {
  m.Rozmer(4, radku);
  m.PevneSloupce = 1;
  m.PevneRadky = 1;
  for (int32_t r = 0; r < radku; ++r) {
    for (int32_t c = 0; c < 4; ++c) m.Bunka(c, r).Text = std::to_string(c * 100 + r);
    m.Bunka(1, r).Tucne = r % 2 == 0;
    m.Bunka(2, r).Obrazek = r % 3;
    m.Bunka(3, r).CheckBox = true;
    m.Bunka(3, r).Zaskrtnuto = r % 2 == 1;
  }
  m.Bunka(1, 1).Komentar = "pozn";
  m.Sloucit(0, 0, 2, 1);
}

// What the month-list grid's model reports hangs together for Qt's views,
// through a fill of another shape and rows added and taken at the end.
TEST(DLMrizkaModel, PassesQtsModelTester) {
  TDLMrizka mrizka;
  TDLMrizkaModel model(mrizka);
  model.Hint = [](int sloupec, int) { return sloupec == 2 ? std::string("hint") : std::string(); };
  TModelTester tester(&model);
  Naplnit(mrizka, 5);
  model.Obnovit();
  Naplnit(mrizka, 8);
  model.ZmenitRadky();
  Naplnit(mrizka, 3);
  model.ZmenitRadky();
  mrizka.Rozmer(0, 0);
  model.Obnovit();
  EXPECT_TRUE(tester.Failures().isEmpty()) << tester.Failures().join("\n").toStdString();
}

}  // namespace
