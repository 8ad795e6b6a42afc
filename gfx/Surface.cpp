#include "gfx/Surface.h"
#include "gfx/Canvas.h"
#include <cstring>

namespace gfx {

SurfacePtr Surface::MakeRaster(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    SurfacePtr s(new Surface());
    s->img_ = NewRaster(w, h);
    if (s->img_.isNull()) return nullptr;
    s->img_.fill(Qt::transparent);
    return s;
}

SurfacePtr Surface::MakeRasterDirect(int w, int h, void* pixels, size_t rowBytes) {
    if (w <= 0 || h <= 0 || !pixels) return nullptr;
    SurfacePtr s(new Surface());
    s->img_ = QImage(static_cast<uchar*>(pixels), w, h, qsizetype(rowBytes), QImage::Format_ARGB32_Premultiplied);
    s->direct_ = true;
    return s;
}

SurfacePtr Surface::MakeFromImage(const Image& img) {
    // Every pixel is written by the copy, so the new buffer is not cleared first.
    if (img.width() <= 0 || img.height() <= 0) return nullptr;
    SurfacePtr s(new Surface());
    s->img_ = NewRaster(img.width(), img.height());
    if (s->img_.isNull()) return nullptr;
    s->writePixels(img.pixels(), img.rowBytes(), img.width(), img.height(), 0, 0);
    return s;
}

Surface::~Surface() { endPainting(); }

void Surface::endPainting() {
    if (canvas_) canvas_->flush();
}

uint8_t* Surface::pixels() {
    endPainting();
    return img_.bits();  // detaches from snapshots that share the buffer
}

ImagePtr Surface::snapshot() {
    endPainting();
    if (direct_) return Image::FromQImage(img_.copy());
    return Image::FromQImage(img_);
}

Canvas& Surface::canvas() {
    if (!canvas_) canvas_ = std::make_unique<Canvas>(*this);
    return *canvas_;
}

QImage& Surface::qimage() {
    endPainting();
    return img_;
}

void Surface::writePixels(const void* src, size_t srcRowBytes, int w, int h, int dx, int dy) {
    QRect r = QRect(dx, dy, w, h).intersected(img_.rect());
    if (r.isEmpty()) return;
    uint8_t* base = pixels();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(src) + size_t(y - dy) * srcRowBytes + size_t(r.left() - dx) * 4;
        std::memcpy(base + size_t(y) * rowBytes() + size_t(r.left()) * 4, s, size_t(r.width()) * 4);
    }
}

}  // namespace gfx
