#pragma once
// Effect 305 "Brushstrokes 2": textured strokes of three fixed tips, each carrying a patch of
// source colours and sweeping along the local edge direction. A 32 x 32 error map steers most
// strokes to where the painting is furthest from the source; once tracking is on, a stroke that
// does not lower the colour error enough is taken back. An empty canvas first gets a coarse
// underpaint at half size. The result is sharpened and its saturation changed.
#include "core/U_EffectTypes.h"
#include "core/U_RunRandom.h"
#include <cstddef>
#include <cstdint>
#include <vector>

void Glimmerd(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview);

// Values derived from the sliders.
struct TBrushstrokes2Settings {
    int D;          // stroke-length divisor max(1, 28 - P1 div 10): smaller gives longer strokes
    int Q;          // strokes-per-pass factor (2 P2) div 25 + 1
    int L;          // skip limit of free strokes 255 - 2 P2
    float T;        // acceptance tolerance 1 + P3 / 256
    int PickLimit;  // P3 div 5 + 80: below it a patch pixel takes the stroke centre's colour
    int Scatter;    // P3: chance in percent of the wide colour pick
    int S;          // saturation of the last step, 2 P4 - 100 in -100..100; 0 skips it
    int P5;         // opacity slider, read per pass
};
TBrushstrokes2Settings Brushstrokes2Settings(int P1, int P2, int P3, int P4, int P5);

// Patch colour k over canvas pixel d with tip alpha m (each channel (d (255 - m) + k m) div 255),
// then mixed with d by opacity a (div 255 again); the result is opaque.
uint32_t Brushstrokes2Blend(uint32_t d, uint32_t k, int m, int a);
// Brushstrokes2Blend over a row of n pixels where m[i] is not 0 and, when Alpha, the source pixel
// s[i] is not transparent; the other pixels stay.
void Brushstrokes2BlendRow(uint32_t* d, const uint32_t* k, const uint8_t* m, const uint32_t* s, int n, int a,
                           bool Alpha);

// The direction field's gradients at a pixel: over the red, green and blue channels of its 3 x 3
// neighbourhood (rows above, here and below, columns -1 .. 1), the vertical (3 10 3 above minus
// below) and the horizontal (3 10 3 left minus right) sum of the largest magnitude, the first
// channel of that magnitude.
struct TBrushstrokes2Gradient {
    int Gx, Gy;
};
TBrushstrokes2Gradient Brushstrokes2Gradient(const uint32_t* above, const uint32_t* here, const uint32_t* below);
// Brushstrokes2Gradient of pixels 0 .. n - 1 of three rows (which are read from -1 to n).
void Brushstrokes2GradientRow(const uint32_t* above, const uint32_t* here, const uint32_t* below, int n, int* gx,
                              int* gy);

// The seeds whose draw gives TRandom::Int(m) < t are those below this (m > 0).
inline uint64_t DrawsBelow(int m, int t) {
    return t <= 0 ? 0 : t >= m ? uint64_t(1) << 32 : ((uint64_t(t) << 32) + uint64_t(m) - 1) / uint64_t(m);
}

// Whether TRandom::Int(n) of the draw that advanced the seed to s is a multiple of 3, with one
// multiply on the seed: the low 64 bits of s * Factor(n), Factor(n) = ceil(n 2^32 / 3), are the
// remainder of s n modulo 3 2^32 times 2^32 / 3, plus less than 2^33 / 3. Only near 0 and 2^64 / 3
// can that excess decide, and there (about 3 seeds in 2^32) the test is done the long way.
struct TDrawThirds {
    static constexpr uint64_t Factor(uint32_t n) { return ((uint64_t(n) << 32) + 2) / 3; }
    static bool Unsure(uint64_t r) {
        return r < (uint64_t(1) << 32) || r - 0x5555555500000000ull < (uint64_t(1) << 32);
    }
    static constexpr uint64_t kBelow = 0x5555555555555556ull;
    static bool Multiple(uint32_t s, uint32_t n, uint64_t factor) {
        const uint64_t r = uint64_t(s) * factor;
        if (Unsure(r)) [[unlikely]]
            return ((uint64_t(s) * n) >> 32) % 3 == 0;
        return r < kBelow;
    }
};

// A tile pick of the error map: for the draw that advanced the generator to seed, the first tile
// whose running weight sum is not below TRandom::Float() of the draw times the total weight. The
// planner picks tiles by the million; a table of each bucket of draws' first tile (the picks grow
// with the draw) leaves a few steps forward instead of a bisection of the sums.
class TBrushstrokes2TilePick {
public:
    // sums: the n running sums, not decreasing, the last (the total) above 0; they must live and
    // stay as they are while Pick is used.
    void Build(const int64_t* sums, size_t n);
    int Pick(uint32_t seed) const {
        const int64_t r = Wanted(seed, total_);
        int t = first_[seed >> shift_];
        while (sums_[t] < r) ++t;
        return t;
    }

private:
    static int64_t Wanted(uint32_t seed, int64_t total) { return int64_t(TRandom::FloatOf(seed) * double(total)); }
    const int64_t* sums_ = nullptr;
    int64_t total_ = 0;
    int shift_ = 32;  // a draw's bucket is seed >> shift_
    std::vector<int> first_;
};
