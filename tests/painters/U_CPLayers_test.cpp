// Layer painting on one thread: top-up passes never test their strokes, and the fine dab pass
// refuses dabs shorter than twice its radius.
#include "PainterFixtures.h"
#include <gtest/gtest.h>

using namespace painter_test;

namespace {

TEST(CPLayers, TopUpPassesSubmitWithCheckOff) {
    TCPStyle st = CPStyleByKey("oil");
    st.Quality = 4;  // a demanding test: a normal layer turns strokes down
    auto p = Make(Busy(160, 120), st, 1);
    p->BareW = 1, p->DryMul = 0.3f;
    p->SetReference(3);
    p->PaintLayer(6, false, false);
    EXPECT_GT(p->NTried + p->NSkipped, p->NLaid) << "the normal layer rejected some strokes";
    // Bare canvas for the top-up pass: clear the cover where the layer left paint.
    for (size_t j = 0; j < p->Cov->size(); j += 3) p->SetCov(j, 0);
    p->NTried = p->NLaid = p->NSkipped = 0;
    p->PaintLayer(6, true, false);
    EXPECT_GT(p->NTried, 0);
    EXPECT_EQ(p->NSkipped, 0) << "no gain pre-test";
    EXPECT_EQ(p->NLaid, p->NTried) << "every evaluated stroke kept";
}

// A checkerboard of the given cell size; the painter has salience everywhere.
std::unique_ptr<TPainter> FinePainter(int cell) {
    TCPStyle st = NeutralStyle();
    const TOPImage img = Picture(120, 90, [cell](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const bool on = ((x / cell) + (y / cell)) % 2 == 0;
        R = on ? 230 : 30, G = on ? 200 : 60, B = on ? 40 : 210;
    });
    auto p = Make(img, st, 1);
    p->SalB = NewSharedPlane<uint8_t>(size_t(p->N));
    std::fill(p->SalB->begin(), p->SalB->end(), 255);
    p->SetReference(0.5f);
    return p;
}

TEST(CPLayers, FineLayerRefusesDabsUnderTwiceTheRadius) {
    for (const auto& [cell, painted] : {std::pair{3, false}, std::pair{40, true}}) {
        SCOPED_TRACE(cell);
        auto p = FinePainter(cell);
        const TCPPlane before = *p->Cv[0];
        p->FineLayer(3);
        EXPECT_FALSE(p->Seeds.empty());
        EXPECT_EQ(*p->Cv[0] != before, painted);
    }
}

}  // namespace
