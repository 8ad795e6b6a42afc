#include "effects/stylize/U_SpaceFillingContext.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// int(std::floor(v)) and int(std::ceil(v)) for v well within the range of int, without the
// library calls (the build targets processors without a rounding instruction).
inline int FloorI(double v) {
    const int t = int(v);
    return double(t) > v ? t - 1 : t;
}
inline int CeilI(double v) {
    const int t = int(v);
    return double(t) < v ? t + 1 : t;
}

// Shared steps of the three evaluations; the caller gives the clamped box and the inside test.
// Span(py, lo, hi) gives, for one row, the interval of centres px that the shape covers up to
// rounding (lo > hi: none) and answers false when it cannot (the row is then tested pixel by
// pixel). Only pixels within one pixel of its ends go through the exact test, so the result is
// that of testing every pixel, at a fraction of the cost.
// The sampled pixels of one row of a shape: j0..j1 indexes x = xMin + j * step. With exact set,
// only pixels within one pixel of lo or hi need the inside test; without it, every one does.
struct TRowSpan {
    int j0, j1;
    double lo, hi;
    bool exact;
};

// False when the row holds no pixel of the shape.
template <class Span>
inline bool RowSpan(const Span& span, bool small, float py, int xMin, int xMax, int step, int jLast, TRowSpan& r) {
    r.j0 = 0;
    r.j1 = jLast;
    r.lo = -1e30;
    r.hi = 1e30;
    r.exact = false;
    if (!small && span(py, r.lo, r.hi)) {
        r.exact = true;
        if (r.hi < r.lo) return false;
        const double a = std::max(r.lo - 1.5, xMin - 8.0), b = std::min(r.hi + 0.5, xMax + 8.0);
        r.j0 = std::max(0, CeilI((a - xMin) / step));
        r.j1 = std::min(jLast, FloorI((b - xMin) / step));
    }
    return true;
}

// Bits of one word at the positions p with (phase + p) % step == 0.
constexpr uint64_t kStepPattern[4][3] = {
    {0, 0, 0},
    {~0ull, 0, 0},
    {0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull, 0},
    {0x9249249249249249ull, 0x4924924924924924ull, 0x2492492492492492ull},
};

// The first covered pixel x = xa, xa + step, ... <= xb of the row, -1 when none is.
inline int FirstCoveredBit(const uint64_t* row, int xa, int xb, int step) {
    if (xb < xa) return -1;
    const int wa = xa >> 6, wb = xb >> 6;
    for (int wi = wa; wi <= wb; ++wi) {
        uint64_t m = ~0ull;
        if (wi == wa) m &= ~0ull << (xa & 63);
        if (wi == wb) m &= ~0ull >> (63 - (xb & 63));
        // The phase ((wi * 64 - xa) mod step) from a non-negative multiple of 2 and 3 more, so that
        // the remainder is by a constant (steps are 1 to 3).
        if (step > 1) {
            const int v = (wi << 6) - xa + 192;
            m &= kStepPattern[step][step == 2 ? v & 1 : v % 3];
        }
        if (const uint64_t hit = row[wi] & m) return (wi << 6) + std::countr_zero(hit);
    }
    return -1;
}
inline bool AnyCoveredBit(const uint64_t* row, int xa, int xb, int step) { return FirstCoveredBit(row, xa, xb, step) >= 0; }

// True when row(i) is true for some i of 0..n-1, trying c first and then the rows on either side
// of it outwards: a shape's widest rows, around its centre, are the likeliest to meet a placed
// shape, and every refusal test below only asks whether some row holds a covered pixel.
template <class Row>
inline bool AnyRowFromCentre(int n, int c, const Row& row) {
    if (n <= 0) return false;
    c = std::clamp(c, 0, n - 1);
    if (row(c)) return true;
    for (int d = 1; c - d >= 0 || c + d < n; ++d) {
        if (c - d >= 0 && row(c - d)) return true;
        if (c + d < n && row(c + d)) return true;
    }
    return false;
}

// True when a sampled pixel of the shape is covered, which alone makes the evaluation fail; hit, when
// given, receives that pixel.
template <class Inside, class Span>
bool HitsCovered(const TSFDContext& c, bool small, int step, int xMin, int yMin, int xMax, int yMax,
                 const Inside& inside, const Span& span, TSFDPoint* hit) {
    const int jLast = (xMax - xMin) / step;
    const size_t words = size_t(c.CoveredWords);
    for (int y = yMin; y <= yMax; y += step) {
        const float py = float(y + 0.5);
        TRowSpan r;
        if (!RowSpan(span, small, py, xMin, xMax, step, jLast, r)) continue;
        const uint64_t* bits = c.CoveredBits + size_t(y) * words;
        auto bit = [bits](int x) { return (bits[x >> 6] >> (x & 63)) & 1; };
        int j0 = r.j0, j1 = r.j1;
        if (!small) {
            // Pixels needing the inside test: every one without a span, else those near its ends.
            const bool all = !r.exact;
            for (; j0 <= j1; ++j0) {
                const int x = xMin + j0 * step;
                const float px = float(x + 0.5);
                if (!all && px > r.lo + 1 && px < r.hi - 1) break;
                if (bit(x) && inside(px, py)) {
                    if (hit) *hit = {x, y};
                    return true;
                }
            }
            for (; j1 >= j0; --j1) {
                const int x = xMin + j1 * step;
                const float px = float(x + 0.5);
                if (px > r.lo + 1 && px < r.hi - 1) break;
                if (bit(x) && inside(px, py)) {
                    if (hit) *hit = {x, y};
                    return true;
                }
            }
        }
        if (const int x = FirstCoveredBit(bits, xMin + j0 * step, xMin + j1 * step, step); x >= 0) {
            if (hit) *hit = {x, y};
            return true;
        }
    }
    return false;
}

// A first look at the same question, which answers nearly every refusal for a fraction of its
// cost: only the sampled pixels more than a pixel inside a row's span, which HitsCovered takes
// without an inside test, are looked at, rows from the centre out, with no division. Inner gives
// the span as Span does up to rounding (false: skip the row); the margin below is far above that
// rounding, so every pixel looked at is one HitsCovered takes, and a true answer is its answer.
template <class Inner>
bool InnerHitsCovered(const TSFDContext& c, int step, float cy, int xMin, int yMin, int xMax, int yMax,
                      const Inner& inner, TSFDPoint* hit) {
    constexpr double kMargin = 1e-6;
    const size_t words = size_t(c.CoveredWords);
    // t / step for 0 <= t < 2^15 and steps 1 to 3, by a multiplication.
    const uint32_t mul = step == 1 ? 65536u : step == 2 ? 32768u : 21846u;
    const auto div = [mul](int t) { return int((uint32_t(t) * mul) >> 16); };
    const auto row = [&](int i) {
        const int y = yMin + i * step;
        double lo, hi;
        if (!inner(float(y + 0.5), lo, hi)) return false;
        lo = std::clamp(lo, xMin - 8.0, xMax + 8.0);
        hi = std::clamp(hi, xMin - 8.0, xMax + 8.0);
        // Columns x with x + 0.5 beyond lo + 1 and short of hi - 1, on the sampled grid.
        const int xa = std::max(xMin, FloorI(lo + 0.5 + kMargin) + 1);
        const int xb = std::min(xMax, CeilI(hi - 1.5 - kMargin) - 1);
        if (xb < xa) return false;
        const int ja = div(xa - xMin + step - 1), jb = div(xb - xMin);
        if (jb < ja) return false;
        const int x = FirstCoveredBit(c.CoveredBits + size_t(y) * words, xMin + ja * step, xMin + jb * step, step);
        if (x >= 0 && hit) *hit = {x, y};
        return x >= 0;
    };
    return AnyRowFromCentre((yMax - yMin) / step + 1, FloorI((double(cy) - 0.5 - yMin) / step), row);
}

// Shared steps of the three evaluations; the caller gives the clamped box and the inside test.
// Span(py, lo, hi) gives, for one row, the interval of centres px that the shape covers up to
// rounding (lo > hi: none) and answers false when it cannot (the row is then tested pixel by
// pixel). Only pixels within one pixel of its ends go through the exact test, so the result is
// that of testing every pixel, at a fraction of the cost. Every failing test gives the same
// answer, so the cheapest ones run first: covered pixels, then the table pre-check, then edges
// and colour.
// InnerFirst: look with InnerHitsCovered before HitsCovered (see the callers for when it pays).
// seen, when given, gains the covered pixel that refused the shape. placeable: the caller knows
// that no covered pixel has its centre in the shape.
template <class Inside, class Span, class Inner>
bool EvaluateBox(const TSFDContext& c, float S, float cy, bool small, int xMin, int yMin, int xMax, int yMax,
                 const Inside& inside, const Span& span, bool innerFirst, const Inner& inner, float edgeRejectLevel,
                 float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore,
                 TSFDWitnesses* seen = nullptr, bool placeable = false) {
    AScore = 0;
    if (xMax < xMin || yMax < yMin) return false;
    // A placeable shape holds no covered pixel that the tests below could meet.
    const bool empty = placeable || c.BboxAllTilesEmpty(xMin, yMin, xMax, yMax);
    const int step = SFDEvaluationStep(small, S);
    TSFDPoint hit;
    TSFDPoint* const hitOut = seen && seen->N < TSFDWitnesses::kMax ? &hit : nullptr;
    if (!empty && c.CoveredBits &&
        ((!small && innerFirst && InnerHitsCovered(c, step, cy, xMin, yMin, xMax, yMax, inner, hitOut)) ||
         HitsCovered(c, small, step, xMin, yMin, xMax, yMax, inside, span, hitOut))) {
        if (hitOut) seen->P[seen->N++] = hit;
        return false;
    }
    const int64_t boxN = int64_t(xMax - xMin + 1) * int64_t(yMax - yMin + 1);
    if (c.SatStride > 0 && S >= 6 && boxN >= 4) {
        const double n = double(boxN);
        int64_t sum[6];
        if (c.SatStep == 6) {
            TSFDContext::SatSums6(c.SatR, size_t(c.SatStride), xMin, yMin, xMax, yMax, sum);
        } else {
            const TSFDSat* t[6] = {c.SatR, c.SatG, c.SatB, c.SatR2, c.SatG2, c.SatB2};
            for (int k = 0; k < 6; ++k) sum[k] = c.SatGet(t[k], xMin, yMin, xMax, yMax);
        }
        const float r = float(double(sum[0]) / n);
        const float g = float(double(sum[1]) / n);
        const float b = float(double(sum[2]) / n);
        const double r2 = double(sum[3]) / n;
        const double g2 = double(sum[4]) / n;
        const double b2 = double(sum[5]) / n;
        const float var = float((r2 - double(r) * r) + (g2 - double(g) * g) + (b2 - double(b) * b));
        if (double(var) > 1.5 * double(colorTolSq)) return false;
    }
    int64_t sr = 0, sg = 0, sb = 0, sr2 = 0, sg2 = 0, sb2 = 0, n = 0;
    const size_t w = size_t(c.w);
    // With the covered bits, HitsCovered has looked at every pixel this loop samples, so the
    // covered bytes are read only without them.
    const bool readCovered = !empty && !c.CoveredBits;
    const int jLast = (xMax - xMin) / step;
    for (int y = yMin; y <= yMax; y += step) {
        // The next row's pixels and edges are asked for while this row is read: rows lie a
        // picture's width apart, beyond the reach of the hardware's own prefetch.
        if (y + step <= yMax) {
            const uint8_t* nextSrc = c.SrcRows[y + step] + size_t(xMin) * 4;
            const float* nextEdge = c.EdgeMap + size_t(y + step) * w + size_t(xMin);
            for (int k = 0; k <= xMax - xMin; k += 16) {
                __builtin_prefetch(nextSrc + size_t(k) * 4);
                __builtin_prefetch(nextEdge + k);
            }
        }
        const float py = float(y + 0.5);
        const uint8_t* src = c.SrcRows[y];
        const float* edge = c.EdgeMap + size_t(y) * w;
        const uint8_t* cov = readCovered ? c.Covered + size_t(y) * w : nullptr;
        TRowSpan rs;
        if (!RowSpan(span, small, py, xMin, xMax, step, jLast, rs)) continue;
        const bool testAll = !rs.exact;
        const double lo = rs.lo, hi = rs.hi;
        for (int j = rs.j0; j <= rs.j1; ++j) {
            const int x = xMin + j * step;
            if (!small) {
                const float px = float(x + 0.5);
                if ((testAll || px <= lo + 1 || px >= hi - 1) && !inside(px, py)) continue;
            }
            if (edge[x] > edgeRejectLevel) return false;
            if (readCovered && cov[x] == 1) return false;
            const int B = src[size_t(x) * 4], G = src[size_t(x) * 4 + 1], R = src[size_t(x) * 4 + 2];
            sr += R;
            sg += G;
            sb += B;
            sr2 += R * R;
            sg2 += G * G;
            sb2 += B * B;
            ++n;
        }
    }
    if (n <= 1) return false;
    const double dn = double(n);
    const float r = float(double(sr) / dn), g = float(double(sg) / dn), b = float(double(sb) / dn);
    const float var = float((double(sr2) / dn - double(r) * r) + (double(sg2) / dn - double(g) * g) +
                            (double(sb2) / dn - double(b) * b));
    if (var > colorTolSq) return false;
    mR = uint8_t(std::clamp(platform::RoundI(r), 0, 255));
    mG = uint8_t(std::clamp(platform::RoundI(g), 0, 255));
    mB = uint8_t(std::clamp(platform::RoundI(b), 0, 255));
    AScore = float(double(S) * S * (1.0 - double(var) / std::max(1.0, double(colorTolSq))));
    return true;
}

// Box of a small shape (size 2 or less): every pixel of it belongs to the shape.
void SmallBox(const TSFDContext& c, float cx, float cy, float S, int& xMin, int& yMin, int& xMax, int& yMax) {
    xMin = std::max(0, CeilI(double(cx) - S - 1));
    xMax = std::min(c.w - 1, FloorI(double(cx) + S));
    yMin = std::max(0, CeilI(double(cy) - S - 1));
    yMax = std::min(c.h - 1, FloorI(double(cy) + S));
}

void CentredBox(const TSFDContext& c, float cx, float cy, int k, int& xMin, int& yMin, int& xMax, int& yMax) {
    xMin = std::max(0, FloorI(cx) - k);
    xMax = std::min(c.w - 1, CeilI(cx) + k);
    yMin = std::max(0, FloorI(cy) - k);
    yMax = std::min(c.h - 1, CeilI(cy) + k);
}

}  // namespace

TSFDTriangle SFDTriangleVertices(float cx, float cy, float r, float cosA, float sinA) {
    const double k = 0.8660254;
    TSFDTriangle t;
    t.X[0] = float(cx + double(r) * cosA);
    t.Y[0] = float(cy + double(r) * sinA);
    t.X[1] = float(cx + double(r) * (-0.5 * cosA - k * sinA));
    t.Y[1] = float(cy + double(r) * (-0.5 * sinA + k * cosA));
    t.X[2] = float(cx + double(r) * (-0.5 * cosA + k * sinA));
    t.Y[2] = float(cy + double(r) * (-0.5 * sinA - k * cosA));
    return t;
}

bool TSFDContext::CoveredWithin(float cx, float cy, double radius) const {
    if (radius <= 0) return false;
    const int y0 = std::max(0, FloorI(cy - radius - 0.5)), y1 = std::min(h - 1, CeilI(cy + radius));
    const size_t words = size_t(CoveredWords);
    const double r2 = radius * radius;
    return AnyRowFromCentre(y1 - y0 + 1, FloorI(double(cy) - y0), [&](int i) {
        const int y = y0 + i;
        const double dy = (y + 0.5) - double(cy), q = r2 - dy * dy;
        if (q < 0) return false;
        const double k = std::sqrt(q);
        // Centres x + 0.5 within cx -+ k, a hair narrower so rounding never adds a pixel.
        const int xa = std::max(0, CeilI(double(cx) - k + 1e-9 - 0.5));
        const int xb = std::min(w - 1, FloorI(double(cx) + k - 1e-9 - 0.5));
        return AnyCoveredBit(CoveredBits + size_t(y) * words, xa, xb, 1);
    });
}

bool TSFDContext::FullBlockWithin(float cx, float cy, double radius) const {
    // The smallest disc holding the centres of a block has radius 1.5 * sqrt(2).
    if (!FullBlocks || radius < 2.2) return false;
    const int nbx = w / 4, nby = h / 4;
    const int by0 = std::max(0, FloorI((cy - radius) / 4)), by1 = std::min(nby - 1, FloorI((cy + radius) / 4));
    const double r2 = radius * radius;
    return AnyRowFromCentre(by1 - by0 + 1, FloorI(double(cy) / 4) - by0, [&](int i) {
        const int by = by0 + i;
        // The block's centre rows farthest from cy decide how wide the row of blocks may be.
        const double ya = std::abs(4.0 * by + 0.5 - double(cy)), yb = std::abs(4.0 * by + 3.5 - double(cy));
        const double dy = std::max(ya, yb), q = r2 - dy * dy;
        if (q < 0) return false;
        const double k = std::sqrt(q);
        // Centre columns 4 bx + 0.5 .. 4 bx + 3.5 within cx -+ k, a hair narrower for rounding.
        const int bxa = std::max(0, CeilI((double(cx) - k + 1e-9 - 0.5) / 4));
        const int bxb = std::min(nbx - 1, FloorI((double(cx) + k - 1e-9 - 3.5) / 4));
        return AnyCoveredBit(FullBlocks + size_t(by) * size_t(BlockWords), bxa, bxb, 1);
    });
}

TSFDPixelDisc SFDPixelDisc(double radius) {
    TSFDPixelDisc d;
    d.Radius = radius;
    if (radius <= 0) return d;
    d.Reach = FloorI(radius) + 1;
    d.Side.assign(size_t(2 * d.Reach + 1), -1);
    const double r2 = radius * radius;
    // As CoveredWithin, about the centre of pixel (0, 0).
    for (int y = -d.Reach; y <= d.Reach; ++y) {
        const double q = r2 - double(y) * y;
        if (q < 0) continue;
        d.Side[size_t(y + d.Reach)] = FloorI(std::sqrt(q) - 1e-9);
    }
    if (2 * d.Reach + 1 <= 64) {
        d.Cols.assign(d.Side.size(), 0);
        for (size_t i = 0; i < d.Side.size(); ++i)
            if (const int k = d.Side[i]; k >= 0) d.Cols[i] = (~uint64_t(0) >> (63 - 2 * k)) << (d.Reach - k);
    }
    return d;
}

bool TSFDContext::CoveredWithin(const TSFDPixelDisc& disc, int px, int py) const {
    if (disc.Reach < 0) return false;
    const int R = disc.Reach;
    const size_t words = size_t(CoveredWords);
    return AnyRowFromCentre(2 * R + 1, R, [&](int i) {
        const int y = py - R + i, k = disc.Side[size_t(i)];
        if (k < 0 || y < 0 || y >= h) return false;
        return AnyCoveredBit(CoveredBits + size_t(y) * words, std::max(0, px - k), std::min(w - 1, px + k), 1);
    });
}

namespace {
// Bits x0 .. x0 + 63 of a row of covered bits (none past its words), x0 >= 0.
inline uint64_t BitWindow(const uint64_t* row, int words, int x0) {
    const int wi = x0 >> 6, o = x0 & 63;
    if (wi >= words) return 0;
    uint64_t v = row[wi] >> o;
    if (o != 0 && wi + 1 < words) v |= row[wi + 1] << (64 - o);
    return v;
}

// CoveredSquareWithin from the range of columns rowRange(y, xa, xb) gives for each row of y0..y1
// (false: none of the row): squares of step rows whose columns lie in all their rows' ranges,
// groups of rows from the centre's out.
template <class RowRange>
bool CoveredSquareInRows(const TSFDContext& c, int y0, int y1, int yc, int step, const RowRange& rowRange) {
    const size_t words = size_t(c.CoveredWords);
    return AnyRowFromCentre(y1 - y0 - step + 2, yc - y0 - (step - 1) / 2, [&](int i) {
        int xa = 0, xb = c.w - 1;
        for (int k = 0; k < step; ++k) {
            int a, b;
            if (!rowRange(y0 + i + k, a, b)) return false;
            xa = std::max(xa, a);
            xb = std::min(xb, b);
        }
        const int n = std::min(64, xb - xa + 1);  // a narrower range only finds fewer squares
        if (n < step) return false;
        uint64_t v = ~uint64_t(0);
        for (int k = 0; k < step; ++k) v &= BitWindow(c.CoveredBits + size_t(y0 + i + k) * words, int(words), xa);
        uint64_t u = v;
        for (int k = 1; k < step; ++k) u &= v >> k;
        const int starts = n - step + 1;
        return (u & (starts == 64 ? ~uint64_t(0) : (uint64_t(1) << starts) - 1)) != 0;
    });
}

// The same search when every row's range lies in the 64 columns from x0 (-64 < x0 < w): rowMask(y)
// gives the range as bits of those columns (0: none of the row). Each row's covered bits are read
// once, and squares found in the last step rows' bits and-ed (step at most 3, as SFDEvaluationStep
// gives).
template <class RowMask>
bool CoveredSquareInWindow(const TSFDContext& c, int y0, int y1, int x0, int step, const RowMask& rowMask) {
    const int words = c.CoveredWords;
    uint64_t above1 = 0, above2 = 0;  // the bits of the one and two rows above
    for (int y = y0; y <= y1; ++y) {
        const uint64_t m = rowMask(y);
        const uint64_t* row = c.CoveredBits + size_t(y) * size_t(words);
        const uint64_t v = m == 0 ? 0 : (x0 < 0 ? row[0] << -x0 : BitWindow(row, words, x0)) & m;
        uint64_t u = v;
        if (step >= 2) u &= above1;
        if (step >= 3) u &= above2;
        uint64_t sq = u;
        for (int k = 1; k < step; ++k) sq &= u >> k;
        if (sq != 0) return true;
        above2 = above1;
        above1 = v;
    }
    return false;
}
}  // namespace

bool TSFDContext::CoveredSquareWithin(float cx, float cy, double radius, int step) const {
    if (radius <= 0) return false;
    const int y0 = std::max(0, FloorI(cy - radius - 0.5)), y1 = std::min(h - 1, CeilI(cy + radius));
    const double r2 = radius * radius;
    const auto range = [&](int y, int& xa, int& xb) {
        const double dy = (y + 0.5) - double(cy), q = r2 - dy * dy;
        if (q < 0) return false;
        const double k = std::sqrt(q);
        // As CoveredWithin: centres x + 0.5 within cx -+ k, a hair narrower.
        xa = std::max(0, CeilI(double(cx) - k + 1e-9 - 0.5));
        xb = std::min(w - 1, FloorI(double(cx) + k - 1e-9 - 0.5));
        return xa <= xb;
    };
    const int x0 = FloorI(cx - radius - 0.5);
    if (x0 > -64 && FloorI(cx + radius - 0.5) - x0 <= 63)
        return CoveredSquareInWindow(*this, y0, y1, x0, step, [&](int y) {
            int xa, xb;
            return range(y, xa, xb) ? (~uint64_t(0) >> (63 - (xb - xa))) << (xa - x0) : 0;
        });
    return CoveredSquareInRows(*this, y0, y1, FloorI(double(cy)), step, range);
}

bool TSFDContext::CoveredSquareWithin(const TSFDPixelDisc& disc, int px, int py, int step) const {
    if (disc.Reach < 0) return false;
    const int R = disc.Reach;
    const int y0 = std::max(0, py - R), y1 = std::min(h - 1, py + R);
    if (!disc.Cols.empty()) {
        const int x0 = px - R;
        const uint64_t inPicture = w - x0 >= 64 ? ~uint64_t(0) : (uint64_t(1) << (w - x0)) - 1;
        return CoveredSquareInWindow(*this, y0, y1, x0, step,
                                     [&](int y) { return disc.Cols[size_t(y - py + R)] & inPicture; });
    }
    return CoveredSquareInRows(*this, y0, y1, py, step, [&](int y, int& xa, int& xb) {
        const int k = disc.Side[size_t(y - py + R)];
        if (k < 0) return false;
        xa = std::max(0, px - k);
        xb = std::min(w - 1, px + k);
        return xa <= xb;
    });
}

namespace {
// The least v' >= v with (v' - g) % step == 0.
inline int OnGrid(int v, int g, int step) { return v + ((g - v) % step + step) % step; }
}  // namespace

bool TSFDContext::CoveredWithinOnGrid(float cx, float cy, double radius, int step, int gx, int gy) const {
    if (radius <= 0) return false;
    // As CoveredWithin, over the grid's rows and columns only.
    const int y0 = OnGrid(std::max(0, FloorI(cy - radius - 0.5)), gy, step), y1 = std::min(h - 1, CeilI(cy + radius));
    if (y1 < y0) return false;
    const size_t words = size_t(CoveredWords);
    const double r2 = radius * radius;
    return AnyRowFromCentre((y1 - y0) / step + 1, (FloorI(double(cy)) - y0) / step, [&](int i) {
        const int y = y0 + i * step;
        const double dy = (y + 0.5) - double(cy), q = r2 - dy * dy;
        if (q < 0) return false;
        const double k = std::sqrt(q);
        const int xa = OnGrid(std::max(0, CeilI(double(cx) - k + 1e-9 - 0.5)), gx, step);
        const int xb = std::min(w - 1, FloorI(double(cx) + k - 1e-9 - 0.5));
        return AnyCoveredBit(CoveredBits + size_t(y) * words, xa, xb, step);
    });
}

bool TSFDContext::CoveredWithinOnGrid(const TSFDPixelDisc& disc, int px, int py, int step, int gx, int gy) const {
    if (disc.Reach < 0) return false;
    const int R = disc.Reach;
    const int y0 = OnGrid(std::max(0, py - R), gy, step), y1 = std::min(h - 1, py + R);
    if (y1 < y0) return false;
    const size_t words = size_t(CoveredWords);
    return AnyRowFromCentre((y1 - y0) / step + 1, (py - y0) / step, [&](int i) {
        const int y = y0 + i * step, k = disc.Side[size_t(y - py + R)];
        if (k < 0) return false;
        const int xa = OnGrid(std::max(0, px - k), gx, step), xb = std::min(w - 1, px + k);
        return AnyCoveredBit(CoveredBits + size_t(y) * words, xa, xb, step);
    });
}

TSFDBlockDisc SFDBlockDisc(double radius) {
    TSFDBlockDisc d;
    d.Radius = radius;
    if (radius < 2.2) return d;
    const int R = CeilI(radius / 4) + 1;
    if (2 * R + 1 > 64) {
        d.Reach = -2;
        return d;
    }
    d.Reach = R;
    const int n = 2 * R + 1;
    d.Rows.assign(size_t(16 * n), 0);
    const double r2 = radius * radius;
    // As FullBlockWithin, about a centre in block (0, 0).
    for (int oy = 0; oy < 4; ++oy)
        for (int ox = 0; ox < 4; ++ox) {
            const double cx = ox + 0.5, cy = oy + 0.5;
            for (int by = -R; by <= R; ++by) {
                const double ya = std::abs(4.0 * by + 0.5 - cy), yb = std::abs(4.0 * by + 3.5 - cy);
                const double dy = std::max(ya, yb), q = r2 - dy * dy;
                if (q < 0) continue;
                const double k = std::sqrt(q);
                const int bxa = std::max(-R, CeilI((cx - k + 1e-9 - 0.5) / 4));
                const int bxb = std::min(R, FloorI((cx + k - 1e-9 - 3.5) / 4));
                uint64_t& m = d.Rows[size_t((4 * oy + ox) * n + R + by)];
                for (int bx = bxa; bx <= bxb; ++bx) m |= uint64_t(1) << (bx + R);
            }
        }
    return d;
}

bool TSFDContext::FullBlockWithin(const TSFDBlockDisc& disc, int px, int py) const {
    if (!FullBlocks || disc.Reach == -1) return false;
    if (disc.Reach < 0) return FullBlockWithin(float(px + 0.5), float(py + 0.5), disc.Radius);
    const int R = disc.Reach, n = 2 * R + 1, nby = h / 4;
    const int bxc = px >> 2, byc = py >> 2, start = bxc - R;
    const uint64_t* masks = disc.Rows.data() + size_t((4 * (py & 3) + (px & 3)) * n);
    const int words = BlockWords;
    return AnyRowFromCentre(n, R, [&](int i) {
        const int by = byc - R + i;
        if (by < 0 || by >= nby || masks[i] == 0) return false;
        // Block columns start .. start + 63 of the row (none left of 0 or past the row's words).
        const uint64_t* row = FullBlocks + size_t(by) * size_t(words);
        uint64_t v;
        if (start < 0) {
            v = row[0] << -start;
        } else {
            const int wi = start >> 6, o = start & 63;
            v = wi < words ? row[wi] >> o : 0;
            if (o != 0 && wi + 1 < words) v |= row[wi + 1] << (64 - o);
        }
        return (v & masks[i]) != 0;
    });
}

void SFDUpdateFullBlocks(const uint64_t* coveredBits, int coveredWords, int w, int h, uint64_t* blocks,
                         int blockWords, int x0, int y0, int x1, int y1) {
    const int bx0 = std::max(0, x0 / 4), bx1 = std::min(w / 4 - 1, x1 / 4);
    const int by0 = std::max(0, y0 / 4), by1 = std::min(h / 4 - 1, y1 / 4);
    if (bx1 < bx0 || by1 < by0) return;
    const size_t cw = size_t(coveredWords);
    // A word of a row holds 16 blocks: the bits of their four rows are and-ed, each nibble is
    // and-ed down to its lowest bit, and those 16 bits are packed side by side, the blocks' bits
    // of a quarter of an output word.
    for (int by = by0; by <= by1; ++by) {
        const uint64_t* r = coveredBits + size_t(4 * by) * cw;
        uint64_t* out = blocks + size_t(by) * size_t(blockWords);
        for (int wi = (4 * bx0) >> 6; wi <= (4 * bx1) >> 6; ++wi) {
            uint64_t a = r[wi] & r[cw + wi] & r[2 * cw + wi] & r[3 * cw + wi];
            a &= a >> 1;
            a &= a >> 2;
            a &= 0x1111111111111111ull;
            if (a == 0) continue;
            a = (a | a >> 3) & 0x0303030303030303ull;
            a = (a | a >> 6) & 0x000F000F000F000Full;
            a = (a | a >> 12) & 0x000000FF000000FFull;
            a = (a | a >> 24) & 0xFFFFull;
            // Only the blocks bx0..bx1 of the word's 16.
            const int lo = std::max(0, bx0 - wi * 16), hi = std::min(15, bx1 - wi * 16);
            a &= ((uint64_t(2) << hi) - 1) & ~((uint64_t(1) << lo) - 1);
            out[wi / 4] |= a << (wi % 4 * 16);
        }
    }
}

bool TSFDContext::BboxAllTilesEmpty(int xMin, int yMin, int xMax, int yMax) const {
    for (int ty = yMin / 16; ty <= yMax / 16; ++ty)
        for (int tx = xMin / 16; tx <= xMax / 16; ++tx)
            if (TileCoveredCount[size_t(ty) * size_t(TilesX) + size_t(tx)] > 0) return false;
    return true;
}

namespace {
// s mod d for a fixed divisor by one multiplication (Lemire's method, exact for 32-bit s and d).
struct TFastMod {
    uint64_t M = 0;
    uint32_t d = 1;
    explicit TFastMod(uint32_t divisor) : M(divisor > 1 ? ~uint64_t(0) / divisor + 1 : 0), d(divisor) {}
    explicit TFastMod(const TSFDFastMod& f) : M(f.M), d(f.D) {}
    operator TSFDFastMod() const { return {M, d}; }
    uint32_t operator()(uint32_t s) const {
        return uint32_t((static_cast<unsigned __int128>(M * s) * d) >> 64);
    }
    uint32_t Div(uint32_t s) const {
        return d == 1 ? s : uint32_t((static_cast<unsigned __int128>(M) * s) >> 64);
    }
};
// The least state whose RngFloat reaches f: RngFloat(s) < f exactly when s < the threshold, as
// RngFloat only grows with the state. Found by bisection and kept per thread for the last f.
uint64_t FloatThreshold(float f) {
    thread_local float lastF = -1;
    thread_local uint64_t lastT = 0;
    if (f == lastF) return lastT;
    uint64_t lo = 0, hi = uint64_t(1) << 32;  // RngFloat(lo - 1) < f <= RngFloat(hi), hi = 2^32: never
    while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (float(double(uint32_t(mid)) / 4294967295.0) < f)
            lo = mid + 1;
        else
            hi = mid;
    }
    lastF = f;
    lastT = lo;
    return lo;
}
// cos and sin of a in [0, 2 pi] to within 1e-14, from a table of 256 steps and short series
// about the nearest step.
struct TAngleTable {
    double C[257], S[257];
    TAngleTable() {
        for (int k = 0; k <= 256; ++k) {
            C[k] = std::cos(k * (2 * kPi / 256));
            S[k] = std::sin(k * (2 * kPi / 256));
        }
    }
};
const TAngleTable kAngles;
inline void NearCosSin(float a, double& c, double& s) {
    const int k = std::clamp(int(double(a) * (256 / (2 * kPi)) + 0.5), 0, 256);
    const double d = double(a) - k * (2 * kPi / 256), d2 = d * d;  // |d| <= pi / 256
    const double cd = 1 - d2 * (0.5 - d2 * (1.0 / 24 - d2 * (1.0 / 720)));
    const double sd = d * (1 - d2 * (1.0 / 6 - d2 * (1.0 / 120 - d2 * (1.0 / 5040))));
    c = kAngles.C[k] * cd - kAngles.S[k] * sd;
    s = kAngles.S[k] * cd + kAngles.C[k] * sd;
}
// Far above the error of NearCosSin times a seed radius, and of the sums made with it.
constexpr double kSeedSlack = 1e-7;
// RngInt with a fixed bound.
inline uint32_t RngMod(uint32_t& s, const TFastMod& m) {
    if (m.d <= 1) return 0;
    TSFDContext::RngStep(s);
    return m(s);
}
}  // namespace

TSFDSeedPlan TSFDContext::SeedPlan(float half, float contourFrac) const {
    TSFDSeedPlan p;
    p.Half = half;
    float m = float(1.42 * half);
    if (m > w / 2.0 - 1) m = float(std::max(1.0, w / 2.0 - 1));
    if (m > h / 2.0 - 1) m = float(std::max(1.0, h / 2.0 - 1));
    p.M = m;
    p.ContourMod = TFastMod(uint32_t(std::max(0, ContourCount)));
    p.OpenMod = TFastMod(uint32_t(std::max(0, OpenTilesCount)));
    p.TilesXMod = TFastMod(uint32_t(std::max(1, TilesX)));
    p.ContourBelow = ContourCount > 0 ? FloatThreshold(contourFrac) : 0;
    p.KxLo = CeilI(double(m) - 0.5);
    p.KxHi = FloorI((w - 1) - double(m) - 0.5);
    p.KyLo = CeilI(double(m) - 0.5);
    p.KyHi = FloorI((h - 1) - double(m) - 0.5);
    return p;
}

void TSFDContext::PickSeed(float half, float contourFrac, int retries, uint32_t& rng, float& sx, float& sy) const {
    PickSeed(SeedPlan(half, contourFrac), retries, rng, sx, sy);
}

namespace {
// One try of PickSeed's draws on the copy ahead, with a prefetch of the entry that try reads. The
// tile's width and height draw one step each, as they do for every tile two or more pixels wide.
inline void SeedAheadTry(const TSFDContext& c, const TFastMod& contourMod, const TFastMod& openMod,
                         uint64_t contourBelow, uint32_t& s) {
    bool useContour = false;
    if (c.ContourCount > 0) {
        TSFDContext::RngStep(s);
        useContour = uint64_t(s) < contourBelow;
    }
    if (useContour) {
        const uint32_t i = RngMod(s, contourMod);
        TSFDContext::RngStep(s);
        __builtin_prefetch(c.ContourPts + i);
    } else if (c.OpenTilesCount <= 0) {
        TSFDContext::RngStep(s);
        TSFDContext::RngStep(s);
    } else {
        const uint32_t place = RngMod(s, openMod);
        TSFDContext::RngStep(s);
        TSFDContext::RngStep(s);
        if (c.OpenTileEntries)
            __builtin_prefetch(c.OpenTileEntries + place);
        else
            __builtin_prefetch(c.OpenTiles + place);
    }
}
}  // namespace

void TSFDContext::StartSeedAhead(const TSFDSeedPlan& plan, uint32_t rng, int tries, TSFDSeedAhead& ahead) const {
    const TFastMod contourMod(plan.ContourMod), openMod(plan.OpenMod);
    for (int k = 0; k < tries; ++k) SeedAheadTry(*this, contourMod, openMod, plan.ContourBelow, rng);
    ahead.Rng = rng;
}

void TSFDContext::PickSeed(const TSFDSeedPlan& plan, int retries, uint32_t& rngOut, float& sxOut, float& syOut,
                           TSFDSeedAhead* ahead) const {
    // The generator and the centre stay in registers through the tries (through the references,
    // each step would be a store and a load on the chain of the draws) and are handed back at the end.
    uint32_t rng = rngOut;
    float sx = sxOut, sy = syOut;
    const auto done = [&] {
        rngOut = rng;
        sxOut = sx;
        syOut = sy;
    };
    const float half = plan.Half, m = plan.M;
    const TFastMod contourMod(plan.ContourMod), openMod(plan.OpenMod), tilesX(plan.TilesXMod);
    const uint64_t contourBelow = plan.ContourBelow;
    const size_t words = size_t(CoveredWords);
    const size_t blockWords = size_t(BlockWords);
    const bool seedBlocks = SeedsReadBlocks && FullBlocks;
    const TSFDOpenTile* const entries = OpenTileEntries;
    const auto CoveredAt = [&](int px, int py) -> uint64_t {
        // Most covered seeds fall inside whole covered blocks, whose plane stays in the nearer caches.
        if (seedBlocks && ((FullBlocks[size_t(py / 4) * blockWords + size_t(px / 4) / 64] >> ((px / 4) % 64)) & 1))
            return 1;
        if (CoveredBits) return (CoveredBits[size_t(py) * words + size_t(px) / 64] >> (px % 64)) & 1;
        return Covered[size_t(py) * size_t(w) + size_t(px)];
    };
    const int kxLo = plan.KxLo, kxHi = plan.KxHi, kyLo = plan.KyLo, kyHi = plan.KyHi;
    // A centre coordinate kept within the margins of a side of n pixels, and the pixel it lands
    // on; the pixel only grows with the coordinate.
    const auto clampCentre = [&](float t, int n) {
        if (t < m) t = m;
        if (double(t) > (n - 1) - double(m)) t = float((n - 1) - double(m));
        return t;
    };
    const auto pixelOf = [](float t, int n) { return std::clamp(SFDRoundHalfEven(t), 0, n - 1); };
    const auto seedPixel = [&](double v, int n) { return pixelOf(clampCentre(float(v), n), n); };
    uint32_t aheadRng = ahead ? ahead->Rng : 0;
    const auto doneAhead = [&] {
        if (ahead) ahead->Rng = aheadRng;
        done();
    };
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (ahead) SeedAheadTry(*this, contourMod, openMod, contourBelow, aheadRng);
        bool useContour = false;
        if (ContourCount > 0) {
            // contourFrac > RngFloat(rng), without the division.
            RngStep(rng);
            useContour = uint64_t(rng) < contourBelow;
        }
        if (useContour) {
            const uint32_t i = RngMod(rng, contourMod);
            const float a = float(double(RngFloat(rng)) * 2 * kPi);
            const double X = ContourPts[i].X, Y = ContourPts[i].Y;
            // Most contour seeds land on covered pixels: their pixel is known from a close cosine
            // and sine when a slack far above its error leaves it one pixel, and the library calls
            // then run only for the seed kept (and the last try, whose centre is handed back).
            if (attempt < retries) {
                double ca, sa;
                NearCosSin(a, ca, sa);
                const double vx = X + double(half) * ca, vy = Y + double(half) * sa;
                const int px = seedPixel(vx - kSeedSlack, w), py = seedPixel(vy - kSeedSlack, h);
                if (px == seedPixel(vx + kSeedSlack, w) && py == seedPixel(vy + kSeedSlack, h) &&
                    CoveredAt(px, py) != 0)
                    continue;
            }
            sx = float(X + double(half) * std::cos(double(a)));
            sy = float(Y + double(half) * std::sin(double(a)));
        } else if (OpenTilesCount <= 0) {
            sx = float(m + double(RngFloat(rng)) * (w - 1 - 2.0 * m));
            sy = float(m + double(RngFloat(rng)) * (h - 1 - 2.0 * m));
        } else {
            const uint32_t place = RngMod(rng, openMod);
            const TSFDOpenTile* const entry = entries ? entries + place : nullptr;
            int tx, ty;
            if (entry) {
                tx = entry->X;
                ty = entry->Y;
            } else {
                const int t = OpenTiles[place];
                ty = int(tilesX.Div(uint32_t(t)));
                tx = t - ty * TilesX;
            }
            const int tw = std::min(16 * (tx + 1), w) - 16 * tx;
            const int th = std::min(16 * (ty + 1), h) - 16 * ty;
            // Full tiles are 16 wide: the remainder is then the low four bits.
            uint32_t rx = 0, ry = 0;
            if (tw == 16) {
                RngStep(rng);
                rx = rng & 15u;
            } else {
                rx = RngInt(rng, tw);
            }
            if (th == 16) {
                RngStep(rng);
                ry = rng & 15u;
            } else {
                ry = RngInt(rng, th);
            }
            // A pixel centre k + 0.5 inside the margins needs no clamp and rounds to the even one
            // of k and k + 1.
            const int kx = 16 * tx + int(rx), ky = 16 * ty + int(ry);
            sx = float(kx) + 0.5f;
            sy = float(ky) + 0.5f;
            if (kx >= kxLo && kx <= kxHi && ky >= kyLo && ky <= kyHi) {
                // The pixel lies rx + (rx & 1), ry + (ry & 1) from the tile's corner. Inside the
                // margins it lies in the picture, so an offset of 16 means a tile 16 wide (or
                // tall) with a neighbour, where the entry's edge bits hold it.
                if (entry) {
                    const int ox = int(rx + (rx & 1u)), oy = int(ry + (ry & 1u));
                    const uint64_t bits = ox < 16 && oy < 16 ? entry->Even >> (8 * (oy >> 1) + (ox >> 1))
                                                             : entry->Edge >> (ox == 16 ? oy >> 1 : 9 + (ox >> 1));
                    if ((bits & 1) == 0) return doneAhead();
                    continue;
                }
                const int px = std::min(kx + (kx & 1), w - 1), py = std::min(ky + (ky & 1), h - 1);
                if (CoveredAt(px, py) == 0) return doneAhead();
                continue;
            }
        }
        sx = clampCentre(sx, w);
        sy = clampCentre(sy, h);
        const int px = pixelOf(sx, w), py = pixelOf(sy, h);
        if (CoveredAt(px, py) == 0) return doneAhead();
    }
    doneAhead();
}

namespace {
inline bool InsideTriangle(const TSFDTriangle& t, float px, float py) {
    const float d0 = float((double(px) - t.X[0]) * (double(t.Y[1]) - t.Y[0]) -
                           (double(t.X[1]) - t.X[0]) * (double(py) - t.Y[0]));
    const float d1 = float((double(px) - t.X[1]) * (double(t.Y[2]) - t.Y[1]) -
                           (double(t.X[2]) - t.X[1]) * (double(py) - t.Y[1]));
    const float d2 = float((double(px) - t.X[2]) * (double(t.Y[0]) - t.Y[2]) -
                           (double(t.X[0]) - t.X[2]) * (double(py) - t.Y[2]));
    const bool neg = d0 < 0 || d1 < 0 || d2 < 0;
    const bool pos = d0 > 0 || d1 > 0 || d2 > 0;
    return !(neg && pos);
}

// Row spans of the three shapes (see EvaluateBox): the interval of pixel centres a row holds.
// A square's: |dx c + dy s| <= half and |dy c - dx s| <= half, each an interval of dx. With
// Reciprocals the divisions are made once per shape, which gives the span up to rounding: enough
// for InnerHitsCovered, which keeps clear of the rim.
template <bool Reciprocals>
auto SquareSpanOf(float cx, float cy, float half, float cosR, float sinR) {
    const double c = cosR, s = -double(sinR);
    const double ic = std::abs(c) < 1e-6 ? 0.0 : 1.0 / c, is = std::abs(s) < 1e-6 ? 0.0 : 1.0 / s;
    return [=](float py, double& lo, double& hi) {
        const double dy = double(py) - cy;
        double l = -1e30, u = 1e30;
        const auto limit = [&](double slope, double inv, double offset) {
            if (std::abs(slope) < 1e-6) {
                if (std::abs(offset) > half + 1e-3) {
                    l = 1;
                    u = 0;
                    return true;
                }
                return std::abs(offset) < half - 1e-3;
            }
            double a, b;
            if constexpr (Reciprocals) {
                a = (-double(half) - offset) * inv;
                b = (double(half) - offset) * inv;
            } else {
                a = (-double(half) - offset) / slope;
                b = (double(half) - offset) / slope;
            }
            if (a > b) std::swap(a, b);
            l = std::max(l, a);
            u = std::min(u, b);
            return true;
        };
        if (!limit(c, ic, dy * sinR) || !limit(s, is, dy * cosR)) return false;
        lo = l + cx;
        hi = u + cx;
        return true;
    };
}
auto SquareSpan(float cx, float cy, float half, float cosR, float sinR) {
    return SquareSpanOf<false>(cx, cy, half, cosR, sinR);
}
auto SquareInnerSpan(float cx, float cy, float half, float cosR, float sinR) {
    return SquareSpanOf<true>(cx, cy, half, cosR, sinR);
}

auto CircleSpan(float cx, float cy, float r) {
    return [=](float py, double& lo, double& hi) {
        const double dy = double(py - cy), q = double(r) * r - dy * dy;
        if (q < -1.0) {
            lo = 1;
            hi = 0;
            return true;
        }
        const double k = std::sqrt(std::max(0.0, q));
        lo = cx - k;
        hi = cx + k;
        return true;
    };
}

// Orientation of the vertex order: inside means every edge function has this sign (or is 0).
double TriangleSigma(const TSFDTriangle& t) {
    const double area = (double(t.X[1]) - t.X[0]) * (double(t.Y[2]) - t.Y[0]) -
                        (double(t.X[2]) - t.X[0]) * (double(t.Y[1]) - t.Y[0]);
    return area > 0 ? -1.0 : 1.0;
}

// True when a sampled pixel of the evaluation's grid (every step-th pixel from xMin, yMin), next to
// one of the covered pixels seen, is covered and lies inside the triangle by far more than the
// rounding of its row span and inside test: HitsCovered then takes that pixel, so its answer is
// known without it. A placed shape covers the pixels around the one that refused an earlier
// orientation of the seed, which the next orientation mostly holds as well.
bool WitnessRefuses(const TSFDContext& c, const TSFDTriangle& t, const TSFDWitnesses& seen, int step, int xMin,
                    int yMin, int xMax, int yMax) {
    const double sigma = TriangleSigma(t);
    double ex[3], ey[3], m2[3];
    for (int i = 0; i < 3; ++i) {
        const int k = (i + 1) % 3;
        ex[i] = double(t.X[k]) - t.X[i];
        ey[i] = double(t.Y[k]) - t.Y[i];
        // Edge function over edge length at least 1e-3 pixel: (d / |e|)^2 > 1e-6.
        m2[i] = 1e-6 * (ex[i] * ex[i] + ey[i] * ey[i]);
    }
    const auto deepInside = [&](int x, int y) {
        const double px = x + 0.5, py = y + 0.5;
        for (int i = 0; i < 3; ++i) {
            const double d = sigma * ((px - t.X[i]) * ey[i] - ex[i] * (py - t.Y[i]));
            if (!(d > 0 && d * d > m2[i])) return false;
        }
        return true;
    };
    // The sampled lines within a pixel of v (lo: the first sampled line): v when sampled, else the
    // neighbours on the grid.
    const auto near = [step](int v, int lo, int out[2]) {
        const int d = step == 1 ? 0 : step == 2 ? (v - lo) & 1 : (v - lo) % 3;
        if (d == 0) {
            out[0] = v;
            return 1;
        }
        if (step == 3) {
            out[0] = d == 1 ? v - 1 : v + 1;
            return 1;
        }
        out[0] = v - 1;
        out[1] = v + 1;
        return 2;
    };
    const size_t words = size_t(c.CoveredWords);
    for (int k = 0; k < seen.N; ++k) {
        const TSFDPoint q = seen.P[k];
        if (q.X < xMin || q.X > xMax || q.Y < yMin || q.Y > yMax) continue;
        int ys[2], xs[2];
        const int ny = near(q.Y, yMin, ys), nx = near(q.X, xMin, xs);
        for (int a = 0; a < ny; ++a) {
            const int y = ys[a];
            if (y > yMax) continue;
            const uint64_t* bits = c.CoveredBits + size_t(y) * words;
            for (int b = 0; b < nx; ++b) {
                const int x = xs[b];
                if (x > xMax || !((bits[x >> 6] >> (x & 63)) & 1)) continue;
                if (deepInside(x, y)) return true;
            }
        }
    }
    return false;
}

// One row of a shape over the box columns x0..x1, for tests that must match the inside test of
// every pixel: pixels Ia..Ib hold the shape for sure (centres more than a pixel inside the span),
// those of Xa..Xb outside them need the test, the rest are more than a pixel outside it. A row
// without a span tests every pixel. Unlike the evaluation, a span that came out empty by
// rounding still tests the pixels around it.
struct TRowClass {
    int Xa, Xb, Ia, Ib;
};
template <class Span>
inline TRowClass ClassifyRow(const Span& span, bool small, float py, int x0, int x1) {
    if (small) return {x0, x1, x0, x1};
    double lo = -1e30, hi = 1e30;
    if (!span(py, lo, hi)) return {x0, x1, x1 + 1, x1};
    lo = std::clamp(lo, x0 - 8.0, x1 + 8.0);
    hi = std::clamp(hi, x0 - 8.0, x1 + 8.0);
    TRowClass r;
    r.Xa = std::max(x0, CeilI(lo - 2.0));
    r.Xb = std::min(x1, FloorI(hi + 1.0));
    r.Ia = std::max(r.Xa, FloorI(lo + 0.5) + 1);
    r.Ib = std::min(r.Xb, CeilI(hi - 1.5) - 1);
    return r;
}

template <class Inside, class Span>
bool HitsCoveredExact(const TSFDContext& c, bool small, float cy, int x0, int y0, int x1, int y1,
                      const Inside& inside, const Span& span) {
    const size_t words = size_t(c.CoveredWords);
    const auto row = [&](int y) {
        const float py = float(y + 0.5);
        const TRowClass r = ClassifyRow(span, small, py, x0, x1);
        if (r.Xb < r.Xa) return false;
        const uint64_t* bits = c.CoveredBits + size_t(y) * words;
        for (int wi = r.Xa >> 6; wi <= r.Xb >> 6; ++wi) {
            uint64_t m = bits[wi];
            if (wi == r.Xa >> 6) m &= ~uint64_t(0) << (r.Xa & 63);
            if (wi == r.Xb >> 6) m &= ~uint64_t(0) >> (63 - (r.Xb & 63));
            while (m) {
                const int x = (wi << 6) + std::countr_zero(m);
                m &= m - 1;
                if ((x >= r.Ia && x <= r.Ib) || inside(float(x + 0.5), py)) return true;
            }
        }
        return false;
    };
    // From the centre row outwards: the widest rows are the likeliest to meet a placed shape.
    const int yc = std::clamp(FloorI(cy), y0, y1);
    if (row(yc)) return true;
    for (int d = 1; yc - d >= y0 || yc + d <= y1; ++d) {
        if (yc - d >= y0 && row(yc - d)) return true;
        if (yc + d <= y1 && row(yc + d)) return true;
    }
    return false;
}

template <class Inside, class Span>
void PixelRunsExact(bool small, int x0, int y0, int x1, int y1, const Inside& inside, const Span& span,
                    std::vector<TSFDPixelRun>& runs) {
    for (int y = y0; y <= y1; ++y) {
        const float py = float(y + 0.5);
        const TRowClass r = ClassifyRow(span, small, py, x0, x1);
        int open = -1;  // first pixel of the run being gathered
        auto take = [&](int x, bool in) {
            if (in) {
                if (open < 0) open = x;
            } else if (open >= 0) {
                runs.push_back({y, open, x - 1});
                open = -1;
            }
        };
        int x = r.Xa;
        for (; x <= r.Xb && x < r.Ia; ++x) take(x, inside(float(x + 0.5), py));
        if (x <= r.Ib) {
            if (open < 0) open = x;
            x = r.Ib + 1;
        }
        for (; x <= r.Xb; ++x) take(x, inside(float(x + 0.5), py));
        if (open >= 0) runs.push_back({y, open, r.Xb});
    }
}

// A triangle's row span by slopes made once per shape, for the rim tests above, which only need it
// to well within a pixel. For the evaluation (Exact), whose span must class every pixel as the
// divisions of the edge functions do: the slopes' rounding differs from theirs by far less than the
// pixel between a span's ends and the centres taken without the inside test, and only a span that
// nearly closes, in a row through a vertex, where rounding decides whether the vertex's pixel is
// sampled, is made again with the divisions.
template <bool Exact>
auto SlopeTriangleSpan(const TSFDTriangle& t) {
    const double sigma = TriangleSigma(t);
    struct TEdge {
        double x, y, slope;  // the edge's x at row py is x + slope (py - y)
        double ex, ey;       // the edge's vector, for the divisions
        bool lower;          // a lower bound of the span (else an upper one)
    };
    TEdge e[3];
    bool flat = false;
    for (int i = 0; i < 3; ++i) {
        const int k = (i + 1) % 3;
        const double ey = double(t.Y[k]) - t.Y[i], ex = double(t.X[k]) - t.X[i];
        if (std::abs(ey) < 0.01) flat = true;  // nearly horizontal edge: test rows fully
        e[i] = {double(t.X[i]), double(t.Y[i]), flat ? 0.0 : ex / ey, ex, ey, sigma * ey > 0};
    }
    return [=](float py, double& lo, double& hi) {
        if (flat) return false;
        const auto bounds = [&](const auto& edgeX) {
            double l = -1e30, u = 1e30;
            for (const TEdge& E : e) {
                const double b = edgeX(E);
                if (E.lower)
                    l = std::max(l, b);
                else
                    u = std::min(u, b);
            }
            lo = l;
            hi = u;
        };
        bounds([py](const TEdge& E) { return E.x + E.slope * (double(py) - E.y); });
        // sigma * ((px - Xi) ey - ex (py - Yi)) >= 0
        if (Exact && hi - lo <= 1e-6) bounds([py](const TEdge& E) { return E.x + E.ex * (double(py) - E.y) / E.ey; });
        return true;
    };
}
auto RimTriangleSpan(const TSFDTriangle& t) { return SlopeTriangleSpan<false>(t); }
auto TriangleSpan(const TSFDTriangle& t) { return SlopeTriangleSpan<true>(t); }

// The inside test and row span of a shape for the rim tests, handed to f.
template <class F>
decltype(auto) WithShape(TSFDShape shape, float cx, float cy, float half, float cosR, float sinR, F&& f) {
    switch (shape) {
        case TSFDShape::Square:
            return f([=](float px, float py) { return TSFDContext::PointInSquare(px, py, cx, cy, half, cosR, sinR); },
                     SquareSpan(cx, cy, half, cosR, sinR));
        case TSFDShape::Disc:
            return f([=](float px, float py) { return TSFDContext::PointInCircle(px, py, cx, cy, half); },
                     CircleSpan(cx, cy, half));
        default: {
            const TSFDTriangle t = SFDTriangleVertices(cx, cy, half, cosR, sinR);
            return f([t](float px, float py) { return InsideTriangle(t, px, py); }, RimTriangleSpan(t));
        }
    }
}
}  // namespace

bool TSFDContext::ShapeHitsCovered(TSFDShape shape, float cx, float cy, float half, float cosR, float sinR, int x0,
                                   int y0, int x1, int y1) const {
    if (x1 < x0 || y1 < y0) return false;
    const bool small = half <= 2;
    return WithShape(shape, cx, cy, half, cosR, sinR, [&](const auto& inside, const auto& span) {
        return HitsCoveredExact(*this, small, cy, x0, y0, x1, y1, inside, span);
    });
}

void TSFDContext::ShapePixelRuns(TSFDShape shape, float cx, float cy, float half, float cosR, float sinR, int x0,
                                 int y0, int x1, int y1, std::vector<TSFDPixelRun>& runs) const {
    if (x1 < x0 || y1 < y0) return;
    const bool small = half <= 2;
    WithShape(shape, cx, cy, half, cosR, sinR, [&](const auto& inside, const auto& span) {
        PixelRunsExact(small, x0, y0, x1, y1, inside, span, runs);
    });
}

bool TSFDContext::PointInTriangle(float px, float py, float cx, float cy, float r, float cosA, float sinA) {
    return InsideTriangle(SFDTriangleVertices(cx, cy, r, cosA, sinA), px, py);
}

bool TSFDContext::PointInTriangle(const TSFDTriangle& t, float px, float py) { return InsideTriangle(t, px, py); }

int SFDSquareReach(float half, float cosR, float sinR) {
    return CeilI(double(half) * (std::abs(cosR) + std::abs(sinR)));
}

bool TSFDContext::EvaluateSquare(float cx, float cy, float half, float cosR, float sinR, float edgeRejectLevel,
                                 float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore) const {
    const bool small = half <= 2;
    int x0, y0, x1, y1;
    if (small)
        SmallBox(*this, cx, cy, half, x0, y0, x1, y1);
    else
        CentredBox(*this, cx, cy, SFDSquareReach(half, cosR, sinR), x0, y0, x1, y1);
    const auto inside = [=](float px, float py) { return PointInSquare(px, py, cx, cy, half, cosR, sinR); };
    const auto span = SquareSpan(cx, cy, half, cosR, sinR);
    // Below size 8 the workers have found the inscribed disc free of covered pixels before they
    // ask, so a covered pixel is mostly in the corners, past the first look's reach.
    return EvaluateBox(*this, half, cy, small, x0, y0, x1, y1, inside, span, half >= 8,
                       SquareInnerSpan(cx, cy, half, cosR, sinR), edgeRejectLevel, colorTolSq, mR, mG, mB, AScore);
}

bool TSFDContext::EvaluateCircle(float cx, float cy, float r, float edgeRejectLevel, float colorTolSq, uint8_t& mR,
                                 uint8_t& mG, uint8_t& mB, float& AScore) const {
    const bool small = r <= 2;
    int x0, y0, x1, y1;
    if (small)
        SmallBox(*this, cx, cy, r, x0, y0, x1, y1);
    else
        CentredBox(*this, cx, cy, CeilI(r), x0, y0, x1, y1);
    const auto inside = [=](float px, float py) { return PointInCircle(px, py, cx, cy, r); };
    const auto span = CircleSpan(cx, cy, r);
    return EvaluateBox(*this, r, cy, small, x0, y0, x1, y1, inside, span, true, span, edgeRejectLevel, colorTolSq, mR,
                       mG, mB, AScore);
}

bool TSFDContext::EvaluateTriangle(float cx, float cy, float r, float cosA, float sinA, float edgeRejectLevel,
                                   float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore,
                                   TSFDWitnesses* seen, bool placeable) const {
    const bool small = r <= 2;
    const TSFDTriangle t = SFDTriangleVertices(cx, cy, r, cosA, sinA);
    int x0, y0, x1, y1;
    if (small) {
        SmallBox(*this, cx, cy, r, x0, y0, x1, y1);
    } else {
        const float lx = std::min({t.X[0], t.X[1], t.X[2]}), hx = std::max({t.X[0], t.X[1], t.X[2]});
        const float ly = std::min({t.Y[0], t.Y[1], t.Y[2]}), hy = std::max({t.Y[0], t.Y[1], t.Y[2]});
        x0 = std::max(0, FloorI(lx));
        x1 = std::min(w - 1, CeilI(hx));
        y0 = std::max(0, FloorI(ly));
        y1 = std::min(h - 1, CeilI(hy));
    }
    // Only larger shapes than this have several orientations, whose refusals the others reuse.
    if (seen && seen->N > 0 && !small && x0 <= x1 && y0 <= y1 && CoveredBits &&
        WitnessRefuses(*this, t, *seen, SFDEvaluationStep(small, r), x0, y0, x1, y1)) {
        AScore = 0;
        return false;
    }
    const auto inside = [&t](float px, float py) { return InsideTriangle(t, px, py); };
    const auto span = TriangleSpan(t);
    // As for squares: below size 8 the inscribed disc is known free, and the first look mostly misses.
    if (r < 8)
        return EvaluateBox(*this, r, cy, small, x0, y0, x1, y1, inside, span, false, span, edgeRejectLevel, colorTolSq,
                           mR, mG, mB, AScore, seen, placeable);
    return EvaluateBox(*this, r, cy, small, x0, y0, x1, y1, inside, span, true, RimTriangleSpan(t), edgeRejectLevel,
                       colorTolSq, mR, mG, mB, AScore, seen, placeable);
}
