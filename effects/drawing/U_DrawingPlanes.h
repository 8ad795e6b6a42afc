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

// Unpremultiplied BGRA pixels (W x H, rows without gaps) written to premultiplied pixel memory;
// pixels of alpha 0 become 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
inline void PremultiplyRows(const uint32_t* Unpremul, int W, int H, uint8_t* Out, size_t OutRowBytes) {
    for (int y = 0; y < H; ++y) {
        const uint32_t* s = Unpremul + size_t(y) * size_t(W);
        uint32_t* d = reinterpret_cast<uint32_t*>(Out + size_t(y) * OutRowBytes);
        for (int x = 0; x < W; ++x) {
            const uint32_t p = s[x], a = p >> 24;
            if (a == 255) {
                d[x] = p;
            } else if (a == 0) {
                d[x] = 0;
            } else {
                const uint32_t b = (p & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, r = ((p >> 16) & 255) * a / 255;
                d[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }
}
