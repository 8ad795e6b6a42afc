#pragma once
// How pictures are sampled when drawn scaled or transformed, and fast whole-picture resizing.
#include "gfx/Image.h"
#include "gfx/Types.h"
#include <QRectF>
#include <QTransform>

namespace gfx {

enum class FilterMode { Nearest, Linear };
enum class MipmapMode { None, Nearest };

struct SamplingOptions {
    bool useCubic = false;
    float B = 1.0f / 3, C = 1.0f / 3;  // cubic coefficients when useCubic
    FilterMode filter = FilterMode::Nearest;
    MipmapMode mipmap = MipmapMode::None;

    static constexpr SamplingOptions Nearest() { return {}; }
    static constexpr SamplingOptions Bilinear() { return {false, 0, 0, FilterMode::Linear, MipmapMode::None}; }
    static constexpr SamplingOptions Cubic(float b, float c) { return {true, b, c, FilterMode::Linear, MipmapMode::None}; }
    static constexpr SamplingOptions Mitchell() { return Cubic(1.0f / 3, 1.0f / 3); }
    static constexpr SamplingOptions CatmullRom() { return Cubic(0.0f, 0.5f); }
    // The three quality presets: cubic Mitchell; linear in the nearest mipmap level; nearest in it.
    static constexpr SamplingOptions High() { return Mitchell(); }
    static constexpr SamplingOptions Medium() { return {false, 0, 0, FilterMode::Linear, MipmapMode::Nearest}; }
    static constexpr SamplingOptions Low() { return {false, 0, 0, FilterMode::Nearest, MipmapMode::Nearest}; }
};

// A copy of src scaled to w x h (separable, parallel). Downscaling widens the filter so that it
// averages every source pixel (cubic always; linear and nearest only with mipmaps), so no aliasing.
ImagePtr Resize(const Image& src, int w, int h, const SamplingOptions& s = SamplingOptions::High());

// Samples srcRect of src stretched over dstRect (device pixels) for the device pixels of outRect,
// writing premultiplied pixels into out (outRect's size). With strict the filter never reads
// outside srcRect; otherwise (the fast constraint) it may read the neighbouring pixels of the image.
void ResampleRect(const Image& src, const QRectF& srcRect, const QRectF& dstRect, const QRect& outRect,
                  uint8_t* out, size_t outRowBytes, const SamplingOptions& s, bool strict = false);

// Samples src under any affine transform (image -> device) for the device pixels of outRect.
// Outside the image the tile modes apply (Decal gives transparent).
void ResampleAffine(const Image& src, const QTransform& imageToDevice, const QRect& outRect, uint8_t* out,
                    size_t outRowBytes, const SamplingOptions& s, TileMode tileX = TileMode::Decal,
                    TileMode tileY = TileMode::Decal);

}  // namespace gfx
