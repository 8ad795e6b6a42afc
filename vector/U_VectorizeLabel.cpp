/*
 * Turns an index map into numbered 4-connected regions, and carries progress and intermediate
 * pictures out of a run. Labelling walks the pixels twice: the first walk hands out provisional
 * labels, joins them in a union-find forest and lists the pixel pairs where the value changes; the
 * second swaps each label for its final id and counts areas. Both walks write into run.LabelMap,
 * so the provisional labels are gone afterwards. Pictures are looked up from the palette through
 * either the index map or the labels, and queued for display.
 */
#include "vector/U_VectorizeLabel.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cstring>

namespace vectorize {

// The division truncates: lo 20, span 30 and v 55 give 20 + 1650 / 100 = 36.
int MapPercent(int lo, int span, int v) {
    if (span == 0) return v;
    return lo + span * std::clamp(v, 0, 100) / 100;
}

int StagePercent(const TVectorizeRun& run, int v) { return MapPercent(run.ProgLo, run.ProgSpan, v); }

void ReportProgress(const TVectorizeRun& run, int v) {
    if (run.Preview)
        PreviewProgressOnly(StagePercent(run, v));
    else
        SafeUpdateProgress(v);
}

void ReportStageProgress(const TVectorizeRun& run, int base, int span, int64_t done, int64_t total) {
    if (total <= 0) return;
    ReportProgress(run, base + platform::RoundI(double(span) * double(std::min(done, total)) / double(total)));
}

void PushVectFeedback(const gfx::ImagePtr& picture) {
    if (!picture) return;
    // The lambda holds its own copy of the pointer, as it may run after the caller has returned.
    // The window and the cancel flag are tested inside it because both can change while it waits
    // in the queue.
    QueueOnUi([picture] {
        if (!EffectHostExists() || Work().FCancel.load(std::memory_order_acquire)) return;
        PushFeedbackImage(picture, -1);
    });
}

gfx::ImagePtr SurfaceSnapshot(gfx::Surface* surface) {
    if (!surface || !surface->peekPixels()) return nullptr;
    return gfx::Image::CopyPixels(surface->width(), surface->height(), surface->peekPixels(), surface->rowBytes());
}

namespace {
uint32_t PaletteWord(const TVectorizeRun& run, int i) {
    return 0xFF000000u | (uint32_t(run.PalR[size_t(i)]) << 16) | (uint32_t(run.PalG[size_t(i)]) << 8) |
           uint32_t(run.PalB[size_t(i)]);
}
gfx::ImagePtr IndexPicture(const TVectorizeRun& run, bool useRegions, uint32_t maskColour) {
    const int w = run.w, h = run.h;
    QImage img = gfx::NewRaster(w, h);
    if (img.isNull()) return nullptr;
    uint32_t lut[256];
    // The table covers all 256 byte values, so an index past the palette gives opaque black
    // instead of a read out of range. The masked entry is set last and therefore wins.
    for (int i = 0; i < 256; ++i) lut[i] = i < kMaxPalette ? PaletteWord(run, i) : 0xFF000000u;
    lut[kMasked] = maskColour;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        const size_t o = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            row[x] = lut[useRegions ? run.RegionPal[size_t(run.LabelMap[o + size_t(x)])] : run.IndexMap[o + size_t(x)]];
    }
    return gfx::Image::FromQImage(std::move(img));
}
}  // namespace

gfx::ImagePtr RegionColourPicture(const TVectorizeRun& run, uint32_t maskColour) {
    return IndexPicture(run, true, maskColour);
}

void PushIndexPreview(TVectorizeRun& run, bool useRegions) {
    if (run.Preview) return;
    PushVectFeedback(IndexPicture(run, useRegions, 0));
    run.FeedbackTick = EffectTick();
}

namespace {
// Provisional labels with path halving.
struct TParents {
    // A root is its own parent. Find points the nodes it passes at their grandparents, which
    // shortens later walks.
    std::vector<int32_t> p;
    int32_t count = 0;
    TParents() { p.resize(1024); }
    int32_t Find(int32_t x) {
        while (p[size_t(x)] != x) {
            p[size_t(x)] = p[size_t(p[size_t(x)])];
            x = p[size_t(x)];
        }
        return x;
    }
    int32_t Add() {
        if (size_t(count) == p.size()) p.resize(p.size() * 2);
        p[size_t(count)] = count;
        return count++;
    }
};
}  // namespace

void LabelRegions(TVectorizeRun& run, const uint8_t* V) {
    const int w = run.w, h = run.h;
    const size_t n = run.Pixels();
    run.LabelMap.resize(n);
    run.BoundaryEdgeCount = 0;
    TLabels& edges = run.BoundaryEdges;
    int32_t* lab = run.LabelMap.data();
    TParents par;
    // A run of equal values in a row shares one provisional label; it joins the label above
    // wherever the pixel above has its value (4-connectivity).
    for (int y = 0; y < h; ++y) {
        const size_t o = size_t(y) * size_t(w);
        int32_t cur = -1, lastUp = -1;
        for (int x = 0; x < w; ++x) {
            const size_t p = o + size_t(x);
            const uint8_t v = V[p];
            const bool right = x + 1 < w && V[p + 1] != v;
            const bool down = y + 1 < h && V[p + size_t(w)] != v;
            if (right || down) {
                if (size_t(run.BoundaryEdgeCount) + 2 > edges.size()) edges.resize(std::max<size_t>(4096, edges.size() * 2));
                // An entry is twice the pixel index, plus 1 when the pair is with the pixel below:
                // pixel 3 gives 6 for its right neighbour and 7 for the lower one. Looking right
                // and down alone lists each pair once.
                if (right) edges[size_t(run.BoundaryEdgeCount++)] = int32_t(2 * p);
                if (down) edges[size_t(run.BoundaryEdgeCount++)] = int32_t(2 * p + 1);
            }
            if (x == 0 || V[p - 1] != v) {
                cur = -1;
                lastUp = -1;
            }
            if (y > 0 && V[p - size_t(w)] == v) {
                const int32_t up = lab[p - size_t(w)];
                // The label above is looked up again only when it changes, which saves a root
                // search for each pixel under a long run.
                if (up != lastUp) {
                    lastUp = up;
                    const int32_t ru = par.Find(up);
                    if (cur < 0) {
                        cur = ru;
                    } else {
                        const int32_t rc = par.Find(cur);
                        // Two labels met by one run become one region. With rows A B A and A A A
                        // the top row gets 0, 1, 2; the lower run starts with 0 and then meets 2,
                        // so 2 is hung under 0.
                        if (rc != ru) par.p[size_t(ru)] = rc;
                        cur = rc;
                    }
                }
            }
            if (cur < 0) cur = par.Add();
            lab[p] = cur;
        }
        if (y % 256 == 0) CheckCancellation();
    }
    // Final ids in the order the roots are first met; areas and values counted on the way.
    std::vector<int32_t> finalId(size_t(par.count), -1);
    int32_t ids = 0;
    run.RegionArea.clear();
    run.RegionPal.clear();
    int32_t prev = -1, prevId = 0;
    for (size_t p = 0; p < n; ++p) {
        const int32_t l = lab[p];
        // The label is read before lab[p] is overwritten with the final id, so prev compares
        // provisional labels with each other.
        if (l != prev) {
            prev = l;
            const int32_t r = par.Find(l);
            if (finalId[size_t(r)] < 0) {
                finalId[size_t(r)] = ids++;
                run.RegionArea.push_back(0);
                run.RegionPal.push_back(V[p]);
            }
            prevId = finalId[size_t(r)];
        }
        lab[p] = prevId;
        ++run.RegionArea[size_t(prevId)];
    }
    run.RegionCount = ids;
}

}  // namespace vectorize
