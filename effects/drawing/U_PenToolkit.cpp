/*
 * Shared tools of the pen effects: growing stroke lists, repeatable noise, plane filters, drawing
 * of strokes on worker threads, and the exchange with the host. Draw tasks take a share of the
 * strokes, render it to a surface and report through the context's Drawn counter, while
 * PenWaitTasks turns that counter into progress and raises Abort if reporting throws. The tasks
 * hold references to surfaces, lists and context, so these must stay alive and unchanged until the
 * tasks have ended. Finished layers are combined by PenSketchComposeFeedback, and PenPublish
 * writes a pixel plane to the destination.
 */
#include "effects/drawing/U_PenToolkit.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

// Count, not Items.size(), is the number of strokes. Items only grows here, by doubling from 1024,
// so setting Count to 0 reuses the memory and leaves stale entries behind it.
void TPenStrokeList::Add(const TPenStroke& s) {
    if (size_t(Count) >= Items.size()) Items.resize(std::max<size_t>(1024, 2 * size_t(Count)));
    Items[size_t(Count++)] = s;
}

// Appends the points to one common array and stores their start index, which stays valid when Pts
// is reallocated. Fewer than two points make no line and are ignored. pts must not point into Pts,
// since the resize can move it.
void TPHStrokeList::Add(const QPointF* pts, int n, float w, uint32_t color) {
    if (n < 2) return;
    if (Pts.size() < size_t(PtCount) + size_t(n))
        Pts.resize(std::max({2 * Pts.size(), size_t(8192), size_t(PtCount) + size_t(n)}));
    std::copy(pts, pts + n, Pts.begin() + PtCount);
    if (size_t(Count) >= Items.size()) Items.resize(std::max<size_t>(1024, 2 * size_t(Count)));
    Items[size_t(Count++)] = TPHStroke{PtCount, n, w, color};
    PtCount += n;
}

// Hashes a lattice point to a value in [0, 1). Unsigned arithmetic wraps by definition, so
// negative coordinates work too, and 24 bits fit a float exactly, so the result cannot round up to
// 1.
float ValueNoiseHash(int32_t i, int32_t j, int32_t Seed) {
    uint32_t k = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + uint32_t(Seed) * 2246822519u;
    k ^= k >> 13;
    k *= 1274126177u;
    k ^= k >> 16;
    return float(k & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

float ValueNoise2D(float X, float Y, float Cell, int Seed) {
    const float u = X / Cell, v = Y / Cell;
    // Floor rather than truncation keeps the cells equally wide across zero.
    const float fu = std::floor(u), fv = std::floor(v);
    const int32_t ix = int32_t(fu), iy = int32_t(fv);
    const float fx = u - fu, fy = v - fv;
    // Smoothstep weights flatten the slope at cell borders, so no creases show: fx = 0.25 gives
    // 0.0625 * 2.5 = 0.156.
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float h00 = ValueNoiseHash(ix, iy, Seed), h10 = ValueNoiseHash(ix + 1, iy, Seed);
    const float h01 = ValueNoiseHash(ix, iy + 1, Seed), h11 = ValueNoiseHash(ix + 1, iy + 1, Seed);
    return (h00 * (1 - sx) + h10 * sx) * (1 - sy) + (h01 * (1 - sx) + h11 * sx) * sy;
}

// Zhang-Suen thinning of Mask to lines about one pixel wide. Depth receives the iteration that
// removed a pixel and stays 0 for survivors and background: a bar five rows thick gets 1, 2, 0, 2,
// 1 away from its ends. The outermost rows and columns are never removed.
void PenThin(std::vector<uint8_t>& Mask, std::vector<uint8_t>& Depth, int W, int H, int MaxIter) {
    const size_t Wz = size_t(std::max(W, 0)), n = Wz * size_t(std::max(H, 0));
    Depth.assign(n, 0);
    if (W <= 2 || H <= 2 || Mask.size() < n) return;
    std::vector<uint8_t> mark(n, 0);
    uint8_t* m = Mask.data();
    for (int iter = 1; iter <= MaxIter; ++iter) {
        std::atomic<int64_t> deleted{0};
        for (int sub = 0; sub < 2; ++sub) {
            // Marking only reads Mask; applying is the only writer. The two never overlap.
            ParallelForRange(1, H - 1, [&](int lo, int hi) {
                for (int y = lo; y < hi; ++y) {
                    const uint8_t* a = m + size_t(y - 1) * Wz;
                    const uint8_t* b = a + Wz;
                    const uint8_t* c = b + Wz;
                    uint8_t* mk = mark.data() + size_t(y) * Wz;
                    for (int x = 1; x < W - 1; ++x) {
                        if (!b[x]) continue;
                        const int p2 = a[x] != 0, p3 = a[x + 1] != 0, p4 = b[x + 1] != 0, p5 = c[x + 1] != 0;
                        const int p6 = c[x] != 0, p7 = c[x - 1] != 0, p8 = b[x - 1] != 0, p9 = a[x - 1] != 0;
                        const int B = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
                        // Fewer than two neighbours means a line end or a lone pixel, more than
                        // six means interior; both stay.
                        if (B < 2 || B > 6) continue;
                        // Counts the changes from empty to set around the pixel. Exactly one means
                        // that its neighbours hang together without it, so removal does not break
                        // the line.
                        const int A = (!p2 && p3) + (!p3 && p4) + (!p4 && p5) + (!p5 && p6) + (!p6 && p7) +
                                      (!p7 && p8) + (!p8 && p9) + (!p9 && p2);
                        if (A != 1) continue;
                        // The first pass peels the lower and right edges, the second the upper and
                        // left ones. Peeling both at once would erase a line two pixels thick.
                        if (sub == 0 ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0)
                                     : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0))
                            mk[x] = 1;
                    }
                }
            }, 8);
            const uint8_t depth = uint8_t(std::min(iter, 255));
            ParallelForRange(1, H - 1, [&](int lo, int hi) {
                for (int y = lo; y < hi; ++y) {
                    const size_t o = size_t(y) * Wz;
                    int64_t removed = 0;
                    for (int x = 1; x < W - 1; ++x) {
                        if (!mark[o + size_t(x)]) continue;
                        // The mark is cleared here because the next pass uses the same buffer.
                        mark[o + size_t(x)] = 0;
                        m[o + size_t(x)] = 0;
                        Depth[o + size_t(x)] = depth;
                        ++removed;
                    }
                    if (removed) deleted.fetch_add(removed, std::memory_order_relaxed);
                }
            }, 8);
        }
        // Stops once both passes of an iteration have removed nothing, since later ones would find
        // the same picture.
        if (deleted.load() == 0) break;
    }
}

TPlane<uint8_t> PenBlurGrey(const uint8_t* Grey, int W, int H, float Sigma) {
    TPlane<uint8_t> out(size_t(W) * size_t(H));
    gfx::GaussianBlurGrey(Grey, size_t(W), out.data(), size_t(W), W, H, Sigma, Sigma, gfx::TileMode::Clamp);
    return out;
}

uint32_t PenInkColor(float A) {
    const int a = std::clamp(int(platform::Round(double(A) * 192.0)), 0, 255);
    return (uint32_t(a) << 24) | 0x304098u;
}

// Treats the lists as one long sequence and draws strokes Lo up to but not including Hi.
void PenSketchDrawRange(const std::vector<const TPenStrokeList*>& Lists, int64_t Lo, int64_t Hi, gfx::Canvas& Canvas,
                        gfx::Paint& Pen, gfx::Paint& Tail, TPenDrawCtx& Ctx) {
    if (Hi <= Lo) return;
    // Finds the list holding stroke Lo. With counts 3, 0, 5 and Lo = 3, the first two are skipped
    // and base ends at 3.
    size_t li = 0;
    int64_t base = 0;  // global index of Lists[li]'s first stroke
    while (li < Lists.size() && base + Lists[li]->Count <= Lo) base += Lists[li++]->Count;
    bool haveA = false;
    float lastA = 0;
    int k = 0;
    for (int64_t g = Lo; g < Hi && li < Lists.size(); ++g) {
        while (li < Lists.size() && g - base >= Lists[li]->Count) base += Lists[li++]->Count;
        if (li >= Lists.size()) break;
        const TPenStroke& s = Lists[li]->Items[size_t(g - base)];
        // Colours are recomputed only when A changes; haveA covers a first stroke whose A equals
        // the initial 0.
        if (!haveA || s.A != lastA) {
            Pen.color = PenInkColor(s.A);
            Tail.color = PenInkColor(s.A * 0.5f);
            lastA = s.A;
            haveA = true;
        }
        Pen.strokeWidth = s.W;
        gfx::Path p;
        p.moveTo(s.X0, s.Y0).quadTo(s.CX, s.CY, s.X1, s.Y1);
        Canvas.drawPath(p, Pen);
        if (s.E0 > 0 || s.E1 > 0) {
            Tail.strokeWidth = s.W * 0.75f;
            // Continues the curve in a straight line: a quadratic's end tangent runs from the
            // control point to the end. If the two coincide there is no direction, and the tail is
            // left out.
            auto tail = [&](float x, float y, float cx, float cy, float e) {
                const float dx = x - cx, dy = y - cy, len = std::sqrt(dx * dx + dy * dy);
                if (len > 0.001f) Canvas.drawLine(x, y, x + dx / len * e, y + dy / len * e, Tail);
            };
            if (s.E0 > 0) tail(s.X0, s.Y0, s.CX, s.CY, s.E0);
            if (s.E1 > 0) tail(s.X1, s.Y1, s.CX, s.CY, s.E1);
        }
        // Progress and Abort are handled once per 256 strokes to keep the shared atomics quiet;
        // the rest is added after the loop.
        if (k == 255) {
            Ctx.Drawn.fetch_add(256, std::memory_order_relaxed);
            if (Ctx.Abort.load(std::memory_order_relaxed)) return;
            k = 0;
        } else {
            ++k;
        }
    }
    Ctx.Drawn.fetch_add(k, std::memory_order_relaxed);
}

namespace {

gfx::Paint StrokePaint(gfx::Join join) {
    gfx::Paint p;
    p.antiAlias = true;
    p.style = gfx::PaintStyle::Stroke;
    p.cap = gfx::Cap::Round;
    p.join = join;
    return p;
}

}  // namespace

// Draws part ARound of ARounds on its own thread. Standard exceptions are logged and not passed
// on, so such a task still ends as a normal one.
std::future<void> PenSketchDrawTask(std::vector<const TPenStrokeList*> Lists, int ARound, int ARounds,
                                    gfx::Surface& Surface, TPenDrawCtx& Ctx) {
    return std::async(std::launch::async, [Lists = std::move(Lists), ARound, ARounds, &Surface, &Ctx] {
        try {
            int64_t N = 0;
            for (const TPenStrokeList* l : Lists) N += l->Count;
            gfx::Paint pen = StrokePaint(gfx::Join::Miter), tail = StrokePaint(gfx::Join::Miter);
            gfx::Canvas& c = Surface.canvas();
            // Neighbouring shares use the same bound, so no stroke is missed or drawn twice: 10
            // strokes in 3 parts give 0..3, 3..6 and 6..10.
            PenSketchDrawRange(Lists, N * ARound / ARounds, N * (ARound + 1) / ARounds, c, pen, tail, Ctx);
            c.flush();
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("PenSketch draw task"), e);
        }
    });
}

// Draws the polylines in list order, with one colour and width each. An abort keeps what is
// already drawn, hence the flush before that return.
void PHDrawStrokeList(const TPHStrokeList& List, gfx::Surface& Surface, TPHDrawCtx& Ctx) {
    gfx::Paint p = StrokePaint(gfx::Join::Round);
    gfx::Canvas& c = Surface.canvas();
    int k = 0;
    for (int i = 0; i < List.Count; ++i) {
        const TPHStroke& s = List.Items[size_t(i)];
        p.strokeWidth = s.W;
        p.color = s.Color;
        gfx::Path path;
        path.moveTo(List.Pts[size_t(s.Start)]);
        for (int j = 1; j < s.Len; ++j) path.lineTo(List.Pts[size_t(s.Start + j)]);
        c.drawPath(path, p);
        if (k == 255) {
            Ctx.Drawn.fetch_add(256, std::memory_order_relaxed);
            if (Ctx.Abort.load(std::memory_order_relaxed)) {
                c.flush();
                return;
            }
            k = 0;
        } else {
            ++k;
        }
    }
    Ctx.Drawn.fetch_add(k, std::memory_order_relaxed);
    c.flush();
}

// List is captured by reference, so nothing may be added to it while the task runs.
std::future<void> PHDrawTask(const TPHStrokeList& List, gfx::Surface& Surface, TPHDrawCtx& Ctx) {
    return std::async(std::launch::async, [&List, &Surface, &Ctx] {
        try {
            PHDrawStrokeList(List, Surface, Ctx);
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("PenHatch draw task"), e);
        }
    });
}

// Replaces each value by the largest in the square of side 2 D + 1, clipped at the borders. Taking
// row maxima first and then column maxima gives the same result as the full square with far fewer
// reads.
void PenMaxFilter(uint8_t* Plane, int W, int H, int D) {
    if (D <= 0 || W <= 0 || H <= 0) return;
    const size_t Wz = size_t(W);
    // The row pass needs its own buffer, because neighbouring windows still read the original
    // values.
    TPlane<uint8_t> DilMap(Wz * size_t(H));
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* src = Plane + size_t(y) * Wz;
            uint8_t* dst = DilMap.data() + size_t(y) * Wz;
            for (int x = 0; x < W; ++x) {
                uint8_t m = 0;
                for (int xx = std::max(x - D, 0); xx <= std::min(x + D, W - 1); ++xx) m = std::max(m, src[xx]);
                dst[x] = m;
            }
        }
    }, 4);
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint8_t* dst = Plane + size_t(y) * Wz;
            for (int x = 0; x < W; ++x) {
                uint8_t m = 0;
                for (int yy = std::max(y - D, 0); yy <= std::min(y + D, H - 1); ++yy)
                    m = std::max(m, DilMap[size_t(yy) * Wz + size_t(x)]);
                dst[x] = m;
            }
        }
    }, 4);
}

gfx::SurfacePtr PenNewSurface(int W, int H) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(W, H);
    // Turns a failed allocation into an exception, so callers get a usable surface without a test
    // of their own.
    if (!s) throw std::bad_alloc();
    return s;
}

gfx::SurfacePtr PenSketchComposeFeedback(const gfx::ImagePtr& Base, const std::vector<gfx::SurfacePtr>& Layers,
                                         int LastIndex, int W, int H) {
    gfx::SurfacePtr out = PenNewSurface(W, H);
    gfx::Canvas& c = out->canvas();
    c.clear(gfx::kTransparent);
    if (Base) c.drawImage(*Base, 0, 0);
    gfx::Paint mul;
    mul.blendMode = gfx::BlendMode::Modulate;
    // LastIndex is inclusive, and empty layer slots are skipped, so a partly finished set can be
    // shown.
    for (int i = 0; i <= LastIndex && i < int(Layers.size()); ++i)
        if (Layers[size_t(i)]) c.drawImage(*Layers[size_t(i)]->snapshot(), 0, 0, {}, &mul);
    c.flush();
    return out;
}

void PenSketchPushFeedback(gfx::Surface& Surface, int Pct) {
    // The snapshot is taken before queueing, and the queued call holds that image instead of a
    // reference to Surface.
    gfx::ImagePtr snap = Surface.snapshot();
    QueueOnUi([snap, Pct] { PushFeedbackImage(snap, Pct); });
}

void PenReport(bool Preview, int Pct) {
    if (Preview) SafeUpdatePreview(nullptr, Pct);
    else SafeUpdateProgress(Pct);
}

float PenScale(int FullW, int FullH) {
    const int64_t M = std::max(FullW, FullH);
    // Works out as the longer side / 1500, rounded to four decimals: 3000 gives 2 and 1000 gives
    // 0.6667. The clamp takes over below 750 and above 6000.
    const double s = double(platform::Round(double(M) * 1e8 / 1.5e7)) / 1e4;
    return float(std::clamp(s, 0.5, 4.0));
}

// Depends only on the full size and Seed, so a crop given the full size gets the same seed. Zero
// is replaced, as the stroke generator would treat it as 1 anyway.
uint32_t PenSeed(int FullW, int FullH, int Seed) {
    const uint32_t s = (uint32_t(FullW) << 16) ^ uint32_t(FullH) ^ 0x9E3779B9u ^ uint32_t(Seed);
    return s == 0 ? 1u : s;
}

// Gives every cell of the paper one of seven steps, 0 to 6. Coordinates should not be negative:
// division truncates towards zero, which would merge the cells on both sides of it.
int PaperTint(int64_t x, int64_t y, int NoiseCell) {
    const int cell = std::max(NoiseCell, 1);
    uint32_t k = uint32_t(x / cell) * 374761393u + uint32_t(y / cell) * 668265263u;
    k ^= k >> 13;
    k *= 1274126177u;
    k ^= k >> 16;
    return int(k % 7u);
}

TPenFrame PenRunFrame(bool Preview, int W, int H, bool KeptCountsAsPreview) {
    TPenFrame f;
    f.FullW = W;
    f.FullH = H;
    const QRect pr = GetPreviewRect();
    if (Preview && !pr.isEmpty()) {
        f.OriginX = pr.left();
        f.OriginY = pr.top();
    }
    if (!EffectHostExists()) return f;
    const gfx::ImagePtr kept = KeptPictureOverride();
    const bool eraseBd = RunOptions().FEraseBdChecked;
    int fw = 0, fh = 0;
    // The source picture's size is read on the UI thread; the call must be synchronous, because fw
    // and fh are locals used right after it.
    RunOnUiSync([&] {
        const gfx::ImagePtr src = Work().VAzSourceImage;
        if (src) {
            fw = src->width();
            fh = src->height();
        }
    });
    // In a preview W x H is only the crop, so the scale and seed need the source picture's size
    // instead.
    if ((Preview || (KeptCountsAsPreview && kept)) && fw > 0 && fh > 0) {
        f.FullW = fw;
        f.FullH = fh;
    }
    if (!Preview || PreviewPaintsOverResult(Preview)) {
        f.DoClear = eraseBd;
        if (!f.DoClear) f.BaseImg = kept ? kept : GetPreviousResultFor(Preview, pr);
    }
    // With no picture to draw over, the run falls back to clearing.
    if (!f.BaseImg) f.DoClear = true;
    return f;
}

// Repeats Attempt with a growing m until its count fits, six times at most, so the last count can
// still exceed Cap. Attempt must read m afresh and rebuild its strokes from nothing.
int PenStrokeCap(const char* Prefix, float& m, const std::function<int()>& Attempt, int Cap) {
    int n = 0;
    for (int attempt = 0;;) {
        n = Attempt();
        ++attempt;
        if (n <= Cap) break;
        // Four times the cap widens the spacing by 2 * 1.05 = 2.1.
        m = float(double(m) * std::sqrt(double(n) / double(Cap)) * 1.05);
        DebugLogFmt("%s: %d strokes exceed the cap of %d, widening spacing x%.2f", Prefix, n, Cap, double(m));
        if (attempt >= 6) break;
    }
    return n;
}

int PenWaitTasks(std::vector<std::future<void>>& Tasks, TPenDrawCtx& Ctx, int64_t Total, bool Preview) {
    int pct = 40;
    try {
        for (;;) {
            // One deadline is shared by all tasks, so a round lasts about 100 ms however many
            // there are.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            bool all = true;
            for (auto& t : Tasks)
                if (t.valid() && t.wait_until(until) != std::future_status::ready) all = false;
            // Drawing fills the range from 40 to 88 percent: half of the strokes gives 64. The max
            // avoids a division by zero for an empty drawing.
            pct = 40 + platform::RoundI(double(Ctx.Drawn.load()) / double(std::max<int64_t>(1, Total)) * 48);
            if (Preview) SafeUpdatePreview(nullptr, pct);
            else SafeUpdateProgress(pct);
            if (all) break;
        }
    } catch (...) {
        // The tasks still use the caller's surfaces and lists, so they are told to stop and waited
        // for before the exception unwinds those.
        Ctx.Abort.store(true);
        for (auto& t : Tasks)
            if (t.valid()) t.wait();
        throw;
    }
    for (auto& t : Tasks)
        if (t.valid()) t.get();
    return pct;
}

void PenPublish(const uint32_t* Out, int W, int H, gfx::Surface& Dest, bool Preview) {
    // Drawing the plane unscaled over a cleared Dest is a plain copy.
    Dest.canvas().clear(gfx::kTransparent);
    Dest.canvas().flush();
    // Out must hold W * H pixels of four bytes with no padding between rows.
    Dest.writePixels(Out, size_t(W) * 4, W, H, 0, 0);
    if (Preview) {
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(100);
        if (EffectHostExists()) QueueOnUi([] { EffectHost().UpdateProgressBar(101); });
    }
}
