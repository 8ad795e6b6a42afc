#pragma once
// Plane toolkit of the classic painter (see painters/U_ClassicPainters.h for the engine's rules):
// its random stream, hashed lattice noise, box blurs along rows and columns (whole planes and
// span-limited), the three-box Gaussian, linear RGB to CIELab and the band splitter.
// Planes are row-major W x H Singles, element (x, y) at y*W + x.
#include "core/U_Planes.h"
#include "core/U_Workers.h"
#include <algorithm>
#include <cstdint>
#include <bit>
#include <functional>
#include <vector>

using TCPPlane = TPlane<float>;

// xorshift32; never 0 after Init. A value type: copies continue the same sequence independently.
struct TCPRandom {
    uint32_t S = 1;
    void Init(int32_t seed) {
        S = uint32_t(seed) * 2654435761u + 1013904223u;
        if (S == 0) S = 1;
    }
    // One draw in [0, 1): 24 bits of the state.
    float Next() {
        S ^= S << 13;
        S ^= S >> 17;
        S ^= S << 5;
        return float(S >> 8) * (1.0f / 16777216.0f);
    }
    float Range(float a, float b) { return a + (b - a) * Next(); }
    // 0 .. n-1 from one draw.
    int Int(int n) {
        const int k = int(Next() * float(n));
        return k < n - 1 ? k : n - 1;
    }
};
inline void CPRandInit(TCPRandom& r, int32_t seed) { r.Init(seed); }
inline float CPRandNext(TCPRandom& r) { return r.Next(); }

// The engine's lattice hash, a Single in [0, 1).
inline float CPLatticeHash(int32_t i, int32_t j, int32_t s) {
    uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + uint32_t(s) * 2246822519u;
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    return float(h & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// exp for x <= 0, in Single, the same bits on every thread and in every vector lane: Cody-Waite
// reduction by ln 2 and a polynomial (within a few ulp of the exact value); exp(-87) and
// below give about 1.6e-38, which no recursion step can tell from 0.
inline float CPExpNeg(float x) {
    x = x > -87.0f ? x : -87.0f;
    const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;  // round to nearest
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const int32_t bits = (int32_t(n) + 127) << 23;
    return p * std::bit_cast<float>(bits);
}

// Smooth value noise on the integer lattice, in [0, 1).
float ValueNoise(float X, float Y, int32_t Seed);
// ValueNoise in two steps, for callers that reuse a coordinate along a row or column: the lattice
// cell of a coordinate and its smoothed fraction, then the noise of two of them (the same bits).
struct TNoiseAxis {
    int32_t I;
    float S;
};
TNoiseAxis NoiseAxis(float V);
// The lattice values of a cell's corners blended by the smoothed fractions.
inline float CPNoiseBlend(float c00, float c10, float c01, float c11, float sx, float sy) {
    const float a = c00 + (c10 - c00) * sx;
    const float b = c01 + (c11 - c01) * sx;
    return a + (b - a) * sy;
}
inline float ValueNoiseAt(TNoiseAxis X, TNoiseAxis Y, int32_t Seed) {
    return CPNoiseBlend(CPLatticeHash(X.I, Y.I, Seed), CPLatticeHash(X.I + 1, Y.I, Seed),
                        CPLatticeHash(X.I, Y.I + 1, Seed), CPLatticeHash(X.I + 1, Y.I + 1, Seed), X.S, Y.S);
}
// Three octaves of ValueNoise, in [0, 1).
float FractalNoise(float X, float Y, int32_t Seed);
// ValueNoise with the lattice indices taken mod P: repeats every P units for X, Y >= 0.
float TileNoise(float X, float Y, int32_t P, int32_t Seed);

// Box means of width 2R+1 (R >= 1) with clamp-to-edge borders; S and D are different planes of the
// same size. Rows YFirst..YLast of S into the same rows of D.
void BoxRows(const float* S, float* D, int W, int R, int YFirst, int YLast);
// Columns XFirst..XLast, all H rows.
void BoxColumns(const float* S, float* D, int W, int H, int R, int XFirst, int XLast);
// Row box means limited to each row's span FA[y]..FB[y] (FB < FA: empty row); 0 outside.
// Samples outside the span still enter the sums.
void SpanBoxH(const float* S, float* D, int W, int H, int R, const int32_t* FA, const int32_t* FB);
// Column box means limited to each row's span, 0 outside; a column entering a span starts its sum
// at 0, so the mean is exact only where S was 0 in that column above (callers widen their spans by
// 2R). Sums is the caller's scratch, grown to W + W/4 when shorter than W.
void SpanBoxV(const float* S, float* D, int W, int H, int R, const int32_t* FA, const int32_t* FB,
              std::vector<double>& Sums);
// Whole-plane box passes, in row bands (H) or bands of at least 32 columns (V) on Team when the
// plane has more than 19,999 pixels (and, for V, at least 64 columns).
void BoxBlurH(const float* S, float* D, int W, int H, int R, TOPTeam* Team);
void BoxBlurV(const float* S, float* D, int W, int H, int R, TOPTeam* Team);
// Band counts the two passes use (1: on the calling thread).
int BoxBlurHBands(int W, int H, const TOPTeam* Team);
int BoxBlurVBands(int W, int H, const TOPTeam* Team);

// Radii of the three box passes of GaussBlur (0: pass skipped); false when Sigma < 0.4.
bool GaussBoxRadii(float Sigma, int Radii[3]);
// Gaussian blur of P in place as three box passes; Sigma < 0.4 leaves P unchanged. Works without a
// second plane; the result is that of BoxBlurH into a plane and BoxBlurV back, pass by pass.
void GaussBlur(float* P, int W, int H, float Sigma, TOPTeam* Team);
inline void GaussBlur(TCPPlane& P, int W, int H, float Sigma, TOPTeam* Team) { GaussBlur(P.data(), W, H, Sigma, Team); }
TCPPlane GaussBlurred(const float* P, int W, int H, float Sigma, TOPTeam* Team);
inline TCPPlane GaussBlurred(const TCPPlane& P, int W, int H, float Sigma, TOPTeam* Team) {
    return GaussBlurred(P.data(), W, H, Sigma, Team);
}

// CIELab (D65) of a linear RGB colour in 0..1.
void RGBToLab(float R, float G, float B, float& L, float& A, float& B2);
// The same for N colours (AVX2 four at a time where the processor has it), with the same bits.
void RGBToLabN(const float* R, const float* G, const float* B, float* L, float* A, float* B2, int N);

// P(first, last) over 0..ACount-1 in min(ACount, 3*Team->Size()) contiguous bands whose sizes
// differ by at most one; one call on the calling thread without a team of two or more, or for
// ACount 1. Returns when all bands are done and raises again the first exception of a band.
void ParBands(TOPTeam* Team, int ACount, const std::function<void(int, int)>& P);
int ParBandCount(const TOPTeam* Team, int ACount);
