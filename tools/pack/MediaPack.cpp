/*
 * Packs media files into clips. Each input is opened with FFmpeg; its first usable video stream
 * and, optionally, audio stream are chosen; the video is passed through a bitstream filter; and
 * packets become frames stamped in milliseconds from the recording's start. TMediaInput holds
 * frames in a small priority queue so the streams reach its sink interleaved by time.
 * PackMediaFiles checks the options, opens every input and settles each clip's start time before
 * anything is written. Inside WritePackage it then writes one container per input, in vendor
 * stream form or with native kinds, adding a multi-clip index when there are several inputs.
 */
#include "tools/pack/MediaPack.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "platform/Files.h"
#include "tools/pack/Pack.h"
#include "tools/writer/ClipWriter.h"
#include "tools/writer/vendor/VendorClip.h"
#include "tools/writer/vendor/VendorWriter.h"
#include "viewer/sources/U_MediaStreams.h"
#include "viewer/container/U_ClipSplitter.h"

namespace ospry::pack {

namespace {

// AudioKind maps AAC's header codec kind to this frame kind; other codecs use their header codec
// kind as the frame kind.
constexpr std::uint8_t kKindAac = 20;  // the stream kind of AAC frames

// Native frame types: ordinary pictures, key pictures and sound blocks.
constexpr std::uint8_t kTypeOther = 0;
constexpr std::uint8_t kTypeKey = 1;
constexpr std::uint8_t kTypeAudio = 3;

// Frames held back to put the streams of one input into time order; muxers
// interleave closely, this only evens out their small offsets.
constexpr std::size_t kReorderFrames = 64;
// Name of the section that carries the vendor library's bytes, in a single clip or once in a
// multi-clip file.
constexpr const char* kLibrarySectionName = "libVPlay.so";

// Deleters so the format context and packets are released on every early return.
struct TFormatCloser {
  void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct TPacketFreer {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatCloser>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFreer>;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The stream kind of an audio codec's frames: its header's codec kind,
// except AAC, whose frames are of kind 20.
std::uint8_t AudioKind(AVCodecID id) {
  const std::uint8_t codecKind = AudioCodecKind(id);
  return codecKind == kCodecKindAac ? kKindAac : codecKind;
}

// Only these codecs can go into the vendor format; kAudioNone marks an input's audio as unusable
// there.
std::uint16_t VendorAudioCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_MULAW:
      return vendor::kAudioMulaw;
    case AV_CODEC_ID_PCM_S16LE:
      return vendor::kAudioPcm16;
    default:
      return vendor::kAudioNone;
  }
}

// A frame ready to be stored, in the input's own terms.
struct TMediaFrame {
  // Offset in milliseconds from the origin that Open and StampMs keep.
  double stampMs = 0;  // from the recording's start
  std::int64_t sequence = 0;  // read order, which breaks ties
  bool isAudio = false;
  bool isKey = false;
  std::string data;
};

// A "later than" comparison turns std::priority_queue into a min-heap: the top is the earliest
// stamp and, among equal stamps, the frame read first.
struct TLaterFrame {
  bool operator()(const TMediaFrame& a, const TMediaFrame& b) const {
    return a.stampMs != b.stampMs ? a.stampMs > b.stampMs : a.sequence > b.sequence;
  }
};

using TFrameSink = std::function<bool(const TMediaFrame& frame, std::string& error)>;

// One media input: its chosen streams, the filter that makes its video
// readable by the decoders, and the frames read from it.
class TMediaInput {
public:
  // Opens path and chooses its streams; false with error when the input
  // cannot be read or holds nothing that can be packed.
  bool Open(const std::string& path, bool vendorFormat, bool withAudio, std::string& error);
  // Reads every packet and hands the frames to sink in recording order.
  bool ReadFrames(const TFrameSink& sink, std::string& error);

  const std::string& Path() const { return path_; }
  const AVCodecParameters& VideoParameters() const { return *context_->streams[video_]->codecpar; }
  const AVStream& VideoStream() const { return *context_->streams[video_]; }
  const AVCodecParameters* AudioParameters() const {
    return audio_ >= 0 ? context_->streams[audio_]->codecpar : nullptr;
  }
  // The creation time the recording carries, or kNoTime.
  TDateTime CreationTime() const;
  // Milliseconds from the start to the end of the last frame read.
  double EndMs() const { return endMs_; }

private:
  double StampMs(const AVPacket& packet, int streamIndex);
  bool Emit(TMediaFrame frame, const TFrameSink& sink, std::string& error);
  bool TakeVideo(AVPacket& packet, const TFrameSink& sink, std::string& error);

  std::string path_;
  TFormatPtr context_;
  TVideoBitstreamFilter filter_;
  // Largest presentation stamp so far; a picture shown before it means the
  // stream reorders its pictures (B-frames).
  std::int64_t maxPts_ = AV_NOPTS_VALUE;
  // Indexes of the chosen streams, -1 when none; audio_ stays -1 without withAudio.
  int video_ = -1;
  int audio_ = -1;
  // Nominal picture duration, used for video packets that lack a stamp or a duration.
  double frameMs_ = kDefaultFrameMs;
  // Subtracted from every stamp; when neither chosen stream has a start time, the first stamped
  // packet sets it.
  double originMs_ = 0;
  bool hasOrigin_ = false;
  double lastStampMs_[2] = {0, 0};  // per stream (video, audio), kept rising
  bool hasKey_ = false;  // a video key frame was stored
  double endMs_ = 0;
  // Stamp of the last frame handed to the sink; later frames are raised to at least this.
  double lastEmittedMs_ = 0;
  std::int64_t sequence_ = 0;
  std::priority_queue<TMediaFrame, std::vector<TMediaFrame>, TLaterFrame> pending_;
};

// A plain open comes first so that a missing or unreadable file is reported with the system's own
// error text.
bool TMediaInput::Open(const std::string& path, bool vendorFormat, bool withAudio, std::string& error) {
  path_ = path;
  {
    TReadFile probe;
    if (!probe.Open(path)) {
      error = path + ": cannot open (" + std::strerror(errno) + ")";
      return false;
    }
  }
  // Read the named local file only: without the prefix a name like
  // "pipe:0" would be taken as a protocol, and without the list a play list
  // inside the input could make it fetch other files or network addresses.
  AVDictionary* openOptions = nullptr;
  av_dict_set(&openOptions, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &openOptions);
  av_dict_free(&openOptions);
  if (opened < 0) {
    error = path + ": neither a clip file nor a media file that can be read (" + AvError(opened) + ")";
    return false;
  }
  context_.reset(raw);
  // Reads ahead to fill in codec parameters such as sizes, rates and video_delay, which the checks
  // below use.
  const int found = avformat_find_stream_info(context_.get(), nullptr);
  if (found < 0) {
    error = path + ": cannot read its streams (" + AvError(found) + ")";
    return false;
  }

  std::string videoCodecs;
  std::string audioCodecs;
  // The first usable stream of each type is chosen, but every stream's codec is listed for the
  // error messages; attached pictures are not counted as video.
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream* stream = context_->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      const bool usable = vendorFormat ? parameters->codec_id == AV_CODEC_ID_H264 : ContainerCarriesVideo(parameters->codec_id);
      if (usable && video_ < 0) video_ = static_cast<int>(i);
      videoCodecs += (videoCodecs.empty() ? "" : ", ") + CodecName(parameters->codec_id);
    }
    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      const bool usable = vendorFormat ? VendorAudioCodec(parameters->codec_id) != vendor::kAudioNone
                                       : AudioKind(parameters->codec_id) != 0;
      // Without withAudio no audio stream is chosen, and the check after the loop is skipped as
      // well.
      if (usable && audio_ < 0 && withAudio) audio_ = static_cast<int>(i);
      audioCodecs += (audioCodecs.empty() ? "" : ", ") + CodecName(parameters->codec_id);
    }
  }
  if (video_ < 0) {
    if (videoCodecs.empty()) {
      error = path + ": holds no video stream";
    } else if (vendorFormat) {
      error = path + ": the vendor format carries H.264 video only; this input's video is " + videoCodecs;
    } else {
      error = path + ": video in " + videoCodecs + " cannot be packed (H.264, MPEG-4 part 2 or Motion JPEG can; "
              "other codecs play only as MPEG files opened directly)";
    }
    return false;
  }
  // Sound that cannot be packed is an error rather than silently missing.
  if (withAudio && audio_ < 0 && !audioCodecs.empty()) {
    error = path + ": audio in " + audioCodecs + " cannot be packed (" +
            (vendorFormat ? "the vendor format carries G.711 µ-law or 16-bit PCM" : "G.711 µ-law, G.726 or AAC can") +
            "); --no-audio leaves the sound out";
    return false;
  }

  const AVStream& video = *context_->streams[video_];
  frameMs_ = FrameDurationMs(video);
  // The container stores one stamp per frame in decoding order, and its
  // player shows pictures as they are decoded: pictures that the stream
  // reorders would play out of order.
  if (video.codecpar->video_delay > 0) {
    error = path + ": its video has B-frames (pictures stored out of display order), which a clip cannot carry";
    return false;
  }
  std::string filterError;
  // Opened only after the video stream is chosen; TakeVideo sees nothing but this filter's output.
  if (!filter_.Open(video, filterError)) {
    error = path + ": " + filterError;
    return false;
  }

  // The origin is the earlier start of the two chosen streams: video starting at 1.2 s and audio
  // at 1.0 s give an origin of 1000 ms, so the first video frame is stamped 200 ms.
  for (int index : {video_, audio_}) {
    if (index < 0) continue;
    const AVStream* stream = context_->streams[index];
    if (stream->start_time == AV_NOPTS_VALUE) continue;
    const double ms = static_cast<double>(stream->start_time) * av_q2d(stream->time_base) * 1000.0;
    if (!std::isfinite(ms)) continue;
    originMs_ = hasOrigin_ ? std::min(originMs_, ms) : ms;
    hasOrigin_ = true;
  }
  return true;
}

// Format metadata comes before the video stream's; with duration 0, av_parse_time reads a date as
// microseconds since the Unix epoch.
TDateTime TMediaInput::CreationTime() const {
  auto fromTag = [](const AVDictionary* metadata) -> TDateTime {
    const AVDictionaryEntry* tag = av_dict_get(metadata, "creation_time", nullptr, 0);
    std::int64_t microseconds = 0;
    if (tag == nullptr || tag->value == nullptr || av_parse_time(&microseconds, tag->value, 0) < 0) return kNoTime;
    // Files written without a date often carry the epoch of their format.
    if (microseconds <= 0) return kNoTime;
    return UnixToDateTime(static_cast<double>(microseconds) / 1e6);
  };
  const TDateTime fromFormat = fromTag(context_->metadata);
  return fromFormat != kNoTime ? fromFormat : fromTag(context_->streams[video_]->metadata);
}

// The decoding stamp is preferred, since frames are stored in decoding order; the presentation
// stamp is used only when it is missing.
double TMediaInput::StampMs(const AVPacket& packet, int streamIndex) {
  const AVStream* stream = context_->streams[streamIndex];
  double& last = lastStampMs_[streamIndex == video_ ? 0 : 1];
  const std::int64_t ts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  // A packet with no stamp at all repeats the stream's last stamp if it is audio, or steps one
  // frame on if it is video.
  double ms = last;
  if (ts != AV_NOPTS_VALUE) {
    const double absolute = static_cast<double>(ts) * av_q2d(stream->time_base) * 1000.0;
    if (std::isfinite(absolute)) {
      if (!hasOrigin_) {
        originMs_ = absolute;
        hasOrigin_ = true;
      }
      ms = absolute - originMs_;
    }
  } else if (streamIndex == video_) {
    ms = last + frameMs_;
  }
  // Decoding order is stored order: a stamp never goes back within a stream.
  ms = std::max({ms, last, 0.0});
  // Video and audio each keep their own last stamp, so one stream never holds the other back.
  last = ms;
  // End is stamp plus duration; video without a duration lasts frameMs_, audio without one adds
  // nothing. A video stamp of 9960 ms with 40 ms frames gives EndMs 10000, and the max keeps a
  // shorter final packet from pulling it back.
  double durationMs = packet.duration > 0 ? static_cast<double>(packet.duration) * av_q2d(stream->time_base) * 1000.0 : 0;
  if (streamIndex == video_ && !(durationMs > 0)) durationMs = frameMs_;
  if (std::isfinite(durationMs)) endMs_ = std::max(endMs_, ms + durationMs);
  return ms;
}

// A frame leaves only once more than kReorderFrames wait, the earliest first; ReadFrames flushes
// whatever remains at the end.
bool TMediaInput::Emit(TMediaFrame frame, const TFrameSink& sink, std::string& error) {
  frame.sequence = sequence_++;
  pending_.push(std::move(frame));
  while (pending_.size() > kReorderFrames) {
    TMediaFrame next = pending_.top();
    pending_.pop();
    // Streams offset by more than the reorder window still give a stored
    // order that is sorted by time, which seeking relies on.
    next.stampMs = std::max(next.stampMs, lastEmittedMs_);
    lastEmittedMs_ = next.stampMs;
    if (!sink(next, error)) return false;
  }
  return true;
}

// Presentation stamps must not go back among the filtered packets; this checks the packets
// themselves, alongside Open's video_delay test.
bool TMediaInput::TakeVideo(AVPacket& packet, const TFrameSink& sink, std::string& error) {
  if (packet.pts != AV_NOPTS_VALUE) {
    if (maxPts_ != AV_NOPTS_VALUE && packet.pts < maxPts_) {
      error = path_ + ": its video has B-frames (pictures stored out of display order), which a clip cannot carry";
      return false;
    }
    maxPts_ = packet.pts;
  }
  TMediaFrame frame;
  // Each Motion JPEG picture stands alone, so every one is stored as a key frame.
  frame.isKey = (packet.flags & AV_PKT_FLAG_KEY) != 0 || VideoParameters().codec_id == AV_CODEC_ID_MJPEG;
  // Stamped before the key-frame test, so dropped pictures still advance the stream's last stamp
  // and EndMs.
  frame.stampMs = StampMs(packet, video_);
  // Pictures before the first key frame refer to pictures that are not
  // there; no decoder can show them.
  if (!frame.isKey && !hasKey_) return true;
  hasKey_ = true;
  frame.data.assign(reinterpret_cast<const char*>(packet.data), static_cast<std::size_t>(packet.size));
  return Emit(std::move(frame), sink, error);
}

// Video packets go through the filter, which is drained after each send; audio goes straight to
// Emit; packets of other streams and empty ones are dropped.
bool TMediaInput::ReadFrames(const TFrameSink& sink, std::string& error) {
  TPacketPtr packet(av_packet_alloc());
  TPacketPtr filtered(av_packet_alloc());
  if (!packet || !filtered) {
    error = path_ + ": out of memory";
    return false;
  }
  // One send may yield several packets or none; EAGAIN asks for more input, and EOF follows the
  // final flush.
  auto drainFilter = [&]() -> bool {
    while (true) {
      const int status = filter_.Receive(filtered.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) {
        error = path_ + ": cannot convert its video (" + AvError(status) + ")";
        return false;
      }
      // Empty filtered packets are skipped but still unreferenced before the next Receive.
      const bool ok = filtered->size <= 0 || TakeVideo(*filtered, sink, error);
      av_packet_unref(filtered.get());
      if (!ok) return false;
    }
  };

  while (true) {
    const int status = av_read_frame(context_.get(), packet.get());
    if (status == AVERROR_EOF) break;
    if (status < 0) {
      error = path_ + ": read error (" + AvError(status) + ")";
      return false;
    }
    const int index = packet->stream_index;
    bool ok = true;
    if (packet->size > 0 && index == video_) {
      const int sent = filter_.Send(packet.get());
      if (sent < 0) {
        error = path_ + ": cannot convert its video (" + AvError(sent) + ")";
        ok = false;
      } else {
        ok = drainFilter();
      }
    } else if (packet->size > 0 && index == audio_ && audio_ >= 0) {
      TMediaFrame frame;
      frame.isAudio = true;
      frame.stampMs = StampMs(*packet, audio_);
      frame.data.assign(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
      ok = Emit(std::move(frame), sink, error);
    }
    // Unreferenced before any error return, so the packet is empty when it is reused or freed.
    av_packet_unref(packet.get());
    if (!ok) return false;
  }
  // Sending null flushes the filter, so packets it still holds reach the queue before the queue is
  // emptied.
  filter_.Send(nullptr);
  if (!drainFilter()) return false;
  // Releases what is left with no size limit, keeping the same rule that a stamp never falls below
  // the last one emitted.
  while (!pending_.empty()) {
    TMediaFrame next = pending_.top();
    pending_.pop();
    next.stampMs = std::max(next.stampMs, lastEmittedMs_);
    lastEmittedMs_ = next.stampMs;
    if (!sink(next, error)) return false;
  }
  // Tested only after every frame has reached the sink, because dropping pictures before the first
  // key frame is not an error on its own.
  if (!hasKey_) {
    error = path_ + ": holds no video key frame, so nothing of it could be shown";
    return false;
  }
  return true;
}

// The recorder record and time of one input's clip.
struct TClipInfo {
  TDvrInfo info;
  TDateTime start = 0;
};

// The notice callback is optional; without one, notices are dropped.
void Notice(const TMediaPackOptions& options, bool warning, const std::string& text) {
  if (options.notice) options.notice(warning, text);
}

// Takes the file name without its extension ("cam 1.mp4" gives "cam 1") and warns when it is cut;
// a name made only of its extension is kept whole, and an empty name becomes kUnknownName.
std::string DefaultChannelName(const TMediaPackOptions& options, const std::string& path) {
  std::string name = ExtractFileName(path);
  const std::string ext = ExtractFileExt(name);
  if (!ext.empty() && ext.size() < name.size()) name.resize(name.size() - ext.size());
  if (name.size() > kMaxChannelNameChars) {
    const std::string cut = name.substr(0, kMaxChannelNameChars);
    Notice(options, true,
           path + ": the channel name \"" + name + "\" is cut to \"" + cut + "\", the " +
               std::to_string(kMaxChannelNameChars) + " characters a clip can hold (give --channel to choose one)");
    name = cut;
  }
  return name.empty() ? kUnknownName : name;
}

// Value i of a per-input option: its only value, the i-th, or none.
template <typename T>
const T* PerInput(const std::vector<T>& values, std::size_t i) {
  // CheckOptions allows only 0, 1 or one value per input, so values[i] is in range.
  if (values.empty()) return nullptr;
  return values.size() == 1 ? &values[0] : &values[i];
}

// How long the input plays, measured as the packing will stamp it: every
// packet is read (not decoded) once more.
bool MeasureDurationMs(const TMediaPackOptions& options, const std::string& path, double& ms, std::string& error) {
  // A separate TMediaInput read with a sink that keeps nothing, so the input that is later written
  // is not consumed.
  TMediaInput probe;
  if (!probe.Open(path, options.vendorFormat, options.withAudio, error)) return false;
  if (!probe.ReadFrames([](const TMediaFrame&, std::string&) { return true; }, error)) return false;
  ms = probe.EndMs();
  return true;
}

std::string Stamp(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value); }

bool ClipInfoFor(const TMediaPackOptions& options, std::size_t i, const TMediaInput& input, TClipInfo& clip,
                 std::string& error) {
  // Names that are not given become kUnknownName.
  clip.info.DvrName = options.recorderName.value_or(kUnknownName);
  clip.info.UserName = options.userName.value_or(kUnknownName);
  clip.info.HostName = options.hostName.value_or(kUnknownName);
  const std::string* channel = PerInput(options.channelNames, i);
  clip.info.ChannelName = channel != nullptr ? *channel : DefaultChannelName(options, input.Path());
  std::string source;
  // The start comes from --start, then the creation time, then the modification time minus the
  // duration, then the current time; the notice names which one was used.
  if (const TDateTime* start = PerInput(options.startTimes, i)) {
    clip.start = *start;
    source = "--start";
  } else if ((clip.start = input.CreationTime()) != kNoTime) {
    source = "the recording's creation time";
  } else if (const TDateTime modified = FileModifiedDateTime(input.Path()); modified != kNoTime) {
    // A file is last modified when its writing ended, one duration after
    // the recording started.
    double durationMs = 0;
    if (!MeasureDurationMs(options, input.Path(), durationMs, error)) return false;
    // A file modified at 12:00:10.000 with a 10.000 s duration starts at 12:00:00.000.
    clip.start = modified - MillisecondsToDays(durationMs);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", durationMs / 1000.0);
    source = "the file's modification time (" + Stamp(modified) + ") minus its duration (" + seconds + " s)";
  } else {
    clip.start = NowDateTime();
    source = "the current time (the file has no creation or modification time)";
  }
  Notice(options, false, input.Path() + ": starts at " + Stamp(clip.start) + ", from " + source);
  return true;
}

// Runs before any input is opened, so option errors appear without reading media.
bool CheckOptions(const TMediaPackOptions& options, std::string& error) {
  const std::size_t inputs = options.inputPaths.size();
  if (inputs == 0) {
    error = "no input given";
    return false;
  }
  if (inputs == 1 && options.mode) {
    error = "--mode applies to several inputs only; one input makes one clip";
    return false;
  }
  // The 255-character limit applies only when there are several inputs.
  if (inputs > 1 && options.description && options.description->size() > 255) {
    error = "the description of a multi-clip file holds at most 255 characters";
    return false;
  }
  for (const auto& [count, what] : {std::pair{options.channelNames.size(), "--channel"},
                                    std::pair{options.startTimes.size(), "--start"}}) {
    // A per-input option may be given 0 or 1 times, or exactly once per input; 3 --channel values
    // for 2 inputs are refused.
    if (count > 1 && count != inputs) {
      error = std::string(what) + " is given " + std::to_string(count) + " times for " + std::to_string(inputs) +
              " inputs; give it once for all or once per input";
      return false;
    }
  }
  struct TLimit {
    const char* what;
    const std::string* value;
    std::size_t limit;
  };
  std::vector<TLimit> limits = {
      {"recorder name", options.recorderName ? &*options.recorderName : nullptr, kMaxRecorderNameChars},
      {"user name", options.userName ? &*options.userName : nullptr, kMaxUserNameChars},
      {"host name", options.hostName ? &*options.hostName : nullptr, kMaxHostNameChars},
  };
  // Every --channel value is checked as well, not only the one used.
  for (const std::string& channel : options.channelNames) limits.push_back({"channel name", &channel, kMaxChannelNameChars});
  for (const TLimit& limit : limits) {
    if (limit.value != nullptr && limit.value->size() > limit.limit) {
      error = std::string("the ") + limit.what + " \"" + *limit.value + "\" is longer than the " +
              std::to_string(limit.limit) + " characters a clip can hold";
      return false;
    }
  }
  return true;
}

// The vendor stream header for an input's H.264 video and sound.
vendor::TStreamHeader VendorHeader(const TMediaInput& input) {
  vendor::TStreamHeader header;
  const AVCodecParameters& video = input.VideoParameters();
  // Clamped to the header's 16-bit fields; a negative (unknown) size becomes 0.
  header.width = static_cast<std::uint16_t>(std::clamp(video.width, 0, 65535));
  header.height = static_cast<std::uint16_t>(std::clamp(video.height, 0, 65535));
  const AVStream& stream = input.VideoStream();
  // The average frame rate is preferred and r_frame_rate used otherwise; when neither is positive,
  // the header keeps its own default rate.
  AVRational rate = stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0 ? stream.avg_frame_rate
                                                                                    : stream.r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    header.frameRateNum = static_cast<std::uint32_t>(rate.num);
    header.frameRateDen = static_cast<std::uint32_t>(rate.den);
  }
  if (const AVCodecParameters* audio = input.AudioParameters()) {
    header.audioCodec = VendorAudioCodec(audio->codec_id);
    // Channels are clamped to 1..8, bits per sample are set to 16 for every codec, and the sample
    // rate is kept at least 1.
    header.channels = static_cast<std::uint8_t>(std::clamp(audio->ch_layout.nb_channels, 1, 8));
    header.bitsPerSample = 16;
    header.sampleRate = static_cast<std::uint32_t>(std::max(audio->sample_rate, 1));
  }
  return header;
}

// Writes one input as one clip container at the output's position.
bool WriteInputContainer(TMediaInput& input, const TClipInfo& clip, const TMediaPackOptions& options,
                         const std::string* library, writer::TOutput& out, TDvrInfo& written, std::string& error) {
  writer::TContainerWriter container(out, false);
  const bool vendorFormat = options.vendorFormat;
  const AVCodecParameters* audio = input.AudioParameters();
  const std::uint8_t videoKind = VideoStreamKind(input.VideoParameters().codec_id);
  const std::uint8_t audioKind = audio != nullptr ? AudioKind(audio->codec_id) : 0;

  auto store = [&](const TMediaFrame& frame, std::string& sinkError) -> bool {
    // Each frame's millisecond offset, as days, is added to the clip's start.
    const TDateTime stamp = clip.start + MillisecondsToDays(frame.stampMs);
    if (vendorFormat) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.data.data());
      // Vendor frames carry whole milliseconds, rounded to the nearest.
      const std::int64_t stampMs = std::llround(frame.stampMs);
      const writer::TVendorFrame muxed =
          frame.isAudio ? writer::TVendorMuxer::AudioBlock(bytes, frame.data.size(), stampMs)
                        : writer::TVendorMuxer::VideoFrame(bytes, frame.data.size(), stampMs, frame.isKey);
      // Empty bytes from the muxer mean the frame did not fit the vendor format, and packing
      // stops.
      if (muxed.bytes.empty()) {
        sinkError = input.Path() + ": a frame of " + std::to_string(frame.data.size()) +
                    " bytes is larger than the vendor format allows";
        return false;
      }
      container.AddFrame(writer::kVendorStreamKind, muxed.ClipFrameType(), stamp, muxed.bytes);
    } else {
      // Native form: audio takes the kind from AudioKind, video the kind of its codec.
      const std::uint8_t kind = frame.isAudio ? audioKind : videoKind;
      const std::uint8_t type = frame.isAudio ? kTypeAudio : (frame.isKey ? kTypeKey : kTypeOther);
      container.AddFrame(kind, type, stamp, frame.data);
    }
    // Stop early on a full disk instead of reading the rest of the input.
    if (!out.Ok()) {
      sinkError = options.outputPath + ": cannot write (disk full or I/O error)";
      return false;
    }
    return true;
  };
  if (!input.ReadFrames(store, error)) return false;

  // In vendor form a single stream kind carries video and sound under one header; in native form
  // only the audio kind gets a header.
  if (vendorFormat) {
    container.AddHeader(writer::kVendorStreamKind, VendorHeader(input).Encode());
  } else if (audio != nullptr) {
    const std::vector<std::uint8_t> audioHeader = MakeAudioHeader(*audio);
    container.AddHeader(audioKind, std::string_view(reinterpret_cast<const char*>(audioHeader.data()), audioHeader.size()));
  }
  const TDateTime end = clip.start + MillisecondsToDays(input.EndMs());
  // One clip section covers every frame written, from index 0, and ends at the input's EndMs.
  container.AddClipOver(0, static_cast<std::int32_t>(container.Frames().size()), end);
  written = clip.info;
  written.StartTime = clip.start;
  written.EndTime = end;
  container.AddDvrInfo(written);
  // Only a single-input package passes the library here; a multi-clip file adds it once itself.
  if (library != nullptr) container.AddSection(writer::kVendorStreamKind, kLibrarySectionName, *library);
  container.SetDescription(options.description.value_or(""));
  if (!container.Finish()) {
    error = options.outputPath + ": cannot write (disk full or I/O error)";
    return false;
  }
  return true;
}

}  // namespace

bool ParseStartTime(const std::string& text, TDateTime& out) { return ParseCommandLineTime(text, out); }

bool PackMediaFiles(const TMediaPackOptions& options, std::string& error) {
  if (!CheckOptions(options, error)) return false;
  if (!FileExists(options.launcherPath)) {
    error = options.launcherPath + ": cannot read the launcher";
    return false;
  }
  std::string library;
  // The vendor library is read only in vendor form and only when a path is given.
  const bool carriesLibrary = options.vendorFormat && !options.libraryPath.empty();
  if (carriesLibrary && !ReadWholeFile(options.libraryPath, library)) {
    error = options.libraryPath + ": cannot read the vendor library";
    return false;
  }

  // Every input is opened and checked before anything is written.
  std::vector<std::unique_ptr<TMediaInput>> inputs;
  std::vector<TClipInfo> clips;
  for (std::size_t i = 0; i < options.inputPaths.size(); ++i) {
    auto input = std::make_unique<TMediaInput>();
    // Every input stays open until it is written, so with several inputs all of them are open at
    // once.
    if (!input->Open(options.inputPaths[i], options.vendorFormat, options.withAudio, error)) return false;
    TClipInfo clip;
    if (!ClipInfoFor(options, i, *input, clip, error)) return false;
    clips.push_back(clip);
    inputs.push_back(std::move(input));
  }

  const bool isMulti = inputs.size() > 1;
  return WritePackage(
      options.launcherPath, options.outputPath,
      [&](writer::TOutput& out, std::string& stepError) {
        if (!isMulti) {
          TDvrInfo written;
          return WriteInputContainer(*inputs[0], clips[0], options, carriesLibrary ? &library : nullptr, out,
                                     written, stepError);
        }
        writer::TMultiClipWriter multi(out);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          TDvrInfo written;
          if (!WriteInputContainer(*inputs[i], clips[i], options, nullptr, out, written, stepError)) return false;
          // Records the clip's information together with the output position right after its
          // container.
          multi.AddClip(written, out.Position());
        }
        // The library once for the whole file rather than once per clip.
        if (carriesLibrary) multi.AddSection(writer::kVendorStreamKind, kLibrarySectionName, library);
        // Without --mode, a multi-clip file is a play list.
        multi.SetMode(options.mode.value_or(kModePlayList));
        multi.SetDescription(options.description.value_or(""));
        if (!multi.Finish()) {
          stepError = options.outputPath + ": cannot write (disk full or I/O error)";
          return false;
        }
        return true;
      },
      error);
}

}  // namespace ospry::pack
