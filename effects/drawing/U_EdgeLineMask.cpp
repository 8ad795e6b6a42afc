/*
 * Turns the edges of a picture into a byte mask of line strength, where 0 means no line. The
 * picture is blurred, reduced to luma and differentiated; ridge pixels are then thresholded
 * against fixed limits and their surroundings, joined into chains, and stamped as small soft dots.
 * The stages hand their planes on through TEdgeLines and must run in order, because each frees
 * input that later stages do not need. Both mask builders share this path and differ in how they
 * fill the blurred buffer.
 */
#include "effects/drawing/U_EdgeLineMask.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "gfx/Filters.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using platform::RoundI;

// More Detail lowers the thresholds and factors, so weaker edges count. The two threshold formulas
// meet at Detail 50 with 200; Detail 0 gives 800 and Detail 100 gives 20.
TEdgeLineMaskSettings EdgeLineMaskSettings(int Detail, int Thickness, int W, int H) {
    TEdgeLineMaskSettings s{};
    const int m = std::min(W, H);
    s.HighThreshold = Detail <= 50 ? 800 - 12 * Detail : std::max(20, RoundI(200 - (Detail - 50) * 3.6));
    s.LowThreshold = (3 * s.HighThreshold) / 10;
    s.StrongFactor = float(3.5 - 0.02 * Detail);
    s.WeakFactor = float(double(s.StrongFactor) * 0.5);
    // The chain length and the averaging window follow the shorter side: at 4000 pixels MinChain
    // is 13 and MeanRadius reaches its limit of 14, while small pictures get 4 and 6.
    s.MinChain = std::max(4, m / 300);
    s.MeanRadius = std::clamp(m / 120, 6, 14);
    // Thickness 10 gives radius 0, 40 gives 1 and 100 gives 2. MaxRadius is one more in each of
    // these cases.
    s.Radius = std::min(RoundI(0.03 * Thickness), 2);
    s.MaxRadius = s.Radius + std::max(s.Radius / 2, 1);
    s.Strength = float(Detail / 100.0 * 0.7 + 0.3);
    s.Weight = float(Thickness / 100.0 * 0.4 + 0.6);
    return s;
}

namespace {

// Free a plane's memory as soon as its last stage has run (the mask at 24 MP holds several).
template <class T, class A>
void Release(std::vector<T, A>& v) { std::vector<T, A>().swap(v); }

// f(dx, dy, index) for the pixels of the (2 r + 1) square around (x, y) inside the W x H picture.
template <class F>
inline void ForBox(int x, int y, int r, int W, int H, const F& f) {
    for (int dy = -r; dy <= r; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= H) continue;
        for (int dx = -r; dx <= r; ++dx) {
            const int xx = x + dx;
            if (xx >= 0 && xx < W) f(dx, dy, size_t(yy) * size_t(W) + size_t(xx));
        }
    }
}

// Luma of the unpremultiplied colour, so a faint area counts by its colour and not by its opacity:
// grey 40 at alpha 51 reads as 200. The min caps channels larger than their alpha. Fully
// transparent pixels read as black, so a bright shape on a transparent ground gets an outline.
inline uint8_t LumaOf(const uint8_t* p) {
    const int b = p[0], g = p[1], r = p[2], a = p[3];
    if (a == 0) return 0;
    if (a == 255) return uint8_t((299 * r + 587 * g + 114 * b) / 1000);
    auto un = [a](int c) { return std::min(255.0, double(c) * 255.0 / double(a)); };
    return uint8_t(std::clamp(RoundI(0.299 * un(r) + 0.587 * un(g) + 0.114 * un(b)), 0, 255));
}

// Rows [0, n) in bands on the shared pool; every stage so run writes only its own rows, so the
// mask is the same for any worker count.
template <class F>
inline void Bands(int n, const F& f) {
    ParallelForRange(0, n, [&f](int lo, int hi) { f(lo, hi); }, 16);
}

}  // namespace

// Copies the rows without gaps, since the gradient stage assumes a stride of W * 4. Null pixels
// give a zeroed buffer of the full size.
std::vector<uint8_t> EdgeBlurredCopy(const uint8_t* Pixels, size_t RowBytes, int W, int H) {
    std::vector<uint8_t> buf(size_t(W) * size_t(H) * 4, 0);
    if (!Pixels || W <= 0 || H <= 0) return buf;
    for (int y = 0; y < H; ++y) std::memcpy(buf.data() + size_t(y) * W * 4, Pixels + size_t(y) * RowBytes, size_t(W) * 4);
    gfx::GaussianBlurPixels(buf.data(), size_t(W) * 4, buf.data(), size_t(W) * 4, W, H, 1.0f, 1.0f,
                            gfx::TileMode::Clamp);
    return buf;
}

namespace {

// Gradient values fit 16 bits: |Gx|, |Gy| <= 1020 and M <= 2040.
template <class Buffer>
void GradientsOf(Buffer& Blurred, int W, int H, TEdgeLines& E) {
    const uint8_t* px = Blurred.data();
    const size_t stride = size_t(W) * 4;
    const size_t Wz = size_t(W), n = Wz * size_t(H);
    E.W = W;
    E.H = H;
    TPlane<uint8_t> L(n);
    Bands(H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = px + size_t(y) * stride;
            uint8_t* l = L.data() + size_t(y) * Wz;
            for (int x = 0; x < W; ++x) l[x] = LumaOf(row + 4 * size_t(x));
        }
    });
    // The luma plane holds what the rest needs, so the colour buffer is freed before three 16-bit
    // planes are allocated. The caller's buffer is empty afterwards.
    Release(Blurred);
    E.Gx.resize(n);
    E.Gy.resize(n);
    E.M.resize(n);
    int16_t* Gx = E.Gx.data();
    int16_t* Gy = E.Gy.data();
    int16_t* M = E.M.data();
    Bands(H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const size_t o = size_t(y) * Wz;
            // The 3 x 3 kernel has no full neighbourhood on the border, so border gradients are
            // written as 0. Later stages rely on this: no line pixel can start there, and their
            // neighbour reads stay inside the planes.
            if (y == 0 || y == H - 1) {
                std::fill(Gx + o, Gx + o + Wz, int16_t(0));
                std::fill(Gy + o, Gy + o + Wz, int16_t(0));
                std::fill(M + o, M + o + Wz, int16_t(0));
                continue;
            }
            for (const size_t e : {o, o + Wz - 1}) Gx[e] = Gy[e] = M[e] = 0;
            const uint8_t* a = L.data() + size_t(y - 1) * Wz;
            const uint8_t* b = a + Wz;
            const uint8_t* c = b + Wz;
            for (int x = 1; x < W - 1; ++x) {
                // Sobel differences: gx is positive when the right side is brighter, gy when the
                // lower side is. The weights 1, 2, 1 make a full step from 0 to 255 give 4 * 255 =
                // 1020.
                const int gx = a[x + 1] + 2 * b[x + 1] + c[x + 1] - a[x - 1] - 2 * b[x - 1] - c[x - 1];
                const int gy = c[x - 1] + 2 * c[x] + c[x + 1] - a[x - 1] - 2 * a[x] - a[x + 1];
                Gx[o + x] = int16_t(gx);
                Gy[o + x] = int16_t(gy);
                M[o + x] = int16_t(std::abs(gx) + std::abs(gy));
            }
        }
    });
}

}  // namespace

// Consumes Blurred and fills the size, Gx, Gy and M of E, which EdgeLineStates needs next.
void EdgeGradients(std::vector<uint8_t>& Blurred, int W, int H, TEdgeLines& E) { GradientsOf(Blurred, W, H, E); }
void EdgeGradients(TPlane<uint8_t>& Blurred, int W, int H, TEdgeLines& E) { GradientsOf(Blurred, W, H, E); }

// Fills N with the ridge strengths and State with the verdict per pixel: 1 weak, 2 strong, 3
// accepted as a line, 0 rejected. Weak pixels that no strong one reaches keep their 1, so readers
// must test for 3 and not for non-zero.
void EdgeLineStates(const TEdgeLineMaskSettings& s, TEdgeLines& E) {
    const int W = E.W, H = E.H;
    const size_t Wz = size_t(W), n = Wz * size_t(H);
    const TPlane<int16_t>& M = E.M;
    const TPlane<int16_t>& Gx = E.Gx;
    const TPlane<int16_t>& Gy = E.Gy;
    // Non-maximum suppression in four directions; ties keep the pixel.
    E.N.resize(n);
    TPlane<int16_t>& N = E.N;
    Bands(H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const size_t o = size_t(y) * Wz;
            std::fill(N.begin() + std::ptrdiff_t(o), N.begin() + std::ptrdiff_t(o + Wz), int16_t(0));
            if (y == 0 || y == H - 1) continue;
            for (int x = 1; x < W - 1; ++x) {
                const size_t i = o + size_t(x);
                const int m = M[i];
                // Skipping weak pixels here leaves N at 0 for them, which spares the direction
                // test and takes them out of the classification too.
                if (m < s.LowThreshold) continue;
                const int gx = Gx[i], gy = Gy[i], ax = std::abs(gx), ay = std::abs(gy);
                int dir;
                if (ax == 0) dir = 2;
                else if (ay == 0) dir = 0;
                else {
                    // A thousand times the slope of the gradient, so the borders 413 and 2415 lie
                    // near 22.5 and 67.5 degrees without floating point. gx = 100 and gy = 60 give
                    // 600, a diagonal; equal signs mean the gradient runs from upper left to lower
                    // right.
                    const int r = (1000 * ay) / ax;
                    if (r <= 413) dir = 0;
                    else if (r >= 2415) dir = 2;
                    else dir = gx * gy > 0 ? 3 : 1;
                }
                int m1, m2;
                switch (dir) {
                    case 0: m1 = M[i - 1]; m2 = M[i + 1]; break;
                    case 1: m1 = M[i - Wz + 1]; m2 = M[i + Wz - 1]; break;
                    case 2: m1 = M[i - Wz]; m2 = M[i + Wz]; break;
                    default: m1 = M[i - Wz - 1]; m2 = M[i + Wz + 1]; break;
                }
                // Because of the ties, a sharp step between two columns, where both have the same
                // strength, keeps both of them and not neither.
                if (m >= m1 && m >= m2) N[i] = int16_t(m);
            }
        }
    });

    // Classification against the mean of M over the window cut to the picture. The window sums
    // come from running column sums (a summed-area table of the same values, a band at a time).
    E.State.resize(n);
    TPlane<uint8_t>& St = E.State;
    Bands(H, [&](int y0, int y1) {
        std::fill(St.begin() + std::ptrdiff_t(size_t(y0) * Wz), St.begin() + std::ptrdiff_t(size_t(y1) * Wz), uint8_t(0));
        const int R = s.MeanRadius;
        // col holds, per column, the sum of M over the rows of the window; pre holds running
        // totals of col, so the sum of any window takes one subtraction.
        std::vector<int64_t> col(Wz, 0), pre(Wz + 1, 0);
        // Column sums over the rows of y0's window, then slid down the band.
        for (int y = std::max(0, y0 - R); y <= std::min(H - 1, y0 + R); ++y)
            for (int x = 0; x < W; ++x) col[size_t(x)] += M[size_t(y) * Wz + size_t(x)];
        for (int y = y0; y < y1; ++y) {
            if (y > y0) {
                // The row entering the window is added and the one leaving it subtracted; rows
                // outside the picture were not counted and are skipped on both sides.
                const int add = y + R, sub = y - R - 1;
                if (add < H)
                    for (int x = 0; x < W; ++x) col[size_t(x)] += M[size_t(add) * Wz + size_t(x)];
                if (sub >= 0)
                    for (int x = 0; x < W; ++x) col[size_t(x)] -= M[size_t(sub) * Wz + size_t(x)];
            }
            const size_t o = size_t(y) * Wz;
            bool any = false;
            for (int x = 0; x < W && !any; ++x) any = N[o + size_t(x)] != 0;
            // Rows without ridge pixels are skipped after col has been moved on; skipping earlier
            // would leave the sums wrong for the rows below.
            if (!any) continue;
            for (int x = 0; x < W; ++x) pre[size_t(x) + 1] = pre[size_t(x)] + col[size_t(x)];
            const int64_t rows = int64_t(std::min(H - 1, y + R) - std::max(0, y - R) + 1);
            for (int x = 0; x < W; ++x) {
                const int v = N[o + size_t(x)];
                if (v == 0) continue;
                const int x0 = std::max(0, x - R), x1 = std::min(W - 1, x + R);
                const int64_t sum = pre[size_t(x1) + 1] - pre[size_t(x0)];
                // Divides by the pixels really inside the cut window, so means near the border are
                // not too low.
                const int64_t mean = sum / (rows * int64_t(x1 - x0 + 1));
                // A pixel has to pass the fixed limit and stand out from its surroundings. At
                // Detail 50 the limits are 200 and 2.5 times the mean: with a mean of 100, a
                // strength of 240 misses 250 but passes the weak test of 60 and 125. Busy texture
                // raises its own mean and so suppresses itself.
                if (v >= s.HighThreshold && v >= platform::Round(double(mean) * double(s.StrongFactor)))
                    St[o + size_t(x)] = 2;
                else if (v >= s.LowThreshold && v >= platform::Round(double(mean) * double(s.WeakFactor)))
                    St[o + size_t(x)] = 1;
            }
        }
    });
    // The classification was the last reader of M; from here on the strengths come from N.
    Release(E.M);

    // Hysteresis: every strong pixel starts a chain over its 8-connected candidates.
    {
        // An explicit stack, since recursion along a long contour could exhaust the call stack.
        // chain remembers the visited pixels for the verdict at the end.
        std::vector<size_t> stack, chain;
        for (size_t start = 0; start < n; ++start) {
            if (St[start] != 2) continue;
            stack.clear();
            chain.clear();
            St[start] = 255;
            stack.push_back(start);
            while (!stack.empty()) {
                const size_t i = stack.back();
                stack.pop_back();
                chain.push_back(i);
                ForBox(int(i % Wz), int(i / Wz), 1, W, H, [&](int, int, size_t j) {
                    if (St[j] == 1 || St[j] == 2) {
                        // Marked when pushed, not when popped, so a pixel with several chain
                        // neighbours enters the stack once.
                        St[j] = 255;
                        stack.push_back(j);
                    }
                });
            }
            // The chain has gathered everything connected to it, so its length is final. With
            // MinChain 4, a speck of three pixels is erased even if all three are strong.
            const uint8_t to = chain.size() >= size_t(s.MinChain) ? 3 : 0;
            for (size_t i : chain) St[i] = to;
        }
    }
}

// Widens the stamp where the gradient turns, as at corners and junctions. q is the mean gradient
// difference in the 3 x 3 square relative to the ridge strength: below 0.35 the line counts as
// straight, from 1.5 up the spot is too irregular, and both keep R. R = 2 and q = 0.75 give 2 + 1
// = 3.
int EdgeLineRadius(const TEdgeLines& E, int x, int y, int R, int MaxRadius) {
    if (R <= 0) return R;
    const int W = E.W, H = E.H;
    const size_t i = size_t(y) * size_t(W) + size_t(x);
    const int nv = E.N[i], gx = E.Gx[i], gy = E.Gy[i];
    int64_t D = 0;
    ForBox(x, y, 1, W, H, [&](int, int, size_t j) { D += std::abs(E.Gx[j] - gx) + std::abs(E.Gy[j] - gy); });
    const float q = float(double(D) / double(std::max(9 * nv, 1)));
    if (q > 0.35f && q < 1.5f) return std::min(MaxRadius, R + RoundI((double(q) - 0.35) * R * 1.5));
    return R;
}

// Square table of side 2 * rad + 3 with -1 outside the disc, which tells those cells from a
// coverage of 0. For rad 1, distance 1 has 1.0, the diagonal 0.59 and distance 2 exactly 0.
std::vector<float> EdgeStampCoverage(int rad) {
    const int r = rad + 1, side = 2 * r + 1;
    std::vector<float> cov(size_t(side) * size_t(side), -1.0f);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const float d = float(std::sqrt(double(dx * dx + dy * dy)));
            if (double(rad) + 1.0 >= double(d))
                cov[size_t(dy + r) * size_t(side) + size_t(dx + r)] =
                    float(std::clamp(double(rad) + 1.0 - double(d), 0.0, 1.0));
        }
    return cov;
}

namespace {

// Runs the stages after the blur and empties buf on the way. Mask must arrive with W * H zeros,
// because stamping can raise a value but not lower it.
void BuildFromBlurred(std::vector<uint8_t>& buf, int W, int H, int Detail, int Thickness,
                      std::vector<uint8_t>& Mask) {
    const TEdgeLineMaskSettings s = EdgeLineMaskSettings(Detail, Thickness, W, H);
    const size_t Wz = size_t(W);
    TEdgeLines E;
    EdgeGradients(buf, W, H, E);
    CheckCancellation();
    EdgeLineStates(s, E);
    CheckCancellation();
    const TPlane<uint8_t>& St = E.State;
    const TPlane<int16_t>& N = E.N;
    const TPlane<int16_t>& Gx = E.Gx;
    const TPlane<int16_t>& Gy = E.Gy;

    // Stamping; every write keeps the larger value, so the visiting order does not matter.
    uint8_t* mask = Mask.data();
    auto put = [mask](size_t i, int v) {
        if (v > mask[i]) mask[i] = uint8_t(v);
    };
    const int Thi = std::max(s.HighThreshold, 1);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * Wz + size_t(x);
            if (St[i] != 3) continue;
            const int nv = N[i];
            // Line strength grows with the edge strength relative to the high threshold. At Detail
            // and Thickness 50 the factors are 0.65 and 0.8: a strength of 200 gives 205 * 0.52 =
            // 107, while 600 would give 289 and is capped at 255.
            int I = RoundI(double(Detail / 5 + (175 * nv) / Thi + 20) * double(s.Strength) * double(s.Weight));
            I = std::min(I, 255);
            if (I <= 0) continue;
            const int gx = Gx[i], gy = Gy[i];
            const int rad = EdgeLineRadius(E, x, y, s.Radius, s.MaxRadius);
            // The gradient points to the brighter side, so the stamp is moved one pixel against it
            // and the line lies on the dark side of the edge.
            const int cx = std::clamp(gx > 0 ? x - 1 : gx < 0 ? x + 1 : x, 0, W - 1);
            const int cy = std::clamp(gy > 0 ? y - 1 : gy < 0 ? y + 1 : y, 0, H - 1);
            if (rad == 0) {
                // The thinnest line is a 3 x 3 dot with a soft rim: strength 107 puts 43 on the
                // four sides and 13 on the corners.
                const int side = RoundI(0.4 * I), diag = RoundI(0.12 * I);
                ForBox(cx, cy, 1, W, H, [&](int dx, int dy, size_t j) {
                    const int k = std::abs(dx) + std::abs(dy);
                    put(j, k == 0 ? I : k == 1 ? side : diag);
                });
            } else {
                ForBox(cx, cy, rad, W, H, [&](int dx, int dy, size_t j) {
                    const float d = float(std::sqrt(double(dx * dx + dy * dy)));
                    // The disc fades out at rad + 0.5: for rad 1 the centre is full, the sides get
                    // half and the corners about 0.09. Pixels beyond the visited square are at
                    // least rad + 1 away, so none is missed.
                    if (double(rad) + 0.5 >= double(d)) {
                        const float cov = float(std::clamp(double(rad) + 0.5 - double(d), 0.0, 1.0));
                        put(j, RoundI(double(I) * double(cov)));
                    }
                });
            }
        }
    }
}

}  // namespace

// Mask gets W * H zeros before the checks, so pictures under 3 pixels in either direction or
// without pixels still give a mask of the right size, with no lines.
void BuildEdgeLineMask(const uint8_t* Pixels, size_t RowBytes, int W, int H, int Detail, int Thickness,
                       std::vector<uint8_t>& Mask) {
    const size_t n = W > 0 && H > 0 ? size_t(W) * size_t(H) : 0;
    Mask.assign(n, 0);
    if (W < 3 || H < 3 || !Pixels) return;
    std::vector<uint8_t> buf = EdgeBlurredCopy(Pixels, RowBytes, W, H);
    BuildFromBlurred(buf, W, H, Detail, Thickness, Mask);
}

void BuildEdgeLineMask(const gfx::ImagePtr& Source, int W, int H, int Detail, int Thickness,
                       std::vector<uint8_t>& Mask) {
    const size_t n = W > 0 && H > 0 ? size_t(W) * size_t(H) : 0;
    Mask.assign(n, 0);
    if (W < 3 || H < 3) return;
    // The picture at (0, 0) on a transparent W x H canvas.
    std::vector<uint8_t> buf(n * 4, 0);
    if (Source) {
        // A larger source is cropped to W x H and a smaller one keeps its transparent margin.
        // Without a source the buffer stays zero, has no gradients and yields an empty mask.
        const int cw = std::min(W, Source->width()), ch = std::min(H, Source->height());
        for (int y = 0; y < ch; ++y) std::memcpy(buf.data() + size_t(y) * W * 4, Source->row(y), size_t(cw) * 4);
    }
    gfx::GaussianBlurPixels(buf.data(), size_t(W) * 4, buf.data(), size_t(W) * 4, W, H, 1.0f, 1.0f,
                            gfx::TileMode::Clamp);
    BuildFromBlurred(buf, W, H, Detail, Thickness, Mask);
}
