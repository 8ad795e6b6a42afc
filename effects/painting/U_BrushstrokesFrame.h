#pragma once
// Brushstroke frames: the picture grows by a border on every side and a band of atlas strokes is
// painted along each edge, taking the picture's colours inside it and the border colour outside;
// a stroke stays when it brings its band closer to the picture under it. The band fades towards
// the picture's middle; the rest of the border is a flat fill.
//
// One renderer serves the frame gallery's worker (app) and the script FRAME command; it touches no
// window state, so any thread may call it. Random numbers come from the caller's generator.
#include "core/U_RunRandom.h"
#include "gfx/Image.h"
#include "gfx/Types.h"
#include <functional>

// ---- geometry ----

enum class TFrameSide { Top, Bottom, Left, Right };  // the order the sides are painted in

struct TFrameStrip {
    int X = 0, Y = 0;  // origin on the framed canvas
    int W = 0, H = 0;
    int OX = 0, OY = 0;     // origin relative to the picture's top-left corner
    double BaseAngle = 0;   // the side's direction, radians
    double G0x = 0, G0y = 0, G1x = 0, G1y = 0;  // fade gradient line in strip coordinates
};

// Atlas cells: 250 pixels for a 2000-wide atlas, else a fifth of the width.
int FrameCellSize(int AtlasWidth);
// Stroke size: the brush size, at least 5.
float FrameStrokeSize(int BrushSize);
// Strip thickness: Round(1.2 * stroke size).
int FrameStripThickness(float StrokeSize);
// Strokes per side less one: Round(3.5 * (W + H)).
int FrameStrokeCount(int W, int H);
// The strip of one side for a W x H picture, border B, thickness T.
TFrameStrip FrameStrip(TFrameSide Side, int W, int H, int B, int T);

// ---- rendering ----

// The plain form draws every candidate over a copy of the whole strip and compares whole strips;
// the fast form copies the stroke's box only and updates the difference on the sampled grid. Both
// give the same pixels.
enum class TFrameForm { Fast, Plain };

using TFrameProgress = std::function<void(int Percent)>;

struct TBrushstrokesFrameOutput {
    gfx::ImagePtr Framed;      // the picture with the stroke border
    gfx::ImagePtr FlatBorder;  // the border layer before the strokes (border colour and its rim)
    bool HasAlpha = false;     // the picture has transparency: transparent border and background
    int Width = 0, Height = 0;
};

// The whole render. Progress (may be empty; called under a lock, from pool threads too, never
// decreasing): 5 after the transparency scan, 10 after the cell masks, 10..90 over the strokes,
// 90 after the sides. Returns false (output empty) when a picture is missing or empty, or memory
// is short.
bool RenderBrushstrokesBorder(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                              int BorderWidth, int BrushSize, TRandom& Rng, TBrushstrokesFrameOutput& Out,
                              const TFrameProgress& Progress = {}, TFrameForm Form = TFrameForm::Fast);

// The framed picture of (W + 2 BorderWidth) x (H + 2 BorderWidth); Source itself when a picture is
// missing or the canvas cannot be made.
gfx::ImagePtr RenderBrushstrokesFrame(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                                      int BorderWidth, int BrushSize, TRandom& Rng,
                                      TFrameForm Form = TFrameForm::Fast);
// The same with a generator of its own, started from the process-wide seed word (two renders differ).
gfx::ImagePtr RenderBrushstrokesFrame(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                                      int BorderWidth, int BrushSize);

// Picture at (B, B) over a (W + 2B) x (H + 2B) canvas (transparent when HasAlpha, else opaque
// white), then Layer over it; null when memory is short.
gfx::ImagePtr ComposeOverBorder(const gfx::Image& Picture, const gfx::Image& Layer, int B, bool HasAlpha);

// What the frame gallery's worker makes: the shown picture with the stroke border and the source
// picture with the flat border. Progress as RenderBrushstrokesBorder, then 95. Throws
// std::runtime_error with a message when the render fails.
struct TFramedPictures {
    gfx::ImagePtr Display, Source;
};
TFramedPictures FrameShownAndSource(const gfx::ImagePtr& Shown, const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas,
                                    gfx::Color BorderColor, int BorderWidth, int BrushSize, TRandom& Rng,
                                    const TFrameProgress& Progress = {});
