#pragma once
// How streams demultiplexed by libavformat map onto stream kinds, the 13-byte
// audio header the audio decoder opens from, and the conversion of video
// packets into the start-code form the decoders read. The MPEG file source
// and the packing tool both use them, so a packed clip carries exactly the
// bytes a played MPEG file delivers. Functions are pure (any thread);
// TVideoBitstreamFilter is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/codec_par.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "viewer/sources/U_Interfaces.h"

namespace ospry {

constexpr std::uint8_t kCodecKindMulaw = 17;
constexpr std::uint8_t kCodecKindG726 = 18;
constexpr std::uint8_t kCodecKindAac = 19;
inline constexpr int kAudioHeaderBytes = 13;  // codec kind, channels, bit rate, sample rate
constexpr double kDefaultFrameMs = 40;

// The stream kind the MPEG file source gives a video codec: 3 (H.264), 15
// (MPEG-4 part 2), 16 (Motion JPEG), 10 (MPEG-1), 11 (MPEG-2), 12 (HEVC); 0
// for any other codec.
std::uint8_t VideoStreamKind(AVCodecID id);
// Whether a clip container can carry the codec (H.264, MPEG-4 part 2, Motion
// JPEG: the kinds a packed clip's player knows).
bool ContainerCarriesVideo(AVCodecID id);
// FFmpeg's short name of a codec ("vp9"), or "unknown".
std::string CodecName(AVCodecID id);
// The audio header's codec kind: 17 (G.711 µ-law), 18 (G.726) or 19 (AAC);
// 0 for any other codec.
std::uint8_t AudioCodecKind(AVCodecID id);
// Codec kind, channel count, bit rate (channels' bits per sample times the
// sample rate when the stream states none) and sample rate, little-endian.
std::vector<std::uint8_t> MakeAudioHeader(const AVCodecParameters& parameters);
// One frame's length from the stream's frame rate; kDefaultFrameMs when the
// stream has no rate between 1 and 10,000 ms a frame.
double FrameDurationMs(const AVStream& stream);

// Puts a video stream's packets into the form the decoders read, through
// FFmpeg's bitstream filters: MP4 and Matroska keep H.264 and HEVC parameter
// sets in the stream's configuration record and prefix every unit with its
// length (converted to start codes, parameter sets in front of key frames);
// those containers keep the MPEG-1/2 and MPEG-4 part 2 configuration headers
// aside as well (put in front of key frames). Streams already in start-code
// form pass unchanged, without a filter.
class TVideoBitstreamFilter {
public:
  TVideoBitstreamFilter();
  ~TVideoBitstreamFilter();
  TVideoBitstreamFilter(const TVideoBitstreamFilter&) = delete;
  TVideoBitstreamFilter& operator=(const TVideoBitstreamFilter&) = delete;

  // Chooses and opens the filter the stream needs. False with error (naming
  // the step that failed) when a needed filter cannot be opened.
  bool Open(const AVStream& stream, std::string& error);
  // Whether packets are converted at all.
  bool IsActive() const { return filter_ != nullptr; }
  // Hands packet over (its reference is taken; the packet is left empty);
  // null marks the end of the stream. Without a filter the packet is queued
  // as it is. Returns a negative FFmpeg error on failure.
  int Send(AVPacket* packet);
  // The next converted packet into packet (unreferenced first): 0, or
  // AVERROR(EAGAIN) when more input is needed, AVERROR_EOF after the end, or
  // another negative error.
  int Receive(AVPacket* packet);
  // Forgets packets in flight (after a seek).
  void Flush();

private:
  struct TBsfFreer { void operator()(AVBSFContext* filter) const noexcept; };
  struct TPacketFreer { void operator()(AVPacket* packet) const noexcept; };
  std::unique_ptr<AVBSFContext, TBsfFreer> filter_;
  std::unique_ptr<AVPacket, TPacketFreer> held_;  // the queued packet without a filter
  bool hasHeld_ = false;
  bool ended_ = false;
};

}  // namespace ospry
