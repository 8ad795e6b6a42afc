#pragma once
// Plain pixel records of the painter engines: rows top to bottom without gaps.
#include <cstddef>
#include <cstdint>
#include <vector>

// Three bytes per pixel: blue, green, red.
struct TOPImage {
    int W = 0;
    int H = 0;
    std::vector<uint8_t> Px;
};

// Four bytes per pixel, the fourth being the mask.
struct TOPBrush {
    int W = 0;
    int H = 0;
    std::vector<uint8_t> Px;
};

// W, H := the given size; Px resized to W * H * 3 bytes (new bytes are 0).
void InitOPImage(TOPImage& img, int w, int h);
void FillOPImage(TOPImage& img, uint8_t value);
inline uint8_t* OPImageRow(TOPImage& img, int y) { return img.Px.data() + size_t(y) * size_t(img.W) * 3; }
inline const uint8_t* OPImageRow(const TOPImage& img, int y) {
    return img.Px.data() + size_t(y) * size_t(img.W) * 3;
}
