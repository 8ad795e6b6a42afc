/*
 * Turns a picture into flat-coloured regions, draws them on the destination surface and, in a full
 * run, hands them to the vector document. The entry point clamps the sliders and calls
 * VectorizeCall, which has the regions found and their outlines fitted, orders them by size and
 * shares one finished list between InstallResult and Render. A preview of a part may call
 * VectorizeCall again for nested passes; these read their role and progress range from per-thread
 * flags that TNestedPass sets around the call. The counts of the last drawing call are kept behind
 * a lock.
 */
#include "vector/U_Vectorize.h"
#include "core/U_EffectProgress.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "vector/U_VectorizeArcs.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeLabel.h"
#include "vector/U_VectorizeRegions.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>

namespace vectorize {

namespace {

// The outline drawn round every shape, on the canvas and in the document.
constexpr float kStroke = 1.25f;

std::atomic<uint64_t> g_nestedPasses{0};
std::function<void(const char*)> g_stageHook;
std::mutex g_countsLock;
TVectorizeCounts g_counts;

// Sets the calling thread's nested-call flags for one pass and clears them however it ends.
struct TNestedPass {
    // Remembers which of the two flags was raised so that the destructor lowers the same one; a
    // flag left up would make the thread's next call take itself for a nested pass.
    bool histOnly;
    TNestedPass(bool hist, uint64_t wholeId, int lo, int span) : histOnly(hist) {
        ++g_nestedPasses;
        if (hist) {
            ThreadVectHistOnly = true;
            ThreadVectWholeId = wholeId;
        } else {
            ThreadVectInnerPass = true;
        }
        ThreadVectProgLo = lo;
        ThreadVectProgSpan = span;
    }
    ~TNestedPass() {
        if (histOnly) ThreadVectHistOnly = false;
        else ThreadVectInnerPass = false;
        ThreadVectProgSpan = 0;
    }
};

void VectorizeCall(const gfx::ImagePtr& source, gfx::Surface* dest, int p1, int p2, int p3, int p4, int p5,
                   bool preview);

// Draw order: larger regions first; equal areas by index, so a picture always gives the same bytes.
std::vector<int> DrawList(const TVectorizeRun& run) {
    std::vector<int> list;
    for (int r = 0; r < run.RegionCount; ++r)
        if (run.RegionPal[size_t(r)] != kMasked && !run.RegionLoops[size_t(r)].empty()) list.push_back(r);
    // The list starts in index order and the sort is stable, so areas 50, 90, 50 for regions 0, 1,
    // 2 give the order 1, 0, 2. Small shapes come late because later ones paint over earlier ones.
    std::stable_sort(list.begin(), list.end(),
                     [&run](int a, int b) { return run.RegionArea[size_t(a)] > run.RegionArea[size_t(b)]; });
    return list;
}

// Packs the palette entry as opaque 0xAARRGGBB: red 255, green 128, blue 0 gives 0xFFFF8000. With
// alpha full, no region colour equals 0, which leaves 0 free to mean "no backdrop".
gfx::Color RegionColour(const TVectorizeRun& run, int r) {
    const uint8_t p = run.RegionPal[size_t(r)];
    return 0xFF000000u | (uint32_t(run.PalR[p]) << 16) | (uint32_t(run.PalG[p]) << 8) | uint32_t(run.PalB[p]);
}

// Installs a full run's result on the interface thread, unless the run was cancelled meanwhile.
void InstallResult(const TRegionsPtr& regions, int w, int h, gfx::Color backdrop, float stroke,
                   const TEffectOptions& opt) {
    RunOnUiSync([&] {
        // Tested here, on the interface thread, so a cancel that arrives while the call is waiting
        // still leaves the document untouched.
        if (IsEffectCancelled()) return;
        TVectDocument& d = VectDoc();
        // In patch mode the document's own regions, mode and stamps stay as they were.
        if (d.PatchMode) {
            d.CurrentPatch.Regions = regions;
            d.CurrentPatch.Width = w;
            d.CurrentPatch.Height = h;
            d.CurrentPatch.Backdrop = backdrop;
            d.CurrentPatch.Stroke = stroke;
            return;
        }
        d.Regions = regions;
        d.Width = w;
        d.Height = h;
        d.Backdrop = backdrop;
        d.Stroke = stroke;
        d.Mode.PathsOnly = opt.FSvgPathsOnly;
        d.Mode.PathColor = opt.FSvgPathColor;
        d.Mode.PathWidth = opt.FSvgPathWidth;
        d.Mode.Overlay = false;
        d.Mode.OverlayPasses = 1;
        // The overlay goes with the regions just replaced, so it is emptied along with its mode
        // flags.
        d.OverlayRegions = ShareRegions({});
        d.OverlayStamp = 0;
        NewVectStamps();
        VectDocumentChanged();
    });
}

void Render(TVectorizeRun& run, gfx::Surface& dest, const TVectorizeRegions& regions, gfx::Color backdrop,
            const TEffectOptions& opt, bool inner) {
    gfx::Canvas& cv = dest.canvas();
    const bool pathsOnly = opt.FSvgPathsOnly;
    // Bare paths are drawn on a transparent canvas even when a backdrop colour is known.
    cv.clear(backdrop != 0 && !pathsOnly ? backdrop : gfx::kTransparent);
    gfx::Paint fill;
    fill.antiAlias = true;
    gfx::Paint line;
    line.antiAlias = true;
    line.setStroke(pathsOnly ? opt.FSvgPathWidth : kStroke);
    const int n = std::max(1, int(regions.size()));
    for (size_t i = 0; i < regions.size(); ++i) {
        const TVectorizeRegion& reg = regions[i];
        const gfx::Path path = RegionToPath(reg);
        if (pathsOnly) {
            line.color = opt.FSvgPathColor != 0 ? opt.FSvgPathColor : reg.Color;
            cv.drawPath(path, line);
        } else {
            fill.color = reg.Color;
            line.color = reg.Color;
            cv.drawPath(path, fill);
            // The stroke in the fill's own colour reaches about 0.6 px beyond the edge, which
            // covers the seams between antialiased neighbours.
            cv.drawPath(path, line);
        }
        if (i % 64 != 0) continue;
        // Drawing has the range from 88 upwards, where the fitting stopped: with 128 regions, i =
        // 64 gives 88 + 64 * 12 / 128 = 94.
        const int pct = 88 + int(i) * 12 / n;
        if (run.Quiet) {
            PreviewProgressOnly(StagePercent(run, pct));
        } else if (run.Preview) {
            SafeUpdatePreview(&dest, StagePercent(run, pct));
        } else {
            SafeUpdateProgress(pct);
            const uint32_t now = EffectTick();
            // Unsigned subtraction keeps the 300-tick spacing right when the tick counter wraps.
            // The flush below must precede the snapshot so that it holds the shapes drawn so far.
            if (i > 0 && now - run.FeedbackTick > 300) {
                run.FeedbackTick = now;
                cv.flush();
                PushVectFeedback(SurfaceSnapshot(&dest));
            }
        }
    }
    cv.flush();
    if (run.Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(&dest, inner ? StagePercent(run, 100) : 101);
    } else {
        SafeUpdateProgress(100);
    }
}

void VectorizeCall(const gfx::ImagePtr& source, gfx::Surface* dest, int p1, int p2, int p3, int p4, int p5,
                   bool preview) {
    // A null dest is accepted just for a statistics-only pass, which returns before anything is
    // drawn.
    if (!source || (!dest && !ThreadVectHistOnly)) return;
    TVectorizeRun run;
    run.Preview = preview;
    run.HistOnly = ThreadVectHistOnly;
    const bool inner = ThreadVectInnerPass;
    run.ProgLo = ThreadVectProgLo;
    run.ProgSpan = ThreadVectProgSpan;
    if (source->width() < 2 || source->height() < 2) return;
    MapShapeParams(run, p4, p5);

    // Just an outermost preview may start nested passes. Each nested call has one of the two flags
    // set and skips this block, so the recursion is one level deep.
    if (preview && !run.HistOnly && !inner) {
        const gfx::ImagePtr whole = CurrentRunContext().WholeSource;
        if (whole && (whole->width() != source->width() || whole->height() != source->height())) {
            const QString key = QStringLiteral("%1|%2").arg(whole->uniqueId()).arg(p2);
            // The first round looks in the cache and, on a miss, runs both nested passes; the
            // second looks again and leaves the loop whatever it finds. CachedHist can therefore
            // still be empty afterwards.
            for (int attempt = 0; attempt < 2; ++attempt) {
                LookupVectHistCache(key, run.CachedHist);
                if (!run.CachedHist[0].empty() || attempt == 1) break;
                {
                    TNestedPass pass(false, 0, 0, 30);
                    VectorizeCall(source, dest, p1, p2, p3, p4, p5, true);
                }
                // The inner pass has already put a finished picture on dest, so from here Render
                // reports progress alone until its shapes are all drawn.
                run.Quiet = true;
                {
                    TNestedPass pass(true, whole->uniqueId(), 30, 171);
                    VectorizeCall(whole, nullptr, p1, p2, p3, p4, p5, true);
                }
                run.ProgLo = 85;
                run.ProgSpan = 15;
            }
        }
    }

    if (!VectorizeToRegions(run, source, p1, p2, p3, g_stageHook) || run.HistOnly) return;
    TVectorizeCounts counts;
    // The arc count is taken from the return value because the call sets run.ArcCount back to 0.
    counts.Arcs = TraceAndFitRegions(run, g_stageHook, {}, &counts.Rejected);

    const std::vector<int> list = DrawList(run);
    gfx::Color backdrop = 0;
    // The largest region's colour may fill the canvas just when no region is masked; otherwise the
    // backdrop stays 0 and masked areas stay transparent.
    if (!list.empty() && std::none_of(run.RegionPal.begin(), run.RegionPal.begin() + run.RegionCount,
                                      [](uint8_t p) { return p == kMasked; }))
        backdrop = RegionColour(run, list.front());
    const TEffectOptions& opt = RunOptions();
    TVectorizeRegions regions;
    regions.reserve(list.size());
    for (const int r : list) {
        TVectorizeRegion reg;
        reg.Color = RegionColour(run, r);
        reg.Area = run.RegionArea[size_t(r)];
        // Moves the loops out of the run, so DrawList, which skips regions without loops, has to
        // come first.
        reg.Loops = std::move(run.RegionLoops[size_t(r)]);
        regions.push_back(std::move(reg));
    }
    Release(run.RegionLoops);
    counts.Regions = int(regions.size());
    for (const TVectorizeRegion& r : regions)
        for (const TVectorizeLoop& l : r.Loops) counts.Segments += int64_t(l.Segments.size());
    {
        std::lock_guard<std::mutex> g(g_countsLock);
        g_counts = counts;
    }
    const TRegionsPtr shared = ShareRegions(std::move(regions));
    if (!run.Preview) {
        CheckCancellation();
        InstallResult(shared, run.w, run.h, backdrop, kStroke, opt);
    }
    Render(run, *dest, *shared, backdrop, opt, inner);
    LogTiming(run, "render");
    if (g_stageHook) g_stageHook("render");
    SaveTiming(run);
}

}  // namespace

// The extra terms m4 and m5 stay 0 up to a slider value of 35. From p4 = 0 to 100, SimplifyEps
// goes from 1 to 14 and the fit tolerance from 0.8 to 9, stored squared. For p5 = 40 the corner
// angles are 45 and 70 degrees; they are stored as cosines, so a wider angle gives a smaller
// limit. EpsBoost falls from 3 at p5 = 0 to 1 at 35 and stays there.
void MapShapeParams(TVectorizeRun& run, int p4, int p5) {
    const double a = p4 / 100.0, b = p5 / 100.0;
    const double m4 = std::max(0.0, a - 0.35) / 0.65, m5 = std::max(0.0, b - 0.35) / 0.65;
    const double deg = M_PI / 180.0;
    run.SimplifyEps = float(7 * a * a + 1 + 6 * m4 * m4);
    const double tol = 5.2 * a * a + 0.8 + 3 * m4 * m4;
    run.FitTolSq = float(tol * tol);
    run.CornerCos = float(std::cos((0.75 * p5 + 15) * deg));
    run.CornerCosStrong = float(std::cos(std::min(88.0, 0.75 * p5 + 15 + std::min(25.0, 0.75 * p5)) * deg));
    run.LineFrac = float((1 - b) * (1 - b) * (1 - b));
    run.SmoothStrength = float(16 * m4 * m4 + 12 * m5 * m5);
    const double v = std::max(0.0, 1 - p5 / 35.0);
    run.EpsBoost = float(2 * v * v + 1);
}

uint64_t NestedPassCount() { return g_nestedPasses.load(); }

TVectorizeCounts LastVectorizeCounts() {
    std::lock_guard<std::mutex> g(g_countsLock);
    return g_counts;
}

void SetStageHookForTesting(std::function<void(const char*)> hook) { g_stageHook = std::move(hook); }

}  // namespace vectorize

void Vectorize(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
               bool Preview) {
    // Scripts reach this routine too: every value is held to the sliders' range.
    const auto c = [](int v) { return std::clamp(v, 0, 100); };
    vectorize::VectorizeCall(Source, &Dest, c(P1), c(P2), c(P3), c(P4), c(P5), Preview);
}
