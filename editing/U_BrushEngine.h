#pragma once
// The effect brush's renderer: the current effect rendered only inside a painted mask and blended
// back through it. A mask gives a crop (its bounding box plus a margin); the effect runs on that
// crop only, or, for the two effects that render exactly block by block (adjustments 401 with
// P5 >= 50 and look-up tables 404), on the 32-pixel blocks the mask touches, with a process-wide
// cache of rendered blocks so that repeated strokes over the same place cost no further runs.
//
// Window-free: runs on a stroke's worker thread or a benchmark thread. BrushCachePolicy alone reads
// the window's state and belongs on the user-interface thread.
#include "core/U_BrushWork.h"
#include "gfx/Image.h"
#include <QRect>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <vector>

constexpr int kBrushBlock = 32;        // side of a cache block
constexpr int kBrushCachedReach = 48;  // margin the block-rendered effects need around a block
constexpr int kBrushMinCrop = 128;     // a crop is at least this wide and high where the clip allows
constexpr int64_t kBrushRunCharge = 16384;  // fixed cost of one effect run in a block plan, in pixels

// Bounding box of the pixels whose alpha is not 0: (min x, min y, max x + 1, max y + 1); the
// empty rectangle when none is painted or there is no mask.
QRectF MaskBoundsOf(const gfx::ImagePtr& Mask);

// The offset of the source picture centred in the picture (negative when the source is larger).
QPoint BrushSourceOffset(const gfx::Image& Picture, const gfx::Image& Source);
// Where the source lies in picture coordinates, intersected with the picture.
QRect BrushClipRect(const gfx::Image& Picture, const gfx::Image& Source);

// The crop pair of a stroke: PictureRect in the picture, SourceRect the same rectangle in the
// source. False when nothing is to be rendered (mask outside the source area).
bool BrushCropRects(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source, const QRectF& MaskBounds,
                    QRect& PictureRect, QRect& SourceRect);

// The work grid of the crop Rect (picture coordinates) of Mask; empty when nothing is painted.
TBrushWork BuildBrushWork(const gfx::ImagePtr& Mask, const QRect& Rect);

// Renders the effect (a full run) on one crop pair: the source cut to SourceRect under the
// effect, the picture's crop as the kept picture, SourceRect's corner as the render origin and,
// with a mask, the crop's work grid; all three are cleared again on return or exception.
gfx::ImagePtr RenderBrushRect(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source, const QRect& PictureRect,
                              const QRect& SourceRect, int Effect, int P1, int P2, int P3, int P4, int P5,
                              const gfx::ImagePtr& Mask);

// The cache key of a render (empty: not cached) and the reach its blocks need. User-interface
// thread: reads the source picture and the look-up table of the window's state.
QString BrushCachePolicy(int Effect, int P1, int P2, int P3, int P4, int P5, int& Reach);
// The same from given values; LUTGeneration identifies the loaded look-up table's contents.
QString BrushCachePolicyFor(int Effect, int P1, int P2, int P3, int P4, int P5, uint64_t SourceId,
                            const QString& LUTName, const QString& LUTPath, uint64_t LUTGeneration, int& Reach);
// A number that changes whenever the look-up table's bytes differ from the last ones seen; equal
// tables loaded one after the other keep it. Any thread.
uint64_t LUTGenerationOf(const QByteArray& Data);

// Merges the needed blocks (flags of the picture's block grid, BlockCols per row) of the block
// range into rectangles for bands of BandHeight block rows; Cost is the area the effect runs cover
// (rectangles grown by Reach, in Clip) plus kBrushRunCharge per rectangle.
std::vector<QRect> PlanBrushBlocks(const std::vector<uint8_t>& Need, int BlockCols, int FirstCol, int FirstRow,
                                   int LastCol, int LastRow, int BandHeight, int Gap, int Reach, const QRect& Clip,
                                   int64_t& Cost);

// The effect rendered over the crop (PictureRect's size). Reach > 0 renders block by block when
// that pays (always when Key is not empty, through the cache); Area receives the pixels handed to
// effect runs (0 when everything came from the cache).
gfx::ImagePtr RenderBrushEffect(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source,
                                const gfx::ImagePtr& Mask, const QRect& PictureRect, const QRect& SourceRect,
                                int Effect, int P1, int P2, int P3, int P4, int P5, int Reach, const QString& Key,
                                int64_t& Area);

// Rendered scaled by the mask crop's alpha (destination-in).
gfx::ImagePtr ApplyBrushMask(const gfx::ImagePtr& Rendered, const gfx::ImagePtr& MaskCrop);
// The picture with Masked drawn over it at (X, Y), source-over, at Opacity (0..1).
gfx::ImagePtr CompositeBrushResult(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Masked, int X, int Y,
                                   float Opacity);

// Empties the block cache.
void ResetBrushCache();

// For tests: the cache's key and how many blocks are marked done.
QString BrushCacheKeyForTesting();
int BrushCacheDoneCountForTesting();
