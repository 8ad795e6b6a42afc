#pragma once
// Toolbox of the old-painting engines (309 to 312): the built-in brush set and its one-time loader,
// brush geometry (also used by the brush optimiser), and integer image operations on TOPImage and
// TOPBrush. Everything except the loader is a plain routine without state that works in place on
// caller-owned records.
#include "core/U_OPTypes.h"
#include <QByteArray>
#include <QPointF>
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// The corners of a rotated rectangle in the order QuadCorners produces them.
struct TOPPoint {
    int X = 0, Y = 0;
    bool operator==(const TOPPoint&) const = default;
};
using TQuad = std::array<TOPPoint, 4>;

// One lock for every resource loader of the old-painting engines (test-and-load under it).
std::mutex& OPUnitLock();

constexpr int kOldBrushCount = 5;
// Brush 0: the stroke tip of 310; brushes 1..4: the default knife set of 309.
const std::vector<TOPBrush>& BuiltinOldBrushes();
// Fills BuiltinOldBrushes once per process; any thread. A missing or malformed resource raises
// std::runtime_error and leaves the set unloaded, so the next call tries again.
void LoadOldBrushes();
// Completed loads so far, and forgetting the set so the next call loads again (tests only).
int OldBrushLoadCount();
void ResetOldBrushesForTesting();
// LoadOldBrushes with Blob in place of the resource (tests only).
void LoadOldBrushesFromForTesting(const QByteArray& Blob);
// The five records (W, H as signed 32-bit little-endian, then W*H*4 bytes) of a brush blob, each
// checked against the blob's length. Raises std::runtime_error on anything short or impossible.
std::vector<TOPBrush> ParseOldBrushes(const QByteArray& blob, int count = kOldBrushCount);
// True for a brush the engines can use: W, H in 1..4096 and W*H*4 pixel bytes.
bool OPBrushUsable(const TOPBrush& b);
// The usable brushes of Imported; when none is left, the given built-in ones.
std::vector<TOPBrush> UsableOPBrushes(const std::vector<TOPBrush>& Imported, const std::vector<TOPBrush>& Builtin);

// Convex hull of the mask cells at least 8 (each such row adds its outer cell corners); empty
// without any. Collinear points are dropped.
std::vector<QPointF> OldBrushHull(const std::vector<uint8_t>& Mask, int W, int H);
void HullExtents(const std::vector<QPointF>& Hull, double Angle, double& MinU, double& MinV, double& MaxU,
                 double& MaxV);
// Angle (radians) of the tightest bounding rectangle, earlier candidates winning near-ties; the
// long side ends up along the first axis.
double BrushMinAreaAngle(const std::vector<QPointF>& Hull);
// A new brush whose fourth byte is Mask rotated by Angle (16.16 fixed point); bytes 0..2 are 0.
TOPBrush RotateBrushMask(const std::vector<uint8_t>& Mask, int W, int H, const std::vector<QPointF>& Hull,
                         double Angle);

// c += Percent * (c - grey) / 100 per channel; the last row and column are left as they are.
void AdjustOPSaturation(TOPImage& Img, int Percent);
// 3x3 sharpen of the inner pixels.
void SharpenOPImage(TOPImage& Img);
// Resamples Src into Dst, which is already sized (17.15 fixed point).
void ResizeOPBilinear(const TOPImage& Src, TOPImage& Dst);
// Only rows [Y0, Y1) of Dst, each as the whole resize gives it (disjoint row ranges may run at once).
void ResizeOPBilinear(const TOPImage& Src, TOPImage& Dst, int Y0, int Y1);
void ResizeOPNearest(const TOPImage& Src, TOPImage& Dst);
// Only rows [Y0, Y1) of Dst, as the whole resize gives them.
void ResizeOPNearest(const TOPImage& Src, TOPImage& Dst, int Y0, int Y1);
// Copies [X0, X1) x [Y0, Y1), limited to both images, to the same place in Dst.
void CopyOPRect(const TOPImage& Src, TOPImage& Dst, int X0, int Y0, int X1, int Y1);
// Unrounded corners of the LSide x SSide rectangle centred at (X, Y) turned by AngleDeg (P0 to P1
// the long side).
struct TQuadF {
    double X[4], Y[4];
};
TQuadF QuadCornersF(double X, double Y, double LSide, double SSide, double AngleDeg);
// Those corners rounded, and the rectangle's box.
void QuadCorners(double X, double Y, double LSide, double SSide, double AngleDeg, TQuad& Quad, int& MinX,
                 int& MinY, int& MaxX, int& MaxY);
// Fills the quad (Color $00RRGGBB) within rows [YStart, YEnd) and columns [0, Width); writes
// nothing outside those rows, so disjoint bands of one image may be filled at the same time.
void FillQuadRows(TOPImage& Img, const TQuad& Quad, uint32_t Color, int Width, int YStart, int YEnd);
void FillQuad(TOPImage& Img, const TQuad& Quad, uint8_t B, uint8_t G, uint8_t R);
// The pixels FillQuadRows sets, as runs: for every row of [Y0, Y1) up to kQuadRunsPerRow sorted,
// disjoint and non-touching runs [X0, X1) within [0, Width). Lets a caller weigh or paint a quad
// without writing it first.
constexpr int kQuadRunsPerRow = 6;
struct TQuadRuns {
    int Y0 = 0, Y1 = 0;
    std::vector<int> X;       // 2 * kQuadRunsPerRow per row: X0, X1 pairs
    std::vector<uint8_t> N;   // runs on each row
    int Count(int y) const { return N[size_t(y - Y0)]; }
    const int* Row(int y) const { return X.data() + size_t(y - Y0) * 2 * kQuadRunsPerRow; }
};
// Runs of FillQuadRows(Img, Quad, .., Width, YStart, YEnd) for Width <= Img.W, 0 <= YStart and
// YEnd <= Img.H; no row when it would write nothing.
void QuadRowRuns(const TQuad& Quad, int Width, int YStart, int YEnd, TQuadRuns& Runs);
// One brush impression: Brush sized to Floor(LSide) x Floor(SSide), turned by Floor(Theta) degrees,
// centred at (X, Y), coloured (R, G, B) through its shade bytes, its mask weakened by T3 (0..255).
void StampBrush(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Dst, int R, int G, int B,
                const TOPBrush& Brush, int T3);
// Only the impression's rows [RowLo, RowHi) of Dst, each as the whole stamp gives it (disjoint row
// ranges may be stamped at once).
void StampBrush(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Dst, int R, int G, int B,
                const TOPBrush& Brush, int T3, int RowLo, int RowHi);

// The old-painting engines' generator: Seed := Seed * 134775813 + 1 (32-bit); Rand(n) =
// (n * Next()) shr 32 with an unsigned 64-bit product.
struct TOPRandom {
    uint32_t Seed = 0;
    uint32_t Next() {
        Seed = Seed * 134775813u + 1u;
        return Seed;
    }
    int Rand(int n) { return int((uint64_t(uint32_t(n)) * uint64_t(Next())) >> 32); }
};
