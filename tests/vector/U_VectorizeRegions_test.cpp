/*
 * Drives the pipeline from picture to labelled regions as a whole and checks what it leaves in the
 * run: label map, region palette indices, palette and region areas. Other tests look at its side
 * effects, namely progress values, dump files, cancellation and the cache of colour statistics.
 * The dump folder, the picture id and the cache live outside the run, so a test that sets one of
 * them clears it again for the tests that follow. A dump folder counts only for runs started while
 * it is set.
 */
#include "tests/vector/VectorizeTestSupport.h"
#include "core/U_EffectTypes.h"
#include "gfx/Codec.h"
#include "tests/support/TestPictures.h"
#include "vector/U_VectorizeDumps.h"
#include "vector/U_VectorizeQuantise.h"
#include "vector/U_VectorizeRegions.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vectorize;
using namespace vectest;

namespace {

gfx::ImagePtr Photo() {
    // Decoded once and shared, so every caller sees the same uniqueId; the cache test builds its
    // keys from that id.
    static const gfx::ImagePtr img = qltest::LoadTestPicture(QStringLiteral(QL_TESTDATA_DIR "/photos/chelsea.png"));
    return img;
}

// A file that cannot be opened gives an empty array, so the checks on its text fail instead of the
// helper.
QByteArray FileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(VectorizeRegions, SliderMapping) {
    EXPECT_EQ(ColourTargetFor(30), 32);
    EXPECT_EQ(ColourTargetFor(100), 102);
    EXPECT_EQ(ColourTargetFor(250), 102);  // a value beyond the slider never outgrows the palette
    struct Case { int p3, minArea; };
    // The expected areas lie on 10^(p3 / 25): 35 gives 10^1.4, about 25.1, hence 25. A value of -5
    // would give about 0.63, yet the area must not drop below one pixel.
    for (const Case c : {Case{0, 1}, Case{50, 100}, Case{100, 10000}, Case{35, 25}, Case{-5, 1}})
        EXPECT_EQ(MinAreaFor(c.p3), c.minArea) << c.p3;
}

TEST(VectorizeRegions, SmallAndTransparentPictures) {
    phototest::RecordingHost host;
    {
        TVectorizeRun run;
        // One pixel wide is too small, and like a null picture it is answered with false, not with
        // an exception.
        EXPECT_FALSE(VectorizeToRegions(run, phototest::MakeScene(1, 40), 30, 15, 50));
        EXPECT_FALSE(VectorizeToRegions(run, nullptr, 30, 15, 50));
    }
    {
        // Two pixels high: the 3 x 3 filters are skipped, the rest runs.
        TVectorizeRun run;
        // An area slider of 0 means a minimum of one pixel, so no region is too small to stay.
        ASSERT_TRUE(VectorizeToRegions(run, phototest::MakeScene(40, 2), 30, 60, 0));
        EXPECT_GE(run.RegionCount, 2);
    }
    {
        TVectorizeRun run;
        ASSERT_TRUE(VectorizeToRegions(run, phototest::MakeImage(20, 10, [](int, int) { return 0u; }), 30, 15, 50));
        EXPECT_EQ(run.RegionCount, 1);
        // 255 marks a masked region. It is no palette index, so the single grey entry checked
        // below is not the colour of this region.
        EXPECT_EQ(run.RegionPal[0], 255);
        EXPECT_EQ(run.PalSize, 1);
        EXPECT_EQ(PalAt(run, 0), (Rgb{128, 128, 128}));
    }
}

TEST(VectorizeRegions, ProgressRisesThroughTheStages) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    ASSERT_TRUE(VectorizeToRegions(run, Photo(), 30, 15, 50));
    const std::vector<int> p = host.Drain();
    // Stops the test here when nothing was reported, as front() and back() need at least one
    // value.
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), 2);
    EXPECT_EQ(p.back(), 60);
    // Equal neighbours pass; only a value that falls back fails.
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

TEST(VectorizeRegions, DumpsChangeNothingAndAreNamedExactly) {
    phototest::RecordingHost host;
    QTemporaryDir dir;
    TVectorizeRun off;
    // The reference run comes before the folder is set, so it writes nothing.
    ASSERT_TRUE(VectorizeToRegions(off, Photo(), 30, 15, 50));
    SetVectDumpFolder(dir.path());
    TVectorizeRun on;
    ASSERT_TRUE(VectorizeToRegions(on, Photo(), 30, 15, 50));
    // Called separately after the run and while the folder is still set, so that 00_timing.csv
    // joins the other files.
    SaveTiming(on);
    SetVectDumpFolder(QString());
    EXPECT_EQ(on.LabelMap, off.LabelMap);
    EXPECT_EQ(on.RegionPal, off.RegionPal);

    QStringList names = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    // The whole list is compared in name order, so an extra file fails the test just as a missing
    // one does.
    EXPECT_EQ(names, (QStringList{"00_timing.csv", "10_label.png", "20_merge.png", "21_merges_0.csv", "21_merges_1.csv",
                                  "22_ids_0.png", "22_ids_1.png", "30_sliver.png", "35_sliver_decisions.csv",
                                  "40_chatter.png"}));
    EXPECT_TRUE(FileText(dir.filePath("21_merges_0.csv")).startsWith("round;region;area;rgb;target;tarea;trgb;sharecnt;border;over\r\n"));
    const QByteArray sliver = FileText(dir.filePath("35_sliver_decisions.csv"));
    EXPECT_TRUE(sliver.startsWith("round;ribbon;area;perim;N1;len1;N2;len2;dAC;dCB;dAB;chose\r\n"));
    EXPECT_TRUE(sliver.endsWith("\r\n"));
    // One line end for the header and one for each decision.
    EXPECT_EQ(sliver.count("\r\n"), on.SliverDump.size() + 1);
    const QList<QByteArray> timing = FileText(dir.filePath("00_timing.csv")).split('\n');
    const char* stages[] = {"prefilter", "quantize", "hysteresis", "label", "merge", "sliver+merge2", "chatter+vibrance"};
    ASSERT_EQ(timing.size(), 8);  // seven lines and the empty rest after the last line end
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(timing[i].startsWith(QByteArray(stages[i]) + ';')) << timing[i].constData();
        // Splitting at the line feed leaves the carriage return on each piece, which proves the
        // CRLF line ends.
        EXPECT_TRUE(timing[i].endsWith('\r')) << i;
    }
    // The region pictures: opaque region colours.
    const gfx::DecodeResult label = gfx::DecodeFile(dir.filePath("40_chatter.png"));
    ASSERT_TRUE(label.ok());
    EXPECT_EQ(label.image->width(), Photo()->width());
}

TEST(VectorizeRegions, NoSliverFileWithoutDecisionsAndMaskedMagenta) {
    phototest::RecordingHost host;
    QTemporaryDir dir;
    SetVectDumpFolder(dir.path());
    TVectorizeRun run;
    // One colour with a transparent left half: two regions, no sliver decisions.
    const bool ok = VectorizeToRegions(run, phototest::MakeImage(30, 20, [](int x, int) { return x < 15 ? 0u : Word({20, 90, 200}); }), 30, 15, 50);
    // Cleared before the assertion, because a failed ASSERT leaves the function at once and the
    // folder would stay set for later tests.
    SetVectDumpFolder(QString());
    ASSERT_TRUE(ok);
    EXPECT_FALSE(QFile::exists(dir.filePath("35_sliver_decisions.csv")));
    const gfx::DecodeResult png = gfx::DecodeFile(dir.filePath("10_label.png"));
    ASSERT_TRUE(png.ok());
    // Opaque magenta marks masked pixels. Its red and blue are equal, so the value reads the same
    // in either channel order.
    EXPECT_EQ(phototest::At(*png.image, 0, 0), 0xFFFF00FFu);
    // The last pixel of the picture lies in the opaque right half.
    const uint32_t blue = phototest::At(*png.image, 29, 19);  // its palette colour before the vibrance
    EXPECT_EQ(phototest::A(blue), 255);
    EXPECT_NEAR(phototest::B(blue), 200, 8);
    EXPECT_NEAR(phototest::R(blue), 20, 8);
}

TEST(VectorizeRegions, ADumpThatCannotBeWrittenFailsTheRun) {
    phototest::RecordingHost host;
    QTemporaryDir dir;
    // The temporary folder exists but the three levels below it do not, so opening a file there
    // fails.
    const QString missing = dir.filePath("no/such/folder");
    SetVectDumpFolder(missing);
    TVectorizeRun run;
    try {
        VectorizeToRegions(run, phototest::MakeScene(30, 20), 30, 15, 50);
        // Reached only when the call returns; a failed dump must leave it by exception, whatever
        // the return value would be.
        ADD_FAILURE() << "no error";
    } catch (const EVectDumpError& e) {
        // The label picture is the first dump of a run, so the error names that file with its full
        // path.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(missing + "/10_label.png")) << e.what();
    }
    SetVectDumpFolder(QString());
}

TEST(VectorizeRegions, CancelInsideTheHistogramEndsIt) {
    phototest::RecordingHost host;
    TVectorizeRun run;
    // Sets up by hand what the palette stage needs, the size and both pixel buffers, so that it
    // can be called without the stages before it.
    run.w = Photo()->width();
    run.h = Photo()->height();
    run.SrcBuf.resize(run.Pixels());
    Photo()->readPixels(run.SrcBuf.data(), size_t(run.w) * 4, run.w, run.h, 0, 0);
    // The unfiltered pixels stand in for the result of the prefilter.
    run.RGBBuf = run.SrcBuf;
    // Set before any work starts. A cancelled run ends with EAbort, which callers can tell from
    // the false given for an unusable picture.
    Work().FCancel = true;
    EXPECT_THROW(BuildHistogram(run), EAbort);
    EXPECT_THROW(BuildPalette(run), EAbort);
    EXPECT_THROW(VectorizeToRegions(run, Photo(), 30, 15, 50), EAbort);
}

TEST(VectorizeRegions, MoreColoursMoreRegions) {
    phototest::RecordingHost host;
    TVectorizeRun few, many;
    ASSERT_TRUE(VectorizeToRegions(few, Photo(), 10, 15, 50));
    ASSERT_TRUE(VectorizeToRegions(many, Photo(), 100, 15, 50));
    EXPECT_LT(few.PalSize, many.PalSize);
    // The limit covers the whole palette, accent entries included.
    EXPECT_LE(many.PalSize, 102);
    EXPECT_LT(few.RegionCount, many.RegionCount);
    // Every region left is at least the minimum area, or an accent region of a third of it, or
    // one that could not merge.
    int below = 0;
    // Slider 50 gives a minimum area of 100, and a third of that is 33.3, so 34 is the first whole
    // area that satisfies even the accent rule. Smaller regions are those that found no partner,
    // and they must stay below a quarter of all.
    for (int r = 0; r < many.RegionCount; ++r) below += many.RegionArea[size_t(r)] < 34;
    EXPECT_LT(below, many.RegionCount / 4);
}

TEST(VectorizeRegions, StatisticsPassFillsTheCacheThePaletteUses) {
    phototest::RecordingHost host;
    // Starts from an empty cache, so the hit below can only come from this test.
    ClearVectHistCacheForTesting();
    TVectorizeRun stats;
    stats.Preview = true;
    stats.HistOnly = true;
    // The id under which the statistics are stored; the key below joins it with the second slider
    // value, so 41 misses where 40 hits.
    ThreadVectWholeId = Photo()->uniqueId();
    ASSERT_TRUE(VectorizeToRegions(stats, Photo(), 30, 40, 50));
    EXPECT_FALSE(stats.Timing);
    EXPECT_TRUE(stats.LabelMap.empty());  // stops after the prefilter
    THistogram cached;
    const QString key = QStringLiteral("%1|40").arg(Photo()->uniqueId());
    ASSERT_TRUE(LookupVectHistCache(key, cached));
    EXPECT_FALSE(LookupVectHistCache(QStringLiteral("%1|41").arg(Photo()->uniqueId()), cached));
    // The miss above was handed the same variable, so it is filled again before the comparison.
    ASSERT_TRUE(LookupVectHistCache(key, cached));
    // The run still holds its prefiltered pixels, and counting them afresh must give exactly the
    // cached statistics.
    EXPECT_EQ(cached, BuildHistogram(stats));
    // A run handed the cached statistics builds the palette from them, not from its own pixels.
    TVectorizeRun plain, withCache;
    ASSERT_TRUE(VectorizeToRegions(plain, Photo(), 30, 40, 50));
    withCache.CachedHist = cached;
    // The picture is a different, small scene, so a palette equal to that of the photo can only
    // come from the statistics handed in.
    ASSERT_TRUE(VectorizeToRegions(withCache, phototest::MakeScene(60, 40), 30, 40, 50));
    EXPECT_EQ(withCache.PalR, plain.PalR);
    EXPECT_EQ(withCache.PalB, plain.PalB);
    // The id and the cache outlive the run, so both are reset for the tests that follow.
    ThreadVectWholeId = 0;
    ClearVectHistCacheForTesting();
}
