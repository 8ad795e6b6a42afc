#include "effects/painting/U_GouachePainting.h"
#include "core/U_BrushWork.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_GouacheState.h"
#include "effects/photo/U_VibrancePop.h"
#include "tests/effects/painting/BrushEffectSupport.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace phototest;
using namespace gouache;

namespace {

using brushtest::kCreated;
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new brushtest::RepositoryEnv);

gfx::SurfacePtr Paint(const gfx::ImagePtr& src, std::array<int, 5> p, uint32_t seed = 5) {
    return brushtest::PaintOnCreated(GouachePainting, src, p, false, seed);
}

// A state of w x h over source colours src (opaque unless given), all uncovered, white canvas.
TGouacheState MakeState(int w, int h, const std::function<uint32_t(int, int)>& src, bool relief = false) {
    TGouacheState st;
    st.S = GouacheSettings(70, 25, 25, relief ? 50 : 0, 30, w, h, w, h);
    st.Relief = relief;
    st.Allocate(w, h);
    st.Src.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) st.Src[size_t(y) * w + x] = src(x, y);
    st.BlobPix.resize(size_t(w) * h);
    st.Queue.resize(size_t(st.S.QueueLen));
    return st;
}

void PaintAt(TGouacheState& st, int x, int y, uint32_t c) {
    const size_t i = size_t(y) * st.w + x;
    st.Work[i] = st.Flat[i] = c;
    st.Coverage[i] = kPainted;
}

}  // namespace

TEST(GouacheSettings, DerivedTable) {
    struct Row {
        int P1, P2, P3, P4, W, H;
        int NP, RMax, RFin, G, QueueLen, CapBase, EdgeLimit, ColourStopDiv, EdgeStopDiv, StrokeAmp, Grain, HeightBase;
        double TipScale;
    };
    const Row rows[] = {
        // Defaults on 2000 x 1500: 2500 / 8 * 0.94 = 293.75.
        {70, 25, 25, 50, 2000, 1500, 6, 294, 9, 9, 648, 10000, 475, 6, 3800, 24, 14, 158, 1.0},
        // Fewest passes, smallest brush, full precision; a small picture: radius at least 6, cap 1000.
        {0, 0, 100, 2, 64, 48, 3, 6, 6, 6, 288, 1000, 100, 3, 400, 0, 6, 89, 1.0},
        // Most passes, largest brush: bigger relief tips; 4000 x 3000 caps the patches at 40000.
        {100, 100, 0, 100, 4000, 3000, 8, 1825, 14, 12, 1152, 40000, 600, 7, 6000, 48, 22, 230, 2.0},
        // P4 = 150 reaches HeightBase unlimited (302 -> 240); the other values take P4 = 100.
        {50, 62, 50, 150, 400, 300, 5, 120, 7, 7, 392, 1000, 350, 5, 2450, 48, 22, 240, 1.24},
        // A negative P4 gives no relief and HeightBase 0.
        {50, 50, 50, -100, 400, 300, 5, 100, 6, 6, 288, 1000, 350, 5, 2450, 0, 6, 0, 1.0},
    };
    for (const Row& r : rows) {
        const TGouacheSettings s = GouacheSettings(r.P1, r.P2, r.P3, r.P4, 30, r.W, r.H, r.W, r.H);
        SCOPED_TRACE(testing::Message() << r.P1 << "," << r.P2 << "," << r.P3 << "," << r.P4 << " " << r.W);
        EXPECT_EQ(s.NP, r.NP);
        EXPECT_EQ(s.RMax, r.RMax);
        EXPECT_EQ(s.RFin, r.RFin);
        EXPECT_EQ(s.G, r.G);
        EXPECT_EQ(s.MinPatch, 2 * r.G * r.G);
        EXPECT_EQ(s.QueueLen, r.QueueLen);
        EXPECT_EQ(s.CapBase, r.CapBase);
        EXPECT_EQ(s.EdgeLimit, r.EdgeLimit);
        EXPECT_EQ(s.ColourStopDiv, r.ColourStopDiv);
        EXPECT_EQ(s.EdgeStopDiv, r.EdgeStopDiv);
        EXPECT_EQ(s.StrokeAmp, r.StrokeAmp);
        EXPECT_EQ(s.Grain, r.Grain);
        EXPECT_EQ(s.HeightBase, r.HeightBase);
        EXPECT_DOUBLE_EQ(s.TipScale, r.TipScale);
    }
    // The radii halve from pass to pass, never below 3.
    const TGouacheSettings d = GouacheSettings(70, 25, 25, 50, 30, 2000, 1500, 2000, 1500);
    const int radii[] = {294, 147, 73, 36, 18, 9};
    for (int p = 0; p < 6; ++p) EXPECT_EQ(GouachePassRadius(d, p), radii[p]);
    const TGouacheSettings small = GouacheSettings(100, 0, 25, 50, 30, 64, 48, 64, 48);
    EXPECT_EQ(GouachePassRadius(small, 0), 6);
    EXPECT_EQ(GouachePassRadius(small, 7), 3);
    // A preview takes the radii of the whole picture, the patch cap of its own area.
    const TGouacheSettings cut = GouacheSettings(70, 25, 25, 50, 30, 2000, 1500, 600, 400);
    EXPECT_EQ(cut.RMax, 294);
    EXPECT_EQ(cut.CapBase, 1000);
}

TEST(GouacheSpecks, SmallGroupsGoLargeAndDiagonalOnesStay) {
    // 12 x 6: a 3 x 3 square (9 pixels), a diagonal chain of 10, a lone pixel.
    std::vector<uint8_t> m(12 * 6, 0);
    auto set = [&](int x, int y) { m[size_t(y) * 12 + x] = 200; };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) set(x, y);
    for (int i = 0; i < 5; ++i) {
        set(5 + i, i);
        set(6 + i, i);  // two pixels a row, touching the next row's only at a corner
    }
    set(0, 5);
    std::vector<uint8_t> kept = m;
    RemoveSmallSpecks(kept, 12, 6, 10);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool chain = x >= 5 && y < 5 && (x == 5 + y || x == 6 + y);
            EXPECT_EQ(kept[size_t(y) * 12 + x], chain ? 200 : 0) << x << "," << y;
        }
    // Nothing happens for MinCount <= 1, a short mask or an empty size.
    for (int minCount : {0, 1}) {
        std::vector<uint8_t> same = m;
        RemoveSmallSpecks(same, 12, 6, minCount);
        EXPECT_EQ(same, m);
    }
    std::vector<uint8_t> shortMask(10, 7);
    RemoveSmallSpecks(shortMask, 12, 6, 10);
    EXPECT_EQ(shortMask, std::vector<uint8_t>(10, 7));
}

TEST(GouacheGapFill, Cases) {
    const uint32_t src = Px(90, 120, 150);
    {
        // One pixel surrounded by paint: the mean of its painted 4-neighbours.
        TGouacheState st = MakeState(3, 3, [&](int, int) { return src; });
        const uint32_t c[4] = {Px(10, 20, 30), Px(50, 60, 70), Px(100, 0, 0), Px(0, 100, 200)};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) PaintAt(st, x, y, Px(255, 255, 255));
        PaintAt(st, 0, 1, c[0]);
        PaintAt(st, 2, 1, c[1]);
        PaintAt(st, 1, 0, c[2]);
        PaintAt(st, 1, 2, c[3]);
        st.Coverage[4] = kUncovered;
        st.GapFill();
        EXPECT_EQ(st.Work[4], Px(40, 45, 75));
        EXPECT_EQ(st.Flat[4], Px(40, 45, 75));
        EXPECT_EQ(st.Coverage[4], kPainted);
    }
    {
        // No painted neighbour at all: the gap's mean source colour.
        TGouacheState st = MakeState(4, 2, [](int x, int) { return x < 2 ? Px(100, 0, 40) : Px(0, 200, 41); });
        st.GapFill();
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(st.Work[i], Px(50, 100, 40)) << i;
            EXPECT_EQ(st.Coverage[i], kPainted);
        }
    }
    {
        // A 3 x 3 gap in a 5 x 5 frame is filled ring by ring: the edge from the paint, the centre
        // (no painted neighbour) from the pixels filled before it.
        TGouacheState st = MakeState(5, 5, [&](int, int) { return src; });
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x)
                if (x == 0 || y == 0 || x == 4 || y == 4) PaintAt(st, x, y, Px(x * 60, y * 60, 30));
        st.GapFill();
        auto at = [&](int x, int y) { return st.Work[size_t(y) * 5 + x]; };
        // The first ring counts paint only: (1, 2) sees just (0, 2), though (1, 1) was filled first.
        EXPECT_EQ(at(1, 2), Px(0, 120, 30));
        // (1, 1): left (0, 1) and up (1, 0).
        EXPECT_EQ(at(1, 1), Px(30, 30, 30));
        const uint32_t l = at(1, 2), r = at(3, 2), u = at(2, 1), d = at(2, 3);
        EXPECT_EQ(at(2, 2), Px((R(l) + R(r) + R(u) + R(d)) / 4, (G(l) + G(r) + G(u) + G(d)) / 4,
                               (B(l) + B(r) + B(u) + B(d)) / 4));
        for (uint8_t c : st.Coverage) EXPECT_EQ(c, kPainted);
    }
    {
        // Larger than QueueLen (8 G^2 = 288): the mean source colour even beside paint.
        TGouacheState st = MakeState(20, 20, [](int x, int) { return x < 10 ? Px(0, 0, 0) : Px(200, 100, 50); });
        for (int x = 0; x < 20; ++x) PaintAt(st, x, 0, Px(255, 0, 0));
        st.GapFill();
        EXPECT_EQ(st.Work[size_t(1) * 20 + 0], Px(100, 50, 25));
        EXPECT_EQ(st.Work[size_t(19) * 20 + 19], Px(100, 50, 25));
        EXPECT_EQ(st.Work[0], Px(255, 0, 0));
    }
    {
        // Transparent source pixels are never part of a gap.
        TGouacheState st = MakeState(3, 1, [](int x, int) { return x == 1 ? 0u : Px(10, 20, 30); });
        st.GapFill();
        EXPECT_EQ(st.Work[1], 0xFFFFFFFFu);
        EXPECT_EQ(st.Coverage[1], kUncovered);
        EXPECT_EQ(st.Work[0], Px(10, 20, 30));
    }
    {
        // With relief, a merged pixel also takes the mean height.
        TGouacheState st = MakeState(3, 1, [&](int, int) { return src; }, true);
        PaintAt(st, 0, 0, Px(0, 0, 0));
        PaintAt(st, 2, 0, Px(100, 100, 100));
        st.Hgt = {300, 999, 101};
        st.GapFill();
        EXPECT_EQ(st.Work[1], Px(50, 50, 50));
        EXPECT_EQ(st.Hgt[1], 200);
    }
}

TEST(GouacheContours, FullLinesAreDarkGreyAndAlphaStays) {
    TGouacheState st = MakeState(4, 1, [](int, int) { return Px(1, 1, 1); });
    st.Work = {Px(200, 100, 0), Px(200, 100, 0), Px(200, 100, 0), Px(30, 30, 30, 128)};
    st.DarkenAlong({0, 255, 128, 255});
    EXPECT_EQ(st.Work[0], Px(200, 100, 0));
    EXPECT_EQ(st.Work[1], Px(18, 18, 18));
    // (200 * 127 + 18 * 128) div 255 = 108, (100 * 127 + 2304) div 255 = 58, 2304 div 255 = 9.
    EXPECT_EQ(st.Work[2], 0xFF000000u | (108u << 16) | (58u << 8) | 9u);
    // A translucent pixel keeps its alpha, and its colour stays within it.
    EXPECT_EQ(A(st.Work[3]), 128);
    EXPECT_LE(R(st.Work[3]), 128);
}

TEST(GouacheRelief, ShadingFollowsTheHeightSlopeAndIsLimited) {
    TGouacheState st = MakeState(8, 8, [](int, int) { return Px(100, 100, 100); }, true);
    std::fill(st.Work.begin(), st.Work.end(), Px(150, 150, 150));
    // A cliff of full height (3000) on the right half.
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) st.Hgt[size_t(y) * 8 + x] = 3000;
    st.ReliefShading();
    // After the 3 x 3 mean, the slope at x = 3 .. 4 is (3000 - 1000) or more: shade limited to +52.
    EXPECT_EQ(st.Work[size_t(3) * 8 + 3], Px(202, 202, 202));
    EXPECT_EQ(st.Work[size_t(3) * 8 + 4], Px(202, 202, 202));
    // Flat ground and the border rows and columns stay.
    EXPECT_EQ(st.Work[size_t(3) * 8 + 1], Px(150, 150, 150));
    EXPECT_EQ(st.Work[size_t(0) * 8 + 4], Px(150, 150, 150));
    // A small step of 81: after the mean the columns hold 0, 0, 27, 54, 81, 81; the slope 54 gives
    // 54 * 64 div 768 = 4, the slope 27 gives 2.
    TGouacheState s2 = MakeState(6, 3, [](int, int) { return Px(100, 100, 100); }, true);
    std::fill(s2.Work.begin(), s2.Work.end(), Px(150, 150, 150));
    s2.S.StrokeAmp = 24;
    for (int y = 0; y < 3; ++y)
        for (int x = 3; x < 6; ++x) s2.Hgt[size_t(y) * 6 + x] = 81;
    s2.ReliefShading();
    EXPECT_EQ(s2.Work[size_t(1) * 6 + 2], Px(154, 154, 154));
    EXPECT_EQ(s2.Work[size_t(1) * 6 + 1], Px(152, 152, 152));
}

TEST(GouacheRelief, StrokesStayOnTheirPaintAndHeightIsCapped) {
    // 60 x 40: the patch (left 40 columns) is painted grey; columns 40.. are uncovered or far paint.
    const int w = 60, h = 40;
    TGouacheState st = MakeState(w, h, [](int x, int y) { return Px(x * 4, y * 6, 90); }, true);
    st.S.StrokeAmp = 24;
    st.Luma.assign(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) st.Luma[size_t(y) * w + x] = uint8_t((x * 7 + y * 3) & 255);
    st.ReliefSetUp();
    const uint32_t patch = Px(120, 120, 120);
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < 40) {
                PaintAt(st, x, y, patch);
                st.BlobPix[size_t(n++)] = int32_t(y * w + x);
            } else if (y < 20) {
                PaintAt(st, x, y, Px(250, 0, 0));  // paint too different from the patch
            }
        }
    const auto flatBefore = st.Flat;
    const auto workBefore = st.Work;
    TRandom rng(3);
    TRunRandomScope rs(rng);
    for (int k = 0; k < 200; ++k) st.ReliefStrokes(n, 120, 120, 120, 30);
    EXPECT_EQ(st.Flat, flatBefore);
    bool tinted = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (x >= 40) {
                EXPECT_EQ(st.Work[i], workBefore[i]) << x << "," << y;
            } else if (st.Work[i] != patch) {
                tinted = true;
                // The grain stays within StrokeAmp / 2 + Grain of the patch colour.
                EXPECT_LE(std::abs(R(st.Work[i]) - 120), 12 + 14);
            }
            EXPECT_LE(st.Hgt[i], 3000);
        }
    EXPECT_TRUE(tinted);
    EXPECT_EQ(*std::max_element(st.Hgt.begin(), st.Hgt.end()), 3000);

    // A tip of specks only is cleared: its strokes neither tint nor raise the paint.
    TGouacheState s2 = st;
    std::fill(s2.Hgt.begin(), s2.Hgt.end(), 0);
    s2.Work = workBefore;
    std::vector<uint8_t> specks(size_t(s2.BrW) * s2.BrH, 0);
    for (int y = 0; y < s2.BrH; y += 3)
        for (int x = 0; x < s2.BrW; x += 3) specks[size_t(y) * s2.BrW + x] = 255;
    RemoveSmallSpecks(specks, s2.BrW, s2.BrH, 10);
    s2.BrAlpha = specks;
    s2.ReliefStrokes(n, 120, 120, 120, 30);
    EXPECT_EQ(s2.Work, workBefore);
    EXPECT_EQ(*std::max_element(s2.Hgt.begin(), s2.Hgt.end()), 0);
}

TEST(GouachePainting, TinySourcesAreLeftAlone) {
    for (auto [w, h] : {std::pair{3, 3}, std::pair{3, 10}, std::pair{10, 3}}) {
        gfx::SurfacePtr s = Paint(MakeScene(w, h), {70, 25, 25, 50, 30});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(At(*s, x, y), kCreated) << w << "x" << h;
    }
}

TEST(GouachePainting, PaintsEveryVisiblePixelAndKeepsTransparency) {
    const gfx::ImagePtr src = MakeSceneWithAlpha(80, 60);
    gfx::SurfacePtr s = Paint(src, {70, 25, 25, 50, 30});
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const uint32_t d = At(*s, x, y), a = At(*src, x, y);
            ASSERT_EQ(A(d), A(a)) << x << "," << y;
            // Premultiplied: no channel above alpha (the colour is scaled with the source alpha).
            ASSERT_LE(std::max({R(d), G(d), B(d)}), A(d)) << x << "," << y;
            if (A(a) == 0) {
                ASSERT_EQ(d, 0u);
            }
        }
    // An opaque picture: painted much nearer the source than the white canvas, not copied.
    const gfx::ImagePtr opaque = MakeScene(80, 60);
    gfx::SurfacePtr o = Paint(opaque, {70, 25, 25, 50, 30});
    gfx::SurfacePtr white = gfx::Surface::MakeRaster(80, 60);
    white->canvas().clear(gfx::kWhite);
    white->canvas().flush();
    EXPECT_LT(brushtest::MeanDiff(*o, *opaque), 0.6 * brushtest::MeanDiff(*white, *opaque));
    EXPECT_GT(brushtest::MeanDiff(*o, *opaque), 1.0);
}

TEST(GouachePainting, FixedSeedRepeatsAndReliefNeedsStrengthThree) {
    const gfx::ImagePtr src = MakeScene(96, 72);
    gfx::SurfacePtr a = Paint(src, {70, 25, 25, 50, 30});
    gfx::SurfacePtr b = Paint(src, {70, 25, 25, 50, 30});
    EXPECT_TRUE(brushtest::SameSurface(*a, *b));
    gfx::SurfacePtr other = Paint(src, {70, 25, 25, 50, 30}, 6);
    EXPECT_FALSE(brushtest::SameSurface(*a, *other));
    // P4 = 0 and 2 both give no relief (StrokeAmp 0): the same painting; 3 adds the marks.
    gfx::SurfacePtr p0 = Paint(src, {70, 25, 25, 0, 0});
    gfx::SurfacePtr p2 = Paint(src, {70, 25, 25, 2, 0});
    gfx::SurfacePtr p3 = Paint(src, {70, 25, 25, 3, 0});
    EXPECT_TRUE(brushtest::SameSurface(*p0, *p2));
    EXPECT_FALSE(brushtest::SameSurface(*p0, *p3));
    // Contours only darken.
    gfx::SurfacePtr c = Paint(src, {70, 25, 25, 0, 90});
    int darker = 0;
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 96; ++x) {
            const uint32_t with = At(*c, x, y), without = At(*p0, x, y);
            if (with == without) continue;
            ++darker;
            EXPECT_LE(R(with) + G(with) + B(with), R(without) + G(without) + B(without) + 6) << x << "," << y;
        }
    EXPECT_GT(darker, 0);
}

TEST(GouachePainting, EffectBrushPaintsOnlyNearTheMaskAndNeverStalls) {
    const gfx::ImagePtr src = MakeScene(160, 96);
    auto run = [&](int farDist) {
        TBrushWork grid;
        grid.Cols = 10;
        grid.Rows = 6;
        auto dist = std::make_shared<std::vector<int>>(60, farDist);
        if (farDist < 1000) (*dist)[0] = 0;  // the top-left cell is under the brush
        grid.Dist = dist;
        SetBrushWork(grid);
        gfx::SurfacePtr s = Paint(src, {70, 25, 25, 0, 0});
        SetBrushWork({});
        return s;
    };
    // No cell near the brush: every pass skips its uniform draws; the canvas stays white.
    gfx::SurfacePtr none = run(1 << 20);
    EXPECT_TRUE(brushtest::AllWhite(*none));
    // One cell under the brush: cells beyond every margin, out of a patch's reach, keep the canvas.
    gfx::SurfacePtr one = run(500);
    EXPECT_NE(At(*one, 2, 2), 0xFFFFFFFFu);
    for (int y = 0; y < 96; ++y)
        for (int x = 96; x < 160; ++x) ASSERT_EQ(At(*one, x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST(GouacheDumps, FormatAndFailedWritesNeverEndTheRun) {
    // Keys: score 2^40 + y 2^20 + x, sorted ascending; the file lists the K highest first.
    std::vector<uint64_t> keys = {(uint64_t(5) << 40) | (uint64_t(2) << 20) | 7,
                                  (uint64_t(9000) << 40) | (uint64_t(1) << 20) | 3,
                                  (uint64_t(9001) << 40) | (uint64_t(0) << 20) | 1};
    EXPECT_EQ(GouacheSeedDump(4, keys, 2), QByteArray("4 1 0 9001\n4 3 1 9000\n"));
    EXPECT_EQ(GouacheSeedDump(4, keys, 9), QByteArray("4 1 0 9001\n4 3 1 9000\n4 7 2 5\n"));
    EXPECT_EQ(GouacheCoverageDump({0, 1, 1, 0, 1, 0}, 3, 2), QByteArray("P5\n3 2\n255\n\x00\xff\xff\x00\xff\x00", 17));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("no/such/folder"));
    EXPECT_FALSE(WriteGouacheDumps(missing, 0, keys, 3, {1, 1}, 2, 1));
    // A run whose dump folder cannot be written paints exactly as one without a folder.
    const gfx::ImagePtr src = MakeScene(48, 40);
    gfx::SurfacePtr plain = Paint(src, {20, 25, 25, 50, 30});
    gfx::SurfacePtr dumped;
    {
        const TGouacheDumpFolderScope scope(missing);
        dumped = Paint(src, {20, 25, 25, 50, 30});
    }
    EXPECT_TRUE(brushtest::SameSurface(*plain, *dumped));
    EXPECT_TRUE(GouacheDumpFolder().isEmpty());
    EXPECT_FALSE(QDir(missing).exists());
}

TEST(GouachePainting, PaintingOverTheSourceItselfChangesNothingButTheFinish) {
    // Erase off, the shown picture is the source: every pixel starts painted and no patch can
    // improve on it (seed and replacement tests), so only the vibrance pop remains (no contours).
    const gfx::ImagePtr src = MakeScene(64, 48);
    TWorkState& w = Work();
    const bool eraseBefore = w.FEraseBdChecked;
    w.FEraseBdChecked = false;
    w.VAzImage = src;
    gfx::SurfacePtr s = Paint(src, {70, 25, 25, 50, 0});
    w.FEraseBdChecked = eraseBefore;
    w.VAzImage = nullptr;
    gfx::SurfacePtr expect = gfx::Surface::MakeRaster(64, 48);
    VibrancePop(src, *expect, 12, 0, 0, 40, 100, false);
    EXPECT_TRUE(brushtest::SameSurface(*s, *expect));
}

TEST(GouacheRelief, VectorisedTintAndHeightMatchThePixelRule) {
    // Random rows around the fade distances (flat colours near the patch), every opacity, covered
    // and uncovered, opaque and translucent paint; every length, so the eight- and four-pixel steps
    // and the rest are all checked.
    TRandom rng(9);
    const uint32_t patch = Px(120, 80, 200);
    for (int n = 0; n < 40; ++n) {
        const size_t len = size_t(n);
        std::vector<uint8_t> cov(len);
        std::vector<uint32_t> tip(len), flat(len), work(len);
        for (int i = 0; i < n; ++i) {
            tip[size_t(i)] = rng.Next();
            cov[size_t(i)] = uint8_t(rng.Int(4) == 0 ? 0 : 1);
            const int spread = rng.Int(4) == 0 ? 255 : 50;
            flat[size_t(i)] = Px(std::clamp(120 + rng.Int(2 * spread + 1) - spread, 0, 255),
                                 std::clamp(80 + rng.Int(2 * spread + 1) - spread, 0, 255),
                                 std::clamp(200 + rng.Int(2 * spread + 1) - spread, 0, 255));
            work[size_t(i)] = Px(rng.Int(256), rng.Int(256), rng.Int(256), rng.Int(3) == 0 ? rng.Int(256) : 255);
        }
        std::vector<uint32_t> expect = work;
        std::vector<uint8_t> fade(len);
        for (int i = 0; i < n; ++i) {
            expect[size_t(i)] =
                GouacheTintPixel(work[size_t(i)], flat[size_t(i)], tip[size_t(i)], cov[size_t(i)] != 0, patch);
            fade[size_t(i)] = uint8_t(GouacheTintFade(flat[size_t(i)], cov[size_t(i)] != 0, patch));
        }
        std::vector<uint8_t> fadeRow(len);
        GouacheFadeRow(flat.data(), cov.data(), fadeRow.data(), n, patch);
        EXPECT_EQ(fadeRow, fade) << n;
        // The processor's build and the baseline one.
        for (auto row : {GouacheTintRow, GouacheTintRowBaseline}) {
            std::vector<uint32_t> got = work;
            row(tip.data(), fade.data(), got.data(), n);
            EXPECT_EQ(got, expect) << n << (row == GouacheTintRow ? " processor's" : " baseline");
        }
    }
    // The height under a print: every length, so the eight- and four-pixel steps and the rest all
    // meet the cap.
    for (int n = 0; n < 40; ++n) {
        const size_t len = size_t(n);
        std::vector<uint8_t> inc(len);
        std::vector<int32_t> hgt(len), expectH(len);
        for (int i = 0; i < n; ++i) {
            inc[size_t(i)] = uint8_t(rng.Int(16));
            hgt[size_t(i)] = rng.Int(2) == 0 ? 2985 + rng.Int(16) : rng.Int(3001);
            expectH[size_t(i)] = std::min(3000, hgt[size_t(i)] + inc[size_t(i)]);
        }
        GouacheRaiseRow(inc.data(), hgt.data(), n);
        EXPECT_EQ(hgt, expectH) << n;
    }
    // The rule itself: full opacity over the patch colour gives the grain; at distance 72 the
    // opacity halves (128 -> 64: 10 * 191 + 200 * 64 = 14710 -> 57); beyond 104 or uncovered none.
    const uint32_t c = Px(10, 10, 10);
    EXPECT_EQ(GouacheTintPixel(c, patch, 0xFFC86432u, true, patch), Px(200, 100, 50));
    EXPECT_EQ(GouacheTintPixel(c, Px(120 + 72, 80, 200), 0x80C86432u, true, patch), Px(57, 32, 20));
    EXPECT_EQ(GouacheTintPixel(c, Px(120 + 105, 80, 200), 0xFFC86432u, true, patch), c);
    EXPECT_EQ(GouacheTintPixel(c, patch, 0xFFC86432u, false, patch), c);
}

TEST(GouachePatch, FastStarTestAnswersAsTheRule) {
    // The fast angle stays well inside the error the star test allows for it.
    double worst = 0;
    for (int dy = -700; dy <= 700; dy += 3)
        for (int dx = -700; dx <= 700; dx += 7) worst = std::max(worst, std::fabs(FastAtan2(dy, dx) - std::atan2(dy, dx)));
    EXPECT_LT(worst, 1e-7);
    // Every pixel of random stars (long and short, smooth and ragged spokes, 16 to 64 of them),
    // spoke directions and outline included.
    TRandom rng(4);
    for (int star = 0; star < 60; ++star) {
        const int S = 16 + rng.Int(49);
        const float step = float(2.0 * 3.14159265358979323846 / S);
        std::vector<int> spokes(static_cast<size_t>(S), 0);
        const int base = 2 + rng.Int(star < 30 ? 40 : 400);
        for (int& r : spokes) r = std::max(2, base + rng.Int(base / 2 + 3) - base / 4);
        const int maxR = *std::max_element(spokes.begin(), spokes.end());
        int64_t differ = 0;
        for (int dy = -maxR; dy <= maxR; dy += (maxR > 100 ? 3 : 1))
            for (int dx = -maxR; dx <= maxR; ++dx) {
                const int64_t d2 = int64_t(dx) * dx + int64_t(dy) * dy;
                differ += StarContains(spokes.data(), S, step, dx, dy, d2) !=
                          StarContainsByRule(spokes.data(), S, step, dx, dy, d2);
            }
        EXPECT_EQ(differ, 0) << star;
    }
}
