// Every banded routine of the classic painter gives the same bits for team sizes 1, 2 and 8,
// on both sides of the band thresholds of the box passes.
#include "painters/U_CPPlaneMap.h"
#include "painters/U_CPResample.h"
#include "painters/U_CPToolkit.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <random>

namespace {

// A team of exactly n members (threads plus the caller), whatever the machine's processors.
std::unique_ptr<TOPTeam> TeamOf(int n) { return std::make_unique<TOPTeam>(WorkerCount() - n); }

struct Teams {
    std::unique_ptr<TOPTeam> t1 = TeamOf(1), t2 = TeamOf(2), t8 = TeamOf(8);
    TOPTeam* Get(int i) const { return i == 0 ? nullptr : i == 1 ? t1.get() : i == 2 ? t2.get() : t8.get(); }
};

// A picture with edges, gradients and noise, so that every path of the routines is taken.
TCPPlane TestPlane(int W, int H, int seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.08f, 0.08f);
    TCPPlane p(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = (x * 3 > W * (seed % 3 + 1)) ? 0.8f : 0.2f;
            v += 0.3f * std::sin(0.07f * float(x + seed) + 0.05f * float(y));
            if ((x - W / 2) * (x - W / 2) + (y - H / 3) * (y - H / 3) < W * H / 20) v = 0.05f;
            p[size_t(y) * W + x] = std::clamp(v + u(rng), 0.0f, 1.0f);
        }
    return p;
}

struct Size {
    int W, H;
};
// 100 x 199 stays on the calling thread, 100 x 200 is banded; 63 columns keep the column pass on
// the calling thread; the last is banded in both directions with uneven bands.
const Size kSizes[] = {{100, 199}, {100, 200}, {63, 400}, {257, 131}};

TEST(CPBands, BoxPassesBandOnlyAboveTheirThresholds) {
    Teams t;
    EXPECT_EQ(t.t8->Size(), 8);
    EXPECT_EQ(t.t2->Size(), 2);
    EXPECT_EQ(BoxBlurHBands(100, 199, t.t8.get()), 1);
    EXPECT_EQ(BoxBlurHBands(100, 200, t.t8.get()), 16);
    EXPECT_EQ(BoxBlurHBands(100, 200, t.t2.get()), 4);
    EXPECT_EQ(BoxBlurHBands(100, 200, t.t1.get()), 1);
    EXPECT_EQ(BoxBlurVBands(63, 400, t.t8.get()), 1);
    EXPECT_EQ(BoxBlurVBands(64, 400, t.t8.get()), 2);
    EXPECT_EQ(BoxBlurVBands(100, 200, t.t8.get()), 3);
    EXPECT_EQ(BoxBlurVBands(1000, 200, t.t8.get()), 16);
}

TEST(CPBands, BoxAndGaussBlursAreBitIdenticalForEveryTeamSize) {
    Teams t;
    for (const Size& s : kSizes) {
        const TCPPlane src = TestPlane(s.W, s.H, 1);
        TCPPlane ref[3];
        for (int i = 0; i < 4; ++i) {
            TCPPlane h(src.size()), v(src.size());
            BoxBlurH(src.data(), h.data(), s.W, s.H, 3, t.Get(i));
            BoxBlurV(src.data(), v.data(), s.W, s.H, 5, t.Get(i));
            TCPPlane g = GaussBlurred(src, s.W, s.H, 4.5f, t.Get(i));
            if (i == 0) {
                ref[0] = h;
                ref[1] = v;
                ref[2] = g;
                continue;
            }
            EXPECT_EQ(h, ref[0]) << s.W << "x" << s.H << " team " << i;
            EXPECT_EQ(v, ref[1]) << s.W << "x" << s.H << " team " << i;
            EXPECT_EQ(g, ref[2]) << s.W << "x" << s.H << " team " << i;
        }
    }
}

// With a team the passes of GaussBlur run in rounds of row blocks and column bands; without one
// they run on the calling thread (CPGauss checks those bits against the two-plane passes). Every
// team size must give the same bits, also where the passes overlap for many rounds (tall planes) and where a large radius
// makes them run one after the other (the wide plane).
TEST(CPBands, GaussBlurGivesTheSameBitsForEveryTeamSize) {
    Teams t;
    struct Case {
        int W, H;
        float sigma;
    };
    const Case cases[] = {{100, 200, 2.0f}, {257, 131, 4.5f}, {63, 400, 9.0f}, {300, 700, 2.0f}, {2100, 40, 200.0f}};
    for (const Case& c : cases) {
        const TCPPlane src = TestPlane(c.W, c.H, 5);
        const TCPPlane ref = GaussBlurred(src, c.W, c.H, c.sigma, nullptr);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(GaussBlurred(src, c.W, c.H, c.sigma, t.Get(i)), ref) << c.W << "x" << c.H << " sigma " << c.sigma << " team " << i;
    }
}

// Teams of two, three and four, whose members own different shares of the column bands: planes
// where the row window reaches over several bands, where rows are left below the last block of 16,
// widths that are no multiple of 8, and a plane of fewer bands than members.
TEST(CPBands, GaussBlurOnSmallTeamsGivesTheSerialBits) {
    struct Case {
        int W, H;
        float sigma;
    };
    const Case cases[] = {{203, 333, 2.0f}, {130, 97, 40.0f}, {1001, 150, 7.0f}, {64, 250, 3.0f}, {517, 61, 90.0f}};
    std::unique_ptr<TOPTeam> teams[] = {TeamOf(2), TeamOf(3), TeamOf(4)};
    for (const Case& c : cases) {
        const TCPPlane src = TestPlane(c.W, c.H, 9);
        const TCPPlane ref = GaussBlurred(src, c.W, c.H, c.sigma, nullptr);
        for (const auto& team : teams)
            EXPECT_EQ(GaussBlurred(src, c.W, c.H, c.sigma, team.get()), ref)
                << c.W << "x" << c.H << " sigma " << c.sigma << " team " << team->Size();
    }
}

TEST(CPBands, DomainTransformAndPlaneMapAreBitIdenticalForEveryTeamSize) {
    Teams t;
    for (const Size& s : kSizes) {
        const TCPPlane r = TestPlane(s.W, s.H, 2), g = TestPlane(s.W, s.H, 3), b = TestPlane(s.W, s.H, 4);
        std::vector<TCPPlane> ref;
        TPlaneMap refMap;
        for (int i = 0; i < 4; ++i) {
            std::vector<TCPPlane> pl = {r, g, b};
            DomainTransform(pl, s.W, s.H, 9.0f, 0.2f, t.Get(i));
            const float* src[3] = {r.data(), g.data(), b.data()};
            TPlaneMap m;
            BuildPlaneMap(src, s.W, s.H, 9.0f, 12.0f, 100.0f, 4.0f, 6.0f, t.Get(i), m, s.W * 0.4f, s.H * 0.5f,
                          0.5f * std::hypot(float(s.W), float(s.H)), 2.0f);
            if (i == 0) {
                ref = pl;
                refMap = m;
                EXPECT_GT(m.Count, 1);
                continue;
            }
            for (int c = 0; c < 3; ++c) EXPECT_EQ(pl[c], ref[c]) << s.W << "x" << s.H << " team " << i;
            EXPECT_EQ(m.Count, refMap.Count);
            EXPECT_EQ(m.Labels, refMap.Labels) << s.W << "x" << s.H << " team " << i;
            EXPECT_EQ(m.Means, refMap.Means);
        }
    }
}

TEST(CPBands, UpsamplingIsBitIdenticalForEveryTeamSize) {
    Teams t;
    const int AW = 37, AH = 23;
    const TCPPlane p = TestPlane(AW, AH, 5);
    TCPPlane c(p.size()), sn(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        c[i] = std::cos(6.0f * p[i]);
        sn[i] = std::sin(6.0f * p[i]);
    }
    std::vector<uint8_t> refB, refD;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> b = UpsampleBytes(p.data(), AW, AH, 301, 203, 1.2f, t.Get(i));
        const std::vector<uint8_t> d = UpsampleDir(c.data(), sn.data(), AW, AH, 301, 203, t.Get(i));
        if (i == 0) {
            refB = b;
            refD = d;
            continue;
        }
        EXPECT_EQ(b, refB) << "team " << i;
        EXPECT_EQ(d, refD) << "team " << i;
    }
}

}  // namespace
