#include "painters/U_CPToolkit.h"
#include "platform/System.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

inline float Smooth01(float t) { return t * t * (3.0f - 2.0f * t); }

// One row of BoxRows / SpanBoxH: D[x] for x in xa..xb, the running sum started for column xa.
// The three phases keep the clamped reads out of the middle of the row.
void BoxRowRun(const float* s, float* d, int W, int R, int xa, int xb) {
    const float inv = float(1.0 / double(2 * R + 1));
    double sum = 0;
    for (int k = xa - R - 1; k <= xa + R - 1; ++k) sum += double(s[std::clamp(k, 0, W - 1)]);
    int x = xa;
    for (; x <= xb && x <= R && x < W; ++x) {
        sum = sum + double(s[std::min(x + R, W - 1)]) - double(s[0]);
        d[x] = float(sum * double(inv));
    }
    for (; x <= xb && x <= W - R - 1; ++x) {
        sum = sum + double(s[x + R]) - double(s[x - R - 1]);
        d[x] = float(sum * double(inv));
    }
    for (; x <= xb; ++x) {
        sum = sum + double(s[W - 1]) - double(s[std::max(0, x - R - 1)]);
        d[x] = float(sum * double(inv));
    }
}

// Four whole rows at once: the same arithmetic per row as BoxRowRun, but four independent running
// sums, so the additions of one row do not wait for each other.
void BoxRowRun4(const float* const s[4], float* const d[4], int W, int R) {
    const double inv = double(float(1.0 / double(2 * R + 1)));
    double sum[4] = {0, 0, 0, 0};
    for (int k = -R - 1; k <= R - 1; ++k) {
        const int c = std::clamp(k, 0, W - 1);
        for (int r = 0; r < 4; ++r) sum[r] += double(s[r][c]);
    }
    int x = 0;
    for (; x <= R && x < W; ++x) {
        const int a = std::min(x + R, W - 1);
        for (int r = 0; r < 4; ++r) {
            sum[r] = sum[r] + double(s[r][a]) - double(s[r][0]);
            d[r][x] = float(sum[r] * inv);
        }
    }
    for (; x <= W - R - 1; ++x)
        for (int r = 0; r < 4; ++r) {
            sum[r] = sum[r] + double(s[r][x + R]) - double(s[r][x - R - 1]);
            d[r][x] = float(sum[r] * inv);
        }
    for (; x < W; ++x) {
        const int b = std::max(0, x - R - 1);
        for (int r = 0; r < 4; ++r) {
            sum[r] = sum[r] + double(s[r][W - 1]) - double(s[r][b]);
            d[r][x] = float(sum[r] * inv);
        }
    }
}

}  // namespace

TNoiseAxis NoiseAxis(float V) {
    const float fl = std::floor(V);
    return TNoiseAxis{int32_t(fl), Smooth01(V - fl)};
}

float ValueNoise(float X, float Y, int32_t Seed) { return ValueNoiseAt(NoiseAxis(X), NoiseAxis(Y), Seed); }

float FractalNoise(float X, float Y, int32_t Seed) {
    const double a = ValueNoise(X, Y, Seed);
    const double b = ValueNoise(float(double(X) * 2.03), float(double(Y) * 2.03), Seed + 17);
    const double c = ValueNoise(float(double(X) * 4.1), float(double(Y) * 4.1), Seed + 31);
    return float(0.57 * a + 0.29 * b + 0.14 * c);
}

float TileNoise(float X, float Y, int32_t P, int32_t Seed) {
    const TNoiseAxis ax = NoiseAxis(X), ay = NoiseAxis(Y);
    const int32_t x0 = ax.I % P, x1 = (ax.I + 1) % P, y0 = ay.I % P, y1 = (ay.I + 1) % P;
    return CPNoiseBlend(CPLatticeHash(x0, y0, Seed), CPLatticeHash(x1, y0, Seed), CPLatticeHash(x0, y1, Seed),
                        CPLatticeHash(x1, y1, Seed), ax.S, ay.S);
}

void BoxRows(const float* S, float* D, int W, int R, int YFirst, int YLast) {
    int y = YFirst;
    for (; y + 3 <= YLast; y += 4) {
        const float* s[4];
        float* d[4];
        for (int r = 0; r < 4; ++r) {
            s[r] = S + size_t(y + r) * size_t(W);
            d[r] = D + size_t(y + r) * size_t(W);
        }
        BoxRowRun4(s, d, W, R);
    }
    for (; y <= YLast; ++y) {
        const size_t o = size_t(y) * size_t(W);
        BoxRowRun(S + o, D + o, W, R, 0, W - 1);
    }
}

void BoxColumns(const float* S, float* D, int W, int H, int R, int XFirst, int XLast) {
    if (XLast < XFirst || H <= 0) return;
    const int n = XLast - XFirst + 1;
    std::vector<double> sums(size_t(n), 0.0);
    double* sm = sums.data();
    for (int k = -R - 1; k <= R - 1; ++k) {
        const float* row = S + size_t(std::clamp(k, 0, H - 1)) * size_t(W) + XFirst;
        for (int i = 0; i < n; ++i) sm[i] += double(row[i]);
    }
    const double inv = double(float(1.0 / double(2 * R + 1)));
    for (int y = 0; y < H; ++y) {
        const float* add = S + size_t(std::min(H - 1, y + R)) * size_t(W) + XFirst;
        const float* sub = S + size_t(std::max(0, y - R - 1)) * size_t(W) + XFirst;
        float* d = D + size_t(y) * size_t(W) + XFirst;
        for (int i = 0; i < n; ++i) {
            sm[i] = sm[i] + double(add[i]) - double(sub[i]);
            d[i] = float(sm[i] * inv);
        }
    }
}

void SpanBoxH(const float* S, float* D, int W, int H, int R, const int32_t* FA, const int32_t* FB) {
    for (int y = 0; y < H; ++y) {
        const size_t o = size_t(y) * size_t(W);
        float* d = D + o;
        const int a = FA[y], b = FB[y];
        if (b < a) {
            std::fill(d, d + W, 0.0f);
            continue;
        }
        const int xa = std::max(a, 0), xb = std::min(b, W - 1);
        std::fill(d, d + std::max(0, std::min(xa, W)), 0.0f);
        if (xb + 1 < W) std::fill(d + std::max(0, xb + 1), d + W, 0.0f);
        if (xa <= xb) BoxRowRun(S + o, d, W, R, xa, xb);
    }
}

void SpanBoxV(const float* S, float* D, int W, int H, int R, const int32_t* FA, const int32_t* FB,
              std::vector<double>& Sums) {
    if (W <= 0 || H <= 0) return;
    if (int64_t(Sums.size()) < W) Sums.resize(size_t(W) + size_t(W / 4));
    std::fill(Sums.begin(), Sums.begin() + W, 0.0);
    double* sm = Sums.data();
    const double inv = double(float(1.0 / double(2 * R + 1)));
    auto clampSpan = [W](int a, int b, int& xa, int& xb) {
        xa = std::max(a, 0);
        xb = std::min(b, W - 1);
        return a <= b && xa <= xb;
    };
    int xa = 0, xb = -1;
    if (clampSpan(FA[0], FB[0], xa, xb))
        for (int k = -R - 1; k <= R - 1; ++k) {
            const float* row = S + size_t(std::clamp(k, 0, H - 1)) * size_t(W);
            for (int x = xa; x <= xb; ++x) sm[x] += double(row[x]);
        }
    int pb = FA[0], pc = FB[0];  // the previous row's span (row 0's for row 0)
    for (int y = 0; y < H; ++y) {
        const int p = FA[y], q = FB[y];
        int ba, bb;
        if (clampSpan(pb, pc, ba, bb)) {
            const bool cur = p <= q;
            for (int x = ba; x <= bb; ++x)
                if (!cur || x < p || x > q) sm[x] = 0;
        }
        float* d = D + size_t(y) * size_t(W);
        int ca, cb;
        if (!clampSpan(p, q, ca, cb)) {
            std::fill(d, d + W, 0.0f);
        } else {
            std::fill(d, d + ca, 0.0f);
            std::fill(d + cb + 1, d + W, 0.0f);
            const float* add = S + size_t(std::min(H - 1, y + R)) * size_t(W);
            const float* sub = S + size_t(std::max(0, y - R - 1)) * size_t(W);
            for (int x = ca; x <= cb; ++x) {
                sm[x] = sm[x] + double(add[x]) - double(sub[x]);
                d[x] = float(sm[x] * inv);
            }
        }
        pb = p;
        pc = q;
    }
}

int BoxBlurHBands(int W, int H, const TOPTeam* Team) {
    if (!Team || Team->Size() <= 1 || int64_t(W) * H <= 19999) return 1;
    return std::min(H, 2 * Team->Size());
}

int BoxBlurVBands(int W, int H, const TOPTeam* Team) {
    if (!Team || Team->Size() <= 1 || int64_t(W) * H <= 19999 || W < 64) return 1;
    return std::min(W / 32, 2 * Team->Size());
}

void BoxBlurH(const float* S, float* D, int W, int H, int R, TOPTeam* Team) {
    const int n = BoxBlurHBands(W, H, Team);
    if (n <= 1) {
        BoxRows(S, D, W, R, 0, H - 1);
        return;
    }
    Team->Run(n, [&](int k) { BoxRows(S, D, W, R, int(int64_t(k) * H / n), int(int64_t(k + 1) * H / n) - 1); });
}

void BoxBlurV(const float* S, float* D, int W, int H, int R, TOPTeam* Team) {
    const int n = BoxBlurVBands(W, H, Team);
    if (n <= 1) {
        BoxColumns(S, D, W, H, R, 0, W - 1);
        return;
    }
    Team->Run(n, [&](int k) { BoxColumns(S, D, W, H, R, int(int64_t(k) * W / n), int(int64_t(k + 1) * W / n) - 1); });
}

bool GaussBoxRadii(float Sigma, int Radii[3]) {
    Radii[0] = Radii[1] = Radii[2] = 0;
    if (!(Sigma >= 0.4f)) return false;
    const double s2 = double(Sigma) * double(Sigma);
    int wl = int(std::floor(std::sqrt(12.0 * s2 / 3.0 + 1.0)));
    if (wl % 2 == 0) --wl;
    const float ss = 12.0f * Sigma * Sigma;
    const float fw = float(wl);
    const float num = ss - 3.0f * fw * fw - 12.0f * fw - 9.0f;
    const float den = -4.0f * fw - 4.0f;
    const int m = platform::RoundI(double(num / den));
    for (int i = 0; i < 3; ++i) Radii[i] = i < m ? (wl - 1) / 2 : (wl + 1) / 2;
    return true;
}

namespace {

// One row step of the column pass: Sums[i] gains Add[i], loses Sub[i]; D[i] := Sums[i] * Inv. Add
// may be D itself (the clamped last row): each i is read before it is written.
void ColumnStep(double* Sums, const float* Add, const float* Sub, float* D, int N, double Inv) {
    for (int i = 0; i < N; ++i) {
        Sums[i] = Sums[i] + double(Add[i]) - double(Sub[i]);
        D[i] = float(Sums[i] * Inv);
    }
}

// The same step four columns at a time; the operations of each column are those of ColumnStep.
__attribute__((target("avx2"))) void ColumnStepAvx2(double* Sums, const float* Add, const float* Sub, float* D, int N,
                                                    double Inv) {
    const __m256d inv = _mm256_set1_pd(Inv);
    int i = 0;
    for (; i + 4 <= N; i += 4) {
        __m256d s = _mm256_loadu_pd(Sums + i);
        s = _mm256_add_pd(s, _mm256_cvtps_pd(_mm_loadu_ps(Add + i)));
        s = _mm256_sub_pd(s, _mm256_cvtps_pd(_mm_loadu_ps(Sub + i)));
        _mm256_storeu_pd(Sums + i, s);
        _mm_storeu_ps(D + i, _mm256_cvtpd_ps(_mm256_mul_pd(s, inv)));
    }
    ColumnStep(Sums + i, Add + i, Sub + i, D + i, N - i, Inv);
}

// ColumnStep on a row D that the window still has to drop later: its values go to Keep first. Add
// may be D: each i is read before it is written.
void ColumnStepKeep(double* Sums, const float* Add, const float* Sub, float* D, float* Keep, int N, double Inv) {
    for (int i = 0; i < N; ++i) {
        Keep[i] = D[i];
        Sums[i] = Sums[i] + double(Add[i]) - double(Sub[i]);
        D[i] = float(Sums[i] * Inv);
    }
}

__attribute__((target("avx2"))) void ColumnStepKeepAvx2(double* Sums, const float* Add, const float* Sub, float* D,
                                                        float* Keep, int N, double Inv) {
    const __m256d inv = _mm256_set1_pd(Inv);
    int i = 0;
    for (; i + 4 <= N; i += 4) {
        const __m128 old = _mm_loadu_ps(D + i);
        __m256d s = _mm256_load_pd(Sums + i);
        s = _mm256_add_pd(s, _mm256_cvtps_pd(_mm_loadu_ps(Add + i)));
        s = _mm256_sub_pd(s, _mm256_cvtps_pd(_mm_loadu_ps(Sub + i)));
        _mm_storeu_ps(Keep + i, old);
        _mm256_store_pd(Sums + i, s);
        _mm_storeu_ps(D + i, _mm256_cvtpd_ps(_mm256_mul_pd(s, inv)));
    }
    ColumnStepKeep(Sums + i, Add + i, Sub + i, D + i, Keep + i, N - i, Inv);
}

// 8 x 8 floats: rows of Src (Src + r * SrcStride) become columns of Dst (Dst + c * DstStride).
__attribute__((target("avx2"))) void Transpose8x8(const float* Src, size_t SrcStride, float* Dst, size_t DstStride) {
    __m256 r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(Src + size_t(i) * SrcStride);
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        r[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(Dst + size_t(i) * DstStride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x20));
        _mm256_storeu_ps(Dst + size_t(i + 4) * DstStride, _mm256_permute2f128_ps(r[i], r[i + 4], 0x31));
    }
}

// Columns kept by the row blocks of BoxRowsBlockInPlaceAvx2: a power of two holding the 2R + 1
// columns of a window, the one about to be dropped and two blocks of eight read ahead.
int RowRingColumns(int R) {
    int m = 32;
    while (m < 2 * R + 17) m *= 2;
    return m;
}

// G rows of BoxRows in place (G = 8 or 16): the rows are turned, eight columns at a time, into
// G-wide columns held in a ring of RowRingColumns(R) (Ring: that many times G floats), just ahead
// of the window; the running sums go down them exactly as down columns (sum + S[min(x + R, W - 1)]
// - S[max(0, x - R - 1)] is what the three phases of a row compute), in G / 4 independent chains
// held in registers, and each finished block of eight is turned back at once. Only the ring and
// the G rows are touched, so both stay in the core's caches however wide the rows are.
template <int G>
__attribute__((target("avx2"))) void BoxRowsBlockInPlaceAvx2(float* P, int W, int R, float* Ring) {
    constexpr int C = G / 4;
    const int w8 = W & ~7;
    const int mask = RowRingColumns(R) - 1;
    int loaded = 0;  // columns 0 .. loaded - 1 have been turned into the ring
    auto loadTo = [&](int upto) {
        upto = std::min(upto, W);
        for (; loaded < upto && loaded < w8; loaded += 8)  // loaded stays a multiple of 8 here
            for (int g = 0; g < G; g += 8)
                Transpose8x8(P + size_t(g) * size_t(W) + size_t(loaded), size_t(W),
                             Ring + size_t(loaded & mask) * G + g, G);
        for (; loaded < upto; ++loaded)
            for (int r = 0; r < G; ++r) Ring[size_t(loaded & mask) * G + size_t(r)] = P[size_t(r) * size_t(W) + size_t(loaded)];
    };
    auto column = [&](int x) { return Ring + size_t(x & mask) * G; };
    loadTo(R);
    __m256d s[C];
    for (int c = 0; c < C; ++c) s[c] = _mm256_setzero_pd();
    for (int k = -R - 1; k <= R - 1; ++k) {
        const float* col = column(std::clamp(k, 0, W - 1));
        for (int c = 0; c < C; ++c) s[c] = _mm256_add_pd(s[c], _mm256_cvtps_pd(_mm_load_ps(col + 4 * c)));
    }
    const __m256d inv = _mm256_set1_pd(double(float(1.0 / double(2 * R + 1))));
    alignas(32) float out[8 * G];
    for (int x0 = 0; x0 < W; x0 += 8) {
        loadTo(x0 + 8 + R);
        const int n = std::min(8, W - x0);
        for (int j = 0; j < n; ++j) {
            const int x = x0 + j;
            const float* add = column(std::min(W - 1, x + R));
            const float* sub = column(std::max(0, x - R - 1));
            __m128 v[C];
            for (int c = 0; c < C; ++c) {
                s[c] = _mm256_add_pd(s[c], _mm256_cvtps_pd(_mm_load_ps(add + 4 * c)));
                s[c] = _mm256_sub_pd(s[c], _mm256_cvtps_pd(_mm_load_ps(sub + 4 * c)));
                v[c] = _mm256_cvtpd_ps(_mm256_mul_pd(s[c], inv));
            }
            // stored eight at a time, as the turn back loads them, so its loads take the values
            // straight from the store queue
            for (int c = 0; c < C; c += 2)
                _mm256_store_ps(out + j * G + 4 * c, _mm256_insertf128_ps(_mm256_castps128_ps256(v[c]), v[c + 1], 1));
        }
        if (n == 8)
            for (int g = 0; g < G; g += 8) Transpose8x8(out + g, G, P + size_t(g) * size_t(W) + x0, size_t(W));
        else
            for (int j = 0; j < n; ++j)
                for (int r = 0; r < G; ++r) P[size_t(r) * size_t(W) + size_t(x0 + j)] = out[j * G + r];
    }
}

// Scratch of the in-place row passes, one per thread, kept between calls; 64-byte aligned.
float* RowScratch(size_t Floats) {
    thread_local std::unique_ptr<float[], void (*)(float*)> scratch(nullptr, [](float* p) { std::free(p); });
    thread_local size_t size = 0;
    if (size < Floats) {
        const size_t bytes = (Floats * sizeof(float) + 63) & ~size_t(63);
        scratch.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
        if (!scratch) throw std::bad_alloc();
        size = Floats;
    }
    return scratch.get();
}

// BoxRows with S = D: rows in blocks of 16 and 8 (AVX2), then four at a time copied out first, so
// each row reads its own values.
void BoxRowsInPlace(float* P, int W, int R, int YFirst, int YLast) {
    const bool avx2 = platform::CpuHasAvx2();
    float* scratch = RowScratch(std::max(size_t(4) * size_t(W), avx2 ? size_t(16) * size_t(RowRingColumns(R)) : 0));
    int y = YFirst;
    if (avx2) {
        for (; y + 15 <= YLast; y += 16) BoxRowsBlockInPlaceAvx2<16>(P + size_t(y) * size_t(W), W, R, scratch);
        for (; y + 7 <= YLast; y += 8) BoxRowsBlockInPlaceAvx2<8>(P + size_t(y) * size_t(W), W, R, scratch);
    }
    for (; y + 3 <= YLast; y += 4) {
        const float* s[4];
        float* d[4];
        for (int r = 0; r < 4; ++r) {
            d[r] = P + size_t(y + r) * size_t(W);
            std::memcpy(scratch + size_t(r) * size_t(W), d[r], size_t(W) * sizeof(float));
            s[r] = scratch + size_t(r) * size_t(W);
        }
        BoxRowRun4(s, d, W, R);
    }
    for (; y <= YLast; ++y) {
        float* d = P + size_t(y) * size_t(W);
        std::memcpy(scratch, d, size_t(W) * sizeof(float));
        BoxRowRun(scratch, d, W, R, 0, W - 1);
    }
}

// BoxColumns with S = D over columns XFirst..XLast, a few rows at a time: Rows(y0, y1) writes rows
// y0..y1 - 1 and is called for consecutive ranges from row 0. Writing row y needs the input rows up
// to min(H - 1, y + R) and changes nothing below y + 1. Row y is written once the sums have taken
// it in; the rows the window still has to drop (y - R - 1, and row 0 while y <= R) are kept in a
// ring of R + 2 rows, so no second plane is needed and the arithmetic is that of BoxColumns.
class TColumnsInPlace {
public:
    TColumnsInPlace(float* P, int W, int H, int R, int XFirst, int XLast)
        : P_(P + XFirst), W_(W), H_(H), R_(R), N_(XLast - XFirst + 1), RingRows_(std::min(R + 2, H)),
          Inv_(double(float(1.0 / double(2 * R + 1)))) {}

    void Rows(int Y0, int Y1) {
        if (N_ <= 0 || Y1 <= Y0) return;
        const size_t n = size_t(N_);
        if (Y0 == 0) {
            // every ring row is written before it is read
            const size_t bytes = (n * sizeof(double) + 63) & ~size_t(63);
            sums_.reset(static_cast<double*>(std::aligned_alloc(64, bytes)));
            ring_.reset(new float[size_t(RingRows_) * n]);
            if (!sums_) throw std::bad_alloc();
            std::fill(sums_.get(), sums_.get() + n, 0.0);
            row0_.assign(At(0), At(0) + n);
            for (int k = -R_ - 1; k <= R_ - 1; ++k) {
                const float* row = At(std::clamp(k, 0, H_ - 1));
                for (size_t i = 0; i < n; ++i) sums_[i] += double(row[i]);
            }
        }
        const bool avx2 = platform::CpuHasAvx2();
        const bool keep = RingRows_ == R_ + 2;
        double* sums = sums_.get();
        for (int y = Y0; y < Y1; ++y) {
            float* d = At(y);
            const int drop = y - R_ - 1;
            // A ring shorter than R + 2 rows means H <= R + 1: every dropped row is then row 0.
            const float* sub = drop <= 0 ? row0_.data() : ring_.get() + size_t(drop % RingRows_) * n;
            const float* add = At(std::min(H_ - 1, y + R_));
            if (keep) {
                float* kept = ring_.get() + size_t(y % RingRows_) * n;
                if (avx2)
                    ColumnStepKeepAvx2(sums, add, sub, d, kept, N_, Inv_);
                else
                    ColumnStepKeep(sums, add, sub, d, kept, N_, Inv_);
            } else if (avx2) {
                ColumnStepAvx2(sums, add, sub, d, N_, Inv_);
            } else {
                ColumnStep(sums, add, sub, d, N_, Inv_);
            }
        }
        if (Y1 >= H_) {  // done: the next pass may reuse the memory
            ring_.reset();
            sums_.reset();
            std::vector<float>().swap(row0_);
        }
    }

private:
    struct TFree {
        void operator()(double* p) const { std::free(p); }
    };
    float* At(int y) const { return P_ + size_t(y) * size_t(W_); }
    float* P_;
    int W_, H_, R_, N_, RingRows_;
    double Inv_;
    std::unique_ptr<double[], TFree> sums_;
    std::unique_ptr<float[]> ring_;
    std::vector<float> row0_;
};

// One box pass of GaussBlur and how many rows of the plane it has finished.
struct TGaussStage {
    int R = 0;
    bool Vertical = false;
    int Done = 0;
    std::vector<TColumnsInPlace> Bands;  // vertical passes: one per column band
};

}  // namespace

// The six passes run as a pipeline down the plane, each a few rows behind the one before, so the
// rows in work stay in cache instead of the whole plane being read and written six times. A pass
// only works on rows its predecessor has finished, and a column pass only writes rows its successor
// has not reached, so every value is computed by the same operations as pass after pass. With a
// team, each round gives every pass its rows at once (row blocks and column bands as items).
void GaussBlur(float* P, int W, int H, float Sigma, TOPTeam* Team) {
    int radii[3];
    if (W <= 0 || H <= 0 || !GaussBoxRadii(Sigma, radii)) return;
    const bool team = BoxBlurHBands(W, H, Team) > 1;
    // One column band per member at most: each step of a column pass then runs along longer
    // stretches of its rows, which costs less per column than more and narrower bands.
    const int nv = std::min(BoxBlurVBands(W, H, Team), Team ? Team->Size() : 1);
    // Rows per round; the passes then hold about 2 * (sum of radii) + 6 * chunk rows in work. Where
    // that outgrows the caches (large sigma on wide planes) the passes run one after the other.
    int chunk = team ? 32 : 16;
    const int64_t window = int64_t(2 * (radii[0] + radii[1] + radii[2]) + 6 * chunk) * W * int64_t(sizeof(float));
    if (window > (int64_t(8) << 20)) chunk = H;
    // Column bands start on 16 columns, so no cache line is shared by two bands (they are at least
    // 32 columns wide).
    auto bandX = [&](int k) { return k >= nv ? W : int(int64_t(k) * W / nv) & ~15; };
    std::vector<TGaussStage> stages;
    for (int r : radii) {
        if (r < 1) continue;
        stages.push_back({r, false, 0, {}});
        TGaussStage v{r, true, 0, {}};
        for (int k = 0; k < nv; ++k) v.Bands.emplace_back(P, W, H, r, bandX(k), bandX(k + 1) - 1);
        stages.push_back(std::move(v));
    }
    if (stages.empty()) return;
    const int ns = int(stages.size());
    // The rows pass s may finish now, given the rows its predecessor has finished.
    auto reach = [&](int s) {
        const TGaussStage& st = stages[size_t(s)];
        const int avail = s == 0 ? H : stages[size_t(s) - 1].Done;
        const int can = !st.Vertical || avail >= H ? avail : std::max(0, avail - st.R);
        return std::min(can, st.Done + chunk);
    };
    auto work = [&](int s, int y0, int y1, int band) {
        TGaussStage& st = stages[size_t(s)];
        if (st.Vertical)
            st.Bands[size_t(band)].Rows(y0, y1);
        else
            BoxRowsInPlace(P, W, st.R, y0, y1 - 1);
    };
    if (!team) {
        while (stages.back().Done < H)
            for (int s = 0; s < ns; ++s) {
                const int to = reach(s);
                work(s, stages[size_t(s)].Done, to, 0);
                stages[size_t(s)].Done = to;
            }
        return;
    }
    // With a team the rounds are fixed in advance (they depend on the radii and the plane only) and
    // run as a wavefront inside one job of one item per member, with no barrier between rounds:
    // round r of a pass may start once the pass has finished its rounds before r and its
    // predecessor its rounds before r too (the rows it reads), and once its successor has finished
    // the rounds before r - 1, so no pass runs far ahead of the rest and out of the caches. Rows a
    // round writes are never read by an older round of a later pass (the reach above keeps them
    // apart), so the order of rounds of different passes does not change any value. A member takes
    // the ready items of its own column band (its sums and ring stay in its core's caches) and its
    // share of the row blocks first, then any ready item. A member that starts late or not at all
    // holds up nobody: the others take its items.
    struct TItem {
        int Y0, Y1, Band, Owner;
    };
    const int members = Team->Size();
    std::vector<TItem> items;
    std::vector<int> groupEnd;  // group g = round * ns + pass: items groupEnd[g - 1] .. groupEnd[g] - 1
    {
        int rowItem = 0;
        std::vector<int> to(static_cast<size_t>(ns));
        while (stages.back().Done < H) {
            for (int s = 0; s < ns; ++s) to[size_t(s)] = reach(s);
            for (int s = 0; s < ns; ++s) {
                const TGaussStage& st = stages[size_t(s)];
                if (st.Vertical) {
                    if (to[size_t(s)] > st.Done)
                        for (int k = 0; k < nv; ++k) items.push_back({st.Done, to[size_t(s)], k, int(int64_t(k) * members / nv)});
                } else {
                    for (int y = st.Done; y < to[size_t(s)]; y += 16)
                        items.push_back({y, std::min(y + 16, to[size_t(s)]), 0, rowItem++ % members});
                }
                groupEnd.push_back(int(items.size()));
            }
            for (int s = 0; s < ns; ++s) stages[size_t(s)].Done = to[size_t(s)];
        }
    }
    const int rounds = int(groupEnd.size()) / ns;
    auto first = [&](int g) { return g == 0 ? 0 : groupEnd[size_t(g) - 1]; };
    auto empty = [&](int g) { return first(g) == groupEnd[size_t(g)]; };
    // The first round of pass s from r on that is not finished (rounds without items count as finished).
    auto unfinished = [&](int s, int r) {
        while (r < rounds && empty(r * ns + s)) ++r;
        return r;
    };
    std::unique_ptr<std::atomic<int>[]> taken(new std::atomic<int>[items.size()]);
    std::unique_ptr<std::atomic<int>[]> left(new std::atomic<int>[groupEnd.size()]);
    std::unique_ptr<std::atomic<int>[]> passDone(new std::atomic<int>[size_t(ns)]);  // rounds finished in turn
    for (size_t i = 0; i < items.size(); ++i) taken[i].store(0, std::memory_order_relaxed);
    for (int g = 0; g < int(groupEnd.size()); ++g) left[size_t(g)].store(groupEnd[size_t(g)] - first(g), std::memory_order_relaxed);
    for (int s = 0; s < ns; ++s) passDone[size_t(s)].store(unfinished(s, 0), std::memory_order_relaxed);
    std::atomic<int> takenCount{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto ready = [&](int s, int r) {
        return passDone[size_t(s)].load(std::memory_order_acquire) >= r &&
               (s == 0 || passDone[size_t(s) - 1].load(std::memory_order_acquire) >= r) &&
               (s == ns - 1 || passDone[size_t(s) + 1].load(std::memory_order_acquire) >= r - 1);
    };
    auto run = [&](int g, int i) {
        const int s = g % ns, r = g / ns;
        try {
            if (!failed.load(std::memory_order_relaxed)) work(s, items[size_t(i)].Y0, items[size_t(i)].Y1, items[size_t(i)].Band);
        } catch (...) {
            std::lock_guard<std::mutex> lk(errorMutex);
            if (!error) error = std::current_exception();
            failed.store(true);
        }
        if (left[size_t(g)].fetch_sub(1, std::memory_order_acq_rel) == 1)
            passDone[size_t(s)].store(unfinished(s, r + 1), std::memory_order_release);
    };
    Team->Run(members, [&](int m) {
        int low = 0;  // rounds before low have every item taken
        for (int spin = 0; !failed.load(std::memory_order_relaxed) && takenCount.load(std::memory_order_relaxed) < int(items.size());) {
            CallOPPauseHook();
            int found = -1, group = -1;
            int top = 0;
            for (int s = 0; s < ns; ++s) top = std::max(top, passDone[size_t(s)].load(std::memory_order_relaxed));
            for (int own = 1; own >= 0 && found < 0; --own)
                for (int r = low; r <= std::min(top, rounds - 1) && found < 0; ++r)
                    for (int s = 0; s < ns && found < 0; ++s) {
                        const int g = r * ns + s;
                        if (empty(g) || !ready(s, r)) continue;
                        for (int i = first(g); i < groupEnd[size_t(g)]; ++i)
                            if ((own == 0 || items[size_t(i)].Owner == m) && taken[size_t(i)].load(std::memory_order_relaxed) == 0 &&
                                taken[size_t(i)].exchange(1, std::memory_order_relaxed) == 0) {
                                found = i;
                                group = g;
                                break;
                            }
                    }
            if (found >= 0) {
                takenCount.fetch_add(1, std::memory_order_relaxed);
                run(group, found);
                spin = 0;
            } else if (++spin < 4000) {
                platform::CpuRelax();
            } else {
                std::this_thread::yield();
            }
            while (low < rounds) {
                const int b = first(low * ns), e = groupEnd[size_t(low * ns + ns - 1)];
                int i = b;
                while (i < e && taken[size_t(i)].load(std::memory_order_relaxed) != 0) ++i;
                if (i < e) break;
                ++low;
            }
        }
    });
    if (error) std::rethrow_exception(error);
}

TCPPlane GaussBlurred(const float* P, int W, int H, float Sigma, TOPTeam* Team) {
    const size_t w = size_t(std::max(W, 0));
    TCPPlane r(w * size_t(std::max(H, 0)));
    // Copied in row bands, so that a fresh plane's pages are faulted in by the whole team.
    ParBands(Team, H, [&](int y0, int y1) { std::copy(P + size_t(y0) * w, P + size_t(y1 + 1) * w, r.data() + size_t(y0) * w); });
    GaussBlur(r.data(), W, H, Sigma, Team);
    return r;
}

namespace {
inline float LabF(float t) {
    if (t > 0.008856f) {
        int32_t bits;
        std::memcpy(&bits, &t, 4);
        bits = bits / 3 + 709921077;
        float c;
        std::memcpy(&c, &bits, 4);
        c = c - (c * c * c - t) / (3.0f * c * c);
        c = c - (c * c * c - t) / (3.0f * c * c);
        return c;
    }
    return float(7.787 * double(t) + 0.13793103448275862);
}
}  // namespace

void RGBToLab(float R, float G, float B, float& L, float& A, float& B2) {
    const double r = R, g = G, b = B;
    const float x = float((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.9505);
    const float y = float(0.2126 * r + 0.7152 * g + 0.0722 * b);
    const float z = float((0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.089);
    const float fx = LabF(x), fy = LabF(y), fz = LabF(z);
    L = float(116.0 * double(fy) - 16.0);
    A = float(500.0 * (double(fx) - double(fy)));
    B2 = float(200.0 * (double(fy) - double(fz)));
}

namespace {

// LabF of four values with its operations: the bit guess (bits / 3 truncates, and the Double
// quotient of a 31-bit integer by 3 never rounds up to the next integer), two Newton steps in
// Single, and the linear part in Double below the threshold.
__attribute__((target("avx2"))) __m128 LabF4(__m128 t) {
    const __m128i bits = _mm_castps_si128(t);
    const __m128i third = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(bits), _mm256_set1_pd(3.0)));
    __m128 c = _mm_castsi128_ps(_mm_add_epi32(third, _mm_set1_epi32(709921077)));
    const __m128 three = _mm_set1_ps(3.0f);
    for (int k = 0; k < 2; ++k) {
        const __m128 cc = _mm_mul_ps(c, c);
        c = _mm_sub_ps(c, _mm_div_ps(_mm_sub_ps(_mm_mul_ps(cc, c), t), _mm_mul_ps(_mm_mul_ps(three, c), c)));
    }
    const __m128 lin = _mm256_cvtpd_ps(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(7.787), _mm256_cvtps_pd(t)), _mm256_set1_pd(0.13793103448275862)));
    return _mm_blendv_ps(lin, c, _mm_cmpgt_ps(t, _mm_set1_ps(0.008856f)));
}

// kr * r + kg * g + kb * b, added left to right.
__attribute__((target("avx2"))) inline __m256d Mix3(double kr, __m256d r, double kg, __m256d g, double kb, __m256d b) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kr), r), _mm256_mul_pd(_mm256_set1_pd(kg), g)),
                         _mm256_mul_pd(_mm256_set1_pd(kb), b));
}

__attribute__((target("avx2"))) void RGBToLab4Avx2(const float* R, const float* G, const float* B, float* L, float* A,
                                                   float* B2) {
    const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(R)), g = _mm256_cvtps_pd(_mm_loadu_ps(G)),
                  b = _mm256_cvtps_pd(_mm_loadu_ps(B));
    const __m128 x = _mm256_cvtpd_ps(_mm256_div_pd(Mix3(0.4124, r, 0.3576, g, 0.1805, b), _mm256_set1_pd(0.9505)));
    const __m128 y = _mm256_cvtpd_ps(Mix3(0.2126, r, 0.7152, g, 0.0722, b));
    const __m128 z = _mm256_cvtpd_ps(_mm256_div_pd(Mix3(0.0193, r, 0.1192, g, 0.9505, b), _mm256_set1_pd(1.089)));
    const __m256d fx = _mm256_cvtps_pd(LabF4(x)), fy = _mm256_cvtps_pd(LabF4(y)), fz = _mm256_cvtps_pd(LabF4(z));
    _mm_storeu_ps(L, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116.0), fy), _mm256_set1_pd(16.0))));
    _mm_storeu_ps(A, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_set1_pd(500.0), _mm256_sub_pd(fx, fy))));
    _mm_storeu_ps(B2, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_set1_pd(200.0), _mm256_sub_pd(fy, fz))));
}

}  // namespace

void RGBToLabN(const float* R, const float* G, const float* B, float* L, float* A, float* B2, int N) {
    int i = 0;
    if (platform::CpuHasAvx2())
        for (; i + 4 <= N; i += 4) RGBToLab4Avx2(R + i, G + i, B + i, L + i, A + i, B2 + i);
    for (; i < N; ++i) RGBToLab(R[i], G[i], B[i], L[i], A[i], B2[i]);
}

int ParBandCount(const TOPTeam* Team, int ACount) {
    if (ACount <= 0) return 0;
    if (!Team || Team->Size() < 2 || ACount < 2) return 1;
    return std::min(ACount, 3 * Team->Size());
}

void ParBands(TOPTeam* Team, int ACount, const std::function<void(int, int)>& P) {
    const int n = ParBandCount(Team, ACount);
    if (n <= 0) return;
    if (n == 1) {
        P(0, ACount - 1);
        return;
    }
    // One pointer captured: the team's callable stays in place and a banded pass allocates nothing.
    const struct {
        const std::function<void(int, int)>* p;
        int count, n;
    } c{&P, ACount, n}, *pc = &c;
    Team->Run(n, [pc](int k) {
        (*pc->p)(int(int64_t(k) * pc->count / pc->n), int(int64_t(k + 1) * pc->count / pc->n) - 1);
    });
}
