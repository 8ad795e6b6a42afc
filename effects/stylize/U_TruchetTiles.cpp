/*
 * Turns tile sets into lines of text and back, supplies the built-in list and derives the working
 * copy drawn for one tile. Saving runs from the records through the formatter to an atomic file
 * write; loading reads a size-limited file and hands its bytes to the parser, which clamps or
 * skips what is out of range. Formatter and parser must agree on field order and on the numeric
 * kind, which also indexes the name table. Nothing here keeps state between calls.
 */
#include "effects/stylize/U_TruchetTiles.h"
#include "platform/AtomicFile.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// Indexed by the numeric kind, so the order must follow TTruchetKind entry by entry: index 13,
// tkDiamond, reads "Rings". Raising the count without adding a name leaves a null pointer at the
// end, which both lookups would read.
const char* const kKindNames[kTruchetKindCount] = {
    "Triangles", "Diagonals", "Arcs",   "Multi-arcs", "Waves", "Petals",   "Steps",  "Sawtooth", "Chevrons",
    "Hatching",  "Weave",     "Beads",  "Spirals",    "Rings", "Pinwheel", "Scales", "Fans"};

const char kHeader[] = "Quillory Truchet tile set 1";

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

float Clamp01(double v) { return float(std::clamp(v, 0.0, 1.0)); }

// Optional sign and decimal digits, nothing else; 32-bit range.
std::optional<int32_t> ParseInt(std::string_view s) {
    // from_chars takes a minus sign but no plus, so one plus is removed first.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Parsing has to reach the end of the text, so "12a" is refused rather than read as 12.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
}

// A point as decimal separator whatever the locale; finite values only.
std::optional<double> ParseReal(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    // from_chars would also accept "inf" and "nan"; letting only these characters through keeps
    // both out. A decimal comma is refused too, so "0,5" makes the caller use its default.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

void AppendFixed4(QByteArray& out, float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 4);
    out.append(buf, int(r.ptr - buf));
}

void AppendInt(QByteArray& out, int64_t v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, int(r.ptr - buf));
}

// The unsigned parameter matters: bytes of non-ASCII UTF-8 characters are above 127 and would be
// negative as a signed char, so they would count as blanks.
bool IsTrimmed(unsigned char c) { return c <= ' '; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

QString TruchetKindName(TTruchetKind Kind) {
    const unsigned k = unsigned(Kind);
    return k < kTruchetKindCount ? QString::fromLatin1(kKindNames[k]) : QStringLiteral("Truchet");
}

bool TruchetKindFromName(const QString& Name, TTruchetKind& Kind) {
    for (int k = 0; k < kTruchetKindCount; ++k) {
        const std::string_view n = kKindNames[k];
        if (Name.size() != qsizetype(n.size())) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i)
            same = AsciiLower(char16_t(Name[qsizetype(i)].unicode())) == char16_t(AsciiLower(n[i]));
        if (same) {
            Kind = TTruchetKind(k);
            return true;
        }
    }
    Kind = TTruchetKind::tkArc;
    return false;
}

TTruchetTileSet MakeTruchetTileSet(const QString& Name, TTruchetKind Kind, int Bands, float Weight, float Curvature,
                                   float Fill) {
    TTruchetTileSet t;
    t.Name = Name;
    t.Kind = Kind;
    t.Bands = Bands;
    t.Weight = Weight;
    t.Curvature = Curvature;
    t.Fill = Fill;
    t.Jitter = 1.0f;
    t.Seed = 1;
    t.EdgeWeight = 0;
    return t;
}

std::vector<TTruchetTileSet> DefaultTruchetTileSets() {
    using K = TTruchetKind;
    // The columns follow the parameters of MakeTruchetTileSet. One kind can serve several sets:
    // "Arcs" is a line without fill, while "Discs" is the same kind with weight 0 and full fill.
    // Bands in 1..8 and shares in 0..1 with at most four decimals come back unchanged from a saved
    // file.
    struct Row { const char* name; K kind; int bands; float weight, curvature, fill; };
    static const Row rows[] = {
        {"Triangles", K::tkTriangle, 1, 0.0f, 0.5f, 1.0f},  {"Diagonals", K::tkDiagonal, 1, 0.12f, 0.0f, 0.0f},
        {"Arcs", K::tkArc, 1, 0.18f, 0.46f, 0.0f},          {"Multi-arcs", K::tkMultiArc, 3, 0.07f, 0.46f, 0.0f},
        {"Waves", K::tkWave, 2, 0.09f, 0.8f, 0.0f},         {"Petals", K::tkPetal, 1, 0.03f, 0.46f, 0.85f},
        {"Discs", K::tkArc, 1, 0.0f, 0.46f, 1.0f},          {"Ribbons", K::tkDiagonal, 3, 0.06f, 0.0f, 0.0f},
        {"Steps", K::tkStep, 1, 0.14f, 0.0f, 0.0f},         {"Circuits", K::tkStep, 3, 0.07f, 0.0f, 0.0f},
        {"Sawtooth", K::tkSaw, 3, 0.08f, 0.6f, 0.0f},       {"Zigzag", K::tkSaw, 6, 0.06f, 0.85f, 0.0f},
        {"Kites", K::tkChevron, 1, 0.0f, 0.9f, 1.0f},       {"Hatching", K::tkHatch, 4, 0.05f, 0.0f, 0.0f},
        {"Pebbles", K::tkBeads, 3, 0.2f, 0.0f, 1.0f},
    };
    std::vector<TTruchetTileSet> out;
    out.reserve(std::size(rows));
    for (const Row& r : rows)
        out.push_back(MakeTruchetTileSet(QString::fromLatin1(r.name), r.kind, r.bands, r.weight, r.curvature, r.fill));
    return out;
}

TTruchetTileSet ScaleTruchetTileSet(const TTruchetTileSet& Source, float Strength, float Scale) {
    const double s = std::clamp(double(Strength), 0.0, 1.0);
    TTruchetTileSet t = Source;
    // The factor runs from 0.3 at strength 0 to 1.75 at strength 1. With weight 0.18, scale 1 and
    // strength 0.5 it is 1.025, giving 0.1845.
    t.Weight = Clamp01(double(Source.Weight) * Scale * (1.45 * s + 0.3));
    // Leaves strength out, so neighbouring tiles made from one set at one scale have equal line
    // widths at their shared border, however different their strengths. The source's own
    // EdgeWeight is not used.
    t.EdgeWeight = Clamp01(double(Source.Weight) * Scale * 0.3);
    switch (Source.Kind) {
        // Strength becomes the shape value itself, offset by how far the source lies from 0.5:
        // strength 0.3 with curvature 0.6 gives 0.4.
        case TTruchetKind::tkTriangle: t.Curvature = Clamp01(s + (double(Source.Curvature) - 0.5)); break;
        case TTruchetKind::tkPetal: t.Curvature = Clamp01(double(Source.Curvature) * (1.5 * s + 0.25)); break;
        default: break;
    }
    // Beads keep their fill at every strength. For the others the factor runs from 0.12 to 1.72
    // and passes 1 at strength 0.55, so a source fill of 1 stays at 1 from there on.
    if (Source.Kind != TTruchetKind::tkBeads && Source.Fill > 0)
        t.Fill = Clamp01(double(Source.Fill) * (1.6 * s + 0.12));
    return t;
}

QByteArray FormatTruchetTileSets(const std::vector<TTruchetTileSet>& Sets) {
    QByteArray out;
    if (Sets.empty()) return out;
    out.append("\xEF\xBB\xBF");
    out.append(kHeader);
    out.append("\r\n");
    for (const TTruchetTileSet& t : Sets) {
        QString name = t.Name.isEmpty() ? TruchetKindName(t.Kind) : t.Name;
        // A bar would split the name into fields and a line break would split the line.
        for (QChar& c : name)
            if (c == u'|' || c == u'\r' || c == u'\n') c = u' ';
        // A line holds name, kind, bands, weight, curvature, fill, jitter, seed and edge weight,
        // for example Arcs|2|1|0.1800|0.4600|0.0000|1.0000|1|0.0000.
        out.append(name.toUtf8());
        out.append('|');
        AppendInt(out, int(uint8_t(t.Kind)));
        out.append('|');
        AppendInt(out, t.Bands);
        for (float v : {t.Weight, t.Curvature, t.Fill, t.Jitter}) {
            out.append('|');
            AppendFixed4(out, v);
        }
        out.append('|');
        AppendInt(out, t.Seed);
        out.append('|');
        AppendFixed4(out, t.EdgeWeight);
        out.append("\r\n");
    }
    return out;
}

std::vector<TTruchetTileSet> ParseTruchetTileSets(const QByteArray& Bytes) {
    std::vector<TTruchetTileSet> sets;
    std::string_view text(Bytes.constData(), size_t(Bytes.size()));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;

        const std::string_view trimmed = Trim(line);
        // The header is optional and skipped wherever it stands. Trimming serves this test alone:
        // the fields are cut from the untrimmed line, so spaces around a name are kept.
        if (trimmed.empty() || AsciiEqualNoCase(trimmed, kHeader)) continue;
        fields.clear();
        for (size_t a = 0;;) {
            const size_t b = line.find('|', a);
            if (b == std::string_view::npos) {
                fields.push_back(line.substr(a));
                break;
            }
            fields.push_back(line.substr(a, b - a));
            a = b + 1;
        }
        // The ninth field, the edge weight, may be absent and then becomes 0; fields past it are
        // ignored.
        if (fields.size() < 8) continue;
        const std::optional<int32_t> kind = ParseInt(fields[1]);
        // An unknown kind drops the whole line, whereas the other numbers are clamped or take a
        // default: 12 bands become 8, unreadable bands 1.
        if (!kind || *kind < 0 || *kind >= kTruchetKindCount) continue;

        TTruchetTileSet t;
        t.Kind = TTruchetKind(*kind);
        t.Name = QString::fromUtf8(fields[0].data(), qsizetype(fields[0].size()));
        // The decoder drops one leading byte-order mark and keeps the next, so a name that began
        // with two would lose one each time the file is written and read: names start with none.
        while (t.Name.startsWith(QChar(0xFEFF))) t.Name.remove(0, 1);
        if (t.Name.isEmpty()) t.Name = TruchetKindName(t.Kind);
        t.Bands = std::clamp(ParseInt(fields[2]).value_or(1), 1, 8);
        t.Weight = Clamp01(ParseReal(fields[3]).value_or(0.1));
        t.Curvature = Clamp01(ParseReal(fields[4]).value_or(0.46));
        t.Fill = Clamp01(ParseReal(fields[5]).value_or(0.0));
        t.Jitter = Clamp01(ParseReal(fields[6]).value_or(1.0));
        t.Seed = ParseInt(fields[7]).value_or(0);
        t.EdgeWeight = fields.size() >= 9 ? Clamp01(ParseReal(fields[8]).value_or(0.0)) : 0.0f;
        sets.push_back(std::move(t));
    }
    return sets;
}

bool SaveTruchetTileSets(const QString& FileName, const std::vector<TTruchetTileSet>& Sets) {
    // An empty list formats to no bytes, and writing that would replace a good file with one that
    // LoadTruchetTileSets reports as failed.
    if (Sets.empty() || FileName.isEmpty()) return false;
    return platform::WriteFileAtomically(FileName, FormatTruchetTileSets(Sets)).isEmpty();
}

bool LoadTruchetTileSets(const QString& FileName, std::vector<TTruchetTileSet>& Sets) {
    // Cleared before any test, so a failed load leaves the list empty rather than holding earlier
    // sets.
    Sets.clear();
    if (FileName.isEmpty()) return false;
    const platform::ReadFileResult r = platform::ReadRegularFile(FileName, kMaxTruchetFileBytes);
    if (!r.ok()) return false;
    Sets = ParseTruchetTileSets(r.data);
    return !Sets.empty();
}
