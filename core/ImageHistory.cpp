/*
 * Keeps an undo and redo ring of encoded pictures whose slow encoding runs on other threads. Save
 * numbers a job and hands it to an encoder, which posts the finished bytes to the UI queue;
 * CommitReady then commits strictly in number order, and Commit writes the ring slot. Undo and
 * Redo flush pending saves first, then move the cursor and decode. One mutex guards the ring and
 * the restored values, another the pending jobs. Encoder tasks and posted calls hold the state
 * weakly, so they do nothing once it is gone.
 */
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_ImageHelpers.h"
#include "core/U_UiThread.h"
#include "gfx/Codec.h"
#include "platform/System.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRing = TImageHistory::Capacity;
// Flush gives up after this limit, so a stuck encoder cannot block the UI thread for good; the
// shorter step makes it serve queued calls again even when no encoding has finished.
constexpr auto kFlushLimit = std::chrono::seconds(30);
constexpr auto kFlushStep = std::chrono::milliseconds(10);

// The one place that turns pixels into file bytes.
QByteArray EncodeWithCodec(const gfx::Image& picture, bool png, int quality) {
    gfx::EncodeResult r =
        gfx::EncodeImage(picture, png ? gfx::ImageFormat::Png : gfx::ImageFormat::Jpeg, {quality, 0});
    if (!r.ok()) return {};
    r.data.squeeze();  // the budget counts what is held, not what the encoder's buffer grew to
    return std::move(r.data);
}

// Returns by value, so the copy is made while the lock is held and the caller can use it
// afterwards.
template <class T>
T ReadLocked(std::mutex& m, const T& field) {
    std::lock_guard lock(m);
    return field;
}

// Widened before multiplying, so large pictures do not overflow: 4000 x 3000 gives 48,000,000
// bytes. Null counts as 0.
uint64_t RawBytes(const gfx::ImagePtr& picture) {
    return picture ? uint64_t(picture->width()) * uint64_t(picture->height()) * 4u : 0u;
}

bool HasArea(const gfx::ImagePtr& picture) {
    return picture && picture->width() > 0 && picture->height() > 0;
}

QByteArray EncodePng(const gfx::ImagePtr& picture) {
    if (!HasArea(picture)) return {};
    try {
        return EncodeWithCodec(*picture, true, -1);
    } catch (...) {
        return {};
    }
}

// A quarter of the processors, between 1 and 3: 2 processors give 1 thread, 8 give 2 and 16 give
// 3.
int DefaultEncoderThreads() { return std::clamp(platform::ProcessorCount() / 4, 1, 3); }

void DefaultProcessUiCalls() { ProcessQueuedUiCalls(); }

void DefaultCurrentEffect(int& effect, TEffectParams& params) {
    effect = LastEffectNumber();
    params = LastEffectParams();
}

void DefaultRestoreEffect(int effect, const TEffectParams& p) {
    RememberLastEffect(effect, p[0], p[1], p[2], p[3], p[4]);
}

}  // namespace

// JPEG has no alpha channel, so pictures with enough transparency go to PNG, where quality plays
// no visible role in the choice. An empty result means nothing could be encoded, exceptions
// included.
QByteArray EncodeHistoryImage(const gfx::ImagePtr& picture, int quality) {
    if (!HasArea(picture)) return {};
    try {
        return EncodeWithCodec(*picture, HasTransparency(*picture), quality);
    } catch (...) {
        return {};
    }
}

QByteArray EncodeHistoryImageLossless(const gfx::ImagePtr& picture) { return EncodePng(picture); }

// True once at least a thousandth of the pixels, and no fewer than one, are not fully opaque: 4000
// x 3000 needs 12,000 such pixels, 20 x 20 needs 1. Below that the picture counts as opaque and is
// stored as JPEG. The check after each row ends the scan early.
bool HasTransparency(const gfx::Image& picture) {
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return false;
    const int64_t limit = std::max<int64_t>(1, int64_t(w) * h / 1000);
    int64_t count = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = picture.row(y) + 3;
        for (int x = 0; x < w; ++x, p += 4) count += *p != 255;
        if (count >= limit) return true;
    }
    return false;
}

// Empty bytes give null, which is how a slot without an eraser mask restores as no mask.
gfx::ImagePtr DecodeToRaster(const QByteArray& bytes) {
    if (bytes.isEmpty()) return nullptr;
    gfx::DecodeOptions opt;
    opt.applyOrientation = false;  // our own snapshots carry neither orientation nor profile
    opt.convertToSrgb = false;
    return gfx::DecodeImage(bytes, opt).image;
}

gfx::ImagePtr CopyToRaster(const gfx::ImagePtr& picture) {
    if (!picture) return nullptr;
    return gfx::Image::CopyPixels(picture->width(), picture->height(), picture->pixels(),
                                  picture->rowBytes());
}

// ---------------------------------------------------------------------------------------------
// Encoder threads: a fixed number, first in first out, so encodings start in the order of the saves.

class TImageHistory::EncoderPool {
public:
    explicit EncoderPool(int threads) : threads_(std::max(1, threads)) {}
    // Tasks still queued are discarded, while running ones finish before the join. Setting the
    // flag under the lock keeps a worker from missing it between its test and its wait. No Run may
    // overlap this, since the threads are joined without the lock.
    ~EncoderPool() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            tasks_.clear();
        }
        cv_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    void Run(std::function<void()> task) {
        {
            std::lock_guard lock(m_);
            tasks_.push_back(std::move(task));
            // Starts threads only on demand. A woken worker still counts as idle until it gets the
            // lock, so the queue length is compared with the idle count: one idle worker and one
            // task start nothing, but a second task starts another thread.
            if (workers_.size() < size_t(threads_) && tasks_.size() > size_t(idle_))
                workers_.emplace_back([this] { Loop(); });
        }
        cv_.notify_one();
    }

private:
    void Loop() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            --idle_;
            // Checked before the queue is touched, because stopping empties it and front() would
            // then have no element.
            if (stop_) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            // Tasks run unlocked so that Run and the other workers can go on. A task must not
            // throw, as an exception leaving a thread function ends the program.
            lock.unlock();
            task();
            task = nullptr;  // release the job's pictures before waiting again
            lock.lock();
        }
    }

    const int threads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    int idle_ = 0;
    bool stop_ = false;
};

// ---------------------------------------------------------------------------------------------

namespace {

// A job goes from Waiting to Encoding to Encoded, or from Waiting to Dropped. Encoders take only
// Waiting jobs, so a dropped save costs no encoding.
enum class Stage { Waiting, Encoding, Encoded, Dropped };

struct SaveJob {
    int64_t seq = 0;
    gfx::ImagePtr display, source, mask;
    // Asks the encoder to prepare the source bytes ahead of time. Commit decides for itself
    // whether the source is stored, and encodes it there if the bytes are absent.
    bool needSource = false;
    QByteArray displayData, sourceData, eraserData;
    int effect = -1;
    TEffectParams params{};
    // Taken when Save is called: by the time the encoded snapshot commits, a new run may already
    // have emptied the vector document.
    int vectStamp = 0;
    Stage stage = Stage::Waiting;
    std::vector<gfx::ImagePtr> counted;  // its pictures in the waiting budget while Waiting
};
using JobPtr = std::shared_ptr<SaveJob>;

// Identities of the source pictures of the slots, kept beside the ring.
struct SlotExtra {
    uint64_t sourceId = 0;
};

}  // namespace

struct TImageHistory::State {
    explicit State(THistoryEnv e) : env(std::move(e)) {}

    THistoryEnv env;

    // The ring, its counters, the cached source and the last restored values.
    mutable std::mutex ring;
    std::array<TSnapshot, kRing> buffer;
    std::array<SlotExtra, kRing> extra;
    // Newest slot, slot now shown and number of slots in use. Both indices are -1 while the ring
    // is empty.
    int saveIndex = -1, cursor = -1, count = 0;
    // The uniqueId of the newest stored source, not a hash of its pixels. Commit compares against
    // it to decide whether a source must be stored again.
    uint64_t lastSourceHash = 0;
    gfx::ImagePtr cachedSource;
    // The slot cachedSource was decoded from, or -1 when it belongs to none. It must follow its
    // slot on eviction, or Restore would return the wrong source.
    int cachedSourceIndex = -1;
    int lastRestoredVectStamp = 0;
    gfx::ImagePtr lastRestoredMask;
    int lastRestoredEffect = -1;
    TEffectParams lastRestoredParams{};

    // Saves between Save and commit.
    mutable std::mutex jobs;
    std::condition_variable encodedCv;
    uint64_t encodedEvents = 0;
    // Numbers given out by Save and the number due to commit next; their difference is the count
    // of pending saves.
    int64_t nextSeq = 0, nextCommit = 0;
    std::map<int64_t, JobPtr> ready;
    std::deque<JobPtr> waiting;  // not yet taken by an encoder, oldest first
    uint64_t waitingBytes = 0;           // each picture once, however many waiting saves hold it
    std::map<uint64_t, int> waitingRefs;  // picture identity -> waiting saves holding it
    uint64_t pendingSourceHash = 0;
    bool committing = false;
    TImageSavedEvent onImageSaved;

    // With a ring of 10, saveIndex 2 and count 5 this gives (2 - 5 + 10 + 1) % 10 = 8, so slots 8,
    // 9, 0, 1, 2 are in use. Adding kRing keeps the left side from going negative.
    int Oldest() const { return (saveIndex - count + kRing + 1) % kRing; }

    int Pending() const {
        std::lock_guard lock(jobs);
        return int(nextSeq - nextCommit);
    }

    // The caller holds the ring lock. Decoded pictures such as cachedSource are not included.
    uint64_t UsedBytes() const {
        uint64_t sum = 0;
        for (int k = 0, i = Oldest(); k < count; ++k, i = (i + 1) % kRing) {
            const TSnapshot& s = buffer[size_t(i)];
            sum += uint64_t(s.DisplayData.size()) + uint64_t(s.SourceData.size()) +
                   uint64_t(s.EraserData.size());
        }
        return sum;
    }

    QByteArray Encode(const gfx::ImagePtr& picture) const {
        if (!env.encode) return EncodeHistoryImage(picture, Quality);
        try {
            return env.encode(picture, Quality);
        } catch (...) {
            return {};
        }
    }

    // Drops the oldest slot (count >= 2). A source it holds moves to the next slot when that one
    // shares it, so every remaining slot still finds its own source.
    void EvictOldest() {
        const int o = Oldest();
        const int n = (o + 1) % kRing;
        TSnapshot& old = buffer[size_t(o)];
        TSnapshot& next = buffer[size_t(n)];
        const bool moves = old.SnapshotType == TSnapshotType::stSourceChange &&
                           next.SnapshotType == TSnapshotType::stEffectChange;
        if (moves) {
            next.SourceData = std::move(old.SourceData);
            next.SnapshotType = TSnapshotType::stSourceChange;
            // The source that moved in was stored for the evicted slot, so it must not be taken
            // for this slot's own display picture.
            next.SourceIsDisplay = false;
            extra[size_t(n)] = extra[size_t(o)];
        }
        if (cachedSourceIndex == o) {
            cachedSourceIndex = moves ? n : -1;
            if (!moves) cachedSource = nullptr;
        }
        old = TSnapshot{};
        extra[size_t(o)] = SlotExtra{};
        --count;
    }

    // The identity of the newest source change that survives dropping the slots after the cursor.
    uint64_t SourceHashAfterRedoDrop() const {
        // With nothing to redo, no slot will be dropped and the recorded identity stands.
        if (count == 0 || cursor == saveIndex) return lastSourceHash;
        const int oldest = Oldest();
        for (int i = cursor;; i = (i + kRing - 1) % kRing) {
            if (buffer[size_t(i)].SnapshotType == TSnapshotType::stSourceChange) return extra[size_t(i)].sourceId;
            if (i == oldest) return 0;
        }
    }

    // After an undo, a new commit replaces the slots after the cursor.
    void DropRedoBranch() {
        if (count == 0 || cursor == saveIndex) return;
        // Has to run before the loop below, since it reads slots and identities and relies on the
        // old saveIndex.
        lastSourceHash = SourceHashAfterRedoDrop();  // the last source change may be in the dropped part
        const int oldest = Oldest();
        for (int i = (cursor + 1) % kRing;; i = (i + 1) % kRing) {
            buffer[size_t(i)] = TSnapshot{};
            extra[size_t(i)] = SlotExtra{};
            if (i == saveIndex) break;
        }
        saveIndex = cursor;
        // With a ring of 10, oldest 8 and cursor 1: (1 - 8 + 10) % 10 + 1 = 4, the slots 8, 9, 0
        // and 1.
        count = (cursor - oldest + kRing) % kRing + 1;
        cachedSource = nullptr;
        cachedSourceIndex = -1;
    }

    // Under the jobs lock.
    void Count(SaveJob& job, const gfx::ImagePtr& picture) {
        if (!picture) return;
        // Only the first holder adds bytes, so two waiting saves that count the same 48 MB source
        // add 48 MB, not 96.
        if (++waitingRefs[picture->uniqueId()] == 1) waitingBytes += RawBytes(picture);
        job.counted.push_back(picture);
    }
    // Works from the job's own list rather than its picture fields, so it takes back exactly what
    // Count added, and a second call changes nothing.
    void Uncount(SaveJob& job) {
        for (const gfx::ImagePtr& p : job.counted) {
            auto it = waitingRefs.find(p->uniqueId());
            if (--it->second == 0) {
                waitingRefs.erase(it);
                waitingBytes -= RawBytes(p);
            }
        }
        job.counted.clear();
    }

    void Commit(const JobPtr& job);
    void CommitReady();
    void DropWaiting(const JobPtr& job);
    void EnforceWaitingBudget();
};

// Called without the jobs lock because it may encode. Early returns store nothing, yet CommitReady
// still moves on to the next number. Bytes that the encoder failed to deliver are encoded again
// here.
void TImageHistory::State::Commit(const JobPtr& job) {
    if (job->stage == Stage::Dropped) return;
    const gfx::ImagePtr display = job->display, source = job->source;
    if (!HasArea(display) || (source && !HasArea(source))) return;
    const uint64_t sourceId = source ? source->uniqueId() : 0;
    bool isSourceChange;
    {
        std::lock_guard lock(ring);
        // An empty ring forces a source change, so the first snapshot stores its source even if
        // the identity is the one recorded. The redo branch is left out, as this commit will drop
        // it.
        isSourceChange = !(sourceId == SourceHashAfterRedoDrop() && count > 0);
    }
    QByteArray displayData = job->displayData;
    if (displayData.isEmpty()) displayData = Encode(display);
    if (displayData.isEmpty()) return;

    TSnapshot slot;
    slot.DisplayData = std::move(displayData);
    if (isSourceChange && source) {
        QByteArray sourceData = job->sourceData;
        if (sourceData.isEmpty()) sourceData = Encode(source);
        if (!sourceData.isEmpty()) {
            slot.SourceData = std::move(sourceData);
            slot.SnapshotType = TSnapshotType::stSourceChange;
        } else {
            // The snapshot is kept without its source. The identity is not recorded either, so the
            // next save of this source tries to store it again.
            isSourceChange = false;
        }
    } else {
        isSourceChange = false;
    }
    slot.VectStamp = job->vectStamp;
    slot.ContentRect = env.pictureRect(display);
    slot.SourceIsDisplay = isSourceChange && display == source;
    slot.EraserData = job->eraserData;
    if (job->mask && slot.EraserData.isEmpty()) slot.EraserData = EncodePng(job->mask);
    slot.Effect = job->effect;
    slot.EffectParams = job->params;
    slot.Timestamp = QDateTime::currentDateTime();

    std::lock_guard lock(ring);
    // The redo branch goes first because that may free slots; evicting first could lose an old
    // snapshot without need.
    DropRedoBranch();
    if (count == kRing) EvictOldest();
    const int target = (saveIndex + 1) % kRing;
    buffer[size_t(target)] = std::move(slot);
    extra[size_t(target)].sourceId = isSourceChange ? sourceId : 0;
    if (isSourceChange) lastSourceHash = sourceId;
    saveIndex = cursor = target;
    // The new slot must be counted before the budget loop, which sums the counted slots. That loop
    // keeps at least this newest one, even when it alone exceeds the budget.
    ++count;
    while (count > 1 && UsedBytes() > env.encodedBudgetBytes) EvictOldest();
}

// Encoders may finish out of order, so only an unbroken run starting at nextCommit is committed.
// If 4 and 5 are ready while 3 is due, nothing happens until 3 arrives, and then all three go in.
void TImageHistory::State::CommitReady() {
    std::unique_lock lock(jobs);
    if (committing) return;  // a hook that runs queued calls must not commit out of turn
    committing = true;
    for (;;) {
        auto it = ready.find(nextCommit);
        if (it == ready.end()) break;
        JobPtr job = std::move(it->second);
        ready.erase(it);
        // Commit can encode and calls a hook, so the lock is released; the committing flag keeps a
        // nested call out meanwhile.
        lock.unlock();
        Commit(job);
        job.reset();
        lock.lock();
        ++nextCommit;  // counted only now, so Flush sees the commit done
    }
    committing = false;
}

// Under the jobs lock.
void TImageHistory::State::DropWaiting(const JobPtr& job) {
    job->stage = Stage::Dropped;
    Uncount(*job);
    if (job->needSource) {
        // The next waiting save of the same source stores it instead.
        const uint64_t id = job->source ? job->source->uniqueId() : 0;
        for (const JobPtr& later : waiting) {
            if (later->seq <= job->seq || !later->source || later->source->uniqueId() != id) continue;
            if (!later->needSource) {
                later->needSource = true;
                Count(*later, later->source);
            }
            break;
        }
    }
    // The job lives on as a placeholder, so its references are released here to let go of the
    // pictures early.
    job->display = job->source = job->mask = nullptr;
    // A dropped save still takes its turn in the sequence; without this entry CommitReady would
    // wait at its number and later saves would not commit.
    ready[job->seq] = job;
}

// Under the jobs lock. The newest save always stays.
void TImageHistory::State::EnforceWaitingBudget() {
    while (waitingBytes > env.waitingBudgetBytes && waiting.size() > 1) {
        JobPtr oldest = waiting.front();
        waiting.pop_front();
        DropWaiting(oldest);
    }
}

// ---------------------------------------------------------------------------------------------

TImageHistory::TImageHistory(THistoryEnv env) {
    // Only hooks left empty get a default. encode and vectorStamp may stay empty, as they are
    // tested where they are used.
    if (!env.postToUi) env.postToUi = QueueOnUi;
    if (!env.processUiCalls) env.processUiCalls = DefaultProcessUiCalls;
    if (!env.onUiThread) env.onUiThread = IsUiThread;
    if (!env.currentEffect) env.currentEffect = DefaultCurrentEffect;
    if (!env.restoreEffect) env.restoreEffect = DefaultRestoreEffect;
    if (!env.pictureRect) env.pictureRect = PictureRectFor;
    if (!env.rememberPictureRect) env.rememberPictureRect = RememberPictureRect;
    if (!env.runEncoder) {
        pool_ = std::make_unique<EncoderPool>(env.encoderThreads > 0 ? env.encoderThreads
                                                                     : DefaultEncoderThreads());
        // The task runner holds a plain pointer to the pool, so nothing may start an encoding
        // after the pool is destroyed.
        env.runEncoder = [pool = pool_.get()](std::function<void()> task) { pool->Run(std::move(task)); };
    }
    s_ = std::make_shared<State>(std::move(env));
}

TImageHistory::~TImageHistory() {
    Flush();
    Clear();
    pool_.reset();  // joins the encoders; queued commits find the state gone
}

// Returns before the snapshot is in the ring; that happens later through the UI queue. Effect,
// parameters and vector stamp are taken now, so they describe the picture as it was saved. A null
// display is ignored.
void TImageHistory::Save(const gfx::ImagePtr& display, const gfx::ImagePtr& source,
                         const gfx::ImagePtr& eraserMask) {
    if (!display) return;
    State& s = *s_;
    const uint64_t sourceId = source ? source->uniqueId() : 0;
    int count;
    {
        std::lock_guard lock(s.ring);
        count = s.count;
    }
    auto job = std::make_shared<SaveJob>();
    job->display = display;
    job->source = source;
    job->mask = eraserMask;
    s.env.currentEffect(job->effect, job->params);
    job->vectStamp = s.env.vectorStamp ? s.env.vectorStamp(display) : 0;
    bool needSource;
    {
        std::lock_guard lock(s.jobs);
        // Consecutive saves of one source prepare its bytes once. Clear does not reset
        // pendingSourceHash, so the test for an empty history makes the first save afterwards
        // prepare its source even when the identity matches.
        needSource = source && (sourceId != s.pendingSourceHash || count + (s.nextSeq - s.nextCommit) == 0);
        if (needSource) s.pendingSourceHash = sourceId;
        // The number is given under the same lock that appends to the waiting list, so that list
        // stays in number order.
        job->seq = s.nextSeq++;
        job->needSource = needSource;
        s.Count(*job, display);
        s.Count(*job, eraserMask);
        if (needSource) s.Count(*job, source);
        s.waiting.push_back(job);
        s.EnforceWaitingBudget();
        if (!s.ready.empty()) {
            // Dropped saves wait in the ready list; their turn comes through the queue as usual.
            s.env.postToUi([w = std::weak_ptr<State>(s_)] {
                if (auto st = w.lock()) st->CommitReady();
            });
        }
    }

    s.env.runEncoder([w = std::weak_ptr<State>(s_), job] {
        std::shared_ptr<State> st = w.lock();
        if (!st) return;
        gfx::ImagePtr display, source, mask;
        {
            std::lock_guard lock(st->jobs);
            // The save may have been dropped for the budget after this task was queued.
            if (job->stage != Stage::Waiting) return;
            job->stage = Stage::Encoding;
            auto it = std::find(st->waiting.begin(), st->waiting.end(), job);
            if (it != st->waiting.end()) st->waiting.erase(it);
            // The waiting budget covers only saves no encoder has taken, so the pictures leave it
            // before encoding starts.
            st->Uncount(*job);
            display = job->display;
            if (job->needSource) source = job->source;
            mask = job->mask;
        }
        QByteArray displayData, sourceData, eraserData;
        try {
            displayData = st->Encode(display);
            if (mask) eraserData = EncodePng(mask);
            if (source) sourceData = st->Encode(source);
        } catch (...) {
            // Empty bytes tell Commit to encode the pictures itself.
            displayData.clear();
            sourceData.clear();
        }
        {
            std::lock_guard lock(st->jobs);
            job->displayData = std::move(displayData);
            job->sourceData = std::move(sourceData);
            job->eraserData = std::move(eraserData);
            job->stage = Stage::Encoded;
        }
        st->env.postToUi([w, job] {
            std::shared_ptr<State> st2 = w.lock();
            if (!st2) return;
            {
                std::lock_guard lock(st2->jobs);
                st2->ready[job->seq] = job;
            }
            st2->CommitReady();
        });
        {
            // Counted after the commit has been posted, so when this wakes Flush its next round
            // finds the call in the queue.
            std::lock_guard lock(st->jobs);
            ++st->encodedEvents;
        }
        st->encodedCv.notify_all();
    });

    // The handler is copied under the lock and called without it, so it may call back into the
    // history. It can run before the snapshot is committed, and its exceptions do not reach the
    // caller of Save.
    const TImageSavedEvent handler = OnImageSaved();
    if (handler) {
        try {
            handler(display, source, needSource);
        } catch (...) {
        }
    }
}

int TImageHistory::PendingSaves() const { return s_->Pending(); }

void TImageHistory::Flush() {
    State& s = *s_;
    // Commits are served from the UI queue, so another thread could only wait in vain; it returns
    // with saves possibly still pending.
    if (!s.env.onUiThread()) return;
    const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(s.jobs);
            // Read before the queue is served: an encoding that finishes in between changes the
            // count, and the wait below ends at once instead of sleeping a full step.
            seen = s.encodedEvents;
        }
        s.env.processUiCalls();
        if (s.Pending() == 0 || std::chrono::steady_clock::now() >= deadline) return;
        std::unique_lock lock(s.jobs);
        s.encodedCv.wait_for(lock, kFlushStep, [&] { return s.encodedEvents != seen; });
    }
}

bool TImageHistory::CanUndo() const {
    const int pending = s_->Pending();
    std::lock_guard lock(s_->ring);
    // A pending commit puts the cursor on the newest slot, so its present position does not
    // matter: one stored slot and one pending save already allow an undo.
    if (pending > 0) return s_->count + pending > 1;
    return s_->count >= 2 && s_->cursor != s_->Oldest();
}

bool TImageHistory::CanRedo() const {
    const int pending = s_->Pending();
    std::lock_guard lock(s_->ring);
    // A pending save will drop the redo branch when it commits, so redo is off from the moment of
    // the save.
    return pending == 0 && s_->count >= 2 && s_->cursor != s_->saveIndex;
}

bool TImageHistory::Undo(gfx::ImagePtr& display, gfx::ImagePtr& source) {
    return Restore(false, display, source);
}

bool TImageHistory::Redo(gfx::ImagePtr& display, gfx::ImagePtr& source) {
    return Restore(true, display, source);
}

bool TImageHistory::Restore(bool forward, gfx::ImagePtr& display, gfx::ImagePtr& source) {
    display = source = nullptr;
    // Must come before the ring lock, because the commits it serves take that lock, and the step
    // has to start from the newest save.
    Flush();
    State& s = *s_;
    int effect;
    TEffectParams params;
    QRect contentRect;
    {
        std::lock_guard lock(s.ring);
        if (s.count <= 1) return false;
        const int oldest = s.Oldest();
        if (forward) {
            // At either end the cursor stays and the same slot is restored again, so the call can
            // still return true.
            if (s.cursor != s.saveIndex) s.cursor = (s.cursor + 1) % kRing;
        } else {
            if (s.cursor != oldest) s.cursor = (s.cursor + kRing - 1) % kRing;
        }
        const TSnapshot& slot = s.buffer[size_t(s.cursor)];
        display = DecodeToRaster(slot.DisplayData);
        s.lastRestoredVectStamp = slot.VectStamp;
        s.lastRestoredEffect = effect = slot.Effect;
        s.lastRestoredParams = params = slot.EffectParams;
        s.lastRestoredMask = DecodeToRaster(slot.EraserData);
        contentRect = slot.ContentRect;

        // A slot stores its source only where the source changed, so the search goes back from the
        // cursor to the nearest such slot, at most to the oldest.
        int found = -1;
        for (int k = 0, i = s.cursor;; i = (i + kRing - 1) % kRing) {
            if (s.buffer[size_t(i)].SnapshotType == TSnapshotType::stSourceChange) {
                found = i;
                break;
            }
            if (i == oldest || ++k >= s.count) break;
        }
        if (found < 0) {
            // No slot in reach holds a source, so a copy of the display picture stands in for it.
            // Index -1 keeps the cache from being matched to a slot.
            source = CopyToRaster(display);
            s.cachedSource = source;
            s.cachedSourceIndex = -1;
        } else if (found == s.cursor && slot.SourceIsDisplay && display) {
            source = display;
            s.cachedSource = display;
            s.cachedSourceIndex = found;
        } else if (found == s.cachedSourceIndex && s.cachedSource) {
            // Steps that share a source get the same picture object back, which saves a decode.
            source = s.cachedSource;
        } else {
            source = DecodeToRaster(s.buffer[size_t(found)].SourceData);
            s.cachedSource = source;
            s.cachedSourceIndex = found;
        }
    }
    {
        // The restored source is a new picture: let the next save encode it on an encoder thread.
        std::lock_guard lock(s.jobs);
        s.pendingSourceHash = 0;
    }
    // Hooks are called after both locks are released, so they may query the history.
    s.env.restoreEffect(effect, params);
    if (display && contentRect != display->bounds() && !contentRect.isEmpty())
        s.env.rememberPictureRect(display, contentRect);
    return display != nullptr;
}

uint64_t TImageHistory::MemoryUsedBytes() const {
    std::lock_guard lock(s_->ring);
    return s_->UsedBytes();
}

uint64_t TImageHistory::WaitingBytes() const { return ReadLocked(s_->jobs, s_->waitingBytes); }

void TImageHistory::Clear() {
    // Pending saves are committed first; otherwise they would land in the emptied ring afterwards.
    Flush();
    State& s = *s_;
    std::lock_guard lock(s.ring);
    for (int i = 0; i < kRing; ++i) {
        s.buffer[size_t(i)] = TSnapshot{};
        s.extra[size_t(i)] = SlotExtra{};
    }
    s.saveIndex = s.cursor = -1;
    s.count = 0;
    s.lastSourceHash = 0;
    s.cachedSource = nullptr;
    s.cachedSourceIndex = -1;
    s.lastRestoredMask = nullptr;
}

int TImageHistory::Count() const { return ReadLocked(s_->ring, s_->count); }
int TImageHistory::LastRestoredVectStamp() const { return ReadLocked(s_->ring, s_->lastRestoredVectStamp); }
gfx::ImagePtr TImageHistory::LastRestoredEraserMask() const { return ReadLocked(s_->ring, s_->lastRestoredMask); }
int TImageHistory::LastRestoredEffect() const { return ReadLocked(s_->ring, s_->lastRestoredEffect); }
TEffectParams TImageHistory::LastRestoredEffectParams() const {
    return ReadLocked(s_->ring, s_->lastRestoredParams);
}
TImageSavedEvent TImageHistory::OnImageSaved() const { return ReadLocked(s_->jobs, s_->onImageSaved); }

void TImageHistory::SetOnImageSaved(TImageSavedEvent handler) {
    std::lock_guard lock(s_->jobs);
    s_->onImageSaved = std::move(handler);
}

// Index 0 is the oldest slot, whatever its place in the ring. Outside 0 to count - 1 the result is
// an empty snapshot.
TSnapshot TImageHistory::SnapshotAt(int i) const {
    std::lock_guard lock(s_->ring);
    if (i < 0 || i >= s_->count) return {};
    return s_->buffer[size_t((s_->Oldest() + i) % kRing)];
}

int TImageHistory::CursorPosition() const {
    std::lock_guard lock(s_->ring);
    if (s_->count == 0) return -1;
    // Counts from the oldest slot, as SnapshotAt does: with a ring of 10, oldest 8 and cursor 1
    // give (1 - 8 + 10) % 10 = 3.
    return (s_->cursor - s_->Oldest() + kRing) % kRing;
}
