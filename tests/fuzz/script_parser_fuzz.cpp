// libFuzzer target for the script parser and the script archive reader: any bytes must parse
// without a crash or undefined behaviour, the result must say true exactly when no error was
// listed, every command must keep its line number within the text and in order, and every
// message must begin with its "Line %d: " prefix. Bytes that form a zip archive also go through
// the archive reader.
#include "scripting/U_ScriptLibrary.h"
#include "scripting/U_Scripts.h"
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = SplitScriptLines(QString::fromUtf8(bytes));
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    const bool ok = ParseScript(lines, cmds, errors);
    if (ok != errors.isEmpty()) std::abort();
    int last = 0;
    for (const TScriptCommand& c : cmds) {
        if (c.LineNumber <= last || c.LineNumber > lines.size()) std::abort();
        last = c.LineNumber;
        if (c.Kind == TScriptCommandKind::sckBlend && !(c.BlendOpacity >= 0 && c.BlendOpacity <= 1)) std::abort();
        if (c.Kind == TScriptCommandKind::sckResize && !(c.ResizeW > 0 && c.ResizeH > 0)) std::abort();
    }
    for (const QString& e : errors)
        if (!e.startsWith(QStringLiteral("Line "))) std::abort();
    if (bytes.startsWith("PK")) (void)ReadScriptArchive(bytes, false);
    return 0;
}
