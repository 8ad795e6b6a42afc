#pragma once
// The batch's loop without a window: per file load, process, save, history entry, next, each
// stage started by the completion of the one before (no polling). Encoding and writing run on the
// batch's own writer thread, one file after the other, so they overlap the next file's load and
// run while messages and counts stay in file order. Everything but the write jobs runs on the
// user-interface thread; completions may arrive at once or later.
#include "app/doc/U_BatchRules.h"
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace batch {

// A write job: runs on the writer thread; empty on success, else the reason.
using TWriteJob = std::function<QString()>;

struct TBatchSteps {
    // Makes the file the current picture; done(loaded) once it is in (or could not be read).
    std::function<void(const QString& path, std::function<void(bool loaded)> done)> Load;
    // Optional: the file after the current one, to read ahead while the current one runs.
    std::function<void(const QString& path)> Prefetch;
    // Runs the effect or the script on the loaded picture; done(outcome) when the run has ended.
    std::function<void(std::function<void(TBatchOutcome)> done)> Process;
    // After an ok run: takes the result and its name for the source and returns the write job;
    // a null job means there was nothing to save (counted as failed).
    std::function<TWriteJob(const QString& path)> PrepareSave;
    // After the save was handed over: the result goes into the undo history.
    std::function<void()> Record;
    // "Processing image %d of %d...": index is 0-based.
    std::function<void(int index, int count)> Progress;
    // A write that failed, in file order.
    std::function<void(const QString& path, const QString& reason)> SaveFailed;
    // After the last write has ended.
    std::function<void(const TBatchTally& tally)> Finished;
};

class TBatchLoop : public std::enable_shared_from_this<TBatchLoop> {
public:
    // Results handed to the writer and not yet written; the next file waits above this, so a slow
    // disk or encoder holds at most this many result pictures.
    static constexpr int kMaxPendingWrites = 2;

    static std::shared_ptr<TBatchLoop> Create(QStringList files, TBatchSteps steps);
    ~TBatchLoop();

    // Starts the first file (user-interface thread).
    void Start();
    // Stop after the file in progress: it is finished and saved first.
    void Cancel() { cancel_ = true; }
    bool Cancelled() const { return cancel_; }
    bool Running() const { return running_; }
    int Index() const { return index_; }
    const TBatchTally& Tally() const { return tally_; }

private:
    TBatchLoop(QStringList files, TBatchSteps steps);
    void StartCurrent();
    void Loaded(int token, bool ok);
    void Processed(int token, TBatchOutcome outcome);
    void Next(TBatchOutcome outcome, bool submitted);
    void Submit(TWriteJob job, const QString& path);
    void WriteDone(const QString& path, const QString& reason);
    void MaybeFinish();
    void WriterLoop();

    QStringList files_;
    TBatchSteps steps_;
    int index_ = 0;
    int token_ = 0;  // completions of an earlier stage are ignored
    bool cancel_ = false;
    bool running_ = false;
    bool loopDone_ = false;
    bool waitingForWriter_ = false;
    int pendingWrites_ = 0;
    TBatchTally tally_;

    struct TQueued {
        TWriteJob job;
        QString path;
    };
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<TQueued> queue_;
    bool stop_ = false;
    std::thread writer_;
};

}  // namespace batch
