/*
 * Converts float images and planes to and from 8-bit QImage, samples and blurs them, and shades a
 * height plane as a lit relief. Conversions, shading and blurs go through ForRows, whose callbacks
 * may run side by side, so a callback writes only its own row or line. Both blurs share one kernel
 * builder and one line filter, run along the rows first and then down the columns of that result.
 */
#include "tools/assetgen/AssetGen.h"

#include "platform/ThreadPool.h"
#include <algorithm>
#include <cmath>

namespace ag {

void ForRows(int h, const std::function<void(int)>& fn) {
    platform::ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y != hi; ++y) fn(y);
    }, 4);
}

RGB FImage::sample(float x, float y) const {
    x = std::clamp(x, 0.0f, float(w - 1));
    y = std::clamp(y, 0.0f, float(h - 1));
    int x0 = int(x), y0 = int(y);
    int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    float fx = x - float(x0), fy = y - float(y0);
    return Mix(Mix(at(x0, y0), at(x1, y0), fx), Mix(at(x0, y1), at(x1, y1), fx), fy);
}

namespace {
// 4 x 4 Bayer matrix, centred, in units of one 8-bit step.
const float kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
// The offset stays within +-0.469 of a step, so exact byte values survive a round trip. A value of
// 100.25 steps becomes 101 in 4 of 16 cells and 100 in the rest.
inline uint8_t ToByte(float v, int x, int y) {
    float d = (kBayer[(y & 3) * 4 + (x & 3)] + 0.5f) / 16.0f - 0.5f;
    float s = v * 255.0f + d;
    return uint8_t(std::clamp(int(std::lround(s)), 0, 255));
}
}  // namespace

QImage ToQImage(const FImage& img) {
    QImage out(img.w, img.h, QImage::Format_RGB888);
    ForRows(img.h, [&](int y) {
        uint8_t* row = out.scanLine(y);
        for (int x = 0; x < img.w; ++x) {
            const RGB& c = img.at(x, y);
            row[3 * x] = ToByte(c.r, x, y);
            row[3 * x + 1] = ToByte(c.g, x, y);
            row[3 * x + 2] = ToByte(c.b, x, y);
        }
    });
    return out;
}

QImage ToGray(const Plane& p) {
    QImage out(p.w, p.h, QImage::Format_Grayscale8);
    ForRows(p.h, [&](int y) {
        uint8_t* row = out.scanLine(y);
        // Clamping before the cast keeps out-of-range values from wrapping round.
        for (int x = 0; x < p.w; ++x) row[x] = uint8_t(std::clamp(int(std::lround(p.at(x, y) * 255.0f)), 0, 255));
    });
    return out;
}

FImage FromQImage(const QImage& src) {
    QImage img = src.convertToFormat(QImage::Format_RGB888);
    FImage out(img.width(), img.height());
    ForRows(img.height(), [&](int y) {
        // A conversion to the same format can share pixels with src; constScanLine reads them
        // without forcing a copy.
        const uint8_t* row = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x)
            out.at(x, y) = {row[3 * x] / 255.0f, row[3 * x + 1] / 255.0f, row[3 * x + 2] / 255.0f};
    });
    return out;
}

Plane ShadeHeights(const Plane& h, float strength) {
    Plane out(h.w, h.h);
    // Light from the upper left, a little above the surface.
    const float lx = -0.55f, ly = -0.55f, lz = 0.63f;
    ForRows(h.h, [&](int y) {
        for (int x = 0; x < h.w; ++x) {
            float dx = (h.wrapAt(x + 1, y) - h.wrapAt(x - 1, y)) * strength;
            float dy = (h.wrapAt(x, y + 1) - h.wrapAt(x, y - 1)) * strength;
            float inv = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
            float d = (-dx * lx - dy * ly + lz) * inv;
            // Dividing by lz makes flat ground exactly 1; slopes facing the light rise to about
            // 1.59 and others can fall below 0.
            out.at(x, y) = d / lz;
        }
    });
    return out;
}

namespace {
// Needs sigma above 0. The weights sum to 1, so brightness is kept; sigma 1.5 gives r = 5 and 11
// weights.
std::vector<float> Kernel(float sigma) {
    int r = std::max(1, int(std::ceil(sigma * 3.0f)));
    std::vector<float> k(size_t(2 * r + 1));
    float s = 0;
    for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] = std::exp(-0.5f * float(i * i) / (sigma * sigma));
    for (float& v : k) v /= s;
    return k;
}
template <class T, class Get, class Put>
void Blur1D(int n, int lines, const std::vector<float>& k, bool wrap, Get get, Put put) {
    int r = int(k.size() / 2);
    ForRows(lines, [&](int l) {
        // Results wait here because get and put share storage, and later positions still need the
        // unblurred neighbours.
        std::vector<T> tmp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            T acc{};
            for (int j = -r; j <= r; ++j) {
                int q = wrap ? Wrap(i + j, n) : std::clamp(i + j, 0, n - 1);
                acc = acc + get(l, q) * k[size_t(j + r)];
            }
            tmp[size_t(i)] = acc;
        }
        for (int i = 0; i < n; ++i) put(l, i, tmp[size_t(i)]);
    });
}
}  // namespace

void BlurInPlace(FImage& img, float sigma) {
    if (sigma <= 0.0f) return;
    auto k = Kernel(sigma);
    Blur1D<RGB>(img.w, img.h, k, false, [&](int y, int x) { return img.at(x, y); },
                [&](int y, int x, RGB v) { img.at(x, y) = v; });
    Blur1D<RGB>(img.h, img.w, k, false, [&](int x, int y) { return img.at(x, y); },
                [&](int x, int y, RGB v) { img.at(x, y) = v; });
}

void BlurPlane(Plane& p, float sigma, bool wrap) {
    if (sigma <= 0.0f) return;
    auto k = Kernel(sigma);
    Blur1D<float>(p.w, p.h, k, wrap, [&](int y, int x) { return p.at(x, y); },
                  [&](int y, int x, float v) { p.at(x, y) = v; });
    Blur1D<float>(p.h, p.w, k, wrap, [&](int x, int y) { return p.at(x, y); },
                  [&](int x, int y, float v) { p.at(x, y) = v; });
}

}  // namespace ag
