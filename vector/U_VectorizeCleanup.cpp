/*
 * Tidies the region map in two passes and then adjusts the palette, all on the shared
 * TVectorizeRun. The sliver sweep gathers perimeters and longest shared borders per region, picks
 * a new colour for thin or tiny regions, then spreads the surrounding colours into their pixels.
 * The chatter pass works on single pixels of a palette index image. Both finish by handing such an
 * image to LabelRegions, because a recoloured region may join its neighbours, and the next sweep
 * starts from that new labelling. The vibrance pass changes palette entries only and leaves the
 * regions alone.
 */
#include "vector/U_VectorizeCleanup.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeLabel.h"
#include "vector/U_VectorizeMerge.h"
#include <algorithm>
#include <unordered_map>

namespace vectorize {

namespace {

// One sweep; false when it decided nothing.
bool SliverSweep(TVectorizeRun& run, int sweep) {
    const int w = run.w, h = run.h, count = run.RegionCount;
    // n1 and n2 are the neighbours with the longest and second longest shared border, len1 and
    // len2 those lengths; -1 means no such neighbour.
    std::vector<int32_t> perim(size_t(count), 0), n1(size_t(count), -1), n2(size_t(count), -1), len1(size_t(count), 0),
        len2(size_t(count), 0);
    const TLabels& label = run.LabelMap;
    // Sides on the image border belong to no boundary edge, so they are added to the perimeter
    // here; a corner pixel counts once for each border it touches.
    for (int x = 0; x < w; ++x) {
        ++perim[size_t(label[size_t(x)])];
        ++perim[size_t(label[size_t(h - 1) * size_t(w) + size_t(x)])];
    }
    for (int y = 0; y < h; ++y) {
        ++perim[size_t(label[size_t(y) * size_t(w)])];
        ++perim[size_t(label[size_t(y) * size_t(w) + size_t(w - 1)])];
    }
    // Shared lengths per pair, smaller label in the upper half of the key.
    std::unordered_map<uint64_t, int32_t> pairs;
    pairs.reserve(size_t(std::min<int64_t>(run.BoundaryEdgeCount, int64_t(count) * 4)) + 16);
    for (int64_t e = 0; e < run.BoundaryEdgeCount; ++e) {
        const int32_t entry = run.BoundaryEdges[size_t(e)];
        // An entry is the pixel index times two, plus one when the edge faces the pixel below
        // instead of the one to the right: 7 is the edge between pixel 3 and the pixel under it.
        const size_t p = size_t(entry >> 1);
        const int32_t a = label[p], b = label[(entry & 1) ? p + size_t(w) : p + 1];
        ++perim[size_t(a)];
        ++perim[size_t(b)];
        ++pairs[(uint64_t(uint32_t(std::min(a, b))) << 32) | uint32_t(std::max(a, b))];
        if (e % 65536 == 0) {
            // A sweep is worth nine units of h rows: one for this edge scan and eight for the
            // reassignment passes.
            ReportStageProgress(run, 54, 4, int64_t(sweep - 1) * 9 * h + int64_t(p) / w, int64_t(18) * h);
            CheckCancellation();
        }
    }
    // Ascending key order: a fixed order for neighbours of equal shared length.
    std::vector<std::pair<uint64_t, int32_t>> sorted(pairs.begin(), pairs.end());
    std::unordered_map<uint64_t, int32_t>().swap(pairs);
    std::sort(sorted.begin(), sorted.end());
    // The comparisons are strict, so with equal lengths the neighbour offered first keeps its
    // place; in the sorted key order that is the one with the smaller label.
    auto offer = [&](int y, int x, int32_t c) {
        if (c > len1[size_t(y)]) {
            n2[size_t(y)] = n1[size_t(y)];
            len2[size_t(y)] = len1[size_t(y)];
            n1[size_t(y)] = x;
            len1[size_t(y)] = c;
        } else if (c > len2[size_t(y)]) {
            n2[size_t(y)] = x;
            len2[size_t(y)] = c;
        }
    };
    for (const auto& [key, c] : sorted) {
        const int a = int(key >> 32), b = int(key & 0xFFFFFFFFu);
        // A masked region is not offered as a neighbour, so its colour cannot spread, but the
        // shared border still counts in the perimeter.
        if (run.RegionPal[size_t(b)] != kMasked) offer(a, b, c);
        if (run.RegionPal[size_t(a)] != kMasked) offer(b, a, c);
    }
    std::vector<std::pair<uint64_t, int32_t>>().swap(sorted);

    // Decisions go to a copy, so the first loop judges every region by the colours from before the
    // sweep, whatever the order of the labels.
    std::vector<uint8_t> newPal = run.RegionPal;
    std::vector<uint8_t> changed(size_t(count), 0);
    std::vector<float> score(size_t(count), 0.0f);
    std::vector<int32_t> samePair;
    bool any = false;
    auto logDecision = [&](int s, int colA, int colB, float dAC, float dCB, float dAB, int chose) {
        if (!run.DumpsOn()) return;
        run.SliverDump.append(QString::asprintf("%d;%s;%d;%d;%s;%d;%s;%d;%.0f;%.0f;%.0f;%s", sweep,
                                                qPrintable(PaletteRgbText(run, run.RegionPal[size_t(s)])), run.RegionArea[size_t(s)],
                                                perim[size_t(s)], qPrintable(PaletteRgbText(run, colA)), len1[size_t(s)],
                                                qPrintable(PaletteRgbText(run, colB)), len2[size_t(s)], double(dAC), double(dCB),
                                                double(dAB), qPrintable(PaletteRgbText(run, chose))));
    };
    for (int s = 0; s < count; ++s) {
        const int C = run.RegionPal[size_t(s)];
        if (C == kMasked || C >= run.PalCount || n1[size_t(s)] < 0 || n2[size_t(s)] < 0) continue;
        // Thin means an area below 1.25 times the perimeter. A strip of 2 x 50 has area 100 and
        // perimeter 104, and 400 < 520 passes; a block of 20 x 20 has 400 and 80, and 1600 < 400
        // fails.
        if (!(int64_t(4) * run.RegionArea[size_t(s)] < int64_t(5) * perim[size_t(s)] || run.RegionArea[size_t(s)] < run.MinArea))
            continue;
        const int A = run.RegionPal[size_t(n1[size_t(s)])], B = run.RegionPal[size_t(n2[size_t(s)])];
        const float dAC = PaletteDistance(run, A, C), dCB = PaletteDistance(run, C, B);
        // With the same colour on both sides there is no side to choose, and either neighbour may
        // still be recoloured in this loop, so the region waits for the second loop.
        if (A == B) {
            samePair.push_back(s);
            continue;
        }
        const float dAB = PaletteDistance(run, A, B);
        // C has to lie roughly between two clearly different colours: with dAB = 100 the detour
        // over C may be at most 125.
        if (dAB < 30.0f || dAC + dCB > 1.25f * dAB || LineDistance(run, A, B, C) > 45.0f) continue;
        const int T = dAC <= dCB ? A : B, O = dAC <= dCB ? B : A;
        // A saturated colour does not go to the nearer side when its chroma fits the other side
        // better by more than 0.03.
        if (PaletteSaturation(run, C) > 0.25f && ChromaDistance(run, C, T) > ChromaDistance(run, C, O) + 0.03f) continue;
        newPal[size_t(s)] = uint8_t(T);
        // The larger distance becomes the limit for the pixels, so each of them may take either A
        // or B, not only T.
        score[size_t(s)] = std::max(dAC, dCB);
        changed[size_t(s)] = 1;
        any = true;
        logDecision(s, A, B, dAC, dCB, dAB, T);
    }
    for (const int s : samePair) {
        // Reads the colours decided so far: both neighbours must still agree after the first loop,
        // and earlier regions of this loop count with their new colour.
        const int W = newPal[size_t(n1[size_t(s)])];
        if (W != newPal[size_t(n2[size_t(s)])] || W == run.RegionPal[size_t(s)]) continue;
        const float d = PaletteDistance(run, W, run.RegionPal[size_t(s)]);
        if (d >= 165.0f) continue;
        newPal[size_t(s)] = uint8_t(W);
        score[size_t(s)] = d;
        changed[size_t(s)] = 1;
        any = true;
        logDecision(s, W, W, d, d, 0.0f, W);
    }
    if (!any) return false;

    // Pixel reassignment: each open pixel takes the nearest settled neighbour colour within its
    // region's score; pixels settled in a pass are sources from the next pass on.
    const size_t n = run.Pixels();
    // keep marks settled pixels that may serve as sources; done holds those assigned in the
    // current pass back until it ends, so the result does not depend on the scan order.
    TBytes newIdx(n), keep(n), done(n);
    std::vector<int32_t> open;
    for (size_t p = 0; p < n; ++p) {
        const int32_t L = label[p];
        keep[p] = !changed[size_t(L)];
        newIdx[p] = run.RegionPal[size_t(L)];
        done[p] = 0;
        if (changed[size_t(L)]) open.push_back(int32_t(p));
    }
    // Colours advance one pixel per pass from each side, so eight passes fill a ribbon up to 16
    // pixels wide; a pixel not reached keeps its old colour.
    for (int k = 1; k <= 8; ++k) {
        ReportStageProgress(run, 54, 4, (int64_t(sweep - 1) * 9 + k) * h, int64_t(18) * h);
        CheckCancellation();
        bool assigned = false;
        for (const int32_t pi : open) {
            const size_t p = size_t(pi);
            const int x = int(p % size_t(w)), y = int(p / size_t(w));
            const int own = run.RegionPal[size_t(label[p])];
            const float limit = score[size_t(label[p])];
            int best = -1;
            float bestD = 0;
            auto look = [&](size_t q) {
                if (!keep[q] || newIdx[q] == kMasked) return;
                // Measured against the old colour of the pixel's region; on a tie the first source
                // wins, in the order left, right, above, below.
                const float d = PaletteDistance(run, newIdx[q], own);
                if (d <= limit && (best < 0 || d < bestD)) {
                    best = newIdx[q];
                    bestD = d;
                }
            };
            if (x > 0) look(p - 1);
            if (x + 1 < w) look(p + 1);
            if (y > 0) look(p - size_t(w));
            if (y + 1 < h) look(p + size_t(w));
            if (best >= 0) {
                newIdx[p] = uint8_t(best);
                done[p] = 1;
                assigned = true;
            }
        }
        if (!assigned) break;
        size_t kept = 0;
        // Settles this pass's pixels and closes the gaps in the open list in place, keeping its
        // order.
        for (const int32_t pi : open) {
            if (done[size_t(pi)]) {
                keep[size_t(pi)] = 1;
                done[size_t(pi)] = 0;
            } else {
                open[kept++] = pi;
            }
        }
        open.resize(kept);
    }
    std::vector<int32_t>().swap(open);
    Release(keep);
    Release(done);
    LabelRegions(run, newIdx.data());
    CheckCancellation();
    return true;
}

}  // namespace

void SliverCleanup(TVectorizeRun& run) {
    if (run.RegionCount <= 1) return;
    for (int sweep = 1; sweep <= 4; ++sweep)
        if (!SliverSweep(run, sweep)) break;
    SaveSliverDump(run);
}

void ChatterCleanup(TVectorizeRun& run) {
    const int w = run.w, h = run.h;
    TBytes idx(run.Pixels());
    // Each row writes only its own part of idx, so the rows can run in parallel.
    ParallelFor(0, h, [&](int y) {
        const size_t o = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) idx[o + size_t(x)] = run.RegionPal[size_t(run.LabelMap[o + size_t(x)])];
    });
    uint8_t* ch = idx.data();
    bool flipped = false;
    // Blocks overlap and see the flips made before them, so this loop has to stay serial and in
    // raster order.
    for (int y = 0; y + 1 < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            const uint8_t a = ch[p], b = ch[p + 1];
            // Only the pattern a b over b a goes on, such as 3 7 over 7 3.
            if (a == b || ch[p + size_t(w) + 1] != a || ch[p + size_t(w)] != b || a == kMasked || b == kMasked) continue;
            const size_t q4[4] = {p, p + 1, p + size_t(w), p + size_t(w) + 1};
            int bestK = -1, bestCost = 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t own = ch[q4[k]], other = own == a ? b : a;
                // The extra colour error of giving this pixel the other colour; it is negative
                // when the pixel is closer to that colour.
                const int cost = PixelDistance(run, q4[k], other) - PixelDistance(run, q4[k], own);
                if (bestK < 0 || cost < bestCost) {
                    bestK = k;
                    bestCost = cost;
                }
            }
            // A block whose cheapest flip still costs 18000 or more stays a checkerboard.
            if (bestCost < 18000) {
                uint8_t& v = ch[q4[bestK]];
                v = v == a ? b : a;
                flipped = true;
            }
        }
        if (y % 256 == 0) {
            ReportStageProgress(run, 59, 1, y, h);
            CheckCancellation();
        }
    }
    if (flipped) LabelRegions(run, idx.data());
}

void PaletteVibrance(TVectorizeRun& run) {
    for (int i = 0; i < kMaxPalette; ++i) {
        const double R = run.PalR[size_t(i)], G = run.PalG[size_t(i)], B = run.PalB[size_t(i)];
        const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
        const double M = std::max({R, G, B});
        // Black has no saturation to measure, and M is the divisor below.
        if (M <= 0) continue;
        const double m = std::min({R, G, B});
        const double s = (M - m) / M;
        // The duller the colour, the stronger the push away from its luma Y. For (150, 100, 100),
        // Y is 114.95, s is 1/3 and k is 1.233, which gives (158, 97, 97). A pure grey stays as it
        // is because c - Y is zero.
        double k = 1.0 + 0.35 * (1.0 - s);
        // Lowers k until the brightest channel just reaches 255, so that clamping does not shift
        // the hue.
        for (const double c : {R, G, B})
            if (c > Y && Y + (c - Y) * k > 255.0) k = std::min(k, (255.0 - Y) / (c - Y));
        k = std::max(k, 1.0);
        auto out = [&](double c) { return uint8_t(platform::RoundI(std::clamp(Y + (c - Y) * k, 0.0, 255.0))); };
        run.PalR[size_t(i)] = out(R);
        run.PalG[size_t(i)] = out(G);
        run.PalB[size_t(i)] = out(B);
    }
}

}  // namespace vectorize
