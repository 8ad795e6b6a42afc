/*
 * Turns a source picture into a painting, or into just its analysed scene, and tunes the preset
 * behind the abstract effect. A painting run makes the optional city map, then a painter that
 * reaches it through the style, and lays one layer per radius; the finishing passes, the wait for
 * the relief and the render follow in that order. The run steers the painter through its fields,
 * such as LenMul, BareW and the progress span, which have to be set before the pass that uses
 * them. The analysis run paints no layers: it shrinks a large source, makes the painter and
 * converts its Scene planes to bytes.
 */
#include "painters/U_CPRun.h"
#include "painters/U_CPResample.h"
#include "painters/U_CPVeduta.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <chrono>
#include <cmath>

TVedutaMapFactory& VedutaMapCreateV2() {
    // The static local is made on first use, so a caller during start-up gets a working factory.
    // The returned reference lets other code replace it; do that before runs start, since
    // assignment is not synchronised.
    static TVedutaMapFactory f = [](const TOPImage& AImg, bool ARegions) {
        return std::shared_ptr<TVedutaMap>(TVedutaMap::CreateV2(AImg, ARegions));
    };
    return f;
}

// With RMax * U = 32, RMin * U = 4 and a ratio of 0.5 the radii are 32, 16, 8, 4. FineLayer 1 then
// proposes 4 * 0.55 = 2.2, which is below 3.4 and is added. There is at least one radius, so
// callers may read the first and last.
std::vector<float> CPLayerRadii(const TCPStyle& Style, float U, int& Geometric) {
    std::vector<float> r;
    float v = std::max(1.5f, Style.RMax * U);
    const float lo = std::max(1.5f, Style.RMin * U);
    for (;;) {
        r.push_back(v);
        v = v * Style.LayerRatio;
        // The factor 0.999 keeps a radius that misses the lower bound only by rounding. The cap of
        // 13 also ends the loop when the ratio does not shrink v.
        if (double(lo) * 0.999 > double(v) || r.size() >= 13) break;
    }
    Geometric = int(r.size());
    const float last = r.back();
    const float e = float(std::max(1.5, double(last) * (1 - 0.45 * double(Style.FineLayer))));
    if (double(last) * 0.85 > double(e)) r.push_back(e);
    return r;
}

void CPFinePass(TPainter& Painter, const TCPStyle& Style, float R0, float RLast) {
    if (!Painter.SalB || !(RLast > 1.5f)) return;
    Painter.St = Style;
    // Puts the style back on every way out, also when a progress call throws. It holds a
    // reference, so Style must not be the painter's own St.
    struct TRestore {
        TPainter& P;
        const TCPStyle& S;
        ~TRestore() { P.St = S; }
    } restore{Painter, Style};
    Painter.St.EdgeStop = 0.12f;
    Painter.St.MaxLen = 9;
    float rad = std::max(1.5f, 0.5f * RLast);
    // Radii between 1.5 and 2 snap to 1.5: RLast 5 gives 2.5, while 3.6 gives 1.8 and so 1.5.
    if (rad < 2) rad = 1.5f;
    Painter.LenMul = float(std::pow(double(R0) / rad, 0.15));
    Painter.SetReference(std::max(0.5f, 0.35f * rad));
    Painter.PctFrom = 93, Painter.PctTo = 95;
    Painter.Tick(0);
    Painter.FineLayer(rad);
}

void CPPaintImage(const TOPImage& ASrc, TOPImage& ADst, const TCPStyle& AStyle, const TPainterProgress& AProgress,
                  int ARefLong, int AOffX, int AOffY, int AFullW, int AFullH, const TOPImage* AMapSrc,
                  int AWorkers, TCPRunStats* AStats) {
    using TClock = std::chrono::steady_clock;
    auto ms = [](TClock::time_point a) { return std::chrono::duration<double, std::milli>(TClock::now() - a).count(); };
    auto t0 = TClock::now();
    // The target is cleared before the source is read, so ADst must not be the same object as ASrc
    // or AMapSrc. If the run throws before the final render, the caller is left with this cleared
    // picture.
    ADst = TOPImage();
    TCPStyle style = AStyle;
    std::shared_ptr<TVedutaMap> map;
    if (style.Veduta == 2 && VedutaMapCreateV2()) map = VedutaMapCreateV2()(AMapSrc ? *AMapSrc : ASrc, false);
    // VMap is a bare pointer and map is the owner, so map has to outlive the painter. It is null
    // when the style wants no map or the factory is empty.
    style.VMap = map.get();
    if (AStats) AStats->MapMs = ms(t0);
    // Declared after the map: the painter goes first.
    std::unique_ptr<TPainter> p = TPainter::Create(ASrc, style, ARefLong, false, float(AOffX), float(AOffY),
                                                   float(AFullW), float(AFullH), nullptr, false, AWorkers);
    TPainter& P = *p;
    if (AStats) AStats->CreateMs = ms(t0);
    P.Progress = AProgress;
    // Time counted from the last render thus starts at 1000 clock units instead of zero.
    P.LastRender = P.Clock() - 1000;
    int g = 0;
    const std::vector<float> radii = CPLayerRadii(style, P.U, g);
    const int n = int(radii.size());
    // Each layer gets 0.55 times the progress share of the one before, and den scales the shares
    // to fill 5 to 95. With three layers the bounds are 5, 53.6, 80.3 and 95.
    const double den = 1 - std::pow(0.55, n);
    for (int k = 0; k < n; ++k) {
        t0 = TClock::now();
        P.BareW = k == 0 ? 1.0f : 0.15f;
        P.LenMul = float(std::pow(double(radii[0]) / radii[size_t(k)], double(style.DetailLen)));
        P.DryMul = k == 0 ? 0.3f : 1.0f;
        P.SetReference(std::max(0.5f, style.BlurFactor * radii[size_t(k)]));
        P.PctFrom = float(5 + 90 * (1 - std::pow(0.55, k)) / den);
        P.PctTo = float(5 + 90 * (1 - std::pow(0.55, k + 1)) / den);
        const float fullTo = P.PctTo;
        if (k == 0) P.PctTo = P.PctFrom + 0.9f * (P.PctTo - P.PctFrom);
        P.Tick(0);
        // The last flag is set for the final two geometric layers and the extra one, but not for
        // the first two layers: with g = 5 and n = 6 it holds for k = 3, 4 and 5.
        P.PaintLayer(radii[size_t(k)], false, k >= 2 && k >= g - 2);
        if (k == 0) {
            // The top-up pass repeats the first radius within the tenth of the span held back
            // above.
            P.PctFrom = P.PctTo, P.PctTo = fullTo;
            P.PaintLayer(radii[0], true, false);
        }
        // Runs once, after the second layer, or after the only one when n is 1.
        if (k == std::min(1, n - 1)) P.FlatBlend();
        if (AStats) AStats->LayerMs.push_back(ms(t0));
    }
    t0 = TClock::now();
    if (style.Veduta == 2) CPFinePass(P, style, radii[0], radii[size_t(n - 1)]);
    if (AStats) AStats->FineMs = ms(t0);
    P.PctFrom = 95, P.PctTo = 97;
    P.Tick(0);
    t0 = TClock::now();
    if (style.Highlights > 0) P.PaintHighlights();
    if (AStats) AStats->HighlightsMs = ms(t0);
    t0 = TClock::now();
    if (style.RuledLines > 0) P.PaintVedute();
    if (AStats) AStats->LinesMs = ms(t0);
    // The strokes are done, so these buffers are let go before the render needs its memory. A pass
    // that reads them must stay above this point.
    for (auto& r : P.Ref) r.reset();
    for (auto& s : P.SceneB) s.reset();
    P.ImpB.reset(), P.FleshB.reset(), P.Dir.reset();
    t0 = TClock::now();
    P.WaitRelief();
    if (AStats) AStats->ReliefWaitMs = ms(t0);
    t0 = TClock::now();
    P.Render(ADst, true);
    if (AStats) {
        AStats->RenderMs = ms(t0);
        AStats->Tried = P.NTried + P.NSkipped, AStats->Kept = P.NLaid;
        AStats->Ahead = P.NAhead, AStats->Again = P.NAgain;
    }
    p.reset();
    map.reset();
}

void CPAnalyse(const TOPImage& ASrc, TOPImage& ADst, const TCPStyle& AStyle, int ARefLong, int AOffX, int AOffY,
               int AFullW, int AFullH, const TCPPercentProgress& AProgress, std::vector<TCPShape>* AShapes,
               TCPRunStats* AStats) {
    using TClock = std::chrono::steady_clock;
    auto t0 = TClock::now();
    // Captures t0 by reference, so assigning t0 later restarts the measurement.
    auto ms = [&t0] { return std::chrono::duration<double, std::milli>(TClock::now() - t0).count(); };
    ADst = TOPImage();
    const int W = ASrc.W, H = ASrc.H;
    const double refUnit = ARefLong > 0 ? ARefLong / 1600.0 : std::max(W, H) / 1600.0;
    if (AFullW <= 0) AOffX = 0, AOffY = 0, AFullW = W, AFullH = H;
    double S = 1;
    // Above 2.2 million pixels the work size drops to about 2 million. A 4000 x 3000 source gives
    // S = 0.408 and 1633 x 1225. The gap between the two numbers avoids resampling for a tiny
    // gain.
    if (double(W) * H > 2200000.0) S = std::sqrt(2000000.0 / (double(W) * H));
    const int LW = std::max(2, platform::RoundI(W * S)), LH = std::max(2, platform::RoundI(H * S));
    if (AProgress) AProgress(5);
    // Declared before the painter, which receives its address, so it is destroyed after it.
    TOPTeam team(0);
    std::unique_ptr<TPainter> p;
    const bool reduce = S < 1;
    if (reduce) {
        const TOPImage small = DownsampleImage(ASrc, LW, LH, &team);
        // The factors come from the rounded sizes, so offsets and full size match the reduced
        // picture. The reference length shrinks by S as well, which keeps sizes in proportion to
        // the picture.
        const double sx = double(LW) / W, sy = double(LH) / H;
        p = TPainter::Create(small, AStyle, platform::RoundI(refUnit * S * 1600), true, float(AOffX * sx),
                             float(AOffY * sy), float(AFullW * sx), float(AFullH * sy), &team, AShapes != nullptr);
    } else {
        p = TPainter::Create(ASrc, AStyle, ARefLong, true, float(AOffX), float(AOffY), float(AFullW), float(AFullH),
                             &team, AShapes != nullptr);
    }
    if (AProgress) AProgress(90);
    if (AStats) AStats->CreateMs = ms(), t0 = TClock::now();
    if (AShapes) {
        *AShapes = p->Shapes;
        const float kx = reduce ? float(W) / LW : 1.0f, ky = reduce ? float(H) / LH : 1.0f;
        for (TCPShape& s : *AShapes)
            for (TPointF& q : s.Pts) q.X *= kx, q.Y *= ky;
    }
    if (reduce) {
        std::vector<uint8_t> planes[3];
        for (int c = 0; c < 3; ++c) planes[c] = UpsampleBytes(p->Scene[size_t(c)].data(), LW, LH, W, H, 1.0f, &team);
        // Shapes and planes have been copied out by now, so the painter's memory is freed before
        // the full-size target is allocated.
        p.reset();
        InitOPImage(ADst, W, H);
        ParBands(&team, H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * size_t(W); j < size_t(y1 + 1) * size_t(W); ++j) {
                // Scene holds red, green, blue, while the picture stores blue first. The band end
                // y1 is inclusive, hence y1 + 1 above.
                ADst.Px[3 * j] = planes[2][j];
                ADst.Px[3 * j + 1] = planes[1][j];
                ADst.Px[3 * j + 2] = planes[0][j];
            }
        });
    } else {
        // Straight from the scene planes, rows in bands.
        InitOPImage(ADst, W, H);
        const TCPPlane* sc = p->Scene.data();
        ParBands(&team, H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * size_t(W); j < size_t(y1 + 1) * size_t(W); ++j)
                for (int c = 0; c < 3; ++c)
                    ADst.Px[3 * j + 2 - size_t(c)] =
                        uint8_t(platform::RoundI(double(std::clamp(sc[c][j], 0.0f, 1.0f)) * 255.0));
        });
        p.reset();
    }
    if (AStats) AStats->RenderMs = ms();
}

// Slider value 50 leaves the first four settings at the preset. P1 and P2 work by powers of two,
// from half at 0 to double at 100; P3 and P4 are linear, from zero to double.
TCPStyle CPAbstractStyle(int P1, int P2, int P3, int P4, int P5, int ASeed) {
    TCPStyle st = CPStyleByKey("abstract");
    st.Seed = ASeed;
    st.Planes = float(st.Planes * std::pow(2.0, (P1 - 50) / 50.0));
    st.PlaneMin = float(st.PlaneMin * std::pow(2.0, (P2 - 50) / 50.0));
    st.CubistTol = float(st.CubistTol * P3 / 50.0);
    // The floor keeps Cubist above zero, because BuildPlanes skips the cubist step at zero.
    st.Cubist = float(std::max(0.01, st.Cubist * P4 / 50.0));
    // Both branches meet at 3 for P5 = 50: below it the count falls to 0, above it climbs to 40,
    // with 60 giving 10.
    st.Facets = P5 <= 50 ? platform::RoundI(6.0 * P5 / 100.0) : platform::RoundI(37.0 * (P5 - 50) / 50.0) + 3;
    return st;
}

void CPAbstract(const TOPImage& ASrc, TOPImage& ADst, int P1, int P2, int P3, int P4, int P5, int ARefLong, int AOffX,
                int AOffY, int AFullW, int AFullH, const TCPPercentProgress& AProgress, std::vector<TCPShape>* AShapes,
                int ASeed) {
    CPAnalyse(ASrc, ADst, CPAbstractStyle(P1, P2, P3, P4, P5, ASeed), ARefLong, AOffX, AOffY, AFullW, AFullH,
              AProgress, AShapes);
}
