#include "effects/drawing/U_ComicPrint.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "gfx/Filters.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include "platform/System.h"
#include <immintrin.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using platform::RoundI;

const TComicScreen kComicScreens[4] = {
    {0.2617994f, 0x00C8FFu},  // cyan 15 degrees
    {1.3089969f, 0xFF0090u},  // magenta 75 degrees
    {0.0f, 0xFFF700u},        // yellow 0 degrees
    {0.7853982f, 0x141414u},  // black 45 degrees
};
const int kComicPrintOrder[4] = {2, 0, 1, 3};

TComicPrintSettings ComicPrintSettings(int P1, int P2, int P3, int P4, int P5) {
    TComicPrintSettings s{};
    s.c = RoundI(0.36 * P1) + 4;
    s.h = float(s.c / 2.0);
    s.fMax = float(P3 / 100.0);
    s.fMin = std::min(float(P2 / 100.0), s.fMax);
    s.kc = float(P4 / 50.0);
    s.P5 = P5;
    return s;
}

namespace {

// The separation itself, inlined into the pixel pass. RoundEven rounds as RoundI does (to the
// nearest, ties to even) without the library call.
inline TCmyk Separate(float R, float G, float B, float kc, float gcr) {
    // Saturation boost by 1.45 around the luma.
    const float lum = float(0.299 * R + 0.587 * G + 0.114 * B);
    auto boost = [lum](float ch) {
        return std::clamp(float((double(lum) * 10000 + (double(ch) - lum) * 14500) / 10000), 0.0f, 255.0f);
    };
    const float r = boost(R), g = boost(G), b = boost(B);
    const float k = float(1 - std::max({r, g, b}) / 255.0);
    auto byte = [](double v) { return uint8_t(platform::RoundEven(std::clamp(v * 255, 0.0, 255.0))); };
    if (k >= 0.999f) return {0, 0, 0, 255};
    const float kk = float(double(k) * gcr);
    float cmy[3] = {float((1 - r / 255.0 - kk) / (1 - kk)), float((1 - g / 255.0 - kk) / (1 - kk)),
                    float((1 - b / 255.0 - kk) / (1 - kk))};
    for (float& v : cmy) {
        if (kc < 1) v = float(double(v) * kc);
        else if (kc > 1) v = float(std::min(1.0, double(v) * kc));
    }
    return {byte(cmy[0]), byte(cmy[1]), byte(cmy[2]), byte(k)};
}

inline float GreyReplacement(float kc) { return float(std::clamp(0.65 - 0.15 * kc, 0.25, 0.75)); }

std::atomic<bool> gVectorRows{true};

// One pixel of the separation pass: BGRA premultiplied in, the four separations out.
inline TCmyk SeparatePixel(const uint8_t* p, float kc, float gcr) {
    const int A = p[3];
    if (A == 0) return {0, 0, 0, 0};
    float r = p[2], g = p[1], b = p[0];
    if (A < 255) {
        auto un = [A](float ch) { return float(std::min(255.0, double(ch) * 255.0 / A)); };
        r = un(r);
        g = un(g);
        b = un(b);
    }
    return Separate(r, g, b, kc, gcr);
}

#define QL_AVX2 __attribute__((target("avx2"), always_inline)) inline
QL_AVX2 __m256d ToFloat4(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }
// std::clamp(v, lo, hi): v < lo ? lo : hi < v ? hi : v.
QL_AVX2 __m256d Clamp4(__m256d v, __m256d lo, __m256d hi) {
    const __m256d up = _mm256_blendv_pd(v, hi, _mm256_cmp_pd(hi, v, _CMP_LT_OQ));
    return _mm256_blendv_pd(up, lo, _mm256_cmp_pd(v, lo, _CMP_LT_OQ));
}
// std::min(c, q): q < c ? q : c.
QL_AVX2 __m256d MinOf4(__m256d c, __m256d q) { return _mm256_blendv_pd(c, q, _mm256_cmp_pd(q, c, _CMP_LT_OQ)); }
// std::max(a, c): a < c ? c : a.
QL_AVX2 __m256d MaxOf4(__m256d a, __m256d c) { return _mm256_blendv_pd(a, c, _mm256_cmp_pd(a, c, _CMP_LT_OQ)); }
QL_AVX2 __m256d Channel4(__m128i px, int shift) {
    return _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(px, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(255)));
}
QL_AVX2 __m128i Byte4(__m256d v) {
    const __m256d c255 = _mm256_set1_pd(255.0);
    return _mm256_cvtpd_epi32(Clamp4(_mm256_mul_pd(v, c255), _mm256_setzero_pd(), c255));
}
QL_AVX2 __m256d Unpremul4(__m256d ch, __m256d A, __m256d partial) {
    const __m256d c255 = _mm256_set1_pd(255.0);
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(ch, c255), A);
    return _mm256_blendv_pd(ch, ToFloat4(MinOf4(c255, q)), partial);
}
QL_AVX2 __m256d Boost4(__m256d ch, __m256d lum, __m256d lum4) {
    const __m256d t = _mm256_add_pd(lum4, _mm256_mul_pd(_mm256_sub_pd(ch, lum), _mm256_set1_pd(14500.0)));
    return Clamp4(ToFloat4(_mm256_div_pd(t, _mm256_set1_pd(10000.0))), _mm256_setzero_pd(), _mm256_set1_pd(255.0));
}
QL_AVX2 __m128i Ink4(__m256d ch, __m256d kk, __m256d den, float kc) {
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d v = ToFloat4(_mm256_div_pd(_mm256_sub_pd(_mm256_sub_pd(one, _mm256_div_pd(ch, _mm256_set1_pd(255.0))), kk), den));
    if (kc < 1) v = ToFloat4(_mm256_mul_pd(v, _mm256_set1_pd(double(kc))));
    else if (kc > 1) v = ToFloat4(MinOf4(one, _mm256_mul_pd(v, _mm256_set1_pd(double(kc)))));
    return Byte4(v);
}

// The separation of 4 pixels at a time: the same single and double precision operations in the
// same order as SeparatePixel (no fused multiply-adds; clamps, minima and maxima as the compares
// and selects they are written as; float roundings as conversions; the byte rounding by the
// default mode), so the bytes are the same.
__attribute__((target("avx2"))) void SeparateBlock4(const uint8_t* p, float kc, float gcr, uint8_t* out[4]) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256d c255 = _mm256_set1_pd(255.0), one = _mm256_set1_pd(1.0);
    const __m256d A = Channel4(px, 24);
    const __m256d partial = _mm256_cmp_pd(A, c255, _CMP_LT_OQ);
    const __m256d R = Unpremul4(Channel4(px, 16), A, partial), G = Unpremul4(Channel4(px, 8), A, partial),
                  B = Unpremul4(Channel4(px, 0), A, partial);
    const __m256d lum = ToFloat4(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.299), R), _mm256_mul_pd(_mm256_set1_pd(0.587), G)),
        _mm256_mul_pd(_mm256_set1_pd(0.114), B)));
    const __m256d lum4 = _mm256_mul_pd(lum, _mm256_set1_pd(10000.0));
    const __m256d r = Boost4(R, lum, lum4), g = Boost4(G, lum, lum4), b = Boost4(B, lum, lum4);
    const __m256d k = ToFloat4(_mm256_sub_pd(one, _mm256_div_pd(MaxOf4(MaxOf4(r, g), b), c255)));
    const __m256d kk = ToFloat4(_mm256_mul_pd(k, _mm256_set1_pd(double(gcr))));
    const __m256d den = ToFloat4(_mm256_sub_pd(one, kk));  // 1 - kk is a float sum
    const __m128i isBlack = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(_mm256_cmp_pd(k, _mm256_set1_pd(double(0.999f)), _CMP_GE_OQ)),
        _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
    const __m128i none = _mm_cmpeq_epi32(_mm256_cvtpd_epi32(A), _mm_setzero_si128());
    const __m128i blank = _mm_or_si128(isBlack, none);
    __m128i v[4] = {Ink4(r, kk, den, kc), Ink4(g, kk, den, kc), Ink4(b, kk, den, kc), Byte4(k)};
    for (int c = 0; c < 3; ++c) v[c] = _mm_andnot_si128(blank, v[c]);
    v[3] = _mm_andnot_si128(none, _mm_blendv_epi8(v[3], _mm_set1_epi32(255), isBlack));
    for (int c = 0; c < 4; ++c) {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v[c]);
        for (int l = 0; l < 4; ++l) out[c][l] = uint8_t(lanes[l]);
    }
}
#undef QL_AVX2

// The separations of n pixels (BGRA premultiplied) into C, M, Y and K.
void SeparateRow(const uint8_t* px, int n, float kc, float gcr, uint8_t* C, uint8_t* M, uint8_t* Y, uint8_t* K) {
    int x = 0;
    if (platform::CpuHasAvx2() && gVectorRows.load(std::memory_order_relaxed))
        for (; x + 4 <= n; x += 4) {
            uint8_t* out[4] = {C + x, M + x, Y + x, K + x};
            SeparateBlock4(px + 4 * size_t(x), kc, gcr, out);
        }
    for (; x < n; ++x) {
        const TCmyk k = SeparatePixel(px + 4 * size_t(x), kc, gcr);
        C[x] = k.C;
        M[x] = k.M;
        Y[x] = k.Y;
        K[x] = k.K;
    }
}

}  // namespace

TCmyk ComicSeparate(float R, float G, float B, float kc) { return Separate(R, G, B, kc, GreyReplacement(kc)); }

float ComicDotRadius(uint8_t v, const TComicPrintSettings& S) {
    float t = float(v / 255.0);
    if (t > 0) t = float(std::pow(double(t), 0.75));
    const float r = float(double(S.h) * S.fMax * std::pow(double(t), 0.75));
    return float(std::max(double(r), double(S.h) * S.fMin));
}

namespace {

template <class T, class A>
void Release(std::vector<T, A>& v) { std::vector<T, A>().swap(v); }

// Radius at which an anti-aliased disc's coverage falls to zero when coverage drops linearly over
// one pixel, chosen so that the coverage adds up to the disc's area (pi r^2): dots of every size
// carry their true amount of ink, so the tones stay smooth from tiny to touching dots.
inline float CoverageReach(float r) {
    if (r * r < 1.0f / 3) return float(std::cbrt(3.0 * double(r) * r));
    return float(0.5 + std::sqrt(double(r) * r - 1.0 / 12));
}

// The dot grid of one screen: centre and coverage reach of every grid point (reach 0: no dot).
struct TDotGrid {
    int ulo = 0, uhi = 0, vlo = 0, vhi = 0, nu = 0;
    double cs = 1, sn = 0, c = 1;
    std::vector<float> cx, cy, reach;
};

TDotGrid BuildDotGrid(const uint8_t* plane, const uint8_t* alpha, int W, int H, const TComicPrintSettings& S,
                      int screen) {
    TDotGrid g;
    const float sn = std::sin(kComicScreens[screen].Angle), cs = std::cos(kComicScreens[screen].Angle);
    g.sn = sn;
    g.cs = cs;
    g.c = S.c;
    const double c = S.c;
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    for (const auto& p : {std::pair<double, double>{0, 0}, {double(W), 0}, {0, double(H)}, {double(W), double(H)}}) {
        const double u = (p.first * cs + p.second * sn) / c, v = (-p.first * sn + p.second * cs) / c;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    g.ulo = int(std::floor(umin)) - 1;
    g.uhi = int(std::ceil(umax)) + 1;
    g.vlo = int(std::floor(vmin)) - 1;
    g.vhi = int(std::ceil(vmax)) + 1;
    g.nu = g.uhi - g.ulo + 1;
    const size_t count = size_t(g.nu) * size_t(g.vhi - g.vlo + 1);
    g.cx.resize(count);
    g.cy.resize(count);
    g.reach.assign(count, 0.0f);
    const int C = S.c;
    ParallelForRange(g.vlo, g.vhi + 1, [&](int v0, int v1) {
        for (int v = v0; v < v1; ++v)
            for (int u = g.ulo; u <= g.uhi; ++u) {
                const size_t i = size_t(v - g.vlo) * size_t(g.nu) + size_t(u - g.ulo);
                const float x = float(u * c * cs - v * c * sn), y = float(u * c * sn + v * c * cs);
                g.cx[i] = x;
                g.cy[i] = y;
                int px = RoundI(x), py = RoundI(y);
                if (px < -C || px >= W + C || py < -C || py >= H + C) continue;
                px = std::clamp(px, 0, W - 1);
                py = std::clamp(py, 0, H - 1);
                const size_t at = size_t(py) * size_t(W) + size_t(px);
                if (alpha[at] == 0) continue;
                const float r = ComicDotRadius(plane[at], S);
                if (r >= 0.4f) g.reach[i] = CoverageReach(r);
            }
    }, 8);
    return g;
}

// The screen printed on 8 pixels at a time: the same single and double precision operations in
// the same order as the pixel loop below (no fused multiply-adds; the covered test and the minimum
// as selects, the rounding by the default mode, the division by 255 as a multiply-shift exact
// below 2^16), so the bytes are the same.
__attribute__((target("avx2"))) void PrintBlock8(const TDotGrid& g, const float inkc[3], uint32_t* row, int x,
                                                 double cs, double sn, double pysn, double pycs, float fpy) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d px0 = _mm256_add_pd(_mm256_set_pd(x + 3, x + 2, x + 1, x), half);
    const __m256d px1 = _mm256_add_pd(_mm256_set_pd(x + 7, x + 6, x + 5, x + 4), half);
    // Grid cells of the pixel centres: floor(px cs + py sn) and floor(py cs - px sn).
    const __m256d vcs = _mm256_set1_pd(cs), vsn = _mm256_set1_pd(sn), vpysn = _mm256_set1_pd(pysn),
                  vpycs = _mm256_set1_pd(pycs);
    const __m128i ua = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(px0, vcs), vpysn)));
    const __m128i ub = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(px1, vcs), vpysn)));
    const __m128i va = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_sub_pd(vpycs, _mm256_mul_pd(px0, vsn))));
    const __m128i vb = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_sub_pd(vpycs, _mm256_mul_pd(px1, vsn))));
    const __m256i u0 = _mm256_sub_epi32(_mm256_set_m128i(ub, ua), _mm256_set1_epi32(g.ulo));
    const __m256i v0 = _mm256_sub_epi32(_mm256_set_m128i(vb, va), _mm256_set1_epi32(g.vlo));
    const __m256i nu = _mm256_set1_epi32(g.nu);
    const __m256i base = _mm256_add_epi32(_mm256_mullo_epi32(v0, nu), u0);
    const __m256 fpx = _mm256_set_m128(_mm256_cvtpd_ps(px1), _mm256_cvtpd_ps(px0));
    const __m256 fy = _mm256_set1_ps(fpy), one = _mm256_set1_ps(1.0f);
    __m256 keep = one;
    for (int dv = 0; dv < 2; ++dv)
        for (int du = 0; du < 2; ++du) {
            const __m256i i = _mm256_add_epi32(base, _mm256_set1_epi32(dv * g.nu + du));
            const __m256 rch = _mm256_i32gather_ps(g.reach.data(), i, 4);
            const __m256 dx = _mm256_sub_ps(_mm256_i32gather_ps(g.cx.data(), i, 4), fpx);
            const __m256 dy = _mm256_sub_ps(_mm256_i32gather_ps(g.cy.data(), i, 4), fy);
            const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
            const __m256 f = _mm256_sub_ps(one, _mm256_min_ps(_mm256_sub_ps(rch, _mm256_sqrt_ps(d2)), one));
            const __m256 covered = _mm256_cmp_ps(d2, _mm256_mul_ps(rch, rch), _CMP_LT_OQ);
            keep = _mm256_blendv_ps(keep, _mm256_mul_ps(keep, f), covered);
        }
    const __m256 ink1 = _mm256_sub_ps(one, keep);
    const __m256 white = _mm256_mul_ps(_mm256_set1_ps(255.0f), keep);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    __m256i out = _mm256_and_si256(p, _mm256_set1_epi32(int(0xFF000000u)));
    const int shifts[3] = {16, 8, 0};
    for (int k = 0; k < 3; ++k) {
        const __m256i layer = _mm256_cvtps_epi32(_mm256_add_ps(white, _mm256_mul_ps(_mm256_set1_ps(inkc[k]), ink1)));
        const __m256i c = _mm256_and_si256(_mm256_srli_epi32(p, shifts[k]), _mm256_set1_epi32(255));
        const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(c, layer), _mm256_set1_epi32(127));
        const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(n, _mm256_set1_epi32(32897)), 23);
        out = _mm256_or_si256(out, _mm256_slli_epi32(q, shifts[k]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), out);
}

// Multiplies one screen (white paper with its dots in the screen's ink) onto row y of the paper.
// Each pixel depends only on its own position, so rows may run in any order. A dot of reach 0
// never covers (d2 >= 0), and a pixel left at keep 1 (or a rounding hair above it) multiplies by
// a layer of 255, which leaves it as it is: the loop needs neither test.
void PrintRow(const TDotGrid& g, const float inkc[3], uint32_t* row, int W, int y) {
    const double cs = g.cs / g.c, sn = g.sn / g.c;
    const double py = y + 0.5, pysn = py * sn, pycs = py * cs;
    const float fpy = float(py);
    const size_t nu = size_t(g.nu);
    const float* reach = g.reach.data();
    const float* gx = g.cx.data();
    const float* gy = g.cy.data();
    int x = 0;
    if (platform::CpuHasAvx2() && gVectorRows.load(std::memory_order_relaxed))
        for (; x + 8 <= W; x += 8) PrintBlock8(g, inkc, row, x, cs, sn, pysn, pycs, fpy);
    for (; x < W; ++x) {
        const double px = x + 0.5;
        const int u0 = int(std::floor(px * cs + pysn)) - g.ulo;
        const int v0 = int(std::floor(-px * sn + pycs)) - g.vlo;
        const float fpx = float(px);
        float keep = 1;  // share of the pixel no dot covers
        for (int dv = 0; dv < 2; ++dv)
            for (int du = 0; du < 2; ++du) {
                const size_t i = size_t(v0 + dv) * nu + size_t(u0 + du);
                const float rch = reach[i];
                const float dx = gx[i] - fpx, dy = gy[i] - fpy;
                const float d2 = dx * dx + dy * dy;
                const float f = 1 - std::min(1.0f, rch - std::sqrt(d2));
                keep = d2 < rch * rch ? keep * f : keep;
            }
        const float ink1 = 1 - keep;
        const uint32_t p = row[x];
        auto mul = [&](int shift, float ic) {
            const int layer = platform::RoundEven(255 * keep + ic * ink1);
            return uint32_t((int((p >> shift) & 255) * layer + 127) / 255) << shift;
        };
        row[x] = (p & 0xFF000000u) | mul(16, inkc[0]) | mul(8, inkc[1]) | mul(0, inkc[2]);
    }
}

void PrintRows(const TDotGrid& g, uint32_t ink, uint32_t* paper, int W, int y0, int y1) {
    const float inkc[3] = {float((ink >> 16) & 255), float((ink >> 8) & 255), float(ink & 255)};
    ParallelForRange(y0, y1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) PrintRow(g, inkc, paper + size_t(y) * size_t(W), W, y);
    }, 4);
}

// The finish of rows y0..y1: the ink spread (a Gaussian of sigma 0.4 with clamped edges, as a
// separable three-tap kernel: its taps beyond one pixel are below 1e-5), the contour lines and the
// source's transparency, written to Out. The horizontal taps of the rows a band reads go to a
// rolling three-row buffer of the band's own, so bands read only the paper and write only their
// own rows of Out: the same bytes for any worker count.
void FinishRows(const uint32_t* paper, const uint8_t* lines, const uint8_t* alpha, int W, int H, int y0, int y1,
                uint8_t* out, size_t outStride) {
    const double e = std::exp(-1.0 / (2 * 0.4 * 0.4));
    const float side = float(e / (1 + 2 * e)), mid = float(1 / (1 + 2 * e));
    const size_t Wz = size_t(W), rowFloats = Wz * 4;
    std::vector<float> ring(rowFloats * 3);
    auto horizontal = [&](int y, float* o) {
        const uint32_t* row = paper + size_t(y) * Wz;
        for (int x = 0; x < W; ++x) {
            const uint32_t a = row[std::max(x - 1, 0)], b = row[x], c = row[std::min(x + 1, W - 1)];
            for (int ch = 0; ch < 4; ++ch)
                o[size_t(x) * 4 + size_t(ch)] = side * float((a >> (8 * ch)) & 255) + mid * float((b >> (8 * ch)) & 255) +
                                                side * float((c >> (8 * ch)) & 255);
        }
    };
    // Slot of row r in the ring: rows y - 1, y and y + 1 of any y sit in different slots.
    auto slot = [&](int r) { return ring.data() + size_t((r + 3) % 3) * rowFloats; };
    int have = std::max(y0 - 1, 0) - 1;  // last row in the ring
    for (int y = y0; y < y1; ++y) {
        const int need = std::min(y + 1, H - 1);
        for (int r = std::max(have + 1, std::max(y - 1, 0)); r <= need; ++r) horizontal(r, slot(r));
        have = need;
        const float* a = slot(std::max(y - 1, 0));
        const float* b = slot(y);
        const float* c = slot(std::min(y + 1, H - 1));
        const size_t o = size_t(y) * Wz;
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
        for (int x = 0; x < W; ++x) {
            uint32_t v = 0;
            for (int ch = 0; ch < 4; ++ch) {
                const size_t i = size_t(x) * 4 + size_t(ch);
                const int q = platform::RoundEven(side * a[i] + mid * b[i] + side * c[i]);
                v |= uint32_t(std::clamp(q, 0, 255)) << (8 * ch);
            }
            const int al = alpha[o + size_t(x)];
            if (al == 0) {
                dst[x] = 0;
                continue;
            }
            if (lines) {
                const int l = lines[o + size_t(x)];
                if (l != 0) {
                    auto ch = [&](int shift) { return uint32_t((int((v >> shift) & 255) * (255 - l)) / 255) << shift; };
                    v = (v & 0xFF000000u) | ch(16) | ch(8) | ch(0);
                }
            }
            if (al < 255) {
                auto ch = [&](int shift) { return uint32_t((int((v >> shift) & 255) * al) / 255) << shift; };
                v = (uint32_t(al) << 24) | ch(16) | ch(8) | ch(0);
            }
            dst[x] = v;
        }
    }
}

void Report(bool preview, gfx::Surface&, int pct) {
    // Dest holds nothing of this run before the end: a preview only moves its percentage.
    if (preview) SafeUpdatePreview(nullptr, pct);
    else SafeUpdateProgress(pct);
}

}  // namespace

namespace {

template <class Buffer, class LineBuffer>
void ContoursOf(Buffer& Pixels, int W, int H, int P5, int c, LineBuffer& Lines) {
    const size_t Wz = size_t(W), n = Wz * size_t(H);
    if (W < 3 || H < 3 || P5 <= 0) {
        Lines.assign(n, 0);
        Release(Pixels);
        return;
    }
    Lines.resize(n);  // each band clears its rows before it stamps them
    // The edge line detector with its mean window and shortest chain scaled to the dot cell.
    TEdgeLineMaskSettings s = EdgeLineMaskSettings(P5, 0, W, H);
    s.MeanRadius = std::max(c, 6);
    s.MinChain = std::max(RoundI(0.6 * c), 5);
    TEdgeLines E;
    EdgeGradients(Pixels, W, H, E);
    EdgeLineStates(s, E);
    const TPlane<uint8_t>& St = E.State;
    const TPlane<int16_t>& N = E.N;

    // Stamps centred on the line pixels. Every write keeps the larger value, so each band of rows
    // stamps every line pixel that reaches it and writes only its own rows: the same bytes for any
    // worker count.
    const int R = P5 <= 25 ? 0 : std::min(RoundI((P5 - 20) / 20.0 * c / 9.0), 12);
    const int Rmax = R + std::max(R / 2, 1);
    const int reach = R > 0 ? Rmax + 1 : 1;
    const int Thi = std::max(s.HighThreshold, 1);
    std::vector<std::vector<float>> stamps(R > 0 ? size_t(Rmax) + 1 : 0);
    for (int r = 1; r < int(stamps.size()); ++r) stamps[size_t(r)] = EdgeStampCoverage(r);
    ParallelForRange(0, H, [&](int b0, int b1) {
        std::fill(Lines.begin() + std::ptrdiff_t(size_t(b0) * Wz), Lines.begin() + std::ptrdiff_t(size_t(b1) * Wz),
                  uint8_t(0));
        auto put = [&](int xx, int yy, int v) {
            if (xx < 0 || xx >= W || yy < b0 || yy >= b1) return;
            uint8_t& cell = Lines[size_t(yy) * Wz + size_t(xx)];
            if (v > cell) cell = uint8_t(v);
        };
        for (int y = std::max(0, b0 - reach); y < std::min(H, b1 + reach); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * Wz + size_t(x);
                if (St[i] != 3) continue;
                const int nv = N[i];
                const int I = std::min(255, P5 / 5 + (150 * nv) / Thi + 30);
                const int rad = EdgeLineRadius(E, x, y, R, Rmax);
                if (y + (rad + 1) < b0 || y - (rad + 1) >= b1) continue;
                EdgeStampLine(x, y, rad, I, stamps, put);
            }
    }, 32);
}

}  // namespace

void ComicContours(const uint8_t* Pixels, int W, int H, int P5, int c, std::vector<uint8_t>& Lines) {
    std::vector<uint8_t> copy(Pixels, Pixels + size_t(W) * size_t(H) * 4);
    ContoursOf(copy, W, H, P5, c, Lines);
}

void SetComicVectorRows(bool on) { gVectorRows.store(on, std::memory_order_relaxed); }

void ComicSeparateRow(const uint8_t* Pixels, int N, float kc, uint8_t* C, uint8_t* M, uint8_t* Y, uint8_t* K) {
    SeparateRow(Pixels, N, kc, GreyReplacement(kc), C, M, Y, K);
}

std::vector<uint32_t> ComicScreenPrint(const std::vector<uint8_t> Planes[4], const uint8_t* Alpha, int W, int H,
                                       const TComicPrintSettings& S) {
    std::vector<uint32_t> paper(size_t(W) * size_t(H), 0xFFFFFFFFu);
    for (int j = 0; j < 4; ++j) {
        const int s = kComicPrintOrder[j];
        if (S.kc < 0.1f && s != 3) continue;
        const TDotGrid g = BuildDotGrid(Planes[s].data(), Alpha, W, H, S, s);
        PrintRows(g, kComicScreens[s].Ink, paper.data(), W, 0, H);
    }
    return paper;
}

void ComicPrintHalftone(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    if (!Source) return;
    const int W = Source->width(), H = Source->height();
    if (W < 2 || H < 2 || !Source->pixels()) return;
    if (Dest.width() < W || Dest.height() < H) return;
    CheckCancellation();
    const TComicPrintSettings S = ComicPrintSettings(P1, P2, P3, P4, P5);
    const size_t Wz = size_t(W), n = Wz * size_t(H);

    // Alpha and the separations in one pass. Tone copy: larger cells see a softened picture, so a
    // dot takes the tone of its whole cell; smaller ones read the source itself.
    TPlane<uint8_t> Alpha(n);
    TPlane<uint8_t> planes[4];  // every byte is written by the separation
    {
        TPlane<uint8_t> tone;
        const uint8_t* toneBase = Source->pixels();
        size_t toneStride = Source->rowBytes();
        if (S.c > 8) {
            tone.resize(n * 4);
            const float sg = float(S.c / 6.0);
            gfx::GaussianBlurPixels(Source->pixels(), Source->rowBytes(), tone.data(), Wz * 4, W, H, sg, sg,
                                    gfx::TileMode::Clamp);
            toneBase = tone.data();
            toneStride = Wz * 4;
        }
        CheckCancellation();
        for (auto& p : planes) p.resize(n);
        const float gcr = GreyReplacement(S.kc);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uint8_t* src = Source->pixels() + size_t(y) * Source->rowBytes();
                const uint8_t* trow = toneBase + size_t(y) * toneStride;
                const size_t o = size_t(y) * Wz;
                for (int x = 0; x < W; ++x) Alpha[o + size_t(x)] = src[4 * size_t(x) + 3];
                SeparateRow(trow, W, S.kc, gcr, planes[0].data() + o, planes[1].data() + o, planes[2].data() + o,
                            planes[3].data() + o);
            }
        }, 8);
    }
    CheckCancellation();

    TPlane<uint32_t> paper(n);
    ParallelForRange(0, H, [&](int y0, int y1) {
        std::fill(paper.begin() + std::ptrdiff_t(size_t(y0) * Wz), paper.begin() + std::ptrdiff_t(size_t(y1) * Wz),
                  0xFFFFFFFFu);
    }, 16);
    const int kBand = 128;
    for (int j = 0; j < 4; ++j) {
        const int s = kComicPrintOrder[j];
        if (S.kc < 0.1f && s != 3) continue;
        CheckCancellation();
        const TDotGrid g = BuildDotGrid(planes[s].data(), Alpha.data(), W, H, S, s);
        for (int y0 = 0; y0 < H; y0 += kBand) {
            const int y1 = std::min(H, y0 + kBand);
            PrintRows(g, kComicScreens[s].Ink, paper.data(), W, y0, y1);
            Report(Preview, Dest, std::min(88, RoundI(22.0 * j + 22.0 * y1 / H)));
            CheckCancellation();
        }
        if (!Preview && EffectHostExists()) {
            // The queued step owns its own copy of the picture.
            gfx::ImagePtr snap = gfx::Image::CopyPixels(W, H, paper.data(), Wz * 4);
            QueueOnUi([snap] {
                if (!Work().FCancel.load()) PushFeedbackImage(snap, -1);
            });
        }
    }
    for (auto& p : planes) Release(p);

    // Contour lines of a blurred copy of the source.
    TPlane<uint8_t> lines;
    if (P5 > 0) {
        TPlane<uint8_t> blurred(n * 4);
        const float sg = float(P5 / 100.0 + 1);
        gfx::GaussianBlurPixels(Source->pixels(), Source->rowBytes(), blurred.data(), Wz * 4, W, H, sg, sg,
                                gfx::TileMode::Clamp);
        ContoursOf(blurred, W, H, P5, S.c, lines);
        Report(Preview, Dest, 95);
    }
    CheckCancellation();

    // Ink spread, contours and the source's transparency, straight into Dest; what the source does
    // not cover of a larger Dest is cleared.
    if (Dest.width() > W || Dest.height() > H) {
        Dest.canvas().clear(gfx::kTransparent);
        Dest.canvas().flush();
    }
    uint8_t* const out = Dest.pixels();
    const size_t outStride = Dest.rowBytes();
    ParallelForRange(0, H, [&](int y0, int y1) {
        FinishRows(paper.data(), P5 > 0 ? lines.data() : nullptr, Alpha.data(), W, H, y0, y1, out, outStride);
    }, 8);
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(101);
    }
}
