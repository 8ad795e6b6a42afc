// Highlights and the flat blend: no bright spot, no highlight; the blend's weight by gradient;
// reduced planes one cell wide or high; the style back after a cancelled highlight pass.
#include "PainterFixtures.h"
#include <gtest/gtest.h>
#include <set>

using namespace painter_test;

namespace {

TOPImage Spots(uint8_t ground, uint8_t spot) {
    return Picture(200, 150, [=](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const bool s = ((x - 50) * (x - 50) + (y - 40) * (y - 40) < 9) || ((x - 140) * (x - 140) + (y - 100) * (y - 100) < 9);
        R = G = B = s ? spot : ground;
    });
}

std::unique_ptr<TPainter> HighlightPainter(uint8_t ground, uint8_t spot) {
    TCPStyle st = NeutralStyle();
    st.Highlights = 40;
    auto p = Make(Spots(ground, spot), st, 1);
    p->SetReference(1);
    return p;
}

TEST(CPHighlights, NoSpotAboveTwoTenthsGivesNoHighlight) {
    auto dark = HighlightPainter(10, 45);  // spots at luminance 0.18
    const TCPPlane before = *dark->Cv[0];
    dark->PaintHighlights();
    EXPECT_EQ(*dark->Cv[0], before);
    EXPECT_EQ(dark->NTried, 0);
    auto bright = HighlightPainter(10, 250);
    bright->PaintHighlights();
    EXPECT_GT(bright->NTried, 0) << "bright spots get their strokes";
}

TEST(CPHighlights, StyleRestoredWhenTickRaises) {
    auto p = HighlightPainter(10, 250);
    const TCPStyle st = p->St;
    p->DryMul = 0.3f;
    p->Progress = [](int, const TOPImage&) { throw std::runtime_error("cancelled"); };
    p->LastRender = p->Clock();  // no picture: the callback raises at once
    p->RenderMs = 1000000;
    EXPECT_THROW(p->PaintHighlights(), std::runtime_error);
    EXPECT_EQ(p->St.Opacity, st.Opacity);
    EXPECT_EQ(p->St.Brush2, st.Brush2);
    EXPECT_EQ(p->St.Thickness, st.Thickness);
    EXPECT_EQ(p->St.Dryness, st.Dryness);
    EXPECT_EQ(p->DryMul, 1.0f) << "the stroke knob is not put back";
}

TEST(CPFlatBlend, WeightByBlurredGradient) {
    EXPECT_EQ(TPainter::FlatBlendWeight(0.0f, 0.5f), 0.5f);
    EXPECT_EQ(TPainter::FlatBlendWeight(0.0099f, 0.5f), 0.5f);
    EXPECT_EQ(TPainter::FlatBlendWeight(0.061f, 0.5f), 0.0f);
    const float mid = TPainter::FlatBlendWeight(0.035f, 0.5f);
    EXPECT_GT(mid, 0.0f);
    EXPECT_LT(mid, 0.5f);
}

// A flat picture under a canvas that varies across (and along) the picture, strokes in one
// direction; ARefLong sets the unit length and so the reduced size.
struct TBlend {
    TCPPlane Before[3], After[3];
    int W = 0, H = 0;
};
TBlend Blend(int W, int H, int RefLong, uint8_t DirByte, bool Steep = false) {
    TCPStyle st = NeutralStyle();
    st.FlatBlend = 1;
    const TOPImage img = Steep ? Picture(W, H, [](int x, int, uint8_t& R, uint8_t& G, uint8_t& B) {
        R = G = B = (x / 2) % 2 ? 240 : 10;
    })
                               : Flat(W, H, 120, 120, 120);
    auto p = Make(img, st, 1, false, RefLong);
    std::fill(p->Dir->begin(), p->Dir->end(), DirByte);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) p->SetCv(c, size_t(y) * W + x, float(0.2 + 0.6 * ((x * 7 + y * 3 + c) % 11) / 10.0));
    p->SetReference(0.5f);
    TBlend b;
    b.W = W, b.H = H;
    for (int c = 0; c < 3; ++c) b.Before[c] = *p->Cv[c];
    p->FlatBlend();
    for (int c = 0; c < 3; ++c) b.After[c] = *p->Cv[c];
    EXPECT_FALSE(p->Ref[0]) << "the reference is released";
    return b;
}

TEST(CPFlatBlend, SteepReferenceUntouchedFlatOneChanged) {
    const TBlend steep = Blend(120, 80, 0, 0, true);
    EXPECT_EQ(steep.After[0], steep.Before[0]);
    const TBlend flat = Blend(120, 80, 0, 0);  // U below 1: full resolution
    EXPECT_NE(flat.After[0], flat.Before[0]);
}

float Delta(const TBlend& b, int x, int y) {
    const size_t j = size_t(y) * b.W + x;
    return b.After[0][j] - b.Before[0][j];
}

TEST(CPFlatBlend, OneReducedRowInterpolatesAcrossColumnsOnly) {
    const TBlend b = Blend(300, 60, 160000, 0);  // U = 100: 3 x 1 reduced cells, strokes across
    bool varies = false;
    for (int x = 0; x < b.W; ++x) {
        for (int y = 1; y < b.H; ++y) ASSERT_NEAR(Delta(b, x, y), Delta(b, x, 0), 1e-6) << x << "," << y;
        varies |= std::fabs(Delta(b, x, 0) - Delta(b, 0, 0)) > 1e-4;
    }
    EXPECT_TRUE(varies) << "the correction changes across the columns";
}

TEST(CPFlatBlend, OneReducedColumnTakesTheCellValue) {
    const TBlend b = Blend(60, 300, 160000, 128);  // 1 x 3 reduced cells, strokes downwards
    std::vector<float> rows;
    for (int y = 0; y < b.H; ++y) {
        for (int x = 1; x < b.W; ++x) ASSERT_NEAR(Delta(b, x, y), Delta(b, 0, y), 1e-6) << x << "," << y;
        rows.push_back(Delta(b, 0, y));
    }
    // One value per reduced cell down the picture: no interpolation between the cells.
    int steps = 0;
    for (size_t y = 1; y < rows.size(); ++y) steps += std::fabs(rows[y] - rows[y - 1]) > 1e-5;
    EXPECT_GE(steps, 1);
    EXPECT_LE(steps, 2);
}

}  // namespace
