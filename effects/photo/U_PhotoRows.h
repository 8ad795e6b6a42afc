#pragma once
// Row loops, scratch buffers and rounding of the photo-lab effects.
#include "core/U_ParallelFor.h"
#include "platform/Numeric.h"
#include <immintrin.h>
#include <sys/mman.h>
#include <cstddef>
#include <mutex>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Runs body(y) for y in [y0, y1) on the shared thread pool, rows handed out in small groups.
template <class Body>
inline void ForRows(int y0, int y1, const Body& body) {
    if (y1 <= y0) return;
    ParallelForRange(y0, y1, [&body](int lo, int hi) {
        for (int y = lo; y < hi; ++y) body(y);
    }, 2);
}

// Running-sum box mean of one row of w samples over 2 radius + 1, edge samples repeated; each
// mean is the sum divided by the window length, truncated.
template <class T>
inline void BoxMeanRow(const T* s, T* d, int w, int radius) {
    const int n = 2 * radius + 1;
    int sum = 0;
    for (int j = -radius; j <= radius; ++j) sum += s[j < 0 ? 0 : j > w - 1 ? w - 1 : j];
    d[0] = T(sum / n);
    for (int x = 1; x < w; ++x) {
        sum += int(s[x + radius < w - 1 ? x + radius : w - 1]) - int(s[x - radius - 1 > 0 ? x - radius - 1 : 0]);
        d[x] = T(sum / n);
    }
}

// The same along the columns of a w x h plane (src and dst distinct), columns in groups on the
// pool, each group walking down the rows with one running sum per column.
template <class T>
void BoxMeanColumns(const T* src, T* dst, int w, int h, int radius) {
    constexpr int kGroup = 128;
    const int n = 2 * radius + 1;
    ForRows(0, (w + kGroup - 1) / kGroup, [&](int gi) {
        const int x0 = gi * kGroup, cols = w - x0 < kGroup ? w - x0 : kGroup;
        int sum[kGroup] = {};
        auto row = [&](int y) { return src + size_t(y < 0 ? 0 : y > h - 1 ? h - 1 : y) * size_t(w) + x0; };
        for (int j = -radius; j <= radius; ++j) {
            const T* r = row(j);
            for (int i = 0; i < cols; ++i) sum[i] += r[i];
        }
        for (int y = 0; y < h; ++y) {
            if (y > 0) {
                const T* in = row(y + radius);
                const T* out = row(y - radius - 1);
                for (int i = 0; i < cols; ++i) sum[i] += int(in[i]) - int(out[i]);
            }
            T* d = dst + size_t(y) * size_t(w) + x0;
            for (int i = 0; i < cols; ++i) d[i] = T(sum[i] / n);
        }
    });
}

using platform::RoundEven;

// Large scratch mappings in huge pages. Freed ones are kept (up to kKeepBytes) for the next run, so
// consecutive previews and runs do not page in and clear fresh memory each time.
namespace photo_scratch {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kKeepBytes = size_t(320) << 20;
struct Pool {
    std::mutex lock;
    std::vector<std::pair<void*, size_t>> free;  // oldest first
    size_t kept = 0;
};
inline Pool& ThePool() {
    static Pool* p = new Pool;  // outlives every static buffer
    return *p;
}
inline size_t Rounded(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
inline void* Take(size_t bytes) {
    const size_t len = Rounded(bytes);
    {
        Pool& p = ThePool();
        std::lock_guard<std::mutex> g(p.lock);
        for (size_t i = p.free.size(); i-- > 0;) {
            if (p.free[i].second != len) continue;
            void* m = p.free[i].first;
            p.free.erase(p.free.begin() + std::ptrdiff_t(i));
            p.kept -= len;
            return m;
        }
    }
    void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    madvise(m, len, MADV_HUGEPAGE);
    return m;
}
inline void Give(void* m, size_t bytes) noexcept {
    const size_t len = Rounded(bytes);
    std::vector<std::pair<void*, size_t>> drop;
    {
        Pool& p = ThePool();
        std::lock_guard<std::mutex> g(p.lock);
        p.free.emplace_back(m, len);
        p.kept += len;
        while (p.kept > kKeepBytes && !p.free.empty()) {
            drop.push_back(p.free.front());
            p.kept -= p.free.front().second;
            p.free.erase(p.free.begin());
        }
    }
    for (auto& d : drop) munmap(d.first, d.second);
}
}  // namespace photo_scratch

// Buffers that the next pass overwrites whole: no zero-filling on allocation, so the pages are first
// touched by the parallel pass that fills them. Large ones are mapped in huge pages, which spares
// most of the page faults of fresh memory on 12-megapixel pictures.
template <class T>
struct NoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind { using other = NoInitAllocator<U>; };
    NoInitAllocator() = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}

    static constexpr size_t kMapAbove = 2 * photo_scratch::kHugePage;

    T* allocate(size_t n) {
        if (n * sizeof(T) < kMapAbove) return std::allocator<T>::allocate(n);
        return static_cast<T*>(photo_scratch::Take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < kMapAbove) std::allocator<T>::deallocate(p, n);
        else photo_scratch::Give(p, n * sizeof(T));
    }
    template <class U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
template <class T>
using ScratchVector = std::vector<T, NoInitAllocator<T>>;
