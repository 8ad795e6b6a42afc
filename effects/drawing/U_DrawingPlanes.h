#pragma once
// Working planes of the drawing effects.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Planes whose every element is written before it is read are allocated without the zero fill: at
// 12 megapixels the fills cost more than the work on some planes.
template <class T>
struct TNoInitAlloc : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TNoInitAlloc<U>;
    };
    TNoInitAlloc() = default;
    template <class U>
    TNoInitAlloc(const TNoInitAlloc<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class T>
using TPlane = std::vector<T, TNoInitAlloc<T>>;
