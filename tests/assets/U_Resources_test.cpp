/*
 * Checks the content and byte layout of the blocks that ResourceBytes returns by name. Two blocks
 * are zip archives read through TZipReader, one is a JPEG decoded by QImage, and the rest are
 * binary data that the tests walk at fixed offsets. The binary tests assert the block's size
 * before they index into it, because the later reads have no bounds checks of their own. The tests
 * share no state and can run in any order.
 */
#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"

#include <QImage>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

using namespace assets;

namespace {
// Does no bounds check, so a caller must know that off + 4 bytes exist.
int32_t I32(const QByteArray& b, qsizetype off) { return qFromLittleEndian<int32_t>(b.constData() + off); }
}  // namespace

TEST(Resources, UnknownNameIsEmpty) {
    EXPECT_TRUE(ResourceBytes("NO_SUCH_RESOURCE").isEmpty());
    // A name that climbs out of its folder gets the same answer as an unknown one: empty bytes.
    EXPECT_TRUE(StoredPictureBytes("../QUILLORY_LUTS.zip").isEmpty());
}

TEST(Resources, ImageArchiveHoldsSixteenStoredJpegsInOrder) {
    const QStringList expected = {
        "WatercolorTextureBest.jpg", "OldWatercolorTexture.jpg", "PaperTexture.jpg",   "OilPaintingTexture.jpg",
        "DefaultImage.jpg",          "WatercolorTexture.jpg",    "ClothTexture.jpg",   "PencilTexture.jpg",
        "OldFilmTexture.jpg",        "VCLwatercolortexture.jpg", "TL_Canvas.jpg",      "TL_Paper.jpg",
        "TL_Impasto.jpg",            "TL_watercolor.jpg",        "TL_cardboard.jpg",   "TL_fabric.jpg"};
    QByteArray bytes = ResourceBytes("QUILLORY_IMAGES");
    auto zip = TZipReader::OpenBytes(bytes);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->Names(), expected);
    // Stored, not deflated.
    zip_error_t ze;
    zip_error_init(&ze);
    // The 0 leaves ownership of the buffer with the caller, and libzip reads from it in place, so
    // bytes must outlive za.
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &ze);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    ASSERT_TRUE(za);
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << st.name;
    }
    // Closes the archive without writing and releases src with it, so src needs no free of its
    // own.
    zip_discard(za);
    zip_error_fini(&ze);
    for (int i = 0; i < zip->Count(); ++i) {
        QByteArray jpg = *zip->ReadAt(i);
        EXPECT_TRUE(jpg.startsWith("\xFF\xD8\xFF")) << qPrintable(zip->NameAt(i));
    }
}

TEST(Resources, LutArchive) {
    auto zip = TZipReader::OpenBytes(ResourceBytes("QUILLORY_LUTS"));
    ASSERT_TRUE(zip);
    QStringList cubes;
    for (const QString& n : zip->Names())
        if (n.toLower().endsWith(".cube")) cubes << n;
    // Asserted, not just expected, because first() below needs a list that is not empty.
    ASSERT_EQ(cubes.size(), 18);
    EXPECT_EQ(cubes.first(), "Quillory_LUTs/Architecture.cube");
    EXPECT_TRUE(cubes.contains("Quillory_LUTs/Cinematic.cube"));
    EXPECT_TRUE(cubes.contains("Quillory_LUTs/Cinematic saturation.cube"));
    for (const QString& n : cubes) {
        EXPECT_TRUE(n.startsWith("Quillory_LUTs/")) << qPrintable(n);
        QList<QByteArray> lines = zip->Read(n)->split('\n');
        int size = 0, data = 0;
        for (const QByteArray& l : lines) {
            // The keyword is 11 characters long, and trimmed() drops the space before the number
            // and a carriage return after it.
            if (l.startsWith("LUT_3D_SIZE")) size = l.mid(11).trimmed().toInt();
            else if (!l.isEmpty() && (l[0] == '0' || l[0] == '1')) {
                // Splitting on single spaces means that a doubled or trailing space would give a
                // fourth part and fail the row.
                QList<QByteArray> v = l.split(' ');
                ASSERT_EQ(v.size(), 3) << qPrintable(n);
                for (const QByteArray& x : v) {
                    double d = x.toDouble();
                    EXPECT_GE(d, 0.0);
                    EXPECT_LE(d, 1.0);
                }
                ++data;
            }
        }
        EXPECT_GE(size, 2) << qPrintable(n);
        // A cube of size 2 needs 8 rows. A row starting with another character, such as a minus
        // sign, is not counted and so shows up here as a shortfall.
        EXPECT_EQ(data, size * size * size) << qPrintable(n);
    }
}

TEST(Resources, PaletteReferenceIsAJpegPicture) {
    QImage img = QImage::fromData(ResourceBytes("PALETTEREF"), "JPEG");
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(std::max(img.width(), img.height()), 256);
}

TEST(Resources, OldBrushesLayout) {
    QByteArray b = ResourceBytes("QUILLORY_OLDBRUSHES");
    // Five records, each of 8 header bytes and 4 bytes per pixel: 158631 pixels * 4 + 5 * 8 =
    // 634564.
    ASSERT_EQ(b.size(), 634564);
    const int sizes[5][2] = {{94, 95}, {255, 180}, {354, 114}, {300, 126}, {223, 115}};
    qsizetype off = 0;
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(I32(b, off), sizes[k][0]);
        ASSERT_EQ(I32(b, off + 4), sizes[k][1]);
        const qsizetype n = qsizetype(sizes[k][0]) * sizes[k][1];
        int maxShade = 0, covered = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const auto* px = reinterpret_cast<const uint8_t*>(b.constData() + off + 8 + 4 * i);
            maxShade = std::max({maxShade, int(px[0]), int(px[1]), int(px[2])});
            covered += px[3] > 7;
        }
        if (k == 1) {
            EXPECT_GT(maxShade, 0);
            EXPECT_LE(maxShade, 21);
        } else {
            EXPECT_EQ(maxShade, 0) << k;
        }
        EXPECT_GT(covered, n / 5) << k;
        // Steps to the next header; after the first record, 8 + 4 * 94 * 95 = 35728.
        off += 8 + 4 * n;
    }
    EXPECT_EQ(off, b.size());
}

TEST(Resources, WatercolorDataLayoutAndMean) {
    QByteArray b = ResourceBytes("QUILLORY_WATERCOLOR1");
    // 62500 bytes, then 786432 bytes, then one byte holding the truncated mean of the second part.
    ASSERT_EQ(b.size(), 848933);
    int paper = 0, paint = 0;
    for (int i = 0; i < 62500; ++i) {
        // char may be signed, and then 0xFF would read as -1 and not match 255.
        uint8_t v = uint8_t(b[i]);
        paper += v == 255;
        paint += v < 200;
    }
    EXPECT_GT(paper, 10000);  // the mark leaves paper around it
    EXPECT_GT(paint, 5000);
    uint64_t sum = 0;
    for (int i = 0; i < 786432; ++i) sum += uint8_t(b[62500 + i]);
    EXPECT_EQ(uint8_t(b[848932]), uint8_t(sum / 786432));
}

TEST(Resources, PaintingStampsInflateToTheirLength) {
    QByteArray z = ResourceBytes("QUILLORY_PAINTING7");
    ASSERT_GE(z.size(), 2);
    EXPECT_EQ(uint8_t(z[0]) & 0x0F, 8);  // zlib stream, deflate
    // The two header bytes, taken as a big-endian number, must be a multiple of 31: 0x789C is
    // 30876 = 31 * 996.
    EXPECT_EQ(((uint8_t(z[0]) << 8) | uint8_t(z[1])) % 31, 0);
    // One byte more than the 38 * 62500 expected, so a stream that is one byte too long shows as a
    // wrong length.
    QByteArray raw(2375001, 0);
    // Goes in as the room available and comes back as the number of bytes written.
    uLongf len = uLongf(raw.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &len, reinterpret_cast<const Bytef*>(z.constData()),
                         uLong(z.size())),
              Z_OK);
    ASSERT_EQ(len, 2375000u);
    for (int k = 0; k < 38; ++k) {
        int empty = 0, painted = 0;
        for (int i = 0; i < 62500; ++i) {
            uint8_t v = uint8_t(raw[qsizetype(k) * 62500 + i]);
            empty += v == 255;
            painted += v < 128;
        }
        EXPECT_GT(empty, 20000) << k;
        EXPECT_GT(painted, 500) << k;
    }
}

TEST(Resources, PaintTiles) {
    QByteArray b = ResourceBytes("CPPAINT");
    ASSERT_GE(b.size(), 16);
    EXPECT_EQ(b.left(4), QByteArray("CPPT"));
    ASSERT_EQ(I32(b, 4), 16);
    EXPECT_EQ(I32(b, 8), 512);
    EXPECT_EQ(I32(b, 12), 128);
    ASSERT_EQ(b.size(), 16 + 16 * 65536);
    for (int t = 0; t < 16; ++t) {
        int64_t sum = 0;
        // Each starts at the opposite end of the int8_t range, so the first sample replaces both.
        int lo = 127, hi = -128;
        for (int i = 0; i < 65536; ++i) {
            int v = int8_t(b[16 + qsizetype(t) * 65536 + i]);
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Over 65536 samples this keeps the tile's mean within about 0.002 of zero.
        EXPECT_LE(std::llabs(sum), 130) << t;
        EXPECT_GE(lo, -85) << t;
        EXPECT_LE(hi, 121) << t;
        EXPECT_GT(hi - lo, 80) << t;  // real structure, not a flat tile
    }
}
