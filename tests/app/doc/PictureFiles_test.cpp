/*
 * Exercises the way from picture file to image and back, with real files in a temporary folder
 * that belongs to one test at a time. Opening must give either an image and an empty error or no
 * image and an exact message, which is compared literally. The record tests pin the EXIF and pHYs
 * bytes, and the save tests then look for the same bytes at computed offsets in the written files.
 * The insert functions edit the byte array in place, so a refusal is proved by comparing with a
 * copy taken beforehand.
 */
#include "app/doc/U_Heif.h"
#include "app/doc/U_PictureFiles.h"
#include "gfx/Codec.h"
#include "tests/support/GuiApplication.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestFiles.h"
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using qltest::ReadAll;
using qltest::WriteAll;

const QString kData = QStringLiteral(QL_TESTS_DIR "/app/doc/data/");

// Red grows with x and green with y, so the encoders get varied content instead of one flat
// colour. The top value stays below 255: at width 40 the last column has 39 * 255 / 40 = 248.
gfx::ImagePtr Gradient(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return gfx::Image::FromQImage(img);
}

// Reads four bytes, high byte first, as PNG stores its numbers. The cast to unsigned bytes
// matters: a signed char of 0x80 or more would widen to a negative number and spoil the upper
// bits. The caller must make sure that at + 3 lies inside the array.
uint32_t BE32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class PictureFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the Qt GUI classes used later find an
    // application object.
    static void SetUpTestSuite() {
        qltest::EnsureGuiApplication();
    }
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(PictureFiles, EveryReadableFormatOpens) {
    const gfx::ImagePtr src = Gradient(40, 30);
    struct Case { QString file; QSize size; };
    std::vector<Case> cases;
    // The first pair spells out its type because the list takes its element type from it; the
    // braced pairs after it are converted to that type.
    for (auto [fmt, ext] : {std::pair{gfx::ImageFormat::Jpeg, "jpg"}, {gfx::ImageFormat::Png, "png"}, {gfx::ImageFormat::Webp, "webp"}}) {
        const QString p = Path(QStringLiteral("pic.") + ext);
        ASSERT_TRUE(gfx::EncodeToFile(*src, p, fmt).isEmpty()) << ext;
        cases.push_back({p, {40, 30}});
    }
    ASSERT_TRUE(src->qimage().save(Path("pic.bmp"), "BMP"));
    cases.push_back({Path("pic.bmp"), {40, 30}});
    // The longer side grows by 1024 / 50 = 20.48, so the height of 20 becomes 409.6 and is rounded
    // to 410.
    WriteAll(Path("pic.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='50' height='20'><rect width='50' height='20' fill='red'/></svg>");
    // A small drawing opens enlarged to 1024 on its longer side ("svgopensize" automatic).
    cases.push_back({Path("pic.svg"), {1024, 410}});
    cases.push_back({kData + "sdl_palette.gif", {23, 42}});
    cases.push_back({kData + "sdl_sample.tif", {23, 42}});
    cases.push_back({kData + "sdl_sample.avif", {23, 42}});
    cases.push_back({kData + "rainbow-451x461.heic", {451, 461}});
    for (const Case& c : cases) {
        const TOpenResult r = OpenPictureFile(c.file);
        // An ASSERT rather than an EXPECT, since the size check below dereferences the image and
        // would crash on null.
        ASSERT_TRUE(r.image) << c.file.toStdString() << ": " << r.error.toStdString();
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(QSize(r.image->width(), r.image->height()), c.size) << c.file.toStdString();
    }
}

TEST_F(PictureFiles, HeicReadsThroughTheLibraryPixelsArePlausible) {
    const gfx::ImagePtr img = LoadHeifImage(kData + "rainbow-451x461.heic");
    ASSERT_TRUE(img);
    // A rainbow: not one flat colour.
    const uint32_t a = img->qimage().pixel(10, 230), b = img->qimage().pixel(440, 230);
    EXPECT_NE(a, b);
    EXPECT_EQ(qAlpha(a), 255);
}

TEST_F(PictureFiles, BrokenFilesGiveTheMessage) {
    const gfx::ImagePtr src = Gradient(64, 64);
    gfx::EncodeResult jpg = gfx::EncodeImage(*src, gfx::ImageFormat::Jpeg);
    gfx::EncodeResult png = gfx::EncodeImage(*src, gfx::ImageFormat::Png);
    // Twenty bytes hold just the start marker and a standard 16-byte APP0 segment with its marker,
    // so the tables and pixel data are gone.
    WriteAll(Path("cut.jpg"), jpg.data.left(20));
    WriteAll(Path("cut.png"), png.data.left(png.data.size() / 2));
    WriteAll(Path("noise.png"), QByteArray(500, '\x5a'));
    WriteAll(Path("empty.jpg"), {});
    // The explicit length 12 is needed because the literal starts with zero bytes, where a plain C
    // string would end. It is split after \x1c because the f of ftyp is a hex digit and would be
    // read as part of the escape.
    WriteAll(Path("broken.avif"), QByteArray("\0\0\0\x1c" "ftypavif", 12) + QByteArray(100, '\1'));
    WriteAll(Path("broken.svg"), "<svg this is not xml");
    QFile::copy(kData + "go4_rotate_truncated.heic", Path("cut.heic"));
    // The last name is not written anywhere above: a file that does not exist must give the same
    // message as one that cannot be decoded.
    for (const char* name : {"cut.jpg", "cut.png", "noise.png", "empty.jpg", "broken.svg", "cut.heic", "missing.png"}) {
        const TOpenResult r = OpenPictureFile(Path(name));
        EXPECT_FALSE(r.image) << name;
        EXPECT_EQ(r.error, QStringLiteral("Failed to load image: ") + Path(name)) << name;
    }
    const TOpenResult avif = OpenPictureFile(Path("broken.avif"));
    EXPECT_FALSE(avif.image);
    EXPECT_EQ(avif.error, QStringLiteral("Failed to load image: ") + Path("broken.avif") +
                              QStringLiteral("\r\n\r\nThis AVIF image could not be decoded."));
}

TEST_F(PictureFiles, HugeHeaderGivesTheMemoryMessage) {
    // A PNG whose header announces 60000 x 60000 pixels.
    QByteArray ihdr("IHDR", 4);
    // 60000 is 0xEA60, appended as 00 00 EA 60. At four bytes a pixel such a picture would take
    // 14.4 GB, although the file itself stays tiny.
    for (uint32_t v : {60000u, 60000u}) ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace methods 0.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    // A PNG checksum covers the chunk type and its data but not the length field, which is why
    // ihdr starts with the type. It has to be right here, or the file could be rejected as damaged
    // before its size is looked at.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), uInt(ihdr.size())));
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    png += ihdr;
    png.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    WriteAll(Path("huge.png"), png);
    const TOpenResult r = OpenPictureFile(Path("huge.png"));
    EXPECT_FALSE(r.image);
    EXPECT_EQ(r.error, QStringLiteral("Image too large for available memory: ") + Path("huge.png"));
}

TEST_F(PictureFiles, ExifOrientationIsApplied) {
    // A 40 x 20 JPEG carrying orientation 6 (turn right) opens as 20 x 40.
    gfx::EncodeResult jpg = gfx::EncodeImage(*Gradient(40, 20), gfx::ImageFormat::Jpeg);
    ASSERT_TRUE(jpg.ok());
    // The length 0x22 = 34 counts itself but not the two marker bytes, giving 36 in total. Inside
    // is a little-endian TIFF block with a single entry: tag 0x0112 (Orientation), type 3, count
    // 1, value 6.
    QByteArray exif("\xFF\xE1\x00\x22" "Exif\0\0" "II\x2A\x00\x08\x00\x00\x00" "\x01\x00" "\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00" "\x00\x00\x00\x00", 36);
    // Offset 2 is right behind the start-of-image marker, ahead of the segments the encoder wrote.
    jpg.data.insert(2, exif);
    WriteAll(Path("turned.jpg"), jpg.data);
    const TOpenResult r = OpenPictureFile(Path("turned.jpg"));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(QSize(r.image->width(), r.image->height()), QSize(20, 40));
}

TEST(ResolutionRecords, ExifSegmentBytes) {
    const QByteArray s = ExifDpiSegment(300);
    // 0x4A = 74 is the segment without its marker. The offsets 50 and 58 count from the II at byte
    // 10, so the two resolutions lie at bytes 60 and 68, each as a fraction: 0x012C = 300 over 1.
    const uint8_t expected[76] = {
        0xFF, 0xE1, 0x00, 0x4A, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,
        0x1A, 0x01, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,   // XResolution
        0x1B, 0x01, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,   // YResolution
        0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,    // ResolutionUnit inch
        0, 0, 0, 0, 0x2C, 0x01, 0, 0, 1, 0, 0, 0, 0x2C, 0x01, 0, 0, 1, 0, 0, 0};
    ASSERT_EQ(s.size(), 76);
    EXPECT_EQ(s, QByteArray(reinterpret_cast<const char*>(expected), 76));
    const QByteArray s72 = ExifDpiSegment(72);
    // The first 60 bytes do not depend on the resolution; just the two fractions behind them
    // change, with 72 = 0x48.
    EXPECT_EQ(s72.mid(0, 60), s.mid(0, 60));
    EXPECT_EQ(s72.mid(60), QByteArray("\x48\0\0\0\1\0\0\0\x48\0\0\0\1\0\0\0", 16));
}

TEST(ResolutionRecords, PhysChunkBytesAndCrc) {
    struct Row { int dpi; uint32_t ppm; };
    // Pixels per metre are dpi / 0.0254, rounded to the nearest: 300 gives 11811.02 and so 11811,
    // 72 gives 2834.6 and so 2835.
    for (Row r : {Row{300, 11811}, Row{72, 2835}, Row{96, 3780}}) {
        const QByteArray c = PngPhysChunk(r.dpi);
        // Four bytes of length, four of type, nine of data and four of checksum make 21.
        ASSERT_EQ(c.size(), 21);
        EXPECT_EQ(BE32(c, 0), 9u);
        EXPECT_EQ(c.mid(4, 4), QByteArray("pHYs"));
        EXPECT_EQ(BE32(c, 8), r.ppm);
        EXPECT_EQ(BE32(c, 12), r.ppm);
        // Unit 1 means that the two densities are per metre.
        EXPECT_EQ(c[16], '\1');
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(c.constData() + 4), 13));
        EXPECT_EQ(BE32(c, 17), crc);
    }
    // Known CRC of the 300-dpi chunk (independent of zlib: computed once by Python's binascii).
    EXPECT_EQ(BE32(PngPhysChunk(300), 17), 0x78A53F76u);
}

TEST_F(PictureFiles, SavedJpegGetsTheSegmentAfterApp0AndResaveReplacesIt) {
    const gfx::ImagePtr src = Gradient(32, 32);
    // Uses the same quality, 90, as the save below, so that the two sizes can differ by nothing
    // but the 76-byte segment.
    const gfx::EncodeResult plain = gfx::EncodeImage(*src, gfx::ImageFormat::Jpeg, {90, 0});
    ASSERT_TRUE(plain.ok());
    const QString p = Path("out.jpg");
    ASSERT_EQ(SaveImageByExtension(*src, p, 90, 300), QString());
    QByteArray saved = ReadAll(p);
    EXPECT_EQ(saved.size(), plain.data.size() + 76);
    ASSERT_EQ(uint8_t(saved[2]), 0xFF);
    // The APP0 length sits at offset 4 and counts its own two bytes, so 4 + length is the first
    // byte after the segment: 20 for the usual length of 16.
    const qsizetype app0 = 4 + (qsizetype(uint8_t(saved[4])) << 8 | uint8_t(saved[5]));
    EXPECT_EQ(uint8_t(saved[3]), 0xE0);
    EXPECT_EQ(saved.mid(app0, 76), ExifDpiSegment(300));
    // Inserting again (another resolution) replaces the segment.
    ASSERT_TRUE(InsertJpegDpi(saved, 72));
    EXPECT_EQ(saved.size(), plain.data.size() + 76);
    EXPECT_EQ(saved.mid(app0, 76), ExifDpiSegment(72));
    EXPECT_EQ(saved.count(QByteArray("Exif\0\0", 6)), 1);
    // Still a JPEG the decoder reads.
    EXPECT_TRUE(gfx::DecodeImage(saved).ok());
}

TEST_F(PictureFiles, SavedPngGetsPhysAfterIhdr) {
    const gfx::ImagePtr src = Gradient(16, 16);
    const QString p = Path("out.png");
    ASSERT_EQ(SaveImageByExtension(*src, p, 90, 300), QString());
    QByteArray png = ReadAll(p);
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so pHYs must start at
    // byte 33.
    EXPECT_EQ(png.mid(8 + 25, 21), PngPhysChunk(300));
    ASSERT_TRUE(InsertPngDpi(png, 72));
    EXPECT_EQ(png.count("pHYs"), 1);
    EXPECT_EQ(png.mid(8 + 25, 21), PngPhysChunk(72));
    EXPECT_TRUE(gfx::DecodeImage(png).ok());
}

TEST(ResolutionRecords, MalformedInputIsRefusedUntouched) {
    std::vector<QByteArray> jpegs = {
        QByteArray("\xFF\xD8", 2),                                  // nothing after SOI
        QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10),             // APP0 longer than the file
        QByteArray("\xFF\xD8\xFF\xE1\x00\x01\xFF\xDB", 8),          // length below 2
        QByteArray("\xFF\xD8\xFF\xE0", 4),                          // length missing
        QByteArray("GIF89a", 6)};
    // Taken by value because InsertJpegDpi needs an array it may change.
    for (QByteArray j : jpegs) {
        const QByteArray before = j;
        EXPECT_FALSE(InsertJpegDpi(j, 300));
        EXPECT_EQ(j, before);
    }
    // The chunk claims 0x7FFFFFFF bytes while 20 follow. Adding more to that length in signed
    // 32-bit arithmetic would overflow, so the value also probes the bounds check.
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\x7f\xff\xff\xff" "IHDR", 8) + QByteArray(20, '\0');
    const QByteArray before = png;
    EXPECT_FALSE(InsertPngDpi(png, 300));
    EXPECT_EQ(png, before);
}

TEST_F(PictureFiles, FailedSaveLeavesTheOldFile) {
    const QString p = Path("keep.gif");
    WriteAll(p, "old");
    // GIF can be opened but is refused as a save format, and the refusal must come before the
    // existing file is touched.
    EXPECT_FALSE(SaveImageByExtension(*Gradient(8, 8), p, 90, 300).isEmpty());
    EXPECT_EQ(ReadAll(p), QByteArray("old"));
    // A folder that cannot be written: no partial file appears.
    const QString bad = Path("nofolder/x.png");
    EXPECT_FALSE(SaveImageByExtension(*Gradient(8, 8), bad, 90, 300).isEmpty());
    EXPECT_FALSE(QFile::exists(bad));
}

TEST(SaveProposal, NameTable) {
    struct Row { QString source; bool vector; QString name; int filter; QString ext; };
    const std::vector<Row> rows = {
        {"/p/Photos/cat.JPEG", false, "cat_oil.jpg", 1, "jpg"},
        {"/p/scan.tif", false, "scan_oil.png", 2, "png"},
        {"/p/a.webp", false, "a_oil.webp", 3, "webp"},
        {"/p/a.PNG", false, "a_oil.png", 2, "png"},
        {"/p/a.b.heic", false, "a.b_oil.png", 2, "png"},
        {"/p/drawing.svg", true, "drawing_oil.svg", 4, "svg"},
        {"", false, "Quillory_image.png", 2, "png"},
        {"", true, "Quillory_image.svg", 4, "svg"},
    };
    // The filter index counts from 1. Sources in a format that is not offered for saving, such as
    // tif or heic, turn into png, and just the last extension is cut: a.b.heic keeps a.b. An empty
    // source falls back to a fixed name without the suffix.
    for (const Row& r : rows) {
        const TSaveProposal p = ProposeSaveName(r.source, QStringLiteral("_oil"), r.vector);
        EXPECT_EQ(p.name, r.name) << r.source.toStdString();
        EXPECT_EQ(p.filterIndex, r.filter) << r.source.toStdString();
        EXPECT_EQ(p.defaultExt, r.ext) << r.source.toStdString();
    }
    EXPECT_EQ(ProposeSaveName("/p/Photos/cat.JPEG", "", false).folder, QStringLiteral("/p/Photos"));
    EXPECT_TRUE(SaveDialogFilter(true).contains("|*.svg|"));
    EXPECT_FALSE(SaveDialogFilter(false).contains("svg"));
}

}  // namespace
