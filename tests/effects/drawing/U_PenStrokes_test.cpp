/*
 * Feeds the stroke generator synthetic planes of tone, lines, widths and levels and inspects the
 * stroke lists it fills, without drawing anything. Lists 0 to 7 hold hatching and list 8 holds
 * contours, so the tests can switch one kind off and still check the other. Generator values are
 * built from a few parameters with a fixed seed, which makes the lists repeatable. The last test
 * calls the hatching step directly to check its stroke cap and the log line it writes.
 */
#include "effects/drawing/U_PenStrokes.h"
#include "core/U_DebugLog.h"
#include "tests/support/TempHome.h"
#include <QFile>
#include <gtest/gtest.h>
#include <cstring>

namespace {

// Synthetic planes: a grey tone, optional tone levels and lines, all owned here.
struct Planes {
    // The defaults describe an even grey without lines, tone levels or halo, so a test fills in
    // just the plane it is about.
    int W, H;
    std::vector<float> Lum;
    std::vector<uint8_t> Line, Width, Level, Halo;
    Planes(int w, int h, float lum = 0.5f, int level = 0, int halo = 0)
        : W(w), H(h), Lum(size_t(w) * h, lum), Line(size_t(w) * h, 0), Width(size_t(w) * h, 1),
          Level(size_t(w) * h, uint8_t(level)), Halo(size_t(w) * h, uint8_t(halo)) {}
    // Passes pointers into the vectors above, so the planes must stay alive and keep their size
    // while a generator uses them.
    TPenPlanes View() const { return {W, H, Lum.data(), Line.data(), Width.data(), Level.data(), Halo.data()}; }
};

TPenGenValues Values(float s = 1, float j = 0.4f, float T1 = 0.75f) {
    TPenGenValues v;
    v.s = s;
    v.j = j;
    v.T1 = T1;
    v.P1 = 40;
    v.hs = 10 * s;
    // With s = 1 and j = 0.4 this gives tf = 0.1 + 0.35 = 0.45, and the next line gives tp = 0.8 x
    // 0.65 = 0.52.
    v.tf = s * (0.25f * j + 0.35f);
    v.tp = (1 - 0.5f * j) * 0.65f;
    v.pw = 0.9f * s;
    v.Lmax = 145 * s;
    v.gap = 3 * s;
    v.bridge = 7 * s;
    v.seed = 12345;
    return v;
}

bool SameLists(const TPenLists& a, const TPenLists& b) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].Count != b[k].Count) return false;
        // Compares the strokes byte for byte. Empty lists are skipped because their data pointer
        // may be null, which memcmp does not accept even for length 0.
        if (a[k].Count && std::memcmp(a[k].Items.data(), b[k].Items.data(), sizeof(TPenStroke) * size_t(a[k].Count)) != 0)
            return false;
    }
    return true;
}

int HatchCount(const TPenLists& l) {
    int n = 0;
    for (int k = 0; k < 8; ++k) n += l[size_t(k)].Count;
    return n;
}

}  // namespace

TEST(PenStrokes, NoLinesNoContours) {
    Planes p(120, 80, 0.3f, 6, 1);
    for (auto& v : p.Line) v = 30;  // at most 30 never starts a contour
    TPenLists lists;
    GeneratePenStrokes(p.View(), Values(), lists);
    EXPECT_EQ(lists[8].Count, 0);
    EXPECT_GT(HatchCount(lists), 0);
}

TEST(PenStrokes, NoDarkeningOnlyContours) {
    Planes p(120, 80, 0.3f, 6, 1);
    for (int x = 10; x < 110; ++x) p.Line[size_t(40) * 120 + x] = 200;
    TPenLists lists;
    // T1 = 0 turns the hatching off although the planes carry level 6 throughout, so the returned
    // total must equal the contour count.
    const int total = GeneratePenStrokes(p.View(), Values(1, 0.4f, 0), lists);
    EXPECT_EQ(HatchCount(lists), 0);
    EXPECT_GT(lists[8].Count, 0);
    EXPECT_EQ(total, lists[8].Count);
}

TEST(PenStrokes, ContoursFollowAStraightLine) {
    Planes p(200, 60);
    for (int x = 20; x < 180; ++x) {
        p.Line[size_t(30) * 200 + x] = 220;
        p.Width[size_t(30) * 200 + x] = 3;
    }
    TPenLists lists;
    // Without wobble the strokes must stay on row 30, which allows the tight tolerance of 0.01
    // below.
    GeneratePenStrokes(p.View(), Values(1, 0), lists);  // j = 0: no wobble
    const TPenStrokeList& c = lists[8];
    ASSERT_GT(c.Count, 1);
    float covered = 0;
    for (int i = 0; i < c.Count; ++i) {
        const TPenStroke& s = c.Items[size_t(i)];
        EXPECT_NEAR(s.Y0, 30, 0.01);
        EXPECT_NEAR(s.Y1, 30, 0.01);
        EXPECT_NEAR(s.CY, 30, 0.01);
        EXPECT_GE(std::min(s.X0, s.X1), 19.5f);
        EXPECT_LE(std::max(s.X0, s.X1), 180.5f);
        // Longest contour (45 r + 15) s, shortest 4 s.
        EXPECT_LE(std::fabs(s.X1 - s.X0), 61.0f);
        EXPECT_GE(std::fabs(s.X1 - s.X0), 4.0f);
        // The line is 3 wide, so at least 2.1 is expected, well above the plain pen width of 0.9.
        EXPECT_GE(s.W, 3 * 0.7f - 1e-4f);  // widened to the line's width
        EXPECT_GT(s.A, 0.03f);
        covered += std::fabs(s.X1 - s.X0);
    }
    EXPECT_GT(covered, 100);  // one contour in ten may be left out
}

TEST(PenStrokes, SameSeedSameLists) {
    Planes p(160, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const size_t i = size_t(y) * 160 + x;
            p.Lum[i] = float(x) / 160;
            // Levels fall by one every 20 columns: 6 for x below 20, 5 up to x = 39, and 0 from x
            // = 120.
            p.Level[i] = uint8_t(std::max(0, 6 - x / 20));
            p.Halo[i] = x < 40;
            // Marks a thin ring around (80, 60) with a radius of about 29 to 30, so contours have
            // to follow a curve.
            if ((x - 80) * (x - 80) + (y - 60) * (y - 60) < 900 && (x - 80) * (x - 80) + (y - 60) * (y - 60) > 840)
                p.Line[i] = 180;
        }
    TPenLists a, b, c;
    const TPenGenValues v = Values(1, 0.6f);
    GeneratePenStrokes(p.View(), v, a);
    GeneratePenStrokes(p.View(), v, b);
    TPenGenValues other = v;
    other.seed = 999;
    GeneratePenStrokes(p.View(), other, c);
    EXPECT_GT(a[8].Count, 0);
    EXPECT_GT(a[0].Count, 0);
    EXPECT_GT(a[6].Count, 0);
    EXPECT_TRUE(SameLists(a, b));
    EXPECT_FALSE(SameLists(a, c));
    // Lists of a higher level lie where the tone is darker.
    for (int i = 0; i < a[5].Count; ++i) EXPECT_LT(std::min(a[5].Items[size_t(i)].X0, a[5].Items[size_t(i)].X1), 40);
}

TEST(PenStrokes, HatchingStopsAtToneEdges) {
    // Left half black, right half white, all of it hatched at every level.
    Planes p(200, 200, 0, 6, 0);
    for (int y = 0; y < 200; ++y)
        for (int x = 100; x < 200; ++x) p.Lum[size_t(y) * 200 + x] = 1;
    TPenLists lists;
    // Every pixel has level 6, so levels cannot end a stroke at x = 100; only the jump in tone
    // can.
    GeneratePenStrokes(p.View(), Values(1, 0), lists);
    ASSERT_GT(HatchCount(lists), 0);
    for (int k = 0; k < 6; ++k)
        for (int i = 0; i < lists[size_t(k)].Count; ++i) {
            const TPenStroke& s = lists[size_t(k)].Items[size_t(i)];
            // No stroke reaches across the edge by more than the search step of 2 s.
            const bool left = (s.X0 + s.X1) / 2 < 100;
            // The stroke's middle decides its side; 102.5 and 97.5 allow the search step of 2 plus
            // half a pixel.
            if (left) EXPECT_LT(std::max(s.X0, s.X1), 102.5f) << k;
            else EXPECT_GT(std::min(s.X0, s.X1), 97.5f) << k;
        }
}

TEST(PenStrokes, StrokeCapWidensSpacingAndLogs) {
    // The temporary home must exist before logging is switched on, so that the log lands in its
    // documents folder.
    qltest::TempHome home;
    SetDebugLogEnabledForTesting(true);
    Planes p(300, 300, 0.2f, 6, 1);
    TPenLists free;
    TPenStrokeGen unlimited(p.View(), Values(), free);
    const int uncapped = unlimited.Hatch();
    TPenLists capped;
    TPenStrokeGen gen(p.View(), Values(), capped);
    // The cap comes from the uncapped count, so it is exceeded whatever number of strokes these
    // planes produce.
    const int cap = uncapped / 3;
    const int n = gen.Hatch(cap);
    // Logging is switched off again before the checks, so a failing assertion cannot leave it on
    // for later tests.
    SetDebugLogEnabledForTesting(false);
    EXPECT_EQ(unlimited.SpacingMultiplier(), 1.0f);
    EXPECT_GT(gen.SpacingMultiplier(), 1.5f);
    EXPECT_LE(n, cap);
    // The returned count must describe the final lists; strokes left over from an attempt with
    // narrower spacing would make the two differ.
    EXPECT_EQ(n, HatchCount(capped));
    QFile f(home.documents() + "/Quillory_debug.log");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    EXPECT_TRUE(log.contains(QByteArray("PenSketch: ") + QByteArray::number(uncapped) + " strokes exceed the cap of " +
                             QByteArray::number(cap) + ", widening spacing x"));
}
