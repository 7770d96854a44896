#include "rvWinForms.h"

#include "rvQtText.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A 1920 x 1080 screen with a 40-pixel task bar at the bottom.
class FullHdScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetScreenAreaProvider([] {
      return TScreenArea{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
    });
  }
  void TearDown() override { SetScreenAreaProvider(previous_); }
  TScreenAreaProvider previous_;
};

TEST_F(FullHdScreen, PlaceFormByKeypadCodes) {
  QWidget form;
  form.resize(800, 600);
  struct Case {
    int code;
    QPoint at;
  } cases[] = {{1, {0, 440}},    {2, {560, 440}}, {3, {1120, 440}}, {4, {0, 220}}, {5, {560, 220}},
               {6, {1120, 220}}, {7, {0, 0}},     {8, {560, 0}},    {9, {1120, 0}}};
  for (const Case& c : cases) {
    form.move(13, 17);
    PlaceForm(&form, c.code);
    EXPECT_EQ(form.pos(), c.at) << "code " << c.code;
  }
  form.move(13, 17);
  PlaceForm(&form, 10);
  PlaceForm(&form, -1);
  PlaceForm(nullptr, 5);
  EXPECT_EQ(form.pos(), QPoint(13, 17));

  PlaceForm(&form, 0);
  EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
  PlaceForm(&form, 0);
  EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);
  // A placement makes a maximized window normal again.
  form.setWindowState(Qt::WindowMaximized);
  PlaceForm(&form, 5);
  EXPECT_FALSE(form.windowState() & Qt::WindowMaximized);
}

TEST_F(FullHdScreen, PlaceFormWithTaskBarAtTheTop) {
  SetScreenAreaProvider([] {
    return TScreenArea{QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1040)};
  });
  QWidget form;
  form.resize(800, 600);
  // The work area's height counts, not its top: "bottom" leaves the bar's height free below.
  PlaceForm(&form, 2);
  EXPECT_EQ(form.pos(), QPoint(560, 440));
}

TEST_F(FullHdScreen, FitFormToWorkArea) {
  QWidget form;
  form.resize(300, 200);
  form.move(5, 5);
  // Too wide without clamp: false, nothing changes.
  EXPECT_FALSE(FitFormToWorkArea(&form, 600, 2500, 5, false));
  EXPECT_EQ(form.size(), QSize(300, 200));
  EXPECT_EQ(form.pos(), QPoint(5, 5));
  EXPECT_FALSE(FitFormToWorkArea(&form, 1500, 800, 5, false));
  // With clamp the form gets the work area's width and height.
  EXPECT_TRUE(FitFormToWorkArea(&form, 1500, 2500, 7, true));
  EXPECT_EQ(form.size(), QSize(1920, 1040));
  EXPECT_EQ(form.pos(), QPoint(0, 0));
  EXPECT_TRUE(FitFormToWorkArea(&form, 600, 800, 5, false));
  EXPECT_EQ(form.size(), QSize(800, 600));
  EXPECT_EQ(form.pos(), QPoint(560, 220));
  // Code 0 sizes without placing and never clamps.
  form.move(5, 5);
  EXPECT_TRUE(FitFormToWorkArea(&form, 400, 500, 0, true));
  EXPECT_EQ(form.size(), QSize(500, 400));
  EXPECT_EQ(form.pos(), QPoint(5, 5));
  EXPECT_FALSE(FitFormToWorkArea(&form, 400, 2500, 0, true));
  EXPECT_EQ(form.size(), QSize(500, 400));
  EXPECT_FALSE(FitFormToWorkArea(nullptr, 400, 500, 5, true));
}

TEST(rvWinForms, WaitCursorCallsDoNotNest) {
  WaitCursorOn();
  WaitCursorOn();
  WaitCursorOn();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  WaitCursorOff();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(WaitCursorShown());
  WaitCursorOff();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TColor PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

TEST(rvWinForms, GradientRect) {
  QImage image(100, 10, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    GradientRect(painter, 0x0000FF, 0xFF0000, 1, QRect(0, 0, 100, 10), true);
  }
  // One band: all in the from colour.
  EXPECT_EQ(PixelAt(image, 0, 0), 0x0000FFu);
  EXPECT_EQ(PixelAt(image, 99, 9), 0x0000FFu);

  image.fill(Qt::white);
  {
    QPainter painter(&image);
    GradientRect(painter, 0x000000, 0x0000C8, 4, QRect(0, 0, 100, 10), true);
  }
  // Four bands of 25 pixels, red 0, 50, 100, 150: the last one step short of the to colour.
  EXPECT_EQ(PixelAt(image, 10, 5), 0x000000u);
  EXPECT_EQ(PixelAt(image, 30, 5), 0x000032u);
  EXPECT_EQ(PixelAt(image, 60, 5), 0x000064u);
  EXPECT_EQ(PixelAt(image, 99, 5), 0x000096u);

  image.fill(Qt::white);
  {
    QPainter painter(&image);
    GradientRect(painter, 0x00FF00, clNone, 5, QRect(10, 0, 20, 10), false);
  }
  EXPECT_EQ(PixelAt(image, 10, 0), 0x00FF00u);
  EXPECT_EQ(PixelAt(image, 29, 9), 0x00FF00u);
  EXPECT_EQ(PixelAt(image, 30, 5), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(image, 9, 5), 0xFFFFFFu);
}

// The frame is counted: a window of the screen's whole height placed at
// the top keeps its title bar on the screen.
TEST(rvWinForms, FitFrameInKeepsTheFrameWithinTheArea) {
  const QRect area(0, 0, 1600, 1000);
  const QMargins frame(1, 27, 1, 1);
  struct Case {
    const char* what;
    QRect client, fitted;
  } cases[] = {
      {"the first size, too high with its frame", {160, 3, 1280, 994}, {160, 27, 1280, 972}},
      {"already within stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"title bar above the screen", {100, 0, 800, 600}, {100, 27, 800, 600}},
      {"past the right and bottom", {1000, 600, 800, 600}, {799, 399, 800, 600}},
      {"larger than the screen every way", {-50, -50, 2000, 1200}, {1, 27, 1598, 972}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitFrameIn(c.client, frame, area), c.fitted) << c.what;
  // A work area that does not start at 0 (a panel at the top).
  EXPECT_EQ(FitFrameIn(QRect(0, 0, 400, 300), frame, QRect(0, 30, 1600, 970)),
            QRect(1, 57, 400, 300));
}

TEST_F(FullHdScreen, SetFormGeometryFitsTheWorkArea) {
  QWidget form;
  // No frame before a window is shown: the client rectangle itself fits.
  SetFormGeometry(&form, QRect(300, 200, 1280, 1200));
  EXPECT_EQ(form.size(), QSize(1280, 1040));
  EXPECT_EQ(form.pos(), QPoint(300, 0));
}

}  // namespace
