#pragma once
// The timeline bar: a stretch of calendar time (one whole day at first) with
//   pb_Bar     the band of recorded stretches of the selected channel, drawn
//              from the timeline model (TTimeline),
//   pb_Tics    tick marks for seconds, minutes, hours and days,
//   img_Cursor the cursor for the time of the picture on screen, with the
//              markers img_OffLeft / img_OffRight when it lies off the view,
//   lb_timeLeft, lb_timeRight  the times at the view's ends ("hh:nn"),
//   lb_Time    the time under a dragged cursor ("hh:nn:ss").
// The user drags the cursor (seeking live while LiveSeek is set, and once on
// release), double-clicks the strips to seek, drags the band to pan, and turns
// the wheel while holding the right button on the strips or the cursor to zoom
// (1 minute to 1 day per step limit). The bar seeks only through OnSeek.
//
// Coordinates: X is measured from the strips' left edge (both strips share
// it); W is pb_Bar's width; span = ViewEnd - ViewStart in days.
//
// Wheel zoom needs the right button to be held at the time of the wheel
// event, not merely a right press seen earlier: a release that never arrived
// (the press opened a menu, the pointer left the program) must not leave every
// later wheel turn zooming the bar and swallowed by it.
//
// Threading: main thread only, except PostCursorTime, which any thread may
// call; cursor updates are coalesced (only the newest time waits), so a player
// at 16x does not flood the event loop.
#include <QWidget>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/DateTime.h"
#include "viewer/sources/U_Timeline.h"

class QLabel;

namespace ospry {

class TFraTimeline : public QWidget {
  Q_OBJECT
public:
  using TSeekEvent = std::function<void(TDateTime time)>;

  // One tick mark of pb_Tics, in the strip's pixels.
  struct TTick {
    int x;
    int width;
    int height;
  };
  // One drawn segment of pb_Bar: x from x1 (inclusive) to x2 (exclusive).
  struct TBand {
    int x1;
    int x2;
    int top;
    int bottom;
    QColor fill;
    QColor line;
  };

  explicit TFraTimeline(QWidget* parent = nullptr);
  ~TFraTimeline() override;

  // Used by the main window.
  void SetOnSeek(TSeekEvent handler) { onSeek_ = std::move(handler); }
  bool LiveSeek = false;
  void SetTrackSegments(const TTimeSegments& segments);
  void ClearTrackSegments();
  void ResetTracks();
  void RepaintStrips();
  // Any thread.
  void PostCursorTime(TDateTime time);
  void ResetCursor();

  // The view and its arithmetic.
  TDateTime ViewStart() const { return viewStart_; }
  TDateTime ViewEnd() const { return viewEnd_; }
  TDateTime CursorTime() const { return cursorTime_; }
  bool CursorDragging() const { return cursorDragging_; }
  double TimeToX(TDateTime time) const;
  TDateTime XToTime(double x) const;
  static TDateTime NextTick(int unit, TDateTime time);  // unit: 0 s, 1 min, 2 h, 3 day
  void SetViewRange(TDateTime a, TDateTime b);
  void ZoomToData();
  void SetCursorTime(TDateTime time);
  void ZoomAt(int x, bool zoomIn);
  const TTimeline& Timeline() const { return timeline_; }

  // What the strips draw (for painting and tests).
  std::vector<TTick> TickMarks() const;
  std::vector<TBand> Bands() const;

  // Child controls (for the window's layout and tests).
  QWidget* pb_Bar = nullptr;
  QWidget* pb_Tics = nullptr;
  QLabel* img_Cursor = nullptr;
  QLabel* img_OffLeft = nullptr;
  QLabel* img_OffRight = nullptr;
  QLabel* lb_timeLeft = nullptr;
  QLabel* lb_timeRight = nullptr;
  QLabel* lb_Time = nullptr;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void AddDefaultKind();
  void pb_BarPaint();
  void pb_TicsPaint();
  void pb_BarDblClick(QWidget* strip, QMouseEvent* event);
  void pb_BarMouseDown(QWidget* strip, QMouseEvent* event);
  void pb_BarMouseMove(QWidget* strip, QMouseEvent* event);
  void pb_BarMouseUp(QWidget* strip, QMouseEvent* event);
  void img_CursorMouseDown(QMouseEvent* event);
  void img_CursorMouseMove(QMouseEvent* event);
  void img_CursorMouseUp(QMouseEvent* event);
  void img_OffLeftClick();
  // The application-wide wheel hook; true when the wheel zoomed the bar.
  bool ae_TimelineWheel(QWheelEvent* event);
  void ApplyPostedCursorTime();
  void PlaceTimeLabel();
  void PlaceCursorAfterMouse();
  TDateTime TimeAtCursorCentre() const;
  void SetPointer(const char* name);  // null: back to the default
  void DropZoomAnchors();
  int BarLeft() const;
  int BarWidth() const;

  TTimeline timeline_;
  TDateTime viewStart_ = 0;
  TDateTime viewEnd_ = 0;
  TDateTime cursorTime_ = 0;
  bool cursorDragging_ = false;
  TSeekEvent onSeek_;
  TDateTime zoomAnchorTime_ = -1;
  int zoomAnchorX_ = -1;
  TDateTime panAnchorTime_ = -1;
  bool pointerOverridden_ = false;

  std::atomic<double> postedTime_{0};
  std::atomic<bool> postPending_{false};
};

}  // namespace ospry
