#include "viewer/ui/U_SourceAuthentication.h"

#include <string_view>

#include "platform/Files.h"
#include "viewer/container/U_Authenticate.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Crc.h"
#include "viewer/container/U_LittleEndian.h"
#include "viewer/sources/U_FileSource.h"

namespace ospry {

namespace {

constexpr int kChecksumBytes = 4;

bool IsCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// The frame check of one source; false with error filled when a frame is
// corrupt. Clip file sources are checked through their own open file so the
// run can be cancelled inside a long clip.
bool VerifySource(IQuernBasicSource& source, TFrameError& error, const std::atomic<bool>* cancel) {
  if (auto* clip = dynamic_cast<TFileSource*>(&source); clip && clip->File() && clip->Index()) {
    TFrameCheck check;
    if (VerifyIndexFrames(*clip->File(), *clip->Index(), check, {}, cancel)) return true;
    if (!check.Corrupt) return true;  // cancelled; the caller notices
    error.Corrupt = true;
    error.FrameOffset = check.FrameOffset;
    error.FrameSize = check.FrameSize;
    return false;
  }
  return source.VerifyFrames(error);
}

// The stored checksum after "LUMENTAR" at the end of a file of another type.
bool ReadTrailingMagic(const TReadFile& file, std::uint32_t& stored) {
  const std::int64_t size = file.Size();
  if (size < kMagicBytes + kChecksumBytes) return false;
  std::uint8_t tail[kMagicBytes + kChecksumBytes];
  if (!file.PositionalReadExact(size - static_cast<std::int64_t>(sizeof tail), tail, sizeof tail)) return false;
  if (std::string_view(reinterpret_cast<const char*>(tail), kMagicBytes) != kLumentarMagic) return false;
  stored = le::U32(tail + kMagicBytes);
  return true;
}

}  // namespace

TSourceAuthenticationResult AuthenticateSources(const TClipSplitter* splitter, const IQuernBasicSources& sources,
                                                const TAuthenticationStepEvent& onStep,
                                                const std::atomic<bool>* cancel) {
  TSourceAuthenticationResult result;
  bool allFramesGood = true;
  std::string frameStatus;

  std::int32_t checkable = 0;
  for (IQuernBasicSource* source : sources)
    if (source && source->CanAuthenticate()) ++checkable;
  result.Parts = checkable + 1;
  if (onStep) onStep(0, result.Parts, frameStatus);

  for (IQuernBasicSource* source : sources) {
    if (!source || !source->CanAuthenticate()) continue;
    if (IsCancelled(cancel)) break;
    TFrameError error;
    const bool good = VerifySource(*source, error, cancel);
    if (IsCancelled(cancel)) break;
    if (!good) {
      allFramesGood = false;
      frameStatus = kFrameError;
      result.Messages.push_back("Frame at " + std::to_string(error.FrameOffset) + " corrupted");
    }
    ++result.SourcesChecked;
    if (onStep) onStep(result.SourcesChecked, result.Parts, frameStatus);
  }
  if (IsCancelled(cancel)) {
    result.Cancelled = true;
    return result;
  }
  if (allFramesGood) frameStatus = kFramesAuthenticated;
  if (checkable == 0) frameStatus = kNoFrameAuthentication;
  result.FrameStatus = frameStatus;

  // The file checksum, through the handle the sources read where there is one.
  const TReadFile* file = nullptr;
  std::uint32_t stored = 0;
  TReadFile ownFile;
  IQuernBasicSource* first = sources.empty() ? nullptr : sources.front();
  bool compare = false;
  bool readable = true;
  if (splitter && splitter->Valid()) {
    file = &splitter->File();
    stored = splitter->FileChecksum();
    compare = true;
  } else if (auto* clip = dynamic_cast<TFileSource*>(first); clip && clip->File()) {
    file = clip->File();
    stored = clip->FileChecksum();
    compare = true;
  } else if (first && ownFile.Open(first->GetFileName())) {
    // A source that reads its file by other means (MPEG, raw vendor): one
    // handle serves both the magic and the checksum.
    if (ReadTrailingMagic(ownFile, stored)) {
      file = &ownFile;
      compare = true;
    }
  }
  if (compare) {
    std::uint32_t computed = 0;
    readable = TCrc::CalcOpenFile(*file, kChecksumBytes, 0, computed, {}, cancel);
    if (IsCancelled(cancel)) {
      result.Cancelled = true;
      return result;
    }
    if (readable && computed == stored) {
      result.FileStatus = kFileAuthenticated;
    } else {
      result.FileStatus = kFileError;
      result.Messages.push_back(kFileCorrupted);
    }
  } else {
    result.FileStatus = kNoFileAuthentication;
  }
  if (onStep) onStep(result.Parts, result.Parts, frameStatus);

  if (checkable == 0 && !compare) result.Messages.assign(1, kNoFilesToAuthenticate);
  if (result.Messages.empty()) {
    result.Result = kAuthenticationSuccessful;
  } else {
    for (std::size_t i = 0; i < result.Messages.size(); ++i)
      result.Result += (i ? "\r\n" : "") + result.Messages[i];
  }
  return result;
}

}  // namespace ospry
