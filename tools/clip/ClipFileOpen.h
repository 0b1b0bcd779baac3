#pragma once
// Opens a file for the headless commands (snapshot, export, info) through
// the viewer's own opener, so that a file opens the same way everywhere,
// with the commands' stricter rules on top: a multi-clip file with a clip
// that cannot be read is an error rather than a file with a clip left out,
// and a raw vendor recording gives no source (the vendor library plays those
// by itself, into a window; RawVendor tells the caller). Also the commands'
// messages about channels and times.
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "viewer/container/U_Diagnose.h"
#include "viewer/session/U_FileOpen.h"
#include "viewer/sources/U_Interfaces.h"

namespace ospry::clip {

struct TOpenedFile {
  // Declared first so that it outlives the sources that read through it.
  std::unique_ptr<TClipSplitter> Splitter;
  // Clip i is open and valid.
  std::vector<std::unique_ptr<IQuernVideoSource>> Sources;
  bool MultiClip = false;
  bool SyncPlay = false;  // the clips of a multi-clip file play side by side
  bool RawVendor = false;  // a raw vendor recording: Sources stays empty
  // The path cannot be opened at all (missing, a folder, no rights), as
  // opposed to a file that opens as nothing we play.
  bool Unopenable = false;
  bool Damaged = false;   // a clip file whose end is damaged
  std::string Error;      // why nothing opened
};

// "channels 0 to 3", or "channel 0 only": the valid range for messages.
inline std::string ChannelRange(std::size_t channels) {
  if (channels == 1) return "channel 0 only";
  return "channels 0 to " + std::to_string(channels == 0 ? 0 : channels - 1);
}

// Empty when time lies within the time covered by one of sources; else a
// message that names the range each covers ("--at" outside every clip must
// not quietly show the nearest picture).
// sources: any range of IQuernBasicSource pointers (or of a derived kind).
template <class TSources>
std::string TimeOutsideClips(const TSources& sources, TDateTime time) {
  constexpr const char* kPattern = "yyyy/mm/dd hh:nn:ss.zzz";
  std::string ranges;
  for (IQuernBasicSource* source : sources) {
    TTimeSegments segments;
    source->GetSegments(segments);
    for (const TTimeSegment& segment : segments) {
      // Compared to the millisecond: a time typed to the millisecond of a
      // clip's first or last frame is inside it.
      if (MillisecondsBetween(time, segment.Start) == 0 || MillisecondsBetween(time, segment.End) == 0 ||
          (time >= segment.Start && time <= segment.End))
        return {};
      ranges += (ranges.empty() ? "" : ", ") + FormatDateTime(kPattern, segment.Start) + " to " +
                FormatDateTime(kPattern, segment.End);
    }
  }
  return FormatDateTime(kPattern, time) + " lies outside every clip; the clips cover " +
         (ranges.empty() ? std::string("no time") : ranges);
}

inline TOpenedFile OpenClipFile(const std::string& path) {
  TOpenedFile opened;
  const TFileDiagnosis diagnosis = DiagnoseFile(path);
  if (!diagnosis.Openable()) {
    opened.Unopenable = true;
    opened.Error = diagnosis.Text;
    return opened;
  }
  TFileOpenOptions options;
  options.ExtractSections = false;
  options.QuietVendorLoad = true;
  ospry::TOpenedFile found = OpenVideoFile(path, options);
  if (!found.UnreadableClips.empty()) {
    opened.Error = "Clip " + std::to_string(found.UnreadableClips.front()) + " of the multi-clip file cannot be read";
    return opened;
  }
  switch (found.Kind) {
    case TOpenedKind::kNothing:
      opened.Damaged = found.Damaged;
      opened.Error = found.Damaged ? found.Error : std::string(kUnknownFileType) + ": " + diagnosis.Text;
      return opened;
    case TOpenedKind::kRawVendor:
      opened.RawVendor = true;
      opened.Error = "Raw vendor recordings are decoded only inside the vendor library";
      return opened;
    case TOpenedKind::kMultiClip:
    case TOpenedKind::kClipFile:
    case TOpenedKind::kMpegFile:
      break;
  }
  // Every source but a raw vendor recording's is a video source.
  for (auto& source : found.Sources)
    opened.Sources.emplace_back(static_cast<IQuernVideoSource*>(source.release()));
  opened.MultiClip = found.Kind == TOpenedKind::kMultiClip;
  opened.SyncPlay = found.SyncPlay;
  opened.Splitter = std::move(found.Splitter);
  return opened;
}

}  // namespace ospry::clip
