/*
 * Draws small pictures in memory through the gfx library and checks the resulting bytes, covering
 * surfaces and shared pixels, canvas drawing, paths, text and SVG. Most tests make a surface, draw
 * through its canvas and read single pixels back, while the stricter ones draw the same thing in
 * two ways and compare the rows. Surfaces and images can share one pixel buffer until somebody
 * writes, so it matters which accessor a test reads through. Memory that belongs to the caller or
 * is compared directly is read after a flush.
 */
#include "gfx/Canvas.h"
#include "gfx/Pixel.h"
#include "gfx/Surface.h"
#include "gfx/Svg.h"
#include "gfx/Text.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace gfx;

// fontconfig keeps its caches to the end of the process (reached through Qt's fonts and librsvg).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Steps by rowBytes() and not by width * 4, as rows may be padded. It goes through pixels(), the
// writable accessor, which ends any sharing with a picture, so tests about sharing use
// peekPixels() instead. Coordinates are not checked.
const uint8_t* Px(Surface& s, int x, int y) { return s.pixels() + size_t(y) * s.rowBytes() + size_t(x) * 4; }

TEST(Pixels, ByteOrderIsBgraPremultiplied) {
    SurfacePtr s = Surface::MakeRaster(1, 1);
    // Qt premultiplies on filling: green becomes 128 * 128 / 255 = 64, while full red becomes the
    // alpha itself, 128.
    s->qimage().fill(QColor(255, 128, 0, 128));  // red-orange, half transparent
    const uint8_t* p = Px(*s, 0, 0);
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(p[2], 128);  // red premultiplied
    EXPECT_EQ(p[1], 64);
    EXPECT_EQ(p[0], 0);
    // The one rule for both directions.
    EXPECT_EQ(Premul(255, 128), 128);
    EXPECT_EQ(Premul(200, 100), 78);     // 20000 div 255
    // Division rounds down: 198.9 gives 198, so the 200 that was premultiplied above does not come
    // back exactly.
    EXPECT_EQ(Unpremul(78, 100), 198);   // 19890 div 100
    // 120 * 255 / 100 would be 306. A colour above its alpha is not a valid premultiplied value,
    // and without the clamp it would wrap in a byte.
    EXPECT_EQ(Unpremul(120, 100), 255);  // clamped
    // Reading as RGBA unpremultiplied.
    uint8_t out[4];
    // The target differs from the surface in both channel order and alpha type, so red has to move
    // to byte 0 and be divided by alpha in the same call.
    ASSERT_TRUE(s->snapshot()->readPixels(out, 4, 1, 1, 0, 0, ColorOrder::RGBA, AlphaType::Unpremul));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 127);  // 64 * 255 div 128
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 128);
}

TEST(Surface, SnapshotIsCopyOnWriteAndDirectSurfacesUseCallerMemory) {
    SurfacePtr s = Surface::MakeRaster(4, 4);
    s->canvas().clear(kWhite);
    // Held across the next clear: if the snapshot only pointed at the live pixels, it would turn
    // black together with the surface.
    const ImagePtr a = s->snapshot();
    s->canvas().clear(kBlack);
    const ImagePtr b = s->snapshot();
    EXPECT_EQ(a->pixels()[0], 255);
    EXPECT_EQ(b->pixels()[0], 0);
    EXPECT_NE(a->uniqueId(), b->uniqueId());
    // Four rows of 32 bytes, room for 8 pixels each, of which the surface uses the first 4. Bytes
    // 16 to 31 of a row are padding and must stay untouched.
    std::vector<uint8_t> mem(8 * 4 * 4, 0);
    SurfacePtr d = Surface::MakeRasterDirect(4, 4, mem.data(), 32);  // row bytes wider than the pixels
    d->canvas().drawRect(QRectF(0, 0, 4, 4), Paint(0xFF0000FF));
    // The bytes are read straight from the caller's memory and not through the surface, so pending
    // drawing has to be finished first.
    d->canvas().flush();
    EXPECT_EQ(mem[0], 255);  // blue
    EXPECT_EQ(mem[3], 255);
    EXPECT_EQ(mem[16], 0);   // beyond the 4 pixels of the row
    bool released = false;
    {
        // Wrapping copies nothing: the image reads mem directly, and the callback tells the owner
        // when the memory is no longer in use. Here that is the end of the block, where the last
        // reference goes.
        const ImagePtr w = Image::WrapPixels(4, 4, mem.data(), 32, [&] { released = true; });
        ASSERT_TRUE(w);
        EXPECT_EQ(w->pixels(), mem.data());
        EXPECT_EQ(w->row(1), mem.data() + 32);
    }
    EXPECT_TRUE(released);
    const ImagePtr sub = b->subset(QRect(1, 1, 2, 2));
    EXPECT_EQ(sub->size(), QSize(2, 2));
}

// A picture with a different colour in every pixel, so a lost or shifted row shows.
ImagePtr Gradient(int w, int h) {
    // The channels wrap at 256, so colours repeat in the 1600 pixel wide picture, but neighbouring
    // rows still differ in green and neighbouring columns in red.
    QImage q = NewRaster(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) q.setPixel(x, y, qRgb(x & 255, y & 255, (x + y) & 255));
    return Image::FromQImage(std::move(q));
}

// Compares row by row so that the two sides may have different row lengths. Only width * 4 bytes
// count, and padding is ignored.
bool SameBytes(const uint8_t* a, size_t aRow, const Image& b) {
    for (int y = 0; y < b.height(); ++y)
        if (std::memcmp(a + size_t(y) * aRow, b.row(y), size_t(b.width()) * 4) != 0) return false;
    return true;
}

// Large pictures (above the huge-page size) take the pooled path; the small one the plain one.
TEST(Surface, MadeFromAnImageSharesItsPixelsUntilTheFirstWrite) {
    // One way of writing to a surface, with the pixel it changes. The write must touch that pixel
    // alone, because all the others are compared with the source picture.
    struct Write { const char* what; std::function<void(Surface&)> write; int x, y; };
    // The first entry computes its index from the width, so it needs rows without padding. It sets
    // the blue byte of pixel (3, 2), which Gradient made 3 + 2 = 5, to 1. The other entries write
    // opaque black where the gradient is not black.
    const std::vector<Write> writes = {
        {"pixels", [](Surface& s) { s.pixels()[4 * (3 + 2 * s.width())] = 1; }, 3, 2},
        {"canvas", [](Surface& s) { s.canvas().drawRect(QRectF(5, 7, 1, 1), Paint(0xFF000000)); s.canvas().flush(); }, 5, 7},
        {"part written", [](Surface& s) { const uint32_t px = 0xFF000000; s.writePixels(&px, 4, 1, 1, 9, 1); }, 9, 1},
        {"qimage", [](Surface& s) { s.qimage().setPixel(2, 4, 0xFF000000); }, 2, 4},
    };
    // 40 x 30 takes 4800 bytes and 1600 x 1400 nearly 9 million, one on each side of the size
    // where pooling starts.
    for (const QSize size : {QSize(40, 30), QSize(1600, 1400)}) {
        const ImagePtr img = Gradient(size.width(), size.height());
        // A deep copy. A plain QImage assignment would share the buffer with img, and a stray
        // write into it would then change both sides of the comparison unnoticed.
        const QImage before = img->qimage().copy();
        for (const Write& w : writes) {
            SCOPED_TRACE(testing::Message() << w.what << " " << size.width());
            SurfacePtr s = Surface::MakeFromImage(*img);
            ASSERT_TRUE(s);
            // peekPixels() looks without asking for write access; pixels() would already cause the
            // copy.
            EXPECT_EQ(s->peekPixels(), img->pixels());  // nothing copied yet
            // A third holder of the same pixels. The write must leave this snapshot alone as well
            // as the source picture.
            const ImagePtr unwritten = s->snapshot();
            w.write(*s);
            EXPECT_NE(s->peekPixels(), img->pixels());
            EXPECT_TRUE(img->qimage() == before);
            EXPECT_TRUE(unwritten->qimage() == before);
            // Every pixel but the written one is the picture's.
            QImage want = before.copy();
            // The new value is taken from the result, so this comparison is about the other
            // pixels.
            want.setPixel(w.x, w.y, s->snapshot()->qimage().pixel(w.x, w.y));
            // Without this check a write that did nothing would pass, since the expected picture
            // is built from the surface's own pixel.
            EXPECT_NE(want.pixel(w.x, w.y), before.pixel(w.x, w.y));
            EXPECT_TRUE(s->snapshot()->qimage() == want);
        }
        // Whole-surface writes replace everything; the shared picture stays as it was.
        SurfacePtr s = Surface::MakeFromImage(*img);
        s->canvas().clear(kWhite);
        EXPECT_EQ(s->snapshot()->pixels()[0], 255);
        EXPECT_TRUE(img->qimage() == before);
        const ImagePtr other = Gradient(size.width(), size.height());
        // Covers the whole surface, so none of the old content has to survive, and the result must
        // equal the other picture in every row.
        s->writePixels(other->pixels(), other->rowBytes(), other->width(), other->height(), 0, 0);
        EXPECT_TRUE(SameBytes(s->peekPixels(), s->rowBytes(), *other));
        EXPECT_TRUE(img->qimage() == before);
    }
}

TEST(Surface, ReusedLargeBuffersComeBackCleared) {
    // A large picture let go leaves its buffer for the next one: new surfaces still start transparent.
    for (int round = 0; round < 3; ++round) {
        // Kept only as an address to compare with. The surface it came from is gone by then, so it
        // must not be read through.
        const uint8_t* was = nullptr;
        {
            SurfacePtr s = Surface::MakeRaster(1800, 1500);
            // Fills the buffer with 255 so that leftovers show if it is handed out again without
            // clearing.
            s->canvas().clear(kWhite);
            was = s->peekPixels();
            EXPECT_EQ(s->snapshot()->pixels()[0], 255);
        }
        SurfacePtr t = Surface::MakeRaster(1800, 1500);
        const uint8_t* p = t->peekPixels();
        // Holds as long as nothing else takes a large buffer between the end of the block and this
        // surface.
        EXPECT_EQ(p, was);  // the same buffer again
        const size_t n = t->rowBytes() * size_t(t->height());
        // Counts zero bytes over the full buffer, row padding included: a single byte left from
        // the white fill makes the count fall short.
        EXPECT_EQ(std::count(p, p + n, uint8_t(0)), std::ptrdiff_t(n));
    }
}

Path Star(double cx, double cy, double r, int spikes) {
    // Every spike joins point k to k + spikes/2 - 1: the middle is crossed several times.
    Path p;
    // Must share no factor with spikes, or the walk returns to its start early and skips points.
    // For 200 spikes the step is 99, which reaches all 200.
    const int step = spikes / 2 - 1;
    for (int i = 0; i < spikes; ++i) {
        // The remainder is taken in integers before dividing, which keeps the angle below one full
        // turn: for 200 spikes, point 3 is 297 % 200 = 97.
        const double a = 2 * M_PI * ((i * step) % spikes) / spikes;
        const QPointF q(cx + r * std::cos(a), cy + r * std::sin(a));
        i == 0 ? p.moveTo(q) : p.lineTo(q);
    }
    p.close();
    return p;
}

// The outline of a pentagram goes round its centre twice. Winding fills any count other than zero,
// while even-odd leaves an even count empty, so the two rules differ there and agree in the
// points.
TEST(Canvas, EvenOddLeavesTheCentreOfAStarEmptyWindingFillsIt) {
    Path star;
    for (int i = 0; i < 5; ++i) {  // the pentagram
        // Starts at the top, as y grows downwards, and turns 144 degrees each time, joining every
        // second corner of a pentagon.
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        const QPointF q(50 + 40 * std::cos(a), 50 + 40 * std::sin(a));
        i == 0 ? star.moveTo(q) : star.lineTo(q);
    }
    star.close();
    for (FillType f : {FillType::Winding, FillType::EvenOdd}) {
        for (bool aa : {false, true}) {
            SurfacePtr s = Surface::MakeRaster(100, 100);
            Path p = star;
            p.setFillType(f);
            Paint paint(kBlack);
            paint.antiAlias = aa;
            s->canvas().drawPath(p, paint);
            EXPECT_EQ(Px(*s, 50, 50)[3], f == FillType::Winding ? 255 : 0) << aa;
            // The tip is at (50, 10) and widens by tan 18 degrees to each side. Four pixels down
            // it reaches 1.3 to the right, so the pixel from x 50 to 51 is fully covered even with
            // antialiasing.
            EXPECT_EQ(Px(*s, 50, 14)[3], 255);  // inside a point of the star either way
            EXPECT_EQ(Px(*s, 5, 5)[3], 0);
        }
    }
}

TEST(Canvas, ManyEdgedAntialiasedPathMatchesTheSimpleRasteriser) {
    // 200 spikes go through cairo; QPainter itself draws the reference.
    const Path star = Star(100, 100, 90, 200);
    // Guards the premise of the test: if the star had few verbs, it might be drawn by the same
    // rasteriser as the reference. One move, 199 lines and a close are far above the limit.
    ASSERT_GT(star.countVerbs(), 64);
    for (FillType f : {FillType::Winding, FillType::EvenOdd}) {
        Path p = star;
        p.setFillType(f);
        SurfacePtr a = Surface::MakeRaster(200, 200), b = Surface::MakeRaster(200, 200);
        Paint pa(kBlack);
        pa.antiAlias = true;
        // Cuts through the star, which reaches x = 190. The reference is not clipped, so the
        // comparison below stops at column 150.
        a->canvas().clipRect(QRectF(0, 0, 150, 200));
        a->canvas().drawPath(p, pa);
        // Taking the painter itself goes round drawPath and its choice of rasteriser.
        QPainter& q = b->canvas().painter();
        q.setRenderHint(QPainter::Antialiasing);
        q.fillPath(p.qpath(), Qt::black);
        double diff = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 150; ++x) diff += std::abs(int(Px(*a, x, y)[3]) - int(Px(*b, x, y)[3]));
        // Two rasterisers round edge coverage differently, so the mean alpha difference is limited
        // to 2 of 255 instead of asking for equal bytes.
        EXPECT_LT(diff / (150 * 200), 2.0);

        // Column 160 lies between the clip and the star's right end, so ink would appear there if
        // the fill ignored the clip.
        for (int y = 0; y < 200; ++y) ASSERT_EQ(Px(*a, 160, y)[3], 0) << "clip ignored";
    }
}

TEST(Canvas, FillAndStrokeInOneDrawGivesTheTwoDrawsBits) {
    // Curved, many-edged (cairo's fill), translucent and aliased shapes, thin, hairline and wide
    // strokes, a second blend mode: each pair must leave exactly what two draws leave.
    Path curve;
    curve.moveTo(10.3, 20.7);
    curve.cubicTo(60, -10, 90, 90, 30.5, 70.25);
    curve.lineTo(12, 44);
    curve.close();
    // One pair of draws. The antialiasing flag goes to both fill and stroke, a width of 0 asks for
    // a hairline, and only the stroke gets the blend mode.
    struct TCase {
        const char* name;
        Path path;
        bool aa;
        float width;
        BlendMode strokeMode;
        Color fill, stroke;
    } cases[] = {
        {"curve", curve, true, 1, BlendMode::SrcOver, 0xFF3366CC, 0xFF3366CC},
        {"translucent", curve, true, 1, BlendMode::SrcOver, 0x80FF8000, 0x4000FF00},
        {"aliased", curve, false, 1, BlendMode::SrcOver, 0xFF3366CC, 0xFF112244},
        {"hairline", curve, true, 0, BlendMode::SrcOver, 0xFF3366CC, 0xFF112244},
        {"wide", curve, true, 7.5f, BlendMode::SrcOver, 0xFF3366CC, 0xC0112244},
        {"many edges", Star(50, 50, 45, 200), true, 1, BlendMode::SrcOver, 0xFF3366CC, 0xFF112244},
        {"other blend", curve, true, 1, BlendMode::Multiply, 0xFF3366CC, 0xFF112244},
    };
    for (const TCase& c : cases) {
        SurfacePtr a = Surface::MakeRaster(100, 100), b = Surface::MakeRaster(100, 100);
        // An opaque grey ground makes translucent colours and Multiply depend on what lies below,
        // so a wrong order of fill and stroke can show.
        a->canvas().clear(0xFFE0E0E0);
        b->canvas().clear(0xFFE0E0E0);
        Paint fill(c.fill), stroke(c.stroke);
        fill.antiAlias = stroke.antiAlias = c.aa;
        stroke.style = PaintStyle::Stroke;
        stroke.strokeWidth = c.width;
        stroke.blendMode = c.strokeMode;
        // Fractions of a pixel put the edges between pixels, where partial coverage has to be
        // rounded the same way on both sides.
        for (Canvas* cv : {&a->canvas(), &b->canvas()}) cv->translate(0.25, -0.5);
        a->canvas().drawPath(c.path, fill);
        a->canvas().drawPath(c.path, stroke);
        b->canvas().drawPathFilledAndStroked(c.path, fill, stroke);
        a->canvas().flush();
        b->canvas().flush();
        // 400 bytes are the 100 pixels of a row. Padding is left out, and the first differing row
        // ends the test.
        for (int y = 0; y < 100; ++y)
            ASSERT_EQ(std::memcmp(Px(*a, 0, y), Px(*b, 0, y), 400), 0) << c.name << ", row " << y;
    }
}

// Triangles drawn from their points must leave drawPath's bits: many small, thin, flat (points on
// one line or repeated) and rotated ones at fractional places, both fills, translucent colours,
// under a clip of rows.
TEST(Canvas, TriangleFromPointsGivesThePathsBits) {
    SurfacePtr a = Surface::MakeRaster(120, 90), b = Surface::MakeRaster(120, 90);
    for (Surface* s : {a.get(), b.get()}) {
        s->canvas().clear(0xFFE0E0E0);
        // Lets rows 17 to 66 through, so many triangles are cut at the top or bottom and some lie
        // wholly outside.
        s->canvas().clipRect(QRectF(0, 17, 120, 50));
    }
    // A fixed seed: every run draws the same 800 triangles, so a failing row can be reproduced.
    uint32_t r = 12345;
    // Relies on unsigned overflow wrapping at 32 bits. The upper 24 bits divided by 2^24 give a
    // value from 0 up to but not including 1.
    const auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return double(r >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 800; ++i) {
        // Centres run from -5 to 125 across and -5 to 95 down, so some triangles hang over the
        // edges. The radius is at least 0.3 and stays below 6.3, or below 25.3 for every fifth
        // triangle.
        const double cx = 130 * next() - 5, cy = 100 * next() - 5, half = 0.3 + (i % 5 == 0 ? 25 : 6) * next();
        // Every seventh triangle is not rotated. Its second and third corners then have
        // practically the same x, which gives an upright edge.
        const double angle = i % 7 == 0 ? 0.0 : 6.2831853 * next();
        QPointF pts[3];
        for (int k = 0; k < 3; ++k)
            pts[k] = QPointF(cx + half * std::cos(angle + 2.0943951 * k), cy + half * std::sin(angle + 2.0943951 * k));
        // Makes every 13th triangle flat: for even i a corner is repeated, for odd i the second
        // corner is the middle of the other two. Neither has any area.
        if (i % 13 == 0) pts[1] = i % 2 == 0 ? pts[0] : (pts[0] + pts[2]) / 2;
        // The random colours reuse the low bits of r without advancing it, so choosing a colour
        // does not shift the sequence of shapes.
        Paint fill(i % 3 == 0 ? 0x80FF8000u : 0xFF000000u | (r & 0xFFFFFFu));
        fill.antiAlias = i % 2 == 0;
        a->canvas().drawPath(Path::Polygon(std::vector<QPointF>(pts, pts + 3), true), fill);
        b->canvas().drawTriangle(pts, fill);
    }
    a->canvas().flush();
    b->canvas().flush();
    for (int y = 0; y < 90; ++y) ASSERT_EQ(std::memcmp(Px(*a, 0, y), Px(*b, 0, y), 480), 0) << "row " << y;
}

TEST(Canvas, DashesAndHairlines) {
    SurfacePtr s = Surface::MakeRaster(40, 10);
    Paint p(kBlack);
    p.setStroke(2);
    // Lengths are in canvas units and not in stroke widths as QPen counts them. With the width of
    // 2 that reading would give 8 on and 8 off, and the check of x % 8 below would fail.
    p.dashes = {4, 4};
    s->canvas().drawLine(0, 5, 40, 5, p);
    for (int x = 0; x < 40; ++x) EXPECT_EQ(Px(*s, x, 5)[3], (x % 8) < 4 ? 255 : 0) << x;
    // A hairline stays one device pixel wide under a large scale.
    SurfacePtr h = Surface::MakeRaster(40, 40);
    h->canvas().scale(10, 10);
    Paint hp(kBlack);
    hp.setStroke(0);
    // 2.05 scaled by 10 is 20.5, the middle of device row 20. The line therefore falls in one row
    // and not on the border of two.
    h->canvas().drawLine(0, 2.05, 4, 2.05, hp);
    int rows = 0;
    // Counts the inked rows in one column. A line whose width grew with the scale would cover
    // about ten.
    for (int y = 0; y < 40; ++y) rows += Px(*h, 20, y)[3] > 0;
    EXPECT_EQ(rows, 1);
    // The same dashes through the path stroker (used by the custom blend path).
    const Path fill = Path().moveTo(0, 5).lineTo(40, 5).strokeToFill(p);
    // The outline has the dashes 0 to 4 and 8 to 12 and reaches 1 to each side of y = 5. So x = 1
    // and x = 9 are inside, and x = 5 falls in the first gap.
    EXPECT_TRUE(fill.contains(1, 5));
    EXPECT_FALSE(fill.contains(5, 5));
    EXPECT_TRUE(fill.contains(9, 5.5));
}

TEST(Canvas, SaveRestoreTransformAndClip) {
    SurfacePtr s = Surface::MakeRaster(20, 20);
    Canvas& c = s->canvas();
    c.save();
    c.translate(10, 0);
    // Given in the translated coordinates, so it covers 10 to 15 across on the surface. Swapping
    // it with the translation would move the clip to 0 to 5.
    c.clipRect(QRectF(0, 0, 5, 5));
    c.drawRect(QRectF(0, 0, 20, 20), Paint(kBlack));
    c.restore();
    EXPECT_EQ(Px(*s, 12, 2)[3], 255);
    // Within the drawn rectangle, which starts at 10, but past the clip, so this pixel tests the
    // clip alone. The next one, left of 10, tests the translation.
    EXPECT_EQ(Px(*s, 16, 2)[3], 0);
    EXPECT_EQ(Px(*s, 2, 2)[3], 0);
    c.drawRect(QRectF(0, 10, 2, 2), Paint(kBlack));  // clip and translation are gone
    EXPECT_EQ(Px(*s, 1, 11)[3], 255);
    // The count starts at 1 for the base state, so a balanced save and restore leads back to 1 and
    // not to 0.
    EXPECT_EQ(c.saveCount(), 1);
}

TEST(Canvas, LayersCompositeWithTheirPaintOnRestore) {
    SurfacePtr s = Surface::MakeRaster(10, 10);
    Canvas& c = s->canvas();
    c.clear(kWhite);
    Paint half;
    half.setAlphaf(0.5f);
    // From here to restore() drawing goes to a layer of its own, and the paint's alpha is applied
    // once to the finished layer.
    c.saveLayer(&half);
    c.drawRect(QRectF(0, 0, 5, 10), Paint(0xFF000000));
    c.drawRect(QRectF(2, 0, 6, 10), Paint(0xFF000000));  // overlapping inside the layer: no double darkening
    EXPECT_EQ(Px(*s, 3, 3)[0], 255);  // nothing on the canvas before the restore
    c.restore();
    // Both rectangles cover x = 3. Half black over white gives 127; laying each rectangle down at
    // half strength would have given about 64.
    EXPECT_NEAR(Px(*s, 3, 3)[0], 127, 1);
    EXPECT_NEAR(Px(*s, 1, 3)[0], 127, 1);
    EXPECT_EQ(Px(*s, 9, 3)[0], 255);
    // A layer laid with Multiply.
    Paint mul;
    mul.blendMode = BlendMode::Multiply;
    c.saveLayer(&mul);
    c.drawRect(QRectF(0, 0, 10, 10), Paint(0xFF808080));
    c.restore();
    // White times 128 / 255 gives 128. Where the first layer left 127, the product is about 64.
    EXPECT_NEAR(Px(*s, 9, 3)[0], 128, 1);
    EXPECT_NEAR(Px(*s, 3, 3)[0], 64, 1);
    EXPECT_EQ(c.saveCount(), 1);
}

TEST(Canvas, LinearGradientClampsItsEnds) {
    SurfacePtr s = Surface::MakeRaster(100, 1);
    Paint p;
    p.shader = MakeLinearGradient(QPointF(20, 0), QPointF(80, 0), {0xFF000000, 0xFFFFFFFF});
    s->canvas().drawPaint(p);
    EXPECT_EQ(Px(*s, 5, 0)[0], 0);
    EXPECT_EQ(Px(*s, 95, 0)[0], 255);
    // The pixel centre 50.5 lies (50.5 - 20) / 60 = 0.508 of the way along, a grey of about 130,
    // within the tolerance of 3.
    EXPECT_NEAR(Px(*s, 50, 0)[0], 128, 3);
    EXPECT_EQ(Px(*s, 50, 0)[3], 255);
}

TEST(Canvas, RadialGradientAndRepeatingImageShader) {
    SurfacePtr s = Surface::MakeRaster(40, 40);
    Paint p;
    p.shader = MakeRadialGradient(QPointF(20, 20), 10, {0xFFFFFFFF, 0xFF000000});
    s->canvas().drawPaint(p);
    // For x = 25 the centre of the pixel is 5.52 away from the middle, so the grey is 255 * (1 -
    // 0.552), about 114.
    for (int x : {20, 25, 28})  // grey falls with the distance of the pixel centre
        EXPECT_NEAR(Px(*s, x, 20)[0], 255 * (1 - std::hypot(x + 0.5 - 20, 0.5) / 10), 2) << x;
    EXPECT_EQ(Px(*s, 38, 38)[0], 0);  // clamped beyond the radius
    QImage tile(2, 2, QImage::Format_ARGB32_Premultiplied);
    // Black except for the top left pixel. Repeated from the origin, white must appear just where
    // x and y are both even, and a shifted or mirrored tile breaks that.
    tile.fill(QColor(0, 0, 0));
    tile.setPixelColor(0, 0, QColor(255, 255, 255));
    Paint t;
    t.shader = MakeImageShader(Image::FromQImage(tile), TileMode::Repeat, TileMode::Repeat);
    SurfacePtr r = Surface::MakeRaster(8, 8);
    r->canvas().drawRect(QRectF(0, 0, 8, 8), t);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(Px(*r, x, y)[1], (x % 2 == 0 && y % 2 == 0) ? 255 : 0) << x << "," << y;
}

TEST(Canvas, CubicImageDrawMatchesResizeAndNinePatchKeepsCorners) {
    QImage q(40, 40, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) q.setPixelColor(x, y, QColor(x * 6, y * 6, 100));
    const ImagePtr img = Image::FromQImage(q);
    SurfacePtr s = Surface::MakeRaster(20, 20);
    // Halves the picture while drawing. Resize below does the same without a canvas, and the two
    // may differ by rounding only.
    s->canvas().drawImageRect(*img, QRectF(0, 0, 20, 20), SamplingOptions::High());
    const ImagePtr r = Resize(*img, 20, 20, SamplingOptions::High());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(Px(*s, x, y)[k], r->row(y)[x * 4 + k], 1);
    SurfacePtr n = Surface::MakeRaster(100, 60);
    // The centre rectangle leaves borders of 10 pixels. The corners keep their size whatever the
    // target, so the last one moves from (30, 30) to (90, 50) without scaling.
    n->canvas().drawImageNine(*img, QRect(10, 10, 20, 20), QRectF(0, 0, 100, 60), FilterMode::Nearest);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // The picture is opaque, so premultiplied and straight colours are equal and the raw
            // pixel can be compared with QColor directly.
            ASSERT_EQ(QColor::fromRgba(*reinterpret_cast<const QRgb*>(Px(*n, x, y))), q.pixelColor(x, y));
            ASSERT_EQ(QColor::fromRgba(*reinterpret_cast<const QRgb*>(Px(*n, 90 + x, 50 + y))), q.pixelColor(30 + x, 30 + y));
        }
}

TEST(Canvas, BlurImageFilterOnPaintEqualsDirectBlur) {
    SurfacePtr a = Surface::MakeRaster(60, 60), b = Surface::MakeRaster(60, 60);
    Paint p(0xFFFF0000);
    p.imageFilter = MakeBlurFilter(3, 3);
    a->canvas().drawRect(QRectF(20, 20, 20, 20), p);
    b->canvas().drawRect(QRectF(20, 20, 20, 20), Paint(0xFFFF0000));
    // Decal treats everything beyond the picture as transparent. The 20 pixels left free round the
    // square give the blur room to spread.
    const ImagePtr want = GaussianBlur(*b->snapshot(), 3, 3, TileMode::Decal);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(Px(*a, x, y)[k], want->row(y)[x * 4 + k], 1) << x << "," << y;
    // A colour matrix filter on a paint.
    SurfacePtr c = Surface::MakeRaster(4, 4);
    Paint g(0xFFFF0000);
    g.colorFilter = MakeMatrixFilter(ColorMatrix::Saturation(0));
    c->canvas().drawRect(QRectF(0, 0, 4, 4), g);
    // Full red without saturation becomes grey at red's share of brightness, about 0.213 * 255 =
    // 54, the same in blue and red.
    EXPECT_NEAR(Px(*c, 1, 1)[0], 54, 1);
    EXPECT_NEAR(Px(*c, 1, 1)[2], 54, 1);
}

// Path data read from UTF-8 bytes gives the path, bit for bit, that the same text gives as Qt
// text (ASCII is read directly, anything else through Qt), errors included.
TEST(Path, SvgDataFromUtf8MatchesQtText) {
    // Valid and broken data mixed. Neighbouring literals without a comma form one case: the long
    // number list is split for length, and the no-break space one because a 2 right after the hex
    // escape would be read as part of it. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so both readers must round it alike.
    const char* cases[] = {
        "M10 10 h 20 v20 H10 z M 50,50 C 60 40 70 40 80 50 S 100 60 110 50 Q 120 40 130 50 T 150 50 A 10 10 0 0 1 170 50",
        "m+1 +2 l-.5e-3,4 .5.5.5 1e3-2E+1 3e 4 z m 1 1 l 2 2 Z",
        "M1 2 q1 1 2 2 t 3 3 s 1 1 2 2 c 1 2 3 4 5 6 a 4 3 30 1 1 9 9 V 8 v 1 h 1",
        "M\v1\f2\tl3\r4\n5,,6",
        "M1.0000000000000000000000000000000000000000000000000000000000000000000001 2 L3 4",
        // Plain decimals either side of the 15 digits converted directly.
        "M123456789012345 1234567890123456 L-0 .5 5. -.25 0.000000000000001 99999999999999.9 0.1 0.7 "
        "-9007199254740993 3 000000000000000123 -12345678.9012345 1.5e 2",
        "M1 2 h 1e400",
        "M 10",
        "X 10 10",
        "M1 2 z 3",
        "1 2",
        "",
        "   ",
        "M1 2 A 5 5 0 2 0 9 9",
        "M1\xc2\xa0" "2 L3 4",          // no-break space
        "M1 2 L3 \xd9\xa3",             // an Arabic-Indic digit
        "M1 2 \xce\xbb 3 4",            // a non-ASCII letter as command
        "M1 2 L3 4\xff",                 // not UTF-8
    };
    for (const char* c : cases) {
        const std::string_view text(c);
        const auto a = Path::FromSvg(QString::fromUtf8(text.data(), qsizetype(text.size())));
        const auto b = Path::FromSvgUtf8(text);
        ASSERT_EQ(bool(a), bool(b)) << c;
        // Both refused the text, which is the wanted agreement, and there are no points to
        // compare.
        if (!a) continue;
        EXPECT_EQ(a->verbs(), b->verbs()) << c;
        ASSERT_EQ(a->points().size(), b->points().size()) << c;
        for (size_t i = 0; i < a->points().size(); ++i) {
            // Compares exactly, with no tolerance: a number converted even one step differently by
            // the direct reader must fail.
            EXPECT_EQ(a->points()[i].x(), b->points()[i].x()) << c << " " << i;
            EXPECT_EQ(a->points()[i].y(), b->points()[i].y()) << c << " " << i;
        }
    }
}

TEST(Path, SvgDataRoundTripAndIteration) {
    const auto p = Path::FromSvg("M10 10 h 20 v20 H10 z M 50,50 C 60 40 70 40 80 50 S 100 60 110 50 Q 120 40 130 50 T 150 50 A 10 10 0 0 1 170 50");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->contains(20, 20));
    EXPECT_FALSE(p->contains(40, 20));
    const auto back = Path::FromSvg(p->toSvg());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->verbs(), p->verbs());
    for (size_t i = 0; i < p->points().size(); ++i) {
        EXPECT_NEAR(back->points()[i].x(), p->points()[i].x(), 1e-6);
        EXPECT_NEAR(back->points()[i].y(), p->points()[i].y(), 1e-6);
    }
    // Sweep flag 1 turns clockwise on screen: from the left end over the top.
    const auto arc = Path::FromSvg("M150 50 A 10 10 0 0 1 170 50");
    ASSERT_TRUE(arc);
    // The ends are 20 apart, twice the radius, so the arc is a half circle round (160, 50). Over
    // the top it spans y 40 to 50; the other sweep would reach down to 60.
    EXPECT_NEAR(arc->tightBounds().top(), 40, 0.05);
    EXPECT_NEAR(arc->tightBounds().bottom(), 50, 0.05);
    EXPECT_NEAR(arc->tightBounds().left(), 150, 0.05);
    EXPECT_FALSE(Path::FromSvg("M 10"));
    EXPECT_FALSE(Path::FromSvg("X 10 10"));
    // Forced closing visits a close for the open contour too.
    int closes = 0;
    // The square ends with z and the curves after it stay open. Forcing adds one close for them,
    // giving 2 in place of 1.
    p->iterate([&](Verb v, const QPointF*, double) { closes += v == Verb::Close; }, true);
    EXPECT_EQ(closes, 2);
    closes = 0;
    p->iterate([&](Verb v, const QPointF*, double) { closes += v == Verb::Close; }, false);
    EXPECT_EQ(closes, 1);
}

TEST(Path, BooleanOperationsAndBounds) {
    const Path a = Path::Rect(QRectF(0, 0, 10, 10)), b = Path::Rect(QRectF(5, 0, 10, 10));
    // The squares cover 0 to 10 and 5 to 15 across, so the union is 15 wide and the shared part 5.
    EXPECT_EQ(a.op(b, PathOp::Union)->tightBounds(), QRectF(0, 0, 15, 10));
    EXPECT_EQ(a.op(b, PathOp::Intersect)->tightBounds(), QRectF(5, 0, 5, 10));
    const Path d = *a.op(b, PathOp::Difference);
    EXPECT_TRUE(d.contains(2, 5));
    EXPECT_FALSE(d.contains(7, 5));
    const Path c = Path::Circle(50, 50, 10);
    EXPECT_NEAR(c.tightBounds().left(), 40, 1e-3);
    // An eighth of the way round is 45 degrees, x = 57.07. A quarter drawn as a plain quadratic
    // curve would pass through 57.5, well outside the tolerance.
    EXPECT_NEAR(c.qpath().pointAtPercent(0.125).x(), 50 + 10 * std::cos(M_PI / 4), 0.05);  // conics stay round
    EXPECT_EQ(c.transformed(QTransform::fromTranslate(5, 0)).bounds(), c.bounds().translated(5, 0));
}

class TextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
        // lives, which is longer than this call.
        static int argc = 1;
        static char name[] = "gfx_test";
        static char* argv[] = {name, nullptr};
        // Has to come before the application is constructed, as that is when Qt picks its platform
        // plugin. A value already set from outside is respected, and offscreen needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt allows one application object in a process, so an existing one is used and app_ stays
        // null. Nothing here deletes the object, which lives to the end of the process.
        if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
    }
    static QGuiApplication* app_;
};
QGuiApplication* TextTest::app_ = nullptr;

TEST_F(TextTest, MeasuresAndDrawsTextWithSyntheticStyles) {
    const Font f("Inter", 24);
    QRectF bounds;
    const float w = f.measureText("Hello", &bounds);
    EXPECT_GT(w, 30);
    // Measured from the baseline with y growing downwards, so ink above it has negative values.
    EXPECT_LT(bounds.top(), 0);  // ink above the baseline
    SurfacePtr s = Surface::MakeRaster(120, 40);
    Paint p(kBlack);
    p.antiAlias = true;
    s->canvas().drawText("Hello", 4, 30, f, p);
    // Counts pixels more than half covered, which leaves the faint edges out and does not depend
    // on exact glyph shapes.
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) ink += Px(*s, x, y)[3] > 128;
    EXPECT_GT(ink, 50);
    // Italic on an upright-only face leans the outline; bold makes it wider.
    Font it = f;
    it.italic = true;
    Font bold = f;
    bold.bold = true;
    // A single straight letter makes the change of outline easy to see: the slant alters its
    // bounds and the added weight its width.
    EXPECT_NE(it.textPath("l", 0, 0).tightBounds(), f.textPath("l", 0, 0).tightBounds());
    EXPECT_GT(bold.textPath("l", 0, 0).tightBounds().width(), f.textPath("l", 0, 0).tightBounds().width());
}

TEST(Svg, RendersFilesAndLoadsNothingFromOutside) {
    const QString dir = QStringLiteral(QL_TESTDATA_DIR "/svg/tango/");
    QFile f(dir + "emblem-favorite.svg");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto doc = SvgDocument::Load(f.readAll());
    ASSERT_TRUE(doc.doc) << doc.error.toStdString();
    EXPECT_FALSE(doc.doc->size().isEmpty());
    const ImagePtr img = doc.doc->rasterize(64, 64);
    ASSERT_TRUE(img);
    int ink = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ink += img->row(y)[x * 4 + 3] > 0;
    EXPECT_GT(ink, 500);
    // A reference to a local picture is refused: nothing is drawn.
    const QByteArray ext = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='32' height='32'>"
                           "<image width='32' height='32' xlink:href='file://" QL_TESTDATA_DIR "/photos/rocket.jpg'/></svg>";
    // Loading must succeed even so: the reference is dropped, and the document around it stays
    // valid.
    const auto e = SvgDocument::Load(ext);
    ASSERT_TRUE(e.doc);
    const ImagePtr ei = e.doc->rasterize(32, 32);
    // No picture at all is accepted as well as an empty one. If there is one, each of its bytes
    // must be zero.
    if (ei)
        for (int i = 0; i < 32 * 32 * 4; ++i) ASSERT_EQ(ei->pixels()[i], 0);
    // Hostile files from the crash collection give a picture or an error, never a crash.
    for (const char* sub : {"/svg/crash/", "/svg/render-crash/"}) {
        QDir d(QStringLiteral(QL_TESTDATA_DIR) + sub);
        // A missing or empty directory gives an empty list, and the loop then does nothing.
        for (const QString& n : d.entryList({"*.svg"}, QDir::Files)) {
            QFile g(d.filePath(n));
            if (!g.open(QIODevice::ReadOnly)) continue;
            const auto r = SvgDocument::Load(g.readAll());
            // The result is not looked at: getting through every file is the test. Rendering is
            // tried as well, because a file may load and cause trouble only when drawn.
            if (r.doc) r.doc->rasterize(48, 48);
        }
    }
    EXPECT_FALSE(SvgDocument::Load(QByteArray("not svg")).doc);
}

}  // namespace
