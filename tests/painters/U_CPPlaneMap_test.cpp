#include "painters/U_CPPlaneMap.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

TEST(CPDomainTransform, KeepsAConstantPlane) {
    const int W = 50, H = 30;
    std::vector<TCPPlane> pl = {TCPPlane(W * H, 0.3f), TCPPlane(W * H, 0.7f)};
    DomainTransform(pl, W, H, 12.0f, 0.1f, nullptr);
    for (float v : pl[0]) EXPECT_FLOAT_EQ(v, 0.3f);
    for (float v : pl[1]) EXPECT_FLOAT_EQ(v, 0.7f);
}

TEST(CPDomainTransform, DoesNotMixAcrossAStrongStepButSmoothsNoise) {
    const int W = 80, H = 40;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.02f, 0.02f);
    TCPPlane p(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) p[y * W + x] = (x < W / 2 ? 0.1f : 0.9f) + u(rng);
    std::vector<TCPPlane> pl = {p};
    DomainTransform(pl, W, H, 20.0f, 0.1f, nullptr);
    double devBefore = 0, devAfter = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float want = x < W / 2 ? 0.1f : 0.9f;
            EXPECT_NEAR(pl[0][y * W + x], want, 0.03f) << x << "," << y;  // the sides stay apart
            devBefore += std::fabs(p[y * W + x] - want);
            devAfter += std::fabs(pl[0][y * W + x] - want);
        }
    EXPECT_LT(devAfter, 0.5 * devBefore);  // and the noise on each side is smoothed away
    // A plain smoothing with the same spatial sigma would mix the sides.
    std::vector<TCPPlane> weak = {p};
    DomainTransform(weak, W, H, 20.0f, 100.0f, nullptr);
    EXPECT_GT(weak[0][20 * W + W / 2 - 1], 0.3f);
}

struct Picture {
    int W, H;
    TCPPlane r, g, b;
    const float* src[3];
    Picture(int w, int h) : W(w), H(h), r(w * h), g(w * h), b(w * h) { src[0] = r.data(), src[1] = g.data(), src[2] = b.data(); }
    void Set(int x, int y, float R, float G, float B) {
        r[y * W + x] = R;
        g[y * W + x] = G;
        b[y * W + x] = B;
    }
};

TEST(CPPlaneMap, APictureSmallerThanOneCellIsOnePlaneWithItsMeanColour) {
    Picture p(6, 5);
    double s[3] = {0, 0, 0};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            p.Set(x, y, 0.1f * x, 0.5f, 0.05f * y);
            s[0] += 0.1f * x;
            s[1] += 0.5f;
            s[2] += 0.05f * y;
        }
    TPlaneMap m;
    BuildPlaneMap(p.src, 6, 5, 20.0f, 5.0f, 4.0f, 3.0f, 0.0f, nullptr, m, 3, 2.5f, 4, 0);
    EXPECT_EQ(m.Count, 1);
    for (int32_t l : m.Labels) EXPECT_EQ(l, 0);
    ASSERT_EQ(m.Means.size(), 3u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m.Means[c], s[c] / 30, 1e-6);
}

TEST(CPPlaneMap, AThresholdBelowEveryCostKeepsTheSuperpixels) {
    // Cells of 3 (Cell 1 rounds up to 3) over a 4 x 4 checkerboard of distinct colours: every
    // superpixel differs from its neighbours, nothing merges.
    const int W = 24, H = 24;
    Picture p(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int cx = x / 6, cy = y / 6;
            p.Set(x, y, 0.2f + 0.2f * cx, 0.8f - 0.2f * cy, (cx + cy) % 2 ? 0.9f : 0.1f);
        }
    TPlaneMap m;
    BuildPlaneMap(p.src, W, H, 1.0f, -1.0f, 1.0f, 1.0f, 0.0f, nullptr, m, 12, 12, 17, 0);
    EXPECT_EQ(m.Count, 64);  // 8 x 8 grid of 3-pixel cells, all kept
    TPlaneMap merged;
    BuildPlaneMap(p.src, W, H, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, nullptr, merged, 12, 12, 17, 0);
    EXPECT_EQ(merged.Count, 16);  // same-colour cells merge, the 16 squares stay apart
    for (int l = 0; l < merged.Count; ++l)
        EXPECT_TRUE(std::fabs(merged.Means[3 * l + 2] - 0.1f) < 1e-5 || std::fabs(merged.Means[3 * l + 2] - 0.9f) < 1e-5);
}

TEST(CPPlaneMap, SuperpixelRunsGiveThePlainChoicesInVectorLanes) {
    // Runs of every length up to three vector blocks and a tail, colours on a coarse grid so that
    // distances tie (the earlier candidate keeps a tie), and a repeated candidate.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> q(0, 4);
    for (int n = 1; n <= 13; ++n)
        for (int nc = 1; nc <= 9; ++nc) {
            std::vector<float> L(static_cast<size_t>(n)), A(static_cast<size_t>(n)), B(static_cast<size_t>(n));
            for (int j = 0; j < n; ++j) L[j] = 10.0f * q(rng), A[j] = 5.0f * q(rng) - 10, B[j] = 5.0f * q(rng) - 10;
            std::vector<TPlaneCandidate> c(static_cast<size_t>(nc));
            for (int k = 0; k < nc; ++k)
                c[k] = TPlaneCandidate{10.0 * q(rng), 5.0 * q(rng) - 10, 5.0 * q(rng) - 10, double(3 + q(rng)),
                                       double(q(rng)), 100 + k};
            if (nc > 2) c[2] = TPlaneCandidate{c[0].L, c[0].A, c[0].B, c[0].X, c[0].WY, 200};
            std::vector<float> bv(size_t(n), 1e30f), bp(size_t(n), 1e30f);
            std::vector<int32_t> rv(size_t(n), -1), rp(size_t(n), -1);
            bv[0] = bp[0] = 0;  // already at distance 0: no candidate can beat it
            TryPlaneCandidates(L.data(), A.data(), B.data(), 3, n, c.data(), nc, 0.8, bv.data(), rv.data(), true);
            TryPlaneCandidates(L.data(), A.data(), B.data(), 3, n, c.data(), nc, 0.8, bp.data(), rp.data(), false);
            EXPECT_EQ(rv, rp) << n << " pixels, " << nc << " candidates";
            EXPECT_EQ(bv, bp) << n << " pixels, " << nc << " candidates";
            EXPECT_EQ(rv[0], -1);
        }
}

TEST(CPPlaneMap, MergeKeepsAOnEqualSizesAndTheLargerOtherwise) {
    auto stats = [](int nA, int nB, double lA, double lB) {
        TPlaneRegionStats s;
        s.Count = {nA, nB};
        s.SumL = {lA * nA, lB * nB};
        s.SumA = {0, 0};
        s.SumB = {0, 0};
        s.SumX = {0, 0};
        s.SumY = {0, 0};
        return s;
    };
    const TPlane<int64_t> keys = {0 * 2 + 1};
    TPlaneRegionStats eq = stats(50, 50, 10, 12);
    EXPECT_EQ(MergePlaneRegions(eq, keys, 5, 1, 0, 0, 1, 0), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(eq.Count[0], 100);
    TPlaneRegionStats big = stats(40, 60, 10, 12);
    EXPECT_EQ(MergePlaneRegions(big, keys, 5, 1, 0, 0, 1, 0), (std::vector<int32_t>{1, 1}));
    // Cost 2 above the threshold: no merge; a region of a quarter of MinArea costs half.
    TPlaneRegionStats apart = stats(25, 60, 10, 12);
    EXPECT_EQ(MergePlaneRegions(apart, keys, 1.5f, 1, 0, 0, 1, 0), (std::vector<int32_t>{0, 1}));
    TPlaneRegionStats speck = stats(25, 60, 10, 12);
    EXPECT_EQ(MergePlaneRegions(speck, keys, 1.5f, 100, 0, 0, 1, 0), (std::vector<int32_t>{1, 1}));
    // Near the rim the allowance grows: with Grow 3 and the small region at the full distance the
    // allowance is 400, cost 2 * sqrt(100 / 400) = 1.
    TPlaneRegionStats rim = stats(100, 300, 10, 12);
    rim.SumX = {100.0 * 100, 0};
    EXPECT_EQ(MergePlaneRegions(rim, keys, 1.2f, 100, 0, 0, 100, 3), (std::vector<int32_t>{1, 1}));
    TPlaneRegionStats centre = stats(100, 300, 10, 12);
    EXPECT_EQ(MergePlaneRegions(centre, keys, 1.2f, 100, 0, 0, 100, 3), (std::vector<int32_t>{0, 1}));
    // Without a diagonal the rim allowance stays off instead of turning the costs into NaN.
    TPlaneRegionStats noDiag = stats(100, 300, 10, 12);
    EXPECT_EQ(MergePlaneRegions(noDiag, keys, 2.5f, 100, 0, 0, 0, 3), (std::vector<int32_t>{1, 1}));
    TPlaneRegionStats noDiag2 = stats(100, 300, 10, 12);
    EXPECT_EQ(MergePlaneRegions(noDiag2, keys, 1.2f, 100, 0, 0, 0, 3), (std::vector<int32_t>{0, 1}));
}

TEST(CPPlaneMap, TheMajorityFilterNeverInventsALabel) {
    const int W = 30, H = 20;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(0, 3);
    TPlane<int32_t> in(W * H);
    for (auto& l : in) l = u(rng) == 0 ? 7 : (u(rng) < 2 ? 1 : 2);
    TPlane<int32_t> out = in;
    PlaneMajorityFilter(out, W, H, 1, nullptr);
    int changed = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int32_t now = out[y * W + x], was = in[y * W + x];
            if (now == was) continue;
            ++changed;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    n += in[std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1)] == now;
            EXPECT_GE(n, 5) << x << "," << y;
        }
    EXPECT_GT(changed, 0);
    // In a checkerboard every inner window holds its centre's label five times: one pass keeps it.
    TPlane<int32_t> cb(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) cb[y * W + x] = (x + y) % 2;
    TPlane<int32_t> cb2 = cb;
    PlaneMajorityFilter(cb2, W, H, 1, nullptr);
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) EXPECT_EQ(cb2[y * W + x], cb[y * W + x]);
}

// Each pass takes, for every pixel, the label on five or more of its nine (edges repeated), else
// keeps its own: a plain count of every window over two passes, alone and in bands, on odd sizes,
// with a few labels scattered and with blocks of one label (long uniform runs), thin lines and a
// few specks.
TEST(CPPlaneMap, TheMajorityFilterTakesTheLabelOnFiveOfNine) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(0, 9);
    for (const bool blocks : {false, true}) {
        const int W = blocks ? 45 : 31, H = 17;
        TPlane<int32_t> in(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int32_t& l = in[y * W + x];
                if (blocks) l = u(rng) == 0 && u(rng) < 3 ? 99 : x % 9 == 4 && y > 8 ? 7 : x / 13 + 10 * (y / 6);
                else l = u(rng) < 4 ? 3 : u(rng) < 5 ? 11 : u(rng);
            }
        auto pass = [&](const TPlane<int32_t>& a) {
            TPlane<int32_t> b(a.size());
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int32_t keep = a[y * W + x];
                    for (int j = 0; j < 9; ++j) {
                        const int32_t l = a[std::clamp(y + j / 3 - 1, 0, H - 1) * W + std::clamp(x + j % 3 - 1, 0, W - 1)];
                        int n = 0;
                        for (int k = 0; k < 9; ++k)
                            n += a[std::clamp(y + k / 3 - 1, 0, H - 1) * W + std::clamp(x + k % 3 - 1, 0, W - 1)] == l;
                        if (n >= 5) keep = l;
                    }
                    b[y * W + x] = keep;
                }
            return b;
        };
        const TPlane<int32_t> want = pass(pass(in));
        ASSERT_NE(want, in) << blocks;
        TPlane<int32_t> alone = in, banded = in;
        PlaneMajorityFilter(alone, W, H, 2, nullptr);
        TOPTeam team(0);
        PlaneMajorityFilter(banded, W, H, 2, &team);
        EXPECT_EQ(alone, want) << blocks;
        EXPECT_EQ(banded, want) << blocks;
    }
}

TEST(CPPlaneMap, PlanesFollowTheObjectsOfAPicture) {
    // Three flat shapes with a little noise come out as three planes with their colours.
    const int W = 120, H = 90;
    Picture p(W, H);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-0.015f, 0.015f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float c[3] = {0.2f, 0.4f, 0.8f};  // sky
            if (y > 55) c[0] = 0.3f, c[1] = 0.6f, c[2] = 0.2f;  // field
            if ((x - 40) * (x - 40) + (y - 30) * (y - 30) < 15 * 15) c[0] = 0.95f, c[1] = 0.85f, c[2] = 0.2f;  // sun
            p.Set(x, y, c[0] + u(rng), c[1] + u(rng), c[2] + u(rng));
        }
    TPlaneMap m;
    BuildPlaneMap(p.src, W, H, 10.0f, 10.0f, 64.0f, 4.0f, 0.0f, nullptr, m, W / 2.0f, H / 2.0f, 75, 0);
    ASSERT_EQ(m.Count, 3);
    const int sky = m.Labels[5 * W + 100], field = m.Labels[80 * W + 60], sun = m.Labels[30 * W + 40];
    EXPECT_EQ(std::set<int>({sky, field, sun}).size(), 3u);
    EXPECT_NEAR(m.Means[3 * sun + 0], 0.95f, 0.02f);
    EXPECT_NEAR(m.Means[3 * field + 1], 0.6f, 0.02f);
    EXPECT_NEAR(m.Means[3 * sky + 2], 0.8f, 0.02f);
}

}  // namespace
