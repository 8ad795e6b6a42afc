// The colour caches (last look-up table, palette samples, last transfer table) shared by runs on
// several threads at once.
#include "effects/photo/U_ApplyLUT.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include <QImage>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// All eight entries are equal, so any single lattice entry shows which table a thread was given.
QByteArray SolidCube(const char* rgb) {
    QByteArray s = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) s += QByteArray(rgb) + "\n";
    return s;
}

TEST(ColourCaches, LookUpTablesFromManyThreads) {
    ClearLUTCacheForTesting();
    const QByteArray red = SolidCube("1 0 0"), blue = SolidCube("0 0 1");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads with odd and even t ask for different tables at the same i, so the
                // cached table keeps being replaced while others use theirs.
                const bool r = (i + t) % 2 == 0;
                const auto table = LUTForRun(r ? red : blue, QString());
                if (!table || table->Lattice[3].R != (r ? 1.f : 0.f) || table->Lattice[3].B != (r ? 0.f : 1.f)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ColourCaches, PaletteSamplesFromManyThreads) {
    ClearPaletteCachesForTesting();
    QImage a(300, 200, QImage::Format_ARGB32_Premultiplied), b(120, 240, QImage::Format_ARGB32_Premultiplied);
    a.fill(qRgb(200, 20, 20));
    b.fill(qRgb(20, 20, 200));
    const gfx::ImagePtr ia = gfx::Image::FromQImage(a), ib = gfx::Image::FromQImage(b);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const bool first = (i + t) % 3 == 0;
                const auto s = GetPaletteSample(first ? ia : ib, t % 2);
                // The longer side is reduced to 200 with three values per pixel: 300 x 200 becomes
                // 200 x 133, and 120 x 240 becomes 100 x 200. A size from one picture with colours
                // from the other would be counted as wrong.
                const size_t expect = first ? 200u * 133u * 3u : 100u * 200u * 3u;
                if (s->size() != expect || (*s)[0] != (first ? 200 : 20)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
