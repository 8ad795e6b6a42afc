#pragma once
// Float planes (red, green, blue in 0..1) and byte images of a picture, for the classic painter's
// benches and sheets.
#include "core/U_OPTypes.h"
#include "gfx/Image.h"
#include "painters/U_CPToolkit.h"
#include <array>

namespace bench {

struct TRGBPlanes {
    int W = 0, H = 0;
    std::array<TCPPlane, 3> P;
};

inline TRGBPlanes PlanesOf(const gfx::Image& img) {
    TRGBPlanes r;
    r.W = img.width();
    r.H = img.height();
    for (TCPPlane& p : r.P) p.resize(size_t(r.W) * size_t(r.H));
    for (int y = 0; y < r.H; ++y) {
        const uint8_t* row = img.pixels() + size_t(y) * img.rowBytes();
        for (int x = 0; x < r.W; ++x) {
            const size_t i = size_t(y) * size_t(r.W) + size_t(x);
            r.P[0][i] = float(row[x * 4 + 2]) / 255.0f;  // BGRA in memory; photos are opaque
            r.P[1][i] = float(row[x * 4 + 1]) / 255.0f;
            r.P[2][i] = float(row[x * 4 + 0]) / 255.0f;
        }
    }
    return r;
}

// The picture as the painter's blue, green, red bytes.
inline TOPImage OPImageOf(const gfx::Image& img) {
    TOPImage o;
    InitOPImage(o, img.width(), img.height());
    for (int y = 0; y < o.H; ++y) {
        const uint8_t* row = img.pixels() + size_t(y) * img.rowBytes();
        uint8_t* d = OPImageRow(o, y);
        for (int x = 0; x < o.W; ++x)
            for (int c = 0; c < 3; ++c) d[3 * x + c] = row[4 * x + c];  // BGRA to BGR
    }
    return o;
}

}  // namespace bench
