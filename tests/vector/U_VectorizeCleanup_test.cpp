/*
 * Builds small pictures from rows of palette digits, runs one cleanup pass over them and compares
 * the outcome with an answer worked out by hand. MakeRun turns rows and colours into a labelled
 * run, the pass under test changes that run in place, and RegionRows turns the regions back into
 * digits, so input and expectation read alike. SliverRows wraps this path for the ribbon cases;
 * the chatter test spells it out because it has to alter pixel colours between building and
 * cleaning. The vibrance test needs no picture and works on a palette alone.
 */
#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_EffectTypes.h"
#include "vector/U_VectorizeCleanup.h"

using namespace vectorize;
using namespace vectest;

namespace {

std::vector<std::string> Repeat(const std::string& row, int n) { return std::vector<std::string>(size_t(n), row); }

std::vector<std::string> SliverRows(const std::vector<std::string>& rows, const std::vector<Rgb>& pal, int minArea) {
    TVectorizeRun run;
    MakeRun(run, rows, pal);
    run.MinArea = minArea;
    SliverCleanup(run);
    return RegionRows(run);
}

}  // namespace

TEST(VectorizeSliver, RibbonsBetweenTwoColours) {
    // The strip is 5 + 70 + 5 = 80 wide. Four sweeps of 8 pixels take 32 from each side of the
    // middle, which leaves 70 - 64 = 6 and widens each neighbour to 5 + 32 = 37.
    const std::string wide = std::string(5, '0') + std::string(70, '1') + std::string(5, '2');
    const std::string wideAfter = std::string(37, '0') + std::string(6, '1') + std::string(37, '2');
    struct Case { const char* what; std::vector<std::string> rows; std::vector<Rgb> pal; int minArea; std::vector<std::string> expect; };
    const Case cases[] = {
        // Midway between colours 100 apart (50 from each): each pixel takes its settled neighbour,
        // left before right.
        {"a ribbon midway is recoloured pixel by pixel", Repeat("0000112222", 3),
         {{100, 75, 100}, {100, 100, 100}, {100, 125, 100}}, 1, Repeat("0000022222", 3)},
        {"a ribbon between colours under 30 apart stays", Repeat("0000112222", 3),
         {{100, 90, 100}, {100, 97, 100}, {100, 104, 100}}, 1, Repeat("0000112222", 3)},
        {"a ribbon off the line between its neighbours stays", Repeat("0000112222", 3),
         {{100, 75, 100}, {160, 100, 100}, {100, 125, 100}}, 1, Repeat("0000112222", 3)},
        // Both neighbours share one colour: absorbed when nearer than 165.
        {"same pair at 164 is absorbed", Repeat("0001000", 3), {{100, 10, 100}, {100, 92, 100}}, 1, Repeat("0000000", 3)},
        {"same pair at 166 stays", Repeat("0001000", 3), {{100, 10, 100}, {100, 93, 100}}, 1, Repeat("0001000", 3)},
        // Not thin, but below MinArea: each of the 4 sweeps reaches 8 pixels from either side.
        {"a wide ribbon keeps the pixels no pass reached", Repeat(wide, 3),
         {{100, 75, 100}, {100, 100, 100}, {100, 125, 100}}, 1000, Repeat(wideAfter, 3)},
        {"with one neighbour only nothing changes", Repeat("000111", 2), {{100, 75, 100}, {100, 100, 100}}, 1000,
         Repeat("000111", 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(SliverRows(c.rows, c.pal, c.minArea), c.expect) << c.what;
}

TEST(VectorizeSliver, CancelInsideTheSweepEndsIt) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    MakeRun(run, Repeat("0000112222", 3), {{100, 75, 100}, {100, 100, 100}, {100, 125, 100}});
    run.MinArea = 1;
    // Raised only after MakeRun: labelling obeys the same flag and could otherwise throw before
    // the sweep is reached.
    Work().FCancel = true;
    EXPECT_THROW(SliverCleanup(run), EAbort);
}

TEST(VectorizeChatter, CheckerboardsFlipTheirCheapestPixel) {
    const Rgb black{0, 0, 0}, dark{40, 40, 40}, grey{100, 100, 100};
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::vector<Rgb> pal;
        std::vector<std::pair<int, Rgb>> pixels;  // prefiltered colours other than the palette's
        std::vector<std::string> expect;
    };
    // With the channel weights 2, 4 and 3 that the merge tests rely on, black against grey costs 9
    // * 100 * 100 = 90000 and black against dark 9 * 40 * 40 = 14400, so the two pairs lie on
    // either side of the 18000 limit.
    const Case cases[] = {
        {"the pixel nearest the other colour flips", {"01", "10"}, {black, grey}, {{1, {10, 10, 10}}}, {"00", "10"}},
        {"no flip costs less than 18000", {"01", "10"}, {black, grey}, {}, {"01", "10"}},
        {"the first of equal costs flips", {"01", "10"}, {black, dark}, {}, {"11", "10"}},
        {"a block with a transparent pixel is left", {".1", "1."}, {black, dark}, {}, {".1", "1."}},
        // The first block flips its lower right pixel, so the second is no checkerboard any more.
        {"later blocks see earlier flips", {"010", "101"}, {black, dark}, {{4, {30, 30, 30}}}, {"010", "111"}},
    };
    for (const Case& c : cases) {
        TVectorizeRun run;
        MakeRun(run, c.rows, c.pal);
        // Changes the pixel's own colour but not its region or palette entry, so only the cost of
        // flipping it moves. The index runs in raster order: 4 in a picture 3 wide is the middle
        // of the second row.
        for (const auto& [p, rgb] : c.pixels) run.RGBBuf[size_t(p)] = Word(rgb);
        ChatterCleanup(run);
        EXPECT_EQ(RegionRows(run), c.expect) << c.what;
    }
}

TEST(VectorizeVibrance, DullColoursGainSaturation) {
    struct Case { Rgb in, out; };
    // The fourth row fits a stretch about a grey of 115: red lies 35 above it and goes to 115 + 35
    // * 1.233 = 158, green and blue lie 15 below and go to 115 - 15 * 1.233 = 96.5, rounded to 97.
    const Case cases[] = {
        {{128, 128, 128}, {128, 128, 128}},  // grey: k = 1.35 but nothing to stretch
        {{255, 0, 0}, {255, 0, 0}},          // full saturation: k = 1
        {{0, 255, 0}, {0, 255, 0}},
        {{150, 100, 100}, {158, 97, 97}},    // k = 1 + 0.35 * 2/3
        {{250, 200, 200}, {255, 198, 198}},  // k limited so red stops at 255
        {{0, 0, 0}, {0, 0, 0}},
    };
    TVectorizeRun run;
    std::vector<Rgb> pal;
    for (const Case& c : cases) pal.push_back(c.in);
    SetPalette(run, pal);
    PaletteVibrance(run);
    for (size_t i = 0; i < pal.size(); ++i) EXPECT_EQ(PalAt(run, int(i)), cases[i].out) << i;
}
