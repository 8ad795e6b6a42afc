#pragma once
// Which part of the source a preview processes: the visible rectangle of the preview panel, pulled
// back inside the picture; for the vectorising effect grown by 96 pixels so that shapes crossing
// the edge trace the same as in a full run, with the visible part cut back out of the result.
#include <QRect>

struct TPreviewCut {
    int StartX = 0, StartY = 0;  // the clamped start point, written back to the working state
    QRect Rect;                  // source rectangle to process; empty: nothing to do
    QRect Crop;                  // part of the result to show; empty: all of it
};

constexpr int kVectorizePreviewMargin = 96;

// Source W x H, requested start, preview image size in pixels and its zoom.
TPreviewCut ComputePreviewCut(int W, int H, int startX, int startY, int displayW, int displayH, float zoom,
                              int effectNumber);
