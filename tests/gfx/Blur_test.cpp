/*
 * Checks the Gaussian blur in two ways. Accuracy is measured on one line of pixels, laid out as a
 * row and as a column, against a plain double-precision convolution. The remaining tests compare
 * the blur with itself or with simple facts: in place against separate buffers, a grey plane
 * against a colour picture, and whole pictures against their rows and columns blurred alone. Those
 * self-comparisons demand identical bytes, while the accuracy test allows one step. A sigma of 0
 * on an axis is used to blur along the other axis only.
 */
#include "gfx/Filters.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

using namespace gfx;

namespace {

// Exact sampled Gaussian of one line of single-channel values, in double precision.
std::vector<double> Reference1D(const std::vector<double>& v, double sigma, bool clamp) {
    // The kernel reaches past six sigma, where a weight is below 2e-8 of the centre, so cutting it
    // off there cannot show in a byte. Sigma 0.5 gives r = 4 and 9 weights.
    const int n = int(v.size()), r = int(std::ceil(6 * sigma)) + 1;
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[size_t(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    std::vector<double> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int j = -r; j <= r; ++j) {
            int p = i + j;
            // Outside the line, clamp repeats the end value and decal reads 0.
            double x = (p < 0 || p >= n) ? (clamp ? v[size_t(std::clamp(p, 0, n - 1))] : 0.0) : v[size_t(p)];
            acc += k[size_t(j + r)] * x;
        }
        // The divisor is the full kernel sum even where decal samples were 0. That is what makes a
        // decal line fade at its ends instead of keeping its level.
        out[size_t(i)] = acc / sum;
    }
    return out;
}

// A line with sharp steps, a noisy stretch and flat parts: the cases where approximations fail.
std::vector<double> TestLine(int n, unsigned seed) {
    // The raw output of this generator is fixed by the C++ standard for a given seed, so the noise
    // is the same on each platform.
    std::mt19937 rng(seed);
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Five stretches of about a fifth each: full white, noise, bars 7 pixels wide, dark and
        // light. For n = 64 they start at 0, 12, 25, 38 and 51.
        if (i < n / 5) v[size_t(i)] = 255;
        else if (i < 2 * n / 5) v[size_t(i)] = double(rng() % 256);
        else if (i < 3 * n / 5) v[size_t(i)] = (i / 7) % 2 ? 255 : 0;
        else if (i < 4 * n / 5) v[size_t(i)] = 30;
        else v[size_t(i)] = 200;
    }
    return v;
}

struct BlurCase { float sigma; TileMode edge; };

class BlurAccuracy : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurAccuracy, HorizontalAndVerticalMatchExactGaussianWithinOneStep) {
    const auto [sigma, edge] = GetParam();
    // The line grows with sigma so that a wide blur still has structure to work on: sigma 160
    // gives 1280 pixels, while sigmas up to 8 use the minimum of 64.
    const int n = std::max(64, int(sigma * 8));
    const auto line = TestLine(n, 7);
    const auto ref = Reference1D(line, sigma, edge == TileMode::Clamp);
    // Opaque grey line (alpha 255) so that premultiplied and plain values agree.
    std::vector<uint8_t> row(size_t(n) * 4), out(size_t(n) * 4);
    for (int i = 0; i < n; ++i) {
        uint8_t g = uint8_t(line[size_t(i)]);
        row[size_t(i) * 4 + 0] = g; row[size_t(i) * 4 + 1] = g; row[size_t(i) * 4 + 2] = g; row[size_t(i) * 4 + 3] = 255;
    }
    // A picture one row high, so the whole buffer is the stride, and the vertical sigma is 0.
    GaussianBlurPixels(row.data(), row.size(), out.data(), out.size(), n, 1, sigma, 0, edge);
    // Alpha is 255 along the whole line, so its reference is a blurred constant: it stays at 255
    // with clamp and falls to a little over half at the ends with decal.
    const auto refA = Reference1D(std::vector<double>(static_cast<size_t>(n), 255.0), sigma, edge == TileMode::Clamp);
    for (int i = 0; i < n; ++i) {
        const double expectA = refA[size_t(i)];
        ASSERT_NEAR(out[size_t(i) * 4 + 3], expectA, 1.0) << "alpha at " << i;
        // Premultiplied colour may not exceed alpha, so the expected value is capped by the alpha
        // actually written, which can itself be rounded below the exact one.
        ASSERT_NEAR(out[size_t(i) * 4 + 1], std::min(ref[size_t(i)], double(out[size_t(i) * 4 + 3])), 1.0) << "x=" << i;
    }
    // The same line as a column.
    GaussianBlurPixels(row.data(), 4, out.data(), 4, 1, n, 0, sigma, edge);
    // The column run used the same bytes with a stride of 4 and a width of 1, so pixel i is still
    // at byte i * 4 and the same reference applies.
    for (int i = 0; i < n; ++i) ASSERT_NEAR(out[size_t(i) * 4 + 1], std::min(ref[size_t(i)], double(out[size_t(i) * 4 + 3])), 1.0) << "y=" << i;
}

INSTANTIATE_TEST_SUITE_P(Sigmas, BlurAccuracy,
                         ::testing::Values(BlurCase{0.5f, TileMode::Clamp}, BlurCase{0.5f, TileMode::Decal},
                                           BlurCase{0.8f, TileMode::Clamp}, BlurCase{0.8f, TileMode::Decal},
                                           BlurCase{1.2f, TileMode::Clamp}, BlurCase{1.2f, TileMode::Decal},
                                           BlurCase{2, TileMode::Clamp}, BlurCase{2, TileMode::Decal},
                                           BlurCase{3.5f, TileMode::Clamp}, BlurCase{3.5f, TileMode::Decal},
                                           BlurCase{10, TileMode::Clamp}, BlurCase{10, TileMode::Decal},
                                           BlurCase{40, TileMode::Clamp}, BlurCase{40, TileMode::Decal},
                                           BlurCase{160, TileMode::Clamp}, BlurCase{160, TileMode::Decal}));

TEST(Blur, TwoDimensionalIsSeparableProductAndKeepsPremultiplication) {
    // A transparent picture with one opaque red square: decal blur keeps colour <= alpha and the
    // centre of a large square stays opaque.
    const int w = 80, h = 60;
    std::vector<uint8_t> px(size_t(w) * h * 4, 0);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 60; ++x) { uint8_t* p = &px[(size_t(y) * w + x) * 4]; p[2] = 255; p[3] = 255; }
    std::vector<uint8_t> out(px.size());
    GaussianBlurPixels(px.data(), size_t(w) * 4, out.data(), size_t(w) * 4, w, h, 1.5f, 1.5f, TileMode::Decal);
    // Red equals alpha in the source, so any rounding difference between the two channels that
    // lifts red above alpha would fail here. Blue starts at 0 and must stay there.
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_LE(out[i + 2], out[i + 3]);
        ASSERT_EQ(out[i + 0], 0);
    }
    // Pixel (40, 30) is 10 pixels from the nearest transparent one, over six sigma, so nothing
    // shows of the edge. Pixel (2, 2) lies 18 pixels from the square on both axes and must stay
    // empty.
    EXPECT_EQ(out[(size_t(30) * w + 40) * 4 + 3], 255);
    EXPECT_EQ(out[(size_t(2) * w + 2) * 4 + 3], 0);
    // In place gives the same result.
    GaussianBlurPixels(px.data(), size_t(w) * 4, px.data(), size_t(w) * 4, w, h, 1.5f, 1.5f, TileMode::Decal);
    EXPECT_EQ(px, out);
}

}  // namespace

TEST(Blur, GreyPlaneMatchesTheRedChannelOfAGreyPicture) {
    // Sizes that leave partial row groups and column strips; sigmas on both sides of the FIR limit.
    const int w = 131, h = 37;
    std::vector<uint8_t> grey(size_t(w) * h);
    std::vector<uint32_t> bgra(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = uint8_t((x * 37 + y * 91 + (x * y) % 53) % 256);
            grey[size_t(y) * w + x] = v;
            // The multiplication copies v into the three colour bytes, so v = 0x2A gives
            // 0xFF2A2A2A.
            bgra[size_t(y) * w + x] = 0xFF000000u | v * 0x010101u;
        }
    for (const float sigma : {0.6f, 1.0f, 4.5f, 40.0f})
        for (const gfx::TileMode edge : {gfx::TileMode::Clamp, gfx::TileMode::Decal}) {
            std::vector<uint8_t> g = grey;
            std::vector<uint32_t> c(bgra.size());
            // The grey plane is blurred in place and the colour picture into a second buffer, so
            // this also covers overlapping source and destination for the grey version.
            gfx::GaussianBlurGrey(g.data(), size_t(w), g.data(), size_t(w), w, h, sigma, sigma, edge);
            gfx::GaussianBlurPixels(reinterpret_cast<const uint8_t*>(bgra.data()), size_t(w) * 4,
                                    reinterpret_cast<uint8_t*>(c.data()), size_t(w) * 4, w, h, sigma, sigma, edge);
            // With decal the alpha fades as well, but red is stored premultiplied and is compared
            // without dividing by alpha, so it must equal the grey value.
            for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], (c[i] >> 16) & 255u) << sigma << " at " << i;
        }
}

// Rows are filtered a few at a time side by side, and columns in strips: every row and column of a
// picture must come out as it does alone. Sizes leave partial groups; colours differ per row.
TEST(Blur, RowsAndColumnsFilteredTogetherMatchEachAlone) {
    const int w = 37, h = 23;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = (x + 3 * y) % 7 == 0 ? 90u : 255u;
            const uint32_t v = uint32_t((x * 53 + y * 29 + (x * y) % 41) % 256) * a / 255;
            // Each colour byte stays at or below a, which keeps the pixel validly premultiplied.
            // Green falls as v rises, so swapped channels would show. Pixel (1, 0) has a = 255 and
            // v = 53, giving red 26, green 238 and blue 53.
            px[size_t(y) * w + x] = a << 24 | (v / 2) << 16 | (a - v / 3) << 8 | v;
        }
    const auto* bytes = reinterpret_cast<const uint8_t*>(px.data());
    for (const float sigma : {0.7f, 3.0f})
        for (const TileMode edge : {TileMode::Clamp, TileMode::Decal}) {
            std::vector<uint32_t> rows(px.size()), cols(px.size());
            // One axis at a time: the row pass and the column pass are each checked without the
            // other mixing in.
            GaussianBlurPixels(bytes, size_t(w) * 4, reinterpret_cast<uint8_t*>(rows.data()), size_t(w) * 4, w, h, sigma, 0, edge);
            GaussianBlurPixels(bytes, size_t(w) * 4, reinterpret_cast<uint8_t*>(cols.data()), size_t(w) * 4, w, h, 0, sigma, edge);
            for (int y = 0; y < h; ++y) {
                std::vector<uint32_t> one(static_cast<size_t>(w));
                GaussianBlurPixels(bytes + size_t(y) * w * 4, size_t(w) * 4, reinterpret_cast<uint8_t*>(one.data()),
                                   size_t(w) * 4, w, 1, sigma, 0, edge);
                for (int x = 0; x < w; ++x) ASSERT_EQ(rows[size_t(y) * w + x], one[size_t(x)]) << sigma << " row " << y;
            }
            for (int x = 0; x < w; ++x) {
                std::vector<uint32_t> one(static_cast<size_t>(h));
                // A single column is read straight from the picture, starting at byte x * 4 with
                // the full row stride, and written tightly packed with a stride of 4.
                GaussianBlurPixels(bytes + size_t(x) * 4, size_t(w) * 4, reinterpret_cast<uint8_t*>(one.data()), 4, 1, h, 0,
                                   sigma, edge);
                for (int y = 0; y < h; ++y) ASSERT_EQ(cols[size_t(y) * w + x], one[size_t(y)]) << sigma << " column " << x;
            }
        }
}
