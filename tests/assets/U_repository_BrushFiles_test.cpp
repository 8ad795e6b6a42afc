/*
 * Tests how TForm3::LoadBrushBitmaps turns a list of PNG, ABR, .afbrushes and zip files into brush
 * tips. Fixture files are written to a temporary folder and loaded through the Load helper, which
 * appends to the caller's tip list and returns the number added. One form serves the whole suite,
 * while the folder and the message host are new for each test. Errors reach the tests in two ways:
 * as text collected by the host and as the form's BrushErrorShown flag.
 */
#include "assets/U_repository.h"

#include "BrushFixtures.h"
#include "assets/U_ZipArchive.h"
#include "core/U_EffectHost.h"
#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brushfix;

namespace {

// Collects messages in order instead of displaying them, so tests can compare both their text and
// their number.
struct TMessageHost : IEffectHost {
    QStringList messages;
    void ShowMessage(const QString& t) override { messages << t; }
};

QByteArray Png(int w, int h, QColor c = QColor(10, 20, 30, 255)) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Builds an ABR with the given number of tips in a single sample block; each loads as a 3 by 2
// picture.
QByteArray Abr(int tips) {
    return AbrV6(6, 2, {SampBlock(2, std::vector<TSample>(size_t(tips), Grey8(3, 2, 9, true)))});
}

// form_ is static and survives from test to test, so state left on it by one load is visible to
// the next test until another load resets it.
class BrushLoading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { form_ = new TForm3(false); }
    static void TearDownTestSuite() {
        delete form_;
        form_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test writes into a missing
        // folder.
        ASSERT_TRUE(dir_.isValid());
        SetEffectHost(&host_);
    }
    // host_ dies with the fixture object, so the global pointer to it must be cleared first.
    void TearDown() override { SetEffectHost(nullptr); }

    QString Write(const QString& name, const QByteArray& data) { return WriteFixture(dir_.filePath(name), data); }
    QString Zip(const QString& name, const std::vector<assets::TZipWriteEntry>& entries) {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(assets::WriteZipFile(path, entries));
        return path;
    }
    int Load(const QStringList& files, std::vector<gfx::ImagePtr>& tips, const std::function<bool(int)>& fn = {}) {
        return form_->LoadBrushBitmaps(files, tips, fn);
    }

    static TForm3* form_;
    QTemporaryDir dir_;
    TMessageHost host_;
};
TForm3* BrushLoading::form_ = nullptr;

TEST_F(BrushLoading, FixtureTable) {
    const QString png = Write("a.PNG", Png(5, 4)), png2 = Write("b.png", Png(3, 7));
    const QString zipPngAbr = Zip("mixed.zip", {{"tip.png", Png(6, 6)}, {"set.abr", Abr(3)}});
    // Both metadata entries would change the result if they were not skipped: the "._" PNG would
    // count as a picture and hide the ABR, and the second set.abr would add 5 tips to the 3
    // expected.
    const QString zipAbrJunk = Zip("abr.zip", {{"__MACOSX/._tip.png", Png(2, 2)}, {"set.abr", Abr(3)},
                                               {"__MACOSX/set.abr", Abr(5)}, {"notes.txt", "x"}});
    const QString zipNested = Zip("nested.zip", {{"dir/._x.png", Png(2, 2)}, {"dir/more.ABR", Abr(2)}});
    const QString abr300 = Write("big.abr", Abr(300));
    struct Case {
        const char* what;
        QStringList files;
        int tips;
        // Expected sizes in load order; an empty list leaves only the count checked.
        std::vector<QSize> sizes;
    } cases[] = {
        {"capital extension counts as PNG", {png, png2}, 2, {{5, 4}, {3, 7}}},
        {"zip with PNG and ABR gives the PNGs", {zipPngAbr}, 1, {{6, 6}}},
        {"macOS metadata skipped", {zipAbrJunk}, 3, {{3, 2}, {3, 2}, {3, 2}}},
        {"resource forks in folders skipped", {zipNested}, 2, {}},
        {"ABR of 300 tips gives 150", {abr300}, 150, {}},
        {"other extensions ignored", {Write("x.txt", Png(2, 2))}, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<gfx::ImagePtr> tips;
        EXPECT_EQ(Load(c.files, tips), c.tips) << c.what;
        // Stops the test on a wrong count, since the loop below indexes tips by the expected
        // sizes.
        ASSERT_EQ(int(tips.size()), c.tips) << c.what;
        for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(tips[i]->size(), c.sizes[i]) << c.what;
    }
    EXPECT_TRUE(host_.messages.isEmpty());
    // False when the zip also holds a PNG, because loading then takes the PNGs and ignores the
    // ABR. A plain file that is no zip gives false too.
    EXPECT_FALSE(ZipHasBrushFiles(zipPngAbr));
    EXPECT_TRUE(ZipHasBrushFiles(zipAbrJunk));
    EXPECT_TRUE(ZipHasBrushFiles(zipNested));
    EXPECT_FALSE(ZipHasBrushFiles(png));
}

TEST_F(BrushLoading, BrushFileNames) {
    // Only the last extension counts, in either case; a matching extension on a folder does not.
    for (const char* yes : {"a.abr", "B.ABR", "c.AfBrushes", "dir.x/e.afbrushes"}) EXPECT_TRUE(IsBrushFileName(yes)) << yes;
    for (const char* no : {"a.abr.png", "abr", "x.zip", "dir.abr/y", ""}) EXPECT_FALSE(IsBrushFileName(no)) << no;
}

// The cap counts every tip of the call; the file after the 150th tip is never opened. The 151st
// file is a pipe: opening it blocks until a writer comes, which the watcher notices.
TEST_F(BrushLoading, TwoHundredPngFilesGiveOneHundredFifty) {
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        // Index 150 is the 151st file, the first one past the cap.
        if (i == 150) {
            const QString fifo = dir_.filePath("150.png");
            ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
            files << fifo;
        } else {
            files << Write(QString::number(i) + ".png", Png(2, 2));
        }
    }
    std::atomic<bool> done{false}, opened{false};
    std::thread watcher([&] {
        const QByteArray fifo = files[150].toLocal8Bit();
        while (!done) {
            // A non-blocking open for writing fails as long as nobody has the pipe open for
            // reading, so success proves that the loader opened it. Closing it again releases the
            // loader, so a broken cap fails the test instead of hanging it.
            int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {  // a reader is waiting: let it see the end of the file
                opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<gfx::ImagePtr> tips;
    std::vector<int> progress;
    // The callback receives the running total after each tip, here 1 to 150, and returns true to
    // go on.
    EXPECT_EQ(Load(files, tips, [&](int n) {
                  progress.push_back(n);
                  return true;
              }),
              150);
    // Must be set before join, because the watcher loops until it sees it.
    done = true;
    watcher.join();
    EXPECT_FALSE(opened);
    ASSERT_EQ(progress.size(), 150u);
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 150);
}

TEST_F(BrushLoading, ProgressStopKeepsOneTip) {
    // Ten tips in the first file and one in the second, so stopping after the first tip must end
    // both the ABR and the file list.
    const QStringList files{Write("s.abr", Abr(10)), Write("t.png", Png(2, 2))};
    std::vector<gfx::ImagePtr> tips{nullptr};  // a tip already in the list stays and is not counted
    int calls = 0;
    EXPECT_EQ(Load(files, tips, [&](int n) {
                  ++calls;
                  EXPECT_EQ(n, 1);
                  return false;
              }),
              1);
    EXPECT_EQ(calls, 1);
    // The null tip from before the call plus the one loaded before the stop.
    EXPECT_EQ(tips.size(), 2u);
}

TEST_F(BrushLoading, BadArchiveGivesItsMessageOnce) {
    const QString bad = Write("bad.afbrushes", QByteArray("not an archive at all, not at all"));
    std::vector<gfx::ImagePtr> tips;
    EXPECT_EQ(Load({bad}, tips), 0);
    ASSERT_EQ(host_.messages.size(), 1);
    // The message gives the file name without its folder.
    EXPECT_EQ(host_.messages[0], QStringLiteral(".afbrushes format not supported\r\nbad.afbrushes"));
    EXPECT_TRUE(form_->BrushErrorShown);
    // The next call starts clean; an empty list returns 0.
    EXPECT_EQ(Load({}, tips), 0);
    // The flag is reset at the start of a load even when there is nothing to load; the collected
    // messages are not, hence the clear below.
    EXPECT_FALSE(form_->BrushErrorShown);
    // An archive entry is named by its entry name.
    host_.messages.clear();
    // The entry's folder is dropped from the message as well: "sets/inner.afbrushes" becomes
    // "inner.afbrushes".
    EXPECT_EQ(Load({Zip("z.zip", {{"sets/inner.afbrushes", "junk"}})}, tips), 0);
    EXPECT_EQ(host_.messages, QStringList{".afbrushes format not supported\r\ninner.afbrushes"});
}

// One bad file among many gives its message; the others still load.
TEST_F(BrushLoading, BadFileAmongGoodOnes) {
    const QStringList files{Write("a.png", Png(2, 2)), Write("broken.zip", "PK\x03\x04 not really"),
                            Write("b.abr", Abr(2)), Write("c.png", "not a picture"), Write("d.png", Png(4, 4))};
    std::vector<gfx::ImagePtr> tips;
    // One tip from a.png, two from b.abr and one from d.png. The unreadable c.png adds neither a
    // tip nor a message, while the broken zip is reported.
    EXPECT_EQ(Load(files, tips), 4);
    EXPECT_EQ(host_.messages, QStringList{"Error loading custom brushes\r\nbroken.zip"});
    EXPECT_TRUE(form_->BrushErrorShown);
}

TEST_F(BrushLoading, RealFiles) {
    const QString dir = QStringLiteral(QL_TESTDATA_DIR "/brushes/");
    struct Case {
        const char* file;
        std::vector<QSize> sizes;
    } cases[] = {
        {"go_archive_zip_test.zip", {{16, 15}}},
        {"krita_RGBA_brushes_bundle.zip", {{128, 128}, {81, 200}, {122, 300}, {285, 241}, {511, 292}, {256, 256}}},
        {"krita_test1_bundle_emptypng.zip", {}},
        {"krita_brushes_by_mar_ka_d338ela.abr", std::vector<QSize>(31)},
    };
    for (const Case& c : cases) {
        std::vector<gfx::ImagePtr> tips;
        EXPECT_EQ(Load({dir + c.file}, tips), int(c.sizes.size())) << c.file;
        // Also protects c.sizes[0] below: with no sizes expected, tips is empty here and the loop
        // does not run.
        if (tips.size() != c.sizes.size()) continue;
        std::vector<QSize> got;
        // std::vector<QSize>(31) holds default sizes, which are invalid. For such a case each tip
        // is recorded as a default size too, so only the count is compared.
        for (const auto& t : tips) got.push_back(c.sizes[0].isValid() ? t->size() : QSize());
        // Sorted by width so that load order does not matter. The widths within each case that
        // lists real sizes differ, so the sorted order is unambiguous.
        std::sort(got.begin(), got.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        std::vector<QSize> want = c.sizes;
        std::sort(want.begin(), want.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        EXPECT_EQ(got, want) << c.file;
    }
    // Covers the bundle without usable pictures too: zero tips is not reported as an error.
    EXPECT_TRUE(host_.messages.isEmpty());
}

}  // namespace
