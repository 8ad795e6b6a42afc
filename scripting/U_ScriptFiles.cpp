/*
 * Turns script files into text entries and writes script text back to disk. An import sorts each
 * path by its suffix: a zip goes through the archive reader entry by entry, and any other file is
 * taken as one script. Both routes decode bytes with the same function and append to one
 * TScriptImport, where rejected items leave a line in Skipped, so one bad file does not stop the
 * rest.
 */
#include "scripting/U_ScriptFiles.h"
#include "assets/U_ZipArchive.h"
#include "platform/AtomicFile.h"
#include <QFileInfo>
#include <QStringDecoder>

namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 (overlong forms, surrogates and values
// beyond U+10FFFF are not valid). cp receives the code point.
int Utf8Sequence(const unsigned char* p, qsizetype n, qsizetype i, char32_t& cp) {
    const unsigned char b = p[i];
    int len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // The lead byte gives the length and its payload bits; min is the smallest code point that
    // needs that length. C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
    else return 0;
    // A sequence cut off by the end of the buffer is rejected before its missing bytes are read.
    if (i + len > n) return 0;
    for (int k = 1; k < len; ++k) {
        const unsigned char c = p[i + k];
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Falls back per byte, not per file, so valid UTF-8 survives beside stray Latin-1. A lone E9
// before a space looks like a three-byte lead, fails on the space and becomes U+00E9.
QString DecodeUtf8OrLatin1(const QByteArray& Bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(Bytes.constData());
    const qsizetype n = Bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int len = Utf8Sequence(p, n, i, cp);
        if (len == 0) {
            out += QChar(char16_t(p[i]));  // Latin-1
            ++i;
            continue;
        }
        // QString holds UTF-16, so U+1F600 is stored as the pair D83D DE00.
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
        i += len;
    }
    return out;
}

QString Decode(QStringConverter::Encoding e, const QByteArray& Bytes) {
    QStringDecoder d(e, QStringConverter::Flag::Stateless);
    return d.decode(Bytes);
}

bool IsPlatformDebris(const QString& EntryName) {
    QString name = EntryName;
    // Backslashes become slashes first, so the folder test and the file name cut below work with
    // either separator.
    name.replace(u'\\', u'/');
    if (name.startsWith(QStringLiteral("__MACOSX/")) || name.contains(QStringLiteral("/__MACOSX/"))) return true;
    const QString file = name.mid(name.lastIndexOf(u'/') + 1);
    return file.startsWith(QStringLiteral("._"));
}

}  // namespace

QString DecodeScriptBytes(const QByteArray& Bytes) {
    if (Bytes.startsWith("\xEF\xBB\xBF")) return DecodeUtf8OrLatin1(Bytes.mid(3));
    // Must come before the UTF-16LE test, because FF FE is also the start of this mark. The
    // explicit length keeps the zero bytes in the pattern.
    if (Bytes.startsWith(QByteArray("\xFF\xFE\x00\x00", 4))) return Decode(QStringConverter::Utf32LE, Bytes.mid(4));
    if (Bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4))) return Decode(QStringConverter::Utf32BE, Bytes.mid(4));
    if (Bytes.startsWith("\xFF\xFE")) return Decode(QStringConverter::Utf16LE, Bytes.mid(2));
    if (Bytes.startsWith("\xFE\xFF")) return Decode(QStringConverter::Utf16BE, Bytes.mid(2));
    return DecodeUtf8OrLatin1(Bytes);
}

QByteArray EncodeScriptText(const QString& Text) { return Text.toUtf8(); }

QString SaveScriptFile(const QString& Path, const QString& Text) {
    return platform::WriteFileAtomically(Path, EncodeScriptText(Text));
}

// Appends to Out without clearing it, so several archives can share one result.
void ImportScriptArchive(const QByteArray& Zip, const QString& ArchiveName, TScriptImport& Out) {
    QString error;
    std::unique_ptr<assets::TZipReader> zip = assets::TZipReader::OpenBytes(Zip, &error);
    if (!zip) {
        Out.Skipped << ArchiveName + QStringLiteral(": not a zip archive");
        return;
    }
    int taken = 0;
    const int count = std::min(zip->Count(), kMaxScriptArchiveEntries);
    if (zip->Count() > count) Out.Skipped << ArchiveName + QStringLiteral(": too many entries");
    for (int i = 0; i < count; ++i) {
        const QString& name = zip->NameAt(i);
        if (!name.endsWith(QStringLiteral(".qls"), Qt::CaseInsensitive) || IsPlatformDebris(name)) continue;
        // Tested only when another script turns up, so an archive with exactly the maximum gives
        // no message. Unreadable entries do not count towards taken.
        if (taken == kMaxScriptsPerArchive) {
            Out.Skipped << ArchiveName + QStringLiteral(": too many scripts");
            break;
        }
        const std::optional<QByteArray> bytes = zip->ReadAt(i, kMaxScriptEntryBytes);
        if (!bytes) {
            Out.Skipped << name + QStringLiteral(": damaged or larger than 1 MiB");
            continue;
        }
        Out.Entries.push_back({ScriptDisplayName(name), DecodeScriptBytes(*bytes), false});
        ++taken;
    }
}

TScriptImport ImportScriptFiles(const QStringList& Paths) {
    TScriptImport out;
    for (const QString& path : Paths) {
        const QFileInfo fi(path);
        const bool zip = fi.suffix().compare(QStringLiteral("zip"), Qt::CaseInsensitive) == 0;
        // The size limit depends on the suffix, since an archive may hold many scripts.
        const platform::ReadFileResult r =
            platform::ReadRegularFile(path, zip ? kMaxScriptArchiveBytes : kMaxScriptEntryBytes);
        if (!r.ok()) {
            out.Skipped << fi.fileName() + QStringLiteral(": ") + r.error;
            continue;
        }
        if (zip) {
            ImportScriptArchive(r.data, fi.fileName(), out);
        } else {
            out.Entries.push_back({ScriptDisplayName(fi.fileName()), DecodeScriptBytes(r.data), false});
        }
    }
    return out;
}
