#pragma once
// The day overview's timeline drawn into one cell of column 5, on the screen
// and on paper alike: the header row's hour marks, or a person's bars of work
// and interruption with the lines at 8:00 and 16:00. The cell's background
// and its grid lines stay with the caller, which knows whether it paints a
// selected cell on the screen or a cell of a printed page.
//
// x of a minute code is the cell's left edge + floor(code / meritko); bod is
// the device units that stand for a screen pixel (1 on the screen), so that
// the insets, the ticks and the label boxes keep their proportions on paper.

#include "UDLSeznamMrizka.h"

#include <QRectF>

#include <vector>

class QFont;
class QPainter;

// The hour marks of the header row: ticks at 2:00 .. 22:00, each with its hour
// above it in the font given.
void DLKreslitHlavickuOsy(QPainter& painter, const QRectF& bunka, double meritko, double bod,
                          const QFont& pismo);
// A person's bars of the day and the grey lines at 8:00 and 16:00.
void DLKreslitUsekyOsy(QPainter& painter, const QRectF& bunka, double meritko, double bod,
                       const std::vector<TDLUsekOsy>& useky);
