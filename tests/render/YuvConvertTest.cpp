#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewer/render/YuvConvert.h"

namespace ospry {
namespace {

struct TPixelCase {
  TPictureColour colour;
  int y, cb, cr;
  int r, g, b;
};

constexpr TPictureColour kLimited601{false, TYuvMatrix::Bt601};
constexpr TPictureColour kLimited709{false, TYuvMatrix::Bt709};
constexpr TPictureColour kFull601{true, TYuvMatrix::Bt601};
constexpr TPictureColour kFull709{true, TYuvMatrix::Bt709};

// Hand-computed from the integer formulas; the red cases have a channel that
// is clamped above and one that truncates to 0 from a small positive sum.
TEST(YuvConvert, PixelFormulaMatchesHandComputedValues) {
  const TPixelCase cases[] = {
      {kLimited601, 235, 128, 128, 255, 255, 255},  // white
      {kLimited601, 16, 128, 128, 0, 0, 0},         // black
      {kLimited601, 0, 128, 128, 0, 0, 0},          // below black clamps to 0
      {kLimited601, 255, 128, 128, 255, 255, 255},  // above white clamps to 255
      {kLimited601, 126, 128, 128, 128, 128, 128},  // (298 * 110 + 128) / 256 = 128.55
      {kLimited601, 82, 90, 240, 255, 1, 0},        // red
      {kLimited709, 63, 102, 240, 255, 1, 0},       // red with the HD matrix
      {kLimited709, 126, 128, 128, 128, 128, 128},  // greys do not depend on the matrix
      {kFull601, 32, 128, 128, 32, 32, 32},         // full range: grey stays itself
      {kFull601, 224, 128, 128, 224, 224, 224},
      {kFull601, 0, 128, 128, 0, 0, 0},
      {kFull709, 255, 128, 128, 255, 255, 255},
      {kFull709, 54, 98, 255, 254, 0, 0},           // (256 * 54 + 403 * 127 + 128) / 256 = 254.4
  };
  for (const auto& c : cases) {
    const std::uint32_t pixel = YuvToRgb32Pixel(c.y, c.cb, c.cr, c.colour);
    EXPECT_EQ(pixel, 0xFF000000u | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) |
                         std::uint32_t(c.b))
        << "Y " << c.y << " Cb " << c.cb << " Cr " << c.cr << " full " << c.colour.FullRange;
  }
}

// Every (Cb, Cr) pair and every luma value pass through the table-driven
// loop, for every range and matrix; each pixel must equal the plain formula.
TEST(YuvConvert, ConversionEqualsFormulaForAllSampleValues) {
  // 260 x 256 chroma blocks: rows of 256 blocks for the vector loop and 4
  // more for the scalar tail.
  const int width = 520, height = 512;
  std::vector<std::uint8_t> picture(PackedYv12Bytes(width, height));
  for (int i = 0; i < width * height; ++i) picture[i] = static_cast<std::uint8_t>(i * 7 + i / 520);
  const TYuvPlanes planes = PackedYv12Planes(picture.data(), width, height);
  auto* cr = const_cast<std::uint8_t*>(planes.cr);
  auto* cb = const_cast<std::uint8_t*>(planes.cb);
  for (int i = 0; i < (width / 2) * (height / 2); ++i) {
    cb[i] = static_cast<std::uint8_t>(i & 0xFF);
    cr[i] = static_cast<std::uint8_t>(i >> 8);
  }
  std::vector<std::uint32_t> rgb(width * height);
  for (const TPictureColour colour : {kLimited601, kLimited709, kFull601, kFull709}) {
    ConvertYuvToRgb32(planes, width, height, rgb.data(), width * 4, colour);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int c = (y / 2) * (width / 2) + x / 2;
        const std::uint32_t expected = YuvToRgb32Pixel(picture[y * width + x], cb[c], cr[c], colour);
        ASSERT_EQ(rgb[y * width + x], expected)
            << "at " << x << "," << y << " full " << colour.FullRange << " matrix " << int(colour.Matrix);
      }
    }
  }
}

// A 37 x 3 picture: chroma planes of 19 x 2 samples, the last column and row
// with colours of their own, which the last picture column and row must show.
TEST(YuvConvert, OddSizesKeepTheirLastRowAndColumn) {
  const int width = 37, height = 3, chromaWidth = 19;
  std::vector<std::uint8_t> picture(PackedYv12Bytes(width, height));
  ASSERT_EQ(picture.size(), 37u * 3 + 2 * 19 * 2);
  for (int i = 0; i < width * height; ++i) picture[i] = static_cast<std::uint8_t>(60 + i);
  const TYuvPlanes planes = PackedYv12Planes(picture.data(), width, height);
  auto* cr = const_cast<std::uint8_t*>(planes.cr);
  auto* cb = const_cast<std::uint8_t*>(planes.cb);
  for (int i = 0; i < chromaWidth * 2; ++i) {
    cb[i] = static_cast<std::uint8_t>(40 + 5 * i);
    cr[i] = static_cast<std::uint8_t>(220 - 4 * i);
  }
  std::vector<std::uint32_t> rgb(width * height, 0);
  ConvertYuvToRgb32(planes, width, height, rgb.data(), width * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int c = (y / 2) * chromaWidth + x / 2;
      EXPECT_EQ(rgb[y * width + x], YuvToRgb32Pixel(picture[y * width + x], cb[c], cr[c])) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ospry
