#pragma once
// The palette knife engine (effect 309): flat rotated rectangles chosen by greedy trial on a reduced
// working copy, each kept one stamped at full resolution with a knife brush on a background thread
// and, with a sink, handed on as a vector quad. The working copy starts at a fifth of the size and
// gets finer over the run. Results depend only on the picture, the values and the seed, never on
// the number of worker threads.
#include "core/U_OPTypes.h"
#include "core/U_Planes.h"
#include "painters/U_OPAsync.h"
#include "painters/U_OldPaintings.h"
#include <vector>

struct TP4Cand {
    int X = 0, Y = 0;         // centre, working-copy pixels
    int lside = 0, sside = 0;
    double Angle = 0;         // whole degrees 0..359
    uint32_t Col = 0;         // $00RRGGBB
    TQuad P{};
    int minx = 0, miny = 0, maxx = 0, maxy = 0;  // box, clamped to the working copy
};

// Squared-error sums of one candidate over one band of rows.
struct TP4Part {
    int64_t Before = 0, After = 0;
    int Cnt = 0;
};

// V1 min and V2 max brush size, V4 transparency and V5 precision in 0..255, V3 iterations 0..100.
// Progress, Brushes and Sink may be empty; unusable brushes are skipped (none left: the built-in
// knife set). A picture under 28 pixels on a side comes back unchanged.
void OldPainting4(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5,
                  const TOPProgress& Progress, const std::vector<TOPBrush>& Brushes, const TOPQuadSink& Sink);

// The working copy as the scoring reads it, W x H words $00RRGGBB: the picture, the painting, and
// the trial canvas (the painting where candidates were last weighed, or whatever else was last put
// there). In huge pages: the boxes of a trial lie all over planes larger than the caches, a few
// pixels a row, so small pages would cost a translation miss for nearly every row weighed. Each
// plane keeps kP4Pad words after the last row, which the scoring reads (and ignores) when it
// weighs eight words at once.
constexpr size_t kP4Pad = 8;
struct TP4Planes {
    int W = 0, H = 0;
    TPlane<uint32_t> Source, Dest, Temp;
    // Err3 of Source against Dest (below 2^16), for the probes that seek a bad spot and the error
    // a candidate replaces: one small word a pixel instead of two words. Kept by every change of
    // Dest (and Source only changes with the whole planes), so always equal to it.
    TPlane<uint16_t> Err;
    // A byte for every kP4Chunk words of a row (from the row's start, the last chunk cut at the
    // row's end), nonzero where Temp may differ from Dest: a trial puts back from Dest only those,
    // as elsewhere Temp already holds Dest's words, so a box the last trials put back is read, not
    // rewritten. It stays true because every change of either plane marks what it touched: packing
    // either compares the two again; the put-back clears only chunks it copied whole; a quad's
    // pixels left outside its box mark theirs.
    TPlane<uint8_t> Stale;
};
constexpr int kP4Chunk = 8;
inline int P4Chunks(int W) { return (W + kP4Chunk - 1) / kP4Chunk; }
// Sets the Stale bytes of every chunk that meets columns [X0, X1) of rows [Y0, Y1) (limited to the
// planes) from Temp and Dest as they now are; after any change to either there.
void P4MarkStale(TP4Planes& P, int X0, int Y0, int X1, int Y1);

// Scores candidates 0..N-1 on rows [RowLo, RowHi) into Parts[Base + i] as if each were filled into
// Temp, weighed where Temp then holds its colour, and its box put back from Dest; the quad's pixels
// outside its box keep the colour. A pixel's error before is read from Err. Writes only Temp's and
// Stale's rows [RowLo, RowHi).
void P4ScoreBand(const std::vector<TP4Cand>& Cands, int N, int RowLo, int RowHi, TP4Planes& P,
                 std::vector<TP4Part>& Parts, int Base);
