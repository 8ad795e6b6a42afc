// Every registered effect, fed slider values far outside 0..100, returns normally with a valid
// premultiplied picture, the same one it paints for the nearest values inside the range.
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "effects/EffectTable.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string>
#include <vector>

using namespace phototest;

namespace {

std::vector<int> RegisteredEffects() {
    InstallEffectTable();
    return RegisteredEffectNumbers();
}

// One test per registered effect, so each runs (and times out) on its own.
class OutOfRangeSliders : public ::testing::TestWithParam<int> {};

TEST_P(OutOfRangeSliders, ActLikeTheNearestValuesInRange) {
    const int n = GetParam();
    SetFixedSeed(true, 4711);
    const gfx::ImagePtr src = MakeSceneWithAlpha(40, 28);
    const std::array<int, 5> rows[] = {
        {-1000, -1000, -1000, -1000, -1000}, {-1, -1, -1, -1, -1}, {101, 101, 101, 101, 101},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
        {INT_MIN, INT_MAX, -1, 101, -1000},
    };
    // Several rows clamp to the same values: their reference is painted once (runs at a fixed
    // seed repeat exactly), which keeps the slowest effects' share of the suite down.
    std::map<std::pair<std::array<int, 5>, bool>, gfx::ImagePtr> refs;
    for (const auto& p : rows) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(testing::Message() << "effect " << n << " P1 " << p[0] << " preview " << preview);
            gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
            ASSERT_NO_THROW(ProcessEffectOnSurface(src, *out, n, p[0], p[1], p[2], p[3], p[4], preview));
            EXPECT_TRUE(PremulValid(*out));
            std::array<int, 5> c;
            for (size_t i = 0; i < c.size(); ++i) c[i] = std::clamp(p[i], 0, 100);
            gfx::ImagePtr& ref = refs[{c, preview}];
            if (!ref) {
                gfx::SurfacePtr r = gfx::Surface::MakeRaster(src->width(), src->height());
                ProcessEffectOnSurface(src, *r, n, c[0], c[1], c[2], c[3], c[4], preview);
                ref = r->snapshot();
            }
            EXPECT_EQ(MaxDiff(*out, *ref), 0);
        }
    }
    SetFixedSeed(false, 0);
}

INSTANTIATE_TEST_SUITE_P(Effect, OutOfRangeSliders, ::testing::ValuesIn(RegisteredEffects()),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

}  // namespace
