// TFMain: opening, closing and dropping files, the file menu, and the
// handlers of the panels, the play list and the timeline.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "viewer/playback/U_WaveStream.h"
#include "viewer/render/YUVPlayback.h"
#include "viewer/ui/F_Main.h"
#include "viewer/ui/Fra_ClickPanel.h"
#include "viewer/ui/Fra_Playlist.h"
#include "viewer/ui/Fra_Timeline.h"
#include "viewer/ui/Fra_Views.h"

namespace ospry {

namespace {
// The open dialog's file types; the first is preselected.
const char kOpenFilter[] = "Raw MPEG (*.mpg *.MPG);;Executable (*.exe);;All Files (*)";

// Gathers the local file paths from drag-and-drop data and skips any non-local URL. Null data or
// data without URLs gives an empty list. The drag-enter and drop handlers both use it, so a drag
// is accepted only when it carries at least one local file.
QStringList LocalFiles(const QMimeData* data) {
  QStringList paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}
}  // namespace

// Any open file is closed first, so its panels are freed and full screen ends before the session
// builds the new file's channels. The play list is refreshed whether or not opening succeeded.
bool TFMain::OpenFile(const QString& path, bool reportErrors) {
  if (session_->IsOpen()) CloseFile();
  const bool opened = session_->OpenFile(path.toStdString(), reportErrors);
  FraPlaylist1->SetPlaylists(session_->Playlists());
  return opened;
}

// Does nothing when no file is open, so a failed open from the menu or a drop starts nothing.
void TFMain::StartPlayback() {
  if (!session_->IsOpen()) return;
  session_->StartPlayback();
  FraViews1->ShowAll();
  ShowSelectedPanel(session_->SelectedChannel());
}

// Full screen ends before the session closes, so the pictures go back to the channel windows while
// those channels still exist. The panels are deleted only after the views have let go of them.
void TFMain::CloseFile() {
  EndFullScreenForClose();
  session_->CloseFile();
  FraViews1->SetSingleView(false);
  FraViews1->ClearViews();
  for (TFraClickPanel* panel : panels_) delete panel;
  panels_.clear();
}

bool TFMain::SelectChannel(int channel) { return session_->SelectChannel(channel); }

// Because OpenFile closes whatever is open, each path replaces the one before it. With three
// paths, only the third is still open at the end.
void TFMain::OpenDroppedFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    OpenFile(path, true);
    StartPlayback();
  }
}

// Returns nullptr for -1, for a channel beyond the list, and for a slot that no channel has filled
// yet.
TFraClickPanel* TFMain::Panel(int channel) const {
  if (channel < 0 || channel >= PanelCount()) return nullptr;
  return panels_[channel];
}

int TFMain::ChannelOfPanel(const TFraClickPanel* panel) const {
  for (int i = 0; i < PanelCount(); ++i) {
    if (panels_[i] == panel) return i;
  }
  return -1;
}

// Makes one click panel for the channel and gives the session its render window, renderer and,
// only when sound is on, a wave stream. The caption counts from 1, so channel 0 shows "Screen 1".
TChannelOutputs TFMain::CreateChannelOutputs(int channel) {
  auto* panel = new TFraClickPanel(FraViews1, channel);
  FraViews1->AddView(panel, false);
  panel->SetCaption(QStringLiteral("Screen %1").arg(channel + 1));
  panel->OnClick = [this](TFraClickPanel* p) { PanelClick(p); };
  panel->OnDblClick = [this](TFraClickPanel* p) { PanelDblClick(p); };
  panel->SetOnPaint([this](TPaintlessPanel*) { PanelPaint(); });
  // The list grows to channel + 1 and pads the gaps with nullptr. If channel 2 arrives first,
  // slots 0 and 1 stay null until their channels are created.
  if (static_cast<int>(panels_.size()) <= channel) panels_.resize(channel + 1, nullptr);
  panels_[channel] = panel;

  TChannelOutputs outputs;
  outputs.Window = panel->GetRenderWindow();
  outputs.Renderer = MakeYuvRendererFactory();
  if (options_.Sound) outputs.Wave = MakeWaveStreamFactory();
  return outputs;
}

// While the controls are hidden, a click only brings them back and does not select the channel.
void TFMain::PanelClick(TFraClickPanel* panel) {
  if (ShowControlsOnPanelClick()) return;
  const int channel = ChannelOfPanel(panel);
  if (channel >= 0) session_->ClickChannel(channel);
}

// The clicked panel is not used here. Which panel single view shows follows the selection, through
// ShowSelectedPanel.
void TFMain::PanelDblClick(TFraClickPanel*) { FraViews1->SetSingleView(!FraViews1->IsSingleView()); }

void TFMain::PanelPaint() { session_->RepaintAll(); }

void TFMain::PlaylistDblClick(IQuernBasicSource* source) {
  if (source == nullptr) return;
  session_->PlaylistDoubleClick(source);
}

void TFMain::TimelineSeek(TDateTime time) { session_->Seek(time); }

void TFMain::mi_openClick() {
  // Takes the text before the first ";;", so the raw MPEG filter is preselected.
  QString selectedFilter = QString::fromLatin1(kOpenFilter).section(QStringLiteral(";;"), 0, 0);
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open File"), QString(),
                                                    QString::fromLatin1(kOpenFilter), &selectedFilter);
  // An empty path means the dialog was cancelled.
  if (path.isEmpty()) return;
  OpenFile(path, true);
  StartPlayback();
}

void TFMain::mi_CloseClick() { CloseFile(); }

void TFMain::mi_ExitClick() { close(); }

void TFMain::mi_1Click(QAction* item) { session_->SetFrameRate(item->data().toInt()); }

void TFMain::dragEnterEvent(QDragEnterEvent* event) {
  // A drag is refused unless it brings at least one local file.
  if (!LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TFMain::dropEvent(QDropEvent* event) {
  const QStringList paths = LocalFiles(event->mimeData());
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // Opening may take long and may show a message box: not inside the drop.
  QTimer::singleShot(0, this, [this, paths] { OpenDroppedFiles(paths); });
}

// The text is recorded even when message boxes are quiet, so tests can read it through
// LastMessage.
void TFMain::ShowMessage(const QString& text) {
  lastMessage_ = text;
  if (!quietMessages_) QMessageBox::information(this, QStringLiteral("Ospry"), text);
}

}  // namespace ospry
