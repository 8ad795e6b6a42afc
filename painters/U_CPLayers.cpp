// Layer painting of the classic painter: seeds where the canvas still differs from the reference,
// shuffled, a colour pick per stroke and the request handed to the stroke engine. Small strokes are
// evaluated ahead by speculative workers (painters/U_CPAhead.h) and committed in seed order, which
// gives the serial canvas to the bit. The fine dab pass of a city view is here too.
#include "painters/U_CPColor.h"
#include "painters/U_CPPalette.h"
#include "painters/U_CPAhead.h"
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// About 1/sqrt(3), so black against white measures about 1 when channels run from 0 to 1. A
// difference of 0.1 in all three channels measures 0.1, the scale on which the thresholds compare.
constexpr double kErrScale = 0.57735;

inline double ColourDist(double R0, double G0, double B0, double R1, double G1, double B1) {
    const double a = R0 - R1, b = G0 - G1, c = B0 - B1;
    return std::sqrt(a * a + b * b + c * c) * kErrScale;
}

// Decodes the sRGB curve per channel before weighting, so the result is linear-light luminance and
// not a weighted sum of the encoded values.
double LinearLum(double R, double G, double B) {
    auto dec = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * dec(R) + 0.7152 * dec(G) + 0.0722 * dec(B);
}

// One cell of the seed scan.
struct TCell {
    double Sum = 0;
    // Starts below any real error, so the first pixel scanned sets BX and BY even where the error
    // is 0.
    double Best = -1;
    int32_t BX = 0, BY = 0, Count = 0;
};

// Drops the references a shadow holds to its painter's planes.
void DropPlanes(TPainter& S) {
    for (int c = 0; c < 3; ++c) S.SceneB[c].reset(), S.Ref[c].reset(), S.Cv[c].reset();
    S.ImpB.reset(), S.Dir.reset(), S.Pal.reset();
    S.Cov.reset(), S.Hgt.reset(), S.HGv.reset(), S.Weave.reset(), S.Grain.reset();
}

}  // namespace

// Seeds of a layer: one per grid cell whose error passes, in cell order, then shuffled. Err(j)
// is the pixel's error; Pass(sum, count, best) decides the cell.
template <class TErr, class TPass>
static void LayerSeeds(TPainter& P, int G, const TErr& Err, const TPass& Pass,
                       std::vector<std::pair<int32_t, int32_t>>& Seeds) {
    // Rounds up so that a partial cell at the right or bottom edge still counts: 100 pixels with G
    // = 30 give 4 columns, the last 10 wide.
    const int cw = (P.W + G - 1) / G, ch = (P.H + G - 1) / G;
    std::vector<TCell> cells(size_t(cw) * size_t(ch));
    // The row range is inclusive at both ends. Each row writes only its own cells and nothing here
    // draws random numbers, so the split among threads can't change the result.
    P.ParFor(ch, [&](int r0, int r1) {
        for (int cy = r0; cy <= r1; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                TCell& c = cells[size_t(cy) * size_t(cw) + size_t(cx)];
                const int x0 = cx * G, y0 = cy * G, x1 = std::min(P.W, x0 + G), y1 = std::min(P.H, y0 + G);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const double e = Err(size_t(y) * size_t(P.W) + size_t(x));
                        c.Sum += e;
                        ++c.Count;
                        // The strict comparison keeps the first pixel in scan order when errors
                        // tie.
                        if (e > c.Best) c.Best = e, c.BX = x, c.BY = y;
                    }
            }
    });
    Seeds.clear();
    // Stays serial because the jitter draws below must come in cell order for the seeds to be
    // repeatable.
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            const TCell& c = cells[size_t(cy) * size_t(cw) + size_t(cx)];
            if (!Pass(c.Sum, c.Count, c.Best)) continue;
            int x = c.BX, y = c.BY;
            // Any positive jitter replaces the worst pixel with a random point of the cell. The
            // inner min catches a product rounded up to G, the outer one a partial cell: start 90,
            // offset 25 and width 100 give 99.
            if (P.St.SeedJitter > 0) {
                x = std::min(P.W - 1, cx * G + std::min(G - 1, int(P.Rnd.Next() * float(G))));
                y = std::min(P.H - 1, cy * G + std::min(G - 1, int(P.Rnd.Next() * float(G))));
            }
            if (Seeds.size() == Seeds.capacity()) Seeds.reserve(std::max<size_t>(1024, 2 * Seeds.size()));
            Seeds.push_back({x, y});
        }
    // Fisher-Yates from the back, so each step swaps only with a position not yet fixed. For an
    // empty list the test fails at once, and the wrapped index is never used.
    for (size_t i = Seeds.size(); i-- > 1;) {
        const size_t j = std::min(i, size_t(P.Rnd.Next() * float(i + 1)));
        std::swap(Seeds[i], Seeds[j]);
    }
}

// Tests one seed against the canvas as it is now, since strokes laid after the scan may have
// settled it. It draws no random numbers, which lets PaintSpeculative ask early and ask again at
// commit time.
bool TPainter::SeedNeeds(int X, int Y, bool TopUpOnly) const {
    const size_t j = size_t(Y) * size_t(W) + size_t(X);
    const double bare = 1 - double(CovAt(j));
    if (TopUpOnly) return bare > St.TopUp;
    const double e = ColourDist(CvAt(0, j), CvAt(1, j), CvAt(2, j), (*Ref[0])[j], (*Ref[1])[j], (*Ref[2])[j]);
    // Bare canvas counts as extra error: colour error 0.05, coverage 0.5 and BareW 0.2 give 0.15.
    return e + double(BareW) * bare >= St.Threshold;
}

int TPainter::SpecWorkers(float Rad, bool TopUpOnly) const {
    // The negated comparison also turns away a NaN radius. Hatched layers stay serial, so a seed
    // queues one stroke at most.
    if (!Speculate || !Team || Analysis || !(Rad <= 12) || !(St.Hatch < 2 || TopUpOnly)) return 0;
    // One member of the team is left out of the count, and a single worker isn't used: a team of 3
    // gives 2 workers, a team of 2 gives 0.
    const int n = Team->Size() - 1;
    return n < 2 ? 0 : n;
}

// Scans for seeds, lets PaintSpeculative take as many as it can, then paints the rest serially.
// Both ways go through SeedNeeds and PlaceStrokes in the same seed order, so they use the random
// sequence alike.
void TPainter::PaintLayer(float Rad, bool TopUpOnly, bool Fine) {
    if (!Ref[0]) throw std::logic_error("Classic Painters: a layer needs its reference");
    // A hatched seed lays several strokes, so its cell grows by the square root of their number to
    // keep the density. With GridFactor 1, Rad 4 and Hatch 4 the cell side is 8, which is 4
    // strokes per 64 pixels, or one per 16 as without hatching.
    const double gf = St.Hatch > 1 && !TopUpOnly ? double(St.GridFactor) * Rad * std::sqrt(double(St.Hatch))
                                                  : double(St.GridFactor) * Rad;
    // At least 1, because LayerSeeds divides by it.
    const int G = std::max(1, int(std::nearbyint(gf)));
    const float* rf[3] = {Ref[0]->data(), Ref[1]->data(), Ref[2]->data()};
    // A top-up looks at coverage alone and passes a cell on its barest pixel, so one small gap is
    // enough. The normal pass below goes by the cell's mean error, so a lone bad pixel may not be.
    if (TopUpOnly)
        LayerSeeds(
            *this, G, [&](size_t j) { return 1 - double(CovAt(j)); },
            [&](double, int, double best) { return best > St.TopUp; }, Seeds);
    else
        LayerSeeds(
            *this, G,
            [&](size_t j) {
                return ColourDist(CvAt(0, j), CvAt(1, j), CvAt(2, j), rf[0][j], rf[1][j], rf[2][j]) +
                       double(BareW) * (1 - double(CovAt(j)));
            },
            [&](double sum, int count, double) { return sum / std::max(1, count) > St.Threshold; }, Seeds);
    const size_t count = Seeds.size();
    int n = SpecWorkers(Rad, TopUpOnly);
    if (count == 0) n = 0;
    size_t next = 0;
    if (n > 0) PaintSpeculative(Rad, TopUpOnly, Fine, n, next);
    // Starts at 0 when no workers ran, otherwise at the first seed the speculative run did not
    // take, which happens when its item list fills up.
    for (size_t i = next; i < count; ++i) {
        if (i % 32 == 0) Tick(float(double(i) / double(count)));
        const auto [x, y] = Seeds[i];
        if (SeedNeeds(x, y, TopUpOnly)) PlaceStrokes(x, y, Rad, TopUpOnly, Fine, nullptr);
    }
}

void TPainter::PlaceStrokes(int X, int Y, float Rad, bool TopUpOnly, bool Fine, TSpecRun* Ahead) {
    if (Fine) {
        const double imp = ImpB ? double((*ImpB)[size_t(Y) * size_t(W) + size_t(X)]) / 255.0 : 0.0;
        // The chance of keeping a seed rises with importance: DetailFocus 0.8 and importance 0.25
        // give 0.2 + 0.2 = 0.4. Without an importance plane it falls to 1 - DetailFocus.
        if (double(Rnd.Next()) > (1 - double(St.DetailFocus)) + double(St.DetailFocus) * imp) return;
    }
    const double f = Field(float(X), float(Y), 30, 204);
    // Mixes a position-dependent share with a smaller one drawn per seed. AngleJitter 20, f = 0.5
    // and a draw of 0.75 turn the stroke by 20 * (0.4 + 0.15) = 11 degrees.
    const double a = double(St.AngleJitter) * M_PI / 180.0 * (0.8 * f + 0.3 * (2.0 * Rnd.Next() - 1));
    RotC = float(std::cos(a)), RotS = float(std::sin(a));
    if (St.Hatch < 2 || TopUpOnly) {
        PickAndSubmit(float(X) + 0.5f, float(Y) + 0.5f, Rad, 0, 0, 1.0f, TopUpOnly, Ahead);
        return;
    }
    float fx, fy;
    FlowAt(float(X) + 0.5f, float(Y) + 0.5f, fx, fy);
    const float ux = fx * RotC - fy * RotS, uy = fx * RotS + fy * RotC;
    // One hue and value shift is drawn for the whole hatch set, so its strokes read as a group.
    // Each then gets its own jitter at the reduced strength 0.6.
    const float dh = float(double(St.JitterH) * (2.0 * Rnd.Next() - 1));
    const float dv = float(double(St.JitterV) * (2.0 * Rnd.Next() - 1));
    const float rc = RotC, rs = RotS;
    for (int c = 0; c < St.Hatch; ++c) {
        // Centres the set on the seed: Hatch 3, HatchSpacing 0.5 and Rad 4 give offsets of -4, 0
        // and 4 pixels.
        const float across = float((c - (St.Hatch - 1) / 2.0) * St.HatchSpacing * 2.0 * Rad);
        const float along = float(double(Rad) * (1.4 * Rnd.Next() - 0.7));
        // Puts the seed's rotation back, so each stroke of the set starts from the same angle
        // whatever the stroke before left in the members.
        RotC = rc, RotS = rs;
        PickAndSubmit(float(X) + 0.5f - uy * across + ux * along, float(Y) + 0.5f + ux * across + uy * along, Rad, dh,
                      dv, 0.6f, TopUpOnly, Ahead);
    }
}

// Turns a position into a complete TStrokeCall, then either runs it at once or queues it in Ahead.
// All random draws for the call are made here, before that choice, so queueing leaves the
// generator where direct painting would. Keep the order of the draws: moving one changes each
// later stroke.
void TPainter::PickAndSubmit(float X, float Y, float Rad, float DH, float DV, float J, bool TopUpOnly,
                             TSpecRun* Ahead) {
    // Hatch offsets can fall off the canvas. Such a stroke is dropped before it draws anything.
    if (X < 0 || Y < 0 || X >= float(W) || Y >= float(H)) return;
    const size_t p = size_t(int(Y)) * size_t(W) + size_t(int(X));
    float c[3] = {(*Ref[0])[p], (*Ref[1])[p], (*Ref[2])[p]};
    // Keeps the unaltered reference colour, since c is shifted below. The call carries both, and
    // the two-tone step uses their difference.
    const float test[3] = {c[0], c[1], c[2]};
    // Weakens the HSV jitter and flecks below: mask 255 with FleshCalm 1 brings J to 0.
    if (FleshB) J = float(double(J) * (1 - double(St.FleshCalm) * (*FleshB)[p] / 255.0));
    if (St.Divisionism > 0 && Pal && !Pal->Mixes.empty()) {
        const double r1 = Rnd.Next(), r2 = Rnd.Next(), r3 = Rnd.Next();
        // Rounds at random to one of 21 steps per channel, so neighbouring strokes dither between
        // table entries. A value of 0.53 gives 10.6, hence step 10 in 40% of draws and 11 in 60%.
        // The index spans 21 * 21 * 21 = 9261 entries, which the min enforces.
        auto cell = [](float v, double r) { return int(20.0 * std::clamp(double(v), 0.0, 1.0) + r); };
        const int index = std::min(9260, cell(c[0], r1) * 441 + cell(c[1], r2) * 21 + cell(c[2], r3));
        const TMix& m = Pal->Mixes[size_t(Pal->BestMix[size_t(index)])];
        // The weight serves as a probability: each stroke takes one pure tube, and the mixture
        // arises only across many strokes.
        const int tube = double(m.W) > double(Rnd.Next()) ? m.I : m.J;
        const double L = LinearLum(c[0], c[1], c[2]);
        // The ramp goes from 0 at luminance 0.004 to 1 at 0.05, so the pull toward the tube colour
        // is held back in near-black areas.
        const double t = CPSmooth((L - 0.004) / 0.046);
        float mr, mg, mb;
        MatchLuminance(Pal->Tubes[size_t(tube)].data(), float(L), mr, mg, mb);
        const double k = double(St.Divisionism) * t;
        c[0] = float(c[0] + (mr - double(c[0])) * k);
        c[1] = float(c[1] + (mg - double(c[1])) * k);
        c[2] = float(c[2] + (mb - double(c[2])) * k);
    }
    // Once any of these is set, all three jitters draw, even those whose strength is 0. The shift
    // is added to hue but multiplied into saturation and value, so greys stay grey and black stays
    // black.
    if (St.JitterH > 0 || St.JitterS > 0 || St.JitterV > 0 || DH != 0 || DV != 0) {
        float h, s, v;
        RGBToHSV(c[0], c[1], c[2], h, s, v);
        const double fh = Field(X, Y, 45, 201);
        h = float(h + double(DH) + double(St.JitterH) * J * (0.8 * fh + 0.3 * (2.0 * Rnd.Next() - 1)));
        const double fs = Field(X, Y, 45, 202);
        s = float(std::clamp(s * (1 + double(St.JitterS) * J * (0.8 * fs + 0.3 * (2.0 * Rnd.Next() - 1))), 0.0, 1.0));
        const double fv = Field(X, Y, 45, 203);
        v = float(std::clamp(v * (1 + double(DV) + double(St.JitterV) * J * (0.8 * fv + 0.3 * (2.0 * Rnd.Next() - 1))),
                             0.0, 1.0));
        HSVToRGB(h, s, v, c[0], c[1], c[2]);
    }
    if (St.Flecks > 0 && Pal && !Pal->Tubes.empty()) {
        const double k = double(St.Flecks) * J * Rnd.Next();
        const double L = LinearLum(c[0], c[1], c[2]);
        const int nt = int(Pal->Tubes.size());
        float t1[3], t2[3];
        const int i1 = std::min(nt - 1, int(Rnd.Next() * float(nt)));
        MatchLuminance(Pal->Tubes[size_t(i1)].data(), float(L), t1[0], t1[1], t1[2]);
        const int i2 = std::min(nt - 1, int(Rnd.Next() * float(nt)));
        MatchLuminance(Pal->Tubes[size_t(i2)].data(), float(L), t2[0], t2[1], t2[2]);
        // Of two random tubes, both brought to the stroke's luminance, the one nearer its colour
        // wins, which keeps flecks varied but less harsh.
        const bool second = ColourDist(t2[0], t2[1], t2[2], c[0], c[1], c[2]) <
                            ColourDist(t1[0], t1[1], t1[2], c[0], c[1], c[2]);
        const float* t = second ? t2 : t1;
        for (int q = 0; q < 3; ++q) c[q] = float(c[q] + (double(t[q]) - c[q]) * k);
    }
    TStrokeCall call;
    {
        const double f = Field(X, Y, 40, 205);
        const double r1 = Rnd.Next(), r2 = Rnd.Next(), r3 = Rnd.Next();
        // The sum of three draws less 1.5 is bell-shaped around 0. With Rad 10, WidthVar 0.5, f =
        // 0 and a sum of 2, z is 0.8 and the width 10 * exp(0.4), about 14.9.
        const double z = 0.6 * f + 1.6 * (r1 + r2 + r3 - 1.5);
        call.Wf = float(std::max(1.2, double(Rad) * std::clamp(std::exp(double(St.WidthVar) * z), 0.45, 2.0)));
    }
    if (St.TwoTone > 0) {
        float fx, fy;
        FlowAt(X, Y, fx, fy);
        // Negating the flow direction moves the sample point to the other side of the stroke, so
        // either side is equally likely.
        if (Rnd.Next() < 0.5f) fx = -fx, fy = -fy;
        const int qx = std::clamp(int(X - fy * 0.9f * Rad), 0, W - 1), qy = std::clamp(int(Y + fx * 0.9f * Rad), 0, H - 1);
        const size_t q = size_t(qy) * size_t(W) + size_t(qx);
        // The second colour gets the same shift as the first, so the contrast between the two is
        // that of the reference.
        call.TwoR = (*Ref[0])[q] + (c[0] - test[0]);
        call.TwoG = (*Ref[1])[q] + (c[1] - test[1]);
        call.TwoB = (*Ref[2])[q] + (c[2] - test[2]);
        call.HasTwo = true;
    }
    call.Wv = float(0.92 + 0.14 * Rnd.Next());
    call.Seed = std::min(999999, int(double(Rnd.Next()) * 1000000.0));
    call.PX = X, call.PY = Y;
    call.R = c[0], call.G = c[1], call.B = c[2];
    call.TestR = test[0], call.TestG = test[1], call.TestB = test[2];
    call.RotC = RotC, call.RotS = RotS;
    call.Check = St.Quality > 0 && !TopUpOnly;
    HasTwo = false;
    if (!Ahead) {
        if (RunStroke(call)) KeepStroke(*this);
        return;
    }
    // A margin for how far the stroke may reach around its start. PaintSpeculative uses the box to
    // decide which later seeds the stroke could affect, so it must not be too small: a seed
    // wrongly left outside would never be checked again.
    const double M = std::max(1.0, 0.35 * call.Wf) + double(St.MaxLen) * call.Wf * 0.5 * LenMul +
                     1.5 * call.Wf * call.Wv + 5;
    const int32_t i = Ahead->NItems.load();
    TSpecItem& it = Ahead->Items[size_t(i)];
    it.Call = call;
    it.MX0 = int32_t(std::floor(X - M)), it.MY0 = int32_t(std::floor(Y - M));
    it.MX1 = int32_t(std::ceil(X + M)), it.MY1 = int32_t(std::ceil(Y + M));
    // The count goes up only after the item is filled in, so a thread that sees the new count
    // finds a complete item.
    Ahead->NItems.fetch_add(1);
}

// Runs two cursors over one item list: i is the next seed to queue, k the next item to commit.
// Workers paint queued strokes on shadows while this thread commits in order, repaints a stroke
// whose input has changed and rewinds when a seed was judged wrongly. Next returns the first seed
// not handled.
void TPainter::PaintSpeculative(float Rad, bool TopUpOnly, bool Fine, int Workers, size_t& Next) {
    const size_t count = Seeds.size();
    while (Shadows.size() < size_t(2 * Workers)) Shadows.push_back(CreateShadow());
    for (auto& s : Shadows) SyncShadow(*s);
    // Changes are tracked in tiles of 8 by 8 pixels, rounded up: 100 pixels make 13 tiles.
    const int tilesW = int((uint32_t(W) + 7) >> 3), tiles = tilesW * int((uint32_t(H) + 7) >> 3);
    // Rewound seeds are queued again in new slots, so the list needs more room than one item per
    // seed.
    const size_t cap = SpecCapacity > 0 ? SpecCapacity : 2 * count + 4096;
    auto run = std::make_unique<TSpecRun>(cap, tilesW, tiles, 2 * Workers);
    std::vector<std::unique_ptr<TSpecWorker>> workers;
    struct TStop {
        TSpecRun& R;
        std::vector<std::unique_ptr<TSpecWorker>>& Ws;
        std::vector<std::unique_ptr<TPainter>>& Sh;
        // Runs on every way out, an exception included. The workers must be joined before the
        // planes are dropped, as they may still be painting on the shadows. Being declared after
        // run and workers, it is also destroyed before them.
        ~TStop() {
            R.Quit.store(1);
            for (auto& w : Ws) w->Join();
            Ws.clear();
            for (auto& s : Sh) DropPlanes(*s);
        }
    } stop{*run, workers, Shadows};
    for (int j = 0; j < Workers; ++j) {
        workers.push_back(std::make_unique<TSpecWorker>(*run, Shadows, j));
        workers.back()->Start();
    }
    TSpecRun& R = *run;
    // Item states as used here: 0 is waiting, 1 claimed, 2 done and 3 discarded.
    auto waitDone = [&](TSpecItem& it) {
        for (int t = 0; it.State.load() != 2; ++t) SpecSpin(t);
    };
    auto release = [&](TSpecItem& it) {
        if (it.Who >= 0) R.Busy[size_t(it.Who)].store(0);
    };
    auto stampRows = [&](const TPainter& S) {
        for (int r = 0; r < S.BH; ++r) {
            const int l = std::max(0, S.RowL[size_t(r)]), rr = std::min(W - 1, S.RowR[size_t(r)]);
            if (rr < l) continue;
            const int32_t row = int32_t((uint32_t(S.BY0 + r) >> 3) * uint32_t(R.TilesW));
            // Stamps each touched tile with the number of this stroke, before NLaid goes up. An
            // item with C0 = 7 has seen strokes 0 to 6, so a stamp of 7 or more means the tile
            // changed afterwards.
            for (uint32_t tx = uint32_t(l) >> 3; tx <= uint32_t(rr) >> 3; ++tx) R.LastW[size_t(row + int32_t(tx))] = R.NLaid.load();
        }
    };
    size_t i = 0;
    int32_t k = 0;
    int64_t lastTicked = -1;
    for (;;) {
        const int32_t queued = R.NItems.load();
        // Queues ahead of commits by less than 2 * Workers items, one per shadow, and keeps slots
        // spare for a seed record and its strokes. Otherwise control falls through to committing
        // item k.
        if (i < count && queued - k < 2 * Workers && size_t(queued) + size_t(std::max(0, St.Hatch)) + 2 < R.Capacity) {
            // After a rewind the same seeds come round again. lastTicked keeps progress from being
            // reported twice or going backwards.
            if (i % 32 == 0 && int64_t(i) > lastTicked) {
                Tick(float(double(i) / double(count)));
                lastTicked = int64_t(i);
            }
            const auto [x, y] = Seeds[i];
            const bool need = SeedNeeds(x, y, TopUpOnly);
            bool inside = false;
            for (int32_t q = k; q < queued && !inside; ++q) {
                const TSpecItem& it = R.Items[size_t(q)];
                // Only a live, uncommitted stroke whose box covers the seed can still change the
                // answer. Other seeds need no record.
                inside = !it.IsSeed && !it.Dead.load() && x >= it.MX0 && x <= it.MX1 && y >= it.MY0 && y <= it.MY1;
            }
            if (inside) {
                TSpecItem& m = R.Items[size_t(queued)];
                // Records the guess, the seed index and the generator before PlaceStrokes draws
                // from it, which is all a rewind needs. Seeds judged as not needed are recorded
                // too, since that guess can also prove wrong.
                m.IsSeed = true, m.Need = need, m.SX = x, m.SY = y, m.SK = int32_t(i), m.SRnd = Rnd;
                m.C0 = R.NLaid.load(), m.Who = -1;
                m.State.store(2);
                R.NItems.fetch_add(1);
            }
            if (need) PlaceStrokes(x, y, Rad, TopUpOnly, Fine, &R);
            ++i;
            continue;
        }
        // The list is drained and nothing more can be queued: either the seeds are used up or the
        // capacity is.
        if (k == queued) break;
        TSpecItem& it = R.Items[size_t(k)];
        if (it.IsSeed) {
            if (!it.Dead.load()) {
                const size_t tile = size_t((uint32_t(it.SY) >> 3) * uint32_t(R.TilesW) + (uint32_t(it.SX) >> 3));
                // The tile stamp is a cheap first test, and the seed is judged again only if a
                // stroke has landed on its tile since. If the answer differs, everything queued
                // after it rests on a wrong guess: those items are marked dead, the generator is
                // restored and queueing resumes from this seed.
                if (R.LastW[tile] >= it.C0 && SeedNeeds(it.SX, it.SY, TopUpOnly) != it.Need) {
                    for (int32_t q = k + 1; q < queued; ++q) R.Items[size_t(q)].Dead.store(true);
                    Rnd = it.SRnd;
                    HasTwo = false;
                    ++NRewind;
                    i = size_t(it.SK);
                }
            }
        } else if (it.Dead.load()) {
            int32_t st = 0;
            // Discards the item if nobody has claimed it. Otherwise the worker must finish first,
            // and its shadow is released even though the result is unused, or it would stay marked
            // busy.
            if (!it.State.compare_exchange_strong(st, 3)) {
                waitDone(it);
                release(it);
            }
        } else {
            int32_t st = 0;
            // If no worker has started the item, this thread paints it directly. All earlier items
            // are committed by now, so the result can't be stale.
            if (it.State.compare_exchange_strong(st, 1)) {
                R.Paint(*this, -1, k);
            } else {
                waitDone(it);
                if (it.Who >= 0) {
                    ++NAhead;
                    TPainter& S = *Shadows[size_t(it.Who)];
                    if (R.CommitProbe) R.CommitProbe(R, S, k);
                    bool stale = it.Failed;
                    // A shadow's stroke counts only if no tile it read has been stamped since it
                    // began. Otherwise it is painted again on the current canvas, which is what
                    // keeps the result equal to serial painting.
                    for (int32_t t = 0; t < S.NRd && !stale; ++t) stale = R.LastW[size_t(S.RdTiles[size_t(t)])] >= it.C0;
                    if (stale) {
                        ++NAgain;
                        release(it);
                        R.Paint(*this, -1, k);
                    } else {
                        NTried += S.NTried, NLaid += S.NLaid, NSkipped += S.NSkipped, NBox += S.NBox;
                    }
                }
            }
            TPainter& E = it.Who >= 0 ? *Shadows[size_t(it.Who)] : *this;
            if (it.Kept) {
                // Stamping comes before the count goes up, so the tiles carry this stroke's own
                // number. The shadow is released last because it holds the stroke until KeepStroke
                // is done.
                stampRows(E);
                KeepStroke(E);
                R.NLaid.fetch_add(1);
            }
            release(it);
        }
        ++k;
    }
    Next = i;
}

// Lays short straight dabs directly on canvas, coverage and height, without the stroke engine. The
// loop is serial and err reads the live canvas, so each dab is judged against those already laid.
void TPainter::FineLayer(float Rad) {
    WaitRelief();
    if (!Ref[0]) throw std::logic_error("Classic Painters: a layer needs its reference");
    const int G = std::max(1, int(std::nearbyint(double(St.GridFactor) * Rad)));
    const float* rf[3] = {Ref[0]->data(), Ref[1]->data(), Ref[2]->data()};
    auto err = [&](size_t j) { return ColourDist(CvAt(0, j), CvAt(1, j), CvAt(2, j), rf[0][j], rf[1][j], rf[2][j]); };
    LayerSeeds(
        *this, G, err, [&](double sum, int count, double) { return sum / std::max(1, count) > St.Threshold; }, Seeds);
    const size_t count = Seeds.size();
    const double len = double(St.MaxLen) * Rad * 0.5 * LenMul;
    const double heap = double(St.Thickness) * 0.06;
    float* hgt = Hgt->data();
    for (size_t i = 0; i < count; ++i) {
        if (i % 1024 == 0) Tick(float(double(i) / double(count)));
        const auto [x, y] = Seeds[i];
        const size_t p = size_t(y) * size_t(W) + size_t(x);
        float c[3] = {rf[0][p], rf[1][p], rf[2][p]};
        // The seed itself must be off by at least twice the threshold, stricter than the mean test
        // that passed its cell.
        if (2.0 * St.Threshold > err(p)) continue;
        // The mask value is the chance of a dab: 51 gives 0.2. Without a mask the chance is 0, and
        // only a draw of exactly 0 gets through.
        if (double(Rnd.Next()) > (SalB ? (*SalB)[p] / 255.0 : 0.0)) continue;
        float fx, fy;
        FlowAt(float(x) + 0.5f, float(y) + 0.5f, fx, fy);
        double ext[2] = {0, 0};
        for (int d = 0; d < 2; ++d) {
            const double sx = d == 0 ? fx : -fx, sy = d == 0 ? fy : -fy;
            double h = 0;
            // Walks pixel by pixel along the flow at the seed, up to len each way, and stops at
            // the canvas edge or where the reference departs from the seed's colour. The point
            // tested is one step ahead, so h counts accepted steps only.
            while (h < len) {
                const double px = x + 0.5 + sx * (h + 1), py = y + 0.5 + sy * (h + 1);
                if (px < 0 || py < 0 || px >= W || py >= H) break;
                const size_t q = size_t(int(py)) * size_t(W) + size_t(int(px));
                if (!(ColourDist(rf[0][q], rf[1][q], rf[2][q], c[0], c[1], c[2]) <= 0.5 * St.EdgeStop)) break;
                h += 1;
            }
            ext[d] = h;
        }
        const double e1 = ext[0], e2 = ext[1];
        if (e1 + e2 < 2.0 * Rad) continue;
        double sum = 0;
        int64_t n = 0;
        for (double l = -e2; l <= e1; l += 1) {
            const int px = std::clamp(int(x + 0.5 + fx * l), 0, W - 1), py = std::clamp(int(y + 0.5 + fy * l), 0, H - 1);
            const size_t q = size_t(py) * size_t(W) + size_t(px);
            // Adds up the gain along the line: the present error less the error left if the pixel
            // took the dab's colour. The mean gain must reach 1.2 times the threshold, so
            // threshold 0.05 over 10 samples needs a sum of 0.6.
            sum += err(q) - ColourDist(c[0], c[1], c[2], rf[0][q], rf[1][q], rf[2][q]);
            ++n;
        }
        if (1.2 * St.Threshold * double(n) > sum) continue;
        // One factor for all three channels varies brightness and keeps the hue unless a channel
        // clips. It comes after the gain test, which judges the unvaried colour.
        const double m = 1 + 0.4 * St.JitterV * (2.0 * Rnd.Next() - 1);
        for (float& v : c) v = float(std::clamp(v * m, 0.0, 1.0));
        const double C = std::max(1.0, double(Rad) * (0.8 + 0.3 * Rnd.Next()));
        const double ax = x + 0.5 - fx * e2, ay = y + 0.5 - fy * e2;
        const double dx = fx * (e1 + e2), dy = fy * (e1 + e2);
        // The box is grown by C + 1 because paint reaches C + 0.5 from the axis.
        const double bx0 = std::min(ax, ax + dx) - C - 1, bx1 = std::max(ax, ax + dx) + C + 1;
        const double by0 = std::min(ay, ay + dy) - C - 1, by1 = std::max(ay, ay + dy) + C + 1;
        const int X0 = std::max(0, int(std::floor(bx0))), X1 = std::min(W - 1, int(std::ceil(bx1)));
        const int Y0 = std::max(0, int(std::floor(by0))), Y1 = std::min(H - 1, int(std::ceil(by1)));
        const double dd = dx * dx + dy * dy;
        for (int py = Y0; py <= Y1; ++py)
            for (int px = X0; px <= X1; ++px) {
                const double qx = px + 0.5 - ax, qy = py + 0.5 - ay;
                // Clamping the projection to the segment gives the dab round ends. The guard
                // covers a segment of zero length.
                const double t = dd > 0 ? std::clamp((qx * dx + qy * dy) / dd, 0.0, 1.0) : 0.0;
                const double ex = qx - t * dx, ey = qy - t * dy;
                const double d = std::sqrt(ex * ex + ey * ey);
                // A one-pixel soft rim: with C = 2, distance 1.5 gives full paint, 2 gives half
                // and 2.5 none.
                double a = C + 0.5 - d;
                if (!(a > 0)) continue;
                a = std::min(1.0, a);
                const size_t q = size_t(py) * size_t(W) + size_t(px);
                for (int k = 0; k < 3; ++k) SetCv(k, q, float(CvAt(k, q) + (c[k] - double(CvAt(k, q))) * a));
                // Takes the larger value and not the sum, so overlapping dabs can't push coverage
                // past 1.
                SetCov(q, float(std::max(double(CovAt(q)), a)));
                // Shapes the relief as a low ridge, full on the axis and down to 0.4 of that at
                // the rim before the soft edge. Height adds up where dabs overlap.
                const double r = d / (C + 0.5);
                hgt[q] = float(hgt[q] + heap * a * (1 - 0.6 * r * r));
            }
    }
}
