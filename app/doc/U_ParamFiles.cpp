/*
 * Turns parameter files into slider values in a TParamTable and back. Reading goes from
 * ApplyParameterFile to ApplyParameterFileBytes, which splits the text into lines and takes one of
 * two paths: the numbered-block layout is converted straight into the table, while the sectioned
 * layout is collected in a staging array and copied only after its version is accepted. The
 * conversion writes in a fixed order, because some old effects share one new effect and the last
 * write wins. Writing builds the bytes in ParameterFileBytes and hands them to an atomic file
 * write.
 */
#include "app/doc/U_ParamFiles.h"
#include "core/U_dictionary.h"
#include "platform/Numeric.h"
#include "platform/AtomicFile.h"
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

int Clamp(int v, int lo, int hi) { return std::clamp(v, lo, hi); }
int R(double x) { return platform::RoundI(x); }
int Pct(int x) { return R(x * 100.0 / 255.0); }

using TFive = std::array<int, 5>;  // L1..L5 or P1..P5, index 0 = first

struct TLegacyEffect {
    const char* Name;
    int NewEffect;  // -1: no equivalent
    // Lower passes are written first, so the higher pass wins a shared target: type 9 writes 301
    // in pass 1 and type 8 overwrites it in pass 3.
    int Pass;
};

// An entry's position is the old type number that ConvertOld switches on and OldTypeOfMenuNumber
// returns, so the order must not change.
const TLegacyEffect kLegacy[32] = {
    {"Pencil sketch 1", 100, 3},
    {"Pencil sketch 2 (b&w)", -1, 0},
    {"Pencil sketch 3 (color)", -1, 0},
    {"Pen & Ink sketch 1", -1, 0},
    {"Painting 1 (watercolor)", 311, 3},
    {"Painting 2 (brushstrokes)", 305, 3},
    {"Painting 3 (median + bilateral filter)", -1, 0},
    {"Painting 4 (brushstrokes)", 309, 3},
    {"Painting 5 (watercolor)", 301, 3},
    {"Painting 6 (oil painting)", 301, 1},
    {"Pixelation", 500, 1},
    {"Colored dots", 502, 1},
    {"Vivify photo", 401, 1},
    {"Merge", -1, 0},
    {"No filter", 401, 2},
    {"Painting 7 (brushstrokes)", 312, 3},
    {"Oil pastel sketch (color)", -1, 0},
    {"Cartoon 1", 501, 1},
    {"Cartoon 2", 501, 1},
    {"Old photo", 402, 2},
    {"Painting 8 (expressive brushstrokes)", 306, 2},
    {"Pen & Ink sketch 2", 200, 3},
    {"Emergence", 503, 1},
    {"Pencil sketch 4", -1, 0},
    {"Pencil sketch 5", 102, 3},
    {"Emergence 2", 503, 1},
    {"Linear halftoning", 506, 1},
    {"Painting 9", 300, 2},
    {"Painting 10", 310, 3},
    {"Abstract", -1, 0},
    {"Painting 11", 302, 3},
    {"Pencil sketch 6", 101, 3},
};

// Old menu number of the selected effect -> old type; every other number is "No filter".
int OldTypeOfMenuNumber(int menu) {
    static const int kMap[][2] = {{1, 0},   {2, 1},   {3, 2},   {4, 16},  {5, 23},  {6, 24},  {8, 3},   {9, 21},
                                  {11, 4},  {12, 5},  {13, 6},  {14, 7},  {15, 8},  {16, 9},  {17, 15}, {18, 20},
                                  {19, 27}, {20, 28}, {21, 30}, {23, 10}, {24, 11}, {25, 17}, {26, 18}, {27, 22},
                                  {28, 25}, {29, 26}, {30, 29}, {32, 12}, {33, 19}, {34, 13}, {37, 31}};
    for (const auto& m : kMap)
        if (m[0] == menu) return m[1];
    return 14;
}

TFive ConvertNoFilter(int L1, int L2, int L3, int L4, int L5) {
    TFive p{};
    p[0] = L1 == 128 ? 50 : L1 - 77;
    // Integer division truncates toward zero, so L4 from 108 to 146 gives J = 0 and leaves the
    // fifth slider at 50.
    const int J = (L4 - 127) / 20;
    if (J < 0) {
        const int n = -J, a = std::min(n, 3), b = std::max(n - 3, 0);
        // The first three steps below zero weigh half as much as later ones: L4 = 0 gives J = -6,
        // a = 3, b = 3, so 50 - R(5 * sqrt(3)) = 41.
        p[4] = 50 - R(5 * std::sqrt(a / 3.0 + 2.0 * b / 3.0));
    } else {
        // Grows by powers on this side: L4 = 255 gives J = 6 and 50 + R(43.18) = 93.
        p[4] = 50 + R((std::pow(1.375, J) - 1) * 7.5);
    }
    // Can exceed 100, as L3 = 100 with L5 = 255 gives 355; WriteConverted cuts it back.
    p[2] = R(L3 * (L5 / 100.0 + 1));
    // One old value feeds two sliders: up to 128 it moves the second and leaves the fourth at 0,
    // above that the second rests at 50 and the fourth rises to 100 at L2 = 255.
    if (L2 <= 128) {
        p[1] = (L2 - 127) / 2 + 50;
        p[3] = 0;
    } else {
        p[1] = 50;
        p[3] = R((L2 - 127) * 100.0 / 128);
    }
    return p;
}

// The five new slider values of old type k; L already clamped.
TFive ConvertOld(int k, const TFive& l) {
    const int L1 = l[0], L2 = l[1], L3 = l[2], L4 = l[3], L5 = l[4];
    auto Inv = InverseMapSlider;
    // Formulas may leave 0..100 here, since WriteConverted clamps every result. Inv picks the
    // slider value whose mapped result comes closest to the old value.
    switch (k) {
        case 0: return {L1, L2 / 2, R(L4 / 2.55), R(L5 / 1.28), L3};
        case 4: return {Inv(L1, 90, 35), Inv(L2, 110, 43), L3, Inv(L4, 140, 55), Inv(L5, 50, 20)};
        case 5: return {L1, L2 / 2, L3, R(L4 * 50.0 / 128), R(L5 * 0.44)};
        case 7: return {Inv(L1, 20, 8), Inv(L2, 80, 31), L3, 100 - Pct(L4), Inv(L5, 30, 12)};
        case 8:
        case 9: return {R(L1 / 2.8), L2, R(L4 / 2.55), 50, L3};
        case 10:
        case 11: return {Pct(L2), R((L4 / 5 + 1) * 300.0 / 13), R(L5 / 1.93), R((L1 - 5) / 1.15), 25};
        case 12: return {R((L4 - 127) * 200.0 / 255) + 50, 50, L3, Pct(L5), 50};
        case 14: return ConvertNoFilter(L1, L2, L3, L4, L5);
        case 15: return {Inv(L1, 10, 4), Inv(L2, 200, 78), L3, Inv(L4, 30, 12), Inv(L5, 190, 75)};
        case 17: return {R(L2 / 2.55), R(L4 / 2.55), 100, std::max(R((L5 - 127) * 100.0 / 127), 1), 0};
        case 18: return {R(L1 / 2.55), R(L2 / 2.55), 100, 40, 0};
        case 19:
            // The max avoids a division by zero when L1 and L4 are both 255. With L1 = 100 and L4
            // = 200 the first two sliders become R(3100000 / 45025.0) = 69 and R(30.76) = 31.
            return {R(L4 * 100.0 * (255 - L1) / std::max(65025 - L1 * L4, 1)), R(L1 * L4 / 650.25), 60, 2 * L3, Pct(L2)};
        case 20: return {Clamp(L1 / 2 + 30, 16, 100), 0, 0, 0, 0};
        case 21: return {R(L2 / 2.55), R(L1 / 2.55), R(L3 / 2.55), 50, 0};
        case 22:
        case 25: return {Pct(L2), Pct(L4), Pct(L5), Pct(L1), 25};
        case 24: return {R(L1 / 2.55), R(L2 * 0.75 / 2.55), R(L3 / 2.55), R(L4 / 2.55), R(L5 / 2.55)};
        // The second value runs backwards and wraps at 180: L2 = 45 gives 135 / 1.8 = 75, and the
        // outer remainder turns L2 = 0 into 0 instead of 100.
        case 26: return {R((L1 / 2 + 1) / 0.37), R(((180 - L2 % 180) % 180) / 1.8), 0, 0, L3};
        case 27: return {R(L1 * 30.0 / 7), 40, Pct(L2), 100, Pct(L4)};
        case 28: return {Inv(L1, 50, 20), Inv(L2, 50, 20), L3, Inv(L4, 130, 51), Inv(L5, 130, 51)};
        case 30: return {(L1 + 1) / 2, (L2 + 1) / 2, std::max(R(L3 * 1.5), 1), Pct(L5), 100 - Pct(L4)};
        case 31: return {L1, L2, L3, R(L4 / 2.55), R(L5 / 2.5)};
        // Reached by the types whose NewEffect is -1; the caller skips those, so these zeros are
        // not written.
        default: return {};
    }
}

bool ToInt(const QString& s, int& out) {
    bool ok = false;
    const int v = s.toInt(&ok);
    if (ok) out = v;
    return ok;
}

void WriteConverted(TParamTable& params, int effect, const TFive& p) {
    // The effect number splits into group and index, 311 into [3][11]. There is no bounds check,
    // so callers must rule out -1 first.
    TParameters& rec = params[effect / 100][effect % 100];
    for (int k = 1; k <= 5; ++k) rec.Value(k) = Clamp(p[size_t(k - 1)], 0, 100);
}

// Staging for one section. The Has flags tell a stored 0 or empty name from a key that was absent,
// so absent sliders keep their present value.
struct TLoadedParameter {
    QString Names[5];
    int Values[5] = {};
    bool HasName[5] = {};
    bool HasValue[5] = {};
    bool SeenSection = false;
};

QStringList SplitLines(const QByteArray& bytes) {
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    QString text = QString::fromUtf8(b);
    // Must come before the lone CR replacement, or each CR LF would become two line breaks and add
    // a blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line end leaves an empty last element; dropping it also makes an empty file yield no
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// "Effect_g_i" -> record, or false.
bool ParseSectionName(const QString& name, int& g, int& i) {
    if (!name.startsWith(QStringLiteral("Effect_"))) return false;
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() != 3) return false;
    if (!ToInt(parts[1], g) || !ToInt(parts[2], i)) return false;
    // These limits keep the index into the staging array in range, so they have to agree with
    // kParamGroups and kParamIndices.
    return g >= 0 && g <= 9 && i >= 0 && i <= 19;
}

// Key "Name1".."Name5" / "Value1".."Value5" (any case) -> K, or 0.
int KeyIndex(const QString& key, const QString& word) {
    // The exact length rejects "Value10" and guarantees a last character for back() to read.
    if (key.size() != word.size() + 1 || !key.startsWith(word, Qt::CaseInsensitive)) return 0;
    const QChar c = key.back();
    return c >= QLatin1Char('1') && c <= QLatin1Char('5') ? c.unicode() - '0' : 0;
}

}  // namespace

int InverseMapSlider(int x, int A, int B) {
    int best = 0, bestDist = std::abs(MapSlider(0, A, B) - x);
    for (int s = 1; s <= 100; ++s) {
        const int d = std::abs(MapSlider(s, A, B) - x);
        // The strict comparison keeps the earlier slider value on a tie, which makes the result
        // the smallest of the closest ones.
        if (d < bestDist) best = s, bestDist = d;
    }
    return best;
}

QByteArray ParameterFileBytes(const TParamTable& params) {
    QString out;
    const QString crlf = QStringLiteral("\r\n");
    out += QStringLiteral("# Quillory Parameters File") + crlf;
    out += QStringLiteral("# Format: [Effect_Category_Index]") + crlf;
    // Has to stand before the first section, because the reader ignores this key inside one.
    out += QStringLiteral("FormatVersion=%1").arg(kParamFileVersion) + crlf;
    out += crlf;
    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i) {
            const TParameters& rec = params[g][i];
            bool named = false;
            // A record without any caption gets no section at all. Captions themselves are not
            // written, as version 2 is matched by slider number alone.
            for (int k = 1; k <= 5; ++k) named = named || !rec.Name(k).isEmpty();
            if (!named) continue;
            out += QStringLiteral("[Effect_%1_%2]").arg(g).arg(i) + crlf;
            for (int k = 1; k <= 5; ++k)
                if (!rec.Name(k).isEmpty()) out += QStringLiteral("Value%1=%2").arg(k).arg(rec.Value(k)) + crlf;
            out += crlf;
        }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

void WriteParameterFile(const QString& fileName, const TParamTable& params) {
    const QString why = platform::WriteFileAtomically(fileName, ParameterFileBytes(params));
    if (!why.isEmpty()) throw EParamFileError(why);
}

bool IsLegacyParameterLayout(const QStringList& lines) {
    for (const QString& raw : lines) {
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
        // The first meaningful line decides. Files written by ParameterFileBytes start with
        // FormatVersion there, so they cannot be taken for the old layout.
        return t == QStringLiteral("[0]");
    }
    return false;
}

TLegacyConversion ConvertLegacyParameters(const QStringList& lines, TParamTable& params) {
    std::array<TFive, 32> L{};
    int B = 0, pos = 0;
    const int n = int(lines.size());
    // Blank and comment lines before the first block would otherwise stop the reading at once.
    while (pos < n && (lines[pos].trimmed().isEmpty() || lines[pos].trimmed().startsWith(QLatin1Char('#')))) ++pos;
    // A block is a header and five values, six lines. A wrong number or an incomplete block ends
    // the loop, and B then counts the blocks read.
    while (B < 32 && n - pos >= 6) {
        if (lines[pos].trimmed() != QStringLiteral("[%1]").arg(B)) break;
        for (int j = 0; j < 5; ++j) {
            int v = 0;
            if (!ToInt(lines[pos + 1 + j].trimmed(), v)) v = 0;
            // The third value has the range 0..100, the others 0..255; ConvertOld relies on these
            // ranges. An unreadable number counts as 0.
            L[size_t(B)][size_t(j)] = Clamp(v, 0, j == 2 ? 100 : 255);
        }
        ++B;
        pos += 6;
    }
    int selected = -1, menu = 0;
    // The line right after the blocks holds the menu number: with 32 blocks from line index 0 it
    // is index 192. If it is not a number, nothing counts as selected.
    if (pos < n && ToInt(lines[pos].trimmed(), menu)) selected = OldTypeOfMenuNumber(menu);

    TLegacyConversion res;
    for (int pass = 1; pass <= 3; ++pass)
        for (int k = 0; k < B; ++k) {
            // The selected effect is left for last, so that its values win any shared target and
            // it is counted once. Within one pass the higher type wins, as 18 over 17 for effect
            // 501.
            if (k == selected || kLegacy[k].NewEffect < 0 || kLegacy[k].Pass != pass) continue;
            WriteConverted(params, kLegacy[k].NewEffect, ConvertOld(k, L[size_t(k)]));
            ++res.Count;
        }
    // The selection may name a type whose block was not read, hence the check against B.
    if (selected >= 0 && selected < B && kLegacy[selected].NewEffect >= 0) {
        WriteConverted(params, kLegacy[selected].NewEffect, ConvertOld(selected, L[size_t(selected)]));
        ++res.Count;
        res.SelectedEffect = kLegacy[selected].NewEffect;
    }
    res.Message =
        Translate("Quillory 3.x parameter file converted: %d effect(s) mapped to their Quillory Tessane equivalents.")
            .replace(QStringLiteral("%d"), QString::number(res.Count));
    if (selected >= 0 && res.SelectedEffect == -1)
        res.Message += QStringLiteral("\r\n") +
                       Translate("The selected effect \"%s\" has no equivalent in this version.")
                           .replace(QStringLiteral("%s"), QString::fromUtf8(kLegacy[selected].Name));
    return res;
}

TParamFileLoad ApplyParameterFileBytes(const QByteArray& bytes, TParamTable& params) {
    if (bytes.size() > kMaxParamFileBytes) throw EParamFileError(Translate("The file is too large."));
    const QStringList lines = SplitLines(bytes);
    TParamFileLoad result;
    if (IsLegacyParameterLayout(lines)) {
        result.Legacy = true;
        result.Conversion = ConvertLegacyParameters(lines, params);
        return result;
    }

    // Nothing reaches params until the version is known to be supported, which keeps the table
    // unchanged when the version check throws.
    auto loaded = std::make_unique<TLoadedParameter[]>(size_t(kParamGroups * kParamIndices));
    int version = 1;
    TLoadedParameter* cur = nullptr;
    for (const QString& raw : lines) {
        const QString t = raw.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
        if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            // Cleared first, so keys under an unrecognised section are dropped instead of landing
            // in the previous one.
            cur = nullptr;
            int g = 0, i = 0;
            if (t.size() >= 2 && ParseSectionName(t.mid(1, t.size() - 2), g, i)) {
                cur = &loaded[size_t(g * kParamIndices + i)];
                cur->SeenSection = true;
            }
            continue;
        }
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = t.left(eq).trimmed(), value = t.mid(eq + 1).trimmed();
        if (key.compare(QStringLiteral("FormatVersion"), Qt::CaseInsensitive) == 0) {
            if (cur) continue;
            int v = 0;
            // A missing, unreadable or non-positive version counts as 1, the stricter format that
            // needs matching names.
            version = ToInt(value, v) && v >= 1 ? v : 1;
            continue;
        }
        if (!cur) continue;
        if (const int k = KeyIndex(key, QStringLiteral("Name"))) {
            cur->Names[k - 1] = value;
            cur->HasName[k - 1] = true;
        } else if (const int k2 = KeyIndex(key, QStringLiteral("Value"))) {
            int v = 0;
            if (ToInt(value, v)) {
                cur->Values[k2 - 1] = v;
                cur->HasValue[k2 - 1] = true;
            }
        }
    }
    if (version > kParamFileVersion)
        throw EParamFileError(QStringLiteral("Unsupported parameter file version %1 (maximum supported: %2).")
                                  .arg(version)
                                  .arg(kParamFileVersion));

    for (int g = 0; g < kParamGroups; ++g)
        for (int i = 0; i < kParamIndices; ++i) {
            const TLoadedParameter& lp = loaded[size_t(g * kParamIndices + i)];
            if (!lp.SeenSection) continue;
            TParameters& rec = params[g][i];
            for (int k = 1; k <= 5; ++k) {
                const QString& caption = rec.Name(k);
                // A slider without a caption in the current table is not used by its effect and
                // keeps its value, whatever the file says.
                if (caption.isEmpty() || !lp.HasValue[k - 1]) continue;
                // Version 1 values are accepted only if the stored name matches the current
                // caption, ignoring case, so a value is not given to a slider that now has another
                // name.
                if (version == 1 && (!lp.HasName[k - 1] ||
                                     lp.Names[k - 1].trimmed().compare(caption, Qt::CaseInsensitive) != 0))
                    continue;
                rec.Value(k) = Clamp(lp.Values[k - 1], 0, 100);
            }
        }
    return result;
}

bool ApplyParameterFile(const QString& fileName, TParamTable& params, TParamFileLoad* result) {
    const platform::ReadFileResult f = platform::ReadRegularFile(fileName, kMaxParamFileBytes);
    // Returns before result is touched, so a caller must look at the return value first.
    if (f.status == platform::ReadStatus::NotFound) return false;
    if (f.status == platform::ReadStatus::TooLarge) throw EParamFileError(Translate("The file is too large."));
    if (!f.ok()) throw EParamFileError(f.error);
    TParamFileLoad r = ApplyParameterFileBytes(f.data, params);
    if (result) *result = r;
    return true;
}
