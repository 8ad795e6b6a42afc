#pragma once
// What the painting effects (300..308) share: the choice of the starting canvas (empty, or the
// picture currently shown), progress and feedback pictures, the end of a run, and small helpers
// several of them call (paper grain of 301, effect-brush coverage, ring smoothing, picture
// difference, visible-pixel test, principal angle of a brush tip).
#include "core/U_BrushWork.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "gfx/Types.h"
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// ---- start canvas ----

// Colour of an empty canvas: transparent black for a source with transparency, else opaque white.
inline gfx::Color EmptyCanvasColour(bool HasTransparency) {
    return HasTransparency ? gfx::kTransparent : gfx::kWhite;
}

// Pixels whose alpha is below 255, counting stops once the count exceeds StopAbove.
int64_t TranslucentPixelCount(const gfx::Image& Img, int64_t StopAbove = INT64_MAX);
// True when some pixel has alpha below 255.
inline bool AnyTranslucentPixel(const gfx::Image& Img) { return TranslucentPixelCount(Img, 0) > 0; }

enum class TStartCanvasKind {
    Empty,      // clear to the empty-canvas colour
    PaintOver,  // clear to transparent black, then Previous at (0, 0)
    AsCreated,  // leave the canvas as the runner made it (full run, erase off, nothing shown)
};

struct TStartCanvas {
    TStartCanvasKind Kind = TStartCanvasKind::Empty;
    bool DoClear = true;     // unpainted pixels are background (the erase-background choice)
    gfx::ImagePtr Previous;  // the picture to paint over (PaintOver only)
    QRect PR;                // the preview rectangle in source-picture coordinates
};

// Decides where a run starts. A preview that does not paint over the shown picture decides on
// the worker alone; otherwise one synchronous call to the user-interface thread reads the erase
// switch and the shown picture (the kept-picture override of an effect-brush render wins).
TStartCanvas ChooseStartCanvas(bool Preview);

// Puts the chosen start onto Canvas: the empty colour, or the previous picture copied unscaled
// at (0, 0) over transparent black, or nothing. Effects that read the previous picture into a
// buffer of their own use ChooseStartCanvas and skip this.
void ApplyStartCanvas(const TStartCanvas& Start, gfx::Surface& Canvas, gfx::Color EmptyColour);

// Both steps at once; answers the choice (DoClear tells whether unpainted pixels are background).
TStartCanvas PrepareStartCanvas(gfx::Surface& Canvas, bool Preview, gfx::Color EmptyColour);

// ---- progress and end ----

// A preview reports through SafeUpdatePreview(Surface, Percent), a full run through
// SafeUpdateProgress(Percent). Both raise EAbort when the run is cancelled or superseded.
void ReportPaintingProgress(gfx::Surface* Surface, bool Preview, int Percent);

// Full runs: makes Picture the shown one (synchronously on the user-interface thread), unless the
// user has cancelled meanwhile. Percent < 0 leaves the progress display alone.
void ShowPaintingFeedback(const gfx::ImagePtr& Picture, int Percent = -1);

// The end of a run that finished: a preview shows Dest at once and hides the percentage, a full
// run sends progress 101.
void FinishPaintingRun(gfx::Surface& Dest, bool Preview);

// ---- shared helpers ----

// Paper grain of the Watercolor 2 effect: the red channel of the repository's 1024 x 768
// watercolour paper, stored x-major (byte of (x, y) at x * 768 + y); positions beyond the picture
// hold 128.
constexpr int kPaperTableW = 1024;
constexpr int kPaperTableH = 768;
struct TPaperTable {
    std::vector<uint8_t> PaperTable;  // kPaperTableW * kPaperTableH bytes once filled
    int PaperTableMean = 128;         // mean of the bytes taken from the picture
    bool PaperTableLoaded = false;    // the table holds a picture
    uint8_t At(int x, int y) const { return PaperTable[size_t(x) * kPaperTableH + size_t(y)]; }
};
// Fills Table from Picture (its top-left 1024 x 768 at most). A null or empty picture leaves the
// bytes and the mean as they were and Loaded false.
void FillPaperTable(const gfx::Image* Picture, TPaperTable& Table);
// A paper table filled at most once, on first use, from the picture Source answers. While Source
// answers null the result is an empty, not-loaded table and a later call tries again; once built,
// the table never changes, so concurrent runs read it without a lock.
class TPaperTableOnce {
public:
    const TPaperTable& Get(const std::function<gfx::ImagePtr()>& Source);

private:
    std::once_flag once_;
    std::atomic<bool> built_{false};
    TPaperTable table_;
    TPaperTable missing_;
};
// The table built from the repository's paper picture, once for the process.
const TPaperTable& LoadWatercolorPaperTable();

// Share of Grid.Dist entries at most Limit (1 for an empty grid).
float BrushWorkCoverage(const TBrushWork& Grid, int Limit);

// Smooths the first RingLength values as a closed ring with a 7-tap Gaussian (RingLength >= 3,
// Sigma > 0); results are rounded half to even.
void SmoothCircularIntArray(std::vector<int>& Values, int RingLength, float Sigma);

// Sum of squared RGB differences of the stored (premultiplied) pixels at every tenth column of
// every tenth row; 0 when either is null or the sizes differ.
double ImageDifference(const gfx::ImagePtr& ImageA, const gfx::ImagePtr& ImageB);

// True when some pixel's alpha is above 10; false for null.
bool HasVisiblePixels(const gfx::Image* Pixmap);

// Orientation (radians, -pi/2..pi/2, y down) of the principal axis of the brush's alpha; 0 for
// null, empty or round brushes.
float BrushPrincipalAngle(const gfx::ImagePtr& Brush);
// The same for W x H alpha bytes Step apart in rows RowBytes apart, counting only alpha above
// Floor; 0 when the counted alpha sums to less than MinMass.
float AlphaPrincipalAngle(const uint8_t* Alpha, size_t Step, size_t RowBytes, int W, int H, int Floor,
                          double MinMass);
