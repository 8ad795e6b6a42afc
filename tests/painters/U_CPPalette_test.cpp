/*
 * Checks how a palette of sRGB colours becomes a lookup table that recolours a picture with tube
 * mixtures. A style's palette, step count and divisionism form the key, BuildMixLUT turns the same
 * settings into tubes, mixtures and grid colours, and MixLUTAt interpolates between the grid
 * entries. Expected colours are recomputed here in double precision with a separate pair of
 * transfer curves, so the table is not compared with its own arithmetic.
 */
#include "painters/U_CPPalette.h"
#include "painters/U_CPToolkit.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {

// The sRGB curve to linear light; Encode is its inverse. Luminance and mixing are only meaningful
// on the linear values.
double Decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double Encode(double t) { return t <= 0.0031308 ? 12.92 * t : 1.055 * std::pow(t, 1 / 2.4) - 0.055; }

TCPStyle WithPalette(std::vector<uint32_t> colors, int steps, float divisionism = 0) {
    TCPStyle s = CPDefaultStyle();
    CPSetPalette(s, colors);
    s.MixSteps = steps;
    s.Divisionism = divisionism;
    return s;
}

TEST(CPPalette, Key) {
    // The key reads steps, divisionism flag, then six hex digits per colour. The zero padding
    // keeps the joined colours unambiguous, and a divisionism of 0.5 counts as 1.
    EXPECT_EQ(PaletteKey(WithPalette({0xF6F0DE, 0x28241F}, 4)), "4/0/F6F0DE28241F");
    EXPECT_EQ(PaletteKey(WithPalette({0x00000A}, 2, 0.5f)), "2/1/00000A");
    EXPECT_EQ(PaletteKey(CPDefaultStyle()), "4/0/");
}

TEST(CPPalette, NoPaletteGivesTheEmptyTable) {
    const TPaletteLUT t = BuildMixLUT(CPDefaultStyle());
    EXPECT_TRUE(t.Empty());
    EXPECT_TRUE(t.BestMix.empty() && t.Mixes.empty() && t.Tubes.empty());
    float r, g, b;
    MixLUTAt(t.Colors, 0.3f, 1.4f, -1, r, g, b);  // guarded: the clamped colour back
    EXPECT_EQ(r, 0.3f);
    EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(b, 0.0f);
}

TEST(CPPalette, MixCountAndStepsZeroActAsOne) {
    const std::vector<uint32_t> five = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808080};
    for (int M : {1, 2, 4}) {
        const TPaletteLUT t = BuildMixLUT(WithPalette(five, M));
        // Five tubes give 10 pairs, each with M - 1 inner shares: 5, 15 and 35 mixtures for M = 1,
        // 2 and 4.
        EXPECT_EQ(int(t.Mixes.size()), 5 + 5 * 4 / 2 * (M - 1)) << M;
        EXPECT_EQ(t.Colors.size(), size_t(kMixGridPoints) * 3);
        EXPECT_EQ(t.BestMix.size(), size_t(kMixGridPoints));
    }
    const TPaletteLUT zero = BuildMixLUT(WithPalette(five, 0)), one = BuildMixLUT(WithPalette(five, 1));
    ASSERT_EQ(zero.Mixes.size(), 5u);
    // Equal indices mark a pure tube, so zero steps must leave the five tubes unmixed.
    for (const TMix& m : zero.Mixes) EXPECT_EQ(m.I, m.J);
    EXPECT_EQ(zero.Colors, one.Colors);
    // Order: for each i the pure tube, then its mixtures with j > i, shares 1 - s/M.
    const TPaletteLUT four = BuildMixLUT(WithPalette({0xFF0000, 0x0000FF}, 4));
    ASSERT_EQ(four.Mixes.size(), 5u);
    EXPECT_EQ(four.Mixes[0].I, 0);
    EXPECT_EQ(four.Mixes[0].W, 1.0f);
    EXPECT_EQ(four.Mixes[1].J, 1);
    EXPECT_FLOAT_EQ(four.Mixes[1].W, 0.75f);
    EXPECT_FLOAT_EQ(four.Mixes[3].W, 0.25f);
    EXPECT_EQ(four.Mixes[4].I, 1);
    EXPECT_EQ(four.Mixes[4].J, 1);
}

TEST(CPPalette, BlackIsATubeOfPointZeroZeroFour) {
    const TPaletteLUT t = BuildMixLUT(WithPalette({0x000000, 0xFFFFFF}, 2));
    ASSERT_EQ(t.Tubes.size(), 2u);
    // Black decodes to 0 and is raised to this floor. At 0 a geometric mean with black would be
    // black at any share; with the floor, half black and half white gives about 0.063.
    for (float c : t.Tubes[0]) EXPECT_EQ(c, 0.004f);
    for (float c : t.Tubes[1]) EXPECT_EQ(c, 1.0f);
    // The geometric mix of black and white at half share: sqrt(0.004).
    ASSERT_EQ(t.Mixes.size(), 3u);
    EXPECT_NEAR(t.Mixes[1].R, std::sqrt(0.004), 1e-6);
    EXPECT_NEAR(t.Mixes[1].Y, std::sqrt(0.004), 1e-6);
}

TEST(CPPalette, AOneTubePaletteMovesThatTubeToEveryGridLuminance) {
    const uint32_t tube = 0x3366CC;
    const TPaletteLUT t = BuildMixLUT(WithPalette({tube}, 4));
    const double c[3] = {std::max(0.004, Decode(0x33 / 255.0)), std::max(0.004, Decode(0x66 / 255.0)),
                         std::max(0.004, Decode(0xCC / 255.0))};
    const double L = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    // These indices cover black (0), the darkest blue step (1), a cyan (220), middle grey (4630),
    // white (9260), full red (8820) and full green (420).
    for (int p : {0, 1, 220, 4630, 9260, 441 * 20, 21 * 20}) {
        EXPECT_EQ(t.BestMix[p], 0);
        // The index is 441r + 21g + b with each coordinate from 0 to 20, so blue runs fastest and
        // one step is 0.05 in encoded colour.
        const int r = p / 441, g = (p / 21) % 21, b = p % 21;
        const double Y = 0.2126 * Decode(r / 20.0) + 0.7152 * Decode(g / 20.0) + 0.0722 * Decode(b / 20.0);
        for (int k = 0; k < 3; ++k) {
            // Both branches land on luminance Y exactly, because luminance is linear in the
            // channels. The first reaches white at Y = 1, the second black at Y = 0. Neither
            // divides by zero: Y > L implies L < 1, and the floor keeps L at 0.004 or more.
            const double moved = Y > L ? c[k] + (1 - c[k]) * (Y - L) / (1 - L) : c[k] * Y / L;
            EXPECT_NEAR(t.Colors[3 * p + k], Encode(moved), 2e-6) << p << " " << k;
        }
    }
}

TEST(CPPalette, MatchLuminanceMovesTowardWhiteOrScales) {
    const float c[3] = {0.2f, 0.1f, 0.05f};
    const double L = 0.2126 * 0.2 + 0.7152 * 0.1 + 0.0722 * 0.05;
    float r, g, b;
    MatchLuminance(c, 0.5f, r, g, b);
    // L is about 0.1177, so a target of 0.5 goes 0.433 of the way to white and red rises from 0.2
    // to about 0.547 before encoding.
    const double f = (0.5 - L) / (1 - L);
    EXPECT_NEAR(r, Encode(0.2 + 0.8 * f), 1e-6);
    EXPECT_NEAR(b, Encode(0.05 + 0.95 * f), 1e-6);
    MatchLuminance(c, 0.05f, r, g, b);
    EXPECT_NEAR(g, Encode(0.1 * 0.05 / L), 1e-6);
}

TEST(CPPalette, LookupAtTheWhiteCornerIsTheLastEntry) {
    const TPaletteLUT t = BuildMixLUT(CPStyleByKey("ostrevin"));
    float r, g, b;
    MixLUTAt(t.Colors, 1, 1, 1, r, g, b);
    // Entry 9260 is the last of 21 * 21 * 21, so there is no upper neighbour to blend with. Exact
    // equality also demands that no trace of another entry gets in.
    EXPECT_EQ(r, t.Colors[9260 * 3 + 0]);
    EXPECT_EQ(g, t.Colors[9260 * 3 + 1]);
    EXPECT_EQ(b, t.Colors[9260 * 3 + 2]);
    MixLUTAt(t.Colors, 0, 0, 0, r, g, b);
    EXPECT_EQ(r, t.Colors[0]);
    // A point on a grid colour gives that entry; halfway between two gives their mean.
    MixLUTAt(t.Colors, 0.25f, 0.5f, 0.75f, r, g, b);
    // The three inputs times 20 are 5, 10 and 15, giving p = 2430. A blue of 0.775 lies at 15.5,
    // midway between p and p + 1.
    const int p = 5 * 441 + 10 * 21 + 15;
    EXPECT_FLOAT_EQ(g, t.Colors[3 * p + 1]);
    MixLUTAt(t.Colors, 0.25f, 0.5f, 0.775f, r, g, b);
    EXPECT_NEAR(b, 0.5 * (t.Colors[3 * p + 2] + t.Colors[3 * (p + 1) + 2]), 1e-6);
}

TEST(CPPalette, DivisionismChangesTheKeyAndTheMixes) {
    const std::vector<uint32_t> pal = {0xE0362A, 0x2F5DC0, 0xFFD83D};
    const TCPStyle geo = WithPalette(pal, 4), lin = WithPalette(pal, 4, 1);
    EXPECT_NE(PaletteKey(geo), PaletteKey(lin));
    const TPaletteLUT a = BuildMixLUT(geo), b = BuildMixLUT(lin);
    ASSERT_EQ(a.Mixes.size(), b.Mixes.size());
    EXPECT_EQ(a.Mixes[0].R, b.Mixes[0].R);  // pure tubes agree
    const TMix& ga = a.Mixes[2];  // tube 0 and 1 at half share
    const TMix& la = b.Mixes[2];
    EXPECT_FLOAT_EQ(la.B, 0.5f * (a.Tubes[0][2] + a.Tubes[1][2]));
    EXPECT_FLOAT_EQ(ga.B, float(std::sqrt(double(a.Tubes[0][2]) * a.Tubes[1][2])));
    // A geometric mean lies below the arithmetic one wherever the two tubes differ in a channel,
    // hence the strict comparison.
    EXPECT_LT(ga.Y, la.Y);  // geometric mixing darkens, as pigments do
    EXPECT_NE(a.Colors, b.Colors);
}

TEST(CPPalette, TheCacheBuildsOncePerKey) {
    const TCPStyle s = CPStyleByKey("kestabe");
    const auto a = CachedMixLUT(s), b = CachedMixLUT(s);
    // Comparing pointers proves that the table is shared; equal contents would also pass if it had
    // been built twice.
    EXPECT_EQ(a.get(), b.get());
    const auto c = CachedMixLUT(CPStyleByKey("brellin"));
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(a->Mixes.size(), 10u + 45u * 3u);  // the first table stays valid for its holders
}

}  // namespace
