#include "gfx/Canvas.h"
#include "gfx/Surface.h"

namespace gfx {

Canvas::Canvas(Surface& s) : surf_(s) {}
Canvas::~Canvas() { flush(); }

void Canvas::flush() { p_.reset(); }

QPainter& Canvas::painter() {
    if (!p_) p_ = std::make_unique<QPainter>(&surf_.img_);
    return *p_;
}

}  // namespace gfx
