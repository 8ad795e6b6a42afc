#include "app/doc/U_GalleryRules.h"
#include "assets/U_repository.h"
#include "effects/photo/U_CustomTexture.h"
#include "gfx/Surface.h"
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <zlib.h>
#include <QFile>

namespace {

using namespace gallery;

gfx::ImagePtr Picture(int w, int h, const std::function<QRgb(int, int)>& px) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, px(x, y));
    return gfx::Image::FromQImage(std::move(img));
}

// A frame: opaque border of the given widths around a transparent opening.
gfx::ImagePtr FramePicture(int w, int h, int l, int t, int r, int b) {
    return Picture(w, h, [=](int x, int y) {
        const bool border = x < l || y < t || x >= w - r || y >= h - b;
        return border ? qRgba(120, 80, 40, 255) : qRgba(0, 0, 0, 0);
    });
}

TEST(GalleryRules, ArrowKeysStopAtTheEndsWithoutWrapping) {
    struct Case {
        int selected, count, dir;
        bool vertical;
        int columns, expected;
    } const cases[] = {
        {-1, 9, 1, false, 3, 0},  // no selection: the first cell
        {0, 9, -1, false, 3, -1}, // Left from the first cell
        {8, 9, 1, false, 3, -1},  // Right from the last cell
        {4, 9, 1, true, 3, 7},    // Down one row
        {7, 9, 1, true, 3, -1},   // Down from the last row
        {1, 9, -1, true, 3, -1},  // Up from the first row
        {5, 9, -1, true, 3, 2},
        {0, 0, 1, false, 3, -1},  // empty list
    };
    for (const Case& c : cases)
        EXPECT_EQ(NavigateTarget(c.selected, c.count, c.dir, c.vertical, c.columns), c.expected)
            << c.selected << " " << c.dir << " " << c.vertical;
    EXPECT_EQ(ColumnsPerRow(410), 3);
    EXPECT_EQ(ColumnsPerRow(100), 1);
    EXPECT_EQ(FlowHeight(9, 3), 390);
    EXPECT_EQ(FlowHeight(10, 3), 520);
}

TEST(GalleryRules, ScrollIntoViewMovesOnlyAsFarAsNeeded) {
    // view top, view height, cell top, cell bottom, list height -> new top
    struct Case {
        double t, h, top, bottom, list, expected;
    } const cases[] = {
        {0, 260, 0, 130, 520, 0},       // in view already
        {0, 260, 260, 390, 520, 130},   // below: its bottom at the view's bottom
        {200, 260, 130, 260, 520, 130}, // above: its top at the view's top
        {0, 260, 390, 520, 400, 140},   // limited to the list
    };
    for (const Case& c : cases) EXPECT_EQ(ScrollIntoViewTop(c.t, c.h, c.top, c.bottom, c.list), c.expected);
}

TEST(GalleryRules, TypedValuesAreLimitedToTheBoxRange) {
    QLocale::setDefault(QLocale::c());
    struct Case {
        const char* text;
        double box, lo, hi, expected;
    } const cases[] = {
        {"1e9", 150, 0, 2500, 2500},  // would allocate gigabytes
        {"0", 1, 0.1, 10, 0.1},       // a scale of 0 would divide by zero
        {"-5", 50, 0, 100, 0},
        {"abc", 150, 0, 2500, 150},   // not a number: the box's value
        {"", 1.5, 0.1, 10, 1.5},
        {"nan", 50, 0, 100, 50},
        {"37.5", 50, 0, 100, 37.5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseBoxValue(QString::fromLatin1(c.text), c.box, c.lo, c.hi), c.expected) << c.text;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ParseBoxValue(QStringLiteral("2,5"), 1, 0.1, 10), 2.5);
    QLocale::setDefault(QLocale::c());
}

TEST(GalleryRules, FrameChoiceIsStoredAndRestoredIgnoringCase) {
    TEffectOptions w;
    const QStringList names = {"1", "2", "Mine"};
    TFrameChoice first = RestoreFrameSettings(w, names);
    EXPECT_EQ(first.Index, 0);
    EXPECT_EQ(first.Size, 150);
    EXPECT_EQ(first.Colour, 0xFFFFFFFFu);

    StoreFrameSettings(w, {2, "Mine", 40, 0xFF102030});
    EXPECT_TRUE(w.StoredSettingsValid);
    EXPECT_FALSE(w.StoredFrameIsCustom);
    EXPECT_EQ(w.StoredFrameNumber, 2);
    w.StoredFrameName = "MINE";
    const TFrameChoice again = RestoreFrameSettings(w, names);
    EXPECT_EQ(again.Index, 2);
    EXPECT_EQ(again.Size, 40);
    EXPECT_EQ(again.Colour, 0xFF102030u);

    // Nothing selected keeps the stored name but takes size and colour.
    StoreFrameSettings(w, {-1, "", 10, 0xFF000000});
    EXPECT_EQ(w.StoredFrameName, "MINE");
    EXPECT_EQ(w.StoredFrameSize, 10);
}

TEST(GalleryRules, TextureChoiceStartsOnTheSecondCell) {
    TEffectOptions w;
    const QStringList names = {"Canvas", "Paper", "Impasto"};
    EXPECT_EQ(RestoreTextureSettings(w, names).Index, 1);
    EXPECT_EQ(RestoreTextureSettings(w, {"Only"}).Index, 0);
    EXPECT_EQ(RestoreTextureSettings(w, {}).Index, -1);

    const gfx::ImagePtr tex = Picture(4, 4, [](int, int) { return qRgb(9, 9, 9); });
    StoreTextureSettings(w, {2, "Impasto", 70, 2.5f, tex});
    EXPECT_TRUE(w.StoredTextureSettingsValid);
    EXPECT_EQ(w.StoredTextureBitmap, tex);
    w.StoredTextureName = "PAPER";
    const TTextureChoice c = RestoreTextureSettings(w, names);
    EXPECT_EQ(c.Index, 1);
    EXPECT_EQ(c.Strength, 70);
    EXPECT_EQ(c.Scale, 2.5f);
    // An empty list still records strength and scale.
    StoreTextureSettings(w, {-1, "", 20, 3, nullptr});
    EXPECT_EQ(w.StoredTextureStrength, 20);
    EXPECT_EQ(w.StoredTextureName, "PAPER");
}

TEST(GalleryRules, ApertureOfADrawnFrame) {
    const QRectF a = ComputeApertureRect(FramePicture(200, 100, 20, 10, 30, 5));
    EXPECT_DOUBLE_EQ(a.left(), 19 / 200.0);
    EXPECT_DOUBLE_EQ(a.top(), 9 / 100.0);
    EXPECT_DOUBLE_EQ(a.right(), 170 / 200.0);
    EXPECT_DOUBLE_EQ(a.bottom(), 95 / 100.0);
    EXPECT_FALSE(IsBorderlessFrame(FramePicture(200, 100, 20, 10, 30, 5)));
    const QRectF none = ComputeApertureRect(nullptr);
    EXPECT_EQ(none, QRectF(0, 0, 1, 1));
    EXPECT_FALSE(IsBorderlessFrame(nullptr));
}

// Every built-in frame has an opening; frame "8" alone is borderless.
TEST(GalleryRules, EveryBuiltInFrameHasAnOpeningAndFrame8IsBorderless) {
    TForm3 repo;
    ASSERT_EQ(repo.FrameList().size(), 9u);
    for (const TImageListItem& item : repo.FrameList()) {
        ASSERT_TRUE(item.Bitmap) << item.Name.toStdString();
        const bool borderless = IsBorderlessFrame(item.Bitmap);
        EXPECT_EQ(borderless, item.Name == "8") << item.Name.toStdString();
        if (borderless) continue;
        const QRectF a = ComputeApertureRect(item.Bitmap);
        EXPECT_GT(a.left(), 0) << item.Name.toStdString();
        EXPECT_GT(a.top(), 0) << item.Name.toStdString();
        EXPECT_LT(a.right(), 1) << item.Name.toStdString();
        EXPECT_LT(a.bottom(), 1) << item.Name.toStdString();
        EXPECT_LT(a.left(), 0.5);
        EXPECT_GT(a.right(), 0.5);
    }
}

TEST(GalleryRules, BorderlessMatShowsTheMarginShare) {
    // Margin 150 around a 1000-pixel-wide picture: side bands 150 / 1300 of 240 pixels.
    const gfx::ImagePtr mat = MakeBorderlessFrameThumbnail(150, 0xFFFF0000, 1000, 1000);
    ASSERT_TRUE(mat);
    ASSERT_EQ(mat->width(), 240);
    const double band = 150.0 / 1300 * 240;  // 27.7
    const int y = 120;
    auto alpha = [&](int x) { return mat->row(y)[x * 4 + 3]; };
    auto red = [&](int x) { return mat->row(y)[x * 4 + 2]; };
    EXPECT_EQ(red(int(band) - 3), 255);
    EXPECT_EQ(alpha(int(band) + 3), 0);
    EXPECT_EQ(alpha(240 - int(band) - 4), 0);
    EXPECT_EQ(red(240 - int(band) + 2), 255);
    // Margin 0: no band, the hole fills the inside.
    const gfx::ImagePtr none = MakeBorderlessFrameThumbnail(0, 0xFFFF0000, 1000, 1000);
    EXPECT_EQ(none->row(120)[10 * 4 + 3], 0);
}

TEST(GalleryRules, FramedPictureKeepsThePictureInsideMarginAndBorder) {
    const gfx::ImagePtr frame = FramePicture(100, 100, 10, 10, 10, 10);
    const gfx::ImagePtr pic = Picture(50, 30, [](int, int) { return qRgb(0, 0, 255); });
    const gfx::ImagePtr out = ComposeFramedPicture(pic, frame, ComputeApertureRect(frame), 5, 0xFF00FF00);
    ASSERT_TRUE(out);
    const TBorders b = FrameBorders(100, 100, ComputeApertureRect(frame));
    EXPECT_EQ(out->width(), 50 + 10 + b.L + b.R);
    EXPECT_EQ(out->height(), 30 + 10 + b.T + b.B);
    auto px = [&](int x, int y) { return QColor::fromRgba(out->qimage().pixel(x, y)); };
    EXPECT_EQ(px(b.L + 5 + 25, b.T + 5 + 15), QColor(0, 0, 255));  // picture
    EXPECT_EQ(px(b.L + 2, b.T + 20), QColor(0, 255, 0));          // margin
    EXPECT_EQ(px(2, 2), QColor(120, 80, 40));                     // frame corner
    // A margin too large for memory is refused, not allocated.
    EXPECT_FALSE(ComposeFramedPicture(pic, frame, ComputeApertureRect(frame), 1000000, 0xFF00FF00));
}

// The gallery's preview and the texture command run the same per-pixel pass: with the whole
// picture visible at 1:1, the preview equals the command at offset 0.
TEST(GalleryRules, TexturePreviewEqualsTheTextureCommandAtOffsetZero) {
    const gfx::ImagePtr pic = Picture(61, 47, [](int x, int y) { return qRgba((x * 5) % 256, (y * 7) % 256, 90, 255); });
    const gfx::ImagePtr tex = Picture(13, 9, [](int x, int y) { return qRgb((x * 37 + y * 11) % 256, (x * y) % 256, 40); });
    for (float scale : {1.f, 0.37f, 2.5f}) {
        gfx::ImagePtr command = pic;
        ApplyCustomTextureAt(command, tex, 70, scale, 0);
        const TPreviewView v = TexturePreviewView(0, 0, 1, 61, 47, 61, 47);
        const gfx::ImagePtr preview = TexturedCrop(pic, v, MakeTextureOverlay(tex, 70, scale));
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->width(), 61);
        EXPECT_EQ(preview->qimage(), command->qimage()) << scale;
    }
    // A zoom held in single precision (0.1f is not exactly a tenth) still copies whole pixels.
    gfx::ImagePtr command = pic;
    ApplyCustomTextureAt(command, tex, 70, 1, 0);
    const TPreviewView v = TexturePreviewView(0, 0, 0.1f, 5, 4.7, 61, 47);
    ASSERT_EQ(v.CropW, 50);
    const gfx::ImagePtr part = TexturedCrop(pic, v, MakeTextureOverlay(tex, 70, 1));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->qimage(), command->qimage().copy(0, 0, 50, 47));
}

TEST(GalleryRules, TexturePreviewEdgeCases) {
    const gfx::ImagePtr pic = Picture(40, 30, [](int x, int) { return qRgb(100 + x, 100, 100); });
    const TPreviewView v = TexturePreviewView(0, 0, 1, 40, 30, 40, 30);
    // Strength 0 leaves the picture as it is.
    const gfx::ImagePtr tex = Picture(8, 8, [](int x, int y) { return qRgb(x * 30, y * 30, 0); });
    EXPECT_EQ(TexturedCrop(pic, v, MakeTextureOverlay(tex, 0, 1))->qimage(), pic->qimage());
    // A texture narrower than half a pixel at this scale tiles with period 1: column 0 only.
    const gfx::ImagePtr narrow = Picture(1, 8, [](int, int y) { return qRgb(y * 30, y * 30, y * 30); });
    const TTextureOverlay t = MakeTextureOverlay(narrow, 100, 0.4f);
    EXPECT_EQ(t.PeriodX, 1);
    const gfx::ImagePtr out = TexturedCrop(pic, v, t);
    for (int x = 1; x < 40; ++x) EXPECT_EQ(int(out->row(5)[x * 4]), int(out->row(5)[0])) << x;
    // A view wholly beside the picture shows nothing.
    EXPECT_EQ(TexturePreviewView(500, 0, 1, 200, 200, 40, 30).CropW, 0);
    // At zoom 0.1 a 200-pixel preview covers 2000 picture pixels.
    const TPreviewView far = TexturePreviewView(0, 0, 0.1, 200, 200, 4000, 3000);
    EXPECT_EQ(far.CropW, 2000);
    EXPECT_EQ(far.Dest, QRectF(0, 0, 200, 200));
}

TEST(GalleryRules, WheelZoomStopsAtFive) {
    float z = 1;
    for (int i = 0; i < 16; ++i) z = WheelZoom(z, 120);
    EXPECT_NEAR(z, 4.59, 0.005);
    z = WheelZoom(z, 120);
    EXPECT_EQ(z, 5.f);
    float lo = 1;
    for (int i = 0; i < 40; ++i) lo = WheelZoom(lo, -120);
    EXPECT_FLOAT_EQ(lo, 0.1f);
}

TEST(GalleryRules, UserPicturesGoThroughTheOpenChain) {
    QTemporaryDir dir;
    const QString bad = dir.filePath("notapicture.png");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a png at all");
    f.close();
    const TGalleryPicture r = LoadGalleryPicture(bad);
    EXPECT_FALSE(r.Image);
    EXPECT_TRUE(r.Error.contains("notapicture.png")) << r.Error.toStdString();
    // A picture larger than opening allows says so instead of allocating.
    const QString huge = dir.filePath("huge.png");
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [](QByteArray& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xFF));
    };
    QByteArray ihdr("IHDR");
    be32(ihdr, 60000);
    be32(ihdr, 60000);
    ihdr.append(QByteArray("\x08\x06\x00\x00\x00", 5));
    be32(png, 13);
    png += ihdr;
    be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), uInt(ihdr.size()))));
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write(png);
    h.close();
    const TGalleryPicture tooLarge = LoadGalleryPicture(huge);
    EXPECT_FALSE(tooLarge.Image);
    EXPECT_TRUE(tooLarge.Error.contains("too large")) << tooLarge.Error.toStdString();

    const QString good = dir.filePath("ok.png");
    QImage img(5, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(good));
    const TGalleryPicture g = LoadGalleryPicture(good);
    ASSERT_TRUE(g.Image);
    EXPECT_EQ(g.Image->width(), 5);
}

}  // namespace
