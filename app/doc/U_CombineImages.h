#pragma once
// Combining two pictures without a window: the union layout (the two picture rectangles centred on
// each other), the composition in four modes with an amount, and the preview composed the same way
// from reduced copies. The remembered mode and amount live here too.
#include "gfx/Image.h"
#include <QPoint>
#include <QRect>
#include <QSize>

namespace combine {

enum class TCombineMode { Normal = 0, Multiply = 1, Darken = 2, Lighten = 3 };

struct TCombineLayout {
    QSize Size;      // the union of both pictures
    QPoint BaseAt;   // where the base is drawn
    QPoint BlendAt;  // where the blend picture is drawn
    QRect Content;   // the base's own picture rectangle in the result; empty when the base has none
};
// r1 and r2: the picture rectangles (PictureRectFor) of the base and the blend picture.
TCombineLayout CombineLayout(QSize base, const QRect& r1, QSize blend, const QRect& r2);
// The layout of the two pictures, their remembered rectangles included.
TCombineLayout CombineLayoutFor(const gfx::ImagePtr& base, const gfx::ImagePtr& blend);

// The blend picture drawn over the base at the layout's places: Normal and Multiply through their
// blend mode at alpha = amount, Darken and Lighten through the luma-pick blender mixing by amount.
// Null when a picture is missing or no surface can be made.
gfx::ImagePtr RenderCombined(const gfx::ImagePtr& base, const gfx::ImagePtr& blend, const TCombineLayout& layout,
                             TCombineMode mode, float amount);

// The part region (result pixels) of the same composition, made at region's size: pixel for pixel
// the same as that part of RenderCombined, at the cost of the region alone.
gfx::ImagePtr RenderCombinedRegion(const gfx::ImagePtr& base, const gfx::ImagePtr& blend,
                                   const TCombineLayout& layout, TCombineMode mode, float amount, const QRect& region);

// Reduced copies for the preview, both by the same factor so that the result's longer side is at
// most maxSide; the same composition on them then costs a fraction of the full one.
struct TPreviewCopies {
    double Scale = 1;
    gfx::ImagePtr Base, Blend;
    TCombineLayout Layout;  // of the copies
};
TPreviewCopies MakePreviewCopies(const gfx::ImagePtr& base, const gfx::ImagePtr& blend, const TCombineLayout& full,
                                 int maxSide);

// The mode and amount the panel opens with (0 "Normal" and 0.5 at start); rewritten by every change.
extern int CombineLastModeIndex;
extern float CombineLastAmount;
void ResetCombineSettings();

}  // namespace combine
