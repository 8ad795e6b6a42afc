/*
 * Keeps the gallery's pictures in bounded memory and computes the thumbnails, popup positions and
 * lens picture that a user interface shows. A picture added to the store gets its thumbnail at
 * once; the full picture is then either re-read from its unchanged file on demand, or waits raw
 * until an encoder thread has compressed it. The finished bytes return through the user-interface
 * queue, where they replace the raw picture, and the budget is applied after each addition and
 * each result. The item list, counters and decoded-picture cache have no lock of their own and
 * belong to one thread; a mutex in each entry guards the picture data shared with the encoders.
 * The scaling, placement and lens functions do not use the store.
 */
#include "app/doc/U_GalleryStrip.h"
#include "app/doc/U_PictureFiles.h"
#include "core/ImageHistory.h"
#include "core/U_UiThread.h"
#include "core/U_dictionary.h"
#include "gfx/Parallel.h"
#include "platform/Numeric.h"
#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace gallery {

// ---------------------------------------------------------------------------------------------
// Difference test

namespace {
// Advances the caller's state in place, so successive calls give different numbers while the same
// seed repeats the same sequence.
uint32_t XorShift(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
}  // namespace

// A true result is certain, but false after sampling only means that no visited pixel differed.
// Positions may repeat, so even as many samples as there are pixels need not visit them all.
bool ImagesDiffer(const gfx::ImagePtr& a, const gfx::ImagePtr& b, int sampleCount) {
    if (!a && !b) return false;
    if (!a || !b) return true;
    if (a == b || a->uniqueId() == b->uniqueId()) return false;
    const int w = a->width(), h = a->height();
    if (w != b->width() || h != b->height()) return true;
    if (w <= 0 || h <= 0) return false;
    // XOR makes the seed independent of the argument order, so comparing b with a visits the same
    // pixels as comparing a with b.
    uint32_t seed = uint32_t(a->uniqueId()) ^ uint32_t(b->uniqueId()) ^ (uint32_t(w) * 73856093u) ^
                    (uint32_t(h) * 19349663u);
    // At least one pixel is compared even for a zero or negative sampleCount, and the 64-bit
    // product keeps a large picture's pixel count from overflowing.
    const int64_t n = std::clamp<int64_t>(sampleCount, 1, int64_t(w) * h);
    // Pictures are BGRA premultiplied rasters: the raw words compare.
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t x = XorShift(seed) % uint32_t(w);
        const uint32_t y = XorShift(seed) % uint32_t(h);
        const auto* pa = reinterpret_cast<const uint32_t*>(a->row(int(y)));
        const auto* pb = reinterpret_cast<const uint32_t*>(b->row(int(y)));
        if (pa[x] != pb[x]) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Halving steps

std::vector<QSize> HalvingSteps(QSize from, QSize target) {
    std::vector<QSize> steps;
    const int W = target.width(), H = target.height();
    if (W <= 0 || H <= 0 || from.width() <= 0 || from.height() <= 0) return steps;
    // Both sides must be large enough to stop here. A target that is smaller on one side only
    // still gets a step, usually the single one to the target itself.
    if (W >= from.width() && H >= from.height()) return steps;
    int cw = from.width(), ch = from.height();
    while (cw >= 2 * W && ch >= 2 * H) {
        cw = std::max(cw / 2, W);
        ch = std::max(ch / 2, H);
        steps.emplace_back(cw, ch);
    }
    steps.emplace_back(W, H);
    return steps;
}

gfx::ImagePtr ScaleByHalving(const gfx::ImagePtr& picture, QSize target, const gfx::SamplingOptions& last) {
    if (!picture) return nullptr;
    const std::vector<QSize> steps = HalvingSteps(picture->size(), target);
    gfx::ImagePtr cur = picture;
    // A failed resize leaves cur null, which ends the loop and is returned, so callers must expect
    // null even for a valid picture.
    for (size_t i = 0; i < steps.size() && cur; ++i) {
        const bool final = i + 1 == steps.size();
        // From 400 x 200 to 100 x 50 the steps are 200 x 100, 100 x 50 and 100 x 50 again, because
        // the target is always appended; the repeat is skipped here.
        if (steps[i] == cur->size()) continue;  // a halving that already met the target
        cur = gfx::Resize(*cur, steps[i].width(), steps[i].height(), final ? last : gfx::SamplingOptions::Bilinear());
    }
    return cur;
}

gfx::ImagePtr TScaledPicture::Get(int w, int h) {
    if (!picture_ || w <= 0 || h <= 0) return picture_;
    if (w >= picture_->width() && h >= picture_->height()) return picture_;
    // Only the latest size is kept, so switching between two sizes scales afresh each time. The
    // comparison works because the last halving step is exactly w x h.
    if (scaled_ && scaled_->width() == w && scaled_->height() == h) return scaled_;
    gfx::ImagePtr s = ScaleByHalving(picture_, QSize(w, h));
    if (!s) return picture_;  // memory short: the painter scales the picture itself
    scaled_ = std::move(s);
    ++builds_;
    return scaled_;
}

// The smaller of the two ratios makes the whole picture fit, and small pictures are enlarged since
// the ratio has no upper limit. A 2000 x 1000 picture in 1100 x 900 has 1000 x 800 available, so
// it is scaled by 0.5 to 1000 x 500 and placed at (50, 200).
QRectF FullScreenPictureRect(QSizeF paint, QSize picture) {
    if (picture.width() <= 0 || picture.height() <= 0) return {};
    const QRectF r = QRectF(QPointF(0, 0), paint).adjusted(50, 50, -50, -50);
    const double s = std::min(r.width() / picture.width(), r.height() / picture.height());
    const QSizeF size(picture.width() * s, picture.height() * s);
    const QPointF c(paint.width() / 2, paint.height() / 2);
    return QRectF(c - QPointF(size.width() / 2, size.height() / 2), size);
}

gfx::ImagePtr MakeThumbnail(const gfx::ImagePtr& picture, int side) {
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return nullptr;
    const int w = picture->width(), h = picture->height();
    if (w <= side && h <= side) return CopyToRaster(picture);  // small: a copy, the painter enlarges it
    const double s = std::min(double(side) / w, double(side) / h);
    // The minimum of 1 matters for long strips: 5000 x 10 at side 102 would round to a height of
    // 0. HalvingSteps would then return no steps, and ScaleByHalving would hand back the full-size
    // picture as the thumbnail.
    const QSize target(std::max(1, platform::RoundI(w * s)), std::max(1, platform::RoundI(h * s)));
    return ScaleByHalving(picture, target, gfx::SamplingOptions::Mitchell());
}

// ---------------------------------------------------------------------------------------------
// The store

struct TGalleryStore::TEntry {
    TItem Item;
    // Until its encoding starts the picture waits here; dropping it (over the waiting budget)
    // frees it even while the job is queued.
    std::mutex M;
    // Waiting and Encoded are read and changed under M, because an encoder thread fetches Waiting
    // while the store may be dropping it. At most one of them is filled: Encoded takes over when
    // Waiting is released.
    gfx::ImagePtr Waiting;
    QByteArray Encoded;
    bool EncodingFailed = false;
    qint64 FileSize = -1;  // of Item.File when it was added
    QDateTime FileTime;
};

namespace {
// Judges by size and modification time without reading the content; a path that is missing or is a
// directory fails at isFile.
bool SameFile(const QString& path, qint64 size, const QDateTime& time) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.size() == size && fi.lastModified() == time;
}
}  // namespace

// A first in, first out job queue served by a fixed number of threads. Destroying it waits for the
// jobs already running and discards those not yet started.
class TGalleryStore::Encoders {
public:
    explicit Encoders(int n) {
        // The threads start in the constructor's body, when all members are initialised, so Run
        // can read stop_ although it is declared after threads_.
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~Encoders() {
        {
            // The flag changes under the lock so that a thread between testing its wait condition
            // and falling asleep cannot miss the wake-up, which would leave join waiting forever.
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(m_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // stopping: queued jobs only free their pictures
                job = std::move(jobs_.front());
                jobs_.pop_front();
                // The job is destroyed without being run, after the lock has been released, and
                // the loop goes on until the queue is empty.
                if (stop_) continue;
            }
            // Runs without the lock, so the threads can encode side by side and Post never waits
            // for an encoding.
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// Fills in a default for each function the caller left empty, so the other methods call them
// without checking. The encoder threads are created only when no runEncoder was given.
TGalleryStore::TGalleryStore(TEnv env) : env_(std::move(env)), alive_(std::make_shared<bool>(true)) {
    if (!env_.postToUi) env_.postToUi = [](std::function<void()> fn) { QueueOnUi(std::move(fn)); };
    if (!env_.encode) env_.encode = [](const gfx::ImagePtr& p) { return EncodeHistoryImageLossless(p); };
    if (!env_.decode) env_.decode = [](const QByteArray& b) { return DecodeToRaster(b); };
    if (!env_.reload) env_.reload = [](const QString& path) { return OpenPictureFile(path).image; };
    if (!env_.runEncoder) {
        encoders_ = std::make_unique<Encoders>(2);
        env_.runEncoder = [this](std::function<void()> job) { encoders_->Post(std::move(job)); };
    }
}

TGalleryStore::TGalleryStore() : TGalleryStore(TEnv{}) {}

const TGalleryStore::TItem& TGalleryStore::At(int i) const { return items_.at(size_t(i))->Item; }

TGalleryStore::~TGalleryStore() {
    *alive_ = false;  // results still queued to the interface thread find the store gone
    // Joins the threads while the rest of the store still exists: an encoding in progress is
    // waited for, queued ones are dropped.
    encoders_.reset();
}

// Ends in one of two ways: a picture that can be re-read from its file is complete at once, any
// other is put in Waiting and handed to an encoder. Both insert at index 0, which shifts the index
// of every older item.
bool TGalleryStore::Add(const gfx::ImagePtr& picture, bool isSource, const QString& fileName, int vectStamp,
                        bool fromFile) {
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return false;
    auto e = std::make_shared<TEntry>();
    TItem& it = e->Item;
    it.Key = nextKey_++;
    it.Thumb = MakeThumbnail(picture, env_.thumbSide);
    it.Size = picture->size();
    it.IsSource = isSource;
    it.VectStamp = vectStamp;
    if (!fileName.isEmpty()) {
        const QFileInfo fi(fileName);
        it.ShortName = fi.fileName();
        if (fi.suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) it.SvgFile = fileName;
    } else {
        it.ShortName = QString::fromLatin1(isSource ? TrText("Source image") : TrText("Quillory image"));
    }
    if (fromFile && !fileName.isEmpty() && it.SvgFile.isEmpty()) {  // an SVG file is re-read as a document
        const QFileInfo fi(fileName);
        if (fi.isFile()) {
            // Its file holds it losslessly already: nothing to encode or hold.
            it.File = fileName;
            // Size and time are the reference SameFile checks against later; once either changes,
            // the item offers only its thumbnail.
            e->FileSize = fi.size();
            e->FileTime = fi.lastModified();
            items_.insert(items_.begin(), e);
            EnforceBudget();
            return true;
        }
    }
    e->Waiting = picture;
    items_.insert(items_.begin(), e);
    // The item is inserted and counted before the job is handed over, so that a runEncoder and
    // postToUi that work immediately still let Encoded find the item and balance the count.
    ++inFlight_;
    const uint64_t key = it.Key;
    // The job holds the entry weakly, so a queued job does not keep a cleared item's picture in
    // memory.
    std::weak_ptr<TEntry> weak = e;
    auto alive = alive_;
    // The job gets its own copies of encode and post, and so does not reach into env_ from another
    // thread or after the store has gone.
    auto encode = env_.encode;
    auto post = env_.postToUi;
    env_.runEncoder([weak, key, alive, encode, post, this] {
        gfx::ImagePtr pic;
        if (auto entry = weak.lock()) {
            // The lock covers only the copying of the pointer; encoding under it would block the
            // interface thread whenever it looks at this entry.
            std::lock_guard lock(entry->M);
            pic = entry->Waiting;
        }
        QByteArray data;
        if (pic) {
            try {
                data = encode(pic);
            } catch (...) {
                // A failure becomes empty data instead of leaving the thread. The result is posted
                // in every case, since Encoded has to lower inFlight_ for Flush to finish.
                data.clear();
            }
        }
        // Gives up the job's reference before posting, so that it does not keep the raw picture
        // alive once Encoded has released Waiting.
        pic.reset();
        post([alive, key, this, d = std::move(data)]() mutable {
            if (*alive) Encoded(key, std::move(d));
        });
    });
    EnforceBudget();
    return true;
}

// Looks the item up by key, because insertions may have moved it since the job started. The count
// goes down first, even when the item has been cleared or its picture dropped.
void TGalleryStore::Encoded(uint64_t key, QByteArray data) {
    --inFlight_;
    for (auto& e : items_) {
        if (e->Item.Key != key) continue;
        std::lock_guard lock(e->M);
        if (!e->Waiting) break;  // dropped meanwhile: only the thumbnail stays
        if (data.isEmpty()) {
            e->EncodingFailed = true;  // kept raw; the budget drops it when room is needed
        } else {
            e->Encoded = std::move(data);
            e->Waiting.reset();
        }
        break;
    }
    // Must come after the loop: EnforceBudget locks every entry it visits, and the entry's mutex,
    // still held inside the loop, cannot be locked twice by one thread.
    EnforceBudget();
}

void TGalleryStore::EnforceBudget() {
    // Raw pictures waiting for an encoder, oldest dropped first, never the newest.
    uint64_t waiting = WaitingBytes();
    // The test sees i before the decrement, so the body runs from the last index down to 1 and
    // leaves index 0 alone. With the default budget of 402,653,184 bytes, three waiting pictures
    // of 8000 x 6000 take 576,000,000; dropping the oldest leaves 384,000,000, and the loop stops.
    for (size_t i = items_.size(); i-- > 1 && waiting > env_.waitingBudgetBytes;) {
        std::lock_guard lock(items_[i]->M);
        if (!items_[i]->Waiting) continue;
        waiting -= uint64_t(items_[i]->Waiting->width()) * items_[i]->Waiting->height() * 4;
        items_[i]->Waiting.reset();
    }
    uint64_t encoded = EncodedBytes();
    for (size_t i = items_.size(); i-- > 1 && encoded > env_.encodedBudgetBytes;) {
        std::lock_guard lock(items_[i]->M);
        // Items without encoded data subtract 0 and pass through unchanged, so no test is needed.
        encoded -= uint64_t(items_[i]->Encoded.size());
        items_[i]->Encoded = QByteArray();
    }
    // Releases the cached picture when its item has been reduced to a thumbnail, as it would
    // otherwise occupy memory outside both budgets. Key 0 marks an empty cache, since item keys
    // start at 1.
    if (lastDecoded_) {
        bool held = false;
        for (auto& e : items_)
            held = held || (e->Item.Key == lastDecodedKey_ && (!e->Encoded.isEmpty() || !e->Item.File.isEmpty()));
        if (!held) lastDecoded_.reset(), lastDecodedKey_ = 0;
    }
}

// For an item with a file this checks the disk on every call, so the answer can change from one
// call to the next. True does not promise that reading or decoding will succeed; Picture can still
// return null.
bool TGalleryStore::HasPicture(int i) const {
    if (i < 0 || i >= Count()) return false;
    const TEntry& e = *items_[size_t(i)];
    if (!e.Item.File.isEmpty()) return SameFile(e.Item.File, e.FileSize, e.FileTime);
    std::lock_guard lock(items_[size_t(i)]->M);
    return items_[size_t(i)]->Waiting || !items_[size_t(i)]->Encoded.isEmpty();
}

// Also returns a picture whose encoding failed, as that one stays in Waiting. Items read from a
// file and items already encoded give null.
gfx::ImagePtr TGalleryStore::HeldPicture(int i) const {
    if (i < 0 || i >= Count()) return nullptr;
    std::lock_guard lock(items_[size_t(i)]->M);
    return items_[size_t(i)]->Waiting;
}

// Tries the cheapest source first: the raw picture, then the cached one, then a decode or a file
// read. The cache holds a single picture, so asking for two encoded items in turn decodes every
// time.
gfx::ImagePtr TGalleryStore::Picture(int i) {
    if (i < 0 || i >= Count()) return nullptr;
    TEntry& e = *items_[size_t(i)];
    if (!e.Item.File.isEmpty()) {
        // Checked before the cache, so a file that has changed gives null even while its earlier
        // picture is still cached.
        if (!SameFile(e.Item.File, e.FileSize, e.FileTime)) return nullptr;  // changed or gone
        if (lastDecoded_ && lastDecodedKey_ == e.Item.Key) return lastDecoded_;
        gfx::ImagePtr pic = env_.reload(e.Item.File);
        ++decodes_;
        lastDecoded_ = pic;
        lastDecodedKey_ = pic ? e.Item.Key : 0;
        return pic;
    }
    QByteArray data;
    {
        std::lock_guard lock(e.M);
        if (e.Waiting) return e.Waiting;
        data = e.Encoded;  // shared, no copy
    }
    if (data.isEmpty()) return nullptr;
    if (lastDecoded_ && lastDecodedKey_ == e.Item.Key) return lastDecoded_;
    gfx::ImagePtr pic = env_.decode(data);
    ++decodes_;
    lastDecoded_ = pic;
    // A failed decode leaves the cache empty, so the next call tries again.
    lastDecodedKey_ = pic ? e.Item.Key : 0;
    return pic;
}

// Neither inFlight_ nor nextKey_ is reset. Encodings still under way come back and are counted
// down, and because keys are never reused their late results cannot land in an item added
// afterwards.
void TGalleryStore::Clear() {
    items_.clear();
    lastDecoded_.reset();
    lastDecodedKey_ = 0;
}

uint64_t TGalleryStore::EncodedBytes() const {
    uint64_t n = 0;
    for (auto& e : items_) {
        std::lock_guard lock(e->M);
        n += uint64_t(e->Encoded.size());
    }
    return n;
}

uint64_t TGalleryStore::WaitingBytes() const {
    uint64_t n = 0;
    for (auto& e : items_) {
        std::lock_guard lock(e->M);
        // Four bytes per pixel, widened to 64 bits before multiplying so that large pictures do
        // not overflow.
        if (e->Waiting) n += uint64_t(e->Waiting->width()) * e->Waiting->height() * 4;
    }
    return n;
}

// The picture cached by Picture is not part of this sum.
uint64_t TGalleryStore::HeldBytes() const {
    uint64_t n = EncodedBytes() + WaitingBytes();
    for (auto& e : items_)
        if (e->Item.Thumb) n += uint64_t(e->Item.Thumb->width()) * e->Item.Thumb->height() * 4;
    return n;
}

// Keeps processing queued calls while it waits, because with the default postToUi the results
// arrive through that very queue; a plain blocking wait would never see inFlight_ fall. Does
// nothing on other threads.
void TGalleryStore::Flush() {
    if (!IsUiThread()) return;
    ProcessQueuedUiCallsUntil([this] { return inFlight_ <= 0; }, 60000);
}

// The two texts must match those Add stores; a default name that differs would be shown
// untranslated.
QString DisplayName(const TGalleryStore::TItem& item) {
    if (item.ShortName == QLatin1String("Source image") || item.ShortName == QLatin1String("Quillory image"))
        return Translate(item.ShortName);
    return item.ShortName;
}

QString TooltipText(const TGalleryStore::TItem& item) {
    // TooltipLabelHeight relies on this separator: it counts the line feeds and measures the first
    // line up to the carriage return.
    const QString nl = QStringLiteral("\r\n");
    return DisplayName(item) + nl + QString::number(item.Size.width()) + QStringLiteral(" × ") +
           QString::number(item.Size.height()) + QStringLiteral(" px") + nl +
           Translate("Right-click: set as source or result") + nl + Translate("Drag & drop: blend with current");
}

// ---------------------------------------------------------------------------------------------
// Placement

QPoint MagnifierPosition(QRect thumb, QSize popup, int clientWidth) {
    int x = thumb.left() + thumb.width() / 2 - popup.width() / 2;
    int y = thumb.top() - popup.height() - 10;
    if (x < 0)
        x = 0;
    else if (x + popup.width() > clientWidth)
        x = clientWidth - popup.width();
    if (y < 0) y = thumb.top() + thumb.height() + 10;
    return {x, y};
}

// An estimate that takes 0.55 of the font size as a character's width and allows one extra line
// when the first line, the name, is too long. Four lines at size 12 with a name of 30 characters
// need 198; in a label 180 wide that makes five lines, a height of 87.
double TooltipLabelHeight(const QString& text, double fontSize, double labelWidth) {
    const int lines = 1 + int(text.count(QLatin1Char('\n')));
    const int cr = int(text.indexOf(QLatin1Char('\r')));
    const int firstLen = cr < 0 ? int(text.size()) : cr;
    const bool wraps = firstLen * fontSize * 0.55 > labelWidth;
    return fontSize * 1.45 * (wraps ? lines + 1 : lines);
}

QPoint TooltipPosition(QPoint pointer, QSize tip, QSize client) {
    int x = pointer.x() + 34;
    if (x + tip.width() > client.width()) x = pointer.x() - 34 - tip.width();
    // The inner maximum keeps the upper bound from falling below 0 when the tooltip is larger than
    // the client area, as std::clamp requires ordered bounds.
    x = std::clamp(x, 0, std::max(client.width() - tip.width(), 0));
    const int y = std::clamp(pointer.y() - tip.height() / 2, 0, std::max(client.height() - tip.height(), 0));
    return {x, y};
}

// At 75 ms the result is 0.45, from 150 to 4000 ms it is 0.9, and at 4125 ms it is 0.45 again. The
// end is reported as -1 because 0 also occurs at the very start, when the tooltip must not be
// hidden.
double TooltipOpacity(long long ms) {
    if (ms < 0) return 0;
    const double in = std::min(1.0, ms / 150.0) * 0.9;
    if (ms <= 4000) return in;
    if (ms >= kTooltipEndMs) return -1;
    return 0.9 * (1.0 - (ms - 4000) / 250.0);
}

QPoint ContextMenuPosition(QPoint press, QSize menu, QSize client) {
    const int x = std::clamp(press.x(), 0, std::max(client.width() - menu.width(), 0));
    // The menu's bottom edge sits at the press point; a press nearer to the top than the menu's
    // height puts the menu at 0, where it covers that point.
    const int y = std::max(press.y() - menu.height(), 0);
    return {x, y};
}

bool ContextMenuKeepsOpen(QRect menu, QPoint pointer) {
    return menu.adjusted(-6, -6, 6, 6).contains(pointer);
}

// ---------------------------------------------------------------------------------------------
// Lens

namespace {
// Two channels of a pixel in the two 32-bit halves of a word: the sampler's weighted sums (at most
// 256 * 256 * 255) then never carry into the other channel, so two channels cost one multiply.
inline uint64_t SpreadPair(uint32_t p, int sh) {
    return uint64_t((p >> sh) & 255) | (uint64_t((p >> (sh + 16)) & 255) << 32);
}

// Bilinear sample with exact integer weights of the channel pairs from firstShift (0: blue and red,
// 8: green and alpha) to lastShift; the chromatic fringes need only one pair.
[[gnu::always_inline]] inline uint32_t BilinearPairs(const uint32_t* pixels, int rowPixels, int maxX, int maxY,
                                                     float x, float y, int firstShift, int lastShift) {
    // Clamping keeps both neighbours inside the picture: at x = maxX, x0 and x1 are the same
    // column, so nothing past the row is read.
    x = std::clamp(x, 0.0f, float(maxX));
    y = std::clamp(y, 0.0f, float(maxY));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, maxX), y1 = std::min(y0 + 1, maxY);
    // Weights run from 0 to 256 inclusive: x = 2.25 gives 64 for column 3 and 192 for column 2. As
    // each pair sums to 256, an even area keeps its exact value.
    const uint64_t wx = uint64_t(platform::RoundEven((x - float(x0)) * 256.0f));
    const uint64_t wy = uint64_t(platform::RoundEven((y - float(y0)) * 256.0f));
    const uint32_t p00 = pixels[x0 + size_t(rowPixels) * y0], p10 = pixels[x1 + size_t(rowPixels) * y0];
    const uint32_t p01 = pixels[x0 + size_t(rowPixels) * y1], p11 = pixels[x1 + size_t(rowPixels) * y1];
    uint32_t out = 0;
    for (int sh = firstShift; sh <= lastShift; sh += 8) {
        const uint64_t top = (256 - wx) * SpreadPair(p00, sh) + wx * SpreadPair(p10, sh);
        const uint64_t bot = (256 - wx) * SpreadPair(p01, sh) + wx * SpreadPair(p11, sh);
        const uint64_t v = (256 - wy) * top + wy * bot;
        // Both passes together scale by 65536, hence the shift by 16, and by 48 for the channel in
        // the upper half. All channels share weights and truncation, so colour stays at or below
        // alpha when all four channels are sampled together.
        out |= (uint32_t((v >> 16) & 255) << sh) | (uint32_t((v >> 48) & 255) << (sh + 16));
    }
    return out;
}

[[gnu::always_inline]] inline uint32_t Bilinear(const uint32_t* pixels, int rowPixels, int maxX, int maxY, float x,
                                                float y) {
    return BilinearPairs(pixels, rowPixels, maxX, maxY, x, y, 0, 8);
}
}  // namespace

uint32_t SampleBilinear(const uint32_t* pixels, int rowPixels, int maxX, int maxY, float x, float y) {
    return Bilinear(pixels, rowPixels, maxX, maxY, x, y);
}

// Needs a picture with positive sides, which Build checks first. A 440 x 440 lens on a 300 x 600
// picture gives s = 440 / 300, so the source is 300 x 300 and is enlarged to fill the lens.
QRectF LensSourceRect(QSize picture, QPointF focus, int w, int h) {
    const double pw = picture.width(), ph = picture.height();
    const double s = std::max(1.0, std::max(w / pw, h / ph));
    const double sw = w / s, sh = h / s;
    const auto clampEdge = [](double v, double size, double limit) {
        if (v < 0) v = 0;
        if (v + size > limit) v = limit - size;
        return v;
    };
    double left = clampEdge(focus.x() * pw - w / (2 * s), sw, pw);
    double top = clampEdge(focus.y() * ph - h / (2 * s), sh, ph);
    // Without enlargement the corner is rounded to whole pixels, which lets Build copy rows
    // instead of resampling. On a picture 1001 wide with the focus at 0.5, a 440 lens starts at
    // 280.5, rounded to the even 280.
    if (s == 1) {
        left = clampEdge(platform::RoundHalfEvenD(left), sw, pw);
        top = clampEdge(platform::RoundHalfEvenD(top), sh, ph);
    }
    return {left, top, sw, sh};
}

gfx::ImagePtr TLens::Build(const gfx::ImagePtr& picture, QPointF focus, int W, int H) {
    if (!picture || W <= 0 || H <= 0 || picture->width() <= 0 || picture->height() <= 0) return nullptr;
    const QRectF src = LensSourceRect(picture->size(), focus, W, H);
    // The source rectangle's width and height need no key of their own, because they follow from
    // the picture and the lens size.
    if (image_ && keyId_ == picture->uniqueId() && keyLeft_ == src.left() && keyTop_ == src.top() && bufW_ == W &&
        bufH_ == H)
        return image_;
    if (bufW_ != W || bufH_ != H) {
        src_.assign(size_t(W) * H, 0);
        dst_.assign(size_t(W) * H, 0);
        bufW_ = W;
        bufH_ = H;
    }
    const bool enlarge = src.width() < W - 1e-9 || src.height() < H - 1e-9;
    const int sx = int(src.left()), sy = int(src.top());
    if (!enlarge && src.width() == W && src.height() == H && sx == src.left() && sy == src.top()) {
        // Pixel for pixel (every picture at least the lens's size): rows copied, as nearest sampling would.
        const uint8_t* base = picture->pixels();
        const size_t rb = size_t(picture->rowBytes());
        for (int y = 0; y < H; ++y)
            std::memcpy(src_.data() + size_t(y) * W, base + size_t(sy + y) * rb + size_t(sx) * 4, size_t(W) * 4);
    } else {
        gfx::ResampleRect(*picture, src, QRectF(0, 0, W, H), QRect(0, 0, W, H),
                          reinterpret_cast<uint8_t*>(src_.data()), size_t(W) * 4,
                          enlarge ? gfx::SamplingOptions::Mitchell() : gfx::SamplingOptions::Nearest());
    }
    const float invW = 1.0f / float(W), invH = 1.0f / float(H);
    const int maxX = W - 1, maxY = H - 1;
    // For a 440 x 440 lens this is 0.51, squared 0.2601, while r2 reaches 0.5 in the corners,
    // which therefore become transparent.
    const float rv = float(kLensRadius) / float(std::min(W, H)) + 0.01f;
    const float rSqVisible = rv * rv;
    const uint32_t* psrc = src_.data();
    uint32_t* pdst0 = dst_.data();
    // Rows can run in parallel because each one writes only its own part of dst_ and src_ is only
    // read.
    gfx::ParallelRows(0, H, W, 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            uint32_t* d = pdst0 + size_t(y) * W;
            const float ny = float(y) * invH - 0.5f;
            for (int x = 0; x < W; ++x) {
                const float nx = float(x) * invW - 0.5f;
                const float r2 = nx * nx + ny * ny;
                if (r2 > rSqVisible) {
                    d[x] = 0;
                    continue;
                }
                // The factor pulls the sampling point towards the centre: 0.75 in the middle,
                // which enlarges about 1.33 times, rising to 0.875 where r2 is 0.25.
                const float f = 1.0f - (1.0f - 2.0f * r2) * 0.25f;
                uint32_t p = Bilinear(psrc, W, maxX, maxY, (nx * f + 0.5f) * float(W) - 0.5f,
                                            (ny * f + 0.5f) * float(H) - 0.5f);
                const float g = f * 0.025f * r2;
                // The colour fringe is sampled only where it shifts by at least a quarter pixel,
                // which saves two samples per pixel near the centre. At the edge of a 440 lens (nx
                // = 0.5, ny = 0) g is about 0.0055, a shift of 1.2 pixels.
                if (std::fabs(nx * g) * float(W) >= 0.25f || std::fabs(ny * g) * float(H) >= 0.25f) {
                    const float fp = f + g, fm = f - g;
                    // Red is taken slightly further out and blue slightly further in, while green
                    // and alpha keep the position sampled first.
                    const uint32_t pr = BilinearPairs(psrc, W, maxX, maxY, (nx * fp + 0.5f) * float(W) - 0.5f,
                                                       (ny * fp + 0.5f) * float(H) - 0.5f, 0, 0);
                    const uint32_t pb = BilinearPairs(psrc, W, maxX, maxY, (nx * fm + 0.5f) * float(W) - 0.5f,
                                                       (ny * fm + 0.5f) * float(H) - 0.5f, 0, 0);
                    const uint32_t a = p >> 24;
                    // Red and blue come from other positions than alpha and could exceed it, so
                    // they are limited to keep the pixel validly premultiplied.
                    const uint32_t red = std::min(a, (pr >> 16) & 255), blue = std::min(a, pb & 255);
                    p = (p & 0xFF00FF00u) | (red << 16) | blue;
                }
                d[x] = p;
            }
        }
    });
    image_ = gfx::Image::CopyPixels(W, H, dst_.data(), size_t(W) * 4);
    keyId_ = picture->uniqueId();
    keyLeft_ = src.left();
    keyTop_ = src.top();
    ++builds_;
    return image_;
}

}  // namespace gallery
