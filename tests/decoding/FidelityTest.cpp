// Every common kind of camera export, opened directly, gives the pictures and
// the presentation times FFmpeg's own decode of the same file gives.
//
// Each case writes a media file with FFmpeg's encoders and muxers, plays it
// through the MPEG file source and the decoder router as the viewer does
// (pictures in delivery order, the codec drained at the end), and decodes it
// once more with plain libavformat and libavcodec. Pictures are compared in
// RGB: ours through the bitmap writer with the colour each picture carries,
// FFmpeg's through the exact (floating-point) conversion for the range and
// matrix the stream tags, each pixel with the chroma sample of its 2 x 2
// block as the viewer shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "tests/decoding/TestMedia.h"
#include "tools/writer/media/MediaWriter.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/sources/U_MpegFile.h"

namespace ospry {
namespace {

using media::TVideoCodec;
using media::TVideoSettings;

// Integer 8.8 coefficients and the rounding of every channel to 8 bits put
// our pixels up to two levels away from the exact conversion; 45 dB allows a
// mean squared error of 2.05 per channel, which no wrong range (about 20 dB),
// wrong matrix (about 35 dB), lost edge row or column (about 30 dB) or wrong
// picture (below 20 dB) reaches.
constexpr double kMinPsnrDb = 45.0;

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

std::uint8_t ToByte(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// FFmpeg's decode of every picture of the file, in presentation order.
TReference DecodeWithFfmpeg(const std::string& path) {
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

struct TPlayed {
  std::vector<test::TDelivered> Pictures;
  TDateTime StartTime = 0;
  std::string Error;
};

// The file as the viewer plays it: the MPEG file source's frames through the
// decoder router, the codec drained at the end of the file.
TPlayed PlayThroughViewer(const std::string& path) {
  TPlayed played;
  TMpegFile source(0, path);
  TVideoSourceOptions options;
  options.FileName = path;
  if (!source.Probe(options) || !source.Reopen()) {
    played.Error = source.GetLastError();
    return played;
  }
  played.StartTime = source.GetStartTime();
  TDecoderRouter router;
  router.AddChannel(0, 1);
  router.SetOnFrame([&](int, const TFrameInfo& info, const std::uint8_t* payload) {
    if (info.IsAudio) return;
    played.Pictures.push_back({info, std::vector<std::uint8_t>(payload, payload + info.DataSize)});
  });
  std::int32_t id = 0;
  std::vector<std::uint8_t> data;
  TFrameHeader header;
  TDateTime time = 0;
  while (source.ReadFrame(id, data, header, time) == kReadFrame) router.DeliverFrame(0, header, data.data());
  router.DrainChannel(0);
  return played;
}

// Our picture in RGB through the bitmap writer, with the colour it carries.
TRgb ViaBitmapWriter(const test::TDelivered& picture) {
  const int width = picture.Info.Width, height = picture.Info.Height;
  TRgb rgb;
  rgb.Width = width;
  rgb.Height = height;
  rgb.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> bottomUp(stride * height);
  TDrawYUV::YuvToRgb(picture.Payload.data(), nullptr, nullptr, nullptr, true, false, bottomUp.data(), width,
                     height, 1, static_cast<int>(stride), picture.Info.Colour);
  for (int row = 0; row < height; ++row) {
    std::copy_n(bottomUp.data() + (height - 1 - row) * stride, width * 3,
                rgb.Pixels.data() + static_cast<std::size_t>(row) * width * 3);
  }
  return rgb;
}

double Psnr(const TRgb& a, const TRgb& b) {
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
  TVideoCodec codec;
  int width;
  int height;
  int frames;
  int bFrames;
  bool bt709;
};

class Fidelity : public ::testing::TestWithParam<TFidelityCase> {};

TEST_P(Fidelity, PicturesAndStampsEqualFfmpegsOwnDecode) {
  const TFidelityCase& c = GetParam();
  TVideoSettings settings;
  settings.Codec = c.codec;
  settings.Width = c.width;
  settings.Height = c.height;
  settings.Frames = c.frames;
  settings.GopSize = 12;
  settings.BFrames = c.bFrames;
  settings.Bt709 = c.bt709;
  const std::string path = test::TestFolder() + c.name;
  std::string error;
  ASSERT_TRUE(media::WriteMediaFile(path, c.format, &settings, nullptr, &error)) << error;

  const TReference reference = DecodeWithFfmpeg(path);
  ASSERT_EQ(reference.Pictures.size(), static_cast<std::size_t>(c.frames));
  const TPlayed played = PlayThroughViewer(path);
  ASSERT_EQ(played.Error, "");
  ASSERT_EQ(played.Pictures.size(), reference.Pictures.size());

  const std::size_t last = played.Pictures.size() - 1;
  for (std::size_t index : {std::size_t{0}, last / 2, last}) {
    SCOPED_TRACE("picture " + std::to_string(index));
    const test::TDelivered& ours = played.Pictures[index];
    ASSERT_EQ(ours.Info.Width, c.width);
    ASSERT_EQ(ours.Info.Height, c.height);
    ASSERT_EQ(static_cast<std::size_t>(ours.Info.DataSize), PackedYv12Bytes(c.width, c.height));
    EXPECT_GE(Psnr(ViaBitmapWriter(ours), reference.Pictures[index]), kMinPsnrDb);
  }
  // Presentation times of the first 50 pictures, to the millisecond the
  // stamps are rounded to.
  for (std::size_t i = 0; i < std::min<std::size_t>(50, played.Pictures.size()); ++i) {
    const double ms = (played.Pictures[i].Info.Stamp - played.StartTime) * kMsPerDay;
    EXPECT_NEAR(ms, reference.StampsMs[i], 1.0) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CameraExports, Fidelity,
    ::testing::Values(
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
        TFidelityCase{"bframes.mp4", "mp4", TVideoCodec::H264, 352, 288, 50, 2, false}),
    [](const ::testing::TestParamInfo<TFidelityCase>& info) {
      std::string name = info.param.name;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

}  // namespace
}  // namespace ospry
