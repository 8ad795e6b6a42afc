#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_EffectTypes.h"
#include "vector/U_VectorizeMerge.h"
#include <cmath>

using namespace vectorize;
using namespace vectest;

namespace {

std::vector<std::string> MergeRows(const std::vector<std::string>& rows, const std::vector<Rgb>& pal, int minArea,
                                   int palCount = -1) {
    TVectorizeRun run;
    MakeRun(run, rows, pal, palCount);
    run.MinArea = minArea;
    MergeSmallRegions(run);
    return RegionRows(run);
}

}  // namespace

TEST(VectorizeMerge, SmallRegionsMergeByColourAndSize) {
    const std::vector<std::string> three{"00000", "01110", "00000", "00000", "00000", "00000", "00000", "00000", "00000"};
    const std::vector<std::string> ten{"000000000000", "011111111110", "000000000000", "000000000000", "000000000000"};
    const std::vector<std::string> nine{"000000000000", "011111111100", "000000000000", "000000000000", "000000000000"};
    const std::vector<std::string> allTen(5, "000000000000");
    const std::vector<std::string> all3(9, "00000");
    struct Case { const char* what; std::vector<std::string> rows; Rgb other; int minArea, palCount; std::vector<std::string> expect; };
    const Rgb grey{100, 100, 100};
    const Case cases[] = {
        {"MinArea 1 does nothing", three, {255, 255, 255}, 1, -1, three},
        {"3 px merge across a far colour", three, {255, 255, 255}, 40, -1, all3},
        {"10 px stay beside a far colour", ten, {100, 176, 100}, 40, -1, ten},          // distance 152
        {"10 px merge within 150", ten, {100, 175, 100}, 40, -1, allTen},               // distance 150
        {"an accent of 10 px is not small at 30", ten, {100, 160, 100}, 30, 1, ten},
        {"an accent of 9 px is", nine, {100, 160, 100}, 30, 1, allTen},
        {"a base colour of 10 px is small at 30", ten, {100, 160, 100}, 30, -1, allTen},
    };
    for (const Case& c : cases) EXPECT_EQ(MergeRows(c.rows, {grey, c.other}, c.minArea, c.palCount), c.expect) << c.what;
}

TEST(VectorizeMerge, NeighbourChoice) {
    struct Case { const char* what; std::vector<std::string> rows; std::vector<Rgb> pal; int minArea; std::vector<std::string> expect; };
    const Rgb red{200, 0, 0}, green{0, 200, 0};
    const Case cases[] = {
        // Equal distances 40 either side: the left neighbour is met first in the scan.
        {"ties go to the neighbour met first", {"000012222", "000012222", "000012222"},
         {{100, 80, 100}, {100, 100, 100}, {100, 120, 100}}, 8, {"000002222", "000002222", "000002222"}},
        // The blue pixel is nearer than the green frame but holds 1 of 8 border pairs and its hue
        // is 120 degrees away: the frame is chosen.
        {"a differing neighbour under 60 % is passed over", {"00000", "01112", "00000"},
         {green, red, {0, 0, 200}}, 30, {"00000", "00000", "00000"}},
        // A dark red pixel does not differ: it is chosen, and the larger area's colour survives.
        {"the larger area's colour survives", {"00000", "01112", "00000"},
         {green, red, {150, 0, 0}}, 30, {"00000", "01111", "00000"}},
    };
    for (const Case& c : cases) EXPECT_EQ(MergeRows(c.rows, c.pal, c.minArea), c.expect) << c.what;
}

TEST(VectorizeMerge, ColourTests) {
    TVectorizeRun run;
    // Hues 0, 59 and 61 degrees at full saturation; a grey; a pale red.
    SetPalette(run, {{240, 0, 0}, {240, 236, 0}, {236, 240, 0}, {128, 128, 128}, {200, 150, 150}, {0, 0, 0}, {100, 0, 0}});
    EXPECT_FLOAT_EQ(PaletteHue(run, 1), 59.0f);
    EXPECT_FLOAT_EQ(PaletteHue(run, 2), 61.0f);
    EXPECT_FALSE(ColoursDiffer(run, 0, 1));
    EXPECT_TRUE(ColoursDiffer(run, 0, 2));
    // Saturated against unsaturated: by chromaticity.
    EXPECT_TRUE(ColoursDiffer(run, 0, 3));   // (0.996, 0) against (0.333, 0.333)
    EXPECT_FALSE(ColoursDiffer(run, 4, 3));
    EXPECT_FLOAT_EQ(LineDistance(run, 3, 3, 3), 0.0f);  // three identical colours
    EXPECT_FLOAT_EQ(LineDistance(run, 5, 6, 0), 0.0f);  // 240,0,0 on the extension of 0,0,0 - 100,0,0
    EXPECT_FLOAT_EQ(LineDistance(run, 5, 3, 3), 0.0f);  // c at b
    // Off the line: 128 in green and blue from the red axis, weighted by 2 and sqrt 3.
    EXPECT_NEAR(LineDistance(run, 5, 6, 3), std::sqrt(4.0 * 128 * 128 + 3.0 * 128 * 128), 0.01);
    EXPECT_FLOAT_EQ(PaletteDistance(run, 5, 6), float(std::sqrt(2.0 * 100 * 100)));
    EXPECT_FLOAT_EQ(PaletteSaturation(run, 0), 240.0f / 241.0f);
}

TEST(VectorizeMerge, StopsAfter64Passes) {
    // A wide region F of colour c0 and 70 one-column regions whose colours lie within 150 of c0
    // but more than 150 from each other, each nearer its right neighbour than its left one: each
    // pass merges only the column next to F, so the 64th pass leaves the last columns alone.
    const Rgb c0{128, 128, 128};
    auto dist = [](const Rgb& a, const Rgb& b) {
        return std::sqrt(double(ColourDistSq(a[0], a[1], a[2], b[0], b[1], b[2])));
    };
    std::vector<Rgb> pal{c0, {128, 203, 128}};
    double last = 1e9;
    while (pal.size() < 71) {
        const Rgb& prev = pal.back();
        Rgb best{};
        double bestD = 0;
        for (int r = 0; r < 256; ++r)
            for (int g = 0; g < 256; ++g) {
                const Rgb c{r, g, 128};
                // Near grey and not saturated, so no two of them differ.
                const float sum = float(r + g + 128 + 1);
                const int mx = std::max({r, g, 128}), mn = std::min({r, g, 128});
                if (dist(c, c0) > 150 || std::hypot(r / sum - 128.0f / 385, g / sum - 128.0f / 385) > 0.24f ||
                    float(mx - mn) / float(mx + 1) > 0.5f)
                    continue;
                const double d = dist(c, prev);
                if (d > 150.5 && d < last - 0.01 && d > bestD) {
                    best = c;
                    bestD = d;
                }
            }
        ASSERT_GT(bestD, 0) << pal.size();
        last = bestD;
        pal.push_back(best);
    }
    std::vector<std::string> rows(4, std::string(6, '0'));
    std::vector<uint8_t> map;
    TVectorizeRun run;
    run.w = 76;
    run.h = 4;
    SetPalette(run, pal);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 76; ++x) map.push_back(uint8_t(x < 6 ? 0 : x - 5));
    run.RGBBuf.assign(map.size(), 0xFF000000u);
    LabelRegions(run, map.data());
    ASSERT_EQ(run.RegionCount, 71);
    for (int k = 1; k < 70; ++k)
        ASSERT_FALSE(ColoursDiffer(run, k, k + 1)) << k << ": " << pal[size_t(k)][0] << "," << pal[size_t(k)][1] << " " << pal[size_t(k + 1)][0] << "," << pal[size_t(k + 1)][1];
    run.MinArea = 20;  // columns of 4 are small, not tiny; F (24) is not small
    MergeSmallRegions(run);
    for (int x = 0; x < 76; ++x) {
        const int pal0 = run.RegionPal[size_t(run.LabelMap[size_t(x)])];
        EXPECT_EQ(pal0, x < 6 + 64 ? 0 : x - 5) << x;
    }
}

TEST(VectorizeMerge, CancelInsideTheScanEndsIt) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    MakeRun(run, {"0001", "0000"}, {{0, 0, 0}, {255, 255, 255}});
    run.MinArea = 10;
    Work().FCancel = true;
    EXPECT_THROW(MergeSmallRegions(run), EAbort);
}
