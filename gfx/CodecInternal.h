#pragma once
// Shared plumbing of the per-format decoders (not for use outside gfx/).
#include "gfx/Codec.h"

namespace gfx::detail {

QString CheckSize(int64_t w, int64_t h, int64_t maxPixels);
// Converts unpremultiplied BGRA (Format_ARGB32) to premultiplied, applies ICC and orientation.
DecodeResult Finish(QImage img, ImageInfo info, const QByteArray& icc, const DecodeOptions& opt, bool premultiplied);
void PremultiplyRows(uint8_t* p, size_t rowBytes, int w, int h);

ImageInfo PeekJpeg(const QByteArray& data);
DecodeResult DecodeJpeg(const QByteArray& data, const DecodeOptions& opt);
EncodeResult EncodeJpeg(const Image& img, const EncodeOptions& opt);
ImageInfo PeekWebp(const QByteArray& data);
DecodeResult DecodeWebp(const QByteArray& data, const DecodeOptions& opt);
EncodeResult EncodeWebp(const Image& img, const EncodeOptions& opt);
ImageInfo PeekTiff(const QByteArray& data);
DecodeResult DecodeTiff(const QByteArray& data, const DecodeOptions& opt);
ImageInfo PeekAvif(const QByteArray& data);
DecodeResult DecodeAvif(const QByteArray& data, const DecodeOptions& opt);

// Whether every pixel of a BGRA row of w pixels has alpha 255.
inline bool RowOpaque(const uint8_t* row, int w) {
    const auto* px = reinterpret_cast<const uint32_t*>(row);
    uint32_t all = 0xFF000000u;
    for (int x = 0; x < w; ++x) all &= px[x];
    return (all & 0xFF000000u) == 0xFF000000u;
}

// Un-premultiplied BGRA rows of an image, in parallel, into dst (w * 4 bytes per row).
void UnpremultiplyRows(const Image& img, uint8_t* dst);

}  // namespace gfx::detail
