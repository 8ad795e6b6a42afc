#pragma once
// Effect 201 "Stippling": the picture reduced to a grid of cells, its darkness concentrated into
// few strongly darkened cells by Atkinson error diffusion, each cell that is not white drawn as a
// round dot of its colour on white paper (with a cell size of 1, as a pixel). The diffusion runs
// on unpremultiplied colours.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <functional>
#include <vector>

void StipplingEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview);

struct TStipplingSettings {
    float D;  // paper limit P1 / 255: a pixel whose darkest channel reaches it becomes white
    int C;    // cell size round(P2 / 100 7) + 1, 1..8
    float F;  // saturation factor P3 / 50
};
TStipplingSettings StipplingSettings(int P1, int P2, int P3);

// Adds err (red, green, blue) to the grid pixels at the Atkinson offsets (1, 0), (2, 0), (-1, 1),
// (0, 1), (1, 1), (0, 2) of (x, y): each channel becomes round(clamp(channel / 255 + err, 0, 1) 255);
// offsets outside the grid are skipped.
void StipplingSpreadError(uint8_t* Grid, int cw, int ch, int x, int y, const float err[3]);
// Saturation and diffusion of a grid of unpremultiplied BGRA pixels (cw x ch, rows without gaps)
// in place; alpha bytes are kept. Report(y) is called before each row whose index is a multiple of 50.
void StipplingDiffuse(std::vector<uint32_t>& Grid, int cw, int ch, const TStipplingSettings& S,
                      const std::function<void(int)>& Report = {});
