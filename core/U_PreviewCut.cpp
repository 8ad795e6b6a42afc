/*
 * Turns the panel's start, size and zoom into a source rectangle: the start is clamped first, the
 * size is cut to what remains, and a margin is added last.
 */
#include "core/U_PreviewCut.h"
#include "core/U_EffectCatalogue.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

TPreviewCut ComputePreviewCut(int W, int H, int startX, int startY, int displayW, int displayH, float zoom,
                              int effectNumber) {
    TPreviewCut cut;
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) zoom = 1.0f;
    const int w = platform::RoundI(double(displayW) / double(zoom));
    const int h = platform::RoundI(double(displayH) / double(zoom));
    int sx = startX, sy = startY;
    // With W 1000, displayW 400 and zoom 2, w is 200, so a start of 900 moves back to 800.
    if (W - w < sx) sx = std::max(W - w, 0);
    if (H - h < sy) sy = std::max(H - h, 0);
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    cut.StartX = sx;
    cut.StartY = sy;

    int rw = std::min(w, W - sx);
    int rh = std::min(h, H - sy);
    if (rw <= 0) rw = std::min(displayW, W);
    if (rh <= 0) rh = std::min(displayH, H);
    if (sx + rw > W) rw = W - sx;
    if (sy + rh > H) rh = H - sy;
    if (rw <= 0 || rh <= 0) return cut;

    QRect pr(sx, sy, rw, rh);
    if (EffectHas(effectNumber, kGrowsPreviewCut)) {
        const int m = kVectorizePreviewMargin;
        const QRect grown = pr.adjusted(-m, -m, m, m).intersected(QRect(0, 0, W, H));
        // Crop is relative to the grown cut: sx 200 gives 96, but sx 50 gives 50 because growth
        // stops at the picture's edge.
        cut.Crop = pr.translated(-grown.left(), -grown.top());
        pr = grown;
    }
    cut.Rect = pr;
    return cut;
}
