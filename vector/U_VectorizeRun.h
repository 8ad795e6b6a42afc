#pragma once
// The state of one Vectorize call (effect 505), shared by its stages: the prefilter, palette and
// labelling (U_VectorizePrefilter, U_VectorizeQuantise, U_VectorizeLabel), the region merging
// (U_VectorizeMerge), the sliver and chatter clean-up (U_VectorizeCleanup), the dumps
// (U_VectorizeDumps) and, later, the tracing and fitting. The stages are free functions of
// namespace vectorize taking the run, so the driver chains them and tests call each alone.
//
// Pixel buffers hold BGRA premultiplied values as 32-bit words (blue in the lowest byte), w x h,
// row by row. Palette index 255 never names an entry: it marks masked pixels and regions.
#include "core/U_PendingVector.h"
#include "core/U_Planes.h"
#include "gfx/Image.h"
#include "gfx/Pixel.h"
#include "gfx/Surface.h"
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

namespace vectorize {

// The palette arrays and the box table hold this many entries.
constexpr int kMaxPalette = 102;
constexpr uint8_t kMasked = 255;
// 33 x 33 x 33 histogram cells (32 levels per channel plus an empty border plane).
constexpr int kHistCells = 35937;

// Weight, red sum, green sum, blue sum, sum of squares; empty when absent.
using THistogram = std::array<std::vector<double>, 5>;

// A pixel corner: (x, y) is the top-left corner of pixel (x, y).
struct TPointRec {
    int X = 0, Y = 0;
};
struct TArcInstance {
    int ArcId = 0;
    bool Reversed = false;  // the loop runs through the arc against its stored direction
};
struct TRawLoop {
    int Region = 0;
    std::vector<TArcInstance> Arcs;  // in walking order
};
// One boundary piece shared by the regions on its two sides.
struct TVectArc {
    bool Closed = false;  // a whole loop without nodes
    std::vector<TPointRec> Pts;
    int Scale = INT_MAX;  // raw points of the shortest loop through the arc
    float Thick = 0;
    QPointF TanStart, TanEnd;
    bool HasTanStart = false, HasTanEnd = false;
    TVectorizeLoop Fit;
};
// A candidate common tangent of two arc ends at a node.
struct TNodeTangent {
    int A = 0, B = 0;
    bool AEnd = false, BEnd = false;
    float Res = 0;
    QPointF T;
};

// Large per-pixel buffers: not zero-filled, every stage writes them whole before reading.
using TPixels = TPlane<uint32_t>;
using TBytes = TPlane<uint8_t>;
using TLabels = TPlane<int32_t>;
template <class V>
void Release(V& v) {
    V().swap(v);
}

struct TVectorizeRun {
    // The picture and the kind of call.
    int w = 0, h = 0;
    bool Preview = false;
    bool Quiet = false;     // progress without pictures (after the nested preview passes)
    bool HistOnly = false;  // the call only gathers whole-picture colour statistics
    int ProgLo = 0, ProgSpan = 0;  // window of the progress bar this call reports into (span 0: none)
    uint32_t FeedbackTick = 0;     // tick of the last intermediate picture
    gfx::ImagePtr Whole;           // the whole source picture (previews only)

    // Prefilter.
    TPixels SrcBuf;  // the source as read; alpha >= 128 takes part
    TPixels MedBuf;  // impulse filter output
    TPixels StBuf;   // steepening input
    TPixels RGBBuf;  // the prefiltered picture that is quantised
    gfx::SurfacePtr SmoothSurf;
    float SteepK = 1;

    // Palette and index map.
    int ColourTarget = 32;  // entries asked for (at most kMaxPalette)
    int PalCount = 0;       // entries from box splitting; those at or above it are accents
    int PalSize = 0;        // all entries, accents included
    std::array<uint8_t, kMaxPalette> PalR{}, PalG{}, PalB{};
    std::vector<uint8_t> WuTag;     // palette index of each histogram cell
    TBytes IndexMap;  // palette index of each pixel
    TBytes HystSrc;   // the index map as it was before the hysteresis vote
    THistogram CachedHist;          // whole-picture statistics of a preview, else empty

    // Regions.
    TLabels LabelMap;   // region id of each pixel
    std::vector<int32_t> RegionArea;
    std::vector<uint8_t> RegionPal;  // palette index of each region, kMasked for masked ones
    int RegionCount = 0;
    // One entry per neighbouring pixel pair with different values: 2p for p and its right
    // neighbour, 2p + 1 for p and the pixel below; raster order, the right pair first.
    TLabels BoundaryEdges;
    int64_t BoundaryEdgeCount = 0;
    int MinArea = 100;
    int MergeProgBase = 0, MergeProgSpan = 0, MergeProgTotal = 0;

    // Tracing and fitting (the later stages).
    std::vector<TRawLoop> RawLoops;
    std::vector<int> LoopOrder;
    std::vector<int> LoopStart;
    std::vector<std::vector<TVectorizeLoop>> RegionLoops;
    std::vector<std::vector<QPointF>> RawF;
    std::vector<TVectArc> Arcs;
    int RawLoopCount = 0, ArcCount = 0;
    float CornerCosStrong = 0, CornerCos = 0, LineFrac = 0, FitTolSq = 0, EpsBoost = 1, SimplifyEps = 1;
    float SmoothStrength = 0;

    // Diagnostic dumps: only when DumpFolder is set (the hidden vectorising test run).
    QString DumpFolder;
    std::unique_ptr<QStringList> Timing;  // exists only with dumps on
    uint32_t StartTick = 0;
    uint8_t MergeDumpPass = 0;
    QStringList SliverDump;  // decision rows of the sliver step

    // Starts the run on a w x h picture: copies the dump folder, clears per-call state.
    void Begin(int width, int height);
    bool DumpsOn() const { return !DumpFolder.isEmpty(); }
    size_t Pixels() const { return size_t(w) * size_t(h); }
};

// Colour measures on 0..255 channels shared by the stages.
inline int ColourDistSq(int r1, int g1, int b1, int r2, int g2, int b2) {
    const int dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
    return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}
struct THueChroma {
    float Hue = 0;  // degrees, 0..360
    int Chroma = 0;
};
THueChroma HueAndChroma(int r, int g, int b);
// Channels of a premultiplied pixel, un-premultiplied by the program's one rule (gfx/Pixel.h).
struct TRgb {
    int R = 0, G = 0, B = 0;
};
inline int Alpha(uint32_t px) { return int(px >> 24); }
inline TRgb Unpremultiply(uint32_t px) {
    const uint8_t a = uint8_t(px >> 24);
    return {gfx::Unpremul(uint8_t(px >> 16), a), gfx::Unpremul(uint8_t(px >> 8), a), gfx::Unpremul(uint8_t(px), a)};
}
// Histogram cell of a colour.
inline int HistCell(int r, int g, int b) { return ((r >> 3) + 1) * 1089 + ((g >> 3) + 1) * 33 + ((b >> 3) + 1); }

// Calls of a Vectorize run on the calling thread, set only around its nested preview passes.
extern thread_local bool ThreadVectHistOnly;
extern thread_local bool ThreadVectInnerPass;
extern thread_local uint64_t ThreadVectWholeId;
extern thread_local int ThreadVectProgLo;
extern thread_local int ThreadVectProgSpan;

// The folder the dumps go to (empty: none). Set by the hidden test run before the effect runs.
QString VectDumpFolder();
void SetVectDumpFolder(const QString& folder);

// The one cached set of whole-picture statistics of the previews (under EffectLock).
bool LookupVectHistCache(const QString& key, THistogram& out);
void StoreVectHistCache(const QString& key, const THistogram& hist);
void ClearVectHistCacheForTesting();

}  // namespace vectorize
