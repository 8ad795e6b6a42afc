/*
 * Tests the colour maths of the palette transfer without the effect runner: OKLab conversion,
 * clustering, lightness quantiles, and building and applying the table. Samples are packed red,
 * green, blue bytes, while the pixels given to ApplyPaletteTransferLUT are in blue, green, red,
 * alpha order. The table tests share two photo samples, loaded once for the suite and only read
 * afterwards.
 */
#include "effects/photo/U_PaletteTransfer.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include <QImage>
#include <gtest/gtest.h>
#include <cmath>

namespace {

TSampleBytes PhotoSample(const char* name) {
    QImage img(QString(QL_TESTDATA_DIR "/photos/") + name);
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_FALSE(img.isNull()) << name;
    auto s = GetPaletteSample(gfx::Image::FromQImage(img), 0);
    return *s;
}

// Adds three bytes per sample, so the default of 50 gives the 150 bytes that the clustering test
// passes on.
TSampleBytes Solid(int r, int g, int b, int n = 50) {
    TSampleBytes s;
    for (int i = 0; i < n; ++i) s.insert(s.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    return s;
}

// The table's output for one opaque colour.
void Map(const TTransferTable& t, int r, int g, int b, int out[3], float amount = 1) {
    // The pixel goes in blue first and is read back in reverse, so out holds red, green, blue.
    // Full alpha keeps premultiplication out of the result.
    uint8_t px[4] = {uint8_t(b), uint8_t(g), uint8_t(r), 255}, o[4] = {};
    ApplyPaletteTransferLUT(t, px, o, 1, amount);
    out[0] = o[2];
    out[1] = o[1];
    out[2] = o[0];
}

class PaletteTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        src_ = new TSampleBytes(PhotoSample("chelsea.png"));
        ref_ = new TSampleBytes(PhotoSample("coffee.png"));
    }
    static void TearDownTestSuite() {
        delete src_;
        delete ref_;
    }
    static TSampleBytes* src_;
    static TSampleBytes* ref_;
};
TSampleBytes* PaletteTable::src_ = nullptr;
TSampleBytes* PaletteTable::ref_ = nullptr;

TEST(OKLab, RoundTripAndKnownValues) {
    const TLab w = LinearToOKLab(1, 1, 1);
    EXPECT_NEAR(w.L, 1.0, 1e-4);
    EXPECT_NEAR(w.A, 0.0, 1e-4);
    EXPECT_NEAR(w.B, 0.0, 1e-4);
    const TLab red = LinearToOKLab(1, 0, 0);  // published reference: (0.6279554, 0.2248631, 0.1258463)
    EXPECT_NEAR(red.L, 0.6279554, 1e-5);
    EXPECT_NEAR(red.A, 0.2248631, 1e-5);
    EXPECT_NEAR(red.B, 0.1258463, 1e-5);
    double r, g, b;
    EXPECT_TRUE(OKLabToLinear(red.L, red.A, red.B, r, g, b));
    EXPECT_NEAR(r, 1, 1e-6);
    EXPECT_NEAR(g, 0, 1e-6);
    // The return value tells whether the colour fits into sRGB; the round trip of pure red above
    // must still count as inside.
    EXPECT_FALSE(OKLabToLinear(0.5, 0.4, 0, r, g, b));  // far outside sRGB
    EXPECT_NEAR(LinearToSRGB(SRGBToLinear(0.5)), 0.5, 1e-12);
    // Values outside 0 to 1 are clamped to the nearer end.
    EXPECT_EQ(LinearToSRGB(-1), 0);
    EXPECT_EQ(LinearToSRGB(2), 1);
}

TEST(ClusterPalette, CountsAndSizes) {
    // One colour: one cluster of weight 1, however many are asked for.
    const std::vector<TLab> one = BytesToLab(Solid(200, 30, 40).data(), 150);
    TGroups g = ClusterPalette(one, 16, 12);
    ASSERT_EQ(g.C.size(), 1u);
    EXPECT_DOUBLE_EQ(g.W[0], 1.0);
    // An empty sample gives no clusters instead of failing.
    EXPECT_TRUE(ClusterPalette({}, 5, 0).C.empty());
    // Three distinct colours in unequal numbers.
    TSampleBytes s = Solid(255, 0, 0, 10);
    const TSampleBytes s2 = Solid(0, 0, 255, 30), s3 = Solid(0, 255, 0, 60);
    s.insert(s.end(), s2.begin(), s2.end());
    s.insert(s.end(), s3.begin(), s3.end());
    g = ClusterPalette(BytesToLab(s.data(), s.size()), 3, 0);
    ASSERT_EQ(g.C.size(), 3u);
    // The order of the clusters is not part of the check, so the weights are sorted first. The
    // counts 10, 30 and 60 out of 100 become 0.1, 0.3 and 0.6.
    std::vector<double> w = g.W;
    std::sort(w.begin(), w.end());
    EXPECT_DOUBLE_EQ(w[0], 0.1);
    EXPECT_DOUBLE_EQ(w[1], 0.3);
    EXPECT_DOUBLE_EQ(w[2], 0.6);
}

TEST(LightnessQuantiles, Interpolates) {
    std::vector<TLab> s;
    for (int i = 0; i <= 32; ++i) s.push_back({i / 32.0, 0, 0});
    // The input is in falling order, so the function has to sort it itself. With 33 values and 17
    // quantiles, quantile j lands on sorted position 2j: j = 4 reads position 8, which holds 8 /
    // 32 = 0.25.
    std::reverse(s.begin(), s.end());
    const std::vector<double> q = LightnessQuantiles(s);
    ASSERT_EQ(q.size(), 17u);
    for (int j = 0; j <= 16; ++j) EXPECT_NEAR(q[j], j / 16.0, 1e-12);
    // With a single sample even the last quantile is that sample.
    EXPECT_DOUBLE_EQ(LightnessQuantiles({{0.3, 0, 0}})[16], 0.3);
}

TEST_F(PaletteTable, ShapeAndPaletteSizes) {
    std::vector<uint32_t> pal;
    // The expected sizes run evenly from 2 to 16 swatches: slider 50 gives 2 + 14 * 50 / 100 = 9.
    for (auto [colors, expect] : {std::pair{0, 2}, {50, 9}, {100, 16}}) {
        const TTransferTable t = BuildPaletteTransferLUT(*src_, *ref_, colors, 50, 50, 50, pal);
        ASSERT_EQ(t.size(), size_t(kTransferTableSize));
        EXPECT_EQ(int(pal.size()), expect) << colors;
        for (float v : t) ASSERT_TRUE(v >= 0 && v <= 1);
        // Swatches ordered by lightness (approximately by sRGB luma here).
        auto luma = [](uint32_t c) { return 0.3 * ((c >> 16) & 255) + 0.59 * ((c >> 8) & 255) + 0.11 * (c & 255); };
        EXPECT_LT(luma(pal.front()), luma(pal.back()));
        // Swatches are plain 0x00RRGGBB words with the top byte left at zero.
        for (uint32_t c : pal) EXPECT_EQ(c >> 24, 0u);
    }
}

TEST_F(PaletteTable, EmptySamplesGiveNoTable) {
    // Starts with two entries to show that a failed build empties the list instead of leaving old
    // swatches in it.
    std::vector<uint32_t> pal{1, 2};
    EXPECT_TRUE(BuildPaletteTransferLUT({}, *ref_, 50, 50, 50, 50, pal).empty());
    EXPECT_TRUE(pal.empty());
    // Two bytes are less than one three-byte sample, so this counts as empty too.
    EXPECT_TRUE(BuildPaletteTransferLUT(*src_, TSampleBytes{1, 2}, 50, 50, 50, 50, pal).empty());
}

TEST_F(PaletteTable, SaturationZeroGivesGreys) {
    std::vector<uint32_t> pal;
    const TTransferTable t = BuildPaletteTransferLUT(*src_, *ref_, 50, 50, 50, 0, pal);
    // Steps of 15 land exactly on 0 and 255, giving 18 values per channel and 5832 colours. One
    // level of difference between channels is left for rounding.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                int o[3];
                Map(t, r, g, b, o);
                ASSERT_LE(std::abs(o[0] - o[1]), 1) << r << "," << g << "," << b;
                ASSERT_LE(std::abs(o[1] - o[2]), 1) << r << "," << g << "," << b;
            }
}

TEST_F(PaletteTable, WhiteStaysWhite) {
    std::vector<uint32_t> pal;
    // Lightness kept (tone 0): white has no room for chroma, so the gamut search gives white back.
    for (int sat : {0, 50, 100}) {
        const TTransferTable t = BuildPaletteTransferLUT(*src_, *ref_, 50, 50, 0, sat, pal);
        int o[3];
        Map(t, 255, 255, 255, o);
        for (int c = 0; c < 3; ++c) EXPECT_GE(o[c], 254) << "sat " << sat;
        Map(t, 0, 0, 0, o);
        for (int c = 0; c < 3; ++c) EXPECT_LE(o[c], 1) << "sat " << sat;
    }
    // A picture moved toward its own colours keeps its white point at full tone too.
    const TTransferTable self = BuildPaletteTransferLUT(*ref_, *ref_, 50, 50, 100, 50, pal);
    int o[3];
    Map(self, 255, 255, 255, o);
    for (int c = 0; c < 3; ++c) EXPECT_GE(o[c], 254);
}

TEST_F(PaletteTable, AmountZeroIsIdentityAndTransparentIsCopied) {
    std::vector<uint32_t> pal;
    const TTransferTable t = BuildPaletteTransferLUT(*src_, *ref_, 50, 50, 50, 50, pal);
    std::vector<uint8_t> px;
    // The product wraps at 256 (i = 37 gives 259, stored as 3), which scatters the third channel.
    // These 256 opaque pixels fill bytes 0 to 1023; the transparent pixel follows at 1024 and the
    // half transparent one at 1028.
    for (int i = 0; i < 256; ++i) px.insert(px.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255});
    px.insert(px.end(), {9, 8, 7, 0});   // transparent, not zero: copied bit for bit
    px.insert(px.end(), {40, 60, 80, 128});
    // Prefilled with 0xAB, so pixels that are skipped instead of copied show up in the comparison.
    std::vector<uint8_t> out(px.size(), 0xAB);
    ApplyPaletteTransferLUT(t, px.data(), out.data(), int(px.size() / 4), 0.f);
    for (size_t i = 0; i < 256 * 4; ++i) ASSERT_EQ(out[i], px[i]) << i;
    for (size_t i = 256 * 4; i < 257 * 4; ++i) EXPECT_EQ(out[i], px[i]);
    // With partial alpha, one level may be lost to rounding even at amount 0.
    for (size_t i = 257 * 4; i < 258 * 4; ++i) EXPECT_LE(std::abs(out[i] - px[i]), 1);
    // A full-strength pixel with alpha stays premultiplied.
    ApplyPaletteTransferLUT(t, px.data(), out.data(), int(px.size() / 4), 1.f);
    // 128 is the alpha of that pixel, and a premultiplied colour may not exceed it.
    for (int c = 0; c < 3; ++c) EXPECT_LE(out[257 * 4 + c], 128);
}

TEST_F(PaletteTable, ShortTableLeavesDestinationAlone) {
    // One entry short of a full table. The call must refuse it and leave the sevens in out
    // untouched.
    const TTransferTable t(kTransferTableSize - 1, 0.5f);
    uint8_t px[4] = {1, 2, 3, 255}, out[4] = {7, 7, 7, 7};
    ApplyPaletteTransferLUT(t, px, out, 1, 1.f);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[3], 7);
}

TEST_F(PaletteTable, OneColourReferenceGivesOneSwatchAndPullsTowardIt) {
    std::vector<uint32_t> pal;
    const TTransferTable t = BuildPaletteTransferLUT(*src_, Solid(30, 90, 200), 100, 50, 50, 50, pal);
    // Slider 100 asks for 16 colours, but identical samples can form just one cluster. Its colour
    // passes through OKLab and back, hence the tolerance of 1.
    ASSERT_EQ(pal.size(), 1u);
    EXPECT_NEAR(int((pal[0] >> 16) & 255), 30, 1);
    EXPECT_NEAR(int((pal[0] >> 8) & 255), 90, 1);
    EXPECT_NEAR(int(pal[0] & 255), 200, 1);
    int o[3];
    Map(t, 120, 120, 120, o);  // a mid grey turns blue
    EXPECT_GT(o[2], o[0] + 10);
}

TEST_F(PaletteTable, BuildIsDeterministic) {
    std::vector<uint32_t> p1, p2;
    // Compares the float tables for exact equality, so even a change in the order of summation or
    // a random start in the clustering could fail here.
    EXPECT_EQ(BuildPaletteTransferLUT(*src_, *ref_, 40, 60, 70, 30, p1),
              BuildPaletteTransferLUT(*src_, *ref_, 40, 60, 70, 30, p2));
    EXPECT_EQ(p1, p2);
}

}  // namespace
