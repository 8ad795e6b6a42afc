#include "effects/drawing/U_PencilSketch3.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include "platform/CpuClones.h"
#include "platform/System.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <new>

using platform::RoundEven;

TDynamicPencilSettings DynamicPencilSettings(int P1, int P2, int P3, int P4, int P5) {
    TDynamicPencilSettings s;
    const int in[5] = {P1, P2, P3, P4, P5};
    for (int k = 0; k < 5; ++k) s.P[k] = RoundEven(in[k] * 2.55);
    return s;
}

int DynamicPencilLastWalk(int P1Scaled, int w, int h) {
    return RoundEven((100.0 * P1Scaled + 1000) * std::min(35.0, w / 200.0) * std::min(35.0, h / 200.0));
}

namespace {
// A walk never leaves the picture's inner frame: its cell and its exact position stop one pixel in.
__attribute__((always_inline)) inline void KeepInside(int& x, int& y, double& px, double& py, int w, int h) {
    if (x < 1) x = 1;
    if (px < 1) px = 1;
    if (x >= w - 1) x = w - 2;
    if (px >= w - 1) px = w - 2;
    if (y < 1) y = 1;
    if (py < 1) py = 1;
    if (y >= h - 1) y = h - 2;
    if (py >= h - 1) py = h - 2;
}

// Taylor series of L: the first terms left out are below 3e-17 for |L| <= 0.15.
__attribute__((always_inline)) inline void Turn(double cm, double sm, double L, double& c, double& s) {
    const double l2 = L * L;
    const double sl = L * (1 + l2 * (-1 / 6.0 + l2 * (1 / 120.0 + l2 * (-1 / 5040.0 + l2 * (1 / 362880.0)))));
    const double cl =
        1 + l2 * (-0.5 + l2 * (1 / 24.0 + l2 * (-1 / 720.0 + l2 * (1 / 40320.0 + l2 * (-1 / 3628800.0)))));
    c = cm * cl - sm * sl;
    s = sm * cl + cm * sl;
}
}  // namespace

void DynamicPencilTurn(double CosM, double SinM, double L, double& Cos, double& Sin) { Turn(CosM, SinM, L, Cos, Sin); }

void DynamicPencilFreePathExact(uint32_t Seed, double M, int X0, int Y0, int Steps, int W, int H, size_t TileRow,
                                uint32_t* Out) {
    TRandom r(Seed);
    int x = std::clamp(X0, 1, W - 2), y = std::clamp(Y0, 1, H - 2);
    double px = X0, py = Y0;
    for (int s = 0; s < Steps; ++s) {
        Out[s] = DynamicPencilCell(TileRow, x, y);
        if (s + 1 == Steps) break;  // the last step's move is never used
        r.Next();                   // the turn's chance: where there is no edge the random turn wins
        const double l = r.Float() * 0.3 - 0.15;
        double sl, cl;
        ::sincos(M + l, &sl, &cl);
        px += cl;
        py += sl;
        x = RoundEven(px);
        y = RoundEven(py);
        KeepInside(x, y, px, py, W, H);
    }
}

namespace {
constexpr int kTurnBlock = 16;
// Adding 1.5 2^52 rounds to an integer, halves to even, as RoundEven does; the low bits of the sum
// hold it.
constexpr double kRound = 6755399441055744.0;
// How far a move can take the sums from the exact ones: the series' error against the library's
// values (both within 2e-15 of the true ones) and the roundings of the two additions (each half an
// ulp of a value below 2^(e + 1), W and H below that), all taken with room to spare.
double MoveSlackFor(int W, int H, double MoveSlack) {
    return MoveSlack > 0 ? MoveSlack : 1e-13 + std::ldexp(1.0, std::ilogb(double(std::max(W, H))) - 51);
}
}  // namespace

// Built for AVX2 too: a block's turns go to the vector units.
QL_AVX2_CLONES void DynamicPencilFreePath(uint32_t Seed, double M, int X0, int Y0, int Steps, int W, int H,
                                          size_t TileRow, uint32_t* Out, double MoveSlack) {
    const double slack = MoveSlackFor(W, H, MoveSlack);
    int x = std::clamp(X0, 1, W - 2), y = std::clamp(Y0, 1, H - 2);
    double px = X0, py = Y0;
    // The walks take a few headings only.
    thread_local double lastM = std::nan(""), cm = 1, sm = 0;
    if (!(M == lastM)) {
        ::sincos(M, &sm, &cm);
        lastM = M;
    }
    const double xTop = W - 1, yTop = H - 1;
    double err = 0;  // |px - the exact px| and the same for y are at most this
    double l[kTurnBlock], dc[kTurnBlock], ds[kTurnBlock];
    Out[0] = DynamicPencilCell(TileRow, x, y);
    // A move takes two draws (the turn's chance, unused, and the turn). Four strands of the
    // generator, each four moves ahead of the one before, give a block's turns.
    constexpr uint32_t kA8 = TRandom::Jump(8).A, kC8 = TRandom::Jump(8).C;
    uint32_t strand[4];
    for (int j = 0; j < 4; ++j) strand[j] = TRandom::Jump(2 * j + 2)(Seed);
    for (int s0 = 1; s0 < Steps; s0 += kTurnBlock) {
        const int nb = std::min(kTurnBlock, Steps - s0);
        for (int k = 0; k < kTurnBlock; k += 4)
            for (int j = 0; j < 4; ++j) {
                l[k + j] = double(strand[j]) * (1.0 / 4294967296.0) * 0.3 - 0.15;
                strand[j] = strand[j] * kA8 + kC8;
            }
        for (int k = 0; k < kTurnBlock; ++k) Turn(cm, sm, l[k], dc[k], ds[k]);
        for (int k = 0; k < nb; ++k) {
            err += slack;
            px += dc[k];
            py += ds[k];
            const double tx = px + kRound, ty = py + kRound;
            const double rx = tx - kRound, ry = ty - kRound;
            // Both roundings and both upper borders must be the exact sums' too (the lower clamp
            // takes no decision: it moves two close sums no further apart).
            if (!(std::fabs(px - rx) < 0.5 - err && std::fabs(py - ry) < 0.5 - err &&
                  std::fabs(px - xTop) > err && std::fabs(py - yTop) > err))
                return DynamicPencilFreePathExact(Seed, M, X0, Y0, Steps, W, H, TileRow, Out);
            x = int(uint32_t(std::bit_cast<uint64_t>(tx)));
            y = int(uint32_t(std::bit_cast<uint64_t>(ty)));
            KeepInside(x, y, px, py, W, H);
            Out[s0 + k] = DynamicPencilCell(TileRow, x, y);
        }
    }
}

namespace {

std::atomic<bool> gVectorLoops{true};
std::atomic<int> gStartParts{0};

__attribute__((target("avx2"), always_inline)) inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
__attribute__((target("avx2"), always_inline)) inline __m256d add(double c, __m256d a) {
    return _mm256_add_pd(_mm256_set1_pd(c), a);
}

// Four free walks side by side, one a lane; a lane is done after its walk's steps. A lane whose
// rounding or border comes too close is marked in the answer's bits and traced again.
__attribute__((target("avx2"))) unsigned FreePaths4(const TDynamicPencilFreeWalk* wk, int lanes, int W, int H,
                                                    size_t TileRow, double slack) {
    alignas(32) double px[4], py[4], cm[4], sm[4];
    alignas(16) int steps[4];
    alignas(16) uint32_t strand[4][4];  // [strand][lane]
    // The walks take a few headings only.
    thread_local double seenM[4] = {std::nan(""), std::nan(""), std::nan(""), std::nan("")}, seenC[4], seenS[4];
    thread_local int seenNext = 0;
    uint32_t* out[4];
    int longest = 0;
    for (int j = 0; j < 4; ++j) {
        if (j >= lanes) {
            px[j] = py[j] = 1, cm[j] = 1, sm[j] = 0, steps[j] = 0, out[j] = nullptr;
            for (int t = 0; t < 4; ++t) strand[t][j] = 0;
            continue;
        }
        const TDynamicPencilFreeWalk& a = wk[j];
        px[j] = a.X0, py[j] = a.Y0, steps[j] = a.Steps, out[j] = a.Out;
        int seen = 0;
        while (seen < 4 && !(seenM[seen] == a.M)) ++seen;
        if (seen == 4) {
            seen = seenNext;
            seenNext = (seenNext + 1) & 3;
            seenM[seen] = a.M;
            ::sincos(a.M, &seenS[seen], &seenC[seen]);
        }
        cm[j] = seenC[seen], sm[j] = seenS[seen];
        for (int t = 0; t < 4; ++t) strand[t][j] = TRandom::Jump(2 * t + 2)(a.Seed);
        if (a.Steps > 0) a.Out[0] = DynamicPencilCell(TileRow, std::clamp(a.X0, 1, W - 2), std::clamp(a.Y0, 1, H - 2));
        longest = std::max(longest, a.Steps);
    }
    constexpr uint32_t kA8 = TRandom::Jump(8).A, kC8 = TRandom::Jump(8).C;
    __m256d vpx = _mm256_load_pd(px), vpy = _mm256_load_pd(py);
    const __m256d vcm = _mm256_load_pd(cm), vsm = _mm256_load_pd(sm);
    const __m256d round = _mm256_set1_pd(kRound), one = _mm256_set1_pd(1.0);
    const __m256d xTop = _mm256_set1_pd(W - 1), yTop = _mm256_set1_pd(H - 1);
    const __m256d xSet = _mm256_set1_pd(W - 2), ySet = _mm256_set1_pd(H - 2);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128i iOne = _mm_set1_epi32(1), xMax = _mm_set1_epi32(W - 2), yMax = _mm_set1_epi32(H - 2);
    const __m128i row = _mm_set1_epi32(int(TileRow)), three = _mm_set1_epi32(3);
    const __m128i vSteps = _mm_load_si128(reinterpret_cast<const __m128i*>(steps));
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    __m256d failed = _mm256_setzero_pd();
    __m128i st[4];
    for (int t = 0; t < 4; ++t) st[t] = _mm_load_si128(reinterpret_cast<const __m128i*>(strand[t]));
    const __m128i a8 = _mm_set1_epi32(int(kA8)), c8 = _mm_set1_epi32(int(kC8)), flip = _mm_set1_epi32(INT32_MIN);
    const __m256d two31 = _mm256_set1_pd(2147483648.0), scale = _mm256_set1_pd(1.0 / 4294967296.0);
    const __m256d tenths3 = _mm256_set1_pd(0.3), base = _mm256_set1_pd(0.15);
    double err = 0;
    alignas(32) double l[4 * kTurnBlock], dc[4 * kTurnBlock], ds[4 * kTurnBlock];
    alignas(16) int cell[4];
    for (int s0 = 1; s0 < longest; s0 += kTurnBlock) {
        for (int k = 0; k < kTurnBlock; k += 4)
            for (int t = 0; t < 4; ++t) {
                // Unsigned to double: the signed value of the top bit flipped, plus 2^31.
                const __m128i v = st[t];
                const __m256d u = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(v, flip)), two31);
                _mm256_store_pd(l + (k + t) * 4, _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(u, scale), tenths3), base));
                st[t] = _mm_add_epi32(_mm_mullo_epi32(v, a8), c8);
            }
        for (int i = 0; i < 4 * kTurnBlock; i += 4) {
            const __m256d L = _mm256_load_pd(l + i), l2 = _mm256_mul_pd(L, L);
            // The series of Turn, term by term.
            __m256d sp = _mm256_set1_pd(1 / 362880.0);
            sp = add(-1 / 5040.0, mul(l2, sp));
            sp = add(1 / 120.0, mul(l2, sp));
            sp = add(-1 / 6.0, mul(l2, sp));
            sp = add(1.0, mul(l2, sp));
            const __m256d sl = mul(L, sp);
            __m256d cl = _mm256_set1_pd(-1 / 3628800.0);
            cl = add(1 / 40320.0, mul(l2, cl));
            cl = add(-1 / 720.0, mul(l2, cl));
            cl = add(1 / 24.0, mul(l2, cl));
            cl = add(-0.5, mul(l2, cl));
            cl = add(1.0, mul(l2, cl));
            _mm256_store_pd(dc + i, _mm256_sub_pd(_mm256_mul_pd(vcm, cl), _mm256_mul_pd(vsm, sl)));
            _mm256_store_pd(ds + i, _mm256_add_pd(_mm256_mul_pd(vsm, cl), _mm256_mul_pd(vcm, sl)));
        }
        const int nb = std::min(kTurnBlock, longest - s0);
        for (int k = 0; k < nb; ++k) {
            const int s = s0 + k;
            err += slack;
            vpx = _mm256_add_pd(vpx, _mm256_load_pd(dc + 4 * k));
            vpy = _mm256_add_pd(vpy, _mm256_load_pd(ds + 4 * k));
            const __m256d tx = _mm256_add_pd(vpx, round), ty = _mm256_add_pd(vpy, round);
            const __m256d rx = _mm256_sub_pd(tx, round), ry = _mm256_sub_pd(ty, round);
            const __m256d lim = _mm256_set1_pd(0.5 - err), e = _mm256_set1_pd(err);
            const __m256d ok = _mm256_and_pd(
                _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(vpx, rx), magnitude), lim, _CMP_LT_OQ),
                              _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(vpy, ry), magnitude), lim, _CMP_LT_OQ)),
                _mm256_and_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(vpx, xTop), magnitude), e, _CMP_GT_OQ),
                              _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(vpy, yTop), magnitude), e, _CMP_GT_OQ)));
            const __m128i live = _mm_cmpgt_epi32(vSteps, _mm_set1_epi32(s));
            failed = _mm256_or_pd(failed, _mm256_andnot_pd(ok, _mm256_castsi256_pd(_mm256_cvtepi32_epi64(live))));
            __m128i x = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(tx), lowHalves));
            __m128i y = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(ty), lowHalves));
            x = _mm_min_epi32(_mm_max_epi32(x, iOne), xMax);
            y = _mm_min_epi32(_mm_max_epi32(y, iOne), yMax);
            vpx = _mm256_max_pd(vpx, one);
            vpx = _mm256_blendv_pd(vpx, xSet, _mm256_cmp_pd(vpx, xTop, _CMP_GE_OQ));
            vpy = _mm256_max_pd(vpy, one);
            vpy = _mm256_blendv_pd(vpy, ySet, _mm256_cmp_pd(vpy, yTop, _CMP_GE_OQ));
            const __m128i at = _mm_add_epi32(
                _mm_add_epi32(_mm_mullo_epi32(_mm_srai_epi32(y, 2), row), _mm_slli_epi32(_mm_srai_epi32(x, 2), 4)),
                _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(y, three), 2), _mm_and_si128(x, three)));
            _mm_store_si128(reinterpret_cast<__m128i*>(cell), at);
            for (int j = 0; j < 4; ++j)
                if (s < steps[j]) out[j][s] = uint32_t(cell[j]);
        }
    }
    return unsigned(_mm256_movemask_pd(failed));
}


// What a walk on an edge probes: the 16 directions around its heading and the source sums (in
// 8 x 4 tiles, TileRow elements a row of tiles, with a frame of one pixel around the picture).
struct TProbes {
    const double* Cos;
    const double* Sin;
    const uint16_t* Sums;
    size_t TileRow;
    int W, H, Tolerance;
};
inline size_t TileIndex(size_t tileRow, int x, int y) {
    return size_t(y >> 2) * tileRow + size_t(x >> 3) * 32 + size_t(y & 3) * 8 + size_t(x & 7);
}
// The sum of pixel (x, y), -1 <= x <= w and -1 <= y <= h: the frame and the picture's own border
// (no probe there counts) hold 0xFFFF.
inline size_t SumIndex(size_t tileRow, int x, int y) { return TileIndex(tileRow, x + 1, y + 1); }
// The last probe whose sum is below the best so far plus the tolerance (it becomes the best), or
// -1; probes off the inner picture count 1 << 20.
// Sum(j): probe j's sum.
template <class F>
__attribute__((always_inline)) inline int ChoiceOf(F Sum, int tolerance) {
    int limit = 768 + tolerance, chosen = -1;
    for (int j = 0; j < 16; ++j) {
        const int v = Sum(j);
        if (v < limit) {
            limit = v + tolerance;
            chosen = j;
        }
    }
    return chosen;
}
inline int ChooseProbe(const TProbes& P, double px, double py) {
    int sv[16];
    for (int j = 0; j < 16; ++j) {
        const int qx = RoundEven(px + P.Cos[j]), qy = RoundEven(py + P.Sin[j]);
        const bool inside = qx >= 1 && qx <= P.W - 2 && qy >= 1 && qy <= P.H - 2;
        sv[j] = inside ? int(P.Sums[SumIndex(P.TileRow, qx, qy)]) : 1 << 20;
    }
    return ChoiceOf([&sv](int j) { return sv[j]; }, P.Tolerance);
}
// Eight points' coordinates on one axis, v + d[k] rounded as RoundEven does (nearest, halves even).
__attribute__((target("avx2"), always_inline)) inline __m256i ProbePoints(__m256d v, const double* d) {
    const __m128i lo = _mm256_cvtpd_epi32(_mm256_add_pd(v, _mm256_loadu_pd(d)));
    const __m128i hi = _mm256_cvtpd_epi32(_mm256_add_pd(v, _mm256_loadu_pd(d + 4)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
// The same with the probes' points eight at a time. A probe's point is at most one pixel off the
// inner picture, or two from a start on its border, so it is in the frame or on the border where
// it is off, and the sum 0xFFFF there is above any limit as 1 << 20 is. The loads stay one by one:
// most probes share a few pixels, and they are in the cache where the processor's gathers would
// be slower.
__attribute__((target("avx2"))) inline int ChooseProbeAvx2(const TProbes& P, double px, double py) {
    alignas(32) int idx[16];
    const __m256d vx = _mm256_set1_pd(px), vy = _mm256_set1_pd(py);
    const __m256i row = _mm256_set1_epi32(int(P.TileRow)), one = _mm256_set1_epi32(1);
    const __m256i three = _mm256_set1_epi32(3), seven = _mm256_set1_epi32(7);
    for (int g = 0; g < 16; g += 8) {
        const __m256i qx = _mm256_add_epi32(ProbePoints(vx, P.Cos + g), one);
        const __m256i qy = _mm256_add_epi32(ProbePoints(vy, P.Sin + g), one);
        const __m256i at = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(qy, 2), row),
                             _mm256_slli_epi32(_mm256_srai_epi32(qx, 3), 5)),
            _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(qy, three), 3), _mm256_and_si256(qx, seven)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx + g), at);
    }
    return ChoiceOf([&](int j) { return int(P.Sums[uint32_t(idx[j])]); }, P.Tolerance);
}

// The steps of a walk that probes (on an edge, or on a hatching heading with the probes around it):
// its cells into Out from the generator state Seed, the position (px, py) before the clamp and
// (x, y) after it; (C0, S0) the heading's move where no probe is taken or none passes. Lead: how
// many steps ahead the tile the walk would reach is fetched.
template <int (*Choose)(const TProbes&, double, double)>
inline void ProbeStepsOf(const TProbes& P, uint32_t Seed, double px, double py, int x, int y, int Steps, double C0,
                         double S0, size_t CellRow, uint32_t* Out, double Lead) {
    TRandom r(Seed);
    const int w = P.W, h = P.H;
    for (int s = 0; s < Steps; ++s) {
        Out[s] = DynamicPencilCell(CellRow, x, y);
        if (s + 1 == Steps) break;  // the last step's move is never used
        double cl = C0, sl = S0;
        if (r.Int(100) >= 25) {
            const int chosen = Choose(P, px, py);
            if (chosen >= 0) {
                cl = P.Cos[chosen];
                sl = P.Sin[chosen];
            }
        }
        px += cl;
        py += sl;
        // The tile the walk reaches a few steps on if it keeps this way.
        __builtin_prefetch(&P.Sums[SumIndex(P.TileRow, std::clamp(RoundEven(px + Lead * cl), 0, w - 1),
                                             std::clamp(RoundEven(py + Lead * sl), 0, h - 1))]);
        x = RoundEven(px);
        y = RoundEven(py);
        KeepInside(x, y, px, py, w, h);
    }
}
__attribute__((flatten)) void ProbeSteps(const TProbes& P, uint32_t Seed, double px, double py, int x, int y,
                                         int Steps, double C0, double S0, size_t CellRow, uint32_t* Out, double Lead) {
    ProbeStepsOf<ChooseProbe>(P, Seed, px, py, x, y, Steps, C0, S0, CellRow, Out, Lead);
}
__attribute__((target("avx2"), flatten)) void ProbeStepsAvx2(const TProbes& P, uint32_t Seed, double px, double py,
                                                             int x, int y, int Steps, double C0, double S0,
                                                             size_t CellRow, uint32_t* Out, double Lead) {
    ProbeStepsOf<ChooseProbeAvx2>(P, Seed, px, py, x, y, Steps, C0, S0, CellRow, Out, Lead);
}

inline int Rc(uint32_t p) { return int((p >> 16) & 255); }
inline int Gc(uint32_t p) { return int((p >> 8) & 255); }
inline int Bc(uint32_t p) { return int(p & 255); }
inline uint32_t Rgb(int r, int g, int b, uint32_t a = 255) {
    return (a << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline uint32_t OpaqueGrey(int g) { return 0xFF000000u | (uint32_t(g) * 0x010101u); }

// The largest of the channels' 3-10-3 gradients around the pixel at b[x] (a and c the rows above
// and below), one pixel inside the border.
inline void StartGradient(const uint32_t* a, const uint32_t* b, const uint32_t* c, int x, int& gx, int& gy) {
    gx = INT32_MIN;
    gy = INT32_MIN;
    for (int sh = 0; sh <= 16; sh += 8) {
        auto v = [sh, x](const uint32_t* row, int dx) { return int((row[x + dx] >> sh) & 255); };
        gy = std::max(gy, 3 * v(a, -1) + 10 * v(a, 0) + 3 * v(a, 1) - 3 * v(c, -1) - 10 * v(c, 0) - 3 * v(c, 1));
        gx = std::max(gx, 3 * v(a, -1) + 10 * v(b, -1) + 3 * v(c, -1) - 3 * v(a, 1) - 10 * v(b, 1) - 3 * v(c, 1));
    }
}


// The start kinds of a row's inner pixels from N = |gx| + |gy|: 0 above the edge limit, 1 at it,
// 2 below it (b is the row, a and c the rows above and below).
QL_AVX2_CLONES __attribute__((flatten)) void StartKinds(const uint32_t* a, const uint32_t* b, const uint32_t* c, int w, int edgeLimit,
                               uint8_t* kind) {
    for (int x = 1; x < w - 1; ++x) {
        int gx, gy;
        StartGradient(a, b, c, x, gx, gy);
        const int N = std::abs(gx) + std::abs(gy);
        kind[x] = uint8_t(N > edgeLimit ? 0 : N == edgeLimit ? 1 : 2);
    }
}

// Each pixel against the mean of its 9 x 9 window (edges repeated) and the picture's mean.
// Eight pixels at a time of a row of the local contrast, from the window sums acc (each channel a
// run of w): the divisions by 80 and 3 as multiplications (exact for these sums), the step's
// rounding as RoundEven's. Answers how many pixels it did.
__attribute__((target("avx2"))) int ContrastRowAvx2(uint32_t* row, const int* acc, int w, const int mean[3],
                                                    int Amount) {
    const __m256i byte = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
    const __m256i by80 = _mm256_set1_epi32(52429), by3 = _mm256_set1_epi32(43691);
    const __m256d amount = _mm256_set1_pd(double(Amount)), hundred = _mm256_set1_pd(100.0);
    const int w8 = w & ~7;
    for (int x = 0; x < w8; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        __m256i result = _mm256_andnot_si256(_mm256_set1_epi32(0x00FFFFFF), p);
        for (int c = 0; c < 3; ++c) {
            const __m256i ctr = _mm256_and_si256(_mm256_srli_epi32(p, 8 * c), byte);
            const __m256i sum = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + size_t(c) * w + x));
            const __m256i wm = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sum, ctr), by80), 22);
            const __m256i v = _mm256_add_epi32(_mm256_add_epi32(wm, wm), _mm256_set1_epi32(mean[c]));
            const __m256i local = _mm256_srli_epi32(_mm256_mullo_epi32(v, by3), 17);
            const __m256i d = _mm256_sub_epi32(ctr, local);
            const __m128i lo = _mm256_cvtpd_epi32(
                _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d)), amount), hundred));
            const __m128i hi = _mm256_cvtpd_epi32(
                _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1)), amount), hundred));
            const __m256i lift = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
            const __m256i out = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(ctr, lift), zero), byte);
            result = _mm256_or_si256(result, _mm256_slli_epi32(out, 8 * c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), result);
    }
    return w8;
}

// Eight 32-bit lanes below 2^16 as eight 16-bit values.
__attribute__((target("avx2"), always_inline)) inline void StoreHalves(uint16_t* at, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
// The 9-pixel row sums of the channels (B, G, R each a run of w in o) for the pixels x0 = 4, 12,
// ... whose eight windows lie inside the row, eight at a time: B and R are summed in the halves of
// 32-bit lanes, G and alpha in those of a second sum (9 x 255 fits a half). Answers where it stopped.
__attribute__((target("avx2"))) int RowSumsAvx2(const uint32_t* row, int w, uint16_t* o) {
    const __m256i bytes = _mm256_set1_epi32(0x00FF00FF), low = _mm256_set1_epi32(0xFFFF);
    int x = 4;
    for (; x + 8 + 4 <= w; x += 8) {
        __m256i br = _mm256_setzero_si256(), ga = _mm256_setzero_si256();
        for (int d = -4; d <= 4; ++d) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + d));
            br = _mm256_add_epi32(br, _mm256_and_si256(v, bytes));
            ga = _mm256_add_epi32(ga, _mm256_and_si256(_mm256_srli_epi32(v, 8), bytes));
        }
        StoreHalves(o + x, _mm256_and_si256(br, low));
        StoreHalves(o + size_t(w) + x, _mm256_and_si256(ga, low));
        StoreHalves(o + 2 * size_t(w) + x, _mm256_srli_epi32(br, 16));
    }
    return x;
}

void LocalContrast(TPlane<uint32_t>& px, int w, int h, int Amount) {
    CheckCancellation();
    // Channel sums in row bands (integers: the same in any order).
    std::atomic<uint64_t> sums[3] = {0, 0, 0};
    ParallelForRange(0, h, [&](int lo, int hi) {
        uint64_t s0 = 0, s1 = 0, s2 = 0;
        for (size_t i = size_t(lo) * w, e = size_t(hi) * w; i < e; ++i) {
            const uint32_t p = px[i];
            s0 += uint64_t(Bc(p));
            s1 += uint64_t(Gc(p));
            s2 += uint64_t(Rc(p));
        }
        sums[0] += s0;
        sums[1] += s1;
        sums[2] += s2;
    }, 64);
    const uint64_t sum[3] = {sums[0].load(), sums[1].load(), sums[2].load()};
    const uint64_t cnt = uint64_t(w) * uint64_t(h);
    int mean[3];
    for (int c = 0; c < 3; ++c) mean[c] = int(sum[c] / cnt);
    // The picture goes in bands of rows, each written in place from the top down. A pixel's
    // window takes the row sums over the 9 columns around it (columns clamped, each channel a
    // run of the row) of the 9 rows around it (rows clamped), kept in a ring as the window slides down; a band's own rows are
    // summed before it writes them, and the 4 rows on either side of each band's top, which the
    // bands next to it write, are summed beforehand.
    constexpr int kBand = 64, kRing = 10;
    const int bands = (h + kBand - 1) / kBand;
    const size_t rowLen = size_t(w) * 3;
    const bool vector = platform::CpuHasAvx2() && gVectorLoops.load(std::memory_order_relaxed);
    auto rowSums = [&](int y, uint16_t* o) {
        const uint32_t* row = px.data() + size_t(y) * w;
        if (vector) {
            // The pixels whose windows reach past the row's ends one window at a time.
            const int end = RowSumsAvx2(row, w, o);
            for (int x = 0; x < w; x = x == 3 ? std::max(end, 4) : x + 1) {
                int s0 = 0, s1 = 0, s2 = 0;
                for (int d = -4; d <= 4; ++d) {
                    const uint32_t p = row[std::clamp(x + d, 0, w - 1)];
                    s0 += Bc(p);
                    s1 += Gc(p);
                    s2 += Rc(p);
                }
                o[x] = uint16_t(s0);
                o[size_t(w) + x] = uint16_t(s1);
                o[2 * size_t(w) + x] = uint16_t(s2);
            }
            return;
        }
        // The window slid along the row: a column in, a column out (edges repeated).
        int s0 = 0, s1 = 0, s2 = 0;
        for (int d = -4; d <= 4; ++d) {
            const uint32_t p = row[std::clamp(d, 0, w - 1)];
            s0 += Bc(p);
            s1 += Gc(p);
            s2 += Rc(p);
        }
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                const uint32_t in = row[std::min(x + 4, w - 1)], out = row[std::max(x - 5, 0)];
                s0 += Bc(in) - Bc(out);
                s1 += Gc(in) - Gc(out);
                s2 += Rc(in) - Rc(out);
            }
            o[x] = uint16_t(s0);
            o[size_t(w) + x] = uint16_t(s1);
            o[2 * size_t(w) + x] = uint16_t(s2);
        }
    };
    // Rows b - 4 .. b + 3 (clamped) around the top b of every band but the first.
    TPlane<uint16_t> edges(size_t(std::max(bands - 1, 0)) * 8 * rowLen);
    ParallelForRange(1, bands, [&](int lo, int hi) {
        for (int k = lo; k < hi; ++k)
            for (int r = 0; r < 8; ++r)
                rowSums(std::min(k * kBand - 4 + r, h - 1), edges.data() + (size_t(k - 1) * 8 + size_t(r)) * rowLen);
    });
    // A step of (ctr - local) Amount / 100, rounded, for every difference.
    int lift[511];
    for (int d = -255; d <= 255; ++d) lift[d + 255] = RoundEven(d * double(Amount) / 100.0);
    ParallelForRange(0, bands, [&](int blo, int bhi) {
        std::vector<uint16_t> ring(kRing * rowLen);
        std::vector<int> acc(rowLen);
        for (int band = blo; band < bhi; ++band) {
            const int lo = band * kBand, hi = std::min(h, lo + kBand);
            // Window row t (unclamped) into its ring slot: the band's own rows from the picture
            // (not yet written), the others from the rows summed beforehand.
            auto enter = [&](int t) -> const uint16_t* {
                uint16_t* o = ring.data() + size_t((t + 2 * kRing) % kRing) * rowLen;
                const int r = std::clamp(t, 0, h - 1);
                if (r >= lo && r < hi) rowSums(r, o);
                else {
                    const uint16_t* e = r < lo ? edges.data() + (size_t(band - 1) * 8 + size_t(r - (lo - 4))) * rowLen
                                               : edges.data() + (size_t(band) * 8 + 4 + size_t(r - hi)) * rowLen;
                    std::copy(e, e + rowLen, o);
                }
                return o;
            };
            std::fill(acc.begin(), acc.end(), 0);
            for (int d = -4; d <= 4; ++d) {
                const uint16_t* r = enter(lo + d);
                for (size_t k = 0; k < rowLen; ++k) acc[k] += r[k];
            }
            for (int y = lo; y < hi; ++y) {
                CheckCancellation();
                if (y > lo) {
                    const uint16_t* in = enter(y + 4);
                    const uint16_t* out = ring.data() + size_t((y - 5 + 2 * kRing) % kRing) * rowLen;
                    for (size_t k = 0; k < rowLen; ++k) acc[k] += int(in[k]) - int(out[k]);
                }
                const int done = vector ? ContrastRowAvx2(px.data() + size_t(y) * w, acc.data(), w, mean, Amount) : 0;
                for (int x = done; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const uint32_t p = px[i];
                    const int ctr[3] = {Bc(p), Gc(p), Rc(p)};
                    int out[3];
                    for (int c = 0; c < 3; ++c) {
                        const int wm = (acc[size_t(c) * w + x] - ctr[c]) / 80;
                        const int local = (2 * wm + mean[c]) / 3;
                        out[c] = std::clamp(ctr[c] + lift[ctr[c] - local + 255], 0, 255);
                    }
                    px[i] = Rgb(out[2], out[1], out[0], p >> 24);
                }
            }
        }
    });
}

}  // namespace

void DynamicPencilFreePaths(const TDynamicPencilFreeWalk* Walks, int Count, int W, int H, size_t TileRow,
                            double MoveSlack, bool Vector) {
    // The lanes' cells are 32-bit sums.
    if (Vector && platform::CpuHasAvx2() && TileRow * size_t((H + 3) / 4) < (size_t(1) << 31)) {
        const double slack = MoveSlackFor(W, H, MoveSlack);
        for (int k = 0; k < Count; k += 4) {
            const int lanes = std::min(4, Count - k);
            const unsigned again = FreePaths4(Walks + k, lanes, W, H, TileRow, slack);
            for (int j = 0; j < lanes; ++j) {
                const TDynamicPencilFreeWalk& a = Walks[k + j];
                if (again >> j & 1) DynamicPencilFreePathExact(a.Seed, a.M, a.X0, a.Y0, a.Steps, W, H, TileRow, a.Out);
            }
        }
        return;
    }
    for (int k = 0; k < Count; ++k) {
        const TDynamicPencilFreeWalk& a = Walks[k];
        DynamicPencilFreePath(a.Seed, a.M, a.X0, a.Y0, a.Steps, W, H, TileRow, a.Out, MoveSlack);
    }
}

void SetDynamicPencilVectorLoops(bool on) { gVectorLoops.store(on, std::memory_order_relaxed); }
void SetDynamicPencilStartParts(int parts) { gStartParts.store(parts, std::memory_order_relaxed); }

void DynamicPencil(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview) {
    CheckCancellation();
    if (!Source) return;
    const int w = Source->width(), h = Source->height();
    // The walks stay one pixel inside the border and read their neighbours.
    if (w < 3 || h < 3) return;
    const TDynamicPencilSettings S = DynamicPencilSettings(P1, P2, P3, P4, P5);
    const int P1s = S.P[0], P2s = S.P[1], P3s = S.P[2], P4s = S.P[3], P5s = S.P[4];
    const size_t n = size_t(w) * size_t(h);

    // The source on white paper, from unpremultiplied values.
    TPlane<uint32_t> src(n);
    std::atomic<bool> read{true};
    ParallelForRange(0, h, [&](int lo, int hi) {
        if (!Source->readPixels(src.data() + size_t(lo) * w, size_t(w) * 4, w, hi - lo, 0, lo, gfx::ColorOrder::BGRA,
                                gfx::AlphaType::Unpremul))
            read = false;
    }, 64);
    if (!read) return;
    // The alpha stays in the top byte of every pixel (no pass reads it there) for the end.
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * w, e = size_t(hi) * w; i < e; ++i) {
            const uint32_t p = src[i];
            const int a = int(p >> 24);
            if (a < 10) {
                src[i] = (p & 0xFF000000u) | 0x00FFFFFFu;
                continue;
            }
            if (a == 255) continue;
            auto onWhite = [a](int c) { return RoundEven(c * a / 255.0 + (1 - a / 255.0) * 255); };
            src[i] = Rgb(onWhite(Rc(p)), onWhite(Gc(p)), onWhite(Bc(p)), uint32_t(a));
        }
    }, 16);
    if (P4s > 0) LocalContrast(src, w, h, P4s);
    // What the walks read and write, in one place per pixel: they move one pixel a step, and
    // separate planes would cost a cache miss each.
    struct TCell {
        uint16_t Sum;   // R + G + B of the source
        uint8_t Light;  // the grey a step leaves where the drawing is far darker: 1.1 R, at most 255
        uint8_t Grey;   // the drawing
    };
    // In 4 x 4 tiles: a walk's steps then fall in a few cache lines whichever way it heads.
    const size_t cellRow = size_t((w + 3) / 4) * 16, nCells = cellRow * size_t((h + 3) / 4);
    auto cellAt = [cellRow](int x, int y) { return DynamicPencilCell(cellRow, x, y); };
    TPlane<TCell> cells(nCells);
    // What a start point's test and its walk's draws read, in one place: (R + G + B) div 3, what
    // the start points are tested against, in the low byte; the walk's ink budget
    // (768 - (R + G + B)) div 64 in bits 8..11 and its kind in bits 12..13 (0: an edge, N above the
    // edge limit; 1: N at the limit; 2: no edge, the turn is random) with N = |gx| + |gy| of the
    // source's gradient. Half the cells' size, it stays in the cache far better under the random
    // draws, and the generator's next state after a start needs nothing else (only points one
    // pixel inside the border start).
    const int edgeLimit = P3s + 1;
    TPlane<uint16_t> startOf(n);
    // The sums once more, for the traces' probes: the cells' lines change under the step writes,
    // and other cores reading them would fetch them again and again. They are kept in tiles of
    // 8 x 4 pixels, a cache line each: a walk's probes then cover a few lines whichever way it
    // heads, where rows would take a new line at every step up or down.
    // A frame of one pixel around the picture lets the vector probes read without a test.
    const int tilesX = (w + 2 + 7) / 8;
    const size_t tileRow = size_t(tilesX) * 32, tiled = tileRow * size_t((h + 2 + 3) / 4);
    TPlane<uint16_t> sums(tiled + 32);  // aligned to a line
    uint16_t* const sumsAt =
        reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(sums.data()) + 63) & ~uintptr_t(63));
    auto tileAt = [tileRow](int x, int y) { return SumIndex(tileRow, x, y); };
    for (int x = -1; x <= w; ++x) sumsAt[tileAt(x, -1)] = sumsAt[tileAt(x, h)] = 0xFFFF;
    // The vector probes take 32-bit element indices.
    const bool vectorLoops = gVectorLoops.load(std::memory_order_relaxed);
    const auto probeSteps = platform::CpuHasAvx2() && vectorLoops &&
                                tiled < (size_t(1) << 30)
                            ? ProbeStepsAvx2
                            : ProbeSteps;
    std::atomic<int> darkest{765};
    ParallelForRange(0, h, [&](int lo, int hi) {
        int dk = 765;
        std::vector<uint8_t> kind(size_t(w), 0);
        for (int y = lo; y < hi; ++y) {
            const uint32_t* row = src.data() + size_t(y) * w;
            const bool inside = y >= 1 && y <= h - 2;
            if (inside) StartKinds(row - w, row, row + w, w, edgeLimit, kind.data());
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + size_t(x);
                const uint32_t p = row[x];
                const int sum = Rc(p) + Gc(p) + Bc(p);
                cells[cellAt(x, y)] = {uint16_t(sum), uint8_t(std::min(255, RoundEven(1.1 * Rc(p)))), 255};
                const int code = inside && x >= 1 && x <= w - 2 ? ((768 - sum) / 64) | (kind[size_t(x)] << 4) : 0;
                startOf[i] = uint16_t((sum / 3) | (code << 8));
                sumsAt[tileAt(x, y)] = inside && x >= 1 && x <= w - 2 ? uint16_t(sum) : uint16_t(0xFFFF);
                dk = std::min(dk, sum);
            }
            sumsAt[tileAt(-1, y)] = sumsAt[tileAt(w, y)] = 0xFFFF;
        }
        for (int cur = darkest.load(); dk < cur && !darkest.compare_exchange_weak(cur, dk);) {}
    }, 16);

    const int maxi = DynamicPencilLastWalk(P1s, w, h);
    const int step = std::max(1, maxi / 20);
    const bool host = EffectHostExists();
    if (!Preview && host) RunOnUiSync([] { EffectHost().UpdateProgressBar(0); });

    const int divisor = (255 - P2s) / 8 + 8;
    // A step's darkening by 3 grey - (R + G + B) + 765: the factor 255 - D' of the grey, or -1 where
    // D <= -5 and the step sets the lighter grey.
    int16_t stepFactor[1531];
    for (int t = 0; t < 1531; ++t) {
        const int D = (t - 765) / divisor;
        stepFactor[t] = int16_t(D <= -5 ? -1 : 255 - std::max(D, 0));
    }
    const double decay = P2s / 1500.0 + 0.7;
    const int tolerance = P3s / 3;
    // A walk's writes by its ink budget (768 - (R + G + B)) div 64 of 0..12: the budget falls by the
    // same factor each step, and the walk ends after the step that takes it below 0.01 (or after
    // 5000 steps).
    int stepsFor[13];
    for (int e0 = 0; e0 <= 12; ++e0) {
        double E = e0;
        int steps = 0;
        while (steps < 5000) {
            ++steps;
            E *= decay;
            if (E < 0.01) break;
        }
        stepsFor[e0] = steps;
    }
    double offs[16];
    for (int j = 0; j < 16; ++j) offs[j] = -1.2 + j * 0.17142857142857143;
    auto copyToDest = [&] {
        // Opaque greys while the walks run, straight into Dest's rows.
        const int dw = std::min(w, Dest.width()), dh = std::min(h, Dest.height());
        uint8_t* const base = Dest.pixels();
        const size_t stride = Dest.rowBytes();
        ParallelForRange(0, dh, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint32_t* d = reinterpret_cast<uint32_t*>(base + size_t(y) * stride);
                for (int x = 0; x < dw; ++x) d[x] = OpaqueGrey(cells[cellAt(x, y)].Grey);
            }
        }, 16);
    };
    auto pctOf = [maxi](int i) { return maxi > 0 ? RoundEven(double(i) / maxi * 100) : 100; };
    int reports = 0;
    TRandom& rng = RunRandom();
    // No pixel darker than a mean of 254 accepts a start point: then no walk is made.
    const bool canStart = darkest / 3 < 254;
    // The walks go in chunks. A walk's path reads only the source, so only its start point and
    // heading need the generator in walk order (the steps' draws are counted from the ink budget):
    // the paths are then traced in parallel from each walk's own generator state, and the steps'
    // writes are made in walk order. The drawing is the one the walks make one after another.
    struct TWalk {
        int X0, Y0;       // start, unclamped
        float M;          // heading, unless on an edge
        bool Free;        // no edge: the turn is random
        bool Edge;        // heads along the edge: the trace takes the heading from the gradient
        int Steps;        // writes of the walk
        uint32_t Seed;    // generator state at its first step
        size_t First;     // its first position in the chunk's path list
    };
    // The chunks go through three stages at once: while the pool traces the paths of one, one task
    // writes the steps of the chunk before it and another draws the starts of the chunk after it.
    // The writes change only the cells' greys, which neither the traces (they probe their own copy
    // of the source sums) nor the draws read, so every chunk sees what it would one after another.
    constexpr int kChunk = 1024, kPiece = 16;
    // Start draws from a generator state: the walks found and every try made, each with its place
    // in the generator's sequence (draws since the chunk's first state).
    struct TFound {
        uint64_t RunStart, At;  // the places of the first try of its run and of the try it starts at
        uint8_t Code;
    };
    struct TTry {
        uint64_t At;
        int Walk;  // the walk whose run it belongs to
    };
    struct TDraws {
        std::vector<TWalk> Walks;
        std::vector<TFound> Found;  // of each walk
        std::vector<TTry> Tries;
        uint32_t State = 0;  // where it stopped: the generator, its place, the start of its run
        uint64_t At = 0, RunStart = 0;
        bool Ended = false;  // stopped in a run that reached its tries' cap
    };
    struct TChunk {
        int I0 = 0, Need = 0;  // its first walk and how many it has
        std::vector<TWalk> Walks;
        TPlane<uint32_t> Path;       // the cell of every step of the chunk's walks
        uint32_t State0 = 0;         // the generator before its start draws
        std::vector<TDraws> Parts;   // its start draws, in parts
        std::atomic<int> PartsLeft{0};
    };
    TChunk chunks[3];
    for (TChunk& c : chunks) c.Walks.reserve(kChunk);
    bool done = !canStart;
    using TJump = TRandom::TJump;
    constexpr auto jumpOf = TRandom::Jump;
    // After a start point's code: the draws of its walk (the heading's two unless on an edge, then
    // a step's one or two) and, from the try's own draws on, the nextDraws up to the next walk's
    // first try.
    TJump walkJump[64], nextJump[64];
    uint64_t nextDraws[64];
    for (int code = 0; code < 64; ++code) {
        const int kind = code >> 4, e0 = std::min(code & 15, 12);
        const uint64_t skip = uint64_t(stepsFor[e0]) * (kind == 2 ? 2 : 1);
        walkJump[code] = jumpOf(skip);
        nextDraws[code] = 3 + (kind == 0 ? 0 : 2) + skip;
        nextJump[code] = jumpOf(nextDraws[code]);
    }
    // The codes most start points had in the last chunk: while a walk's first tries are fetched,
    // so is the next walk's first one, as it would be if the first try took one of these codes
    // (most walks start at their first try, and a few codes take most of them).
    constexpr int kGuessCodes = 3;
    int guess[kGuessCodes] = {};
    auto drawRun = [&](TDraws& d, uint32_t state, uint64_t at, uint64_t runStart, int count, uint64_t cap,
                       bool keepTries) {
        d.Walks.clear();
        d.Found.clear();
        d.Tries.clear();
        d.Ended = false;
        TRandom g(state);
        // Each try takes three draws, so the points of the next tries are known from the generator
        // alone: what a try reads there is fetched a few tries ahead.
        constexpr int kTriesAhead = 4;
        auto pointOf = [&](TRandom t) {
            const int ax = std::clamp(t.Int(w), 1, w - 2), ay = std::clamp(t.Int(h), 1, h - 2);
            return size_t(ay) * w + ax;
        };
        auto skip3 = [](TRandom& t) { t.Next(), t.Next(), t.Next(); };
        while (int(d.Found.size()) < count) {
            int x0 = 0, y0 = 0, x = 0, y = 0;
            bool found = false;
            TRandom far = g;
            auto fetchTest = [&] {
                __builtin_prefetch(&startOf[pointOf(far)]);
                skip3(far);
            };
            for (int k = 0; k < kTriesAhead; ++k) fetchTest();
            for (int q = 0; q < kGuessCodes; ++q)
                __builtin_prefetch(&startOf[pointOf(TRandom(nextJump[guess[q]](g.Seed())))]);
            for (uint64_t tries = (at - runStart) / 3 + 1; tries <= cap; ++tries) {
                if ((tries & 4095) == 0) CheckCancellation();
                if (keepTries) d.Tries.push_back({at, int(d.Found.size())});
                fetchTest();
                x0 = g.Int(w);
                y0 = g.Int(h);
                const int r = g.Int(255);
                x = std::clamp(x0, 1, w - 2);
                y = std::clamp(y0, 1, h - 2);
                if (r > (startOf[size_t(y) * w + x] & 255)) {
                    found = true;
                    break;
                }
                at += 3;
            }
            if (!found) {
                d.Ended = true;
                break;
            }
            // An edge's heading (from the gradient) draws nothing, so the trace works it out.
            const int code = (startOf[size_t(y) * w + x] >> 8) & 63, kind = code >> 4;
            float m = 0;
            if (kind == 0) {
            } else if (g.Int(100) < 27) {
                m = g.Int(100) > 50 ? 0.6707f : 3.81229f;
            } else {
                m = g.Int(100) > 50 ? -0.4f : 2.74159f;
            }
            const int steps = stepsFor[code & 15];
            d.Walks.push_back({x0, y0, m, kind == 2, kind == 0, steps, g.Seed(), 0});
            d.Found.push_back({runStart, at, uint8_t(code)});
            // Each step draws the turn's chance, and a random turn where there is no edge.
            g.SetSeed(walkJump[code](g.Seed()));
            at += nextDraws[code];
            runStart = at;
        }
        d.State = g.Seed();
        d.At = at;
        d.RunStart = runStart;
    };
    // A chunk's start draws may go in parts at once: part k > 0 begins at the place the chunk's
    // walks are expected to reach by then (from the draws a walk took in the last chunk) and draws
    // a few walks more than its share. The state at a place fixes all that follows, so where the
    // walks of one part make a try at a place another part tried too, they go on as that part's
    // (the runs of tries meet soon: each ends at a random place). Where they meet no part, the draws
    // go on one after another. The walks are those of one sequence of draws either way.
    constexpr int kPartExtra = 48;             // walks a part draws beyond its share
    constexpr uint64_t kPartCap = 1u << 12;     // a part's runs of tries (beyond, it stops)
    constexpr int kMoreWalks = 32;              // walks drawn at a time where no part was met
    double drawsPerWalk = 0;
    auto beginChunk = [&](TChunk& c, int i0, int parts) {
        c.I0 = i0;
        c.Walks.clear();
        c.Need = done || i0 > maxi ? 0 : std::min(maxi + 1, i0 + kChunk) - i0;
        c.State0 = rng.Seed();
        if (const int forced = gStartParts.load(std::memory_order_relaxed); forced > 0) parts = forced;
        if (drawsPerWalk <= 0 || c.Need < 4 * kPartExtra) parts = 1;
        c.Parts.resize(size_t(c.Need > 0 ? parts : 0));
        c.PartsLeft.store(int(c.Parts.size()));
    };
    auto drawPart = [&](TChunk& c, int k) {
        const int parts = int(c.Parts.size());
        const int lo = int(int64_t(c.Need) * k / parts), hi = int(int64_t(c.Need) * (k + 1) / parts);
        const int count = hi - lo + (parts > 1 ? kPartExtra : 0);
        if (k == 0) return drawRun(c.Parts[0], c.State0, 0, 0, count, kDynamicPencilMaxDraws, parts > 1);
        const uint64_t at = uint64_t(lo * drawsPerWalk);
        TRandom g(c.State0);
        g.Skip(at);
        drawRun(c.Parts[size_t(k)], g.Seed(), at, at, count, kPartCap, true);
    };
    // The chunk's walks from its parts, in order.
    auto joinParts = [&](TChunk& c) {
        const size_t need = size_t(c.Need), parts = c.Parts.size();
        uint64_t at = 0;  // the place the walks taken so far reach
        int codeCount[64] = {};
        size_t part = 0, walk = 0, fromTry = 0, entryWalk = 0;
        uint64_t entryRun = 0;  // the run's start for the walk the sequence entered the draws at
        const TDraws* d = c.Parts.empty() ? nullptr : c.Parts.data();  // no parts when nothing is needed
        TDraws more;  // draws made here, after those of a part that met no part further on
        while (!done && c.Walks.size() < need) {
            size_t meet = SIZE_MAX, meetNext = 0;
            if (part + 1 < parts) {
                const std::vector<TTry>& next = c.Parts[part + 1].Tries;
                size_t u = 0;
                for (size_t t = fromTry; t < d->Tries.size(); ++t) {
                    while (u < next.size() && next[u].At < d->Tries[t].At) ++u;
                    if (u == next.size()) break;
                    if (next[u].At == d->Tries[t].At) {
                        meet = t, meetNext = u;
                        break;
                    }
                }
            }
            auto runOf = [&](size_t k) {
                return k == entryWalk ? entryRun : k < d->Found.size() ? d->Found[k].RunStart : d->RunStart;
            };
            // The walks before the meeting, or all of them. Only a walk the sequence entered the
            // draws at can have a run of more tries than its draws allowed: that ends the drawing.
            const size_t end = std::min(meet == SIZE_MAX ? d->Found.size() : size_t(d->Tries[meet].Walk),
                                        walk + (need - c.Walks.size()));
            if (walk < end) {
                if (walk == entryWalk && (d->Found[walk].At - entryRun) / 3 + 1 > uint64_t(kDynamicPencilMaxDraws)) {
                    at = entryRun + 3 * uint64_t(kDynamicPencilMaxDraws);
                    done = true;
                    break;
                }
                const auto from = d->Walks.begin();
                c.Walks.insert(c.Walks.end(), from + std::ptrdiff_t(walk), from + std::ptrdiff_t(end));
                for (size_t k = walk; k < end; ++k) ++codeCount[d->Found[k].Code];
                at = d->Found[end - 1].At + nextDraws[d->Found[end - 1].Code];
                walk = end;
            }
            if (c.Walks.size() == need) break;
            if (meet == SIZE_MAX) {
                if (d == &more && more.Ended) {  // a run of too many tries: the drawing is done
                    at = more.RunStart + 3 * uint64_t(kDynamicPencilMaxDraws);
                    done = true;
                    break;
                }
                // On from where these draws stopped, a few walks at a time while a part further on
                // may still be met.
                const bool ahead = part + 1 < parts;
                const int count = ahead ? kMoreWalks : int(need - c.Walks.size());
                drawRun(more, d->State, d->At, runOf(walk), count, kDynamicPencilMaxDraws, ahead);
                d = &more;
                walk = fromTry = 0;
                entryWalk = SIZE_MAX;
                continue;
            }
            entryRun = runOf(walk);
            d = &c.Parts[++part];
            walk = entryWalk = size_t(d->Tries[meetNext].Walk);
            fromTry = meetNext;
        }
        TRandom g(c.State0);
        g.Skip(at);
        rng.SetSeed(g.Seed());
        if (!c.Walks.empty()) drawsPerWalk = double(at) / double(c.Walks.size());
        for (int q = 0; q < kGuessCodes; ++q) {
            int top = 0;
            for (int k = 1; k < 64; ++k)
                if (codeCount[k] > codeCount[top]) top = k;
            guess[q] = top;
            codeCount[top] = -1;
        }
        size_t total = 0;
        for (TWalk& wk : c.Walks) {
            wk.First = total;
            total += size_t(wk.Steps);
        }
        c.Path.resize(total);
    };
    constexpr double kLead = 6;
    auto trace = [&](TChunk& c, int lo, int hi) {
        CheckCancellation();
        // The walks without an edge turn at random every step and need no probes: they go
        // together, several at once.
        TDynamicPencilFreeWalk freeWalks[kPiece] = {};
        int frees = 0;
        for (int k = lo; k < hi; ++k) {
            const TWalk& wk = c.Walks[size_t(k)];
            if (wk.Free) {
                freeWalks[frees++] = {wk.Seed, double(wk.M), wk.X0, wk.Y0, wk.Steps, c.Path.data() + wk.First};
                continue;
            }
            // What the other walks read first, fetched while the free ones are traced: their
            // probes' tiles and, on an edge, the source around the start (walks start far apart).
            const int ax = std::clamp(wk.X0, 1, w - 2), ay = std::clamp(wk.Y0, 1, h - 2);
            for (int dy : {-2, 2})
                for (int dx : {-2, 2})
                    __builtin_prefetch(&sumsAt[tileAt(std::clamp(ax + dx, 0, w - 1), std::clamp(ay + dy, 0, h - 1))]);
            if (wk.Edge)
                for (int dy = -1; dy <= 1; ++dy) __builtin_prefetch(&src[size_t(ay + dy) * w + ax]);
        }
        // Longest first: the four walks traced side by side then have nearly the same steps, and
        // fewer lanes idle while the longest of them finishes (each walk has its own path).
        std::sort(freeWalks, freeWalks + frees, [](const TDynamicPencilFreeWalk& a, const TDynamicPencilFreeWalk& b) {
            return a.Steps > b.Steps;
        });
        DynamicPencilFreePaths(freeWalks, frees, w, h, cellRow, 0, vectorLoops);
        for (int k = lo; k < hi; ++k) {
            const TWalk& wk = c.Walks[size_t(k)];
            if (wk.Free) continue;
            int x = std::clamp(wk.X0, 1, w - 2), y = std::clamp(wk.Y0, 1, h - 2);
            float heading = wk.M;
            if (wk.Edge) {
                int gx, gy;
                const uint32_t* row = src.data() + size_t(y) * w;
                StartGradient(row - w, row, row + w, x, gx, gy);
                heading = float(float(std::atan2(double(gy), double(gx))) + 1.5707);
            }
            const double m = heading;
            uint32_t* out = c.Path.data() + wk.First;
            double pc[16], ps[16];
            for (int j = 0; j < 16; ++j) {
                ::sincos(m + offs[j], &ps[j], &pc[j]);
            }
            double s0, c0;
            ::sincos(m, &s0, &c0);
            const TProbes probes{pc, ps, sumsAt, tileRow, w, h, tolerance};
            probeSteps(probes, wk.Seed, wk.X0, wk.Y0, x, y, wk.Steps, c0, s0, cellRow, out, kLead);
        }
    };
    // Progress and pictures go to the interface from the run's own thread only: a pool task that
    // waited on the interface thread would never return when the run itself is on that thread
    // (scripts). Steps written on the pool note what is due, and the run shows it after the round.
    struct TDue {
        int Pct = -1;
        bool Picture = false;
    };
    auto report = [&](const TDue& d) {
        if (d.Pct < 0) return;
        if (!Preview) {
            if (host) RunOnUiSync([pct = d.Pct] { EffectHost().UpdateProgressBar(pct); });
            // Without a host (scripts, batch runs) nobody sees the pictures: Dest's drawing area
            // is written whole at the end.
            if (d.Picture && host) {
                copyToDest();
                gfx::ImagePtr shot = Dest.snapshot();
                RunOnUiSync([shot] { PushFeedbackImage(shot, -1); });
            }
        } else if (d.Picture) {
            // Without a host nobody sees the picture: only the progress and the checks for an
            // end (a snapshot of Dest costs a copy of it).
            if (host) copyToDest();
            SafeUpdatePreview(host ? &Dest : nullptr, d.Pct);
        }
    };
    // A step's write: the drawing is grey, so its three channels less the source's are
    // 3 grey - (R + G + B).
    // The loops take the planes' addresses into locals: the greys' byte stores may alias anything,
    // and addresses reached through the captures would be loaded again at every step.
    auto writeStep = [](TCell& cell, const int16_t* factor) {
        const int f = factor[3 * int(cell.Grey) - int(cell.Sum) + 765];
        cell.Grey = f < 0 ? cell.Light : uint8_t(cell.Grey * f / 256);
    };
    // The steps are scattered over the picture: the cells a few dozen steps ahead are fetched while
    // these are written.
    constexpr size_t kAhead = 64;
    auto dueOf = [&](int i) {
        TDue d;
        d.Pct = pctOf(i);
        d.Picture = Preview ? i % (5 * step) == 0 : reports++ % 4 == 3;
        return d;
    };
    // The last chunk's steps in walk order, with its progress and pictures as they fall due.
    auto writeSteps = [&](const TChunk& c) {
        const uint32_t* const path = c.Path.data();
        const size_t count = c.Path.size();
        TCell* const cell = cells.data();
        const int16_t* const factor = stepFactor;
        for (size_t k = 0; k < c.Walks.size(); ++k) {
            const int i = c.I0 + int(k);
            CheckCancellation();
            if (i % step == 0 || i == maxi) report(dueOf(i));
            const TWalk& wk = c.Walks[k];
            for (size_t g = wk.First, e = wk.First + size_t(wk.Steps); g < e; ++g) {
                if (g + kAhead < count) __builtin_prefetch(&cell[path[g + kAhead]], 1);
                writeStep(cell[path[g]], factor);
            }
        }
    };
    // The steps of a chunk that land in cells [lo, hi), in walk order: each cell's writes come in
    // the order of one pass over the chunk, so the bands together write what that pass writes.
    auto writeBand = [&](const TChunk& c, size_t lo, size_t hi) {
        CheckCancellation();
        const uint32_t* const path = c.Path.data();
        const size_t count = c.Path.size(), fetched = count > kAhead ? count - kAhead : 0, span = hi - lo;
        TCell* const cell = cells.data();
        const int16_t* const factor = stepFactor;
        for (size_t g = 0; g < fetched; ++g) {
            const size_t ahead = path[g + kAhead], at = path[g];
            if (ahead - lo < span) __builtin_prefetch(&cell[ahead], 1);
            if (at - lo < span) writeStep(cell[at], factor);
        }
        for (size_t g = fetched; g < count; ++g)
            if (const size_t at = path[g]; at - lo < span) writeStep(cell[at], factor);
    };
    // The same for band b of the given number of bands, passing over only the walks that may reach
    // its cells, so that the bands together read the path about once: a move takes a walk at most a
    // pixel up or down, a clamp takes it towards its start's row (or a pixel off a start on the
    // picture's edge), and with the roundings every row it writes is within its steps and two of
    // its start's row.
    auto writeOwnBand = [&](const TChunk& c, int b, int bands, std::vector<uint32_t>& own) {
        CheckCancellation();
        const size_t lo = nCells * size_t(b) / size_t(bands), span = nCells * size_t(b + 1) / size_t(bands) - lo;
        own.clear();
        for (size_t k = 0; k < c.Walks.size(); ++k) {
            const TWalk& wk = c.Walks[k];
            const int reach = wk.Steps + 4;
            const int top = std::max(1, wk.Y0 - reach), bottom = std::min(h - 2, wk.Y0 + reach);
            const size_t from = size_t(top >> 2) * cellRow, to = size_t((bottom >> 2) + 1) * cellRow;
            if (from < lo + span && to > lo) own.push_back(uint32_t(k));
        }
        const uint32_t* const path = c.Path.data();
        TCell* const cell = cells.data();
        const int16_t* const factor = stepFactor;
        // The cells kAhead steps on, over the walks' runs.
        size_t wa = 0, ga = 0;
        auto fetchAhead = [&] {
            while (wa < own.size() && ga == size_t(c.Walks[own[wa]].Steps)) ++wa, ga = 0;
            if (wa == own.size()) return;
            if (const size_t at = path[c.Walks[own[wa]].First + ga++]; at - lo < span) __builtin_prefetch(&cell[at], 1);
        };
        for (size_t k = 0; k < kAhead; ++k) fetchAhead();
        for (const uint32_t k : own) {
            const TWalk& wk = c.Walks[k];
            for (size_t g = wk.First, e = wk.First + size_t(wk.Steps); g < e; ++g) {
                fetchAhead();
                if (const size_t at = path[g]; at - lo < span) writeStep(cell[at], factor);
            }
        }
    };
    // What a chunk written after its round brings due: the last progress step and any picture.
    auto chunkDue = [&](const TChunk& c, TDue& due) {
        for (size_t k = 0; k < c.Walks.size(); ++k) {
            const int i = c.I0 + int(k);
            if (i % step == 0 || i == maxi) {
                const TDue d = dueOf(i);
                due.Pct = d.Pct;
                due.Picture |= d.Picture;
            }
        }
    };
    constexpr int kMostBands = 4;                  // bands of step writes a round at most
    std::vector<uint32_t> ownWalks[kMostBands];  // each band's walks, kept from round to round
    beginChunk(chunks[0], 0, 1);
    for (int k = 0; k < int(chunks[0].Parts.size()); ++k) drawPart(chunks[0], k);
    joinParts(chunks[0]);
    for (int t = 0; !chunks[t % 3].Walks.empty(); ++t) {
        TChunk& cur = chunks[t % 3];
        TChunk* before = t > 0 ? &chunks[(t + 2) % 3] : nullptr;
        TChunk& after = chunks[(t + 1) % 3];
        const int nw = int(cur.Walks.size()), pieces = (nw + kPiece - 1) / kPiece;
        TDue due;
        // The threads take the items one at a time: the sequential stages come first and so go to
        // threads of their own, and no thread holds back trace pieces while it runs one of them
        // (the pool's chunks would hand out several items at once). With
        // threads to spare the step writes go in bands of tile rows and the start draws in parts,
        // joined by the part that ends last.
        const int limit = PoolThreadLimit();
        const int bands = before ? std::clamp((limit - 2) / 2, 1, kMostBands) : 0;
        beginChunk(after, cur.I0 + kChunk, std::clamp((limit - 2) / 2, 1, 4));
        const int parts = int(after.Parts.size());
        const int items = bands + parts + pieces;
        if (before) chunkDue(*before, due);
        ParallelForEach(0, items, [&](int p) {
            if (p < bands) {
                if (bands > 1) writeOwnBand(*before, p, bands, ownWalks[p]);
                else writeBand(*before, 0, nCells);
            } else if (p < bands + parts) {
                drawPart(after, p - bands);
                if (after.PartsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) joinParts(after);
            } else {
                const int q = p - bands - parts;
                trace(cur, q * kPiece, std::min(nw, (q + 1) * kPiece));
            }
        });
        report(due);
        if (after.Walks.empty()) writeSteps(cur);
    }
    sums = TPlane<uint16_t>();
    startOf = TPlane<uint16_t>();
    // The drawing's greys, where dark enough tinted towards the source's colours (P5), with the
    // source's transparency back, premultiplied into Dest a row at a time.
    const double u = P5s / 255.0;
    uint8_t* const out = Dest.pixels();
    const size_t outStride = Dest.rowBytes();
    ParallelForRange(0, h, [&](int lo, int hi) {
        std::vector<uint32_t> line(static_cast<size_t>(w));
        for (int y = lo; y < hi; ++y) {
            const uint32_t* srow = src.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int g = cells[cellAt(x, y)].Grey;
                const uint32_t sp = srow[x];
                uint32_t v = OpaqueGrey(g);
                if (P5s > 0 && g <= 200) {
                    const int c[3] = {Rc(sp), Gc(sp), Bc(sp)};
                    const int L = (30 * c[0] + 59 * c[1] + 11 * c[2]) / 100;
                    const int sat = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
                    int o[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        int target = g;
                        if (!(sat < 10 || L < 5)) {
                            double k = double(g) / L;
                            if (k < 0.7) k = 0.7 * k + 0.21;
                            const int c1 = std::clamp(RoundEven(c[ch] * k), 0, 255);
                            const double t = std::min(1.0, sat / 50.0);
                            target = RoundEven(g * (1 - t) + c1 * t);
                        }
                        o[ch] = RoundEven(g * (1 - u) + target * u);
                    }
                    v = Rgb(o[0], o[1], o[2]);
                }
                line[size_t(x)] = (v & 0x00FFFFFFu) | (sp & 0xFF000000u);
            }
            PremultiplyRows(line.data(), w, 1, out + size_t(y) * outStride, outStride);
        }
    }, 16);
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else if (host) {
        RunOnUiSync([] { EffectHost().UpdateProgressBar(101); });
    }
}
