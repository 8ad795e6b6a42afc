/*
 * Runs small computed pictures through the colour matrix, the 3 x 3 convolution and the resampler,
 * and checks the resulting bytes. Expected values come from arithmetic in the test, from a second
 * route through the same filter (plain against vector rows, separate against shared buffers) or
 * from stored digests. Pixels are four bytes in the order B, G, R, A with premultiplied colours,
 * so offset 1 reads green and offset 3 alpha.
 */
#include "gfx/Filters.h"
#include "gfx/Pixel.h"
#include "gfx/Sampling.h"
#include "gfx/SamplingInternal.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace gfx;

namespace {

// The bytes are stored as given, without premultiplying, so callers must pass colours no larger
// than a.
ImagePtr Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) { p[0] = b; p[1] = g; p[2] = r; p[3] = a; }
    }
    return Image::FromQImage(img);
}

TEST(ColorMatrix, IdentityKeepsEveryPremultipliedPixelThatRoundTrips) {
    // Pixels whose colour survives un-premultiplying and premultiplying again are kept exactly.
    QImage img(256, 1, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < 256; ++x) {
        uint8_t* p = img.scanLine(0) + x * 4;
        // Alpha takes the odd values 1 to 255, each for two neighbouring pixels (x = 4 and 5 both
        // give 5), so it is never 0 and un-premultiplying has a divisor.
        const uint8_t a = uint8_t(x | 1);
        p[3] = a; p[2] = Premul(200, a); p[1] = Premul(17, a); p[0] = Premul(255, a);
    }
    const ImagePtr src = Image::FromQImage(img);
    const ImagePtr out = ApplyColorMatrix(*src, ColorMatrix::Identity());
    for (int i = 0; i < 256 * 4; ++i) {
        const uint8_t a = src->pixels()[i | 3];
        // Colour is compared with its own round trip, not with the source byte, because eight bits
        // at a low alpha may not survive the division and multiplication.
        const uint8_t want = (i & 3) == 3 ? a : Premul(Unpremul(src->pixels()[i], a), a);
        ASSERT_EQ(out->pixels()[i], want) << i;
    }
}

TEST(ColorMatrix, SaturationZeroGivesLuminanceGreyAndComposes) {
    const ImagePtr src = Solid(2, 2, 40, 100, 220, 255);  // B, G, R
    const ImagePtr grey = ApplyColorMatrix(*src, ColorMatrix::Saturation(0));
    const int lum = int(std::lround(0.213 * 220 + 0.715 * 100 + 0.072 * 40));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey->pixels()[c], lum, 1);
    EXPECT_EQ(grey->pixels()[3], 255);
    // Saturation 2 after 0.5 equals the identity on the colour (within rounding).
    const ColorMatrix m = ColorMatrix::Saturation(2) * ColorMatrix::Saturation(0.5f);
    const ImagePtr back = ApplyColorMatrix(*src, m);
    EXPECT_NEAR(back->pixels()[0], 40, 1);
    EXPECT_NEAR(back->pixels()[1], 100, 1);
    EXPECT_NEAR(back->pixels()[2], 220, 1);
    // Offsets are on the 0..1 scale: +0.5 on red.
    ColorMatrix off;
    off.m[4] = 0.5f;
    // On black only the offset remains: 0.5 * 255 = 127.5, which has to round up to 128 in the red
    // byte.
    EXPECT_EQ(ApplyColorMatrix(*Solid(1, 1, 0, 0, 0, 255), off)->pixels()[2], 128);
}

TEST(Convolve, SharpenKernelClampsAndKeepsFlatAreas) {
    Kernel3x3 k;
    const float a = 0.5f;
    // The weights add up to 1 (3 in the centre, four times -0.5 around it), so a flat colour
    // passes unchanged. The loop below includes the border pixels, so the default edge mode must
    // keep them too.
    k.k = {0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0};
    const ImagePtr flat = Solid(5, 5, 10, 20, 30, 255);
    const ImagePtr out = Convolve3x3(*flat, k);
    for (int i = 0; i < 25 * 4; ++i) ASSERT_EQ(out->pixels()[i], flat->pixels()[i]);
    // A bright dot overshoots its dark neighbourhood; values stay clamped and premultiplied.
    QImage img = flat->qimage().copy();
    // Green of the centre pixel (2, 2). Its result is 3 * 250 - 0.5 * 4 * 20 = 710, far beyond a
    // byte, so it must stop at 255 and not wrap.
    img.scanLine(2)[2 * 4 + 1] = 250;
    const ImagePtr dot = Convolve3x3(*Image::FromQImage(img), k);
    EXPECT_EQ(dot->row(2)[2 * 4 + 1], 255);
    EXPECT_EQ(dot->row(2)[1 * 4 + 1], 0);  // 20 * 3 - 0.5 * (250 + 60) < 0
}

TEST(Resample, MitchellKeepsALinearRampLinear) {
    // Cubic filters with B + 2C = 1 reproduce linear functions exactly away from the edges.
    const int w = 200;
    QImage img(w, 4, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.scanLine(y) + x * 4;
            p[0] = p[1] = p[2] = uint8_t(x); p[3] = 255;
        }
    const ImagePtr src = Image::FromQImage(img);
    for (int dw : {100, 73, 350}) {
        const ImagePtr out = Resize(*src, dw, 4, SamplingOptions::Mitchell());
        ASSERT_TRUE(out);
        const double s = double(w) / dw;
        // The kernel widens with the reduction, so the skipped margin does too: 4 pixels when
        // enlarging, 8 for dw = 100, 10 for dw = 73.
        for (int x = int(4 * std::max(1.0, s)); x < dw - int(4 * std::max(1.0, s)); ++x) {
            // The centre of output x falls at (x + 0.5) * s in the source; half a pixel less is
            // the column number, which is also the ramp's value. For dw = 100 and x = 10 that is
            // 10.5 * 2 - 0.5 = 20.5.
            const double want = (x + 0.5) * s - 0.5;
            ASSERT_NEAR(out->row(1)[x * 4 + 1], want, 1.0) << dw << " x=" << x;
        }
    }
}

TEST(Resample, RotateThirtyDegreesAndBackRoundTrips) {
    // A smooth picture rotated by 30 degrees about its centre and back with cubic sampling.
    const int n = 96;
    QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            uint8_t* p = img.scanLine(y) + x * 4;
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.11) * std::cos(y * 0.07));
            p[1] = uint8_t(2 * x + y / 2); p[2] = uint8_t(255 - 2 * y); p[3] = 255;
        }
    const ImagePtr src = Image::FromQImage(img);
    for (const SamplingOptions so : {SamplingOptions::Mitchell(), SamplingOptions::CatmullRom(), SamplingOptions::Bilinear()}) {
        QTransform t;
        // QTransform puts each new step before the earlier ones, so a point is first moved by -n /
        // 2, then turned, then moved back. That makes the picture's centre the pivot.
        t.translate(n / 2.0, n / 2.0); t.rotate(30); t.translate(-n / 2.0, -n / 2.0);
        QImage rot(n, n, QImage::Format_ARGB32_Premultiplied);
        ResampleAffine(*src, t, QRect(0, 0, n, n), rot.bits(), size_t(rot.bytesPerLine()), so, TileMode::Clamp, TileMode::Clamp);
        const ImagePtr r1 = Image::FromQImage(rot);
        QImage back(n, n, QImage::Format_ARGB32_Premultiplied);
        ResampleAffine(*r1, t.inverted(), QRect(0, 0, n, n), back.bits(), size_t(back.bytesPerLine()), so,
                       TileMode::Clamp, TileMode::Clamp);
        // Compare inside the disc that stayed within the picture both ways.
        double sum = 0; int cnt = 0, worst = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Turning about the centre keeps each point at its distance from it, so the disc
                // loses no pixels the way the corners do. The radius is 48 - 6 = 42; the 6 pixels
                // keep the filters away from the clamped edge.
                if (std::hypot(x - n / 2.0, y - n / 2.0) > n / 2.0 - 6) continue;
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(back.scanLine(y)[x * 4 + c]) - int(img.scanLine(y)[x * 4 + c]));
                    sum += d; ++cnt; worst = std::max(worst, d);
                }
            }
        EXPECT_LT(sum / cnt, so.useCubic ? 1.5 : 2.5);
        EXPECT_LT(worst, 16);
    }
}

TEST(Resample, NearestAndBilinearAreExactWhereTheyShouldBe) {
    const ImagePtr src = Solid(4, 4, 9, 9, 9, 255);
    QImage img = src->qimage().copy();
    img.scanLine(1)[1 * 4] = 200;
    const ImagePtr s2 = Image::FromQImage(img);
    // 2x nearest upscale duplicates pixels.
    const ImagePtr up = Resize(*s2, 8, 8, SamplingOptions::Nearest());
    EXPECT_EQ(up->row(2)[2 * 4], 200);
    EXPECT_EQ(up->row(3)[3 * 4], 200);
    EXPECT_EQ(up->row(4)[4 * 4], 9);
    // Plain bilinear shifted by half a pixel is a 2 x 2 average.
    QImage out(4, 4, QImage::Format_ARGB32_Premultiplied);
    // The destination starts at 0.5, so the centre of output pixel (1, 1), 1.5, maps to 1.0 in the
    // source, the corner where four pixels meet. Output (1, 1) and (2, 2) both touch the bright
    // pixel: (200 + 27) / 4 = 56.75.
    ResampleRect(*s2, QRectF(0, 0, 4, 4), QRectF(0.5, 0.5, 4, 4), QRect(0, 0, 4, 4), out.bits(), size_t(out.bytesPerLine()),
                 SamplingOptions::Bilinear());
    EXPECT_NEAR(out.scanLine(1)[1 * 4], (200 + 9 * 3) / 4.0, 1.0);
    EXPECT_NEAR(out.scanLine(2)[2 * 4], (200 + 9 * 3) / 4.0, 1.0);
    // Downscaling a checkerboard with Medium/High averages it instead of aliasing.
    QImage cb(64, 64, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t v = (x + y) % 2 ? 255 : 0;
            uint8_t* p = cb.scanLine(y) + x * 4; p[0] = p[1] = p[2] = v; p[3] = 255;
        }
    for (const SamplingOptions so : {SamplingOptions::High(), SamplingOptions::Medium(), SamplingOptions::Low()}) {
        const ImagePtr small = Resize(*Image::FromQImage(cb), 8, 8, so);
        EXPECT_NEAR(small->row(4)[4 * 4], 128, 3);
    }
}

// Premultiplied noise with transparent, opaque and part-covered pixels.
ImagePtr Noise(int w, int h, uint32_t seed) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.scanLine(y) + x * 4;
            seed = seed * 1664525u + 1013904223u;
            // Two bits of the seed choose the kind: a quarter of the values give alpha 0, a
            // quarter 255, and the rest take the top byte.
            const uint8_t a = (seed >> 8) % 4 == 0 ? 0 : (seed >> 8) % 4 == 1 ? 255 : uint8_t(seed >> 24);
            // The remainder by a + 1 keeps each colour at or below alpha, as premultiplied pixels
            // need. With a = 0 the divisor is 1 and the colour 0.
            for (int c = 0; c < 3; ++c) p[c] = uint8_t((seed >> (8 * c)) % (a + 1u));
            p[3] = a;
        }
    return Image::FromQImage(img);
}

TEST(Resample, VectorRowsGiveThePlainRowsBytes) {
    // Odd widths leave pixels after the last group of four; narrow sources make taps run past
    // the row's end; 1-pixel sides, enlarging and a reduction by 85 with hundreds of taps.
    struct Case { int sw, sh, dw, dh; };
    const Case cases[] = {{1, 1, 7, 3}, {37, 1, 5, 9}, {1, 29, 3, 1}, {101, 67, 33, 21}, {13, 11, 50, 41},
                          {257, 5, 3, 2}, {9, 7, 9, 7}, {6, 300, 11, 4}};
    const SamplingOptions modes[] = {SamplingOptions::Mitchell(), SamplingOptions::CatmullRom(),
                                     SamplingOptions::Bilinear(), SamplingOptions::Medium(), SamplingOptions::Low()};
    auto run = [](const Image& src, const Case& c, const SamplingOptions& so, bool vector, int variant) {
        // The switch keeps its value after the call, so each run sets it and turns it on again
        // before returning. The comparison happens outside, so a failed assertion can't leave it
        // off for later tests.
        detail::SetResampleVectorRows(vector);
        QImage out(c.dw, c.dh, QImage::Format_ARGB32_Premultiplied);
        // Gives a fixed value to pixels the resampler might leave alone, since two fresh buffers
        // could differ there. The shifted destination starts at y = 2.25, below the window's first
        // rows.
        out.fill(0);
        if (variant == 0) {
            ResampleRect(src, QRectF(src.bounds()), QRectF(0, 0, c.dw, c.dh), QRect(0, 0, c.dw, c.dh), out.bits(),
                         size_t(out.bytesPerLine()), so, true);
        } else {  // a fractional part of the source into a window of a larger, shifted destination
            const QRectF part(0.3 * src.width(), 0.2 * src.height(), 0.6 * src.width(), 0.7 * src.height());
            ResampleRect(src, part, QRectF(-1.5, 2.25, c.dw + 3, c.dh + 1), QRect(0, 0, c.dw, c.dh), out.bits(),
                         size_t(out.bytesPerLine()), so, variant == 1);
        }
        detail::SetResampleVectorRows(true);
        return out;
    };
    for (const Case& c : cases) {
        const ImagePtr src = Noise(c.sw, c.sh, uint32_t(c.sw * 131 + c.sh));
        for (const SamplingOptions& so : modes)
            for (int variant = 0; variant < 3; ++variant) {
                const QImage plain = run(*src, c, so, false, variant), vec = run(*src, c, so, true, variant);
                ASSERT_EQ(plain, vec) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " cubic " << so.useCubic
                                      << " C " << so.C << " mip " << int(so.mipmap) << " variant " << variant;
            }
    }
}

}  // namespace

TEST(Convolve, InPlaceMatchesSeparateBuffersWithPaddedRows) {
    // The taller picture is worked in several bands of rows, each reading its neighbours' edge rows.
    for (const auto& [w, h] : {std::pair{23, 17}, std::pair{23, 70}}) {
        // The strides differ (104 and 112 bytes for w = 23), so code that mixes them up or takes
        // rows as tightly packed gives a mismatch.
        const size_t srcStride = size_t(w) * 4 + 12, dstStride = size_t(w) * 4 + 20;
        std::vector<uint8_t> src(srcStride * h);
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = src.data() + y * srcStride + x * 4;
                seed = seed * 1664525u + 1013904223u;
                const uint8_t a = uint8_t(seed >> 24);
                for (int c = 0; c < 3; ++c) p[c] = uint8_t((seed >> (8 * c)) % (a + 1u));
                p[3] = a;
            }
        for (TileMode edge : {TileMode::Clamp, TileMode::Repeat, TileMode::Mirror, TileMode::Decal})
            for (bool alpha : {true, false}) {
                Kernel3x3 k;
                k.k = {0.1f, -0.4f, 0.2f, -0.3f, 2.1f, -0.2f, 0.05f, -0.35f, 0.1f};
                k.edge = edge;
                k.convolveAlpha = alpha;
                std::vector<uint8_t> apart(dstStride * h, 0);
                Convolve3x3Pixels(src.data(), srcStride, apart.data(), dstStride, w, h, k);
                // A fresh copy for each case, because the call overwrites its input. Row y + 1
                // still needs the old row y, and with Repeat the last row needs the old first one,
                // so the filter has to hold on to rows it has already replaced.
                std::vector<uint8_t> inPlace = src;
                Convolve3x3Pixels(inPlace.data(), srcStride, inPlace.data(), srcStride, w, h, k);
                for (int y = 0; y < h; ++y)
                    ASSERT_EQ(0, std::memcmp(apart.data() + y * dstStride, inPlace.data() + y * srcStride, size_t(w) * 4))
                        << "row " << y << " of " << h << " edge " << int(edge) << " alpha " << alpha;
            }
    }
}

// Pixel bytes of the 3 x 3 convolution pinned from the plain per-pixel loop, with widths that leave
// a partial vector block, premultiplied pixels of every alpha (0 included), gain and bias, every edge.
TEST(Convolve, OutputIsPinned) {
    struct Case { int w, h; TileMode edge; bool alpha; float gain, bias; bool sharpen; uint64_t digest; };
    const Case cases[] = {
        {45, 13, TileMode::Clamp, false, 1.0f, 0.0f, true, 0x3a282e5f949ed8a2ull},   // the sharpening of the finish
        {45, 13, TileMode::Clamp, false, 1.0f, 0.0f, false, 0x3edd40bfa9cf2638ull},
        {37, 9, TileMode::Mirror, false, 0.8f, 0.1f, false, 0x430b78bb9c847ae5ull},
        {19, 6, TileMode::Repeat, false, 1.2f, -0.05f, false, 0x4fc57da8b971842aull},
        {40, 11, TileMode::Decal, false, 1.0f, 0.0f, true, 0x6833c7daea2f21a6ull},
        {45, 13, TileMode::Clamp, true, 1.0f, 0.02f, false, 0x9a143f3fe002f489ull},
        {9, 3, TileMode::Clamp, false, 1.0f, 0.0f, true, 0xfbdf6e18aad12763ull},     // narrower than one block
    };
    // When the variable is set, each digest is printed as a literal in the form used in the table;
    // the checks run all the same.
    const bool print = std::getenv("QL_PRINT_DIGESTS") != nullptr;
    for (const Case& c : cases) {
        const size_t stride = size_t(c.w) * 4;
        std::vector<uint8_t> src(stride * c.h);
        // The digests belong to this seed, generator and alpha rule; change one and the stored
        // values no longer match, even if the filter is the same.
        uint32_t seed = 11;
        for (int i = 0; i < c.w * c.h; ++i) {
            uint8_t* p = src.data() + size_t(i) * 4;
            seed = seed * 1664525u + 1013904223u;
            const uint8_t a = (i % 5 == 0) ? 255 : uint8_t(seed >> 24);
            for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t((seed >> (8 * ch)) % (a + 1u));
            p[3] = a;
        }
        Kernel3x3 k;
        const float s = 0.4f;
        // The sharpening weights are 2.6 and four times -0.4, which add up to 1. The other kernel
        // has no symmetry, so mirrored or transposed weights would show in the digest.
        k.k = c.sharpen ? std::array<float, 9>{0, -s, 0, -s, 1 + 4 * s, -s, 0, -s, 0}
                        : std::array<float, 9>{0.1f, -0.4f, 0.2f, -0.3f, 2.1f, -0.2f, 0.05f, -0.35f, 0.1f};
        k.edge = c.edge;
        k.convolveAlpha = c.alpha;
        k.gain = c.gain;
        k.bias = c.bias;
        std::vector<uint8_t> out(stride * c.h, 0);
        Convolve3x3Pixels(src.data(), stride, out.data(), stride, c.w, c.h, k);
        uint64_t d = 1469598103934665603ull;
        // Each byte is mixed in by xor and then a multiplication modulo 2^64, so the order of the
        // bytes counts as well as their values.
        for (uint8_t b : out) d = (d ^ b) * 1099511628211ull;
        if (print) std::printf("0x%016llxull\n", static_cast<unsigned long long>(d));
        EXPECT_EQ(d, c.digest) << c.w << "x" << c.h << " edge " << int(c.edge) << " alpha " << c.alpha;
    }
}
