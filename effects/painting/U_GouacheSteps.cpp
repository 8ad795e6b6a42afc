// The gouache steps around the patches: relief strokes and shading, the gap fill of a cleared
// canvas, the contour lines and the per-pass diagnostic files.
#include "assets/U_repository.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_EdgeLineMask.h"
#include "effects/painting/U_BrushAlpha.h"
#include "effects/painting/U_GouacheState.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "platform/System.h"
#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <numbers>

using platform::RoundI;

// Works as a flood fill: group is both the queue and the list of members, so when the inner loop
// ends it holds the whole group and its size is the pixel count. Indices are kept as int32_t, so W
// times H must stay below 2^31.
void RemoveSmallSpecks(std::vector<uint8_t>& Mask, int W, int H, int MinCount) {
    if (W <= 0 || H <= 0 || MinCount <= 1) return;
    const size_t n = size_t(W) * size_t(H);
    if (Mask.size() < n) return;
    std::vector<uint8_t> visited(n, 0);
    std::vector<int32_t> group;
    for (size_t start = 0; start < n; ++start) {
        if (Mask[start] == 0 || visited[start]) continue;
        group.clear();
        group.push_back(int32_t(start));
        // Marked when queued, not when taken out. Otherwise two neighbours could queue the same
        // pixel and group.size() would be more than the real count.
        visited[start] = 1;
        for (size_t k = 0; k < group.size(); ++k) {
            const int x = group[k] % W, y = group[k] / W;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const size_t j = size_t(ny) * W + nx;
                    if (Mask[j] == 0 || visited[j]) continue;
                    visited[j] = 1;
                    group.push_back(int32_t(j));
                }
        }
        // Clearing during the scan disturbs no other group, because groups never touch, even at a
        // corner. With MinCount 10 a group of 9 pixels goes and one of 10 stays.
        if (int64_t(group.size()) < MinCount)
            for (int32_t j : group) Mask[size_t(j)] = 0;
    }
}

namespace gouache {

namespace {

constexpr int kMaxStrokes = 300;
constexpr int kMaxHeight = 3000;

// Colour channels of a premultiplied pixel stay at or below its alpha.
inline uint32_t WithChannels(uint32_t p, int r, int g, int b) {
    const int a = Ca(p);
    // The lower bound matters as much as the upper one: the shading hands in channels with up to
    // 52 taken off, so 30 - 52 = -22 has to become 0. At alpha 200 a channel of 210 becomes 200.
    r = std::clamp(r, 0, a);
    g = std::clamp(g, 0, a);
    b = std::clamp(b, 0, a);
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Per tip pixel: rng.Int(3) == 0 ? -rng.Int(Grain + 1) : Grain, as those draws give it. Both
// possible next states come from the current one, and the choice is a select rather than a jump
// the processor would miss a third of the time; the chain of draws is the loop's whole cost.
void DrawGrain(TRandom& rng, int8_t* Grain, int Count, int GrainHigh) {
    // A draw uses the state after its step, so the first draw reads the state one step on and the
    // second the state two steps on, both reached directly from the current one.
    constexpr TRandom::TJump one = TRandom::Jump(1), two = TRandom::Jump(2);
    const uint64_t span = uint64_t(GrainHigh + 1);
    uint32_t seed = rng.Seed();
    for (int k = 0; k < Count; ++k) {
        const uint32_t s1 = one(seed), s2 = two(seed);
        // All ones when Int(3) == 0 (3 s1 < 2^32), written as masks: the compiler keeps a
        // conditional here as a jump.
        const uint32_t twice = 0u - uint32_t(s1 <= 0x55555555u);
        // The high word of s2 * span is the draw 0..GrainHigh, negated here in two's complement.
        // With GrainHigh 6 and s2 = 0x80000000 it is 7 / 2 = 3, so -3, which the cast to int8_t
        // brings back.
        const uint32_t low = 0u - uint32_t((uint64_t(s2) * span) >> 32);
        Grain[k] = int8_t((low & twice) | (uint32_t(GrainHigh) & ~twice));
        // Picks s2 when the first draw gave 0 (twice is all ones) and s1 otherwise, so the state
        // moves on by exactly as many draws as the plain rule would make: two or one.
        seed = s1 ^ ((s1 ^ s2) & twice);
    }
    // The state goes back once at the end, so the plan's next draw carries on the same sequence.
    // Nothing else may draw from rng during the loop.
    rng.SetSeed(seed);
}

}  // namespace

// ---- relief ----

void TGouacheState::ReliefSetUp() {
    gfx::ImagePtr tip;
    // The tip belongs to the form, so it is fetched on the UI thread. Without a form the pointer
    // stays empty and LoadBrushAlpha falls back to the cone.
    RunOnUiSync([&tip] {
        if (Form3) tip = Form3->PaintBrushSim2;
    });
    LoadBrushAlpha(tip, BrAlpha, BrW, BrH);  // the cone without a tip
    // Must come before the tip is used, as ResampleTips reads opacity, height and the column spans
    // from BrAlpha, and a stray speck would be repeated in every print.
    RemoveSmallSpecks(BrAlpha, BrW, BrH, 10);
    BrArea = BrW * BrH;
    // Stroke s owns the slice of GrainV that starts at s * BrArea. Sizing for kMaxStrokes once
    // means a plan writes into these tables without ever growing them.
    const size_t cells = size_t(BrArea) * kMaxStrokes;
    GrainV.assign(cells, 0);
    StColour.assign(kMaxStrokes, 0);
    StAmp.assign(kMaxStrokes, 0);
    StBrW2.assign(kMaxStrokes, 0);
    StBrH2.assign(kMaxStrokes, 0);
    StStart.assign(kMaxStrokes, 0);
    StCount.assign(kMaxStrokes, 0);
    // Enough for the largest plan: with L at 160 a stroke prints at steps 0, 3 .. 159 one way (54)
    // and 3 .. 159 the other (53), so 300 strokes make at most 32100 prints.
    StampX.reserve(33000);
    StampY.reserve(33000);
    if (Hgt.size() != size_t(w) * size_t(h)) Hgt.assign(size_t(w) * size_t(h), 0);
    BuildOrientationField();
}

// Gradients are summed as doubled-angle vectors (gx^2 - gy^2, 2 gx gy), so the two sides of a
// line, whose gradients point opposite ways, add up instead of cancelling. FldDir halves the angle
// again and turns it by 90 degrees to run along the edge. An upright edge with gx = 10, gy = 0
// gives (100, 0), angle 0, direction pi / 2: vertical.
void TGouacheState::BuildOrientationField() {
    FGW = (w + 7) / 8;
    FGH = (h + 7) / 8;
    const size_t blocks = size_t(FGW) * size_t(FGH);
    FldX.assign(blocks, 0.0f);
    FldY.assign(blocks, 0.0f);
    const uint8_t* L = Luma.data();
    GouacheFor(0, FGH, [&](int lo, int hi) {
        for (int b = lo; b < hi; ++b) {
            float* fx = FldX.data() + size_t(b) * FGW;
            float* fy = FldY.data() + size_t(b) * FGW;
            // The outermost rows and columns are left out because the differences read a pixel on
            // both sides. Each b writes only its own row of blocks, so the threads share no sum.
            for (int y = std::max(1, 8 * b); y <= std::min(h - 2, 8 * b + 7); ++y)
                for (int x = 1; x <= w - 2; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const int gx = int(L[i + 1]) - int(L[i - 1]);
                    const int gy = int(L[i + w]) - int(L[i - w]);
                    fx[x / 8] += float(gx * gx - gy * gy);
                    fy[x / 8] += float(2 * gx * gy);
                }
        }
    });
    std::vector<float> tx(blocks), ty(blocks);
    // Each mean reads the last pass only, so the rows of a pass may go in any order.
    for (int pass = 0; pass < 20; ++pass) {
        GouacheFor(0, FGH, [&](int lo, int hi) {
            for (int by = lo; by < hi; ++by)
                for (int bx = 0; bx < FGW; ++bx) {
                    float sx = 0, sy = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            // Blocks past the border repeat the border block, so there are nine
                            // terms everywhere and the division by 9 holds at the edges and for a
                            // field of a single block.
                            const size_t j = size_t(std::clamp(by + dy, 0, FGH - 1)) * FGW +
                                             size_t(std::clamp(bx + dx, 0, FGW - 1));
                            sx += FldX[j];
                            sy += FldY[j];
                        }
                    tx[size_t(by) * FGW + bx] = sx / 9.0f;
                    ty[size_t(by) * FGW + bx] = sy / 9.0f;
                }
        }, 8);
        // The new means become the input of the next pass, and the old ones turn into scratch
        // space that is fully overwritten.
        FldX.swap(tx);
        FldY.swap(ty);
    }
    FldDir.resize(blocks);
    GouacheFor(0, FGH, [&](int lo, int hi) {
        for (size_t j = size_t(lo) * FGW; j < size_t(hi) * FGW; ++j)
            FldDir[j] = 0.5 * std::atan2(double(FldY[j]), double(FldX[j])) + std::numbers::pi / 2;
    }, 8);
}

// Each stroke starts on a random pixel of the patch and walks both ways along the field, leaving
// print centres in StampX and StampY. The number of draws depends on the path, so strokes must be
// planned one after another for a run to repeat. PreparePlannedPrints may follow only when the
// answer is true: after false, plannedStrokes_ and plannedPatch_ still belong to an earlier plan.
bool TGouacheState::PlanReliefStrokes(int n, int r, int g, int b, int MaxR, TRandom& rng) {
    if (n <= 0 || BrArea <= 0) return false;
    const uint32_t patch = Opaque(r, g, b);
    const int L = std::min(MaxR + 10, 160);
    // The stroke count follows the patch area over half of a stroke's length times the tip height.
    // With n = 5000, L = 60 and BrH = 40 it is 20000 / 1200 = 16. The upper limit is the size of
    // the per-stroke tables and must not exceed it.
    const int NS = std::clamp(4 * n / std::max(1, L * BrH / 2), 3, kMaxStrokes);
    StampX.clear();
    StampY.clear();
    TipCol.clear();
    TipRow.clear();
    tipColStart_.assign(size_t(NS), 0);
    tipRowStart_.assign(size_t(NS), 0);
    const int amp = S.StrokeAmp;
    auto dirAt = [&](int px, int py) {
        const int by = std::min(FGH - 1, py / 8), bx = std::min(FGW - 1, px / 8);
        return FldDir[size_t(by) * FGW + bx];
    };
    for (int s = 0; s < NS; ++s) {
        StStart[size_t(s)] = int(StampX.size());
        const int32_t q = BlobPix[size_t(rng.Int(n))];
        const int qx = q % w, qy = q / w;
        const double jitter = rng.Float() * 0.12 - 0.06;
        // The sine terms bend the field by up to 0.22 radians in slow waves over the picture, and
        // jitter adds up to 0.06 that is the stroke's own. The same terms return in the target
        // below, so a stroke is not steered away from the heading it began with.
        const double theta0 = dirAt(qx, qy) + 0.22 * std::sin(0.012 * qx + 0.015 * qy) + jitter;
        const double r1 = rng.Float();
        // A product of two draws from 0..1 averages a quarter, so most strokes stay near the basic
        // size and few come close to twice TipScale.
        const double scale = S.TipScale * (1.0 + r1 * rng.Float());
        const int W2 = std::max(1, RoundI(BrW * scale)), H2 = std::max(1, RoundI(BrH * scale));
        StBrW2[size_t(s)] = W2;
        StBrH2[size_t(s)] = H2;
        // Centred on zero: with amp 48 the draw is 0..48 and the shade -24..24.
        const int shade = rng.Int(amp + 1) - amp / 2;
        const int sr = std::clamp(r + shade, 0, 255), sg = std::clamp(g + shade, 0, 255),
                  sb = std::clamp(b + shade, 0, 255);
        StColour[size_t(s)] = Opaque(sr, sg, sb);
        // Only the grain offsets are kept here; the tint and height tables are made for the
        // strokes that get prints (ResampleTips).
        int8_t* grain = GrainV.data() + size_t(s) * BrArea;
        // Drawn for every stroke, also one that ends up without prints. Skipping it there would
        // shift all later random numbers and change the picture.
        DrawGrain(rng, grain, BrArea, S.Grain);
        // At the largest HeightBase, 240, the amplitude is 30 + 0..120, so at most 150.
        // ResampleTips relies on this: both the opacity and the height step it derives then fit in
        // a byte.
        StAmp[size_t(s)] = S.HeightBase / 8 + rng.Int(S.HeightBase / 2 + 1);
        // Nearest-neighbour resampling of the tip to W2 x H2.
        tipColStart_[size_t(s)] = int(TipCol.size());
        // With BrW = 40 and W2 = 60 the columns 0, 1, 2, 3 read tip columns 0, 0, 1, 2. The last
        // one, (W2 - 1) * BrW / W2, is always below BrW.
        for (int tx = 0; tx < W2; ++tx) TipCol.push_back(tx * BrW / W2);
        tipRowStart_[size_t(s)] = int(TipRow.size());
        // Stored already multiplied by BrW, so a tip index is simply row entry plus column entry.
        for (int ty = 0; ty < H2; ++ty) TipRow.push_back((ty * BrH / H2) * BrW);

        // Two halves from one seed: t = 0 starts on the seed itself, t = 1 heads the opposite way
        // and starts a step further on with i = 1, so the seed is printed only once.
        for (int t = 0; t <= 1; ++t) {
            double d = theta0 + t * std::numbers::pi;
            double curve = rng.Float() * 0.009 - 0.0045;
            double fx = qx, fy = qy;
            if (t == 1) {
                fx += std::cos(d);
                fy += std::sin(d);
            }
            for (int i = t; i <= L; ++i) {
                const int ix = RoundI(fx), iy = RoundI(fy);
                // Tested before pi is formed: the walk may leave the picture at any step, and the
                // index would then point outside Coverage and Flat.
                if (ix < 0 || iy < 0 || ix >= w || iy >= h) break;
                const size_t pi = size_t(iy) * w + ix;
                // 104 is also the distance at which GouacheTintFade reaches 0, so a stroke ends
                // where its colour would no longer show at the print's centre.
                if (Coverage[pi] == kUncovered || L1(Flat[pi], patch) > 104) break;
                // Steps are one pixel long, so print centres lie about three pixels apart and
                // overlap into a continuous stroke.
                if (i % 3 == 0) {
                    StampX.push_back(ix);
                    StampY.push_back(iy);
                }
                if (i % 4 == 3) {
                    const double target = dirAt(ix, iy) + 0.22 * std::sin(0.012 * fx + 0.015 * fy) + jitter;
                    // A direction and its opposite are the same line, so the difference is brought
                    // within a quarter turn before it is limited. A delta of 3.0 becomes 3.0 -
                    // 3.14 = -0.14 and then -0.08; without the wrap the stroke would turn the
                    // wrong way round.
                    double delta = target - d;
                    while (delta > std::numbers::pi / 2) delta -= std::numbers::pi;
                    while (delta < -std::numbers::pi / 2) delta += std::numbers::pi;
                    d += std::clamp(delta, -0.08, 0.08);
                }
                // True for 81..99, so on 19 steps in 100 the bend changes by up to 0.0015. The
                // second draw is made only then.
                if (rng.Int(100) > 80) curve += rng.Float() * 0.003 - 0.0015;
                d += curve;
                fx += std::cos(d);
                fy += std::sin(d);
            }
        }
        StCount[size_t(s)] = int(StampX.size()) - StStart[size_t(s)];
    }
    if (StampX.empty()) return false;
    plannedStrokes_ = NS;
    plannedPatch_ = patch;
    return true;
}

void TGouacheState::ReliefStrokes(int n, int r, int g, int b, int MaxR) {
    if (PlanReliefStrokes(n, r, g, b, MaxR, RunRandom())) DrawPlannedPrints();
}

void TGouacheState::DrawPlannedPrints() {
    PreparePlannedPrints();
    DrawPreparedPrints();
}

// Moves all that drawing needs out of the tables the next plan overwrites. It may run once per
// plan, as the print lists are swapped away, and not while DrawPreparedPrints is still at work,
// because it refills the tips, spans and fades that step reads.
void TGouacheState::PreparePlannedPrints() {
    const int NS = plannedStrokes_;
    const uint32_t patch = plannedPatch_;
    int minY = h, maxY = -1, tallest = 0, minX = w, maxX = -1, widest = 0;
    int64_t cost = 0;
    for (int s = 0; s < NS; ++s) {
        tallest = std::max(tallest, StBrH2[size_t(s)]);
        widest = std::max(widest, StBrW2[size_t(s)]);
        // Counts the tip pixels of all prints, overlaps included, as a measure of the work: ten
        // prints of 80 x 82 make 65600, just enough for more than one band.
        cost += int64_t(StCount[size_t(s)]) * StBrW2[size_t(s)] * StBrH2[size_t(s)];
    }
    for (int y : StampY) {
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    for (int x : StampX) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
    }
    ResampleTips(NS);
    drawStrokes_ = NS;
    drawW2_.assign(StBrW2.begin(), StBrW2.begin() + NS);
    drawH2_.assign(StBrH2.begin(), StBrH2.begin() + NS);
    drawStart_.assign(StStart.begin(), StStart.begin() + NS);
    drawCount_.assign(StCount.begin(), StCount.begin() + NS);
    // Swapped, not copied: StampX receives the former draw list, whose stale contents the next
    // plan clears before use. The extents above must therefore be taken first.
    drawX_.swap(StampX);
    drawY_.swap(StampY);
    // A print reaches only about half the tip's height from its centre, so a margin of the full
    // height surely covers every print before it is cut to the picture.
    drawY0_ = std::max(0, minY - tallest);
    drawY1_ = std::min(h - 1, maxY + tallest);
    // Bands of 8 rows and more, up to 32: prints crowd where the strokes cross, and a few wide
    // bands leave most threads waiting for the crowded one.
    drawBands_ = cost < 65536 ? 1 : std::clamp((drawY1_ - drawY0_ + 1) / 8, 1, 32);
    // Rounded up so the bands cover every row: 100 rows in 12 bands give (99 + 12) / 12 = 9 rows
    // each. With 257 rows in 32 bands of 9, the last three bands begin past the end and DrawBand
    // returns at once.
    drawBandH_ = (drawY1_ - drawY0_ + drawBands_) / drawBands_;
    // The fades of every pixel a print may reach.
    const int x0 = std::max(0, minX - widest), x1 = std::min(w - 1, maxX + widest);
    // Old fades are not cleared. Only the rectangle written below is valid for this patch, and it
    // holds every pixel its prints can touch.
    if (fade_.size() != size_t(w) * size_t(h)) fade_.resize(size_t(w) * size_t(h));
    GouacheFor(drawY0_, drawY1_ + 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const size_t row = size_t(y) * w + size_t(x0);
            GouacheFadeRow(Flat.data() + row, Coverage.data() + row, fade_.data() + row, x1 - x0 + 1, patch);
        }
    }, cost < 65536 ? std::max(1, drawY1_ - drawY0_ + 1) : 8);
}

// The bands share no row, so no two threads write the same pixel. Each band goes through all
// strokes in the planned order, which matters because a later tint covers an earlier one, and so
// the result does not depend on the number of bands.
void TGouacheState::DrawPreparedPrints() {
    if (drawBands_ > 1)
        GouacheFor(0, drawBands_, [&](int lo, int hi) {
            for (int band = lo; band < hi; ++band) DrawBand(band, drawY0_, drawBandH_, drawY1_, drawStrokes_);
        });
    else
        DrawBand(0, drawY0_, drawBandH_, drawY1_, drawStrokes_);
}

int GouacheTintFade(uint32_t f, bool covered, uint32_t patch) {
    const int d = L1(f, patch);
    if (!covered || d > 104) return 0;
    // The two parts meet without a jump: distance 40 gives 64, 41 gives 63, 72 gives 32 and 104
    // gives 0.
    return d > 40 ? 104 - d : 64;
}

namespace {

// One pixel given its fade: (a fade) >> 6 is the tip's opacity, also where the fade is 64.
inline uint32_t TintFaded(uint32_t c, uint32_t tip, int fade) {
    // Tip opacity 150 at fade 32 gives 4800 >> 6 = 75, half of it.
    const int a = (Ca(tip) * fade) >> 6;
    if (a == 0) return c;
    auto mix = [a](int ch, int grain) {
        const unsigned v = unsigned(ch * (255 - a) + grain * a);
        // Equals v / 255 rounded down for every value that can occur: 509 gives 1 and 510 gives 2.
        // The largest v is 255 * 255 = 65025 and the sum then 65280, so the same formula fits the
        // unsigned 16-bit lanes of the vector forms.
        return int((v + (v >> 8) + 1) >> 8);
    };
    // The tint leaves alpha as it is. The grain colour ignores alpha, so on a translucent pixel
    // the mix can exceed it and has to be cut back.
    const int ca = Ca(c);
    return (uint32_t(ca) << 24) | (uint32_t(std::min(ca, mix(Cr(c), Cr(tip)))) << 16) |
           (uint32_t(std::min(ca, mix(Cg(c), Cg(tip)))) << 8) | uint32_t(std::min(ca, mix(Cb(c), Cb(tip))));
}

}  // namespace

uint32_t GouacheTintPixel(uint32_t c, uint32_t f, uint32_t tip, bool covered, uint32_t patch) {
    return TintFaded(c, tip, GouacheTintFade(f, covered, patch));
}

// Four pixels at a time: the L1 distance from the bytes' differences, then the fade's three cases
// as masks; four bytes stored.
void GouacheFadeRow(const uint32_t* Flat, const uint8_t* Cov, uint8_t* Fade, int n, uint32_t patch) {
    const __m128i z = _mm_setzero_si128();
    const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF), byteMask = _mm_set1_epi32(0xFF);
    const __m128i p = _mm_set1_epi32(int32_t(patch & 0x00FFFFFFu));
    const __m128i c40 = _mm_set1_epi32(40), c104 = _mm_set1_epi32(104), c64 = _mm_set1_epi32(64);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // Alpha is cleared here and in p, so the top byte of the difference is 0 and the plain
        // shift by 16 further down leaves the red difference alone.
        const __m128i f = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Flat + i)), rgbMask);
        // Saturated subtraction gives 0 in the negative direction, so the OR of both is the
        // absolute difference: for 10 and 30 it is 0 | 20 = 20.
        const __m128i ad = _mm_or_si128(_mm_subs_epu8(f, p), _mm_subs_epu8(p, f));
        const __m128i d = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(ad, byteMask),
                                                      _mm_and_si128(_mm_srli_epi32(ad, 8), byteMask)),
                                        _mm_srli_epi32(ad, 16));
        const __m128i far = _mm_cmpgt_epi32(d, c40);
        // For distances above 104 the subtraction goes negative; those lanes are zeroed two steps
        // on, before the packing, along with the uncovered ones.
        __m128i fade = _mm_or_si128(_mm_and_si128(far, _mm_sub_epi32(c104, d)), _mm_andnot_si128(far, c64));
        int32_t cov4;
        std::memcpy(&cov4, Cov + i, 4);
        const __m128i cov = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(cov4), z), z);
        fade = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi32(d, c104), _mm_cmpeq_epi32(cov, z)), fade);
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(fade, z), z));
        std::memcpy(Fade + i, &out, 4);
    }
    // The last one to three pixels take the plain rule, so nothing past n is read or written.
    for (; i < n; ++i) Fade[i] = uint8_t(GouacheTintFade(Flat[i], Cov[i] != kUncovered, patch));
}

namespace {

// Four bytes as four 32-bit lanes.
inline __m128i Bytes4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z);
}


typedef uint32_t U8v __attribute__((vector_size(32)));
typedef int32_t I8v __attribute__((vector_size(32)));
typedef uint16_t H16v __attribute__((vector_size(32)));
typedef uint8_t B32v __attribute__((vector_size(32)));

// Eight bytes from p as eight 32-bit lanes.
#define QL_GOUACHE_BYTES8(p, out)                                                                    \
    do {                                                                                            \
        uint64_t q_;                                                                                \
        std::memcpy(&q_, (p), 8);                                                                   \
        const uint32_t q0_ = uint32_t(q_), q1_ = uint32_t(q_ >> 32);                                \
        (out) = (U8v{q0_, q0_, q0_, q0_, q1_, q1_, q1_, q1_} >> U8v{0, 8, 16, 24, 0, 8, 16, 24}) & 255u; \
    } while (0)

// The tint of a row: eight pixels at a time where the processor runs AVX2 (a baseline build of
// this step does far worse than the four-pixel one), then four, then one. Every step computes the
// rule's integers, so the widths agree bit for bit. The eight-pixel step answers how far it went.
__attribute__((target("avx2"), always_inline)) inline int TintRow8(const uint32_t* Tip, const uint8_t* Fade,
                                                                    uint32_t* Work, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        U8v tip, c, fade;
        // Copied with memcpy because a span may begin at any pixel, so the address need not be a
        // multiple of 32.
        std::memcpy(&tip, Tip + i, sizeof tip);
        std::memcpy(&c, Work + i, sizeof c);
        QL_GOUACHE_BYTES8(Fade + i, fade);
        const U8v a = ((tip >> 24) * fade) >> 6;
        // The grain with the work's alpha, so alpha mixes to itself.
        const U8v g = (tip & 0x00FFFFFFu) | (c & 0xFF000000u);
        // 16-bit lanes in the order of the byte unpacking within each 128-bit half: pixels
        // 0, 1, 4, 5 in the low lanes, 2, 3, 6, 7 in the high ones.
        const U8v a2 = a | (a << 16);
        // a2 holds the opacity in both halves of its 32-bit lane, and taking each lane twice gives
        // four 16-bit copies, one for each channel of the pixel.
        const H16v aLo = (H16v)__builtin_shufflevector(a2, a2, 0, 0, 1, 1, 4, 4, 5, 5);
        const H16v aHi = (H16v)__builtin_shufflevector(a2, a2, 2, 2, 3, 3, 6, 6, 7, 7);
        const B32v cb = (B32v)c, gb = (B32v)g, z = {};
        // Bytes 0-7 and 16-23 (lo) or 8-15 and 24-31 (hi) widened to 16 bits (index 32: a zero).
#define QL_GOUACHE_WIDEN(v, o)                                                                      \
    (H16v) __builtin_shufflevector(v, z, o + 0, 32, o + 1, 32, o + 2, 32, o + 3, 32, o + 4, 32, o + 5, 32, \
                                   o + 6, 32, o + 7, 32, o + 16, 32, o + 17, 32, o + 18, 32, o + 19, 32,   \
                                   o + 20, 32, o + 21, 32, o + 22, 32, o + 23, 32)
        const H16v vLo = QL_GOUACHE_WIDEN(cb, 0) * (255 - aLo) + QL_GOUACHE_WIDEN(gb, 0) * aLo;
        const H16v vHi = QL_GOUACHE_WIDEN(cb, 8) * (255 - aHi) + QL_GOUACHE_WIDEN(gb, 8) * aHi;
#undef QL_GOUACHE_WIDEN
        const B32v lb = (B32v)((vLo + (vLo >> 8) + 1) >> 8), hb = (B32v)((vHi + (vHi >> 8) + 1) >> 8);
        // Takes the low byte of every 16-bit lane, undoing the widening: pixels 0 and 1 from lb, 2
        // and 3 from hb, 4 and 5 from lb, 6 and 7 from hb, which restores the order in memory.
        const B32v pk = __builtin_shufflevector(lb, hb, 0, 2, 4, 6, 8, 10, 12, 14, 32, 34, 36, 38, 40, 42, 44, 46,
                                                16, 18, 20, 22, 24, 26, 28, 30, 48, 50, 52, 54, 56, 58, 60, 62);
        // The multiplication copies alpha into all four bytes, 0x80 becoming 0x80808080, so the
        // byte minimum below keeps each channel within its own pixel's alpha.
        const B32v cab = (B32v)((c >> 24) * 0x01010101u);
        const B32v out = pk < cab ? pk : cab;
        std::memcpy(Work + i, &out, sizeof out);
    }
    // The first pixel not yet done: for n = 21 it is 16. The four-pixel step then takes 16..19 and
    // the single step pixel 20.
    return i;
}

// The row from pixel i on: four at a time in 16-bit lanes (an opacity of 0 mixes a pixel to
// itself), then one.
__attribute__((always_inline)) inline void TintRowFrom(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work,
                                                       int n, int i) {
    const __m128i z = _mm_setzero_si128();
    const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i c255 = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
    for (; i + 4 <= n; i += 4) {
        const __m128i tip = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Tip + i));
        // A 16-bit multiply is enough in these 32-bit lanes: both factors are bytes, so their
        // upper halves are 0, and 255 * 64 = 16320 fits.
        const __m128i a32 = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(tip, 24), Bytes4(Fade + i)), 6);
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Work + i));
        const __m128i ca = _mm_srli_epi32(c, 24);
        // The grain with the work's alpha in the alpha byte, so alpha mixes to itself.
        const __m128i g = _mm_or_si128(_mm_and_si128(tip, rgbMask), _mm_slli_epi32(ca, 24));
        const __m128i a16 = _mm_packs_epi32(a32, a32);  // a0 a1 a2 a3 a0 a1 a2 a3
        const __m128i a2 = _mm_unpacklo_epi16(a16, a16);  // a0 a0 a1 a1 a2 a2 a3 a3
        const __m128i aLo = _mm_unpacklo_epi32(a2, a2), aHi = _mm_unpackhi_epi32(a2, a2);
        auto mix = [&](__m128i c16, __m128i g16, __m128i a) {
            // The products may pass 32767, but only the low 16 bits are kept and the sum stays at
            // or below 65025. The shifts that follow must be the logical ones, as an arithmetic
            // shift would take such values for negative.
            const __m128i v = _mm_add_epi16(_mm_mullo_epi16(c16, _mm_sub_epi16(c255, a)), _mm_mullo_epi16(g16, a));
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), one), 8);
        };
        const __m128i lo = mix(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(g, z), aLo);
        const __m128i hi = mix(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(g, z), aHi);
        const __m128i caAll = _mm_or_si128(_mm_or_si128(ca, _mm_slli_epi32(ca, 8)), _mm_or_si128(_mm_slli_epi32(ca, 16), _mm_slli_epi32(ca, 24)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Work + i), _mm_min_epu8(_mm_packus_epi16(lo, hi), caAll));
    }
    for (; i < n; ++i) Work[i] = TintFaded(Work[i], Tip[i], Fade[i]);
}

// Height: the increments added, never above the cap (eight at a time in AVX2, then four, then one).
__attribute__((target("avx2"), always_inline)) inline int RaiseRow8(const uint8_t* Inc, int32_t* Hgt, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        I8v v;
        U8v inc;
        std::memcpy(&v, Hgt + i, sizeof v);
        QL_GOUACHE_BYTES8(Inc + i, inc);
        v += (I8v)inc;
        v = v > kMaxHeight ? I8v{} + kMaxHeight : v;
        std::memcpy(Hgt + i, &v, sizeof v);
    }
    return i;
}

__attribute__((always_inline)) inline void RaiseRowFrom(const uint8_t* Inc, int32_t* Hgt, int n, int i) {
    const __m128i cap = _mm_set1_epi32(kMaxHeight);
    for (; i + 4 <= n; i += 4) {
        __m128i* at4 = reinterpret_cast<__m128i*>(Hgt + i);
        const __m128i v = _mm_add_epi32(_mm_loadu_si128(at4), Bytes4(Inc + i));
        // SSE2 has no minimum for signed 32-bit lanes, so the cap is chosen with a comparison
        // mask. Capping after every print gives the same height as capping the total once, since
        // increments are never negative; the order of prints does not matter here, unlike for the
        // tint.
        const __m128i over = _mm_cmpgt_epi32(v, cap);
        _mm_storeu_si128(at4, _mm_or_si128(_mm_and_si128(over, cap), _mm_andnot_si128(over, v)));
    }
    for (; i < n; ++i) Hgt[i] = std::min(kMaxHeight, Hgt[i] + int(Inc[i]));
}

// The whole rows built for AVX2, where the four-pixel steps take the shorter encoding too.
__attribute__((target("avx2"))) void RaiseRowAvx2(const uint8_t* Inc, int32_t* Hgt, int n) {
    // RaiseRow8 runs first, as an argument, and its result is the index where the narrower steps
    // go on. TintRowAvx2 is built the same way.
    RaiseRowFrom(Inc, Hgt, n, RaiseRow8(Inc, Hgt, n));
}

__attribute__((target("avx2"))) void TintRowAvx2(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n) {
    TintRowFrom(Tip, Fade, Work, n, TintRow8(Tip, Fade, Work, n));
}

// Avx2 must come from the processor check: the AVX2 build would stop the program with an illegal
// instruction on a processor without it.
inline void RaiseRow(bool Avx2, const uint8_t* Inc, int32_t* Hgt, int n) {
    if (Avx2)
        RaiseRowAvx2(Inc, Hgt, n);
    else
        RaiseRowFrom(Inc, Hgt, n, 0);
}

inline void TintRow(bool Avx2, const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n) {
    if (Avx2)
        TintRowAvx2(Tip, Fade, Work, n);
    else
        TintRowFrom(Tip, Fade, Work, n, 0);
}

#undef QL_GOUACHE_BYTES8

}  // namespace

void GouacheRaiseRow(const uint8_t* Inc, int32_t* Hgt, int n) { RaiseRow(platform::CpuHasAvx2(), Inc, Hgt, n); }

void GouacheTintRow(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n) {
    TintRow(platform::CpuHasAvx2(), Tip, Fade, Work, n);
}

void GouacheTintRowBaseline(const uint32_t* Tip, const uint8_t* Fade, uint32_t* Work, int n) {
    TintRowFrom(Tip, Fade, Work, n, 0);
}

// The offsets are laid out first, in one thread, and the tables filled afterwards. Each stroke
// then owns separate slices of rsTip_, rsH_ and the spans, so strokes can be filled in parallel. A
// stroke without prints gets no room and is skipped here and in DrawBand.
void TGouacheState::ResampleTips(int nStrokes) {
    rsStart_.assign(size_t(nStrokes), 0);
    spanStart_.assign(size_t(nStrokes), 0);
    size_t total = 0;
    int rows = 0;
    for (int s = 0; s < nStrokes; ++s) {
        rsStart_[size_t(s)] = total;
        spanStart_[size_t(s)] = rows;
        if (StCount[size_t(s)] == 0) continue;
        total += size_t(StBrW2[size_t(s)]) * size_t(StBrH2[size_t(s)]);
        rows += StBrH2[size_t(s)];
    }
    // Grown, never shrunk: the same buffers serve every patch of the run.
    if (rsTip_.size() < total) {
        rsTip_.resize(total);
        rsH_.resize(total);
    }
    if (spanLo_.size() < size_t(rows)) {
        spanLo_.resize(size_t(rows));
        spanHi_.resize(size_t(rows));
    }
    // Each stroke fills its own tables.
    auto resample = [&](int s) {
        const int W2 = StBrW2[size_t(s)], H2 = StBrH2[size_t(s)];
        const int* cols = TipCol.data() + tipColStart_[size_t(s)];
        const int* tipRows = TipRow.data() + tipRowStart_[size_t(s)];
        const int8_t* grain = GrainV.data() + size_t(s) * BrArea;
        const uint32_t colour = StColour[size_t(s)];
        const int sr = Cr(colour), sg = Cg(colour), sb = Cb(colour), amp = StAmp[size_t(s)];
        size_t o = rsStart_[size_t(s)];
        const size_t span0 = size_t(spanStart_[size_t(s)]);
        for (int ty = 0; ty < H2; ++ty) {
            const int rowK = tipRows[ty];
            // Scaled up, rows of the tip repeat: the row above is copied.
            if (ty > 0 && rowK == tipRows[ty - 1]) {
                // At the start of a row o points at its first entry, so the row above begins
                // exactly W2 entries earlier.
                std::memcpy(&rsTip_[o], &rsTip_[o - size_t(W2)], size_t(W2) * 4);
                std::memcpy(&rsH_[o], &rsH_[o - size_t(W2)], size_t(W2));
                spanLo_[span0 + size_t(ty)] = spanLo_[span0 + size_t(ty) - 1];
                spanHi_[span0 + size_t(ty)] = spanHi_[span0 + size_t(ty) - 1];
                o += size_t(W2);
                continue;
            }
            // Start values for a row without any visible pixel: lo = W2 and hi = 0 are an empty
            // span, which DrawBand passes over.
            int lo = W2, hi = 0;
            for (int tx = 0; tx < W2; ++tx, ++o) {
                const int k = rowK + cols[tx];
                const int v = grain[k], h = BrAlpha[size_t(k)] * amp;
                // Rounded to the nearest: tip alpha 128 with amplitude 100 is 12800, which gives
                // opacity 50 and, divided by 2550 below, a height step of 5. The largest product,
                // 255 * 150 = 38250, gives 150 and 15.
                const uint32_t a = uint32_t((h + 127) / 255);
                rsTip_[o] = (a << 24) | (uint32_t(std::clamp(sr + v, 0, 255)) << 16) |
                            (uint32_t(std::clamp(sg + v, 0, 255)) << 8) | uint32_t(std::clamp(sb + v, 0, 255));
                rsH_[o] = uint8_t(h / 2550);
                // Opacity 0 means h is below 128, and then h / 2550 is 0 too. Leaving such pixels
                // outside the span therefore loses no height either.
                if (a != 0) {
                    lo = std::min(lo, tx);
                    hi = tx + 1;
                }
            }
            spanLo_[span0 + size_t(ty)] = int16_t(lo);
            spanHi_[span0 + size_t(ty)] = int16_t(hi);
        }
    };
    auto strokes = [&](int lo, int hi) {
        for (int s = lo; s < hi; ++s)
            if (StCount[size_t(s)] != 0) resample(s);
    };
    if (total >= 65536)
        GouacheFor(0, nStrokes, strokes, 4);
    else
        strokes(0, nStrokes);
}

void TGouacheState::DrawBand(int band, int y0Band, int bandH, int y1Band, int nStrokes) {
    const int y0 = y0Band + band * bandH, y1 = std::min(y1Band, y0 + bandH - 1);
    if (y0 > y1) return;
    // Tip rows are short and many: the processor is asked once per band.
    const bool avx2 = platform::CpuHasAvx2();
    for (int s = 0; s < nStrokes; ++s) {
        if (drawCount_[size_t(s)] == 0) continue;
        const int W2 = drawW2_[size_t(s)], H2 = drawH2_[size_t(s)], hw = W2 / 2, hh = H2 / 2;
        const size_t tip = rsStart_[size_t(s)];
        const int16_t* spanLo = spanLo_.data() + spanStart_[size_t(s)];
        const int16_t* spanHi = spanHi_.data() + spanStart_[size_t(s)];
        const int first = drawStart_[size_t(s)], last = first + drawCount_[size_t(s)];
        for (int p = first; p < last; ++p) {
            const int sx = drawX_[size_t(p)], sy = drawY_[size_t(p)];
            // The tip row must exist, lie in the picture and lie in this band. With hh = 10, a
            // centre at row 5 and a band from row 0, it starts at tip row 5, which falls on row 0.
            const int tyLo = std::max({0, hh - sy, y0 - sy + hh});
            const int tyHi = std::min({H2 - 1, h - 1 - sy + hh, y1 - sy + hh});
            const int txLo = std::max(0, hw - sx), txHi = std::min(W2 - 1, w - 1 - sx + hw);
            for (int ty = tyLo; ty <= tyHi; ++ty) {
                // The span's end is one past the last visible column, while txHi is the last
                // column itself, hence the + 1.
                const int lo = std::max(txLo, int(spanLo[ty])), hi = std::min(txHi + 1, int(spanHi[ty]));
                if (lo >= hi) continue;
                const size_t rowT = tip + size_t(ty) * W2 + size_t(lo);
                // The first covered pixel (lo >= hw - sx, so the column is never negative).
                const size_t at = size_t(sy + ty - hh) * w + size_t(sx - hw + lo);
                // Height: pixels of opacity 0 add 0, and the height is never above the cap.
                const uint8_t* inc = rsH_.data() + rowT;
                int32_t* hgt = Hgt.data() + at;
                RaiseRow(avx2, inc, hgt, hi - lo);
                TintRow(avx2, rsTip_.data() + rowT, fade_.data() + at, Work.data() + at, hi - lo);
            }
        }
    }
}

void TGouacheState::ReliefShading() {
    if (Hgt.size() != size_t(w) * size_t(h)) return;
    // The means go to a second plane, because smoothing in place would mix already smoothed rows
    // into the next ones.
    TPlane<int32_t> t(Hgt.size());
    GouacheFor(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const int32_t* r0 = Hgt.data() + size_t(std::max(0, y - 1)) * w;
            const int32_t* r1 = Hgt.data() + size_t(y) * w;
            const int32_t* r2 = Hgt.data() + size_t(std::min(h - 1, y + 1)) * w;
            int32_t* out = t.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int xl = std::max(0, x - 1), xr = std::min(w - 1, x + 1);
                out[x] = (r0[xl] + r0[x] + r0[xr] + r1[xl] + r1[x] + r1[xr] + r2[xl] + r2[x] + r2[xr]) / 9;
            }
        }
    });
    Hgt.swap(t);
    const int gain = S.StrokeAmp + 40;
    // The outer ring of pixels keeps its colour, since the slope needs both diagonal neighbours.
    GouacheFor(1, h - 1, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const int32_t* up = Hgt.data() + size_t(y - 1) * w;
            const int32_t* dn = Hgt.data() + size_t(y + 1) * w;
            uint32_t* row = Work.data() + size_t(y) * w;
            for (int x = 1; x <= w - 2; ++x) {
                // Compares the lower right with the upper left neighbour: where the height rises
                // towards the lower right the pixel gets lighter, where it falls darker, as if lit
                // from one corner.
                const int d = dn[x + 1] - up[x - 1];
                if (d == 0) continue;
                // With StrokeAmp 48 the gain is 88, so a difference of 100 gives 8800 / 768 = 11.
                // From a difference of 454 on the change stays at 52.
                const int f = std::clamp(d * gain / 768, -52, 52);
                const uint32_t c = row[x];
                row[x] = WithChannels(c, Cr(c) + f, Cg(c) + f, Cb(c) + f);
            }
        }
    });
}

// ---- gap fill ----

bool TGouacheState::PaintGapPixelFromNeighbours(int index, bool AllowFilled) {
    const int x = index % w, y = index / w;
    int count = 0;
    int wr = 0, wg = 0, wb = 0, fr = 0, fg = 0, fb = 0;
    int64_t hs = 0;
    auto take = [&](int j) {
        const uint8_t c = Coverage[size_t(j)];
        // Sources are painted pixels and, with AllowFilled, those filled earlier in the same
        // merge. Other gap pixels still hold no colour of their own.
        if (c != kPainted && !(AllowFilled && c == kMergeFilled)) return;
        const uint32_t pw = Work[size_t(j)], pf = Flat[size_t(j)];
        wr += Cr(pw);
        wg += Cg(pw);
        wb += Cb(pw);
        fr += Cr(pf);
        fg += Cg(pf);
        fb += Cb(pf);
        if (Relief) hs += Hgt[size_t(j)];
        ++count;
    };
    if (x > 0) take(index - 1);
    if (x + 1 < w) take(index + 1);
    if (y > 0) take(index - w);
    if (y + 1 < h) take(index + w);
    // Without a source nothing is written. Coverage is left alone in either case, and the caller
    // marks the pixel after a true answer.
    if (count == 0) return false;
    Work[size_t(index)] = Opaque(wr / count, wg / count, wb / count);
    Flat[size_t(index)] = Opaque(fr / count, fg / count, fb / count);
    if (Relief) Hgt[size_t(index)] = int32_t(hs / count);
    return true;
}

bool TGouacheState::MergeSmallUncoveredRegion(int n) {
    if (n <= 0 || int64_t(Queue.size()) < n) return false;
    int queued = 0;
    for (int k = 0; k < n; ++k) {
        const int32_t i = BlobPix[size_t(k)];
        // The first ring is taken from real paint only. Pixels marked in this loop do not count as
        // sources, so the ring does not depend on the order of BlobPix.
        if (Coverage[size_t(i)] == kGapMember && PaintGapPixelFromNeighbours(i, false)) {
            Coverage[size_t(i)] = kMergeFilled;
            Queue[size_t(queued++)] = i;
        }
    }
    // No pixel of the gap touches paint, for example where transparent pixels surround it. Nothing
    // has changed, and GapFill uses the mean colour instead.
    if (queued == 0) return false;
    // Grows inwards breadth first, so the surrounding colours advance evenly from all sides. The
    // queue gets longer during the loop, and queued is read anew each time.
    for (int head = 0; head < queued; ++head) {
        const int32_t i = Queue[size_t(head)];
        const int x = i % w, y = i / w;
        auto grow = [&](int j) {
            if (Coverage[size_t(j)] != kGapMember || !PaintGapPixelFromNeighbours(j, true)) return;
            Coverage[size_t(j)] = kMergeFilled;
            Queue[size_t(queued++)] = j;  // only gap pixels are queued, so queued stays <= n
        };
        if (x > 0) grow(i - 1);
        if (x + 1 < w) grow(i + 1);
        if (y > 0) grow(i - w);
        if (y + 1 < h) grow(i + w);
    }
    const bool whole = queued == n;
    for (int k = 0; k < n; ++k) {
        const size_t i = size_t(BlobPix[size_t(k)]);
        // kMergeFilled lasts only for this call. On failure the pixels go back to gap members,
        // while Work and Flat keep partial colours; the caller has to paint over them.
        Coverage[i] = whole ? kPainted : kGapMember;
        if (!whole && Relief) Hgt[i] = 0;
    }
    return whole;
}

void TGouacheState::GapFill() {
    CheckCancellation();
    const size_t total = size_t(w) * size_t(h);
    for (size_t start = 0; start < total; ++start) {
        // Pixels that are fully transparent in the source are no gap. They stay uncovered and also
        // separate gaps from one another.
        if (Coverage[start] != kUncovered || Ca(Src[start]) == 0) continue;
        Coverage[start] = kGapMember;
        // BlobPix serves as the fill's queue and as the member list, so the pixel list of the last
        // patch is lost here. Marking before queueing keeps each pixel in it once, and n within
        // the picture's size.
        BlobPix[0] = int32_t(start);
        int n = 1;
        int64_t sr = 0, sg = 0, sb = 0;
        for (int k = 0; k < n; ++k) {
            const int32_t i = BlobPix[size_t(k)];
            const uint32_t c = Src[size_t(i)];
            sr += Cr(c);
            sg += Cg(c);
            sb += Cb(c);
            const int x = i % w, y = i / w;
            auto add = [&](int j) {
                if (Coverage[size_t(j)] != kUncovered || Ca(Src[size_t(j)]) == 0) return;
                Coverage[size_t(j)] = kGapMember;
                BlobPix[size_t(n++)] = j;
            };
            if (x > 0) add(i - 1);
            if (x + 1 < w) add(i + 1);
            if (y > 0) add(i - w);
            if (y + 1 < h) add(i + w);
        }
        // A gap too large for the queue, or one the merge turned down, gets the mean of its source
        // pixels. n is at least 1, so the divisions below are valid.
        if (n <= S.QueueLen && MergeSmallUncoveredRegion(n)) continue;
        const uint32_t mean = Opaque(int(sr / n), int(sg / n), int(sb / n));
        for (int k = 0; k < n; ++k) {
            const size_t i = size_t(BlobPix[size_t(k)]);
            Work[i] = mean;
            Flat[i] = mean;
            Coverage[i] = kPainted;
        }
    }
}

// ---- contours ----

void TGouacheState::ContourLines() {
    CheckCancellation();
    std::vector<uint8_t> mask;
    BuildEdgeLineMask(reinterpret_cast<const uint8_t*>(Src.data()), size_t(w) * 4, w, h, std::clamp(S.P5, 0, 100), 20,
                      mask);
    // A mask shorter than the picture is ignored there, and Work then stays as it is.
    DarkenAlong(mask);
}

void TGouacheState::DarkenAlong(const std::vector<uint8_t>& Mask) {
    if (Mask.size() < size_t(w) * size_t(h)) return;
    GouacheFor(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            const uint8_t* m = Mask.data() + size_t(y) * w;
            uint32_t* row = Work.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const int v = m[x];
                if (v == 0) continue;
                const uint32_t c = row[x];
                // Channel 200 under mask value 128 becomes (200 * 127 + 18 * 128) / 255 = 108, and
                // a full 255 gives 18. WithChannels lowers that further where alpha is less than
                // 18.
                auto dark = [v](int ch) { return (ch * (255 - v) + 18 * v) / 255; };
                row[x] = WithChannels(c, dark(Cr(c)), dark(Cg(c)), dark(Cb(c)));
            }
        }
    });
}

// ---- diagnostic files ----

QByteArray GouacheSeedDump(int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K) {
    QByteArray out;
    const int64_t n = std::min<int64_t>(K, int64_t(SortedKeys.size()));
    for (int64_t i = 0; i < n; ++i) {
        // The keys are in ascending order, so the best seeds are read from the end. n is limited
        // to the list's length, which keeps the index from wrapping.
        const uint64_t key = SortedKeys[SortedKeys.size() - 1 - size_t(i)];
        // A key holds x in its low 20 bits, y in the next 20 and the score above them, so sorting
        // by key sorts by score first. In pass 0 the key (7 << 40) | (3 << 20) | 5 gives the line
        // "0 5 3 7".
        out += QByteArray::number(Pass) + ' ' + QByteArray::number(int(key & 0xFFFFF)) + ' ' +
               QByteArray::number(int((key >> 20) & 0xFFFFF)) + ' ' + QByteArray::number(qulonglong(key >> 40)) + '\n';
    }
    return out;
}

QByteArray GouacheCoverageDump(const TPlane<uint8_t>& Coverage, int w, int h) {
    // The binary PGM header: magic, width and height, highest value, then one byte per pixel in
    // rows from the top.
    QByteArray out = "P5\n" + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    const size_t n = size_t(w) * size_t(h);
    const qsizetype head = out.size();
    out.resize(head + qsizetype(n));
    for (size_t i = 0; i < n && i < Coverage.size(); ++i) out[head + qsizetype(i)] = char(uint8_t(Coverage[i] * 255));
    return out;
}

bool WriteGouacheDumps(const QString& Folder, int Pass, const std::vector<uint64_t>& SortedKeys, int64_t K,
                       const TPlane<uint8_t>& Coverage, int w, int h) {
    const QDir dir(Folder);
    bool ok = true;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        // An empty text means success; otherwise it holds the reason, which goes to the log.
        const QString why = platform::WriteFileAtomically(dir.filePath(name), bytes);
        if (why.isEmpty()) return;
        // A diagnostic file never costs the user the painting.
        DebugLog(QStringLiteral("Gouache: dump file %1 not written: %2").arg(name, why));
        ok = false;
    };
    // The two files are independent: the coverage picture is still tried when the seed list could
    // not be written, and ok remembers either failure.
    write(QStringLiteral("wcpoc_seeds_p%1.txt").arg(Pass), GouacheSeedDump(Pass, SortedKeys, K));
    write(QStringLiteral("wcpoc_cov_p%1.pgm").arg(Pass), GouacheCoverageDump(Coverage, w, h));
    return ok;
}

}  // namespace gouache
