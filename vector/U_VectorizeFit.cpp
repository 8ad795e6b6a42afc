#include "vector/U_VectorizeFit.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace vectorize {

namespace {

double Dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }
double Cross(QPointF a, QPointF b) { return a.x() * b.y() - a.y() * b.x(); }
double Len(QPointF a) { return std::sqrt(Dot(a, a)); }
double Manhattan(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }
// lo when x < lo, else hi when x > hi, else x.
double ClampLoHi(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }
// Also valid for negative i: Wrap(-1, 5) is 4. n must be positive.
int Wrap(int i, int n) { return ((i % n) + n) % n; }

double SegmentDistSq(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a, ap = p - a;
    const double l2 = Dot(ab, ab);
    // Both ends coincide, so the distance to that one point counts.
    if (l2 <= 0) return Dot(ap, ap);
    const double t = std::clamp(Dot(ap, ab) / l2, 0.0, 1.0);
    const QPointF d = ap - ab * t;
    return Dot(d, d);
}

QPointF Bezier(const QPointF (&b)[4], double t) {
    const double mt = 1 - t;
    return b[0] * (mt * mt * mt) + b[1] * (3 * mt * mt * t) + b[2] * (3 * mt * t * t) + b[3] * (t * t * t);
}

// Turn sign at D[i] (indices limited to 0..last): +1, -1 or 0 within tiny.
int TurnSign(const TPts& D, int i, int last, double tiny) {
    // At either end of D two of the three indices coincide, which makes the cross product zero and
    // the turn 0.
    const int a = std::clamp(i - 1, 0, last), b = std::clamp(i, 0, last), c = std::clamp(i + 1, 0, last);
    const double cr = Cross(D[size_t(b)] - D[size_t(a)], D[size_t(c)] - D[size_t(b)]);
    return cr > tiny ? 1 : cr < -tiny ? -1 : 0;
}

double PolylineLength(const TPts& P, int a, int b, bool closed) {
    const int n = int(P.size());
    double L = 0;
    if (closed) {
        // On a closed line a == b stands for the whole loop, not for an empty stretch.
        int steps = Wrap(b - a, n);
        if (steps == 0) steps = n;
        for (int k = 0; k < steps; ++k) L += Len(P[size_t(Wrap(a + k + 1, n))] - P[size_t(Wrap(a + k, n))]);
    } else {
        for (int k = a; k < b; ++k) L += Len(P[size_t(k) + 1] - P[size_t(k)]);
    }
    return L;
}

void AddLine(std::vector<TVectorizeSegment>& segs, QPointF p) {
    TVectorizeSegment s;
    // A line carries its end point in both control points as well, so no field is left unset.
    s.C1 = s.C2 = s.P = p;
    segs.push_back(s);
}

void AddCurve(std::vector<TVectorizeSegment>& segs, QPointF c1, QPointF c2, QPointF p) {
    TVectorizeSegment s;
    s.IsCurve = true;
    s.C1 = c1;
    s.C2 = c2;
    s.P = p;
    segs.push_back(s);
}

double ChordParameters(const TPts& D, int s, int e, std::vector<double>& u) {
    // Parameters grow with the distance along the points: steps of 3 and 1 give 0, 0.75 and 1.
    // When all points coincide they stay 0.
    u.assign(size_t(e - s) + 1, 0.0);
    for (int i = 1; i <= e - s; ++i) u[size_t(i)] = u[size_t(i) - 1] + Len(D[size_t(s + i)] - D[size_t(s + i) - 1]);
    const double L = u.back();
    if (L > 0)
        for (double& v : u) v /= L;
    return L;
}

// Least-squares fit of a cubic with fixed ends and fixed end directions, which leaves only the two
// handle lengths aL and aR to solve for. tR points back into the span, not onwards.
void GenerateBezier(const TPts& D, int s, int e, const std::vector<double>& u, QPointF tL, QPointF tR, double L,
                    QPointF (&bz)[4]) {
    const QPointF P0 = D[size_t(s)], P3 = D[size_t(e)];
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    for (int i = 0; i <= e - s; ++i) {
        const double t = u[size_t(i)], mt = 1 - t;
        const double b0 = mt * mt * mt, b1 = 3 * mt * mt * t, b2 = 3 * mt * t * t, b3 = t * t * t;
        const QPointF a1 = tL * b1, a2 = tR * b2;
        c00 += Dot(a1, a1);
        c01 += Dot(a1, a2);
        c11 += Dot(a2, a2);
        // What remains of the point after the share of a cubic whose handles have zero length.
        const QPointF tmp = D[size_t(s + i)] - (P0 * (b0 + b1) + P3 * (b2 + b3));
        x0 += Dot(a1, tmp);
        x1 += Dot(a2, tmp);
    }
    const double det = c00 * c11 - c01 * c01;
    double aL = 0, aR = 0;
    if (det != 0) {
        aL = (x0 * c11 - x1 * c01) / det;
        aR = (c00 * x1 - c01 * x0) / det;
    }
    const double chord = Len(P3 - P0);
    // A handle that is negative, almost zero or longer than the span itself would make a loop or a
    // cusp, so both fall back to a third of the chord; a singular system ends here too, with its
    // lengths of 0.
    if (aL < 1e-6 * chord || aR < 1e-6 * chord || aL > L || aR > L) aL = aR = chord / 3;
    bz[0] = P0;
    bz[1] = P0 + tL * aL;
    bz[2] = P3 + tR * aR;
    bz[3] = P3;
}

// One Newton step towards the parameter where the curve is closest to p, that is where the offset
// is perpendicular to the curve. The result can leave 0..1, so the caller clamps it.
double NewtonStep(QPointF p, const QPointF (&b)[4], double u) {
    const double mt = 1 - u;
    const QPointF q = Bezier(b, u);
    const QPointF d1 = (b[1] - b[0]) * (3 * mt * mt) + (b[2] - b[1]) * (6 * mt * u) + (b[3] - b[2]) * (3 * u * u);
    const QPointF d2 = (b[2] - b[1] * 2 + b[0]) * (6 * mt) + (b[3] - b[2] * 2 + b[1]) * (6 * u);
    const QPointF d = q - p;
    const double den = Dot(d1, d1) + Dot(d, d2);
    if (std::abs(den) < 1e-12) return u;
    return u - Dot(d, d1) / den;
}

}  // namespace

// ---- tangents ----

void TTangentFit::Add(double t, double dx, double dy) {
    // Only running sums are kept, so samples need no storage and arms can be added in any order.
    ++N;
    const double t2 = t * t;
    T += t;
    T2 += t2;
    T3 += t2 * t;
    T4 += t2 * t2;
    X += dx;
    TX += t * dx;
    T2X += t2 * dx;
    Y += dy;
    TY += t * dy;
    T2Y += t2 * dy;
    XX += dx * dx;
    YY += dy * dy;
}

// Walks along P from index and takes a sample at each whole unit of length up to radius, relative
// to o. With segments of length 1.5 the first yields sample 1, the second samples 2 and 3. Indices
// wrap even on an open line, so maxSteps has to stop the walk at its end.
void TTangentFit::AddArm(const TPts& P, int index, int step, int maxSteps, double radius, double sign, QPointF o) {
    const int m = int(P.size());
    if (m < 2) return;
    const int steps = std::min(maxSteps, m - 1);
    double acc = 0, g = 1;
    int cur = Wrap(index, m);
    for (int k = 0; k < steps && g <= radius; ++k) {
        const int nxt = Wrap(cur + step, m);
        const QPointF a = P[size_t(cur)], b = P[size_t(nxt)];
        const double len = Len(b - a);
        cur = nxt;
        if (len == 0) continue;
        // The small allowance keeps a sample that falls on a vertex from being lost to rounding; t
        // is capped so that it stays on the segment.
        while (g <= radius && g <= acc + len + 1e-6) {
            const double t = std::min(1.0, (g - acc) / len);
            const QPointF q = a + (b - a) * t;
            Add(sign * g, q.x() - o.x(), q.y() - o.y());
            g += 1;
        }
        acc += len;
    }
}

// Fits x and y as quadratics of the arc length and returns their slope at t = 0, so a bend in the
// samples does not tilt the tangent. With two samples it is the slope of a straight line. Too few
// or degenerate samples give (1, 0).
QPointF TTangentFit::Direction(double* residual) const {
    if (residual) *residual = 0;
    const double n = N;
    double dx, dy;
    if (N < 2) return {1, 0};
    if (N >= 3) {
        // Normal equations of x(t) = a0 + a1 t + a2 t^2, solved by Cramer's rule for a0, a1, a2.
        const double m00 = n, m01 = T, m02 = T2, m11 = T2, m12 = T3, m22 = T4;
        const double det = m00 * (m11 * m22 - m12 * m12) - m01 * (m01 * m22 - m12 * m02) + m02 * (m01 * m12 - m11 * m02);
        if (std::abs(det) < 1e-9) return {1, 0};
        auto solve = [&](double r0, double r1, double r2, double& c0, double& c1, double& c2) {
            c0 = (r0 * (m11 * m22 - m12 * m12) - m01 * (r1 * m22 - m12 * r2) + m02 * (r1 * m12 - m11 * r2)) / det;
            c1 = (m00 * (r1 * m22 - m12 * r2) - r0 * (m01 * m22 - m12 * m02) + m02 * (m01 * r2 - r1 * m02)) / det;
            c2 = (m00 * (m11 * r2 - r1 * m12) - m01 * (m01 * r2 - r1 * m02) + r0 * (m01 * m12 - m11 * m02)) / det;
        };
        double a0, a1, a2, b0, b1, b2;
        solve(X, TX, T2X, a0, a1, a2);
        solve(Y, TY, T2Y, b0, b1, b2);
        dx = a1;
        dy = b1;
        if (residual) {
            // The squared error follows from the sums alone; rounding can push it slightly below
            // zero, hence the limit before the root.
            const double ssr = (XX - (a0 * X + a1 * TX + a2 * T2X)) + (YY - (b0 * Y + b1 * TY + b2 * T2Y));
            *residual = std::sqrt(std::max(0.0, ssr)) / n;
        }
    } else {
        const double det = n * T2 - T * T;
        if (std::abs(det) < 1e-9) return {1, 0};
        dx = (n * TX - T * X) / det;
        dy = (n * TY - T * Y) / det;
    }
    const double l = std::sqrt(dx * dx + dy * dy);
    if (l < 1e-9) return {1, 0};
    return {dx / l, dy / l};
}

// The unit direction in which the line leaves the point towards step, so with step -1 it points
// backwards. The point itself is the sample at t = 0.
QPointF EndTangent(const TPts& P, int index, int step, int maxSteps, double radius) {
    if (P.empty()) return {1, 0};
    TTangentFit f;
    f.Add(0, 0, 0);
    f.AddArm(P, index, step, maxSteps, radius, 1, P[size_t(index)]);
    return f.Direction();
}

// Samples behind the point get negative t, so both sides shape one direction that points forwards.
QPointF CentreTangent(const TPts& P, int index, int back, int ahead, double radius) {
    if (P.empty()) return {1, 0};
    TTangentFit f;
    f.Add(0, 0, 0);
    f.AddArm(P, index, 1, ahead, radius, 1, P[size_t(index)]);
    f.AddArm(P, index, -1, back, radius, -1, P[size_t(index)]);
    return f.Direction();
}

// ---- smoothing, simplification, spans ----

void SmoothPolyline(TPts& P, double radius, bool closed) {
    const int n = int(P.size());
    if (radius <= 0 || n <= 2) return;
    const int segs = closed ? n : n - 1;
    double total = 0;
    for (int i = 0; i < segs; ++i) total += Len(P[size_t((i + 1) % n)] - P[size_t(i)]);
    // The window is at most a twelfth of the length, so short lines are not shrunk away: length 30
    // allows 2, and below 12 nothing is changed.
    const int r = int(std::trunc(std::min(radius, total / 12)));
    if (r <= 0) return;
    TPts Q;
    // Resamples at a spacing of about 1, so that the window below measures length and not a number
    // of points. The line therefore comes back with a different point count.
    Q.push_back(P[0]);
    for (int i = 0; i < segs; ++i) {
        const QPointF a = P[size_t(i)], b = P[size_t((i + 1) % n)];
        const int k = std::max(1, platform::RoundI(Len(b - a)));
        for (int j = 1; j <= k; ++j) Q.push_back(a + (b - a) * (double(j) / k));
    }
    // The last point of the closing segment repeats P[0].
    if (closed) Q.pop_back();
    const int m = int(Q.size());
    TPts out(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        double sx = 0, sy = 0, sw = 0;
        for (int k = -r; k <= r; ++k) {
            const int j = closed ? Wrap(i + k, m) : std::clamp(i + k, 0, m - 1);
            // Triangular weights: r = 2 gives 1, 2, 3, 2, 1 with the sum 9.
            const double wgt = r - std::abs(k) + 1;
            sx += Q[size_t(j)].x() * wgt;
            sy += Q[size_t(j)].y() * wgt;
            sw += wgt;
        }
        out[size_t(i)] = QPointF(sx / sw, sy / sw);
    }
    // The ends of an open arc must not move, or it would no longer meet its neighbours at the
    // junction.
    if (!closed) {
        out.front() = Q.front();
        out.back() = Q.back();
    }
    P.swap(out);
}

void SimplifyArc(const TPts& P, double eps, bool closed, TPts& S, std::vector<int>& I) {
    const int n = int(P.size());
    S.clear();
    I.clear();
    if (n <= 4) {
        S = P;
        for (int i = 0; i < n; ++i) I.push_back(i);
        return;
    }
    auto pt = [&](int i) { return P[size_t(Wrap(i, n))]; };
    std::vector<uint8_t> mark(size_t(n), 0);
    std::vector<std::pair<int, int>> stack;
    stack.reserve(size_t(n) + 2);
    mark[0] = 1;
    // A closed line has no ends, so it is halved at point 0 and the point farthest from it. The
    // index n stands for point 0 again, which pt wraps.
    if (closed) {
        int far = 1;
        double best = -1;
        for (int i = 1; i < n; ++i) {
            const QPointF d = P[size_t(i)] - P[0];
            const double d2 = Dot(d, d);
            if (d2 > best) {
                best = d2;
                far = i;
            }
        }
        mark[size_t(far)] = 1;
        stack.push_back({far, n});
        stack.push_back({0, far});
    } else {
        mark[size_t(n) - 1] = 1;
        stack.push_back({0, n - 1});
    }
    const double eps2 = eps * eps;
    // Douglas-Peucker with an explicit stack in place of recursion: the point farthest from the
    // chord is kept when it lies more than eps away, and both halves are examined in turn.
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2) continue;
        int f = -1;
        double best = eps2;
        for (int i = a + 1; i <= b - 1; ++i) {
            const double d = SegmentDistSq(pt(i), pt(a), pt(b));
            if (d > best) {
                best = d;
                f = i;
            }
        }
        if (f < 0) continue;
        mark[size_t(f)] = 1;
        stack.push_back({f, b});
        stack.push_back({a, f});
    }
    // Corner protection: points near a sharp turn of the simplified line are kept as well.
    std::vector<int> K;
    for (int i = 0; i < n; ++i)
        if (mark[size_t(i)]) K.push_back(i);
    const int m = int(K.size());
    if (m > 2) {
        for (int j = closed ? 0 : 1; j < (closed ? m : m - 1); ++j) {
            const int a = K[size_t(Wrap(j - 1, m))], b = K[size_t(j)], c = K[size_t(Wrap(j + 1, m))];
            const QPointF u = P[size_t(b)] - P[size_t(a)], v = P[size_t(c)] - P[size_t(b)];
            const double l = std::sqrt(Dot(u, u) * Dot(v, v));
            // The cosine falls below 0.71 for turns of about 45 degrees or more. K was collected
            // before this loop, so the points added here do not count as corners themselves.
            if (l >= 1e-6 && Dot(u, v) / l < 0.71) {
                for (const int off : {-3, 3, -6, 6}) {
                    const int q = b + off;
                    if (closed) mark[size_t(Wrap(q, n))] = 1;
                    else if (q >= 0 && q < n) mark[size_t(q)] = 1;
                }
            }
        }
    }
    const int W = n >= 60 ? 2 : n >= 24 ? 1 : 0;
    auto at = [&](int i) { return closed ? P[size_t(Wrap(i, n))] : P[size_t(std::clamp(i, 0, n - 1))]; };
    for (int i = 0; i < n; ++i) {
        if (!mark[size_t(i)]) continue;
        I.push_back(i);
        int w = W;
        for (int k = 1; k <= W; ++k) {
            // Stops the averaging window before neighbours that are too far off, such as more than
            // 6 away with W = 2, since they would drag the point along.
            if (Manhattan(at(i - k), P[size_t(i)]) > 3 * W || Manhattan(at(i + k), P[size_t(i)]) > 3 * W) {
                w = k - 1;
                break;
            }
        }
        if (w > 0) {
            bool pos = false, neg = false;
            for (int j = i - w; j <= i + w - 1; ++j) {
                const double cr = Cross(at(j) - at(j - 1), at(j + 1) - at(j));
                if (cr > 0) pos = true;
                else if (cr < 0) neg = true;
            }
            // Only a zigzag that turns both ways is averaged; where the line bends one way, as at
            // a true corner, the point stays exact.
            if (!(pos && neg)) w = 0;
        }
        const bool end = !closed && (i == 0 || i == n - 1);
        if (w > 0 && !end) {
            double sx = 0, sy = 0, sw = 0;
            for (int k = -w; k <= w; ++k) {
                const double wgt = w - std::abs(k) + 1;
                sx += at(i + k).x() * wgt;
                sy += at(i + k).y() * wgt;
                sw += wgt;
            }
            S.push_back(QPointF(sx / sw, sy / sw));
        } else {
            S.push_back(P[size_t(i)]);
        }
    }
}

// The cosine between the directions into and out of the point: 1 is straight on, 0 a right angle,
// -1 a reversal. It returns 2, above any cosine, when no angle can be measured, so such a point
// does not count as a corner.
double TurnCosine(const TPts& P, int index, bool closed) {
    const int n = int(P.size());
    if (n < 2) return 2;
    const QPointF c = P[size_t(index)];
    auto search = [&](int step, int& j) {
        j = index;
        for (int s = 0; s < n / 2; ++s) {
            if (!closed && (step < 0 ? j == 0 : j == n - 1)) break;
            j = closed ? Wrap(j + step, n) : j + step;
            const QPointF d = P[size_t(j)] - c;
            // Looks at least 2.5 away on each side, so that single pixel steps do not pass for
            // corners. If nothing is that far, the last point reached is used.
            if (Dot(d, d) >= 6.25) break;
        }
    };
    int b, f;
    search(-1, b);
    search(1, f);
    if (b == index || f == index) return 2;
    const QPointF u = c - P[size_t(b)], v = P[size_t(f)] - c;
    const double lu = Len(u), lv = Len(v);
    if (lu == 0 || lv == 0) return 2;
    return Dot(u, v) / (lu * lv);
}

int DenseSpan(const TPts& S, const std::vector<int>& I, const TPts& R, int a, int b, bool closed, TPts& dense,
              int& q) {
    const int nR = int(R.size());
    const int c = I[size_t(a)];
    if (closed) {
        q = Wrap(I[size_t(b)] - c, nR);
        if (q == 0) q = nR;
    } else {
        q = I[size_t(b)] - c;
    }
    dense.clear();
    dense.push_back(S[size_t(a)]);
    auto hop = [&](QPointF to) {
        const QPointF from = dense.back();
        // Splits longer steps into pieces of at most 2: a distance of 5 becomes three pieces of
        // 1.67.
        const int k = std::max(1, int(std::ceil(Len(to - from) / 2)));
        for (int j = 1; j < k; ++j) dense.push_back(from + (to - from) * (double(j) / k));
        dense.push_back(to);
    };
    for (int k = 1; k <= q - 1; ++k) hop(R[size_t(Wrap(c + k, nR))]);
    hop(S[size_t(b)]);
    const int j = int(dense.size()) - 1;
    const int W = j >= 60 ? 2 : j >= 24 ? 1 : 0;
    if (W > 0) {
        // Turns and averages are read from a copy, so points already smoothed do not influence the
        // next ones. The first and last point stay exact, as neighbouring spans share them.
        const TPts before = dense;
        for (int i = 1; i <= j - 1; ++i) {
            bool pos = false, neg = false;
            for (int k = i - W; k <= i + W - 1; ++k) {
                const int sg = TurnSign(before, k, j, 1e-4);
                if (sg > 0) pos = true;
                else if (sg < 0) neg = true;
            }
            if (!(pos && neg)) continue;
            double sx = 0, sy = 0, sw = 0;
            for (int k = -W; k <= W; ++k) {
                const double wgt = W - std::abs(k) + 1;
                const QPointF p = before[size_t(std::clamp(i + k, 0, j))];
                sx += p.x() * wgt;
                sy += p.y() * wgt;
                sw += wgt;
            }
            dense[size_t(i)] = QPointF(sx / sw, sy / sw);
        }
    }
    return j;
}

// ---- the fitter ----

double BezierMaxError(const TPts& D, int s, int e, const QPointF (&bz)[4], const std::vector<double>& u, int& split) {
    // Returns a squared distance, to be compared with the squared tolerances, and sets split to
    // the index in D where it occurs, or to the middle when there is no error.
    const int m = e - s;
    std::vector<double> r(size_t(m) + 1, 0.0);
    for (int k = 1; k <= m - 1; ++k) {
        const QPointF d = D[size_t(s + k)] - Bezier(bz, u[size_t(k)]);
        r[size_t(k)] = Dot(d, d);
    }
    auto at = [&](int k) { return r[size_t(std::clamp(k, 0, m))]; };
    double best = 0;
    split = (s + e) / 2;
    for (int k = 1; k <= m - 1; ++k) {
        // An error counts only as far as points on both sides share it: 0, 0, 9, 0, 0 gives 0 for
        // the middle, while 0, 4, 9, 5, 0 gives 4. A single stray point thus forces no split.
        const double v = std::min({r[size_t(k)], std::max(at(k - 2), at(k - 1)), std::max(at(k + 1), at(k + 2))});
        if (v >= best && v > 0) {
            best = v;
            split = s + k;
        }
    }
    return best;
}

// Appends segments that lead from D[s] to D[e]; the start itself is not stored. It tries a line,
// then one cubic, then the cubic with improved parameters, and finally splits and calls itself for
// both halves. tL points into the span from its start, tR back into it from its end.
void FitCubic(const TPts& D, int s, int e, QPointF tL, QPointF tR, const TFitLimits& f, int depth,
              std::vector<TVectorizeSegment>& segs) {
    if (e <= s) return;
    if (e == s + 1) {
        AddLine(segs, D[size_t(e)]);
        return;
    }
    // Bounds the recursion: beyond this depth the points are joined by plain lines.
    if (depth > 24) {
        for (int i = s + 1; i <= e; ++i) AddLine(segs, D[size_t(i)]);
        return;
    }
    std::vector<double> u;
    const double L = ChordParameters(D, s, e, u);
    const QPointF P0 = D[size_t(s)], P3 = D[size_t(e)];
    int split = 0;
    if (f.LineTol > 0) {
        // The chord written as a cubic with its handles at the thirds, so it runs at constant
        // speed and the chord parameters in u fit it.
        const QPointF line[4] = {P0, P0 + (P3 - P0) * double(0.33333334f), P0 + (P3 - P0) * double(0.6666667f), P3};
        if (BezierMaxError(D, s, e, line, u, split) <= f.LineTol) {
            AddLine(segs, P3);
            return;
        }
    }
    QPointF bz[4];
    GenerateBezier(D, s, e, u, tL, tR, L, bz);
    double err = BezierMaxError(D, s, e, bz, u, split);
    if (err <= f.Tol) {
        AddCurve(segs, bz[1], bz[2], P3);
        return;
    }
    // Better parameters help only when the curve is already close, here within four times the
    // allowed distance; anything worse goes straight to the split.
    if (err <= 16 * f.Tol) {
        for (int pass = 0; pass < 4; ++pass) {
            for (int i = 0; i <= e - s; ++i)
                u[size_t(i)] = std::clamp(NewtonStep(D[size_t(s + i)], bz, u[size_t(i)]), 0.0, 1.0);
            GenerateBezier(D, s, e, u, tL, tR, L, bz);
            err = BezierMaxError(D, s, e, bz, u, split);
            if (err <= f.Tol) {
                AddCurve(segs, bz[1], bz[2], P3);
                return;
            }
        }
    }
    // A short piece is accepted at twice the allowed distance, since splitting it further would
    // only add tiny segments.
    if (Len(P3 - P0) < 4 && err <= 4 * f.Tol) {
        AddCurve(segs, bz[1], bz[2], P3);
        return;
    }
    // Keeps the split inside the span, so both halves are shorter than the whole and neither is
    // empty.
    const int k = std::clamp(split, s + 1, e - 1);
    QPointF tb = EndTangent(D, k, -1, k - s, f.Radius);
    QPointF tf = EndTangent(D, k, 1, e - k, f.Radius);
    // tb points back and tf ahead, so on a smooth line they are nearly opposite and the negated
    // product is close to 1. Both halves then share one tangent and join without a kink; otherwise
    // the split stays a corner.
    if (-Dot(tb, tf) >= f.CornerCos) {
        const QPointF c = CentreTangent(D, k, k - s, e - k, f.Radius);
        tf = c;
        tb = -c;
    }
    FitCubic(D, s, k, tL, tb, f, depth + 1, segs);
    FitCubic(D, k, e, tf, tR, f, depth + 1, segs);
}

namespace {

// Corners among the points lo..hi of S: strong turns, and weak ones with a strong turn one or
// two positions away.
std::vector<int> FindCorners(const TPts& S, bool closed, int lo, int hi, const TFitLimits& f) {
    const int n = int(S.size());
    std::vector<int8_t> kind(size_t(n), 0);  // 2 strong, 1 weak
    for (int i = lo; i <= hi; ++i) {
        const double c = TurnCosine(S, i, closed);
        kind[size_t(i)] = c < f.CornerCosStrong ? 2 : c < f.CornerCos ? 1 : 0;
    }
    std::vector<int> corners;
    for (int i = lo; i <= hi; ++i) {
        if (kind[size_t(i)] == 2) {
            corners.push_back(i);
            continue;
        }
        if (kind[size_t(i)] != 1) continue;
        // A weak turn beside a strong one is part of the same corner. On an open line positions
        // outside lo..hi are skipped; on a closed one they wrap.
        for (const int off : {-2, -1, 1, 2}) {
            int j = i + off;
            if (closed) j = Wrap(j, n);
            else if (j < lo || j > hi) continue;
            if (kind[size_t(j)] == 2) {
                corners.push_back(i);
                break;
            }
        }
    }
    return corners;
}

void FitSpan(const TPts& S, const std::vector<int>& I, const TPts& R, int a, int b, bool closed, const TFitLimits& f,
             const QPointF* tanStart, const QPointF* tanEnd, std::vector<TVectorizeSegment>& segs) {
    const int nR = int(R.size());
    int q = closed ? Wrap(I[size_t(b)] - I[size_t(a)], nR) : I[size_t(b)] - I[size_t(a)];
    if (closed && q == 0) q = nR;
    // Without raw points in between, or with a length below 8, there is nothing for a curve to
    // follow.
    if (q < 2 || PolylineLength(S, a, b, closed) < 8) {
        AddLine(segs, S[size_t(b)]);
        return;
    }
    TPts dense;
    int qq = 0;
    const int j = DenseSpan(S, I, R, a, b, closed, dense, qq);
    // Estimated from the raw points, not from dense, unless the caller prescribes a tangent. q
    // ends the walk at the other end of the span, so the line beyond a corner has no influence.
    const QPointF tL = tanStart ? *tanStart : EndTangent(R, I[size_t(a)], 1, q, f.Radius);
    const QPointF tR = tanEnd ? *tanEnd : EndTangent(R, I[size_t(b)], -1, q, f.Radius);
    FitCubic(dense, 0, j, tL, tR, f, 0, segs);
}

}  // namespace

TVectorizeLoop FitClosedArc(const TPts& S, const std::vector<int>& I, const TPts& R, const TFitLimits& f) {
    TVectorizeLoop loop;
    const int n = int(S.size());
    if (n == 0) return loop;
    loop.Start = S[0];
    // Too few points for a curve: they are joined by lines, and no segment back to Start is added.
    if (n <= 3) {
        for (int i = 1; i < n; ++i) AddLine(loop.Segments, S[size_t(i)]);
        return loop;
    }
    const std::vector<int> corners = FindCorners(S, true, 0, n - 1, f);
    if (!corners.empty()) {
        // Starts at a corner, so that the seam of the loop falls where a kink belongs. With a
        // single corner the span runs from it to itself, once around.
        loop.Start = S[size_t(corners[0])];
        const size_t nc = corners.size();
        for (size_t t = 0; t < nc; ++t)
            FitSpan(S, I, R, corners[t], corners[(t + 1) % nc], true, f, nullptr, nullptr, loop.Segments);
        return loop;
    }
    const int nR = int(R.size());
    TPts dense;
    int q = 0;
    const int j = DenseSpan(S, I, R, 0, 0, true, dense, q);
    // Without a corner the loop starts at S[0], and the same tangent, used in both directions,
    // makes the seam smooth.
    const QPointF c = CentreTangent(R, I[0], nR / 2, nR / 2, f.Radius);
    FitCubic(dense, 0, j, c, -c, f, 0, loop.Segments);
    return loop;
}

TVectorizeLoop FitOpenArc(const TPts& S, const std::vector<int>& I, const TPts& R, const TFitLimits& f,
                          QPointF tanStart, QPointF tanEnd, bool hasTanStart, bool hasTanEnd) {
    TVectorizeLoop loop;
    const int n = int(S.size());
    if (n == 0) return loop;
    loop.Start = S[0];
    if (n < 2) return loop;
    if (n == 2) {
        AddLine(loop.Segments, S[1]);
        return loop;
    }
    // The spans run between these positions: both end points and the corners between them, in
    // ascending order.
    std::vector<int> ends{0};
    for (const int c : FindCorners(S, false, 1, n - 2, f)) ends.push_back(c);
    ends.push_back(n - 1);
    for (size_t t = 0; t + 1 < ends.size(); ++t) {
        // A prescribed junction tangent applies only at the outer ends of the arc; at inner
        // corners each span finds its own.
        const bool first = t == 0, last = t + 2 == ends.size();
        FitSpan(S, I, R, ends[t], ends[t + 1], false, f, first && hasTanStart ? &tanStart : nullptr,
                last && hasTanEnd ? &tanEnd : nullptr, loop.Segments);
    }
    return loop;
}

TFitLimits ArcFitLimits(const TVectorizeRun& run, const TVectArc& arc, double* epsOut) {
    const double n = arc.Scale == INT_MAX ? double(arc.Pts.size()) : double(arc.Scale);
    // Tolerances grow with the size n. For n = 10, 0.5 is raised to eps 1 and 0.44 to tol 0.64;
    // for n = 40 they are 2 and 7.11 unless the run's limits are lower. The lower bound is tested
    // first, so it still holds should the run's limit be below it.
    double eps = ClampLoHi(n / 20, 1, double(run.SimplifyEps) * double(run.EpsBoost));
    double tol = ClampLoHi((n / 15) * (n / 15), 0.64, double(run.FitTolSq));
    const double half = double(arc.Thick) * 0.5;
    // A thin shape must not be off by more than half its thickness, or its two sides could cross:
    // thickness 3 allows at most eps 1.5 and tol 2.25.
    if (eps > half) eps = std::max(1.0, half);
    if (tol > half * half) tol = std::max(0.64, half * half);
    TFitLimits f;
    f.Tol = tol;
    // When LineFrac is 0 this is 0 as well, and FitCubic skips its test for a straight line.
    f.LineTol = (eps * double(run.LineFrac)) * (eps * double(run.LineFrac));
    f.Radius = ClampLoHi(n / 6, 6, 20);
    f.CornerCos = run.CornerCos;
    f.CornerCosStrong = run.CornerCosStrong;
    if (epsOut) *epsOut = eps;
    return f;
}

// Touches only entry i of Arcs and RawF and otherwise just reads the run, which lets different
// arcs be fitted in parallel.
void FitArc(TVectorizeRun& run, int i) {
    TVectArc& arc = run.Arcs[size_t(i)];
    double eps = 1;
    const TFitLimits f = ArcFitLimits(run, arc, &eps);
    TPts& R = run.RawF[size_t(i)];
    TPts S;
    std::vector<int> I;
    SimplifyArc(R, eps, arc.Closed, S, I);
    arc.Fit = arc.Closed ? FitClosedArc(S, I, R, f)
                         : FitOpenArc(S, I, R, f, arc.TanStart, arc.TanEnd, arc.HasTanStart, arc.HasTanEnd);
    // Frees the raw points at once to keep memory low, so an arc can be fitted only once.
    TPts().swap(R);
}

}  // namespace vectorize
