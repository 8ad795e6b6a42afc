/*
 * Turns a picture into black and white ink. blackandwhiteInk makes a slightly blurred grey copy,
 * sets each pixel white or black against a threshold mixed from its 9 x 9 surroundings and a
 * global level, then adds black where a pixel is dark against its 5 x 5 surroundings.
 * BlackWhiteInkCleanPass flips stray pixels until few change, and a 3 x 3 majority filter follows
 * outside previews. The integer limits for all this come from BlackWhiteInkSettings, and the two
 * uniform functions are the same tests worked out for an area of one value.
 */
#include "effects/drawing/U_BlackWhiteInk.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <cmath>

using platform::RoundI;

// P1 lowers T from 192 at 0 to -63 at 100, and a lower T means more white. P2 raises the line
// limit K from -75 to 1200. P4 shifts the global level, with 50 as neutral.
TBlackWhiteInkSettings BlackWhiteInkSettings(int P1, int P2, int P3, int P4) {
    TBlackWhiteInkSettings s;
    s.T = 192 - RoundI(P1 * 2.55);
    s.K = (RoundI(P2 * 2.55) - 15) * 5;
    s.R3 = RoundI(P3 * 2.55);
    // Hi and Lo are limits for the weighted sums in BlackWhiteInkCleanPass, where all-white
    // surroundings give 175 * 255. P3 = 20 gives R3 = 51, so Hi = 8160 is 32 of the 175 parts and
    // Lo = 32640 is 128 of them.
    s.Hi = 160 * s.R3;
    s.Lo = 160 * (255 - s.R3);
    s.Offset = 2 * (P4 - 50);
    return s;
}

// With 81 equal values the threshold becomes (4 * v + G + T) / 6. For G = 200 and T = 192, v = 200
// gives t = 198 and white, v = 100 gives t = 132 and black. The integer divisions have to stay in
// step with the first pass of blackandwhiteInk.
bool BlackWhiteInkUniformWhite(int v, int G, const TBlackWhiteInkSettings& S) {
    const int t = ((81 * v - v) / 20 + G + S.T) / 6;
    return v > t;
}

// In a flat area the line value shrinks to 2 * v, so the test is 6 * v < K: at K = 1200 flat
// values under 200 turn black, at K = -75 none does.
bool BlackWhiteInkUniformLine(int v, const TBlackWhiteInkSettings& S) { return 3 * (31 * v - 25 * v - 4 * v) < S.K; }

namespace {

// Sums over 2 r + 1 columns around each pixel (columns clamped), one row.
template <class T>
void RowBoxSums(const uint8_t* row, int w, int r, T* out) {
    // T must hold (2 * r + 1) * 255; r = 4 gives 2295, which needs 16 bits. Clamping repeats the
    // edge pixel, so each sum has the same number of terms.
    for (int x = 0; x < w; ++x) {
        int s = 0;
        for (int d = -r; d <= r; ++d) s += row[std::clamp(x + d, 0, w - 1)];
        out[x] = T(s);
    }
}

}  // namespace

// Decisions read the copy taken at the start, so the result does not depend on row order or thread
// count. The returned number of flipped pixels tells the caller when to stop.
int64_t BlackWhiteInkCleanPass(std::vector<uint8_t>& out, int w, int h, int Hi, int Lo) {
    const size_t n = size_t(w) * size_t(h);
    // The weights 7 - |dx| - |dy| are half the sum of (7 - 2|dx|) and (7 - 2|dy|), so twice the
    // weighted sum comes from two one-dimensional sums per row. Values count as 0 or 1 here.
    const std::vector<uint8_t> copy = out;
    // Bytes are enough: the weights 1, 3, 5, 7, 5, 3, 1 add up to 25, and the plain count reaches
    // 7.
    TPlane<uint8_t> hw(n), hs(n);
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* r = copy.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                int a = 0, b = 0;
                for (int d = -3; d <= 3; ++d) {
                    const int v = r[std::clamp(x + d, 0, w - 1)] > 128;
                    a += (7 - 2 * std::abs(d)) * v;
                    b += v;
                }
                hw[size_t(y) * w + x] = uint8_t(a);
                hs[size_t(y) * w + x] = uint8_t(b);
            }
        }
    }, 8);
    std::atomic<int64_t> changed{0};
    const int hi2 = 2 * Hi, lo2 = 2 * Lo;
    ParallelForRange(0, h, [&](int lo, int hi) {
        int64_t c = 0;
        std::vector<int> acc(static_cast<size_t>(w));
        for (int y = lo; y < hi; ++y) {
            std::fill(acc.begin(), acc.end(), 0);
            for (int d = -3; d <= 3; ++d) {
                const size_t row = size_t(std::clamp(y + d, 0, h - 1)) * w;
                const int f = 7 - 2 * std::abs(d);
                const uint8_t* a = hw.data() + row;
                const uint8_t* b = hs.data() + row;
                // In all-white surroundings the seven rows add 7 * 25 from hw and 25 * 7 from hs,
                // 350 in all and twice the weight total of 175. The limits are doubled to match.
                for (int x = 0; x < w; ++x) acc[x] += a[x] + f * b[x];
            }
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const int twoV = 255 * acc[x];
                // Both limits are inclusive: a white pixel flips when too little white surrounds
                // it, a black one when enough does.
                if (copy[i] > 128) {
                    if (twoV <= hi2) {
                        out[i] = 0;
                        ++c;
                    }
                } else if (twoV >= lo2) {
                    out[i] = 255;
                    ++c;
                }
            }
        }
        changed += c;
    }, 8);
    return changed.load();
}

// P5 has no effect. Preview sends Dest along with the reports, allows 3 clean passes instead of 15
// and leaves out the majority filter. A null, empty or unreadable source returns before Dest is
// written.
void blackandwhiteInk(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                      bool Preview) {
    (void)P5;
    if (!Source) return;
    CheckCancellation();
    const int w = Source->width(), h = Source->height();
    if (w <= 0 || h <= 0) return;
    const TBlackWhiteInkSettings S = BlackWhiteInkSettings(P1, P2, P3, P4);
    const size_t n = size_t(w) * size_t(h);
    TPlane<uint32_t> src(n);
    if (!Source->readPixels(src.data(), size_t(w) * 4, w, h, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Premul))
        return;

    auto report = [&](int pct) {
        if (Preview) SafeUpdatePreview(Dest, pct);
        else SafeUpdateProgress(pct);
    };

    // Luma (transparent pixels white), then its 3 x 3 mean.
    TPlane<uint8_t> luma(n), blur(n);
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * w, e = size_t(hi) * w; i < e; ++i) {
            const uint32_t p = src[i];
            // The weights add up to 1000, so the result stays within a byte.
            luma[i] = (p >> 24) < 10 ? 255
                                     : uint8_t((299 * ((p >> 16) & 255) + 587 * ((p >> 8) & 255) + 114 * (p & 255)) / 1000);
        }
    }, 16);
    ParallelForRange(0, h, [&](int lo, int hi) {
        std::vector<uint16_t> hs(size_t(w) * 3);
        for (int y = lo; y < hi; ++y) {
            for (int d = -1; d <= 1; ++d)
                RowBoxSums(luma.data() + size_t(std::clamp(y + d, 0, h - 1)) * w, w, 1, hs.data() + size_t(d + 1) * w);
            for (int x = 0; x < w; ++x) blur[size_t(y) * w + x] = uint8_t((hs[x] + hs[size_t(w) + x] + hs[2 * size_t(w) + x]) / 9);
        }
    }, 8);
    luma = {};

    // Global level from up to 50 rows.
    int G;
    {
        // At h = 1080 the step is 21 and the last row read is 1029; with fewer than 50 rows each
        // one is read. cnt cannot be 0, since w and h are positive here.
        const int step = std::max(1, h / 50);
        uint64_t sum = 0, cnt = 0;
        for (int k = 0; k <= std::min(h - 1, 49); ++k) {
            const uint8_t* row = blur.data() + size_t(std::min(h - 1, k * step)) * w;
            for (int x = 0; x < w; ++x) sum += row[x];
            cnt += uint64_t(w);
        }
        G = int(sum / cnt) + S.Offset;
    }

    // Column sums of 9 and 5 blur values around each pixel (rows clamped), then the two passes.
    TPlane<uint16_t> h9(n), h5(n);
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            RowBoxSums(blur.data() + size_t(y) * w, w, 4, h9.data() + size_t(y) * w);
            RowBoxSums(blur.data() + size_t(y) * w, w, 2, h5.data() + size_t(y) * w);
        }
    }, 8);
    std::vector<uint8_t> out(n);  // 255 white, 0 black
    const int Y = std::max(1, h / 20);
    // Rows go in blocks between the reports; within a block they are independent.
    auto inBlocks = [&](int base, const std::function<void(int)>& rowFn) {
        // At h = 1080 a block has 54 rows, which makes 20 reports per pass. The base places the
        // first pass at 0 to 30 percent and the second at 30 to 60.
        for (int y0 = 0; y0 < h; y0 += Y) {
            CheckCancellation();
            report(RoundI(double(y0) / h * 30) + base);
            ParallelForRange(y0, std::min(h, y0 + Y), [&](int lo, int hi) {
                for (int y = lo; y < hi; ++y) rowFn(y);
            });
        }
    };
    const int GT = G + S.T;
    inBlocks(0, [&](int y) {
        const uint8_t* c = blur.data() + size_t(y) * w;
        uint8_t* o = out.data() + size_t(y) * w;
        const uint16_t* rows[9];
        for (int d = -4; d <= 4; ++d) rows[d + 4] = h9.data() + size_t(std::clamp(y + d, 0, h - 1)) * w;
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int k = 0; k < 9; ++k) s += rows[k][x];
            // Without c[x] the sum holds 80 values, and dividing by 20 gives four times their
            // mean.
            const int t = ((s - c[x]) / 20 + GT) / 6;
            o[x] = c[x] > t ? 255 : 0;
        }
    });
    inBlocks(30, [&](int y) {
        const uint8_t* c = blur.data() + size_t(y) * w;
        const uint8_t* below = blur.data() + size_t(std::min(y + 2, h - 1)) * w;
        uint8_t* o = out.data() + size_t(y) * w;
        const uint16_t* rows[5];
        for (int d = -2; d <= 2; ++d) rows[d + 2] = h5.data() + size_t(std::clamp(y + d, 0, h - 1)) * w;
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int k = 0; k < 5; ++k) s += rows[k][x];
            // This is 25 times the pixel less its 5 x 5 sum, plus 6 times the pixel, less 4 times
            // the one two rows below. The pass only adds black, so it must follow the first, which
            // writes the whole row.
            const int L = 31 * c[x] - s - 4 * below[x];
            if (3 * L < S.K) o[x] = 0;
        }
    });
    h9 = {};
    h5 = {};
    blur = {};

    // R3 = 0 has to skip the cleaning: a pass with Lo = 160 * 255 would still remove a lone black
    // dot, whose doubled sum of 336 * 255 is above the doubled limit of 320 * 255.
    if (S.R3 > 0 && !IsEffectCancelled()) {
        const int passes = Preview ? 3 : 15;
        for (int pass = 1; pass <= passes; ++pass) {
            CheckCancellation();
            // The flips of the last pass are kept; 10 or fewer only end the loop.
            if (BlackWhiteInkCleanPass(out, w, h, S.Hi, S.Lo) <= 10) break;
            report(RoundI(double(pass) / passes * 40) + 60);
        }
        if (!Preview) {
            // In place, in row order: pixels already updated count with their new value.
            for (int y = 0; y < h; ++y) {
                const int ya = std::max(y - 1, 0), yb = std::min(y + 1, h - 1);
                for (int x = 0; x < w; ++x) {
                    const int xa = std::max(x - 1, 0), xb = std::min(x + 1, w - 1);
                    // At the borders clamped pixels count more than once. A corner pixel counts
                    // itself 4 times, so when it alone is dark it stays below 5 and turns white.
                    // Splitting these rows over threads would change the result, as each pixel
                    // reads neighbours already updated.
                    int dark = 0;
                    for (int yy : {ya, y, yb})
                        for (int xx : {xa, x, xb}) dark += out[size_t(yy) * w + xx] < 128;
                    out[size_t(y) * w + x] = dark >= 5 ? 0 : 255;
                }
            }
        }
    }

    // Transparent source pixels end transparent (0 in premultiplied pixels).
    TPlane<uint32_t> px(n);
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * w, e = size_t(hi) * w; i < e; ++i)
            px[i] = (src[i] >> 24) < 10 ? 0u : (out[i] ? 0xFFFFFFFFu : 0xFF000000u);
    }, 16);
    // The clear leaves any part of Dest beyond w x h transparent, and it is flushed before the
    // pixels are written over it.
    Dest.canvas().clear(gfx::kTransparent);
    Dest.canvas().flush();
    Dest.writePixels(px.data(), size_t(w) * 4, w, h, 0, 0);
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    } else {
        SafeUpdateProgress(100);
        if (EffectHostExists()) QueueOnUi([] { EffectHost().UpdateProgressBar(101); });
    }
}
