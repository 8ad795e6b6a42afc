/*
 * Checks the picture helpers on small made-up pictures whose pixels are known by formula. Make
 * builds a picture from a function of x and y, the At readers fetch single pixels back, and Grey
 * and Red write and read the levels the expectations use. Results are compared pixel for pixel
 * with the source or with a second call under other settings, while overshoot and noise are judged
 * by limits. Remembered picture rectangles outlive a single call, so their test empties the table
 * first.
 */
#include "core/U_ImageHelpers.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

// Calls f row by row, left to right. This order matters when f draws random numbers, because a
// given seed then gives each pixel the same draw.
gfx::ImagePtr Make(int w, int h, const std::function<uint32_t(int, int)>& f) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = f(x, y);
    // px dies on return, so the picture needs its own copy of the pixels; rows are packed, w * 4
    // bytes apart.
    return gfx::Image::CopyPixels(w, h, px.data(), size_t(w) * 4);
}
uint32_t At(const gfx::Image& img, int x, int y) {
    uint32_t v;
    // Goes through row(y) because rows may be padded, and copies the bytes so that no aligned
    // uint32_t has to lie there.
    std::memcpy(&v, img.row(y) + size_t(x) * 4, 4);
    return v;
}
uint32_t At(gfx::Surface& s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, s.row(y) + size_t(x) * 4, 4);
    return v;
}
// Premultiplied grey: the level is scaled by alpha first, so Grey(200, 128) stores 200 * 128 / 255
// = 100 in each colour channel. Both arguments must lie in 0..255, or the channels run into each
// other.
uint32_t Grey(int v, int a = 255) {
    const uint32_t c = uint32_t(v * a / 255);
    return (uint32_t(a) << 24) | (c << 16) | (c << 8) | c;
}
int Red(uint32_t p) { return int((p >> 16) & 255); }

}  // namespace

TEST(ImageHelpers, MacJunkZipEntries) {
    struct Case { const char* name; bool junk; };
    const Case cases[] = {
        {"__MACOSX/a.png", true}, {"brushes/._a.png", true}, {"._x", true}, {"a\\._b.abr", true},
        {"MACOSX/a.png", false},  {"a._png", false},         {"__macosx/a.png", false},
        {"brushes/a.png", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsMacJunkZipEntry(QString::fromUtf8(c.name)), c.junk) << c.name;
}

TEST(ImageHelpers, Clamps) {
    EXPECT_EQ(ClampByte(-3), 0);
    EXPECT_EQ(ClampByte(256), 255);
    EXPECT_EQ(ClampByte(77), 77);
    EXPECT_EQ(ClampSingle(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(ClampSingle(1.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(ClampSingle(0.25f, 0.0f, 1.0f), 0.25f);
}

TEST(ImageHelpers, RegionCopyBounds) {
    // y * 16 + x differs for each pixel because x stays below 16, so a copy shifted by one row or
    // column is noticed.
    const gfx::ImagePtr img = Make(10, 8, [](int x, int y) { return 0xFF000000u | uint32_t(y * 16 + x); });
    struct Case { int x, y; int copiedW, copiedH; };
    // The target is 4 x 3. From (8, 6) only 10 - 8 = 2 columns and 8 - 6 = 2 rows remain; x = 10
    // and y = 8 are the first positions outside.
    const Case cases[] = {{0, 0, 4, 3}, {8, 6, 2, 2}, {10, 0, 0, 0}, {3, 8, 0, 0}, {25, 2, 0, 0}};
    for (const Case& c : cases) {
        gfx::SurfacePtr bmp = gfx::Surface::MakeRaster(4, 3);
        // A fill that no source pixel equals shows that the part beyond the picture is left alone
        // rather than cleared.
        std::memset(bmp->pixels(), 0x5A, bmp->rowBytes() * 3);
        CopyImageRegionToBitmap(img, bmp.get(), c.x, c.y);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool copied = x < c.copiedW && y < c.copiedH;
                EXPECT_EQ(At(*bmp, x, y), copied ? At(*img, c.x + x, c.y + y) : 0x5A5A5A5Au)
                    << c.x << "," << c.y << " at " << x << "," << y;
            }
    }
    CopyImageRegionToBitmap(nullptr, nullptr, 0, 0);  // nothing to do, nothing breaks
}

TEST(ImageHelpers, ResizeGivesTheAskedSize) {
    const gfx::ImagePtr img = Make(40, 30, [](int x, int) { return Grey(x * 6); });
    // One side shrinks and the other grows, so the proportions are not kept.
    const gfx::ImagePtr r = ResizeImage(img, 20, 45);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width(), 20);
    EXPECT_EQ(r->height(), 45);
    // A zero side or a missing picture gives a null result.
    EXPECT_FALSE(ResizeImage(img, 0, 10));
    EXPECT_FALSE(ResizeImage(nullptr, 10, 10));
}

TEST(ImageHelpers, SharpenLimits) {
    // The step lies between columns 5 and 6. Row 3 is read below, away from the top and bottom
    // borders.
    const gfx::ImagePtr img = Make(12, 6, [](int x, int) { return Grey(x < 6 ? 60 : 180); });
    gfx::SurfacePtr none = gfx::Surface::MakeRaster(12, 6);
    SharpenSurface(img, none.get(), 0);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(At(*none, x, 3), At(*img, x, 3));

    gfx::SurfacePtr full = gfx::Surface::MakeRaster(12, 6), over = gfx::Surface::MakeRaster(12, 6);
    SharpenSurface(img, full.get(), 100);
    // Amounts above 100 act like 100.
    SharpenSurface(img, over.get(), 250);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(At(*full, x, 3), At(*over, x, 3));
    EXPECT_LT(Red(At(*full, 5, 3)), 60);   // overshoot on both sides of the edge
    EXPECT_GT(Red(At(*full, 6, 3)), 180);
    EXPECT_EQ(At(*full, 0, 3), At(*img, 0, 3));  // flat areas stay

    // Without a source the surface sharpens its own picture.
    gfx::SurfacePtr self = gfx::Surface::MakeFromImage(*img);
    SharpenSurface(nullptr, self.get(), 100);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(At(*self, x, 3), At(*full, x, 3));

    // Sharpened in place, a picture taller than one band of rows reads each row as it was.
    const gfx::ImagePtr tall = Make(9, 75, [](int x, int y) { return 0xFF000000u | uint32_t((x * 37 + y * 91) % 256) << 8 | uint32_t((y * 53) % 256); });
    gfx::SurfacePtr copy = gfx::Surface::MakeRaster(9, 75), own = gfx::Surface::MakeFromImage(*tall);
    // The run with a separate source is the reference, since writing to copy cannot disturb what
    // it reads.
    SharpenSurface(tall, copy.get(), 40);
    SharpenSurface(nullptr, own.get(), 40);
    for (int y = 0; y < 75; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(At(*own, x, y), At(*copy, x, y)) << x << "," << y;
}

TEST(ImageHelpers, PictureRectsRememberTheLeastRecentlyUsed64) {
    // Entries left by earlier calls would shift which one is dropped at the 65th.
    ClearPictureRectsForTesting();
    const gfx::ImagePtr unknown = Make(7, 5, [](int, int) { return 0u; });
    // A picture without an entry counts as fully covered by its own bounds.
    EXPECT_EQ(PictureRectFor(unknown), QRect(0, 0, 7, 5));
    EXPECT_TRUE(PictureRectFor(nullptr).isEmpty());

    // All these pictures have the same size and pixels, so different answers prove that the lookup
    // goes by the picture object, not by its content. The x of each rectangle tells which entry
    // was found.
    std::vector<gfx::ImagePtr> pics;
    for (int i = 0; i < 64; ++i) {
        pics.push_back(Make(4, 4, [](int, int) { return 0u; }));
        RememberPictureRect(pics.back(), QRect(i, 1, 2, 2));
    }
    // Reading counts as use: the order from oldest to newest becomes 1, 2, ..., 63, 0.
    EXPECT_EQ(PictureRectFor(pics[0]), QRect(0, 1, 2, 2));  // now the most recently used
    RememberPictureRect(pics[1], QRect(9, 9, 1, 1));         // replaced, keeps its place
    pics.push_back(Make(4, 4, [](int, int) { return 0u; }));
    RememberPictureRect(pics.back(), QRect(64, 1, 2, 2));    // the 65th drops pics[1]
    // The dropped entry falls back to the whole 4 x 4 picture; the neighbours 0 and 2 show that
    // just one entry went.
    EXPECT_EQ(PictureRectFor(pics[1]), QRect(0, 0, 4, 4));
    EXPECT_EQ(PictureRectFor(pics[0]), QRect(0, 1, 2, 2));
    EXPECT_EQ(PictureRectFor(pics[2]), QRect(2, 1, 2, 2));
    EXPECT_EQ(PictureRectFor(pics[64]), QRect(64, 1, 2, 2));
}

TEST(ImageHelpers, SmoothingNeverBleedsIntoOrFromTransparentPixels) {
    // Grey opaque block, transparent pixels around it carrying stray colour bits.
    const gfx::ImagePtr img = Make(30, 30, [](int x, int y) -> uint32_t {
        // Alpha is 0 but red and blue are full. If these pixels had any weight, the grey beside
        // them would change; if they were written, their stray bits would be lost.
        if (x < 10 || y < 10) return 0x00FF00FFu;
        return Grey(120);
    });
    for (bool bilateral : {false, true}) {
        gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*img);
        SimilaritySmoothSurface_MT(s.get(), nullptr, 4, 30, 3, bilateral, 1.5f, 10.0f, 0, nullptr, 1);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) ASSERT_EQ(At(*s, x, y), At(*img, x, y)) << x << "," << y;
    }
}

TEST(ImageHelpers, SmoothingReducesNoiseButKeepsEdgesAndValidColour) {
    // A fixed seed and a generator defined by the standard give the same noise on each run.
    std::mt19937 rng(7);
    const gfx::ImagePtr img = Make(48, 32, [&](int x, int y) {
        const int base = x < 24 ? 40 : 200;
        // The top four rows are half transparent, to test premultiplied colour as well.
        const int a = y < 4 ? 128 : 255;
        return Grey(std::clamp(base + int(rng() % 21) - 10, 0, 255), a);
    });
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*img);
    std::vector<float> seen;
    SimilaritySmoothSurface_MT(s.get(), nullptr, 3, 30, 2, true, 1.5f, 20.0f, 2, [&](float f) { seen.push_back(f); }, 1);
    // Progress arrives as fractions that end at exactly 1.
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f}));
    // Sums of squared distances from the base level 40, before and after. The area stays clear of
    // the step at column 24 and of the half-transparent rows, so noise is all that is measured.
    double var0 = 0, var1 = 0;
    for (int y = 8; y < 32; ++y)
        for (int x = 4; x < 20; ++x) {
            var0 += std::pow(Red(At(*img, x, y)) - 40, 2);
            var1 += std::pow(Red(At(*s, x, y)) - 40, 2);
        }
    // A quarter of the squared error means that the typical deviation is at least halved.
    EXPECT_LT(var1, var0 / 4);
    for (int y = 8; y < 32; ++y) {
        EXPECT_LT(Red(At(*s, 23, y)), 60);   // the step is not smeared across
        EXPECT_GT(Red(At(*s, 24, y)), 180);
    }
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const uint32_t p = At(*s, x, y);
            // Premultiplied colour may not exceed its alpha, and smoothing must leave alpha itself
            // unchanged.
            ASSERT_LE(Red(p), int(p >> 24));
            ASSERT_EQ(p >> 24, At(*img, x, y) >> 24);
        }
}

TEST(ImageHelpers, GuideOfAnotherSizeGuidesLikeThePictureItself) {
    std::mt19937 rng(11);
    const gfx::ImagePtr img = Make(24, 20, [&](int, int) { return Grey(int(rng() % 256)); });
    // Flat black and 5 x 5 against 24 x 20: if this guide were used, it would hide the differences
    // between the random pixels, and a and b would part.
    const gfx::ImagePtr odd = Make(5, 5, [](int, int) { return Grey(0); });
    gfx::SurfacePtr a = gfx::Surface::MakeFromImage(*img), b = gfx::Surface::MakeFromImage(*img);
    SimilaritySmoothSurface_MT(a.get(), odd, 2, 60, 1, false, 1.0f, 5.0f, 0, nullptr, 1);
    SimilaritySmoothSurface_MT(b.get(), nullptr, 2, 60, 1, false, 1.0f, 5.0f, 0, nullptr, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_EQ(At(*a, x, y), At(*b, x, y));
}

TEST(ImageHelpers, ReducedSmoothingKeepsSizeAndRefusesTooSmallPictures) {
    const gfx::ImagePtr img = Make(64, 40, [](int, int) { return Grey(90); });
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*img);
    // Halved, the picture is 32 x 20, and 20 is not below 2 x (2 x 2 + 1) = 10, so the reduced
    // size is used. A flat picture must survive shrinking and enlarging exactly.
    SimilaritySmoothSurface_MT(s.get(), nullptr, 2, 30, 1, false, 1.2f, 5.0f, 0, nullptr, 2);
    EXPECT_EQ(s->width(), 64);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(At(*s, x, y), Grey(90));
    // 20 / 2 = 10 < 2 x (2 x 5 + 1): works at full size instead, the step keeps its pixels.
    const gfx::ImagePtr step = Make(20, 20, [](int x, int) { return Grey(x < 10 ? 0 : 250); });
    gfx::SurfacePtr t = gfx::Surface::MakeFromImage(*step);
    SimilaritySmoothSurface_MT(t.get(), nullptr, 5, 30, 1, false, 1.2f, 5.0f, 0, nullptr, 2);
    EXPECT_EQ(At(*t, 9, 5), Grey(0));
    EXPECT_EQ(At(*t, 10, 5), Grey(250));
}
