/*
 * Copies, scans, sharpens and smooths pictures, and remembers where the content of a framed
 * picture lies. The largest part is the similarity smoothing: it packs the surface, reduced first
 * if asked, into a buffer, runs each pass from one buffer into the other with rows in parallel,
 * and writes the last one back. A pass takes a row in blocks of eight pixels where AVX2 allows it
 * and pixel by pixel elsewhere, with equal results. The content rectangles sit in one registry
 * behind a mutex, where a lookup moves its entry away from the end that is dropped first.
 */
#include "core/U_ImageHelpers.h"
#include "platform/System.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "gfx/Sampling.h"
#include "gfx/Canvas.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <immintrin.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

bool IsMacJunkZipEntry(const QString& name) {
    if (name.startsWith(QLatin1String("__MACOSX/"))) return true;
    // Both separators count, so the last part is found in either style: "a/b\._c" gives "._c".
    // Without a separator lastIndexOf answers -1 and the whole name is tested.
    QString n = name;
    n.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const qsizetype slash = n.lastIndexOf(QLatin1Char('\\'));
    return n.mid(slash + 1).startsWith(QLatin1String("._"));
}

void CopyImageRegionToBitmap(const gfx::ImagePtr& image, gfx::Surface* bitmap, int x, int y) {
    if (!image || !bitmap || bitmap->width() <= 0 || bitmap->height() <= 0) return;
    if (x < 0 || y < 0) return;  // a region before the image's origin has no defined source
    // Cut to what the image still has: 100 pixels wide, x = 90 and a bitmap of 32 copy 10 columns.
    // A start at or past the right or bottom edge gives 0 or less and copies nothing.
    const int w = std::min(bitmap->width(), image->width() - x);
    const int h = std::min(bitmap->height(), image->height() - y);
    if (w <= 0 || h <= 0) return;
    uint8_t* dst = bitmap->pixels();
    const size_t stride = bitmap->rowBytes();
    for (int row = 0; row < h; ++row)
        std::memcpy(dst + size_t(row) * stride, image->row(y + row) + size_t(x) * 4, size_t(w) * 4);
}

// A NaN fails both comparisons and comes back unchanged.
float ClampSingle(float value, float lo, float hi) {
    if (lo > value) return lo;
    if (value > hi) return hi;
    return value;
}

uint8_t ClampByte(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

gfx::ImagePtr ResizeImage(const gfx::ImagePtr& image, int width, int height) {
    if (!image || width <= 0 || height <= 0) return nullptr;
    return gfx::Resize(*image, width, height, gfx::SamplingOptions::High());
}

// The answer points either into image or into copy, so both must outlive its use and copy must not
// be resized meanwhile. When the rows are already packed, copy is left as it was.
const uint32_t* ImagePixelPlane(const gfx::Image& image, TPlane<uint32_t>& copy) {
    const int w = image.width(), h = image.height();
    if (image.rowBytes() == size_t(w) * 4) return reinterpret_cast<const uint32_t*>(image.pixels());
    copy.resize(size_t(w) * size_t(h));
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) std::memcpy(copy.data() + size_t(y) * size_t(w), image.row(y), size_t(w) * 4);
    }, 16);
    return copy.data();
}

bool AnyTranslucentPixel(const uint32_t* px, int width, int height) {
    std::atomic<bool> found{false};
    // Each band ANDs all its alphas at once, without a test a pixel.
    ParallelForRange(0, height, [&](int lo, int hi) {
        // Once one band has found a translucent pixel, bands that start later have nothing to add.
        // The flag carries no other data, so relaxed order is enough.
        if (found.load(std::memory_order_relaxed)) return;
        uint32_t alphas = 0xFFu;
        // The AND stays 0xFF just when every alpha is 255: 255 and 128 leave 0x80. A picture
        // without pixels therefore answers false.
        for (size_t i = size_t(lo) * size_t(width), e = size_t(hi) * size_t(width); i < e; ++i) alphas &= px[i] >> 24;
        if (alphas != 0xFFu) found.store(true, std::memory_order_relaxed);
    }, 64);
    return found.load(std::memory_order_relaxed);
}

void SharpenSurface(const gfx::ImagePtr& source, gfx::Surface* dest, int amount, int, int, int) {
    if (!dest) return;
    const float a = float(std::clamp(amount, 0, 100)) / 100.0f;
    gfx::Kernel3x3 k;
    // The weights add up to 1, so flat areas keep their colour. Amount 50 gives a centre of 3 and
    // four neighbours of -0.5.
    k.k = {0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0};
    k.convolveAlpha = false;
    k.edge = gfx::TileMode::Clamp;
    if (!source) {
        // In place: the convolution keeps copies of the rows its bands share, and no picture
        // is copied or cleared.
        if (a > 0 && dest->width() > 0 && dest->height() > 0) {
            uint8_t* px = dest->pixels();
            gfx::Convolve3x3Pixels(px, dest->rowBytes(), px, dest->rowBytes(), dest->width(), dest->height(), k);
        }
        return;
    }
    // At strength 0 the source is drawn unchanged, whereas the in-place branch above leaves dest
    // alone.
    gfx::ImagePtr sharp = a > 0 ? gfx::Convolve3x3(*source, k) : source;
    if (!sharp) return;
    // Cleared only once the sharpened picture exists, so a failed convolution leaves dest as it
    // was. Parts of dest that a smaller source does not cover end up transparent.
    std::memset(dest->pixels(), 0, dest->rowBytes() * size_t(dest->height()));
    dest->writePixels(sharp->pixels(), sharp->rowBytes(), sharp->width(), sharp->height(), 0, 0);
}

// ---- similarity smoothing ----------------------------------------------------------------------

namespace {

// Alpha is the top byte, so alpha 0 means the whole word is at most 0x00FFFFFF, whatever the
// colour bits hold.
inline bool Transparent(uint32_t c) { return c <= 0x00FFFFFFu; }
using platform::RoundEven;

// Draws img scaled over the whole of dst (source-over), linear in the nearest mipmap level.
void DrawScaled(const gfx::Image& img, gfx::Surface& dst) {
    gfx::ImagePtr scaled = gfx::Resize(img, dst.width(), dst.height(), gfx::SamplingOptions::Medium());
    if (!scaled) return;
    dst.canvas().painter().drawImage(0, 0, scaled->qimage());
    dst.canvas().flush();
}

// One pass over the packed buffers. It reads from read and guide and writes only to write, which
// must be a different buffer: rows then do not depend on each other and may run in any order on
// several threads.
struct SmoothPass {
    const uint32_t* read;
    uint32_t* write;
    const uint32_t* guide;  // w x h, stride w
    int w, h, radius;
    // The threshold squared, compared with squared colour distances so that no root is needed.
    int t2;
    const float* spatial;  // (2r+1)^2
    const float* range;    // 256
    bool bilateral;        // range is all 1.0 otherwise, and a weight times 1.0 is the weight
    // A threshold of 31 or less keeps every counted channel difference, and so the range index,
    // under 32: the range is then read from four registers rather than gathered.
    bool shortRange;

    // The smoothed value of one pixel, for a window cut at the picture's borders. It is the
    // reference for block8() and also finishes the lanes that block8() cannot.
    uint32_t pixel(int x, int y) const {
        const int side = 2 * radius + 1;
        const int y0 = std::max(0, y - radius), y1 = std::min(h - 1, y + radius);
        const size_t i = size_t(y) * w + x;
        const uint32_t c = read[i];
        if (Transparent(c)) return c;
        const uint32_t g = guide[i];
        const int gr = (g >> 16) & 255, gg = (g >> 8) & 255, gb = g & 255;
        const int x0 = std::max(0, x - radius), x1 = std::min(w - 1, x + radius);
        float sr = 0, sg = 0, sb = 0, tot = 0;
        for (int yy = y0; yy <= y1; ++yy) {
            const uint32_t* rr = read + size_t(yy) * w;
            const uint32_t* gr0 = guide + size_t(yy) * w;
            // Indexed by the offset from the centre, not from the cut window's start, so
            // neighbours keep their proper weights at the borders. Dividing by tot makes up for
            // the missing ones.
            const float* sw = spatial + size_t(yy - y + radius) * side;
            for (int xx = x0; xx <= x1; ++xx) {
                const uint32_t p = rr[xx];
                if (Transparent(p)) continue;
                const uint32_t q = gr0[xx];
                const int dr = int((q >> 16) & 255) - gr, dg = int((q >> 8) & 255) - gg,
                          db = int(q & 255) - gb;
                // The limit itself still counts: with threshold 10, differences of 6, 8 and 0 give
                // 100 and are kept, while 6, 8 and 1 give 101 and are skipped.
                if (dr * dr + dg * dg + db * db > t2) continue;
                // The range weight goes by the largest single channel difference, which fits the
                // 256-entry table; the summed distance above could exceed it.
                const int m = std::max({std::abs(dr), std::abs(dg), std::abs(db)});
                const float wgt = sw[xx - x + radius] * range[m];
                sr += wgt * float((p >> 16) & 255);
                sg += wgt * float((p >> 8) & 255);
                sb += wgt * float(p & 255);
                tot += wgt;
            }
        }
        // Only the colour is averaged; the pixel keeps its own alpha.
        const uint32_t a = c >> 24;
        uint32_t r, gn, b;
        if (tot > 0.001f) {
            r = uint32_t(RoundEven(sr / tot));
            gn = uint32_t(RoundEven(sg / tot));
            b = uint32_t(RoundEven(sb / tot));
        } else {
            // The centre pixel matches itself with weight 1, so tot normally is at least 1. A
            // range sigma of 0 in bilateral mode makes that weight 0 / 0, a NaN, which fails the
            // test above. The plain mean of the 3 x 3 neighbourhood, without the threshold, then
            // stands in.
            int n = 0, s0 = 0, s1 = 0, s2 = 0;
            for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                    const uint32_t p = read[size_t(yy) * w + xx];
                    if (Transparent(p)) continue;
                    ++n;
                    s0 += (p >> 16) & 255; s1 += (p >> 8) & 255; s2 += p & 255;
                }
            if (n == 0) return c;
            r = uint32_t(s0 / n); gn = uint32_t(s1 / n); b = uint32_t(s2 / n);
        }
        // Neighbours may be more opaque than c; a premultiplied colour never exceeds alpha.
        r = std::min(r, a); gn = std::min(gn, a); b = std::min(b, a);
        return (a << 24) | (r << 16) | (gn << 8) | b;
    }

    // Eight neighbouring pixels at once, one per lane, whose windows lie inside the row. Each lane
    // adds the same products in the same order as pixel(); a neighbour that does not count adds
    // +0, which leaves a sum of non-negative terms unchanged, so the result is the same to the bit.
    // Lanes that are transparent or whose weights vanish are left to pixel().
    __attribute__((target("avx2"))) void block8(int x, int y) const {
        // The caller must ensure x >= radius and x + 7 + radius < w, because the loads below are
        // not checked against the row's ends.
        const int side = 2 * radius + 1;
        const int y0 = std::max(0, y - radius), y1 = std::min(h - 1, y + radius);
        const size_t i = size_t(y) * w + x;
        const __m256i k255 = _mm256_set1_epi32(255);
        const __m256i kRB = _mm256_set1_epi32(0x00FF00FF);
        const __m256i kLow16 = _mm256_set1_epi32(0xFFFF);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i vt2 = _mm256_set1_epi32(t2);
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(guide + i));
        // Blue and red as the two 16-bit halves of each lane, green alone in the low half: one
        // multiply-add gives the sum of two squared differences, exactly.
        const __m256i gRB = _mm256_and_si256(g, kRB);
        const __m256i gG = _mm256_and_si256(_mm256_srli_epi32(g, 8), k255);
        __m256 rt[4];
        if (shortRange)
            for (int t = 0; t < 4; ++t) rt[t] = _mm256_loadu_ps(range + 8 * t);
        __m256 sr = _mm256_setzero_ps(), sg = sr, sb = sr, tot = sr;
        for (int yy = y0; yy <= y1; ++yy) {
            // Starts at the leftmost neighbour of lane 0; each step of k moves all eight windows
            // together. With radius 2 and x = 10, k = 0 loads columns 8 to 15: column 8 for pixel
            // 10, column 15 for pixel 17.
            const uint32_t* rr = read + size_t(yy) * w + x - radius;
            const uint32_t* qq = guide + size_t(yy) * w + x - radius;
            const float* sw = spatial + size_t(yy - y + radius) * side;
            for (int k = 0; k < side; ++k) {
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rr + k));
                const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qq + k));
                // Differences run from -255 to 255, so they fit the 16-bit halves and a borrow
                // cannot pass from blue into red.
                const __m256i dRB = _mm256_sub_epi16(_mm256_and_si256(q, kRB), gRB);
                const __m256i dG = _mm256_sub_epi16(_mm256_and_si256(_mm256_srli_epi32(q, 8), k255), gG);
                // At most 3 * 65025 = 195075, far inside a 32-bit lane.
                const __m256i d2 = _mm256_add_epi32(_mm256_madd_epi16(dRB, dRB), _mm256_madd_epi16(dG, dG));
                // Skipped: beyond the threshold, or alpha 0.
                const __m256i skip = _mm256_or_si256(_mm256_cmpgt_epi32(d2, vt2),
                                                     _mm256_cmpeq_epi32(_mm256_srli_epi32(p, 24), zero));
                __m256 wgt = _mm256_set1_ps(sw[k]);
                if (bilateral) {
                    const __m256i a = _mm256_max_epi16(_mm256_abs_epi16(dRB), _mm256_abs_epi16(dG));
                    // The low half of a lane: the largest channel difference (the high half holds
                    // red's alone, and only the short table's path may ignore it).
                    const __m256i m16 = _mm256_max_epi16(a, _mm256_srli_epi32(a, 16));
                    __m256 rw;
                    if (shortRange) {
                        // Index bits 0-2 pick within a register, bits 3 and 4 the register; the
                        // bits above are not read. Skipped lanes' weights are dropped below.
                        const __m256 b3 = _mm256_castsi256_ps(_mm256_slli_epi32(m16, 28));
                        const __m256 b4 = _mm256_castsi256_ps(_mm256_slli_epi32(m16, 27));
                        const __m256 lo = _mm256_blendv_ps(_mm256_permutevar8x32_ps(rt[0], m16),
                                                           _mm256_permutevar8x32_ps(rt[1], m16), b3);
                        const __m256 hi = _mm256_blendv_ps(_mm256_permutevar8x32_ps(rt[2], m16),
                                                           _mm256_permutevar8x32_ps(rt[3], m16), b3);
                        // The blends look at the sign bit, which is why bits 3 and 4 were shifted
                        // up to it. Difference 21 is binary 10101: bits 0-2 give element 5, bit 3
                        // is clear and bit 4 set, so the weight comes from rt[2], which is
                        // range[21].
                        rw = _mm256_blendv_ps(lo, hi, b4);
                    } else {
                        // The mask is needed here: red's difference in the high half would
                        // otherwise become part of the index and read far outside the table.
                        rw = _mm256_i32gather_ps(range, _mm256_and_si256(m16, kLow16), 4);
                    }
                    wgt = _mm256_mul_ps(wgt, rw);
                }
                // Clears the weight of skipped lanes to +0, so their products below add nothing.
                wgt = _mm256_andnot_ps(_mm256_castsi256_ps(skip), wgt);
                const __m256 pr = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), k255));
                const __m256 pg = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), k255));
                const __m256 pb = _mm256_cvtepi32_ps(_mm256_and_si256(p, k255));
                sr = _mm256_add_ps(sr, _mm256_mul_ps(wgt, pr));
                sg = _mm256_add_ps(sg, _mm256_mul_ps(wgt, pg));
                sb = _mm256_add_ps(sb, _mm256_mul_ps(wgt, pb));
                tot = _mm256_add_ps(tot, wgt);
            }
        }
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(read + i));
        const __m256i a = _mm256_srli_epi32(c, 24);
        // Rounded under the default mode, to nearest with halves to even, as RoundEven.
        const __m256i r = _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_div_ps(sr, tot)), a);
        const __m256i gn = _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_div_ps(sg, tot)), a);
        const __m256i b = _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_div_ps(sb, tot)), a);
        const __m256i out = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
            _mm256_or_si256(_mm256_slli_epi32(gn, 8), b));
        // Stores all eight lanes, including those whose value is meaningless because the pixel is
        // transparent or tot is 0 or NaN; the loop below overwrites these.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(write + i), out);
        const int big = _mm256_movemask_ps(_mm256_cmp_ps(tot, _mm256_set1_ps(0.001f), _CMP_GT_OQ));
        // Here opaque means an alpha other than 0, not an alpha of 255.
        const int opaque = ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a, zero))) & 0xFF;
        // One bit for each lane to redo: with big = 0xFF and opaque = 0xFB only bit 2 is left, and
        // pixel() is called for x + 2 alone.
        int redo = ~(big & opaque) & 0xFF;
        while (redo) {
            const int l = __builtin_ctz(unsigned(redo));
            redo &= redo - 1;
            write[i + l] = pixel(x + l, y);
        }
    }

    void row(int y, bool simd) const {
        int x = 0;
        if (simd) {
            // Blocks whose every window lies inside the row; the borders go pixel by pixel.
            for (; x < radius && x < w; ++x) write[size_t(y) * w + x] = pixel(x, y);
            // With w = 100 and radius 3, columns 0 to 2 go singly, blocks start at 3, 11 and so on
            // up to 83, and columns 91 to 99 are left to the loop below. A row narrower than 2 *
            // radius + 8 gets no block.
            for (; x + 7 + radius < w; x += 8) block8(x, y);
        }
        for (; x < w; ++x) write[size_t(y) * w + x] = pixel(x, y);
    }
};

}  // namespace

void SimilaritySmoothSurface_MT(gfx::Surface* surface, const gfx::ImagePtr& guide, int radius,
                                int threshold, int passes, bool useBilateral, float sigma,
                                float rangeSigma, int threads,
                                const std::function<void(float)>& progress, int downscale) {
    if (!surface || surface->width() < 1 || surface->height() < 1) return;
    radius = std::max(radius, 0);
    const int fullW = surface->width(), fullH = surface->height();

    // A guide is matched pixel by pixel to the full picture, so reducing is only for self-guided
    // runs.
    int f = guide ? 1 : std::max(downscale, 1);
    gfx::SurfacePtr reduced;
    if (f > 1) {
        const int sw = fullW / f, sh = fullH / f;
        // The reduced copy must hold two windows along each side. Radius 4 needs 18 pixels: 100 x
        // 60 reduced by 4 is 25 x 15, too low, so the work is done at full size.
        const int minSide = 2 * (2 * radius + 1);
        if (sw < minSide || sh < minSide) f = 1;
        else {
            reduced = gfx::Surface::MakeRaster(sw, sh);
            if (!reduced) f = 1;
            else DrawScaled(*surface->snapshot(), *reduced);
        }
    }
    // From here on f > 1 means that reduced exists; each way of failing above has set f back to 1.
    gfx::Surface& work = f > 1 ? *reduced : *surface;
    const int w = work.width(), h = work.height();
    if (w < 1 || h < 1) return;
    const size_t n = size_t(w) * h;

    std::vector<uint32_t> bufA(n), bufB(n);
    {
        const uint8_t* px = work.pixels();
        for (int y = 0; y < h; ++y)
            std::memcpy(bufA.data() + size_t(y) * w, px + size_t(y) * work.rowBytes(), size_t(w) * 4);
    }
    // A guide of another size cannot be lined up: the picture then guides itself, as it was
    // before the first pass.
    std::vector<uint32_t> fixedGuide;
    // When self-guided, every pass is guided by the buffer it reads, so the guide gets smoother
    // along with the picture. A fixed guide stays the same through all passes.
    const bool selfGuided = !guide;
    if (guide) {
        fixedGuide.resize(n);
        if (guide->width() == w && guide->height() == h) {
            for (int y = 0; y < h; ++y)
                std::memcpy(fixedGuide.data() + size_t(y) * w, guide->row(y), size_t(w) * 4);
        } else {
            fixedGuide = bufA;
        }
    }

    const int side = 2 * radius + 1;
    float s = sigma;
    // Widens a sigma that is too narrow for the radius, so that the outer neighbours still carry
    // weight: radius 10 with sigma 2 uses 4, and radius 1 with sigma 0.1 uses 0.5.
    if (float(radius) / 2.5f > sigma) s = std::max(0.5f, float(radius) / 2.5f);
    std::vector<float> spatial(size_t(side) * side);
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            spatial[size_t(dy + radius) * side + dx + radius] =
                float(std::exp(-0.5 * double(dx * dx + dy * dy) / (double(s) * s)));

    const bool simd = platform::CpuHasAvx2();
    // One weight for each possible channel difference, so no exponential is computed per
    // neighbour.
    float range[256];
    for (int pass = 1; pass <= passes; ++pass) {
        if (progress) progress(float(pass) / float(passes));
        if (useBilateral) {
            // The range sigma grows by a fifth of its first value with each pass: 20, 24, 28.
            const double rs = double(rangeSigma) * ((pass - 1) * 0.2 + 1);
            for (int d = 0; d < 256; ++d) range[d] = float(std::exp(-double(d) * d / (2 * rs * rs)));
        } else {
            std::fill(std::begin(range), std::end(range), 1.0f);
        }
        // Odd passes read bufA and write bufB, even passes the reverse.
        const bool odd = (pass & 1) != 0;
        // The last value allows the short table. At threshold 31 the square is 961, and a channel
        // difference of 32 alone gives 1024, so it is skipped before its weight matters.
        SmoothPass sp{odd ? bufA.data() : bufB.data(), odd ? bufB.data() : bufA.data(),
                      selfGuided ? (odd ? bufA.data() : bufB.data()) : fixedGuide.data(),
                      w, h, radius, threshold * threshold, spatial.data(), range, useBilateral,
                      threshold * threshold <= 31 * 31};
        platform::ParallelForRange(0, h, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                WaitWhilePaused();
                sp.row(y, simd);
            }
        }, 1, threads);
    }
    // An odd number of passes ends in bufB, an even one in bufA; with no pass bufA still holds the
    // unchanged copy.
    const std::vector<uint32_t>& last = (passes > 0 && (passes & 1)) ? bufB : bufA;
    {
        uint8_t* px = work.pixels();
        for (int y = 0; y < h; ++y)
            std::memcpy(px + size_t(y) * work.rowBytes(), last.data() + size_t(y) * w, size_t(w) * 4);
    }
    if (f > 1) DrawScaled(*reduced->snapshot(), *surface);
}

// ---- content rectangles ------------------------------------------------------------------------

namespace {

// Keyed by the picture's unique identifier: identity without keeping 64 pictures alive, and an
// identifier is never reused by a later picture.
struct RectRegistry {
    // Guards order and map together, since each entry of the map points at its own node of the
    // list.
    std::mutex lock;
    std::list<uint64_t> order;  // oldest first
    struct Entry { QRect rect; std::list<uint64_t>::iterator pos; };
    std::unordered_map<uint64_t, Entry> map;
};

RectRegistry& Registry() {
    static RectRegistry r;
    return r;
}

constexpr size_t kMaxRememberedRects = 64;

}  // namespace

void RememberPictureRect(const gfx::ImagePtr& image, const QRect& r) {
    if (!image) return;
    RectRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.lock);
    const uint64_t id = image->uniqueId();
    auto it = reg.map.find(id);
    // A new rectangle for a known picture keeps its place in the order; only a lookup moves it.
    if (it != reg.map.end()) { it->second.rect = r; return; }
    // The list node comes first because the entry stores an iterator to it.
    reg.order.push_back(id);
    reg.map.emplace(id, RectRegistry::Entry{r, std::prev(reg.order.end())});
    while (reg.order.size() > kMaxRememberedRects) {
        // The map entry must go before the node, whose value is the key being erased. Adding a
        // 65th picture drops the front one.
        reg.map.erase(reg.order.front());
        reg.order.pop_front();
    }
}

QRect PictureRectFor(const gfx::ImagePtr& image) {
    if (!image) return QRect();
    RectRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.lock);
    auto it = reg.map.find(image->uniqueId());
    if (it == reg.map.end()) return QRect(0, 0, image->width(), image->height());
    // Moves the node to the newest end without copying it. Iterators of a std::list stay valid
    // through this, so the stored pos needs no update. Asking about an unknown picture does not
    // register it.
    reg.order.splice(reg.order.end(), reg.order, it->second.pos);
    return it->second.rect;
}

void ClearPictureRectsForTesting() {
    RectRegistry& reg = Registry();
    std::lock_guard<std::mutex> g(reg.lock);
    reg.map.clear();
    reg.order.clear();
}
