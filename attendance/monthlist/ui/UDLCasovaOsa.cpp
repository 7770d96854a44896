/*
 * Turns minute codes into x positions inside one table cell and paints there with the caller's
 * painter, whose state it puts back afterwards.
 */
#include "UDLCasovaOsa.h"

#include "rvQtText.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

const QColor kSeda(0x80, 0x80, 0x80);

// Minute codes count from 1, so 8:00 is 481; at a meritko of 5 that gives floor(96.2) = 96 units
// from the cell's left edge.
double X(const QRectF& bunka, double meritko, int32_t casKod) {
  return bunka.left() + std::floor(casKod / meritko);
}

}  // namespace

void DLKreslitHlavickuOsy(QPainter& p, const QRectF& r, double meritko, double bod,
                          const QFont& pismo) {
  p.save();
  p.setFont(pismo);
  const QPen tick(kSeda, bod);
  const QPen text(Qt::black);
  for (int h = 2; h <= 22; h += 2) {
    const double x = X(r, meritko, h * 60 + 1) + bod;
    p.setPen(tick);
    p.drawLine(QLineF(x, r.bottom() - 5 * bod, x, r.bottom()));
    p.setPen(text);
    p.drawText(QRectF(x - 10 * bod, r.top() + 2 * bod, 20 * bod, r.height() - 5 * bod),
               Qt::AlignCenter | Qt::TextSingleLine, QString::number(h));
  }
  p.restore();
}

void DLKreslitUsekyOsy(QPainter& p, const QRectF& r, double meritko, double bod,
                       const std::vector<TDLUsekOsy>& useky) {
  for (const TDLUsekOsy& u : useky) {
    // The end minute's pixel belongs to the bar.
    p.fillRect(QRectF(QPointF(X(r, meritko, u.Od), r.top() + 3 * bod),
                      QPointF(X(r, meritko, u.Do) + bod, r.bottom() - 4 * bod + bod)),
               ToQColor(u.Barva));
  }
  // Drawn after the bars, so that the two lines stay visible across them.
  p.save();
  p.setPen(QPen(kSeda, bod));
  for (int32_t kod : {8 * 60 + 1, 16 * 60 + 1}) {
    const double x = X(r, meritko, kod);
    p.drawLine(QLineF(x, r.top(), x, r.bottom()));
  }
  p.restore();
}
