/*
 * Puts a picture into a frame whose centre is transparent. FramePair drives the work: it finds the
 * opening once, renders the displayed picture and the source with the same borders and margin,
 * makes the display copies and records where each picture lies in its result. FindFrameOpening and
 * RenderFramedImage report trouble by throwing, so the pair is complete or no pair is returned,
 * except that a null input gives an empty one.
 */
#include "app/doc/U_FrameTool.h"
#include "core/U_DebugLog.h"
#include "core/U_ImageHelpers.h"
#include "core/U_dictionary.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "scripting/U_ScriptImageOps.h"
#include <limits>
#include <stdexcept>

namespace frametool {

namespace {

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

TFrameOpening FindFrameOpening(const gfx::Image& frame) {
    // The same two scans as the script's FRAME command (right and bottom exclusive).
    const QRect win = ScriptFrameWindow(frame);
    const int left = win.left(), top = win.top(), right = win.right(), bottom = win.bottom();
    // An opening that is empty on either axis cannot serve as the nine-patch centre, so it is
    // refused before any size is worked out.
    if (left >= right || top >= bottom) Fail(TrText("The selected frame has no transparent opening at its center."));
    TFrameOpening o;
    o.Hole = QRect(left, top, right - left, bottom - top);
    o.BorderL = left;
    o.BorderT = top;
    // Right and bottom borders are what remains beyond the opening: a frame 800 wide with an
    // opening from 100 to 700 has borders of 100 and 100.
    o.BorderR = frame.width() - right;
    o.BorderB = frame.height() - bottom;
    return o;
}

gfx::ImagePtr RenderFramedImage(const gfx::Image& picture, const gfx::Image& frame, const TFrameOpening& o,
                                int64_t margin, uint32_t marginColour) {
    const int64_t m = margin;
    // Sizes are summed in 64 bits so the range check below sees the true value before it is
    // narrowed to int. A picture 1000 wide, margin 50 and borders of 100 give 1300.
    const int64_t finalW = 2 * m + picture.width() + o.BorderL + o.BorderR;
    const int64_t finalH = 2 * m + picture.height() + o.BorderT + o.BorderB;
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    if (m < 0 || finalW <= 0 || finalH <= 0 || finalW > kMax || finalH > kMax) Fail(TrText("Invalid framed image dimensions."));
    // Past the decoders' limits no surface is made: the same answer as a failed allocation.
    if (!ScriptSurfaceSizeOk(finalW, finalH)) Fail(TrText("Not enough memory for the framed image."));
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(int(finalW), int(finalH));
    if (!s) Fail(TrText("Not enough memory for the framed image."));
    gfx::Canvas& c = s->canvas();
    // Starting fully transparent keeps the see-through parts of the frame outside the margin
    // rectangle transparent in the result.
    c.clear(0);
    // One pixel under the frame's inner edge on every side, so no gap shows between frame and margin.
    QRectF margins;
    // setCoords takes two corners, not a corner and a size.
    margins.setCoords(o.BorderL - 1, o.BorderT - 1, double(finalW - o.BorderR + 1), double(finalH - o.BorderB + 1));
    c.drawRect(margins, gfx::Paint(marginColour));
    // The picture lands on whole pixels at its own size, so nearest sampling copies it without
    // blurring.
    c.drawImage(picture, double(m + o.BorderL), double(m + o.BorderT), gfx::SamplingOptions::Nearest());
    // Drawn last, so the frame covers the margin's extra pixel. Corners keep their size while
    // edges and centre stretch, and the opening becomes exactly picture plus two margins.
    c.drawImageNine(frame, o.Hole, QRectF(0, 0, double(finalW), double(finalH)), gfx::FilterMode::Linear);
    return s->snapshot();
}

QRect FramedPictureRect(const TFrameOpening& o, int margin, QSize picture) {
    return QRect(margin + o.BorderL, margin + o.BorderT, picture.width(), picture.height());
}

TFramedPair FramePair(const gfx::ImagePtr& display, const gfx::ImagePtr& source, const gfx::ImagePtr& frame,
                      int margin, uint32_t marginColour, const TDisplayCopyFn& displayCopy) {
    TFramedPair out;
    if (!display || !source || !frame) return out;
    const TFrameOpening o = FindFrameOpening(*frame);
    DebugLog(QStringLiteral("Frame.Apply: rendering display"));
    out.Display = RenderFramedImage(*display, *frame, o, margin, marginColour);
    DebugLog(QStringLiteral("Frame.Apply: rendering source"));
    // A shared picture is rendered once and the pointer reused; the comparisons of out.Source with
    // out.Display below rely on that identity.
    out.Source = source == display ? out.Display : RenderFramedImage(*source, *frame, o, margin, marginColour);
    DebugLog(QStringLiteral("Frame.Apply: building display previews"));
    // An empty function means no previews are wanted, and both stay null.
    if (displayCopy) {
        out.PreviewDisplay = displayCopy(out.Display);
        out.PreviewSource = out.Source == out.Display ? out.PreviewDisplay : displayCopy(out.Source);
    }
    // Rectangles are in full-size pixels, so they are recorded for the framed results and not for
    // the display copies.
    RememberPictureRect(out.Display, FramedPictureRect(o, margin, display->size()));
    if (out.Source != out.Display) RememberPictureRect(out.Source, FramedPictureRect(o, margin, source->size()));
    return out;
}

}  // namespace frametool
