// libFuzzer target for the SVG syntax layer: the definitions pass (style sheets, gradients), then
// every tag's computed style, its colours, numbers, lengths and transform. Any text must be read
// without a crash, in time linear in its size, and give only finite numbers.
// The fuzz preset builds it and scripts/fuzz.sh runs it; the replay test runs its seeds.
#include "vector/U_SvgSyntax.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TSvgParseState s;
    s.Text = text;
    ScanSvgDefinitions(s);
    TSvgStyle style;
    size_t pos = 0;
    TSvgTag tag;
    while (NextSvgTag(s, pos, tag)) {
        if (pos > text.size()) std::abort();
        if (tag.IsClose) continue;
        TSvgStyle st = style;
        ComputeSvgStyle(s, st, tag.Attrs, tag.Name);
        gfx::Color c = 0;
        if (ParseSvgColor(s, st.Fill, c) && (c >> 24) != 255) std::abort();
        if (ParseSvgColor(s, st.Stroke, c) && (c >> 24) != 255) std::abort();
        if (!std::isfinite(st.StrokeWidth) || !std::isfinite(st.Opacity) || !std::isfinite(st.Miter)) std::abort();
        for (const auto& a : tag.Attrs.Items()) {
            for (float v : ParseSvgNumbers(a.second))
                if (!std::isfinite(v)) std::abort();
            if (!std::isfinite(ParseSvgLength(a.second, 0))) std::abort();
        }
        style = st;  // nesting without a stack: styles keep accumulating
    }
    return 0;
}
