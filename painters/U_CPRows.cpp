// Stroke paint rows and tufts of the classic painter: stroke-space coordinates of the box pixels,
// the bristle tuft pass (contact, paint with depletion and pick-up, edge spread) and the laying
// of every pixel into the box planes, with landing, grain, wet edges and thin paint layers.
// Every banded pass writes only its own rows, tufts or steps, so the team size changes speed only.
#include "painters/U_CPMixing.h"
#include "painters/U_CPPainter.h"
#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
constexpr float kBig = 1e30f;

inline float Dist3(float a0, float a1, float a2, float b0, float b1, float b2) {
    const double d0 = double(a0) - b0, d1 = double(a1) - b1, d2 = double(a2) - b2;
    return float(std::sqrt(d0 * d0 + d1 * d1 + d2 * d2));
}
// F(first, last) over n bands of 0..count-1 on the team. The job captures one pointer, so the
// team's callable is stored in place and a stroke allocates nothing.
template <class F>
void RunBands(TOPTeam& T, int n, int count, const F& f) {
    // The struct and the callable live in the frames of the callers, so the bands must have
    // finished when Run returns.
    struct C {
        int n, count;
        const F* f;
    } c{n, count, &f};
    const C* pc = &c;
    T.Run(n, [pc](int a) {
        // The 64-bit product avoids overflow. Ten items in 4 bands split as 0-1, 2-4, 5-6 and 7-9;
        // with more bands than items some are empty and are skipped.
        const int lo = int(int64_t(a) * pc->count / pc->n), hi = int(int64_t(a + 1) * pc->count / pc->n) - 1;
        if (lo <= hi) (*pc->f)(lo, hi);
    });
}

// A column index of a float position, clamped before the conversion.
inline int ClampCol(double v, int lo, int hi) { return int(std::clamp(v, double(lo), double(hi))); }
}  // namespace

// How far a segment must run past a joint to fill the wedge on the outside of the turn: R times
// the tangent of half the turn, plus 1.5 pixels. With R = 10 a straight joint gives 1.5, a turn of
// 60 degrees about 7.3, and from 90 degrees on the limit of 11.5 holds.
float JointReach(TPointF P0, TPointF P1, TPointF P2, float R) {
    const double ax = double(P1.X) - P0.X, ay = double(P1.Y) - P0.Y;
    const double bx = double(P2.X) - P1.X, by = double(P2.Y) - P1.Y;
    const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
    if (la < 1e-6 || lb < 1e-6) return R;
    const double c = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    return float(std::min(double(R), double(R) * std::sqrt((1 - c) / (c + 1 + 1e-6))) + 1.5);
}

// ---------------------------------------------------------------- stroke coordinates

void TPainter::ParUV(std::span<const TPointF> Pts, const double* SegLen, float Reach, int X0, int Y0, int X1, int Y1) {
    const int bh = Y1 - Y0 + 1;
    // Small boxes stay on this thread. The bands split rows, not segments, because neighbouring
    // segments overlap in pixels and compete for the nearest distance there.
    if (Team && Team->Size() > 1 && int64_t(BW) * BH >= 1500) {
        RunBands(*Team, std::min(bh, 2 * Team->Size()), bh,
                 [&](int a, int b) { UVRows(Pts, SegLen, Reach, X0, Y0, X1, Y1, Y0 + a, Y0 + b); });
    } else {
        UVRows(Pts, SegLen, Reach, X0, Y0, X1, Y1, Y0, Y1);
    }
}

void TPainter::UVRows(std::span<const TPointF> Pts, const double* SegLen, float Reach, int X0, int Y0, int X1, int Y1,
                      int YA, int YB) {
    const int count = int(Pts.size());
    if (count < 1) return;
    // A single point is one short segment along the flow there.
    TPointF one[2];
    std::span<const TPointF> P = Pts;
    double oneLen[2] = {0, 0.01};
    const double* SL = SegLen;
    if (count < 2) {
        float fx, fy;
        FlowAt(Pts[0].X, Pts[0].Y, fx, fy);
        one[0] = Pts[0];
        one[1] = {Pts[0].X + fx * 0.01f, Pts[0].Y + fy * 0.01f};
        P = std::span<const TPointF>(one, 2);
        SL = oneLen;
    }
    const int nseg = int(P.size()) - 1, last = int(P.size()) - 2;
    const float R = Reach;
    for (int i = 0; i < nseg; ++i) {
        const float px = P[size_t(i)].X, py = P[size_t(i)].Y;
        float dx = P[size_t(i) + 1].X - px, dy = P[size_t(i) + 1].Y - py;
        const float l = std::sqrt(dx * dx + dy * dy);
        // Repeated points have no direction and would divide by zero; their neighbours cover the
        // place.
        if (l < 1e-6f) continue;
        dx /= l, dy /= l;
        // At the stroke's two ends the full reach R is added for the caps; at inner joints only
        // the wedge is needed, which keeps the scanned spans short.
        const float m = i > 0 ? -JointReach(P[size_t(i) - 1], P[size_t(i)], P[size_t(i) + 1], R) : -R;
        const float o = i < last ? l + JointReach(P[size_t(i)], P[size_t(i) + 1], P[size_t(i) + 2], R) : l + R;
        const float ey1 = py + dy * l;
        const int ra = std::max(YA, int(std::floor(std::min(py, ey1) - R)));
        const int rb = std::min(YB, int(std::ceil(std::max(py, ey1) + R)));
        for (int row = ra; row <= rb; ++row) {
            const float w = float(row) + 0.5f - py;
            float lo = -kBig, hi = kBig;
            // The row is cut with a tilted rectangle. This part solves m <= ex * dx + w * dy <= o
            // for ex, the next does the same for the distance across. Where a direction component
            // is nearly zero, the condition no longer depends on ex and is tested for the whole
            // row.
            if (std::fabs(dx) > 1e-6f) {
                float a = (m - w * dy) / dx, b = (o - w * dy) / dx;
                if (a > b) std::swap(a, b);
                lo = std::max(lo, a), hi = std::min(hi, b);
            } else if (!(m <= w * dy && w * dy <= o)) {
                continue;
            }
            if (std::fabs(dy) > 1e-6f) {
                float a = (w * dx - R) / dy, b = (w * dx + R) / dy;
                if (a > b) std::swap(a, b);
                lo = std::max(lo, a), hi = std::min(hi, b);
            } else if (std::fabs(w * dx) > R) {
                continue;
            }
            if (lo > hi) continue;
            // The limits are X1 + 1 for the start and X0 - 1 for the end, so a span lying wholly
            // beside the box gives ca > cb and is dropped instead of sticking to the border
            // column.
            const int ca = ClampCol(std::floor(double(lo) + px - 0.5), X0, X1 + 1);
            const int cb = ClampCol(std::ceil(double(hi) + px - 0.5), X0 - 1, X1);
            if (ca > cb) continue;
            const size_t r = size_t(row - Y0);
            // The row spans only grow here, so they must start out empty, with left beyond right,
            // for each stroke.
            RowL[r] = std::min(RowL[r], ca);
            RowR[r] = std::max(RowR[r], cb);
            const size_t brow = r * size_t(BW);
            for (int x = ca; x <= cb; ++x) {
                const float ex = float(x) + 0.5f - px, ey = w;
                float K = ex * dx + ey * dy;
                // L is signed: for a stroke running towards +x it is positive below the line. The
                // tuft offsets in TuftPaint use the same sign.
                const float L = -ex * dy + ey * dx;
                float M;
                if (K < 0)
                    M = std::sqrt(ex * ex + ey * ey);
                else if (K > l) {
                    const float fx = ex - (P[size_t(i) + 1].X - px), fy = ey - (P[size_t(i) + 1].Y - py);
                    M = std::sqrt(fx * fx + fy * fy);
                } else
                    M = std::fabs(L);
                const size_t bi = brow + size_t(x - X0);
                // The nearest segment wins, and on a tie the earlier one stays. An old Stamp in
                // SMark means the distance belongs to another stroke, so the planes need no
                // clearing.
                if (!(M <= R) || (SMark[bi] == Stamp && !(M < SDist[bi]))) continue;
                SMark[bi] = Stamp;
                SDist[bi] = M;
                SV[bi] = L;
                // At inner joints the position is held within the segment, so U does not overlap
                // between neighbours. At the outer ends it runs on, below 0 or past the length, to
                // give the caps their own coordinates.
                if ((K < 0 && i > 0) || (K > l && i < last)) K = std::clamp(K, 0.0f, l);
                SU[bi] = float(SL[i] + double(K));
            }
        }
    }
}

// ---------------------------------------------------------------- bristle tufts

void TPainter::TuftSteps(const TTuftRun& TR) {
    // The order matters: contact sets the paint positions, the serial loop corrects late tufts,
    // paint turns positions into load and colour, and spread reads the load of adjacent tufts.
    // Hence contact and paint are split by tuft, but spread by step, and only once all paint is
    // done.
    const int NU = TR.NU, NT = TR.NTu;
    const bool team = Team && Team->Size() > 1 && int64_t(NU) * NT >= 200;
    const int tn = team ? std::min(NT, 2 * Team->Size()) : 1;
    if (team)
        RunBands(*Team, tn, NT, [&](int a, int b) { TuftContact(TR, a, b); });
    else
        TuftContact(TR, 0, NT - 1);
    // A tuft that touches down late continues its neighbours' paint position instead of starting
    // fresh (in step order, on this thread: a re-based tuft feeds the next one).
    for (int i = 1; i < NU; ++i)
        for (int j = 0; j < NT; ++j) {
            if (TFirstK[size_t(j)] != i || TFirst[size_t(j)] != -FLT_MAX) continue;
            const size_t q = size_t(i) * NT + size_t(j);
            float b = KUb[q];
            // In this order the tuft before has already completed step i, so its end position
            // counts, while the tuft after counts with step i - 1. That look back is why the loop
            // begins at step 1.
            if (j > 0) b = std::max(b, KUa[q - 1]);
            if (j < NT - 1) b = std::max(b, KUa[q - size_t(NT) + 1]);
            // The rest of the tuft is advanced with the same increments as in TuftContact, so only
            // the starting position moves.
            for (int s = i; s < NU; ++s) {
                const size_t k = size_t(s) * NT + size_t(j);
                KUb[k] = b;
                b += (0.6f * KC[k] + 0.4f) * TR.DU;
                KUa[k] = b;
            }
        }
    if (team) {
        RunBands(*Team, tn, NT, [&](int a, int b) { TuftPaint(TR, a, b); });
        RunBands(*Team, std::min(NU, 2 * Team->Size()), NU, [&](int a, int b) { TuftSpread(TR, a, b); });
    } else {
        TuftPaint(TR, 0, NT - 1);
        TuftSpread(TR, 0, NU - 1);
    }
}

// Works out for each tuft how firmly it touches at each step and how much travel has used its
// paint. KUb and KUa hold that travel before and after the step; a full contact step counts DU,
// one in the air 0.4 DU.
void TPainter::TuftContact(const TTuftRun& TR, int JA, int JB) {
    const int NT = TR.NTu;
    for (int j = JA; j <= JB; ++j) {
        TFirstK[size_t(j)] = -1;
        float s = 0;
        const float tp = std::fabs(TP[size_t(j)]);
        for (int i = 0; i < TR.NU; ++i) {
            const size_t q = size_t(i) * NT + size_t(j);
            const float lf = CPSmooth((TLO[size_t(j)] - PUa[size_t(i)]) * TR.RampE);
            const float c = CPSmooth((PWd[size_t(i)] * TReach[size_t(j)] - tp) * TR.RampV) * lf;
            KLf[q] = lf;
            KC[q] = c;
            // TFirst has three states: FLT_MAX until the first touch, which the caller must have
            // set, then the touch position, or -FLT_MAX for a touch at 0.3 Rad or later. With Rad
            // = 10 a touch at 2 is stored and one at 5 is marked late for TuftSteps.
            if (c > 0.1f && TFirst[size_t(j)] == FLT_MAX) {
                TFirstK[size_t(j)] = i;
                TFirst[size_t(j)] = PUa[size_t(i)] < 0.3f * TR.Rad ? PUa[size_t(i)] : -FLT_MAX;
            }
            KUb[q] = s;
            s += (0.6f * c + 0.4f) * TR.DU;
            KUa[q] = s;
        }
    }
}

// Steps must run in order within a tuft, since the paint picked up at one step is carried in TXS,
// TXR, TXG and TXB and changes the next ones.
void TPainter::TuftPaint(const TTuftRun& TR, int JA, int JB) {
    const int NT = TR.NTu;
    for (int j = JA; j <= JB; ++j) {
        const size_t J = size_t(j);
        const float load0 = TLoad[J];
        const bool landed = TFirst[J] > -FLT_MAX && TFirst[J] < FLT_MAX;
        for (int i = 0; i < TR.NU; ++i) {
            const size_t q = size_t(i) * NT + J;
            const float c = KC[q], u = PUa[size_t(i)];
            const float n = ValueNoise(u * TR.InvWander, 0.7f * float(j), TR.Sd + 5);
            KPos[q] = TP[J] * TR.Rad * KSpl[size_t(i)] + TR.Wander * TR.TSp * 2 * (n - 0.5f);
            // The load falls exponentially with travel: with DryK and TRate at 1, ten radii of
            // travel leave exp(-1.8), about 17 percent.
            double l = double(load0) * std::exp(-double(TR.DryK) * 0.18 * double(TRate[J]) * double(KUb[q]) / TR.Rad);
            // The extra paint at touch-down fades over 0.35 Rad. Before the touch the exponent
            // would be positive and grow quickly, hence the step test; late and untouched tufts
            // have no usable position and get none.
            if (landed && i >= TFirstK[J]) l += double(TR.Heap) * std::exp((double(TFirst[J]) - u) / (0.35 * TR.Rad));
            const float lf = float(l);
            if (TXS[J] > 0 && c > 0) TXS[J] = float(double(TXS[J]) * std::exp(-double(c) * TR.DU * TR.InvCarry));
            KDp[q] = lf + TXS[J];
            KDep[q] = c * KDp[q] * PPr[size_t(i)];
            // Only a fall in deposit from the previous step leaves a lip; the first step has
            // nothing to compare with.
            KLip[q] = i == 0 ? 0.0f : std::max(0.0f, KDep[q - size_t(NT)] - KDep[q]) * TR.LipScale;
            // Depletion: from the fresh colour toward the spent one as the load is used.
            float f = std::clamp(1 - lf / load0, 0.0f, 1.0f);
            // Spent colour appears early in the stroke: half the load used counts as 0.75. The
            // heap can lift the load above load0, which the clamp treats as fresh.
            f = f * (2 - f);
            float r = TCR[J], g = TCG[J], b = TCB[J];
            if (f >= 1) {
                r = TDR[J], g = TDG[J], b = TDB[J];
            } else if (f > 0) {
                // The share is weighted by TS1 and TS2: with f = 0.5, TS1 = 1 and TS2 = 3, the
                // spent colour gets 0.75.
                const double w = double(f) * TS2[J] / ((1 - double(f)) * TS1[J] + double(f) * TS2[J]);
                const float q1[3] = {TQ1R[J], TQ1G[J], TQ1B[J]}, q2[3] = {TQ2R[J], TQ2G[J], TQ2B[J]};
                float* ch[3] = {&r, &g, &b};
                for (int k = 0; k < 3; ++k) {
                    // Kubelka-Munk: the mixed absorption to scattering ratio Q is turned back into
                    // reflectance. Q = 0 gives 1 and Q = 0.5 about 0.38.
                    const double Q = (1 - w) * q1[k] + w * q2[k];
                    *ch[k] = CPEncodeLinear(Q + 1 - std::sqrt(Q * Q + 2 * Q));
                }
            }
            KMMix(r, g, b, TXR[J], TXG[J], TXB[J], TXS[J] / KDp[q]);
            KR[q] = r, KG[q] = g, KB[q] = b;
            // Pick-up of wet canvas paint tints the following steps.
            if (TR.PickK > 0 && c > 0) {
                const float x = PAx[size_t(i)] - PDy[size_t(i)] * KPos[q];
                const float y = PAy[size_t(i)] + PDx[size_t(i)] * KPos[q];
                // Testing before the conversion matters, because truncation would turn -0.5 into
                // the valid index 0.
                if (x >= 0 && y >= 0 && x < float(W) && y < float(H)) {
                    const int ix = int(x), iy = int(y);
                    Touch(ix, iy);
                    const size_t p = size_t(iy) * size_t(W) + size_t(ix);
                    const float tp = TP[J];
                    // Outer tufts pick up more: the factor rises from 0.6 in the middle to 1.8 at
                    // an offset of 1.
                    const float a = TR.PickK * TPick[J] * (1.2f * tp * tp + 0.6f) * c * CovAt(p) * TR.DU / TR.Rad;
                    if (a > 0) {
                        // The amount is added first, so a / TXS is the new paint's share: 0.1 onto
                        // 0.3 mixes in a quarter, and a clean tuft takes the canvas colour
                        // entirely.
                        TXS[J] += a;
                        KMMix(TXR[J], TXG[J], TXB[J], CvAt(0, p), CvAt(1, p), CvAt(2, p), a / TXS[J]);
                    }
                }
            }
        }
    }
}

void TPainter::TuftSpread(const TTuftRun& TR, int KA, int KB) {
    const int NT = TR.NTu;
    const bool pointed = St.Pointed > 0;
    for (int i = KA; i <= KB; ++i) {
        const float spl = KSpl[size_t(i)];
        for (int j = 0; j < NT; ++j) {
            const size_t q = size_t(i) * NT + size_t(j);
            const float d = std::min(KDp[q], 1.5f);
            // The values are inverse half widths, so larger means narrower. More paint widens the
            // tuft, from 0.75 when empty to 1.275 at the cap of 1.5, and lifting narrows it.
            float b = TInvHW[size_t(j)] / ((0.35f * d + 0.75f) * (0.7f * KLf[q] + 0.3f));
            // A fully pointed tip narrows the spread to 0; the edge stays finite there.
            if (pointed && spl < 1) b /= std::max(spl, 1e-3f);
            KIL[q] = KIR[q] = b;
            if (j > 0) {
                // Where the mean paint of two adjacent tufts falls below their TOpen, a gap opens
                // between them; at full opening the facing side shrinks to a quarter. The right
                // side of the other tuft applies the same test, so both draw back together.
                const float g = CPSmooth(10 * (TOpen[size_t(j) - 1] - (KDp[q - 1] + KDp[q]) / 2));
                KIL[q] = b / (1 - 0.75f * g);
            }
            if (j < NT - 1) {
                const float g = CPSmooth(10 * (TOpen[size_t(j)] - (KDp[q] + KDp[q + 1]) / 2));
                KIR[q] = b / (1 - 0.75f * g);
            }
        }
    }
}

// ---------------------------------------------------------------- laying

void TPainter::ParRows(const TStrokeLay& Lay, bool Finish) {
    int64_t total = 0;
    for (int r = 0; r < BH; ++r)
        if (RowR[size_t(r)] >= RowL[size_t(r)]) total += RowR[size_t(r)] - RowL[size_t(r)] + 1;
    if (!(Team && Team->Size() > 1 && total >= 400)) {
        if (Finish)
            FinishRows(Lay, 0, BH - 1);
        else
            LayRows(Lay, 0, BH - 1);
        return;
    }
    // Bands of about equal span pixels, cut in row order.
    constexpr int kMaxBands = 64;
    // The cap matches the fixed cuts array, which spares an allocation per stroke.
    const int n = std::min({BH, 4 * Team->Size(), kMaxBands});
    std::array<int, kMaxBands + 1> cuts{};
    int j = 1;
    int64_t b = 0;
    for (int r = 0; r < BH; ++r) {
        // A cut falls after the row where the running sum reaches its share. With 4 bands over
        // 1000 pixels, a row that lifts the sum from 200 to 600 takes cuts 1 and 2 at once, and
        // the empty band between them is skipped.
        if (RowR[size_t(r)] >= RowL[size_t(r)]) b += RowR[size_t(r)] - RowL[size_t(r)] + 1;
        while (j < n && int64_t(j) * total <= b * n) cuts[size_t(j++)] = r + 1;
    }
    for (; j <= n; ++j) cuts[size_t(j)] = BH;
    struct C {
        TPainter* p;
        const TStrokeLay* lay;
        const int* cuts;
        bool finish;
    } c{this, &Lay, cuts.data(), Finish};
    const C* pc = &c;
    Team->Run(n, [pc](int a) {
        const int ya = pc->cuts[a], yb = pc->cuts[a + 1] - 1;
        if (ya > yb) return;
        if (pc->finish)
            pc->p->FinishRows(*pc->lay, ya, yb);
        else
            pc->p->LayRows(*pc->lay, ya, yb);
    });
}

// Turns the tuft tables into coverage, colour and height for every pixel of the row spans. With
// Check set it also records the error against the reference before and after the stroke, so the
// stroke can be judged before it is kept.
void TPainter::LayRows(const TStrokeLay& Lay, int YA, int YB) {
    const int NT = Lay.NTu;
    const float* g = Grain->data();
    const float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    const float* rf[3] = {};
    if (Lay.Check)
        for (int c = 0; c < 3; ++c) rf[c] = Ref[c]->data();
    const float* cov = Cov->data();
    const float thick = St.Thickness * Lay.ThickMul;
    for (int r = YA; r <= YB; ++r) {
        const int y = Lay.Y0 + r;
        const size_t brow = size_t(r) * size_t(BW);
        for (int x = RowL[size_t(r)]; x <= RowR[size_t(r)]; ++x) {
            const size_t bi = brow + size_t(x - Lay.X0);
            // Cleared before any test, because the early exits below must leave the pixel
            // unpainted and FinishRows goes by SA.
            SA[bi] = 0, SCv[bi] = 0;
            if (SMark[bi] != Stamp || !(SDist[bi] <= Lay.Reach)) continue;
            const float u = SU[bi], v = SV[bi];
            const float s = (u - Lay.UMin) * Lay.InvDU;
            // The limit keeps step i + 1 inside the tables: with 5 steps s stops at 3.999, so i is
            // at most 3.
            if (!(s >= 0 && s <= float(Lay.NU) - 1.001f)) continue;
            const int i = int(s);
            const float f = s - float(i), f0 = 1 - f;
            const size_t q0 = size_t(i) * NT, q1 = q0 + size_t(NT);
            // The tufts around the pixel.
            const double cpos = (double(v) / (double(Lay.Rad) * std::max(KSpl[size_t(i)], 1e-3f)) + 1) * 0.5 * NT - 0.5;
            // Clamped before the conversion, since a narrow splay makes cpos huge. Up to seven
            // tufts around this index are examined.
            const int c = int(std::nearbyint(std::clamp(cpos, -8.0, double(NT) + 8)));
            float D = 0, Th = 0, Wt = 0, cr = 0, cg = 0, cb = 0, Sh = 0, Lip = 0, gU = 0, gV = 0;
            for (int j = std::max(0, c - 3); j <= std::min(NT - 1, c + 3); ++j) {
                const size_t a = q0 + size_t(j), b = q1 + size_t(j);
                const float pos = KPos[a] * f0 + KPos[b] * f;
                // The sign is chosen by side, so e is the distance from the tuft's centre in half
                // widths and reaches 1 at its edge. The inner 55 percent is solid and the rest
                // falls off smoothly.
                const float rr = v > pos ? KIR[a] * f0 + KIR[b] * f : -(KIL[a] * f0 + KIL[b] * f);
                const float e = (v - pos) * rr;
                if (!(e < 1)) continue;
                const float t = KDep[a] * f0 + KDep[b] * f;
                if (!(t > 0)) continue;
                const float o = (1 - e) / 0.45f;
                const float w = o >= 1 ? 1.0f : o * o * (3 - 2 * o);
                // Fourth powers let the strongest tuft decide the colour: deposits of 1 and 0.5
                // weigh 1 to 0.0625, which keeps bristle streaks distinct.
                const float dv = w * t, d2 = dv * dv, w4 = d2 * d2;
                D += dv;
                Th += dv * t;
                Wt += w4;
                cr += w4 * (KR[a] * f0 + KR[b] * f);
                cg += w4 * (KG[a] * f0 + KG[b] * f);
                cb += w4 * (KB[a] * f0 + KB[b] * f);
                Sh += w4 * TShade[size_t(j)];
                Lip += w * (KLip[a] * f0 + KLip[b] * f);
                gU += w * (KDep[b] - KDep[a]);
                // This is the derivative of the falloff across the stroke; together with gU it
                // gives the paint's slope, from which the edge is placed below.
                if (o < 1) gV -= t * 6 * o * (1 - o) / 0.45f * rr;
            }
            if (!(D > 0.01f)) continue;
            // Landing: paint ramps in after the brush touches down at this offset across.
            const int z = std::clamp(int(std::nearbyint(std::clamp(2.0f * v, -1e6f, 1e6f))) + Lay.LandOff, 0,
                                     2 * Lay.LandOff);
            // LandU is stored per half pixel across the stroke, offset by LandOff so that negative
            // sides index from 0.
            const float dl = u - LandU[size_t(z)];
            const float ol = dl * Lay.RampU;
            if (!(ol > 0)) continue;
            if (ol < 1) {
                const float k = CPSmooth(ol);
                gV *= k;
                // The product rule: the ramp adds its own slope times the unramped D, so this line
                // must come before D is scaled.
                gU = gU * k + D * 6 * ol * (1 - ol) * Lay.RampU * Lay.DU;
                D *= k;
                Th *= k;
            }
            // The unsigned mask wraps negative coordinates correctly too. One part of the grain
            // stays fixed to the canvas, the other follows the stroke.
            const float G = 0.55f * g[size_t(uint32_t(y + WOffY) & 511u) * 512u + (uint32_t(x + WOffX) & 511u)] +
                            0.45f * GrainAt(v + Lay.GOffV, 0.3f * u + Lay.GOffU);
            const float gu = gU * Lay.InvDU;
            const float gm = std::sqrt(gV * gV + gu * gu);
            // Grain sets how much paint is needed to hold: at G = 0.5 the edge lies at D = 0.24,
            // and from G = 0.9 any deposit is enough.
            const float E = D + 0.6f * G - 0.54f;
            // Dividing by the slope turns the surplus into a distance in pixels, so the edge is
            // smoothed over about one pixel however steep the paint is. Sig bounds the divisor
            // where the deposit is level.
            float P = CPSmooth(E / std::max(gm, Lay.Sig) + 0.5f);
            if (!(P > 0)) continue;
            const float Tn = Th / D;
            float M = 0.25f * G + 0.75f * GrainAt(0.8f * v + Lay.GOffV, 0.12f * u + Lay.GOffU);
            if (Lay.Kind == 4) M = 1 - M;
            P *= CPSmooth(3 * (1.6f * Tn + 0.8f * (M - 0.5f) - 0.55f));
            if (!(P > 0.002f)) continue;
            SA[bi] = P;
            SCv[bi] = P;
            STmp[bi] = Lip * thick;
            cr /= Wt, cg /= Wt, cb /= Wt;
            const float shade = Sh / Wt;
            const float edgeD = E / std::max(gm, 1e-4f);
            float op;
            // FinishPaint returns its cover unchanged once its z exceeds 6. The factor there is at
            // least 1 / 2.2 for a lightness of 0.15 or more, so op is known here without the
            // costly colour work.
            if (Lay.Check && Lay.HdLoad * Tn / 2.2f > 6.01f) {
                // Opaque for sure: the colour finish waits until the stroke is kept.
                SR[bi] = cr, SG[bi] = cg, SB[bi] = cb;
                // The negative thickness marks the pixel as waiting. SRim and SVis are only
                // borrowed to carry the edge and landing distances to FinishRows.
                SHt[bi] = -Tn;
                SRim[bi] = edgeD;
                SVis[bi] = dl;
                op = P;
            } else {
                op = FinishPaint(Lay, x, y, bi, cr, cg, cb, edgeD, dl, u, v, Tn, P);
            }
            if (Lay.Check) {
                const size_t p = size_t(y) * size_t(W) + size_t(x);
                const float c0 = LoadRelaxed(cv[0], p), c1 = LoadRelaxed(cv[1], p), c2 = LoadRelaxed(cv[2], p);
                const float k0 = LoadRelaxed(cov, p);
                const float r0 = rf[0][p], r1 = rf[1][p], r2 = rf[2][p];
                const float a0 = c0 + (TestR * shade - c0) * op, a1 = c1 + (TestG * shade - c1) * op,
                            a2 = c2 + (TestB * shade - c2) * op;
                const float k1 = k0 + (1 - k0) * op;
                // The factor is 1 / sqrt(3), so a difference of 1 in all three channels counts as
                // 1. Bare canvas adds its own penalty, which favours strokes that cover it.
                SEo[bi] = Dist3(c0, c1, c2, r0, r1, r2) * 0.57735f + BareW * (1 - k0);
                SEn[bi] = Dist3(a0, a1, a2, r0, r1, r2) * 0.57735f + BareW * (1 - k1);
                SAl[bi] = op;
            }
        }
    }
}

// Completes the pixels LayRows left waiting. It has to run while the canvas still holds the paint
// under the stroke, as FinishPaint mixes with it.
void TPainter::FinishRows(const TStrokeLay& Lay, int YA, int YB) {
    for (int r = YA; r <= YB; ++r) {
        const size_t brow = size_t(r) * size_t(BW);
        for (int x = RowL[size_t(r)]; x <= RowR[size_t(r)]; ++x) {
            const size_t bi = brow + size_t(x - Lay.X0);
            if (SA[bi] > 0 && SHt[bi] < 0)
                FinishPaint(Lay, x, Lay.Y0 + r, bi, SR[bi], SG[bi], SB[bi], SRim[bi], SVis[bi], SU[bi], SV[bi], -SHt[bi],
                            SA[bi]);
        }
    }
}

float TPainter::FinishPaint(const TStrokeLay& Lay, int X, int Y, size_t BI, float CR1, float CG1, float CB1,
                            float EdgeD, float LandD, float UU, float VV, float Th, float Cover) {
    const size_t p = size_t(Y) * size_t(W) + size_t(X);
    const float k0 = CovAt(p);
    const float c0 = CvAt(0, p), c1 = CvAt(1, p), c2 = CvAt(2, p);
    float r = CR1, g = CG1, b = CB1;
    // Wet edge: where the picture is flat and the canvas already matches it, the stroke's edge
    // takes up the wet canvas paint.
    if (Lay.WetEdgeK > 0 && EdgeD < 2 * Lay.EdgeW && k0 > 0 && Ref[0] && Ref[0]->size() == size_t(N)) {
        const int xl = std::max(X - 1, 0), xr = std::min(X + 1, W - 1);
        const int yu = std::max(Y - 1, 0), yd = std::min(Y + 1, H - 1);
        const size_t row = size_t(Y) * size_t(W);
        float gsum = 0;
        for (int c = 0; c < 3; ++c) {
            const float* rp = Ref[c]->data();
            gsum += std::fabs(rp[row + size_t(xr)] - rp[row + size_t(xl)]) +
                    std::fabs(rp[size_t(yd) * W + size_t(X)] - rp[size_t(yu) * W + size_t(X)]);
        }
        // In flat parts of the picture this nears 1 and widens the edge zone below from 0.6 to 2
        // times EdgeW, the same 2 as in the entry test.
        const float flat = 1 - CPSmooth(12 * (0.5f * gsum * RefSigma - 0.04f));
        const float e = CPSmooth(EdgeD * Lay.InvEdgeW / (1.4f * flat + 0.6f));
        // Canvas that is far from the reference is kept out of the mix, so a wrong colour
        // underneath does not bleed into the correction.
        const float d = CPSmooth(8 * (Dist3(c0, c1, c2, (*Ref[0])[p], (*Ref[1])[p], (*Ref[2])[p]) * 0.57735f - 0.04f));
        const float gr = GrainAt(0.7f * VV + Lay.GOffV + 57, 0.04f * UU + Lay.GOffU);
        const float h = Lay.WetEdgeK * k0 * (1 - e) * (1 - d) * (0.7f * flat + 0.3f) * (1.5f * gr + 0.25f);
        if (h > 0) KMMix(r, g, b, c0, c1, c2, std::min(0.92f, h));
    }
    // Landing: where the brush touches down it drags in the canvas colour it lands on.
    if (Lay.LandK > 0 && LandD < Lay.LandL && k0 > 0) {
        // Only similar colours are dragged in: the effect weakens from a difference of 0.05 on.
        const float t = CPSmooth(6 * (Dist3(r, g, b, c0, c1, c2) * 0.57735f - 0.05f));
        const float gr = GrainAt(0.7f * VV + Lay.GOffV + 91, 0.05f * UU + Lay.GOffU);
        // The effect fades with the square of the distance: half way through LandL a quarter is
        // left.
        const float q = 1 - std::max(0.0f, LandD) / Lay.LandL;
        const float k = Lay.LandK * k0 * q * q * (1 - t) * (gr + 0.5f);
        if (k > 0) KMMix(r, g, b, c0, c1, c2, std::min(0.9f, k));
    }
    // Thin paint layers over the canvas.
    const float Yl = float(KMLightness(r, g, b));
    const float z = Lay.HdLoad * Th * Yl * 3.0303030303030303f;
    if (z < 40) {
        r = KMLayer(r, c0, z);
        g = KMLayer(g, c1, z);
        b = KMLayer(b, c2, z);
    }
    // At z = 6 the formula is already within about 0.0002 of 1. Returning exactly 1 is what lets
    // LayRows use the cover alone for waiting pixels.
    const float o = z > 6 ? 1.0f : 1 - std::exp(-1.5f * z);
    SR[BI] = r, SG[BI] = g, SB[BI] = b;
    // Height grows with thickness up to 1.8, and below 0.8 it is lowered further: 0.4 counts as
    // 0.2, so dry paint lies almost flat. The result also replaces the negative mark of a waiting
    // pixel.
    SHt[BI] = St.Thickness * Lay.ThickMul * 0.7f * std::min(Th, 1.8f) * std::min(1.0f, 1.25f * Th) * Cover * Lay.Op;
    const float tu = std::fabs(UU - Lay.UMin) * Lay.PaintSU + Lay.PaintOU;
    const float tv = std::fabs(VV + Lay.Reach + Lay.VaryM) * Lay.PaintS + Lay.PaintOV;
    // Strokes with CutU or CutV set take their surface texture from the stroke's own tile lookup,
    // the others from the paint tile PaintI.
    SGr[BI] = Lay.PaintK * (Lay.CutU || Lay.CutV ? StrokeTileAt(Lay, tu, tv) : PaintTileAt(Lay.PaintI, tu, tv));
    return Cover * o;
}
