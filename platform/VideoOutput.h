#pragma once
// What the playback engine and the vendor library draw pictures through. The
// rendering layer provides the real renderer (OpenGL with a CPU fallback);
// tests provide recording ones. A frame buffer owns one renderer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WindowHandle.h"

namespace ospry {

// How a picture's YUV samples map to RGB: the range of the samples and the
// colour matrix. Decoders set it from the stream's own tags; pictures whose
// stream says nothing are limited-range BT.601.
enum class TYuvMatrix : std::uint8_t { Bt601 = 0, Bt709 = 1 };
struct TPictureColour {
  bool FullRange = false;  // 0..255 samples (JPEG); false: 16..235 luma, 16..240 chroma
  TYuvMatrix Matrix = TYuvMatrix::Bt601;
  bool operator==(const TPictureColour&) const = default;
};

// Packed YV12 layout, odd sizes included: the chroma planes are
// ((width + 1) / 2) x ((height + 1) / 2), so the last column and row of an
// odd-sized picture keep their colour. For even sizes this is the classic
// (width / 2) x (height / 2).
inline int ChromaWidth(int width) { return (width + 1) / 2; }
inline int ChromaHeight(int height) { return (height + 1) / 2; }
inline std::size_t ChromaPlaneBytes(int width, int height) {
  return static_cast<std::size_t>(ChromaWidth(width)) * static_cast<std::size_t>(ChromaHeight(height));
}
inline std::size_t PackedYv12Bytes(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 2 * ChromaPlaneBytes(width, height);
}

class IYuvRenderer {
public:
  virtual ~IYuvRenderer() = default;
  // Draws one packed YV12 picture (luma rows of width bytes, then the Cr
  // plane, then the Cb plane, each ChromaWidth x ChromaHeight) stretched over
  // window, as limited-range BT.601. frameType is carried for callers'
  // bookkeeping and not used for drawing. Never throws; failures are handled
  // inside.
  virtual void DrawFrame(const std::uint8_t* picture, int width, int height, int frameType,
                         TWindowHandle window) = 0;
  // The same with the picture's own range and matrix. Renderers that only
  // count or record pictures need not override it.
  virtual void DrawPicture(const std::uint8_t* picture, int width, int height, int frameType,
                           const TPictureColour& colour, TWindowHandle window) {
    (void)colour;
    DrawFrame(picture, width, height, frameType, window);
  }
  // Presents the last picture drawn again.
  virtual void Repaint() = 0;
};

using TRendererFactory = std::function<std::unique_ptr<IYuvRenderer>()>;

}  // namespace ospry
