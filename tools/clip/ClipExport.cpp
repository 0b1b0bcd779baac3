/*
 * Copies the frames of one or more clip sources into an MP4 file without decoding or re-encoding
 * them, except for one trial decode of the first key frame to learn the picture size. ExportToMp4
 * builds a TExporter, which reads every source from its start, holds frames back until the cut's
 * start is reached, and then opens the tracks. Each packet is passed through its track, which
 * holds it until the next packet's time gives its duration. TMp4Output owns the libavformat
 * context and the temporary file, so its calls must run in the order Open, Start, Write, Finish; a
 * TMp4Output destroyed before Finish removes its temporary file.
 */
#include "tools/clip/ClipExport.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/Files.h"
#include "viewer/container/U_FrameNaming.h"

namespace ospry::clip {
namespace {

// A cut whose --from lies further than this many frames after its key frame
// is refused rather than buffered without bound.
constexpr std::size_t kMaxGroupFrames = 20000;
// The clip's audio header: byte 0 is the sound kind, bytes 1 to 4 are the channel count and bytes
// 9 to 12 are the sample rate, both little-endian (see AddSoundTrack).
constexpr int kAudioHeaderBytes = 13;
// Every time stamp is counted in milliseconds from origin_ until Flush rescales it to the stream's
// own time base.
constexpr AVRational kMillisecond{1, 1000};

struct TFrame {
  TFrameHeader header{};
  std::vector<std::uint8_t> data;
};

// Maps the stream kinds this exporter can copy to their codecs; any other kind gives
// AV_CODEC_ID_NONE, which IsPicture and ProbePictureSize take as "not video".
AVCodecID VideoCodec(std::uint8_t kind) {
  switch (kind) {
    case 3:
    case 5:
    case 6: return AV_CODEC_ID_H264;
    case 13:
    case 15: return AV_CODEC_ID_MPEG4;
    case 16: return AV_CODEC_ID_MJPEG;
    default: return AV_CODEC_ID_NONE;
  }
}

// A picture is a frame of a known video kind that is neither a sound frame nor a stream header.
bool IsPicture(const TFrameHeader& h) {
  return VideoCodec(h.StreamKind) != AV_CODEC_ID_NONE && !IsSoundFrame(h.StreamKind, h.FrameType) &&
         h.FrameType != kFrameStreamHeader;
}

// Assembles four bytes in little-endian order; the caller must make sure four bytes are readable
// at p.
std::int32_t Le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// The H.264 parameter sets (sequence and picture) of an Annex B access unit,
// with their start codes: the track's configuration.
std::vector<std::uint8_t> H264ParameterSets(const std::vector<std::uint8_t>& unit) {
  // Each SPS (type 7) and PPS (type 8) unit is copied behind a fresh four-byte start code; every
  // other unit is skipped.
  std::vector<std::uint8_t> sets;
  const std::size_t n = unit.size();
  std::size_t i = 0;
  // Returns the offset of the next 00 00 01 at or after from, or n when there is none, which ends
  // the loop.
  auto nextStart = [&](std::size_t from) {
    for (std::size_t k = from; k + 3 <= n; ++k)
      if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1) return k;
    return n;
  };
  i = nextStart(0);
  while (i < n) {
    // The unit's header byte sits right after the three-byte start code; its low five bits give
    // the unit type.
    const std::size_t payload = i + 3;
    std::size_t end = nextStart(payload);
    const std::size_t next = end;
    // A four-byte start code leaves a zero behind the previous unit.
    while (end > payload && unit[end - 1] == 0 && end < n) --end;
    // When a start code ends the buffer, there is no header byte to read.
    if (payload < n) {
      const int type = unit[payload] & 0x1F;
      if (type == 7 || type == 8) {
        static const std::uint8_t kStart[] = {0, 0, 0, 1};
        sets.insert(sets.end(), kStart, kStart + 4);
        sets.insert(sets.end(), unit.begin() + static_cast<std::ptrdiff_t>(payload),
                    unit.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    i = next;
  }
  return sets;
}

// The MPEG-4 part 2 configuration (everything before the first picture's
// start code) that the clip carries in front of key frames.
std::vector<std::uint8_t> Mpeg4Configuration(const std::vector<std::uint8_t>& frame) {
  // Scans for 00 00 01 B6, the start of the first picture; all bytes before it form the
  // configuration. A frame without one gives an empty configuration, and the stream then has no
  // extradata.
  for (std::size_t k = 0; k + 4 <= frame.size(); ++k)
    if (frame[k] == 0 && frame[k + 1] == 0 && frame[k + 2] == 1 && frame[k + 3] == 0xB6)
      return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(k)};
  return {};
}

struct TCodecContextDeleter {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct TFrameDeleter {
  void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};

// libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes behind the extradata, so the buffer
// comes from av_mallocz. The codec parameters own it from then on and free it with themselves.
bool SetExtradata(AVCodecParameters& par, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return true;
  par.extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par.extradata == nullptr) return false;
  std::copy(bytes.begin(), bytes.end(), par.extradata);
  par.extradata_size = static_cast<int>(bytes.size());
  return true;
}

// Picture size and format, from decoding the first key frame.
bool ProbePicture(AVCodecParameters& par, const TFrame& key, std::string& error) {
  const AVCodec* codec = avcodec_find_decoder(par.codec_id);
  std::unique_ptr<AVCodecContext, TCodecContextDeleter> context(codec ? avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, TPacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, TFrameDeleter> frame(av_frame_alloc());
  if (!context || !packet || !frame) {
    error = "no decoder for the clip's video";
    return false;
  }
  avcodec_parameters_to_context(context.get(), &par);
  // One thread; the null packet below drains the decoder, so the one frame sent in comes out at
  // once.
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0 ||
      av_new_packet(packet.get(), static_cast<int>(key.data.size())) < 0) {
    error = "the clip's video cannot be opened";
    return false;
  }
  std::copy(key.data.begin(), key.data.end(), packet->data);
  packet->flags |= AV_PKT_FLAG_KEY;
  avcodec_send_packet(context.get(), packet.get());
  // Sending a null packet puts the decoder into draining mode, so receive_frame can return the
  // buffered picture instead of asking for more input.
  avcodec_send_packet(context.get(), nullptr);
  if (avcodec_receive_frame(context.get(), frame.get()) < 0 || frame->width <= 0 || frame->height <= 0) {
    error = "the first key frame of the export cannot be decoded";
    return false;
  }
  par.width = frame->width;
  par.height = frame->height;
  par.format = frame->format;
  return true;
}

// The AudioSpecificConfig of AAC low complexity (or the profile an ADTS
// header names) at a sample rate and channel count.
std::vector<std::uint8_t> AacConfiguration(int objectType, int rateIndex, int channels) {
  // Packs a 5-bit object type, a 4-bit rate index and a 4-bit channel count, followed by three
  // zero bits. For example, (2, 3, 2) gives 0x1190, written as the bytes 0x11 0x90.
  const unsigned bits = (static_cast<unsigned>(objectType) << 11) | (static_cast<unsigned>(rateIndex) << 7) |
                        (static_cast<unsigned>(channels) << 3);
  return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits & 0xFF)};
}

// The position in this table is the AAC sampling-frequency index; a rate not in the table gives
// -1, and AddSoundTrack then leaves the sound out.
int AacRateIndex(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// Checks the 12-bit sync word 0xFFF with the layer bits at zero; the ID bit and the protection bit
// are ignored here.
bool IsAdts(const std::vector<std::uint8_t>& d) { return d.size() >= 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0; }

// The protection-absent bit: when it is set, the header has 7 bytes; when it is clear, a 2-byte
// CRC follows and the header has 9.
std::size_t AdtsHeaderBytes(const std::vector<std::uint8_t>& d) { return (d[1] & 0x01) ? 7 : 9; }

// Turns a local TDateTime into an ISO 8601 UTC text with six fractional digits. The fraction is
// rounded to whole milliseconds and then scaled, so, for example, 0.4567 s becomes ".457000".
std::string UtcCreationTime(TDateTime local) {
  const double unixSeconds = DateTimeToUnix(local);
  const time_t seconds = static_cast<time_t>(std::floor(unixSeconds));
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(std::lround((unixSeconds - std::floor(unixSeconds)) * 1000.0)) * 1000);
  return text;
}

// The output file: written under a private name beside the target, renamed
// at the end, removed on failure.
class TMp4Output {
public:
  // Finish clears temporary_ once the rename has succeeded, so only a file that is not complete is
  // deleted here.
  ~TMp4Output() {
    if (context_) {
      if (context_->pb) avio_closep(&context_->pb);
      avformat_free_context(context_);
    }
    if (!temporary_.empty()) DeleteFilePath(temporary_);
  }

  bool Open(const std::string& target, std::string& error) {
    target_ = target;
    // The temporary name is the target's folder and name with a leading dot and six characters
    // that mkstemp fills in. Staying in the same folder lets RenameFile replace the target in a
    // single step.
    std::string pattern = ExtractFilePath(target) + "." + ExtractFileName(target) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
      error = target + ": cannot write beside it (" + std::strerror(errno) + ")";
      return false;
    }
    // mkstemp makes the file private; the export gets the usual rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    // The descriptor is closed; Start opens the file again by this name through avio_open.
    temporary_ = pattern;
    // Streams are added to this context by the caller through Context() between Open and Start.
    if (avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr) < 0 || context_ == nullptr) {
      error = "the MP4 writer is missing";
      return false;
    }
    return true;
  }

  AVFormatContext* Context() { return context_; }

  // The streams must be complete before this call, because writing the header fixes the track
  // layout; options is consumed by libavformat.
  bool Start(AVDictionary** options, std::string& error) {
    if (avio_open(&context_->pb, temporary_.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(context_, options) < 0) {
      error = target_ + ": cannot write the MP4 header";
      return false;
    }
    return true;
  }

  bool Write(AVPacket* packet, std::string& error) {
    const int status = av_interleaved_write_frame(context_, packet);
    if (status < 0) {
      char reason[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(status, reason, sizeof reason);
      error = target_ + ": cannot write (" + reason + ")";
      return false;
    }
    return true;
  }

  // The trailer and the close come first, so the target is replaced only by a file whose last byte
  // has been flushed.
  bool Finish(std::string& error) {
    if (av_write_trailer(context_) < 0 || avio_closep(&context_->pb) < 0) {
      error = target_ + ": cannot write (disk full or I/O error)";
      return false;
    }
    if (!RenameFile(temporary_, target_)) {
      error = target_ + ": cannot be replaced";
      return false;
    }
    temporary_.clear();
    return true;
  }

private:
  std::string target_;
  std::string temporary_;
  AVFormatContext* context_ = nullptr;
};

// Holds each stream's last packet back until the next one gives its length.
struct TTrack {
  // Null for the sound track when no sound is exported; Write and Run check for this before they
  // use it.
  AVStream* stream = nullptr;
  std::unique_ptr<AVPacket, TPacketDeleter> pending{av_packet_alloc()};
  bool hasPending = false;
  std::int64_t lastDts = AV_NOPTS_VALUE;  // of the newest packet, held back or written
  // Milliseconds; the default of 40 is used only when a track gets a single packet, whose length
  // no later packet can give.
  std::int64_t lastDuration = 40;
};

class TExporter {
public:
  TExporter(const TExportRequest& request, TExportResult& result, std::string& error)
      : request_(request), result_(result), error_(error) {}

  // The picture output starts inside Take once the cut's start is reached, so started_ stays false
  // when no picture at or after From was met before To or the end of the sources.
  bool Run() {
    if (!output_.Open(request_.OutputPath, error_)) return false;
    RangeForProgress();
    for (IQuernVideoSource* source : request_.Sources) {
      if (!ReadSource(*source)) return false;
      if (stopped_) break;
    }
    if (!started_) {
      error_ = "no picture to export" + std::string(request_.From != kNoTime || request_.To != kNoTime
                                                        ? " between --from and --to"
                                                        : "");
      return false;
    }
    // The last packet of each track is still held back and is written here with the duration of
    // the packet before it.
    if (!Flush(video_) || (audio_.stream && !Flush(audio_))) return false;
    if (request_.Progress) request_.Progress(1.0);
    return output_.Finish(error_);
  }

private:
  // Where From or To is not given, the progress range reaches from the earliest segment start to
  // the latest segment end of all sources.
  void RangeForProgress() {
    rangeStart_ = request_.From;
    rangeEnd_ = request_.To;
    for (IQuernVideoSource* source : request_.Sources) {
      TTimeSegments segments;
      source->GetSegments(segments);
      for (const TTimeSegment& s : segments) {
        if (request_.From == kNoTime && (rangeStart_ == kNoTime || s.Start < rangeStart_)) rangeStart_ = s.Start;
        if (request_.To == kNoTime && (rangeEnd_ == kNoTime || s.End > rangeEnd_)) rangeEnd_ = s.End;
      }
    }
  }

  // Reads from the start at normal speed. A source is left after 1000 reads in a row that give no
  // frame, or when it reports being past its end or before its start; the idle count starts again
  // after every frame.
  bool ReadSource(IQuernVideoSource& source) {
    source.SetSpeed(1);
    source.GoToStart();
    TFrame frame;
    std::int32_t sourceId = 0;
    TDateTime time = 0;
    for (int idle = 0; idle < 1000 && !stopped_;) {
      const TReadResult read = source.ReadFrame(sourceId, frame.data, frame.header, time);
      if (read == kReadPastEnd || read == kReadBeforeStart) break;
      if (read != kReadFrame) {
        ++idle;
        continue;
      }
      idle = 0;
      if (!Take(frame)) return false;
    }
    return true;
  }

  // A stamp in the same millisecond as the limit does not count as past it, so a time typed to the
  // millisecond includes that frame. With no limit, nothing is beyond it.
  bool Beyond(TDateTime stamp, TDateTime limit) const {
    return limit != kNoTime && stamp > limit && MillisecondsBetween(stamp, limit) > 0;
  }

  bool Take(const TFrame& frame) {
    const TFrameHeader& h = frame.header;
    // Header frames are never written. The last sound header seen before the output starts decides
    // the sound track in StartOutput.
    if (h.FrameType == kFrameStreamHeader || h.FrameType == kFrameAudioHeader) {
      if (IsSoundKind(h.StreamKind) && frame.data.size() >= static_cast<std::size_t>(kAudioHeaderBytes))
        audioHeader_.assign(frame.data.begin(), frame.data.begin() + kAudioHeaderBytes);
      return true;
    }
    if (h.StreamKind == 2) {
      error_ = "clips in the vendor stream format cannot be exported without re-encoding";
      return false;
    }
    const bool picture = IsPicture(h);
    const bool sound = !picture && IsSoundFrame(h.StreamKind, h.FrameType);
    if (!picture && !sound) return true;
    // The first frame after To stops the whole export, including the sources that come after this
    // one.
    if (Beyond(h.Stamp, request_.To)) {
      stopped_ = true;
      return true;
    }
    if (started_) return Write(frame);

    // Before the start: keep the group since the last key frame, so that
    // the export begins at the key frame at or before --from.
    const bool key = picture && h.FrameType == kFrameKey;
    const bool past = Beyond(h.Stamp, request_.From);
    // A key frame at or before From begins a new group. A key frame already past From is appended
    // instead, and that picture then starts the output.
    if (key && !past) group_.clear();
    if (group_.empty() && !key) return true;  // nothing can be decoded yet
    if (group_.size() >= kMaxGroupFrames) {
      error_ = "no key frame within " + std::to_string(kMaxGroupFrames) + " frames before --from";
      return false;
    }
    group_.push_back(frame);
    // The output starts with the first picture that is past From, in From's millisecond, or
    // anywhere when there is no From. For example, with key frames at 0 s and 10 s, a picture
    // every second and From at 5.0 s, the group from 0 s is written once the 5 s picture arrives.
    if (!picture || (!past && request_.From != kNoTime && MillisecondsBetween(h.Stamp, request_.From) != 0)) return true;
    started_ = true;
    if (!StartOutput(group_.front())) return false;
    for (const TFrame& kept : group_)
      if (!Write(kept)) return false;
    group_.clear();
    return true;
  }

  // Called once. It takes the codec, configuration and picture size from the group's key frame and
  // adds the sound track, if any, before the header is written.
  bool StartOutput(const TFrame& key) {
    AVFormatContext* context = output_.Context();
    const AVCodecID codec = VideoCodec(key.header.StreamKind);
    if (avformat_query_codec(context->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
      error_ = "MP4 cannot carry " + StreamKindName(key.header.StreamKind) + " video";
      return false;
    }
    video_.stream = avformat_new_stream(context, nullptr);
    if (video_.stream == nullptr) return OutOfMemory();
    AVCodecParameters& par = *video_.stream->codecpar;
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = codec;
    const std::vector<std::uint8_t> configuration = codec == AV_CODEC_ID_H264    ? H264ParameterSets(key.data)
                                                    : codec == AV_CODEC_ID_MPEG4 ? Mpeg4Configuration(key.data)
                                                                                 : std::vector<std::uint8_t>{};
    if (!SetExtradata(par, configuration)) return OutOfMemory();
    if (!ProbePicture(par, key, error_)) return false;
    video_.stream->time_base = kMillisecond;
    result_.VideoCodec = StreamKindName(key.header.StreamKind);
    // This key frame's stamp becomes time zero for every packet of both tracks.
    origin_ = key.header.Stamp;

    // The sound track is added only here, so sound with no header seen before the first picture
    // gets no track and is left out in Write.
    if (!soundKind_ && audioHeader_.size() == static_cast<std::size_t>(kAudioHeaderBytes)) soundKind_ = audioHeader_[0];
    if (soundKind_ != 0) AddSoundTrack();

    AVDictionary* metadata = nullptr;
    // The recording time of the first picture: the clip's start when the
    // export is not cut.
    av_dict_set(&metadata, "creation_time", UtcCreationTime(origin_).c_str(), 0);
    av_dict_set(&metadata, "recorder", request_.Recorder.c_str(), 0);
    av_dict_set(&metadata, "channel", request_.Channel.c_str(), 0);
    if (!request_.Description.empty()) av_dict_set(&metadata, "description", request_.Description.c_str(), 0);
    av_dict_set(&metadata, "title", (request_.Channel + " " + FormatDateTime("yyyy/mm/dd hh:nn:ss", origin_)).c_str(), 0);
    // The format context takes this dictionary over and frees it with itself.
    context->metadata = metadata;
    AVDictionary* options = nullptr;
    // Free-form keys (recorder, channel) are kept only as metadata tags.
    av_dict_set(&options, "movflags", "+use_metadata_tags", 0);
    const bool ok = output_.Start(&options, error_);
    av_dict_free(&options);
    return ok;
  }

  // The sound goes in only when MP4 can carry its codec; AAC needs its
  // configuration, from an ADTS header or from the clip's audio header.
  void AddSoundTrack() {
    // The 13-byte audio header is guaranteed by the length check in StartOutput.
    const std::int32_t channels = Le32(audioHeader_.data() + 1);
    const std::int32_t rate = Le32(audioHeader_.data() + 9);
    const AVCodecID codec = soundKind_ == 17   ? AV_CODEC_ID_PCM_MULAW
                            : soundKind_ == 18 ? AV_CODEC_ID_ADPCM_G726
                            : soundKind_ == 19 ? AV_CODEC_ID_AAC
                                               : AV_CODEC_ID_NONE;
    const std::string name = soundKind_ == 19 ? "AAC" : StreamKindName(soundKind_);
    // Only AAC with a tabled rate and 1 to 7 channels is added; kinds 17 and 18 always end here
    // with a notice.
    if (codec != AV_CODEC_ID_AAC || avformat_query_codec(output_.Context()->oformat, codec, FF_COMPLIANCE_NORMAL) != 1 ||
        AacRateIndex(rate) < 0 || channels < 1 || channels > 7) {
      result_.Notice = "the sound (" + name + ") is left out: MP4 cannot carry it without re-encoding";
      return;
    }
    audio_.stream = avformat_new_stream(output_.Context(), nullptr);
    if (audio_.stream == nullptr) return;
    AVCodecParameters& par = *audio_.stream->codecpar;
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = codec;
    par.sample_rate = rate;
    av_channel_layout_default(&par.ch_layout, channels);
    // Each AAC frame carries 1024 samples.
    par.frame_size = 1024;
    // Object type 2 is AAC low complexity, as the configuration comment above says.
    SetExtradata(par, AacConfiguration(2, AacRateIndex(rate), channels));
    audio_.stream->time_base = kMillisecond;
  }

  bool OutOfMemory() {
    error_ = "out of memory";
    return false;
  }

  // Holds the frame as its track's pending packet and writes out the packet that was pending
  // before it.
  bool Write(const TFrame& frame) {
    const TFrameHeader& h = frame.header;
    const bool picture = IsPicture(h);
    TTrack& track = picture ? video_ : audio_;
    if (!picture) {
      // Kind 20 is treated as kind 19; the first sound frame sets soundKind_ when no header has
      // set it.
      if (soundKind_ == 0) soundKind_ = h.StreamKind == 20 ? 19 : h.StreamKind;
      if (track.stream == nullptr) {  // left out
        if (result_.Notice.empty())
          result_.Notice = "the sound (" + StreamKindName(h.StreamKind) + ") is left out: MP4 cannot carry it without "
                           "re-encoding";
        return true;
      }
    }
    std::size_t skip = 0;
    // ADTS headers are stripped because the MP4 track takes its configuration from the extradata
    // instead.
    if (!picture && IsAdts(frame.data)) skip = AdtsHeaderBytes(frame.data);
    if (frame.data.size() <= skip) return true;
    // TDateTime counts days, so the difference is scaled to milliseconds; for example, a frame 0.5
    // s after the origin gets 500.
    std::int64_t dts = std::llround((h.Stamp - origin_) * kMsPerDay);
    // Equal or earlier stamps are pushed to 1 ms after the last one, because the muxer rejects
    // decoding times that do not increase.
    if (track.lastDts != AV_NOPTS_VALUE && dts <= track.lastDts) dts = track.lastDts + 1;  // stamps never go back
    // The new stamp ends the previous packet, which becomes that packet's duration.
    if (!Flush(track, dts)) return false;
    track.lastDts = dts;
    AVPacket* packet = track.pending.get();
    if (av_new_packet(packet, static_cast<int>(frame.data.size() - skip)) < 0) return OutOfMemory();
    std::copy(frame.data.begin() + static_cast<std::ptrdiff_t>(skip), frame.data.end(), packet->data);
    packet->stream_index = track.stream->index;
    // Presentation time equals decoding time, since the stamps are in stored order.
    packet->dts = packet->pts = dts;
    // Every sound block and every Motion JPEG picture stands alone, so each is marked as a key
    // packet.
    if (!picture || h.FrameType == kFrameKey || VideoCodec(h.StreamKind) == AV_CODEC_ID_MJPEG)
      packet->flags |= AV_PKT_FLAG_KEY;
    track.hasPending = true;
    if (picture) {
      ++result_.Pictures;
      if (result_.FirstStamp == kNoTime) result_.FirstStamp = h.Stamp;
      result_.LastStamp = h.Stamp;
      ReportProgress(h.Stamp);
    } else {
      ++result_.SoundBlocks;
    }
    return true;
  }

  // Writes the track's held-back packet, whose length ends at nextDts (or,
  // for the last packet, lasts as long as the one before it).
  bool Flush(TTrack& track, std::int64_t nextDts = AV_NOPTS_VALUE) {
    if (!track.hasPending) return true;
    AVPacket* packet = track.pending.get();
    // For example, packets at 0 and 40 give the first a duration of 40; the floor of 1 covers
    // stamps that were pushed forward.
    if (nextDts != AV_NOPTS_VALUE) track.lastDuration = std::max<std::int64_t>(1, nextDts - packet->dts);
    packet->duration = track.lastDuration;
    // avformat_write_header may replace the stream's time base, so the millisecond values are
    // converted to it here.
    av_packet_rescale_ts(packet, kMillisecond, track.stream->time_base);
    track.hasPending = false;
    return output_.Write(packet, error_);  // takes the packet's data and resets it
  }

  void ReportProgress(TDateTime stamp) {
    // Nothing is reported without a known, non-empty range.
    if (!request_.Progress || rangeStart_ == kNoTime || rangeEnd_ == kNoTime || rangeEnd_ <= rangeStart_) return;
    const double fraction = std::clamp((stamp - rangeStart_) / (rangeEnd_ - rangeStart_), 0.0, 1.0);
    // Reports only steps of at least 1 %; for example, over a range of 100 s, a picture at 37.4 s
    // reports 0.374 when the last report was 0.36 or less.
    if (fraction - lastProgress_ < 0.01) return;
    lastProgress_ = fraction;
    request_.Progress(fraction);
  }

  const TExportRequest& request_;
  TExportResult& result_;
  std::string& error_;
  TMp4Output output_;
  TTrack video_, audio_;
  // The frames since the last key frame before From; emptied once the output starts.
  std::vector<TFrame> group_;
  std::vector<std::uint8_t> audioHeader_;
  std::uint8_t soundKind_ = 0;  // the audio header's codec kind
  // Set once the first group is written; from then on, every frame in range goes straight to
  // Write.
  bool started_ = false;
  // Set by the first picture or sound frame after To; ends all reading.
  bool stopped_ = false;
  TDateTime origin_ = 0;
  TDateTime rangeStart_ = kNoTime, rangeEnd_ = kNoTime;
  double lastProgress_ = 0;
};

}  // namespace

// Builds codec parameters with no extradata, so an H.264 or MPEG-4 key frame decodes only if it
// carries its own configuration; the decoder's message is dropped.
bool ProbePictureSize(std::uint8_t kind, const std::vector<std::uint8_t>& keyFrame, int& width, int& height) {
  const AVCodecID codec = VideoCodec(kind);
  if (codec == AV_CODEC_ID_NONE || keyFrame.empty()) return false;
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> par(avcodec_parameters_alloc(),
                                                                        [](AVCodecParameters* p) {
                                                                          avcodec_parameters_free(&p);
                                                                        });
  if (!par) return false;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = codec;
  TFrame frame;
  frame.data = keyFrame;
  std::string error;
  if (!ProbePicture(*par, frame, error)) return false;
  width = par->width;
  height = par->height;
  return true;
}

bool ExportToMp4(const TExportRequest& request, TExportResult& result, std::string& error) {
  // The result is reset first, so that nothing from an earlier call remains when this one fails.
  result = TExportResult{};
  if (request.Sources.empty()) {
    error = "nothing to export";
    return false;
  }
  TExporter exporter(request, result, error);
  return exporter.Run();
}

}  // namespace ospry::clip
