// libFuzzer target for the script file decoder and the user-archive import: any bytes must decode
// without a crash; bytes that are valid UTF-8 decode to exactly their UTF-8 text, and every byte
// counts for at least one character otherwise. Bytes that form a zip archive also go through the
// import, which must keep its caps and take only display names.
#include "scripting/U_ScriptFiles.h"
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = DecodeScriptBytes(bytes);
    const bool hasMark = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
                         bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4));
    if (!hasMark && QString::fromUtf8(bytes).toUtf8() == bytes && text != QString::fromUtf8(bytes)) std::abort();
    if (!hasMark && text.size() > bytes.size()) std::abort();
    if (bytes.startsWith("PK")) {
        TScriptImport r;
        ImportScriptArchive(bytes, QStringLiteral("fuzz.zip"), r);
        if (r.Entries.size() > size_t(kMaxScriptsPerArchive)) std::abort();
        for (const TScriptEntry& e : r.Entries)
            if (e.Name.contains(u'/') || e.Name.contains(u'\\') || e.BuiltIn) std::abort();
    }
    return 0;
}
