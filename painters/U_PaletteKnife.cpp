#include "painters/U_PaletteKnife.h"
#include "painters/U_CPToolkit.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "core/U_Workers.h"
#include "platform/CpuClones.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Below these the worker team's hand-over costs more than the work: candidates for the corner
// step, box pixels a band for banded scoring (a trial's boxes hold a few hundred thousand pixels at
// most). Bands only split rows (each band weighs and restores its own rows), so the band count
// never changes a result.
constexpr int kTeamCorners = 64;
constexpr int64_t kBandArea = 25000;
// A box row's fixed cost against its pixels, for sharing the rows out.
constexpr int64_t kRowCost = 24;
// Canvas rows a band of a stroke's stamp at least, and its bands a worker at most: they are the
// weighing's last items, small ones that fill in where its bands end unevenly.
constexpr int kStampRows = 8;
constexpr int kStampBands = 4;

// The error of a pixel word against a colour: the mean of the squared channel differences, rounded
// down.
inline uint32_t Err3w(uint32_t a, int b0, int b1, int b2) {
    const int d0 = int(a & 0xFF) - b0, d1 = int((a >> 8) & 0xFF) - b1, d2 = int(a >> 16) - b2;
    return uint32_t(d0 * d0 + d1 * d1 + d2 * d2) / 3u;
}

// Rows [Y0, Y1) and columns [X0, X1) of Img (both limited to the plane) into Plane.
void PackRect(const TOPImage& Img, TPlane<uint32_t>& Plane, int PW, int PH, int X0, int Y0, int X1, int Y1) {
    X0 = std::max(X0, 0);
    Y0 = std::max(Y0, 0);
    X1 = std::min({X1, PW, Img.W});
    Y1 = std::min({Y1, PH, Img.H});
    for (int y = Y0; y < Y1; ++y) {
        const uint8_t* s = OPImageRow(Img, y);
        uint32_t* o = Plane.data() + size_t(y) * size_t(PW);
        for (int x = X0; x < X1; ++x)
            o[x] = uint32_t(s[3 * x]) | uint32_t(s[3 * x + 1]) << 8 | uint32_t(s[3 * x + 2]) << 16;
    }
}

}  // namespace

void P4MarkStale(TP4Planes& P, int X0, int Y0, int X1, int Y1) {
    X0 = std::max(X0, 0);
    Y0 = std::max(Y0, 0);
    X1 = std::min(X1, P.W);
    Y1 = std::min(Y1, P.H);
    if (X0 >= X1) return;
    const int cw = P4Chunks(P.W);
    for (int y = Y0; y < Y1; ++y) {
        const size_t o = size_t(y) * size_t(P.W);
        const uint32_t* t = P.Temp.data() + o;
        const uint32_t* d = P.Dest.data() + o;
        uint8_t* f = P.Stale.data() + size_t(y) * size_t(cw);
        for (int c = X0 / kP4Chunk; c <= (X1 - 1) / kP4Chunk; ++c) {
            const int a = c * kP4Chunk, b = std::min(a + kP4Chunk, P.W);
            uint32_t diff = 0;
            for (int x = a; x < b; ++x) diff |= t[x] ^ d[x];
            f[c] = diff != 0;
        }
    }
}

namespace {

// Rows [Y0, Y1) and columns [X0, X1) of the painting DestBmp (limited to the planes) into Dest,
// and Err and the Stale bytes there with them: they always change together.
void PackDest(TP4Planes& P, const TOPImage& DestBmp, int X0, int Y0, int X1, int Y1) {
    PackRect(DestBmp, P.Dest, P.W, P.H, X0, Y0, X1, Y1);
    X0 = std::max(X0, 0);
    Y0 = std::max(Y0, 0);
    X1 = std::min(X1, P.W);
    Y1 = std::min(Y1, P.H);
    for (int y = Y0; y < Y1; ++y) {
        const size_t o = size_t(y) * size_t(P.W);
        const uint32_t* s = P.Source.data() + o;
        const uint32_t* d = P.Dest.data() + o;
        uint16_t* e = P.Err.data() + o;
        for (int x = X0; x < X1; ++x)
            e[x] = uint16_t(Err3w(s[x], int(d[x] & 0xFF), int((d[x] >> 8) & 0xFF), int(d[x] >> 16)));
    }
    P4MarkStale(P, X0, Y0, X1, Y1);
}

// The same into Temp, and the Stale bytes there with it.
void PackTemp(TP4Planes& P, const TOPImage& Img, int X0, int Y0, int X1, int Y1) {
    PackRect(Img, P.Temp, P.W, P.H, X0, Y0, X1, Y1);
    P4MarkStale(P, X0, Y0, X1, Y1);
}

// The planes for the working copy as it now is; Temp from TempBmp's corner.
void LoadPlanes(TP4Planes& P, const TOPImage& SourceBmp, const TOPImage& DestBmp, const TOPImage& TempBmp,
                TOPTeam& Team) {
    P.W = DestBmp.W;
    P.H = DestBmp.H;
    const size_t n = size_t(P.W) * size_t(P.H);
    P.Source.resize(n + kP4Pad);
    P.Dest.resize(n + kP4Pad);
    P.Temp.resize(n + kP4Pad);
    P.Err.resize(n + kP4Pad);
    P.Stale.resize(size_t(P4Chunks(P.W)) * size_t(P.H));
    // Rows are independent of each other, so where they run never changes a result.
    ParBands(&Team, P.H, [&](int y0, int y1) {
        PackRect(SourceBmp, P.Source, P.W, P.H, 0, y0, P.W, y1 + 1);
        PackRect(TempBmp, P.Temp, P.W, P.H, 0, y0, P.W, y1 + 1);
        PackDest(P, DestBmp, 0, y0, P.W, y1 + 1);
    });
}

inline int CountEqual(const uint32_t* t, int X0, int X1, uint32_t col) {
    int n = 0;
    for (int x = X0; x < X1; ++x) n += t[x] == col;
    return n;
}

// Eight words at once, the lanes from X1 on masked off: runs and box rows are a few dozen pixels,
// where a loop's one-by-one remainder would cost as much as its body. Built into each variant of
// the scoring (the baseline one takes two halves).
using TV8 = uint32_t __attribute__((vector_size(32)));
using TM8 = int32_t __attribute__((vector_size(32)));

constexpr TV8 kLane = {0, 1, 2, 3, 4, 5, 6, 7};

using TH8 = uint16_t __attribute__((vector_size(16)));

// Err3 of the source words [X0, X1) against the painting's words (Before, kept in the error plane
// e) and against one colour (After); each below 2^32 for any run shorter than 66051.
inline void SumErr8(const uint32_t* s, const uint16_t* e, int X0, int X1, int cb, int cg, int cr, uint32_t& Before,
                    uint32_t& After) {
    TV8 before = {}, after = {};
    for (int x = X0; x < X1; x += 8) {
        TV8 v;
        TH8 w;
        std::memcpy(&v, s + x, sizeof v);
        std::memcpy(&w, e + x, sizeof w);
        const TM8 s0 = TM8(v & 0xFFu), s1 = TM8((v >> 8) & 0xFFu), s2 = TM8(v >> 16);
        const TV8 live = TV8(kLane < uint32_t(X1 - x));
        const TM8 d0 = s0 - cb, d1 = s1 - cg, d2 = s2 - cr;
        after += (TV8(d0 * d0 + d1 * d1 + d2 * d2) / 3u) & live;
        before += __builtin_convertvector(w, TV8) & live;
    }
    for (int i = 0; i < 8; ++i) {
        Before += before[i];
        After += after[i];
    }
}

// The groups stop at the row's end W: the words after it are the next row's, which the working
// copy's next band may be writing meanwhile.
inline int CountEqual8(const uint32_t* t, int X0, int X1, int W, uint32_t col) {
    TV8 acc = {};
    int x = X0;
    for (; x < X1 && x + 8 <= W; x += 8) {
        TV8 v;
        std::memcpy(&v, t + x, sizeof v);
        acc += TV8(v == col) & TV8(kLane < uint32_t(X1 - x));
    }
    uint32_t n = 0;
    for (int i = 0; i < 8; ++i) n -= acc[i];
    return int(n) + CountEqual(t, x, X1, col);
}

}  // namespace

QL_AVX2_CLONES __attribute__((flatten)) void P4ScoreBand(const std::vector<TP4Cand>& Cands, int N, int RowLo,
                                                         int RowHi, TP4Planes& P, std::vector<TP4Part>& Parts,
                                                         int Base) {
    const int DW = P.W, cw = P4Chunks(DW);
    TQuadRuns runs;
    // The boxes lie anywhere in planes larger than the caches, a few cache lines a row: the rows of
    // a later candidate are asked for while this one is weighed.
    auto prefetch = [&](const TP4Cand& c) {
        if (c.maxx < c.minx) return;
        const int y0 = std::max({c.miny - 1, RowLo, 0}), y1 = std::min(c.maxy, RowHi - 1);
        const int x0 = std::max(c.minx - 1, 0);
        for (int y = y0; y <= y1; ++y) {
            const size_t o = size_t(y) * size_t(DW);
            __builtin_prefetch(P.Stale.data() + size_t(y) * size_t(cw) + size_t(x0 / kP4Chunk));
            for (int x = x0; x <= c.maxx + 15; x += 16) {
                const int xx = std::min(x, c.maxx);
                __builtin_prefetch(P.Temp.data() + o + xx);
                __builtin_prefetch(P.Source.data() + o + xx);
                __builtin_prefetch(P.Err.data() + o + xx);
            }
        }
    };
    constexpr int kAhead = 2;
    for (int i = 0; i < std::min(N, kAhead); ++i) prefetch(Cands[size_t(i)]);
    for (int i = 0; i < N; ++i) {
        const TP4Cand& c = Cands[size_t(i)];
        if (i + kAhead < N) prefetch(Cands[size_t(i + kAhead)]);
        // Inside the quad every pixel counts; elsewhere in the box only those that happen to hold
        // its colour already. Nothing is filled for the weighing.
        QuadRowRuns(c.P, DW, std::max(RowLo, 0), std::min(RowHi, P.H), runs);
        const uint32_t col = c.Col & 0xFFFFFFu;
        const int cb = int(c.Col & 0xFF), cg = int((c.Col >> 8) & 0xFF), cr = int((c.Col >> 16) & 0xFF);
        TP4Part part;
        const int y0 = std::max(c.miny, RowLo), y1 = std::min(c.maxy, RowHi - 1);
        for (int y = y0; y <= y1; ++y) {
            const uint32_t* t = P.Temp.data() + size_t(y) * size_t(DW);
            const uint32_t* s = P.Source.data() + size_t(y) * size_t(DW);
            const uint16_t* e = P.Err.data() + size_t(y) * size_t(DW);
            uint32_t before = 0, after = 0;  // a row's sums, below 2^32
            int cnt = 0;
            const bool inQuad = y >= runs.Y0 && y < runs.Y1;
            const int m = inQuad ? runs.Count(y) : 0;
            const int* r = inQuad ? runs.Row(y) : nullptr;
            // Pixels outside the quad count only where they hold the colour: Temp is read in the gaps
            // between the quad's runs alone, never under them.
            int x = c.minx;
            for (int k = 0; k <= m && x <= c.maxx; ++k) {
                const int gapEnd = k < m ? std::min(r[2 * k], c.maxx + 1) : c.maxx + 1;
                if (x < gapEnd && CountEqual8(t, x, gapEnd, DW, col) > 0)
                    for (int g = x; g < gapEnd; ++g)
                        if (t[g] == col) {
                            ++cnt;
                            before += e[g];
                            after += Err3w(s[g], cb, cg, cr);
                        }
                x = std::max(x, gapEnd);
                if (k == m) break;
                const int runEnd = std::min(r[2 * k + 1], c.maxx + 1);
                if (runEnd > x) {
                    SumErr8(s, e, x, runEnd, cb, cg, cr, before, after);
                    cnt += runEnd - x;
                    x = runEnd;
                }
            }
            part.Before += before;
            part.After += after;
            part.Cnt += cnt;
        }
        Parts[size_t(Base + i)] = part;
        const int ry0 = std::max({c.miny - 1, 0, RowLo});
        const int rx0 = std::max(c.minx - 1, 0);
        const bool restore = c.maxx >= rx0;
        // Only the stale chunks are put back: in the others Temp holds Dest's words already. A
        // chunk put back whole is Dest's; one the box cuts stays marked.
        if (restore)
            for (int y = ry0; y <= y1; ++y) {
                uint32_t* t = P.Temp.data() + size_t(y) * size_t(DW);
                const uint32_t* d = P.Dest.data() + size_t(y) * size_t(DW);
                uint8_t* f = P.Stale.data() + size_t(y) * size_t(cw);
                for (int k = rx0 / kP4Chunk; k <= c.maxx / kP4Chunk; ++k) {
                    if (!f[k]) continue;
                    const int a = std::max(rx0, k * kP4Chunk), b = std::min(c.maxx + 1, k * kP4Chunk + kP4Chunk);
                    std::memcpy(t + a, d + a, size_t(b - a) * 4);
                    f[k] = a > k * kP4Chunk || b < std::min(k * kP4Chunk + kP4Chunk, DW);
                }
            }
        // The quad's pixels outside the box keep the colour.
        auto fill = [&](uint32_t* row, uint8_t* f, int x0, int x1) {
            std::fill(row + x0, row + x1, col);
            std::fill(f + x0 / kP4Chunk, f + (x1 - 1) / kP4Chunk + 1, uint8_t(1));
        };
        for (int y = runs.Y0; y < runs.Y1; ++y) {
            uint32_t* row = P.Temp.data() + size_t(y) * size_t(DW);
            uint8_t* f = P.Stale.data() + size_t(y) * size_t(cw);
            const int* r = runs.Row(y);
            const bool inBox = restore && y >= ry0 && y <= y1;
            for (int k = 0; k < runs.Count(y); ++k) {
                const int x0 = r[2 * k], x1 = r[2 * k + 1];
                if (!inBox) {
                    fill(row, f, x0, x1);
                } else {
                    if (x0 < rx0) fill(row, f, x0, std::min(x1, rx0));
                    if (x1 > c.maxx + 1) fill(row, f, std::max(x0, c.maxx + 1), x1);
                }
            }
        }
    }
}

namespace {

// A trial's candidates with what their drawing read: the generator state where each starts, and the
// points it probed (probes a candidate, Probed of them read).
struct TP4Draw {
    std::vector<TP4Cand> Cands;
    std::vector<uint32_t> Start;
    std::vector<int> Probed;
    std::vector<TOPPoint> Probe;
    uint32_t End = 0;  // the state after the last
};

}  // namespace

void OldPainting4(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5,
                  const TOPProgress& Progress, const std::vector<TOPBrush>& Brushes, const TOPQuadSink& Sink) {
    LoadOldBrushes();
    std::vector<TOPBrush> knives;
    {
        const std::vector<TOPBrush>& all = BuiltinOldBrushes();
        const std::vector<TOPBrush> builtin(all.begin() + 1, all.begin() + std::min<size_t>(all.size(), 5));
        knives = UsableOPBrushes(Brushes, builtin);
    }
    const int W = Src.W, H = Src.H;
    int s = 7;
    TOPImage SourceBmp, DestBmp, Canvas, TempBmp;
    if (W / 7 < 4 || H / 7 < 4) {
        Dst = Src;
        return;
    }
    InitOPImage(SourceBmp, W / 7, H / 7);
    ResizeOPBilinear(Src, SourceBmp);
    InitOPImage(DestBmp, SourceBmp.W, SourceBmp.H);
    TOPRandom rng;
    rng.Seed = uint32_t(OPRandomSeed(1969));

    const int W0 = SourceBmp.W, H0 = SourceBmp.H;
    const double f = std::sqrt(49.0 * double(W0) * double(H0) / 275217.0);
    const int Iter = int(int64_t(std::floor(100 * f * (8 * V3 + 1))) / 100) + 1;
    int minL = V1 / s + 1, maxL = V2 / s + 1;
    if (minL > maxL) maxL = minL + 1;
    constexpr int kMinGain = 96;

    InitOPImage(TempBmp, W0 * 7 + 7, H0 * 7 + 7);
    InitOPImage(Canvas, W0 * 7 + 7, H0 * 7 + 7);
    FillOPImage(TempBmp, 255);
    FillOPImage(Canvas, 255);
    FillOPImage(DestBmp, 255);
    if (Progress) Progress(0, Canvas);

    TP4Draw cur, next[2];  // this trial's candidates; the next one's drawn ahead, [1] as after a stroke
    std::vector<TP4Part> parts;
    std::vector<int64_t> rowWork;  // a trial's work per row, as differences
    std::vector<int> bandEdge;
    TP4Planes planes;
    TOPTeam team;
    LoadPlanes(planes, SourceBmp, DestBmp, TempBmp, team);
    std::vector<uint8_t>().swap(SourceBmp.Px);  // the plane holds it from here on
    // A lone engine stamps on a thread of its own; after the images and brushes: it ends (waiting
    // for its job) before them.
    TOPAsync async;
    int sync = 1;
    // Else the last stroke's impression on the full-resolution canvas waits here: the team stamps it
    // in row bands (each row as the whole stamp gives it) alongside the next trial's weighing, which
    // never reads the canvas, so no thread of its own waits or competes with the team for a processor.
    struct TStamp {
        double X, Y, LSide, SSide, Angle;
        int R, G, B;
        const TOPBrush* Brush;
        int Pieces, Y0, Y1;  // the bands split rows [Y0, Y1), the first from 0, the last to the end
    };
    std::optional<TStamp> stamp;
    auto stampPiece = [&](int i) {
        const TStamp& t = *stamp;
        const int lo = i == 0 ? 0 : t.Y0 + int(int64_t(t.Y1 - t.Y0) * i / t.Pieces);
        const int hi = i + 1 == t.Pieces ? Canvas.H : t.Y0 + int(int64_t(t.Y1 - t.Y0) * (i + 1) / t.Pieces);
        StampBrush(t.X, t.Y, t.LSide, t.SSide, t.Angle, Canvas, t.R, t.G, t.B, *t.Brush, V4, lo, hi);
    };
    // The canvas with every stroke so far.
    auto stampNow = [&] {
        async.Wait();
        if (!stamp) return;
        team.Run(stamp->Pieces, stampPiece);
        stamp.reset();
    };

    for (int j = 0; j <= Iter; ++j) {
        if (s > 1) {
            const int s2 = (100 - j * 100 / Iter) / 20;
            if (s2 != s) {
                s = std::max(1, s2);
                InitOPImage(SourceBmp, W / s, H / s);
                ParBands(&team, TempBmp.H, [&](int y0, int y1) { ResizeOPBilinear(DestBmp, TempBmp, y0, y1 + 1); });
                InitOPImage(DestBmp, SourceBmp.W, SourceBmp.H);
                ParBands(&team, DestBmp.H, [&](int y0, int y1) { ResizeOPNearest(TempBmp, DestBmp, y0, y1 + 1); });
                ParBands(&team, SourceBmp.H, [&](int y0, int y1) { ResizeOPBilinear(Src, SourceBmp, y0, y1 + 1); });
                minL = V1 / s + 1;
                maxL = V2 / s + 1;
                if (minL > maxL) maxL = minL + 1;
                LoadPlanes(planes, SourceBmp, DestBmp, TempBmp, team);
                std::vector<uint8_t>().swap(SourceBmp.Px);
            }
        }
        const int DW = DestBmp.W, DH = DestBmp.H;
        const int trials = j * 15 / Iter + 1;
        const int N = j <= Iter / 4 ? V5 + 2 : 7 * V5 + 2;
        const int probes = j * 8 / Iter + 1;
        const int d = j < 3 * Iter / 10 ? 2 : j < 5 * Iter / 10 ? 16 : j < 7 * Iter / 10 ? 3 : j < 8 * Iter / 10 ? 12 : 5;
        // The probes land anywhere in planes larger than the caches: those of the next candidate
        // are asked for while this one probes, from a copy of the generator that assumes no early
        // stop (after one they are simply not used).
        const int draws = 2 + 2 * probes + (j < Iter / 4 ? 0 : 1) + 2;
        const TRandom::TJump toNext = TRandom::Jump(uint64_t(draws) + 2);
        // Candidate l of a trial, drawn on from r.
        auto drawOne = [&](TOPRandom& r, TP4Draw& t, int l) {
            TP4Cand& c = t.Cands[size_t(l)];
            t.Start[size_t(l)] = r.Seed;
            if (l + 1 < N) {
                TOPRandom ahead{toNext(r.Seed)};
                for (int q = 0; q < probes; ++q) {
                    const int qx = ahead.Rand(DW - 2) + 2;
                    const int qy = ahead.Rand(DH - 2) + 2;
                    __builtin_prefetch(planes.Err.data() + size_t(qy) * size_t(DW) + size_t(qx));
                }
            }
            int px = r.Rand(DW - 2) + 2;
            int py = r.Rand(DH - 2) + 2;
            int best = 0;
            TOPPoint* probe = t.Probe.data() + size_t(l) * size_t(probes);
            int q = 0;
            while (q < probes) {
                const int qx = r.Rand(DW - 2) + 2;
                const int qy = r.Rand(DH - 2) + 2;
                probe[q++] = {qx, qy};
                const int e = planes.Err[size_t(qy) * size_t(DW) + size_t(qx)];
                if (e > best) {
                    best = e;
                    px = qx;
                    py = qy;
                }
                if (best > 4800) break;
            }
            t.Probed[size_t(l)] = q;
            int L;
            if (j < Iter / 4) L = std::min(512, std::max(3 * maxL, std::max(DW, DH) / 10));
            else L = r.Rand((Iter - j) * maxL) / Iter + minL;
            const int ss = r.Rand(L) + L / d + 1;
            c.X = px;
            c.Y = py;
            c.lside = L;
            c.sside = ss;
            c.Angle = r.Rand(360);
        };
        // Candidates From..N-1 of a trial, drawn on from the generator state Seed.
        auto draw = [&](uint32_t Seed, TP4Draw& t, int From) {
            TOPRandom r{Seed};
            if (int(t.Cands.size()) < N) t.Cands.resize(size_t(N));
            t.Start.resize(size_t(N));
            t.Probed.resize(size_t(N));
            t.Probe.resize(size_t(N) * size_t(probes));
            for (int l = From; l < N; ++l) drawOne(r, t, l);
            t.End = r.Seed;
        };
        auto corners = [&](TP4Cand& c) {
            c.Col = planes.Source[size_t(c.Y) * size_t(DW) + size_t(c.X)];
            QuadCorners(c.X, c.Y, c.lside, c.sside, c.Angle, c.P, c.minx, c.miny, c.maxx, c.maxy);
            c.minx = std::max(c.minx, 0);
            c.miny = std::max(c.miny, 0);
            c.maxx = std::min(c.maxx, DW - 1);
            c.maxy = std::min(c.maxy, DH - 1);
        };
        // Waking the team costs more than a few dozen corners; every item writes only its own
        // candidates, so where they run never changes a result.
        auto cornersFrom = [&](std::vector<TP4Cand>& Cands, int From) {
            const int items = (N - From + 31) / 32;
            auto item = [&](int a) {
                CallOPPauseHook();
                for (int i = From + 32 * a; i < std::min(N, From + 32 * a + 32); ++i) corners(Cands[size_t(i)]);
            };
            if (N - From >= kTeamCorners) team.Run(items, item);
            else
                for (int a = 0; a < items; ++a) item(a);
        };
        bool drawn = false;  // cur holds this trial's candidates, drawn while the last was weighed
        for (int k = 0; k <= trials; ++k) {
            if (!drawn) {
                draw(rng.Seed, cur, 0);
                cornersFrom(cur.Cands, 0);
            }
            rng.Seed = cur.End;
            std::vector<TP4Cand>& cands = cur.Cands;
            int64_t area = 0;
            for (int i = 0; i < N; ++i) {
                const TP4Cand& c = cands[size_t(i)];
                area += int64_t(c.maxx - c.minx + 1) * int64_t(c.maxy - c.miny + 1);
            }
            const int bands =
                team.Size() == 1 ? 1 : int(std::clamp<int64_t>(area / kBandArea, 1, std::min(2 * team.Size(), DH)));
            if (int64_t(parts.size()) < int64_t(bands) * N) parts.resize(size_t(bands) * size_t(N));
            // Where the bands leave some of the team idle, two of it draw the next trial as it
            // will be if this one paints and if not (a stroke's brush takes one draw). A trial
            // reads only the generator, the picture's plane (never changed here) and the error
            // plane, which a stroke changes in its rectangle alone.
            const int ahead = k < trials && team.Size() > bands ? 2 : 0;
            if (bands > 1) {
                // The bands split the trial's box rows (each weighed by its width and a fixed cost),
                // wherever the candidates fell.
                rowWork.assign(size_t(DH) + 1, 0);
                for (int i = 0; i < N; ++i) {
                    const TP4Cand& c = cands[size_t(i)];
                    const int64_t w = c.maxx - c.minx + 2 + kRowCost;
                    rowWork[size_t(std::max(c.miny - 1, 0))] += w;
                    rowWork[size_t(c.maxy) + 1] -= w;
                }
                int64_t total = 0, row = 0;
                for (int y = 0; y < DH; ++y) total += row += rowWork[size_t(y)];
                bandEdge.assign(size_t(bands) + 1, DH);
                bandEdge[0] = 0;
                // The team takes the bands in order: they shrink along it, so the last to end are
                // small and the team ends about together, whatever a band's rows really cost.
                auto edge = [&](int b) { return int64_t(double(total) * (1 - std::pow(1 - double(b) / bands, 1.5))); };
                int64_t done = 0, next = edge(1);
                row = 0;
                for (int y = 0, b = 1; y < DH && b < bands; ++y) {
                    while (b < bands && done >= next) {
                        bandEdge[size_t(b++)] = y;
                        next = edge(b);
                    }
                    done += row += rowWork[size_t(y)];
                }
            }
            auto score = [&](int b) {
                if (bands == 1) P4ScoreBand(cands, N, 0, DH, planes, parts, 0);
                else P4ScoreBand(cands, N, bandEdge[size_t(b)], bandEdge[size_t(b) + 1], planes, parts, b * N);
            };
            const int pieces = stamp ? stamp->Pieces : 0;
            if (ahead == 0 && bands == 1 && pieces == 0) {
                score(0);
            } else {
                team.Run(ahead + bands + pieces, [&](int b) {
                    if (b >= ahead + bands) return stampPiece(b - ahead - bands);
                    if (b >= ahead) return score(b - ahead);
                    const bool paints = b == 1;
                    TOPRandom after{rng.Seed};
                    if (paints) after.Next();
                    draw(after.Seed, next[paints], 0);
                    for (int i = 0; i < N; ++i) corners(next[paints].Cands[size_t(i)]);
                });
                stamp.reset();
            }
            int winner = -1;
            int64_t bestGain = 0;
            for (int i = 0; i < N; ++i) {
                int64_t before = 0, after = 0, cnt = 1;
                for (int b = 0; b < bands; ++b) {
                    const TP4Part& p = parts[size_t(b * N + i)];
                    before += p.Before;
                    after += p.After;
                    cnt += p.Cnt;
                }
                const int64_t gain = before - after;
                if (gain > 0 && gain / cnt > kMinGain && (winner < 0 || gain > bestGain)) {
                    winner = i;
                    bestGain = gain;
                }
            }
            int fx0 = 0, fy0 = 0, fx1 = -1, fy1 = -1;  // the stroke's rectangle in the painting
            // The progress picture is taken where no stamp runs: after a stroke, before its own stamp
            // starts (so it shows the strokes before it), which spares waiting for that stamp.
            const bool report = Progress && k % 8 == 0;
            const int percent = std::min(99, j * 100 / Iter);
            if (winner >= 0) {
                const TP4Cand& c = cands[size_t(winner)];
                const TOPBrush& brush = knives[size_t(rng.Rand(int(knives.size())))];
                TQuad q;
                int bx0, by0, bx1, by1;
                QuadCorners(c.X, c.Y, c.lside, c.sside, c.Angle, q, bx0, by0, bx1, by1);
                const int R = int((c.Col >> 16) & 0xFF), G = int((c.Col >> 8) & 0xFF), B = int(c.Col & 0xFF);
                {
                    int qx0 = q[0].X, qx1 = q[0].X, qy0 = q[0].Y, qy1 = q[0].Y;
                    for (const TOPPoint& p : q) {
                        qx0 = std::min(qx0, p.X);
                        qx1 = std::max(qx1, p.X);
                        qy0 = std::min(qy0, p.Y);
                        qy1 = std::max(qy1, p.Y);
                    }
                    FillQuad(DestBmp, q, uint8_t(B), uint8_t(G), uint8_t(R));
                    PackDest(planes, DestBmp, qx0, qy0, qx1 + 1, qy1 + 1);
                    fx0 = qx0;
                    fy0 = qy0;
                    fx1 = qx1;
                    fy1 = qy1;
                }
                stampNow();
                if (report) Progress(percent, Canvas);
                // The trial canvas takes the full-resolution canvas there (TempBmp itself is only
                // read right after it is resampled whole).
                PackTemp(planes, Canvas, bx0 * s, by0 * s, bx1 * s + 1, by1 * s + 1);
                const double sx = double(c.X) * s, sy = double(c.Y) * s;
                const double sl = double(c.lside) * s, ss = double(c.sside) * s;
                if (team.Size() == 1) {
                    async.Start(StampJob(sx, sy, sl, ss, c.Angle, Canvas, R, G, B, brush, V4));
                } else {
                    const int rows = (by1 - by0 + 1) * s;
                    stamp = TStamp{sx, sy, sl, ss, c.Angle, R, G, B, &brush,
                                   std::clamp(rows / kStampRows, 1, kStampBands * team.Size()), by0 * s, (by1 + 1) * s};
                }
                if (Sink) EmitQuadRegion(Sink, sx, sy, sl, ss, c.Angle, c.Col);
            } else if (report) {
                stampNow();
                Progress(percent, Canvas);
            }
            // In the trial drawn ahead, a candidate that probed the stroke's rectangle is drawn
            // again; when it then reads another number of probes, so are all after it.
            drawn = ahead > 0;
            const bool painted = winner >= 0;
            if (drawn) std::swap(cur, next[painted]);
            if (drawn && painted) {
                for (int l = 0; l < N; ++l) {
                    const TOPPoint* probe = cur.Probe.data() + size_t(l) * size_t(probes);
                    const int probed = cur.Probed[size_t(l)];
                    bool hit = false;
                    for (int q = 0; q < probed; ++q)
                        hit |= probe[q].X >= fx0 && probe[q].X <= fx1 && probe[q].Y >= fy0 && probe[q].Y <= fy1;
                    if (!hit) continue;
                    TOPRandom r{cur.Start[size_t(l)]};
                    drawOne(r, cur, l);
                    corners(cur.Cands[size_t(l)]);
                    if (cur.Probed[size_t(l)] != probed) {
                        draw(r.Seed, cur, l + 1);
                        cornersFrom(cur.Cands, l + 1);
                        break;
                    }
                }
            }
        }
        if (j * 16 / Iter > sync) {
            ++sync;
            stampNow();
            ParBands(&team, DestBmp.H, [&](int y0, int y1) {
                ResizeOPBilinear(Canvas, DestBmp, y0, y1 + 1);
                PackDest(planes, DestBmp, 0, y0, DestBmp.W, y1 + 1);
            });
        }
    }
    stampNow();
    InitOPImage(Dst, W, H);
    for (int y = 0; y < H; ++y) std::memcpy(OPImageRow(Dst, y), OPImageRow(Canvas, y), size_t(W) * 3);
}
