#pragma once
// YUV to RGB conversion with the integer formulas the viewer uses everywhere a
// picture is turned into RGB on the CPU (the window's fallback, snapshots),
// and which the OpenGL shader computes in floating point. With the picture's
// range and matrix (TPictureColour) giving the offset and the five
// coefficients of TYuvCoefficients, Y' = Y - offset, U' = Cb - 128,
// V' = Cr - 128:
//   R = (cy Y' + crv V' + 128) / 256
//   G = (cy Y' + cgu U' + cgv V' + 128) / 256
//   B = (cy Y' + cbu U' + 128) / 256
// each truncated toward zero and clamped to 0..255. Limited-range BT.601 is
// the classic 298, 409, -100, -208, 516 with offset 16.
//
// Every 2 x 2 block of luma samples shares one Cb and one Cr sample; in an
// odd-sized picture the last column and row use the last chroma column and
// row (chroma planes are ChromaWidth x ChromaHeight, platform/VideoOutput.h).
//
// Pure functions, callable from any thread.
#include <cstddef>
#include <cstdint>

#include "platform/VideoOutput.h"

namespace ospry {

// The integers of the formulas above for one range and matrix (8.8 fixed
// point, so 256 stands for 1.0).
struct TYuvCoefficients {
  int lumaOffset;  // 16 limited, 0 full range
  int cy, crv, cgu, cgv, cbu;
};
const TYuvCoefficients& YuvCoefficients(const TPictureColour& colour);

// One pixel by the formulas above, as 0xFFRRGGBB (opaque RGB32).
std::uint32_t YuvToRgb32Pixel(int y, int cb, int cr, const TPictureColour& colour = {});

// The three planes of one picture.
struct TYuvPlanes {
  const std::uint8_t* luma = nullptr;
  const std::uint8_t* cb = nullptr;
  const std::uint8_t* cr = nullptr;
  std::ptrdiff_t lumaStride = 0;    // bytes between luma rows
  std::ptrdiff_t chromaStride = 0;  // bytes between chroma rows
};

// The planes of a packed YV12 picture: luma (width x height), then Cr, then
// Cb, each ChromaWidth(width) x ChromaHeight(height).
TYuvPlanes PackedYv12Planes(const std::uint8_t* picture, int width, int height);

// Converts the whole width x height picture, top row first, into dst, whose
// rows are dstStride bytes apart and hold 0xFFRRGGBB words (the layout of
// QImage::Format_RGB32).
void ConvertYuvToRgb32(const TYuvPlanes& planes, int width, int height, std::uint32_t* dst,
                       std::ptrdiff_t dstStride, const TPictureColour& colour = {});

}  // namespace ospry
