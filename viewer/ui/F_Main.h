#pragma once
// TFMain: the viewer's main window, widgets plus calls into the playback
// session (TPlaySession). The session decides what to open, builds channels,
// routes frames and carries out the playback commands; this window shows what
// it says and passes the user's clicks to it.
//
// Files, by responsibility:
//   F_Main.cpp          creation (FormCreate), layout and menu, show and close
//   F_MainEvents.cpp    the session's events (ISessionEvents) onto widgets
//   F_MainCommands.cpp  opening, closing, dropping, the menu's file commands,
//                       panel, play-list and timeline handlers
//   F_MainModes.cpp     fitting the window to the video ("Resize To Screen")
//   F_MainDialogs.cpp   the play control bar and its commands, full screen,
//                       hidden controls, snapshots, the keys, help, About,
//                       video information and authentication
//
// Layout (the lower pane keeps its height, the play list its width; both
// collapse):
//   spl_vertical   upper: spl_horizontal (FraViews1 | FraPlaylist1)
//                  lower: pnl_PlayControl (the play control bar's place),
//                         FraTimeline1
//   sb_Current     sp_time "Time:", sp_dvr "DVR:", sp_channel "Channel:"
// Texts taken from files (recorder, channel and clip names) are shown as
// plain text everywhere.
//
// Threading: main thread only. The session's worker threads reach this window
// only through the session's wake function, which posts DeliverEvents to the
// main thread; every ISessionEvents call therefore runs here.
#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <vector>

#include "viewer/session/U_PlaySession.h"
#include "viewer/ui/U_MainThreadCalls.h"
#include "viewer/ui/U_Snapshot.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;

namespace ospry {

class TBarButton;
class TFFullScreen;
class TFraClickPanel;
class TFraPlayControl;
enum class TViewerKey;
class TFraPlaylist;
class TFraTimeline;
class TFraViews;

struct TMainWindowOptions {
  // The path on the command line; empty: the program's own executable, which
  // is a package when the program was packed (opened silently either way).
  QString Path;
  bool OpenFromCommandLine = true;  // false: start empty (tests)
  TSessionOptions Session;
  bool Sound = true;  // give channels a sound output
};

class TFMain : public QMainWindow, public ISessionEvents {
  Q_OBJECT
public:
  explicit TFMain(TMainWindowOptions options = {});
  ~TFMain() override;  // FormDestroy

  // ---- Commands (also used by tests) ----
  bool OpenFile(const QString& path, bool reportErrors);
  void StartPlayback();
  void CloseFile();
  bool SelectChannel(int channel);
  // Dropped files, in order: each opens (errors reported) and starts; the
  // last one stays open. Runs after the drop event has returned.
  void OpenDroppedFiles(const QStringList& paths);

  TPlaySession& Session() { return *session_; }
  TFraClickPanel* Panel(int channel) const;
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  // The channel whose panel this is; -1 when none.
  int ChannelOfPanel(const TFraClickPanel* panel) const;
  // The last message box text (tests); message boxes are shown modally unless
  // quiet message boxes are asked for (tests).
  QString LastMessage() const { return lastMessage_; }
  void SetQuietMessages(bool quiet) { quietMessages_ = quiet; }

  // ---- Window modes and snapshots (F_MainDialogs.cpp) ----
  TFraPlayControl* PlayControl() const;
  // Full screen: the selected channel's pictures on the full-screen window.
  void SetFullScreen(bool on);
  bool IsFullScreen() const;
  TFFullScreen* FullScreenWindow() const;
  // Fits the window to views of width x height pictures each, within the
  // screen's work area, keeping the aspect; nothing while a size is 0 (no
  // picture yet).
  void ResizeFormToVideo(int width, int height);
  // Only the views: no menu, no control pane, no play list.
  void SetControlsHidden(bool hide);
  bool ControlsHidden() const;
  // The snapshot button's command; the path written, empty when none.
  std::string TakeSnapshotOfSelected();
  // Replaces the save dialog (tests); empty: the dialog.
  void SetSnapshotPathChooser(TSnapshotPathChooser chooser);

  // ---- Components ----
  QMenu* mi_File = nullptr;
  QAction* mi_open = nullptr;
  QAction* mi_Close = nullptr;
  QAction* mi_VideoInfo = nullptr;
  QAction* mi_Verify = nullptr;
  QAction* mi_Exit = nullptr;
  QMenu* mi_View = nullptr;
  QAction* mi_FullScreen = nullptr;
  QAction* mi_HideControls = nullptr;
  QAction* mi_SS = nullptr;
  QAction* mi_RTS = nullptr;
  QMenu* mi_frame = nullptr;
  QActionGroup* frameRateItems_ = nullptr;  // mi_default, mi_1 ... mi_60
  QMenu* mi_Help = nullptr;
  QAction* mi_SubHelp = nullptr;
  QAction* mi_About = nullptr;

  QStatusBar* sb_Current = nullptr;
  QLabel* sp_time = nullptr;
  QLabel* sp_dvr = nullptr;
  QLabel* sp_channel = nullptr;
  QSplitter* spl_vertical = nullptr;
  QSplitter* spl_horizontal = nullptr;
  QWidget* pnl_Views = nullptr;        // FraViews1 four pixels inside
  QWidget* pnl_Lower = nullptr;        // the lower pane
  QWidget* pnl_PlayControl = nullptr;  // the play control bar's place (730 x 33)
  TFraViews* FraViews1 = nullptr;
  TFraPlaylist* FraPlaylist1 = nullptr;
  TFraTimeline* FraTimeline1 = nullptr;

protected:
  // ---- ISessionEvents (F_MainEvents.cpp) ----
  void OnCursorTime(int channel, TDateTime stamp, const std::string& timeText) override;
  void OnFitToPicture(int channel, int width, int height) override;
  void OnSelectionChanged(const TChannelView& view) override;
  void OnStateChanged(int channel, const std::string& state, double speed) override;
  void OnSpeedText(double speed) override;
  void OnPlaylistChanged(int channel, IQuernBasicSource* current) override;
  void OnSyncPlayChanged(bool on) override;
  void OnSoundChanged(bool on) override;
  void OnTimelineEnabled(bool enabled) override;
  void OnCursorReset() override;
  void OnClosed() override;
  void OnMessage(const std::string& text) override;

  void showEvent(QShowEvent* event) override;  // FormShow
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  // F_Main.cpp
  void BuildLayout();
  void BuildMenu();
  void ApplySkin();
  void ShowEmptyPanes();
  // F_MainCommands.cpp
  void mi_openClick();
  void mi_CloseClick();
  void mi_ExitClick();
  void mi_1Click(QAction* item);
  TChannelOutputs CreateChannelOutputs(int channel);
  void PanelClick(TFraClickPanel* panel);
  void PanelDblClick(TFraClickPanel* panel);
  void PanelPaint();
  void PlaylistDblClick(IQuernBasicSource* source);
  void TimelineSeek(TDateTime time);
  void ShowSelectedPanel(int channel);
  void ShowFrameRateMenu(bool shown, int checkedRate);
  void ShowMessage(const QString& text);
  // F_MainModes.cpp
  void mi_RTSClick();
  void ResizeToVideo(int channel);
  // F_MainDialogs.cpp: the dialog side's part.
  void CreatePlayControl();
  void PlayControlShowState(const std::string& state, double speed);
  void PlayControlShowSpeed(double speed);
  void PlayControlShowSync(bool on);
  void PlayControlShowSound(bool on);
  void mi_VideoInfoClick();
  void mi_VerifyClick();
  void mi_FullScreenClick();
  void mi_HideControlsClick();
  void mi_SSClick();
  void mi_SubHelpClick();
  void mi_AboutClick();
  // A panel click while the controls are hidden brings them back; true when
  // it did (the click then selects nothing).
  bool ShowControlsOnPanelClick();
  void DestroyDialogs();
  // F_MainDialogs.cpp
  void PlayControlButton(TBarButton* sender);
  bool HandleKey(TViewerKey key);
  void EndFullScreenForClose();
  struct TDialogSide;
  TDialogSide* dialogs_ = nullptr;  // owned; made by CreatePlayControl, freed by DestroyDialogs
  TSnapshotPathChooser snapshotChooser_;

  TMainWindowOptions options_;
  TMainThreadCalls calls_;  // the session's wake; outlives the session
  std::unique_ptr<TPlaySession> session_;
  std::vector<TFraClickPanel*> panels_;  // by channel; children of FraViews1, freed on close
  bool firstShow_ = true;
  bool quietMessages_ = false;
  QString lastMessage_;
};

}  // namespace ospry
