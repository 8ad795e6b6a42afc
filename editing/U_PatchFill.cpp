#include "editing/U_PatchFill.h"
#include "core/U_ParallelFor.h"
#include "core/U_Planes.h"
#include "core/U_Workers.h"
#include "editing/U_FillGuidance.h"
#include "platform/Numeric.h"
#include "platform/CpuClones.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using platform::RoundEven;

namespace {

thread_local TEraserTimes* tTimes = nullptr;

// Adds the seconds of its life to one field of the installed record.
class TStageClock {
public:
    explicit TStageClock(double TEraserTimes::*field) : field_(field) {
        if (tTimes) start_ = std::chrono::steady_clock::now();
    }
    ~TStageClock() {
        if (tTimes) tTimes->*field_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    double TEraserTimes::*field_;
    std::chrono::steady_clock::time_point start_;
};

// The vote's lanes and the search's evaluations run eight wide where the processor can
// (QL_AVX2_CLONES): the same operations on each lane, so the same bits.

constexpr int64_t kFarPenalty = 1073741823;
// Entries past the end of the planes a patch row is read from as one vector.
constexpr int kRowPad = 8;
// Largest rarity penalty whose product with a depth weight (at most 16) fits a 16-bit lane.
constexpr int kMaxRowRare = 2047;
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

// Quotient and remainder by a fixed divisor through multiplications: exact for every 32-bit
// dividend (a 64-bit reciprocal rounded up; Lemire, Kaser and Kurz 2019). The search divides by
// the level's width and by its square sizes at every try.
struct TDivide {
    uint64_t M = 0;
    uint32_t D = 1;
    explicit TDivide(int d) : D(uint32_t(std::max(1, d))) { M = D > 1 ? ~uint64_t(0) / D + 1 : 0; }
    int Div(int n) const {
        return D > 1 ? int((static_cast<unsigned __int128>(M) * uint32_t(n)) >> 64) : n;
    }
    // M is 0 for a divisor of 1, which gives 0 as it should.
    uint32_t Mod(uint32_t n) const { return uint32_t((static_cast<unsigned __int128>(M * n) * D) >> 64); }
};

struct TXorShift {
    uint32_t x = 2463534242u;
    void Step() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    int Random(int n) {
        Step();
        return n > 0 ? int(x % uint32_t(n)) : 0;
    }
    // Random(n.D) for a divisor made ahead.
    int Random(const TDivide& n) {
        Step();
        return int(n.Mod(x));
    }
};

// The generator jumped ahead by whole groups of draws: a step is linear over the bits of the state,
// so n groups of Draws steps are the product of the tables of the matrices (M^Draws)^(2^j) for the
// bits j of n, applied a byte at a time.
class TXorJump {
public:
    void Build(int draws, size_t maxGroups) {
        using TMatrix = std::array<uint32_t, 32>;  // images of the 32 unit states
        auto apply = [](const TMatrix& m, uint32_t x) {
            uint32_t r = 0;
            for (int i = 0; i < 32; ++i)
                if ((x >> i) & 1u) r ^= m[size_t(i)];
            return r;
        };
        TMatrix p;
        for (int i = 0; i < 32; ++i) {
            TXorShift g;
            g.x = 1u << i;
            for (int k = 0; k < draws; ++k) g.Step();
            p[size_t(i)] = g.x;
        }
        int bits = 1;
        while (bits < 63 && (uint64_t(1) << bits) <= maxGroups) ++bits;
        tables_.assign(size_t(bits), {});
        for (int j = 0; j < bits; ++j) {
            TTable& t = tables_[size_t(j)];
            for (int byte = 0; byte < 4; ++byte) {
                t[size_t(byte)][0] = 0;
                for (int v = 1; v < 256; ++v)
                    t[size_t(byte)][size_t(v)] = t[size_t(byte)][size_t(v & (v - 1))] ^ p[size_t(8 * byte + __builtin_ctz(unsigned(v)))];
            }
            TMatrix sq;
            for (int i = 0; i < 32; ++i) sq[size_t(i)] = apply(p, p[size_t(i)]);
            p = sq;
        }
    }
    // The state after groups groups of draws from x.
    uint32_t Ahead(uint32_t x, size_t groups) const {
        for (size_t j = 0; groups; ++j, groups >>= 1)
            if (groups & 1) {
                const TTable& t = tables_[j];
                x = t[0][x & 255] ^ t[1][(x >> 8) & 255] ^ t[2][(x >> 16) & 255] ^ t[3][x >> 24];
            }
        return x;
    }

private:
    using TTable = std::array<std::array<uint32_t, 256>, 4>;
    std::vector<TTable> tables_;
};

struct TLevel {
    int W = 0, H = 0;
    uint32_t* Col = nullptr;
    TPixels Own;
    TBytes Hole, Excluded;
    TPlane<float> Rare;
    TBytes P0, Lab;
    TPixels Net;
};

inline int Sad(uint32_t a, uint32_t b) {
    int s = 0;
    for (int k = 0; k < 32; k += 8) s += std::abs(int((a >> k) & 255) - int((b >> k) & 255));
    return s;
}

// Sad over the seven pixels of a patch row (a whole-number sum, so the vector form is exact).
inline int RowSad(const uint32_t* a, const uint32_t* b) {
#if defined(__SSE2__)
    // Pixels 0..3 and 3..6 (the shared one dropped from the second half): nothing past the row is read.
    const __m128i keep = _mm_set_epi32(-1, -1, -1, 0);
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i a1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 3)), keep);
    const __m128i b1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3)), keep);
    const __m128i s = _mm_add_epi64(_mm_sad_epu8(a0, b0), _mm_sad_epu8(a1, b1));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s));
#else
    int s = 0;
    for (int k = 0; k < 7; ++k) s += Sad(a[k], b[k]);
    return s;
#endif
}

// Summed-area table of a byte mask: count in the (2r+1)^2 window clipped to the grid. Made over a
// w x h rectangle at (x0, y0) of a mask stride wide, it counts the same as over the whole mask
// wherever the mask has nothing outside the rectangle.
struct TCountTable {
    int X0 = 0, Y0 = 0, W = 0, H = 0;
    TPlane<int> S;
    void Build(const TBytes& m, int w, int h) { Build(m, w, 0, 0, w, h); }
    void Build(const TBytes& m, int stride, int ox, int oy, int w, int h) {
        X0 = ox, Y0 = oy, W = w, H = h;
        const size_t sw = size_t(w) + 1;
        S.resize(sw * (h + 1));
        std::fill_n(S.begin(), sw, 0);
        // Row prefixes apart, then the rows added down: whole numbers, any order.
        ParallelForRange(0, h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                int* r = &S[size_t(y + 1) * sw];
                int row = 0;
                r[0] = 0;
                const uint8_t* mr = &m[size_t(oy + y) * stride + size_t(ox)];
                for (int x = 0; x < w; ++x) r[x + 1] = row += mr[x] != 0;
            }
        }, 16);
        // Columns apart: each runs down its own entries.
        const int cols = int(sw) - 1;
        ParallelForRange(0, (cols + 255) / 256, [&](int c0, int c1) {
            const size_t x0 = 1 + size_t(c0) * 256, x1 = std::min(sw, 1 + size_t(c1) * 256);
            for (int y = 1; y < h; ++y) {
                int* r = &S[size_t(y + 1) * sw];
                const int* u = r - sw;
                for (size_t x = x0; x < x1; ++x) r[x] += u[x];
            }
        }, 1);
    }
    int Count(int x, int y, int r) const {
        x -= X0, y -= Y0;
        const int x0 = std::max(0, x - r), y0 = std::max(0, y - r);
        const int x1 = std::min(W, x + r + 1), y1 = std::min(H, y + r + 1);
        return S[size_t(y1) * (W + 1) + x1] - S[size_t(y0) * (W + 1) + x1] - S[size_t(y1) * (W + 1) + x0] +
               S[size_t(y0) * (W + 1) + x0];
    }
};

struct TVoteJob {
    uint32_t* P;
    const int* NN;
    int* Src;
    const float* Wt;
    const uint8_t* Hl;
    int LW, LH, Parts;
    int Y0 = 0, Y1 = LH;  // rows holding hole pixels; the rest keeps no source
    float H2 = 1200.f;

    // Each hole pixel reads only sources (never hole pixels) and writes only itself, so the parts
    // may cover just the hole's rows.
    //
    // Pixels are voted in groups of kGroup, one lane each: entry i of every pixel sits in row i,
    // the rows past a pixel's own entries hold zero weight and colour. The steps of a pixel are
    // its own operations in its own order; a zero entry adds +0 to sums that are never -0 (all
    // their terms are at least +0), which leaves them as they are, and it takes no part in the
    // choice of the nearest proposal. Independent pixels side by side let the sums, which run in
    // entry order, overlap.
    static constexpr int kGroup = 8;
    struct TGroup {
        alignas(32) float W[49][kGroup], C0[49][kGroup], C1[49][kGroup], C2[49][kGroup], D2[49][kGroup];
        alignas(32) uint32_t Px[49][kGroup];  // the proposals' pixels, made channels by the vote
        int Srcs[kGroup][49];
        int N[kGroup], P[kGroup];
        int Count = 0, MaxN = 0;
    };
    // Reads the proposals of hole pixel p into lane g.Count; answers false when there is none.
    bool Gather(int p, int x, int y, TGroup& g) const {
        const int q = g.Count;
        int n = 0;
        for (int ny = std::max(3, y - 3); ny <= std::min(LH - 4, y + 3); ++ny)
            for (int nx = std::max(3, x - 3); nx <= std::min(LW - 4, x + 3); ++nx) {
                const int e = NN[ny * LW + nx];
                if (e < 0) continue;
                const int s = e - ((ny - y) * LW + (nx - x));
                g.Srcs[q][n] = s;
                g.W[n][q] = Wt[ny * LW + nx] + 1e-30f;
                g.Px[n][q] = P[s];
                ++n;
            }
        if (n == 0) return false;
        g.N[q] = n, g.P[q] = p;
        g.MaxN = std::max(g.MaxN, n);
        ++g.Count;
        return true;
    }
    QL_AVX2_CLONES void VoteGroup(TGroup& g) const {
        const int M = g.MaxN;
        // Rows past a pixel's own entries, up to the group's longest, and lanes past the group's
        // pixels: zero entries throughout.
        for (int q = 0; q < kGroup; ++q) {
            if (q >= g.Count) g.N[q] = 0;
            for (int i = g.N[q]; i < M; ++i) g.W[i][q] = 0, g.Px[i][q] = 0;
        }
        // The channels of all lanes at once (whole numbers below 256, exact as floats).
        for (int i = 0; i < M; ++i)
            for (int q = 0; q < kGroup; ++q) {
                const uint32_t c = g.Px[i][q];
                g.C0[i][q] = float(int(c & 255)), g.C1[i][q] = float(int((c >> 8) & 255)), g.C2[i][q] = float(int((c >> 16) & 255));
            }
        float m0[kGroup], m1[kGroup], m2[kGroup], ws[kGroup];
        for (int q = 0; q < kGroup; ++q) m0[q] = m1[q] = m2[q] = ws[q] = 0;
        for (int i = 0; i < M; ++i)
            for (int q = 0; q < kGroup; ++q) {
                const float w = g.W[i][q];
                ws[q] += w;
                m0[q] += w * g.C0[i][q], m1[q] += w * g.C1[i][q], m2[q] += w * g.C2[i][q];
            }
        bool on[kGroup];
        for (int q = 0; q < kGroup; ++q) {
            on[q] = q < g.Count;
            if (!on[q]) ws[q] = 1;  // unused lanes: no division by zero
            m0[q] /= ws[q], m1[q] /= ws[q], m2[q] /= ws[q];
        }
        auto distances = [&] {
            for (int i = 0; i < M; ++i)
                for (int q = 0; q < kGroup; ++q) {
                    const float a = g.C0[i][q] - m0[q], b = g.C1[i][q] - m1[q], c = g.C2[i][q] - m2[q];
                    float d = 0;
                    d += a * a;
                    d += b * b;
                    d += c * c;
                    g.D2[i][q] = d;
                }
        };
        for (int round = 0; round < 2; ++round) {
            distances();
            float s2[kGroup], n0[kGroup], n1[kGroup], n2[kGroup];
            for (int q = 0; q < kGroup; ++q) s2[q] = n0[q] = n1[q] = n2[q] = 0;
            for (int i = 0; i < M; ++i)
                for (int q = 0; q < kGroup; ++q) {
                    const float w = g.W[i][q] *= std::max(0.f, 1.f - g.D2[i][q] / H2);
                    s2[q] += w;
                    n0[q] += w * g.C0[i][q], n1[q] += w * g.C1[i][q], n2[q] += w * g.C2[i][q];
                }
            // A pixel whose weights all vanished keeps its mean from here on.
            for (int q = 0; q < kGroup; ++q) {
                on[q] = on[q] && s2[q] > 0;
                if (on[q]) m0[q] = n0[q] / s2[q], m1[q] = n1[q] / s2[q], m2[q] = n2[q] / s2[q];
            }
        }
        distances();
        // Each lane's first nearest entry among its own, all lanes side by side.
        float bd[kGroup];
        int bestOf[kGroup];
        for (int q = 0; q < kGroup; ++q) bd[q] = std::numeric_limits<float>::max(), bestOf[q] = 0;
        for (int i = 0; i < M; ++i)
            for (int q = 0; q < kGroup; ++q) {
                const bool take = i < g.N[q] && g.D2[i][q] < bd[q];
                bd[q] = take ? g.D2[i][q] : bd[q];
                bestOf[q] = take ? i : bestOf[q];
            }
        for (int q = 0; q < g.Count; ++q) {
            const int s = g.Srcs[q][bestOf[q]];
            P[g.P[q]] = P[s];
            Src[g.P[q]] = s;
        }
        g.Count = 0, g.MaxN = 0;
    }
    void RunPart(int k) const {
        const int y0 = Y0 + int(int64_t(k) * (Y1 - Y0) / Parts), y1 = Y0 + int(int64_t(k + 1) * (Y1 - Y0) / Parts);
        TGroup g;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < LW; ++x) {
                const int p = y * LW + x;
                if (!Hl[p] || !Gather(p, x, y, g)) {
                    Src[p] = -1;
                    continue;
                }
                if (g.Count == kGroup) VoteGroup(g);
            }
        if (g.Count > 0) VoteGroup(g);
    }
    void Run() const {
        if (Parts <= 1) {
            RunPart(0);
            return;
        }
        ParallelFor(0, Parts, [this](int k) { RunPart(k); });
    }
};

// The search and vote of one pyramid level.
class TLevelFill {
public:
    TLevelFill(TLevel& lv, int level, int b, const std::vector<TSeg>& segs, bool regionOn, TXorShift& rng)
        : L(lv), W(lv.W), H(lv.H), level(level), b(b), segs(segs), regionOn(regionOn), rng(rng), divW(lv.W) {
        const float F = std::clamp(0.5f * b, 4.f, 8.f);
        const float sc = float(1 << level);
        spatialW = 200.f * sc / float(std::max(b, 4));
        lineReach = (3 * b) / (1 << level) + 12;
        lineSamples = std::min(lineReach, 24);
        lineStep = float(lineReach) / float(lineSamples);
        R = std::max(14, platform::RoundI(2.0 * b / sc) + 3);
        netW = L.Net.empty() ? 0 : platform::RoundI(16.0 * std::pow(0.5, std::max(0, 2 - level)));
        iterations = std::clamp(2 * level + 2, 3, 10);
        // Sides 2r + 1 of the random search's squares, r = R, R / 2, .., 1.
        for (int r = R; r >= 1; r /= 2) squares.emplace_back(2 * r + 1);
        const size_t N = size_t(W) * H;
        // Targets and sources. A pixel is a target when a hole pixel lies within three: only
        // within the hole's box grown by three, over which alone the hole is counted.
        const TByteBounds hb = NonzeroBounds(L.Hole.data(), W, H);
        const int qx0 = hb.X1 < 0 ? 0 : std::max(0, hb.X0 - 3), qx1 = hb.X1 < 0 ? -1 : std::min(W - 1, hb.X1 + 3);
        const int qy0 = hb.X1 < 0 ? 0 : std::max(0, hb.Y0 - 3), qy1 = hb.X1 < 0 ? -1 : std::min(H - 1, hb.Y1 + 3);
        TCountTable holeCount, exclCount;
        if (hb.X1 >= 0) holeCount.Build(L.Hole, W, qx0, qy0, qx1 - qx0 + 1, qy1 - qy0 + 1);
        // Nothing erased before (a first erase): every count of it would be zero.
        const bool anyExcluded = std::any_of(L.Excluded.begin(), L.Excluded.end(), [](uint8_t v) { return v != 0; });
        if (anyExcluded) exclCount.Build(L.Excluded, W, H);
        valid.resize(N);
        // Rows apart, the targets' lists joined top to bottom; the sources, in the same order, are
        // the valid pixels, counted by rows.
        std::vector<std::vector<int>> rowTargets(size_t(std::max(0, H)));
        std::vector<size_t> rowSources(size_t(std::max(0, H)), 0);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* v = &valid[size_t(y) * W];
                std::fill_n(v, W, uint8_t(0));
                if (y < 3 || y > H - 4) continue;
                const bool nearRow = y >= qy0 && y <= qy1;
                size_t n = 0;
                for (int x = 3; x <= W - 4; ++x) {
                    if (nearRow && x >= qx0 && x <= qx1 && holeCount.Count(x, y, 3) > 0) rowTargets[size_t(y)].push_back(y * W + x);
                    else if (!anyExcluded || exclCount.Count(x, y, 3) == 0) v[x] = 1, ++n;
                }
                rowSources[size_t(y)] = n;
            }
        }, 8);
        std::vector<size_t> firstT(size_t(std::max(0, H)) + 1, 0);
        firstS.assign(size_t(std::max(0, H)) + 1, 0);
        for (int y = 0; y < H; ++y)
            firstT[size_t(y) + 1] = firstT[size_t(y)] + rowTargets[size_t(y)].size(),
            firstS[size_t(y) + 1] = firstS[size_t(y)] + rowSources[size_t(y)];
        targets.resize(firstT[size_t(H)]);
        nSources = firstS[size_t(H)];
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::copy(rowTargets[size_t(y)].begin(), rowTargets[size_t(y)].end(), targets.begin() + ptrdiff_t(firstT[size_t(y)]));
        }, 16);
        if (targets.empty() || nSources == 0) return;
        ready = true;
        BuildTiles();
        // Depth weights, axes, segments, rarity.
        // The distances are read at hole pixels only, whose cheapest paths to a known pixel stay
        // within the hole's box grown by one: they are measured on that window alone.
        {
            hdX0 = std::max(0, hb.X0 - 1), hdY0 = std::max(0, hb.Y0 - 1);
            hdW = std::min(W - 1, hb.X1 + 1) - hdX0 + 1;
            const int hdH = std::min(H - 1, hb.Y1 + 1) - hdY0 + 1;
            TPlane<uint8_t> sub(size_t(hdW) * size_t(hdH));
            ParallelForRange(0, hdH, [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r)
                    std::copy_n(&L.Hole[size_t(hdY0 + r) * W + size_t(hdX0)], hdW, &sub[size_t(r) * size_t(hdW)]);
            }, 32);
            holeDist = ChamferDistance(sub.data(), hdW, hdH, true);
        }
        holeY0 = hb.X1 < 0 ? H : hb.Y0, holeY1 = hb.X1 < 0 ? 0 : hb.Y1 + 1;
        // The penalty planes run kRowPad entries past the end: a vector patch row reads one
        // entry past its last pixel.
        depth.resize(N), rarePen.resize(N + kRowPad), nnf.resize(N), bestPatch.resize(N), wt.resize(N), src.resize(N);
        std::fill_n(rarePen.begin() + ptrdiff_t(N), kRowPad, int16_t(0));
        std::vector<uint8_t> rowNarrow(size_t(H), 0);
        // Each pixel alone; the planes are first touched by the threads that fill them. Depths are
        // read only by the patches of targets, within six rows of the hole's; the weights only
        // where the field has an entry (targets, weighed before every vote) and the sources only
        // at hole pixels, which every vote sets: those two are left unset here.
        const int dy0 = holeY0 - 6, dy1 = holeY1 + 6;
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                bool narrow = true;
                const bool depthRow = y >= dy0 && y < dy1;
                for (size_t i = size_t(y) * W; i < size_t(y + 1) * W; ++i) {
                    if (depthRow) {
                        depth[i] = 0;
                        if (L.Hole[i]) {
                            const int x = int(i - size_t(y) * W);
                            const float v = 32.f * float(HoleDist(x, y)) / 3.f / std::max(1.f, F / sc);
                            depth[i] = std::clamp(RoundEven(v) - 16, 0, 16);
                        }
                    }
                    const int rp = L.Rare.empty() ? 0 : RoundEven(300.f * L.Rare[i]);
                    narrow = narrow && rp >= 0 && rp <= kMaxRowRare;
                    rarePen[i] = int16_t(std::clamp(rp, 0, kMaxRowRare));
                    nnf[i] = -1;
                }
                rowNarrow[size_t(y)] = narrow;
            }
        }, 8);
        // The patch costs are read at targets only.
        ParallelForRange(0, int(targets.size()), [&](int a, int e) {
            for (int k = a; k < e; ++k) bestPatch[size_t(targets[size_t(k)])] = 0;
        }, 4096);
        // A rarity outside 0..1 would not fit the 16-bit lanes: then the plain evaluation, on
        // the full values.
        if (!std::all_of(rowNarrow.begin(), rowNarrow.end(), [](uint8_t v) { return v != 0; })) {
            rareWide.resize(N);
            for (size_t i = 0; i < N; ++i) rareWide[i] = RoundEven(300.f * L.Rare[i]);
        }
        vectorRows = kVectorRows && rareWide.empty() && netW == 0;
        if (vectorRows && regionOn) {
            labPad.resize(N + kRowPad);
            std::copy(L.Lab.begin(), L.Lab.begin() + ptrdiff_t(N), labPad.begin());
            std::fill_n(labPad.begin() + ptrdiff_t(N), kRowPad, uint8_t(0));
        }
        // Axes are read at targets only, all within three pixels of the hole.
        axes = SearchAxesNearHole(level, L.Hole.data(), W, H, b, 3);
        // Without segments the map is all zeros: left empty, it reads as such.
        if (!segs.empty()) segMap = SegmentMap(level, segs, W, H);
    }

    bool Ready() const { return ready; }
    bool HasTargets() const { return !targets.empty(); }

    // Runs the level; coarse is the field of the next coarser level (empty: none).
    void Run(const TPlane<int>& coarse, int cw, int ch, int levels, const TEraserProgress& progress) {
        const bool hasNet = !L.Net.empty();
        if (coarse.empty() && hasNet) {
            for (size_t i = 0; i < size_t(W) * H; ++i)
                if (L.Hole[i]) L.Col[i] = L.Net[i];
            for (int t : targets) nnf[size_t(t)] = InitialEntry(t);
        } else if (!coarse.empty()) {
            // The coarse field's entries apart; the targets it leaves without one then draw theirs
            // in list order, as the generator's draws must come.
            constexpr int kDraw = -2;
            const TDivide divCw(cw);
            ParallelForRange(0, int(targets.size()), [&](int a, int e) {
                for (int k = a; k < e; ++k) {
                    const int t = targets[size_t(k)];
                    const int y = divW.Div(t), x = t - y * W;
                    const int D = coarse[size_t(std::min(y / 2, ch - 1)) * cw + std::min(x / 2, cw - 1)];
                    int cand = -1;
                    if (D >= 0) {
                        const int dr = divCw.Div(D);
                        const int row = 2 * dr + (y % 2), col = 2 * (D - dr * cw) + (x % 2);
                        if (row < H && col < W) cand = row * W + col;
                    }
                    nnf[size_t(t)] = (cand >= 0 && valid[size_t(cand)]) ? cand : kDraw;
                }
            }, 4096);
            for (int t : targets)
                if (nnf[size_t(t)] == kDraw) nnf[size_t(t)] = InitialEntry(t);
            // Full evaluations only read the field and the pixels: targets run apart.
            ParallelForRange(0, int(targets.size()), [&](int a, int e) {
                TTargetRows rows;
                for (int k = a; k < e; ++k) {
                    const int t = targets[size_t(k)];
                    int64_t pp = 0;
                    if (vectorRows) FillTargetRows(t, rows);
                    Distance(t, nnf[size_t(t)], kNone, pp, rows);
                    bestPatch[size_t(t)] = pp;
                }
            }, 2048);
            Weights();
            Vote();
        } else {
            OnionPeel();
        }
        for (int it = 1; it <= iterations; ++it) {
            const int changed = SearchPass(it);
            Weights();
            Vote();
            if (progress)
                progress(50 + (40 * (levels - level - 1)) / levels + (40 * it) / (iterations * levels));
            if (int64_t(changed) * 50 < int64_t(targets.size())) break;
        }
        // The loop ends on a vote of the final field, and a vote reads only sources, which it
        // never writes: voting again would give the same pixels.
        if (level == 0) SmoothSeams();
    }

    // The field, handed over once the level is done.
    TPlane<int> TakeField() { return std::move(nnf); }

private:
    TLevel& L;
    const int W, H, level, b;
    const std::vector<TSeg>& segs;
    const bool regionOn;
    TXorShift& rng;
    const TDivide divW;
    std::vector<TDivide> squares;
    TXorJump jump;
    int tileRows = 0, tile = 16, tileNR = 0, tileNC = 0;
    std::vector<int> rowSeg, tileOrder;
    bool ready = false;
    float spatialW = 0, lineStep = 1;
    int lineReach = 0, lineSamples = 1, R = 14, netW = 0, iterations = 3, holeY0 = 0, holeY1 = 0;
    TPlane<int> targets;
    std::vector<size_t> firstS;  // index in the list of sources of each row's first
    size_t nSources = 0;
    TPlane<uint8_t> valid;
    TPlane<int> holeDist, segMap;  // holeDist: on the window at hdX0, hdY0, hdW wide
    int hdX0 = 0, hdY0 = 0, hdW = 0;
    int HoleDist(int x, int y) const { return holeDist[size_t(y - hdY0) * size_t(hdW) + size_t(x - hdX0)]; }
    TPlane<int> depth, nnf, src, rareWide;
    TPlane<int16_t> rarePen;
    TPlane<uint8_t> labPad;
    bool vectorRows = false;
    TPlane<int64_t> bestPatch;
    TPlane<float> wt;
    TAxesBox axes;

    int RandomCandidate(int t) {
        const int cy = divW.Div(t), cx = t - cy * W;
        const TAxis& a = axes.At(cx, cy);
        const int u = rng.Random(squares[0]) - R, v = rng.Random(squares[0]) - R;
        const float e = float(u) / a.K;
        const int col = std::clamp(cx + RoundEven(e * a.X - float(v) * a.Y), 3, W - 4);
        const int row = std::clamp(cy + RoundEven(e * a.Y + float(v) * a.X), 3, H - 4);
        return row * W + col;
    }
    // Candidates along the target's segment line, then a random search around the best source so
    // far in halving squares. Best is the tryer's own choice, read again before every square.
    template <class F>
    void TryLineAndAround(int t, const int& Best, F& tryCand, TXorShift& g) {
        const int cy = divW.Div(t), cx = t - cy * W;
        if (const int sg = SegmentOf(t)) {
            const TSeg& sk = segs[size_t(sg - 1)];
            for (int j = -lineSamples; j <= lineSamples; ++j) {
                const int x = cx + RoundEven(float(j) * lineStep * sk.DX), y = cy + RoundEven(float(j) * lineStep * sk.DY);
                if (x >= 3 && x <= W - 4 && y >= 3 && y <= H - 4) tryCand(y * W + x);
            }
        }
        for (int r = R, k = 0; r >= 1; r /= 2, ++k) {
            const int by = Best >= 0 ? divW.Div(Best) : cy, bx = Best >= 0 ? Best - by * W : cx;
            const int x = std::clamp(bx + g.Random(squares[size_t(k)]) - r, 3, W - 4);
            const int y = std::clamp(by + g.Random(squares[size_t(k)]) - r, 3, H - 4);
            tryCand(y * W + x);
        }
    }
    int InitialEntry(int t) {
        for (int k = 0; k < 9; ++k) {
            const int c = RandomCandidate(t);
            if (valid[size_t(c)]) return c;
        }
        return SourceAt(rng.Random(int(nSources)));
    }

    // Entry k of the list of sources: the valid pixels in raster order.
    int SourceAt(int k) const {
        const int y = int(std::upper_bound(firstS.begin(), firstS.end(), size_t(k)) - firstS.begin()) - 1;
        size_t j = size_t(k) - firstS[size_t(y)];
        const uint8_t* v = &valid[size_t(y) * W];
        for (int x = 0;; ++x)
            if (v[x] && j-- == 0) return y * W + x;
    }

    int64_t Spatial(int t, int s) const {
        const int ty = divW.Div(t), tx = t - ty * W, sy = divW.Div(s);
        const int c = s - sy * W - tx, d = sy - ty;
        const TAxis& a = axes.At(tx, ty);
        const float e = (float(c) * a.X + float(d) * a.Y) * a.K, f = float(d) * a.X - float(c) * a.Y;
        const float g = e * e + f * f;
        const int sg = SegmentOf(t);
        if (g > float(R) * float(R) && !(sg && c * c + d * d <= lineReach * lineReach)) return kFarPenalty;
        int64_t p = RoundEven(spatialW * std::sqrt(g));
        if (sg) {
            const TSeg& k = segs[size_t(sg - 1)];
            p += RoundEven(600.f * std::max(0.f, std::fabs(float(c) * k.DY - float(d) * k.DX) - 0.75f));
        }
        return p;
    }

    int SegmentOf(int t) const { return segMap.empty() ? 0 : segMap[size_t(t)]; }
    int RarePen(int i) const { return rareWide.empty() ? rarePen[size_t(i)] : rareWide[size_t(i)]; }

    // The target's side of the per-pixel hole terms, laid out as patch rows of eight 16-bit lanes
    // (the eighth zero): depth weight and the region cost for source labels 0, 1 and other.
    // Pixels outside the hole carry zeros, which is what the plain evaluation adds for them.
    struct TTargetRows {
        alignas(16) int16_t Dep[7][8];
        alignas(16) int16_t Reg[3][7][8];
    };
    void FillTargetRows(int t, TTargetRows& tr) const {
#if defined(__SSE2__)
        // Seven bytes per row (the eighth lane zero): the last patch row may end at the plane's end.
        // Bytes 0..3 and 3..6 from two loads, joined in a register (byte 3 from both, the same
        // value): a copy through memory would stall on forwarding two stores to one load.
        auto seven = [](const uint8_t* p) {
            uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + 3, 4);
            const uint64_t v = uint64_t(lo) | (uint64_t(hi) << 24);
            return _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(v)), _mm_setzero_si128());
        };
        for (int dy = 0; dy < 7; ++dy) {
            const int row = t + (dy - 3) * W - 3;
            // Depths 0..3 and 4..6 (from an overlapping load): zero outside the hole already.
            const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth.data() + row));
            const __m128i d1 = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth.data() + row + 3)), 4);
            _mm_store_si128(reinterpret_cast<__m128i*>(tr.Dep[dy]), _mm_packs_epi32(d0, d1));
            if (!regionOn) continue;
            // (300 v) shr 8 as the high half of (v shl 8) * 300: exact for v up to 255.
            const __m128i out = _mm_cmpeq_epi16(seven(&L.Hole[size_t(row)]), _mm_setzero_si128());
            const __m128i q = seven(&L.P0[size_t(row)]), nq = _mm_sub_epi16(_mm_set1_epi16(255), q);
            const __m128i k300 = _mm_set1_epi16(300);
            auto term = [&](__m128i v) { return _mm_andnot_si128(out, _mm_mulhi_epu16(_mm_slli_epi16(v, 8), k300)); };
            _mm_store_si128(reinterpret_cast<__m128i*>(tr.Reg[0][dy]), term(nq));
            _mm_store_si128(reinterpret_cast<__m128i*>(tr.Reg[1][dy]), term(q));
            _mm_store_si128(reinterpret_cast<__m128i*>(tr.Reg[2][dy]), term(_mm_min_epi16(q, nq)));
        }
#else
        for (int dy = 0; dy < 7; ++dy) {
            const int row = t + (dy - 3) * W - 3;
            for (int dx = 0; dx < 8; ++dx) {
                const bool in = dx < 7 && L.Hole[size_t(row + dx)];
                tr.Dep[dy][dx] = int16_t(in ? depth[size_t(row + dx)] : 0);
                for (int k = 0; k < 3; ++k)
                    tr.Reg[k][dy][dx] = int16_t(in && regionOn ? RegionTerm(uint8_t(k < 2 ? k : 255), L.P0[size_t(row + dx)]) : 0);
            }
        }
#endif
    }

#if defined(__SSE2__)
    static constexpr bool kVectorRows = true;
    // Hole terms of one patch row: lanes hold at most 2047 * 16 and 298, so 16-bit sums are exact
    // and the shift is the division of the non-negative product.
    int RowTerms(const TTargetRows& tr, int dy, int sr) const {
        const __m128i rare = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rarePen.data() + sr - 3));
        __m128i v = _mm_srli_epi16(_mm_mullo_epi16(rare, _mm_load_si128(reinterpret_cast<const __m128i*>(tr.Dep[dy]))), 4);
        if (regionOn) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i lab = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(labPad.data() + sr - 3)), zero);
            const __m128i is0 = _mm_cmpeq_epi16(lab, zero), is1 = _mm_cmpeq_epi16(lab, _mm_set1_epi16(1));
            const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tr.Reg[0][dy]));
            const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tr.Reg[1][dy]));
            const __m128i r2 = _mm_load_si128(reinterpret_cast<const __m128i*>(tr.Reg[2][dy]));
            const __m128i reg = _mm_or_si128(_mm_or_si128(_mm_and_si128(is0, r0), _mm_and_si128(is1, r1)),
                                             _mm_andnot_si128(_mm_or_si128(is0, is1), r2));
            v = _mm_add_epi16(v, reg);
        }
        const __m128i s = _mm_madd_epi16(v, _mm_set1_epi16(1));
        const __m128i h = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1))));
    }
#else
    static constexpr bool kVectorRows = false;
    int RowTerms(const TTargetRows&, int, int) const { return 0; }
#endif

    // Total cost of source s for target t, stopping once best is reached (then answers >= best:
    // every term added after the first check is non-negative). patch receives the cost without
    // the spatial and coherence parts of a complete evaluation. tr is FillTargetRows(t), read
    // when vectorRows is on.
    int64_t Distance(int t, int s, int64_t best, int64_t& patch, const TTargetRows& tr) {
        if (s < 0) return kNone;
        int64_t tot = Spatial(t, s);
        // The four neighbours one by one: a table of their offsets on the stack, read back as one
        // vector, would stall on forwarding its two stores to one load.
        const int* e = nnf.data() + t;
        tot -= 400 * int64_t(int(e[-1] == s - 1) + int(e[1] == s + 1) + int(e[-W] == s - W) + int(e[W] == s + W));
        // A source whose place alone costs the best so far loses whether it is valid or not (an
        // invalid one answers kNone): its validity, a cache miss far from the target, is not read.
        if (tot >= best) return tot;
        if (!valid[size_t(s)]) return kNone;
        int64_t pp = 0;
        if (vectorRows) {
            for (int dy = -3; dy <= 3; ++dy) {
                if (tot + pp >= best) return tot + pp;
                const int tr0 = t + dy * W, sr = s + dy * W;
                pp += RowSad(L.Col + tr0 - 3, L.Col + sr - 3) + RowTerms(tr, dy + 3, sr);
            }
            patch = pp;
            return tot + pp;
        }
        for (int dy = -3; dy <= 3; ++dy) {
            if (tot + pp >= best) return tot + pp;
            const int tr = t + dy * W, sr = s + dy * W;
            pp += RowSad(L.Col + tr - 3, L.Col + sr - 3);
            for (int dx = -3; dx <= 3; ++dx) {
                const int tp = tr + dx, sp = sr + dx;
                if (L.Hole[size_t(tp)]) {
                    pp += int64_t(RarePen(sp)) * depth[size_t(tp)] / 16;
                    if (regionOn) pp += RegionTerm(L.Lab[size_t(sp)], L.P0[size_t(tp)]);
                    if (netW > 0) pp += int64_t(Sad(L.Net[size_t(tp)], L.Col[sp])) * netW / 16;
                }
            }
        }
        patch = pp;
        return tot + pp;
    }

    // One target of a search pass; answers whether its entry changed. g is the generator at the
    // target's first draw (it makes exactly two per square).
    bool SearchTarget(int t, int step, TXorShift& g, TTargetRows& rows) {
        const int old = nnf[size_t(t)];
        int64_t best = kNone, bestP = 0;
        int bs = -1;
        if (vectorRows) FillTargetRows(t, rows);
        auto tryCand = [&](int s) {
            int64_t pp = 0;
            const int64_t d = Distance(t, s, best, pp, rows);
            if (d < best) best = d, bestP = pp, bs = s;
        };
        tryCand(old);
        const int e1 = nnf[size_t(t - step)];
        if (e1 != -1) tryCand(e1 + step);
        const int e2 = nnf[size_t(t - step * W)];
        if (e2 != -1) tryCand(e2 + step * W);
        TryLineAndAround(t, bs, tryCand, g);
        if (bs >= 0) {
            nnf[size_t(t)] = bs;
            bestPatch[size_t(t)] = bestP;
        }
        return nnf[size_t(t)] != old;
    }

    // Tiles of the targets' bounding box for the search pass. A target reads the entries of its
    // four neighbours: those before it in the visiting order (t - step, t - step W) as the pass
    // has updated them, those after it as they were. A tile run once its neighbours before it in
    // its row and column are done, and before those after it start, sees exactly those values,
    // and every target makes the same number of draws: a tile's rows start from the generator
    // jumped ahead to their first target. So the field is that of the visit in list order, for
    // every thread count and schedule.
    // Tiles of 16 x 16, or of 8 x 8 on a small box, so that coarse levels keep a few threads busy
    // (the field is the same for any tile size).
    void BuildTiles() {
        const int tileY0 = targets.front() / W;
        tileRows = targets.back() / W - tileY0 + 1;
        int tileX0 = W;
        int x1 = 0;
        for (int t : targets) tileX0 = std::min(tileX0, t % W), x1 = std::max(x1, t % W);
        tile = std::min(tileRows, x1 - tileX0 + 1) >= 256 ? 16 : 8;
        tileNR = (tileRows + tile - 1) / tile;
        tileNC = (x1 - tileX0 + tile) / tile;
        // rowSeg[r (NC + 1) + j]: list index of row r's first target at or past tile column j.
        rowSeg.assign(size_t(tileRows) * size_t(tileNC + 1), 0);
        size_t k = 0;
        for (int r = 0; r < tileRows; ++r) {
            const int y = tileY0 + r;
            for (int j = 0; j <= tileNC; ++j) {
                const int x = std::min(W, tileX0 + j * tile);
                while (k < targets.size() && targets[k] < y * W + x) ++k;
                rowSeg[size_t(r) * size_t(tileNC + 1) + size_t(j)] = int(k);
            }
        }
        // Tiles with targets, by anti-diagonals.
        tileOrder.clear();
        for (int d = 0; d < tileNR + tileNC - 1; ++d)
            for (int i = std::max(0, d - tileNC + 1); i <= std::min(tileNR - 1, d); ++i) {
                const int j = d - i;
                if (TileTargets(i, j) > 0) tileOrder.push_back(i * tileNC + j);
            }
        jump.Build(2 * int(squares.size()), targets.size());
    }
    int TileTargets(int i, int j) const {
        int n = 0;
        for (int r = i * tile; r < std::min(tileRows, (i + 1) * tile); ++r) {
            const int* seg = &rowSeg[size_t(r) * size_t(tileNC + 1)];
            n += seg[j + 1] - seg[j];
        }
        return n;
    }
    // Runs tile (i, j) of a pass whose generator started at base; answers the changed entries.
    QL_AVX2_CLONES __attribute__((flatten)) int SearchTile(int i, int j, int step, uint32_t base) {
        TTargetRows rows;
        const size_t n = targets.size();
        int changed = 0;
        const int r0 = i * tile, r1 = std::min(tileRows, (i + 1) * tile);
        for (int rr = 0; rr < r1 - r0; ++rr) {
            const int r = step > 0 ? r0 + rr : r1 - 1 - rr;
            const int* seg = &rowSeg[size_t(r) * size_t(tileNC + 1)];
            const int a = seg[j], e = seg[j + 1];
            if (a == e) continue;
            TXorShift g;
            g.x = jump.Ahead(base, step > 0 ? size_t(a) : n - size_t(e));
            if (step > 0)
                for (int k = a; k < e; ++k) changed += SearchTarget(targets[size_t(k)], step, g, rows);
            else
                for (int k = e - 1; k >= a; --k) changed += SearchTarget(targets[size_t(k)], step, g, rows);
        }
        return changed;
    }

    QL_AVX2_CLONES __attribute__((flatten)) int SearchInOrder(int step) {
        TTargetRows rows;
        const int n = int(targets.size());
        int changed = 0;
        for (int k = 0; k < n; ++k) changed += SearchTarget(targets[size_t(step > 0 ? k : n - 1 - k)], step, rng, rows);
        return changed;
    }

    int SearchPass(int it) {
        const int step = it % 2 == 0 ? 1 : -1;
        // One thread: the plain visit in list order.
        if (PoolThreadLimit() <= 1) return SearchInOrder(step);
        const uint32_t base = rng.x;
        const int nTiles = int(tileOrder.size());
        const size_t NT = size_t(tileNR) * size_t(tileNC);
        // Tiles without targets count as done from the start.
        std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[NT]);
        for (size_t q = 0; q < NT; ++q) done[q].store(1, std::memory_order_relaxed);
        for (int q : tileOrder) done[size_t(q)].store(0, std::memory_order_relaxed);
        std::atomic<int> next{0}, changed{0};
        // The reverse pass runs the tiles mirrored: after those below and to the right.
        auto tileAt = [&](int q) {
            const int id = tileOrder[size_t(step > 0 ? q : nTiles - 1 - q)];
            return std::pair<int, int>(id / tileNC, id % tileNC);
        };
        auto ready = [&](int i, int j) {
            return i < 0 || j < 0 || i >= tileNR || j >= tileNC || done[size_t(i) * tileNC + j].load(std::memory_order_acquire);
        };
        // Every worker takes the next tile in order and waits for its two tiles before it, which
        // were taken earlier by running workers.
        auto worker = [&](int, int) {
            int mine = 0;
            for (;;) {
                const int q = next.fetch_add(1, std::memory_order_relaxed);
                if (q >= nTiles) break;
                const auto [i, j] = tileAt(q);
                for (int spin = 0; !ready(i - step, j) || !ready(i, j - step);) platform::SpinWait(spin);
                mine += SearchTile(i, j, step, base);
                done[size_t(i) * tileNC + j].store(1, std::memory_order_release);
            }
            changed.fetch_add(mine, std::memory_order_relaxed);
        };
        ParallelForRange(0, std::min(PoolThreadLimit(), nTiles), worker, 1);
        rng.x = jump.Ahead(base, targets.size());
        return changed.load();
    }

    void Weights() {
        const size_t n = targets.size();
        const size_t m = std::min<size_t>(4096, n);
        std::vector<int64_t> sample(m);
        for (size_t i = 0; i < m; ++i) sample[i] = bestPatch[size_t(targets[i * n / m])];
        std::sort(sample.begin(), sample.end());
        const float c = float(std::max<int64_t>(1, sample[m * 3 / 4]));
        ParallelForRange(0, int(n), [&](int a, int e) {
            for (int k = a; k < e; ++k) {
                const int t = targets[size_t(k)];
                const int ty = divW.Div(t);
                const float dpx = L.Hole[size_t(t)] ? float(HoleDist(t - ty * W, ty)) / 3.f : 0.f;
                wt[size_t(t)] = std::pow(1.3f, -std::min(60.f, dpx)) *
                                std::exp(-std::min(30.f, float(bestPatch[size_t(t)]) / c));
            }
        }, 4096);
    }

    void Vote() {
        TStageClock clock(&TEraserTimes::Vote);
        TVoteJob job{L.Col, nnf.data(), src.data(), wt.data(), L.Hole.data(), W, H, ModeVoteParts(W, H)};
        job.Y0 = holeY0, job.Y1 = holeY1;
        job.Run();
    }

    void OnionPeel() {
        const size_t N = size_t(W) * H;
        TBytes known(N);
        for (size_t i = 0; i < N; ++i) known[i] = !L.Hole[i];
        std::vector<int> rem(N, -1), front, offs;
        for (;;) {
            front.clear();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (known[i]) continue;
                    if ((x > 0 && known[i - 1]) || (x + 1 < W && known[i + 1]) || (y > 0 && known[i - W]) ||
                        (y + 1 < H && known[i + W]))
                        front.push_back(int(i));
                }
            if (front.empty()) break;
            for (int p : front) {
                const int px = p % W, py = p / W;
                offs.clear();
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx) {
                        const int x = px + dx, y = py + dy;
                        if (x < 0 || y < 0 || x >= W || y >= H || !known[size_t(y) * W + x]) continue;
                        offs.push_back(dy * W + dx);
                    }
                int64_t best = kNone;
                int bs = -1;
                const int64_t rp = 7 * int64_t(depth[size_t(p)]);
                auto tryCand = [&](int s) {
                    if (s < 0 || s >= int(N) || !valid[size_t(s)]) return;
                    int64_t cost = Spatial(p, s) + int64_t(RarePen(s)) * rp / 16;
                    if (regionOn) cost += 7 * RegionTerm(L.Lab[size_t(s)], L.P0[size_t(p)]);
                    for (int o : offs) {
                        if (cost >= best) return;
                        cost += Sad(L.Col[p + o], L.Col[s + o]);
                    }
                    if (cost < best) best = cost, bs = s;
                };
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = px + dx, y = py + dy;
                        if ((!dx && !dy) || x < 0 || y < 0 || x >= W || y >= H) continue;
                        const int q = y * W + x;
                        if (rem[size_t(q)] >= 0) {
                            const int sx = rem[size_t(q)] % W - dx, sy = rem[size_t(q)] / W - dy;
                            if (sx >= 0 && sy >= 0 && sx < W && sy < H) tryCand(sy * W + sx);
                        }
                    }
                for (int k = 0; k < 96; ++k) tryCand(RandomCandidate(p));
                TryLineAndAround(p, bs, tryCand, rng);
                if (bs < 0) {
                    int s[4] = {0, 0, 0, 0}, n = 0;
                    for (int o : offs)
                        if (!L.Excluded[size_t(p + o)]) {
                            const uint32_t c = L.Col[p + o];
                            for (int k = 0; k < 4; ++k) s[k] += int((c >> (8 * k)) & 255);
                            ++n;
                        }
                    if (n > 0) {
                        uint32_t c = 0;
                        for (int k = 0; k < 4; ++k) c |= uint32_t((s[k] + n / 2) / n) << (8 * k);
                        L.Col[p] = c;
                        continue;
                    }
                    bs = SourceAt(rng.Random(int(nSources)));
                }
                L.Col[p] = L.Col[bs];
                rem[size_t(p)] = bs;
            }
            for (int p : front) known[size_t(p)] = 1;
        }
        for (int t : targets) {
            const int r = rem[size_t(t)];
            nnf[size_t(t)] = (r >= 0 && valid[size_t(r)]) ? r : InitialEntry(t);
        }
    }

    // Gradient-domain pass: where two neighbours were copied from different places, the offset
    // field that restores the low-pass step between their sources is solved over the hole.
    void SmoothSeams() {
        TStageClock clock(&TEraserTimes::Smoothing);
        const size_t N = size_t(W) * H;
        auto mapSrc = [&](int p) { return L.Hole[size_t(p)] ? src[size_t(p)] : p; };
        // Steps are set only beside the hole, and the solver reads the planes only within its
        // reach of the hole: the planes are made over that box alone.
        int hx0 = W, hx1 = -1;
        for (int y = holeY0; y < holeY1; ++y) {
            const uint8_t* row = &L.Hole[size_t(y) * W];
            for (int x = 0; x < W; ++x)
                if (row[x]) hx0 = std::min(hx0, x), hx1 = std::max(hx1, x);
        }
        const int reach = MembraneReach(W, H, b) + 1;
        const int bx0 = std::max(0, hx0 - reach), bx1 = std::min(W, hx1 + 1 + reach);
        const int by0 = std::max(0, holeY0 - reach), by1 = hx1 < 0 ? by0 : std::min(H, holeY1 + reach);
        // The low pass is read at the steps' pixels and at the sources of hole pixels, each one
        // step either way: it is made over the box of those alone, in a plane of that box.
        int lx0 = std::max(0, bx0 - 1), lx1 = std::min(W, bx1 + 1);
        int ly0 = std::max(0, by0 - 1), ly1 = std::min(H, by1 + 1);
        {
            struct TBox {
                int X0, X1, Y0, Y1;
            };
            std::vector<TBox> rowBox(size_t(std::max(0, holeY1 - holeY0)), TBox{W, -1, H, -1});
            ParallelForRange(holeY0, std::max(holeY0, holeY1), [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    TBox& r = rowBox[size_t(y - holeY0)];
                    for (size_t i = size_t(y) * W; i < size_t(y + 1) * W; ++i) {
                        if (!L.Hole[i] || src[i] < 0) continue;
                        const int sy = divW.Div(src[i]), sx = src[i] - sy * W;
                        r.X0 = std::min(r.X0, sx), r.X1 = std::max(r.X1, sx);
                        r.Y0 = std::min(r.Y0, sy), r.Y1 = std::max(r.Y1, sy);
                    }
                }
            }, 16);
            for (const TBox& r : rowBox) {
                if (r.X1 < 0) continue;
                lx0 = std::min(lx0, std::max(0, r.X0 - 1)), lx1 = std::max(lx1, std::min(W, r.X1 + 2));
                ly0 = std::min(ly0, std::max(0, r.Y0 - 1)), ly1 = std::max(ly1, std::min(H, r.Y1 + 2));
            }
        }
        const int lw = std::max(0, lx1 - lx0);
        // Low pass: mean of the known pixels in the clipped 9 x 9 window. The sums are of whole
        // numbers, so each band of rows sums its windows from the row sums of its own rows and four
        // more on either side, in any order. The three channels of a pixel sit together.
        TPlane<std::array<float, 3>> lowBox(size_t(lw) * size_t(std::max(0, ly1 - ly0)));
        auto low = [&](int p) -> const std::array<float, 3>& {
            const int y = divW.Div(p);
            return lowBox[size_t(y - ly0) * lw + (p - y * W - lx0)];
        };
        ParallelForRange(ly0, std::max(ly0, ly1), [&](int ya, int yb) {
            KnownBoxSums(L.Col, L.Hole.data(), W, H, 4, lx0, lx1, ya, yb, [&](int y, const uint64_t* acc) {
                for (int x = 0; x < lw; ++x) {
                    const uint64_t a = acc[x];
                    const int n = int(a >> 48);
                    std::array<float, 3>& l = lowBox[size_t(y - ly0) * lw + x];
                    for (int c = 0; c < 3; ++c) l[size_t(c)] = n > 0 ? float(double((a >> (16 * c)) & 0xFFFF) / n) : 0.f;
                }
            });
        }, 64);
        // The solver works on a window of the planes around the hole: its corner on the coarse
        // levels' grid, its sides the solver's reach past the hole's box or the window's edges.
        const int mr = MembraneReach(W, H, b), ma = MembraneAlign(W, H, b);
        const int cx0 = hx1 < 0 ? 0 : std::max(0, hx0 - mr) / ma * ma, cx1 = hx1 < 0 ? 0 : std::min(W, hx1 + 1 + mr);
        const int cy0 = hx1 < 0 ? 0 : std::max(0, holeY0 - mr) / ma * ma, cy1 = hx1 < 0 ? 0 : std::min(H, holeY1 + mr);
        const int cw = cx1 - cx0, chh = cy1 - cy0;
        const size_t CN = size_t(cw) * size_t(chh);
        auto cut = [&](int x, int y) { return size_t(y - cy0) * size_t(cw) + size_t(x - cx0); };
        TPlane<uint8_t> cutHole(CN);
        TPlane<float> gx[3], gy[3], off[3];
        for (int c = 0; c < 3; ++c) gx[c].resize(CN), gy[c].resize(CN), off[c].resize(CN);
        // Steps beyond the window lie beyond the solver's reach: they are not made.
        const int sx0 = std::max(bx0, cx0), sx1 = std::min(bx1, cx1), sy0 = std::max(by0, cy0), sy1 = std::min(by1, cy1);
        // Every row writes only its own pixels of the planes (cleared here, on the thread that uses them).
        ParallelForRange(cy0, cy1, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const size_t a = cut(cx0, y);
                std::copy_n(&L.Hole[size_t(y) * W + cx0], cw, &cutHole[a]);
                for (int c = 0; c < 3; ++c) {
                    std::fill_n(gx[c].data() + a, cw, 0.f);
                    std::fill_n(gy[c].data() + a, cw, 0.f);
                    std::fill_n(off[c].data() + a, cw, 0.f);
                }
            }
            for (int y = std::max(y0, sy0); y < std::min(y1, sy1); ++y)
                for (int x = sx0; x < sx1; ++x) {
                    const int n = y * W + x;
                    for (int dir = 0; dir < 2; ++dir) {
                        if (dir == 0 && x == W - 1) continue;
                        if (dir == 1 && y == H - 1) continue;
                        const int off1 = dir == 0 ? 1 : W;
                        const int nb = n + off1;
                        if (!L.Hole[size_t(n)] && !L.Hole[size_t(nb)]) continue;
                        const int sn = mapSrc(n), snb = mapSrc(nb);
                        if (sn < 0 || snb < 0) continue;
                        const int a = sn + off1;
                        if (a == snb) continue;
                        const bool aOk = dir == 0 ? (sn % W != W - 1) : (a < int(N));
                        const bool aUse = aOk && !L.Hole[size_t(a)];
                        const int bq = snb - off1;
                        const bool bOk = dir == 0 ? (snb % W != 0) : (bq >= 0);
                        const bool bUse = bOk && !L.Hole[size_t(bq)];
                        if (!aUse && !bUse) continue;
                        const float* la = aUse ? low(a).data() : nullptr;
                        const float* lsnb = aUse ? low(snb).data() : nullptr;
                        const float* lsn = bUse ? low(sn).data() : nullptr;
                        const float* lbq = bUse ? low(bq).data() : nullptr;
                        float corr[3], m = 0;
                        for (int c = 0; c < 3; ++c) {
                            float s = 0;
                            int k = 0;
                            if (aUse) s += la[c] - lsnb[c], ++k;
                            if (bUse) s += lsn[c] - lbq[c], ++k;
                            corr[c] = s / float(k);
                            m = std::max(m, std::fabs(corr[c]));
                        }
                        if (m >= 48) continue;
                        const float scale = m > 16 ? (48 - m) / 32 : 1.f;
                        for (int c = 0; c < 3; ++c) (dir == 0 ? gx : gy)[c][cut(x, y)] = corr[c] * scale;
                    }
                }
        }, 8);
        const float* gxp[3] = {gx[0].data(), gx[1].data(), gx[2].data()};
        const float* gyp[3] = {gy[0].data(), gy[1].data(), gy[2].data()};
        float* vp[3] = {off[0].data(), off[1].data(), off[2].data()};
        SolveMembraneCut(cutHole.data(), cw, chh, gxp, gyp, vp, b, W, H);
        ParallelForRange(holeY0, std::max(holeY0, holeY1), [&](int y0, int y1) {
            for (size_t i = size_t(y0) * W; i < size_t(y1) * W; ++i) {
                if (!L.Hole[i]) continue;
                const size_t ci = cut(int(i % size_t(W)), int(i / size_t(W)));
                const uint32_t c = L.Col[i];
                const int alpha = int(c >> 24);
                uint32_t r = c & 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    // Premultiplied: a channel never exceeds alpha.
                    const int v = std::clamp(int((c >> (8 * k)) & 255) + RoundEven(off[k][ci]), 0, alpha);
                    r |= uint32_t(v) << (8 * k);
                }
                L.Col[i] = r;
            }
        }, 16);
    }
};

bool SurvivesTwoErosions(const TBytes& hole, int W, int H) {
    // Only hole pixels can survive, and the erosions read zeros around the hole's box: they run
    // over that box with a ring of zeros, the picture's edges kept where the box meets them.
    const TByteBounds hb = NonzeroBounds(hole.data(), W, H);
    if (hb.X1 < 0) return false;
    const int x0 = std::max(0, hb.X0 - 1), x1 = std::min(W - 1, hb.X1 + 1);
    const int y0 = std::max(0, hb.Y0 - 1), y1 = std::min(H - 1, hb.Y1 + 1);
    const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    TPlane<uint8_t> a(size_t(bw) * bh), b(size_t(bw) * bh);
    ParallelForRange(0, bh, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) std::copy_n(&hole[size_t(y0 + r) * W + x0], bw, &a[size_t(r) * bw]);
    }, 32);
    for (int step = 0; step < 2; ++step) {
        ParallelForRange(0, bh, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r)
                for (int c = 0; c < bw; ++c) {
                    const size_t i = size_t(r) * bw + c;
                    const int x = x0 + c, y = y0 + r;
                    bool keep = a[i] != 0;
                    // Neighbours off the box but on the picture are zeros (outside the hole's box).
                    if (keep && ((x > 0 && (c == 0 || !a[i - 1])) || (x + 1 < W && (c + 1 == bw || !a[i + 1])) ||
                                 (y > 0 && (r == 0 || !a[i - bw])) || (y + 1 < H && (r + 1 == bh || !a[i + bw]))))
                        keep = false;
                    b[i] = keep;
                }
        }, 16);
        std::swap(a, b);
    }
    return std::any_of(a.begin(), a.end(), [](uint8_t v) { return v != 0; });
}

}  // namespace

TEraserTimes* SetEraserTimes(TEraserTimes* rec) {
    TEraserTimes* before = tTimes;
    tTimes = rec;
    return before;
}

TEraserTimes* CurrentEraserTimes() { return tTimes; }

int ModeVoteParts(int W, int H) {
    return std::clamp(int(int64_t(W) * H / 20000), 1, 4 * std::max(1, AvailableProcessorCount()));
}

void PatchFill(TPixels& pixels, const TBytes& hole, const TBytes& excluded, int W, int H, int b,
               const std::vector<TSeg>& segments, const TPixels& net, const TEraserProgress& progress) {
    const size_t N = size_t(W) * H;
    if (W <= 0 || H <= 0 || pixels.size() < N) return;
    TXorShift rng;
    std::vector<TLevel> levels(1);
    TLevel& l0 = levels[0];
    l0.W = W, l0.H = H, l0.Col = pixels.data(), l0.Hole = hole, l0.Excluded = excluded;
    if (net.size() >= N) l0.Net.assign(net.begin(), net.begin() + ptrdiff_t(N));
    TRegionSplit split;
    bool regionOn;
    {
        TStageClock clock(&TEraserTimes::Guidance);
        const TPlane<int> dist = ChamferDistanceWithin(hole.data(), W, H, GuidanceDistanceLimit(b));
        l0.Rare = RarityMap(pixels.data(), hole.data(), W, H, b, &dist);
        regionOn = Regions(pixels.data(), hole.data(), W, H, b, l0.Net.empty() ? nullptr : l0.Net.data(), split, &dist);
        if (regionOn) l0.P0 = std::move(split.P0), l0.Lab = std::move(split.Lab);
    }
    // Everything else but the vote and the smoothing counts as the levels' work.
    const double voteBefore = tTimes ? tTimes->Vote + tTimes->Smoothing : 0;
    const auto levelsStart = std::chrono::steady_clock::now();
    // Pyramid.
    for (;;) {
        const TLevel& f = levels.back();
        if (std::min(f.W, f.H) < 28 || !SurvivesTwoErosions(f.Hole, f.W, f.H)) break;
        TLevel c;
        c.W = (f.W + 1) / 2, c.H = (f.H + 1) / 2;
        const size_t CN = size_t(c.W) * c.H;
        c.Own.assign(CN, 0);
        c.Hole.assign(CN, 0), c.Excluded.assign(CN, 0);
        if (!f.Rare.empty()) c.Rare.resize(CN);  // every value is set below
        if (!f.Net.empty()) c.Net.assign(CN, 0);
        if (regionOn) c.P0.assign(CN, 0);
        // Each coarse pixel from its own four: rows run apart. The optional planes are chosen
        // once per level, the sums are whole numbers but for the rarity's, which adds the four in
        // their order.
        std::vector<uint8_t> rowHole(size_t(c.H), 0);
        // (v + n / 2) / n as a product with the reciprocal rounded up: exact for v below 2^16.
        static constexpr uint64_t kInv[5] = {0, 1ull << 32, (1ull << 31), ((1ull << 32) + 2) / 3, 1ull << 30};
        auto coarsen = [&](auto hasNet, auto hasRare, auto hasP0) {
            ParallelForRange(0, c.H, [&](int Y0, int Y1) {
                for (int Y = Y0; Y < Y1; ++Y) {
                    const size_t r0 = size_t(2 * Y) * f.W, r1 = size_t(std::min(2 * Y + 1, f.H - 1)) * f.W;
                    const size_t co = size_t(Y) * c.W;
                    uint8_t anyHole = 0;
                    for (int X = 0; X < c.W; ++X) {
                        const size_t x0 = size_t(2 * X), x1 = size_t(std::min(2 * X + 1, f.W - 1));
                        const size_t q[4] = {r0 + x0, r0 + x1, r1 + x0, r1 + x1};
                        uint32_t s[4] = {0, 0, 0, 0}, ns[4] = {0, 0, 0, 0};
                        int n = 0, p0 = 0;
                        float rs = 0;
                        uint8_t ex = 0;
                        for (size_t i : q) {
                            ex |= f.Excluded[i];
                            const uint32_t known = f.Hole[i] ? 0u : 0xFFFFFFFFu;
                            const uint32_t col = f.Col[i] & known;
                            for (int k = 0; k < 4; ++k) s[k] += (col >> (8 * k)) & 255;
                            n += int(known & 1);
                            if constexpr (hasNet())
                                for (int k = 0; k < 4; ++k) ns[k] += (f.Net[i] >> (8 * k)) & 255;
                            if constexpr (hasRare()) rs += f.Rare[i];
                            if constexpr (hasP0()) p0 += f.P0[i];
                        }
                        const size_t ci = co + size_t(X);
                        c.Excluded[ci] = ex != 0;
                        uint32_t col = 0;
                        for (int k = 0; k < 4; ++k)
                            col |= uint32_t((uint64_t(s[k] + uint32_t(n / 2)) * kInv[n]) >> 32) << (8 * k);
                        c.Own[ci] = col;
                        c.Hole[ci] = n < 2;
                        anyHole |= uint8_t(n < 2);
                        if constexpr (hasNet()) {
                            uint32_t nc = 0;
                            for (int k = 0; k < 4; ++k) nc |= ((ns[k] + 2) / 4) << (8 * k);
                            c.Net[ci] = nc;
                        }
                        if constexpr (hasRare()) c.Rare[ci] = rs / 4;
                        if constexpr (hasP0()) c.P0[ci] = uint8_t((p0 + 2) / 4);
                    }
                    rowHole[size_t(Y)] = anyHole;
                }
            }, 8);
        };
        auto withP0 = [&](auto hasNet, auto hasRare) {
            if (regionOn) coarsen(hasNet, hasRare, std::true_type{});
            else coarsen(hasNet, hasRare, std::false_type{});
        };
        auto withRare = [&](auto hasNet) {
            if (!f.Rare.empty()) withP0(hasNet, std::true_type{});
            else withP0(hasNet, std::false_type{});
        };
        if (!f.Net.empty()) withRare(std::true_type{});
        else withRare(std::false_type{});
        if (std::none_of(rowHole.begin(), rowHole.end(), [](uint8_t v) { return v != 0; })) break;
        c.Col = c.Own.data();
        if (regionOn) c.Lab = CoarseLabels(c.Col, c.Hole.data(), c.W, c.H, split.C0, split.C1);
        levels.push_back(std::move(c));
        levels.back().Col = levels.back().Own.data();
    }
    const int nLevels = int(levels.size());
    TPlane<int> field;
    int fw = 0, fh = 0;
    for (int lv = nLevels - 1; lv >= 0; --lv) {
        TLevelFill fill(levels[size_t(lv)], lv, b, segments, regionOn, rng);
        if (!fill.Ready()) {
            if (lv == 0 && fill.HasTargets()) throw std::runtime_error("nothing left around the stroke to fill it from");
            field.clear();
            continue;
        }
        fill.Run(field, fw, fh, nLevels, progress);
        field = fill.TakeField();
        fw = levels[size_t(lv)].W, fh = levels[size_t(lv)].H;
    }
    if (tTimes)
        tTimes->Levels += std::chrono::duration<double>(std::chrono::steady_clock::now() - levelsStart).count() -
                          (tTimes->Vote + tTimes->Smoothing - voteBefore);
}
