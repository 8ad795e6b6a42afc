/*
 * Runs the steps that turn a picture into labelled colour regions: prefilter, palette, look-up
 * with vote, labelling, merging and clean-up. All state travels in TVectorizeRun, and each step
 * consumes what the ones before it left there, so their order is fixed. Large buffers are released
 * after their last use here, and cancellation is checked between steps.
 */
#include "vector/U_VectorizeRegions.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunner.h"
#include "platform/Numeric.h"
#include "vector/U_VectorizeCleanup.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeLabel.h"
#include "vector/U_VectorizeMerge.h"
#include "vector/U_VectorizePrefilter.h"
#include "vector/U_VectorizeQuantise.h"
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vectorize {

// A p1 of 6 asks for 8 colours; negative values still give at least 1.
int ColourTargetFor(int p1) { return std::clamp(p1 + 2, 1, kMaxPalette); }

// Grows exponentially: p3 of 0, 50 and 100 gives 1, 100 and 10000 pixels. At 1 the merging does
// nothing.
int MinAreaFor(int p3) { return int(platform::Round(std::pow(10.0, 4.0 * std::clamp(p3, 0, 100) / 100.0))); }

bool VectorizeToRegions(TVectorizeRun& run, const gfx::ImagePtr& source, int p1, int p2, int p3,
                        const std::function<void(const char*)>& onStage) {
    if (!source || source->width() < 2 || source->height() < 2) return false;
    // Boundary entries (2p + 1) and region ids are 32-bit.
    if (int64_t(source->width()) * source->height() >= (int64_t(1) << 30))
        throw std::length_error("picture too large to vectorise");
    run.Begin(source->width(), source->height());
    auto stage = [&](const char* name) {
        LogTiming(run, name);
        if (onStage) onStage(name);
    };
    if (!run.Preview) {
        SafeUpdateProgress(2);
        run.FeedbackTick = EffectTick();
        // exchange lets only the first run that gets here show the white canvas.
        if (!StartCanvasShown.exchange(true)) {
            QImage white = gfx::NewRaster(run.w, run.h);
            if (!white.isNull()) {
                white.fill(0xFFFFFFFFu);
                PushVectFeedback(gfx::Image::FromQImage(std::move(white)));
            }
        }
    }
    run.ColourTarget = ColourTargetFor(p1);
    run.MinArea = MinAreaFor(p3);
    if (!ReadSource(run, source)) return false;
    CheckCancellation();
    Prefilter(run, p2);
    ReportProgress(run, 32);
    stage("prefilter");
    CheckCancellation();
    // The prefiltered picture depends on p2 but not on p1 or p3, so the histogram is stored under
    // the picture's id and p2, and the run ends here.
    if (run.HistOnly) {
        run.Timing.reset();
        StoreVectHistCache(QStringLiteral("%1|%2").arg(ThreadVectWholeId).arg(p2), BuildHistogram(run));
        return true;
    }
    BuildPalette(run);
    ReportProgress(run, 40);
    stage("quantize");
    CheckCancellation();
    QuantiseAndVote(run);
    // The look-up has turned the source's alpha into kMasked marks, so these pixels can go.
    Release(run.SrcBuf);
    ReportProgress(run, 45);
    stage("hysteresis");
    PushIndexPreview(run, false);
    CheckCancellation();
    LabelRegions(run, run.IndexMap.data());
    DumpRegionPng(run, QStringLiteral("10_label"));
    ReportProgress(run, 52);
    stage("label");
    CheckCancellation();
    run.MergeProgBase = 52;
    run.MergeProgSpan = 2;
    run.MergeProgTotal = 2 * run.h;
    MergeSmallRegions(run);
    stage("merge");
    PushIndexPreview(run, true);
    DumpRegionPng(run, QStringLiteral("20_merge"));
    if (run.RegionCount > 1) SliverCleanup(run);
    // The second merge reports within its own narrow range, 58 to 59, after the 52 to 54 of the
    // first.
    run.MergeProgBase = 58;
    run.MergeProgSpan = 1;
    run.MergeProgTotal = run.h;
    MergeSmallRegions(run);
    stage("sliver+merge2");
    DumpRegionPng(run, QStringLiteral("30_sliver"));
    ChatterCleanup(run);
    DumpRegionPng(run, QStringLiteral("40_chatter"));
    Release(run.RGBBuf);
    Release(run.IndexMap);
    Release(run.BoundaryEdges);
    // Reset together with the array it counts.
    run.BoundaryEdgeCount = 0;
    PaletteVibrance(run);
    ReportProgress(run, 60);
    stage("chatter+vibrance");
    PushIndexPreview(run, true);
    CheckCancellation();
    return true;
}

}  // namespace vectorize
