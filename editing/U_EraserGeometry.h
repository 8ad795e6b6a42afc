#pragma once
// Hole geometry of the smart eraser: chamfer distances, the hole width, and straight edges that
// run into the hole and continue through it (segments the patch fill follows).
// Buffers are row-major over one working window: pixels as 32-bit premultiplied BGRA words (blue
// in the low byte), masks as bytes (1 = hole). Distances are in thirds of a pixel (3 per straight
// step, 4 per diagonal step).
#include "core/U_Planes.h"
#include <cstdint>
#include <functional>
#include <vector>

using TPixels = std::vector<uint32_t>;
using TBytes = std::vector<uint8_t>;
// Progress of an eraser run in percent; an exception it raises ends the run.
using TEraserProgress = std::function<void(int)>;

// A continued line in window coordinates: start, end and the unit direction from start to end.
struct TSeg {
    float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, DX = 0, DY = 0;
};

// Inclusive bounds of the nonzero bytes of a W x H mask (X1 < 0: none), found by rows on the pool.
struct TByteBounds {
    int X0, Y0, X1, Y1;
};
TByteBounds NonzeroBounds(const uint8_t* bytes, int W, int H);

// Value of a pixel of the measured class that has no pixel of the other class to reach.
constexpr int kChamferFar = 536870911;

// For each pixel whose byte's truth equals cls: distance to the nearest pixel of the other class
// (kChamferFar when there is none); pixels of the other class are 0. A straight step costs
// straight, a diagonal one diagonal.
TPlane<int> ChamferDistance(const uint8_t* bytes, int W, int H, bool cls, int straight = 3, int diagonal = 4);
// ChamferDistance(hole, W, H, false) for readers that only tell distances up to limit apart: those
// are the same, a pixel farther than limit may hold any larger value. Spares the passes over the
// part of a large window that no hole pixel reaches within limit.
TPlane<int> ChamferDistanceWithin(const uint8_t* hole, int W, int H, int limit);
// (2c) div 3 + 1 with c the largest reachable distance of a hole pixel; 1 for an empty hole.
int HoleWidth(const uint8_t* hole, int W, int H);
inline int HoleWidth(const TBytes& hole, int W, int H) { return HoleWidth(hole.data(), W, H); }
// The same for a mask cut to the hole's own bounds: the pixels just outside count as known, so a
// hole that fills its rectangle (a rectangular blob, a straight flat-capped stroke) is measured
// from its edges instead of coming out as width 1.
int BoundedHoleWidth(const TBytes& hole, int W, int H);

// Segments joining edge ends that face each other across the hole; t is the hole width. With a
// network result (W x H words, or empty) unpaired ends are traced through it.
std::vector<TSeg> FindLines(const TPixels& pixels, const TBytes& hole, int W, int H, int t,
                            const TPixels& net);
