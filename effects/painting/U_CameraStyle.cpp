#include "effects/painting/U_CameraStyle.h"
#include "core/U_ParallelFor.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include "platform/VectorTranspose.h"
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <numbers>

TCameraStyleParams CameraStyleDefaultParams(bool AIllustration) {
    TCameraStyleParams p;
    if (AIllustration) p.Saturation = 1.15f;
    return p;
}

float SliderFactor(int V) {
    const int v = std::clamp(V, 0, 100);
    return float(std::exp2(double(v - 50) / 50.0));
}

TCameraStyleParams CameraStyleParamsFromUI(bool AIllustration, int P1, int P2, int P3, int P4, int P5) {
    TCameraStyleParams p = CameraStyleDefaultParams(AIllustration);
    const int S = std::clamp(P2, 0, 100), E = std::clamp(P4, 0, 100);
    p.Scale = SliderFactor(P1);
    p.PreBlur = p.PreBlur * (float(S) / 100.0f + 0.5f);
    p.BilateralRange = p.BilateralRange * float(S) / 50.0f;
    if (S == 0) p.BilateralPasses = 0;
    if (AIllustration) {
        p.LineSigma = p.LineSigma * SliderFactor(P3);
        p.LineStrength = std::min(1.0f, float(E) / 20.0f);
        if (E < 50) p.LineEps = p.LineEps * float(std::exp2(double(50 - E) / 25.0));
        else p.LineEps = p.LineEps * float(100 - E) / 50.0f;
        p.LinePhi = p.LinePhi * SliderFactor(E);
    } else {
        p.DabLength = p.DabLength * SliderFactor(P3);
        if (E < 50) {
            p.Sharpen1Amount = p.Sharpen1Amount * float(E) / 50.0f;
            p.Sharpen2Amount = -0.6f * float(50 - E) / 50.0f;
        } else {
            p.Sharpen2Amount = 1.5f * float(E - 50) / 50.0f;
        }
    }
    p.Saturation = p.Saturation * float(std::clamp(P5, 0, 100)) / 50.0f;
    return p;
}

float CameraStyleScale(int W, int H, int MaxSize, float Scale) {
    const int longer = std::max(W, H);
    // A reference shorter than the picture itself would only blow up the noise lattice.
    const int m = std::max(MaxSize, longer);
    float F = float(double(m) / 1138.0 * double(Scale));
    // Scale is 0.5..2 from the sliders; a lower one is raised so the lattice stays bounded.
    const float lowest = float(double(longer) / 4552.0);
    if (!(F >= lowest)) F = lowest;
    if (!(F > 0)) F = 1.0f / 1138.0f;
    return F;
}

namespace camstyle {

int TRowRunner::ChunkRows() const { return std::max(8, 400000 / std::max(1, w_)); }

void TRowRunner::Rows(int Count, const std::function<void(int)>& Body) {
    const int C = ChunkRows();
    for (int start = 0; start < Count; start += C) {
        const int stop = std::min(start + C, Count);
        ParallelForRange(start, stop, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) Body(y);
        });
        const int p = lo_ + int(int64_t(hi_ - lo_) * stop / Count);
        done_ = std::max(done_, p);
        if (progress_) progress_(done_);
    }
}

int Reflect(int N, int i) {
    if (N <= 1) return 0;
    while (i < 0 || i >= N) i = i < 0 ? -i : 2 * N - 2 - i;
    return i;
}

namespace {

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

inline int Rf(int N, int i) { return i >= 0 && i < N ? i : Reflect(N, i); }

// The four neighbours and weights of a point clamped into the plane (NaN counts as 0).
struct TCell {
    int X0, Y0, X1, Y1;
    float Dx, Dy;
};

[[gnu::always_inline]] inline TCell Cell(int W, int H, float fx, float fy) {
    if (!(fx >= 0)) fx = 0;
    if (!(fy >= 0)) fy = 0;
    fx = std::min(fx, float(W - 1));
    fy = std::min(fy, float(H - 1));
    const int x0 = int(fx), y0 = int(fy);
    const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
    const float dx = fx - float(x0), dy = fy - float(y0);
    return {x0, y0, x1, y1, dx, dy};
}

// The sample in the order (V00 (1 - dx) + V10 dx) (1 - dy) + (V01 (1 - dx) + V11 dx) dy.
[[gnu::always_inline]] inline float Sample(const float* V, int C, int c, int W, int H, float fx, float fy) {
    const TCell q = Cell(W, H, fx, fy);
    const int x0 = q.X0, y0 = q.Y0, x1 = q.X1, y1 = q.Y1;
    const float dx = q.Dx, dy = q.Dy;
    auto v = [&](int x, int y) { return V[(size_t(y) * W + x) * C + c]; };
    return (v(x0, y0) * (1 - dx) + v(x1, y0) * dx) * (1 - dy) + (v(x0, y1) * (1 - dx) + v(x1, y1) * dx) * dy;
}

// The same for the three channels of a colour plane at once.
[[gnu::always_inline]] inline void Sample3(const float* V, int W, int H, float fx, float fy, float* out) {
    const TCell q = Cell(W, H, fx, fy);
    const int x0 = q.X0, y0 = q.Y0, x1 = q.X1, y1 = q.Y1;
    const float dx = q.Dx, dy = q.Dy;
    const float* a = V + (size_t(y0) * W + x0) * 3;
    const float* b = V + (size_t(y0) * W + x1) * 3;
    const float* c = V + (size_t(y1) * W + x0) * 3;
    const float* d = V + (size_t(y1) * W + x1) * 3;
    for (int k = 0; k < 3; ++k) out[k] = (a[k] * (1 - dx) + b[k] * dx) * (1 - dy) + (c[k] * (1 - dx) + d[k] * dx) * dy;
}

constexpr double kTwoPow32 = 4294967296.0;

}  // namespace

float Bilinear(const float* V, int W, int H, int C, int c, float fx, float fy) { return Sample(V, C, c, W, H, fx, fy); }

std::vector<float> GaussianKernel(float Sigma, int& R) {
    R = platform::RoundI(double(8.0f * Sigma + 1.0f)) / 2;
    if (R < 0) R = 0;
    std::vector<float> k(size_t(2 * R + 1));
    float sum = 0;
    for (int i = -R; i <= R; ++i) {
        const float v = std::exp(-float(i * i) / (2.0f * Sigma * Sigma));
        k[size_t(i + R)] = v;
        sum += v;
    }
    for (float& v : k) v = v / sum;
    return k;
}

uint32_t Hash(int32_t X, int32_t Y, int32_t S) {
    uint32_t h = uint32_t(X) * 374761393u + uint32_t(Y) * 668265263u + uint32_t(S) * 2246822519u;
    h ^= h >> 16;
    h *= 2246822507u;
    h ^= h >> 13;
    h *= 3266489909u;
    h ^= h >> 16;
    return h;
}

namespace {

// A copy of a plane made by rows on the pool: a plain copy runs on one thread and first touches
// every page there. One float of padding (0) follows the copy for Sample3x8's loads.
TPlane CopyPlane(TRowRunner& Run, const TPlane& A, int H) {
    TPlane p(A.size() + 1);
    p[A.size()] = 0;
    const size_t row = H > 0 ? A.size() / size_t(H) : 0;
    Run.Rows(H, [&](int y) { std::memcpy(p.data() + size_t(y) * row, A.data() + size_t(y) * row, row * sizeof(float)); });
    return p;
}

// One row of the horizontal pass. A value's taps lie C floats apart in the interleaved row, so
// the values of pixels whose taps all fall inside run eight to a vector, each lane adding its
// taps in the order of the single-value loop; the border values mirror.
QL_AVX2_CLONES
void GaussRow(const float* row, float* out, int W, int C, const float* k0, int R) {
    const int n = W * C, lo = R * C, hi = std::max(lo, (W - R) * C);
    auto one = [&](int e) {
        const int x = e / C, c = e % C;
        float s = 0;
        if (x - R >= 0 && x + R < W) {
            const float* r = row + size_t(x - R) * C + c;
            for (int k = 0; k <= 2 * R; ++k) s += k0[k] * r[size_t(k) * C];
        } else {
            for (int k = -R; k <= R; ++k) s += k0[k + R] * row[size_t(Rf(W, x + k)) * C + c];
        }
        out[e] = s;
    };
    int e = 0;
    for (; e < std::min(lo, n); ++e) one(e);
    for (; e + 8 <= hi; e += 8) {
        const float* r = row + (e - lo);
        F8 s = F8{}, v;
        for (int k = 0; k <= 2 * R; ++k) {
            std::memcpy(&v, r + size_t(k) * C, sizeof v);
            s += k0[k] * v;
        }
        std::memcpy(out + e, &s, sizeof s);
    }
    for (; e < n; ++e) one(e);
}

// out[i] = 0 + w[0] in[0][i] + w[1] in[1][i] + ..., the taps added in their order. Four vectors of
// sums stay in registers over all taps, so a tap costs one load per vector instead of a load and a
// store of the row as well.
QL_AVX2_CLONES
void WeightedRows(float* out, const float* const* in, const float* w, int taps, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        F8 s[4] = {}, v;
        for (int k = 0; k < taps; ++k)
            for (int j = 0; j < 4; ++j) {
                std::memcpy(&v, in[k] + i + 8 * j, sizeof v);
                s[j] += w[k] * v;
            }
        std::memcpy(out + i, s, sizeof s);
    }
    for (; i < n; ++i) {
        float s = 0;
        for (int k = 0; k < taps; ++k) s += w[k] * in[k][i];
        out[i] = s;
    }
}

// Row y of a W x H x C plane bilinearly sampled from L, a Wl x Hl grid reduced by S (below).
QL_AVX2_CLONES
void EnlargeRow(const float* L, int Wl, int Hl, int S, float* out, int W, int C, int y);

}  // namespace

void Gauss(TRowRunner& Run, TPlane& A, int W, int H, int C, float Sigma) {
    if (!(Sigma > 0) || W <= 0 || H <= 0) return;
    if (Sigma > 6) {
        // Large blurs run on a grid reduced by Trunc(Sigma / 3).
        const int S = std::max(2, int(Sigma / 3));
        const int Wl = (W + S - 1) / S, Hl = (H + S - 1) / S;
        TPlane L(size_t(Wl) * Hl * C);
        Run.Rows(Hl, [&](int by) {
            const int y0 = S * by, y1 = std::min(S * by + S, H);
            for (int bx = 0; bx < Wl; ++bx) {
                const int x0 = S * bx, x1 = std::min(S * bx + S, W);
                for (int c = 0; c < C; ++c) {
                    double sum = 0;
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x) sum += A[(size_t(y) * W + x) * C + c];
                    L[(size_t(by) * Wl + bx) * C + c] = float(sum / double((y1 - y0) * (x1 - x0)));
                }
            }
        });
        Gauss(Run, L, Wl, Hl, C, Sigma / float(S));
        Run.Rows(H, [&](int y) { EnlargeRow(L.data(), Wl, Hl, S, A.data() + size_t(y) * W * C, W, C, y); });
        return;
    }
    int R;
    const std::vector<float> K = GaussianKernel(Sigma, R);
    if (R == 0) return;
    TPlane T(A.size());
    Run.Rows(H, [&](int y) { GaussRow(A.data() + size_t(y) * W * C, T.data() + size_t(y) * W * C, W, C, K.data(), R); });
    Run.Rows(H, [&](int y) {
        const float* rows[2 * 24 + 1];  // Sigma <= 6 here: R <= 24
        for (int k = -R; k <= R; ++k) rows[k + R] = T.data() + size_t(Rf(H, y + k)) * W * C;
        WeightedRows(A.data() + size_t(y) * W * C, rows, K.data(), 2 * R + 1, size_t(W) * C);
    });
}

namespace {

// Eight look-ups built into a vector straight from registers: filling a vector lane by lane in
// memory and loading it whole stalls on the store forwarding.
#define CS_LANES(T, I) F8{T[I[0]], T[I[1]], T[I[2]], T[I[3]], T[I[4]], T[I[5]], T[I[6]], T[I[7]]}

typedef uint32_t U8 __attribute__((vector_size(32)));
typedef double D4 __attribute__((vector_size(32)));

// Cell for eight points, each lane as Cell: the four neighbours' pixel offsets y W + x, worked out
// eight at a time in 32 bits (a plane of 2^32 pixels would take 48 GB in colour), and the weights.
struct TCell8 {
    U8 At00, At10, At01, At11;
    F8 Dx, Dy;
};

[[gnu::always_inline]] inline void Cell8(int W, int H, const F8& px, const F8& py, TCell8& q) {
    const F8 zero = F8{}, wTop = F8{} + float(W - 1), hTop = F8{} + float(H - 1);
    const I8 wLast = I8{} + (W - 1), hLast = I8{} + (H - 1);
    F8 fx = px >= zero ? px : zero, fy = py >= zero ? py : zero;
    fx = wTop < fx ? wTop : fx;
    fy = hTop < fy ? hTop : fy;
    const I8 x0 = __builtin_convertvector(fx, I8), y0 = __builtin_convertvector(fy, I8);
    const I8 x1 = wLast < x0 + 1 ? wLast : x0 + 1, y1 = hLast < y0 + 1 ? hLast : y0 + 1;
    q.Dx = fx - __builtin_convertvector(x0, F8);
    q.Dy = fy - __builtin_convertvector(y0, F8);
    const U8 r0 = U8(y0) * uint32_t(W), r1 = U8(y1) * uint32_t(W);
    q.At00 = r0 + U8(x0);
    q.At10 = r0 + U8(x1);
    q.At01 = r1 + U8(x0);
    q.At11 = r1 + U8(x1);
}

#define CS_AT(V, A, C, c)                                                                                          \
    F8{V[size_t(A[0]) * C + c], V[size_t(A[1]) * C + c], V[size_t(A[2]) * C + c], V[size_t(A[3]) * C + c],           \
       V[size_t(A[4]) * C + c], V[size_t(A[5]) * C + c], V[size_t(A[6]) * C + c], V[size_t(A[7]) * C + c]}

// Channel c of a W x H x C plane at eight cells, each lane as Sample.
[[gnu::always_inline]] inline void Sample8(const float* V, int C, int c, const TCell8& q, F8& out) {
    const F8 one = F8{} + 1.0f;
    const F8 v00 = CS_AT(V, q.At00, size_t(C), c), v10 = CS_AT(V, q.At10, size_t(C), c);
    const F8 v01 = CS_AT(V, q.At01, size_t(C), c), v11 = CS_AT(V, q.At11, size_t(C), c);
    out = (v00 * (one - q.Dx) + v10 * q.Dx) * (one - q.Dy) + (v01 * (one - q.Dx) + v11 * q.Dx) * q.Dy;
}

// Sample8 of a one-channel plane at least two pixels wide. A row's two neighbours come in one
// load of two floats ending at the right one (x1 > 0); where the cell sits on the last column, x0
// is x1 and takes the right value too.
[[gnu::always_inline]] inline void Sample1x8(const float* V, const TCell8& q, F8& out) {
    auto pairs = [V](const U8& left, const U8& right, F8& l, F8& r) {
        double w[8];  // lane k's two floats, moved as one 64-bit value
        for (int k = 0; k < 8; ++k) std::memcpy(&w[k], V + size_t(right[k]) - 1, sizeof w[k]);
        const F8 lo = F8(D4{w[0], w[1], w[4], w[5]}), hi = F8(D4{w[2], w[3], w[6], w[7]});
        const F8 a = __builtin_shufflevector(lo, hi, 0, 2, 8, 10, 4, 6, 12, 14);
        r = __builtin_shufflevector(lo, hi, 1, 3, 9, 11, 5, 7, 13, 15);
        l = left == right ? r : a;
    };
    F8 v00, v10, v01, v11;
    pairs(q.At00, q.At10, v00, v10);
    pairs(q.At01, q.At11, v01, v11);
    const F8 one = F8{} + 1.0f;
    out = (v00 * (one - q.Dx) + v10 * q.Dx) * (one - q.Dy) + (v01 * (one - q.Dx) + v11 * q.Dx) * q.Dy;
}

// Eight pixels to a vector, each lane as Sample.
QL_AVX2_CLONES
void EnlargeRow(const float* L, int Wl, int Hl, int S, float* out, int W, int C, int y) {
    const float fy = (float(y) + 0.5f) / float(S) - 0.5f;
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        F8 fx;
        for (int k = 0; k < 8; ++k) fx[k] = float(x + k);
        fx = (fx + 0.5f) / float(S) - 0.5f;
        TCell8 q;
        Cell8(Wl, Hl, fx, F8{} + fy, q);
        if (C == 1 && Wl > 1) {
            F8 v;
            Sample1x8(L, q, v);
            std::memcpy(out + x, &v, sizeof v);
            continue;
        }
        for (int c = 0; c < C; ++c) {
            F8 v;
            Sample8(L, C, c, q, v);
            for (int k = 0; k < 8; ++k) out[size_t(x + k) * C + c] = v[k];
        }
    }
    for (; x < W; ++x) {
        const float fx = (float(x) + 0.5f) / float(S) - 0.5f;
        for (int c = 0; c < C; ++c) out[size_t(x) * C + c] = Sample(L, C, c, Wl, Hl, fx, fy);
    }
}

using F4 = platform::TFloat4;

// Channels 0, 1 and 2 of a W x H x 3 plane at eight cells, each lane and channel as Sample8. A
// corner's three values come in one load of four floats (the fourth unused), so the plane needs
// one float after its end (CopyPlane's padding).
[[gnu::always_inline]] inline void Sample3x8(const float* V, const TCell8& q, F8 out[3]) {
    auto corner = [V](const U8& at, F8 (&ch)[4]) {
        F4 v[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&v[k], V + size_t(at[k]) * 3, sizeof v[k]);
        platform::Transpose8x4(v, ch);
    };
    F8 v00[4], v10[4], v01[4], v11[4];
    corner(q.At00, v00);
    corner(q.At10, v10);
    corner(q.At01, v01);
    corner(q.At11, v11);
    const F8 one = F8{} + 1.0f;
    for (int c = 0; c < 3; ++c)
        out[c] = (v00[c] * (one - q.Dx) + v10[c] * q.Dx) * (one - q.Dy) + (v01[c] * (one - q.Dx) + v11[c] * q.Dx) * q.Dy;
}

// A row of the bilateral filter, eight pixels to a vector, the four sums of a vector kept in
// registers over all taps; every lane does the single-pixel operations over the taps in their
// order. P holds the three planar channels, c points at the row's pixel 0 in each, at[t] is tap
// t's offset from the planes' starts; the rows are padded to whole vectors.
QL_AVX2_CLONES
void BilateralRow(const float* const P[3], const float* const c[3], const size_t* at, const float* Weight, int taps,
                  int W, const float* G, const float* D, float* out) {
    const I8 absMask = I8{} + 0x7fffffff;
    const F8 top = F8{} + 12289.0f;
    const I8 last = I8{} + 12288, zero = I8{};
    for (int x = 0; x < W; x += 8) {
        F8 c0, c1, c2, sw = F8{}, s0 = F8{}, s1 = F8{}, s2 = F8{};
        std::memcpy(&c0, c[0] + x, sizeof c0);
        std::memcpy(&c1, c[1] + x, sizeof c1);
        std::memcpy(&c2, c[2] + x, sizeof c2);
        for (int t = 0; t < taps; ++t) {
            F8 q0, q1, q2, a, b, e;
            std::memcpy(&q0, P[0] + at[t] + x, sizeof q0);
            std::memcpy(&q1, P[1] + at[t] + x, sizeof q1);
            std::memcpy(&q2, P[2] + at[t] + x, sizeof q2);
            // fabs, by clearing the sign bit.
            a = F8(I8(q0 - c0) & absMask);
            b = F8(I8(q1 - c1) & absMask);
            e = F8(I8(q2 - c2) & absMask);
            F8 v = (a + b + e) * 4096.0f;
            // Values far outside 0..1 stay on the table's last entry instead of extrapolating.
            v = top < v ? top : v;
            I8 i = __builtin_convertvector(v, I8);
            i = last < i ? last : i;
            i = i < zero ? zero : i;
            const F8 g = CS_LANES(G, i), d = CS_LANES(D, i);
            const F8 w = Weight[t] * (g + (v - __builtin_convertvector(i, F8)) * d);
            sw += w;
            s0 += w * q0;
            s1 += w * q1;
            s2 += w * q2;
        }
        s0 /= sw;
        s1 /= sw;
        s2 /= sw;
        for (int k = 0; k < 8 && x + k < W; ++k) {
            out[(x + k) * 3 + 0] = s0[k];
            out[(x + k) * 3 + 1] = s1[k];
            out[(x + k) * 3 + 2] = s2[k];
        }
    }
}

}  // namespace

void Bilateral(TRowRunner& Run, TPlane& A, int W, int H, float SR, float SS) {
    if (W <= 0 || H <= 0) return;
    const int Rs = std::max(1, platform::RoundI(double(1.5f * SS)));
    const int d = std::max(1, (Rs + 5) / 6), m = Rs / d;
    struct TOff { int dy, dx; float w; };
    std::vector<TOff> offs;
    for (int i = -m; i <= m; ++i)
        for (int j = -m; j <= m; ++j) {
            const int dy = i * d, dx = j * d;
            if (std::sqrt(float(dy * dy + dx * dx)) <= float(Rs))
                offs.push_back({dy, dx, std::exp(-float(dy * dy + dx * dx) / (2.0f * SS * SS))});
        }
    // The weight table and its steps, G[i + 1] - G[i], for the linear look-up.
    std::vector<float> G(12290), D(12289);
    for (int i = 0; i < 12290; ++i) {
        const float t = float(i) / 4096.0f;
        G[size_t(i)] = std::exp(-(t * t) / (2.0f * SR * SR));
    }
    for (int i = 0; i < 12289; ++i) D[size_t(i)] = G[size_t(i) + 1] - G[size_t(i)];
    // The source in three planes, each row mirrored Rs pixels out on both sides (the columns the
    // taps reach) and padded with zeros to whole vectors, so a row's taps run without branches.
    const int N = (W + 7) / 8 * 8;
    const size_t PW = size_t(N) + 2 * size_t(Rs);
    TPlane P[3];
    for (auto& c : P) c.resize(PW * size_t(H));
    Run.Rows(H, [&](int y) {
        const float* s = A.data() + size_t(y) * W * 3;
        for (int c = 0; c < 3; ++c) {
            float* row = P[c].data() + size_t(y) * PW;
            for (int x = -Rs; x < W + Rs; ++x) row[x + Rs] = s[size_t(Rf(W, x)) * 3 + c];
            std::fill(row + W + 2 * Rs, row + PW, 0.0f);
        }
    });
    std::vector<float> weights;
    for (const TOff& o : offs) weights.push_back(o.w);
    const float* planes[3] = {P[0].data(), P[1].data(), P[2].data()};
    Run.Rows(H, [&](int y) {
        std::vector<size_t> at;
        for (const TOff& o : offs) at.push_back(size_t(Rf(H, y + o.dy)) * PW + size_t(Rs + o.dx));
        const float* c[3];
        for (int k = 0; k < 3; ++k) c[k] = planes[k] + size_t(y) * PW + Rs;
        BilateralRow(planes, c, at.data(), weights.data(), int(offs.size()), W, G.data(), D.data(),
                     A.data() + size_t(y) * W * 3);
    });
}

void Flow(TRowRunner& Run, const TPlane& A, int W, int H, float Sigma, TPlane& TX, TPlane& TY) {
    const size_t n = size_t(W) * H;
    TPlane E(n), Fx(n), G(n);
    Run.Rows(H, [&](int y) {
        const int ym = Rf(H, y - 1), yp = Rf(H, y + 1);
        for (int x = 0; x < W; ++x) {
            const int xm = Rf(W, x - 1), xp = Rf(W, x + 1);
            auto p = [&](int xx, int yy, int c) { return A[(size_t(yy) * W + xx) * 3 + c]; };
            float e = 0, f = 0, g = 0;
            for (int c = 0; c < 3; ++c) {
                const float gx = (p(xp, ym, c) - p(xm, ym, c)) + 2 * (p(xp, y, c) - p(xm, y, c)) + (p(xp, yp, c) - p(xm, yp, c));
                const float gy = (p(xm, yp, c) - p(xm, ym, c)) + 2 * (p(x, yp, c) - p(x, ym, c)) + (p(xp, yp, c) - p(xp, ym, c));
                e += gx * gx;
                f += gx * gy;
                g += gy * gy;
            }
            const size_t i = size_t(y) * W + x;
            E[i] = e;
            Fx[i] = f;
            G[i] = g;
        }
    });
    Gauss(Run, E, W, H, 1, Sigma);
    Gauss(Run, Fx, W, H, 1, Sigma);
    Gauss(Run, G, W, H, 1, Sigma);
    TX.resize(n);
    TY.resize(n);
    Run.Rows(H, [&](int y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const float e = E[i], f = Fx[i], g = G[i];
            const float lam = float((double(e) + double(g) + std::sqrt(double(e - g) * double(e - g) + 4.0 * double(f) * double(f))) / 2.0);
            const float vx = lam - e, vy = -f;
            const float nn = std::sqrt(vx * vx + vy * vy);
            if (nn > 1e-12f) {
                TX[i] = vx / nn;
                TY[i] = vy / nn;
            } else {
                TX[i] = 0;
                TY[i] = 1;
            }
        }
    });
}

namespace {

struct TAlongRow {
    const float* P;
    float* A;
    const float *TX, *TY, *Weights;
    int W, H, C, N, Step;
    float Sum;
};

void AlongPixel(const TAlongRow& d, int x, int y) {
    const int W = d.W, H = d.H, C = d.C;
    const float* w = d.Weights;
    float acc[4];
    const size_t i = size_t(y) * W + x;
    const float tx = d.TX[i], ty = d.TY[i];
    for (int c = 0; c < C; ++c) acc[c] = d.P[i * C + c];
    for (int k = 1; k <= d.N; ++k) {
        const float s = float(k * d.Step);
        const float ax = float(x) + s * tx, ay = float(y) + s * ty;
        const float bx = float(x) - s * tx, by = float(y) - s * ty;
        if (C == 3) {
            float sa[3], sb[3];
            Sample3(d.P, W, H, ax, ay, sa);
            Sample3(d.P, W, H, bx, by, sb);
            for (int c = 0; c < 3; ++c) acc[c] += w[k] * sa[c] + w[k] * sb[c];
        } else {
            for (int c = 0; c < C; ++c)
                acc[c] += w[k] * Sample(d.P, C, c, W, H, ax, ay) + w[k] * Sample(d.P, C, c, W, H, bx, by);
        }
    }
    for (int c = 0; c < C; ++c) d.A[i * C + c] = acc[c] / d.Sum;
}

// A row of the smoothing along the flow, eight pixels to a vector for one or three channels, each
// lane the operations of AlongPixel in their order.
QL_AVX2_CLONES
void AlongRow(const TAlongRow& d, int y) {
    const int W = d.W, C = d.C;
    int x = 0;
    if (C == 1 || C == 3)
        for (; x + 8 <= W; x += 8) {
            const size_t i0 = size_t(y) * W + x;
            F8 tx, ty, X, acc[3];
            std::memcpy(&tx, d.TX + i0, sizeof tx);
            std::memcpy(&ty, d.TY + i0, sizeof ty);
            for (int k = 0; k < 8; ++k) {
                X[k] = float(x + k);
                for (int c = 0; c < C; ++c) acc[c][k] = d.P[(i0 + size_t(k)) * C + c];
            }
            for (int k = 1; k <= d.N; ++k) {
                const float s = float(k * d.Step), w = d.Weights[k];
                TCell8 qa, qb;
                Cell8(W, d.H, X + s * tx, float(y) + s * ty, qa);
                Cell8(W, d.H, X - s * tx, float(y) - s * ty, qb);
                if (C == 3) {
                    F8 sa[3], sb[3];
                    Sample3x8(d.P, qa, sa);
                    Sample3x8(d.P, qb, sb);
                    for (int c = 0; c < 3; ++c) acc[c] += w * sa[c] + w * sb[c];
                } else {
                    F8 sa, sb;
                    Sample1x8(d.P, qa, sa);
                    Sample1x8(d.P, qb, sb);
                    acc[0] += w * sa + w * sb;
                }
            }
            for (int k = 0; k < 8; ++k)
                for (int c = 0; c < C; ++c) d.A[(i0 + size_t(k)) * C + c] = acc[c][k] / d.Sum;
        }
    for (; x < W; ++x) AlongPixel(d, x, y);
}

}  // namespace

void Along(TRowRunner& Run, TPlane& A, int W, int H, int C, const TPlane& TX, const TPlane& TY, float Sigma) {
    if (!(Sigma > 0)) return;
    const int Step = std::max(1, int(Sigma / 3));
    const int n = int(std::ceil(2.5f * Sigma / float(Step)));
    std::vector<float> w(size_t(n) + 1);
    float ws = 1;
    for (int k = 1; k <= n; ++k) {
        const float d = float(k * Step);
        w[size_t(k)] = std::exp(-(d * d) / (2.0f * Sigma * Sigma));
        ws += 2 * w[size_t(k)];
    }
    const TPlane P = CopyPlane(Run, A, H);
    const TAlongRow d{P.data(), A.data(), TX.data(), TY.data(), w.data(), W, H, C, n, Step, ws};
    Run.Rows(H, [&](int y) { AlongRow(d, y); });
}

void Seeds(TRowRunner& Run, TPlane& P, int W, int H, int OffsetX, int OffsetY, const TCameraStyleParams& Params, float F) {
    int R;
    const std::vector<float> K = GaussianKernel(Params.SeedBlur, R);
    float sq = 0;
    for (float k : K) sq += k * k;
    const float Dev = std::sqrt(1.0f / 12.0f) * sq;
    const int L0X = int(std::floor(float(OffsetX) / F)) - (R + 2);
    const int L0Y = int(std::floor(float(OffsetY) / F)) - (R + 2);
    const int LW = int(std::ceil(float(OffsetX + W) / F)) + (R + 2) - L0X + 1;
    const int LH = int(std::ceil(float(OffsetY + H) / F)) + (R + 2) - L0Y + 1;
    TPlane L(size_t(LW) * LH);
    Run.Rows(LH, [&](int i) {
        for (int j = 0; j < LW; ++j)
            L[size_t(i) * LW + j] = float(double(Hash(j + L0X, i + L0Y, Params.Seed)) / kTwoPow32);
    });
    Gauss(Run, L, LW, LH, 1, Params.SeedBlur);
    P.resize(size_t(W) * H);
    Run.Rows(H, [&](int y) {
        // The cell and the fraction come from the absolute position, so a crop samples exactly
        // what the whole picture samples there.
        const float vy = float(y + OffsetY) / F;
        const float cy = std::floor(vy), fy = vy - cy;
        const int y0 = std::clamp(int(cy) - L0Y, 0, LH - 1), y1 = std::min(y0 + 1, LH - 1);
        for (int x = 0; x < W; ++x) {
            const float vx = float(x + OffsetX) / F;
            const float cx = std::floor(vx), fx = vx - cx;
            const int x0 = std::clamp(int(cx) - L0X, 0, LW - 1), x1 = std::min(x0 + 1, LW - 1);
            const float v = (L[size_t(y0) * LW + x0] * (1 - fx) + L[size_t(y0) * LW + x1] * fx) * (1 - fy) +
                            (L[size_t(y1) * LW + x0] * (1 - fx) + L[size_t(y1) * LW + x1] * fx) * fy;
            float p = (v - 0.5f) / Dev;
            if (Params.SeedNoise > 0) {
                const int X = x + OffsetX, Y = y + OffsetY;
                const double u1 = std::max(1e-9, double(Hash(X, Y, Params.Seed + 1)) / kTwoPow32);
                const double u2 = double(Hash(X, Y, Params.Seed + 7920)) / kTwoPow32;
                p += Params.SeedNoise * float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
            }
            P[size_t(y) * W + x] = p;
        }
    });
}

namespace {

struct TDabRow {
    const float *P, *S, *TX, *TY;
    float* A;
    int W, H, N, Step;
    float Len, Q;
    double V;
};

// A seed sample t beat the pixel's best so far: the colour k sampled there is tested against the
// pixel's own and taken if the seed still wins.
[[gnu::always_inline]] inline void DabKeep(const TDabRow& d, int x, int y, const float* k, double t, double& best) {
    const size_t i = size_t(y) * d.W + x;
    if (d.V > 0) {
        const float* c0 = d.S + i * 3;
        double e = 0;
        for (int c = 0; c < 3; ++c) e += (double(k[c]) - c0[c]) * (double(k[c]) - c0[c]);
        t -= d.V * e;
        if (t <= best) return;
    }
    for (int c = 0; c < 3; ++c) d.A[i * 3 + c] = k[c];
    best = t;
}

[[gnu::always_inline]] inline void DabTake(const TDabRow& d, int x, int y, float px, float py, double t, double& best) {
    float k[3];
    Sample3(d.S, d.W, d.H, px, py, k);
    DabKeep(d, x, y, k, t, best);
}

void DabPixel(const TDabRow& d, int x, int y) {
    const size_t i = size_t(y) * d.W + x;
    const float tx = d.TX[i], ty = d.TY[i];
    double best = d.P[i];
    for (int s = 1; s >= -1; s -= 2)
        for (int j = 1; j <= d.N; ++j) {
            const float px = float(x) + float(s * j) * tx * float(d.Step);
            const float py = float(y) + float(s * j) * ty * float(d.Step);
            const float r = float(j * d.Step) / d.Len;
            const double t = Sample(d.P, 1, 0, d.W, d.H, px, py) - d.Q * (r * r);
            if (t > best) DabTake(d, x, y, px, py, t, best);
        }
}

typedef int64_t L4 __attribute__((vector_size(32)));

// Lanes 0-3 and 4-7 of eight floats as doubles, and two masks of four doubles as one of eight floats.
[[gnu::always_inline]] inline void Split(const F8& v, D4& lo, D4& hi) {
    lo = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), D4);
    hi = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), D4);
}
[[gnu::always_inline]] inline void Join(const L4& lo, const L4& hi, I8& m) {
    typedef int32_t I4 __attribute__((vector_size(16)));
    const I4 a = __builtin_convertvector(lo, I4), b = __builtin_convertvector(hi, I4);
    m = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
}

// A row of dabs, eight pixels to a vector, each lane the operations of DabPixel and DabKeep in
// their order: where a seed sample beats a pixel's best, the colours there are sampled for the
// eight at once and tested against the pixels' own in doubles, four lanes at a time. The colours
// taken stay in registers and are written once per eight pixels (the plane holds the pixels' own
// colours until then).
QL_AVX2_CLONES
void DabRow(const TDabRow& d, int y) {
    const int W = d.W;
    const float step = float(d.Step);
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        const size_t i0 = size_t(y) * W + x;
        F8 tx, ty, X, near, keep[3];
        std::memcpy(&tx, d.TX + i0, sizeof tx);
        std::memcpy(&ty, d.TY + i0, sizeof ty);
        std::memcpy(&near, d.P + i0, sizeof near);
        for (int k = 0; k < 8; ++k) X[k] = float(x + k);
        for (int c = 0; c < 3; ++c) {
            const float* o = d.S + i0 * 3 + c;
            keep[c] = F8{o[0], o[3], o[6], o[9], o[12], o[15], o[18], o[21]};
        }
        D4 best[2], own[3][2];
        Split(near, best[0], best[1]);
        for (int c = 0; c < 3; ++c) Split(keep[c], own[c][0], own[c][1]);
        for (int s = 1; s >= -1; s -= 2)
            for (int j = 1; j <= d.N; ++j) {
                const float sj = float(s * j);
                const F8 px = X + sj * tx * step;
                const F8 py = float(y) + sj * ty * step;
                const float r = float(j * d.Step) / d.Len;
                const float pen = d.Q * (r * r);
                TCell8 q;
                Cell8(W, d.H, px, py, q);
                F8 t;
                Sample1x8(d.P, q, t);
                t -= pen;
                // near is best rounded to the nearest float: a float below it is below best too,
                // so only lanes at or above it need the comparison in doubles.
                const I8 maybe = t >= near;
                uint64_t any[4];
                std::memcpy(any, &maybe, sizeof any);
                if ((any[0] | any[1] | any[2] | any[3]) == 0) continue;
                D4 tt[2], cd[3][2];
                Split(t, tt[0], tt[1]);
                L4 take[2] = {tt[0] > best[0], tt[1] > best[1]};
                F8 col[3];
                Sample3x8(d.S, q, col);
                if (d.V > 0) {
                    for (int c = 0; c < 3; ++c) Split(col[c], cd[c][0], cd[c][1]);
                    for (int h = 0; h < 2; ++h) {
                        D4 e = D4{};
                        for (int c = 0; c < 3; ++c) e += (cd[c][h] - own[c][h]) * (cd[c][h] - own[c][h]);
                        tt[h] -= d.V * e;
                        take[h] &= ~(tt[h] <= best[h]);
                    }
                }
                for (int h = 0; h < 2; ++h) best[h] = take[h] ? tt[h] : best[h];
                near = __builtin_shufflevector(__builtin_convertvector(best[0], F4), __builtin_convertvector(best[1], F4),
                                               0, 1, 2, 3, 4, 5, 6, 7);
                I8 taken;
                Join(take[0], take[1], taken);
                for (int c = 0; c < 3; ++c) keep[c] = taken ? col[c] : keep[c];
            }
        for (int k = 0; k < 8; ++k)
            for (int c = 0; c < 3; ++c) d.A[(i0 + size_t(k)) * 3 + c] = keep[c][k];
    }
    for (; x < W; ++x) DabPixel(d, x, y);
}

}  // namespace

void Dabs(TRowRunner& Run, TPlane& A, int W, int H, int OffsetX, int OffsetY, const TPlane& TX, const TPlane& TY,
          const TCameraStyleParams& Params, float F) {
    TPlane P;
    Seeds(Run, P, W, H, OffsetX, OffsetY, Params, F);
    const float Len = Params.DabLength * F;
    const int Step = std::max(1, int(F));
    const int n = Len > 0 ? int(std::ceil(2.0f * Len / float(Step))) : 0;
    const double V = Params.DabTolerance > 0 ? 1.0 / (double(Params.DabTolerance) * Params.DabTolerance) : 0.0;
    const TPlane S = CopyPlane(Run, A, H);
    const TDabRow d{P.data(), S.data(), TX.data(), TY.data(), A.data(), W, H, n, Step, Len, Params.DabPenalty, V};
    Run.Rows(H, [&](int y) { DabRow(d, y); });
}

namespace {

struct TLineRow {
    const float *Lum, *TX, *TY, *W1, *W2;
    float* D;
    int W, H, N;
    float Rho, Sum1, Sum2;  // the two blurs' sums of weights
};

void LinePixel(const TLineRow& d, int x, int y) {
    const size_t i = size_t(y) * d.W + x;
    const float dx = -d.TY[i], dy = d.TX[i];
    float b = d.Lum[i], g = d.Lum[i];
    for (int k = 1; k <= d.N; ++k) {
        const float t = Sample(d.Lum, 1, 0, d.W, d.H, float(x) + float(k) * dx, float(y) + float(k) * dy) +
                        Sample(d.Lum, 1, 0, d.W, d.H, float(x) - float(k) * dx, float(y) - float(k) * dy);
        b += d.W1[k] * t;
        g += d.W2[k] * t;
    }
    d.D[i] = b / d.Sum1 - d.Rho * g / d.Sum2;
}

// The difference of the two blurs across the flow for a row, eight pixels to a vector, each lane
// the operations of LinePixel in their order.
QL_AVX2_CLONES
void LineRow(const TLineRow& d, int y) {
    int x = 0;
    for (; x + 8 <= d.W; x += 8) {
        const size_t i0 = size_t(y) * d.W + x;
        F8 dx, dy, X, b;
        std::memcpy(&dx, d.TY + i0, sizeof dx);
        std::memcpy(&dy, d.TX + i0, sizeof dy);
        std::memcpy(&b, d.Lum + i0, sizeof b);
        dx = -dx;
        F8 g = b;
        for (int k = 0; k < 8; ++k) X[k] = float(x + k);
        for (int k = 1; k <= d.N; ++k) {
            const float s = float(k);
            TCell8 qa, qb;
            Cell8(d.W, d.H, X + s * dx, float(y) + s * dy, qa);
            Cell8(d.W, d.H, X - s * dx, float(y) - s * dy, qb);
            F8 sa, sb;
            Sample1x8(d.Lum, qa, sa);
            Sample1x8(d.Lum, qb, sb);
            const F8 t = sa + sb;
            b += d.W1[k] * t;
            g += d.W2[k] * t;
        }
        const F8 v = b / d.Sum1 - d.Rho * g / d.Sum2;
        std::memcpy(d.D + i0, &v, sizeof v);
    }
    for (; x < d.W; ++x) LinePixel(d, x, y);
}

}  // namespace

#undef CS_LANES
#undef CS_AT

void Lines(TRowRunner& Run, const TPlane& A, int W, int H, const TCameraStyleParams& Params, float F, TPlane& I) {
    TPlane TX2, TY2;
    Flow(Run, A, W, H, Params.LineFlowSigma * F, TX2, TY2);
    const float S1 = Params.LineSigma * F, S2 = 1.6f * S1;
    const int n = std::max(0, int(2.5f * S2));
    const float Rho = Params.LineRho;
    const size_t np = size_t(W) * H;
    TPlane Lum(np), D(np);
    Run.Rows(H, [&](int y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            Lum[i] = 0.114f * A[i * 3] + 0.587f * A[i * 3 + 1] + 0.299f * A[i * 3 + 2];
        }
    });
    std::vector<float> w1(size_t(n) + 1), w2(size_t(n) + 1);
    for (int k = 1; k <= n; ++k) {
        w1[size_t(k)] = std::exp(-float(k * k) / (2.0f * S1 * S1));
        w2[size_t(k)] = std::exp(-float(k * k) / (2.0f * S2 * S2));
    }
    // The two sums of weights are the same at every pixel.
    float c = 1, h = 1;
    for (int k = 1; k <= n; ++k) {
        c += 2 * w1[size_t(k)];
        h += 2 * w2[size_t(k)];
    }
    const TLineRow d{Lum.data(), TX2.data(), TY2.data(), w1.data(), w2.data(), D.data(), W, H, n, Rho, c, h};
    Run.Rows(H, [&](int y) { LineRow(d, y); });
    Along(Run, D, W, H, 1, TX2, TY2, Params.LineAlongSigma * F);
    I.resize(np);
    Run.Rows(H, [&](int y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const float e = D[i] + Params.LineEps;
            I[i] = e < 0 ? 1.0f + std::tanh(Params.LinePhi * e) : 1.0f;
        }
    });
}

namespace {
inline double Lin(double c) {
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
inline double Enc(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return std::clamp(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055, 0.0, 1.0);
}
inline double Fl(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
inline double Gl(double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; }
}  // namespace

void LabFromRGB(double R, double G, double B, double& L, double& a, double& b) {
    R = Lin(R);
    G = Lin(G);
    B = Lin(B);
    const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
    const double Y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
    const double Z = (0.0193339 * R + 0.119192 * G + 0.9503041 * B) / 1.08883;
    const double fx = Fl(X), fy = Fl(Y), fz = Fl(Z);
    L = 116 * fy - 16;
    a = 500 * (fx - fy);
    b = 200 * (fy - fz);
}

void RGBFromLab(double L, double a, double b, double& R, double& G, double& B) {
    const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    const double X = 0.95047 * Gl(fx), Y = Gl(fy), Z = 1.08883 * Gl(fz);
    R = Enc(std::clamp(3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z, 0.0, 1.0));
    G = Enc(std::clamp(-0.969266 * X + 1.8760108 * Y + 0.041556 * Z, 0.0, 1.0));
    B = Enc(std::clamp(0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z, 0.0, 1.0));
}

void Tone(TRowRunner& Run, TPlane& A, int W, int H, const TCameraStyleParams& Params, bool AIllustration) {
    Run.Rows(H, [&](int y) {
        for (int x = 0; x < W; ++x) {
            float* p = &A[(size_t(y) * W + x) * 3];
            double L, a, b;
            LabFromRGB(p[2], p[1], p[0], L, a, b);
            a += Params.ToneShiftA;
            if (AIllustration && L < Params.ToneLiftTo) L += Params.ToneLift * (1 - L / Params.ToneLiftTo);
            double r, g, bb;
            RGBFromLab(L, a * Params.Saturation, b * Params.Saturation, r, g, bb);
            p[0] = float(bb);
            p[1] = float(g);
            p[2] = float(r);
        }
    });
}

}  // namespace camstyle

void CameraStyleEffect(const TOPImage& Src, TOPImage& Dst, bool AIllustration, const TCameraStyleParams& Params,
                       int MaxSize, int OffsetX, int OffsetY, const TCameraStyleProgress& Progress,
                       TCameraStyleTimes* Times) {
    using namespace camstyle;
    using camstyle::TPlane;
    Dst = TOPImage{};
    const int W = Src.W, H = Src.H;
    if (W <= 0 || H <= 0 || Src.Px.size() < size_t(W) * size_t(H) * 3) return;
    const float F = CameraStyleScale(W, H, MaxSize, Params.Scale);
    const TCameraStyleParams& p = Params;
    TRowRunner run(W, Progress);
    auto clock = std::chrono::steady_clock::now();
    auto mark = [&](int stage) {
        const auto now = std::chrono::steady_clock::now();
        if (Times) Times->Ms[stage] += std::chrono::duration<double, std::milli>(now - clock).count();
        clock = now;
    };
    const size_t n = size_t(W) * H;

    TPlane A(n * 3);
    run.Stage(0, 5);
    run.Rows(H, [&](int y) {
        const uint8_t* s = Src.Px.data() + size_t(y) * W * 3;
        float* d = A.data() + size_t(y) * W * 3;
        for (int i = 0; i < W * 3; ++i) d[i] = float(s[i]) / 255.0f;
    });
    Gauss(run, A, W, H, 3, p.PreBlur * F);
    mark(0);

    run.Stage(5, 30);
    if (p.BilateralRange > 0)
        for (int k = 0; k < p.BilateralPasses; ++k) Bilateral(run, A, W, H, p.BilateralRange, p.BilateralSpatial * F);
    mark(1);

    run.Stage(30, 38);
    TPlane TX, TY;
    Flow(run, A, W, H, p.FlowSigma * F, TX, TY);
    mark(2);

    run.Stage(38, 70);
    Dabs(run, A, W, H, OffsetX, OffsetY, TX, TY, p, F);
    mark(3);

    run.Stage(70, 78);
    Along(run, A, W, H, 3, TX, TY, p.AlongSigma * F);
    mark(4);

    run.Stage(78, 82);
    const float sig[2] = {p.Sharpen1Sigma, p.Sharpen2Sigma}, amt[2] = {p.Sharpen1Amount, p.Sharpen2Amount};
    for (int k = 0; k < 2; ++k) {
        if (!(sig[k] > 0) || amt[k] == 0) continue;
        TPlane B = CopyPlane(run, A, H);
        Gauss(run, B, W, H, 3, sig[k] * F);
        const float am = amt[k];
        run.Rows(H, [&](int y) {
            float* a = A.data() + size_t(y) * W * 3;
            const float* b = B.data() + size_t(y) * W * 3;
            for (int i = 0; i < W * 3; ++i) a[i] = a[i] + am * (a[i] - b[i]);
        });
    }
    run.Rows(H, [&](int y) {
        float* a = A.data() + size_t(y) * W * 3;
        for (int i = 0; i < W * 3; ++i) a[i] = std::clamp(a[i], 0.0f, 1.0f);
    });
    TX = {};
    TY = {};
    mark(5);

    run.Stage(82, 93);
    TPlane I;
    if (AIllustration && p.LineStrength > 0) Lines(run, A, W, H, p, F, I);
    mark(6);

    run.Stage(93, 99);
    Tone(run, A, W, H, p, AIllustration);
    mark(7);

    TOPImage out;
    InitOPImage(out, W, H);
    const float ls = p.LineStrength;
    run.Rows(H, [&](int y) {
        const float* a = A.data() + size_t(y) * W * 3;
        uint8_t* d = out.Px.data() + size_t(y) * W * 3;
        for (int x = 0; x < W; ++x) {
            const float m = I.empty() ? 1.0f : 1.0f - ls * (1.0f - I[size_t(y) * W + x]);
            for (int c = 0; c < 3; ++c) {
                const float v = std::clamp(a[x * 3 + c] * m, 0.0f, 1.0f);
                d[x * 3 + c] = uint8_t(int(v * 255.0f + 0.5f));
            }
        }
    });
    mark(8);
    Dst = std::move(out);
}
