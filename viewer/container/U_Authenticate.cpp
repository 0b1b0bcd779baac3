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
// Reads large enough to cost few calls, small enough to stay in the core's
// cache between the copy out of the page cache and the checksums: 4 MiB
// blocks made the CRC fetch every byte back from memory (0.77 of the speed
// of a CRC alone; 512 KiB: on a par with it).
constexpr std::int64_t kFileBlockBytes = 512 << 10;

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

// The frames of every container, checked from the bytes of the file pass.
// Each frame's bytes and its stored checksum lie in one stretch of the file;
// the stretches are walked in file order alongside the blocks, so only the
// frame under way keeps a running checksum. Frames whose stretch lies outside
// the file are corrupt at once. Stretches that overlap cannot be checked
// this way (Usable() false): the caller then checks frame by frame.
//
// The pass also keeps the file's checksum (every byte but the last four):
// the bytes between frames are fed to it, and each frame's own checksum is
// appended to it once the frame is complete, so no byte is checksummed twice.
class TFramePass {
public:
  TFramePass(const std::vector<const TIndexParser*>& indexes, std::int64_t fileSize)
      : firstBad_(indexes.size(), -1), crcEnd_(std::max<std::int64_t>(0, fileSize - kChecksumBytes)) {
    for (std::size_t c = 0; c < indexes.size(); ++c) {
      const auto& frames = indexes[c]->Frames();
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const TFrameEntry& frame = frames[i];
        const std::int64_t size = frame.DataSize;
        if (size < 0 || frame.Offset < 0 || frame.Offset > fileSize - kChecksumBytes - size) {
          NoteBad(c, static_cast<std::int32_t>(i));
          continue;
        }
        spans_.push_back({frame.Offset, static_cast<std::int32_t>(size), static_cast<std::int32_t>(c),
                          static_cast<std::int32_t>(i)});
      }
    }
    const auto byOffset = [](const TSpan& a, const TSpan& b) { return a.Offset < b.Offset; };
    if (!std::is_sorted(spans_.begin(), spans_.end(), byOffset))
      std::stable_sort(spans_.begin(), spans_.end(), byOffset);
    for (std::size_t k = 1; k < spans_.size(); ++k)
      if (spans_[k].Offset < spans_[k - 1].End()) usable_ = false;
  }

  bool Usable() const { return usable_; }

  // The next block of the file, at position (blocks come in file order).
  void Feed(std::int64_t position, const std::uint8_t* block, std::int64_t length) {
    const std::int64_t blockEnd = position + length;
    for (; next_ < spans_.size(); ++next_) {
      const TSpan& span = spans_[next_];
      if (span.Offset >= blockEnd) break;
      FeedFile(position, block, span.Offset);
      if (span.Offset >= position) crc_.Reset();  // the frame starts in this block
      const std::int64_t dataEnd = span.Offset + span.Size;
      const std::int64_t from = std::max(span.Offset, position);
      const std::int64_t to = std::min(dataEnd, blockEnd);
      if (to > from) crc_.Update(block + (from - position), static_cast<std::size_t>(to - from));
      if (dataEnd <= blockEnd && fileAt_ < dataEnd) {
        // The frame's bytes are complete: they join the file's checksum here.
        fileCrc_.Append(crc_.Value(), span.Size);
        fileAt_ = dataEnd;
      }
      for (std::int64_t at = std::max(dataEnd, position); at < std::min(span.End(), blockEnd); ++at)
        stored_[static_cast<std::size_t>(at - dataEnd)] = block[at - position];
      if (span.End() > blockEnd) {
        // Goes on in the next block; the bytes after its data (if any here)
        // belong to the file's checksum.
        if (fileAt_ >= dataEnd) FeedFile(position, block, blockEnd);
        return;
      }
      if (crc_.Value() != le::U32(stored_)) NoteBad(static_cast<std::size_t>(span.Container), span.Frame);
    }
    FeedFile(position, block, blockEnd);
  }

  // The checksum of the file's bytes but its last four, once every block has
  // been fed.
  std::uint32_t FileChecksum() const { return fileCrc_.Value(); }

  // After the pass: frames it did not reach in full (the file could not be
  // read to their end) count as corrupt. The first corrupt frame of each
  // container in index order, -1 when all are good.
  const std::vector<std::int32_t>& Finish() {
    for (; next_ < spans_.size(); ++next_) NoteBad(static_cast<std::size_t>(spans_[next_].Container), spans_[next_].Frame);
    return firstBad_;
  }

private:
  struct TSpan {
    std::int64_t Offset;
    std::int32_t Size;
    std::int32_t Container;
    std::int32_t Frame;
    std::int64_t End() const { return Offset + Size + kChecksumBytes; }
  };
  // Feeds the file's checksum the bytes of this block from where it stands
  // up to upTo (never the file's last four bytes).
  void FeedFile(std::int64_t position, const std::uint8_t* block, std::int64_t upTo) {
    const std::int64_t from = std::max(fileAt_, position);
    const std::int64_t to = std::min(upTo, crcEnd_);
    if (to > from) fileCrc_.Update(block + (from - position), static_cast<std::size_t>(to - from));
    fileAt_ = std::max(fileAt_, upTo);
  }
  void NoteBad(std::size_t container, std::int32_t frame) {
    std::int32_t& first = firstBad_[container];
    if (first < 0 || frame < first) first = frame;
  }

  std::vector<TSpan> spans_;
  std::vector<std::int32_t> firstBad_;
  bool usable_ = true;
  std::size_t next_ = 0;
  TCrc crc_;
  std::uint8_t stored_[kChecksumBytes] = {};
  const std::int64_t crcEnd_;  // the file's checksum covers [0, crcEnd_)
  TCrc fileCrc_;
  std::int64_t fileAt_ = 0;  // the file's checksum covers [0, fileAt_)
};

// One pass over the whole file: the CRC-32 of every byte but the last four
// (through frames when not null), the SHA-256 of all of them (when sha256 is
// not null) and the frames of frames (when not null). False when the file
// cannot be read in full.
bool HashWholeFile(const TReadFile& file, std::uint32_t& crc, std::string* sha256, TFramePass* frames,
                   const TCrcProgress& progress) {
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
    if (frames)
      frames->Feed(position, block.data(), want);
    else if (position < crcEnd)
      running.Update(block.data(), static_cast<std::size_t>(std::min(want, crcEnd - position)));
    if (sha256) digest.Update(block.data(), static_cast<std::size_t>(want));
    position += want;
    if (progress) progress(position, size);
  }
  crc = frames ? frames->FileChecksum() : running.Value();
  if (sha256) *sha256 = Sha256Hex(digest.Finish());
  return true;
}

}  // namespace

TAuthenticationReport AuthenticateFile(const std::string& fileName, const TAuthenticationProgress& progress,
                                       const TAuthenticationOptions& options) {
  TAuthenticationReport report;
  report.Diagnosis = DiagnoseFile(fileName);

  // The clip containers: those of a multi-clip file, else the one that ends
  // the file. Containers that cannot be read are not sources and are passed
  // over, as when the file is opened for playing, but the report names them,
  // in their place among the clips.
  struct TContainer {
    const TIndexParser* Index = nullptr;  // null: unreadable, Unreadable says why
    std::string Unreadable;
    bool MultiClip = false;
    std::int32_t Number = 0;
    std::int32_t Channel = 0;
    std::string ChannelName;
  };
  auto firstChannelName = [](const TIndexParser& index) {
    return index.DvrInfoCount() > 0 ? index.DvrInfo(0).ChannelName : std::string();
  };
  std::vector<TContainer> containers;
  std::vector<std::unique_ptr<TClipReader>> readers;  // own the indexes
  TClipSplitter splitter(fileName, false);
  TReadFile singleFile;
  if (splitter.Valid()) {
    const bool sync = splitter.Mode() == kModeSyncPlay;
    for (std::int32_t i = 0; i < splitter.ClipCount(); ++i) {
      const TMultiClipEntry& clip = splitter.Clips()[static_cast<std::size_t>(i)];
      auto reader = std::make_unique<TClipReader>(splitter.File(), clip.EndPosition, false);
      TContainer container;
      container.MultiClip = true;
      container.Number = i;
      container.Channel = sync ? i : 0;
      if (reader->Valid()) {
        container.Index = reader->Index();
        container.ChannelName =
            !clip.Info.ChannelName.empty() ? clip.Info.ChannelName : firstChannelName(*reader->Index());
        readers.push_back(std::move(reader));
      } else {
        container.Unreadable = reader->Error();
      }
      containers.push_back(std::move(container));
    }
  } else if (singleFile.Open(fileName)) {
    auto reader = std::make_unique<TClipReader>(singleFile, singleFile.Size(), false);
    if (reader->Valid()) {
      TContainer container;
      container.Index = reader->Index();
      container.ChannelName = firstChannelName(*reader->Index());
      readers.push_back(std::move(reader));
      containers.push_back(std::move(container));
    }
  }

  TReadFile whole;
  const bool opened = whole.Open(fileName);
  report.FileSize = opened ? whole.Size() : -1;
  // The frames are checked from the bytes of the file pass. Frames whose
  // bytes overlap (a damaged index) are checked one by one beforehand.
  std::vector<const TIndexParser*> indexes;
  for (const TContainer& container : containers)
    if (container.Index) indexes.push_back(container.Index);
  std::vector<std::int32_t> firstBad(indexes.size(), -1);
  TFramePass pass(indexes, report.FileSize);
  const TReadFile& frameFile = splitter.Valid() ? splitter.File() : singleFile;
  if (!pass.Usable()) {
    for (std::size_t c = 0; c < indexes.size(); ++c) {
      TFrameCheck failure;
      TCrcProgress frameProgress;
      if (progress) frameProgress = [&](std::int64_t done, std::int64_t total) { progress("frames", done, total); };
      if (!VerifyIndexFrames(frameFile, *indexes[c], failure, frameProgress)) firstBad[c] = failure.FrameIndex;
    }
  }
  // Every readable file gets its digest, with or without a checksum to
  // compare.
  if (opened) {
    TCrcProgress fileProgress;
    if (progress) fileProgress = [&](std::int64_t done, std::int64_t total) { progress("file", done, total); };
    report.FileReadable = HashWholeFile(whole, report.ComputedChecksum, options.Sha256 ? &report.Sha256 : nullptr,
                                        pass.Usable() ? &pass : nullptr, fileProgress);
  } else {
    report.FileReadable = false;
  }
  if (pass.Usable()) firstBad = pass.Finish();
  if (!report.FileReadable) report.Sha256.clear();

  bool allFramesGood = true;
  std::size_t checked = 0;
  for (const TContainer& container : containers) {
    if (!container.Index) {
      report.UnreadableContainers.push_back("clip " + std::to_string(container.Number) + ": " + container.Unreadable);
      report.Messages.push_back("Clip " + std::to_string(container.Number) + " cannot be read: " +
                                container.Unreadable);
      continue;
    }
    ++report.CheckedSources;
    const std::int32_t bad = firstBad[checked++];
    if (bad < 0) continue;
    const TFrameEntry& frame = container.Index->Frame(bad);
    allFramesGood = false;
    report.FrameStatus = kFrameError;
    report.CorruptFrames.push_back(frame.Offset);
    report.CorruptPlaces.push_back(LocateFrame(*container.Index, bad, container.MultiClip, container.Number,
                                               container.Channel, container.ChannelName));
    report.Messages.push_back("Frame at " + std::to_string(frame.Offset) + " corrupted");
  }
  if (allFramesGood) report.FrameStatus = kFramesAuthenticated;
  if (report.CheckedSources == 0) report.FrameStatus = kNoFrameAuthentication;

  std::int32_t fileChecks = report.CheckedSources;
  if (splitter.Valid()) {
    report.ChecksumKind = TFileChecksumKind::MultiClip;
    report.StoredChecksum = splitter.FileChecksum();
  } else if (!readers.empty()) {
    report.ChecksumKind = TFileChecksumKind::Container;
    report.StoredChecksum = readers.front()->FileChecksum();
  } else if (singleFile.IsOpen() && HasTrailingMagic(singleFile, report.StoredChecksum)) {
    report.ChecksumKind = TFileChecksumKind::TrailingMagic;
    fileChecks = 1;
  }
  if (report.ChecksumKind != TFileChecksumKind::None) {
    if (report.FileReadable && report.ComputedChecksum == report.StoredChecksum) {
      report.FileStatus = kFileAuthenticated;
    } else {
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
