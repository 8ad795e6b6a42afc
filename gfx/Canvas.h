#pragma once
// Drawing onto a Surface. The painter behind it starts on first use and ends before the surface's
// pixels are read, written directly or snapshotted.
#include <QPainter>
#include <memory>

namespace gfx {

class Surface;

class Canvas {
public:
    explicit Canvas(Surface& s);
    ~Canvas();
    // Ends the painter so the pixels are complete; drawing again starts a new one.
    void flush();
    QPainter& painter();
    Surface& surface() { return surf_; }

private:
    Surface& surf_;
    std::unique_ptr<QPainter> p_;
};

}  // namespace gfx
