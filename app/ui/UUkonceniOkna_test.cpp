#include "UUkonceniOkna.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A window the driver closes, in place of the main window: its steps note
// whether a handler was still running under them, as the main window's
// steps free what a recomputation or a list's load still uses.
class TFakeWindow : public QWidget {
 public:
  explicit TFakeWindow(bool confirms)
      : driver(
            *this, [this] { Steps(); },
            [this, confirms] {
              ++Asked;
              return confirms;
            }) {}
  TUkonceniOkna driver;
  int Asked = 0;
  int Steps_ = 0;
  int Handlers = 0;  // handlers running now
  bool StepsUnderAHandler = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (driver.ZavreniOkna())
      event->accept();
    else
      event->ignore();
  }

 private:
  void Steps() {
    ++Steps_;
    StepsUnderAHandler = StepsUnderAHandler || Handlers > 0;
  }
};

// A handler that lets events run for up to ms, a person at a time, as the
// recomputation over all persons does; with stops it stops at its next
// person once the close is under way. The persons it went through.
int Handler(TFakeWindow& window, int ms, bool stops,
            const std::function<void(int)>& perPerson = nullptr) {
  ++window.Handlers;
  QElapsedTimer clock;
  clock.start();
  int persons = 0;
  while (clock.elapsed() < ms) {
    if (perPerson) perPerson(persons);
    QThread::msleep(1);
    QCoreApplication::processEvents();
    ++persons;
    if (stops && window.driver.Model().Probiha()) break;
  }
  --window.Handlers;
  return persons;
}

enum class TRequest { Signal, Quit, UserYes, UserNo };

void Request(TFakeWindow& window, TRequest request) {
  switch (request) {
    case TRequest::Signal:
      return window.driver.Pozadavek(TKdoUkoncuje::System);
    case TRequest::Quit:
      return window.driver.Pozadavek(TKdoUkoncuje::Instance);
    default:
      window.close();
  }
}

// The requests that come in through a handler's processEvents (a signal, a
// later start's quit, the user's close box while a recomputation runs),
// long after the program's loop last waited: the window closes once the
// handler has returned, never under it; the driver's timer comes inside the
// handler meanwhile. A handler that asks at each person stops at its next
// one; one that knows nothing of the close (a list's refresh) holds it until
// it returns. The user's close asks first, and a No keeps the window.
TEST(CloseDriver, ARequestThatComesInThroughAHandlerClosesTheWindowOnlyAfterItReturns) {
  const struct {
    const char* name;
    TRequest request;
    bool stops;  // the handler stops once the close is under way
    bool closes;
  } cases[] = {
      {"a signal", TRequest::Signal, true, true},
      {"a later start's quit", TRequest::Quit, true, true},
      {"the user's close, confirmed", TRequest::UserYes, true, true},
      {"the user's close, refused", TRequest::UserNo, true, false},
      {"a signal, the handler going on", TRequest::Signal, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFakeWindow window(c.request != TRequest::UserNo);
    window.show();
    QEventLoop loop;
    int persons = -1;
    // The loop waits for the handler's timer first.
    QTimer::singleShot(30, &window, [&] {
      persons = Handler(window, c.closes && c.stops ? 5000 : 300, c.stops, [&](int person) {
        // Comes in through the next processEvents, as a signal's byte does.
        if (person == 5) QTimer::singleShot(0, &window, [&] { Request(window, c.request); });
      });
      if (!c.closes) loop.quit();
    });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    // Closed: the loop ends after the window's close.
    QTimer closed;
    QObject::connect(&closed, &QTimer::timeout, &loop, [&] {
      if (window.Steps_ > 0 && !window.isVisible()) loop.quit();
    });
    closed.start(5);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_EQ(window.Steps_, c.closes ? 1 : 0);
    EXPECT_FALSE(window.StepsUnderAHandler);
    EXPECT_EQ(window.isVisible(), !c.closes);
    const bool user = c.request == TRequest::UserYes || c.request == TRequest::UserNo;
    EXPECT_EQ(window.Asked, user ? 1 : 0);
    // It stopped at the next person after the request; otherwise it went on.
    if (c.closes && c.stops)
      EXPECT_EQ(persons, 6);
    else
      EXPECT_GT(persons, 6);
  }
}

}  // namespace
