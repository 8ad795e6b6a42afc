#include "effects/drawing/U_PencilSketch2.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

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
    Pts.clear();
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    if (dx > 2000 || dy > 2000) return;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy, x = x0, y = y0;
    for (;;) {
        Pts.push_back({x, y});
        if (x == x1 && y == y1) break;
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

namespace {

constexpr double kFlatAngle = 2.641592653589793;

// Grey of a drawing pixel: its green byte, 255 where it is transparent.
inline int Grey(uint32_t p) { return (p >> 24) == 0 ? 255 : int((p >> 8) & 255); }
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
// The direction field of one pixel in 8 bytes: a candidate reads it at its centre and its probe,
// and at 12 megapixels every read misses the caches. The half direction is (cos, sin) of the
// angle over 2 except on flat pixels, whose direction comes from the angle in double precision.
struct TField {
    float Angle;
    uint8_t Length;  // min(mag div 2500, 40)
    uint8_t Kind;    // 0 flat (mag 0), 1 weak (mag up to 3000), 2 edge
    uint16_t Pad;
};
// What the candidates read along their points, packed: target, grey of the drawing, source alpha
// at least 10.
inline uint32_t Hot(int target, int grey, bool opaque) { return uint32_t(target) | (uint32_t(grey) << 8) | (opaque ? 0x10000u : 0u); }
inline int HotTarget(uint32_t h) { return int(h & 255); }
inline int HotGrey(uint32_t h) { return int((h >> 8) & 255); }
inline bool HotOpaque(uint32_t h) { return (h & 0x10000u) != 0; }

uint32_t Tick() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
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

    TPlane<uint32_t> src(n);
    if (!Source->readPixels(src.data(), size_t(W) * 4, W, H, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Premul))
        std::fill(src.begin(), src.end(), 0u);
    auto srcA = [&](size_t i) { return int(src[i] >> 24); };

    bool transparent = false;
    for (size_t i = 0, m = std::min<size_t>(n, 2001); i < m; ++i)
        if (srcA(i) < 250) {
            transparent = true;
            break;
        }
    TPlane<uint32_t> dest(n);
    TPlane<uint8_t> target(n);
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * W, e = size_t(hi) * W; i < e; ++i) {
            const uint32_t p = src[i];
            const int a = int(p >> 24);
            dest[i] = (transparent && a < 10) ? 0u : 0xFFFFFFFFu;
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            target[i] = a <= 10 ? 255 : uint8_t((3 * r + 6 * g + b) / 10);
        }
    }, 16);

    // Direction field: the gradients and their angles in parallel, then the generator's draws
    // for the flat pixels in row order, so the field does not depend on the worker count.
    // Every element is written by the parallel pass: the border and flat pixels take the flat
    // direction there (their draws still come in the sequential pass).
    TPlane<TField> field(n);
    TPlane<uint8_t> darken(n);  // mag div 1800 for the edge darkening
    const TDir flat{std::cos(kFlatAngle) / 2, std::sin(kFlatAngle) / 2};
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
                        field[i].Angle = a;
                    }
                }
                field[i].Length = uint8_t(std::min(m / 2500, 40));
                field[i].Kind = m == 0 ? 0 : m <= 3000 ? 1 : 2;
                field[i].Pad = 0;
                darken[i] = uint8_t(std::min(m / 1800, 255));
                if (m == 0) field[i].Angle = float(kFlatAngle);
            }
        }
    }, 8);
    {
        const float a1 = 2.6415927f, a2 = 2.7415926f;
        for (int y = 1; y <= H - 2; ++y)
            for (int x = 1; x <= W - 2; ++x) {
                const size_t i = size_t(y) * W + x;
                if (field[i].Kind == 2) continue;
                const bool first = Random(100) > 50;
                if (field[i].Kind == 0) continue;  // flat: its draw is made, its direction stays
                field[i].Angle = first ? a1 : a2;
            }
    }

    TPlane<uint32_t> hot(n);
    ParallelForRange(0, H, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * W, e = size_t(hi) * W; i < e; ++i)
            hot[i] = Hot(target[i], Grey(dest[i]), srcA(i) >= 10);
    }, 16);
    const int maxi = Pencil6LastIteration(S, W, H, Preview);
    TRandom& rng = RunRandom();
    auto clampX = [W](int x) { return std::clamp(x, 0, W - 1); };
    auto clampY = [H](int y) { return std::clamp(y, 0, H - 1); };
    // The strokes change only the greys of opaque pixels, kept in the hot cells: the drawing is
    // the hot greys there and its first pixels elsewhere. It is made up from them by rows, for a
    // picture of the drawing so far and at the end.
    auto drawingRows = [&](uint8_t* out, size_t stride) {
        ParallelForRange(0, H, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                uint32_t* o = reinterpret_cast<uint32_t*>(out + size_t(y) * stride);
                for (size_t x = 0, i = size_t(y) * W; x < size_t(W); ++x, ++i)
                    o[x] = HotOpaque(hot[i]) ? OpaqueGrey(HotGrey(hot[i])) : dest[i];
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
    // stopped (a batch that stops early hands the generator back to just after its last one), and
    // their draws depend on the drawing only through the cells their tries read. So the candidates
    // drawn ahead of a batch's end are kept for the next batch rather than drawn again, unless a
    // stroke committed since changed a cell their tries read.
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
    // A candidate goes through three steps a candidate apart: its draws (and the fetch of its
    // probe's cell), its line (and the fetch of the line's cells), its weighing.
    constexpr uint64_t kAhead = 3, kRing = 4;
    TCandidate ring[kRing];
    for (TCandidate& cd : ring) cd.Pts.reserve(2001);
    std::vector<TPoint2i> best;
    best.reserve(2001);
    int pc = 0;
    // A try takes three draws and a candidate two more after its last try, so where the tries
    // start depends on the drawing; but a try starting at any one draw reads a cell known from
    // the generator alone. The cells of the tries that would start at each of the next draws are
    // fetched ahead, whichever of them are taken.
    constexpr int kDrawsAhead = 24;
    TRandom fetcher;  // the generator kDrawsAhead draws ahead of the one drawing
    auto fetchAhead = [&] {
        TRandom t = fetcher;
        fetcher.Next();
        const int x = Draw(t, W - 2) + 1, y = Draw(t, H - 2) + 1;
        const size_t at = size_t(y) * W + x;
        __builtin_prefetch(&hot[at]);
        __builtin_prefetch(&field[at]);
    };
    auto follow = [&](const TRandom& gen) {
        fetcher = gen;
        fetcher.Skip(kDrawsAhead);
    };
    auto draw = [&](TCandidate& cd, TRandom& gen, uint32_t committed) {
        auto next = [&](int n) {
            fetchAhead();
            return Draw(gen, n);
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
        cd.Tone = (HotTarget(hot[at]) + 2 * HotGrey(hot[at])) / 3;
        const TField& fc = field[at];
        int L = next(S.MaxLen / 2 - pc + 100) / 3;
        L += next(fc.Length) + S.MinLen + 3;
        L = std::min(L, S.MaxLen);
        cd.SeedAfter = gen.Seed();
        cd.X = x;
        cd.Y = y;
        cd.L = L;
        cd.Pc = pc;
        cd.DrawnAt = committed;
        cd.Angle = fc.Angle;
        cd.D = fc.Kind == 0 ? flat : TDir{std::cos(double(fc.Angle)) / 2, std::sin(double(fc.Angle)) / 2};
        const int px = clampX(x + RoundEven(L * cd.D.X)), py = clampY(y + RoundEven(L * cd.D.Y));
        cd.Probe = size_t(py) * W + px;
        __builtin_prefetch(&field[cd.Probe]);
    };
    auto line = [&](TCandidate& cd) {
        int L = cd.L;
        double dd = std::fabs(double(cd.Angle) - double(field[cd.Probe].Angle));
        if (dd > M_PI) dd = 2 * M_PI - dd;
        if (dd > 1.05) {
            L /= 3;
            if (L < 2) L = 1;
        }
        const int hx = RoundEven(L * cd.D.X), hy = RoundEven(L * cd.D.Y);
        Pencil6Line(clampX(cd.X - hx), clampY(cd.Y - hy), clampX(cd.X + hx), clampY(cd.Y + hy), cd.Pts);
        for (const TPoint2i& q : cd.Pts) __builtin_prefetch(&hot[size_t(q.Y) * W + q.X]);
    };
    uint64_t head = 0, top = 0;       // the first candidate not used, the first not drawn
    uint64_t lined = ~uint64_t(0);    // the candidate whose line is made
    uint32_t committed = 0;           // strokes committed
    TRandom gen = rng;                // the generator of the candidates ahead
    uint32_t usedSeed = rng.Seed();   // the generator after the last candidate used
    follow(gen);
    uint32_t t0 = Tick();
    for (int i = 0; i <= maxi; ++i) {
        CheckCancellation();
        if (!Preview && Tick() - t0 > 200) {
            t0 = Tick();
            // A copy of the drawing and the percentage go with the queued call, so the worker may
            // go on changing its own pixels.
            if (EffectHostExists()) {
                gfx::ImagePtr snap = drawingSoFar();
                const int pct = i * 100 / maxi + 1;
                if (snap) QueueOnUi([snap, pct] { PushFeedbackImage(snap, pct); });
            }
        }
        pc = i * 100 / maxi;
        const int batches = Pencil6Batches(i, maxi);
        const int B = Pencil6Candidates(i, maxi, S.Q) - 1;
        const int stopAt = B / 20 + 5;
        for (int b = 0; b < batches; ++b) {
            int64_t bestGain = 0;
            int bestTone = 0;
            int counter = 0;
            best.clear();
            for (int c = 0; c <= B; ++c) {
                const uint64_t k = head;
                if (top > k) {
                    // Drawn ahead: drawn again from here when the percentage has moved on or a
                    // stroke committed since changed a cell its tries read.
                    const TCandidate& was = ring[k % kRing];
                    if (was.Pc != pc || (was.DrawnAt < committed && changedSince(was.DrawnAt, committed, was.Tries))) {
                        top = k;
                        gen.SetSeed(usedSeed);
                        follow(gen);
                        if (lined != ~uint64_t(0) && lined >= k) lined = ~uint64_t(0);
                    }
                }
                for (; top < k + kAhead; ++top) draw(ring[top % kRing], gen, committed);
                TCandidate& cd = ring[k % kRing];
                if (lined != k) line(cd);
                line(ring[(k + 1) % kRing]);
                lined = k + 1;
                head = k + 1;
                usedSeed = cd.SeedAfter;
                if (cd.Pts.empty()) continue;
                const int N = int(cd.Pts.size()), mid = N / 2;
                // The trial pixels are computed from the drawing point by point: a trial buffer
                // reset at every point holds exactly these values.
                int64_t gain = 0;
                for (int q = 0; q < N; ++q) {
                    const uint32_t hj = hot[size_t(cd.Pts[q].Y) * W + cd.Pts[q].X];
                    const int grey = HotGrey(hj), t = HotTarget(hj);
                    int tg = grey;
                    if (HotOpaque(hj)) {
                        const int g = N == 1 ? 0 : std::clamp(std::abs(q - mid) * 384 / (N - 1), 0, 255);
                        tg = ((255 - g) * cd.Tone + g * grey) / 255;
                    }
                    gain += std::abs(tg - t) - std::abs(grey - t);
                }
                if (gain < bestGain) {
                    bestGain = gain;
                    bestTone = cd.Tone;
                    std::swap(best, cd.Pts);
                    counter = 0;
                }
                if (++counter >= stopAt) {
                    if (bestGain < 0) break;
                    counter = 0;
                }
            }
            if (bestGain < 0) {
                const int N = int(best.size()), mid = N / 2;
                ++committed;
                TBox& box = boxes[committed % kBoxes];
                box = {W, H, -1, -1};
                for (int k = 0; k < N; ++k) {
                    const size_t j = size_t(best[k].Y) * W + best[k].X;
                    if (!HotOpaque(hot[j])) continue;
                    const int f = N == 1 ? 64 : std::clamp(std::abs(k - mid) * 384 / (N - 1) + 64, 0, 255);
                    const int g = ((255 - f) * bestTone + f * HotGrey(hot[j])) / 255;
                    hot[j] = (hot[j] & ~0xFF00u) | (uint32_t(g) << 8);
                    box = {std::min(box.X0, best[k].X), std::min(box.Y0, best[k].Y), std::max(box.X1, best[k].X),
                           std::max(box.Y1, best[k].Y)};
                }
            }
        }
    }
    // The candidates drawn ahead are not used: the generator goes on from the last one used.
    rng.SetSeed(usedSeed);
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
    gfx::ImagePtr img = gfx::Image::CopyPixels(W, H, dest.data(), size_t(W) * 4);
    if (!img) throw std::bad_alloc();
    dest = {};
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
