// The old-painting toolbox: brush geometry, quad filling in bands, the brush stamp, the resamplers
// and the checked brush reader.
#include "painters/U_OldPaintings.h"
#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <utility>
#include <gtest/gtest.h>

namespace {

TOPImage Flat(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    TOPImage img;
    InitOPImage(img, w, h);
    for (size_t i = 0; i < img.Px.size(); i += 3) {
        img.Px[i] = b;
        img.Px[i + 1] = g;
        img.Px[i + 2] = r;
    }
    return img;
}

// The lowest byte goes first. Converting to unsigned before the shift gives negative values a
// fixed byte pattern, so -1 becomes four bytes of 0xFF, which the reader test relies on.
void PutLE32(QByteArray& b, int32_t v) {
    for (int k = 0; k < 4; ++k) b.append(char(uint32_t(v) >> (8 * k) & 0xFF));
}

}  // namespace

TEST(OldBrushHull, OneCellIsItsFourCornersAndEmptyMaskNone) {
    std::vector<uint8_t> mask(5 * 4, 7);  // 7 is below the threshold
    EXPECT_TRUE(OldBrushHull(mask, 5, 4).empty());
    // Row 2, column 3. The value 8 is the smallest that counts as part of the brush.
    mask[2 * 5 + 3] = 8;
    const std::vector<QPointF> hull = OldBrushHull(mask, 5, 4);
    ASSERT_EQ(hull.size(), 4u);
    // The hull runs along cell borders, not cell centres, so the cell at (3, 2) reaches to (4, 3).
    // The corners are searched for one by one, which leaves their order and starting point open.
    const std::vector<QPointF> want = {{3, 2}, {4, 2}, {4, 3}, {3, 3}};
    for (const QPointF& w : want) EXPECT_NE(std::find(hull.begin(), hull.end(), w), hull.end()) << w.x() << "," << w.y();
}

TEST(BrushMinAreaAngle, RecoversARotatedRectangle) {
    for (double deg : {30.0, -50.0, 75.0}) {
        const double t = deg * std::numbers::pi / 180;
        std::vector<QPointF> hull;
        // A 40 x 10 rectangle around the origin, turned by the angle under test.
        for (auto [x, y] : {std::pair{-20.0, -5.0}, {20.0, -5.0}, {20.0, 5.0}, {-20.0, 5.0}})
            hull.emplace_back(x * std::cos(t) - y * std::sin(t), x * std::sin(t) + y * std::cos(t));
        const double a = BrushMinAreaAngle(hull);
        double minU, minV, maxU, maxV;
        // The angle is not compared directly, since one that is half a turn off describes the same
        // rectangle. The extents in the found frame settle it: 40 along the first axis and 10
        // along the second.
        HullExtents(hull, a, minU, minV, maxU, maxV);
        EXPECT_NEAR(maxU - minU, 40, 1e-6) << deg;  // long side along the first axis
        EXPECT_NEAR(maxV - minV, 10, 1e-6) << deg;
    }
}

TEST(BrushMinAreaAngle, EarlierCandidateWinsATie) {
    // A square: every edge angle gives the same area, so the unrotated frame stays.
    const std::vector<QPointF> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Exact equality is meant: a later edge angle with the same area must not replace the starting
    // 0, not even by a rounding error.
    EXPECT_EQ(BrushMinAreaAngle(square), 0.0);
    // Taller than wide: the unrotated frame wins, then turns a quarter so the long side lies along u.
    const std::vector<QPointF> tall = {{0, 0}, {4, 0}, {4, 10}, {0, 10}};
    EXPECT_DOUBLE_EQ(BrushMinAreaAngle(tall), std::numbers::pi / 2);
}

TEST(FillQuadRows, DisjointBandsAddUpToFillQuad) {
    struct Case {
        double x, y, l, s, angle;
    };
    // The third quad sticks out at the top left and the fourth at the bottom right, so clipping at
    // the picture's sides is covered along with the angles.
    const Case cases[] = {{20, 15, 30, 8, 0}, {20, 15, 30, 8, 37}, {5, 3, 25, 12, 300}, {38, 28, 20, 6, 90}};
    for (const Case& c : cases) {
        TQuad q;
        int x0, y0, x1, y1;
        QuadCorners(c.x, c.y, c.l, c.s, c.angle, q, x0, y0, x1, y1);
        TOPImage whole = Flat(40, 30, 9, 9, 9);
        FillQuad(whole, q, 1, 2, 3);
        TOPImage banded = Flat(40, 30, 9, 9, 9);
        // Bands run from one cut up to but not including the next. Rows 7 to 8 make a band of a
        // single row, where a wrong bound would lose or add a row most visibly.
        const int cuts[] = {0, 7, 8, 19, 30};
        // The packed colour holds the first stored byte lowest, so 0x030201 is the same as the
        // separate values 1, 2, 3 given to FillQuad.
        for (int b = 0; b + 1 < 5; ++b) FillQuadRows(banded, q, 0x030201, 40, cuts[b], cuts[b + 1]);
        EXPECT_EQ(banded.Px, whole.Px) << c.angle;
        EXPECT_NE(whole.Px, Flat(40, 30, 9, 9, 9).Px) << "the quad painted something";
        // A band without any of the quad's rows writes nothing.
        int bottom = q[0].Y;
        for (const TOPPoint& p : q) bottom = std::max(bottom, p.Y);
        // Row bottom may itself be painted, so the empty band starts one below it. The last case
        // reaches below the picture and has no such band, so it is skipped.
        if (bottom + 1 < 30) {
            TOPImage none = Flat(40, 30, 9, 9, 9);
            FillQuadRows(none, q, 0x030201, 40, bottom + 1, 30);
            EXPECT_EQ(none.Px, Flat(40, 30, 9, 9, 9).Px);
        }
    }
    TOPImage img = Flat(10, 10, 9, 9, 9);
    TQuad dot{{{4, 4}, {4, 4}, {4, 4}, {4, 4}}};
    FillQuad(img, dot, 1, 2, 3);
    EXPECT_EQ(img.Px, Flat(10, 10, 9, 9, 9).Px) << "a degenerate quad writes nothing";
}

TEST(QuadRowRuns, SameSetAsFillQuadRowsInEveryBand) {
    // Rounded rotated rectangles of every shape (thin, tiny, far larger than the picture, partly
    // outside it) and a few odd quads, against the fill itself, whole and in bands.
    std::vector<TQuad> quads = {
        {{{4, 4}, {4, 4}, {4, 4}, {4, 4}}},          // a point
        {{{2, 5}, {30, 5}, {30, 5}, {2, 5}}},        // flat
        {{{3, 2}, {3, 40}, {3, 40}, {3, 2}}},        // upright line
        {{{0, 0}, {50, 30}, {0, 30}, {50, 0}}},      // crossed
        {{{-20, 10}, {25, -15}, {70, 10}, {25, 60}}},  // corners outside
        {{{10, 10}, {11, 40}, {12, 10}, {11, 11}}},  // a dent
        {{{-9000, -9000}, {9100, -8000}, {9000, 9050}, {-8500, 9000}}},  // corners far away
        {{{-10000, 20}, {10000, 22}, {10000, 25}, {-10000, 23}}},        // a long thin stripe
    };
    uint32_t r = 7;
    // A fixed start value makes every run build the same sequence, so a failing quad number can be
    // found again. The shift drops the lowest bits, which repeat after few steps in a generator of
    // this kind.
    auto rnd = [&r](int n) {
        r = r * 1103515245u + 12345u;
        return int((r >> 8) % uint32_t(n));
    };
    for (int i = 0; i < 400; ++i) {
        TQuad q;
        int x0, y0, x1, y1;
        // Every 50th quad is 300 to 599 long, far beyond the 56 x 40 picture. Of the others, every
        // third is at most 8 long and the rest at most 60.
        const double l = i % 50 == 0 ? 300 + rnd(300) : 1 + rnd(i % 3 == 0 ? 8 : 60);
        QuadCorners(rnd(64) - 8, rnd(48) - 8, l, 1 + rnd(int(l) + 1), rnd(360), q, x0, y0, x1, y1);
        quads.push_back(q);
    }
    // Free corners: dents, crossings, rows that meet the outline four times in every order.
    for (int i = 0; i < 300; ++i) {
        TQuad q;
        // x runs from -10 to 65 and y from -10 to 49, so corners fall on all four outer sides of
        // the picture as well as inside it.
        for (TOPPoint& p : q) p = {rnd(76) - 10, rnd(60) - 10};
        quads.push_back(q);
    }
    const int W = 56, H = 40;
    const TOPImage blank = Flat(W, H, 9, 9, 9);
    // One object serves all calls, so QuadRowRuns must leave nothing behind from the quad or band
    // before.
    TQuadRuns runs;
    for (size_t n = 0; n < quads.size(); ++n) {
        const TQuad& q = quads[n];
        // 37 is narrower than the picture, which shows that both functions clip at the width they
        // are given and not at the picture's own.
        for (int width : {W, 37}) {
            // The first band is the whole height. The other four divide it without gaps, and 13 to
            // 14 is a single row.
            for (auto [lo, hi] : {std::pair{0, H}, {0, 13}, {13, 14}, {14, 31}, {31, H}}) {
                TOPImage want = blank;
                FillQuadRows(want, q, 0x030201, width, lo, hi);
                QuadRowRuns(q, width, lo, hi, runs);
                TOPImage got = blank;
                for (int y = runs.Y0; y < runs.Y1; ++y) {
                    ASSERT_GE(y, lo);
                    ASSERT_LT(y, hi);
                    const int m = runs.Count(y);
                    // The limit is the room each row has for runs, so a higher count would mean
                    // reading or writing into the next row's entries.
                    ASSERT_LE(m, kQuadRunsPerRow);
                    const int* x = runs.Row(y);
                    for (int k = 0; k < m; ++k) {
                        // Each run is a pair of start and end with the end not included, so an
                        // empty run would have equal values and is not allowed.
                        ASSERT_LT(x[2 * k], x[2 * k + 1]) << "quad " << n << " row " << y;
                        if (k > 0) {
                            // Strictly greater than the previous end, so touching runs must be
                            // joined: 3 to 5 followed by 5 to 9 would fail, and 3 to 9 is expected
                            // instead.
                            ASSERT_GT(x[2 * k], x[2 * k - 1]) << "runs sorted, apart: quad " << n;
                        }
                        ASSERT_GE(x[2 * k], 0);
                        ASSERT_LE(x[2 * k + 1], width);
                        for (int c = x[2 * k]; c < x[2 * k + 1]; ++c) {
                            uint8_t* p = OPImageRow(got, y) + 3 * c;
                            p[0] = 1;
                            p[1] = 2;
                            p[2] = 3;
                        }
                    }
                }
                // ASSERT ends the test at the first mismatch. With over 700 quads, two widths and
                // five bands, going on would bury the first message.
                ASSERT_EQ(got.Px, want.Px) << "quad " << n << " width " << width << " rows " << lo << ".." << hi;
            }
        }
    }
}

TEST(QuadCorners, LongSideRunsAlongTheAngle) {
    TQuad q;
    int x0, y0, x1, y1;
    // Centre (50, 40) with half sides 10 and 5. The corners come in a fixed order, starting at the
    // top left when the angle is 0.
    QuadCorners(50, 40, 20, 10, 0, q, x0, y0, x1, y1);
    EXPECT_EQ(q[0], (TOPPoint{40, 35}));
    EXPECT_EQ(q[1], (TOPPoint{60, 35}));
    EXPECT_EQ(q[2], (TOPPoint{60, 45}));
    EXPECT_EQ(q[3], (TOPPoint{40, 45}));
    EXPECT_EQ(x0, 40);
    EXPECT_EQ(x1, 60);
    EXPECT_EQ(y0, 35);
    EXPECT_EQ(y1, 45);
    // The corner offset (-10, -5) turns into (5, -10), which puts the first corner at (55, 30).
    // With y pointing down, a positive angle turns clockwise on screen.
    QuadCorners(50, 40, 20, 10, 90, q, x0, y0, x1, y1);
    EXPECT_EQ(q[0], (TOPPoint{55, 30}));  // P0 to P1 now runs down the picture
    EXPECT_EQ(q[1], (TOPPoint{55, 50}));
}

TEST(StampBrush, FullTransparencyChangesNothingAndOpaquePaintsTheColour) {
    TOPBrush brush;
    brush.W = 8;
    brush.H = 4;
    brush.Px.assign(size_t(8 * 4 * 4), 0);
    // The fourth byte of each cell is its coverage. The colour bytes stay 0, which means no
    // shading, so the stamp shows the plain colour.
    for (size_t i = 3; i < brush.Px.size(); i += 4) brush.Px[i] = 255;
    const TOPImage before = Flat(40, 30, 200, 100, 50);
    TOPImage img = before;
    StampBrush(20, 15, 16, 8, 33, img, 10, 20, 30, brush, 255);
    EXPECT_EQ(img.Px, before.Px);
    StampBrush(20, 15, 16, 8, 0, img, 10, 20, 30, brush, 0);
    // The colour is passed as red, green, blue and stored in reverse, so the first byte read back
    // is 30.
    const uint8_t* c = OPImageRow(img, 15) + 20 * 3;
    EXPECT_EQ(c[0], 30);  // blue
    EXPECT_EQ(c[1], 20);
    EXPECT_EQ(c[2], 10);
    EXPECT_EQ(OPImageRow(img, 0)[0], 200) << "outside the stamp nothing changes";
    // Centred off the picture: only the visible part is painted, nothing is written outside.
    TOPImage edge = before;
    StampBrush(-2, -2, 16, 8, 45, edge, 10, 20, 30, brush, 0);
    // Pixel (0, 0) lies about 2.8 from the centre, straight along the long side at 45 degrees and
    // well within its half length of 8.
    EXPECT_EQ(OPImageRow(edge, 0)[0], 30);
    EXPECT_EQ(OPImageRow(edge, 29)[39 * 3], 200);
}

TEST(StampBrush, ShadeDarkensAndHalfMaskBlends) {
    TOPBrush brush;
    brush.W = brush.H = 4;
    brush.Px.assign(64, 0);
    for (size_t i = 0; i < 64; i += 4) {
        brush.Px[i] = 255;      // blue shaded to black
        brush.Px[i + 3] = 102;  // 40 % coverage
    }
    TOPImage img = Flat(20, 20, 250, 250, 250);
    StampBrush(10, 10, 8, 8, 0, img, 100, 100, 100, brush, 0);
    const uint8_t* c = OPImageRow(img, 10) + 10 * 3;
    // Coverage 102 leaves 153 of 255 to the old value. Blue is fully shaded, so 153 * 250 / 255 =
    // 150 remains. Green adds 102 * 100 and comes to 190.
    EXPECT_EQ(c[0], (153 * 250 + 102 * 0) / 255);
    EXPECT_EQ(c[1], (153 * 250 + 102 * 100) / 255);
}

// The stamp with a division for each pixel's brush position and cell, for comparison.
void PlainStamp(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Dst, int R, int G, int B,
                const TOPBrush& Brush, int T3) {
    // Sizes are cut to whole pixels first, so a side below 1 becomes 0 and nothing is drawn.
    const int w = int(std::floor(LSide)), h = int(std::floor(SSide));
    if (w <= 0 || h <= 0) return;
    // Only whole degrees count: 33.9 is drawn as 33. The float type is part of the result, because
    // the corners are rounded from these values.
    const float a = float(std::floor(Theta)) * float(std::numbers::pi) / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float fw = float(w), fh = float(h);
    // The size of the upright box around the turned stamp. A 16 x 8 stamp at 90 degrees needs 8 x
    // 16.
    const int outW = int(std::nearbyint(fw * std::abs(c) + fh * std::abs(s)));
    const int outH = int(std::nearbyint(fw * std::abs(s) + fh * std::abs(c)));
    const float ox = (float(outW) - fw * c + fh * s) / 2, oy = (float(outH) - fw * s - fh * c) / 2;
    // The three corners are rounded to whole pixels, and the steps per column and per row are then
    // taken from the rounded corners instead of the exact sine and cosine. Skipping the rounding
    // would move cells at the borders.
    const double ulx = std::nearbyint(ox), uly = std::nearbyint(oy);
    const double urx = std::nearbyint(ox + fw * c), ury = std::nearbyint(oy + fw * s);
    const double llx = std::nearbyint(ox - fh * s), lly = std::nearbyint(oy + fh * c);
    const double cx = (urx - ulx) / w, cy = (ury - uly) / w, ex = (llx - ulx) / h, ey = (lly - uly) / h;
    const double det = cx * ey - cy * ex;
    // When the rounded corners fall on one line the steps cannot be inverted, and the division by
    // det below would have no meaning.
    if (std::abs(det) < 1e-12) return;
    const int left = int(std::floor(X)) - outW / 2, top = int(std::floor(Y)) - outH / 2;
    const int col[3] = {B, G, R};
    // The loop limits cut the box to the picture, so a stamp hanging over a side never writes
    // outside the rows.
    for (int ty = std::max(0, -top); ty < std::min(outH, Dst.H - top); ++ty)
        for (int tx = std::max(0, -left); tx < std::min(outW, Dst.W - left); ++tx) {
            const double dx = tx - ulx, dy = ty - uly;
            // Solves for how many column steps and row steps lead from the upper left corner to
            // this pixel. Rounding down instead of towards zero keeps positions just before the
            // edge at -1, so the next line rejects them.
            const double fu = std::floor((dx * ey - dy * ex) / det), fv = std::floor((cx * dy - cy * dx) / det);
            if (fu < 0 || fv < 0 || fu >= w || fv >= h) continue;
            const uint8_t* sp =
                Brush.Px.data() + (size_t(int64_t(fv) * Brush.H / h) * Brush.W + size_t(int64_t(fu) * Brush.W / w)) * 4;
            // Coverage is scaled by the transparency: T3 = 0 keeps it whole and 255 brings it to
            // 0, which skips the pixel.
            const int E = sp[3] * (255 - T3) / 255;
            if (E <= 0) continue;
            uint8_t* d = OPImageRow(Dst, top + ty) + size_t(left + tx) * 3;
            // The colour is shaded first and blended second, each with its own division that drops
            // the remainder. Merging the two divisions could change a byte by one and break the
            // exact comparison.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(((255 - E) * d[k] + E * ((255 - sp[k]) * col[k] / 255)) / 255);
        }
}

TEST(StampBrush, SameAsADivisionForEveryPixel) {
    // Right angles and whole sizes, where the brush positions fall on whole numbers, and odd ones.
    TOPBrush brush;
    brush.W = 23;
    brush.H = 9;
    brush.Px.resize(size_t(23 * 9 * 4));
    uint32_t r = 5;
    auto next = [&r](int n) {
        r = r * 1103515245u + 12345u;
        return int((r >> 8) % uint32_t(n));
    };
    for (uint8_t& v : brush.Px) v = uint8_t(next(256));
    for (int i = 0; i < 300; ++i) {
        const bool whole = i % 2 == 0;
        const double x = next(60) + (whole ? 0 : next(100) / 100.0), y = next(40) + (whole ? 0 : next(100) / 100.0);
        const double l = 1 + next(40) + (whole ? 0 : 0.7), sh = 1 + next(20) + (whole ? 0 : 0.3);
        // Every fourth stamp gets a right angle, 0, 90, 180 or 270 degrees, always together with
        // whole sizes. The rest use tenths of a degree.
        const double theta = i % 4 == 0 ? 90 * next(4) : next(3600) / 10.0;
        const int t3 = next(3) * 60;
        TOPImage want = Flat(60, 40, uint8_t(next(256)), 90, 200), got = want, banded = want;
        PlainStamp(x, y, l, sh, theta, want, 10, 120, 250, brush, t3);
        StampBrush(x, y, l, sh, theta, got, 10, 120, 250, brush, t3);
        ASSERT_EQ(got.Px, want.Px) << "stamp " << i << " at " << theta << " degrees";
        // In three bands of rows, cut anywhere (also outside the picture), in any order; the cuts
        // leave the generator alone, so the stamps stay those above.
        const int cut0 = i * 7 % 50 - 5, cut1 = cut0 + i * 13 % 30;
        // cut0 lies between -5 and 44 and cut1 up to 29 rows further, so some bands are empty or
        // have their end before their start and must draw nothing. A row drawn by two bands would
        // blend twice and show up as a difference.
        StampBrush(x, y, l, sh, theta, banded, 10, 120, 250, brush, t3, cut1, 45);
        StampBrush(x, y, l, sh, theta, banded, 10, 120, 250, brush, t3, -3, cut0);
        StampBrush(x, y, l, sh, theta, banded, 10, 120, 250, brush, t3, cut0, cut1);
        ASSERT_EQ(banded.Px, want.Px) << "banded stamp " << i << " cut at " << cut0 << ", " << cut1;
    }
}

TEST(OPResize, NearestRepeatsTheLastColumnAndBilinearKeepsFlat) {
    TOPImage src;
    InitOPImage(src, 100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) OPImageRow(src, y)[x * 3] = uint8_t(x);
    TOPImage dst;
    InitOPImage(dst, 101, 100);
    // One column more than the source counts as about the same size: columns 0 to 99 are taken
    // unchanged and column 100 repeats 99, with no column doubled in the middle.
    ResizeOPNearest(src, dst);
    for (int x = 0; x < 100; ++x) ASSERT_EQ(OPImageRow(dst, 50)[x * 3], x);
    EXPECT_EQ(OPImageRow(dst, 50)[100 * 3], 99);

    const TOPImage flat = Flat(37, 23, 17, 130, 255);
    TOPImage big;
    InitOPImage(big, 90, 61);
    ResizeOPBilinear(flat, big);
    // Mixing equal neighbours must return exactly their value, even for 255, where rounding up
    // would overflow the byte.
    EXPECT_EQ(big.Px, Flat(90, 61, 17, 130, 255).Px);
}

// The engines resample in row bands on several threads: bands that cover the rows (the first and
// last reaching past the picture) give the whole resize, shrinking, growing and at about the same
// size (where the nearest one takes rows and columns as they are).
TEST(OPResize, RowBandsGiveTheWholeResize) {
    struct Size {
        int SW, SH, DW, DH;
    };
    using TWhole = void (*)(const TOPImage&, TOPImage&);
    using TRows = void (*)(const TOPImage&, TOPImage&, int, int);
    // Each name stands for two overloads. The function pointer types of the pair select the whole
    // resize first and the one with a row range second.
    const std::pair<TWhole, TRows> resizes[] = {{ResizeOPNearest, ResizeOPNearest}, {ResizeOPBilinear, ResizeOPBilinear}};
    for (const Size& c : {Size{97, 61, 13, 9}, Size{13, 9, 97, 61}, Size{50, 40, 51, 39}, Size{7, 300, 300, 7}}) {
        TOPImage src;
        InitOPImage(src, c.SW, c.SH);
        uint32_t r = 5;
        for (uint8_t& b : src.Px) b = uint8_t((r = r * 1103515245u + 12345u) >> 24);
        for (size_t k = 0; k < std::size(resizes); ++k) {
            TOPImage whole, banded;
            InitOPImage(whole, c.DW, c.DH);
            InitOPImage(banded, c.DW, c.DH);
            resizes[k].first(src, whole);
            // For 9 rows the bands are -4 to 3, 3 to 4 and 4 to 13, so the middle one is a single
            // row and the outer two must be clipped.
            const int cut = c.DH / 3;
            for (auto [y0, y1] : {std::pair{-4, cut}, std::pair{cut, cut + 1}, std::pair{cut + 1, c.DH + 4}})
                resizes[k].second(src, banded, y0, y1);
            EXPECT_EQ(banded.Px, whole.Px) << "resize " << k << ", " << c.SW << " x " << c.SH << " to " << c.DW << " x "
                                           << c.DH;
        }
    }
}

TEST(OPImageOps, SaturationAndSharpenEdges) {
    TOPImage img = Flat(6, 5, 40, 120, 200);
    const TOPImage orig = img;
    AdjustOPSaturation(img, 0);
    EXPECT_EQ(img.Px, orig.Px);
    // At -100 all three channels meet at 120, which is both the average of 40, 120 and 200 and the
    // middle between the lowest and the highest.
    AdjustOPSaturation(img, -100);
    const uint8_t* p = OPImageRow(img, 0);
    EXPECT_EQ(p[0], 120);  // grey
    EXPECT_EQ(p[2], 120);
    EXPECT_EQ(OPImageRow(img, 4)[0], 40) << "the last row keeps its values";
    EXPECT_EQ(OPImageRow(img, 0)[5 * 3], 40) << "the last column keeps its values";

    TOPImage two = Flat(6, 2, 10, 200, 90);
    // One bright byte gives sharpening something to act on. The picture has to stay unchanged
    // because of its two rows, not because it is flat.
    OPImageRow(two, 0)[3] = 255;
    const TOPImage twoOrig = two;
    SharpenOPImage(two);
    EXPECT_EQ(two.Px, twoOrig.Px);
    TOPImage flat = Flat(7, 7, 10, 200, 90);
    SharpenOPImage(flat);
    EXPECT_EQ(flat.Px, Flat(7, 7, 10, 200, 90).Px) << "a flat area keeps its value";
}

TEST(OldBrushes, ReaderChecksEveryRecordAgainstTheBlob) {
    QByteArray ok;
    PutLE32(ok, 2);
    PutLE32(ok, 3);
    // One record is the width, the height and then width * height * 4 bytes, here 8 + 24 bytes.
    ok.append(QByteArray(2 * 3 * 4, char(7)));
    const std::vector<TOPBrush> one = ParseOldBrushes(ok, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].W, 2);
    EXPECT_EQ(one[0].H, 3);
    EXPECT_EQ(one[0].Px.size(), 24u);

    QByteArray shortPx = ok;
    shortPx.chop(1);
    QByteArray huge;
    // 70000 * 70000 is 4.9 billion, more than 32 bits can hold, so a product formed in 32 bits
    // could wrap to a size that seems to fit.
    PutLE32(huge, 70000);
    PutLE32(huge, 70000);
    QByteArray negative;
    PutLE32(negative, -1);
    PutLE32(negative, 4);
    // The three letters are too short even for the first number, and the other blobs fail on the
    // size or on the pixel bytes after it.
    for (const QByteArray& bad : {QByteArray("abc"), shortPx, huge, negative})
        EXPECT_THROW(ParseOldBrushes(bad, 1), std::runtime_error);
    EXPECT_THROW(ParseOldBrushes(ok, 2), std::runtime_error) << "a second record is missing";
}

TEST(OldBrushes, BuiltinSetHasTheFiveSizes) {
    LoadOldBrushes();
    const std::vector<TOPBrush>& b = BuiltinOldBrushes();
    ASSERT_EQ(b.size(), 5u);
    const int sizes[5][2] = {{94, 95}, {255, 180}, {354, 114}, {300, 126}, {223, 115}};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(b[size_t(k)].W, sizes[k][0]);
        EXPECT_EQ(b[size_t(k)].H, sizes[k][1]);
        EXPECT_TRUE(OPBrushUsable(b[size_t(k)]));
    }
}

TEST(OldBrushes, UnusableImportsAreSkipped) {
    TOPBrush good;
    good.W = good.H = 2;
    good.Px.assign(16, 1);
    TOPBrush wrongBytes = good;
    wrongBytes.Px.resize(15);
    TOPBrush tooWide;
    // The byte count fits the size here, so the width of 4097 is the sole reason to refuse this
    // brush.
    tooWide.W = 4097;
    tooWide.H = 1;
    tooWide.Px.assign(size_t(4097) * 4, 0);
    TOPBrush empty;
    TOPBrush builtin;
    builtin.W = builtin.H = 1;
    builtin.Px.assign(4, 9);
    const std::vector<TOPBrush> kept = UsableOPBrushes({wrongBytes, good, tooWide, empty}, {builtin});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Px, good.Px);
    // The built-in brushes step in only when no import is left. Above, one good import was enough
    // to keep them out.
    const std::vector<TOPBrush> fallback = UsableOPBrushes({wrongBytes, empty}, {builtin});
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].Px, builtin.Px);
}

TEST(RotateBrushMask, QuarterTurnOfABar) {
    // A 6 x 2 bar; rotated by its own min-area angle it stays 6 wide and 2 high.
    std::vector<uint8_t> mask(6 * 2, 255);
    const std::vector<QPointF> hull = OldBrushHull(mask, 6, 2);
    const double a = BrushMinAreaAngle(hull);
    const TOPBrush b = RotateBrushMask(mask, 6, 2, hull, a);
    EXPECT_EQ(b.W, 6);
    EXPECT_EQ(b.H, 2);
    for (size_t i = 0; i < b.Px.size(); i += 4) {
        // A full mask gives full coverage everywhere, so the turn may leave no uncovered cells
        // along the border. Colour bytes of 0 mean an unshaded brush.
        EXPECT_EQ(b.Px[i + 3], 255);
        EXPECT_EQ(b.Px[i], 0);
    }
    // A tall bar (2 x 6) turns a quarter so its long side lies along the first axis.
    std::vector<uint8_t> tall(2 * 6, 255);
    const std::vector<QPointF> th = OldBrushHull(tall, 2, 6);
    // The angle comes out as a quarter turn, as for the tall rectangle in the BrushMinAreaAngle
    // test, and width and height change places.
    const TOPBrush tb = RotateBrushMask(tall, 2, 6, th, BrushMinAreaAngle(th));
    EXPECT_EQ(tb.W, 6);
    EXPECT_EQ(tb.H, 2);
}

TEST(OldBrushes, AFailedLoadLeavesTheSetUnloadedForTheNextCall) {
    // An earlier test in the same process may already have loaded the set, so it is emptied first.
    // Otherwise the check for an empty set after the failure would say nothing.
    ResetOldBrushesForTesting();
    QByteArray cut;
    PutLE32(cut, 94);
    PutLE32(cut, 95);
    cut.append(QByteArray(100, char(1)));  // far fewer pixel bytes than 94 x 95 x 4
    EXPECT_THROW(LoadOldBrushesFromForTesting(cut), std::runtime_error);
    // Nothing of the refused blob may remain, or the next load could take the set for complete and
    // keep it.
    EXPECT_TRUE(BuiltinOldBrushes().empty());
    LoadOldBrushes();  // the next call loads again, from the real resource
    EXPECT_EQ(BuiltinOldBrushes().size(), 5u);
}
