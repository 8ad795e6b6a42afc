#include "effects/painting/U_SmoothPainting.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_Workers.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

TSmoothPaintingSettings SmoothPaintingSettings(int P1, int P2) {
    TSmoothPaintingSettings s;
    s.Size = std::clamp(P1 / 2, 8, 50);
    s.HalfSize = s.Size / 2;
    s.Iterations = std::clamp(P2 / 20, 1, 5);
    return s;
}

namespace {

inline uint32_t SortKey(int64_t score) {
    if (score >= 4294967295LL) return 0;
    if (score < 0) return 4294967295u;
    return uint32_t(4294967295LL - score);
}

// Per-block counts (block k's count of bucket d at Count[k * Buckets + d]) turned into where each
// block's items of each bucket go: bucket by bucket, the blocks in order, so that scattering the
// blocks' items in order is stable. Start, when given, gets where each bucket begins and, last,
// the total (Buckets + 1 entries).
void BucketPlaces(uint32_t* Count, int Blocks, int Buckets, uint32_t* Start = nullptr) {
    uint32_t at = 0;
    for (int d = 0; d < Buckets; ++d) {
        if (Start) Start[d] = at;
        for (int k = 0; k < Blocks; ++k) {
            uint32_t& c = Count[size_t(k) * Buckets + size_t(d)];
            const uint32_t m = c;
            c = at;
            at += m;
        }
    }
    if (Start) Start[Buckets] = at;
}

}  // namespace

void SortStrokes(std::vector<TScoredStroke>& Strokes) {
    TPlane<TScoredStroke> plane(Strokes.begin(), Strokes.end());
    TStrokeSortSpace space;
    SortStrokes(plane, space);
    std::copy(plane.begin(), plane.end(), Strokes.begin());
}

void SortStrokes(TPlane<TScoredStroke>& Strokes, TStrokeSortSpace& Space) {
    // Stable: up to three counting passes over the key's 11, 11 and 10 bit digits, least
    // significant first, that move the strokes themselves (a gather through sorted indices would
    // read them at random). Each pass counts and scatters in blocks fixed by the count alone, so
    // the pool's size does not matter.
    const size_t n = Strokes.size();
    if (n < 2) return;
    if (n > size_t(UINT32_MAX)) {
        std::stable_sort(Strokes.begin(), Strokes.end(), [](const TScoredStroke& a, const TScoredStroke& b) {
            return SortKey(a.Score) < SortKey(b.Score);
        });
        return;
    }
    const int blocks = int(std::clamp<size_t>(n / 32768, 1, 64));
    auto blockBegin = [&](int k) { return n * size_t(k) / size_t(blocks); };
    constexpr int kDigits = 2048;
    // Per block, each digit's count; then where the block's strokes of that digit go.
    std::vector<uint32_t> count(size_t(blocks) * kDigits);
    std::vector<uint32_t> least(size_t(blocks), UINT32_MAX), most(size_t(blocks), 0);
    // The first pass's counts come with the least and largest key: a digit they agree in and
    // above is the same for every key, and its pass would leave the order as it is.
    ParallelFor(0, blocks, [&](int k) {
        uint32_t* c = count.data() + size_t(k) * kDigits;
        std::fill(c, c + kDigits, 0u);
        uint32_t lo = UINT32_MAX, hi = 0;
        for (size_t i = blockBegin(k), e = blockBegin(k + 1); i < e; ++i) {
            const uint32_t key = SortKey(Strokes[i].Score);
            lo = std::min(lo, key);
            hi = std::max(hi, key);
            ++c[key & (kDigits - 1)];
        }
        least[size_t(k)] = lo;
        most[size_t(k)] = hi;
    });
    const uint32_t keyLo = *std::min_element(least.begin(), least.end());
    const uint32_t keyHi = *std::max_element(most.begin(), most.end());
    Space.Sorted.resize(n);
    for (int shift : {0, 11, 22}) {
        if ((keyLo >> shift) == (keyHi >> shift)) break;
        auto digit = [shift](const TScoredStroke& st) { return (SortKey(st.Score) >> shift) & (kDigits - 1); };
        const TScoredStroke* from = Strokes.data();
        TScoredStroke* to = Space.Sorted.data();
        if (shift > 0)
            ParallelFor(0, blocks, [&](int k) {
                uint32_t* c = count.data() + size_t(k) * kDigits;
                std::fill(c, c + kDigits, 0u);
                for (size_t i = blockBegin(k), e = blockBegin(k + 1); i < e; ++i) ++c[digit(from[i])];
            });
        BucketPlaces(count.data(), blocks, kDigits);
        ParallelFor(0, blocks, [&](int k) {
            uint32_t* c = count.data() + size_t(k) * kDigits;
            for (size_t i = blockBegin(k), e = blockBegin(k + 1); i < e; ++i) to[c[digit(from[i])]++] = from[i];
        });
        Strokes.swap(Space.Sorted);
    }
}

int64_t StrokesKept(int64_t Count) { return int64_t(platform::RoundHalfEvenD(double(Count) * double(0.95f))); }

std::vector<uint8_t> BuildContrastMap(const uint32_t* Pixels, int w, int h) {
    std::vector<uint8_t> map(size_t(w) * size_t(h), 0);
    if (w < 3 || h < 3) return map;
    ParallelFor(1, h - 1, [&](int y) {
        const uint32_t* up = Pixels + size_t(y - 1) * w;
        const uint32_t* mid = Pixels + size_t(y) * w;
        const uint32_t* dn = Pixels + size_t(y + 1) * w;
        uint8_t* out = map.data() + size_t(y) * w;
        for (int x = 1; x < w - 1; ++x) {
            if ((mid[x] >> 24) < 10) continue;
            int d = 0;
            for (int sh = 0; sh <= 16; sh += 8) {
                auto c = [sh](uint32_t p) { return int((p >> sh) & 255); };
                const int sum = c(up[x - 1]) + c(up[x]) + c(up[x + 1]) + c(mid[x - 1]) + c(mid[x + 1]) + c(dn[x - 1]) +
                                c(dn[x]) + c(dn[x + 1]);
                d += std::abs(c(mid[x]) - (sum >> 3));
            }
            out[x] = uint8_t(std::min(255, d / 3));
        }
    });
    return map;
}

TFootprints BuildFootprints(const gfx::Image& Atlas, int Pass, int Size, int RowStride) {
    TFootprints out;
    // Cell 26 (column 1, row 5) for the first pass, cell 36 (column 1, row 7) after it.
    const QRect cellRect(250, Pass == 1 ? 1250 : 1750, 250, 250);
    const gfx::ImagePtr cellSrc = Atlas.subset(cellRect);
    if (!cellSrc || cellSrc->width() != 250 || cellSrc->height() != 250) return out;
    // Dark marks become opaque white: alpha = 1 - luma.
    std::vector<uint32_t> px(250 * 250);
    for (int y = 0; y < 250; ++y) {
        const uint8_t* row = cellSrc->row(y);
        for (int x = 0; x < 250; ++x) {
            const uint8_t* p = row + x * 4;
            const uint32_t aa = uint32_t(
                std::clamp(platform::RoundI(255.0 - (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0])), 0, 255));
            px[size_t(y) * 250 + x] = (aa << 24) | (aa << 16) | (aa << 8) | aa;
        }
    }
    const gfx::ImagePtr cell = gfx::Image::CopyPixels(250, 250, px.data(), 250 * 4);
    const int S = Size, half = Size / 2;
    for (int i = 0; i < kSmoothOrientations; ++i) {
        gfx::SurfacePtr surf = gfx::Surface::MakeRaster(S, S);
        out[size_t(i)].clear();
        if (!surf) continue;
        gfx::Canvas& c = surf->canvas();
        c.clear(gfx::kTransparent);
        c.translate(S / 2.0, S / 2.0);
        c.rotate(90.0 + i * (180.0 / 7.0));
        c.translate(-S / 2.0, -S / 2.0);
        gfx::Paint paint;
        paint.antiAlias = true;
        c.drawImageRect(*cell, QRectF(0, 0, 250, 250), QRectF(0, 0, S, S), gfx::SamplingOptions::Mitchell(), &paint);
        c.flush();
        const gfx::ImagePtr rotated = surf->snapshot();
        for (int y = 0; y < S; ++y) {
            const uint8_t* row = rotated->row(y);
            for (int x = 0; x < S; ++x) {
                const int a = row[x * 4 + 3];
                if (a < 10) continue;
                const int dx = x - half, dy = y - half;
                out[size_t(i)].push_back({int64_t(dy) * RowStride + dx, int16_t(dx), int16_t(dy), uint8_t(a)});
            }
        }
    }
    return out;
}

TSmoothRuns BuildSmoothRuns(const std::vector<TBrushPixelOffset>& Footprint, int RowStride) {
    TSmoothRuns out;
    size_t i = 0;
    while (i < Footprint.size()) {
        const TBrushPixelOffset& f = Footprint[i];
        size_t j = i + 1;
        while (j < Footprint.size() && Footprint[j].dY == f.dY && Footprint[j].dX == Footprint[j - 1].dX + 1) ++j;
        const int offset = f.dY * RowStride + f.dX;
        out.Spans.push_back({offset, int(j - i), int(out.Alpha.size()), f.dX, f.dY, int(out.EdgeCost.size())});
        int32_t edge = 0;
        out.EdgeCost.push_back(0);
        for (size_t k = i; k < j; ++k) {
            out.Alpha.push_back(Footprint[k].Alpha);
            edge += (int32_t(Footprint[k].Alpha) * 255) >> 5;
            out.EdgeCost.push_back(edge);
        }
        for (size_t k = i; k < j; k += 4) out.QuadOffset.push_back(offset + int(k - i));
        while (out.Alpha.size() % 4) out.Alpha.push_back(0);
        i = j;
    }
    return out;
}

namespace {

typedef uint32_t U8 __attribute__((vector_size(32)));
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef uint8_t B32 __attribute__((vector_size(32)));
typedef uint8_t B16 __attribute__((vector_size(16)));
typedef uint64_t Q4 __attribute__((vector_size(32)));
typedef uint16_t W16 __attribute__((vector_size(32)));
typedef uint16_t W8 __attribute__((vector_size(16)));

// The kernels below, inlined into the loops that call them per candidate and per run (built for
// AVX2 and the baseline alike).

// A lane's ((|R - mr| + |G - mg| + |B - mb|) * opacity) shr 5. The mean's alpha byte is 0, so the
// absolute difference's alpha byte (the pixel's alpha) is masked off with the channels' sum.
template <class U, class B>
__attribute__((always_inline)) inline void AddPixelErrors(U& Acc, const U& Px, const U& Mean, const U& Alpha) {
    const B p = reinterpret_cast<B>(Px), m = reinterpret_cast<B>(Mean);
    const U ad = reinterpret_cast<U>((p > m ? p : m) - (p < m ? p : m));
    const U d = (ad & 255) + ((ad >> 8) & 255) + ((ad >> 16) & 255);
    Acc += (d * Alpha) >> 5;
}

// The sum of the eight lanes.
__attribute__((always_inline)) inline uint32_t LaneSum(const U8& V) {
    U4 s = __builtin_shufflevector(V, V, 0, 1, 2, 3) + __builtin_shufflevector(V, V, 4, 5, 6, 7);
    s += __builtin_shufflevector(s, s, 2, 3, 0, 1);
    s += __builtin_shufflevector(s, s, 1, 0, 3, 2);
    return s[0];
}

__attribute__((always_inline)) inline int64_t FootprintError(const uint32_t* Centre, const TSmoothRuns& Runs, int mr,
                                                             int mg, int mb, int64_t Limit) {
    // Two groups of four pixels at a time, the sum looked at every sixteen pixels; the padding's
    // zero opacity cancels what lies past a run. Every pixel adds a non-negative amount, so once a
    // partial sum is past Limit the answer may stop there.
    const uint32_t mean = (uint32_t(mr) << 16) | (uint32_t(mg) << 8) | uint32_t(mb);
    const U8 mean8 = U8{} + mean;
    const int32_t* off = Runs.QuadOffset.data();
    const int32_t* alpha = Runs.Alpha.data();
    const size_t n = Runs.QuadOffset.size(), pairs = n & ~size_t(1);
    int64_t err = 0;
    for (size_t q = 0; q < pairs;) {
        const size_t end = std::min(pairs, q + 4);
        U8 acc = {};
        for (; q < end; q += 2) {
            U4 lo, hi;
            std::memcpy(&lo, Centre + off[q], 16);
            std::memcpy(&hi, Centre + off[q + 1], 16);
            U8 a;
            std::memcpy(&a, alpha + 4 * q, 32);
            AddPixelErrors<U8, B32>(acc, __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7), mean8, a);
        }
        err += int64_t(LaneSum(acc));
        if (err > Limit) return err;
    }
    if (pairs < n) {
        U4 px, a;
        std::memcpy(&px, Centre + off[pairs], 16);
        std::memcpy(&a, alpha + 4 * pairs, 16);
        U4 e = {};
        AddPixelErrors<U4, B16>(e, px, U4{} + mean, a);
        err += int64_t(e[0] + e[1] + e[2] + e[3]);
    }
    return err;
}

// The error of Count consecutive pixels with their opacities, as FootprintError adds it up.
__attribute__((always_inline)) inline int64_t RunError(const uint32_t* Px, const int32_t* Alpha, int Count, uint32_t Mean) {
    const U8 mean8 = U8{} + Mean;
    U8 acc = {};
    int j = 0;
    for (; j + 8 <= Count; j += 8) {
        U8 p, a;
        std::memcpy(&p, Px + j, 32);
        std::memcpy(&a, Alpha + j, 32);
        AddPixelErrors<U8, B32>(acc, p, mean8, a);
    }
    if (j < Count) {
        // The last pixels through a copy, so nothing past the run is read.
        uint32_t p8[8] = {};
        int32_t a8[8] = {};
        std::memcpy(p8, Px + j, size_t(Count - j) * 4);
        std::memcpy(a8, Alpha + j, size_t(Count - j) * 4);
        U8 p, a;
        std::memcpy(&p, p8, 32);
        std::memcpy(&a, a8, 32);
        AddPixelErrors<U8, B32>(acc, p, mean8, a);
    }
    return int64_t(LaneSum(acc));
}

// Stamps a vector's worth of pixels: channels B and R, and G and alpha, as the 16-bit halves of
// two words per pixel, the opacity in both halves; x div 255 = (x + 1 + (x shr 8)) shr 8 for
// every x up to 255 * 255 + 127.
template <class U, class W>
__attribute__((always_inline)) inline void StampPixels(uint32_t* D, const int32_t* A, const U& CLo, const U& CHi) {
    U px, a;
    std::memcpy(&px, D, sizeof(U));
    std::memcpy(&a, A, sizeof(U));
    const U m = U{} + 0x00FF00FFu;
    const W aw = reinterpret_cast<W>(a | (a << 16)), ia = 255 - aw;
    const W vl = reinterpret_cast<W>(CLo) * aw + reinterpret_cast<W>(px & m) * ia + 127;
    const W vh = reinterpret_cast<W>(CHi) * aw + reinterpret_cast<W>((px >> 8) & m) * ia + 127;
    const W ql = (vl + 1 + (vl >> 8)) >> 8, qh = (vh + 1 + (vh >> 8)) >> 8;
    const U out = reinterpret_cast<U>(ql) | (reinterpret_cast<U>(qh) << 8);
    std::memcpy(D, &out, sizeof(U));
}

struct TStampColour {
    U8 Lo8, Hi8;
    U4 Lo4, Hi4;
    explicit TStampColour(uint32_t Colour) {
        const uint32_t c = Colour | 0xFF000000u;
        Lo8 = U8{} + (c & 0x00FF00FFu);
        Hi8 = U8{} + ((c >> 8) & 0x00FF00FFu);
        Lo4 = U4{} + (c & 0x00FF00FFu);
        Hi4 = U4{} + ((c >> 8) & 0x00FF00FFu);
    }
};

__attribute__((always_inline)) inline void StampPair(uint32_t* D0, uint32_t* D1, const int32_t* A, const TStampColour& C) {
    // Two groups of four from two places; the first is stored first.
    U4 lo, hi;
    std::memcpy(&lo, D0, 16);
    std::memcpy(&hi, D1, 16);
    uint32_t px[8];
    const U8 both = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    std::memcpy(px, &both, 32);
    StampPixels<U8, W16>(px, A, C.Lo8, C.Hi8);
    std::memcpy(D0, px, 16);
    std::memcpy(D1, px + 4, 16);
}

__attribute__((always_inline)) inline void StampRun(uint32_t* Dest, const int32_t* Alpha, int Count, const TStampColour& C) {
    int j = 0;
    for (; j + 8 <= Count; j += 8) StampPixels<U8, W16>(Dest + j, Alpha + j, C.Lo8, C.Hi8);
    if (j + 4 <= Count) {
        StampPixels<U4, W8>(Dest + j, Alpha + j, C.Lo4, C.Hi4);
        j += 4;
    }
    if (j < Count) {
        // The last one to three pixels through a copy, so nothing past the run is touched.
        const size_t rest = size_t(Count - j);
        uint32_t d4[4] = {0, 0, 0, 0};
        int32_t a4[4] = {0, 0, 0, 0};
        std::memcpy(d4, Dest + j, rest * 4);
        std::memcpy(a4, Alpha + j, rest * 4);
        StampPixels<U4, W8>(d4, a4, C.Lo4, C.Hi4);
        std::memcpy(Dest + j, d4, rest * 4);
    }
}

}  // namespace

QL_AVX2_CLONES
int64_t SmoothFootprintError(const uint32_t* Centre, const TSmoothRuns& Runs, int mr, int mg, int mb, int64_t Limit) {
    return FootprintError(Centre, Runs, mr, mg, mb, Limit);
}

QL_AVX2_CLONES
void SmoothStampRun(uint32_t* Dest, const int32_t* Alpha, int Count, uint32_t Colour) {
    StampRun(Dest, Alpha, Count, TStampColour(Colour));
}

int64_t SmoothFootprintErrorBaseline(const uint32_t* Centre, const TSmoothRuns& Runs, int mr, int mg, int mb,
                                     int64_t Limit) {
    return FootprintError(Centre, Runs, mr, mg, mb, Limit);
}

void SmoothStampRunBaseline(uint32_t* Dest, const int32_t* Alpha, int Count, uint32_t Colour) {
    StampRun(Dest, Alpha, Count, TStampColour(Colour));
}

namespace {

constexpr int kOrientations = kSmoothOrientations;
constexpr int64_t kNoScore = 999999999;
// A kept error is three bytes: 23 bits of error and the bound flag. Against its own mean a
// footprint's error stays below 2^23 (at most 2500 pixels, on average at most 3 * 128.5 * 255 / 32
// each); anything past that would be kept as a bound at the largest value.
constexpr uint32_t kUnknownError = 0xFFFFFF, kErrorBound = 0x800000;
constexpr size_t kKnownBytes = 3;

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Ca(uint32_t p) { return int(p >> 24); }
inline int Lum(uint32_t p) { return (Cr(p) + Cg(p) + Cb(p)) / 3; }

// A pixel's best match. The score is at most kNoScore and the orientation below 7, so both fit
// narrow fields (a field left all ones reads as -1 either way).
struct TMatch {
    int32_t Score;
    int8_t BrushAngle;
    uint8_t R, G, B, A;
};

struct TMatchInputs {
    const uint32_t* P;       // the picture, four spare pixels past its end
    const uint8_t* Contrast;
    TMatch* Match;
    const uint64_t* Prefix;  // packed row prefix sums, or null
    const TFootprints* Offsets;
    const std::array<TSmoothRuns, kSmoothOrientations>* Runs;
    const std::array<uint64_t, kSmoothOrientations>* MeanMagic;
    // Per pixel and orientation the error of the inner pixels' footprints where found, whole or
    // as a bound below it (flagged kErrorBound), for the passes with the same picture and
    // footprints; null when not kept.
    uint8_t* Known;
    int W, H, Half;
};

// One row of the matching: for every pixel the orientation, flat colour and error of its best
// footprint. Each pixel draws one number per candidate it tries from the row's generator.
QL_AVX2_CLONES
void MatchSmoothRow(const TMatchInputs& In, int y, TRandom& rng) {
    const int w = In.W, h = In.H, half = In.Half;
    const uint32_t* P = In.P;
    TMatch* out = In.Match + size_t(y) * w;
    const bool rowInside = y >= half && y < h - half;
    // The packed colour sums of every orientation for the row's inner pixels, run by run:
    // modular sums, so the order they are added in does not matter, and the fields never carry
    // (a footprint, 50 x 50 at most, sums a channel to at most 255 * 2500, below 2^21).
    const int xa = half, xb = w - half;
    const bool rowSums = rowInside && In.Prefix && xa < xb;
    static thread_local std::vector<uint64_t> sums;
    static thread_local std::vector<const uint64_t*> starts;
    static thread_local std::vector<int> lengths;
    if (rowSums) {
        sums.resize(size_t(kOrientations) * w);
        for (int o = 0; o < kOrientations; ++o) {
            uint64_t* d = sums.data() + size_t(o) * w;
            const std::vector<TSmoothSpan>& spans = (*In.Runs)[size_t(o)].Spans;
            const size_t ns = spans.size();
            starts.resize(ns);
            lengths.resize(ns);
            for (size_t k = 0; k < ns; ++k) {
                starts[k] = In.Prefix + size_t(y + spans[k].dY) * (w + 1) + spans[k].dX;
                lengths[k] = spans[k].Length;
            }
            // Four columns at a time summed over all runs in registers, then stored once.
            int x = xa;
            for (; x + 8 <= xb; x += 8) {
                Q4 acc0 = {}, acc1 = {};
                for (size_t k = 0; k < ns; ++k) {
                    const uint64_t* pr = starts[k] + x;
                    const uint64_t* pe = pr + lengths[k];
                    Q4 a0, b0, a1, b1;
                    std::memcpy(&a0, pe, 32);
                    std::memcpy(&b0, pr, 32);
                    std::memcpy(&a1, pe + 4, 32);
                    std::memcpy(&b1, pr + 4, 32);
                    acc0 += a0 - b0;
                    acc1 += a1 - b1;
                }
                std::memcpy(d + x, &acc0, 32);
                std::memcpy(d + x + 4, &acc1, 32);
            }
            for (; x < xb; ++x) {
                uint64_t acc = 0;
                for (size_t k = 0; k < ns; ++k) acc += starts[k][x + lengths[k]] - starts[k][x];
                d[x] = acc;
            }
        }
    }
    // Thread-local storage costs a call per look-up from a shared library: looked up once here.
    const uint64_t* const rowSumsAt = sums.data();
    for (int x = 0; x < w; ++x) {
        const size_t ci = size_t(y) * w + x;
        TMatch& m = out[x];
        if (Ca(P[ci]) < 10) {
            m.Score = int32_t(kNoScore);
            m.A = 0;
            continue;
        }
        const int c = In.Contrast[ci];
        int b = -1;
        // The gradient's direction only steers the candidates where the contrast is high.
        if (c >= 31 && x > 0 && x < w - 1 && y > 0 && y < h - 1) {
            auto S3 = [&](size_t i) { return Cr(P[i]) + Cg(P[i]) + Cb(P[i]); };
            const int gx = S3(ci + 1) - S3(ci - 1);
            const int gy = S3(ci + w) - S3(ci - w);
            if (std::abs(gx) > 5 || std::abs(gy) > 5) {
                constexpr float kPi = std::numbers::pi_v<float>;
                float a = std::atan2(float(gy), float(gx)) + kPi / 2;
                if (a < 0) a += 2 * kPi;
                else if (a >= 2 * kPi) a -= 2 * kPi;
                b = platform::RoundI(double(a) * 7.0 / double(kPi)) % 7;
            }
        }
        int cand[7];
        int nc = 0;
        if (c >= 31 && b >= 0) {
            for (int d = -2; d <= 2; ++d) cand[nc++] = ((b + d) % 7 + 7) % 7;
        } else if (c >= 16) {
            for (int k = 0; k < 4; ++k) cand[nc++] = (2 * k) % 7;
        } else {
            for (int k = 0; k < 7; ++k) cand[nc++] = k;
        }
        const bool inside = rowInside && x >= half && x < w - half;
        int64_t best = kNoScore;
        int bestO = 0, bestR = 0, bestG = 0, bestB = 0;
        for (int ci2 = 0; ci2 < nc; ++ci2) {
            const int o = cand[ci2];
            const std::vector<TBrushPixelOffset>& fp = (*In.Offsets)[size_t(o)];
            if (fp.empty()) continue;
            int64_t err = 0;
            int64_t k = 0;
            int mr, mg, mb;
            if (inside) {
                const uint32_t* cp = P + ci;
                int64_t sr = 0, sg = 0, sb = 0;
                if (rowSums) {
                    const uint64_t d = rowSumsAt[size_t(o) * w + size_t(x)];
                    sr = int64_t(d >> 42);
                    sg = int64_t((d >> 21) & 0x1FFFFF);
                    sb = int64_t(d & 0x1FFFFF);
                } else {
                    for (const TBrushPixelOffset& f : fp) {
                        const uint32_t p = cp[f.Offset];
                        sr += Cr(p);
                        sg += Cg(p);
                        sb += Cb(p);
                    }
                }
                k = int64_t(fp.size());
                if (const uint64_t magic = (*In.MeanMagic)[size_t(o)]) {
                    mr = int((uint64_t(sr) * magic) >> 32);
                    mg = int((uint64_t(sg) * magic) >> 32);
                    mb = int((uint64_t(sb) * magic) >> 32);
                } else {
                    mr = int(sr / k);
                    mg = int(sg / k);
                    mb = int(sb / k);
                }
                // Past best the candidate loses whatever the rest adds: the partial sum will do.
                if (!In.Known) {
                    err = FootprintError(cp, (*In.Runs)[size_t(o)], mr, mg, mb, best);
                } else {
                    // The kept error, or a bound below it while that is past best (the candidate
                    // loses), else found again. A sum stopped past best + best shr 4 stays past
                    // every later pass's best here: best is at most M + M shr 4 for M the least
                    // whole error of the candidates before, in every pass.
                    uint8_t* const at = In.Known + (ci * kOrientations + size_t(o)) * kKnownBytes;
                    uint32_t known = uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16);
                    if (known != kUnknownError && (!(known & kErrorBound) || int64_t(known & ~kErrorBound) > best)) {
                        err = known & ~kErrorBound;
                    } else {
                        const int64_t limit = best + (best >> 4);
                        err = FootprintError(cp, (*In.Runs)[size_t(o)], mr, mg, mb, limit);
                        known = err <= limit && err < kErrorBound
                                    ? uint32_t(err)
                                    : uint32_t(std::min<int64_t>(err, kErrorBound - 1)) | kErrorBound;
                        at[0] = uint8_t(known);
                        at[1] = uint8_t(known >> 8);
                        at[2] = uint8_t(known >> 16);
                    }
                }
            } else {
                // Near the border the footprint is clipped to the picture run by run: the mean is
                // that of the pixels inside, and each pixel outside costs its opacity times 255.
                const TSmoothRuns& runs = (*In.Runs)[size_t(o)];
                int64_t sr = 0, sg = 0, sb = 0;
                for (const TSmoothSpan& sp : runs.Spans) {
                    const int py = y + sp.dY;
                    if (py < 0 || py >= h) continue;
                    const int x0 = std::max(0, x + sp.dX), x1 = std::min(w, x + sp.dX + sp.Length);
                    if (x0 >= x1) continue;
                    if (In.Prefix) {
                        const uint64_t* pr = In.Prefix + size_t(py) * (w + 1);
                        const uint64_t d = pr[x1] - pr[x0];
                        sr += int64_t(d >> 42);
                        sg += int64_t((d >> 21) & 0x1FFFFF);
                        sb += int64_t(d & 0x1FFFFF);
                    } else {
                        const uint32_t* row = P + size_t(py) * w;
                        for (int px = x0; px < x1; ++px) {
                            sr += Cr(row[px]);
                            sg += Cg(row[px]);
                            sb += Cb(row[px]);
                        }
                    }
                    k += x1 - x0;
                }
                if (k == 0) continue;
                mr = int(sr / k);
                mg = int(sg / k);
                mb = int(sb / k);
                // Per run: the pixels on the picture as inside, those off it at their fixed cost.
                const uint32_t mean = (uint32_t(mr) << 16) | (uint32_t(mg) << 8) | uint32_t(mb);
                for (const TSmoothSpan& sp : runs.Spans) {
                    const int32_t* edge = runs.EdgeCost.data() + sp.EdgeAt;
                    const int py = y + sp.dY, xs = x + sp.dX, n = sp.Length;
                    const int a = std::clamp(-xs, 0, n), b = std::clamp(w - xs, 0, n);
                    if (py < 0 || py >= h || a >= b) {
                        err += edge[n];
                    } else {
                        err += edge[a] + (edge[n] - edge[b]);
                        err += RunError(P + size_t(py) * w + (xs + a), runs.Alpha.data() + sp.AlphaAt + a, b - a, mean);
                    }
                    if (err > best) break;
                }
            }
            err += rng.Int(int(std::max<int64_t>(1, std::min<int64_t>(err >> 4, INT32_MAX))));
            if (err < best) {
                best = err;
                bestO = o;
                bestR = mr;
                bestG = mg;
                bestB = mb;
                if (best < 12 * k) break;
            }
        }
        m.BrushAngle = int8_t(bestO);
        m.Score = int32_t(best);
        m.R = uint8_t(bestR);
        m.G = uint8_t(bestG);
        m.B = uint8_t(bestB);
        m.A = 255;
    }
}


// Where a footprint's groups of four lie: the first group of each of its rows (one more entry
// for the end), and the columns they span from the centre.
struct TQuadRows {
    std::vector<int> First;
    int Left = 0, Right = 0;  // the groups cover dX in Left..Right - 1
};

TQuadRows BuildQuadRows(const TSmoothRuns& Runs, int Size, int Half) {
    TQuadRows out;
    out.First.assign(size_t(Size) + 1, 0);
    int q = 0, left = INT32_MAX, right = INT32_MIN;
    for (const TSmoothSpan& sp : Runs.Spans) {
        const int groups = (sp.Length + 3) / 4;
        for (int r = sp.dY + Half + 1; r <= Size; ++r) out.First[size_t(r)] = q + groups;
        q += groups;
        left = std::min(left, sp.dX);
        right = std::max(right, sp.dX + 4 * groups);
    }
    out.Left = left == INT32_MAX ? 0 : left;
    out.Right = right == INT32_MIN ? 0 : right;
    return out;
}

struct TStampInputs {
    const TScoredStroke* Strokes;
    const std::array<TSmoothRuns, kSmoothOrientations>* Runs;
    const std::array<TQuadRows, kSmoothOrientations>* Rows;
    uint32_t* Canvas;
    int W, Half;
};

// The listed strokes stamped in order over the canvas rows R0..R1.
QL_AVX2_CLONES
void StampSmoothBand(const TStampInputs& In, int r0, int r1, const uint32_t* List, size_t Count) {
    const int w = In.W, half = In.Half;
    for (size_t e = 0; e < Count; ++e) {
        if (e + 8 < Count) __builtin_prefetch(&In.Strokes[List[e + 8]]);
        const TScoredStroke& st = In.Strokes[List[e]];
        const int cx = st.X + half, cy = st.Y + half;
        const TSmoothRuns& runs = (*In.Runs)[size_t(st.brushIdx)];
        const int32_t* alpha = runs.Alpha.data();
        const TStampColour colour(st.Color);
        const TQuadRows& rows = (*In.Rows)[size_t(st.brushIdx)];
        if (cx + rows.Left >= 0 && cx + rows.Right <= w) {
            // Every group of four lies in its row: the band's rows of the footprint in one sweep,
            // groups two at a time. Where two groups overlap, the first one's part is padding it
            // leaves as it was, and the second is stored last.
            const int ra = std::max(r0, st.Y) - st.Y, rb = std::min(r1, st.Y + int(rows.First.size()) - 2) - st.Y;
            if (ra > rb) continue;
            const int32_t* off = runs.QuadOffset.data();
            uint32_t* centre = In.Canvas + size_t(cy) * w + cx;
            int q = rows.First[size_t(ra)];
            const int qe = rows.First[size_t(rb) + 1];
            for (; q + 2 <= qe; q += 2) StampPair(centre + off[q], centre + off[q + 1], alpha + 4 * q, colour);
            if (q < qe) StampPixels<U4, W8>(centre + off[q], alpha + 4 * q, colour.Lo4, colour.Hi4);
            continue;
        }
        for (const TSmoothSpan& sp : runs.Spans) {
            const int py = cy + sp.dY;
            if (py < r0 || py > r1) continue;
            const int x0 = cx + sp.dX;
            uint32_t* row = In.Canvas + size_t(py) * w;
            // Where the row has room, the run goes whole in groups of four: the padding's zero
            // opacity leaves the pixels past it as they are.
            const int whole = (sp.Length + 3) & ~3;
            if (x0 >= 0 && x0 + whole <= w) {
                StampRun(row + x0, alpha + sp.AlphaAt, whole, colour);
                continue;
            }
            const int x1 = std::min(w, x0 + sp.Length), skip = std::max(0, -x0);
            if (x0 + skip >= x1) continue;
            StampRun(row + x0 + skip, alpha + sp.AlphaAt + skip, x1 - x0 - skip, colour);
        }
    }
}

class TSmoothPaintingRun {
public:
    TSmoothPaintingRun(gfx::Surface& dest, bool preview, const TSmoothPaintingSettings& s)
        : dest_(dest), preview_(preview), s_(s) {}

    void Run(const gfx::ImagePtr& source) {
        if (Cancelled()) return;
        RunOnUiSync([this] {
            if (Form3) atlas_ = Form3->TemplateMatchingBrushes;
        });
        if (!atlas_ || atlas_->width() < 500 || atlas_->height() < 2000) return;
        w_ = source->width();
        h_ = source->height();
        if (w_ <= 0 || h_ <= 0) return;
        total_ = s_.Iterations * (4.0 * 100 + 20 + 10);
        done_ = 0;
        blank_ = false;
        match_.resize(size_t(w_) * h_);
        tick_ = EffectTick();
        UpdateProgress(0);
        gfx::ImagePtr current = source;
        bool whiteShown = false;
        for (int it = 1; it <= s_.Iterations; ++it) {
            if (Cancelled()) break;
            if (!LoadCurrent(*current)) return;
            // The canvas starts as a white silhouette of the source.
            uint8_t* base = dest_.pixels();
            if (!base) return;
            const size_t rb = dest_.rowBytes();
            ParallelFor(0, h_, [&](int y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(base + size_t(y) * rb);
                const uint32_t* src = cur_.data() + size_t(y) * w_;
                for (int x = 0; x < w_; ++x) {
                    const uint32_t a = src[x] >> 24;
                    row[x] = (a << 24) | (a << 16) | (a << 8) | a;
                }
            });
            blank_ = true;
            if (!preview_ && !whiteShown) {
                whiteShown = true;
                UpdateDisplay(true, true);
            }
            for (int pass = 1; pass <= 4; ++pass) {
                if (Cancelled()) break;
                if (pass == 2) FillWhitePixelsPass();
                if (pass <= 2) PrepareBrushes(pass);
                RunPass(pass);
                if (preview_) ShowPassInPreview();
            }
            RemoveSpecks();
            done_ += 10;
            UpdateProgress(Percent(done_));
            if (it < s_.Iterations) {
                dest_.canvas().flush();
                current = dest_.snapshot();
            }
        }
        if (!preview_) UpdateDisplay(true, false);
        UpdateProgress(101);
    }

private:
    static bool Cancelled() { return IsEffectCancelled(); }
    int Percent(double work) const { return platform::RoundI(work / total_ * 100.0); }

    bool LoadCurrent(const gfx::Image& img) {
        if (!img.pixels() || img.width() != w_ || img.height() != h_) return false;
        // Four spare pixels past the end: the footprint sums read up to three past a run.
        cur_.resize(size_t(w_) * h_ + 4);
        std::fill(cur_.end() - 4, cur_.end(), 0u);
        ParallelFor(0, h_, [&](int y) { std::memcpy(cur_.data() + size_t(y) * w_, img.row(y), size_t(w_) * 4); });
        // Row prefix sums of R, G and B packed in 21-bit fields, so a footprint's colour sum is
        // a few span look-ups; only while a row's sum fits its field.
        prefix_.clear();
        if (int64_t(w_) * 255 < (int64_t(1) << 21)) {
            const int w = w_;
            prefix_.resize(size_t(w + 1) * h_);
            ParallelFor(0, h_, [&](int y) {
                uint64_t* pr = prefix_.data() + size_t(y) * (w + 1);
                const uint32_t* row = cur_.data() + size_t(y) * w;
                uint64_t acc = 0;
                pr[0] = 0;
                for (int x = 0; x < w; ++x) {
                    const uint32_t p = row[x];
                    acc += (uint64_t(Cr(p)) << 42) | (uint64_t(Cg(p)) << 21) | uint64_t(Cb(p));
                    pr[x + 1] = acc;
                }
            });
        }
        return true;
    }

    // Runs of consecutive footprint pixels in a row, for the span sums, the errors and the stamps.
    void BuildSpans() {
        for (int o = 0; o < kOrientations; ++o) {
            runs_[size_t(o)] = BuildSmoothRuns(offsets_[size_t(o)], w_);
            quadRows_[size_t(o)] = BuildQuadRows(runs_[size_t(o)], s_.Size, s_.HalfSize);
            const uint64_t k = offsets_[size_t(o)].size();
            meanMagic_[size_t(o)] = k > 0 && k < 4096 ? ((uint64_t(1) << 32) + k - 1) / k : 0;
        }
    }

    void UpdateProgress(int v) {
        v = std::clamp(v, 0, 101);
        if (preview_) {
            SafeUpdatePreview(dest_, v);
            return;
        }
        if (!EffectHostExists() || Work().FCancel.load(std::memory_order_acquire)) return;
        QueueOnUi([v] {
            if (EffectHostExists() && !Work().FCancel.load(std::memory_order_acquire)) EffectHost().UpdateProgressBar(v);
        });
    }

    // A full run shows its canvas at most once a second.
    bool DisplayDue() const { return EffectTick() - tick_ > 1000; }

    void UpdateDisplay(bool force, bool evenIfBlank) {
        if (preview_) return;
        if (blank_ && !evenIfBlank) return;
        const bool due = DisplayDue();
        if (!force && !due) return;
        dest_.canvas().flush();
        if (EffectHostExists()) ShowPaintingFeedback(dest_.snapshot(), -1);
        tick_ = EffectTick();
    }

    // A preview shows the canvas after every pass in the side preview image, keeping the label.
    void ShowPassInPreview() {
        if (!EffectHostExists()) return;
        dest_.canvas().flush();
        const gfx::ImagePtr snap = dest_.snapshot();
        const int gen = ThreadGeneration();
        RunOnUiSync([snap, gen] {
            if (!EffectHostExists() || gen != Work().FPreviewGeneration.load()) return;
            if (Work().FCancel.load(std::memory_order_acquire)) return;
            EffectHost().ShowPreviewFeedback(snap, Work().ProgressPercent.load(std::memory_order_relaxed));
        });
    }

    void PrepareBrushes(int pass) {
        offsets_ = BuildFootprints(*atlas_, pass, s_.Size, w_);
        BuildSpans();
    }

    // The errors the matching finds whole are kept from pass 2 on: passes 2 to 4 match the same
    // picture with the same footprints, and only the jitter differs.
    uint8_t* KnownErrors() {
        if (pass_ < 2) return nullptr;
        if (pass_ == 2) {
            known_.resize(size_t(w_) * h_ * kOrientations * kKnownBytes);
            const size_t rowLen = size_t(w_) * kOrientations * kKnownBytes;
            ParallelFor(0, h_, [&](int y) { std::memset(known_.data() + size_t(y) * rowLen, 0xFF, rowLen); });
        }
        return known_.data();
    }

    void RunPass(int pass) {
        pass_ = pass;
        const int w = w_, h = h_, half = s_.HalfSize;
        // The picture matched holds through an iteration's passes: its contrast is found once.
        if (pass == 1) contrast_ = BuildContrastMap(cur_.data(), w, h);
        done_ += 8;
        UpdateProgress(Percent(done_));

        // One generator per row, drawn in row order, so the jitter does not depend on the workers.
        std::vector<TRandom> rows = RunRandom().Split(h);
        const TMatchInputs in{cur_.data(),   contrast_.data(), match_.data(),
                              prefix_.empty() ? nullptr : prefix_.data(),
                              &offsets_,     &runs_,           &meanMagic_,
                              KnownErrors(), w,                h,
                              half};
        // Rows differ much in cost (the candidates per pixel follow the contrast): handed out one
        // at a time. Each works on a copy of its generator, since the generators lie side by side.
        ParallelForEach(0, h, [&](int y) {
            // Fields a pixel leaves unset read as all ones.
            std::memset(static_cast<void*>(match_.data() + size_t(y) * w), 255, size_t(w) * sizeof(TMatch));
            if (Cancelled()) return;
            TRandom rng = rows[size_t(y)];
            MatchSmoothRow(in, y, rng);
        });
        done_ += 40;
        UpdateProgress(Percent(done_));

        const int step = std::max(1, s_.Size / 10);
        auto stroke = [&](int x, int y, const TMatch& m) {
            return TScoredStroke{x - half, y - half, int(m.BrushAngle),
                                 0xFF000000u | (uint32_t(m.R) << 16) | (uint32_t(m.G) << 8) | uint32_t(m.B),
                                 int64_t(m.Score)};
        };
        if (step == 1) {
            // Every pixel that found a stroke, in row order: counted, then written, row by row.
            rowStart_.resize(size_t(h) + 1);
            ParallelFor(0, h, [&](int y) {
                const TMatch* row = match_.data() + size_t(y) * w;
                size_t c = 0;
                for (int x = 0; x < w; ++x) c += row[x].A >= 5;
                rowStart_[size_t(y) + 1] = c;
            });
            rowStart_[0] = 0;
            for (int y = 0; y < h; ++y) rowStart_[size_t(y) + 1] += rowStart_[size_t(y)];
            // Not cleared first: a vector that shrinks or keeps its size is not filled again.
            strokes_.resize(rowStart_[size_t(h)]);
            ParallelFor(0, h, [&](int y) {
                const TMatch* row = match_.data() + size_t(y) * w;
                TScoredStroke* out = strokes_.data() + rowStart_[size_t(y)];
                for (int x = 0; x < w; ++x)
                    if (row[x].A >= 5) *out++ = stroke(x, y, row[x]);
            });
        } else {
            strokes_.clear();
            const int g0 = -(half / step);
            const int gy1 = (h + half) / step, gx1 = (w + half) / step;
            const int64_t points = int64_t(gy1 - g0 + 1) * (gx1 - g0 + 1);
            strokes_.reserve(size_t(std::min<int64_t>(points, int64_t(w) * h)));
            for (int gy = g0; gy <= gy1; ++gy) {
                if (Cancelled()) break;
                const int y0 = std::max(0, gy * step - half), y1 = std::min(h - 1, gy * step + half);
                for (int gx = g0; gx <= gx1; ++gx) {
                    const int x0 = std::max(0, gx * step - half), x1 = std::min(w - 1, gx * step + half);
                    TMatch* bestM = nullptr;
                    int bx = 0, by = 0;
                    for (int y = y0; y <= y1; ++y) {
                        TMatch* row = match_.data() + size_t(y) * w;
                        for (int x = x0; x <= x1; ++x)
                            if (row[x].Score < kNoScore && (!bestM || row[x].Score < bestM->Score)) {
                                bestM = &row[x];
                                bx = x;
                                by = y;
                            }
                    }
                    if (bestM && bestM->A >= 5) {
                        strokes_.push_back(stroke(bx, by, *bestM));
                        bestM->Score = int32_t(kNoScore);
                    }
                }
            }
        }
        done_ += 20;
        UpdateProgress(Percent(done_));

        SortStrokes(strokes_, sortSpace_);
        done_ += 8;
        UpdateProgress(Percent(done_));

        // The worst fits are dropped: stamping starts past them.
        const int64_t count0 = int64_t(strokes_.size());
        first_ = size_t(count0 - std::min(count0, StrokesKept(count0)));

        Stamp();
        WriteCanvas();
        done_ += 24;
        UpdateProgress(Percent(done_));
        UpdateDisplay(true, false);
    }

    void Stamp() {
        const int w = w_, h = h_, S = s_.Size, half = s_.HalfSize;
        // Bands of rows, at least four per pool thread, and small enough that a band's canvas stays
        // in the core's cache while its strokes land at random in it.
        const int perBand = 4 * std::max(1, PoolThreadLimit());
        const int bandH = std::max(1, std::min((h + perBand - 1) / perBand, std::max(S, 131072 / std::max(1, w))));
        const int bands = (h + bandH - 1) / bandH;
        // The canvas copy strokes are stamped into.
        dest_.canvas().flush();
        canvas_.resize(size_t(w) * h);
        const uint8_t* from = dest_.peekPixels();
        const size_t rb = dest_.rowBytes();
        ParallelFor(0, h, [&](int y) { std::memcpy(canvas_.data() + size_t(y) * w, from + size_t(y) * rb, size_t(w) * 4); });
        const TScoredStroke* strokes = strokes_.data() + first_;
        const int64_t count = int64_t(strokes_.size() - first_);
        const TStampInputs in{strokes, &runs_, &quadRows_, canvas_.data(), w, half};
        // The first and last band each stroke's rows fall in (at most two while a band is as tall
        // as a stroke).
        strokeBands_.resize(size_t(count));
        ParallelForRange(0, int((count + 65535) / 65536), [&](int lo, int hi) {
            for (int64_t i = int64_t(lo) * 65536, e = std::min(count, int64_t(hi) * 65536); i < e; ++i) {
                const int y0 = std::max(0, strokes[i].Y), y1 = std::min(h - 1, strokes[i].Y + S - 1);
                strokeBands_[size_t(i)] = {y0 / bandH, y0 > y1 ? y0 / bandH - 1 : y1 / bandH};
            }
        });
        // Each band's strokes listed once, in order: counted and scattered in blocks fixed by the
        // count, as the sort does. A round's strokes are then a stretch of every band's list.
        const int blocks = int(std::clamp<int64_t>(count / 32768, 1, 64));
        auto blockBegin = [&](int k) { return count * k / blocks; };
        bandCount_.assign(size_t(blocks) * bands, 0);
        ParallelFor(0, blocks, [&](int k) {
            uint32_t* cnt = bandCount_.data() + size_t(k) * bands;
            for (int64_t i = blockBegin(k), e = blockBegin(k + 1); i < e; ++i) {
                const auto [b0, b1] = strokeBands_[size_t(i)];
                for (int b = b0; b <= b1; ++b) ++cnt[b];
            }
        });
        bandStart_.resize(size_t(bands) + 1);
        BucketPlaces(bandCount_.data(), blocks, bands, bandStart_.data());
        bandList_.resize(bandStart_[size_t(bands)]);
        ParallelFor(0, blocks, [&](int k) {
            uint32_t* cnt = bandCount_.data() + size_t(k) * bands;
            for (int64_t i = blockBegin(k), e = blockBegin(k + 1); i < e; ++i) {
                const auto [b0, b1] = strokeBands_[size_t(i)];
                for (int b = b0; b <= b1; ++b) bandList_[cnt[b]++] = uint32_t(i);
            }
        });
        // Where each band's next round starts in its list.
        bandAt_.assign(bandStart_.begin(), bandStart_.end() - 1);
        for (int c = 0; c < 10; ++c) {
            if (Cancelled() || count == 0) break;
            const uint32_t end = uint32_t((c + 1) * count / 10);  // this round stamps strokes before end
            ParallelFor(0, bands, [&](int b) {
                const int r0 = b * bandH, r1 = std::min(h - 1, b * bandH + bandH - 1);
                const uint32_t* list = bandList_.data();
                const uint32_t e0 = bandAt_[size_t(b)];
                const uint32_t e1 = uint32_t(std::lower_bound(list + e0, list + bandStart_[size_t(b) + 1], end) - list);
                bandAt_[size_t(b)] = e1;
                if (e1 > e0) StampSmoothBand(in, r0, r1, list + e0, e1 - e0);
            });
            blank_ = false;
            if (c < 9) {
                // The canvas is copied out only when it is about to be shown: for a picture a
                // preview's progress takes, or a full run's display at most once a second.
                const int pct = Percent(done_ + double(end) / double(count) * 24);
                if (preview_) {
                    SafeUpdatePreview(dest_, std::clamp(pct, 0, 101), [this] { WriteCanvas(); });
                } else {
                    const bool show = DisplayDue();
                    if (show) WriteCanvas();
                    UpdateProgress(pct);
                    if (show) UpdateDisplay(false, false);
                }
            }
        }
    }

    void WriteCanvas() {
        if (canvas_.size() != size_t(w_) * h_) return;
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base) return;
        const size_t rb = dest_.rowBytes();
        const int w = w_;
        ParallelFor(0, h_, [&](int y) { std::memcpy(base + size_t(y) * rb, canvas_.data() + size_t(y) * w, size_t(w) * 4); });
    }

    void FillWhitePixelsPass() {
        const int w = w_, h = h_;
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base) return;
        const size_t rb = dest_.rowBytes();
        auto D = [&](int x, int y) -> uint32_t& { return reinterpret_cast<uint32_t*>(base + size_t(y) * rb)[x]; };
        need_.resize(size_t(w) * h);
        ParallelFor(0, h, [&](int y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t s = cur_[size_t(y) * w + x];
                need_[size_t(y) * w + x] = Ca(s) >= 10 && Lum(D(x, y)) - Lum(s) > 15;
            }
        });
        done_ += 10;
        UpdateProgress(Percent(done_));
        base = dest_.pixels();
        visited_.assign(size_t(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (need_[size_t(y) * w + x] && !visited_[size_t(y) * w + x]) FillPatch(x, y, base, rb);
        done_ += 10;
        UpdateProgress(Percent(done_));
        dest_.canvas().flush();
        UpdateDisplay(true, false);
    }

    // A 4-connected region within distance 25 of the seed, painted in the source's mean colour.
    void FillPatch(int sx, int sy, uint8_t* base, size_t rb) {
        const int w = w_, h = h_;
        region_.clear();
        stack_.clear();
        visited_[size_t(sy) * w + sx] = 1;
        stack_.push_back({sx, sy});
        while (!stack_.empty()) {
            const QPoint p = stack_.back();
            stack_.pop_back();
            region_.push_back(p);
            const QPoint nb[4] = {{p.x() - 1, p.y()}, {p.x() + 1, p.y()}, {p.x(), p.y() - 1}, {p.x(), p.y() + 1}};
            for (const QPoint& q : nb) {
                if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
                const size_t i = size_t(q.y()) * w + q.x();
                if (!need_[i] || visited_[i]) continue;
                const int dx = q.x() - sx, dy = q.y() - sy;
                if (dx * dx + dy * dy > 625) continue;
                visited_[i] = 1;
                stack_.push_back(q);
            }
        }
        int64_t sr = 0, sg = 0, sb = 0, n = 0;
        for (const QPoint& p : region_) {
            const uint32_t s = cur_[size_t(p.y()) * w + p.x()];
            if (Ca(s) <= 10) continue;
            sr += Cr(s);
            sg += Cg(s);
            sb += Cb(s);
            ++n;
        }
        if (n == 0) return;
        const uint32_t col = 0xFF000000u | (uint32_t(sr / n) << 16) | (uint32_t(sg / n) << 8) | uint32_t(sb / n);
        for (const QPoint& p : region_) reinterpret_cast<uint32_t*>(base + size_t(p.y()) * rb)[p.x()] = col;
    }

    void RemoveSpecks() {
        const int w = w_, h = h_;
        dest_.canvas().flush();
        uint8_t* base = dest_.pixels();
        if (!base || w < 3 || h < 3) return;
        const size_t rb = dest_.rowBytes();
        auto rowAt = [&](int y) { return reinterpret_cast<uint32_t*>(base + size_t(y) * rb); };
        // A pixel much brighter than six of its eight neighbours takes their mean. When replace is
        // false it only answers whether it would.
        auto speck = [&](int x, int y, bool replace) {
            const uint32_t* up = rowAt(y - 1);
            uint32_t* mid = rowAt(y);
            const uint32_t* dn = rowAt(y + 1);
            const uint32_t c = mid[x];
            if (Ca(c) < 10) return false;
            const int L = Lum(c);
            int n = 0, darker = 0, sr = 0, sg = 0, sb = 0;
            const uint32_t nb[8] = {up[x - 1], up[x], up[x + 1], mid[x - 1], mid[x + 1], dn[x - 1], dn[x], dn[x + 1]};
            for (uint32_t q : nb) {
                if (Ca(q) < 10) continue;
                ++n;
                sr += Cr(q);
                sg += Cg(q);
                sb += Cb(q);
                if (Lum(q) < L - 30) ++darker;
            }
            if (n == 0 || darker < 6) return false;
            if (replace) mid[x] = 0xFF000000u | (uint32_t(sr / n) << 16) | (uint32_t(sg / n) << 8) | uint32_t(sb / n);
            return true;
        };
        // In place, in row order: a replaced pixel counts with its new value for those after it.
        // A pixel none of whose earlier neighbours (up left, up, up right, left) was replaced sees
        // the picture as it was, so the pixels to look at again in order are those that qualify on
        // the unchanged picture (found on the pool) and the later neighbours of replaced ones.
        look_.assign(size_t(w) * h, 0);
        ParallelFor(1, h - 1, [&](int y) {
            uint8_t* l = look_.data() + size_t(y) * w;
            for (int x = 1; x < w - 1; ++x) l[x] = speck(x, y, false);
        });
        for (int y = 1; y < h - 1; ++y) {
            if (y % 64 == 0) WaitWhilePaused();
            uint8_t* l = look_.data() + size_t(y) * w;
            for (int x = 1; x < w - 1; ++x) {
                if (!l[x] || !speck(x, y, true)) continue;
                l[x + 1] = 1;
                uint8_t* below = l + w;
                below[x - 1] = below[x] = below[x + 1] = 1;
            }
        }
    }

    gfx::Surface& dest_;
    const bool preview_;
    const TSmoothPaintingSettings s_;
    gfx::ImagePtr atlas_;
    int w_ = 0, h_ = 0;
    double total_ = 1, done_ = 0;
    bool blank_ = false;
    uint32_t tick_ = 0;
    TPlane<uint32_t> cur_;
    TPlane<uint64_t> prefix_;
    std::array<TSmoothRuns, kSmoothOrientations> runs_;
    std::array<TQuadRows, kSmoothOrientations> quadRows_;
    // ceil(2^32 / footprint size): (sum * magic) shr 32 is sum div size for sums up to 255 size
    // while the size is below 4096 (the error n (magic size - 2^32) / 2^32 stays below one).
    std::array<uint64_t, kSmoothOrientations> meanMagic_{};
    std::vector<uint8_t> contrast_;
    int pass_ = 0;
    TPlane<uint8_t> known_;
    TPlane<TMatch> match_;
    TFootprints offsets_;
    TPlane<TScoredStroke> strokes_;
    size_t first_ = 0;  // strokes_[first_..] are stamped
    TStrokeSortSpace sortSpace_;
    std::vector<size_t> rowStart_;
    std::vector<uint32_t> bandCount_, bandStart_, bandAt_;
    TPlane<uint32_t> bandList_;
    TPlane<std::pair<int32_t, int32_t>> strokeBands_;
    TPlane<uint32_t> canvas_;
    TPlane<uint8_t> need_, visited_, look_;
    std::vector<QPoint> region_, stack_;
};

}  // namespace

void TemplateMatching(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview) {
    (void)P3;
    (void)P4;
    (void)P5;
    if (!Source) return;
    TSmoothPaintingRun run(Dest, Preview, SmoothPaintingSettings(P1, P2));
    run.Run(Source);
}
