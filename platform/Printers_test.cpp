/*
 * Tries all four combinations of an installed printer and a requested dialog against the expected
 * route.
 */
#include "Printers.h"

#include <gtest/gtest.h>

namespace {

TEST(CestaTisku, StraightToThePrinterUnlessAskedOrThereIsNone) {
  struct Case {
    bool jeTiskarna, dialog;
    bool ocekavanyDialog, ocekavanePdf;
  } cases[] = {
      {true, false, false, false},
      {true, true, true, false},
      {false, false, true, true},
      {false, true, true, true},
  };
  for (const Case& c : cases) {
    const TCestaTisku cesta = CestaTisku(c.jeTiskarna, c.dialog);
    // The inputs join the failure message, which otherwise would not tell the failing row.
    EXPECT_EQ(cesta.Dialog, c.ocekavanyDialog) << c.jeTiskarna << c.dialog;
    EXPECT_EQ(cesta.Pdf, c.ocekavanePdf) << c.jeTiskarna << c.dialog;
  }
}

}  // namespace
