/*
 * Builds and fills the modal video information dialog: the constructor lays out a file group
 * (location, play mode, description) and a clip group (a list beside six caption and value rows),
 * and Setup then fills them from the optional splitter and the source list, which it keeps.
 * Picking a list row runs through the selection signal into lb_clipsClick and ShowDetails, which
 * reads that source's recorder record. The file location is kept in full and re-shortened to the
 * label's width on every resize.
 */
#include "viewer/ui/F_VideoInfo.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/container/U_ClipSplitter.h"
#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

namespace {

constexpr const char* kNotAvailable = "N/A";
constexpr const char* kSingleClipFile = "Single clip file";

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string LongTimeText(TDateTime time) {
  // Any negative time, kNoTime included, reads "N/A" instead of being formatted.
  if (time < 0) return kNotAvailable;
  return FormatDateTime("yyyy/mm/dd hh:nn:ss", time);
}

std::string ClipListLine(int index, IQuernBasicSource& source) {
  std::string dvrName, channelName;
  TDateTime start = 0, end = 0;
  // A source that knows no names leaves them empty; its start time stays 0.
  source.GetClipInfo(dvrName, channelName, start, end);
  return std::to_string(index + 1) + ". " + channelName + " - " +
         (start < 0 ? std::string(kNotAvailable) : FormatDateTime("hh:nn:ss", start));
}

TFVideoInfo::TFVideoInfo(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Video Information");
  setModal(true);
  resize(502, 515);
  auto* layout = new QVBoxLayout(this);

  auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  // Every value label starts as "N/A" and can be selected with the mouse, so an unfilled field
  // still reads as unknown.
  auto value = [&](const char* name) {
    QLabel* l = label(name, kNotAvailable);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };

  gb_fileInfo = new QGroupBox("File Information", this);
  gb_fileInfo->setObjectName("gb_fileInfo");
  auto* fileGrid = new QGridLayout(gb_fileInfo);
  lb_fileloc = value("lb_fileloc");
  lb_fileloc->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // a long path never widens the dialog
  lb_type2 = value("lb_type2");
  lb_description2 = value("lb_description2");
  lb_description2->setWordWrap(true);
  fileGrid->addWidget(label("lb_file", "File Location: "), 0, 0);
  fileGrid->addWidget(lb_fileloc, 0, 1);
  fileGrid->addWidget(label("lb_type", "Play Mode:"), 1, 0);
  fileGrid->addWidget(lb_type2, 1, 1);
  fileGrid->addWidget(label("lb_description", "Description:"), 2, 0, Qt::AlignTop);
  fileGrid->addWidget(lb_description2, 2, 1);
  fileGrid->setColumnStretch(1, 1);
  layout->addWidget(gb_fileInfo);

  gb_clipInfo = new QGroupBox("Clip Information", this);
  gb_clipInfo->setObjectName("gb_clipInfo");
  auto* clipRow = new QHBoxLayout(gb_clipInfo);
  lb_clips = new QListWidget(gb_clipInfo);
  lb_clips->setObjectName("lb_clips");
  lb_clips->setSelectionMode(QAbstractItemView::SingleSelection);
  clipRow->addWidget(lb_clips, 1);
  auto* details = new QGridLayout;
  lb_source2 = value("lb_source2");
  lb_channel2 = value("lb_channel2");
  lb_user2 = value("lb_user2");
  lb_start2 = value("lb_start2");
  lb_end2 = value("lb_end2");
  lb_clipDescription2 = value("lb_clipDescription2");
  lb_clipDescription2->setWordWrap(true);
  // Captions and values are paired by position; the loop's 6 rows must match both arrays.
  const std::pair<const char*, const char*> captions[] = {{"lb_source", "DVR:"},     {"lb_channel", "Channel:"},
                                                          {"lb_user", "User:"},      {"lb_start", "Start Time:"},
                                                          {"lb_end", "End Time:"},   {"lb_clipDescription", "Description:"}};
  QLabel* values[] = {lb_source2, lb_channel2, lb_user2, lb_start2, lb_end2, lb_clipDescription2};
  for (int row = 0; row < 6; ++row) {
    details->addWidget(label(captions[row].first, captions[row].second), row, 0, Qt::AlignTop);
    details->addWidget(values[row], row, 1);
  }
  details->setColumnStretch(1, 1);
  // The empty row under the six details takes the spare height, keeping the rows packed at the
  // top.
  details->setRowStretch(6, 1);
  clipRow->addLayout(details, 1);
  layout->addWidget(gb_clipInfo, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btn_OK = new QPushButton("OK", this);
  btn_OK->setObjectName("btn_OK");
  btn_OK->setDefault(true);
  buttons->addWidget(btn_OK);
  layout->addLayout(buttons);
  connect(btn_OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(lb_clips, &QListWidget::itemSelectionChanged, this, [this] { lb_clipsClick(); });
  // Without a skin the dialog keeps the default Qt look.
  if (TRaizeTheme* skin = Skin()) {
    skin->StyleForm(this);
    skin->StyleGroupBox(gb_fileInfo);
    skin->StyleGroupBox(gb_clipInfo);
    for (QLabel* l : findChildren<QLabel*>()) skin->StyleLabel(l, true);
    skin->StyleListBox(lb_clips);
    skin->StyleButton(btn_OK);
  }
}

void TFVideoInfo::Setup(const TClipSplitter* splitter, const IQuernBasicSources& sources) {
  splitter_ = splitter;
  sources_ = sources;
  std::string location = kNotAvailable, mode = kNotAvailable, description = kNotAvailable;
  // A splitter that is not valid still gives the location, but the file is shown as a single clip
  // file; with no splitter the first non-null source gives the location.
  if (splitter) {
    location = splitter->FileName();
    if (splitter->Valid()) {
      mode = MultiClipModeName(splitter->Mode());
      description = splitter->Description();
    } else {
      mode = description = kSingleClipFile;
    }
  } else if (!sources.empty() && sources.front()) {
    location = sources.front()->GetFileName();
    mode = description = kSingleClipFile;
  }
  // The full text is kept for the tooltip and for re-eliding; the label shows only the shortened
  // form.
  fileLocation_ = Text(location);
  lb_fileloc->setToolTip(fileLocation_);
  ElideLocation();
  lb_type2->setText(Text(mode));
  lb_description2->setText(Text(description));

  lb_clips->clear();
  for (std::size_t i = 0; i < sources.size(); ++i)
    lb_clips->addItem(sources[i] ? Text(ClipListLine(static_cast<int>(i), *sources[i])) : QString());
  if (!sources.empty()) lb_clips->setCurrentRow(0);  // shows source 0 through the selection event
}

void TFVideoInfo::ShowDetails(int index) {
  // Out-of-range indexes and null sources leave the previous details shown.
  if (index < 0 || index >= static_cast<int>(sources_.size()) || !sources_[static_cast<std::size_t>(index)]) return;
  IQuernBasicSource& source = *sources_[static_cast<std::size_t>(index)];
  TDvrInfo info;
  // Times the source does not fill stay kNoTime.
  info.StartTime = kNoTime;
  info.EndTime = kNoTime;
  source.GetInfo(info);
  lb_source2->setText(Text(info.DvrName));
  lb_channel2->setText(Text(info.ChannelName));
  lb_user2->setText(Text(info.UserName));
  lb_start2->setText(Text(LongTimeText(info.StartTime)));
  lb_end2->setText(Text(LongTimeText(info.EndTime)));
  lb_clipDescription2->setText(Text(source.GetDescription()));
}

void TFVideoInfo::lb_clipsClick() {
  // With single selection there is at most one item; an empty selection, as after clear, changes
  // nothing.
  for (QListWidgetItem* item : lb_clips->selectedItems()) ShowDetails(lb_clips->row(item));
}

void TFVideoInfo::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The location is shortened again for the new width.
  ElideLocation();
}

void TFVideoInfo::ElideLocation() {
  // The label is laid out in the remaining width of its group; shorten the
  // path at its end so the name's start (the folder) stays readable, as the
  // full text is in the hint.
  const int width = std::max(40, gb_fileInfo->width() - 140);
  lb_fileloc->setText(QFontMetrics(lb_fileloc->font()).elidedText(fileLocation_, Qt::ElideRight, width));
}

}  // namespace ospry
