#include "rvQtText.h"

#include "rvMessageWindow.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(rvQtText, CzechTextReachesQtThroughTheTable) {
  // "Načítám poslední konfiguraci" in Windows-1250 bytes.
  const std::string ansi = "Na\xe8\xedt\xe1m posledn\xed konfiguraci \x9a\x9e\xd8";
  const QString text = AnsiToQString(ansi);
  EXPECT_EQ(text, QString::fromUtf8("Načítám poslední konfiguraci šžŘ"));
  EXPECT_EQ(QStringToAnsi(text), ansi);
  // A character Windows-1250 lacks becomes "?".
  EXPECT_EQ(QStringToAnsi(QString::fromUtf8("a€b中")),
            "a\x80"
            "b?");
}

TEST(rvQtText, Colours) {
  EXPECT_EQ(ToQColor(0x0080FF), QColor(0xFF, 0x80, 0x00));
  EXPECT_EQ(ToQRgb(0x0080FF), qRgb(0xFF, 0x80, 0x00));
  EXPECT_EQ(ToQRgb(clBtnFace), ToQColor(clBtnFace).rgba());
  EXPECT_EQ(FromQColor(QColor(1, 2, 3)), 0x030201u);
  // A system colour is read from the palette, never used as a value.
  EXPECT_EQ(ColorToRGB(clBtnFace) & 0xFF000000u, 0u);
  EXPECT_EQ(ColorToRGB(0x123456), 0x123456u);
}

TEST(rvMessageWindow, PostedMessagesArriveOnTheEventLoop) {
  std::vector<TMessage> received;
  THandle handle = 0;
  {
    TMessageReceiver receiver([&](const TMessage& m) { received.push_back(m); });
    handle = receiver.Handle();
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(PostMessage(handle, 1124, 7, -3));
    EXPECT_TRUE(PostMessage(handle, 1529, 0, 0));
    // Posting only queues; the loop delivers.
    EXPECT_TRUE(received.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].Msg, 1124u);
    EXPECT_EQ(received[0].WParam, 7);
    EXPECT_EQ(received[0].LParam, -3);
    EXPECT_EQ(received[1].Msg, 1529u);
    // Queued but not yet delivered when the window goes: dropped with it.
    EXPECT_TRUE(PostMessage(handle, 1, 0, 0));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(received.size(), 2u);
  EXPECT_FALSE(PostMessage(handle, 1529, 0, 0));
}

}  // namespace
