/*
 * Answers per-effect questions from the effect catalogue, finds look-up tables inside a zip
 * archive and loads the palette reference picture. A table search runs through FindLUTInArchive,
 * which filters the entries with CubeEntryName; SelectEmbeddedLUT then puts the hit into the
 * effect options. The two selectors that can fail load first and write afterwards, so a failure
 * leaves the options as they were. The palette-knife check at the end only compares the stored run
 * with the present state.
 */
#include "app/doc/U_EffectPanel.h"
#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"
#include "core/U_EffectServices.h"
#include "gfx/Codec.h"
#include "gfx/Sampling.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include <QFile>
#include <QFileInfo>
#include <algorithm>

TSideWindow SideWindowFor(int e) { return EffectSideWindow(e); }
bool EraseBackgroundEnabledFor(int e) { return EffectHas(e, kEraseBackground); }
bool ContourSwitchShownFor(int e) { return EffectHas(e, kContourSwitch); }
bool PathsOnlySwitchShownFor(int e) { return EffectHas(e, kPathsOnlySwitch); }
bool VectorStrokesSwitchShownFor(int e) { return EffectHas(e, kSvgFormatSwitch); }

QString CubeEntryName(QString entry) {
    // Both separators become a backslash, so one search finds the end of the folder part:
    // "Film/Warm.cube" turns into "Film\Warm.cube" and yields "Warm".
    entry.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!entry.toLower().endsWith(QStringLiteral(".cube"))) return QString();
    // Without a folder lastIndexOf gives -1, so mid starts at 0 and keeps the whole name.
    const QString file = entry.mid(entry.lastIndexOf(QLatin1Char('\\')) + 1);
    // Five is the length of ".cube", already checked above in any case. An entry named just
    // ".cube" gives an empty name, which callers treat as no table.
    return file.left(file.size() - 5);
}

QStringList LUTNamesInArchive(const QByteArray& archive) {
    QStringList out;
    // An archive that cannot be opened gives an empty list, the same answer as one without tables.
    if (auto zip = assets::TZipReader::OpenBytes(archive))
        for (int i = 0; i < zip->Count(); ++i)
            if (const QString base = CubeEntryName(zip->NameAt(i)); !base.isEmpty()) out << base;
    return out;
}

QStringList EmbeddedLUTNames() { return LUTNamesInArchive(assets::ResourceBytes(QStringLiteral("QUILLORY_LUTS"))); }

std::optional<TEmbeddedLUT> FindLUTInArchive(const QByteArray& archive, const QString& name) {
    auto zip = assets::TZipReader::OpenBytes(archive);
    if (!zip) return std::nullopt;
    for (int i = 0; i < zip->Count(); ++i) {
        const QString base = CubeEntryName(zip->NameAt(i));
        if (base.isEmpty()) continue;
        // An empty name skips this test, so the first ".cube" entry wins.
        if (!name.isEmpty() && base.compare(name, Qt::CaseInsensitive) != 0) continue;
        // Reading is limited to 64 MiB for one entry.
        std::optional<QByteArray> data = zip->ReadAt(i, 64LL * 1024 * 1024);
        // A matching entry that cannot be read ends the search; a later entry with the same name
        // is not tried.
        if (!data) return std::nullopt;
        // The name returned is the archive's spelling, which may differ in case from the one asked
        // for.
        return TEmbeddedLUT{base, *data};
    }
    return std::nullopt;
}

std::optional<TEmbeddedLUT> FindEmbeddedLUT(const QString& name) {
    return FindLUTInArchive(assets::ResourceBytes(QStringLiteral("QUILLORY_LUTS")), name);
}

bool SelectEmbeddedLUT(TEffectOptions& state, const QString& name, bool clearFilePath) {
    std::optional<TEmbeddedLUT> lut = FindEmbeddedLUT(name);
    if (!lut) return false;
    state.FLUTData = lut->Data;
    state.FLUTName = lut->Name;
    if (clearFilePath) state.FLUTFilePath.clear();
    return true;
}

void SelectChosenLUT(TEffectOptions& state, const QString& name, const QByteArray& data, const QString& filePath) {
    state.FLUTName = name;
    // A file path takes precedence: data is then ignored and the old table bytes are dropped, so
    // the options never hold two sources at once.
    if (!filePath.isEmpty()) {
        state.FLUTFilePath = filePath;
        state.FLUTData.clear();
    } else {
        state.FLUTFilePath.clear();
        state.FLUTData = data;
    }
}

void InstallEmbeddedLUTServices() {
    TEffectServices& s = EffectServices();
    // Work() is called when the service runs, not here, so each call selects into the working
    // state of that moment.
    s.LoadEmbeddedLUT = [](const QString& name) { return SelectEmbeddedLUT(Work(), name, true); };
    // The empty name picks the archive's first table, and a stored FLUTFilePath is left alone.
    s.InitEmbeddedLUTs = [] { SelectEmbeddedLUT(Work(), QString(), false); };
}

gfx::ImagePtr DecodePaletteReference(const QString& path) {
    QByteArray bytes;
    if (path.isEmpty()) {
        bytes = assets::ResourceBytes(QStringLiteral("PALETTEREF"));
    } else {
        platform::ReadFileResult f = platform::ReadRegularFile(path, gfx::kMaxPictureFileBytes);
        if (!f.ok()) return nullptr;
        bytes = std::move(f.data);
    }
    if (bytes.isEmpty()) return nullptr;
    gfx::DecodeResult dec;
    const gfx::ImageInfo info = gfx::PeekImage(bytes);
    // The product is taken in 64 bits, since two int sides can overflow an int.
    if (info.ok() && qint64(info.size.width()) * info.size.height() > kPaletteRefScaledDecodeAbove) {
        gfx::DecodeOptions opt;
        // A very large picture is decoded at a longer side of 1024, still above the final 512. For
        // 12000 x 6000 this asks for 1024 x 512, and the resize below makes it 512 x 256.
        const double s = 1024.0 / std::max(info.size.width(), info.size.height());
        opt.targetSize = QSize(std::max(1, platform::RoundI(info.size.width() * s)),
                               std::max(1, platform::RoundI(info.size.height() * s)));
        dec = gfx::DecodeImage(bytes, opt);
    }
    // Reached both when no reduced decode was tried and when it failed; either way the full size
    // is decoded.
    if (!dec.ok()) dec = gfx::DecodeImage(bytes);
    if (!dec.ok()) return nullptr;
    const gfx::Image& img = *dec.image;
    const int w = img.width(), h = img.height();
    // The cap of 1.0 keeps small pictures from being enlarged.
    const double s = std::min(1.0, double(kPaletteRefMaxSide) / std::max(w, h));
    const int nw = std::max(1, platform::RoundI(w * s)), nh = std::max(1, platform::RoundI(h * s));
    if (nw == w && nh == h) return dec.image;
    return gfx::Resize(img, nw, nh, gfx::SamplingOptions::Mitchell());
}

bool SelectPaletteReference(TEffectOptions& state, const QString& path) {
    gfx::ImagePtr img = DecodePaletteReference(path);
    if (!img) return false;
    state.FPaletteRefImage = std::move(img);
    state.FPaletteRefPath = path;
    // Swatches from the earlier picture must not outlive it.
    state.FPaletteSwatches.clear();
    return true;
}

bool CanSwapPaletteKnifeResult(const TWorkState& w, const int sliders[5], bool backgroundWorkRunning) {
    // Compares the picture objects, not their pixels: once another picture object is displayed,
    // the swap is refused.
    if (!w.FPKResult || w.FPKResult != w.VAzImage || backgroundWorkRunning) return false;
    if (w.FPKEffect != w.SelectedEffectNumber) return false;
    // The palette knife paints with the optimiser's brush set: a changed set needs a new run.
    if (EffectCustomBrushes(w.FPKEffect) == TCustomBrushes::OptimizerMasks && w.FPKBrushes != static_cast<const void*>(w.CustomBrushes309.get())) return false;
    // The size has to be checked before the loop indexes five values.
    if (w.FPKParams.size() != 5) return false;
    for (int k = 0; k < 5; ++k)
        if (w.FPKParams[size_t(k)] != sliders[k]) return false;
    return true;
}
