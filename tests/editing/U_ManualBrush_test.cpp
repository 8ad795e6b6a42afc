// The manual brush's painting model: stamps, spacing, zoom, hard and soft discs, commits.
#include "editing/U_BrushEngine.h"
#include "editing/U_ManualBrush.h"
#include <gtest/gtest.h>

namespace {

int AlphaAt(const gfx::ImagePtr& img, int x, int y) { return qAlpha(img->qimage().pixel(x, y)); }

// A model over a 400 x 300 picture shown at the given zoom with its corner at (10, 20).
struct TFixture {
    TBrushStrokeModel m;
    QRectF rect;
    TFixture(float size, float softness, bool eraser, double zoom) {
        m.BrushSize = size;
        m.Softness = softness;
        m.Eraser = eraser;
        m.SyncPictureSize(400, 300);
        m.BuildStamp();
        rect = QRectF(10, 20, 400 * zoom, 300 * zoom);
    }
};

TEST(ManualBrush, StampsEveryFifthOfTheSize) {
    struct TCase {
        float size;
        double move;
        int stamps;
    };
    // Spacing 0.2 x size, at least 1 px: a shorter move places nothing.
    const TCase cases[] = {{100, 19.9, 0}, {100, 20, 1}, {100, 61, 3}, {50, 100, 10}, {2, 3.5, 3}, {0, 2.5, 2}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.size * 1000 + c.move);
        TFixture f(c.size, 0.5f, false, 1);
        f.m.BeginStroke(QPointF(100, 100), f.rect);
        EXPECT_EQ(f.m.StrokeTo(QPointF(100 + c.move, 100), f.rect), c.stamps);
        EXPECT_EQ(f.m.LastStamp(), c.stamps ? QPointF(100 + c.move, 100) : QPointF(100, 100));
    }
}

TEST(ManualBrush, HardDiscsForLowSoftnessAndTheEraser) {
    struct TCase {
        float softness;
        bool eraser, hard;
    };
    for (const TCase& c : {TCase{0.0f, false, true}, TCase{0.01f, false, true}, TCase{0.5f, true, true},
                           TCase{1.0f, false, false}}) {
        SCOPED_TRACE(c.softness * 10 + c.eraser);
        TFixture f(40, c.softness, c.eraser, 1);
        const gfx::ImagePtr& s = f.m.Stamp();
        ASSERT_EQ(s->width(), 42);
        EXPECT_GE(AlphaAt(s, 21, 21), 240);
        // Three quarters of the radius out: full in a hard disc, faded in a soft one.
        if (c.hard)
            EXPECT_EQ(AlphaAt(s, 21 + 15, 21), 255);
        else
            EXPECT_LT(AlphaAt(s, 21 + 15, 21), 100);
        EXPECT_EQ(AlphaAt(s, 0, 0), 0);
    }
}

TEST(ManualBrush, ZoomKeepsTheScreenSize) {
    // A 100-px brush covers 50 picture pixels at zoom 2 and 200 at zoom 0.5.
    for (double zoom : {2.0, 0.5}) {
        SCOPED_TRACE(zoom);
        TFixture f(100, 0, false, zoom);
        const QPointF at(10 + 200 * zoom, 20 + 150 * zoom);  // the picture's centre on screen
        f.m.BeginStroke(at, f.rect);
        f.m.CommitStroke(at, f.rect);
        const QRectF b = MaskBoundsOf(f.m.FrozenMask());
        EXPECT_NEAR(b.width(), 100 / zoom, 2);
        EXPECT_NEAR(b.center().x(), 200, 1);
        EXPECT_NEAR(b.center().y(), 150, 1);
    }
}

TEST(ManualBrush, CommitsAccumulateAndResetClears) {
    TFixture f(20, 0, false, 1);
    f.m.BeginStroke(QPointF(60, 60), f.rect);
    f.m.StrokeTo(QPointF(100, 60), f.rect);
    // The closing stamp fills the end of the stroke up to the pointer.
    f.m.CommitStroke(QPointF(103, 60), f.rect);
    EXPECT_NEAR(MaskBoundsOf(f.m.FrozenMask()).right(), 103 - 10 + 10, 1);
    EXPECT_FALSE(f.m.HasLastStamp());
    const gfx::ImagePtr first = f.m.FrozenMask();
    f.m.BeginStroke(QPointF(300, 200), f.rect);
    f.m.CommitStroke(QPointF(300, 200), f.rect);
    const QRectF both = MaskBoundsOf(f.m.FrozenMask());
    EXPECT_LT(both.left(), 60);
    EXPECT_GT(both.bottom(), 185);
    EXPECT_NEAR(MaskBoundsOf(first).bottom(), 50, 1);  // a frozen mask never changes afterwards
    f.m.ResetMask();
    EXPECT_FALSE(f.m.FrozenMask());
    // A new picture size drops the mask.
    f.m.BeginStroke(QPointF(60, 60), f.rect);
    f.m.CommitStroke(QPointF(60, 60), f.rect);
    EXPECT_TRUE(f.m.SyncPictureSize(200, 100));
    EXPECT_FALSE(f.m.FrozenMask());
    EXPECT_FALSE(f.m.SyncPictureSize(200, 100));
}

TEST(ManualBrush, NothingPaintedGivesAnEmptyMask) {
    // Size 0: a 2 x 2 stamp with nothing in it. A stroke wholly outside the picture stamps nothing.
    TFixture zero(0, 0.5f, false, 1);
    EXPECT_EQ(zero.m.Stamp()->width(), 2);
    zero.m.BeginStroke(QPointF(100, 100), zero.rect);
    zero.m.StrokeTo(QPointF(150, 100), zero.rect);
    zero.m.CommitStroke(QPointF(150, 100), zero.rect);
    ASSERT_TRUE(zero.m.FrozenMask());
    EXPECT_TRUE(MaskBoundsOf(zero.m.FrozenMask()).isEmpty());
    TFixture out(20, 0.5f, false, 1);
    out.m.BeginStroke(QPointF(-100, -100), out.rect);
    out.m.CommitStroke(QPointF(-90, -100), out.rect);
    EXPECT_EQ(out.m.StampCount(), 0);
    EXPECT_TRUE(MaskBoundsOf(out.m.FrozenMask()).isEmpty());
}

}  // namespace
