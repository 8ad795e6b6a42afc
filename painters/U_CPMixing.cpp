// Kubelka-Munk mixing and layering over the engine's tables, and the stroke gain pre-test.
#include "painters/U_CPMixing.h"
#include "painters/U_CPPainter.h"
#include <cmath>

// Kubelka-Munk reflectance of a layer over a ground, with a = K/S + 1 and c standing for b *
// coth(b * T).
float KMLayer(float P, float Bg, float T) {
    const TCPTables& t = CPTables();
    const double e = t.Lin[CPDecodeIndex(Bg)];
    // Returns the ground after one trip through the tables and keeps T = 0 away from the 1 / T
    // below.
    if (T < 1e-4f) return CPEncodeLinear(e);
    const int i = CPDecodeIndex(P);
    const double a = double(t.KS[i]) + 1, b = t.KB[i], h = b * double(T);
    double c;
    // Past 9, coth(h) is 1 to about 3e-8. Below 0.001, 1 - E would lose its digits, so the series
    // 1/h + h/3, times b, takes over.
    if (h > 9)
        c = b;
    else if (h < 0.001)
        c = 1 / double(T) + b * h / 3;
    else {
        const double E = std::exp(-2 * h);
        c = b * (E + 1) / (1 - E);
    }
    return CPEncodeLinear((1 - e * (a - c)) / (a + c - e));
}

void KMMix(float& R, float& G, float& B, float PR, float PG, float PB, float T) {
    if (T <= 0) return;
    const int ci[3] = {CPDecodeIndex(R), CPDecodeIndex(G), CPDecodeIndex(B)};
    const int pi[3] = {CPDecodeIndex(PR), CPDecodeIndex(PG), CPDecodeIndex(PB)};
    double w = T;
    if (w < 1) {
        // The lighter colour weighs more: lc 0.15 and lp 1.15 turn T = 0.5 into 0.575 / 0.65,
        // about 0.88.
        const double lc = KMLightness(R, G, B), lp = KMLightness(PR, PG, PB);
        w = w * lp / ((1 - w) * lc + w * lp);
    }
    // Copies the paint exactly, without the rounding of the tables.
    if (w >= 1) {
        R = PR, G = PG, B = PB;
        return;
    }
    // Written as a negation so that a NaN amount also leaves the colour alone.
    if (!(w > 0)) return;
    const TCPTables& t = CPTables();
    float* ch[3] = {&R, &G, &B};
    for (int c = 0; c < 3; ++c) {
        // K/S ratios add linearly; the next line inverts (1 - d)^2 / (2d), so ks = 0.5 gives 1.5 -
        // sqrt(1.25), about 0.382.
        const double ks = (1 - w) * double(t.KS[ci[c]]) + w * double(t.KS[pi[c]]);
        *ch[c] = CPEncodeLinear(1 + ks - std::sqrt(ks * ks + 2 * ks));
    }
}

void KMRatios(float R, float G, float B, float& KR, float& KG, float& KB, float& L) {
    // The ratio table holds exactly (1 - d)^2 / (2d) of each clamped reflectance.
    const TCPTables& t = CPTables();
    L = float(KMLightness(R, G, B));
    KR = t.KS[CPDecodeIndex(R)];
    KG = t.KS[CPDecodeIndex(G)];
    KB = t.KS[CPDecodeIndex(B)];
}

// Inverts the layer formula for a paint of reflectance 0.5 (a = 1.25, b = 0.75) over black: X =
// 0.5 gives atanh(0.2727) / 0.75, about 0.373.
float OpacityToLoad(float X) {
    if (X >= 0.995f) return 40;
    if (X <= 0.01f) return 0.005f;
    const double x = X;
    return float(std::min(40.0, std::atanh(0.75 * x / (2 - 1.25 * x)) / 0.75));
}

float TPainter::StrokeGain(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB) {
    double a = St.Opacity;
    // Thins the opacity of dark strokes; the factor 2.22 is 1 / 0.45, so the thinning ends at luma
    // 0.45.
    if (St.ThinDarks > 0)
        a *= 1 - double(St.ThinDarks) * (1 - CPSmooth((0.299 * CR + 0.587 * CG + 0.114 * CB) * 2.2222222222222223));
    const int n = int(Pts.size());
    const float* cv[3] = {Cv[0]->data(), Cv[1]->data(), Cv[2]->data()};
    const float* rf[3] = {Ref[0]->data(), Ref[1]->data(), Ref[2]->data()};
    const double test[3] = {TestR, TestG, TestB};
    double gain = 0;
    int64_t samples = 0;
    for (int j = 0; j < n; ++j) {
        const TPointF p0 = Pts[size_t(std::max(j - 1, 0))], p1 = Pts[size_t(std::min(j + 1, n - 1))];
        float nx = -(p1.Y - p0.Y), ny = p1.X - p0.X;
        const float len = std::sqrt(nx * nx + ny * ny);
        // A single point or coinciding neighbours leave no direction; the three samples then fall
        // on practically one spot.
        if (len > 1e-6f) {
            const float k = 0.7f * Rad / len;
            nx *= k, ny *= k;
        }
        for (int s = -1; s <= 1; ++s) {
            const float x = Pts[size_t(j)].X + float(s) * nx, y = Pts[size_t(j)].Y + float(s) * ny;
            if (x < 0 || y < 0 || x >= float(W) || y >= float(H)) continue;
            const int ix = int(x), iy = int(y);
            // Recorded before the canvas is read, so a shadow's tile list covers this pixel.
            Touch(ix, iy);
            const size_t i = size_t(iy) * size_t(W) + size_t(ix);
            double before = 0, after = 0;
            for (int c = 0; c < 3; ++c) {
                const double v = LoadRelaxed(cv[c], i), r = rf[c][i];
                const double d0 = v - r, d1 = v + (test[c] - v) * a - r;
                before += d0 * d0, after += d1 * d1;
            }
            // 0.57735 is 1 / sqrt(3), which makes the distances RMS errors. Canvas 0.2, reference
            // and test 0.6 and a = 0.5 give 0.4 - 0.2 = 0.2, plus a bonus for bare canvas.
            gain += std::sqrt(before) * 0.57735 + double(BareW) * (1 - double(CovAt(i))) * a - std::sqrt(after) * 0.57735;
            ++samples;
        }
    }
    return samples ? float(gain / double(samples)) : 0.0f;
}
