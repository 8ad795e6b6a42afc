/*
 * Encodes and decodes pictures through the gfx codecs and checks sizes, formats, orientation,
 * pixel values and error messages. Input comes from generated gradients, from sample files in the
 * test data directory and from PNG files put together or altered byte by byte. Lossy results are
 * judged by their mean difference from a reference, exact ones by comparing bytes. The PNG tests
 * depend on the fixed layout of signature and chunks, with lengths and checksums written by hand.
 */
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <cmath>

using namespace gfx;

namespace {

const QString kData = QStringLiteral(QL_TESTDATA_DIR);

// Gives empty data when the file cannot be opened, which the callers notice through a failed check
// of the data or of the decoded result.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A smooth opaque test picture with a distinct corner so that orientation mistakes show.
ImagePtr Gradient(int w, int h, bool alpha = false) {
    // Red grows to the right and blue downwards, green stays at 128, and with alpha the left edge
    // is the most transparent at 55. Colours are stored premultiplied: in the middle of a 97 wide
    // picture alpha is 155 and red 127 * 155 / 255 = 77. The std::max calls avoid dividing by zero
    // for a single row or column.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            const uint8_t a = alpha ? uint8_t(55 + 200 * x / std::max(1, w - 1)) : 255;
            p[0] = uint8_t(255 * y / std::max(1, h - 1) * a / 255);
            p[1] = uint8_t(128 * a / 255);
            p[2] = uint8_t(255 * x / std::max(1, w - 1) * a / 255);
            p[3] = a;
        }
    }
    return Image::FromQImage(img);
}

double MeanAbsDiff(const Image& a, const Image& b) {
    EXPECT_EQ(a.size(), b.size());
    // The expectation above only records a failure and carries on. Returning here keeps the loop
    // from reading past the smaller picture, and the huge value breaks the caller's limit too.
    if (a.size() != b.size()) return 1e9;
    double s = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x) s += std::abs(int(a.row(y)[x]) - int(b.row(y)[x]));
    return s / (double(a.width()) * a.height() * 4);
}

uint32_t Crc32(const char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        // The cast matters where char is signed: 0x89 would otherwise be extended to 0xFFFFFF89
        // and spoil the upper bits.
        c ^= uint8_t(p[i]);
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The tolerance is the largest mean difference per channel byte that is accepted, on the scale of
// 0 to 255.
struct RoundTrip { ImageFormat format; int quality; double tolerance; bool alpha; };
class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, EncodeThenDecodeGivesThePicture) {
    const auto p = GetParam();
    const ImagePtr src = Gradient(97, 61, p.alpha);
    const EncodeResult e = EncodeImage(*src, p.format, {p.quality, 300});
    ASSERT_TRUE(e.ok()) << e.error.toStdString();
    EXPECT_EQ(DetectFormat(e.data), p.format);
    const ImageInfo info = PeekImage(e.data);
    EXPECT_TRUE(info.ok());
    EXPECT_EQ(info.size, QSize(97, 61));
    const DecodeResult d = DecodeImage(e.data);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    EXPECT_LE(MeanAbsDiff(*src, *d.image), p.tolerance);
}

// Opaque PNG must come back exactly. With alpha a little is allowed, since PNG stores straight
// colours and converting from premultiplied and back rounds. JPEG has no alpha channel, hence no
// such case.
INSTANTIATE_TEST_SUITE_P(Formats, CodecRoundTrip,
                         ::testing::Values(RoundTrip{ImageFormat::Png, 0, 0.5, true},
                                           RoundTrip{ImageFormat::Png, 0, 0.0, false},
                                           RoundTrip{ImageFormat::Jpeg, 90, 2.0, false},
                                           RoundTrip{ImageFormat::Webp, 90, 2.5, false},
                                           RoundTrip{ImageFormat::Webp, 90, 3.0, true}));

TEST(Codec, DecodesEveryReadableFormatOfTheSamples) {
    for (const char* name : {"sdl_sample.jpg", "sdl_sample.png", "sdl_sample.bmp", "sdl_sample.webp",
                             "sdl_sample.tif", "sdl_sample.avif", "sdl_palette.gif", "libheif_heifio_rgba.tif",
                             "libheif_heifio_mono.tif", "mimetype_avif.avif"}) {
        const QByteArray data = ReadAll(kData + "/formats/" + name);
        ASSERT_FALSE(data.isEmpty()) << name;
        const ImageInfo info = PeekImage(data);
        ASSERT_TRUE(info.ok()) << name << ": " << info.error.toStdString();
        const DecodeResult d = DecodeImage(data);
        ASSERT_TRUE(d.ok()) << name << ": " << d.error.toStdString();
        // The size read from the header alone must agree with that of the decoded picture.
        EXPECT_EQ(d.image->size(), info.size) << name;
    }
    // 64-bit float samples are beyond libtiff's RGBA reader: a clear error.
    const DecodeResult f64 = DecodeFile(kData + "/edge-images/multipage_rgb.tif");
    EXPECT_FALSE(f64.ok());
    EXPECT_TRUE(f64.error.contains("64-bit")) << f64.error.toStdString();
    for (const char* name : {"chessboard_GRAY_U16.tif", "foo3x5x4indexed.png", "green_palette.png", "palette_color.png"}) {
        const DecodeResult d = DecodeFile(kData + "/edge-images/" + name);
        ASSERT_TRUE(d.ok()) << name << ": " << d.error.toStdString();
        EXPECT_EQ(d.image->size(), PeekImage(ReadAll(kData + "/edge-images/" + name)).size) << name;
    }
    // The samples of one picture in several formats agree.
    const DecodeResult png = DecodeFile(kData + "/formats/sdl_sample.png");
    const DecodeResult bmp = DecodeFile(kData + "/formats/sdl_sample.bmp");
    ASSERT_TRUE(png.ok() && bmp.ok());
    EXPECT_LE(MeanAbsDiff(*png.image, *bmp.image), 1.0);
}

TEST(Codec, ExifOrientationTurnsEveryVariantUpright) {
    const DecodeResult ref = DecodeFile(kData + "/exif-orientation/Landscape_1_small.jpg");
    ASSERT_TRUE(ref.ok()) << ref.error.toStdString();
    for (int o = 0; o <= 8; ++o) {
        const QString path = kData + QStringLiteral("/exif-orientation/Landscape_%1_small.jpg").arg(o);
        const ImageInfo info = PeekImage(ReadAll(path));
        // The variant numbered 0 has to be reported as 1, the value for a picture that is already
        // upright.
        EXPECT_EQ(info.orientation, o == 0 ? 1 : o) << o;
        const DecodeResult d = DecodeFile(path);
        ASSERT_TRUE(d.ok()) << o;
        EXPECT_EQ(d.image->size(), ref.image->size()) << o;
        // The reported size is the one after turning: orientations 5 to 8 swap width and height,
        // and callers need not do it again.
        EXPECT_EQ(info.size, ref.image->size()) << o;
        EXPECT_LE(MeanAbsDiff(*d.image, *ref.image), 8.0) << "orientation " << o;
    }
}

TEST(Codec, PngIsCompressedAndOpaquePicturesCarryNoAlpha) {
    QImage flat(600, 400, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qRgb(200, 120, 40));
    const QByteArray png = EncodeImage(*Image::FromQImage(flat), ImageFormat::Png).data;
    // Byte 25 is read below, so the data must reach beyond it. It is the colour type: 8 bytes of
    // signature, 8 of chunk length and name, 8 of width and height and 1 of bit depth come before
    // it.
    ASSERT_GT(png.size(), 26);
    // Stored (uncompressed) data would be about 960 kB.
    EXPECT_LT(png.size(), 10 * 1024);
    EXPECT_EQ(uint8_t(png[25]), 2);  // colour type RGB
    const DecodeResult back = DecodeImage(png);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.image->qimage().pixel(599, 399), qRgb(200, 120, 40));
    // One translucent pixel keeps the alpha channel.
    flat.setPixel(599, 399, qRgba(0, 0, 0, 0));
    EXPECT_EQ(uint8_t(EncodeImage(*Image::FromQImage(flat), ImageFormat::Png).data[25]), 6);  // RGBA
}

TEST(Codec, PngExifChunkTurnsThePicture) {
    QByteArray png = EncodeImage(*Gradient(30, 20), ImageFormat::Png).data;
    // Insert an eXIf chunk saying "rotate 90 clockwise" right after the header chunk.
    QByteArray exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    QByteArray chunk;
    auto be32 = [](QByteArray& b, uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 255)); };
    // A chunk's length counts its data alone, while the checksum further down covers the name and
    // the data.
    be32(chunk, uint32_t(exif.size()));
    QByteArray body = QByteArray("eXIf") + exif;
    chunk += body;
    be32(chunk, Crc32(body.constData(), size_t(body.size())));
    // Skips the 8 byte signature and the header chunk of 25 bytes: 4 length, 4 name, 13 data and 4
    // checksum.
    png.insert(8 + 25, chunk);
    const DecodeResult d = DecodeImage(png);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    EXPECT_EQ(d.info.orientation, 6);
    EXPECT_EQ(d.image->size(), QSize(20, 30));
}

TEST(Codec, PngChunkClaimingMoreThanTheFileIsNotAllocated) {
    // A text chunk after the pixels claims 900 MB in a file of a few hundred bytes: the picture
    // still reads, and the claim is never allocated (the sanitizer builds would take a minute).
    QByteArray png = EncodeImage(*Gradient(30, 20), ImageFormat::Png).data;
    ASSERT_EQ(png.right(8).left(4), QByteArray("IEND"));
    // Removes the closing chunk, which has no data: 4 bytes each of length, name and checksum.
    png.chop(12);
    QByteArray chunk;
    auto be32 = [](QByteArray& b, uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 255)); };
    be32(chunk, 900000000u);
    // The file ends inside this chunk, with neither a checksum nor a closing chunk after it, so
    // the decoder has to settle for the pixels it already has.
    chunk += QByteArray("tEXtdate:modify") + QByteArray(1, '\0') + "2026";
    png += chunk;
    const DecodeResult d = DecodeImage(png);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    EXPECT_EQ(d.image->size(), QSize(30, 20));
}

TEST(Codec, TruncatedJpegIsAnError) {
    const DecodeResult d = DecodeFile(kData + "/edge-images/truncated.jpg");
    EXPECT_FALSE(d.ok());
    EXPECT_FALSE(d.error.isEmpty());
    // The same for a good file cut in half.
    QByteArray good = EncodeImage(*Gradient(200, 150), ImageFormat::Jpeg, {90, 0}).data;
    good.truncate(good.size() / 2);
    const DecodeResult h = DecodeImage(good);
    EXPECT_FALSE(h.ok());
    EXPECT_TRUE(h.error.contains("truncated")) << h.error.toStdString();
}

TEST(Codec, JpegOfTranslucentRowsEqualsJpegOfTheirStraightColours) {
    // Saturated channels survive un-premultiplying exactly, so the JPEG of a picture with a few
    // translucent pixels must be byte for byte the JPEG of the same colours made opaque, whether
    // its rows went to the encoder as they are (opaque) or through the conversion.
    auto picture = [](bool translucent) {
        QImage img(97, 150, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                uint8_t* p = img.scanLine(y) + x * 4;
                const uint8_t a = translucent && (y == 100 || y == 101) && x % 3 == 0 ? 90 : 255;
                // Each channel is either 0 or equal to alpha, so 90 at alpha 90 turns back into
                // exactly 255. Any other value could lose a step in rounding and change the JPEG.
                for (int c = 0; c < 3; ++c) p[c] = (x * 7 + y * 3 + c * 2) % 5 < 2 ? a : 0;
                p[3] = a;
            }
        return Image::FromQImage(img);
    };
    const EncodeResult mixed = EncodeImage(*picture(true), ImageFormat::Jpeg, {90, 0});
    const EncodeResult opaque = EncodeImage(*picture(false), ImageFormat::Jpeg, {90, 0});
    ASSERT_TRUE(mixed.ok() && opaque.ok());
    EXPECT_EQ(mixed.data, opaque.data);
    // The premultiplied values themselves would give another file.
    QImage dark = picture(true)->qimage().copy();
    // Only relabels the bytes, so a premultiplied 90 now counts as a plain, darker 90. The
    // conversion after it sets alpha to 255. A differing file shows that the comparison above can
    // detect skipped un-premultiplying.
    dark.reinterpretAsFormat(QImage::Format_RGB32);
    dark = dark.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(EncodeImage(*Image::FromQImage(dark), ImageFormat::Jpeg, {90, 0}).data, opaque.data);
}

TEST(Codec, HeaderClaimingHugeSizeIsRefusedBeforeAllocating) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR", 4);
    auto be32 = [](QByteArray& b, uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 255)); };
    be32(ihdr, 100000); be32(ihdr, 100000);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    be32(png, 13);
    png.append(ihdr);
    // The checksum is correct, so the header is refused for its size and not as damaged. At 4
    // bytes a pixel, 100000 x 100000 would need 40 GB.
    be32(png, Crc32(ihdr.constData(), size_t(ihdr.size())));
    png.append(QByteArray(64, '\0'));
    const DecodeResult d = DecodeImage(png);
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(d.error.contains("too large")) << d.error.toStdString();
}

TEST(Codec, ScaledJpegDecodeCoversTheTargetSize) {
    const QByteArray data = EncodeImage(*Gradient(800, 600), ImageFormat::Jpeg, {90, 0}).data;
    DecodeOptions o;
    o.targetSize = QSize(190, 140);
    const DecodeResult d = DecodeImage(data, o);
    ASSERT_TRUE(d.ok());
    // A quarter of 800 x 600 still covers 190 x 140, while an eighth, 100 x 75, would be too
    // small. The reported info keeps the full size.
    EXPECT_EQ(d.image->size(), QSize(200, 150));
    EXPECT_EQ(d.info.size, QSize(800, 600));
}

TEST(Codec, GarbageAndEmptyInputGiveErrors) {
    EXPECT_FALSE(DecodeImage(QByteArray()).ok());
    EXPECT_FALSE(DecodeImage(QByteArray("\xFF\xD8\xFF\xE0garbage", 11)).ok());
    // The length is given because the data contains zero bytes, where a plain C string would end.
    // The signature is right but no picture follows.
    EXPECT_FALSE(DecodeImage(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)).ok());
    EXPECT_FALSE(DecodeFile(QStringLiteral("/nonexistent/x.png")).ok());
}

}  // namespace
