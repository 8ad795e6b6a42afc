#pragma once
// The impressionist stroke painter (effect 310): short dabbed strokes of built-in brush 0, from
// coarse to fine passes, each seeded where the picture has structure or the canvas still differs,
// laid across the local gradient, coloured from the photograph and cut short where it would run
// over a strongly different colour. Strokes are drawn in row bands on a worker team; the result
// does not depend on the team's size.
#include "core/U_OPTypes.h"
#include "painters/U_OPAsync.h"
#include <climits>
#include <cstdint>
#include <vector>

class TOPTeam;

struct TP10Stroke {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int steps = 0;
    int w = 0, wx2 = 0, wy2 = 0;
    int R = 0, G = 0, B = 0;
    int r2 = 0, g2 = 0, b2 = 0;
    int Div2 = 1;
    bool AlphaEarly = false, RowBreak = false, Fine = false, Coarse = false;
    int CutJ = INT_MAX, CutY = 0, CutX = 0;
    int YLo = 0, YHi = -1;
    int BailT = 500;
};

struct TP10Env {
    const TOPImage* Src = nullptr;
    TOPImage* Dst = nullptr;
    std::vector<uint8_t> BrA, BrR;  // brush alpha (weakened by T3) and red shade
    int BW = 0, BH = 0, BWdiv2 = 0, BHdiv2 = 0;
    int T3 = 0;
};

// Per 16 x 16 block of the source and channel, the smallest and largest value.
struct TP10Blocks {
    int BX = 0, BY = 0;
    std::vector<uint8_t> MinC, MaxC;
};

// What a run did (for the benchmarks).
struct TP10Stats {
    int Passes = 0;       // painting passes
    int64_t Seeds = 0;    // seed steps
    int64_t Strokes = 0;  // accepted strokes
};

// V1 min brush size, V2 iterations, V4 strength, V5 saturation in 0..255, V3 abstraction 0..100.
// Progress may be empty; it reports 0 first and never 100.
void OldPaintingStrokes(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5,
                        const TOPProgress& Progress, TP10Stats* Stats = nullptr);

// The environment of brush 0 at strength T3 (needs LoadOldBrushes).
TP10Env P10MakeEnv(const TOPImage& Src, TOPImage& Dst, int T3);
// Renders the stroke, writing only rows [RowLo, RowHi).
void P10PaintStroke(const TP10Stroke& S, const TP10Env& Env, int RowLo, int RowHi);
void P10PaintNow(TOPTeam& Team, const TP10Stroke& S, const TP10Env& Env);
void P10PaintBatch(TOPTeam& Team, const std::vector<TP10Stroke>& Batch, int N, int64_t Area, const TP10Env& Env);
// The cut after Budget wrong-colour pairs: the cheaper of the candidate scan and the full walk.
void P10FindCut(TP10Stroke& S, const TP10Env& Env, int Budget);
void P10FindCutFull(TP10Stroke& S, const TP10Env& Env, int Budget);
// The candidate scan alone (whatever its cost).
void P10FindCutCandidates(TP10Stroke& S, const TP10Env& Env, int Budget);
void P10BuildBlocks(TP10Blocks& Blocks, const TOPImage& Src);
bool P10BlocksMayCut(const TP10Blocks& Blocks, const TP10Stroke& S, int XLo, int YLo, int XHi, int YHi);
void P10ExtendStroke(TP10Stroke& S, const TOPImage& Src, int X, int Y, int N, double CosA, double SinA);
int P10LocalError(const TOPImage& Src, const TOPImage& Dst, int X, int Y);
