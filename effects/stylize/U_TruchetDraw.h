#pragma once
// Drawing Truchet tiles: the motif of each kind in one square tile, a tile placed at one of four
// quarter turns, a preview grid, and the measurements the Truchet tiles effect chooses strength
// and orientation by (per-tile hash, ink coverage, 8 x 8-pixel coverage maps, best orientation).
// No state between calls; each call makes its own paints and surfaces, so any thread may draw on
// a canvas of its own.
#include "effects/stylize/U_TruchetTiles.h"
#include "gfx/Canvas.h"
#include "gfx/Types.h"
#include <QRectF>
#include <array>
#include <cstdint>
#include <vector>

uint32_t TruchetCellHash(int32_t Seed, int32_t X, int32_t Y);
// (Hash mod 1000) < Round(Probability x 1000): 0 never passes, 1 always.
bool TruchetChance(uint32_t Hash, float Probability);
int TruchetHashOrientation(uint32_t Hash);
// The hashed orientation when the cell's chance passes, else 0.
int TruchetCellOrientation(int32_t Seed, int32_t X, int32_t Y, float Jitter);

// The motif inside (0, 0)-(S, S) of the canvas's current coordinates.
void DrawTruchetMotif(gfx::Canvas& Canvas, float S, const TTruchetTileSet& Tile, gfx::Color Ink,
                      gfx::Color Background);
// One tile in Rect (its top-left S x S square, S the shorter side), turned Orientation quarter
// turns clockwise, over Background when that is not transparent, clipped to Rect grown half a pixel.
void DrawTruchetTile(gfx::Canvas& Canvas, const QRectF& Rect, const TTruchetTileSet& Tile, int Orientation,
                     gfx::Color Ink, gfx::Color Background);
// A grid of Cols x Rows tiles from Rect's top-left corner; Graded strengthens the set from left to right.
void DrawTruchetPreview(gfx::Canvas& Canvas, const QRectF& Rect, const TTruchetTileSet& Tile, int Cols, int Rows,
                        gfx::Color Ink, gfx::Color Paper, bool Graded);

// Share 0..1 of a Size-pixel tile (8..96) covered by black ink; 1 when it cannot be measured.
float TruchetTileCoverage(const TTruchetTileSet& Tile, int Size);
// Color moved towards Toward (transparent counts as white) by (1 - Strength) / 2 x min(Weight / 0.2, 1).
gfx::Color BlendTruchetColor(gfx::Color Color, gfx::Color Toward, float Strength, float Weight);

using TTruchetMaps = std::array<std::vector<float>, 4>;
// Zero-mean, unit-length N x N block coverage of the tile at orientations 0..3. Maps stays as
// passed when the tile's coverage is even or the tile cannot be drawn.
void TruchetCoverageMaps(const TTruchetTileSet& Tile, int N, TTruchetMaps& Maps);
// The orientation whose map matches Values best, or -1 when the block is too flat (spread below
// MinSpread) or no orientation wins by MinMargin.
int BestTruchetOrientation(const TTruchetMaps& Maps, const std::vector<float>& Values, float MinSpread,
                           float MinMargin);
