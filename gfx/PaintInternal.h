#pragma once
// Helpers shared by the canvas and the paint effects (not for use outside gfx/).
#include "gfx/Paint.h"
#include <QPen>
#include <QRect>

namespace gfx::detail {

// 256 premultiplied colours along a gradient.
struct GradientLut {
    explicit GradientLut(const Shader& s);
    uint8_t lut[256][4];
};
// A QPen with the paint's stroke width, caps, joins, miter limit and dashes (Qt counts dashes in
// stroke widths; width 0 is a cosmetic one-pixel pen).
QPen StrokePen(const Paint& p);
// Evaluates a shader for the device pixels of r into out (premultiplied).
void ShadeRect(const Shader& s, const QTransform& userToDevice, const QRect& r, uint8_t* out, size_t rowBytes);

}  // namespace gfx::detail
