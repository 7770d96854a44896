/*
 * Places and sizes top-level windows within the work area, shows the hourglass and paints banded
 * gradients. Placement asks ScreenArea, which a replaceable provider can answer, and counts the
 * window manager's frame as part of the window. KeepFormsInWorkArea installs an application-wide
 * event filter that rechecks each shown window a few times, because the frame arrives late. The
 * last frame seen is shared, so a window not yet framed can be fitted with a likely one.
 */
#include "rvWinForms.h"

#include "rvQtText.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// An empty function here means that the primary screen is asked.
TScreenAreaProvider& InstalledProvider() {
  static TScreenAreaProvider provider;
  return provider;
}

// WaitCursorOn calls since the last WaitCursorOff; only the step up from 0 pushes a cursor.
int waitCount = 0;

// The platform's Round: half to even.
int32_t Round(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

}  // namespace

TScreenAreaProvider SetScreenAreaProvider(TScreenAreaProvider provider) {
  // The moved-from function has an unspecified state, so it is assigned anew at once.
  TScreenAreaProvider previous = std::move(InstalledProvider());
  InstalledProvider() = std::move(provider);
  return previous;
}

TScreenArea ScreenArea() {
  if (InstalledProvider()) return InstalledProvider()();
  // Without a primary screen both rectangles stay null, which callers can test with isEmpty.
  TScreenArea area;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area.Screen = screen->geometry();
    area.WorkArea = screen->availableGeometry();
  }
  return area;
}

void WaitCursorOn() {
  // Only the first call pushes a cursor, so one WaitCursorOff takes it away.
  if (waitCount < 0) waitCount = 0;
  if (waitCount == 0 && QCoreApplication::instance())
    QApplication::setOverrideCursor(Qt::WaitCursor);
  ++waitCount;
}

void WaitCursorOff() {
  if (waitCount > 0 && QCoreApplication::instance()) QApplication::restoreOverrideCursor();
  waitCount = 0;
}

bool WaitCursorShown() { return waitCount > 0; }

void PlaceForm(QWidget* form, int32_t code) {
  if (!form || code < 0 || code > 9) return;
  if (code == 0) {
    // The exclusive or flips the maximized bit alone and keeps the other state bits.
    form->setWindowState(form->windowState() ^ Qt::WindowMaximized);
    return;
  }
  const TScreenArea area = ScreenArea();
  form->setWindowState(form->windowState() &
                       ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  const QSize size = form->frameGeometry().size();
  const int screenWidth = area.Screen.width();
  // QRect::bottom is the last row inside, so 1 is added: rows 0 to 1039 give 1040.
  const int workHeight = area.WorkArea.bottom() + 1 - area.WorkArea.top();
  int left = 0;
  // The column of the keypad: code 8 gives 7 % 3 = 1, the middle, where an 800-pixel form on a
  // 1920-pixel screen gets left = 560.
  switch ((code - 1) % 3) {
    case 0:
      left = 0;
      break;
    case 1:
      left = (screenWidth - size.width()) / 2;
      break;
    default:
      left = screenWidth - size.width();
      break;
  }
  // Codes 7 to 9 keep 0. For a 600-pixel form in a work height of 1040, codes 1 to 3 give 440 and
  // 4 to 6 give 220.
  int top = 0;
  if (code <= 3)
    top = workHeight - size.height();
  else if (code <= 6)
    top = (workHeight - size.height()) / 2;
  form->move(left, top);
}

bool FitFormToWorkArea(QWidget* form, int32_t height, int32_t width, int32_t code, bool clamp) {
  if (!form) return false;
  const TScreenArea area = ScreenArea();
  const bool mayClamp = clamp && code != 0;
  // Both dimensions are checked before the form is touched, so a refusal changes nothing.
  if (width > area.WorkArea.width()) {
    if (!mayClamp) return false;
    width = area.WorkArea.width();
  }
  if (height > area.WorkArea.height()) {
    if (!mayClamp) return false;
    height = area.WorkArea.height();
  }
  form->setWindowState(form->windowState() &
                       ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  // The frame is counted in the size the caller gives.
  const QSize frame = form->frameGeometry().size() - form->size();
  // resize takes the client size: with a frame adding 2 by 28 pixels, an outer 800 by 600 becomes
  // 798 by 572.
  form->resize(width - frame.width(), height - frame.height());
  if (code != 0) PlaceForm(form, code);
  return true;
}

QRect FitFrameIn(const QRect& client, const QMargins& frame, const QRect& area) {
  // Works on the outer rectangle and takes the frame off again at the end. Client (160, 3, 1280,
  // 994) with margins 1, 27, 1, 1 is (159, -24, 1282, 1022) outside; in a 1600 by 1000 area it
  // becomes (159, 0, 1282, 1000), so the client is (160, 27, 1280, 972).
  const QRect outer = client.marginsAdded(frame);
  const int width = std::min(outer.width(), area.width());
  const int height = std::min(outer.height(), area.height());
  // The width was cut to the area's first, so the upper bound cannot fall below the lower one, as
  // std::clamp requires.
  const int left = std::clamp(outer.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(outer.top(), area.top(), area.top() + area.height() - height);
  return QRect(left, top, width, height).marginsRemoved(frame);
}

namespace {

QMargins& LastFrame() {
  static QMargins frame;
  return frame;
}

// All zero while the window has no frame, since both rectangles are then the same.
QMargins OwnFrame(const QWidget* form) {
  const QRect outer = form->frameGeometry();
  const QRect inner = form->geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// A window the user placed partly out of the screen is the user's business:
// only the first placement after a show is corrected.
void FitShownForm(QWidget* form) {
  if (form == nullptr || !form->isVisible()) return;
  if (form->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
    return;
  const QMargins frame = OwnFrame(form);
  // A window still without a frame must not wipe out the margins learned from another.
  if (!frame.isNull()) LastFrame() = frame;
  const QRect area = ScreenArea().WorkArea;
  if (area.isEmpty() || area.contains(form->frameGeometry())) return;
  SetFormGeometry(form, form->geometry());
}

class TFormPlacer : public QObject {
 public:
  using QObject::QObject;
  // Sees the events of every object in the application and answers false throughout, so no event
  // is held back.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* form = static_cast<QWidget*>(watched);
    const Qt::WindowType type = form->windowType();
    if (!form->isWindow() || (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool))
      return false;
    // The window manager frames a window some time after it is shown, and
    // the frame is what may reach out: checked again until it will have.
    QPointer<QWidget> shown(form);
    // A window deleted before its timer fires turns the QPointer null, which FitShownForm ignores.
    for (int ms : {0, 100, 400}) QTimer::singleShot(ms, this, [shown] { FitShownForm(shown); });
    return false;
  }
};

}  // namespace

QMargins FormFrameMargins(const QWidget* form) {
  if (form != nullptr) {
    const QMargins own = OwnFrame(form);
    if (!own.isNull()) return own;
  }
  return LastFrame();
}

void SetFormGeometry(QWidget* form, const QRect& client) {
  if (!form) return;
  const QMargins frame = FormFrameMargins(form);
  const QRect fitted = FitFrameIn(client, frame, ScreenArea().WorkArea);
  form->resize(fitted.size());
  // A position of the frame, so that the window manager puts the title bar
  // there and the window under it.
  form->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

void KeepFormsInWorkArea() {
  static TFormPlacer* placer = nullptr;
  // The filter is installed once; calls before the application object exists do nothing, so a
  // later call can still install it.
  if (placer != nullptr || QCoreApplication::instance() == nullptr) return;
  placer = new TFormPlacer(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(placer);
}

void FitTitleWidth(QWidget* window) {
  if (window == nullptr || window->windowTitle().isEmpty()) return;
  // The frame's font is the window manager's: a bold one of the program's
  // size is near enough, and the buttons and margins take about 110 pixels.
  QFont font = window->font();
  font.setBold(true);
  const int needed = QFontMetrics(font).horizontalAdvance(window->windowTitle()) + 110;
  const QRect area = ScreenArea().WorkArea;
  const int width = area.isEmpty() ? needed : std::min(needed, area.width());
  if (window->minimumWidth() >= width) return;
  // The maximum is raised first so that it does not end up below the new minimum.
  if (window->maximumWidth() < width) window->setMaximumWidth(width);
  window->setMinimumWidth(width);
}

void GradientRect(QPainter& painter, TColor from, TColor to, int32_t bands, const QRect& rect,
                  bool horizontal) {
  painter.save();
  if (to == clNone) {
    painter.fillRect(rect, ToQColor(from));
    painter.restore();
    return;
  }
  // The count is a divisor below, so zero or less becomes one band.
  if (bands <= 0) bands = 1;
  const TColor a = ColorToRGB(from);
  const TColor b = ColorToRGB(to);
  const auto part = [](TColor c, int shift) { return static_cast<int32_t>((c >> shift) & 0xFF); };
  const double bandSize =
      static_cast<double>(horizontal ? rect.width() : rect.height()) / static_cast<double>(bands);
  // The last band's overlap stays inside the rectangle.
  painter.setClipRect(rect);
  for (int32_t n = 0; n < bands; ++n) {
    TColor color = 0;
    for (int shift : {0, 8, 16}) {
      // Signed, so a channel may fall as well: 200 to 0 in 4 bands gives steps 0, -50, -100, -150
      // and values 200, 150, 100, 50.
      const int32_t step =
          Round(static_cast<double>(n) * (part(b, shift) - part(a, shift)) / bands);
      color |= static_cast<TColor>((part(a, shift) + step) & 0xFF) << shift;
    }
    // Each start is rounded from the exact product, so errors do not add up. 100 pixels in 3 bands
    // start at 0, 33 and 67; a length of 33 would leave pixel 66 bare, hence the extra pixel,
    // which the next band paints over.
    const int32_t start = Round(n * bandSize);
    const int32_t length = Round(bandSize) + 1;
    const QRect band = horizontal ? QRect(rect.left() + start, rect.top(), length, rect.height())
                                  : QRect(rect.left(), rect.top() + start, rect.width(), length);
    painter.fillRect(band, ToQColor(color));
  }
  painter.restore();
}
