// The camera exports of the fidelity table through the tools, as a user runs
// them: `play --trace` presents each picture at the stream's own
// presentation time, and `snapshot` of the first, a middle and the last
// picture writes the picture FFmpeg's own decode of the file gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../container/ContainerTestUtil.h"
#include "ClipRun.h"
#include "platform/Files.h"
#include "tests/decoding/FfmpegReference.h"

namespace ospry {
namespace {

// A 24-bit bitmap file as RGB rows top first; empty when it is none.
test::TRgb ReadBitmap(const std::string& path) {
  test::TRgb rgb;
  std::string bytes;
  if (!ReadWholeFile(path, bytes) || bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return rgb;
  const auto offset = test::LittleEndian32(bytes, 10);
  const int width = static_cast<int>(test::LittleEndian32(bytes, 18));
  const int signedHeight = static_cast<int>(test::LittleEndian32(bytes, 22));
  const int height = signedHeight < 0 ? -signedHeight : signedHeight;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  if (width <= 0 || height <= 0 || offset + stride * height > bytes.size()) return rgb;
  rgb.Width = width;
  rgb.Height = height;
  rgb.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    const int stored = signedHeight < 0 ? row : height - 1 - row;
    const char* line = bytes.data() + offset + static_cast<std::size_t>(stored) * stride;
    for (int col = 0; col < width; ++col) {
      std::uint8_t* out = rgb.Pixels.data() + (static_cast<std::size_t>(row) * width + col) * 3;
      out[0] = static_cast<std::uint8_t>(line[col * 3 + 2]);
      out[1] = static_cast<std::uint8_t>(line[col * 3 + 1]);
      out[2] = static_cast<std::uint8_t>(line[col * 3]);
    }
  }
  return rgb;
}

// "hh:nn:ss.zzz" as milliseconds of the day; -1 when it is no such time.
double MsOfDay(const std::string& text) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (text.size() != 12 || std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60.0 + m) * 60 + s) * 1000 + ms;
}

class FidelityCommands : public ::testing::TestWithParam<test::TFidelityCase> {
protected:
  test::TTempDir dir_;
};

TEST_P(FidelityCommands, PlayAndSnapshotShowFfmpegsPicturesAtTheirTimes) {
  const test::TFidelityCase& c = GetParam();
  const std::string path = dir_.File(c.name);
  std::string error;
  ASSERT_TRUE(test::WriteCase(c, path, error)) << error;
  const test::TReference reference = test::DecodeWithFfmpeg(path);
  ASSERT_EQ(reference.Pictures.size(), static_cast<std::size_t>(c.frames));

  // The MPEG file source's time axis starts at midnight: a trace stamp is the
  // picture's presentation time. Played at twice the speed to keep the run
  // short; a loaded machine may pass over a late picture or two, but none
  // may come out of order or at a time that is not its picture's.
  const test::TRun run = test::RunClip(dir_, "play --trace --speed 2 --seconds 20 " + path);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> shown;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long wallMs = 0;
    int channel = 0;
    std::string stamp, size;
    if (fields >> wallMs >> channel >> stamp >> size && MsOfDay(stamp) >= 0) shown.push_back(MsOfDay(stamp));
  }
  const std::size_t wanted = std::min<std::size_t>(50, reference.StampsMs.size());
  ASSERT_GE(shown.size() + 2, wanted) << run.out;
  EXPECT_NEAR(shown.front(), reference.StampsMs.front(), 1.0) << run.out;
  std::size_t next = 0;  // the reference picture the next shown one may be
  for (std::size_t i = 0; i < std::min(shown.size(), wanted); ++i) {
    while (next < reference.StampsMs.size() && std::abs(reference.StampsMs[next] - shown[i]) > 1.0) ++next;
    ASSERT_LT(next, reference.StampsMs.size()) << "shown picture " << i << " at " << shown[i]
                                               << " ms is no picture's time, or out of order\n" << run.out;
    ++next;
  }

  const std::size_t last = reference.Pictures.size() - 1;
  for (std::size_t index : {std::size_t{0}, last / 2, last}) {
    SCOPED_TRACE("picture " + std::to_string(index));
    const std::string bitmap = dir_.File("picture" + std::to_string(index) + ".bmp");
    const test::TRun snapshot =
        test::RunClip(dir_, "snapshot --json --frame " + std::to_string(index) + " -o " + bitmap + " " + path);
    ASSERT_EQ(snapshot.status, 0) << snapshot.err;
    const nlohmann::json out = nlohmann::json::parse(snapshot.out);
    const std::string stamp = out["stamp"].get<std::string>();
    EXPECT_NEAR(MsOfDay(stamp.substr(stamp.size() - 12)), reference.StampsMs[index], 1.0) << stamp;
    const test::TRgb ours = ReadBitmap(bitmap);
    ASSERT_EQ(ours.Width, c.width);
    ASSERT_EQ(ours.Height, c.height);
    EXPECT_GE(test::Psnr(ours, reference.Pictures[index]), test::kMinPsnrDb);
  }
}

INSTANTIATE_TEST_SUITE_P(CameraExports, FidelityCommands, ::testing::ValuesIn(test::CameraExports()),
                         [](const ::testing::TestParamInfo<test::TFidelityCase>& info) {
                           return test::CaseName(info.param);
                         });

}  // namespace
}  // namespace ospry
