#pragma once
// Pixel filters on premultiplied BGRA pictures, callable directly on pictures or pixel buffers.
// The same operations are available as image and colour filters for paints (gfx/Effects.h).
#include "gfx/Image.h"
#include "gfx/Types.h"
#include <array>

namespace gfx {

class Surface;

// Gaussian blur. A sigma of 0 leaves that axis alone. Clamp repeats the edge pixels; Decal treats
// everything outside as transparent (Repeat and Mirror act as Clamp). The cost per pixel does not
// grow with sigma; the result is within 1/255 of an exact Gaussian convolution.
ImagePtr GaussianBlur(const Image& src, float sigmaX, float sigmaY, TileMode edge = TileMode::Decal);
// The same on pixel buffers of w x h; src and dst may be the same buffer.
void GaussianBlurPixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                        int w, int h, float sigmaX, float sigmaY, TileMode edge = TileMode::Decal);
// The same on a plane of one byte per pixel (rows stride bytes apart); src and dst may be the same.
void GaussianBlurGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, int w, int h,
                      float sigmaX, float sigmaY, TileMode edge = TileMode::Decal);
// Blurs a surface's pixels in place.
void GaussianBlurSurface(Surface& s, float sigmaX, float sigmaY, TileMode edge = TileMode::Decal);

// 4 x 5 colour matrix in row-major order: rows R, G, B, A; columns R, G, B, A and a constant on the
// 0..1 scale. Applied to unpremultiplied colour; the result is clamped and premultiplied again.
struct ColorMatrix {
    std::array<float, 20> m{1, 0, 0, 0, 0,  0, 1, 0, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 1, 0};
    static ColorMatrix Identity() { return {}; }
    // The standard saturation matrix (luminance weights 0.213, 0.715, 0.072); 0 gives grey, 1 the identity.
    static ColorMatrix Saturation(float s);
    // this after other: applying the result equals applying other first, then this.
    ColorMatrix operator*(const ColorMatrix& other) const;
    bool isIdentity() const;
};
ImagePtr ApplyColorMatrix(const Image& src, const ColorMatrix& cm);
void ApplyColorMatrixPixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                            int w, int h, const ColorMatrix& cm);

// 3 x 3 convolution centred on each pixel (kernel offset (1, 1)): gain * sum(kernel * pixel) + bias,
// bias on the 0..1 scale, clamped.
// With convolveAlpha false the alpha is kept and the colour is convolved unpremultiplied.
struct Kernel3x3 {
    std::array<float, 9> k{0, 0, 0, 0, 1, 0, 0, 0, 0};
    float gain = 1.0f;
    float bias = 0.0f;
    bool convolveAlpha = true;
    TileMode edge = TileMode::Clamp;
};
ImagePtr Convolve3x3(const Image& src, const Kernel3x3& k);
void Convolve3x3Pixels(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes,
                       int w, int h, const Kernel3x3& k);

}  // namespace gfx
