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
#include <string>
#include <vector>

#include "tests/decoding/FfmpegReference.h"
#include "tests/decoding/TestMedia.h"
#include "viewer/decoding/U_DecoderRouter.h"
#include "viewer/render/DrawYUV_New.h"
#include "viewer/sources/U_MpegFile.h"

namespace ospry {
namespace {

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
test::TRgb ViaBitmapWriter(const test::TDelivered& picture) {
  const int width = picture.Info.Width, height = picture.Info.Height;
  test::TRgb rgb;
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

class Fidelity : public ::testing::TestWithParam<test::TFidelityCase> {};

TEST_P(Fidelity, PicturesAndStampsEqualFfmpegsOwnDecode) {
  const test::TFidelityCase& c = GetParam();
  const std::string path = test::TestFolder() + c.name;
  std::string error;
  ASSERT_TRUE(test::WriteCase(c, path, error)) << error;

  const test::TReference reference = test::DecodeWithFfmpeg(path);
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
    EXPECT_GE(test::Psnr(ViaBitmapWriter(ours), reference.Pictures[index]), test::kMinPsnrDb);
  }
  // Presentation times of the first 50 pictures, to the millisecond the
  // stamps are rounded to.
  for (std::size_t i = 0; i < std::min<std::size_t>(50, played.Pictures.size()); ++i) {
    const double ms = (played.Pictures[i].Info.Stamp - played.StartTime) * kMsPerDay;
    EXPECT_NEAR(ms, reference.StampsMs[i], 1.0) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(CameraExports, Fidelity, ::testing::ValuesIn(test::CameraExports()),
                         [](const ::testing::TestParamInfo<test::TFidelityCase>& info) {
                           return test::CaseName(info.param);
                         });

}  // namespace
}  // namespace ospry
