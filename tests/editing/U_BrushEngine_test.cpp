// The effect brush's renderer: crop geometry, the work grid, the cache policy, block plans, and
// renders through the real dispatch table with a fake local effect and with the real 401 and 404.
#include "core/U_BrushWork.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_KeptPicture.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushEngine.h"
#include "effects/EffectTable.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Surface.h"
#include "tests/support/TestPictures.h"
#include <QFile>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace {

// ---- pictures --------------------------------------------------------------------------------

gfx::ImagePtr Gradient(int w, int h) {
    // The channels follow different formulas that wrap at 256, so neighbouring pixels differ and a
    // render shifted by a pixel shows. At (10, 3) red is 79, green is 10 * 10 / 5 + 3 = 23, and
    // blue is 33 ^ 10 = 43.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba((x * 7 + y * 3) & 255, (x * x / 5 + y) & 255, (y * 11 ^ x) & 255, 255));
    return gfx::Image::FromQImage(std::move(img));
}

// A soft stroke: discs of radius r along the points, alpha falling towards the rim.
gfx::ImagePtr Stroke(int w, int h, const std::vector<QPoint>& pts, int r) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    for (QPoint p : pts)
        for (int y = std::max(0, p.y() - r); y <= std::min(h - 1, p.y() + r); ++y)
            for (int x = std::max(0, p.x() - r); x <= std::min(w - 1, p.x() + r); ++x) {
                const double d = std::hypot(x - p.x(), y - p.y());
                if (d > r) continue;
                // Taking the larger alpha keeps overlapping discs from adding up, so the order of
                // the points does not matter. Dividing by r + 1 keeps the rim painted: with r = 20
                // a pixel at distance 20 gets 12, not 0.
                const int a = std::max(qAlpha(img.pixel(x, y)), int(255 * (1 - d / (r + 1))));
                img.setPixel(x, y, qRgba(a, a, a, a));
            }
    return gfx::Image::FromQImage(std::move(img));
}

// Points every 4 px along the polyline.
std::vector<QPoint> Polyline(std::initializer_list<QPoint> corners) {
    std::vector<QPoint> out;
    const std::vector<QPoint> c(corners);
    for (size_t i = 0; i + 1 < c.size(); ++i) {
        // Truncation makes the steps slightly longer than 4 px on most lengths: from (380, 300) to
        // (470, 330) is about 94.9 px, giving 23 steps of about 4.1. At least one step is kept, so
        // a very short segment still yields its first corner.
        const int n = std::max(1, int(std::hypot(c[i + 1].x() - c[i].x(), c[i + 1].y() - c[i].y()) / 4));
        // Stops short of the segment's end, which is the next segment's start and would otherwise
        // be listed twice.
        for (int j = 0; j < n; ++j)
            out.push_back(c[i] + (c[i + 1] - c[i]) * j / n);
    }
    // The final corner starts no segment, so it is added here. The list must hold at least one
    // corner.
    out.push_back(c.back());
    return out;
}

gfx::ImagePtr Blank(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it has to be cleared to be transparent.
    img.fill(0);
    return gfx::Image::FromQImage(std::move(img));
}

// Largest channel difference over the masked pixels of the crop.
int MaskedMaxDiff(const gfx::ImagePtr& a, const gfx::ImagePtr& b, const gfx::ImagePtr& mask, const QRect& crop) {
    // Both renders are the size of the crop while the mask is the size of the picture, so the
    // crop's corner is added for the mask alone. With a crop at (100, 200), crop pixel (3, 4) is
    // judged by mask pixel (103, 204).
    EXPECT_EQ(a->size(), crop.size());
    EXPECT_EQ(b->size(), crop.size());
    int worst = 0;
    for (int y = 0; y < crop.height(); ++y)
        for (int x = 0; x < crop.width(); ++x) {
            // Byte 3 is alpha. Unpainted pixels are skipped because a block render need not fill
            // them, and the mask removes them afterwards anyway.
            if (!mask->row(crop.top() + y)[size_t(crop.left() + x) * 4 + 3]) continue;
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(int(a->row(y)[size_t(x) * 4 + k]) - int(b->row(y)[size_t(x) * 4 + k])));
        }
    return worst;
}

// Stricter than MaskedMaxDiff: unpainted pixels count as well. A null picture never matches, not
// even another null.
bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    if (!a || !b || a->size() != b->size()) return false;
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4) != 0) return false;
    return true;
}

// ---- fake effects ----------------------------------------------------------------------------

std::atomic<int> g_runs{0};
QPoint g_seenOrigin;
bool g_seenOriginSet = false, g_seenGrid = false, g_seenKept = false;
// Called once from inside the next BoxAverage run, then forgotten. It lets a test start a second
// stroke while the first is still rendering.
std::function<void()> g_duringRun;

// A local effect: each pixel becomes the 5 x 5 average of the source around it (clamped at the
// edges), so a block render is exact when it sees 2 px of context.
void BoxAverage(const gfx::ImagePtr& src, gfx::Surface& d, int, int, int, int, int, bool) {
    ++g_runs;
    // The run state is visible only from inside an effect, so it is copied out here for the test
    // to check after the render.
    g_seenOrigin = BrushRenderOrigin();
    g_seenOriginSet = BrushRenderOriginSet();
    g_seenGrid = GetBrushWork().Dist != nullptr;
    g_seenKept = KeptPictureOverride() != nullptr;
    if (g_duringRun) {
        // The hook is taken out and cleared before the call because it may render with this same
        // effect, and it would otherwise call itself without end. The explicit null is needed
        // since a moved-from function has an unspecified state.
        auto f = std::move(g_duringRun);
        g_duringRun = nullptr;
        f();
    }
    const int w = src->width(), h = src->height();
    for (int y = 0; y < h; ++y) {
        uint8_t* out = d.row(y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                int s = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Clamping happens at the edge of whatever piece is passed in. A block's
                        // outer 2 px are therefore wrong wherever the picture goes on beyond it,
                        // and such pixels must be covered by context and thrown away.
                        const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
                        s += src->row(sy)[size_t(sx) * 4 + k];
                    }
                // Adding 12 rounds to the nearest value: a sum of 62 gives 2 and a sum of 63 gives
                // 3. The largest sum, 25 * 255, stays within a byte after the division.
                out[size_t(x) * 4 + k] = uint8_t((s + 12) / 25);
            }
    }
}

// Notes the run state first, so a test can show that it was set before the failure and is gone
// after it.
void Throwing(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    g_seenOriginSet = BrushRenderOriginSet();
    g_seenGrid = GetBrushWork().Dist != nullptr;
    g_seenKept = KeptPictureOverride() != nullptr;
    throw std::runtime_error("effect failed");
}

class TestHost : public IEffectHost {};

class BrushEngineTest : public testing::Test {
protected:
    void SetUp() override {
        ResetEffectEngineForTesting();
        ClearEffectTableForTesting();
        // The cache policy gives 300 no reach and no key, so the tests using it choose both
        // themselves.
        RegisterEffect(300, BoxAverage);
        RegisterEffect(306, Throwing);
        SetEffectHost(&host_);
        // The brush cache outlives the fixture; blocks left under the same key by another test
        // would lower the run counts.
        ResetBrushCache();
        g_runs = 0;
    }
    void TearDown() override {
        SetEffectHost(nullptr);
        ClearEffectTableForTesting();
        ResetBrushCache();
    }
    TestHost host_;
};

// ---- geometry --------------------------------------------------------------------------------

TEST(BrushGeometry, MaskBoundsAreThePaintedBox) {
    // A missing mask and an unpainted one both give an empty rectangle, so callers need one check
    // for either.
    EXPECT_TRUE(MaskBoundsOf(nullptr).isEmpty());
    EXPECT_TRUE(MaskBoundsOf(Blank(40, 30)).isEmpty());
    QImage img(40, 30, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    // The lowest alpha above zero already counts as painted.
    img.setPixel(5, 7, qRgba(0, 0, 0, 1));
    img.setPixel(31, 20, qRgba(0, 0, 0, 200));
    // Both end pixels are included: x from 5 to 31 is 27 wide, and y from 7 to 20 is 14 high.
    EXPECT_EQ(MaskBoundsOf(gfx::Image::FromQImage(img)), QRectF(5, 7, 27, 14));
}

TEST(BrushGeometry, CropRects) {
    struct TCase {
        const char* name;
        QSize picture, source;
        QRectF bounds;
        bool ok;
        QRect pictureRect;  // empty: only checked for size and placement below
    };
    // A crop that would leave the picture is pushed back inside rather than cut. In the corner
    // case it ends at 2000 x 1500, so it starts at 2000 - 128 = 1872 and 1500 - 128 = 1372.
    const TCase cases[] = {
        // 10 x 10 in the middle: grown by 1 % + 4 px, then to 128 around its centre.
        {"middle", {2000, 1500}, {2000, 1500}, QRectF(995, 745, 10, 10), true, QRect(936, 686, 128, 128)},
        // Near the left edge the crop starts at the edge and keeps its 128 px.
        {"left edge", {2000, 1500}, {2000, 1500}, QRectF(2, 745, 10, 10), true, QRect(0, 686, 128, 128)},
        {"right bottom", {2000, 1500}, {2000, 1500}, QRectF(1990, 1490, 10, 10), true, QRect(1872, 1372, 128, 128)},
        // A source 100 px smaller: the 50-px border holds nothing to render.
        {"border only", {1000, 800}, {900, 700}, QRectF(5, 5, 30, 30), false, QRect()},
        {"nothing painted", {1000, 800}, {1000, 800}, QRectF(), false, QRect()},
        // Grown to the whole picture when the picture is smaller than the minimum crop.
        {"small picture", {100, 90}, {100, 90}, QRectF(40, 40, 5, 5), true, QRect(0, 0, 100, 90)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const gfx::ImagePtr pic = Blank(c.picture.width(), c.picture.height());
        const gfx::ImagePtr src = Blank(c.source.width(), c.source.height());
        QRect pr, sr;
        ASSERT_EQ(BrushCropRects(pic, src, c.bounds, pr, sr), c.ok);
        // On failure the rectangles are not looked at, as there is no crop to use.
        if (c.ok) EXPECT_EQ(pr, c.pictureRect);
    }
}

TEST(BrushGeometry, SmallerSourceMovesTheSourceRect) {
    const gfx::ImagePtr pic = Blank(1000, 800), src = Blank(900, 700);
    QRect pr, sr;
    // Crossing the border: clipped to the source area.
    ASSERT_TRUE(BrushCropRects(pic, src, QRectF(20, 300, 200, 40), pr, sr));
    // The source is centred, so it begins 50 px into the picture. The paint starts at 20, and the
    // part left of 50 has no source pixels to render from.
    EXPECT_EQ(pr.left(), 50);
    // The same area in source coordinates: picture x = 50 is source x = 0.
    EXPECT_EQ(sr, pr.translated(-50, -50));
    EXPECT_TRUE(QRect(0, 0, 900, 700).contains(sr));
    // The paint is only 40 px high, so the minimum size still applies when the crop is clipped at
    // the side.
    EXPECT_GE(pr.height(), 128);
}

TEST(BrushGeometry, LargerSourceHasANegativeOffset) {
    const gfx::ImagePtr pic = Blank(500, 400), src = Blank(601, 500);
    EXPECT_EQ(BrushSourceOffset(*pic, *src), QPoint(-50, -50));  // -101 / 2 truncates to -50
    QRect pr, sr;
    ASSERT_TRUE(BrushCropRects(pic, src, QRectF(200, 200, 20, 20), pr, sr));
    // Taking away an offset of -50 adds 50, so the rectangle lies further into the larger source.
    EXPECT_EQ(sr, pr.translated(50, 50));
}

TEST(BrushGeometry, WorkGridIsTheChamferDistance) {
    // One painted pixel in cell (1, 0) of a 64 x 48 crop placed at (100, 200).
    QImage img(300, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    // Offset (20, 3) within the crop falls into column 20 / 16 = 1 and row 0. Alpha 9 shows that
    // faint paint counts as well.
    img.setPixel(100 + 20, 200 + 3, qRgba(0, 0, 0, 9));
    const TBrushWork w = BuildBrushWork(gfx::Image::FromQImage(img), QRect(100, 200, 64, 48));
    ASSERT_TRUE(w.Dist);
    // Cells are 16 px wide: 64 / 16 gives 4 columns and 48 / 16 gives 3 rows.
    ASSERT_EQ(w.Cols, 4);
    ASSERT_EQ(w.Rows, 3);
    // A straight step costs 16 and a diagonal one 22, starting from the painted cell. The far
    // corner is two diagonals away, 44; the bottom left is one diagonal and one straight step, 38.
    const std::vector<int> want = {16, 0, 16, 32,  //
                                   22, 16, 22, 38,  //
                                   38, 32, 38, 44};
    EXPECT_EQ(*w.Dist, want);
    // Rows and columns round up; nothing painted gives the empty grid.
    EXPECT_EQ(BuildBrushWork(gfx::Image::FromQImage(img), QRect(100, 203, 21, 1)).Cols, 2);
    EXPECT_FALSE(BuildBrushWork(Blank(300, 300), QRect(0, 0, 64, 64)).Dist);
    EXPECT_FALSE(BuildBrushWork(nullptr, QRect(0, 0, 64, 64)).Dist);
}

TEST(BrushGeometry, CachePolicy) {
    struct TCase {
        int effect, p5, reach;
        bool keyed;
    };
    // 401 becomes cacheable when its fifth slider reaches 50, while 404 is cacheable even at 0.
    // The other two get reach 0 and an empty key even with high values.
    const TCase cases[] = {{401, 49, 0, false}, {401, 50, 48, true}, {401, 60, 48, true},
                           {404, 0, 48, true},  {300, 60, 0, false}, {400, 90, 0, false}};
    for (const TCase& c : cases) {
        // Puts effect and slider into one number for the failure message, such as 401049 for the
        // first case.
        SCOPED_TRACE(c.effect * 1000 + c.p5);
        // Starts at a value that no case expects, so a policy that forgot to set the reach would
        // fail.
        int reach = -1;
        const QString key = BrushCachePolicyFor(c.effect, 1, 2, 3, 4, c.p5, 77, "t", "p", 5, reach);
        EXPECT_EQ(reach, c.reach);
        EXPECT_EQ(!key.isEmpty(), c.keyed);
    }
    int r = 0;
    // The key of 401 leaves out the table's name, path and generation, so changing a table does
    // not discard its cached blocks.
    EXPECT_EQ(BrushCachePolicyFor(401, 1, 2, 3, 4, 60, 77, "t", "p", 5, r), "401|1,2,3,4,60|77");
    // Every part of the key counts: a slider, the source, and for 404 the table.
    const QString base = BrushCachePolicyFor(404, 1, 2, 3, 4, 5, 77, "t", "p", 5, r);
    // Here the last three parts describe the table. The generation is the part that changes when
    // other bytes arrive under the same name and path.
    EXPECT_EQ(base, "404|1,2,3,4,5|77|t|p|5");
    EXPECT_NE(base, BrushCachePolicyFor(404, 1, 2, 3, 4, 6, 77, "t", "p", 5, r));
    EXPECT_NE(base, BrushCachePolicyFor(404, 1, 2, 3, 4, 5, 78, "t", "p", 5, r));
    EXPECT_NE(base, BrushCachePolicyFor(404, 1, 2, 3, 4, 5, 77, "t", "p", 6, r));
}

TEST(BrushGeometry, LUTGenerationFollowsTheBytes) {
    // The generation is compared by content with the latest table, not by buffer address, so
    // loading the same file twice keeps the cache usable.
    const uint64_t a = LUTGenerationOf(QByteArray("table one"));
    EXPECT_EQ(LUTGenerationOf(QByteArray("table one")), a);  // the same bytes in another buffer
    const uint64_t b = LUTGenerationOf(QByteArray("table two"));
    EXPECT_NE(b, a);
    // Back to the first table: a new generation, never an old one that an old cache could match.
    EXPECT_NE(LUTGenerationOf(QByteArray("table one")), a);
}

TEST(BrushGeometry, PlanMergesWithinTheGap) {
    // Blocks 0 and 4 of one row (three empty between): one run at Gap 4, two below.
    const int cols = 8;
    // One flag per block, row by row, for two rows of eight blocks. The results below show that a
    // block is 32 px square.
    std::vector<uint8_t> need(size_t(cols) * 2, 0);
    need[0] = need[4] = 1;
    const QRect clip(0, 0, 256, 64);
    int64_t cost = 0;
    std::vector<QRect> plan = PlanBrushBlocks(need, cols, 0, 0, 7, 1, 1, 4, 48, clip, cost);
    ASSERT_EQ(plan.size(), 1u);
    // Blocks 0 to 4, five times 32 px. The empty blocks between them are rendered too, in exchange
    // for saving a run.
    EXPECT_EQ(plan[0], QRect(0, 0, 160, 32));
    EXPECT_EQ(cost, int64_t(208) * 64 + kBrushRunCharge);  // grown by 48 inside the clip
    // The distance between the indices, 4, is what the gap is measured against, so 3 no longer
    // joins the blocks even though just three lie between them.
    plan = PlanBrushBlocks(need, cols, 0, 0, 7, 1, 1, 3, 48, clip, cost);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0], QRect(0, 0, 32, 32));
    EXPECT_EQ(plan[1], QRect(128, 0, 32, 32));
    // The second run grows from 128..160 to 80..208, so it is 128 wide. Here 80 + 128 equals the
    // merged 208, and the split plan costs exactly one run charge more.
    EXPECT_EQ(cost, int64_t(80) * 64 + int64_t(128) * 64 + 2 * kBrushRunCharge);
    // A band of two rows covers both rows; a clip cuts the last block.
    need[cols + 1] = 1;
    plan = PlanBrushBlocks(need, cols, 0, 0, 7, 1, 2, 4, 0, QRect(0, 0, 150, 50), cost);
    ASSERT_EQ(plan.size(), 1u);
    // Unclipped this would be 160 x 64; the clip reduces it to 150 x 50.
    EXPECT_EQ(plan[0], QRect(0, 0, 150, 50));
}

TEST(BrushGeometry, MaskAndComposite) {
    QImage rendered(2, 1, QImage::Format_ARGB32_Premultiplied);
    rendered.setPixel(0, 0, qRgba(200, 100, 0, 255));
    rendered.setPixel(1, 0, qRgba(200, 100, 0, 255));
    QImage mask(2, 1, QImage::Format_ARGB32_Premultiplied);
    // The mask colour is black on purpose: only its alpha may affect the result.
    mask.setPixel(0, 0, qRgba(0, 0, 0, 255));
    mask.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const gfx::ImagePtr masked =
        ApplyBrushMask(gfx::Image::FromQImage(rendered), gfx::Image::FromQImage(mask));
    EXPECT_EQ(masked->qimage().pixel(0, 0), qRgba(200, 100, 0, 255));
    // A premultiplied pixel without alpha must have no colour either, so the whole value is zero.
    EXPECT_EQ(masked->qimage().pixel(1, 0), 0u);

    QImage pic(3, 1, QImage::Format_ARGB32_Premultiplied);
    pic.fill(qRgba(0, 0, 100, 255));
    // Opacity 0.5 over an opaque effect: half of each; nothing outside the mask changes.
    const gfx::ImagePtr out = CompositeBrushResult(gfx::Image::FromQImage(pic), masked, 1, 0, 0.5f);
    EXPECT_EQ(out->qimage().pixel(0, 0), qRgba(0, 0, 100, 255));
    // The effect is placed at x = 1, so its first pixel lands here. Red is half of 200, green half
    // of 100, and blue half of the picture's 100.
    EXPECT_EQ(out->qimage().pixel(1, 0), qRgba(100, 50, 50, 255));
    // This lies under the effect's second pixel, which the mask made transparent, so the picture
    // shows through unchanged.
    EXPECT_EQ(out->qimage().pixel(2, 0), qRgba(0, 0, 100, 255));
    // Half the mask alpha and full opacity give the same half blend.
    mask.setPixel(0, 0, qRgba(0, 0, 0, 128));
    const gfx::ImagePtr soft = ApplyBrushMask(gfx::Image::FromQImage(rendered), gfx::Image::FromQImage(mask));
    const QRgb p = CompositeBrushResult(gfx::Image::FromQImage(pic), soft, 1, 0, 1.0f)->qimage().pixel(1, 0);
    // 128 / 255 is slightly over one half: red comes to about 100.4 and blue to about 49.8, hence
    // the tolerance of 1.
    EXPECT_NEAR(qRed(p), 100, 1);
    EXPECT_NEAR(qBlue(p), 50, 1);
    EXPECT_EQ(qAlpha(p), 255);
}

// ---- renders ---------------------------------------------------------------------------------

struct TStroke {
    // One prepared stroke: pr is the crop in picture coordinates and sr the same area in source
    // coordinates. They are equal when source and picture are the same size.
    gfx::ImagePtr picture, source, mask;
    QRect pr, sr;
};

TStroke MakeStroke(int w, int h, const std::vector<QPoint>& pts, int radius, int sourceShrink = 0) {
    TStroke s;
    s.picture = Gradient(w, h);
    // A smaller source starts its pattern at its own corner, so its colours do not line up with
    // the picture's. With a shrink of 60 the offset is 30, and a render that ignored it would take
    // visibly different pixels.
    s.source = sourceShrink ? Gradient(w - sourceShrink, h - sourceShrink) : s.picture;
    s.mask = Stroke(w, h, pts, radius);
    EXPECT_TRUE(BrushCropRects(s.picture, s.source, MaskBoundsOf(s.mask), s.pr, s.sr));
    return s;
}

TEST_F(BrushEngineTest, PlanRenderEqualsTheWholeCropOnMaskedPixels) {
    // Three dabs and a short line far apart (many empty blocks in the crop), with and without a
    // border around the source; blocks straddle the dabs at odd offsets.
    for (int shrink : {0, 60}) {
        SCOPED_TRACE(shrink);
        // The line and the distant dabs make the crop's box large and mostly empty, which is where
        // rendering in blocks pays off.
        std::vector<QPoint> pts = Polyline({{380, 300}, {470, 330}});
        for (QPoint p : {QPoint(101, 97), QPoint(797, 121), QPoint(450, 603)}) pts.push_back(p);
        const TStroke s = MakeStroke(900, 700, pts, 12, shrink);
        // A single run over the whole crop is the reference: no block edges lie inside it.
        const gfx::ImagePtr whole = RenderBrushRect(s.picture, s.source, s.pr, s.sr, 300, 0, 0, 0, 0, 0, s.mask);
        int64_t area = 0;
        // Leaves the reference render out of the count.
        g_runs = 0;
        const gfx::ImagePtr plan =
            RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, QString(), area);
        EXPECT_GT(g_runs, 1);  // really rendered in blocks
        // The area includes the context around the blocks, so this shows a real saving over one
        // run on the crop.
        EXPECT_LT(area, int64_t(s.pr.width()) * s.pr.height());
        EXPECT_EQ(MaskedMaxDiff(whole, plan, s.mask, s.pr), 0);
        const gfx::ImagePtr cached =
            RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, "k", area);
        EXPECT_EQ(MaskedMaxDiff(whole, cached, s.mask, s.pr), 0);
        // The next round uses the same key and picture size with a different source. Without the
        // reset it would be handed this round's blocks.
        ResetBrushCache();
    }
}

TEST_F(BrushEngineTest, SecondIdenticalStrokeRunsNothing) {
    const TStroke s = MakeStroke(500, 400, {{100, 100}, {300, 250}}, 20);
    int64_t area = 0;
    const gfx::ImagePtr first =
        RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, "key", area);
    EXPECT_GT(area, 0);
    // Kept for the comparison after the key changes.
    const int done = BrushCacheDoneCountForTesting();
    EXPECT_GT(done, 0);
    g_runs = 0;
    const gfx::ImagePtr second =
        RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, "key", area);
    EXPECT_EQ(g_runs, 0);
    // The area reports the pixels rendered by this call alone, so a pure cache hit brings it back
    // to zero.
    EXPECT_EQ(area, 0);
    // Both strokes come from the same cached blocks, so they must agree outside the mask as well.
    EXPECT_TRUE(SamePixels(first, second));
    // Cache hit against an uncached render: the same masked pixels.
    const gfx::ImagePtr uncached =
        RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, QString(), area);
    EXPECT_EQ(MaskedMaxDiff(uncached, second, s.mask, s.pr), 0);

    // Another key (a slider, the source, the table) or another picture size starts a new cache.
    RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, "other", area);
    // The cache adds the picture's size to the caller's key.
    EXPECT_TRUE(BrushCacheKeyForTesting().startsWith("other|500x400"));
    // The same stroke needs the same blocks, so an equal count means that the old ones were
    // dropped and not added to.
    EXPECT_EQ(BrushCacheDoneCountForTesting(), done);
    EXPECT_GT(area, 0);
    // Same points and same key, but 20 px wider, so the size alone has to start the new cache.
    const TStroke big = MakeStroke(520, 400, {{100, 100}, {300, 250}}, 20);
    RenderBrushEffect(big.picture, big.source, big.mask, big.pr, big.sr, 300, 0, 0, 0, 0, 0, 48, "other", area);
    EXPECT_EQ(BrushCacheKeyForTesting(), "other|520x400");
    ResetBrushCache();
    EXPECT_TRUE(BrushCacheKeyForTesting().isEmpty());
    EXPECT_EQ(BrushCacheDoneCountForTesting(), 0);
}

TEST_F(BrushEngineTest, OvertakenRenderLeavesTheNewCacheAlone) {
    const TStroke s = MakeStroke(500, 400, {{100, 100}, {300, 250}}, 20);
    const TStroke t = MakeStroke(500, 400, {{400, 60}}, 10);
    // Rendered before the hook is set, because this run would otherwise use up the hook.
    const gfx::ImagePtr whole = RenderBrushRect(s.picture, s.source, s.pr, s.sr, 300, 0, 0, 0, 0, 0, s.mask);
    int newDone = 0;
    // During the first stroke's first effect run another key takes the cache.
    g_duringRun = [&] {
        // This stroke runs to its end inside the effect call of the first one, so by the time the
        // first continues, the cache belongs to key "B".
        int64_t a = 0;
        RenderBrushEffect(t.picture, t.source, t.mask, t.pr, t.sr, 300, 0, 0, 0, 0, 0, 48, "B", a);
        newDone = BrushCacheDoneCountForTesting();
    };
    int64_t area = 0;
    const gfx::ImagePtr r = RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, "A", area);
    // Guards the checks below: if the hook had not run, there would have been no second cache to
    // protect.
    EXPECT_GT(newDone, 0);
    EXPECT_TRUE(BrushCacheKeyForTesting().startsWith("B|"));
    // Blocks that the first stroke finished after losing the cache were not marked as done in the
    // new one.
    EXPECT_EQ(BrushCacheDoneCountForTesting(), newDone);
    EXPECT_EQ(MaskedMaxDiff(whole, r, s.mask, s.pr), 0);  // the overtaken render is still right
}

TEST_F(BrushEngineTest, RunStateIsSetDuringTheRunAndClearedAfter) {
    // The source is 40 px smaller, so the two crop rectangles differ by 20 px and the origin check
    // can tell source from picture coordinates.
    const TStroke s = MakeStroke(300, 300, {{150, 150}}, 10, 40);
    RenderBrushRect(s.picture, s.source, s.pr, s.sr, 300, 0, 0, 0, 0, 0, s.mask);
    EXPECT_TRUE(g_seenOriginSet);
    // The origin is given in source coordinates, since the effect is handed source pixels.
    EXPECT_EQ(g_seenOrigin, s.sr.topLeft());
    EXPECT_TRUE(g_seenGrid);
    EXPECT_TRUE(g_seenKept);
    // State left over would make a later run outside the brush behave as if it were part of a
    // stroke.
    EXPECT_FALSE(BrushRenderOriginSet());
    EXPECT_EQ(BrushRenderOrigin(), QPoint());

    int64_t area = 0;
    // Covers failure on both routes: uncached with reach 0, and cached with reach 48 under a key.
    for (int reach : {0, 48}) {
        // The successful render above left the flags true, so they are cleared to show what the
        // failing run sees.
        g_seenGrid = g_seenKept = g_seenOriginSet = false;
        EXPECT_THROW(RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 306, 0, 0, 0, 0, 0, reach,
                                       reach ? "k" : "", area),
                     std::runtime_error);
        EXPECT_TRUE(g_seenOriginSet && g_seenKept);
        // The exception has left the renderer by now, so these three checks show that the state is
        // also removed when an effect throws.
        EXPECT_FALSE(KeptPictureOverride());
        EXPECT_FALSE(GetBrushWork().Dist);
        EXPECT_FALSE(BrushRenderOriginSet());
        EXPECT_EQ(BrushCacheDoneCountForTesting(), 0);  // an interrupted plan marks nothing done
    }
}

TEST_F(BrushEngineTest, UncachedPlanThatSavesTooLittleRendersTheCropOnce) {
    // A stroke filling its crop: the block plan costs more than 85 % of the crop.
    const TStroke s = MakeStroke(300, 300, {{150, 150}}, 70);
    int64_t area = 0;
    g_runs = 0;
    RenderBrushEffect(s.picture, s.source, s.mask, s.pr, s.sr, 300, 0, 0, 0, 0, 0, 48, QString(), area);
    EXPECT_EQ(g_runs, 1);
    // The reported area is exactly the crop, with no block context added.
    EXPECT_EQ(area, int64_t(s.pr.width()) * s.pr.height());
}

// ---- the real block-rendered effects ---------------------------------------------------------

class BrushRealEffectsTest : public testing::Test {
protected:
    // Unlike the fixture above, this one installs the real effect table, so 401 and 404 run their
    // actual code.
    void SetUp() override {
        ResetEffectEngineForTesting();
        ClearEffectTableForTesting();
        InstallEffectTable();
        SetEffectHost(&host_);
        ResetBrushCache();
    }
    void TearDown() override {
        SetEffectHost(nullptr);
        ClearEffectTableForTesting();
        ResetBrushCache();
        // The test puts its table into the shared work state; left there, it would carry over into
        // later tests.
        Work().FLUTData.clear();
        Work().FLUTFilePath.clear();
        Work().FLUTName.clear();
    }
    TestHost host_;
};

TEST_F(BrushRealEffectsTest, AdjustmentsAndLookUpTablesRenderExactlyInBlocks) {
    QFile cube(QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube"));
    ASSERT_TRUE(cube.open(QIODevice::ReadOnly));
    // Must be in place before the renders: 404 takes its table from the work state, and the key
    // below is made from the same bytes.
    Work().FLUTData = cube.readAll();
    Work().FLUTName = QStringLiteral("TEAL_ORANGE");
    const gfx::ImagePtr photo = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    const int w = photo->width(), h = photo->height();
    // The stroke crosses the picture diagonally in proportion to its size. Its radius is a
    // thirtieth of the width but at least 6 px, so a small photo still gets usable paint.
    const gfx::ImagePtr mask = Stroke(w, h, Polyline({{w / 6, h / 4}, {w / 3, h / 2}, {w / 2, h * 2 / 3}, {w * 5 / 6, h * 3 / 4}}),
                                      std::max(6, w / 30));
    QRect pr, sr;
    ASSERT_TRUE(BrushCropRects(photo, photo, MaskBoundsOf(mask), pr, sr));
    struct TCase { int effect, p1, p2, p3, p4, p5; };
    for (const TCase& c : {TCase{401, 52, 52, 55, 15, 60}, TCase{404, 80, 50, 50, 50, 50}}) {
        SCOPED_TRACE(c.effect);
        int reach = 0;
        // The photo's id stands for the source in the key, and the table's generation for its
        // contents, so the key is the same for all renders of one effect here.
        const QString key = BrushCachePolicyFor(c.effect, c.p1, c.p2, c.p3, c.p4, c.p5, photo->uniqueId(), "t", "",
                                                LUTGenerationOf(Work().FLUTData), reach);
        // The renders below use this reach as block context, so the comparison tests the value
        // that the policy really hands out.
        ASSERT_EQ(reach, kBrushCachedReach);
        const gfx::ImagePtr whole = RenderBrushRect(photo, photo, pr, sr, c.effect, c.p1, c.p2, c.p3, c.p4, c.p5, mask);
        int64_t area = 0;
        // The empty key takes the route without a cache, so an error in the block plan shows here
        // before the cache is involved.
        const gfx::ImagePtr uncached = RenderBrushEffect(photo, photo, mask, pr, sr, c.effect, c.p1, c.p2, c.p3, c.p4,
                                                         c.p5, reach, QString(), area);
        EXPECT_EQ(MaskedMaxDiff(whole, uncached, mask, pr), 0);
        // Fills the cache that the next call is expected to live on entirely.
        const gfx::ImagePtr first = RenderBrushEffect(photo, photo, mask, pr, sr, c.effect, c.p1, c.p2, c.p3, c.p4,
                                                      c.p5, reach, key, area);
        EXPECT_EQ(MaskedMaxDiff(whole, first, mask, pr), 0);
        const gfx::ImagePtr second = RenderBrushEffect(photo, photo, mask, pr, sr, c.effect, c.p1, c.p2, c.p3, c.p4,
                                                       c.p5, reach, key, area);
        // No pixel was rendered for the repeated stroke, so the picture compared next comes wholly
        // from the cache.
        EXPECT_EQ(area, 0);
        EXPECT_TRUE(SamePixels(first, second));
        ResetBrushCache();
    }
}

}  // namespace
