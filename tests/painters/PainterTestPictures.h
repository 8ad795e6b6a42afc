#pragma once
// Small synthetic pictures for the painter engine tests: smooth colour ramps with a few hard shapes,
// so strokes have edges to follow and flat areas to fill.
#include "core/U_OPTypes.h"
#include <cmath>

inline TOPImage PainterScene(int w, int h) {
    TOPImage img;
    InitOPImage(img, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = OPImageRow(img, y) + size_t(x) * 3;
            int b = 40 + 180 * x / w, g = 60 + 150 * y / h, r = 200 - 120 * x / w;
            const double dx = x - 0.35 * w, dy = y - 0.45 * h;
            if (dx * dx + dy * dy < 0.04 * w * w) b = 20, g = 30, r = 230;  // a red disc
            if (x > 0.6 * w && x < 0.85 * w && y > 0.2 * h && y < 0.7 * h) b = 220, g = 210, r = 30;  // a blue block
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
        }
    return img;
}
