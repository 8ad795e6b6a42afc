/*
 * Drives the image history on a single thread, so that each interleaving of saves, encoders and
 * commits is chosen by the test. Save hands an encoder task to the held list, running that task
 * queues a commit on the fake user-interface queue, and draining the queue lets commits enter the
 * ring in save order. Flush and Undo go through processUiCalls, which does both steps at once, so
 * a test may call them with tasks still held. Later tests replace single hooks of the environment
 * to force failures, small budgets or destruction with work outstanding, then read back snapshots
 * and decoded pictures.
 */
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_ImageHelpers.h"
#include "tests/core/ImageHistoryTestEnv.h"
#include <gtest/gtest.h>

using qltest::CentreIs;
using qltest::Solid;

namespace {

// Opaque ARGB values whose channels lie far apart, so that CentreIs, with its tolerance of 6,
// cannot take one for another after JPEG loss. Red and grey, the closest in the red channel, still
// differ there by 200 - 128 = 72.
constexpr QRgb kRed = 0xFFC81E1E, kGreen = 0xFF1EB41E, kBlue = 0xFF1E1EC8, kGrey = 0xFF808080;

// Recognises the codec by its leading signature bytes, because the snapshot's data is inspected
// here without decoding it.
bool IsPng(const QByteArray& b) { return b.startsWith("\x89PNG"); }
bool IsJpeg(const QByteArray& b) { return b.startsWith("\xFF\xD8"); }

// Everything runs on the test's thread: encoder tasks wait until the test (or a Flush) runs them,
// and queued calls run when the fake user-interface queue is drained.
class HistoryTest : public ::testing::Test {
protected:
    // Leaves encode unset, so the real codecs run unless a test supplies its own. The hooks
    // capture the fixture by pointer and may be copied into any history that lives no longer than
    // the fixture.
    THistoryEnv Env() {
        THistoryEnv env;
        env.postToUi = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
        env.processUiCalls = [this] {
            // The held tasks must run before the drain, since running them is what queues their
            // commits. In the other order one pass would leave those commits waiting and the
            // history would still have pending saves.
            encoders.RunAll();
            ui.Drain();
        };
        // The test's thread plays the user-interface thread, so the history may flush directly,
        // also from its destructor.
        env.onUiThread = [] { return true; };
        env.runEncoder = [this](std::function<void()> t) { encoders.Add(std::move(t)); };
        env.currentEffect = [this](int& e, TEffectParams& p) { effects.Current(e, p); };
        env.restoreEffect = [this](int e, const TEffectParams& p) {
            restoredEffect = e;
            restoredParams = p;
        };
        return env;
    }
    // Replaces the history SetUp made, for tests that need altered hooks. The environment is
    // handed over at construction, so changes have to be made before this call.
    void Make(THistoryEnv env) { h = std::make_unique<TImageHistory>(std::move(env)); }
    void SetUp() override { Make(Env()); }

    qltest::FakeUi ui;
    qltest::HeldEncoders encoders;
    qltest::EffectCounter effects;
    // A value the effect counter never hands out, since it starts at 1 and climbs; a restore that
    // did not happen therefore shows.
    int restoredEffect = -99;
    TEffectParams restoredParams{};
    // Declared last so that it is destroyed first: a destructor that flushes pending saves still
    // needs the queue, the held encoders and the counter above.
    std::unique_ptr<TImageHistory> h;
};

// Runs the tasks in the order third, first, second and checks the count after each drain: 0, then
// 1, then 3. The last step commits two at once, because the third was encoded already and waited
// only for the second.
TEST_F(HistoryTest, EncodersFinishingOutOfOrderCommitInSaveOrder) {
    auto src = Solid(32, 24, kGrey);
    h->Save(Solid(32, 24, kRed), src);
    h->Save(Solid(32, 24, kGreen), src);
    h->Save(Solid(32, 24, kBlue), src);
    ASSERT_EQ(encoders.size(), 3);
    EXPECT_EQ(h->PendingSaves(), 3);

    encoders.Run(2);
    ui.Drain();
    EXPECT_EQ(h->Count(), 0);  // the third waits for the first two
    encoders.Run(0);
    ui.Drain();
    EXPECT_EQ(h->Count(), 1);
    encoders.Run(1);
    ui.Drain();
    ASSERT_EQ(h->Count(), 3);
    EXPECT_EQ(h->PendingSaves(), 0);
    // Effect numbers are taken in save order, so slot i must hold i + 1 however the encoders
    // finished.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h->SnapshotAt(i).Effect, i + 1);
    EXPECT_TRUE(CentreIs(DecodeToRaster(h->SnapshotAt(2).DisplayData), kBlue));
}

// A missing display picture refuses the whole save, while a missing source is accepted.
TEST_F(HistoryTest, SaveWithoutDisplayStartsNothing) {
    int events = 0;
    h->SetOnImageSaved([&](const gfx::ImagePtr&, const gfx::ImagePtr&, bool) { ++events; });
    h->Save(nullptr, Solid(8, 8, kGrey));
    EXPECT_EQ(encoders.size(), 0);
    EXPECT_EQ(h->PendingSaves(), 0);
    EXPECT_EQ(events, 0);
    h->Save(Solid(8, 8, kRed), nullptr);
    // The event comes from Save itself: the encoder task is still held at this point and nothing
    // has been committed.
    EXPECT_EQ(events, 1);
    h->Flush();
    EXPECT_EQ(h->SnapshotAt(0).Effect, 1);  // the refused save took no effect record either
}

// The saves carry effects 1 to 101 and the ring holds 100, so effect 1 drops out, slot 0 holds
// effect 2 and slot 99 holds effect 101. Indexes count from the oldest snapshot present, and the
// cursor stands on the newest.
TEST_F(HistoryTest, HundredAndOneSavesKeepTheNewestHundred) {
    auto src = Solid(16, 16, kGrey);
    for (int i = 0; i < 101; ++i) h->Save(Solid(16, 16, qRgb(i, 255 - i, 40)), src);
    h->Flush();
    EXPECT_EQ(h->Count(), 100);
    EXPECT_EQ(h->SnapshotAt(0).Effect, 2);
    EXPECT_EQ(h->SnapshotAt(99).Effect, 101);
    EXPECT_EQ(h->CursorPosition(), 99);
}

// The flag of the saved event tells whether the source differs from that of the save before. Only
// such a save stores source bytes; the one in between has empty SourceData, and undo to it must
// find its source in an earlier slot.
TEST_F(HistoryTest, SharedSourceIsStoredOnce) {
    std::vector<bool> changes;
    h->SetOnImageSaved([&](const gfx::ImagePtr&, const gfx::ImagePtr&, bool c) { changes.push_back(c); });
    auto src = Solid(20, 20, kGrey);
    h->Save(Solid(20, 20, kRed), src);
    h->Save(Solid(20, 20, kGreen), src);
    h->Save(Solid(20, 20, kBlue), Solid(20, 20, kGreen));
    h->Flush();
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(h->Count(), 3);
    EXPECT_EQ(h->SnapshotAt(0).SnapshotType, TSnapshotType::stSourceChange);
    EXPECT_EQ(h->SnapshotAt(1).SnapshotType, TSnapshotType::stEffectChange);
    EXPECT_TRUE(h->SnapshotAt(1).SourceData.isEmpty());
    EXPECT_EQ(h->SnapshotAt(2).SnapshotType, TSnapshotType::stSourceChange);

    gfx::ImagePtr d, s, s2;
    // The cursor moves from slot 2 to slot 1, whose display is green and whose grey source is held
    // by slot 0.
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kGreen));
    EXPECT_TRUE(CentreIs(s, kGrey));
    ASSERT_TRUE(h->Undo(d, s2));
    EXPECT_TRUE(CentreIs(d, kRed));
    // Compares the pointers, not the pixels: both slots must hand out the same decoded object.
    EXPECT_EQ(s2, s);  // one source, decoded once
}

// Checks both sides of the limit, with 9 translucent pixels still giving JPEG and 10 giving PNG.
// The codec choice has to agree with HasTransparency, as JPEG cannot carry alpha.
TEST(HistoryEncoding, TransparencyThresholdPicksPngOrJpeg) {
    // 100 x 100 pixels: the threshold is 10 pixels that are not fully opaque.
    struct Case { int translucent; bool png; };
    for (Case c : {Case{0, false}, Case{1, false}, Case{9, false}, Case{10, true}, Case{11, true}}) {
        QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor::fromRgba(kRed));
        // The steps 7 and 13 spread the pixels without repeating one: for i up to 10 the column
        // runs 0, 7, 14 to 70. Exactly the stated number of pixels is therefore translucent, which
        // the cases next to the threshold depend on.
        for (int i = 0; i < c.translucent; ++i) img.setPixelColor(i * 7 % 100, i * 13 % 100, QColor(0, 0, 0, 128));
        auto pic = gfx::Image::FromQImage(img);
        SCOPED_TRACE(c.translucent);
        EXPECT_EQ(HasTransparency(*pic), c.png);
        QByteArray bytes = EncodeHistoryImage(pic, 92);
        EXPECT_EQ(IsPng(bytes), c.png);
        EXPECT_EQ(IsJpeg(bytes), !c.png);
    }
    // Below 1000 pixels one translucent pixel is enough.
    QImage small(10, 10, QImage::Format_ARGB32_Premultiplied);
    small.fill(QColor::fromRgba(kRed));
    small.setPixelColor(3, 3, QColor(0, 0, 0, 0));
    EXPECT_TRUE(HasTransparency(*gfx::Image::FromQImage(small)));
    // A null picture yields empty bytes, the same result the history takes as a failed encoding.
    EXPECT_TRUE(EncodeHistoryImage(nullptr, 92).isEmpty());
}

// Alpha 0x80 on every pixel puts the second picture far above the threshold, so it is kept as PNG.
// Undo goes from slot 2 to slot 1 and must return the alpha along with the colour.
TEST_F(HistoryTest, TranslucentPictureComesBackWithItsAlpha) {
    auto src = Solid(40, 30, kGrey);
    h->Save(src, src);
    h->Save(Solid(40, 30, 0x80204080), src);
    h->Save(Solid(40, 30, kRed), src);
    h->Flush();
    EXPECT_TRUE(IsPng(h->SnapshotAt(1).DisplayData));
    EXPECT_TRUE(IsJpeg(h->SnapshotAt(2).DisplayData));
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, 0x80204080));
}

// Four saves put the cursor at 3 and two undos bring it to 1, the green one. The next save removes
// slots 2 and 3 and takes index 2, so three snapshots remain. Its effect is 5, because dropped
// snapshots do not give their numbers back.
TEST_F(HistoryTest, NewSaveAfterUndoDropsTheRedoBranch) {
    auto src = Solid(16, 16, kGrey);
    for (QRgb c : {kRed, kGreen, kBlue, kGrey}) h->Save(Solid(16, 16, c), src);
    gfx::ImagePtr d, s;
    // All four saves are still held here, so Undo has to bring them into the ring before it can
    // step back.
    ASSERT_TRUE(h->Undo(d, s));
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kGreen));
    EXPECT_TRUE(h->CanRedo());
    h->Save(Solid(16, 16, 0xFF00FFFF), src);
    h->Flush();
    EXPECT_EQ(h->Count(), 3);
    EXPECT_FALSE(h->CanRedo());
    EXPECT_EQ(h->SnapshotAt(2).Effect, 5);
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kGreen));
    ASSERT_TRUE(h->Redo(d, s));
    EXPECT_TRUE(CentreIs(d, 0xFF00FFFF));
}

// CanUndo says whether an older snapshot exists, but Undo succeeds more often than that: with two
// snapshots and the cursor at 0 it returns true and hands out the oldest again. With a single
// snapshot it returns false. Redo behaves likewise at the newest end.
TEST_F(HistoryTest, UndoAtTheOldestRestoresItAgain) {
    auto src = Solid(16, 16, kGrey);
    h->Save(Solid(16, 16, kRed), src);
    gfx::ImagePtr d, s;
    h->Flush();
    EXPECT_FALSE(h->CanUndo());
    EXPECT_FALSE(h->Undo(d, s));  // one snapshot: nothing to go back to
    h->Save(Solid(16, 16, kGreen), src);
    h->Flush();
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_FALSE(h->CanUndo());
    EXPECT_TRUE(h->CanRedo());
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kRed));
    EXPECT_EQ(h->CursorPosition(), 0);
    ASSERT_TRUE(h->Redo(d, s));
    ASSERT_TRUE(h->Redo(d, s));  // at the newest: the newest again
    EXPECT_TRUE(CentreIs(d, kGreen));
    EXPECT_FALSE(h->CanRedo());
}

// The counter gives effect n the parameters n to n + 4, so effect 2 must come back with 2, 3, 4,
// 5, 6. A number paired with the parameters of a neighbouring snapshot would be noticed.
TEST_F(HistoryTest, UndoAndRedoRestoreEffectAndParameters) {
    auto src = Solid(16, 16, kGrey);
    for (int i = 0; i < 3; ++i) h->Save(Solid(16, 16, kRed), src);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_EQ(restoredEffect, 2);
    EXPECT_EQ(restoredParams, (TEffectParams{2, 3, 4, 5, 6}));
    EXPECT_EQ(h->LastRestoredEffect(), 2);
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_EQ(restoredEffect, 1);
    ASSERT_TRUE(h->Redo(d, s));
    EXPECT_EQ(restoredEffect, 2);
    EXPECT_EQ(h->LastRestoredEffectParams(), (TEffectParams{2, 3, 4, 5, 6}));
}

// Without hooks the history reads and restores the runner's last effect and the picture rectangles.
TEST_F(HistoryTest, DefaultWiringUsesTheRunnerAndThePictureRectangles) {
    // The runner's last effect and the remembered rectangles outlive a test, so both are cleared
    // here and again at the end, to keep this test and its neighbours independent.
    ResetEffectEngineForTesting();
    ClearPictureRectsForTesting();
    THistoryEnv env = Env();
    // An empty hook selects the default wiring; the thread and encoder hooks from Env stay, so the
    // test still controls the timing.
    env.currentEffect = nullptr;
    env.restoreEffect = nullptr;
    Make(std::move(env));
    auto src = Solid(30, 20, kGrey);
    auto framed = Solid(30, 20, kRed);
    // Rectangle and effect have to be in place before Save, which records them together with the
    // picture.
    RememberPictureRect(framed, QRect(3, 2, 24, 16));
    RememberLastEffect(412, 1, 2, 3, 4, 5);
    h->Save(framed, src);
    // Overwrites the runner's state, so that 412 after the undo can only have come from the
    // snapshot.
    RememberLastEffect(300, 9, 9, 9, 9, 9);
    h->Save(Solid(30, 20, kGreen), src);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_EQ(LastEffectNumber(), 412);
    EXPECT_EQ(LastEffectParams(), (TEffectParams{1, 2, 3, 4, 5}));
    // The undone picture is a newly decoded object, so the rectangle must have been registered
    // again for it.
    EXPECT_EQ(PictureRectFor(d), QRect(3, 2, 24, 16));
    ResetEffectEngineForTesting();
    ClearPictureRectsForTesting();
}

// With one pending save there is nothing older to return to; with two there is, although the ring
// itself is still empty. Counting only committed snapshots would keep undo disabled until the
// encoders had finished.
TEST_F(HistoryTest, CanUndoCountsPendingSaves) {
    auto src = Solid(16, 16, kGrey);
    h->Save(Solid(16, 16, kRed), src);
    EXPECT_FALSE(h->CanUndo());
    h->Save(Solid(16, 16, kGreen), src);
    EXPECT_EQ(h->Count(), 0);
    EXPECT_TRUE(h->CanUndo());
    EXPECT_FALSE(h->CanRedo());
}

// Clear must also forget which source was stored last. Otherwise the next save with the same
// source would count as an effect change and point to bytes that no longer exist.
TEST_F(HistoryTest, ClearEmptiesTheRingAndTheNextSaveStoresItsSource) {
    auto src = Solid(16, 16, kGrey);
    h->Save(Solid(16, 16, kRed), src);
    h->Save(Solid(16, 16, kGreen), src);
    h->Flush();
    EXPECT_GT(h->MemoryUsedBytes(), 0u);
    h->Clear();
    EXPECT_EQ(h->MemoryUsedBytes(), 0u);
    EXPECT_EQ(h->Count(), 0);
    gfx::ImagePtr d, s;
    EXPECT_FALSE(h->Undo(d, s));
    h->Save(Solid(16, 16, kBlue), src);
    h->Flush();
    EXPECT_EQ(h->SnapshotAt(0).SnapshotType, TSnapshotType::stSourceChange);
}

// When the oldest snapshot holding a source leaves the ring, that source stays for the snapshots
// sharing it; undo to them must not start effects from an effect result.
TEST_F(HistoryTest, SourceSurvivesWhenItsSlotLeavesTheRing) {
    struct Case { const char* name; int saves; uint64_t budget; };
    // A budget of 2 to the power 40 bytes is out of reach, so only the ring size drops snapshots
    // in the first case. A budget of 0 makes every snapshot too large, so the second case drops on
    // each commit.
    for (Case c : {Case{"ring wraps", 105, uint64_t(1) << 40}, Case{"byte budget", 30, 0}}) {
        SCOPED_TRACE(c.name);
        THistoryEnv env = Env();
        env.encodedBudgetBytes = c.budget;
        Make(std::move(env));
        auto src = Solid(24, 24, kBlue);
        // The source bytes belong to this first slot, which is among those dropped in both cases:
        // 105 saves leave 100, so the oldest 5 go.
        h->Save(src, src);  // opened picture
        for (int i = 1; i < c.saves; ++i) h->Save(Solid(24, 24, kRed), src);
        h->Flush();
        if (c.budget == 0) {
            EXPECT_EQ(h->Count(), 1);  // never drops the newest
            h->Save(Solid(24, 24, kGreen), src);
            h->Flush();
            EXPECT_EQ(h->Count(), 1);
            // The one remaining slot has taken over the source, hence its type, although its save
            // came with an unchanged source.
            EXPECT_EQ(h->SnapshotAt(0).SnapshotType, TSnapshotType::stSourceChange);
            continue;
        }
        ASSERT_EQ(h->Count(), 100);
        EXPECT_EQ(h->SnapshotAt(0).SnapshotType, TSnapshotType::stSourceChange);
        gfx::ImagePtr d, s;
        while (h->CanUndo()) ASSERT_TRUE(h->Undo(d, s));
        // The loop ended at the oldest slot. Display and source have different colours here, so
        // returning the effect result as the source would fail the next check.
        EXPECT_TRUE(CentreIs(d, kRed));
        EXPECT_TRUE(CentreIs(s, kBlue));
    }
}

// Encoded sizes depend on the codec, so the budget is measured instead of fixed: two snapshots
// with their shared source are stored first, and the second history gets a quarter more. If the
// two took 1000 bytes, the limit would be 1250.
TEST_F(HistoryTest, ByteBudgetDropsOldestFirst) {
    auto src = Solid(24, 24, kBlue);
    h->Save(src, src);
    h->Save(Solid(24, 24, kRed), src);
    h->Flush();
    const uint64_t two = h->MemoryUsedBytes();
    THistoryEnv env = Env();
    env.encodedBudgetBytes = two + two / 4;
    Make(std::move(env));
    h->Save(src, src);
    for (QRgb c : {kRed, kGreen, kGrey}) h->Save(Solid(24, 24, c), src);
    h->Flush();
    EXPECT_LE(h->MemoryUsedBytes(), two + two / 4);
    ASSERT_GE(h->Count(), 2);
    // Drops come from the old end, so the grey picture saved last must still be the newest.
    EXPECT_TRUE(CentreIs(DecodeToRaster(h->SnapshotAt(h->Count() - 1).DisplayData), kGrey));
    gfx::ImagePtr d, s;
    while (h->CanUndo()) ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(s, kBlue));
}

// A cached source belongs to a slot, not to a ring index that a later snapshot reuses.
TEST_F(HistoryTest, CachedSourceFollowsItsSlotAcrossTheWrap) {
    // Fills the ring with 2 + 98 snapshots, then overwrites its first place with the 101st. A
    // source cached under the bare ring index would then come back blue instead of grey.
    auto a = Solid(16, 16, kBlue);
    h->Save(Solid(16, 16, kRed), a);
    h->Save(Solid(16, 16, kRed), a);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));  // caches source a
    // Back to the newest before saving again. With the cursor left at 0, the next save would drop
    // slot 1, the later saves would end at exactly 100 and the ring would never wrap.
    ASSERT_TRUE(h->Redo(d, s));
    auto b = Solid(16, 16, kGreen);
    for (int i = 0; i < 98; ++i) h->Save(Solid(16, 16, kRed), b);  // fills the ring
    h->Save(Solid(16, 16, kGrey), Solid(16, 16, kGrey));  // lands in the first ring slot
    h->Flush();
    ASSERT_EQ(h->Count(), 100);
    ASSERT_TRUE(h->Redo(d, s));  // at the newest: restores it again
    EXPECT_TRUE(CentreIs(d, kGrey));
    EXPECT_TRUE(CentreIs(s, kGrey));
}

// After undo, a save with a source that only the dropped redo branch held must store that source.
TEST_F(HistoryTest, SourceOfDroppedBranchIsStoredAgain) {
    auto a = Solid(16, 16, kBlue), b = Solid(16, 16, kGreen);
    // Slots 0 and 1 share source a, and slot 2 alone holds b. Two undos put the cursor at 0, so
    // the next save drops slots 1 and 2 and with them the only bytes of b.
    h->Save(Solid(16, 16, kRed), a);
    h->Save(Solid(16, 16, kRed), a);
    h->Save(b, b);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    ASSERT_TRUE(h->Undo(d, s));
    h->Save(Solid(16, 16, kGrey), b);  // e.g. a gallery picture set as source again
    h->Flush();
    ASSERT_EQ(h->Count(), 2);
    EXPECT_EQ(h->SnapshotAt(1).SnapshotType, TSnapshotType::stSourceChange);
    // Going back and forward again makes the history decode slot 1 from its own stored data.
    ASSERT_TRUE(h->Undo(d, s));
    ASSERT_TRUE(h->Redo(d, s));
    EXPECT_TRUE(CentreIs(s, kGreen));
}

// When source and display are one object, a flag replaces a second copy of the bytes, and undo
// returns one picture for both. It differs from p because it was decoded from the encoded data.
TEST_F(HistoryTest, SourceThatIsTheDisplayComesBackAsOnePicture) {
    auto p = Solid(16, 16, kBlue);
    h->Save(p, p);
    h->Save(Solid(16, 16, kRed), p);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(h->SnapshotAt(0).SourceIsDisplay);
    EXPECT_EQ(d, s);
    EXPECT_NE(d, p);
}

TEST_F(HistoryTest, VectorStampIsTheOneAtSaveTime) {
    // The next run empties the vector document before the encoders finish: the snapshot keeps the
    // stamp its picture had when it was saved.
    auto vec = Solid(30, 20, kRed);
    // The hook reads this variable by reference, so a stamp asked for at commit time would find 0
    // instead of 7.
    int stamp = 7;
    THistoryEnv env = Env();
    env.vectorStamp = [&](const gfx::ImagePtr& p) { return p == vec ? stamp : 0; };
    Make(std::move(env));
    h->Save(vec, Solid(30, 20, kGrey));
    // The encoder task of the first save is still held when the stamp changes; it runs only inside
    // Undo below.
    stamp = 0;
    h->Save(Solid(30, 20, kGreen), nullptr);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_EQ(h->LastRestoredVectStamp(), 7);
}

// Only the first snapshot has a mask, a stamp and an inner rectangle. Undo must deliver all three,
// and Redo to the second must reset mask and stamp, so that nothing from the first clings to the
// green picture.
TEST_F(HistoryTest, MaskVectorStampAndPictureRectTravelWithTheSnapshot) {
    auto vec = Solid(30, 20, kRed);
    const QRect inner(5, 4, 20, 12);
    std::vector<QRect> remembered;
    THistoryEnv env = Env();
    env.vectorStamp = [&](const gfx::ImagePtr& p) { return p == vec ? 7 : 0; };
    // Other pictures report their full bounds, which stands for having no special rectangle.
    env.pictureRect = [&](const gfx::ImagePtr& p) { return p == vec ? inner : p->bounds(); };
    env.rememberPictureRect = [&](const gfx::ImagePtr& p, const QRect& r) {
        ASSERT_TRUE(p);
        remembered.push_back(r);
    };
    Make(std::move(env));
    auto src = Solid(30, 20, kGrey);
    auto mask = Solid(30, 20, 0x80FFFFFF);
    h->Save(vec, src, mask);
    h->Save(Solid(30, 20, kGreen), src);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_EQ(h->LastRestoredVectStamp(), 7);
    ASSERT_TRUE(h->LastRestoredEraserMask());
    EXPECT_TRUE(CentreIs(h->LastRestoredEraserMask(), 0x80FFFFFF));
    EXPECT_EQ(remembered, std::vector<QRect>{inner});
    ASSERT_TRUE(h->Redo(d, s));
    EXPECT_EQ(h->LastRestoredVectStamp(), 0);
    EXPECT_FALSE(h->LastRestoredEraserMask());
    // The second snapshot's rectangle equals its bounds, so Redo has nothing to remember and the
    // count stays at 1.
    EXPECT_EQ(remembered.size(), 1u);
}

TEST_F(HistoryTest, EncodingFailures) {
    // The worker's encoder fails once per picture: the commit encodes again and stores it.
    int calls = 0;
    const bool failFirst = true;
    bool alwaysFail = false;
    THistoryEnv env = Env();
    // The return type is spelled out because the empty braces below give the compiler nothing to
    // deduce it from.
    env.encode = [&](const gfx::ImagePtr& p, int q) -> QByteArray {
        ++calls;
        // An exception must count as a failed encoding like an empty result; if it left the task,
        // it would pass through Flush and end the test.
        if (alwaysFail) throw std::runtime_error("codec");
        if (failFirst && calls == 1) return {};
        return EncodeHistoryImage(p, q);
    };
    Make(std::move(env));
    auto src = Solid(16, 16, kGrey);
    h->Save(Solid(16, 16, kRed), src);
    h->Flush();
    ASSERT_EQ(h->Count(), 1);
    EXPECT_FALSE(h->SnapshotAt(0).DisplayData.isEmpty());

    // A picture that cannot be encoded at all is not stored, but the save was announced.
    alwaysFail = true;
    int events = 0;
    // Set after the first save, so the single event counted belongs to the picture that fails.
    h->SetOnImageSaved([&](const gfx::ImagePtr&, const gfx::ImagePtr&, bool) { ++events; });
    h->Save(Solid(16, 16, kGreen), src);
    h->Flush();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(h->Count(), 1);
    // A save that fails for good still has to leave the pending list, since later commits wait for
    // the ones before them.
    EXPECT_EQ(h->PendingSaves(), 0);
}

TEST_F(HistoryTest, UndecodableSlotMovesTheCursorButRestoresNothing) {
    THistoryEnv env = Env();
    int n = 0;
    // The bytes are not empty, so the commit accepts them as a success and the damage appears only
    // on decoding.
    env.encode = [&](const gfx::ImagePtr& p, int q) { return ++n == 3 ? QByteArray("garbage") : EncodeHistoryImage(p, q); };
    Make(std::move(env));
    auto src = Solid(16, 16, kGrey);
    h->Save(Solid(16, 16, kRed), src);    // display 1, source 2
    h->Save(Solid(16, 16, kGreen), src);  // display 3: garbage
    h->Save(Solid(16, 16, kBlue), src);
    gfx::ImagePtr d, s;
    // The cursor goes from 2 to 1 although the call fails. If it stayed, each further undo would
    // meet the same bad slot and the red picture behind it could not be reached.
    EXPECT_FALSE(h->Undo(d, s));
    EXPECT_FALSE(d);
    EXPECT_EQ(h->CursorPosition(), 1);
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kRed));
}

// Pictures waiting for a busy encoder are bounded: the oldest waiting save is dropped, its source
// duty passes to the next save of the same source, and the newest save always stays.
TEST_F(HistoryTest, WaitingBudgetDropsOldestWaitingSave) {
    // Everything shares one thread here, so this flag marks whether an encode happens inside an
    // encoder task or directly in a commit.
    bool inEncoder = false;
    int encodesOnUi = 0;
    THistoryEnv env = Env();
    env.runEncoder = [&](std::function<void()> t) {
        encoders.Add([&inEncoder, t = std::move(t)] {
            inEncoder = true;
            t();
            inEncoder = false;
        });
    };
    env.encode = [&](const gfx::ImagePtr& p, int q) {
        encodesOnUi += !inEncoder;
        return EncodeHistoryImage(p, q);
    };
    // One picture takes 20 * 20 * 4 = 1600 bytes, which makes the budget 4800. The saves bring the
    // total to 3200, then 4800, which is still allowed, then 6400; dropping the first display
    // returns it to 4800, as the shared source stays with the second save.
    const uint64_t picture = 20 * 20 * 4;
    env.waitingBudgetBytes = 3 * picture;
    Make(std::move(env));
    int events = 0;
    h->SetOnImageSaved([&](const gfx::ImagePtr&, const gfx::ImagePtr&, bool) { ++events; });

    auto src = Solid(20, 20, kBlue);
    h->Save(Solid(20, 20, kRed), src);    // display + source: 2 pictures
    EXPECT_EQ(h->WaitingBytes(), 2 * picture);
    h->Save(Solid(20, 20, kGreen), src);  // 3 pictures
    h->Save(Solid(20, 20, kGrey), src);   // 4: the first is dropped, the second takes its source
    EXPECT_EQ(h->WaitingBytes(), 3 * picture);
    EXPECT_EQ(events, 3);
    // The dropped save keeps its place in the commit order and counts as pending until Flush
    // passes over it.
    EXPECT_EQ(h->PendingSaves(), 3);
    h->Flush();
    EXPECT_EQ(h->PendingSaves(), 0);
    EXPECT_EQ(h->WaitingBytes(), 0u);
    ASSERT_EQ(h->Count(), 2);
    EXPECT_EQ(h->SnapshotAt(0).SnapshotType, TSnapshotType::stSourceChange);
    // The source that moved to the second save must be encoded by that save's own task and not
    // left for the commit.
    EXPECT_EQ(encodesOnUi, 0);
    gfx::ImagePtr d, s;
    ASSERT_TRUE(h->Undo(d, s));
    EXPECT_TRUE(CentreIs(d, kGreen));
    EXPECT_TRUE(CentreIs(s, kBlue));
}

// Four references to one picture cost its 1600 bytes once, and the bytes are released only when
// the last save using it is done.
TEST_F(HistoryTest, WaitingPicturesAreCountedOnce) {
    auto p = Solid(20, 20, kRed);
    h->Save(p, p);
    h->Save(p, p);
    EXPECT_EQ(h->WaitingBytes(), 20u * 20 * 4);
    h->Flush();
    EXPECT_EQ(h->WaitingBytes(), 0u);
    EXPECT_EQ(h->Count(), 2);
}

TEST_F(HistoryTest, QueuedCommitsAfterDestructionAreIgnored) {
    THistoryEnv env = Env();
    env.onUiThread = [] { return false; };  // the destructor cannot flush
    Make(std::move(env));
    h->Save(Solid(8, 8, kRed), nullptr);
    // The commit now sits in the fake queue and outlives the history it was meant for.
    encoders.RunAll();  // its commit is now queued
    h.reset();
    // Reaching the end is the check: the queued call must notice that its history is gone and do
    // nothing.
    ui.Drain();
    SUCCEED();
}

// Bad input gives a null picture instead of an exception. A copy has the same pixels under a new
// identity, which matters because stamps and rectangles are looked up by picture.
TEST(HistoryRaster, DecodeAndCopy) {
    EXPECT_FALSE(DecodeToRaster(QByteArray()));
    EXPECT_FALSE(DecodeToRaster(QByteArray("not a picture")));
    EXPECT_FALSE(CopyToRaster(nullptr));
    auto p = Solid(9, 7, 0x80402010);
    auto c = CopyToRaster(p);
    ASSERT_TRUE(c);
    EXPECT_NE(c->uniqueId(), p->uniqueId());
    EXPECT_EQ(c->qimage(), p->qimage());
    // With 9 * 7 = 63 pixels, all translucent, the encoder chooses PNG, so alpha survives the
    // round trip.
    auto back = DecodeToRaster(EncodeHistoryImage(p, 92));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->qimage().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(CentreIs(back, 0x80402010));  // PNG keeps the translucency
}

}  // namespace
