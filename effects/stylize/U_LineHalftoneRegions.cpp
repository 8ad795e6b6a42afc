/*
 * Turns per-pixel line fields into closed outlines and paints them. LHRegions scans the picture
 * once on the calling thread, binning each pixel inside a line into a cell for its line and piece.
 * A parallel loop then resamples the fields around each cell on a finer grid, and the tracer walks
 * that grid's zero contour. By then the cell list and its map are only read, and each task writes
 * its own slot, so no locks are needed and the scan's order survives. PaintRegions needs only the
 * finished regions.
 */
#include "effects/stylize/U_LineHalftoneRegions.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The box is inclusive, in field pixels. Count is at least 1 once the scan is over, as the pixel
// that creates a cell is also counted; the colour means divide by it.
struct TCell {
    int32_t Line, Piece;
    int32_t MinX, MinY, MaxX, MaxY;
    int32_t Count;
    int64_t SumR, SumG, SumB;
};

// Line and piece may be negative; the bias of 2^30 makes them positive before packing, so line -1
// gives the high word 0x3FFFFFFF. Both must stay below 2^30 or the addition overflows.
uint64_t CellKey(int32_t line, int32_t piece) {
    return (uint64_t(uint32_t(line + (1 << 30))) << 32) | uint64_t(uint32_t(piece + (1 << 30)));
}

// Node (j, k) lies at (x0 + j/2, y0 + k/2), where whole numbers are pixel centres.
struct TGrid {
    int GW, GH;
    int x0, y0;
    std::vector<float> V;
    float at(int j, int k) const { return V[size_t(k) * GW + j]; }
};

// Marching-squares walks over the inside (value > 0) of the grid, finished into simplified loops.
class TTracer {
public:
    // Two flags per node: the edge running right from it (even index) and the one running down
    // (odd index).
    explicit TTracer(const TGrid& g) : g_(g), visited_(size_t(2) * g.GW * g.GH, 0) {}

    std::vector<TVectorizeLoop> Trace() {
        std::vector<TVectorizeLoop> loops;
        for (int cy = 0; cy <= g_.GH - 2; ++cy)
            for (int cx = 0; cx <= g_.GW - 2; ++cx)
                for (int k = 0; k < 4; ++k)
                    if (EdgeType(cx, cy, k) == 1 && !visited_[EdgeId(cx, cy, k)]) Walk(cx, cy, k, loops);
        return loops;
    }

private:
    // Corners run clockwise on screen from the top left, and edge k joins corner k to corner k +
    // 1: top, right, bottom, left.
    static constexpr int kCx[4] = {0, 1, 1, 0}, kCy[4] = {0, 0, 1, 1};
    static constexpr int kDx[4] = {1, 0, -1, 0}, kDy[4] = {0, 1, 0, -1};

    float Corner(int cx, int cy, int c) const { return g_.at(cx + kCx[c], cy + kCy[c]); }
    bool Inside(int cx, int cy, int c) const { return Corner(cx, cy, c) > 0; }
    // The two cells sharing an edge run along it in opposite directions, so an exit (-1) of one is
    // an entry (1) of the other. Walk relies on this.
    int EdgeType(int cx, int cy, int k) const {
        const bool a = Inside(cx, cy, k), b = Inside(cx, cy, (k + 1) % 4);
        return a && !b ? 1 : (!a && b ? -1 : 0);
    }
    // Gives a shared edge the same number from either cell: the right edge of cell (1, 0) is (1 +
    // 1) * 2 + 1 = 5, as is the left edge of cell (2, 0).
    size_t EdgeId(int cx, int cy, int k) const {
        const size_t i = size_t(cx) + size_t(cy) * g_.GW;
        switch (k) {
            case 0: return i * 2;
            case 3: return i * 2 + 1;
            case 1: return (i + 1) * 2 + 1;
            default: return (size_t(cx) + size_t(cy + 1) * g_.GW) * 2;
        }
    }
    // Places the zero by linear interpolation: values 0.25 and -0.75 give t = 0.25. The final 0.5
    // moves from whole-number pixel centres to canvas coordinates, where centres lie at halves.
    QPointF Crossing(int cx, int cy, int k) const {
        const float a = Corner(cx, cy, k), c = Corner(cx, cy, (k + 1) % 4);
        const double t = a == c ? 0.5 : double(a) / (double(a) - double(c));
        const double gx = cx + kCx[k] + t * kDx[k], gy = cy + kCy[k] + t * kDy[k];
        return {g_.x0 + gx * 0.5 + 0.5, g_.y0 + gy * 0.5 + 0.5};
    }

    // Follows one contour from cell to cell until it re-enters the start cell by the start edge.
    // The cell alone is no proof of closure, since a contour can cross a saddle cell twice.
    void Walk(int sx, int sy, int sk, std::vector<TVectorizeLoop>& loops) {
        std::vector<QPointF> pts;
        pts.reserve(256);
        int cx = sx, cy = sy, a = sk;
        // A grid has fewer than two edges per node, so no closed walk can need more steps.
        const int64_t limit = int64_t(g_.GW) * g_.GH * 2;
        for (int64_t steps = 0;; ++steps) {
            visited_[EdgeId(cx, cy, a)] = 1;
            int exit = -1, minus = 0;
            for (int k = 0; k < 4; ++k)
                if (EdgeType(cx, cy, k) == -1) {
                    exit = k;
                    ++minus;
                }
            if (exit < 0) break;
            // Two exits mean a saddle, with inside corners diagonally opposite. A positive mean
            // joins them through the middle, so the walk turns round the outside corner a + 1;
            // otherwise it turns round the inside corner a.
            if (minus == 2) {
                const float mean = (Corner(cx, cy, 0) + Corner(cx, cy, 1) + Corner(cx, cy, 2) + Corner(cx, cy, 3)) / 4;
                exit = mean > 0 ? (a + 1) % 4 : (a + 3) % 4;
            }
            pts.push_back(Crossing(cx, cy, exit));
            switch (exit) {
                case 0: --cy; break;
                case 1: ++cx; break;
                case 2: ++cy; break;
                default: --cx; break;
            }
            a = (exit + 2) % 4;
            if (cx == sx && cy == sy && a == sk) break;
            if (steps + 1 > limit) break;
            if (cx < 0 || cy < 0 || cx > g_.GW - 2 || cy > g_.GH - 2) break;
        }
        Finish(pts, loops);
    }

    static double SqDistToChord(const QPointF& p, const QPointF& a, const QPointF& b) {
        const double dx = b.x() - a.x(), dy = b.y() - a.y(), len2 = dx * dx + dy * dy;
        const double px = p.x() - a.x(), py = p.y() - a.y();
        // A chord of almost no length has no usable direction, so the distance to its start point
        // is taken.
        if (len2 <= 1e-12) return px * px + py * py;
        const double cr = px * dy - py * dx;
        return cr * cr / len2;
    }

    // Douglas-Peucker between two points already kept: the farthest point stays if it is over 0.2
    // pixels from the chord (0.04 squared), and both halves are treated alike.
    static void Simplify(const std::vector<QPointF>& P, int i, int j, std::vector<char>& keep) {
        if (j - i < 2) return;
        int best = -1;
        double bestD = -1;
        for (int m = i + 1; m < j; ++m) {
            const double d = SqDistToChord(P[size_t(m)], P[size_t(i)], P[size_t(j)]);
            if (d > bestD) {
                bestD = d;
                best = m;
            }
        }
        if (bestD > 0.04) {
            keep[size_t(best)] = 1;
            Simplify(P, i, best, keep);
            Simplify(P, best, j, keep);
        }
    }

    static void Finish(std::vector<QPointF>& P, std::vector<TVectorizeLoop>& loops) {
        const size_t n = P.size();
        if (n < 3) return;
        double area2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const QPointF &a = P[i], &b = P[(i + 1) % n];
            area2 += a.x() * b.y() - b.x() * a.y();
        }
        // area2 is twice the signed area, so loops under 0.2 square pixels are dropped.
        if (std::abs(area2) < 0.4) return;
        // A ring has no chord of its own, so it is split at the point farthest from the start and
        // each half is simplified separately.
        size_t b = 0;
        double bd = -1;
        for (size_t i = 0; i < n; ++i) {
            const double dx = P[i].x() - P[0].x(), dy = P[i].y() - P[0].y(), d = dx * dx + dy * dy;
            if (d > bd) {
                bd = d;
                b = i;
            }
        }
        // The start is repeated at index n to end the second half; the copy is not emitted, as
        // closing the path supplies that side.
        P.push_back(P[0]);
        std::vector<char> keep(n + 1, 0);
        keep[0] = keep[b] = keep[n] = 1;
        Simplify(P, 0, int(b), keep);
        Simplify(P, int(b), int(n), keep);
        TVectorizeLoop loop;
        loop.Start = P[0];
        for (size_t i = 1; i < n; ++i)
            if (keep[i]) {
                TVectorizeSegment s;
                s.P = P[i];
                loop.Segments.push_back(s);
            }
        if (loop.Segments.size() < 2) return;
        loops.push_back(std::move(loop));
    }

    const TGrid& g_;
    std::vector<char> visited_;
};

// Takes coordinates with pixel centres at whole numbers; beyond the outer centres the border pixel
// is repeated, so x = -0.5 reads column 0 alone.
float Bilinear(const TStylizePlane<float>& f, int W, int H, double x, double y) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = x - xi, fy = y - yi;
    const int xa = std::clamp(xi, 0, W - 1), xb = std::clamp(xi + 1, 0, W - 1);
    const int ya = std::clamp(yi, 0, H - 1), yb = std::clamp(yi + 1, 0, H - 1);
    const double top = f[size_t(ya) * W + xa] * (1 - fx) + f[size_t(ya) * W + xb] * fx;
    const double bot = f[size_t(yb) * W + xa] * (1 - fx) + f[size_t(yb) * W + xb] * fx;
    return float(top * (1 - fy) + bot * fy);
}

}  // namespace

// Only HW's size is checked: Q and SP, and the ink planes when InkR is filled, must hold W * H
// entries too. Spacing must be above zero, since positions are divided by L.
TVectorizeRegions LHRegions(const TLineFields& F, bool Watch) {
    const int W = F.W, H = F.H;
    if (W <= 0 || H <= 0 || F.HW.size() != size_t(W) * H) return {};
    const bool useColor = !F.InkR.empty();
    // At a spacing of 10, pieces are 15 pixels long with colour and 40 without.
    const double L = (useColor ? 1.5 : 4.0) * F.Spacing;
    const int pad = int(std::ceil(0.8 * F.Spacing)) + 2;

    std::unordered_map<uint64_t, int> map;
    std::vector<TCell> cells;
    uint64_t lastKey = 0;
    int lastCell = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const float q = F.Q[i];
            const int f = platform::RoundI(q);
            if (!(F.HW[i] - std::abs(q - float(f)) * F.SP[i] > 0)) continue;
            // The offsets make the cuts fall at the same places of the whole picture whichever
            // part is processed. Floor keeps pieces equally long below zero: -5 pixels at L = 40
            // is piece -1.
            const int g = int(std::floor(((x + F.ox) * double(F.tx) + (y + F.oy) * double(F.ty)) / L));
            const uint64_t key = CellKey(f, g);
            int ci;
            // Neighbouring pixels of a row mostly share a cell, which spares the hash lookup.
            if (lastCell >= 0 && key == lastKey) ci = lastCell;
            else {
                auto [it, added] = map.try_emplace(key, int(cells.size()));
                if (added) {
                    if (cells.size() == cells.capacity()) cells.reserve(std::max<size_t>(2 * cells.size(), 256));
                    cells.push_back(TCell{f, g, x, y, x, y, 0, 0, 0, 0});
                }
                ci = it->second;
                lastKey = key;
                lastCell = ci;
            }
            TCell& c = cells[size_t(ci)];
            // MinY needs no update: rows are scanned downwards, so the creating pixel has the
            // smallest.
            c.MinX = std::min(c.MinX, x);
            c.MaxX = std::max(c.MaxX, x);
            c.MaxY = std::max(c.MaxY, y);
            ++c.Count;
            if (useColor) {
                c.SumR += F.InkR[i];
                c.SumG += F.InkG[i];
                c.SumB += F.InkB[i];
            }
        }
    if (Watch) CheckCancellation();

    std::vector<TVectorizeRegion> regs(cells.size());
    ParallelFor(0, int(cells.size()), [&](int ci) {
        if (Watch && IsEffectCancelled()) return;
        const TCell& c = cells[size_t(ci)];
        TGrid g;
        g.x0 = std::max(c.MinX - pad, -1);
        g.y0 = std::max(c.MinY - pad, -1);
        const int x1 = std::min(c.MaxX + pad, W), y1 = std::min(c.MaxY + pad, H);
        g.GW = 2 * (x1 - g.x0) + 1;
        g.GH = 2 * (y1 - g.y0) + 1;
        // The outermost ring of nodes is not written below and keeps this negative value, so every
        // contour closes inside the grid.
        g.V.assign(size_t(g.GW) * g.GH, -0.5f);
        for (int k = 1; k < g.GH - 1; ++k)
            for (int j = 1; j < g.GW - 1; ++j) {
                const double x = g.x0 + j / 2.0, y = g.y0 + k / 2.0;
                if (x < -0.5 || y < -0.5 || x > W - 0.5 || y > H - 0.5) continue;
                const float hw = Bilinear(F.HW, W, H, x, y), q = Bilinear(F.Q, W, H, x, y),
                            sp = Bilinear(F.SP, W, H, x, y);
                // Measured from this cell's own line, not the nearest one, so the field runs on
                // smoothly past the midpoint between lines.
                const float e = hw - std::abs(q - float(c.Line)) * sp;
                const double along = ((x + F.ox) * F.tx + (y + F.oy) * F.ty) / L;
                // Distance in pixels to the nearer end of the piece, plus a half: each piece
                // reaches half a pixel past its cut, so neighbours overlap there instead of
                // leaving a seam. The minimum below intersects this with the line's width.
                const float p = float((0.5 - std::abs(along - (c.Piece + 0.5))) * L + 0.5);
                g.V[size_t(k) * g.GW + j] = std::min(e, p);
            }
        TVectorizeRegion& r = regs[size_t(ci)];
        r.Loops = TTracer(g).Trace();
        r.Area = c.Count;
        if (useColor) {
            auto mean = [&](const TCell& m, double out[3]) {
                out[0] = double(m.SumR) / m.Count;
                out[1] = double(m.SumG) / m.Count;
                out[2] = double(m.SumB) / m.Count;
            };
            gfx::Color col[2];
            for (int side = 0; side < 2; ++side) {
                double v[3], nv[3];
                mean(c, v);
                // Each end takes the average with the piece beyond it. That piece computes the
                // same average for its facing end, so colours meet at the cut; without a neighbour
                // the piece's own mean stands.
                const auto it = map.find(CellKey(c.Line, c.Piece + (side == 0 ? -1 : 1)));
                if (it != map.end()) {
                    mean(cells[size_t(it->second)], nv);
                    for (int i = 0; i < 3; ++i) v[i] = (v[i] + nv[i]) / 2;
                }
                int ch[3];
                for (int i = 0; i < 3; ++i)
                    ch[i] = std::clamp(platform::RoundI((v[i] - 25) * F.ColorMix + 25), 0, 255);
                col[side] = gfx::ColorARGB(255, unsigned(ch[0]), unsigned(ch[1]), unsigned(ch[2]));
            }
            r.Color = col[0];
            r.Color2 = col[1];
            // Only the position along the line matters to a linear gradient, so both points are
            // taken on the line through the whole picture's origin, then shifted into field
            // coordinates.
            r.GradFrom = QPointF(c.Piece * L * F.tx - F.ox, c.Piece * L * F.ty - F.oy);
            r.GradTo = QPointF((c.Piece + 1) * L * F.tx - F.ox, (c.Piece + 1) * L * F.ty - F.oy);
        } else {
            r.Color = 0xFF191919u;
            // Zero marks a plain fill for PaintRegions; gradient colours have full alpha, so they
            // cannot be mistaken for it.
            r.Color2 = 0;
        }
    });
    if (Watch) CheckCancellation();

    TVectorizeRegions out;
    for (TVectorizeRegion& r : regs)
        if (!r.Loops.empty()) out.push_back(std::move(r));
    return out;
}

void PaintRegions(const TVectorizeRegions& Regions, gfx::Surface& Surface, float StrokeWidth) {
    gfx::Canvas& cv = Surface.canvas();
    cv.clear(gfx::kWhite);
    gfx::Paint fill;
    fill.antiAlias = true;
    gfx::Paint stroke;
    stroke.antiAlias = true;
    stroke.setStroke(StrokeWidth);
    for (const TVectorizeRegion& r : Regions) {
        gfx::Path path;
        // Holes are traced as loops of their own, and even-odd cuts them out whatever their
        // direction.
        path.setFillType(gfx::FillType::EvenOdd);
        for (const TVectorizeLoop& l : r.Loops) {
            path.moveTo(l.Start);
            for (const TVectorizeSegment& s : l.Segments) path.lineTo(s.P);
            path.close();
        }
        fill.color = r.Color;
        // The paint is reused, so a plain region must reset the shader or it would keep the
        // previous gradient.
        fill.shader = r.Color2 != 0 ? gfx::MakeLinearGradient(r.GradFrom, r.GradTo, {r.Color, r.Color2}, {0.0f, 1.0f})
                                    : nullptr;
        cv.drawPath(path, fill);
        if (StrokeWidth > 0) {
            stroke.color = r.Color;
            cv.drawPath(path, stroke);
        }
    }
    cv.flush();
}
