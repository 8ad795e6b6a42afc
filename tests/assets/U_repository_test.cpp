/*
 * Checks the pictures a repository holds, the grey grids computed from its textures and the brush
 * sheets it builds from single tips. The fixture tests share one repository constructed with true
 * and only read from it. The plain tests construct their own with false, because they replace
 * textures, load altered archives or rebuild the brush sheet. Most checks read raw rows, four
 * bytes to a pixel with blue, green, red and alpha in that order.
 */
#include "assets/U_repository.h"

#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

class Repository : public ::testing::Test {
protected:
    // Built once for the whole suite, so each fixture test sees the same object. A test that
    // replaced a picture in it would change what the later ones read.
    static void SetUpTestSuite() { form_ = new TForm3(true); }
    static void TearDownTestSuite() {
        delete form_;
        form_ = nullptr;
    }
    static TForm3* form_;
};
TForm3* Repository::form_ = nullptr;

// Alpha is the last of a pixel's four bytes. The caller keeps x and y inside the image.
uint8_t AlphaAt(const gfx::Image& img, int x, int y) { return img.row(y)[4 * x + 3]; }

// Cells of a brush sheet holding a pixel with alpha above 10, and whether every other cell is
// exactly transparent.
std::vector<bool> UsedCells(const gfx::Image& sheet, bool* othersClear) {
    // Sheets are eight cells of 256 pixels across, so the height alone gives the count: 1536 / 256
    // = 6 rows, 48 cells. The sheet must be at least 2048 wide for the reads below.
    int cells = (sheet.height() / 256) * 8;
    std::vector<bool> used(size_t(cells), false);
    *othersClear = true;
    for (int i = 0; i < cells; ++i) {
        // Cells are numbered row by row: cell 9 starts at (256, 256).
        int ox = 256 * (i % 8), oy = 256 * (i / 8);
        bool any = false, nonzero = false;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                uint8_t a = AlphaAt(sheet, ox + x, oy + y);
                any |= a > 10;
                // Tracked apart from the threshold, so that a faint trace is noticed: a cell whose
                // highest alpha is 5 counts as unused, yet makes othersClear false.
                nonzero |= a != 0;
            }
        used[size_t(i)] = any;
        if (!any && nonzero) *othersClear = false;
    }
    return used;
}

gfx::ImagePtr Solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return gfx::Image::FromQImage(img);
}

}  // namespace

TEST_F(Repository, PictureSizes) {
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {
        {"WatercolorTextureBest", 1024, 1024}, {"OldWatercolorTexture", 1562, 1279}, {"PaperTexture", 829, 829},
        {"OilPaintingTexture", 1024, 1024},    {"DefaultImage", 960, 1440},           {"WatercolorTexture", 1024, 1024},
        {"ClothTexture", 1024, 1024},          {"Frame", 2244, 2424},                 {"CHBrushes", 2048, 1024},
        {"Brushes", 2048, 1536},               {"DefaultBrushes", 2048, 1536},        {"WatercolorBrushes", 2048, 768},
        {"PencilTexture", 512, 166},           {"TemplateMatchingBrushes", 1250, 2000}, {"PastelBrushes", 2048, 512},
        {"PaletteSource", 1242, 888},          {"OldFilmTexture", 2904, 2064},        {"PaintBrushSim", 80, 80},
        {"PaintBrushSim2", 54, 56},            {"PaintBrushSim3", 38, 39},            {"VCLwatercolortexture", 1024, 768},
    };
    for (const auto& s : sizes) {
        // The result points at the picture's slot, so there are two ways to fail: a null pointer
        // for an unknown name, and an empty slot for a known picture that was not loaded.
        gfx::ImagePtr* p = form_->ImageByName(s.name);
        ASSERT_TRUE(p) << s.name;
        ASSERT_TRUE(*p) << s.name;
        EXPECT_EQ((*p)->width(), s.w) << s.name;
        EXPECT_EQ((*p)->height(), s.h) << s.name;
    }
    EXPECT_EQ(form_->ImageByName("NoSuchPicture"), nullptr);
    EXPECT_EQ(form_->Brushes, form_->DefaultBrushes);
    // The current frame is the list entry named "2", the second one, not the first.
    EXPECT_EQ(form_->Frame(), TForm3::ListPicture(form_->FrameList(), "2"));
    gfx::ImagePtr start = StartPicture();
    ASSERT_TRUE(start);
    EXPECT_EQ(start, Form3->DefaultImage);
    // The global repository is separate from the fixture's, and is removed here so that it does
    // not outlive this test.
    DestroyForm3();
}

TEST_F(Repository, BrushSheetsHoldTheirTipsFirst) {
    // A pointer to member picks the sheet. The cell counts follow from the heights: 768 gives 3
    // rows and 24 cells, of which the first 21 must hold tips and the last three must be blank.
    const struct {
        gfx::ImagePtr TForm3::*sheet;
        int cells, tips;
    } sheets[] = {{&TForm3::DefaultBrushes, 48, 40},
                  {&TForm3::WatercolorBrushes, 24, 21},
                  {&TForm3::PastelBrushes, 16, 13},
                  {&TForm3::CHBrushes, 32, 29}};
    for (const auto& s : sheets) {
        const gfx::Image& img = *(form_->*s.sheet);
        bool clear = false;
        std::vector<bool> used = UsedCells(img, &clear);
        ASSERT_EQ(int(used.size()), s.cells);
        // Comparing with i < tips checks the order as well as the number: a gap among the tips
        // fails even if the total is right.
        for (int i = 0; i < s.cells; ++i) EXPECT_EQ(used[size_t(i)], i < s.tips) << "cell " << i;
        EXPECT_TRUE(clear);
        // Black tips: the colour channels carry nothing.
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 5) {
                const uint8_t* p = img.row(y) + 4 * x;
                // The OR is zero only if all three colour bytes are. Every seventh row and fifth
                // column is sampled.
                ASSERT_EQ(p[0] | p[1] | p[2], 0);
            }
    }
}

TEST_F(Repository, TipsAreElongated) {
    // Effects orient tips along their principal axis, so each needs a clear one.
    const gfx::Image& img = *form_->DefaultBrushes;
    for (int i = 0; i < 40; ++i) {
        // Moments of the cell weighted by alpha: m is the total weight, mx and my become the
        // centroid, and sxx, syy and sxy are the spread about it. The spread needs the finished
        // centroid, hence the second pass over the pixels.
        double m = 0, mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                double a = AlphaAt(img, 256 * (i % 8) + x, 256 * (i / 8) + y);
                m += a;
                mx += a * x;
                my += a * y;
            }
        // A blank cell has m = 0 and gives NaN here, which then fails the comparison at the end
        // instead of passing unnoticed.
        mx /= m;
        my /= m;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                double a = AlphaAt(img, 256 * (i % 8) + x, 256 * (i / 8) + y);
                sxx += a * (x - mx) * (x - mx);
                syy += a * (y - my) * (y - my);
                sxy += a * (x - mx) * (y - my);
            }
        // The eigenvalues of the symmetric 2x2 spread matrix are its spreads along the long and
        // the short axis. With sxx = 90, syy = 10, sxy = 0: tr = 100, det = 900, the root is 40,
        // so l1 = 90 and l2 = 10. The sums need no division by m, as it cancels in the ratio.
        // Spreads are squared lengths, so a ratio of 1.8 means about 1.34 times as long as wide.
        double tr = sxx + syy, det = sxx * syy - sxy * sxy;
        double l1 = tr / 2 + std::sqrt(tr * tr / 4 - det), l2 = tr / 2 - std::sqrt(tr * tr / 4 - det);
        EXPECT_GT(l1 / l2, 1.8) << "tip " << i;
    }
}

TEST_F(Repository, SmallTipsAreBlackShapes) {
    for (const gfx::ImagePtr& tip : {form_->PaintBrushSim, form_->PaintBrushSim2, form_->PaintBrushSim3}) {
        int opaque = 0;
        for (int y = 0; y < tip->height(); ++y)
            for (int x = 0; x < tip->width(); ++x) {
                const uint8_t* p = tip->row(y) + 4 * x;
                EXPECT_EQ(p[0] | p[1] | p[2], 0);
                opaque += p[3] > 128;
            }
        // More than a sixth of the box must be mostly opaque: for the 80 x 80 tip that is over
        // 1066 of 6400 pixels.
        EXPECT_GT(opaque, tip->width() * tip->height() / 6);
        EXPECT_EQ(AlphaAt(*tip, 0, 0), 0);  // the shape does not fill its box
    }
}

TEST_F(Repository, BrushAtlasIsOpaqueGreyWithTwoBlankCells) {
    const gfx::Image& img = *form_->TemplateMatchingBrushes;
    // The atlas is five cells across and eight down, each 250 pixels square, which makes up its
    // 1250 x 2000. Cell 38 starts at x = 750, y = 1750.
    for (int k = 0; k < 40; ++k) {
        int dark = 0, nonWhite = 0;
        for (int y = 0; y < 250; ++y)
            for (int x = 0; x < 250; ++x) {
                const uint8_t* p = img.row(250 * (k / 5) + y) + 4 * (250 * (k % 5) + x);
                ASSERT_EQ(p[3], 255);
                ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]);
                dark += p[0] < 128;
                nonWhite += p[0] != 255;
            }
        // Blank means pure white here, since the atlas has no transparency. The other 38 cells
        // need more than 800 dark pixels out of 62500.
        if (k >= 38) {
            EXPECT_EQ(nonWhite, 0) << "cell " << k;
        } else {
            EXPECT_GT(dark, 800) << "cell " << k;
        }
    }
}

TEST_F(Repository, FramesHaveTransparentMiddles) {
    // Width and height in list order. The second entry matches the size of "Frame" in
    // PictureSizes, as that is the current frame.
    const int sizes[9][2] = {{2225, 2196}, {2244, 2424}, {1122, 1212}, {816, 1456}, {2260, 3000},
                             {1100, 1100}, {1957, 2331}, {100, 100},   {2138, 2128}};
    ASSERT_EQ(form_->FrameList().size(), 9u);
    for (int i = 0; i < 9; ++i) {
        const TImageListItem& item = form_->FrameList()[size_t(i)];
        EXPECT_EQ(item.Name, QString::number(i + 1));
        ASSERT_TRUE(item.Bitmap);
        const gfx::Image& f = *item.Bitmap;
        ASSERT_EQ(f.width(), sizes[i][0]);
        ASSERT_EQ(f.height(), sizes[i][1]);
        const int cx = f.width() / 2, cy = f.height() / 2;
        EXPECT_EQ(AlphaAt(f, cx, cy), 0);
        // The opening as the frame gallery finds it: first opaque pixel from the centre outwards.
        int left = 0, right = f.width(), top = 0, bottom = f.height();
        bool seen = false;
        for (int x = cx; x >= 0; --x)
            if (AlphaAt(f, x, cy) > 200) { left = x; seen = true; break; }
        for (int x = cx; x < f.width(); ++x)
            if (AlphaAt(f, x, cy) > 200) { right = x; seen = true; break; }
        for (int y = cy; y >= 0; --y)
            if (AlphaAt(f, cx, y) > 200) { top = y; seen = true; break; }
        for (int y = cy; y < f.height(); ++y)
            if (AlphaAt(f, cx, y) > 200) { bottom = y; seen = true; break; }
        // The eighth frame is transparent throughout. It has no opening to measure, so the checks
        // below are skipped for it.
        if (i == 7) {
            EXPECT_FALSE(seen);
            for (int y = 0; y < f.height(); ++y)
                for (int x = 0; x < f.width(); ++x) ASSERT_EQ(AlphaAt(f, x, y), 0);
            continue;
        }
        EXPECT_TRUE(seen);
        EXPECT_GT(left, 0);
        EXPECT_LT(right, f.width() - 1);
        EXPECT_GT(top, 0);
        EXPECT_LT(bottom, f.height() - 1);
        // The opening must span over half of each side: for the first frame, 2225 wide, more than
        // 1112 pixels.
        EXPECT_GT(right - left, f.width() / 2);
        EXPECT_GT(bottom - top, f.height() / 2);
        // Opaque out to the outer edge.
        EXPECT_EQ(AlphaAt(f, 0, cy), 255);
        EXPECT_EQ(AlphaAt(f, cx, f.height() - 1), 255);
    }
}

TEST_F(Repository, TextureListInOrder) {
    const QStringList names = {"Canvas", "Paper", "Impasto", "watercolor", "cardboard", "fabric"};
    ASSERT_EQ(form_->TextureList.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(form_->TextureList[size_t(i)].Name, names[i]);
        ASSERT_TRUE(form_->TextureList[size_t(i)].Bitmap);
        EXPECT_EQ(form_->TextureList[size_t(i)].Bitmap->size(), QSize(1024, 1024));
    }
}

TEST_F(Repository, GalleryTexturesTileSeamlessly) {
    // Across the wrap-around seam the picture changes no more than between neighbouring columns.
    for (const TImageListItem& item : form_->TextureList) {
        const gfx::Image& t = *item.Bitmap;
        // Sums the absolute differences of the three colour channels between two columns and
        // averages over the rows. Columns that differ by 2 in each channel throughout give 6.
        // Alpha is left out.
        auto diffCols = [&](int a, int b) {
            double d = 0;
            for (int y = 0; y < t.height(); ++y)
                for (int c = 0; c < 3; ++c) d += std::abs(int(t.row(y)[4 * a + c]) - int(t.row(y)[4 * b + c]));
            return d / t.height();
        };
        auto diffRows = [&](int a, int b) {
            double d = 0;
            for (int x = 0; x < t.width(); ++x)
                for (int c = 0; c < 3; ++c) d += std::abs(int(t.row(a)[4 * x + c]) - int(t.row(b)[4 * x + c]));
            return d / t.width();
        };
        // The largest step between neighbours inside the picture is the bound for the seam, where
        // the last column or row meets the first.
        double inner = 0, innerR = 0;
        for (int k = 0; k + 1 < t.width(); ++k) inner = std::max(inner, diffCols(k, k + 1));
        for (int k = 0; k + 1 < t.height(); ++k) innerR = std::max(innerR, diffRows(k, k + 1));
        EXPECT_LE(diffCols(t.width() - 1, 0), inner) << qPrintable(item.Name);
        EXPECT_LE(diffRows(t.height() - 1, 0), innerR) << qPrintable(item.Name);
    }
}

TEST_F(Repository, PencilTextureIsAToneRampByColumn) {
    const gfx::Image& t = *form_->PencilTexture;
    // Mean of the red channel over one column.
    auto colMean = [&](int x) {
        double s = 0;
        for (int y = 0; y < t.height(); ++y) s += t.row(y)[4 * x + 2];
        return s / t.height();
    };
    EXPECT_LT(colMean(0), 40);
    EXPECT_GT(colMean(511), 215);
    double prev = -1;
    for (int lum = 0; lum < 256; lum += 32) {
        double m = 0;
        // Each tone owns two of the 512 columns, and the even one is sampled. For lum = 64 the
        // columns are 128, 130 up to 190, whose mean must lie within 30 of the band's middle, 80.
        // Averaging 32 tones evens out the grain, so that bands can be required to rise strictly.
        for (int k = 0; k < 32; ++k) m += colMean(2 * (lum + k)) / 32;
        EXPECT_GT(m, prev) << lum;
        EXPECT_NEAR(m, lum + 16, 30) << lum;
        prev = m;
    }
}

TEST_F(Repository, GreyGridsFollowTheirTextures) {
    // The grids are indexed row first, then column, with one entry for each texture pixel.
    ASSERT_EQ(form_->PaperTexturePixels.size(), 829u);
    ASSERT_EQ(form_->PaperTexturePixels[0].size(), 829u);
    ASSERT_EQ(form_->WatercolorTexturePixels.size(), 1024u);
    const gfx::Image& p = *form_->PaperTexture;
    for (int y : {0, 411, 828})
        for (int x : {0, 333, 828}) {
            const uint8_t* px = p.row(y) + 4 * x;
            // The weights apply to red, green and blue, which lie at bytes 2, 1 and 0. The sum is
            // rounded to nearest, not cut off. The sampled points include the corners, where a
            // grid one row or column short would show.
            EXPECT_EQ(form_->PaperTexturePixels[size_t(y)][size_t(x)],
                      int(std::nearbyint(0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0])));
        }
}

TEST(RepositoryGrid, PureColoursAndResizing) {
    TForm3 f(false);
    QImage img(2, 2, QImage::Format_ARGB32_Premultiplied);
    img.setPixel(0, 0, qRgb(255, 255, 255));
    img.setPixel(1, 0, qRgb(255, 0, 0));
    img.setPixel(0, 1, qRgb(0, 255, 0));
    img.setPixel(1, 1, qRgb(0, 0, 255));
    f.WatercolorTexture = gfx::Image::FromQImage(img);
    f.LoadTextures();
    // Red gives 0.299 * 255 = 76.2, so 76; green 149.7, so 150; blue 29.1, so 29. The unequal
    // values also reveal swapped rows and columns.
    EXPECT_EQ(f.WatercolorTexturePixels, (T2DIntArray{{255, 76}, {150, 29}}));
    EXPECT_TRUE(f.PaperTexturePixels.empty());  // no paper texture: its grid stays empty
    f.WatercolorTexture = Solid(3, 1, QColor(10, 10, 10));
    f.LoadTextures();
    // The grid takes the new texture's shape, one row of three, and nothing of the 2 x 2 grid
    // remains.
    EXPECT_EQ(f.WatercolorTexturePixels, (T2DIntArray{{10, 10, 10}}));
    f.WatercolorTexture = nullptr;  // an empty texture keeps the previous grid
    f.LoadTextures();
    EXPECT_EQ(f.WatercolorTexturePixels, (T2DIntArray{{10, 10, 10}}));
}

TEST(RepositoryArchive, MissingEntryLeavesTheLaterPicturesEmpty) {
    auto zip = assets::TZipReader::OpenBytes(assets::ResourceBytes("QUILLORY_IMAGES"));
    ASSERT_TRUE(zip);
    std::vector<assets::TZipWriteEntry> entries;
    // Repacks the archive in its own order without the one entry, so that any other picture found
    // empty is due to the loading having stopped.
    for (int i = 0; i < zip->Count(); ++i)
        if (zip->NameAt(i) != "PaperTexture.jpg") entries.push_back({zip->NameAt(i), *zip->ReadAt(i), true});
    TForm3 f(false);
    f.LoadEmbeddedImages(*assets::WriteZipBytes(entries));
    f.LoadTextures();
    EXPECT_TRUE(f.WatercolorTextureBest);
    EXPECT_TRUE(f.OldWatercolorTexture);
    for (const char* n : {"PaperTexture", "OilPaintingTexture", "DefaultImage", "WatercolorTexture", "ClothTexture",
                          "PencilTexture", "OldFilmTexture", "VCLwatercolortexture"})
        EXPECT_FALSE(*f.ImageByName(n)) << n;
    // Only the pictures are checked: a list item may keep its name while its Bitmap is empty.
    for (const TImageListItem& item : f.TextureList) EXPECT_FALSE(item.Bitmap) << qPrintable(item.Name);
    EXPECT_TRUE(f.PaperTexturePixels.empty());
    EXPECT_TRUE(f.WatercolorTexturePixels.empty());
    // Stored pictures are there regardless.
    EXPECT_TRUE(f.DefaultBrushes);
}

TEST(RepositoryArchive, DamagedArchiveFillsNothing) {
    TForm3 f(false);
    QByteArray bytes = assets::ResourceBytes("QUILLORY_IMAGES");
    // A ZIP archive keeps its directory at the end, so the cut hits what is needed to find the
    // entries, and not even the first picture is loaded.
    f.LoadEmbeddedImages(bytes.left(bytes.size() - 100));
    EXPECT_FALSE(f.WatercolorTextureBest);
    f.LoadEmbeddedImages(QByteArray("garbage"));
    EXPECT_FALSE(f.DefaultImage);
    // An undecodable entry stops the loading there.
    auto zip = assets::TZipReader::OpenBytes(bytes);
    // Only entry 1 loses its data. PaperTexture still has intact bytes in the archive, so its
    // absence shows that loading does not skip ahead past the bad entry.
    std::vector<assets::TZipWriteEntry> entries;
    for (int i = 0; i < zip->Count(); ++i)
        entries.push_back({zip->NameAt(i), i == 1 ? QByteArray("not a jpeg") : *zip->ReadAt(i), true});
    f.LoadEmbeddedImages(*assets::WriteZipBytes(entries));
    EXPECT_TRUE(f.WatercolorTextureBest);
    EXPECT_FALSE(f.OldWatercolorTexture);
    EXPECT_FALSE(f.PaperTexture);
}

TEST(RepositoryBrushes, BuildBrushRepository) {
    TForm3 f(false);
    gfx::ImagePtr before = f.Brushes;
    // An empty list returns 0 and leaves the current sheet in place.
    EXPECT_EQ(f.BuildBrushRepository({}), 0);
    EXPECT_EQ(f.Brushes, before);

    // Nine tips: a full first row and the first cell of the second.
    std::vector<gfx::ImagePtr> nine(9, Solid(256, 256, Qt::black));
    EXPECT_EQ(f.BuildBrushRepository(nine), 9);
    // Nine tips at eight to a row need two rows, so the sheet is 512 high.
    ASSERT_EQ(f.Brushes->size(), QSize(2048, 512));
    bool clear = false;
    std::vector<bool> used = UsedCells(*f.Brushes, &clear);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(used[size_t(i)], i < 9) << i;
    EXPECT_TRUE(clear);

    // w and h are the size of the tip passed in; the rest is the rectangle it should cover inside
    // its 256 x 256 cell.
    struct Case {
        int w, h;
        int drawnW, drawnH, left, top;
    };
    // The longer side is scaled to 256, up or down, and the shorter one is centred. 512 x 128 is
    // halved to 256 x 64 with (256 - 64) / 2 = 96 above it; 50 x 200 grows by 1.28 to 64 x 256
    // with 96 to its left.
    const Case cases[] = {{512, 128, 256, 64, 0, 96}, {100, 50, 256, 128, 0, 64}, {256, 256, 256, 256, 0, 0},
                          {50, 200, 64, 256, 96, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(f.BuildBrushRepository({Solid(c.w, c.h, Qt::black)}), 1);
        // Taken after the build, because each build puts a new sheet in f.Brushes. The reference
        // must not be used past the next one.
        const gfx::Image& s = *f.Brushes;
        ASSERT_EQ(s.size(), QSize(2048, 256));
        // The limits start out of range, so the first covered pixel sets all four, and a cell left
        // blank fails the checks.
        int minX = 9999, minY = 9999, maxX = -1, maxY = -1;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (AlphaAt(s, x, y) > 0) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        EXPECT_EQ(minX, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(minY, c.top) << c.w << "x" << c.h;
        // Both limits are inclusive: columns 96 to 159 are 64 wide.
        EXPECT_EQ(maxX - minX + 1, c.drawnW) << c.w << "x" << c.h;
        EXPECT_EQ(maxY - minY + 1, c.drawnH) << c.w << "x" << c.h;
    }
    // A tip of the sheet's own size is copied pixel for pixel.
    QImage pattern(256, 256, QImage::Format_ARGB32_Premultiplied);
    // Alpha changes by 7 for each column and 3 for each row, wrapping at 256 (x = 40, y = 0 gives
    // 280 & 255 = 24), so smoothing or a shift by one pixel would show.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) pattern.setPixel(x, y, qRgba(0, 0, 0, (x * 7 + y * 3) & 255));
    ASSERT_EQ(f.BuildBrushRepository({gfx::Image::FromQImage(pattern)}), 1);
    for (int y = 0; y < 256; y += 5)
        for (int x = 0; x < 256; x += 3) ASSERT_EQ(AlphaAt(*f.Brushes, x, y), (x * 7 + y * 3) & 255);
}
