#pragma once
// Window helpers: the hourglass cursor, placing and sizing forms in the
// screen's work area, and colour gradients.
//
// Positions and sizes are the form's outer (frame) ones, as the platform
// counts them. The screen and its work area (the screen without the task bar)
// come from a provider that a test can replace, so placement can be checked
// for any screen; by default they are the primary screen's.

#include "rvWinUtil.h"

#include <QMargins>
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

// The client rectangle nearest to client whose frame (margins around it)
// lies within the area: a side too long for the area is cut, then the
// rectangle is moved in. A rectangle already within stays as it is.
QRect FitFrameIn(const QRect& client, const QMargins& frame, const QRect& area);
// The form's frame margins: its own once it is shown with a frame, else
// those last seen around a window of the program (none before the first).
QMargins FormFrameMargins(const QWidget* form);
// Sets the form's client rectangle, fitted by FitFrameIn into the work area.
void SetFormGeometry(QWidget* form, const QRect& client);
// From now on every window and dialog of the program that is shown reaching
// out of the work area (its frame counted, which the window manager adds only
// after the window is shown) is fitted into it; a maximised or full-screen
// one is left to the window manager.
void KeepFormsInWorkArea();

// Widens the window, within the work area, so that the window manager has
// room to show its whole title beside the frame's buttons.
void FitTitleWidth(QWidget* window);

// Fills the rectangle with bands from one colour towards the other (bands side
// by side with horizontal, stacked otherwise); with to = clNone it is filled
// with the from colour alone.
void GradientRect(QPainter& painter, TColor from, TColor to, int32_t bands, const QRect& rect,
                  bool horizontal);
