#pragma once
// Row loops, scratch buffers and rounding of the photo-lab effects.
#include "core/U_ParallelFor.h"
#include <immintrin.h>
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

// Nearest integer, halves to even (the processor's default rounding), without a library call.
inline int RoundEven(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline int RoundEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

// Buffers that the next pass overwrites whole: no zero-filling on allocation, so the pages are first
// touched by the parallel pass that fills them.
template <class T>
struct NoInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind { using other = NoInitAllocator<U>; };
    NoInitAllocator() = default;
    template <class U>
    NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
template <class T>
using ScratchVector = std::vector<T, NoInitAllocator<T>>;
