/*
 * Keeps a list of look-up tables from three sources and the bytes of the selected one, and parses
 * those bytes on demand. Initialize rebuilds the list and should come first; selecting copies or
 * reads an entry's table into the selection, and the parser works from that selection alone.
 * Tables from zip archives are also kept in a list shared by the whole process, so a library
 * object created later shows them again.
 */
#include "app/doc/U_LUTLibrary.h"
#include "app/doc/U_EffectPanel.h"
#include "assets/U_ZipArchive.h"
#include "core/U_ImageHelpers.h"
#include "platform/AtomicFile.h"
#include <QCryptographicHash>
#include <QFileInfo>

namespace {
// A ".cube" text larger than this is no table anyone made (256^3 lines are about 500 MB).
constexpr qint64 kMaxLUTBytes = 256LL * 1024 * 1024;

// Built at first use and shared by all library objects. It has no lock, so it must stay on one
// thread.
std::vector<std::pair<QString, QByteArray>>& ZipTables() {
    static std::vector<std::pair<QString, QByteArray>> tables;
    return tables;
}
}  // namespace

std::vector<std::pair<QString, QByteArray>>& LoadedZipLUTs() { return ZipTables(); }
void ClearLoadedZipLUTsForTesting() { ZipTables().clear(); }

// An empty name gives no bytes, whatever the lookup finds.
QByteArray ReadEmbeddedLUT(const QString& name) {
    std::optional<TEmbeddedLUT> lut = FindEmbeddedLUT(name);
    return lut && !name.isEmpty() ? lut->Data : QByteArray();
}

QByteArray ReadLUTFile(const QString& path) {
    if (path.isEmpty()) return {};
    platform::ReadFileResult r = platform::ReadRegularFile(path, kMaxLUTBytes);
    return r.ok() ? r.data : QByteArray();
}

int TLUTLibrary::AddEntry(TEntry e) {
    FEntries.push_back(std::move(e));
    return int(FEntries.size()) - 1;
}

void TLUTLibrary::Initialize(const QString& name, const QByteArray& data, const QString& path) {
    FEntries.clear();
    // Built-in tables come first, so when a zip table has exactly the same name, the search below
    // picks the built-in one.
    for (const QString& n : EmbeddedLUTNames()) AddEntry({n, TKind::BuiltIn, {}, {}});
    for (const auto& [n, bytes] : LoadedZipLUTs()) AddEntry({n, TKind::Zip, {}, bytes});
    FSelectedLUTName = name;
    FSelectedLUTData = data;
    FSelectedFilePath = path;
    // The caller's bytes win; the file is read only when there are none.
    if (FSelectedLUTData.isEmpty() && !path.isEmpty() && QFileInfo::exists(path)) FSelectedLUTData = ReadLUTFile(path);
    FSelected = -1;
    if (!name.isEmpty())
        for (int i = 0; i < int(FEntries.size()); ++i)
            if (FEntries[size_t(i)].Name == name) {
                FSelected = i;
                break;
            }
    if (FSelected < 0 && !FEntries.empty()) FSelected = 0;
    if (FSelectedLUTData.isEmpty() && FSelected >= 0) {
        // The entry's own table, whatever its kind (a zip table is not in the built-in archive).
        const TEntry& e = FEntries[size_t(FSelected)];
        FSelectedLUTName = e.Name;
        FSelectedLUTData = e.Kind == TKind::Zip ? e.Data : e.Kind == TKind::File ? ReadLUTFile(e.Path) : ReadEmbeddedLUT(e.Name);
    }
}

// The selected index is refused too, so choosing the same row again does not read its file a
// second time.
bool TLUTLibrary::Select(int index) {
    if (index < 0 || index >= int(FEntries.size()) || index == FSelected) return false;
    FSelected = index;
    const TEntry& e = FEntries[size_t(index)];
    FSelectedLUTName = e.Name;
    switch (e.Kind) {
        case TKind::Zip:
            // The path must be emptied for tables without a file: CacheKey prefers a path to the
            // bytes, so a leftover one would bring back the previous file's parsed table.
            FSelectedFilePath.clear();
            FSelectedLUTData = e.Data;
            break;
        case TKind::File:
            FSelectedFilePath = e.Path;
            FSelectedLUTData = ReadLUTFile(e.Path);
            break;
        case TKind::BuiltIn:
            FSelectedFilePath.clear();
            FSelectedLUTData = ReadEmbeddedLUT(e.Name);
            break;
    }
    return true;
}

int TLUTLibrary::AddFiles(const QStringList& paths) {
    int last = -1;
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        if (!fi.exists()) continue;
        if (fi.suffix().toLower() == QLatin1String("zip")) {
            // An archive that adds nothing keeps the earlier result: a ".cube" file added at index
            // 7 followed by such an archive returns 7.
            if (const int i = LoadZipLUTs(p); i >= 0) last = i;
        } else {
            // Only the path is stored; the file is read when the entry is selected. The name loses
            // just the last suffix, so "warm.v2.cube" is listed as "warm.v2".
            last = AddEntry({fi.completeBaseName(), TKind::File, fi.absoluteFilePath(), {}});
        }
    }
    return last;
}

int TLUTLibrary::LoadZipLUTs(const QString& path) {
    int last = -1;
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenFile(path);
    if (!zip) return last;
    auto& tables = LoadedZipLUTs();
    for (int i = 0; i < zip->Count(); ++i) {
        const QString entry = zip->NameAt(i);
        if (IsMacJunkZipEntry(entry)) continue;
        const QString name = CubeEntryName(entry);
        if (name.isEmpty()) continue;
        bool known = false;
        // The shared list grows inside this loop, so a second entry of the same name in one
        // archive is skipped as well.
        for (const auto& t : tables)
            if (t.first.compare(name, Qt::CaseInsensitive) == 0) known = true;
        if (known) continue;
        std::optional<QByteArray> bytes = zip->ReadAt(i, kMaxLUTBytes);
        if (!bytes) break;  // a damaged archive ends the reading with what was added so far
        if (bytes->isEmpty()) continue;
        // Stored twice on purpose: the shared list serves later Initialize calls, the entry serves
        // this object.
        tables.emplace_back(name, *bytes);
        last = AddEntry({name, TKind::Zip, {}, *bytes});
    }
    return last;
}

// The prefixes keep a path and a digest from ever forming the same key. With a path the content
// plays no part, so a file edited on disk keeps its key.
QString TLUTLibrary::CacheKey() const {
    if (!FSelectedFilePath.isEmpty()) return QStringLiteral("F:") + FSelectedFilePath;
    // Bytes by their digest: a built-in and a zip table of the same name stay apart, and no key
    // outlives the array it was taken from.
    return QStringLiteral("D:") +
           QString::fromLatin1(QCryptographicHash::hash(FSelectedLUTData, QCryptographicHash::Sha256).toHex());
}

std::shared_ptr<const TCubeTable> TLUTLibrary::ParsedTable() {
    if (FSelectedLUTData.isEmpty()) return nullptr;
    const QString key = CacheKey();
    // The second test covers a failed parse, which leaves a null table under an unchanged key.
    // Each retry raises FParseCount, so two previews of one bad table count as two.
    if (key != FParsedLUTKey || !FParsed) {
        FParsedLUTKey = key;
        ++FParseCount;
        TCubeTable t = ParseCube(FSelectedLUTData);
        // A failed table is parsed again at its next preview.
        FParsed = t.valid() ? std::make_shared<const TCubeTable>(std::move(t)) : nullptr;
    }
    // Shared ownership lets a caller go on using this table after another selection has replaced
    // it here.
    return FParsed;
}
