/*
 * Checks the shared lookup tables and the fast sRGB decoders against values worked out from their
 * formulas. A brightness reaches Lin through CPDecodeIndex, which turns a float into a row number,
 * while the other tables are read here by row. The last test takes CPSrgbDecode as the reference
 * and demands the same bits from the single-value decoder and from the one that works on arrays.
 */
#include "painters/U_CPTables.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(CPTables, DecodeEndsAndSpecialIndices) {
    const TCPTables& t = CPTables();
    EXPECT_EQ(t.Lin[CPDecodeIndex(0.0f)], 0.0f);
    EXPECT_EQ(t.Lin[CPDecodeIndex(-0.2f)], 0.0f);
    EXPECT_EQ(t.Lin[CPDecodeIndex(1.0f)], 1.0f);
    EXPECT_EQ(t.Lin[CPDecodeIndex(1.5f)], 1.0f);
    // Rows 0 to 4096 are the regular samples, and exact 0 and 1 have rows of their own behind
    // them.
    EXPECT_EQ(CPDecodeIndex(0.0f), 4097);
    EXPECT_EQ(CPDecodeIndex(1.0f), 4098);
    EXPECT_EQ(t.Lin[4097], 0.0f);
    EXPECT_EQ(t.Lin[4098], 1.0f);
    EXPECT_EQ(CPDecodeIndex(0.5f / 4096), 0);  // half rounds to even
    EXPECT_EQ(CPDecodeIndex(1.5f / 4096), 2);
}

TEST(CPTables, AFewRows) {
    const TCPTables& t = CPTables();
    EXPECT_FLOAT_EQ(t.Lin[100], float(100.0 / 4096 / 12.92));           // linear segment
    EXPECT_NEAR(t.Lin[2048], 0.21404114, 1e-7);                          // ((0.5 + 0.055) / 1.055)^2.4
    EXPECT_FLOAT_EQ(t.Lin[4096], 1.0f);
    // Enc is not spaced like Lin: its middle row belongs to 0.25, the square of 0.5, and not to
    // 0.5 itself.
    EXPECT_NEAR(t.Enc[2048], 0.53709873, 1e-7);                          // encode(0.25)
    EXPECT_FLOAT_EQ(t.Enc[4096], 1.0f);
    EXPECT_EQ(t.Enc[0], 0.0f);
    EXPECT_NEAR(t.KS[2048], (1 - 0.21404114) * (1 - 0.21404114) / (2 * 0.21404114), 1e-5);
    EXPECT_NEAR(t.KB[2048], std::sqrt(double(t.KS[2048]) * (t.KS[2048] + 2.0)), 1e-5);
}

TEST(CPTables, RatiosStayFiniteWithinTheClampedReflectances) {
    const TCPTables& t = CPTables();
    for (int i = 0; i <= 4098; ++i) {
        // The limits follow from (1 - R)^2 / (2R): R = 0.002 gives 0.996004 / 0.004 = 249.001.
        // Without the clamp, black would divide by zero.
        EXPECT_GE(t.KS[i], 2e-6f) << i;
        EXPECT_LE(t.KS[i], 249.01f) << i;
        EXPECT_TRUE(std::isfinite(t.KB[i])) << i;
    }
    EXPECT_NEAR(t.KS[4097], 249.0, 0.01);    // black, clamped to 0.002
    EXPECT_NEAR(t.KS[4098], 2.004e-6, 1e-8);  // white, clamped to 0.998
}

TEST(CPTables, Directions) {
    const TCPTables& t = CPTables();
    EXPECT_EQ(t.AngCos[0], 1.0f);
    EXPECT_EQ(t.AngSin[0], 0.0f);
    // Row 128 is a quarter turn, so row 64 is 45 degrees, where both parts equal sqrt(0.5).
    EXPECT_NEAR(t.AngCos[128], 0.0f, 1e-7);
    EXPECT_EQ(t.AngSin[128], 1.0f);
    EXPECT_NEAR(t.AngCos[64], std::sqrt(0.5), 1e-7);
}

// Every Single of the power branch, and the ends, specials and linear segment around it: the fast
// decoding must give the power function's bits everywhere, not only near the samples it was fitted at.
TEST(CPTables, UnitDecodeMatchesThePowerFunctionOnEverySingle) {
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    auto want = [](float v) { return CPSrgbDecode(double(std::clamp(v, 0.0f, 1.0f))); };
    auto same = [&](float v) { return bits(CPSrgbDecodeUnit(v)) == bits(want(v)); };
    int64_t wrong = 0;
    // nextafter moves to the adjacent float, so no value is skipped. The start lies just below
    // 0.04045 to cover the change of branch too.
    for (float v = 0.0404f; v <= 1.0f; v = std::nextafter(v, 2.0f))
        if (!same(v) && ++wrong <= 5) ADD_FAILURE() << "v = " << v;
    EXPECT_EQ(wrong, 0);
    // The lanes, in runs of 1,021 (a tail of one) over the same range.
    std::vector<float> in, out(1021);
    int64_t wrongN = 0;
    for (float v = 0.0404f; v <= 1.0f;) {
        in.clear();
        for (; in.size() < 1021 && v <= 1.0f; v = std::nextafter(v, 2.0f)) in.push_back(v);
        CPSrgbDecodeUnitN(in.data(), out.data(), int(in.size()));
        for (size_t k = 0; k < in.size(); ++k)
            if (bits(out[k]) != bits(want(in[k])) && ++wrongN <= 5)
                ADD_FAILURE() << "lanes, v = " << in[k];
    }
    EXPECT_EQ(wrongN, 0);
    const float odd[] = {-1.0f, -0.0f, 0.0f, 1e-30f, 0.001f, 0.04045f, 1.0f, 1.5f, INFINITY, -INFINITY, NAN, 0.5f};
    float lanes[12];
    CPSrgbDecodeUnitN(odd, lanes, 12);
    for (int k = 0; k < 12; ++k) {
        // NaN has many bit patterns, so only its being NaN is required, not equal bits.
        if (std::isnan(odd[k])) {
            EXPECT_TRUE(std::isnan(CPSrgbDecodeUnit(odd[k])));
            EXPECT_TRUE(std::isnan(lanes[k]));
            continue;
        }
        EXPECT_TRUE(same(odd[k])) << odd[k];
        EXPECT_EQ(bits(lanes[k]), bits(want(odd[k]))) << odd[k];
    }
}

}  // namespace
