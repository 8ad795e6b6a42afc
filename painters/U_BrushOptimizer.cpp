/*
 * Turns brush masks one by one to the angle of their tightest rectangle, and makes masks and plain
 * brushes from a sheet. Tick is a state machine over masks_: Next finds the hull, Spin shows
 * turning frames and then stores the finished brush, and Hold leaves it on screen. Phase, hull and
 * start time live on between calls, so the caller ticks with a running clock until it gets false.
 * The free functions share none of this state.
 */
#include "painters/U_BrushOptimizer.h"
#include "assets/U_BrushPicker.h"
#include "core/U_dictionary.h"
#include "painters/U_OldPaintings.h"
#include "painters/U_PainterBridge.h"
#include <algorithm>
#include "platform/Numeric.h"
#include <numbers>

TBrushOptimizer::TBrushOptimizer(std::vector<std::vector<uint8_t>> Masks) : masks_(std::move(Masks)) {
    // A mask of another size cannot be turned: it is left out like an empty one.
    for (auto& m : masks_)
        if (m.size() != size_t(kSide) * kSide) m.clear();
}

int TBrushOptimizer::FillPercent(const TOPBrush& b) {
    if (b.W <= 0 || b.H <= 0) return 0;
    uint64_t sum = 0;
    for (size_t i = 3; i < b.Px.size(); i += 4) sum += b.Px[i];
    // A 2 x 2 brush with mask bytes 255, 255, 0, 0 gives 510 * 100 / 1020 = 50.
    return platform::RoundI(double(sum) * 100 / (double(b.W) * 255 * double(b.H)));
}

QString TBrushOptimizer::InfoText(const TOPBrush& b, int Index, int Count) {
    return FormatCounts(Translate("Brush %d of %d: %d%% filled (Esc to skip)"),
                                      {Index + 1, Count, FillPercent(b)})
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Out is cleared on each call, so a tick within the hold returns true with Show false: there is
// nothing new to draw. The loop lets empty masks and a finished hold pass on to the next mask in
// the same tick.
bool TBrushOptimizer::Tick(uint32_t Now, TFrame& Out) {
    Out = {};
    Out.Count = Count();
    for (;;) {
        switch (phase_) {
            case TPhase::Next: {
                if (next_ >= masks_.size()) return false;
                hull_ = masks_[next_].empty() ? std::vector<QPointF>{} : OldBrushHull(masks_[next_], kSide, kSide);
                if (hull_.empty()) {  // no mask value above 7: no brush
                    ++next_;
                    continue;
                }
                phase_ = TPhase::Spin;
                start_ = Now;
                [[fallthrough]];
            }
            case TPhase::Spin: {
                // Degrees turned so far: 50 ms gives 50 * 180 / 200 = 45. The unsigned difference
                // stays right when the clock wraps round.
                const uint32_t d = (Now - start_) * 180 / kSpinMs;
                Out.Index = int(next_);
                if (!skip_ && d < 180) {
                    Out.Show = true;
                    Out.Brush = RotateBrushMask(masks_[next_], kSide, kSide, hull_, d * std::numbers::pi / 180);
                    return true;
                }
                TOPBrush b = RotateBrushMask(masks_[next_], kSide, kSide, hull_, BrushMinAreaAngle(hull_));
                // Stored before Out.Brush takes b by move below.
                result_.push_back(b);
                // Skipping does one mask a tick without showing it, and returns false already on
                // the tick that finishes the last one.
                if (skip_) {
                    phase_ = TPhase::Next;
                    ++next_;
                    return next_ < masks_.size();
                }
                Out.Show = true;
                Out.Brush = std::move(b);
                phase_ = TPhase::Hold;
                start_ = Now;
                return true;
            }
            case TPhase::Hold:
                if (!skip_ && Now - start_ < kHoldMs) return true;
                phase_ = TPhase::Next;
                ++next_;
                continue;
        }
    }
}

std::vector<std::vector<uint8_t>> SheetTipMasks(const gfx::ImagePtr& Sheet, int N) {
    std::vector<std::vector<uint8_t>> masks = AtlasBrushMasks(Sheet, N);
    if (masks.empty()) return masks;
    const int w = Sheet->width(), h = Sheet->height(), perRow = w / 256;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    // If the read fails, the masks keep their alpha values.
    if (!Sheet->readPixels(px.data(), size_t(w) * 4, w, h, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Unpremul))
        return masks;
    for (size_t i = 0; i < masks.size(); ++i) {
        std::vector<uint8_t>& m = masks[i];
        // A single alpha value between 0 and 255 marks a soft tip, whose alpha is already its
        // shape.
        if (!std::all_of(m.begin(), m.end(), [](uint8_t a) { return a == 0 || a == 255; })) continue;
        // Cells run row by row: on a sheet 1024 wide, cell 5 starts at (256, 256).
        const int cx = int(i % size_t(perRow)) * 256, cy = int(i / size_t(perRow)) * 256;
        for (int y = 0; y < 256; ++y) {
            const uint8_t* row = px.data() + (size_t(cy + y) * size_t(w) + size_t(cx)) * 4;
            for (int x = 0; x < 256; ++x) {
                uint8_t& a = m[size_t(y) * 256 + size_t(x)];
                if (a == 0) continue;
                const uint8_t* p = row + 4 * x;
                // The bytes are blue, green, red and the weights add up to 100. White gives 0,
                // black 255 and pure red 255 - 76 = 179.
                a = uint8_t(255 - (59 * p[1] + 30 * p[2] + 11 * p[0]) / 100);
            }
        }
    }
    return masks;
}

// Each mask must hold at least 65536 bytes. As the fourth byte is fixed at 255, FillPercent gives
// 100 for these brushes whatever the mask.
std::vector<TOPBrush> BrushesFromTipMasks(const std::vector<std::vector<uint8_t>>& Masks) {
    std::vector<TOPBrush> out;
    for (const std::vector<uint8_t>& m : Masks) {
        TOPBrush b;
        b.W = b.H = 256;
        b.Px.resize(65536 * 4);
        for (size_t i = 0; i < 65536; ++i) {
            b.Px[4 * i] = b.Px[4 * i + 1] = b.Px[4 * i + 2] = uint8_t(255 - m[i]);
            b.Px[4 * i + 3] = 255;
        }
        out.push_back(std::move(b));
    }
    return out;
}
