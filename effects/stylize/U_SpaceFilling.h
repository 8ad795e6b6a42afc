#pragma once
// The run of a space-filling mosaic: prepares the working picture and its masks, places islands
// of flat colour, lets all workers propose shapes of shrinking sizes, places the best ones without
// overlap, rescues the gaps left at the end and reports progress with live pictures. Effects 500,
// 502 and 503 differ only in their shape.
#include "core/U_EffectTypes.h"
#include "effects/stylize/U_SpaceFillingContext.h"
#include <cstdint>

// Values derived from the sliders for a working picture of w x h (a preview's is 1.5 times larger).
struct TSFDSettings {
    int T0 = 0;          // trial base
    float Hmin = 0;      // smallest size
    float Hmax = 0;      // largest size
    float TolSq = 0;     // colour tolerance, squared
    int Rmax = 0;        // orientation limit
    int Levels = 0;      // sizes Hmax, Hmax * 0.93, ... down to Hmin
};
TSFDSettings SFDSettings(int P1, int P2, int P3, int P4, int P5, int w, int h, bool preview);

// Islands of flat colour tried ahead at once (0: the usual number); 1 tries them one by one.
void SetSFDIslandBatchForTesting(int n);

// On: each placed shape is drawn at once instead of during the next parallel loop, the open tiles
// are found by scanning their whole list instead of from the tiles just filled, the workers'
// candidates are tested for placement one by one at their turn only, neither the seeds nor
// the workers look at whole covered blocks first, discs go to their evaluation without a first
// look, seeds from open tiles read the covered bits instead of their tile's word, a triangle's
// orientations do not look first at the covered pixels that refused the seed's other
// orientations, triangles found placeable are still evaluated against the covered pixels, and
// triangle islands are tried in batches of one size.
void SetSFDPlainPathsForTesting(bool on);

// On: seeds read whole covered blocks first at any picture size (else only in large pictures).
void SetSFDSeedBlocksForTesting(bool on);

// Orientations tried per seed at one size.
int SFDNumRotations(float half, int Rmax);

// What a run did, for tests: workable pixels (N), covered workable pixels at the end (C), shapes
// placed by the islands, levels and rescue, pixels given their own colour at the end, and
// shape pixels that were already covered when the shape was marked (0: no two shapes overlap),
// and trials.
struct TSFDRunStats {
    int64_t Workable = 0;
    int64_t Covered = 0;
    int64_t Shapes = 0;
    int64_t Leftovers = 0;
    int64_t Overlaps = 0;
    int64_t Trials = 0;  // seeds drawn by the workers over all sub-passes
};

void RunSpaceFilling(TSFDShape shape, const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3,
                     int P4, int P5, bool Preview, TSFDRunStats* stats = nullptr);
