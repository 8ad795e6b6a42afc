// The palette knife engine: tiny pictures pass through, the vector quads are the strokes it
// painted, in order and at full resolution, and the painting follows the picture.
#include "painters/U_PaletteKnife.h"
#include "tests/painters/PainterTestPictures.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct TQuadRec {
    std::vector<QPointF> Pts;
    uint32_t Color;
};

// A knife that paints its full colour over its whole rectangle.
TOPBrush SolidKnife() {
    TOPBrush b;
    b.W = 40;
    b.H = 12;
    b.Px.assign(size_t(40 * 12 * 4), 0);
    for (size_t i = 3; i < b.Px.size(); i += 4) b.Px[i] = 255;
    return b;
}

// The scene with a fixed speckle, so the working copy has few exactly flat stretches.
TOPImage SpeckledScene(int w, int h) {
    TOPImage img = PainterScene(w, h);
    uint32_t r = 12345;
    for (uint8_t& v : img.Px) {
        r = r * 1103515245u + 12345u;
        v = uint8_t(std::clamp(int(v) + int((r >> 16) % 41) - 20, 0, 255));
    }
    return img;
}

uint64_t Fnv(uint64_t d, const void* p, size_t n) {
    for (const auto *b = static_cast<const uint8_t*>(p), *e = b + n; b < e; ++b) d = (d ^ *b) * 1099511628211ull;
    return d;
}

double MeanAbsDiff(const TOPImage& a, const TOPImage& b) {
    double d = 0;
    for (size_t i = 0; i < a.Px.size(); ++i) d += std::abs(int(a.Px[i]) - int(b.Px[i]));
    return d / double(a.Px.size());
}

}  // namespace

TEST(OldPainting4, UnderTwentyEightPixelsAnExactCopy) {
    for (auto [w, h] : {std::pair{27, 80}, {80, 27}}) {
        const TOPImage src = PainterScene(w, h);
        TOPImage dst;
        int calls = 0;
        OldPainting4(src, dst, 20, 80, 25, 0, 30, [&](int, const TOPImage&) { ++calls; }, {},
                     [&](const std::vector<QPointF>&, uint32_t) { ++calls; });
        EXPECT_EQ(dst.W, w);
        EXPECT_EQ(dst.H, h);
        EXPECT_EQ(dst.Px, src.Px);
        EXPECT_EQ(calls, 0);
    }
}

TEST(OldPainting4, SinkGetsEveryPaintedStrokeInOrderAtFullResolution) {
    const int W = 150, H = 110;
    const TOPImage src = PainterScene(W, H);
    std::vector<TQuadRec> quads;
    TOPImage dst;
    OldPainting4(src, dst, 20, 80, 25, 0, 30, {}, {SolidKnife()},
                 [&](const std::vector<QPointF>& p, uint32_t c) { quads.push_back({p, c}); });
    ASSERT_EQ(dst.W, W);
    ASSERT_EQ(dst.H, H);
    ASSERT_GT(quads.size(), 20u);
    // With a solid knife and no transparency every stamp is its quad filled flat: replaying the
    // quads in the order received rebuilds the painting; the reverse order does not.
    auto replay = [&](bool reverse) {
        TOPImage img;
        InitOPImage(img, W, H);
        FillOPImage(img, 255);
        for (size_t n = 0; n < quads.size(); ++n) {
            const TQuadRec& q = quads[reverse ? quads.size() - 1 - n : n];
            TQuad c;
            for (int k = 0; k < 4; ++k) c[size_t(k)] = {int(std::lround(q.Pts[size_t(k)].x())), int(std::lround(q.Pts[size_t(k)].y()))};
            FillQuad(img, c, uint8_t(q.Color), uint8_t(q.Color >> 8), uint8_t(q.Color >> 16));
        }
        return img;
    };
    const double forward = MeanAbsDiff(replay(false), dst);
    const double backward = MeanAbsDiff(replay(true), dst);
    EXPECT_LT(forward, 3.0);
    EXPECT_GT(backward, 2 * forward);
    double maxX = 0;
    for (const TQuadRec& q : quads) maxX = std::max(maxX, (q.Pts[0].x() + q.Pts[2].x()) / 2);
    EXPECT_GT(maxX, W / 2) << "centres are full-resolution, not working-copy, pixels";
}

TEST(OldPainting4, FollowsThePictureAndNeedsNoSink) {
    const TOPImage src = PainterScene(160, 120);
    TOPImage a, b;
    int lastPercent = -1, calls = 0;
    bool rising = true;
    OldPainting4(src, a, 20, 80, 25, 0, 30, [&](int p, const TOPImage& pic) {
        rising &= p >= lastPercent && p <= 99;
        lastPercent = p;
        ++calls;
        EXPECT_GE(pic.W, 160);
    }, {}, {});
    OldPainting4(src, b, 20, 80, 25, 0, 30, {}, {}, {});
    EXPECT_EQ(a.Px, b.Px) << "progress and sink do not change the painting";
    EXPECT_TRUE(rising);
    EXPECT_GT(calls, 2);
    TOPImage white;
    InitOPImage(white, 160, 120);
    FillOPImage(white, 255);
    EXPECT_LT(MeanAbsDiff(a, src), 0.5 * MeanAbsDiff(white, src)) << "the strokes approach the picture";
}

TEST(OldPainting4, ZeroIterationsAndCrossedSizesStillPaint) {
    const TOPImage src = PainterScene(120, 90);
    TOPImage dst;
    int quads = 0;
    OldPainting4(src, dst, 200, 10, 0, 0, 30, {}, {}, [&](const std::vector<QPointF>&, uint32_t) { ++quads; });
    EXPECT_GT(quads, 0);
    EXPECT_EQ(dst.W, 120);
}

// Digests of the painting and of the quads handed on, pinned from a plain scalar build: any change
// to the trial, its scoring or the stamping shows here. The cases cover the few and the many
// candidates, flat and speckled pictures, crossed sizes and an imported solid knife.
TEST(OldPainting4, PinnedDigests) {
    struct Case {
        int W, H;
        bool Speckled, Solid;
        int V1, V2, V3, V4, V5;
        uint64_t Picture, Quads;
    };
    const Case cases[] = {
        {150, 110, false, false, 20, 80, 25, 0, 30, 0xcdf8407d5d53c516ull, 0x5ae12120be2c98b7ull},
        {320, 220, false, false, 20, 80, 25, 0, 30, 0x45c301b8ba887308ull, 0x6a515b43d5d3c9a2ull},
        {240, 160, true, false, 20, 80, 10, 100, 255, 0x1378b36537578361ull, 0x036b223246cc815dull},
        {200, 90, false, true, 200, 10, 60, 0, 0, 0x15e84324200c6abbull, 0x41817b651e5a7bc4ull},
        {96, 300, true, true, 5, 140, 40, 30, 90, 0x0274bbd50dd38dfaull, 0x667847c39bf36c6cull},
    };
    for (const Case& c : cases) {
        const TOPImage src = c.Speckled ? SpeckledScene(c.W, c.H) : PainterScene(c.W, c.H);
        std::vector<TOPBrush> brushes;
        if (c.Solid) brushes.push_back(SolidKnife());
        uint64_t quads = 1469598103934665603ull;
        TOPImage dst;
        OldPainting4(src, dst, c.V1, c.V2, c.V3, c.V4, c.V5, {}, brushes, [&](const std::vector<QPointF>& p, uint32_t col) {
            for (const QPointF& q : p) {
                const double xy[2] = {q.x(), q.y()};
                quads = Fnv(quads, xy, sizeof xy);
            }
            quads = Fnv(quads, &col, sizeof col);
        });
        const uint64_t picture = Fnv(1469598103934665603ull, dst.Px.data(), dst.Px.size());
        EXPECT_EQ(picture, c.Picture) << c.W << " x " << c.H;
        EXPECT_EQ(quads, c.Quads) << c.W << " x " << c.H;
    }
}
