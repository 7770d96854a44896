/*
 * Paints the program's icons and reader pictures with QPainter at run time. For an icon, DrawIcon
 * checks the index, SpecOf turns it into a shape and a hue, and Draw paints that shape in grid
 * units on the scaled painter that Render supplies. Reader pictures share Render but bring their
 * own painting code, and the disabled look is made afterwards by Greyed. Finished pictures are not
 * cached, so a call paints anew and the caller keeps the result. As with any QPixmap, the
 * application object must exist before these functions are called.
 */
#include "UImages.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <functional>

namespace {

// Every picture is drawn on a 16 x 16 grid and scaled, so both sizes show the same.
enum class TShape {
  Info,
  Check,
  Warning,
  Error,
  Question,
  Plus,
  Globe,
  GlobeOff,
  Equals,
  Ignore,
  Person,
  Star,
  Minus,
  First,
  Prior,
  Next,
  Last,
  Reader,
  FlagCZ,
  FlagSK,
  FlagPL,
  FlagNone,
  Clock,
  Key,
  Radar,
  Calendar,
  Play,
  Transfer,
  Card,
  Stop,
  Document,
  Folder,
  Printer,
  Disk,
  Filter,
  SortUp,
  SortDown,
  Gear,
  Refresh,
  Pencil,
  Trash,
  Lock,
  Chart,
  Mail,
  Home,
  Help,
  Export,
  Import
};

// What SpecOf hands to Draw. The hue is an HSV angle from 0 to 359, from which Draw derives fill,
// outline and shading.
struct TIconSpec {
  TShape shape;
  int hue;  // -1: the shape's own colours
};

// Index -> picture. The indexes the program names keep their meaning; the
// rest are the common tool pictures, each with a colour of its own.
TIconSpec SpecOf(int32_t index) {
  // A case here takes its index out of the computed pictures below; removing one does not leave a
  // gap, the index just falls through to the common table.
  switch (index) {
    case 0:
      return {TShape::Info, 210};
    case 1:
      return {TShape::Check, 120};
    case 2:
      return {TShape::Warning, -1};
    case 3:
      return {TShape::Error, 0};
    case 4:
      return {TShape::Question, 220};
    case 5:
      return {TShape::Plus, 120};
    case 6:
      return {TShape::Globe, 140};
    case 7:
      return {TShape::GlobeOff, -1};
    case 8:
      return {TShape::Plus, 130};
    case 9:
      return {TShape::Equals, 210};
    case 10:
      return {TShape::Ignore, -1};
    case 18:
      return {TShape::Radar, 190};
    case 20:
      return {TShape::Person, 30};
    case 23:
      return {TShape::Star, 45};
    case 24:
      return {TShape::Minus, 0};
    case 30:
      return {TShape::First, 210};
    case 31:
      return {TShape::Prior, 210};
    case 32:
      return {TShape::Next, 210};
    case 33:
      return {TShape::Last, 210};
    case 43:
      return {TShape::Reader, 200};
    case 49:
      return {TShape::FlagCZ, -1};
    case 50:
      return {TShape::FlagSK, -1};
    case 51:
      return {TShape::FlagPL, -1};
    case 56:
      return {TShape::Clock, 30};
    case 70:
      return {TShape::Key, 45};
    case 77:
      return {TShape::Radar, 160};
    case 78:
      return {TShape::FlagNone, -1};
    case 79:
      return {TShape::Calendar, 0};
    case 81:
      return {TShape::Play, 120};
    case 82:
      return {TShape::Transfer, 200};
    case 83:
      return {TShape::Card, 30};
    case 87:
      return {TShape::Stop, 0};
    default:
      break;
  }
  static const TShape common[] = {TShape::Document, TShape::Folder, TShape::Printer,  TShape::Disk,
                                  TShape::Filter,   TShape::SortUp, TShape::SortDown, TShape::Gear,
                                  TShape::Refresh,  TShape::Pencil, TShape::Trash,    TShape::Lock,
                                  TShape::Chart,    TShape::Mail,   TShape::Home,     TShape::Help,
                                  TShape::Export,   TShape::Import, TShape::Person,   TShape::Clock,
                                  TShape::Calendar, TShape::Key,    TShape::Card};
  // Counted from the table, so adding a shape needs no other edit, but it changes n and with it
  // the picture of many computed indexes.
  constexpr int n = sizeof common / sizeof common[0];
  // Index 11 gives 11 % 23 = 11, the lock, and hue 517 % 360 = 157. The index must not be
  // negative, or the remainder would be too and would read before the table; DrawIcon rejects such
  // values first.
  return {common[index % n], (index * 47) % 360};
}

// Fixed saturation and brightness make icons of different hues look equally strong.
QColor Hue(int hue, int s = 170, int v = 200) { return QColor::fromHsv(hue, s, v); }

// Shaded disc from 1 to 15 on the grid. The gradient starts up and left of the centre, so the
// light seems to fall from there. The pen and brush stay changed, so callers set their own before
// drawing on top.
void Circle(QPainter& p, QColor fill) {
  QRadialGradient g(QPointF(6, 5), 9);
  g.setColorAt(0, fill.lighter(150));
  g.setColorAt(1, fill);
  p.setBrush(g);
  p.setPen(QPen(fill.darker(160), 0.8));
  p.drawEllipse(QRectF(1, 1, 14, 14));
}

// Centres a bold letter on the grid. The box is 16.5 high rather than 16, which moves the text
// down by a quarter of a unit.
void Glyph(QPainter& p, const QString& text, QColor color, qreal pointSize = 10) {
  QFont f("DejaVu Sans");
  f.setBold(true);
  f.setPointSizeF(pointSize);
  // The pixel size replaces the point size, so the letter is measured in grid units and grows with
  // the painter's scale, not with the screen's DPI. The fraction is cut off.
  f.setPixelSize(static_cast<int>(pointSize));
  p.setFont(f);
  p.setPen(color);
  p.drawText(QRectF(0, 0, 16, 16.5), Qt::AlignCenter, text);
}

// Triangle 7 wide and 10 high, centred on the middle row. x is the left edge for both directions,
// so the left-pointing one has its tip at x and its base at x + 7.
void Arrow(QPainter& p, bool right, qreal x, QColor color) {
  QPolygonF tri;
  if (right)
    tri << QPointF(x, 3) << QPointF(x + 7, 8) << QPointF(x, 13);
  else
    tri << QPointF(x + 7, 3) << QPointF(x, 8) << QPointF(x + 7, 13);
  p.setBrush(color);
  p.setPen(QPen(color.darker(150), 0.7));
  p.drawPolygon(tri);
}

// Upright bar as tall as Arrow's triangle, so the two line up when a case combines them.
void Bar(QPainter& p, qreal x, QColor color) {
  p.setBrush(color);
  p.setPen(QPen(color.darker(150), 0.7));
  p.drawRect(QRectF(x, 3, 2, 10));
}

// Splits a 14 x 10 field into equal horizontal stripes from top to bottom: two stripes are 5 high
// each, three about 3.33. The list should hold at least one colour, as the height is divided by
// its size.
void Flag(QPainter& p, const std::vector<QColor>& stripes, bool czechWedge) {
  const QRectF r(1, 3, 14, 10);
  const qreal h = r.height() / static_cast<qreal>(stripes.size());
  p.setPen(Qt::NoPen);
  for (size_t i = 0; i < stripes.size(); ++i) {
    p.setBrush(stripes[i]);
    p.drawRect(QRectF(r.left(), r.top() + h * static_cast<qreal>(i), r.width(), h));
  }
  // The wedge goes over the finished stripes, from the two left corners to the centre of the field
  // at (8, 8).
  if (czechWedge) {
    p.setBrush(QColor(17, 69, 126));
    p.drawPolygon(QPolygonF() << r.topLeft() << QPointF(8, 8) << r.bottomLeft());
  }
  // The frame comes last and without a brush; with the last fill still set it would paint over the
  // whole flag.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(90, 90, 90), 0.6));
  p.drawRect(r);
}

// Paints one shape in grid units. Pen and brush carry over from one call to the next, so each case
// sets what it needs before drawing. The switch has no default, which lets a compiler that checks
// enum switches report a shape without a case; at run time such a shape would leave the picture
// transparent.
void Draw(QPainter& p, const TIconSpec& spec) {
  // Shapes marked -1 get a neutral grey here, so that c and outline are valid colours even where
  // the case uses fixed ones.
  const QColor c = spec.hue >= 0 ? Hue(spec.hue) : QColor(128, 128, 128);
  const QPen outline(c.darker(170), 0.9);
  switch (spec.shape) {
    case TShape::Info:
      Circle(p, c);
      Glyph(p, "i", Qt::white);
      break;
    case TShape::Question:
      Circle(p, c);
      Glyph(p, "?", Qt::white);
      break;
    case TShape::Error:
      Circle(p, QColor(210, 40, 40));
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
      p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
      break;
    case TShape::Check:
      p.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF() << QPointF(2.5, 8.5) << QPointF(6, 12.5) << QPointF(13.5, 3.5));
      break;
    case TShape::Warning: {
      QPolygonF tri;
      tri << QPointF(8, 1.2) << QPointF(15, 14.5) << QPointF(1, 14.5);
      p.setBrush(QColor(250, 200, 30));
      p.setPen(QPen(QColor(150, 100, 0), 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolygon(tri);
      p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
      // A point drawn with a round cap comes out as a dot as wide as the pen, here 1.8 units.
      p.drawPoint(QPointF(8, 12.5));
      break;
    }
    case TShape::Plus:
    case TShape::Minus: {
      p.setPen(QPen(c.darker(150), 0.8));
      p.setBrush(c);
      QPainterPath path;
      if (spec.shape == TShape::Plus) {
        path.addRect(QRectF(6, 2, 4, 12));
        path.addRect(QRectF(2, 6, 12, 4));
        // The two bars overlap in the square from 6 to 10. The default odd-even rule would leave
        // that square as a hole; the winding rule fills it.
        path.setFillRule(Qt::WindingFill);
      } else {
        path.addRect(QRectF(2, 6, 12, 4));
      }
      // Simplifying merges the bars into one outline, so no edges run across the middle of the
      // plus.
      p.drawPath(path.simplified());
      break;
    }
    case TShape::Equals:
      p.setPen(QPen(c.darker(150), 0.8));
      p.setBrush(c);
      p.drawRect(QRectF(2, 4, 12, 3));
      p.drawRect(QRectF(2, 9, 12, 3));
      break;
    case TShape::Globe:
    case TShape::GlobeOff: {
      // The crossed-out globe is the same drawing in grey, with a red cross added in the lower
      // right corner.
      const QColor g = spec.shape == TShape::Globe ? c : QColor(150, 150, 150);
      Circle(p, g);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(g.lighter(170), 0.8));
      p.drawEllipse(QRectF(5, 1.5, 6, 13));
      p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
      p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
      if (spec.shape == TShape::GlobeOff) {
        p.setPen(QPen(QColor(210, 30, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14.5, 14.5));
        p.drawLine(QPointF(14.5, 9.5), QPointF(9.5, 14.5));
      }
      break;
    }
    case TShape::Ignore:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(120, 120, 120), 2));
      p.drawEllipse(QRectF(2, 2, 12, 12));
      p.drawLine(QPointF(4, 12), QPointF(12, 4));
      break;
    case TShape::Person:
      p.setPen(outline);
      p.setBrush(c);
      p.drawEllipse(QRectF(5, 1, 6, 6));
      p.drawRoundedRect(QRectF(2.5, 8, 11, 7.5), 3.5, 3.5);
      break;
    case TShape::Star: {
      QPolygonF star;
      // Ten points 36 degrees apart alternate between the outer radius 7.2 and the inner 3.2. The
      // start at -90 degrees points up because y grows downwards: the first point is (8, 8.5 -
      // 7.2) = (8, 1.3).
      for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 ? 3.2 : 7.2;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
      }
      p.setPen(outline);
      p.setBrush(c.lighter(120));
      p.drawPolygon(star);
      break;
    }
    case TShape::First:
      // The bar covers x 2 to 4 and the arrow 5 to 12. Last mirrors this with the arrow at 4 to 11
      // and the bar at 12 to 14, so change both together.
      Bar(p, 2, c);
      Arrow(p, false, 5, c);
      break;
    case TShape::Prior:
      Arrow(p, false, 4.5, c);
      break;
    case TShape::Next:
      Arrow(p, true, 4.5, c);
      break;
    case TShape::Last:
      Arrow(p, true, 4, c);
      Bar(p, 12, c);
      break;
    case TShape::Play:
      Arrow(p, true, 4, c);
      break;
    case TShape::Stop:
      p.setPen(outline);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
      break;
    case TShape::Reader:
      p.setPen(outline);
      p.setBrush(QColor(70, 70, 80));
      p.drawRoundedRect(QRectF(3, 1, 10, 14), 2, 2);
      p.setBrush(c.lighter(140));
      p.drawRect(QRectF(4.5, 2.5, 7, 4));
      p.setBrush(QColor(80, 220, 80));
      p.drawEllipse(QRectF(6.5, 10, 3, 3));
      break;
    case TShape::FlagCZ:
      // White and red stripes with the wedge; without it the picture would differ from the Polish
      // flag only in the shade of red.
      Flag(p, {Qt::white, QColor(215, 20, 26)}, true);
      break;
    case TShape::FlagSK:
      Flag(p, {Qt::white, QColor(11, 78, 162), QColor(238, 28, 37)}, false);
      break;
    case TShape::FlagPL:
      Flag(p, {Qt::white, QColor(220, 20, 60)}, false);
      break;
    case TShape::FlagNone:
      Flag(p, {QColor(235, 235, 235)}, false);
      break;
    case TShape::Clock:
      p.setPen(outline);
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setPen(QPen(c.darker(150), 1.4, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(8, 4));
      p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
      break;
    case TShape::Calendar:
      p.setPen(QPen(QColor(90, 90, 90), 0.8));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 2.5, 13, 12));
      // The coloured header is drawn over the top of the white sheet, and the dots for the days
      // start below it, at y 8.
      p.setBrush(c);
      p.drawRect(QRectF(1.5, 2.5, 13, 3.5));
      p.setPen(QPen(QColor(120, 120, 120), 1));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) p.drawPoint(QPointF(3.5 + x * 3, 8 + y * 2.5));
      break;
    case TShape::Key:
      p.setPen(QPen(c.darker(160), 1));
      p.setBrush(c);
      p.drawEllipse(QRectF(1, 4, 7, 7));
      p.drawRect(QRectF(7, 6.5, 7.5, 2));
      p.drawRect(QRectF(11, 8.5, 1.5, 2.5));
      p.drawRect(QRectF(13, 8.5, 1.5, 3));
      // The hole is painted white on top of the bow, so it does not show the background through.
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(3, 6.5, 2, 2));
      break;
    case TShape::Radar:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, 1.3));
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
      p.setPen(QPen(c.darker(140), 1.8, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(13, 3));
      p.setBrush(c.darker(140));
      p.drawEllipse(QRectF(7, 7, 2, 2));
      break;
    case TShape::Transfer:
      p.setPen(QPen(c.darker(140), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(5, 2), QPointF(5, 13));
      p.drawPolyline(QPolygonF() << QPointF(2, 10) << QPointF(5, 13) << QPointF(8, 10));
      p.drawLine(QPointF(11, 14), QPointF(11, 3));
      p.drawPolyline(QPolygonF() << QPointF(8, 6) << QPointF(11, 3) << QPointF(14, 6));
      break;
    case TShape::Card:
      p.setPen(outline);
      p.setBrush(c.lighter(130));
      p.drawRoundedRect(QRectF(1, 3.5, 14, 9.5), 1.5, 1.5);
      p.setBrush(QColor(230, 190, 60));
      p.drawRect(QRectF(3, 6, 3.5, 3));
      p.setPen(QPen(c.darker(170), 0.9));
      p.drawLine(QPointF(8.5, 7), QPointF(13, 7));
      p.drawLine(QPointF(8.5, 9.5), QPointF(12, 9.5));
      break;
    case TShape::Document:
    case TShape::Export:
    case TShape::Import: {
      p.setPen(QPen(QColor(100, 100, 100), 0.8));
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF() << QPointF(3, 1) << QPointF(10, 1) << QPointF(13, 4)
                                << QPointF(13, 15) << QPointF(3, 15));
      p.setPen(QPen(c, 1));
      // Text lines at y 5, 7.5, 10 and 12.5. For export and import the thicker arrow is drawn over
      // them afterwards.
      for (int i = 0; i < 4; ++i) p.drawLine(QPointF(5, 5 + i * 2.5), QPointF(11, 5 + i * 2.5));
      if (spec.shape != TShape::Document) {
        const bool out = spec.shape == TShape::Export;
        p.setPen(QPen(QColor(20, 140, 40), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(8, 11), QPointF(15, 11));
        // Both arrows share the shaft from x 8 to 15 and differ in the head. Export has its tip at
        // 15 and its barbs back at 12.5, pointing out of the page; import has its tip at 8 and
        // barbs at 10.5, pointing into it.
        const qreal tip = out ? 15 : 8, back = out ? 12.5 : 10.5;
        p.drawPolyline(QPolygonF()
                       << QPointF(back, 8.5) << QPointF(tip, 11) << QPointF(back, 13.5));
      }
      break;
    }
    case TShape::Folder:
      p.setPen(QPen(c.darker(160), 0.8));
      p.setBrush(c.lighter(110));
      p.drawPolygon(QPolygonF() << QPointF(1, 3) << QPointF(6, 3) << QPointF(7.5, 4.5)
                                << QPointF(15, 4.5) << QPointF(15, 13.5) << QPointF(1, 13.5));
      // The lighter front is painted over the back, leaving only the tab and a strip of the darker
      // shape visible above 6.5.
      p.setBrush(c.lighter(140));
      p.drawRect(QRectF(1, 6.5, 14, 7));
      break;
    case TShape::Printer:
      p.setPen(QPen(QColor(80, 80, 80), 0.8));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.setBrush(c);
      // The body covers the lower edge of the sheet behind it, and the second sheet is then drawn
      // over the body, so paper seems to go in at the top and come out at the bottom.
      p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1, 1);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4, 10, 8, 5));
      break;
    case TShape::Disk:
      p.setPen(QPen(c.darker(170), 0.8));
      p.setBrush(c);
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.setBrush(c.darker(130));
      p.drawRect(QRectF(4, 9, 8, 5.5));
      break;
    case TShape::Filter:
      p.setPen(QPen(c.darker(160), 0.8));
      p.setBrush(c);
      p.drawPolygon(QPolygonF() << QPointF(1.5, 2) << QPointF(14.5, 2) << QPointF(9.5, 8)
                                << QPointF(9.5, 14) << QPointF(6.5, 12) << QPointF(6.5, 8));
      break;
    case TShape::SortUp:
    case TShape::SortDown: {
      const bool up = spec.shape == TShape::SortUp;
      p.setPen(QPen(c.darker(140), 0.8));
      p.setBrush(c);
      for (int i = 0; i < 3; ++i) {
        // Widths run 4, 7, 10 for up and 10, 7, 4 for down. The widest bar reaches x 11.5 while
        // the arrowhead starts at 10, so the wide bar has to lie at the end away from the head.
        const qreal w = up ? 4 + i * 3 : 10 - i * 3;
        p.drawRect(QRectF(1.5, 2 + i * 4.5, w, 3));
      }
      QPolygonF arrow;
      if (up)
        arrow << QPointF(12.5, 2) << QPointF(15, 6) << QPointF(10, 6);
      else
        arrow << QPointF(12.5, 14) << QPointF(15, 10) << QPointF(10, 10);
      p.drawPolygon(arrow);
      p.drawRect(QRectF(12, up ? 6 : 2, 1, 8));
      break;
    }
    case TShape::Gear: {
      // The origin moves to the centre so that the teeth can be placed by rotation; restore undoes
      // this for the painter.
      p.save();
      p.translate(8, 8);
      p.setPen(QPen(c.darker(160), 0.7));
      p.setBrush(c);
      for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(-1.4, -7.3, 2.8, 3.5));
        p.rotate(45);
      }
      // The body is drawn after the eight teeth to hide their inner ends, which reach in to 3.8
      // while its radius is 5.
      p.drawEllipse(QRectF(-5, -5, 10, 10));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(-2, -2, 4, 4));
      p.restore();
      break;
    }
    case TShape::Refresh:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
      // arc runs from 30 to 310 degrees, leaving a gap on the right, and the arrowhead sits on its
      // upper end.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 280 * 16);
      p.setBrush(c);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF() << QPointF(15, 2) << QPointF(15, 8) << QPointF(9.5, 6));
      break;
    case TShape::Pencil:
      p.save();
      p.translate(8, 8);
      // The pencil is drawn upright with its tip down, then turned clockwise by 45 degrees, which
      // puts the tip at the lower left.
      p.rotate(45);
      p.setPen(QPen(c.darker(170), 0.8));
      p.setBrush(c);
      p.drawRect(QRectF(-2, -7, 4, 10));
      p.setBrush(QColor(240, 210, 160));
      p.drawPolygon(QPolygonF() << QPointF(-2, 3) << QPointF(2, 3) << QPointF(0, 7));
      p.restore();
      break;
    case TShape::Trash:
      p.setPen(QPen(QColor(80, 80, 80), 0.8));
      p.setBrush(c);
      p.drawRect(QRectF(2, 3, 12, 2));
      p.drawPolygon(QPolygonF() << QPointF(3.5, 5) << QPointF(12.5, 5) << QPointF(11.5, 15)
                                << QPointF(4.5, 15));
      p.drawRect(QRectF(6, 1, 4, 2));
      break;
    case TShape::Lock:
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor(110, 110, 110), 1.8));
      // The upper half of the ellipse ends at y 6 on both sides, and the two lines carry it down
      // to 8. The body, starting at 7.5, is painted afterwards and hides their ends.
      p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
      p.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
      p.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
      p.setPen(QPen(c.darker(160), 0.8));
      p.setBrush(c);
      p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1, 1);
      break;
    case TShape::Chart:
      p.setPen(QPen(QColor(80, 80, 80), 0.8));
      p.drawLine(QPointF(1.5, 14.5), QPointF(15, 14.5));
      p.setBrush(c);
      p.drawRect(QRectF(2.5, 8, 3, 6.5));
      p.setBrush(c.lighter(130));
      p.drawRect(QRectF(6.5, 3, 3, 11.5));
      p.setBrush(c.darker(130));
      p.drawRect(QRectF(10.5, 6, 3, 8.5));
      break;
    case TShape::Mail:
      p.setPen(QPen(c.darker(170), 0.9));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 3.5, 13, 9));
      p.drawPolyline(QPolygonF() << QPointF(1.5, 3.5) << QPointF(8, 9) << QPointF(14.5, 3.5));
      break;
    case TShape::Home:
      p.setPen(QPen(c.darker(170), 0.8));
      p.setBrush(c);
      p.drawPolygon(QPolygonF() << QPointF(8, 1.5) << QPointF(15, 8) << QPointF(1, 8));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(3.5, 8, 9, 6.5));
      p.setBrush(c.darker(140));
      p.drawRect(QRectF(7, 10.5, 2.5, 4));
      break;
    case TShape::Help:
      Circle(p, c);
      Glyph(p, "?", Qt::white, 11);
      break;
  }
}

// Makes a square transparent pixmap and runs paint on it with the grid scale already applied. The
// callback is called once, before the return, so it may capture the caller's locals by reference.
// The size must be above zero.
QPixmap Render(int32_t size, const std::function<void(QPainter&)>& paint) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents, so it is cleared before anything is painted.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Dividing by 16.0 keeps the fraction: size 24 gives a scale of 1.5, where whole numbers would
  // give 1.
  p.scale(size / 16.0, size / 16.0);
  paint(p);
  return pixmap;
}

// Washes a picture out for the disabled look, working on a copy, so the source is unchanged.
QPixmap Greyed(const QPixmap& source) {
  // The loop reads pixels as 32-bit QRgb values, so the format must be fixed first. ARGB32 also
  // keeps colour apart from alpha, which can then be changed by itself.
  QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Brightness is squeezed into a light range: black becomes 160 and white 160 + 85 = 245.
      const int g = 160 + qGray(line[x]) / 3;
      // Alpha drops to two thirds, so 255 becomes 170 and clear pixels stay clear.
      line[x] = qRgba(g, g, g, qAlpha(line[x]) * 2 / 3);
    }
  }
  return QPixmap::fromImage(image);
}

}  // namespace

QPixmap DrawIcon(int32_t index, int32_t size) {
  if (index < 0 || index >= kIconCount || size <= 0) return QPixmap();
  const TIconSpec spec = SpecOf(index);
  return Render(size, [&](QPainter& p) { Draw(p, spec); });
}

// The position in the list is the icon index. The list has kIconCount entries even for a size of
// zero or less, when they are empty pixmaps.
std::vector<QPixmap> BuildIconList(int32_t size) {
  std::vector<QPixmap> list;
  for (int32_t i = 0; i < kIconCount; ++i) list.push_back(DrawIcon(i, size));
  return list;
}

// Paints one reader picture; the index picks the lamp colour and the look the shading. An index
// out of range gives an empty pixmap.
QPixmap DrawReaderImage(int32_t index, TReaderLook look) {
  if (index < 0 || index >= kReaderImageCount) return QPixmap();
  // One lamp colour per picture, read by index, so the table has to grow along with
  // kReaderImageCount.
  static const QColor lights[] = {QColor(200, 200, 200), QColor(40, 200, 60), QColor(150, 150, 150),
                                  QColor(220, 40, 40), QColor(40, 120, 230)};
  const bool hot = look == TReaderLook::Hot;
  QPixmap pixmap = Render(32, [&](QPainter& p) {
    // Render has already scaled by 32 / 16 = 2, and halving that makes one unit equal one pixel.
    p.scale(0.5, 0.5);  // a 32 x 32 drawing
    // The half-transparent glow goes first so that the body covers its middle and only a rim
    // shows.
    if (hot) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 220, 120, 140));
      p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    }
    QLinearGradient body(0, 0, 32, 0);
    body.setColorAt(0, hot ? QColor(95, 100, 120) : QColor(70, 72, 85));
    body.setColorAt(1, hot ? QColor(60, 64, 80) : QColor(40, 42, 52));
    p.setPen(QPen(QColor(25, 25, 30), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(6, 2, 20, 28), 3, 3);
    p.setBrush(QColor(150, 200, 230));
    p.drawRect(QRectF(9, 5, 14, 8));
    p.setPen(QPen(QColor(30, 60, 90), 1));
    p.drawLine(QPointF(11, 8), QPointF(19, 8));
    p.drawLine(QPointF(11, 10.5), QPointF(17, 10.5));
    p.setPen(QPen(QColor(25, 25, 30), 1));
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        p.setBrush(QColor(190, 190, 195));
        p.drawRect(QRectF(9.5 + c * 4.7, 16 + r * 3.5, 3.5, 2.5));
      }
    p.setBrush(lights[index]);
    p.drawEllipse(QRectF(13, 24, 6, 4));
    // Only the transfer picture gets the two arcs, each running from -60 to 60 degrees and so
    // bulging to the right, in the same blue as its lamp.
    if (index == 4) {
      p.setPen(QPen(QColor(40, 120, 230), 2, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(QRectF(22, 4, 8, 8), -60 * 16, 120 * 16);
      p.drawArc(QRectF(20, 1, 12, 14), -60 * 16, 120 * 16);
    }
  });
  // Disabled is painted with the normal colours and greyed as a whole, so lamp colours survive
  // only as shades of grey.
  return look == TReaderLook::Disabled ? Greyed(pixmap) : pixmap;
}

std::vector<QPixmap> BuildReaderList(TReaderLook look) {
  std::vector<QPixmap> list;
  for (int32_t i = 0; i < kReaderImageCount; ++i) list.push_back(DrawReaderImage(i, look));
  return list;
}
