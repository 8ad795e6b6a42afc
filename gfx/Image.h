#pragma once
// Immutable raster pictures. Pixels are BGRA8888 premultiplied (QImage::Format_ARGB32_Premultiplied
// on little-endian), shared between threads, and every image carries an identifier that is never
// reused, so caches can key on it.
#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>

namespace gfx {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

enum class ColorOrder { BGRA, RGBA };
enum class AlphaType { Premul, Unpremul, Opaque };

// A fresh process-wide identifier; thread-safe, never 0, never repeated.
uint64_t NextUniqueId();

// A new w x h BGRA premultiplied QImage with uninitialised pixels. Large ones live in huge pages,
// which saves most of the cost of touching fresh memory. Null when the size is not positive, too
// large, or memory is short.
QImage NewRaster(int w, int h);
// The same for callers that write every pixel before reading any: it may hand out a large buffer
// another picture has just let go, old pixels and all, which spares the cost of fresh memory.
QImage NewRasterToOverwrite(int w, int h);

class Image {
public:
    // Takes the picture (converted to BGRA premultiplied when it is in another format).
    static ImagePtr FromQImage(QImage img);
    // Copies caller pixels (BGRA premultiplied rows of rowBytes each).
    static ImagePtr CopyPixels(int w, int h, const void* pixels, size_t rowBytes);
    // An image over caller pixels without a copy. The memory must stay unchanged until release
    // runs (when the last holder lets go; may be on any thread).
    static ImagePtr WrapPixels(int w, int h, const void* pixels, size_t rowBytes, std::function<void()> release = {});

    int width() const { return img_.width(); }
    int height() const { return img_.height(); }
    QSize size() const { return img_.size(); }
    QRect bounds() const { return img_.rect(); }
    uint64_t uniqueId() const { return id_; }
    const uint8_t* pixels() const { return img_.constBits(); }
    size_t rowBytes() const { return size_t(img_.bytesPerLine()); }
    const uint8_t* row(int y) const { return img_.constScanLine(y); }
    const QImage& qimage() const { return img_; }

    // A new image holding the part of this one inside r (clipped); null when empty.
    ImagePtr subset(const QRect& r) const;
    // Reads the rectangle at (sx, sy) of dst's size into dst, converting order and alpha.
    bool readPixels(void* dst, size_t dstRowBytes, int w, int h, int sx, int sy,
                    ColorOrder order = ColorOrder::BGRA, AlphaType at = AlphaType::Premul) const;

    explicit Image(QImage img);  // use the factories
private:
    QImage img_;
    uint64_t id_;
};

}  // namespace gfx
