#include "UMain.h"

#include "MessageBus.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(MainWindow, PagesPostsAndPlacingKeys) {
  int docked = 0;
  TFPelmarViva::TStranky stranky;
  stranky.Osoby = [&docked](QWidget* page) {
    ++docked;
    return page != nullptr;
  };
  TFPelmarViva window(stranky);
  ASSERT_EQ(window.Pager()->count(), 5);
  EXPECT_EQ(window.Pager()->tabText(2), QString::fromUtf8("Průchody"));
  window.FormShow();
  EXPECT_EQ(docked, 1);
  Pump();
  // Tab numbers outside 1..5 change nothing.
  window.ZalozkaPelmar(4);
  window.ZalozkaPelmar(6);
  window.ZalozkaPelmar(0);
  EXPECT_EQ(window.Pager()->currentIndex(), 3);
  PostMessage(window.Handle(), MSG_ZALOZKAPELMAR, 2, 0);
  Pump();
  EXPECT_EQ(window.Pager()->currentIndex(), 1);
  window.NastavitPoziceZalozek(5);
  EXPECT_EQ(window.Pager()->tabPosition(), QTabWidget::North);
  window.NastavitPoziceZalozek(2);
  EXPECT_EQ(window.Pager()->tabPosition(), QTabWidget::West);
  // A help request past the contexts only sets the status text.
  EXPECT_FALSE(window.Zpravy().HelpContext(100001));
  window.setGeometry(100, 100, 800, 440);
  QTest::keyClick(&window, Qt::Key_Minus,
                  Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier);
  EXPECT_EQ(window.geometry().height(), 440);
  // A notice goes when it is taken away, and a dialog opened later shows
  // over it: it is no tool tip over every window.
  window.show();
  window.Show_SmartMessage("Parametry", "Cekejte", 5, 50, 30, 0, 0, 3, 10);
  QPointer<QLabel> box = window.findChild<QLabel*>("boxMsg");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_NE(box->windowType(), Qt::ToolTip);
  window.Hide_SmartMessage();
  Pump();
  EXPECT_TRUE(box == nullptr || !box->isVisible());
  window.ForcedClose();
  EXPECT_TRUE(window.ForceClose());
}

}  // namespace
