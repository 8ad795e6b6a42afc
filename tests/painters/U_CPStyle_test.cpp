/*
 * Checks how painting styles are built: a default record, presets looked up by key or by effect
 * number, and the sliders that then rescale a preset. Most tests take a preset as the base, apply
 * sliders to a copy and recompute the expected fields from the untouched base, so they hold for
 * whatever base values a preset has. The preset table is the exception and pins literal values.
 * The palette and the map pointer are tested apart, because they have rules of their own: a fixed
 * capacity with a count, and a reference that copies share.
 */
#include "painters/U_CPStyle.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

namespace {

// Reads a field by its name, whatever its type, as a double. An unknown name fails the check but
// returns 0, so the calling test goes on.
double Field(const TCPStyle& s, const char* name) {
    double v = 0;
    EXPECT_TRUE(CPStyleField(s, name, v)) << name;
    return v;
}

TEST(CPStyle, TheDefaultRecord) {
    const TCPStyle d = CPDefaultStyle();
    EXPECT_EQ(d.Seed, 1);
    EXPECT_EQ(d.MixSteps, 4);
    EXPECT_EQ(d.Brush2, -1);
    EXPECT_EQ(d.PaletteCount, 0);
    EXPECT_EQ(d.VMap, nullptr);
    EXPECT_FLOAT_EQ(d.RMax, 40);
    EXPECT_FLOAT_EQ(d.Threshold, 0.07f);
    EXPECT_FLOAT_EQ(d.SwirlScale, 120);
    EXPECT_FLOAT_EQ(d.GroundB, 0.85f);
    for (uint32_t c : d.Palette) EXPECT_EQ(c, 0u);
}

TEST(CPStyle, KeysIgnoreCaseAndAnUnknownKeyGivesTheDefault) {
    const TCPStyle a = CPStyleByKey("Brellin"), b = CPStyleByKey("brellin"), c = CPStyleByKey("BRELLIN");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == c);
    EXPECT_FLOAT_EQ(a.RMax, 24);
    const TCPStyle u = CPStyleByKey("no such style"), d = CPDefaultStyle();
    // Equality alone would also pass if both records were zeroed, hence the literal values that
    // follow.
    EXPECT_TRUE(u == d);
    EXPECT_EQ(u.Seed, 1);
    EXPECT_EQ(u.MixSteps, 4);
    EXPECT_EQ(u.Brush2, -1);
    EXPECT_EQ(u.PaletteCount, 0);
}

TEST(CPStyle, EffectKeys) {
    // 599 and 700 lie outside the 600 to 612 span and give the same keys as its two ends, oil and
    // ombrevo.
    const std::pair<int, const char*> rows[] = {{507, "oil"},     {508, "modern"},  {600, "oil"},     {601, "brellin"},
                                                {604, "fintrel"}, {606, "trennor"}, {611, "ombrevo"}, {612, "ombrevo"},
                                                {599, "oil"},     {700, "ombrevo"}};
    for (const auto& [e, k] : rows) EXPECT_EQ(CPEffectKey(e), k) << e;
}

TEST(CPStyle, ThreeFieldsOfEveryPreset) {
    struct Row {
        const char* key;
        int tubes;
        uint32_t firstTube;
        const char* f[3];
        double v[3];
    };
    // Expected values as the painter's notes give them.
    const Row rows[] = {
        {"oil", 0, 0, {"Contrast", "ShadowB", "LightTint"}, {0.12, 0.5, 0.1}},
        {"ombrevo", 12, 0xF6F0DE, {"Pointed", "Veduta", "RuledLines"}, {0.7, 2, 1.25}},
        {"brellin", 11, 0xF5C518, {"Brush", "Vortex", "SwirlScale"}, {2, 1, 150}},
        {"quasmir", 10, 0xFFF7E8, {"MinLen", "Contrast", "CapEnd"}, {1.5, -0.1, 0.8}},
        {"dovrane", 10, 0x2E4A7C, {"Hatch", "HatchSpacing", "DefaultWeight"}, {4, 1.1, 5}},
        {"fintrel", 10, 0xFFF6E0, {"SeedJitter", "Divisionism", "Underpaint"}, {1, 1, 12}},
        {"ostrevin", 9, 0xF2E8D0, {"Vignette", "Highlights", "GroundR"}, {0.6, 1, 0.36}},
        {"halvick", 9, 0xFFE45C, {"RMax", "Glow", "Brush2"}, {55, 0.45, 4}},
        {"moraval", 11, 0xF2C12E, {"MixSteps", "WeaveSize", "Simplify"}, {1, 6, 60}},
        {"trennor", 0, 0, {"AngleJitter", "EdgeStop", "Thickness"}, {45, 0.28, 1.2}},
        {"ulmarro", 11, 0xFBF6EA, {"Flecks", "FleshG", "SwirlScale"}, {0.7, 0.72, 35}},
        {"kestabe", 10, 0xF4F0E4, {"MaxLen", "LightSplit", "ShadowTint"}, {12, 0.35, 0.7}},
        {"abstract", 15, 0xF4F0E2, {"Planes", "PlaneMin", "Facets"}, {16, 30, 3}},
        {"modern", 15, 0xF4F0E2, {"Cubist", "CubistRound", "PlaneGrow"}, {0.48, 1, 8}},
    };
    // A preset added without a row here stops the test, so the table stays complete.
    ASSERT_EQ(CPPresetKeys().size(), std::size(rows));
    for (const Row& r : rows) {
        const TCPStyle s = CPStyleByKey(r.key);
        EXPECT_EQ(s.PaletteCount, r.tubes) << r.key;
        // A preset with 0 tubes has no first colour to compare; its row holds 0 only as a filler.
        if (r.tubes) {
            EXPECT_EQ(s.Palette[0], r.firstTube) << r.key;
        }
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(float(Field(s, r.f[i])), float(r.v[i])) << r.key << " " << r.f[i];
        EXPECT_EQ(s.VMap, nullptr);
    }
    // The last tube sits at PaletteCount - 1, so index 10 of 11 and 11 of 12 reveal a dropped or
    // shifted entry that the first tube would not.
    EXPECT_EQ(CPStyleByKey("moraval").Palette[10], 0x4A2E24u);
    EXPECT_EQ(CPStyleByKey("ombrevo").Palette[11], 0x28241Fu);
    // Only fintrel divides colour and jitters its seeds.
    for (const std::string& k : CPPresetKeys()) {
        const TCPStyle s = CPStyleByKey(k);
        EXPECT_EQ(s.Divisionism == 1 && s.SeedJitter == 1, k == "fintrel") << k;
    }
}

TEST(CPStyle, SetPaletteKeepsAtMostSixteenAndLeavesTheRest) {
    TCPStyle s = CPDefaultStyle();
    std::vector<uint32_t> twenty;
    // Counting from i + 1 keeps every colour distinct and none 0, so a cleared entry cannot pass
    // for a kept one.
    for (uint32_t i = 0; i < 20; ++i) twenty.push_back(0x010101u * (i + 1));
    CPSetPalette(s, twenty);
    EXPECT_EQ(s.PaletteCount, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.Palette[i], twenty[i]);
    // A shorter palette overwrites only its own entries. Slots 3 to 15 still hold the earlier
    // colours, so PaletteCount, not the content, tells which are in use.
    CPSetPalette(s, {0xFF0000, 0x00FF00, 0x0000FF});
    EXPECT_EQ(s.PaletteCount, 3);
    EXPECT_EQ(s.Palette[2], 0x0000FFu);
    for (int i = 3; i < 16; ++i) EXPECT_EQ(s.Palette[i], twenty[i]) << i;
}

TEST(CPStyle, AllSlidersAtFifty) {
    for (const char* key : {"oil", "halvick", "fintrel"}) {
        const TCPStyle p = CPStyleByKey(key);
        TCPStyle s = p;
        CPApplySliders(s, 50, 50, 50, 50, 50);
        // Large brushes are scaled down, but by no more than 0.52. For halvick, RMax 55 gives 9 /
        // 55 = 0.16, so c is 0.52, k is 0.52 * 1.297 = 0.674 and RMax ends near 37.1.
        const double c = std::max(0.52, std::min(1.0, 9.0 / p.RMax)), k = c * std::pow(2.0, 15.0 / 40.0);
        EXPECT_FLOAT_EQ(s.RMax, float(p.RMax * k)) << key;
        // The inner cast repeats the rounding to float between the two scalings; the floor of 1
        // comes last.
        EXPECT_FLOAT_EQ(s.RMin, float(std::max(1.0, double(float(p.RMin * k)) * std::pow(1.6, -0.5)))) << key;
        EXPECT_FLOAT_EQ(s.Threshold, float(p.Threshold * std::pow(2.5, -0.5))) << key;
        EXPECT_FLOAT_EQ(s.DetailFocus, float(p.DetailFocus * (1 - 0.35))) << key;
        EXPECT_EQ(s.Vivid, 0.0f);
        // Exact comparison from here on where 50 is the neutral position: those fields must come
        // back unchanged, not merely close.
        EXPECT_EQ(s.Expressive, p.Expressive);
        EXPECT_EQ(s.Saturation, p.Saturation);
        EXPECT_EQ(s.ShadowTint, p.ShadowTint);
        EXPECT_EQ(s.JitterH, p.JitterH);
        EXPECT_EQ(s.Divisionism, p.Divisionism);
        EXPECT_FLOAT_EQ(s.Relief, p.Relief * 1.4f) << key;
        EXPECT_FLOAT_EQ(s.Specular, p.Specular * 1.4f) << key;
        EXPECT_EQ(s.CanvasWeave, p.CanvasWeave);
    }
}

TEST(CPStyle, SliderEnds) {
    const TCPStyle p = CPStyleByKey("oil");
    TCPStyle fine = p;
    CPApplySliders(fine, 0, 100, 50, 50, 50);
    EXPECT_EQ(fine.RMin, 1.0f);  // floored at one unit
    TCPStyle coarse = p;
    CPApplySliders(coarse, 35, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(coarse.Threshold, float(p.Threshold * std::pow(2.5, 0.5)));
    // Moves a quarter of the way from the preset's value towards 1, so it cannot pass 1 when the
    // preset lies within 0 to 1.
    EXPECT_FLOAT_EQ(coarse.DetailFocus, float(p.DetailFocus + (1 - p.DetailFocus) * 0.25));
    EXPECT_FLOAT_EQ(coarse.Vivid, -0.6f);
    EXPECT_EQ(coarse.Saturation, 1.0f);
    EXPECT_EQ(coarse.ShadowTint, 0.0f);
    EXPECT_EQ(coarse.Relief, 0.0f);
    EXPECT_EQ(coarse.CanvasWeave, 0.0f);
    TCPStyle loud = CPStyleByKey("kestabe");
    CPApplySliders(loud, 50, 50, 100, 100, 100);
    EXPECT_FLOAT_EQ(loud.Vivid, 1.0f);
    EXPECT_FLOAT_EQ(loud.Expressive, 1.0f);  // 0.6 * 2 capped
    // The preset's relief of 0.4 becomes 1.96; unlike Expressive, it is not capped at 1.
    EXPECT_FLOAT_EQ(loud.Relief, 0.4f * 4.9f);
    EXPECT_FLOAT_EQ(loud.CanvasWeave, 1.6f);
    // Out-of-range sliders are clamped first.
    TCPStyle a = p, b = p;
    CPApplySliders(a, -20, 140, 300, -1, 101);
    CPApplySliders(b, 0, 100, 100, 0, 100);
    EXPECT_TRUE(a == b);
}

TEST(CPStyle, TheFineLayerOfEffect600) {
    // The values fit a ramp from 70 to 100 on the second slider: 85 gives 15 / 30 = 0.5. At 40 the
    // result stays 0 instead of going negative, and effect 601 gets no fine layer even at 100.
    EXPECT_EQ(CPStyleForEffect(600, 35, 70, 50, 50, 50).FineLayer, 0.0f);
    EXPECT_EQ(CPStyleForEffect(600, 35, 40, 50, 50, 50).FineLayer, 0.0f);
    EXPECT_FLOAT_EQ(CPStyleForEffect(600, 35, 85, 50, 50, 50).FineLayer, 0.5f);
    EXPECT_EQ(CPStyleForEffect(600, 35, 100, 50, 50, 50).FineLayer, 1.0f);
    EXPECT_EQ(CPStyleForEffect(601, 35, 100, 50, 50, 50).FineLayer, 0.0f);
}

TEST(CPStyle, CopyingAStyleSharesTheCityMapReference) {
    TCPStyle s = CPStyleByKey("ombrevo");
    // Supplies only a distinct address. No map is ever built there, so neither copying nor the
    // sliders may read through VMap.
    alignas(8) static char storage[8];
    s.VMap = reinterpret_cast<TVedutaMap*>(storage);
    const TCPStyle copy = s;
    EXPECT_EQ(copy.VMap, s.VMap);
    TCPStyle tuned = copy;
    CPApplySliders(tuned, 10, 20, 30, 40, 50);
    EXPECT_EQ(tuned.VMap, s.VMap);
}

}  // namespace
