/*
 * Paints the source as flat, irregular patches of colour with paper grain, each grown outwards
 * from a random pixel over pixels of similar colour. The source is first smoothed into a working
 * copy, which supplies the colours for growing, averaging and edge finding. A byte of state per
 * pixel links the stages: it limits growth to solid, unpainted pixels and later tells the
 * finishing passes what to touch. Regions grow one after another on a single thread, while the
 * other pixel passes mostly run in parallel by rows. The result builds up on a separate canvas and
 * reaches Dest only at the end, so a cancelled run leaves Dest unwritten.
 */
#include "effects/painting/U_Watercolor2.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Turns the slider values into the numbers the run uses. P4 = 100 gives an edge factor of 2 and a
// darkening cap of 130. P5 = 50 gives step 0 and factor 1.0, which leaves colours alone, and P5 =
// 75 gives step 50 and factor 1.5.
TRegionGrowingSettings RegionGrowingSettings(int P1, int P2, int P3, int P4, int P5) {
    TRegionGrowingSettings s;
    s.CoverageLimit = platform::RoundI(1.4 * P1);
    s.Threshold = P2;
    s.Bright = platform::RoundI(P3 * 2.55);
    s.EdgeFactor = float(P4) / 50.0f;
    s.EdgeMax = platform::RoundI(double(s.EdgeFactor * 65.0f));
    s.SaturationStep = 2 * P5 - 100;
    s.Saturation = float(s.SaturationStep) / 100.0f + 1.0f;
    return s;
}

namespace {

// Per-pixel state: the mark of the current attempt in the low two bits, then solid and painted.
constexpr uint8_t kMarkMask = 3;
// Pixels with alpha of at least 128. Only these can seed, join or be filled by a region.
constexpr uint8_t kSolid = 4;
// Set once and kept for the rest of the run, unlike the mark, which is wiped after each attempt.
constexpr uint8_t kPainted = 8;

// The paper wraps at 1023 columns and 767 rows: its last column and row are never used.
constexpr int kGrainW = 1023;
constexpr int kGrainH = 767;

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

// Bytes of a pixel. Colours never exceed the alpha, so the surface stays validly premultiplied
// where the source is translucent.
inline uint32_t Pack(int r, int g, int b, int a) {
    // Nothing is masked here, so each argument must already be within 0 to 255; a larger or
    // negative value would spill into the neighbouring channels.
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Skips zero-filling because each array is written in full before it is read. A failed allocation
// gives null instead of an exception, which Allocate checks.
template <class T>
std::unique_ptr<T[]> Uninit(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

class TRegionGrowingRun {
public:
    TRegionGrowingRun(int w, int h, bool preview, const TRegionGrowingSettings& s, int p2)
        : w_(w), h_(h), n_(size_t(w) * size_t(h)), preview_(preview), s_(s), p2_(p2) {}

    // The arrays hold garbage at first: ReadAlpha must run before PreSmooth and ResetState, which
    // both read the alpha map, and all three must run before GrowRegions.
    bool Allocate() {
        alpha_ = Uninit<uint8_t>(n_);
        src_ = Uninit<uint32_t>(n_);
        state_ = Uninit<uint8_t>(n_);
        return alpha_ && src_ && state_;
    }

    // Alpha map and the translucency flag.
    bool ReadAlpha(const gfx::Image& img) {
        bool translucent = false;
        for (int y = 0; y < h_; ++y) {
            const uint8_t* row = img.row(y);
            uint8_t* a = alpha_.get() + size_t(y) * w_;
            for (int x = 0; x < w_; ++x) {
                a[x] = row[size_t(x) * 4 + 3];
                translucent |= a[x] != 255;
            }
        }
        return translucent;
    }

    // 5 x 5 mean of the solid neighbours within L1 distance 35 of the centre; translucent pixels
    // are copied. Rows are independent, so any split gives the same array.
    void PreSmooth(const gfx::Image& img) {
        const int w = w_, h = h_;
        const uint8_t* A = alpha_.get();
        ParallelFor(0, h, [&](int y) {
            WaitWhilePaused();
            uint32_t* out = src_.get() + size_t(y) * w;
            const uint32_t* rows[5];
            int y0 = std::max(0, y - 2), y1 = std::min(h - 1, y + 2);
            for (int yy = y0; yy <= y1; ++yy) rows[yy - y0] = reinterpret_cast<const uint32_t*>(img.row(yy));
            const uint32_t* crow = reinterpret_cast<const uint32_t*>(img.row(y));
            for (int x = 0; x < w; ++x) {
                const uint32_t c = crow[x];
                // A pixel that is not solid keeps its own colour and, by the same limit below,
                // never bleeds into the mean of a solid neighbour.
                if (A[size_t(y) * w + x] < 128) {
                    out[x] = c;
                    continue;
                }
                const int cr = Cr(c), cg = Cg(c), cb = Cb(c);
                int sr = 0, sg = 0, sb = 0, cnt = 0;
                const int x0 = std::max(0, x - 2), x1 = std::min(w - 1, x + 2);
                for (int yy = y0; yy <= y1; ++yy) {
                    const uint32_t* r = rows[yy - y0];
                    const uint8_t* ar = A + size_t(yy) * w;
                    for (int xx = x0; xx <= x1; ++xx) {
                        if (ar[xx] < 128) continue;
                        const uint32_t p = r[xx];
                        const int pr = Cr(p), pg = Cg(p), pb = Cb(p);
                        // Neighbours across a strong colour step are left out, so edges stay sharp
                        // while noise is averaged. A difference of (10, 10, 15) sums to 35 and
                        // still counts; (10, 10, 16) does not.
                        if (std::abs(pr - cr) + std::abs(pg - cg) + std::abs(pb - cb) > 35) continue;
                        sr += pr;
                        sg += pg;
                        sb += pb;
                        ++cnt;
                    }
                }
                // The count cannot be zero: the centre is solid and at distance 0 from itself, so
                // it is always included. Alpha is passed through unchanged.
                out[x] = Pack(sr / cnt, sg / cnt, sb / cnt, int(c >> 24));
            }
        });
    }

    // The grain of every paper position, row-major, 0 without the paper picture.
    void BuildGrain(const TPaperTable& paper) {
        // Filled with zeros before the check, so painting can index the grain even when no paper
        // was loaded. Otherwise values below the paper's mean lighten and values above it darken:
        // a mean of 200 and a paper value of 180 give 20 * 75 / 255 = 5.
        grain_.assign(size_t(kGrainW) * kGrainH, 0);
        if (!paper.PaperTableLoaded) return;
        for (int y = 0; y < kGrainH; ++y)
            for (int x = 0; x < kGrainW; ++x)
                grain_[size_t(y) * kGrainW + x] = int8_t((paper.PaperTableMean - paper.At(x, y)) * 75 / 255);
    }

    // Caches the raw pixel address for Row. It has to be called again after anything that may have
    // taken a snapshot of the surface, or Row would write to the old pixels.
    void BindSurface(gfx::Surface& surf) {
        base_ = surf.pixels();
        rb_ = surf.rowBytes();
    }
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * rb_); }

    void ResetState() {
        const uint8_t* A = alpha_.get();
        ParallelFor(0, h_, [&](int y) {
            const size_t o = size_t(y) * w_;
            for (int x = 0; x < w_; ++x) state_[o + x] = A[o + x] >= 128 ? kSolid : 0;
        });
    }

    // The region loop; answers normally when it ends, raises EAbort when cancelled.
    void GrowRegions(gfx::Surface& work) {
        TRandom& rng = RunRandom();
        const int w = w_, h = h_;
        const int64_t attempts = int64_t(w + h) * 100;
        // One 140th of the picture, the unit in which painted area is compared with CoverageLimit;
        // at least 1 so that tiny pictures do not divide by zero.
        const int64_t divisor = std::max<int64_t>(1, int64_t(n_) / 140);
        // Sets how fast the tolerance loosens with the attempt number. With P2 = 31, attempt 1024
        // adds 32 * 1024 / 32 = 1024 in a preview but only 64 in a full run, so a preview covers
        // the canvas in far fewer attempts.
        const int D = preview_ ? 32 : 512;
        const int P2 = p2_;
        uint8_t* S = state_.get();
        const uint32_t* src = src_.get();
        uint32_t lastPicture = EffectTick();
        bool pictureShown = false;
        for (int64_t n = 0; n <= attempts; ++n) {
            CheckCancellation();
            if (n % 256 == 0) {
                // Held at 84 because the caller reports 85 once the loop is over.
                const int p = int(std::min<int64_t>(84, painted_ * 85 / std::max<int64_t>(1, int64_t(n_))));
                if (preview_) {
                    SafeUpdatePreview(work, p);
                } else {
                    SafeUpdateProgress(p);
                    // A picture of a large canvas costs a copy of it; at most five a second.
                    const uint32_t now = EffectTick();
                    if (EffectHostExists() && (!pictureShown || now - lastPicture >= 200)) {
                        work.canvas().flush();
                        ShowPaintingFeedback(work.snapshot(), -1);
                        lastPicture = now;
                        pictureShown = true;
                    }
                }
                // A snapshot moves the pixels on the next write.
                BindSurface(work);
            }

            int sx = 0, sy = 0;
            bool found = false;
            // Up to 501 random draws for a solid, unpainted pixel that is not nearly white.
            // Near-white pixels cannot start a region, though a region may still grow over them.
            // If every draw misses, little is left to paint and the whole loop ends.
            for (int t = 0; t <= 500; ++t) {
                sx = rng.Int(w);
                sy = rng.Int(h);
                const size_t i = size_t(sy) * w + sx;
                const uint8_t st = S[i];
                if (!(st & kSolid) || (st & kPainted)) continue;
                const uint32_t c = src[i];
                if (Cr(c) < 250 || Cg(c) < 250 || Cb(c) < 250) {
                    found = true;
                    break;
                }
            }
            if (!found) break;
            // For 1400 x 1000 pixels the divisor is 10000. P1 = 50 gives a limit of 70, so the
            // loop stops once 710000 pixels are painted, about half the picture.
            if (painted_ / divisor > s_.CoverageLimit) break;

            const int seed = sy * w + sx;
            const uint32_t sc = src[seed];
            const int Rs = Cr(sc), Gs = Cg(sc), Bs = Cb(sc);
            ring_.clear();
            // The seed is marked by hand because the rings start at radius 1 and never visit it.
            S[seed] = (S[seed] & ~kMarkMask) | 1;
            ring_.push_back(seed);

            // Distance to the farthest border; beyond it no side of the square ring would lie
            // inside the picture.
            const int maxR = std::max({sx, w - sx - 1, sy, h - sy - 1});
            int lastRadius = 0;
            const int64_t growth = (int64_t(P2 + 1) * n) / D;
            for (int r = 1; r <= maxR; ++r) {
                lastRadius = r;
                // The tolerance tightens as the ring moves away from the seed, down to an eighth
                // of P2, and loosens with the attempts. With P2 = 40 and no growth yet it is 40 at
                // radius 1 and 6 from radius 35 on. The added 1 lets exact matches pass the strict
                // comparison below even when P2 is 0.
                const int64_t T = std::max(P2 / 8, P2 - r) + 1 + growth;
                const int tol = int(std::min<int64_t>(T, INT_MAX));
                // Tests one ring pixel against the seed colour, collects it if it matches, and
                // tracks the longest unbroken run along the side. Collected pixels need not touch
                // each other; ConnectedPart sorts that out later.
                auto visit = [&](int idx, int& run, int& longest) {
                    const uint8_t st = S[idx];
                    if (!(st & kSolid)) {
                        run = 0;
                        return;
                    }
                    // Painted pixels neither extend nor break a run, so growth can carry on past
                    // an earlier patch.
                    if (st & kPainted) return;
                    const uint32_t c = src[idx];
                    if (std::abs(Cr(c) - Rs) + std::abs(Cg(c) - Gs) + std::abs(Cb(c) - Bs) < tol) {
                        // A corner belongs to two sides of the ring and is visited twice. It
                        // counts in both runs, but the mark keeps it from entering the list twice.
                        if (!(st & kMarkMask)) {
                            S[idx] = st | 1;
                            ring_.push_back(idx);
                        }
                        if (++run > longest) longest = run;
                    } else {
                        run = 0;
                    }
                };
                const int x0 = std::max(0, sx - r), x1 = std::min(w - 1, sx + r);
                const int y0 = std::max(0, sy - r), y1 = std::min(h - 1, sy + r);
                int total = 0;
                // Each of the four sides is skipped when it lies outside the picture and clipped
                // when it partly does, so a seed near a border has fewer pixels to keep its growth
                // alive.
                if (sy - r >= 0) {
                    int run = 0, longest = 0;
                    const int o = (sy - r) * w;
                    for (int x = x0; x <= x1; ++x) visit(o + x, run, longest);
                    total += longest;
                }
                if (sy + r < h) {
                    int run = 0, longest = 0;
                    const int o = (sy + r) * w;
                    for (int x = x0; x <= x1; ++x) visit(o + x, run, longest);
                    total += longest;
                }
                if (sx - r >= 0) {
                    int run = 0, longest = 0;
                    for (int y = y0; y <= y1; ++y) visit(y * w + sx - r, run, longest);
                    total += longest;
                }
                if (sx + r < w) {
                    int run = 0, longest = 0;
                    for (int y = y0; y <= y1; ++y) visit(y * w + sx + r, run, longest);
                    total += longest;
                }
                // Growth ends when the longest runs of the four sides together are too short: 4
                // matching pixels suffice up to radius 19, 11 are needed from radius 20.
                if (r < 20 ? total <= 3 : total <= 10) break;
            }

            // The radius counts the ring that stopped the growth, so 8 means that rings 1 to 7 all
            // held. Smaller attempts paint nothing but still use up an attempt and so loosen the
            // next ones. ConnectedPart has to run first, since it fills the list that PaintPart
            // paints.
            if (lastRadius >= 8 && ConnectedPart(seed) >= 4) PaintPart(sx, sy, rng);
            // Clears marks 1 and 2 alike, because the connected part is a subset of this list. It
            // must come after PaintPart, whose hole search still reads mark 2; a mark left behind
            // would keep the pixel out of later regions.
            for (int idx : ring_) S[idx] &= ~kMarkMask;
        }
    }

    // Breadth-first over 4-neighbours marked 1 (up, down, left, right); answers the part's size.
    size_t ConnectedPart(int seed) {
        uint8_t* S = state_.get();
        const int w = w_, h = h_;
        part_.clear();
        S[seed] = (S[seed] & ~kMarkMask) | 2;
        part_.push_back(seed);
        // The list is its own queue: it grows while being read, so it is walked by index, as an
        // iterator would not survive a reallocation. Each pixel gets mark 2 when it is queued,
        // which keeps it from being queued again.
        for (size_t q = 0; q < part_.size(); ++q) {
            const int i = part_[q];
            const int x = i % w, y = i / w;
            auto take = [&](int j) {
                if ((S[j] & kMarkMask) == 1) {
                    S[j] = (S[j] & ~kMarkMask) | 2;
                    part_.push_back(j);
                }
            };
            if (y > 0) take(i - w);
            if (y < h - 1) take(i + w);
            if (x > 0) take(i - 1);
            if (x < w - 1) take(i + 1);
        }
        return part_.size();
    }

    // Gives the whole part its mean source colour, shifted by one random shade, plus the grain of
    // each pixel. It then closes small gaps, using the bounding box gathered along with the sums.
    void PaintPart(int sx, int sy, TRandom& rng) {
        uint8_t* S = state_.get();
        const uint32_t* src = src_.get();
        const int w = w_;
        // 64 bits, since a large region at up to 255 per pixel can exceed an int.
        int64_t sr = 0, sg = 0, sb = 0;
        int minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
        for (int i : part_) {
            const uint32_t c = src[i];
            sr += Cr(c);
            sg += Cg(c);
            sb += Cb(c);
            const int x = i % w, y = i / w;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        const int64_t cnt = int64_t(part_.size());
        const int shade = rng.Int(24) - 8;
        const int R1 = Clamp(int(sr / cnt) + shade, 254);
        const int G1 = Clamp(int(sg / cnt) + shade, 254);
        const int B1 = Clamp(int(sb / cnt) + shade, 254);
        // Shifts the paper by the seed position and the region's red value, so that patches do not
        // all show the same continuous sheet. The terms are never negative, so the remainders
        // below are valid indices.
        const int gx0 = sx + R1, gy0 = sy + R1;
        auto paint = [&](int x, int y) {
            const int g = grain_[size_t((gy0 + y) % kGrainH) * kGrainW + size_t((gx0 + x) % kGrainW)];
            const size_t i = size_t(y) * w + x;
            const int a = alpha_[i];
            // The cap keeps colours from exceeding alpha: at alpha 200, a mean of 180 with grain
            // 30 is stored as 200, not 210.
            const int lim = std::min(254, a);
            Row(y)[x] = Pack(Clamp(R1 + g, lim), Clamp(G1 + g, lim), Clamp(B1 + g, lim), a);
            S[i] |= kPainted;
            // Counts each pixel once, because both callers of this lambda pass only unpainted
            // pixels. The coverage limit and the progress figure depend on that.
            ++painted_;
        };
        for (int i : part_) paint(i % w, i / w);

        // Holes: solid, unpainted pixels with at least 8 of the part in their 5 x 5 neighbourhood.
        // Column counts of the part over five rows, slid down the box, then summed across five
        // columns.
        if (maxX - minX < 4 || maxY - minY < 4) return;
        const int bw = maxX - minX + 1;
        colCount_.assign(size_t(bw), 0);
        auto addRow = [&](int y, int d) {
            const uint8_t* s = S + size_t(y) * w + minX;
            for (int x = 0; x < bw; ++x) colCount_[size_t(x)] += ((s[x] & kMarkMask) == 2) ? d : 0;
        };
        // Loads four rows; the loop adds the fifth before testing and drops the oldest afterwards.
        // With minY = 10, rows 10 to 13 are loaded, row 12 is tested against rows 10 to 14, then
        // row 10 is removed.
        for (int y = minY; y < minY + 4; ++y) addRow(y, 1);
        for (int py = minY + 2; py <= maxY - 2; ++py) {
            addRow(py + 2, 1);
            const uint8_t* s = S + size_t(py) * w;
            // The same scheme sideways: four columns are summed up front and the fifth joins
            // inside the loop. The box is at least 5 wide here, so these entries exist.
            int sum = colCount_[0] + colCount_[1] + colCount_[2] + colCount_[3];
            for (int px = minX + 2; px <= maxX - 2; ++px) {
                sum += colCount_[size_t(px + 2 - minX)];
                const uint8_t st = s[px];
                // Painting a hole leaves its mark alone, so filled pixels do not count towards
                // their neighbours and the result does not depend on the scan order.
                if (sum >= 8 && (st & kSolid) && !(st & kPainted)) paint(px, py);
                sum -= colCount_[size_t(px - 2 - minX)];
            }
            addRow(py - 2, -1);
        }
    }

    // Empty canvas: every solid pixel no region reached shows the smoothed source with grain.
    void FillUnpainted() {
        ParallelFor(0, h_, [&](int y) {
            WaitWhilePaused();
            uint32_t* row = Row(y);
            const size_t o = size_t(y) * w_;
            const int8_t* grow = grain_.data() + size_t(y % kGrainH) * kGrainW;
            for (int x = 0; x < w_; ++x) {
                const uint8_t st = state_[o + x];
                if (!(st & kSolid) || (st & kPainted)) continue;
                const uint32_t c = src_[o + x];
                const int g = grow[x % kGrainW];
                const int a = alpha_[o + x];
                const int lim = std::min(254, a);
                row[x] = Pack(Clamp(Cr(c) + g, lim), Clamp(Cg(c) + g, lim), Clamp(Cb(c) + g, lim), a);
            }
        });
    }

    // Pixels the finishing steps change: painted ones, or all when the canvas started empty.
    template <class F>
    void ForFinishPixels(bool doClear, F&& f) {
        ParallelFor(0, h_, [&](int y) {
            WaitWhilePaused();
            uint32_t* row = Row(y);
            const uint8_t* st = state_.get() + size_t(y) * w_;
            for (int x = 0; x < w_; ++x) {
                const uint32_t p = row[x];
                const int a = int(p >> 24);
                if (a < 10 || (!doClear && !(st[x] & kPainted))) continue;
                row[x] = f(p, a);
            }
        });
    }

    void Brighten(bool doClear) {
        // Adds the same amount to all three channels: P3 = 100 gives 255 - 127 = 128, P3 = 0 gives
        // -127. Clamping to alpha keeps the pixel premultiplied.
        const int d = s_.Bright - 127;
        ForFinishPixels(doClear, [d](uint32_t p, int a) {
            return Pack(Clamp(Cr(p) + d, a), Clamp(Cg(p) + d, a), Clamp(Cb(p) + d, a), a);
        });
    }

    // Works in two passes: the first builds an edge map from the smoothed source, the second
    // darkens the canvas. The second pass reads neighbouring rows of the map, so the first must be
    // complete before it starts.
    void DarkenEdges(bool doClear) {
        const int w = w_, h = h_;
        // Zero-filled because the border pixels are never computed, yet the second pass reads them
        // as neighbours.
        edge_.assign(n_, 0);
        const uint8_t* A = alpha_.get();
        const uint32_t* src = src_.get();
        const int emax = s_.EdgeMax;
        ParallelFor(1, h - 1, [&](int y) {
            WaitWhilePaused();
            for (int x = 1; x < w - 1; ++x) {
                const size_t i = size_t(y) * w + x;
                // Skips pixels beside a non-solid one, so the outline of a transparent area is not
                // drawn as an edge.
                if (A[i] < 128 || A[i - 1] < 128 || A[i + 1] < 128 || A[i - w] < 128 || A[i + w] < 128) continue;
                const uint32_t tl = src[i - w - 1], tc = src[i - w], tr = src[i - w + 1];
                const uint32_t ml = src[i - 1], mr = src[i + 1];
                const uint32_t bl = src[i + w - 1], bc = src[i + w], br = src[i + w + 1];
                int mag = 0;
                for (int sh = 0; sh <= 16; sh += 8) {
                    auto c = [sh](uint32_t p) { return int((p >> sh) & 255); };
                    const int gx = (c(tr) + 2 * c(mr) + c(br)) - (c(tl) + 2 * c(ml) + c(bl));
                    const int gy = (c(bl) + 2 * c(bc) + c(br)) - (c(tl) + 2 * c(tc) + c(tr));
                    mag += std::abs(gx) + std::abs(gy);
                }
                // Averages the horizontal and vertical Sobel responses of the three channels, six
                // values in all.
                mag /= 6;
                const uint32_t p = src[i];
                const int lum = (Cr(p) + Cg(p) + Cb(p)) / 3;
                // Edges count more in dark areas and less in bright ones. A magnitude of 60 at
                // brightness 228 gives 60 * 128 / 256 = 30; at brightness 100 it stays 60. The cap
                // applies last.
                edge_[i] = uint8_t(std::min(emax, mag * (356 - lum) / 256));
            }
        });
        const uint8_t* E = edge_.data();
        const uint8_t* S = state_.get();
        ParallelFor(1, h - 1, [&](int y) {
            WaitWhilePaused();
            uint32_t* row = Row(y);
            for (int x = 1; x < w - 1; ++x) {
                const size_t i = size_t(y) * w + x;
                const int e = E[i];
                if (e < 8 || (!doClear && !(S[i] & kPainted))) continue;
                // Of the eight neighbours at least three must also be edges, so isolated specks
                // are not darkened.
                const int strong = (E[i - w - 1] >= 8) + (E[i - w] >= 8) + (E[i - w + 1] >= 8) + (E[i - 1] >= 8) +
                                   (E[i + 1] >= 8) + (E[i + w - 1] >= 8) + (E[i + w] >= 8) + (E[i + w + 1] >= 8);
                if (strong < 3) continue;
                const uint32_t p = row[x];
                // Subtracting can only lower a channel, so no clamp to alpha is needed, only one
                // at zero.
                row[x] = Pack(std::max(0, Cr(p) - e), std::max(0, Cg(p) - e), std::max(0, Cb(p) - e), int(p >> 24));
            }
        });
    }

    void Saturate(bool doClear) {
        const float k = s_.Saturation;
        ForFinishPixels(doClear, [k](uint32_t p, int a) {
            const int r = Cr(p), g = Cg(p), b = Cb(p);
            // Each channel moves away from or towards this brightness. With brightness 100 and
            // factor 1.5, a channel of 140 becomes 160; factor 0 turns all three into the same
            // grey.
            const float Y = float(0.299 * r + 0.587 * g + 0.114 * b);
            auto ch = [&](int c) { return Clamp(platform::RoundI(double(Y + (float(c) - Y) * k)), a); };
            return Pack(ch(r), ch(g), ch(b), a);
        });
    }

private:
    const int w_, h_;
    const size_t n_;
    const bool preview_;
    const TRegionGrowingSettings s_;
    const int p2_;
    std::unique_ptr<uint8_t[]> alpha_;
    std::unique_ptr<uint32_t[]> src_;
    std::unique_ptr<uint8_t[]> state_;
    std::vector<int8_t> grain_;
    std::vector<uint8_t> edge_;
    // Members rather than locals so that their memory is reused from one attempt to the next.
    std::vector<int> ring_, part_, colCount_;
    uint8_t* base_ = nullptr;
    size_t rb_ = 0;
    int64_t painted_ = 0;
};

}  // namespace

void RegionGrowing(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                   bool Preview) {
    if (!Source) return;
    CheckCancellation();
    const TPaperTable& paper = LoadWatercolorPaperTable();
    const TRegionGrowingSettings s = RegionGrowingSettings(P1, P2, P3, P4, P5);

    const int w = Source->width(), h = Source->height();
    // These early returns leave Dest as it was.
    if (w < 4 || h < 4 || !Source->pixels()) return;
    // Pixel indices are Integers.
    if (int64_t(w) * h >= int64_t(INT_MAX)) return;
    TRegionGrowingRun run(w, h, Preview, s, P2);
    if (!run.Allocate()) return;
    // Any alpha below 255 counts as transparency and affects the colour of an empty canvas.
    const bool hasTransparency = run.ReadAlpha(*Source);
    CheckCancellation();
    run.PreSmooth(*Source);

    gfx::SurfacePtr work = gfx::Surface::MakeRaster(w, h);
    if (!work) return;
    const TStartCanvas start = PrepareStartCanvas(*work, Preview, EmptyCanvasColour(hasTransparency));
    const bool doClear = start.DoClear;

    run.BuildGrain(paper);
    run.BindSurface(*work);
    run.ResetState();
    run.GrowRegions(*work);

    CheckCancellation();
    ReportPaintingProgress(work.get(), Preview, 85);
    // The progress report may have taken a snapshot, so the pixel address is fetched again before
    // the next pass writes.
    run.BindSurface(*work);
    // Only for a canvas that started empty; when painting over a picture, untouched pixels keep
    // showing it.
    if (doClear) run.FillUnpainted();
    CheckCancellation();
    // 127 is the neutral value, for which the added amount would be 0.
    if (s.Bright != 127) run.Brighten(doClear);
    ReportPaintingProgress(work.get(), Preview, 90);
    run.BindSurface(*work);
    if (s.EdgeFactor > 0.01f) run.DarkenEdges(doClear);
    CheckCancellation();
    if (s.SaturationStep != 0) run.Saturate(doClear);

    // Dest := transparent black with the canvas unscaled at (0, 0): a plain copy.
    work->canvas().flush();
    Dest.canvas().flush();
    const int cw = std::min(w, Dest.width()), ch = std::min(h, Dest.height());
    // Clearing is needed only when Dest is larger than the canvas in some direction; otherwise the
    // copy overwrites every pixel.
    if (Dest.width() > cw || Dest.height() > ch) {
        Dest.canvas().clear(gfx::kTransparent);
        Dest.canvas().flush();
    }
    Dest.writePixels(work->peekPixels(), work->rowBytes(), cw, ch, 0, 0);
    FinishPaintingRun(Dest, Preview);
}
