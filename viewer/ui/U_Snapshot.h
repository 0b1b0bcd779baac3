#pragma once
// Taking a snapshot of a channel: the picture on screen (with its own stamp,
// not that of the latest frame read) as a 24-bit bitmap file, named after the
// channel and the picture's time, saved through the save dialog or, with
// "Save Snapshot Folder" on, straight into the folder used last without ever
// replacing a file there.
//
// Threading: main thread (it may show the save dialog and message boxes).
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace ospry {

class IQuernBasicSource;
class TRenderThrottle;

inline constexpr const char* kSnapshotFailed = "Snapshot failed";
inline constexpr const char* kSnapshotFilter = "Bitmap (*.bmp)";

// What a run keeps between snapshots.
struct TSnapshotFolder {
  std::string Folder;       // empty until a snapshot was saved through the dialog
  bool KeepFolder = false;  // "Save Snapshot Folder"
};

enum class TSnapshotOutcome { kSaved, kCancelled, kFailed };

struct TSnapshotResult {
  TSnapshotOutcome Outcome = TSnapshotOutcome::kFailed;
  std::string Path;  // the file written
};

// Asks the user for a path, starting at proposedPath; empty when cancelled.
using TSnapshotPathChooser = std::function<QString(QWidget* owner, const QString& proposedPath)>;
// The save dialog with the bitmap filter.
QString ChooseSnapshotPath(QWidget* owner, const QString& proposedPath);

// Takes the snapshot of the picture throttle has on screen. source names the
// channel (may be null). On failure (no picture, a write that failed) the
// result is kFailed; the caller shows kSnapshotFailed.
TSnapshotResult TakeSnapshot(QWidget* owner, TRenderThrottle* throttle, IQuernBasicSource* source,
                             TSnapshotFolder& folder, const TSnapshotPathChooser& chooser = ChooseSnapshotPath);

}  // namespace ospry
