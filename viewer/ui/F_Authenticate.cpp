/*
 * Runs the source authentication off the main thread and shows its progress in the dialog.
 * showEvent schedules StartRun once. StartRun resets the texts, turns the button into Cancel and
 * starts a worker that calls AuthenticateSources with a step callback and the cancel flag. Each
 * step and the final result are posted back through calls_, so Step and FinishRun run on the main
 * thread. While a run is active, the button and reject only set the cancel and close flags;
 * FinishRun joins the worker, shows the outcome, emits runEnded and only then closes when that was
 * asked.
 */
#include "viewer/ui/F_Authenticate.h"

#include <pthread.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "viewer/ui/U_RaizeTheme.h"

namespace ospry {

TFAuthenticate::TFAuthenticate(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Authentication");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  ps_status = new QProgressBar(this);
  ps_status->setObjectName("ps_status");
  // A range of 0..1 with value 0 shows an empty bar until the first step sets the real part count.
  ps_status->setRange(0, 1);
  ps_status->setValue(0);
  layout->addWidget(ps_status);

  auto* grid = new QGridLayout;
  // Puts the caption in column 0 and a word-wrapped, mouse-selectable value label in column 1,
  // storing the value label in the member passed by reference.
  auto addRow = [&](int row, const char* captionName, const char* caption, QLabel*& value, const char* valueName,
                    const char* text) {
    auto* label = new QLabel(caption, this);
    label->setObjectName(captionName);
    value = new QLabel(text, this);
    value->setObjectName(valueName);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignTop);
  };
  addRow(0, "lb_status", "Status:", lb_progress, "lb_progress", "Authentication in progress...");
  addRow(1, "lb_frame", "Frames:", lb_framestatus, "lb_framestatus", "Checking...");
  addRow(2, "lb_file", "File:", lb_fileStatus, "lb_fileStatus", "Checking...");
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btn_done = new QPushButton("OK", this);
  btn_done->setObjectName("btn_done");
  btn_done->setDefault(true);
  buttons->addWidget(btn_done);
  layout->addLayout(buttons);
  connect(btn_done, &QPushButton::clicked, this, [this] { btn_doneClick(); });
  if (TRaizeTheme* skin = Skin()) {
    skin->StyleForm(this);
    skin->StyleProgressStatus(ps_status);
    for (QLabel* l : findChildren<QLabel*>()) skin->StyleLabel(l, true);
    skin->StyleButton(btn_done);
  }
  resize(420, 190);
}

TFAuthenticate::~TFAuthenticate() {
  // Setting the flag before the join lets a check that reads it stop early, rather than the
  // destructor waiting for the whole run.
  cancel_ = true;
  JoinWorker();
}

void TFAuthenticate::Setup(const TClipSplitter* splitter, const IQuernBasicSources& sources) {
  splitter_ = splitter;
  sources_ = sources;
}

void TFAuthenticate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Started from the event loop once the dialog is on screen, so its first
  // texts are painted before the check begins.
  if (!started_) QTimer::singleShot(1, this, [this] { StartRun(); });
  // started_ stays true after the first show, so later show events schedule no further run; a new
  // run needs an explicit StartRun.
  started_ = true;
}

void TFAuthenticate::StartRun() {
  if (running_) return;
  started_ = true;
  running_ = true;
  cancel_ = false;
  closeWhenDone_ = false;
  result_ = {};
  lb_progress->setText("Authentication in progress...");
  lb_framestatus->setText("Checking...");
  lb_fileStatus->setText("Checking...");
  btn_done->setText("Cancel");
  worker_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "ospry-auth");
    auto onStep = [this](std::int32_t done, std::int32_t total, const std::string& frameStatus) {
      const QString status = QString::fromStdString(frameStatus);
      // The text is converted on the worker, so the posted call owns its own copy after
      // frameStatus goes out of scope.
      calls_.Post([this, done, total, status] { Step(done, total, status); });
    };
    TSourceAuthenticationResult result = AuthenticateSources(splitter_, sources_, onStep, &cancel_);
    calls_.Post([this, result] { FinishRun(result); });
  });
}

void TFAuthenticate::Step(std::int32_t partsDone, std::int32_t partsTotal, const QString& frameStatus) {
  // Steps that arrive while no run is active are ignored.
  if (!running_) return;
  ps_status->setRange(0, partsTotal);
  ps_status->setValue(partsDone);
  // An empty status keeps the frame text shown last.
  if (!frameStatus.isEmpty()) lb_framestatus->setText(frameStatus);
}

void TFAuthenticate::FinishRun(const TSourceAuthenticationResult& result) {
  // Posting this call is the worker's last act, so the join returns promptly. Joining before
  // running_ is cleared also means a later StartRun never assigns to a still-joinable std::thread,
  // which would terminate the program.
  JoinWorker();
  running_ = false;
  result_ = result;
  btn_done->setText("OK");
  if (result.Cancelled) {
    lb_progress->setText("Authentication cancelled");
    // Only rows the check never reached still read "Checking...", and only they become "Not
    // checked"; a frame status from a step stays.
    if (lb_framestatus->text() == "Checking...") lb_framestatus->setText("Not checked");
    if (lb_fileStatus->text() == "Checking...") lb_fileStatus->setText("Not checked");
  } else {
    ps_status->setRange(0, result.Parts);
    ps_status->setValue(result.Parts);
    lb_framestatus->setText(QString::fromStdString(result.FrameStatus));
    lb_fileStatus->setText(QString::fromStdString(result.FileStatus));
    lb_progress->setText(QString::fromStdString(result.Result));
  }
  emit runEnded();
  // A close asked for during the run happens here, after the join; the base reject is used because
  // the worker has already finished.
  if (closeWhenDone_) QDialog::reject();
}

void TFAuthenticate::btn_doneClick() {
  if (running_) {
    // The dialog stays open until FinishRun arrives and closes it.
    cancel_ = true;
    closeWhenDone_ = true;
    return;
  }
  accept();
}

void TFAuthenticate::reject() {
  // Esc and the close button act like Cancel during a run: the window goes only after the worker
  // is joined.
  if (running_) {
    cancel_ = true;
    closeWhenDone_ = true;
    return;
  }
  QDialog::reject();
}

void TFAuthenticate::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace ospry
