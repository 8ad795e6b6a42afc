#include "effects/drawing/U_ComicPrint.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "gfx/Filters.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

using platform::RoundI;

const TComicScreen kComicScreens[4] = {
    {0.2617994f, 0x00C8FFu},  // cyan 15 degrees
    {1.3089969f, 0xFF0090u},  // magenta 75 degrees
    {0.0f, 0xFFF700u},        // yellow 0 degrees
    {0.7853982f, 0x141414u},  // black 45 degrees
};
const int kComicPrintOrder[4] = {2, 0, 1, 3};

TComicPrintSettings ComicPrintSettings(int P1, int P2, int P3, int P4, int P5) {
    TComicPrintSettings s{};
    s.c = RoundI(0.36 * P1) + 4;
    s.h = float(s.c / 2.0);
    s.fMax = float(P3 / 100.0);
    s.fMin = std::min(float(P2 / 100.0), s.fMax);
    s.kc = float(P4 / 50.0);
    s.P5 = P5;
    return s;
}

TCmyk ComicSeparate(float R, float G, float B, float kc) {
    // Saturation boost by 1.45 around the luma.
    const float lum = float(0.299 * R + 0.587 * G + 0.114 * B);
    auto boost = [lum](float ch) {
        return std::clamp(float((double(lum) * 10000 + (double(ch) - lum) * 14500) / 10000), 0.0f, 255.0f);
    };
    const float r = boost(R), g = boost(G), b = boost(B);
    const float k = float(1 - std::max({r, g, b}) / 255.0);
    auto byte = [](double v) { return uint8_t(RoundI(std::clamp(v * 255, 0.0, 255.0))); };
    if (k >= 0.999f) return {0, 0, 0, 255};
    const float gcr = float(std::clamp(0.65 - 0.15 * kc, 0.25, 0.75));
    const float kk = float(double(k) * gcr);
    float cmy[3] = {float((1 - r / 255.0 - kk) / (1 - kk)), float((1 - g / 255.0 - kk) / (1 - kk)),
                    float((1 - b / 255.0 - kk) / (1 - kk))};
    for (float& v : cmy) {
        if (kc < 1) v = float(double(v) * kc);
        else if (kc > 1) v = float(std::min(1.0, double(v) * kc));
    }
    return {byte(cmy[0]), byte(cmy[1]), byte(cmy[2]), byte(k)};
}

float ComicDotRadius(uint8_t v, const TComicPrintSettings& S) {
    float t = float(v / 255.0);
    if (t > 0) t = float(std::pow(double(t), 0.75));
    const float r = float(double(S.h) * S.fMax * std::pow(double(t), 0.75));
    return float(std::max(double(r), double(S.h) * S.fMin));
}

namespace {

template <class T, class A>
void Release(std::vector<T, A>& v) { std::vector<T, A>().swap(v); }

// Radius at which an anti-aliased disc's coverage falls to zero when coverage drops linearly over
// one pixel, chosen so that the coverage adds up to the disc's area (pi r^2): dots of every size
// carry their true amount of ink, so the tones stay smooth from tiny to touching dots.
inline float CoverageReach(float r) {
    if (r * r < 1.0f / 3) return float(std::cbrt(3.0 * double(r) * r));
    return float(0.5 + std::sqrt(double(r) * r - 1.0 / 12));
}

// The dot grid of one screen: centre and coverage reach of every grid point (reach 0: no dot).
struct TDotGrid {
    int ulo = 0, uhi = 0, vlo = 0, vhi = 0, nu = 0;
    double cs = 1, sn = 0, c = 1;
    std::vector<float> cx, cy, reach;
};

TDotGrid BuildDotGrid(const uint8_t* plane, const uint8_t* alpha, int W, int H, const TComicPrintSettings& S,
                      int screen) {
    TDotGrid g;
    const float sn = std::sin(kComicScreens[screen].Angle), cs = std::cos(kComicScreens[screen].Angle);
    g.sn = sn;
    g.cs = cs;
    g.c = S.c;
    const double c = S.c;
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    for (const auto& p : {std::pair<double, double>{0, 0}, {double(W), 0}, {0, double(H)}, {double(W), double(H)}}) {
        const double u = (p.first * cs + p.second * sn) / c, v = (-p.first * sn + p.second * cs) / c;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    g.ulo = int(std::floor(umin)) - 1;
    g.uhi = int(std::ceil(umax)) + 1;
    g.vlo = int(std::floor(vmin)) - 1;
    g.vhi = int(std::ceil(vmax)) + 1;
    g.nu = g.uhi - g.ulo + 1;
    const size_t count = size_t(g.nu) * size_t(g.vhi - g.vlo + 1);
    g.cx.resize(count);
    g.cy.resize(count);
    g.reach.assign(count, 0.0f);
    const int C = S.c;
    ParallelForRange(g.vlo, g.vhi + 1, [&](int v0, int v1) {
        for (int v = v0; v < v1; ++v)
            for (int u = g.ulo; u <= g.uhi; ++u) {
                const size_t i = size_t(v - g.vlo) * size_t(g.nu) + size_t(u - g.ulo);
                const float x = float(u * c * cs - v * c * sn), y = float(u * c * sn + v * c * cs);
                g.cx[i] = x;
                g.cy[i] = y;
                int px = RoundI(x), py = RoundI(y);
                if (px < -C || px >= W + C || py < -C || py >= H + C) continue;
                px = std::clamp(px, 0, W - 1);
                py = std::clamp(py, 0, H - 1);
                const size_t at = size_t(py) * size_t(W) + size_t(px);
                if (alpha[at] == 0) continue;
                const float r = ComicDotRadius(plane[at], S);
                if (r >= 0.4f) g.reach[i] = CoverageReach(r);
            }
    }, 8);
    return g;
}

// Multiplies one screen (white paper with its dots in the screen's ink) onto rows y0..y1 of the
// paper. Each pixel depends only on its own position, so bands may run in any order.
void PrintRows(const TDotGrid& g, uint32_t ink, uint32_t* paper, int W, int y0, int y1) {
    const float ir = float((ink >> 16) & 255), ig = float((ink >> 8) & 255), ib = float(ink & 255);
    const double cs = g.cs / g.c, sn = g.sn / g.c;
    ParallelForRange(y0, y1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint32_t* row = paper + size_t(y) * size_t(W);
            const double py = y + 0.5;
            for (int x = 0; x < W; ++x) {
                const double px = x + 0.5;
                const int u0 = int(std::floor(px * cs + py * sn)) - g.ulo;
                const int v0 = int(std::floor(-px * sn + py * cs)) - g.vlo;
                float keep = 1;  // share of the pixel no dot covers
                for (int dv = 0; dv < 2; ++dv)
                    for (int du = 0; du < 2; ++du) {
                        const size_t i = size_t(v0 + dv) * size_t(g.nu) + size_t(u0 + du);
                        const float rch = g.reach[i];
                        if (rch <= 0) continue;
                        const float dx = g.cx[i] - float(px), dy = g.cy[i] - float(py);
                        const float d2 = dx * dx + dy * dy;
                        if (d2 >= rch * rch) continue;
                        keep *= 1 - std::min(1.0f, rch - std::sqrt(d2));
                    }
                if (keep >= 1) continue;
                const float ink1 = 1 - keep;
                const uint32_t p = row[x];
                auto mul = [&](int shift, float inkc) {
                    const int layer = RoundI(255 * keep + inkc * ink1);
                    return uint32_t((int((p >> shift) & 255) * layer + 127) / 255) << shift;
                };
                row[x] = (p & 0xFF000000u) | mul(16, ir) | mul(8, ig) | mul(0, ib);
            }
        }
    }, 4);
}

// Gaussian blur of sigma 0.4 with clamped edges, as a separable three-tap kernel in place.
void InkSpread(uint32_t* px, int W, int H) {
    const double e = std::exp(-1.0 / (2 * 0.4 * 0.4));
    const float side = float(e / (1 + 2 * e)), mid = float(1 / (1 + 2 * e));
    const size_t Wz = size_t(W);
    TPlane<float> tmp(Wz * size_t(H) * 4);
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint32_t* row = px + size_t(y) * Wz;
            float* out = tmp.data() + size_t(y) * Wz * 4;
            for (int x = 0; x < W; ++x) {
                const uint32_t a = row[std::max(x - 1, 0)], b = row[x], c = row[std::min(x + 1, W - 1)];
                for (int ch = 0; ch < 4; ++ch)
                    out[size_t(x) * 4 + size_t(ch)] = side * float((a >> (8 * ch)) & 255) + mid * float((b >> (8 * ch)) & 255) +
                                                      side * float((c >> (8 * ch)) & 255);
            }
        }
    }, 8);
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float* a = tmp.data() + size_t(std::max(y - 1, 0)) * Wz * 4;
            const float* b = tmp.data() + size_t(y) * Wz * 4;
            const float* c = tmp.data() + size_t(std::min(y + 1, H - 1)) * Wz * 4;
            uint32_t* row = px + size_t(y) * Wz;
            for (int x = 0; x < W; ++x) {
                uint32_t v = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    const size_t i = size_t(x) * 4 + size_t(ch);
                    const int q = RoundI(side * a[i] + mid * b[i] + side * c[i]);
                    v |= uint32_t(std::clamp(q, 0, 255)) << (8 * ch);
                }
                row[x] = v;
            }
        }
    }, 8);
}

void Report(bool preview, gfx::Surface&, int pct) {
    // Dest holds nothing of this run before the end: a preview only moves its percentage.
    if (preview) SafeUpdatePreview(nullptr, pct);
    else SafeUpdateProgress(pct);
}

}  // namespace

void ComicContours(std::vector<uint8_t>& Pixels, int W, int H, int P5, int c, std::vector<uint8_t>& Lines) {
    const size_t Wz = size_t(W), n = Wz * size_t(H);
    Lines.assign(n, 0);
    if (W < 3 || H < 3 || P5 <= 0) {
        Release(Pixels);
        return;
    }
    // The edge line detector with its mean window and shortest chain scaled to the dot cell.
    TEdgeLineMaskSettings s = EdgeLineMaskSettings(P5, 0, W, H);
    s.MeanRadius = std::max(c, 6);
    s.MinChain = std::max(RoundI(0.6 * c), 5);
    TEdgeLines E;
    EdgeGradients(Pixels, W, H, E);
    EdgeLineStates(s, E);
    const std::vector<uint8_t>& St = E.State;
    const std::vector<int16_t>& N = E.N;

    // Stamps centred on the line pixels. Every write keeps the larger value, so each band of rows
    // stamps every line pixel that reaches it and writes only its own rows: the same bytes for any
    // worker count.
    const int R = P5 <= 25 ? 0 : std::min(RoundI((P5 - 20) / 20.0 * c / 9.0), 12);
    const int Rmax = R + std::max(R / 2, 1);
    const int reach = R > 0 ? Rmax + 1 : 1;
    const int Thi = std::max(s.HighThreshold, 1);
    std::vector<std::vector<float>> stamps(R > 0 ? size_t(Rmax) + 1 : 0);
    for (int r = 1; r < int(stamps.size()); ++r) stamps[size_t(r)] = EdgeStampCoverage(r);
    ParallelForRange(0, H, [&](int b0, int b1) {
        auto put = [&](int xx, int yy, int v) {
            if (xx < 0 || xx >= W || yy < b0 || yy >= b1) return;
            uint8_t& cell = Lines[size_t(yy) * Wz + size_t(xx)];
            if (v > cell) cell = uint8_t(v);
        };
        for (int y = std::max(0, b0 - reach); y < std::min(H, b1 + reach); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * Wz + size_t(x);
                if (St[i] != 3) continue;
                const int nv = N[i];
                const int I = std::min(255, P5 / 5 + (150 * nv) / Thi + 30);
                const int rad = EdgeLineRadius(E, x, y, R, Rmax);
                if (y + (rad + 1) < b0 || y - (rad + 1) >= b1) continue;
                EdgeStampLine(x, y, rad, I, stamps, put);
            }
    }, 32);
}

void ComicContours(const uint8_t* Pixels, int W, int H, int P5, int c, std::vector<uint8_t>& Lines) {
    std::vector<uint8_t> copy(Pixels, Pixels + size_t(W) * size_t(H) * 4);
    ComicContours(copy, W, H, P5, c, Lines);
}

std::vector<uint32_t> ComicScreenPrint(const std::vector<uint8_t> Planes[4], const uint8_t* Alpha, int W, int H,
                                       const TComicPrintSettings& S) {
    std::vector<uint32_t> paper(size_t(W) * size_t(H), 0xFFFFFFFFu);
    for (int j = 0; j < 4; ++j) {
        const int s = kComicPrintOrder[j];
        if (S.kc < 0.1f && s != 3) continue;
        const TDotGrid g = BuildDotGrid(Planes[s].data(), Alpha, W, H, S, s);
        PrintRows(g, kComicScreens[s].Ink, paper.data(), W, 0, H);
    }
    return paper;
}

void ComicPrintHalftone(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    if (!Source) return;
    const int W = Source->width(), H = Source->height();
    if (W < 2 || H < 2 || !Source->pixels()) return;
    if (Dest.width() < W || Dest.height() < H) return;
    CheckCancellation();
    const TComicPrintSettings S = ComicPrintSettings(P1, P2, P3, P4, P5);
    const size_t Wz = size_t(W), n = Wz * size_t(H);

    TPlane<uint8_t> Alpha(n);
    for (int y = 0; y < H; ++y) {
        const uint8_t* r = Source->row(y);
        for (int x = 0; x < W; ++x) Alpha[size_t(y) * Wz + size_t(x)] = r[4 * size_t(x) + 3];
    }
    CheckCancellation();

    // Tone copy: larger cells see a softened picture, so a dot takes the tone of its whole cell.
    TPlane<uint8_t> planes[4];  // every byte is written by the separation
    {
        TPlane<uint8_t> tone(n * 4);
        for (int y = 0; y < H; ++y) std::memcpy(tone.data() + size_t(y) * Wz * 4, Source->row(y), Wz * 4);
        if (S.c > 8) {
            const float sg = float(S.c / 6.0);
            gfx::GaussianBlurPixels(tone.data(), Wz * 4, tone.data(), Wz * 4, W, H, sg, sg, gfx::TileMode::Clamp);
        }
        CheckCancellation();
        for (auto& p : planes) p.resize(n);
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * Wz + size_t(x);
                    const uint8_t* p = tone.data() + i * 4;
                    const int A = p[3];
                    TCmyk k{0, 0, 0, 0};
                    if (A > 0) {
                        float r = p[2], g = p[1], b = p[0];
                        if (A < 255) {
                            auto un = [A](float ch) { return float(std::min(255.0, double(ch) * 255.0 / A)); };
                            r = un(r);
                            g = un(g);
                            b = un(b);
                        }
                        k = ComicSeparate(r, g, b, S.kc);
                    }
                    planes[0][i] = k.C;
                    planes[1][i] = k.M;
                    planes[2][i] = k.Y;
                    planes[3][i] = k.K;
                }
        }, 8);
    }
    CheckCancellation();

    TPlane<uint32_t> paper(n);
    std::fill(paper.begin(), paper.end(), 0xFFFFFFFFu);
    const int kBand = 128;
    for (int j = 0; j < 4; ++j) {
        const int s = kComicPrintOrder[j];
        if (S.kc < 0.1f && s != 3) continue;
        CheckCancellation();
        const TDotGrid g = BuildDotGrid(planes[s].data(), Alpha.data(), W, H, S, s);
        for (int y0 = 0; y0 < H; y0 += kBand) {
            const int y1 = std::min(H, y0 + kBand);
            PrintRows(g, kComicScreens[s].Ink, paper.data(), W, y0, y1);
            Report(Preview, Dest, std::min(88, RoundI(22.0 * j + 22.0 * y1 / H)));
            CheckCancellation();
        }
        if (!Preview && EffectHostExists()) {
            // The queued step owns its own copy of the picture.
            gfx::ImagePtr snap = gfx::Image::CopyPixels(W, H, paper.data(), Wz * 4);
            QueueOnUi([snap] {
                if (!Work().FCancel.load()) PushFeedbackImage(snap, -1);
            });
        }
    }
    for (auto& p : planes) Release(p);

    // Ink spread: a Gaussian of sigma 0.4, whose taps beyond one pixel are below 1e-5.
    InkSpread(paper.data(), W, H);
    CheckCancellation();

    if (P5 > 0) {
        std::vector<uint8_t> lines;
        {
            std::vector<uint8_t> blurred(n * 4);
            for (int y = 0; y < H; ++y) std::memcpy(blurred.data() + size_t(y) * Wz * 4, Source->row(y), Wz * 4);
            const float sg = float(P5 / 100.0 + 1);
            gfx::GaussianBlurPixels(blurred.data(), Wz * 4, blurred.data(), Wz * 4, W, H, sg, sg, gfx::TileMode::Clamp);
            ComicContours(blurred, W, H, P5, S.c, lines);
        }
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * Wz, e = size_t(y1) * Wz; i < e; ++i) {
                const int l = lines[i];
                if (Alpha[i] == 0 || l == 0) continue;
                const uint32_t p = paper[i];
                auto ch = [&](int shift) { return uint32_t((int((p >> shift) & 255) * (255 - l)) / 255) << shift; };
                paper[i] = (p & 0xFF000000u) | ch(16) | ch(8) | ch(0);
            }
        }, 8);
        Report(Preview, Dest, 95);
    }
    CheckCancellation();

    // Output with the source's transparency.
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (size_t i = size_t(y0) * Wz, e = size_t(y1) * Wz; i < e; ++i) {
            const int a = Alpha[i];
            if (a == 0) {
                paper[i] = 0;
            } else if (a < 255) {
                const uint32_t p = paper[i];
                auto ch = [&](int shift) { return uint32_t((int((p >> shift) & 255) * a) / 255) << shift; };
                paper[i] = (uint32_t(a) << 24) | ch(16) | ch(8) | ch(0);
            }
        }
    }, 8);
    Dest.canvas().clear(gfx::kTransparent);
    Dest.canvas().flush();
    Dest.writePixels(paper.data(), Wz * 4, W, H, 0, 0);
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(101);
    }
}
