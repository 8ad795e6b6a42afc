#pragma once
// Lays a surface texture (canvas, paper, a user's picture) over a picture: each pixel is lightened
// or darkened by how far the tiled texture's lightness there lies from the texture's mean.
#include "gfx/Image.h"
#include <cstdint>
#include <vector>

// One lightness value per texture pixel, rows of Cols entries.
struct TLumaGrid {
    int Rows = 0, Cols = 0;
    std::vector<int32_t> V;
    int32_t at(int row, int col) const { return V[size_t(row) * size_t(Cols) + size_t(col)]; }
};

// Lightness round(0.299 R + 0.587 G + 0.114 B) of every pixel as stored (alpha ignored); mean is the
// truncated average. A null or empty bitmap gives an empty grid and mean 128.
TLumaGrid BitmapToLumaGrid(const gfx::ImagePtr& bitmap, int32_t& mean);

// Replaces image by the textured picture. strength 100 = full (not clamped); scale = picture
// pixels per texture pixel. The tiling starts at an offset drawn from the effects' shared random
// generator. Nothing happens for a null image or texture, an empty texture, or a scale that is not
// a positive finite number.
void ApplyCustomTexture(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale);
// The same with the offset given (0 <= offset < min(texture width, height)).
void ApplyCustomTextureAt(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale,
                          int offset);
