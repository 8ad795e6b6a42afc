// The add-on window's transfer without the window: a fake fetch stands for the download.
#include "app/doc/U_AddOnTransfer.h"
#include "core/U_dictionary.h"
#include "tests/support/CoreApplication.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Checks the add-on transfer's states, texts and shutdown with a fetch function handed to its
// constructor. The fetch runs on a worker thread and calls a progress function, whose abort flag
// carries a cancel back to it. WaitEnd runs events on the test's thread until the transfer is no
// longer busy, so a test that starts a transfer calls App first. Values the fetch shares with the
// test are atomic.
QCoreApplication& App() { return qltest::CoreApp(); }

using TState = TAddOnTransfer::TState;

// Runs events until the transfer has ended (or 10 s passed).
TState WaitEnd(TAddOnTransfer& t) {
    QElapsedTimer clock;
    clock.start();
    while (t.Busy() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // After the time limit this is still the busy state, so a stuck transfer fails the caller's
    // comparison and does not hang the test.
    return t.State();
}

TEST(AddOnTransfer, MegabytesRoundHalvesToEven) {
    const qint64 MB = 1048576;
    // Halves go to the even neighbour: 0.5 MB gives 0, 1.5 gives 2 and 2.5 gives 2. One byte more
    // than half, 524289, already gives 1.
    struct Case {
        qint64 done;
        int mb;
    } cases[] = {{0, 0}, {MB / 2, 0}, {MB / 2 + 1, 1}, {3 * MB / 2, 2}, {5 * MB / 2, 2}, {29 * MB, 29}, {MB - 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(AddOnMegabytes(c.done), c.mb) << c.done;
    EXPECT_EQ(AddOnProgressText(5 * MB / 2, 29), QStringLiteral("Downloading: 2 of 29 MB"));
    // Numbers fill the marks from the left, and a mark without a number stays as it is.
    EXPECT_EQ(FormatCounts(QStringLiteral("a %d b %d c %d"), {1, 22}), QStringLiteral("a 1 b 22 c %d"));
}

TEST(AddOnTransfer, OfferedOnlyWithAddressAndDigest) {
    const QString digest(64, 'a');
    EXPECT_TRUE(AddOnBuiltIn(QStringLiteral("https://example.org/a.zip"), digest));
    EXPECT_FALSE(AddOnBuiltIn({}, digest));
    EXPECT_FALSE(AddOnBuiltIn(QStringLiteral("https://example.org/a.zip"), {}));
    // The digest's length counts too: 63 characters are refused where 64 pass.
    EXPECT_FALSE(AddOnBuiltIn(QStringLiteral("https://example.org/a.zip"), QString(63, 'a')));
}

TEST(AddOnTransfer, FailureCanBeRetriedAndSuccessEnds) {
    App();
    std::atomic<int> calls{0};
    TAddOnTransfer t([&](const TNetProgress& progress) {
        bool abort = false;
        progress(10, 100, abort);
        // The counter rises before the comparison, so the second attempt sees 2 and succeeds.
        return ++calls == 2;  // the first attempt fails
    });
    std::vector<TState> ends;
    t.OnFinished = [&](TState s) { ends.push_back(s); };
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "a second start while busy is ignored";
    EXPECT_EQ(WaitEnd(t), TState::Failed);
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(WaitEnd(t), TState::Installed);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ends, (std::vector<TState>{TState::Failed, TState::Installed}));
    EXPECT_TRUE(t.RequestClose());
}

TEST(AddOnTransfer, CloseIsRefusedWhileBusyAndCancelsAtTheNextReport) {
    App();
    std::atomic<bool> release{false};
    std::atomic<int> reportsAfterCancel{0};
    std::atomic<bool> aborted{false}, holding{false};
    TAddOnTransfer t([&](const TNetProgress& progress) {
        // Report 0 goes through freely. At i == 1 the worker raises holding and waits, so the
        // request to close falls between two reports.
        for (int i = 0; i < 10000; ++i) {
            bool abort = false;
            if (i == 1) holding = true;
            while (!release && i == 1) QThread::msleep(1);  // holds until the test asked to close
            progress(i * 1000, 0, abort);
            if (release) ++reportsAfterCancel;
            if (abort) {
                aborted = true;
                return false;
            }
        }
        return true;
    });
    t.ReportIntervalMs = 0;
    std::vector<qint64> shown;
    t.OnProgress = [&](qint64 done, qint64) { shown.push_back(done); };
    ASSERT_TRUE(t.Start());
    while (!holding) QThread::msleep(1);
    EXPECT_FALSE(t.RequestClose()) << "no closing while the worker runs";
    EXPECT_EQ(t.State(), TState::Cancelling);
    // Released only after the request. The other way round, the worker could run on and more than
    // one report would be counted.
    release = true;
    EXPECT_EQ(WaitEnd(t), TState::Cancelled);
    EXPECT_TRUE(aborted);
    // Report 0 came before the release and is not counted; report 1 is, and it brings the abort.
    EXPECT_EQ(reportsAfterCancel, 1) << "the abort came with the first report after the request";
    EXPECT_TRUE(t.RequestClose());
}

TEST(AddOnTransfer, DestroyingWaitsForTheWorker) {
    App();
    std::atomic<bool> finished{false};
    {
        // This fetch ends only when told to abort, so the destructor must both ask for that and
        // wait. The finished flag is declared outside the block, so it outlives the worker and can
        // be read afterwards.
        TAddOnTransfer t([&](const TNetProgress& progress) {
            bool abort = false;
            while (!abort) {
                QThread::msleep(1);
                progress(0, 0, abort);
            }
            finished = true;
            return false;
        });
        t.Start();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
