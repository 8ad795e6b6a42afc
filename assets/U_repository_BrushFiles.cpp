// Brush file loading of the repository: PNG pictures, Photoshop brushes, brush archives and zip
// archives of those become tips for a brush sheet.
#include "assets/U_AFBrushReader.h"
#include "assets/U_ABRReader.h"
#include "assets/U_ZipArchive.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_ImageHelpers.h"
#include "core/U_dictionary.h"
#include "gfx/Codec.h"
#include "platform/AtomicFile.h"
#include <QFileInfo>
#include <memory>

namespace {

// Zip entries above this size are not read.
constexpr qint64 kMaxBrushEntryBytes = 256LL * 1024 * 1024;

// A dot counts only after the last separator: "set/Tip.PNG" gives ".png", while "a.b/Tip" gives an
// empty string. With neither dot nor slash both positions are -1, which is also empty.
QString LowerSuffix(const QString& name) {
    const int slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    const int dot = name.lastIndexOf('.');
    return dot > slash ? name.mid(dot).toLower() : QString();
}

// The name without its folders (zip entries use "/", other systems' names "\" or a drive colon).
QString ShortName(const QString& name) {
    // Without a separator the cut is -1, so mid(0) returns the whole name.
    const int cut = std::max({name.lastIndexOf('/'), name.lastIndexOf('\\'), name.lastIndexOf(':')});
    return name.mid(cut + 1);
}

gfx::ImagePtr DecodeTipPicture(const QByteArray& data) {
    gfx::DecodeOptions opt;
    opt.maxPixels = kMaxBrushSamplePixels;  // a brush tip larger than this is not a tip
    return gfx::DecodeImage(data, opt).image;
}

// State of one LoadBrushBitmaps call, shared by the handlers for each file kind. It holds
// references to the caller's objects, so it must not outlive that call.
struct TLoad {
    TForm3& form;
    std::vector<gfx::ImagePtr>& list;
    const std::function<bool(int)>& onProgress;
    size_t before;
    bool stop = false;

    // Counts only this call's tips: a list that held 40 and now holds 43 gives 3.
    int Added() const { return int(list.size() - before); }

    // Run after each added tip. The callback hears about the tip that reaches the limit too, and
    // then the answer is false whatever the callback said. Once set, stop is never cleared, so it
    // ends the entry loop in Zip as well as the file loop.
    bool Report() {
        bool go = true;
        if (onProgress) go = onProgress(Added());
        if (Added() >= kMaxBrushesPerLoad) go = false;
        if (!go) stop = true;
        return go;
    }
    TBrushTipFn ReportFn() {
        // Captures this, so the function may only be called while this TLoad exists.
        return [this] { return Report(); };
    }

    void Message(const QString& english, const QString& name) {
        EffectHost().ShowMessage(Translate(english) + QStringLiteral("\r\n") + ShortName(name));
        form.BrushErrorShown = true;
    }

    void AddPicture(const QByteArray& data) {
        // Only a picture that decodes is added and reported, so progress and the limit count real
        // tips.
        if (gfx::ImagePtr tip = DecodeTipPicture(data)) {
            list.push_back(std::move(tip));
            Report();
        }
    }

    void Archive(const QByteArray& data, const QString& name) {
        // No brushes from the data is treated as an unsupported format, and the user is told.
        if (LoadAFBrushes(data, list, kBrushTipMaxSize, kMaxBrushesPerLoad, ReportFn()) == 0)
            Message(TrText(".afbrushes format not supported"), name);
    }

    void Zip(const QString& fileName) {
        // The reader refuses non-regular files and files over its cap (the same 1 GiB).
        std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenFile(fileName);
        if (!zip) {
            Message(TrText("Error loading custom brushes"), fileName);
            return;
        }
        // Decided once for the whole archive: if it holds any PNG picture, only the PNG pictures
        // are loaded and brush files inside it are passed over.
        const bool hasPng = ZipHasPngImages(*zip);
        // Testing stop here ends the archive as soon as a tip was refused further progress or the
        // limit was reached.
        for (int i = 0; i < zip->Count() && !stop; ++i) {
            const QString& entry = zip->NameAt(i);
            // Skips macOS metadata entries, which can carry the same suffixes as real pictures and
            // brushes.
            if (IsMacJunkZipEntry(entry)) continue;
            const QString ext = LowerSuffix(entry);
            if (ext == QLatin1String(".png")) {
                if (std::optional<QByteArray> bytes = zip->ReadAt(i, kMaxBrushEntryBytes)) AddPicture(*bytes);
                continue;
            }
            if (hasPng || (ext != QLatin1String(".abr") && ext != QLatin1String(".afbrushes"))) continue;
            std::optional<QByteArray> bytes = zip->ReadAt(i, kMaxBrushEntryBytes);
            if (!bytes) {
                // A damaged or oversized entry costs only itself.
                Message(TrText("Error loading custom brushes"), fileName + QStringLiteral(": ") + ShortName(entry));
                continue;
            }
            if (ext == QLatin1String(".abr"))
                LoadABRBrushes(*bytes, list, kBrushTipMaxSize, kMaxBrushesPerLoad, ReportFn());
            else
                Archive(*bytes, entry);
        }
    }

    // The suffix alone chooses the handler; a file with any other suffix is passed over.
    void File(const QString& fileName) {
        const QString ext = LowerSuffix(fileName);
        if (ext == QLatin1String(".zip")) {
            Zip(fileName);
        } else if (ext == QLatin1String(".png")) {
            const platform::ReadFileResult r = platform::ReadRegularFile(fileName, kMaxBrushEntryBytes);
            if (r.ok()) AddPicture(r.data);
        } else if (ext == QLatin1String(".abr")) {
            LoadABRBrushesFromFile(fileName, list, kBrushTipMaxSize, kMaxBrushesPerLoad, ReportFn());
        } else if (ext == QLatin1String(".afbrushes")) {
            const platform::ReadFileResult r = platform::ReadRegularFile(fileName, kMaxBrushFileBytes);
            // A failed read is handed on as an empty array, so it goes through the same check for
            // zero brushes as unusable data.
            Archive(r.ok() ? r.data : QByteArray(), fileName);
        }
    }
};

}  // namespace

bool IsBrushFileName(const QString& name) {
    const QString ext = LowerSuffix(name);
    return ext == QLatin1String(".abr") || ext == QLatin1String(".afbrushes");
}

// Uses the same suffix and metadata tests as the loop in TLoad::Zip; the two must agree, or an
// archive could be taken for a picture archive and yield nothing.
bool ZipHasPngImages(const assets::TZipReader& zip) {
    for (int i = 0; i < zip.Count(); ++i)
        if (LowerSuffix(zip.NameAt(i)) == QLatin1String(".png") && !IsMacJunkZipEntry(zip.NameAt(i))) return true;
    return false;
}

bool ZipHasBrushFiles(const QString& fileName) {
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenFile(fileName);
    // An archive that cannot be opened, or one whose PNG pictures would take precedence, counts as
    // having no brush files.
    if (!zip || ZipHasPngImages(*zip)) return false;
    for (int i = 0; i < zip->Count(); ++i)
        if (IsBrushFileName(zip->NameAt(i)) && !IsMacJunkZipEntry(zip->NameAt(i))) return true;
    return false;
}

int TForm3::LoadBrushBitmaps(const QStringList& FileNames, std::vector<gfx::ImagePtr>& BrushList,
                             const std::function<bool(int)>& AOnProgress) {
    // Cleared before the early return, so the flag describes this call even when the list of files
    // is empty.
    BrushErrorShown = false;
    if (FileNames.isEmpty()) return 0;
    // The last value records the list's length before loading, the base for Added. Tips already in
    // the list are kept and do not count towards the limit.
    TLoad load{*this, BrushList, AOnProgress, BrushList.size()};
    for (const QString& name : FileNames) {
        // A stop raised inside one file also skips the files after it; tips loaded up to then stay
        // in the list and are counted.
        if (load.stop) break;
        load.File(name);
    }
    return load.Added();
}
