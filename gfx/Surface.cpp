/*
 * Keeps a drawing surface in a QImage and puts off copying shared pixels until a write.
 * MakeFromImage and snapshot can leave the pixels shared and set shared_; pixels, qimage and
 * writePixels then go through own, which copies them if somebody else still holds them. These
 * three and snapshot first flush the canvas, which exists only once canvas() has been called.
 */
#include "gfx/Surface.h"
#include "gfx/Canvas.h"
#include "gfx/Parallel.h"
#include <cstring>
#include <new>

namespace gfx {

SurfacePtr Surface::MakeRaster(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    SurfacePtr s(new Surface());
    s->img_ = NewRasterToOverwrite(w, h);
    if (s->img_.isNull()) return nullptr;
    s->img_.fill(Qt::transparent);
    return s;
}

SurfacePtr Surface::MakeRasterDirect(int w, int h, void* pixels, size_t rowBytes) {
    if (w <= 0 || h <= 0 || !pixels) return nullptr;
    SurfacePtr s(new Surface());
    // A QImage built on outside memory neither copies nor frees it, so drawing lands directly in
    // the caller's buffer.
    s->img_ = QImage(static_cast<uchar*>(pixels), w, h, qsizetype(rowBytes), QImage::Format_ARGB32_Premultiplied);
    s->direct_ = true;
    return s;
}

SurfacePtr Surface::MakeFromImage(const Image& img) {
    if (img.width() <= 0 || img.height() <= 0) return nullptr;
    SurfacePtr s(new Surface());
    const QImage& q = img.qimage();
    // Only tightly packed premultiplied pixels are shared: an image 100 pixels wide needs rows of
    // exactly 400 bytes. Others are copied into a new buffer.
    if (q.format() == QImage::Format_ARGB32_Premultiplied && img.rowBytes() == size_t(img.width()) * 4) {
        s->img_ = q;
        s->shared_ = true;
        return s;
    }
    // Every pixel is written by the copy, so the new buffer is not cleared first.
    s->img_ = NewRasterToOverwrite(img.width(), img.height());
    if (s->img_.isNull()) return nullptr;
    s->writePixels(img.pixels(), img.rowBytes(), img.width(), img.height(), 0, 0);
    return s;
}

Surface::~Surface() { endPainting(); }

void Surface::endPainting() {
    if (canvas_) canvas_->flush();
}

uint8_t* Surface::pixels() {
    // Painting ends first, because own may replace img_ with another buffer.
    endPainting();
    return own().bits();
}

QImage& Surface::own(bool keepPixels) {
    if (!shared_) return img_;
    shared_ = false;
    if (img_.isDetached()) return img_;  // the image let go meanwhile: the pixels are ours alone
    QImage mine = NewRasterToOverwrite(img_.width(), img_.height());
    if (mine.isNull()) throw std::bad_alloc();
    // The replacement is a new image, so resolution and pixel ratio have to be carried over by
    // hand.
    mine.setDotsPerMeterX(img_.dotsPerMeterX());
    mine.setDotsPerMeterY(img_.dotsPerMeterY());
    mine.setDevicePixelRatio(img_.devicePixelRatio());
    if (keepPixels) {
        const uint8_t* from = img_.constBits();
        uint8_t* to = mine.bits();
        const size_t fromBpl = size_t(img_.bytesPerLine()), toBpl = size_t(mine.bytesPerLine());
        // Strides may differ, so only the row's pixels are copied. At 1920 pixels a row takes 7680
        // bytes, giving bands of 1048576 / 7680 = 136 rows.
        const size_t rowBytes = size_t(img_.width()) * 4;
        // Bands of at least about a megabyte, so the fresh pages are also faulted in on several threads.
        ParallelRows(0, img_.height(), img_.width(), int(std::max<size_t>(1, (size_t(1) << 20) / rowBytes)),
                     [&](int lo, int hi) {
                         for (int y = lo; y < hi; ++y)
                             std::memcpy(to + size_t(y) * toBpl, from + size_t(y) * fromBpl, rowBytes);
                     });
    }
    img_ = std::move(mine);
    return img_;
}

ImagePtr Surface::snapshot() {
    endPainting();
    // The caller can change or free the memory under a direct surface at will, so its snapshot
    // needs a deep copy.
    if (direct_) return Image::FromQImage(img_.copy());
    shared_ = true;  // the next write copies, leaving the snapshot as it is
    return Image::FromQImage(img_);
}

Canvas& Surface::canvas() {
    if (!canvas_) canvas_ = std::make_unique<Canvas>(*this);
    return *canvas_;
}

QImage& Surface::qimage() {
    endPainting();
    return own();
}

void Surface::writePixels(const void* src, size_t srcRowBytes, int w, int h, int dx, int dy) {
    QRect r = QRect(dx, dy, w, h).intersected(img_.rect());
    if (r.isEmpty()) return;
    endPainting();
    // A write that covers the whole surface skips copying the old shared pixels.
    uint8_t* base = own(r != img_.rect()).bits();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // Clipping on the left or top also moves the start in src: with dx = -3, r.left() is 0 and
        // the first 3 pixels (12 bytes) of each source row are skipped.
        const uint8_t* s = static_cast<const uint8_t*>(src) + size_t(y - dy) * srcRowBytes + size_t(r.left() - dx) * 4;
        std::memcpy(base + size_t(y) * rowBytes() + size_t(r.left()) * 4, s, size_t(r.width()) * 4);
    }
}

}  // namespace gfx
