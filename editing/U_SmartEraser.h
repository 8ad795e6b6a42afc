#pragma once
// The smart eraser: fills the pixels under a painted hole from their surroundings (seam pass for
// thin holes, continued lines, multi-scale patch fill) and remembers every pixel it ever erased.
// Headless and deterministic to the bit for every thread count. Only the working window around
// the stroke (at most 6,000,000 pixels, never less than the context around the hole) is read and
// written; the inputs are never changed.
#include "editing/U_EraserGeometry.h"
#include "gfx/Image.h"
#include <QRect>
#include <algorithm>

// Fills the pixels of picture where holeMask's alpha is at least 32. donorMask (the erased mask an
// earlier call returned, or null) marks pixels never used as a source; rect bounds the painted
// mask. erasedMask receives the donor's pixels plus this call's (255 where erased). Progress
// reports 0..50 (seam pass), 50..90 (patch fill) and 100. Raises std::invalid_argument when the
// donor's size differs from the picture's and std::runtime_error when the fill has no source;
// an exception of the progress callable leaves as it came. Nothing to fill: picture itself.
gfx::ImagePtr SmartErase(const gfx::ImagePtr& picture, const gfx::ImagePtr& holeMask,
                         const gfx::ImagePtr& donorMask, const QRect& rect, gfx::ImagePtr& erasedMask,
                         const TEraserProgress& progress = {});

// The picture inside uniform borders (frames, letterbox bars).
QRect FindContentRect(const gfx::Image& picture);

// Buffer routines over row-major buffers of width bw.
template <class T>
std::vector<T> ExtractRegion(const std::vector<T>& buf, int bw, const QRect& r) {
    std::vector<T> out(size_t(r.width()) * size_t(r.height()));
    for (int y = 0; y < r.height(); ++y)
        std::copy_n(buf.begin() + ptrdiff_t(size_t(r.y() + y) * bw + r.x()), r.width(),
                    out.begin() + ptrdiff_t(size_t(y) * r.width()));
    return out;
}
template <class T>
void PasteRegion(std::vector<T>& buf, int bw, const QRect& r, const std::vector<T>& part) {
    for (int y = 0; y < r.height(); ++y)
        std::copy_n(part.begin() + ptrdiff_t(size_t(y) * r.width()), r.width(),
                    buf.begin() + ptrdiff_t(size_t(r.y() + y) * bw + r.x()));
}
// Element (row x, column y) of the result is element (row y, column x) of buf: h wide, w high.
template <class T>
std::vector<T> TransposeBuffer(const std::vector<T>& buf, int w, int h) {
    std::vector<T> out(buf.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[size_t(x) * h + y] = buf[size_t(y) * w + x];
    return out;
}
