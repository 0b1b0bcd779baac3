/*
 * Tallies the frames of a clip per stream kind as AddFrame and AddHeader are called: counts per
 * frame type, earliest and latest stamps, picture stamps, sound block counts, and a picture size
 * probed once from a video kind's first key frame. ToJson turns each stream into one JSON object,
 * deriving picture rate and duration from the picture stamps and the sound format from the stored
 * header. For kind 2 that header is decoded as the vendor stream header; for sound kinds, a
 * 13-byte audio header is read field by field. TextLines reads nothing but that JSON, so its keys
 * must match the ones ToJson writes.
 */
#include "tools/clip/StreamSummary.h"

#include <cmath>
#include <cstdio>

#include "tools/clip/ClipExport.h"
#include "viewer/container/U_FrameNaming.h"
#include "vplay/VendorFormat.h"

namespace ospry::clip {

namespace {

using nlohmann::json;

// Layout of the audio header: one codec byte, then three little-endian 32-bit fields (channels,
// bit rate, sample rate) at offsets 1, 5 and 9; a header of any other size is not decoded.
constexpr std::size_t kAudioHeaderBytes = 13;

// Folds the four bytes from the highest offset down, so bytes 80 3E 00 00 give 0x3E80 = 16000; the
// caller must ensure at + 4 does not exceed the string's size.
std::int32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

// Only these kinds have their first key frame (type 1) probed for a picture size; other non-zero,
// non-sound kinds still count pictures.
bool IsVideoKind(std::uint8_t kind) {
  return kind == 3 || kind == 5 || kind == 6 || kind == 13 || kind == 15 || kind == 16;
}

// The codec byte of the 13-byte audio header; an unknown value is printed as its number.
std::string AudioCodecName(std::uint8_t codecKind) {
  switch (codecKind) {
    case 17: return "G.711 mu-law";
    case 18: return "G.726";
    case 19: return "AAC";
    default: return "codec " + std::to_string(codecKind);
  }
}

// The vendor header's 16-bit audio codec; kAudioDefault's name also gives the format it stands
// for.
std::string VendorAudioName(std::uint16_t codec) {
  switch (codec) {
    case vendor::kAudioPcm16: return "16-bit PCM";
    case vendor::kAudioMulaw: return "G.711 mu-law";
    case vendor::kAudioDefault: return "16-bit PCM, 16,000 Hz mono";
    default: return "audio codec " + std::to_string(codec);
  }
}

// TDateTime counts days, so the day difference times kSecondsPerDay gives seconds.
double Seconds(TDateTime from, TDateTime to) { return (to - from) * kSecondsPerDay; }

// Fixed decimals through printf, so 25 with 2 digits gives "25.00" where std::to_string would
// print six decimals.
std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

// Every frame counts toward frames, types and the overall span; sound frames stop there, kind 0
// counts only in the span, and any other frame is a picture. A null readBytes skips the probe
// without marking it done, so a later key frame can still be probed.
void TStreamSummary::AddFrame(std::uint8_t kind, std::uint8_t type, TDateTime stamp,
                              const std::function<std::vector<std::uint8_t>()>& readBytes) {
  TStream& s = streams_[kind];
  ++s.frames;
  ++s.types[type];
  // Min and max rather than first and last seen, so frames fed out of time order still give the
  // true span.
  if (s.first == kNoTime || stamp < s.first) s.first = stamp;
  if (s.last == kNoTime || stamp > s.last) s.last = stamp;
  if (IsSoundFrame(kind, type)) {
    ++s.soundBlocks;
    return;
  }
  if (kind == 0) return;
  ++s.pictures;
  if (s.firstPicture == kNoTime || stamp < s.firstPicture) s.firstPicture = stamp;
  if (s.lastPicture == kNoTime || stamp > s.lastPicture) s.lastPicture = stamp;
  if (!s.probed && IsVideoKind(kind) && type == 1 && readBytes) {
    s.probed = true;
    ProbePictureSize(kind, readBytes(), s.width, s.height);
  }
}

// A later header for the same kind replaces the earlier one.
void TStreamSummary::AddHeader(std::uint8_t kind, const std::string& data) { streams_[kind].header = data; }

json TStreamSummary::ToJson() const {
  json out = json::array();
  for (const auto& [kind, s] : streams_) {
    json d = {{"kind", kind}, {"name", StreamKindName(kind)}, {"frames", s.frames}};
    json types = json::array();
    for (const auto& [type, count] : s.types)
      types.push_back({{"type", type}, {"name", FrameTypeName(type)}, {"count", count}});
    d["frameTypes"] = types;
    d["media"] = IsSoundKind(kind) ? "sound" : kind == 0 ? "other" : "video";
    if (s.first != kNoTime) {
      d["first"] = FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", s.first);
      d["firstIso"] = FormatIsoLocal(s.first);
      d["last"] = FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", s.last);
      d["lastIso"] = FormatIsoLocal(s.last);
    }
    // Pictures per second from the stamps; the duration includes the last
    // picture's own interval.
    double rate = 0;
    // Rate is (pictures − 1) over the span: 26 pictures stamped across 1.0 s give 25 per second;
    // one picture or equal stamps leave rate 0, so neither frameRate nor durationSeconds is
    // written.
    if (s.pictures > 1 && s.lastPicture > s.firstPicture)
      rate = static_cast<double>(s.pictures - 1) / Seconds(s.firstPicture, s.lastPicture);
    if (s.pictures > 0) {
      d["pictures"] = s.pictures;
      if (rate > 0) {
        d["frameRate"] = std::round(rate * 100) / 100;
        // With a 1.0 s span at 25 per second this gives 1.0 + 0.04 = 1.04 s, rounded to
        // milliseconds.
        d["durationSeconds"] = std::round((Seconds(s.firstPicture, s.lastPicture) + 1 / rate) * 1000) / 1000;
      }
    } else if (s.first != kNoTime) {
      // A stream without pictures takes its plain stamp span, with no trailing interval added.
      d["durationSeconds"] = std::round(Seconds(s.first, s.last) * 1000) / 1000;
    }
    if (s.soundBlocks > 0) d["soundBlocks"] = s.soundBlocks;
    if (s.width > 0) {
      d["width"] = s.width;
      d["height"] = s.height;
    }
    vendor::TStreamHeader vendorHeader;
    // A vendor header that decodes overrides any probed width and height; one that fails to decode
    // falls to the audio-header branch, which kind 2 reaches only if it is a sound kind.
    if (kind == 2 && vendor::TStreamHeader::Decode(reinterpret_cast<const std::uint8_t*>(s.header.data()),
                                                   s.header.size(), vendorHeader)) {
      d["videoCodec"] = vendorHeader.videoCodec == vendor::kVideoH264 ? "H.264" : "unknown";
      d["width"] = vendorHeader.width;
      d["height"] = vendorHeader.height;
      if (vendorHeader.frameRateDen > 0)
        d["headerFrameRate"] = std::round(100.0 * vendorHeader.frameRateNum / vendorHeader.frameRateDen) / 100;
      if (vendorHeader.HasAudio())
        d["sound"] = {{"codec", VendorAudioName(vendorHeader.audioCodec)},
                      {"channels", vendorHeader.PcmChannels()},
                      {"sampleRate", vendorHeader.PcmSampleRate()}};
    } else if (IsSoundKind(kind) && s.header.size() == kAudioHeaderBytes) {
      d["sound"] = {{"codec", AudioCodecName(static_cast<std::uint8_t>(s.header[0]))},
                    {"channels", Le32(s.header, 1)},
                    {"bitRate", Le32(s.header, 5)},
                    {"sampleRate", Le32(s.header, 9)}};
    }
    out.push_back(d);
  }
  return out;
}

// Reads only the keys ToJson writes; name, media, frames and frameTypes are present in every
// object it makes.
std::vector<std::string> TStreamSummary::TextLines(const json& streams) {
  std::vector<std::string> lines;
  for (const json& d : streams) {
    std::string line = d["name"].get<std::string>() + " " + d["media"].get<std::string>();
    if (d.contains("width")) line += ", " + std::to_string(d["width"].get<int>()) + "x" + std::to_string(d["height"].get<int>());
    if (d.contains("frameRate")) line += ", " + Fixed(d["frameRate"].get<double>(), 2) + " pictures/s";
    if (d.contains("durationSeconds")) line += ", " + Fixed(d["durationSeconds"].get<double>(), 3) + " s";
    if (d.contains("sound")) {
      const json& a = d["sound"];
      line += ", sound " + a["codec"].get<std::string>() + " " + std::to_string(a["channels"].get<int>()) +
              (a["channels"].get<int>() == 1 ? " channel " : " channels ") +
              std::to_string(a["sampleRate"].get<int>()) + " Hz";
      if (a.contains("bitRate")) line += " " + std::to_string(a["bitRate"].get<int>()) + " bit/s";
    }
    line += ": " + std::to_string(d["frames"].get<std::int64_t>()) + " frames (";
    bool firstType = true;
    for (const json& t : d["frameTypes"]) {
      line += (firstType ? "" : ", ") + std::to_string(t["count"].get<std::int64_t>()) + " " +
              t["name"].get<std::string>();
      firstType = false;
    }
    line += ")";
    // ToJson writes first and last together, so testing first alone is enough.
    if (d.contains("first")) line += ", " + d["first"].get<std::string>() + " - " + d["last"].get<std::string>();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace ospry::clip
