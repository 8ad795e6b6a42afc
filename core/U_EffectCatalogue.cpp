/*
 * Holds the effect catalogue as one constant table and answers the questions the other layers ask
 * about an effect number. A compile-time check proves the rows ascending, and the bisection in
 * FindEffectInfo relies on that order. The small query functions go through FindEffectInfo and
 * turn a missing row into a neutral answer, so they can be called with a number that has no row.
 * The routine is not part of a row: it is fetched from the dispatch table on request, so the
 * answers of Routine and RegisteredEffectNumbers depend on what has been registered by then, while
 * the rest never changes.
 */
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectDispatch.h"
#include <algorithm>
#include <iterator>

namespace {

// The painter styles and the modern-art effect share one set of captions.
#define QL_PAINTER_STYLE(brush) \
    {"brush size", "level of details", "color", "relief", "canvas texture"}, { brush, 60, 50, 50, 50 }

// Number, list entry, name, captions, defaults, properties, brush sheet, side window, name tail.
// Some names differ in capitals from the list entries; file names use the names.
constexpr TEffectInfo kRows[] = {
    {100, "Pencil Sketch 1", "Pencil Sketch 1",
     {"edge threshold", "edge darkness", "brightness", "contrast", "color intensity"}, {20, 50, 65, 5, 80},
     kEraseBackground | kKeptPicture},
    {101, "Pencil Sketch 2", "Pencil Sketch 2",
     {"min stroke size", "max stroke size", "number of strokes", "color intensity", "quality"}, {10, 40, 30, 0, 30},
     kEraseBackground | kKeptPicture},
    {102, "Pencil Sketch 3", "Pencil Sketch 3",
     {"iterations", "stroke length", "blending", "contrast", "color intensity"}, {20, 80, 30, 25, 0},
     kEraseBackground | kKeptPicture},
    {103, "Crosshatch", "Crosshatch",
     {"density", "contours", "contrast", "stroke length", "line weight"}, {75, 50, 35, 25, 20},
     kEraseBackground},
    {104, "Crosshatch 2", UiTextMark("Crosshatch"),
     {"color intensity", "line strength", "shading", "hatch spacing", "roughness"}, {60, 50, 60, 40, 45},
     kEraseBackground, TBrushSheet::None, TSideWindow::None, " 2"},
    {200, "Black & white", "Black & White",
     {"level of details", "lighten/darken", "simplification", "", ""}, {50, 50, 0, 0, 0},
     kEraseBackground | kKeptPicture},
    {201, "Stippling", "Stippling",
     {"darkening", "dot size", "color", "", ""}, {50, 0, 0, 0, 0},
     kEraseBackground | kKeptPicture},
    {202, "Felt-tip pen", "Felt-tip pen",
     {"stroke density", "stroke opacity", "stroke length", "stroke width", "edge intensity"}, {65, 70, 30, 5, 40},
     kEraseBackground},
    {203, "Comic Print", "Comic print",
     {"dot spacing", "min dot size", "max dot size", "color intensity", "contours"}, {10, 0, 100, 50, 60},
     kEraseBackground},
    {204, "Ballpoint pen", "Ballpoint pen",
     {"line thickness", "edge intensity", "darkening", "density", "precision"}, {40, 80, 60, 50, 60},
     kEraseBackground | kRestartsPreview},
    {300, "Watercolor", "Watercolor",
     {"iterations", "brush complexity", "brush size", "opacity", "edge intensity"}, {30, 40, 40, 100, 20},
     kEraseBackground},
    {301, "Watercolor 2", "Watercolor 2",
     {"density", "region threshold", "brightness", "edge intensity", "saturation"}, {90, 20, 60, 20, 55},
     kEraseBackground},
    {302, "Oil pastel", "Oil Pastel",
     {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 70, 30, 30, 100},
     kEraseBackground, TBrushSheet::Pastel, TSideWindow::Brushes, "", TCustomBrushes::Pastel},
    {303, "Watercolor splashes", "Watercolor splashes",
     {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 70, 50, 50, 80},
     kEraseBackground, TBrushSheet::Watercolor, TSideWindow::Brushes, "", TCustomBrushes::Watercolor},
    {304, "Impasto brushstrokes", "Impasto brushstrokes",
     {"min brush size", "max brush size", "iterations", "quality", "opacity"}, {10, 50, 50, 50, 100},
     kEraseBackground, TBrushSheet::Impasto, TSideWindow::Brushes, "", TCustomBrushes::Impasto},
    {305, "Brushstrokes 2", "Brushstrokes 2",
     {"brush size", "iterations", "abstraction", "saturation", "opacity"}, {50, 30, 25, 60, 70},
     kEraseBackground},
    {306, "Smooth painting", "Smooth painting",
     {"max brush size", "iterations", "", "", ""}, {35, 0, 0, 0, 0},
     0},
    {307, "Stochastic painting", "Stochastic Painting",
     {"min brush size", "max brush size", "iterations", "precision", "opacity"}, {10, 50, 20, 50, 90},
     kEraseBackground, TBrushSheet::ImpastoUnlessCustom},
    {308, "Gouache Painting", "Gouache Painting",
     {"iterations", "brush size", "precision", "strength", "contours"}, {70, 25, 25, 50, 30},
     kEraseBackground},
    {309, "Palette knife", "Palette knife",
     {"min brush size", "max brush size", "iterations", "opacity", "precision"}, {8, 31, 25, 100, 12},
     kSvgFormatSwitch, TBrushSheet::None, TSideWindow::Brushes, "", TCustomBrushes::OptimizerMasks},
    {310, "Impressionist", "Impressionist",
     {"min brush size", "iterations", "abstraction", "strength", "saturation"}, {20, 20, 50, 51, 51},
     0},
    {311, "Watercolor 3", "Watercolor 3",
     {"blending", "edge intensity", "iterations", "brightness", "paper texture"}, {35, 43, 25, 55, 20},
     0},
    {312, "Brushstrokes 3", "Brushstrokes 3",
     {"min brush size", "max brush size", "iterations", "edge intensity", "precision"}, {4, 78, 50, 12, 75},
     0, TBrushSheet::None, TSideWindow::Brushes, "", TCustomBrushes::BrushRecords},
    {400, "Orton filter", "Orton filter",
     {"glow radius", "exposure", "strength of effect", "vibrance", "darken/lighten"}, {40, 25, 50, 50, 40},
     0},
    {401, "Adjustments", "Adjustments",
     {"luminosity", "contrast", "vibrance", "structure", "blur/sharpen"}, {52, 52, 55, 15, 52},
     0},
    {402, "Vintage / Sepia", "Vintage / Sepia",
     {"color intensity", "strength of effect", "vignette", "grain", "blur"}, {0, 70, 50, 50, 25},
     0},
    {403, "Retro film", "Retro film",
     {"saturation", "warmth", "contrast", "grain", "vignette"}, {30, 35, 60, 20, 25},
     0},
    {404, "LUTs", "LUTs",
     {"intensity", "luminosity", "contrast", "blur/sharpen", "saturation"}, {100, 50, 50, 50, 50},
     0, TBrushSheet::None, TSideWindow::LUTs},
    {405, "Denoise", "Denoise",
     {"despeckle", "noise reduction", "detail preservation", "color noise", "unblur"}, {20, 40, 60, 50, 25},
     0},
    {406, "Palette transfer", "Palette transfer",
     {"intensity", "number of colors", "color distribution", "light and shadow", "saturation"}, {100, 50, 50, 50, 50},
     0, TBrushSheet::None, TSideWindow::PaletteRef},
    {500, "Mosaic", "Mosaic",
     {"iterations", "min dot size", "max dot size", "color tolerance", "quality"}, {20, 20, 80, 35, 25},
     kEraseBackground | kContourSwitch},
    {501, "Cartoon", "Cartoon",
     {"smoothing", "edge detail", "edge darkness", "color intensity", "edge thickness"}, {30, 55, 85, 40, 20},
     kEraseBackground | kVerbatimName},
    {502, "Circles", "Circles",
     {"iterations", "min disc size", "max disc size", "color tolerance", "quality"}, {20, 30, 80, 35, 25},
     kEraseBackground | kContourSwitch},
    {503, "Triangles", "Triangles",
     {"iterations", "min triangle size", "max triangle size", "color tolerance", "quality"}, {10, 30, 50, 35, 25},
     kEraseBackground | kContourSwitch},
    {504, "Truchet tiles", "Truchet tiles",
     {"tile size", "line thickness", "color from image", "contrast", "strength of effect"}, {10, 50, 70, 50, 100},
     0, TBrushSheet::None, TSideWindow::Truchet},
    {505, "Vectorize", "Vectorize",
     {"number of colors", "smoothing", "minimum detail size", "contour simplification", "curvature"},
     {30, 15, 50, 35, 35},
     kPathsOnlySwitch | kVectorOutput | kGrowsPreviewCut},
    {506, "Line halftone", "Line halftone",
     {"line spacing", "angle", "flow", "waves", "color"}, {19, 75, 30, 0, 100},
     kSvgFormatSwitch},
    {507, "Abstract", "Abstract",
     {"abstraction", "minimum detail size", "contour simplification", "diversity", "number of cuts"},
     {50, 50, 50, 50, 50},
     kSvgFormatSwitch},
    {508, "Modern art", "Modern art",
     QL_PAINTER_STYLE(30),
     0},
    {600, "Classic oil", "Classic oil",
     QL_PAINTER_STYLE(30),
     0},
    {601, "Brellin", "Brellin",
     QL_PAINTER_STYLE(40),
     0},
    {602, "Quasmir", "Quasmir",
     QL_PAINTER_STYLE(30),
     0},
    {603, "Dovrane", "Dovrane",
     QL_PAINTER_STYLE(30),
     0},
    {604, "Fintrel", "Fintrel",
     QL_PAINTER_STYLE(30),
     0},
    {605, "Ostrevin", "Ostrevin",
     QL_PAINTER_STYLE(30),
     0},
    {606, "Trennor", "Trennor",
     QL_PAINTER_STYLE(30),
     0},
    {607, "Halvick", "Halvick",
     QL_PAINTER_STYLE(30),
     0},
    {608, "Moraval", "Moraval",
     QL_PAINTER_STYLE(30),
     0},
    {609, "Ulmarro", "Ulmarro",
     QL_PAINTER_STYLE(30),
     0},
    {610, "Kestabe", "Kestabe",
     QL_PAINTER_STYLE(30),
     0},
    {611, "Ombrevo", "Ombrevo",
     QL_PAINTER_STYLE(30),
     0},
    {612, nullptr, "Camera Watercolor",
     {"brush size", "simplification", "stroke length", "edge intensity", "saturation"}, {50, 50, 50, 50, 50},
     kVerbatimName},
    {613, nullptr, "Camera Illustration",
     {"brush size", "simplification", "line thickness", "line strength", "saturation"}, {50, 50, 50, 50, 50},
     kVerbatimName},
    {614, nullptr, "Tazmere",
     {"simplification", "level of details", "darkening", "color", "canvas texture"}, {50, 50, 50, 0, 50},
     0},
    {900, nullptr, "Brushstrokes Frame",
     {}, {},
     kNoParameters},
    {901, nullptr, "Add a frame",
     {}, {},
     kNoParameters},
};
#undef QL_PAINTER_STYLE

// Compares each row with the one before it. The test is >= and not >, so a duplicate number is
// refused as well as a wrong order: with 305 placed before 304 the pair 305, 304 yields false, and
// so does a second 304 after the first.
constexpr bool InNumberOrder() {
    // Starts at 1 because the body reads row i - 1; with an unsigned index, 0 - 1 would wrap to a
    // huge value.
    for (size_t i = 1; i < std::size(kRows); ++i)
        if (kRows[i - 1].Number >= kRows[i].Number) return false;
    return true;
}
// A row put in the wrong place stops the build here. Without this check the bisection could miss
// existing rows with no error, and the effect would then look as if it had no flags, sheets or
// windows. A new row therefore goes to its place by number, not to the end of the table.
static_assert(InNumberOrder(), "rows are looked up by bisection");

// Indexed by group - 1, so the order must follow the hundreds of the effect numbers: 1xx first,
// 6xx last. The frame renders 900 and 901 form group 9 and have no caption here. If kEffectGroups
// is raised without adding a text, the new entry becomes a null pointer and the build still
// succeeds.
const char* const kGroupCaptions[kEffectGroups] = {
    "      Sketch && Drawing", "      Pen && Ink", "      Painting",
    "      Photo lab", "      Stylize", "      Classic Painters",
};

}  // namespace

// Looked up on each call instead of being kept in the row, because the rows are compile-time
// constants and registration happens at run time. A routine registered or cleared later is thus
// seen by the next call.
TEffectProc TEffectInfo::Routine() const { return LookupEffect(Number); }

// A view of the static table, not a copy: it stays valid for the whole run of the program, and so
// do pointers to its rows.
std::span<const TEffectInfo> EffectCatalogue() { return kRows; }

// The pointer leads into the static table, so the caller neither frees it nor needs to copy the
// row. Numbers may be sparse or out of range: 104 finds "Crosshatch 2" with its tail, while 105,
// -1 and 902 give null.
const TEffectInfo* FindEffectInfo(int n) {
    // Finds the first row whose number is not below n, which need not be n itself: 105 stops at
    // row 200, -1 at row 100, and 902 runs to the end.
    const auto* it = std::lower_bound(std::begin(kRows), std::end(kRows), n,
                                      [](const TEffectInfo& row, int v) { return row.Number < v; });
    // The end test must come first, since for 902 there is no row to read. The comparison then
    // rejects a mere neighbour, such as row 200 found for 105.
    return it != std::end(kRows) && it->Number == n ? it : nullptr;
}

// EffectHas(505, kVectorOutput) is true and EffectHas(505, kEraseBackground) is false. A number
// without a row gives the same false as an unset flag, so a caller that must tell these apart has
// to use FindEffectInfo.
bool EffectHas(int n, TEffectFlag flag) {
    const TEffectInfo* row = FindEffectInfo(n);
    return row && row->Has(flag);
}

// An unknown number and a row that leaves the member at its default, such as 300, both give None.
// 302 gives Pastel and 307 gives ImpastoUnlessCustom.
TBrushSheet EffectBrushSheet(int n) {
    const TEffectInfo* row = FindEffectInfo(n);
    return row ? row->BrushSheet : TBrushSheet::None;
}

// The answer is independent of the brush sheet: 309 and 312 show the Brushes window although their
// sheet is None, and 307 has a sheet but no side window.
TSideWindow EffectSideWindow(int n) {
    const TEffectInfo* row = FindEffectInfo(n);
    return row ? row->SideWindow : TSideWindow::None;
}

// Must not be derived from EffectBrushSheet: 307 uses the impasto sheet yet answers None here,
// while 309 answers OptimizerMasks and has no sheet to prepare.
TCustomBrushes EffectCustomBrushes(int n) {
    const TEffectInfo* row = FindEffectInfo(n);
    return row ? row->CustomBrushes : TCustomBrushes::None;
}

// Walks the rows and not the dispatch table, so a routine registered under a number without a row
// is not reported. Before any registration the list is empty.
std::vector<int> RegisteredEffectNumbers() {
    std::vector<int> out;
    // Each row does its own atomic lookup, so the list is a consistent picture only when no
    // registration runs at the same time.
    for (const TEffectInfo& row : kRows)
        if (row.Routine()) out.push_back(row.Number);
    return out;
}

// Gives an empty text rather than null for other groups, so the result can be used as a string
// without a check.
const char* EffectGroupCaptionText(int group) {
    // Keeps the index inside the array. Group 9 of the frame renders would otherwise read entry 8
    // of six, and group 0 entry -1.
    if (group < 1 || group > kEffectGroups) return "";
    // Groups count from 1 and the array from 0: effect 203 is in group 203 / 100 = 2 and gets
    // entry 1, the pen and ink caption.
    return kGroupCaptions[group - 1];
}
