/*
 * Runs a painter engine for one effect number and puts its picture, or its shapes as filled
 * regions, on the destination surface. The routines made by the macro at the end all go through
 * RunClassicPainter. It opens the run, works out where this part lies in the whole picture, calls
 * one of three engines and draws, and EndBridgeRun must come last, after any pending result is
 * stored. Engines are called through the one mutable table that ClassicEngines returns, so a
 * replaced entry stays in force for later runs until it is set back.
 */
#include "painters/U_ClassicPainterBridge.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_KeptPicture.h"
#include "core/U_RunContext.h"
#include "painters/U_CPTazmere.h"
#include "painters/U_PainterBridge.h"
#include <algorithm>
#include <cmath>

TClassicEngines DefaultClassicEngines() {
    TClassicEngines e;
    e.PaintImage = [](const TOPImage& Src, TOPImage& Dst, const TCPStyle& St, const TPainterProgress& Progress,
                      int RefLong, int OffX, int OffY, int FullW, int FullH, const TOPImage* MapSrc) {
        CPPaintImage(Src, Dst, St, Progress, RefLong, OffX, OffY, FullW, FullH, MapSrc);
    };
    e.Abstract = CPAbstract;
    e.Tazmere = CPTazmere;
    return e;
}

TClassicEngines& ClassicEngines() {
    static TClassicEngines engines = DefaultClassicEngines();
    return engines;
}

TVectorizeRegions ShapesToRegions(const std::vector<TCPShape>& Shapes) {
    TVectorizeRegions out;
    out.reserve(Shapes.size());
    for (const TCPShape& s : Shapes) {
        // Fewer than three points enclose no area. The result can therefore be shorter than
        // Shapes, and the indices of the two need not match.
        if (s.Pts.size() < 3) continue;
        TVectorizeRegion r;
        r.Color = s.Color | 0xFF000000u;
        double a = 0;
        TVectorizeLoop loop;
        loop.Start = QPointF(s.Pts[0].X, s.Pts[0].Y);
        for (size_t k = 0; k < s.Pts.size(); ++k) {
            // The modulo pairs the last point with the first, so the closing edge counts in the
            // area although no segment is stored for it.
            const TPointF p = s.Pts[k], q = s.Pts[(k + 1) % s.Pts.size()];
            a += double(p.X) * q.Y - double(q.X) * p.Y;
            if (k == 0) continue;
            TVectorizeSegment seg;
            seg.P = QPointF(p.X, p.Y);
            loop.Segments.push_back(seg);
        }
        // Half the absolute cross sum is the area for either winding: a square (0,0) (4,0) (4,4)
        // (0,4) sums to 32 and gives 16.
        r.Area = int64_t(std::llround(std::fabs(a) * 0.5));
        r.Loops.push_back(std::move(loop));
        out.push_back(std::move(r));
    }
    return out;
}

void RunClassicPainter(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Effect, int P1, int P2,
                       int P3, int P4, int P5) {
    TOPImage src;
    TBridgeRun run;
    if (!BeginBridgeRun(Source, Dest, Preview, src, run)) return;
    const int w = src.W, h = src.H;
    int refLong = 0, offX = 0, offY = 0, fullW = 0, fullH = 0;
    gfx::ImagePtr whole;
    const bool brush = KeptPictureOverride() != nullptr;
    if (Preview || brush) {
        // The window's state as the run took it: the whole picture and where this part sits in it.
        const TRunContext& ctx = CurrentRunContext();
        if (const gfx::ImagePtr& ws = ctx.WholeSource) {
            refLong = std::max(ws->width(), ws->height());
            fullW = ws->width(), fullH = ws->height();
            if (Preview) {
                const QPoint o = ctx.PreviewRect.isEmpty() ? ctx.PreviewOrigin : ctx.PreviewRect.topLeft();
                offX = o.x(), offY = o.y();
                // Effect 614 takes the whole picture in previews only, 611 in the kept-picture
                // case below as well.
                if (Effect == 611 || Effect == 614) whole = ws;
            } else {
                const QPoint o = BrushRenderOrigin();
                offX = o.x(), offY = o.y();
                if (Effect == 611) whole = ws;
            }
        }
    }
    // A part at least as long as the whole is painted as a picture of its own: 800 against 800
    // clears both values, while a 400 wide crop keeps refLong 800. The offsets and fullH stay set,
    // so later code tests fullW > 0.
    if (refLong <= std::max(w, h)) refLong = 0, fullW = 0;
    run.Interval = Preview ? 250 : 1000;
    run.LastTick = EffectTick();
    bool vector = false, store = false;
    if (Effect == 507) {
        vector = RunOptions().FPaletteKnifeVector;
        // A vector preview still draws regions but leaves no pending result.
        store = !Preview && !brush;
    }
    // Gives false when no whole picture was taken, and the callers then fall back to the part. The
    // alpha read here is dropped, since drawing uses run.Alpha of the part.
    auto wholeImage = [&](TOPImage& img) {
        std::vector<uint8_t> alpha;
        return whole && SourceToOPImage(whole, img, alpha);
    };
    const TPainterProgress picture = [&run](int p, const TOPImage& pic) { BridgePictureProgress(run, p, pic); };
    const TCPPercentProgress percent = [Preview](int p) { BridgePercentProgress(Preview, p); };
    const TClassicEngines& e = ClassicEngines();
    TOPImage result;
    std::vector<TCPShape> shapes;
    if (Effect == 507) {
        if (!e.Abstract) MissingPainterEngine();
        e.Abstract(src, result, P1, P2, P3, P4, P5, refLong, offX, offY, fullW, fullH, percent,
                   vector || store ? &shapes : nullptr, EffectSeed(1));
    } else if (Effect == 614) {
        if (!e.Tazmere) MissingPainterEngine();
        TOPImage all;
        // With the whole picture the engine gets this part's rectangle; otherwise four zeros go
        // with the part itself.
        if (fullW > 0 && wholeImage(all))
            e.Tazmere(all, result, P1, P2, P3, P4, P5, offX, offY, w, h, percent);
        else
            e.Tazmere(src, result, P1, P2, P3, P4, P5, 0, 0, 0, 0, percent);
    } else {
        if (!e.PaintImage) MissingPainterEngine();
        TCPStyle style = CPStyleForEffect(Effect, P1, P2, P3, P4, P5);
        style.Seed = EffectSeed(style.Seed);
        TOPImage all;
        const bool withWhole = Effect == 611 && fullW > 0 && wholeImage(all);
        e.PaintImage(src, result, style, picture, refLong, offX, offY, fullW, fullH, withWhole ? &all : nullptr);
    }
    // Stands before the final drawing and storing, so cancellation is looked at before either
    // happens.
    CheckCancellation();
    TVectorizeRegions regions;
    if (vector || store) regions = ShapesToRegions(shapes);
    if (vector)
        FillStrokeRegions(regions, Dest);
    else
        DrawOPImageOnSurface(result, run.Alpha, w, h, Dest);
    // Moves the regions away, so it has to follow FillStrokeRegions, which reads them.
    if (store) StorePendingResult(std::move(regions), vector, result, run.Alpha, w, h, Dest);
    EndBridgeRun(Preview, Dest);
}

#define QL_CLASSIC_ROUTINE(Name, Number)                                                                      \
    void Name(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,         \
              bool Preview) {                                                                                  \
        RunClassicPainter(Source, Dest, Preview, Number, P1, P2, P3, P4, P5);                                  \
    }
QL_CLASSIC_ROUTINE(AbstractEffect, 507)
QL_CLASSIC_ROUTINE(ModernArtEffect, 508)
QL_CLASSIC_ROUTINE(ClassicOilEffect, 600)
QL_CLASSIC_ROUTINE(BrellinEffect, 601)
QL_CLASSIC_ROUTINE(QuasmirEffect, 602)
QL_CLASSIC_ROUTINE(DovraneEffect, 603)
QL_CLASSIC_ROUTINE(FintrelEffect, 604)
QL_CLASSIC_ROUTINE(OstrevinEffect, 605)
QL_CLASSIC_ROUTINE(TrennorEffect, 606)
QL_CLASSIC_ROUTINE(HalvickEffect, 607)
QL_CLASSIC_ROUTINE(MoravalEffect, 608)
QL_CLASSIC_ROUTINE(UlmarroEffect, 609)
QL_CLASSIC_ROUTINE(KestabeEffect, 610)
QL_CLASSIC_ROUTINE(OmbrevoEffect, 611)
QL_CLASSIC_ROUTINE(TazmereEffect, 614)
#undef QL_CLASSIC_ROUTINE
