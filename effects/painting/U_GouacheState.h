#pragma once
// The working state of one gouache run (effect 308) and its steps, shared by the passes
// (U_GouachePainting.cpp), the relief, gap fill, contours and dumps (U_GouacheSteps.cpp) and the
// tests. Colours are 32-bit BGRA8888 premultiplied words (blue in the low byte); pixel index y w + x.
#include "core/U_Planes.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_GouachePainting.h"
#include <QByteArray>
#include <functional>
#include <cstdint>
#include <vector>

namespace gouache {

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Ca(uint32_t p) { return int(p >> 24); }
inline uint32_t Opaque(int r, int g, int b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline int L1(uint32_t a, uint32_t b) {
    int d = Cr(a) - Cr(b);
    int s = d < 0 ? -d : d;
    d = Cg(a) - Cg(b);
    s += d < 0 ? -d : d;
    d = Cb(a) - Cb(b);
    return s + (d < 0 ? -d : d);
}
inline bool NearWhite(uint32_t p) { return Cr(p) > 240 && Cg(p) > 240 && Cb(p) > 240; }

// Coverage states.
constexpr uint8_t kUncovered = 0, kPainted = 1, kMergeFilled = 2, kGapMember = 3;

// body(lo, hi) over [begin, end) on the gouache pool.
void GouacheFor(int begin, int end, const std::function<void(int, int)>& body, int grain = 1);

struct TGouacheState {
    TGouacheSettings S;
    int w = 0, h = 0;
    TPlane<uint32_t> Src;      // source pixels, never changed
    TPlane<uint8_t> Luma;      // (77 R + 151 G + 28 B) shr 8
    TPlane<int32_t> EdgeMap;   // 3 x 3 mean of the right and lower L1 distances
    TPlane<uint32_t> Work;     // the painting
    TPlane<uint32_t> Flat;     // the painting without the relief grain
    TPlane<uint8_t> Coverage;  // kUncovered .. kGapMember
    TPlane<int32_t> BlobPix;   // uncovered pixels, a patch's pixels or a gap's pixels
    std::vector<int32_t> Queue;     // merge queue, QueueLen entries
    bool DoClear = true;
    bool HasAlpha = false;

    // Relief (on when S.StrokeAmp > 0).
    bool Relief = false;
    std::vector<uint8_t> BrAlpha;
    int BrW = 0, BrH = 0, BrArea = 0;
    TPlane<int32_t> Hgt;
    std::vector<float> FldX, FldY;  // 8 x 8 block sums of the structure tensor, smoothed
    std::vector<double> FldDir;     // the field's direction per block, along the edges
    int FGW = 0, FGH = 0;
    // Per-stroke tables of one patch (300 strokes at most) and its prints. A print of tip pixel k
    // adds BrAlpha amp div 2550 to the height and tints with opacity (BrAlpha amp + 127) div 255.
    std::vector<int8_t> GrainV;     // per tip pixel: the grain offset of the stroke colour
    std::vector<uint32_t> StColour;  // the stroke colour (patch colour plus its shade)
    std::vector<int> StAmp;          // the stroke's height amplitude
    std::vector<int> StBrW2, StBrH2, StStart, StCount;
    std::vector<int> StampX, StampY;
    // Tip resampling: column and row offsets into the tip per scaled column and row.
    std::vector<int> TipCol, TipRow;

    // Sizes the pictures for w x h (Work white, Flat = Work, Coverage 0, Hgt 0 when Relief).
    void Allocate(int W, int H);

    // ---- relief (U_GouacheSteps.cpp) ----
    // Tip from the repository (or the cone), specks removed, tables sized, orientation field.
    void ReliefSetUp();
    // The field from the luma: block sums, then twenty 3 x 3 means.
    void BuildOrientationField();
    // Strokes over the n patch pixels in BlobPix, in colour (r, g, b), for a patch of longest
    // spoke MaxR. Draws from the run's generator.
    void ReliefStrokes(int n, int r, int g, int b, int MaxR);
    // ReliefStrokes in two steps. The plan draws every random number, from rng (the run's
    // generator, handed over as the plan may run on a pool thread); it answers whether there are
    // prints. The prints draw none and write only Work and Hgt (reading Coverage, Flat and the
    // plan), so they may run beside the next patch's shape, which writes neither.
    bool PlanReliefStrokes(int n, int r, int g, int b, int MaxR, TRandom& rng);
    void DrawPlannedPrints();
    // DrawPlannedPrints in two steps. The first takes all the prints need from the plan, Flat and
    // Coverage (the fades, the resampled tips, the stroke tables); during the second, which
    // writes only Work and Hgt, the next patch may change Flat and Coverage and plan its prints.
    void PreparePlannedPrints();
    void DrawPreparedPrints();
    // Height smoothed and turned into light and shade on Work.
    void ReliefShading();

    // ---- gap fill ----
    void GapFill();
    bool MergeSmallUncoveredRegion(int n);
    bool PaintGapPixelFromNeighbours(int index, bool AllowFilled);

    // ---- contours ----
    // Darkens Work along the edge line mask of the source (detail P5, thickness 20).
    void ContourLines();
    // Work darkened by Mask: c := (c (255 - m) + 18 m) div 255 where m is not 0.
    void DarkenAlong(const std::vector<uint8_t>& Mask);

private:
    std::vector<int> tipColStart_, tipRowStart_;
    int plannedStrokes_ = 0;
    uint32_t plannedPatch_ = 0;
    // The tip of each stroke with prints resampled to its W2 x H2 (opacity, height, grain), and
    // per row the columns from the first to past the last with opacity above 0.
    std::vector<uint32_t> rsTip_;  // opacity in the alpha byte, the grain colour in the others
    std::vector<uint8_t> rsH_;
    std::vector<size_t> rsStart_;
    std::vector<int> spanStart_;
    std::vector<int16_t> spanLo_, spanHi_;
    // The fade of each pixel under the planned prints (GouacheTintFade), made by the bands.
    TPlane<uint8_t> fade_;
    int fadeX0_ = 0, fadeX1_ = -1;
    // The prepared prints: the plan's stroke tables taken over, and the rows and bands they cover.
    int drawStrokes_ = 0;
    std::vector<int> drawW2_, drawH2_, drawStart_, drawCount_, drawX_, drawY_;
    int drawY0_ = 0, drawY1_ = -1, drawBands_ = 1, drawBandH_ = 1;
    void ResampleTips(int nStrokes);
    void DrawBand(int b, int y0Band, int bandH, int y1Band, int nStrokes);
};

// Whether the pixel (dx, dy) from a seed, d2 = dx^2 + dy^2, lies inside the star of S spokes
// SpokeR, Step apart from angle 0: its angle picks spokes k and k + 1, and d2 must not exceed the
// square of their interpolated length plus 0.5. The answer equals the rule with the library's
// atan2 (StarContainsByRule) for every pixel; a fast angle decides away from the edge cases.
bool StarContains(const int* SpokeR, int S, float Step, int dx, int dy, int64_t d2);
bool StarContainsByRule(const int* SpokeR, int S, float Step, int dx, int dy, int64_t d2);
// atan2 within about 2e-8 of the library's.
double FastAtan2(double y, double x);

// The tint of one stroke print on one pixel: work colour c, flat colour f, the tip pixel (opacity
// in the alpha byte, grain colour in the others), for a patch colour patch; fades between
// distances 40 and 104 of the flat colour, none on uncovered pixels; colour stays within alpha.
uint32_t GouacheTintPixel(uint32_t c, uint32_t f, uint32_t tip, bool covered, uint32_t patch);
// The fade of that rule as a factor in 0..64 (64: full opacity), which depends only on the flat
// colour and the coverage, so it holds for every print of a patch.
int GouacheTintFade(uint32_t f, bool covered, uint32_t patch);
// The fades of n pixels in a row (vectorised).
void GouacheFadeRow(const uint32_t* Flat, const uint8_t* Cov, uint8_t* Fade, int n, uint32_t patch);
// GouacheTintPixel for n pixels in a row, given their fades (vectorised, in AVX2 where the
// processor has it); the form a processor without AVX2 runs is kept for the tests.
void GouacheTintRow(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n);
void GouacheTintRowBaseline(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n);
// The height of n pixels in a row raised by the print's increments, never above 3000 (vectorised).
void GouacheRaiseRow(const uint8_t* Inc, int32_t* Hgt, int n);

// The diagnostic files of pass Pass: the seed list (the first K keys from the highest down, one
// "pass x y score" line each) and the coverage picture (binary PGM, 255 painted, 0 uncovered).
QByteArray GouacheSeedDump(int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K);
QByteArray GouacheCoverageDump(const TPlane<uint8_t>& Coverage, int w, int h);
// Writes both into Folder; a failure is logged and never ends the run. False when one failed.
bool WriteGouacheDumps(const QString& Folder, int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K,
                       const TPlane<uint8_t>& Coverage, int w, int h);

}  // namespace gouache
