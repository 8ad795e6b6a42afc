#include "effects/drawing/U_PencilSketch2.h"
#include "core/U_RunRandom.h"
#include "gfx/Canvas.h"
#include "platform/ThreadPool.h"
#include "tests/effects/photo/PhotoTestSupport.h"

using namespace phototest;

namespace {

gfx::SurfacePtr RunAt(const gfx::ImagePtr& src, int p1, int p2, int p3, int p4, int p5, bool preview = true,
                    uint32_t seed = 7) {
    RunRandom().SetSeed(seed);
    return RunEffect(Pencil6, src, p1, p2, p3, p4, p5, preview);
}

bool Same(gfx::Surface& a, gfx::Surface& b) {
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

}  // namespace

TEST(PencilSketch2, SettingsAndIterationCounts) {
    const TPencil6Settings d = Pencil6Settings(10, 40, 30, 0, 30);
    EXPECT_EQ(d.MaxLen, 45);
    EXPECT_EQ(d.MinLen, 10);
    EXPECT_EQ(d.Maxi, 700);
    EXPECT_EQ(d.Q, 75);
    EXPECT_EQ(Pencil6Settings(0, 0, 0, 0, 100).Q, 250);
    // P1 above P2 + 5 is limited to it.
    EXPECT_EQ(Pencil6Settings(90, 40, 30, 0, 30).MinLen, 45);
    EXPECT_EQ(Pencil6LastIteration(d, 1200, 800, true), 700);
    EXPECT_EQ(Pencil6LastIteration(d, 1200, 800, false), 16801);  // 24 x 700 + 1
    EXPECT_EQ(Pencil6LastIteration(d, 100, 100, false), 176);     // round(175) + 1
}

TEST(PencilSketch2, BatchAndCandidateTable) {
    struct Case { int i, maxi, Q, batches, candidates; };
    const Case cases[] = {
        {0, 700, 75, 26, 36 / 4 + 1},    // pc 0: 26 batches, B = 110 div 3, quartered
        {35, 700, 75, 26, 105 / 3 + 1},  // pc 5: still 26 batches, no longer quartered
        {70, 700, 75, 1, 100 / 3 + 1},   // pc 10: A = 70 x 4 div 700 = 0
        {700, 700, 75, 5, 10 / 3 + 1},   // the last iteration
        {350, 700, 0, 3, 60 / 6 + 1},    // P5 = 0: B = (110 - pc) div 6
        {350, 700, 250, 3, 60 * 9 + 1},  // P5 = 100: B = (110 - pc) x 9
        {350, 700, 128, 3, 60 * 1 + 1},  // just above 127
        {350, 700, 127, 3, 60 + 1},      // (128 - 127) div 25 + 1 = 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pencil6Batches(c.i, c.maxi), c.batches) << c.i << " " << c.Q;
        EXPECT_EQ(Pencil6Candidates(c.i, c.maxi, c.Q), c.candidates) << c.i << " " << c.Q;
    }
}

TEST(PencilSketch2, BresenhamLines) {
    struct Case { int x0, y0, x1, y1; std::vector<TPoint2i> pts; };
    const Case cases[] = {
        {3, 3, 3, 3, {{3, 3}}},
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {2, 2, 0, 0, {{2, 2}, {1, 1}, {0, 0}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {5, 1, 0, 3, {{5, 1}, {4, 1}, {3, 2}, {2, 2}, {1, 3}, {0, 3}}},
    };
    std::vector<TPoint2i> pts;
    for (const Case& c : cases) {
        Pencil6Line(c.x0, c.y0, c.x1, c.y1, pts);
        ASSERT_EQ(pts.size(), c.pts.size()) << c.x1 << "," << c.y1;
        for (size_t k = 0; k < pts.size(); ++k) {
            EXPECT_EQ(pts[k].X, c.pts[k].X) << k;
            EXPECT_EQ(pts[k].Y, c.pts[k].Y) << k;
        }
    }
    Pencil6Line(0, 0, 2001, 5, pts);
    EXPECT_TRUE(pts.empty());
    Pencil6Line(0, 0, 2000, 5, pts);
    EXPECT_EQ(pts.size(), 2001u);
}

// The gain routine (eight points at a time) against the rule point by point, for strokes from one
// point to well past a group of eight, over cells of every kind: opaque and not, greys on both
// sides of the target, tones from black to white.
TEST(PencilSketch2, StrokeGainFollowsTheRule) {
    const int W = 37, H = 29;
    TRandom rng(11);
    std::vector<uint32_t> cells(size_t(W) * H);
    for (uint32_t& c : cells) c = uint32_t(rng.Int(256)) | uint32_t(rng.Int(256)) << 8 | (rng.Int(4) != 0 ? 0x10000u : 0u);
    cells[0] = 255 | 255 << 8;  // a transparent pixel: white, no weight
    for (int N : {1, 2, 7, 8, 9, 15, 16, 17, 24, 33, 47}) {
        std::vector<TPoint2i> pts(static_cast<size_t>(N));
        std::vector<uint8_t> weights(static_cast<size_t>(N));
        for (int tone : {0, 1, 128, 254, 255}) {
            for (int k = 0; k < N; ++k) {
                pts[size_t(k)] = {rng.Int(W), rng.Int(H)};
                weights[size_t(k)] = uint8_t(N == 1 ? 0 : std::min(std::abs(k - N / 2) * 384 / (N - 1), 255));
            }
            if (tone == 0) pts[0] = {0, 0};
            int64_t want = 0;
            for (int k = 0; k < N; ++k) {
                const uint32_t c = cells[size_t(pts[size_t(k)].Y) * W + size_t(pts[size_t(k)].X)];
                const int t = int(c & 255), grey = int((c >> 8) & 255), g = weights[size_t(k)];
                const int trial = (c & 0x10000u) ? ((255 - g) * tone + g * grey) / 255 : grey;
                want += std::abs(trial - t) - std::abs(grey - t);
            }
            EXPECT_EQ(Pencil6StrokeGain(cells.data(), W, pts.data(), N, weights.data(), tone), want) << N << " " << tone;
        }
    }
}

TEST(PencilSketch2, PicturesBelowThreePixelsReturnUntouched) {
    for (const auto& [w, h] : {std::pair{2, 2}, std::pair{2, 40}, std::pair{40, 2}, std::pair{1, 1}}) {
        const gfx::ImagePtr src = MakeScene(w, h);
        gfx::SurfacePtr out = gfx::Surface::MakeRaster(w, h);
        out->canvas().clear(0xFF123456u);
        out->canvas().flush();
        Pencil6(src, *out, 10, 40, 30, 0, 30, false);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(At(*out, x, y), 0xFF123456u) << w << "x" << h;
    }
    // Three pixels are enough.
    const gfx::SurfacePtr s = RunAt(MakeScene(3, 3), 10, 40, 0, 0, 30);
    EXPECT_EQ(A(At(*s, 1, 1)), 255);
}

TEST(PencilSketch2, WhitePageStaysWhiteAndSceneIsDrawn) {
    const gfx::SurfacePtr white = RunAt(MakeImage(60, 40, [](int, int) { return Px(255, 255, 255); }), 10, 40, 5, 0, 30);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) ASSERT_EQ(At(*white, x, y), 0xFFFFFFFFu);
    const gfx::SurfacePtr scene = RunAt(MakeScene(60, 40), 10, 40, 5, 0, 30);
    int grey = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const uint32_t p = At(*scene, x, y);
            ASSERT_EQ(R(p), G(p));
            ASSERT_EQ(G(p), B(p));
            grey += G(p) < 250;
        }
    EXPECT_GT(grey, 200);
}

TEST(PencilSketch2, FixedSeedRepeatsTheDrawing) {
    const gfx::ImagePtr src = MakeScene(70, 50);
    const gfx::SurfacePtr a = RunAt(src, 10, 40, 5, 40, 30, false, 11);
    const gfx::SurfacePtr b = RunAt(src, 10, 40, 5, 40, 30, false, 11);
    const gfx::SurfacePtr c = RunAt(src, 10, 40, 5, 40, 30, false, 12);
    EXPECT_TRUE(Same(*a, *b));
    EXPECT_FALSE(Same(*a, *c));
}

TEST(PencilSketch2, Transparency) {
    // Transparent from the first pixel: transparent where the source is.
    const gfx::ImagePtr alpha = MakeSceneWithAlpha(60, 40);
    for (int p4 : {0, 100}) {
        const gfx::SurfacePtr s = RunAt(alpha, 10, 40, 5, p4, 30);
        EXPECT_TRUE(PremulValid(*s)) << p4;
        if (p4 == 0) EXPECT_EQ(At(*s, 30, 2), 0u);
        EXPECT_EQ(A(At(*s, 30, 35)), 255);
    }
    // The first 2001 pixels opaque: transparent parts further down stay white.
    const gfx::ImagePtr late = MakeImage(60, 60, [](int x, int y) { return y >= 50 ? 0u : Px(90 + x, 80, 70); });
    const gfx::SurfacePtr s = RunAt(late, 10, 40, 5, 0, 30);
    EXPECT_EQ(At(*s, 30, 55), 0xFFFFFFFFu);
}

// Candidates are worked out ahead in windows, in parallel, and weighed again (or the window
// dropped) where a stroke committed since wrote a cell they read. The pictures are those of
// drawing every candidate afresh, as one worker does, pinned from that serial loop, for any
// worker count. On 24 x 16 nearly every stroke crosses the candidates ahead; on 400 x 300 with
// short strokes few do; the full runs at 320 x 240 and 160 x 120 (long strokes) fill windows of
// many chunks.
TEST(PencilSketch2, KeptCandidatesGiveTheFreshlyDrawnPicture) {
    struct Case { int w, h, p1, p2, p3; bool preview; uint64_t digest; uint32_t seed = 5; };
    const Case cases[] = {
        {24, 16, 10, 40, 5, false, 0x0d4e175e25bc8a8aull},
        {400, 300, 0, 0, 0, true, 0x3fb92dbdd9a35a60ull},
        {320, 240, 10, 40, 30, false, 0xa91ecdf739c890d6ull},
        {160, 120, 20, 80, 0, false, 0xb6758b6303f3e1f0ull},
        // Pictures large enough for coarse tiles of 16 and 32 pixels in front of the tiles.
        {1024, 512, 0, 0, 0, true, 0xd01224ffd29cc7a4ull},
        {2048, 1024, 10, 40, 30, true, 0x8dcccfb0a0dce516ull},
        // A full run on coarse tiles of 16 pixels: strokes mostly within two of them a side.
        {1024, 512, 10, 40, 30, false, 0xb2a7ed0af066c157ull},
        // Candidates of three tries and more that a stroke since meets only at a later try before
        // the chosen one.
        {1024, 768, 10, 40, 30, false, 0xcf14023dbbb2950full, 2},
        // Converged tiny pictures, where a candidate's tries outrun a window's draws.
        {3, 3, 10, 40, 0, true, 0x48e935b77480fd95ull},
        {5, 4, 10, 40, 30, false, 0x501efc94f1c09be3ull},
        // Strokes of 80 points and more, each through many tiles and coarse tiles.
        {800, 600, 80, 95, 0, false, 0xd2b798ca008afc0bull},
    };
    for (const Case& c : cases) {
        for (int workers : {1, 2, 3, 8}) {
            platform::PoolLimitScope limit(workers);
            const gfx::SurfacePtr s = RunAt(MakeScene(c.w, c.h), c.p1, c.p2, c.p3, 0, 30, c.preview, c.seed);
            const uint64_t h = RowsDigest(*s, c.w, c.h);
            EXPECT_EQ(h, c.digest) << c.w << "x" << c.h << " at " << workers << " workers: 0x" << std::hex << h;
        }
    }
}

// With a host, a full run shows the drawing so far every few iterations (its clock here moves
// 100 ms a look), which writes the strokes committed so far while the candidates worked out before
// them are still in use: the pictures stay those of the serial loop.
TEST(PencilSketch2, PicturesShownMidRunLeaveTheDrawingAsItWas) {
    struct Case { int w, h, p1, p2, p3; uint64_t digest; };
    const Case cases[] = {
        {320, 240, 10, 40, 30, 0xa91ecdf739c890d6ull},
        {160, 120, 20, 80, 0, 0xb6758b6303f3e1f0ull},
    };
    for (const Case& c : cases) {
        for (int workers : {2, 3, 8}) {
            RecordingHost host;
            platform::PoolLimitScope limit(workers);
            const gfx::SurfacePtr s = RunAt(MakeScene(c.w, c.h), c.p1, c.p2, c.p3, 0, 30, false, 5);
            const uint64_t h = RowsDigest(*s, c.w, c.h);
            EXPECT_EQ(h, c.digest) << c.w << "x" << c.h << " at " << workers << " workers: 0x" << std::hex << h;
        }
    }
}

// A source whose rows have a gap between them (an image over a caller's buffer) gives the picture
// of the same pixels in rows without one.
TEST(PencilSketch2, SourceRowsWithAGapBetweenThem) {
    const int w = 90, h = 70;
    const gfx::ImagePtr tight = MakeScene(w, h);
    const size_t stride = size_t(w) * 4 + 12;
    std::vector<uint8_t> buf(stride * size_t(h), 0xAB);  // the gaps hold what no pixel does
    for (int y = 0; y < h; ++y) std::memcpy(buf.data() + size_t(y) * stride, tight->row(y), size_t(w) * 4);
    const gfx::ImagePtr gapped = gfx::Image::WrapPixels(w, h, buf.data(), stride);
    ASSERT_TRUE(gapped);
    for (int workers : {1, 3}) {
        platform::PoolLimitScope limit(workers);
        const gfx::SurfacePtr a = RunAt(tight, 10, 40, 5, 40, 30, false);
        const gfx::SurfacePtr b = RunAt(gapped, 10, 40, 5, 40, 30, false);
        EXPECT_TRUE(Same(*a, *b)) << workers;
    }
}

// Full-contrast diagonal edges have the longest direction lengths (up to 40), which set how long
// their strokes may be: a full run over diagonal stripes, for any worker count.
TEST(PencilSketch2, StrongestEdgesKeepTheirFullLength) {
    const int w = 160, h = 120;
    const gfx::ImagePtr src = MakeImage(w, h, [](int x, int y) { return (x + y) / 6 % 2 ? Px(0, 0, 0) : Px(255, 255, 255); });
    for (int workers : {1, 2, 3, 8}) {
        platform::PoolLimitScope limit(workers);
        const gfx::SurfacePtr s = RunAt(src, 10, 40, 30, 0, 30, false, 5);
        const uint64_t d = RowsDigest(*s, w, h);
        EXPECT_EQ(d, 0x34ea281fd95115e8ull) << workers << " workers: 0x" << std::hex << d;
    }
}
