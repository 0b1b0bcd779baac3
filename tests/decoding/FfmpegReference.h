#pragma once
// The camera exports every picture-fidelity test plays (codec x container x
// size x range), and FFmpeg's own decode of a file to hold our pictures and
// stamps against: plain libavformat and libavcodec, converted to RGB with the
// exact (floating-point) formulas for the range and matrix the stream tags,
// each pixel with the chroma sample of its 2 x 2 block as the viewer shows
// it. Header-only: the decoding and the tools tests share it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "tools/writer/media/MediaWriter.h"

namespace ospry::test {

// Integer 8.8 coefficients and the rounding of every channel to 8 bits put
// our pixels up to two levels away from the exact conversion; 45 dB allows a
// mean squared error of 2.05 per channel, which no wrong range (about 20 dB),
// wrong matrix (about 35 dB), lost edge row or column (about 30 dB) or wrong
// picture (below 20 dB) reaches.
inline constexpr double kMinPsnrDb = 45.0;

// One RGB picture, rows top first, 3 bytes a pixel (R, G, B).
struct TRgb {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;
};

struct TReference {
  std::vector<TRgb> Pictures;
  std::vector<double> StampsMs;  // presentation time, as the source counts it
};

inline std::uint8_t ToByte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// FFmpeg's decode of every picture of the file, in presentation order.
inline TReference DecodeWithFfmpeg(const std::string& path) {
  TReference reference;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return reference;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return reference;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return reference;
  const AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> contextFree(
      context, [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(context, stream->codecpar);
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) return reference;
  const double originMs = format->start_time != AV_NOPTS_VALUE ? format->start_time / 1000.0 : 0.0;
  double frameMs = 40;
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) frameMs = 1000.0 / av_q2d(stream->avg_frame_rate);

  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
      const bool full = frame->color_range == AVCOL_RANGE_JPEG || (descriptor->name[3] == 'j');
      const bool bt709 = frame->colorspace == AVCOL_SPC_BT709;
      const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
      TRgb rgb;
      rgb.Width = frame->width;
      rgb.Height = frame->height;
      rgb.Pixels.resize(static_cast<std::size_t>(rgb.Width) * rgb.Height * 3);
      for (int row = 0; row < rgb.Height; ++row) {
        for (int col = 0; col < rgb.Width; ++col) {
          // The chroma sample of the pixel's 2 x 2 block (4:2:0 pictures).
          const int y = frame->data[0][row * frame->linesize[0] + col];
          const int cb = frame->data[1][(row >> descriptor->log2_chroma_h) * frame->linesize[1] + col / 2];
          const int cr = frame->data[2][(row >> descriptor->log2_chroma_h) * frame->linesize[2] + col / 2];
          const double luma = full ? y / 255.0 : (y - 16) / 219.0;
          const double pb = (cb - 128) / (full ? 255.0 : 224.0);
          const double pr = (cr - 128) / (full ? 255.0 : 224.0);
          const double r = luma + 2 * (1 - kr) * pr;
          const double b = luma + 2 * (1 - kb) * pb;
          const double g = (luma - kr * r - kb * b) / kg;
          std::uint8_t* out = rgb.Pixels.data() + (static_cast<std::size_t>(row) * rgb.Width + col) * 3;
          out[0] = ToByte(r * 255);
          out[1] = ToByte(g * 255);
          out[2] = ToByte(b * 255);
        }
      }
      reference.Pictures.push_back(std::move(rgb));
      const std::int64_t pts = frame->best_effort_timestamp;
      reference.StampsMs.push_back(pts * av_q2d(stream->time_base) * 1000.0 - originMs + frameMs);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(context, packet);
      take();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  take();
  av_packet_free(&packet);
  av_frame_free(&frame);
  return reference;
}

inline double Psnr(const TRgb& a, const TRgb& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.Pixels.size(); ++i) {
    const double d = static_cast<double>(a.Pixels[i]) - b.Pixels[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.Pixels.size());
  return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

struct TFidelityCase {
  const char* name;  // file name; its extension says nothing to the source
  const char* format;
  media::TVideoCodec codec;
  int width;
  int height;
  int frames;
  int bFrames;
  bool bt709;
};

// The table of camera exports: H.264 in TS, MP4, Matroska and AVI; MPEG-4
// part 2 in AVI and MP4; Motion JPEG full range; MPEG-2 in a program stream;
// HEVC in Matroska and MP4; one odd size; one BT.709 1080p; one with
// B-frames.
inline const std::vector<TFidelityCase>& CameraExports() {
  using media::TVideoCodec;
  static const std::vector<TFidelityCase> cases = {
      TFidelityCase{"h264.ts", "mpegts", TVideoCodec::H264, 352, 288, 50, 0, false},
      TFidelityCase{"h264.mp4", "mp4", TVideoCodec::H264, 352, 288, 50, 0, false},
      TFidelityCase{"h264.mkv", "matroska", TVideoCodec::H264, 352, 288, 50, 0, false},
      TFidelityCase{"h264.avi", "avi", TVideoCodec::H264, 352, 288, 50, 0, false},
      TFidelityCase{"mpeg4.avi", "avi", TVideoCodec::Mpeg4, 352, 288, 50, 0, false},
      TFidelityCase{"mpeg4.mp4", "mp4", TVideoCodec::Mpeg4, 352, 288, 50, 0, false},
      TFidelityCase{"mjpeg_full_range.avi", "avi", TVideoCodec::Mjpeg420, 352, 288, 50, 0, false},
      TFidelityCase{"mpeg2.mpg", "vob", TVideoCodec::Mpeg2, 352, 288, 50, 2, false},
      TFidelityCase{"hevc.mkv", "matroska", TVideoCodec::Hevc, 352, 288, 50, 0, false},
      TFidelityCase{"hevc.mp4", "mp4", TVideoCodec::Hevc, 352, 288, 50, 0, false},
      TFidelityCase{"odd_705x577.avi", "avi", TVideoCodec::Mjpeg420, 705, 577, 5, 0, false},
      TFidelityCase{"bt709_1080p.mp4", "mp4", TVideoCodec::H264, 1920, 1080, 6, 0, true},
      TFidelityCase{"bframes.mp4", "mp4", TVideoCodec::H264, 352, 288, 50, 2, false}};
  return cases;
}

// A test name made of the case's file name.
inline std::string CaseName(const TFidelityCase& c) {
  std::string name = c.name;
  std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name;
}

// The media file of a case, written with FFmpeg's encoders and muxers.
inline bool WriteCase(const TFidelityCase& c, const std::string& path, std::string& error) {
  media::TVideoSettings settings;
  settings.Codec = c.codec;
  settings.Width = c.width;
  settings.Height = c.height;
  settings.Frames = c.frames;
  settings.GopSize = 12;
  settings.BFrames = c.bFrames;
  settings.Bt709 = c.bt709;
  return media::WriteMediaFile(path, c.format, &settings, nullptr, &error);
}

}  // namespace ospry::test
