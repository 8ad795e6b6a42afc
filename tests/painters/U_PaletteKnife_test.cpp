// The palette knife engine: tiny pictures pass through, the vector quads are the strokes it
// painted, in order and at full resolution, and the painting follows the picture.
#include "painters/U_PaletteKnife.h"
#include "tests/painters/PainterTestPictures.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct TQuadRec {
    std::vector<QPointF> Pts;
    uint32_t Color;
};

// A knife that paints its full colour over its whole rectangle.
TOPBrush SolidKnife() {
    TOPBrush b;
    b.W = 40;
    b.H = 12;
    b.Px.assign(size_t(40 * 12 * 4), 0);
    for (size_t i = 3; i < b.Px.size(); i += 4) b.Px[i] = 255;
    return b;
}

// The scene with a fixed speckle, so the working copy has few exactly flat stretches.
TOPImage SpeckledScene(int w, int h) {
    TOPImage img = PainterScene(w, h);
    uint32_t r = 12345;
    for (uint8_t& v : img.Px) {
        r = r * 1103515245u + 12345u;
        v = uint8_t(std::clamp(int(v) + int((r >> 16) % 41) - 20, 0, 255));
    }
    return img;
}

uint64_t Fnv(uint64_t d, const void* p, size_t n) {
    for (const auto *b = static_cast<const uint8_t*>(p), *e = b + n; b < e; ++b) d = (d ^ *b) * 1099511628211ull;
    return d;
}

double MeanAbsDiff(const TOPImage& a, const TOPImage& b) {
    double d = 0;
    for (size_t i = 0; i < a.Px.size(); ++i) d += std::abs(int(a.Px[i]) - int(b.Px[i]));
    return d / double(a.Px.size());
}

// Err3 as the engine weighs a pixel: the mean of the squared channel differences, rounded down.
int64_t Err3(uint32_t a, uint32_t b) {
    int64_t e = 0;
    for (int k = 0; k < 24; k += 8) {
        const int d = int((a >> k) & 0xFF) - int((b >> k) & 0xFF);
        e += d * d;
    }
    return e / 3;
}

}  // namespace

TEST(OldPainting4, UnderTwentyEightPixelsAnExactCopy) {
    for (auto [w, h] : {std::pair{27, 80}, {80, 27}}) {
        const TOPImage src = PainterScene(w, h);
        TOPImage dst;
        int calls = 0;
        OldPainting4(src, dst, 20, 80, 25, 0, 30, [&](int, const TOPImage&) { ++calls; }, {},
                     [&](const std::vector<QPointF>&, uint32_t) { ++calls; });
        EXPECT_EQ(dst.W, w);
        EXPECT_EQ(dst.H, h);
        EXPECT_EQ(dst.Px, src.Px);
        EXPECT_EQ(calls, 0);
    }
}

TEST(OldPainting4, SinkGetsEveryPaintedStrokeInOrderAtFullResolution) {
    const int W = 150, H = 110;
    const TOPImage src = PainterScene(W, H);
    std::vector<TQuadRec> quads;
    TOPImage dst;
    OldPainting4(src, dst, 20, 80, 25, 0, 30, {}, {SolidKnife()},
                 [&](const std::vector<QPointF>& p, uint32_t c) { quads.push_back({p, c}); });
    ASSERT_EQ(dst.W, W);
    ASSERT_EQ(dst.H, H);
    ASSERT_GT(quads.size(), 20u);
    // With a solid knife and no transparency every stamp is its quad filled flat: replaying the
    // quads in the order received rebuilds the painting; the reverse order does not.
    auto replay = [&](bool reverse) {
        TOPImage img;
        InitOPImage(img, W, H);
        FillOPImage(img, 255);
        for (size_t n = 0; n < quads.size(); ++n) {
            const TQuadRec& q = quads[reverse ? quads.size() - 1 - n : n];
            TQuad c;
            for (int k = 0; k < 4; ++k) c[size_t(k)] = {int(std::lround(q.Pts[size_t(k)].x())), int(std::lround(q.Pts[size_t(k)].y()))};
            FillQuad(img, c, uint8_t(q.Color), uint8_t(q.Color >> 8), uint8_t(q.Color >> 16));
        }
        return img;
    };
    const double forward = MeanAbsDiff(replay(false), dst);
    const double backward = MeanAbsDiff(replay(true), dst);
    EXPECT_LT(forward, 3.0);
    EXPECT_GT(backward, 2 * forward);
    double maxX = 0;
    for (const TQuadRec& q : quads) maxX = std::max(maxX, (q.Pts[0].x() + q.Pts[2].x()) / 2);
    EXPECT_GT(maxX, W / 2) << "centres are full-resolution, not working-copy, pixels";
}

TEST(OldPainting4, FollowsThePictureAndNeedsNoSink) {
    const TOPImage src = PainterScene(160, 120);
    TOPImage a, b;
    int lastPercent = -1, calls = 0;
    bool rising = true;
    OldPainting4(src, a, 20, 80, 25, 0, 30, [&](int p, const TOPImage& pic) {
        rising &= p >= lastPercent && p <= 99;
        lastPercent = p;
        ++calls;
        EXPECT_GE(pic.W, 160);
    }, {}, {});
    OldPainting4(src, b, 20, 80, 25, 0, 30, {}, {}, {});
    EXPECT_EQ(a.Px, b.Px) << "progress and sink do not change the painting";
    EXPECT_TRUE(rising);
    EXPECT_GT(calls, 2);
    TOPImage white;
    InitOPImage(white, 160, 120);
    FillOPImage(white, 255);
    EXPECT_LT(MeanAbsDiff(a, src), 0.5 * MeanAbsDiff(white, src)) << "the strokes approach the picture";
}

TEST(OldPainting4, ZeroIterationsAndCrossedSizesStillPaint) {
    const TOPImage src = PainterScene(120, 90);
    TOPImage dst;
    int quads = 0;
    OldPainting4(src, dst, 200, 10, 0, 0, 30, {}, {}, [&](const std::vector<QPointF>&, uint32_t) { ++quads; });
    EXPECT_GT(quads, 0);
    EXPECT_EQ(dst.W, 120);
}

// Digests of the painting and of the quads handed on, pinned from a plain scalar build: any change
// to the trial, its scoring or the stamping shows here. The cases cover the few and the many
// candidates, flat and speckled pictures, crossed sizes and an imported solid knife.
TEST(OldPainting4, PinnedDigests) {
    struct Case {
        int W, H;
        bool Speckled, Solid;
        int V1, V2, V3, V4, V5;
        uint64_t Picture, Quads;
    };
    const Case cases[] = {
        {150, 110, false, false, 20, 80, 25, 0, 30, 0xcdf8407d5d53c516ull, 0x5ae12120be2c98b7ull},
        {320, 220, false, false, 20, 80, 25, 0, 30, 0x45c301b8ba887308ull, 0x6a515b43d5d3c9a2ull},
        {240, 160, true, false, 20, 80, 10, 100, 255, 0x1378b36537578361ull, 0x036b223246cc815dull},
        {200, 90, false, true, 200, 10, 60, 0, 0, 0x15e84324200c6abbull, 0x41817b651e5a7bc4ull},
        {96, 300, true, true, 5, 140, 40, 30, 90, 0x0274bbd50dd38dfaull, 0x667847c39bf36c6cull},
    };
    for (const Case& c : cases) {
        const TOPImage src = c.Speckled ? SpeckledScene(c.W, c.H) : PainterScene(c.W, c.H);
        std::vector<TOPBrush> brushes;
        if (c.Solid) brushes.push_back(SolidKnife());
        uint64_t quads = 1469598103934665603ull;
        TOPImage dst;
        OldPainting4(src, dst, c.V1, c.V2, c.V3, c.V4, c.V5, {}, brushes, [&](const std::vector<QPointF>& p, uint32_t col) {
            for (const QPointF& q : p) {
                const double xy[2] = {q.x(), q.y()};
                quads = Fnv(quads, xy, sizeof xy);
            }
            quads = Fnv(quads, &col, sizeof col);
        });
        const uint64_t picture = Fnv(1469598103934665603ull, dst.Px.data(), dst.Px.size());
        EXPECT_EQ(picture, c.Picture) << c.W << " x " << c.H;
        EXPECT_EQ(quads, c.Quads) << c.W << " x " << c.H;
    }
}

// The scoring as the plain steps it stands for: fill each quad into the trial canvas, weigh every
// box pixel that then holds its colour, put the box (and the row and column before it) back from
// the painting. Few colours, so pixels outside the quads often hold a candidate's colour too; every
// box width and quad run length up to a few dozen, so the eight-at-once weighing ends at each lane.
// Err and Stale set up as the engine keeps them.
TEST(P4ScoreBand, WeighsAsFillingCountingAndRestoring) {
    constexpr int W = 67, H = 53;
    const uint32_t palette[] = {0x102030u, 0x405060u, 0xFFFFFFu, 0x000000u, 0x7F80FFu};
    uint32_t r = 99;
    auto next = [&r](int n) {
        r = r * 1103515245u + 12345u;
        return int((r >> 8) % uint32_t(n));
    };
    TP4Planes p;
    p.W = W;
    p.H = H;
    const size_t n = size_t(W) * H;
    p.Source.resize(n + kP4Pad);
    p.Dest.resize(n + kP4Pad);
    p.Temp.resize(n + kP4Pad);
    for (size_t i = 0; i < n; ++i) {
        p.Source[i] = next(3) == 0 ? palette[next(5)] : uint32_t(next(1 << 24));
        p.Dest[i] = palette[next(5)];
        p.Temp[i] = next(2) == 0 ? p.Dest[i] : palette[next(5)];
    }
    // Whole stretches of Temp as Dest, so some chunks start unmarked and their put-back is skipped.
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W / 2; ++x) p.Temp[size_t(y) * W + x] = p.Dest[size_t(y) * W + x];
    p.Stale.resize(size_t(P4Chunks(W)) * H);
    P4MarkStale(p, 0, 0, W, H);
    p.Err.resize(n + kP4Pad);
    for (size_t i = 0; i < n; ++i) p.Err[i] = uint16_t(Err3(p.Source[i], p.Dest[i]));
    std::vector<TP4Cand> cands(60);
    for (TP4Cand& c : cands) {
        c.X = next(W + 20) - 10;
        c.Y = next(H + 20) - 10;
        c.lside = 1 + next(45);
        c.sside = 1 + next(c.lside);
        c.Angle = next(360);
        c.Col = palette[next(5)];
        QuadCorners(c.X, c.Y, c.lside, c.sside, c.Angle, c.P, c.minx, c.miny, c.maxx, c.maxy);
        c.minx = std::max(c.minx, 0);
        c.miny = std::max(c.miny, 0);
        c.maxx = std::min(c.maxx, W - 1);
        c.maxy = std::min(c.maxy, H - 1);
    }
    const int N = int(cands.size());

    TOPImage temp;
    InitOPImage(temp, W, H);
    auto put = [&](int x, int y, uint32_t v) { std::memcpy(OPImageRow(temp, y) + size_t(x) * 3, &v, 3); };
    auto get = [&](int x, int y) {
        uint32_t v = 0;
        std::memcpy(&v, OPImageRow(temp, y) + size_t(x) * 3, 3);
        return v;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) put(x, y, p.Temp[size_t(y) * W + x]);
    std::vector<TP4Part> want(cands.size());
    for (int i = 0; i < N; ++i) {
        const TP4Cand& c = cands[size_t(i)];
        FillQuadRows(temp, c.P, c.Col, W, 0, H);
        for (int y = c.miny; y <= c.maxy; ++y)
            for (int x = c.minx; x <= c.maxx; ++x)
                if (get(x, y) == c.Col) {
                    const size_t o = size_t(y) * W + size_t(x);
                    want[size_t(i)].Before += Err3(p.Source[o], p.Dest[o]);
                    want[size_t(i)].After += Err3(p.Source[o], c.Col);
                    ++want[size_t(i)].Cnt;
                }
        for (int y = std::max(c.miny - 1, 0); y <= c.maxy; ++y)
            for (int x = std::max(c.minx - 1, 0); x <= c.maxx; ++x) put(x, y, p.Dest[size_t(y) * W + x]);
    }

    // Whole, and in bands whose parts add up.
    for (int bands : {1, 3}) {
        TP4Planes q = p;
        std::vector<TP4Part> parts(size_t(bands) * N);
        for (int b = 0; b < bands; ++b) P4ScoreBand(cands, N, b * H / bands, (b + 1) * H / bands, q, parts, b * N);
        for (int i = 0; i < N; ++i) {
            TP4Part got;
            for (int b = 0; b < bands; ++b) {
                got.Before += parts[size_t(b * N + i)].Before;
                got.After += parts[size_t(b * N + i)].After;
                got.Cnt += parts[size_t(b * N + i)].Cnt;
            }
            EXPECT_EQ(got.Before, want[size_t(i)].Before) << "candidate " << i << ", " << bands << " bands";
            EXPECT_EQ(got.After, want[size_t(i)].After) << "candidate " << i << ", " << bands << " bands";
            EXPECT_EQ(got.Cnt, want[size_t(i)].Cnt) << "candidate " << i << ", " << bands << " bands";
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                ASSERT_EQ(q.Temp[size_t(y) * W + x], get(x, y)) << x << ", " << y;
                // An unmarked chunk must hold Dest's words, or a later put-back would skip them.
                if (q.Stale[size_t(y) * P4Chunks(W) + x / kP4Chunk] == 0) {
                    ASSERT_EQ(q.Temp[size_t(y) * W + x], q.Dest[size_t(y) * W + x]) << x << ", " << y;
                }
            }
    }
}
