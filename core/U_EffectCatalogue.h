#pragma once
// The effect catalogue: one row per effect number with everything the engine, the parameter panel,
// the effect lists, file names, scripts and the test modes need to know about that effect. The
// routine itself lives in the effects layer and is attached by RegisterEffect (effects/EffectTable.cpp);
// the rest is plain data here so that every layer above core reads the same row.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <span>
#include <vector>

// The window beside the parameter panel an effect shows.
enum class TSideWindow { None, Brushes, LUTs, Truchet, PaletteRef };

// The brush sheet the runner prepares on the user-interface thread before the routine starts.
enum class TBrushSheet {
    None,
    Pastel,              // the user's sheet when their switch is on, else the built-in pastel sheet
    Watercolor,          // the same with the built-in watercolour sheet
    Impasto,             // the user's sheet and tip count when on, else the 40 built-in tips
    ImpastoUnlessCustom  // shares the impasto sheet; the built-in one only while the user's is off
};

// Where the user's own brushes of an effect are kept in the working state.
enum class TCustomBrushes {
    None,
    Pastel,          // CustomBrushesOn302 / CustomBrushBitmap302
    Watercolor,      // CustomBrushesOn303 / CustomBrushBitmap303
    Impasto,         // CustomBrushesOn304 / CustomBrushBitmap304 with its tip count
    OptimizerMasks,  // the palette knife's sheet, waiting for the brush optimiser
    BrushRecords     // the brush records of Brushstrokes 3
};

// Marks a literal of a row as an interface text that the language lists carry (the string
// extractor finds it by this name); the text is translated where it is shown.
constexpr const char* UiTextMark(const char* text) { return text; }

// Properties of a row.
enum TEffectFlag : uint32_t {
    kEraseBackground = 1u << 0,  // can paint over the shown picture: the erase-background switch is enabled
    kKeptPicture = 1u << 1,      // the result is multiplied onto the picture shown before the run
    kContourSwitch = 1u << 2,    // "Draw shape contours"
    kPathsOnlySwitch = 1u << 3,  // "Contours only (SVG)"
    kSvgFormatSwitch = 1u << 4,  // "SVG format": the result may swap to its other form without a new run
    kVectorOutput = 1u << 5,     // a full run hands its result to the vector document
    kGrowsPreviewCut = 1u << 6,  // the preview processes a margin around the visible part
    kRestartsPreview = 1u << 7,  // a full run restarts the preview timer while it stays selected
    kVerbatimName = 1u << 8,     // the name is never translated
    kNoParameters = 1u << 9,     // not in the parameter table (the frame renders)
};

struct TEffectInfo {
    int Number = -1;
    const char* ListName = nullptr;  // entry in its group's effect list; null when not listed
    const char* Name = nullptr;      // name in file names and messages (translated unless kVerbatimName)
    const char* Captions[5] = {};    // slider captions; empty: the slider is disabled
    int Defaults[5] = {};
    uint32_t Flags = 0;
    TBrushSheet BrushSheet = TBrushSheet::None;
    TSideWindow SideWindow = TSideWindow::None;
    const char* NameTail = "";  // appended to the (translated) name untranslated
    TCustomBrushes CustomBrushes = TCustomBrushes::None;

    int Group() const { return Number / 100; }
    int ListIndex() const { return ListName ? Number % 100 : -1; }
    bool Has(TEffectFlag f) const { return (Flags & f) != 0; }
    // The registered routine; null while the effect does not exist.
    TEffectProc Routine() const;
};

// Every row, in number order.
std::span<const TEffectInfo> EffectCatalogue();
// The row of an effect number, or null.
const TEffectInfo* FindEffectInfo(int effectNumber);
// False for numbers without a row.
bool EffectHas(int effectNumber, TEffectFlag flag);
TBrushSheet EffectBrushSheet(int effectNumber);
TSideWindow EffectSideWindow(int effectNumber);
TCustomBrushes EffectCustomBrushes(int effectNumber);
// Numbers of the rows whose routine is registered, in number order.
std::vector<int> RegisteredEffectNumbers();

constexpr int kEffectGroups = 6;  // the listed groups 1..6
// The untranslated caption of group 1..6's category header; empty for other groups.
const char* EffectGroupCaptionText(int group);
