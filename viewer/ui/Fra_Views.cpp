/*
 * Keeps an ordered list of guarded panel pointers and a window of shownCount_ entries starting at
 * firstIndex_. Arrange clamps that window, picks the grid size and calls LayoutGrid, which hides
 * panels outside the window and places and shows those inside it. Every public change, including
 * adding, showing a range, switching single view and resizing, ends in Arrange.
 */
#include "viewer/ui/Fra_Views.h"

#include <cmath>

namespace ospry {

TFraViews::TFraViews(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FraViews"));
  resize(646, 502);
}

int TFraViews::IndexOf(QWidget* control) const {
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (views_[i] == control) return static_cast<int>(i);
  }
  return -1;
}

bool TFraViews::AddView(QWidget* control, bool arrangeNow) {
  if (control == nullptr) return false;
  if (IndexOf(control) >= 0) {
    lastError_ = QStringLiteral("Control already added to view");
    return false;
  }
  views_.push_back(control);
  // Reparenting hides a widget, so a new panel stays hidden until Arrange shows it.
  control->setParent(this);
  if (arrangeNow) ShowAll();
  return true;
}

void TFraViews::ClearViews() {
  views_.clear();
  Arrange();
}

void TFraViews::ShowRange(int first, int count) {
  shownCount_ = count;
  firstIndex_ = first;
  Arrange();
}

void TFraViews::ShowAll() { ShowRange(0, static_cast<int>(views_.size())); }

void TFraViews::SetSingleView(bool on) {
  if (on) {
    singleViewMode_ = true;
    shownCount_ = 1;
    const int selected = IndexOf(selectedView_);
    // With no valid selection the current first index is kept.
    if (selectedView_ != nullptr && selected >= 0) firstIndex_ = selected;
  } else {
    singleViewMode_ = false;
    shownCount_ = static_cast<int>(views_.size());
    firstIndex_ = 0;
    // Every panel is shown first; Arrange then hides those outside the window.
    for (QWidget* view : views_) {
      if (view != nullptr) view->show();
    }
  }
  Arrange();
}

bool TFraViews::SetSelectedView(QWidget* control) {
  if (control == nullptr || IndexOf(control) < 0) return false;
  selectedView_ = control;
  return true;
}

void TFraViews::SetCellSize(int width, int height) {
  // The first Arrange sets columns and rows for the current count, so the new size fits them; the
  // second lays out the panels at that size.
  Arrange();
  resize(width * columns_, height * rows_);
  Arrange();
}

void TFraViews::resizeEvent(QResizeEvent*) { Arrange(); }

void TFraViews::Arrange() {
  firstIndex_ = std::max(firstIndex_, 0);
  shownCount_ = std::max(shownCount_, 1);
  const int count = static_cast<int>(views_.size());
  // Trims the window to the panels that exist: with 5 panels, first 3 and count 4, two are shown.
  if (count < firstIndex_ + shownCount_) shownCount_ = std::max(count - firstIndex_, 0);
  const int g = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(shownCount_))));
  columns_ = g;
  rows_ = g;
  while (rows_ > 0 && columns_ > 0 && (rows_ - 1) * columns_ >= shownCount_) --rows_;
  LayoutGrid();
}

void TFraViews::LayoutGrid() {
  if (views_.empty()) return;
  const int count = static_cast<int>(views_.size());
  for (int i = 0; i < count; ++i) {
    if (views_[i] != nullptr && (i < firstIndex_ || i >= firstIndex_ + shownCount_)) views_[i]->hide();
  }
  if (columns_ == 0 || rows_ == 0) return;
  // Integer division leaves the remainder pixels empty at the right and bottom.
  const int cellWidth = width() / columns_;
  const int cellHeight = height() / rows_;
  for (int i = 0; i < shownCount_; ++i) {
    QWidget* view = views_[firstIndex_ + i];
    if (view == nullptr) continue;
    // Cells are filled row by row from the top left.
    view->setGeometry((i % columns_) * cellWidth, (i / columns_) * cellHeight, cellWidth, cellHeight);
    view->show();
  }
}

}  // namespace ospry
