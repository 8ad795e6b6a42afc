#include "effects/photo/U_Denoise.h"
#include "platform/System.h"
#include "core/U_EffectProgress.h"
#include "effects/photo/U_PhotoRows.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Plane = ScratchVector<uint8_t>;
using FPlane = ScratchVector<float>;

// Copies src into dst, reusing dst's memory.
inline void CopyPlane(const Plane& src, Plane& dst) { dst.assign(src.begin(), src.end()); }

inline int RoundF(float v) { return RoundEven(v); }

inline void Sort2(uint8_t& a, uint8_t& b) {
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// Row kernels with eight pixels per step, compiled for AVX2 and chosen at run time. Each lane forms
// the same single and double precision operations in the same order as the pixel loop it replaces
// (no fused multiply-adds), so the bytes written are the same.
std::atomic<bool> gVectorPaths{true};

bool UseAvx2() {
    return platform::CpuHasAvx2() && gVectorPaths.load(std::memory_order_relaxed);
}

// Outputs x .. x + 7 of one separable pass: weights wt0[j * 256 + |guides[j][x] - guides[radius][x]|],
// values vals[j][x].
__attribute__((target("avx2"))) void SeparableBlock8(const uint8_t* const* vals, const uint8_t* const* guides, int taps,
                                                     int radius, const float* wt0, int x, uint8_t* d) {
    auto load8 = [x](const uint8_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + x)); };
    const __m256i gc = _mm256_cvtepu8_epi32(load8(guides[radius]));
    __m256 sw = _mm256_setzero_ps(), swv = _mm256_setzero_ps();
    for (int j = 0; j < taps; ++j) {
        const __m256i g = _mm256_cvtepu8_epi32(load8(guides[j]));
        const __m256i idx = _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(g, gc)), _mm256_set1_epi32(j * 256));
        const __m256 wt = _mm256_i32gather_ps(wt0, idx, 4);
        const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(load8(vals[j])));
        sw = _mm256_add_ps(sw, wt);
        swv = _mm256_add_ps(swv, _mm256_mul_ps(wt, v));
    }
    const __m256i r = _mm256_cvtps_epi32(_mm256_div_ps(swv, sw));
    const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(r16, r16));
}

// One row of a separable pass, w outputs into d, as SeparableBlock8 forms them.
void SeparableRow(const uint8_t* const* vals, const uint8_t* const* guides, int taps, int radius, const float* wt0,
                  uint8_t* d, int w, bool simd) {
    int x = 0;
    if (simd)
        for (; x + 8 <= w; x += 8) SeparableBlock8(vals, guides, taps, radius, wt0, x, d);
    const uint8_t* centre = guides[radius];
    for (; x < w; ++x) {
        const int gc = centre[x];
        float sw = 0, swv = 0;
        for (int j = 0; j < taps; ++j) {
            const float wt = wt0[size_t(j) * 256 + size_t(std::abs(guides[j][x] - gc))];
            sw += wt;
            swv += wt * float(vals[j][x]);
        }
        d[x] = uint8_t(RoundF(swv / sw));
    }
}

// Bit k set where pixel k of the 32 at r1 is a speck: above the third largest of its 3 x 3
// neighbourhood plus thresh, or below the third smallest minus thresh. The rows r0 and r2 are
// those above and below; the neighbourhoods lie inside the three rows.
__attribute__((target("avx2"))) uint32_t DespeckleMask32(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                                         int thresh) {
    const uint8_t* at[9] = {r0 - 1, r0, r0 + 1, r1 - 1, r1, r1 + 1, r2 - 1, r2, r2 + 1};
    __m256i s[9];
    for (int k = 0; k < 9; ++k) s[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k]));
    const __m256i c = s[4];
#define sort2(a, b)                                      \
    do {                                                 \
        const __m256i lo = _mm256_min_epu8(s[a], s[b]);  \
        s[b] = _mm256_max_epu8(s[a], s[b]);              \
        s[a] = lo;                                       \
    } while (0)
    sort2(0, 3); sort2(1, 7); sort2(2, 5); sort2(4, 8);
    sort2(0, 7); sort2(2, 4); sort2(3, 8); sort2(5, 6);
    sort2(0, 2); sort2(1, 3); sort2(4, 5); sort2(7, 8);
    sort2(1, 4); sort2(3, 6); sort2(5, 7);
    sort2(0, 1); sort2(2, 4); sort2(3, 5); sort2(6, 8);
    sort2(2, 3); sort2(4, 5); sort2(6, 7);
    sort2(1, 2); sort2(3, 4); sort2(5, 6);
#undef sort2
    // In bytes with saturation: c > s6 + t is c - t > s6, and c < s2 - t is c + t < s2.
    const __m256i t = _mm256_set1_epi8(char(thresh)), zero = _mm256_setzero_si256();
    const __m256i above = _mm256_subs_epu8(_mm256_subs_epu8(c, t), s[6]);
    const __m256i below = _mm256_subs_epu8(s[2], _mm256_adds_epu8(c, t));
    const __m256i same = _mm256_cmpeq_epi8(_mm256_or_si256(above, below), zero);
    return ~uint32_t(_mm256_movemask_epi8(same));
}

// p + round(strength mask / 255 (blur - p)) for eight pixels, limited to 0..255.
__attribute__((target("avx2"))) void LowFreqBlock8(uint8_t* p, const uint8_t* mask, const uint8_t* blur, float strength) {
    const __m256i pi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    const __m256i mi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask)));
    const __m256i bi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blur)));
    const __m256 wt = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(strength), _mm256_cvtepi32_ps(mi)), _mm256_set1_ps(255.0f));
    const __m256 v = _mm256_add_ps(_mm256_cvtepi32_ps(pi), _mm256_mul_ps(wt, _mm256_cvtepi32_ps(_mm256_sub_epi32(bi, pi))));
    const __m256i r = _mm256_cvtps_epi32(v);
    const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(r16, r16));
}

// est + round(amount (obs - blur)) for eight pixels, limited to lo..hi.
__attribute__((target("avx2"))) void UnblurBlock8(uint8_t* est, const uint8_t* obs, const uint8_t* blur, const uint8_t* lo,
                                                  const uint8_t* hi, float amount) {
    auto ld = [](const uint8_t* q) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)); };
    const __m256i e = _mm256_cvtepu8_epi32(ld(est));
    const __m256i d = _mm256_sub_epi32(_mm256_cvtepu8_epi32(ld(obs)), _mm256_cvtepu8_epi32(ld(blur)));
    __m256i v = _mm256_add_epi32(e, _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_set1_ps(amount), _mm256_cvtepi32_ps(d))));
    v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_cvtepu8_epi32(ld(lo))), _mm256_cvtepu8_epi32(ld(hi)));
    const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(est), _mm_packus_epi16(r16, r16));
}

// One pass of the structure-following smoothing: its picture, tables and strength settings.
struct TFlowPass {
    const uint8_t* src;  // at least 3 readable bytes past the plane when the vector rows run
    int w, h, radius;
    const float* wks;    // distance weights, index 1..radius
    const float* range;
    float edgeRef;
    bool onEdges;
    const uint8_t* flat;  // flat mask or null
    double cosD, sinD;
};

// Pixel (x, y) of a flow pass from its tensor means.
inline uint8_t FlowPixel(const TFlowPass& p, int x, int y, float jxx, float jxy, float jyy) {
    const int w = p.w, h = p.h, radius = p.radius;
    const size_t i = size_t(y) * w + x;
    const int c = p.src[i];
    const float T = jxx + jyy;
    float e;
    if (p.onEdges) e = T / (p.edgeRef + T);
    else {
        e = p.edgeRef / (p.edgeRef + T);
        if (p.flat) e *= 1.0f - float(p.flat[i]) / 255.0f;
    }
    if (e < 0.02f) return uint8_t(c);
    const double X = double(jxx) - double(jyy), Yv = 2.0 * double(jxy);
    const double r = std::sqrt(X * X + Yv * Yv);
    double ch, sh;  // cos and sin of half of atan2(Yv, X)
    if (r == 0) { ch = 1; sh = 0; }
    else {
        const double cphi = X / r;
        ch = std::sqrt(std::max(0.0, (1 + cphi) * 0.5));
        sh = std::sqrt(std::max(0.0, (1 - cphi) * 0.5));
        if (Yv < 0 || (Yv == 0 && std::signbit(Yv) && X < 0)) sh = -sh;
    }
    // theta = half angle + pi/2 + delta
    const double c0 = -sh, s0 = ch;
    const float dx = float(c0 * p.cosD - s0 * p.sinD), dy = float(s0 * p.cosD + c0 * p.sinD);
    float sw = 1, swv = float(c);
    // Inside the border band every sample point and its right and lower neighbours lie
    // in the picture (|dx|, |dy| <= 1), so the clamps can be left out there.
    const bool inside = x > radius && y > radius && x < w - 1 - radius && y < h - 1 - radius;
    for (int k = 1; k <= radius; ++k) {
        const float wk = p.wks[k];
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            float px = float(x) + dx * float(k) * float(sgn);
            float py = float(y) + dy * float(k) * float(sgn);
            int x0, y0, x1, y1;
            if (inside) {
                x0 = int(px);
                y0 = int(py);
                x1 = x0 + 1;
                y1 = y0 + 1;
            } else {
                px = std::clamp(px, 0.0f, float(w - 1));
                py = std::clamp(py, 0.0f, float(h - 1));
                x0 = int(px);
                y0 = int(py);
                x1 = std::min(x0 + 1, w - 1);
                y1 = std::min(y0 + 1, h - 1);
            }
            const float fx = px - float(x0), fy = py - float(y0);
            const uint8_t* ra = p.src + size_t(y0) * w;
            const uint8_t* rb = p.src + size_t(y1) * w;
            const float top = float(ra[x0]) + (float(ra[x1]) - float(ra[x0])) * fx;
            const float bot = float(rb[x0]) + (float(rb[x1]) - float(rb[x0])) * fx;
            const float v = top + (bot - top) * fy;
            const float wt = wk * p.range[std::abs(RoundF(v) - c)];
            sw += wt;
            swv += wt * v;
        }
    }
    return uint8_t(std::clamp(RoundF(float(c) + e * (swv / sw - float(c))), 0, 255));
}

// Pixels x .. x + 7 of row y of a flow pass, lane for lane as FlowPixel. The sample points are
// always clamped: inside the border band the clamps change nothing. A sample on the last column
// has a zero fraction, so the byte read beside it drops out of the interpolation.
__attribute__((target("avx2"))) void FlowBlock8(const TFlowPass& p, int x, int y, const float* jxx, const float* jxy,
                                                const float* jyy, uint8_t* d) {
    const int w = p.w;
    const size_t i = size_t(y) * w + x;
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 vxx = _mm256_loadu_ps(jxx + x), vxy = _mm256_loadu_ps(jxy + x), vyy = _mm256_loadu_ps(jyy + x);
    const __m256 T = _mm256_add_ps(vxx, vyy);
    const __m256 E = _mm256_set1_ps(p.edgeRef);
    __m256 e;
    if (p.onEdges) e = _mm256_div_ps(T, _mm256_add_ps(E, T));
    else {
        e = _mm256_div_ps(E, _mm256_add_ps(E, T));
        if (p.flat) {
            const __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.flat + i))));
            e = _mm256_mul_ps(e, _mm256_sub_ps(one, _mm256_div_ps(f, _mm256_set1_ps(255.0f))));
        }
    }
    const __m256i ci = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.src + i)));
    const __m256 keep = _mm256_cmp_ps(e, _mm256_set1_ps(0.02f), _CMP_LT_OQ);
    if (_mm256_movemask_ps(keep) == 0xFF) {
        std::memcpy(d, p.src + i, 8);
        return;
    }
    const __m256 cf = _mm256_cvtepi32_ps(ci);
    // Directions, four lanes at a time in double precision.
    const __m256d oneD = _mm256_set1_pd(1.0), zeroD = _mm256_setzero_pd(), halfD = _mm256_set1_pd(0.5);
    const __m256d signD = _mm256_set1_pd(-0.0), cosD = _mm256_set1_pd(p.cosD), sinD = _mm256_set1_pd(p.sinD);
    __m128 dxh[2], dyh[2];
    for (int hf = 0; hf < 2; ++hf) {
        const __m128 xx = hf ? _mm256_extractf128_ps(vxx, 1) : _mm256_castps256_ps128(vxx);
        const __m128 xy = hf ? _mm256_extractf128_ps(vxy, 1) : _mm256_castps256_ps128(vxy);
        const __m128 yy = hf ? _mm256_extractf128_ps(vyy, 1) : _mm256_castps256_ps128(vyy);
        const __m256d X = _mm256_sub_pd(_mm256_cvtps_pd(xx), _mm256_cvtps_pd(yy));
        const __m256d Yv = _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_cvtps_pd(xy));
        const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(X, X), _mm256_mul_pd(Yv, Yv)));
        const __m256d rz = _mm256_cmp_pd(r, zeroD, _CMP_EQ_OQ);
        const __m256d cphi = _mm256_div_pd(X, r);
        __m256d ch = _mm256_sqrt_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_add_pd(oneD, cphi), halfD), zeroD));
        __m256d sh = _mm256_sqrt_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(oneD, cphi), halfD), zeroD));
        const __m256i signBits = _mm256_castpd_si256(signD);
        const __m256d yNeg = _mm256_castsi256_pd(
            _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_castpd_si256(Yv), signBits), signBits));
        const __m256d flip = _mm256_or_pd(
            _mm256_cmp_pd(Yv, zeroD, _CMP_LT_OQ),
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(Yv, zeroD, _CMP_EQ_OQ), yNeg), _mm256_cmp_pd(X, zeroD, _CMP_LT_OQ)));
        sh = _mm256_xor_pd(sh, _mm256_and_pd(flip, signD));
        ch = _mm256_blendv_pd(ch, oneD, rz);
        sh = _mm256_blendv_pd(sh, zeroD, rz);
        const __m256d c0 = _mm256_xor_pd(sh, signD), s0 = ch;
        dxh[hf] = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(c0, cosD), _mm256_mul_pd(s0, sinD)));
        dyh[hf] = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(s0, cosD), _mm256_mul_pd(c0, sinD)));
    }
    const __m256 dx = _mm256_set_m128(dxh[1], dxh[0]), dy = _mm256_set_m128(dyh[1], dyh[0]);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256 yf = _mm256_set1_ps(float(y));
    const __m256 wMax = _mm256_set1_ps(float(w - 1)), hMax = _mm256_set1_ps(float(p.h - 1));
    const __m256i vw = _mm256_set1_epi32(w), lastRow = _mm256_set1_epi32(p.h - 1);
    const __m256i oneI = _mm256_set1_epi32(1), byteMask = _mm256_set1_epi32(255);
    const int* base = reinterpret_cast<const int*>(p.src);
    __m256 sw = one, swv = cf;
    for (int k = 1; k <= p.radius; ++k) {
        const __m256 kf = _mm256_set1_ps(float(k)), wk = _mm256_set1_ps(p.wks[k]);
        const __m256 tx = _mm256_mul_ps(dx, kf), ty = _mm256_mul_ps(dy, kf);
        for (int sgn = -1; sgn <= 1; sgn += 2) {
            const __m256 ox = sgn < 0 ? _mm256_xor_ps(tx, sign) : tx;
            const __m256 oy = sgn < 0 ? _mm256_xor_ps(ty, sign) : ty;
            const __m256 px = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(xf, ox), zero), wMax);
            const __m256 py = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(yf, oy), zero), hMax);
            const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py);
            const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, oneI), lastRow);
            const __m256 fx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(x0));
            const __m256 fy = _mm256_sub_ps(py, _mm256_cvtepi32_ps(y0));
            const __m256i qa = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(y0, vw), x0), 1);
            const __m256i qb = _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(y1, vw), x0), 1);
            const __m256 a0 = _mm256_cvtepi32_ps(_mm256_and_si256(qa, byteMask));
            const __m256 a1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(qa, 8), byteMask));
            const __m256 b0 = _mm256_cvtepi32_ps(_mm256_and_si256(qb, byteMask));
            const __m256 b1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(qb, 8), byteMask));
            const __m256 top = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_sub_ps(a1, a0), fx));
            const __m256 bot = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_sub_ps(b1, b0), fx));
            const __m256 v = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bot, top), fy));
            const __m256i dv = _mm256_abs_epi32(_mm256_sub_epi32(_mm256_cvtps_epi32(v), ci));
            const __m256 wt = _mm256_mul_ps(wk, _mm256_i32gather_ps(p.range, dv, 4));
            sw = _mm256_add_ps(sw, wt);
            swv = _mm256_add_ps(swv, _mm256_mul_ps(wt, v));
        }
    }
    const __m256 res = _mm256_add_ps(cf, _mm256_mul_ps(e, _mm256_sub_ps(_mm256_div_ps(swv, sw), cf)));
    __m256i ri = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(res), _mm256_setzero_si256()), byteMask);
    ri = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(ri), _mm256_castsi256_ps(ci), keep));
    const __m128i r16 = _mm_packus_epi32(_mm256_castsi256_si128(ri), _mm256_extracti128_si256(ri, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(r16, r16));
}

// Row y of the horizontal box means (radius r, edge samples repeated) of the gradient values:
// the tensor gx², gx gy, gy² into outs[0..2], or the trace gx² + gy² into outs[0].
template <bool Tensor>
[[gnu::always_inline]] inline void GradientMeansRow(const uint8_t* src, int w, int h, int y, int r, float* const* outs) {
    constexpr int count = Tensor ? 3 : 1;
    const float len = float(2 * r + 1);
    thread_local std::vector<float> pad, grad, acc;
    const size_t pw = size_t(w) + 2 * size_t(r);
    pad.resize(3 * pw);
    grad.resize(2 * size_t(w));
    acc.resize(size_t(w));
    float* gx = grad.data();
    float* gy = gx + w;
    const uint8_t* s = src + size_t(y) * w;
    const uint8_t* above = src + size_t(std::max(y - 1, 0)) * w;
    const uint8_t* below = src + size_t(std::min(y + 1, h - 1)) * w;
    // Central differences of the clamped neighbours.
    gx[0] = float(int(s[std::min(1, w - 1)]) - int(s[0]));
    for (int x = 1; x < w - 1; ++x) gx[x] = float(int(s[x + 1]) - int(s[x - 1]));
    if (w > 1) gx[w - 1] = float(int(s[w - 1]) - int(s[w - 2]));
    for (int x = 0; x < w; ++x) gy[x] = float(int(below[x]) - int(above[x]));
    float* p0 = pad.data() + r;
    float* p1 = p0 + pw;
    float* p2 = p1 + pw;
    if (Tensor)
        for (int x = 0; x < w; ++x) {
            p0[x] = gx[x] * gx[x];
            p1[x] = gx[x] * gy[x];
            p2[x] = gy[x] * gy[x];
        }
    else
        for (int x = 0; x < w; ++x) p0[x] = gx[x] * gx[x] + gy[x] * gy[x];
    float* a = acc.data();
    for (int k = 0; k < count; ++k) {
        float* pk = pad.data() + size_t(k) * pw;
        for (int j = 0; j < r; ++j) {
            pk[j] = pk[r];
            pk[size_t(w + r + j)] = pk[size_t(w + r - 1)];
        }
        for (int x = 0; x < w; ++x) a[x] = 0.0f;
        for (int j = 0; j <= 2 * r; ++j) {
            const float* q = pk + j;
            for (int x = 0; x < w; ++x) a[x] += q[x];
        }
        float* o = outs[k] + size_t(y) * w;
        for (int x = 0; x < w; ++x) o[x] = a[x] / len;
    }
}

// The same compiled for AVX2: plain loops, the same operations in each lane.
template <bool Tensor>
__attribute__((target("avx2"))) void GradientMeansRowAvx2(const uint8_t* src, int w, int h, int y, int r,
                                                          float* const* outs) {
    GradientMeansRow<Tensor>(src, w, h, y, r, outs);
}

// Row y of the vertical box mean (radius r, edge rows repeated) of a w x h float plane, into o.
[[gnu::always_inline]] inline void VerticalMeanRow(const float* p, int w, int h, int y, int r, float* o) {
    for (int x = 0; x < w; ++x) o[x] = 0.0f;
    for (int j = -r; j <= r; ++j) {
        const float* q = p + size_t(std::clamp(y + j, 0, h - 1)) * w;
        for (int x = 0; x < w; ++x) o[x] += q[x];
    }
    const float len = float(2 * r + 1);
    for (int x = 0; x < w; ++x) o[x] /= len;
}

__attribute__((target("avx2"))) void VerticalMeanRowAvx2(const float* p, int w, int h, int y, int r, float* o) {
    VerticalMeanRow(p, w, h, y, r, o);
}

// One row of BGRA pixels into the luma and chroma planes.
[[gnu::always_inline]] inline void ToPlanesRow(const uint8_t* s, uint8_t* Y, uint8_t* Cb, uint8_t* Cr, int w) {
    for (int x = 0; x < w; ++x, s += 4) {
        const int B = s[0], G = s[1], R = s[2];
        Y[x] = uint8_t(std::min((77 * R + 150 * G + 29 * B + 128) >> 8, 255));
        Cb[x] = uint8_t(std::clamp((-43 * R - 85 * G + 128 * B + 32896) / 256, 0, 255));
        Cr[x] = uint8_t(std::clamp((128 * R - 107 * G - 21 * B + 32896) / 256, 0, 255));
    }
}

__attribute__((target("avx2"))) void ToPlanesRowAvx2(const uint8_t* s, uint8_t* Y, uint8_t* Cb, uint8_t* Cr, int w) {
    ToPlanesRow(s, Y, Cb, Cr, w);
}

// One row back to BGRA, colour limited to the source pixel's alpha, which is kept.
[[gnu::always_inline]] inline void FromPlanesRow(const uint8_t* s, const uint8_t* Y, const uint8_t* Cb, const uint8_t* Cr,
                                                 uint8_t* d, int w) {
    constexpr int K = 15761408;  // 240.5 * 65536
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
        const int yy = Y[x], cb = int(Cb[x]) - 128, cr = int(Cr[x]) - 128;
        const int a = s[3];
        const int R = yy + (91881 * cr + K) / 65536 - 240;
        const int Gc = yy - (22554 * cb + 46802 * cr + K) / 65536 + 240;
        const int B = yy + (116130 * cb + K) / 65536 - 240;
        d[0] = uint8_t(std::min(std::clamp(B, 0, 255), a));
        d[1] = uint8_t(std::min(std::clamp(Gc, 0, 255), a));
        d[2] = uint8_t(std::min(std::clamp(R, 0, 255), a));
        d[3] = uint8_t(a);
    }
}

__attribute__((target("avx2"))) void FromPlanesRowAvx2(const uint8_t* s, const uint8_t* Y, const uint8_t* Cb,
                                                       const uint8_t* Cr, uint8_t* d, int w) {
    FromPlanesRow(s, Y, Cb, Cr, d, w);
}

// Bytes readable past a plane that the flow pass gathers from.
constexpr size_t kGatherPad = 4;

// Room for n elements. Planes of a preview's size are given the mapped memory that the working
// planes keep between runs (core/U_Planes.h), so that consecutive previews do not fault in and
// clear fresh pages for every plane; smaller ones stay on the heap.
template <class T>
void ReservePlane(TPlane<T>& p, size_t n) {
    const size_t bytes = n * sizeof(T);
    p.reserve(bytes >= plane_memory::kMapAbove / 8 ? std::max(n, plane_memory::kMapAbove / sizeof(T)) : n);
}

class TDenoiseRun {
public:
    TDenoiseRun(gfx::Surface& dest, bool preview, int w, int h) : dest_(dest), preview_(preview), w_(w), h_(h) {
        const size_t n = size_t(w) * h;
        for (Plane* p : {&bTmp_, &b1_, &b2_, &b3_, &b4_, &b5_, &copy_}) ReservePlane(*p, n + kGatherPad);
        for (FPlane* p : {&f1_, &f2_, &f3_}) ReservePlane(*p, n);
    }

    void SetProgressRange(int from, int to) {
        current_ = from;
        limit_ = to - 1;
        Report(from);
    }
    void StepProgress() {
        if (current_ < limit_) Report(++current_);
    }

    // Body over the rows 0 .. n - 1 with eight progress steps. The pass is one parallel loop, not
    // one per eighth: on a busy machine every loop start waits for sleeping threads to wake. The
    // calling thread works through the loop too and takes a step whenever the rows finished pass
    // another eighth; the steps still missing when the loop ends follow it.
    template <class Body>
    void ParallelChunks(int n, const Body& body) {
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<int> done{0};
        int steps = 0;
        auto stepTo = [&](int rows) {
            for (; steps < 8 && rows >= int(int64_t(n) * (steps + 1) / 8); ++steps) StepProgress();
        };
        ParallelForRange(0, n, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) body(y);
            const int rows = done.fetch_add(hi - lo, std::memory_order_relaxed) + (hi - lo);
            if (std::this_thread::get_id() == self) stepTo(rows);
        }, 2);
        stepTo(n);
    }

    void DespecklePlanes(Plane& Y, Plane& Cb, Plane& Cr, int thresh) {
        Plane& LY = b1_;
        Plane& LCb = b2_;
        Plane& LCr = b3_;
        CopyPlane(Y, LY);
        CopyPlane(Cb, LCb);
        CopyPlane(Cr, LCr);
        const int w = w_, h = h_;
        const bool simd = thresh >= 0 && thresh <= 255 && UseAvx2();
        ParallelChunks(h, [&](int y) {
            const int ya = std::max(y - 1, 0), yb = std::min(y + 1, h - 1);
            const uint8_t* r0 = LY.data() + size_t(ya) * w;
            const uint8_t* r1 = LY.data() + size_t(y) * w;
            const uint8_t* r2 = LY.data() + size_t(yb) * w;
            auto pixel = [&](int x) {
                const int xa = std::max(x - 1, 0), xb = std::min(x + 1, w - 1);
                uint8_t s[9] = {r0[xa], r0[x], r0[xb], r1[xa], r1[x], r1[xb], r2[xa], r2[x], r2[xb]};
                const int c = s[4];
                // Sorting network for nine values.
                Sort2(s[0], s[3]); Sort2(s[1], s[7]); Sort2(s[2], s[5]); Sort2(s[4], s[8]);
                Sort2(s[0], s[7]); Sort2(s[2], s[4]); Sort2(s[3], s[8]); Sort2(s[5], s[6]);
                Sort2(s[0], s[2]); Sort2(s[1], s[3]); Sort2(s[4], s[5]); Sort2(s[7], s[8]);
                Sort2(s[1], s[4]); Sort2(s[3], s[6]); Sort2(s[5], s[7]);
                Sort2(s[0], s[1]); Sort2(s[2], s[4]); Sort2(s[3], s[5]); Sort2(s[6], s[8]);
                Sort2(s[2], s[3]); Sort2(s[4], s[5]); Sort2(s[6], s[7]);
                Sort2(s[1], s[2]); Sort2(s[3], s[4]); Sort2(s[5], s[6]);
                int nv;
                if (c > s[6] + thresh) nv = s[6];
                else if (c < s[2] - thresh) nv = s[2];
                else return;
                const size_t i = size_t(y) * w + x;
                Y[i] = uint8_t(nv);
                int sb = 0, sr = 0;
                const int xs[3] = {xa, x, xb}, ys[3] = {ya, y, yb};
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k) {
                        if (j == 1 && k == 1) continue;
                        const size_t q = size_t(ys[j]) * w + xs[k];
                        sb += LCb[q];
                        sr += LCr[q];
                    }
                Cb[i] = uint8_t(sb / 8);
                Cr[i] = uint8_t(sr / 8);
            };
            int x = 0;
            if (simd && w >= 34) {
                pixel(0);
                // Specks are rare: the vector rows only find the pixels that change.
                for (x = 1; x + 32 <= w - 1; x += 32)
                    for (uint32_t m = DespeckleMask32(r0 + x, r1 + x, r2 + x, thresh); m; m &= m - 1)
                        pixel(x + __builtin_ctz(m));
            }
            for (; x < w; ++x) pixel(x);
        });
    }

    // Separable filter of a byte plane; each weight is spatial[|j|] * range[|value difference|] with
    // the differences taken in the guide (the plane itself for the bilateral filter).
    void SeparablePlane(const Plane& src, Plane& dst, const Plane* guide, int radius, const float* spatial,
                        const float* range) {
        const int w = w_, h = h_;
        const int taps = 2 * radius + 1;
        // weight[j][d] = spatial[|j - radius|] * range[d], the same product the filter would form.
        std::vector<float> weight(size_t(taps) * 256);
        for (int j = 0; j < taps; ++j)
            for (int d = 0; d < 256; ++d) weight[size_t(j) * 256 + d] = spatial[std::abs(j - radius)] * range[d];
        const float* wt0 = weight.data();
        const bool simd = UseAvx2();
        Plane& tmp = bTmp_;
        tmp.resize(src.size());
        ParallelChunks(h, [&](int y) {
            // The row and its guide with the edge samples repeated radius times on either side.
            thread_local std::vector<uint8_t> pad;
            pad.resize(2 * (size_t(w) + 2 * size_t(radius)));
            uint8_t* ps = pad.data();
            uint8_t* pg = ps + w + 2 * radius;
            const uint8_t* s = src.data() + size_t(y) * w;
            const uint8_t* g = guide ? guide->data() + size_t(y) * w : s;
            for (int i = -radius; i < w + radius; ++i) {
                const int xx = std::clamp(i, 0, w - 1);
                ps[i + radius] = s[xx];
                pg[i + radius] = g[xx];
            }
            thread_local std::vector<const uint8_t*> taps2;
            taps2.resize(2 * size_t(taps));
            const uint8_t** vals = taps2.data();
            const uint8_t** guides = vals + taps;
            for (int j = 0; j < taps; ++j) {
                vals[j] = ps + j;
                guides[j] = pg + j;
            }
            SeparableRow(vals, guides, taps, radius, wt0, tmp.data() + size_t(y) * w, w, simd);
        });
        ParallelChunks(h, [&](int y) {
            thread_local std::vector<const uint8_t*> rowsV, growsV;
            rowsV.resize(size_t(taps));
            growsV.resize(size_t(taps));
            const uint8_t** rows = rowsV.data();
            const uint8_t** grows = growsV.data();
            for (int j = 0; j < taps; ++j) {
                const size_t row = size_t(std::clamp(y + j - radius, 0, h - 1)) * w;
                rows[j] = tmp.data() + row;
                grows[j] = guide ? guide->data() + row : rows[j];
            }
            SeparableRow(rows, grows, taps, radius, wt0, dst.data() + size_t(y) * w, w, simd);
        });
    }

    void BilateralPlane(const Plane& src, Plane& dst, int radius, const float* spatial, const float* range) {
        SeparablePlane(src, dst, nullptr, radius, spatial, range);
    }

    void GuidedChromaPlane(const Plane& src, Plane& dst, const Plane& guide, int radius, const float* range) {
        if (radius <= 0) return;
        std::vector<float> ones(size_t(radius) + 1, 1.0f);
        SeparablePlane(src, dst, &guide, radius, ones.data(), range);
    }

    // src and dst may be the same plane; with no radius dst receives src.
    void BoxBlurPlane(const Plane& src, Plane& dst, int radius) {
        const int w = w_, h = h_;
        if (radius < 1 || w < 1 || h < 1) {
            if (&src != &dst) CopyPlane(src, dst);
            return;
        }
        Plane& tmp = bTmp_;
        tmp.resize(src.size());
        dst.resize(src.size());
        ParallelChunks(h, [&](int y) { BoxMeanRow(src.data() + size_t(y) * w, tmp.data() + size_t(y) * w, w, radius); });
        BoxMeanColumns(tmp.data(), dst.data(), w, h, radius);
    }

    // Horizontal box means (radius r, edge samples repeated) of values formed from the gradients of
    // src: the tensor gx², gx gy, gy² into o0, o1, o2, or the trace gx² + gy² into o0 alone. One
    // chunked pass.
    template <bool Tensor>
    void HorizontalMeans(const Plane& src, int r, FPlane& o0, FPlane& o1, FPlane& o2) {
        const int w = w_, h = h_;
        const size_t n = size_t(w) * h;
        constexpr int count = Tensor ? 3 : 1;
        FPlane* planes[3] = {&o0, &o1, &o2};
        for (int k = 0; k < count; ++k) planes[k]->resize(n);
        float* const outs[3] = {o0.data(), o1.data(), o2.data()};
        const bool simd = UseAvx2();
        ParallelChunks(h, [&](int y) {
            if (simd) GradientMeansRowAvx2<Tensor>(src.data(), w, h, y, r, outs);
            else GradientMeansRow<Tensor>(src.data(), w, h, y, r, outs);
        });
    }

    // Row y of the vertical box mean (radius r, edge rows repeated) of a float plane.
    void VerticalMean(const FPlane& p, int y, int r, std::vector<float>& out) const {
        out.resize(size_t(w_));
        if (UseAvx2()) VerticalMeanRowAvx2(p.data(), w_, h_, y, r, out.data());
        else VerticalMeanRow(p.data(), w_, h_, y, r, out.data());
    }

    void FlowSmoothPlane(const Plane& src, Plane& dst, int radius, const float* range, float edgeRef,
                         bool onEdges, const Plane* flat) {
        if (radius < 1) return;
        const int w = w_, h = h_;
        // The tensor's box means of radius 3: the horizontal means are kept as planes, the vertical
        // ones are formed row by row where the smoothing pass needs them (same sums, same order).
        FPlane& hxx = f1_;
        FPlane& hxy = f2_;
        FPlane& hyy = f3_;
        HorizontalMeans<true>(src, 3, hxx, hxy, hyy);
        // The orientation 0.5 atan2(2 Jxy, Jxx - Jyy) + 1.5707963 comes from half-angle formulas
        // instead of three trigonometric calls; the constant's offset from pi / 2 is a fixed rotation.
        const double delta = 1.5707963 - 1.5707963267948966;
        const double cosD = std::cos(delta), sinD = std::sin(delta);
        std::vector<float> wks(size_t(radius) + 1);
        for (int k = 1; k <= radius; ++k) wks[size_t(k)] = 1.0f - float(k) / float(radius + 1);
        const TFlowPass pass{src.data(), w, h, radius, wks.data(), range, edgeRef, onEdges, flat ? flat->data() : nullptr,
                             cosD, sinD};
        const bool simd = src.size() >= size_t(w) * h + kGatherPad && size_t(w) * h < size_t(1) << 30 && UseAvx2();
        ParallelChunks(h, [&](int y) {
            thread_local std::vector<float> rowXX, rowXY, rowYY;
            VerticalMean(hxx, y, 3, rowXX);
            VerticalMean(hxy, y, 3, rowXY);
            VerticalMean(hyy, y, 3, rowYY);
            const float* jxx = rowXX.data();
            const float* jxy = rowXY.data();
            const float* jyy = rowYY.data();
            uint8_t* d = dst.data() + size_t(y) * w;
            int x = 0;
            if (simd)
                for (; x + 8 <= w; x += 8) FlowBlock8(pass, x, y, jxx, jxy, jyy, d + x);
            for (; x < w; ++x) d[x] = FlowPixel(pass, x, y, jxx[x], jxy[x], jyy[x]);
        });
    }

    // Horizontal running minimum of 2 radius + 1 samples (van Herk / Gil-Werman), 255 outside.
    static void RowMin(const uint8_t* s, uint8_t* d, int w, int radius, std::vector<uint8_t>& buf) {
        const int k = 2 * radius + 1;
        const int padded = w + 2 * radius;
        const int len = (padded + k - 1) / k * k;
        buf.assign(size_t(len) * 3, 255);
        uint8_t* in = buf.data();
        uint8_t* g = in + len;
        uint8_t* hh = g + len;
        std::memcpy(in + radius, s, size_t(w));
        for (int b = 0; b < len; b += k) {
            g[b] = in[b];
            for (int i = 1; i < k; ++i) g[b + i] = std::min(g[b + i - 1], in[b + i]);
            hh[b + k - 1] = in[b + k - 1];
            for (int i = k - 2; i >= 0; --i) hh[b + i] = std::min(hh[b + i + 1], in[b + i]);
        }
        // Window [x, x + k - 1] of the padded row is centred on pixel x.
        for (int x = 0; x < w; ++x) d[x] = std::min(hh[x], x + k - 1 < len ? g[x + k - 1] : uint8_t(255));
    }

    void FlatMaskPlane(const Plane& src, const Plane& cb, const Plane& cr, Plane& dst, int radius, float edgeRef) {
        const int w = w_, h = h_;
        if (radius < 1 || w < 1 || h < 1) return;
        const size_t n = size_t(w) * h;
        FPlane& trace = f1_;
        HorizontalMeans<false>(src, 2, trace, trace, trace);
        Plane& cbS = b1_;
        Plane& crS = b2_;
        BoxBlurPlane(cb, cbS, 6);
        BoxBlurPlane(cr, crS, 6);
        ParallelChunks(h, [&](int y) {
            thread_local std::vector<float> rowTrace;
            VerticalMean(trace, y, 2, rowTrace);
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const int m = std::min(128 - int(cbS[i]), 128 - int(crS[i]));
                const float f = m <= 0 ? 1.0f : m >= 12 ? 0.0f : 1.0f - float(m) / 12.0f;
                dst[i] = uint8_t(std::clamp(RoundF(f * 255.0f * edgeRef / (edgeRef + rowTrace[size_t(x)])), 0, 255));
            }
        });
        Plane& tmp = b3_;
        tmp.resize(n);
        ParallelChunks(h, [&](int y) {
            thread_local std::vector<uint8_t> buf;
            RowMin(dst.data() + size_t(y) * w, tmp.data() + size_t(y) * w, w, radius, buf);
        });
        // Vertical minimum over the rows [y - radius, y + radius] inside the picture by doubling
        // spans: after each pass span[y] is the minimum of rows y .. y + len - 1 (fewer at the bottom).
        const int win = 2 * radius + 1;
        const Plane* cur = &tmp;
        Plane* sa = &b4_;
        Plane* sb = &b5_;
        sa->resize(n);
        sb->resize(n);
        int levels = 0;
        for (int l = 1; 2 * l <= win && l < h; l *= 2) ++levels;
        // All levels in one parallel loop over column strips (one start instead of one a level):
        // a strip reads only the columns it wrote. Level k writes sa when k is even, else sb.
        constexpr int kStrip = 256;
        ForRows(0, (w + kStrip - 1) / kStrip, [&](int g) {
            const int x0 = g * kStrip, cols = std::min(kStrip, w - x0);
            const Plane* in = &tmp;
            for (int k = 0, l = 1; k < levels; ++k, l *= 2) {
                Plane* out = k % 2 == 0 ? sa : sb;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* a = in->data() + size_t(y) * w + x0;
                    uint8_t* d = out->data() + size_t(y) * w + x0;
                    if (y + l >= h) {
                        std::memcpy(d, a, size_t(cols));
                        continue;
                    }
                    const uint8_t* b = a + size_t(l) * w;
                    for (int x = 0; x < cols; ++x) d[x] = std::min(a[x], b[x]);
                }
                in = out;
            }
        });
        if (levels > 0) cur = levels % 2 == 1 ? sa : sb;
        const int len = 1 << levels;
        ParallelChunks(h, [&](int y) {
            const int ya = std::max(0, y - radius), yb = std::min(h - 1, y + radius);
            uint8_t* d = dst.data() + size_t(y) * w;
            if (yb - ya + 1 >= len) {  // two spans inside the window cover it
                const uint8_t* a = cur->data() + size_t(ya) * w;
                const uint8_t* b = cur->data() + size_t(yb - len + 1) * w;
                for (int x = 0; x < w; ++x) d[x] = std::min(a[x], b[x]);
                return;
            }
            std::memset(d, 255, size_t(w));
            for (int yy = ya; yy <= yb; ++yy) {
                const uint8_t* s = tmp.data() + size_t(yy) * w;
                for (int x = 0; x < w; ++x) d[x] = std::min(d[x], s[x]);
            }
        });
        BoxBlurPlane(dst, dst, std::max(1, radius / 2));
    }

    void LowFreqPlane(Plane& p, const Plane& mask, int radius, float strength) {
        if (radius < 1 || strength <= 0 || mask.empty()) return;
        const int w = w_, h = h_;
        Plane& blur = b1_;
        BoxBlurPlane(p, blur, radius);
        const bool simd = UseAvx2();
        ParallelChunks(h, [&](int y) {
            int x = 0;
            if (simd)
                for (const size_t row = size_t(y) * w; x + 8 <= w; x += 8)
                    LowFreqBlock8(p.data() + row + x, mask.data() + row + x, blur.data() + row + x, strength);
            for (; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const float wt = strength * float(mask[i]) / 255.0f;
                p[i] = uint8_t(std::clamp(RoundF(float(p[i]) + wt * float(int(blur[i]) - int(p[i]))), 0, 255));
            }
        });
    }

    void UnblurPlane(Plane& p, float amount, int iterations) {
        const int w = w_, h = h_;
        const Plane& obs = p;  // p itself is only written at the end
        Plane& est = b2_;
        Plane& lo = b3_;
        Plane& hi = b4_;
        Plane& blur = b5_;
        CopyPlane(p, est);
        lo.resize(p.size());
        hi.resize(p.size());
        ParallelChunks(h, [&](int y) {
            const uint8_t* ra = obs.data() + size_t(std::max(y - 1, 0)) * w;
            const uint8_t* rc = obs.data() + size_t(y) * w;
            const uint8_t* rb = obs.data() + size_t(std::min(y + 1, h - 1)) * w;
            uint8_t* l = lo.data() + size_t(y) * w;
            uint8_t* u = hi.data() + size_t(y) * w;
            // Column minima and maxima of the three rows, then across three columns.
            thread_local std::vector<uint8_t> cols;
            cols.resize(2 * size_t(w));
            uint8_t* cmn = cols.data();
            uint8_t* cmx = cmn + w;
            for (int x = 0; x < w; ++x) {
                cmn[x] = std::min(std::min(ra[x], rc[x]), rb[x]);
                cmx[x] = std::max(std::max(ra[x], rc[x]), rb[x]);
            }
            for (int x = 1; x < w - 1; ++x) {
                l[x] = std::min(std::min(cmn[x - 1], cmn[x]), cmn[x + 1]);
                u[x] = std::max(std::max(cmx[x - 1], cmx[x]), cmx[x + 1]);
            }
            const int edges[2] = {0, w - 1};
            for (const int x : edges) {
                const int xa = std::max(x - 1, 0), xb = std::min(x + 1, w - 1);
                l[x] = std::min(std::min(cmn[xa], cmn[x]), cmn[xb]);
                u[x] = std::max(std::max(cmx[xa], cmx[x]), cmx[xb]);
            }
        });
        const bool simd = UseAvx2();
        for (int it = 0; it < iterations; ++it) {
            BoxBlurPlane(est, blur, 1);
            ParallelChunks(h, [&](int y) {
                int x = 0;
                if (simd)
                    for (const size_t row = size_t(y) * w; x + 8 <= w; x += 8)
                        UnblurBlock8(est.data() + row + x, obs.data() + row + x, blur.data() + row + x,
                                     lo.data() + row + x, hi.data() + row + x, amount);
                for (; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const int v = int(est[i]) + RoundF(amount * float(int(obs[i]) - int(blur[i])));
                    est[i] = uint8_t(std::clamp(v, int(lo[i]), int(hi[i])));
                }
            });
        }
        CopyPlane(est, p);
    }

    // A copy of a plane for a filter that reads one plane and writes another.
    // A few bytes more than the plane, for the gathers of the flow pass.
    const Plane& Copy(const Plane& p) {
        copy_.resize(p.size() + kGatherPad);
        std::memcpy(copy_.data(), p.data(), p.size());
        std::memset(copy_.data() + p.size(), 0, kGatherPad);
        return copy_;
    }

private:
    void Report(int v) {
        if (preview_) SafeUpdatePreview(&dest_, v);
        else SafeUpdateProgress(v);
    }

    // Scratch planes, kept across passes so that large pictures are not paged in again and again.
    // Each is used by one routine level at a time (BoxBlurPlane: bTmp_; FlatMaskPlane also b4_, b5_).
    Plane bTmp_, b1_, b2_, b3_, b4_, b5_, copy_;
    FPlane f1_, f2_, f3_;

    gfx::Surface& dest_;
    bool preview_;
    int w_, h_;
    int current_ = 0, limit_ = 0;
};

void DrawSource(const gfx::Image& src, gfx::Surface& dest) {
    // Clear what the source does not cover.
    if (dest.width() > src.width() || dest.height() > src.height())
        std::memset(dest.pixels(), 0, dest.rowBytes() * size_t(dest.height()));
    dest.writePixels(src.pixels(), src.rowBytes(), src.width(), src.height(), 0, 0);
}

}  // namespace

void SetDenoiseVectorRows(bool on) { gVectorPaths.store(on, std::memory_order_relaxed); }

TDenoiseSettings DenoiseSettings(int P1, int P2, int P3, int P4, int P5) {
    TDenoiseSettings s{};
    s.Despeckle = P1 > 0;
    s.NoiseReduction = P2 > 0;
    s.ColorNoise = P4 > 0;
    s.Unblur = P5 > 0;
    s.DespeckleThreshold = 60 - platform::RoundI(P1 * 0.5);
    s.BilateralRadius = platform::RoundI(P2 / 30.0) + 1;
    s.RangeSigma = std::max(2.0f, float(P2 * 0.25 + 3 - P3 * 0.1));
    s.SpatialSigma = float(s.BilateralRadius / 1.5);
    s.EdgeRef = P2 > 0 ? 8 * s.RangeSigma * s.RangeSigma : 392.0f;
    s.A = platform::RoundI(std::max(P2, P4) / 6.0) + 8;
    s.MaskRadius = P4 > 0 ? 2 * s.A : s.A;
    s.FlowRadius = platform::RoundI(P2 / 25.0) + 2;
    s.ChromaRadius = platform::RoundI(P4 / 25.0) + 1;
    s.LumaStrength = float(std::sqrt(P2 / 100.0));
    s.ChromaStrength = float(std::sqrt(P4 / 100.0));
    s.UnblurAmount = float(P5 / 125.0);
    return s;
}

void Denoise(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
             bool Preview) {
    if (!Source) return;
    const int w = Source->width(), h = Source->height();
    if (int64_t(w) * h <= 0) return;
    if (Dest.width() < w || Dest.height() < h) {
        DrawSource(*Source, Dest);
        return;
    }
    const size_t n = size_t(w) * h;
    const TDenoiseSettings st = DenoiseSettings(P1, P2, P3, P4, P5);

    Plane Y, Cb, Cr;
    for (Plane* p : {&Y, &Cb, &Cr}) {
        ReservePlane(*p, n);
        p->resize(n);
    }
    const bool simd = UseAvx2();
    ForRows(0, h, [&](int y) {
        const size_t i = size_t(y) * w;
        if (simd) ToPlanesRowAvx2(Source->row(y), Y.data() + i, Cb.data() + i, Cr.data() + i, w);
        else ToPlanesRow(Source->row(y), Y.data() + i, Cb.data() + i, Cr.data() + i, w);
    });
    // Throttled preview snapshots show the unfiltered crop until the result is drawn.
    if (Preview) DrawSource(*Source, Dest);

    TDenoiseRun run(Dest, Preview, w, h);
    run.SetProgressRange(5, 20);
    if (st.Despeckle) run.DespecklePlanes(Y, Cb, Cr, st.DespeckleThreshold);

    run.SetProgressRange(20, 35);
    float E = 392.0f;
    float lumaRange[256];
    Plane G, F;
    if (st.NoiseReduction) {
        const int r = st.BilateralRadius;
        std::vector<float> spatial(size_t(r) + 1);
        for (int i = 0; i <= r; ++i)
            spatial[size_t(i)] = float(std::exp(-double(i) * i / (2.0 * st.SpatialSigma * st.SpatialSigma)));
        for (int i = 0; i < 256; ++i)
            lumaRange[i] = float(std::exp(-double(i) * i / (2.0 * st.RangeSigma * st.RangeSigma)));
        run.BilateralPlane(run.Copy(Y), Y, r, spatial.data(), lumaRange);
        run.SetProgressRange(35, 45);
        ReservePlane(G, n);
        CopyPlane(Y, G);
        E = st.EdgeRef;
    }

    if (st.NoiseReduction || st.ColorNoise) {
        ReservePlane(F, n);
        F.resize(n);
        run.FlatMaskPlane(Y, Cb, Cr, F, st.MaskRadius, E);
    }

    run.SetProgressRange(45, 50);
    if (st.NoiseReduction) {
        for (int it = 0; it < 2; ++it) {
            run.FlowSmoothPlane(run.Copy(Y), Y, st.FlowRadius, lumaRange, E, false, &F);
            if (it == 0) run.SetProgressRange(50, 55);
            else run.SetProgressRange(55, 60);
        }
        run.LowFreqPlane(Y, F, st.A, st.LumaStrength);
    }

    run.SetProgressRange(60, 65);
    if (st.ColorNoise) {
        float chromaRange[256];
        for (int i = 0; i < 256; ++i) chromaRange[i] = float(std::exp(-double(i) * i / 392.0));
        const Plane& guide = st.NoiseReduction ? G : Y;
        run.GuidedChromaPlane(run.Copy(Cb), Cb, guide, st.ChromaRadius, chromaRange);
        run.SetProgressRange(65, 70);
        run.GuidedChromaPlane(run.Copy(Cr), Cr, guide, st.ChromaRadius, chromaRange);
        run.SetProgressRange(70, 75);
        run.LowFreqPlane(Cb, F, 2 * st.A, st.ChromaStrength);
        run.LowFreqPlane(Cr, F, 2 * st.A, st.ChromaStrength);
    }

    run.SetProgressRange(75, 85);
    if (st.Unblur) {
        run.UnblurPlane(Y, st.UnblurAmount, 2);
        run.SetProgressRange(85, 90);
    }
    if (st.NoiseReduction || st.Unblur) {
        float ones[256];
        std::fill(std::begin(ones), std::end(ones), 1.0f);
        run.FlowSmoothPlane(run.Copy(Y), Y, 1, ones, E, true, nullptr);
    }
    run.SetProgressRange(90, 100);

    uint8_t* dst = Dest.pixels();
    const size_t stride = Dest.rowBytes();
    if (Dest.width() > w || Dest.height() > h) std::memset(dst, 0, stride * size_t(Dest.height()));
    ForRows(0, h, [&](int y) {
        const size_t i = size_t(y) * w;
        uint8_t* d = dst + size_t(y) * stride;
        if (simd) FromPlanesRowAvx2(Source->row(y), Y.data() + i, Cb.data() + i, Cr.data() + i, d, w);
        else FromPlanesRow(Source->row(y), Y.data() + i, Cb.data() + i, Cr.data() + i, d, w);
    });
    if (Preview) SafeUpdatePreview(&Dest, 101);
    else SafeUpdateProgress(95);
}
