// The main of the Qt test programs: the tests run inside one application
// object, headless unless a display was asked for, and the windows kept for
// the run are freed before the application goes.
#include "rvAppInfo.h"
#include "rvApplication.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Test discovery runs the program outside ctest's environment.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  rvInitialize(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  FreeApplicationForms();
  return result;
}
