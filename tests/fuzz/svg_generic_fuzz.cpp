// libFuzzer target for the generic SVG reader (without the document and its rendering): any text
// gives either nothing or regions on a canvas of at most 8192 pixels a side, every point finite.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "tests/support/GuiApplication.h"
#include "vector/U_SvgGeneric.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
bool Finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qltest::EnsureGuiApplication();
    TGenericSvg g;
    if (!BuildGenericSvg(std::string_view(reinterpret_cast<const char*>(data), size), g)) return 0;
    if (g.Regions.empty() || g.Width < 1 || g.Height < 1 || g.Width > kMaxSvgOpenSide || g.Height > kMaxSvgOpenSide)
        std::abort();
    for (const TVectorizeRegion& r : g.Regions) {
        if ((r.Color >> 24) != 255 || r.Loops.empty()) std::abort();
        for (const TVectorizeLoop& l : r.Loops) {
            if (!Finite(l.Start) || l.Segments.empty()) std::abort();
            for (const TVectorizeSegment& s : l.Segments)
                if (!Finite(s.P) || !Finite(s.C1) || !Finite(s.C2)) std::abort();
        }
    }
    return 0;
}
