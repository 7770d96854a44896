#include "SysErrorCz.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cerrno>

// What a user reads of a failed file operation is Czech; a code without
// Czech words still names itself and the system's text.
TEST(SysErrorMessageCzTest, FileErrorsInCzechOthersByNumber) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ENOSPC, "Na disku nen\xed voln\xe9 m\xedsto"},
      {EACCES,
       "P\xf8\xedstup odep\xf8"
       "en"},
      {ENOTDIR, "\xc8\xe1st cesty nen\xed slo\x9eka"},
      {EISDIR, "Je to slo\x9eka"},
      {EROFS, "Disk je jen pro \xe8ten\xed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SysErrorMessageCz(c.code), c.text) << c.code;
  EXPECT_EQ(SysErrorMessageCz(EPROTO), "Syst\xe9mov\xe1 chyba " + std::to_string(EPROTO) + " (" +
                                           SysErrorMessage(EPROTO) + ")");
}
