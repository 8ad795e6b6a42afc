#pragma once
// Opacity masks of brush tips, for effects that stamp a tip pixel by pixel.
#include "gfx/Image.h"
#include <cstdint>
#include <vector>

// Alpha := the tip's alpha bytes row after row (W x H; colour channels are ignored). Without a
// tip, or with one of zero width or height, the 32 x 32 default cone: 255 at (16, 16) falling
// linearly to 0 at a distance of 16 pixels. Tips come only from the embedded repository pictures;
// nothing is read from files, so a stray picture in the working folder cannot change a painting.
void LoadBrushAlpha(const gfx::ImagePtr& Image, std::vector<uint8_t>& Alpha, int& W, int& H);

// Appends halved copies of a square opacity mask until one pixel is left: each pixel the rounded
// mean of a 2 x 2 block (the last row and column repeat on odd sides), so small stamps read a
// level near their size instead of skipping pixels. Levels.back() is Side.back() squared on entry.
void AppendHalvedLevels(std::vector<std::vector<uint8_t>>& Levels, std::vector<int>& Side);
