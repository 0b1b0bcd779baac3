#include "viewer/container/U_Authenticate.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Files.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Crc.h"
#include "viewer/container/U_LittleEndian.h"
#include "viewer/container/U_Sha256.h"

namespace ospry {

namespace {

constexpr int kChecksumBytes = 4;
constexpr std::int64_t kFileBlockBytes = 1 << 20;

// True when the file ends in "LUMENTAR" and a 4-byte checksum; stored gets
// the checksum.
bool HasTrailingMagic(const TReadFile& file, std::uint32_t& stored) {
  const std::int64_t size = file.Size();
  if (size < kMagicBytes + kChecksumBytes) return false;
  std::uint8_t tail[kMagicBytes + kChecksumBytes];
  if (!file.PositionalReadExact(size - sizeof tail, tail, sizeof tail)) return false;
  if (std::string_view(reinterpret_cast<const char*>(tail), kMagicBytes) != kLumentarMagic) return false;
  stored = le::U32(tail + kMagicBytes);
  return true;
}

// One pass over the whole file: the CRC-32 of every byte but the last four
// and the SHA-256 of all of them. False when the file cannot be read in full.
bool HashWholeFile(const TReadFile& file, std::uint32_t& crc, std::string& sha256, const TCrcProgress& progress) {
  const std::int64_t size = file.Size();
  if (size < 0) return false;
  const std::int64_t crcEnd = std::max<std::int64_t>(0, size - kChecksumBytes);
  TCrc running;
  TSha256 digest;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kFileBlockBytes)));
  for (std::int64_t position = 0; position < size;) {
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), size - position);
    // A short read means the file shrank under us: a failure, not a checksum
    // over fewer bytes.
    if (!file.PositionalReadExact(position, block.data(), want)) return false;
    if (position < crcEnd)
      running.Update(block.data(), static_cast<std::size_t>(std::min(want, crcEnd - position)));
    digest.Update(block.data(), static_cast<std::size_t>(want));
    position += want;
    if (progress) progress(position, size);
  }
  crc = running.Value();
  sha256 = Sha256Hex(digest.Finish());
  return true;
}

}  // namespace

TAuthenticationReport AuthenticateFile(const std::string& fileName, const TAuthenticationProgress& progress) {
  TAuthenticationReport report;
  report.Diagnosis = DiagnoseFile(fileName);
  bool allFramesGood = true;

  auto checkFrames = [&](const TReadFile& file, const TIndexParser& index, bool multiClip, std::int32_t container,
                         std::int32_t channel, const std::string& channelName) {
    ++report.CheckedSources;
    TFrameCheck failure;
    TCrcProgress frameProgress;
    if (progress) frameProgress = [&](std::int64_t done, std::int64_t total) { progress("frames", done, total); };
    if (!VerifyIndexFrames(file, index, failure, frameProgress)) {
      allFramesGood = false;
      report.FrameStatus = kFrameError;
      report.CorruptFrames.push_back(failure.FrameOffset);
      report.CorruptPlaces.push_back(LocateFrame(index, failure.FrameIndex, multiClip, container, channel, channelName));
      report.Messages.push_back("Frame at " + std::to_string(failure.FrameOffset) + " corrupted");
    }
  };
  auto firstChannelName = [](const TIndexParser& index) {
    return index.DvrInfoCount() > 0 ? index.DvrInfo(0).ChannelName : std::string();
  };

  // The clip containers: those of a multi-clip file, else the one that ends
  // the file. Containers that cannot be read are not sources and are passed
  // over, as when the file is opened for playing, but the report names them.
  TClipSplitter splitter(fileName, false);
  std::unique_ptr<TClipReader> single;
  TReadFile singleFile;
  if (splitter.Valid()) {
    const bool sync = splitter.Mode() == kModeSyncPlay;
    for (std::int32_t i = 0; i < splitter.ClipCount(); ++i) {
      const TMultiClipEntry& clip = splitter.Clips()[static_cast<std::size_t>(i)];
      TClipReader reader(splitter.File(), clip.EndPosition, false);
      if (!reader.Valid()) {
        report.UnreadableContainers.push_back("clip " + std::to_string(i) + ": " + reader.Error());
        report.Messages.push_back("Clip " + std::to_string(i) + " cannot be read: " + reader.Error());
        continue;
      }
      const std::string name = !clip.Info.ChannelName.empty() ? clip.Info.ChannelName : firstChannelName(*reader.Index());
      checkFrames(splitter.File(), *reader.Index(), true, i, sync ? i : 0, name);
    }
  } else if (singleFile.Open(fileName)) {
    single = std::make_unique<TClipReader>(singleFile, singleFile.Size(), false);
    if (single->Valid())
      checkFrames(singleFile, *single->Index(), false, 0, 0, firstChannelName(*single->Index()));
    else
      single.reset();
  }
  if (allFramesGood) report.FrameStatus = kFramesAuthenticated;
  if (report.CheckedSources == 0) report.FrameStatus = kNoFrameAuthentication;

  std::int32_t fileChecks = report.CheckedSources;
  if (splitter.Valid()) {
    report.ChecksumKind = TFileChecksumKind::MultiClip;
    report.StoredChecksum = splitter.FileChecksum();
  } else if (single) {
    report.ChecksumKind = TFileChecksumKind::Container;
    report.StoredChecksum = single->FileChecksum();
  } else if (singleFile.IsOpen() && HasTrailingMagic(singleFile, report.StoredChecksum)) {
    report.ChecksumKind = TFileChecksumKind::TrailingMagic;
    fileChecks = 1;
  }
  // Every readable file gets its digest, with or without a checksum to
  // compare.
  TReadFile whole;
  if (whole.Open(fileName)) {
    report.FileSize = whole.Size();
    TCrcProgress fileProgress;
    if (progress) fileProgress = [&](std::int64_t done, std::int64_t total) { progress("file", done, total); };
    report.FileReadable = HashWholeFile(whole, report.ComputedChecksum, report.Sha256, fileProgress);
  } else {
    report.FileReadable = false;
  }
  if (!report.FileReadable) report.Sha256.clear();
  if (report.ChecksumKind != TFileChecksumKind::None) {
    if (report.FileReadable && report.ComputedChecksum == report.StoredChecksum) {
      report.FileStatus = kFileAuthenticated;
    } else {
      allFramesGood = false;
      report.FileStatus = kFileError;
      report.Messages.push_back(kFileCorrupted);
    }
  } else {
    report.FileStatus = kNoFileAuthentication;
  }

  if (fileChecks == 0) report.Messages.assign(1, kNoFilesToAuthenticate);
  if (report.Messages.empty()) {
    report.Result = kAuthenticationSuccessful;
  } else {
    for (std::size_t i = 0; i < report.Messages.size(); ++i) report.Result += (i ? "\r\n" : "") + report.Messages[i];
  }
  return report;
}

}  // namespace ospry
