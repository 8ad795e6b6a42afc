#pragma once
// What the Truchet tile-set gallery decides without a window: the sets it lists, which slider rows a
// kind uses, the sliders' values for a set, the "Random tile" draw, naming a set saved as new,
// merging a loaded file into the list and the choice kept between openings.
#include "core/U_WorkState.h"
#include "effects/stylize/U_TruchetTiles.h"
#include <QRandomGenerator>
#include <QString>
#include <vector>

namespace truchet_gallery {

// Slider positions: bands 1..8, line thickness 0..40, curvature, solid fill, tiles turned 0..100.
struct TSliders {
    int Bands = 1, Weight = 0, Curve = 0, Fill = 0, Jitter = 0;
};
// The positions the sliders take for a set (each limited to its slider's range).
TSliders SlidersFor(const TTruchetTileSet& set);
// The set's slider fields from the positions; Name, Kind, Seed and EdgeWeight stay.
void ApplySliders(TTruchetTileSet& set, const TSliders& s);

// Which rows the kind uses ("line thickness" and "tiles turned" always).
struct TRowStates {
    bool Bands = true, Curve = true, Fill = true;
};
TRowStates RowStatesFor(TTruchetKind kind);

// A seed for "Shuffle layout" and "Random tile": 0..2147483646.
int32_t RandomSeed(QRandomGenerator& rnd);
// "Random tile": a new set from one of six style rows and any kind but Weave; EdgeWeight 0, named
// after its kind.
TTruchetTileSet RandomTileSet(const TTruchetTileSet& from, QRandomGenerator& rnd);

// The built-in sets followed by the user's own from the stored group.
std::vector<TTruchetTileSet> GallerySets(const TEffectOptions& w);
// The cell to select at opening: the stored set's kind and exact name, else -1 (then the first
// cell stays selected); working receives the stored set when one is valid.
int RestoreSelection(const TEffectOptions& w, const std::vector<TTruchetTileSet>& sets, TTruchetTileSet* working);
// Written by both closing buttons: the user's sets always, the working set only when applying.
void StoreChoice(TEffectOptions& w, const std::vector<TTruchetTileSet>& sets, int builtInCount,
                 const TTruchetTileSet& working, bool apply);

// "Save as new tile set": "<translated kind name> <n>" with n the user's sets so far + 1.
QString NewSetName(const QString& translatedKindName, int userSetsSoFar);
// A loaded file replaces the user's sets; sets equal to a built-in one (kind and exact name) are
// skipped. Returns the index to select: the first appended set, else 0.
int MergeLoadedSets(std::vector<TTruchetTileSet>& sets, int builtInCount, const std::vector<TTruchetTileSet>& loaded);
// The chosen save name with ".qlt" appended when it has no extension.
QString WithTileSetExtension(const QString& path);

}  // namespace truchet_gallery
