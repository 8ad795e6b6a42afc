// Stroke evaluation: the same request renders the same bristles on any painter, brush kinds of
// short strokes, bristle counts, the acceptance rule and a box outside the picture.
#include "StrokeFixtures.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace painter_test;

namespace {

TEST(CPEvaluate, SameSeedSameBristlesOnMainAndShadow) {
    TCPStyle st = NeutralStyle();
    st.TwoTone = 0.6f, st.Wet = 0.5f;
    auto main = StrokePainter(Busy(90, 60), st);
    auto shadow = TPainter::CreateShadow();
    main->SyncShadow(*shadow);
    ++shadow->TileN;  // a new read-tracking generation
    const auto pts = Arc(20, 20, 12, 4);
    for (TPainter* p : {main.get(), shadow.get()}) {
        p->TwoR = 0.1f, p->TwoG = 0.5f, p->TwoB = 0.9f, p->HasTwo = true;
        ASSERT_TRUE(p->EvalStroke(pts, 9, 0.8f, 0.4f, 0.2f, false, 1234));
        EXPECT_FALSE(p->HasTwo);  // consumed
    }
    const int n = main->SLay.NTu;
    ASSERT_EQ(shadow->SLay.NTu, n);
    for (auto m : {&TPainter::TP, &TPainter::THW, &TPainter::TReach, &TPainter::TLO, &TPainter::TLoad, &TPainter::TRate,
                   &TPainter::TOpen, &TPainter::TShade, &TPainter::TCR, &TPainter::TCG, &TPainter::TCB, &TPainter::TDR,
                   &TPainter::TDB, &TPainter::TS1, &TPainter::TS2, &TPainter::TPick})
        for (int b = 0; b < n; ++b) ASSERT_EQ(((*main).*m)[size_t(b)], ((*shadow).*m)[size_t(b)]) << b;
    ForSpan(*main, [&](size_t bi, int, int) {
        ASSERT_EQ(main->SA[bi], shadow->SA[bi]);
        ASSERT_EQ(main->SR[bi], shadow->SR[bi]);
    });
    EXPECT_GT(shadow->NRd, 0);  // the shadow recorded what it read
    // Another seed gives other bristles.
    ASSERT_TRUE(shadow->EvalStroke(pts, 9, 0.8f, 0.4f, 0.2f, false, 1235));
    EXPECT_NE(shadow->TLoad[0], main->TLoad[0]);
}

TEST(CPEvaluate, BrushKindOfShortStrokesAndLightColours) {
    TCPStyle st = NeutralStyle();
    const TPointF one[] = {{30, 20}};
    const auto longPath = Arc(10, 20, 12, 4);
    for (int kind : {1, 4}) {
        st.Brush = kind;
        auto p = StrokePainter(Busy(90, 60), st);
        ASSERT_TRUE(p->EvalStroke(one, 6, 0.5f, 0.5f, 0.5f, false, 3));
        EXPECT_EQ(p->SLay.Kind, 0) << kind;
        ASSERT_TRUE(p->EvalStroke(longPath, 6, 0.5f, 0.5f, 0.5f, false, 3));
        EXPECT_EQ(p->SLay.Kind, kind);
    }
    st.Brush = 0, st.Brush2 = 5, st.Brush2Light = 0.6f;
    auto p = StrokePainter(Busy(90, 60), st);
    ASSERT_TRUE(p->EvalStroke(longPath, 6, 0.9f, 0.9f, 0.8f, false, 3));
    EXPECT_EQ(p->SLay.Kind, 5);
    ASSERT_TRUE(p->EvalStroke(longPath, 6, 0.5f, 0.5f, 0.5f, false, 3));
    EXPECT_EQ(p->SLay.Kind, 0);
}

TEST(CPEvaluate, BristleCountsKeepTheirClamps) {
    struct Case {
        int kind;
        float rad, spacing;
        int lo, hi;  // expected range of the count (equal: exact)
    };
    const Case cases[] = {
        {4, 1, 2.5f, 2, 2},     // kind 4 at least 2
        {4, 60, -30, 24, 24},   // at most 24 (spacing 1.2)
        {4, 12, 2.5f, 2, 24},
        {0, 1, 2.5f, 3, 3},     // lower clamp Round(2 Rad / 1.3) clamped to 3..7
        {0, 5, 100, 7, 7},
        {2, 2, 100, 3, 3},
        {3, 80, -30, 96, 96},   // at most 96
        {5, 20, 2.5f, 7, 96},
    };
    for (const Case& c : cases) {
        TCPStyle st = NeutralStyle();
        st.Brush = c.kind, st.BristleSpacing = c.spacing;
        auto p = StrokePainter(Busy(300, 200), st);
        ASSERT_TRUE(p->EvalStroke(Arc(60, 60, 30, 6), c.rad, 0.5f, 0.4f, 0.3f, false, 11));
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " radius " << c.rad);
        EXPECT_GE(p->SLay.NTu, c.lo);
        EXPECT_LE(p->SLay.NTu, c.hi);
        if (c.kind == 4) {  // equal raw widths: evenly spaced centres
            for (int b = 1; b < p->SLay.NTu; ++b)
                EXPECT_NEAR(p->TP[size_t(b)] - p->TP[size_t(b) - 1], 2.0f / float(p->SLay.NTu), 1e-5f);
        }
    }
}

TEST(CPEvaluate, AcceptanceRule) {
    TCPStyle st = NeutralStyle();
    const auto pts = Arc(15, 20, 12, 4);
    // Check off keeps every stroke that has a box, even one that only spoils the canvas.
    {
        auto p = StrokePainter(Busy(90, 60), st);
        CanvasIsReference(*p);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(p->EvalStroke(pts, 8, 0, 1, 0, false, k));
        EXPECT_EQ(p->NLaid, 3);
        EXPECT_EQ(p->NTried, 3);
    }
    // A stroke of the reference colour over the reference neither raises nor lowers the error:
    // kept with Quality 0, refused with a margin asked for.
    auto flat = [&](float quality) {
        TCPStyle s = st;
        s.Quality = quality;
        s.BristleShade = 0;  // the error test paints the test colour exactly
        auto p = StrokePainter(Flat(90, 60, 128, 64, 32), s);
        for (int c = 0; c < 3; ++c) std::fill(p->Ref[c]->begin(), p->Ref[c]->end(), 0.2f + 0.3f * float(c));
        CanvasIsReference(*p);
        p->TestR = (*p->Ref[0])[0], p->TestG = (*p->Ref[1])[0], p->TestB = (*p->Ref[2])[0];
        const bool kept = p->EvalStroke(pts, 8, p->TestR, p->TestG, p->TestB, true, 5);
        EXPECT_EQ(p->NTried, 1);
        EXPECT_GT(p->NBox, 0);
        return std::make_pair(kept, p->NLaid);
    };
    EXPECT_EQ(flat(0), std::make_pair(true, 1));
    EXPECT_EQ(flat(1), std::make_pair(false, 0));
    // A refused stroke leaves the summary of the last kept one.
    auto p = StrokePainter(Busy(90, 60), st);
    ASSERT_TRUE(p->EvalStroke(pts, 8, 0.5f, 0.5f, 0.5f, false, 1));
    const float gvm = p->SGvM;
    const int64_t px = p->SPixels;
    EXPECT_EQ(px, p->NBox);
    EXPECT_EQ(p->SJobK, std::max(1, int(std::nearbyint(0.22 * 2 * 8))));
    CanvasIsReference(*p);
    p->TestR = 0, p->TestG = 1, p->TestB = 0;
    EXPECT_FALSE(p->EvalStroke(pts, 8, 0, 1, 0, true, 2));
    EXPECT_EQ(p->SGvM, gvm);
    EXPECT_EQ(p->SPixels, px);
}

TEST(CPEvaluate, BoxOutsideThePictureCountsNothing) {
    auto p = StrokePainter(Busy(90, 60), NeutralStyle());
    const int32_t stamp = p->Stamp;
    const TPointF far[] = {{-100, -100}, {-80, -90}};
    const TPointF below[] = {{30, 200}};
    EXPECT_FALSE(p->EvalStroke(far, 8, 0.5f, 0.5f, 0.5f, true, 1));
    EXPECT_FALSE(p->EvalStroke(below, 8, 0.5f, 0.5f, 0.5f, false, 1));
    EXPECT_FALSE(p->EvalStroke({}, 8, 0.5f, 0.5f, 0.5f, false, 1));
    EXPECT_EQ(p->NTried, 0);
    EXPECT_EQ(p->NBox, 0);
    EXPECT_EQ(p->Stamp, stamp);
}

}  // namespace
