/*
 * Reduces the prefiltered colours to a palette and gives each pixel an entry. BuildHistogram sums
 * counts, colours and squared colours per cell; BuildPalette turns these into cumulative sums,
 * splits the colour cube into boxes, appends accents and stores the entry of each cell in WuTag.
 * QuantiseAndVote then reads WuTag to fill IndexMap and lets neighbouring pixels correct it, so it
 * has to follow BuildPalette. The histogram and the look-up must use the same pixel test and the
 * same cell function, or pixels land in cells that were not mapped from their colours.
 */
#include "vector/U_VectorizeQuantise.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace vectorize {

THistogram BuildHistogram(const TVectorizeRun& run) {
    THistogram hist;
    for (auto& a : hist) a.assign(kHistCells, 0.0);
    double* wt = hist[0].data();
    double* mr = hist[1].data();
    double* mg = hist[2].data();
    double* mb = hist[3].data();
    double* m2 = hist[4].data();
    const size_t n = run.Pixels();
    for (size_t p = 0; p < n; ++p) {
        // Must stay the same test as in IndexLookupRow. A pixel of alpha 0 has no colour to
        // recover.
        if (Alpha(run.SrcBuf[p]) < 128 || Alpha(run.RGBBuf[p]) == 0) continue;
        const TRgb c = Unpremultiply(run.RGBBuf[p]);
        const int cell = HistCell(c.R, c.G, c.B);
        wt[cell] += 1;
        mr[cell] += c.R;
        mg[cell] += c.G;
        mb[cell] += c.B;
        // The squared lengths let Variance find the spread of a box without visiting the pixels
        // again.
        m2[cell] += double(c.R * c.R + c.G * c.G + c.B * c.B);
        if (p % 1048576 == 0) CheckCancellation();
    }
    CheckCancellation();
    return hist;
}

namespace {

// Lower bounds are exclusive and upper bounds inclusive, so r0 = 0 and r1 = 32 cover levels 1 to
// 32. vol is the number of cells, not of pixels.
struct TBox {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0, vol = 0;
};
enum Axis { kRed, kGreen, kBlue };

// Each axis has 33 positions, and 1089 = 33 * 33. Colours use levels 1 to 32; position 0 stays
// zero so that the cumulative sums can be read at a lower bound of 0.
inline int Ix(int r, int g, int b) { return r * 1089 + g * 33 + b; }

// Sum of a cumulative array over a box.
double Vol(const TBox& c, const double* m) {
    // Adds and subtracts the eight corners so that just the cells inside the box remain. This
    // holds only after BuildPalette has made the arrays cumulative.
    return m[Ix(c.r1, c.g1, c.b1)] - m[Ix(c.r1, c.g1, c.b0)] - m[Ix(c.r1, c.g0, c.b1)] + m[Ix(c.r1, c.g0, c.b0)] -
           m[Ix(c.r0, c.g1, c.b1)] + m[Ix(c.r0, c.g1, c.b0)] + m[Ix(c.r0, c.g0, c.b1)] - m[Ix(c.r0, c.g0, c.b0)];
}
// The part of Vol that depends on the lower bound along dir.
double Bottom(const TBox& c, Axis dir, const double* m) {
    // Bottom plus Top at the upper bound equals Vol. Bottom does not depend on the cut position,
    // so Maximize computes it once per axis.
    switch (dir) {
        case kRed:
            return -m[Ix(c.r0, c.g1, c.b1)] + m[Ix(c.r0, c.g1, c.b0)] + m[Ix(c.r0, c.g0, c.b1)] - m[Ix(c.r0, c.g0, c.b0)];
        case kGreen:
            return -m[Ix(c.r1, c.g0, c.b1)] + m[Ix(c.r1, c.g0, c.b0)] + m[Ix(c.r0, c.g0, c.b1)] - m[Ix(c.r0, c.g0, c.b0)];
        default:
            return -m[Ix(c.r1, c.g1, c.b0)] + m[Ix(c.r1, c.g0, c.b0)] + m[Ix(c.r0, c.g1, c.b0)] - m[Ix(c.r0, c.g0, c.b0)];
    }
}
// The part of Vol with the upper bound along dir moved to pos.
double Top(const TBox& c, Axis dir, int pos, const double* m) {
    switch (dir) {
        case kRed:
            return m[Ix(pos, c.g1, c.b1)] - m[Ix(pos, c.g1, c.b0)] - m[Ix(pos, c.g0, c.b1)] + m[Ix(pos, c.g0, c.b0)];
        case kGreen:
            return m[Ix(c.r1, pos, c.b1)] - m[Ix(c.r1, pos, c.b0)] - m[Ix(c.r0, pos, c.b1)] + m[Ix(c.r0, pos, c.b0)];
        default:
            return m[Ix(c.r1, c.g1, pos)] - m[Ix(c.r1, c.g0, pos)] - m[Ix(c.r0, c.g1, pos)] + m[Ix(c.r0, c.g0, pos)];
    }
}

// Borrowed pointers into BuildPalette's local histogram, valid as long as those vectors live and
// keep their size.
struct TMoments {
    const double *wt, *mr, *mg, *mb, *m2;
};

// The summed squared deviation, not divided by the weight, so heavy boxes are split sooner. Values
// 10 and 20 of weight 1 in one channel give 500 - 900 / 2 = 50. The box must have weight; Cut
// produces no half without it.
double Variance(const TBox& c, const TMoments& m) {
    const double dr = Vol(c, m.mr), dg = Vol(c, m.mg), db = Vol(c, m.mb);
    return Vol(c, m.m2) - (dr * dr + dg * dg + db * db) / Vol(c, m.wt);
}

// Finds the cut that leaves the least variance in the two halves. The sum of squares is the same
// for every cut, so it is enough to maximise squared sum over weight. For reds 10, 20 and 40 of
// weight 1, cutting after 20 scores 450 + 1600 = 2050 and cutting after 10 scores 100 + 1800 =
// 1900, so the first wins. cut is -1 when no position has weight on both sides.
double Maximize(const TBox& c, Axis dir, int first, int last, int& cut, double wr, double wg, double wb, double ww,
                const TMoments& m) {
    const double baseR = Bottom(c, dir, m.mr), baseG = Bottom(c, dir, m.mg), baseB = Bottom(c, dir, m.mb),
                 baseW = Bottom(c, dir, m.wt);
    double best = 0.0;
    cut = -1;
    // last is excluded, which leaves at least one layer for the upper half.
    for (int i = first; i < last; ++i) {
        double hr = baseR + Top(c, dir, i, m.mr), hg = baseG + Top(c, dir, i, m.mg), hb = baseB + Top(c, dir, i, m.mb);
        double hw = baseW + Top(c, dir, i, m.wt);
        if (hw == 0) continue;
        double score = (hr * hr + hg * hg + hb * hb) / hw;
        // The upper half is the whole box minus the lower half, so it needs no further look-ups.
        hr = wr - hr;
        hg = wg - hg;
        hb = wb - hb;
        hw = ww - hw;
        if (hw == 0) continue;
        score += (hr * hr + hg * hg + hb * hb) / hw;
        if (score > best) {
            best = score;
            cut = i;
        }
    }
    return best;
}

// Shrinks a to the lower half and puts the upper half into b. On false both are unchanged.
bool Cut(TBox& a, TBox& b, const TMoments& m) {
    const double wr = Vol(a, m.mr), wg = Vol(a, m.mg), wb = Vol(a, m.mb), ww = Vol(a, m.wt);
    int cr, cg, cb;
    const double maxr = Maximize(a, kRed, a.r0 + 1, a.r1, cr, wr, wg, wb, ww, m);
    const double maxg = Maximize(a, kGreen, a.g0 + 1, a.g1, cg, wr, wg, wb, ww, m);
    const double maxb = Maximize(a, kBlue, a.b0 + 1, a.b1, cb, wr, wg, wb, ww, m);
    Axis dir;
    if (maxr >= maxg && maxr >= maxb) {
        dir = kRed;
        // Red is the only axis that needs this test. Green or blue is chosen only with a score
        // above another axis, hence above zero, and a positive score has set its cut.
        if (cr < 0) return false;
    } else if (maxg >= maxr && maxg >= maxb) {
        dir = kGreen;
    } else {
        dir = kBlue;
    }
    // b takes the upper corner before a's bound moves to the cut.
    b.r1 = a.r1;
    b.g1 = a.g1;
    b.b1 = a.b1;
    switch (dir) {
        case kRed:
            // The cut layer belongs to a: a cut at 12 in 0 to 32 gives levels 1 to 12 and 13 to
            // 32.
            b.r0 = a.r1 = cr;
            b.g0 = a.g0;
            b.b0 = a.b0;
            break;
        case kGreen:
            b.g0 = a.g1 = cg;
            b.r0 = a.r0;
            b.b0 = a.b0;
            break;
        case kBlue:
            b.b0 = a.b1 = cb;
            b.r0 = a.r0;
            b.g0 = a.g0;
            break;
    }
    a.vol = (a.r1 - a.r0) * (a.g1 - a.g0) * (a.b1 - a.b0);
    b.vol = (b.r1 - b.r0) * (b.g1 - b.g0) * (b.b1 - b.b0);
    return true;
}

inline uint8_t MeanByte(double sum, double weight) { return ClampByte(int(platform::Round(sum / weight))); }

struct TCandidate {
    int r, g, b;
    THueChroma hc;
    float s;
    int best;  // smallest CandidateDistance to the palette so far
    bool used = false;
};

// Falls from 23400 for greys to 9000 at full saturation, so vivid colours may lie closer to the
// palette and still become accents.
inline double AccentThreshold(float s) { return (1.3 - 0.8 * double(s)) * 18000.0; }

}  // namespace

bool HueClash(const TVectorizeRun& run, const THueChroma& hc, int k) {
    // Below a chroma of 40 the hue says little, so such colours do not clash with anything.
    if (hc.Chroma < 40) return false;
    const THueChroma e = HueAndChroma(run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
    if (e.Chroma < 40) return false;
    float d = std::fabs(hc.Hue - e.Hue);
    // Hue is circular: 350 and 10 differ by 340, which becomes 20 and is just no clash.
    if (d > 180) d = 360 - d;
    return d > 20;
}

int CandidateDistance(const TVectorizeRun& run, int r, int g, int b, const THueChroma& hc, int k) {
    const int e = ColourDistSq(r, g, b, run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
    bool clash = HueClash(run, hc, k);
    if (!clash && hc.Chroma >= 40) {
        const THueChroma ek = HueAndChroma(run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
        // An entry much duller than the colour counts as a clash as well: a chroma of 100 clashes
        // with entries below 60.
        clash = 0.6 * double(hc.Chroma) > double(ek.Chroma);
    }
    // 54000 lies above the highest accent threshold, 23400, so a clashing entry cannot keep an
    // accent out.
    return clash ? std::max(e, 54000) : e;
}

void BuildPalette(TVectorizeRun& run) {
    const int target = std::clamp(run.ColourTarget, 1, kMaxPalette);
    THistogram hist = run.CachedHist[0].size() == size_t(kHistCells) ? run.CachedHist : BuildHistogram(run);
    // Copied before the weighting below, since the palette means, the accents and the final
    // mapping need true pixel counts.
    const std::vector<double> rawW = hist[0], rawR = hist[1], rawG = hist[2], rawB = hist[3];
    // Square-root weights: a cell weighs sqrt(count) pixels, its mean and variance unchanged.
    for (int i = 0; i < kHistCells; ++i) {
        const double wgt = hist[0][size_t(i)];
        if (wgt > 0) {
            // A cell of 10000 pixels is scaled by 0.01 and weighs 100. All five sums get the same
            // factor, which keeps the mean.
            const double f = std::sqrt(wgt) / wgt;
            for (auto& a : hist) a[size_t(i)] *= f;
        }
    }
    // Cumulative moments.
    for (auto& m : hist) {
        double* a = m.data();
        // Works in place: line sums along blue, area adds the green rows so far, and the previous
        // red plane adds the rest. Red has to rise, because plane r - 1 must already be
        // cumulative.
        for (int r = 1; r <= 32; ++r) {
            double area[33] = {};
            for (int g = 1; g <= 32; ++g) {
                double line = 0;
                for (int b = 1; b <= 32; ++b) {
                    const int ind = Ix(r, g, b);
                    line += a[ind];
                    area[b] += line;
                    a[ind] = a[ind - 1089] + area[b];
                }
            }
        }
    }
    CheckCancellation();
    const TMoments mom{hist[0].data(), hist[1].data(), hist[2].data(), hist[3].data(), hist[4].data()};
    std::array<TBox, kMaxPalette> box{};
    std::array<double, kMaxPalette> vv{};
    box[0] = {0, 32, 0, 32, 0, 32, 32 * 32 * 32};
    int next = 0, n = 1;
    // Splits the box of the greatest variance until the target is reached or no box has any
    // variance left, so a picture of few colours gets fewer entries.
    while (n < target) {
        if (Cut(box[size_t(next)], box[size_t(n)], mom)) {
            // A single cell cannot be split, so its variance is set to 0 and it is not chosen
            // again.
            vv[size_t(next)] = box[size_t(next)].vol > 1 ? Variance(box[size_t(next)], mom) : 0.0;
            vv[size_t(n)] = box[size_t(n)].vol > 1 ? Variance(box[size_t(n)], mom) : 0.0;
            ++n;
        } else {
            // Marks a box without a possible cut as finished; n does not grow.
            vv[size_t(next)] = 0.0;
        }
        next = 0;
        double best = vv[0];
        for (int k = 1; k < n; ++k)
            if (vv[size_t(k)] > best) {
                best = vv[size_t(k)];
                next = k;
            }
        if (best <= 0.0) break;
    }
    run.PalCount = n;
    run.WuTag.assign(kHistCells, 0);
    run.PalR.fill(0);
    run.PalG.fill(0);
    run.PalB.fill(0);
    for (int k = 0; k < n; ++k) {
        const TBox& c = box[size_t(k)];
        double sw = 0, sr = 0, sg = 0, sb = 0;
        for (int r = c.r0 + 1; r <= c.r1; ++r)
            for (int g = c.g0 + 1; g <= c.g1; ++g)
                for (int b = c.b0 + 1; b <= c.b1; ++b) {
                    const int i = Ix(r, g, b);
                    // Empty cells are tagged too and keep this box entry, as the final mapping
                    // visits occupied cells only.
                    run.WuTag[size_t(i)] = uint8_t(k);
                    sw += rawW[size_t(i)];
                    sr += rawR[size_t(i)];
                    sg += rawG[size_t(i)];
                    sb += rawB[size_t(i)];
                }
        if (sw > 0) {
            run.PalR[size_t(k)] = MeanByte(sr, sw);
            run.PalG[size_t(k)] = MeanByte(sg, sw);
            run.PalB[size_t(k)] = MeanByte(sb, sw);
        } else {
            // With no participating pixel the whole cube stays one box, and its entry becomes mid
            // grey.
            run.PalR[size_t(k)] = run.PalG[size_t(k)] = run.PalB[size_t(k)] = 128;
        }
    }
    int size = n;
    // Accents: well-supported cells far from every Wu colour, the most distant and saturated first.
    if (n < kMaxPalette) {
        // A target of 12 allows 4 accents. The least is 2, unless fewer entries are free.
        const int E = std::min(std::max(2, target / 3), kMaxPalette - n);
        double total = 0;
        for (int i = 0; i < kHistCells; ++i) total += rawW[size_t(i)];
        // An accent needs at least 8 pixels, or 30 in a picture of a million.
        const double support = double(std::max<int64_t>(8, platform::Round(3e-5 * total)));
        std::vector<TCandidate> cand;
        for (int r = 1; r <= 32; ++r)
            for (int g = 1; g <= 32; ++g)
                for (int b = 1; b <= 32; ++b) {
                    if (rawW[size_t(Ix(r, g, b))] <= 0) continue;
                    double sw = 0, sr = 0, sg = 0, sb = 0;
                    // Counts the adjoining cells as well, so a small detail spread over a cell
                    // border still finds support.
                    for (int rr = std::max(1, r - 1); rr <= std::min(32, r + 1); ++rr)
                        for (int gg = std::max(1, g - 1); gg <= std::min(32, g + 1); ++gg)
                            for (int bb = std::max(1, b - 1); bb <= std::min(32, b + 1); ++bb) {
                                const size_t i = size_t(Ix(rr, gg, bb));
                                sw += rawW[i];
                                sr += rawR[i];
                                sg += rawG[i];
                                sb += rawB[i];
                            }
                    if (sw < support) continue;
                    TCandidate c;
                    c.r = MeanByte(sr, sw);
                    c.g = MeanByte(sg, sw);
                    c.b = MeanByte(sb, sw);
                    const int mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
                    c.s = float(mx - mn) / float(std::max(mx, 1));
                    c.hc = HueAndChroma(c.r, c.g, c.b);
                    c.best = INT_MAX;
                    for (int k = 0; k < n; ++k) c.best = std::min(c.best, CandidateDistance(run, c.r, c.g, c.b, c.hc, k));
                    // Distances can only shrink as accents are added, so a candidate that fails
                    // here could not qualify later.
                    if (double(c.best) >= AccentThreshold(c.s)) cand.push_back(c);
                }
        for (int pick = 0; pick < E; ++pick) {
            int win = -1;
            double winScore = 0;
            for (size_t i = 0; i < cand.size(); ++i) {
                TCandidate& c = cand[i];
                if (c.used) continue;
                // The smallest distance to the palette, updated with the accent added last.
                if (size > n) c.best = std::min(c.best, CandidateDistance(run, c.r, c.g, c.b, c.hc, size - 1));
                if (double(c.best) < AccentThreshold(c.s)) {
                    c.used = true;
                    continue;
                }
                // At equal distance a fully saturated colour scores five times as much as a grey
                // one, 1.25 against 0.25.
                const double score = double(c.best) * (double(c.s) + 0.25);
                if (win < 0 || score > winScore) {
                    win = int(i);
                    winScore = score;
                }
            }
            if (win < 0) break;
            TCandidate& c = cand[size_t(win)];
            run.PalR[size_t(size)] = uint8_t(c.r);
            run.PalG[size_t(size)] = uint8_t(c.g);
            run.PalB[size_t(size)] = uint8_t(c.b);
            ++size;
            c.used = true;
        }
    }
    // PalCount keeps the number of box entries; PalSize includes the accents behind them.
    run.PalSize = size;
    // Final mapping: each occupied cell to the nearest entry whose hue does not clash with it.
    std::array<THueChroma, kMaxPalette> palHc;
    for (int k = 0; k < size; ++k) palHc[size_t(k)] = HueAndChroma(run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
    // Replaces the box tags, because a cell can lie closer to an accent or to another box's mean
    // than to its own.
    for (int r = 1; r <= 32; ++r)
        for (int g = 1; g <= 32; ++g)
            for (int b = 1; b <= 32; ++b) {
                const size_t i = size_t(Ix(r, g, b));
                const double sw = rawW[i];
                if (sw <= 0) continue;
                const int cr = MeanByte(rawR[i], sw), cg = MeanByte(rawG[i], sw), cb = MeanByte(rawB[i], sw);
                const THueChroma hc = HueAndChroma(cr, cg, cb);
                int bestFree = -1, bestFreeD = 0, bestAll = -1, bestAllD = 0;
                for (int k = 0; k < size; ++k) {
                    const int d = ColourDistSq(cr, cg, cb, run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
                    if (bestAll < 0 || d < bestAllD) {
                        bestAll = k;
                        bestAllD = d;
                    }
                    bool clash = false;
                    // Same rule as HueClash, with the entries' hues computed once instead of for
                    // each cell.
                    if (hc.Chroma >= 40 && palHc[size_t(k)].Chroma >= 40) {
                        float dh = std::fabs(hc.Hue - palHc[size_t(k)].Hue);
                        if (dh > 180) dh = 360 - dh;
                        clash = dh > 20;
                    }
                    if (!clash && (bestFree < 0 || d < bestFreeD)) {
                        bestFree = k;
                        bestFreeD = d;
                    }
                }
                // If the hue clashes with every entry, the nearest one is taken regardless.
                run.WuTag[i] = uint8_t(bestFree >= 0 ? bestFree : bestAll);
            }
}

void IndexLookupRow(TVectorizeRun& run, int y) {
    const size_t o = size_t(y) * size_t(run.w);
    for (int x = 0; x < run.w; ++x) {
        const size_t p = o + size_t(x);
        if (Alpha(run.SrcBuf[p]) >= 128 && Alpha(run.RGBBuf[p]) != 0) {
            const TRgb c = Unpremultiply(run.RGBBuf[p]);
            run.IndexMap[p] = run.WuTag[size_t(HistCell(c.R, c.G, c.B))];
        } else {
            run.IndexMap[p] = kMasked;
        }
    }
}

// Moves a pixel to the entry that dominates around it. A pixel with its own index on two opposite
// sides is skipped, which is what keeps thin lines.
void HysteresisRow(TVectorizeRun& run, int y) {
    const int w = run.w;
    const ptrdiff_t W = w;
    const ptrdiff_t off[8] = {-W - 1, -W, -W + 1, -1, 1, W - 1, W, W + 1};
    const uint8_t* src = run.HystSrc.data();
    for (int x = 1; x < w - 1; ++x) {
        const ptrdiff_t p = ptrdiff_t(y) * W + x;
        const uint8_t n = src[p];
        if (n == kMasked) continue;
        uint8_t nb[8];
        for (int k = 0; k < 8; ++k) nb[k] = src[p + off[k]];
        // Opposite pairs: NW-SE, N-S, NE-SW, W-E.
        if ((nb[0] == n && nb[7] == n) || (nb[1] == n && nb[6] == n) || (nb[2] == n && nb[5] == n) ||
            (nb[3] == n && nb[4] == n))
            continue;
        int same = 0;
        int votes[kMaxPalette] = {};
        bool any = false;
        for (int k = 0; k < 8; ++k) {
            if (nb[k] == n)
                ++same;
            else if (nb[k] != kMasked && nb[k] < kMaxPalette) {
                ++votes[nb[k]];
                any = true;
            }
        }
        if (!any) continue;
        const TRgb c = Unpremultiply(run.RGBBuf[size_t(p)]);
        const int o = ColourDistSq(c.R, c.G, c.B, run.PalR[n], run.PalG[n], run.PalB[n]);
        int win = -1, winVotes = 0;
        for (int l = 0; l < kMaxPalette; ++l) {
            if (votes[l] == 0 || l == n) continue;
            // A new entry may be at most 9000 further from the pixel's colour than the present
            // one, so votes cannot force a clearly wrong colour. With o = 1000 the limit is 10000.
            if (ColourDistSq(c.R, c.G, c.B, run.PalR[size_t(l)], run.PalG[size_t(l)], run.PalB[size_t(l)]) - o > 9000)
                continue;
            // On equal votes the lowest index wins.
            if (votes[l] > winVotes) {
                win = l;
                winVotes = votes[l];
            }
        }
        // With 2 neighbours of its own entry a pixel needs 4 votes to change. Votes come from
        // HystSrc, so the order of the rows does not affect the result.
        if (win >= 0 && winVotes >= same + 2) run.IndexMap[size_t(p)] = uint8_t(win);
    }
}

void QuantiseAndVote(TVectorizeRun& run) {
    run.IndexMap.resize(run.Pixels());
    ParallelFor(0, run.h, [&](int y) { IndexLookupRow(run, y); });
    Release(run.WuTag);
    // The vote needs the indices as they were before any pixel changed.
    run.HystSrc = run.IndexMap;
    if (run.w >= 3 && run.h >= 3) ParallelFor(1, run.h - 1, [&](int y) { HysteresisRow(run, y); });
    Release(run.HystSrc);
}

}  // namespace vectorize
