// The effect brush's parallel steps (mask bounds, mask, composite) and a whole stroke through the
// real adjustments effect give the same pixels with one pool thread and with several.
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_ParallelFor.h"
#include "editing/U_BrushEngine.h"
#include "effects/EffectTable.h"
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

namespace {

// Needs no behaviour of its own; the effect runs with the interface's defaults.
class TestHost : public IEffectHost {};

// Draws a white line with soft sides and rounded ends, scaled to the picture. Alpha falls linearly
// over 20 px: 255 on the line, 127 at a distance of 10, nothing from 20 on.
gfx::ImagePtr SoftLine(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance to the line from (w/5, h/3) to (4w/5, 2h/3).
            const double ax = w / 5.0, ay = h / 3.0, bx = 4 * w / 5.0, by = 2 * h / 3.0;
            // Position of the nearest point along the line, 0 at one end and 1 at the other. The
            // clamp makes pixels beyond an end measure to that end.
            const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                                            ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0, 1.0);
            const double d = std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)));
            const int a = d < 20 ? int(255 * (1 - d / 20)) : 0;
            // The format is premultiplied, so colour may not exceed alpha; equal values mean white
            // at that opacity.
            if (a) img.setPixel(x, y, qRgba(a, a, a, a));
        }
    return gfx::Image::FromQImage(std::move(img));
}

struct TResult {
    QRectF bounds;
    gfx::ImagePtr picture;
};

// Runs one stroke through its stages in order: mask bounds, crop, effect, mask, composite. The
// photo is both displayed picture and source. An empty key renders without the cache.
TResult Stroke(const gfx::ImagePtr& photo, const gfx::ImagePtr& mask, const QString& key) {
    TResult r;
    r.bounds = MaskBoundsOf(mask);
    QRect pr, sr;
    EXPECT_TRUE(BrushCropRects(photo, photo, r.bounds, pr, sr));
    int64_t area = 0;
    const gfx::ImagePtr rendered =
        RenderBrushEffect(photo, photo, mask, pr, sr, 401, 52, 52, 55, 15, 60, kBrushCachedReach, key, area);
    // The rendered picture covers just the crop, so the mask is cut to the same rectangle before
    // the two are combined.
    const gfx::ImagePtr masked = ApplyBrushMask(rendered, mask->subset(pr));
    r.picture = CompositeBrushResult(photo, masked, pr.left(), pr.top(), 0.7f);
    return r;
}

TEST(BrushEngineThreads, OneAndManyWorkersGiveTheSamePixels) {
    ResetEffectEngineForTesting();
    ClearEffectTableForTesting();
    InstallEffectTable();
    TestHost host;
    SetEffectHost(&host);
    const gfx::ImagePtr photo = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/astronaut.png"));
    const gfx::ImagePtr mask = SoftLine(photo->width(), photo->height());
    // The limit is shared by the whole program, so the old value is kept and put back at the end.
    const int before = PoolThreadLimit();
    // The empty key takes the uncached route and "k" the cached one.
    for (const QString& key : {QString(), QStringLiteral("k")}) {
        SCOPED_TRACE(key.toStdString());
        ResetBrushCache();
        SetPoolThreadLimit(1);
        const TResult one = Stroke(photo, mask, key);
        // Without this second reset the keyed stroke would be served from the blocks that the
        // single thread rendered, and the comparison would prove nothing.
        ResetBrushCache();
        SetPoolThreadLimit(4);
        const TResult many = Stroke(photo, mask, key);
        EXPECT_EQ(one.bounds, many.bounds);
        // Must stop the test on a mismatch, because the loop below reads both pictures using the
        // first one's size.
        ASSERT_EQ(one.picture->size(), many.picture->size());
        for (int y = 0; y < one.picture->height(); ++y)
            ASSERT_EQ(std::memcmp(one.picture->row(y), many.picture->row(y), size_t(one.picture->width()) * 4), 0)
                << "row " << y;
    }
    SetPoolThreadLimit(before);
    ResetBrushCache();
    SetEffectHost(nullptr);
    ClearEffectTableForTesting();
}

}  // namespace
