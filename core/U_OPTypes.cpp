/*
 * Sizes and fills three-byte pixel buffers; a width or height of zero or less empties the buffer.
 */
#include "core/U_OPTypes.h"
#include <algorithm>

void InitOPImage(TOPImage& img, int w, int h) {
    img.W = w;
    img.H = h;
    const size_t n = (w > 0 && h > 0) ? size_t(w) * size_t(h) * 3 : 0;
    img.Px.resize(n, 0);
}

void FillOPImage(TOPImage& img, uint8_t value) { std::fill(img.Px.begin(), img.Px.end(), value); }
