#pragma once
// The benchmarks' reference: plain libavcodec decoding H.264 packets, each
// payload copied into a padded packet as our decoder copies it, with nothing
// done to the pictures but touching them.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tools/writer/media/MediaWriter.h"

namespace ospry::bench {

class TPlainDecoder {
public:
  // threads: the decoder's thread count (0: as many as libavcodec likes).
  explicit TPlainDecoder(int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = threads;
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~TPlainDecoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  TPlainDecoder(const TPlainDecoder&) = delete;
  TPlainDecoder& operator=(const TPlainDecoder&) = delete;

  // Sends one packet; the pictures that came out of it.
  int Send(const media::TEncodedPacket& encoded) {
    av_new_packet(packet_, static_cast<int>(encoded.Data.size()));
    std::memcpy(packet_->data, encoded.Data.data(), encoded.Data.size());
    avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    return Receive();
  }
  // Drains the decoder; the pictures that were still in it.
  int Drain() {
    avcodec_send_packet(context_, nullptr);
    return Receive();
  }

private:
  int Receive() {
    int pictures = 0;
    while (avcodec_receive_frame(context_, frame_) >= 0) {
      benchmark::DoNotOptimize(frame_->data[0][0]);
      av_frame_unref(frame_);
      ++pictures;
    }
    return pictures;
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Decodes packets [0, count) and drains; the pictures that came out.
inline int PlainDecode(const std::vector<media::TEncodedPacket>& packets, int count, int threads) {
  TPlainDecoder decoder(threads);
  int pictures = 0;
  for (int i = 0; i < count; ++i) pictures += decoder.Send(packets[static_cast<std::size_t>(i)]);
  return pictures + decoder.Drain();
}

}  // namespace ospry::bench
