#include "effects/painting/U_PaintingFrame.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// ---- start canvas ----

namespace {

typedef uint32_t TU8 __attribute__((vector_size(32)));
typedef int32_t TI8 __attribute__((vector_size(32)));

// Pixels of the row whose alpha is not 255, eight at a time.
QL_AVX2_CLONES
int RowTranslucentCount(const uint8_t* Row, int W) {
    TI8 cnt{};
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        TU8 p;
        std::memcpy(&p, Row + size_t(x) * 4, 32);
        cnt -= TI8((p >> 24) != 255u);
    }
    int n = 0;
    for (int i = 0; i < 8; ++i) n += cnt[i];
    for (; x < W; ++x) n += Row[size_t(x) * 4 + 3] != 255;
    return n;
}

}  // namespace

int64_t TranslucentPixelCount(const gfx::Image& Img, int64_t StopAbove) {
    int64_t n = 0;
    const int w = Img.width(), h = Img.height();
    // Rows are counted a block at a time over the pool; the running total then stops after the
    // same row as a row-by-row count would.
    constexpr int kBlock = 512;
    std::vector<int> counts(size_t(std::min(h, kBlock)));
    for (int y0 = 0; y0 < h; y0 += kBlock) {
        const int rows = std::min(kBlock, h - y0);
        ParallelForRange(0, rows, [&](int lo, int hi) {
            for (int k = lo; k < hi; ++k) counts[size_t(k)] = RowTranslucentCount(Img.row(y0 + k), w);
        }, 32);
        for (int k = 0; k < rows; ++k) {
            n += counts[size_t(k)];
            if (n > StopAbove) return n;
        }
    }
    return n;
}

TStartCanvas ChooseStartCanvas(bool Preview) {
    TStartCanvas s;
    s.PR = GetPreviewRect();
    if (Preview && !PreviewPaintsOverResult(Preview)) {
        // Erase on, or nothing shown: the worker clears on its own.
        s.Kind = TStartCanvasKind::Empty;
        s.DoClear = true;
        return s;
    }
    // The override belongs to the worker's thread (the effect brush sets it around its run), and
    // the erase switch is the run's own copy: both are read here, before the user-interface call.
    const gfx::ImagePtr override = KeptPictureOverride();
    s.DoClear = RunOptions().FEraseBdChecked;
    if (s.DoClear) {
        s.Kind = TStartCanvasKind::Empty;
        return s;
    }
    const QRect pr = s.PR;
    gfx::ImagePtr previous;
    bool shown = false;
    auto look = [&] {
        shown = Work().VAzImage != nullptr;
        if (shown) previous = override ? override : GetPreviousResultFor(Preview, pr);
    };
    if (IsUiThread())
        look();
    else
        RunOnUiSync(look);
    // A shown picture whose part under the preview is empty leaves nothing to draw: the canvas
    // then starts cleared to transparent black.
    if (shown) {
        s.Kind = TStartCanvasKind::PaintOver;
        s.Previous = std::move(previous);
    } else {
        s.Kind = TStartCanvasKind::AsCreated;
    }
    return s;
}

void ApplyStartCanvas(const TStartCanvas& Start, gfx::Surface& Canvas, gfx::Color EmptyColour) {
    switch (Start.Kind) {
        case TStartCanvasKind::Empty:
            Canvas.canvas().clear(EmptyColour);
            Canvas.canvas().flush();
            break;
        case TStartCanvasKind::PaintOver: {
            Canvas.canvas().clear(gfx::kTransparent);
            Canvas.canvas().flush();
            // Unscaled at (0, 0) over transparent black: a plain copy of the overlapping part.
            if (const gfx::ImagePtr& p = Start.Previous)
                Canvas.writePixels(p->pixels(), p->rowBytes(), p->width(), p->height(), 0, 0);
            break;
        }
        case TStartCanvasKind::AsCreated:
            break;
    }
}

TStartCanvas PrepareStartCanvas(gfx::Surface& Canvas, bool Preview, gfx::Color EmptyColour) {
    TStartCanvas s = ChooseStartCanvas(Preview);
    ApplyStartCanvas(s, Canvas, EmptyColour);
    return s;
}

// ---- progress and end ----

void ReportPaintingProgress(gfx::Surface* Surface, bool Preview, int Percent) {
    if (Preview)
        SafeUpdatePreview(Surface, Percent);
    else
        SafeUpdateProgress(Percent);
}

void ShowPaintingFeedback(const gfx::ImagePtr& Picture, int Percent) {
    if (!Picture) return;
    auto step = [&] {
        if (Work().FCancel.load(std::memory_order_acquire)) return;
        PushFeedbackImage(Picture, Percent);
    };
    // Waits while paused, as the cancel query of the main window does.
    WaitWhilePaused();
    if (IsUiThread())
        step();
    else
        RunOnUiSync(step);
}

void FinishPaintingRun(gfx::Surface& Dest, bool Preview) {
    // 101 is never throttled, so the last picture reaches the preview at once.
    if (Preview)
        SafeUpdatePreview(Dest, 101);
    else
        SafeUpdateProgress(101);
}

// ---- shared helpers ----

void FillPaperTable(const gfx::Image* Picture, TPaperTable& Table) {
    Table.PaperTableLoaded = false;
    if (!Picture || Picture->width() <= 0 || Picture->height() <= 0 || !Picture->pixels()) return;
    Table.PaperTable.resize(size_t(kPaperTableW) * kPaperTableH);
    const int mx = std::min(Picture->width() - 1, kPaperTableW - 1);
    const int my = std::min(Picture->height() - 1, kPaperTableH - 1);
    std::fill(Table.PaperTable.begin(), Table.PaperTable.end(), uint8_t(128));
    uint64_t sum = 0;
    for (int y = 0; y <= my; ++y) {
        const uint8_t* row = Picture->row(y);
        for (int x = 0; x <= mx; ++x) {
            const uint8_t r = row[size_t(x) * 4 + 2];
            Table.PaperTable[size_t(x) * kPaperTableH + size_t(y)] = r;
            sum += r;
        }
    }
    Table.PaperTableMean = (mx > 0 && my > 0) ? int(sum / (uint64_t(mx + 1) * uint64_t(my + 1))) : 128;
    Table.PaperTableLoaded = true;
}

const TPaperTable& TPaperTableOnce::Get(const std::function<gfx::ImagePtr()>& Source) {
    if (built_.load(std::memory_order_acquire)) return table_;
    const gfx::ImagePtr picture = Source ? Source() : nullptr;
    // No picture yet: nothing is built, so a later call (with the picture) still builds. The
    // once-flag is only entered with a picture, because a callable that throws leaves it unusable
    // for the waiting threads with some standard libraries.
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return missing_;
    std::call_once(once_, [&] {
        FillPaperTable(picture.get(), table_);
        built_.store(true, std::memory_order_release);
    });
    return table_;
}

const TPaperTable& LoadWatercolorPaperTable() {
    static TPaperTableOnce* once = new TPaperTableOnce;
    return once->Get([]() -> gfx::ImagePtr {
        // The repository picture never changes after start-up, so a worker may read it.
        const TForm3* form = Form3;
        return form ? form->VCLwatercolortexture : nullptr;
    });
}

float BrushWorkCoverage(const TBrushWork& Grid, int Limit) {
    if (!Grid.Dist || Grid.Dist->empty()) return 1.0f;
    size_t n = 0;
    for (int v : *Grid.Dist)
        if (v <= Limit) ++n;
    return float(double(n) / double(Grid.Dist->size()));
}

void SmoothCircularIntArray(std::vector<int>& Values, int RingLength, float Sigma) {
    const int n = std::min<int>(RingLength, int(Values.size()));
    if (n <= 0) return;
    float taps[7];
    for (int k = -3; k <= 3; ++k) {
        const double q = double(k) / double(Sigma);
        taps[k + 3] = float(std::exp(-0.5 * q * q));
    }
    std::vector<float> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        float sum = 0, weights = 0;
        for (int k = -3; k <= 3; ++k) {
            const int j = ((i + k) % n + n) % n;
            const float w = taps[k + 3];
            sum = float(sum + float(Values[size_t(j)]) * w);
            weights = float(weights + w);
        }
        t[size_t(i)] = sum / weights;
    }
    for (int i = 0; i < n; ++i) Values[size_t(i)] = platform::RoundI(double(t[size_t(i)]));
}

double ImageDifference(const gfx::ImagePtr& ImageA, const gfx::ImagePtr& ImageB) {
    if (!ImageA || !ImageB) return 0;
    if (ImageA->width() != ImageB->width() || ImageA->height() != ImageB->height()) return 0;
    if (!ImageA->pixels() || !ImageB->pixels()) return 0;
    double sum = 0;
    const int w = ImageA->width(), h = ImageA->height();
    for (int y = 0; y < h; y += 10) {
        const uint8_t* a = ImageA->row(y);
        const uint8_t* b = ImageB->row(y);
        for (int x = 0; x < w; x += 10) {
            const uint8_t* pa = a + size_t(x) * 4;
            const uint8_t* pb = b + size_t(x) * 4;
            const int db = pa[0] - pb[0], dg = pa[1] - pb[1], dr = pa[2] - pb[2];
            sum += double(dr * dr + dg * dg + db * db);
        }
    }
    return sum;
}

bool HasVisiblePixels(const gfx::Image* Pixmap) {
    if (!Pixmap || !Pixmap->pixels()) return false;
    const int w = Pixmap->width(), h = Pixmap->height();
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = Pixmap->row(y);
        for (int x = 0; x < w; ++x)
            if (row[size_t(x) * 4 + 3] > 10) return true;
    }
    return false;
}

float AlphaPrincipalAngle(const uint8_t* Alpha, size_t Step, size_t RowBytes, int W, int H, int Floor,
                          double MinMass) {
    if (!Alpha || W <= 0 || H <= 0) return 0;
    auto at = [&](int x, int y) { return int(Alpha[size_t(y) * RowBytes + size_t(x) * Step]); };
    double S = 0, Sx = 0, Sy = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int a = at(x, y);
            if (a <= Floor) continue;
            S += a;
            Sx += double(a) * x;
            Sy += double(a) * y;
        }
    if (S < MinMass) return 0;
    const double cx = Sx / S, cy = Sy / S;
    double m20 = 0, m02 = 0, m11 = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int a = at(x, y);
            if (a <= Floor) continue;
            const double dx = x - cx, dy = y - cy;
            m20 += a * dx * dx;
            m02 += a * dy * dy;
            m11 += a * dx * dy;
        }
    return float(0.5 * std::atan2(2.0 * m11, m20 - m02));
}

float BrushPrincipalAngle(const gfx::ImagePtr& Brush) {
    if (!Brush || !Brush->pixels()) return 0;
    return AlphaPrincipalAngle(Brush->row(0) + 3, 4, Brush->rowBytes(), Brush->width(), Brush->height(), 0, 1);
}
