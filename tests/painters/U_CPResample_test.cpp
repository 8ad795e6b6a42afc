/*
 * Checks the resizing of byte images by box means and the enlarging of float planes into bytes.
 * Small cases with hand-worked results fix the cell borders, rounding and clamping, while a plain
 * loop over each cell serves as reference for the larger sizes. Runs with a team must give the
 * same bytes as runs without one. The last tests cover planes too small to interpolate and the
 * coding of directions as bytes.
 */
#include "painters/U_CPResample.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The pattern wraps at 256 and differs between neighbouring pixels and channels, so a shifted
// column or swapped channel shows up. Pixel (2, 1), channel 1 holds 74 + 11 + 50 = 135.
TOPImage Ramp(int W, int H) {
    TOPImage img;
    InitOPImage(img, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) OPImageRow(img, y)[x * 3 + c] = uint8_t((x * 37 + y * 11 + c * 50) % 256);
    return img;
}

TEST(CPResample, DownsampleCellsFollowTheTruncatedRatio) {
    // 5 columns to 2: source columns 0..1 and 2..4.
    TOPImage src;
    // The ratio is 2.5, so the cell borders truncate to 0, 2 and 5, and the second cell is one
    // column wider than the first.
    InitOPImage(src, 5, 1);
    const uint8_t v[5] = {10, 21, 100, 101, 103};
    for (int x = 0; x < 5; ++x) src.Px[x * 3] = src.Px[x * 3 + 1] = src.Px[x * 3 + 2] = v[x];
    const TOPImage d = DownsampleImage(src, 2, 1);
    ASSERT_EQ(d.W, 2);
    EXPECT_EQ(d.Px[0], (10 + 21 + 1) / 2);         // 15.5 rounds up
    EXPECT_EQ(d.Px[3], (100 + 101 + 103 + 1) / 3);  // 101.33
}

TEST(CPResample, DownsampleToTheSameSizeCopiesAndToOnePixelGivesTheRoundedMean) {
    const TOPImage src = Ramp(13, 7);
    EXPECT_EQ(DownsampleImage(src, 13, 7).Px, src.Px);
    const TOPImage one = DownsampleImage(src, 1, 1);
    for (int c = 0; c < 3; ++c) {
        int64_t s = 0;
        for (int i = 0; i < 13 * 7; ++i) s += src.Px[i * 3 + c];
        // 91 is the pixel count and 45 its truncated half, which turns the integer division into
        // rounding to nearest.
        EXPECT_EQ(one.Px[c], (s + 45) / 91) << c;
    }
    // Enlarging repeats source pixels (every cell has at least one).
    const TOPImage big = DownsampleImage(src, 26, 7);
    // At ratio 0.5 the first two output columns both start at source column 0, so bytes 0 and 3,
    // the first channel of each, must agree.
    EXPECT_EQ(big.Px[0], src.Px[0]);
    EXPECT_EQ(big.Px[3], src.Px[0]);
}

TEST(CPResample, DownsampleInBandsGivesTheSerialBytes) {
    const TOPImage src = Ramp(103, 61);
    TOPTeam team(0);
    const struct {
        int w, h;
    } sizes[] = {{37, 23}, {1, 61}, {103, 2}, {50, 7}, {7, 50}};
    // The call without a team is the reference. The sizes include a single column and only two
    // rows, shapes that leave little to divide.
    for (const auto& sz : sizes)
        EXPECT_EQ(DownsampleImage(src, sz.w, sz.h, &team).Px, DownsampleImage(src, sz.w, sz.h).Px) << sz.w << "x" << sz.h;
}

// The box means as one sum per cell and an integer division, against the row sums and the
// corrected floating quotient, on sizes whose rows end inside a vector and cells of uneven sizes,
// with bytes up to 255.
TEST(CPResample, DownsampleMatchesPlainCellMeans) {
    TOPImage src;
    InitOPImage(src, 1001, 37);
    uint32_t h = 12345;
    // A fixed seed makes a failure repeatable. Roughly one byte in seven is forced to 255 to push
    // the cell sums upward, and the others come from the high bits, which vary better than the low
    // ones in such a generator.
    for (uint8_t& b : src.Px) {
        h = h * 1103515245u + 12345u;
        b = (h >> 20) % 7 == 0 ? 255 : uint8_t(h >> 24);
    }
    const struct {
        int w, h;
    } sizes[] = {{3, 5}, {333, 7}, {1000, 36}, {17, 1}, {1, 37}, {1001, 37}, {1500, 50}};
    for (const auto& sz : sizes) {
        const TOPImage d = DownsampleImage(src, sz.w, sz.h);
        const double ry = double(src.H) / sz.h, rx = double(src.W) / sz.w;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                // The start is held inside the picture and the end is at least one past it, so no
                // cell is empty and n is never 0. Going from 1001 to 1500 columns, column 0 would
                // truncate to the range 0..0 and is widened to 0..1.
                const int y0 = std::min(src.H - 1, int(y * ry)), y1 = std::max(std::min(src.H, int((y + 1) * ry)), y0 + 1);
                const int x0 = std::min(src.W - 1, int(x * rx)), x1 = std::max(std::min(src.W, int((x + 1) * rx)), x0 + 1);
                const int64_t n = int64_t(y1 - y0) * (x1 - x0);
                for (int c = 0; c < 3; ++c) {
                    int64_t s = 0;
                    for (int sy = y0; sy < y1; ++sy)
                        for (int sx = x0; sx < x1; ++sx) s += OPImageRow(src, sy)[sx * 3 + c];
                    // Adding n / 2 rounds halves up: a sum of 31 over 2 pixels gives 16.
                    ASSERT_EQ(OPImageRow(d, y)[x * 3 + c], (s + n / 2) / n) << sz.w << "x" << sz.h << " at " << x << "," << y;
                }
            }
    }
}

TEST(CPResample, UpsampleBytesClampsAndReproducesSamples) {
    const int AW = 4, AH = 3;
    // A constant plane interpolates to itself, so this isolates the clamp: -0.5 must give 0 and
    // 1.7 must give 255 without wrapping.
    for (float v : {0.0f, 1.0f, -0.5f, 1.7f}) {
        const TCPPlane p(AW * AH, v);
        for (uint8_t b : UpsampleBytes(p.data(), AW, AH, 10, 9, 1.0f, nullptr)) EXPECT_EQ(b, v <= 0 ? 0 : 255) << v;
    }
    TCPPlane p(AW * AH);
    for (int i = 0; i < AW * AH; ++i) p[i] = 0.05f + 0.07f * i;
    const std::vector<uint8_t> same = UpsampleBytes(p.data(), AW, AH, AW, AH, 1.0f, nullptr);
    // The sample positions keep 0.001 inside the last column and row, so only those blend in a
    // thousandth of their neighbour.
    for (int y = 0; y < AH; ++y)
        for (int x = 0; x < AW; ++x) {
            const int i = y * AW + x, want = int(std::nearbyint(p[i] * 255.0f));
            // Vertical neighbours differ by 0.28, about 71 byte steps. A thousandth of that is
            // 0.07, enough to tip a rounding but not to move the result by more than 1.
            if (x < AW - 1 && y < AH - 1) EXPECT_EQ(same[i], want) << i;
            else EXPECT_NEAR(same[i], want, 1) << i;
        }
    // AScale multiplies before the clamp.
    const std::vector<uint8_t> half = UpsampleBytes(TCPPlane(AW * AH, 0.8f).data(), AW, AH, 6, 6, 0.5f, nullptr);
    // 0.8 * 0.5 * 255 = 102.
    for (uint8_t b : half) EXPECT_EQ(b, 102);
}

TEST(CPResample, PlanesTooSmallToInterpolateGiveZerosInsteadOfReadingPastThem) {
    const TCPPlane one(3, 0.7f);
    // Interpolation needs two rows and two columns. The output still has its full 8 x 4 bytes, so
    // callers can index it as usual.
    EXPECT_EQ(UpsampleBytes(one.data(), 3, 1, 8, 4, 1.0f, nullptr), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(UpsampleDir(one.data(), one.data(), 1, 3, 8, 4, nullptr), std::vector<uint8_t>(32, 0));
    TOPImage broken;
    broken.W = 100;
    broken.H = 100;  // no pixels behind the size
    // The requested width 0 is raised to 1, so the result is 1 x 3 pixels, nine zero bytes.
    const TOPImage d = DownsampleImage(broken, 0, 3);
    EXPECT_EQ(d.W, 1);
    EXPECT_EQ(d.Px, std::vector<uint8_t>(9, 0));
}

TEST(CPResample, UpsampleDirOfTheFourAxisFields) {
    struct Row {
        float c, s;
        uint8_t want;
    };
    // A full turn of the angle of (c, s) spans 256 byte values, so a quarter turn is 64. The
    // negative quarter wraps to 256 - 64 = 192, and a zero vector, which has no angle, gives 0.
    const Row rows[] = {{1, 0, 0}, {-1, 0, 128}, {0, 1, 64}, {0, 0, 0}, {0, -1, 192}};
    for (const Row& r : rows) {
        const TCPPlane C(6, r.c), S(6, r.s);
        const std::vector<uint8_t> d = UpsampleDir(C.data(), S.data(), 3, 2, 7, 5, nullptr);
        for (uint8_t b : d) EXPECT_EQ(b, r.want) << r.c << "," << r.s;
    }
}

}  // namespace
