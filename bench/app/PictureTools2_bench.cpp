// The second picture tools at 24 megapixels: combining two pictures in each mode (the preview from
// reduced copies per slider step, the copies once per opening, and Apply at full size), the text
// commit with a rotated watermark, and the frame render. QL_BENCH_DUMP_24MP=<dir> leaves the two
// pictures there as PNG for compare_combine_tools.sh.
#include "app/doc/U_CombineImages.h"
#include "app/doc/U_FrameTool.h"
#include "app/doc/U_TextTool.h"
#include "gfx/Codec.h"
#include "tests/support/GuiApplication.h"
#include <QDir>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

using namespace combine;

// The result is exactly w x h: the photo is stretched without keeping its proportions. If it can't
// be decoded, a plain gray picture of the same size comes back and the benchmarks still run. The
// gray also lies under any transparent parts of the file.
gfx::ImagePtr Scaled(const char* file, int w, int h) {
    const gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/") + QString::fromLatin1(file));
    QImage big(w, h, QImage::Format_ARGB32_Premultiplied);
    big.fill(Qt::gray);
    if (r.ok()) {
        // The painter lives only in this block, so it is finished before the image is moved out
        // below.
        QPainter p(&big);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, w, h), r.image->qimage());
    }
    return gfx::Image::FromQImage(std::move(big));
}

// Both pictures are 6000 x 4000, about 96 MB each at 4 bytes per pixel. They are initialised
// before the constructor body runs, so the dump writes the same pixels that the benchmarks use.
struct TFixture {
    gfx::ImagePtr Base = Scaled("opencv_leuven_street.jpg", 6000, 4000);
    gfx::ImagePtr Blend = Scaled("chelsea.png", 6000, 4000);
    TFixture() {
        if (const QByteArray dir = qgetenv("QL_BENCH_DUMP_24MP"); !dir.isEmpty()) {
            Base->qimage().save(QDir(QString::fromLocal8Bit(dir)).filePath("base.png"));
            Blend->qimage().save(QDir(QString::fromLocal8Bit(dir)).filePath("blend.png"));
        }
    }
};
// Built on first use, then shared as const, so each benchmark reads the same two pictures.
const TFixture& F() {
    static const TFixture f;
    return f;
}

// The preview box's side (round(1.25 x 1138)).
constexpr int kPreviewSide = 1423;

void BM_CombinePreviewCopies(benchmark::State& state) {
    const TCombineLayout l = CombineLayoutFor(F().Base, F().Blend);
    for (auto _ : state) benchmark::DoNotOptimize(MakePreviewCopies(F().Base, F().Blend, l, kPreviewSide));
}
BENCHMARK(BM_CombinePreviewCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reduced copies are made once before the loop, so only the work of one slider step is timed.
// Rendering takes c.Layout, which belongs to the copies; l was worked out for the full-size
// pictures.
void BM_CombinePreview(benchmark::State& state) {
    const TCombineLayout l = CombineLayoutFor(F().Base, F().Blend);
    const TPreviewCopies c = MakePreviewCopies(F().Base, F().Blend, l, kPreviewSide);
    const auto mode = TCombineMode(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(RenderCombined(c.Base, c.Blend, c.Layout, mode, 0.6f));
}
BENCHMARK(BM_CombinePreview)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Zoomed in: the visible 1138 x 600 part composed at full size (with its margin of a quarter).
void BM_CombinePreviewRegion(benchmark::State& state) {
    const TCombineLayout l = CombineLayoutFor(F().Base, F().Blend);
    // Half as much again in each direction, a quarter on either side: 1138 becomes 1707 and 600
    // becomes 900. The region ends at x = 4207 and y = 2400, inside the 6000 x 4000 base.
    const QRect region(2500, 1500, 1138 * 3 / 2, 600 * 3 / 2);
    const auto mode = TCombineMode(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(RenderCombinedRegion(F().Base, F().Blend, l, mode, 0.6f, region));
}
BENCHMARK(BM_CombinePreviewRegion)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call, modes and 0.6 as BM_CombinePreview, but on the full pictures with their own
// layout, so the two times can be compared mode by mode.
void BM_CombineApply(benchmark::State& state) {
    const TCombineLayout l = CombineLayoutFor(F().Base, F().Blend);
    const auto mode = TCombineMode(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(RenderCombined(F().Base, F().Blend, l, mode, 0.6f));
}
BENCHMARK(BM_CombineApply)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitTextRotatedWatermark(benchmark::State& state) {
    // Qt needs a GUI application before it can use fonts, so this comes ahead of the text work.
    qltest::EnsureGuiApplication();
    texttool::TTextState t;
    // Latin, Cyrillic and Chinese in one line, so the layout has to cope with several scripts,
    // possibly from more than one font.
    t.Text = QStringLiteral("Quillory — Привет 世界");
    t.Size = 300;
    t.Angle = -20;
    t.Pos = QPointF(800, 3000);
    texttool::TWatermarkState wm;
    wm.Image = Scaled("coffee.png", 1600, 1100);
    wm.Pos = QPointF(4000, 300);
    wm.Scale = 0.9f;
    wm.Angle = 33;
    wm.Alpha = 0.7f;
    for (auto _ : state) benchmark::DoNotOptimize(texttool::CommitText(F().Base, &t, &wm));
}
BENCHMARK(BM_CommitTextRotatedWatermark)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameRender(benchmark::State& state) {
    QImage frame(1000, 800, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(120, 80, 40));
    {
        QPainter p(&frame);
        // Clear mode erases to full transparency. In the default mode, painting a transparent
        // colour would leave the brown as it was and the frame would have no opening. The hole
        // runs from 100 to 900 across and 80 to 720 down, leaving a border of 100 at the sides and
        // 80 above and below.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(100, 80, 800, 640, Qt::transparent);
    }
    const gfx::ImagePtr f = gfx::Image::FromQImage(frame);
    // The opening is searched for once, outside the loop, so the time covers the rendering alone.
    const frametool::TFrameOpening o = frametool::FindFrameOpening(*f);
    for (auto _ : state) benchmark::DoNotOptimize(frametool::RenderFramedImage(*F().Base, *f, o, 60, 0xFFFFFFFF));
}
BENCHMARK(BM_FrameRender)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

