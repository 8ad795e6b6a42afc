#pragma once
// The brush optimiser's steps, window-free: each 256 x 256 mask of the palette knife's sheet is
// turned to the angle of its tightest bounding rectangle (and cropped to it), one after another,
// with a half-turn spin of each as the animation. The panel (app/U_BrushOptimizerUI) drives it
// from a timer on the user-interface thread, one animation frame a tick; skipping drops only the
// animation, so the brushes are the same either way.
#include "core/U_OPTypes.h"
#include "gfx/Image.h"
#include <QPointF>
#include <QString>
#include <memory>
#include <cstdint>
#include <vector>

class TBrushOptimizer {
public:
    static constexpr int kSide = 256;
    static constexpr uint32_t kSpinMs = 200;  // half a turn
    static constexpr uint32_t kHoldMs = 80;   // the finished brush stays on screen this long

    explicit TBrushOptimizer(std::vector<std::vector<uint8_t>> Masks);

    // What a tick asks the panel to draw: a brush (turned for the spin, or finished) and its place.
    struct TFrame {
        bool Show = false;
        TOPBrush Brush;
        int Index = 0, Count = 0;
    };
    // One step at NowMs: one animation frame, the end of a hold, or (skipping) one whole mask.
    // False once every mask is done.
    bool Tick(uint32_t NowMs, TFrame& Out);
    void Skip() { skip_ = true; }
    bool Skipping() const { return skip_; }
    bool Done() const { return next_ >= masks_.size() && phase_ == TPhase::Next; }
    const std::vector<TOPBrush>& Result() const { return result_; }
    int Count() const { return int(masks_.size()); }

    // Rounded percentage of the mask bytes of a brush against a full one.
    static int FillPercent(const TOPBrush& Brush);
    // "Brush %d of %d: %d%% filled (Esc to skip)", translated.
    static QString InfoText(const TOPBrush& Brush, int Index, int Count);

private:
    enum class TPhase { Next, Spin, Hold };
    std::vector<std::vector<uint8_t>> masks_;
    std::vector<TOPBrush> result_;
    size_t next_ = 0;  // the mask being worked on, or the next one
    TPhase phase_ = TPhase::Next;
    std::vector<QPointF> hull_;
    uint32_t start_ = 0;
    bool skip_ = false;
};

// The 256 x 256 masks of the brush sheet's first N cells (as AtlasBrushMasks reads them), except
// that a cell drawn from an opaque picture (its alpha only 0 and 255) takes the darkness of the
// picture as its mask: a grey tip painted dark on white then gives its shape, not a filled square.
std::vector<std::vector<uint8_t>> SheetTipMasks(const gfx::ImagePtr& Sheet, int N);
// Those masks as 256 x 256 brushes (shade 255 - mask, fourth byte 255), as BrushesFromAtlas makes them.
std::vector<TOPBrush> BrushesFromTipMasks(const std::vector<std::vector<uint8_t>>& Masks);
