#pragma once
// Guidance of the patch fill: a rarity map (uncommon colours and strong texture cost extra deep
// in the hole), search axes along the hole's rim, a map of continued lines, a two-region split of
// the surroundings with its likelihood inside the hole, and the membrane solver.
#include "editing/U_EraserGeometry.h"
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// Left unset when made: every pixel's is written by SearchAxes.
struct TAxis {
    float X, Y, K;
};

using TFeature = std::array<float, 3>;

// For each row y of ya..yb - 1, Row(y, sums) gets the sums of the known (non-hole) pixels of the
// clipped (2r + 1)^2 window around each column of x0..x1 - 1: blue, green, red and the count as
// four 16-bit lanes of a word. No lane carries into the next while (2r + 1)^2 * 255 < 2^16, and the
// sums are whole numbers, so a band of rows gives the same sums however the rows are split. The
// row sums of the 2r + 1 rows of the window sit in a ring: a row's slot is taken by the row 2r + 1
// below once it has left the sums.
template <class FRow>
void KnownBoxSums(const uint32_t* px, const uint8_t* hole, int W, int H, int r, int x0, int x1, int ya, int yb,
                  FRow&& Row) {
    const int kRows = 2 * r + 1, lw = std::max(0, x1 - x0);
    const int ex0 = std::max(0, x0 - r), ex1 = std::min(W, x1 + r + 1);  // the columns the windows reach
    std::vector<uint64_t> hs(size_t(kRows) * lw), lanes(size_t(std::max(0, ex1 - ex0)));
    auto rowSums = [&](int y) {
        const size_t o = size_t(y) * W;
        for (int x = ex0; x < ex1; ++x) {
            const uint32_t c = px[o + x];
            const uint64_t v = uint64_t(c & 255) | (uint64_t((c >> 8) & 255) << 16) |
                               (uint64_t((c >> 16) & 255) << 32) | (uint64_t(1) << 48);
            lanes[size_t(x - ex0)] = hole[o + x] ? 0 : v;
        }
        uint64_t* hr = &hs[size_t(y % kRows) * lw];
        uint64_t acc = 0;
        for (int x = ex0; x <= std::min(W - 1, x0 + r); ++x) acc += lanes[size_t(x - ex0)];
        for (int x = x0; x < x1; ++x) {
            hr[x - x0] = acc;
            if (x + r + 1 < W) acc += lanes[size_t(x + r + 1 - ex0)];
            if (x - r >= 0) acc -= lanes[size_t(x - r - ex0)];
        }
    };
    // The window's column sums run down the band, in the same lanes.
    std::vector<uint64_t> acc(size_t(lw), 0);
    auto addRow = [&](int yy, bool add) {
        const uint64_t* hr = &hs[size_t(yy % kRows) * lw];
        if (add)
            for (int x = 0; x < lw; ++x) acc[size_t(x)] += hr[x];
        else
            for (int x = 0; x < lw; ++x) acc[size_t(x)] -= hr[x];
    };
    for (int yy = std::max(0, ya - r); yy <= std::min(H - 1, ya + r); ++yy) rowSums(yy), addRow(yy, true);
    for (int y = ya; y < yb; ++y) {
        if (y > ya) {
            if (y - r - 1 >= 0) addRow(y - r - 1, false);
            if (y + r < H) rowSums(y + r), addRow(y + r, true);
        }
        Row(y, static_cast<const uint64_t*>(acc.data()));
    }
}

// The largest distance from the hole that RarityMap and Regions tell apart from larger ones.
inline int GuidanceDistanceLimit(int b) { return 3 * std::max(12, b / 2); }
// The k-th smallest (from 0) of values that are all at least +0 and not NaN: the value
// std::nth_element places at k, found on the pool.
float KthSmallest(const std::vector<float>& values, size_t k);
// Rarity 0..1 per pixel (hole pixels 0); b is the hole width. dist, when given, is
// ChamferDistance(hole, W, H, false) up to GuidanceDistanceLimit(b) (ChamferDistanceWithin),
// which Regions needs as well.
TPlane<float> RarityMap(const uint32_t* pixels, const uint8_t* hole, int W, int H, int b,
                        const TPlane<int>* dist = nullptr);
// Unit direction along the rim and stretch 1..3 for every pixel of a pyramid level.
TPlane<TAxis> SearchAxes(int level, const uint8_t* hole, int W, int H, int b);
// SearchAxes over a box only: the hole's bounding box grown by grow (clipped to the level), or
// wider. Inside the box every value equals SearchAxes over the whole level to the bit: beyond the
// blurs' reach of the hole the planes hold only zeros, which leave the running sums unchanged.
struct TAxesBox {
    int X0 = 0, Y0 = 0, W = 0, H = 0;
    TPlane<TAxis> A;
    const TAxis& At(int x, int y) const { return A[size_t(y - Y0) * size_t(W) + size_t(x - X0)]; }
};
TAxesBox SearchAxesNearHole(int level, const uint8_t* hole, int W, int H, int b, int grow);
// 0 none, else segment index + 1, with segments given at full resolution.
TPlane<int> SegmentMap(int level, const std::vector<TSeg>& segs, int W, int H);

struct TRegionSplit {
    TBytes P0;   // likelihood of region 0, 0..255
    TBytes Lab;  // 0, 1 or 255 (undecided) for known pixels; 255 in the hole
    TFeature C0{}, C1{};
};
// False when the surroundings hold no clear two-region split. dist as for RarityMap.
bool Regions(const uint32_t* pixels, const uint8_t* hole, int W, int H, int b, const uint32_t* net,
             TRegionSplit& out, const TPlane<int>* dist = nullptr);
// Labels of a coarser level from its own colours.
TBytes CoarseLabels(const uint32_t* pixels, const uint8_t* hole, int W, int H, const TFeature& c0,
                    const TFeature& c1);
// Cost of copying a source of label labS into a target of likelihood p0T.
inline int RegionTerm(uint8_t labS, uint8_t p0T) {
    const int q = p0T;
    const int v = labS == 0 ? 255 - q : labS == 1 ? q : std::min(q, 255 - q);
    return (300 * v) >> 8;
}

// Solves the masked pixels of three channels in place so that v(x+1) - v(x) = gx(x) and
// v(y+1) - v(y) = gy(y) as well as possible; unmasked pixels are the border. Null guidance planes
// mean zero guidance, null value planes are skipped. n sizes the problem (the hole width).
void SolveMembrane(const uint8_t* mask, int W, int H, const float* const gx[3], const float* const gy[3],
                   float* const v[3], int n);
// How far from the masked pixels' bounding box SolveMembrane reads the planes (the rest may be
// left unset).
int MembraneReach(int W, int H, int n);
// SolveMembrane of a W x H picture on a w x h window cut from it: the mask and the planes are the
// window's. The window's corner lies at multiples of MembraneAlign(W, H, n) (the coarse levels'
// grid), and the window holds the masked box grown by MembraneReach(W, H, n) on every side, or up
// to the picture's edge. The masked pixels get the bits of the whole picture's solve.
void SolveMembraneCut(const uint8_t* mask, int w, int h, const float* const gx[3], const float* const gy[3],
                      float* const v[3], int n, int W, int H);
int MembraneAlign(int W, int H, int n);
