/*
 * Paints a thick slanted stroke as the mask, erases it from a photo under several pool limits, and
 * compares both the picture and the erased mask with those of the first run.
 */
#include "editing/U_SmartEraser.h"
#include "gfx/Codec.h"
#include "platform/ThreadPool.h"
#include <QPainter>
#include <gtest/gtest.h>

// A whole erase on a real photo gives the same bits for every thread count.
TEST(SmartEraserThreads, SamePictureForEveryThreadCount) {
    gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    ASSERT_TRUE(r.ok());
    QImage m(r.image->size(), QImage::Format_ARGB32_Premultiplied);
    m.fill(Qt::transparent);
    QPainter p(&m);
    p.setPen(QPen(Qt::white, 40, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(60, 250, 300, 110);
    p.end();
    const gfx::ImagePtr mask = gfx::Image::FromQImage(m);
    // The 40 px round pen reaches 20 px past the line's ends, so the stroke spans x 40 to 320 and
    // y 90 to 270, which this rectangle just holds.
    const QRect rect(40, 90, 281, 181);
    QImage first, firstErased;
    // The closing 1 repeats the first setting after the wider runs.
    for (int threads : {1, 2, 8, 1}) {
        platform::PoolLimitScope limit(threads);
        gfx::ImagePtr erased;
        const gfx::ImagePtr out = SmartErase(r.image, mask, nullptr, rect, erased);
        if (first.isNull()) {
            first = out->qimage().copy(), firstErased = erased->qimage().copy();
            EXPECT_NE(first, r.image->qimage());
        } else {
            EXPECT_EQ(out->qimage(), first) << threads << " threads";
            EXPECT_EQ(erased->qimage(), firstErased) << threads << " threads";
        }
    }
}
