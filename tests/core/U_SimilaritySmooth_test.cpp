// Similarity smoothing pinned byte for byte on a photo crop: every argument mix the effects use
// (self-guided and guided, bilateral on and off, reduced copy, radius 1..6, transparent and
// partly transparent pixels) must keep its digest, and the result must not depend on the number
// of threads. The digests were taken from the plain per-pixel loop before it was vectorised.
#include "core/U_ImageHelpers.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t Digest(gfx::Surface& s) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the rows' pixel bytes
    for (int y = 0; y < s.height(); ++y) {
        const uint8_t* row = s.row(y);
        for (size_t i = 0; i < size_t(s.width()) * 4; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// 93 x 61 (not a multiple of any vector width) from the cat photo, with a transparent block, a
// transparent dot lattice and a half-transparent band, so every branch of the pass is taken.
gfx::ImagePtr Crop() {
    static gfx::ImagePtr img = [] {
        gfx::ImagePtr src = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"),
                                                    QRect(150, 60, 93, 61));
        std::vector<uint32_t> px(size_t(src->width()) * src->height());
        for (int y = 0; y < src->height(); ++y)
            std::memcpy(px.data() + size_t(y) * src->width(), src->row(y), size_t(src->width()) * 4);
        auto premul = [](uint32_t c, uint32_t a) {
            auto ch = [&](int sh) { return ((c >> sh) & 255) * a / 255; };
            return (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
        };
        for (int y = 0; y < src->height(); ++y)
            for (int x = 0; x < src->width(); ++x) {
                uint32_t& p = px[size_t(y) * src->width() + x];
                if ((x >= 10 && x < 22 && y >= 5 && y < 14) || (x % 7 == 3 && y % 5 == 2)) p = 0;
                else if (x >= 60 && x < 70) p = premul(p, 96);
            }
        return gfx::Image::CopyPixels(src->width(), src->height(), px.data(), size_t(src->width()) * 4);
    }();
    return img;
}

// Another picture of the same size, to guide by colours that are not the smoothed ones.
gfx::ImagePtr Guide() {
    static gfx::ImagePtr img = qltest::LoadTestPicture(
        QStringLiteral(QL_TESTDATA_DIR "/photos/coffee.png"), QRect(200, 100, 93, 61));
    return img;
}

struct Case {
    int radius, threshold, passes;
    bool bilateral;
    float sigma, rangeSigma;
    bool guided;
    int downscale;
    uint64_t digest;
};

const Case kCases[] = {
    {1, 30, 1, false, 1.0f, 5.0f, false, 1, 0x427accaf3d70b4c0ull},
    {2, 40, 2, true, 1.5f, 10.0f, false, 1, 0x4d1747b2c110e3b4ull},
    {3, 25, 3, true, 0.8f, 20.0f, false, 1, 0x50308ecfbe614a5full},
    {4, 60, 1, false, 2.5f, 5.0f, true, 1, 0x43905c7520605684ull},
    {5, 30, 3, false, 1.2f, 5.0f, false, 2, 0x3e8971486eb23bc5ull},  // the watercolour finish
    {5, 50, 2, true, 1.2f, 8.0f, true, 1, 0xcf6cc16bb7700fe3ull},
    {6, 35, 2, true, 3.0f, 12.0f, false, 2, 0xbc6c22d1215d74e2ull},
    {6, 80, 1, false, 1.0f, 5.0f, false, 1, 0x99303f0538a5de0bull},
    {2, 0, 1, true, 1.0f, 5.0f, false, 1, 0xf8f8cffd89a8d4f0ull},    // only equal colours count
    {3, 31, 2, true, 1.5f, 4.0f, true, 1, 0x8f4b0162e6711e6full},   // the largest threshold of the short range table
    {8, 30, 2, true, 1.5f, 6.0f, false, 1, 0xf68ba50f22169ba5ull},  // the cartoon's radius
};

uint64_t Smooth(const Case& c, int threads) {
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*Crop());
    SimilaritySmoothSurface_MT(s.get(), c.guided ? Guide() : nullptr, c.radius, c.threshold, c.passes,
                               c.bilateral, c.sigma, c.rangeSigma, threads, nullptr, c.downscale);
    return Digest(*s);
}

}  // namespace

TEST(SimilaritySmooth, OutputIsPinned) {
    const bool print = std::getenv("QL_PRINT_DIGESTS") != nullptr;
    for (const Case& c : kCases) {
        const uint64_t d = Smooth(c, 0);
        if (print) std::printf("0x%016llxull\n", static_cast<unsigned long long>(d));
        EXPECT_EQ(d, c.digest) << "radius " << c.radius << " threshold " << c.threshold << " passes "
                               << c.passes << " bilateral " << c.bilateral << " guided " << c.guided
                               << " downscale " << c.downscale;
    }
}

TEST(SimilaritySmooth, SameResultForAnyThreadCount) {
    for (const Case& c : kCases) {
        const uint64_t one = Smooth(c, 1);
        EXPECT_EQ(Smooth(c, 3), one) << "radius " << c.radius;
        EXPECT_EQ(Smooth(c, 8), one) << "radius " << c.radius;
    }
}
