/*
 * Repaints a picture with brush strokes on a white ground, pass by pass as P falls.
 * OldPaintingStrokes draws random seed points, shapes a stroke from the source's colour and
 * gradient there, and has P10FindCut look for the pixel where it must stop. That search reads the
 * source and not the painting, so strokes of later passes can wait in a batch; from P 1500 up they
 * are painted at once, because the next seed looks for bare ground in Dst. Threads split the work
 * by rows and keep stroke order within each row, so the band count does not change the picture.
 */
#include "painters/U_OPImpressionist.h"
#include "core/U_EffectSeed.h"
#include "core/U_Workers.h"
#include "painters/U_OPToneTools.h"
#include "painters/U_OldPaintings.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Largest s with s * s <= v (v >= 0).
int ISqrt(int v) {
    // The two loops settle on the exact integer root whatever way the square root was rounded.
    int s = int(std::sqrt(double(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    return s;
}

// Entry i + wy2 for i = -wy2 .. wy2 - 1: the half width of the dab's circle on that row, -1 off it.
using TSpans = std::array<int, 97>;
// Writes 2 * wy2 entries, so wy2 may be at most 48. With w 5, row 3 gets ISqrt(25 - 9) = 4 and row
// 6 gets -1.
void CircleSpans(const TP10Stroke& S, TSpans& span) {
    const int ww = S.w * S.w;
    for (int i = -S.wy2; i < S.wy2; ++i) span[size_t(i + S.wy2)] = i * i > ww ? -1 : ISqrt(ww - i * i);
}

// Interpolates in integers from (x0, y0) to (x1, y1) and needs steps > 0. From x0 10 to x1 20 in 4
// steps, dab 1 sits at (20 + 30) / 4 = 12 and dab 4 at 20. The loops begin at 1, so the start
// point gets no dab of its own.
inline void DabCentre(const TP10Stroke& S, int i, int& cx, int& cy) {
    cx = (S.x1 * i + (S.steps - i) * S.x0) / S.steps;
    cy = (S.y1 * i + (S.steps - i) * S.y0) / S.steps;
}

// Blended colour of a brush alpha F (bytes B, G, R).
inline void Blend(const TP10Stroke& S, int F, int& cb, int& cg, int& cr) {
    // A weak brush alpha leans to the second colour, a strong one to the first: F 128 between R
    // 100 and r2 200 gives 150.
    cr = (S.R * F + S.r2 * (256 - F)) >> 8;
    cg = (S.G * F + S.g2 * (256 - F)) >> 8;
    cb = (S.B * F + S.b2 * (256 - F)) >> 8;
}

inline int Dist(const uint8_t* s, int cb, int cg, int cr) {
    return 1 + std::abs(s[2] - cr) + std::abs(s[1] - cg) + std::abs(s[0] - cb);
}

// Rows and columns a dab covers (inside the picture), before any cut.
struct TDabRows {
    int J0, J1;
};
// A dab wholly above or below the picture gives J1 < J0, so row loops over it do nothing.
inline TDabRows DabRows(const TP10Stroke& S, int cy, int H) {
    return {std::max(cy - S.wy2, 0), std::min(cy + S.wy2 - 1, H - 1)};
}
// Row j must be one of the dab's own rows, or the span index leaves the array. A span of -1 makes
// c1 < c0, which callers treat as an empty row.
inline void DabCols(const TP10Stroke& S, const TSpans& span, int cx, int cy, int j, int W, int& c0, int& c1) {
    const int s = span[size_t(j + S.wy2 - cy)];
    c0 = std::max({cx - S.wx2, 0, cx - s});
    c1 = std::min({W - 1, cx + S.wx2 - 1, cx + s});
}
// Puts the middle of the brush on the dab's centre. The index is linear in x, so callers may take
// it at x = 0 and add the column later; that base alone can be negative.
inline int BrushIndex(const TP10Env& E, int j, int cy, int x, int cx) {
    return (j + E.BHdiv2 - cy) * E.BW + E.BWdiv2 + x - cx;
}

// Painting stops just before this pixel. With RowBreak the column is INT_MAX, so the row of the
// cut is still painted to its end.
void SetCut(TP10Stroke& S, int dab, int row, int col) {
    S.CutJ = dab;
    S.CutY = row;
    S.CutX = S.RowBreak ? INT_MAX : col;
}

// Per row of the stroke's range: the extreme columns and the lowest and highest dab touching it.
struct TRowRanges {
    std::vector<int> C0, C1, D0, D1;
    int64_t FullWork = 0;  // (dab, pixel) pairs
};
// Rows no dab touches keep C1 < C0, and the searches skip them. D0 to D1 only brackets the dabs of
// a row; a dab in between may still miss it.
TRowRanges RowRanges(const TP10Stroke& S, const TSpans& span, int W, int H) {
    const size_t rows = size_t(std::max(0, S.YHi - S.YLo + 1));
    TRowRanges r{std::vector<int>(rows, INT_MAX), std::vector<int>(rows, -1), std::vector<int>(rows, INT_MAX),
                 std::vector<int>(rows, -1), 0};
    for (int i = 1; i <= S.steps; ++i) {
        int cx, cy;
        DabCentre(S, i, cx, cy);
        const TDabRows d = DabRows(S, cy, H);
        for (int j = std::max(d.J0, S.YLo); j <= std::min(d.J1, S.YHi); ++j) {
            int c0, c1;
            DabCols(S, span, cx, cy, j, W, c0, c1);
            if (c1 < c0) continue;
            r.FullWork += c1 - c0 + 1;
            const size_t q = size_t(j - S.YLo);
            r.C0[q] = std::min(r.C0[q], c0);
            r.C1[q] = std::max(r.C1[q], c1);
            r.D0[q] = std::min(r.D0[q], i);
            r.D1[q] = std::max(r.D1[q], i);
        }
    }
    return r;
}

// An upper bound of the pixel's distance to any blend of the stroke's two colours.
inline bool Candidate(const TP10Stroke& S, const uint8_t* p) {
    // A blend lies between the two colours in each channel, so the farther of them bounds its
    // distance. A pixel rejected here cannot count as wrong under any dab.
    return 1 + std::max(std::abs(p[2] - S.R), std::abs(p[2] - S.r2)) + std::max(std::abs(p[1] - S.G), std::abs(p[1] - S.g2)) +
               std::max(std::abs(p[0] - S.B), std::abs(p[0] - S.b2)) >=
           S.BailT;
}

// Collects every wrong (dab, pixel) pair and picks the one that exceeds the budget. The key holds
// dab, row and column from the high bits down, so numeric order is painting order; rows and
// columns must stay below 2^20.
void CutFromCandidates(TP10Stroke& S, const TP10Env& E, int Budget, const TSpans& span, const TRowRanges& rr) {
    const TOPImage& Src = *E.Src;
    const int W = Src.W;
    std::vector<uint64_t> keys;
    for (size_t q = 0; q < rr.C0.size(); ++q) {
        if (rr.C1[q] < rr.C0[q]) continue;
        const int j = S.YLo + int(q);
        const uint8_t* sp = OPImageRow(Src, j);
        for (int x = rr.C0[q]; x <= rr.C1[q]; ++x) {
            const uint8_t* p = sp + size_t(x) * 3;
            if (!Candidate(S, p)) continue;
            for (int i = rr.D0[q]; i <= rr.D1[q]; ++i) {
                int cx, cy;
                DabCentre(S, i, cx, cy);
                // Has to come before DabCols, which would index the span outside this dab's rows.
                if (j < cy - S.wy2 || j > cy + S.wy2 - 1) continue;
                int c0, c1;
                DabCols(S, span, cx, cy, j, W, c0, c1);
                if (x < c0 || x > c1) continue;
                const int F = E.BrA[size_t(BrushIndex(E, j, cy, x, cx))];
                if (F <= 14) continue;
                int cb, cg, cr;
                Blend(S, F, cb, cg, cr);
                if (Dist(p, cb, cg, cr) < S.BailT) continue;
                keys.push_back(uint64_t(i) << 40 | uint64_t(j) << 20 | uint64_t(x));
            }
        }
    }
    if (int64_t(keys.size()) <= Budget) return;
    // With Budget 60, entry 60 is the 61st wrong pixel in painting order, the same one at which
    // P10FindCutFull stops counting.
    std::nth_element(keys.begin(), keys.begin() + Budget, keys.end());
    const uint64_t k = keys[size_t(Budget)];
    SetCut(S, int(k >> 40), int((k >> 20) & 0xFFFFF), int(k & 0xFFFFF));
}

}  // namespace

// Keeps pointers to both pictures, so they must outlive the result. Brush alpha is scaled by T3
// and capped: T3 192 and alpha 200 give 192 * 200 / 255 = 150.
TP10Env P10MakeEnv(const TOPImage& Src, TOPImage& Dst, int T3) {
    TP10Env e;
    e.Src = &Src;
    e.Dst = &Dst;
    const TOPBrush& b = BuiltinOldBrushes().at(0);
    e.BW = b.W;
    e.BH = b.H;
    e.BWdiv2 = b.W / 2;
    e.BHdiv2 = b.H / 2;
    e.T3 = T3;
    const size_t n = size_t(b.W) * size_t(b.H);
    e.BrA.resize(n);
    e.BrR.resize(n);
    for (size_t i = 0; i < n; ++i) {
        e.BrA[i] = uint8_t(std::min(255, T3 * b.Px[4 * i + 3] / 255));
        e.BrR[i] = b.Px[4 * i + 2];
    }
    return e;
}

namespace {

// What a brush alpha F gives a stroke: the blended colour and the undamped alpha.
struct TBlendEntry {
    int cb, cg, cr, a0;
};
inline TBlendEntry BlendEntry(const TP10Stroke& S, int F) {
    TBlendEntry e;
    Blend(S, F, e.cb, e.cg, e.cr);
    // For F 150 the early rule gives 100, and the other with Div2 3 gives 50. Div2 must be at
    // least 1.
    e.a0 = S.AlphaEarly ? F * 10 / 15 : F / S.Div2;
    return e;
}

// Paints the stroke's dabs in order, limited to rows RowLo to RowHi - 1. The cut is given in
// picture coordinates, so each band finds it without knowing of the others.
template <class TEntryOf>
void PaintStrokeRows(const TP10Stroke& S, const TP10Env& E, int RowLo, int RowHi, const TEntryOf& entryOf) {
    const TOPImage& Src = *E.Src;
    TOPImage& Dst = *E.Dst;
    const int W = Dst.W, H = Dst.H;
    TSpans span;
    CircleSpans(S, span);
    const int Tc = E.T3 / 3 + 1;
    for (int i = 1; i <= S.steps && i <= S.CutJ; ++i) {
        int cx, cy;
        DabCentre(S, i, cx, cy);
        const int j0 = std::max({cy - S.wy2, 0, RowLo});
        const int j1 = std::min({cy + S.wy2 - 1, H - 1, RowHi - 1});
        for (int j = j0; j <= j1; ++j) {
            if (i == S.CutJ && j > S.CutY) break;
            int c0, c1;
            DabCols(S, span, cx, cy, j, W, c0, c1);
            if (i == S.CutJ && j == S.CutY) c1 = std::min(c1, S.CutX - 1);
            if (c1 < c0) continue;
            const uint8_t* sp = OPImageRow(Src, j) + size_t(c0) * 3;
            uint8_t* dp = OPImageRow(Dst, j) + size_t(c0) * 3;
            const int kRow = BrushIndex(E, j, cy, 0, cx);
            for (int x = c0; x <= c1; ++x, sp += 3, dp += 3) {
                const int k = kRow + x;
                const int F = E.BrA[size_t(k)];
                if (F <= 14) continue;
                const TBlendEntry e = entryOf(F);
                const int D = Dist(sp, e.cb, e.cg, e.cr);
                int M;
                // The worse the stroke's colour fits the source, the thinner the paint. With a0
                // 100, D 66 and Tc 65, M is 70 for Fine, 45 for Coarse and 64 otherwise.
                if (S.Fine) M = e.a0 - (10 * D) / 22;
                else if (D >= Tc && S.Coarse) M = e.a0 - (10 * D) / 12;
                else M = e.a0 - (10 * D) / 18;
                M = std::clamp(M, 0, 255);
                if (M <= 4) continue;
                const int shade = 255 - E.BrR[size_t(k)];
                // Mixes over what is already there, so stroke order matters. With M 128, shade
                // 255, colour 200 and old value 100 the sum is 12800 + 25500, which gives 149.
                dp[0] = uint8_t(((256 - M) * dp[0] + ((M * shade * e.cb) >> 8)) >> 8);
                dp[1] = uint8_t(((256 - M) * dp[1] + ((M * shade * e.cg) >> 8)) >> 8);
                dp[2] = uint8_t(((256 - M) * dp[2] + ((M * shade * e.cr) >> 8)) >> 8);
            }
        }
    }
}

}  // namespace

void P10PaintStroke(const TP10Stroke& S, const TP10Env& E, int RowLo, int RowHi) {
    if (S.YHi < RowLo || S.YLo >= RowHi || S.steps <= 0) return;
    // A stroke covering many pixels looks its blend and alpha up by brush alpha (saving the
    // division by Div2 per pixel); a small one computes them where needed.
    if (int64_t(S.steps) * 4 * S.wx2 * S.wy2 >= 1024) {
        std::array<TBlendEntry, 256> tab;
        // Entries below 15 stay unset; PaintStrokeRows skips such alphas before it asks for an
        // entry.
        for (int F = 15; F < 256; ++F) tab[size_t(F)] = BlendEntry(S, F);
        PaintStrokeRows(S, E, RowLo, RowHi, [&tab](int F) { return tab[size_t(F)]; });
    } else {
        PaintStrokeRows(S, E, RowLo, RowHi, [&S](int F) { return BlendEntry(S, F); });
    }
}

// Paints one stroke at once, split into bands of at least 8 rows when it is large enough. One
// band's end is the next one's start by the same formula, so no row is missed or painted twice: 20
// rows in 2 bands split at YLo + 10.
void P10PaintNow(TOPTeam& Team, const TP10Stroke& S, const TP10Env& E) {
    const int rows = S.YHi - S.YLo + 1;
    const int bands = std::min(Team.Size(), rows / 8);
    if (bands < 2 || int64_t(S.steps) * 2 * S.wy2 * 2 * S.wx2 < 40000) {
        P10PaintStroke(S, E, 0, E.Dst->H);
        return;
    }
    Team.Run(bands, [&](int b) {
        P10PaintStroke(S, E, S.YLo + b * rows / bands, S.YLo + rows * (b + 1) / bands);
    });
}

// Each band walks all N strokes in batch order, so overlaps come out as in serial painting. N is
// passed apart from the vector, which may hold stale entries behind it.
void P10PaintBatch(TOPTeam& Team, const std::vector<TP10Stroke>& Batch, int N, int64_t Area, const TP10Env& E) {
    if (N <= 0) return;
    const int H = E.Dst->H;
    int bands = std::min(4 * Team.Size(), H);
    if (Area < 50000 || Team.Size() == 1) bands = 1;
    if (bands == 1) {
        for (int k = 0; k < N; ++k) P10PaintStroke(Batch[size_t(k)], E, 0, H);
        return;
    }
    Team.Run(bands, [&](int b) {
        const int lo = int(int64_t(b) * H / bands), hi = int(int64_t(H) * (b + 1) / bands);
        for (int k = 0; k < N; ++k) P10PaintStroke(Batch[size_t(k)], E, lo, hi);
    });
}

// Counts wrong pixels in painting order and cuts at the first one over the budget. If the budget
// holds, the cut fields stay as the caller set them.
void P10FindCutFull(TP10Stroke& S, const TP10Env& E, int Budget) {
    const TOPImage& Src = *E.Src;
    const int W = Src.W, H = Src.H;
    TSpans span;
    CircleSpans(S, span);
    int64_t wrong = 0;
    for (int i = 1; i <= S.steps; ++i) {
        int cx, cy;
        DabCentre(S, i, cx, cy);
        const TDabRows r = DabRows(S, cy, H);
        for (int j = r.J0; j <= r.J1; ++j) {
            int c0, c1;
            DabCols(S, span, cx, cy, j, W, c0, c1);
            const int kRow = BrushIndex(E, j, cy, 0, cx);
            const uint8_t* sp = OPImageRow(Src, j);
            for (int x = c0; x <= c1; ++x) {
                const int F = E.BrA[size_t(kRow + x)];
                if (F <= 14) continue;
                int cb, cg, cr;
                Blend(S, F, cb, cg, cr);
                if (Dist(sp + size_t(x) * 3, cb, cg, cr) < S.BailT) continue;
                if (++wrong > Budget && !S.RowBreak) {
                    SetCut(S, i, j, x);
                    return;
                }
            }
            // With RowBreak the count is tested only after a full row, matching the rule of SetCut
            // that this row is still painted.
            if (S.RowBreak && wrong > Budget) {
                SetCut(S, i, j, 0);
                return;
            }
        }
    }
}

void P10FindCutCandidates(TP10Stroke& S, const TP10Env& E, int Budget) {
    if (S.steps <= 0 || S.YHi < S.YLo) return;
    TSpans span;
    CircleSpans(S, span);
    CutFromCandidates(S, E, Budget, span, RowRanges(S, span, E.Src->W, E.Src->H));
}

// Estimates both searches and runs the cheaper one; either gives the same cut as long as YLo to
// YHi covers all the dabs inside the picture.
void P10FindCut(TP10Stroke& S, const TP10Env& E, int Budget) {
    if (S.steps <= 0 || S.YHi < S.YLo) return;
    const TOPImage& Src = *E.Src;
    TSpans span;
    CircleSpans(S, span);
    const TRowRanges rr = RowRanges(S, span, Src.W, Src.H);
    int64_t candWork = 0;
    for (size_t q = 0; q < rr.C0.size(); ++q) {
        if (rr.C1[q] < rr.C0[q]) continue;
        const uint8_t* sp = OPImageRow(Src, S.YLo + int(q));
        int cands = 0;
        for (int x = rr.C0[q]; x <= rr.C1[q]; ++x) cands += Candidate(S, sp + size_t(x) * 3);
        candWork += int64_t(cands) * (rr.D1[q] - rr.D0[q] + 1);
    }
    // No candidate means no pixel can reach BailT, so the stroke needs no cut.
    if (candWork == 0) return;
    // The candidate search must promise at most half the work: against a FullWork of 10000, 4000
    // pairs choose it and 6000 do not.
    if (2 * candWork <= rr.FullWork) CutFromCandidates(S, E, Budget, span, rr);
    else P10FindCutFull(S, E, Budget);
}

// Stores the lowest and highest value of each channel per 16 by 16 block, rounding the block count
// up: a width of 100 gives 7 columns, the last 4 pixels wide. The inverted start values let the
// first pixel set both.
void P10BuildBlocks(TP10Blocks& B, const TOPImage& Src) {
    B.BX = (Src.W + 15) / 16;
    B.BY = (Src.H + 15) / 16;
    B.MinC.assign(size_t(B.BX) * size_t(B.BY) * 3, 255);
    B.MaxC.assign(size_t(B.BX) * size_t(B.BY) * 3, 0);
    for (int y = 0; y < Src.H; ++y) {
        const uint8_t* p = OPImageRow(Src, y);
        for (int x = 0; x < Src.W; ++x, p += 3) {
            const size_t b = (size_t(y / 16) * size_t(B.BX) + size_t(x / 16)) * 3;
            for (int c = 0; c < 3; ++c) {
                B.MinC[b + size_t(c)] = std::min(B.MinC[b + size_t(c)], p[c]);
                B.MaxC[b + size_t(c)] = std::max(B.MaxC[b + size_t(c)], p[c]);
            }
        }
    }
}

// A false answer proves that no pixel in the rectangle can count as wrong, so the cut search can
// be skipped; true only means it might find one. The rectangle must lie inside the picture.
bool P10BlocksMayCut(const TP10Blocks& B, const TP10Stroke& S, int XLo, int YLo, int XHi, int YHi) {
    int mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0};
    for (int by = YLo / 16; by <= YHi / 16; ++by)
        for (int bx = XLo / 16; bx <= XHi / 16; ++bx) {
            const size_t b = (size_t(by) * size_t(B.BX) + size_t(bx)) * 3;
            for (int c = 0; c < 3; ++c) {
                mn[c] = std::min<int>(mn[c], B.MinC[b + size_t(c)]);
                mx[c] = std::max<int>(mx[c], B.MaxC[b + size_t(c)]);
            }
        }
    const int c1[3] = {S.B, S.G, S.R}, c2[3] = {S.b2, S.g2, S.r2};
    int sum = 1;
    // The farthest value of a range from a colour is one of its ends: range 40 to 200 against 100
    // and 200 gives 160.
    for (int c = 0; c < 3; ++c)
        sum += std::max({std::abs(mn[c] - c1[c]), std::abs(mx[c] - c1[c]), std::abs(mn[c] - c2[c]),
                         std::abs(mx[c] - c2[c])});
    return sum >= S.BailT;
}

// Walks from the seed both ways, up to N steps each, and ends the stroke at the picture's edge or
// where the source colour differs by 180 or more.
void P10ExtendStroke(TP10Stroke& S, const TOPImage& Src, int X, int Y, int N, double CosA, double SinA) {
    const int W = Src.W, H = Src.H;
    int len[2] = {N, N};
    for (int k = 0; k < 2; ++k) {
        const int d = k == 0 ? -1 : 1;
        for (int i = 1; i <= N; ++i) {
            const int sx = X + d * int(std::floor(CosA * i)), sy = Y + d * int(std::floor(SinA * i));
            if (sx < 0 || sx >= W || sy < 0 || sy >= H) {
                len[k] = i - 1;
                break;
            }
            const uint8_t* p = OPImageRow(Src, sy) + size_t(sx) * 3;
            if (std::abs(p[2] - S.R) + std::abs(p[1] - S.G) + std::abs(p[0] - S.B) >= 180) {
                // Backs off by half the stroke's width and one more, so its round end stays short
                // of the edge: a stop at step 30 with w 10 leaves 24.
                len[k] = std::max(0, i - S.w / 2 - 1);
                break;
            }
        }
    }
    const int nb = len[0], nf = len[1];
    S.x0 = std::clamp(X - int(std::floor(CosA * nb)), 0, W - 1);
    S.y0 = std::clamp(Y - int(std::floor(SinA * nb)), 0, H - 1);
    S.x1 = X + int(std::floor(CosA * nf));
    S.y1 = Y + int(std::floor(SinA * nf));
}

// Samples nine points two pixels apart and sums signed differences, so errors in opposite
// directions cancel. Dst brighter by 20 in every channel gives 3 * 180 / 9 = 60, just enough for a
// stroke in the batched passes.
int P10LocalError(const TOPImage& Src, const TOPImage& Dst, int X, int Y) {
    int sum[3] = {0, 0, 0};
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) {
            const int sx = std::clamp(X + 2 * j, 0, Src.W - 1), sy = std::clamp(Y + 2 * i, 0, Src.H - 1);
            const uint8_t* s = OPImageRow(Src, sy) + size_t(sx) * 3;
            const uint8_t* d = OPImageRow(Dst, sy) + size_t(sx) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += d[c] - s[c];
        }
    return (std::abs(sum[0]) + std::abs(sum[1]) + std::abs(sum[2])) / 9;
}

void OldPaintingStrokes(const TOPImage& Source, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5,
                        const TOPProgress& Progress, TP10Stats* Stats) {
    LoadOldBrushes();
    const int W = Source.W, H = Source.H;
    InitOPImage(Dst, W, H);
    FillOPImage(Dst, 255);
    if (W < 3 || H < 3) {
        // Seed points need a neighbour on every side, so tinier pictures are copied unpainted.
        Dst.Px = Source.Px;
        return;
    }
    TOPImage Src = Source;  // the saturation change stays private to the run
    // Every choice draws from this one stream, so adding, dropping or reordering a Rand call
    // changes all strokes after it.
    TOPRandom rng;
    rng.Seed = uint32_t(OPRandomSeed(69006));
    if (Progress) Progress(0, Dst);
    AdjustOPSaturation(Src, (V5 - 128) * 100 / 128);
    const int A = 4 * V1, T3 = V4 / 2 + 128, C = 10 * V3;
    const TP10Env env = P10MakeEnv(Src, Dst, T3);
    TP10Blocks blocks;
    // Built after the saturation change, because the cut search compares colours in the changed
    // Src.
    P10BuildBlocks(blocks, Src);
    // Seed points per repetition grow with the area: 800 by 600 gives 40 * 30 / 100 = 12.
    const int S = std::max(1, ((W / 20) * (H / 20)) / 100);
    int prevN = 0, prevO = 0, K = 0;
    std::vector<TP10Stroke> batch;
    int count = 0;
    int64_t area = 0;
    int64_t seedSteps = 0, strokes = 0;
    int passes = 0;
    TOPTeam team(0);
    const int BW = env.BW, BH = env.BH;

    auto seedStep = [&](int P, bool Early, bool Batched) {
        if ((++seedSteps & 1023) == 0) OPPausePoint();
        int x = 0, y = 0;
        if (P >= 1500) {
            for (int t = 0; t < 250; ++t) {
                x = rng.Rand(W - 2) + 1;
                y = rng.Rand(H - 2) + 1;
                // Painted pixels end at 254 or less, so a red byte of 255 marks bare ground. After
                // 250 misses the last point is used anyway.
                if (OPImageRow(Dst, y)[size_t(x) * 3 + 2] == 255) break;
            }
        } else {
            x = rng.Rand(W - 2) + 1;
            y = rng.Rand(H - 2) + 1;
        }
        int gx = INT_MIN, gy = INT_MIN;
        {
            const uint8_t* u = OPImageRow(Src, y - 1) + size_t(x) * 3;
            const uint8_t* m = OPImageRow(Src, y) + size_t(x) * 3;
            const uint8_t* d = OPImageRow(Src, y + 1) + size_t(x) * 3;
            for (int c = 0; c < 3; ++c) {
                // Weighs the neighbours 3, 10, 3, upper minus lower row here and left minus right
                // column below. The largest signed value of the three channels is kept.
                const int vy = 3 * u[c - 3] + 10 * u[c] + 3 * u[c + 3] - 3 * d[c - 3] - 10 * d[c] - 3 * d[c + 3];
                const int vx = 3 * u[c - 3] + 10 * m[c - 3] + 3 * d[c - 3] - 3 * u[c + 3] - 10 * m[c + 3] - 3 * d[c + 3];
                gy = std::max(gy, vy);
                gx = std::max(gx, vx);
            }
        }
        const int G = std::abs(gx) + std::abs(gy);
        const int draw = rng.Rand(C / 10);
        // Away from strong edges a batched pass still paints where the local error is 60 or more;
        // passes 1500 to 1698 give up the seed.
        if (!(G >= C - draw || Early)) {
            if (!Batched || P10LocalError(Src, Dst, x, y) < 60) return;
        }
        const int G2 = (G >> 7) + 1;
        const int J = std::max(0, (prevN + prevO) / 6 - G2 / 4);
        TP10Stroke s;
        s.Div2 = std::min(5, rng.Rand(J) + 1);
        const uint8_t* sp = OPImageRow(Src, y) + size_t(x) * 3;
        s.R = sp[2];
        s.G = sp[1];
        s.B = sp[0];
        s.r2 = std::min(255, 2 * s.R);
        s.g2 = std::min(255, 2 * s.G);
        s.b2 = std::min(255, 2 * s.B);
        float a;
        // The quarter turn lays the stroke along the edge instead of across it. Without a clear
        // gradient (G below 128) the direction is random.
        if (G2 > 1) a = std::atan2(float(gy), float(gx)) + 1.5707f;
        else a = float(rng.Rand(628)) / 100.0f;
        int N = rng.Rand(G2 / 2 + P / 80) + 2;
        int O = rng.Rand(P / 65) + 1;
        if (Early) {
            N = std::max(20, std::min(BW, N * 180 / 100));
            O = std::max(20, std::min(BH, O * 220 / 100));
        }
        const double ca = std::cos(double(a)), sa = std::sin(double(a));
        const int fx = int(std::floor(ca * N)), fy = int(std::floor(sa * N));
        s.x0 = std::min(W - 1, std::max(0, x - fx));
        s.y0 = std::min(H - 1, std::max(0, y - fy));
        s.x1 = x + fx;
        s.y1 = y + fy;
        if (O >= BH) O = BH - 1;
        s.w = O;
        // Capped at half the brush so that BrushIndex stays inside it: an O of 20 asks for 28.
        s.wx2 = std::min(env.BWdiv2, O * 143 / 100);
        s.wy2 = std::min(env.BHdiv2, O * 143 / 100);
        // Pass 1700 itself has the Early sizes and RowBreak, but not this alpha, the tripled
        // budget or the extension.
        s.AlphaEarly = P > 1700;
        s.RowBreak = Early;
        s.Fine = (P <= A + T3 / 3 + 50) && O <= 25 && N <= 25 && G2 >= 10;
        s.Coarse = !(O < 5 && N < 5 && G2 > 16);
        int budget = O * N;
        if (P > 1700) budget *= 3;
        s.BailT = 500;
        if (P < 1700) P10ExtendStroke(s, Src, x, y, N, ca, sa);
        const int dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        s.steps = int(std::floor(std::sqrt(double(dx) * dx + double(dy) * dy)));
        s.YLo = std::max(0, std::min(s.y0, s.y1) - s.wy2);
        s.YHi = std::min(H - 1, std::max(s.y0, s.y1) + s.wy2 - 1);
        // INT_MAX means no cut. It must be set before the search, which writes the cut only when
        // it finds one.
        s.CutJ = INT_MAX;
        if (s.steps >= 1) {
            const int xlo = std::max(0, std::min(s.x0, s.x1) - s.wx2);
            const int xhi = std::min(W - 1, std::max(s.x0, s.x1) + s.wx2 - 1);
            if (P10BlocksMayCut(blocks, s, xlo, s.YLo, xhi, s.YHi)) P10FindCut(s, env, budget);
        }
        if (Batched) {
            if (count == int(batch.size())) batch.resize(std::max<size_t>(256, 2 * batch.size()));
            batch[size_t(count++)] = s;
            area += int64_t(s.steps) * 2 * s.wy2 * 2 * s.wx2;
        } else {
            P10PaintNow(team, s, env);
        }
        // Only a seed that became a stroke updates these, and the next stroke's Div2 depends on
        // them.
        prevN = N;
        prevO = O;
        ++strokes;
    };

    for (int P = std::min(V2 / 2, 50) + 1800; P >= A; --P) {
        if (P <= 1570) {
            // K is computed afresh for each P, so the tripling does not build up. P 1000 gives 15,
            // or 45 once P is within 500 of A.
            K = (1600 - P) / 40;
            if (P <= A + 500) K *= 3;
        }
        if (P % 2 != 0) continue;
        ++passes;
        const bool Early = P >= 1700, Batched = P < 1500;
        // At least one repetition: K 15 and V2 100 give 37 + 1 = 38.
        const int reps = std::max(0, K * V2 / 40) + 1;
        for (int s = 0; s < S; ++s)
            for (int r = 0; r < reps; ++r) seedStep(P, Early, Batched);
        // The batch must be on Dst before the next pass measures its local errors. In unbatched
        // passes count is 0 and the call returns at once.
        P10PaintBatch(team, batch, count, area, env);
        count = 0;
        area = 0;
        if (Progress) Progress(std::min(99, (1850 - P) * 100 / std::max(1, 1850 - A)), Dst);
    }
    P10PaintBatch(team, batch, count, area, env);
    for (int k = 0; k < 3; ++k) SharpenOPImage(Dst);
    if (Stats) *Stats = {passes, seedSteps, strokes};
}
