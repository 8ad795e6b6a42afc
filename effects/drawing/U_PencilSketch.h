#pragma once
// Effect 100 "Pencil Sketch 1": the picture turned by 30 degrees, smooth areas shaded with grain
// from the scanned pencil texture (so the grain runs at 30 degrees), pixels on colour edges
// darkened, turned back. Sequential per pixel: the grain comes from the run's generator in pixel
// order, so a fixed seed repeats the drawing.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <vector>

void PencilSketch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview);

struct TPencilSketchSettings {
    int EdgeThreshold;  // T = P1
    int EdgeDarkness;   // P2; edges are darkened by 4 P2
    int Brightness;     // B = round(P3 2.55)
    int Contrast;       // C = round(P4 1.28)
    int ColorShare;     // K = P5 limited to 0..100
};
TPencilSketchSettings PencilSketchSettings(int P1, int P2, int P3, int P4, int P5);

// The texture as rows of grey bytes ((b + g + r) div 3). A missing texture, or one too small for
// the row walk (under 4 columns or 3 rows), is 100 x 100 entries of 128.
struct TPencilGreyTable {
    int W = 0, H = 0;
    std::vector<uint8_t> G;
    uint8_t At(int row, int col) const { return G[size_t(row) * size_t(W) + size_t(col)]; }
};
TPencilGreyTable PencilGreyTable(const gfx::ImagePtr& Texture);

// The routine after the texture is known; PencilSketch fetches the repository's texture and seeds
// the run's generator first.
void PencilSketchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, const TPencilSketchSettings& S,
                      const TPencilGreyTable& Table, bool Preview);
