#pragma once
// Custom brushes of the brush effects (the catalogue says where each keeps them): whether loading needs the brush
// picker, storing loaded tips for the selected effect, and resetting them. No widget here.
#include "core/U_WorkState.h"
#include "gfx/Image.h"
#include <QStringList>
#include <vector>

class TForm3;

// The side window's height with and without the reset button.
constexpr int kBrushesWindowHeightOn = 120;
constexpr int kBrushesWindowHeightOff = 64;

// True when a file is an ABR or ".afbrushes" file, or a zip holding such files and no PNG picture:
// those can hold many tips, so the user chooses among them first.
bool BrushPickerNeeded(const QStringList& files);

// The selected effect paints with the user's brushes (the reset button shows).
bool CustomBrushesOnFor(const TWorkState& w, int effectNumber);

enum class TBrushApplyResult {
    NoTips,     // nothing usable: "Error loading custom brushes", earlier custom brushes kept
    Applied,    // stored for the effect (or only the working sheet replaced for other effects)
    Optimizer,  // 309: the sheet waits for the brush optimiser
};
// Builds the tips into the repository's brush sheet, makes it the working sheet, sets
// GlobalBrushCount and keeps the sheet as the custom brushes of effectNumber.
TBrushApplyResult ApplyLoadedBrushesTo(TWorkState& w, TForm3& repo, const std::vector<gfx::ImagePtr>& tips,
                                       int effectNumber);
// Drops the custom brushes of effectNumber; 302..304 keep their stored sheet for a later load.
void ResetCustomBrushesFor(TWorkState& w, int effectNumber);
