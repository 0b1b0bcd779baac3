#pragma once
// One channel of an opened clip file written to an MP4 file without
// re-encoding: the channel's clips in play-list order become one video track
// (H.264, MPEG-4 part 2 or Motion JPEG as stored) and, when MP4 can carry the
// sound (AAC), one sound track. Presentation times are the frames' stamps
// from the first frame written; the file carries the recording time of its
// first picture (the clip's start when not cut) as its creation time, and the
// recorder, channel and description as metadata tags.
//
// A cut (From/To) starts at the video key frame at or before From, so the
// first picture can be decoded, and ends with the last frame at or before To.
//
// The file is written under a private temporary name beside the output and
// renamed over it only when complete; on any failure nothing is left.
//
// Error policy: Export returns false with a message; nothing throws.
// Threading: runs on the caller's thread; progress is called there.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry::clip {

struct TExportRequest {
  // The channel's clips in playing order; read from their start.
  std::vector<IQuernVideoSource*> Sources;
  std::string OutputPath;
  TDateTime From = kNoTime;  // kNoTime: from the first frame
  TDateTime To = kNoTime;    // kNoTime: to the last frame
  // Metadata.
  std::string Recorder;
  std::string Channel;
  std::string Description;
  // Fraction done, 0 to 1, now and then.
  std::function<void(double)> Progress;
};

struct TExportResult {
  std::int64_t Pictures = 0;
  std::int64_t SoundBlocks = 0;
  TDateTime FirstStamp = kNoTime;  // of the first picture written
  TDateTime LastStamp = kNoTime;
  std::string VideoCodec;
  // Said once when the sound was left out because MP4 cannot carry it.
  std::string Notice;
};

bool ExportToMp4(const TExportRequest& request, TExportResult& result, std::string& error);

// The picture size of a key frame of stream kind 3, 5, 6 (H.264), 13, 15
// (MPEG-4 part 2) or 16 (Motion JPEG), found by decoding it; false when it
// cannot be decoded alone.
bool ProbePictureSize(std::uint8_t kind, const std::vector<std::uint8_t>& keyFrame, int& width, int& height);

}  // namespace ospry::clip
