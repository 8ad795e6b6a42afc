/*
 * Drives a list of files through load, process and save as a chain of callbacks, with the writes
 * on a second thread. StartCurrent leads to Loaded, Processed and Next, which starts the following
 * file or parks the loop while the writer is behind. WriterLoop sends each result back through
 * WriteDone, which counts it and may wake the parked loop. Only the queue and stop_ are shared
 * between the threads, both under m_; the rest of the state belongs to the user-interface thread.
 */
#include "app/doc/U_BatchLoop.h"
#include "core/U_UiThread.h"
#include <exception>

namespace batch {

// The callbacks rely on weak_from_this, which needs a shared_ptr owner; the private constructor
// rules out std::make_shared.
std::shared_ptr<TBatchLoop> TBatchLoop::Create(QStringList files, TBatchSteps steps) {
    return std::shared_ptr<TBatchLoop>(new TBatchLoop(std::move(files), std::move(steps)));
}

TBatchLoop::TBatchLoop(QStringList files, TBatchSteps steps) : files_(std::move(files)), steps_(std::move(steps)) {
    tally_.Count = int(files_.size());
}

TBatchLoop::~TBatchLoop() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // The join waits until the queue is drained. The weak pointers have expired by now, so these
    // last writes are no longer reported to WriteDone.
    if (writer_.joinable()) writer_.join();
}

void TBatchLoop::Start() {
    if (running_) return;
    running_ = true;
    if (files_.isEmpty()) {
        loopDone_ = true;
        MaybeFinish();
        return;
    }
    writer_ = std::thread([this] { WriterLoop(); });
    StartCurrent();
}

void TBatchLoop::StartCurrent() {
    // Each stage takes a new number: the first file loads under 1, processes under 2, and
    // Processed moves on to 3. A second completion carrying 1 or 2 then no longer matches.
    const int token = ++token_;
    if (steps_.Progress) steps_.Progress(index_, int(files_.size()));
    std::weak_ptr<TBatchLoop> weak = weak_from_this();
    steps_.Load(files_[index_], [weak, token](bool ok) {
        if (auto self = weak.lock()) self->Loaded(token, ok);
    });
}

void TBatchLoop::Loaded(int token, bool ok) {
    if (token != token_ || loopDone_) return;
    // Taken before Process is called, because its completion may arrive inside that call.
    const int next = ++token_;
    if (!ok) {
        Next(TBatchOutcome::Failed, false);
        return;
    }
    std::weak_ptr<TBatchLoop> weak = weak_from_this();
    steps_.Process([weak, next](TBatchOutcome outcome) {
        if (auto self = weak.lock()) self->Processed(next, outcome);
    });
    if (steps_.Prefetch && index_ + 1 < files_.size() && !cancel_) steps_.Prefetch(files_[index_ + 1]);
}

void TBatchLoop::Processed(int token, TBatchOutcome outcome) {
    if (token != token_ || loopDone_) return;
    ++token_;
    bool submitted = false;
    if (outcome == TBatchOutcome::Ok) {
        TWriteJob job = steps_.PrepareSave ? steps_.PrepareSave(files_[index_]) : TWriteJob{};
        if (job) {
            Submit(std::move(job), files_[index_]);
            submitted = true;
            if (steps_.Record) steps_.Record();
        }
    }
    Next(submitted ? TBatchOutcome::Ok : outcome, submitted);
}

void TBatchLoop::Next(TBatchOutcome outcome, bool submitted) {
    // A submitted file is counted when its write has ended.
    if (!submitted) tally_.Note(outcome == TBatchOutcome::Ok ? TBatchOutcome::Failed : outcome, false);
    // A run that was cancelled (the window is closing) ends the batch like the user's cancel.
    if (outcome == TBatchOutcome::Cancelled) cancel_ = true;
    ++index_;
    if (cancel_ || index_ >= files_.size()) {
        loopDone_ = true;
        MaybeFinish();
        return;
    }
    // With two writes pending the loop stops here without a callback outstanding; WriteDone
    // restarts it when the count drops to one.
    if (pendingWrites_ >= kMaxPendingWrites) {
        waitingForWriter_ = true;
        return;
    }
    StartCurrent();
}

void TBatchLoop::Submit(TWriteJob job, const QString& path) {
    // Raised before the job is queued and lowered in WriteDone, so it covers the job being written
    // as well as those still in the queue.
    ++pendingWrites_;
    {
        std::lock_guard<std::mutex> lk(m_);
        queue_.push_back({std::move(job), path});
    }
    cv_.notify_one();
}

void TBatchLoop::WriteDone(const QString& path, const QString& reason) {
    --pendingWrites_;
    const bool ok = reason.isEmpty();
    tally_.Note(ok ? TBatchOutcome::Ok : TBatchOutcome::Failed, ok);
    if (!ok && steps_.SaveFailed) steps_.SaveFailed(path, reason);
    if (waitingForWriter_ && pendingWrites_ < kMaxPendingWrites) {
        waitingForWriter_ = false;
        // A cancel that came while waiting ends the batch here.
        if (cancel_) loopDone_ = true;
        else StartCurrent();
    }
    MaybeFinish();
}

void TBatchLoop::MaybeFinish() {
    if (!loopDone_ || pendingWrites_ > 0 || !running_) return;
    // Cleared before the callback, so that Finished is reported once.
    running_ = false;
    // The finish may drop the last reference to this loop.
    auto keep = shared_from_this();
    if (steps_.Finished) steps_.Finished(tally_);
}

void TBatchLoop::WriterLoop() {
    std::weak_ptr<TBatchLoop> weak = weak_from_this();
    for (;;) {
        TQueued item;
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [this] { return stop_ || !queue_.empty(); });
            // Writes already handed over are finished even when the loop goes away.
            if (queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        QString reason;
        // An exception leaving the thread function would end the program, so it becomes the reason
        // of a failed write.
        try {
            reason = item.job();
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        } catch (...) {
            reason = QStringLiteral("unknown error");
        }
        item.job = nullptr;  // the result picture goes now, not with the next job
        QueueOnUi([weak, path = item.path, reason] {
            if (auto self = weak.lock()) self->WriteDone(path, reason);
        });
    }
}

}  // namespace batch
