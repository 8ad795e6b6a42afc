/*
 * Keeps the current language code and a hash table from English to translated text under one
 * shared mutex: lookups share the lock, changes take it alone. The code and the table are set
 * separately, so a language switch needs both SetCurrentLanguage and BuildTranslations. Translate
 * looks at both, LookupTranslation and TranslateText only at the table.
 */
#include "core/U_dictionary.h"
#include <QHash>
#include <mutex>
#include <shared_mutex>

namespace {

struct TDictionary {
    std::shared_mutex lock;
    QString language = QStringLiteral("en");
    QHash<QString, QString> table;
};

TDictionary& Dict() {
    static TDictionary d;
    return d;
}

}  // namespace

QString GetCurrentLanguage() {
    std::shared_lock g(Dict().lock);
    return Dict().language;
}

void SetCurrentLanguage(const QString& code) {
    std::unique_lock g(Dict().lock);
    Dict().language = code;
}

QString Translate(const QString& text) {
    auto& d = Dict();
    std::shared_lock g(d.lock);
    // Checked before the table, which may still hold another language.
    if (d.language == QLatin1String("en")) return text;
    auto it = d.table.constFind(text);
    return it == d.table.constEnd() ? text : it.value();
}

// On a miss the output is left as it was; a null pointer just asks whether the text is known.
bool LookupTranslation(const QString& english, QString* translation) {
    auto& d = Dict();
    std::shared_lock g(d.lock);
    auto it = d.table.constFind(english);
    if (it == d.table.constEnd()) return false;
    if (translation) *translation = it.value();
    return true;
}

bool TranslateText(const QString& text, QString& translation) {
    // Clears the output first, so text and translation must not be the same object. No lock is
    // held here, since LookupTranslation takes its own.
    translation.clear();
    if (LookupTranslation(text, &translation)) return true;
    // Lines end in CR LF (hints) or LF (labels built in the code); the text keeps its own breaks.
    const QString crlf = QStringLiteral("\r\n");
    const QString breakText = text.contains(crlf) ? crlf : QStringLiteral("\n");
    if (!text.contains(breakText)) return false;
    QStringList lines = text.split(breakText);
    bool any = false;
    // If only "Open" is known, "Open\r\n\r\nX" keeps its blank line and its "X" and still counts
    // as found.
    for (QString& line : lines) {
        QString t;
        if (!line.isEmpty() && LookupTranslation(line, &t)) {
            line = t;
            any = true;
        }
    }
    if (any) translation = lines.join(breakText);
    return any;
}

void ClearTranslations() {
    std::unique_lock g(Dict().lock);
    Dict().table.clear();
}

int TranslationCount() {
    std::shared_lock g(Dict().lock);
    return int(Dict().table.size());
}

void BuildTranslations(const QStringList& englishLines, const QStringList& targetLines) {
    auto& d = Dict();
    // Held from clearing to the last insert, so no lookup sees a half-filled table.
    std::unique_lock g(d.lock);
    d.table.clear();
    const qsizetype n = std::min(englishLines.size(), targetLines.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString& en = englishLines[i];
        const QString& tr = targetLines[i];
        // A skipped line stays unknown, so Translate shows the English text instead of a blank.
        if (!en.isEmpty() && !tr.isEmpty()) d.table.insert(en, tr);
    }
}

QStringList SplitLanguageList(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
    // Removes one empty entry only: "A\n" gives one line, "A\n\n" gives "A" and an empty line, and
    // an empty text gives none.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the final line break
    return lines;
}

QString FormatCounts(QString text, std::initializer_list<int> values) {
    qsizetype from = 0;
    for (int v : values) {
        const qsizetype at = text.indexOf(QLatin1String("%d"), from);
        if (at < 0) break;
        const QString n = QString::number(v);
        text.replace(at, 2, n);
        // Continues behind the inserted number: "%d of %d" with 3 and 12 becomes "3 of %d", then
        // "3 of 12". Placeholders without a value stay as they are.
        from = at + n.size();
    }
    return text;
}
