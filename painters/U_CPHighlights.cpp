// Two passes of a painting run: the flat blend smooths paint colour and height along the strokes
// in flat parts of the picture (on planes reduced by the unit length, the correction interpolated
// back), and the highlights lay one light, curved stroke on each small bright spot of the scene.
#include "painters/U_CPMixing.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPTables.h"
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <numeric>

// Each output cell is the plain mean of the pixels it covers. The sum is kept in double so that
// large cells lose no precision.
std::vector<float> TPainter::DownPlane(const float* A, int ALW, int ALH, float AF) const {
    std::vector<float> out(size_t(ALW) * size_t(ALH));
    ParFor(ALH, [&](int i0, int i1) {
        for (int i = i0; i <= i1; ++i) {
            // Cell borders are cut to whole pixels, so cell sizes may differ: with AF 2.5 the
            // first covers pixels 0 and 1, the second 2 to 4. The limits keep at least one pixel
            // in each cell, also where rounding puts a cell past the picture's edge, so the
            // division is never by zero.
            const int y0 = std::min(H - 1, int(double(i) * AF));
            const int y1 = std::max(y0 + 1, std::min(H, int(double(i + 1) * AF)));
            for (int j = 0; j < ALW; ++j) {
                const int x0 = std::min(W - 1, int(double(j) * AF));
                const int x1 = std::max(x0 + 1, std::min(W, int(double(j + 1) * AF)));
                double s = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) s += A[size_t(y) * size_t(W) + size_t(x)];
                out[size_t(i) * size_t(ALW) + size_t(j)] = float(s / (double(y1 - y0) * double(x1 - x0)));
            }
        }
    });
    return out;
}

// A flatness weight is made from the reference, paint and height are averaged along the stroke
// direction on reduced planes, and only the resulting change is added back at full size. It needs
// Ref from the last layer and releases it, so it cannot run twice without a new SetReference.
void TPainter::FlatBlend() {
    if (!(St.FlatBlend > 0)) return;
    WaitRelief();
    if (!Ref[0]) throw std::logic_error("Classic Painters: the flat blend needs the reference");
    const size_t n = size_t(N);
    TCPPlane flat(n);
    {
        const float* rf[3] = {Ref[0]->data(), Ref[1]->data(), Ref[2]->data()};
        ParFor(H, [&](int y0, int y1) {
            for (int y = y0; y <= y1; ++y) {
                const size_t up = size_t(std::max(0, y - 1)) * W, dn = size_t(std::min(H - 1, y + 1)) * W;
                const size_t row = size_t(y) * W;
                for (int x = 0; x < W; ++x) {
                    const size_t l = size_t(std::max(0, x - 1)), r = size_t(std::min(W - 1, x + 1));
                    float s = 0;
                    for (int c = 0; c < 3; ++c)
                        s += std::fabs(rf[c][row + r] - rf[c][row + l]) + std::fabs(rf[c][dn + size_t(x)] - rf[c][up + size_t(x)]);
                    flat[row + size_t(x)] = s;
                }
            }
        });
    }
    for (auto& r : Ref) r.reset();  // the next layer makes its own
    GaussBlur(flat, W, H, 3 * U, Team);
    const float fb = St.FlatBlend;
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j)
            flat[j] = FlatBlendWeight(flat[j], fb);
    });
    double f = std::max(1.0f, U);
    // The reduced size is rounded to whole cells, so f is then recomputed to make lw cells span
    // the width. With W = 1000 and U = 3, lw is 333 and f becomes about 3.003; the same f serves
    // the rows.
    const int lw = std::max(1, int(std::nearbyint(W / f))), lh = std::max(1, int(std::nearbyint(H / f)));
    f = double(W) / lw;
    std::array<std::vector<float>, 4> lo;
    for (int c = 0; c < 3; ++c) lo[size_t(c)] = DownPlane(Cv[c]->data(), lw, lh, float(f));
    lo[3] = DownPlane(Hgt->data(), lw, lh, float(f));
    const std::vector<float> flatLo = DownPlane(flat.data(), lw, lh, float(f));
    std::array<std::vector<float>, 4> dl;
    for (auto& d : dl) d.assign(size_t(lw) * size_t(lh), 0.0f);
    const uint8_t* dir = Dir->data();
    const TCPTables& tb = CPTables();
    // Takes a position in reduced cells and reads the direction at the matching full-size pixel. f
    // is captured by reference and holds the recomputed value.
    auto tableAt = [&](double px, double py, double& vx, double& vy) {
        const int fx = std::min(W - 1, int(px * f)), fy = std::min(H - 1, int(py * f));
        const uint8_t k = dir[size_t(fy) * size_t(W) + size_t(fx)];
        vx = tb.AngCos[k], vy = tb.AngSin[k];
    };
    ParFor(lh, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < lw; ++x) {
                const size_t P = size_t(y) * size_t(lw) + size_t(x);
                if (!(flatLo[P] >= 0.02f)) continue;
                // The cell itself counts with weight 1, so total cannot be zero and a cell among
                // detailed neighbours stays nearly unchanged.
                double sums[4], total = 1;
                for (int k = 0; k < 4; ++k) sums[k] = lo[size_t(k)][P];
                // The two walks leave the cell in opposite directions, so the average is centred
                // on it.
                for (int walk = 0; walk < 2; ++walk) {
                    double px = x + 0.5, py = y + 0.5, dx, dy;
                    tableAt(px, py, dx, dy);
                    if (walk == 1) dx = -dx, dy = -dy;
                    for (int j = 1; j <= 10; ++j) {
                        double vx, vy;
                        tableAt(px, py, vx, vy);
                        // Stored directions have no sign; without this flip a walk could turn back
                        // on itself where the angle wraps.
                        if (vx * dx + vy * dy < 0) vx = -vx, vy = -vy;
                        px += vx, py += vy;
                        if (px < 0 || py < 0 || px >= lw || py >= lh) break;
                        const size_t q = size_t(int(py)) * size_t(lw) + size_t(int(px));
                        // The weight falls from 10/11 at the first step to 1/11 at the tenth and
                        // is scaled by the flatness there, so paint from detailed areas hardly
                        // bleeds in.
                        const double w = flatLo[q] * (1 - j / 11.0);
                        for (int k = 0; k < 4; ++k) sums[k] += w * lo[size_t(k)][q];
                        total += w;
                        dx = vx, dy = vy;
                    }
                }
                // Keeping the difference instead of the average lets the full-size paint retain
                // its fine texture. The loop reads lo and writes dl, so no cell sees another's
                // result and the row bands do not affect each other.
                for (int k = 0; k < 4; ++k) dl[size_t(k)][P] = float(sums[k] / total - lo[size_t(k)][P]);
            }
    });
    // Maps full-size pixels to the lower of two neighbouring cells and a fraction, measured
    // between cell centres. At f = 3 pixel 4 falls exactly on cell 1. The upper limit keeps the
    // next cell valid: with 10 cells it is 8.999, so the pair is 8 and 9 at most. A single cell
    // has no neighbour, which the cases for lw and lh below handle.
    auto axis = [&](int count, int cells, std::vector<int32_t>& i0, std::vector<float>& fr) {
        i0.resize(size_t(count)), fr.resize(size_t(count));
        const double hi = std::max(0.0, cells - 1.001);
        for (int x = 0; x < count; ++x) {
            const double v = std::clamp((x + 0.5) / f - 0.5, 0.0, hi);
            i0[size_t(x)] = int32_t(v);
            fr[size_t(x)] = float(v - int32_t(v));
        }
    };
    std::vector<int32_t> X0, Y0;
    std::vector<float> FX0, FY0;
    axis(W, lw, X0, FX0);
    axis(H, lh, Y0, FY0);
    float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    float* hgt = Hgt->data();
    ParFor(H, [&](int ya, int yb) {
        for (int y = ya; y <= yb; ++y) {
            const size_t r0 = size_t(Y0[size_t(y)]) * size_t(lw);
            const size_t r1 = lh >= 2 ? r0 + size_t(lw) : r0;
            const float fy = FY0[size_t(y)];
            for (int x = 0; x < W; ++x) {
                const size_t p = size_t(y) * size_t(W) + size_t(x);
                // The full-size weight is applied again here, so the edge of a flat area stays
                // sharper than the reduced planes could make it.
                const float wf = flat[p];
                if (!(wf >= 0.02f)) continue;
                const size_t c0 = size_t(X0[size_t(x)]);
                const float fx = FX0[size_t(x)];
                for (int k = 0; k < 4; ++k) {
                    const float* d = dl[size_t(k)].data();
                    float h;
                    if (lw < 2)
                        h = d[r0 + c0];
                    else if (lh < 2)
                        h = d[r0 + c0] * (1 - fx) + d[r0 + c0 + 1] * fx;
                    else
                        h = (d[r0 + c0] * (1 - fx) + d[r0 + c0 + 1] * fx) * (1 - fy) +
                            (d[r1 + c0] * (1 - fx) + d[r1 + c0 + 1] * fx) * fy;
                    if (k < 3)
                        StoreRelaxed(cv[k], p, LoadRelaxed(cv[k], p) + h * wf);
                    else
                        hgt[p] += h * wf;
                }
            }
        }
    });
}

// Bright spots are found one per grid cell, ranked by how far they stand out, and a random-rounded
// number of the best gets a stroke. Each stroke follows the flow both ways from its spot and bends
// on one side. The style is changed for the pass and put back at the end.
void TPainter::PaintHighlights() {
    if (!(St.Highlights > 0)) return;
    const float R = std::max(1.5f, St.RMin * U);
    const size_t n = size_t(N);
    TCPPlane lm(n);
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j)
            lm[j] = 0.299f * SceneAt(0, int(j)) + 0.587f * SceneAt(1, int(j)) + 0.114f * SceneAt(2, int(j));
    });
    GaussBlur(lm, W, H, 1.5f * U, Team);
    const TCPPlane A = GaussBlurred(lm, W, H, 8 * U, Team);
    // B blurs A further, so a spot can be compared with its close surroundings and with a much
    // wider area.
    TCPPlane B = GaussBlurred(A, W, H, 24 * U, Team);
    const int cell = std::max(4, int(std::nearbyint(20.0 * U)));
    const int cw = (W + cell - 1) / cell, ch = (H + cell - 1) / cell;
    struct TCand {
        bool Ok = false;
        int32_t X = 0, Y = 0;
        float Score = 0;
    };
    std::vector<TCand> cells(size_t(cw) * size_t(ch));
    ParFor(ch, [&](int r0, int r1) {
        for (int cy = r0; cy <= r1; ++cy)
            for (int cx = 0; cx < cw; ++cx) {
                float m = 0;
                int bx = -1, by = -1;
                for (int y = cy * cell; y < std::min(H, (cy + 1) * cell); ++y)
                    for (int x = cx * cell; x < std::min(W, (cx + 1) * cell); ++x) {
                        const float v = lm[size_t(y) * W + size_t(x)];
                        // The strict test keeps the first of several equal maxima in row order. A
                        // fully black cell leaves bx at -1 and is skipped.
                        if (v > m) m = v, bx = x, by = y;
                    }
                if (bx < 0 || !(m > 0.2f)) continue;
                const size_t p = size_t(by) * W + size_t(bx);
                const float a = A[p], b = B[p];
                // Both limits are relative to the spot: at m = 0.8 it must exceed the near average
                // by more than 0.02 and the wide one by more than 0.08.
                if (!(m - a > 0.025f * m) || !(m - b > 0.1f * m)) continue;
                bool top = true;
                // The search reaches one cell size around the spot, across grid borders, so a
                // bright area crossing several cells does not yield a candidate for each slope.
                // Only a strictly brighter pixel rules a spot out; equal ones may both stay.
                for (int y = std::max(0, by - cell); y <= std::min(H - 1, by + cell) && top; ++y)
                    for (int x = std::max(0, bx - cell); x <= std::min(W - 1, bx + cell); ++x)
                        if (lm[size_t(y) * W + size_t(x)] > m) {
                            top = false;
                            break;
                        }
                if (!top) continue;
                TCand& c = cells[size_t(cy) * size_t(cw) + size_t(cx)];
                c.Ok = true, c.X = bx, c.Y = by;
                // For m = 0.8, a = 0.7 and b = 0.6 the score is (0.1 + 0.08) / 0.8 + 0.08 = 0.305,
                // so contrast counts most and brightness a little.
                c.Score = float((double(m) - a + 0.4 * (double(m) - b)) / m + 0.1 * m);
            }
    });
    TCPPlane().swap(B);
    std::vector<TCand> cand;
    for (const TCand& c : cells)
        if (c.Ok) cand.push_back(c);
    std::vector<int32_t> order(cand.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort keeps equal scores in grid order, which makes the choice repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return cand[size_t(a)].Score > cand[size_t(b)].Score; });
    // The number grows with the picture's area in unit lengths. Adding a draw before cutting the
    // fraction rounds at random: 3.4 becomes 4 in about 40% of cases and 3 otherwise.
    const double expect = double(St.Highlights) * 25 * (double(W) / U) * (double(H) / U) / 1707200.0 + Rnd.Next();
    const int count = int(std::min<double>(double(cand.size()), std::trunc(expect)));

    const TCPStyle saved = St;
    // The destructor puts the style back on each way out, exceptions included. It refers to saved,
    // which must therefore be declared first so that it is destroyed last.
    struct TRestore {
        TPainter& P;
        const TCPStyle& S;
        ~TRestore() { P.St = S; }
    } restore{*this, saved};
    // A Brush2 of -1 switches off the choice of a second brush by brightness, so each highlight
    // asks for brush kind 0.
    St.Brush = 0, St.Brush2 = -1, St.TwoTone = 0, St.Opacity = 0.35f, St.ThinDarks = 0, St.DryLights = 1;
    St.ThickLight = 0, St.Dryness = 0.8f, St.Wet = 0.1f, St.EdgeSoft = 0.1f, St.Thickness = 0.3f * St.Thickness;
    St.BristleShade = 0.06f;
    DryMul = 1;
    const float S = std::max(1.0f, 0.35f * R);
    std::vector<TPointF> fwd, bwd, pts;
    for (int i = 0; i < count; ++i) {
        if (i % 32 == 0) Tick(float(double(i) / count));
        const TCand& c = cand[size_t(order[size_t(i)])];
        const float L0 = A[size_t(c.Y) * W + size_t(c.X)];
        // Lengths run from 20 to 44 times R, half on each side. With R = 2, S is 1, and a draw of
        // 0.5 gives 64, so 32 steps each way.
        const double len = double(R) * (20 + 24.0 * Rnd.Next());
        double theta = (40 + 65.0 * Rnd.Next()) * M_PI / 180.0;
        if (Rnd.Next() < 0.5f) theta = -theta;
        const int steps = int(std::nearbyint(0.5 * len / S));
        for (int walk = 0; walk < 2; ++walk) {
            std::vector<TPointF>& out = walk == 0 ? fwd : bwd;
            out.clear();
            float px = float(c.X) + 0.5f, py = float(c.Y) + 0.5f, dx, dy;
            FlowAt(px, py, dx, dy);
            if (walk == 1) dx = -dx, dy = -dy;
            for (int s = 1; s <= steps; ++s) {
                float vx, vy;
                FlowAt(px, py, vx, vy);
                if (vx * dx + vy * dy < 0) vx = -vx, vy = -vy;
                dx = vx, dy = vy;
                // Only the forward half bends, by an angle growing evenly to theta at its last
                // step. dx and dy were stored before the turn, so the flip test compares flow with
                // flow and the bend does not build up in it.
                if (walk == 0) {
                    const double t = theta * s / steps, cs = std::cos(t), sn = std::sin(t);
                    const float rx = float(vx * cs - vy * sn), ry = float(vx * sn + vy * cs);
                    vx = rx, vy = ry;
                }
                px += S * vx, py += S * vy;
                // This test must come before the lookup below, which would otherwise index outside
                // A.
                if (px < 0 || py < 0 || px >= float(W) || py >= float(H)) break;
                // The walk ends where the blurred light drops under 70% of its level at the spot,
                // which keeps the highlight on the lit area.
                if (A[size_t(int(py)) * W + size_t(int(px))] < 0.7f * L0) break;
                out.push_back({px, py});
            }
        }
        // Both walks run outwards and leave out the spot itself, so the backward one is reversed
        // and the spot put between them to form one continuous path.
        pts.assign(bwd.rbegin(), bwd.rend());
        pts.push_back({float(c.X) + 0.5f, float(c.Y) + 0.5f});
        pts.insert(pts.end(), fwd.begin(), fwd.end());
        // Paths shorter than four radii are dropped: with R = 2 and S = 1 at least 8 points are
        // needed. A dropped path skips the draws below, so later highlights take theirs from an
        // earlier place in the stream.
        if (4 * R > float(pts.size()) * S) continue;
        const size_t p = size_t(c.Y) * W + size_t(c.X);
        // The colour starts from the paint already on the canvas at the spot and is mixed 45 to
        // 65% towards a warm near-white, so highlights keep a trace of what they lie on.
        float cr = CvAt(0, p), cg = CvAt(1, p), cb = CvAt(2, p);
        KMMix(cr, cg, cb, 0.98f, 0.95f, 0.87f, float(0.45 + 0.2 * Rnd.Next()));
        HasTwo = false;
        const float width = float(R * (0.75 + 0.45 * Rnd.Next()));
        const int32_t seed = std::min(999999, int(double(Rnd.Next()) * 1000000.0));
        PaintStroke(pts, width, cr, cg, cb, false, seed);
    }
}
