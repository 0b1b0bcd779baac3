/*
 * Saves the frame the render throttle currently holds as an image file. TakeSnapshot fetches the
 * raw picture, converts it with TDrawYUV::MakeBitmap, and names it from the clip's channel and the
 * frame stamp. It then either writes into a kept folder under a unique name or asks the chooser
 * for a path and writes there, replacing any file. A successful chosen save records its folder in
 * the caller's TSnapshotFolder, so the next dialog opens there.
 */
#include "viewer/ui/U_Snapshot.h"

#include <QDir>
#include <QFileDialog>

#include <vector>

#include "platform/Files.h"
#include "viewer/decoding/U_FrameInfo.h"
#include "viewer/playback/U_RenderThrottle.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/render/U_SnapshotName.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry {

// The default chooser: Qt's save dialog with the snapshot filter, which returns an empty string
// when cancelled.
QString ChooseSnapshotPath(QWidget* owner, const QString& proposedPath) {
  return QFileDialog::getSaveFileName(owner, "Save Snapshot", proposedPath, kSnapshotFilter);
}

TSnapshotResult TakeSnapshot(QWidget* owner, TRenderThrottle* throttle, IQuernBasicSource* source,
                             TSnapshotFolder& folder, const TSnapshotPathChooser& chooser) {
  TSnapshotResult result;
  // With no throttle, no picture or an empty bitmap, the result is returned with its defaults.
  if (!throttle) return result;
  TFrameInfo info;
  std::vector<std::uint8_t> picture;
  if (!throttle->SnapshotPicture(info, picture)) return result;
  const TBitmapBytes bitmap = TDrawYUV::MakeBitmap(picture.data(), info.Width, info.Height, true, info.Colour);
  if (bitmap.empty()) return result;

  std::string dvrName, channelName;
  TDateTime start = 0, end = 0;
  // Without a source, channelName stays empty and only the stamp varies the name.
  if (source) source->GetClipInfo(dvrName, channelName, start, end);
  const std::string name = SnapshotFileName(channelName, info.Stamp);

  if (folder.KeepFolder && !folder.Folder.empty()) {
    // An empty path from WriteUniqueFile means the write failed.
    result.Path = WriteUniqueFile(folder.Folder, name, bitmap);
    result.Outcome = result.Path.empty() ? TSnapshotOutcome::kFailed : TSnapshotOutcome::kSaved;
    return result;
  }
  // The dialog opens in the folder used last (else the current one) with a
  // name that is free there.
  const std::string startFolder =
      folder.Folder.empty() ? QDir::currentPath().toStdString() : folder.Folder;
  // The proposed name is made unique within the start folder, so accepting the dialog as offered
  // overwrites nothing.
  const std::string proposed = MakeUniqueFileName(IncludeTrailingDelimiter(startFolder) + name);
  const QString chosen = chooser(owner, QString::fromStdString(proposed));
  if (chosen.isEmpty()) {
    result.Outcome = TSnapshotOutcome::kCancelled;
    return result;
  }
  const std::string path = chosen.toStdString();
  // On a failed write, the default result is returned and the remembered folder is left unchanged.
  if (!WriteReplacingFile(path, bitmap)) return result;
  folder.Folder = ExtractFilePath(path);
  result.Path = path;
  result.Outcome = TSnapshotOutcome::kSaved;
  return result;
}

}  // namespace ospry
