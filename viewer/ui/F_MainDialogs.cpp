// TFMain: the dialog side's part of the main window. The play control bar and
// its commands, full screen, hidden controls, snapshots, the keys, help,
// About, video information and authentication.
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

#include "platform/Files.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/sources/U_VendorFile.h"
#include "viewer/ui/F_About.h"
#include "viewer/ui/F_Authenticate.h"
#include "viewer/ui/F_FullScreen.h"
#include "viewer/ui/F_Main.h"
#include "viewer/ui/F_VideoInfo.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_PlayControl.h"
#include "viewer/ui/U_HelpDocument.h"
#include "viewer/ui/U_KeyHook.h"
#include "viewer/ui/U_Snapshot.h"

namespace ospry {

// What the dialog side keeps for the window's life.
struct TFMain::TDialogSide {
  TFraPlayControl* Bar = nullptr;      // child of pnl_PlayControl
  TFFullScreen* FullScreen = nullptr;  // made on first use; a top-level window owned here
  bool IsFullScreen = false;
  int FullScreenChannel = -1;          // the channel whose pictures moved there
  TWindowHandle ChannelWindow = kNoWindow;  // that channel's own window
  bool ControlsHidden = false;
  QList<int> SavedVerticalSizes, SavedHorizontalSizes;
  int SavedHandleWidth = 7;
  TSnapshotFolder Snapshots;
  THelpDocument Help;
  std::unique_ptr<TKeyHook> Keys;
  ~TDialogSide() { delete FullScreen; }
};

void TFMain::CreatePlayControl() {
  dialogs_ = new TDialogSide;
  auto* layout = qobject_cast<QBoxLayout*>(pnl_PlayControl->layout());
  if (!layout) layout = new QVBoxLayout(pnl_PlayControl);
  layout->setContentsMargins(0, 0, 0, 0);
  dialogs_->Bar = new TFraPlayControl(pnl_PlayControl);
  dialogs_->Bar->setObjectName("FraPlayControl1");
  layout->addWidget(dialogs_->Bar);
  dialogs_->Bar->img_snapshot->show();
  dialogs_->Bar->SetOnButton([this](TBarButton* sender) { PlayControlButton(sender); });
  dialogs_->Bar->SetState(kStateStop);
  mi_FullScreen->setCheckable(true);
  mi_HideControls->setCheckable(true);
  dialogs_->Keys = std::make_unique<TKeyHook>([this](TViewerKey key) { return HandleKey(key); }, this);
}

void TFMain::DestroyDialogs() {
  if (!dialogs_) return;
  SetFullScreen(false);
  TDialogSide* side = dialogs_;
  dialogs_ = nullptr;
  delete side;
}

TFraPlayControl* TFMain::PlayControl() const { return dialogs_ ? dialogs_->Bar : nullptr; }
bool TFMain::IsFullScreen() const { return dialogs_ && dialogs_->IsFullScreen; }
bool TFMain::ControlsHidden() const { return dialogs_ && dialogs_->ControlsHidden; }
TFFullScreen* TFMain::FullScreenWindow() const { return dialogs_ ? dialogs_->FullScreen : nullptr; }

// ---- The play control bar ----

void TFMain::PlayControlShowState(const std::string& state, double speed) {
  if (!dialogs_) return;
  dialogs_->Bar->SetState(state);
  dialogs_->Bar->SetSpeedText(speed);
  const int channel = session_->SelectedChannel();
  IQuernBasicSource* source = channel >= 0 ? session_->Channel(channel).Source : nullptr;
  dialogs_->Bar->SetBackwardAvailable(!source || source->CanPlayBackward());
}

void TFMain::PlayControlShowSpeed(double speed) {
  if (dialogs_) dialogs_->Bar->SetSpeedText(speed);
}

void TFMain::PlayControlShowSync(bool on) {
  if (!dialogs_) return;
  if (on)
    dialogs_->Bar->SetMode(kModeNameSyncPlay);
  else
    dialogs_->Bar->ClearMode();
}

void TFMain::PlayControlShowSound(bool on) {
  if (!dialogs_) return;
  dialogs_->Bar->ApplyImageState(
      {dialogs_->Bar->Img_Sound, static_cast<std::uint8_t>(on ? 2 : 1), on ? "Turn off sound" : "Turn on sound"});
}

void TFMain::PlayControlButton(TBarButton* sender) {
  TFraPlayControl& bar = *dialogs_->Bar;
  const int channel = session_->SelectedChannel();
  if (channel < 0) return;
  if (sender == bar.img_snapshot) {
    TakeSnapshotOfSelected();
    return;
  }
  // The session refuses sound at any speed but 1 and switches it off when
  // the speed changes; the button follows its event.
  const std::pair<TBarButton*, TPlayButton> commands[] = {
      {bar.btn_Stop, TPlayButton::kStop},       {bar.btn_Pause, TPlayButton::kPause},
      {bar.btn_Play, TPlayButton::kPlay},       {bar.btn_Faster, TPlayButton::kFaster},
      {bar.btn_Rewind, TPlayButton::kRewind},   {bar.btn_Slower, TPlayButton::kSlower},
      {bar.btn_backPlay, TPlayButton::kBackPlay}, {bar.img_Sync, TPlayButton::kSync},
      {bar.Img_Sound, TPlayButton::kSound}};
  for (const auto& [button, command] : commands) {
    if (sender == button) {
      session_->PressButton(command);
      return;
    }
  }
}

// ---- Keys ----

bool TFMain::HandleKey(TViewerKey key) {
  if (!dialogs_) return false;
  // Keys of a window that is not ours (another program's) never arrive; keys
  // of our other windows (full screen) do, as the design wants.
  const bool paused = dialogs_->Bar->GetStateName() == kStatePaused;
  switch (key) {
    case TViewerKey::kFullScreen:
      SetFullScreen(!dialogs_->IsFullScreen);
      return true;
    case TViewerKey::kHideControls:
      SetControlsHidden(!dialogs_->ControlsHidden);
      return true;
    case TViewerKey::kPause:
      if (session_->SelectedChannel() < 0) return false;
      session_->PressButton(TPlayButton::kPause);
      return true;
    case TViewerKey::kFrameBack:
    case TViewerKey::kFrameForward:
      // Only while paused: otherwise the keys keep their usual meaning for
      // the focused control (the play list, the timeline).
      if (!paused || session_->SelectedChannel() < 0) return false;
      session_->PressButton(key == TViewerKey::kFrameBack ? TPlayButton::kRewind : TPlayButton::kFaster);
      return true;
    case TViewerKey::kOpen:
      if (dialogs_->IsFullScreen) SetFullScreen(false);
      mi_open->trigger();
      return true;
    case TViewerKey::kSnapshot:
      TakeSnapshotOfSelected();
      return true;
  }
  return false;
}

// ---- Full screen ----

void TFMain::mi_FullScreenClick() {
  if (dialogs_) SetFullScreen(!dialogs_->IsFullScreen);
}

void TFMain::SetFullScreen(bool on) {
  if (!dialogs_) return;
  TDialogSide& side = *dialogs_;
  if (!side.FullScreen) {
    if (!on) return;
    side.FullScreen = new TFFullScreen;
  }
  if (on && side.IsFullScreen) return;
  if (on) {
    const int channel = session_->SelectedChannel();
    side.FullScreenChannel = channel;
    if (channel >= 0) {
      const TChannelInfo info = session_->Channel(channel);
      side.ChannelWindow = info.Window;
      if (auto* vendor = dynamic_cast<TVendorFile*>(info.Source)) vendor->ShowInWindow(side.FullScreen->Handle(), true);
      // The channel's pictures, those kept for stepping back included, move
      // over, and the picture on screen is drawn there at once (a paused
      // picture must not leave a blank screen).
      if (TRenderThrottle* throttle = session_->Throttle(channel)) throttle->MoveToWindow(side.FullScreen->Handle(), true);
    }
    // The whole screen the window is on, also where no window manager
    // carries out the full-screen request.
    if (QScreen* screen = this->screen()) side.FullScreen->setGeometry(screen->geometry());
    side.FullScreen->showFullScreen();
    side.FullScreen->raise();
    side.FullScreen->activateWindow();
  } else {
    const int channel = side.FullScreenChannel;
    if (channel >= 0 && channel < session_->ChannelCount()) {
      const TChannelInfo info = session_->Channel(channel);
      if (auto* vendor = dynamic_cast<TVendorFile*>(info.Source)) vendor->ShowInWindow(side.ChannelWindow, false);
      if (TRenderThrottle* throttle = session_->Throttle(channel)) throttle->MoveToWindow(side.ChannelWindow, false);
    }
    side.FullScreenChannel = -1;
    side.FullScreen->hide();
    activateWindow();
  }
  side.IsFullScreen = on;
  mi_FullScreen->setChecked(on);
}

void TFMain::EndFullScreenForClose() {
  // The pictures of the closing file must not stay redirected, and the next
  // file must not play hidden behind the full-screen window.
  if (dialogs_ && dialogs_->IsFullScreen) SetFullScreen(false);
}

// ---- Hidden controls ----

void TFMain::mi_HideControlsClick() {
  if (dialogs_) SetControlsHidden(!dialogs_->ControlsHidden);
}

void TFMain::SetControlsHidden(bool hide) {
  if (!dialogs_ || dialogs_->ControlsHidden == hide) return;
  TDialogSide& side = *dialogs_;
  if (hide) {
    side.SavedVerticalSizes = spl_vertical->sizes();
    side.SavedHorizontalSizes = spl_horizontal->sizes();
    side.SavedHandleWidth = spl_vertical->handleWidth();
    menuBar()->hide();
    // Collapse the control pane and the play list; the views take the room.
    pnl_Lower->hide();
    FraPlaylist1->hide();
    spl_vertical->setHandleWidth(0);
    spl_horizontal->setHandleWidth(0);
  } else {
    menuBar()->show();
    pnl_Lower->show();
    FraPlaylist1->show();
    spl_vertical->setHandleWidth(side.SavedHandleWidth);
    spl_horizontal->setHandleWidth(side.SavedHandleWidth);
    spl_vertical->setSizes(side.SavedVerticalSizes);
    spl_horizontal->setSizes(side.SavedHorizontalSizes);
  }
  side.ControlsHidden = hide;
  mi_HideControls->setChecked(hide);
}

bool TFMain::ShowControlsOnPanelClick() {
  if (!dialogs_ || !dialogs_->ControlsHidden) return false;
  SetControlsHidden(false);
  return true;
}

// ---- Snapshots ----

void TFMain::mi_SSClick() {
  if (!dialogs_) return;
  dialogs_->Snapshots.KeepFolder = !dialogs_->Snapshots.KeepFolder;
  mi_SS->setChecked(dialogs_->Snapshots.KeepFolder);
}

void TFMain::SetSnapshotPathChooser(TSnapshotPathChooser chooser) { snapshotChooser_ = std::move(chooser); }

std::string TFMain::TakeSnapshotOfSelected() {
  const int channel = session_->SelectedChannel();
  if (!dialogs_ || channel < 0) return {};
  const TSnapshotResult result =
      TakeSnapshot(this, session_->Throttle(channel), session_->Channel(channel).Source, dialogs_->Snapshots,
                   snapshotChooser_ ? snapshotChooser_ : TSnapshotPathChooser(ChooseSnapshotPath));
  if (result.Outcome == TSnapshotOutcome::kFailed) ShowMessage(kSnapshotFailed);
  return result.Path;
}

// ---- Dialogs ----

void TFMain::mi_VideoInfoClick() {
  TFVideoInfo dialog(this);
  dialog.Setup(session_->Splitter(), session_->Sources());
  dialog.exec();
}

void TFMain::mi_VerifyClick() {
  if (dialogs_ && dialogs_->IsFullScreen) SetFullScreen(false);
  session_->PauseAllForDialog();
  {
    TFAuthenticate dialog(this);
    dialog.Setup(session_->Splitter(), session_->Sources());
    dialog.exec();
  }
  session_->ResumeAfterDialog();
}

void TFMain::mi_SubHelpClick() {
  if (!dialogs_) return;
  QString error;
  if (!dialogs_->Help.Open(error)) ShowMessage(error);
}

void TFMain::mi_AboutClick() {
  TFAbout about(this);
  about.exec();
}

}  // namespace ospry
