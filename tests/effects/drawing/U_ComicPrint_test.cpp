#include "effects/drawing/U_ComicPrint.h"
#include "gfx/Canvas.h"
#include "platform/ThreadPool.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <array>
#include <cmath>

using namespace phototest;

namespace {

gfx::SurfacePtr RunComic(const gfx::ImagePtr& src, int p1 = 10, int p2 = 0, int p3 = 100, int p4 = 50, int p5 = 60) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(src->width(), src->height());
    ComicPrintHalftone(src, *out, p1, p2, p3, p4, p5, false);
    return out;
}

}  // namespace

TEST(ComicPrint, SettingsFromSliders) {
    struct Case {
        int p1, p2, p3, p4;
        int c;
        float h, fMin, fMax, kc;
    } cases[] = {
        {10, 0, 100, 50, 8, 4, 0, 1, 1},
        {0, 30, 80, 0, 4, 2, 0.3f, 0.8f, 0},
        {12, 90, 40, 100, 8, 4, 0.4f, 0.4f, 2},  // the minimum is lowered to the maximum
        {13, 0, 100, 4, 9, 4.5f, 0, 1, 0.08f},  // first cell size with a blurred tone copy
        {100, 0, 100, 50, 40, 20, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const TComicPrintSettings s = ComicPrintSettings(c.p1, c.p2, c.p3, c.p4, 60);
        EXPECT_EQ(s.c, c.c) << c.p1;
        EXPECT_FLOAT_EQ(s.h, c.h) << c.p1;
        EXPECT_FLOAT_EQ(s.fMin, c.fMin) << c.p1;
        EXPECT_FLOAT_EQ(s.fMax, c.fMax) << c.p1;
        EXPECT_FLOAT_EQ(s.kc, c.kc) << c.p1;
    }
}

TEST(ComicPrint, SeparationTable) {
    struct Case {
        float r, g, b, kc;
        TCmyk want;
    } cases[] = {
        {0, 0, 0, 1, {0, 0, 0, 255}},          // black prints only black
        {255, 255, 255, 1, {0, 0, 0, 0}},      // white prints nothing
        {255, 0, 0, 1, {0, 255, 255, 0}},      // red: magenta and yellow
        {128, 128, 128, 1, {85, 85, 85, 127}},  // grey: half the grey goes to black
        {128, 128, 128, 0.5f, {38, 38, 38, 127}},  // less colour, more replacement
        {128, 128, 128, 2, {200, 200, 200, 127}},  // more colour, capped at 1
    };
    for (const Case& c : cases) {
        const TCmyk k = ComicSeparate(c.r, c.g, c.b, c.kc);
        EXPECT_EQ(int(k.C), int(c.want.C)) << c.r << "," << c.g << "," << c.b << " kc " << c.kc;
        EXPECT_EQ(int(k.M), int(c.want.M)) << c.r << "," << c.g << "," << c.b << " kc " << c.kc;
        EXPECT_EQ(int(k.Y), int(c.want.Y)) << c.r << "," << c.g << "," << c.b << " kc " << c.kc;
        EXPECT_EQ(int(k.K), int(c.want.K)) << c.r << "," << c.g << "," << c.b << " kc " << c.kc;
    }
}

TEST(ComicPrint, DotRadius) {
    const TComicPrintSettings s = ComicPrintSettings(10, 0, 100, 50, 60);  // h = 4
    EXPECT_FLOAT_EQ(ComicDotRadius(255, s), 4);
    EXPECT_FLOAT_EQ(ComicDotRadius(0, s), 0);
    EXPECT_NEAR(ComicDotRadius(128, s), 4 * std::pow(128 / 255.0, 0.5625), 1e-5);
    const TComicPrintSettings m = ComicPrintSettings(10, 25, 50, 50, 60);
    EXPECT_FLOAT_EQ(ComicDotRadius(0, m), 1);     // the minimum dot
    EXPECT_FLOAT_EQ(ComicDotRadius(255, m), 2);   // a full separation at half size
}

TEST(ComicPrint, EachScreenPrintsItsOwnInkWithTheDotsTrueArea) {
    const int W = 240, H = 200;
    const TComicPrintSettings s = ComicPrintSettings(10, 0, 100, 50, 0);
    const std::vector<uint8_t> alpha(size_t(W) * H, 255);
    const float r = ComicDotRadius(128, s);
    const double want = M_PI * r * r / (s.c * s.c);  // share of the paper under ink
    for (int screen = 0; screen < 4; ++screen) {
        std::vector<uint8_t> planes[4];
        for (int k = 0; k < 4; ++k) planes[k].assign(size_t(W) * H, k == screen ? 128 : 0);
        const std::vector<uint32_t> paper = ComicScreenPrint(planes, alpha.data(), W, H, s);
        const uint32_t ink = kComicScreens[screen].Ink;
        const int ic[3] = {int(ink >> 16) & 255, int(ink >> 8) & 255, int(ink) & 255};
        // Every pixel lies between white and the ink; the darkest channel of the ink measures it.
        const int probe = ic[0] <= ic[1] && ic[0] <= ic[2] ? 0 : ic[1] <= ic[2] ? 1 : 2;
        double covered = 0;
        for (uint32_t p : paper) {
            const int pc[3] = {int(p >> 16) & 255, int(p >> 8) & 255, int(p) & 255};
            const double f = (255.0 - pc[probe]) / (255.0 - ic[probe]);
            covered += f;
            for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(pc[ch], 255 - f * (255 - ic[ch]), 1.5) << screen;
            ASSERT_EQ(p >> 24, 255u);
        }
        EXPECT_NEAR(covered / paper.size(), want, 0.01) << screen;
    }
}

TEST(ComicPrint, VectorScreenRowsEqualThePixelLoop) {
    // Dots of every size from noisy separations; a width that leaves a tail after the blocks of 8.
    const int W = 203, H = 97;
    std::vector<uint8_t> alpha(size_t(W) * H);
    std::vector<uint8_t> planes[4];
    uint32_t r = 12345;
    for (auto& p : planes) {
        p.resize(size_t(W) * H);
        for (auto& v : p) v = uint8_t((r = r * 1103515245u + 12345u) >> 24);
    }
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 37 == 0 ? 0 : 255;
    for (const auto& sl : {std::array<int, 4>{10, 0, 100, 50}, {30, 10, 100, 60}, {0, 40, 70, 100}, {100, 30, 80, 20}}) {
        const TComicPrintSettings s = ComicPrintSettings(sl[0], sl[1], sl[2], sl[3], 0);
        SetComicVectorRows(false);
        const std::vector<uint32_t> plain = ComicScreenPrint(planes, alpha.data(), W, H, s);
        SetComicVectorRows(true);
        const std::vector<uint32_t> vec = ComicScreenPrint(planes, alpha.data(), W, H, s);
        EXPECT_TRUE(plain == vec) << sl[0] << " " << sl[1] << " " << sl[2] << " " << sl[3];
    }
}

TEST(ComicPrint, VectorSeparationEqualsThePixelLoop) {
    // Every opaque colour at colour intensity 1 and every third green and blue at less and more
    // (the three branches), and premultiplied colours of a spread of alphas (0 included), each
    // with a tail after the blocks of 4.
    auto separate = [](const std::vector<uint8_t>& px, float kc, bool vec) {
        const int n = int(px.size() / 4);
        std::vector<uint8_t> out(size_t(n) * 4);
        SetComicVectorRows(vec);
        ComicSeparateRow(px.data(), n, kc, out.data(), out.data() + n, out.data() + 2 * n, out.data() + 3 * n);
        SetComicVectorRows(true);
        return out;
    };
    std::vector<uint8_t> px;
    for (const float kc : {0.5f, 1.0f, 2.0f}) {
        const int step = kc == 1.0f ? 1 : 3;
        for (int r = 0; r < 256; ++r) {
            px.clear();
            for (int g = 0; g < 256; g += step)
                for (int b = 0; b < 256; b += step) px.insert(px.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 255});
            px.insert(px.end(), {7, 8, 9, 255, 200, 100, 50, 255, 1, 2, 3, 255});  // tail of 3
            ASSERT_TRUE(separate(px, kc, false) == separate(px, kc, true)) << "kc " << kc << " r " << r;
        }
    }
    for (const int a : {0, 1, 2, 17, 100, 128, 200, 254}) {
        px.clear();
        for (int r = 0; r <= a; ++r)
            for (int g = 0; g <= a; g += 3)
                for (int b = 0; b <= a; b += 2) px.insert(px.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)});
        for (const float kc : {0.04f, 1.0f, 1.6f})
            ASSERT_TRUE(separate(px, kc, false) == separate(px, kc, true)) << "alpha " << a << " kc " << kc;
    }
    // The row gives ComicSeparate's values.
    const uint8_t grey[4] = {128, 128, 128, 255};
    uint8_t c, m, y, k;
    ComicSeparateRow(grey, 1, 1.0f, &c, &m, &y, &k);
    const TCmyk want = ComicSeparate(128, 128, 128, 1.0f);
    EXPECT_EQ(int(c), int(want.C));
    EXPECT_EQ(int(k), int(want.K));
}

TEST(ComicPrint, DotsSitOnTheScreensGrid) {
    // One black dot grid at 45 degrees: the darkest pixels lie on the lattice, the lightest between.
    const int W = 160, H = 160;
    const TComicPrintSettings s = ComicPrintSettings(10, 0, 60, 50, 0);  // c = 8, r = 2.4
    const std::vector<uint8_t> alpha(size_t(W) * H, 255);
    std::vector<uint8_t> planes[4];
    for (int k = 0; k < 4; ++k) planes[k].assign(size_t(W) * H, k == 3 ? 255 : 0);
    const std::vector<uint32_t> paper = ComicScreenPrint(planes, alpha.data(), W, H, s);
    const double a = 0.7853982, c = 8;
    auto green = [&](double x, double y) { return int(paper[size_t(y) * W + size_t(x)] >> 8) & 255; };
    for (int u = 4; u < 10; ++u)
        for (int v = -3; v < 3; ++v) {
            const double x = u * c * std::cos(a) - v * c * std::sin(a), y = u * c * std::sin(a) + v * c * std::cos(a);
            if (x < 4 || y < 4 || x > W - 5 || y > H - 5) continue;
            EXPECT_LT(green(x, y), 40) << u << "," << v;  // dot centre: ink
            const double mx = x + c * (std::cos(a) - std::sin(a)) / 2, my = y + c * (std::sin(a) + std::cos(a)) / 2;
            if (mx < W - 1 && my < H - 1) EXPECT_EQ(green(mx, my), 255) << u << "," << v;  // between four dots
        }
}

TEST(ComicPrint, LowColourIntensityPrintsOnlyBlack) {
    const gfx::ImagePtr src = MakeScene(160, 120);
    gfx::SurfacePtr out = RunComic(src, 10, 0, 100, 4, 0);
    int inked = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t p = At(*out, x, y);
            ASSERT_EQ(R(p), G(p)) << x << "," << y;
            ASSERT_EQ(G(p), B(p)) << x << "," << y;
            inked += G(p) < 200;
        }
    EXPECT_GT(inked, 100);
}

TEST(ComicPrint, MinimumDotsAppearOnWhitePaper) {
    const gfx::ImagePtr white = MakeImage(120, 100, [](int, int) { return Px(255, 255, 255); });
    auto darkPixels = [](gfx::Surface& s) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 120; ++x) n += G(At(s, x, y)) < 250 || R(At(s, x, y)) < 250;
        return n;
    };
    EXPECT_EQ(darkPixels(*RunComic(white, 10, 0, 100, 50, 0)), 0);
    EXPECT_GT(darkPixels(*RunComic(white, 10, 30, 100, 50, 0)), 1000);
}

TEST(ComicPrint, ContourStampsOfLowDetailAreThreeByThree) {
    // A vertical step: the line pixels form a column; with P5 <= 25 each stamps itself at full
    // strength and its side neighbours at 0.65 of it.
    const int W = 60, H = 50;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t v = x < 30 ? 20 : 230;
            uint8_t* p = px.data() + (size_t(y) * W + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    std::vector<uint8_t> lines;
    ComicContours(px.data(), W, H, 20, 8, lines);
    const uint8_t* row = lines.data() + size_t(25) * W;
    int peak = 0, at = 0;
    for (int x = 0; x < W; ++x)
        if (row[x] > peak) peak = row[x], at = x;
    ASSERT_GT(peak, 0);
    // The two strongest columns are the suppressed maxima's ties; beyond them the side stamp.
    int left = at, right = at;
    while (left > 0 && row[left - 1] == peak) --left;
    while (right < W - 1 && row[right + 1] == peak) ++right;
    EXPECT_EQ(row[left - 1], std::lround(0.65 * peak));
    EXPECT_EQ(row[right + 1], std::lround(0.65 * peak));
    EXPECT_EQ(row[left - 2], 0);
    EXPECT_EQ(row[right + 2], 0);
    // Detail 0 draws nothing.
    ComicContours(px.data(), W, H, 0, 8, lines);
    EXPECT_EQ(*std::max_element(lines.begin(), lines.end()), 0);
}

TEST(ComicPrint, ContoursDarkenTheEdges) {
    const gfx::ImagePtr src = MakeImage(120, 80, [](int x, int) { return x < 60 ? Px(200, 120, 60) : Px(240, 230, 200); });
    gfx::SurfacePtr plain = RunComic(src, 10, 0, 100, 50, 0), lined = RunComic(src, 10, 0, 100, 50, 60);
    double a = 0, b = 0;
    for (int y = 10; y < 70; ++y)
        for (int x = 56; x < 64; ++x) {
            a += G(At(*plain, x, y));
            b += G(At(*lined, x, y));
        }
    EXPECT_LT(b, a * 0.6);
    // Away from the edge the two agree.
    for (int y = 10; y < 70; ++y) EXPECT_EQ(At(*plain, 20, y), At(*lined, 20, y));
}

TEST(ComicPrint, TransparencyIsKept) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(160, 120);
    gfx::SurfacePtr out = RunComic(src);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint32_t in = At(*src, x, y), o = At(*out, x, y);
            ASSERT_EQ(o >> 24, in >> 24) << x << "," << y;
            ASSERT_LE(R(o), o >> 24);
            ASSERT_LE(G(o), o >> 24);
            ASSERT_LE(B(o), o >> 24);
        }
}

TEST(ComicPrint, TinyOrMissingSourcesDrawNothing) {
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(4, 4);
    out->canvas().clear(0xFF123456u);
    out->canvas().flush();
    ComicPrintHalftone(nullptr, *out, 10, 0, 100, 50, 60, false);
    ComicPrintHalftone(MakeScene(1, 4), *out, 10, 0, 100, 50, 60, false);
    EXPECT_EQ(At(*out, 0, 0), 0xFF123456u);
}

// Whole runs pinned to their pictures at several worker counts: the cell size without and with a
// blurred tone copy, black only, large and cross-shaped contour stamps, transparency, a preview,
// and a destination larger than the source (what the source does not cover is cleared).
TEST(ComicPrint, PinnedPicturesAtAnyWorkerCount) {
    struct Case { int w, h, p[5]; bool preview; int grow; uint64_t digest; };
    const Case cases[] = {
        {330, 420, {10, 0, 100, 50, 60}, false, 0, 0xdc067650eb656a6dull},
        {330, 420, {30, 10, 100, 60, 80}, false, 0, 0x2e66babc934a9857ull},
        {250, 190, {10, 0, 100, 4, 0}, false, 0, 0x644816ccab18221dull},
        {250, 190, {100, 30, 80, 100, 20}, true, 0, 0xba03ae81cad05f8aull},
        {250, 190, {20, 5, 90, 40, 100}, false, 7, 0xdf17e22c00540583ull},
    };
    for (const Case& c : cases) {
        const gfx::ImagePtr src = MakeSceneWithAlpha(c.w, c.h);
        for (int workers : {1, 2, 3, 8}) {
            platform::PoolLimitScope limit(workers);
            gfx::SurfacePtr out = FilledSurface(c.w + c.grow, c.h + c.grow, 0xFF336699u);
            ComicPrintHalftone(src, *out, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.preview);
            const uint64_t h = RowsDigest(*out);
            EXPECT_EQ(h, c.digest) << c.p[0] << " " << c.p[4] << " at " << workers << " workers: 0x" << std::hex << h;
        }
    }
}
