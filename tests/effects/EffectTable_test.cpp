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
    for (const auto& p : rows) {
        for (bool preview : {false, true}) {
            SCOPED_TRACE(testing::Message() << "effect " << n << " P1 " << p[0] << " preview " << preview);
            gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
            ASSERT_NO_THROW(ProcessEffectOnSurface(src, *out, n, p[0], p[1], p[2], p[3], p[4], preview));
            EXPECT_TRUE(PremulValid(*out));
            auto c = [](int v) { return std::clamp(v, 0, 100); };
            gfx::SurfacePtr ref = gfx::Surface::MakeRaster(src->width(), src->height());
            ProcessEffectOnSurface(src, *ref, n, c(p[0]), c(p[1]), c(p[2]), c(p[3]), c(p[4]), preview);
            EXPECT_EQ(MaxDiff(*out, *ref->snapshot()), 0);
        }
    }
    SetFixedSeed(false, 0);
}

INSTANTIATE_TEST_SUITE_P(Effect, OutOfRangeSliders, ::testing::ValuesIn(RegisteredEffects()),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

}  // namespace
