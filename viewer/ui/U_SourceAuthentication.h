#pragma once
// The authentication run of the open file, as the authentication dialog shows
// it: the frames of every open source that can be authenticated, then the
// file checksum, with the dialog's texts (U_Authenticate.h). No Qt.
//
// Differences from checking a file by name (AuthenticateFile): the sources
// are the ones open in the viewer, and every checksum is computed through the
// file handle they read, never by opening the file again by name, so the file
// that was checked is the file that plays. A file that cannot be read is a
// "File error". Any file comparison counts as something authenticated, so a
// multi-clip file without clips still reports its file result.
//
// Error policy: results only; nothing throws.
// Threading: runs entirely on the calling thread (the dialog's worker); the
// step event is called there. The sources are only read by position, so the
// run may overlap paused players. cancel may be set from any thread; the run
// then stops within one frame or one 1 MiB block and reports Cancelled.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/sources/U_Interfaces.h"

namespace ospry {

class TClipSplitter;

struct TSourceAuthenticationResult {
  bool Cancelled = false;
  std::int32_t SourcesChecked = 0;  // sources whose frames were checked
  std::int32_t Parts = 1;           // sources checked plus one for the file
  std::string FrameStatus;          // "Frames authenticated", "Frame error", "No frame authentication"
  std::string FileStatus;           // "File authenticated", "File error", "No file authentication"
  std::vector<std::string> Messages;
  // "Authentication successful", or the messages joined by CR LF.
  std::string Result;
};

// After each part: parts complete, parts in total, and the frame status so far
// (empty until a frame error is found).
using TAuthenticationStepEvent =
    std::function<void(std::int32_t partsDone, std::int32_t partsTotal, const std::string& frameStatus)>;

// splitter: the multi-clip splitter of the open file, or null.
TSourceAuthenticationResult AuthenticateSources(const TClipSplitter* splitter, const IQuernBasicSources& sources,
                                                const TAuthenticationStepEvent& onStep = {},
                                                const std::atomic<bool>* cancel = nullptr);

}  // namespace ospry
