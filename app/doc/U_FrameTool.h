#pragma once
// The frame tool without a window: the frame's opening found from two scans through its centre,
// the framed picture (margin, picture, frame as a nine-patch) and both pictures of the pair framed
// with their display copies. Failures throw std::runtime_error with the message the user reads.
#include "gfx/Image.h"
#include <QRect>
#include <cstdint>
#include <functional>

namespace frametool {

struct TFrameOpening {
    QRect Hole;  // the opening in frame pixels
    int BorderL = 0, BorderT = 0, BorderR = 0, BorderB = 0;
};

// A frame pixel has alpha 251 or more; the opening is walked from the centre along the middle row
// and column. Throws "The selected frame has no transparent opening at its center.".
TFrameOpening FindFrameOpening(const gfx::Image& frame);

// The picture on a canvas grown by the margin and the borders: margin colour under the opening
// (one pixel wider on every side), the picture unscaled at (margin + L, margin + T), the frame
// stretched over it all. Throws "Invalid framed image dimensions." or "Not enough memory for the
// framed image.".
gfx::ImagePtr RenderFramedImage(const gfx::Image& picture, const gfx::Image& frame, const TFrameOpening& o,
                                int64_t margin, uint32_t marginColour);

// Where the picture lies in its framed result.
QRect FramedPictureRect(const TFrameOpening& o, int margin, QSize picture);

struct TFramedPair {
    gfx::ImagePtr Display, Source;                // full size, their picture rectangles remembered
    gfx::ImagePtr PreviewDisplay, PreviewSource;  // display copies made by displayCopy
};
using TDisplayCopyFn = std::function<gfx::ImagePtr(const gfx::ImagePtr&)>;
// The worker's whole job: opening, both framed pictures (the source only once when it is the
// displayed picture too), their remembered picture rectangles and display copies.
TFramedPair FramePair(const gfx::ImagePtr& display, const gfx::ImagePtr& source, const gfx::ImagePtr& frame,
                      int margin, uint32_t marginColour, const TDisplayCopyFn& displayCopy);

}  // namespace frametool
