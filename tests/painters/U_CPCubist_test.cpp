#include "painters/U_CPCubist.h"
#include "painters/U_CPPainter.h"
#include "PainterFixtures.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <set>

namespace {
using namespace painter_test;

// An analysis painter over a W x H grey picture whose planes are given by a label function; the
// source planes are the picture again (analysis frees them) and the scene is empty, ready for
// BuildCubist.
struct TCubistRig {
    std::unique_ptr<TPainter> P;
    TPlane<int32_t> Lb;
    int32_t Count = 0;
    TCubistRig(int W, int H, const std::function<int32_t(int, int)>& label, const std::function<void(TCPStyle&)>& tune,
               float offX = 0, float offY = 0, float fullW = 0, float fullH = 0) {
        TCPStyle st = NeutralStyle();
        st.Cubist = 0.5f, st.CubistTol = 1, st.PlaneMin = 4, st.Facets = 0, st.LocalCuts = 0, st.CubistRound = 0;
        static const uint32_t pal[6] = {0x101010, 0xF0F0F0, 0xC03020, 0x2050C0, 0x30A040, 0xE0C030};
        CPSetPalette(st, pal, 6);
        tune(st);
        const TOPImage img = Picture(W, H, [&](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
            r = g = b = uint8_t(40 + 50 * (label(x, y) % 4));
        });
        P = Make(img, st, 1, true);
        if (fullW > 0) P->OffX = offX, P->OffY = offY, P->FullW = fullW, P->FullH = fullH;
        const size_t n = size_t(W) * H;
        Lb.resize(n);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                Lb[size_t(y) * W + x] = label(x, y);
                Count = std::max(Count, label(x, y) + 1);
            }
        for (int c = 0; c < 3; ++c) {
            P->Src[c].resize(n);
            P->Scene[c].assign(n, -1.0f);
            for (size_t j = 0; j < n; ++j) P->Src[c][j] = float(img.Px[3 * j + 2 - c]) / 255.0f;
        }
        P->U = 1;
    }
    void Run() { P->BuildCubist(Lb, Count, TPlane<int32_t>()); }
    uint32_t ColorAt(int x, int y) const {
        const size_t j = size_t(y) * P->W + x;
        auto b = [&](int c) { return uint32_t(std::lround(P->Scene[c][j] * 255)); };
        return (b(0) << 16) | (b(1) << 8) | b(2);
    }
    std::set<uint32_t> ColorsOf(int32_t lab) const {
        std::set<uint32_t> s;
        for (int y = 0; y < P->H; ++y)
            for (int x = 0; x < P->W; ++x)
                if (Lb[size_t(y) * P->W + x] == lab) s.insert(ColorAt(x, y));
        return s;
    }
};

int32_t Bands(int x, int) { return x / 20; }

TEST(CPCubist, NoLinesGiveOneColourPerPlane) {
    TCubistRig r(80, 60, Bands, [](TCPStyle&) {});
    r.Run();
    for (int32_t lab = 0; lab < r.Count; ++lab) EXPECT_EQ(r.ColorsOf(lab).size(), 1u) << "plane " << lab;
    // Every pixel got a palette colour.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) ASSERT_GE(r.P->Scene[0][size_t(y) * 80 + x], 0.0f);
}

TEST(CPCubist, LinesCutPlanesUnlessWhole) {
    // One big background plane touching all borders, a small block in the middle.
    auto label = [](int x, int y) { return (x >= 50 && x < 70 && y >= 40 && y < 60) ? 1 : 0; };
    TCubistRig cut(120, 100, label, [](TCPStyle& s) { s.Facets = 6, s.FacetSpread = 20; });
    cut.Run();
    EXPECT_GT(cut.ColorsOf(0).size(), 1u);  // neighbouring facets avoid each other's colour
    TCubistRig whole(120, 100, label, [](TCPStyle& s) { s.Facets = 6, s.FacetSpread = 20, s.BgWhole = 1, s.LocalCuts = 2; });
    whole.Run();
    EXPECT_EQ(whole.ColorsOf(0).size(), 1u);
}

TEST(CPCubist, GlobalLinesCapAtFortyAndFollowTheCrop) {
    TCPStyle a = CPDefaultStyle(), b = a;
    a.Facets = 41, b.Facets = 40, a.FacetSpread = b.FacetSpread = 4, a.Seed = b.Seed = 9;
    const auto la = CubistGlobalLines(a, 0, 0, 4000, 3000), lb = CubistGlobalLines(b, 0, 0, 4000, 3000);
    ASSERT_EQ(la.size(), 40u);
    ASSERT_EQ(lb.size(), 40u);
    for (size_t i = 0; i < 40; ++i) EXPECT_TRUE(la[i].PX == lb[i].PX && la[i].Ang == lb[i].Ang);
    b.Facets = -3;
    EXPECT_TRUE(CubistGlobalLines(b, 0, 0, 4000, 3000).empty());
    // A preview crop at (1234, 567) sees the same lines moved by its offset.
    const auto crop = CubistGlobalLines(a, 1234, 567, 4000, 3000);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_NEAR(crop[i].PX, la[i].PX - 1234, 1e-3);
        EXPECT_NEAR(crop[i].PY, la[i].PY - 567, 1e-3);
        EXPECT_EQ(crop[i].Ang, la[i].Ang);
    }
    // A spread no draw can reach keeps the last drawn angle; the lines stay valid.
    a.FacetSpread = 1000;
    for (const TFacetLine& l : CubistGlobalLines(a, 0, 0, 100, 100)) EXPECT_NEAR(l.Sin * l.Sin + l.Cos * l.Cos, 1, 1e-5);
}

TEST(CPCubist, CropPaintsFacetsLikeTheWhole) {
    // Flat planes whose colours are palette colours: each facet's choice is decided by its lines,
    // so the crop's facet boundaries must lie where the whole picture's do.
    auto label = [](int x, int y) { return (x / 45 + y / 45) % 3; };
    auto tune = [](TCPStyle& s) { s.Facets = 5, s.Cubist = 0, s.FacetSpread = 25; };
    TCubistRig full(180, 135, label, tune);
    full.Run();
    const int ox = 40, oy = 30, cw = 100, ch = 80;
    TCubistRig crop(cw, ch, [&](int x, int y) { return label(x + ox, y + oy); }, tune, float(ox), float(oy), 180, 135);
    crop.Run();
    // Where the whole picture changes colour between two horizontal neighbours, a facet line or a
    // plane edge passes; the crop must show the same edges.
    int same = 0, total = 0;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x + 1 < cw; ++x) {
            const bool ef = full.ColorAt(x + ox, y + oy) != full.ColorAt(x + ox + 1, y + oy);
            const bool ec = crop.ColorAt(x, y) != crop.ColorAt(x + 1, y);
            if (ef) ++total, same += ec;
        }
    ASSERT_GT(total, 50);
    EXPECT_GT(same, total * 8 / 10);
}

TEST(CPCubist, SimplifyPolylineCases) {
    const std::vector<TPointF> line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    struct TCase {
        std::vector<TPointF> pts;
        float eps;
        std::vector<uint8_t> keep;
    } cases[] = {
        {line, 0.0f, {0, 0, 0, 0, 0}},                                // on the chord: nothing kept
        {line, -1.0f, {0, 1, 1, 1, 0}},                               // negative tolerance keeps all
        {{{0, 0}, {1, 0.1f}, {2, 3}, {3, 0.1f}, {4, 0}}, 1.0f, {0, 0, 1, 0, 0}},  // the peak only
        {{{0, 0}, {1, 2}, {2, 0}, {3, -2}, {4, 0}}, 1.0f, {0, 1, 0, 1, 0}},       // zigzag: the middle lies on (1, 2)-(3, -2)
        {{{0, 0}, {5, 5}, {0, 0}}, 1.0f, {0, 1, 0}},                  // closed chord: distance to the start
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> keep(c.pts.size(), 0);
        SimplifyPolyline(c.pts, 0, int(c.pts.size()) - 1, c.eps, keep);
        EXPECT_EQ(keep, c.keep) << "eps " << c.eps;
    }
    // A long run deeper than the first stack keeps every corner of a staircase.
    std::vector<TPointF> stair;
    for (int i = 0; i < 200; ++i) stair.push_back({float(i), float(i % 2) * 5});
    std::vector<uint8_t> keep(stair.size(), 0);
    SimplifyPolyline(stair, 0, 199, 0.5f, keep);
    int kept = 0;
    for (uint8_t k : keep) kept += k;
    EXPECT_EQ(kept, 198);
}

TEST(CPCubist, ClipHalfPlaneCases) {
    const std::vector<TPointF> sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // Normal (1, 0) through x = 10: all outside on the positive side, all inside on the other.
    EXPECT_TRUE(ClipHalfPlane(sq, 10, 0, 1, 0, true).empty());
    const auto all = ClipHalfPlane(sq, 10, 0, 1, 0, false);
    ASSERT_EQ(all.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(all[i].X == sq[i].X && all[i].Y == sq[i].Y);
    // x = 1 splits the square into areas 12 and 4; NY enters with a minus sign: y = 3 via (0, -1).
    EXPECT_FLOAT_EQ(PolygonArea(ClipHalfPlane(sq, 1, 0, 1, 0, true)), 12);
    EXPECT_FLOAT_EQ(PolygonArea(ClipHalfPlane(sq, 1, 0, 1, 0, false)), 4);
    EXPECT_FLOAT_EQ(PolygonArea(ClipHalfPlane(sq, 0, 3, 0, -1, true)), 4);
    // A vertex on the line goes to the False side only.
    const auto pos = ClipHalfPlane(sq, 4, 0, 1, 0, true), neg = ClipHalfPlane(sq, 4, 0, 1, 0, false);
    EXPECT_TRUE(pos.empty());
    EXPECT_FLOAT_EQ(PolygonArea(neg), 16);
}

TEST(CPCubist, RectangleTracesToFourCorners) {
    const int W = 12, H = 9;
    std::vector<int32_t> comp(size_t(W) * H, 0);
    for (int y = 2; y <= 6; ++y)
        for (int x = 3; x <= 9; ++x) comp[size_t(y) * W + x] = 1;
    const auto o = TraceComponentOutline(comp.data(), W, H, 1, 3, 2, 0.5f);
    ASSERT_EQ(o.size(), 4u);
    const TPointF want[4] = {{3, 2}, {10, 2}, {10, 7}, {3, 7}};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(o[size_t(i)].X == want[i].X && o[size_t(i)].Y == want[i].Y) << i;
    EXPECT_FLOAT_EQ(PolygonArea(o), 35);
    // An L shape keeps its six corners; a single pixel its four.
    comp.assign(comp.size(), 0);
    for (int y = 1; y <= 7; ++y)
        for (int x = 1; x <= (y >= 5 ? 8 : 3); ++x) comp[size_t(y) * W + x] = 2;
    EXPECT_EQ(TraceComponentOutline(comp.data(), W, H, 2, 1, 1, 0.5f).size(), 6u);
    comp.assign(comp.size(), 0);
    comp[size_t(4) * W + 4] = 3;
    EXPECT_EQ(TraceComponentOutline(comp.data(), W, H, 3, 4, 4, 0.1f).size(), 4u);
    // A tolerance wider than the rectangle leaves two points: no outline.
    EXPECT_TRUE(TraceComponentOutline(comp.data(), W, H, 3, 4, 4, 5).empty());
}

TEST(CPCubist, ShapePiecesAddUpToThePlane) {
    const int W = 90, H = 70;
    TCubistRig r(W, H, [](int, int) { return 0; }, [](TCPStyle& s) { s.Facets = 4, s.FacetSpread = 20; });
    r.P->WantShapes = true;
    r.Run();
    const auto& sh = r.P->Shapes;
    ASSERT_GT(sh.size(), 2u);
    // The cut pieces of the plane polygon come last; they tile it exactly.
    double suffix = 0;
    size_t k = sh.size();
    while (k > 0 && suffix < W * H - 0.5) suffix += PolygonArea(sh[--k].Pts);
    EXPECT_NEAR(suffix, W * H, 0.05);
    EXPECT_GT(sh.size() - k, 1u);  // the lines did cut it
    // The facet pieces before them cover the picture too (traced at half a pixel).
    double prefix = 0;
    for (size_t i = 0; i < k; ++i) prefix += PolygonArea(sh[i].Pts);
    EXPECT_NEAR(prefix, W * H, 0.03 * W * H);
    for (const TCPShape& s : sh) {
        EXPECT_GE(s.Pts.size(), 3u);
        bool inPalette = false;
        for (int i = 0; i < r.P->St.PaletteCount; ++i) inPalette |= r.P->St.Palette[i] == s.Color;
        EXPECT_TRUE(inPalette);
    }
    // Without the request no shapes are made.
    TCubistRig q(W, H, [](int, int) { return 0; }, [](TCPStyle& s) { s.Facets = 4; });
    q.Run();
    EXPECT_TRUE(q.P->Shapes.empty());
}

TEST(CPCubist, ContrastingFeaturesAreDrawnOnlyWhenTheyDiffer) {
    // A plane with a small dark blot in its middle; the finer segmentation labels the blot.
    const int W = 80, H = 60;
    auto run = [&](uint8_t blot) {
        TCPStyle st = NeutralStyle();
        st.Cubist = 0.01f, st.CubistTol = 1, st.PlaneMin = 4;
        static const uint32_t pal[3] = {0x202020, 0xD0D0D0, 0x808080};
        CPSetPalette(st, pal, 3);
        const TOPImage img = Picture(W, H, [&](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
            r = g = b = (x >= 36 && x < 44 && y >= 26 && y < 34) ? blot : 208;
        });
        auto P = Make(img, st, 1, true);
        P->U = 1;
        const size_t n = size_t(W) * H;
        TPlane<int32_t> lb(n, 0), lf(n, 0);
        for (int c = 0; c < 3; ++c) {
            P->Src[c].resize(n);
            P->Scene[c].assign(n, 0);
            for (size_t j = 0; j < n; ++j) P->Src[c][j] = float(img.Px[3 * j + 2 - c]) / 255.0f;
        }
        for (int y = 26; y < 34; ++y)
            for (int x = 36; x < 44; ++x) lf[size_t(y) * W + x] = 1;
        P->BuildCubist(lb, 1, lf);
        return std::pair(P->Scene[0][size_t(30) * W + 40], P->Scene[0][size_t(5) * W + 5]);
    };
    const auto [dark, around] = run(30);
    EXPECT_NEAR(around, 0xD0 / 255.0f, 1e-6);
    EXPECT_NEAR(dark, 0x20 / 255.0f, 1e-6);
    const auto [faint, around2] = run(200);  // too close in lightness: not drawn
    EXPECT_EQ(faint, around2);
}

}  // namespace
