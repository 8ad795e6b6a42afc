// The test mode's runs draw from their own generator: a fixed seed repeats the written picture,
// and without one two runs differ.
#include "app/doc/U_WcTest.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void Noise(const gfx::ImagePtr&, gfx::Surface& d, int, int, int, int, int, bool) {
    for (int y = 0; y < d.height(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(d.pixels() + size_t(y) * d.rowBytes());
        for (int x = 0; x < d.width(); ++x) row[x] = 0xFF000000u | uint32_t(Random(1 << 24));
    }
}

class WcTestSeed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QImage in(24, 16, QImage::Format_ARGB32);
        in.fill(Qt::gray);
        input = dir.filePath(QStringLiteral("in.png"));
        ASSERT_TRUE(in.save(input));
        RegisterEffect(300, Noise);
    }
    void TearDown() override {
        // Seed and effect table are shared by the whole process and would carry over into the next
        // test.
        SetFixedSeed(false, 0);
        ClearEffectTableForTesting();
    }
    QImage Run(const QString& name) {
        const QString out = dir.filePath(name);
        const QString status = RunWcTest({QStringLiteral("quillory"), QStringLiteral("--wctest"), input, out,
                                          QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("50"),
                                          QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("300")});
        EXPECT_TRUE(status.startsWith(QStringLiteral("ok effect=300"))) << status.toStdString();
        // QImage counts pictures of different formats as unequal, so the loaded file is brought to
        // a fixed format before it is compared.
        return QImage(out).convertToFormat(QImage::Format_ARGB32);
    }
    QTemporaryDir dir;
    QString input;
};

TEST_F(WcTestSeed, FixedSeedRepeatsThePictureAndOtherwiseRunsDiffer) {
    // The seed is set once for two runs: equal pictures mean that each run starts the generator
    // afresh instead of continuing the sequence.
    SetFixedSeed(true, 99);
    const QImage a = Run(QStringLiteral("a.png"));
    const QImage b = Run(QStringLiteral("b.png"));
    // Two null images would compare equal, so a failed load must be ruled out first.
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a, b);
    SetFixedSeed(false, 0);
    const QImage c = Run(QStringLiteral("c.png"));
    const QImage d = Run(QStringLiteral("d.png"));
    // With 24 * 16 = 384 random pixels, an accidental match is practically impossible.
    EXPECT_NE(c, d);
}

// Only 300 is registered by the fixture. For 301 the error is both returned and written to the
// status file, and no output picture is created.
TEST_F(WcTestSeed, AnEffectWithoutRoutineIsAnErrorNotAnEmptyPicture) {
    const QString out = dir.filePath(QStringLiteral("none.png"));
    const QString status = RunWcTest({QStringLiteral("quillory"), QStringLiteral("--wctest"), input, out,
                                      QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("50"),
                                      QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("301")});
    EXPECT_EQ(status, QStringLiteral("ERROR Exception: effect 301 has no routine in this build"));
    EXPECT_FALSE(QFileInfo::exists(out));
    QFile f(dir.filePath(QStringLiteral("wctest_status.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), status);
}

}  // namespace
