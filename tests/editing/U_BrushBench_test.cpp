// The brush harnesses headless, over fake effects in the real dispatch table: reports, pictures,
// error lines, and which slider values an effect gets.
#include "core/U_EffectDispatch.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushBench.h"
#include "editing/U_BrushEngine.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <array>

namespace {

// Holds the sliders of the latest Swap run. It is shared by the whole program and SetUp does not
// reset it, so a check on it means something only after a run in the same test.
std::array<int, 5> g_seen{};

// Per pixel (so exact in blocks): swaps red and blue.
void Swap(const gfx::ImagePtr& src, gfx::Surface& d, int P1, int P2, int P3, int P4, int P5, bool) {
    // Recorded before the pixel loop, so each run overwrites the values of the one before.
    g_seen = {P1, P2, P3, P4, P5};
    for (int y = 0; y < src->height(); ++y)
        for (int x = 0; x < src->width(); ++x) {
            const uint8_t* s = src->row(y) + size_t(x) * 4;
            uint8_t* o = d.row(y) + size_t(x) * 4;
            // Source and destination must be separate memory: in place, o[0] would already be
            // overwritten when the third assignment reads s[0]. Exchanging bytes 0 and 2 and
            // keeping byte 3 leaves alpha alone.
            o[0] = s[2], o[1] = s[1], o[2] = s[0], o[3] = s[3];
        }
}
// Throws before touching the surface or g_seen. The bench test looks for this message at the end
// of its error line, so the two texts must stay alike.
void Throwing(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool) {
    throw std::runtime_error("no paint left");
}

// Adds nothing: the interface's own defaults are enough for the harnesses, which just need a host
// to be set.
class TestHost : public IEffectHost {};

class BrushBenchTest : public testing::Test {
protected:
    void SetUp() override {
        // The table is emptied before the two fakes go in, so 401 and 306 mean Swap and Throwing
        // here whatever an earlier test registered.
        ResetEffectEngineForTesting();
        ClearEffectTableForTesting();
        RegisterEffect(401, Swap);
        RegisterEffect(306, Throwing);
        SetEffectHost(&host_);
        QImage img(320, 200, QImage::Format_ARGB32_Premultiplied);
        // Blue is red plus y, modulo 256, so the two are equal in row 0 and differ in the rows
        // below, where Swap visibly changes the pixel. At (300, 10) red is 44 and blue is 54.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) img.setPixel(x, y, qRgba(x & 255, y, (x + y) & 255, 255));
        // Displayed picture and source get the same image, so both have the same size and no
        // border lies between them.
        Work().VAzImage = Work().VAzSourceImage = gfx::Image::FromQImage(img);
        TParameters& p = Work().Params[4][1];
        // Five different values, so that two sliders passed in the wrong order would show up in
        // g_seen. The 60 also matters to the verifier's policy column.
        p.Value1 = 11, p.Value2 = 12, p.Value3 = 13, p.Value4 = 14, p.Value5 = 60;
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path();
    }
    void TearDown() override {
        // The host is a member of the fixture, so the global pointer to it has to go before the
        // fixture is destroyed.
        SetEffectHost(nullptr);
        ClearEffectTableForTesting();
        ResetWorkStateForTesting();
        ResetBrushCache();
    }
    // Returns the report's lines, including the closing "# done", so the sizes the tests expect
    // count that line too. Text "a\r\n# done\r\n" splits into "a", "# done" and an empty piece,
    // and the empty piece is dropped.
    QStringList Lines(const QString& name) {
        QFile f(QDir(folder_).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.endsWith(QStringLiteral("# done\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }
    bool Exists(const QString& name) { return QFile::exists(QDir(folder_).filePath(name)); }
    TestHost host_;
    QTemporaryDir dir_;
    QString folder_;
};

TEST_F(BrushBenchTest, BenchWritesStagesPicturesAndErrorLines) {
    RunBrushBench(folder_, {401, 306}, true);
    const QStringList l = Lines("bench.csv");
    // Size line, header, two lines for 401, two more after them, and the done line.
    ASSERT_EQ(l.size(), 7);
    EXPECT_EQ(l[0], "# image 320x200");
    EXPECT_EQ(l[1], "effect,run,crop_w,crop_h,t_bounds_ms,t_effect_ms,t_mask_ms,t_composite_ms");
    EXPECT_TRUE(l[2].startsWith("401,1,")) << l[2].toStdString();
    // As many fields as the header has columns. The times themselves differ from run to run, so
    // they are not compared.
    EXPECT_EQ(l[2].split(',').size(), 8);
    EXPECT_TRUE(l[3].startsWith("401,2,"));
    EXPECT_TRUE(l[4].startsWith("306,1,ERROR ")) << l[4].toStdString();
    EXPECT_TRUE(l[4].endsWith(": no paint left"));
    // 306 ran last but threw without writing g_seen, so this is still what 401 received.
    EXPECT_EQ(g_seen, (std::array<int, 5>{11, 12, 13, 14, 60}));  // the stored sliders
    for (const char* f : {"mask.png", "e401_run1.png", "e401_run2.png"}) EXPECT_TRUE(Exists(f)) << f;
    EXPECT_FALSE(Exists("e306_run1.png"));
    // The report and the three pictures checked above.
    EXPECT_EQ(QDir(folder_).entryList(QDir::Files).size(), 4);  // nothing else, no temporary files
}

TEST_F(BrushBenchTest, VerifyFindsAnExactBlockEffect) {
    // With an empty value list the stored sliders apply, so the fifth is 60.
    RunBrushVerify(folder_, {401, 306}, {});
    const QStringList l = Lines("verify.csv");
    ASSERT_EQ(l.size(), 5);
    EXPECT_TRUE(l[0].startsWith("# image 320x200 brush 15 crop ")) << l[0].toStdString();
    const QStringList f = l[2].split(',');
    ASSERT_GE(f.size(), 15) << l[2].toStdString();
    EXPECT_EQ(f[0], "401");
    EXPECT_EQ(f[1], "0");         // deterministic
    EXPECT_EQ(f[3], "0");         // does not read the displayed picture
    EXPECT_TRUE(f[5].startsWith("8:0:0.0000:"));
    EXPECT_EQ(f[10], "8");        // cache reach
    EXPECT_EQ(f[13], "0");        // second stroke from the cache matches
    // The 48 is the reach that goes with a fifth slider of 60; the next test passes 49 and finds
    // the policy off.
    EXPECT_EQ(f.last(), "policy:48:0:0");
    EXPECT_TRUE(l[3].startsWith("306,ERROR ")) << l[3].toStdString();
    EXPECT_TRUE(BrushCacheKeyForTesting().isEmpty());  // the verifier leaves the cache empty
}

TEST_F(BrushBenchTest, FiveValuesReplaceTheSlidersAndFourDoNot) {
    // 49 is the largest fifth slider for which 401 is not cached, so this run also covers the
    // uncached side.
    RunBrushVerify(folder_, {401}, {1, 2, 3, 4, 49});
    EXPECT_EQ(g_seen, (std::array<int, 5>{1, 2, 3, 4, 49}));
    EXPECT_TRUE(Lines("verify.csv")[2].endsWith(",policy:off"));
    RunBrushWorkBench(folder_, {401}, {1, 2, 3, 4});
    // g_seen held 1, 2, 3, 4, 49 from the verifier, so finding the stored values proves that this
    // run took place and ignored the incomplete list.
    EXPECT_EQ(g_seen, (std::array<int, 5>{11, 12, 13, 14, 60}));
    const QStringList w = Lines("work.csv");
    // Header, one line for 401 and the done line; this report has no image size line.
    ASSERT_EQ(w.size(), 3);
    EXPECT_EQ(w[0], "effect,old1_ms,old2_ms,work1_ms,work2_ms");
    EXPECT_EQ(w[1].split(',').size(), 5);
    for (const char* f : {"mask_crop.png", "e401_old1.png", "e401_old2.png", "e401_work1.png", "e401_work2.png"})
        EXPECT_TRUE(Exists(f)) << f;
    RunFullBench(folder_, {401, 306}, {5, 6, 7, 8, 9});
    EXPECT_EQ(g_seen, (std::array<int, 5>{5, 6, 7, 8, 9}));
    const QStringList full = Lines("full.csv");
    // Size line, header, two lines each for 401 and 306, and the done line.
    ASSERT_EQ(full.size(), 7);
    EXPECT_EQ(full[0], "# image 320x200");
    EXPECT_EQ(full[1], "effect,run,ms,phases");
    EXPECT_TRUE(full[2].startsWith("401,1,"));
    EXPECT_TRUE(full[4].startsWith("306,ERROR "));
    EXPECT_TRUE(full[5].startsWith("306,ERROR "));
    EXPECT_TRUE(Exists("f401_run2.png"));
}

TEST(BrushBenchStroke, StandardStampsAndSpacing) {
    // Size 10, softness 0: hard discs; two points 20 px apart get stamps every 2 px between them.
    const gfx::ImagePtr s = MakeBenchStroke(60, 30, 10, 0, {QPointF(20, 15), QPointF(40, 15)});
    // Radius 5 around centres from x = 20 to 40 at y = 15 spans 15 to 45 across and 10 to 20 down.
    EXPECT_EQ(MaskBoundsOf(s), QRectF(15, 10, 30, 10));
    // Midway between the two points and 10 px from either, so it is opaque only if stamps were
    // placed in between.
    EXPECT_EQ(qAlpha(s->qimage().pixel(30, 15)), 255);
    EXPECT_EQ(qAlpha(s->qimage().pixel(30, 8)), 0);
    // Softness 1 fades from the centre.
    const gfx::ImagePtr soft = MakeBenchStroke(40, 40, 20, 1, {QPointF(20, 20)});
    // The radius is 10, so a pixel 6 px from the centre is still inside the disc: weaker than the
    // centre but not yet empty.
    EXPECT_GT(qAlpha(soft->qimage().pixel(20, 20)), qAlpha(soft->qimage().pixel(26, 20)));
    EXPECT_GT(qAlpha(soft->qimage().pixel(26, 20)), 0);
    EXPECT_EQ(DefaultBrushBenchEffects().size(), 38u);
}

}  // namespace
