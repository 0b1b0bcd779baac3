// TFMain: creation, layout and menu, first showing and destruction.
#include "viewer/ui/F_Main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_Timeline.h"
#include "viewer/ui/Fra_Views.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

// The widgets, menu and play control are built first, because ApplySkin and ShowEmptyPanes use the
// pointers they set. The session is created afterwards and its callbacks capture this, so they
// must not outlive the window.
TFMain::TFMain(TMainWindowOptions options) : options_(std::move(options)) {
  setObjectName(QStringLiteral("FMain"));
  setWindowTitle(QStringLiteral("Ospry"));
  setAcceptDrops(true);
  BuildLayout();
  BuildMenu();
  CreatePlayControl();
  ApplySkin();
  ShowEmptyPanes();
  resize(750, 578);
  move(1, 1);

  session_ = std::make_unique<TPlaySession>(options_.Session);
  session_->SetEvents(this);
  // The session asks this window for each channel's outputs through the factory.
  session_->SetOutputFactory([this](int channel) { return CreateChannelOutputs(channel); });
  // Worker threads only post; DeliverEvents runs the events here. A call
  // still queued when the window goes is dropped with it.
  session_->SetWake([this] { calls_.Post([this] { session_->DeliverEvents(); }); });

  FraTimeline1->SetOnSeek([this](TDateTime time) { TimelineSeek(time); });
  FraTimeline1->LiveSeek = true;
  // The play list asks through this callback whether a source is playing, using the source's
  // active state.
  FraPlaylist1->IsPlaying = [](IQuernBasicSource* source) { return source->IsActive(); };
  FraPlaylist1->OnItemDblClick = [this](IQuernBasicSource* source) { PlaylistDblClick(source); };

  if (options_.OpenFromCommandLine) {
    // With no path given, the program's own executable file is opened instead.
    const QString path =
        options_.Path.isEmpty() ? QCoreApplication::applicationFilePath() : options_.Path;
    OpenFile(path, false);
  }
}

// Dialogs go first and the file is closed while the session still exists. Events are detached
// before the session is destroyed, so nothing calls back into the half-destroyed window.
TFMain::~TFMain() {
  DestroyDialogs();
  CloseFile();
  session_->SetEvents(nullptr);
  session_.reset();
}

// A vertical splitter holds the views and play list side by side on top, and below them a
// fixed-height pane with the play control and the timeline; a status bar with three panes sits
// under both.
void TFMain::BuildLayout() {
  auto* central = new QWidget(this);
  auto* centralLayout = new QVBoxLayout(central);
  centralLayout->setContentsMargins(0, 0, 0, 0);

  spl_vertical = new QSplitter(Qt::Vertical, central);
  spl_vertical->setObjectName(QStringLiteral("spl_vertical"));
  spl_vertical->setHandleWidth(7);
  spl_horizontal = new QSplitter(Qt::Horizontal, spl_vertical);
  spl_horizontal->setObjectName(QStringLiteral("spl_horizontal"));
  spl_horizontal->setHandleWidth(7);

  pnl_Views = new QWidget(spl_horizontal);
  auto* viewsLayout = new QVBoxLayout(pnl_Views);
  viewsLayout->setContentsMargins(4, 4, 4, 4);
  FraViews1 = new TFraViews(pnl_Views);
  FraViews1->setObjectName(QStringLiteral("FraViews1"));
  viewsLayout->addWidget(FraViews1);
  FraPlaylist1 = new TFraPlaylist(spl_horizontal);
  FraPlaylist1->setObjectName(QStringLiteral("FraPlaylist1"));
  spl_horizontal->addWidget(pnl_Views);
  spl_horizontal->addWidget(FraPlaylist1);
  // The play list keeps its width when the window is resized.
  spl_horizontal->setStretchFactor(0, 1);
  spl_horizontal->setStretchFactor(1, 0);
  spl_horizontal->setCollapsible(0, false);
  // Starting widths in pixels: 570 for the views pane and 173 for the play list.
  spl_horizontal->setSizes({570, 173});

  pnl_Lower = new QWidget(spl_vertical);
  pnl_Lower->setObjectName(QStringLiteral("pnl_Lower"));
  auto* lowerLayout = new QVBoxLayout(pnl_Lower);
  lowerLayout->setContentsMargins(4, 4, 4, 0);
  lowerLayout->setSpacing(4);
  pnl_PlayControl = new QWidget(pnl_Lower);
  pnl_PlayControl->setObjectName(QStringLiteral("pnl_PlayControl"));
  pnl_PlayControl->setMinimumHeight(33);
  auto* playControlLayout = new QVBoxLayout(pnl_PlayControl);
  playControlLayout->setContentsMargins(0, 0, 0, 0);
  FraTimeline1 = new TFraTimeline(pnl_Lower);
  FraTimeline1->setObjectName(QStringLiteral("FraTimeline1"));
  lowerLayout->addWidget(pnl_PlayControl);
  lowerLayout->addWidget(FraTimeline1);
  // The height is the top margin 4, the play control's minimum 33, the spacing 4 and the
  // timeline's minimum height, with no bottom margin; a 40 px timeline gives 81 px.
  pnl_Lower->setFixedHeight(4 + 33 + 4 + FraTimeline1->minimumHeight());
  spl_vertical->addWidget(spl_horizontal);
  spl_vertical->addWidget(pnl_Lower);
  // The lower pane keeps its height.
  spl_vertical->setStretchFactor(0, 1);
  spl_vertical->setStretchFactor(1, 0);
  // Only the upper pane is kept from collapsing when the handle is dragged.
  spl_vertical->setCollapsible(0, false);
  centralLayout->addWidget(spl_vertical);
  setCentralWidget(central);

  sb_Current = new QStatusBar(this);
  sb_Current->setObjectName(QStringLiteral("sb_Current"));
  sb_Current->setSizeGripEnabled(false);
  sb_Current->setFixedHeight(19);
  sp_time = new QLabel(sb_Current);
  sp_dvr = new QLabel(sb_Current);
  sp_channel = new QLabel(sb_Current);
  sp_time->setObjectName(QStringLiteral("sp_time"));
  sp_dvr->setObjectName(QStringLiteral("sp_dvr"));
  sp_channel->setObjectName(QStringLiteral("sp_channel"));
  // Plain text, so names containing markup characters are shown as written.
  for (QLabel* pane : {sp_time, sp_dvr, sp_channel}) pane->setTextFormat(Qt::PlainText);
  sp_time->setFixedWidth(170);
  sp_dvr->setFixedWidth(218);
  sp_channel->setMinimumWidth(100);
  sb_Current->addWidget(sp_time);
  sb_Current->addWidget(sp_dvr);
  // Stretch 1 gives the channel pane all the width the two fixed panes leave.
  sb_Current->addWidget(sp_channel, 1);
  setStatusBar(sb_Current);
}

void TFMain::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("mm_Main"));
  mi_File = bar->addMenu(QStringLiteral("File"));
  mi_open = mi_File->addAction(QStringLiteral("Open File..."), this, [this] { mi_openClick(); });
  mi_Close = mi_File->addAction(QStringLiteral("Close File"), this, [this] { mi_CloseClick(); });
  mi_VideoInfo = mi_File->addAction(QStringLiteral("Video Information"), this, [this] { mi_VideoInfoClick(); });
  mi_Verify = mi_File->addAction(QStringLiteral("Authenticate Video"), this, [this] { mi_VerifyClick(); });
  mi_Exit = mi_File->addAction(QStringLiteral("Exit"), this, [this] { mi_ExitClick(); });

  mi_View = bar->addMenu(QStringLiteral("View"));
  // Esc and Ctrl+F1 are the key hook's alone (every window of the program,
  // never inside a modal dialog or an open menu); the items only name them,
  // after the tab, so no menu shortcut can act on the key a second time.
  mi_FullScreen = mi_View->addAction(QStringLiteral("Full Screen\tEsc"), this, [this] { mi_FullScreenClick(); });
  mi_HideControls =
      mi_View->addAction(QStringLiteral("Hide Controls \tCtrl+F1"), this, [this] { mi_HideControlsClick(); });
  mi_SS = mi_View->addAction(QStringLiteral("Save Snapshot Folder"), this, [this] { mi_SSClick(); });
  mi_SS->setCheckable(true);
  mi_RTS = mi_View->addAction(QStringLiteral("Resize To Screen"), this, [this] { mi_RTSClick(); });
  mi_frame = mi_View->addMenu(QStringLiteral("Frame Rate"));
  frameRateItems_ = new QActionGroup(this);
  // At most one item is checked; none when the rate is above every item.
  frameRateItems_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  // The negative entry becomes "Default" and starts checked; the others show their number. Each
  // item's rate is kept in its data for mi_1Click.
  for (int rate : kFrameRateItems) {
    QAction* item = mi_frame->addAction(rate < 0 ? QStringLiteral("Default") : QString::number(rate));
    item->setObjectName(rate < 0 ? QStringLiteral("mi_default") : QStringLiteral("mi_%1").arg(rate));
    item->setData(rate);
    item->setCheckable(true);
    item->setChecked(rate < 0);
    frameRateItems_->addAction(item);
  }
  // One handler serves every item: the group passes the triggered action, whose data holds the
  // rate.
  connect(frameRateItems_, &QActionGroup::triggered, this, [this](QAction* item) { mi_1Click(item); });
  // The Frame Rate submenu starts hidden.
  mi_frame->menuAction()->setVisible(false);

  mi_Help = bar->addMenu(QStringLiteral("Help"));
  mi_SubHelp = mi_Help->addAction(QStringLiteral("Help..."), this, [this] { mi_SubHelpClick(); });
  mi_About = mi_Help->addAction(QStringLiteral("About"), this, [this] { mi_AboutClick(); });
}

void TFMain::ApplySkin() {
  // Without a skin, the window keeps the default Qt style.
  TRaizeTheme* skin = Skin();
  if (skin == nullptr) return;
  skin->StyleForm(this);
  skin->StyleMenuController(menuBar());
  skin->StyleSplitter(spl_vertical);
  skin->StyleSplitter(spl_horizontal);
  skin->StyleStatusBar(sb_Current);
  for (QLabel* pane : {sp_time, sp_dvr, sp_channel}) skin->StyleStatusPane(pane);
  skin->StyleFrame(pnl_Lower);
  skin->StyleFrame(pnl_PlayControl);
}

void TFMain::ShowEmptyPanes() {
  sp_time->setText(QStringLiteral("Time:"));
  sp_dvr->setText(QStringLiteral("DVR:"));
  sp_channel->setText(QStringLiteral("Channel:"));
}

void TFMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // firstShow_ limits StartPlayback to the first show; later show events, such as showing again
  // after a hide, do not start playback again.
  if (firstShow_) {
    firstShow_ = false;
    StartPlayback();
  }
}

}  // namespace ospry
