#pragma once
// The one premultiply / un-premultiply rule used everywhere.
#include <algorithm>
#include <cstdint>

namespace gfx {

// min(255, c * 255 div a) for 0 < a < 255; callers copy fully transparent pixels unchanged.
inline uint8_t Unpremul(uint8_t c, uint8_t a) {
    if (a == 0) return c;
    return uint8_t(std::min<unsigned>(255u, unsigned(c) * 255u / a));
}
// c * a div 255
inline uint8_t Premul(uint8_t c, uint8_t a) { return uint8_t(unsigned(c) * a / 255u); }

}  // namespace gfx
