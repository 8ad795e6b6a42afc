#include "gfx/Filters.h"
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <vector>

using namespace gfx;

namespace {

// A picture with hard edges, noise and partly transparent areas, premultiplied.
ImagePtr BusyPicture(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const uint8_t a = (x / 97 + y / 61) % 3 == 0 ? uint8_t(seed >> 24) : 255;
            const uint8_t v = ((x / 13) ^ (y / 17)) & 1 ? uint8_t(seed >> 16) : uint8_t(x * 255 / w);
            p[0] = uint8_t(v * a / 255);
            p[1] = uint8_t((255 - v) * a / 255);
            p[2] = uint8_t(((y * 255 / h) & 0xF0) * a / 255);
            p[3] = a;
        }
    return Image::CopyPixels(w, h, px.data(), size_t(w) * 4);
}

ImagePtr BlurWithThreads(const Image& img, int threads, float sigma, TileMode edge) {
    platform::PoolLimitScope limit(threads);
    return GaussianBlur(img, sigma, sigma * 0.5f, edge);
}

// The number of rows and strips a thread gets must not change a pixel.
TEST(BlurThreads, SameResultOnOneAndEightThreads) {
    // The recursive filter on a 12-megapixel picture, the sampled kernel on a smaller one (the
    // split is the same; the thread sanitizer makes every pixel slow).
    struct Row {
        int w, h;
        float sigma;
        TileMode edge;
    };
    for (const Row r : {Row{4000, 3000, 10.0f, TileMode::Clamp}, Row{1200, 900, 0.8f, TileMode::Decal}}) {
        const ImagePtr img = BusyPicture(r.w, r.h);
        const ImagePtr one = BlurWithThreads(*img, 1, r.sigma, r.edge);
        const ImagePtr eight = BlurWithThreads(*img, 8, r.sigma, r.edge);
        ASSERT_TRUE(one && eight);
        ASSERT_EQ(one->width(), eight->width());
        ASSERT_EQ(one->height(), eight->height());
        long differing = 0;
        for (int y = 0; y < one->height(); ++y)
            if (std::memcmp(one->row(y), eight->row(y), size_t(one->width()) * 4) != 0) differing++;
        EXPECT_EQ(differing, 0) << "rows differ at sigma " << r.sigma;
    }
}

}  // namespace
