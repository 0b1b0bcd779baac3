/*
 * Turns planar YUV pictures into complete 24-bit bottom-up bitmap files held in memory, and finds
 * a file name not yet taken. MakeBitmap first works out the padded row length and the total size,
 * then fills the pixels through YuvToRgb starting 54 bytes in, and writes the two headers last.
 * YuvToRgb resolves which plane is Cr and which is Cb, converts one source row at a time through
 * ConvertYuvToRgb32, and repacks each 32-bit word into three bytes. GetBitmapSize reads the header
 * fields back.
 */
#include "viewer/render/DrawYUV_New.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Files.h"
#include "viewer/render/YuvConvert.h"

namespace ospry {

namespace {

// Bitmap header fields are little-endian, so the low byte goes first.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The bytes are assembled unsigned and only then cast, so a field of 0xFFFFFFFF reads as -1 rather
// than overflowing.
std::int32_t GetLe32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                                   (static_cast<std::uint32_t>(at[2]) << 16) |
                                   (static_cast<std::uint32_t>(at[3]) << 24));
}

}  // namespace

void TDrawYUV::YuvToRgb(const std::uint8_t* packed, const std::uint8_t* y, const std::uint8_t* cr,
                        const std::uint8_t* cb, bool crFirst, bool blueFirst, std::uint8_t* dest, int width,
                        int height, int rowRepeat, int destStride, const TPictureColour& colour) {
  if (width <= 0 || height <= 0 || rowRepeat <= 0 || dest == nullptr) return;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t rowBytes = w * 3;
  // A positive stride shorter than a row is raised to W*3 so rows never overlap. For width 5,
  // rowBytes is 15: destStride 16 stays 16, and destStride 10 becomes 15.
  const std::size_t stride = destStride > 0 ? std::max<std::size_t>(destStride, rowBytes) : rowBytes;
  if (packed != nullptr) {
    const std::uint8_t* second = packed + w * h;
    const std::uint8_t* third = second + ChromaPlaneBytes(width, height);
    y = packed;
    cr = crFirst ? second : third;
    cb = crFirst ? third : second;
  } else if (!crFirst) {
    // Separate planes follow the same convention as packed ones: with crFirst false, the pointer
    // passed as cr actually holds Cb, so the two are exchanged.
    std::swap(cr, cb);
  }
  if (y == nullptr || cr == nullptr || cb == nullptr) return;

  TYuvPlanes planes;
  planes.luma = y;
  planes.cb = cb;
  planes.cr = cr;
  planes.lumaStride = width;
  planes.chromaStride = ChromaWidth(width);
  const int blueAt = blueFirst ? 0 : 2;
  const int redAt = blueFirst ? 2 : 0;
  // One row at a time through the shared conversion, then repacked to three
  // bytes a pixel and copied S times.
  std::vector<std::uint32_t> words(w);
  std::vector<std::uint8_t> out(rowBytes);
  for (std::size_t srcRow = 0; srcRow < h; ++srcRow) {
    TYuvPlanes row = planes;
    row.luma = y + srcRow * w;
    // Each chroma row serves two luma rows; for example, source rows 4 and 5 both read chroma row
    // 2.
    row.cb = cb + (srcRow / 2) * planes.chromaStride;
    row.cr = cr + (srcRow / 2) * planes.chromaStride;
    ConvertYuvToRgb32(row, width, 1, words.data(), static_cast<std::ptrdiff_t>(w * 4), colour);
    for (std::size_t col = 0; col < w; ++col) {
      const std::uint32_t word = words[col];
      std::uint8_t* pixel = out.data() + col * 3;
      // The converted word holds red in bits 16 to 23, green in bits 8 to 15 and blue in the low
      // byte; blueFirst only decides where red and blue land.
      pixel[redAt] = static_cast<std::uint8_t>(word >> 16);
      pixel[1] = static_cast<std::uint8_t>(word >> 8);
      pixel[blueAt] = static_cast<std::uint8_t>(word);
    }
    // The output is bottom-up. With H=3 and S=2, source row 0 fills destination rows 4 and 5, and
    // row 2 fills rows 0 and 1.
    const std::size_t firstDestRow = (h - 1 - srcRow) * static_cast<std::size_t>(rowRepeat);
    for (int r = 0; r < rowRepeat; ++r) std::memcpy(dest + (firstDestRow + r) * stride, out.data(), rowBytes);
  }
}

TBitmapBytes TDrawYUV::MakeBitmap(const std::uint8_t* packed, int width, int height, bool crFirst,
                                  const TPictureColour& colour) {
  if (packed == nullptr || width <= 0 || height <= 0) return {};
  // For example, 720x288 gives 720 > 576, so every row is doubled and the file has 576 rows.
  const int rowRepeat = width > 2 * height ? 2 : 1;
  // The row length is rounded up to a multiple of 4, so width 5 gives 15 bytes, padded to 16.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) & ~std::uint64_t{3};
  const std::uint64_t rows = static_cast<std::uint64_t>(height) * rowRepeat;
  const std::uint64_t imageSize = stride * rows;
  // The file size field holds 32 bits; refusing totals above INT32_MAX keeps the later casts to
  // int and uint32 exact.
  if (imageSize + 54 > 0x7fffffffu) return {};
  TBitmapBytes bitmap;
  try {
    // The buffer starts zero-filled because YuvToRgb never touches the row padding past W*3, so
    // padding stays zero.
    bitmap.assign(static_cast<std::size_t>(imageSize + 54), 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Bitmap files store pixels blue, green, red, hence blueFirst is true.
  YuvToRgb(packed, nullptr, nullptr, nullptr, crFirst, true, bitmap.data() + 54, width, height, rowRepeat,
           static_cast<int>(stride), colour);
  std::uint8_t* header = bitmap.data();
  header[0] = 'B';
  header[1] = 'M';
  PutLe32(header + 2, static_cast<std::uint32_t>(imageSize + 54));
  // The pixel data starts after the 14-byte file header and the 40-byte info header.
  PutLe32(header + 10, 54);
  PutLe32(header + 14, 40);
  PutLe32(header + 18, static_cast<std::uint32_t>(width));
  // A positive height marks a bottom-up image, which matches YuvToRgb's output; it counts the
  // doubled rows.
  PutLe32(header + 22, static_cast<std::uint32_t>(rows));
  PutLe16(header + 26, 1);
  PutLe16(header + 28, 24);
  // Compression and the resolution fields stay zero from the assign, meaning uncompressed pixels.
  PutLe32(header + 34, static_cast<std::uint32_t>(imageSize));
  return bitmap;
}

bool TDrawYUV::GetBitmapSize(const TBitmapBytes& bitmap, int& width, int& height) {
  // Only the length is checked; the "BM" signature and the header size are not.
  if (bitmap.size() < 54) return false;
  width = GetLe32(bitmap.data() + 18);
  height = GetLe32(bitmap.data() + 22);
  return true;
}

std::string MakeUniqueFileName(const std::string& path) {
  const std::string ext = ExtractFileExt(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  std::string candidate = path;
  // Numbering starts at 0, and the loop tries each candidate in turn until FileExists reports a
  // free name.
  for (long n = 0; FileExists(candidate); ++n) {
    candidate = stem + "(" + std::to_string(n) + ")" + ext;
  }
  return candidate;
}

}  // namespace ospry
