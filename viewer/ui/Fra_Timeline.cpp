/*
 * Keeps a view range from viewStart_ to viewEnd_ in days, maps times to pixel X on the strips, and
 * paints both strips from an event filter installed on the child widgets. An application-wide
 * filter catches wheel events so that the bar can zoom wherever the pointer is. Strip handlers pan
 * the view and set zoom anchors, cursor handlers drag the cursor and seek through onSeek_, and
 * wheel turns zoom around the anchor while the right button stays held. SetCursorTime places the
 * cursor image unless a drag is under way, and PostCursorTime funnels other threads' updates into
 * it through one queued call.
 */
#include "viewer/ui/Fra_Timeline.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "viewer/ui/U_Cursors.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

namespace {

// One millisecond as a fraction of a day; day start + 1 - kOneMs is the last millisecond of that
// day.
constexpr double kOneMs = 1.0 / kMsPerDay;
// One minute in days; ZoomAt never narrows the view below it.
constexpr double kMinuteDays = 1.0 / 1440.0;
// BarLeft() equals this after resizeEvent, because both strips are placed at it.
constexpr int kStripLeft = 16;
constexpr int kStripRightMargin = 15;  // the bar is 732 wide, the strips 701
const char kDefaultKind[] = "Default";

int RoundToInt(double value) { return static_cast<int>(std::lround(value)); }

QString Formatted(const char* pattern, TDateTime time) {
  return QString::fromStdString(FormatDateTime(pattern, time));
}

// QColor::fromRgb ignores the alpha byte, so every band colour is opaque.
QColor ColourOf(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

}  // namespace

TFraTimeline::TFraTimeline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FraTimeline"));
  resize(732, 52);
  setMinimumHeight(52);
  pb_Bar = new QWidget(this);
  pb_Bar->setObjectName(QStringLiteral("pb_Bar"));
  pb_Tics = new QWidget(this);
  pb_Tics->setObjectName(QStringLiteral("pb_Tics"));
  img_OffLeft = new QLabel(this);
  img_OffLeft->setObjectName(QStringLiteral("img_OffLeft"));
  img_OffRight = new QLabel(this);
  img_OffRight->setObjectName(QStringLiteral("img_OffRight"));
  lb_timeLeft = new QLabel(QStringLiteral("00:00"), this);
  lb_timeRight = new QLabel(QStringLiteral("23:59"), this);
  lb_Time = new QLabel(this);
  img_Cursor = new QLabel(this);
  img_Cursor->setObjectName(QStringLiteral("img_Cursor"));
  for (QLabel* label : {lb_timeLeft, lb_timeRight, lb_Time}) label->setTextFormat(Qt::PlainText);
  lb_Time->hide();
  img_OffLeft->hide();
  img_OffRight->hide();
  for (QWidget* child : {pb_Bar, pb_Tics, static_cast<QWidget*>(img_Cursor),
                         static_cast<QWidget*>(img_OffLeft), static_cast<QWidget*>(img_OffRight)}) {
    // The children's paint and mouse events are handled in eventFilter instead of by the children,
    // which draw nothing of their own.
    child->installEventFilter(this);
  }

  if (TRaizeTheme* skin = Skin()) {
    skin->StyleFrame(this);
    for (QLabel* label : {lb_Time, lb_timeLeft, lb_timeRight}) skin->StyleLabel(label, true);
    skin->StyleImage(img_OffLeft, QStringLiteral("expander_L"));
    skin->StyleImage(img_OffRight, QStringLiteral("expander_R"));
    skin->StyleImage(img_Cursor, QStringLiteral("cursor"));
  }
  // Without a skin pixmap the label would have no size; this gives it a hit area and a width to
  // centre on.
  if (img_Cursor->pixmap().isNull()) img_Cursor->setFixedSize(12, 17);
  for (QLabel* label : {lb_timeLeft, lb_timeRight}) label->adjustSize();
  img_Cursor->raise();

  // The first view is today, from midnight to its last millisecond.
  viewStart_ = DateOf(NowDateTime());
  viewEnd_ = viewStart_ + 1 - kOneMs;
  cursorTime_ = viewStart_;
  // Without a skin no kind is added, so ZoomToData later finds no index and returns.
  AddDefaultKind();
  pb_Bar->setCursor(SkinCursor(QStringLiteral("CR_HAND")));
  img_Cursor->setCursor(SkinCursor(QStringLiteral("CR_HAND")));
  // Called with null to lay out the children once; resizeEvent ignores its argument.
  resizeEvent(nullptr);
  // Sets the cursor's y of 6, which every later move keeps.
  img_Cursor->move(pb_Bar->x() - RoundToInt(img_Cursor->width() / 2.0), 6);
  img_Cursor->show();
  // Wheel events go to whichever widget is under the pointer, so the filter sits on qApp to see
  // all of them; the destructor removes it.
  qApp->installEventFilter(this);
}

TFraTimeline::~TFraTimeline() {
  qApp->removeEventFilter(this);
  // Pops any override cursor left by an unfinished drag.
  SetPointer(nullptr);
}

void TFraTimeline::AddDefaultKind() {
  TRaizeTheme* skin = Skin();
  if (skin == nullptr) return;
  timeline_.AddType(kDefaultKind, skin->ButtonColor().rgb(), skin->FontColor().rgb(), 2, 5, 10, false);
}

int TFraTimeline::BarLeft() const { return pb_Bar->x(); }
int TFraTimeline::BarWidth() const { return pb_Bar->width(); }

void TFraTimeline::resizeEvent(QResizeEvent*) {
  // The width never drops below 2, so XToTime never divides by zero and the w - 2 in Bands stays
  // non-negative; a 732-wide frame gives 701.
  const int stripWidth = std::max(2, width() - kStripLeft - kStripRightMargin);
  pb_Bar->setGeometry(kStripLeft, 5, stripWidth, 16);
  pb_Tics->setGeometry(kStripLeft, 20, stripWidth, 18);
  img_OffLeft->move(4, 7);
  img_OffRight->move(width() - 9, 7);
  lb_timeLeft->move(4, 35);
  lb_timeRight->move(width() - 4 - lb_timeRight->width(), 35);
  // During a drag the image follows the pointer, so it is not moved back to cursorTime_.
  if (!cursorDragging_) SetCursorTime(cursorTime_);
}

// ---- Operations for the main window ----------------------------------------

void TFraTimeline::SetTrackSegments(const TTimeSegments& segments) {
  timeline_.SetSegments(kDefaultKind, segments);
  // Every new set of segments zooms the view to cover them.
  ZoomToData();
}

void TFraTimeline::ClearTrackSegments() { timeline_.ClearAllSegments(); }

void TFraTimeline::ResetTracks() {
  timeline_.Clear();
  AddDefaultKind();
}

void TFraTimeline::RepaintStrips() {
  pb_Bar->update();
  pb_Tics->update();
}

void TFraTimeline::PostCursorTime(TDateTime time) {
  postedTime_.store(time);
  // exchange returns the old flag, so only the first post after a delivery queues a call; later
  // posts only overwrite the time until that call runs.
  if (!postPending_.exchange(true)) {
    QMetaObject::invokeMethod(this, [this] { ApplyPostedCursorTime(); }, Qt::QueuedConnection);
  }
}

void TFraTimeline::ApplyPostedCursorTime() {
  // The flag is cleared before the time is read, so a post racing this call is either read now or
  // queues another call, and is never lost.
  postPending_.store(false);
  SetCursorTime(postedTime_.load());
}

void TFraTimeline::ResetCursor() { SetCursorTime(viewStart_); }

// ---- Coordinates and the view --------------------------------------------

double TFraTimeline::TimeToX(TDateTime time) const {
  const double span = viewEnd_ - viewStart_;
  // A zero or inverted span maps every time to -1, left of the strips.
  if (span <= 0) return -1;
  // With view 00:00 to 24:00 (span 1) and width 701, 12:00 maps to 350.5.
  return BarWidth() * (time - viewStart_) / span;
}

TDateTime TFraTimeline::XToTime(double x) const {
  // Inverse of TimeToX; x is in pixels from the strips' left edge.
  return viewStart_ + x * (viewEnd_ - viewStart_) / BarWidth();
}

TDateTime TFraTimeline::NextTick(int unit, TDateTime time) {
  switch (unit) {
    // Floors to the unit and adds one unit, so the result is strictly later: 10.5 s gives 11 s,
    // and 10 s exactly gives 11 s.
    case 0: return std::floor(time * 86400.0) / 86400.0 + 1.0 / 86400.0;
    case 1: return std::floor(time * 1440.0) / 1440.0 + 1.0 / 1440.0;
    case 2: return std::floor(time * 24.0) / 24.0 + 1.0 / 24.0;
    default: return DateOf(time) + 1;
  }
}

void TFraTimeline::SetViewRange(TDateTime a, TDateTime b) {
  // Equal ends widen the view to the whole day containing them.
  if (a == b) {
    a = DateOf(a);
    b = a + 1 - kOneMs;
  }
  // The ends may be given in either order.
  viewStart_ = std::min(a, b);
  viewEnd_ = std::max(a, b);
  lb_timeLeft->setText(Formatted("hh:nn", viewStart_));
  lb_timeRight->setText(Formatted("hh:nn", viewEnd_));
  lb_timeLeft->adjustSize();
  lb_timeRight->adjustSize();
  // The right label's width has changed, so it is re-anchored to the right edge.
  lb_timeRight->move(width() - 4 - lb_timeRight->width(), lb_timeRight->y());
  RepaintStrips();
}

void TFraTimeline::ZoomToData() {
  const int index = timeline_.IndexOf(kDefaultKind);
  if (index < 0) return;
  const TTimeSegments& segments = timeline_.Types()[index].Segments;
  if (segments.empty()) return;
  // Spans from the first segment's start to the last segment's end.
  SetViewRange(segments.front().Start, segments.back().End);
  RepaintStrips();
}

void TFraTimeline::SetCursorTime(TDateTime time) {
  if (!cursorDragging_) {
    const int cursorWidth = img_Cursor->width();
    // Left edge that puts the image's centre at the time's X, shifted into frame coordinates.
    const int left = RoundToInt(TimeToX(time) - cursorWidth / 2.0 + BarLeft());
    img_Cursor->move(left, img_Cursor->y());
    const bool offLeft = BarLeft() - cursorWidth > left;
    const bool offRight = BarLeft() + BarWidth() < left;
    img_OffLeft->setVisible(offLeft);
    img_OffRight->setVisible(offRight);
    // Outside the view the cursor is hidden and the marker on that side is shown instead.
    img_Cursor->setVisible(!offLeft && !offRight);
  }
  // The time is stored even during a drag, so the cursor lands at the newest time once the drag
  // ends.
  cursorTime_ = time;
}

void TFraTimeline::ZoomAt(int x, bool zoomIn) {
  const TDateTime centre = XToTime(x);
  const double span = viewEnd_ - viewStart_;
  // The view is recentred on the time under x rather than keeping x fixed; a 2-minute span zoomed
  // in becomes 1 minute and then stays there, and a 1-day span zoomed out stays 1 day.
  double newSpan = zoomIn ? span / 2 : span * 2;
  newSpan = std::clamp(newSpan, kMinuteDays, 1.0);
  SetViewRange(centre - newSpan / 2, centre + newSpan / 2);
}

// ---- Painting --------------------------------------------------------------

std::vector<TFraTimeline::TBand> TFraTimeline::Bands() const {
  std::vector<TBand> bands;
  const int w = BarWidth();
  const double span = viewEnd_ - viewStart_;
  if (span <= 0) return bands;
  for (const TTimeType& kind : timeline_.Types()) {
    for (const TTimeSegment& segment : kind.Segments) {
      // Segments wholly outside the view are skipped; those that only touch an end are kept.
      if (segment.Start > viewEnd_ || segment.End < viewStart_) continue;
      // Bands occupy pixels 1 to w - 1, leaving the edge pixels to the border lines; with w = 701,
      // a start a quarter into the span gives round(699 × 0.25) + 1 = 176.
      const int x1 = segment.Start <= viewStart_
                         ? 1
                         : RoundToInt((w - 2) * (segment.Start - viewStart_) / span) + 1;
      const int x2 = segment.End >= viewEnd_
                         ? w - 1
                         : std::max(RoundToInt((w - 2) * (segment.End - viewStart_) / span) + 1, x1 + 1);
      bands.push_back({x1, x2, kind.Top, kind.Bottom, ColourOf(kind.FillColor), ColourOf(kind.LineColor)});
    }
  }
  return bands;
}

std::vector<TFraTimeline::TTick> TFraTimeline::TickMarks() const {
  std::vector<TTick> ticks;
  const double span = viewEnd_ - viewStart_;
  if (span <= 0) return ticks;
  // Seconds are drawn when the span is under 2 minutes, minutes under 2 hours, hours under 2 days,
  // and days always.
  const double limits[] = {2 * kMinuteDays, 2.0 / 24.0, 2.0};
  const double units[] = {1.0 / 86400.0, kMinuteDays, 1.0 / 24.0, 1.0};
  // The finest drawn level is 1 × 8; each later drawn level is one pixel wider and two taller, and
  // skipped levels do not grow it, so a one-day view draws hours at 1 × 8 and days at 2 × 10.
  int w = 1;
  int h = 8;
  for (int level = 0; level < 4; ++level) {
    const bool drawn = level == 3 || span < limits[level];
    if (!drawn) continue;
    int step = 0;
    // Each unit boundary is computed from the first one, so rounding errors do
    // not add up over a long view.
    const TDateTime first = NextTick(level, viewStart_);
    for (TDateTime t = first; t <= viewEnd_; t = first + (++step) * units[level]) {
      ticks.push_back({RoundToInt(TimeToX(t)), w, h});
    }
    if (level < 3) {
      w += 1;
      h += 2;
    }
  }
  return ticks;
}

void TFraTimeline::pb_BarPaint() {
  QPainter p(pb_Bar);
  const int w = pb_Bar->width();
  const int h = pb_Bar->height();
  // Black track along rows 2 to 9 behind the bands.
  p.fillRect(QRect(0, 2, w, 8), Qt::black);
  for (const TBand& band : Bands()) {
    p.fillRect(QRect(band.x1, band.top, band.x2 - band.x1, band.bottom - band.top), band.fill);
    p.setPen(band.line);
    // x2 is exclusive, so the edge lines end at x2 - 1.
    p.drawLine(band.x1, band.top, band.x2 - 1, band.top);
    p.drawLine(band.x1, band.bottom, band.x2 - 1, band.bottom);
  }
  const QColor font = Skin() ? Skin()->FontColor() : QColor(Qt::white);
  p.setPen(font);
  p.drawLine(0, 0, 0, h - 1);
  p.drawLine(w - 1, 0, w - 1, h - 1);
}

void TFraTimeline::pb_TicsPaint() {
  QPainter p(pb_Tics);
  const QColor marks = Skin() ? Skin()->HighlightColor() : QColor(Qt::blue);
  for (const TTick& tick : TickMarks()) p.fillRect(QRect(tick.x, 0, tick.width, tick.height), marks);
  p.setPen(Skin() ? Skin()->FontColor() : QColor(Qt::white));
  p.drawLine(0, 0, 0, pb_Tics->height() - 1);
  p.drawLine(pb_Tics->width() - 1, 0, pb_Tics->width() - 1, pb_Tics->height() - 1);
}

// ---- Mouse -----------------------------------------------------------------

void TFraTimeline::SetPointer(const char* name) {
  // The previous override is popped first, so this widget never has more than one entry on the
  // application's override stack.
  if (pointerOverridden_) {
    QApplication::restoreOverrideCursor();
    pointerOverridden_ = false;
  }
  if (name != nullptr) {
    QApplication::setOverrideCursor(SkinCursor(QString::fromLatin1(name)));
    pointerOverridden_ = true;
  }
}

void TFraTimeline::DropZoomAnchors() {
  zoomAnchorTime_ = -1;
  zoomAnchorX_ = -1;
}

void TFraTimeline::pb_BarDblClick(QWidget* strip, QMouseEvent* event) {
  if (!onSeek_) return;
  // Either strip may be clicked; both start at BarLeft, so mapping into the frame and subtracting
  // it gives X.
  const double x = strip->mapTo(this, event->position()).x() - BarLeft();
  onSeek_(XToTime(x));
}

void TFraTimeline::pb_BarMouseDown(QWidget*, QMouseEvent* event) {
  // The position is relative to the strip, which is already X because the strips start at BarLeft.
  const double x = event->position().x();
  if (event->button() == Qt::LeftButton) {
    panAnchorTime_ = XToTime(x);
  } else if (event->button() == Qt::RightButton) {
    // Only x is kept here; ae_TimelineWheel turns it into a time at the first wheel turn.
    zoomAnchorX_ = RoundToInt(x);
    SetPointer("CR_ZOOMOUT");
  }
}

void TFraTimeline::pb_BarMouseMove(QWidget*, QMouseEvent* event) {
  // -1 means no pan is under way.
  if (panAnchorTime_ == -1) return;
  // A left button released without a release event reaching the strip ends the pan.
  if (!(event->buttons() & Qt::LeftButton)) {
    panAnchorTime_ = -1;
    return;
  }
  const double x = event->position().x();
  // Moves the view so the anchor time lies under the pointer again: dragging right gives a
  // negative shift and an earlier view.
  const double shift = panAnchorTime_ - XToTime(x);
  SetViewRange(viewStart_ + shift, viewEnd_ + shift);
  // Re-read under the new view, this equals the old anchor up to rounding.
  panAnchorTime_ = XToTime(x);
  SetPointer("CR_GRAB");
}

void TFraTimeline::pb_BarMouseUp(QWidget*, QMouseEvent* event) {
  SetPointer(nullptr);
  if (event->button() == Qt::RightButton) DropZoomAnchors();
  // A pan or zoom may have moved the view, so the cursor and markers are placed again.
  PlaceCursorAfterMouse();
  if (event->button() == Qt::LeftButton) panAnchorTime_ = -1;
}

void TFraTimeline::PlaceCursorAfterMouse() {
  if (cursorDragging_) return;
  const int left = RoundToInt(TimeToX(cursorTime_) - img_Cursor->width() / 2.0 + BarLeft());
  img_Cursor->move(left, img_Cursor->y());
  const bool offLeft = left < BarLeft();
  const bool offRight = BarLeft() + BarWidth() < left;
  img_OffLeft->setVisible(offLeft);
  img_OffRight->setVisible(offRight);
  img_Cursor->setVisible(!offLeft && !offRight);
}

TDateTime TFraTimeline::TimeAtCursorCentre() const {
  // The image centre is rounded to a whole pixel before it is turned into a time.
  return XToTime(RoundToInt(img_Cursor->x() + img_Cursor->width() / 2.0 - BarLeft()));
}

void TFraTimeline::PlaceTimeLabel() {
  lb_Time->adjustSize();
  int left = std::max(BarLeft(), img_Cursor->x());
  const int overshoot = left + lb_Time->width() - (BarLeft() + BarWidth());
  // The label starts at the cursor but is pushed left to end at the strips' right edge: with the
  // strips ending at 717, a 60-wide label at 700 overshoots by 43 and moves to 657.
  if (overshoot > 0) left -= overshoot;
  lb_Time->move(left, 25);
}

void TFraTimeline::img_CursorMouseDown(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Set first so that SetCursorTime calls from posted times leave the image alone during the
    // drag.
    cursorDragging_ = true;
    SetPointer("CR_PICKUP");
    lb_Time->setText(Formatted("hh:nn:ss", TimeAtCursorCentre()));
    PlaceTimeLabel();
    lb_Time->show();
    lb_Time->raise();
  } else if (event->button() == Qt::RightButton) {
    // A right press on the cursor anchors the zoom on the cursor's time itself rather than on an
    // x.
    zoomAnchorTime_ = cursorTime_;
  }
}

void TFraTimeline::img_CursorMouseMove(QMouseEvent* event) {
  if (!cursorDragging_) return;
  // The event x is relative to the cursor label, so adding its x gives frame coordinates, which
  // are then clamped to the strips.
  int pointer = img_Cursor->x() + RoundToInt(event->position().x());
  pointer = std::min(std::max(pointer, BarLeft()), BarLeft() + BarWidth());
  lb_Time->setText(Formatted("hh:nn:ss", XToTime(pointer - BarLeft())));
  img_Cursor->move(pointer - RoundToInt(img_Cursor->width() / 2.0), img_Cursor->y());
  PlaceTimeLabel();
  // Live seeks only while LiveSeek is set; the release seeks once in any case.
  if (onSeek_ && LiveSeek) onSeek_(TimeAtCursorCentre());
}

void TFraTimeline::img_CursorMouseUp(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    if (cursorDragging_) {
      // The final seek uses the image's centre, where the drag left it.
      if (onSeek_) onSeek_(TimeAtCursorCentre());
      cursorDragging_ = false;
      lb_Time->hide();
    }
  } else if (event->button() == Qt::RightButton) {
    zoomAnchorTime_ = -1;
  }
  SetPointer(nullptr);
}

// Both markers use this: it recentres the view on the cursor time and keeps the span.
void TFraTimeline::img_OffLeftClick() {
  const double span = viewEnd_ - viewStart_;
  SetViewRange(cursorTime_ - span / 2, cursorTime_ + span / 2);
}

bool TFraTimeline::ae_TimelineWheel(QWheelEvent* event) {
  // With no anchor the wheel belongs to the rest of the program.
  if (zoomAnchorX_ == -1 && zoomAnchorTime_ == -1) return false;
  if (!(event->buttons() & Qt::RightButton)) {
    // The right button is up although no release reached us: forget the
    // anchor and leave the wheel to the rest of the program.
    DropZoomAnchors();
    SetPointer(nullptr);
    return false;
  }
  if (zoomAnchorX_ != -1) {
    zoomAnchorTime_ = XToTime(zoomAnchorX_);
    zoomAnchorX_ = -1;
  }
  // A time of zero or below, including the -1 for none, is not zoomed on.
  if (zoomAnchorTime_ <= 0) return false;
  const int delta = event->angleDelta().y();
  event->accept();
  // Turns with no vertical part are swallowed without zooming.
  if (delta == 0) return true;
  // The anchor stays a time, so later turns zoom around the same moment.
  ZoomAt(RoundToInt(TimeToX(zoomAnchorTime_)), delta > 0);
  return true;
}

bool TFraTimeline::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    // Wheel events are tested before the watched object, because the filter sees them for every
    // object; a disabled bar never swallows them.
    return isEnabled() && ae_TimelineWheel(static_cast<QWheelEvent*>(event));
  }
  if (watched == pb_Bar || watched == pb_Tics) {
    QWidget* strip = static_cast<QWidget*>(watched);
    const auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
    switch (event->type()) {
      case QEvent::Paint:
        if (watched == pb_Bar) pb_BarPaint(); else pb_TicsPaint();
        // Returning true stops the plain child widgets from painting themselves.
        return true;
      case QEvent::MouseButtonPress: pb_BarMouseDown(strip, mouse()); return true;
      case QEvent::MouseMove: pb_BarMouseMove(strip, mouse()); return true;
      case QEvent::MouseButtonRelease: pb_BarMouseUp(strip, mouse()); return true;
      case QEvent::MouseButtonDblClick: pb_BarDblClick(strip, mouse()); return true;
      default: return false;
    }
  }
  if (watched == img_Cursor) {
    const auto mouse = [event] { return static_cast<QMouseEvent*>(event); };
    switch (event->type()) {
      case QEvent::MouseButtonPress: img_CursorMouseDown(mouse()); return true;
      case QEvent::MouseMove: img_CursorMouseMove(mouse()); return true;
      case QEvent::MouseButtonRelease: img_CursorMouseUp(mouse()); return true;
      default: return false;
    }
  }
  if ((watched == img_OffLeft || watched == img_OffRight) &&
      event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A left release on either marker recentres the view on the cursor.
    img_OffLeftClick();
    return true;
  }
  return false;
}

}  // namespace ospry
