/*
 * Turns YV12 pictures from callers into TRenderPicture values and submits them to the render
 * window registered under a handle. DrawFrame and DrawPicture check the size and split a packed
 * buffer into planes, DrawPlanes wraps three separate plane pointers, and all of them meet in
 * Draw. Draw caches the target for the last handle, chooses between the shader path and CPU
 * conversion, and fills staging_ before Submit swaps it away. Repaint reuses the cached target.
 */
#include "viewer/render/YUVPlayback.h"

#include <cstring>

#include "viewer/render/RenderLog.h"
#include "viewer/render/YuvConvert.h"

namespace ospry {

// With preferOpenGl false, fallback_ starts set, so this renderer never sends a YV12 picture.
TYUVRender::TYUVRender(bool preferOpenGl) : fallback_(!preferOpenGl) {}

void TYUVRender::DrawFrame(const std::uint8_t* picture, int width, int height, int frameType,
                           TWindowHandle window) {
  DrawPicture(picture, width, height, frameType, TPictureColour{}, window);
}

void TYUVRender::DrawPicture(const std::uint8_t* picture, int width, int height, int,
                             const TPictureColour& colour, TWindowHandle window) {
  if (!picture || width < 2 || height < 2 || width > kMaxPictureSide || height > kMaxPictureSide)
    return;
  Draw(PackedYv12Planes(picture, width, height), width, height, colour, window);
}

void TYUVRender::DrawPlanes(const std::uint8_t* luma, const std::uint8_t* cb,
                            const std::uint8_t* cr, int width, int height, int,
                            TWindowHandle window, const TPictureColour& colour) {
  if (!luma || !cb || !cr || width < 2 || height < 2 || width > kMaxPictureSide ||
      height > kMaxPictureSide)
    return;
  TYuvPlanes planes;
  planes.luma = luma;
  planes.cb = cb;
  planes.cr = cr;
  planes.lumaStride = width;
  planes.chromaStride = ChromaWidth(width);
  Draw(planes, width, height, colour, window);
}

void TYUVRender::Draw(const TYuvPlanes& planes, int width, int height, const TPictureColour& colour,
                      TWindowHandle window) {
  try {
    // The registry is consulted only when the handle changes or the target was dropped. A handle
    // with no live window leaves target_ empty, so it is looked up again on every draw.
    if (window != window_ || !target_) {
      target_ = TRenderWindowRegistry::Find(window);
      window_ = window;
    }
    if (!target_) return;
    // fallback_ is never cleared once set, so later windows also get RGB pictures.
    if (!fallback_ && !target_->AcceptsYv12()) {
      fallback_ = true;
      // A window that failed has logged its own failure already.
      if (!target_->OpenGlFailed())
        render::LogDebug("TYUVRender.InitOpenGL: Failed at create context: no OpenGL on this platform", 2);
    }

    staging_.colour = colour;
    if (fallback_) {
      staging_.kind = TRenderPicture::TKind::Rgb32;
      staging_.width = width;
      staging_.height = height;
      // One 32-bit word per pixel with a stride of width * 4; for example, 640 x 480 needs 1228800
      // bytes.
      staging_.bytes.resize(static_cast<std::size_t>(width) * height * 4);
      ConvertYuvToRgb32(planes, width, height,
                        reinterpret_cast<std::uint32_t*>(staging_.bytes.data()), width * 4, colour);
    } else {
      const std::size_t lumaSize = static_cast<std::size_t>(width) * height;
      const std::size_t chromaSize = ChromaPlaneBytes(width, height);
      staging_.kind = TRenderPicture::TKind::Yv12;
      staging_.width = width;
      staging_.height = height;
      staging_.bytes.resize(lumaSize + 2 * chromaSize);
      std::uint8_t* out = staging_.bytes.data();
      // Planes lying back to back in Cr-then-Cb order, as PackedYv12Planes lays them out, need one
      // copy. Otherwise each plane is copied into the packed order: luma, Cr, Cb.
      if (planes.luma + lumaSize == planes.cr && planes.cr + chromaSize == planes.cb) {
        std::memcpy(out, planes.luma, lumaSize + 2 * chromaSize);  // already packed
      } else {
        std::memcpy(out, planes.luma, lumaSize);
        std::memcpy(out + lumaSize, planes.cr, chromaSize);
        std::memcpy(out + lumaSize + chromaSize, planes.cb, chromaSize);
      }
    }
    // After the swap, staging_ holds an older buffer whose capacity the next resize reuses.
    if (!target_->Submit(staging_)) target_.reset();  // the window went away
  } catch (...) {
    // Out of memory for a picture: it is not drawn.
  }
}

void TYUVRender::Repaint() {
  // Does nothing before the first draw into a live window.
  if (target_) target_->RequestRepaint();
}

TRendererFactory MakeYuvRendererFactory(bool preferOpenGl) {
  return [preferOpenGl]() -> std::unique_ptr<IYuvRenderer> {
    return std::make_unique<TYUVRender>(preferOpenGl);
  };
}

}  // namespace ospry
