#pragma once
// Working planes of the Truchet and line halftone effects. Planes whose every element is written
// before it is read are allocated without the zero fill: at 24 megapixels the fills, on one
// thread, cost more than the parallel work on them.
#include <memory>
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
};
template <class T>
using TStylizePlane = std::vector<T, TStylizeNoInit<T>>;
