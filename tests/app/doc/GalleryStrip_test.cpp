/*
 * Checks the parts behind the gallery strip: comparing pictures, scaling them down, storing them
 * within memory budgets, placing popups and drawing the lens. The geometry tests are tables of
 * inputs and results worked out by hand, while the picture tests build small or flat rasters and
 * compare pixels or object identity. Most store tests queue the encodings in ManualEncoders, so a
 * test can look at the store before and after they run. The large-save test instead uses the
 * store's default environment and measures the memory of the whole process. In the store, index 0
 * is the newest picture, so each Add moves the earlier ones up by one.
 */
#include "app/doc/U_GalleryStrip.h"
#include "core/U_UiThread.h"
#include "tests/support/GuiApplication.h"
#include <QFile>
#include <QDateTime>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <unistd.h>

namespace {

using namespace gallery;

// The colour is given unpremultiplied with its alpha, and fill converts it to the raster's own
// format.
gfx::ImagePtr Solid(int w, int h, QRgb c) {
    QImage img = gfx::NewRaster(w, h);
    img.fill(QColor::fromRgba(c));
    return gfx::Image::FromQImage(std::move(img));
}

gfx::ImagePtr WithPixel(const gfx::ImagePtr& base, int x, int y, QRgb c) {
    // The explicit copy gives the result its own pixels, so base stays as it was.
    QImage img = base->qimage().copy();
    img.setPixel(x, y, c);
    return gfx::Image::FromQImage(std::move(img));
}

bool SamePixels(const gfx::ImagePtr& a, const gfx::ImagePtr& b) {
    // A missing picture equals nothing, not even another missing one, so a failed decode cannot
    // pass as a match.
    if (!a || !b || a->size() != b->size()) return false;
    // Rows are compared one at a time over width * 4 bytes, which leaves out any padding at the
    // end of a row.
    for (int y = 0; y < a->height(); ++y)
        if (std::memcmp(a->row(y), b->row(y), size_t(a->width()) * 4) != 0) return false;
    return true;
}

// ---- ImagesDiffer ----

TEST(GalleryStrip, ImagesDifferByObjectSizeAndSamples) {
    qltest::EnsureGuiApplication();
    const gfx::ImagePtr a = Solid(300, 200, 0xFF336699);
    const gfx::ImagePtr same = Solid(300, 200, 0xFF336699);
    const gfx::ImagePtr other = Solid(300, 200, 0xFF000000);
    const gfx::ImagePtr wider = Solid(301, 200, 0xFF336699);
    const gfx::ImagePtr empty;
    struct Case {
        const char* what;
        gfx::ImagePtr a, b;
        bool differ;
    } const cases[] = {
        {"both missing", empty, empty, false},
        {"one missing", a, empty, true},
        {"the same object", a, a, false},
        {"equal pixels, two objects", a, same, false},
        {"every pixel differs", a, other, true},
        {"a size change", a, wider, true},
    };
    // In the case where all pixels differ, any sample finds the difference, so the result does not
    // depend on where the 1000 samples fall.
    for (const Case& c : cases) EXPECT_EQ(ImagesDiffer(c.a, c.b, 1000), c.differ) << c.what;
}

TEST(GalleryStrip, ImagesDifferSamplesTheSeededSequence) {
    qltest::EnsureGuiApplication();
    const int w = 3000, h = 2000;
    const gfx::ImagePtr a = Solid(w, h, 0xFF808080);
    // The first sample of the sequence the two ids and the size seed.
    const gfx::ImagePtr probe = Solid(w, h, 0xFF808080);
    // This must stay in step with the generator inside ImagesDiffer. A different seed or shift
    // here would put the changed pixel where the single sample does not look.
    uint32_t s = uint32_t(a->uniqueId()) ^ uint32_t(probe->uniqueId()) ^ (uint32_t(w) * 73856093u) ^
                 (uint32_t(h) * 19349663u);
    const auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    // The column is drawn before the row. Swapping the two draws would give another pixel.
    const int x = int(next() % uint32_t(w));
    const int y = int(next() % uint32_t(h));
    // probe's pixels are replaced in place: its id, and so the sequence, stays.
    const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(probe->row(y)))[x] = 0xFF000000u;
    // With a count of 1 only the computed pixel is looked at, so the test passes only if both
    // sequences agree.
    EXPECT_TRUE(ImagesDiffer(a, probe, 1));
    // One differing pixel elsewhere among 6 million is missed by 1000 samples, every time alike.
    const gfx::ImagePtr b = WithPixel(a, 17, 11, 0xFF000000);
    const bool first = ImagesDiffer(a, b, 1000);
    // Only repeatability is checked. Whether the lone pixel is found depends on the ids, so the
    // value of first is not asserted.
    EXPECT_EQ(ImagesDiffer(a, b, 1000), first);
}

// ---- Halving and the full-screen picture ----

TEST(GalleryStrip, HalvingStepsReachTheTargetThroughHalves) {
    // Sizes are halved while both sides stay at least as large as the target, then one last step
    // goes to the target. From 6000x4000 to 1470x980, 1500x1000 is the last half because 750x500
    // would be too small. A half that equals the target is still followed by the final step, so it
    // is listed twice.
    struct Case {
        QSize from, to;
        std::vector<QSize> steps;
    } const cases[] = {
        {{6000, 4000}, {1470, 980}, {{3000, 2000}, {1500, 1000}, {1470, 980}}},
        {{6000, 4000}, {3000, 2000}, {{3000, 2000}, {3000, 2000}}},
        {{1000, 800}, {900, 700}, {{900, 700}}},
        {{1000, 800}, {1000, 800}, {}},   // not smaller: the picture itself
        {{1000, 800}, {2000, 1600}, {}},
        {{1000, 800}, {0, 10}, {}},
        {{4000, 1000}, {100, 600}, {{100, 600}}},  // the height allows no halving
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalvingSteps(c.from, c.to), c.steps) << c.from.width() << "x" << c.from.height();
    }
}

TEST(GalleryStrip, FullScreenOfALargePictureScalesOnceAndReuses) {
    qltest::EnsureGuiApplication();
    // The height is the limit here: 980 of the 1080 rows are used, and 980 * 6000 / 4000 gives the
    // width of 1470.
    const QRectF r = FullScreenPictureRect(QSizeF(1920, 1080), QSize(6000, 4000));
    EXPECT_DOUBLE_EQ(r.width(), 1470);
    EXPECT_DOUBLE_EQ(r.height(), 980);
    EXPECT_DOUBLE_EQ(r.center().x(), 960);
    EXPECT_DOUBLE_EQ(r.center().y(), 540);

    TScaledPicture big(Solid(6000, 4000, 0xFF204060));
    const gfx::ImagePtr s1 = big.Get(1470, 980);
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->size(), QSize(1470, 980));
    // Comparing the pointers, not the pixels, shows that the scaled picture was reused.
    EXPECT_EQ(big.Get(1470, 980), s1);  // a repaint at the same size
    EXPECT_EQ(big.Builds(), 1);
    EXPECT_EQ(big.Get(1000, 600)->size(), QSize(1000, 600));
    EXPECT_EQ(big.Builds(), 2);

    const gfx::ImagePtr small = Solid(800, 600, 0xFF204060);
    TScaledPicture view(small);
    // A picture smaller than the requested size comes back as the same object, so no scaled copy
    // is built or counted.
    EXPECT_EQ(view.Get(1470, 980), small);  // drawn from the picture itself
    EXPECT_EQ(view.Builds(), 0);
}

TEST(GalleryStrip, ThumbnailsFitTheCell) {
    qltest::EnsureGuiApplication();
    // The longer side is fitted to 102 and the other follows: 102 * 4000 / 6000 = 68. A picture
    // that already fits, such as 60x40, is not enlarged.
    EXPECT_EQ(MakeThumbnail(Solid(6000, 4000, 0xFF112233))->size(), QSize(102, 68));
    EXPECT_EQ(MakeThumbnail(Solid(300, 900, 0xFF112233))->size(), QSize(34, 102));
    EXPECT_EQ(MakeThumbnail(Solid(60, 40, 0xFF112233))->size(), QSize(60, 40));
    EXPECT_EQ(MakeThumbnail(Solid(6000, 4000, 0xFF112233), 153)->size(), QSize(153, 102));
    EXPECT_FALSE(MakeThumbnail(nullptr));
}

// ---- The store ----

// Encodings wait until the test runs them; results come back at once.
struct ManualEncoders {
    std::deque<std::function<void()>> jobs;
    // The encoder callback keeps a pointer to this object, so a ManualEncoders must outlive the
    // store that uses its Env. The tests declare it first for that reason.
    TGalleryStore::TEnv Env(uint64_t encodedBudget, uint64_t waitingBudget) {
        TGalleryStore::TEnv env;
        env.runEncoder = [this](std::function<void()> j) { jobs.push_back(std::move(j)); };
        env.postToUi = [](std::function<void()> fn) { fn(); };
        env.encodedBudgetBytes = encodedBudget;
        env.waitingBudgetBytes = waitingBudget;
        return env;
    }
    void RunAll() {
        while (!jobs.empty()) {
            // The job is taken off the queue before it runs, so one that queues another leaves the
            // queue consistent and the loop picks up the new one as well.
            auto j = std::move(jobs.front());
            jobs.pop_front();
            j();
        }
    }
};

TEST(GalleryStrip, StoreKeepsPicturesLosslesslyAndDecodesOnDemand) {
    qltest::EnsureGuiApplication();
    ManualEncoders enc;
    // Both budgets are 1 GiB, far above what these pictures need, so nothing is dropped for lack
    // of room.
    TGalleryStore store(enc.Env(uint64_t(1) << 30, uint64_t(1) << 30));
    QImage noisy = gfx::NewRaster(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) noisy.setPixel(x, y, qRgba((x * 7) & 255, (y * 13) & 255, (x ^ y) & 255, 255));
    const gfx::ImagePtr photo = gfx::Image::FromQImage(noisy);
    ASSERT_TRUE(store.Add(photo, true, QStringLiteral("/pictures/cat.jpg"), 0));
    ASSERT_TRUE(store.Add(Solid(50, 50, 0x80FF0000), false, QString(), 7));
    // A missing picture is refused and takes no place in the list, as the count of 2 below shows.
    EXPECT_FALSE(store.Add(nullptr, false, QString(), 0));
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.At(1).ShortName, QStringLiteral("cat.jpg"));
    EXPECT_TRUE(store.At(1).IsSource);
    EXPECT_EQ(store.At(0).ShortName, QStringLiteral("Quillory image"));
    EXPECT_EQ(store.At(0).VectStamp, 7);
    EXPECT_EQ(store.Picture(1), photo);  // still waiting for its encoder: the picture itself
    enc.RunAll();
    // Once encoded, the raw picture is let go, so from here on Picture has to decode.
    EXPECT_FALSE(store.HeldPicture(1));
    EXPECT_GT(store.EncodedBytes(), 0u);
    const gfx::ImagePtr back = store.Picture(1);
    EXPECT_TRUE(SamePixels(back, photo));
    // Asked again before any other picture is decoded, so the same object comes back and the
    // decode count stays at 1.
    EXPECT_EQ(store.Picture(1), back);  // the last decoded picture is kept
    EXPECT_EQ(store.Decodes(), 1);
    EXPECT_TRUE(SamePixels(store.Picture(0), Solid(50, 50, 0x80FF0000)));  // alpha survives
    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.HeldBytes(), 0u);
}

TEST(GalleryStrip, StoreOverBudgetKeepsOnlyTheThumbnailsOfTheOldest) {
    qltest::EnsureGuiApplication();
    ManualEncoders enc;
    // The waiting budget is 3 * 100 * 100 * 4 = 120000 bytes, exactly three raw pictures. The
    // encoded budget of 250 holds two encodings of 100 bytes but not three.
    TGalleryStore::TEnv env = enc.Env(250, uint64_t(3) * 100 * 100 * 4);
    // The fixed size makes the budget arithmetic exact. These bytes are no real picture, so the
    // test asks HasPicture about the kept items and does not decode them.
    env.encode = [](const gfx::ImagePtr&) { return QByteArray(100, 'x'); };  // every picture 100 bytes
    TGalleryStore store(env);
    for (int i = 0; i < 5; ++i) store.Add(Solid(100, 100, 0xFF000000 + i), false, QString(), 0);
    // Waiting budget: three raw pictures; the two oldest lost theirs before an encoder took them.
    EXPECT_EQ(store.WaitingBytes(), uint64_t(3) * 100 * 100 * 4);
    // The loop's first picture is now at index 4 and its last at index 0.
    EXPECT_FALSE(store.HasPicture(4));
    EXPECT_FALSE(store.HasPicture(3));
    EXPECT_TRUE(store.HasPicture(2));
    enc.RunAll();
    // Encoded budget 250: the two newest stay, the third goes back to its thumbnail.
    EXPECT_EQ(store.EncodedBytes(), 200u);
    EXPECT_TRUE(store.HasPicture(0));
    EXPECT_TRUE(store.HasPicture(1));
    EXPECT_FALSE(store.HasPicture(2));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(store.At(i).Thumb) << i;
    EXPECT_FALSE(store.Picture(3));
}

TEST(GalleryStrip, StoreReadsAPictureAgainFromItsUnchangedFile) {
    qltest::EnsureGuiApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("street.png"));
    QImage img(120, 90, QImage::Format_RGB32);
    img.fill(0xFF446688);
    ASSERT_TRUE(img.save(path));
    ManualEncoders enc;
    TGalleryStore store(enc.Env(uint64_t(1) << 30, uint64_t(1) << 30));
    const gfx::ImagePtr opened = gfx::Image::FromQImage(img);
    // The last argument lets the store rely on the file itself, so it queues no encoding and
    // counts no bytes for this picture.
    ASSERT_TRUE(store.Add(opened, true, path, 0, true));
    EXPECT_TRUE(enc.jobs.empty());  // nothing to encode, nothing held
    EXPECT_EQ(store.WaitingBytes() + store.EncodedBytes(), 0u);
    EXPECT_TRUE(SamePixels(store.Picture(0), opened));
    // A file changed since is not taken for the picture.
    ASSERT_TRUE(store.Add(Solid(10, 10, 0xFF000000), false, QString(), 0));
    // The replacement has the same 120x90 size, so its dimensions alone would not give the change
    // away.
    QImage other(120, 90, QImage::Format_RGB32);
    other.fill(0xFFFF0000);
    ASSERT_TRUE(other.save(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Moves the modification time five seconds ahead, so the change shows even if both saves fell
    // within one tick of the file system's clock.
    f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    f.close();
    EXPECT_FALSE(store.HasPicture(1));
    EXPECT_FALSE(store.Picture(1));
    EXPECT_TRUE(store.At(1).Thumb);
}

TEST(GalleryStrip, StoreKeepsTheNewestEvenAboveTheBudget) {
    qltest::EnsureGuiApplication();
    ManualEncoders enc;
    // With both budgets at 0 any picture is over the limit, yet the newest must survive both while
    // it waits and after it is encoded.
    TGalleryStore store(enc.Env(0, 0));
    store.Add(Solid(64, 64, 0xFF00FF00), false, QString(), 0);
    EXPECT_TRUE(store.HasPicture(0));
    enc.RunAll();
    EXPECT_TRUE(store.HasPicture(0));
    EXPECT_EQ(store.Picture(0)->size(), QSize(64, 64));
}

// The second field of statm is the resident size in pages, so it is multiplied by the page size. A
// result of -1 means it could not be read, and the caller's check for a positive base then stops
// the test.
long long ResidentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is tested in a nested condition because a preprocessor without it could not parse
// the call, even behind a defined() check on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 200 saves of 24 MP pictures: the store's encoders and budget keep the process's resident
// memory near the budget instead of growing by 96 MB a save.
TEST(GalleryStrip, TwoHundredLargeSavesStayWithinTheBudget) {
    if (kSanitized) GTEST_SKIP() << "resident memory means nothing under the sanitizers";
    qltest::EnsureGuiApplication();
    SetUiThread();
    const int w = 6000, h = 4000, saves = 200;
    // Taken before the store exists, so the peak counts only growth from this point.
    const long long base = ResidentBytes();
    ASSERT_GT(base, 0);
    TGalleryStore::TEnv env;  // the program's own budget and encoders
    const uint64_t budget = env.encodedBudgetBytes + env.waitingBudgetBytes;
    const long long margin = 400ll << 20;  // the picture being made, encoder buffers, one decode
    long long peak = 0;
    {
        TGalleryStore store(env);
        for (int i = 0; i < saves; ++i) {
            // Flat with a band of detail, as an effect result of a photo compresses.
            QImage img = gfx::NewRaster(w, h);
            // The remainder keeps red between 40 and 239, a valid channel value for any i.
            img.fill(QColor::fromRgb(40 + i % 200, 90, 160));
            for (int y = 0; y < h; y += 97) {
                auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
                // The product wraps modulo 2 to the 32nd. Shifting it right by 8 leaves 24 colour
                // bits below the opaque alpha, and adding i makes the detail differ from one save
                // to the next.
                for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | uint32_t(x * 2654435761u + i) >> 8;
            }
            store.Add(gfx::Image::FromQImage(std::move(img)), false, QString(), 0);
            // No event loop runs in this test, so the queued UI calls are run by hand after each
            // save.
            ProcessQueuedUiCalls();
            EXPECT_LE(store.EncodedBytes(), env.encodedBudgetBytes + (uint64_t(200) << 20));
            // One raw picture of 6000 * 4000 * 4 = 96 million bytes is allowed on top, since the
            // newest is kept even above the budget.
            EXPECT_LE(store.WaitingBytes(), env.waitingBudgetBytes + uint64_t(w) * h * 4);
            peak = std::max(peak, ResidentBytes() - base);
        }
        store.Flush();
        // Measured once more after the flush, as the loop's last reading came before it.
        peak = std::max(peak, ResidentBytes() - base);
        // Dropping a picture's data does not remove its entry, so the count still equals the
        // number of saves.
        EXPECT_EQ(store.Count(), saves);
        EXPECT_TRUE(store.HasPicture(0));
        EXPECT_EQ(store.Picture(0)->size(), QSize(w, h));
        std::printf("[ resident ] peak growth %.0f MiB over %d saves of %dx%d (budget %.0f MiB + margin %.0f MiB), "
                    "%d of them still held\n",
                    peak / 1048576.0, saves, w, h, budget / 1048576.0, margin / 1048576.0,
                    [&] {
                        int n = 0;
                        for (int i = 0; i < store.Count(); ++i) n += store.HasPicture(i);
                        return n;
                    }());
    }
    EXPECT_LT(peak, (long long)budget + margin);
}

// ---- Placement and timing ----

TEST(GalleryStrip, MagnifierSitsAboveTheThumbnailOrBelowWithoutRoom) {
    // The popup is centred on the thumbnail with a gap of 10: x = 600 + 51 - 220 = 431 and y = 800
    // - 440 - 10 = 350. With the thumbnail at y 300 the top would be -150, so it goes below, at
    // 412. At the right edge the centred x of 1181 is cut to 1400 - 440 = 960.
    const QSize popup(440, 440);
    struct Case {
        QRect thumb;
        int client;
        QPoint expected;
    } const cases[] = {
        {{600, 800, 102, 102}, 1400, {600 + 51 - 220, 800 - 440 - 10}},
        {{600, 300, 102, 102}, 1400, {600 + 51 - 220, 300 + 102 + 10}},  // no room above: below
        {{10, 800, 102, 102}, 1400, {0, 350}},                           // kept inside on the left
        {{1350, 800, 102, 102}, 1400, {1400 - 440, 350}},                // and on the right
    };
    for (const Case& c : cases) EXPECT_EQ(MagnifierPosition(c.thumb, popup, c.client), c.expected);
}

TEST(GalleryStrip, TooltipPlacementSizeAndFade) {
    const QSize tip(210, 90), client(1400, 900);
    // The tip starts 34 to the right of the point and is centred on it vertically: 400 - 45 = 355.
    // Near the right edge 1300 + 34 + 210 would pass 1400, so it moves to the left side. Near the
    // top, 10 - 45 is raised to 0.
    EXPECT_EQ(TooltipPosition({100, 400}, tip, client), QPoint(134, 355));
    EXPECT_EQ(TooltipPosition({1300, 400}, tip, client), QPoint(1300 - 34 - 210, 355));
    EXPECT_EQ(TooltipPosition({100, 10}, tip, client), QPoint(134, 0));
    EXPECT_DOUBLE_EQ(TooltipLabelHeight(QStringLiteral("a\r\nb\r\nc\r\nd"), 12, 194), 12 * 1.45 * 4);
    // The 40 characters do not fit into a width of 194 and count as two lines, and the short line
    // makes three.
    EXPECT_DOUBLE_EQ(TooltipLabelHeight(QString(40, 'x') + QStringLiteral("\r\nb"), 12, 194), 12 * 1.45 * 3);
    // The opacity rises evenly to 0.9 over 150 ms, holds until 4000 ms and falls over the next 250
    // ms, so 75 and 4125 both give half of 0.9. From the end of the fade, -1 stands for finished,
    // which differs from the 0 at the start.
    struct Case {
        long long ms;
        double opacity;
    } const cases[] = {{0, 0}, {75, 0.45}, {150, 0.9}, {3999, 0.9}, {4125, 0.45}, {4250, -1}};
    for (const Case& c : cases) EXPECT_NEAR(TooltipOpacity(c.ms), c.opacity, 1e-9) << c.ms;
}

TEST(GalleryStrip, ContextMenuPlacementAndTheSixPixelMargin) {
    const QSize menu(220, 58), client(1400, 900);
    // The menu opens upwards with its lower left corner at the point: 700 - 58 = 642. In the next
    // case x is limited to 1400 - 220 = 1180 and y, at 30 - 58, is raised to 0.
    EXPECT_EQ(ContextMenuPosition({500, 700}, menu, client), QPoint(500, 642));
    EXPECT_EQ(ContextMenuPosition({1300, 30}, menu, client), QPoint(1180, 0));
    const QRect r(500, 642, 220, 58);
    // The margin of 6 is half-open: x from 494 up to but not including 726 keeps the menu open,
    // and y = 706 is already outside.
    EXPECT_TRUE(ContextMenuKeepsOpen(r, {494, 650}));
    EXPECT_TRUE(ContextMenuKeepsOpen(r, {725, 705}));
    EXPECT_FALSE(ContextMenuKeepsOpen(r, {493, 650}));
    EXPECT_FALSE(ContextMenuKeepsOpen(r, {600, 642 + 58 + 6}));
}

// ---- The lens ----

TEST(GalleryStrip, BilinearSampleUsesIntegerWeights) {
    // The four pixels form two rows of two, so the point (0, 1) reads the third entry. Halfway
    // down from the first entry to it, each channel is halved: 0x10203040 becomes 0x08101820.
    const uint32_t px[4] = {0x00000000u, 0xFFFFFFFFu, 0x10203040u, 0x80808080u};
    struct Case {
        float x, y;
        uint32_t expected;
    } const cases[] = {
        {0, 0, 0x00000000u},
        {1, 0, 0xFFFFFFFFu},
        {0.25f, 0, 0x3F3F3F3Fu},    // weight 64: 64 * 255 * 256 >> 16 = 63
        {0.5f, 0, 0x7F7F7F7Fu},     // 127.5 truncated
        {0.998f, 0, 0xFEFEFEFEu},   // weight round(255.49) = 255
        {5, -3, 0xFFFFFFFFu},       // clamped to the last column, the first row
        {0, 1, 0x10203040u},
        {0, 0.5f, 0x08101820u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleBilinear(px, 2, 1, 1, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(GalleryStrip, LensSourceRectangleIsClampedAndPixelForPixel) {
    // The focus is a fraction of the picture, and the rectangle is centred on it and then pushed
    // inside: 0.5 * 1000 - 220 = 280, while a focus of 1 stops at 1000 - 440 = 560.
    EXPECT_EQ(LensSourceRect({1000, 800}, {0, 0}, 440, 440), QRectF(0, 0, 440, 440));
    EXPECT_EQ(LensSourceRect({1000, 800}, {1, 1}, 440, 440), QRectF(560, 360, 440, 440));
    EXPECT_EQ(LensSourceRect({1000, 800}, {0.5, 0.5}, 440, 440), QRectF(280, 180, 440, 440));
    EXPECT_EQ(LensSourceRect({1001, 800}, {0.5, 0.5}, 440, 440).left(), 280);  // 280.5 rounds to even
    // A small picture is enlarged to cover the lens: 440 / 8.8 = 50 picture pixels a side.
    const QRectF small = LensSourceRect({100, 50}, {0.3, 0.9}, 440, 440);
    // 0.3 * 100 - 25 = 5 needs no clamping. Vertically 0.9 * 50 - 25 = 20 is pushed back to 0,
    // because the 50 source rows already span the full height.
    EXPECT_NEAR(small.left(), 5, 1e-9);
    EXPECT_NEAR(small.top(), 0, 1e-9);
    EXPECT_NEAR(small.width(), 50, 1e-9);
    EXPECT_NEAR(small.height(), 50, 1e-9);
}

TEST(GalleryStrip, LensIsTransparentBeyondItsRimAndRebuiltOnlyOnChange) {
    qltest::EnsureGuiApplication();
    // With a single colour, any point the lens samples inside the picture gives the same value, so
    // the checks do not depend on how it bends the image.
    const gfx::ImagePtr pic = Solid(1000, 800, 0xFF4080C0);
    TLens lens;
    const gfx::ImagePtr a = lens.Build(pic, {0.5, 0.5}, 440, 440);
    ASSERT_TRUE(a);
    const auto at = [&a](int x, int y) { return reinterpret_cast<const uint32_t*>(a->row(y))[x]; };
    EXPECT_EQ(at(220, 220), 0xFF4080C0u);
    EXPECT_NE(at(439, 220), 0u);             // on the axis: inside the lens
    EXPECT_NE(at(220 + 157, 220 + 157), 0u); // 0.505 of the size from the centre
    EXPECT_EQ(at(220 + 160, 220 + 160), 0u); // 0.514: transparent
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(lens.Builds(), 1);
    EXPECT_EQ(lens.Build(pic, {0.5, 0.5}, 440, 440), a);      // unchanged focus: no rebuild
    EXPECT_EQ(lens.Builds(), 1);
    lens.Build(pic, {0.0, 0.0}, 440, 440);
    lens.Build(pic, {0.0001, 0.0}, 440, 440);                 // the same clamped corner rectangle
    // Both focus points fall in the clamped corner, where 0.1 - 220 and 0 - 220 each become 0.
    // Only the first call builds, which makes two builds in all.
    EXPECT_EQ(lens.Builds(), 2);
    const gfx::ImagePtr corner = lens.Build(pic, {0.0, 0.0}, 440, 440);
    const auto c = [&corner](int x, int y) { return reinterpret_cast<const uint32_t*>(corner->row(y))[x]; };
    // This point lies 200 pixels above the lens centre, inside the rim, and still shows the
    // picture's colour because the source rectangle was pushed back into the picture.
    EXPECT_EQ(c(220, 20), 0xFF4080C0u);  // no empty space at the picture's corner
    EXPECT_EQ(c(20, 220), 0xFF4080C0u);
}

}  // namespace
