/*
 * Paints a watercolour version of a picture into Dst. Short dark lines along the edges become a
 * layer of small marks, random walks smear the colours of the copy, tone steps follow, and the
 * mark layer and the paper grain go in last. OldPaintingWatercolor sets this order and calls
 * WatercolorStampLayer for the layer. Both draw from one random sequence, handed over through its
 * seed, so adding, dropping or moving a draw changes what comes after it. The watercolour data
 * must be loaded before the marks or the paper are read.
 */
#include "painters/U_OPWatercolor3.h"
#include "core/U_EffectSeed.h"
#include "painters/U_OPToneTools.h"
#include "painters/U_OldPaintings.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

// Each quotient gets half its divisor added and is then truncated, which rounds it. Pure red (255,
// 0, 0) gives L = 120 (cut from 120.5), S = 240 and H = 0, as Gd and Bd are both 40.
void ToHLS240(int R, int G, int B, int& H, int& L, int& S) {
    const double mx = std::max({R, G, B}), mn = std::min({R, G, B});
    L = int(std::trunc(((mx + mn) * 240 + 255) / 510));
    // A grey has no hue, and leaving here keeps d = 0 out of the divisions below.
    if (mx == mn) {
        H = 160;
        S = 0;
        return;
    }
    const double d = mx - mn;
    if (L <= 120) S = int(std::trunc((d * 240 + (mx + mn) / 2) / (mx + mn)));
    else S = int(std::trunc((d * 240 + (510 - mx - mn) / 2) / (510 - mx - mn)));
    const double Rd = std::trunc(((mx - R) * 40 + d / 2) / d);
    const double Gd = std::trunc(((mx - G) * 40 + d / 2) / d);
    const double Bd = std::trunc(((mx - B) * 40 + d / 2) / d);
    double h;
    if (R == mx) h = Bd - Gd;
    else if (G == mx) h = 80 + Rd - Bd;
    else h = 160 + Gd - Rd;
    // Magenta (255, 0, 255) gives Bd - Gd = -40, which wraps to 200.
    if (h < 0) h += 240;
    if (h > 240) h -= 240;
    H = platform::RoundI(h);
}

// A ramp from N1 up to N2 over hues 0 to 40, level to 120, down again to 160, then N1. One wrap is
// enough, as FromHLS240 goes at most 80 beyond 0..240.
int HLSHueChannel(double N1, double N2, double Hue) {
    if (Hue < 0) Hue += 240;
    if (Hue > 240) Hue -= 240;
    double v;
    if (Hue < 40) v = N1 + ((N2 - N1) * Hue + 20) / 40;
    else if (Hue < 120) v = N2;
    else if (Hue < 160) v = N1 + ((N2 - N1) * (160 - Hue) + 20) / 40;
    else v = N1;
    return platform::RoundI(v);
}

void FromHLS240(int H, int L, int S, int& R, int& G, int& B) {
    // The cap is needed: a channel of 240 scales to (240 * 255 + 120) / 240 = 255.5.
    auto out = [](double v) { return v > 255 ? 255 : platform::RoundI(v); };
    if (S == 0) {
        R = G = B = out(L * 255.0 / 240);
        return;
    }
    const double N2 = L <= 120 ? (double(L) * (S + 240) + 120) / 240 : L + S - (double(L) * S + 120) / 240;
    const double N1 = 2.0 * L - N2;
    auto scale = [](int x) { return (double(x) * 255 + 120) / 240; };
    R = out(scale(HLSHueChannel(N1, N2, H + 80)));
    G = out(scale(HLSHueChannel(N1, N2, H)));
    B = out(scale(HLSHueChannel(N1, N2, H - 80)));
}

namespace {

using TStamp = std::array<uint8_t, 100>;  // row-major, 255 = no paint

// Scales the mark down to 10 x 10 and turns it. Entries 0 and 5 are exact quarter turns, half a
// turn apart, copied cell by cell; the other eight lie at multiples of 18 degrees and look up a
// near cell.
std::array<TStamp, 10> StampBank() {
    const TWatercolorData& wc = WatercolorData();
    TOPImage big, small;
    InitOPImage(big, kWatercolorMarkSide, kWatercolorMarkSide);
    for (size_t i = 0; i < wc.Mark.size(); ++i) big.Px[3 * i] = big.Px[3 * i + 1] = big.Px[3 * i + 2] = wc.Mark[i];
    InitOPImage(small, 10, 10);
    ResizeOPBilinear(big, small);
    auto m = [&](int x, int y) { return OPImageRow(small, y)[size_t(x) * 3 + 2]; };
    std::array<TStamp, 10> bank{};
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y) {
            bank[0][size_t((9 - x) * 10 + y)] = m(x, y);
            bank[5][size_t(x * 10 + 9 - y)] = m(x, y);
        }
    for (int r : {1, 2, 3, 4, 6, 7, 8, 9}) {
        const double t = -18.0 * r * std::numbers::pi / 180;
        const double ct = std::cos(t), st = std::sin(t);
        for (int a = 0; a < 10; ++a)
            for (int b = 0; b < 10; ++b) {
                // Doubled coordinates run from -9 to 9 in odd steps, so the centre between cells 4
                // and 5 is a whole number. Cells turned in from outside the mark become 255, no
                // paint.
                const int u = 2 * b - 9, v = 2 * a - 9;
                const int X = platform::RoundI(u * ct - v * st), Y = platform::RoundI(u * st + v * ct);
                const int ix = (X - 1) / 2 + 5, iy = (Y - 1) / 2 + 5;
                bank[size_t(r)][size_t(a * 10 + b)] = (ix >= 0 && ix <= 9 && iy >= 0 && iy <= 9) ? m(ix, iy) : 255;
            }
    }
    return bank;
}

inline int Diff3(const uint8_t* a, const uint8_t* b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

}  // namespace

// The first pass tries the ten stamps at randomly chosen pixels and paints good fits with a random
// offset; the second repaints the best of them, block by block, at their exact place. O must have
// S's size.
void WatercolorStampLayer(const TOPImage& S, TOPImage& O, int V3, int V2, uint32_t& Seed) {
    const int W = S.W, H = S.H;
    const size_t n = size_t(W) * size_t(H);
    TOPRandom rng;
    rng.Seed = Seed;
    std::vector<uint8_t> D(n, 0);
    for (int y = 1; y < H - 1; ++y) {
        OPPausePoint();
        for (int x = 1; x < W - 1; ++x) {
            int sum = 0;
            const uint8_t* p = OPImageRow(S, y) + size_t(x) * 3;
            for (int c = 0; c < 3; ++c) {
                int nb = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (dx || dy) nb += OPImageRow(S, y + dy)[size_t(x + dx) * 3 + size_t(c)];
                sum += std::abs(p[c] - (nb >> 3));
            }
            // Detail at the pixel: its distance from the mean of its eight neighbours, averaged
            // over the channels. The border keeps 0.
            D[size_t(y) * size_t(W) + size_t(x)] = uint8_t(sum / 3);
        }
    }
    const std::array<TStamp, 10> bank = StampBank();
    int inkSum = 0;
    for (uint8_t v : bank[0])
        if (v < 245) inkSum += 255 - v;
    // Scaled by the stamp's paint to compare with err, which sums colour distance times paint over
    // 32. At V3 = 100 Ink is 5 * inkSum, so a mean Diff3 of about 160 passes; at V3 = 0 the limit
    // is 800, above the largest possible 765.
    const int Ink = inkSum * (125 - V3) / 5;
    std::vector<int> Best(n, 99999999);
    std::vector<uint8_t> Idx(n, 0), Avg(n * 3, 0);  // Avg: blue, green, red per pixel

    auto paint = [&](int X, int Y, int ox, int oy, const TStamp& st, const uint8_t* avg) {
        // The window shrinks by the offset on both sides, which keeps the stamp index within 0..9.
        // With oy = 3, rows Y - 2 to Y + 1 take stamp rows 0 to 3; an offset of 5 or more either
        // way paints nothing.
        for (int py = std::max(0, Y - 5 + std::abs(oy)); py <= std::min(H - 1, Y + 4 - std::abs(oy)); ++py) {
            uint8_t* o = OPImageRow(O, py);
            for (int px = std::max(0, X - 5 + std::abs(ox)); px <= std::min(W - 1, X + 4 - std::abs(ox)); ++px) {
                const int v = st[size_t((py - Y - oy + 5) * 10 + (px - X - ox + 5))];
                if (v >= 245) continue;
                // The shift divides by 256 while the weights add up to 255, so white on white
                // comes out as 254.
                for (int c = 0; c < 3; ++c) o[size_t(px) * 3 + size_t(c)] = uint8_t((o[size_t(px) * 3 + size_t(c)] * v + avg[c] * (255 - v)) >> 8);
            }
        }
    };

    int cool = 0;
    for (int y = 0; y < H; ++y) {
        OPPausePoint();
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            const int thr = Ink + rng.Rand(Ink >> 3);
            if (D[i] >= 5) cool = 0;
            if (cool > 0) --cool;
            // Detail lowers the bar: 97 at D = 0, 57 at D = 40. The draw comes before the look at
            // cool, so a cooling pixel uses it up too.
            if (!(rng.Rand(100) >= 97 - D[i] && cool == 0)) continue;
            for (int s = 0; s < 10; ++s) {
                const TStamp& st = bank[size_t(s)];
                int sum[3] = {0, 0, 0}, cnt = 0;
                for (int r = 0; r < 10; ++r) {
                    const int py = y - 5 + r;
                    if (py < 0 || py > H - 2) continue;
                    const uint8_t* row = OPImageRow(S, py);
                    for (int c = 0; c < 10; ++c) {
                        const int px = x - 5 + c;
                        if (px < 0 || px > W - 2 || st[size_t(r * 10 + c)] >= 245) continue;
                        for (int k = 0; k < 3; ++k) sum[k] += row[size_t(px) * 3 + size_t(k)];
                        ++cnt;
                    }
                }
                uint8_t a[3] = {0, 0, 0};
                if (cnt > 0)
                    for (int k = 0; k < 3; ++k) a[k] = uint8_t(sum[k] / cnt);
                int err = 0;
                for (int r = 0; r < 10; ++r) {
                    const int py = y - 5 + r;
                    if (py < 0 || py >= H) continue;
                    const uint8_t* row = OPImageRow(S, py);
                    for (int c = 0; c < 10; ++c) {
                        const int px = x - 5 + c;
                        const int w = 255 - st[size_t(r * 10 + c)];
                        if (px < 0 || px >= W || w <= 10) continue;
                        err += (Diff3(row + size_t(px) * 3, a) * w) >> 5;
                    }
                }
                if (err < Best[i]) {
                    Best[i] = err;
                    Idx[i] = uint8_t(s);
                    std::copy(a, a + 3, Avg.begin() + std::ptrdiff_t(3 * i));
                }
            }
            if (Best[i] <= thr) {
                // A very close fit holds back the next marks in flat areas: cool is 23 at V2 = 80
                // and 2 at V2 = 255.
                if (Best[i] <= (thr >> 3)) cool = 33 - (V2 >> 3);
                // Marks scatter on flat ground and stay put on detail: D = 0 gives offsets from -7
                // to 6, D of 12 or more gives -1 or 0.
                const int e = 14 - std::min(12, int(D[i]));
                const int ox = rng.Rand(e) - e / 2;
                const int oy = rng.Rand(e) - e / 2;
                paint(x, y, ox, oy, bank[Idx[i]], Avg.data() + 3 * i);
            }
        }
    }

    // Two fifths of the first limit, so a mark that passes was already painted in the first pass.
    const int Ink2 = Ink * 100 / 250;
    std::array<int, 101> pickX{}, pickY{};
    // Blocks lie around multiples of 10, without the first row and column of them. X and Y stay
    // within 5 to W - 6 and H - 6, so the stamp needs no clipping; a side under 20 pixels leaves
    // no block.
    for (int by = H / 10 - 1; by >= 1; --by)
        for (int bx = W / 10 - 1; bx >= 1; --bx) {
            OPPausePoint();
            int painted = 101;  // picks 100 down to 101 - painted are painted
            // Takes the smallest Best left and overwrites it so it isn't found again. After a
            // block's 100 pixels the search finds 99999999, which ends the loop.
            for (int k = 100; k >= 0; --k) {
                int bestV = 99999999, BX = 0, BY = 0;
                for (int X = bx * 10 - 5; X <= bx * 10 + 4; ++X)
                    for (int Y = by * 10 - 5; Y <= by * 10 + 4; ++Y) {
                        const int v = Best[size_t(Y) * size_t(W) + size_t(X)];
                        if (v < bestV) bestV = v, BX = X, BY = Y;
                    }
                pickX[size_t(k)] = BX;
                pickY[size_t(k)] = BY;
                Best[size_t(BY) * size_t(W) + size_t(BX)] = 99999999;
                if (bestV > Ink2) {
                    painted = 100 - k;
                    break;
                }
            }
            // From the weakest pick to the best, so the best lies on top.
            for (int k = 101 - painted; k <= 100; ++k) {
                const int X = pickX[size_t(k)], Y = pickY[size_t(k)];
                if (X == 0 || Y == 0) continue;
                const size_t i = size_t(Y) * size_t(W) + size_t(X);
                const TStamp& st = bank[Idx[i]];
                const uint8_t* avg = Avg.data() + 3 * i;
                const bool top = k >= 98 && D[i] >= 10;
                for (int j = 0; j < 10; ++j) {
                    uint8_t* o = OPImageRow(O, Y - 5 + j) + size_t(X - 5) * 3;
                    for (int c = 0; c < 10; ++c, o += 3) {
                        const int v = st[size_t(j * 10 + c)];
                        if (top ? v >= 240 : v >= 245) continue;
                        for (int ch = 0; ch < 3; ++ch) {
                            const int blend = (o[ch] * v + avg[ch] * (255 - v)) >> 8;
                            if (top) {
                                // The three best picks on detailed spots go on softer, averaged
                                // with an even mix of old colour and paint. With k = 99, old 200,
                                // paint 100 and v = 55 that is (150 + 121) / 2 = 135 instead of
                                // 121.
                                const int r = std::clamp(std::abs(100 - k) + avg[ch] - 1, 0, 255);
                                o[ch] = uint8_t((((o[ch] + r) * 50 / 100) + blend) >> 1);
                            } else {
                                o[ch] = uint8_t(blend);
                            }
                        }
                    }
                }
            }
        }
    Seed = rng.Seed;
}

void OldPaintingWatercolor(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5, int MeanR,
                           int MeanG, int MeanB, const TOPProgress& Progress) {
    LoadWatercolorResource();
    Dst = Src;
    const int W = Src.W, H = Src.H;
    // The walks need an inner pixel for Rand(W - 2) and Rand(H - 2); smaller pictures come back as
    // a copy.
    if (W < 3 || H < 3) return;
    TOPRandom rng;
    rng.Seed = uint32_t(OPRandomSeed(1969));
    TOPImage edge;
    InitOPImage(edge, W, H);
    FillOPImage(edge, 255);
    if (V2 > 10) {
        TOPImage lines;
        EdgeLineStrokes(Src, lines, 15, V2 / 20 + 180, V2 / 20 + 15);
        LocalContrast(lines, 35, MeanR, MeanG, MeanB, 255);
        if (Progress) Progress(0, Dst);
        WatercolorStampLayer(lines, edge, V3, V2, rng.Seed);
        lines = {};
        LocalContrast(edge, 35, MeanR, MeanG, MeanB, 255);
    }

    // Colour walks over Dst.
    int best = 10000, x = 0, y = 0, dx = 0, dy = 0;
    // Lies between 83 (V1 = 255, V3 = 0) and 260 (V1 = 0, V3 = 100), so the modulo below has no
    // zero divisor.
    const int satEvery = V3 / 2 - V1 / 2 + 210;
    const int64_t stepsPerPass = int64_t(W) * H + 1;
    const size_t stride = size_t(W) * 3;
    for (int p = 0; p <= V3; ++p) {
        if (Progress) Progress(p * 100 / (V3 + 1), Dst);
        int count = 0;
        for (int64_t step = 0; step < stepsPerPass; ++step) {
            if ((step & 1023) == 1023) OPPausePoint();
            if (3 < best && best < V1) {
                x += dx;
                y += dy;
            } else {
                x = rng.Rand(W - 2) + 1;
                y = rng.Rand(H - 2) + 1;
            }
            if (x < 1 || x > W - 2 || y < 1 || y > H - 2) {
                x = rng.Rand(W - 2) + 1;
                y = rng.Rand(H - 2) + 1;
            }
            uint8_t* here = Dst.Px.data() + size_t(y) * stride + size_t(x) * 3;
            int c[3] = {here[0], here[1], here[2]};  // blue, green, red
            // Raises the saturation by 2 percent, cut to a whole number: 50 becomes 51, while
            // values below 50 stay as they are.
            if (count % satEvery == 0) {
                int h, l, s, r, g, b;
                ToHLS240(c[2], c[1], c[0], h, l, s);
                s = std::min(240, s * 102 / 100);
                FromHLS240(h, l, s, r, g, b);
                c[0] = b, c[1] = g, c[2] = r;
            }
            // 500 stands for no neighbour found. It exceeds both V1 and V1 + 15, so the -100
            // serves neither as an offset nor as the next step.
            best = 500;
            dx = -100;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) {
                    if (i == 0 && j == 0) continue;
                    const uint8_t* nb = here + std::ptrdiff_t(j) * std::ptrdiff_t(stride) + i * 3;
                    const int C = Diff3(nb, here);
                    const int draw = rng.Rand(3);
                    if (C <= best - draw && C > 3) {
                        best = C;
                        dx = i;
                        dy = j;
                    }
                }
            if (best <= V1 + 15) {
                uint8_t* nb = here + std::ptrdiff_t(dy) * std::ptrdiff_t(stride) + dx * 3;
                // With V1 = 100, a difference of 4 to 25 copies the colour onto the neighbour, 26
                // to 115 sets both to their average, and more changes nothing. The extra 1 in
                // three steps of eight offsets part of what the halving cuts off.
                if (best > V1 / 5 + 5) {
                    for (int k = 0; k < 3; ++k) c[k] = std::min(255, (c[k] + nb[k]) / 2 + (count % 8) / 5);
                    for (int k = 0; k < 3; ++k) here[k] = uint8_t(c[k]);
                }
                for (int k = 0; k < 3; ++k) nb[k] = uint8_t(c[k]);
            }
            ++count;
        }
    }

    // 127 is neutral. V4 = 255 gives l = 42 and turns 100 into 165, on the way to white; V4 = 0
    // gives -42 and turns 100 into 58.
    const int l = (V4 - 127) / 3;
    for (uint8_t& h : Dst.Px)
        h = uint8_t(std::clamp(l > 0 ? h + l * (255 - h) / 100 : h + l * h / 100, 0, 255));
    for (size_t i = 0; i + 2 < Dst.Px.size(); i += 3) {
        uint8_t* p = Dst.Px.data() + i;
        const int a = (p[0] + p[1] + p[2]) / 3;
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(p[k] + (p[k] - a) * 12 / 100, 0, 255));
    }
    LocalContrast(Dst, 25, MeanR, MeanG, MeanB, 255);
    if (V2 > 10) {
        for (size_t i = 0; i + 2 < Dst.Px.size(); i += 3) {
            const uint8_t* e = edge.Px.data() + i;
            if (e[2] >= 254) continue;
            uint8_t* p = Dst.Px.data() + i;
            // Multiplies by the layer with strength V2: p = 200 and e = 128 give 100 at V2 = 255
            // and 180 at V2 = 51.
            for (int k = 0; k < 3; ++k) p[k] = uint8_t((p[k] * (255 - V2) + (p[k] * e[k] / 255) * V2) / 255);
        }
    }
    const TWatercolorData& wc = WatercolorData();
    for (int yy = 0; yy < H; ++yy) {
        uint8_t* p = OPImageRow(Dst, yy);
        // The grain repeats after 767 rows and 1023 columns; 1024 is the row length in memory.
        const uint8_t* paper = wc.Paper.data() + size_t(yy % 767) * 1024;
        for (int xx = 0; xx < W; ++xx, p += 3) {
            const int t = paper[xx % 1023];
            // A texel below PaperMean lightens the pixel: at V5 = 128, 20 below adds 10.
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::clamp(p[k] + V5 * (wc.PaperMean - t) / 255, 0, 255));
        }
    }
}
