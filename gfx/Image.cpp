#include "gfx/Image.h"
#include "gfx/Pixel.h"
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>
#include <sys/mman.h>

namespace gfx {

uint64_t NextUniqueId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Large pixel buffers let go lately, kept for callers that overwrite every pixel: fresh memory
// costs a page fault and a cleared page per 2 MiB (about as much as copying a picture), a reused
// buffer none. The kernel may still take their pages back under memory pressure (MADV_FREE).
constexpr size_t kKeptBuffers = 2;
// Never destroyed: pictures held by static objects are let go after static destruction.
std::mutex& KeptLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<void*>& Kept() {  // oldest first; each starts with its mapped length
    static auto* v = new std::vector<void*>;
    return *v;
}
void UnmapPixels(void* info) {
    auto* p = static_cast<size_t*>(info);  // [0] = mapped length, the pixels follow the header page
    madvise(static_cast<char*>(info) + kHugePage, p[0] - kHugePage, MADV_FREE);
    void* evicted = info;
    {
        std::lock_guard<std::mutex> lk(KeptLock());
        std::vector<void*>& kept = Kept();
        kept.push_back(info);
        if (kept.size() > kKeptBuffers) {
            evicted = kept.front();
            kept.erase(kept.begin());
        } else {
            evicted = nullptr;
        }
    }
    if (evicted) munmap(evicted, static_cast<size_t*>(evicted)[0]);
}
// A kept buffer of between len and a quarter more, else null.
void* TakeKept(size_t len) {
    std::lock_guard<std::mutex> lk(KeptLock());
    std::vector<void*>& kept = Kept();
    for (size_t i = kept.size(); i-- > 0;) {
        const size_t have = static_cast<size_t*>(kept[i])[0];
        if (have >= len && have - len <= len / 4) {
            void* m = kept[i];
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            return m;
        }
    }
    return nullptr;
}

QImage MakeRaster(int w, int h, bool reuse) {
    if (w <= 0 || h <= 0) return QImage();
    const size_t bpl = size_t(w) * 4;
    if (bpl > size_t(std::numeric_limits<int>::max()) || size_t(h) > std::numeric_limits<size_t>::max() / bpl) return QImage();
    const size_t bytes = bpl * size_t(h);
    if (bytes < 4 * kHugePage) return QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // One huge page in front holds the mapping length and keeps the pixels aligned.
    const size_t len = (bytes + kHugePage + kHugePage - 1) / kHugePage * kHugePage;
    void* m = reuse ? TakeKept(len) : nullptr;
    if (!m) {
        m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return QImage();
        madvise(m, len, MADV_HUGEPAGE);
        static_cast<size_t*>(m)[0] = len;
    }
    uchar* px = static_cast<uchar*>(m) + 64;
    QImage img(px, w, h, qsizetype(bpl), QImage::Format_ARGB32_Premultiplied, UnmapPixels, m);
    if (img.isNull()) munmap(m, static_cast<size_t*>(m)[0]);
    return img;
}
}  // namespace

QImage NewRaster(int w, int h) { return MakeRaster(w, h, false); }

QImage NewRasterToOverwrite(int w, int h) { return MakeRaster(w, h, true); }

Image::Image(QImage img) : img_(std::move(img)), id_(NextUniqueId()) {}

ImagePtr Image::FromQImage(QImage img) {
    if (img.isNull()) return nullptr;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return nullptr;
    return std::make_shared<const Image>(std::move(img));
}

ImagePtr Image::CopyPixels(int w, int h, const void* pixels, size_t rowBytes) {
    QImage img = NewRasterToOverwrite(w, h);
    if (img.isNull()) return nullptr;
    for (int y = 0; y < h; ++y)
        std::memcpy(img.scanLine(y), static_cast<const uint8_t*>(pixels) + size_t(y) * rowBytes, size_t(w) * 4);
    return std::make_shared<const Image>(std::move(img));
}

ImagePtr Image::WrapPixels(int w, int h, const void* pixels, size_t rowBytes, std::function<void()> release) {
    if (w <= 0 || h <= 0 || !pixels || rowBytes < size_t(w) * 4) return nullptr;
    auto* hold = new std::function<void()>(std::move(release));
    QImage img(static_cast<const uchar*>(pixels), w, h, qsizetype(rowBytes), QImage::Format_ARGB32_Premultiplied,
               [](void* info) {
                   auto* f = static_cast<std::function<void()>*>(info);
                   if (*f) (*f)();
                   delete f;
               },
               hold);
    if (img.isNull()) { delete hold; return nullptr; }
    return std::make_shared<const Image>(std::move(img));
}

ImagePtr Image::subset(const QRect& r) const {
    QRect c = r.intersected(img_.rect());
    if (c.isEmpty()) return nullptr;
    return FromQImage(img_.copy(c));
}

bool Image::readPixels(void* dst, size_t dstRowBytes, int w, int h, int sx, int sy,
                       ColorOrder order, AlphaType at) const {
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || sx + w > width() || sy + h > height()) return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = row(sy + y) + size_t(sx) * 4;
        uint8_t* d = static_cast<uint8_t*>(dst) + size_t(y) * dstRowBytes;
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            uint8_t b = s[0], g = s[1], r = s[2], a = s[3];
            if (at == AlphaType::Unpremul && a != 0 && a != 255) {
                b = Unpremul(b, a); g = Unpremul(g, a); r = Unpremul(r, a);
            }
            if (at == AlphaType::Opaque) a = 255;
            if (order == ColorOrder::BGRA) { d[0] = b; d[1] = g; d[2] = r; }
            else { d[0] = r; d[1] = g; d[2] = b; }
            d[3] = a;
        }
    }
    return true;
}

}  // namespace gfx
