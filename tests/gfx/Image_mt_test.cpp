/*
 * Checks with several threads at once that image ids stay unique, that one image can be read by
 * all of them, and that surfaces made from one image don't disturb it. Each thread writes only its
 * own slot of a vector sized beforehand, so the tests need no lock, and the results are read after
 * the threads are joined.
 */
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>

using namespace gfx;

TEST(ImageIds, UniqueAcrossThreads) {
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<uint64_t>> ids(kThreads);
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // A quarter of the ids come from snapshots and the rest from NextUniqueId, so a
                // clash between the two sources shows as well.
                if (i % 4 == 0) {
                    SurfacePtr s = Surface::MakeRaster(2, 2);
                    ids[size_t(t)].push_back(s->snapshot()->uniqueId());
                } else {
                    ids[size_t(t)].push_back(NextUniqueId());
                }
            }
        });
    for (auto& t : th) t.join();
    std::vector<uint64_t> all;
    for (auto& v : ids) all.insert(all.end(), v.begin(), v.end());
    // Sorting puts equal ids side by side and the smallest first, so the two checks find a
    // duplicate or an id of 0.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_NE(all.front(), 0u);
}

TEST(ImageIds, SharedImageReadFromManyThreads) {
    SurfacePtr s = Surface::MakeRaster(64, 64);
    s->qimage().fill(QColor(10, 20, 30));
    const ImagePtr img = s->snapshot();
    std::vector<std::thread> th;
    std::vector<int> sums(4);
    for (int t = 0; t < 4; ++t)
        th.emplace_back([&, t] {
            std::vector<uint8_t> buf(64 * 64 * 4);
            img->readPixels(buf.data(), 64 * 4, 64, 64, 0, 0, ColorOrder::RGBA);
            sums[size_t(t)] = buf[0] + buf[1] + buf[2];
        });
    for (auto& t : th) t.join();
    for (int v : sums) EXPECT_EQ(v, 60);
}

TEST(ImageIds, SurfacesSharingOnePictureCopyItOnTheirOwnThreads) {
    // Large enough for pooled buffers, which the threads let go and take up again meanwhile.
    constexpr int kW = 1500, kH = 1500, kThreads = 4, kRounds = 6;
    SurfacePtr base = Surface::MakeRaster(kW, kH);
    base->qimage().fill(QColor(10, 20, 30));
    const ImagePtr img = base->snapshot();
    base.reset();
    std::vector<std::thread> th;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        th.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                SurfacePtr s = Surface::MakeFromImage(*img);
                // This write must not reach img, which the other threads share; t is 0 to 3, never
                // the old blue of 30.
                s->pixels()[0] = uint8_t(t);
                const ImagePtr out = s->snapshot();
                // The snapshot has to keep its pixels alive without the surface.
                s.reset();
                const uint8_t* p = out->pixels();
                if (p[0] != uint8_t(t) || p[1] != 20 || p[size_t(kW) * kH * 4 - 4] != 30) ++wrong[size_t(t)];
            }
        });
    for (auto& t : th) t.join();
    for (int v : wrong) EXPECT_EQ(v, 0);
    EXPECT_EQ(img->pixels()[0], 30);  // blue of the untouched picture
    EXPECT_EQ(img->pixels()[1], 20);
}
