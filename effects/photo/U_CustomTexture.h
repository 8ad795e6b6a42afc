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

// The texture prepared for the per-pixel pass: grid, mean, strength and tile periods.
struct TTextureOverlay {
    TLumaGrid Grid;
    int32_t Mean = 128;
    float K = 0;       // strength / 100
    float Scale = 1;   // picture pixels per texture pixel
    int PeriodX = 1, PeriodY = 1;  // tile periods in picture pixels (round(size * scale), at least 1)
    bool valid() const { return Grid.Rows > 0 && Grid.Cols > 0 && Scale > 0; }
};
// Invalid (empty grid) for a null or empty texture or a scale that is not a positive finite number.
TTextureOverlay MakeTextureOverlay(const gfx::ImagePtr& texture, float strengthPercent, float scale);
// New strength and scale over the same grid (the gallery changes them on every redraw).
void SetTextureOverlayAmount(TTextureOverlay& t, float strengthPercent, float scale);
// Texture column and fraction of every picture column; the same for every row, so worked out once.
struct TTextureColumns {
    std::vector<int> Ix, Ix1;
    std::vector<float> Fx;
};
TTextureColumns TextureColumns(const TTextureOverlay& t, int width, int offset);
// The one per-pixel pass, shared by the texture command and the texture gallery's preview: row y of
// a BGRA8888 premultiplied picture, tiling shifted by offset picture pixels on both axes.
void TextureOverlayRow(const TTextureOverlay& t, const TTextureColumns& c, uint8_t* row, int width, int y, int offset);

// Replaces image by the textured picture. strength 100 = full (not clamped); scale = picture
// pixels per texture pixel. The tiling starts at an offset drawn from the effects' shared random
// generator. Nothing happens for a null image or texture, an empty texture, or a scale that is not
// a positive finite number.
void ApplyCustomTexture(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale);
// The same with the offset given (0 <= offset < min(texture width, height)).
void ApplyCustomTextureAt(gfx::ImagePtr& image, const gfx::ImagePtr& texture, int strength, float scale,
                          int offset);
