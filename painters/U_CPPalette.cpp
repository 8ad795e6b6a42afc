/*
 * Turns a style's palette into a colour lookup table and reads colours back through it.
 * BuildMixLUT decodes the tubes, mixes them in pairs, then shifts every mix to each grid colour's
 * luminance and keeps the one nearest in Lab. CachedMixLUT holds the last table built, and
 * MixLUTAt interpolates in its Colors. PaletteKey has to cover every style field that BuildMixLUT
 * reads, or a changed style would get a stale table.
 */
#include "painters/U_CPPalette.h"
#include "core/U_ParallelFor.h"
#include "painters/U_CPTables.h"
#include "painters/U_CPToolkit.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

inline float Luma(double r, double g, double b) { return float(0.2126 * r + 0.7152 * g + 0.0722 * b); }

// The linear colour moved to luminance Y.
inline void MoveToLuminance(const float c[3], float Y, float out[3]) {
    const float L = Luma(c[0], c[1], c[2]);
    if (Y > L) {
        // Luma's weights sum to 1, so a step of f toward white lands on Y: L = 0.2 and Y = 0.6
        // give f = 0.5, and a channel of 0.1 becomes 0.55.
        const float f = float((double(Y) - L) / std::max(1e-6, 1.0 - double(L)));
        for (int k = 0; k < 3; ++k) out[k] = float(double(c[k]) + (1.0 - double(c[k])) * double(f));
    } else {
        const float f = float(double(Y) / std::max(1e-6, double(L)));
        for (int k = 0; k < 3; ++k) out[k] = float(double(c[k]) * double(f));
    }
}

}  // namespace

std::string PaletteKey(const TCPStyle& St) {
    std::string key = std::to_string(St.MixSteps) + "/" + (St.Divisionism > 0 ? "1" : "0") + "/";
    const int n = std::clamp(St.PaletteCount, 0, 16);
    char buf[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%.6X", unsigned(St.Palette[i]));
        key += buf;
    }
    return key;
}

void MatchLuminance(const float C[3], float Y, float& R, float& G, float& B) {
    float m[3];
    MoveToLuminance(C, Y, m);
    R = CPSrgbEncode(m[0]);
    G = CPSrgbEncode(m[1]);
    B = CPSrgbEncode(m[2]);
}

TPaletteLUT BuildMixLUT(const TCPStyle& St) {
    TPaletteLUT t;
    const int n = std::clamp(St.PaletteCount, 0, 16);
    if (n == 0) return t;
    for (int i = 0; i < n; ++i) {
        const uint32_t c = St.Palette[i];
        std::array<float, 3> tube;
        const uint32_t ch[3] = {(c >> 16) & 0xFFu, (c >> 8) & 0xFFu, c & 0xFFu};
        // The floor keeps the logarithms below finite; a zero channel would otherwise force every
        // geometric mix with that tube to zero.
        for (int k = 0; k < 3; ++k) tube[k] = std::max(0.004f, CPSrgbDecode(double(ch[k]) / 255.0));
        t.Tubes.push_back(tube);
    }
    // Each pair yields M - 1 mixtures, so M = 4 gives shares 0.75, 0.5 and 0.25, and M = 1 leaves
    // just the pure tubes.
    const int M = std::max(1, St.MixSteps);
    const bool linear = St.Divisionism > 0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            const auto& a = t.Tubes[size_t(i)];
            const auto& b = t.Tubes[size_t(j)];
            if (i == j) {
                t.Mixes.push_back(TMix{a[0], a[1], a[2], Luma(a[0], a[1], a[2]), i, i, 1.0f});
                continue;
            }
            for (int s = 1; s < M; ++s) {
                const float w = float(1.0 - double(s) / double(M));
                float c[3];
                for (int k = 0; k < 3; ++k) {
                    const double wi = w, wj = 1.0 - double(w);
                    // Weighted arithmetic mean or weighted geometric mean: equal shares of 0.04
                    // and 0.64 give 0.34 or 0.16.
                    c[k] = linear ? float(wi * a[k] + wj * b[k])
                                  : float(std::exp(wi * std::log(double(a[k])) + wj * std::log(double(b[k]))));
                }
                t.Mixes.push_back(TMix{c[0], c[1], c[2], Luma(c[0], c[1], c[2]), i, j, w});
            }
        }

    t.Colors.assign(size_t(kMixGridPoints) * 3, 0.0f);
    t.BestMix.assign(size_t(kMixGridPoints), 0);
    const std::vector<TMix>& mixes = t.Mixes;
    // Grid points are independent: any split gives the same table.
    ParallelForRange(0, kMixGridPoints, [&](int p0, int p1) {
        for (int p = p0; p < p1; ++p) {
            // Inverse of r*441 + g*21 + b: p = 500 gives r = 1, g = 2, b = 17.
            const int r = p / 441, g = (p / 21) % 21, b = p % 21;
            const float lin[3] = {CPSrgbDecode(double(r) / 20.0), CPSrgbDecode(double(g) / 20.0),
                                  CPSrgbDecode(double(b) / 20.0)};
            const float Y = Luma(lin[0], lin[1], lin[2]);
            float tL, tA, tB;
            RGBToLab(lin[0], lin[1], lin[2], tL, tA, tB);
            float best[3] = {lin[0], lin[1], lin[2]};
            int bestIdx = 0;
            double bestD = FLT_MAX;
            for (size_t m = 0; m < mixes.size(); ++m) {
                const float c[3] = {mixes[m].R, mixes[m].G, mixes[m].B};
                float moved[3];
                // With luminance matched first, a dark mix can still win for a light grid colour.
                MoveToLuminance(c, Y, moved);
                float L, A, B;
                RGBToLab(moved[0], moved[1], moved[2], L, A, B);
                const double dl = double(L) - tL, da = double(A) - tA, db = double(B) - tB;
                const double d = dl * dl + da * da + db * db;
                // Strictly smaller, so on a tie the mix built first wins.
                if (d < bestD) {
                    bestD = d;
                    bestIdx = int(m);
                    best[0] = moved[0];
                    best[1] = moved[1];
                    best[2] = moved[2];
                }
            }
            t.BestMix[size_t(p)] = bestIdx;
            for (int k = 0; k < 3; ++k) t.Colors[size_t(p) * 3 + size_t(k)] = CPSrgbEncode(best[k]);
        }
    }, 64);
    return t;
}

void MixLUTAt(const std::vector<float>& Colors, float R, float G, float B, float& OR, float& OG, float& OB) {
    const float v[3] = {std::clamp(R, 0.0f, 1.0f), std::clamp(G, 0.0f, 1.0f), std::clamp(B, 0.0f, 1.0f)};
    // This check also keeps the corner reads below inside the array.
    if (Colors.size() < size_t(kMixGridPoints) * 3) {
        OR = v[0];
        OG = v[1];
        OB = v[2];
        return;
    }
    int i[3];
    float f[3];
    for (int k = 0; k < 3; ++k) {
        const float s = v[k] * 20.0f;
        // The cap lets an input of 1 use cell 19 with fraction 1, so the upper corner is 20, the
        // last grid index.
        i[k] = std::min(19, int(s));
        f[k] = s - float(i[k]);
    }
    float o[3] = {0, 0, 0};
    for (int di = 0; di < 2; ++di)
        for (int dj = 0; dj < 2; ++dj)
            for (int dk = 0; dk < 2; ++dk) {
                // The eight corner weights sum to 1, so a uniform cell returns its own colour.
                const float w = (di ? f[0] : 1 - f[0]) * (dj ? f[1] : 1 - f[1]) * (dk ? f[2] : 1 - f[2]);
                const size_t p = size_t((i[0] + di) * 441 + (i[1] + dj) * 21 + (i[2] + dk)) * 3;
                for (int c = 0; c < 3; ++c) o[c] += Colors[p + size_t(c)] * w;
            }
    OR = o[0];
    OG = o[1];
    OB = o[2];
}

std::shared_ptr<const TPaletteLUT> CachedMixLUT(const TCPStyle& Style) {
    // Allocated once and not deleted, so no destructor runs on the cache at program exit.
    static std::string* key = new std::string;
    static std::shared_ptr<const TPaletteLUT>* table = new std::shared_ptr<const TPaletteLUT>;
    const std::string k = PaletteKey(Style);
    // Held through the build, so concurrent callers wait instead of building twice; BuildMixLUT
    // must therefore not take CacheLock itself.
    std::lock_guard<std::mutex> g(CacheLock());
    if (!*table || *key != k) {
        *table = std::make_shared<const TPaletteLUT>(BuildMixLUT(Style));
        *key = k;
    }
    // The pointer is copied before the lock is released, and a caller's copy keeps its table alive
    // after a replacement.
    return *table;
}
