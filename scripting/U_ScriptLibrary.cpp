/*
 * Turns zip archives of scripts into entries held in memory. LoadEmbeddedScripts passes the
 * compiled-in bytes to ReadScriptArchive, which decodes each accepted entry and has
 * ScriptDisplayName make its title. An archive that cannot be opened gives an empty list, just
 * like one without scripts.
 */
#include "scripting/U_ScriptLibrary.h"
#include "assets/U_ZipArchive.h"
#include "core/U_DebugLog.h"
#include <cstddef>

extern const unsigned char kBuiltinScriptsZip[];
extern const std::size_t kBuiltinScriptsZipSize;

QByteArray BuiltinScriptsArchive() {
    // Wraps the compiled-in array without copying it, which works because the array lives as long
    // as the program.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(kBuiltinScriptsZip), qsizetype(kBuiltinScriptsZipSize));
}

QString ScriptDisplayName(const QString& EntryName) {
    QString name = EntryName;
    name.replace(u'/', u'\\');
    const qsizetype slash = name.lastIndexOf(u'\\');
    if (slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place is kept, so an entry named just ".qls" does not end up without a name.
    if (dot > 0) name.truncate(dot);
    name.replace(u'_', u' ');
    return name;
}

std::vector<TScriptEntry> ReadScriptArchive(const QByteArray& Zip, bool BuiltIn) {
    std::vector<TScriptEntry> out;
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenBytes(Zip);
    if (!zip) return out;
    for (int i = 0; i < zip->Count(); ++i) {
        const QString& name = zip->NameAt(i);
        if (!name.endsWith(QStringLiteral(".qls"), Qt::CaseInsensitive)) continue;
        const std::optional<QByteArray> bytes = zip->ReadAt(i, kMaxScriptEntryBytes);
        if (!bytes) continue;
        QByteArray data = *bytes;
        // The mark would otherwise stay as an invisible first character of the script's first
        // line.
        if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
        out.push_back({ScriptDisplayName(name), QString::fromUtf8(data), BuiltIn});
    }
    return out;
}

std::vector<TScriptEntry> LoadEmbeddedScripts() {
    std::vector<TScriptEntry> out = ReadScriptArchive(BuiltinScriptsArchive(), true);
    DebugLogFmt("SE.LoadEmbeddedScripts: loaded %d script(s)", int(out.size()));
    return out;
}
