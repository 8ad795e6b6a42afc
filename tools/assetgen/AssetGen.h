#pragma once
// The asset generator: draws every built-in picture, table and data block of the program from
// fixed seeds. Each Make* function returns the finished picture or bytes; main.cpp writes them.
#include "tools/assetgen/Noise.h"
#include <QByteArray>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

namespace ag {

struct RGB {
    float r = 0, g = 0, b = 0;
};
inline RGB operator+(RGB a, RGB b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline RGB operator-(RGB a, RGB b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }
inline RGB operator*(RGB a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline RGB operator*(RGB a, RGB b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
inline RGB Mix(RGB a, RGB b, float t) { return a + (b - a) * t; }
inline RGB Hex(uint32_t c) {
    return {float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f};
}
inline float Luma(RGB c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

// Colour picture with float channels in 0..1 (values outside are clamped on conversion).
struct FImage {
    int w = 0, h = 0;
    std::vector<RGB> px;
    FImage() = default;
    FImage(int w_, int h_, RGB fill = {}) : w(w_), h(h_), px(size_t(w_) * size_t(h_), fill) {}
    RGB& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
    const RGB& at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    RGB sample(float x, float y) const;  // bilinear, clamped to the edges
};

// One float per pixel.
struct Plane {
    int w = 0, h = 0;
    std::vector<float> v;
    Plane() = default;
    Plane(int w_, int h_, float fill = 0.0f) : w(w_), h(h_), v(size_t(w_) * size_t(h_), fill) {}
    float& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float at(int x, int y) const { return v[size_t(y) * size_t(w) + size_t(x)]; }
    float wrapAt(int x, int y) const { return at(Wrap(x, w), Wrap(y, h)); }
};

// Runs fn(y) for every row on the thread pool.
void ForRows(int h, const std::function<void(int)>& fn);

QImage ToQImage(const FImage& img);  // RGB888, with a fixed ordered dither against banding
QImage ToGray(const Plane& p);        // Grayscale8 of 0..1 values
FImage FromQImage(const QImage& img);
// Lights a height field (wrapping at the edges) from the upper left: 1 is flat, more is lit.
Plane ShadeHeights(const Plane& h, float strength);
// Gaussian blur of a colour picture (edges clamped), radius in pixels.
void BlurInPlace(FImage& img, float sigma);
void BlurPlane(Plane& p, float sigma, bool wrap);

// --- textures (Textures.cpp)
QImage MakePaperTexture(int w, int h, uint32_t seed);        // fine drawing paper
QImage MakeWatercolorPaper(int w, int h, uint32_t seed, float wash);  // cold-press, optional washes
QImage MakeOldWatercolorPaper(int w, int h, uint32_t seed);  // yellowed, foxed paper
QImage MakeCanvasTexture(int w, int h, uint32_t seed, float paint);  // linen canvas, optional primer
QImage MakeImpastoTexture(int w, int h, uint32_t seed);
QImage MakeClothTexture(int w, int h, uint32_t seed, RGB colour, bool twill);
QImage MakeCardboardTexture(int w, int h, uint32_t seed);
QImage MakeFilmTexture(int w, int h, uint32_t seed);
QImage MakePencilTexture(int w, int h, uint32_t seed);

// --- brushes (Brushes.cpp); masks are Grayscale8 where white is full paint
enum class TipKind { Bristle, Flat, Fan, DryBrush, Chalk, Wet, Sponge, Charcoal };
Plane MakeTip(TipKind kind, int size, uint32_t seed);  // size x size mask, 0..1
QImage MakeBrushSheet(const std::vector<TipKind>& kinds, int rows, uint32_t seed);
QImage MakeBrushAtlas(uint32_t seed);                 // 1250 x 2000, dark strokes on white
QImage MakeSmallTip(int w, int h, uint32_t seed);     // alpha mask of a round bristle tip
QByteArray MakePaintingStamps(const QImage& atlas);   // zlib stream of 38 grey 250 x 250 stamps
QByteArray MakeOldBrushes(uint32_t seed);
QByteArray MakeWatercolorData(const QImage& paper, uint32_t seed);
QByteArray MakePaintTiles(uint32_t seed);

// --- frames (Frames.cpp): colour picture and alpha mask
struct FrameParts {
    QImage colour;  // RGB888
    QImage alpha;   // Grayscale8
};
FrameParts MakeFrame(int index, int w, int h, uint32_t seed);

// --- colour tables (Luts.cpp): (file name, .cube text) in archive order
std::vector<std::pair<QString, QByteArray>> MakeLuts();

// --- scenes (Scene.cpp)
QImage MakeLandscape(int w, int h, uint32_t seed);      // the start picture
QImage MakePaletteScene(int w, int h, uint32_t seed);   // colourful still life for palette sources

}  // namespace ag
