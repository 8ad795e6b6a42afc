#pragma once
// What the space-filling mosaics (500 squares, 502 discs, 503 triangles) share below their run
// driver: the family's xorshift generator, summed-area queries, the tile test, seed picking and the
// evaluation of one shape at one place. The context only reads the run's arrays; the driver owns
// and writes them between parallel loops, so many workers may query one context at once.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// One proposed shape. Half is half the side of a square, the radius of a disc or the
// circumradius of a triangle.
struct TSFDCandidate {
    float X = 0, Y = 0, Half = 0;
    float CosR = 1, SinR = 0;
    uint8_t R8 = 0, G8 = 0, B8 = 0;
    bool Free = false;  // placeable on the coverage it was scored on (the driver's workers set it)
    float Score = 0;
};

// A flat-colour island: centre pixel and the half side of the largest flat, edge-free square.
struct TSFDUniformCenter {
    int X = 0, Y = 0;
    float MaxHalf = 0;
};
using TSFDUniformCenters = std::vector<TSFDUniformCenter>;

struct TSFDPoint {
    int X = 0, Y = 0;
};

enum class TSFDShape { Square, Disc, Triangle };

// Covered pixels that refused earlier orientations of one seed, for the next ones to look at first.
struct TSFDWitnesses {
    static constexpr int kMax = 8;
    int N = 0;
    TSFDPoint P[kMax];
};

// The evaluations sample every step-th pixel of every step-th row of a shape of size S.
inline int SFDEvaluationStep(bool small, float S) { return (small || S < 6) ? 1 : std::min(3, int(S / 8) + 1); }
// How far a square of size half (above 2) in orientation (cosR, sinR) reaches from the pixel of
// its centre on each side: its evaluation's box, whose corner starts the sampling grid.
int SFDSquareReach(float half, float cosR, float sinR);

// Pixels X0..X1 of row Y, all with their centres in one shape.
struct TSFDPixelRun {
    int Y = 0, X0 = 0, X1 = 0;
};

// Summed-area tables hold their sums modulo 2^32: every box the family queries holds fewer than
// 66051 pixels (sizes stay at or below 60), so a box sum of bytes or squared bytes stays below
// 2^32 and the modular difference of four entries is exact. Half the memory of 64-bit tables.
using TSFDSat = uint32_t;

struct TSFDTriangle;

// An open tile as seed picking reads it. A seed drawn at pixel centre k + 0.5 of the tile rounds
// to the even one of k and k + 1, so it lands on a pixel at even offsets from the tile's corner,
// up to 16: from the tile's last column or row, on the first even pixels of the tiles right of
// and below it.
struct alignas(16) TSFDOpenTile {
    uint64_t Even = 0;      // bit 8 (dy / 2) + dx / 2: pixel (dx, dy) from the corner is covered, dx, dy < 16
    uint32_t Edge = 0;      // bit dy / 2: pixel (16, dy) is covered; bit 9 + dx / 2: pixel (dx, 16), dx < 16
    uint16_t X = 0, Y = 0;  // the tile's column and row
};

// The whole blocks within a radius of a pixel centre, worked out once for the radius: for each
// place of the centre in its 4 x 4 block and each row of blocks from -Reach to Reach about the
// centre's, a bit for each column of blocks from -Reach to Reach (bit 0: -Reach).
struct TSFDBlockDisc {
    double Radius = 0;
    int Reach = -1;  // -1: no block fits (radius below 2.2); -2: too wide for a word (ask FullBlockWithin)
    std::vector<uint64_t> Rows;  // (4 oy + ox) * (2 Reach + 1) + Reach + block row
};
TSFDBlockDisc SFDBlockDisc(double radius);

// The pixels within a radius of a pixel centre, worked out once for the radius: for each row from
// -Reach to Reach about the centre's, how many pixels each side of the centre's it holds (-1: none).
struct TSFDPixelDisc {
    double Radius = 0;
    int Reach = -1;
    std::vector<int> Side;  // Reach + row
    // The same rows as bits of a window of 64 columns from the centre's less Reach (bit Reach: the
    // centre's column), when the disc fits in it.
    std::vector<uint64_t> Cols;  // Reach + row
};
TSFDPixelDisc SFDPixelDisc(double radius);

struct TSFDFastMod {
    uint64_t M = 0;
    uint32_t D = 1;
};
// What seed picking works out from the size and the contour share before it draws (margin,
// divisors, threshold), made once for the many seeds of a sub-pass. Valid while the context's
// contour and open-tile counts stay.
struct TSFDSeedPlan {
    float Half = 0, M = 0;
    TSFDFastMod ContourMod, OpenMod, TilesXMod;
    uint64_t ContourBelow = 0;
    int KxLo = 0, KxHi = -1, KyLo = 0, KyHi = -1;  // tile pixels whose centres need no clamp
};

// A copy of a seed generator kept some tries ahead of it: each try of PickSeed moves it one try
// on and asks the memory for the entry that try will read (an open tile's or a contour point's),
// so that its load has arrived by then. It only reads ahead, so a copy that drifts from the
// generator (a tile one pixel wide draws nothing) costs waits and never changes a seed.
struct TSFDSeedAhead {
    uint32_t Rng = 1;
};

// platform::RoundI (to nearest, halves to even) without its library call, for the seed loop:
// adding and taking away 1.5 * 2^52 rounds a double below 2^51 in magnitude to an integer in the
// current rounding mode, as nearbyint does.
inline int SFDRoundHalfEven(double x) {
    constexpr double kShift = 6755399441055744.0;
    if (!(x < 2251799813685248.0 && x > -2251799813685248.0)) return int(std::nearbyint(x));
    return int((x + kShift) - kShift);
}

class TSFDContext {
public:
    int w = 0;
    int h = 0;
    const uint8_t* const* SrcRows = nullptr;  // h rows of BGRA premultiplied pixels
    const float* EdgeMap = nullptr;           // w x h, 0..1
    const uint8_t* Covered = nullptr;         // w x h, 1 = taken or excluded; read only without CoveredBits
    const TSFDSat* SatR = nullptr;
    const TSFDSat* SatG = nullptr;
    const TSFDSat* SatB = nullptr;
    const TSFDSat* SatR2 = nullptr;
    const TSFDSat* SatG2 = nullptr;
    const TSFDSat* SatB2 = nullptr;
    int SatStride = 0;  // w + 1; 0 while the tables do not exist
    // Elements between consecutive entries of one table: 1 for separate tables, 6 when the six
    // are interleaved (R, G, B, R2, G2, B2 per entry), so a box reads 4 cache lines, not 24.
    int SatStep = 1;
    // Covered again as one bit per pixel, rows of CoveredWords 64-bit words (bit x % 64 of word
    // x / 64). Optional: when set, an evaluation first looks for a covered pixel under the shape a
    // word at a time, which is how nearly every trial of a crowded level ends.
    const uint64_t* CoveredBits = nullptr;
    int CoveredWords = 0;
    // Whole 4 x 4 blocks of covered pixels, a bit each, rows of BlockWords words (bit bx % 64 of
    // word bx / 64 of block row by), (h + 3) / 4 rows. A block reaching past the picture's edge is
    // never set. Optional, with CoveredBits: a set bit answers for its 16 pixels from a plane a
    // sixteenth the size, which stays in the nearer caches.
    const uint64_t* FullBlocks = nullptr;
    int BlockWords = 0;
    // PickSeed reads FullBlocks before CoveredBits: worth it once CoveredBits outgrows the nearer
    // caches, a loss while it fits there.
    bool SeedsReadBlocks = false;
    const int* TileCoveredCount = nullptr;
    int TilesX = 0;
    const TSFDPoint* ContourPts = nullptr;
    int ContourCount = 0;
    const int* OpenTiles = nullptr;
    int OpenTilesCount = 0;
    // OpenTiles again, each entry with the covered bits of the pixels its seeds land on. Optional:
    // a seed from an open tile then reads the one entry at the place it drew, instead of the
    // tile's number and then the covered bits, whose plane is four times larger (and the whole
    // blocks first).
    const TSFDOpenTile* OpenTileEntries = nullptr;
    TSFDUniformCenters* UniformCenters = nullptr;
    int UniformCount = 0;
    int UniformCursor = 0;

    // Marsaglia's xorshift 13, 17, 5 on a caller-owned state that is never 0.
    static void RngStep(uint32_t& s) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
    }
    // (0, 1]; exactly 1 when the advanced state is 2^32 - 1.
    static float RngFloat(uint32_t& s) {
        RngStep(s);
        return float(double(s) / 4294967295.0);
    }
    // 0 without advancing for bound <= 1, else the advanced state mod bound.
    static uint32_t RngInt(uint32_t& s, int bound) {
        if (bound <= 1) return 0;
        RngStep(s);
        return s % uint32_t(bound);
    }

    // Sum over the inclusive box x1..x2 x y1..y2 of a table with rows of stride entries, each
    // entry step elements apart.
    static int64_t SatGet(const TSFDSat* sat, int stride, int x1, int y1, int x2, int y2, int step = 1) {
        const size_t s = size_t(stride), k = size_t(step);
        const TSFDSat v = sat[(size_t(y2 + 1) * s + size_t(x2 + 1)) * k] - sat[(size_t(y1) * s + size_t(x2 + 1)) * k] -
                          sat[(size_t(y2 + 1) * s + size_t(x1)) * k] + sat[(size_t(y1) * s + size_t(x1)) * k];
        return int64_t(v);
    }
    int64_t SatGet(const TSFDSat* sat, int x1, int y1, int x2, int y2) const {
        return SatGet(sat, SatStride, x1, y1, x2, y2, SatStep);
    }
    // The six sums (R, G, B, R2, G2, B2) over the inclusive box of interleaved tables (six
    // entries per place, rows of stride places), from the box's four corner places.
    static void SatSums6(const TSFDSat* sat, size_t stride, int x1, int y1, int x2, int y2, int64_t sum[6]) {
        const TSFDSat* a = sat + (size_t(y2 + 1) * stride + size_t(x2 + 1)) * 6;
        const TSFDSat* b = sat + (size_t(y1) * stride + size_t(x2 + 1)) * 6;
        const TSFDSat* d = sat + (size_t(y2 + 1) * stride + size_t(x1)) * 6;
        const TSFDSat* e = sat + (size_t(y1) * stride + size_t(x1)) * 6;
        for (int k = 0; k < 6; ++k) sum[k] = int64_t(TSFDSat(a[k] - b[k] - d[k] + e[k]));
    }

    // True when a covered pixel has its centre within radius of (cx, cy). Needs CoveredBits. Every
    // orientation of a shape samples every pixel of its inscribed disc below size 8, so such a
    // hit refuses all of them at once.
    bool CoveredWithin(float cx, float cy, double radius) const;
    // The same for the centre of pixel (px, py), from the rows made for the radius.
    bool CoveredWithin(const TSFDPixelDisc& disc, int px, int py) const;
    // CoveredWithin counting only the pixels of an evaluation's sampling grid: every step-th pixel
    // of every step-th row from (gx, gy), the corner of its box. Such a pixel inside a shape's
    // inscribed disc refuses the orientations sampled on that grid, whatever the step.
    bool CoveredWithinOnGrid(float cx, float cy, double radius, int step, int gx, int gy) const;
    bool CoveredWithinOnGrid(const TSFDPixelDisc& disc, int px, int py, int step, int gx, int gy) const;
    // True when a square of step x step covered pixels has all its pixel centres within radius
    // of (cx, cy) (step 1 to 3). Needs CoveredBits. Each band of step rows is searched over the
    // first 64 columns of its range only: a disc wider than that may hide a square farther along,
    // which costs the evaluations it would have spared and never an answer. Such a square holds
    // a pixel of every grid of that step, so inside a shape's inscribed disc it refuses every
    // orientation of an evaluation sampling every step-th pixel of every step-th row.
    bool CoveredSquareWithin(float cx, float cy, double radius, int step) const;
    // The same for the centre of pixel (px, py), from the rows made for the radius.
    bool CoveredSquareWithin(const TSFDPixelDisc& disc, int px, int py, int step) const;
    // True when a whole covered block (FullBlocks) has all its pixel centres within radius of
    // (cx, cy). A block holds a sampled pixel of every evaluation (they sample every third pixel
    // at most), so such a block inside a shape's inscribed disc refuses it in every orientation.
    bool FullBlockWithin(float cx, float cy, double radius) const;
    // The same for the centre of pixel (px, py), from the blocks made for the radius: a word per
    // row of blocks, without a square root or a rounding.
    bool FullBlockWithin(const TSFDBlockDisc& disc, int px, int py) const;

    // For placing a shape of the given kind over the inclusive box x0..x1 x y0..y1: true when a
    // covered pixel has its centre in it (every pixel of the box below size 2), by the inside
    // test of every pixel. Needs CoveredBits. Only pixels near the shape's rim of each row run the
    // test; the rest are inside or outside by far more than rounding.
    bool ShapeHitsCovered(TSFDShape shape, float cx, float cy, float half, float cosR, float sinR, int x0, int y0,
                          int x1, int y1) const;
    // The pixels of that box with their centres in the shape, as runs of rows (appended to runs).
    void ShapePixelRuns(TSFDShape shape, float cx, float cy, float half, float cosR, float sinR, int x0, int y0,
                        int x1, int y1, std::vector<TSFDPixelRun>& runs) const;

    // True when no tile touched by the inclusive box holds a covered pixel.
    bool BboxAllTilesEmpty(int xMin, int yMin, int xMax, int yMax) const;

    // A centre at which to try a shape of size half.
    void PickSeed(float half, float contourFrac, int retries, uint32_t& rng, float& sx, float& sy) const;
    TSFDSeedPlan SeedPlan(float half, float contourFrac) const;
    void PickSeed(const TSFDSeedPlan& plan, int retries, uint32_t& rng, float& sx, float& sy,
                  TSFDSeedAhead* ahead = nullptr) const;
    // Starts ahead at the generator rng, tries tries on (each asking for its entry as PickSeed does).
    void StartSeedAhead(const TSFDSeedPlan& plan, uint32_t rng, int tries, TSFDSeedAhead& ahead) const;

    static bool PointInSquare(float px, float py, float cx, float cy, float half, float cosR, float sinR) {
        const double dx = double(px) - cx, dy = double(py) - cy;
        const double a = dx * cosR + dy * sinR, b = dy * cosR - dx * sinR;
        return (a < 0 ? -a : a) <= half && (b < 0 ? -b : b) <= half;
    }
    static bool PointInCircle(float px, float py, float cx, float cy, float r) {
        const float dx = px - cx, dy = py - cy;
        return double(dx) * dx + double(dy) * dy <= double(r) * r;
    }
    static bool PointInTriangle(float px, float py, float cx, float cy, float r, float cosA, float sinA);
    // The same test with the vertices already made (shape loops make them once per shape).
    static bool PointInTriangle(const TSFDTriangle& t, float px, float py);

    bool EvaluateSquare(float cx, float cy, float half, float cosR, float sinR, float edgeRejectLevel,
                        float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore) const;
    bool EvaluateCircle(float cx, float cy, float r, float edgeRejectLevel, float colorTolSq, uint8_t& mR,
                        uint8_t& mG, uint8_t& mB, float& AScore) const;
    // seen: the covered pixels that refused other orientations at this centre, looked at first; a
    // refusal by a covered pixel adds it (while there is room). placeable: the caller has found the
    // triangle placeable (ShapeHitsCovered false over its circumcircle's box, or all its tiles
    // empty), which holds no sampled covered pixel either, so the covered pixels are not looked at.
    bool EvaluateTriangle(float cx, float cy, float r, float cosA, float sinA, float edgeRejectLevel,
                          float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore,
                          TSFDWitnesses* seen = nullptr, bool placeable = false) const;
};

// Sets the bits of FullBlocks (rows of blockWords words) for the whole covered 4 x 4 blocks that
// touch the inclusive box x0..x1 x y0..y1 of a w x h picture, from its covered bits (rows of
// coveredWords words). Bits are only ever set: coverage only grows.
void SFDUpdateFullBlocks(const uint64_t* coveredBits, int coveredWords, int w, int h, uint64_t* blocks,
                         int blockWords, int x0, int y0, int x1, int y1);

// The radius of a disc that lies inside the shape of size half in every orientation, less a margin
// far above the rounding of the shape's tests.
inline double SFDInscribedRadius(TSFDShape shape, float half) {
    return shape == TSFDShape::Triangle ? 0.5 * double(half) - 0.05 : double(half) * (1 - 1e-6) - 1e-3;
}

// The three vertices of a triangle of circumradius r whose first vertex points along (cosA, sinA).
struct TSFDTriangle {
    float X[3], Y[3];
};
TSFDTriangle SFDTriangleVertices(float cx, float cy, float r, float cosA, float sinA);
