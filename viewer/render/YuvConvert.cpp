#include "viewer/render/YuvConvert.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ospry {

namespace {

// Index of a range and matrix into the tables below.
int ColourIndex(const TPictureColour& colour) {
  return (colour.FullRange ? 2 : 0) + (colour.Matrix == TYuvMatrix::Bt709 ? 1 : 0);
}

// Limited range scales luma by 255/219 and chroma by 255/224 on top of the
// matrix; full range uses the matrix alone. Rounded to the nearest 1/256.
constexpr TYuvCoefficients kCoefficients[4] = {
    {16, 298, 409, -100, -208, 516},  // limited, BT.601
    {16, 298, 459, -55, -136, 541},   // limited, BT.709
    {0, 256, 359, -88, -183, 454},    // full, BT.601
    {0, 256, 403, -48, -120, 475},    // full, BT.709
};

// Arithmetic shift instead of division: for negative sums it rounds toward
// minus infinity where the formula truncates toward zero, but both give a
// result <= 0 there, which the clamp turns into 0 alike.
struct TTables {
  std::array<std::int32_t, 256> luma{};     // cy Y' + 128
  std::array<std::int32_t, 256> redV{};     // crv V'
  std::array<std::int32_t, 256> greenU{};   // cgu U'
  std::array<std::int32_t, 256> greenV{};   // cgv V'
  std::array<std::int32_t, 256> blueU{};    // cbu U'
  // Clamp of (sum >> 8) for sums from -384 * 256 up: the sums of every set
  // of coefficients stay within [-290, 547] after the shift.
  static constexpr int kClampOffset = 384;
  std::array<std::uint8_t, 1024> clamp{};

  explicit TTables(const TYuvCoefficients& c) {
    for (int i = 0; i < 256; ++i) {
      luma[i] = c.cy * (i - c.lumaOffset) + 128;
      redV[i] = c.crv * (i - 128);
      greenU[i] = c.cgu * (i - 128);
      greenV[i] = c.cgv * (i - 128);
      blueU[i] = c.cbu * (i - 128);
    }
    for (int i = 0; i < 1024; ++i) {
      const int v = i - kClampOffset;
      clamp[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
};

const TTables& Tables(const TPictureColour& colour) {
  static const TTables tables[4] = {TTables(kCoefficients[0]), TTables(kCoefficients[1]),
                                    TTables(kCoefficients[2]), TTables(kCoefficients[3])};
  return tables[ColourIndex(colour)];
}

int ClampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

#if defined(__SSE2__)
// Sixteen pixels of one row: pmaddwd computes cy Y' + k V' (or U') exactly
// in 32 bits, the shift and the two saturating packs then give the same
// floor-and-clamp as the tables.
struct TSse2Constants {
  explicit TSse2Constants(const TYuvCoefficients& c)
      : lumaOffset(_mm_set1_epi16(static_cast<short>(c.lumaOffset))),
        yv_r(Pair(c.cy, c.crv)),
        yu_g(Pair(c.cy, c.cgu)),
        v1_g(Pair(c.cgv, 128)),
        yu_b(Pair(c.cy, c.cbu)) {}
  static __m128i Pair(int a, int b) {
    return _mm_setr_epi16(static_cast<short>(a), static_cast<short>(b), static_cast<short>(a),
                          static_cast<short>(b), static_cast<short>(a), static_cast<short>(b),
                          static_cast<short>(a), static_cast<short>(b));
  }
  __m128i zero = _mm_setzero_si128();
  __m128i lumaOffset;
  __m128i chromaOffset = _mm_set1_epi16(128);
  __m128i one = _mm_set1_epi16(1);
  __m128i rounding = _mm_set1_epi32(128);
  __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  __m128i yv_r, yu_g, v1_g, yu_b;
};

inline __m128i Shift8(__m128i v) { return _mm_srai_epi32(v, 8); }

// Eight pixels: y, u, v hold Y', U', V' as 16-bit lanes (chroma already
// doubled per pixel pair). Returns R, G, B as 16-bit lanes.
inline void EightPixels(const TSse2Constants& k, __m128i y, __m128i u, __m128i v, __m128i& r,
                        __m128i& g, __m128i& b) {
  const __m128i yvLo = _mm_unpacklo_epi16(y, v), yvHi = _mm_unpackhi_epi16(y, v);
  const __m128i yuLo = _mm_unpacklo_epi16(y, u), yuHi = _mm_unpackhi_epi16(y, u);
  const __m128i v1Lo = _mm_unpacklo_epi16(v, k.one), v1Hi = _mm_unpackhi_epi16(v, k.one);
  r = _mm_packs_epi32(Shift8(_mm_add_epi32(_mm_madd_epi16(yvLo, k.yv_r), k.rounding)),
                      Shift8(_mm_add_epi32(_mm_madd_epi16(yvHi, k.yv_r), k.rounding)));
  g = _mm_packs_epi32(
      Shift8(_mm_add_epi32(_mm_madd_epi16(yuLo, k.yu_g), _mm_madd_epi16(v1Lo, k.v1_g))),
      Shift8(_mm_add_epi32(_mm_madd_epi16(yuHi, k.yu_g), _mm_madd_epi16(v1Hi, k.v1_g))));
  b = _mm_packs_epi32(Shift8(_mm_add_epi32(_mm_madd_epi16(yuLo, k.yu_b), k.rounding)),
                      Shift8(_mm_add_epi32(_mm_madd_epi16(yuHi, k.yu_b), k.rounding)));
}

// Sixteen pixels of one row from 16 luma and 8 chroma samples.
inline void SixteenPixels(const TSse2Constants& k, const std::uint8_t* luma, __m128i u16,
                          __m128i v16, std::uint32_t* out) {
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
  const __m128i yLo = _mm_sub_epi16(_mm_unpacklo_epi8(y8, k.zero), k.lumaOffset);
  const __m128i yHi = _mm_sub_epi16(_mm_unpackhi_epi8(y8, k.zero), k.lumaOffset);
  __m128i r0, g0, b0, r1, g1, b1;
  EightPixels(k, yLo, _mm_unpacklo_epi16(u16, u16), _mm_unpacklo_epi16(v16, v16), r0, g0, b0);
  EightPixels(k, yHi, _mm_unpackhi_epi16(u16, u16), _mm_unpackhi_epi16(v16, v16), r1, g1, b1);
  const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1),
                b = _mm_packus_epi16(b0, b1);
  // Memory order of 0xFFRRGGBB words: B, G, R, A.
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i raLo = _mm_unpacklo_epi8(r, k.alpha), raHi = _mm_unpackhi_epi8(r, k.alpha);
  auto* dst = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(dst + 0, _mm_unpacklo_epi16(bgLo, raLo));
  _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(bgLo, raLo));
  _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(bgHi, raHi));
  _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(bgHi, raHi));
}
#endif

}  // namespace

const TYuvCoefficients& YuvCoefficients(const TPictureColour& colour) {
  return kCoefficients[ColourIndex(colour)];
}

std::uint32_t YuvToRgb32Pixel(int y, int cb, int cr, const TPictureColour& colour) {
  const TYuvCoefficients& c = YuvCoefficients(colour);
  const int yp = c.cy * (y - c.lumaOffset), up = cb - 128, vp = cr - 128;
  const int r = ClampByte((yp + c.crv * vp + 128) / 256);
  const int g = ClampByte((yp + c.cgu * up + c.cgv * vp + 128) / 256);
  const int b = ClampByte((yp + c.cbu * up + 128) / 256);
  return 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

TYuvPlanes PackedYv12Planes(const std::uint8_t* picture, int width, int height) {
  TYuvPlanes planes;
  const std::size_t lumaSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  planes.luma = picture;
  planes.cr = picture + lumaSize;
  planes.cb = picture + lumaSize + ChromaPlaneBytes(width, height);
  planes.lumaStride = width;
  planes.chromaStride = ChromaWidth(width);
  return planes;
}

void ConvertYuvToRgb32(const TYuvPlanes& planes, int width, int height, std::uint32_t* dst,
                       std::ptrdiff_t dstStride, const TPictureColour& colour) {
  const TTables& t = Tables(colour);
  const std::uint8_t* clamp = t.clamp.data() + TTables::kClampOffset;
#if defined(__SSE2__)
  const TSse2Constants sse(YuvCoefficients(colour));
#endif
  auto pixel = [&](int yv, int rv, int guv, int bu) -> std::uint32_t {
    return 0xFF000000u | (static_cast<std::uint32_t>(clamp[(yv + rv) >> 8]) << 16) |
           (static_cast<std::uint32_t>(clamp[(yv + guv) >> 8]) << 8) |
           static_cast<std::uint32_t>(clamp[(yv + bu) >> 8]);
  };
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* yRow = planes.luma + row * planes.lumaStride;
    const std::uint8_t* cbRow = planes.cb + (row / 2) * planes.chromaStride;
    const std::uint8_t* crRow = planes.cr + (row / 2) * planes.chromaStride;
    auto* d = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(dst) + row * dstStride);
    int x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbRow + x / 2));
      const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crRow + x / 2));
      const __m128i u16 = _mm_sub_epi16(_mm_unpacklo_epi8(u8, sse.zero), sse.chromaOffset);
      const __m128i v16 = _mm_sub_epi16(_mm_unpacklo_epi8(v8, sse.zero), sse.chromaOffset);
      SixteenPixels(sse, yRow + x, u16, v16, d + x);
    }
#endif
    for (; x < width; ++x) {
      const int u = cbRow[x / 2], v = crRow[x / 2];
      d[x] = pixel(t.luma[yRow[x]], t.redV[v], t.greenU[u] + t.greenV[v], t.blueU[u]);
    }
  }
}

}  // namespace ospry
