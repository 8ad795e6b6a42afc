/*
 * Connects the painter engines to the host: a source image becomes an engine picture plus an alpha
 * plane, an engine paints from it, and the result goes back to a surface with that alpha applied.
 * The old paintings go through RunOldPainting and the camera styles through RunCameraStyleEffect;
 * both look their engine up in one shared table. While an old painting runs, its engine calls back
 * with unfinished pictures, and these callbacks check for cancellation and throttle the display.
 * The final drawing must precede storing a pending result, which may snapshot the destination, and
 * the closing progress call comes last.
 */
#include "painters/U_PainterBridge.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_EffectServices.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "painters/U_OPImpressionist.h"
#include "painters/U_OPStamps.h"
#include "painters/U_OPWatercolor3.h"
#include "painters/U_PaletteKnife.h"
#include "platform/Numeric.h"
#include "platform/System.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <stdexcept>

// Maps a slider position 0..100 to 0..255 along two straight pieces that meet at position B with
// value A, rounding to nearest by doubling numerator and denominator. B must lie in 0..100; at B =
// 100 the second piece, whose divisor would be zero, is never reached. With A = 20, B = 8:
// position 4 gives 168 / 16 = 10, position 50 gives 20 + 19832 / 184 = 127, and 100 gives 255.
int MapSlider(int P, int A, int B) {
    const int c = std::clamp(P, 0, 100);
    if (c <= B) return (2 * c * A + B) / std::max(1, 2 * B);
    return A + (2 * (c - B) * (255 - A) + (100 - B)) / (2 * (100 - B));
}

namespace {

// An opaque row: the premultiplied bytes are the pixel's own, the fourth 255.
void OpaqueRowPlain(const uint8_t* s, uint8_t* o, int N) {
    for (int x = 0; x < N; ++x, s += 3, o += 4) {
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = 255;
    }
}

// The same, eight pixels a step: each 16-byte load holds four pixels (and four bytes more, still
// inside the row while ten pixels are left), spread to words by one shuffle.
__attribute__((target("avx2"))) void OpaqueRowAvx2(const uint8_t* s, uint8_t* o, int N) {
    // The shuffle works within each 128-bit half, so the pattern appears twice. An index of -1
    // yields a zero byte, which the OR with opaque then turns into 255.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i opaque = _mm256_set1_epi32(int32_t(0xFF000000u));
    int x = 0;
    // The second load ends at byte 12 + 16 = 28, while nine pixels have only 27 bytes; hence ten
    // must be left although eight are converted.
    for (; x + 10 <= N; x += 8, s += 24, o += 32) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 12),
                                              reinterpret_cast<const __m128i*>(s));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_or_si256(_mm256_shuffle_epi8(v, spread), opaque));
    }
    // Finishes the last pixels, at most nine, with the pointers already moved on by the loop.
    OpaqueRowPlain(s, o, N - x);
}

}  // namespace

// Replaces the surface's content with Img, premultiplied by Alpha. A surface of exactly W x H is
// written directly; one of another size is cleared and gets the picture unscaled at its origin.
// Alpha is laid out W bytes to a row, whatever the width of Img.
void DrawOPImageOnSurface(const TOPImage& Img, const std::vector<uint8_t>& Alpha, int W, int H,
                          gfx::Surface& Surface) {
    if (W <= 0 || H <= 0) return;
    // An empty plane means an opaque picture, as SourceToOPImage leaves it; one that is too short
    // is treated the same way, so the indexing below stays within it.
    const bool hasAlpha = Alpha.size() >= size_t(W) * size_t(H);
    // The engine's picture may be larger than the result (the palette knife's canvas); its rows are
    // read with its own width.
    const int cw = std::min(W, Img.W), ch = std::min(H, Img.H);
    const bool avx2 = platform::CpuHasAvx2();
    auto convert = [&](uint8_t* dst, size_t rowBytes, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* o = dst + size_t(y) * rowBytes;
            // Result rows below the picture become fully transparent, as do the columns to its
            // right further down.
            if (y >= ch) {
                std::memset(o, 0, size_t(W) * 4);
                continue;
            }
            const uint8_t* s = OPImageRow(Img, y);
            const uint8_t* a = hasAlpha ? Alpha.data() + size_t(y) * size_t(W) : nullptr;
            if (!a) {
                (avx2 ? OpaqueRowAvx2 : OpaqueRowPlain)(s, o, cw);
                // The row converters advance their own copies of the pointers, so o is moved here
                // to the spot where the fill of the remaining columns starts.
                o += size_t(cw) * 4;
            } else {
                for (int x = 0; x < cw; ++x, s += 3, o += 4) {
                    // Truncating division keeps every colour byte at or below the alpha, as
                    // premultiplied pixels require: 200 at alpha 128 gives 25600 / 255 = 100.
                    const unsigned al = a[x];
                    o[0] = uint8_t(s[0] * al / 255u);
                    o[1] = uint8_t(s[1] * al / 255u);
                    o[2] = uint8_t(s[2] * al / 255u);
                    o[3] = uint8_t(al);
                }
            }
            if (cw < W) std::memset(o, 0, size_t(W - cw) * 4);
        }
    };
    if (Surface.width() == W && Surface.height() == H) {
        // Clearing to transparent and drawing the picture unscaled at the origin is a plain write of
        // its premultiplied pixels.
        uint8_t* px = Surface.pixels();
        const size_t rb = Surface.rowBytes();
        // Each band writes only its own rows and just reads the picture and alpha, so bands need
        // no lock.
        ParallelForRange(0, H, [&](int y0, int y1) { convert(px, rb, y0, y1); }, 64);
        return;
    }
    std::vector<uint8_t> buf(size_t(W) * size_t(H) * 4);
    convert(buf.data(), size_t(W) * 4, 0, H);
    // If no image can be made, the surface keeps its previous content, because clearing happens
    // only afterwards.
    const gfx::ImagePtr snap = gfx::Image::CopyPixels(W, H, buf.data(), size_t(W) * 4);
    if (!snap) return;
    gfx::Canvas& cv = Surface.canvas();
    cv.clear(gfx::kTransparent);
    cv.drawImage(*snap, 0, 0);
    cv.flush();
}

// Cuts the sheet into 256 x 256 cells, left to right and then down, and returns the alpha of the
// first N as masks. A sheet with fewer whole cells gives fewer masks; a null sheet, N below 1 or a
// failed read gives none. On a 1024 x 512 sheet, cell 5 starts at (256, 256).
std::vector<std::vector<uint8_t>> AtlasBrushMasks(const gfx::ImagePtr& Sheet, int N) {
    std::vector<std::vector<uint8_t>> out;
    if (!Sheet) return out;
    const int perRow = Sheet->width() / 256;
    const int64_t count = int64_t(perRow) * (Sheet->height() / 256);
    const int n = int(std::min<int64_t>(N, count));
    // Also catches a sheet narrower than one cell, where perRow is 0 and the division and
    // remainder below would fail.
    if (n <= 0) return out;
    std::vector<uint8_t> px(size_t(Sheet->width()) * size_t(Sheet->height()) * 4);
    if (!Sheet->readPixels(px.data(), size_t(Sheet->width()) * 4, Sheet->width(), Sheet->height(), 0, 0,
                           gfx::ColorOrder::BGRA, gfx::AlphaType::Unpremul))
        return out;
    for (int i = 0; i < n; ++i) {
        std::vector<uint8_t> m(65536);
        const int cx = (i % perRow) * 256, cy = (i / perRow) * 256;
        for (int y = 0; y < 256; ++y) {
            const uint8_t* row = px.data() + (size_t(cy + y) * size_t(Sheet->width()) + size_t(cx)) * 4;
            for (int x = 0; x < 256; ++x) m[size_t(y) * 256 + size_t(x)] = row[4 * x + 3];
        }
        out.push_back(std::move(m));
    }
    return out;
}

// Turns each mask into a brush whose shape sits in the three shade bytes, inverted: alpha 255
// becomes shade 0 and alpha 0 becomes 255. The fourth byte is 255 throughout, so it carries no
// shape.
std::vector<TOPBrush> BrushesFromAtlas(const gfx::ImagePtr& Sheet, int N) {
    std::vector<TOPBrush> out;
    for (const std::vector<uint8_t>& m : AtlasBrushMasks(Sheet, N)) {
        TOPBrush b;
        b.W = b.H = 256;
        b.Px.resize(65536 * 4);
        for (size_t i = 0; i < 65536; ++i) {
            const uint8_t v = uint8_t(255 - m[i]);
            b.Px[4 * i] = b.Px[4 * i + 1] = b.Px[4 * i + 2] = v;
            b.Px[4 * i + 3] = 255;
        }
        out.push_back(std::move(b));
    }
    return out;
}

// Paints the regions on white in list order, so later ones cover earlier ones. The outline in the
// region's own colour reaches half a unit beyond the edge and hides the thin gaps antialiased
// neighbours would show. Only a region's first loop is drawn.
void FillStrokeRegions(const TVectorizeRegions& Regions, gfx::Surface& Surface) {
    gfx::Canvas& cv = Surface.canvas();
    cv.clear(gfx::kWhite);
    gfx::Paint fill;
    fill.antiAlias = true;
    gfx::Paint stroke;
    stroke.antiAlias = true;
    stroke.setStroke(1.0f);
    for (const TVectorizeRegion& r : Regions) {
        // QuadRegion returns a region without loops when it gets fewer than four points, and
        // front() needs at least one.
        if (r.Loops.empty()) continue;
        const TVectorizeLoop& l = r.Loops.front();
        gfx::Path path;
        path.moveTo(l.Start);
        for (const TVectorizeSegment& s : l.Segments) path.lineTo(s.P);
        path.close();
        fill.color = r.Color;
        stroke.color = r.Color;
        cv.drawPath(path, fill);
        cv.drawPath(path, stroke);
    }
    cv.flush();
}

// Makes a region from the first four points. The area is the cross product of the two edges
// leaving Pts[0], which is exact for rectangles and other parallelograms: edges (10, 0) and (0, 4)
// give 40.
TVectorizeRegion QuadRegion(const std::vector<QPointF>& Pts, uint32_t Color) {
    TVectorizeRegion r;
    // Forces full opacity, since a colour given as $00RRGGBB would otherwise have alpha 0.
    r.Color = Color | 0xFF000000u;
    if (Pts.size() < 4) return r;
    const QPointF a = Pts[1] - Pts[0], b = Pts[3] - Pts[0];
    r.Area = platform::Round(std::abs(a.x() * b.y() - a.y() * b.x()));
    TVectorizeLoop loop;
    loop.Start = Pts[0];
    // Only three segments are stored; closing the path supplies the edge back to Start.
    for (int k = 1; k < 4; ++k) {
        TVectorizeSegment s;
        s.P = Pts[size_t(k)];
        loop.Segments.push_back(s);
    }
    r.Loops.push_back(std::move(loop));
    return r;
}

// Reads the source and prepares the state the progress callbacks use. Run keeps a bare pointer to
// Dest, so the surface must outlive it. On false that pointer is not set and the run must not go
// on.
bool BeginBridgeRun(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, TOPImage& Src, TBridgeRun& Run) {
    if (!Source) return false;
    CheckCancellation();
    if (!SourceToOPImage(Source, Src, Run.Alpha)) return false;
    Run.Preview = Preview;
    Run.Dest = &Dest;
    Run.w = Src.W;
    Run.h = Src.H;
    return true;
}

// Splits the source into three-byte pixels and a separate alpha plane. Colours are read
// unpremultiplied so that the engines see them at full strength; DrawOPImageOnSurface multiplies
// the alpha back in. On false, Img and Alpha are untouched.
bool SourceToOPImage(const gfx::ImagePtr& Source, TOPImage& Img, std::vector<uint8_t>& Alpha) {
    if (!Source || Source->width() <= 0 || Source->height() <= 0) return false;
    const int w = Source->width(), h = Source->height();
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    if (!Source->readPixels(px.data(), size_t(w) * 4, w, h, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Unpremul))
        return false;
    InitOPImage(Img, w, h);
    Alpha.resize(size_t(w) * size_t(h));
    bool translucent = false;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        Img.Px[3 * i] = px[4 * i];
        Img.Px[3 * i + 1] = px[4 * i + 1];
        Img.Px[3 * i + 2] = px[4 * i + 2];
        Alpha[i] = px[4 * i + 3];
        translucent |= px[4 * i + 3] < 255;
    }
    // One pixel below 255 keeps the whole plane; otherwise it is emptied, which selects the faster
    // opaque path when drawing.
    if (!translucent) Alpha.clear();
    return true;
}

TPainterEngines DefaultPainterEngines() {
    TPainterEngines e;
    e.Knife = OldPainting4;
    // The adapter drops both flags, so the values RunOldPainting passes for them have no effect on
    // this engine.
    e.Strokes = [](const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5, bool,
                   const TOPProgress& Progress, bool) { OldPaintingStrokes(Src, Dst, V1, V2, V3, V4, V5, Progress); };
    e.Watercolor = OldPaintingWatercolor;
    e.Stamps = OldPaintingStamps;
    e.Camera = [](const TOPImage& Src, TOPImage& Dst, bool Illustration, const TCameraStyleParams& Params, int RefLong,
                  int OffX, int OffY, const TCameraStyleProgress& Progress) {
        CameraStyleEffect(Src, Dst, Illustration, Params, RefLong, OffX, OffY, Progress);
    };
    return e;
}

// The table is built on first use and handed out as a modifiable reference, so an entry can be
// replaced. Runs read it without a lock, so replace entries only while no run is active.
TPainterEngines& PainterEngines() {
    static TPainterEngines engines = DefaultPainterEngines();
    return engines;
}

// Call this only once Dest holds the finished picture, because a preview hands over the surface
// itself.
void EndBridgeRun(bool Preview, gfx::Surface& Dest) {
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(101);
    }
}

// Engine callback for unfinished pictures. Cancellation is checked on every call, ahead of the
// throttle, so a long interval does not delay it; drawing happens only once the interval has
// passed.
void BridgePictureProgress(TBridgeRun& run, int Percent, const TOPImage& Picture) {
    CheckCancellation();
    const uint32_t now = EffectTick();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 512.
    if (now - run.LastTick < run.Interval) return;
    run.LastTick = now;
    DrawOPImageOnSurface(Picture, run.Alpha, run.w, run.h, *run.Dest);
    if (run.Preview) {
        SafeUpdatePreview(*run.Dest, std::max(1, Percent));
    } else {
        SafeUpdateProgress(std::max(1, Percent));
        // One picture on its way at a time: an interface thread that falls behind (or a run with no
        // window at all) must not pile up full-size copies.
        if (!EffectHostExists() || run.FeedbackQueued->exchange(true)) return;
        gfx::ImagePtr snap = run.Dest->snapshot();
        // The task may run after the run has ended, so it captures the image and the flag's handle
        // by value and nothing of run itself.
        QueueOnUi([snap, queued = run.FeedbackQueued] {
            // Cleared before the host test, so that the next picture can be queued even if this
            // one is dropped. The host is tested again because it may have gone while the task
            // waited.
            queued->store(false);
            if (EffectHostExists()) PushFeedbackImage(snap, -1);
        });
    }
}

void BridgePercentProgress(bool Preview, int Percent) {
    CheckCancellation();
    if (!Preview) SafeUpdateProgress(std::max(1, Percent));
}

// Always throws; callers rely on that, as they call the engine entry straight afterwards.
void MissingPainterEngine() { throw std::runtime_error("This painter engine is not available."); }

// Hands the regions and a picture of the painting to the interface thread. In vector mode Dest
// shows the drawn regions, so the engine's result is rasterised separately; otherwise Dest already
// holds it and a snapshot is enough. Dest must therefore be drawn first.
void StorePendingResult(TVectorizeRegions Regions, bool Vector, const TOPImage& Result,
                        const std::vector<uint8_t>& Alpha, int w, int h, gfx::Surface& Dest) {
    // Built here, installed in one visit of the interface thread, which owns the pending result
    // and the vector document.
    TPendingVector pending;
    pending.Regions = std::move(Regions);
    pending.Shown = Vector;
    pending.Stroke = 1.0f;
    if (Vector) {
        gfx::SurfacePtr raster = gfx::Surface::MakeRaster(w, h);
        // Without a raster surface the regions are still published, just with no image.
        if (raster) {
            DrawOPImageOnSurface(Result, Alpha, w, h, *raster);
            pending.Image = raster->snapshot();
        }
    } else {
        pending.Image = Dest.snapshot();
    }
    // Capturing the local pending by reference is valid only because this call waits until the
    // lambda has run.
    RunOnUiSync([&pending, Vector] {
        PublishPendingVector(std::move(pending));
        const TEffectServices& s = EffectServices();
        if (Vector && s.CommitPendingVectorRegions) s.CommitPendingVectorRegions(false);
    });
}

namespace {

// Averages each channel, rounding down, with the bytes stored in the order blue, green, red. All
// pixels count equally, whatever their alpha; an empty picture gives 0 for each channel.
void MeanColour(const TOPImage& Img, int& R, int& G, int& B) {
    uint64_t s[3] = {0, 0, 0};
    const size_t n = size_t(Img.W) * size_t(Img.H);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) s[c] += Img.Px[3 * i + size_t(c)];
    const uint64_t d = std::max<uint64_t>(1, n);
    B = int(s[0] / d);
    G = int(s[1] / d);
    R = int(s[2] / d);
}

}  // namespace

// Runs one old-painting engine from source to surface; an Effect other than 309, 310 or 312
// selects the watercolour. A null Brushes reaches the engine as an empty set.
void RunOldPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Effect, int V1, int V2,
                    int V3, int V4, int V5, const std::shared_ptr<const std::vector<TOPBrush>>& Brushes, bool Vector) {
    TOPImage src;
    TBridgeRun run;
    if (!BeginBridgeRun(Source, Dest, Preview, src, run)) return;
    run.Interval = Preview ? 250 : 1000;
    // Starting the clock now holds back the first unfinished picture until a full interval has
    // passed.
    run.LastTick = EffectTick();
    // Only a full run of 309 without a kept-picture override leaves a pending result, so previews
    // never replace it.
    const bool store = Effect == 309 && !Preview && !KeptPictureOverride();
    const TOPProgress progress = [&run](int p, const TOPImage& pic) { BridgePictureProgress(run, p, pic); };
    TOPQuadSink sink;
    if (Vector || store) sink = [&run](const std::vector<QPointF>& pts, uint32_t c) {
        // Grows the list by doubling from 256 (256, 512, 1024), so that a painting of many strokes
        // seldom moves its regions.
        if (run.Regs.size() == run.Regs.capacity()) run.Regs.reserve(std::max<size_t>(2 * run.Regs.size(), 256));
        run.Regs.push_back(QuadRegion(pts, c));
    };
    // Gives the reference below something lasting to bind to when no brushes were passed, without
    // copying a set.
    static const std::vector<TOPBrush> kNone;
    const std::vector<TOPBrush>& brushes = Brushes ? *Brushes : kNone;
    const TPainterEngines& e = PainterEngines();
    TOPImage result;
    int mr = 0, mg = 0, mb = 0;
    switch (Effect) {
        case 309:
            if (!e.Knife) MissingPainterEngine();
            e.Knife(src, result, V1, V2, V3, V4, V5, progress, brushes, sink);
            break;
        case 310:
            if (!e.Strokes) MissingPainterEngine();
            e.Strokes(src, result, V1, V2, V3, V4, V5, false, progress, true);
            break;
        case 312:
            if (!e.Stamps) MissingPainterEngine();
            MeanColour(src, mr, mg, mb);
            e.Stamps(src, result, V1, V2, V3, V4, V5, mr, mg, mb, progress, brushes);
            break;
        default:
            if (!e.Watercolor) MissingPainterEngine();
            MeanColour(src, mr, mg, mb);
            e.Watercolor(src, result, V1, V2, V3, V4, V5, mr, mg, mb, progress);
            break;
    }
    // Last chance to stop before the final picture is written to Dest.
    CheckCancellation();
    if (Vector) FillStrokeRegions(run.Regs, Dest);
    else DrawOPImageOnSurface(result, run.Alpha, run.w, run.h, Dest);
    // Must follow the drawing above: it moves the regions away and may snapshot Dest.
    if (store) StorePendingResult(std::move(run.Regs), Vector, result, run.Alpha, run.w, run.h, Dest);
    EndBridgeRun(Preview, Dest);
}

// Runs the camera engine, with Mode 1 choosing the illustration style and other values the
// watercolour. It reports percentages only, so Dest is not touched until the engine has finished.
void RunCameraStyleEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Mode, int P1, int P2,
                          int P3, int P4, int P5) {
    if (!Source) return;
    CheckCancellation();
    TOPImage src;
    std::vector<uint8_t> alpha;
    if (!SourceToOPImage(Source, src, alpha)) return;
    const int w = src.W, h = src.H;
    int refLong = std::max(w, h), offX = 0, offY = 0;
    if (Preview || KeptPictureOverride()) {
        // The whole picture decides the scale; a preview's crop sits at its place in it, so its
        // noise matches the full run. Renders of the effect brush keep the origin.
        const TRunContext& ctx = CurrentRunContext();
        if (ctx.WholeSource) {
            // For a 400 x 300 preview cut from a 4000 x 3000 picture at (1200, 800), refLong
            // becomes 4000 and the offsets 1200 and 800.
            refLong = std::max({refLong, ctx.WholeSource->width(), ctx.WholeSource->height()});
            if (Preview) {
                const QPoint o = ctx.PreviewRect.isEmpty() ? ctx.PreviewOrigin : ctx.PreviewRect.topLeft();
                offX = o.x();
                offY = o.y();
            }
        }
    }
    TCameraStyleParams params = CameraStyleParamsFromUI(Mode == 1, P1, P2, P3, P4, P5);
    params.Seed = EffectSeed(params.Seed);
    const TCameraStyleProgress progress = [Preview](int p) { BridgePercentProgress(Preview, p); };
    const TPainterEngines& e = PainterEngines();
    if (!e.Camera) MissingPainterEngine();
    TOPImage result;
    e.Camera(src, result, Mode == 1, params, refLong, offX, offY, progress);
    CheckCancellation();
    DrawOPImageOnSurface(result, alpha, w, h, Dest);
    EndBridgeRun(Preview, Dest);
}

namespace {

// Returns a shared pointer by value, so the caller's copy keeps the brush set alive for the whole
// run even if the options change. It may be null.
std::shared_ptr<const std::vector<TOPBrush>> RunBrushes(int Effect) {
    const TEffectOptions& o = RunOptions();
    return Effect == 309 ? o.CustomBrushes309 : o.CustomBrushes312;
}

}  // namespace

// P4 runs backwards: 0 gives 255, 25 gives 191 and 100 gives 0. P3 is only limited and stays on
// the 0..100 scale. This is the one entry that can ask for vector output.
void PaletteKnife(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview) {
    const auto brushes = RunBrushes(309);
    const bool vector = RunOptions().FPaletteKnifeVector;
    RunOldPainting(Source, Dest, Preview, 309, MapSlider(P1, 20, 8), MapSlider(P2, 80, 31), std::clamp(P3, 0, 100),
                   MapSlider(100 - std::clamp(P4, 0, 100), 0, 0), MapSlider(P5, 30, 12), brushes, vector);
}

// Each mapped slider has its own bend: P1 = 20 gives 50 and P4 = 51 gives 130, while 0 and 100
// still reach 0 and 255. No brushes are passed, since the 310 branch does not use any.
void ImpressionistEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                         bool Preview) {
    RunOldPainting(Source, Dest, Preview, 310, MapSlider(P1, 50, 20), MapSlider(P2, 50, 20), std::clamp(P3, 0, 100),
                   MapSlider(P4, 130, 51), MapSlider(P5, 130, 51), nullptr, false);
}

// 311 has no case of its own in RunOldPainting and reaches the watercolour engine through the
// default branch.
void Watercolor3Effect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                       bool Preview) {
    RunOldPainting(Source, Dest, Preview, 311, MapSlider(P1, 90, 35), MapSlider(P2, 110, 43), std::clamp(P3, 0, 100),
                   MapSlider(P4, 140, 55), MapSlider(P5, 50, 20), nullptr, false);
}

// Takes the custom brushes of 312 rather than those of 309, and always paints pixels, so no
// regions are collected.
void OldBrushstrokes(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview) {
    const auto brushes = RunBrushes(312);
    RunOldPainting(Source, Dest, Preview, 312, MapSlider(P1, 10, 4), MapSlider(P2, 200, 78), std::clamp(P3, 0, 100),
                   MapSlider(P4, 30, 12), MapSlider(P5, 190, 75), brushes, false);
}

void CameraWatercolorEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                            bool Preview) {
    RunCameraStyleEffect(Source, Dest, Preview, 0, P1, P2, P3, P4, P5);
}

void CameraIllustrationEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                              int P5, bool Preview) {
    RunCameraStyleEffect(Source, Dest, Preview, 1, P1, P2, P3, P4, P5);
}
