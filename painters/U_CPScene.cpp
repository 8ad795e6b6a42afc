// Scene analysis of the classic painter: skin mask, simplification (flat planes or edge-aware
// smoothing), light split, glow, the palette mixing table and the colour grading.
#include "painters/U_CPColor.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPPlaneMap.h"
#include <cmath>

namespace {
// Smooth step with clamped input: 0.25 gives 0.156, 0.5 stays 0.5, and the slope is zero at both
// ends.
inline float Sm(float t) {
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3.0f - 2.0f * t);
}
inline float Clamp01(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }
// The weights add up to 1, so a grey has its own value as luma and the saturation steps below
// leave it unchanged.
inline float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }
}  // namespace

// Works in place on Scene, each step taking what the previous one left, so changing the order
// changes the picture. The skin mask and the flat planes read Src instead. Blurs stand between the
// parallel loops because they need the whole plane finished. Band ends are inclusive, hence y1 +
// 1.
void TPainter::BuildScene() {
    const size_t n = size_t(N);
    // 1. Skin mask.
    if (St.FleshCalm > 0 || St.FleshTint > 0) {
        // Flesh is sized only when a skin setting needs it; the grading tests for an empty mask
        // before indexing.
        Flesh.resize(n);
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
                float h, s, v;
                RGBToHSV(Src[0][j], Src[1][j], Src[2][j], h, s, v);
                float hd = 360.0f * h;
                // Hue is a circle: 350 degrees becomes -10, which is 22 from the centre at 12
                // instead of 338.
                if (hd > 180) hd -= 360;
                // The hue counts fully up to 20 degrees from 12 and not at all from 38 on; at 41
                // degrees e is 0.5.
                const float e = Sm((std::fabs(hd - 12.0f) + 12.0f - 32.0f) / 18.0f);
                // The factors multiply, so one failed test rejects the pixel. Saturation has to
                // lie between a rise at 0.08 to 0.18 and a fall at 0.75 to 0.9, and brightness
                // fades in from 0.2 to 0.35.
                Flesh[j] = (1 - e) * Sm((s - 0.08f) / 0.1f) * (1 - Sm((s - 0.75f) / 0.15f)) * Sm((v - 0.2f) / 0.15f);
            }
        });
        GaussBlur(Flesh, W, H, 8 * U, Team);
        // The gain makes up for what the blur took from solid areas: 0.59 and above returns to
        // full, 0.4 becomes 0.68, and isolated specks stay weak.
        for (float& f : Flesh) f = std::min(1.0f, 1.7f * f);
    }
    // 2. The scene starts as the source.
    for (int c = 0; c < 3; ++c) Scene[c] = Src[c];
    // 3. Simplification: planes take precedence over the edge-aware filter.
    if (St.Planes > 0) {
        BuildPlanes();
    } else if (St.Simplify > 0) {
        float* pl[3] = {Scene[0].data(), Scene[1].data(), Scene[2].data()};
        DomainTransform(std::span<float* const>(pl, 3), W, H, St.Simplify * U, St.SimplifyRange, Team);
    }
    // 4, 5. City view.
    if (St.VTexture > 0) VedutaTexture();
    if (St.Veduta == 1)
        VedutaGrade();
    else if (St.Veduta == 2)
        Veduta2Grade();
    // 6. Light split: local contrast becomes a saturating step of at most 0.18 each way.
    if (St.LightSplit > 0) {
        // Luma is kept in its own plane because the loop below overwrites Scene.
        TCPPlane lum(n);
        for (size_t j = 0; j < n; ++j) lum[j] = Luma(Scene[0][j], Scene[1][j], Scene[2][j]);
        const TCPPlane blur = GaussBlurred(lum, W, H, 30 * U, Team);
        const float k = St.LightSplit;
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
                const float d = lum[j] - blur[j];
                const float t = float(std::tanh(double(d) / 0.06));
                // Swaps the deviation d for 0.18 * t in proportion to k. With k = 1, d = 0.06
                // grows to 0.137 and d = 0.3 shrinks to 0.18, so faint contrast is raised and
                // strong contrast held back. The three channels get the same shift, which keeps
                // their differences until the clamp acts.
                for (int c = 0; c < 3; ++c) Scene[c][j] = Clamp01(Scene[c][j] + k * (0.18f * t - d));
            }
        });
    }
    // 7. Glow: a screen blend with the light colour where the scene is bright.
    if (St.Glow > 0) {
        TCPPlane bloom(n);
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
                const float b = Sm((Luma(Scene[0][j], Scene[1][j], Scene[2][j]) - 0.45f) / 0.55f);
                // Luma up to 0.45 adds nothing, and squaring favours the brightest parts: 0.725
                // gives 0.5 and then 0.25.
                bloom[j] = b * b;
            }
        });
        GaussBlur(bloom, W, H, 60 * U, Team);
        const float light[3] = {St.LightR, St.LightG, St.LightB};
        const float g = St.Glow;
        ParFor(H, [&](int y0, int y1) {
            for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
                // The cap at 1 keeps the screen factor below from turning negative for light
                // colours within 0 to 1. A scene value of 0.5 with x = 0.4 and light 1 becomes 1 -
                // 0.5 * 0.6 = 0.7.
                const float x = std::min(1.0f, 2.5f * g * bloom[j]);
                for (int c = 0; c < 3; ++c) Scene[c][j] = 1 - (1 - Scene[c][j]) * (1 - x * light[c]);
            }
        });
    }
    // 8. The palette table, shared through the one cache; a painter keeps its copy when another replaces it.
    Pal = CachedMixLUT(St);
    // 9. Grading.
    const TCPStyle& s = St;
    const float shadow[3] = {s.ShadowR, s.ShadowG, s.ShadowB}, light[3] = {s.LightR, s.LightG, s.LightB};
    const float skin[3] = {s.FleshR, s.FleshG, s.FleshB};
    // Subtracting a tint colour's own luma leaves an offset with zero luma, so tinting moves the
    // colour but not the brightness, apart from clamping.
    const float lShadow = Luma(shadow[0], shadow[1], shadow[2]), lLight = Luma(light[0], light[1], light[2]);
    const float lSkin = Luma(skin[0], skin[1], skin[2]);
    const bool hasFlesh = !Flesh.empty();
    const bool palette = Pal && !Pal->Colors.empty() && s.Expressive > 0;
    ParFor(H, [&](int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t j = size_t(y) * W + x;
                float v[3] = {Scene[0][j], Scene[1][j], Scene[2][j]};
                if (s.Contrast != 0)
                    for (float& c : v) c = c + (Sm(c) - c) * s.Contrast;
                if (s.Gamma != 1)
                    for (float& c : v) c = float(std::pow(double(std::max(c, 0.0f)), double(s.Gamma)));
                if (s.ShadowTint > 0 || s.LightTint > 0) {
                    const float Y = Luma(v[0], v[1], v[2]);
                    // The squared weights keep the tints apart: at Y = 0.8 the shadow weight is
                    // 0.04 and the light weight 0.64.
                    const float ks = s.ShadowTint * (1 - Y) * (1 - Y), kl = s.LightTint * Y * Y;
                    for (int c = 0; c < 3; ++c)
                        v[c] = Clamp01(v[c] + (shadow[c] - lShadow) * ks + (light[c] - lLight) * kl);
                }
                if (s.FleshTint > 0 && hasFlesh) {
                    const float k = s.FleshTint * Flesh[j];
                    for (int c = 0; c < 3; ++c) v[c] = Clamp01(v[c] + (skin[c] - lSkin) * k);
                }
                if (s.Vignette > 0) {
                    // Measured in the full picture, so a part shades like the same area of the whole.
                    const double px = ((double(x) + OffX) / FullW) * 2 - 1, py = ((double(y) + OffY) / FullH) * 2 - 1;
                    const double r = std::sqrt(px * px + py * py) / std::sqrt(2.0);
                    // r is 1 in the corners. Darkening starts near r = 0.18 and is complete from
                    // 0.75 on.
                    const float q = Sm(float((1.4 * r - 0.25) / 0.8));
                    const float m = 1 - s.Vignette * q;
                    for (float& c : v) c *= m;
                }
                if (s.Saturation != 1) {
                    const float Y = Luma(v[0], v[1], v[2]);
                    for (float& c : v) c = Clamp01(Y + (c - Y) * s.Saturation);
                }
                if (s.SkyLift > 0 || s.CoolShift > 0) {
                    // Measures how far blue exceeds red, reaching full strength at a difference of
                    // 0.2; other pixels skip the sky step.
                    const float t = Clamp01(5 * (v[2] - v[0]));
                    if (t > 0) {
                        // The lift fades out at luma 0.72 so that bright skies stay as they are.
                        // It is the same for each channel, so the blue minus green used next is
                        // unaffected.
                        const float w = s.SkyLift * t * std::max(0.0f, 0.72f - Luma(v[0], v[1], v[2]));
                        v[0] += w, v[1] += w, v[2] += w;
                        const float a = s.CoolShift * t * (v[2] - v[1]);
                        v[1] = Clamp01(v[1] + 0.6f * a);
                        v[2] = Clamp01(v[2] - 0.3f * a);
                    }
                }
                if (s.ChromaLimit > 0) {
                    const float Y = Luma(v[0], v[1], v[2]);
                    const float c = std::sqrt((v[0] - Y) * (v[0] - Y) + (v[1] - Y) * (v[1] - Y) + (v[2] - Y) * (v[2] - Y));
                    if (c > 0.0001f) {
                        // Soft limit: with ChromaLimit 0.2, a chroma of 0.1 becomes 0.092 and 0.6
                        // becomes 0.199. The test above keeps greys from dividing by zero.
                        const float k = s.ChromaLimit * float(std::tanh(double(c / s.ChromaLimit))) / c;
                        for (float& e : v) e = Clamp01(Y + (e - Y) * k);
                    }
                }
                if (palette) {
                    float p[3];
                    MixLUTAt(Pal->Colors, v[0], v[1], v[2], p[0], p[1], p[2]);
                    for (int c = 0; c < 3; ++c) v[c] = v[c] + (p[c] - v[c]) * s.Expressive;
                }
                // Comes after the palette mix, so it also acts on the mixed colours; -1 would give
                // grey.
                if (s.Vivid != 0) {
                    const float Y = Luma(v[0], v[1], v[2]);
                    for (float& c : v) c = Clamp01(Y + (c - Y) * (s.Vivid + 1));
                }
                // Stored without a final clamp, and some steps above do not clamp either, so
                // readers of Scene must expect values outside 0 to 1.
                Scene[0][j] = v[0], Scene[1][j] = v[1], Scene[2][j] = v[2];
            }
    });
}

// Replaces the scene with flat regions, each in its mean source colour, and hands the labels on to
// the cubist step when that is on.
void TPainter::BuildPlanes() {
    // Centre of the full picture in this part's own pixels: a 1000 x 800 picture with offset 300,
    // 100 gives 200, 300. With half, the full half diagonal, it ties a crop to the geometry of the
    // whole.
    const float cx = FullW / 2 - OffX, cy = FullH / 2 - OffY;
    const float half = float(std::sqrt(double(FullW) * FullW + double(FullH) * FullH) / 2);
    const float* src[3] = {Src[0].data(), Src[1].data(), Src[2].data()};
    TPlaneMap map;
    const float cell = St.PlaneCell * U, minSide = St.PlaneMin * U;
    // PlaneMin is a side length while the map takes its square: a side of 20 pixels gives 400.
    BuildPlaneMap(src, W, H, cell, St.Planes, minSide * minSide, 6 * U, St.PlaneSoft * U, Team, map, cx, cy, half,
                  St.PlaneGrow);
    ParFor(H, [&](int y0, int y1) {
        for (size_t j = size_t(y0) * W; j < size_t(y1 + 1) * W; ++j) {
            // Means holds three values per region, so label 5 reads entries 15 to 17.
            const size_t l = size_t(map.Labels[j]) * 3;
            for (int c = 0; c < 3; ++c) Scene[c][j] = map.Means[l + size_t(c)];
        }
    });
    if (St.Cubist <= 0) return;
    TPlaneMap fine;
    if (St.Features > 0) {
        const float fm = 0.25f * St.PlaneMin * U;
        // The finer map uses 0.6 of the cell size and a quarter of the minimum side, so a
        // sixteenth of the area. It shares the centre and half diagonal with the main map.
        BuildPlaneMap(src, W, H, 0.6f * cell, 0.6f * St.Planes, fm * fm, 4 * U, 0.5f * St.PlaneSoft * U, Team, fine,
                      cx, cy, half, St.PlaneGrow);
    }
    // With Features at zero, fine is still as constructed, so BuildCubist has to cope with labels
    // from a map that was not built.
    BuildCubist(map.Labels, map.Count, fine.Labels);
}
