#include "SysErrorCz.h"

#include "AnsiText.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(SysErrorMessageCzech, NamesTheReasonsAWriteMeetsAndNumbersTheRest) {
  const struct {
    int kod;
    const char* text;
  } pripady[] = {
      {ENOSPC, "Na disku není volné místo"},     {EDQUOT, "Byla překročena disková kvóta"},
      {EROFS, "Disk je jen pro čtení"},          {EACCES, "Přístup odepřen"},
      {EIO, "Chyba čtení nebo zápisu na disku"}, {ENOTTY, "Chyba systému 25"}};
  for (const auto& p : pripady) EXPECT_EQ(AnsiToUtf8(SysErrorMessageCzech(p.kod)), p.text) << p.kod;
}
