#include "painters/U_CPToolkit.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace {

TEST(CPRandom, FollowsTheXorshiftReferenceSequence) {
    struct Row {
        int32_t seed;
        uint32_t init;
        uint32_t states[3];
        float draws[3];
    };
    // Worked out by hand from the generator's definition (seed * 9E3779B1 + 3C6EF35F, then
    // shl 13, shr 17, shl 5; the draw is state shr 8 over 2^24).
    const Row rows[] = {
        {1, 3668339984u, {4152931538u, 3275886395u, 3590382409u}, {0.9669296741485596f, 0.7627267241477966f, 0.835951030254364f}},
        {1969, 622718400u, {2349962194u, 1931087879u, 306706890u}, {0.5471431612968445f, 0.4496164321899414f, 0.07141071557998657f}},
        {-7, 3907690376u, {3630400165u, 2933498238u, 3291720869u}, {0.8452683687210083f, 0.6830082535743713f, 0.7664134502410889f}},
    };
    for (const Row& r : rows) {
        TCPRandom g;
        g.Init(r.seed);
        EXPECT_EQ(g.S, r.init) << r.seed;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.Next(), r.draws[i]) << r.seed << " draw " << i;
            EXPECT_EQ(g.S, r.states[i]) << r.seed << " draw " << i;
        }
    }
}

TEST(CPRandom, TheSeedThatWouldGiveStateZeroGivesOne) {
    const int32_t seed = 732007921;  // seed * 2654435761 + 1013904223 = 0 mod 2^32
    ASSERT_EQ(uint32_t(seed) * 2654435761u + 1013904223u, 0u);
    TCPRandom g;
    g.Init(seed);
    EXPECT_EQ(g.S, 1u);
    EXPECT_EQ(g.Next(), float(270369u >> 8) / 16777216.0f);
    EXPECT_NE(g.S, 0u);
}

TEST(CPRandom, CopiesContinueIndependentlyAndIntStaysBelowN) {
    TCPRandom a;
    a.Init(42);
    a.Next();
    TCPRandom b = a;
    EXPECT_EQ(a.Next(), b.Next());
    EXPECT_EQ(a.Next(), b.Next());
    TCPRandom c;
    c.Init(5);
    for (int i = 0; i < 2000; ++i) {
        EXPECT_EQ(c.Int(1), 0);
        const int k = c.Int(7);
        EXPECT_TRUE(k >= 0 && k < 7);
    }
}

TEST(CPLatticeHash, MatchesTheWorkedValuesAndTheNegativeSeedForm) {
    EXPECT_EQ(CPLatticeHash(0, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(CPLatticeHash(3, -2, 7), 0.2797898054122925f);
    EXPECT_FLOAT_EQ(CPLatticeHash(-5, 11, -3), 0.6318415999412537f);
    // -S * 2048144777 and S * 2246822519 are the same on 32 bits.
    for (int32_t s : {-3, 1, 77, 123456789})
        EXPECT_EQ(uint32_t(s) * 2246822519u, uint32_t(-int64_t(s) * 2048144777ll));
}

TEST(CPNoise, ValueNoiseHitsTheLatticeAndIsContinuous) {
    for (int i = -3; i <= 3; ++i)
        for (int j = -2; j <= 2; ++j) EXPECT_EQ(ValueNoise(float(i), float(j), 9), CPLatticeHash(i, j, 9));
    // Across a cell border the value moves by little.
    const float e = 1.0f / 4096;
    EXPECT_NEAR(ValueNoise(4 - e, 2.3f, 1), ValueNoise(4 + e, 2.3f, 1), 1e-3);
    EXPECT_NEAR(ValueNoise(1.7f, -1 - e, 1), ValueNoise(1.7f, -1 + e, 1), 1e-3);
    for (int k = 0; k < 200; ++k) {
        const float v = FractalNoise(0.37f * k, 0.11f * k - 5, 3);
        EXPECT_TRUE(v >= 0 && v < 1) << v;
    }
}

TEST(CPNoise, TileNoiseRepeatsEveryPeriod) {
    for (int P : {4, 7, 32})
        for (float x : {0.0f, 0.25f, 1.5f, 3.875f, 10.125f})
            for (float y : {0.0f, 0.75f, 2.5f, 6.0625f}) {
                EXPECT_EQ(TileNoise(x + float(P), y, P, 11), TileNoise(x, y, P, 11)) << P << " " << x << " " << y;
                EXPECT_EQ(TileNoise(x, y + float(P), P, 11), TileNoise(x, y, P, 11)) << P << " " << x << " " << y;
            }
    EXPECT_NE(TileNoise(0.5f, 0.5f, 8, 11), TileNoise(0.5f, 0.5f, 8, 12));
}

TEST(CPGauss, BoxRadiiFollowTheIdealBoxFormula) {
    struct Row {
        float sigma;
        bool runs;
        int r[3];
    };
    const Row rows[] = {
        {0.39f, false, {0, 0, 0}}, {0.5f, true, {0, 0, 0}}, {0.6f, true, {0, 0, 1}},
        {1.0f, true, {0, 0, 1}},   {2.0f, true, {1, 1, 2}},
    };
    for (const Row& row : rows) {
        int r[3];
        EXPECT_EQ(GaussBoxRadii(row.sigma, r), row.runs) << row.sigma;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i], row.r[i]) << row.sigma << " pass " << i;
    }
    // Sigma 0.39 and 0.5 leave the plane unchanged.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0, 1);
    TCPPlane p(40 * 30);
    for (float& v : p) v = u(rng);
    for (float s : {0.39f, 0.5f}) {
        TCPPlane q = p;
        GaussBlur(q, 40, 30, s, nullptr);
        EXPECT_EQ(q, p) << s;
    }
}

// GaussBlur works in place; each pass must give the bits of BoxBlurH into a second plane and
// BoxBlurV back. Heights at and below R + 1 (every dropped row is row 0), widths that are not a
// multiple of four, sigma large against the plane, planes tall enough for many rounds of the
// pipelined passes, and one wide plane whose radii make the passes run one after the other. 203 x 25
// at sigma 7 takes the row blocks of 16 and 8 rows and the single rows, with a radius of 7 whose
// window just fits the blocks' ring of 32 columns, wrapped six times along a row.
TEST(CPGauss, InPlacePassesMatchTheTwoPlanePasses) {
    struct Case {
        int W, H;
        float sigma;
    };
    const Case cases[] = {{1, 1, 2.0f},    {7, 3, 2.0f},      {13, 2, 9.0f},    {33, 17, 2.0f},     {45, 61, 6.5f},
                          {130, 90, 40.0f}, {300, 203, 2.0f}, {61, 500, 25.0f}, {2100, 40, 200.0f},
                          {203, 25, 7.0f}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    for (const Case& c : cases) {
        TCPPlane p(size_t(c.W) * c.H);
        for (float& v : p) v = u(rng);
        TCPPlane ref = p, t(p.size());
        int radii[3];
        ASSERT_TRUE(GaussBoxRadii(c.sigma, radii));
        for (int r : radii) {
            if (r < 1) continue;
            BoxBlurH(ref.data(), t.data(), c.W, c.H, r, nullptr);
            BoxBlurV(t.data(), ref.data(), c.W, c.H, r, nullptr);
        }
        GaussBlur(p, c.W, c.H, c.sigma, nullptr);
        EXPECT_EQ(p, ref) << c.W << "x" << c.H << " sigma " << c.sigma;
    }
}

// Mean of the 2R+1 samples centred on i with clamp-to-edge borders.
double ClampedMean(const std::vector<float>& line, int i, int R) {
    double s = 0;
    for (int k = i - R; k <= i + R; ++k) s += line[size_t(std::clamp(k, 0, int(line.size()) - 1))];
    return s / (2 * R + 1);
}

struct BoxCase {
    int W, H, R;
};
const BoxCase kBoxCases[] = {{1, 1, 1}, {5, 3, 1}, {17, 9, 2}, {8, 40, 5}, {3, 4, 9}, {64, 2, 30}};

TEST(CPBox, RowsAndColumnsAreClampedMeans) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (const BoxCase& c : kBoxCases) {
        TCPPlane s(size_t(c.W) * c.H), dh(s.size()), dv(s.size());
        for (float& v : s) v = u(rng);
        BoxRows(s.data(), dh.data(), c.W, c.R, 0, c.H - 1);
        BoxColumns(s.data(), dv.data(), c.W, c.H, c.R, 0, c.W - 1);
        for (int y = 0; y < c.H; ++y) {
            std::vector<float> row(s.begin() + y * c.W, s.begin() + (y + 1) * c.W);
            for (int x = 0; x < c.W; ++x) EXPECT_NEAR(dh[size_t(y) * c.W + x], ClampedMean(row, x, c.R), 1e-6);
        }
        for (int x = 0; x < c.W; ++x) {
            std::vector<float> col;
            for (int y = 0; y < c.H; ++y) col.push_back(s[size_t(y) * c.W + x]);
            for (int y = 0; y < c.H; ++y) EXPECT_NEAR(dv[size_t(y) * c.W + x], ClampedMean(col, y, c.R), 1e-6);
        }
    }
}

TEST(CPBox, AConstantPlaneStaysConstantUnderEveryBoxRoutine) {
    const int W = 23, H = 11, R = 4;
    TCPPlane s(size_t(W) * H, 0.625f), d(s.size());
    std::vector<int32_t> fa(H, 0), fb(H, W - 1);
    BoxRows(s.data(), d.data(), W, R, 0, H - 1);
    for (float v : d) EXPECT_FLOAT_EQ(v, 0.625f);
    BoxColumns(s.data(), d.data(), W, H, R, 0, W - 1);
    for (float v : d) EXPECT_FLOAT_EQ(v, 0.625f);
    SpanBoxH(s.data(), d.data(), W, H, R, fa.data(), fb.data());
    for (float v : d) EXPECT_FLOAT_EQ(v, 0.625f);
    std::vector<double> sums;
    SpanBoxV(s.data(), d.data(), W, H, R, fa.data(), fb.data(), sums);
    for (float v : d) EXPECT_FLOAT_EQ(v, 0.625f);
    GaussBlur(s, W, H, 3.0f, nullptr);
    for (float v : s) EXPECT_FLOAT_EQ(v, 0.625f);
}

TEST(CPBox, SpanBoxHIsTheRowMeanInsideTheSpanAndZeroOutside) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    const int W = 20, H = 5, R = 3;
    TCPPlane s(size_t(W) * H), d(s.size(), -1.0f);
    for (float& v : s) v = u(rng);
    const std::vector<int32_t> fa = {0, 5, 12, 19, 7}, fb = {19, 9, 11, 19, 7};  // row 2 empty
    SpanBoxH(s.data(), d.data(), W, H, R, fa.data(), fb.data());
    for (int y = 0; y < H; ++y) {
        std::vector<float> row(s.begin() + y * W, s.begin() + (y + 1) * W);
        for (int x = 0; x < W; ++x) {
            const float got = d[size_t(y) * W + x];
            if (x < fa[y] || x > fb[y]) EXPECT_EQ(got, 0.0f) << x << "," << y;
            else EXPECT_NEAR(got, ClampedMean(row, x, R), 1e-6) << x << "," << y;
        }
    }
}

TEST(CPBox, SpanBoxVIsExactWhereTheColumnWasZeroBeforeItsSpan) {
    // A blob that is 0 outside its spans widened by 2R, as the relief shaping prepares it: spans
    // start late and end early in different columns, and one row in the middle is empty.
    const int W = 16, H = 24, R = 2;
    std::vector<int32_t> fa(H), fb(H);
    TCPPlane s(size_t(W) * H, 0.0f), d(s.size(), -1.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.1f, 1);
    for (int y = 0; y < H; ++y) {
        const int a = 3 + (y % 5), b = 12 - (y % 3);
        fa[y] = a;
        fb[y] = b;
        if (y == 13) fb[y] = fa[y] - 1;
    }
    // Nonzero samples only where every row within R above and below has the column in its span.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool inside = true;
            for (int k = y - 2 * R; k <= y + 2 * R; ++k) {
                const int yy = std::clamp(k, 0, H - 1);
                inside = inside && x >= fa[yy] && x <= fb[yy];
            }
            if (inside) s[size_t(y) * W + x] = u(rng);
        }
    std::vector<double> sums;
    SpanBoxV(s.data(), d.data(), W, H, R, fa.data(), fb.data(), sums);
    EXPECT_GE(sums.size(), size_t(W));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float got = d[size_t(y) * W + x];
            if (x < fa[y] || x > fb[y]) {
                EXPECT_EQ(got, 0.0f) << x << "," << y;
                continue;
            }
            std::vector<float> col;
            for (int yy = 0; yy < H; ++yy) col.push_back(s[size_t(yy) * W + x]);
            EXPECT_NEAR(got, ClampedMean(col, y, R), 1e-6) << x << "," << y;
        }
}

TEST(CPLab, BlackAndWhite) {
    float L, A, B;
    RGBToLab(0, 0, 0, L, A, B);
    EXPECT_NEAR(L, 0, 1e-4);
    EXPECT_NEAR(A, 0, 1e-4);
    EXPECT_NEAR(B, 0, 1e-4);
    RGBToLab(1, 1, 1, L, A, B);
    EXPECT_NEAR(L, 100, 1e-3);
    EXPECT_NEAR(A, 0, 0.05);
    EXPECT_NEAR(B, 0, 0.05);
    // A saturated red has large positive a.
    RGBToLab(1, 0, 0, L, A, B);
    EXPECT_NEAR(L, 53.2, 0.3);
    EXPECT_NEAR(A, 80.1, 0.5);
}

// The many-colour form must give RGBToLab's bits: grey levels on both sides of the cube-root
// threshold (where the two branches meet), black, white, values just outside 0..1, and random
// colours; 23 colours so that the four-at-a-time path and its remainder both run.
TEST(CPLab, ManyColoursGiveTheBitsOfOne) {
    std::vector<float> r, g, b;
    auto add = [&](float x, float y, float z) {
        r.push_back(x);
        g.push_back(y);
        b.push_back(z);
    };
    // Linear grey v gives y = v (the weights sum to 1): the threshold lies at v = 0.008856.
    for (float v : {0.0f, 1e-30f, 0.008855f, 0.008856f, 0.008857f, 0.0088561f, 0.5f, 1.0f, 1.0001f, -0.0001f})
        add(v, v, v);
    add(1, 0, 0);
    add(0, 0, 1);
    add(0.0095f, 0.0001f, 0.0093f);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(0, 1), small(0, 0.02f);
    for (int i = 0; i < 4000; ++i) {
        const bool low = i % 2 == 0;
        add(low ? small(rng) : u(rng), low ? small(rng) : u(rng), low ? small(rng) : u(rng));
    }
    for (int n : {23, int(r.size())}) {
        std::vector<float> L(static_cast<size_t>(n)), A(L), B(L);
        RGBToLabN(r.data(), g.data(), b.data(), L.data(), A.data(), B.data(), n);
        for (int i = 0; i < n; ++i) {
            float l, a, bb;
            RGBToLab(r[size_t(i)], g[size_t(i)], b[size_t(i)], l, a, bb);
            EXPECT_EQ(L[size_t(i)], l) << i;
            EXPECT_EQ(A[size_t(i)], a) << i;
            EXPECT_EQ(B[size_t(i)], bb) << i;
        }
    }
}

TEST(CPParBands, CoversTheRangeOnceInNearlyEqualBands) {
    std::vector<std::pair<int, int>> calls;
    ParBands(nullptr, 1, [&](int a, int b) { calls.push_back({a, b}); });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}}));
    calls.clear();
    ParBands(nullptr, 0, [&](int a, int b) { calls.push_back({a, b}); });
    EXPECT_TRUE(calls.empty());
    TOPTeam four(WorkerCount() - 4);
    ASSERT_EQ(four.Size(), 4);
    EXPECT_EQ(ParBandCount(&four, 10), 10);
    EXPECT_EQ(ParBandCount(&four, 100), 12);
    EXPECT_EQ(ParBandCount(&four, 1), 1);
    std::vector<int> hits(100, 0);
    std::mutex m;
    std::vector<int> sizes;
    ParBands(&four, 100, [&](int a, int b) {
        std::lock_guard<std::mutex> g(m);
        sizes.push_back(b - a + 1);
        for (int i = a; i <= b; ++i) ++hits[i];
    });
    for (int h : hits) EXPECT_EQ(h, 1);
    EXPECT_EQ(sizes.size(), 12u);
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()) - *std::min_element(sizes.begin(), sizes.end()), 1);
}

}  // namespace

namespace {

TEST(CPExpNeg, StaysWithinAFewUlpOfExp) {
    double worst = 0;
    for (float x = 0; x >= -87.0f; x -= 0.00731f) {
        const double want = std::exp(double(x)), got = CPExpNeg(x);
        worst = std::max(worst, std::fabs(got - want) / want);
    }
    EXPECT_LT(worst, 4e-7);
    EXPECT_EQ(CPExpNeg(0), 1.0f);
    EXPECT_GT(CPExpNeg(-200), 0.0f);
    EXPECT_LT(CPExpNeg(-200), 2e-38f);
}

}  // namespace
