// Where the network's result replaces the classical fill: pixels where the fill drew an edge through
// flat surroundings that the network keeps smooth, unless the edge continues a real structure just
// outside the hole (then the fill is right and nothing changes).
#include "editing/U_EraserNet.h"

#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using TMap = std::vector<float>;

// Row loops whose rows only write their own row: the result is the same for every worker count.
template <class F>
void Rows(int h, F&& row) {
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) row(y);
    }, 8);
}

// Normalised Gaussian of radius ceil(3 sigma), edges clamped, separable.
TMap Gauss(const TMap& src, int w, int h, float sigma) {
    // Three sigmas hold nearly all of the weight: sigma 2 gives r = 6 and 13 taps, sigma 1.2 gives
    // r = 4 and 9 taps.
    const int r = int(std::ceil(3.0f * sigma));
    std::vector<float> k(size_t(2 * r + 1));
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-float(i * i) / (2 * sigma * sigma));
    for (float& v : k) v /= sum;
    TMap tmp(src.size()), out(src.size(), 0.0f);
    Rows(h, [&](int y) {
        // The row with r clamped pixels on each side, so the taps need no bounds test.
        std::vector<float> row(size_t(w + 2 * r));
        const float* s = &src[size_t(y) * w];
        for (int x = -r; x < w + r; ++x) row[size_t(x + r)] = s[std::clamp(x, 0, w - 1)];
        float* t = &tmp[size_t(y) * w];
        for (int x = 0; x < w; ++x) {
            float a = 0;
            for (int i = -r; i <= r; ++i) a += k[size_t(i + r)] * row[size_t(x + i + r)];
            t[x] = a;
        }
    });
    Rows(h, [&](int y) {
        float* o = &out[size_t(y) * w];
        for (int i = -r; i <= r; ++i) {
            const float* t = &tmp[size_t(std::clamp(y + i, 0, h - 1)) * w];
            const float ki = k[size_t(i + r)];
            for (int x = 0; x < w; ++x) o[x] += ki * t[x];
        }
    });
    return out;
}

// Minimum over the (2r + 1)-square window, clipped at the edges, separable.
TMap MinFilter(const TMap& src, int w, int h, int r) {
    TMap tmp(src.size()), out(src.size());
    Rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float m = src[size_t(y) * w + x];
            for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) m = std::min(m, src[size_t(y) * w + xx]);
            tmp[size_t(y) * w + x] = m;
        }
    });
    Rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float m = tmp[size_t(y) * w + x];
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) m = std::min(m, tmp[size_t(yy) * w + x]);
            out[size_t(y) * w + x] = m;
        }
    });
    return out;
}

// Square dilation by r.
std::vector<uint8_t> Dilate(const std::vector<uint8_t>& src, int w, int h, int r) {
    std::vector<uint8_t> tmp(src.size(), 0), out(src.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r) && !tmp[size_t(y) * w + x]; ++xx)
                tmp[size_t(y) * w + x] = src[size_t(y) * w + xx];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r) && !out[size_t(y) * w + x]; ++yy)
                out[size_t(y) * w + x] = tmp[size_t(yy) * w + x];
    return out;
}

// 8-connected components: label per pixel (-1 outside), and the pixel lists.
std::vector<int> Components(const std::vector<uint8_t>& on, int w, int h, std::vector<std::vector<int>>& lists) {
    // A pixel is labelled when it is pushed, not when it is popped, so it enters the stack and its
    // list once. An id is a position in lists, so the callers pass lists in empty to have ids
    // begin at 0.
    std::vector<int> label(on.size(), -1);
    std::vector<int> stack;
    for (int start = 0; start < int(on.size()); ++start) {
        if (!on[size_t(start)] || label[size_t(start)] >= 0) continue;
        const int id = int(lists.size());
        lists.emplace_back();
        label[size_t(start)] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            lists.back().push_back(p);
            const int px = p % w, py = p / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = px + dx, y = py + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const int q = y * w + x;
                    if (on[size_t(q)] && label[size_t(q)] < 0) {
                        label[size_t(q)] = id;
                        stack.push_back(q);
                    }
                }
        }
    }
    return label;
}

// Two-pass distance to the set (1 per straight step, 1.4142 per diagonal one) and, when asked, the
// index of the set pixel it was measured from.
TMap Distance(const std::vector<uint8_t>& set, int w, int h, std::vector<int>* nearest = nullptr) {
    constexpr float kFar = 1e30f, kDiag = 1.4142f;
    // An unreached pixel keeps kFar: adding a step to 1e30 gives the same float, so the strict
    // comparison in relax fails and its source stays -1. With an empty set the whole plane stays
    // that way.
    TMap d(set.size(), kFar);
    std::vector<int> from(set.size(), -1);
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i]) {
            d[i] = 0;
            from[i] = int(i);
        }
    auto relax = [&](int x, int y, int dx, int dy, float step) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) return;
        const size_t i = size_t(y) * w + x, j = size_t(yy) * w + xx;
        if (d[j] + step < d[i]) {
            d[i] = d[j] + step;
            from[i] = from[j];
        }
    };
    // The first pass carries distances in from the left and the row above, the second from the
    // right and the row below. A pixel 3 across and 1 down from the set gets 1 + 1 + 1.4142 =
    // 3.4142.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            relax(x, y, -1, 0, 1);
            relax(x, y, -1, -1, kDiag);
            relax(x, y, 0, -1, 1);
            relax(x, y, 1, -1, kDiag);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1);
            relax(x, y, 1, 1, kDiag);
            relax(x, y, 0, 1, 1);
            relax(x, y, -1, 1, kDiag);
        }
    if (nearest) *nearest = std::move(from);
    return d;
}

// Planes of one picture inside the working box, indexed y * w + x in box coordinates, so two
// pictures over the same box compare index by index.
struct TLook {
    TMap r, g, b;
    TMap detail, flat;  // detail map and its 13 x 13 minimum
    TMap gx, gy, mag;   // Sobel of the blurred luminance; mag = |g| / 4
};

// Detail starts as each channel's distance from its own blur, of which the largest is kept and
// blurred again. W is the width of the whole picture and x0, y0 the box's corner in it; the box
// has to lie inside the picture, since px is read without a bounds test.
TLook Look(const TPixels& px, int W, int x0, int y0, int w, int h) {
    TLook L;
    const size_t n = size_t(w) * h;
    L.r.resize(n);
    L.g.resize(n);
    L.b.resize(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px[size_t(y0 + y) * W + x0 + x];
            const size_t i = size_t(y) * w + x;
            L.r[i] = float((p >> 16) & 255);
            L.g[i] = float((p >> 8) & 255);
            L.b[i] = float(p & 255);
        }
    TMap det(n, 0);
    for (const TMap* c : {&L.r, &L.g, &L.b}) {
        const TMap s = Gauss(*c, w, h, 2.0f);
        for (size_t i = 0; i < n; ++i) det[i] = std::max(det[i], std::abs((*c)[i] - s[i]));
    }
    L.detail = Gauss(det, w, h, 1.5f);
    // The minimum asks whether some quiet spot lies within 6 pixels, not whether the pixel itself
    // is quiet. So an edge through plain surroundings still counts as flat, while one inside dense
    // texture does not.
    L.flat = MinFilter(L.detail, w, h, 6);
    TMap lum(n);
    for (size_t i = 0; i < n; ++i) lum[i] = 0.299f * L.r[i] + 0.587f * L.g[i] + 0.114f * L.b[i];
    lum = Gauss(lum, w, h, 1.2f);
    L.gx.resize(n);
    L.gy.resize(n);
    L.mag.resize(n);
    auto at = [&](int x, int y) { return lum[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
    Rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) -
                             at(x - 1, y + 1);
            const float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) -
                             at(x + 1, y - 1);
            const size_t i = size_t(y) * w + x;
            L.gx[i] = gx;
            L.gy[i] = gy;
            // A ramp of s per pixel gives 4 * 2s = 8s from the kernel and 2s after the division: 7
            // luminance levels per pixel make mag 14, the candidate threshold below.
            L.mag[i] = std::sqrt(gx * gx + gy * gy) / 4;
        }
    });
    return L;
}

}  // namespace

// Narrows down in stages: candidate pixels, their large components, the test for a real line, then
// the regions to replace. Only the last step writes to pixels, and only inside the hole, so every
// early return leaves the fill as it was. b scales the size and distance limits.
void RefineWithNetwork(TPixels& pixels, const TPixels& net, const TBytes& hole, int W, int H, int b) {
    const size_t N = size_t(W) * size_t(H);
    if (W <= 0 || H <= 0 || net.size() < N || pixels.size() < N || hole.size() < N) return;
    // 1. The hole's box grown by 48 and clipped.
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (hole[size_t(y) * W + x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return;
    // The structure test looks up to 14 pixels out and probes 9 further, where the detail draws on
    // 6 + 5 more pixels through its two blurs: 34 in all. With a margin of 48 the box's own edge
    // does not disturb it unless the picture ends there.
    x0 = std::max(0, x0 - 48);
    y0 = std::max(0, y0 - 48);
    x1 = std::min(W - 1, x1 + 48);
    y1 = std::min(H - 1, y1 + 48);
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    const size_t n = size_t(w) * h;
    std::vector<uint8_t> inHole(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) inHole[size_t(y) * w + x] = hole[size_t(y0 + y) * W + x0 + x] ? 1 : 0;
    // 2.-4. Colour planes, detail, flatness and gradients of the fill and of the network.
    const TLook F = Look(pixels, W, x0, y0, w, h), Nn = Look(net, W, x0, y0, w, h);
    // 5. Candidates: near the hole, flat, an edge in the fill where the network is smooth.
    std::vector<uint8_t> flat(n), cand(n, 0);
    const std::vector<uint8_t> near = Dilate(inHole, w, h, 3);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        flat[i] = F.flat[i] < 1.6f && Nn.flat[i] < 1.6f;
        const float gf = F.mag[i], gn = Nn.mag[i];
        // A fill gradient of 20 against 2 in the network passes; 20 against 5 does not, as the
        // network is not smooth there either.
        cand[i] = near[i] && flat[i] && gf > 14 && gn < 3 && 0.45f * gf > gn;
        any = any || cand[i];
    }
    if (!any) return;
    // 6. Components of the dilated candidates; the large ones span at least max(40, b / 2).
    std::vector<std::vector<int>> comps;
    // Dilating by 1 joins candidates separated by up to two empty pixels. The lists then hold
    // dilated pixels too, so later steps test cand again.
    const std::vector<int> compOf = Components(Dilate(cand, w, h, 1), w, h, comps);
    const float minSide = std::max(40.0f, 0.5f * float(b));
    std::vector<uint8_t> large(comps.size(), 0);
    bool anyLarge = false;
    for (size_t c = 0; c < comps.size(); ++c) {
        int bx0 = w, by0 = h, bx1 = -1, by1 = -1;
        for (int p : comps[c]) {
            bx0 = std::min(bx0, p % w);
            bx1 = std::max(bx1, p % w);
            by0 = std::min(by0, p / w);
            by1 = std::max(by1, p / w);
        }
        // The shorter side of the bounding box decides, so a thin horizontal or vertical edge does
        // not count as large however long it is, while a slanted or curved one can. With b = 120
        // both sides have to reach 60; with b = 60 the floor of 40 applies.
        large[c] = float(std::min(bx1 - bx0 + 1, by1 - by0 + 1)) >= minSide;
        anyLarge = anyLarge || large[c];
    }
    if (!anyLarge) return;
    // 7. Structure test: an edge parallel to the candidates' just outside the hole, with low
    // detail on both sides of it, means the fill continues a real line; then nothing changes.
    std::vector<uint8_t> strong(n);
    for (size_t i = 0; i < n; ++i) strong[i] = inHole[i] && flat[i] && F.mag[i] > 9.8f;
    std::vector<std::vector<int>> strongComps;
    const std::vector<int> strongOf = Components(strong, w, h, strongComps);
    const TMap toHole = Distance(inHole, w, h);
    for (size_t c = 0; c < comps.size(); ++c) {
        if (!large[c]) continue;
        // S becomes the fuller edge: this component's candidates plus each strong component within
        // one pixel of them. touched collects those first, so each is added once even when many
        // candidates meet it.
        std::vector<uint8_t> S(n, 0), touched(strongComps.size(), 0);
        for (int p : comps[c]) {
            if (!cand[size_t(p)]) continue;
            S[size_t(p)] = 1;
            const int px = p % w, py = p / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = px + dx, y = py + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    const int s = strongOf[size_t(y) * w + x];
                    if (s >= 0) touched[size_t(s)] = 1;
                }
        }
        for (size_t s = 0; s < strongComps.size(); ++s)
            if (touched[s])
                for (int p : strongComps[s]) S[size_t(p)] = 1;
        std::vector<float> gs;
        for (size_t i = 0; i < n; ++i)
            if (S[i]) gs.push_back(F.mag[i]);
        // nth_element puts only the middle value in place, which is all the median needs. gs is
        // not empty, because a component of dilated candidates contains at least one candidate.
        std::nth_element(gs.begin(), gs.begin() + ptrdiff_t(gs.size() / 2), gs.end());
        const float M = gs[gs.size() / 2];
        std::vector<int> nearest;
        const TMap toS = Distance(S, w, h, &nearest);
        int support = 0;
        for (int y = 0; y < h && support < 10; ++y)
            for (int x = 0; x < w && support < 10; ++x) {
                const size_t i = size_t(y) * w + x;
                // A supporting pixel lies 4 to 14 pixels outside the hole, within 18 of S, and has
                // more than half the median gradient: with M = 20 it needs more than 10. nearest
                // tells which pixel of S to compare directions with.
                if (toHole[i] < 4 || toHole[i] > 14 || toS[i] > 18 || F.mag[i] <= 0.5f * M || nearest[i] < 0) continue;
                const size_t q = size_t(nearest[i]);
                const float lp = std::hypot(F.gx[i], F.gy[i]), lq = std::hypot(F.gx[q], F.gy[q]);
                if (lp <= 0 || lq <= 0) continue;
                // The absolute cosine lets an edge from dark to light match one from light to
                // dark. The limit admits directions up to about 32 degrees apart.
                if (std::abs((F.gx[i] * F.gx[q] + F.gy[i] * F.gy[q]) / (lp * lq)) <= 0.85f) continue;
                // The unit gradient points across the edge, so the probes land 9 pixels to either
                // side of it: for a gradient of (40, 0) at (x - 9, y) and (x + 9, y). Detail on
                // one side is enough to drop the pixel.
                const float ux = F.gx[i] / lp, uy = F.gy[i] / lp;
                bool quiet = true;
                for (int sgn : {-1, 1}) {
                    const int sx = std::clamp(platform::RoundI(x + sgn * 9.0 * ux), 0, w - 1);
                    const int sy = std::clamp(platform::RoundI(y + sgn * 9.0 * uy), 0, h - 1);
                    quiet = quiet && F.detail[size_t(sy) * w + sx] < 2.5f;
                }
                if (quiet) ++support;
            }
        // One supported component ends the refinement for all the others as well.
        if (support >= 10) return;
    }
    // 8. Regions to replace around the candidates of the large components.
    std::vector<uint8_t> kept(n, 0);
    // cand has to be tested first: outside the components compOf is -1 and would index far beyond
    // large. A candidate has a label, since the dilation contains it.
    for (size_t i = 0; i < n; ++i) kept[i] = cand[i] && large[size_t(compOf[i])];
    const TMap toCand = Distance(kept, w, h);
    TMap diff(n, 0);
    for (auto pair : {std::make_pair(&F.r, &Nn.r), std::make_pair(&F.g, &Nn.g), std::make_pair(&F.b, &Nn.b)}) {
        const TMap a = Gauss(*pair.first, w, h, 3.0f), c = Gauss(*pair.second, w, h, 3.0f);
        for (size_t i = 0; i < n; ++i) diff[i] = std::max(diff[i], std::abs(a[i] - c[i]));
    }
    std::vector<uint8_t> region(n);
    // Within 2 pixels of a kept candidate a flat hole pixel joins whatever the colour difference;
    // farther out, up to 30 pixels for b = 50, the blurred pictures must differ by more than 7
    // levels.
    for (size_t i = 0; i < n; ++i)
        region[i] = inHole[i] && flat[i] && toCand[i] <= 0.6f * float(b) && (diff[i] > 7 || toCand[i] <= 2);
    std::vector<std::vector<int>> regions;
    Components(region, w, h, regions);
    TMap map(n, 0);
    bool anyRegion = false;
    for (const auto& r : regions) {
        int cands = 0;
        std::vector<float> gn;
        gn.reserve(r.size());
        for (int p : r) {
            cands += kept[size_t(p)];
            gn.push_back(Nn.mag[size_t(p)]);
        }
        if (cands <= 11) continue;
        std::sort(gn.begin(), gn.end());
        // This is the gradient at the 90 percent mark: index 45 of 50 sorted values. Above 8, at
        // least a tenth of the region has edges in the network's picture, and the region is left
        // out.
        const size_t k = std::min(gn.size() - 1, 9 * gn.size() / 10);
        if (gn[k] > 8) continue;
        for (int p : r) map[size_t(p)] = 1;
        anyRegion = true;
    }
    if (!anyRegion) return;
    // 9. Blend towards the network over a soft map.
    map = Gauss(map, w, h, 4.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (!inHole[i]) continue;
            // The ramp is 0 up to a map value of 0.1875 and 1 from 0.8125 on, and keeps 0.5 at
            // 0.5. The middle of a wide region is thus all network and its outer fringe all fill.
            const double a = std::clamp(1.6 * double(map[i]) - 0.3, 0.0, 1.0);
            if (a <= 0) continue;
            uint32_t& p = pixels[size_t(y0 + y) * W + x0 + x];
            const uint32_t q = net[size_t(y0 + y) * W + x0 + x];
            // The top byte stays the fill's; the network supplies colour only.
            uint32_t out = p & 0xFF000000u;
            for (int shift : {16, 8, 0}) {
                const double fv = double((p >> shift) & 255), nv = double((q >> shift) & 255);
                out |= uint32_t(std::clamp(platform::RoundI(a * nv + (1 - a) * fv), 0, 255)) << shift;
            }
            p = out;
        }
}
