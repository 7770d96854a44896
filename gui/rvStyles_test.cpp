#include "rvStyles.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

// A style colours the texts of enabled controls only: a disabled control
// (and the calendar's days of the neighbouring months) stays grey.
TEST(rvStyles, DisabledTextsKeepThePlatformGrey) {
  const QPalette saved = QApplication::palette();
  for (int kind = 0; kind <= static_cast<int>(TStyleKind::Vista); ++kind) {
    SCOPED_TRACE(kind);
    TStyler styler;
    styler.SetStyle(static_cast<TStyleKind>(kind));
    styler.ApplyToApplication();
    const QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
      EXPECT_EQ(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
      EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role))
          << role;
      EXPECT_EQ(palette.color(QPalette::Disabled, role), saved.color(QPalette::Disabled, role))
          << role;
    }
  }
  QApplication::setPalette(saved);
}

}  // namespace
