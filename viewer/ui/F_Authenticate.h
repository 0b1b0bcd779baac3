#pragma once
// TFAuthenticate: the modal "Authentication" dialog. Once on screen it checks
// the frames of every open source that can be authenticated and the file
// checksum (U_SourceAuthentication.h) and shows the results.
//
// The check runs on a worker thread ("ospry-auth") so the window stays
// responsive and the run can be cancelled: the button reads "Cancel" during a
// run, and it, Esc or closing the window ask the worker to stop; the dialog
// goes only once the worker has been joined. The caller (the main window)
// pauses its players around the dialog; the check reads the files only by
// position, so it never disturbs them.
//
// Threading: a main-thread object. The worker touches no widget: each step is
// queued to the dialog (Qt::QueuedConnection); the worker is joined in
// FinishRun and in the destructor, before any field it reads goes away. The
// splitter and sources must outlive the dialog.
#include <QDialog>

#include <atomic>
#include <thread>

#include "viewer/sources/U_Interfaces.h"
#include "viewer/ui/U_MainThreadCalls.h"
#include "viewer/ui/U_SourceAuthentication.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ospry {

class TClipSplitter;

class TFAuthenticate : public QDialog {
  Q_OBJECT
public:
  explicit TFAuthenticate(QWidget* owner = nullptr);
  ~TFAuthenticate() override;

  // Stores the multi-clip splitter of the open file (or null) and a copy of
  // the list of open sources.
  void Setup(const TClipSplitter* splitter, const IQuernBasicSources& sources);

  // Starts the run now (the dialog also starts it itself once shown).
  void StartRun();
  bool IsRunning() const { return running_; }
  // The result of the last finished run (empty texts before one finished).
  const TSourceAuthenticationResult& Result() const { return result_; }

  QLabel* lb_progress = nullptr;
  QLabel* lb_framestatus = nullptr;
  QLabel* lb_fileStatus = nullptr;
  QProgressBar* ps_status = nullptr;
  QPushButton* btn_done = nullptr;

signals:
  // Emitted on the main thread when a run ends (finished or cancelled).
  void runEnded();

protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;  // Esc and the window's close button

private:
  void btn_doneClick();
  void Step(std::int32_t partsDone, std::int32_t partsTotal, const QString& frameStatus);
  void FinishRun(const TSourceAuthenticationResult& result);
  void JoinWorker();

  const TClipSplitter* splitter_ = nullptr;
  IQuernBasicSources sources_;
  bool started_ = false;
  bool running_ = false;
  bool closeWhenDone_ = false;
  std::atomic<bool> cancel_{false};
  TMainThreadCalls calls_;  // the worker's progress and result; outlives the worker
  std::thread worker_;
  TSourceAuthenticationResult result_;
};

}  // namespace ospry
