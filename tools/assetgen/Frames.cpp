// Picture frames: wooden, gilt, painted and mat mouldings with mitred corners around a transparent
// opening. Each side is shaded from its cross-section profile, lit from the upper left.
#include "tools/assetgen/AssetGen.h"

#include <algorithm>
#include <cmath>

namespace ag {

namespace {

// Selects both the profile and the colouring in MakeFrame. A new value needs a case in both
// switches, or its profile is flat zero.
enum class Mat { Wood, Gilt, Painted, MatBoard };

struct Style {
    Mat mat;
    // The result is in pixels: 0.11 on a 1000 x 800 frame gives 88.
    float border;  // share of the shorter side
    RGB base, dark;
    // Used as a divisor, so a gilt style must not have 0 here; 14 puts a bead about every 71 px.
    int beads;     // ornament beads per 1000 px along the moulding (gilt)
};

// Cross-section height at s (0 outer edge .. 1 inner edge) and its slope.
float Profile(Mat m, float s) {
    // MakeFrame uses the slope of this curve to light the surface, while the height itself matters
    // only to the gilt colouring.
    switch (m) {
        case Mat::Gilt:
            // A ridge at 0.22, a hollow at 0.5, a second ridge at 0.82, then a drop to the
            // opening. The beads in MakeFrame are centred on the same 0.22, so move both together.
            return 0.5f * Smooth(0.0f, 0.12f, s) + 0.35f * std::exp(-std::pow((s - 0.22f) / 0.07f, 2.0f)) -
                   0.3f * std::exp(-std::pow((s - 0.5f) / 0.15f, 2.0f)) +
                   0.3f * std::exp(-std::pow((s - 0.82f) / 0.06f, 2.0f)) - 0.4f * Smooth(0.9f, 1.0f, s);
        case Mat::Wood:
            // The sine runs from 0 to pi between 0.25 and 0.85, which gives one rounded hump.
            return 0.6f * Smooth(0.0f, 0.2f, s) + 0.25f * std::sin(3.14159f * Smooth(0.25f, 0.85f, s)) -
                   0.5f * Smooth(0.86f, 1.0f, s);
        case Mat::Painted:
            return 0.4f * Smooth(0.0f, 0.1f, s) - 0.25f * std::exp(-std::pow((s - 0.45f) / 0.2f, 2.0f)) +
                   0.2f * std::exp(-std::pow((s - 0.85f) / 0.05f, 2.0f)) - 0.3f * Smooth(0.92f, 1.0f, s);
        case Mat::MatBoard:
            // A thin dark frame outside, a flat board, a bevel into the opening.
            return s < 0.22f ? 0.5f * std::sin(3.14159f * s / 0.22f) : -0.6f * Smooth(0.93f, 1.0f, s);
    }
    return 0;
}

}  // namespace

// The index must be 0 to 9, as the style table is read without a range check. Colour and alpha
// come back as separate images of the same size.
FrameParts MakeFrame(int index, int w, int h, uint32_t seed) {
    FrameParts out;
    out.colour = QImage(w, h, QImage::Format_RGB888);
    out.alpha = QImage(w, h, QImage::Format_Grayscale8);
    if (index == 8) {  // the borderless frame: nothing at all
        out.colour.fill(QColor(128, 128, 128));
        out.alpha.fill(0);
        return out;
    }
    // Styles are picked by position, so entries 0 and 8 must stay in place to keep the others on
    // their numbers. A border of 0 gives alpha 0 everywhere, so the divisions by B further down
    // are not reached.
    static const Style styles[10] = {
        {Mat::Wood, 0, {}, {}, 0},
        {Mat::Wood, 0.11f, Hex(0x8a5a32), Hex(0x4a2a14), 0},        // 1 walnut
        {Mat::Gilt, 0.12f, Hex(0xd4aa55), Hex(0x6b4a1c), 14},       // 2 gilt
        {Mat::Painted, 0.10f, Hex(0x2f4a44), Hex(0x1a2a27), 0},     // 3 painted green
        {Mat::Wood, 0.09f, Hex(0xc89a62), Hex(0x8a6238), 0},        // 4 light oak
        {Mat::Gilt, 0.13f, Hex(0xc9a04c), Hex(0x4a3514), 10},       // 5 ornate gilt
        {Mat::MatBoard, 0.16f, Hex(0xf2eee4), Hex(0x2a211b), 0},    // 6 mat board in a thin frame
        {Mat::Painted, 0.08f, Hex(0x7a1f22), Hex(0x3a0e10), 0},     // 7 lacquered red
        {Mat::Wood, 0, {}, {}, 0},
        {Mat::Wood, 0.12f, Hex(0x3a2516), Hex(0x160c06), 0},        // 9 dark ebony-stained wood
    };
    const Style& st = styles[index];
    const float B = st.border * float(std::min(w, h));
    const float lx = -0.5f, ly = -0.6f, lz = 0.62f;
    ForRows(h, [&](int y) {
        uint8_t* crow = out.colour.scanLine(y);
        uint8_t* arow = out.alpha.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Distances to the left, right, top and bottom edges. The nearest edge owns the pixel,
            // which makes the mitre; ties go to the earlier one. In a 100 x 80 frame, pixel (5, 3)
            // has 5, 94, 3 and 76, so it belongs to the top with m = 3.
            float d[4] = {float(x), float(w - 1 - x), float(y), float(h - 1 - y)};
            int side = 0;
            for (int k = 1; k < 4; ++k)
                if (d[k] < d[side]) side = k;
            float m = d[side];
            // Fades over the last pixel before the opening: with B = 8.8, m = 8 gives 0.8, stored
            // as 204.
            float alpha = std::clamp(B - m, 0.0f, 1.0f);
            arow[x] = uint8_t(std::lround(alpha * 255.0f));
            if (alpha <= 0) {
                // A new QImage has uninitialised pixels, so the hidden ones get a neutral grey
                // too.
                crow[3 * x] = crow[3 * x + 1] = crow[3 * x + 2] = 128;
                continue;
            }
            float s = std::min(m / B, 1.0f);
            float along = (side < 2) ? float(y) : float(x);
            // Inward direction of this side.
            float ix = side == 0 ? 1.0f : (side == 1 ? -1.0f : 0.0f);
            float iy = side == 2 ? 1.0f : (side == 3 ? -1.0f : 0.0f);
            const float e = 0.004f;
            // Central difference, in height per border width rather than per pixel.
            float slope = (Profile(st.mat, s + e) - Profile(st.mat, s - e)) / (2 * e);
            float hgt = Profile(st.mat, s);
            // Ornament beads on gilt mouldings.
            float bump = 0.0f;
            if (st.mat == Mat::Gilt) {
                float zone = std::exp(-std::pow((s - 0.22f) / 0.06f, 2.0f));
                float period = 1000.0f / float(st.beads);
                float ph = along / period * 6.28318f;
                bump = zone * 0.5f * (0.5f + 0.5f * std::cos(ph));
                // The leaf pattern runs at half the bead frequency and slants with s. It changes
                // only hgt, so it shows in the wear and dirt colours and not in the lighting.
                float leaf = std::exp(-std::pow((s - 0.62f) / 0.12f, 2.0f)) *
                             std::sin(ph * 0.5f + 6.0f * s) * 0.25f;
                bump += leaf;
                hgt += bump;
                slope += zone * (-2.0f * (s - 0.22f) / (0.06f * 0.06f)) * 0.25f * (0.5f + 0.5f * std::cos(ph)) * 0.02f;
            }
            float tangentSlope = 0.0f;
            if (st.mat == Mat::Gilt) {
                float period = 1000.0f / float(st.beads);
                float zone = std::exp(-std::pow((s - 0.22f) / 0.06f, 2.0f));
                // Derivative of the bead height along the moulding. Multiplying by B turns it from
                // per pixel to per border width, the unit of slope, and 0.15 softens it.
                tangentSlope = -zone * 0.5f * 0.5f * std::sin(along / period * 6.28318f) * 6.28318f / period * B * 0.15f;
            }
            // Surface normal from the slopes across (inward) and along the moulding.
            float tx = side < 2 ? 0.0f : 1.0f, ty = side < 2 ? 1.0f : 0.0f;
            float k = 1.8f;
            // Dividing by B flattens the tilt on wider borders: twice the width halves it, as the
            // same profile is spread over twice the pixels.
            float nx = -(slope * ix + tangentSlope * tx) * k / B * 60.0f;
            float ny = -(slope * iy + tangentSlope * ty) * k / B * 60.0f;
            float inv = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
            nx *= inv;
            ny *= inv;
            float nz = inv;
            float diff = std::max(0.0f, nx * lx + ny * ly + nz * lz);
            // Specular with the viewer straight ahead.
            float hx = lx, hy = ly, hz = lz + 1.0f;
            float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
            float specular = std::pow(std::max(0.0f, (nx * hx + ny * hy + nz * hz) / hl), 30.0f);
            RGB c;
            // Measured in border widths, so the grain scales with the frame.
            float grainA = along / B, grainS = s;
            switch (st.mat) {
                case Mat::Wood: {
                    // Adding the side to the seed gives each length of wood its own grain, which
                    // then breaks at the mitres as in separate pieces.
                    float warp = 6.0f * Fbm(grainA * 0.15f, grainS * 2.0f, seed + uint32_t(side), 4);
                    float rings = 0.5f + 0.5f * std::sin((grainS * 9.0f + warp) * 3.14159f);
                    // Far finer across the moulding (120) than along it (6), which draws the noise
                    // out into long fibres.
                    float fine = 0.5f + 0.5f * Perlin(grainA * 6.0f, grainS * 120.0f, seed + 9);
                    c = Mix(st.dark, st.base, 0.35f + 0.45f * rings + 0.2f * fine);
                    c = c * (0.3f + 0.85f * diff) + RGB{1, 0.95f, 0.85f} * (0.25f * specular);
                    break;
                }
                case Mat::Gilt: {
                    // Height raises the wear value, so ridges tend to the bright base colour and
                    // hollows to the dark one.
                    float wear = Smooth(0.2f, 0.55f, Fbm(grainA * 1.5f, grainS * 6.0f, seed + 3, 4) + 0.3f * hgt);
                    RGB gold = Mix(st.dark, st.base, 0.3f + 0.7f * wear);
                    float bole = Smooth(0.45f, 0.6f, Fbm(grainA * 3.0f, grainS * 10.0f, seed + 5, 3)) *
                                 Smooth(0.2f, 0.5f, hgt + 0.3f);
                    gold = Mix(gold, Hex(0x8a3b22), 0.5f * bole);
                    // The edges are given high first: dirt grows as hgt falls from 0.1 to -0.3.
                    float dirt = Smooth(0.1f, -0.3f, hgt);
                    gold = Mix(gold, Hex(0x3a2c18), 0.6f * dirt);
                    float sparkle = 0.5f + 0.5f * Perlin(grainA * 20.0f, grainS * 60.0f, seed + 7);
                    c = gold * (0.25f + 0.8f * diff) + Hex(0xfff0c0) * (0.9f * specular * (0.6f + 0.4f * sparkle));
                    break;
                }
                case Mat::Painted: {
                    float streak = 0.5f + 0.5f * Fbm(grainA * 0.4f, grainS * 40.0f, seed + 11, 3);
                    RGB paint = Mix(st.dark, st.base, 0.55f + 0.45f * streak);
                    // The second factor keeps chips within 0.2 of either edge of the moulding.
                    float chip = Smooth(0.62f, 0.7f, Fbm(grainA * 2.0f, grainS * 5.0f, seed + 13, 4)) *
                                 Smooth(0.3f, 0.05f, std::min(s, 1.0f - s) + 0.1f);
                    paint = Mix(paint, Hex(0xb08a5a), chip);
                    c = paint * (0.3f + 0.8f * diff) + RGB{1, 1, 1} * (0.12f * specular);
                    break;
                }
                case Mat::MatBoard: {
                    // Must match the 0.22 in Profile, where the thin frame ends and the board
                    // begins.
                    if (s < 0.22f) {
                        float warp = 4.0f * Fbm(grainA * 0.2f, s * 8.0f, seed + 17, 3);
                        float rings = 0.5f + 0.5f * std::sin((s * 30.0f + warp) * 3.14159f);
                        c = Mix(st.dark, Hex(0x5a4030), 0.5f * rings) * (0.35f + 0.8f * diff) +
                            RGB{1, 1, 1} * (0.2f * specular);
                    } else {
                        // Uses x and y instead of the position along the side, so the board
                        // texture crosses the mitres without a seam.
                        float fib = 0.5f + 0.5f * Fbm(float(x) * 0.08f, float(y) * 0.08f, seed + 19, 3);
                        RGB board = st.base * (0.97f + 0.04f * fib);
                        // Same 0.93 at which Profile starts the bevel.
                        if (s > 0.93f) board = Hex(0xfbf8f0);  // cut bevel shows the white core
                        c = board * (0.55f + 0.5f * diff);
                        // The frame's lip throws a soft shadow onto the board.
                        c = c * (1.0f - 0.35f * Smooth(0.3f, 0.22f, s));
                    }
                    break;
                }
            }
            // Highlights can push a channel above 1, so clamp before narrowing to a byte.
            crow[3 * x] = uint8_t(std::clamp(int(std::lround(c.r * 255.0f)), 0, 255));
            crow[3 * x + 1] = uint8_t(std::clamp(int(std::lround(c.g * 255.0f)), 0, 255));
            crow[3 * x + 2] = uint8_t(std::clamp(int(std::lround(c.b * 255.0f)), 0, 255));
        }
    });
    return out;
}

}  // namespace ag
