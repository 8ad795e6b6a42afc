/*
 * Writes script commands from given settings and places new lines in the editor's text. Arguments
 * are joined by single blanks and mostly told apart by position, so optional ones are left off
 * from the end. Free text, paths and font names go through ScriptQuoted, which reports lost
 * characters in Dropped. That flag is only ever set to true here, so the caller clears it before
 * the first call.
 */
#include "scripting/U_ScriptLines.h"
#include "effects/stylize/U_TruchetTiles.h"
#include "platform/Numeric.h"
#include "scripting/U_Scripts.h"
#include <cmath>

namespace {

constexpr int kShownErrors = 5;

QString Num(int v) { return QString::number(v); }

}  // namespace

// The text 5" brush becomes '5" brush' in single quotes; it's 5" holds both kinds and becomes
// "it's 5". A quote inside a value without blanks needs no quoting unless AlwaysQuote asks for it.
QString ScriptQuoted(const QString& Value, bool AlwaysQuote, bool* Dropped) {
    const bool dq = Value.contains(u'"');
    const bool sq = Value.contains(u'\'');
    // A bare token ends at a blank and one starting with a quote would be read as quoted.
    const bool needs = AlwaysQuote || Value.isEmpty() || Value.contains(u' ') || Value.startsWith(u'"') ||
                       Value.startsWith(u'\'');
    if (!needs) return Value;
    if (dq && !sq) return u'\'' + Value + u'\'';
    QString v = Value;
    if (dq && sq) {
        v.remove(u'"');
        if (Dropped) *Dropped = true;
    }
    return u'"' + v + u'"';
}

QString ScriptEffectLine(int Effect, int P1, int P2, int P3, int P4, int P5) {
    return QStringLiteral("EFFECT %1 %2 %3 %4 %5 %6").arg(Effect).arg(P1).arg(P2).arg(P3).arg(P4).arg(P5);
}

QString ScriptTruchetTileLine(const TTruchetTileSet& T) {
    // Fractions are written as whole percent: 0.35 becomes 35, and anything finer is rounded away.
    auto pc = [](float v) { return Num(platform::RoundI(double(v) * 100.0)); };
    return QStringLiteral("TRUCHET_TILE ") + TruchetKindName(T.Kind) + u' ' + Num(T.Bands) + u' ' + pc(T.Weight) +
           u' ' + pc(T.Curvature) + u' ' + pc(T.Fill) + u' ' + pc(T.Jitter) + u' ' + Num(T.Seed);
}

QString ScriptBlendLine(const QString& Slot, int Opacity, const QString& ModeWord) {
    QString s = QStringLiteral("BLEND ") + Slot + u' ' + Num(Opacity);
    if (!ModeWord.isEmpty()) s += u' ' + ModeWord;
    return s;
}

QString ScriptTextureLine(int Index, int Strength, double Scale) {
    // A negative strength or scale, or a NaN scale, which the negated test catches, gives the bare
    // command. The index is dropped with them, so index 3 with strength -1 is just "TEXTURE".
    if (Strength < 0 || !(Scale >= 0)) return QStringLiteral("TEXTURE");
    const QString tail = Num(Strength) + u' ' + FormatScriptFloat(QStringLiteral("0.##"), Scale);
    if (Index < 0) return QStringLiteral("TEXTURE ") + tail;
    return QStringLiteral("TEXTURE #") + Num(Index) + u' ' + tail;
}

QString ScriptFrameLine(int Index, int Margin, const QString& ColourText) {
    QString s = QStringLiteral("FRAME");
    if (Index >= 0) s += QStringLiteral(" #") + Num(Index);
    if (Margin >= 0) {
        s += u' ' + Num(Margin);
        // The colour is written only behind a margin; with a negative Margin it is left out even
        // when given.
        if (!ColourText.isEmpty()) s += u' ' + ColourText;
    }
    return s;
}

QString ScriptBrushFrameLine(int Width, const QString& ColourText, int BrushSize) {
    QString s = QStringLiteral("FRAME brushstrokes ") + Num(Width);
    if (!ColourText.isEmpty()) s += u' ' + ColourText;
    // 40 is not written, so the line reads back correctly only while the parser takes 40 for a
    // missing brush=. Both have to change together.
    if (BrushSize != 40) s += QStringLiteral(" brush=") + Num(BrushSize);
    return s;
}

QString ScriptTextLine(const QString& X, const QString& Y, const QString& Text, bool* Dropped) {
    return QStringLiteral("TEXT ") + X + u' ' + Y + u' ' + ScriptQuoted(Text, true, Dropped);
}

QString ScriptWatermarkLine(const QString& X, const QString& Y, const QString& Path, int Alpha, bool* Dropped) {
    return QStringLiteral("WATERMARK ") + X + u' ' + Y + u' ' + ScriptQuoted(Path, true, Dropped) +
           QStringLiteral(" alpha=") + Num(Alpha) + u'%';
}

QString ScriptFontLine(const QString& Name, double Size, const QString& Style, const QString& ColourText,
                       bool* Dropped) {
    QString s = QStringLiteral("FONT ") + ScriptQuoted(Name, false, Dropped) + u' ' +
                FormatScriptFloat(QStringLiteral("0.#"), Size);
    if (!Style.isEmpty()) s += u' ' + Style;
    if (!ColourText.isEmpty()) s += u' ' + ColourText;
    return s;
}

QString ScriptColourText(uint32_t Argb) {
    // Padding to 8 digits keeps a low alpha readable: 0x00FF8000 becomes "#00FF8000" and not a
    // six-digit value.
    return u'#' + QStringLiteral("%1").arg(Argb, 8, 16, QLatin1Char('0')).toUpper();
}

QStringList ScriptCurrentEffectLines(const TScriptEffectSnapshot& S, bool* Dropped) {
    // With no effect chosen, a sample line is inserted for the user to edit.
    if (S.Effect <= 0) return {QStringLiteral("EFFECT 100 50 50 50 50 50")};
    QStringList out;
    if (S.Effect == 404) {
        // A file path wins over a built-in name; with neither, a placeholder path shows the form
        // of the line.
        if (!S.LutFilePath.isEmpty())
            out << QStringLiteral("LUT_FILE ") + ScriptQuoted(S.LutFilePath, false, Dropped);
        else if (!S.LutName.isEmpty())
            out << QStringLiteral("LUT_EMBEDDED ") + S.LutName;
        else
            out << QStringLiteral("LUT_FILE C:\\path\\to\\your.cube");
    } else if (S.Effect == 504) {
        // Without a stored tile only the EFFECT line is inserted.
        if (S.Tile) out << ScriptTruchetTileLine(*S.Tile);
    } else if (S.Effect == 406) {
        if (S.PaletteRefPath.isEmpty())
            out << QStringLiteral("PALETTE_EMBEDDED");
        else
            out << QStringLiteral("PALETTE_FILE ") + ScriptQuoted(S.PaletteRefPath, false, Dropped);
    }
    out << ScriptEffectLine(S.Effect, S.P[0], S.P[1], S.P[2], S.P[3], S.P[4]);
    return out;
}

int InsertScriptLineAt(QStringList& Lines, int Caret, const QString& Line) {
    if (Caret < 0) Caret = 0;
    if (Caret >= Lines.size()) {
        Lines.append(Line);
        return int(Lines.size()) - 1;
    }
    if (Lines[Caret].trimmed().isEmpty()) {
        Lines[Caret] = Line;
        return Caret;
    }
    Lines.insert(Caret + 1, Line);
    return Caret + 1;
}

QString ScriptErrorSummary(const QStringList& Errors) {
    QString s = Errors.mid(0, kShownErrors).join(u'\n');
    // Exactly five errors get no closing line; seven show five and "... and 2 more errors".
    if (Errors.size() > kShownErrors)
        s += QStringLiteral("\n... and %1 more errors").arg(Errors.size() - kShownErrors);
    return s;
}
