// Cubist facets: facet keys, colour choice, outline polygons and the vector shapes.
#include "painters/U_CPCubist.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPTables.h"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Each global line owns one bit of a 64-bit facet key, from bit 0 up. With 40 of them and two
// local cuts the side bits end at bit 41, below kLabelShift; raising either limit must keep that
// gap. The plane label has the 17 bits from 47 up, so labels stay distinct only below 131072.
constexpr int kMaxGlobal = 40;
constexpr int kLabelShift = 47;
// Strips the plane label from a key and leaves the side bits, from which the colour choice builds
// its hash.
constexpr uint64_t kPatternMask = (uint64_t(1) << kLabelShift) - 1;

// 4-connected components of a label map, numbered in row order of their first pixel.
struct TComponents {
    std::vector<int32_t> Id;                  // per pixel
    std::vector<int32_t> Label, Count, Seed;  // per component; Seed is the first pixel's index
};

// Flood fill with an explicit stack, so a large region cannot exhaust the call stack. Scanning in
// row order makes each seed the topmost pixel of its component, and the leftmost within that row;
// TraceComponentOutline starts from that corner and relies on it. Pixel indices are kept as
// int32_t, so W * H must fit in one.
TComponents Components(const int32_t* Lb, int W, int H) {
    TComponents c;
    const size_t n = size_t(W) * size_t(H);
    c.Id.assign(n, -1);
    std::vector<int32_t> stack;
    for (size_t s = 0; s < n; ++s) {
        if (c.Id[s] >= 0) continue;
        const int32_t id = int32_t(c.Label.size()), lab = Lb[s];
        int32_t count = 0;
        c.Id[s] = id;
        stack.assign(1, int32_t(s));
        while (!stack.empty()) {
            const int32_t p = stack.back();
            stack.pop_back();
            ++count;
            const int x = p % W, y = p / W;
            auto visit = [&](int32_t q) {
                // The id is set when a pixel is pushed, not when it is popped, so no pixel is
                // stacked or counted twice.
                if (c.Id[size_t(q)] < 0 && Lb[q] == lab) c.Id[size_t(q)] = id, stack.push_back(q);
            };
            if (x > 0) visit(p - 1);
            if (x < W - 1) visit(p + 1);
            if (y > 0) visit(p - W);
            if (y < H - 1) visit(p + W);
        }
        c.Label.push_back(lab);
        c.Count.push_back(count);
        c.Seed.push_back(int32_t(s));
    }
    return c;
}

// Order of indices by decreasing value, ties by index.
template <class T>
std::vector<int32_t> ByDecreasing(const std::vector<T>& v) {
    std::vector<int32_t> o(v.size());
    std::iota(o.begin(), o.end(), 0);
    std::stable_sort(o.begin(), o.end(), [&](int32_t a, int32_t b) { return v[size_t(a)] > v[size_t(b)]; });
    return o;
}

// The sign of the cross product between the offset from the line's point and its direction (Cos,
// Sin). A point exactly on the line is on side 0. For angle 0 through the origin the test becomes
// -y > 0, so (5, -1) is on side 1. ClipHalfPlane uses the same expression and must stay in step
// with it.
inline bool OnSide1(const TFacetLine& l, float x, float y) { return (x - l.PX) * l.Sin - (y - l.PY) * l.Cos > 0; }

// Corner cutting: each edge p-q becomes 0.75 p + 0.25 q and 0.25 p + 0.75 q.
std::vector<TPointF> CutCorners(const std::vector<TPointF>& P) {
    // The polygon is closed, so the last edge runs back to P[0]. The point count doubles with each
    // call: an edge from (0, 0) to (4, 0) becomes (1, 0) and (3, 0), and a square turns into eight
    // points.
    std::vector<TPointF> r;
    r.reserve(P.size() * 2);
    for (size_t i = 0; i < P.size(); ++i) {
        const TPointF p = P[i], q = P[(i + 1) % P.size()];
        r.push_back({float(0.75 * p.X + 0.25 * q.X), float(0.75 * p.Y + 0.25 * q.Y)});
        r.push_back({float(0.25 * p.X + 0.75 * q.X), float(0.25 * p.Y + 0.75 * q.Y)});
    }
    return r;
}

// The linear value of a source channel. Source planes hold bytes / 255, so those 256 values come
// from a table (any other value is decoded as it is).
float SourceLinear(float v) {
    // A function-local static is initialised once even when several threads arrive together, so
    // the bands of BuildCubist can call this without preparing the table first.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int k = 0; k < 256; ++k) t[size_t(k)] = CPSrgbDecode(double(std::clamp(float(k) / 255.0f, 0.0f, 1.0f)));
        return t;
    }();
    // The range test keeps k within 0..255, and a NaN fails it and goes to the direct decode. The
    // exact comparison works because a byte plane value comes from the same float division as
    // here: 128 / 255 scales back to 128 and compares equal.
    if (v >= 0.0f && v <= 1.0f) {
        const int k = int(v * 255.0f + 0.5f);
        if (float(k) / 255.0f == v) return table[size_t(k)];
    }
    return CPSrgbDecodeUnit(v);
}

// The sorted distinct keys of a plane: each band drops the repeats of its runs and sorts what is
// left; the bands' lists then merge into one.
std::vector<uint64_t> DistinctKeys(const std::vector<uint64_t>& Keys, int W, int H, TOPTeam* Team) {
    // Because the result is sorted, a key's position in it can serve as its facet number and be
    // found by binary search. The final sort and unique make the list independent of the number of
    // bands.
    const int bands = ParBandCount(Team, H);
    std::vector<std::vector<uint64_t>> part(size_t(std::max(bands, 1)));
    ParBands(Team, bands, [&](int b0, int b1) {
        for (int b = b0; b <= b1; ++b) {
            // Consecutive bands share their boundary formula, so rows are neither skipped nor
            // taken twice: 10 rows in 3 bands give 0-2, 3-5 and 6-9. The product is formed in 64
            // bits to avoid overflow.
            const size_t a = size_t(int64_t(b) * H / bands) * size_t(W), e = size_t(int64_t(b + 1) * H / bands) * size_t(W);
            std::vector<uint64_t>& v = part[size_t(b)];
            for (size_t j = a; j < e; ++j)
                if (j == a || Keys[j] != Keys[j - 1]) v.push_back(Keys[j]);
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        }
    });
    std::vector<uint64_t> all;
    for (const auto& v : part) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

struct TPoly {
    std::vector<TPointF> Pts;
    float Area = 0;
    int32_t Lab = 0;  // plane label, or (not palette index) for a feature
};

}  // namespace

// All lines draw from one random sequence, so adding, removing or reordering a draw moves
// everything after it. Positions are fractions of the full picture less the offset, which keeps
// the lines in the same place of the picture whichever window of it is painted. The first line is
// close to vertical and a little left of or near the middle: draws of 0.5 give 50% of the width
// and 90 degrees.
std::vector<TFacetLine> CubistGlobalLines(const TCPStyle& St, float OffX, float OffY, float FullW, float FullH) {
    const int G = std::clamp(St.Facets, 0, kMaxGlobal);
    std::vector<TFacetLine> lines;
    TCPRandom rnd;
    rnd.Init(St.Seed + 77);
    auto store = [&](double px, double py, double ang) {
        TFacetLine l;
        l.PX = float(px), l.PY = float(py), l.Ang = float(ang);
        // Sine and cosine come from the angle already rounded to float, so they match the stored
        // Ang exactly.
        l.Sin = float(std::sin(double(l.Ang))), l.Cos = float(std::cos(double(l.Ang)));
        lines.push_back(l);
    };
    for (int j = 0; j < G; ++j) {
        if (j == 0) {
            const double px = double(FullW) * (0.46 + 0.08000001 * rnd.Next()) - OffX;
            const double py = double(FullH) * 0.45 - OffY;
            store(px, py, (24.0 * rnd.Next() - 12.0 + 90.0) * kPi / 180.0);
            continue;
        }
        const double e = j <= 2 ? 0.5 : 0.9, d = j <= 2 ? 0.25 : 0.05;
        const double px = double(FullW) * (rnd.Next() * e + d) - OffX;
        const double py = double(FullH) * (rnd.Next() * e + d) - OffY;
        double ang = 0;
        // Retries until the angle is far enough from all earlier lines. After 51 draws the last
        // angle is used even if it is too close, so a large FacetSpread with many lines cannot
        // loop forever. The number of draws varies, so FacetSpread also affects where later lines
        // fall.
        for (int draw = 0; draw < 51; ++draw) {
            ang = double(float(double(rnd.Next()) * kPi));
            double sep = 1e30;
            for (const TFacetLine& l : lines) {
                const double a = std::fabs(ang - double(l.Ang));
                // Lines have no direction, so angles are compared modulo a half turn: 5 and 175
                // degrees are 10 apart, not 170.
                sep = std::min(sep, std::min(a, kPi - a));
            }
            if (sep * 180.0 / kPi >= double(St.FacetSpread)) break;
        }
        store(px, py, ang);
    }
    return lines;
}

// Douglas-Peucker simplification with an explicit stack of index pairs. It marks only points
// strictly between First and Last; the caller must mark the two ends itself. Keep must be as long
// as Pts and start cleared, as marks are added and not removed.
void SimplifyPolyline(std::span<const TPointF> Pts, int First, int Last, float Eps, std::vector<uint8_t>& Keep) {
    std::vector<int32_t> stack(64);
    stack[0] = First, stack[1] = Last;
    size_t depth = 2;
    while (depth > 0) {
        const int a = stack[depth - 2], b = stack[depth - 1];
        if (b - a > 1) {
            const float dx = Pts[size_t(b)].X - Pts[size_t(a)].X, dy = Pts[size_t(b)].Y - Pts[size_t(a)].Y;
            const float len = std::sqrt(dx * dx + dy * dy);
            float best = -1;
            int k = a + 1;
            for (int i = a + 1; i < b; ++i) {
                const float px = Pts[size_t(i)].X - Pts[size_t(a)].X, py = Pts[size_t(i)].Y - Pts[size_t(a)].Y;
                // When both ends coincide there is no line to measure from, so the distance to the
                // end point is used and the division by a near-zero length is avoided.
                const float d = len < 1e-6f ? std::sqrt(px * px + py * py) : std::fabs(px * dy - py * dx) / len;
                if (d > best) best = d, k = i;
            }
            if (best > Eps) {
                Keep[size_t(k)] = 1;
                // The pair a..b shrinks to a..k in place, and k..b goes on top to be handled next.
                // Since k lies strictly between a and b, both parts are shorter and the loop ends.
                stack[depth - 1] = k;
                if (depth + 2 > stack.size()) stack.resize(stack.size() * 2);
                stack[depth] = k, stack[depth + 1] = b;
                depth += 2;
                continue;
            }
        }
        depth -= 2;
    }
}

// Walks the closed polygon once, keeping the inside points and adding a point wherever an edge
// crosses the line. Points exactly on the line belong to the negative side, as in OnSide1. A
// concave polygon cut into several parts still comes back as one ring, its parts joined by edges
// along the line. The result is empty if nothing lies inside.
std::vector<TPointF> ClipHalfPlane(std::span<const TPointF> Pts, float AX, float AY, float NX, float NY,
                                   bool KeepPositive) {
    const size_t n = Pts.size();
    std::vector<TPointF> r;
    r.reserve(2 * n);
    auto side = [&](const TPointF& p) { return (p.X - AX) * NX - (p.Y - AY) * NY; };
    auto inside = [&](float s) { return KeepPositive ? s > 0 : s <= 0; };
    for (size_t i = 0; i < n; ++i) {
        const TPointF P = Pts[i], Q = Pts[(i + 1) % n];
        const float sp = side(P), sq = side(Q);
        const bool ip = inside(sp), iq = inside(sq);
        if (ip) r.push_back(P);
        if (ip != iq && sp != sq) {
            // The side values vary linearly along the edge: 3 at P and -1 at Q give t = 0.75. The
            // value does not depend on KeepPositive, so the two halves of a cut get identical
            // crossing points.
            const float t = sp / (sp - sq);
            r.push_back({P.X + (Q.X - P.X) * t, P.Y + (Q.Y - P.Y) * t});
        }
    }
    return r;
}

// Shoelace sum; the absolute value makes the winding direction irrelevant. Fewer than three points
// give 0, so an empty outline can be passed. The rectangle (0, 0), (2, 0), (2, 1), (0, 1) sums to
// 4 and yields 2.
float PolygonArea(std::span<const TPointF> Pts) {
    double s = 0;
    for (size_t i = 0; i < Pts.size(); ++i) {
        const TPointF p = Pts[i], q = Pts[(i + 1) % Pts.size()];
        s += double(p.X) * q.Y - double(q.X) * p.Y;
    }
    return float(std::fabs(s) / 2);
}

// Walks the pixel corners with the component on the right hand, starting along the top edge of the
// seed pixel. The seed must be the component's first pixel in row order: nothing of the component
// then lies above or left of it, so the walk meets the starting corner again only when the ring is
// complete. Only the outer border is traced, not holes. The ring is then simplified with tolerance
// T; an empty result means fewer than three points were left.
std::vector<TPointF> TraceComponentOutline(const int32_t* Comp, int W, int H, int32_t Id, int SeedX, int SeedY,
                                           float T) {
    auto counts = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && Comp[size_t(y) * W + x] == Id; };
    static constexpr int kDX[4] = {1, 0, -1, 0}, kDY[4] = {0, 1, 0, -1};
    std::vector<TPointF> ring;
    // A pixel has four edges, so a proper outline cannot have more corners than this; the cap
    // bounds the growth of the ring.
    const size_t cap = size_t(4) * size_t(W) * size_t(H);
    int cx = SeedX, cy = SeedY, h = 0;
    bool first = true;
    do {
        int ax, ay, bx, by;
        switch (h) {
            case 0: ax = cx, ay = cy - 1, bx = cx, by = cy; break;
            case 1: ax = cx, ay = cy, bx = cx - 1, by = cy; break;
            case 2: ax = cx - 1, ay = cy, bx = cx - 1, by = cy - 1; break;
            default: ax = cx - 1, ay = cy - 1, bx = cx, by = cy - 1; break;
        }
        // Here a is the pixel ahead on the left and b the one ahead on the right. With b outside
        // the walk turns right, with both inside it turns left, otherwise it goes straight on.
        // Testing b first keeps pixels that touch only diagonally apart, in agreement with the
        // 4-connected components.
        int nh = h;
        if (!counts(bx, by))
            nh = (h + 1) & 3;
        else if (counts(ax, ay))
            nh = (h + 3) & 3;
        // Only turns are stored, so a straight run costs one point however long it is; the
        // starting corner is stored regardless.
        if (nh != h || first) ring.push_back({float(cx), float(cy)});
        first = false;
        h = nh;
        cx += kDX[h], cy += kDY[h];
    } while (!(cx == SeedX && cy == SeedY) && ring.size() <= cap);
    if (ring.size() < 3) return {};
    // Simplification needs two fixed ends, and a ring has none. The first corner and the one
    // farthest from it split the ring into two polylines.
    size_t far = 0;
    float best = -1;
    for (size_t i = 0; i < ring.size(); ++i) {
        const float dx = ring[i].X - ring[0].X, dy = ring[i].Y - ring[0].Y, d = dx * dx + dy * dy;
        if (d > best) best = d, far = i;
    }
    // The ring closed by its first point again, so both halves are plain polylines.
    std::vector<TPointF> closed(ring);
    closed.push_back(ring[0]);
    std::vector<uint8_t> keep(closed.size(), 0);
    keep[0] = keep[far] = 1;
    if (far > 0) SimplifyPolyline(closed, 0, int(far), T, keep);
    // Index ring.size() is the closing copy of the first point. The output loop below stops before
    // it, so that point is not repeated.
    SimplifyPolyline(closed, int(far), int(ring.size()), T, keep);
    std::vector<TPointF> out;
    for (size_t i = 0; i < ring.size(); ++i)
        if (keep[i]) out.push_back(ring[i]);
    if (out.size() < 3) return {};
    return out;
}

// Gives each pixel a facet key made of its plane label and its side of the cutting lines, numbers
// the distinct keys, and chooses a palette colour per facet. The scene is filled from that facet
// map, then smoothed plane polygons and small features are painted over it. The stages depend on
// their order: facets need the lines, colours need the neighbour lists, and features compare
// themselves with finished facet colours. Writes Scene, and Shapes when WantShapes is set.
void TPainter::BuildCubist(const TPlane<int32_t>& Lb, int32_t ACount, const TPlane<int32_t>& LbF) {
    const size_t n = size_t(N);
    const float tol = St.CubistTol * U;
    // 1. Lab planes of the source.
    std::array<TCPPlane, 3> PLab;
    for (auto& p : PLab) p.resize(n);
    ParFor(H, [&](int y0, int y1) {
        constexpr int kRun = 64;
        float lin[3][kRun];
        // The last row of a band is inclusive, hence y1 + 1. Runs ignore row ends because the
        // planes are contiguous; m shortens the final run of the band.
        for (size_t i = size_t(y0) * W, e = size_t(y1 + 1) * W; i < e; i += kRun) {
            const int m = int(std::min<size_t>(kRun, e - i));
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < m; ++j) lin[c][j] = SourceLinear(Src[size_t(c)][i + size_t(j)]);
            RGBToLabN(lin[0], lin[1], lin[2], PLab[0].data() + i, PLab[1].data() + i, PLab[2].data() + i, m);
        }
    });
    std::vector<TPoly> polys;
    // 2. Plane polygons.
    const TComponents comp = Components(Lb.data(), W, H);
    {
        // Each component's outline on its own (in bands of components), kept in component order.
        const double minPx = double(6 * U) * double(6 * U);
        // One slot per component: bands write to different elements without locking, and the order
        // does not depend on which band finishes first.
        std::vector<TPoly> one(comp.Label.size());
        ParFor(int(comp.Label.size()), [&](int c0, int c1) {
            for (size_t c = size_t(c0); c <= size_t(c1); ++c) {
                // With U = 1, components under 36 pixels get no polygon. Their pixels still have a
                // facet colour from the base fill.
                if (double(comp.Count[c]) < minPx) continue;
                const int sx = comp.Seed[c] % W, sy = comp.Seed[c] / W;
                std::vector<TPointF> o = TraceComponentOutline(comp.Id.data(), W, H, int32_t(c), sx, sy, tol);
                if (o.empty()) continue;
                for (int k = 0; k < St.CubistRound; ++k) o = CutCorners(o);
                const float area = PolygonArea(o);
                one[c] = {std::move(o), area, comp.Label[c]};
            }
        });
        for (TPoly& p : one)
            if (!p.Pts.empty()) polys.push_back(std::move(p));
    }
    // Entries before nCoarse are plane polygons and later ones are features; the painting order
    // relies on this split.
    const size_t nCoarse = polys.size();
    // 3. Global lines.
    const std::vector<TFacetLine> glines = CubistGlobalLines(St, OffX, OffY, FullW, FullH);
    const int G = int(glines.size());
    // Plane sizes, borders and centroids.
    const size_t planes = size_t(std::max(ACount, 0));
    // These totals are per label, not per component, so a label with several separate regions has
    // one size, one centroid and one set of borders.
    std::vector<int64_t> pCount(planes, 0);
    std::vector<uint8_t> pBorder(planes, 0);
    std::vector<double> pSX(planes, 0), pSY(planes, 0);
    {
        // In row bands: the coordinate sums are sums of halves far below 2^52, exact in any order.
        const int bands = ParBandCount(Team, H);
        struct TPart {
            std::vector<int64_t> Count;
            std::vector<uint8_t> Border;
            std::vector<double> SX, SY;
        };
        std::vector<TPart> part(size_t(std::max(bands, 1)));
        ParBands(Team, bands, [&](int b0, int b1) {
            for (int b = b0; b <= b1; ++b) {
                TPart& t = part[size_t(b)];
                t.Count.assign(planes, 0), t.Border.assign(planes, 0), t.SX.assign(planes, 0), t.SY.assign(planes, 0);
                for (int y = int(int64_t(b) * H / bands), ye = int(int64_t(b + 1) * H / bands); y < ye; ++y)
                    for (int x = 0; x < W; ++x) {
                        const int32_t l = Lb[size_t(y) * W + x];
                        if (l < 0 || size_t(l) >= planes) continue;
                        ++t.Count[size_t(l)];
                        t.SX[size_t(l)] += x + 0.5, t.SY[size_t(l)] += y + 0.5;
                        // One bit per picture edge: 1 top, 2 bottom, 4 left, 8 right. The top left
                        // pixel contributes 5, and the bit count later tells how many edges the
                        // plane touches.
                        t.Border[size_t(l)] |=
                            uint8_t((y == 0 ? 1 : 0) | (y == H - 1 ? 2 : 0) | (x == 0 ? 4 : 0) | (x == W - 1 ? 8 : 0));
                    }
            }
        });
        for (const TPart& t : part)
            for (size_t l = 0; l < t.Count.size(); ++l)
                pCount[l] += t.Count[l], pBorder[l] |= t.Border[l], pSX[l] += t.SX[l], pSY[l] += t.SY[l];
    }
    // 4. Whole planes.
    std::vector<uint8_t> whole(planes, 0);
    if (St.BgWhole > 0)
        for (size_t l = 0; l < planes; ++l) {
            // A plane stays uncut if it touches at least two edges and covers more than 6% of the
            // picture, or covers more than 30% wherever it lies. For 10000 pixels the limits are
            // 600 and 3000.
            const int sides = std::popcount(unsigned(pBorder[l]));
            whole[l] = (sides > 1 && double(pCount[l]) > 0.06 * double(N)) || double(pCount[l]) > 0.3 * double(N);
        }
    // 5. Local lines (zero lines put every point on side 0).
    const int M = std::clamp(St.LocalCuts, 0, 2);
    // Two slots per plane whatever M is, so line m of plane l is found at l * 2 + m.
    std::vector<TFacetLine> llines(planes * 2);
    if (M > 0) {
        const double minPx = double(2 * St.PlaneMin * U) * double(2 * St.PlaneMin * U);
        for (size_t l = 0; l < planes; ++l) {
            if (double(pCount[l]) <= minPx) continue;
            const float cx = float(pSX[l] / double(pCount[l])), cy = float(pSY[l] / double(pCount[l]));
            const float R = float(std::sqrt(double(pCount[l]) / kPi));
            // The hash is taken at a cell of 40 U in full picture coordinates, so a centroid that
            // moves within its cell keeps the same angle. With U = 1, position 100 falls in cell
            // 2.
            const int32_t X = int32_t((cx + OffX) / (40 * U)), Y = int32_t((cy + OffY) / (40 * U));
            for (int m = 0; m < M; ++m) {
                TFacetLine& t = llines[l * 2 + size_t(m)];
                t.Ang = float(double(CPLatticeHash(X, Y, St.Seed + m + 501)) * kPi);
                const float o = float(double(R) * 0.5 * (double(CPLatticeHash(X, Y, St.Seed + m + 601)) - 0.5));
                t.Sin = float(std::sin(double(t.Ang))), t.Cos = float(std::cos(double(t.Ang)));
                // (Sin, -Cos) is perpendicular to the line's direction, so o shifts the line
                // sideways; a shift along the line would change nothing.
                t.PX = cx + o * t.Sin, t.PY = cy - o * t.Cos;
            }
        }
    }
    auto keyAt = [&](int32_t lab, float x, float y) -> uint64_t {
        uint64_t k = uint64_t(uint32_t(lab)) << kLabelShift;
        if (lab < 0 || size_t(lab) >= planes || whole[size_t(lab)]) return k;
        for (int j = 0; j < G; ++j)
            if (OnSide1(glines[size_t(j)], x, y)) k |= uint64_t(1) << j;
        for (int m = 0; m < M; ++m)
            if (OnSide1(llines[size_t(lab) * 2 + size_t(m)], x, y)) k |= uint64_t(1) << (G + m);
        return k;
    };
    // 6. Facets.
    std::vector<uint64_t> keys(n);
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x)
                keys[size_t(y) * W + x] = keyAt(Lb[size_t(y) * W + x], float(x) + 0.5f, float(y) + 0.5f);
    });
    const std::vector<uint64_t> table = DistinctKeys(keys, W, H, Team);
    const size_t F = table.size();
    // Returns -1 for a key that no pixel has. That happens when a polygon reaches past its plane
    // and a point there combines label and sides in a new way, so callers outside the map itself
    // need a fallback.
    auto facetOf = [&](uint64_t k) -> int32_t {
        const auto it = std::lower_bound(table.begin(), table.end(), k);
        return it != table.end() && *it == k ? int32_t(it - table.begin()) : -1;
    };
    // The table was built from these very keys, so each lookup succeeds and fmap can index the
    // sums below directly.
    std::vector<int32_t> fmap(n);
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) fmap[j] = facetOf(keys[j]);
    });
    // Swapping with an empty vector releases the memory; clear() would keep the capacity.
    std::vector<uint64_t>().swap(keys);
    // Six sums per facet: pixel count, L, a, b, x and y. Unlike the half-integer coordinates
    // above, the Lab sums can round differently in another order; one serial pass keeps them
    // independent of the band count.
    std::vector<double> PSum(F * 6, 0.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t j = size_t(y) * W + x;
            double* s = &PSum[size_t(fmap[j]) * 6];
            s[0] += 1, s[1] += PLab[0][j], s[2] += PLab[1][j], s[3] += PLab[2][j], s[4] += x, s[5] += y;
        }
    // 7. Neighbours.
    std::vector<uint64_t> pairs;
    {
        // Each row band's distinct pairs, then the distinct pairs of all bands.
        const int bands = ParBandCount(Team, H);
        std::vector<std::vector<uint64_t>> part(size_t(std::max(bands, 1)));
        ParBands(Team, bands, [&](int b0, int b1) {
            for (int b = b0; b <= b1; ++b) {
                std::vector<uint64_t>& v = part[size_t(b)];
                for (int y = int(int64_t(b) * H / bands), ye = int(int64_t(b + 1) * H / bands); y < ye; ++y)
                    for (int x = 0; x < W; ++x) {
                        const size_t j = size_t(y) * W + x;
                        auto add = [&](size_t q) {
                            const uint32_t a = uint32_t(fmap[j]), b2 = uint32_t(fmap[q]);
                            // Packed with the smaller facet in the high half, so 7 beside 3 and 3
                            // beside 7 give the same value and duplicates vanish after sorting.
                            // Looking only right and down still meets each touching pair of pixels
                            // once, including those across a band boundary.
                            if (a != b2) v.push_back((uint64_t(std::min(a, b2)) << 32) | std::max(a, b2));
                        };
                        if (x + 1 < W) add(j + 1);
                        if (y + 1 < H) add(j + size_t(W));
                    }
                std::sort(v.begin(), v.end());
                v.erase(std::unique(v.begin(), v.end()), v.end());
            }
        });
        for (const auto& v : part) pairs.insert(pairs.end(), v.begin(), v.end());
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    std::vector<std::vector<int32_t>> nb(F);
    for (uint64_t p : pairs) {
        const int32_t a = int32_t(p >> 32), b = int32_t(p & 0xFFFFFFFFu);
        nb[size_t(a)].push_back(b), nb[size_t(b)].push_back(a);
    }
    std::vector<uint64_t>().swap(pairs);
    // Palette in CIELab.
    const int nPal = std::clamp(St.PaletteCount, 0, 16);
    const size_t np = size_t(nPal);
    std::vector<float> PL(np), Pa(np), Pb(np);
    for (int i = 0; i < nPal; ++i) {
        const uint32_t c = St.Palette[i];
        RGBToLab(CPSrgbDecode(double((c >> 16) & 255) / 255.0), CPSrgbDecode(double((c >> 8) & 255) / 255.0),
                 CPSrgbDecode(double(c & 255) / 255.0), PL[size_t(i)], Pa[size_t(i)], Pb[size_t(i)]);
    }
    // 8. Facet colours.
    std::vector<int32_t> fcol(F, -1);
    std::vector<float> fL(F), fA(F), fB(F);
    for (size_t f = 0; f < F; ++f) {
        const double c = PSum[f * 6];
        if (c > 0) fL[f] = float(PSum[f * 6 + 1] / c), fA[f] = float(PSum[f * 6 + 2] / c), fB[f] = float(PSum[f * 6 + 3] / c);
    }
    {
        std::vector<double> cnt(F);
        for (size_t f = 0; f < F; ++f) cnt[f] = PSum[f * 6];
        std::vector<uint8_t> used(np);
        // Largest facets choose first and later ones react to them, so this loop is sequential: a
        // facet sees only the neighbours that already have a colour, and the others are still -1.
        for (int32_t fi : ByDecreasing(cnt)) {
            const size_t f = size_t(fi);
            const double count = PSum[f * 6];
            if (count <= 0) break;
            const double L = fL[f], a = fA[f], b = fB[f];
            const double cx = PSum[f * 6 + 4] / count + OffX, cy = PSum[f * 6 + 5] / count + OffY;
            double tL = L;
            // Compresses the target lightness upwards. With CubistMid = 50, L = 0 becomes 50, L =
            // 80 becomes 86 and L = 100 becomes 95.
            if (St.CubistMid > 0) tL = St.CubistMid + (1 - St.CubistMid / 100.0) * 0.9 * L;
            std::fill(used.begin(), used.end(), 0);
            for (int32_t q : nb[f])
                if (fcol[size_t(q)] >= 0) used[size_t(fcol[size_t(q)])] = 1;
            const uint64_t pat = table[f] & kPatternMask;
            // Folds the 47 side bits into 30 by XOR, so the high lines also influence the hash and
            // the result stays a non-negative int32_t.
            const int32_t kf = int32_t(uint32_t((pat & 0x3FFFFFFFu) ^ (pat >> 30)));
            // Offsets the lattice cell by the side pattern, so facets in one cell but on different
            // sides of a line can get different noise: with U = 1, x = 300 and kf = 5 give 5002.
            // The arithmetic is unsigned because signed overflow would be undefined.
            const int32_t hx = int32_t(uint32_t(int32_t(cx / (140.0 * U))) + uint32_t(kf) * 1000u);
            const int32_t hy = int32_t(cy / (140.0 * U));
            int best = 0;
            double bestCost = 0;
            for (int i = 0; i < nPal; ++i) {
                const double z = CPLatticeHash(hx, hy, i * 31 + St.Seed);
                const double da = Pa[size_t(i)] - a, db = Pb[size_t(i)] - b, ab = da * da + db * db;
                double cost = (PL[size_t(i)] - tL) * (PL[size_t(i)] - tL) + 0.3 * ab + St.Cubist * 2500.0 * z;
                // A penalty and not a ban, so a facet whose neighbours use up the palette still
                // gets a colour. It weighs as much as a lightness error of about 63.
                if (used[size_t(i)]) cost += 4000;
                if (St.CubistMid > 0) {
                    // Halves the weight of the hue and chroma error from 0.3 to 0.15 and rewards
                    // strongly coloured palette entries in proportion to CubistSat.
                    cost -= 0.15 * ab + St.CubistSat * std::sqrt(double(Pa[size_t(i)]) * Pa[size_t(i)] +
                                                                 double(Pb[size_t(i)]) * Pb[size_t(i)]);
                    // Dark palette entries depend on the facet's own lightness L, not on the
                    // raised target tL. Where both CPSmooth terms are 1 the entry costs 5000 more;
                    // where both are 0 it gets 3000 off. Their arguments run from 0 to 1 over L =
                    // 20..30 and 12..22.
                    if (PL[size_t(i)] < 15)
                        cost += CPSmooth((L - 20) / 10) * 5000 - (1 - CPSmooth((L - 12) / 10)) * 3000;
                }
                if (i == 0 || cost < bestCost) best = i, bestCost = cost;
            }
            fcol[f] = best;
        }
    }
    // 9. Features: small contrasting parts of the finer segmentation.
    if (!LbF.empty() && LbF.size() == n && nPal > 0) {
        const TComponents fc = Components(LbF.data(), W, H);
        std::vector<double> s(fc.Label.size() * 3, 0.0);
        for (size_t j = 0; j < n; ++j) {
            double* p = &s[size_t(fc.Id[j]) * 3];
            p[0] += PLab[0][j], p[1] += PLab[1][j], p[2] += PLab[2][j];
        }
        const double minPx = double(3 * U) * double(3 * U);
        const double fcx = FullW / 2.0, fcy = FullH / 2.0;
        // Features must start within 60% of the half diagonal from the picture centre: 300 pixels
        // for 800 x 600. The distance is taken from the component's first pixel, not its centroid.
        const double reach = 0.6 * std::sqrt(double(FullW) * FullW + double(FullH) * FullH) / 2;
        // An exclude of -1 matches no entry. The result is -1 when the palette holds nothing but
        // the excluded colour.
        auto nearest = [&](double L, double a, double b, int exclude) {
            int best = -1;
            double bestCost = 0;
            for (int i = 0; i < nPal; ++i) {
                if (i == exclude) continue;
                const double dl = PL[size_t(i)] - L, da = Pa[size_t(i)] - a, db = Pb[size_t(i)] - b;
                const double cost = dl * dl + 0.5 * (da * da + db * db);
                if (best < 0 || cost < bestCost) best = i, bestCost = cost;
            }
            return best;
        };
        for (size_t c = 0; c < fc.Label.size(); ++c) {
            const int32_t cnt = fc.Count[c];
            // With U = 1 and 10000 pixels, this keeps components of 9 to 300 pixels.
            if (double(cnt) < minPx || double(cnt) > 0.03 * double(N)) continue;
            const int sx = fc.Seed[c] % W, sy = fc.Seed[c] / W;
            const double ex = sx + OffX - fcx, ey = sy + OffY - fcy;
            if (std::sqrt(ex * ex + ey * ey) > reach) continue;
            const double L = float(s[c * 3] / cnt), a = float(s[c * 3 + 1] / cnt), b = float(s[c * 3 + 2] / cnt);
            // Compared with the facet its first pixel lies in.
            const size_t f = size_t(fmap[size_t(fc.Seed[c])]);
            const double dL = L - fL[f];
            const double dC = std::sqrt((a - fA[f]) * (a - fA[f]) + (b - fB[f]) * (b - fB[f]));
            // A component is dropped only if it is close to its facet in both lightness and
            // colour; a clear difference in one is enough to keep it.
            if (std::fabs(dL) < 14 && dC < 22) continue;
            const int own = fcol[f];
            int col;
            // Darker and colourful parts are matched with 1.5 times their chroma: a = b = 20 has
            // chroma 28.3 and is searched at 30, 30. Darker dull parts go to the entry nearest
            // black, which may equal the facet's own colour. Lighter parts are sought 10 brighter
            // with half the chroma, and the rest differ by colour alone.
            if (dL < -14 && std::sqrt(a * a + b * b) > 25)
                col = nearest(L, 1.5 * a, 1.5 * b, own);
            else if (dL < -14)
                col = nearest(4, 0, 0, -1);
            else if (dL > 14)
                col = nearest(std::min(100.0, L + 10), 0.5 * a, 0.5 * b, own);
            else
                col = nearest(L, 1.5 * a, 1.5 * b, own);
            if (col < 0) continue;  // a one-colour palette has nothing else to offer
            // Half the plane tolerance and no corner cutting, so small features keep more of their
            // shape and hard corners.
            std::vector<TPointF> o = TraceComponentOutline(fc.Id.data(), W, H, int32_t(c), sx, sy, tol * 0.5f);
            if (o.empty()) continue;
            const float area = PolygonArea(o);
            // The complement of an index from 0 up is negative, 3 becoming -4, which tells
            // features from planes; a second complement restores the index.
            polys.push_back({std::move(o), area, ~int32_t(col)});
        }
    }
    // 10. Painting the scene: facet colours, then the polygons in order.
    auto paletteIndexAt = [&](int32_t lab, float x, float y, size_t j) -> int32_t {
        // The key uses the polygon's label, not the pixel's, so the facet colours follow the
        // smoothed outline. If no facet has that key, the pixel's own facet decides.
        int32_t f = facetOf(keyAt(lab, x, y));
        if (f >= 0 && fcol[size_t(f)] >= 0) return fcol[size_t(f)];
        f = fmap[j];
        return f >= 0 && fcol[size_t(f)] >= 0 ? fcol[size_t(f)] : 0;
    };
    auto setPixel = [&](size_t j, int32_t c) {
        const uint32_t col = St.Palette[std::clamp(c, 0, 15)];
        Scene[0][j] = float((col >> 16) & 255) / 255.0f;
        Scene[1][j] = float((col >> 8) & 255) / 255.0f;
        Scene[2][j] = float(col & 255) / 255.0f;
    };
    // The base layer: pixels that no polygon covers, such as those of small components or corners
    // cut off by smoothing, keep this colour.
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
            const int32_t f = fmap[j];
            setPixel(j, f >= 0 && fcol[size_t(f)] >= 0 ? fcol[size_t(f)] : 0);
        }
    });
    // Planes go from largest to smallest because outlines have no holes: a small plane inside a
    // large one must be painted after it. Features follow all planes, by the same rule among
    // themselves.
    std::vector<int32_t> order;
    {
        std::vector<float> a(nCoarse);
        for (size_t i = 0; i < nCoarse; ++i) a[i] = polys[i].Area;
        order = ByDecreasing(a);
        std::vector<float> b(polys.size() - nCoarse);
        for (size_t i = nCoarse; i < polys.size(); ++i) b[i - nCoarse] = polys[i].Area;
        for (int32_t i : ByDecreasing(b)) order.push_back(i + int32_t(nCoarse));
    }
    // The polygons in order, each row band painting its own rows of every polygon.
    std::vector<std::array<int, 2>> rowSpan(polys.size());
    for (size_t i = 0; i < polys.size(); ++i) {
        float ylo = 1e30f, yhi = -1e30f;
        for (const TPointF& p : polys[i].Pts) ylo = std::min(ylo, p.Y), yhi = std::max(yhi, p.Y);
        rowSpan[i] = {std::max(0, int(std::floor(ylo))), std::min(H - 1, int(std::ceil(yhi)))};
    }
    // Every band goes through the polygons in the same order and writes only its own rows, so
    // overlaps come out alike without locking.
    ParFor(H, [&](int y0, int y1) {
        std::vector<float> xs;
        for (int32_t pi : order) {
            const TPoly& P = polys[size_t(pi)];
            const int j0 = std::max(y0, rowSpan[size_t(pi)][0]), j1 = std::min(y1, rowSpan[size_t(pi)][1]);
            for (int j = j0; j <= j1; ++j) {
                const float yc = float(j) + 0.5f;
                xs.clear();
                // The crossing test is half open in y: a vertex exactly at the row centre is not
                // counted twice along a continuing outline, and horizontal edges are skipped, so
                // the division by b.Y - a.Y cannot be by zero.
                for (size_t i = 0; i < P.Pts.size(); ++i) {
                    const TPointF a = P.Pts[i], b = P.Pts[(i + 1) % P.Pts.size()];
                    if ((yc >= a.Y && yc < b.Y) || (yc >= b.Y && yc < a.Y))
                        xs.push_back(a.X + (yc - a.Y) * (b.X - a.X) / (b.Y - a.Y));
                }
                std::sort(xs.begin(), xs.end());
                // Sorted crossings pair up as entry and exit, the even-odd rule.
                for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                    // Pixels whose centre x + 0.5 lies in [xs[k], xs[k + 1]).
                    const int xa = std::max(0, int(std::ceil(xs[k] - 0.5f))),
                              xb = std::min(W - 1, int(std::ceil(xs[k + 1] - 0.5f)) - 1);
                    // A span from 2.5 to 5.5 covers pixels 2, 3 and 4, and one starting at 5.5
                    // begins with pixel 5, so spans that meet do not overlap.
                    for (int x = xa; x <= xb; ++x) {
                        const size_t q = size_t(j) * W + x;
                        setPixel(q, P.Lab < 0 ? ~P.Lab : paletteIndexAt(P.Lab, float(x) + 0.5f, yc, q));
                    }
                }
            }
        }
    });
    // Without WantShapes, Shapes is left as it was.
    if (!WantShapes) return;
    // MakeShapes: the facet map's own pieces under the cut plane polygons and the features.
    Shapes.clear();
    auto addShape = [&](int32_t c, std::vector<TPointF> pts) {
        TCPShape s;
        s.Color = St.Palette[std::clamp(c, 0, std::max(0, nPal - 1))];
        s.Pts = std::move(pts);
        Shapes.push_back(std::move(s));
    };
    {
        // Labels here are facet numbers. A facet can fall into several regions, and each becomes
        // its own shape.
        const TComponents fc = Components(fmap.data(), W, H);
        std::vector<std::vector<TPointF>> outl(fc.Label.size());
        std::vector<float> area(fc.Label.size(), 0);
        ParFor(int(fc.Label.size()), [&](int c0, int c1) {
            for (size_t c = size_t(c0); c <= size_t(c1); ++c) {
                // At this tolerance even a single pixel survives: its two corners off the diagonal
                // lie 0.707 from it, so all four are kept.
                outl[c] = TraceComponentOutline(fc.Id.data(), W, H, int32_t(c), fc.Seed[c] % W, fc.Seed[c] / W, 0.5f);
                area[c] = PolygonArea(outl[c]);
            }
        });
        for (int32_t c : ByDecreasing(area)) {
            if (outl[size_t(c)].empty()) continue;
            const int32_t f = fc.Label[size_t(c)];
            addShape(fcol[size_t(f)] >= 0 ? fcol[size_t(f)] : 0, std::move(outl[size_t(c)]));
        }
    }
    for (int32_t pi : order) {
        const TPoly& P = polys[size_t(pi)];
        if (P.Lab < 0) {
            addShape(~P.Lab, P.Pts);
            continue;
        }
        // Starts from the whole outline and lets each line split every piece so far. Uncut planes
        // are split too, but their pieces share one key and hence one colour.
        std::vector<std::vector<TPointF>> pieces{P.Pts};
        auto cutBy = [&](const TFacetLine& l) {
            std::vector<std::vector<TPointF>> next;
            for (const auto& q : pieces)
                for (bool pos : {true, false}) {
                    // Both halves are tried; slivers of 0.05 square pixels or less are dropped. A
                    // line that misses the piece yields one empty half and passes the other
                    // through.
                    std::vector<TPointF> part = ClipHalfPlane(q, l.PX, l.PY, l.Sin, l.Cos, pos);
                    if (part.size() > 2 && PolygonArea(part) > 0.05f) next.push_back(std::move(part));
                }
            pieces.swap(next);
        };
        for (const TFacetLine& l : glines) cutBy(l);
        if (size_t(P.Lab) < planes)
            for (int m = 0; m < M; ++m) cutBy(llines[size_t(P.Lab) * 2 + size_t(m)]);
        for (auto& q : pieces) {
            // The mean of the vertices stands for the piece. All vertices lie on one side of each
            // cutting line, so apart from rounding their mean does too, even if a concave piece
            // does not contain it.
            double mx = 0, my = 0;
            for (const TPointF& p : q) mx += p.X, my += p.Y;
            mx /= double(q.size()), my /= double(q.size());
            int32_t f = facetOf(keyAt(P.Lab, float(mx), float(my)));
            if (f < 0) {
                // No pixel has this key, so the facet under the mean point is used, clamped
                // because outlines reach the picture's far edges at W and H.
                const int px = std::clamp(int(std::floor(mx)), 0, W - 1), py = std::clamp(int(std::floor(my)), 0, H - 1);
                f = fmap[size_t(py) * W + px];
            }
            addShape(f >= 0 && fcol[size_t(f)] >= 0 ? fcol[size_t(f)] : 0, std::move(q));
        }
    }
}
