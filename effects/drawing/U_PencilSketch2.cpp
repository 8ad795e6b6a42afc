#include "effects/drawing/U_PencilSketch2.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

using platform::RoundEven;

TPencil6Settings Pencil6Settings(int P1, int P2, int P3, int P4, int P5) {
    TPencil6Settings s;
    s.MaxLen = P2 + 5;
    s.MinLen = std::min(P1, s.MaxLen);
    s.Maxi = 20 * P3 + 100;
    s.T3 = P4;
    s.Q = RoundEven(P5 * 2.5);
    return s;
}

int Pencil6LastIteration(const TPencil6Settings& S, int W, int H, bool Preview) {
    if (Preview) return S.Maxi;
    return int(platform::Round(double(W) * double(H) / 40000.0 * S.Maxi)) + 1;
}

int Pencil6Batches(int i, int maxi) {
    const int pc = i * 100 / maxi;
    return (pc <= 5 ? 25 : i * 4 / maxi) + 1;
}

int Pencil6Candidates(int i, int maxi, int Q) {
    const int pc = i * 100 / maxi;
    int B = Q > 127 ? (110 - pc) * ((Q - 127) / 15 + 1) : (110 - pc) / ((128 - Q) / 25 + 1);
    if (pc < 5) B /= 4;
    return B + 1;
}

void Pencil6Line(int x0, int y0, int x1, int y1, std::vector<TPoint2i>& Pts) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    Pts.resize(dx > 2000 || dy > 2000 ? 0 : size_t(std::max(dx, dy)) + 1);
    Pencil6LinePoints(x0, y0, x1, y1, Pts.data());
}

int Pencil6LinePoints(int x0, int y0, int x1, int y1, TPoint2i* Out) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    if (dx > 2000 || dy > 2000) return 0;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy, x = x0, y = y0, n = 0;
    for (;;) {
        Out[n++] = {x, y};
        if (x == x1 && y == y1) return n;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
}

typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint8_t B8 __attribute__((vector_size(8)));

// v div 255 taken as (v + 1 + (v >> 8)) >> 8, exact up to 255 * 255. The cells are loaded lane by
// lane straight into a vector (through memory they would stall on the narrow stores feeding a
// wide load); the last points one by one.
QL_AVX2_CLONES
int64_t Pencil6StrokeGain(const uint32_t* Cells, int W, const TPoint2i* P, int N, const uint8_t* Weights, int Tone) {
    auto cell = [&](int q) { return int32_t(Cells[size_t(P[q].Y) * size_t(W) + size_t(P[q].X)]); };
    I8 acc{};
    int q = 0;
    for (; q + 8 <= N; q += 8) {
        const I8 h = {cell(q), cell(q + 1), cell(q + 2), cell(q + 3), cell(q + 4), cell(q + 5), cell(q + 6), cell(q + 7)};
        B8 wb;
        std::memcpy(&wb, Weights + q, 8);
        const I8 g = __builtin_convertvector(wb, I8);
        const I8 grey = (h >> 8) & 255, t = h & 255;
        const I8 v = (255 - g) * Tone + g * grey;
        const I8 tg = (h & 0x10000) != 0 ? (v + 1 + (v >> 8)) >> 8 : grey;
        const I8 a = tg - t, b = grey - t;
        acc += (a < 0 ? -a : a) - (b < 0 ? -b : b);
    }
    int64_t gain = 0;
    for (int k = 0; k < 8; ++k) gain += acc[k];
    for (; q < N; ++q) {
        const int h = cell(q), grey = (h >> 8) & 255, t = h & 255, g = Weights[q];
        const int tg = (h & 0x10000) != 0 ? ((255 - g) * Tone + g * grey) / 255 : grey;
        gain += std::abs(tg - t) - std::abs(grey - t);
    }
    return gain;
}

namespace {

constexpr double kFlatAngle = 2.641592653589793;
// The two angles of the pixels of weak gradients, picked by a draw.
constexpr float kWeakAngle1 = 2.6415927f, kWeakAngle2 = 2.7415926f;

// Random(n) of the run's generator, advancing it also for n <= 0 (which answers 0), so the
// sequence of draws keeps its length whatever the ranges.
inline int Draw(TRandom& rng, int n) {
    if (n <= 0) {
        rng.Next();
        return 0;
    }
    return rng.Int(n);
}
inline uint32_t OpaqueGrey(int g) { return 0xFF000000u | (uint32_t(g) * 0x010101u); }

struct TDir {
    double X, Y;
};
// What the candidates read along their points, packed: target, grey of the drawing, source alpha
// at least 10; above them the direction field's length (min(mag div 2500, 40)) and kind (0 flat:
// mag 0, 1 weak: mag up to 3000, 2 edge) at the pixel, which a candidate reads at its chosen try
// along with the cell. Its angle is a plane of its own, read there and at the probe: at 12
// megapixels each of these reads misses the caches, so the planes are kept small.
inline uint32_t Hot(int target, int grey, bool opaque) { return uint32_t(target) | (uint32_t(grey) << 8) | (opaque ? 0x10000u : 0u); }
inline int HotTarget(uint32_t h) { return int(h & 255); }
inline int HotGrey(uint32_t h) { return int((h >> 8) & 255); }
inline bool HotOpaque(uint32_t h) { return (h & 0x10000u) != 0; }
inline uint32_t HotField(int length, int kind) { return uint32_t(length) << 24 | uint32_t(kind) << 30; }
inline int HotLength(uint32_t h) { return int((h >> 24) & 63); }
inline int HotKind(uint32_t h) { return int(h >> 30); }
// The weights of the points of a stroke of N points for N up to a bound, row N - 1 after row
// N - 2: point k's weight is |k - N div 2| * 384 div (N - 1) limited to 255 (0 for N = 1), light
// in the middle, heavy towards the ends. A trial stroke keeps that share of the drawing's grey, a
// committed one 64 more (to 255).
class TStrokeWeights {
public:
    explicit TStrokeWeights(int maxN) : w_(size_t(maxN) * size_t(maxN + 1) / 2) {
        for (int N = 1; N <= maxN; ++N)
            for (int k = 0; k < N; ++k)
                w_[Row(N) + size_t(k)] = uint8_t(N == 1 ? 0 : std::min(std::abs(k - N / 2) * 384 / (N - 1), 255));
    }
    const uint8_t* Of(int N) const { return w_.data() + Row(N); }

private:
    static size_t Row(int N) { return size_t(N) * size_t(N - 1) / 2; }
    std::vector<uint8_t> w_;
};
// An opaque hot cell under a committed stroke's point of weight w in tone.
inline uint32_t Stroked(uint32_t h, int w, int tone) {
    const int f = std::min(w + 64, 255);
    const int g = ((255 - f) * tone + f * HotGrey(h)) / 255;
    return (h & ~0xFF00u) | (uint32_t(g) << 8);
}
// How much a stroke of N points of weights Wt in tone would lower the drawing's distance from the
// target (negative: it would), reading the cells through Read. The trial pixels are computed from
// the drawing point by point: a trial buffer reset at every point holds exactly these values.
template <class Read>
int64_t StrokeGain(const TPoint2i* P, int N, const uint8_t* Wt, int tone, Read&& read) {
    int64_t gain = 0;
    for (int q = 0; q < N; ++q) {
        const uint32_t hj = read(P[q]);
        const int grey = HotGrey(hj), t = HotTarget(hj);
        int tg = grey;
        if (HotOpaque(hj)) {
            const int g = Wt[q];
            tg = ((255 - g) * tone + g * grey) / 255;
        }
        gain += std::abs(tg - t) - std::abs(grey - t);
    }
    return gain;
}

}  // namespace

void Pencil6(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview) {
    CheckCancellation();
    if (!Source) return;
    const int W = Source->width(), H = Source->height();
    // The direction field and the candidate positions need a pixel inside a one-pixel border.
    if (W < 3 || H < 3) return;
    const TPencil6Settings S = Pencil6Settings(P1, P2, P3, P4, P5);
    const size_t n = size_t(W) * size_t(H);

    // The source's pixels are read where they are (an image holds BGRA premultiplied rows).
    TPlane<uint32_t> srcCopy;
    const uint32_t* src = ImagePixelPlane(*Source, srcCopy);
    auto srcA = [&](size_t i) { return int(src[i] >> 24); };

    bool transparent = false;
    for (size_t i = 0, m = std::min<size_t>(n, 2001); i < m; ++i)
        if (srcA(i) < 250) {
            transparent = true;
            break;
        }
    // The drawing starts white, clear where a source with transparency is nearly clear: its grey
    // counts as 255 everywhere, and the pixels the strokes leave alone (nearly clear in the
    // source) are all alike.
    const uint32_t unstroked = transparent ? 0u : 0xFFFFFFFFu;
    TPlane<uint8_t> target(n);
    TPlane<uint32_t> hot(n);
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * W, e = size_t(hi) * W; i < e; ++i) {
            const uint32_t p = src[i];
            const int a = int(p >> 24);
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            target[i] = a <= 10 ? 255 : uint8_t((3 * r + 6 * g + b) / 10);
            hot[i] = Hot(target[i], 255, a >= 10);
        }
    }, 16);

    // Direction field: the gradients and their angles in parallel, then the generator's draws
    // for the flat pixels in row order, so the field does not depend on the worker count.
    // Every cell's length and kind are written by the parallel pass, and the angles of all but the
    // weak pixels: the border and flat pixels take the flat direction there (their draws still
    // come in the sequential pass).
    TPlane<float> angle(n);
    TPlane<uint8_t> darken(n);  // mag div 1800 for the edge darkening
    const TDir flat{std::cos(kFlatAngle) / 2, std::sin(kFlatAngle) / 2};
    auto halfDir = [](float a) { return TDir{std::cos(double(a)) / 2, std::sin(double(a)) / 2}; };
    // A pixel's half direction; those of the two weak angles are worked out once.
    const TDir weak1 = halfDir(kWeakAngle1), weak2 = halfDir(kWeakAngle2);
    // The half direction of a pixel of hot cell h and angle a: (cos, sin) of the angle over 2,
    // except on flat pixels, whose direction comes from the flat angle in double precision.
    auto dirOf = [&](uint32_t h, float a) {
        if (HotKind(h) == 0) return flat;
        if (HotKind(h) == 1) return a == kWeakAngle1 ? weak1 : weak2;
        return halfDir(a);
    };
    auto T = [&](int x, int y) { return int(target[size_t(y) * W + x]); };
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            CheckCancellation();
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                int m = 0;
                if (y >= 1 && y <= H - 2 && x >= 1 && x <= W - 2) {
                    const int gy = 47 * T(x - 1, y - 1) + 162 * T(x, y - 1) + 47 * T(x + 1, y - 1) - 47 * T(x - 1, y + 1) -
                                   162 * T(x, y + 1) - 47 * T(x + 1, y + 1);
                    const int gx = 47 * T(x - 1, y - 1) + 162 * T(x - 1, y) + 47 * T(x - 1, y + 1) - 47 * T(x + 1, y - 1) -
                                   162 * T(x + 1, y) - 47 * T(x + 1, y + 1);
                    m = std::abs(gx) + std::abs(gy);
                    if (m > 3000) {
                        float a = float(float(std::atan2(double(gy), double(gx))) + 1.5707);
                        if (a < 0) a = float(a + 2 * M_PI);
                        if (a > M_PI) a = float(a - M_PI);
                        angle[i] = a;
                    }
                }
                hot[i] |= HotField(std::min(m / 2500, 40), m == 0 ? 0 : m <= 3000 ? 1 : 2);
                darken[i] = uint8_t(std::min(m / 1800, 255));
                if (m == 0) angle[i] = float(kFlatAngle);
            }
        }
    }, 8);
    {
        // Each pixel that is not an edge takes one draw in row order: a row's first draw is the
        // generator skipped by the draws of the rows above, so rows run in parallel.
        std::vector<uint64_t> before(size_t(H) + 1, 0);
        ParallelForRange(1, H - 1, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint64_t k = 0;
                for (size_t i = size_t(y) * W + 1, e = size_t(y) * W + size_t(W - 1); i < e; ++i) k += HotKind(hot[i]) != 2;
                before[size_t(y) + 1] = k;
            }
        }, 8);
        for (int y = 1; y <= H - 1; ++y) before[size_t(y) + 1] += before[size_t(y)];
        TRandom& run = RunRandom();
        ParallelForRange(1, H - 1, [&](int lo, int hi) {
            TRandom t = run;
            t.Skip(before[size_t(lo)]);
            for (int y = lo; y < hi; ++y)
                for (int x = 1; x <= W - 2; ++x) {
                    const size_t i = size_t(y) * W + x;
                    const int kind = HotKind(hot[i]);
                    if (kind == 2) continue;
                    const bool first = t.Int(100) > 50;
                    if (kind == 0) continue;  // flat: its draw is made, its direction stays
                    angle[i] = first ? kWeakAngle1 : kWeakAngle2;
                }
        }, 8);
        run.Skip(before[size_t(H) - 1]);
    }

    const int maxi = Pencil6LastIteration(S, W, H, Preview);
    TRandom& rng = RunRandom();
    auto clampX = [W](int x) { return std::clamp(x, 0, W - 1); };
    auto clampY = [H](int y) { return std::clamp(y, 0, H - 1); };
    // The strokes change only the greys of opaque pixels, kept in the hot cells: the drawing is
    // the hot greys there and unstroked elsewhere. It is made up from them by rows, for a
    // picture of the drawing so far and at the end.
    auto drawingRows = [&](uint8_t* out, size_t stride) {
        ParallelForRange(0, H, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint32_t* o = reinterpret_cast<uint32_t*>(out + size_t(y) * stride);
                for (size_t x = 0, i = size_t(y) * W; x < size_t(W); ++x, ++i)
                    o[x] = HotOpaque(hot[i]) ? OpaqueGrey(HotGrey(hot[i])) : unstroked;
            }
        }, 16);
    };
    auto drawingSoFar = [&]() -> gfx::ImagePtr {
        QImage img = gfx::NewRasterToOverwrite(W, H);
        if (img.isNull()) return nullptr;
        drawingRows(img.bits(), size_t(img.bytesPerLine()));
        return gfx::Image::FromQImage(std::move(img));
    };
    // The candidates of a run form one stream: a batch takes them from where the one before it
    // stopped, and a candidate depends on the drawing only through the cells its tries and its
    // line read (the direction field never changes). So the candidates are worked out ahead in
    // windows, in parallel, against the drawing as it stands. A stroke committed since changes a
    // kept candidate only if it wrote one of those cells: such a candidate is weighed again, and
    // when its tries come out differently the window is dropped (the ones after it would start
    // elsewhere in the stream). Every candidate used is thus the one the serial loop would draw.
    struct TRec {
        uint32_t SeedAfter = 0;
        int Tone = 0, NPts = 0;
        int64_t Gain = 0;
        int X = 0, Y = 0, L = 0;
        uint32_t TriesAt = 0, NTries = 0;  // in its chunk's list of tries
        int TX0 = 0, TY0 = 0, TX1 = -1, TY1 = -1;  // tiles its line covers
        uint64_t Tiles = 0;                        // as in TLineMarks
        float Angle = 0;
        TDir D{0, 0};
        size_t Probe = 0;
    };
    // Where a candidate's line lies, for the marks of the cells it writes once committed: its
    // points' box (its chosen try alone when it has none, the try lying in the box otherwise) and
    // the tiles of its points, bit (ty - Y0 / kTile) * 8 + tx - X0 / kTile (0 when the box spans
    // more than 8 tiles: the points tell).
    struct TLineMarks {
        uint64_t Tiles = 0;
        uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    };
    // What the loop reads of every candidate it uses, apart from its points and tries: where its
    // line lies, and the coarse tiles of its first tries before the chosen one (records a worker
    // wrote are fetched in a stream, the rest is not; the points of a committed one are not read).
    struct THotRec {
        TLineMarks Marks;
        uint32_t SeedAfter = 0;
        int32_t Gain = 0;
        uint32_t NTries = 0, TriesAt = 0;
        uint32_t Before[2] = {0, 0};
        uint16_t NPts = 0;
        uint8_t Tone = 0;
    };
    // Chunks of candidates (and spans of draws below) small enough that a short window still
    // gives every worker several.
    constexpr int kWindow = 2048, kChunk = 32, kStep = 4, kTile = 8;
    // A line has at most |L| + 2 points, and L lies between min(MinLen + 3, MaxLen) and MaxLen.
    const int stride = std::min(std::max({std::abs(S.MaxLen), std::abs(S.MinLen + 3), 1}) + 2, 2001);
    const TStrokeWeights weights(stride);
    const int tilesX = (W + kTile - 1) / kTile, tilesY = (H + kTile - 1) / kTile;
    // Coarse tiles of 8 to 64 pixels a side, as large as leaves a few thousand of them: on a
    // small picture large ones would be near some stroke nearly all the time.
    int coarseShift = 6;
    while (coarseShift > 3 && (size_t(W) >> coarseShift) * (size_t(H) >> coarseShift) < 2048) --coarseShift;
    const int coarseX = ((W - 1) >> coarseShift) + 1, coarseY = ((H - 1) >> coarseShift) + 1;
    // The strokes committed since the window in use was worked out, in order. They are written
    // to the drawing before the next window is worked out (or a picture is made of it), many at a
    // time; a candidate weighed again before then reads the ones not yet written through hotNow.
    // Their points stay where the window holds them until then.
    struct TPending {
        const TPoint2i* P;
        uint32_t At, N;  // At: the points of the strokes before it
        int Tone;
        int X0, Y0, X1, Y1;  // the points' box
    };
    std::vector<TPending> pending;
    uint32_t pendingPoints = 0;
    // The points of a best candidate kept across a window's end (at most one stroke of pending).
    std::vector<TPoint2i> carried;
    size_t written = 0;  // the strokes of pending written to the drawing
    // The cells strokes wrote since a window was worked out: one bit a tile (a few kilobytes, so
    // the check of every candidate used stays in the first-level cache), in front of them one
    // bit a coarse tile (a few hundred bytes): most candidates used are far from every stroke
    // since. For a cell of a tile marked, the strokes through its coarse tile tell.
    // Points lie in the picture: unsigned, the divisions are shifts.
    auto tileOf = [&](TPoint2i q) { return size_t(unsigned(q.Y) / kTile) * size_t(tilesX) + unsigned(q.X) / kTile; };
    auto coarseOf = [&](TPoint2i q) { return size_t(unsigned(q.Y) >> coarseShift) * size_t(coarseX) + (unsigned(q.X) >> coarseShift); };
    struct TDirty {
        std::vector<uint64_t> Coarse;
        std::vector<uint64_t> Tiles;
        // Per coarse tile marked, the strokes of pending through it: a list from Head through
        // Links (no order needed), one allocation for all of them.
        std::vector<int32_t> Head;
        std::vector<std::pair<uint32_t, int32_t>> Links;  // stroke, next link (-1 none)
    };
    // Marks since the window in use was worked out.
    TDirty dirty;
    dirty.Tiles.assign((size_t(tilesX) * size_t(tilesY) + 63) / 64, 0);
    dirty.Coarse.assign((size_t(coarseX) * size_t(coarseY) + 63) / 64, 0);
    dirty.Head.assign(size_t(coarseX) * size_t(coarseY), -1);
    auto isDirty = [&](size_t t) { return (dirty.Tiles[t >> 6] >> (t & 63)) & 1u; };
    auto isDirtyCoarse = [&](size_t t) { return (dirty.Coarse[t >> 6] >> (t & 63)) & 1u; };
    // Which point of stroke c is q, -1 if none? A line's points step one along its longer axis
    // each, so only its point that far along from the first can be q.
    auto pointOf = [&](const TPending& c, TPoint2i q) {
        if (q.X < c.X0 || q.X > c.X1 || q.Y < c.Y0 || q.Y > c.Y1) return -1;
        const TPoint2i* P = c.P;
        const int k = c.X1 - c.X0 >= c.Y1 - c.Y0 ? std::abs(q.X - P[0].X) : std::abs(q.Y - P[0].Y);
        return k < int(c.N) && P[k].X == q.X && P[k].Y == q.Y ? k : -1;
    };
    auto isDirtyCell = [&](TPoint2i q) {
        if (!isDirty(tileOf(q))) return false;
        for (int32_t e = dirty.Head[coarseOf(q)]; e >= 0; e = dirty.Links[size_t(e)].second)
            if (pointOf(pending[dirty.Links[size_t(e)].first], q) >= 0) return true;
        return false;
    };
    // Stroke c in the marks: its tiles (from its points only for a long line); each of its coarse
    // tiles once.
    auto markCoarse = [&](uint32_t c, size_t ct) {
        dirty.Coarse[ct >> 6] |= uint64_t(1) << (ct & 63);
        dirty.Links.push_back({c, dirty.Head[ct]});
        dirty.Head[ct] = int32_t(dirty.Links.size() - 1);
    };
    auto markDirty = [&](uint32_t c, const TLineMarks& m) {
        if (m.Tiles == 0) {
            // Tile by tile (consecutive points mostly share one); its coarse tiles come in a row each.
            const TPoint2i* pts = pending[c].P;
            const int N = int(pending[c].N);
            size_t last = ~size_t(0), lastCoarse = ~size_t(0);
            for (int k = 0; k < N; ++k) {
                const TPoint2i q = pts[k];
                const size_t t = tileOf(q);
                if (t == last) continue;
                last = t;
                dirty.Tiles[t >> 6] |= uint64_t(1) << (t & 63);
                const size_t ct = coarseOf(q);
                if (ct == lastCoarse) continue;
                lastCoarse = ct;
                markCoarse(c, ct);
            }
            return;
        }
        // A coarse tile holds 1 to 8 tiles a side, so the line's coarse tiles fit 8 x 8 too.
        const int k = coarseShift - 3;
        const uint32_t tx = m.X0 / kTile, ty = m.Y0 / kTile, cx = tx >> k, cy = ty >> k;
        uint64_t coarse = 0;  // bit (y - cy) * 8 + x - cx
        for (uint64_t b = m.Tiles; b; b &= b - 1) {
            const uint32_t bit = uint32_t(__builtin_ctzll(b)), y = ty + (bit >> 3), x = tx + (bit & 7);
            const size_t t = size_t(y) * size_t(tilesX) + x;
            dirty.Tiles[t >> 6] |= uint64_t(1) << (t & 63);
            coarse |= uint64_t(1) << (((y >> k) - cy) * 8 + (x >> k) - cx);
        }
        for (; coarse; coarse &= coarse - 1) {
            const uint32_t bit = uint32_t(__builtin_ctzll(coarse));
            markCoarse(c, size_t(cy + (bit >> 3)) * size_t(coarseX) + cx + (bit & 7));
        }
    };
    auto clearDirty = [&] {
        std::fill(dirty.Tiles.begin(), dirty.Tiles.end(), 0);  // a few kilobytes a window
        for (size_t w = 0; w < dirty.Coarse.size(); ++w)
            for (uint64_t b = dirty.Coarse[w]; b; b &= b - 1) dirty.Head[w * 64 + size_t(__builtin_ctzll(b))] = -1;
        dirty.Links.clear();
        std::fill(dirty.Coarse.begin(), dirty.Coarse.end(), 0);
        pending.clear();
        pendingPoints = 0;
        written = 0;
    };
    // The candidates worked out from the drawing as it stood, used in order.
    struct TWindow {
        std::vector<TRec> Recs;
        std::vector<THotRec> Hot;
        TPlane<TPoint2i> Pts;
        std::vector<std::vector<TPoint2i>> Tries;  // per chunk
        std::vector<uint8_t> Retry;                // per draw: would a try starting there be followed by another (2: not known)
        std::vector<uint32_t> SeedAt;              // per draw whose Retry is known: the generator before it
        // Per candidate: the generator before its first try, and its tries (apart from the records,
        // which the workers wrote last).
        std::vector<std::pair<uint32_t, uint32_t>> Starts;
        int Count = 0, Pc = -1;
    };
    TWindow win;
    win.Recs.resize(kWindow);
    win.Starts.resize(kWindow);
    win.Hot.resize(kWindow);
    win.Pts.resize(size_t(kWindow) * size_t(stride));
    win.Tries.resize(kWindow / kChunk);
    int recNext = 0;
    uint32_t winCommitted = 0;
    double drawsPerRec = 8;
    uint32_t committed = 0;          // strokes committed
    uint32_t usedSeed = rng.Seed();  // the generator after the last candidate used

    auto ptsOf = [&](int j) { return win.Pts.data() + size_t(j) * size_t(stride); };
    // Rows y0 .. y1 - 1 of the strokes in order: each cell sees its strokes in commit order, so
    // bands of rows may be written in parallel. Strokes whose box misses the band are passed
    // over; the cells of the next ones in the band are fetched meanwhile, about kLead points on,
    // and the points (in the window, one candidate's apart) kPointsLead strokes further.
    auto writeRows = [&](int y0, int y1) {
        constexpr int kLead = 96;
        constexpr size_t kPointsLead = 4;
        auto inBand = [&](const TPending& c) { return c.Y1 >= y0 && c.Y0 < y1; };
        size_t ahead = written;  // the first stroke not fetched
        int lead = 0;      // points of the band's strokes fetched and not yet written
        auto fetchAhead = [&] {
            for (; lead < kLead && ahead < pending.size(); ++ahead) {
                if (ahead + kPointsLead < pending.size() && inBand(pending[ahead + kPointsLead])) {
                    const TPending& f = pending[ahead + kPointsLead];
                    for (uint32_t k = 0; k < f.N; k += 8) __builtin_prefetch(f.P + k);
                    __builtin_prefetch(f.P + f.N - 1);
                }
                const TPending& c = pending[ahead];
                if (!inBand(c)) continue;
                for (const TPoint2i *q = c.P, *e = q + c.N; q < e; ++q)
                    if (q->Y >= y0 && q->Y < y1) __builtin_prefetch(&hot[size_t(q->Y) * W + q->X], 1);
                lead += int(c.N);
            }
        };
        for (size_t s = written; s < pending.size(); ++s) {
            const TPending& c = pending[s];
            if (!inBand(c)) continue;
            fetchAhead();
            lead -= int(c.N);
            const int N = int(c.N), tone = c.Tone;
            const TPoint2i* P = c.P;
            const uint8_t* wt = weights.Of(N);
            for (int k = 0; k < N; ++k) {
                if (P[k].Y < y0 || P[k].Y >= y1) continue;
                const size_t j = size_t(P[k].Y) * W + P[k].X;
                if (!HotOpaque(hot[j])) continue;
                hot[j] = Stroked(hot[j], wt[k], tone);
            }
        }
    };
    auto writePending = [&] {
        // Every band goes through all the strokes: one band a worker.
        const int bands = PoolThreadLimit();
        if (written == pending.size()) return;
        if (pendingPoints - pending[written].At >= 4096 && bands > 1) {
            ParallelForRange(0, bands, [&](int lo, int hi) { writeRows(int(int64_t(H) * lo / bands), int(int64_t(H) * hi / bands)); });
        } else {
            writeRows(0, H);
        }
        written = pending.size();
    };
    // The draws after the tries, from the chosen try's cell and field.
    // hc: the chosen try's cell.
    auto afterTries = [&](TRec& r, TRandom& gen, int wpc, uint32_t hc) {
        const size_t at = size_t(r.Y) * W + r.X;
        r.Tone = (HotTarget(hc) + 2 * HotGrey(hc)) / 3;
        int L = Draw(gen, S.MaxLen / 2 - wpc + 100) / 3;
        L += Draw(gen, HotLength(hc)) + S.MinLen + 3;
        r.L = std::min(L, S.MaxLen);
        r.SeedAfter = gen.Seed();
        r.Angle = angle[at];
        r.D = dirOf(hc, r.Angle);
        const int px = clampX(r.X + RoundEven(r.L * r.D.X)), py = clampY(r.Y + RoundEven(r.L * r.D.Y));
        r.Probe = size_t(py) * W + px;
    };
    // A stroke's half extents along its heading: a third as long where it crosses the field at its probe.
    auto halfLine = [&](float a, size_t probe, int L, TDir d, int& hx, int& hy) {
        double dd = std::fabs(double(a) - double(angle[probe]));
        if (dd > M_PI) dd = 2 * M_PI - dd;
        if (dd > 1.05) {
            L /= 3;
            if (L < 2) L = 1;
        }
        hx = RoundEven(L * d.X);
        hy = RoundEven(L * d.Y);
    };
    auto makeLine = [&](TRec& r, TPoint2i* P) {
        int L = r.L;
        int hx, hy;
        halfLine(r.Angle, r.Probe, L, r.D, hx, hy);
        const int ax = clampX(r.X - hx), ay = clampY(r.Y - hy), bx = clampX(r.X + hx), by = clampY(r.Y + hy);
        r.NPts = Pencil6LinePoints(ax, ay, bx, by, P);
        // A line's points step from one end towards the other: its box is the ends' box.
        if (r.NPts == 0) {
            r.TX0 = W / kTile;
            r.TY0 = H / kTile;
            r.TX1 = r.TY1 = -1;
            return;
        }
        r.TX0 = std::min(ax, bx) / kTile;
        r.TY0 = std::min(ay, by) / kTile;
        r.TX1 = std::max(ax, bx) / kTile;
        r.TY1 = std::max(ay, by) / kTile;
    };
    // Fetches the cells of the line's points, and keeps the tiles they lie in.
    auto lineCells = [&](TRec& r, const TPoint2i* P) {
        const uint64_t fits = r.TX1 - r.TX0 < 8 && r.TY1 - r.TY0 < 8;
        uint64_t tiles = 0;
        for (int q = 0; q < r.NPts; ++q) {
            __builtin_prefetch(&hot[size_t(P[q].Y) * W + P[q].X]);
            tiles |= fits << (((P[q].Y / kTile - r.TY0) * 8 + P[q].X / kTile - r.TX0) & 63);
        }
        r.Tiles = tiles;
    };
    auto weigh = [&](TRec& r, const TPoint2i* P) {
        r.Gain = Pencil6StrokeGain(hot.data(), W, P, r.NPts, weights.Of(r.NPts), r.Tone);
    };
    // A cell of the drawing now: its hot cell with the strokes not yet written that cover it
    // applied in order (only cells marked since the window can have any).
    auto hotNow = [&](TPoint2i q) {
        uint32_t v = hot[size_t(q.Y) * W + q.X];
        if (written == pending.size() || !isDirtyCell(q)) return v;
        for (size_t s = written; s < pending.size(); ++s) {
            const TPending& c = pending[s];
            const int k = pointOf(c, q);
            if (k >= 0 && HotOpaque(v)) v = Stroked(v, weights.Of(int(c.N))[k], c.Tone);
        }
        return v;
    };
    // tries: the candidate's tries; P: its points.
    auto setHot = [&](THotRec& h, const TRec& r, const TPoint2i* tries, const TPoint2i* P) {
        static_assert(kTile == 8, "a coarse tile holds whole tiles");
        TLineMarks& m = h.Marks;
        m = {0, uint32_t(r.X), uint32_t(r.Y), uint32_t(r.X), uint32_t(r.Y)};
        if (r.NPts > 0) {
            const TPoint2i a = P[0], b = P[r.NPts - 1];
            m.X0 = uint32_t(std::min(a.X, b.X));
            m.Y0 = uint32_t(std::min(a.Y, b.Y));
            m.X1 = uint32_t(std::max(a.X, b.X));
            m.Y1 = uint32_t(std::max(a.Y, b.Y));
            m.Tiles = r.Tiles;
        }
        h.SeedAfter = r.SeedAfter;
        h.Gain = int32_t(r.Gain);  // at most 510 a point
        h.NTries = r.NTries;
        h.TriesAt = r.TriesAt;
        for (uint32_t t = 0; t + 1 < r.NTries && t < 2; ++t) h.Before[t] = uint32_t(coarseOf(tries[t]));
        h.NPts = uint16_t(r.NPts);  // at most 2001
        h.Tone = uint8_t(r.Tone);
    };
    // One candidate from the generator state Seed against the drawing now, its tries read as
    // they come: how the serial loop draws it.
    auto evalLive = [&](TRec& r, TPoint2i* P, uint32_t Seed, int wpc) {
        TRandom gen(Seed);
        r.NTries = 0;
        uint32_t hc;
        for (;;) {
            r.X = Draw(gen, W - 2) + 1;
            r.Y = Draw(gen, H - 2) + 1;
            ++r.NTries;
            hc = hotNow({r.X, r.Y});
            const int e = HotOpaque(hc) ? std::abs(HotTarget(hc) - HotGrey(hc)) : 0;
            const int rr = Draw(gen, 5 * wpc);
            if (!(e < rr && wpc > 4)) break;
        }
        afterTries(r, gen, wpc, hc);
        makeLine(r, P);
        r.Gain = StrokeGain(P, r.NPts, weights.Of(r.NPts), r.Tone, hotNow);
    };
    // Does a try starting at generator state Seed call for another try?
    auto tryCell = [&](TRandom& t) {
        const int x = Draw(t, W - 2) + 1, y = Draw(t, H - 2) + 1;
        return size_t(y) * W + x;
    };
    int want = kWindow;  // candidates a window works out, at most kWindow
    // Works out the window from the generator state Seed against the drawing as it stands. A
    // candidate whose tries outrun the window's draws is drawn as it comes.
    auto workOut = [&](uint32_t Seed, int wpc) {
        auto& recs = win.Recs;
        auto& retry = win.Retry;
        auto& seedAt = win.SeedAt;
        auto& chunkTries = win.Tries;
        win.Pc = wpc;
        // Which draws would start a try followed by another, in parallel over spans of draws. A
        // try's next draw is 3 on when it is followed by another, else the next candidate's is 5
        // on, so the chain of tries enters a span at one of its first 5 draws: a span follows
        // the chain from each of them until it meets a draw already followed, and reads only the
        // cells of those draws. Spans are followed side by side, so that each one's next cell is
        // fetched while the others are read; a chunk takes enough spans to keep most lanes busy.
        const int D = std::clamp(int(drawsPerRec * want * 1.04) + 64, 8 * want, 64 * want);
        retry.resize(size_t(D));
        seedAt.resize(size_t(D));
        constexpr int kSpan = 128, kLanes = 32, kEntries = 5;
        // The generator steps from a span's first draw to each of its entries, and from the
        // draw after a try's three to the next candidate's first.
        constexpr TRandom::TJump kEnter[kEntries] = {TRandom::Jump(0), TRandom::Jump(1), TRandom::Jump(2), TRandom::Jump(3),
                                                     TRandom::Jump(4)};
        constexpr TRandom::TJump kSkip2 = TRandom::Jump(2);
        ParallelForRange(0, (D + kSpan - 1) / kSpan, [&](int lo, int hi) {
            const int b0 = lo * kSpan, b1 = std::min(D, hi * kSpan);
            if (wpc <= 4) {
                // No try is followed by another.
                std::memset(retry.data() + b0, 0, size_t(b1 - b0));
                TRandom t(Seed);
                t.Skip(uint64_t(b0));
                for (int d = b0; d < b1; ++d) {
                    seedAt[size_t(d)] = t.Seed();
                    t.Next();
                }
                return;
            }
            std::memset(retry.data() + b0, 2, size_t(b1 - b0));
            struct TLane {
                int D0, D1, Entry, At, R;
                uint32_t First, Now, After;  // the generator at D0, at At, 3 draws after At
                size_t Cell;
            };
            // Aims the lane at its draw: its try's cell, fetched unless the draw after decides alone
            // (e is 0 to 255).
            auto aim = [&](TLane& l) {
                TRandom u(l.Now);
                l.Cell = tryCell(u);
                l.R = Draw(u, 5 * wpc);
                l.After = u.Seed();
                if (l.R > 0 && l.R <= 255) __builtin_prefetch(&hot[l.Cell]);
            };
            // The lane's next draw to follow, false when its span is done.
            auto next = [&](TLane& l) {
                while (l.At >= l.D1 || retry[size_t(l.At)] != 2) {
                    if (++l.Entry >= kEntries || l.D0 + l.Entry >= l.D1) return false;
                    l.At = l.D0 + l.Entry;
                    l.Now = kEnter[l.Entry](l.First);
                }
                aim(l);
                return true;
            };
            TLane lanes[kLanes];
            int live = 0, sp = lo;
            for (;;) {
                for (; live < kLanes && sp < hi; ++sp) {
                    TLane& l = lanes[live];
                    l.D0 = sp * kSpan;
                    l.D1 = std::min(D, l.D0 + kSpan);
                    l.Entry = 0;
                    l.At = l.D0;
                    TRandom t(Seed);
                    t.Skip(uint64_t(l.D0));
                    l.First = l.Now = t.Seed();
                    if (next(l)) ++live;
                }
                if (live == 0) break;
                for (int k = 0; k < live;) {
                    TLane& l = lanes[k];
                    bool r = l.R > 255;
                    if (l.R > 0 && !r) {
                        const uint32_t hc = hot[l.Cell];
                        r = (HotOpaque(hc) ? std::abs(HotTarget(hc) - HotGrey(hc)) : 0) < l.R;
                    }
                    retry[size_t(l.At)] = r;
                    seedAt[size_t(l.At)] = l.Now;
                    l.At += r ? 3 : 5;
                    l.Now = r ? l.After : kSkip2(l.After);
                    if (next(l)) {
                        ++k;
                    } else {
                        l = lanes[--live];
                    }
                }
            }
        }, 16);
        // The chain of candidates through those draws.
        int n = 0, s = 0, used = 0;
        while (n < want) {
            int d = s;
            while (d < D && retry[size_t(d)]) d += 3;
            if (d >= D) break;
            win.Starts[size_t(n)] = {seedAt[size_t(s)], uint32_t((d - s) / 3 + 1)};
            ++n;
            s = d + 5;
            used = s;
        }
        if (n == 0) {
            // Tries longer than the window's draws: this one candidate read as it comes.
            evalLive(recs[0], ptsOf(0), Seed, wpc);
            lineCells(recs[0], ptsOf(0));
            std::vector<TPoint2i>& tr = chunkTries[0];
            tr.clear();
            TRandom gen(Seed);
            for (uint32_t k = 0; k < recs[0].NTries; ++k) {
                const int x = Draw(gen, W - 2) + 1, y = Draw(gen, H - 2) + 1;
                Draw(gen, 5 * wpc);
                tr.push_back({x, y});
            }
            recs[0].TriesAt = 0;
            setHot(win.Hot[0], recs[0], tr.data(), ptsOf(0));
            win.Count = 1;
            return;
        }
        drawsPerRec = double(used) / n;
        win.Count = n;
        // The candidates themselves, in chunks; inside a chunk in stages, each fetching the cells
        // the next one reads.
        ParallelForRange(0, (n + kChunk - 1) / kChunk, [&](int lo, int hi) {
            for (int c = lo; c < hi; ++c) {
                std::vector<TPoint2i>& tr = chunkTries[size_t(c)];
                tr.clear();
                const int jb = c * kChunk, j1 = std::min(n, (c + 1) * kChunk);
                auto tries = [&](int j) {
                    TRec& r = recs[size_t(j)];
                    TRandom gen(win.Starts[size_t(j)].first);
                    r.NTries = win.Starts[size_t(j)].second;
                    r.TriesAt = uint32_t(tr.size());
                    for (uint32_t k = 0; k < r.NTries; ++k) {
                        r.X = Draw(gen, W - 2) + 1;
                        r.Y = Draw(gen, H - 2) + 1;
                        Draw(gen, 5 * wpc);
                        tr.push_back({r.X, r.Y});
                    }
                    r.SeedAfter = gen.Seed();
                    const size_t at = size_t(r.Y) * W + r.X;
                    __builtin_prefetch(&hot[at]);
                    __builtin_prefetch(&angle[at]);
                };
                auto draws = [&](int j) {
                    TRec& r = recs[size_t(j)];
                    TRandom gen(r.SeedAfter);
                    afterTries(r, gen, wpc, hot[size_t(r.Y) * W + r.X]);
                    __builtin_prefetch(&angle[r.Probe]);
                };
                auto line = [&](int j) {
                    TPoint2i* P = ptsOf(j);
                    makeLine(recs[size_t(j)], P);
                    lineCells(recs[size_t(j)], P);
                };
                // Each stage a few candidates behind the one before it, whose fetches it reads.
                for (int j = jb - 3 * kStep; j < j1; ++j) {
                    if (j + 3 * kStep < j1) tries(j + 3 * kStep);
                    if (j + 2 * kStep >= jb && j + 2 * kStep < j1) draws(j + 2 * kStep);
                    if (j + kStep >= jb && j + kStep < j1) line(j + kStep);
                    if (j >= jb) {
                        weigh(recs[size_t(j)], ptsOf(j));
                        setHot(win.Hot[size_t(j)], recs[size_t(j)], tr.data() + recs[size_t(j)].TriesAt, ptsOf(j));
                    }
                }
            }
        });
    };
    auto refill = [&](uint32_t Seed, int wpc) {
        CheckCancellation();
        writePending();
        winCommitted = committed;
        clearDirty();
        recNext = 0;
        workOut(Seed, wpc);
    };
    // Did a stroke committed since the window was worked out write a cell the candidate read?
    // First by tiles, then cell by cell.
    auto touched = [&](int j) {
        const THotRec& h = win.Hot[size_t(j)];
        // The coarse tiles of its line and its chosen try.
        const uint32_t cx0 = h.Marks.X0 >> coarseShift, cy0 = h.Marks.Y0 >> coarseShift, cx1 = h.Marks.X1 >> coarseShift,
                       cy1 = h.Marks.Y1 >> coarseShift;
        bool far = true;
        if (cx1 - cx0 <= 1 && cy1 - cy0 <= 1) {
            // A box of up to 2 x 2 (nearly every one on a large picture): its corners, without branches.
            const size_t a = size_t(cy0) * coarseX, b = size_t(cy1) * coarseX;
            far = !(isDirtyCoarse(a + cx0) | isDirtyCoarse(a + cx1) | isDirtyCoarse(b + cx0) | isDirtyCoarse(b + cx1));
        } else {
            for (uint32_t cy = cy0; cy <= cy1 && far; ++cy)
                for (uint32_t cx = cx0; cx <= cx1; ++cx)
                    if (isDirtyCoarse(size_t(cy) * coarseX + cx)) {
                        far = false;
                        break;
                    }
        }
        // The tries and points only for the candidates not ruled out by their box.
        auto triesOf = [&] { return win.Tries[size_t(j / kChunk)].data() + h.TriesAt; };
        if (far && h.NTries > 1) {
            // The box holds the chosen try, the last one.
            far = !isDirtyCoarse(h.Before[0]) && (h.NTries < 3 || !isDirtyCoarse(h.Before[1]));
            if (far && h.NTries > 3) {
                const TPoint2i* t = triesOf();
                for (uint32_t k = 2; k + 1 < h.NTries && far; ++k) far = !isDirtyCoarse(coarseOf(t[k]));
            }
        }
        if (far) return false;
        const TPoint2i* t = triesOf();
        // The tiles of its points (of its box for a long line), then those of its tries.
        const TLineMarks& m = h.Marks;
        bool near = false;
        if (m.Tiles != 0) {
            const uint32_t tx = m.X0 / kTile, ty = m.Y0 / kTile;
            for (uint64_t b = m.Tiles; b && !near; b &= b - 1) {
                const uint32_t bit = uint32_t(__builtin_ctzll(b));
                near = isDirty(size_t(ty + (bit >> 3)) * tilesX + tx + (bit & 7));
            }
        } else {
            for (uint32_t ty = m.Y0 / kTile; ty <= m.Y1 / kTile && !near; ++ty)
                for (uint32_t tx = m.X0 / kTile; tx <= m.X1 / kTile; ++tx)
                    if (isDirty(size_t(ty) * tilesX + tx)) {
                        near = true;
                        break;
                    }
        }
        for (uint32_t k = 0; k < h.NTries && !near; ++k) near = isDirty(tileOf(t[k]));
        if (!near) return false;
        const TPoint2i* P = ptsOf(j);
        for (int q = 0; q < int(h.NPts); ++q)
            if (isDirtyCell(P[q])) return true;
        for (uint32_t k = 0; k < h.NTries; ++k)
            if (isDirtyCell(t[k])) return true;
        return false;
    };
    TRec fresh;
    std::vector<TPoint2i> freshPts(static_cast<size_t>(stride));
    // The next candidate of the stream, as the serial loop would draw it at percentage wpc, or -1
    // when the window in use has none: it is used up, was worked out at another percentage, or
    // the candidate drawn afresh came out differently (the ones after it would start elsewhere
    // in the stream).
    auto take = [&](int wpc) -> int {
        if (recNext >= win.Count || wpc != win.Pc) return -1;
        const int j = recNext;
        THotRec& h = win.Hot[size_t(j)];
        if (winCommitted != committed && touched(j)) {
            evalLive(fresh, freshPts.data(), usedSeed, wpc);
            if (fresh.SeedAfter != h.SeedAfter) return -1;
            h.Tone = uint8_t(fresh.Tone);
            h.Gain = int32_t(fresh.Gain);
        }
        recNext = j + 1;
        usedSeed = h.SeedAfter;
        return j;
    };

    // On one worker nothing runs beside the loop, so the candidates are drawn as they come, three
    // steps a candidate apart: its draws (and the fetch of its probe's cell), its line (and the
    // fetch of the line's cells), its weighing. A candidate drawn ahead of a batch's end is kept
    // for the next batch unless a stroke committed since changed a cell its tries read; strokes
    // are written at once.
    struct TCandidate {
        int X = 0, Y = 0, L = 0, Tone = 0, Pc = 0;
        TDir D{0, 0};
        float Angle = 0;
        size_t Probe = 0;
        uint32_t SeedAfter = 0;       // the generator once the candidate has drawn
        uint32_t DrawnAt = 0;         // strokes committed when it drew
        std::vector<TPoint2i> Tries;  // its tries' cells, the chosen one last
        std::vector<TPoint2i> Pts;
    };
    // The boxes of the pixels the last strokes changed.
    struct TBox {
        int X0, Y0, X1, Y1;
    };
    constexpr uint32_t kBoxes = 8;
    TBox boxes[kBoxes];
    auto changedSince = [&](uint32_t at, uint32_t now, const std::vector<TPoint2i>& pts) {
        if (now - at >= kBoxes) return true;
        for (uint32_t c = at + 1; c <= now; ++c) {
            const TBox& b = boxes[c % kBoxes];
            for (const TPoint2i& q : pts)
                if (q.X >= b.X0 && q.X <= b.X1 && q.Y >= b.Y0 && q.Y <= b.Y1) return true;
        }
        return false;
    };
    constexpr uint64_t kAhead = 3, kRing = 4;
    TCandidate ring[kRing];
    for (TCandidate& cd : ring) cd.Pts.reserve(size_t(stride));
    int pc = 0;
    // Where the tries start depends on the drawing, but a try starting at any one draw reads a
    // cell known from the generator alone: the cells of the tries that would start at each of the
    // next draws are fetched ahead, whichever of them are taken.
    constexpr int kDrawsAhead = 24;
    TRandom fetcher;  // the generator kDrawsAhead draws ahead of the one drawing
    auto fetchAhead = [&] {
        TRandom t = fetcher;
        fetcher.Next();
        const int x = Draw(t, W - 2) + 1, y = Draw(t, H - 2) + 1;
        const size_t at = size_t(y) * W + x;
        __builtin_prefetch(&hot[at]);
        __builtin_prefetch(&angle[at]);
    };
    auto follow = [&](const TRandom& g) {
        fetcher = g;
        fetcher.Skip(kDrawsAhead);
    };
    auto drawNext = [&](TCandidate& cd, TRandom& g) {
        auto next = [&](int k) {
            fetchAhead();
            return Draw(g, k);
        };
        int x, y;
        size_t at;
        cd.Tries.clear();
        for (;;) {
            x = next(W - 2) + 1;
            y = next(H - 2) + 1;
            at = size_t(y) * W + x;
            cd.Tries.push_back({x, y});
            const uint32_t hc = hot[at];
            const int e = HotOpaque(hc) ? std::abs(HotTarget(hc) - HotGrey(hc)) : 0;
            const int r = next(5 * pc);
            if (!(e < r && pc > 4)) break;
        }
        const uint32_t hc = hot[at];
        cd.Tone = (HotTarget(hc) + 2 * HotGrey(hc)) / 3;
        int L = next(S.MaxLen / 2 - pc + 100) / 3;
        L += next(HotLength(hc)) + S.MinLen + 3;
        L = std::min(L, S.MaxLen);
        cd.SeedAfter = g.Seed();
        cd.X = x;
        cd.Y = y;
        cd.L = L;
        cd.Pc = pc;
        cd.DrawnAt = committed;
        cd.Angle = angle[at];
        cd.D = dirOf(hc, cd.Angle);
        const int px = clampX(x + RoundEven(L * cd.D.X)), py = clampY(y + RoundEven(L * cd.D.Y));
        cd.Probe = size_t(py) * W + px;
        __builtin_prefetch(&angle[cd.Probe]);
    };
    auto lineOf = [&](TCandidate& cd) {
        int L = cd.L;
        int hx, hy;
        halfLine(cd.Angle, cd.Probe, L, cd.D, hx, hy);
        Pencil6Line(clampX(cd.X - hx), clampY(cd.Y - hy), clampX(cd.X + hx), clampY(cd.Y + hy), cd.Pts);
        for (const TPoint2i& q : cd.Pts) __builtin_prefetch(&hot[size_t(q.Y) * W + q.X]);
    };
    uint64_t head = 0, top = 0;     // the first candidate not used, the first not drawn
    uint64_t lined = ~uint64_t(0);  // the candidate whose line is made
    TRandom gen = rng;              // the generator of the candidates ahead
    // The points of the best candidate of a batch where the loop holds them.
    std::vector<TPoint2i> best;
    best.reserve(size_t(stride));
    // A candidate as the loop weighs it.
    struct TView {
        const TPoint2i* P;
        int N, Tone;
        int64_t Gain;
        const TLineMarks* Marks;  // of a window's candidate
    };
    auto takeSerial = [&](int, TView& v) -> bool {
        const uint64_t k = head;
        if (top > k) {
            // Drawn ahead: drawn again from here when the percentage has moved on or a stroke
            // committed since changed a cell its tries read.
            const TCandidate& was = ring[k % kRing];
            if (was.Pc != pc || (was.DrawnAt < committed && changedSince(was.DrawnAt, committed, was.Tries))) {
                top = k;
                gen.SetSeed(usedSeed);
                follow(gen);
                if (lined != ~uint64_t(0) && lined >= k) lined = ~uint64_t(0);
            }
        }
        for (; top < k + kAhead; ++top) drawNext(ring[top % kRing], gen);
        TCandidate& cd = ring[k % kRing];
        if (lined != k) lineOf(cd);
        lineOf(ring[(k + 1) % kRing]);
        lined = k + 1;
        head = k + 1;
        usedSeed = cd.SeedAfter;
        const int N = int(cd.Pts.size());
        v = {cd.Pts.data(), N, cd.Tone, Pencil6StrokeGain(hot.data(), W, cd.Pts.data(), N, weights.Of(N), cd.Tone), nullptr};
        return true;
    };
    auto commitSerial = [&](const TPoint2i* pts, int N, int tone, const TLineMarks&) {
        ++committed;
        TBox& box = boxes[committed % kBoxes];
        box = {W, H, -1, -1};
        const uint8_t* wt = weights.Of(N);
        for (int k = 0; k < N; ++k) {
            const size_t j = size_t(pts[k].Y) * W + pts[k].X;
            if (!HotOpaque(hot[j])) continue;
            hot[j] = Stroked(hot[j], wt[k], tone);
            box = {std::min(box.X0, pts[k].X), std::min(box.Y0, pts[k].Y), std::max(box.X1, pts[k].X), std::max(box.Y1, pts[k].Y)};
        }
    };
    auto takeWindowed = [&](int wpc, TView& v) -> bool {
        const int j = take(wpc);
        if (j < 0) return false;
        const THotRec& h = win.Hot[size_t(j)];
        v = {ptsOf(j), int(h.NPts), int(h.Tone), int64_t(h.Gain), &h.Marks};
        return true;
    };
    auto commitWindowed = [&](const TPoint2i* pts, int N, int tone, const TLineMarks& m) {
        ++committed;
        if (pts == best.data()) {
            // Kept across the last window's end: best changes at the next one, before the drawing
            // is written.
            carried.assign(pts, pts + N);
            pts = carried.data();
        }
        pending.push_back({pts, pendingPoints, uint32_t(N), tone, int(m.X0), int(m.Y0), int(m.X1), int(m.Y1)});
        pendingPoints += uint32_t(N);
        markDirty(uint32_t(pending.size() - 1), m);
    };
    // A copy of the drawing and the percentage go with the queued call, so the worker may go on
    // changing its own pixels.
    auto snapshot = [&](int pct) {
        if (!EffectHostExists()) return;
        writePending();
        gfx::ImagePtr snap = drawingSoFar();
        if (snap) QueueOnUi([snap, pct] { PushFeedbackImage(snap, pct); });
    };

    // About as many candidates are worked out as the iterations left at this percentage will use.
    double perIteration = 64;
    uint64_t usedBefore = 0, usedNow = 0;
    // Where the loop stands, so that it can stop for a window and go on.
    struct TAt {
        int I = 0, B = 0, C = 0, Batches = 0, LastC = 0, StopAt = 0;
        bool InIteration = false, InBatch = false;
        int64_t BestGain = 0;
        int BestTone = 0, Counter = 0;
        const TPoint2i* BestP = nullptr;
        int BestN = 0;
        TLineMarks BestMarks;
    } at;
    uint32_t t0 = EffectTick();
    // The iterations from where the loop stands; false when takeOne has no candidate for it.
    // kept: the points takeOne answers stay put until it answers false, so the best candidate's
    // are copied only then (the loop goes on with another window).
    auto iterate = [&](auto kept, auto&& takeOne, auto&& commit) -> bool {
        for (; at.I <= maxi; ++at.I) {
            const int i = at.I;
            if (!at.InIteration) {
                CheckCancellation();
                if (!Preview && EffectTick() - t0 > 200) {
                    t0 = EffectTick();
                    snapshot(i * 100 / maxi + 1);
                }
                pc = i * 100 / maxi;
                const int64_t end = std::min<int64_t>((int64_t(pc + 1) * maxi + 99) / 100, int64_t(maxi) + 1);
                perIteration = 0.9 * perIteration + 0.1 * double(usedNow - usedBefore);
                usedBefore = usedNow;
                want = int(std::clamp(double(end - i) * perIteration * 1.25 + 64, 64.0, double(kWindow)));
                at.Batches = Pencil6Batches(i, maxi);
                at.LastC = Pencil6Candidates(i, maxi, S.Q) - 1;
                at.StopAt = at.LastC / 20 + 5;
                at.B = 0;
                at.InBatch = false;
                at.InIteration = true;
            }
            for (; at.B < at.Batches; ++at.B) {
                if (!at.InBatch) {
                    at.BestGain = 0;
                    at.BestTone = 0;
                    at.Counter = 0;
                    at.C = 0;
                    at.BestP = nullptr;
                    at.BestN = 0;
                    at.BestMarks = {};
                    at.InBatch = true;
                }
                // The batch in locals, kept in at only when the loop stops inside it.
                const int lastC = at.LastC, stopAt = at.StopAt;
                int c = at.C, bestTone = at.BestTone, counter = at.Counter;
                int64_t bestGain = at.BestGain;
                const TPoint2i* bestP = at.BestP;
                int bestN = at.BestN;
                TLineMarks bestMarks = at.BestMarks;
                uint64_t used = usedNow;
                for (; c <= lastC; ++c) {
                    TView cd;
                    if (!takeOne(pc, cd)) {
                        at.C = c;
                        at.BestGain = bestGain;
                        at.BestTone = bestTone;
                        at.Counter = counter;
                        if (kept && bestP != best.data()) {
                            best.assign(bestP, bestP + bestN);
                            bestP = best.data();
                        }
                        at.BestP = bestP;
                        at.BestN = bestN;
                        at.BestMarks = bestMarks;
                        usedNow = used;
                        return false;
                    }
                    ++used;
                    if (cd.N == 0) continue;
                    if (cd.Gain < bestGain) {
                        bestGain = cd.Gain;
                        bestTone = cd.Tone;
                        bestN = cd.N;
                        if (kept) {
                            // Its points stay in the window: a committed one is marked from its record.
                            bestP = cd.P;
                            bestMarks = *cd.Marks;
                        } else {
                            best.assign(cd.P, cd.P + cd.N);
                            bestP = best.data();
                        }
                        counter = 0;
                    }
                    if (++counter >= stopAt) {
                        if (bestGain < 0) break;
                        counter = 0;
                    }
                }
                usedNow = used;
                at.BestGain = bestGain;
                at.BestTone = bestTone;
                if (at.BestGain < 0) commit(bestP, bestN, at.BestTone, bestMarks);
                at.InBatch = false;
            }
            at.InIteration = false;
        }
        return true;
    };
    if (PoolThreadLimit() <= 1) {
        follow(gen);
        iterate(std::false_type{}, takeSerial, commitSerial);
    } else {
        // Windows worked out in parallel, used by the loop alone; the drawing is written
        // between windows (and for a picture).
        while (!iterate(std::true_type{}, takeWindowed, commitWindowed)) refill(usedSeed, pc);
    }
    writePending();
    // The candidates worked out ahead are not used: the generator goes on from the last one used.
    rng.SetSeed(usedSeed);
    TPlane<uint32_t> dest(n);
    drawingRows(reinterpret_cast<uint8_t*>(dest.data()), size_t(W) * 4);

    // Strong edges darker.
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * W, e = size_t(hi) * W; i < e; ++i) {
            const uint32_t p = dest[i];
            if (srcA(i) < 10 || (p >> 24) <= 200) continue;
            int b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
            if (r + g + b >= 540) continue;
            const int k = darken[i];
            b = std::max(b - k, 0);
            g = std::max(g - k, 0);
            r = std::max(r - k, 0);
            dest[i] = (p & 0xFF000000u) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        }
    }, 16);

    // Composition. The drawing holds opaque greys and transparent zeros: valid premultiplied pixels.
    // The picture is made over the drawing's pixels, which it holds until it goes: no copy.
    auto held = std::make_shared<TPlane<uint32_t>>(std::move(dest));
    gfx::ImagePtr img = gfx::Image::WrapPixels(W, H, held->data(), size_t(W) * 4, [held] {});
    if (!img) throw std::bad_alloc();
    const bool host = EffectHostExists();
    if (!Preview && host) RunOnUiSync([img] { PushFeedbackImage(img, -1); });
    gfx::Canvas& dc = Dest.canvas();
    dc.clear(gfx::kTransparent);
    dc.drawImage(*img, 0, 0);
    dc.flush();
    if (!Preview && host) RunOnUiSync([] { EffectHost().UpdateProgressBar(101); });
    if (S.T3 > 0) {
        gfx::Paint paint;
        paint.blendMode = gfx::BlendMode::Color;
        paint.color = gfx::ColorARGB(unsigned(RoundEven(S.T3 / 100.0 * 255)), 0, 0, 0);
        dc.drawImage(*Source, 0, 0, gfx::SamplingOptions::Mitchell(), &paint);
        dc.flush();
        if (!Preview && host) {
            gfx::ImagePtr shot = Dest.snapshot();
            RunOnUiSync([shot] { PushFeedbackImage(shot, -1); });
        }
    }
    if (!Preview && host) RunOnUiSync([] { EffectHost().RedrawCanvas(); });
}
