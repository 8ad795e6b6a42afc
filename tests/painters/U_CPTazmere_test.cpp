#include "painters/U_CPTazmere.h"
#include "painters/U_CPToolkit.h"
#include "PainterFixtures.h"
#include "PainterTestPictures.h"
#include <gtest/gtest.h>
#include <cmath>
#include <stdexcept>

namespace {
using namespace painter_test;

uint32_t At(const TOPImage& img, int x, int y) {
    const uint8_t* p = OPImageRow(img, y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
// Distance of a printed pixel from a plain colour, largest channel difference.
int Off(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

TOPImage Print(const TOPImage& img, int P4 = 50, int P5 = 50, int AX = 0, int AY = 0, int AW = 0, int AH = 0) {
    TOPImage out;
    CPTazmere(img, out, 50, 50, 50, P4, P5, AX, AY, AW, AH, nullptr);
    return out;
}

TEST(CPTazmere, WindowIsTheSameCropOfTheWholeComposition) {
    // Odd sizes: panels of 51 x 39, the right and lower ones cut by a pixel.
    const TOPImage img = PainterScene(101, 77);
    const TOPImage whole = Print(img);
    ASSERT_EQ(whole.W, 101);
    ASSERT_EQ(whole.H, 77);
    struct TWin {
        int x, y, w, h;
    } wins[] = {{13, 20, 60, 41}, {0, 0, 101, 77}, {50, 38, 3, 3}, {90, 70, 11, 7}};
    for (const TWin& w : wins) {
        const TOPImage part = Print(img, 50, 50, w.x, w.y, w.w, w.h);
        ASSERT_EQ(part.W, w.w);
        ASSERT_EQ(part.H, w.h);
        for (int y = 0; y < w.h; ++y)
            for (int x = 0; x < w.w; ++x) ASSERT_EQ(At(part, x, y), At(whole, x + w.x, y + w.y)) << w.x << "," << w.y;
    }
}

TEST(CPTazmere, ReusedAnalysisPrintsLikeAFreshOne) {
    // The last analysis is kept for previews; other pictures and other sliders must not reuse it.
    const TOPImage a = PainterScene(90, 70), b = Busy(90, 70);
    auto run = [](const TOPImage& img, int P1) {
        TOPImage out;
        CPTazmere(img, out, P1, 50, 50, 50, 50, 0, 0, 0, 0, nullptr);
        return out.Px;
    };
    const auto a50 = run(a, 50), b50 = run(b, 50), a90 = run(a, 90);
    EXPECT_NE(a50, b50);
    EXPECT_NE(a50, a90);
    EXPECT_EQ(run(a, 50), a50);
    EXPECT_EQ(run(a, 50), a50);
    EXPECT_EQ(run(b, 50), b50);
}

TEST(CPTazmere, PanelsSplitAtHalfRoundedUpAndFollowTheScheme) {
    // A flat grey picture is all background: each panel shows its scheme's first colour.
    const TOPImage img = Flat(41, 31, 120, 120, 120);
    for (int P4 : {0, 37, 100}) {
        const TOPImage out = Print(img, P4, 0);
        const int base = TazmereBase(P4);
        const int TW = 21, TH = 16;
        const int xs[4] = {TW - 1, TW, TW - 1, TW}, ys[4] = {TH - 1, TH - 1, TH, TH};
        for (int p = 0; p < 4; ++p)
            EXPECT_LE(Off(At(out, xs[p], ys[p]), TazmereSchemes[(base + p) % 8][0]), 8) << "P4 " << P4 << " panel " << p;
    }
    EXPECT_EQ(TazmereBase(100), 7);
    EXPECT_EQ(TazmereBase(0), 0);
    EXPECT_EQ(TazmereBase(101), 7);
    EXPECT_EQ(TazmereBase(13), 1);  // 104 div 101
}

TEST(CPTazmere, NoWeaveAtP5Zero) {
    // On a flat background without ink only the large-scale noise changes the printed colour.
    const TOPImage img = Flat(64, 48, 90, 90, 90);
    const TOPImage out = Print(img, 0, 0);
    const float Uo = 32 / 1600.0f;
    for (int y = 0; y < 24; y += 5)
        for (int x = 0; x < 32; x += 3) {
            const float n = ValueNoise(float(x / (50 * Uo)), float(y / (50 * Uo)), 91 + 4);
            const uint32_t c = TazmereSchemes[0][0];
            for (int s = 0; s < 24; s += 8) {
                const float ch = float((c >> s) & 255) / 255.0f;
                const int want = int(std::nearbyint(255.0f * std::clamp(ch * (1 + 0.05f * (n - 0.5f)), 0.0f, 1.0f)));
                EXPECT_EQ(int((At(out, x, y) >> s) & 255), want) << x << "," << y;
            }
        }
    // With the weave on the threads darken part of the same pixels.
    const TOPImage woven = Print(img, 0, 100);
    int darker = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) darker += (At(woven, x, y) & 0xFF) < (At(out, x, y) & 0xFF);
    EXPECT_GT(darker, 10);
}

TEST(CPTazmere, AnalysisSize) {
    struct TCase {
        int w, h, pw, ph;
    } cases[] = {{3, 3, 8, 8}, {1, 1, 8, 8}, {40, 10, 20, 8}, {4000, 3000, 1414, 1061}, {2449, 2449, 1225, 1225}};
    for (const TCase& c : cases) {
        int pw, ph;
        TazmereAnalysisSize(c.w, c.h, pw, ph);
        EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
    }
    // A tiny picture still prints a whole composition.
    const TOPImage out = Print(PainterScene(3, 3));
    EXPECT_EQ(out.W, 3);
    EXPECT_EQ(out.H, 3);
}

TEST(CPTazmere, GreyPictureTakesBrightSmoothRegionsAsSkin) {
    // Dark flat top (background), a bright smooth disc (the face), a textured darker lower part.
    const int W = 160, H = 160;
    const TOPImage img = Picture(W, H, [](int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
        int v = 60;
        const int dx = x - 80, dy = y - 80;
        if (dx * dx + dy * dy < 34 * 34)
            v = 215;
        else if (y > 110)
            v = 110 + ((x / 3 + y / 3) % 2) * 30;
        r = g = b = uint8_t(v);
    });
    const TOPImage out = Print(img, 0, 0);
    // Panel 0 is half size: the disc centre is at (40, 40), the background at the top.
    EXPECT_LE(Off(At(out, 40, 40), TazmereSchemes[0][1]), 10);
    EXPECT_LE(Off(At(out, 40, 2), TazmereSchemes[0][0]), 10);
    // Panel 3 uses scheme row 3.
    EXPECT_LE(Off(At(out, 120, 120), TazmereSchemes[3][1]), 10);
}

TEST(CPTazmere, ProgressRisesToHundredAndCancelStops) {
    std::vector<int> seen;
    TOPImage out;
    CPTazmere(PainterScene(60, 40), out, 50, 50, 50, 50, 50, 0, 0, 0, 0, [&](int p) { seen.push_back(p); });
    const std::vector<int> want = {5, 25, 45, 65, 73, 82, 91, 100};
    EXPECT_EQ(seen, want);
    TOPImage none;
    EXPECT_THROW(CPTazmere(PainterScene(60, 40), none, 50, 50, 50, 50, 50, 0, 0, 0, 0,
                           [](int p) {
                               if (p >= 45) throw std::runtime_error("cancel");
                           }),
                 std::runtime_error);
    EXPECT_EQ(none.W, 0);
}

}  // namespace
