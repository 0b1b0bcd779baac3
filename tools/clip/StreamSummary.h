#pragma once
// What the streams of a clip hold, tallied frame by frame for `info`: per
// stream kind its codec, frame counts by type, time span, picture size and
// rate, or sound format. Fed from a clip index, from the frames a source
// reads, or from a raw vendor recording. Not thread-safe.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"

namespace ospry::clip {

class TStreamSummary {
public:
  // readBytes gives the frame's bytes; it is called only for the first key
  // frame of a video stream (to learn the picture size).
  void AddFrame(std::uint8_t kind, std::uint8_t type, TDateTime stamp,
                const std::function<std::vector<std::uint8_t>()>& readBytes);
  // A stream header (the vendor's 40 bytes, or the 13-byte audio header).
  void AddHeader(std::uint8_t kind, const std::string& data);
  // The raw vendor recording's own header, pictures and sound blocks.
  void SetVendorHeader(const std::string& header) { AddHeader(2, header); }

  // One object per stream kind, in kind order.
  nlohmann::json ToJson() const;
  // The lines the text form prints, each without its indent.
  static std::vector<std::string> TextLines(const nlohmann::json& streams);

private:
  struct TStream {
    std::map<std::uint8_t, std::int64_t> types;
    std::int64_t frames = 0, pictures = 0, soundBlocks = 0;
    TDateTime first = kNoTime, last = kNoTime, firstPicture = kNoTime, lastPicture = kNoTime;
    int width = 0, height = 0;
    bool probed = false;
    std::string header;
  };
  std::map<std::uint8_t, TStream> streams_;
};

}  // namespace ospry::clip
