#pragma once
// Working planes of the Truchet and line halftone effects. Planes whose every element is written
// before it is read are allocated without the zero fill: at 24 megapixels the fills, on one
// thread, cost more than the parallel work on them. Large planes are mapped in huge pages, which
// saves most of the cost of touching fresh memory.
#include <sys/mman.h>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

template <class T>
struct TStylizeNoInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TStylizeNoInit<U>;
    };
    TStylizeNoInit() = default;
    template <class U>
    TStylizeNoInit(const TStylizeNoInit<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    static constexpr size_t kHuge = size_t(2) << 20;
    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < 4 * kHuge) return std::allocator<T>::allocate(n);
        const size_t len = (bytes + kHuge - 1) / kHuge * kHuge;
        void* m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        madvise(m, len, MADV_HUGEPAGE);
        return static_cast<T*>(m);
    }
    void deallocate(T* p, size_t n) {
        const size_t bytes = n * sizeof(T);
        if (bytes < 4 * kHuge) return std::allocator<T>::deallocate(p, n);
        munmap(p, (bytes + kHuge - 1) / kHuge * kHuge);
    }
};
template <class T, class U>
bool operator==(const TStylizeNoInit<T>&, const TStylizeNoInit<U>&) noexcept { return true; }
template <class T>
using TStylizePlane = std::vector<T, TStylizeNoInit<T>>;
