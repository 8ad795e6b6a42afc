/*
 * Maps locale identifiers to one of fourteen two-letter codes and exports the string list of each
 * code as a text file. Two static tables carry the codes: the code check reads the first and the
 * export loops over the second, so a new language has to be entered in both. FindLanguagesFolder
 * walks up the folder tree, and WriteLanguageFiles fills the folder it is given from LanguageList.
 */
#include "app/U_languages.h"
#include "app/U_dictionaryUI.h"
#include "platform/AtomicFile.h"
#include <QDir>
#include <QFileInfo>
#include <QLocale>

const std::array<const char*, 14>& InterfaceLanguageCodes() {
    static const std::array<const char*, 14> codes{"zh", "de", "en", "es", "fr", "it", "ja",
                                                   "ko", "nl", "pl", "pt", "ru", "tr", "uk"};
    return codes;
}

const std::array<TInterfaceLanguage, 14>& InterfaceLanguageFiles() {
    static const std::array<TInterfaceLanguage, 14> files{{
        {"zh", "Chinese strings.txt"}, {"nl", "Dutch strings.txt"},      {"en", "English strings.txt"},
        {"fr", "French strings.txt"},  {"de", "German strings.txt"},     {"it", "Italian strings.txt"},
        {"ja", "Japanese strings.txt"}, {"ko", "Korean strings.txt"},    {"pl", "Polish strings.txt"},
        {"pt", "Portuguese strings.txt"}, {"ru", "Russian strings.txt"}, {"es", "Spanish strings.txt"},
        {"tr", "Turkish strings.txt"}, {"uk", "Ukrainian strings.txt"},
    }};
    return files;
}

bool IsInterfaceLanguage(const QString& code) {
    for (const char* c : InterfaceLanguageCodes())
        if (code == QLatin1String(c)) return true;
    return false;
}

QString LanguageCodeOf(const QString& identifier) {
    // Only the first two characters count: "pt-BR" gives "pt", while "sv_SE" gives "sv", which the
    // table lacks, and so ends as "en".
    const QString code = identifier.left(2).toLower();
    return IsInterfaceLanguage(code) ? code : QStringLiteral("en");
}

QString SystemLanguageCode(const QLocale& locale) {
    const QStringList ui = locale.uiLanguages();
    return LanguageCodeOf(ui.isEmpty() ? locale.name() : ui.first());
}

QString FindLanguagesFolder(const QString& folder) {
    // Made absolute and cleaned first, so that a relative folder can climb all the way to the root
    // as well.
    QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!dir.isEmpty()) {
        const QFileInfo sub(dir + QStringLiteral("/Languages"));
        if (sub.isDir() && !sub.isSymLink()) return sub.absoluteFilePath();
        // The parent of the root is the root itself, which is what ends the walk when nothing was
        // found.
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir) break;  // the root
        dir = parent;
    }
    return QString();
}

QString WriteLanguageFiles(const QString& folder) {
    // All names are checked before the first write, so a link at the last name still leaves the
    // earlier files untouched.
    for (const TInterfaceLanguage& l : InterfaceLanguageFiles())
        if (QFileInfo(folder + QLatin1Char('/') + QLatin1String(l.ExportFile)).isSymLink())
            return QStringLiteral("%1 is a symbolic link").arg(QLatin1String(l.ExportFile));
    for (const TInterfaceLanguage& l : InterfaceLanguageFiles()) {
        QByteArray bytes;
        for (const QString& line : LanguageList(QLatin1String(l.Code))) bytes += line.toUtf8() + "\r\n";
        const QString path = folder + QLatin1Char('/') + QLatin1String(l.ExportFile);
        const QString error = platform::WriteFileAtomically(path, bytes);
        // Stops at the first failure; files written before it keep their new contents.
        if (!error.isEmpty()) return path + QStringLiteral(": ") + error;
    }
    return QString();
}
