/*
 * Fills one TOpenedFile by trying the readers in order and stopping at the first that takes the
 * file. Each helper sets Sources and Kind only when it succeeds and leaves the result untouched
 * otherwise, so the next reader starts from an empty result. A missing path or a folder ends the
 * search at once, and so does a damaged clip file, each with Error set.
 */
#include "viewer/session/U_FileOpen.h"

#include "platform/Files.h"
#include "viewer/container/U_Diagnose.h"
#include "viewer/decoding/U_DLLVendor.h"
#include "viewer/sources/U_FileSource.h"
#include "viewer/sources/U_MpegFile.h"
#include "viewer/sources/U_VendorFile.h"

namespace ospry {
namespace {

bool OpenMultiClip(const std::string& path, const TFileOpenOptions& options, TOpenedFile& opened) {
  auto splitter = std::make_unique<TClipSplitter>(path, options.ExtractSections, options.ExtractFolder);
  if (!splitter->Valid()) return false;
  // In synchronised play the readable clips get ids counted in file order, skipping the unreadable
  // ones, so the channels are contiguous; in a play list every clip gets id 0. For example, with
  // three clips and clip 1 unreadable, the ids are 0 and 1.
  const bool sync = splitter->Mode() == kModeSyncPlay;
  std::int32_t readable = 0;
  for (std::int32_t i = 0; i < splitter->ClipCount(); ++i) {
    auto source = std::make_unique<TFileSource>(sync ? readable : 0, splitter->File(), splitter->Clips()[i].EndPosition,
                                                options.ExtractFolder);
    if (!source->IsValid()) {
      opened.UnreadableClips.push_back(i);
      continue;
    }
    opened.Sources.push_back(std::move(source));
    ++readable;
  }
  if (opened.Sources.empty()) {
    // No clip was readable, so the file is not taken as multi-clip and no unreadable indices are
    // left behind for the later readers' result.
    opened.UnreadableClips.clear();
    return false;
  }
  opened.Kind = TOpenedKind::kMultiClip;
  opened.SyncPlay = sync;
  opened.Splitter = std::move(splitter);
  return true;
}

bool OpenRawVendor(const std::string& path, const TFileOpenOptions& options, TOpenedFile& opened) {
  auto source = std::make_unique<TVendorFile>(0, path, options.VendorLibraryPath);
  TVideoSourceOptions sourceOptions;
  sourceOptions.FileName = path;
  // The no-op reporter covers only this probe; an empty reporter replaces it right after, whatever
  // the probe returned.
  if (options.QuietVendorLoad) TDLLVendor::SetLoadFailureReporter([](const std::string&) {});
  const bool isVendor = source->Probe(sourceOptions);
  if (options.QuietVendorLoad) TDLLVendor::SetLoadFailureReporter({});
  if (!isVendor) return false;
  opened.Sources.push_back(std::move(source));
  opened.Kind = TOpenedKind::kRawVendor;
  return true;
}

bool OpenMpeg(const std::string& path, TOpenedFile& opened) {
  auto source = std::make_unique<TMpegFile>(0, path);
  TVideoSourceOptions sourceOptions;
  sourceOptions.FileName = path;
  // The source is kept only if both the probe and the reopen succeed.
  if (!source->Probe(sourceOptions) || !source->Reopen()) return false;
  opened.Sources.push_back(std::move(source));
  opened.Kind = TOpenedKind::kMpegFile;
  return true;
}

}  // namespace

TOpenedFile OpenVideoFile(const std::string& path, const TFileOpenOptions& options) {
  TOpenedFile opened;
  if (!FileExists(path) || DirectoryExists(path)) {
    opened.Missing = true;
    opened.Error = "File not found";
    return opened;
  }
  if (OpenMultiClip(path, options, opened)) return opened;
  auto container = std::make_unique<TFileSource>(0, path, options.ExtractFolder);
  if (container->IsValid()) {
    opened.Sources.push_back(std::move(container));
    opened.Kind = TOpenedKind::kClipFile;
    return opened;
  }
  container.reset();
  const TFileDiagnosis diagnosis = DiagnoseFile(path);
  // Stops before the raw vendor and MPEG readers are tried.
  if (diagnosis.Kind == TDiagnosisKind::Damaged) {
    opened.Damaged = true;
    opened.DamageText = diagnosis.Text;
    opened.Error = std::string(kUnknownFileType) + ": " + kDamagedClipFile + diagnosis.Text;
    return opened;
  }
  if (OpenRawVendor(path, options, opened) || OpenMpeg(path, opened)) return opened;
  opened.Error = kUnknownFileType;
  return opened;
}

}  // namespace ospry
