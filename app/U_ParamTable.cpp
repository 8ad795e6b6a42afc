#include "app/U_ParamTable.h"
#include <iterator>

namespace {

struct TDefaultRow {
    int Effect;
    const char* Names[5];
    int Values[5];
};

// The painter styles and the modern-art effect share one set of captions.
#define QL_PAINTER_STYLE(n, brush)                                                             \
    { n, {"brush size", "level of details", "color", "relief", "canvas texture"}, {brush, 60, 50, 50, 50} }

const TDefaultRow kDefaults[] = {
    {100, {"edge threshold", "edge darkness", "brightness", "contrast", "color intensity"}, {20, 50, 65, 5, 80}},
    {101, {"min stroke size", "max stroke size", "number of strokes", "color intensity", "quality"}, {10, 40, 30, 0, 30}},
    {102, {"iterations", "stroke length", "blending", "contrast", "color intensity"}, {20, 80, 30, 25, 0}},
    {103, {"density", "contours", "contrast", "stroke length", "line weight"}, {75, 50, 35, 25, 20}},
    {104, {"color intensity", "line strength", "shading", "hatch spacing", "roughness"}, {60, 50, 60, 40, 45}},
    {200, {"level of details", "lighten/darken", "simplification", "", ""}, {50, 50, 0, 0, 0}},
    {201, {"darkening", "dot size", "color", "", ""}, {50, 0, 0, 0, 0}},
    {202, {"stroke density", "stroke opacity", "stroke length", "stroke width", "edge intensity"}, {65, 70, 30, 5, 40}},
    {203, {"dot spacing", "min dot size", "max dot size", "color intensity", "contours"}, {10, 0, 100, 50, 60}},
    {204, {"line thickness", "edge intensity", "darkening", "density", "precision"}, {40, 80, 60, 50, 60}},
    {300, {"iterations", "brush complexity", "brush size", "opacity", "edge intensity"}, {30, 40, 40, 100, 20}},
    {301, {"density", "region threshold", "brightness", "edge intensity", "saturation"}, {90, 20, 60, 20, 55}},
    {302, {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 70, 30, 30, 100}},
    {303, {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 70, 50, 50, 80}},
    {304, {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 50, 50, 50, 100}},
    {305, {"brush size", "iterations", "abstraction", "saturation", "opacity"}, {50, 30, 25, 60, 70}},
    {306, {"max brush size", "iterations", "", "", ""}, {35, 0, 0, 0, 0}},
    {307, {"min brush size", "max brush size", "iterations", "precision", "opacity"}, {10, 50, 20, 50, 90}},
    {308, {"iterations", "brush size", "precision", "strength", "contours"}, {70, 25, 25, 50, 30}},
    {309, {"min brush size", "max brush size", "iterations", "opacity", "precision"}, {8, 31, 25, 100, 12}},
    {310, {"min brush size", "iterations", "abstraction", "strength", "saturation"}, {20, 20, 50, 51, 51}},
    {311, {"blending", "edge intensity", "iterations", "brightness", "paper texture"}, {35, 43, 25, 55, 20}},
    {312, {"min brush size", "max brush size", "iterations", "edge intensity", "precision"}, {4, 78, 50, 12, 75}},
    {400, {"glow radius", "exposure", "strength of effect", "vibrance", "darken/lighten"}, {40, 25, 50, 50, 40}},
    {401, {"luminosity", "contrast", "vibrance", "structure", "blur/sharpen"}, {52, 52, 55, 15, 52}},
    {402, {"color intensity", "strength of effect", "vignette", "grain", "blur"}, {0, 70, 50, 50, 25}},
    {403, {"saturation", "warmth", "contrast", "grain", "vignette"}, {30, 35, 60, 20, 25}},
    {404, {"intensity", "luminosity", "contrast", "blur/sharpen", "saturation"}, {100, 50, 50, 50, 50}},
    {405, {"despeckle", "noise reduction", "detail preservation", "color noise", "unblur"}, {20, 40, 60, 50, 25}},
    {406, {"intensity", "number of colors", "color distribution", "light and shadow", "saturation"}, {100, 50, 50, 50, 50}},
    {500, {"iterations", "min dot size", "max dot size", "color tolerance", "quality"}, {20, 20, 80, 35, 25}},
    {501, {"smoothing", "edge detail", "edge darkness", "color intensity", "edge thickness"}, {30, 55, 85, 40, 20}},
    {502, {"iterations", "min disc size", "max disc size", "color tolerance", "quality"}, {20, 30, 80, 35, 25}},
    {503, {"iterations", "min triangle size", "max triangle size", "color tolerance", "quality"}, {10, 30, 50, 35, 25}},
    {504, {"tile size", "line thickness", "color from image", "contrast", "strength of effect"}, {10, 50, 70, 50, 100}},
    {505, {"number of colors", "smoothing", "minimum detail size", "contour simplification", "curvature"}, {30, 15, 50, 35, 35}},
    {506, {"line spacing", "angle", "flow", "waves", "color"}, {19, 75, 30, 0, 100}},
    {507, {"abstraction", "minimum detail size", "contour simplification", "diversity", "number of cuts"}, {50, 50, 50, 50, 50}},
    QL_PAINTER_STYLE(508, 30),
    QL_PAINTER_STYLE(600, 30), QL_PAINTER_STYLE(601, 40), QL_PAINTER_STYLE(602, 30), QL_PAINTER_STYLE(603, 30),
    QL_PAINTER_STYLE(604, 30), QL_PAINTER_STYLE(605, 30), QL_PAINTER_STYLE(606, 30), QL_PAINTER_STYLE(607, 30),
    QL_PAINTER_STYLE(608, 30), QL_PAINTER_STYLE(609, 30), QL_PAINTER_STYLE(610, 30), QL_PAINTER_STYLE(611, 30),
    {612, {"brush size", "simplification", "stroke length", "edge intensity", "saturation"}, {50, 50, 50, 50, 50}},
    {613, {"brush size", "simplification", "line thickness", "line strength", "saturation"}, {50, 50, 50, 50, 50}},
    {614, {"simplification", "level of details", "darkening", "color", "canvas texture"}, {50, 50, 50, 0, 50}},
};
#undef QL_PAINTER_STYLE

static_assert(std::size(kDefaults) == 54, "every dispatched effect has a record");

TParameters ToRecord(const TDefaultRow& row) {
    TParameters r;
    for (int k = 1; k <= 5; ++k) {
        r.Value(k) = row.Values[k - 1];
        r.Name(k) = QString::fromLatin1(row.Names[k - 1]);
    }
    return r;
}

}  // namespace

bool HasParamRecord(int effectNumber) {
    return effectNumber >= 0 && effectNumber / 100 < kParamGroups && effectNumber % 100 < kParamIndices;
}

void FillDefaultParameters(TParamTable& table) {
    for (const TDefaultRow& row : kDefaults) table[row.Effect / 100][row.Effect % 100] = ToRecord(row);
}

TParameters DefaultParameters(int effectNumber) {
    for (const TDefaultRow& row : kDefaults)
        if (row.Effect == effectNumber) return ToRecord(row);
    return {};
}
