#pragma once
// The painter bridges: effect routines of the old-painting engines (309 to 312) and of the
// camera-style engine (612, 613), and the small raster and vector services they share. A bridge
// turns the source picture into a TOPImage (alpha kept apart), runs the engine with progress
// callbacks that honour cancellation and show throttled intermediate pictures, draws the result
// (raster, or the palette knife's quads), leaves the vector twin of a full palette-knife run as
// the pending vector result (one synchronous hand-over to the user-interface thread) and ends the
// run with progress 101.
#include "core/U_OPTypes.h"
#include "core/U_PendingVector.h"
#include "effects/painting/U_CameraStyle.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "painters/U_MapSlider.h"
#include "painters/U_OPAsync.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>


// Img (rows of Img.W pixels; its top-left W x H part) with Alpha (W*H bytes, or empty: opaque)
// onto Surface, which is first cleared to transparent. Colours are premultiplied (truncating).
void DrawOPImageOnSurface(const TOPImage& Img, const std::vector<uint8_t>& Alpha, int W, int H,
                          gfx::Surface& Surface);
// Up to N masks of 256 x 256 bytes (the alpha of the sheet's cells, left to right, top to bottom,
// width div 256 cells a row).
std::vector<std::vector<uint8_t>> AtlasBrushMasks(const gfx::ImagePtr& Sheet, int N);
// Those masks as 256 x 256 brushes: shade 255 - mask, fourth byte 255.
std::vector<TOPBrush> BrushesFromAtlas(const gfx::ImagePtr& Sheet, int N);
// Opaque white, then each region's first loop filled and outlined (width 1) in its colour.
void FillStrokeRegions(const TVectorizeRegions& Regions, gfx::Surface& Surface);
// The vector region of one knife quad: opaque colour, the parallelogram's area, one straight loop.
TVectorizeRegion QuadRegion(const std::vector<QPointF>& Pts, uint32_t Color);

// Source as BGRA unpremultiplied into Img (blue, green, red) and Alpha (empty when every pixel is
// opaque). False when the pixels cannot be read.
bool SourceToOPImage(const gfx::ImagePtr& Source, TOPImage& Img, std::vector<uint8_t>& Alpha);

// The engines the bridges call. Filled with the built engines; tests put recording stand-ins in
// and restore the defaults. Engines not built yet stay empty (their effects then fail).
struct TPainterEngines {
    using TKnife = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, const TOPProgress&,
                                      const std::vector<TOPBrush>&, const TOPQuadSink&)>;
    using TStrokes = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, bool, const TOPProgress&,
                                        bool)>;
    using TWatercolor = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, int, int, int,
                                           const TOPProgress&)>;
    using TStamps = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, int, int, int,
                                       const TOPProgress&, const std::vector<TOPBrush>&)>;
    using TCamera = std::function<void(const TOPImage&, TOPImage&, bool, const TCameraStyleParams&, int, int, int,
                                       const TCameraStyleProgress&)>;
    TKnife Knife;              // 309
    TStrokes Strokes;          // 310
    TWatercolor Watercolor;    // 311 and any other number
    TStamps Stamps;            // 312
    TCamera Camera;            // 612, 613
};
TPainterEngines& PainterEngines();

// The frame every bridge shares: a run's drawing state, the progress callback with picture (shown
// at most every Interval ms, cancellation checked), the one without picture, and the end (101).
struct TBridgeRun {
    TVectorizeRegions Regs;
    bool Preview = false;
    gfx::Surface* Dest = nullptr;
    int w = 0, h = 0;
    std::vector<uint8_t> Alpha;
    uint32_t Interval = 1000;
    uint32_t LastTick = 0;
    std::shared_ptr<std::atomic<bool>> FeedbackQueued = std::make_shared<std::atomic<bool>>(false);
};
// The start of every bridge run: a cancel check, the source as painter image and the run's frame.
// False when there is nothing to paint.
bool BeginBridgeRun(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, TOPImage& Src, TBridgeRun& Run);
void BridgePictureProgress(TBridgeRun& Run, int Percent, const TOPImage& Picture);
void BridgePercentProgress(bool Preview, int Percent);
void EndBridgeRun(bool Preview, gfx::Surface& Dest);
[[noreturn]] void MissingPainterEngine();
// The vector twin of a full run as the pending vector result, with the raster result it belongs
// to (Dest holds that when Vector is off), installed in one synchronous visit of the interface
// thread; with Vector the vector document is made from it there too.
void StorePendingResult(TVectorizeRegions Regions, bool Vector, const TOPImage& Result,
                        const std::vector<uint8_t>& Alpha, int w, int h, gfx::Surface& Dest);
TPainterEngines DefaultPainterEngines();

// Effect 309..312 through the old-painting engines. Brushes may be null.
void RunOldPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Effect, int V1, int V2,
                    int V3, int V4, int V5, const std::shared_ptr<const std::vector<TOPBrush>>& Brushes, bool Vector);
// Mode 0 watercolour (612), 1 illustration (613).
void RunCameraStyleEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Mode, int P1, int P2,
                          int P3, int P4, int P5);

// Effect routines (TEffectProc).
void PaletteKnife(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview);
void ImpressionistEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                         bool Preview);
void Watercolor3Effect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                       bool Preview);
void OldBrushstrokes(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview);
void CameraWatercolorEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                            bool Preview);
void CameraIllustrationEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                              int P5, bool Preview);
