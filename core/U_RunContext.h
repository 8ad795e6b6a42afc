#pragma once
// What the calling thread knows of the effect run it works for: preview flag, generation, the
// source rectangle of a preview, the crop of a grown cut-out, and the copy of the option switches
// and stored choices taken for the run. The runner sets it on its worker; ProcessEffectOnSurface on
// the caller's thread; both take the window's state there once, so no routine needs to ask the
// user-interface thread for it. ParallelFor hands it on to the threads that run the loop's chunks.
#include "core/U_WorkState.h"
#include "gfx/Image.h"
#include <QPoint>
#include <QRect>
#include <memory>

struct TRunContext {
    bool IsPreview = false;
    int Generation = 0;
    QRect PreviewRect;  // source rectangle of a preview; empty in a full run
    QRect CropRect;     // part of the destination that is the result (grown cut-outs only)
    // The whole source picture of the run, of which a preview's source is the part at PreviewOrigin
    // (PreviewRect when the runner cut it). Null when the run does not know it.
    gfx::ImagePtr WholeSource;
    QPoint PreviewOrigin;
    std::shared_ptr<const TEffectOptions> Options;
    gfx::ImagePtr BrushSheet;  // the working brush sheet as the run found it
    int BrushCount = 40;       // tips on that sheet
    gfx::ImagePtr KeptOverride;  // the effect brush's picture for a synchronous run, else null
    // The effect brush's render origin for a synchronous run (see SetBrushRenderOrigin).
    bool BrushOriginSet = false;
    QPoint BrushOrigin;
    // A script's SEED for the effect runs it starts. When set it decides in place of the
    // process-wide fixed seed (ScriptSeedFixed false: no fixed seed), so a preview running
    // meanwhile keeps the user's seed.
    bool ScriptSeedSet = false;
    bool ScriptSeedFixed = false;
    int ScriptSeed = 0;
};

// The calling thread's context (a default one when no run set it).
const TRunContext& CurrentRunContext();
std::shared_ptr<const TRunContext> CurrentRunContextPtr();
// Installs ctx for the calling thread until the scope ends, then puts the previous one back.
class TRunContextScope {
public:
    explicit TRunContextScope(std::shared_ptr<const TRunContext> ctx);
    ~TRunContextScope();
    TRunContextScope(const TRunContextScope&) = delete;
    TRunContextScope& operator=(const TRunContextScope&) = delete;

private:
    std::shared_ptr<const TRunContext> prev_;
};

bool ThreadIsPreview();
int ThreadGeneration();
QRect ThreadPreviewRect();
QRect ThreadCropRect();

// The option switches and stored choices of the running effect. On a thread without a run: the
// live state on the user-interface thread, elsewhere the copy taken for the latest run.
const TEffectOptions& RunOptions();
// On the user-interface thread: a copy of the live options.
std::shared_ptr<const TEffectOptions> SnapshotEffectOptions();

// The brush sheet effects 302, 303, 304 and 307 paint with: the run's copy, else the working one.
gfx::ImagePtr RunBrushSheet();
// Tips on that sheet (GlobalBrushCount as the run found it).
int RunBrushCount();
// The options copy of the run on the calling thread, shared.
std::shared_ptr<const TEffectOptions> RunOptionsPtr();
