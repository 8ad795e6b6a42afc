// Own files read their path data on the pool: the document (base regions, patches, outlines) is
// the same, bit for bit, for one worker and for many.
#include "core/U_ParallelFor.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_SvgReader.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace {

// n paths, each its own shape: lines, a curve every third, a second loop every fifth.
std::string Paths(int n, const char* attrs) {
    // For i = 0 the path data is "M0.0 0L2.25 0C1.5 2.5 3.75 0 4 5L0.0 3.5Z" followed by the
    // second loop. The different periods keep neighbouring paths unlike each other, so a swapped
    // order shows in the comparison.
    std::string t;
    for (int i = 0; i < n; ++i) {
        const std::string x = std::to_string(i % 37) + "." + std::to_string(i % 10), y = std::to_string(i % 23);
        std::string d = "M" + x + " " + y + "L" + std::to_string(i % 31 + 2) + ".25 " + y;
        if (i % 3 == 0) d += "C1.5 2.5 3.75 " + std::to_string(i % 7) + " 4 5";
        d += "L" + x + " " + std::to_string(i % 19 + 3) + ".5Z";
        if (i % 5 == 0) d += "M1 1L2 1L2 2Z";
        // Room for the mark, six digits and the ending zero. i = 1 gives #001EEF, and no two paths
        // of one call share a colour at the counts used here, since 300 * 7919 stays below
        // 0xFFFFFF.
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06X", (i * 7919) & 0xFFFFFF);
        t += std::string("<path ") + attrs + " fill=\"" + colour + "\" data-c=\"" + colour + "\" d=\"" + d + "\"/>\n";
    }
    return t;
}

}  // namespace

TEST(SvgReaderMt, OwnFilesReadTheSameForEveryWorkerCount) {
    // Each kind of content gets its own number of paths: 301 in the base, 157 and 3 in two patch
    // groups, 129 outlines. A path that lands in the wrong list therefore changes a count.
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- " + std::string(OwnSvgMark) +
        " -->\n<svg width=\"40\" height=\"30\" viewBox=\"0 0 40 30\" fill-rule=\"evenodd\" stroke-width=\"1\">\n"
        "<rect width=\"40\" height=\"30\" fill=\"#FFFFFF\"/>\n" +
        Paths(301, "stroke=\"#000000\"") + "<g transform=\"translate(3 4)\">\n<g opacity=\"0.5\">\n" +
        Paths(157, "stroke=\"#000000\"") + "</g></g>\n<g transform=\"translate(1 2)\">\n<g opacity=\"0.7\">\n" +
        Paths(3, "stroke=\"#000000\"") + "</g></g>\n" +
        "<g fill=\"none\" stroke-width=\"2\" id=\"outlines\" data-ql-stroke=\"#204060\">\n" + Paths(129, "stroke=\"#004D00\"") +
        "</g>\n</svg>\n";
    const int oldLimit = PoolThreadLimit();
    TOwnSvg ref;
    // The reading with one worker is the reference for the others. Its counts are checked first,
    // as two equally empty readings would also compare as the same.
    SetPoolThreadLimit(1);
    ASSERT_TRUE(ParseOwnSvg(text, ref));
    ASSERT_EQ(ref.Regions.size(), 301u);
    ASSERT_EQ(ref.Patches.size(), 2u);
    ASSERT_EQ(ref.Patches[0].regions().size(), 157u);
    ASSERT_EQ(ref.Mode.OverlayRegions.size(), 129u);
    for (int workers : {2, 3, 8}) {
        SetPoolThreadLimit(workers);
        TOwnSvg o;
        ASSERT_TRUE(ParseOwnSvg(text, o));
        const std::string what = std::to_string(workers) + " workers";
        vtest::ExpectSameRegionsExactly(ref.Regions, o.Regions, what + ", base");
        // Fatal, because the loop below indexes both lists with the same p.
        ASSERT_EQ(ref.Patches.size(), o.Patches.size()) << what;
        for (size_t p = 0; p < ref.Patches.size(); ++p) {
            EXPECT_EQ(ref.Patches[p].OffsetX, o.Patches[p].OffsetX) << what;
            EXPECT_EQ(ref.Patches[p].Opacity, o.Patches[p].Opacity) << what;
            vtest::ExpectSameRegionsExactly(ref.Patches[p].regions(), o.Patches[p].regions(), what + ", patch " + std::to_string(p));
        }
        vtest::ExpectSameRegionsExactly(ref.Mode.OverlayRegions, o.Mode.OverlayRegions, what + ", outlines");
    }
    // The limit belongs to the whole process, so the value found at the start is put back for the
    // tests that follow.
    SetPoolThreadLimit(oldLimit);
}
