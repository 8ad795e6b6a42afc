/*
 * Runs the look-up table effect through the general effect entry point and checks pass-through,
 * blending, the after pass and the table cache. The table comes from shared work state, either as
 * bytes in FLUTData or as a path in FLUTFilePath, so a test sets those fields before calling Run.
 * The fixture resets that state, the UI thread and the cache before each test and loads a small
 * photo as the source. Pixel bytes are read in the order blue, green, red, alpha.
 */
#include "effects/photo/U_ApplyLUT.h"
#include "core/U_EffectRunner.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/EffectTable.h"
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include "tests/support/TestPictures.h"
#include <gtest/gtest.h>
#include <sys/time.h>
#include <utime.h>

namespace {

// Writes each lattice point as its own coordinates, with red changing fastest as the cube format
// requires. With n = 9 the values step by 1/8. n must be at least 2, or the division by n - 1 has
// no meaning.
QByteArray IdentityCube(int n) {
    QByteArray s = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                s += QByteArray::number(r / double(n - 1)) + ' ' + QByteArray::number(g / double(n - 1)) + ' ' +
                     QByteArray::number(b / double(n - 1)) + '\n';
    return s;
}

// A size 2 table has 2 * 2 * 2 = 8 entries. With all of them equal, interpolation gives the same
// colour for every input, so the expected output is known without looking at the photo.
QByteArray SolidCube(const char* rgb) {
    QByteArray s = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i) s += QByteArray(rgb) + "\n";
    return s;
}

gfx::ImagePtr Photo() {
    return qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/coffee.png"), QRect(0, 0, 160, 120));
}

class LUTEffect : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUiThreadForTesting();
        SetUiThread();
        ResetWorkStateForTesting();
        // The tests compare absolute parse counts, so a table left over from an earlier test would
        // spoil them.
        ClearLUTCacheForTesting();
        InstallEffectTable();
        src_ = Photo();
    }
    gfx::ImagePtr Run(int p1 = 100, int p2 = 50, int p3 = 50, int p4 = 50, int p5 = 50, bool preview = true) {
        gfx::SurfacePtr d = gfx::Surface::MakeRaster(src_->width(), src_->height());
        ProcessEffectOnSurface(src_, *d, 404, p1, p2, p3, p4, p5, preview);
        // Calls queued during the run are carried out before the snapshot, so the returned picture
        // includes their effect.
        ProcessQueuedUiCalls();
        return d->snapshot();
    }
    // Compares all four bytes of each pixel, alpha included. The loops follow the size of a, so b
    // must be at least as large.
    static int MaxDiff(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
        int m = 0;
        for (int y = 0; y < a->height(); ++y)
            for (int x = 0; x < a->width() * 4; ++x) m = std::max(m, std::abs(a->row(y)[x] - b->row(y)[x]));
        return m;
    }
    gfx::ImagePtr src_;
};

TEST_F(LUTEffect, NoTableOrInvalidTablePassesThrough) {
    EXPECT_EQ(MaxDiff(Run(), src_), 0);
    Work().FLUTFilePath = QStringLiteral("/nonexistent/t.cube");
    EXPECT_EQ(MaxDiff(Run(), src_), 0);
    // In turn: size below 2, size above 256, a one-dimensional table, and one data line where
    // eight are needed. Each must leave the photo untouched rather than fail.
    for (const QByteArray& bad : {QByteArray("LUT_3D_SIZE 1\n0 0 0\n"), QByteArray("LUT_3D_SIZE 257\n"),
                                  QByteArray("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), QByteArray("LUT_3D_SIZE 2\n0 0 0\n")}) {
        Work().FLUTData = bad;
        EXPECT_EQ(MaxDiff(Run(), src_), 0) << bad.constData();
    }
    Work().FLUTFilePath.clear();
    // Bytes take precedence over a path, so the last bad table has to go before the file is tried.
    Work().FLUTData.clear();
    Work().FLUTFilePath = QStringLiteral(QL_TESTDATA_DIR "/luts/obs_original_1D_32.cube");
    EXPECT_EQ(MaxDiff(Run(), src_), 0);
}

TEST_F(LUTEffect, IdentityAndIntensity) {
    Work().FLUTData = IdentityCube(9);
    EXPECT_EQ(MaxDiff(Run(), src_), 0);
    Work().FLUTData = SolidCube("1 0 0");
    const gfx::ImagePtr red = Run(100), none = Run(0), half = Run(50);
    EXPECT_EQ(MaxDiff(none, src_), 0);
    EXPECT_EQ(red->row(5)[2], 255);
    EXPECT_EQ(red->row(5)[1], 0);
    const int s = src_->row(5)[1];
    // The table's green is 0, so at half intensity the result is the mean of s and 0.
    EXPECT_NEAR(half->row(5)[1], s / 2.0, 1);
}

TEST_F(LUTEffect, AfterPassSkippedAtDefaultsAndAppliedOtherwise) {
    Work().FLUTData = IdentityCube(5);
    // All four after-pass values at 0 count as unset, just like all at 50. That is why the
    // flat-colour case below uses brightness 1 and not 0.
    EXPECT_EQ(MaxDiff(Run(100, 0, 0, 0, 0), src_), 0);
    EXPECT_EQ(MaxDiff(Run(100, 50, 50, 50, 50), src_), 0);
    // Contrast 0 with brightness 1 leaves one flat colour.
    const gfx::ImagePtr flat = Run(100, 1, 0, 50, 50);
    for (int y = 0; y < flat->height(); ++y)
        for (int x = 0; x < flat->width(); ++x)
            ASSERT_EQ(0, std::memcmp(flat->row(y) + 4 * x, flat->row(0), 4)) << x << "," << y;
    // Saturation 0 gives greys; P4 away from 50 blurs or sharpens.
    const gfx::ImagePtr grey = Run(100, 50, 50, 50, 0);
    for (int x = 0; x < grey->width(); ++x) EXPECT_LE(std::abs(grey->row(40)[4 * x] - grey->row(40)[4 * x + 2]), 1);
    EXPECT_GT(MaxDiff(Run(100, 50, 50, 20, 50), src_), 10);
    EXPECT_GT(MaxDiff(Run(100, 50, 50, 90, 50), src_), 10);
}

TEST_F(LUTEffect, FullRunShowsItsResult) {
    Work().FLUTData = SolidCube("0 0 1");
    const gfx::ImagePtr out = Run(100, 50, 50, 50, 50, false);
    EXPECT_EQ(out->row(3)[0], 255);
    EXPECT_EQ(out->row(3)[2], 0);
}

TEST_F(LUTEffect, CacheKeyedByContentNotAddress) {
    Work().FLUTData = SolidCube("1 0 0");
    Run();
    // The second run with unchanged bytes must reuse the table, leaving the count at 1.
    Run();
    EXPECT_EQ(LUTParseCountForTesting(), 1);
    // Same length, other bytes: a new table even if the allocator hands back the same address.
    Work().FLUTData = SolidCube("0 1 0");
    const gfx::ImagePtr green = Run();
    EXPECT_EQ(LUTParseCountForTesting(), 2);
    EXPECT_EQ(green->row(0)[1], 255);
    EXPECT_EQ(green->row(0)[2], 0);
}

TEST_F(LUTEffect, FileCacheSeesChangesOnDisk) {
    QTemporaryDir dir;
    const QString p = dir.filePath("t.cube");
    // Sets the modification time by hand, so the test needs no waiting and does not depend on the
    // clock's resolution. A failing ASSERT leaves only this lambda, which therefore has to return
    // void.
    auto write = [&](const QByteArray& text, time_t mtime) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        struct utimbuf t{mtime, mtime};
        ASSERT_EQ(utime(p.toLocal8Bit().constData(), &t), 0);
    };
    write(SolidCube("1 0 0"), 1000000);
    Work().FLUTFilePath = p;
    EXPECT_EQ(Run()->row(0)[2], 255);
    EXPECT_EQ(Run()->row(0)[2], 255);
    EXPECT_EQ(LUTParseCountForTesting(), 1);
    // Both texts are 14 + 8 * 6 = 62 bytes long, so only the time can reveal the change.
    write(SolidCube("0 1 0"), 2000000);  // same size, new time
    EXPECT_EQ(Run()->row(0)[1], 255);
    EXPECT_EQ(LUTParseCountForTesting(), 2);
    write(SolidCube("0 0 1") + "# longer\n", 2000000);  // same time, new size
    EXPECT_EQ(Run()->row(0)[0], 255);
    EXPECT_EQ(LUTParseCountForTesting(), 3);
}

TEST_F(LUTEffect, TableBytesWinOverTheFile) {
    Work().FLUTFilePath = QStringLiteral(QL_TESTDATA_DIR "/luts/TEAL_ORANGE.cube");
    Work().FLUTData = SolidCube("0 1 0");
    EXPECT_EQ(Run()->row(0)[1], 255);
}

}  // namespace
