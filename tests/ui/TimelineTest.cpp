/*
 * Drives TFraTimeline through view ranges, zoom, wheel, mouse drags and posted cursor times, then
 * reads back view bounds, tick geometry, bands and labels. Times are TDateTime day values, so the
 * constants below are fractions of a day. The fixture shows a bar whose band, pb_Bar, is 701
 * pixels wide, starting on a one-day view. Seeks arrive through the SetOnSeek callback. The
 * right-button zoom needs a press that reaches the bar before any wheel turn.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <thread>

#include "platform/DateTime.h"
#include "viewer/ui/Fra_Timeline.h"

namespace ospry {
namespace {

// A day holds 1440 minutes, 24 hours and 86,400,000 milliseconds.
constexpr double kMinute = 1.0 / 1440;
constexpr double kHour = 1.0 / 24;
constexpr double kMs = 1.0 / 86400000.0;

// Midnight of a fixed day; the tests add day fractions to it.
TDateTime Day() { return EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}); }

// A bar at the main window's size: strips 701 pixels wide.
class TimelineBar : public ::testing::Test {
protected:
  TimelineBar() {
    bar.resize(732, 52);
    bar.show();
    // Equal bounds widen to the whole day holding that time, ending one millisecond before the
    // next midnight.
    bar.SetViewRange(Day(), Day());
  }
  int CountTicks(int width, int height) const {
    int count = 0;
    // Counts marks of one exact size, since each tick level is drawn at its own size.
    for (const auto& tick : bar.TickMarks()) count += tick.width == width && tick.height == height;
    return count;
  }
  // A wheel turn over the band with the given buttons held; true when the bar
  // took it.
  bool Wheel(int delta, Qt::MouseButtons buttons) {
    const QPointF at(100, 8);
    QWheelEvent wheel(at, bar.pb_Bar->mapToGlobal(at), QPoint(), QPoint(0, delta), buttons,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Cleared first so that isAccepted reports the bar's own decision; sendEvent's result alone
    // does not show it.
    wheel.setAccepted(false);
    return QApplication::sendEvent(bar.pb_Bar, &wheel) && wheel.isAccepted();
  }
  // The visible span in days.
  double Span() const { return bar.ViewEnd() - bar.ViewStart(); }

  TFraTimeline bar;
};

TEST_F(TimelineBar, OneDayViewHasTwentyThreeHourMarksAndItsLabels) {
  EXPECT_EQ(bar.pb_Bar->width(), 701);
  EXPECT_DOUBLE_EQ(bar.ViewStart(), Day());
  EXPECT_NEAR(bar.ViewEnd(), Day() + 1 - kMs, 1e-9);
  EXPECT_EQ(bar.TickMarks().size(), 23u);
  EXPECT_EQ(CountTicks(1, 8), 23);
  EXPECT_EQ(bar.lb_timeLeft->text(), QStringLiteral("00:00"));
  EXPECT_EQ(bar.lb_timeRight->text(), QStringLiteral("23:59"));
  // The 12:00 mark sits in the middle of the strip.
  EXPECT_EQ(bar.TickMarks()[11].x, static_cast<int>(std::lround(701 * (12 * kHour) / (1 - kMs))));
}

TEST_F(TimelineBar, TickLevelsFollowTheSpan) {
  struct TCase {
    const char* what;
    double start, end;
    int seconds, minutes, hours, days;  // marks expected at each level's size
  };
  const double d = Day();
  const TCase cases[] = {
      // Three midnights inside, day marks only (1 x 8: the first drawn level).
      {"three days", d + 10 * kHour, d + 3 + 10 * kHour, 0, 0, 0, 3},
      // 10:00:30.5 to 10:02:00.5: seconds 1x8, the two minutes 2x10.
      {"ninety seconds", d + 10 * kHour + 30.5 / 86400, d + 10 * kHour + 120.5 / 86400, 90, 2, 0, 0},
      // 10:15:30 to 11:45:30: minutes 1x8, the hour 11:00 2x10.
      {"ninety minutes", d + 10 * kHour + 15.5 * kMinute, d + 11 * kHour + 45.5 * kMinute, 0, 90, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    bar.SetViewRange(c.start, c.end);
    // The day-only case: every mark is a 1 x 8 day mark.
    if (c.days > 0 && c.hours == 0 && c.minutes == 0) {
      EXPECT_EQ(bar.TickMarks().size(), static_cast<size_t>(c.days));
      EXPECT_EQ(CountTicks(1, 8), c.days);
    } else if (c.seconds > 0) {
      EXPECT_EQ(CountTicks(1, 8), c.seconds);
      EXPECT_EQ(CountTicks(2, 10), c.minutes);
    } else {
      EXPECT_EQ(CountTicks(1, 8), c.minutes);
      EXPECT_EQ(CountTicks(2, 10), c.hours);
    }
  }
}

TEST_F(TimelineBar, RangesWidenToADayAndSwap) {
  // Reversed bounds are swapped, not rejected.
  bar.SetViewRange(Day() + 0.75, Day() + 0.25);
  EXPECT_DOUBLE_EQ(bar.ViewStart(), Day() + 0.25);
  EXPECT_DOUBLE_EQ(bar.ViewEnd(), Day() + 0.75);
  // A quarter of a day is 06:00.
  EXPECT_EQ(bar.lb_timeLeft->text(), QStringLiteral("06:00"));
  bar.SetViewRange(Day() + 0.6, Day() + 0.6);
  // An empty range widens to the whole day that contains it, starting at midnight.
  EXPECT_DOUBLE_EQ(bar.ViewStart(), Day());
  // TimeToX and XToTime invert each other for a time inside the view.
  EXPECT_DOUBLE_EQ(bar.XToTime(bar.TimeToX(Day() + 0.3)), Day() + 0.3);
}

TEST_F(TimelineBar, ZoomStopsAtOneMinuteAndOneDay) {
  // Twenty zoom-in steps are enough to reach the one-minute floor, and one step more keeps it
  // there.
  for (int i = 0; i < 20; ++i) bar.ZoomAt(350, true);
  EXPECT_NEAR(Span(), kMinute, 1e-9);
  bar.ZoomAt(350, true);
  EXPECT_NEAR(Span(), kMinute, 1e-9);
  // Zooming out stops at one whole day.
  for (int i = 0; i < 20; ++i) bar.ZoomAt(350, false);
  EXPECT_NEAR(Span(), 1.0, 1e-9);
}

TEST_F(TimelineBar, SegmentsCoverAtLeastOnePixelAndAWholeViewSpansTheBand) {
  // Setting segments zooms to the data, which here is only ten milliseconds long.
  bar.SetTrackSegments({{Day() + 0.5, Day() + 0.5 + 10 * kMs}});
  // ZoomToData makes a ten-millisecond view; widen it again to see one pixel.
  bar.SetViewRange(Day(), Day());
  auto bands = bar.Bands();
  ASSERT_EQ(bands.size(), 1u);
  // A segment narrower than a pixel is still drawn one pixel wide.
  EXPECT_EQ(bands[0].x2 - bands[0].x1, 1);
  // The fill is the theme's ButtonColor, and the band covers rows 2 to 10.
  EXPECT_EQ(bands[0].fill, QColor(127, 127, 127));
  EXPECT_EQ(bands[0].top, 2);
  EXPECT_EQ(bands[0].bottom, 10);

  // A segment reaching a day past each side of the view is clipped to the band.
  bar.SetTrackSegments({{Day() - 1, Day() + 2}});
  bar.SetViewRange(Day(), Day());
  bands = bar.Bands();
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].x1, 1);
  EXPECT_EQ(bands[0].x2, 700);

  // After a reset no segments are left, and one track type named "Default" remains.
  bar.ResetTracks();
  EXPECT_TRUE(bar.Bands().empty());
  ASSERT_EQ(bar.Timeline().Types().size(), 1u);
  EXPECT_EQ(bar.Timeline().Types()[0].Name, "Default");
}

TEST_F(TimelineBar, ZoomToDataShowsTheSegments) {
  bar.SetTrackSegments({{Day() + 0.25, Day() + 0.3}, {Day() + 0.4, Day() + 0.5}});
  // The view runs from the first segment's start to the last segment's end.
  EXPECT_DOUBLE_EQ(bar.ViewStart(), Day() + 0.25);
  EXPECT_DOUBLE_EQ(bar.ViewEnd(), Day() + 0.5);
}

TEST_F(TimelineBar, WheelZoomsOnlyWhileTheRightButtonIsHeld) {
  const double before = Span();
  // With no button held the bar refuses the wheel and the span stays as it was.
  EXPECT_FALSE(Wheel(120, Qt::NoButton));
  EXPECT_DOUBLE_EQ(Span(), before);

  QTest::mousePress(bar.pb_Bar, Qt::RightButton, Qt::NoModifier, QPoint(350, 8));
  EXPECT_TRUE(Wheel(120, Qt::RightButton));
  // One notch of +120 halves the span, and a notch of −120 doubles it back.
  EXPECT_NEAR(Span(), before / 2, 1e-9);
  EXPECT_TRUE(Wheel(-120, Qt::RightButton));
  EXPECT_NEAR(Span(), before, 1e-9);

  // The release never reaches the bar (a menu took it): the next wheel turn
  // without the button is not the bar's and changes nothing, nor do later ones.
  const double kept = Span();
  EXPECT_FALSE(Wheel(120, Qt::NoButton));
  EXPECT_FALSE(Wheel(120, Qt::NoButton));
  EXPECT_DOUBLE_EQ(Span(), kept);
  // No application override cursor is left set afterwards.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TimelineBar, RightButtonOnTheCursorZoomsAboutTheCursorTime) {
  bar.SetCursorTime(Day() + 0.25);
  ASSERT_TRUE(bar.img_Cursor->isVisible());
  QTest::mousePress(bar.img_Cursor, Qt::RightButton, Qt::NoModifier, QPoint(6, 8));
  EXPECT_TRUE(Wheel(120, Qt::RightButton));
  // About the cursor's pixel: within one pixel of the one-day view.
  EXPECT_NEAR(bar.ViewStart(), Day(), 1.0 / 701);
  EXPECT_NEAR(Span(), (1 - kMs) / 2, 1e-9);
  QTest::mouseRelease(bar.img_Cursor, Qt::RightButton, Qt::NoModifier, QPoint(6, 8));
  // After the release, a wheel event that only reports the right button no longer zooms.
  EXPECT_FALSE(Wheel(120, Qt::RightButton));
}

TEST_F(TimelineBar, DraggingTheCursorSeeksLiveAndOnRelease) {
  std::vector<TDateTime> seeks;
  bar.SetOnSeek([&](TDateTime t) { seeks.push_back(t); });
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "on release only");
    seeks.clear();
    // LiveSeek decides whether cursor moves report seeks or only the release does.
    bar.LiveSeek = live;
    bar.SetCursorTime(Day() + 0.5);
    QTest::mousePress(bar.img_Cursor, Qt::LeftButton, Qt::NoModifier, QPoint(6, 8));
    EXPECT_TRUE(bar.lb_Time->isVisible());
    // Far past the band's right end.
    QMouseEvent move(QEvent::MouseMove, QPointF(900, 8), bar.img_Cursor->mapToGlobal(QPointF(900, 8)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar.img_Cursor, &move);
    // The cursor's centre and the time label's right edge both stop at the band's right end.
    EXPECT_EQ(bar.img_Cursor->x() + bar.img_Cursor->width() / 2, bar.pb_Bar->x() + 701);
    EXPECT_EQ(bar.lb_Time->x() + bar.lb_Time->width(), bar.pb_Bar->x() + 701);
    QTest::mouseRelease(bar.img_Cursor, Qt::LeftButton, Qt::NoModifier,
                        QPoint(bar.img_Cursor->width() / 2, 8));
    // Live mode reports one seek from the single move and one from the release; otherwise only the
    // release seeks.
    ASSERT_EQ(seeks.size(), live ? 2u : 1u);
    // The clamped position maps to the view's end time.
    EXPECT_NEAR(seeks.back(), bar.ViewEnd(), 1e-9);
    EXPECT_FALSE(bar.CursorDragging());
    EXPECT_FALSE(bar.lb_Time->isVisible());
  }
}

TEST_F(TimelineBar, DoubleClickSeeksToTheTimeClicked) {
  std::vector<TDateTime> seeks;
  bar.SetOnSeek([&](TDateTime t) { seeks.push_back(t); });
  QTest::mouseDClick(bar.pb_Tics, Qt::LeftButton, Qt::NoModifier, QPoint(350, 5));
  ASSERT_EQ(seeks.size(), 1u);
  // The tick strip and the band share one pixel-to-time mapping.
  EXPECT_NEAR(seeks[0], bar.XToTime(350), 1e-9);
}

TEST_F(TimelineBar, PanningMovesTheViewWithThePointer) {
  QTest::mousePress(bar.pb_Bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, 8));
  QMouseEvent move(QEvent::MouseMove, QPointF(400, 8), bar.pb_Bar->mapToGlobal(QPointF(400, 8)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar.pb_Bar, &move);
  QTest::mouseRelease(bar.pb_Bar, Qt::LeftButton, Qt::NoModifier, QPoint(400, 8));
  // Dragging right shows earlier times.
  EXPECT_NEAR(bar.ViewStart(), Day() - 100 * (1 - kMs) / 701, 1e-9);
}

TEST_F(TimelineBar, CursorOffTheViewShowsAMarkerThatCentresTheView) {
  // A cursor before the view hides the cursor image and shows only the left marker.
  bar.SetCursorTime(Day() - 0.25);
  EXPECT_FALSE(bar.img_Cursor->isVisible());
  EXPECT_TRUE(bar.img_OffLeft->isVisible());
  EXPECT_FALSE(bar.img_OffRight->isVisible());
  QTest::mouseClick(bar.img_OffLeft, Qt::LeftButton);
  EXPECT_NEAR((bar.ViewStart() + bar.ViewEnd()) / 2, Day() - 0.25, 1e-9);
  // Set again once the view has moved; the cursor now falls inside the view and is drawn.
  bar.SetCursorTime(Day() - 0.25);
  EXPECT_TRUE(bar.img_Cursor->isVisible());
  EXPECT_FALSE(bar.img_OffLeft->isVisible());

  bar.SetCursorTime(bar.ViewEnd() + 0.1);
  EXPECT_TRUE(bar.img_OffRight->isVisible());
}

TEST_F(TimelineBar, CursorTimesPostedFromAnotherThreadArriveCoalesced) {
  std::thread player([&] {
    // A thousand posts from a thread other than the GUI thread.
    for (int i = 1; i <= 1000; ++i) bar.PostCursorTime(Day() + i * kMinute / 100);
  });
  player.join();
  // One pass of the event loop delivers them, and the last value posted wins: 1000 × kMinute /
  // 100, which is ten minutes.
  QCoreApplication::processEvents();
  EXPECT_DOUBLE_EQ(bar.CursorTime(), Day() + 1000 * kMinute / 100);
}

}  // namespace
}  // namespace ospry
