// The main of the test programs without Qt: the program's start as every unit
// meets it (its folder, version, settings lists and parameters), then the tests.
#include "rvAppInfo.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  rvInitialize(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
