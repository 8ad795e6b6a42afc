/*
 * Turns presets written as text into style records and tunes them by sliders. One table of member
 * pointers ties field names to record members, and both the preset parser and the lookup of single
 * fields go through it. The first lookup by key parses every preset into a shared list; later
 * lookups return copies from that list, so a caller may change its record freely. An effect number
 * passes through a key to such a copy, which the sliders then scale in place. Since the sliders
 * multiply what they find, they belong on a fresh preset, applied once.
 */
#include "painters/U_CPStyle.h"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

struct TField {
    const char* Name;
    float TCPStyle::*F;
    int32_t TCPStyle::*I;
};
// The text name and the member pointer come from the same token, so a renamed member cannot keep
// its old name in the table. A field left out of the table cannot be set by a preset or read by
// name.
#define F_(n) TField{#n, &TCPStyle::n, nullptr}
#define I_(n) TField{#n, nullptr, &TCPStyle::n}
// Every number field in record order.
const TField kFields[] = {
    F_(RMax), F_(RMin), F_(LayerRatio), F_(FineLayer), F_(BlurFactor), F_(GridFactor), I_(SeedJitter),
    F_(Threshold), F_(MinLen), F_(MaxLen), F_(DetailLen), F_(WidthVar), F_(Curvature), I_(Hatch),
    F_(HatchSpacing), F_(AngleJitter), F_(EdgeStop), F_(Opacity), F_(JitterH), F_(JitterS), F_(JitterV),
    F_(Flecks), F_(FleshCalm), F_(FleshTint), F_(FleshR), F_(FleshG), F_(FleshB), F_(Quality),
    F_(BristleSpacing), F_(BristleContrast), F_(BristleShade), F_(EdgeSoft), F_(Taper), F_(Pointed),
    F_(Dryness), F_(Wet), F_(Thickness), F_(CapStart), F_(CapEnd), I_(Brush), I_(Brush2), F_(Brush2Light),
    F_(TwoTone), F_(Simplify), F_(Planes), F_(PlaneCell), F_(PlaneMin), F_(Cubist), F_(CubistTol),
    F_(CubistMid), I_(CubistRound), F_(CubistSat), F_(Features), I_(Facets), F_(FacetSpread), I_(LocalCuts),
    I_(BgWhole), F_(PlaneSoft), F_(PlaneGrow), F_(SimplifyRange), F_(Saturation), F_(Contrast), F_(Vivid),
    F_(Gamma), F_(ShadowR), F_(ShadowG), F_(ShadowB), F_(ShadowTint), F_(LightR), F_(LightG), F_(LightB),
    F_(LightTint), F_(Vignette), F_(Glow), F_(LightSplit), F_(Varnish), F_(ThickLight), F_(ThinDarks),
    F_(DryLights), F_(Expressive), F_(Divisionism), F_(Highlights), F_(Underpaint), F_(UnderpaintMix),
    I_(MixSteps), I_(PaletteCount), F_(DetailFocus), F_(CenterFocus), F_(FlowSigma), F_(DefaultAngle),
    F_(DefaultWeight), F_(Swirl), F_(SwirlScale), F_(Vortex), F_(TopUp), F_(FlatBlend), F_(Relief),
    F_(Specular), F_(Shininess), F_(CanvasWeave), F_(WeaveSize), F_(GroundR), F_(GroundG), F_(GroundB),
    F_(ChromaLimit), F_(SkyLift), F_(CoolShift), F_(Craquelure), F_(Veduta), F_(VClarity), F_(VWarm),
    F_(VSatCap), F_(VPop), F_(VShadow), F_(VPalette), F_(VTable), F_(VFine), F_(VHaze), F_(VReds),
    F_(VTexture), F_(VRegions), F_(Accents), F_(RuledLines), F_(Ripples), I_(Seed),
};
#undef F_
#undef I_

// Compares names exactly, including case: "RMax" is found, "rmax" gives null. The pointer refers
// to the static table and stays valid.
const TField* FindField(std::string_view name) {
    for (const TField& f : kFields)
        if (name == f.Name) return &f;
    return nullptr;
}

// The presets, written once as the painter's notes list them: key, palette ("$RRGGBB" in tube
// order, empty: none) and the fields that differ from the default record.
struct TPresetText {
    // Must be lower case, because CPStyleByKey lowers the requested key before comparing.
    const char* Key;
    // CPSetPalette takes at most 16 entries and drops the rest without an error.
    const char* Palette;
    // Items of the form "Name value", separated by commas. A field not named here keeps its
    // TCPStyle default, so changing a default also changes every preset that omits the field. If a
    // name appears twice, the later value wins.
    const char* Fields;
};
// The order here is the order CPPresetKeys reports and has no bearing on effect numbers, which
// CPEffectKey maps by its own list. A key renamed here must be renamed there too, or that effect
// silently gets the default record.
const TPresetText kPresets[] = {
    {"oil", "",
     "Saturation 1.1, Contrast 0.12, ShadowR 0.3, ShadowG 0.3, ShadowB 0.5, ShadowTint 0.12, LightR 1, LightG 0.9, "
     "LightB 0.7, LightTint 0.1"},
    {"ombrevo", "$F6F0DE, $E8D49A, $C9A14E, $A9773B, $8B4A2C, $B0533A, $C9482F, $74835E, $34506E, $6F8FA8, $5B4731, $28241F",
     "RMax 30, RMin 5, LayerRatio 0.5, Threshold 0.06, MinLen 3.5, MaxLen 7, Curvature 0.8, AngleJitter 10, "
     "JitterH 0.008, JitterS 0.03, JitterV 0.03, BristleContrast 0.7, BristleShade 0.1, EdgeSoft 0.12, Taper 0.4, "
     "Pointed 0.7, Dryness 0.4, Wet 0.45, Thickness 1, Brush 0, Brush2 1, Brush2Light 0.55, TwoTone 0.2, Simplify 18, "
     "SimplifyRange 0.15, Contrast 0.3, ShadowR 0.3, ShadowG 0.22, ShadowB 0.14, ShadowTint 0.3, LightR 1, "
     "LightG 0.93, LightB 0.8, LightTint 0.12, Varnish 0, ThickLight 0.6, ThinDarks 0.7, DryLights 1, Expressive 0, "
     "Highlights 0, MixSteps 4, DetailFocus 0.85, CenterFocus 0, FlatBlend 0.9, Relief 0.45, CanvasWeave 0.5, "
     "GroundR 0.62, GroundG 0.42, GroundB 0.3, Craquelure 0, Veduta 2, VSatCap 1, VShadow 0.5, VPalette 1, "
     "VTable 0.33, VFine 1, VTexture 0, VRegions 0, Accents 0, RuledLines 1.25, Ripples 0"},
    {"brellin", "$F5C518, $E8891F, $C08A35, $D23A26, $9E2A3B, $5BAA4A, $1F6B52, $3056B0, $1E2F7A, $162338, $F4EFDC",
     "RMax 24, RMin 6, LayerRatio 0.6, Threshold 0.07, MinLen 4, MaxLen 7, Curvature 0.85, AngleJitter 8, "
     "JitterH 0.04, JitterS 0.12, JitterV 0.12, BristleContrast 0.6, BristleShade 0.22, EdgeSoft 0.03, Taper 0.2, "
     "Dryness 0.3, Wet 0.1, Thickness 1.4, CapStart 0.35, CapEnd 0.35, Brush 2, TwoTone 0.5, Simplify 16, "
     "SimplifyRange 0.2, Saturation 1.5, Contrast 0.15, Expressive 0.75, MixSteps 2, DetailFocus 0.3, FlowSigma 6, "
     "DefaultWeight 0.02, Swirl 0.3, SwirlScale 150, Vortex 1, TopUp 0.4, FlatBlend 0, Relief 0.5, GroundR 0.85, "
     "GroundG 0.83, GroundB 0.76"},
    {"quasmir", "$FFF7E8, $F7D33C, $F29B2E, $E0442B, $B8325A, $8B5BA6, $4165B5, $2E3F95, $3E9E6E, $2C6E58",
     "RMax 18, RMin 6, LayerRatio 0.6, Threshold 0.06, MinLen 1.5, MaxLen 3, DetailLen 0, Curvature 0.4, "
     "AngleJitter 30, JitterH 0.07, JitterS 0.2, JitterV 0.08, BristleContrast 0.6, BristleShade 0.18, EdgeSoft 0.1, "
     "Taper 0.5, Dryness 0.45, Wet 0.25, Thickness 1.1, CapStart 0.6, CapEnd 0.8, Brush 3, TwoTone 0.45, Simplify 24, "
     "SimplifyRange 0.3, Saturation 1.3, Contrast -0.1, Gamma 0.8, ShadowR 0.45, ShadowG 0.35, ShadowB 0.75, "
     "ShadowTint 0.4, LightR 1, LightG 0.85, LightB 0.55, LightTint 0.25, Expressive 0.7, MixSteps 3, "
     "DetailFocus 0.8, FlatBlend 0, Relief 0.45, GroundR 0.9, GroundG 0.86, GroundB 0.78"},
    {"dovrane", "$2E4A7C, $5D7FA8, $6F8A3E, $3F6B45, $C8963E, $B5602E, $8C3B2A, $E7C98A, $F2EDE0, $2B2A2A",
     "RMax 10, RMin 4, LayerRatio 0.65, Threshold 0.06, MinLen 4, MaxLen 7, DetailLen 0, Curvature 0, Hatch 4, "
     "HatchSpacing 1.1, AngleJitter 12, Opacity 0.85, JitterH 0.03, JitterS 0.12, JitterV 0.1, BristleContrast 0.6, "
     "BristleShade 0.15, EdgeSoft 0.12, Taper 0.35, Dryness 0.5, Wet 0.05, Thickness 0.7, CapStart 0.35, "
     "CapEnd 0.6, Brush 0, TwoTone 0.3, Simplify 30, SimplifyRange 0.12, Saturation 1.2, Contrast 0.1, "
     "ShadowR 0.25, ShadowG 0.35, ShadowB 0.6, ShadowTint 0.3, Expressive 0.75, MixSteps 3, DetailFocus 0.6, "
     "DefaultAngle 60, DefaultWeight 5, TopUp 0.5, FlatBlend 0, Relief 0.3, GroundR 0.93, GroundG 0.91, GroundB 0.86"},
    {"fintrel", "$FFF6E0, $FFD83D, $F28C28, $E0362A, $C23A7A, $7A4FB0, $2F5DC0, $3AA0D8, $2E9E55, $8CC04A",
     "RMax 6.5, RMin 5, LayerRatio 0.8, BlurFactor 1, GridFactor 1.4, SeedJitter 1, Threshold 0, MinLen 0, "
     "MaxLen 0, DetailLen 0, Curvature 0, AngleJitter 0, JitterH 0.015, JitterS 0.05, JitterV 0.05, Quality 0, "
     "BristleContrast 0.1, BristleShade 0.05, EdgeSoft 0.2, Taper 0, Dryness 0, Wet 0, Thickness 0.35, CapStart 1, "
     "CapEnd 1, Brush 5, TwoTone 0, Simplify 20, SimplifyRange 0.2, Saturation 1.1, Contrast 0.05, Expressive 0, "
     "Divisionism 1, Underpaint 12, UnderpaintMix 0.1, MixSteps 4, DetailFocus 0, TopUp 0.6, FlatBlend 0, "
     "Relief 0.3, GroundR 0.95, GroundG 0.93, GroundB 0.88"},
    {"ostrevin", "$F2E8D0, $E8CF6A, $C8963E, $A8452A, $8A4526, $5A4632, $4A2E1E, $1C1814, $5A6E8A",
     "RMax 30, RMin 5, LayerRatio 0.5, Threshold 0.06, MinLen 3.5, MaxLen 7, Curvature 0.8, AngleJitter 10, "
     "JitterH 0.01, JitterS 0.04, JitterV 0.03, BristleContrast 0.7, BristleShade 0.1, EdgeSoft 0.12, Taper 0.4, "
     "Dryness 0.4, Wet 0.45, Thickness 1.3, Brush 0, Brush2 1, Brush2Light 0.55, TwoTone 0.2, Simplify 18, "
     "SimplifyRange 0.15, Saturation 0.9, Contrast 0.3, Gamma 1.15, ShadowR 0.35, ShadowG 0.22, ShadowB 0.1, "
     "ShadowTint 0.6, LightR 1, LightG 0.85, LightB 0.55, LightTint 0.3, Vignette 0.6, Varnish 0.5, ThickLight 1, "
     "ThinDarks 0.7, DryLights 1, Expressive 0.85, Highlights 1, MixSteps 4, DetailFocus 0.85, CenterFocus 0.7, "
     "FlatBlend 0.9, Relief 0.5, GroundR 0.36, GroundG 0.26, GroundB 0.17"},
    {"halvick", "$FFE45C, $F3D98B, $FBF4E2, $D9542E, $C58A3E, $7A4A2A, $6F86A8, $3F5475, $9A9A88",
     "RMax 55, RMin 5, LayerRatio 0.55, Threshold 0.06, MinLen 3.5, MaxLen 9, Curvature 0.7, AngleJitter 30, "
     "Opacity 0.8, JitterH 0.02, JitterS 0.08, JitterV 0.06, BristleContrast 0.7, BristleShade 0.1, EdgeSoft 0.15, "
     "Taper 0.4, Dryness 0.8, Wet 0.6, Thickness 0.6, Brush 0, Brush2 4, Brush2Light 0.7, TwoTone 0.35, Simplify 25, "
     "SimplifyRange 0.3, Saturation 1, Contrast -0.15, Gamma 0.7, ShadowR 0.45, ShadowG 0.32, ShadowB 0.2, "
     "ShadowTint 0.25, LightR 1, LightG 0.85, LightB 0.4, LightTint 0.5, Glow 0.45, Expressive 0.6, MixSteps 4, "
     "DetailFocus 0.85, CenterFocus 0.8, Swirl 0.8, SwirlScale 400, TopUp 0.5, FlatBlend 1, Relief 0.5, "
     "CanvasWeave 0.15, GroundR 0.95, GroundG 0.9, GroundB 0.78"},
    {"moraval", "$F2C12E, $E08A2C, $D6452B, $C24A6E, $7D4A9E, $24457E, $2F8C6A, $1F5A45, $9BBF4A, $F2E6C8, $4A2E24",
     "RMax 30, RMin 6, LayerRatio 0.55, Threshold 0.09, MinLen 4, MaxLen 10, Curvature 0.7, AngleJitter 20, "
     "JitterH 0.01, JitterS 0.04, JitterV 0.03, BristleContrast 0.3, BristleShade 0.08, EdgeSoft 0.03, Taper 0.1, "
     "Dryness 0.1, Wet 0.1, Thickness 0.5, CapStart 0.4, CapEnd 0.6, Brush 0, TwoTone 0.15, Simplify 60, "
     "SimplifyRange 0.35, Saturation 1.5, Contrast 0.1, Expressive 1, MixSteps 1, DetailFocus 0.6, TopUp 0.5, "
     "FlatBlend 1, Relief 0.3, CanvasWeave 0.9, WeaveSize 6, GroundR 0.8, GroundG 0.7, GroundB 0.55"},
    {"trennor", "",
     "RMax 50, RMin 6, LayerRatio 0.6, Threshold 0.1, MinLen 4, MaxLen 9, Curvature 0.2, AngleJitter 45, "
     "EdgeStop 0.28, JitterH 0.01, JitterS 0.06, JitterV 0.05, BristleContrast 0.7, BristleShade 0.12, "
     "EdgeSoft 0.03, Taper 0.15, Dryness 0.6, Wet 0.5, Thickness 1.2, CapStart 0.25, CapEnd 0.4, Brush 1, "
     "TwoTone 0.5, Simplify 28, SimplifyRange 0.2, Saturation 1.05, Contrast 0.3, ShadowR 0.3, ShadowG 0.35, "
     "ShadowB 0.5, ShadowTint 0.25, Expressive 0, DetailFocus 0.95, CenterFocus 0.8, FlatBlend 0, Relief 0.6, "
     "GroundR 0.62, GroundG 0.57, GroundB 0.5"},
    {"ulmarro", "$FBF6EA, $F2DCA6, $F2C33A, $E2462C, $C8476E, $EDAA9A, $4470C2, $2C3E9C, $2E7D63, $49A86E, $1F2638",
     "RMax 16, RMin 4, LayerRatio 0.6, BlurFactor 0.6, Threshold 0.065, MinLen 3, MaxLen 8, DetailLen 0.5, "
     "WidthVar 0.25, Curvature 0.25, AngleJitter 25, EdgeStop 0.2, Opacity 0.9, JitterH 0.05, JitterS 0.25, "
     "JitterV 0.12, Flecks 0.7, FleshCalm 0.8, FleshTint 0.3, FleshR 1, FleshG 0.72, FleshB 0.66, "
     "BristleContrast 0.5, BristleShade 0.25, EdgeSoft 0.08, Taper 0.6, Dryness 0.8, Wet 0.25, Thickness 0.7, "
     "CapStart 0.3, CapEnd 0.5, Brush 0, TwoTone 0.6, Simplify 14, SimplifyRange 0.25, Saturation 1.4, "
     "Contrast 0.05, Gamma 0.75, ShadowR 0.35, ShadowG 0.45, ShadowB 0.75, ShadowTint 0.5, LightR 1, LightG 0.82, "
     "LightB 0.76, LightTint 0.3, Expressive 0.7, MixSteps 3, DetailFocus 0.5, CenterFocus 0.5, FlowSigma 6, "
     "DefaultAngle 25, DefaultWeight 0.3, Swirl 0.9, SwirlScale 35, TopUp 0.4, FlatBlend 0, Relief 0.35, "
     "CanvasWeave 0.6, GroundR 0.95, GroundG 0.93, GroundB 0.88"},
    {"kestabe", "$F4F0E4, $F5D547, $C9A04A, $C8402F, $8E4A2E, $2F6E5A, $5E7A3A, $4C8DB8, $2F4590, $1E1E22",
     "RMax 40, RMin 5, LayerRatio 0.5, Threshold 0.07, MinLen 4, MaxLen 12, DetailLen 0.3, Curvature 0.2, "
     "AngleJitter 8, EdgeStop 0.15, Opacity 0.95, JitterH 0.01, JitterS 0.04, JitterV 0.03, BristleContrast 0.7, "
     "BristleShade 0.12, EdgeSoft 0.04, Taper 0.15, Dryness 0.6, Wet 0.4, Thickness 0.9, CapStart 0.25, "
     "CapEnd 0.35, Brush 1, TwoTone 0.15, Simplify 22, SimplifyRange 0.1, Saturation 1.15, Contrast 0.4, "
     "ShadowR 0.18, ShadowG 0.42, ShadowB 0.45, ShadowTint 0.7, LightR 1, LightG 0.86, LightB 0.5, LightTint 0.55, "
     "LightSplit 0.35, Expressive 0.6, MixSteps 4, DetailFocus 0.9, CenterFocus 0.6, DefaultAngle 0, "
     "DefaultWeight 0.1, FlatBlend 0, Relief 0.4, CanvasWeave 0.8, GroundR 0.88, GroundG 0.86, GroundB 0.82"},
    {"abstract",
     "$F4F0E2, $F4DC3C, $F0B418, $EE7A1E, $DC3A26, $A81E34, $EEA0B0, $7C3C9C, $24409C, $3C78C8, $8CC0E0, $2E9E5A, $1E6448, $A8C83C, $161616",
     "Simplify 0, Planes 16, PlaneCell 11, PlaneMin 30, Cubist 1, CubistTol 8, Facets 3, Saturation 1, Contrast 0, "
     "Expressive 0"},
    {"modern",
     "$F4F0E2, $F4DC3C, $F0B418, $EE7A1E, $DC3A26, $A81E34, $EEA0B0, $7C3C9C, $24409C, $3C78C8, $8CC0E0, $2E9E5A, $1E6448, $A8C83C, $161616",
     "RMax 40, RMin 6, LayerRatio 0.5, Threshold 0.06, MinLen 4, MaxLen 10, DetailLen 0.3, Curvature 0.3, "
     "AngleJitter 20, EdgeStop 0.12, Opacity 1, JitterH 0.01, JitterS 0.05, JitterV 0.04, BristleContrast 0.6, "
     "BristleShade 0.1, EdgeSoft 0.04, Taper 0.2, Dryness 0.35, Wet 0.2, Thickness 1, CapStart 0.3, CapEnd 0.4, "
     "Brush 1, TwoTone 0.1, Simplify 0, Planes 16, PlaneCell 11, PlaneMin 60, Cubist 0.48, CubistTol 16, "
     "CubistMid 25, CubistRound 1, CubistSat 9, Features 1, Facets 2, FacetSpread 30, LocalCuts 2, PlaneSoft 25, "
     "PlaneGrow 8, Saturation 1, Contrast 0, Expressive 0, DetailFocus 0.7, CenterFocus 0.2, TopUp 0.5, "
     "FlatBlend 0.3, Relief 0.45, CanvasWeave 0.5, GroundR 0.92, GroundG 0.9, GroundB 0.84"},
};

// Strips spaces only, not tabs or line breaks. The result views the caller's characters, and text
// made only of spaces becomes empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Calls fn on each comma-separated item.
template <class Fn>
void ForItems(std::string_view s, Fn&& fn) {
    // For "A 1, B 2" the first round finds the comma at 3 and passes "A 1"; the second finds none,
    // passes "B 2" and ends. Empty items are skipped, so an empty palette text makes no call at
    // all.
    while (!s.empty()) {
        const size_t c = s.find(',');
        const std::string_view item = Trim(s.substr(0, c));
        if (!item.empty()) fn(item);
        // Needed before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last item forever.
        if (c == std::string_view::npos) break;
        s.remove_prefix(c + 1);
    }
}

// The parsed form of a TPresetText, kept for the life of the program and handed out by copy.
struct TPreset {
    std::string Key;
    TCPStyle Style;
};

// A preset's text that does not parse is a programming error: it stops the first lookup.
TCPStyle ParsePreset(const TPresetText& p) {
    // Starts from the default record, so the texts need to list only their differences.
    TCPStyle st;
    std::vector<uint32_t> palette;
    ForItems(p.Palette, [&](std::string_view item) {
        uint32_t v = 0;
        // The length and the dollar sign are tested first, so the hexadecimal read starts after
        // the sign: "$F6F0DE" becomes 0xF6F0DE.
        if (item.size() != 7 || item[0] != '$' ||
            std::from_chars(item.data() + 1, item.data() + item.size(), v, 16).ec != std::errc())
            throw std::logic_error(std::string("bad palette entry in preset ") + p.Key);
        palette.push_back(v);
    });
    // With no entries the record keeps its default PaletteCount of 0, which means no palette.
    if (!palette.empty()) CPSetPalette(st, palette);
    ForItems(p.Fields, [&](std::string_view item) {
        // The first space separates name and value: "RMax 30" gives "RMax" and, once trimmed,
        // "30". An item without a space has no field and ends in the exception below.
        const size_t sp = item.find(' ');
        const TField* f = sp == std::string_view::npos ? nullptr : FindField(item.substr(0, sp));
        // Without a space the start falls back to the item's size, which gives an empty string
        // instead of an out-of-range substr. The copy is needed because strtod wants terminated
        // text, which a view into a longer list does not offer.
        const std::string num(Trim(item.substr(sp == std::string_view::npos ? item.size() : sp)));
        char* end = nullptr;
        const double v = f ? std::strtod(num.c_str(), &end) : 0;
        // The number must use up all of its text, so "0.5x" is refused. Emptiness needs its own
        // test, since strtod on an empty string stops at its start, which is also its end. The
        // null field is tested first because end is then still null.
        if (!f || num.empty() || end != num.c_str() + num.size())
            throw std::logic_error(std::string("bad field in preset ") + p.Key + ": " + std::string(item));
        // Integer members take the value cut toward zero, so "2.7" would be stored as 2.
        if (f->F) st.*(f->F) = float(v);
        else st.*(f->I) = int32_t(v);
    });
    return st;
}

// Built on the first call and then shared; the language makes that initialisation run once even
// with several threads. If a text fails to parse, the exception leaves the list unbuilt and the
// next call tries again.
const std::vector<TPreset>& Presets() {
    static const std::vector<TPreset> all = [] {
        std::vector<TPreset> r;
        for (const TPresetText& p : kPresets) r.push_back(TPreset{p.Key, ParsePreset(p)});
        return r;
    }();
    return all;
}

}  // namespace

TCPStyle CPDefaultStyle() { return TCPStyle{}; }

// A negative count becomes 0, and then Colors is not read. Slots past the count keep their old
// colours, and these still take part in the record's equality, so two styles with the same visible
// palette can compare unequal.
void CPSetPalette(TCPStyle& Style, const uint32_t* Colors, int Count) {
    Style.PaletteCount = std::clamp(Count, 0, 16);
    for (int i = 0; i < Style.PaletteCount; ++i) Style.Palette[i] = Colors[i];
}

TCPStyle CPStyleByKey(std::string_view Key) {
    std::string k(Key);
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char above 127 may be.
    for (char& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const TPreset& p : Presets())
        if (p.Key == k) return p.Style;
    // An unknown key is not reported, so a misspelt one shows up only as a picture painted with
    // default settings.
    return CPDefaultStyle();
}

// Reads the raw table, not the parsed list, so asking for the keys neither parses the presets nor
// fails on a bad one.
const std::vector<std::string>& CPPresetKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> r;
        for (const TPresetText& p : kPresets) r.emplace_back(p.Key);
        return r;
    }();
    return keys;
}

// The position in the list is the effect number minus 600, so the order must not change: 605 gives
// index 5, "ostrevin".
std::string CPEffectKey(int Effect) {
    static const char* const kKeys[12] = {"oil",      "brellin", "quasmir", "dovrane", "fintrel", "ostrevin",
                                          "trennor",  "halvick", "moraval", "ulmarro", "kestabe", "ombrevo"};
    // Must come before the clamp, which would turn 508 into index 0, "oil".
    if (Effect == 508) return "modern";
    return kKeys[std::clamp(Effect - 600, 0, 11)];
}

// Scales the record in place, so a second call compounds the first. Size is handled before detail
// because both act on RMin. Multiplying at 35, 25, 50 and 50 for P1, P2, P3 and P5 leaves their
// fields as they were, apart from the size reduction and Vivid; P4 has no such middle, as 50
// already strengthens relief.
void CPApplySliders(TCPStyle& St, int P1, int P2, int P3, int P4, int P5) {
    const double p1 = std::clamp(P1, 0, 100), p2 = std::clamp(P2, 0, 100), p3 = std::clamp(P3, 0, 100),
                 p4 = std::clamp(P4, 0, 100), p5 = std::clamp(P5, 0, 100);
    // Size: big presets first come down toward a largest radius of 9 units (never below 0.52 of
    // their own), then the slider doubles the size every 40 steps from 35.
    const double c = std::max(0.52, std::min(1.0, 9.0 / double(St.RMax)));
    // With RMax 40, 9 / 40 is below the floor, so c is 0.52: P1 at 35 gives a radius of 20.8 and
    // at 75 gives 41.6. A preset with RMax 6.5 keeps c at 1. Both radii take the same factor,
    // which preserves their ratio.
    const double k = c * std::pow(2.0, (p1 - 35.0) / 40.0);
    St.RMax = float(double(St.RMax) * k);
    St.RMin = float(double(St.RMin) * k);
    // Detail.
    const double a = p2 <= 70 ? (p2 - 25.0) / 50.0 : 0.9 + (p2 - 70.0) * 0.01;
    // More detail lowers the error a cell needs for a stroke: the factor is about 1.58 at slider 0
    // and about 0.33 at 100.
    St.Threshold = float(double(St.Threshold) * std::pow(2.5, -a));
    // The floor of 1 unit holds after both the size and the detail factor, so small sizes with
    // high detail cannot push the finest radius below it.
    St.RMin = float(std::max(1.0, double(St.RMin) * std::pow(1.6, -a)));
    // High detail weakens the focus, down to 0.16 of its value at a = 1.2. Low detail moves it
    // toward 1 by up to a quarter of the gap: 0.5 becomes 0.625 at slider 0.
    if (a > 0) St.DetailFocus = float(double(St.DetailFocus) * (1.0 - 0.7 * a));
    else St.DetailFocus = float(double(St.DetailFocus) + (1.0 - double(St.DetailFocus)) * (-a) * 0.5);
    // Colour.
    const double l = p3 / 50.0;
    // Assigned, not scaled, so a value already in the record is lost. Slider 0 gives -0.6, 50
    // gives 0 and 100 gives 1.
    St.Vivid = float(l < 1 ? (l - 1.0) * 0.6 : l - 1.0);
    // Capped at 1 because the factor reaches 2: 0.75 at full slider would otherwise become 1.5.
    St.Expressive = float(std::min(1.0, double(St.Expressive) * l));
    St.Divisionism = float(std::min(1.0, double(St.Divisionism) * l));
    // Scales the distance from the neutral value 1, not the saturation itself: at full slider 1.5
    // becomes 2 and 0.9 becomes 0.8, while slider 0 gives 1 for every preset. The lower bound
    // catches values under 0.5, which would turn negative when doubled.
    St.Saturation = float(std::max(0.0, (double(St.Saturation) - 1.0) * l + 1.0));
    St.ShadowTint = float(double(St.ShadowTint) * l);
    St.LightTint = float(double(St.LightTint) * l);
    // Hue and saturation jitter follow the colour slider down to none at 0; JitterV is left alone,
    // so brightness still varies.
    St.JitterH = float(double(St.JitterH) * l);
    St.JitterS = float(double(St.JitterS) * l);
    // Relief and gloss.
    double u = p4 / 50.0;
    // The added square is zero at u = 1 and has no slope there, so the curve steepens gradually
    // past the middle. With the factor 1.4 below, slider 50 gives 1.4, 75 gives 2.625 and 100
    // gives 4.9.
    if (u > 1) u = u + 1.5 * (u - 1.0) * (u - 1.0);
    u = 1.4 * u;
    St.Relief = float(double(St.Relief) * u);
    St.Specular = float(double(St.Specular) * u);
    // Canvas.
    St.CanvasWeave = float(double(St.CanvasWeave) * p5 / 50.0);
}

// Works on a copy of the preset, so repeated calls with the same arguments give equal records and
// the slider factors do not pile up.
TCPStyle CPStyleForEffect(int Effect, int P1, int P2, int P3, int P4, int P5) {
    TCPStyle st = CPStyleByKey(CPEffectKey(Effect));
    CPApplySliders(st, P1, P2, P3, P4, P5);
    // Tests the number, not the key: a number below 600 other than 508 also gets "oil" but no
    // extra layer. The value is 0 up to slider 70, 0.5 at 85 and 1 at 100.
    if (Effect == 600) st.FineLayer = float(std::clamp((double(std::clamp(P2, 0, 100)) - 70.0) / 30.0, 0.0, 1.0));
    return st;
}

// Value is left untouched when the name is unknown, so the result must be checked before it is
// used. Integer members come back as whole doubles without loss.
bool CPStyleField(const TCPStyle& Style, std::string_view Name, double& Value) {
    const TField* f = FindField(Name);
    if (!f) return false;
    Value = f->F ? double(Style.*(f->F)) : double(Style.*(f->I));
    return true;
}
