// TFMain: the session's events onto the widgets (main thread).
#include <QLabel>
#include <QMenu>

#include "viewer/ui/F_Main.h"
#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_Timeline.h"
#include "viewer/ui/Fra_Views.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

namespace {
// Converts the session's std::string texts for the widgets.
QString Text(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

// The channel is ignored, so a cursor time from any channel moves the timeline and updates the
// status bar.
void TFMain::OnCursorTime(int, TDateTime stamp, const std::string& timeText) {
  FraTimeline1->SetCursorTime(stamp);
  sp_time->setText(Text(timeText));
}

void TFMain::OnFitToPicture(int, int width, int height) { ResizeFormToVideo(width, height); }

// Only the panel at view.Channel gets the selected frame colour. If view.Channel is -1, every
// panel gets the unselected colour. When there is no skin, the colours fall back to blue and
// black.
void TFMain::OnSelectionChanged(const TChannelView& view) {
  const QColor selected = Skin() ? Skin()->SelectedColor() : QColor(Qt::blue);
  const QColor unselected = Skin() ? Skin()->UnselectedColor() : QColor(Qt::black);
  for (int i = 0; i < PanelCount(); ++i) panels_[i]->SetFrameColor(i == view.Channel ? selected : unselected);
  sp_dvr->setText(QStringLiteral("DVR: ") + Text(view.DvrName));
  sp_channel->setText(QStringLiteral("Channel: ") + Text(view.ChannelName));
  FraTimeline1->SetTrackSegments(view.Segments);
  // A clip with recorded time makes the timeline usable again, also after an
  // empty play-list clip had disabled it.
  if (!view.Segments.empty()) FraTimeline1->setEnabled(true);
  // Repaints after the segments change, so the strips show the new clip at once.
  FraTimeline1->RepaintStrips();
  PlayControlShowState(view.State, view.Speed);
  ShowSelectedPanel(view.Channel);
  ShowFrameRateMenu(view.HasFrameRateChoice, view.CheckedFrameRate);
  FraPlaylist1->Refresh();
}

// States of channels other than the selected one are dropped, so the bar only ever reflects the
// selected channel.
void TFMain::OnStateChanged(int channel, const std::string& state, double speed) {
  if (channel == session_->SelectedChannel()) PlayControlShowState(state, speed);
}

void TFMain::OnSpeedText(double speed) { PlayControlShowSpeed(speed); }

void TFMain::OnPlaylistChanged(int, IQuernBasicSource*) { FraPlaylist1->Refresh(); }

void TFMain::OnSyncPlayChanged(bool on) { PlayControlShowSync(on); }

void TFMain::OnSoundChanged(bool on) { PlayControlShowSound(on); }

// Disabling also clears the segments and repaints, so no strips from the previous clip remain.
// Enabling keeps whatever segments are set.
void TFMain::OnTimelineEnabled(bool enabled) {
  if (!enabled) {
    FraTimeline1->ClearTrackSegments();
    FraTimeline1->RepaintStrips();
  }
  FraTimeline1->setEnabled(enabled);
}

void TFMain::OnCursorReset() { FraTimeline1->ResetCursor(); }

void TFMain::OnClosed() {
  FraPlaylist1->Clear();
  FraTimeline1->ResetTracks();
  FraTimeline1->RepaintStrips();
  // After a close the timeline is enabled again, even if an empty play-list clip had disabled it.
  FraTimeline1->setEnabled(true);
  PlayControlShowState(kStateStop, 0);
  ShowFrameRateMenu(false, -1);
  ShowEmptyPanes();
}

void TFMain::OnMessage(const std::string& text) { ShowMessage(Text(text)); }

// Nothing happens when the channel has no panel, for example -1 or after a close.
void TFMain::ShowSelectedPanel(int channel) {
  TFraClickPanel* panel = Panel(channel);
  if (panel == nullptr) return;
  FraViews1->SetSelectedView(panel);
  // In single view the selected channel's panel is the one shown.
  if (FraViews1->IsSingleView()) FraViews1->SetSingleView(true);
}

// Hiding the submenu's action hides the whole frame-rate menu. When it is shown, only items whose
// data equals checkedRate are checked: with 30, only the item carrying 30 is checked.
void TFMain::ShowFrameRateMenu(bool shown, int checkedRate) {
  mi_frame->menuAction()->setVisible(shown);
  if (!shown) return;
  // checkedRate 0 is no item: every check mark goes.
  for (QAction* item : mi_frame->actions()) item->setChecked(item->data().toInt() == checkedRate);
}

}  // namespace ospry
