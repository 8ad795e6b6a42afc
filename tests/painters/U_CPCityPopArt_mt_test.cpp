// The facets, the city view's grading, salience and ruled lines and the pop-art portrait give the
// same bits for every worker count.
#include "painters/U_CPPainter.h"
#include "painters/U_CPStyle.h"
#include "painters/U_CPTazmere.h"
#include "painters/U_CPVeduta.h"
#include "PainterFixtures.h"
#include "PainterTestPictures.h"
#include <gtest/gtest.h>

namespace {
using namespace painter_test;

// Scope guard for the thread setting: the destructor puts it back to 0 at the end of each loop
// pass, also when a failed ASSERT or an exception leaves the test early, so no count leaks into
// later tests.
struct TWorkers {
    explicit TWorkers(int n) { SetEffectThreadCount(n); }
    ~TWorkers() { SetEffectThreadCount(0); }
};

TEST(CPCityPopArtThreads, PopArtIsTheSameAtEveryWorkerCount) {
    // One worker, a team alone (2) and a team with the merges on a thread beside it (3, 8).
    const TOPImage img = PainterScene(301, 203);
    std::vector<uint8_t> first;
    for (int n : {1, 2, 3, 8}) {
        TWorkers w(n);
        TOPImage out;
        // If the analysis of the previous worker count were still held, the call below could reuse
        // it and the comparison would prove nothing about the threads.
        CPTazmere(img, out, 50, 50, 51, 0, 0, 0, 0, 0, 0, nullptr);  // forgets the last analysis
        CPTazmere(img, out, 30, 60, 70, 50, 80, 0, 0, 0, 0, nullptr);
        // The pass with one worker comes first and supplies the reference bytes.
        if (first.empty())
            first = out.Px;
        else
            EXPECT_EQ(out.Px, first) << n << " workers";
    }
}

TEST(CPCityPopArtThreads, FacetsAreTheSameAtEveryWorkerCount) {
    // The facets of both facet styles, also on a size that splits into uneven row bands.
    const struct {
        const char* style;
        int w, h;
    } cases[] = {{"modern", 260, 180}, {"abstract", 260, 180}, {"abstract", 137, 97}};
    for (const auto& k : cases) {
        const TOPImage img = PainterScene(k.w, k.h);
        std::array<TCPPlane, 3> first;
        std::vector<TCPShape> shapes;
        for (int n : {1, 3, 8}) {
            // The argument is relative to WorkerCount(): where that is 4, a team of 8 is asked for
            // with -4.
            TOPTeam team(WorkerCount() - n);
            TCPStyle st = CPStyleByKey(k.style);
            auto p = TPainter::Create(img, st, 0, true, 0, 0, 0, 0, &team, true);
            if (first[0].empty()) {
                first = p->Scene, shapes = p->Shapes;
                // With no shapes the loops below would compare nothing and still pass.
                ASSERT_GT(shapes.size(), 0u) << k.style;
                continue;
            }
            for (int c = 0; c < 3; ++c) EXPECT_EQ(p->Scene[c], first[size_t(c)]) << k.style << ", " << n << " workers";
            // ASSERT rather than EXPECT: equal counts keep the index i valid in both lists, and
            // the point counts below guard j likewise.
            ASSERT_EQ(p->Shapes.size(), shapes.size()) << k.style << ", " << n << " workers";
            for (size_t i = 0; i < shapes.size(); ++i) {
                EXPECT_EQ(p->Shapes[i].Color, shapes[i].Color) << k.style << ", shape " << i;
                ASSERT_EQ(p->Shapes[i].Pts.size(), shapes[i].Pts.size()) << k.style << ", shape " << i;
                for (size_t j = 0; j < shapes[i].Pts.size(); ++j)
                    EXPECT_TRUE(p->Shapes[i].Pts[j].X == shapes[i].Pts[j].X && p->Shapes[i].Pts[j].Y == shapes[i].Pts[j].Y)
                        << k.style << ", shape " << i << ", point " << j;
            }
        }
    }
}

TEST(CPCityPopArtThreads, CityViewIsTheSameAtEveryWorkerCount) {
    const TOPImage img = PainterScene(240, 160);
    const auto map = TVedutaMap::CreateV2(img, false);
    TCPStyle st = CPStyleByKey("ombrevo");
    // The style holds a bare pointer, so map has to outlive the painters made in the loop.
    st.VMap = map.get();
    std::vector<uint8_t> scene, sal;
    TCPPlane cv;
    for (int n : {1, 3, 8}) {
        // No team is handed over here; the worker count goes in as the last argument.
        auto p = TPainter::Create(img, st, 0, false, 0, 0, 0, 0, nullptr, false, n);
        // Each run starts from the same flat canvas, so a difference in Cv afterwards comes from
        // PaintVedute.
        for (int c = 0; c < 3; ++c) std::fill(p->Cv[c]->begin(), p->Cv[c]->end(), 0.7f);
        p->PaintVedute();
        ASSERT_TRUE(p->SalB);
        // Copied out because the painter and its planes go away at the end of the pass.
        std::vector<uint8_t> s(p->SceneB[0]->begin(), p->SceneB[0]->end());
        std::vector<uint8_t> a(p->SalB->begin(), p->SalB->end());
        if (scene.empty()) {
            scene = s, sal = a, cv = *p->Cv[1];
            continue;
        }
        EXPECT_EQ(s, scene) << n << " workers";
        EXPECT_EQ(a, sal) << n << " workers";
        EXPECT_EQ(*p->Cv[1], cv) << n << " workers";
    }
}

}  // namespace
