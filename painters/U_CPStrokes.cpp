// Stroke tracing and running of the classic painter: the centre line follows the flow field
// from the seed both ways until the border, a colour edge or a canvas that is already better
// than the paint would be, then is smoothed; a request is traced, pre-tested and evaluated.
// Committing is KeepStroke (painters/U_CPRelief.cpp).
#include "painters/U_CPPainter.h"
#include <chrono>
#include <cmath>

// Walks from the seed in two halves and joins them into one polyline. RotC and RotS must be set
// before the call. The returned span views TrPath, which the next trace overwrites, and holds at
// least the seed point.
std::span<const TPointF> TPainter::TraceStroke(float X0, float Y0, float Rad, float CR, float CG, float CB) {
    const float h = std::max(1.0f, Rad * 0.35f);
    // Limits the bend to a radius of about 2.5 Rad: for Rad 10 the step is 3.5 and the largest
    // turn per step is 0.14 radians.
    const double maxTurn = double(h) / (double(Rad) * 2.5);
    // The limits apply to each half, hence the 0.5: MaxLen 10, Rad 10 and LenMul 1 allow about 50
    // pixels each way.
    const float reachMax = St.MaxLen * Rad * 0.5f * LenMul;
    const float reachMin = St.MinLen * Rad * 0.5f * LenMul;
    const float cu = St.Curvature, cd = 1 - St.Curvature;
    const float cm = float(std::cos(maxTurn)), sm = float(std::sin(maxTurn));
    int cnt[2] = {0, 0};
    auto rot = [this](float x, float y, float& rx, float& ry) { rx = x * RotC - y * RotS, ry = x * RotS + y * RotC; };
    for (int i = 0; i < 2; ++i) {
        float px = X0, py = Y0, dx, dy, fx, fy;
        FlowAt(X0, Y0, fx, fy);
        rot(fx, fy, dx, dy);
        if (i == 1) dx = -dx, dy = -dy;
        std::vector<TPointF>& half = TrHalf[size_t(i)];
        for (float s = 0; s < reachMax;) {
            FlowAt(px, py, fx, fy);
            float gx, gy;
            rot(fx, fy, gx, gy);
            // A flow direction counts the same either way round, so it is flipped to agree with
            // the travel direction; otherwise the path could double back on itself.
            if (gx * dx + gy * dy < 0) gx = -gx, gy = -gy;
            float nx = dx * cd + gx * cu, ny = dy * cd + gy * cu;
            const float len = std::sqrt(nx * nx + ny * ny);
            if (len < 1e-6f) break;
            nx /= len, ny /= len;
            const double a = std::atan2(double(dx) * ny - double(dy) * nx, double(dx) * nx + double(dy) * ny);
            if (std::fabs(a) > maxTurn) {
                // A turn that is too sharp is replaced by the previous direction rotated by
                // exactly maxTurn, towards the same side.
                const float s2 = a > 0 ? sm : -sm;
                nx = dx * cm - dy * s2, ny = dx * s2 + dy * cm;
            }
            dx = nx, dy = ny;
            px += dx * h, py += dy * h;
            float rr, rg, rb;
            if (!Ref[0] || !RefAt(px, py, rr, rg, rb)) break;
            const double e0 = double(rr) - CR, e1 = double(rg) - CG, e2 = double(rb) - CB;
            // The factor is 1/sqrt(3), which makes this a root mean square over the channels: a
            // difference of 0.3 in all three gives 0.3.
            const double e = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) * 0.57735;
            if (e > St.EdgeStop) break;
            if (s >= reachMin) {
                const int ix = int(px), iy = int(py);
                Touch(ix, iy);
                const size_t j = size_t(iy) * size_t(W) + size_t(ix);
                const double c0 = double(rr) - CvAt(0, j), c1 = double(rg) - CvAt(1, j), c2 = double(rb) - CvAt(2, j);
                const double c = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2) * 0.57735;
                // Missing coverage raises the canvas error by up to BareW, so a stroke runs on
                // over bare ground more readily than over finished paint.
                if (e > c + double(BareW) * (1 - double(CovAt(j)))) break;
            }
            if (size_t(cnt[i]) == half.size()) half.resize(size_t(std::max(64, 2 * cnt[i])));
            half[size_t(cnt[i]++)] = {px, py};
            s += h;
        }
    }
    const size_t n = size_t(cnt[0]) + size_t(cnt[1]) + 1;
    if (TrPath.size() < n) TrPath.resize(2 * n);
    size_t k = 0;
    // The second half is stored outward from the seed, so it is reversed here: with counts 2 and 3
    // the seed lands at index 3 of 6.
    for (int j = cnt[1] - 1; j >= 0; --j) TrPath[k++] = TrHalf[1][size_t(j)];
    TrPath[k++] = {X0, Y0};
    for (int j = 0; j < cnt[0]; ++j) TrPath[k++] = TrHalf[0][size_t(j)];
    if (n >= 3) {
        if (TrTmp.size() < n) TrTmp.resize(2 * n);
        for (int pass = 0; pass < 3; ++pass) {
            // Each pass reads from a copy so that a point already smoothed does not feed into its
            // neighbour; both end points stay fixed.
            std::copy(TrPath.begin(), TrPath.begin() + std::ptrdiff_t(n), TrTmp.begin());
            for (size_t q = 1; q + 1 < n; ++q) {
                TrPath[q].X = (TrTmp[q - 1].X + 2 * TrTmp[q].X + TrTmp[q + 1].X) * 0.25f;
                TrPath[q].Y = (TrTmp[q - 1].Y + 2 * TrTmp[q].Y + TrTmp[q + 1].Y) * 0.25f;
            }
        }
    }
    TrCount = n;
    return {TrPath.data(), n};
}

// Reports whether the stroke was accepted but does not commit it. The path is traced with Wf,
// while the gain test and evaluation use the painted radius Wf * Wv.
bool TPainter::RunStroke(const TStrokeCall& C) {
    RotC = C.RotC, RotS = C.RotS;
    TestR = C.TestR, TestG = C.TestG, TestB = C.TestB;
    TwoR = C.TwoR, TwoG = C.TwoG, TwoB = C.TwoB;
    HasTwo = C.HasTwo;
    const std::span<const TPointF> pts = TraceStroke(C.PX, C.PY, C.Wf, C.TestR, C.TestG, C.TestB);
    if (C.Check && StrokeGain(pts, C.Wf * C.Wv, C.R, C.G, C.B) < -0.01f) {
        // Clears the second colour so that it does not carry over to a stroke laid through
        // PaintStroke, which does not set this flag itself.
        HasTwo = false;
        ++NSkipped;
        return false;
    }
    return EvalStroke(pts, C.Wf * C.Wv, C.R, C.G, C.B, C.Check, C.Seed);
}

bool TPainter::PaintStroke(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB, bool Check,
                           int32_t Seed) {
    const bool kept = EvalStroke(Pts, Rad, CR, CG, CB, Check, Seed);
    // The commit follows directly on the evaluation that accepted the stroke; a rejected one
    // leaves nothing to commit here.
    if (kept) KeepStroke(*this);
    return kept;
}

void TPainter::KeepStroke(TPainter& S) {
    // With timing off the clock is never read.
    if (!TimeStrokes) return KeepCommit(S);
    const auto t0 = std::chrono::steady_clock::now();
    KeepCommit(S);
    STimes.Commit += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
