#pragma once
// Drawing the vector document at any scale: the drawing snapshot (region bounds found once per
// document state, decoded patch masks, a copy of the draw mode) that threads may draw while the document
// changes; rendering to an image; the sharp view of a zoomed vector result; and the asynchronous
// render, rotate and resize whose callbacks run exactly once on the user-interface thread.
#include "gfx/Canvas.h"
#include "gfx/Image.h"
#include "gfx/Path.h"
#include "vector/U_VectDocument.h"
#include <QRectF>
#include <QTransform>
#include <functional>
#include <memory>
#include <vector>

// A mask PNG larger than this is refused (masks keep their size when the document is scaled).
constexpr int kMaxPatchMaskSide = 16384;
constexpr int64_t kMaxPatchMaskPixels = int64_t(1) << 28;
// A patch drawn larger than this is refused.
constexpr int64_t kMaxPatchRasterPixels = 67108864;

// What is built once per document state and shared by every snapshot of it (never changed after).
// Paths are made from the regions as they are drawn and dropped after (a kept path per region, with
// Qt's converted form of it, took several kilobytes a region on large documents).
struct TVectSnapPaths {
    std::vector<QRectF> BaseBounds, OverlayBounds;  // of the points, control points included
    std::vector<gfx::ImagePtr> PatchMask;          // per visible patch: black, mask byte as alpha
    std::vector<int> Live;                         // indices of the visible patches, ascending
    bool MaskMissing = false;                      // a visible patch's mask failed to decode
};

struct TVectDrawSnap {
    int W = 0, H = 0;
    TRegionsPtr Regions, OverlayRegions;
    TPatchesPtr Patches;
    std::shared_ptr<const TVectSnapPaths> Paths;
    bool HasOverlay = false, OverlayUnder = false, OverlayMultiply = false, PathsOnly = false;
    int OverlayPasses = 1;
    gfx::Color OverlayColor = 0, PathColor = 0, Backdrop = 0;
    float OverlayWidth = 1, OverlayOpacity = 1, Stroke = 1, PathWidth = 1;
};

gfx::Path RegionToPath(const TVectorizeRegion& Region);
// Width x Height mask bytes from the base64 PNG (its red channel; another size is scaled with
// Mitchell sampling); empty when a size is not positive, the text is no picture or too large.
std::vector<uint8_t> DecodePatchMask(const QString& B64, int Width, int Height);
bool MaskRectOpaque(const std::vector<uint8_t>& Mask, int MaskW, int MaskH, int X, int Y, int W, int H);
// True when nothing the region paints (fill and a stroke of StrokeWidth) shows through the cover.
bool RegionHiddenByMask(const std::vector<uint8_t>& Mask, int MaskW, int MaskH, const TVectorizeRegion& Region,
                        int OffX, int OffY, float StrokeWidth);
// The patch mask turned like the document (opaque black outside), as base64 PNG; empty on failure.
QString RotatePatchMask(const TVectorizePatch& Patch, const QTransform& DocMap, int NewX, int NewY, int NewW,
                        int NewH);

// The snapshot of the document as it now stands (user-interface thread); the cache is rebuilt
// after any change.
TVectDrawSnap GetVectDrawSnap();
// Any thread. Draws so that the document's width fills DestRect's width.
bool DrawVectDrawSnap(const TVectDrawSnap& Snap, gfx::Canvas& Canvas, const QRectF& DestRect, bool Antialias);
bool DrawVectorDocument(gfx::Canvas& Canvas, const QRectF& DestRect, bool Antialias);
float VectStretchY(int DocW, int DocH, int Width, int Height);
// The snapshot rendered to a Width x Height image (stretched vertically when the aspects differ by
// a pixel or more); null on failure. Any thread. Drawn in bands of kVectRenderBandRows rows on the
// pool: the bands are fixed, so the pixels are the same for every worker count.
constexpr int kVectRenderBandRows = 128;
gfx::ImagePtr RenderVectDrawSnap(const TVectDrawSnap& Snap, int Width, int Height, bool Antialias);
gfx::ImagePtr RenderVectorDocument(int Width, int Height, bool Antialias);

// ---- The sharp view of a zoomed vector result (user-interface thread) ----
// The view image and where to draw it, answered by VectorDocumentView.
struct TVectViewDraw {
    gfx::ImagePtr Image;
    QRectF Target;  // in the canvas's own coordinates; draw with nearest sampling
};
// DeviceMatrix maps the canvas's coordinates to device pixels, ClipBounds is the visible part in
// canvas coordinates and DocRect the rectangle the whole document occupies. True when the view
// applies (Out.Image may then be null: nothing visible); false records a request and the caller
// draws the raster picture.
bool VectorDocumentView(const QTransform& DeviceMatrix, const QRectF& ClipBounds, const QRectF& DocRect,
                        TVectViewDraw& Out);
// The same drawn onto a canvas.
bool DrawVectorDocumentView(gfx::Canvas& Canvas, const QRectF& DocRect);
QString VectorViewKey();
bool VectorViewMatches(float SX, float SY, float DisplayW, float DisplayH, const QRectF& Visible);
bool VectorViewRequested();
int VectorViewGeneration();
void ClearVectorView();
// Starts building the requested view on a thread; ADone runs on the user-interface thread after a
// started build delivered (or dropped) its image. False when nothing was started.
bool BuildPendingVectorizeViewAsync(std::function<void()> ADone);
// The pixel budget of one view image.
constexpr int64_t kMaxVectViewPixels = 8388608;
constexpr int kMaxVectViewSide = 8192;
// The rectangle (document display coordinates) a view build for Visible would render, or an
// empty one when even the visible part alone is over the budget.
QRectF VectorViewBuildRect(const QRectF& Visible, float DisplayW, float DisplayH, float SX, float SY);

// ---- Asynchronous operations: ADone runs exactly once, on the user-interface thread ----
void RenderVectorizeToImageAsync(int Width, int Height, std::function<void(gfx::ImagePtr)> ADone);
void RotateVectorizeResultAsync(const gfx::ImagePtr& Image, float AngleDeg, bool Crop,
                                std::function<void(gfx::ImagePtr)> ADone);
void ResizeVectorizeResultAsync(const gfx::ImagePtr& Image, int NewWidth, int NewHeight,
                                std::function<void(gfx::ImagePtr)> ADone);
// Asynchronous drawing threads still running (tests wait for them before tearing down).
int VectorDrawThreadsRunning();

// Drops the snapshot and view caches (tests).
void ResetVectorDrawCachesForTesting();
