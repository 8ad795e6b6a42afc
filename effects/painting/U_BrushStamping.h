#pragma once
// Stroke-level painting shared by oil pastel (302), watercolor splashes (303) and impasto (304):
// tips cut from a brush sheet, tinted, scaled and turned onto a square scratch, scored pixel by
// pixel against the source, optionally shaded like a ridge of paint, and laid onto the canvas.
// Tips are kept as alpha masks with their box-halved levels and stamped by our own code, so a
// candidate can be scored on its sampled pixels alone without drawing the whole stamp.
#include "core/U_RunRandom.h"
#include "gfx/Image.h"
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

constexpr int kTipSide = 256;

// One tip: its 256 x 256 alpha and the box-halved levels down to 1 x 1 (level l is 256 >> l wide).
constexpr int kTipPad = 2;  // zero border around each padded level, so filter taps need no bounds test

struct TBrushTip {
    std::vector<std::vector<uint8_t>> Levels;
    std::vector<std::vector<uint8_t>> Padded;  // the levels with a kTipPad zero border
    // Per level, the smallest box x0, y0, x1, y1 (inclusive) that holds every non-zero alpha;
    // x0 > x1 when the level is empty. Stamps cover nothing beyond it and its filter taps.
    std::vector<std::array<int, 4>> Box;
    gfx::ImagePtr Picture;  // the cell as cut (BGRA premultiplied), for orientation measures
    const uint8_t* Alpha() const { return Levels.empty() ? nullptr : Levels[0].data(); }
};
using TTipList = std::vector<TBrushTip>;

// Builds a tip from a 256 x 256 picture (alpha only).
TBrushTip MakeBrushTip(const gfx::ImagePtr& Cell);

// Cells of the sheet (256 x 256, eight to a row) that hold some alpha above 10, in cell order;
// cutting stops at the first cell that does not fit in the sheet.
TTipList CutBrushTips(const gfx::Image* Sheet);
// Exactly Count tips for cells 0..Count-1, without the emptiness test; cells beyond the sheet
// give transparent tips.
TTipList CutBrushTips(const gfx::Image* Sheet, int Count);

// 2 |dA| + |dR| + |dG| + |dB| of two stored pixels.
inline int PixelDistance(uint32_t p, uint32_t q) {
    auto d = [&](int sh) {
        const int a = int((p >> sh) & 255), b = int((q >> sh) & 255);
        return a > b ? a - b : b - a;
    };
    return 2 * d(24) + d(16) + d(8) + d(0);
}

// Source-over of premultiplied pixels, the division by 255 taken as (t + (t >> 7)) >> 8.
inline uint32_t BlendOverPremul(uint32_t s, uint32_t d) {
    const uint32_t sa = s >> 24;
    if (sa == 0) return d;
    if (sa == 255) return s;
    const uint32_t k = 255 - sa;
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const uint32_t t = ((d >> sh) & 255) * k;
        const uint32_t ch = (((s >> sh) & 255) + ((t + (t >> 7)) >> 8)) & 255;
        out |= ch << sh;
    }
    return out;
}

enum class TStampSampling { High, Medium };  // cubic B = C = 1/3; linear with the nearest mip level

// The square scratch a stroke is stamped on, centred on (C, C). It remembers the box that holds
// paint, so clearing costs only that box.
class TScratch {
public:
    explicit TScratch(int Side = 0);
    int S = 0, C = 0;
    uint32_t* Row(int r) { return px_.data() + size_t(r) * size_t(S); }
    const uint32_t* Row(int r) const { return px_.data() + size_t(r) * size_t(S); }
    uint32_t At(int r, int c) const { return px_[size_t(r) * size_t(S) + size_t(c)]; }
    void Clear();
    // Clears rows and columns Lo..Hi (inclusive, clipped).
    void ClearSquare(int Lo, int Hi);
    void MarkPainted(const QRect& r) {
        dirty_ = dirty_.united(r);
        clean_ = QRect();
    }
    // A box holding every pixel StampTip painted since the scratch was last wholly cleared.
    QRect Painted() const { return dirty_; }
    // Whether columns X0..X1 of row Y are known to be transparent: outside Painted(), or inside
    // the square ClearSquare cleared last with nothing painted since.
    bool KnownClear(int Y, int X0, int X1) const {
        const auto outside = [&](const QRect& b) { return Y < b.top() || Y > b.bottom() || X1 < b.left() || X0 > b.right(); };
        return outside(dirty_) || (Y >= clean_.top() && Y <= clean_.bottom() && X0 >= clean_.left() && X1 <= clean_.right());
    }

private:
    std::vector<uint32_t> px_;
    QRect dirty_;
    QRect clean_;
};

struct TRowScore;

// A tinted, scaled and turned tip placed on the scratch centre: answers the stamped pixel of any
// scratch position, what StampTip writes there over a transparent scratch.
class TStamp {
public:
    TStamp(const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation, double Size,
           TStampSampling Sampling, int C);
    uint32_t At(int r, int c) const;
    // At(r, C0 + k * Step) for k = 0 .. N - 1 into Out, eight columns at a time.
    void RowAt(int r, int C0, int Step, int N, uint32_t* Out) const;
    // Columns C0..C1 of scratch row r that can hold paint (a little wider than exact); false when none.
    bool RowSpan(int r, int& C0, int& C1) const;
    // RowSpan of rows R0 + i * Step for i < N, four rows at a time: C0[i], C1[i], or C1[i] < C0[i]
    // where RowSpan answers false.
    void RowSpans(int R0, int Step, int N, int* C0, int* C1) const;
    // Scratch pixels that can hold paint (before clipping to the scratch).
    QRect Bounds() const { return bounds_; }
    // The sums of ScoreStampRow over a sampled grid, rows R0 + i * Step (i < NRows) and columns
    // C0 + k * Step (k < NCols), Src and Canvas holding the grid's pixels NCols a row: for each row
    // the columns of its RowSpan, as RowAt gives them, in one pass without a call per row.
    void ScoreGrid(int R0, int C0, int Step, int NRows, int NCols, const uint32_t* Src, const uint32_t* Canvas,
                   TRowScore& Sums) const;

private:
    float Coverage(float u, float v) const;
    TStampSampling sampling_;
    const uint8_t* lev_ = nullptr;  // padded level: pixel (x, y) at (y + kTipPad) * stride_ + x + kTipPad
    int stride_ = 0;
    float cos_ = 1, sin_ = 0, half_ = 0, toLevel_ = 1, c_ = 0;
    int level_ = 0, levelSide_ = kTipSide;
    float r_ = 0, g_ = 0, b_ = 0, a_ = 0;  // the premultiplied stroke colour times the opacity / 255
    QRect bounds_;
    // Where the tip's box (with its filter taps and a pixel to spare) lies in turned stamp
    // coordinates: only there can the stamp hold paint.
    bool boxed_ = false;
    double boxU0_ = 0, boxU1_ = 0, boxV0_ = 0, boxV1_ = 0;
    // The pairs of parallel lines that bound a row's span: Lo <= A dx + B dy <= Hi. Exact sides
    // divide as written; the box's sides, which have a pixel to spare, use the reciprocal of A.
    struct TSide {
        double A, B, Lo, Hi, Inv;
        bool Exact;
    };
    TSide sides_[4] = {};
    int sideCount_ = 0;
};

// Integer sums of a candidate's score over sampled scratch rows. Sums do not depend on the order
// rows are added in, so large stamps are scored with rows split over the pool.
struct TStampScore {
    int64_t Gain = 0, SumBefore = 0, SumAfter = 0, N = 0;
    // Integer sums: parts add up the same in any order.
    TStampScore& operator+=(const TStampScore& o) {
        Gain += o.Gain;
        SumBefore += o.SumBefore;
        SumAfter += o.SumAfter;
        N += o.N;
        return *this;
    }
};
// Row(r, score) for r = First, First + Step, .. Last; in parallel when Samples (the expected number
// of sampled pixels) is large enough to pay for it.
TStampScore ScoreRows(int First, int Last, int Step, int64_t Samples,
                      const std::function<void(int, TStampScore&)>& Row);

// Candidates k = 0 .. Count - 1 in order: Draw(rng, k) takes candidate k's draws, Gain(k) scores
// it and Take(k, gain) weighs it, answering false to stop. With Wave > 1, Wave candidates at a
// time are drawn ahead on a copy of the generator and scored side by side; Rng is then left where
// the one-by-one loop leaves it, so the draws and the choice are the same for any Wave.
void WeighCandidates(TRandom& Rng, int Count, int Wave, const std::function<void(TRandom&, int)>& Draw,
                     const std::function<int64_t(int)>& Gain, const std::function<bool(int, int64_t)>& Take);
// The wave for Count candidates of Samples sampled pixels each: one where scoring is too short to
// share, else as many as the pool runs.
int CandidateWave(int Count, int64_t Samples);

// Sums over the pixels k < n whose stamp pixel Stamp[k] holds paint: before = PixelDistance(Src[k],
// Canvas[k]) and after = PixelDistance(Src[k], BlendOverPremul(Stamp[k], Canvas[k])); also how many
// of them have before = 0 and the sum of their after.
struct TRowScore {
    int64_t N = 0, Before = 0, After = 0, Unchanged = 0, AfterUnchanged = 0;
};
void ScoreStampRow(const uint32_t* Stamp, const uint32_t* Src, const uint32_t* Canvas, int n, TRowScore& Sums);
// Fills PackSrc and PackCanvas (Side x Side, zeroed) with the source and canvas pixels of the
// sampled square: scratch rows and columns Lo, Lo + Step, .. Hi of a stamp whose centre C lies on
// picture pixel (X, Y). SrcRow(y) and CanvasRow(y) give the rows; pixels off the W x H picture stay 0.
// Only sampled rows RowFirst .. RowEnd - 1 (counted from Lo) are filled, so parts can be packed side by side.
template <class TSrcRow, class TCanvasRow>
void PackSampledSquare(int X, int Y, int C, int Lo, int Hi, int Step, int64_t Side, int W, int H, TSrcRow SrcRow,
                       TCanvasRow CanvasRow, uint32_t* PackSrc, uint32_t* PackCanvas, int RowFirst = 0,
                       int RowEnd = 1 << 30) {
    for (int ri = RowFirst, r = Lo + RowFirst * Step; r <= Hi && ri < RowEnd; r += Step, ++ri) {
        const int y = Y - C + r;
        if (y < 0 || y >= H) continue;
        const uint32_t* srow = SrcRow(y);
        const uint32_t* crow = CanvasRow(y);
        for (int c = Lo, ci = 0; c <= Hi; c += Step, ++ci) {
            const int x = X - C + c;
            if (x < 0 || x >= W) continue;
            PackSrc[size_t(ri) * size_t(Side) + size_t(ci)] = srow[x];
            PackCanvas[size_t(ri) * size_t(Side) + size_t(ci)] = crow[x];
        }
    }
}
// The sampled rows and columns Lo, Lo + Step, .. Hi of a stamp whose centre C lies on picture pixel
// (X, Y) that fall on the W x H picture: rows Row0 .. Row0 + Rows - 1 and columns Col0 .. Col0 +
// Cols - 1, counted from Lo (Rows or Cols 0: none). A stamp scored over this window alone with
// TStamp::ScoreGrid sums what ScoreStampGridRow sums over the whole square's rows.
struct TSampledWindow {
    int Row0 = 0, Rows = 0, Col0 = 0, Cols = 0;
};
TSampledWindow SampledWindowOnPicture(int X, int Y, int C, int Lo, int Hi, int Step, int W, int H);
// ScoreStampRow for scratch row r of a stamp whose centre C lies on picture column X, over the
// sampled columns Lo, Lo + Step, .. Hi that hold paint and fall on a picture W pixels wide.
// PackSrc and PackCanvas hold the sampled square row by row, Side pixels a row, from (Lo, Lo).
// False, with Sums untouched, where the row has no such column.
bool ScoreStampGridRow(const TStamp& Stamp, int r, int Lo, int Hi, int Step, int64_t Side, int X, int C, int W,
                       const uint32_t* PackSrc, const uint32_t* PackCanvas, TRowScore& Sums);

// Dst[k] = BlendOverPremul(Src[k], Dst[k]) for k < n where Src[k] has alpha; the rest stay.
void BlendRowOver(const uint32_t* Src, uint32_t* Dst, int n);

// Draws the stamp source-over onto the scratch. Pixels outside Painted() must be transparent (as
// Clear and ClearSquare leave them): spans known to be clear take the stamp without a blend.
void StampTip(TScratch& Scratch, const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation,
              double Size, TStampSampling Sampling);

// Target pixels (Y - C + r, X - C + c) for scratch rows R0..R1 and columns C0..C1 (inclusive)
// become BlendOverPremul(scratch, target); positions outside the target and transparent scratch
// pixels are skipped.
void CompositeScratch(const TScratch& Scratch, uint8_t* Target, size_t RowBytes, int TW, int TH, int X, int Y,
                      int R0, int R1, int C0, int C1);

// CompositeScratch of the rows and columns within Scratch.Painted(): the same result when only
// StampTip and ApplyRelief wrote to the scratch.
void CompositePainted(const TScratch& Scratch, uint8_t* Target, size_t RowBytes, int TW, int TH, int X, int Y,
                      int R0, int R1, int C0, int C1);

// Shades the stamped stroke like a ridge of paint lit from the top left: colour moves towards the
// alpha on the lit side and darkens on the other, fading with the Manhattan distance from the
// centre; alpha stays. Pixels with both coordinates in Lo..Hi are visited.
void ApplyRelief(TScratch& Scratch, int Lo, int Hi, int Size, int K);
// ApplyRelief pixel by pixel: the plain form its eight-pixel loop must equal.
void ApplyReliefPlain(TScratch& Scratch, int Lo, int Hi, int Size, int K);
// ApplyRelief within Scratch.Painted(): the same result when only StampTip wrote to the scratch,
// as pixels outside it are transparent and left alone.
void ApplyPaintedRelief(TScratch& Scratch, int Lo, int Hi, int Size, int K);
// ApplyRelief's pixels in rows Y0..Y1 only: rows read each other's alpha, never their colour, so
// a band of rows shades as in the whole call once its neighbour rows hold their alpha.
void ApplyReliefRows(TScratch& Scratch, int Lo, int Hi, int Y0, int Y1, int Size, int K);
