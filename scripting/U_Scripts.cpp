/*
 * Turns script text into TScriptCommand records in stages: SplitScriptLines cuts the text into
 * lines, ParseScript trims each line and has SplitScriptTokens cut it into words, and ParseCommand
 * fills one record according to the first word. ParseScript expects lines that are already split,
 * so the caller runs SplitScriptLines first. Arguments pass through small converters that return a
 * default, or leave their output alone, on unreadable text; each command's branch then decides
 * whether that counts as an error. The functions share no state, so everything travels through
 * arguments and results.
 */
#include "scripting/U_Scripts.h"
#include "scripting/U_ScriptEffectNames.h"
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// ASCII letters only, so a script means the same in every locale.
QString UpperAscii(const QString& s) {
    // The loop's non-const access detaches this copy from s, so the caller's string keeps its
    // letters. The distance between the two ASCII cases is 32, and characters outside a..z pass
    // unchanged.
    QString r = s;
    for (QChar& c : r)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return r;
}

QString LowerAscii(const QString& s) {
    QString r = s;
    for (QChar& c : r)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return r;
}

// Removes characters 0..32 at both ends.
QString TrimControl(const QString& s) {
    // b and e close in on the first and last character above 32. A string with nothing but such
    // characters ends with b == e and gives an empty result.
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32) ++b;
    while (e > b && s[e - 1].unicode() <= 32) --e;
    return s.mid(b, e - b);
}

bool StartsWithCI(const QString& s, const QString& prefix) {
    return s.size() >= prefix.size() && UpperAscii(s.left(prefix.size())) == UpperAscii(prefix);
}

// Returns -1 for anything that is no hex digit; callers test for that before shifting the digit
// in.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

}  // namespace

// Whole numbers: [+-] then decimal digits, or [+-]$ then up to eight hex digits (32-bit pattern).
bool TryParseScriptInt(const QString& t, int& out) {
    // Nothing is trimmed here, so " 5" is refused, and out is written only on success.
    qsizetype i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        neg = t[i] == u'-';
        ++i;
    }
    // A sign with nothing after it is no number, and neither is empty text.
    if (i >= t.size()) return false;
    if (t[i] == u'$') {
        ++i;
        const qsizetype digits = t.size() - i;
        // Eight digits fill the 32 bits exactly, so the shifts below cannot push a digit out at
        // the top.
        if (digits < 1 || digits > 8) return false;
        uint32_t v = 0;
        for (; i < t.size(); ++i) {
            const int d = HexDigit(t[i]);
            if (d < 0) return false;
            v = (v << 4) | uint32_t(d);
        }
        // The digits are a bit pattern, so "$FFFFFFFF" gives -1. The minus sign is applied to the
        // unsigned value because negating the smallest int would overflow; "-$80000000" stays
        // -2147483648.
        int32_t s = int32_t(v);
        if (neg) s = int32_t(0u - v);
        out = s;
        return true;
    }
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        const char16_t u = t[i].unicode();
        if (u < u'0' || u > u'9') return false;
        v = v * 10 + (u - u'0');
        // Leaving as soon as v passes 2147483648 keeps int64_t from overflowing, however many
        // digits follow. That one value above the int maximum must get through for "-2147483648";
        // without the minus sign the range check after the loop refuses it.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (neg) v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    out = int(v);
    return true;
}

namespace {

TScriptCommand NewCommand(int line) {
    TScriptCommand c;  // the member defaults are the line defaults
    c.LineNumber = line;
    return c;
}

// Rule for TEXTURE and FRAME: "#2" is an index, "#FFFFFFFF" a colour.
bool IsIndexArgument(const QString& a) {
    // The size check asks for something after the "#". The comparison ignores case, so "#ff8000"
    // counts as a colour too.
    return a.size() >= 2 && a[0] == u'#' && !StartsWithCI(a, QStringLiteral("#FF"));
}

// Puts tokens back together with one space between them, whatever spacing the line had. The result
// is empty when from lies past the last token.
QString JoinFrom(const std::vector<QString>& tok, size_t from) {
    QString r;
    for (size_t i = from; i < tok.size(); ++i) {
        if (i > from) r += u' ';
        r += tok[i];
    }
    return r;
}

// Removes one pair at most, and only when both ends have it. The size check keeps a lone quote
// from serving as both ends.
QString StripDoubleQuotes(const QString& s) {
    if (s.size() >= 2 && s.front() == u'"' && s.back() == u'"') return s.mid(1, s.size() - 2);
    return s;
}

QString Fmt(const char* pattern, int line) { return QString::asprintf(pattern, line); }
QString Fmt(const char* pattern, int line, const QString& s) {
    // asprintf reads %s as UTF-8, hence the conversion. The temporary byte array lives until the
    // end of the full expression, which covers the call.
    return QString::asprintf(pattern, line, s.toUtf8().constData());
}

}  // namespace

QString ScriptUpperAscii(const QString& Text) { return UpperAscii(Text); }

int ParseScriptInt(const QString& Text, int Default) {
    int v = 0;
    return TryParseScriptInt(Text, v) ? v : Default;
}

QStringList SplitScriptLines(const QString& Text) {
    QStringList lines;
    QString cur;
    // A byte-order mark that survived decoding is no part of the first command.
    const qsizetype start = Text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    for (qsizetype i = start; i < Text.size(); ++i) {
        const QChar c = Text[i];
        if (c == u'\r' || c == u'\n') {
            // Empty lines are added as well, because ParseScript takes line numbers from the
            // position in this list.
            lines << cur;
            cur.clear();
            if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
        } else {
            cur += c;
        }
    }
    // Text after the last line end still counts as a line, while a final line end adds no empty
    // one: "a\nb" and "a\nb\n" both give two lines.
    if (!cur.isEmpty()) lines << cur;
    return lines;
}

// Only the space separates tokens, and a quote of either kind counts only where a token starts. An
// option whose value has spaces must therefore be quoted whole: "FONT=Open Sans" in quotes is one
// token, but FONT="Open Sans" splits at the space into two.
std::vector<QString> SplitScriptTokens(const QString& Line) {
    std::vector<QString> out;
    const qsizetype n = Line.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && Line[i] == u' ') ++i;
        if (i >= n) break;
        const QChar c = Line[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype close = Line.indexOf(c, i + 1);
            // Without a closing quote the token takes the rest of the line, spaces included, and
            // no error is raised.
            if (close < 0) {
                out.push_back(Line.mid(i + 1));
                i = n;
            } else {
                // Two quotes side by side give an empty token, which still counts as an argument.
                // Text directly after the closing quote starts a new token.
                out.push_back(Line.mid(i + 1, close - i - 1));
                i = close + 1;
            }
        } else {
            qsizetype e = i;
            while (e < n && Line[e] != u' ') ++e;
            out.push_back(Line.mid(i, e - i));
            i = e;
        }
    }
    return out;
}

double ParseScriptFloat(const QString& Text, double Default) {
    QString t = Text.trimmed();
    // Every comma becomes a point, so "2,5" reads as 2.5, while "1,234.5" turns into "1.234.5" and
    // yields Default.
    t.replace(u',', u'.');
    if (t.isEmpty()) return Default;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) return Default;
    return v;
}

float ParseScriptNumber(const QString& Text, bool& Percent) {
    QString t = Text.trimmed();
    // The value is not divided by 100: "50%" gives 50 with Percent set, and interpreting the flag
    // is left to whoever uses the record.
    Percent = t.endsWith(u'%');
    if (Percent) t.chop(1);
    return float(ParseScriptFloat(t, 0));
}

bool ParseScriptColor(const QString& Text, uint32_t& Color) {
    QString t = Text.trimmed();
    if (t.startsWith(u'#') || t.startsWith(u'$')) t = t.mid(1);
    // Checking the length first means that at most eight digits are shifted into the 32 bits.
    // Color is not touched on failure, so callers may keep a default in it.
    if (t.size() != 6 && t.size() != 8) return false;
    uint32_t v = 0;
    for (QChar c : t) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | uint32_t(d);
    }
    // Six digits leave the alpha byte at zero, so it is filled here: "#FF8000" becomes 0xFFFF8000.
    // Eight digits keep the alpha they state, even 00.
    if (t.size() == 6) v |= 0xFF000000u;
    Color = v;
    return true;
}

void SplitScriptOption(const QString& Token, QString& Key, QString& Value) {
    // Only the first "=" separates, so a value may contain more of them: "font=a=b" gives FONT and
    // "a=b".
    const qsizetype eq = Token.indexOf(u'=');
    if (eq < 0) {
        Key.clear();
        Value = Token;
        return;
    }
    Key = UpperAscii(Token.left(eq));
    Value = Token.mid(eq + 1);
    // The size test stops a single quote character from matching itself as both opening and
    // closing quote.
    if (Value.size() > 1 && (Value.front() == u'"' || Value.front() == u'\'') && Value.back() == Value.front())
        Value = Value.mid(1, Value.size() - 2);
}

// Any other word, misspelled or empty, gives SrcOver without a message.
gfx::BlendMode ParseBlendModeKeyword(const QString& Word) {
    const QString w = UpperAscii(Word.trimmed());
    using gfx::BlendMode;
    if (w == u"MULTIPLY") return BlendMode::Multiply;
    if (w == u"SCREEN") return BlendMode::Screen;
    if (w == u"OVERLAY") return BlendMode::Overlay;
    if (w == u"DARKEN") return BlendMode::Darken;
    if (w == u"LIGHTEN") return BlendMode::Lighten;
    if (w == u"SOFTLIGHT") return BlendMode::SoftLight;
    if (w == u"HARDLIGHT") return BlendMode::HardLight;
    if (w == u"DIFFERENCE") return BlendMode::Difference;
    return BlendMode::SrcOver;
}

// Words other than these three leave the struct's defaults, which are weight 400 and upright.
TScriptFontStyle ParseFontStyleKeyword(const QString& Word) {
    const QString w = UpperAscii(Word.trimmed());
    TScriptFontStyle s;
    if (w == u"BOLD") s.Weight = 700;
    else if (w == u"ITALIC") s.Italic = true;
    else if (w == u"BOLDITALIC") {
        s.Weight = 700;
        s.Italic = true;
    }
    return s;
}

QString FormatScriptFloat(const QString& Picture, double Value) {
    const qsizetype dot = Picture.indexOf(u'.');
    // The characters after the point are counted, whatever they are: "0.##" has size 4 and its
    // point at 1, so 4 - 1 - 1 = 2 decimals.
    const int decimals = dot < 0 ? 0 : int(Picture.size() - dot - 1);
    QString s = QString::number(Value, 'f', decimals);
    // Zeros may be cut only behind a point, otherwise "100" would shrink to "1". With two
    // decimals, 2.5 goes from "2.50" to "2.5" and 3 from "3.00" to "3".
    if (s.contains(u'.')) {
        while (s.endsWith(u'0')) s.chop(1);
        if (s.endsWith(u'.')) s.chop(1);
    }
    // A small negative value can round to nothing: -0.001 with two decimals is "-0.00", is cut to
    // "-0" and ends as "0".
    if (s == u"-0") s = QStringLiteral("0");
    return s;
}

namespace {

// One line's command; false when the line is dropped. Messages go to errors in order.
bool ParseCommand(const std::vector<QString>& tok, int line, TScriptCommand& c, QStringList& errors) {
    // tok must hold at least one token. On a false result c may be half filled and has to be
    // discarded. A true result does not mean that errors stayed as it was: FRAME and FONT report a
    // bad colour and still keep the command.
    const QString word = UpperAscii(tok[0]);
    const size_t count = tok.size();
    using K = TScriptCommandKind;

    if (word == u"EFFECT") {
        c.Kind = K::sckEffect;
        if (count < 7) {
            errors << Fmt("Line %d: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)", line);
            return false;
        }
        c.EffectNumber = LookupScriptEffect(tok[1]);
        if (c.EffectNumber < 0) {
            errors << Fmt("Line %d: Unknown effect \"%s\"", line, tok[1]);
            return false;
        }
        // Unreadable parameters become 0 without a message; only the number of arguments and the
        // effect itself are checked.
        c.P1 = ParseScriptInt(tok[2], 0);
        c.P2 = ParseScriptInt(tok[3], 0);
        c.P3 = ParseScriptInt(tok[4], 0);
        c.P4 = ParseScriptInt(tok[5], 0);
        c.P5 = ParseScriptInt(tok[6], 0);
        return true;
    }
    if (word == u"SAVE" || word == u"LOAD") {
        c.Kind = word == u"SAVE" ? K::sckSave : K::sckLoad;
        if (count < 2) {
            errors << Fmt(word == u"SAVE" ? "Line %d: SAVE requires a slot name" : "Line %d: LOAD requires a slot name",
                          line);
            return false;
        }
        // Slot names are folded to one case here and in BLEND, so SAVE Base and LOAD BASE mean the
        // same slot.
        c.SlotName = LowerAscii(tok[1]);
        return true;
    }
    if (word == u"SWAP") {
        c.Kind = K::sckSwap;
        return true;
    }
    if (word == u"RESET") {
        c.Kind = K::sckReset;
        return true;
    }
    if (word == u"BLEND") {
        c.Kind = K::sckBlend;
        if (count < 3) {
            errors << Fmt("Line %d: BLEND requires at least slot and opacity", line);
            return false;
        }
        c.BlendSlot = LowerAscii(tok[1]);
        // The script gives opacity in percent and the record holds 0 to 1: "30" becomes 0.3, "150"
        // is clamped to 1, and unreadable text counts as 50.
        c.BlendOpacity = std::clamp(float(ParseScriptFloat(tok[2], 50) / 100.0), 0.0f, 1.0f);
        c.BlendMode = count > 3 ? ParseBlendModeKeyword(tok[3]) : gfx::BlendMode::SrcOver;
        return true;
    }
    if (word == u"TEXTURE") {
        c.Kind = K::sckTexture;
        size_t next = 1;
        if (count > 1 && IsIndexArgument(tok[1])) {
            c.TextureIndex = ParseScriptInt(tok[1].mid(1), -1);
            next = 2;
        }
        // Strength and scale are taken only as a pair. "TEXTURE #2 40 100" sets index 2, strength
        // 40 and scale 100; with just one of the two, both keep -1.
        if (count >= next + 2) {
            c.TextureStrength = ParseScriptInt(tok[next], -1);
            c.TextureScale = float(ParseScriptFloat(tok[next + 1], -1));
        }
        return true;
    }
    if (word == u"FRAME") {
        c.Kind = K::sckFrame;
        if (count > 1 && UpperAscii(tok[1]) == u"BRUSHSTROKES") {
            c.FrameStyle = QStringLiteral("brushstrokes");
            if (count > 2) c.FrameSize = ParseScriptInt(tok[2], 60);
            if (count > 3) {
                // The third argument may be a colour or the brush size, so "brush=" is tested
                // first. After a colour, the brush size can still follow as the fourth argument.
                // mid(6) skips the six characters of "brush=".
                if (StartsWithCI(tok[3], QStringLiteral("brush="))) {
                    c.FrameBrushSize = ParseScriptInt(tok[3].mid(6), 40);
                } else {
                    uint32_t col = 0;
                    if (ParseScriptColor(tok[3], col)) c.FrameColor = col;
                    else errors << Fmt("Line %d: Invalid color or option \"%s\"", line, tok[3]);
                }
            }
            if (count > 4) {
                if (StartsWithCI(tok[4], QStringLiteral("brush=")))
                    c.FrameBrushSize = ParseScriptInt(tok[4].mid(6), 40);
                else
                    errors << Fmt("Line %d: Unknown option \"%s\"", line, tok[4]);
            }
            return true;
        }
        size_t next = 1;
        if (count > 1 && IsIndexArgument(tok[1])) {
            c.FrameIndex = ParseScriptInt(tok[1].mid(1), -1);
            next = 2;
        }
        // next is 2 after an index and 1 without one, so "FRAME #2 30" and "FRAME 30" both read 30
        // as the size. A missing size stays -1.
        if (count > next) c.FrameSize = ParseScriptInt(tok[next], -1);
        if (count > next + 1) {
            uint32_t col = 0;
            if (ParseScriptColor(tok[next + 1], col)) c.FrameColor = col;
            else errors << Fmt("Line %d: Invalid hex color \"%s\"", line, tok[next + 1]);
        }
        return true;
    }
    if (word == u"TEXT") {
        c.Kind = K::sckText;
        if (count < 4) {
            errors << Fmt("Line %d: TEXT requires at least x, y, and a string", line);
            return false;
        }
        c.TextX = ParseScriptNumber(tok[1], c.TextXPercent);
        c.TextY = ParseScriptNumber(tok[2], c.TextYPercent);
        c.TextString = tok[3];
        // Options may come in any order, and a repeated one overrides the earlier. Unknown keys,
        // tokens without "=" and unreadable colours are passed over without a message.
        for (size_t i = 4; i < count; ++i) {
            QString key, value;
            SplitScriptOption(tok[i], key, value);
            if (key == u"SIZE") {
                c.TextSizeOverride = float(ParseScriptFloat(value, 0));
            } else if (key == u"COLOR") {
                uint32_t col = 0;
                if (ParseScriptColor(value, col)) c.TextColorOverride = col;
            } else if (key == u"FONT") {
                c.TextFontOverride = value;
            } else if (key == u"STYLE") {
                c.TextStyleOverride = value;
            } else if (key == u"SHADOW") {
                // Anything but ON switches the shadow off; -1 remains when the option is absent,
                // so the two cases can be told apart.
                c.TextShadowOverride = UpperAscii(value) == u"ON" ? 1 : 0;
            }
        }
        return true;
    }
    if (word == u"WATERMARK") {
        c.Kind = K::sckWatermark;
        if (count < 4) {
            errors << Fmt("Line %d: WATERMARK requires x, y, and an image file", line);
            return false;
        }
        // The position shares TextX and TextY with the TEXT command; Kind tells which of the two
        // the record belongs to.
        c.TextX = ParseScriptNumber(tok[1], c.TextXPercent);
        c.TextY = ParseScriptNumber(tok[2], c.TextYPercent);
        c.WmPath = tok[3];
        for (size_t i = 4; i < count; ++i) {
            QString key, value;
            SplitScriptOption(tok[i], key, value);
            if (key == u"WIDTH") {
                c.WmWidth = ParseScriptNumber(value, c.WmWidthPercent);
            } else if (key == u"ALPHA") {
                bool pct = false;
                // Alpha stays on a scale of 0 to 100. The percent flag is read only to be dropped,
                // so "50" and "50%" mean the same.
                c.WmAlpha = std::clamp(ParseScriptNumber(value, pct), 0.0f, 100.0f);
            }
        }
        return true;
    }
    if (word == u"FONT") {
        c.Kind = K::sckFont;
        if (count < 3) {
            errors << Fmt("Line %d: FONT requires at least name and size", line);
            return false;
        }
        c.FontName = tok[1];
        c.FontSize = float(ParseScriptFloat(tok[2], 24));
        if (count > 3) c.FontStyleStr = tok[3];
        if (count > 4) {
            uint32_t col = 0;
            if (ParseScriptColor(tok[4], col)) c.FontColor = col;
            else errors << Fmt("Line %d: Invalid hex color \"%s\"", line, tok[4]);
        }
        return true;
    }
    if (word == u"RESIZE") {
        c.Kind = K::sckResize;
        if (count < 3) {
            errors << Fmt("Line %d: RESIZE requires width and height", line);
            return false;
        }
        c.ResizeW = ParseScriptNumber(tok[1], c.ResizeWPercent);
        c.ResizeH = ParseScriptNumber(tok[2], c.ResizeHPercent);
        // ParseScriptNumber turns unreadable text into 0, so it is refused here together with zero
        // and negative sizes. The negated comparison would refuse NaN as well.
        if (!(c.ResizeW > 0) || !(c.ResizeH > 0)) {
            errors << Fmt("Line %d: RESIZE dimensions must be positive", line);
            return false;
        }
        return true;
    }
    if (word == u"CLEAR" || word == u"NOCLEAR") {
        c.Kind = K::sckClear;
        c.P1 = word == u"CLEAR" ? 1 : 0;
        return true;
    }
    if (word == u"CONTOUR") {
        c.Kind = K::sckContour;
        // Opaque black holds unless a readable colour follows ON; an unreadable one is ignored
        // without a message.
        c.ContourColor = 0xFF000000u;
        if (count > 1 && UpperAscii(tok[1]) == u"ON") {
            c.P1 = 1;
            uint32_t col = 0;
            if (count > 2 && ParseScriptColor(tok[2], col)) c.ContourColor = col;
        } else {
            c.P1 = 0;
        }
        return true;
    }
    if (word == u"SVG") {
        c.Kind = K::sckSvgMode;
        c.SvgPathColor = 0;
        c.SvgPathWidth = 1.0f;
        if (count > 1 && UpperAscii(tok[1]) == u"PATHS") {
            c.P1 = 1;
            size_t next = 2;
            uint32_t col = 0;
            // The colour is optional, so a token that does not parse as one is tried as the width.
            // In "SVG PATHS 2" the "2" is too short for a colour and becomes width 2.
            if (count > next && ParseScriptColor(tok[next], col)) {
                c.SvgPathColor = col;
                ++next;
            }
            if (count > next) c.SvgPathWidth = float(ParseScriptFloat(tok[next], 1));
            if (!(c.SvgPathWidth > 0)) c.SvgPathWidth = 1.0f;
        } else {
            c.P1 = 0;
        }
        return true;
    }
    if (word == u"ANTIALIASING") {
        c.Kind = K::sckAntiAlias;
        // Only OFF switches it off; the bare word or any other argument means on.
        c.P1 = (count > 1 && UpperAscii(tok[1]) == u"OFF") ? 0 : 1;
        return true;
    }
    if (word == u"LUT_FILE") {
        c.Kind = K::sckLutFile;
        if (count < 2) {
            errors << Fmt("Line %d: LUT_FILE requires a file path", line);
            return false;
        }
        QString path = tok[1].trimmed();
        // Rejoining the tokens lets a path with single spaces stand without quotes. A run of
        // several spaces survives only inside quotes, since the tokenizer drops the extra ones.
        for (size_t i = 2; i < count; ++i) path += u' ' + tok[i];
        c.LutFilePath = StripDoubleQuotes(path);
        return true;
    }
    if (word == u"LUT_EMBEDDED") {
        c.Kind = K::sckLutEmbedded;
        // A missing name is no error here and leaves LutEmbeddedName empty.
        c.LutEmbeddedName = JoinFrom(tok, 1).trimmed();
        return true;
    }
    if (word == u"PALETTE_FILE" || word == u"TRUCHET_SET") {
        const bool palette = word == u"PALETTE_FILE";
        c.Kind = palette ? K::sckPaletteFile : K::sckTruchetSet;
        if (count < 2) {
            errors << Fmt(palette ? "Line %d: PALETTE_FILE requires a file path"
                                  : "Line %d: TRUCHET_SET requires a file path",
                          line);
            return false;
        }
        const QString path = StripDoubleQuotes(JoinFrom(tok, 1).trimmed());
        if (palette) c.PaletteFilePath = path;
        else c.TruchetPath = path;
        return true;
    }
    if (word == u"PALETTE_EMBEDDED") {
        c.Kind = K::sckPaletteEmbedded;
        c.PaletteFilePath.clear();
        return true;
    }
    if (word == u"TRUCHET_TILE") {
        c.Kind = K::sckTruchetTile;
        if (count < 2) {
            errors << Fmt("Line %d: TRUCHET_TILE requires #N or a tile family", line);
            return false;
        }
        if (tok[1].startsWith(u'#')) {
            // Tile numbers start at 1, so the default 0 sends unreadable text into the same error
            // as a number that is too low.
            c.TruchetIndex = ParseScriptInt(tok[1].mid(1), 0);
            if (c.TruchetIndex < 1) {
                errors << Fmt("Line %d: TRUCHET_TILE #N needs a tile number of 1 or more", line);
                return false;
            }
            return true;
        }
        if (count < 7) {
            errors << Fmt("Line %d: TRUCHET_TILE needs <family> <bands> <weight> <curve> <fill> <jitter>", line);
            return false;
        }
        TTruchetKind kind;
        if (!TruchetKindFromName(tok[1], kind)) {
            errors << Fmt("Line %d: Unknown tile family \"%s\"", line, tok[1]);
            return false;
        }
        TTruchetTileSet& t = c.TruchetTile;
        t.Kind = kind;
        t.Name = TruchetKindName(kind);
        t.Bands = std::clamp(ParseScriptInt(tok[2], 1), 1, 8);
        // Reads a percentage into 0 to 1: "46" gives 0.46 and "250" gives 1. def is in percent too
        // and applies only to unreadable text, since the count check above made sure that tokens 1
        // to 6 exist.
        auto unit = [&](size_t i, int def) { return float(std::clamp(ParseScriptInt(tok[i], def), 0, 100)) / 100.0f; };
        t.Weight = unit(3, 10);
        t.Curvature = unit(4, 46);
        t.Fill = unit(5, 0);
        t.Jitter = unit(6, 100);
        t.Seed = count > 7 ? ParseScriptInt(tok[7], 0) : 0;
        t.EdgeWeight = 0;
        return true;
    }
    if (word == u"ENHANCE") {
        c.Kind = K::sckEnhance;
        return true;
    }
    if (word == u"CANVAS") {
        c.Kind = K::sckCanvas;
        c.CanvasColor = 0xFFFFFFFFu;
        uint32_t col = 0;
        // The canvas is forced opaque, even when eight digits give another alpha: "$00102030"
        // becomes 0xFF102030.
        if (count > 1 && ParseScriptColor(tok[1], col)) c.CanvasColor = col | 0xFF000000u;
        return true;
    }
    if (word == u"SEED") {
        c.Kind = K::sckSeed;
        if (count > 1 && UpperAscii(tok[1]) == u"AUTO") {
            c.SeedAuto = true;
            return true;
        }
        int v = 0;
        // Every int is a valid seed, 0 included, so no default could mark a failure; that is why
        // TryParseScriptInt is used here instead of ParseScriptInt.
        if (count < 2 || !TryParseScriptInt(tok[1], v)) {
            errors << Fmt("Line %d: SEED requires a whole number or AUTO", line);
            return false;
        }
        c.Seed = v;
        return true;
    }
    errors << Fmt("Line %d: Unknown command \"%s\"", line, tok[0]);
    return false;
}

}  // namespace

bool ParseScript(const QStringList& Lines, std::vector<TScriptCommand>& Commands, QStringList& Errors) {
    Commands.clear();
    Errors.clear();
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        const QString line = TrimControl(Lines[i]);
        // "#" opens a comment only as the first character after trimming; further on it belongs to
        // an argument such as "#FF8000".
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const std::vector<QString> tok = SplitScriptTokens(line);
        if (tok.empty()) continue;
        // Each line starts from a fresh record, so nothing carries over from the command before
        // it. The index is zero-based, hence i + 1.
        TScriptCommand c = NewCommand(int(i + 1));
        if (ParseCommand(tok, c.LineNumber, c, Errors)) Commands.push_back(std::move(c));
    }
    return Errors.isEmpty();
}
