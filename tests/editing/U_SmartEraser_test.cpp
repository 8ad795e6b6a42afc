/*
 * Checks the frame finder on pictures with known borders, then the whole erase on a synthetic
 * scene and on a photo. An erase takes a picture, a stroke mask, an optional donor mask of pixels
 * erased earlier and the stroke's rectangle, and returns the new picture and an updated erased
 * mask. Several tests feed the mask from one call into the next as its donor, so the order of
 * their calls matters. Pixels outside the returned mask serve as the control: they must equal the
 * input bit for bit.
 */
#include "editing/U_SmartEraser.h"
#include "EraserFixtures.h"
#include "gfx/Codec.h"
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qltest;

namespace {

// A mask image whose alpha is a where f holds.
template <class F>
gfx::ImagePtr MaskImage(int W, int H, int a, F&& f) {
    // Multiplying by 0x01010101 copies a into all four bytes: 32 gives 0x20202020. No colour byte
    // exceeds the alpha, as premultiplied pixels require.
    const uint32_t v = uint32_t(a) * 0x01010101u;
    return ToImage(MakePixels(W, H, [&](int x, int y) { return f(x, y) ? v : 0u; }), W, H);
}

// Gives 1 where the alpha, the fourth byte of a pixel, reaches the threshold. Called with 1, it
// counts even the faintest erased pixel.
TBytes Alpha(const gfx::Image& img, int atLeast) {
    TBytes m(size_t(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) m[size_t(y) * img.width() + x] = img.row(y)[size_t(x) * 4 + 3] >= atLeast;
    return m;
}

// A textured picture with some structure: blocks, a diagonal edge, fine noise.
TPixels Scene(int W, int H) {
    return MakePixels(W, H, [](int x, int y) {
        // Hashing the coordinates gives noise that looks random yet is the same in each run. The
        // low five bits limit it to 0 to 31, so the brightest channel value is 200 - 45 + 31 = 186
        // and nothing overflows a byte.
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
        const int n = int(h & 31);
        const int base = (x + y / 2) % 97 < 48 ? 150 : 90;
        return Rgb(base + n, base / 2 + (y % 50) + n, 200 - base / 2 + n);
    });
}

QRect Bounds(const TBytes& m, int W, int H) {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (m[size_t(y) * W + x]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    return QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

}  // namespace

TEST(FindContentRect, FramesAndBars) {
    const int W = 200, H = 150;
    const TPixels scene = Scene(W, H);
    struct Case {
        const char* name;
        int left, top, right, bottom;  // border widths
    };
    // The cases cover a border on all four sides, on one opposite pair, on no side and on a single
    // side.
    for (const Case c : {Case{"framed", 12, 12, 12, 12}, Case{"letterboxed", 0, 20, 0, 20}, Case{"plain", 0, 0, 0, 0},
                         Case{"one bar only", 0, 20, 0, 0}}) {
        const TPixels p = MakePixels(W, H, [&](int x, int y) {
            const bool border = x < c.left || y < c.top || x >= W - c.right || y >= H - c.bottom;
            return border ? Rgb(10, 10, 10) : scene[size_t(y) * W + x];
        });
        const QRect r = FindContentRect(*ToImage(p, W, H));
        // A single bar is not cut: top and bottom go together.
        const int top = c.top && c.bottom ? c.top : 0, bottom = c.top && c.bottom ? c.bottom : 0;
        // Left and right count only as a pair too. The framed case expects (12, 12) with size 176
        // x 126, the letterboxed one (0, 20) with 200 x 110, and the single bar the full 200 x
        // 150.
        const int left = c.left && c.right ? c.left : 0, right = c.left && c.right ? c.right : 0;
        EXPECT_EQ(r, QRect(left, top, W - left - right, H - top - bottom)) << c.name;
    }
}

// Each test gets a freshly built fixture, so no test sees another's picture. Width and height
// differ, so mixing them up shows. The stroke is 6 x 100 = 600 pixels, and the rectangle (100, 40,
// 6, 100) passed with it must match it.
class SmartEraserTest : public ::testing::Test {
protected:
    static constexpr int W = 220, H = 180;
    TPixels scene = Scene(W, H);
    gfx::ImagePtr picture = ToImage(scene, W, H);
    static bool Stroke(int x, int y) { return x >= 100 && x < 106 && y >= 40 && y < 140; }
};

TEST_F(SmartEraserTest, HoleStartsAtAlpha32AndOnlyErasedPixelsChange) {
    gfx::ImagePtr erased;
    const QRect rect(100, 40, 6, 100);
    // Alpha 31 is not a hole: nothing to do, the picture itself comes back.
    EXPECT_EQ(SmartErase(picture, MaskImage(W, H, 31, Stroke), nullptr, rect, erased), picture);
    // With nothing to erase, the output mask is simply the donor, here null.
    EXPECT_EQ(erased, nullptr);
    std::vector<int> reports;
    // One alpha step higher, the same stroke counts as a hole.
    gfx::ImagePtr out = SmartErase(picture, MaskImage(W, H, 32, Stroke), nullptr, rect, erased,
                                   [&](int v) { reports.push_back(v); });
    ASSERT_NE(out, picture);
    ASSERT_TRUE(erased);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    const TPixels res = FromImage(*out);
    const TBytes em = Alpha(*erased, 1);
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            if (Stroke(x, y)) EXPECT_TRUE(em[i]) << "stroke pixel not marked erased";
            // The erased area may be larger than the stroke, so the returned mask and not the
            // stroke decides which pixels had to stay.
            if (!em[i]) ASSERT_EQ(res[i], scene[i]) << x << "," << y << " changed outside the erased area";
            changed += res[i] != scene[i];
        }
    // The check above stops at a change outside the mask, so this counts erased pixels only. A
    // filled pixel may happen to equal the old one, hence a bound of half the 600 stroke pixels
    // and not all of them.
    EXPECT_GT(changed, 300);
}

// The donor is one column narrower than the picture, 219 against 220. The callback's flag shows
// that the size is checked before the first progress report.
TEST_F(SmartEraserTest, DonorOfAnotherSizeRaisesBeforeAnyWork) {
    gfx::ImagePtr erased;
    bool progressed = false;
    const gfx::ImagePtr donor = MaskImage(W - 1, H, 255, [](int, int) { return false; });
    try {
        SmartErase(picture, MaskImage(W, H, 255, Stroke), donor, QRect(100, 40, 6, 100), erased,
                   [&](int) { progressed = true; });
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Smart eraser donor mask size does not match the image.");
    }
    EXPECT_FALSE(progressed);
}

TEST_F(SmartEraserTest, CancelFromProgressLeavesWithNothingChanged) {
    struct Cancelled {};
    gfx::ImagePtr erased;
    const TPixels before = FromImage(*picture);
    // Throwing from the progress callback is how a caller cancels. The exception must come out
    // with its own type, and it is thrown at the first report of 50 or more, once the erase is
    // under way.
    EXPECT_THROW(SmartErase(picture, MaskImage(W, H, 255, Stroke), nullptr, QRect(100, 40, 6, 100), erased,
                            [](int v) { if (v >= 50) throw Cancelled{}; }),
                 Cancelled);
    EXPECT_EQ(FromImage(*picture), before);
}

// The stroke covers x 4 to 9, wholly inside the 16 px frame, so no content pixel is painted. Both
// comparisons are of pointers: the same picture and the same donor objects must come back, not
// equal copies.
TEST_F(SmartEraserTest, StrokeInsideAUniformFrameChangesNothing) {
    const TPixels framed = MakePixels(W, H, [&](int x, int y) {
        return x < 16 || y < 16 || x >= W - 16 || y >= H - 16 ? Rgb(240, 240, 240) : scene[size_t(y) * W + x];
    });
    const gfx::ImagePtr pic = ToImage(framed, W, H);
    const gfx::ImagePtr donor = MaskImage(W, H, 255, [](int x, int y) { return x > 150 && x < 160 && y > 60 && y < 70; });
    gfx::ImagePtr erased;
    auto inFrame = [](int x, int y) { return x >= 4 && x < 10 && y >= 30 && y < 120; };
    EXPECT_EQ(SmartErase(pic, MaskImage(W, H, 255, inFrame), donor, QRect(4, 30, 6, 90), erased), pic);
    EXPECT_EQ(erased, donor);
}

TEST_F(SmartEraserTest, TurnedStrokeGivesTurnedResult) {
    // Smooth picture, so the seam pass closes the thin stroke; the same scene transposed with the
    // stroke transposed runs the pass on transposed buffers.
    const TPixels smooth = MakePixels(W, H, [](int x, int y) { return Rgb(60 + x / 2, 90 + y / 3, 120 + (x + y) / 8); });
    // The turned picture is H wide and W high, so the calls on it swap the sizes, and the
    // rectangle (103, 40, 1, 100) becomes (40, 103, 100, 1).
    const TPixels turned = TransposeBuffer(smooth, W, H);
    auto thin = [](int x, int y) { return x == 103 && y >= 40 && y < 140; };
    auto thinT = [&](int x, int y) { return thin(y, x); };
    gfx::ImagePtr e1, e2;
    const gfx::ImagePtr o1 = SmartErase(ToImage(smooth, W, H), MaskImage(W, H, 255, thin), nullptr, QRect(103, 40, 1, 100), e1);
    const gfx::ImagePtr o2 = SmartErase(ToImage(turned, H, W), MaskImage(H, W, 255, thinT), nullptr, QRect(40, 103, 100, 1), e2);
    // The erased masks must match exactly once turned, while the colours below only have to agree
    // to 40 dB.
    EXPECT_EQ(TransposeBuffer(Alpha(*e1, 1), W, H), Alpha(*e2, 1));
    const TPixels r1 = TransposeBuffer(FromImage(*o1), W, H), r2 = FromImage(*o2);
    EXPECT_GT(HolePsnr(r1, r2, Alpha(*e2, 1)), 40.0);
    // Comparing with the untouched picture as well keeps two equally wrong fills from passing.
    EXPECT_GT(HolePsnr(FromImage(*o1), smooth, Alpha(*e1, 1)), 40.0);
}

// The second stroke lies well apart from the first, and the first call's mask goes in as donor.
// The mask that comes out must hold both strokes, since it is what a third call would be given.
TEST_F(SmartEraserTest, SecondCallKeepsTheFirstCallsErasedPixels) {
    gfx::ImagePtr e1, e2;
    const gfx::ImagePtr o1 = SmartErase(picture, MaskImage(W, H, 255, Stroke), nullptr, QRect(100, 40, 6, 100), e1);
    auto second = [](int x, int y) { return x >= 30 && x < 70 && y >= 120 && y < 128; };
    SmartErase(o1, MaskImage(W, H, 255, second), e1, QRect(30, 120, 40, 8), e2);
    const TBytes a1 = Alpha(*e1, 1), a2 = Alpha(*e2, 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            if (a1[i]) ASSERT_TRUE(a2[i]) << x << "," << y;
            if (second(x, y)) ASSERT_TRUE(a2[i]) << x << "," << y;
        }
}

// The second stroke has 12 x 60 = 720 pixels. Its columns 104 and 105 overlap the first stroke, so
// at least 120 of them were already erased and at most 600 are new.
TEST_F(SmartEraserTest, ReErasingBesideAnErasedAreaChangesOnlyTheNewPixels) {
    gfx::ImagePtr e1, e2;
    const gfx::ImagePtr o1 = SmartErase(picture, MaskImage(W, H, 255, Stroke), nullptr, QRect(100, 40, 6, 100), e1);
    // Mostly new pixels right next to the first stroke: the erased pixels within reach join the
    // hole, but only the newly painted ones may change.
    auto beside = [](int x, int y) { return x >= 104 && x < 116 && y >= 60 && y < 120; };
    const gfx::ImagePtr o2 = SmartErase(o1, MaskImage(W, H, 255, beside), e1, QRect(104, 60, 12, 60), e2);
    const TPixels before = FromImage(*o1), after = FromImage(*o2);
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            // Pixels of the first fill that lie outside the second stroke are compared too, so a
            // fill made earlier must survive a later erase beside it.
            if (!beside(x, y)) ASSERT_EQ(after[i], before[i]) << x << "," << y;
            changed += after[i] != before[i];
        }
    EXPECT_GT(changed, 200);
    // Erasing the same area once more (no new pixels) still fills it, away from the old hole.
    gfx::ImagePtr e3;
    // The donor is now the mask that already includes this stroke's area.
    const gfx::ImagePtr o3 = SmartErase(o2, MaskImage(W, H, 255, beside), e2, QRect(104, 60, 12, 60), e3);
    const TBytes a3 = Alpha(*e3, 1);
    const TPixels again = FromImage(*o3);
    for (size_t i = 0; i < again.size(); ++i)
        if (!a3[i]) ASSERT_EQ(again[i], after[i]);
}

TEST(SmartEraserPhotos, FillOfARealPhotoIsCloseToTheTruth) {
    gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/opencv_fruits.jpg"));
    ASSERT_TRUE(r.ok());
    const int W = r.image->width(), H = r.image->height();
    // The strict comparison keeps the disc within 17 px of its centre, x 283 to 317, so the 36 px
    // rectangle from 282 holds it.
    auto blob = [](int x, int y) { return (x - 300) * (x - 300) + (y - 200) * (y - 200) < 18 * 18; };
    gfx::ImagePtr erased;
    const gfx::ImagePtr out = SmartErase(r.image, MaskImage(W, H, 255, blob), nullptr, QRect(282, 182, 36, 36), erased);
    // The quality is measured over the painted disc only; unchanged surroundings would otherwise
    // raise the score.
    const TBytes hole = MakeMask(W, H, blob);
    EXPECT_GT(HolePsnr(FromImage(*out), FromImage(*r.image), hole), 22.0);
}
