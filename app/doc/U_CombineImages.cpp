/*
 * Places two pictures so that the centres of their picture rectangles meet, then draws the second
 * over the first. CombineLayoutFor works out the union and both positions, and RenderCombined is
 * RenderCombinedRegion over the whole union. For a preview, MakePreviewCopies shrinks the pictures
 * and their layout by one factor, and its result goes through the same render functions. Positions
 * are whole pixels throughout.
 */
#include "app/doc/U_CombineImages.h"
#include "core/U_ImageHelpers.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>

namespace combine {

int CombineLastModeIndex = 0;
float CombineLastAmount = 0.5f;

void ResetCombineSettings() {
    CombineLastModeIndex = 0;
    CombineLastAmount = 0.5f;
}

namespace {
QPoint Centre(const QRect& r) {
    // (left + right) div 2 with right exclusive, as the rectangles are stored.
    const int l = r.left(), t = r.top(), rr = r.left() + r.width(), b = r.top() + r.height();
    // For a rectangle from 0 with width 5 this gives 2; an odd sum loses its half toward zero.
    return QPoint((l + rr) / 2, (t + b) / 2);
}
}  // namespace

TCombineLayout CombineLayout(QSize base, const QRect& r1, QSize blend, const QRect& r2) {
    TCombineLayout l;
    // A base of 100 x 80 and a blend of 40 x 100, both with full rectangles, have centres (50, 40)
    // and (20, 50), so d is (30, -10). The blend sticks out 10 above: my is -10, the size becomes
    // 100 x 100, BaseAt (0, 10) and BlendAt (30, 0).
    const QPoint d = Centre(r1) - Centre(r2);
    const int mx = std::min(d.x(), 0), my = std::min(d.y(), 0);
    l.Size = QSize(std::max(base.width(), blend.width() + d.x()) - mx, std::max(base.height(), blend.height() + d.y()) - my);
    l.BaseAt = QPoint(-mx, -my);
    l.BlendAt = QPoint(d.x() - mx, d.y() - my);
    // Content stays empty when the rectangle covers the whole base.
    if (r1 != QRect(QPoint(0, 0), base)) l.Content = r1.translated(-mx, -my);
    return l;
}

TCombineLayout CombineLayoutFor(const gfx::ImagePtr& base, const gfx::ImagePtr& blend) {
    if (!base || !blend) return {};
    return CombineLayout(base->size(), PictureRectFor(base), blend->size(), PictureRectFor(blend));
}

gfx::ImagePtr RenderCombined(const gfx::ImagePtr& base, const gfx::ImagePtr& blend, const TCombineLayout& layout,
                             TCombineMode mode, float amount) {
    return RenderCombinedRegion(base, blend, layout, mode, amount, QRect(QPoint(0, 0), layout.Size));
}

gfx::ImagePtr RenderCombinedRegion(const gfx::ImagePtr& base, const gfx::ImagePtr& blend,
                                   const TCombineLayout& layout, TCombineMode mode, float amount, const QRect& area) {
    // An area reaching outside the result is clipped, so the returned picture can be smaller than
    // asked; one wholly outside gives null.
    const QRect region = area.intersected(QRect(QPoint(0, 0), layout.Size));
    if (!base || !blend || region.isEmpty()) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(region.width(), region.height());
    if (!s) return nullptr;
    gfx::Canvas& c = s->canvas();
    // Where the union is covered by neither picture, the surface keeps this value.
    c.clear(0);
    // Both pictures sit at whole pixels: cubic sampling copies them pixel for pixel.
    const gfx::SamplingOptions cubic = gfx::SamplingOptions::Mitchell();
    // Positions are shifted by the region's corner: a blend at x = 30 is drawn at 10 in a region
    // that begins at 20.
    const QPoint o = region.topLeft();
    c.drawImage(*base, layout.BaseAt.x() - o.x(), layout.BaseAt.y() - o.y(), cubic);
    const float a = std::clamp(amount, 0.0f, 1.0f);
    gfx::Paint p;
    switch (mode) {
        case TCombineMode::Normal:
        case TCombineMode::Multiply:
            p.blendMode = mode == TCombineMode::Multiply ? gfx::BlendMode::Multiply : gfx::BlendMode::SrcOver;
            p.setAlphaf(a);
            break;
        case TCombineMode::Darken:
        case TCombineMode::Lighten:
            // Our own per-pixel rule (graphics layer): the darker or lighter pixel by luma, ties to the blend.
            p.blender = gfx::MakeLumaPickBlender(a, mode == TCombineMode::Lighten);
            break;
    }
    // The base is already on the surface, so the blend mode or blender in p works against it.
    c.drawImage(*blend, layout.BlendAt.x() - o.x(), layout.BlendAt.y() - o.y(), cubic, &p);
    return s->snapshot();
}

TPreviewCopies MakePreviewCopies(const gfx::ImagePtr& base, const gfx::ImagePtr& blend, const TCombineLayout& full,
                                 int maxSide) {
    TPreviewCopies out;
    out.Layout = full;
    out.Base = base;
    out.Blend = blend;
    if (!base || !blend || full.Size.isEmpty()) return out;
    const int longer = std::max(full.Size.width(), full.Size.height());
    // A result that already fits, or a maxSide of zero or less, keeps the original pictures and a
    // Scale of 1.
    if (maxSide <= 0 || longer <= maxSide) return out;
    // A 4000 x 3000 result with maxSide 1000 gives 0.25 and a layout of 1000 x 750.
    const double k = double(maxSide) / longer;
    out.Scale = k;
    auto scaled = [k](int v) { return platform::RoundI(v * k); };
    auto copy = [&](const gfx::ImagePtr& img) {
        // At least one pixel is kept: a height of 1 at 0.25 would otherwise round to 0.
        const int w = std::max(1, scaled(img->width())), h = std::max(1, scaled(img->height()));
        gfx::ImagePtr r = gfx::Resize(*img, w, h, gfx::SamplingOptions::Mitchell());
        return r ? r : img;
    };
    out.Base = copy(base);
    out.Blend = copy(blend);
    // Integer places keep the copies' composition pixel for pixel, as in the full one.
    out.Layout.Size = QSize(std::max(1, scaled(full.Size.width())), std::max(1, scaled(full.Size.height())));
    out.Layout.BaseAt = QPoint(scaled(full.BaseAt.x()), scaled(full.BaseAt.y()));
    out.Layout.BlendAt = QPoint(scaled(full.BlendAt.x()), scaled(full.BlendAt.y()));
    out.Layout.Content = QRect();
    return out;
}

}  // namespace combine
