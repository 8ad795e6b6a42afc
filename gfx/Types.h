#pragma once
// Small value types shared by the drawing layer.
#include <cstdint>

namespace gfx {

// 0xAARRGGBB, unpremultiplied.
using Color = uint32_t;
constexpr uint8_t ColorA(Color c) { return uint8_t(c >> 24); }
constexpr uint8_t ColorR(Color c) { return uint8_t(c >> 16); }
constexpr uint8_t ColorG(Color c) { return uint8_t(c >> 8); }
constexpr uint8_t ColorB(Color c) { return uint8_t(c); }
constexpr Color ColorARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return (Color(a & 255) << 24) | (Color(r & 255) << 16) | (Color(g & 255) << 8) | Color(b & 255);
}
constexpr Color kTransparent = 0;
constexpr Color kBlack = 0xFF000000u;
constexpr Color kWhite = 0xFFFFFFFFu;

// What lies outside a picture: its edge repeated (Clamp), tiles, mirrored tiles, or nothing (Decal).
enum class TileMode { Clamp, Repeat, Mirror, Decal };

}  // namespace gfx
