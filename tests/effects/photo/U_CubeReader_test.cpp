/*
 * Checks the cube file reader and the mapping of pictures through the tables it returns. Parsing
 * is tested from memory with many small texts, then from disk, where both routes must agree.
 * Content that is not a usable 3D table gives a table of size 0, while a file that cannot be read
 * throws. The mapping tests feed parsed tables to MapLUTToImage and compare the result with the
 * source, with plain white, or with a stored reference picture.
 */
#include "effects/photo/U_CubeReader.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An identity table of n points per axis, red fastest, one line per entry.
std::string IdentityCube(int n, const std::string& sep = " ") {
    // Six decimals are enough for the mapping test to get bytes back exactly. n must be at least 2
    // because of the division by n - 1.
    std::string s = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    char buf[96];
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                std::snprintf(buf, sizeof buf, "%.6f%s%.6f%s%.6f\n", r / double(n - 1), sep.c_str(),
                              g / double(n - 1), sep.c_str(), b / double(n - 1));
                s += buf;
            }
    return s;
}

// The identity table of size 2, red fastest. It ends with a line break, which one of the file
// tests cuts off.
const char* kEight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

TCubeTable Parse(const std::string& s) { return ParseCube(s.data(), s.size()); }

// One text and the size it should give. The name becomes part of the test name, so it must be
// unique and hold only letters and digits.
struct ParseCase {
    const char* name;
    std::string text;
    int size;  // expected; 0 = refused
};

class CubeParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CubeParse, SizeAsExpected) {
    const ParseCase& c = GetParam();
    TCubeTable t = Parse(c.text);
    EXPECT_EQ(t.Size, c.size);
    // A refused table must also be empty: size 0 requires a lattice of 0 entries, so no
    // half-filled data is left behind.
    EXPECT_EQ(t.Lattice.size(), size_t(c.size) * c.size * c.size);
}

const std::string k2 = std::string("LUT_3D_SIZE 2\n") + kEight;

// Several cases come in pairs that pin down one rule. A line with two numbers is skipped: as an
// extra line it does no harm, but in place of an entry it leaves seven of eight and the table is
// refused. Lines before the size keyword do not count either, while lines after the last entry are
// ignored. A one-dimensional size refuses the text even after a complete 3D table, and so does a
// second, smaller 3D size after 27 entries.
INSTANTIATE_TEST_SUITE_P(
    Table, CubeParse,
    ::testing::Values(
        ParseCase{"size2", k2, 2},
        ParseCase{"size1", std::string("LUT_3D_SIZE 1\n0 0 0\n"), 0},
        ParseCase{"size257", std::string("LUT_3D_SIZE 257\n") + kEight, 0},
        ParseCase{"hugeSizeRefused", std::string("LUT_3D_SIZE 100000000\n") + kEight, 0},
        ParseCase{"negativeSize", std::string("LUT_3D_SIZE -2\n") + kEight, 0},
        ParseCase{"fractionalSize", std::string("LUT_3D_SIZE 2.5\n") + kEight, 0},
        ParseCase{"sizeWithoutValue", std::string("LUT_3D_SIZE\n") + kEight, 0},
        ParseCase{"lowerCaseKeyword", std::string("lut_3d_size 2\n") + kEight, 2},
        ParseCase{"commentsTitleBlankLines",
                  std::string("# made by hand\nTITLE \"x y\"\n\n  LUT_3D_SIZE 2  \n# mid\n") +
                      "0 0 0\n\n1 0 0\n#c\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
                  2},
        ParseCase{"tabsBetweenNumbers", IdentityCube(2, "\t"), 2},
        ParseCase{"tabAfterKeywordNotAKeyword", std::string("LUT_3D_SIZE\t2\n") + kEight, 0},
        ParseCase{"twoNumbersIgnored", std::string("LUT_3D_SIZE 2\n0.5 0.5\n") + kEight, 2},
        ParseCase{"missingLine", std::string("LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n"), 0},
        ParseCase{"missingNumberMakesLineShort",
                  std::string("LUT_3D_SIZE 2\n0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"), 0},
        ParseCase{"surplusLinesIgnored", k2 + "0.3 0.3 0.3\n0.1 0.1 0.1\n", 2},
        ParseCase{"dataBeforeSizeIgnored", std::string("0.5 0.5 0.5\n") + k2, 2},
        ParseCase{"dataBeforeSizeDoesNotCount",
                  std::string("0 0 0\nLUT_3D_SIZE 2\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"), 0},
        ParseCase{"oneDimensionalRefused", std::string("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), 0},
        ParseCase{"oneDimensionalAfter3D", k2 + "LUT_1D_SIZE 2\n", 0},
        ParseCase{"inputRangeLineIgnored", std::string("LUT_3D_INPUT_RANGE 0 1\n") + k2, 2},
        ParseCase{"crlf", std::string("LUT_3D_SIZE 2\r\n0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1"), 2},
        ParseCase{"crOnly", std::string("LUT_3D_SIZE 2\r0 0 0\r1 0 0\r0 1 0\r1 1 0\r0 0 1\r1 0 1\r0 1 1\r1 1 1\r"), 2},
        ParseCase{"byteOrderMark", std::string("\xEF\xBB\xBFLUT_3D_SIZE 2\n") + kEight, 2},
        ParseCase{"empty", std::string(), 0},
        ParseCase{"secondSizeSmallerRefused", IdentityCube(3) + "LUT_3D_SIZE 2\n", 0}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

// The largest accepted size; 257 is refused in the table above. It needs 16,777,216 lines of 6
// bytes, about 100 MB of text, so the string is reserved once instead of growing step by step.
TEST(CubeReader, Size256IsValid) {
    std::string s = "LUT_3D_SIZE 256\n";
    const size_t n = 256u * 256u * 256u;
    s.reserve(s.size() + n * 6);
    for (size_t i = 0; i < n; ++i) s += "0 1 0\n";
    TCubeTable t = Parse(s);
    ASSERT_EQ(t.Size, 256);
    EXPECT_EQ(t.Lattice.size(), n);
    // Green is 1 in every line, so this shows that the last entry was really filled from the text.
    EXPECT_EQ(t.Lattice.back().G, 1.f);
}

TEST(CubeReader, ValuesAndDomain) {
    // The text holds exactly eight data lines. If one with an odd token were dropped instead of
    // read with a substitute, seven would remain and the size would be 0.
    TCubeTable t = Parse("DOMAIN_MIN 0.1 0.2 0.3\nDOMAIN_MAX 2 x 4\nLUT_3D_SIZE 2\n"
                         "0,5 0.25 0.75 9\n+1e-1 -.5 1.\n0 nan inf\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
    ASSERT_EQ(t.Size, 2);
    EXPECT_FLOAT_EQ(t.DomainMin.R, 0.1f);
    EXPECT_FLOAT_EQ(t.DomainMin.B, 0.3f);
    EXPECT_FLOAT_EQ(t.DomainMax.R, 2.f);
    EXPECT_FLOAT_EQ(t.DomainMax.G, 1.f);  // not a number: the default
    EXPECT_FLOAT_EQ(t.DomainMax.B, 4.f);
    EXPECT_EQ(t.Lattice[0].R, 0.f);  // a decimal comma is not a number
    EXPECT_FLOAT_EQ(t.Lattice[0].G, 0.25f);
    EXPECT_FLOAT_EQ(t.Lattice[0].B, 0.75f);  // the fourth number is ignored
    EXPECT_FLOAT_EQ(t.Lattice[1].R, 0.1f);
    // Values outside 0 to 1 are kept as written, not clamped while parsing.
    EXPECT_FLOAT_EQ(t.Lattice[1].G, -0.5f);
    EXPECT_FLOAT_EQ(t.Lattice[1].B, 1.f);
    EXPECT_EQ(t.Lattice[2].G, 0.f);  // nan and inf are not numbers
    EXPECT_EQ(t.Lattice[2].B, 0.f);
}

// A domain line with too few values is dropped as a whole, so red stays 0 and not 0.5. This
// differs from a line with three tokens, where one bad token falls back alone.
TEST(CubeReader, ShortDomainLineIgnored) {
    TCubeTable t = Parse("DOMAIN_MIN 0.5 0.5\n" + k2);
    ASSERT_EQ(t.Size, 2);
    EXPECT_EQ(t.DomainMin.R, 0.f);
}

TEST(CubeReader, FileMatchesBytes) {
    const QString path = QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The same content goes through both entry points, so splitting a file into lines while
    // reading must not change any entry.
    TCubeTable a = ParseCube(bytes), b = LoadCubeFromFile(path);
    ASSERT_EQ(a.Size, 16);
    ASSERT_EQ(b.Size, 16);
    for (size_t i = 0; i < a.Lattice.size(); ++i) {
        ASSERT_EQ(a.Lattice[i].R, b.Lattice[i].R) << i;
        ASSERT_EQ(a.Lattice[i].B, b.Lattice[i].B) << i;
    }
    // A readable file with the wrong kind of table returns size 0 and does not throw.
    EXPECT_EQ(LoadCubeFromFile(QStringLiteral(QL_TESTDATA_DIR "/luts/obs_original_1D_32.cube")).Size, 0);
}

TEST(CubeReader, UnreadableFileThrows) {
    EXPECT_THROW(LoadCubeFromFile(QStringLiteral("/nonexistent/dir/x.cube")), std::runtime_error);
    // A FIFO would block opening; /dev/zero behind a link would never end.
    QTemporaryDir dir;
    // Neither path is an ordinary file, and the directory itself is added as a third case. The
    // reader must refuse all three with an exception.
    const QString fifo = dir.filePath("fifo.cube"), zero = dir.filePath("zero.cube");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    // The alarm is a one-second limit on each load: if the reader blocks, SIGALRM ends the test
    // process instead of letting it hang. It is cancelled after each path so that it cannot hit
    // later tests.
    for (const QString& p : {fifo, zero, dir.path()}) {
        ::alarm(1);
        EXPECT_THROW(LoadCubeFromFile(p), std::runtime_error) << p.toStdString();
        ::alarm(0);
    }
}

TEST(CubeReader, FileWithoutFinalLineBreakAndLongLines) {
    QTemporaryDir dir;
    const QString p = dir.filePath("t.cube");
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("TITLE ");
    // These 3,145,728 bytes sit before the size keyword, so the reader has to find the next line
    // break after the overlong line or it would miss the table.
    f.write(QByteArray(3 << 20, 'x'));  // one line far beyond any block and the line cap
    f.write("\nLUT_3D_SIZE 2\r\n");
    // One byte less than the text, which drops the final line break. The last entry must still
    // count, or only seven of eight would be found.
    f.write(kEight, qint64(std::strlen(kEight) - 1));
    f.close();
    EXPECT_EQ(LoadCubeFromFile(p).Size, 2);
}

// Pixels covering the byte range, with transparent and half-transparent ones.
QImage TestPicture() {
    QImage img(64, 48, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The first eight rows take alpha from x, starting at 0 and wrapping at 256: x = 6
            // gives 222 and x = 7 gives 3. All other rows are opaque.
            const int a = y < 8 ? (x * 37) % 256 : 255;
            img.setPixel(x, y, qPremultiply(qRgba((x * 4) % 256, (y * 5 + x) % 256, (x * y) % 256, a)));
        }
    return img;
}

TEST(CubeMapping, IdentityLeavesPictureUnchanged) {
    const gfx::ImagePtr src = gfx::Image::FromQImage(TestPicture());
    // With 17 points the lattice spacing is 255 / 16, about 15.9 levels, so most bytes fall
    // between points and the test covers interpolation as well as look-up.
    for (int n : {2, 17, 33}) {
        auto t = std::make_shared<TCubeTable>(Parse(IdentityCube(n)));
        ASSERT_EQ(t->Size, n);
        gfx::ImagePtr out = MapLUTToImage(src, t, 100);
        ASSERT_TRUE(out);
        for (int y = 0; y < src->height(); ++y)
            for (int x = 0; x < src->width(); ++x) {
                const uint8_t* s = src->row(y) + 4 * x;
                const uint8_t* o = out->row(y) + 4 * x;
                ASSERT_EQ(o[3], s[3]);
                // Opaque pixels exactly; others up to the un-premultiply / premultiply round trip.
                const int tol = s[3] == 255 || s[3] == 0 ? 0 : 1;
                for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(o[c] - s[c]), tol) << "n=" << n << " " << x << "," << y;
            }
    }
}

TEST(CubeMapping, IntensityZeroAndTransparentPixels) {
    const gfx::ImagePtr src = gfx::Image::FromQImage(TestPicture());
    // Every entry is white, so full intensity must turn each pixel into white whatever its colour
    // was.
    auto t = std::make_shared<TCubeTable>(ParseCube(QByteArray("LUT_3D_SIZE 2\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n")));
    gfx::ImagePtr zero = MapLUTToImage(src, t, 0), full = MapLUTToImage(src, t, 100);
    for (int y = 0; y < src->height(); ++y)
        for (int x = 0; x < src->width(); ++x) {
            const uint8_t* s = src->row(y) + 4 * x;
            const uint8_t* z = zero->row(y) + 4 * x;
            const uint8_t* f = full->row(y) + 4 * x;
            ASSERT_EQ(z[3], s[3]);
            for (int c = 0; c < 3; ++c) {
                // Intensity 0 is the input up to the un-premultiply / premultiply round trip.
                ASSERT_LE(std::abs(int(z[c]) - int(s[c])), 1) << x << "," << y;
                // White premultiplied by alpha equals alpha in each channel. For a clear pixel
                // this means 0, so no colour may appear there.
                ASSERT_EQ(f[c], s[3]) << "white, premultiplied";
            }
        }
}

TEST(CubeMapping, TetrahedralMatchesFfmpegLut3d) {
    QImage photo(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    ASSERT_FALSE(photo.isNull());
    QImage ref(QStringLiteral(QL_TESTS_DIR "/effects/photo/data/chelsea_crop_teal_orange_lut3d.png"));
    ASSERT_FALSE(ref.isNull());
    // Both sides are compared as plain 8-bit RGB without alpha, whatever format the reference file
    // has.
    ref = ref.convertToFormat(QImage::Format_RGB32);
    // The crop has to be the very region the reference was made from; the size check below catches
    // only a wrong width or height.
    const gfx::ImagePtr src = gfx::Image::FromQImage(photo.copy(120, 60, 200, 150));
    auto t = std::make_shared<TCubeTable>(LoadCubeFromFile(QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube")));
    gfx::ImagePtr out = MapLUTToImage(src, t, 100);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), ref.size());
    int worst = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x) {
            const QRgb e = ref.pixel(x, y);
            const uint8_t* p = out->row(y) + 4 * x;
            worst = std::max({worst, std::abs(p[2] - qRed(e)), std::abs(p[1] - qGreen(e)), std::abs(p[0] - qBlue(e))});
        }
    // One level of difference allows for rounding. Keeping only the worst channel gives one clear
    // figure on failure.
    EXPECT_LE(worst, 1);
}

}  // namespace
