/*
 * Measures holes in a byte mask and finds the straight edges that run into a hole on one side and
 * out on the other. The distance functions fill a plane with start values and a box of the pixels
 * concerned, then run a forward and a backward pass over that box only; HoleWidth turns the
 * largest distance into a width. FindLines cuts a window around the hole, uses those distances to
 * keep clear of the hole's rim, collects edge ends beside it, joins matching ends into segments
 * and finally follows leftover ends through a second picture of the hole's contents.
 */
#include "editing/U_EraserGeometry.h"
#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include "platform/ThreadPool.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using platform::RoundI;

namespace {

// The forward and backward passes over the inclusive box x0..x1, y0..y1 of d. Pixels around the
// box are read, never written: they must be zeros or hold values no path through them improves.
// A row's pass over columns a..b - 1 (the forward pass left to right, the backward one right to
// left), with bounds checks only off the picture's inner columns.
struct TChamferRows {
    // The plane is changed in place, and W is its row stride even when the passes cover a smaller
    // box. Columns inner0 to inner1 have a neighbour on both sides inside the picture, so their
    // loop needs no bounds checks.
    TPlane<int>& d;
    int W, H, straight, diagonal, inner0, inner1;
    void Forward(int y, int a, int b) const {
        int* r = &d[size_t(y) * W];
        const int* u = y > 0 ? r - W : nullptr;
        auto edge = [&](int x) {
            int v = r[x];
            // A zero is a target pixel; no path can improve it, so it is left alone and only
            // passes its value on.
            if (v == 0) return;
            if (x > 0) v = std::min(v, r[x - 1] + straight);
            if (u) {
                v = std::min(v, u[x] + straight);
                if (x > 0) v = std::min(v, u[x - 1] + diagonal);
                if (x + 1 < W) v = std::min(v, u[x + 1] + diagonal);
            }
            r[x] = v;
        };
        if (!u) {
            for (int x = a; x < b; ++x) edge(x);
            return;
        }
        int x = a;
        // The first loop handles a column 0 in the range, the second the inner columns, the last a
        // column W - 1. Each resumes at the x where the previous one stopped, so left to right
        // order holds across all three, which r[x - 1] depends on.
        for (; x < std::min(b, inner0); ++x) edge(x);
        for (; x < std::min(b, inner1 + 1); ++x) {
            int v = r[x];
            if (v == 0) continue;
            v = std::min(v, r[x - 1] + straight);
            v = std::min(v, u[x] + straight);
            v = std::min(v, u[x - 1] + diagonal);
            v = std::min(v, u[x + 1] + diagonal);
            r[x] = v;
        }
        for (; x < b; ++x) edge(x);
    }
    void Backward(int y, int a, int b) const {
        int* r = &d[size_t(y) * W];
        const int* dn = y + 1 < H ? r + W : nullptr;
        auto edge = [&](int x) {
            int v = r[x];
            if (v == 0) return;
            if (x + 1 < W) v = std::min(v, r[x + 1] + straight);
            if (dn) {
                v = std::min(v, dn[x] + straight);
                if (x > 0) v = std::min(v, dn[x - 1] + diagonal);
                if (x + 1 < W) v = std::min(v, dn[x + 1] + diagonal);
            }
            r[x] = v;
        };
        if (!dn) {
            for (int x = b - 1; x >= a; --x) edge(x);
            return;
        }
        int x = b - 1;
        // The mirror of the forward split: right edge, inner columns, left edge, with x falling
        // throughout, because each pixel must read the finished value of r[x + 1].
        for (; x >= std::max(a, inner1 + 1); --x) edge(x);
        for (; x >= std::max(a, inner0); --x) {
            int v = r[x];
            if (v == 0) continue;
            v = std::min(v, r[x + 1] + straight);
            v = std::min(v, dn[x] + straight);
            v = std::min(v, dn[x - 1] + diagonal);
            v = std::min(v, dn[x + 1] + diagonal);
            r[x] = v;
        }
        for (; x >= a; --x) edge(x);
    }
};

void ChamferPasses(TPlane<int>& d, int W, int H, int x0, int x1, int y0, int y1, int straight, int diagonal) {
    const TChamferRows rows{d, W, H, straight, diagonal, std::max(x0, 1), std::min(x1, W - 2)};
    const int nRows = y1 - y0 + 1, width = x1 - x0 + 1;
    constexpr int kChunk = 256;
    const int nChunks = (width + kChunk - 1) / kChunk;
    // Small boxes run as plain loops. Pipelining needs at least two chunks, so a box up to 256
    // columns wide is done row by row whatever its height.
    if (PoolThreadLimit() <= 1 || nRows < 64 || nChunks < 2 || int64_t(nRows) * width < 65536) {
        for (int y = y0; y <= y1; ++y) rows.Forward(y, x0, x1 + 1);
        for (int y = y1; y >= y0; --y) rows.Backward(y, x0, x1 + 1);
        return;
    }
    // Rows run pipelined: a row's chunk of columns once the row before it (the row above in the
    // forward pass, below in the backward one) has passed the next chunk, which holds the one
    // neighbour past the chunk's end. So each pixel reads the values of the plain order. Workers
    // take rows in order and wait only for the row before theirs, taken earlier by a running one.
    for (int pass = 0; pass < 2; ++pass)
        platform::RunWavefront(nRows, nChunks, 1, [&](int k, int c) {
            if (pass == 0) {
                const int a = x0 + c * kChunk;
                rows.Forward(y0 + k, a, std::min(x1 + 1, a + kChunk));
            } else {
                // Chunks count from the right end here, since the backward pass runs right to
                // left. For x0 = 0 and x1 = 599, chunk 0 is columns 344..599, chunk 1 is 88..343
                // and chunk 2 the remaining 0..87.
                const int b = x1 + 1 - c * kChunk;
                rows.Backward(y1 - k, std::max(x0, b - kChunk), b);
            }
        });
}

// The box of rows' first and last columns (a row with last < first has none).
TByteBounds BoundsOfRowSpans(const std::vector<std::array<int, 2>>& span, int W, int H) {
    // The start values lose against any real column or row, so if no row has a span X1 stays -1,
    // which is what the callers test for.
    TByteBounds b{W, H, -1, -1};
    for (int y = 0; y < H; ++y)
        if (span[size_t(y)][1] >= span[size_t(y)][0])
            b.X0 = std::min(b.X0, span[size_t(y)][0]), b.X1 = std::max(b.X1, span[size_t(y)][1]), b.Y0 = std::min(b.Y0, y),
            b.Y1 = y;
    return b;
}

// Sets d to kChamferFar where the byte's truth is cls and to 0 elsewhere, rows in parallel, and
// answers the inclusive box of the pixels whose truth is boxOf (X1 < 0: none).
TByteBounds ChamferStart(const uint8_t* bytes, int W, int H, bool cls, bool boxOf, TPlane<int>& d) {
    std::vector<std::array<int, 2>> span(size_t(std::max(H, 0)));
    ParallelForRange(0, H, [&](int ya, int yb) {
        // The flags as locals, not read through the closure per pixel; a row without the boxed
        // class is told by the fill alone, without its scans.
        const bool measured = cls, boxed = boxOf;
        int* const plane = d.data();
        for (int y = ya; y < yb; ++y) {
            const uint8_t* b = bytes + size_t(y) * W;
            int* r = plane + size_t(y) * W;
            // Gathered without a branch in the same loop as the fill. Its result also guards the
            // two scans below, which have no bounds check and stop only because the row is known
            // to hold a boxed pixel.
            int any = 0;
            for (int x = 0; x < W; ++x) {
                const bool set = b[x] != 0;
                r[x] = set == measured ? kChamferFar : 0;
                any |= int(set == boxed);
            }
            int first = W, last = -1;
            if (any) {
                auto in = [&](int x) { return (b[x] != 0) == boxed; };
                first = 0;
                while (!in(first)) ++first;
                last = W - 1;
                while (!in(last)) --last;
            }
            span[size_t(y)] = {first, last};
        }
    }, 32);
    return BoundsOfRowSpans(span, W, H);
}

}  // namespace

TByteBounds NonzeroBounds(const uint8_t* bytes, int W, int H) {
    // Each row's first and last nonzero byte apart, then the box.
    std::vector<std::array<int, 2>> span(size_t(std::max(0, H)));
    ParallelForRange(0, H, [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            const uint8_t* row = bytes + size_t(y) * W;
            // In an empty row f runs up to W and l stays at W - 1, so last < first marks it as
            // having no span; for W = 5 that is {5, 4}.
            int f = 0, l = W - 1;
            while (f < W && !row[f]) ++f;
            while (l >= f && !row[l]) --l;
            span[size_t(y)] = {f, l};
        }
    }, 32);
    return BoundsOfRowSpans(span, W, H);
}

// Gives each pixel whose truth is cls its cheapest path cost to a pixel of the other class, which
// itself gets 0. When the whole window is of class cls there is nothing to measure to, and all
// values stay kChamferFar.
TPlane<int> ChamferDistance(const uint8_t* bytes, int W, int H, bool cls, int straight, int diagonal) {
    TPlane<int> d(size_t(W) * size_t(H));
    // Only the box around the measured pixels, with a ring of zeros (or the picture's edge), can
    // change: the passes skip zeros and nothing inside reads past the ring.
    const TByteBounds m = ChamferStart(bytes, W, H, cls, cls, d);
    // Nothing is to be measured, so the plane is already complete and all zeros.
    if (m.X1 < 0) return d;
    const int x0 = std::max(0, m.X0 - 1), x1 = std::min(W - 1, m.X1 + 1);
    const int y0 = std::max(0, m.Y0 - 1), y1 = std::min(H - 1, m.Y1 + 1);
    ChamferPasses(d, W, H, x0, x1, y0, y1, straight, diagonal);
    return d;
}

// Distances from the pixels outside the hole to the hole, 0 inside it. The limit only bounds the
// work: values above it can still appear inside the grown box, so callers have to compare with the
// limit themselves.
TPlane<int> ChamferDistanceWithin(const uint8_t* hole, int W, int H, int limit) {
    TPlane<int> d(size_t(W) * size_t(H));
    const TByteBounds h = ChamferStart(hole, W, H, false, true, d);
    // Without a hole the plane holds kChamferFar everywhere, the opposite of ChamferDistance's
    // all-zero answer when it has nothing to measure.
    if (h.X1 < 0) return d;
    int x0 = h.X0, x1 = h.X1, y0 = h.Y0, y1 = h.Y1;
    // A step costs at least 3, so a pixel more than limit / 3 pixels from every hole pixel on
    // either axis is farther than limit: it keeps kChamferFar. Within the hole's box grown by that
    // reach the passes give the distances over the whole window: the cheapest paths from the hole
    // stay inside the box.
    const int g = std::max(limit, 0) / 3 + 1;
    x0 = std::max(0, x0 - g), x1 = std::min(W - 1, x1 + g), y0 = std::max(0, y0 - g), y1 = std::min(H - 1, y1 + g);
    ChamferPasses(d, W, H, x0, x1, y0, y1, 3, 4);
    return d;
}

int HoleWidth(const uint8_t* hole, int W, int H) {
    if (W <= 0 || H <= 0) return 1;
    // A hole pixel's cheapest path to a known pixel stays within the hole's box grown by one, so
    // the distances are measured on that window alone.
    const TByteBounds hb = NonzeroBounds(hole, W, H);
    if (hb.X1 < 0) return 1;
    // The window keeps one ring of known pixels around the hole where the picture has them;
    // without the ring the passes would have no zeros to measure from on the sides where the hole
    // fills its box.
    const int x0 = std::max(0, hb.X0 - 1), y0 = std::max(0, hb.Y0 - 1);
    const int w = std::min(W - 1, hb.X1 + 1) - x0 + 1, h = std::min(H - 1, hb.Y1 + 1) - y0 + 1;
    TPlane<uint8_t> sub(size_t(w) * size_t(h));
    ParallelForRange(0, h, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) std::copy_n(hole + size_t(y0 + r) * W + size_t(x0), w, &sub[size_t(r) * size_t(w)]);
    }, 32);
    const TPlane<int> d = ChamferDistance(sub.data(), w, h, true);
    // The largest distance, by rows on the pool.
    std::vector<int> rowMax(size_t(h), 0);
    ParallelForRange(0, h, [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            int c = 0;
            for (size_t i = size_t(y) * w; i < size_t(y + 1) * w; ++i)
                if (sub[i] && d[i] < 268435455) c = std::max(c, d[i]);
            rowMax[size_t(y)] = c;
        }
    }, 32);
    const int c = *std::max_element(rowMax.begin(), rowMax.end());
    // Twice the largest distance spans the hole from known pixel to known pixel. At 3 per straight
    // step, a long strip 5 pixels wide has c = 9 in the middle and gives 7; one 4 pixels wide has
    // c = 6 and gives 5.
    return (2 * c) / 3 + 1;
}

// Adds a ring of known pixels around the window first, so a hole that reaches the border is
// measured as if it ended there, and a hole that fills the window still gets a finite width. At 3
// per straight step, a full 3 x 3 window has c = 6 at its centre and gives 5.
int BoundedHoleWidth(const TBytes& h, int W, int H) {
    if (W <= 0 || H <= 0) return 1;
    TBytes p(size_t(W + 2) * (H + 2), 0);
    for (int y = 0; y < H; ++y) std::copy_n(&h[size_t(y) * W], W, &p[size_t(y + 1) * (W + 2) + 1]);
    return HoleWidth(p, W + 2, H + 2);
}

namespace {

// One edge end beside the hole, in analysis rectangle coordinates. X, Y is the rim pixel projected
// on the fitted line, UX, UY the unit direction into the hole, GX, GY the unit gradient and M its
// strength at the rim pixel. A and B are the mean colours on the two sides of the line. Used marks
// an end that already belongs to a segment, so that it is not joined or traced again.
struct TEntry {
    float X, Y, UX, UY, GX, GY;
    std::array<float, 3> A, B;
    float M;
    bool Used;
};

// Two indices into entries with I < J; a lower cost is a better match.
struct TPair {
    int I, J;
    float Cost;
};

// When one of the vectors has unit length, this is the signed distance of the other's tip from the
// line along it. The sign tells the side.
inline float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

}  // namespace

// Answers segments in window coordinates with unit directions: first the joined pairs that pass
// the stripe test, then the single ends traced through net. The result is empty without a hole or
// with too little rim to set a threshold. The colours in pixels under the hole are still read, for
// the stripe test.
std::vector<TSeg> FindLines(const TPixels& pixels, const TBytes& hole, int W, int H, int t,
                            const TPixels& net) {
    std::vector<TSeg> out;
    // 1. Analysis rectangle around the hole.
    const TByteBounds hb = NonzeroBounds(hole.data(), W, H);
    const int fc = hb.X0, lc = hb.X1, fr = hb.Y0, lr = hb.Y1;
    if (lc < 0) return out;
    // Serves both as the rectangle's margin and as the longest trace away from the rim, so a trace
    // has room to run its full length.
    const int v = std::clamp(t, 16, 60);
    const int x0 = std::max(0, fc - v - 8), y0 = std::max(0, fr - v - 8);
    // Exclusive ends, hence 9 where the start takes 8. With hole columns 100..140 and t = 40 the
    // rectangle covers columns 52..188, so W2 is 137.
    const int x1 = std::min(W, lc + v + 9), y1 = std::min(H, lr + v + 9);
    const int W2 = x1 - x0, H2 = y1 - y0;
    const size_t N = size_t(W2) * H2;
    TPixels px(N);
    TBytes hl(N);
    ParallelForRange(0, H2, [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y) {
            std::copy_n(&pixels[size_t(y + y0) * W + x0], W2, &px[size_t(y) * W2]);
            std::copy_n(&hole[size_t(y + y0) * W + x0], W2, &hl[size_t(y) * W2]);
        }
    }, 32);
    // The cost from each known pixel to the hole, 0 inside it. The steps below use rising
    // thresholds so that no hole colour leaks in: with steps of 3 and 4, a pixel touching the hole
    // has 3 or 4, so from 5 on its 3 x 3 neighbourhood is clear of the hole.
    const TPlane<int> dist = ChamferDistance(hl.data(), W2, H2, false);
    auto at = [W2](int x, int y) { return size_t(y) * W2 + x; };

    // 2. Smoothed colours and grey.
    // Every pixel alone: rows run apart.
    std::vector<std::array<float, 3>> box(N, {0, 0, 0});
    std::vector<float> grey(N, 0.f);
    ParallelForRange(1, std::max(1, H2 - 1), [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y)
            for (int x = 1; x <= W2 - 2; ++x) {
                if (dist[at(x, y)] < 5) continue;
                int s[3] = {0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const uint32_t c = px[at(x + dx, y + dy)];
                        s[0] += c & 255, s[1] += (c >> 8) & 255, s[2] += (c >> 16) & 255;
                    }
                auto& b = box[at(x, y)];
                b = {s[0] / 9.f, s[1] / 9.f, s[2] / 9.f};
                grey[at(x, y)] = (b[0] + 2 * b[1] + b[2]) / 4;
            }
    }, 16);
    // 3. Gradient and threshold (the rim's values are sorted, so rows gather theirs apart).
    std::vector<float> gxs(N, 0.f), gys(N, 0.f), mag(N, 0.f);
    std::vector<std::vector<float>> rowRim(size_t(std::max(0, H2)));
    ParallelForRange(2, std::max(2, H2 - 2), [&](int ya, int yb) {
        for (int y = ya; y < yb; ++y)
            for (int x = 2; x <= W2 - 3; ++x) {
                const size_t i = at(x, y);
                // A direct neighbour is at most one straight step nearer to the hole. At 3 per
                // step, 8 leaves it at least 5, so the differences read only grey values that step
                // 2 filled in.
                if (dist[i] < 8) continue;
                const float gx = (grey[i + 1] - grey[i - 1]) / 2, gy = (grey[i + W2] - grey[i - W2]) / 2;
                gxs[i] = gx, gys[i] = gy;
                mag[i] = std::sqrt(gx * gx + gy * gy);
                if (dist[i] < 14) rowRim[size_t(y)].push_back(mag[i]);
            }
    }, 16);
    std::vector<float> rim;
    for (const auto& r : rowRim) rim.insert(rim.end(), r.begin(), r.end());
    // Too few samples for a usable median.
    if (rim.size() <= 7) return out;
    std::sort(rim.begin(), rim.end());
    // The threshold follows the picture's own texture around the hole: an edge must exceed the
    // median rim gradient by a fifth. The floor of 3 keeps flat areas from producing ends, and
    // also makes the divisions by mag[p] below valid.
    const float T = std::max(3.f, 1.2f * rim[rim.size() / 2]);

    // 4.-8. Edge ends, traced back from the rim and fitted with a line.
    std::vector<TEntry> entries;
    entries.reserve(64);
    auto inCore = [&](int x, int y) { return x >= 3 && x <= W2 - 4 && y >= 3 && y <= H2 - 4; };
    const int nFit = std::max(12, t / 2);
    for (int y = 3; y <= H2 - 4; ++y)
        for (int x = 3; x <= W2 - 4; ++x) {
            const size_t p = at(x, y);
            if (dist[p] < 9 || dist[p] > 13 || mag[p] < T) continue;
            // Keeps one pixel per edge: it drops out when a stronger rim pixel within two pixels
            // has a similar gradient direction. Equal strengths are settled by the lower index,
            // otherwise two equal neighbours would remove each other or both stay. Edges of
            // opposite polarity do not compete, so both sides of a thin stripe survive.
            bool beaten = false;
            for (int dy = -2; dy <= 2 && !beaten; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    if (!dx && !dy) continue;
                    const size_t q = at(x + dx, y + dy);
                    if (dist[q] < 9 || dist[q] > 13) continue;
                    const bool stronger = mag[q] > mag[p] || (mag[q] == mag[p] && q < p);
                    if (stronger && gxs[p] * gxs[q] + gys[p] * gys[q] > 0.7f * mag[p] * mag[q]) {
                        beaten = true;
                        break;
                    }
                }
            if (beaten) continue;
            // Distances fall towards the hole, so this difference points into it.
            const float hx = float(dist[p - 1] - dist[p + 1]), hy = float(dist[p - W2] - dist[p + W2]);
            const float hn = std::sqrt(hx * hx + hy * hy);
            if (hn == 0) continue;
            float tx = -gys[p] / mag[p], ty = gxs[p] / mag[p];
            const float th = tx * hx + ty * hy;
            // The ratio is the cosine between the edge and the way into the hole. Below 0.3, more
            // than about 72 degrees off, the edge runs along the rim and would not cross the hole.
            if (std::fabs(th) / hn < 0.3f) continue;
            if (th < 0) tx = -tx, ty = -ty;
            const float ugx = gxs[p] / mag[p], ugy = gys[p] / mag[p];
            // Trace against the tangent, away from the hole.
            std::vector<std::array<float, 2>> pts{{float(x), float(y)}};
            float cx = float(x), cy = float(y);
            const float nx = -ty, ny = tx;
            for (int s = 0; s < v; ++s) {
                // Steps one pixel at a time along the fixed start tangent and lets the path shift
                // sideways by half a pixel per step, so slightly tilted edges are still followed.
                const float bx = cx - tx, by = cy - ty;
                float best = 0, bpx = 0, bpy = 0;
                bool any = false;
                for (int k = -1; k <= 1; ++k) {
                    const float qx = bx + 0.5f * k * nx, qy = by + 0.5f * k * ny;
                    const int rx = RoundI(qx), ry = RoundI(qy);
                    if (!inCore(rx, ry)) continue;
                    const size_t q = at(rx, ry);
                    if (dist[q] < 9) continue;
                    const float proj = gxs[q] * ugx + gys[q] * ugy;
                    // The gradient here must lie within about 37 degrees of the start's, which
                    // keeps the trace from jumping to another edge or to one of opposite polarity.
                    if (0.8f * mag[q] > proj) continue;
                    const float score = mag[q] * (1 - 0.05f * std::abs(k));
                    if (score > 0 && (!any || score > best)) best = score, bpx = qx, bpy = qy, any = true;
                }
                if (!any || best < T / 2) break;
                pts.push_back({bpx, bpy});
                cx = bpx, cy = bpy;
            }
            if (pts.size() < 8) continue;
            // Only the points nearest the hole are fitted, since an edge that bends farther out
            // should not turn the direction it enters with.
            const int n = std::min(int(pts.size()), nFit);
            float mx = 0, my = 0;
            for (int i = 0; i < n; ++i) mx += pts[i][0], my += pts[i][1];
            mx /= n, my /= n;
            float sxx = 0, sxy = 0, syy = 0;
            for (int i = 0; i < n; ++i) {
                const float ex = pts[i][0] - mx, ey = pts[i][1] - my;
                sxx += ex * ex, sxy += ex * ey, syy += ey * ey;
            }
            // The main axis of the points' scatter. Unlike a fit of y over x, it works for
            // vertical edges too.
            const float ang = 0.5f * std::atan2(2 * sxy, sxx - syy);
            const float hd = (sxx - syy) / 2;
            // The smaller eigenvalue of the scatter divided by n is the mean squared distance from
            // the line, so res is in pixels. The max guards against a tiny negative value from
            // rounding.
            const float res = std::sqrt(std::max(0.f, ((sxx + syy) / 2 - std::sqrt(hd * hd + sxy * sxy)) / n));
            if (res > 0.7f) continue;
            float c = std::cos(ang), sn = std::sin(ang);
            // The axis has no sign of its own; this makes it point into the hole as the tangent
            // does.
            if (c * tx + sn * ty < 0) c = -c, sn = -sn;
            std::array<float, 3> sa{0, 0, 0}, sb{0, 0, 0};
            int na = 0, nb = 0;
            for (int i = 0; i < n; ++i) {
                // Side colours are taken 3.5 pixels off the line, clear of the edge's own blur,
                // and only where box was filled in.
                const int ax = RoundI(pts[i][0] + 3.5f * -sn), ay = RoundI(pts[i][1] + 3.5f * c);
                const int bx = RoundI(pts[i][0] + 3.5f * sn), by = RoundI(pts[i][1] + 3.5f * -c);
                if (ax >= 1 && ax <= W2 - 2 && ay >= 1 && ay <= H2 - 2 && dist[at(ax, ay)] >= 5) {
                    for (int k = 0; k < 3; ++k) sa[k] += box[at(ax, ay)][k];
                    ++na;
                }
                if (bx >= 1 && bx <= W2 - 2 && by >= 1 && by <= H2 - 2 && dist[at(bx, by)] >= 5) {
                    for (int k = 0; k < 3; ++k) sb[k] += box[at(bx, by)][k];
                    ++nb;
                }
            }
            if (na <= 2 || nb <= 2) continue;
            TEntry e;
            // The end is the rim pixel moved onto the fitted line, so the pixel grid's rounding
            // does not carry into the segment.
            const float proj = (float(x) - mx) * c + (float(y) - my) * sn;
            e.X = mx + proj * c, e.Y = my + proj * sn;
            e.UX = c, e.UY = sn, e.GX = ugx, e.GY = ugy, e.M = mag[p];
            for (int k = 0; k < 3; ++k) e.A[k] = sa[k] / na, e.B[k] = sb[k] / nb;
            e.Used = false;
            entries.push_back(e);
        }

    // 9. Candidate pairs facing each other across the hole.
    std::vector<TPair> pairs;
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j) {
            const TEntry &a = entries[i], &b = entries[j];
            const float uu = a.UX * b.UX + a.UY * b.UY;
            // Both directions point into the hole, so the two ends of one edge face each other:
            // the cosine must be close to -1, within about 10 degrees.
            if (uu > -0.985f) continue;
            // The same edge keeps its polarity across the hole, dark and light on the same sides.
            if (a.GX * b.GX + a.GY * b.GY < 0.7f) continue;
            const float dx = b.X - a.X, dy = b.Y - a.Y, L = std::sqrt(dx * dx + dy * dy);
            if (L < 4 || dx * a.UX + dy * a.UY <= 0) continue;
            // How far each end lies off the other's line. The allowance grows with the gap because
            // small angle errors do: 5.5 pixels at a distance of 50.
            const float bL = std::fabs(Cross(dx, dy, a.UX, a.UY)), bM = std::fabs(Cross(dx, dy, b.UX, b.UY));
            if (bL > 0.08f * L + 1.5f || bM > 0.08f * L + 1.5f) continue;
            float s1 = 0, s2 = 0;
            // The ends point in opposite directions, so side A of one is side B of the other.
            for (int k = 0; k < 3; ++k) s1 += std::fabs(a.A[k] - b.B[k]), s2 += std::fabs(a.B[k] - b.A[k]);
            // Ends that line up very closely may differ twice as much in colour.
            const float lim = (std::max(bL, bM) < 2.5f && uu < -0.995f) ? 160.f : 80.f;
            if (s1 > lim || s2 > lim) continue;
            int nh = 0, ns = 0, nall = 0;
            const float ux = dx / L, uy = dy / L;
            // Walks the gap between the ends. A sample counts for the pair if it lies in the hole,
            // too near it to have a gradient, or on a visible edge; 85 percent must do so, which
            // rejects pairs joined across plain known picture. Samples outside the core count
            // against the pair.
            for (int k = 4; k < L - 4; ++k) {
                ++nall;
                const int sx = RoundI(a.X + k * ux), sy = RoundI(a.Y + k * uy);
                if (!inCore(sx, sy)) continue;
                const size_t q = at(sx, sy);
                if (hl[q]) {
                    ++nh;
                    continue;
                }
                float mm = std::max({mag[q], mag[q - 1], mag[q + 1], mag[q - W2], mag[q + W2]});
                if (dist[q] < 8 || mm >= T / 2) ++ns;
            }
            if (nh < 3 || float(nh + ns) < 0.85f * nall) continue;
            // Zero for a perfect match. Offsets of 1 and 1, colour differences of 20 and 20 and a
            // cosine of -0.99 give 2 + 2 + 0.2 = 4.2.
            pairs.push_back({int(i), int(j), bL + bM + 0.05f * (s1 + s2) + 20 * (uu + 1)});
        }
    // 10. Greedy matching by cost.
    std::stable_sort(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) { return a.Cost < b.Cost; });
    struct TCand {
        TSeg s;
        bool longSeg;
        float gx, gy;
        bool keep = true;
    };
    std::vector<TCand> segs;
    for (const TPair& pr : pairs) {
        TEntry &a = entries[pr.I], &b = entries[pr.J];
        // Pairs come cheapest first, so an end goes to its best free partner and later pairs that
        // share it are dropped. Equal costs keep the order of the entries.
        if (a.Used || b.Used) continue;
        a.Used = b.Used = true;
        TCand c;
        const float dx = b.X - a.X, dy = b.Y - a.Y, len = std::sqrt(dx * dx + dy * dy);
        c.s = {a.X, a.Y, b.X, b.Y, dx / len, dy / len};
        c.longSeg = len - 6 > 2.5f * t;
        c.gx = a.GX, c.gy = a.GY;
        segs.push_back(c);
    }
    // 11.-12. A long segment with a parallel partner of opposite polarity is one side of a stripe
    // (a pole under the stroke); keep it only when the erased pixels show rare colours.
    bool histBuilt = false;
    std::vector<uint8_t> common(4096, 0);
    // Marks the colours common in the picture well away from the hole, at 4 bits per channel:
    // 0xFF8040 falls in cell 15 * 256 + 8 * 16 + 4 = 3972. Each frequent cell also marks its
    // direct neighbours, so a shade just over a cell border does not count as rare. Built on first
    // use, as many calls never need it.
    auto buildHist = [&]() {
        std::vector<int> h(4096, 0);
        int counted = 0;
        for (size_t i = 0; i < N; ++i)
            if (dist[i] >= 15) {
                const uint32_t c = px[i];
                ++h[((c >> 20) & 15) * 256 + ((c >> 12) & 15) * 16 + ((c >> 4) & 15)];
                ++counted;
            }
        const int lim = std::max(3, counted / 400);
        for (int r = 0; r < 16; ++r)
            for (int g = 0; g < 16; ++g)
                for (int b = 0; b < 16; ++b) {
                    if (h[r * 256 + g * 16 + b] < lim) continue;
                    common[r * 256 + g * 16 + b] = 1;
                    if (r > 0) common[(r - 1) * 256 + g * 16 + b] = 1;
                    if (r < 15) common[(r + 1) * 256 + g * 16 + b] = 1;
                    if (g > 0) common[r * 256 + (g - 1) * 16 + b] = 1;
                    if (g < 15) common[r * 256 + (g + 1) * 16 + b] = 1;
                    if (b > 0) common[r * 256 + g * 16 + b - 1] = 1;
                    if (b < 15) common[r * 256 + g * 16 + b + 1] = 1;
                }
        histBuilt = true;
    };
    auto rareTest = [&](const TSeg& k, const TSeg& m) {
        if (!histBuilt) buildHist();
        const float mx = (m.X1 + m.X2) / 2, my = (m.Y1 + m.Y2) / 2;
        const float s = Cross(k.DX, k.DY, mx - k.X1, my - k.Y1);
        // The strip between the two lines, widened by 3 pixels on each side. With the partner 10
        // pixels off on the negative side it runs from -13 to 3. Hole pixels inside it belong to
        // the stripe itself and are not judged.
        const float lo = std::min(0.f, s) - 3, hi = std::max(0.f, s) + 3;
        int counted = 0, rare = 0;
        for (int y = 0; y < H2; ++y)
            for (int x = 0; x < W2; ++x) {
                const size_t i = at(x, y);
                if (!hl[i]) continue;
                const float sd = Cross(k.DX, k.DY, float(x) - k.X1, float(y) - k.Y1);
                if (sd >= lo && sd <= hi) continue;
                ++counted;
                const uint32_t c = px[i];
                if (!common[((c >> 20) & 15) * 256 + ((c >> 12) & 15) * 16 + ((c >> 4) & 15)]) ++rare;
            }
        // True when at least 12 percent of the hole's pixels beside the stripe have colours not
        // common outside. With no such pixels the answer is false and the segment is dropped.
        return counted >= 1 && float(rare) >= 0.12f * counted;
    };
    for (size_t k = 0; k < segs.size(); ++k) {
        if (!segs[k].longSeg) continue;
        const TSeg& sk = segs[k].s;
        for (size_t m = 0; m < segs.size(); ++m) {
            // A partner already dropped still counts here, so both sides of a stripe can go and
            // the outcome does not depend on the order of the segments.
            if (m == k || !segs[m].longSeg) continue;
            const TSeg& sm = segs[m].s;
            if (std::fabs(sk.DX * sm.DX + sk.DY * sm.DY) <= 0.9f) continue;
            if (segs[k].gx * segs[m].gx + segs[k].gy * segs[m].gy >= -0.5f) continue;
            const float mx = (sm.X1 + sm.X2) / 2, my = (sm.Y1 + sm.Y2) / 2;
            if (std::fabs(Cross(sk.DX, sk.DY, mx - sk.X1, my - sk.Y1)) >= t) continue;
            if (!rareTest(sk, sm)) {
                segs[k].keep = false;
                break;
            }
        }
    }
    // 13. Output in window coordinates.
    for (const TCand& c : segs)
        if (c.keep) {
            TSeg s = c.s;
            s.X1 += x0, s.X2 += x0, s.Y1 += y0, s.Y2 += y0;
            out.push_back(s);
        }

    // 14. Unpaired ends traced through the network's picture.
    if (net.size() < size_t(W) * H) return out;
    std::vector<float> cg(N, 0.f), cgx(N, 0.f), cgy(N, 0.f);
    // The known pixels outside the hole and the network's inside it, so the gradients below run on
    // across the rim without a gap.
    auto comp = [&](int x, int y) {
        const size_t i = at(x, y);
        return hl[i] ? net[size_t(y + y0) * W + x + x0] : px[i];
    };
    for (int y = 1; y <= H2 - 2; ++y)
        for (int x = 1; x <= W2 - 2; ++x) {
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const uint32_t c = comp(x + dx, y + dy);
                    s += int(c & 255) + 2 * int((c >> 8) & 255) + int((c >> 16) & 255);
                }
            // Nine pixels with channel weights 1, 2, 1 make 36, the same scale as grey, so T and
            // the ends' strengths stay comparable.
            cg[at(x, y)] = s / 36.f;
        }
    for (int y = 2; y <= H2 - 3; ++y)
        for (int x = 2; x <= W2 - 3; ++x) {
            const size_t i = at(x, y);
            cgx[i] = (cg[i + 1] - cg[i - 1]) / 2, cgy[i] = (cg[i + W2] - cg[i - W2]) / 2;
        }
    double hx = 0, hy = 0, hn = 0;
    for (int y = 0; y < H2; ++y)
        for (int x = 0; x < W2; ++x)
            if (hl[at(x, y)]) hx += x, hy += y, hn += 1;
    // The count is not zero: a window without hole pixels returned at the start.
    hx /= hn, hy /= hn;
    double sxx = 0, sxy = 0, syy = 0;
    for (int y = 0; y < H2; ++y)
        for (int x = 0; x < W2; ++x)
            if (hl[at(x, y)]) {
                const double ex = x - hx, ey = y - hy;
                sxx += ex * ex, sxy += ex * ey, syy += ey * ey;
            }
    const double hd = (sxx - syy) / 2, rt = std::sqrt(hd * hd + sxy * sxy);
    const double l1 = (sxx + syy) / 2 + rt, l2 = (sxx + syy) / 2 - rt;
    // The ratio of the hole's length to its width. The floor avoids a division by zero when the
    // hole is a line one pixel thick.
    const double elong = std::sqrt(l1 / std::max(0.001, l2));
    const double axAng = 0.5 * std::atan2(2 * sxy, sxx - syy);
    const float axX = float(std::cos(axAng)), axY = float(std::sin(axAng));
    const float perpLim = std::clamp(t / 4.f, 6.f, 14.f);
    const float minCross = std::max(12.f, 0.3f * t);
    for (size_t ei = 0; ei < entries.size(); ++ei) {
        TEntry& e = entries[ei];
        if (e.Used) continue;
        // In an elongated hole, an end running along the long axis with a close parallel partner
        // of opposite polarity is likely a side of a stripe that the hole follows. Extending it
        // would draw the covered object back in, so it is left out. Ends already used count as
        // partners too.
        if (elong > 1.5 && std::fabs(e.UX * axX + e.UY * axY) > 0.9f) {
            bool skip = false;
            for (size_t mi = 0; mi < entries.size() && !skip; ++mi) {
                if (mi == ei) continue;
                const TEntry& m = entries[mi];
                const float dx = m.X - e.X, dy = m.Y - e.Y;
                skip = m.UX * e.UX + m.UY * e.UY > 0.9f && m.GX * e.GX + m.GY * e.GY < -0.5f &&
                       std::fabs(Cross(dx, dy, e.UX, e.UY)) <= perpLim && std::fabs(dx * e.UX + dy * e.UY) <= t;
            }
            if (skip) continue;
        }
        // Tied to the end's own strength as well as to T, so a strong edge is not continued along
        // faint texture.
        const float support = std::max(T / 2, 0.2f * e.M);
        const float nx = -e.UY, ny = e.UX;
        float o = 0;
        int misses = 0, crossed = 0, lastGood = 0;
        for (int s = 1;; ++s) {
            // Each step moves one pixel along the end's direction, plus the sideways shift o
            // gathered so far. The rectangle's border ends the loop at the latest.
            const int bx = RoundI(e.X + s * e.UX + o * nx), by = RoundI(e.Y + s * e.UY + o * ny);
            if (bx < 4 || bx > W2 - 5 || by < 4 || by > H2 - 5) break;
            float best = -1;
            int bk = 2;
            for (int k = -1; k <= 1; ++k) {
                const float oo = o + 0.5f * k;
                const int qx = RoundI(e.X + s * e.UX + oo * nx), qy = RoundI(e.Y + s * e.UY + oo * ny);
                if (qx < 2 || qx > W2 - 3 || qy < 2 || qy > H2 - 3) continue;
                const size_t q = at(qx, qy);
                const float pr = cgx[q] * e.GX + cgy[q] * e.GY;
                const float mg = std::sqrt(cgx[q] * cgx[q] + cgy[q] * cgy[q]);
                if (0.8f * mg > pr) continue;
                const float sc = k ? 0.95f * pr : pr;
                if (sc > best) best = sc, bk = k;
            }
            if (bk != 2 && best >= support) {
                o += 0.5f * bk;
                // The same drift allowance as for pairs: 1.5 pixels plus 8 percent of the way.
                if (std::fabs(o) > 0.08f * s + 1.5f) break;
                misses = 0;
                // Only supported steps inside the hole count, so a trace that coasts over misses
                // gains nothing from them.
                crossed += hl[at(bx, by)];
                lastGood = s;
            } else if (++misses >= 4) {
                break;
            }
            // The trace has come out on the far side, clear of the rim. The test on crossed is
            // needed because the trace also starts on known pixels at such a distance.
            if (!hl[at(bx, by)] && dist[at(bx, by)] >= 9 && crossed > 0) break;
        }
        // Short crossings are not trusted: at least 12 supported hole pixels, or 0.3 * t when that
        // is more, such as 18 for t = 60.
        if (crossed < minCross) continue;
        e.Used = true;
        TSeg sg;
        sg.X1 = e.X, sg.Y1 = e.Y;
        sg.X2 = e.X + lastGood * e.UX + o * nx, sg.Y2 = e.Y + lastGood * e.UY + o * ny;
        const float dx = sg.X2 - sg.X1, dy = sg.Y2 - sg.Y1, len = std::sqrt(dx * dx + dy * dy);
        if (len <= 0) continue;
        sg.DX = dx / len, sg.DY = dy / len;
        // Ends on the far side that face back along this segment, within 3 pixels of its line and
        // up to 8 past its end, belong to the same edge. Marking them used keeps a second, nearly
        // equal segment from being traced in the other direction.
        for (TEntry& m : entries) {
            if (m.Used || m.UX * e.UX + m.UY * e.UY >= -0.95f) continue;
            const float qx = m.X - sg.X1, qy = m.Y - sg.Y1;
            const float al = qx * sg.DX + qy * sg.DY;
            if (std::fabs(Cross(sg.DX, sg.DY, qx, qy)) <= 3 && al >= 0 && al <= len + 8) m.Used = true;
        }
        sg.X1 += x0, sg.X2 += x0, sg.Y1 += y0, sg.Y2 += y0;
        out.push_back(sg);
    }
    return out;
}
