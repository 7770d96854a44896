/*
 * Takes pictures of windows or the whole screen, reads window pictures back to see that they are
 * usable, and keeps a count of failures. Each shot first runs the event loop for a while, then
 * saves a PNG into the folder chosen at construction. Failures go through Check, and Finish turns
 * their count into an exit code.
 */
#include "rvScreenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

TScreenshots::TScreenshots(int argc, char** argv)
    : folder_(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()) {
  QDir().mkpath(folder_);
}

// The loop runs at least one turn of about 20 ms, even with SettleMs at 0, and may overrun
// SettleMs by about one turn.
void TScreenshots::Settle() const {
  QElapsedTimer clock;
  clock.start();
  // Through an event loop that waits, as the program's own does: what
  // listens for the loop going idle (the close's steps) hears it.
  do {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  } while (clock.elapsed() < SettleMs);
}

bool TScreenshots::Shoot(QWidget& window, const QString& name, QSize expected) {
  Settle();
  const QString path = PathOf(name + ".png");
  if (!window.grab().toImage().save(path, "PNG"))
    return Check(false, qPrintable(path + ": cannot save"));
  // What was written, not what was meant to be.
  const QImage back(path);
  // The default QSize() is invalid, which selects the window's own size.
  if (!expected.isValid()) expected = window.size();
  bool varied = false;
  // Samples every third pixel of every third row and stops at the first one unlike the corner. An
  // unreadable file has no rows, so it stays "one colour".
  for (int y = 0; y < back.height() && !varied; y += 3)
    for (int x = 0; x < back.width() && !varied; x += 3)
      varied = back.pixel(x, y) != back.pixel(0, 0);
  const bool good = !back.isNull() && back.size() == expected && varied;
  if (!good)
    return Check(false, qPrintable(QString("%1: %2x%3, expected %4x%5, %6")
                                       .arg(path)
                                       .arg(back.width())
                                       .arg(back.height())
                                       .arg(expected.width())
                                       .arg(expected.height())
                                       .arg(varied ? "varied" : "one colour")));
  std::printf("%s %dx%d\n", qPrintable(path), back.width(), back.height());
  std::fflush(stdout);
  return true;
}

bool TScreenshots::ShootScreen(const QString& name) {
  Settle();
  const QString path = PathOf(name + ".png");
  QScreen* screen = QGuiApplication::primaryScreen();
  // Window 0 stands for the whole screen; only the saving is checked here, not the content.
  if (screen == nullptr || !screen->grabWindow(0).save(path, "PNG"))
    return Check(false, qPrintable(path + ": cannot save the screen"));
  std::printf("%s %dx%d\n", qPrintable(path), screen->size().width(), screen->size().height());
  std::fflush(stdout);
  return true;
}

// Hands ok back, so a caller can report a failure and return in one statement.
bool TScreenshots::Check(bool ok, const std::string& what) {
  if (ok) return true;
  std::fprintf(stderr, "%s\n", what.c_str());
  ++failures_;
  return false;
}

int TScreenshots::Finish() const {
  std::printf("%d failure(s); pictures in %s\n", failures_, qPrintable(folder_));
  return failures_ == 0 ? 0 : 1;
}
