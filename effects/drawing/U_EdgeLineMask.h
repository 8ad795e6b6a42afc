#pragma once
// Ink lines along a picture's edges as a byte mask (0 = no line, 255 = fully dark): a Canny-style
// detector (luma of a lightly blurred copy, Sobel, non-maximum suppression, hysteresis) whose
// thresholds must also beat the local mean gradient, that drops short chains and stamps the lines
// one pixel off the edge on its darker side. Used by the pen effects and by gouache.
#include "core/U_Planes.h"
#include "gfx/Image.h"
#include "platform/Numeric.h"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Values derived from Detail, Thickness and the smaller side m of the picture.
struct TEdgeLineMaskSettings {
    int HighThreshold;   // Detail <= 50: 800 - 12 Detail, else max(20, round(200 - (Detail - 50) 3.6))
    int LowThreshold;    // 3 high div 10
    float StrongFactor;  // 3.5 - 0.02 Detail: a strong pixel beats this multiple of the local mean
    float WeakFactor;    // half of it
    int MinChain;        // max(4, m div 300): shorter chains are dropped
    int MeanRadius;      // m div 120, limited to 6..14
    int Radius;          // min(round(0.03 Thickness), 2)
    int MaxRadius;       // Radius + max(Radius div 2, 1)
    float Strength;      // Detail / 100 * 0.7 + 0.3
    float Weight;        // Thickness / 100 * 0.4 + 0.6
};
TEdgeLineMaskSettings EdgeLineMaskSettings(int Detail, int Thickness, int W, int H);

// Mask becomes W x H bytes (index y W + x). Source is drawn at (0, 0) unscaled; what it does not
// cover reads as transparent. W or H below 3 gives an all-zero mask. Checks for cancellation twice
// (EAbort passes through; Mask is then all zero).
void BuildEdgeLineMask(const gfx::ImagePtr& Source, int W, int H, int Detail, int Thickness,
                       std::vector<uint8_t>& Mask);
// The same from W x H premultiplied BGRA pixels.
void BuildEdgeLineMask(const uint8_t* Pixels, size_t RowBytes, int W, int H, int Detail, int Thickness,
                       std::vector<uint8_t>& Mask);

// The detector's stages, for effects that draw the lines their own way (cartoon outlines).
// Planes are W x H in row order; the gradient is 0 on the border rows and columns.
// Working planes: the stages write every element in parallel row bands, so nothing is cleared first.
struct TEdgeLines {
    int W = 0, H = 0;
    TPlane<int16_t> Gx, Gy;  // Sobel gradient of the luma
    TPlane<int16_t> M;       // |Gx| + |Gy|; released by EdgeLineStates
    TPlane<int16_t> N;       // M at kept maxima of the suppression, else 0
    TPlane<uint8_t> State;   // 3 on line pixels; 1 on weak pixels no chain reached; else 0
};
// W x H premultiplied BGRA pixels blurred with sigma 1 (edges clamped), 4 W bytes a row.
std::vector<uint8_t> EdgeBlurredCopy(const uint8_t* Pixels, size_t RowBytes, int W, int H);
// Luma and Sobel gradient of the blurred copy (which is released). Any W, H >= 1.
void EdgeGradients(std::vector<uint8_t>& Blurred, int W, int H, TEdgeLines& E);
void EdgeGradients(TPlane<uint8_t>& Blurred, int W, int H, TEdgeLines& E);
// Non-maximum suppression, classification against the local mean and hysteresis with the
// thresholds, mean radius and minimum chain of s.
void EdgeLineStates(const TEdgeLineMaskSettings& s, TEdgeLines& E);
// The stamp radius of line pixel (x, y) for base radius R: grown up to MaxRadius where the
// gradient turns fast around it; R itself when R <= 0.
int EdgeLineRadius(const TEdgeLines& E, int x, int y, int R, int MaxRadius);

// Coverage of each cell of the (2 rad + 3) square around a line pixel for a stamp of radius
// rad > 0: the disc of radius rad + 1 with a one-pixel soft rim, negative outside it.
std::vector<float> EdgeStampCoverage(int rad);
// Stamps a line pixel of strength I centred on (x, y) through put(x, y, value): radius 0 is a 3 x 3
// cross (sides 0.65 I, corners 0.3 I), larger radii use Coverage[rad] from EdgeStampCoverage.
template <class Put>
void EdgeStampLine(int x, int y, int rad, int I, const std::vector<std::vector<float>>& Coverage, const Put& put) {
    using platform::RoundI;
    if (rad == 0) {
        const int side = RoundI(0.65 * I), diag = RoundI(0.3 * I);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int k = std::abs(dx) + std::abs(dy);
                put(x + dx, y + dy, k == 0 ? I : k == 1 ? side : diag);
            }
        return;
    }
    const std::vector<float>& cov = Coverage[size_t(rad)];
    const int r = rad + 1, sideLen = 2 * r + 1;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const float c = cov[size_t(dy + r) * size_t(sideLen) + size_t(dx + r)];
            if (c >= 0.0f) put(x + dx, y + dy, RoundI(double(I) * double(c)));
        }
}
