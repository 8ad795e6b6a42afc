#pragma once
// Working planes of the effects: std::vector storage that the next pass overwrites whole.
// Elements are default-initialised, not zero-filled: at 12-24 megapixels the fills, on one thread,
// cost more than the parallel work on the planes, and the pages are first touched by the pass that
// fills them. Large planes are mapped in huge pages, which spares most of the page faults of fresh
// memory; freed mappings are kept (up to kKeepBytes) for the next run, so consecutive previews and
// runs do not page in and clear fresh memory each time.
#include <sys/mman.h>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace plane_memory {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kKeepBytes = size_t(320) << 20;
constexpr size_t kMapAbove = 2 * kHugePage;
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
}  // namespace plane_memory

template <class T>
struct TNoInitAlloc : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TNoInitAlloc<U>;
    };
    TNoInitAlloc() = default;
    template <class U>
    TNoInitAlloc(const TNoInitAlloc<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n * sizeof(T) < plane_memory::kMapAbove) return std::allocator<T>::allocate(n);
        return static_cast<T*>(plane_memory::Take(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n * sizeof(T) < plane_memory::kMapAbove) std::allocator<T>::deallocate(p, n);
        else plane_memory::Give(p, n * sizeof(T));
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class T, class U>
bool operator==(const TNoInitAlloc<T>&, const TNoInitAlloc<U>&) noexcept { return true; }
template <class T>
using TPlane = std::vector<T, TNoInitAlloc<T>>;
