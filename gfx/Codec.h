#pragma once
// Decoding and encoding of picture files. Every decoder returns a BGRA premultiplied image in sRGB
// with the EXIF orientation applied, or a clear error; none of them crashes or allocates absurd
// sizes on hostile input. Safe to call from any thread.
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>

namespace gfx {

enum class ImageFormat { Unknown, Jpeg, Png, Bmp, Webp, Gif, Tiff, Avif };

// The largest picture a decoder accepts (pixels and side).
constexpr int64_t kMaxDecodePixels = 300'000'000;
constexpr int kMaxDecodeSide = 65'535;
// A picture file larger than this is refused before anything is read.
constexpr int64_t kMaxPictureFileBytes = int64_t(1) << 30;

ImageFormat DetectFormat(const QByteArray& data);
// "JPEG", "PNG", ... and the usual file extension without the dot.
QString FormatName(ImageFormat f);
QString FormatExtension(ImageFormat f);
// The format named by a file name's extension (".jpg", ".JPEG", ".webp", ...).
ImageFormat FormatFromFileName(const QString& fileName);

struct ImageInfo {
    ImageFormat format = ImageFormat::Unknown;
    QSize size;           // as displayed, after the EXIF orientation
    int orientation = 1;  // EXIF orientation 1..8
    QString error;        // empty when the header was read
    bool ok() const { return error.isEmpty(); }
};

struct DecodeOptions {
    // When valid, a decoder that can decode at a reduced scale (JPEG) picks the smallest scale whose
    // result still covers this size (in displayed orientation). The result may be larger.
    QSize targetSize;
    bool applyOrientation = true;
    bool convertToSrgb = true;
    int64_t maxPixels = kMaxDecodePixels;
};

struct DecodeResult {
    ImagePtr image;
    ImageInfo info;  // of the file (the full size, not the reduced one)
    QString error;
    bool ok() const { return image != nullptr; }
};

// Reads only the header: format, displayed size and orientation.
ImageInfo PeekImage(const QByteArray& data);
DecodeResult DecodeImage(const QByteArray& data, const DecodeOptions& opt = {});
DecodeResult DecodeFile(const QString& path, const DecodeOptions& opt = {});

struct EncodeOptions {
    int quality = 90;  // JPEG and WebP, 1..100
    int dpi = 0;       // resolution stored in the file when positive (JPEG, PNG)
};
struct EncodeResult {
    QByteArray data;
    QString error;
    bool ok() const { return error.isEmpty() && !data.isEmpty(); }
};
// JPEG, PNG and WebP (lossy; quality 100 still lossy). JPEG drops alpha after un-premultiplying.
EncodeResult EncodeImage(const Image& img, ImageFormat format, const EncodeOptions& opt = {});
// Writes through a temporary file renamed into place, so a failed write leaves the old file.
QString EncodeToFile(const Image& img, const QString& path, ImageFormat format, const EncodeOptions& opt = {});

// Converts BGRA rows (unpremultiplied) from an ICC profile to sRGB in place. False when the profile
// cannot be read (the pixels are left alone).
bool ConvertIccToSrgb(const QByteArray& icc, uint8_t* pixels, size_t rowBytes, int w, int h);
// EXIF orientation from an EXIF block ("Exif\0\0" prefix optional); 1 when absent or invalid.
int ExifOrientation(const uint8_t* data, size_t len);
// The picture turned as EXIF orientation o asks for display.
QImage ApplyOrientation(const QImage& img, int o);

}  // namespace gfx
