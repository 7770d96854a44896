#pragma once
// The main window's transient notice ("boxMsg"): a frameless tool window over
// its owner, the title in bold over a rule and the body under it, placed as
// on the numeric pad (1..3 bottom, 7..9 top, else the middle; left, centre,
// right) with margins and offsets, closing itself after a while. A dialog
// opened later shows over it; it takes no focus.
//
// The body is plain text (every character shown as it is, line breaks
// "\r\n"), or the markup the month list writes for its notices: rich text
// whose line breaks are "\r\n" and whose pictures name the application's
// 16-pixel icons as <img src="idx:N">.

#include <QString>

#include <cstdint>
#include <string>

class QLabel;
class QWidget;

// A notice's text (Windows-1250) as the label's rich text.
QString SmartMessagePlain(const std::string& text);
QString SmartMessageMarkup(const std::string& markup);

// Shows the notice over owner (deleted when closed) and answers it.
QLabel* ShowSmartMessage(QWidget* owner, const std::string& title, const QString& body,
                         int32_t location, int32_t marginX, int32_t marginY, int32_t offsetX,
                         int32_t offsetY, int32_t maxSeconds);
