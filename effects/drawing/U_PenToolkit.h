#pragma once
// What the two pen effects (ballpoint pen 204, crosshatch 2 104) share: stroke records and lists,
// the pen generator, value noise, thinning with removal depths, blurs read back as planes, the
// stroke-drawing tasks, the ink colour, feedback pictures and the run steps (scale, seed, base
// picture, paper tint, stroke cap, waiting for the tasks, publication).
#include "core/U_EffectTypes.h"
#include "core/U_ParallelFor.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include <QPointF>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>



// A quadratic stroke of the ballpoint pen with optional thin tails beyond its ends.
struct TPenStroke {
    float X0, Y0;  // start
    float CX, CY;  // control point
    float X1, Y1;  // end
    float W;       // pen width
    float E0, E1;  // tail lengths beyond start and end, 0 for none
    float A;       // ink opacity factor (PenInkColor)
};

// Items may be longer than Count; appending to a full list grows it to max(1024, 2 Count).
struct TPenStrokeList {
    std::vector<TPenStroke> Items;
    int Count = 0;
    void Add(const TPenStroke& s);
};

// Owned by the effect; the drawing tasks add to Drawn every 256 strokes and stop at Abort.
struct TPenDrawCtx {
    std::atomic<bool> Abort{false};
    std::atomic<int64_t> Drawn{0};
};

// A polyline stroke of crosshatch 2: Len points from Pts[Start] of its list.
struct TPHStroke {
    int Start = 0;
    int Len = 0;
    float W = 1;
    uint32_t Color = 0;  // 0xAARRGGBB
};
struct TPHStrokeList {
    std::vector<TPHStroke> Items;
    int Count = 0;
    std::vector<QPointF> Pts;
    int PtCount = 0;
    // Appends a stroke of n points (n >= 2), growing the arrays by the doubling rules.
    void Add(const QPointF* pts, int n, float w, uint32_t color);
};
using TPHDrawCtx = TPenDrawCtx;

// xorshift generator of the pen effects (state never 0): answers a value in [0, 1).
class TPenRandom {
public:
    explicit TPenRandom(uint32_t seed = 1) : s_(seed) {}
    void SetState(uint32_t seed) { s_ = seed; }
    uint32_t State() const { return s_; }
    float Next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return float(s_ >> 8) * (1.0f / 16777216.0f);
    }

private:
    uint32_t s_;
};

// Smooth value noise in [0, 1) with lattice spacing Cell pixels.
float ValueNoise2D(float X, float Y, float Cell, int Seed);
// The lattice value of ValueNoise2D.
float ValueNoiseHash(int32_t i, int32_t j, int32_t Seed);

// Zhang-Suen thinning of Mask in place (parallel rows; the same result for any worker count).
// Depth becomes W x H bytes: for each removed pixel, the iteration that removed it (at most 255).
void PenThin(std::vector<uint8_t>& Mask, std::vector<uint8_t>& Depth, int W, int H, int MaxIter);

// Gaussian blur (clamped edges) of a W x H plane of grey bytes.
TPlane<uint8_t> PenBlurGrey(const uint8_t* Grey, int W, int H, float Sigma);

// Maximum filter of radius D in place: horizontal into a scratch plane, then vertical back (tone
// levels grow by D pixels so hatching reaches slightly past its region). D <= 0 leaves it.
void PenMaxFilter(uint8_t* Plane, int W, int H, int D);

// Dark blue ink (48, 64, 152) with alpha round(A 192), at most 255.
uint32_t PenInkColor(float A);

// Draws the strokes with global index Lo .. Hi - 1 of the concatenated lists.
void PenSketchDrawRange(const std::vector<const TPenStrokeList*>& Lists, int64_t Lo, int64_t Hi, gfx::Canvas& Canvas,
                        gfx::Paint& Pen, gfx::Paint& Tail, TPenDrawCtx& Ctx);
// Starts a task drawing slice ARound of ARounds equal slices of the lists onto Surface.
std::future<void> PenSketchDrawTask(std::vector<const TPenStrokeList*> Lists, int ARound, int ARounds,
                                    gfx::Surface& Surface, TPenDrawCtx& Ctx);
void PHDrawStrokeList(const TPHStrokeList& List, gfx::Surface& Surface, TPHDrawCtx& Ctx);
std::future<void> PHDrawTask(const TPHStrokeList& List, gfx::Surface& Surface, TPHDrawCtx& Ctx);

// Base with the layers 0..LastIndex multiplied onto it (a new W x H surface).
gfx::SurfacePtr PenSketchComposeFeedback(const gfx::ImagePtr& Base, const std::vector<gfx::SurfacePtr>& Layers,
                                         int LastIndex, int W, int H);
// Queues a snapshot of Surface to the user-interface thread as the displayed intermediate result.
void PenSketchPushFeedback(gfx::Surface& Surface, int Pct);

// Pen scale: max(FullW, FullH) / 1500 to four decimals, limited to 0.5..4.
float PenScale(int FullW, int FullH);
// Run seed from the whole picture's size and the effect seed; never 0.
uint32_t PenSeed(int FullW, int FullH, int Seed);
// Paper tint 0..6 of whole-picture pixel (x, y), in blocks of NoiseCell pixels.
int PaperTint(int64_t x, int64_t y, int NoiseCell);

// The picture a pen run draws over and the whole picture it belongs to.
struct TPenFrame {
    int FullW = 0, FullH = 0;  // the whole picture (a preview's source is a crop of it)
    int OriginX = 0, OriginY = 0;  // the crop's top-left pixel in the whole picture
    bool DoClear = true;           // fresh paper
    gfx::ImagePtr BaseImg;         // picture to draw over when DoClear is off
    bool Feedback = false;         // a full run shows intermediate pictures
};
// Reads the frame from the main window: the whole picture's size for previews (and, when
// KeptCountsAsPreview, for runs with a kept-picture override), the erase-background switch and
// the displayed result to paint over.
TPenFrame PenRunFrame(bool Preview, int W, int H, bool KeptCountsAsPreview);

constexpr int kPenStrokeCap = 400000;
// Repeats a generation attempt (which reseeds and answers its counted strokes) while it exceeds
// Cap, at most 6 times, widening the spacing multiplier m each time and logging it with Prefix.
// Answers the last attempt's count.
int PenStrokeCap(const char* Prefix, float& m, const std::function<int()>& Attempt, int Cap = kPenStrokeCap);

// Waits for the drawing tasks in 100 ms steps, reporting 40..88 percent from Drawn / Total. On
// any exception (a cancel) the tasks are aborted and awaited before it passes on. Answers the last
// percentage.
int PenWaitTasks(std::vector<std::future<void>>& Tasks, TPenDrawCtx& Ctx, int64_t Total, bool Preview);

// Writes the W x H premultiplied plane to Dest and makes the final report.
void PenPublish(const uint32_t* Out, int W, int H, gfx::Surface& Dest, bool Preview);

// A new raster surface; std::bad_alloc when memory is short.
gfx::SurfacePtr PenNewSurface(int W, int H);

// Run helpers of the pen effects' own code.
// Frees a plane's memory as soon as its last stage has run.
template <class T, class A>
void PenRelease(std::vector<T, A>& v) { std::vector<T, A>().swap(v); }
// body(y) for every row 0 .. h - 1, in bands on the shared pool.
template <class Body>
void PenRows(int h, const Body& body) {
    ParallelForRange(0, h, [&body](int lo, int hi) {
        for (int y = lo; y < hi; ++y) body(y);
    }, 4);
}
// Moves only the percentage: before the composition the destination holds nothing worth showing.
void PenReport(bool Preview, int Pct);
// A plane byte as a value in [0, 1].
inline float PenUnit(uint8_t v) { return float(v) * 0.00392156862745098f; }
