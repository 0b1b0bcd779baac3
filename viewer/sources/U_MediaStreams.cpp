/*
 * Maps libavformat codec ids onto the viewer's stream kinds and audio codec kinds, builds the
 * 13-byte audio header, and wraps FFmpeg's bitstream filters so video packets reach the decoders
 * in start-code form. TVideoBitstreamFilter::Open chooses between a real filter and a pass-through
 * that holds one packet in held_. Callers use the same Send-then-Receive-until-not-zero loop
 * either way. Flush resets both paths.
 */
#include "viewer/sources/U_MediaStreams.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace ospry {
namespace {

// Writes the low 32 bits least significant byte first; wider values are truncated, so 0x100000002
// writes 02 00 00 00.
void PutLe32(std::uint8_t* at, std::int64_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

std::uint8_t VideoStreamKind(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264:
      return kStreamKindH264;
    case AV_CODEC_ID_MPEG4:
      return kStreamKindMpeg4;
    case AV_CODEC_ID_MJPEG:
      return kStreamKindMjpeg;
    case AV_CODEC_ID_MPEG1VIDEO:
      return kStreamKindMpeg1;
    case AV_CODEC_ID_MPEG2VIDEO:
      return kStreamKindMpeg2;
    case AV_CODEC_ID_HEVC:
      return kStreamKindHevc;
    default:
      return 0;
  }
}

bool ContainerCarriesVideo(AVCodecID id) {
  return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG;
}

std::string CodecName(AVCodecID id) {
  const char* name = avcodec_get_name(id);
  return name != nullptr ? name : "unknown";
}

std::uint8_t AudioCodecKind(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PCM_MULAW:
      return kCodecKindMulaw;
    case AV_CODEC_ID_ADPCM_G726:
      return kCodecKindG726;
    case AV_CODEC_ID_AAC:
      return kCodecKindAac;
    default:
      return 0;
  }
}

std::vector<std::uint8_t> MakeAudioHeader(const AVCodecParameters& parameters) {
  std::int64_t bitRate = parameters.bit_rate;
  // The fallback does not count channels: 8 bits per sample at 8000 Hz gives 64000.
  if (bitRate <= 0) bitRate = static_cast<std::int64_t>(parameters.bits_per_coded_sample) * parameters.sample_rate;
  // Zero-filled; byte 0 is the kind, 1-4 the channels, 5-8 the bit rate, 9-12 the sample rate.
  std::vector<std::uint8_t> header(kAudioHeaderBytes, 0);
  header[0] = AudioCodecKind(parameters.codec_id);
  PutLe32(header.data() + 1, parameters.ch_layout.nb_channels);
  PutLe32(header.data() + 5, bitRate);
  PutLe32(header.data() + 9, parameters.sample_rate);
  return header;
}

double FrameDurationMs(const AVStream& stream) {
  // avg_frame_rate is tried before r_frame_rate. For example, 25/1 gives 40 ms, while 2000/1 gives
  // 0.5 ms and is rejected.
  for (AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) {
      const double ms = 1000.0 * rate.den / rate.num;
      if (ms >= 1 && ms <= 10000) return ms;
    }
  }
  return kDefaultFrameMs;
}

// The free functions take a pointer to a pointer; only the local copy is nulled.
void TVideoBitstreamFilter::TBsfFreer::operator()(AVBSFContext* filter) const noexcept { av_bsf_free(&filter); }
void TVideoBitstreamFilter::TPacketFreer::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

// av_packet_alloc may return null; Open then fails with "out of memory".
TVideoBitstreamFilter::TVideoBitstreamFilter() : held_(av_packet_alloc()) {}
TVideoBitstreamFilter::~TVideoBitstreamFilter() = default;

namespace {

// A configuration record (ISO/IEC 14496-15) rather than start-code data:
// H.264's starts with version 1, HEVC's too (older writers put 0), while
// start-code extradata begins 00 00 01 or 00 00 00 01.
bool HoldsConfigurationRecord(const AVCodecParameters& parameters) {
  // Extradata shorter than 4 bytes counts as start-code data, so no filter is chosen.
  if (parameters.extradata == nullptr || parameters.extradata_size < 4) return false;
  const std::uint8_t* data = parameters.extradata;
  // For example, 01 64 00 1F is a record and 00 00 00 01 is a start code.
  const bool startCode = data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1));
  return !startCode;
}

const char* FilterFor(const AVCodecParameters& parameters) {
  switch (parameters.codec_id) {
    case AV_CODEC_ID_H264:
      return HoldsConfigurationRecord(parameters) ? "h264_mp4toannexb" : nullptr;
    case AV_CODEC_ID_HEVC:
      return HoldsConfigurationRecord(parameters) ? "hevc_mp4toannexb" : nullptr;
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
      // dump_extra is used only when there is extradata to put in front of key frames.
      return parameters.extradata_size > 0 ? "dump_extra" : nullptr;
    default:
      return nullptr;
  }
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

bool TVideoBitstreamFilter::Open(const AVStream& stream, std::string& error) {
  // Clears earlier state so a reopened stream starts fresh; a null filter name leaves filter_
  // empty, selecting the pass-through.
  filter_.reset();
  hasHeld_ = false;
  ended_ = false;
  if (!held_) {
    error = "out of memory";
    return false;
  }
  const char* name = FilterFor(*stream.codecpar);
  if (name == nullptr) return true;
  const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
  AVBSFContext* raw = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &raw) < 0) {
    error = std::string("the FFmpeg filter ") + name + " is not available";
    return false;
  }
  // Taking ownership at once means every later failure frees the context.
  std::unique_ptr<AVBSFContext, TBsfFreer> opened(raw);
  if (avcodec_parameters_copy(opened->par_in, stream.codecpar) < 0) {
    error = "out of memory";
    return false;
  }
  opened->time_base_in = stream.time_base;
  const int status = av_bsf_init(opened.get());
  if (status < 0) {
    error = "cannot convert its video (" + ErrorText(status) + ")";
    return false;
  }
  filter_ = std::move(opened);
  return true;
}

int TVideoBitstreamFilter::Send(AVPacket* packet) {
  // With a filter, a null packet reaches FFmpeg as its end-of-stream signal.
  if (filter_) return av_bsf_send_packet(filter_.get(), packet);
  // Without a filter, a null or empty packet marks the end; a held packet still comes out before
  // AVERROR_EOF.
  if (packet == nullptr || packet->size == 0) {
    ended_ = true;
    return 0;
  }
  // Only one packet is held, so each Send must be followed by Receive calls until they stop
  // returning 0.
  if (hasHeld_) return AVERROR(EAGAIN);
  av_packet_move_ref(held_.get(), packet);
  hasHeld_ = true;
  return 0;
}

int TVideoBitstreamFilter::Receive(AVPacket* packet) {
  // Unreferenced first so the packet holds no stale data on EAGAIN or EOF.
  av_packet_unref(packet);
  if (filter_) return av_bsf_receive_packet(filter_.get(), packet);
  if (hasHeld_) {
    av_packet_move_ref(packet, held_.get());
    hasHeld_ = false;
    return 0;
  }
  return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
}

void TVideoBitstreamFilter::Flush() {
  if (filter_) av_bsf_flush(filter_.get());
  // Drops the held packet and clears ended_ so reading can resume after a seek.
  av_packet_unref(held_.get());
  hasHeld_ = false;
  ended_ = false;
}

}  // namespace ospry
