#pragma once
// The manual brush's painting, without any window: the stamp, stamping along the pointer's path
// into a live surface, and committing a stroke into the mask the main window applies. Pointer
// positions are in painting-area coordinates; the picture's rectangle in that area maps them to
// picture pixels, so the brush keeps its screen size at every zoom. The window side (the overlay
// frame in app/) feeds it pointer events and draws what it holds. User-interface thread only.
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <QPointF>
#include <QRectF>

class TBrushStrokeModel {
public:
    // Brush diameter in screen pixels, softness 0..1, smart-eraser mode (hard discs).
    float BrushSize = 100;
    float Softness = 0.5f;
    bool Eraser = false;

    // Makes new empty surfaces when the picture's size changed (the mask is then dropped); true
    // when it did.
    bool SyncPictureSize(int w, int h);
    int ImageWidth() const { return imgW_; }
    int ImageHeight() const { return imgH_; }

    // Rebuilds the stamp from size, softness and mode.
    void BuildStamp();
    const gfx::ImagePtr& Stamp() const { return stamp_; }

    // The square invalidated around a pointer position: half the brush plus 4 px.
    QRectF CursorRect(QPointF p) const;

    // A stroke starts at p (the live surface is cleared and one stamp placed); Rect is the
    // picture's rectangle in painting-area coordinates.
    void BeginStroke(QPointF p, const QRectF& Rect);
    // Stamps from the last stamp towards p every max(1, 0.2 x size) screen pixels; a shorter move
    // places nothing. Answers how many stamps were placed.
    int StrokeTo(QPointF p, const QRectF& Rect);
    // The closing stamp at the pointer (when it is not the last stamp), the live stroke drawn onto
    // the mask, the mask frozen for the main window, the live surface cleared.
    void CommitStroke(QPointF pointer, const QRectF& Rect);
    // Abandons the stroke being painted (the mask keeps what was committed before).
    void AbandonStroke();
    // Drops every committed stroke.
    void ResetMask();

    bool HasLastStamp() const { return hasLast_; }
    QPointF LastStamp() const { return last_; }
    // The stroke being painted, picture-sized (null before the first sync).
    const gfx::SurfacePtr& LiveSurface() const { return live_; }
    // The committed mask (null before the first commit).
    const gfx::ImagePtr& FrozenMask() const { return frozen_; }
    int StampCount() const { return stamps_; }

private:
    // One stamp centred on painting-area point p; false when it lies wholly outside the picture.
    bool StampAt(gfx::Surface& target, QPointF p, const QRectF& Rect);

    int imgW_ = 0, imgH_ = 0;
    gfx::ImagePtr stamp_;
    gfx::SurfacePtr live_, mask_;
    gfx::ImagePtr frozen_;
    QPointF last_;
    bool hasLast_ = false;
    int stamps_ = 0;
};
