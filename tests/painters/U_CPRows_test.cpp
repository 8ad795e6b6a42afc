// Stroke paint rows and tufts: stroke coordinates of a dab and of a joint, the pixels the laying
// leaves unpainted, a spent tuft's colour, the finish of parked pixels, the kind-4 grain and the
// wet edge's need of the reference.
#include "StrokeFixtures.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>

using namespace painter_test;

namespace {

// Box planes sized and reset for a box, as the evaluation leaves them before the coordinates.
void ResetBox(TPainter& p, int x0, int y0, int x1, int y1) {
    p.BX0 = x0, p.BY0 = y0, p.BW = x1 - x0 + 1, p.BH = y1 - y0 + 1;
    const size_t n = size_t(p.BW) * p.BH;
    p.SDist.assign(n, 0), p.SU.assign(n, 0), p.SV.assign(n, 0), p.SMark.assign(n, 0);
    p.RowL.assign(size_t(p.BH), INT_MAX), p.RowR.assign(size_t(p.BH), -1);
    ++p.Stamp;
}

TEST(CPRows, OnePointDabIsPointSymmetric) {
    auto p = StrokePainter(Flat(40, 40, 120, 90, 60), NeutralStyle());
    ResetBox(*p, 0, 0, 39, 39);
    const TPointF one[] = {{20.5f, 20.5f}};  // the centre of pixel (20, 20)
    const double seg[] = {0};
    p->ParUV(one, seg, 7.5f, 0, 0, 39, 39);
    int painted = 0;
    for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
            const size_t a = size_t(20 + dy) * 40 + size_t(20 + dx), b = size_t(20 - dy) * 40 + size_t(20 - dx);
            const bool ina = p->SMark[a] == p->Stamp, inb = p->SMark[b] == p->Stamp;
            ASSERT_EQ(ina, inb) << dx << "," << dy;
            if (!ina) continue;
            ++painted;
            EXPECT_NEAR(p->SDist[a], p->SDist[b], 0.011f);
            EXPECT_NEAR(p->SV[a], -p->SV[b], 1e-5f);
            EXPECT_NEAR(p->SU[a], -p->SU[b], 0.0101f);  // up to the short segment's length
            EXPECT_LE(p->SDist[a], 7.5f);
        }
    EXPECT_GT(painted, 150);
}

TEST(CPRows, EquidistantPixelKeepsTheEarlierSegment) {
    auto p = StrokePainter(Flat(40, 40, 120, 90, 60), NeutralStyle());
    ResetBox(*p, 0, 0, 39, 39);
    // A right-angled joint: first along +x, then along +y.
    const TPointF pts[] = {{5.5f, 10.5f}, {15.5f, 10.5f}, {15.5f, 20.5f}};
    const double seg[] = {0, 10, 20};
    p->ParUV(pts, seg, 5, 0, 0, 39, 39);
    const size_t i = size_t(13) * 40 + 12;  // centre (12.5, 13.5): 3 from both segments
    ASSERT_EQ(p->SMark[i], p->Stamp);
    EXPECT_EQ(p->SDist[i], 3.0f);
    EXPECT_EQ(p->SU[i], 7.0f);  // the second segment would give 13
    EXPECT_EQ(p->SV[i], 3.0f);
    // Past the end u runs on beyond the length; before the start below 0.
    EXPECT_FLOAT_EQ(p->SU[size_t(23) * 40 + 15], 23.0f);
    EXPECT_FLOAT_EQ(p->SU[size_t(10) * 40 + 2], -3.0f);
}

TEST(CPRows, PixelsOutsideTheStepsOrBeforeTheLandingStayUnpainted) {
    TCPStyle st = NeutralStyle();
    for (int kind : {0, 2, 3, 5}) {
        st.Brush = kind;
        auto p = StrokePainter(Busy(90, 60), st);
        const auto pts = Arc(20, 25, 12, 4);
        ASSERT_TRUE(p->EvalStroke(pts, 9, 0.7f, 0.3f, 0.2f, false, 77 + kind));
        const TStrokeLay& L = p->SLay;
        int painted = 0, outside = 0, early = 0;
        ForSpan(*p, [&](size_t bi, int, int) {
            const bool mine = p->SMark[bi] == p->Stamp;
            const float s = mine ? (p->SU[bi] - L.UMin) * L.InvDU : -1;
            const int z = std::clamp(int(std::nearbyint(2 * p->SV[bi])) + L.LandOff, 0, 2 * L.LandOff);
            const bool landed = mine && p->SU[bi] - p->LandU[size_t(z)] > 0;
            if (!mine || s < 0 || s > float(L.NU) - 1.001f) {
                ++outside;
                EXPECT_EQ(p->SA[bi], 0.0f);
            } else if (!landed) {
                ++early;
                EXPECT_EQ(p->SA[bi], 0.0f);
            }
            painted += p->SA[bi] > 0;
        });
        EXPECT_GT(painted, 300) << kind;
        EXPECT_GT(outside + early, 0) << kind;
    }
}

TEST(CPRows, SpentTuftShowsExactlyItsSpentColour) {
    auto p = StrokePainter(Flat(60, 40, 120, 90, 60), NeutralStyle());
    ASSERT_TRUE(p->EvalStroke(Arc(10, 20, 10, 4), 6, 0.8f, 0.2f, 0.1f, false, 5));  // sizes the arrays
    TTuftRun tr = p->STuft;
    tr.DryK = 1e6f, tr.Heap = 0, tr.PickK = 0;  // the load is gone after the first paint position
    std::fill(p->TFirst.begin(), p->TFirst.end(), FLT_MAX);
    p->TuftSteps(tr);
    int spent = 0;
    for (int j = 0; j < tr.NTu; ++j)
        for (int i = 0; i < tr.NU; ++i) {
            const size_t q = size_t(i) * tr.NTu + j;
            if (p->KUb[q] < 1) continue;
            ++spent;
            ASSERT_EQ(p->KR[q], p->TDR[size_t(j)]);
            ASSERT_EQ(p->KG[q], p->TDG[size_t(j)]);
            ASSERT_EQ(p->KB[q], p->TDB[size_t(j)]);
        }
    EXPECT_GT(spent, 100);
}

TEST(CPRows, ParkedPixelsFinishAsTheyWouldDuringLaying) {
    TCPStyle st = NeutralStyle();
    st.Quality = 0;
    auto tested = StrokePainter(Busy(90, 60), st), plain = StrokePainter(Busy(90, 60), st);
    const auto pts = Arc(15, 20, 14, 4);
    tested->TestR = plain->TestR = 0.6f, tested->TestG = plain->TestG = 0.4f, tested->TestB = plain->TestB = 0.3f;
    ASSERT_TRUE(tested->EvalStroke(pts, 10, 0.6f, 0.4f, 0.3f, true, 31));
    ASSERT_TRUE(plain->EvalStroke(pts, 10, 0.6f, 0.4f, 0.3f, false, 31));
    int painted = 0;
    ForSpan(*tested, [&](size_t bi, int, int) {
        ASSERT_EQ(tested->SA[bi], plain->SA[bi]);
        if (!(tested->SA[bi] > 0)) return;
        ++painted;
        ASSERT_EQ(tested->SR[bi], plain->SR[bi]);
        ASSERT_EQ(tested->SG[bi], plain->SG[bi]);
        ASSERT_EQ(tested->SB[bi], plain->SB[bi]);
        ASSERT_EQ(tested->SHt[bi], plain->SHt[bi]);
        ASSERT_EQ(tested->SGr[bi], plain->SGr[bi]);
        ASSERT_GE(tested->SHt[bi], 0.0f);
    });
    EXPECT_GT(painted, 500);
    // Laying again under test parks most of them.
    tested->ParRows(tested->SLay, false);
    int parked = 0;
    ForSpan(*tested, [&](size_t bi, int, int) { parked += tested->SA[bi] > 0 && tested->SHt[bi] < 0; });
    EXPECT_GT(parked, painted / 4);
}

TEST(CPRows, KindFourInvertsTheFineGrain) {
    auto p = StrokePainter(Flat(80, 50, 120, 90, 60), NeutralStyle());
    ASSERT_TRUE(p->EvalStroke(Arc(15, 22, 12, 4), 8, 0.7f, 0.3f, 0.2f, false, 9));
    auto layWith = [&](float grain, int kind) {
        p->Grain = NewSharedPlane<float>(512 * 512);
        std::fill(p->Grain->begin(), p->Grain->end(), grain);
        TStrokeLay lay = p->SLay;
        lay.Kind = kind;
        p->ParRows(lay, false);
        return p->SA;
    };
    // At the grain's middle the inversion changes nothing; above it kind 4 lays thinner paint.
    const auto m4 = layWith(0.5f, 4), m0 = layWith(0.5f, 0);
    ForSpan(*p, [&](size_t bi, int, int) { ASSERT_NEAR(m4[bi], m0[bi], 1e-5f); });
    const auto k4 = layWith(0.8f, 4), k0 = layWith(0.8f, 0);
    int thinner = 0;
    ForSpan(*p, [&](size_t bi, int, int) {
        ASSERT_LE(k4[bi], k0[bi]);
        thinner += k4[bi] < k0[bi];
    });
    EXPECT_GT(thinner, 100);
}

TEST(CPRows, NoWetEdgeWithoutReferencePlanes) {
    TCPStyle st = NeutralStyle();
    st.Wet = 0.6f;
    auto with = StrokePainter(Flat(80, 50, 120, 90, 60), st);
    CanvasIsReference(*with);
    ASSERT_TRUE(with->EvalStroke(Arc(15, 22, 12, 4), 8, 0.9f, 0.2f, 0.6f, false, 4));
    auto colours = [](const TPainter& p) {
        std::vector<float> c;
        ForSpan(p, [&](size_t bi, int, int) {
            if (p.SA[bi] > 0) c.insert(c.end(), {p.SR[bi], p.SG[bi], p.SB[bi]});
        });
        return c;
    };
    const auto wet = colours(*with);
    TStrokeLay dry = with->SLay;
    dry.WetEdgeK = 0;
    with->ParRows(dry, false);
    const auto noEdge = colours(*with);
    EXPECT_NE(wet, noEdge);
    // The same canvas and stroke on a painter whose reference was never made.
    auto without = Make(Flat(80, 50, 120, 90, 60), st);
    for (int c = 0; c < 3; ++c) *without->Cv[c] = *with->Cv[c];
    *without->Cov = *with->Cov;
    ASSERT_TRUE(without->EvalStroke(Arc(15, 22, 12, 4), 8, 0.9f, 0.2f, 0.6f, false, 4));
    EXPECT_EQ(colours(*without), noEdge);
}

}  // namespace

namespace {

// A fully pointed brush narrows its spread to 0 at the very ends: the edges there stay finite
// instead of dividing by 0.
TEST(CPRows, FullyPointedEndsStayFinite) {
    TCPStyle st = NeutralStyle();
    st.Pointed = 1;
    for (int kind : {0, 3}) {
        st.Brush = kind;
        auto p = StrokePainter(Busy(90, 60), st);
        ASSERT_TRUE(p->EvalStroke(Arc(15, 20, 12, 4), 8, 0.7f, 0.3f, 0.2f, false, 12));
        ASSERT_EQ(p->KSpl[0], 0.0f);  // the first step is before the head: no spread at all
        int painted = 0;
        ForSpan(*p, [&](size_t bi, int, int) {
            ASSERT_TRUE(std::isfinite(p->SA[bi]));
            ASSERT_GE(p->SA[bi], 0.0f);
            ASSERT_LE(p->SA[bi], 1.0f);
            if (p->SA[bi] > 0) {
                ++painted;
                ASSERT_TRUE(std::isfinite(p->SR[bi]) && std::isfinite(p->SHt[bi]));
            }
        });
        EXPECT_GT(painted, 300);
    }
}

}  // namespace
