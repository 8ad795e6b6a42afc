// The test mode hands its output folder to effect 308, which writes two diagnostic files per
// pass there. On a small uniform picture every value of the files can be worked out by hand: no
// patch is large enough to be painted (n < 2 MinPatch), so every pixel stays uncovered until the
// gap fill of the last pass, and the first pass's seeds come straight from the fixed seed.
#include "app/doc/U_WcTest.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "effects/EffectTable.h"
#include "effects/painting/U_GouachePainting.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

constexpr int kW = 8, kH = 6, kSeed = 77;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(WcTestGouacheDumps, FilesOfEveryPassAreExact) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage in(kW, kH, QImage::Format_RGB32);
    in.fill(QColor(100, 150, 200));
    const QString input = dir.filePath(QStringLiteral("in.png"));
    ASSERT_TRUE(in.save(input));
    InstallEffectTable();
    SetFixedSeed(true, kSeed);
    // P1 = 0: three passes.
    const QString status = RunWcTest({QStringLiteral("quillory"), QStringLiteral("--wctest"), input,
                                      dir.filePath(QStringLiteral("out.png")), QStringLiteral("0"), QStringLiteral("25"),
                                      QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("30")});
    SetFixedSeed(false, 0);
    ClearEffectTableForTesting();
    ASSERT_TRUE(status.startsWith(QStringLiteral("ok effect=308 8x6"))) << status.toStdString();
    EXPECT_TRUE(GouacheDumpFolder().isEmpty()) << "the folder is the test mode's only";

    // Every seed scores L1(colour, white) + 8000 (uncovered) + 3000 (colour on white), and in the
    // first pass also 3 luma = 3 * 140.
    const int base = (155 + 105 + 55) + 8000 + 3000;

    // Pass 0: R = 6, K = round(2.5 * 48 / 36) = 3, doubled for 48 uncovered of 48: 6 candidates
    // from 36 uniform draws and 12 draws from the uncovered list (raster order).
    TRandom rng{uint32_t(kSeed)};
    std::vector<uint64_t> keys;
    const uint64_t s0 = uint64_t(base + 420);
    for (int d = 0; d < 36; ++d) {
        const int x = rng.Int(kW), y = rng.Int(kH);
        keys.push_back((s0 << 40) | (uint64_t(y) << 20) | uint64_t(x));
    }
    for (int d = 0; d < 12; ++d) {
        const int q = rng.Int(kW * kH);
        keys.push_back((s0 << 40) | (uint64_t(q / kW) << 20) | uint64_t(q % kW));
    }
    std::sort(keys.begin(), keys.end());
    QByteArray seeds0;
    for (int i = 0; i < 6; ++i) {
        const uint64_t k = keys[keys.size() - 1 - size_t(i)];
        seeds0 += QByteArray("0 ") + QByteArray::number(int(k & 0xFFFFF)) + ' ' +
                  QByteArray::number(int((k >> 20) & 0xFFFFF)) + ' ' + QByteArray::number(base + 420) + '\n';
    }
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("wcpoc_seeds_p0.txt"))), seeds0);

    // Passes 1 and 2: R = 3, K = 2 * round(2.5 * 48 / 9) = 26 candidates, highest first.
    for (int p = 1; p <= 2; ++p) {
        const QList<QByteArray> lines = ReadAll(dir.filePath(QStringLiteral("wcpoc_seeds_p%1.txt").arg(p))).split('\n');
        ASSERT_EQ(lines.size(), 27) << p;  // 26 lines and the empty rest after the last line feed
        EXPECT_TRUE(lines.last().isEmpty());
        int64_t last = INT64_MAX;
        for (int i = 0; i < 26; ++i) {
            const QList<QByteArray> f = lines[i].split(' ');
            ASSERT_EQ(f.size(), 4) << lines[i].toStdString();
            EXPECT_EQ(f[0].toInt(), p);
            EXPECT_LT(f[1].toInt(), kW);
            EXPECT_LT(f[2].toInt(), kH);
            EXPECT_EQ(f[3].toInt(), base);
            const int64_t order = int64_t(f[2].toInt()) * kW + f[1].toInt();
            EXPECT_LE(order, last) << "highest key first";
            last = order;
        }
    }

    // Coverage: nothing painted until the gap fill of the last pass paints everything.
    const QByteArray header("P5\n8 6\n255\n");
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("wcpoc_cov_p0.pgm"))), header + QByteArray(48, '\0'));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("wcpoc_cov_p1.pgm"))), header + QByteArray(48, '\0'));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("wcpoc_cov_p2.pgm"))), header + QByteArray(48, char(255)));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("wcpoc_seeds_p3.txt"))));
}
