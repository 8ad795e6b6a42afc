// Resampling. Axis-aligned scaling runs separably in 14-bit fixed point: a horizontal pass into a
// 16-bit buffer holding 6 fraction bits, then a vertical pass, in parallel blocks of output rows.
// Both passes have AVX2 rows chosen at run time; integer sums make their bytes the plain rows' own.
#include "gfx/Sampling.h"
#include "platform/System.h"
#include "gfx/Parallel.h"
#include "gfx/SamplingInternal.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gfx {
namespace {

// Weights are stored with 1.0 as 16384, which fits int16_t and leaves room for cubic weights above
// 1 or below 0.
constexpr int kWBits = 14;
// A byte of 255 becomes 16320 in the middle buffer, about half the int16_t range, so the overshoot
// of a cubic kernel has room before the second pass clips it.
constexpr int kMidBits = 6;

// The two-parameter cubic family of Mitchell and Netravali: even in x and zero from 2 outwards. B
// = 0 with C = 0.5 is Catmull-Rom. At x = 1 the value is B / 6, so with B = 0 a sample exactly on
// a source pixel returns that pixel.
double CubicK(double x, double B, double C) {
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

struct Kern {
    enum Kind { Point, Box, Tent, Cubic } kind;
    double B = 0, C = 0;
    // Half the kernel's width in source pixels before widening; MakeTaps multiplies it by widen.
    double radius() const { return kind == Cubic ? 2.0 : kind == Point ? 0.5 : kind == Box ? 0.5 : 1.0; }
    double operator()(double x) const {
        switch (kind) {
            case Cubic: return CubicK(x, B, C);
            case Tent: return std::max(0.0, 1.0 - std::fabs(x));
            default: return std::fabs(x) < 0.5 ? 1.0 : std::fabs(x) == 0.5 ? 0.5 : 0.0;
        }
    }
};

// The filter one axis uses for a given scale (source pixels per output pixel) and its width factor.
Kern ChooseKern(const SamplingOptions& s, double scale, double& widen) {
    widen = 1;
    if (s.useCubic) {
        // When shrinking, the cubic stretches by the exact scale so that it covers all source
        // pixels under an output pixel; when enlarging it keeps its own width.
        widen = std::max(1.0, scale);
        return {Kern::Cubic, s.B, s.C};
    }
    // The width goes to the power of two nearest on a log scale, as a mip level would: scale 3
    // gives 4, scale 1.3 gives 1.
    if (s.mipmap == MipmapMode::Nearest && scale > 1) widen = std::exp2(std::round(std::log2(scale)));
    // Without mipmaps widen stays 1, so a strongly shrunk linear image blends just the source
    // pixels nearest each centre.
    if (s.filter == FilterMode::Linear) return {Kern::Tent};
    return widen > 1 ? Kern{Kern::Box} : Kern{Kern::Point};
}

// One axis of the filter, worked out once and then only read, so parallel blocks can share it.
struct Taps {
    std::vector<int> start, count;
    std::vector<int16_t> w;  // count[i] weights for output i, at offset i * stride, zeros after them
    int maxTaps = 1;
    int stride = 4;  // maxTaps rounded up to whole groups of four, which the vector rows read
};

// Weights for n outputs covering [d0, d0 + dlen) device over [s0, s0 + slen) source, output pixels
// starting at device index o0; source indices limited to [lo, hi].
Taps MakeTaps(int n, int o0, double d0, double dlen, double s0, double slen, int lo, int hi, const SamplingOptions& so) {
    Taps t;
    const double scale = slen / dlen;
    double widen;
    const Kern k = ChooseKern(so, scale, widen);
    const double support = k.radius() * widen;
    // The support holds at most about 2 * support pixels, and two spare slots cover rounding. A
    // tent of width factor 1 gets 4 taps and a stride of 4; a cubic gets 6 and a stride of 8.
    t.maxTaps = k.kind == Kern::Point ? 1 : int(std::ceil(2 * support)) + 2;
    t.stride = (t.maxTaps + 3) / 4 * 4;
    t.start.resize(size_t(n)); t.count.resize(size_t(n)); t.w.assign(size_t(n) * t.stride, 0);
    std::vector<double> wd(size_t(t.maxTaps + 2));
    for (int i = 0; i < n; ++i) {
        // Pixel centres lie at half positions. With scale 2 and both rectangles starting at 0,
        // output 0 is centred at 1.0 in the source, between pixels 0 and 1.
        const double center = s0 + ((o0 + i) + 0.5 - d0) * scale;  // in source coordinates
        if (k.kind == Kern::Point) {
            // The pixel that contains the centre gets the full weight, and no neighbours are read.
            t.start[size_t(i)] = std::clamp(int(std::floor(center)), lo, hi);
            t.count[size_t(i)] = 1;
            t.w[size_t(i) * t.stride] = 1 << kWBits;
            continue;
        }
        // Moves from edge coordinates to pixel indices, so that pixel j has its centre at j.
        const double c = center - 0.5;
        // Only pixels strictly inside the support count, as the tent and the cubic are zero at its
        // ends. For c = 0.5 and support 1 this gives 0 to 1; for c = 3 just pixel 3.
        int j0 = int(std::floor(c - support)) + 1, j1 = int(std::ceil(c + support)) - 1;
        if (j1 < j0) j1 = j0;
        // Accumulate weights onto the clamped range.
        const int a = std::clamp(j0, lo, hi), b = std::clamp(j1, lo, hi);
        const int cnt = std::min(b - a + 1, t.maxTaps);
        std::fill(wd.begin(), wd.end(), 0.0);
        double sum = 0;
        for (int j = j0; j <= j1; ++j) {
            double v = k((j - c) / widen);
            // Taps beyond the limits add their weight to the nearest allowed pixel, which repeats
            // the edge. With lo = 0, c = -0.25 and a tent, pixel -1 brings 0.25 and pixel 0 brings
            // 0.75, so pixel 0 ends with 1.
            int q = std::clamp(j, lo, hi) - a;
            q = std::min(q, cnt - 1);
            wd[size_t(q)] += v;
            sum += v;
        }
        // Weights that cancel or are all zero cannot be normalised, so the first tap takes
        // everything.
        if (sum == 0) { wd[0] = 1; sum = 1; }
        int isum = 0, big = 0;
        for (int q = 0; q < cnt; ++q) {
            int v = int(std::lround(wd[size_t(q)] / sum * (1 << kWBits)));
            t.w[size_t(i) * t.stride + q] = int16_t(v);
            isum += v;
            if (std::abs(v) > std::abs(t.w[size_t(i) * t.stride + big])) big = q;
        }
        // The rounding error goes to the largest weight, where it matters least, so that the sum
        // is exactly 16384 and flat areas keep their value. Three equal weights round to 5461
        // each, 16383 together, and the first becomes 5462.
        t.w[size_t(i) * t.stride + big] = int16_t(t.w[size_t(i) * t.stride + big] + ((1 << kWBits) - isum));
        t.start[size_t(i)] = a;
        t.count[size_t(i)] = cnt;
    }
    return t;
}

inline uint8_t Clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The horizontal shift of 8 drops the weight bits but keeps 6 fraction bits; the vertical shift of
// 20 drops the weight bits and those 6 as well.
constexpr int kHShift = kWBits - kMidBits, kVShift = kWBits + kMidBits;

// Relaxed order is enough because the flag guards no other data, and both settings give the same
// bytes.
std::atomic<bool> gVectorRows{true};

bool UseAvx2() {
    return platform::CpuHasAvx2() && gVectorRows.load(std::memory_order_relaxed);
}

// One source row through the horizontal taps into ow four-channel 16-bit values.
void HorizontalRow(const uint8_t* srow, const Taps& t, int ow, int16_t* m) {
    for (int x = 0; x < ow; ++x, m += 4) {
        const uint8_t* p = srow + size_t(t.start[size_t(x)]) * 4;
        const int16_t* w = t.w.data() + size_t(x) * t.stride;
        int a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int k = 0, n = t.count[size_t(x)]; k < n; ++k, p += 4) {
            a0 += w[k] * p[0]; a1 += w[k] * p[1]; a2 += w[k] * p[2]; a3 += w[k] * p[3];
        }
        // Adds half a unit before the shift, which would otherwise round down. The vector row must
        // use the same constant to give equal results.
        constexpr int rnd = 1 << (kHShift - 1);
        m[0] = int16_t((a0 + rnd) >> kHShift); m[1] = int16_t((a1 + rnd) >> kHShift);
        m[2] = int16_t((a2 + rnd) >> kHShift); m[3] = int16_t((a3 + rnd) >> kHShift);
    }
}

#if defined(__x86_64__)
// Output pixels [x0, x1) of one row: n rows of the horizontal buffer from rows, rowLen values apart.
void VerticalPixels(const int16_t* rows, size_t rowLen, const int16_t* w, int n, int x0, int x1, uint8_t* o) {
    constexpr int rnd = 1 << (kVShift - 1);
    for (int x = x0; x < x1; ++x) {
        int a[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 4; ++c) a[c] += w[k] * rows[size_t(k) * rowLen + size_t(x) * 4 + c];
        const uint8_t al = Clip8((a[3] + rnd) >> kVShift);
        // Colours are premultiplied, so none may exceed alpha. Negative cubic weights and separate
        // rounding can push one above it, hence the cap.
        for (int c = 0; c < 3; ++c) o[x * 4 + c] = std::min(Clip8((a[c] + rnd) >> kVShift), al);
        o[x * 4 + 3] = al;
    }
}

// Four taps of one output pixel per step: bytes regrouped into channel pairs of neighbouring taps,
// each pair multiplied by its two weights and added in 32 bits. Taps reaching past the row's end
// are read from edge (zero weights cover the padding).
__attribute__((target("avx2"))) void HorizontalRowAvx2(const uint8_t* srow, int srcW, const Taps& t, int ow, int16_t* m,
                                                       uint8_t* edge) {
    // Puts the same channel of taps 0 and 1 side by side, then taps 2 and 3, because madd
    // multiplies and adds neighbouring 16-bit values.
    const __m128i pairTaps = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // Repeats weights 0 and 1 over the lower half and weights 2 and 3 over the upper half, to
    // match the tap pairs.
    const __m256i pairWeights = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m128i low16 = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rnd = _mm_set1_epi32(1 << (kHShift - 1));
    for (int x = 0; x < ow; ++x, m += 4) {
        const int s = t.start[size_t(x)], n = t.count[size_t(x)], groups = (n + 3) / 4;
        const int16_t* w = t.w.data() + size_t(x) * t.stride;
        const uint8_t* p = srow + size_t(s) * 4;
        // Loads take 16 bytes, four taps at a time. Three taps ending at the row's last pixel
        // would read 4 bytes too far, so they are copied to edge, which must hold stride * 4
        // bytes.
        if (s + groups * 4 > srcW) {
            std::memset(edge, 0, size_t(groups) * 16);
            std::memcpy(edge, p, size_t(n) * 4);
            p = edge;
        }
        __m256i acc = _mm256_setzero_si256();
        for (int g = 0; g < groups; ++g) {
            const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), pairTaps);
            const __m128i w4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 4 * g));
            const __m256i wv = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(w4), pairWeights);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(px), wv));
        }
        // The lower half holds the sums of the first tap pairs and the upper half those of the
        // second; adding them completes the four channels.
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, rnd), kHShift);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(m), _mm_shuffle_epi8(sum, low16));  // low 16 bits, as the cast
    }
}

// Four output pixels per step, two rows per multiply-add; the sums clip to bytes as Clip8 does.
__attribute__((target("avx2"))) void VerticalRowAvx2(const int16_t* rows, size_t rowLen, const int16_t* w, int n, int ow,
                                                     uint8_t* o) {
    const __m256i rnd = _mm256_set1_epi32(1 << (kVShift - 1));
    // Spreads each pixel's alpha over its four bytes, for the cap on the colours below.
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const int quads = ow / 4;
    for (int q = 0; q < quads; ++q) {
        const int16_t* r = rows + size_t(q) * 16;
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k < n; k += 2, r += 2 * rowLen) {
            // With an odd count the last row is paired with itself under a zero weight, so no row
            // past the buffer is read.
            const bool two = k + 1 < n;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r));
            const __m256i b = two ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + rowLen)) : a;
            // Both weights share one 32-bit value. The uint16_t cast stops a negative first weight
            // from filling the upper half with sign bits.
            const __m256i wv = _mm256_set1_epi32(int32_t(uint16_t(w[k]) | uint32_t(two ? uint16_t(w[k + 1]) : 0) << 16));
            // The unpacks work inside each 128-bit half, so lo holds values 0 to 3 and 8 to 11,
            // and hi the others. packs_epi32 below works in the same halves and restores the
            // order.
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wv));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wv));
        }
        lo = _mm256_srai_epi32(_mm256_add_epi32(lo, rnd), kVShift);
        hi = _mm256_srai_epi32(_mm256_add_epi32(hi, rnd), kVShift);
        const __m256i b8 = _mm256_packus_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256());
        // The pack leaves four bytes times two in the low quarter of each half; 0x08 brings
        // quarters 0 and 2 together as the 16 output bytes.
        __m128i px = _mm256_castsi256_si128(_mm256_permute4x64_epi64(b8, 0x08));
        px = _mm_min_epu8(px, _mm_shuffle_epi8(px, alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + size_t(q) * 16), px);
    }
    // The last zero to three pixels of the row, which do not fill a vector step.
    VerticalPixels(rows, rowLen, w, n, quads * 4, ow, o);
}
#endif

}  // namespace

// Takes effect from the next ResampleRect call, as a running one has read the flag already.
void detail::SetResampleVectorRows(bool on) { gVectorRows.store(on, std::memory_order_relaxed); }

// Writes each pixel of outRect, with out pointing at its top left pixel, and does not blend.
// Pixels of outRect outside dstRect get repeated edge colours. Empty rectangles leave out
// untouched. src needs at least one pixel, or the index limits would cross.
void ResampleRect(const Image& src, const QRectF& srcRect, const QRectF& dstRect, const QRect& outRect,
                  uint8_t* out, size_t outRowBytes, const SamplingOptions& so, bool strict) {
    if (outRect.isEmpty() || srcRect.isEmpty() || dstRect.isEmpty()) return;
    int lox = 0, hix = src.width() - 1, loy = 0, hiy = src.height() - 1;
    // Keeps the kernel from pulling in colours from outside srcRect. A range from 2.5 to 5.2
    // allows pixels 2 to 5, so partly covered pixels count whole.
    if (strict) {
        lox = std::clamp(int(std::floor(srcRect.left())), 0, hix);
        hix = std::clamp(int(std::ceil(srcRect.right())) - 1, lox, hix);
        loy = std::clamp(int(std::floor(srcRect.top())), 0, hiy);
        hiy = std::clamp(int(std::ceil(srcRect.bottom())) - 1, loy, hiy);
    }
    const int ow = outRect.width(), oh = outRect.height();
    const Taps tx = MakeTaps(ow, outRect.left(), dstRect.left(), dstRect.width(), srcRect.left(), srcRect.width(),
                             lox, hix, so);
    const Taps ty = MakeTaps(oh, outRect.top(), dstRect.top(), dstRect.height(), srcRect.top(), srcRect.height(),
                             loy, hiy, so);
    // Read once, so that all blocks of one call use the same rows.
    const bool simd = UseAvx2();
    const size_t rowLen = size_t(ow) * 4;
    // Blocks share no middle rows: each filters the source rows it needs, and rows used by two
    // blocks are filtered twice. That keeps the blocks independent and the buffer small.
    const int block = 32;
    const int nblocks = (oh + block - 1) / block;
    ParallelRows(0, nblocks, block * ow, 1, [&](int lo, int hi) {
        // Buffers belong to one run of this function, so threads do not share them, and they are
        // reused from block to block.
        std::vector<int16_t> mid;
        std::vector<uint8_t> edge(size_t(tx.stride) * 4);
        std::vector<int> acc(rowLen);
        for (int bi = lo; bi < hi; ++bi) {
            const int y0 = bi * block, y1 = std::min(oh, y0 + block);
            // Finds the source rows that the block's outputs touch, from sy0 up to but not
            // including sy1.
            int sy0 = ty.start[size_t(y0)], sy1 = sy0;
            for (int y = y0; y < y1; ++y) {
                sy0 = std::min(sy0, ty.start[size_t(y)]);
                sy1 = std::max(sy1, ty.start[size_t(y)] + ty.count[size_t(y)]);
            }
            const int nrows = sy1 - sy0;
            mid.resize(size_t(nrows) * rowLen);
            for (int r = 0; r < nrows; ++r) {
                int16_t* m = mid.data() + size_t(r) * rowLen;
#if defined(__x86_64__)
                if (simd) {
                    HorizontalRowAvx2(src.row(sy0 + r), src.width(), tx, ow, m, edge.data());
                    continue;
                }
#endif
                HorizontalRow(src.row(sy0 + r), tx, ow, m);
            }
            for (int y = y0; y < y1; ++y) {
                const int16_t* w = ty.w.data() + size_t(y) * ty.stride;
                // The middle buffer starts at source row sy0, so a tap's row number is taken
                // relative to it.
                const int16_t* rows = mid.data() + size_t(ty.start[size_t(y)] - sy0) * rowLen;
                const int n = ty.count[size_t(y)];
                uint8_t* o = out + size_t(y) * outRowBytes;
#if defined(__x86_64__)
                if (simd) {
                    VerticalRowAvx2(rows, rowLen, w, n, ow, o);
                    continue;
                }
#endif
                // Whole rows at a time, which the compiler vectorises for the baseline.
                std::fill(acc.begin(), acc.end(), 0);
                for (int k = 0; k < n; ++k) {
                    const int16_t* m = rows + size_t(k) * rowLen;
                    const int wk = w[k];
                    // Sums stay in int until all rows are added; rounding happens once, as in the
                    // vector version.
                    for (size_t i = 0; i < rowLen; ++i) acc[i] += wk * m[i];
                }
                constexpr int rnd = 1 << (kVShift - 1);
                for (int x = 0; x < ow; ++x, o += 4) {
                    const int* a = acc.data() + size_t(x) * 4;
                    const uint8_t al = Clip8((a[3] + rnd) >> kVShift);
                    o[0] = std::min(Clip8((a[0] + rnd) >> kVShift), al);
                    o[1] = std::min(Clip8((a[1] + rnd) >> kVShift), al);
                    o[2] = std::min(Clip8((a[2] + rnd) >> kVShift), al);
                    o[3] = al;
                }
            }
        }
    });
}

// Returns null for a size that is not positive or when the raster cannot be created.
ImagePtr Resize(const Image& src, int w, int h, const SamplingOptions& s) {
    if (w <= 0 || h <= 0) return nullptr;
    QImage out = NewRaster(w, h);
    if (out.isNull()) return nullptr;
    ResampleRect(src, QRectF(src.bounds()), QRectF(0, 0, w, h), QRect(0, 0, w, h), out.bits(),
                 size_t(out.bytesPerLine()), s, true);
    return Image::FromQImage(std::move(out));
}

namespace {

// Box-halved copies of an image down to the level a scale asks for (level 0 is the image itself).
QImage MipLevel(const QImage& img, int level) {
    QImage cur = img;
    // Stops at 1 by 1 even if a higher level was asked for.
    for (int l = 0; l < level && (cur.width() > 1 || cur.height() > 1); ++l) {
        const int w = std::max(1, cur.width() / 2), h = std::max(1, cur.height() / 2);
        QImage nxt = NewRaster(w, h);
        // Falls back to the last finished level; the caller measures the size it gets, so its
        // coordinates still fit.
        if (nxt.isNull()) return cur;
        for (int y = 0; y < h; ++y) {
            const uint8_t* r0 = cur.constScanLine(std::min(2 * y, cur.height() - 1));
            // The limit matters once an axis is down to one pixel: that row is then read twice,
            // and the division by four stays right.
            const uint8_t* r1 = cur.constScanLine(std::min(2 * y + 1, cur.height() - 1));
            uint8_t* d = nxt.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const int x0 = std::min(2 * x, cur.width() - 1) * 4, x1 = std::min(2 * x + 1, cur.width() - 1) * 4;
                // The 2 rounds to nearest: a sum of 6 gives 2, not 1.
                for (int c = 0; c < 4; ++c) d[x * 4 + c] = uint8_t((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) >> 2);
            }
        }
        cur = nxt;
    }
    return cur;
}

inline int TileIndex(int i, int n, TileMode m) {
    if (i >= 0 && i < n) return i;
    switch (m) {
        case TileMode::Clamp: return std::clamp(i, 0, n - 1);
        // The remainder of a negative index is negative in C++: with n = 4, index -1 gives -1 and
        // moves to 3.
        case TileMode::Repeat: { int r = i % n; return r < 0 ? r + n : r; }
        case TileMode::Mirror: {
            // One period is the image and its reflection, with the edge pixel doubled: for n = 4,
            // index 4 gives 3 and index -1 gives 0.
            int p = 2 * n, r = i % p;
            if (r < 0) r += p;
            return r < n ? r : p - 1 - r;
        }
        // Tells the caller to leave the tap out, so it counts as transparent.
        default: return -1;
    }
}

}  // namespace

// Goes from each output pixel back to the source, so no output pixel is missed under rotation or
// skew. A matrix that cannot be inverted leaves out untouched.
void ResampleAffine(const Image& src, const QTransform& imageToDevice, const QRect& outRect, uint8_t* out,
                    size_t outRowBytes, const SamplingOptions& so, TileMode tileX, TileMode tileY) {
    bool invertible = false;
    const QTransform inv = imageToDevice.inverted(&invertible);
    if (!invertible || outRect.isEmpty()) return;
    // Source pixels per device pixel, for the mipmap level.
    const double scale = std::sqrt(std::fabs(inv.m11() * inv.m22() - inv.m12() * inv.m21()));
    QImage level = src.qimage();
    double lscale = 1;
    if (!so.useCubic && so.mipmap == MipmapMode::Nearest && scale > 1) {
        // Scale 3 gives level 2, a quarter of the size; scale 1.2 gives level 0, and the full
        // image is used.
        const int L = int(std::round(std::log2(scale)));
        if (L > 0) {
            level = MipLevel(src.qimage(), L);
            // The measured ratio, not a power of two, because halving rounds odd sizes down: 5
            // pixels become 2, a ratio of 0.4. The vertical ratio is worked out the same way
            // below.
            lscale = double(level.width()) / src.width();
        }
    }
    const int W = level.width(), H = level.height();
    const uint8_t* base = level.constBits();
    const size_t rb = size_t(level.bytesPerLine());
    const double B = so.B, C = so.C;
    ParallelRows(0, outRect.height(), outRect.width(), 16, [&](int lo, int hi) {
        for (int yy = lo; yy < hi; ++yy) {
            uint8_t* o = out + size_t(yy) * outRowBytes;
            const double dy = outRect.top() + yy + 0.5;
            for (int xx = 0; xx < outRect.width(); ++xx, o += 4) {
                const double dx = outRect.left() + xx + 0.5;
                const double u = (inv.m11() * dx + inv.m21() * dy + inv.dx()) * lscale;
                const double v = (inv.m12() * dx + inv.m22() * dy + inv.dy()) * (double(H) / src.height());
                double acc[4] = {0, 0, 0, 0};
                auto tap = [&](int ix, int iy, double w) {
                    ix = TileIndex(ix, W, tileX); iy = TileIndex(iy, H, tileY);
                    // The weights are not rescaled for missing taps, so edges fade out smoothly.
                    if (ix < 0 || iy < 0) return;
                    const uint8_t* p = base + size_t(iy) * rb + size_t(ix) * 4;
                    acc[0] += w * p[0]; acc[1] += w * p[1]; acc[2] += w * p[2]; acc[3] += w * p[3];
                };
                if (so.useCubic) {
                    const double uc = u - 0.5, vc = v - 0.5;
                    const int ix = int(std::floor(uc)), iy = int(std::floor(vc));
                    const double fx = uc - ix, fy = vc - iy;
                    double wx[4], wy[4];
                    // The four taps lie at offsets -1 to 2 from ix. With fx = 0.25 their distances
                    // are 1.25, 0.25, -0.75 and -1.75, and CubicK ignores the sign.
                    for (int k = 0; k < 4; ++k) { wx[k] = CubicK(fx - (k - 1), B, C); wy[k] = CubicK(fy - (k - 1), B, C); }
                    for (int j = 0; j < 4; ++j)
                        for (int i = 0; i < 4; ++i) tap(ix + i - 1, iy + j - 1, wx[i] * wy[j]);
                } else if (so.filter == FilterMode::Linear) {
                    const double uc = u - 0.5, vc = v - 0.5;
                    const int ix = int(std::floor(uc)), iy = int(std::floor(vc));
                    const double fx = uc - ix, fy = vc - iy;
                    // For u = 3.0, uc is 2.5, so pixels 2 and 3 share the weight equally.
                    tap(ix, iy, (1 - fx) * (1 - fy)); tap(ix + 1, iy, fx * (1 - fy));
                    tap(ix, iy + 1, (1 - fx) * fy); tap(ix + 1, iy + 1, fx * fy);
                } else {
                    tap(int(std::floor(u)), int(std::floor(v)), 1.0);
                }
                // Alpha is settled first because it is the upper limit for the premultiplied
                // colours.
                const uint8_t a = Clip8(int(std::lround(acc[3])));
                o[3] = a;
                for (int c = 0; c < 3; ++c) o[c] = std::min(Clip8(int(std::lround(acc[c]))), a);
            }
        }
    });
}

}  // namespace gfx
