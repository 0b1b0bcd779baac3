/*
 * Draws the viewer's pointer shapes into transparent 32 x 32 pixmaps with antialiasing and hands
 * them out by name. SkinCursor upper-cases the name and looks it up in a heap hash that lives to
 * the process's end. Only on a name's first request does it build the cursor through MakeCursor,
 * which picks a drawing and a hot spot for that name. Hand shapes come from Hand and are stroked
 * by Outline; the magnifier is painted directly.
 */
#include "viewer/ui/U_Cursors.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ospry {

namespace {

constexpr int kSize = 32;

void Outline(QPainter& p, const QPainterPath& path) {
  p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  // simplified() merges the overlapping palm, finger and thumb rectangles into one outline, so the
  // pen draws no inner edges where the fingers cross the palm.
  p.drawPath(path.simplified());
}

// A hand seen from its back: palm and, when open, four long fingers and a
// thumb; when closed, four knuckles.
QPainterPath Hand(bool open) {
  QPainterPath path;
  path.addRoundedRect(QRectF(8, 13, 15, 13), 5, 5);
  const qreal fingerLength = open ? 11 : 5;
  for (int i = 0; i < 4; ++i) {
    // Fingers start at x = 8, 11.9, 15.8 and 19.7, each 3.6 wide, so the last ends at 23.3 over a
    // palm spanning 8..23. Their bottom is y = 18 in both states, 5 inside the palm; their tops
    // are y = 4 when open and 10 when closed.
    const qreal x = 8 + i * 3.9;
    path.addRoundedRect(QRectF(x, 15 - fingerLength, 3.6, fingerLength + 3), 1.8, 1.8);
  }
  if (open) {
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(0, 0, 3.6, 10), 1.8, 1.8);
    QTransform turn;
    // Points are rotated first and then translated. The thumb therefore pivots 40 degrees about
    // its own corner, and that corner lands at (3, 13), left of the palm's top edge.
    turn.translate(3, 13);
    turn.rotate(-40);
    path.addPath(turn.map(thumb));
  }
  return path;
}

QPixmap DrawHand(bool open, bool withArrow) {
  QPixmap picture(kSize, kSize);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  Outline(p, Hand(open));
  if (withArrow) {
    QPainterPath arrow;
    // A left-right arrow with tips at x = 4 and 27 and a shaft from y = 28 to 30, lying over the
    // palm's bottom edge at y = 26. It is painted after the hand so it sits on top.
    arrow.moveTo(4, 29);
    arrow.lineTo(8, 26);
    arrow.lineTo(8, 28);
    arrow.lineTo(23, 28);
    arrow.lineTo(23, 26);
    arrow.lineTo(27, 29);
    arrow.lineTo(23, 32);
    arrow.lineTo(23, 30);
    arrow.lineTo(8, 30);
    arrow.lineTo(8, 32);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
  }
  return picture;
}

QPixmap DrawMagnifier(bool plus) {
  QPixmap picture(kSize, kSize);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::RoundCap));
  // The handle is drawn before the lens. Its round cap reaches back inside the ring, which ends
  // near (18.4, 18.4), and the lens's white fill then covers that end.
  p.drawLine(QPointF(19, 19), QPointF(28, 28));
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(12, 12), 9, 9);
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(7, 12), QPointF(17, 12));
  if (plus) p.drawLine(QPointF(12, 7), QPointF(12, 17));
  return picture;
}

QCursor MakeCursor(const QString& upperName) {
  // Hot spot (15, 18) lies near the centre of the palm, which spans 8..23 by 13..26. The
  // magnifiers use (12, 12), the lens centre.
  if (upperName == QLatin1String("CR_HAND")) return QCursor(DrawHand(true, false), 15, 18);
  if (upperName == QLatin1String("CR_GRAB")) return QCursor(DrawHand(false, false), 15, 18);
  if (upperName == QLatin1String("CR_PICKUP")) return QCursor(DrawHand(false, true), 15, 18);
  if (upperName == QLatin1String("CR_ZOOMOUT")) return QCursor(DrawMagnifier(false), 12, 12);
  if (upperName == QLatin1String("CR_ZOOMIN")) return QCursor(DrawMagnifier(true), 12, 12);
  // Unknown names get the standard arrow, and SkinCursor caches it under that name too.
  return QCursor(Qt::ArrowCursor);
}

}  // namespace

QCursor SkinCursor(const QString& name) {
  // Kept to the process's end: a cursor's pixmap must not be freed after the
  // application object is gone.
  static auto* cursors = new QHash<QString, QCursor>();
  // Upper-casing makes "cr_hand" and "CR_HAND" share one entry and lets MakeCursor compare against
  // upper-case names only.
  const QString key = name.toUpper();
  auto found = cursors->find(key);
  if (found == cursors->end()) found = cursors->insert(key, MakeCursor(key));
  return found.value();
}

}  // namespace ospry
