/*
 * Paints strokes by repeating a prebuilt stamp in picture pixels. BeginStroke and StrokeTo stamp
 * into a live surface; CommitStroke merges it into the accumulated mask and snapshots that for
 * readers. SyncPictureSize and BuildStamp must have run first, or nothing is painted. The last
 * stamp position links one pointer event to the next.
 */
#include "editing/U_ManualBrush.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

bool TBrushStrokeModel::SyncPictureSize(int w, int h) {
    // Missing surfaces also force a rebuild, so a failed allocation is retried at the same size.
    if (w == imgW_ && h == imgH_ && live_ && mask_) return false;
    imgW_ = w;
    imgH_ = h;
    live_ = w > 0 && h > 0 ? gfx::Surface::MakeRaster(w, h) : nullptr;
    mask_ = w > 0 && h > 0 ? gfx::Surface::MakeRaster(w, h) : nullptr;
    frozen_.reset();
    hasLast_ = false;
    return true;
}

void TBrushStrokeModel::BuildStamp() {
    // One spare pixel per side holds the antialiased edge: size 100 gives side 102, centre 51,
    // radius 50.
    const int side = std::max(2, platform::RoundI(BrushSize) + 2);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(side, side);
    if (!s) {
        stamp_.reset();
        return;
    }
    const double c = side / 2.0, r = BrushSize / 2.0;
    if (r > 0) {
        gfx::Paint p(0xFFFFFFFF);
        p.antiAlias = true;
        if (Softness > 0.01f && !Eraser)
            p.shader = gfx::MakeRadialGradient(QPointF(c, c), r, {0xFFFFFFFF, 0xFFFFFFFF, 0x00FFFFFF},
                                               {0.0f, std::max(0.0f, 1.0f - Softness), 1.0f});
        s->canvas().drawCircle(c, c, r, p);
    }
    stamp_ = s->snapshot();
}

QRectF TBrushStrokeModel::CursorRect(QPointF p) const {
    const double r = BrushSize / 2.0 + 4;
    return QRectF(p.x() - r, p.y() - r, 2 * r, 2 * r);
}

bool TBrushStrokeModel::StampAt(gfx::Surface& target, QPointF p, const QRectF& Rect) {
    if (!stamp_ || Rect.isEmpty() || imgW_ <= 0) return false;
    // Screen pixels per picture pixel, applied to both axes, so Rect must keep the picture's
    // proportions. A picture 2000 wide shown at 500 gives 0.25, and a 102 stamp covers 408 picture
    // pixels.
    const double s = Rect.width() / imgW_;
    const double px = (p.x() - Rect.left()) / s, py = (p.y() - Rect.top()) / s;
    const double h = (stamp_->width() / s) / 2;
    if (px < -h || py < -h || px > imgW_ + h || py > imgH_ + h) return false;
    target.canvas().drawImageRect(*stamp_, QRectF(px - h, py - h, 2 * h, 2 * h), gfx::SamplingOptions::Mitchell());
    ++stamps_;
    return true;
}

void TBrushStrokeModel::BeginStroke(QPointF p, const QRectF& Rect) {
    if (!live_) return;
    live_->canvas().clear(0);
    StampAt(*live_, p, Rect);
    last_ = p;
    hasLast_ = true;
}

int TBrushStrokeModel::StrokeTo(QPointF p, const QRectF& Rect) {
    if (!live_) return 0;
    if (!hasLast_) {
        StampAt(*live_, p, Rect);
        last_ = p;
        hasLast_ = true;
        return 1;
    }
    const double d = std::hypot(p.x() - last_.x(), p.y() - last_.y());
    const double spacing = std::max(1.0, 0.2 * BrushSize);
    // The last position stays put, so short moves add up until they reach the spacing.
    if (d < spacing) return 0;
    // Rounding down widens the steps so the final stamp lands on p: size 100 and a move of 50 give
    // spacing 20, n = 2, stamps at 25 and 50.
    const int n = std::max(1, int(platform::Trunc(d / spacing)));
    for (int i = 1; i <= n; ++i) StampAt(*live_, last_ + (p - last_) * (double(i) / n), Rect);
    last_ = p;
    return n;
}

void TBrushStrokeModel::CommitStroke(QPointF pointer, const QRectF& Rect) {
    if (!live_ || !mask_) return;
    if (hasLast_ && last_ != pointer) StampAt(*live_, pointer, Rect);
    mask_->canvas().drawImage(*live_->snapshot(), 0, 0);
    frozen_ = mask_->snapshot();
    live_->canvas().clear(0);
    hasLast_ = false;
}

void TBrushStrokeModel::AbandonStroke() {
    // StrokeTo can start a stroke without clearing, so leftovers here would join the next one.
    if (live_) live_->canvas().clear(0);
    hasLast_ = false;
}

void TBrushStrokeModel::ResetMask() {
    if (mask_) mask_->canvas().clear(0);
    if (live_) live_->canvas().clear(0);
    frozen_.reset();
    hasLast_ = false;
}
