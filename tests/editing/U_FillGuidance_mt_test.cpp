#include "editing/U_FillGuidance.h"
#include "EraserFixtures.h"
#include "platform/ThreadPool.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace qltest;

namespace {

template <class V>
bool SameBits(const V& a, const V& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// Every guidance map of one picture, as raw words.
struct TMaps {
    std::vector<float> axes, membrane;
    TPlane<float> rare;
    TBytes p0, lab;
    bool split = false;
};

TMaps Guidance(const TPixels& p, const TBytes& hole, int W, int H) {
    const int b = HoleWidth(hole, W, H);
    TMaps m;
    m.rare = RarityMap(p.data(), hole.data(), W, H, b);
    TRegionSplit s;
    m.split = Regions(p.data(), hole.data(), W, H, b, nullptr, s);
    m.p0 = s.P0, m.lab = s.Lab;
    for (int level : {0, 1}) {
        const auto ax = SearchAxes(level, hole.data(), W, H, b);
        for (const TAxis& a : ax) m.axes.insert(m.axes.end(), {a.X, a.Y, a.K});
    }
    // Guidance that is not a gradient, so the solver has work in every channel.
    std::vector<float> g(p.size()), v[3];
    for (size_t i = 0; i < g.size(); ++i) g[i] = float(int(p[i] % 17) - 8) / 4.f;
    for (int c = 0; c < 3; ++c) {
        v[c].resize(p.size());
        for (size_t i = 0; i < p.size(); ++i) v[c][i] = hole[i] ? 0.f : float((p[i] >> (8 * c)) & 255);
    }
    const float* gp[3] = {g.data(), g.data(), g.data()};
    float* vp[3] = {v[0].data(), v[1].data(), v[2].data()};
    SolveMembrane(hole.data(), W, H, gp, gp, vp, b);
    for (const auto& c : v) m.membrane.insert(m.membrane.end(), c.begin(), c.end());
    return m;
}

}  // namespace

// The maps are built by rows and column blocks on the pool; their bits must not depend on how many
// threads share the work. A textured horizon so that the region split is taken.
TEST(FillGuidanceThreads, SameMapsForEveryThreadCount) {
    const int W = 320, H = 240;
    const TPixels p = MakePixels(W, H, [](int x, int y) {
        const int n = (x * 13 + y * 7) % 23;
        return y < 120 ? Rgb(110 + n, 160 + n, 230) : Rgb(50 + n, 120 + n / 2, 40 + n);
    });
    const TBytes hole = Disc(W, H, 160, 120, 36);
    TMaps first;
    for (int threads : {1, 2, 8}) {
        platform::PoolLimitScope limit(threads);
        const TMaps m = Guidance(p, hole, W, H);
        if (threads == 1) {
            ASSERT_TRUE(m.split);
            first = m;
            continue;
        }
        EXPECT_EQ(m.split, first.split) << threads << " threads";
        EXPECT_TRUE(SameBits(m.rare, first.rare)) << threads << " threads";
        EXPECT_TRUE(SameBits(m.p0, first.p0)) << threads << " threads";
        EXPECT_TRUE(SameBits(m.lab, first.lab)) << threads << " threads";
        EXPECT_TRUE(SameBits(m.axes, first.axes)) << threads << " threads";
        EXPECT_TRUE(SameBits(m.membrane, first.membrane)) << threads << " threads";
    }
}

// The distances start from rows filled on the pool: the same planes at every thread count, on an
// odd size with the hole on the window's edge and scattered over it.
TEST(FillGuidanceThreads, SameChamferDistancesForEveryThreadCount) {
    const int W = 301, H = 257;
    uint32_t seed = 99;
    const TBytes hole = MakeMask(W, H, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        return (x - 280) * (x - 280) + (y - 40) * (y - 40) < 900 || int(seed >> 24) % 251 == 0;
    });
    std::vector<TPlane<int>> first;
    for (int threads : {1, 2, 3, 8}) {
        platform::PoolLimitScope limit(threads);
        const std::vector<TPlane<int>> d = {ChamferDistance(hole.data(), W, H, false),
                                            ChamferDistance(hole.data(), W, H, true, 2, 3),
                                            ChamferDistanceWithin(hole.data(), W, H, 36)};
        if (first.empty()) first = d;
        for (size_t k = 0; k < d.size(); ++k) EXPECT_TRUE(SameBits(d[k], first[k])) << threads << " threads, plane " << k;
    }
}

// Large masks run a channel's sweeps pipelined on the pool, each sweep a few strips behind the one
// before: the bits must be those of one thread, for one channel and for three (one of them without
// guidance), on a slanted band with gaps that touches the picture's left and lower edges and on a
// ring with a column cut out.
TEST(FillGuidanceThreads, SameMembraneForEveryThreadCount) {
    const int W = 263, H = 211;
    const TBytes band = MakeMask(W, H, [](int x, int y) { return std::abs(x - y / 2 - 20) < 70 && (x * 5 + y) % 13 != 0; });
    const TBytes ring = MakeMask(W, H, [](int x, int y) {
        const int d = (x - 130) * (x - 130) + (y - 100) * (y - 100);
        return d > 900 && d < 9000 && x != 131;
    });
    for (const TBytes* mask : {&band, &ring})
        for (int channels : {1, 3}) {
            std::vector<float> first;
            for (int threads : {1, 2, 3, 8}) {
                platform::PoolLimitScope limit(threads);
                std::vector<float> v[3], gx[3], gy[3];
                for (int k = 0; k < 3; ++k) {
                    v[k].resize(size_t(W) * H), gx[k].resize(v[k].size()), gy[k].resize(v[k].size());
                    for (size_t i = 0; i < v[k].size(); ++i) {
                        const int x = int(i % W), y = int(i / W);
                        v[k][i] = float((x * 7 + y * 3 + k) % 23) / 3.f;
                        gx[k][i] = float((x * x + k) % 9) / 4.f - 1.f;
                        gy[k][i] = float((y * 3 + x + k) % 7) / 2.f - 1.5f;
                    }
                }
                const float* gxp[3] = {gx[0].data(), gx[1].data(), nullptr};
                const float* gyp[3] = {gy[0].data(), nullptr, nullptr};
                float* vp[3] = {v[0].data(), channels == 3 ? v[1].data() : nullptr, channels == 3 ? v[2].data() : nullptr};
                SolveMembrane(mask->data(), W, H, gxp, gyp, vp, 60);
                std::vector<float> all;
                for (const auto& c : v) all.insert(all.end(), c.begin(), c.end());
                if (first.empty()) first = all;
                EXPECT_TRUE(SameBits(all, first)) << threads << " threads, " << channels << " channels";
            }
        }
}
