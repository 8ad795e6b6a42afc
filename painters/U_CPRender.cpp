// Canvas weave and grain of the classic painter, the lit and unlit render of its canvas and the
// progress pictures.
#include "painters/U_CPPainter.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

// Clamping first keeps the cubic on its rising part, so callers may pass any ratio: at or below 0
// gives 0, at or above 1 gives 1, and 0.25 gives 0.15625.
inline float Smooth(float t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3.0f - 2.0f * t);
}

// Unsigned arithmetic makes the products wrap modulo 2^32, so any thread index gives a defined,
// repeatable value.
uint32_t ThreadHash(uint32_t k, uint32_t a, uint32_t b) {
    uint32_t v = k * a + b;
    v ^= v >> 13;
    v *= 1274126177u;
    v ^= v >> 16;
    return v;
}
// The low 24 bits fit a float exactly, so the result lies in 0 up to but not including 1.
float ThreadShade(uint32_t k, uint32_t a, uint32_t b) { return float(ThreadHash(k, a, b) & 0xFFFFFFu) * (1.0f / 16777216.0f); }

// Value noise along a thread that repeats every P lattice units in X and not in Y: the brightness
// wobble of a thread must meet itself where the weave tile wraps.
float WrapXNoise(float X, float Y, int32_t P, int32_t Seed) {
    const float flx = std::floor(X), fly = std::floor(Y);
    const int32_t ix = int32_t(flx), iy = int32_t(fly);
    const float sx = Smooth(X - flx), sy = Smooth(Y - fly);
    // Wrapping the right neighbour separately closes the seam: with P = 8 and X = 7.5 the blend
    // runs from lattice column 7 to column 0. X must not be negative, because % keeps the sign.
    const int32_t x0 = ix % P, x1 = (ix + 1) % P;
    const float a = CPLatticeHash(x0, iy, Seed), b = CPLatticeHash(x1, iy, Seed);
    const float c = CPLatticeHash(x0, iy + 1, Seed), d = CPLatticeHash(x1, iy + 1, Seed);
    const float top = a + (b - a) * sx, bot = c + (d - c) * sx;
    return top + (bot - top) * sy;
}

struct TVec3 {
    float x, y, z;
};
// The vector must not have zero length, as the division is unguarded; Render passes fixed light
// directions.
TVec3 Normalise(TVec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}
}  // namespace

// Returns a square tile of thread heights in 0..1 and sets N to its side. ThreadSize 3 gives n =
// 32 threads, N = 96 pixels and a pitch p of 3; sizes below 2.5 count as 2.5.
std::vector<float> BuildWeavePattern(float ThreadSize, int& N) {
    const float c = std::max(2.5f, ThreadSize);
    int n = platform::RoundI(96.0 / double(c));
    // The over-under pattern alternates with the parity of cx + cy, so an odd thread count would
    // put two like cells side by side at the wrap.
    n -= n & 1;
    n = std::max(4, n);
    N = std::max(1, platform::RoundI(double(n) * c));
    // The pitch is taken again from the rounded N, so that exactly n threads fill the tile.
    const double p = double(N) / n;
    // The wobble runs about 5 cells per lattice unit along a thread, fitted to whole units per tile.
    const int32_t per = std::max(1, platform::RoundI(double(n) / 5.0));
    const double k = double(per) / N;
    std::vector<float> w(size_t(N) * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const int cx = int(x / p), cy = int(y / p);
            const float fx = float(x / p - cx), fy = float(y / p - cy);
            const float sx = float(std::sin(kPi * fx)), sy = float(std::sin(kPi * fy));
            float h;
            // In even cells the thread along y lies on top, in odd cells the one along x. Each
            // takes its brightness from its own index and its wobble from the position along it,
            // so a thread keeps its character from cell to cell.
            if (((cx + cy) & 1) == 0) {
                const float A = 0.75f + 0.5f * ThreadShade(uint32_t(cx), 374761393u, 1206642123u) +
                                0.2f * (WrapXNoise(float(y * k), 3.1f * float(cx), per, 78) - 0.5f);
                h = float(std::pow(double(sx), 0.6)) * (0.45f + 0.55f * sy) * A * 0.85f;
            } else {
                const float B = 0.75f + 0.5f * ThreadShade(uint32_t(cy), 668265263u, 1405319865u) +
                                0.2f * (WrapXNoise(float(x * k), 3.1f * float(cy), per, 80) - 0.5f);
                h = float(std::pow(double(sy), 0.6)) * (0.45f + 0.55f * sx) * B * 0.85f;
            }
            w[size_t(y) * N + x] = std::clamp(h, 0.0f, 1.0f);
        }
    return w;
}

void TPainter::BuildWeave() {
    int n = 0;
    std::vector<float> w = BuildWeavePattern(St.WeaveSize * U, n);
    Weave = std::make_shared<TCPPlane>(w.begin(), w.end());
    // Render uses WeaveN as both wrap and row stride of Weave, so the two must change together.
    WeaveN = n;
}

void TPainter::BuildGrain() {
    const double s = std::max(0.8, 1.1 * double(U)), b = 1.0 / s;
    // Each octave's period is a whole number of lattice units and its coordinate spans exactly that
    // many over the 512 pixels, so the plane meets itself at the wrap.
    const int32_t p1 = std::max(1, platform::RoundI(512 * b)), p2 = std::max(1, platform::RoundI(256 * b)),
                  p3 = std::max(1, platform::RoundI(128 * b));
    const double k1 = p1 / 512.0, k2 = p2 / 512.0, k3 = p3 / 512.0;
    // The side of 512 is fixed by the readers too: LayRows wraps its grain coordinates with a mask
    // of 511.
    auto g = NewSharedPlane<float>(size_t(512) * 512);
    float* d = g->data();
    ParBands(Team, 512, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < 512; ++x) {
                const float f1 = TileNoise(float(x * k1), float(y * k1), p1, 91);
                const float f2 = TileNoise(float(x * k2), float(y * k2), p2, 92);
                const float f3 = TileNoise(float(x * k3), float(y * k3), p3, 93);
                // The weights add up to 1, then contrast is stretched 2.2 times about the middle:
                // a sum of 0.7 becomes 0.94.
                d[size_t(y) * 512 + x] = std::clamp((0.3f * f1 + 0.4f * f2 + 0.3f * f3 - 0.5f) * 2.2f + 0.5f, 0.0f, 1.0f);
            }
    });
    Grain = std::move(g);
}

void TPainter::Render(TOPImage& ADst, bool Lit) {
    InitOPImage(ADst, W, H);
    const size_t n = size_t(N);
    const float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    const float varnish = St.Varnish;
    TCPPlane Grv, Hs, Hb, Hc;
    float KA = 0, KR = 0, KB = 0, Flat = 0, SpFlat = 0;
    TVec3 L{0, 0, 1}, Hv{0, 0, 1};
    const float spec = St.Specular, shin = St.Shininess;
    if (Lit) {
        WaitRelief();
        const float* hgt = Hgt->data();
        const float* hgv = HGv->data();
        Grv.resize(n);
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j)
                Grv[j] = 0.299f * cv[0][j] + 0.587f * cv[1][j] + 0.114f * cv[2][j];
        });
        // Grey minus its blur, taken absolute and blurred again, measures local detail. It then
        // weights the HGv plane, from 0.2 where detail is at most 0.006 up to 1 from 0.03, so busy
        // areas show more relief than flat ones.
        const float sc = std::max(2.0f, 4 * U);
        Hb = GaussBlurred(Grv, W, H, sc, Team);
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) Grv[j] = std::fabs(Grv[j] - Hb[j]);
        });
        GaussBlur(Grv, W, H, sc, Team);
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j)
                Grv[j] = hgv[j] * (0.2f + 0.8f * Smooth((Grv[j] - 0.006f) / 0.024f));
        });
        const float uk = std::min(1.0f, std::sqrt(U / 2.25f));
        const float EmbK = 2.1f * uk;
        // The difference of the narrow and the wide blur keeps ridges of stroke size and drops the
        // slow changes in paint height.
        Hs = GaussBlurred(hgt, W, H, std::max(0.8f, 1.5f * U), Team);
        Hb = GaussBlurred(hgt, W, H, 6 * U, Team);
        const float relief = St.Relief, weave = St.CanvasWeave;
        const float* wv = Weave->data();
        const int wn = WeaveN;
        ParFor(H, [&](int y0, int y1) {
            for (int y = y0; y <= y1; ++y) {
                const float* wrow = wv + size_t((y + WOffY) % wn) * wn;
                for (int x = 0; x < W; ++x) {
                    const size_t j = size_t(y) * W + x;
                    const float t = wrow[(x + WOffX) % wn];
                    // The weave fades under paint: at height 1 the factor is exp(-1.5), about
                    // 0.22. Hs changes from blurred height to final relief here, in place, which
                    // works because each pixel reads only its own entry.
                    Hs[j] = 0.6f * (relief * (0.15f * (Hs[j] - Hb[j]) + EmbK * Grv[j]) +
                                    0.3f * weave * t * float(std::exp(-1.5 * double(hgt[j]))));
                }
            }
        });
        GaussBlur(Hs, W, H, 0.5f, Team);
        Hc = GaussBlurred(Grv, W, H, 2 * uk, Team);
        KA = 1.1f * relief, KR = 0.8f * KA, KB = 1.4f * KA;
        Hb = GaussBlurred(Hs, W, H, std::max(1.0f, 1.5f * U), Team);
        L = Normalise({-0.5f, -0.6f, 0.62f});
        Hv = Normalise({L.x, L.y, L.z + 1});
        // Flat and SpFlat are the light a level surface receives. Subtracting them below leaves
        // level paint at its own colour, so only slopes brighten or darken.
        Flat = L.z;
        SpFlat = spec * float(std::pow(double(Hv.z), double(shin)));
    }
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            uint8_t* o = OPImageRow(ADst, y);
            const int yu = y > 0 ? y - 1 : y, yd = y < H - 1 ? y + 1 : y;
            for (int x = 0; x < W; ++x) {
                const size_t j = size_t(y) * W + x;
                float c[3] = {LoadRelaxed(cv[0], j), LoadRelaxed(cv[1], j), LoadRelaxed(cv[2], j)};
                if (varnish > 0) {
                    c[0] *= 1 - 0.04f * varnish;
                    c[1] *= 1 - 0.12f * varnish;
                    c[2] *= 1 - 0.35f * varnish;
                }
                if (Lit) {
                    // Above its surroundings paint brightens evenly. Below them the divisors
                    // differ: with Relief 1 and g = -0.1 they are 1.088, 1.11 and 1.154, so blue
                    // falls most and hollows turn warm.
                    const float g = Grv[j] - Hc[j];
                    if (g > 0) {
                        for (float& v : c) v *= 1 + KA * g;
                    } else {
                        c[0] /= 1 - KR * g;
                        c[1] /= 1 - KA * g;
                        c[2] /= 1 - KB * g;
                    }
                    const int xl = x > 0 ? x - 1 : x, xr = x < W - 1 ? x + 1 : x;
                    const size_t ru = size_t(yu) * W, rd = size_t(yd) * W, r0 = size_t(y) * W;
                    const float dx = Hs[r0 + xr] - Hs[r0 + xl], dy = Hs[rd + x] - Hs[ru + x];
                    const float inv = 1.0f / std::sqrt(dx * dx + dy * dy + 1);
                    const float nl = (-dx * L.x - dy * L.y + L.z) * inv;
                    const float nh = (-dx * Hv.x - dy * Hv.y + Hv.z) * inv;
                    const float bx = Hb[r0 + xr] - Hb[r0 + xl], by = Hb[rd + x] - Hb[ru + x];
                    const float nb = (-bx * L.x - by * L.y + L.z) / std::sqrt(bx * bx + by * by + 1);
                    // Slopes facing the light count in full. Shading is split, 0.3 from the fine
                    // relief and 0.7 from the blurred one, which keeps shadows softer than
                    // highlights.
                    const float k = 1.2f * (std::max(0.0f, nl - Flat) + 0.3f * std::min(0.0f, nl - Flat) +
                                            0.7f * std::min(0.0f, nb - Flat));
                    const float sp = nh > 0 ? spec * float(std::pow(double(nh), double(shin))) - SpFlat : -SpFlat;
                    for (float& v : c) v = v * (1 + k) + sp;
                }
                // The image stores blue first, hence the reversed channel order.
                o[3 * x] = uint8_t(platform::RoundEven(std::clamp(c[2], 0.0f, 1.0f) * 255.0f));
                o[3 * x + 1] = uint8_t(platform::RoundEven(std::clamp(c[1], 0.0f, 1.0f) * 255.0f));
                o[3 * x + 2] = uint8_t(platform::RoundEven(std::clamp(c[0], 0.0f, 1.0f) * 255.0f));
            }
        }
    });
}

void TPainter::Tick(float AFrac) {
    if (!Progress) return;
    const int64_t now = Clock();
    // The wait runs from the end of the last render and is at least ten times its duration, so a
    // render of 90 is followed by a pause of 900. Calls in between hand out the earlier picture
    // again with a new percentage.
    if (now - LastRender >= std::max<int64_t>(400, 10 * RenderMs)) {
        Render(ProgImg, false);
        const int64_t after = Clock();
        RenderMs = after - now;
        LastRender = after;
    }
    const float f = std::clamp(AFrac, 0.0f, 1.0f);
    const int p = platform::RoundI(double(PctFrom + (PctTo - PctFrom) * f));
    Progress(p, ProgImg);
}
