// The classic painter object: creation and framing, analysis fields on small pictures, the commit,
// the relief on the keeping thread, textures, render and progress.
#include "PainterFixtures.h"
#include "painters/U_CPColor.h"
#include "painters/U_CPTables.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace painter_test;

namespace {

// PainterUnit divides a long side by 1600: 3200 / 1600 gives 2. A nonzero third argument replaces
// the picture's own long side, so an 800 x 600 picture with 4000 gives 4000 / 1600 = 2.5.
TEST(CPPainter, UnitLengthAndAnalysisSize) {
    EXPECT_FLOAT_EQ(PainterUnit(3200, 1600, 0), 2.0f);
    EXPECT_FLOAT_EQ(PainterUnit(800, 600, 4000), 2.5f);
    struct Case {
        int W, H;
        bool reduced;
        int SW, SH;  // when reduced (0: only the lower bound of 2 is checked)
    };
    // The first two rows pin the limit itself: 2,200,000 pixels are still analysed in full, one
    // pixel more is not. The second row also has a height of 1, which must come back as at least
    // 2. For 4000 x 3000 the expected 1633 x 1225 is 2,000,425 pixels with the 4 : 3 shape kept.
    const Case cases[] = {{2000, 1100, false, 0, 0},  // exactly 2,200,000 pixels
                          {2200001, 1, true, 0, 0},
                          {4000, 3000, true, 1633, 1225},
                          {10000, 300, true, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << " x " << c.H);
        EXPECT_EQ(int64_t(c.W) * c.H > kFullAnalysisPixels, c.reduced);
        if (!c.reduced) continue;
        int SW, SH;
        double f;
        ReducedAnalysisSize(c.W, c.H, SW, SH, f);
        EXPECT_GE(SW, 2);
        EXPECT_GE(SH, 2);
        if (c.SW) {
            EXPECT_EQ(SW, c.SW);
            EXPECT_EQ(SH, c.SH);
        }
    }
}

TEST(CPPainter, ReliefThreadsByWorkerCount) {
    // The count steps up at 3, 8 and 12 workers. Tests that need relief shaped on other threads
    // must therefore ask for at least 3 workers; with fewer, KeepCommit shapes it itself.
    const int want[] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3};  // 0..16 workers
    for (int w = 0; w <= 16; ++w) EXPECT_EQ(ReliefThreadCount(w), want[w]) << w << " workers";
    EXPECT_EQ(Make(Flat(16, 16, 9, 9, 9), NeutralStyle(), 2)->ReliefThreads(), 0);
    EXPECT_EQ(Make(Flat(16, 16, 9, 9, 9), NeutralStyle(), 8)->ReliefThreads(), 2);
}

TEST(CPPainter, FramingAndCanvasStart) {
    TCPStyle st = NeutralStyle();
    // The reference length 4000 decides the unit although the picture is only 40 pixels wide. The
    // numbers after it are the offset of this part and the size of the whole picture it belongs
    // to.
    auto p = TPainter::Create(Flat(40, 30, 10, 20, 30), st, 4000, false, -3.6f, 7.5f, 200, 100, nullptr, false, 1);
    EXPECT_FLOAT_EQ(p->U, 2.5f);
    EXPECT_EQ(p->WOffX, 0);  // a negative offset counts as 0
    EXPECT_EQ(p->WOffY, 8);  // 7.5 rounds to even
    EXPECT_EQ(p->FullW, 200);
    auto whole = Make(Flat(40, 30, 10, 20, 30), st);
    EXPECT_EQ(whole->FullW, 40);
    EXPECT_EQ(whole->FullH, 30);
    EXPECT_EQ(whole->OffX, 0);
    // Without underpainting the canvas is bare ground.
    EXPECT_EQ((*whole->Cov)[77], 0.0f);
    EXPECT_EQ((*whole->Cv[2])[77], st.GroundB);
    // With it, fully covered by the blurred scene pulled toward the ground.
    st.Underpaint = 2, st.UnderpaintMix = 0.5f;
    // Blurring a flat picture leaves its colour alone, so the expected canvas is just the mix: red
    // goes from 1 halfway to the ground, green from 0 halfway to it. Pixel 600 is the first one of
    // row 15.
    auto under = Make(Flat(40, 30, 255, 0, 0), st);
    for (float c : *under->Cov) ASSERT_EQ(c, 1.0f);
    EXPECT_NEAR((*under->Cv[0])[600], 1 + (st.GroundR - 1) * 0.5f, 1e-5f);
    EXPECT_NEAR((*under->Cv[1])[600], st.GroundG * 0.5f, 1e-5f);
    // After creation only the byte planes remain.
    EXPECT_TRUE(under->Scene[0].empty() && under->Imp.empty() && under->FlowC.empty());
    EXPECT_EQ(under->Dir->size(), size_t(1200));
}

TEST(CPPainter, ReducedAnalysisFillsFullSizePlanes) {
    // 2,202,000 pixels: analysed small and brought back.
    auto p = Make(Flat(2000, 1101, 200, 100, 50), NeutralStyle(), 2);
    ASSERT_EQ(p->SceneB[0]->size(), size_t(2000) * 1101);
    // Shrinking and enlarging a flat picture must give back the exact source bytes, so a single
    // pixel far inside is enough to check. Plane 0 is red and plane 2 is blue.
    EXPECT_EQ((*p->SceneB[0])[1234567], 200);
    EXPECT_EQ((*p->SceneB[2])[1234567], 50);
    EXPECT_EQ(p->Dir->size(), p->SceneB[0]->size());
    EXPECT_TRUE(p->Pal != nullptr);
}

// The creation step at which FailingProbe throws. It is a global because the probe is a plain
// function and can't capture anything.
int gFailAt = 0;
void FailingProbe(int step) {
    if (step == gFailAt) throw std::runtime_error("probe");
}

TEST(CPPainter, FailedCreationFreesEverything) {
    // Every stage of creation, with relief threads running; the leak checker sees what stays.
    TPainter::CreateProbe = FailingProbe;
    // Step 4 is left out here because a 48 x 40 picture never takes the reduced path; the large
    // picture below covers it.
    for (int step : {1, 2, 3, 5, 6}) {
        gFailAt = step;
        SCOPED_TRACE(gFailAt);
        EXPECT_THROW(Make(Busy(48, 40), CPStyleByKey("oil"), 8), std::runtime_error);
    }
    gFailAt = 4;  // inside the reduced path, with its nested painter alive
    EXPECT_THROW(Make(Flat(2000, 1101, 1, 2, 3), NeutralStyle(), 8), std::runtime_error);
    // The probe is static and outlives this test. Left set with gFailAt at 4, it would make a
    // later creation that reaches step 4 throw.
    TPainter::CreateProbe = nullptr;
    TOPImage bad = Flat(8, 8, 1, 1, 1);
    // An 8 x 8 picture needs 192 bytes at three per pixel. A buffer of 10 must be refused with
    // another exception type than the probe's, so the two causes can't be mistaken for each other.
    bad.Px.resize(10);
    EXPECT_THROW(Make(bad, NeutralStyle()), std::invalid_argument);
}

// ---------------------------------------------------------------- analysis

TEST(CPScene, NeutralStyleLeavesTheSource) {
    const TOPImage img = Busy(48, 40);
    // The last argument keeps the float planes such as Scene and Imp after creation; by default
    // they are emptied and only the byte planes can be read.
    auto p = Make(img, NeutralStyle(), 1, true);
    for (int j = 0; j < 48 * 40; j += 7) {
        // The picture stores blue, green, red while the planes run red, green, blue, hence byte 3j
        // + 2 for plane 0. The comparison is exact: a neutral style may not even round
        // differently.
        ASSERT_EQ(p->Scene[0][j], float(img.Px[3 * j + 2]) / 255.0f);
        ASSERT_EQ(p->Scene[2][j], float(img.Px[3 * j]) / 255.0f);
    }
}

TEST(CPScene, VignetteIsMeasuredInTheWholePicture) {
    TCPStyle st = NeutralStyle();
    st.Vignette = 1;
    const TOPImage img = Flat(64, 48, 128, 128, 128);
    auto p = Make(img, st, 1, true);
    EXPECT_EQ(p->Scene[1][24 * 64 + 32], 128.0f / 255.0f);  // the exact centre
    EXPECT_EQ(p->Scene[1][0], 0.0f);                          // a corner: full vignette
    // A part painted alone shades like the same area of the whole.
    TOPImage part = Flat(20, 10, 128, 128, 128);
    // The part covers columns 40 to 59 and rows 30 to 39 of the 64 x 48 whole, so its pixel (0, 0)
    // must equal the whole's index 30 * 64 + 40 = 1960. It works on p's team; p is declared first
    // and is therefore destroyed after q.
    auto q = TPainter::Create(part, st, 0, true, 40, 30, 64, 48, p->Team, false);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) ASSERT_EQ(q->Scene[0][y * 20 + x], p->Scene[0][(y + 30) * 64 + x + 40]);
}

TEST(CPScene, SkinMaskSitsOnSkinColours) {
    TCPStyle st = NeutralStyle();
    st.FleshTint = 0.3f, st.FleshR = 0.9f, st.FleshG = 0.6f, st.FleshB = 0.5f;
    // A skin-coloured disc of radius 20 around (40, 30) on a blue ground. The zero is read at (3,
    // 2), about 26 pixels beyond the rim, out of reach of any softening near the edge.
    const TOPImage img = Picture(80, 60, [](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const bool face = (x - 40) * (x - 40) + (y - 30) * (y - 30) < 400;
        R = face ? 215 : 40, G = face ? 160 : 90, B = face ? 130 : 170;
    });
    auto p = Make(img, st);
    ASSERT_TRUE(p->FleshB);
    EXPECT_GT((*p->FleshB)[30 * 80 + 40], 200);
    EXPECT_EQ((*p->FleshB)[2 * 80 + 3], 0);
}

TEST(CPScene, PaletteTableIsBuiltOnceAndOldCopiesStay) {
    TCPStyle st = NeutralStyle();
    const uint32_t a[3] = {0xC03020, 0x2040A0, 0xF0E0B0};
    CPSetPalette(st, a, 3);
    st.Expressive = 0.5f;
    auto p1 = Make(Flat(16, 16, 90, 50, 20), st);
    auto p2 = Make(Flat(16, 16, 20, 50, 90), st);
    // Pointer equality shows that the table depends on the palette and not on the picture, since
    // the two pictures differ.
    EXPECT_EQ(p1->Pal.get(), p2->Pal.get());
    // Copied before the palette changes, so the later comparison can tell whether building p3's
    // table wrote into the one p1 still holds.
    const std::vector<float> before = p1->Pal->Colors;
    st.Palette[1] = 0x20A040;
    auto p3 = Make(Flat(16, 16, 20, 50, 90), st);
    EXPECT_NE(p3->Pal.get(), p1->Pal.get());
    EXPECT_EQ(p1->Pal->Colors, before);
    EXPECT_NE(p3->Pal->Colors, before);
}

TEST(CPFields, CenterFocusZeroesTheCornersOnly) {
    const TOPImage img = Busy(60, 40);
    TCPStyle st = NeutralStyle();
    st.CenterFocus = 0;
    auto p0 = Make(img, st, 1, true);
    st.CenterFocus = 1;
    auto p1 = Make(img, st, 1, true);
    EXPECT_EQ(p1->Imp[0], 0.0f);  // the very corner of the full picture
    // The focus is centred on pixel (30, 20), so (0, 0) is the farthest point and gets exactly 0.
    // The other corners lie up to a pixel nearer on one or both axes, which is why they may keep
    // up to 2 percent.
    for (int j : {59, 39 * 60, 39 * 60 + 59}) EXPECT_LE(p1->Imp[j], 0.02f * p0->Imp[j]) << j;
    EXPECT_EQ(p1->Imp[20 * 60 + 30], p0->Imp[20 * 60 + 30]);
    // Guards against an empty check: if the top corners had no importance without the focus
    // either, the zeros above would prove nothing.
    EXPECT_GT(p0->Imp[0] + p0->Imp[59], 0.0f);
}

TEST(CPFields, ImportanceUsesExactly4096Draws) {
    TCPStyle st = NeutralStyle();
    st.Seed = 77;
    auto p = Make(Busy(40, 30), st);
    TCPRandom r;
    r.Init(77);
    for (int i = 0; i < 4096; ++i) r.Next();
    // Comparing the generator's state catches a single draw too many or too few. Such a change
    // would shift the random sequence for everything that draws from Rnd after creation.
    EXPECT_EQ(p->Rnd.S, r.S);
}

TEST(CPFields, DirectionsFollowEdgesAndTheDefaultAngle) {
    TCPStyle st = NeutralStyle();
    struct Case {
        float angle;
        uint8_t dir;
    };
    // A direction byte covers half a turn in 256 steps, because a stroke along a line has no
    // preferred end: 90 degrees is 128.
    for (const Case c : {Case{0, 0}, Case{90, 128}}) {
        st.DefaultAngle = c.angle;
        auto p = Make(Flat(32, 24, 100, 120, 140), st);
        for (uint8_t d : *p->Dir) ASSERT_EQ(d, c.dir) << c.angle;
        float dx, dy;
        p->FlowAt(-5, 100, dx, dy);  // clamped to the nearest border pixel
        // The absolute value is taken because either sense along the line is correct.
        EXPECT_NEAR(std::fabs(c.dir == 0 ? dx : dy), 1.0f, 1e-6f);
    }
    // A vertical edge gives vertical strokes along it, whatever the default angle.
    st.DefaultAngle = 0;
    auto e = Make(Picture(64, 48, [](int x, int, uint8_t& R, uint8_t& G, uint8_t& B) { R = G = B = x < 32 ? 30 : 220; }),
                  st);
    // The default angle of 0 would give byte 0, so 128 can only come from the edge between columns
    // 31 and 32. Rows near the top and bottom are left out, and the tolerance of 2 steps is about
    // 1.4 degrees.
    for (int y = 10; y < 38; ++y) EXPECT_NEAR(int((*e->Dir)[y * 64 + 32]), 128, 2) << y;
}

TEST(CPFields, SamplersAtTheirBounds) {
    auto p = Make(Busy(40, 30), NeutralStyle());
    EXPECT_EQ(p->GrainAt(512, 0), p->GrainAt(0, 0));
    // Both coordinates wrap with period 512, independently: 700.25 - 512 = 188.25, and 515.5 - 512
    // = 3.5.
    EXPECT_EQ(p->GrainAt(700.25f, 3.5f), p->GrainAt(188.25f, 515.5f));
    p->SetReference(0);
    float r, g, b;
    // Valid positions run from 0 up to but not including the width, so 40 is already outside.
    // Positions are cut down, not rounded: (39.9, 29.9) is pixel (39, 29), where rounding would
    // leave the picture.
    EXPECT_FALSE(p->RefAt(-0.1f, 2, r, g, b));
    EXPECT_FALSE(p->RefAt(40, 2, r, g, b));
    ASSERT_TRUE(p->RefAt(39.9f, 29.9f, r, g, b));
    EXPECT_EQ(r, p->SceneAt(0, 29 * 40 + 39));
    const float f = p->Field(10, 10, 3, 5);
    EXPECT_TRUE(f >= -1 && f <= 1);
}

// ---------------------------------------------------------------- colour

TEST(CPColor, HSVRoundTripAndHues) {
    struct Case {
        float r, g, b, h, s, v;
    };
    // Hue is counted in turns from 0 to 1, so magenta is 5/6. Grey and black have no hue and must
    // give 0 for hue and saturation instead of dividing by zero.
    const Case cases[] = {{1, 0, 0, 0, 1, 1},     {0, 1, 0, 1.0f / 3, 1, 1}, {0, 0, 1, 2.0f / 3, 1, 1},
                          {1, 0, 1, 5.0f / 6, 1, 1}, {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        float h, s, v, r, g, b;
        RGBToHSV(c.r, c.g, c.b, h, s, v);
        EXPECT_NEAR(h, c.h, 1e-6f);
        EXPECT_NEAR(s, c.s, 1e-6f);
        EXPECT_NEAR(v, c.v, 1e-6f);
        HSVToRGB(h + 1, s, v, r, g, b);  // hue wraps
        EXPECT_NEAR(r, c.r, 1e-6f);
        EXPECT_NEAR(g, c.g, 1e-6f);
        EXPECT_NEAR(b, c.b, 1e-6f);
    }
    float r, g, b;
    // Six times this hue is 5.999994, still in the sector from magenta back to red, where blue has
    // fallen to about 0.000006.
    HSVToRGB(0.999999f, 1, 1, r, g, b);  // the last sector, not past it
    EXPECT_NEAR(r, 1, 1e-4f);
    EXPECT_NEAR(b, 0, 1e-4f);
}

// ---------------------------------------------------------------- commit and relief

TEST(CPCommit, FullCoverTakesTheStrokeHeightExactly) {
    auto p = Make(Flat(40, 30, 50, 60, 70), NeutralStyle());
    LayDisc(*p, 20, 15, 6, 0.2f, 0.4f, 0.6f);
    // Copied before the commit, so the expected values come from the stroke as it was laid.
    std::vector<float> sht = p->SHt, stmp = p->STmp, sa = p->SA;
    const int bx = p->BX0, by = p->BY0, bw = p->BW;
    p->CommitRows(p->BX0, p->BY0, 0, p->BH - 1);
    // The stroke planes cover only the stroke's box, BW wide, while the canvas planes are 40 wide.
    // The same pixel (20, 15) therefore has a box index here and the index 620 on the canvas.
    const size_t i = size_t(15 - by) * bw + (20 - bx);
    ASSERT_EQ(sa[i], 1.0f);
    const size_t c = 15 * 40 + 20;
    // At full cover the old height must drop out completely. The sum is formed in double and
    // narrowed once, as the exact comparison requires; adding in float could differ in the last
    // bit.
    EXPECT_EQ((*p->Hgt)[c], float(double(sht[i]) + 0.3 * double(stmp[i])));
    EXPECT_EQ(p->CvAt(1, c), 0.4f);
    EXPECT_EQ(p->CovAt(c), 1.0f);
    // A rim pixel blends by its cover.
    for (size_t k = 0; k < sa.size(); ++k)
        if (sa[k] > 0 && sa[k] < 1) {
            const size_t q = size_t(by + int(k) / bw) * 40 + size_t(bx + int(k) % bw);
            // The canvas started bare, so after one stroke its cover is the stroke's own: 0 + (1 -
            // 0) * SA. One rim pixel is enough, hence the break.
            EXPECT_NEAR(p->CovAt(q), sa[k], 1e-6f);
            break;
        }
}

TEST(CPCommit, BoxWithoutCoverChangesNothing) {
    // One worker shapes the relief while keeping; twelve give three relief threads, so both ways
    // are covered.
    for (int workers : {1, 12}) {
        auto p = Make(Flat(40, 30, 50, 60, 70), NeutralStyle(), workers);
        LayDisc(*p, 20, 15, 6, 0.2f, 0.4f, 0.6f);
        // The box and the stroke's heights and colours stay in place, and just the cover is
        // removed. Whatever still reached the canvas would have skipped the multiplication by
        // cover.
        std::fill(p->SA.begin(), p->SA.end(), 0.0f);
        const TCPPlane cv = *p->Cv[0], hgt = *p->Hgt;
        p->KeepCommit(*p);
        p->WaitRelief();
        EXPECT_EQ(*p->Cv[0], cv);
        EXPECT_EQ(*p->Hgt, hgt);
        for (float h : *p->HGv) ASSERT_EQ(h, 0.0f);
    }
}

TEST(CPRelief, GroovesOnlyWellInsideTheStroke) {
    auto p = Make(Flat(60, 40, 50, 60, 70), NeutralStyle());
    LayDisc(*p, 30, 20, 10, 0.5f, 0.5f, 0.5f, 2, 1.0f);
    p->KeepCommit(*p);
    p->WaitRelief();
    EXPECT_NE((*p->HGv)[20 * 60 + 30], 0.0f);
    // Column 41 is 11 pixels from the centre of a disc of radius 10.
    EXPECT_EQ((*p->HGv)[20 * 60 + 41], 0.0f);  // just outside the stroke
    EXPECT_EQ((*p->HGv)[5 * 60 + 5], 0.0f);
    // Without relief threads a failing job raises out of the keeper, and the box planes come back.
    LayDisc(*p, 30, 20, 10, 0.5f, 0.5f, 0.5f, -1);
    EXPECT_THROW(p->KeepCommit(*p), std::invalid_argument);
    // The next stroke writes into these planes, so a throw must not leave them empty or of another
    // size.
    EXPECT_EQ(p->SA.size(), size_t(p->BW) * p->BH);
    // The error has already been raised by KeepCommit and must not be raised a second time here.
    EXPECT_NO_THROW(p->WaitRelief());
}

// ---------------------------------------------------------------- tiles

std::vector<uint8_t> Header(int32_t count, int32_t w, int32_t h, size_t samples) {
    // The blob starts with four letters and three 32-bit numbers, lowest byte first, 16 bytes in
    // all; the samples follow. The cast to unsigned makes a negative count come out as its two's
    // complement bytes.
    std::vector<uint8_t> b = {'C', 'P', 'P', 'T'};
    for (int32_t v : {count, w, h})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    b.resize(b.size() + samples, 0);
    return b;
}

TEST(CPPaintTiles, BadBlobsAreRefused) {
    // One fault each: too short for a header, no tiles, wrong width, wrong height, samples for one
    // tile where two are announced, a negative count. In the last, 0x7FFFFFFF tiles of 65536 bytes
    // exceed 32 bits, so a size computed in 32 bits could wrap and match a short blob.
    const std::vector<uint8_t> cases[] = {{'C', 'P'}, Header(0, 512, 128, 0), Header(1, 511, 128, 65536),
                                          Header(1, 512, 129, 65536), Header(2, 512, 128, 65536),
                                          Header(-5, 512, 128, 0), Header(0x7FFFFFFF, 512, 128, 16)};
    for (const auto& c : cases) {
        try {
            ParsePaintTiles(c);
            ADD_FAILURE() << "accepted a blob of " << c.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Classic Painters: bad paint tiles");
        }
    }
    EXPECT_EQ(ParsePaintTiles(Header(1, 512, 128, 65536)).Count, 1);
}

TEST(CPPaintTiles, BuiltInTilesHaveAZeroMeanAndTheirRange) {
    const std::vector<uint8_t> b = BuiltInPaintTileBlob();
    ASSERT_EQ(b.size(), 16 + 16 * size_t(65536));
    for (int t = 0; t < 16; ++t) {
        long sum = 0;
        int lo = 0, hi = 0;
        for (size_t i = 0; i < 65536; ++i) {
            const int v = int8_t(b[16 + size_t(t) * 65536 + i]);
            sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
        }
        // A sum of 130 over 65536 samples is a mean below 0.002 of one step, so a tile neither
        // raises nor lowers the paint as a whole.
        EXPECT_LE(std::labs(sum), 130) << t;
        EXPECT_GE(lo, -85);
        EXPECT_LE(hi, 121);
        EXPECT_LT(lo, -40);  // real structure, not a flat tile
    }
    EXPECT_EQ(LoadPaintTiles().Count, 16);
    // Byte 21 is sample 5 after the 16-byte header. It is read as signed and scaled so that 127
    // becomes 0.6.
    EXPECT_FLOAT_EQ(LoadPaintTiles().Samples[5], float(int8_t(b[21])) * 0.6f / 127);
}

TEST(CPPaintTiles, SamplesMirrorAtTheTileEdges) {
    const TPaintTileSet& s = LoadPaintTiles();
    auto at = [&](int t, int x, int y) { return s.Samples[size_t(t) * 65536 + size_t(y) * 512 + x]; };
    EXPECT_EQ(PaintTileAt(s, 3, 17, 9), at(3, 17, 9));
    // Halfway past the last column the two neighbours are 511 and its mirror image, also 511, so
    // the blend is that sample itself; plain wrapping would mix in column 0. The mirrored tile
    // ends at 1023, which is column 0 again, so 1023.5 lies between two copies of column 0.
    EXPECT_FLOAT_EQ(PaintTileAt(s, 3, 511.5f, 9), at(3, 511, 9));
    EXPECT_FLOAT_EQ(PaintTileAt(s, 3, 1023.5f, 9), at(3, 0, 9));
    EXPECT_FLOAT_EQ(PaintTileAt(s, 3, 40, 127.5f), at(3, 40, 127));
}

TEST(CPPaintTiles, StrokeSegmentsCrossFade) {
    // Tile t holds the value t everywhere, so the result shows the tiles and weights chosen.
    std::vector<uint8_t> b = Header(4, 512, 128, 4 * 65536);
    for (int t = 0; t < 4; ++t) std::fill(b.begin() + 16 + t * 65536, b.begin() + 16 + (t + 1) * 65536, uint8_t(t * 10));
    const TPaintTileSet s = ParsePaintTiles(b);
    const float unit = 10 * 0.6f / 127;
    TStrokeLay lay;
    lay.Sd = 5, lay.PaintI = 2;
    // Repeats the choice of a tile for the segment (su, sv), including the seed offset, so a
    // change to that choice has to be made here as well.
    auto tile = [&](int su, int sv) { return (int(CPLatticeHash(su, sv, 5 + 71) * 3.0f) + 3) % 4; };
    // Without CutU a position far outside still belongs to segment 0.
    EXPECT_FLOAT_EQ(StrokeTileAt(s, lay, -300, 50), float(tile(0, 0)) * unit);
    lay.CutU = true;
    // Position 400 lies 16 pixels into a fade 96 pixels long. With t = 1/6 the smooth step t * t *
    // (3 - 2t) is 0.0741, so segment 1 contributes about 7 percent and segment 0 the rest.
    const float w = (16.0f / 96) * (16.0f / 96) * (3 - 2 * (16.0f / 96));
    EXPECT_NEAR(w, 0.0741f, 1e-4f);
    EXPECT_NEAR(StrokeTileAt(s, lay, 400, 50), (w * float(tile(1, 0)) + (1 - w) * float(tile(0, 0))) * unit, 1e-6f);
}

// ---------------------------------------------------------------- textures, render, progress

TEST(CPRender, WeaveThreadSizeIsClampedAndTilesHaveFourThreads) {
    int n1, n2, n3;
    const std::vector<float> a = BuildWeavePattern(1.0f, n1), b = BuildWeavePattern(2.5f, n2);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(a, b);
    BuildWeavePattern(60.0f, n3);
    EXPECT_EQ(n3, 240);  // 96 / 60 rounds to 2 threads, raised to 4
}

// A smooth periodic plane meets itself at the wrap: no jump there beyond the steepest step inside.
template <class At>
void ExpectNoSeam(int N, At at) {
    float inside = 0, wrapX = 0, wrapY = 0;
    // Swapping the arguments measures the vertical steps in the same loop. The wrap step itself is
    // left out here, so a seam can't raise its own limit.
    for (int y = 0; y < N; ++y)
        for (int x = 0; x + 1 < N; ++x) inside = std::max({inside, std::fabs(at(x + 1, y) - at(x, y)), std::fabs(at(y, x + 1) - at(y, x))});
    for (int k = 0; k < N; ++k) {
        wrapX = std::max(wrapX, std::fabs(at(0, k) - at(N - 1, k)));
        wrapY = std::max(wrapY, std::fabs(at(k, 0) - at(k, N - 1)));
    }
    EXPECT_LE(wrapX, inside);
    EXPECT_LE(wrapY, inside);
}

TEST(CPRender, GrainAndWeaveTileWithoutASeam) {
    // The units are 1, about 2.32 and about 3.47. The grain closes at 512 only if a whole number
    // of periods fits, so the count has to be rounded; the middle value is the hardest for that.
    for (int refLong : {1600, 3714, 5555}) {  // 3714: 512 / (1.1 U) falls halfway between whole periods
        SCOPED_TRACE(refLong);
        auto p = Make(Flat(16, 16, 1, 2, 3), NeutralStyle(), 1, false, refLong);
        ExpectNoSeam(512, [&](int x, int y) { return (*p->Grain)[size_t(y) * 512 + x]; });
    }
    // Threads of 4 pixels: every thread crossing, the wrap included, falls on the same pixel phase.
    int n = 0;
    const std::vector<float> w = BuildWeavePattern(4.0f, n);
    // The lambda below uses n as its row length, so a wrong size has to stop the test. 96 pixels
    // are 24 threads of 4.
    ASSERT_EQ(n, 96);
    ExpectNoSeam(n, [&](int x, int y) { return w[size_t(y) * n + x]; });
}

TEST(CPRender, FlatFinishGivesTheEncodedCanvas) {
    TCPStyle st = NeutralStyle();
    st.Relief = 0, st.Specular = 0, st.CanvasWeave = 0, st.Varnish = 0;
    auto p = Make(Flat(30, 20, 1, 2, 3), st);
    for (int i = 0; i < 3; ++i) {
        LayDisc(*p, 8 + 7 * i, 10, 5, 0.1f + 0.3f * i, 0.7f, 0.05f * i);
        p->KeepCommit(*p);
    }
    TOPImage lit, unlit;
    p->Render(lit, true);
    p->Render(unlit, false);
    EXPECT_EQ(lit.Px, unlit.Px);
    for (int j = 0; j < 600; ++j) {
        // The picture is stored blue first, so byte 3j + 2 is compared with plane 0. Halves round
        // to even, which matters for an exact match.
        ASSERT_EQ(lit.Px[3 * j + 2], platform::RoundEven(p->CvAt(0, j) * 255.0f));
        ASSERT_EQ(lit.Px[3 * j], platform::RoundEven(std::clamp(p->CvAt(2, j), 0.0f, 1.0f) * 255.0f));
    }
    // Relief and gloss change the lit picture, not the unlit one.
    p->St.Relief = 0.8f, p->St.Specular = 0.2f, p->St.CanvasWeave = 0.4f;
    TOPImage lit2, unlit2;
    p->Render(lit2, true);
    p->Render(unlit2, false);
    // The finish settings are read at render time and leave the canvas alone, so the same painter
    // can be rendered again after changing them.
    EXPECT_EQ(unlit2.Px, unlit.Px);
    EXPECT_NE(lit2.Px, lit.Px);
}

TEST(CPRender, TickRendersAtMostOncePerInterval) {
    // Every clock reading takes `step` ms, so a render costs `step` ms: 30 keeps the 400 ms floor,
    // 60 makes ten renders' time (600 ms) the interval.
    for (int64_t step : {30, 60}) {
        SCOPED_TRACE(step);
        auto p = Make(Flat(20, 20, 9, 9, 9), NeutralStyle());
        int64_t now = 0;
        // A false clock makes the timing repeatable: time passes only when it is read, and two
        // successive readings around a render differ by exactly one step.
        p->Clock = [&] { return now += step; };
        std::vector<int64_t> renders;
        std::vector<int> pct;
        int64_t last = p->LastRender;
        p->Progress = [&](int percent, const TOPImage&) {
            pct.push_back(percent);
            // Progress is called on ticks that did not render too. A changed LastRender marks a
            // new picture, and the assignment inside the call remembers it for the next
            // comparison.
            if (p->LastRender != last) renders.push_back(last = p->LastRender);
        };
        p->PctFrom = 10, p->PctTo = 30;
        for (int i = 0; i < 200; ++i) p->Tick(float(i) / 100);
        // Must stop the test when it fails, because the first two entries are read below.
        ASSERT_GE(renders.size(), size_t(3));
        EXPECT_EQ(p->RenderMs, step);
        const int64_t interval = std::max<int64_t>(400, 10 * step);
        for (size_t i = 1; i < renders.size(); ++i) EXPECT_GE(renders[i] - renders[i - 1], interval);
        // The allowance of four clock readings covers time passing between the interval's end and
        // the next render: a gap under 520 ms for a step of 30, under 840 ms for 60.
        EXPECT_LT(renders[1] - renders[0], interval + 4 * step) << "not much later than the interval either";
        EXPECT_EQ(pct.front(), 10);
        // Tick number 50 has the fraction 0.5, which maps to 10 + 0.5 * (30 - 10) = 20. The index
        // works because every tick reports once, with or without a render.
        EXPECT_EQ(pct[50], 20);
        EXPECT_EQ(pct.back(), 30);  // fractions above 1 are clamped
        EXPECT_EQ(p->ProgImg.W, 20);
    }
}

}  // namespace
