#include "FuzzMedia.h"

#include <algorithm>
#include <vector>

#include "tests/fuzz/FuzzInput.h"
#include "viewer/sources/U_MpegFile.h"
#include "viewer/sources/U_VendorFile.h"
#include "vplay/VendorFormat.h"

namespace ospry::fuzz {
namespace {

void DrainParser(vendor::TPsParser& parser) {
  vendor::TEsFrame frame;
  while (parser.Next(frame)) {
    if (frame.endOffset < frame.beginOffset) __builtin_trap();
  }
}

}  // namespace

int FuzzVendorStream(const std::uint8_t* data, std::size_t size) {
  vendor::TStreamHeader header;
  if (vendor::TStreamHeader::Decode(data, size, header)) {
    header.PcmChannels();
    header.PcmSampleRate();
    header.RoundedFrameRate();
    const std::string again = header.Encode();
    vendor::TStreamHeader decoded;
    if (!vendor::TStreamHeader::Decode(reinterpret_cast<const std::uint8_t*>(again.data()), again.size(), decoded))
      __builtin_trap();
  }
  if (size <= vendor::kStreamHeaderSize) return 0;
  const std::uint8_t* stream = data + vendor::kStreamHeaderSize;
  const std::size_t length = size - vendor::kStreamHeaderSize;
  // The first stream byte picks the piece size, so packets split at many
  // points are tried (single bytes are left to the unit tests: fed one at a
  // time, every input would cost the fuzzer a quadratic copy).
  const std::size_t piece = 7 + (stream[0] % 64) * 211;
  for (bool keepData : {true, false}) {
    vendor::TPsParser parser(keepData);
    parser.Reset(static_cast<std::int64_t>(vendor::kStreamHeaderSize));
    for (std::size_t at = 0; at < length; at += piece) {
      parser.Feed(stream + at, std::min(piece, length - at));
      DrainParser(parser);
    }
    parser.Flush();
    DrainParser(parser);
  }
  return 0;
}

int FuzzVendorFile(const std::uint8_t* data, std::size_t size, const std::string& libraryPath) {
  static TFuzzInputFile input;
  if (!input.Store(data, size)) return 0;
  TVendorFile source(1, input.Path(), libraryPath);
  TVideoSourceOptions options;
  options.FileName = input.Path();
  if (!source.Probe(options)) return 0;
  std::int32_t width = 0, height = 0;
  source.GetPictureSize(width, height);
  TTimeSegments segments;
  source.GetSegments(segments);
  if (source.Start(options)) {
    source.Faster();
    // A seek makes the library decode from the key frame before it up to
    // the target without pacing.
    source.Seek(source.StartTime() + (source.FileSeconds() * 0.75) / 86400.0);
    source.GetPosition();
    source.Stop();
  }
  return 0;
}

int FuzzMpegFile(const std::uint8_t* data, std::size_t size) {
  static TFuzzInputFile input;
  if (!input.Store(data, size)) return 0;
  TMpegFile source(1, input.Path());
  TVideoSourceOptions options;
  options.FileName = input.Path();
  if (!source.Probe(options) || !source.Start(options)) return 0;
  int width = 0, height = 0;
  source.GetPictureSize(width, height);
  std::vector<std::uint8_t> bytes;
  TFrameHeader header;
  TDateTime time = 0;
  std::int32_t id = 0;
  const auto readSome = [&](int limit) {
    for (int i = 0; i < limit; ++i) {
      if (source.ReadFrame(id, bytes, header, time) != kReadFrame) break;
    }
  };
  readSome(3000);
  source.Seek(source.GetStartTime() + 0.5);
  readSome(50);
  source.GoToEnd();
  readSome(50);
  source.Close();
  return 0;
}

}  // namespace ospry::fuzz
