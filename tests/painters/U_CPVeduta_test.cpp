/*
 * Tests the reference colours, the picture-wide map and the grading of the city view.
 * TVedutaMap::CreateV2 shrinks a picture and derives from it a tone curve, region planes and a
 * colour table; a painter given that map through its style then grades its own pixels into the
 * Scene planes. The tests follow this path from the constant tables to the map, its lookups, the
 * graded scene and the salience plane. Most grading tests build their painter through Graded,
 * which receives the map as a plain pointer, so the map has to outlive the painter.
 */
#include "painters/U_CPVeduta.h"
#include "effects/photo/U_PaletteTransfer.h"
#include "painters/U_CPPainter.h"
#include "PainterFixtures.h"
#include "PainterTestPictures.h"
#include <gtest/gtest.h>
#include <cmath>

namespace {
using namespace painter_test;

TEST(CPVedutaRefs, CountsMeansRangesAndFirstEntries) {
    struct TCase {
        const uint8_t* c;
        int n;
        double mr, mg, mb, lo, hi;
        uint8_t first[12];
    } cases[] = {
        {VedutaSkyRefColors, kVedutaSkyRefs, 157, 185, 200, 139, 227, {140, 168, 186, 183, 203, 207, 147, 184, 211, 155, 182, 203}},
        {VedutaWaterRefColors, kVedutaWaterRefs, 103, 124, 110, 69, 173, {98, 120, 112, 115, 138, 137, 126, 151, 150, 124, 145, 116}},
        {VedutaLandRefColors, kVedutaLandRefs, 98, 86, 57, 10, 204, {57, 78, 48, 102, 66, 7, 157, 80, 27, 53, 28, 7}},
    };
    // Three bytes make a colour, so the sizes stand for 1400 sky, 800 water and 2400 land colours.
    EXPECT_EQ(sizeof(VedutaSkyRefColors), 4200u);
    EXPECT_EQ(sizeof(VedutaWaterRefColors), 2400u);
    EXPECT_EQ(sizeof(VedutaLandRefColors), 7200u);
    for (const TCase& t : cases) {
        double s[3] = {0, 0, 0}, lmin = 1e9, lmax = -1;
        for (int i = 0; i < t.n; ++i) {
            const uint8_t* p = t.c + 3 * i;
            for (int c = 0; c < 3; ++c) s[c] += p[c];
            // These weights expect red in the first byte, whereas picture rows in this program
            // store blue first.
            const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            lmin = std::min(lmin, l), lmax = std::max(lmax, l);
        }
        EXPECT_NEAR(s[0] / t.n, t.mr, 1.0);
        EXPECT_NEAR(s[1] / t.n, t.mg, 1.0);
        EXPECT_NEAR(s[2] / t.n, t.mb, 1.0);
        EXPECT_GE(lmin, t.lo);
        EXPECT_LE(lmax, t.hi);
        // The two limits above would also pass for a single repeated colour, so the spread is
        // checked as well. For the sky it must exceed 0.8 * (227 - 139) = 70.4.
        EXPECT_GT(lmax - lmin, 0.8 * (t.hi - t.lo));  // the drawn colours spread over the range
        for (int i = 0; i < 12; ++i) EXPECT_EQ(t.c[i], t.first[i]);
    }
}

TEST(CPVedutaMap, WorkAndSampleSizes) {
    struct TCase {
        int w, h, lng, rw, rh;
    } cases[] = {{4000, 3000, 800, 800, 600}, {800, 600, 200, 200, 150}, {1, 1000, 800, 2, 800},
                 {800, 300, 800, 800, 300}, {150, 90, 200, 150, 90}};
    for (const TCase& c : cases) {
        int rw, rh;
        // The longer side is brought down to lng and the other follows in proportion, but no side
        // falls below 2: 1 x 1000 would give a width of 0.8. Pictures already within the limit,
        // such as 150 x 90 for 200, are not enlarged.
        VedutaReducedSize(c.w, c.h, c.lng, rw, rh);
        EXPECT_EQ(rw, c.rw) << c.w << "x" << c.h;
        EXPECT_EQ(rh, c.rh) << c.w << "x" << c.h;
    }
    const auto big = TVedutaMap::CreateV2(PainterScene(4000, 3000), false);
    EXPECT_EQ(big->W, 800);
    EXPECT_EQ(big->H, 600);
    EXPECT_EQ(big->Sky.size(), 480000u);
    EXPECT_EQ(big->Table.size(), size_t(kTransferTableSize));
    EXPECT_EQ(big->Ver, 2);
    EXPECT_TRUE(big->Lb.empty() && big->TableSky.empty() && big->TableWater.empty());
    const auto thin = TVedutaMap::CreateV2(Flat(1, 1000, 90, 100, 110), false);
    EXPECT_EQ(thin->W, 2);
    EXPECT_EQ(thin->H, 800);
}

TEST(CPVedutaMap, ToneCurveOfABlackPicture) {
    const auto m = TVedutaMap::CreateV2(Flat(64, 48, 0, 0, 0), false);
    EXPECT_EQ(m->Lo, 0.0f);
    EXPECT_FLOAT_EQ(m->Scale, float(0.97 / 0.95));
    EXPECT_FLOAT_EQ(m->Gam, 0.93f);
    // A mid-grey picture: p50 = 128/255 (truncated bins), the curve bends toward 0.35 there.
    const auto g = TVedutaMap::CreateV2(Flat(64, 48, 128, 128, 128), false);
    // Lo is 0.6 of the grey level here, 0.6 * 0.50196 = 0.3012, whereas the black picture above
    // gives 0.
    EXPECT_FLOAT_EQ(g->Lo, float(0.6 * (128 / 255.0f)));
    EXPECT_GE(g->Gam, 0.93f);
    EXPECT_LE(g->Gam, 1.0f);
}

TEST(CPVedutaMap, LookupsAtTheEnds) {
    std::vector<float> lut(kTransferTableSize);
    // One lattice step along blue, green or red is 3, 99 or 3267 floats. None of these is a
    // multiple of 97, so reading a neighbouring entry by mistake gives a different value.
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = float(i % 97) / 97.0f;
    float r, g, b;
    TransferLUTAt(lut, 1, 1, 1, r, g, b);
    EXPECT_EQ(r, lut[lut.size() - 3]);
    EXPECT_EQ(g, lut[lut.size() - 2]);
    EXPECT_EQ(b, lut[lut.size() - 1]);
    TransferLUTAt(lut, -1, 2, 0, r, g, b);  // clamped to (0, 1, 0)
    // Red varies slowest and blue fastest, so (0, 1, 0) is entry (0 * 33 + 32) * 33 + 0 = 1056,
    // with three floats for each entry.
    EXPECT_EQ(r, lut[size_t(32 * 33) * 3]);
    // An identity table gives back its input between lattice points.
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j)
            for (int k = 0; k < 33; ++k) {
                float* e = &lut[size_t((i * 33 + j) * 33 + k) * 3];
                e[0] = i / 32.0f, e[1] = j / 32.0f, e[2] = k / 32.0f;
            }
    // 0.3 falls at 0.3 * 32 = 9.6, between lattice points 9 and 10. Linear blending gives back
    // exactly the input on such a table, so an error points to the weights or the axis order.
    TransferLUTAt(lut, 0.3f, 0.71f, 0.05f, r, g, b);
    EXPECT_NEAR(r, 0.3f, 1e-6);
    EXPECT_NEAR(g, 0.71f, 1e-6);
    EXPECT_NEAR(b, 0.05f, 1e-6);
    // The plane sampling takes the border outside the picture.
    TVedutaMap m;
    // At needs only the plane size from the map, so the other members can stay unset. The middle
    // of the four samples is their mean, (0 + 1 + 2 + 3) / 4 = 1.5.
    m.W = 2, m.H = 2;
    const std::vector<float> p = {0, 1, 2, 3};
    EXPECT_EQ(m.At(p, -0.5f, -3), 0.0f);
    EXPECT_EQ(m.At(p, 1.5f, 2), 3.0f);
    EXPECT_FLOAT_EQ(m.At(p, 0.5f, 0.5f), 1.5f);
}

// An analysis painter of the city view over Img (or the part at ox, oy of a FullW x FullH picture)
// with grading steps chosen by the caller; the scene planes are kept.
std::unique_ptr<TPainter> Graded(const TOPImage& Img, TVedutaMap* M, const std::function<void(TCPStyle&)>& tune,
                                 float ox = 0, float oy = 0, float fw = 0, float fh = 0) {
    TCPStyle st = NeutralStyle();
    st.Veduta = 2, st.VMap = M, st.VPalette = 1, st.VTable = 0.33f, st.VSatCap = 1, st.VShadow = 0.5f, st.VFine = 1;
    // tune runs after the defaults, so a caller can override any of them, for example with VTable
    // = 0.
    tune(st);
    // One worker team is created on the first call and shared by all later ones. It is never
    // deleted, so it stays valid for every painter made here.
    static TOPTeam* team = new TOPTeam(WorkerCount() - 2);
    return TPainter::Create(Img, st, 0, true, ox, oy, fw, fh, team, false);
}

TEST(CPVedutaGrade, GreyIsOnlyTonedAndShadowed) {
    const TOPImage src = PainterScene(60, 40);
    const auto m = TVedutaMap::CreateV2(src, false);
    const TOPImage grey = Flat(8, 8, 150, 150, 150);
    auto p = Graded(grey, m.get(), [](TCPStyle& s) { s.VTable = 0; });
    const float T = m->Tone(150 / 255.0f);
    const float Y = 0.299f * T + 0.587f * T + 0.114f * T;
    // The shadow step fades out with a smoothstep that ends at brightness 0.35. At Y = 0.175, t is
    // 0.5 and ss is 0.5, so 0.5 * 0.06 * 0.5 = 0.015 is taken off and the colour is scaled by 0.16
    // / 0.175 = 0.914. From 0.35 upwards the factor is 1. The 0.5 in the next line is the VShadow
    // set in Graded.
    const float t = Y / 0.35f, ss = t >= 1 ? 1 : t * t * (3 - 2 * t);
    const float want = T * (std::max(0.0f, Y - 0.5f * 0.06f * (1 - ss)) / std::max(Y, 0.001f));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p->Scene[c][10], want, 2e-6f);
    // The region planes have one value per pixel of the 8 x 8 picture, even with the table pull
    // switched off.
    EXPECT_EQ(p->SkyP.size(), 64u);
    EXPECT_EQ(p->WatP.size(), 64u);
}

TEST(CPVedutaGrade, TablePullOnlyWithVTable) {
    const TOPImage src = PainterScene(60, 40);
    const auto m = TVedutaMap::CreateV2(src, false);
    ASSERT_FALSE(m->Table.empty());
    auto noPull = Graded(src, m.get(), [](TCPStyle& s) { s.VTable = 0; });
    auto pull = Graded(src, m.get(), [](TCPStyle&) {});
    // The table is cleared in a copy, because m still serves the painters that were built from it.
    TVedutaMap bare = *m;
    bare.Table.clear();
    auto noTable = Graded(src, &bare, [](TCPStyle&) {});
    // A pull strength of zero and a missing table must lead to the same scene, bit for bit.
    EXPECT_EQ(noPull->Scene[0], noTable->Scene[0]);
    EXPECT_EQ(noPull->Scene[2], noTable->Scene[2]);
    EXPECT_NE(noPull->Scene[0], pull->Scene[0]);
    // No map: the scene is the source and no region planes exist.
    auto none = Graded(src, nullptr, [](TCPStyle&) {});
    EXPECT_TRUE(none->SkyP.empty());
    EXPECT_TRUE(none->SalP.empty());
    EXPECT_FLOAT_EQ(none->Scene[0][5], float(src.Px[3 * 5 + 2]) / 255.0f);
}

TEST(CPVedutaGrade, PreviewGradesLikeTheFullRun) {
    // The map comes from the whole picture in both runs; the grading is per pixel.
    const TOPImage whole = PainterScene(120, 90);
    const auto m = TVedutaMap::CreateV2(whole, false);
    const int ox = 30, oy = 20, cw = 50, ch = 40;
    TOPImage crop;
    InitOPImage(crop, cw, ch);
    for (int y = 0; y < ch; ++y)
        std::copy_n(OPImageRow(whole, y + oy) + 3 * ox, 3 * cw, OPImageRow(crop, y));
    auto full = Graded(whole, m.get(), [](TCPStyle&) {});
    // The crop gets its offset and the full picture size, as a preview would, but shares the map
    // of the whole picture. A map built from the crop alone would have its own tone curve and
    // table, and the pixels could differ.
    auto part = Graded(crop, m.get(), [](TCPStyle&) {}, float(ox), float(oy), 120, 90);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                ASSERT_EQ(part->Scene[c][size_t(y) * cw + x], full->Scene[c][size_t(y + oy) * 120 + x + ox]);
    // And the map itself is the same each time it is built.
    const auto again = TVedutaMap::CreateV2(whole, false);
    EXPECT_EQ(again->Table, m->Table);
    EXPECT_EQ(again->Gam, m->Gam);
}

TEST(CPVedutaSalience, EdgesOnlyAndOnlyWithVFine) {
    const auto m = TVedutaMap::CreateV2(PainterScene(60, 40), false);
    auto flat = Graded(Flat(40, 30, 120, 140, 160), m.get(), [](TCPStyle&) {});
    ASSERT_EQ(flat->SalP.size(), 1200u);
    for (float v : flat->SalP) ASSERT_EQ(v, 0.0f);
    auto none = Graded(PainterScene(60, 40), m.get(), [](TCPStyle& s) { s.VFine = 0; });
    EXPECT_TRUE(none->SalP.empty());
    // A hard step is salient beside it and calm far from it.
    const TOPImage step = Picture(60, 40, [](int x, int, uint8_t& r, uint8_t& g, uint8_t& b) { r = g = b = x < 30 ? 40 : 220; });
    auto s = Graded(step, m.get(), [](TCPStyle& st) { st.VFine = 0.8f; });
    // Column 30 is the first bright one. The salience there reaches VFine itself, while column 5,
    // 25 pixels from the step, stays at exactly zero.
    EXPECT_FLOAT_EQ(s->SalP[size_t(20) * 60 + 30], 0.8f);
    EXPECT_EQ(s->SalP[size_t(20) * 60 + 5], 0.0f);
    // A full painter carries it on as bytes.
    TCPStyle st = NeutralStyle();
    st.Veduta = 2, st.VMap = m.get(), st.VFine = 1;
    // Unlike in Graded, the analysis flag is false here. The salience then arrives in SalB, where
    // 1.0 becomes 255.
    auto painter = TPainter::Create(step, st, 0, false, 0, 0, 0, 0, nullptr, false, 1);
    ASSERT_TRUE(painter->SalB);
    EXPECT_EQ((*painter->SalB)[size_t(20) * 60 + 30], 255);
}

}  // namespace
