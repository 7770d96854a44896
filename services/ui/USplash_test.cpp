/*
 * Checks the splash through its visible parts and the shared FSplash and SplashClosed: texts,
 * progress bar, ways of closing and colours. Each test gets a fresh splash from SetUp, and
 * TearDown closes whatever is left and expects FSplash to be null. Because the splash frees
 * itself, the fixture holds it in a QPointer, and tests call DeliverAll before they look at the
 * result of a close.
 */
#include "USplash.h"

#include "UDMApp.h"
#include "rvAppInfo.h"
#include "rvModal.h"
#include "rvQtText.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void DeliverAll() {
  QCoreApplication::processEvents();
  // processEvents can leave deferred deletions pending, and a closed splash is freed by one, so
  // they are sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateRunning = false;
    splash_ = CreateSplash();
    ASSERT_EQ(splash_, FSplash);
  }
  void TearDown() override {
    // Must come before close(), which would otherwise take the path that asks the user and may
    // refuse.
    UpdateRunning = false;
    if (splash_) splash_->close();
    DeliverAll();
    EXPECT_EQ(FSplash, nullptr);
  }
  QPointer<TFSplash> splash_;
};

TEST_F(SplashTest, CaptionAndStandardTitle) {
  ASSERT_FALSE(AppVersion.empty());
  EXPECT_EQ(splash_->lblCaption->text(), QString("Pelmar Viva ") + AppVersion.c_str());
  EXPECT_EQ(splash_->lblNadpis->text(), "<BR><P align=\"center\">Pelmar Viva</P>");
  EXPECT_EQ(splash_->pnlSplash->size(), QSize(600, 230));
  EXPECT_EQ(splash_->pbarUkazatel->value(), 0);
  EXPECT_TRUE(splash_->pnlInfo->text().isEmpty());
  EXPECT_FALSE(SplashClosed);
}

TEST_F(SplashTest, StatusTextBarAndTitle) {
  splash_->ShowSplash(false);
  ShowSplashStatus("P\xf8ipojuji datab\xe1ze", 40, 0);
  EXPECT_EQ(splash_->pnlInfo->text(), QString::fromUtf8("Připojuji databáze"));
  EXPECT_EQ(splash_->pbarUkazatel->value(), 40);
  // Just past the top, far past it and below zero: each must leave the 40 set above.
  for (int ignored : {101, 250, -1}) {
    ShowSplashStatus("x", ignored, 0);
    EXPECT_EQ(splash_->pbarUkazatel->value(), 40) << ignored;
  }
  ShowSplashStatus("x", 100, 0, "<P>Aktualizace</P>");
  EXPECT_EQ(splash_->pbarUkazatel->value(), 100);
  EXPECT_EQ(splash_->lblNadpis->text(), "<P>Aktualizace</P>");
  // While an update runs, a status without a title keeps the update's title.
  UpdateRunning = true;
  ShowSplashStatus("y", 0, 0);
  EXPECT_EQ(splash_->lblNadpis->text(), "<P>Aktualizace</P>");
  UpdateRunning = false;
  ShowSplashStatus("y", 0, 0);
  EXPECT_EQ(splash_->lblNadpis->text(), "<BR><P align=\"center\">Pelmar Viva</P>");
}

TEST_F(SplashTest, MessageClosesAndLaterStatusDoesNothing) {
  splash_->ShowSplash(false);
  ASSERT_TRUE(PostMessage(splash_->Handle(), Msg_SplashClose, 0, 0));
  DeliverAll();
  EXPECT_TRUE(SplashClosed);
  EXPECT_EQ(FSplash, nullptr);
  EXPECT_TRUE(splash_.isNull());  // freed itself
  // The view is unregistered and the splash freed by now, so these calls only have to return
  // without reaching it.
  ShowSplashStatus(
      "po zav\xf8"
      "en\xed",
      50, 0);
  SplashImagesDefault();
}

TEST_F(SplashTest, DoubleClickOnTheStatusAndEscClose) {
  splash_->ShowSplash(true);
  EXPECT_FALSE(splash_->lblNadpis->isVisible());
  EXPECT_EQ(splash_->pnlSplash->height(), 80);
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Sent to the label itself, since the splash catches the double click through its event filter
  // on pnlInfo.
  QCoreApplication::sendEvent(splash_->pnlInfo, &click);
  DeliverAll();
  EXPECT_TRUE(splash_.isNull());

  // FSplash became null with the first close, so this builds a second splash for the Esc case.
  splash_ = CreateSplash();
  splash_->show();
  SendKey(*splash_, Qt::Key_Escape);
  DeliverAll();
  EXPECT_TRUE(splash_.isNull());
}

TEST_F(SplashTest, ClosingDuringAnUpdateAsksFirst) {
  QTemporaryDir dir;
  const std::string savedDir = AppDir, savedIni = AppIniFile;
  AppDir = dir.path().toStdString() + "/";
  AppIniFile = AppDir + "Ini/x.ini";
  {
    // The inner scope ends the life of app before AppDir and AppIniFile are put back, so the paths
    // stay the same for as long as it exists.
    TDMApp app;
    DMApp = &app;
    splash_->show();
    UpdateRunning = true;
    TScriptedDialogs dialogs;
    // One answer for each close message: "Ne" keeps the splash open after the first, "Ano" lets
    // the second one close it.
    dialogs.ClickButton("Ne");
    dialogs.ClickButton("Ano");
    PostMessage(splash_->Handle(), Msg_SplashClose, 0, 0);
    DeliverAll();
    EXPECT_FALSE(splash_.isNull());
    EXPECT_FALSE(SplashClosed);
    PostMessage(splash_->Handle(), Msg_SplashClose, 0, 0);
    DeliverAll();
    EXPECT_TRUE(splash_.isNull());
    ASSERT_EQ(dialogs.Titles().size(), 2u);
    EXPECT_EQ(dialogs.Titles()[0], "Dotaz");
    EXPECT_EQ(dialogs.Unexpected(), 0);
    DMApp = nullptr;
  }
  AppDir = savedDir;
  AppIniFile = savedIni;
}

TEST_F(SplashTest, SchemeChangesTheColours) {
  splash_->VzhledAplikace(6);
  const QColor obsidian = splash_->palette().color(QPalette::Window);
  splash_->VzhledAplikace(1);
  EXPECT_NE(splash_->palette().color(QPalette::Window), obsidian);
  const QColor blue = splash_->palette().color(QPalette::Window);
  splash_->VzhledAplikace(12);  // unknown: the style stays
  EXPECT_EQ(splash_->palette().color(QPalette::Window), blue);
}

}  // namespace
