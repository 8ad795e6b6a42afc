// Stroke evaluation of the classic painter: a traced centre line becomes a brush of bristles
// with their own place, width, reach, load, colour and shade, drawn from the stroke's own random
// stream in a fixed order (the same request renders the same stroke on any painter), then its
// steps, landing and tile values, the tuft pass and the laying; a stroke under test is kept only
// when it lowers the summed error enough.
#include "painters/U_CPMixing.h"
#include "painters/U_CPPainter.h"
#include <algorithm>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace {
// Adds the seconds since T0 to Acc when timing is on and restarts T0.
struct TPhaseClock {
    // When this is false, Start and Add return before touching the clock, so an untimed run pays
    // one test per call.
    bool on;
    std::chrono::steady_clock::time_point t0{};
    void Start() {
        if (on) t0 = std::chrono::steady_clock::now();
    }
    // Leaves t0 as it is, so each timed phase has to call Start first; a second Add without a new
    // Start would count the same span again.
    void Add(double& Acc) {
        if (!on) return;
        const auto t = std::chrono::steady_clock::now();
        Acc += std::chrono::duration<double>(t - t0).count();
    }
};

// The scratch vectors are kept between strokes and only grow here. Resizing past the need, to a
// size that must be at least need, makes later reallocations rare. Elements already present keep
// the values of an earlier stroke, so users must write before they read and must not take size()
// as the current extent.
template <class T>
void GrowTo(std::vector<T>& v, size_t need, size_t to) {
    if (v.size() < need) v.resize(to);
}
}  // namespace

// Returns false for an empty path, for a box wholly off the picture and for a tested stroke that
// does not improve the error enough. On true the result stays in the painter's own members: the
// box in BX0, BY0, BW and BH, the row spans in RowL and RowR, the pixel buffers, SLay, STuft and
// the closing values. The next call overwrites them, so they have to be used before another stroke
// is evaluated.
bool TPainter::EvalStroke(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB, bool Check,
                          int32_t Seed) {
    if (Pts.empty()) return false;
    if (Check && !Ref[0]) throw std::logic_error("Classic Painters: a stroke test needs the reference");
    const int count = int(Pts.size());
    // 1. Box and coordinates.
    const float Reach = Rad * 1.5f + 2;
    float mnx = Pts[0].X, mxx = Pts[0].X, mny = Pts[0].Y, mxy = Pts[0].Y;
    for (const TPointF& p : Pts) {
        mnx = std::min(mnx, p.X), mxx = std::max(mxx, p.X);
        mny = std::min(mny, p.Y), mxy = std::max(mxy, p.Y);
    }
    // Clamping comes before the cast because converting a float outside the int range is
    // undefined; 1e9 still fits in an int.
    auto fl = [](float v) { return int(std::clamp(std::floor(v), -1e9f, 1e9f)); };
    auto ce = [](float v) { return int(std::clamp(std::ceil(v), -1e9f, 1e9f)); };
    // The box is the path's extent grown by Reach and cut to the picture. With Rad 4, Reach is 8,
    // so a single point at x = 10 gives columns 2 to 18.
    const int x0 = std::max(0, fl(mnx - Reach)), y0 = std::max(0, fl(mny - Reach));
    const int x1 = std::min(W - 1, ce(mxx + Reach)), y1 = std::min(H - 1, ce(mxy + Reach));
    if (x1 < x0 || y1 < y0) return false;
    BX0 = x0, BY0 = y0, BW = x1 - x0 + 1, BH = y1 - y0 + 1;
    const size_t nb = size_t(BW) * size_t(BH);
    // These buffers are addressed relative to the box, as (y - BY0) * BW + (x - BX0), so an index
    // has a meaning only for the current stroke.
    for (auto* v : {&SDist, &SU, &SV, &SR, &SG, &SB, &SEo, &SEn, &SAl}) GrowTo(*v, nb, 2 * nb);
    for (auto* v : {&SA, &SCv, &STmp, &SGr, &SHt, &SAh, &SRim, &SVis}) GrowTo(*v, nb, nb + nb / 4);
    // SMark follows the size of SDist, not nb, so that it covers each index SDist has; growing it
    // also sets the whole vector back to 0.
    if (SMark.size() < SDist.size()) SMark.assign(SDist.size(), 0);
    GrowTo(RowL, size_t(BH), 2 * size_t(BH));
    GrowTo(RowR, size_t(BH), 2 * size_t(BH));
    ++Stamp;
    // Each row starts as an empty span, with its right end below its left, so a row that receives
    // no paint is passed over by the sums in step 12. Only the first BH entries belong to this
    // stroke.
    std::fill(RowL.begin(), RowL.begin() + BH, INT_MAX);
    std::fill(RowR.begin(), RowR.begin() + BH, -1);
    GrowTo(SSeg, size_t(count), 2 * size_t(count));
    // SSeg[k] is the distance along the path from its start to point k. Points (0,0), (3,4),
    // (3,10) give 0, 5, 11, so L is 11; a single point gives L = 0.
    SSeg[0] = 0;
    for (int k = 1; k < count; ++k) {
        const double dx = double(Pts[size_t(k)].X) - Pts[size_t(k) - 1].X, dy = double(Pts[size_t(k)].Y) - Pts[size_t(k) - 1].Y;
        SSeg[size_t(k)] = SSeg[size_t(k) - 1] + std::sqrt(dx * dx + dy * dy);
    }
    const float L = float(SSeg[size_t(count) - 1]);
    TPhaseClock clk{TimeStrokes};
    clk.Start();
    ParUV(Pts, SSeg.data(), Reach, x0, y0, x1, y1);
    clk.Add(STimes.UV);
    if (Track) TouchRows();

    // 2. Brush kind.
    const double lum = 0.299 * CR + 0.587 * CG + 0.114 * CB;
    int kind = St.Brush;
    if (St.Brush2 >= 0 && lum > St.Brush2Light) kind = St.Brush2;
    // Kinds 1 and 4 need some length to work with: at Rad 10 a path shorter than 15 is painted as
    // kind 0 instead.
    if ((kind == 1 || kind == 4) && Rad * 1.5f > L) kind = 0;

    // 3. Random state and spacing.
    const int32_t Sd = int32_t(uint32_t(Seed) * 7919u);
    TCPRandom rnd;
    rnd.Init(Sd);
    // This is the first draw of the stroke's stream. From here on the order and number of draws
    // are part of the result: one added, removed or moved changes the later random values of the
    // stroke. With BristleSpacing * U = 2, Rad = 25 and a draw of 0.5 the spacing is (2 + 1) *
    // 1.05 = 3.15.
    const float S = std::max(1.2f, float((double(St.BristleSpacing) * U + double(Rad) * 0.04) * (rnd.Next() * 0.5 + 0.8)));

    // 4. Shape values by kind.
    float edgeSoft = St.EdgeSoft, taperFloor = 1 - St.Taper, taperLen = std::min(L, Rad * 1.5f);
    float spread = 0.08f, wander = 0.3f, reachJit = 0.1f, widthNoise = 0.3f, startBump = 0.07f, heap = 0.3f;
    float lip = 0.15f, relief = 0.22f, head, tail;
    switch (kind) {
        case 1:
            head = 0.1f * Rad, tail = 0.14f * Rad;
            taperFloor = 1, taperLen = 0, spread = 0.03f, wander = 0.2f, startBump = 0, heap = 0.2f, lip = 0.12f;
            relief = 0.18f;
            break;
        case 2:
            head = 0.6f * Rad, tail = 0.5f * Rad;
            taperFloor = 0.85f, heap = 0.5f, lip = 0.35f, relief = 0.15f;
            break;
        case 3:
            // This kind takes one more draw than the others at this point, so its later values
            // come from a shifted place in the stream.
            head = 0.6f * Rad, tail = Rad * (rnd.Next() * 0.5f + 0.5f);
            taperFloor = 0.12f, taperLen = L * 0.6f + tail, spread = 0.15f, startBump = 0.12f, lip = 0.1f;
            break;
        case 4:
            head = 0.2f * Rad, tail = 0.45f * Rad;
            taperFloor = 0.75f, edgeSoft = 0.02f, spread = 0, wander = 0, reachJit = 0.03f, widthNoise = 0.04f;
            startBump = 0, heap = 0.15f, lip = 0.3f, relief = 0.08f;
            break;
        case 5:
            head = Rad, tail = Rad;
            taperFloor = 1, taperLen = 0, startBump = 0, lip = 0.1f, relief = 0.2f;
            break;
        default:
            head = Rad * St.CapStart, tail = Rad * St.CapEnd;
            lip = 0.15f;
            break;
    }
    head = std::max(0.6f, head), tail = std::max(0.6f, tail);
    // These five draws are made for each kind, even where the branches below replace the value
    // with a fresh one. Dropping the ones that look wasted would shift the stream.
    float pE = rnd.Next() * 1.2f + 2;
    float skew = (2 * rnd.Next() - 1) * 0.25f;
    float endExp = rnd.Next() * 2.3f + 1.2f;
    float tilt = (2 * rnd.Next() - 1) * 0.2f;
    float ragged = rnd.Next() * 0.3f + 0.05f;
    if (kind == 1 || kind == 4) {
        skew = (2 * rnd.Next() - 1) * 0.3f;
        tilt = (2 * rnd.Next() - 1) * 0.3f;
        ragged = rnd.Next() * 0.4f + 0.08f;
    } else if (kind == 3) {
        pE = rnd.Next() * 0.5f + 2;
        endExp = rnd.Next() * 0.6f + 1.1f;
    } else if (kind == 5) {
        pE = rnd.Next() * 0.6f + 2;
        skew *= 0.1f;
        endExp = rnd.Next() * 0.6f + 2;
        tilt *= 0.1f;
        ragged = rnd.Next() * 0.1f + 0.05f;
    }

    // 5. Colour-dependent values.
    if (!HasTwo) TwoR = CR, TwoG = CG, TwoB = CB;
    HasTwo = false;
    float Op = St.Opacity;
    if (St.ThinDarks > 0) Op = float(double(Op) * (1 - double(St.ThinDarks) * (1 - CPSmooth(lum * 2.2222222222222223))));
    float thickMul = 1;
    // ThickLight raises the paint of light colours and lowers that of dark ones. At 0.5, lum 1
    // gives 1.7 and lum 0 gives 0.6; at 2, lum 0 would give -0.6, which the lower bound turns into
    // 0.1.
    if (St.ThickLight > 0) thickMul = float(std::max(0.1, double(St.ThickLight) * (lum * lum * 2.2 - 0.8) + 1));
    float dryK = St.Dryness * DryMul;
    if (St.DryLights > 0) dryK = float(double(dryK) * (double(St.DryLights) * CPSmooth((lum - 0.45) * 3) + 1));
    const float loadJit = rnd.Next() * 0.5f + 0.75f;

    // 6. Bristles.
    int n;
    if (kind == 4) {
        n = std::clamp(platform::RoundI(2.0 * Rad / (3.0 * S)), 2, 24);
    } else {
        // The lower bound follows the brush width so that a wide spacing still leaves several
        // bristles, and 96 is the size the bristle arrays get below. Rad 20 with S 2 gives lo = 7
        // and n = 20.
        const int lo = std::clamp(platform::RoundI(2.0 * Rad / 1.3), 3, 7);
        n = std::clamp(platform::RoundI(2.0 * Rad / S), lo, 96);
    }
    const float TSp = 2 * Rad / float(n);
    for (auto* v : {&TP, &THW, &TInvHW, &TReach, &TLO, &TLoad, &TRate, &TUsed, &TFirst, &TOpen, &TDp, &TLift, &TShade,
                    &TCR, &TCG, &TCB, &TDR, &TDG, &TDB, &TXR, &TXG, &TXB, &TXS, &TPick, &TQ1R, &TQ1G, &TQ1B, &TS1,
                    &TQ2R, &TQ2G, &TQ2B, &TS2})
        GrowTo(*v, size_t(n), 96);
    GrowTo(TFirstK, size_t(96), 96);
    float wsum = 0;
    for (int b = 0; b < n; ++b) {
        TUsed[size_t(b)] = kind == 4 ? 1.0f : rnd.Next() * 0.9f + 0.55f;  // raw widths, kept here for a moment
        wsum += TUsed[size_t(b)];
    }
    // Each call takes two draws, so the calls per bristle must stay in place. The factor 4 narrows
    // the change between the two colours to mixed noise values from 0.375 to 0.625, which puts
    // most of the range clearly on one colour. The signed value a then lightens the bristle by
    // mixing in white, or darkens it by multiplying with a shade below 1.
    auto bristleColor = [&](float tp, float y, float amp, float& r, float& g, float& bl, float& shade) {
        const float z1 = ValueNoise(tp * 1.9f, y, Sd + 21);
        const float t = CPSmooth(((z1 * 0.8f + rnd.Next() * 0.2f) - 0.5f) * 4 + 0.5f);
        const float m = amp * St.TwoTone * t;
        const float z2 = ValueNoise(tp * 2.4f, y + 2, Sd + 22);
        const float a = amp * ((z2 * 0.75f + rnd.Next() * 0.25f) - 0.5f);
        shade = St.BristleShade * 2 * a + 1;
        r = CR, g = CG, bl = CB;
        KMMix(r, g, bl, TwoR, TwoG, TwoB, m);
        if (a > 0)
            KMMix(r, g, bl, 1, 1, 1, St.BristleShade * 3 * a);
        else
            r *= shade, g *= shade, bl *= shade;
    };
    // The bristles fill the width from -1 to 1 in proportion to their raw widths. Widths 1, 1, 2
    // give shares 0.5, 0.5, 1 and centres -0.75, -0.25, 0.5.
    float position = -1;
    for (int b = 0; b < n; ++b) {
        const size_t B = size_t(b);
        const float share = TUsed[B] * 2 / wsum;
        TP[B] = position + share / 2;
        position += share;
        THW[B] = kind == 4 ? TSp * 1.6f : share * Rad * (rnd.Next() * 0.45f + 0.85f);
        TInvHW[B] = 1 / std::max(0.7f, THW[B]);
        TReach[B] = reachJit * (2 * rnd.Next() - 1) + 1;
        const float tp = TP[B], atp = std::fabs(tp);
        if (kind == 1 || kind == 4) {
            TLO[B] = L + tail + Rad * (ragged * (2 * rnd.Next() - 1) + tilt * tp);
        } else {
            // The far end is a rounded profile: e is 1 in the middle of the brush and 0 at its
            // rim, so middle bristles run on longest. With endExp 2 it is a circle, where q = 0.6
            // gives e = 0.8. The cap on q keeps the base of the power from going negative.
            const double q = std::min(1.0, double(atp) / TReach[B]);
            const double e = q < 1 ? std::pow(1 - std::pow(q, double(endExp)), 1 / double(endExp)) : 0.0;
            TLO[B] = float(double(L) + tail * e + double(Rad) * (ragged * (2 * rnd.Next() - 1) + tilt * tp));
        }
        const float z = ValueNoise(tp * 2.5f, 1.5f, Sd + 23);
        TLoad[B] = loadJit * 1.45f * ((z - 0.5f) * 0.5f + 1 + (rnd.Next() - 0.5f) * 0.2f) * (1 - tp * tp * 0.35f * atp);
        TRate[B] = rnd.Next() * 0.6f + 0.7f;
        // The raw width was needed only for the share above; the array now starts its real use at
        // zero.
        TUsed[B] = 0;
        TFirst[B] = FLT_MAX;
        const float o = rnd.Next();
        // Cubing the draw favours small values: a draw of 0.5 gives about 0.19 out of a range from
        // 0.1 to 0.85.
        TOpen[B] = 0.75f * o * o * o + 0.1f;
        float dummy;
        bristleColor(tp, 0.5f, 1, TCR[B], TCG[B], TCB[B], TShade[B]);
        bristleColor(tp, 7.5f, 0.7f, TDR[B], TDG[B], TDB[B], dummy);
        // The ratios are derived from the finished bristle colours, so they must be recomputed if
        // either colour is changed later.
        KMRatios(TCR[B], TCG[B], TCB[B], TQ1R[B], TQ1G[B], TQ1B[B], TS1[B]);
        KMRatios(TDR[B], TDG[B], TDB[B], TQ2R[B], TQ2G[B], TQ2B[B], TS2[B]);
        TXS[B] = 0, TXR[B] = TXG[B] = TXB[B] = 0;
        const float pk = rnd.Next();
        TPick[B] = 2.2f * pk * pk * pk + 0.15f;
        // The value is dropped on purpose to hold the place in the stream; without this draw the
        // next bristle and all that follows would change.
        rnd.Next();
    }

    // 7. Steps along the stroke.
    TTuftRun tr;
    tr.PickK = St.Wet * 0.75f;
    tr.InvCarry = 1 / (1.5f * Rad);
    const float RampU = 1 / std::max(0.7f, 0.06f * Rad);
    tr.RampE = 1 / std::max(0.7f, 0.2f * Rad);
    const float UMin = -head - 0.45f * Rad - 1 / RampU - 1;
    float UMax = L + tail * (reachJit + 1) + 1;
    // Ragged or tilted ends may pass the nominal tail, so the range is stretched to the furthest
    // bristle plus its fade-out.
    for (int b = 0; b < n; ++b) UMax = std::max(UMax, TLO[size_t(b)] + 1 / tr.RampE);
    const float DU = std::max(0.75f, 0.06f * Rad), InvDU = 1 / DU;
    const int NU = int(std::ceil((UMax - UMin) * InvDU)) + 2;
    for (auto* v : {&KSpl, &PUa, &PAx, &PAy, &PDx, &PDy, &PWd, &PPr}) GrowTo(*v, size_t(NU), 2 * size_t(NU));
    // The K arrays hold one value per step and bristle, which is why they need NU * n elements.
    const size_t nk = size_t(NU) * size_t(n);
    for (auto* v : {&KPos, &KDep, &KLip, &KIL, &KIR, &KR, &KG, &KB, &KC, &KLf, &KDp, &KUb, &KUa}) GrowTo(*v, nk, 2 * nk);
    tr.RampV = Rad / std::max(0.5f, TSp * 1.2f);
    tr.InvWander = 1 / (2.5f * Rad);
    tr.LipScale = lip * 0.12f * Rad / DU;
    float odx = 1, ody = 0;
    // A single point has no direction of its own, so the dab is laid along the flow at that spot.
    if (count == 1) FlowAt(Pts[0].X, Pts[0].Y, odx, ody);
    // u rises with j, so the segment index only moves forward and the path is walked once.
    int seg = 0;
    const float pc = std::max(1.0f, std::min((L + head + tail) * 0.5f, 2 * Rad));
    for (int j = 0; j < NU; ++j) {
        const float u = UMin + float(j) * DU;
        float ax, ay, dx, dy;
        if (count == 1) {
            dx = odx, dy = ody;
            ax = Pts[0].X + dx * u, ay = Pts[0].Y + dy * u;
        } else {
            while (seg < count - 2 && double(u) > SSeg[size_t(seg) + 1]) ++seg;
            dx = Pts[size_t(seg) + 1].X - Pts[size_t(seg)].X, dy = Pts[size_t(seg) + 1].Y - Pts[size_t(seg)].Y;
            const float l = std::sqrt(dx * dx + dy * dy);
            // Two coinciding points would divide by zero; such a segment takes the x direction.
            if (l > 1e-6f)
                dx /= l, dy /= l;
            else
                dx = 1, dy = 0;
            // Before the start t is negative and past the end it exceeds the last segment, so head
            // and tail extend in a straight line from the first and last segments.
            const float t = float(double(u) - SSeg[size_t(seg)]);
            ax = Pts[size_t(seg)].X + dx * t, ay = Pts[size_t(seg)].Y + dy * t;
        }
        float taper = 1;
        // Narrowing starts taperLen before the end of the tail. With L 100, tail 10 and taperLen
        // 15 it begins at u = 95 and reaches taperFloor at u = 110.
        if (!(kind == 1 || kind == 4) && !(u < L + tail - taperLen) && taperLen > 0)
            taper = 1 - (1 - taperFloor) * CPSmooth((u - L - tail + taperLen) / taperLen);
        // Two ramps multiply, so the value stays near 1 in the middle of a long stroke and falls
        // to 0.35 at both extremes.
        PPr[size_t(j)] = CPSmooth((u + head) / std::max(1.0f, head)) * 0.65f * CPSmooth((L + tail - u) / std::max(1.0f, tail)) + 0.35f;
        const float z = ValueNoise(u * tr.InvWander * 1.3f, 0.5f, Sd + 6);
        const float gq = (u - 0.25f * Rad) / (0.7f * Rad);
        PWd[size_t(j)] = taper * (widthNoise * (z - 0.5f) + 1 + startBump * std::exp(-(gq * gq)));
        float spl = spread * CPSmooth((u - L + 0.5f * Rad) / (tail + 0.5f * Rad)) + 1;
        if (St.Pointed > 0)
            spl *= (1 - St.Pointed * (1 - CPSmooth((u + head) / pc))) * (1 - St.Pointed * (1 - CPSmooth((L + tail - u) / pc)));
        KSpl[size_t(j)] = spl;
        PUa[size_t(j)] = u;
        PAx[size_t(j)] = ax, PAy[size_t(j)] = ay;
        PDx[size_t(j)] = dx, PDy[size_t(j)] = dy;
    }

    // 8. Bristle run.
    tr.NU = NU, tr.NTu = n, tr.Sd = Sd, tr.Rad = Rad, tr.DU = DU, tr.Wander = wander, tr.TSp = TSp;
    tr.DryK = dryK, tr.Heap = heap;
    STuft = tr;
    clk.Start();
    TuftSteps(tr);
    clk.Add(STimes.Tufts);

    // 9. Landing profile and edge values.
    TStrokeLay lay;
    lay.Sig = edgeSoft * 0.6f + 0.14f;
    lay.WetEdgeK = St.Wet * 1.6f;
    lay.LandK = St.Wet * 3;
    lay.LandL = 2 * Rad;
    lay.EdgeW = std::max(1.5f, 0.3f * Rad);
    lay.InvEdgeW = 1 / lay.EdgeW;
    lay.HdLoad = OpacityToLoad(Op);
    const int landOff = int(std::ceil(2 * Reach));
    // LandU is a table in half-pixel steps across the stroke, entry i standing for v = (i -
    // landOff) / 2. At Rad 8, Reach is 14, landOff is 28 and the 58 entries run from -14 to 14.5.
    GrowTo(LandU, size_t(2 * landOff + 2), size_t(2 * (2 * landOff + 2)));
    const float qDen = Rad * (reachJit + 1 + startBump + widthNoise * 0.5f);
    for (int i = 0; i < 2 * landOff + 2; ++i) {
        const float v = float(i - landOff) * 0.5f;
        float lu;
        if (kind == 1 || kind == 4) {
            lu = -head + skew * v;
        } else {
            const double q = std::min(1.0, double(std::fabs(v)) / qDen);
            const double e = q < 1 ? std::pow(1 - std::pow(q, double(pE)), 1 / double(pE)) : 0.0;
            lu = float(-double(head) * e + double(skew) * v);
        }
        lu += Rad * ((ValueNoise(v * tr.InvWander * 5, 3.5f, Sd + 41) - 0.5f) * 0.1f +
                     (ValueNoise(v * tr.InvWander * 17, 5.5f, Sd + 42) - 0.5f) * 0.05f);
        LandU[size_t(i)] = lu;
    }

    // 10. Grain, groove and paint tile values.
    auto hash = [Sd](int32_t k) {
        uint32_t x = uint32_t(Sd) * 374761393u + uint32_t(k);
        x ^= x >> 13;
        x *= 1274126177u;
        x ^= x >> 16;
        return float(x & 0xFFFFFFu) * (1.0f / 16777216.0f);
    };
    lay.GOffU = rnd.Next() * 400 + 1000;
    lay.GOffV = rnd.Next() * 400 + 1000;
    lay.PaintS = std::min(1.0f, std::sqrt(2.25f / U));
    lay.PaintSU = lay.PaintS;
    lay.VaryInvU = 1 / std::max(1.0f, 2.5f * Rad);
    lay.VaryInvV = 1 / std::max(1.0f, 0.35f * Rad);
    const int32_t tiles = LoadPaintTiles().Count;
    // The product can round up to tiles itself, so the index is capped at the last tile.
    lay.PaintI = std::min(int32_t(hash(950039722) * float(tiles)), tiles - 1);
    lay.VaryM = 0;
    lay.CutU = lay.CutV = false;
    // A stroke shorter than 512 tile units slides freely within that length and may also start 512
    // further on; a longer one starts at 0 and sets CutU. A scaled length of 200 leaves a = 312,
    // so the offset falls in 0 to 312 or 512 to 824. The lines below do the same across the stroke
    // with 128.
    float a = 512 - (UMax - UMin) * lay.PaintSU;
    if (a > 0)
        lay.PaintOU = hash(238425471) * a + 512 * std::trunc(hash(-473188780) * 2);
    else
        lay.PaintOU = 0, lay.CutU = true;
    a = 128 - Reach * 2 * lay.PaintS;
    if (a > 0)
        lay.PaintOV = hash(-1184803031) * a + 128 * std::trunc(hash(-1896417282) * 2);
    else
        lay.PaintOV = 0, lay.CutV = true;
    lay.PaintK = (St.BristleContrast + 0.4f) * (hash(1119785586) * 0.8f + 0.6f) *
                 std::clamp(std::sqrt(Rad / (8 * U)), 0.4f, 1.0f);

    // 11. Laying.
    lay.X0 = x0, lay.Y0 = y0, lay.NU = NU, lay.NTu = n, lay.LandOff = landOff, lay.Sd = Sd, lay.Kind = kind;
    lay.Check = Check, lay.Rad = Rad, lay.UMin = UMin, lay.InvDU = InvDU, lay.Reach = Reach, lay.RampU = RampU;
    lay.DU = DU, lay.Op = Op, lay.ThickMul = thickMul;
    SLay = lay;
    clk.Start();
    // The first pass has to finish before the sums below, since it supplies the row spans and
    // pixel values they read. The second pass, with true, runs only for a tested stroke that was
    // accepted.
    ParRows(lay, false);
    clk.Add(STimes.Lay);

    // 12. Acceptance: the sums run in raster order on this thread, whatever the bands were.
    double eo = 0, en = 0, al = 0;
    int64_t pixels = 0;
    for (int r = 0; r < BH; ++r) {
        if (RowR[size_t(r)] < RowL[size_t(r)]) continue;
        pixels += RowR[size_t(r)] - RowL[size_t(r)] + 1;
        if (!Check) continue;
        const size_t brow = size_t(r) * size_t(BW);
        for (int x = RowL[size_t(r)]; x <= RowR[size_t(r)]; ++x) {
            const size_t bi = brow + size_t(x - x0);
            if (!(SA[bi] > 0)) continue;
            eo += SEo[bi], en += SEn[bi], al += SAl[bi];
        }
    }
    ++NTried;
    NBox += pixels;
    // The gain required grows with the painted amount al. With Quality 1 and al = 500 the error
    // must fall by 2: from eo = 30, en = 28.5 is refused and en = 28 is kept.
    if (Check && en > eo - double(St.Quality) * 0.004 * al) return false;
    ++NLaid;
    if (Check) {
        clk.Start();
        ParRows(lay, true);
        clk.Add(STimes.Finish);
    }
    double sw = 0, swg = 0;
    for (int r = 0; r < BH; ++r) {
        const size_t brow = size_t(r) * size_t(BW);
        for (int x = RowL[size_t(r)]; x <= RowR[size_t(r)]; ++x) {
            const size_t bi = brow + size_t(x - x0);
            if (!(SA[bi] > 0)) continue;
            const double w = double(SHt[bi]) * SA[bi];
            sw += w, swg += w * SGr[bi];
        }
    }
    // SGvM is the mean of SGr weighted by height and coverage; the test avoids dividing zero by
    // zero when nothing carries height.
    SGvM = float(sw > 0 ? swg / sw : swg);
    SPixels = pixels;
    SJobK = std::max(1, platform::RoundI(double(relief) * 2 * Rad));
    SKeep = 1;
    return true;
}
