#pragma once
// Helpers shared by the canvas and the paint effects (not for use outside gfx/).
#include "gfx/Paint.h"
#include <QRect>

namespace gfx::detail {

// 256 premultiplied colours along a gradient.
struct GradientLut {
    explicit GradientLut(const Shader& s);
    uint8_t lut[256][4];
};
// Evaluates a shader for the device pixels of r into out (premultiplied).
void ShadeRect(const Shader& s, const QTransform& userToDevice, const QRect& r, uint8_t* out, size_t rowBytes);

}  // namespace gfx::detail
