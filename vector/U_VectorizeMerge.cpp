/*
 * Absorbs regions below a minimum area into a neighbour, and supplies the palette colour measures
 * that this choice rests on. Each pass walks the boundary edge list to collect, for every small
 * region, its neighbours with their shared border and colour distance, then picks a target and
 * joins the two in a union-find forest. Passes repeat until nothing merges or the pass limit is
 * reached. The label map stays untouched meanwhile; at the end the surviving palette indices are
 * painted into a new index map, and LabelRegions rebuilds all region data from it.
 */
#include "vector/U_VectorizeMerge.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeLabel.h"
#include <algorithm>
#include <cmath>

namespace vectorize {

float PaletteDistance(const TVectorizeRun& run, int a, int b) {
    return float(std::sqrt(double(ColourDistSq(run.PalR[size_t(a)], run.PalG[size_t(a)], run.PalB[size_t(a)],
                                               run.PalR[size_t(b)], run.PalG[size_t(b)], run.PalB[size_t(b)]))));
}

float ChromaDistance(const TVectorizeRun& run, int a, int b) {
    auto chroma = [&run](int k, float& x, float& y) {
        const float r = run.PalR[size_t(k)], g = run.PalG[size_t(k)], bl = run.PalB[size_t(k)];
        // The added 1 keeps black from dividing by zero. Brightness mostly cancels out: white
        // gives about (0.333, 0.333) and black (0, 0).
        const float s = r + g + bl + 1.0f;
        x = r / s;
        y = g / s;
    };
    float xa, ya, xb, yb;
    chroma(a, xa, ya);
    chroma(b, xb, yb);
    const float dx = xa - xb, dy = ya - yb;
    return std::sqrt(dx * dx + dy * dy);
}

float PaletteSaturation(const TVectorizeRun& run, int k) {
    const int r = run.PalR[size_t(k)], g = run.PalG[size_t(k)], b = run.PalB[size_t(k)];
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // Black gives 0 through the added 1, and the result stays below 1: (200, 80, 80) gives 120 /
    // 201, about 0.6.
    return float(mx - mn) / float(mx + 1);
}

float PaletteHue(const TVectorizeRun& run, int k) {
    return HueAndChroma(run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]).Hue;
}

bool ColoursDiffer(const TVectorizeRun& run, int a, int b) {
    if (PaletteSaturation(run, a) > 0.5f && PaletteSaturation(run, b) > 0.5f) {
        float d = std::fabs(PaletteHue(run, a) - PaletteHue(run, b));
        // Hue is circular: 350 and 10 are 340 apart at first, then 20.
        if (d > 180) d = 360 - d;
        return d > 60;
    }
    return ChromaDistance(run, a, b) > 0.5f;
}

// Distance of colour c from the endless line through a and b, with squared channel weights 2, 4
// and 3. For a = (0, 0, 0), b = (100, 0, 0) and c = (50, 10, 0) t is 0.5 and the green offset of
// 10 gives 20.
float LineDistance(const TVectorizeRun& run, int a, int b, int c) {
    const float k[3] = {1.4142135624f, 2.0f, 1.7320508076f};
    auto pt = [&](int i, float out[3]) {
        out[0] = k[0] * float(run.PalR[size_t(i)]);
        out[1] = k[1] * float(run.PalG[size_t(i)]);
        out[2] = k[2] * float(run.PalB[size_t(i)]);
    };
    float A[3], B[3], C[3];
    pt(a, A);
    pt(b, B);
    pt(c, C);
    float u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = B[i] - A[i];
        v[i] = C[i] - A[i];
    }
    const float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    // Equal colours span no line; returning 0 also avoids the division by zero below.
    if (uu < 1.0f) return 0.0f;
    const float t = (v[0] * u[0] + v[1] * u[1] + v[2] * u[2]) / uu;
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
        const float e = v[i] - t * u[i];
        d2 += e * e;
    }
    return std::sqrt(d2);
}

// The result is squared, unlike that of PaletteDistance, so the two cannot share a threshold.
int PixelDistance(const TVectorizeRun& run, size_t p, int k) {
    const TRgb c = Unpremultiply(run.RGBBuf[p]);
    return ColourDistSq(c.R, c.G, c.B, run.PalR[size_t(k)], run.PalG[size_t(k)], run.PalB[size_t(k)]);
}

// Regions whose palette index lies at or past PalCount are held to a third of the limit, at least
// 1: MinArea 20 becomes 6.
int MinRegionArea(const TVectorizeRun& run, int r) {
    return run.RegionPal[size_t(r)] < run.PalCount ? run.MinArea : std::max(1, run.MinArea / 3);
}

QString PaletteRgbText(const TVectorizeRun& run, int pal) {
    return QString::asprintf("%d,%d,%d", int(run.PalR[size_t(pal)]), int(run.PalG[size_t(pal)]), int(run.PalB[size_t(pal)]));
}

namespace {

constexpr int kSlots = 24;
constexpr int kMaxPasses = 64;

// Working state of one merge run. The arrays are indexed by region id, except the nbr arrays,
// which hold a block of kSlots entries for each region that is small in the current pass.
struct TMerge {
    TVectorizeRun& run;
    // parent is the union-find forest. rootOf is a copy of the roots taken at the start of a pass,
    // and the best arrays hold -1 while no neighbour is known. borderLen counts pixel edges
    // towards other unmasked regions.
    std::vector<int32_t> parent, rootOf, bestAny, bestAnyDist, bestCompat, bestCompatDist, borderLen;
    std::vector<int32_t> slotOf;  // slot block of a region that is small in this pass, else -1
    // Within a block, the first id of -1 ends the list.
    std::vector<int32_t> nbrId, nbrCount, nbrDist;
    std::vector<uint8_t> overflow;

    explicit TMerge(TVectorizeRun& r) : run(r) {}

    void Release() {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        for (auto* v : {&parent, &rootOf, &bestAny, &bestAnyDist, &bestCompat, &bestCompatDist, &borderLen, &slotOf,
                        &nbrId, &nbrCount, &nbrDist})
            std::vector<int32_t>().swap(*v);
        std::vector<uint8_t>().swap(overflow);
    }

    int Root(int r) {
        while (parent[size_t(r)] != r) {
            parent[size_t(r)] = parent[size_t(parent[size_t(r)])];
            r = parent[size_t(r)];
        }
        return r;
    }

    int ColourDist(int a, int b) const {
        const int pa = run.RegionPal[size_t(a)], pb = run.RegionPal[size_t(b)];
        return ColourDistSq(run.PalR[size_t(pa)], run.PalG[size_t(pa)], run.PalB[size_t(pa)], run.PalR[size_t(pb)],
                            run.PalG[size_t(pb)], run.PalB[size_t(pb)]);
    }

    // Records one pixel edge between region r and its neighbour n at squared colour distance d.
    void Note(int r, int n, int d) {
        const int s = slotOf[size_t(r)];
        if (s < 0) return;  // only small regions collect neighbours
        ++borderLen[size_t(r)];
        if (bestAny[size_t(r)] < 0 || d < bestAnyDist[size_t(r)]) {
            bestAny[size_t(r)] = n;
            bestAnyDist[size_t(r)] = d;
        }
        if ((bestCompat[size_t(r)] < 0 || d < bestCompatDist[size_t(r)]) &&
            !ColoursDiffer(run, run.RegionPal[size_t(r)], run.RegionPal[size_t(n)])) {
            bestCompat[size_t(r)] = n;
            bestCompatDist[size_t(r)] = d;
        }
        // Past this point only the neighbour list is filled; the border length and the best
        // candidates above stay complete even after an overflow.
        if (overflow[size_t(r)]) return;
        const size_t base = size_t(s) * kSlots;
        for (int k = 0; k < kSlots; ++k) {
            const int32_t id = nbrId[base + size_t(k)];
            if (id == n) {
                ++nbrCount[base + size_t(k)];
                return;
            }
            if (id < 0) {
                nbrId[base + size_t(k)] = n;
                nbrCount[base + size_t(k)] = 1;
                nbrDist[base + size_t(k)] = d;
                return;
            }
        }
        // Reached when all slots belong to other neighbours. The list is then incomplete, and the
        // choice of target ignores it.
        overflow[size_t(r)] = 1;
    }

    void ConsiderPair(size_t p, size_t q) {
        const int a = rootOf[size_t(run.LabelMap[p])], b = rootOf[size_t(run.LabelMap[q])];
        // Edges inside an already merged region drop out here, and masked regions neither absorb
        // nor get absorbed.
        if (a == b || run.RegionPal[size_t(a)] == kMasked || run.RegionPal[size_t(b)] == kMasked) return;
        const int d = ColourDist(a, b);
        Note(a, b, d);
        Note(b, a, d);
    }
};

}  // namespace

// Needs the labels, areas, palette indices and boundary edges of the same LabelRegions call. An
// early return leaves them all as they are.
void MergeSmallRegions(TVectorizeRun& run) {
    if (run.MinArea <= 1 || run.RegionCount <= 1) return;
    const int count = run.RegionCount, w = run.w;
    TMerge m(run);
    m.parent.resize(size_t(count));
    for (int r = 0; r < count; ++r) m.parent[size_t(r)] = r;
    m.rootOf.resize(size_t(count));
    m.bestAny.resize(size_t(count));
    m.bestAnyDist.resize(size_t(count));
    m.bestCompat.resize(size_t(count));
    m.bestCompatDist.resize(size_t(count));
    m.borderLen.resize(size_t(count));
    m.slotOf.resize(size_t(count));
    m.overflow.resize(size_t(count));
    std::unique_ptr<QStringList> log;
    if (run.DumpsOn()) {
        log.reset(new QStringList{QStringLiteral("round;region;area;rgb;target;tarea;trgb;sharecnt;border;over")});
        DumpLabelPng(run, QStringLiteral("22_ids_%1").arg(int(run.MergeDumpPass)));
    }
    bool changed = true;
    for (int pass = 1; pass <= kMaxPasses && changed; ++pass) {
        changed = false;
        int small = 0;
        for (int r = 0; r < count; ++r) {
            m.bestAny[size_t(r)] = -1;
            m.bestAnyDist[size_t(r)] = 0;
            m.bestCompat[size_t(r)] = -1;
            m.bestCompatDist[size_t(r)] = 0;
            m.borderLen[size_t(r)] = 0;
            m.overflow[size_t(r)] = 0;
            m.rootOf[size_t(r)] = m.Root(r);
            // Only roots are met in the scan; a root collects neighbours while it is small.
            const bool isSmall = m.rootOf[size_t(r)] == r && run.RegionArea[size_t(r)] < MinRegionArea(run, r);
            m.slotOf[size_t(r)] = isSmall ? small++ : -1;
        }
        m.nbrId.assign(size_t(small) * kSlots, -1);
        m.nbrCount.assign(size_t(small) * kSlots, 0);
        m.nbrDist.assign(size_t(small) * kSlots, 0);
        // The edge list is not rebuilt between passes; the roots tell which edges still separate
        // two regions.
        for (int64_t e = 0; e < run.BoundaryEdgeCount; ++e) {
            const int32_t entry = run.BoundaryEdges[size_t(e)];
            const size_t p = size_t(entry >> 1);
            m.ConsiderPair(p, (entry & 1) ? p + size_t(w) : p + 1);
            if (e % 65536 == 0) {
                ReportStageProgress(run, run.MergeProgBase, run.MergeProgSpan,
                                    int64_t(pass - 1) * run.h + int64_t(p) / w, run.MergeProgTotal);
                CheckCancellation();
            }
        }
        for (int r = 0; r < count; ++r) {
            // Areas and parents change during this loop, so a region that was absorbed or has
            // grown large enough earlier in the same pass is skipped.
            if (m.parent[size_t(r)] != r || run.RegionPal[size_t(r)] == kMasked ||
                run.RegionArea[size_t(r)] >= MinRegionArea(run, r) || m.bestAny[size_t(r)] < 0)
                continue;
            int target = -1, shareCount = -1;
            const int s = m.slotOf[size_t(r)];
            if (!m.overflow[size_t(r)] && s >= 0) {
                const size_t base = size_t(s) * kSlots;
                int bestDist = 0;
                for (int k = 0; k < kSlots; ++k) {
                    const int id = m.nbrId[base + size_t(k)];
                    if (id < 0) break;
                    // A neighbour of a clearly different colour is accepted only if it holds at
                    // least 60 percent of the border: of 10 edges, 6 are enough and 5 are not.
                    if (double(m.borderLen[size_t(r)]) * 0.6 > double(m.nbrCount[base + size_t(k)]) &&
                        ColoursDiffer(run, run.RegionPal[size_t(r)], run.RegionPal[size_t(id)]))
                        continue;
                    if (target < 0 || m.nbrDist[base + size_t(k)] < bestDist) {
                        target = id;
                        bestDist = m.nbrDist[base + size_t(k)];
                        shareCount = m.nbrCount[base + size_t(k)];
                    }
                }
            }
            // Fallback after an overflow or when every listed neighbour was refused: the nearest
            // colour that does not differ clearly, otherwise the nearest of all.
            if (target < 0) target = m.bestCompat[size_t(r)] >= 0 ? m.bestCompat[size_t(r)] : m.bestAny[size_t(r)];
            // The neighbour may have been merged since the scan, possibly into r itself. Without
            // the test below, r would then add its own area to itself.
            target = m.Root(target);
            if (target == r) continue;
            if (log)
                log->append(QStringLiteral("%1;%2;%3;%4;%5;%6;%7;%8;%9;%10")
                                .arg(pass)
                                .arg(r)
                                .arg(run.RegionArea[size_t(r)])
                                .arg(PaletteRgbText(run, run.RegionPal[size_t(r)]))
                                .arg(target)
                                .arg(run.RegionArea[size_t(target)])
                                .arg(PaletteRgbText(run, run.RegionPal[size_t(target)]))
                                .arg(shareCount)
                                .arg(m.borderLen[size_t(r)])
                                .arg(m.overflow[size_t(r)] ? 1 : 0));
            // Regions under an eighth of their limit merge at any colour distance; larger ones
            // need a distance of 150 or less. With a limit of 40, area 4 merges freely (32 < 40)
            // but area 5 does not.
            if (int64_t(run.RegionArea[size_t(r)]) * 8 < MinRegionArea(run, r) ||
                PaletteDistance(run, run.RegionPal[size_t(r)], run.RegionPal[size_t(target)]) <= 150.0f) {
                m.parent[size_t(r)] = target;
                // The larger partner gives the merged region its colour, so the areas must be
                // compared before they are added.
                if (run.RegionArea[size_t(r)] > run.RegionArea[size_t(target)])
                    run.RegionPal[size_t(target)] = run.RegionPal[size_t(r)];
                run.RegionArea[size_t(target)] += run.RegionArea[size_t(r)];
                changed = true;
            }
        }
    }
    if (log) {
        WriteDumpLines(run, QStringLiteral("21_merges_%1.csv").arg(int(run.MergeDumpPass)), *log);
        run.MergeDumpPass = 1;
    }
    // Resolved once here because Root needs the parent array that Release drops, and because it
    // shortens paths as it reads, which the parallel loop must not do.
    std::vector<uint8_t> rootPal(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) rootPal[size_t(r)] = run.RegionPal[size_t(m.Root(r))];
    m.Release();  // the working arrays go before the relabelling
    // A separate buffer is needed, as LabelRegions overwrites LabelMap while it reads these
    // values.
    TBytes finalIdx(run.Pixels());
    ParallelFor(0, run.h, [&](int y) {
        const size_t o = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) finalIdx[o + size_t(x)] = rootPal[size_t(run.LabelMap[o + size_t(x)])];
    });
    // Touching regions that ended up with the same palette index become one region here, even if
    // they were not merged above.
    LabelRegions(run, finalIdx.data());
}

}  // namespace vectorize
