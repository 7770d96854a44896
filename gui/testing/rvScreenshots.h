#pragma once
// What every screenshot program does around its windows: the folder the
// pictures go to, letting a window settle before it is taken, checking that
// a picture is worth looking at, and counting what failed, so the program
// exits non-zero on any failure.

#include <QSize>
#include <QString>

#include <string>

class QWidget;

class TScreenshots {
 public:
  // The pictures go to argv[1], or to the current folder; made when missing.
  TScreenshots(int argc, char** argv);

  // How long the event loop runs before a picture; a window that starts
  // timers or loads in steps wants more.
  int SettleMs = 100;

  const QString& Folder() const { return folder_; }
  QString PathOf(const QString& fileName) const { return folder_ + "/" + fileName; }

  // Runs the pending events for SettleMs.
  void Settle() const;
  // Saves the window as <name>.png after it settled. A failure when the file
  // cannot be saved or read back, its size is not the expected one (the
  // window's when none is given) or it holds a single colour.
  bool Shoot(QWidget& window, const QString& name, QSize expected = QSize());
  // Saves the whole screen, with the window manager's frames and every
  // window on it, as <name>.png after the events settled.
  bool ShootScreen(const QString& name);
  // Counts a failure, printed with what, when ok is false.
  bool Check(bool ok, const std::string& what);
  int Failures() const { return failures_; }
  // Prints the count and the folder; the program's exit code.
  int Finish() const;

 private:
  QString folder_;
  int failures_ = 0;
};
