// The stroke machinery on a team: coordinates, tufts and laying of strokes of every size give
// the same bits on an 8-thread team as on the calling thread alone, and the keeper hands a
// stroke's planes to the relief threads by exchange and commits a shadow's stroke itself.
#include "StrokeFixtures.h"
#include <gtest/gtest.h>
#include <thread>

using namespace painter_test;

namespace {

TOPTeam& TeamOfEight() {
    static TOPTeam team(WorkerCount() - 8);  // 7 threads and the caller
    return team;
}

TEST(CPStrokesTeam, EveryPassIsTheSameOnATeamOfEight) {
    ASSERT_EQ(TeamOfEight().Size(), 8);
    TCPStyle st = NeutralStyle();
    st.Wet = 0.5f, st.TwoTone = 0.5f, st.Pointed = 0.4f;
    const TOPImage img = Busy(400, 300);
    auto serial = StrokePainter(img, st, 1), team = StrokePainter(img, st, 1);
    team->Team = &TeamOfEight();
    struct S {
        float x, y, rad;
        int n, kind;
        bool check;
    };
    const S strokes[] = {{40, 40, 3, 6, 0, true},    {60, 100, 8, 14, 1, false}, {100, 150, 20, 18, 2, true},
                         {200, 150, 60, 12, 3, false}, {150, 60, 24, 10, 4, true}, {300, 220, 40, 8, 5, true},
                         {120, 240, 1.5f, 1, 0, false}};
    int k = 0;
    for (const S& s : strokes) {
        SCOPED_TRACE(testing::Message() << "stroke " << k);
        serial->St.Brush = team->St.Brush = s.kind;
        const auto pts = Arc(s.x, s.y, s.n, 0.4f * s.rad + 1);
        for (TPainter* p : {serial.get(), team.get()}) p->TestR = 0.7f, p->TestG = 0.5f, p->TestB = 0.3f;
        const bool a = serial->EvalStroke(pts, s.rad, 0.7f, 0.5f, 0.3f, s.check, 100 + k);
        const bool b = team->EvalStroke(pts, s.rad, 0.7f, 0.5f, 0.3f, s.check, 100 + k);
        ASSERT_EQ(a, b);
        ASSERT_EQ(serial->BW, team->BW);
        ASSERT_EQ(serial->BH, team->BH);
        for (int r = 0; r < serial->BH; ++r) {
            ASSERT_EQ(serial->RowL[size_t(r)], team->RowL[size_t(r)]);
            ASSERT_EQ(serial->RowR[size_t(r)], team->RowR[size_t(r)]);
        }
        const size_t nk = size_t(serial->SLay.NU) * size_t(serial->SLay.NTu);
        for (auto m : {&TPainter::KPos, &TPainter::KDep, &TPainter::KR, &TPainter::KIL, &TPainter::KIR, &TPainter::KUb})
            for (size_t q = 0; q < nk; ++q) ASSERT_EQ(((*serial).*m)[q], ((*team).*m)[q]);
        ForSpan(*serial, [&](size_t bi, int, int) {
            ASSERT_EQ(serial->SMark[bi] == serial->Stamp, team->SMark[bi] == team->Stamp);
            if (serial->SMark[bi] != serial->Stamp) return;
            ASSERT_EQ(serial->SU[bi], team->SU[bi]);
            ASSERT_EQ(serial->SV[bi], team->SV[bi]);
            ASSERT_EQ(serial->SA[bi], team->SA[bi]);
            if (!(serial->SA[bi] > 0)) return;
            ASSERT_EQ(serial->SR[bi], team->SR[bi]);
            ASSERT_EQ(serial->SHt[bi], team->SHt[bi]);
            ASSERT_EQ(serial->SGr[bi], team->SGr[bi]);
            if (s.check) {
                ASSERT_EQ(serial->SEn[bi], team->SEn[bi]);
            }
        });
        if (a) {
            serial->KeepStroke(*serial);
            team->KeepStroke(*team);
        }
        ++k;
    }
    EXPECT_EQ(*serial->Cv[0], *team->Cv[0]);
    EXPECT_EQ(*serial->HGv, *team->HGv);
    team->Team = nullptr;
}

TEST(CPStrokesTeam, ReliefThreadsTakeThePlanesByExchange) {
    auto p = StrokePainter(Busy(200, 150), NeutralStyle(), 8);
    ASSERT_GT(p->ReliefThreads(), 0);
    const auto pts = Arc(30, 40, 14, 5);
    ASSERT_TRUE(p->EvalStroke(pts, 8, 0.8f, 0.3f, 0.2f, false, 1));
    const float* planes[6] = {p->SA.data(), p->SCv.data(), p->STmp.data(), p->SGr.data(), p->SHt.data(), p->SAh.data()};
    p->KeepStroke(*p);
    const float* after[6] = {p->SA.data(), p->SCv.data(), p->STmp.data(), p->SGr.data(), p->SHt.data(), p->SAh.data()};
    for (int i = 0; i < 6; ++i) EXPECT_NE(after[i], planes[i]) << i;  // now the job's
    // Later strokes run on recycled job buffers; the relief of all of them arrives.
    for (int s = 2; s < 30; ++s) {
        ASSERT_TRUE(p->EvalStroke(Arc(10.0f + 5 * s, 40, 14, 5), 8, 0.8f, 0.3f, 0.2f, false, s));
        p->KeepStroke(*p);
    }
    p->WaitRelief();
    EXPECT_EQ(p->RSeq, 29);
    // The same strokes without relief threads give the same relief.
    auto q = StrokePainter(Busy(200, 150), NeutralStyle(), 1);
    q->PaintStroke(pts, 8, 0.8f, 0.3f, 0.2f, false, 1);
    for (int s = 2; s < 30; ++s) q->PaintStroke(Arc(10.0f + 5 * s, 40, 14, 5), 8, 0.8f, 0.3f, 0.2f, false, s);
    EXPECT_EQ(*p->HGv, *q->HGv);
    EXPECT_EQ(*p->Hgt, *q->Hgt);
}

TEST(CPStrokesTeam, AShadowsBigStrokeCommitsOnTheCallingThread) {
    auto p = StrokePainter(Busy(400, 300), NeutralStyle(), 8);
    auto shadow = TPainter::CreateShadow();
    p->SyncShadow(*shadow);
    ASSERT_TRUE(shadow->EvalStroke(Arc(40, 60, 20, 12), 60, 0.8f, 0.3f, 0.2f, false, 1));
    ASSERT_GE(shadow->SPixels, 20000);
    TOPTeam* own = p->Team;
    p->Team = &TeamOfEight();
    // The keeper's commit of a shadow's stroke is its own CommitRows over all rows: compare the
    // canvas with one committed by hand on this thread.
    auto ref = StrokePainter(Busy(400, 300), NeutralStyle(), 1);
    auto shadow2 = TPainter::CreateShadow();
    ref->SyncShadow(*shadow2);
    ASSERT_TRUE(shadow2->EvalStroke(Arc(40, 60, 20, 12), 60, 0.8f, 0.3f, 0.2f, false, 1));
    shadow2->CommitRows(shadow2->BX0, shadow2->BY0, 0, shadow2->BH - 1);
    p->KeepStroke(*shadow);
    EXPECT_EQ(*p->Cv[0], *ref->Cv[0]);
    EXPECT_EQ(*p->Cov, *ref->Cov);
    p->Team = own;
    p->WaitRelief();
}

}  // namespace
