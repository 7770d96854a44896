#pragma once
// Window helpers: the hourglass cursor, placing and sizing forms in the
// screen's work area, and colour gradients.
//
// Positions and sizes are the form's outer (frame) ones, as the platform
// counts them. The screen and its work area (the screen without the task bar)
// come from a provider that a test can replace, so placement can be checked
// for any screen; by default they are the primary screen's.

#include "rvWinUtil.h"

#include <QRect>

#include <functional>

class QPainter;
class QWidget;

struct TScreenArea {
  QRect Screen;
  QRect WorkArea;
};
using TScreenAreaProvider = std::function<TScreenArea()>;
// Empty restores the primary screen; answers the provider it replaces.
TScreenAreaProvider SetScreenAreaProvider(TScreenAreaProvider provider);
TScreenArea ScreenArea();

// Calls do not nest: one WaitCursorOff ends any number of WaitCursorOn calls.
void WaitCursorOn();
void WaitCursorOff();
bool WaitCursorShown();

// Position codes, laid out like a numeric keypad: 1 bottom left ... 5 the
// middle ... 9 top right; 0 toggles between maximized and normal; any other
// code does nothing. 1..9 first make the window state normal.
void PlaceForm(QWidget* form, int32_t code);
// Sizes the form (height, width) and places it by the code. A dimension larger
// than the work area's is cut to it with clamp, otherwise nothing changes and
// the answer is false. Code 0 sizes without placing and never clamps.
bool FitFormToWorkArea(QWidget* form, int32_t height, int32_t width, int32_t code, bool clamp);

// Fills the rectangle with bands from one colour towards the other (bands side
// by side with horizontal, stacked otherwise); with to = clNone it is filled
// with the from colour alone.
void GradientRect(QPainter& painter, TColor from, TColor to, int32_t bands, const QRect& rect,
                  bool horizontal);
