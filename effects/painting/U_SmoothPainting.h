#pragma once
// Effect 306 "Smooth painting": template matching with footprints from the brush atlas. Every
// pixel tries a few rotations of a footprint and keeps the one its area is best represented by in
// one flat colour; strokes are picked where that error is smallest, stamped worst first so the
// best fits end on top. Each iteration runs four passes (a gap fill of still-white areas after
// the first) and removes bright specks; later iterations match against the previous painting.
#include "core/U_EffectTypes.h"
#include "core/U_Planes.h"
#include "gfx/Image.h"
#include <array>
#include <cstdint>
#include <vector>

void TemplateMatching(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview);

// Values derived from the sliders (P3..P5 are not used).
struct TSmoothPaintingSettings {
    int Size;        // side of the footprint square, P1 div 2 in 8..50
    int HalfSize;    // Size div 2
    int Iterations;  // P2 div 20 in 1..5
};
TSmoothPaintingSettings SmoothPaintingSettings(int P1, int P2);

// A candidate stroke: the footprint's top-left corner, its orientation, colour and error.
struct TScoredStroke {
    int X, Y;
    int brushIdx;
    uint32_t Color;
    int64_t Score;
};

// Stable ascending sort by 4294967295 - Score (0 from 4294967295 on): the worst fits first, equal
// scores in their order. Space holds the working buffers, kept from one sort to the next.
struct TStrokeSortSpace {
    TPlane<TScoredStroke> Sorted;
};
void SortStrokes(TPlane<TScoredStroke>& Strokes, TStrokeSortSpace& Space);
void SortStrokes(std::vector<TScoredStroke>& Strokes);
// How many strokes survive the cut of the worst 5 %: Count * 0.95 (single precision) rounded
// half to even.
int64_t StrokesKept(int64_t Count);

// Per-pixel local contrast of a w x h BGRA picture (row stride w): the mean absolute channel
// difference to the mean of the 8 neighbours; 0 on the border and where alpha is below 10.
std::vector<uint8_t> BuildContrastMap(const uint32_t* Pixels, int w, int h);

// One pixel of a footprint: its offset from the centre (dY * RowStride + dX, in pixels), its
// position and its opacity (10..255).
struct TBrushPixelOffset {
    int64_t Offset;
    int16_t dX, dY;
    uint8_t Alpha;
};
constexpr int kSmoothOrientations = 7;
using TFootprints = std::array<std::vector<TBrushPixelOffset>, kSmoothOrientations>;
// The footprints of a pass, from the 250 x 250 atlas cell 26 (pass 1) or 36 (later passes): the
// cell's luma turned into opacity (dark marks opaque), scaled to Size x Size and turned by
// 90 + i * 180 / 7 degrees for orientation i; the pixels of opacity 10 or more, row by row.
TFootprints BuildFootprints(const gfx::Image& Atlas, int Pass, int Size, int RowStride);

// A run of consecutive footprint pixels in one row: its first pixel's position and offset from the
// centre (dY * RowStride + dX, in pixels), its length and where its opacities start in Alpha.
struct TSmoothSpan {
    int Offset, Length, AlphaAt;
    int dX, dY;
    int EdgeAt;
};
// A footprint as runs, row by row as BuildFootprints lists its pixels. Each run's opacities are
// padded with zeros to a multiple of four, so Alpha is a list of groups of four pixels, the k-th
// starting at QuadOffset[k] from the centre. EdgeCost holds, for each run from EdgeAt, the
// Length + 1 sums of (opacity * 255) shr 5 over its first 0, 1, .. Length pixels: what the
// pixels of a run cost where they lie off the picture.
struct TSmoothRuns {
    std::vector<TSmoothSpan> Spans;
    std::vector<int32_t> Alpha;
    std::vector<int32_t> QuadOffset;
    std::vector<int32_t> EdgeCost;
};
TSmoothRuns BuildSmoothRuns(const std::vector<TBrushPixelOffset>& Footprint, int RowStride);
// The match error of a footprint centred on Centre for the flat colour (mr, mg, mb): the sum over
// its pixels of ((|R - mr| + |G - mg| + |B - mb|) * opacity) shr 5. Exact while it stays at or
// below Limit; past Limit some partial sum above Limit is answered. Up to three pixels past a
// run's end are read (at zero opacity), so the picture needs that much room after its last row.
int64_t SmoothFootprintError(const uint32_t* Centre, const TSmoothRuns& Runs, int mr, int mg, int mb, int64_t Limit);
// Stamps Count pixels of an opaque colour over Dest with the opacities Alpha (0..255): per
// channel (colour a + dest (255 - a) + 127) div 255, alpha as a channel of 255.
void SmoothStampRun(uint32_t* Dest, const int32_t* Alpha, int Count, uint32_t Colour);
// The two above as built for processors without AVX2, whatever this one has: the loops the
// others pick at load time, for the tests to hold to the same rules.
int64_t SmoothFootprintErrorBaseline(const uint32_t* Centre, const TSmoothRuns& Runs, int mr, int mg, int mb,
                                     int64_t Limit);
void SmoothStampRunBaseline(uint32_t* Dest, const int32_t* Alpha, int Count, uint32_t Colour);
