// The batch loop with asynchronous fakes: each stage starts on the completion of the one before,
// only ok runs are saved and recorded, failures are counted, a cancel stops after the current file,
// writes end in file order before the finish.
#include "app/doc/U_BatchLoop.h"
#include "core/U_UiThread.h"
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <map>

namespace {

using namespace batch;

// Runs a batch of file names through the loop with fake steps and records what happened in a log,
// a tally and write counts. For a file that goes well the loop calls Load, Process, PrepareSave
// and Record, and the write job may still be running when the next file starts. Load and Process
// report back through a done callback, at once or through the UI queue. A test calls SetUiThread
// and fills in the lists before Run, which starts the loop and handles queued calls until Finished
// has come.
struct Fake {
    QStringList files;
    std::map<QString, TBatchOutcome> outcome;  // default ok
    QStringList unloadable, unsavable, nothingToSave;
    QStringList log;                            // stages in the order they happened
    std::function<void(int)> onProcess;         // after the run of file i started
    std::shared_ptr<TBatchLoop> loop;
    bool finished = false;
    TBatchTally tally;
    QString current;
    std::atomic<int> writes{0};
    int submitted = 0, mostInFlight = 0;
    int writeMs = 3;

    TBatchSteps Steps() {
        TBatchSteps s;
        // Process and Record are not given a path and read current instead. That holds because the
        // next Load comes only after the file before has been through its stages.
        s.Load = [this](const QString& p, std::function<void(bool)> done) {
            current = p;
            log << "load " + p;
            const bool ok = !unloadable.contains(p);
            // SVG-like: the picture arrives later; others at once.
            if (p.endsWith(".svg")) QueueOnUi([done, ok] { done(ok); });
            else done(ok);
        };
        s.Process = [this](std::function<void(TBatchOutcome)> done) {
            log << "run " + current;
            // A file without an entry counts as Ok. Asking count first matters, since the map's
            // index operator would insert a value-initialised outcome for it.
            const TBatchOutcome o = outcome.count(current) ? outcome[current] : TBatchOutcome::Ok;
            const int index = int(files.indexOf(current));
            // The run ends on a worker, its end comes back through the queue.
            QThread* t = QThread::create([done, o] {
                QThread::msleep(2);
                QueueOnUi([done, o] { done(o); });
            });
            QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
            t->start();
            // The run's end has to come back through the UI queue, so a cancel made in this hook
            // falls while the file is still being processed.
            if (onProcess) onProcess(index);
        };
        s.PrepareSave = [this](const QString& p) -> TWriteJob {
            // Logged before the check for an empty job, so a file with nothing to save leaves a
            // save entry too.
            log << "save " + p;
            if (nothingToSave.contains(p)) return {};
            const bool fail = unsavable.contains(p);
            // Jobs handed out less jobs ended: the third one prepared when one has ended gives 3 -
            // 1 = 2. Files with nothing to save never get here.
            mostInFlight = std::max(mostInFlight, ++submitted - writes.load());
            return [this, fail]() -> QString {
                QThread::msleep(writeMs);
                // Failed writes are counted as well. An empty string means success, any other text
                // is the reason for the failure.
                ++writes;
                return fail ? QStringLiteral("disk full") : QString();
            };
        };
        s.Record = [this] { log << "history " + current; };
        s.SaveFailed = [this](const QString& p, const QString& why) { log << "failed " + p + ": " + why; };
        s.Finished = [this](const TBatchTally& t) {
            finished = true;
            tally = t;
            log << "finished";
        };
        return s;
    }
    void Run() {
        loop = TBatchLoop::Create(files, Steps());
        loop->Start();
        // A loop that never finishes fails here after 10 s. The assertion leaves only this method,
        // and the calling test goes on to its own checks.
        ASSERT_TRUE(ProcessQueuedUiCallsUntil([this] { return finished; }, 10000));
    }
};

// Names count from 1 while the index given to onProcess counts from 0, so index 3 is "/p/f4.png".
QStringList Files(int n, const char* ext = ".png") {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QStringLiteral("/p/f%1%2").arg(i).arg(QLatin1String(ext));
    return out;
}

TEST(BatchLoop, StagesInOrderAndEveryResultWritten) {
    SetUiThread();
    Fake f;
    // The first load completes inside the call, the second through the queue. The order of the
    // stages must be the same for both.
    f.files = {"/p/a.png", "/p/b.svg"};
    f.Run();
    EXPECT_EQ(f.log, QStringList({"load /p/a.png", "run /p/a.png", "save /p/a.png", "history /p/a.png", "load /p/b.svg",
                                  "run /p/b.svg", "save /p/b.svg", "history /p/b.svg", "finished"}));
    EXPECT_EQ(f.writes, 2);
    EXPECT_EQ(f.tally.Saved, 2);
    EXPECT_EQ(f.tally.GoneThrough, 2);
    EXPECT_EQ(f.tally.Failed, 0);
}

TEST(BatchLoop, CancelAtTheFourthFileOfTenWritesFour) {
    SetUiThread();
    Fake f;
    f.files = Files(10);
    f.onProcess = [&f](int i) {
        // The cancel comes during the fourth run, which is still completed, saved and counted.
        if (i == 3) f.loop->Cancel();
    };
    f.Run();
    EXPECT_EQ(f.writes, 4);
    EXPECT_EQ(f.tally.Saved, 4);
    EXPECT_EQ(f.tally.GoneThrough, 4);
    EXPECT_EQ(BatchCompleteMessage(f.tally), "Batch complete: 4 of 10 images processed.");
    EXPECT_FALSE(f.log.contains("load /p/f5.png"));
}

TEST(BatchLoop, FailuresSaveNothingAndAreCounted) {
    SetUiThread();
    Fake f;
    f.files = Files(6);
    f.unloadable = {"/p/f1.png"};
    f.outcome["/p/f2.png"] = TBatchOutcome::Failed;  // the effect failed
    f.nothingToSave = {"/p/f3.png"};                 // a script that left no picture
    f.unsavable = {"/p/f5.png"};
    f.Run();
    EXPECT_FALSE(f.log.contains("run /p/f1.png"));
    for (const char* p : {"save /p/f1.png", "save /p/f2.png", "history /p/f2.png", "history /p/f3.png"})
        EXPECT_FALSE(f.log.contains(QString::fromLatin1(p))) << p;
    EXPECT_TRUE(f.log.contains("failed /p/f5.png: disk full"));
    // Files 4 and 6 are saved. Files 1, 2, 3 and 5 fail at loading, processing, preparing and
    // writing, and all six count as gone through.
    EXPECT_EQ(f.tally.Saved, 2);
    EXPECT_EQ(f.tally.Failed, 4);
    EXPECT_EQ(f.tally.GoneThrough, 6);
    EXPECT_EQ(BatchCompleteMessage(f.tally), "Batch complete: 6 of 6 images processed.\n4 images could not be processed.");
}

TEST(BatchLoop, ACancelledRunIsNotSavedAndEndsTheBatch) {
    SetUiThread();
    Fake f;
    f.files = Files(5);
    f.outcome["/p/f2.png"] = TBatchOutcome::Cancelled;
    f.Run();
    EXPECT_EQ(f.tally.Saved, 1);
    // The cancelled second file counts as gone through, but neither as saved nor as failed.
    EXPECT_EQ(f.tally.GoneThrough, 2);
    EXPECT_EQ(f.tally.Failed, 0);
    EXPECT_FALSE(f.log.contains("save /p/f2.png"));
    EXPECT_FALSE(f.log.contains("load /p/f3.png"));
}

TEST(BatchLoop, ASlowWriterHoldsBackTheNextFiles) {
    SetUiThread();
    Fake f;
    f.files = Files(8);
    // A write of 25 ms against a run of about 2 ms lets the files get ahead of the writer, so the
    // limit on pending writes comes into play.
    f.writeMs = 25;
    f.Run();
    EXPECT_EQ(f.tally.Saved, 8);
    EXPECT_LE(f.mostInFlight, TBatchLoop::kMaxPendingWrites);
    EXPECT_GE(f.mostInFlight, 2);  // the writer did overlap the next file
}

TEST(BatchLoop, AnEmptyListFinishesAtOnce) {
    SetUiThread();
    Fake f;
    f.Run();
    // Without files no other step may be called, yet Finished must still come, or Run would wait
    // until its limit.
    EXPECT_EQ(f.log, QStringList({"finished"}));
}

}  // namespace
