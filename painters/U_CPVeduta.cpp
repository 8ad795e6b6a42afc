// The city-view map and the painter's city-view grading and salience.
#include "painters/U_CPVeduta.h"
#include "effects/photo/U_PaletteTransfer.h"
#include "painters/U_CPColor.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPResample.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

// Grades the painter's scene toward the look of city views and marks where fine detail matters.
// CreateV2 measures a reduced copy of the picture and leaves a tone curve and, when the transfer
// yields one, a colour table in a TVedutaMap. Veduta2Grade sends each scene pixel through that
// curve, the table, the hue ceilings below and a shadow term. Veduta2Regions turns luminance edges
// of Src into the salience plane SalP; it does nothing while SkyP is empty, so the grading, which
// fills SkyP, has to run first.
const float VedutaHueSatCap[25] = {0.80f, 0.62f, 0.58f, 0.62f, 0.60f, 0.52f, 0.46f, 0.42f, 0.40f,
                                   0.38f, 0.36f, 0.36f, 0.36f, 0.38f, 0.40f, 0.40f, 0.38f, 0.34f,
                                   0.32f, 0.32f, 0.36f, 0.46f, 0.60f, 0.74f, 0.80f};

namespace {

// A copy of Img reduced to at most Long pixels on its long side (each side at least 2).
TOPImage AtMost(const TOPImage& Img, int Long) {
    int w, h;
    VedutaReducedSize(Img.W, Img.H, Long, w, h);
    return w == Img.W && h == Img.H ? Img : DownsampleImage(Img, w, h);
}

// Smoothstep from 0 at a to 1 at b; a and b must differ. Callers write 1 - Ss(...) for a falling
// edge.
inline float Ss(float a, float b, float x) {
    const float t = (x - a) / (b - a);
    return t <= 0 ? 0.0f : t >= 1 ? 1.0f : t * t * (3 - 2 * t);
}
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

}  // namespace

// 1600 x 900 with Long 800 gives 800 x 450; the product is formed in double, so large sides cannot
// overflow an int. The floor of 2 applies only when reducing: a small picture keeps even a side of
// 1.
void VedutaReducedSize(int W, int H, int Long, int& RW, int& RH) {
    const int l = std::max(W, H);
    RW = W, RH = H;
    if (l <= Long) return;
    RW = std::max(2, platform::RoundI(double(W) * Long / l));
    RH = std::max(2, platform::RoundI(double(H) * Long / l));
}

float TVedutaMap::Tone(float C) const {
    const float t = std::clamp((C - Lo) * Scale, 0.0f, 1.0f);
    return float(std::pow(double(t), double(Gam)));
}

std::unique_ptr<TVedutaMap> TVedutaMap::CreateV2(const TOPImage& AImg, bool ARegions) {
    auto m = std::make_unique<TVedutaMap>();
    m->Ver = 2;
    m->Regions = ARegions;
    // An empty picture or a short pixel buffer yields a usable map: W and H stay 0, the table
    // stays empty and the curve keeps its defaults, which only clamp to 0..1.
    if (AImg.W < 1 || AImg.H < 1 || AImg.Px.size() < size_t(AImg.W) * size_t(AImg.H) * 3) return m;
    const TOPImage work = AtMost(AImg, 800);
    m->W = work.W, m->H = work.H;
    const size_t n = size_t(m->W) * size_t(m->H);
    m->Sky.assign(n, 0), m->Water.assign(n, 0), m->Far.assign(n, 0), m->Sure.assign(n, 0);
    // Tone curve from the luminance percentiles.
    std::vector<int64_t> hist(256, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &work.Px[3 * i];
        // Px holds blue, green, red, so index 2 is the red value.
        const float l = Luma(float(p[2]) / 255.0f, float(p[1]) / 255.0f, float(p[0]) / 255.0f);
        ++hist[size_t(std::min(255, int(l * 255.0f)))];
    }
    // The lowest of 256 luminance levels at which the running count reaches the share Q of all
    // pixels.
    auto percentile = [&](double Q) {
        int64_t run = 0;
        for (int i = 0; i < 256; ++i) {
            run += hist[size_t(i)];
            if (Q * double(n) <= double(run)) return float(i / 255.0);
        }
        return 1.0f;
    };
    const float p01 = percentile(0.01), p50 = percentile(0.5), p99 = percentile(0.99);
    m->Lo = float(0.6 * p01);
    // The white point is taken no lower than 0.95, so a dim picture is not stretched to full
    // brightness. With p01 = 0.1 and p99 = 0.9, Lo is 0.06 and Scale is 0.97 / 0.89, about 1.09.
    m->Scale = float(0.97 / std::max(0.2, std::max(double(p99), 0.95) - m->Lo));
    // Held off 0 and 1 because the next step divides by its logarithm.
    const double mid = std::clamp((double(p50) - m->Lo) * m->Scale, 0.05, 0.95);
    // The exponent that would bring the median to 0.35, held to 0.93..1 so it can only brighten,
    // and only slightly. A median of 0.3 asks for 0.87 and gets 0.93; a median of 0.5 asks for
    // 1.51 and gets 1.
    m->Gam = float(std::clamp(std::log(0.35) / std::log(mid), 0.93, 1.0));
    // The colour table: the toned sample against the reference colours.
    const TOPImage sample = AtMost(work, 200);
    const size_t ns = size_t(sample.W) * size_t(sample.H);
    TSampleBytes src(ns * 3);
    // The sample passes through the finished tone curve, because Veduta2Grade looks the table up
    // with toned colours; Lo, Scale and Gam must be set by now. The index 2 - c also turns the B,
    // G, R pixels into R, G, B like the references.
    for (size_t i = 0; i < ns; ++i)
        for (int c = 0; c < 3; ++c)
            src[i * 3 + size_t(c)] = uint8_t(platform::RoundI(255.0 * m->Tone(float(sample.Px[3 * i + 2 - size_t(c)]) / 255.0f)));
    TSampleBytes ref;
    ref.reserve(size_t(kVedutaSkyRefs + kVedutaWaterRefs + kVedutaLandRefs) * 3);
    ref.insert(ref.end(), VedutaSkyRefColors, VedutaSkyRefColors + kVedutaSkyRefs * 3);
    ref.insert(ref.end(), VedutaWaterRefColors, VedutaWaterRefColors + kVedutaWaterRefs * 3);
    ref.insert(ref.end(), VedutaLandRefColors, VedutaLandRefColors + kVedutaLandRefs * 3);
    std::vector<uint32_t> palette;
    TTransferTable t = BuildPaletteTransferLUT(src, ref, 100, 35, 40, 45, palette);
    // A result of any other size leaves Table empty, and the grading then skips the lookup.
    if (t.size() == size_t(kTransferTableSize)) m->Table.assign(t.begin(), t.end());
    return m;
}

float TVedutaMap::At(std::span<const float> P, float FX, float FY) const {
    if (W < 1 || H < 1 || P.size() < size_t(W) * size_t(H)) return 0;
    // Pixel centres lie at half steps: with W = 800, FX = 0.5 gives X = 399.5, an equal mix of
    // columns 399 and 400.
    const float X = std::clamp(FX * float(W) - 0.5f, 0.0f, float(W - 1));
    const float Y = std::clamp(FY * float(H) - 0.5f, 0.0f, float(H - 1));
    const int x0 = int(X), y0 = int(Y), x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
    const float ax = X - float(x0), ay = Y - float(y0);
    auto v = [&](int x, int y) { return P[size_t(y) * W + x]; };
    return (v(x0, y0) * (1 - ax) + v(x1, y0) * ax) * (1 - ay) + (v(x0, y1) * (1 - ax) + v(x1, y1) * ax) * ay;
}

void TransferLUTAt(std::span<const float> LUT, float R, float G, float B, float& R2, float& G2, float& B2) {
    int i[3];
    float f[3];
    const float in[3] = {R, G, B};
    for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(in[c], 0.0f, 1.0f) * 32.0f;
        // The cell index stops at 31 so that its upper corner, 32, still exists. An input of 1
        // becomes cell 31 with fraction 1. LUT must hold all 33 x 33 x 33 x 3 values; its size is
        // not checked here.
        i[c] = std::min(31, int(v));
        f[c] = v - float(i[c]);
    }
    float out[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        const int dr = k >> 2, dg = (k >> 1) & 1, db = k & 1;
        const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        const size_t e = ((size_t(i[0] + dr) * 33 + size_t(i[1] + dg)) * 33 + size_t(i[2] + db)) * 3;
        for (int c = 0; c < 3; ++c) out[c] += w * LUT[e + size_t(c)];
    }
    R2 = out[0], G2 = out[1], B2 = out[2];
}

void TPainter::Veduta2Grade() {
    const TVedutaMap* M = St.VMap;
    if (!M) return;
    const float K = St.VPalette;
    SkyP.assign(size_t(N), 0.0f);
    WatP.assign(size_t(N), 0.0f);
    const bool table = St.VTable > 0 && M->Table.size() == size_t(kTransferTableSize);
    const float vt = St.VTable, satCap = St.VSatCap, shadow = St.VShadow;
    // Bands are inclusive, hence y1 + 1. Each pixel touches only its own index, so the bands are
    // independent.
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
            float T[3] = {M->Tone(Scene[0][j]), M->Tone(Scene[1][j]), M->Tone(Scene[2][j])};
            if (table) {
                float t[3];
                TransferLUTAt(M->Table, T[0], T[1], T[2], t[0], t[1], t[2]);
                for (int c = 0; c < 3; ++c) T[c] = T[c] + (t[c] - T[c]) * vt;
            }
            float h, s, v;
            RGBToHSV(T[0], T[1], T[2], h, s, v);
            float hd = 360.0f * h;
            // Deep reds and oranges darken.
            v = v * (1 - K * 0.14f * Ss(0.45f, 0.70f, s) * (1 - Ss(12, 22, std::fabs(hd - 18))));
            // A soft knee from 60 % of the hue's saturation ceiling.
            const int jj = std::clamp(int(hd / 15), 0, 23);
            // Hue 40 lies in cell 2 with f = 0.67, so its ceiling is about 0.61 times satCap. Hue
            // 360 uses cell 23 with f = 1, and the last entry equals the first, so red has no
            // seam.
            const float f = hd / 15 - float(jj);
            const float cap = (VedutaHueSatCap[jj] * (1 - f) + VedutaHueSatCap[jj + 1] * f) * satCap;
            const float w = 0.6f * cap;
            // Above w the saturation bends toward cap without passing it: with cap = 0.5 and K =
            // 1, 0.5 becomes 0.3 + 0.2 tanh(1), about 0.45. The test cap > w avoids dividing by
            // zero when satCap is 0.
            if (s > w && cap > w) s = s + (w + (cap - w) * std::tanh((s - w) / (cap - w)) - s) * K;
            else if (s > w) s = s + (w - s) * K;
            // Greens toward yellow-green.
            hd = hd - K * 0.3f * (hd - 75) * Ss(75, 100, hd) * (1 - Ss(140, 170, hd));
            HSVToRGB(hd / 360.0f, s, v, T[0], T[1], T[2]);
            const float Y = Luma(T[0], T[1], T[2]);
            // One factor for all three channels darkens without shifting the hue. With shadow = 1,
            // Y = 0.175 loses 0.03 and k is about 0.83; from 0.35 up nothing changes. The floor of
            // 0.001 guards the division for black.
            const float k = std::max(0.0f, Y - shadow * 0.06f * (1 - Ss(0, 0.35f, Y))) / std::max(Y, 0.001f);
            for (int c = 0; c < 3; ++c) Scene[c][j] = T[c] * k;
        }
    });
}

void TPainter::Veduta2Regions() {
    if (SkyP.empty() || St.VFine <= 0) return;
    const size_t n = size_t(N);
    TCPPlane L(n);
    for (size_t j = 0; j < n; ++j) L[j] = Luma(Src[0][j], Src[1][j], Src[2][j]);
    // The blur must be complete before the rows are split up, since each band reads L up to ds
    // rows beyond its own.
    GaussBlur(L, W, H, 2.5f * U, Team);
    const int ds = std::max(1, platform::RoundI(2.0 * double(U)));
    SalP.resize(n);
    const float fine = St.VFine;
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            const size_t up = size_t(std::max(0, y - ds)) * W, dn = size_t(std::min(H - 1, y + ds)) * W;
            for (int x = 0; x < W; ++x) {
                const size_t row = size_t(y) * W;
                const float gx = L[row + size_t(std::min(W - 1, x + ds))] - L[row + size_t(std::max(0, x - ds))];
                const float gy = L[dn + size_t(x)] - L[up + size_t(x)];
                // A luminance difference up to 0.07 gives 0, 0.125 gives half of fine, and 0.18 or
                // more gives all of it.
                SalP[row + size_t(x)] = fine * Ss(0.07f, 0.18f, std::sqrt(gx * gx + gy * gy));
            }
        }
    });
}
