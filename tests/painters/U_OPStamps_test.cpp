// The brushstrokes 3 stamp painter (312): the stamp resource, rotation, tiny pictures, the ends
// of a run, the user's brushes, the seed and cancellation.
#include "painters/U_OPStamps.h"
#include "assets/U_Resources.h"
#include "tests/painters/OPRunChecks.h"
#include "tests/painters/PainterTestPictures.h"
#include <stdexcept>
#include <zlib.h>
#include <gtest/gtest.h>

namespace {

void Paint(const TOPImage& src, TOPImage& out, std::vector<int>& p, int V1 = 10, int V2 = 60, int V3 = 20,
         const std::vector<TOPBrush>& brushes = {}) {
    OldPaintingStamps(src, out, V1, V2, V3, 30, 190, 120, 110, 100, [&](int pc, const TOPImage&) { p.push_back(pc); },
                      brushes);
}

QByteArray Compressed(const QByteArray& raw) {
    uLongf len = compressBound(uLong(raw.size()));
    QByteArray z(qsizetype(len), 0);
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()));
    z.resize(qsizetype(len));
    return z;
}

// A soft round brush (shade 0, mask falling off from the centre).
TOPBrush RoundBrush(int side, uint8_t shade = 0) {
    TOPBrush b;
    b.W = b.H = side;
    b.Px.assign(size_t(side) * side * 4, 0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double d = std::hypot(x - side / 2.0, y - side / 2.0) / (side / 2.0);
            uint8_t* p = b.Px.data() + (size_t(y) * side + x) * 4;
            p[0] = p[1] = p[2] = d < 0.9 ? shade : 255;
            p[3] = d < 0.9 ? 255 : 0;
        }
    return b;
}

}  // namespace

TEST(PaintingStamps, AStreamOfAnyOtherLengthIsRefused) {
    ResetPaintingStampsForTesting();
    for (int n : {kPaintingStampBytes - 1, kPaintingStampBytes + 1, 10})
        EXPECT_THROW(LoadPaintingStampsFromForTesting(Compressed(QByteArray(n, '\x7f'))), std::runtime_error) << n;
    EXPECT_THROW(LoadPaintingStampsFromForTesting(QByteArray("not a zlib stream")), std::runtime_error);
    // Still unloaded: a run after a refused load tries again and paints.
    LoadPaintingStamps();
    TOPImage img;
    PaintingStampImage(37, img);
    EXPECT_EQ(img.W, 250);
}

TEST(RotateStampImage, ZeroDegreesIsTheIdentityAndThirtyGrows) {
    const TOPImage src = PainterScene(100, 60);
    TOPImage rot;
    RotateStampImage(src, rot, 0);
    ASSERT_EQ(rot.W, 100);
    ASSERT_EQ(rot.H, 60);
    for (size_t i = 0; i < src.Px.size(); i += 3) ASSERT_EQ(rot.Px[i + 2], src.Px[i + 2]) << i / 3;
    RotateStampImage(src, rot, 30);
    EXPECT_EQ(rot.W, 30 + 87);  // |round(60 sin -30)| + |round(100 cos -30)|
    EXPECT_EQ(rot.H, 50 + 52);
    RotateStampImage(src, rot, 31);
    EXPECT_EQ(rot.W, 100);
    TOPImage square = PainterScene(250, 250);
    RotateStampImage(square, rot, 30);
    EXPECT_EQ(rot.W, 342);
    EXPECT_EQ(rot.H, 342);
}

TEST(OldPaintingStamps, PicturesUnderThreePixelsComeBackWhite) {
    for (auto [w, h] : {std::pair{2, 9}, {9, 2}}) {
        TOPImage out;
        std::vector<int> p;
        Paint(PainterScene(w, h), out, p);
        EXPECT_EQ(out.Px, std::vector<uint8_t>(size_t(w) * h * 3, 255));
    }
}

TEST(OldPaintingStamps, NoIterationsOrNoSizeRangeEndTheRunEarly) {
    const TOPImage src = PainterScene(80, 60);
    TOPImage out;
    std::vector<int> p;
    // V1 >= V2: from 26 down to 23, below 20 + 5, after the first size change.
    Paint(src, out, p, 30, 20, 50);
    EXPECT_EQ(p, (std::vector<int>{0, 50}));
    // V3 = 0: no budget, every step changes the size until it is below V1 + 5.
    p.clear();
    Paint(src, out, p, 10, 60, 0);
    ASSERT_GE(p.size(), 2u);
    int sizes = 0;
    for (int s = 66; s >= 15; s = s * 90 / 100) ++sizes;
    EXPECT_EQ(int(p.size()), 1 + sizes);
}

TEST(OldPaintingStamps, OneUserBrushIsTakenWithoutADraw) {
    const TOPImage src = PainterScene(80, 60);
    const TOPBrush b = RoundBrush(40);
    TOPBrush broken = b;
    broken.Px.resize(7);
    TOPImage one, oneAndBroken, two, builtin;
    std::vector<int> p;
    Paint(src, one, p, 10, 60, 20, {b});
    Paint(src, oneAndBroken, p, 10, 60, 20, {b, broken});  // checked at entry: one usable brush
    Paint(src, two, p, 10, 60, 20, {b, b});                // a draw for the choice moves the sequence on
    Paint(src, builtin, p, 10, 60, 20, {broken});
    EXPECT_EQ(one.Px, oneAndBroken.Px);
    EXPECT_NE(one.Px, two.Px);
    TOPImage none;
    Paint(src, none, p);
    EXPECT_EQ(builtin.Px, none.Px) << "no usable brush: the built-in stamps";
}

TEST(OldPaintingStamps, TheSeedDecidesThePixels) {
    const TOPImage src = PainterScene(80, 60);
    op_test::ExpectSeedDecidesThePixels([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p); });
}

TEST(OldPaintingStamps, CancelEndsAtTheNextPausePoint) {
    const TOPImage src = PainterScene(200, 150);
    // In the contrast filter, in the edge drawing and among the seed steps.
    for (int n : {5, 200, 400})
        op_test::ExpectCancelEndsAtThePausePoint([&](TOPImage& out, std::vector<int>& p) { Paint(src, out, p, 10, 60, 60); }, n);
}
