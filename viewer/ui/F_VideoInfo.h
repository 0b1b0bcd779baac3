#pragma once
// TFVideoInfo: the modal "Video Information" dialog. It describes the open
// file (location, play mode, description) and, for the clip picked from its
// list, the recorder, channel, user, start and end time and the clip's
// description. It only reads: from the multi-clip splitter (when the file is
// one) and from the open sources.
//
// A source without a recorder record answers with its "N/A" record (the
// sources' GetInfo), and a time that is not known (kNoTime) reads "N/A".
//
// Threading: main thread only. The splitter and sources must outlive the
// dialog; GetInfo, GetClipInfo and GetDescription are safe while players run.
#include <QDialog>

#include "viewer/sources/U_Interfaces.h"

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace ospry {

class TClipSplitter;

class TFVideoInfo : public QDialog {
  Q_OBJECT
public:
  explicit TFVideoInfo(QWidget* owner = nullptr);

  // Fills the dialog; splitter is null unless the open file is a multi-clip file.
  void Setup(const TClipSplitter* splitter, const IQuernBasicSources& sources);
  // Shows the details of source index (nothing outside the list).
  void ShowDetails(int index);

  // The full file location (the label may show it shortened).
  QString FileLocation() const { return fileLocation_; }

  QGroupBox* gb_fileInfo = nullptr;
  QGroupBox* gb_clipInfo = nullptr;
  QLabel* lb_fileloc = nullptr;
  QLabel* lb_type2 = nullptr;
  QLabel* lb_description2 = nullptr;
  QListWidget* lb_clips = nullptr;
  QLabel* lb_source2 = nullptr;
  QLabel* lb_channel2 = nullptr;
  QLabel* lb_user2 = nullptr;
  QLabel* lb_start2 = nullptr;
  QLabel* lb_end2 = nullptr;
  QLabel* lb_clipDescription2 = nullptr;
  QPushButton* btn_OK = nullptr;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void lb_clipsClick();
  void ElideLocation();

  const TClipSplitter* splitter_ = nullptr;
  IQuernBasicSources sources_;
  QString fileLocation_ = "N/A";
};

// The texts the dialog shows, without widgets (also for tests).
// "1. Gate - 10:00:00": number, channel name, start time "hh:nn:ss".
std::string ClipListLine(int index, IQuernBasicSource& source);
// "yyyy/mm/dd hh:nn:ss" with the user's separators, "N/A" for kNoTime.
std::string LongTimeText(TDateTime time);

}  // namespace ospry
