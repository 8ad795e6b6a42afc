#pragma once
// Working planes of the drawing effects.
#include "core/U_Planes.h"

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
