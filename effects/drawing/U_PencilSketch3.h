#pragma once
// Effect 102 "Pencil Sketch 3": thousands of short pencil walks on white paper. Each starts at a
// random point (dark points more often), heads along the local edge or one of four hatching
// directions, steers towards darker neighbours and darkens the grey drawing where it is still
// lighter than the source; an optional local-contrast pre-pass and an optional colour pass.
#include "core/U_EffectTypes.h"
#include <cstddef>
#include <cstdint>

void DynamicPencil(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview);
// Tests: off, the plain loops run instead of the AVX2 ones (the local contrast, the probes of the
// walks on edges, the walks without an edge); default on.
void SetDynamicPencilVectorLoops(bool on);
// Tests: the parts a chunk's start draws go in at once (0, the default: by the worker count).
void SetDynamicPencilStartParts(int parts);

struct TDynamicPencilSettings {
    int P[5];  // round(Pk 2.55)
};
TDynamicPencilSettings DynamicPencilSettings(int P1, int P2, int P3, int P4, int P5);
// The last walk's number: round((100 P1' + 1000) min(35, w / 200) min(35, h / 200)).
int DynamicPencilLastWalk(int P1Scaled, int w, int h);
// Start points drawn in a row without finding a dark enough one, after which the walks end (a
// white or fully transparent page has none).
constexpr int kDynamicPencilMaxDraws = 1 << 20;

// Where the walks keep a pixel's cell: in tiles of 4 x 4 pixels, TileRow cells a row of tiles (16
// times the tiles across), so that a walk heading up or down stays in a few cache lines.
inline uint32_t DynamicPencilCell(size_t TileRow, int x, int y) {
    return uint32_t(size_t(y >> 2) * TileRow + size_t(x >> 2) * 16 + size_t(y & 3) * 4 + size_t(x & 3));
}
// The path of a walk without an edge (it turns at random every step): the cells of its Steps
// positions into Out, from (X0, Y0) before the clamp into the inner picture, on heading M, from the
// generator state Seed. The moves' cosines and sines come from a short series whose sums are kept
// with a bound on their distance from the sums of the C library's values; where a rounding or a
// border is closer than that bound the walk is traced again with the library's values, so the
// path is always the one they give. MoveSlack (tests only) replaces the bound's growth per move.
void DynamicPencilFreePath(uint32_t Seed, double M, int X0, int Y0, int Steps, int W, int H, size_t TileRow,
                           uint32_t* Out, double MoveSlack = 0);
// The same path from the C library's cosines and sines only.
void DynamicPencilFreePathExact(uint32_t Seed, double M, int X0, int Y0, int Steps, int W, int H, size_t TileRow,
                                uint32_t* Out);
// The same for several walks, four at a time with AVX2 where the processor has it and Vector is
// set; the paths are the same either way.
struct TDynamicPencilFreeWalk {
    uint32_t Seed;
    double M;
    int X0, Y0, Steps;
    uint32_t* Out;
};
void DynamicPencilFreePaths(const TDynamicPencilFreeWalk* Walks, int Count, int W, int H, size_t TileRow,
                            double MoveSlack = 0, bool Vector = true);
// cos(M + L) and sin(M + L) for |L| <= 0.15 from the cosine and sine of M; within 1e-15 of them.
void DynamicPencilTurn(double CosM, double SinM, double L, double& Cos, double& Sin);
