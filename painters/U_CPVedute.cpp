// The city view's ruled lines: straight edges of the source traced and fitted, then ruled by hand
// into the canvas, dark on the darker side and light on the lighter one.
#include "painters/U_CPColor.h"
#include "painters/U_CPPainter.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace {

// Finds the straight edges of the source and rules them into the canvas with a slightly unsteady
// hand. VeduteSegments traces edge pixels into fitted segments, each with a normal toward its
// lighter side, and blurs the steep ones into a plane that tells where architecture stands.
// VeduteLines uses that plane to drop level lines far from it, then draws the shading lines and
// after them the light ones through VLine. A segment's index seeds its wobble, so changing the
// order of the segments changes the drawing.
inline float Sm(float t) { return t <= 0 ? 0.0f : t >= 1 ? 1.0f : t * t * (3 - 2 * t); }
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// The lines' hash of a 32-bit value, in [0, 1).
inline float LineHash(uint32_t z) {
    uint32_t h = (z ^ (z >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// True when the rise is below 0.3 of the run, roughly 17 degrees; a run of 100 with a rise of 31
// is not. Direction does not matter.
inline bool NearlyHorizontal(const TVeduteSeg& s) { return std::fabs(s.X1 - s.X0) * 0.3f > std::fabs(s.Y1 - s.Y0); }

}  // namespace

void TPainter::PaintVedute() {
    WaitRelief();
    std::vector<TVeduteSeg> segs;
    TCPPlane arch;
    VeduteSegments(segs, arch);
    VeduteLines(segs, arch);
}

// Both outputs are reset before the size checks, so an early return leaves no segments and a zero
// plane of full size.
void TPainter::VeduteSegments(std::vector<TVeduteSeg>& Segs, TCPPlane& Arch) {
    Segs.clear();
    const size_t n = size_t(N);
    Arch.assign(n, 0.0f);
    if (SrcL.size() != n || W < 3 || H < 3) return;
    // Blurring by S lowers the slope of a step to about 0.4 / S of its height. Norm undoes that,
    // so Mg is roughly the luminance step itself and the thresholds below hold at any U.
    const float S = std::max(0.8f, 0.7f * U), Norm = 2.5f * S;
    // 1, 2. Smoothed luminance and its gradient.
    TCPPlane L(n);
    for (size_t j = 0; j < n; ++j) L[j] = float(SrcL[j]) / 255.0f;
    GaussBlur(L, W, H, S, Team);
    TCPPlane Gx(n), Gy(n), Mg(n);
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            const size_t row = size_t(y) * W, up = size_t(std::max(0, y - 1)) * W, dn = size_t(std::min(H - 1, y + 1)) * W;
            for (int x = 0; x < W; ++x) {
                const size_t j = row + size_t(x);
                const float gx = (L[row + size_t(std::min(W - 1, x + 1))] - L[row + size_t(std::max(0, x - 1))]) * 0.5f * Norm;
                const float gy = (L[dn + size_t(x)] - L[up + size_t(x)]) * 0.5f * Norm;
                Gx[j] = gx, Gy[j] = gy, Mg[j] = std::sqrt(gx * gx + gy * gy);
            }
        }
    });
    // 3. Thin edges by non-maximum suppression along the gradient.
    std::vector<uint8_t> edge(n, 0);
    // The outermost rows and columns are left out because the test reads one pixel ahead and one
    // behind. Edge flags are whole bytes, so bands can write side by side.
    ParFor(H, [&](int y0, int y1) {
        for (int y = std::max(1, y0); y <= std::min(H - 2, y1); ++y)
            for (int x = 1; x <= W - 2; ++x) {
                const size_t j = size_t(y) * W + size_t(x);
                const float m = Mg[j];
                // Besides dropping faint edges, this keeps m away from 0 for the divisions here
                // and at the seeds.
                if (m < 0.05f) continue;
                const int dx = platform::RoundI(double(Gx[j] / m)), dy = platform::RoundI(double(Gy[j] / m));
                const size_t a = size_t(y + dy) * W + size_t(x + dx), b = size_t(y - dy) * W + size_t(x - dx);
                // With >= on one side and > on the other, two equal neighbours across an edge
                // leave one edge pixel, the one on the darker side, not two or none.
                edge[j] = m >= Mg[a] && m > Mg[b];
            }
    });
    // 4. Edge pixels strongest first (counting sort, ties in pixel order).
    std::vector<int32_t> start(257, 0);
    // Bin 0 is the strongest: a magnitude of 1 or more lands there, 0.5 lands in bin 128.
    auto bin = [&](size_t j) { return 255 - std::min(255, int(Mg[j] * 255.0f)); };
    for (size_t j = 0; j < n; ++j)
        if (edge[j]) ++start[size_t(bin(j)) + 1];
    // Counts were stored one slot up, so after summing, start[b] is the first position of bin b
    // and start[256] the total. Three pixels in bin 0 and two in bin 1 give 0, 3, 5.
    for (int b = 0; b < 256; ++b) start[size_t(b) + 1] += start[size_t(b)];
    const size_t nEdges = size_t(start[256]);
    std::vector<int32_t> order(nEdges);
    for (size_t j = 0; j < n; ++j)
        if (edge[j]) order[size_t(start[size_t(bin(j))]++)] = int32_t(j);
    // 5, 6. Tracing and fitting.
    std::vector<uint8_t> used(n, 0);
    // At U = 1 a trace bridges three misses in a row and ends at the fourth.
    const int maxGaps = platform::RoundI(double(U)) + 2;
    const float Lmin = std::max(12.0f, 12 * U);
    std::vector<int32_t> chain;
    chain.reserve(4096);
    auto skyAt = [&](float X, float Y) {
        const int x = std::clamp(platform::RoundI(double(X)), 0, W - 1), y = std::clamp(platform::RoundI(double(Y)), 0, H - 1);
        const size_t j = size_t(y) * W + size_t(x);
        float h, s, v;
        RGBToHSV(float((*SceneB[0])[j]) / 255.0f, float((*SceneB[1])[j]) / 255.0f, float((*SceneB[2])[j]) / 255.0f, h, s, v);
        const float hd = 360.0f * h;
        return (hd > 180 && hd < 255.6f && s > 0.1f && v > 0.4f) || (v > 0.62f && s < 0.22f);
    };
    // skyAt dereferences all three planes, so it may be called only when this is true.
    const bool scene = SceneB[0] && SceneB[1] && SceneB[2];
    for (int32_t seed : order) {
        if (used[size_t(seed)]) continue;
        // The seed's unit gradient, pointing from dark to light. It stays fixed for the whole
        // trace, so a curving edge soon leaves the path.
        const float a = Gx[size_t(seed)] / Mg[size_t(seed)], b = Gy[size_t(seed)] / Mg[size_t(seed)];
        const float sx = float(seed % W), sy = float(seed / W);
        chain.assign(1, seed);
        // Walks from the seed at right angles to the gradient, first one way and then the other.
        // Both passes share the limit of 4096 entries.
        for (int pass = 0; pass < 2 && chain.size() < 4096; ++pass) {
            const float tx = pass == 0 ? -b : b, ty = pass == 0 ? a : -a;
            float px = sx, py = sy;
            int gaps = 0;
            bool out = false;
            while (!out && chain.size() < 4096) {
                px += tx, py += ty;
                bool taken = false;
                // Straight ahead is tried first, then one pixel toward the lighter side, then one
                // toward the darker.
                for (int o : {0, 1, -1}) {
                    const int cx = platform::RoundI(double(px + float(o) * a)), cy = platform::RoundI(double(py + float(o) * b));
                    if (cx < 1 || cx > W - 2 || cy < 1 || cy > H - 2) {
                        out = true;
                        break;
                    }
                    const size_t j = size_t(cy) * W + size_t(cx);
                    // Accepts gradients within about 16 degrees of the seed's. The product is
                    // signed, so an edge with light and dark exchanged is refused even if it runs
                    // parallel.
                    if (edge[j] && !used[j] && Gx[j] * a + Gy[j] * b > 0.96f * Mg[j]) {
                        chain.push_back(int32_t(j));
                        // Moving half the offset lets the path follow an edge slightly off the
                        // seed's direction without jumping at every stray pixel.
                        px += 0.5f * float(o) * a, py += 0.5f * float(o) * b;
                        taken = true;
                        break;
                    }
                }
                if (out) break;
                if (taken)
                    gaps = 0;
                else if (++gaps > maxGaps)
                    break;
            }
        }
        // A cheap test before the fit: at U = 1 a chain needs at least 9 entries. Pixels of a
        // rejected chain are not marked as used, so later seeds may still take them.
        if (float(chain.size()) < 0.7f * Lmin) continue;
        double mx = 0, my = 0;
        for (int32_t j : chain) mx += j % W, my += j / W;
        mx /= double(chain.size()), my /= double(chain.size());
        double sxx = 0, syy = 0, sxy = 0;
        for (int32_t j : chain) {
            const double dx = j % W - mx, dy = j / W - my;
            sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
        }
        // The axis of greatest spread through the mean. Distances are measured across the line and
        // not along y, so upright edges fit as well as level ones.
        const double th = std::atan2(2 * sxy, sxx - syy) / 2, ct = std::cos(th), st = std::sin(th);
        // E and F may start at 0 because the mean itself projects to 0, which puts E at or below
        // it and F at or above.
        double E = 0, F = 0, Dmax = 0, sum = 0;
        for (int32_t j : chain) {
            const double dx = j % W - mx, dy = j / W - my;
            const double t = dx * ct + dy * st, d = std::fabs(-dx * st + dy * ct);
            E = std::min(E, t), F = std::max(F, t), Dmax = std::max(Dmax, d);
            sum += Mg[size_t(j)];
        }
        // Dmax is in pixels and does not grow with U: one entry more than 1.3 off the line rejects
        // the whole chain.
        if (F - E < Lmin || Dmax > 1.3) continue;
        // Only short segments are tested, at 3 U on either side of their middle, and both sides
        // must look like sky. A roof edge has sky on one side and stays.
        if (F - E < 30 * U && scene) {
            // A wire or a branch against the sky is no architecture.
            const double r = 3 * U;
            if (skyAt(float(mx - r * st), float(my + r * ct)) && skyAt(float(mx + r * st), float(my - r * ct))) continue;
        }
        // Marks the 3 x 3 surroundings too, so the ragged neighbours of an accepted edge cannot
        // give a second, nearly identical segment.
        for (int32_t j : chain) {
            const int x = j % W, y = j / W;
            for (int yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy)
                for (int xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) used[size_t(yy) * W + size_t(xx)] = 1;
        }
        TVeduteSeg s;
        s.X0 = float(mx + E * ct), s.Y0 = float(my + E * st);
        s.X1 = float(mx + F * ct), s.Y1 = float(my + F * st);
        // The fitted axis has no preferred sign, so the normal is turned to agree with the seed's
        // gradient. VeduteLines relies on it pointing to the lighter side.
        if (-st * a + ct * b >= 0)
            s.NX = float(-st), s.NY = float(ct);
        else
            s.NX = float(st), s.NY = float(-ct);
        s.Mag = float(sum / double(chain.size()));
        if (Segs.capacity() == Segs.size()) Segs.reserve(std::max<size_t>(1024, Segs.size() * 2));
        Segs.push_back(s);
    }
    // 8. The architecture plane: the steep segments drawn and blurred.
    for (const TVeduteSeg& s : Segs) {
        if (NearlyHorizontal(s)) continue;
        const double len = std::hypot(double(s.X1 - s.X0), double(s.Y1 - s.Y0));
        const int k = std::max(1, platform::RoundI(len));
        // Steps of about one pixel leave no holes. Pixels are set to 1 and not added up, so
        // crossing segments do not count double.
        for (int i = 0; i <= k; ++i) {
            const double t = double(i) / k;
            const int x = platform::RoundI(s.X0 + t * (s.X1 - s.X0)), y = platform::RoundI(s.Y0 + t * (s.Y1 - s.Y0));
            if (x >= 0 && y >= 0 && x < W && y < H) Arch[size_t(y) * W + size_t(x)] = 1;
        }
    }
    GaussBlur(Arch, W, H, 10 * U, Team);
}

// Walks pixel by pixel along the longer axis and fills a short run across it at each step. The
// wobble depends only on ASeed and the position along the line, so equal calls draw equal lines.
// AShade picks darkening, otherwise the colour is blended in.
void TPainter::VLine(float X0, float Y0, float X1, float Y1, float Wd, float CR, float CG, float CB, float Alpha,
                     int32_t ASeed, bool AShade) {
    const float dx = X1 - X0, dy = Y1 - Y0, len = std::sqrt(dx * dx + dy * dy);
    // Also guards the divisions below: md is at least 0.7 of len, so neither md nor G can be 0.
    if (len < 1) return;
    const float hw = Wd * 0.5f, amp = std::max(0.7f, 0.8f * U), u1 = std::max(1.0f, U);
    const uint32_t c = uint32_t(ASeed) * 374761393u;
    const float oS = 2 * LineHash(c + 810957300u) - 1, oE = 2 * LineHash(c + 1479222563u) - 1;
    const float bow = 2 * LineHash(c - 2147479470u) - 1;
    const float ph1 = 6.28f * LineHash(c - 1479214207u), ph2 = 6.28f * LineHash(c - 810948944u);
    const float ph3 = 6.28f * LineHash(c - 142683681u);
    const bool steep = std::fabs(dy) > std::fabs(dx);
    float ma = steep ? Y0 : X0, mb = steep ? Y1 : X1, na = steep ? X0 : Y0, nb = steep ? X1 : Y1;
    // Makes m run upward; the cross coordinates must be swapped along with the ends or the line
    // would be mirrored.
    if (mb < ma) std::swap(ma, mb), std::swap(na, nb);
    // G is the cosine between the line and its longer axis, 0.71 to 1. It converts distances
    // across the line to steps along the shorter axis and back.
    const float md = mb - ma, nd = nb - na, G = md / len;
    const float col[3] = {CR, CG, CB};
    float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    // The bow peaks at mid-line with a quarter of bowK, at most 0.8 before amp. Short lines bow
    // less: at 60 u1 the reach is one half, from 120 u1 it is full.
    const float bowK = bow * 3.2f, reachK = std::min(1.0f, len / (u1 * 120));
    for (int m = int(std::ceil(ma)); m <= int(std::floor(mb)); ++m) {
        const float t = (float(m) - ma) / md, s = t * len, nn = s / u1;
        // The straight line plus an end offset that fades from one end to the other, the bow and
        // two waves; dividing by G keeps the wobble equally wide at every slope.
        const float cm = (na + t * nd) + amp *
                                             ((oS * (1 - t) + oE * t) * 0.5f + bowK * t * (1 - t) * reachK +
                                              std::sin(0.21f * nn + ph1) * 0.55f + std::sin(0.6f * nn + ph2) * 0.3f) /
                                             G;
        // The half width swings between 0.4 and 1.24 times hw.
        const float P = hw * (std::sin(0.13f * nn + ph2) * 0.3f + 0.82f + std::sin(0.9f * nn + ph1) * 0.12f);
        const float q = Sm((std::sin(0.085f * nn + ph3) + 0.95f) / 0.35f);
        const float Sh = std::sin(0.11f * s / u1 + 1.7f * float(ASeed)), V = std::sin(0.031f * s / u1 + float(ASeed));
        // Fades the ends: strength starts near 0.28 and is full about 2 u1 further in.
        const float e = Sm(std::min(t, 1 - t) * len / (3 * u1) + 0.35f);
        // The line thins out where q falls to 0 but keeps 0.3 of its strength, so it does not
        // break up.
        const float Z = (0.7f * q + 0.3f) * Alpha * (0.28f * Sh * V + 0.72f) * e;
        // Coverage ends (P + 0.5) / G from the centre, and 0.5 / G is at most 0.71, so the margin
        // of 1 misses no pixel.
        for (int i = int(std::floor(cm - P / G - 1)); i <= int(std::ceil(cm + P / G + 1)); ++i) {
            // Gives soft borders: with P = 1, a pixel 1.2 away across the line gets 0.3.
            const float cov = P + 0.5f - std::fabs(float(i) - cm) * G;
            if (cov <= 0) continue;
            const int x = steep ? i : m, y = steep ? m : i;
            if (x < 0 || y < 0 || x >= W || y >= H) continue;
            const float a = std::min(1.0f, cov) * Z;
            const size_t j = size_t(y) * W + size_t(x);
            // Shading multiplies and the other mode blends: canvas 0.5 with colour 0.64 and a =
            // 0.5 becomes 0.41 when shaded and 0.57 when blended.
            for (int ch = 0; ch < 3; ++ch)
                cv[ch][j] = AShade ? cv[ch][j] * ((col[ch] - 1) * a + 1) : cv[ch][j] + (col[ch] - cv[ch][j]) * a;
        }
    }
}

void TPainter::VeduteLines(const std::vector<TVeduteSeg>& Segs, const TCPPlane& Arch) {
    const bool archOk = Arch.size() == size_t(N);
    // All dark lines go down before the first light one, so the light lines lie on top and take
    // their colour from a canvas that already holds the shading.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < Segs.size(); ++k) {
            const TVeduteSeg& s = Segs[k];
            const float Mx = (s.X0 + s.X1) / 2, My = (s.Y0 + s.Y1) / 2;
            const int mx = platform::RoundI(double(Mx)), my = platform::RoundI(double(My));
            if (mx < 0 || my < 0 || mx >= W || my >= H) continue;
            const size_t mj = size_t(my) * W + size_t(mx);
            // Horizontal lines only near architecture, short lines only in important areas.
            if (NearlyHorizontal(s) && (!archOk || Arch[mj] < 0.006f)) continue;
            TCPRandom r;
            // Seeded afresh in each pass, so a segment gets the same random width for its dark and
            // its light line.
            r.Init(int32_t(uint32_t(k) * 7919u + uint32_t(St.Seed)));
            const float dx = s.X1 - s.X0, dy = s.Y1 - s.Y0, len = std::sqrt(dx * dx + dy * dy);
            if (ImpB && len < 40 * U && (*ImpB)[mj] <= 29) continue;
            // Both draws are needed even in the second pass, which ignores them: Wd must come from
            // the third draw each time.
            const float e0 = 2.5f * U * r.Next(), e1 = 2.5f * U * r.Next();
            const float Wd = std::max(1.2f, 1.1f * U) * (0.4f * r.Next() + 0.85f);
            // Contrast raises the strength from 0.6 at a magnitude of 0.06 to 1 at 0.31, before
            // RuledLines scales it.
            const float A = std::min(1.0f, St.RuledLines * (0.4f * Sm((s.Mag - 0.06f) * 4) + 0.6f));
            if (pass == 0) {
                const float ux = len > 0 ? dx / len : 0, uy = len > 0 ? dy / len : 0;
                // Moves the line against the normal, onto the darker side, while e0 and e1 let it
                // overshoot the ends by up to 2.5 U.
                const float sx = 0.4f * Wd * s.NX, sy = 0.4f * Wd * s.NY;
                VLine(s.X0 - e0 * ux - sx, s.Y0 - e0 * uy - sy, s.X1 + e1 * ux - sx, s.Y1 + e1 * uy - sy, Wd, 0.64f, 0.6f,
                      0.55f, A, int32_t(k), true);
            } else if (s.Mag > 0.14f) {
                // Samples the painted canvas 3 U into the lighter side; too dark a spot there gets
                // no light line.
                const int px = std::clamp(platform::RoundI(double(Mx + 3 * U * s.NX)), 0, W - 1);
                const int py = std::clamp(platform::RoundI(double(My + 3 * U * s.NY)), 0, H - 1);
                const size_t pj = size_t(py) * W + size_t(px);
                const float c[3] = {(*Cv[0])[pj], (*Cv[1])[pj], (*Cv[2])[pj]};
                if (Luma(c[0], c[1], c[2]) <= 0.55f) continue;
                // With Wd = 1.2 the light line sits 1.46 pixels to the lighter side and the dark
                // one 0.48 to the other, so the two do not cover each other.
                const float o = 0.8f * Wd + 0.5f;
                VLine(s.X0 + o * s.NX, s.Y0 + o * s.NY, s.X1 + o * s.NX, s.Y1 + o * s.NY, 0.8f * Wd, 0.4f * c[0] + 0.6f,
                      0.4f * c[1] + 0.576f, 0.4f * c[2] + 0.504f, 0.45f * A, int32_t(k), false);
            }
        }
}
