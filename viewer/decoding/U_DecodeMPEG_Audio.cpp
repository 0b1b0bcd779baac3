/*
 * Decodes µ-law, G.726 and AAC audio frames with FFmpeg into interleaved signed 16-bit PCM. A
 * 13-byte header frame goes through ParseAudioHeader and OpenCodec, which close any earlier codec
 * and open a new one. Each later frame is sent as one packet, and every frame the codec returns is
 * added to pcm_ by AppendPcm. Decode then hands that block to the callback, or to the wave output
 * when no callback is set. pcmRate_ and pcmChannels_ are shared state: OpenCodec resets them to 0,
 * AppendPcm sets them from each decoded frame, and Decode falls back to the codec context when
 * they are still 0.
 */
#include "viewer/decoding/U_DecodeMPEG_Audio.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace ospry {

namespace {

// Assembles four bytes with byte 0 as the least significant, so 44 AC 00 00 gives 0xAC44 = 44100.
std::int32_t GetLe32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                                   (static_cast<std::uint32_t>(at[2]) << 16) |
                                   (static_cast<std::uint32_t>(at[3]) << 24));
}

// Inverse of GetLe32. A negative value is written as its two's-complement bits and reads back
// unchanged.
void PutLe32(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Any kind other than these three gives AV_CODEC_ID_NONE, and OpenCodec then leaves the decoder
// closed.
AVCodecID CodecForKind(std::uint8_t kind) {
  switch (kind) {
    case 17:
      return AV_CODEC_ID_PCM_MULAW;
    case 18:
      return AV_CODEC_ID_ADPCM_G726;
    case 19:
      return AV_CODEC_ID_AAC;
    default:
      return AV_CODEC_ID_NONE;
  }
}

// Limits beyond which a header is taken as garbage rather than handed to a
// codec that would size its buffers by it.
constexpr std::int32_t kMaxChannels = 8;
constexpr std::int32_t kMaxSampleRate = 384000;

}  // namespace

// Nothing is range-checked here; OpenCodec checks the values. The caller must supply at least 13
// readable bytes.
TAudioHeader ParseAudioHeader(const std::uint8_t* bytes) {
  TAudioHeader header;
  header.CodecKind = bytes[0];
  header.Channels = GetLe32(bytes + 1);
  header.BitRate = GetLe32(bytes + 5);
  header.SampleRate = GetLe32(bytes + 9);
  return header;
}

// Writes the same offsets ParseAudioHeader reads, so encoding a header and parsing it back gives
// equal fields.
std::array<std::uint8_t, kAudioHeaderBytes> EncodeAudioHeader(const TAudioHeader& header) {
  std::array<std::uint8_t, kAudioHeaderBytes> bytes{};
  bytes[0] = header.CodecKind;
  PutLe32(bytes.data() + 1, header.Channels);
  PutLe32(bytes.data() + 5, header.BitRate);
  PutLe32(bytes.data() + 9, header.SampleRate);
  return bytes;
}

// frame_ and pcm_ are allocated once and reused for every frame, and pcm_ is never resized by
// AppendPcm. Without a factory, wave_ stays null and every wave call is skipped.
TDecodeMPEG_Audio::TDecodeMPEG_Audio(TWindowHandle window, TWaveOutputFactory waveFactory)
    : TDecodeBase(window), frame_(av_frame_alloc()), pcm_(kMaxPcmBytes), apiMutex_(kFfmpegMutexName) {
  if (waveFactory) wave_ = waveFactory();
}

TDecodeMPEG_Audio::~TDecodeMPEG_Audio() { Close(); }

int TDecodeMPEG_Audio::Decode(const TFrameHeader& header, const std::uint8_t* payload) {
  // A negative DataSize is rejected here, before it can be used as a copy or packet size.
  if (payload == nullptr || header.DataSize < 0) return -1;
  if (header.FrameType == kFrameStreamHeader || header.FrameType == kFrameAudioHeader) {
    // Only a 13-byte header is recognised; anything else leaves the decoder
    // as it was.
    if (header.DataSize != kAudioHeaderBytes) return -1;
    std::memcpy(audioHeader_.data(), payload, kAudioHeaderBytes);
    // OpenCodec calls Close before it validates the header, so a 13-byte header with bad fields
    // still closes the codec that was open before.
    OpenCodec(ParseAudioHeader(audioHeader_.data()));
    return context_ ? 0 : -1;
  }
  // Data frames that arrive before a usable header, and empty data frames, decode nothing.
  if (!context_ || !frame_ || header.DataSize == 0) return -1;

  TAvPacketPtr packet(av_packet_alloc());
  // The payload is copied into a packet of its own, which av_new_packet allocates with the padding
  // FFmpeg expects past the data.
  if (!packet || av_new_packet(packet.get(), header.DataSize) < 0) return -1;
  std::memcpy(packet->data, payload, header.DataSize);

  // pcmBytes_ is reset for every packet, so each call delivers only this packet's sound.
  pcmBytes_ = 0;
  {
    // One packet per frame; whatever the codec leaves unconsumed is dropped.
    // Decoding on our own context takes no named mutex (opening does).
    if (avcodec_send_packet(context_.get(), packet.get()) < 0) return -1;
    // Drains every frame the codec has ready. Each frame is appended after the previous one until
    // the buffer is full.
    while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
      AppendPcm(frame_.get());
      av_frame_unref(frame_.get());
    }
  }
  // When no decoded frame has set the format since the codec opened, the context's rate and
  // channel count are reported instead of 0.
  if (pcmRate_ <= 0) {
    pcmRate_ = context_->sample_rate;
    pcmChannels_ = context_->ch_layout.nb_channels;
  }

  // The lock is held through the whole callback, so SetOnFrame cannot swap onFrame_ while it runs.
  std::unique_lock<TLock> guard(callbackLock_);
  if (!onFrame_) {
    // The wave output is not guarded by callbackLock_, so the lock is released before writing.
    guard.unlock();
    if (wave_) wave_->Write(pcm_.data(), pcmBytes_);
    return 1;
  }
  TFrameInfo info{};
  info.Window = Window;
  info.Stamp = header.Stamp;
  info.FrameType = header.FrameType;
  info.DataSize = pcmBytes_;
  info.IsAudio = true;
  info.AudioFormat.Valid = true;
  info.AudioFormat.SampleRate = pcmRate_;
  info.AudioFormat.Channels = pcmChannels_;
  // Assumes 16 bits per sample, for example 8000 Hz gives 128000.
  info.AudioFormat.BitsPerSecondPerChannel = pcmRate_ * 16;
  try {
    onFrame_(info, pcm_.data());
  } catch (...) {
    // A failing receiver loses this block only.
  }
  return 1;
}

void TDecodeMPEG_Audio::AppendPcm(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  // Frames without a layout, samples or rate add nothing and leave the reported format unchanged.
  if (channels <= 0 || frame->nb_samples <= 0 || frame->sample_rate <= 0) return;
  pcmRate_ = frame->sample_rate;
  pcmChannels_ = channels;
  const int bytesPerSample = 2 * channels;
  // Counts whole sample frames that still fit. For stereo (4 bytes each) in an empty 192000-byte
  // buffer, that is 48000.
  const int roomSamples = (kMaxPcmBytes - pcmBytes_) / bytesPerSample;
  if (roomSamples <= 0) return;
  std::uint8_t* out = pcm_.data() + pcmBytes_;
  if (frame->format == AV_SAMPLE_FMT_S16) {
    // Samples beyond the remaining room are dropped.
    const int samples = std::min(frame->nb_samples, roomSamples);
    std::memcpy(out, frame->data[0], static_cast<std::size_t>(samples) * bytesPerSample);
    pcmBytes_ += samples * bytesPerSample;
    return;
  }
  // Planar or float output: converted to interleaved s16 at the same rate and
  // layout. The converter is rebuilt when the input changes.
  const int inputKey = frame->format * 1000003 + frame->sample_rate * 16 + channels;
  if (!resampler_ || resamplerFormat_ != inputKey) {
    SwrContext* raw = nullptr;
    AVChannelLayout layout{};
    if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return;
    // The same layout and rate are used for input and output, so only the sample format is
    // converted.
    const int status = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (status < 0) return;
    resampler_.reset(raw);
    // A converter that fails to initialise is dropped, so the next frame tries again.
    if (swr_init(resampler_.get()) < 0) {
      resampler_.reset();
      return;
    }
    // The key is stored only after a successful init, so a failure never matches later frames.
    resamplerFormat_ = inputKey;
  }
  std::uint8_t* outPlanes[1] = {out};
  // Output is capped at roomSamples per channel, so it cannot run past the end of pcm_.
  const int converted = swr_convert(resampler_.get(), outPlanes, roomSamples,
                                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted > 0) pcmBytes_ += converted * bytesPerSample;
}

void TDecodeMPEG_Audio::OpenCodec(const TAudioHeader& requested) {
  Close();
  TAudioHeader header = requested;
  // µ-law ignores the header's numbers and always uses these values.
  if (header.CodecKind == 17) {
    header.Channels = 1;
    header.SampleRate = 8000;
    header.BitRate = 64000;
  }
  const AVCodecID id = CodecForKind(header.CodecKind);
  // These limits are checked before the values reach the codec. On failure the decoder stays
  // closed, because Close has already run.
  if (id == AV_CODEC_ID_NONE || header.Channels < 1 || header.Channels > kMaxChannels ||
      header.SampleRate < 1 || header.SampleRate > kMaxSampleRate || header.BitRate < 0) {
    return;
  }
  {
    // Codec lookup, allocation and opening all run under the named mutex. Decoding does not take
    // it.
    TNamedMutexGuard api(apiMutex_);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) return;
    TAvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return;
    context->sample_rate = header.SampleRate;
    av_channel_layout_default(&context->ch_layout, header.Channels);
    context->bit_rate = header.BitRate;
    // G.726 takes its code size (2 to 5 bits) from the bit rate per sample.
    if (id == AV_CODEC_ID_ADPCM_G726) {
      // Rounds to the nearest whole bit: 32000 bit/s at 8000 Hz gives (32000 + 4000) / 8000 = 4,
      // and 24000 bit/s gives 3.
      context->bits_per_coded_sample = (header.BitRate + header.SampleRate / 2) / header.SampleRate;
    }
    // When opening fails, the local pointer frees the context and context_ stays empty.
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return;
    context_ = std::move(context);
  }
  // Clears the converter and the reported format, so the first frame of the new codec sets them
  // again.
  resampler_.reset();
  resamplerFormat_ = -1;
  pcmRate_ = 0;
  pcmChannels_ = 0;
  // Reached only after the codec opened, so the wave output is opened with the validated header
  // values.
  if (wave_) {
    TWaveFormat format;
    format.channels = header.Channels;
    format.sampleRate = header.SampleRate;
    format.bitsPerSample = 16;
    wave_->Open(format);
  }
}

// Can be called repeatedly. The named mutex is taken only when there is a context to free.
void TDecodeMPEG_Audio::Close() {
  if (context_) {
    TNamedMutexGuard api(apiMutex_);
    context_.reset();
  }
  resampler_.reset();
  if (wave_) wave_->Close();
}

void TDecodeMPEG_Audio::SetOnFrame(TDecodedFrameEvent callback) {
  TLockGuard<TLock> guard(callbackLock_);
  onFrame_ = std::move(callback);
}

}  // namespace ospry
