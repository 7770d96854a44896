#pragma once
// The splash window: shows the start-up, the schema upgrade, the update and
// the service-package build with a title, two pictures, a progress bar and a
// status line. One instance, created by the start-up; it frees itself when it
// closes (its close box, a double click on the status line, Esc, or the
// message 1124 posted to its handle), after which every status call does
// nothing. While an update runs, closing asks first and Esc minimises the
// program instead. The data modules report their progress through
// USplashStatus, where the splash registers itself while it is open.

#include "MessageBus.h"
#include "USplashStatus.h"
#include "rvStyles.h"

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QToolButton;
class TMessageReceiver;

// The main window's message to the splash: close.
constexpr uint32_t Msg_SplashClose = 1124;

class TFSplash : public QWidget {
  Q_OBJECT
 public:
  TFSplash();
  ~TFSplash() override;

  // Complete (title and pictures, top-most, in the middle of the screen), or
  // compact when the log runs at Debug into a configured log (80 pixels high,
  // a normal window at the top centre).
  void ShowSplash(bool compact);
  void SetStatus(const std::string& text, int32_t percent, const std::string& title);
  void StandardTitle();
  void VzhledAplikace(int32_t scheme);
  void LoadImages(const std::string& first, const std::string& second);
  THandle Handle() const;

  // The parts the start-up and the tests look at.
  QWidget* pnlSplash;
  QLabel* lblCaption;
  QToolButton* btnClose;
  QLabel* lblNadpis;
  QLabel* imgDochazka;
  QLabel* imgPristupy;
  QProgressBar* pbarUkazatel;
  QLabel* pnlInfo;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyStyle();
  // The start-up's reports, shown while the splash is open.
  class TStatusView : public TSplashStatus {
   public:
    explicit TStatusView(TFSplash* splash) : splash_(splash) {}
    void ShowStatus(const std::string& text, int32_t percent, int32_t pause,
                    const std::string& title) override;
    void ShowImages(const std::string& first, const std::string& second) override;

   private:
    TFSplash* splash_;
  };
  TStyler styler_;
  TMessageReceiver* receiver_;
  TStatusView status_{this};
};

// The splash of this run; none before the start-up creates it and after it closed.
extern TFSplash* FSplash;
// Creates the splash (when there is none) and answers it.
TFSplash* CreateSplash();

// True when the user wants to stop the running update.
bool Test_CancelUpdate();
