/*
 * Turns the state of a run into diagnostic files: region pictures and label maps as PNG, timing
 * and sliver decisions as text. Everything ends in WriteDumpBytes, which writes the whole file
 * atomically and turns an error text into an EVectDumpError. The text rows are gathered in the run
 * while it works and written later in one go.
 */
#include "vector/U_VectorizeDumps.h"
#include "core/U_EffectProgress.h"
#include "gfx/Codec.h"
#include "platform/AtomicFile.h"
#include "vector/U_VectorizeLabel.h"
#include <QDir>

namespace vectorize {

namespace {
void WriteDumpBytes(const TVectorizeRun& run, const QString& name, const QByteArray& bytes) {
    const QString path = DumpPath(run, name);
    const QString err = platform::WriteFileAtomically(path, bytes);
    if (!err.isEmpty()) throw EVectDumpError(QStringLiteral("Cannot write %1: %2").arg(path, err).toStdString());
}

void WritePng(const TVectorizeRun& run, const QString& stem, const gfx::ImagePtr& img) {
    // A missing picture is reported as lack of memory, not as a dump error.
    if (!img) throw std::bad_alloc();
    gfx::EncodeResult enc = gfx::EncodeImage(*img, gfx::ImageFormat::Png);
    if (!enc.error.isEmpty())
        throw EVectDumpError(QStringLiteral("Cannot encode %1: %2").arg(stem, enc.error).toStdString());
    WriteDumpBytes(run, stem + QStringLiteral(".png"), enc.data);
}
}  // namespace

QString DumpPath(const TVectorizeRun& run, const QString& name) { return QDir(run.DumpFolder).filePath(name); }

void WriteDumpLines(const TVectorizeRun& run, const QString& name, const QStringList& lines) {
    QByteArray bytes;
    for (const QString& l : lines) {
        bytes += l.toLatin1();
        bytes += "\r\n";
    }
    WriteDumpBytes(run, name, bytes);
}

void DumpRegionPng(const TVectorizeRun& run, const QString& stem) {
    if (!run.DumpsOn()) return;
    WritePng(run, stem, RegionColourPicture(run, 0xFFFF00FFu));
}

// Does not test DumpsOn itself, unlike DumpRegionPng, so the caller has to.
void DumpLabelPng(const TVectorizeRun& run, const QString& stem) {
    QImage img = gfx::NewRaster(run.w, run.h);
    if (img.isNull()) throw std::bad_alloc();
    for (int y = 0; y < run.h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        const size_t o = size_t(y) * size_t(run.w);
        // Region 258 is 0x000102 and becomes red 0, green 1, blue 2; ids that differ by a multiple
        // of 2^24 would look the same.
        for (int x = 0; x < run.w; ++x) row[x] = 0xFF000000u | (uint32_t(run.LabelMap[o + size_t(x)]) & 0xFFFFFFu);
    }
    WritePng(run, stem, gfx::Image::FromQImage(std::move(img)));
}

void LogTiming(TVectorizeRun& run, const char* stage) {
    if (!run.Timing) return;
    run.Timing->append(QString::asprintf("%s;%d", stage, int(EffectTick() - run.StartTick)));
}

void SaveTiming(TVectorizeRun& run) {
    if (!run.Timing) return;
    // The list leaves the run before the write, so it is gone even when the write throws, and
    // LogTiming adds nothing afterwards.
    std::unique_ptr<QStringList> list = std::move(run.Timing);
    WriteDumpLines(run, QStringLiteral("00_timing.csv"), *list);
}

void SaveSliverDump(const TVectorizeRun& run) {
    // The rows are only read here, so they stay in the run after the file is written.
    if (!run.DumpsOn() || run.SliverDump.isEmpty()) return;
    QStringList lines{QStringLiteral("round;ribbon;area;perim;N1;len1;N2;len2;dAC;dCB;dAB;chose")};
    lines += run.SliverDump;
    WriteDumpLines(run, QStringLiteral("35_sliver_decisions.csv"), lines);
}

}  // namespace vectorize
