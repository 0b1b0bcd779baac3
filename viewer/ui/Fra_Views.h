#pragma once
// The video views: one panel per channel laid out in a grid of equal cells
// that fills the frame (as wide as a square grid, only as high as needed:
// 1 -> 1x1, 2 -> 2x1, 3-4 -> 2x2, 5-6 -> 3x2, 7-9 -> 3x3, 10-12 -> 4x3,
// 13-16 -> 4x4), filled row by row; the remainder of the division stays empty
// at the right and bottom. In single view only the selected panel is shown and
// fills the frame.
//
// The views do not own the panels (the main window does); ClearViews forgets
// them without hiding or freeing them.
//
// Threading: main thread only.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

namespace ospry {

class TFraViews : public QWidget {
  Q_OBJECT
public:
  explicit TFraViews(QWidget* parent = nullptr);

  // False, with LastError "Control already added to view", for a control
  // already in the list.
  bool AddView(QWidget* control, bool arrangeNow);
  void ClearViews();
  void ShowRange(int first, int count);
  void ShowAll();
  void SetSingleView(bool on);
  bool IsSingleView() const { return singleViewMode_; }
  // False (selection kept) for a control not in the list.
  bool SetSelectedView(QWidget* control);
  QWidget* SelectedView() const { return selectedView_; }
  // Resizes the frame so that each cell is width x height.
  void SetCellSize(int width, int height);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  const std::vector<QPointer<QWidget>>& Views() const { return views_; }
  QString LastError() const { return lastError_; }

protected:
  void resizeEvent(QResizeEvent* event) override;  // FrameResize

private:
  void Arrange();
  void LayoutGrid();
  int IndexOf(QWidget* control) const;

  std::vector<QPointer<QWidget>> views_;  // a freed panel reads as null and is skipped
  int firstIndex_ = 0;
  int shownCount_ = 0;
  int columns_ = 1;
  int rows_ = 1;
  bool singleViewMode_ = false;
  QWidget* selectedView_ = nullptr;
  QString lastError_;
};

}  // namespace ospry
