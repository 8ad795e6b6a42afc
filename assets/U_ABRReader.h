#pragma once
// Photoshop brush files (".abr", versions 1, 2, 6, 7 and 10): only the sampled tips are read, each
// appended as a grey tip bitmap (white paint whose opacity is the mask, all four channels equal).
// The reader never shows a message and never raises for bad data: a file it cannot read yields
// fewer tips or none.
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// Brush files larger than this are not read at all.
constexpr int64_t kMaxBrushFileBytes = 1024LL * 1024 * 1024;
// The largest sample (pixels) a brush reader decodes.
constexpr int64_t kMaxBrushSamplePixels = 67'108'864;

// Called after each added tip; false stops the reader.
using TBrushTipFn = std::function<bool()>;

// Reads the whole file held in data. maxSize: longest tip side (0 or less: no limit); maxTips: most
// tips to add (0 or less: no limit). Returns the number of tips appended to list.
int LoadABRBrushes(const QByteArray& data, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                   const TBrushTipFn& onTip);
// The same for a file; 0 when it cannot be read.
int LoadABRBrushesFromFile(const QString& fileName, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                           const TBrushTipFn& onTip);

// Shrinks a grey mask (w x h bytes, rows top to bottom) in place so that its longer side is at
// most maxSize, averaging the source boxes; w and h follow. Nothing happens when it already fits
// or maxSize is 0 or less.
void ShrinkMaskToFit(std::vector<uint8_t>& mask, int& w, int& h, int maxSize);
// ShrinkMaskToFit, then the mask as a tip bitmap; null when the bitmap cannot be made.
gfx::ImagePtr MaskToBitmap(std::vector<uint8_t>& mask, int& w, int& h, int maxSize);
