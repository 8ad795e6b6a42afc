// Opening and saving a 24-megapixel JPEG through the program's picture files. The same file is
// left in /tmp for compare_jpeg_tools.sh, which times djpeg and cjpeg on it.
#include "app/doc/U_PictureFiles.h"
#include "gfx/Codec.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

// A fixed name in the temporary folder, so the file outlives the process and later runs find it
// again.
const QString kJpeg = QDir::temp().filePath(QStringLiteral("ql_bench_24mp.jpg"));

// A 6000 x 4000 photo: a real one scaled up, so the encoder sees photographic detail.
const QString& Fixture() {
    // Runs once per process. A file that already exists is taken as it is, so a change to the
    // steps below shows only after the old file is deleted.
    static const bool made = [] {
        if (QFile::exists(kJpeg)) return true;
        const gfx::DecodeResult r = gfx::DecodeFile(QStringLiteral(QL_TESTDATA_DIR "/photos/plasma_ColorfulCups_2560x1600.jpg"));
        if (!r.ok()) return false;
        QImage big(6000, 4000, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&big);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, 6000, 4000), r.image->qimage());
        // Ends the painter before the image is handed on; otherwise it would stay active on it
        // until the lambda returns.
        p.end();
        return gfx::EncodeToFile(*gfx::Image::FromQImage(big), kJpeg, gfx::ImageFormat::Jpeg, {90, 0}).isEmpty();
    }();
    (void)made;
    // The path is returned even when making the file failed; BM_Open24MpJpeg then reports the
    // failed decode.
    return kJpeg;
}

void BM_Open24MpJpeg(benchmark::State& state) {
    const QString file = Fixture();
    for (auto _ : state) {
        TOpenResult r = OpenPictureFile(file);
        if (!r.image) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(r.image);
    }
}
BENCHMARK(BM_Open24MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The picture is decoded once, before the loop. Every pass saves to the same path, so from the
// second on a file is already there to replace.
void BM_Save24MpJpeg(benchmark::State& state) {
    const gfx::ImagePtr img = OpenPictureFile(Fixture()).image;
    const QString out = QDir::temp().filePath(QStringLiteral("ql_bench_24mp_out.jpg"));
    for (auto _ : state) {
        if (!SaveImageByExtension(*img, out, 90, 300).isEmpty()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_Save24MpJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertJpegDpi24Mp(benchmark::State& state) {
    QFile f(Fixture());
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    for (auto _ : state) {
        // Each pass starts from the same bytes. The copy shares its buffer with the original until
        // one of them is written to, so a write to b would duplicate the data inside the timed
        // part.
        QByteArray b = bytes;
        benchmark::DoNotOptimize(InsertJpegDpi(b, 300));
    }
}
BENCHMARK(BM_InsertJpegDpi24Mp)->Unit(benchmark::kMillisecond);

}  // namespace

// The application has to exist before the benchmarks use Qt's GUI classes, and the platform is set
// before it so that no display is needed. Qt takes its own options out of argv first, then the
// benchmark library reads the rest.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
