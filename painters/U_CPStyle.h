#pragma once
// The style record of the classic painter, its default values, the named presets (one per painter
// style, plus "abstract" and "modern"), the effect-number-to-preset table and the tuning of a
// preset by the five sliders. The record is a plain value: copies are independent, except VMap.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TVedutaMap;

// Lengths are in units U of the painter (the whole picture's reference long side / 1600), colour
// components 0..1. Field order is the record's order.
struct TCPStyle {
    float RMax = 40;           // largest stroke radius
    float RMin = 3;            // smallest layer radius
    float LayerRatio = 0.5f;   // each layer radius / the previous one
    float FineLayer = 0;       // 0..1: an extra, finer last layer
    float BlurFactor = 0.5f;   // reference blur, in layer radii
    float GridFactor = 1;      // seed grid step, in layer radii
    int32_t SeedJitter = 0;    // > 0: seeds at a random place of their cell
    float Threshold = 0.07f;   // mean colour error a cell needs to get a stroke
    float MinLen = 4;
    float MaxLen = 10;
    float DetailLen = 0.35f;
    float WidthVar = 0.4f;
    float Curvature = 0.7f;
    int32_t Hatch = 0;         // parallel strokes per seed; > 1 hatches
    float HatchSpacing = 0;
    float AngleJitter = 12;    // degrees
    float EdgeStop = 0.25f;
    float Opacity = 1;
    float JitterH = 0.02f;
    float JitterS = 0.05f;
    float JitterV = 0.04f;
    float Flecks = 0;
    float FleshCalm = 0;
    float FleshTint = 0;
    float FleshR = 0;
    float FleshG = 0;
    float FleshB = 0;
    float Quality = 1;         // > 0: strokes are test-painted and kept only when they help
    float BristleSpacing = 2.5f;
    float BristleContrast = 0.6f;
    float BristleShade = 0.16f;
    float EdgeSoft = 0.04f;
    float Taper = 0.35f;
    float Pointed = 0;
    float Dryness = 0.5f;
    float Wet = 0.35f;
    float Thickness = 1;
    float CapStart = 0.55f;
    float CapEnd = 0.45f;
    int32_t Brush = 0;         // brush kind 0..5
    int32_t Brush2 = -1;       // second brush kind, -1 none
    float Brush2Light = 1;
    float TwoTone = 0.25f;
    float Simplify = 12;       // without planes: spatial sigma of the edge-aware simplification
    float Planes = 0;          // > 0: flat planes, the merge threshold in Lab units
    float PlaneCell = 0;
    float PlaneMin = 0;
    float Cubist = 0;
    float CubistTol = 0;
    float CubistMid = 0;
    int32_t CubistRound = 0;
    float CubistSat = 0;
    float Features = 0;
    int32_t Facets = 0;
    float FacetSpread = 0;     // degrees
    int32_t LocalCuts = 0;
    int32_t BgWhole = 0;
    float PlaneSoft = 0;
    float PlaneGrow = 0;
    float SimplifyRange = 0.15f;
    float Saturation = 1.1f;
    float Contrast = 0.1f;
    float Vivid = 0;           // -0.6..1, from the colour slider
    float Gamma = 1;
    float ShadowR = 0;
    float ShadowG = 0;
    float ShadowB = 0;
    float ShadowTint = 0;
    float LightR = 0;
    float LightG = 0;
    float LightB = 0;
    float LightTint = 0;
    float Vignette = 0;
    float Glow = 0;
    float LightSplit = 0;
    float Varnish = 0;
    float ThickLight = 0;
    float ThinDarks = 0;
    float DryLights = 0;
    float Expressive = 0;      // 0..1 pull toward the palette mixing table
    float Divisionism = 0;     // > 0: palette mixes, mixed linearly
    float Highlights = 0;
    float Underpaint = 0;
    float UnderpaintMix = 0;
    int32_t MixSteps = 4;      // mixing steps between two tubes
    int32_t PaletteCount = 0;  // 0..16; 0: no palette
    uint32_t Palette[16] = {}; // tube colours $RRGGBB
    float DetailFocus = 0.5f;
    float CenterFocus = 0.3f;
    float FlowSigma = 4;
    float DefaultAngle = 0;    // degrees
    float DefaultWeight = 0.05f;
    float Swirl = 0;
    float SwirlScale = 120;
    float Vortex = 0;
    float TopUp = 0.25f;
    float FlatBlend = 0.5f;
    float Relief = 0.6f;
    float Specular = 0.12f;
    float Shininess = 70;
    float CanvasWeave = 0.35f;
    float WeaveSize = 4;
    float GroundR = 0.92f;
    float GroundG = 0.9f;
    float GroundB = 0.85f;
    float ChromaLimit = 0;
    float SkyLift = 0;
    float CoolShift = 0;
    float Craquelure = 0;
    float Veduta = 0;          // 2: city view
    float VClarity = 0;
    float VWarm = 0;
    float VSatCap = 0;
    float VPop = 0;
    float VShadow = 0;
    float VPalette = 0;
    float VTable = 0;
    float VFine = 0;
    float VHaze = 0;
    float VReds = 0;
    float VTexture = 0;
    float VRegions = 0;
    // The run's city-view map. The run driver owns it, sets it and frees it; copying a style copies
    // only this reference, and nothing here frees it.
    TVedutaMap* VMap = nullptr;
    float Accents = 0;
    float RuledLines = 0;
    float Ripples = 0;
    int32_t Seed = 1;

    // Member by member: the padding around the map pointer is not part of a style.
    friend bool operator==(const TCPStyle&, const TCPStyle&) = default;
};

TCPStyle CPDefaultStyle();
// PaletteCount := min(16, count); the first PaletteCount colours are copied, the rest kept.
void CPSetPalette(TCPStyle& Style, const uint32_t* Colors, int Count);
inline void CPSetPalette(TCPStyle& Style, const std::vector<uint32_t>& Colors) {
    CPSetPalette(Style, Colors.data(), int(Colors.size()));
}
// The preset of a key (ASCII, any case); the default record for an unknown key.
TCPStyle CPStyleByKey(std::string_view Key);
// The preset key of an effect number: 508 "modern", else the painter style of 600..611 (numbers
// below fall on "oil", above on "ombrevo"). Never "abstract".
std::string CPEffectKey(int Effect);
// Tunes a record by the five sliders (size, detail, colour, relief, canvas), each clamped to 0..100.
void CPApplySliders(TCPStyle& Style, int P1, int P2, int P3, int P4, int P5);
// Preset plus slider tuning (and, for 600, the extra fine layer above detail 70).
TCPStyle CPStyleForEffect(int Effect, int P1, int P2, int P3, int P4, int P5);

// The preset keys in lookup order.
const std::vector<std::string>& CPPresetKeys();
// A number field of the record by its name (Single and Integer fields; Palette and VMap are not
// number fields). False for an unknown name.
bool CPStyleField(const TCPStyle& Style, std::string_view Name, double& Value);
