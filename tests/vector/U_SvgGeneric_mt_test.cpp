// The generic reader turns shapes into regions on the pool, in batches handed over by the element
// walk on a thread of its own: the regions are the same, in the same order, for one worker and
// for many and for every batch size (the whole drawing at once included).
#include "core/U_AdvancedParams.h"
#include "core/U_ParallelFor.h"
#include "tests/support/GuiApplication.h"
#include "tests/vector/VectTestSupport.h"
#include "vector/U_SvgGeneric.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Exact (bit for bit) equality of two readings.
void ExpectSameReading(const TGenericSvg& a, const TGenericSvg& b, const std::string& what) {
    ASSERT_EQ(a.Width, b.Width) << what;
    ASSERT_EQ(a.Height, b.Height) << what;
    ASSERT_EQ(a.Scale, b.Scale) << what;
    vtest::ExpectSameRegionsExactly(a.Regions, b.Regions, what);
}

std::string Shapes(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        const int x = (i * 37) % 380, y = (i * 53) % 280;
        if (i % 3 == 0)
            t += "<path class='s' fill-rule='evenodd' fill='#" + std::to_string(100000 + i) + "' d='M" + std::to_string(x) +
                 " " + std::to_string(y) + " l20 5 l-10 15 l-5 -25 l25 10 z'/>";
        else if (i % 3 == 1)
            t += "<circle class='s' cx='" + std::to_string(x) + "' cy='" + std::to_string(y) + "' r='9' fill='red'/>";
        else
            t += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) +
                 "' width='12' height='7' rx='3' transform='rotate(20)' fill='lime'/>";
    }
    return t;
}

}  // namespace

TEST(SvgGenericMt, SameRegionsForEveryWorkerCountAndBatchSize) {
    qltest::EnsureGuiApplication();
    const int oldSize = SvgOpenSize.load(), oldLimit = PoolThreadLimit();
    SvgOpenSize = 0;
    const std::string style = "<style>.s{stroke:navy;stroke-width:3}</style>";
    struct TCase {
        const char* name;
        std::string text;
    } cases[] = {
        {"sized", "<svg width='400' height='300'>" + style + Shapes(600) + "</svg>"},
        {"viewBox", "<svg viewBox='-10 -5 420 300'>" + style + Shapes(301) + "</svg>"},
        // Sized by its shapes: nothing can be handed over before the walk ends.
        {"unsized", "<svg>" + style + Shapes(200) + "</svg>"},
        // Shapes before the root, a nested root that changes nothing.
        {"shapes before the root",
         style + Shapes(5) + "<svg width='400' height='300'>" + Shapes(90) + "<svg width='9' height='9'>" + Shapes(7) +
             "</svg></svg>"},
        // Shapes that make no region: no result however they are batched.
        {"no region", [] {
             std::string t = "<svg width='40' height='30'>";
             for (int i = 0; i < 50; ++i) t += "<path d='M1 " + std::to_string(i) + "'/>";
             return t + "</svg>";
         }()},
    };
    for (const TCase& c : cases) {
        TGenericSvg ref;
        SetPoolThreadLimit(1);
        const bool ok = BuildGenericSvg(c.text, ref, 0);
        EXPECT_EQ(ok, std::string(c.name) != "no region") << c.name;
        if (ok) {
            EXPECT_GT(ref.Regions.size(), 10u) << c.name;
        }
        for (const int workers : {1, 8})
            for (const size_t batch : {size_t(1), size_t(7), size_t(64), kSvgShapeBatch}) {
                SetPoolThreadLimit(workers);
                TGenericSvg g;
                EXPECT_EQ(BuildGenericSvg(c.text, g, batch), ok) << c.name;
                ExpectSameReading(ref, g,
                                  std::string(c.name) + ", " + std::to_string(workers) + " workers, batches of " +
                                      std::to_string(batch));
            }
    }
    SetPoolThreadLimit(oldLimit);
    SvgOpenSize = oldSize;
}
