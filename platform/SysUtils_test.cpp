/*
 * Checks that an exception caught by its base still reports its own class name and message, and
 * that RaiseLastOSError carries the code given, ENOENT being 2 on Linux.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(ExceptionTest, CarriesMessageAndClassName) {
  try {
    throw EConvertError("'12a' is not a valid integer value");
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
  try {
    RaiseLastOSError(ENOENT);
    ADD_FAILURE() << "nothing raised";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(e.Message().find("Code: 2"), std::string::npos);
  }
}
