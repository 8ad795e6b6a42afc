#include "painters/U_CPTables.h"
#include "platform/System.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {
TCPTables* MakeTables() {
    auto* t = new TCPTables;
    for (int i = 0; i <= 4096; ++i) {
        const float v = float(double(i) / 4096.0);
        t->Lin[i] = CPSrgbDecode(double(v));
        const float w = float((double(i) / 4096.0) * (double(i) / 4096.0));
        t->Enc[i] = CPSrgbEncode(double(w));
    }
    t->Lin[4097] = 0;
    t->Lin[4098] = 1;
    for (int i = 0; i <= 4098; ++i) {
        const double d = std::clamp(double(t->Lin[i]), 0.002, 0.998);
        t->KS[i] = float((1.0 - d) * (1.0 - d) / (2.0 * d));
        const double r = t->KS[i];
        t->KB[i] = float(std::sqrt(r * (r + 2.0)));
    }
    for (int k = 0; k < 256; ++k) {
        const double a = double(k) * 3.14159265358979323846 / 256.0;
        t->AngCos[k] = float(std::cos(a));
        t->AngSin[k] = float(std::sin(a));
    }
    return t;
}
// Degree-4 Taylor polynomials of ((V + 0.055) / 1.055)^2.4 about the centres of equal segments of
// the power branch: below 1e-13 relative error, far inside the margin of the rounding test.
constexpr double kPowFrom = 0.04045;
constexpr int kPowSegments = 1024;
struct TDecodePoly {
    double Scale;
    // Per segment, one cache line: the coefficients of w^0 .. w^4, then the centre.
    alignas(64) double C[kPowSegments][8];
};
TDecodePoly* MakeDecodePoly() {
    auto* t = new TDecodePoly;
    const double h = (1.0 - kPowFrom) / kPowSegments;
    t->Scale = 1.0 / h;
    for (int s = 0; s < kPowSegments; ++s) {
        const double m = kPowFrom + (s + 0.5) * h;
        const double x = (m + 0.055) / 1.055;
        t->C[s][5] = m;
        double e = 2.4, f = 1.0, d = std::pow(x, 2.4);
        for (int k = 0; k < 5; ++k) {
            t->C[s][k] = d * f;
            f *= e / (1.055 * x) / double(k + 1);  // the next derivative over its factorial
            e -= 1.0;
        }
    }
    return t;
}

const TDecodePoly& DecodePoly() {
    static const TDecodePoly* const t = MakeDecodePoly();
    return *t;
}

constexpr uint64_t kLowBits = (uint64_t(1) << 29) - 1, kHalf = uint64_t(1) << 28, kMargin = uint64_t(1) << 16;

// Four lanes of CPSrgbDecodeUnit's polynomial with the same operations in the same order; a lane
// outside the power branch or near a rounding boundary is left to the scalar routine.
__attribute__((target("avx2"))) void DecodeUnitAvx2(const float* In, float* Out, int N, const TDecodePoly& t) {
    const __m256d from = _mm256_set1_pd(kPowFrom), scale = _mm256_set1_pd(t.Scale), one = _mm256_set1_pd(1.0);
    const __m256i low = _mm256_set1_epi64x(int64_t(kLowBits)), lo = _mm256_set1_epi64x(int64_t(kHalf - kMargin));
    const __m256i span = _mm256_set1_epi64x(int64_t(2 * kMargin)), zero = _mm256_setzero_si256();
    const __m128i last = _mm_set1_epi32(kPowSegments - 1), first = _mm_setzero_si128();
    int j = 0;
    for (; j + 4 <= N; j += 4) {
        const __m256d V = _mm256_cvtps_pd(_mm_loadu_ps(In + j));
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(V, from, _CMP_GT_OQ), _mm256_cmp_pd(V, one, _CMP_LT_OQ));
        __m128i s = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(V, from), scale));
        s = _mm_max_epi32(_mm_min_epi32(s, last), first);  // lanes outside are redone below
        // Each lane's segment row, transposed into one vector per coefficient.
        alignas(16) int32_t seg[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(seg), s);
        __m256d a[4];
        __m128d b[4];
        for (int l = 0; l < 4; ++l) {
            a[l] = _mm256_load_pd(&t.C[seg[l]][0]);
            b[l] = _mm_load_pd(&t.C[seg[l]][4]);
        }
        const __m256d t0 = _mm256_unpacklo_pd(a[0], a[1]), t1 = _mm256_unpackhi_pd(a[0], a[1]);
        const __m256d t2 = _mm256_unpacklo_pd(a[2], a[3]), t3 = _mm256_unpackhi_pd(a[2], a[3]);
        const __m256d c[5] = {_mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
                              _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31),
                              _mm256_set_m128d(_mm_unpacklo_pd(b[2], b[3]), _mm_unpacklo_pd(b[0], b[1]))};
        const __m256d centre = _mm256_set_m128d(_mm_unpackhi_pd(b[2], b[3]), _mm_unpackhi_pd(b[0], b[1]));
        const __m256d w = _mm256_sub_pd(V, centre);
        __m256d p = c[4];
        for (int k = 3; k >= 0; --k) p = _mm256_add_pd(c[k], _mm256_mul_pd(w, p));
        // A lane keeps its value when it is inside the power branch and clear of a rounding boundary.
        const __m256i d = _mm256_sub_epi64(_mm256_and_si256(_mm256_castpd_si256(p), low), lo);
        const __m256i clear = _mm256_or_si256(_mm256_cmpgt_epi64(zero, d), _mm256_cmpgt_epi64(d, span));
        _mm_storeu_ps(Out + j, _mm256_cvtpd_ps(p));
        const int keep = _mm256_movemask_pd(_mm256_and_pd(inside, _mm256_castsi256_pd(clear)));
        if (keep != 15)
            for (int l = 0; l < 4; ++l)
                if (!(keep & (1 << l))) Out[j + l] = CPSrgbDecodeUnit(In[j + l]);
    }
    for (; j < N; ++j) Out[j] = CPSrgbDecodeUnit(In[j]);
}
}  // namespace

float CPSrgbDecodeUnit(float v) {
    const double V = double(v);
    if (!(V > kPowFrom && v < 1.0f)) return CPSrgbDecode(double(std::clamp(v, 0.0f, 1.0f)));
    const TDecodePoly* const t = &DecodePoly();
    const int s = std::min(kPowSegments - 1, int((V - kPowFrom) * t->Scale));
    const double w = V - t->C[s][5];
    const double* c = t->C[s];
    const double p = c[0] + w * (c[1] + w * (c[2] + w * (c[3] + w * c[4])));
    // The 29 bits that Single drops: near their halfway point the rounding could go either way.
    uint64_t b;
    std::memcpy(&b, &p, 8);
    if ((b & kLowBits) - (kHalf - kMargin) <= 2 * kMargin) return CPSrgbDecode(V);
    return float(p);
}

void CPSrgbDecodeUnitN(const float* In, float* Out, int N) {
    if (platform::CpuHasAvx2()) {
        DecodeUnitAvx2(In, Out, N, DecodePoly());
        return;
    }
    for (int j = 0; j < N; ++j) Out[j] = CPSrgbDecodeUnit(In[j]);
}

const TCPTables& CPTables() {
    static const TCPTables* t = MakeTables();  // lives as long as the process
    return *t;
}

std::mutex& CacheLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
