// TFMain: fitting the window to the video.
#include <QScreen>

#include "viewer/ui/F_Main.h"
#include "viewer/ui/Fra_Views.h"

#include <algorithm>
#include <cmath>

namespace ospry {

void TFMain::mi_RTSClick() { ResizeToVideo(session_->SelectedChannel()); }

void TFMain::ResizeToVideo(int channel) {
  TFrameInfo info;
  if (!session_->PictureInfo(channel, info)) return;
  ResizeFormToVideo(info.Width, info.Height);
}

void TFMain::ResizeFormToVideo(int width, int height) {
  if (width <= 0 || height <= 0 || FraViews1->width() <= 0 || FraViews1->height() <= 0) return;
  if (isMaximized() || isMinimized()) showNormal();
  // The room everything around the views takes.
  const int roomWidth = frameGeometry().width() - FraViews1->width();
  const int roomHeight = frameGeometry().height() - FraViews1->height();
  FraViews1->SetCellSize(width, height);
  int viewsWidth = FraViews1->width();
  int viewsHeight = FraViews1->height();
  const double aspect = static_cast<double>(viewsWidth) / viewsHeight;
  const QScreen* screen = this->screen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    if (area.width() < viewsWidth + roomWidth) {
      viewsWidth = area.width() - roomWidth;
      viewsHeight = static_cast<int>(std::lround(viewsWidth / aspect));
    }
    if (area.height() < viewsHeight + roomHeight) {
      viewsHeight = area.height() - roomHeight;
      viewsWidth = static_cast<int>(std::lround(viewsHeight * aspect));
    }
  }
  // Not below the window's least width (the play control bar's): the views
  // grow instead, keeping the aspect.
  const int leastWidth = std::max(minimumWidth(), minimumSizeHint().width());
  if (viewsWidth + roomWidth < leastWidth) {
    viewsWidth = leastWidth - roomWidth;
    viewsHeight = static_cast<int>(std::lround(viewsWidth / aspect));
  }
  // resize() sets the inner size; the frame adds the same amount on both.
  const QSize frameExtra = frameGeometry().size() - size();
  resize(viewsWidth + roomWidth - frameExtra.width(), viewsHeight + roomHeight - frameExtra.height());
}

}  // namespace ospry
