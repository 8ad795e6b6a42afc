#include "effects/painting/U_Brushstrokes2.h"
#include "assets/U_repository.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "core/U_Planes.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_BrushAlpha.h"
#include "effects/painting/U_PaintingFrame.h"
#include "effects/photo/U_VibrancePop.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <utility>
#include <vector>

namespace {

// Brushstrokes2Blend, kept inline for the pixel loops.
inline uint32_t BlendPixel(uint32_t d, uint32_t k, int m, int a) {
    auto ch = [m, a](int dc, int kc) {
        const int mix = (dc * (255 - m) + kc * m) / 255;
        return ((255 - a) * dc + a * mix) / 255;
    };
    auto c = [](uint32_t p, int sh) { return int((p >> sh) & 255); };
    return 0xFF000000u | (uint32_t(ch(c(d, 16), c(k, 16))) << 16) | (uint32_t(ch(c(d, 8), c(k, 8))) << 8) |
           uint32_t(ch(c(d, 0), c(k, 0)));
}

// x < limit ? a : b as a compare and a conditional move, for conditions that go either way at
// random: the compiler would branch on them.
inline uint32_t PickBelow(uint64_t x, uint64_t limit, uint32_t a, uint32_t b) {
#if defined(__x86_64__)
    asm("cmpq %[l], %[x]\n\tcmovael %[b], %[a]" : [a] "+r"(a) : [x] "r"(x), [l] "r"(limit), [b] "r"(b) : "cc");
    return a;
#else
    return x < limit ? a : b;
#endif
}

// PickBelow of two pairs on one compare: a, c keep their values when x < limit, else take b, d.
inline void PickBelow2(uint64_t x, uint64_t limit, uint32_t& a, uint32_t b, uint32_t& c, uint32_t d) {
#if defined(__x86_64__)
    asm("cmpq %[l], %[x]\n\tcmovael %[b], %[a]\n\tcmovael %[d], %[c]"
        : [a] "+r"(a), [c] "+r"(c)
        : [x] "r"(x), [l] "r"(limit), [b] "r"(b), [d] "r"(d)
        : "cc");
#else
    if (!(x < limit)) {
        a = b;
        c = d;
    }
#endif
}

// TDrawThirds::Multiple(s, n, factor) ? a : b, without a branch outside the rare seeds.
inline uint32_t PickByThirds(uint32_t s, uint32_t n, uint64_t factor, uint32_t a, uint32_t b) {
    const uint64_t r = uint64_t(s) * factor;
    if (TDrawThirds::Unsure(r)) [[unlikely]]
        return TDrawThirds::Multiple(s, n, factor) ? a : b;
    return PickBelow(r, TDrawThirds::kBelow, a, b);
}

// TDrawThirds::Multiple(s, n, factor) ? keep a, c : take b, d, without a branch outside the rare
// seeds.
inline void PickByThirds2(uint32_t s, uint32_t n, uint64_t factor, uint32_t& a, uint32_t b, uint32_t& c, uint32_t d) {
    const uint64_t r = uint64_t(s) * factor;
    if (TDrawThirds::Unsure(r)) [[unlikely]] {
        if (!TDrawThirds::Multiple(s, n, factor)) {
            a = b;
            c = d;
        }
        return;
    }
    PickBelow2(r, TDrawThirds::kBelow, a, b, c, d);
}

}  // namespace

uint32_t Brushstrokes2Blend(uint32_t d, uint32_t k, int m, int a) { return BlendPixel(d, k, m, a); }

typedef uint8_t B16 __attribute__((vector_size(16)));
typedef uint16_t U16 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

// Eight pixels at a time in two halves, blue and red in the 16-bit lanes of one, green and alpha
// in those of the other, so no byte changes lane (every product and sum here stays within
// 255 * 255 + 255), with v div 255 taken as (v + 1 + (v >> 8)) >> 8, exact for those values. A
// row's last pixels take the group of its last eight with the pixels already blended left out,
// and a row under eight pixels goes through the same steps from a copy.
QL_AVX2_CLONES
void Brushstrokes2BlendRow(uint32_t* d, const uint32_t* k, const uint8_t* m, const uint32_t* s, int n, int a,
                           bool alpha) {
    const uint16_t ua = uint16_t(a), na = uint16_t(255 - a);
    const U32x8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    uint32_t dt[8], kt[8], st[8];
    uint8_t mt[8];
    if (n < 8) {
        if (n <= 0) return;
        // The copy's pixels past the row take tip alpha 0 and stay as they are.
        std::memset(dt, 0, sizeof dt);
        std::memset(kt, 0, sizeof kt);
        std::memset(st, 0, sizeof st);
        std::memset(mt, 0, sizeof mt);
        std::memcpy(dt, d, size_t(n) * 4);
        std::memcpy(kt, k, size_t(n) * 4);
        std::memcpy(mt, m, size_t(n));
        if (alpha) std::memcpy(st, s, size_t(n) * 4);
    }
    uint32_t* const dr = n < 8 ? dt : d;
    const uint32_t* const kr = n < 8 ? kt : k;
    const uint8_t* const mr = n < 8 ? mt : m;
    const uint32_t* const sr = n < 8 ? st : s;
    const int covered = std::max(n, 8);
    for (int i = 0; i < covered; i += 8) {
        // The last group's first pixels when they are done already.
        const int at = std::min(i, covered - 8), done = i - at;
        U32x8 dv, kv;
        uint64_t m8;
        std::memcpy(&dv, dr + at, 32);
        std::memcpy(&kv, kr + at, 32);
        std::memcpy(&m8, mr + at, 8);
        // Each pixel's tip alpha in both 16-bit lanes of its 32 bits (byte 8 of mq is 0).
        const B16 mq = B16(U64x2{m8, 0});
        const U16 mv = U16(__builtin_shufflevector(mq, mq, 0, 8, 0, 8, 1, 8, 1, 8, 2, 8, 2, 8, 3, 8, 3, 8, 4, 8, 4, 8,
                                                   5, 8, 5, 8, 6, 8, 6, 8, 7, 8, 7, 8));
        U32x8 on = U32x8(U32x8(mv) != 0) & U32x8(lane >= uint32_t(done));
        if (alpha) {
            U32x8 sv;
            std::memcpy(&sv, sr + at, 32);
            on &= U32x8((sv >> 24) != 0);
        }
        const U32x8 dh[2] = {dv & 0x00FF00FFu, (dv >> 8) & 0x00FF00FFu};
        const U32x8 kh[2] = {kv & 0x00FF00FFu, (kv >> 8) & 0x00FF00FFu};
        U32x8 c[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            const U16 dc = U16(dh[h]), kc = U16(kh[h]);
            U16 t = dc * (255 - mv) + kc * mv;
            const U16 mix = (t + 1 + (t >> 8)) >> 8;
            t = na * dc + ua * mix;
            c[h] = U32x8((t + 1 + (t >> 8)) >> 8);
        }
        const U32x8 out = c[0] | (c[1] << 8) | 0xFF000000u;
        dv = (out & on) | (dv & ~on);
        std::memcpy(dr + at, &dv, 32);
    }
    if (n < 8) std::memcpy(d, dt, size_t(n) * 4);
}

TBrushstrokes2Gradient Brushstrokes2Gradient(const uint32_t* above, const uint32_t* here, const uint32_t* below) {
    int bestGy = 0, bestGx = 0;
    for (int sh = 16; sh >= 0; sh -= 8) {
        auto c = [sh](const uint32_t* row, int i) { return int((row[i] >> sh) & 255); };
        const int gy = (3 * c(above, -1) + 10 * c(above, 0) + 3 * c(above, 1)) -
                       (3 * c(below, -1) + 10 * c(below, 0) + 3 * c(below, 1));
        const int gx = (3 * c(above, -1) + 10 * c(here, -1) + 3 * c(below, -1)) -
                       (3 * c(above, 1) + 10 * c(here, 1) + 3 * c(below, 1));
        if (std::abs(gy) > std::abs(bestGy)) bestGy = gy;
        if (std::abs(gx) > std::abs(bestGx)) bestGx = gx;
    }
    return {bestGx, bestGy};
}

typedef int32_t I32x8 __attribute__((vector_size(32)));

// Eight pixels at a time, the rest one by one.
QL_AVX2_CLONES
void Brushstrokes2GradientRow(const uint32_t* above, const uint32_t* here, const uint32_t* below, int n, int* gx,
                              int* gy) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        U32x8 al, ac, ar, hl, hr, bl, bc, br;
        std::memcpy(&al, above + i - 1, 32);
        std::memcpy(&ac, above + i, 32);
        std::memcpy(&ar, above + i + 1, 32);
        std::memcpy(&hl, here + i - 1, 32);
        std::memcpy(&hr, here + i + 1, 32);
        std::memcpy(&bl, below + i - 1, 32);
        std::memcpy(&bc, below + i, 32);
        std::memcpy(&br, below + i + 1, 32);
        I32x8 bestGx = {}, bestGy = {};
        for (int sh = 16; sh >= 0; sh -= 8) {
            const I32x8 cal = I32x8((al >> sh) & 255), cac = I32x8((ac >> sh) & 255), car = I32x8((ar >> sh) & 255);
            const I32x8 chl = I32x8((hl >> sh) & 255), chr = I32x8((hr >> sh) & 255);
            const I32x8 cbl = I32x8((bl >> sh) & 255), cbc = I32x8((bc >> sh) & 255), cbr = I32x8((br >> sh) & 255);
            const I32x8 vy = (3 * cal + 10 * cac + 3 * car) - (3 * cbl + 10 * cbc + 3 * cbr);
            const I32x8 vx = (3 * cal + 10 * chl + 3 * cbl) - (3 * car + 10 * chr + 3 * cbr);
            const I32x8 my = vy < 0 ? -vy : vy, mx = vx < 0 ? -vx : vx;
            const I32x8 by = bestGy < 0 ? -bestGy : bestGy, bx = bestGx < 0 ? -bestGx : bestGx;
            bestGy = my > by ? vy : bestGy;
            bestGx = mx > bx ? vx : bestGx;
        }
        std::memcpy(gx + i, &bestGx, 32);
        std::memcpy(gy + i, &bestGy, 32);
    }
    for (; i < n; ++i) {
        const TBrushstrokes2Gradient g = Brushstrokes2Gradient(above + i, here + i, below + i);
        gx[i] = g.Gx;
        gy[i] = g.Gy;
    }
}

void TBrushstrokes2TilePick::Build(const int64_t* sums, size_t n) {
    sums_ = sums;
    total_ = sums[n - 1];
    // About a bucket for every two tiles, from 64 to 4096 of them: the table is made for every
    // pass, and its making should not outweigh the picks of a small picture.
    int bits = 6;
    while (bits < 12 && (size_t(2) << bits) < n) ++bits;
    shift_ = 32 - bits;
    first_.resize(size_t(1) << bits);
    size_t t = 0;
    for (size_t b = 0; b < first_.size(); ++b) {
        const int64_t r = Wanted(uint32_t(b << shift_), total_);
        while (sums[t] < r) ++t;
        first_[b] = int(t);
    }
}

TBrushstrokes2Settings Brushstrokes2Settings(int P1, int P2, int P3, int P4, int P5) {
    TBrushstrokes2Settings s;
    s.D = std::max(1, 28 - P1 / 10);
    s.Q = (2 * P2) / 25 + 1;
    s.L = 255 - 2 * P2;
    s.T = 1.0f + float(P3) / 256.0f;
    s.PickLimit = P3 / 5 + 80;
    s.Scatter = P3;
    s.S = std::clamp(2 * P4 - 100, -100, 100);
    s.P5 = P5;
    return s;
}

namespace {

constexpr int kPasses = 501;
constexpr int kTile = 32;

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Ca(uint32_t p) { return int(p >> 24); }
inline int Byte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Lim(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int ColourDistance(uint32_t a, uint32_t b) {
    return std::abs(Cr(a) - Cr(b)) + std::abs(Cg(a) - Cg(b)) + std::abs(Cb(a) - Cb(b));
}

// ColourDistance summed over pixels 0 .. n - 1 of two rows: four at a time as sums of the colour
// bytes' absolute differences, the alpha bytes cleared.
inline int64_t RowDistance(const uint32_t* a, const uint32_t* b, int n) {
    int64_t e = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    __m128i sum = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i va = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), colour);
        const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), colour);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
    }
    e = _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
#endif
    for (; i < n; ++i) e += ColourDistance(a[i], b[i]);
    return e;
}

// Left uninitialised in the field's plane, which the direction pass fills whole.
struct TVectorInfo {
    int Length;
    float Angle;
};

struct TMask {
    std::vector<uint8_t> Alpha;
    int W = 0, H = 0;
    // Per row, the columns first .. last + 1 that hold the row's non-zero alpha (0, 0 when none):
    // strokes leave the pixels under zero alpha alone.
    std::vector<std::pair<int, int>> Span;
    // The box of the non-zero alpha: columns X0 .. X1 - 1, rows Y0 .. Y1 - 1 (empty when none).
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
};

struct TTouchedPixel {
    int X, Y;
    uint32_t OldColor;
};

class TBrushstrokes2Run {
public:
    TBrushstrokes2Run(gfx::Surface& dest, bool preview, const TBrushstrokes2Settings& s)
        : dest_(dest), preview_(preview), s_(s) {}

    void Run(const gfx::Image& source) {
        w_ = source.width();
        h_ = source.height();
        if (w_ < 10 || h_ < 10 || !source.pixels()) return;
        const size_t n = size_t(w_) * size_t(h_);
        src_ = ImagePixelPlane(source, srcCopy_);
        hasAlpha_ = AnyTranslucentPixel(src_, w_, h_);
        CheckCancellation();

        const TStartCanvas start = PrepareStartCanvas(dest_, preview_, EmptyCanvasColour(hasAlpha_));
        doClear_ = start.DoClear;
        dest_.canvas().flush();
        if (!Bind()) return;
        CheckCancellation();
        tracking_ = !doClear_;
        nx_ = (w_ + kTile - 1) / kTile;
        ny_ = (h_ + kTile - 1) / kTile;
        E_.assign(size_t(nx_) * ny_, 0);
        Rj_.assign(E_.size(), 0);
        C_.assign(E_.size(), 0);
        ProfileMark("setup");

        DirectionField();
        LoadMasks();
        if (doClear_ && !Underpaint()) return;
        CheckCancellation();
        ProfileMark("underpaint");
        ComputeTileErrors();
        PrepareWorkArea();
        patch_.assign(size_t(maxW_) * maxH_, 0);
        lastPatch_ = patch_.data();
        touchCap_ = std::min<size_t>(n, size_t(200) * maxW_ * maxH_);
        touchedFlag_.resize(n);
        std::memset(touchedFlag_.data(), 0, n);
        ProfileMark("errmap");
        Passes();
        Finish();
    }

private:
    bool Bind() {
        base_ = dest_.pixels();
        rb_ = dest_.rowBytes();
        return base_ != nullptr;
    }
    uint32_t& D(int x, int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * rb_)[x]; }
    uint32_t S(int x, int y) const { return src_[size_t(y) * w_ + x]; }
    const TVectorInfo& V(int x, int y) const { return field_[size_t(y) * w_ + x]; }
    int Length(int x, int y) const { return lengths_[size_t(y) * w_ + x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
    void Progress(int percent) { ReportPaintingProgress(&dest_, preview_, percent); }

    void DirectionField() {
        const int w = w_, h = h_;
        field_.resize(size_t(w) * h);
        lengths_.resize(size_t(w) * h);
        std::fill_n(field_.data(), w, TVectorInfo{});
        std::fill_n(field_.data() + size_t(h - 1) * w, w, TVectorInfo{});
        std::fill_n(lengths_.data(), w, 0);
        std::fill_n(lengths_.data() + size_t(h - 1) * w, w, 0);
        // Per row, the weak pixels (Length under 5, whose angle is drawn at random).
        std::vector<uint64_t> weak(size_t(h), 0);
        // The gradients do not depend on each other; the random angles of weak pixels follow in
        // row order, a row's generator jumped on by the draws of the rows above, so the field is
        // the same for every worker count.
        for (int y0 = 1; y0 <= h - 2; y0 = (y0 / 64 + 1) * 64) {
            const int y1 = std::min(h - 2, (y0 / 64 + 1) * 64 - 1);
            if (y0 % 64 == 0) {
                CheckCancellation();
                Progress(platform::RoundI(5.0 * y0 / h));
            }
            ParallelForRange(y0, y1 + 1, [&](int ya, int yb) {
                std::vector<int> gxs(size_t(w - 2)), gys(size_t(w - 2));
                for (int y = ya; y < yb; ++y) {
                    WaitWhilePaused();
                    int weakHere = 0;
                    field_[size_t(y) * w] = field_[size_t(y) * w + w - 1] = TVectorInfo{};
                    uint8_t* lrow = lengths_.data() + size_t(y) * w;
                    lrow[0] = lrow[w - 1] = 0;
                    const uint32_t* row = src_ + size_t(y) * w + 1;
                    Brushstrokes2GradientRow(row - w, row, row + w, w - 2, gxs.data(), gys.data());
                    for (int x = 1; x <= w - 2; ++x) {
                        const int bestGx = gxs[size_t(x - 1)], bestGy = gys[size_t(x - 1)];
                        TVectorInfo& v = field_[size_t(y) * w + x];
                        v.Length = (std::abs(bestGx) + std::abs(bestGy)) / 32;
                        lrow[x] = uint8_t(v.Length);
                        if (v.Length >= 5)
                            v.Angle = float(std::atan2(double(bestGy), double(bestGx)) + 1.5707);
                        else
                            ++weakHere;
                    }
                    weak[size_t(y)] = weakHere;
                }
            });
        }
        TRandom& gen = RunRandom();
        // Draws before each row's.
        uint64_t drawn = 0;
        for (int y = 1; y <= h - 2; ++y) drawn += std::exchange(weak[size_t(y)], drawn);
        ParallelForRange(1, h - 1, [&](int ya, int yb) {
            TRandom rng(gen.Seed());
            rng.Skip(weak[size_t(ya)]);
            for (int y = ya; y < yb; ++y) {
                TVectorInfo* row = field_.data() + size_t(y) * w;
                for (int x = 1; x <= w - 2; ++x)
                    if (row[x].Length < 5) row[x].Angle = float(rng.Float() * 6.28);
            }
        });
        gen.Skip(drawn);
        CheckCancellation();
        ProfileMark("sobel");
    }

    void LoadMasks() {
        gfx::ImagePtr tips[3];
        // The repository's members belong to the user-interface thread. Only its embedded tips are
        // used: nothing is read from the working folder.
        RunOnUiSync([&tips] {
            if (!Form3) return;
            tips[0] = Form3->PaintBrushSim;
            tips[1] = Form3->PaintBrushSim2;
            tips[2] = Form3->PaintBrushSim3;
        });
        maxW_ = maxH_ = 0;
        maxSide_ = 0;
        for (int i = 0; i < 3; ++i) {
            TMask& m = masks_[i];
            LoadBrushAlpha(tips[i], m.Alpha, m.W, m.H);
            m.Span.assign(size_t(m.H), {0, 0});
            for (int y = 0; y < m.H; ++y) {
                const uint8_t* row = m.Alpha.data() + size_t(y) * m.W;
                int a = 0, b = m.W;
                while (a < b && row[a] == 0) ++a;
                while (b > a && row[b - 1] == 0) --b;
                if (a < b) m.Span[size_t(y)] = {a, b};
            }
            m.X0 = m.W;
            m.Y0 = m.H;
            m.X1 = m.Y1 = 0;
            for (int y = 0; y < m.H; ++y)
                if (m.Span[size_t(y)].second > 0) {
                    m.X0 = std::min(m.X0, m.Span[size_t(y)].first);
                    m.X1 = std::max(m.X1, m.Span[size_t(y)].second);
                    m.Y0 = std::min(m.Y0, y);
                    m.Y1 = y + 1;
                }
            maxW_ = std::max(maxW_, masks_[i].W);
            maxH_ = std::max(maxH_, masks_[i].H);
            maxSide_ = std::max({maxSide_, masks_[i].W, masks_[i].H});
        }
        brush_ = &masks_[0];
        // For the tip pixels' draws of Int(bx + by + 1).
        thirds_.resize(size_t(maxW_ + maxH_));
        for (size_t n = 0; n < thirds_.size(); ++n) thirds_[n] = TDrawThirds::Factor(uint32_t(n));
        CheckCancellation();
        ProfileMark("brushes");
    }

    bool Underpaint() {
        // A local copy keeps the generator's state in a register through the pixel loops.
        TRandom& gen = RunRandom();
        TRandom rng = gen;
        int HW = w_ / 2, HH = h_ / 2;
        if (HW < 10 || HH < 10) {
            HW = w_;
            HH = h_;
        }
        gfx::SurfacePtr U = gfx::Surface::MakeRaster(HW, HH);
        if (!U) return false;
        U->canvas().clear(gfx::kWhite);
        U->canvas().flush();
        uint8_t* ub = U->pixels();
        if (!ub) return false;
        const size_t urb = U->rowBytes();
        auto up = [&](int x, int y) -> uint32_t& { return reinterpret_cast<uint32_t*>(ub + size_t(y) * urb)[x]; };
        const TMask& m1 = masks_[0];
        const int BW = m1.W, BH = m1.H;
        std::vector<uint32_t> kbuf(size_t(BW), 0);
        std::vector<uint8_t> mbuf(size_t(BW), 0);
        const int rows = HH / 40, cols = HW / 40;
        for (int r = 0; r <= rows; ++r) {
            if (r % 4 == 0) {
                CheckCancellation();
                Progress(5 + platform::RoundI(15.0 * r / (rows + 1)));
            }
            for (int c = 0; c <= cols; ++c) {
                CheckCancellation();
                const int x0 = 40 * c, y0 = 40 * r;
                float theta = V(Lim(BW / 2 + x0 / 2, 1, w_ - 2), Lim(BH / 2 + y0 / 2, 1, h_ - 2)).Angle;
                float dtheta = float(rng.Float() * 0.005 - 0.0025);
                const int a = Byte(rng.Int(s_.P5 / 10) + 15);
                const uint32_t K = S(Lim((BW / 2 + x0) * 2, 0, w_ - 1), Lim((BH / 2 + y0) * 2, 0, h_ - 1));
                if (hasAlpha_ && Ca(K) == 0) continue;
                // The colour K + j for each j a pixel can draw (15, or 0 down to -9).
                uint32_t kj[25];
                for (int j = -9; j <= 15; ++j)
                    kj[j + 9] = 0xFF000000u | (uint32_t(Byte(Cr(K) + j)) << 16) | (uint32_t(Byte(Cg(K) + j)) << 8) |
                                uint32_t(Byte(Cb(K) + j));
                const int steps = rng.Int((HW + HH) / 128) + rng.Int(20) + 10;
                for (int i = 0; i <= steps; ++i) {
                    const int sx = x0 + int(std::floor(i * std::cos(double(theta))));
                    const int sy = y0 + int(std::floor(i * std::sin(double(theta))));
                    if (rng.Int(100) > 74) dtheta = float(dtheta + float(rng.Float() * 0.003 - 0.0015));
                    theta = theta + dtheta;
                    for (int by = 0; by < BH; ++by) {
                        const int py = sy + by;
                        if (py < 0 || py >= HH) continue;
                        const uint8_t* mrow = m1.Alpha.data() + size_t(by) * BW;
                        // Pixels off the picture or under zero alpha take no draw: only the row's
                        // painted span on the picture is visited.
                        const int bx0 = std::max(m1.Span[size_t(by)].first, -sx);
                        const int bx1 = std::min(m1.Span[size_t(by)].second, HW - sx);
                        if (bx1 <= bx0) continue;
                        // The row's draws first, then its blend: the draws do not depend on the
                        // pixels. Pixels left out by the source's alpha take mask 0.
                        const uint8_t* mr = mrow + bx0;
                        if (hasAlpha_) {
                            for (int bx = bx0; bx < bx1; ++bx)
                                mbuf[size_t(bx - bx0)] =
                                    Ca(S(Lim(2 * (sx + bx), 0, w_ - 1), Lim(2 * py, 0, h_ - 1))) == 0 ? 0 : mrow[bx];
                            mr = mbuf.data();
                        }
                        rng.SetSeed(UnderpaintColours(rng.Seed(), mr, bx1 - bx0, bx0 + by + 1, kj, kbuf.data()));
                        Brushstrokes2BlendRow(&up(sx + bx0, py), kbuf.data(), mr, nullptr, bx1 - bx0, a, false);
                    }
                }
            }
        }
        gen = rng;
        CheckCancellation();
        U->canvas().flush();
        const gfx::ImagePtr us = U->snapshot();
        U.reset();
        dest_.canvas().drawImageRect(*us, QRectF(0, 0, HW, HH), QRectF(0, 0, w_, h_), gfx::SamplingOptions::Medium());
        dest_.canvas().flush();
        if (!preview_ && EffectHostExists()) {
            const gfx::ImagePtr feedback = dest_.snapshot();
            QueueFeedback(feedback);
        }
        return Bind();
    }

    // The colours of an underpaint row of n pixels from the generator at seed, whose first pixel
    // draws Int(n0), the next Int(n0 + 1) and so on; answers the generator after them. A pixel
    // takes one draw, one more when that is a multiple of 3; pixels under zero alpha take none.
    // The loop steps u, the state one draw on, as the tip picks do.
    uint32_t UnderpaintColours(uint32_t seed, const uint8_t* m, int n, int n0, const uint32_t* kj, uint32_t* out) const {
        static constexpr TRandom::TJump k1 = TRandom::Jump(1), k2 = TRandom::Jump(2), back = TRandom::Jump(UINT32_MAX);
        const uint64_t* thirds = thirds_.data() + n0;
        uint32_t u = k1(seed);
        // Pixels under zero alpha keep u by a select rather than a branch; the blend leaves their
        // colours out.
        for (int i = 0; i < n; ++i) {
            const uint32_t s2 = k1(u);
            // A multiple of 3 takes the second draw's jitter and one draw more.
            uint32_t k = uint32_t(9 - TRandom::IntOf(s2, 10)), next = k2(u);
            PickByThirds2(u, uint32_t(n0 + i), thirds[i], k, 24, next, s2);
            out[i] = kj[k];
            u = PickBelow(m[i], 1, u, next);
        }
        return back(u);
    }

    void QueueFeedback(const gfx::ImagePtr& picture) {
        // Queued: the worker goes on; a cancelled run shows nothing more.
        QueueOnUi([picture] {
            if (!Work().FCancel.load(std::memory_order_acquire)) PushFeedbackImage(picture, -1);
        });
    }

    // The tiles' rows on the pool, or on the passes' team.
    void ComputeTileErrors(platform::TRounds* rounds = nullptr) {
        std::fill(Rj_.begin(), Rj_.end(), 0);
        auto tiles = [&](int ty) {
            int64_t* e = E_.data() + size_t(ty) * nx_;
            std::fill_n(e, nx_, 0);
            for (int y = ty * kTile, y1 = std::min(h_, (ty + 1) * kTile); y < y1; ++y) {
                const uint32_t* d = &D(0, y);
                const uint32_t* s = src_ + size_t(y) * w_;
                for (int tx = 0; tx < nx_; ++tx) {
                    const int x0 = tx * kTile;
                    e[tx] += RowDistance(d + x0, s + x0, std::min(w_, x0 + kTile) - x0);
                }
            }
        };
        platform::RunItems(rounds, ny_, tiles);
    }

    void PrepareWorkArea() {
        work_ = GetBrushWork();
        share_ = 1.0;
        if (!work_.Dist || work_.Cols <= 0 || work_.Rows <= 0 ||
            work_.Dist->size() < size_t(work_.Cols) * size_t(work_.Rows)) {
            work_.Dist.reset();
            return;
        }
        int lmax = 0;
        for (const TVectorInfo& v : field_) lmax = std::max(lmax, v.Length);
        const int M = Lim(500 / s_.D + (2 * lmax) / s_.D, 8, 150);
        reach_ = M + maxSide_ + 32;
        act_.assign(E_.size(), 0);
        int64_t all = 0, active = 0;
        for (int ty = 0; ty < ny_; ++ty)
            for (int tx = 0; tx < nx_; ++tx) {
                const size_t t = size_t(ty) * nx_ + tx;
                const int cx = std::min((32 * tx + 16) / 16, work_.Cols - 1);
                const int cy = std::min((32 * ty + 16) / 16, work_.Rows - 1);
                act_[t] = (*work_.Dist)[size_t(cy) * work_.Cols + cx] <= reach_ + 32;
                const int64_t e = std::max<int64_t>(E_[t], 1);
                all += e;
                if (act_[t]) active += e;
            }
        if (all > 0) share_ = double(active) / double(all);
    }

    void Weights() {
        int64_t run = 0;
        const bool hasAct = !act_.empty();
        for (size_t t = 0; t < E_.size(); ++t) {
            int64_t w = E_[t];
            if (Rj_[t] > 20) w /= (Rj_[t] / 20 + 1);
            if (hasAct && !act_[t])
                w = 0;
            else if (w < 1)
                w = 1;
            run += w;
            C_[t] = run;
        }
        total_ = run;
        if (total_ > 0) pick_.Build(C_.data(), C_.size());
    }

    int PickTile(TRandom& rng) const {
        if (total_ <= 0) return rng.Int(nx_ * ny_);
        return pick_.Pick(rng.Next());
    }

    // A stroke as drawn from the generator: where it starts and where it can paint; its tip
    // colours and path are in its ring slot. Within a pass the draws never depend on the canvas
    // (the tile weights are fixed at the pass's start), so the next strokes are planned while the
    // earlier ones are painted.
    struct TStrokePlan {
        int X0, Y0, Cx, Cy, A, Len;
        bool Inside;
        int Bias;
        uint32_t PatchSeed;      // the generator where the tip's picks are drawn
        const uint64_t* Before;  // the last stroke's picks
        // The path's first direction: the field's at the centre when FieldAngle, else Theta.
        bool FieldAngle;
        float Theta;
        // The picture pixels the stroke can paint: columns Fx0 .. Fx1 - 1, rows Fy0 .. Fy1 - 1,
        // set by its painter (TPass::Boxed).
        int Fx0, Fy0, Fx1, Fy1;
    };
    // What a painted stroke leaves for the error bookkeeping, applied in stroke order after its
    // pass (nothing reads the tile errors or rejection counts within a pass).
    struct TTileChange {
        size_t Tile;
        // The stroke's per-pixel steps e := max(e + d, 0) on the tile's error, composed:
        // e := max(e + Sum, Floor) (exact for e >= 0, which the errors always are).
        int64_t Sum, Floor;
    };
    struct TStrokeOutcome {
        bool Judged = false, Rejected = false;
        std::vector<TTileChange> Tiles;
    };
    // Stroke i of a pass is planned into the i-th slot after the last pass's last stroke once the
    // slot's last stroke, i - kRing, and the one that copies from its picks, i - kRing + 1, are
    // both painted: strokes finish out of order, so neither says the other is done. The last
    // pass's last stroke counts as stroke -1, so the first stroke can still copy from its slot.
    // Deep enough that the planner, the one serial chain, seldom finds the ring full and paints
    // (at 4 workers its painting and waits fall from 1.7 to 0.9 G cycles of a full run).
    static constexpr int kRing = 128;
    struct TSlot {
        std::vector<uint64_t> Patch;  // the tip's picks (PickedColour), by * BW + bx
        std::vector<int> Path;        // sx, sy per step, traced by the painter
        std::vector<float> Turn;      // per step, what the direction turns by after it
    };
    struct TPass {
        std::vector<TStrokePlan> Plans;
        std::vector<TStrokeOutcome> Outcomes;
        std::unique_ptr<std::atomic<bool>[]> Done, Drawn, Boxed;  // painted; picks drawn; box set
        size_t Capacity = 0;
        TSlot Ring[kRing];
        int Base = 0;  // the slot of stroke 0
        TSlot& Slot(int i) { return Ring[(Base + i) % kRing]; }
        std::atomic<int> Planned{0}, Claimed{0};
        std::atomic<bool> PlanEnd{false};

        void Start(size_t strokes) {
            if (Capacity < strokes) {
                Plans.resize(strokes);
                Outcomes.resize(strokes);
                Done.reset(new std::atomic<bool>[strokes]);
                Drawn.reset(new std::atomic<bool>[strokes]);
                Boxed.reset(new std::atomic<bool>[strokes]);
                Capacity = strokes;
            }
            for (size_t i = 0; i < strokes; ++i) {
                Done[i].store(false, std::memory_order_relaxed);
                Drawn[i].store(false, std::memory_order_relaxed);
                Boxed[i].store(false, std::memory_order_relaxed);
            }
            Planned.store(0, std::memory_order_relaxed);
            Claimed.store(0, std::memory_order_relaxed);
            PlanEnd.store(false, std::memory_order_relaxed);
        }
    };
    // A painter's own scratch.
    struct TPainter {
        std::vector<uint32_t> Colours;  // the stroke's tip colours
        std::vector<TTouchedPixel> Touched;
        std::vector<int> Change;  // each noted pixel's change of error
        struct TSteps {
            int64_t Sum, Floor;
            bool Hit;
        };
        std::vector<TSteps> Tiles;  // the stroke box's tiles, row-major
    };

    void Passes() {
        TRandom& rng = RunRandom();
        TPass q;
        // One worker plans and, when the ring is full, paints; the others paint. The planner's
        // draws are the one serial chain: with four workers or more it only passes over the tip
        // picks and the painters draw them.
        const int workers = std::max(2, PoolThreadLimit());
        split_ = workers >= 4;
        std::vector<TPainter> team(static_cast<size_t>(workers));
        int X = 1;
        // The pool's threads stay with the passes between them, for the many short rounds.
        platform::RunRounds([&](platform::TRounds& rounds) {
            for (int p = 0; p < kPasses; ++p) {
                if (p == 15 || p == 50 || p == 200 || p == 400) ProfileMark(QStringLiteral("loop<%1").arg(p));
                if (p == 50) brush_ = &masks_[1];
                if (p == 400) {
                    X = 12;
                    brush_ = &masks_[2];
                }
                if (p == 0 || p == 50 || p == 400) {
                    carry_ = 0;
                    for (const TMask* m = brush_; m != masks_ + 3; ++m) carry_ = std::max(carry_, size_t(m->W) * m->H);
                }
                if (doClear_ && p == 15) tracking_ = true;
                if (p == 5 || p == 10 || p == 15 || p == 50 || p == 200 || p == 400) ComputeTileErrors(&rounds);
                Weights();
                const int64_t N = (int64_t(w_) * h_ * s_.Q / 48400) * X;
                CheckCancellation();
                if (p % 5 == 0) {
                    Progress(20 + platform::RoundI(80.0 * p / 500));
                    // Intermediate pictures only for a window that shows them.
                    if (!preview_ && p % 10 == 0 && EffectHostExists()) {
                        dest_.canvas().flush();
                        QueueFeedback(dest_.snapshot());
                        if (!Bind()) return;
                    }
                }
                // Planning touches only the generator and the ring. A stroke changes only the pixels
                // of its box, so it is painted once every earlier stroke whose box meets its own is
                // done; the tile bookkeeping follows in stroke order. The same for any worker count.
                q.Start(size_t(N) + 1);
                rounds.Run(workers, [&](int part) {
                    TPainter& own = team[size_t(part)];
                    if (part == 0) {
                        Plan(rng, p, N, q, own);
                        q.PlanEnd.store(true, std::memory_order_release);
                    }
                    for (int spin = 0;;) {
                        const int r = PaintNext(q, own);
                        if (r > 0) {
                            spin = 0;
                        } else if (r == 0) {
                            if (q.PlanEnd.load(std::memory_order_acquire) &&
                                q.Claimed.load(std::memory_order_acquire) >= q.Planned.load(std::memory_order_acquire))
                                break;
                            platform::SpinWait(spin);
                        }
                    }
                });
                const int n = q.Planned.load(std::memory_order_acquire);
                for (int i = 0; i < n; ++i) Commit(q.Plans[size_t(i)], q.Outcomes[size_t(i)]);
                q.Base = (q.Base + n) % kRing;
            }
        });
    }

    // Paints the next planned stroke: 1 when done, 0 when none is waiting, -1 when another worker
    // took it first.
    int PaintNext(TPass& q, TPainter& own) {
        int c = q.Claimed.load(std::memory_order_relaxed);
        if (c >= q.Planned.load(std::memory_order_acquire)) return 0;
        if (!q.Claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) return -1;
        TStrokePlan& s = q.Plans[size_t(c)];
        TSlot& slot = q.Slot(c);
        Trace(s, slot);
        q.Boxed[size_t(c)].store(true, std::memory_order_release);
        for (int j = std::max(0, c - kRing + 1); j < c; ++j) {
            // Taken earlier, so its painter is setting its box or has set it.
            for (int spin = 0; !q.Boxed[size_t(j)].load(std::memory_order_acquire);) platform::SpinWait(spin);
            const TStrokePlan& e = q.Plans[size_t(j)];
            if (e.Fx0 >= s.Fx1 || s.Fx0 >= e.Fx1 || e.Fy0 >= s.Fy1 || s.Fy0 >= e.Fy1) continue;
            for (int spin = 0; !q.Done[size_t(j)].load(std::memory_order_acquire);) platform::SpinWait(spin);
        }
        if (split_) {
            // The first stroke of a pass builds on the last pass's, which is done.
            DrawPicks(s, slot, c > 0 ? &q.Drawn[size_t(c - 1)] : nullptr);
            q.Drawn[size_t(c)].store(true, std::memory_order_release);
        }
        Paint(slot, s, own, q.Outcomes[size_t(c)]);
        q.Done[size_t(c)].store(true, std::memory_order_release);
        return 1;
    }

    // A stroke's draws up to its filters' verdict. The generator goes on the same way whatever the
    // verdict, so the next strokes' draws can be made before it is known.
    struct TCandidate {
        int X0, Y0, Cx, Cy;
        bool Inside;
        int Verdict;    // kSkip, kTake, or kTest: skipped when the centre's length is below Limit
        int Limit;
        uint32_t After;  // the generator after these draws
    };
    static constexpr int kSkip = 0, kTake = 1, kTest = 2;

    void Draw(TRandom& rng, int p, TCandidate& c) const {
        const int BW = brush_->W, BH = brush_->H;
        const bool guided = rng.Int(100) < 90;
        c.Verdict = kSkip;
        if (guided && work_.Dist && rng.Float() >= share_) return;
        if (guided) {
            const int t = PickTile(rng);
            c.X0 = rng.Int(32) + 32 * (t % nx_) - BW / 2;
            c.Y0 = rng.Int(32) + 32 * (t / nx_) - BH / 2;
        } else {
            c.X0 = rng.Int(w_ - 1) - BW / 2;
            c.Y0 = rng.Int(h_ - 1) - BH / 2;
        }
        const int cx = c.X0 + BW / 2, cy = c.Y0 + BH / 2;
        c.Cx = cx;
        c.Cy = cy;
        c.Inside = Inside(cx, cy);
        if (!guided && work_.Dist) {
            const int gx = Lim(cx / 16, 0, work_.Cols - 1), gy = Lim(cy / 16, 0, work_.Rows - 1);
            if ((*work_.Dist)[size_t(gy) * work_.Cols + gx] > reach_) return;
        }
        if (guided) {
            c.Verdict = kTake;
            if (p > 50 && c.Inside) {
                c.Verdict = kTest;
                c.Limit = rng.Int(p / 8);
            }
        } else {
            if (rng.Int(290) < s_.L) return;
            c.Verdict = kTake;
            if (p > 50) {
                if (!c.Inside) {
                    c.Verdict = kSkip;
                    return;
                }
                c.Verdict = kTest;
                c.Limit = rng.Int(p / 4);
            }
        }
    }

    // Plans the strokes of pass p into the ring, painting while the ring is full. The draws of the
    // next few strokes are made ahead and their centres' lengths asked for, so that the lengths,
    // read at random over the picture, come from cache; after a stroke that is taken the draws
    // ahead are made again from where it leaves the generator.
    void Plan(TRandom& gen, int p, int64_t N, TPass& q, TPainter& own) {
        // A local copy keeps the generator's state in a register through the pixel loops.
        TRandom rng = gen;
        int planned = 0;
        constexpr int kAhead = 8;
        TCandidate ahead[kAhead];
        for (int64_t k = 0; k <= N;) {
            // Candidates up to one that is taken whatever its length.
            TRandom r = rng;
            int n = 0;
            for (const int most = int(std::min<int64_t>(kAhead, N + 1 - k)); n < most;) {
                TCandidate& c = ahead[n++];
                Draw(r, p, c);
                c.After = r.Seed();
                if (c.Verdict == kTest) __builtin_prefetch(lengths_.data() + size_t(c.Cy) * w_ + c.Cx);
                if (c.Verdict == kTake) break;
            }
            int j = 0;
            while (j < n && (ahead[j].Verdict == kSkip ||
                             (ahead[j].Verdict == kTest && Length(ahead[j].Cx, ahead[j].Cy) < ahead[j].Limit)))
                ++j;
            if (j == n) {
                rng = r;
                k += n;
                continue;
            }
            const TCandidate& c = ahead[j];
            rng.SetSeed(c.After);
            k += j + 1;
            for (int i = std::max(0, planned - kRing); i <= planned - kRing + 1; ++i)
                for (int spin = 0; !q.Done[size_t(i)].load(std::memory_order_acquire);)
                    if (PaintNext(q, own) == 0) platform::SpinWait(spin);
            PlanStroke(rng, p, c.X0, c.Y0, c.Cx, c.Cy, c.Inside, q.Plans[size_t(planned)], q.Slot(planned));
            q.Planned.store(++planned, std::memory_order_release);
        }
        gen = rng;
    }

    void PlanStroke(TRandom& rng, int p, int x0, int y0, int cx, int cy, bool inside, TStrokePlan& plan, TSlot& slot) {
        const int W = w_, H = h_;
        const bool fieldAngle = cx >= 1 && cx <= W - 2 && cy >= 1 && cy <= H - 2;
        const float theta = fieldAngle ? 0.0f : float(rng.Float() * 6.28);
        const int bias = rng.Int(100) < 70 ? -50 : 100;
        float dtheta = float(rng.Float() * 0.009 - 0.0045);
        const int len = inside ? Lim(rng.Int((500 - p) / s_.D) + (2 * Length(cx, cy)) / s_.D, 8, 150) : 10;
        const int A = Lim(rng.Int(s_.P5 / 2 + p / 30) + s_.P5 / 8, 1, 255);
        plan = TStrokePlan{x0, y0, cx, cy, A, len, inside, bias, rng.Seed(), lastPatch_, fieldAngle, theta, 0, 0, 0, 0};
        slot.Patch.resize(patch_.size());
        lastPatch_ = slot.Patch.data();
        if (split_)
            rng.SetSeed(SkipPicks(plan));
        else
            rng.SetSeed(DrawPicks(plan, slot));

        // The turns only: the path's points, which take no draws, are traced by the painter.
        slot.Turn.resize(size_t(len + 1));
        float* turn = slot.Turn.data();
        for (int i = 0; i <= len; ++i) {
            if (tracking_) {
                if (rng.Int(100) > 80) dtheta = float(dtheta + float(rng.Float() * 0.003 - 0.0015));
            } else {
                if (rng.Int(100) > 85) dtheta = float(dtheta + float(rng.Float() * 0.002 - 0.001));
            }
            turn[i] = dtheta;
        }
    }

    // A planned stroke's path and the box of the pixels it can paint.
    void Trace(TStrokePlan& plan, TSlot& slot) const {
        const TMask& m = *brush_;
        const int x0 = plan.X0, y0 = plan.Y0, len = plan.Len;
        float theta = plan.FieldAngle ? V(plan.Cx, plan.Cy).Angle : plan.Theta;
        const float* turn = slot.Turn.data();
        slot.Path.resize(2 * size_t(len + 1));
        int* path = slot.Path.data();
        int sx0 = INT_MAX, sy0 = INT_MAX, sx1 = INT_MIN, sy1 = INT_MIN;
        for (int i = 0; i <= len; ++i) {
            const int sx = x0 + int(std::floor(i * std::cos(double(theta))));
            const int sy = y0 + int(std::floor(i * std::sin(double(theta))));
            path[2 * i] = sx;
            path[2 * i + 1] = sy;
            sx0 = std::min(sx0, sx);
            sx1 = std::max(sx1, sx);
            sy0 = std::min(sy0, sy);
            sy1 = std::max(sy1, sy);
            theta = theta + turn[i];
        }
        plan.Fx0 = std::max(0, sx0 + m.X0);
        plan.Fy0 = std::max(0, sy0 + m.Y0);
        plan.Fx1 = std::max(plan.Fx0, std::min(w_, sx1 + m.X1));
        plan.Fy1 = std::max(plan.Fy0, std::min(h_, sy1 + m.Y1));
    }

    // Draws the tip's picks of a stroke into its slot and answers the generator's state after
    // them. They build on the last stroke's: pixels off the picture keep theirs, and a path that
    // moves onto the picture blends them; a tip wholly on the picture takes over only what lies
    // beyond its own entries, for the larger tips of later passes. Only where each colour is
    // picked is noted; the painters look the colours up.
    uint32_t DrawPicks(const TStrokePlan& plan, TSlot& slot, const std::atomic<bool>* lastDrawn = nullptr) const {
        const TMask& m = *brush_;
        const int BW = m.W, BH = m.H;
        const int W = w_, H = h_;
        const int x0 = plan.X0, y0 = plan.Y0, cx = plan.Cx, cy = plan.Cy;
        uint64_t* patch = slot.Patch.data();
        const size_t whole = x0 >= 0 && y0 >= 0 && x0 + BW <= W && y0 + BH <= H ? size_t(BW) * BH : 0;
        if (carry_ > whole && patch != plan.Before) {
            if (lastDrawn)
                for (int spin = 0; !lastDrawn->load(std::memory_order_acquire);) platform::SpinWait(spin);
            std::memcpy(patch + whole, plan.Before + whole, (carry_ - whole) * sizeof(uint64_t));
        }
        const uint64_t centreBelow = DrawsBelow(150, s_.PickLimit - plan.Bias), wideBelow = DrawsBelow(100, s_.Scatter);
        static constexpr TRandom::TJump k1 = TRandom::Jump(1), k2 = TRandom::Jump(2), k3 = TRandom::Jump(3);
        const uint32_t centre = uint32_t(Lim(cy, 0, H - 1)) * uint32_t(W) + uint32_t(Lim(cx, 0, W - 1));
        uint32_t seed = plan.PatchSeed;
        const int bxa = std::max(0, -x0), bxb = std::min(BW, W - x0);
        for (int by = std::max(0, -y0), by1 = std::min(BH, H - y0); by < by1; ++by) {
            const int yy = y0 + by;
            const uint64_t* thirds = thirds_.data() + by + 1;
            for (int bx = bxa; bx < bxb; ++bx) {
                // The jitter takes one draw, or two; the centre test's draw follows. The
                // multiple-of-3 test goes either way at random and selects; only the centre test
                // branches: it mostly goes one way through a stroke.
                const uint32_t s1 = k1(seed), s2 = k2(seed);
                uint32_t j = uint32_t(kPickJitterBias - TRandom::IntOf(s2, 20));
                seed = k3(seed);
                PickByThirds2(s1, uint32_t(bx + by + 1), thirds[bx], j, 25 + kPickJitterBias, seed, s2);
                uint32_t at = centre;
                if (seed >= centreBelow) {
                    const int reach = k1(seed) < wideBelow ? 7 : 3;
                    const uint32_t ox = k2(seed), oy = k3(seed);
                    at = uint32_t(Lim(yy + TRandom::IntOf(oy, reach) - reach / 2, 0, H - 1)) * uint32_t(W) +
                         uint32_t(Lim(x0 + bx + TRandom::IntOf(ox, reach) - reach / 2, 0, W - 1));
                    seed = oy;
                }
                patch[size_t(by) * BW + bx] = (uint64_t(j) << 32) | at;
            }
        }
        return seed;
    }

    // The generator's state after the picks of a stroke, without drawing them: a pixel takes one
    // draw, one more when that is a multiple of 3, then one, and three more unless it takes the
    // centre's colour. The loop steps u, the state one draw on, which is the first draw itself: its
    // multiple-of-3 test then runs beside the four candidates for the next u, and the chain from
    // pixel to pixel is one multiply, a compare and two selects. Jump(2^32 - 1) steps back one draw.
    uint32_t SkipPicks(const TStrokePlan& plan) const {
        static constexpr TRandom::TJump k1 = TRandom::Jump(1), k2 = TRandom::Jump(2), k3 = TRandom::Jump(3),
                                        k5 = TRandom::Jump(5), k6 = TRandom::Jump(6), back = TRandom::Jump(UINT32_MAX);
        const int BW = brush_->W, BH = brush_->H;
        const int x0 = plan.X0, y0 = plan.Y0;
        const uint64_t centreBelow = DrawsBelow(150, s_.PickLimit - plan.Bias);
        const int bxa = std::max(0, -x0), bxb = std::min(BW, w_ - x0);
        auto walk = [&](auto next) {
            uint32_t u = k1(plan.PatchSeed);
            for (int by = std::max(0, -y0), by1 = std::min(BH, h_ - y0); by < by1; ++by) {
                const uint64_t* thirds = thirds_.data() + by + 1;
                for (int bx = bxa; bx < bxb; ++bx) u = next(u, uint32_t(bx + by + 1), thirds[bx]);
            }
            return back(u);
        };
        // Where a stroke's pixels all take the wide pick, or all the centre's colour (at some
        // slider settings), the centre test is left out and the chain is the multiple-of-3 test.
        if (centreBelow == 0)
            return walk([](uint32_t u, uint32_t n, uint64_t f) { return PickByThirds(u, n, f, k6(u), k5(u)); });
        if (centreBelow >> 32)
            return walk([](uint32_t u, uint32_t n, uint64_t f) { return PickByThirds(u, n, f, k3(u), k2(u)); });
        return walk([centreBelow](uint32_t u, uint32_t n, uint64_t f) {
            const uint32_t plus = PickBelow(k1(u), centreBelow, k2(u), k5(u));
            const uint32_t other = PickBelow(k2(u), centreBelow, k3(u), k6(u));
            return PickByThirds(u, n, f, other, plus);
        });
    }

    // A tip colour as planned: the source pixel's index in the low half, the jitter plus
    // kPickJitterBias in the high half; 0 (no pick yet) is transparent black.
    static constexpr int kPickJitterBias = 32;
    uint32_t PickedColour(uint64_t pick) const {
        if (pick == 0) return 0;
        const uint32_t c = src_[uint32_t(pick)];
        const int j = int(pick >> 32) - kPickJitterBias;
        return 0xFF000000u | (uint32_t(Byte(Cr(c) + j)) << 16) | (uint32_t(Byte(Cg(c) + j)) << 8) | uint32_t(Byte(Cb(c) + j));
    }

    // PickedColour of n picks: four at a time, the jitter as a saturating add and subtract of the
    // colour bytes.
    void PickedColours(const uint64_t* picks, int n, uint32_t* out) const {
        int i = 0;
#if defined(__SSE2__)
        const __m128i bias = _mm_set1_epi32(kPickJitterBias * 0x010101), opaque = _mm_set1_epi32(int(0xFF000000u));
        for (; i + 4 <= n; i += 4) {
            const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(picks + i));
            const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(picks + i + 2));
            // The jitters plus the bias, 0 where there is no pick.
            const __m128i jb = _mm_castps_si128(
                _mm_shuffle_ps(_mm_castsi128_ps(p01), _mm_castsi128_ps(p23), _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128i j3 = _mm_or_si128(_mm_or_si128(jb, _mm_slli_epi32(jb, 8)), _mm_slli_epi32(jb, 16));
            const __m128i c = _mm_setr_epi32(int(src_[uint32_t(picks[i])]), int(src_[uint32_t(picks[i + 1])]),
                                             int(src_[uint32_t(picks[i + 2])]), int(src_[uint32_t(picks[i + 3])]));
            const __m128i up = _mm_subs_epu8(j3, bias), down = _mm_subs_epu8(bias, j3);
            const __m128i r = _mm_or_si128(_mm_subs_epu8(_mm_adds_epu8(c, up), down), opaque);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_andnot_si128(_mm_cmpeq_epi32(jb, _mm_setzero_si128()), r));
        }
#endif
        for (; i < n; ++i) out[i] = PickedColour(picks[i]);
    }

    void Paint(const TSlot& slot, const TStrokePlan& plan, TPainter& own, TStrokeOutcome& out) {
        const TMask& m = *brush_;
        const int BW = m.W, BH = m.H;
        const int W = w_, H = h_;
        const int A = plan.A;
        const uint64_t* picks = slot.Patch.data();
        own.Colours.resize(size_t(BW) * BH);
        uint32_t* patch = own.Colours.data();
        // The picks and the first step read the stroke's rows of the picture, the canvas and the
        // noted flags, mostly out of cache: a few rows ahead are asked for meanwhile.
        constexpr int kAhead = 4;
        const int px0 = Lim(plan.X0 + m.X0, 0, W - 1), px1 = Lim(plan.X0 + m.X1, 0, W - 1);
        for (int by = 0; by < BH; ++by) {
            if (by + kAhead < BH) {
                const int py = Lim(plan.Y0 + by + kAhead, 0, H - 1);
                for (int x = px0; x <= px1; x += 16) {
                    __builtin_prefetch(src_ + size_t(py) * W + x);
                    __builtin_prefetch(base_ + size_t(py) * rb_ + size_t(x) * 4);
                }
                for (int x = px0; x <= px1; x += 64) __builtin_prefetch(touchedFlag_.data() + size_t(py) * W + x);
            }
            const size_t row = size_t(by) * BW + size_t(m.Span[size_t(by)].first);
            PickedColours(picks + row, m.Span[size_t(by)].second - m.Span[size_t(by)].first, patch + row);
        }
        const int* path = slot.Path.data();
        std::vector<TTouchedPixel>& touched = own.Touched;
        touched.clear();
        out.Judged = false;
        out.Tiles.clear();

        for (int i = 0; i <= plan.Len; ++i) {
            const int sx = path[2 * i], sy = path[2 * i + 1];
            const int by0 = std::max(0, -sy), by1 = std::min(BH, H - sy);
            const int bxa = std::max(0, -sx), bxb = std::min(BW, W - sx);
            for (int by = by0; by < by1; ++by) {
                const int bx0 = std::max(bxa, m.Span[size_t(by)].first), bx1 = std::min(bxb, m.Span[size_t(by)].second);
                if (bx1 <= bx0) continue;
                const int py = sy + by;
                const uint8_t* mrow = m.Alpha.data() + size_t(by) * BW;
                const uint32_t* prow = patch + size_t(by) * BW;
                uint32_t* drow = reinterpret_cast<uint32_t*>(base_ + size_t(py) * rb_);
                const uint32_t* srow = src_ + size_t(py) * W;
                uint8_t* trow = touchedFlag_.data() + size_t(py) * W;
                // The row's pixels are distinct, so noting them all before blending keeps the old
                // colours and the order they are noted in. Later steps of a stroke mostly cover
                // noted pixels: sixteen at a time give the painted and new ones as bits, and only
                // those are visited.
                if (tracking_)
                    for (int bx = bx0; bx < bx1; bx += 16) {
                        unsigned fresh = 0;
#if defined(__SSE2__)
                        if (bx + 16 <= bx1) {
                            const __m128i zero = _mm_setzero_si128();
                            const __m128i mb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mrow + bx));
                            const __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trow + sx + bx));
                            fresh = unsigned(
                                _mm_movemask_epi8(_mm_andnot_si128(_mm_cmpeq_epi8(mb, zero), _mm_cmpeq_epi8(tb, zero))));
                        } else
#endif
                            for (int j = 0, n = std::min(16, bx1 - bx); j < n; ++j)
                                fresh |= unsigned(mrow[bx + j] != 0 && !trow[sx + bx + j]) << j;
                        for (; fresh; fresh &= fresh - 1) {
                            const int px = sx + bx + __builtin_ctz(fresh);
                            if (hasAlpha_ && Ca(srow[px]) == 0) continue;
                            if (touched.size() < touchCap_) {
                                trow[px] = 1;
                                touched.push_back({px, py, drow[px]});
                            }
                        }
                    }
                Brushstrokes2BlendRow(drow + sx + bx0, prow + bx0, mrow + bx0, srow + sx + bx0, bx1 - bx0, A, hasAlpha_);
            }
        }

        if (!tracking_ || touched.empty()) return;
        // 64-bit sums: a long stroke of a large tip over strongly different colours would overflow
        // 32 bits. One pass over the noted pixels takes their errors before and after, keeps each
        // one's change for the tiles and clears its flag (the steps are done with them).
        std::vector<int>& change = own.Change;
        change.resize(touched.size());
        int64_t Eb = 0, Ea = 0;
        for (size_t i = 0; i < touched.size(); ++i) {
            const TTouchedPixel& t = touched[i];
            const size_t at = size_t(t.Y) * w_ + t.X;
            const uint32_t s = src_[at];
            const int before = ColourDistance(t.OldColor, s), after = ColourDistance(D(t.X, t.Y), s);
            Eb += before;
            Ea += after;
            change[i] = after - before;
            touchedFlag_[at] = 0;
        }
        Eb *= 32;
        Ea *= 32;
        const int64_t count = int64_t(touched.size());
        out.Judged = true;
        out.Rejected = double(Ea) * double(s_.T) >= double(Eb) && (doClear_ || Ea > 576 * count);
        if (out.Rejected) {
            for (const TTouchedPixel& t : touched) D(t.X, t.Y) = t.OldColor;
            return;
        }
        // The tiles of the stroke's box, each with its composed steps in the pixels' order.
        const int tx0 = plan.Fx0 / kTile, ty0 = plan.Fy0 / kTile;
        const int tw = (plan.Fx1 - 1) / kTile - tx0 + 1, th = (plan.Fy1 - 1) / kTile - ty0 + 1;
        std::vector<TPainter::TSteps>& tiles = own.Tiles;
        tiles.assign(size_t(tw) * th, TPainter::TSteps{0, 0, false});
        for (size_t i = 0; i < touched.size(); ++i) {
            const TTouchedPixel& t = touched[i];
            TPainter::TSteps& c = tiles[size_t(t.Y / kTile - ty0) * tw + (t.X / kTile - tx0)];
            c.Sum += change[i];
            c.Floor = std::max<int64_t>(c.Floor + change[i], 0);
            c.Hit = true;
        }
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                const TPainter::TSteps& c = tiles[size_t(ty) * tw + tx];
                if (c.Hit) out.Tiles.push_back({size_t(ty0 + ty) * nx_ + tx0 + tx, c.Sum, c.Floor});
            }
    }

    void Commit(const TStrokePlan& plan, const TStrokeOutcome& out) {
        if (!out.Judged) return;
        for (const TTileChange& c : out.Tiles) E_[c.Tile] = std::max(E_[c.Tile] + c.Sum, c.Floor);
        if (plan.Inside) {
            int& rj = Rj_[size_t(plan.Cy / kTile) * nx_ + plan.Cx / kTile];
            rj = out.Rejected ? rj + 1 : 0;
        }
    }

    void Finish() {
        CheckCancellation();
        dest_.canvas().flush();
        SharpenSurface(nullptr, &dest_, doClear_ ? 40 : 10);
        if (s_.S != 0) {
            dest_.canvas().flush();
            VibrancePopInPlace(dest_, 0, s_.S, 0, 0, 100);
        }
        if (hasAlpha_) {
            dest_.canvas().flush();
            if (Bind()) {
                // The source's alpha goes back with the colour scaled to it, so the pixels stay
                // validly premultiplied.
                for (int y = 0; y < h_; ++y) {
                    uint32_t* row = reinterpret_cast<uint32_t*>(base_ + size_t(y) * rb_);
                    const uint32_t* srow = src_ + size_t(y) * w_;
                    for (int x = 0; x < w_; ++x) {
                        const int a = Ca(srow[x]);
                        const uint32_t d = row[x];
                        const int da = Ca(d);
                        if (a == da) continue;
                        auto sc = [a, da](int c) { return da == 0 ? 0 : (c * a + da / 2) / da; };
                        row[x] = (uint32_t(a) << 24) | (uint32_t(std::min(a, sc(Cr(d)))) << 16) |
                                 (uint32_t(std::min(a, sc(Cg(d)))) << 8) | uint32_t(std::min(a, sc(Cb(d))));
                    }
                }
            }
        }
        dest_.canvas().flush();
        if (preview_) SetLastUiTick(0);
        FinishPaintingRun(dest_, preview_);
    }

    gfx::Surface& dest_;
    const bool preview_;
    const TBrushstrokes2Settings s_;
    int w_ = 0, h_ = 0;
    const uint32_t* src_ = nullptr;
    TPlane<uint32_t> srcCopy_;  // the picture's rows, when they have gaps between them
    bool hasAlpha_ = false, doClear_ = true, tracking_ = false;
    uint8_t* base_ = nullptr;
    size_t rb_ = 0;
    TPlane<TVectorInfo> field_;
    // The field's lengths again, a byte each (a gradient sum is at most 2 * 16 * 255, so a length
    // at most 255): the planner's filters read them at random, and the small plane mostly stays in
    // cache where the field does not.
    TPlane<uint8_t> lengths_;
    TMask masks_[3];
    const TMask* brush_ = nullptr;
    int maxW_ = 0, maxH_ = 0, maxSide_ = 0;
    std::vector<uint64_t> thirds_;  // TDrawThirds::Factor(n) by n
    int nx_ = 0, ny_ = 0;
    std::vector<int64_t> E_, C_;
    std::vector<int> Rj_;
    std::vector<uint8_t> act_;
    int64_t total_ = 0;
    TBrushstrokes2TilePick pick_;  // over C_, once total_ is above 0
    TBrushWork work_;
    double share_ = 1.0;
    int reach_ = 0;
    std::vector<uint64_t> patch_;  // no picks yet: what the first stroke builds on
    const uint64_t* lastPatch_ = nullptr;  // the last planned stroke's picks
    size_t carry_ = 0;                     // picks kept for this pass's tip and later ones
    bool split_ = false;                   // the painters draw the tip picks
    size_t touchCap_ = 0;
    TPlane<uint8_t> touchedFlag_;
};

}  // namespace

void Glimmerd(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview) {
    if (!Source) return;
    CheckCancellation();
    TBrushstrokes2Run run(Dest, Preview, Brushstrokes2Settings(P1, P2, P3, P4, P5));
    run.Run(*Source);
}
