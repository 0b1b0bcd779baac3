/*
 * Fuzz entry functions for the clip container. Each input goes into one shared in-memory file and
 * is read as a single container, at its full length and again cut short, or as a multi-clip file
 * split into clips. Every valid index is queried with edge-case times and stream kinds, and then
 * its frames are verified. The multi-clip path also authenticates the whole input, whether or not
 * the splitter accepted it.
 */
#include "FuzzTargets.h"

#include <cmath>
#include <limits>
#include <string>

#include "tests/fuzz/FuzzInput.h"
#include "viewer/container/U_Authenticate.h"
#include "viewer/container/U_ClipReader.h"
#include "viewer/container/U_ClipSplitter.h"
#include "viewer/container/U_Crc.h"
#include "viewer/container/U_IndexParser.h"

namespace ospry::fuzz {
namespace {

// Both entry functions share this file; each Store overwrites it.
TFuzzInputFile& Input() {
  static TFuzzInputFile input;
  return input;
}

void ExerciseIndex(const TReadFile& file, const TIndexParser& index) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN, negative and infinite times sit beside the index's own bounds; the last stamp is read
  // only when a frame exists.
  const double times[] = {0.0, -1.0, nan, std::numeric_limits<double>::infinity(), index.FirstClipStart(),
                          index.LastClipEnd(), index.FrameCount() > 0 ? index.Frame(index.LastFrameIndex()).Stamp : 1.0};
  for (double t : times) {
    index.FindFrame(0, index.FrameCount(), t);
    index.FindFrame(index.FrameCount() / 2, index.FrameCount(), t);
    index.ClipAt(t);
    index.FirstFrameOfClipAt(t);
  }
  std::string data;
  THeaderEntry entry;
  // Kinds run one past each end of the valid range.
  for (int kind = -1; kind <= kIndexStreamKinds + 1; ++kind) {
    index.GetHeaderData(kind, data);
    index.GetHeaderEntry(kind, entry);
  }
  TFrameCheck failure;
  VerifyIndexFrames(file, index, failure);
}

}  // namespace

int FuzzClipReader(const std::uint8_t* data, std::size_t size) {
  if (!Input().Store(data, size)) return 0;
  TReadFile file(Input().Path());
  // The second end cuts as many bytes as the first byte modulo 64, e.g. 70 cuts 6.
  const std::int64_t ends[] = {file.Size(), file.Size() - (size > 0 ? data[0] % 64 : 0)};
  for (std::int64_t end : ends) {
    TClipReader reader(file, end, false);
    if (reader.Valid()) ExerciseIndex(file, *reader.Index());
  }
  return 0;
}

int FuzzClipSplitter(const std::uint8_t* data, std::size_t size) {
  if (!Input().Store(data, size)) return 0;
  const std::string path = Input().Path();
  TClipSplitter splitter(path, false);
  if (splitter.Valid()) {
    for (const auto& clip : splitter.Clips()) {
      TClipReader reader(splitter.File(), clip.EndPosition, false);
      if (reader.Valid()) ExerciseIndex(splitter.File(), *reader.Index());
    }
  }
  AuthenticateFile(path);
  return 0;
}

}  // namespace ospry::fuzz
