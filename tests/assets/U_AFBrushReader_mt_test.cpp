/*
 * Loads one archive of 90 brushes with one, eight and three workers and requires the same tips in
 * the same order each time.
 */
#include "assets/U_AFBrushReader.h"

#include "BrushFixtures.h"
#include "core/U_ParallelFor.h"
#include <gtest/gtest.h>

using namespace brushfix;

namespace {

// The records decode in parallel; the tips and their order are the same for any worker count.
TEST(AFBrushReaderThreads, SameTipsForEveryWorkerCount) {
    std::vector<TAFBrush> brushes;
    for (int i = 0; i < 90; ++i) brushes.push_back(AFDisc(20 + (i * 37) % 280, 10 + (i * 53) % 300, i % 3 ? 6 : 7));
    brushes[17].locked = true;
    const QByteArray archive = AFArchive(AFBrushEntries(brushes, true));
    const int before = PoolThreadLimit();
    auto load = [&](int threads) {
        SetPoolThreadLimit(threads);
        std::vector<gfx::ImagePtr> tips;
        // The tip limit 0 does not cap the list: 90 brushes less the locked one give 89.
        LoadAFBrushes(archive, tips, 256, 0, {});
        std::vector<QByteArray> out;
        for (const auto& t : tips) {
            QByteArray px;
            for (int y = 0; y < t->height(); ++y) px.append(reinterpret_cast<const char*>(t->row(y)), t->width() * 4);
            // The width is added because the same pixel bytes could come from another shape.
            out.push_back(px + QByteArray::number(t->width()));
        }
        return out;
    };
    const auto one = load(1);
    EXPECT_EQ(one.size(), 89u);
    EXPECT_EQ(load(8), one);
    EXPECT_EQ(load(3), one);
    SetPoolThreadLimit(before);
}

}  // namespace
