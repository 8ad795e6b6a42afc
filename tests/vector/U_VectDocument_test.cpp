// The vector document: stamps, the generation store, scaling, rotating and the script blend.
#include "effects/photo/U_Rotation.h"
#include "tests/vector/VectTestSupport.h"
#include <cmath>

using namespace vtest;

namespace {

class VectDocumentTest : public VectorTest {};

// One region with n segments costs 48 + 16 + 28 n estimated bytes.
TVectorizeRegion BigRegion(int segments, gfx::Color c) {
    TVectorizeRegion r = Rect(0, 0, 10, 10, c);
    r.Loops[0].Segments.resize(size_t(segments));
    return r;
}

std::vector<int> Stamps() {
    std::vector<int> s;
    for (const TVectorizeGeneration& g : VectDoc().Generations) s.push_back(g.BaseStamp);
    return s;
}

}  // namespace

TEST_F(VectDocumentTest, GenerationStore) {
    // Two pushes at one stamp keep one generation, holding the later state.
    SetDoc({Rect(0, 0, 5, 5, 0xFF112233)}, 10, 10);
    PushVectorGeneration();
    VectDoc().Backdrop = 0xFF00FF00;
    PushVectorGeneration();
    ASSERT_EQ(VectDoc().Generations.size(), 1u);
    EXPECT_EQ(VectDoc().Generations[0].Backdrop, 0xFF00FF00u);
    EXPECT_EQ(VectDoc().Generations[0].Bytes, 48 + 16 + 3 * 28);

    // An empty document or one without a stamp stores nothing.
    ClearVectorDocument();
    PushVectorGeneration();
    EXPECT_EQ(VectDoc().Generations.size(), 1u);
}

TEST_F(VectDocumentTest, EvictionKeepsAtLeastTwo) {
    struct Case {
        int docs;
        int segments;  // per document
        std::vector<int> kept;
    };
    const int big = int(kMaxVectGenerationBytes / 28 / 2);  // two of them exceed the budget
    const Case cases[] = {
        {3, big, {2, 3}},                   // over the memory budget: the oldest goes, two remain
        {2, 2 * big, {1, 2}},               // two are kept however large
        {66, 3, {}},                        // over 64: the oldest go
    };
    for (const Case& c : cases) {
        ResetVectorDocumentForTesting();
        for (int i = 0; i < c.docs; ++i) SetDoc({BigRegion(c.segments, 0xFF000000u + i)}, 10, 10);
        PushVectorGeneration();  // the last one
        const std::vector<int> s = Stamps();
        if (c.kept.empty()) {
            EXPECT_EQ(s.size(), size_t(kMaxVectGenerations));
            EXPECT_EQ(s.front(), c.docs - kMaxVectGenerations + 1);
        } else {
            EXPECT_EQ(s, c.kept) << c.docs << " documents";
        }
    }
}

TEST_F(VectDocumentTest, RestoreByStamp) {
    SetDoc({Rect(0, 0, 5, 5, 0xFFAA0000)}, 10, 10);  // stamp 1
    SetDoc({Rect(1, 1, 5, 5, 0xFF00AA00)}, 10, 10);  // stamp 2
    SetDoc({Rect(2, 2, 5, 5, 0xFF0000AA)}, 10, 10);  // stamp 3, not stored yet
    struct Case {
        int stamp;
        bool ok;
        int base;
        gfx::Color color;
    };
    const Case cases[] = {
        {0, false, 3, 0xFF0000AA},   // no stamp
        {5, true, 3, 0xFF0000AA},    // the current state (stored on the way)
        {2, true, 2, 0xFF00AA00},
        {3, true, 3, 0xFF0000AA},    // back again: the state left was stored
        {1, true, 1, 0xFFAA0000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RestoreVectorGeneration(c.stamp), c.ok) << c.stamp;
        EXPECT_EQ(VectDoc().BaseStamp, c.base) << c.stamp;
        EXPECT_EQ(VectDoc().regions()[0].Color, c.color) << c.stamp;
    }
    // Between stored stamps the older one; below all of them false (after storing the current).
    ResetVectorDocumentForTesting();
    SetDoc({Rect(0, 0, 5, 5, 0xFFAA0000)}, 10, 10);
    VectDoc().StampCounter += 5;  // a gap, as patches and rotations make
    SetDoc({Rect(0, 0, 5, 5, 0xFF00AA00)}, 10, 10);
    const int second = VectDoc().BaseStamp;
    EXPECT_TRUE(RestoreVectorGeneration(second - 2));
    EXPECT_EQ(VectDoc().BaseStamp, 1);
    ResetVectorDocumentForTesting();
    VectDoc().StampCounter = 10;
    SetDoc({Rect(0, 0, 5, 5, 0xFFAA0000)}, 10, 10);
    EXPECT_FALSE(RestoreVectorGeneration(4));
    EXPECT_EQ(Stamps(), std::vector<int>{11});
}

TEST_F(VectDocumentTest, PatchStampsFromSetVectorDocument) {
    SetDoc({Rect(0, 0, 5, 5, 0xFF112233)}, 20, 20, 0,
           {Patch(0, 0, 4, 4, 0, FullMask(4, 4)), Patch(5, 5, 4, 4, 0, FullMask(4, 4))});
    const TVectDocument& d = VectDoc();
    EXPECT_EQ(d.BaseStamp, 1);
    EXPECT_EQ(d.patches()[0].Stamp, 2);
    EXPECT_EQ(d.patches()[1].Stamp, 3);
    EXPECT_EQ(d.PatchStamp, 3);  // both visible
    EXPECT_EQ(d.ImageStamp, 3);
}

TEST_F(VectDocumentTest, ScalingKeepsPatchesAtLeastOnePixel) {
    SetDoc({Rect(2, 4, 6, 8, 0xFF112233)}, 100, 100, 0, {Patch(10, 30, 3, 40, 0, FullMask(3, 40))});
    ScaleVectorDocument(0.1f, 0.5f, 10, 50);
    const TVectDocument& d = VectDoc();
    const TVectorizePatch& p = d.patches()[0];
    EXPECT_EQ(p.Width, 1);  // 0.3 rounds to 0, held at 1
    EXPECT_EQ(p.Height, 20);
    EXPECT_EQ(p.OffsetX, 1);
    EXPECT_EQ(p.OffsetY, 15);
    EXPECT_FLOAT_EQ(p.Stroke, 0.3f);
    EXPECT_FLOAT_EQ(d.Stroke, 0.3f);
    EXPECT_EQ(d.regions()[0].Area, 2);  // 48 x 0.05 = 2.4
    EXPECT_EQ(d.regions()[0].Loops[0].Start, QPointF(0.2f, 2.0f));
    EXPECT_EQ(d.Width, 10);
}

TEST_F(VectDocumentTest, SynchronousResizeAndFit) {
    gfx::ImagePtr img;
    SetVectorDocument(&img, {Rect(10, 10, 20, 20, 0xFF112233)}, {}, 100, 50, 0xFFFFFFFF, 1, {}, true);
    ASSERT_TRUE(IsVectorResultImage(img));
    const int stamp = VectDoc().StampCounter;
    EXPECT_FALSE(ResizeVectorizeResult(img, 0, 10));
    EXPECT_FALSE(ResizeVectorizeResult(RenderVectorDocument(100, 50, true), 200, 100));  // not the result
    const gfx::ImagePtr big = ResizeVectorizeResult(img, 200, 100);
    ASSERT_TRUE(big);
    EXPECT_EQ(VectDoc().ResultImage, big);
    EXPECT_EQ(VectDoc().Width, 200);
    EXPECT_EQ(VectDoc().regions()[0].Loops[0].Start, QPointF(20, 20));
    EXPECT_EQ(VectDoc().StampCounter, stamp);
    EXPECT_TRUE(VectDoc().Generations.empty());  // no generation pushed
    // Fitting to a picture of another size scales; of the same size does nothing.
    FitVectorDocumentToImage(RenderVectorDocument(50, 25, true));
    EXPECT_EQ(VectDoc().Width, 50);
    EXPECT_EQ(VectDoc().regions()[0].Area, 100);  // 400 x 4 x 1 / 16
    const TRegionsPtr kept = VectDoc().Regions;
    FitVectorDocumentToImage(RenderVectorDocument(50, 25, true));
    EXPECT_EQ(VectDoc().Regions, kept);
}

TEST_F(VectDocumentTest, RotationAndTheBackdrop) {
    struct Case {
        float angle;
        int w, h;
        bool backdropBecomesRegion;
    };
    const Case cases[] = {{90, 50, 100, false}, {10, 0, 0, true}, {-90, 50, 100, false}};
    for (const Case& c : cases) {
        ResetVectorDocumentForTesting();
        SetDoc({Rect(10, 10, 20, 10, 0xFF112233)}, 100, 50, 0xFFFFFFFF);
        int w = c.w, h = c.h;
        if (w == 0) RotatedSize(100, 50, c.angle, false, w, h);
        ASSERT_TRUE(RotateVectorDocument(c.angle, w, h));
        const TVectDocument& d = VectDoc();
        EXPECT_EQ(d.Width, w);
        EXPECT_EQ(d.Height, h);
        EXPECT_EQ(d.regions().size(), c.backdropBecomesRegion ? 2u : 1u) << c.angle;
        EXPECT_EQ(d.Backdrop, c.backdropBecomesRegion ? 0u : 0xFFFFFFFFu) << c.angle;
        if (c.backdropBecomesRegion) {
            EXPECT_EQ(d.regions()[0].Color, 0xFFFFFFFFu);
            EXPECT_EQ(d.regions()[0].Area, 5000);
        }
    }
    // A quarter turn: (10, 10) of the 100 x 50 document lands at (40, 10) of the 50 x 100 one.
    ResetVectorDocumentForTesting();
    SetDoc({Rect(10, 10, 20, 10, 0xFF112233)}, 100, 50);
    ASSERT_TRUE(RotateVectorDocument(90, 50, 100));
    const QPointF p = VectDoc().regions()[0].Loops[0].Start;
    EXPECT_NEAR(p.x(), 40, 1e-4);
    EXPECT_NEAR(p.y(), 10, 1e-4);
}

TEST_F(VectDocumentTest, RotationTurnsPatchesAndABadOneChangesNothing) {
    SetDoc({Rect(0, 0, 10, 10, 0xFF112233)}, 40, 20, 0,
           {Patch(0, 0, 10, 10, 0, FullMask(10, 10), {Rect(1, 1, 2, 2, 0xFF445566)})});
    ASSERT_TRUE(RotateVectorDocument(90, 20, 40));
    const TVectorizePatch& p = VectDoc().patches()[0];
    EXPECT_EQ(QRect(p.OffsetX, p.OffsetY, p.Width, p.Height), QRect(10, 0, 10, 10));
    EXPECT_NEAR(p.regions()[0].Loops[0].Start.x(), 9, 1e-4);  // (1, 1) -> (19, 1) in the document
    EXPECT_NEAR(p.regions()[0].Loops[0].Start.y(), 1, 1e-4);
    const std::vector<uint8_t> m = DecodePatchMask(p.MaskPngB64, p.Width, p.Height);
    ASSERT_EQ(m.size(), 100u);
    EXPECT_EQ(m[55], 255);

    for (TVectorizePatch bad : {Patch(0, 0, 10, 10, 0, QStringLiteral("not a png")), Patch(0, 0, 0, 10, 0, FullMask(1, 1))}) {
        ResetVectorDocumentForTesting();
        SetDoc({Rect(0, 0, 10, 10, 0xFF112233)}, 40, 20, 0xFFFFFFFF, {Patch(0, 0, 5, 5, 0, FullMask(5, 5)), bad});
        const TRegionsPtr before = VectDoc().Regions;
        const TPatchesPtr patches = VectDoc().Patches;
        EXPECT_FALSE(RotateVectorDocument(10, 50, 50));
        EXPECT_EQ(VectDoc().Regions, before);
        EXPECT_EQ(VectDoc().Patches, patches);
        EXPECT_EQ(VectDoc().Width, 40);
        EXPECT_EQ(VectDoc().Backdrop, 0xFFFFFFFFu);
    }
}

TEST_F(VectDocumentTest, HeldSnapshotUnchangedAfterScaleAndRotate) {
    SetDoc({Rect(1, 2, 3, 4, 0xFF112233)}, 10, 10, 0, {Patch(1, 1, 4, 4, 0, FullMask(4, 4), {Rect(0, 0, 2, 2, 1)})});
    PushVectorGeneration();
    const TVectDrawSnap snap = GetVectDrawSnap();
    const TVectorizeGeneration gen = VectDoc().Generations.back();
    ScaleVectorDocument(2, 3, 20, 30);
    ASSERT_TRUE(RotateVectorDocument(33, 40, 40));
    for (const TRegionsPtr& r : {snap.Regions, gen.Regions}) EXPECT_EQ((*r)[0].Loops[0].Start, QPointF(1, 2));
    EXPECT_EQ((*snap.Patches)[0].OffsetX, 1);
    EXPECT_EQ((*snap.Patches)[0].regions()[0].Loops[0].Segments[0].P, QPointF(2, 0));
    EXPECT_EQ(snap.W, 10);
    EXPECT_NE(VectDoc().regions()[0].Loops[0].Start, QPointF(1, 2));
}

TEST_F(VectDocumentTest, BlendVectorOverlay) {
    TVectorizeDrawMode paths;
    paths.PathsOnly = true;
    paths.PathColor = 0xFF000000;
    paths.PathWidth = 2;
    const TVectorizeRegions shapes = {Rect(0, 0, 5, 5, 0xFFAA0000), Rect(5, 0, 5, 5, 0xFF00AA00)};

    // 3. A paths trace (stored) blended over a fills trace: fills with an overlay over them,
    // the fills' own shapes serving as outline.
    SetDoc(shapes, 10, 5, 0, {}, paths);
    const int pathsStamp = VectDoc().BaseStamp;
    SetDoc(shapes, 10, 5, 0xFFFFFFFF);
    ASSERT_TRUE(BlendVectorOverlay(pathsStamp, 0.5f, true));
    {
        const TVectDocument& d = VectDoc();
        EXPECT_TRUE(d.Mode.Overlay);
        EXPECT_FALSE(d.Mode.OverlayUnder);
        EXPECT_TRUE(d.overlayRegions().empty());
        EXPECT_EQ(d.Mode.OverlayColor, 0xFF000000u);
        EXPECT_FLOAT_EQ(d.Mode.OverlayWidth, 2);
        EXPECT_FLOAT_EQ(d.Mode.OverlayOpacity, 0.5f);
        EXPECT_EQ(d.OverlayStamp, pathsStamp);
        EXPECT_EQ(d.Mode.OverlayPasses, 1);
    }
    // 1. The same blend again (opacity within 0.005) adds a pass instead of a second overlay.
    const int before = VectDoc().StampCounter;
    ASSERT_TRUE(BlendVectorOverlay(pathsStamp, 0.503f, true));
    EXPECT_EQ(VectDoc().Mode.OverlayPasses, 2);
    EXPECT_EQ(VectDoc().BaseStamp, before + 1);
    // Another opacity is no repeat: the overlay is made afresh with one pass.
    ASSERT_TRUE(BlendVectorOverlay(pathsStamp, 0.51f, true));
    EXPECT_EQ(VectDoc().Mode.OverlayPasses, 1);
    EXPECT_FALSE(BlendVectorOverlay(pathsStamp + 100, 0.5f, true));  // no stored trace of that stamp

    // 3 the other way round: the fills blended over the paths trace lie over the outlines.
    ResetVectorDocumentForTesting();
    SetDoc(shapes, 10, 5, 0xFFFFFFFF);
    const int fillsStamp = VectDoc().BaseStamp;
    SetDoc({Rect(1, 1, 3, 3, 0xFF0000AA)}, 10, 5, 0, {}, paths);
    ASSERT_TRUE(BlendVectorOverlay(fillsStamp, 1.0f, true));
    {
        const TVectDocument& d = VectDoc();
        EXPECT_FALSE(d.Mode.PathsOnly);
        EXPECT_TRUE(d.Mode.OverlayUnder);
        EXPECT_EQ(d.regions().size(), 2u);         // the fills came from the stored trace
        EXPECT_EQ(d.overlayRegions().size(), 1u);  // other shapes: the paths trace is kept
        EXPECT_EQ(d.Backdrop, 0xFFFFFFFFu);
    }
    // 2. The paths trace blended again over that: the outline now lies over the fills.
    ResetVectorDocumentForTesting();
    SetDoc(shapes, 10, 5, 0xFFFFFFFF);
    const int f2 = VectDoc().BaseStamp;
    SetDoc(shapes, 10, 5, 0, {}, paths);
    const int p2 = VectDoc().BaseStamp;
    ASSERT_TRUE(BlendVectorOverlay(f2, 1.0f, true));
    EXPECT_TRUE(VectDoc().Mode.OverlayUnder);
    PushVectorGeneration();
    ASSERT_TRUE(BlendVectorOverlay(p2, 1.0f, true));
    EXPECT_FALSE(VectDoc().Mode.OverlayUnder);
    EXPECT_EQ(VectDoc().OverlayStamp, p2);
    EXPECT_EQ(VectDoc().Mode.OverlayPasses, 2);

    // Patches disqualify.
    ResetVectorDocumentForTesting();
    SetDoc(shapes, 10, 5, 0, {Patch(0, 0, 2, 2, 0, FullMask(2, 2))});
    EXPECT_FALSE(BlendVectorOverlay(1, 1, false));
}
