// Drawing the vector document: rendering, patch masks, the stretch rule, the sharp view's
// requests and budget, and the asynchronous operations' callbacks.
#include "tests/vector/VectTestSupport.h"
#include <QBuffer>
#include <QByteArray>
#include <QImage>

using namespace vtest;

namespace {

class VectDrawTest : public VectorTest {
protected:
    // Runs queued calls until every drawing thread has delivered.
    static void Drain() {
        ProcessQueuedUiCallsUntil([] { return VectorDrawThreadsRunning() == 0 && PendingUiCalls() == 0; }, 20000);
    }
};

}  // namespace

TEST_F(VectDrawTest, RendersFillsBackdropAndGradient) {
    TVectorizeRegion g = Rect(10, 0, 10, 10, 0xFF000000);
    g.Color2 = 0xFFFFFFFF;
    g.GradFrom = QPointF(10, 0);
    g.GradTo = QPointF(20, 0);
    SetDoc({Rect(0, 0, 5, 10, 0xFFFF0000), g}, 20, 10, 0xFF0000FF, {}, {}, 0);
    const gfx::ImagePtr img = RenderVectorDocument(20, 10, true);
    ASSERT_TRUE(img);
    EXPECT_EQ(Px(*img, 2, 5), 0xFFFF0000u);
    EXPECT_EQ(Px(*img, 7, 5), 0xFF0000FFu);  // backdrop
    EXPECT_LT(Px(*img, 11, 5) & 0xFF, 40u);   // dark end of the gradient
    EXPECT_GT(Px(*img, 19, 5) & 0xFF, 215u);  // light end
}

TEST_F(VectDrawTest, StretchRule) {
    EXPECT_FLOAT_EQ(VectStretchY(100, 50, 200, 150), 1.5f);
    EXPECT_FLOAT_EQ(VectStretchY(100, 50, 200, 100), 1.0f);
    EXPECT_FLOAT_EQ(VectStretchY(100, 50, 200, 100.5), 1.0f);
    EXPECT_FLOAT_EQ(VectStretchY(0, 50, 200, 150), 1.0f);
    // The document always fills the image: the bottom row of a full-height region is painted.
    SetDoc({Rect(0, 25, 100, 25, 0xFF00FF00)}, 100, 50, 0, {}, {}, 0);
    const gfx::ImagePtr img = RenderVectorDocument(200, 150, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(Px(*img, 100, 149), 0xFF00FF00u);
    EXPECT_EQ(Px(*img, 100, 73), 0u);
    EXPECT_EQ(Px(*img, 100, 77), 0xFF00FF00u);
}

TEST_F(VectDrawTest, PatchMasksAndHiddenPatches) {
    // Left half of the mask open: the patch shows only there.
    const QString half = MaskB64(10, 10, [](int x, int) { return uint8_t(x < 5 ? 255 : 0); });
    SetDoc({Rect(0, 0, 20, 20, 0xFFFF0000)}, 20, 20, 0, {Patch(5, 5, 10, 10, 0xFF0000FF, half)}, {}, 0);
    gfx::ImagePtr img = RenderVectorDocument(20, 20, false);
    ASSERT_TRUE(img);
    EXPECT_EQ(Px(*img, 7, 10), 0xFF0000FFu);
    EXPECT_EQ(Px(*img, 12, 10), 0xFFFF0000u);
    EXPECT_EQ(Px(*img, 2, 2), 0xFFFF0000u);

    // A bad mask cannot be drawn; hidden behind the patch stamp it is never decoded.
    SetDoc({Rect(0, 0, 20, 20, 0xFFFF0000)}, 20, 20, 0, {Patch(5, 5, 10, 10, 0xFF0000FF, QStringLiteral("@@"))});
    EXPECT_FALSE(RenderVectorDocument(20, 20, true));
    EXPECT_TRUE(GetVectDrawSnap().Paths->MaskMissing);
    VectDoc().PatchStamp = VectDoc().BaseStamp;  // the patch undone
    EXPECT_FALSE(GetVectDrawSnap().Paths->MaskMissing);
    EXPECT_TRUE(GetVectDrawSnap().Paths->Live.empty());
    img = RenderVectorDocument(20, 20, true);
    ASSERT_TRUE(img);
    EXPECT_EQ(Px(*img, 10, 10), 0xFFFF0000u);

    // Setting a document with rendering that cannot render empties it.
    gfx::ImagePtr out;
    SetVectorDocument(&out, {Rect(0, 0, 2, 2, 1)}, {Patch(0, 0, 2, 2, 0, QStringLiteral("x"))}, 4, 4, 0, 1, {}, true);
    EXPECT_FALSE(out);
    EXPECT_FALSE(VectorHasShapes());
}

TEST_F(VectDrawTest, DecodePatchMaskRefusesWhatItCannotRead) {
    struct Case {
        QString b64;
        int w, h;
        size_t size;
    };
    const QByteArray notPng = QByteArray("GIF89a").toBase64();
    QImage white(4, 4, QImage::Format_RGB32);
    white.fill(Qt::white);
    QByteArray bmpBytes;
    QBuffer bmpBuf(&bmpBytes);
    bmpBuf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(white.save(&bmpBuf, "BMP"));
    const QString bmp = QString::fromLatin1(bmpBytes.toBase64());
    const Case cases[] = {
        {FullMask(4, 4), 4, 4, 16},
        {FullMask(4, 4), 8, 2, 16},  // another size: scaled
        {FullMask(4, 4), 0, 4, 0},
        {QStringLiteral("%%%"), 4, 4, 0},
        {QString::fromLatin1(notPng), 4, 4, 0},
        {QString(), 4, 4, 0},
        {FullMask(4, 4), kMaxPatchMaskSide + 1, 1, 0},
        {FullMask(300, 300), 4, 4, 0},  // far larger than its patch: refused before decoding
        {FullMask(1, 4096), 4096, 1, 0},  // few pixels, but each side far from the patch's
        {FullMask(1, 256), 64, 1, 64},    // a short side may still scale
        {bmp, 4, 4, 0},                 // a readable picture, but masks are PNG only
    };
    for (const Case& c : cases) EXPECT_EQ(DecodePatchMask(c.b64, c.w, c.h).size(), c.size) << c.w << "x" << c.h;
    const std::vector<uint8_t> scaled = DecodePatchMask(MaskB64(2, 1, [](int x, int) { return uint8_t(x ? 255 : 0); }), 8, 1);
    ASSERT_EQ(scaled.size(), 8u);
    EXPECT_EQ(scaled[0], 0);
    EXPECT_EQ(scaled[7], 255);
}

TEST_F(VectDrawTest, RegionHiddenByMask) {
    std::vector<uint8_t> cover(20 * 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 12; ++x) cover[size_t(y) * 20 + x] = 255;
    EXPECT_TRUE(RegionHiddenByMask(cover, 20, 20, Rect(3, 3, 5, 5, 1), 0, 0, 1));
    EXPECT_FALSE(RegionHiddenByMask(cover, 20, 20, Rect(3, 3, 9, 5, 1), 0, 0, 1));   // reaches the open part
    EXPECT_FALSE(RegionHiddenByMask(cover, 20, 20, Rect(3, 3, 5, 5, 1), 15, 0, 1));  // leaves the mask
    EXPECT_TRUE(RegionHiddenByMask(cover, 20, 20, TVectorizeRegion(), 0, 0, 1));    // paints nothing
    // A triangle whose box reaches the open part but whose pixels do not.
    TVectorizeRegion tri = Rect(2, 2, 12, 12, 1);
    tri.Loops[0].Segments = {TVectorizeSegment{false, {}, {}, QPointF(8, 2)}, TVectorizeSegment{false, {}, {}, QPointF(2, 14)}};
    EXPECT_TRUE(RegionHiddenByMask(cover, 20, 20, tri, 0, 0, 1));
}

TEST_F(VectDrawTest, SharpViewRequestsAndDelivers) {
    SetDoc({Rect(0, 0, 50, 50, 0xFFFF0000)}, 100, 100, 0xFFFFFFFF);
    const QTransform zoom4 = QTransform::fromScale(4, 4);
    const QRectF doc(0, 0, 100, 100);  // canvas coordinates
    TVectViewDraw out;
    // A clip that misses the document: nothing to draw, and that counts as drawn.
    EXPECT_TRUE(VectorDocumentView(zoom4, QRectF(200, 200, 10, 10), doc, out));
    EXPECT_FALSE(out.Image);
    EXPECT_FALSE(VectorViewRequested());

    EXPECT_FALSE(VectorDocumentView(zoom4, QRectF(10, 10, 20, 20), doc, out));
    EXPECT_TRUE(VectorViewRequested());
    int done = 0;
    ASSERT_TRUE(BuildPendingVectorizeViewAsync([&] { ++done; }));
    EXPECT_FALSE(BuildPendingVectorizeViewAsync(nullptr));  // one at a time, and nothing pending
    Drain();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(VectorViewGeneration(), 1);
    ASSERT_TRUE(VectorDocumentView(zoom4, QRectF(10, 10, 20, 20), doc, out));
    ASSERT_TRUE(out.Image);
    // Widened by half the visible size on each side: (0..40) at 4 device pixels per pixel.
    EXPECT_EQ(out.Image->width(), 160);
    EXPECT_EQ(out.Target, QRectF(0, 0, 40, 40));
    EXPECT_EQ(Px(*out.Image, 100, 100), 0xFFFF0000u);
    // A small pan stays inside the widened view.
    EXPECT_TRUE(VectorDocumentView(zoom4, QRectF(15, 15, 20, 20), doc, out));
    // Any change of the document makes the view stale.
    ScaleVectorDocument(1, 1, 100, 100);
    EXPECT_FALSE(VectorDocumentView(zoom4, QRectF(10, 10, 20, 20), doc, out));
    ClearVectorView();
    EXPECT_FALSE(VectorViewRequested());
}

TEST_F(VectDrawTest, ViewBudget) {
    // Half, then a quarter of the visible size is added while it fits; nothing when even the
    // visible part alone needs more than 8192 device pixels on a side or 8 megapixels.
    struct Case {
        QRectF visible;
        float scale;
        QRectF built;
    };
    const Case cases[] = {
        {QRectF(400, 400, 200, 200), 4, QRectF(300, 300, 400, 400)},    // 1600 px a side: f = 0.5
        {QRectF(400, 400, 600, 600), 3, QRectF(250, 250, 900, 900)},    // f = 0.5 over 8 MP, 0.25 fits
        {QRectF(100, 100, 1000, 900), 3, QRectF(100, 100, 1000, 900)},  // only the visible part
        {QRectF(0, 0, 2100, 10), 4, QRectF()},                          // 8400 px wide
        {QRectF(0, 0, 1500, 1500), 2, QRectF()},                        // 9 MP
    };
    for (const Case& c : cases)
        EXPECT_EQ(VectorViewBuildRect(c.visible, 4000, 4000, c.scale, c.scale), c.built) << c.visible.width();

    // Over budget: the build is refused and the request dropped, no retry until the next request.
    SetDoc({Rect(0, 0, 50, 50, 0xFFFF0000)}, 100, 100);
    TVectViewDraw out;
    EXPECT_FALSE(VectorDocumentView(QTransform::fromScale(100, 100), QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100), out));
    EXPECT_FALSE(BuildPendingVectorizeViewAsync(nullptr));
    EXPECT_FALSE(VectorViewRequested());
    EXPECT_FALSE(BuildPendingVectorizeViewAsync(nullptr));
}

TEST_F(VectDrawTest, AsyncCallbacksRunExactlyOnce) {
    SetDoc({Rect(0, 0, 50, 50, 0xFFFF0000)}, 100, 50);
    gfx::ImagePtr result = RenderVectorDocument(100, 50, true);
    VectDoc().ResultImage = result;
    ASSERT_TRUE(IsVectorResultImage(result));

    std::vector<int> calls(6, 0);
    std::vector<gfx::ImagePtr> got(6);
    auto cb = [&](int i) { return [&, i](gfx::ImagePtr img) { ++calls[size_t(i)]; got[size_t(i)] = img; }; };
    RenderVectorizeToImageAsync(0, 10, cb(0));                 // bad size: at once, nil
    RotateVectorizeResultAsync(result, 0.0001f, false, cb(1));  // no angle
    ResizeVectorizeResultAsync(nullptr, 10, 10, cb(2));         // not the vector result
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 0, 0, 0}));

    // A rotation whose render finishes after another change delivers nil and leaves no result.
    RotateVectorizeResultAsync(result, 90, false, cb(3));
    EXPECT_FALSE(VectDoc().ResultImage);
    NewVectStamps();  // the other change
    Drain();
    EXPECT_EQ(calls[3], 1);
    EXPECT_FALSE(got[3]);
    EXPECT_FALSE(VectDoc().ResultImage);

    // A rotation left alone: new stamps, the rendering becomes the result.
    ResetVectorDocumentForTesting();
    SetDoc({Rect(0, 0, 50, 50, 0xFFFF0000)}, 100, 50);
    result = RenderVectorDocument(100, 50, true);
    VectDoc().ResultImage = result;
    const int counter = VectDoc().StampCounter;
    RotateVectorizeResultAsync(result, 90, false, cb(4));
    Drain();
    ASSERT_EQ(calls[4], 1);
    ASSERT_TRUE(got[4]);
    EXPECT_EQ(got[4]->width(), 50);
    EXPECT_EQ(VectDoc().ResultImage, got[4]);
    EXPECT_EQ(VectDoc().BaseStamp, counter + 1);
    EXPECT_EQ(VectDoc().ImageStamp, counter + 1);

    // A resize: the document scaled, no stamp changes.
    const int stamp = VectDoc().StampCounter;
    ResizeVectorizeResultAsync(got[4], 25, 50, cb(5));
    Drain();
    ASSERT_EQ(calls[5], 1);
    ASSERT_TRUE(got[5]);
    EXPECT_EQ(VectDoc().Width, 25);
    EXPECT_EQ(VectDoc().StampCounter, stamp);
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 1, 1, 1, 1}));
}
