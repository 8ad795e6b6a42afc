#include "painters/U_BrushOptimizer.h"
#include "assets/U_BrushPicker.h"
#include "core/U_dictionary.h"
#include "painters/U_OldPaintings.h"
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
    return platform::RoundI(double(sum) * 100 / (double(b.W) * 255 * double(b.H)));
}

QString TBrushOptimizer::InfoText(const TOPBrush& b, int Index, int Count) {
    return TBrushPicker::FormatCounts(Translate("Brush %d of %d: %d%% filled (Esc to skip)"),
                                      {Index + 1, Count, FillPercent(b)})
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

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
                const uint32_t d = (Now - start_) * 180 / kSpinMs;
                Out.Index = int(next_);
                if (!skip_ && d < 180) {
                    Out.Show = true;
                    Out.Brush = RotateBrushMask(masks_[next_], kSide, kSide, hull_, d * std::numbers::pi / 180);
                    return true;
                }
                TOPBrush b = RotateBrushMask(masks_[next_], kSide, kSide, hull_, BrushMinAreaAngle(hull_));
                result_.push_back(b);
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
