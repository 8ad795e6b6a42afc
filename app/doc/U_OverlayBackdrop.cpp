#include "app/doc/U_OverlayBackdrop.h"
#include "gfx/Filters.h"
#include "gfx/Image.h"
#include "gfx/Parallel.h"
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tools {

namespace {

// A blur this wide loses nothing at a quarter of the resolution, and costs a sixteenth: the frame
// is averaged down in 4 x 4 blocks, blurred and veiled there, and enlarged back bilinearly.
constexpr int kDown = 4;

// The shot's pixels, premultiplied. A window grab is opaque RGB (0xffRRGGBB), which already is
// premultiplied BGRA in memory and is read as it is; other formats are converted.
QImage ShotPixels(const QImage& shot) {
    if (shot.format() == QImage::Format_RGB32 || shot.format() == QImage::Format_ARGB32_Premultiplied) return shot;
    return shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The average of each kDown x kDown block of src (rows of 32-bit premultiplied pixels) into
// small; the last block of a row or column also takes the leftover pixels.
void AverageDown(const uint8_t* src, size_t bpl, int w, int h, QImage& small) {
    const int sw = small.width(), sh = small.height();
    uint8_t* const sb = small.bits();
    const size_t sbpl = size_t(small.bytesPerLine());
    gfx::ParallelRows(0, sh, w * kDown, 4, [&](int lo, int hi) {
        std::vector<uint16_t> sum(size_t(w) * 4);
        for (int by = lo; by < hi; ++by) {
            const int y0 = by * kDown, y1 = by + 1 < sh ? y0 + kDown : h;
            std::fill(sum.begin(), sum.end(), uint16_t(0));
            for (int y = y0; y < y1; ++y) {
                const uint8_t* r = src + size_t(y) * bpl;
                int i = 0;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                for (; i + 16 <= w * 4; i += 16) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
                    __m128i* s0 = reinterpret_cast<__m128i*>(sum.data() + i);
                    _mm_storeu_si128(s0, _mm_add_epi16(_mm_loadu_si128(s0), _mm_unpacklo_epi8(v, zero)));
                    _mm_storeu_si128(s0 + 1, _mm_add_epi16(_mm_loadu_si128(s0 + 1), _mm_unpackhi_epi8(v, zero)));
                }
#endif
                for (; i < w * 4; ++i) sum[size_t(i)] = uint16_t(sum[size_t(i)] + r[i]);
            }
            uint8_t* o = sb + size_t(by) * sbpl;
            const int rows = y1 - y0;
            const int full = rows == kDown ? sw - 1 : 0;  // blocks of exactly 16 pixels
            for (int bx = 0; bx < full; ++bx, o += 4) {
                const uint16_t* p = sum.data() + size_t(bx) * kDown * 4;
#if defined(__SSE2__)
                __m128i t = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
                t = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_si128(t, 8)), _mm_set1_epi16(8)), 4);
                const int v = _mm_cvtsi128_si32(_mm_packus_epi16(t, t));
                std::memcpy(o, &v, 4);
#else
                for (int k = 0; k < 4; ++k) o[k] = uint8_t((p[k] + p[4 + k] + p[8 + k] + p[12 + k] + 8u) >> 4);
#endif
            }
            for (int bx = full; bx < sw; ++bx, o += 4) {
                const int x0 = bx * kDown, x1 = bx + 1 < sw ? x0 + kDown : w;
                const unsigned n = unsigned((x1 - x0) * rows);
                for (int k = 0; k < 4; ++k) {
                    unsigned t = 0;
                    for (int x = x0; x < x1; ++x) t += sum[size_t(x) * 4 + k];
                    o[k] = uint8_t((t + n / 2) / n);
                }
            }
        }
    });
}

// small enlarged kDown times bilinearly over out, pixel centres matched (pixels beyond the last
// whole block repeat the edge). At this exact ratio the four output pixels between two small
// ones take the fixed weights 3/8, 1/8, 7/8 and 5/8 of the left one, so the inner loop has no
// look-ups. Rows are blended first, in 1/128 (which fits signed 16 bits for the multiply-adds).
void Enlarge(const QImage& small, QImage& out) {
    const int sw = small.width(), sh = small.height(), w = out.width(), h = out.height();
    uint8_t* const ob = out.bits();
    const size_t obpl = size_t(out.bytesPerLine());
    gfx::ParallelRows(0, h, w, 16, [&](int lo, int hi) {
        std::vector<int16_t> mid(size_t(sw) * 4 + 4);
        for (int y = lo; y < hi; ++y) {
            const double s = std::clamp((y + 0.5) / kDown - 0.5, 0.0, double(sh - 1));
            const int ya = int(s), yb = std::min(ya + 1, sh - 1);
            const int b = int(std::lround((s - ya) * 128)), a = 128 - b;
            const uint8_t* r0 = small.constScanLine(ya);
            const uint8_t* r1 = small.constScanLine(yb);
            for (int i = 0; i < sw * 4; ++i) mid[size_t(i)] = int16_t(r0[i] * a + r1[i] * b);
            uint8_t* o = ob + size_t(y) * obpl;
            const int xs = std::min(sw, w / kDown);
            for (int i = 0; i < xs; ++i, o += 16) {
                const int16_t* L = mid.data() + size_t(std::max(i - 1, 0)) * 4;
                const int16_t* C = mid.data() + size_t(i) * 4;
                const int16_t* R = mid.data() + size_t(std::min(i + 1, sw - 1)) * 4;
#if defined(__SSE2__)
                const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L));
                const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(C));
                const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(R));
                const __m128i lc = _mm_unpacklo_epi16(l, c), cr = _mm_unpacklo_epi16(c, r);
                const __m128i half = _mm_set1_epi32(512);
                auto px = [&](__m128i pair, short wa, short wb) {
                    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pair, _mm_set1_epi32((int(wb) << 16) | wa)), half), 10);
                };
                const __m128i p01 = _mm_packs_epi32(px(lc, 3, 5), px(lc, 1, 7));
                const __m128i p23 = _mm_packs_epi32(px(cr, 7, 1), px(cr, 5, 3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(p01, p23));
#else
                // Same weights and rounding for every channel keep colour at most alpha.
                for (int k = 0; k < 4; ++k) {
                    o[k] = uint8_t((3 * L[k] + 5 * C[k] + 512) >> 10);
                    o[4 + k] = uint8_t((1 * L[k] + 7 * C[k] + 512) >> 10);
                    o[8 + k] = uint8_t((7 * C[k] + 1 * R[k] + 512) >> 10);
                    o[12 + k] = uint8_t((5 * C[k] + 3 * R[k] + 512) >> 10);
                }
#endif
            }
            const int16_t* E = mid.data() + size_t(sw - 1) * 4;
            for (int x = xs * kDown; x < w; ++x, o += 4)
                for (int k = 0; k < 4; ++k) o[k] = uint8_t((E[k] + 64) >> 7);
        }
    });
}

}  // namespace

QImage MakeOverlayBackdrop(const QImage& shot, double scale) {
    if (shot.isNull()) return {};
    if (!(scale >= 0.1)) scale = 1;
    const QImage src = ShotPixels(shot);
    if (src.isNull()) return {};
    const int w = src.width(), h = src.height();
    const int sw = std::max(1, w / kDown), sh = std::max(1, h / kDown);
    QImage small = gfx::NewRaster(sw, sh);
    QImage veiled = gfx::NewRaster(sw, sh);
    QImage out = gfx::NewRaster(w, h);
    if (small.isNull() || veiled.isNull() || out.isNull()) return {};
    AverageDown(src.constBits(), size_t(src.bytesPerLine()), w, h, small);
    // The block average and the bilinear enlargement blur a little of their own (variances k²/12
    // and k²/6 in device pixels); the Gaussian makes up the rest of sigma 10.
    constexpr double kSigma = 10.0;
    const float sigma = float(std::sqrt(kSigma * kSigma - kDown * kDown / 4.0) / kDown);
    // Clamp keeps the edges as bright as the middle; the rounded clip cuts them anyway.
    gfx::GaussianBlurPixels(small.constBits(), size_t(small.bytesPerLine()), veiled.bits(),
                            size_t(veiled.bytesPerLine()), sw, sh, sigma, sigma, gfx::TileMode::Clamp);
    // The black veil of alpha 100 drawn source-over, worked out on the small copy: the enlargement
    // is linear, so veiling before or after it gives the same picture.
    uint8_t* const vb = veiled.bits();
    const size_t vbpl = size_t(veiled.bytesPerLine());
    gfx::ParallelRows(0, sh, sw, 8, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint8_t* p = vb + size_t(y) * vbpl;
            for (int x = 0; x < sw; ++x, p += 4) {
                for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * 155 + 127) / 255);
                p[3] = uint8_t(100 + (p[3] * 155 + 127) / 255);
            }
        }
    });
    Enlarge(veiled, out);
    QPainter p(&out);
    // The window's rounded corners: only the four corner squares are outside the rounded rectangle.
    const double r = 15 * scale;
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, out.width(), out.height()));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(0, 0, out.width(), out.height()), r, r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const int c = int(std::ceil(r)) + 1;
    for (const QRect& corner : {QRect(0, 0, c, c), QRect(out.width() - c, 0, c, c), QRect(0, out.height() - c, c, c),
                                QRect(out.width() - c, out.height() - c, c, c)}) {
        QPainterPath cut;
        cut.addRect(corner);
        p.fillPath(cut.intersected(outside.subtracted(inside)), Qt::black);
    }
    p.end();
    out.setDevicePixelRatio(shot.devicePixelRatio());
    return out;
}

}  // namespace tools
