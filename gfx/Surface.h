#pragma once
// Writable raster surfaces in BGRA8888 premultiplied. Snapshots and surfaces made from an image are
// copy-on-write: the pixels are shared until the surface is first written, and writing to the
// surface never changes the image or snapshot it shares them with.
#include "gfx/Image.h"
#include <memory>

namespace gfx {

class Canvas;
class Surface;
using SurfacePtr = std::shared_ptr<Surface>;

class Surface {
public:
    // New transparent surface; null when w or h is not positive or memory is short.
    static SurfacePtr MakeRaster(int w, int h);
    // Surface over caller memory, which must outlive it. Snapshots of it are always copies.
    static SurfacePtr MakeRasterDirect(int w, int h, void* pixels, size_t rowBytes);
    // Surface holding the image's pixels; they are copied only when the surface is first written.
    static SurfacePtr MakeFromImage(const Image& img);

    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const { return img_.width(); }
    int height() const { return img_.height(); }
    QSize size() const { return img_.size(); }
    QRect bounds() const { return img_.rect(); }

    // Direct pixel access; detaches from any snapshot first.
    uint8_t* pixels();
    size_t rowBytes() const { return size_t(img_.bytesPerLine()); }
    uint8_t* row(int y) { return pixels() + size_t(y) * rowBytes(); }
    const uint8_t* peekPixels() const { return img_.constBits(); }

    ImagePtr snapshot();
    Canvas& canvas();
    // The backing picture, for code that paints with QPainter itself. Ends the canvas's painter.
    QImage& qimage();
    // Copies w x h pixels from src (BGRA premultiplied) to (dx, dy), clipped.
    void writePixels(const void* src, size_t srcRowBytes, int w, int h, int dx, int dy);

private:
    Surface() = default;
    friend class Canvas;
    void endPainting();
    // The pixels made the surface's own before a write: shared ones are copied once (in row bands
    // on the pool) unless keepPixels is false, when every pixel is about to be replaced anyway.
    QImage& own(bool keepPixels = true);
    QImage img_;
    bool direct_ = false;
    bool shared_ = false;  // img_ may share its pixels with an image
    std::unique_ptr<Canvas> canvas_;
};

}  // namespace gfx
