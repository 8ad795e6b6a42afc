// libFuzzer target for the reader of our own SVG files: any text is refused or gives a document
// within the size caps whose points are finite; every patch mask then decodes to nothing or to
// exactly its size. The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs
// its seeds (our own written files and the SVG test files).
#include "tests/support/GuiApplication.h"
#include "vector/U_SvgReader.h"
#include "vector/U_VectDraw.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
bool Finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }
void CheckRegions(const TVectorizeRegions& rs) {
    for (const TVectorizeRegion& r : rs)
        for (const TVectorizeLoop& l : r.Loops) {
            if (!Finite(l.Start) || l.Segments.empty()) std::abort();
            for (const TVectorizeSegment& s : l.Segments)
                if (!Finite(s.P) || !Finite(s.C1) || !Finite(s.C2)) std::abort();
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qltest::EnsureGuiApplication();
    TOwnSvg o;
    if (!ParseOwnSvg(std::string_view(reinterpret_cast<const char*>(data), size), o)) return 0;
    if (o.Width < 1 || o.Height < 1 || o.Width > kMaxOwnSvgSide || o.Height > kMaxOwnSvgSide ||
        int64_t(o.Width) * o.Height > kMaxOwnSvgPixels || (o.Regions.empty() && o.Patches.empty()))
        std::abort();
    if (!std::isfinite(o.Stroke) || !std::isfinite(o.Mode.OverlayWidth) || !std::isfinite(o.Mode.OverlayOpacity)) std::abort();
    CheckRegions(o.Regions);
    CheckRegions(o.Mode.OverlayRegions);
    int64_t maskBudget = int64_t(1) << 22;  // decoded mask pixels per input: larger ones only cost time
    for (const TVectorizePatch& p : o.Patches) {
        if (!p.Regions || p.Width > kMaxOwnSvgSide || p.Height > kMaxOwnSvgSide) std::abort();
        CheckRegions(*p.Regions);
        if (p.Width > 0 && p.Height > 0 && int64_t(p.Width) * p.Height <= maskBudget) {
            maskBudget -= int64_t(p.Width) * p.Height;
            const std::vector<uint8_t> m = DecodePatchMask(p.MaskPngB64, p.Width, p.Height);
            if (!m.empty() && m.size() != size_t(p.Width) * size_t(p.Height)) std::abort();
        }
    }
    return 0;
}
