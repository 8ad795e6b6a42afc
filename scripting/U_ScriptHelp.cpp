/*
 * Turns the embedded reference text into the list of lines the help panel shows. Marker lines in
 * the text are first replaced by tables generated from the effect, look-up table and tile data.
 * BuildHelpText then sets a quick index behind the first two lines and searches the finished list
 * for the line each name jumps to. Hotspots hold line and column numbers of that list, so lines
 * added or removed afterwards leave them pointing at the wrong places. ClassifyHelpLine keeps no
 * state and judges a line by its own text and the line below it.
 */
#include "scripting/U_ScriptHelp.h"
#include "assets/U_Resources.h"
#include "assets/U_ZipArchive.h"
#include "effects/stylize/U_TruchetTiles.h"
#include "scripting/U_ScriptEffectNames.h"

namespace {

const char* const kReference =
#include "scripting/U_ScriptReferenceText.inc"
    ;

constexpr int kIndexColumn = 14;
constexpr int kIndexPerRow = 3;

// First and Last both belong to the group.
struct TEffectGroup {
    const char* Title;
    int First, Last;
};
// An effect whose number lies in none of these ranges is left out of the table without notice, so
// a new hundred needs a row here.
constexpr TEffectGroup kGroups[] = {{"PENCIL SKETCH", 100, 199}, {"PEN & INK", 200, 299},
                                    {"PAINTING", 300, 399},      {"PHOTO LAB", 400, 499},
                                    {"STYLIZE", 500, 599},       {"CLASSIC PAINTERS", 600, 699}};

// Pads only: text longer than the width keeps its full length and pushes the rest of the row to
// the right.
QString Pad(const QString& s, int width) { return s.leftJustified(width, u' '); }

// Items in two or three columns of the given width, indented by two blanks.
QStringList Columns(const QStringList& items, int perRow, int width) {
    QStringList out;
    for (qsizetype i = 0; i < items.size(); i += perRow) {
        QString row = QStringLiteral("  ");
        for (int k = 0; k < perRow && i + k < items.size(); ++k) {
            // The last item of a row stays unpadded, so rows carry no trailing blanks. With 5
            // items at 2 a row, item 4 stands alone and is last because 4 + 0 + 1 == 5.
            const bool last = k == perRow - 1 || i + k + 1 == items.size();
            row += last ? items[i + k] : Pad(items[i + k], width);
        }
        out << row;
    }
    return out;
}

QStringList EffectTable() {
    QStringList out;
    for (const TEffectGroup& g : kGroups) {
        QStringList items;
        for (const TScriptEffectRow& r : ScriptEffectTable)
            if (r.Number >= g.First && r.Number <= g.Last)
                items << QString::number(r.Number) + u' ' + QString::fromLatin1(r.Key);
        // A group without effects gets no title either.
        if (items.isEmpty()) continue;
        out << QStringLiteral("  ") + QString::fromLatin1(g.Title);
        out << Columns(items, 2, 26);
        out << QString();
    }
    return out;
}

QStringList TileTable() {
    QStringList items;
    // Covers the kinds 0 to 16; a kind numbered above that appears in the help only once this
    // bound is raised.
    for (int k = 0; k < 17; ++k) items << TruchetKindName(TTruchetKind(k));
    QStringList out = Columns(items, 3, 16);
    out << QString();
    return out;
}

QStringList LutTable() {
    QStringList out = Columns(EmbeddedLUTNamesForHelp(), 2, 26);
    out << QString();
    return out;
}

bool StartsRule(const QString& s) { return s.startsWith(QStringLiteral("--")) || s.startsWith(QStringLiteral("==")); }

}  // namespace

QStringList EmbeddedLUTNamesForHelp() {
    QStringList out;
    if (auto zip = assets::TZipReader::OpenBytes(assets::ResourceBytes(QStringLiteral("QUILLORY_LUTS")))) {
        for (int i = 0; i < zip->Count(); ++i) {
            QString entry = zip->NameAt(i);
            // Either slash may separate folders; with one kind left, the search for the last slash
            // below finds the file name.
            entry.replace(u'\\', u'/');
            if (!entry.endsWith(QStringLiteral(".cube"), Qt::CaseInsensitive)) continue;
            const QString file = entry.mid(entry.lastIndexOf(u'/') + 1);
            // Cuts the 5 characters of ".cube": "Film/Warm.cube" gives "Warm".
            out << file.left(file.size() - 5);
        }
    }
    return out;
}

QStringList ScriptReferenceLines() {
    QStringList src = QString::fromUtf8(kReference).split(u'\n');
    // A line break at the end of the text makes split() return one empty string more, which would
    // show as an extra blank line.
    if (!src.isEmpty() && src.back().isEmpty()) src.removeLast();
    QStringList out;
    for (const QString& line : src) {
        // A marker has to fill its line exactly; with a blank before or after it, it would be
        // shown as ordinary text.
        if (line == u"@EFFECTS@") out << EffectTable();
        else if (line == u"@LUTS@") out << LutTable();
        else if (line == u"@TILES@") out << TileTable();
        else out << line;
    }
    return out;
}

const QStringList& HelpIndexNames() {
    static const QStringList names = {
        QStringLiteral("ANTIALIASING"), QStringLiteral("BLEND"),        QStringLiteral("CANVAS"),
        QStringLiteral("CLEAR"),        QStringLiteral("CONTOUR"),      QStringLiteral("EFFECT"),
        QStringLiteral("ENHANCE"),      QStringLiteral("FONT"),         QStringLiteral("FRAME"),
        QStringLiteral("LOAD"),         QStringLiteral("LUT_EMBEDDED"), QStringLiteral("LUT_FILE"),
        QStringLiteral("NOCLEAR"),      QStringLiteral("PALETTE_FILE"), QStringLiteral("RESET"),
        QStringLiteral("RESIZE"),       QStringLiteral("SAVE"),         QStringLiteral("SEED"),
        QStringLiteral("SVG"),          QStringLiteral("SWAP"),         QStringLiteral("TEXT"),
        QStringLiteral("TEXTURE"),      QStringLiteral("TRUCHET_SET"),  QStringLiteral("TRUCHET_TILE"),
        QStringLiteral("WATERMARK")};
    return names;
}

QStringList BuildHelpText(std::vector<THelpIndexHotspot>& Hotspots) {
    const QStringList ref = ScriptReferenceLines();
    QStringList out = ref.mid(0, 2);
    out << QString() << QStringLiteral("QUICK INDEX  (click a command to jump)") << QString(38, u'-');
    Hotspots.clear();
    const QStringList& names = HelpIndexNames();
    for (qsizetype i = 0; i < names.size(); i += kIndexPerRow) {
        QString row;
        for (int k = 0; k < kIndexPerRow && i + k < names.size(); ++k) {
            const QString& name = names[i + k];
            // Taken before the name and its row are appended: out.size() is the index the row is
            // about to get, row.size() the column where the name will start.
            Hotspots.push_back({int(out.size()), int(row.size()), int(name.size()), -1});
            row += name;
            // Fills up to the next multiple of 14, with at least one blank after a long name.
            // "ANTIALIASING" (12) gets 2 blanks, so "BLEND" starts at column 14; it ends at 19 and
            // 9 blanks bring "CANVAS" to column 28.
            if (k < kIndexPerRow - 1 && i + k + 1 < names.size())
                row += QString(std::max<qsizetype>(1, kIndexColumn * (k + 1) - row.size()), u' ');
        }
        out << row;
    }
    // The search for targets starts below the index; otherwise the first name of each index row
    // would find itself.
    const int after = int(out.size());
    out << QString();
    out << ref.mid(2);
    for (THelpIndexHotspot& h : Hotspots) {
        // One hotspot was pushed per name, in the same order, so its position in the vector is
        // also the index of its name.
        const QString name = names[&h - Hotspots.data()];
        for (int i = after; i < out.size(); ++i) {
            const QString& s = out[i];
            if (s.startsWith(u' ')) continue;
            // The blank after the name keeps "TEXT" from stopping at a line that begins with
            // "TEXTURE". The first match wins, and a name without one keeps -1.
            if (s == name || s.startsWith(name + u' ')) {
                h.TargetLine = i;
                break;
            }
        }
    }
    return out;
}

THelpLineKind ClassifyHelpLine(const QStringList& Lines, int i) {
    const QString& s = Lines[i];
    // Comes first, so a title above a rule is a heading even when it is a single upper-case word
    // that would pass as a command below. The rule itself is a heading too.
    if (StartsRule(s) || (i + 1 < Lines.size() && StartsRule(Lines[i + 1]))) return THelpLineKind::Heading;
    const QString t = s.trimmed();
    // The blank after "#" is required, so a line starting with a value such as "#3" is not taken
    // for a comment.
    if (t.startsWith(QStringLiteral("# ")) || t == u"#") return THelpLineKind::Comment;
    if (s.startsWith(u' ') && t.startsWith(QStringLiteral("Example:"))) return THelpLineKind::Example;
    if (!s.isEmpty() && s[0] != u' ') {
        const QString word = s.section(u' ', 0, 0);
        // Characters without case, such as the underscore in "LUT_FILE", pass the comparison; the
        // letter test on the first character rules out numbers, and the length test a lone "A".
        if (word.size() > 1 && word == word.toUpper() && word[0] >= u'A' && word[0] <= u'Z')
            return THelpLineKind::Command;
    }
    return THelpLineKind::Normal;
}
