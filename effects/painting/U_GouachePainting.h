#pragma once
// Effect 308 "Gouache Painting": flat, opaque patches of paint in passes from large to small
// brushes. Each patch grows as a star of spokes around a seed that stop at colour changes and edges,
// and takes the patch's mean colour, slightly jittered. On a cleared canvas the pixels no patch
// reached are filled at the end; relief brush marks (a grainy tint and a height map turned into
// light and shade) and dark contour lines from the edge line mask can be added, and the picture
// gets the vibrance pop. The steps shared with the tests are declared in U_GouacheState.h.
#include "core/U_EffectTypes.h"
#include <QString>
#include <cstdint>
#include <vector>

void GouachePainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                     bool Preview);

// Values derived from the sliders and the size of the whole picture (the radii of a preview follow
// the full picture). P1..P5 are limited to 0..100 first; HeightBase alone takes P4 as given.
struct TGouacheSettings {
    int P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
    int NP = 3;              // passes: P1 * 5 div 100 + 3
    int RMax = 6;            // first-pass radius: round(diagonal / 8 * (0.28 + 0.0264 P2)), at least 6
    int RFin = 6;            // max(6, RMax shr (NP - 1))
    int G = 6;               // min(RFin, 12)
    int MinPatch = 72;       // 2 G^2
    int QueueLen = 288;      // 8 G^2: largest gap that may be merged from its surroundings
    int64_t CapBase = 1000;  // w h div 300 in 1000..40000: most patches of a pass
    int EdgeLimit = 600;     // 600 - 5 P3
    int ColourStopDiv = 7;   // (100 - P3) * 4 div 100 + 3
    int EdgeStopDiv = 0;     // ((100 - P3) * 6 div 100 + 4) * EdgeLimit
    int StrokeAmp = 0;       // P4 * 12 div 25 (relief on when above 0)
    int Grain = 6;           // P4 div 6 + 6
    int HeightBase = 0;      // (P4 + 60) * 36 div 25 in 0..240
    double TipScale = 1;     // 1 + max(0, P2 - 50) * 0.02
};
TGouacheSettings GouacheSettings(int P1, int P2, int P3, int P4, int P5, int FullW, int FullH, int w, int h);
// Radius of pass p: max(3, RMax shr p).
int GouachePassRadius(const TGouacheSettings& S, int Pass);

// The gouache pool: the limit of worker threads (the caller counts as one) that every parallel
// loop of 308 runs with, on the program's pool. Made once on first use with min(WorkerCount, 8);
// SetGouachePoolMax may change it from any thread, also while a run is under way (a loop already
// started keeps its threads). Values are limited to 1..12.
int GouachePoolMax();
void SetGouachePoolMax(int Count);

// The folder that receives the per-pass diagnostic files "wcpoc_seeds_p<pass>.txt" and
// "wcpoc_cov_p<pass>.pgm"; empty (the default) writes nothing. Only the "--wctest" mode sets it,
// through the scope below, so an ordinary run never writes a file.
QString GouacheDumpFolder();
class TGouacheDumpFolderScope {
public:
    explicit TGouacheDumpFolderScope(const QString& Folder);
    ~TGouacheDumpFolderScope();
    TGouacheDumpFolderScope(const TGouacheDumpFolderScope&) = delete;
    TGouacheDumpFolderScope& operator=(const TGouacheDumpFolderScope&) = delete;

private:
    QString before_;
};

// Clears every 8-connected group of non-zero bytes of the W x H mask with fewer than MinCount
// pixels. Nothing when W or H is not positive, the mask is shorter than W H or MinCount <= 1.
void RemoveSmallSpecks(std::vector<uint8_t>& Mask, int W, int H, int MinCount);
