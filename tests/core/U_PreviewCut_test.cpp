/*
 * Checks the arithmetic that turns a scroll position, view size and zoom into the part of the
 * picture a preview computes. Each table row gives one input with the expected rectangle, inner
 * crop and corrected start.
 */
#include "core/U_PreviewCut.h"
#include <gtest/gtest.h>

namespace {

TEST(PreviewCut, VisibleRectangleIsPulledInsideThePicture) {
    // rect is in picture pixels, crop is relative to rect. The view size is divided by zoom:
    // "scrolled past" needs 60 / 2 = 30 columns, so its start moves back to 200 - 30 = 170.
    struct Row {
        const char* what;
        int W, H, sx, sy, dw, dh;
        float zoom;
        int effect;
        QRect rect, crop;
        int outX, outY;
    };
    // Effect 505 gets 96 extra pixels per side, clipped to the picture: at the border, top is 200
    // - 96 = 104 and height 300 - 104 = 196.
    const Row rows[] = {
        {"inside", 200, 100, 10, 10, 60, 40, 1.0f, 300, {10, 10, 60, 40}, {}, 10, 10},
        {"scrolled past", 200, 100, 190, 90, 60, 40, 2.0f, 300, {170, 80, 30, 20}, {}, 170, 80},
        {"picture smaller than view", 50, 30, 20, 10, 100, 80, 1.0f, 300, {0, 0, 50, 30}, {}, 0, 0},
        {"negative start", 200, 100, -5, -7, 60, 40, 1.0f, 300, {0, 0, 60, 40}, {}, 0, 0},
        {"zoomed out", 500, 500, 0, 0, 60, 40, 0.5f, 300, {0, 0, 120, 80}, {}, 0, 0},
        {"half rounds to even", 500, 500, 0, 0, 5, 7, 2.0f, 300, {0, 0, 2, 4}, {}, 0, 0},
        {"zero size", 200, 100, 0, 0, 0, 0, 1.0f, 300, {}, {}, 0, 0},
        {"vectorize at the border", 400, 300, 50, 200, 100, 50, 1.0f, 505, {0, 104, 246, 196},
         {50, 96, 100, 50}, 50, 200},
        {"vectorize inside", 1000, 1000, 300, 300, 100, 100, 1.0f, 505, {204, 204, 292, 292},
         {96, 96, 100, 100}, 300, 300},
        {"vectorize whole small picture", 80, 60, 0, 0, 200, 200, 1.0f, 505, {0, 0, 80, 60}, {0, 0, 80, 60}, 0, 0},
    };
    for (const Row& r : rows) {
        const TPreviewCut c = ComputePreviewCut(r.W, r.H, r.sx, r.sy, r.dw, r.dh, r.zoom, r.effect);
        EXPECT_EQ(c.Rect, r.rect) << r.what;
        EXPECT_EQ(c.Crop, r.crop) << r.what;
        EXPECT_EQ(c.StartX, r.outX) << r.what;
        EXPECT_EQ(c.StartY, r.outY) << r.what;
    }
}

TEST(PreviewCut, BrokenZoomActsLikeOne) {
    EXPECT_EQ(ComputePreviewCut(100, 100, 0, 0, 40, 30, 0.0f, 300).Rect, QRect(0, 0, 40, 30));
    EXPECT_EQ(ComputePreviewCut(100, 100, 0, 0, 40, 30, -2.0f, 300).Rect, QRect(0, 0, 40, 30));
}

}  // namespace
