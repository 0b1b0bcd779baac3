/*
 * Checks how the view frame lays out its panels in a grid and how a click panel reports clicks,
 * against fixed rectangles and flags. The fixture gives the frame a size and adds panels to it in
 * order. Each test then calls ShowAll or SetSingleView and reads each panel's geometry or
 * visibility. Expected cells come from integer division of the frame's width and height by the
 * column and row counts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Views.h"

namespace ospry {
namespace {

// Each panel is created with the views frame as parent, so the frame deletes it; the vector keeps
// the panels in the order they were added.
struct TViewsFixture {
  explicit TViewsFixture(int count, QSize size = {646, 502}) {
    views.resize(size);
    for (int i = 0; i < count; ++i) {
      panels.push_back(new TFraClickPanel(&views, i));
      views.AddView(panels.back(), false);
    }
  }
  TFraViews views;
  std::vector<TFraClickPanel*> panels;  // owned by views (as parent)
};

TEST(FraViews, GridTable) {
  struct TCase {
    int shown, columns, rows;
  };
  // The grid adds a column before a row. For 5 panels the grid is 3 by 2 with 215 by 251 cells
  // (646/3, 502/2), so panel 4 lands at (215, 251).
  const TCase cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 2, 2},  {4, 2, 2},  {5, 3, 2},  {6, 3, 2},
                         {7, 3, 3}, {9, 3, 3}, {10, 4, 3}, {12, 4, 3}, {13, 4, 4}, {16, 4, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.shown);
    TViewsFixture f(c.shown);
    f.views.ShowAll();
    EXPECT_EQ(f.views.Columns(), c.columns);
    EXPECT_EQ(f.views.Rows(), c.rows);
    // Row by row from the left, equal cells.
    const int cw = 646 / c.columns;
    const int ch = 502 / c.rows;
    for (int i = 0; i < c.shown; ++i) {
      EXPECT_EQ(f.panels[i]->geometry(), QRect((i % c.columns) * cw, (i / c.columns) * ch, cw, ch)) << i;
    }
  }
}

TEST(FraViews, OddWidthLeavesTheRemainderEmpty) {
  // 561/2 is 280 by integer division, so both cells are 280 wide and the last column of pixels
  // stays uncovered.
  TViewsFixture f(2, {561, 400});
  f.views.ShowAll();
  EXPECT_EQ(f.panels[0]->geometry(), QRect(0, 0, 280, 400));
  EXPECT_EQ(f.panels[1]->geometry(), QRect(280, 0, 280, 400));
}

TEST(FraViews, SingleViewShowsTheSelectedPanelAloneAndSurvivesAResize) {
  TViewsFixture f(3);
  f.views.show();
  f.views.ShowAll();
  // A panel is selected first because single view shows only the selected panel.
  ASSERT_TRUE(f.views.SetSelectedView(f.panels[1]));
  f.views.SetSingleView(true);
  EXPECT_TRUE(f.views.IsSingleView());
  EXPECT_FALSE(f.panels[0]->isVisible());
  EXPECT_TRUE(f.panels[1]->isVisible());
  EXPECT_FALSE(f.panels[2]->isVisible());
  EXPECT_EQ(f.panels[1]->geometry(), QRect(0, 0, 646, 502));
  f.views.resize(800, 600);
  EXPECT_EQ(f.panels[1]->geometry(), QRect(0, 0, 800, 600));
  EXPECT_FALSE(f.panels[2]->isVisible());
  f.views.SetSingleView(false);
  for (auto* panel : f.panels) EXPECT_TRUE(panel->isVisible());
  // Back in the 800 by 600 grid, three panels use 2 by 2 cells of 400 by 300, so panel 2 starts
  // the second row.
  EXPECT_EQ(f.panels[2]->geometry(), QRect(0, 300, 400, 300));
}

TEST(FraViews, RefusesAPanelTwiceAndKeepsTheSelectionForStrangers) {
  TViewsFixture f(2);
  // A duplicate is refused with an error message and the count stays at two.
  EXPECT_FALSE(f.views.AddView(f.panels[0], true));
  EXPECT_EQ(f.views.LastError(), QStringLiteral("Control already added to view"));
  EXPECT_EQ(f.views.Views().size(), 2u);
  ASSERT_TRUE(f.views.SetSelectedView(f.panels[0]));
  TFraClickPanel stranger(nullptr, 9);
  EXPECT_FALSE(f.views.SetSelectedView(&stranger));
  EXPECT_EQ(f.views.SelectedView(), f.panels[0]);
}

TEST(FraViews, SetCellSizeResizesTheFrame) {
  TViewsFixture f(2);
  f.views.ShowAll();
  // Two panels in one row make the frame 2 * 704 wide and 576 high.
  f.views.SetCellSize(704, 576);
  EXPECT_EQ(f.views.size(), QSize(1408, 576));
}

TEST(FraViews, ClearViewsForgetsThePanels) {
  TViewsFixture f(2);
  f.views.ShowAll();
  f.views.ClearViews();
  EXPECT_TRUE(f.views.Views().empty());
  f.views.ShowAll();  // nothing to place, nothing breaks
}

TEST(FraClickPanel, FrameAroundTheInnerPanelAndClicksReportThePanel) {
  TFraClickPanel panel(nullptr, 4);
  EXPECT_EQ(panel.objectName(), QStringLiteral("FraClickPanel4"));
  panel.resize(264, 208);
  panel.show();
  // The frame is one pixel on each side, so 264 - 2 = 262 and 208 - 2 = 206.
  EXPECT_EQ(panel.pnl_main->geometry(), QRect(1, 1, 262, 206));
  EXPECT_EQ(panel.FrameColor(), QColor(Qt::black));
  panel.SetFrameColor(QColor(105, 164, 224));
  EXPECT_EQ(panel.FrameColor(), QColor(105, 164, 224));

  std::vector<TFraClickPanel*> clicks;
  std::vector<TFraClickPanel*> doubles;
  panel.OnClick = [&](TFraClickPanel* p) { clicks.push_back(p); };
  panel.OnDblClick = [&](TFraClickPanel* p) { doubles.push_back(p); };
  // Clicks land on the inner panel, but the callbacks receive the outer panel.
  QTest::mouseClick(panel.pnl_main, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  QTest::mouseDClick(panel.pnl_main, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0], &panel);
  ASSERT_EQ(doubles.size(), 1u);
  EXPECT_EQ(doubles[0], &panel);

  const TWindowHandle handle = panel.GetRenderWindow();
  EXPECT_NE(handle, kNoWindow);
  // A second call must return the same handle.
  EXPECT_EQ(panel.GetRenderWindow(), handle);
  panel.SetCaption(QStringLiteral("Screen 5"));
  EXPECT_EQ(panel.GetCaption(), QStringLiteral("Screen 5"));
}

}  // namespace
}  // namespace ospry
