#include "vector/U_SvgOutline.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

struct TEdge {
    QPointF a, b;
    double xlo, xhi, ylo, yhi;
    double len;  // |b - a|, once per edge rather than per pair tested
};
struct TCut {
    int edge;
    double t;
    QPointF p;
};
struct TPiece {
    QPointF p, q;
    int edge;
};

double Cross(QPointF u, QPointF v) { return u.x() * v.y() - u.y() * v.x(); }
double Dot(QPointF u, QPointF v) { return u.x() * v.x() + u.y() * v.y(); }

// Edges by band of rows (or of columns): a query at one coordinate looks at one band only.
struct TBands {
    double lo = 0, step = 1;
    int n = 1;
    std::vector<int> start, items, first;  // first: an edge's first band

    int Band(double v) const { return std::clamp(int((v - lo) / step), 0, n - 1); }

    // False when the edges would fill too many band entries (long edges crossing every band).
    bool Build(const std::vector<TEdge>& e, bool rows) {
        double lo_ = 0, hi_ = 0;
        for (size_t i = 0; i < e.size(); ++i) {
            const double l = rows ? e[i].ylo : e[i].xlo, h = rows ? e[i].yhi : e[i].xhi;
            lo_ = i == 0 ? l : std::min(lo_, l);
            hi_ = i == 0 ? h : std::max(hi_, h);
        }
        lo = lo_;
        n = std::clamp(int(e.size() / 2), 1, 4096);
        step = (hi_ - lo_) / n;
        if (!(step > 0)) {
            n = 1;
            step = 1;
        }
        start.assign(size_t(n) + 1, 0);
        first.resize(e.size());
        size_t total = 0;
        for (size_t i = 0; i < e.size(); ++i) {
            const int b0 = Band(rows ? e[i].ylo : e[i].xlo), b1 = Band(rows ? e[i].yhi : e[i].xhi);
            first[i] = b0;
            for (int b = b0; b <= b1; ++b) ++start[size_t(b) + 1];
            total += size_t(b1 - b0 + 1);
            if (total > 64 * e.size() + 4096) return false;
        }
        for (int b = 0; b < n; ++b) start[size_t(b) + 1] += start[size_t(b)];
        items.resize(total);
        std::vector<int>& fill = scratchFill;
        fill.assign(start.begin(), start.end() - 1);
        for (size_t i = 0; i < e.size(); ++i) {
            const int b0 = Band(rows ? e[i].ylo : e[i].xlo), b1 = Band(rows ? e[i].yhi : e[i].xhi);
            for (int b = b0; b <= b1; ++b) items[size_t(fill[size_t(b)]++)] = int(i);
        }
        return true;
    }
    std::vector<int> scratchFill;
};

struct TScratch {
    std::vector<TEdge> edges;
    std::vector<TCut> cuts;
    std::vector<TPiece> pieces, kept;
    std::vector<int> order;
    std::vector<uint8_t> used;
    TBands rows, cols;
};

constexpr double kMaxCoord = 1e15;
// Relative tolerance for parameters at an edge's ends and for parallel edges.
constexpr double kEps = 1e-9;
// Work allowed per edge before the outline is left to the caller (hostile text can make every
// edge cross every other): pair tests, cuts, and edges looked at by the side tests.
constexpr size_t kPairBudgetPerEdge = 256;
constexpr size_t kCutsPerEdge = 16;
constexpr size_t kSideWorkPerEdge = 2048;

bool Inside(int w, bool evenOdd) { return evenOdd ? (w & 1) != 0 : w != 0; }

// The cuts two edges make in each other; false when they lie on each other.
bool CutPair(const std::vector<TEdge>& E, int i, int j, std::vector<TCut>& cuts) {
    const TEdge &ei = E[size_t(i)], &ej = E[size_t(j)];
    if (ei.xlo > ej.xhi || ej.xlo > ei.xhi || ei.ylo > ej.yhi || ej.ylo > ei.yhi) return true;
    const QPointF d1 = ei.b - ei.a, d2 = ej.b - ej.a, r = ej.a - ei.a;
    const double l1 = ei.len, l2 = ej.len;
    const double den = Cross(d1, d2);
    if (std::fabs(den) <= kEps * l1 * l2) {
        // Parallel: on one line and sharing more than a point means overlapping edges.
        if (std::fabs(Cross(r, d1)) > kEps * l1 * std::max(l1, std::hypot(r.x(), r.y()))) return true;
        const double s = Dot(d1, d1);
        const double t0 = Dot(ej.a - ei.a, d1) / s, t1 = Dot(ej.b - ei.a, d1) / s;
        const double lo = std::max(0.0, std::min(t0, t1)), hi = std::min(1.0, std::max(t0, t1));
        return !(hi - lo > kEps);
    }
    const double t = Cross(r, d2) / den, u = Cross(r, d1) / den;
    if (!std::isfinite(t) || !std::isfinite(u) || t < -kEps || t > 1 + kEps || u < -kEps || u > 1 + kEps) return true;
    const bool tEnd = t <= kEps || t >= 1 - kEps, uEnd = u <= kEps || u >= 1 - kEps;
    if (tEnd && uEnd) return true;  // corners meeting: no cut
    if (tEnd) {
        cuts.push_back({j, u, t <= kEps ? ei.a : ei.b});
    } else if (uEnd) {
        cuts.push_back({i, t, u <= kEps ? ej.a : ej.b});
    } else {
        const QPointF p = ei.a + d1 * t;
        cuts.push_back({i, t, p});
        cuts.push_back({j, u, p});
    }
    return true;
}

// The winding number just on either side of a piece (minus and plus side along the ray's axis):
// a ray from the piece's middle, along x for steep pieces and along y for flat ones, crosses
// the other edges; the piece's own edge counts on the minus side only.
void SideWindings(const TScratch& S, const TPiece& pc, int& wMinus, int& wPlus, bool& alongX, size_t& work) {
    const QPointF m = (pc.p + pc.q) / 2, d = pc.q - pc.p;
    alongX = std::fabs(d.y()) >= std::fabs(d.x());
    const TBands& bands = alongX ? S.rows : S.cols;
    const int b = bands.Band(alongX ? m.y() : m.x());
    work += size_t(bands.start[size_t(b) + 1] - bands.start[size_t(b)]);
    int w = 0;
    for (int k = bands.start[size_t(b)]; k < bands.start[size_t(b) + 1]; ++k) {
        const int e = bands.items[size_t(k)];
        if (e == pc.edge) continue;
        const QPointF a = S.edges[size_t(e)].a, c = S.edges[size_t(e)].b;
        if (alongX) {
            if ((a.y() <= m.y()) == (c.y() <= m.y())) continue;
            const double x = a.x() + (m.y() - a.y()) * (c.x() - a.x()) / (c.y() - a.y());
            if (x > m.x()) w += c.y() > a.y() ? 1 : -1;
        } else {
            if ((a.x() <= m.x()) == (c.x() <= m.x())) continue;
            const double y = a.y() + (m.x() - a.x()) * (c.y() - a.y()) / (c.x() - a.x());
            if (y > m.y()) w += c.x() < a.x() ? 1 : -1;
        }
    }
    const int own = alongX ? (d.y() > 0 ? 1 : -1) : (d.x() < 0 ? 1 : -1);
    wPlus = w;
    wMinus = w + own;
}

// The thread's working buffers, reached through a call that is not inlined: a thread-local used
// directly in a shared library is looked up again at nearly every use.
[[gnu::noinline]] TScratch& ThreadScratch() {
    thread_local TScratch s;
    return s;
}

bool PointLess(QPointF a, QPointF b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); }

}  // namespace

bool SvgPolygonSelfUnion(const std::vector<TSvgPolygon>& Polygons, bool EvenOdd, std::vector<TSvgPolygon>& Out,
                         bool* Unchanged) {
    TScratch& S = ThreadScratch();
    Out.clear();
    if (Unchanged) *Unchanged = false;
    S.edges.clear();
    for (const TSvgPolygon& poly : Polygons) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
            if (a == b) continue;
            // Far-out points (hostile text) are left to the caller: products of coordinates stay finite.
            if (!(std::fabs(a.x()) < kMaxCoord) || !(std::fabs(a.y()) < kMaxCoord)) return false;
            const QPointF d = b - a;
            S.edges.push_back({a, b, std::min(a.x(), b.x()), std::max(a.x(), b.x()), std::min(a.y(), b.y()),
                               std::max(a.y(), b.y()), std::hypot(d.x(), d.y())});
            if (S.edges.size() > size_t(kMaxSvgOutlineEdges)) return false;
        }
    }
    if (S.edges.empty()) return true;
    const std::vector<TEdge>& E = S.edges;
    if (!S.rows.Build(E, true) || !S.cols.Build(E, false)) return false;

    // Every pair of edges sharing a band is tested once, in the first band they share.
    S.cuts.clear();
    size_t budget = kPairBudgetPerEdge * E.size() + 4096;
    const TBands& R = S.rows;
    for (int b = 0; b < R.n; ++b) {
        const int k0 = R.start[size_t(b)], k1 = R.start[size_t(b) + 1];
        for (int x = k0; x < k1; ++x) {
            const int i = R.items[size_t(x)];
            for (int y = x + 1; y < k1; ++y) {
                const int j = R.items[size_t(y)];
                if (std::max(R.first[size_t(i)], R.first[size_t(j)]) != b) continue;
                if (budget-- == 0) return false;
                if (!CutPair(E, i, j, S.cuts)) return false;
            }
            if (S.cuts.size() > kCutsPerEdge * E.size() + 4096) return false;
        }
    }
    std::sort(S.cuts.begin(), S.cuts.end(),
              [](const TCut& a, const TCut& b) { return a.edge < b.edge || (a.edge == b.edge && a.t < b.t); });

    // The pieces between cuts.
    S.pieces.clear();
    size_t c = 0;
    for (int e = 0; e < int(E.size()); ++e) {
        QPointF from = E[size_t(e)].a;
        for (; c < S.cuts.size() && S.cuts[c].edge == e; ++c) {
            if (S.cuts[c].p == from) continue;
            S.pieces.push_back({from, S.cuts[c].p, e});
            from = S.cuts[c].p;
        }
        if (from != E[size_t(e)].b) S.pieces.push_back({from, E[size_t(e)].b, e});
    }

    // A piece stays when the fill differs on its sides, turned so that the inside is on its left
    // (positive cross product), so that the kept pieces meet head to tail.
    S.kept.clear();
    size_t work = 0;
    const size_t workBudget = kSideWorkPerEdge * E.size() + 65536;
    for (const TPiece& pc : S.pieces) {
        int wm = 0, wp = 0;
        bool alongX = true;
        SideWindings(S, pc, wm, wp, alongX, work);
        if (work > workBudget) return false;
        const bool inMinus = Inside(wm, EvenOdd), inPlus = Inside(wp, EvenOdd);
        if (inMinus == inPlus) continue;
        const QPointF d = pc.q - pc.p;
        // Cross product of the direction with the inside side's axis direction.
        const double side = alongX ? (inMinus ? d.y() : -d.y()) : (inMinus ? -d.x() : d.x());
        S.kept.push_back(side > 0 ? pc : TPiece{pc.q, pc.p, pc.edge});
    }
    if (Unchanged) *Unchanged = S.cuts.empty() && S.kept.size() == E.size();

    // Joined into loops: from each unused piece, on along unused pieces starting where the last
    // ended, until back at the start. A dead end means the pieces do not match up.
    const size_t n = S.kept.size();
    S.order.resize(n);
    for (size_t i = 0; i < n; ++i) S.order[i] = int(i);
    std::sort(S.order.begin(), S.order.end(),
              [&](int a, int b) { return PointLess(S.kept[size_t(a)].p, S.kept[size_t(b)].p); });
    S.used.assign(n, 0);
    auto next = [&](QPointF at) -> int {
        auto it = std::lower_bound(S.order.begin(), S.order.end(), at,
                                   [&](int a, QPointF v) { return PointLess(S.kept[size_t(a)].p, v); });
        for (; it != S.order.end() && S.kept[size_t(*it)].p == at; ++it)
            if (!S.used[size_t(*it)]) return *it;
        return -1;
    };
    for (size_t s = 0; s < n; ++s) {
        if (S.used[s]) continue;
        TSvgPolygon loop;
        const QPointF start = S.kept[s].p;
        int cur = int(s);
        for (;;) {
            S.used[size_t(cur)] = 1;
            loop.push_back(S.kept[size_t(cur)].p);
            const QPointF to = S.kept[size_t(cur)].q;
            if (to == start) break;
            cur = next(to);
            if (cur < 0) return false;
        }
        if (loop.size() >= 3) Out.push_back(std::move(loop));
    }
    return true;
}
