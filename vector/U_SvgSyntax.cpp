/*
 * Turns raw SVG text into tags, numbers, colours, matrices and styles that a caller can draw from.
 * ScanSvgDefinitions goes over the text once with NextSvgTag and fills the Css and Gradients maps
 * of the parse state, so it has to run before ComputeSvgStyle or ParseSvgColor can find style
 * rules or gradient colours. A later walk calls NextSvgTag again and hands the attributes to
 * ComputeSvgStyle, which writes over a style that already holds the inherited values. Attribute
 * names and values are views into the state's Text, so that text must stay alive and unchanged
 * while a tag is in use.
 */
#include "vector/U_SvgSyntax.h"
#include "platform/Numeric.h"
#include <QColor>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Converts a whole token with invariant rules (point as separator, optional sign, exponent); false
// when it does not convert or the value is no finite Single.
bool ToSingle(std::string_view t, float& out) {
    // One plus is cut off here and a second sign behind it is refused, so "+5" reads as 5 while
    // "+-5" fails.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '-' || t.front() == '+')) return false;
    }
    if (t.empty()) return false;
    double d = 0;
    if (!platform::ParseDouble(t.data(), t.data() + t.size(), d)) return false;
    // Both widths are tested because 1e39 is finite as a double but not as a float. out is written
    // only on success, so callers keep their own value after a failure.
    const float f = float(d);
    if (!std::isfinite(d) || !std::isfinite(f)) return false;
    out = f;
    return true;
}

// One number token starting at i (a sign, digits and points, an exponent only when digits follow);
// false for a lone sign. i moves past the token.
bool NumberToken(std::string_view s, size_t& i, std::string_view& tok) {
    // Digits and points are taken greedily and a new sign ends the token: "10-5" gives "10" and
    // then "-5", while "1.5.5" stays one token, which ToSingle then has to judge. Callers enter
    // only where IsNumberStart holds, so i moves forward on each call and their loops end.
    const size_t start = i;
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    const size_t body = j;
    while (j < s.size() && (IsDigit(s[j]) || s[j] == '.')) ++j;
    if (j == body) {
        i = j;  // a lone sign is stepped over
        return false;
    }
    // The exponent is looked at with a second index and taken only when a digit follows. "1e-3" is
    // one token, but "2em" gives "2" and leaves i on the "e", so the unit is not swallowed.
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < s.size() && IsDigit(s[k])) {
            while (k < s.size() && IsDigit(s[k])) ++k;
            j = k;
        }
    }
    tok = s.substr(start, j - start);
    i = j;
    return true;
}

bool IsNumberStart(char c) { return c == '+' || c == '-' || c == '.' || IsDigit(c); }

// The first number of the text (as ParseSvgNumbers would give it first).
bool FirstNumber(std::string_view s, float& out) {
    // A token that is found but does not convert counts as 0 and still returns true.
    // ParseSvgLength therefore gives 0 for "." and its default only when there is no token at all.
    size_t i = 0;
    while (i < s.size()) {
        if (!IsNumberStart(s[i])) {
            ++i;
            continue;
        }
        std::string_view tok;
        if (NumberToken(s, i, tok)) {
            if (!ToSingle(tok, out)) out = 0;
            return true;
        }
    }
    return false;
}

size_t Find(std::string_view s, std::string_view what, size_t from) {
    return from > s.size() ? std::string_view::npos : s.find(what, from);
}

// Case-folded keys for gradient ids (the stored ids and the ids looked up).
std::string Fold(std::string_view s) { return SvgLower(s); }

// Reads the digits from the highest down, so "1a" becomes 1 * 16 + 10 = 26. c is written only when
// each digit is valid, and it carries no alpha; ParseSvgColor adds that at its end.
bool ParseHex(std::string_view h, gfx::Color& c) {
    uint32_t v = 0;
    for (char ch : h) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return false;
        v = v * 16 + uint32_t(d);
    }
    c = v;
    return true;
}

QTransform Translation(double x, double y) { return QTransform(1, 0, 0, 1, x, y); }

}  // namespace

// Removes control characters as well as blanks. The cast to an unsigned byte matters: with a
// signed char, UTF-8 bytes from 0x80 up would be negative and would be trimmed away. The result is
// a view into the same text.
std::string_view SvgTrim(std::string_view s) {
    while (!s.empty() && uint8_t(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && uint8_t(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// Only A to Z change, so UTF-8 sequences and the length of the text stay as they are.
std::string SvgLower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

// ---- Tags ----

void TSvgAttrs::Finish() {
    // Must run after the last Add and before lookups. Without it, Get would return the first of
    // two equal names instead of the last.
    sorted_ = false;
    if (items_.size() <= 8) {
        // Few attributes: an earlier duplicate goes, text order stays.
        size_t k = 0;
        // Survivors are moved down within the same array; k never passes i, so no unread item is
        // overwritten. For a=1 b=2 a=3 the first a is dropped and b=2 a=3 remains.
        for (size_t i = 0; i < items_.size(); ++i) {
            bool later = false;
            for (size_t j = i + 1; j < items_.size() && !later; ++j) later = items_[j].first == items_[i].first;
            if (!later) items_[k++] = items_[i];
        }
        items_.resize(k);
        return;
    }
    // Many (hostile text): sort by name, the last of equal names wins.
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        // The stable sort keeps equal names in text order, so the end of a run is the one written
        // last. An item is skipped while its right neighbour has the same name.
        if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
        out.push_back(items_[i]);
    }
    items_.swap(out);
    // Switches Get and Has to binary search. From here Items() runs in name order instead of text
    // order.
    sorted_ = true;
}

std::string_view TSvgAttrs::Get(std::string_view name) const {
    if (sorted_) {
        auto it = std::lower_bound(items_.begin(), items_.end(), name,
                                   [](const auto& a, std::string_view n) { return a.first < n; });
        // lower_bound stops at the first name that is not smaller, which may be a different one,
        // so equality still has to be tested.
        return it != items_.end() && it->first == name ? it->second : std::string_view();
    }
    for (const auto& a : items_)
        if (a.first == name) return a.second;
    return {};
}

// Tells a missing attribute from one with an empty value, which Get returns alike.
bool TSvgAttrs::Has(std::string_view name) const {
    if (sorted_) {
        auto it = std::lower_bound(items_.begin(), items_.end(), name,
                                   [](const auto& a, std::string_view n) { return a.first < n; });
        return it != items_.end() && it->first == name;
    }
    for (const auto& a : items_)
        if (a.first == name) return true;
    return false;
}

std::string_view SvgAttr(const TSvgAttrs& Attrs, std::string_view Name) { return Attrs.Get(Name); }

// Tag is cleared first, so one object can serve a whole loop. When the result is false, Name and
// Attrs are empty, and Pos may already have moved past comments or declarations.
bool NextSvgTag(const TSvgParseState& S, size_t& Pos, TSvgTag& Tag) {
    const std::string_view t = S.Text;
    Tag.Name.clear();
    Tag.Attrs.Clear();
    Tag.IsClose = Tag.SelfClose = false;
    for (;;) {
        const size_t lt = Find(t, "<", Pos);
        if (lt == std::string_view::npos) return false;
        const std::string_view at = t.substr(lt);
        std::string_view endMark;
        // Comments and CDATA are tested before the general "<!" case. Otherwise the first ">"
        // inside them would end them, and markup in a comment would be read as tags.
        if (at.starts_with("<!--")) endMark = "-->";
        else if (at.starts_with("<![CDATA[")) endMark = "]]>";
        else if (at.starts_with("<?") || at.starts_with("<!")) endMark = ">";
        if (!endMark.empty()) {
            // The search begins two characters in, so "<!-->" already counts as a complete
            // comment.
            const size_t e = Find(t, endMark, lt + 2);
            if (e == std::string_view::npos) return false;
            Pos = e + endMark.size();
            continue;
        }
        size_t i = lt + 1;
        if (i < t.size() && t[i] == '/') {
            Tag.IsClose = true;
            ++i;
        }
        const size_t ns = i;
        while (i < t.size() && !IsWhite(t[i]) && t[i] != '/' && t[i] != '>') ++i;
        std::string_view name = t.substr(ns, i - ns);
        // With the prefix gone, "svg:rect" and "rect" give the same name. Attribute names keep
        // their prefix, which is why "xlink:href" is looked up in full.
        const size_t colon = name.find(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        Tag.Name = SvgLower(name);
        // Each turn moves i forward by at least one character, whatever the text holds, so
        // malformed tags cannot stall the scan.
        while (i < t.size()) {
            const char c = t[i];
            if (IsWhite(c)) { ++i; continue; }
            if (c == '>') { ++i; break; }
            if (c == '/') { Tag.SelfClose = true; ++i; continue; }
            const size_t as = i;
            while (i < t.size() && !IsWhite(t[i]) && t[i] != '/' && t[i] != '=' && t[i] != '>') ++i;
            const std::string_view an = t.substr(as, i - as);
            while (i < t.size() && IsWhite(t[i])) ++i;
            // A name without "=" is dropped. i already stands behind it and the blanks, so the
            // next turn goes on from there.
            if (i >= t.size() || t[i] != '=') continue;
            ++i;
            while (i < t.size() && IsWhite(t[i])) ++i;
            // Only quoted values are stored. After an unquoted one the loop carries on at its
            // first character and reads it as a further name.
            if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) continue;
            const char q = t[i++];
            size_t e = t.find(q, i);
            // A quote that is never closed takes the rest of the text as its value.
            if (e == std::string_view::npos) e = t.size();
            Tag.Attrs.Add(an, t.substr(i, e - i));
            i = e < t.size() ? e + 1 : e;
        }
        Tag.Attrs.Finish();
        // A tag cut off by the end of the text is still returned, with Pos at the end; the next
        // call then finds no "<" and stops the caller's loop.
        Pos = i;
        Tag.End = i;
        return true;
    }
}

// ---- Numbers and lengths ----

std::vector<float> ParseSvgNumbers(std::string_view Text) {
    // Everything that cannot start a number acts as a separator, so "10,-5.5e1" gives 10 and -55.
    // A token that fails to convert still adds a 0, which keeps the numbers after it at their
    // index.
    std::vector<float> r;
    r.reserve(8);
    size_t i = 0;
    while (i < Text.size()) {
        if (!IsNumberStart(Text[i])) {
            ++i;
            continue;
        }
        std::string_view tok;
        if (!NumberToken(Text, i, tok)) continue;
        float v = 0;
        if (!ToSingle(tok, v)) v = 0;
        r.push_back(v);
    }
    r.shrink_to_fit();
    return r;
}

// The unit is taken from the end of the text and matched in lower case only, while the number is
// the first one in it. At 96 pixels to the inch, "1in", "72pt", "6pc" and "2.54cm" each come to
// 96.
float ParseSvgLength(std::string_view Text, float Default) {
    const std::string_view t = SvgTrim(Text);
    float v = 0;
    if (t.empty() || t.ends_with("%") || !FirstNumber(t, v)) return Default;
    double d = v;
    if (t.ends_with("mm")) d = d * 96 / 25.4;
    else if (t.ends_with("cm")) d = d * 96 / 2.54;
    else if (t.ends_with("in")) d = d * 96;
    else if (t.ends_with("pt")) d = d * 96 / 72;
    else if (t.ends_with("pc")) d = d * 16;
    // The conversion can carry a finite number past the float range, so the product is tested
    // again.
    const float f = float(d);
    return std::isfinite(f) ? f : Default;
}

// Unlike ParseSvgLength, the whole text has to be a number: "0.5" converts, while "0.5px" gives
// Default.
float SvgFloatDef(std::string_view Text, float Default) {
    float v = 0;
    return ToSingle(SvgTrim(Text), v) ? v : Default;
}

// ---- Style sheets and gradients ----

void ParseSvgCss(TSvgParseState& S, std::string_view Css) {
    // One linear pass: CDATA marks become blanks and comments go (an open one takes the rest).
    std::string t;
    t.reserve(Css.size());
    for (size_t i = 0; i < Css.size();) {
        const std::string_view at = Css.substr(i);
        // A blank takes the place of the mark, so the text on its two sides does not grow together
        // into one word.
        if (at.starts_with("<![CDATA[")) { t += ' '; i += 9; continue; }
        if (at.starts_with("]]>")) { t += ' '; i += 3; continue; }
        if (at.starts_with("/*")) {
            const size_t e = Css.find("*/", i + 2);
            if (e == std::string_view::npos) break;
            i = e + 2;
            continue;
        }
        t += Css[i++];
    }
    // Rules walked by position (cutting each off the front would be quadratic).
    const std::string_view s = t;
    size_t pos = 0;
    for (;;) {
        // The text from pos to the next "{" is a selector list and the text up to the following
        // "}" is its declarations. For "a,.b{fill:red}" the same declarations are stored under "a"
        // and ".b".
        const size_t open = Find(s, "{", pos);
        if (open == std::string_view::npos) break;
        const size_t close = Find(s, "}", open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view decl = s.substr(open + 1, close - open - 1);
        std::string_view sels = s.substr(pos, open - pos);
        while (!sels.empty()) {
            const size_t comma = sels.find(',');
            const std::string_view one = SvgTrim(sels.substr(0, comma));
            sels = comma == std::string_view::npos ? std::string_view() : sels.substr(comma + 1);
            // Selectors with a blank, ">" or ":" are left out, because ComputeSvgStyle looks up
            // only a plain name, ".class" or "#id" as the whole key. Keys keep their letter case.
            if (one.empty() || one.find_first_of(" >:\t\r\n") != std::string_view::npos) continue;
            std::string& entry = S.Css[std::string(one)];
            if (entry.empty()) entry.assign(decl);
            else {
                // A repeated selector is added behind a semicolon, so ".a{fill:red}" and
                // ".a{fill:blue}" become "fill:red;fill:blue". The declarations are applied from
                // left to right, which lets the later rule win.
                entry += ';';
                entry += decl;
            }
        }
        pos = close + 1;
    }
}

// current holds the id of the gradient being read. It is empty outside a gradient, so stops found
// there are ignored.
void ScanSvgDefinitions(TSvgParseState& S) {
    size_t pos = 0;
    TSvgTag tag;
    std::string current;
    while (NextSvgTag(S, pos, tag)) {
        const std::string& n = tag.Name;
        if (n == "style" && !tag.IsClose) {
            if (tag.SelfClose) continue;
            // The end is searched in the raw text, because NextSvgTag would step over a CDATA
            // section that holds the rules. pos then stands on the closing tag, which the next
            // turn reads and ignores; without one, the rest of the text is the sheet.
            size_t e = Find(S.Text, "</style", pos);
            if (e == std::string_view::npos) e = S.Text.size();
            ParseSvgCss(S, S.Text.substr(pos, e - pos));
            pos = e;
        } else if (n == "lineargradient" || n == "radialgradient") {
            if (tag.IsClose || tag.SelfClose) {
                // A self-closing gradient still records its link.
                if (!tag.IsClose) {
                    const std::string id = Fold(SvgAttr(tag.Attrs, "id"));
                    if (!id.empty()) {
                        std::string_view href = SvgAttr(tag.Attrs, "href");
                        if (href.empty()) href = SvgAttr(tag.Attrs, "xlink:href");
                        // Only links within the document, those that begin with "#", are kept.
                        // Another gradient is stored with an empty entry, which resolves to no
                        // colour.
                        S.Gradients[id] = href.starts_with("#") ? "r:" + std::string(href.substr(1)) : std::string();
                    }
                }
                current.clear();
                continue;
            }
            // A gradient without an id cannot be referred to, so current stays empty and its stops
            // are skipped.
            current = Fold(SvgAttr(tag.Attrs, "id"));
            if (!current.empty()) {
                std::string_view href = SvgAttr(tag.Attrs, "href");
                if (href.empty()) href = SvgAttr(tag.Attrs, "xlink:href");
                S.Gradients[current] = href.starts_with("#") ? "r:" + std::string(href.substr(1)) : std::string();
            }
        } else if (n == "stop" && !tag.IsClose && !current.empty()) {
            std::string_view c = SvgAttr(tag.Attrs, "stop-color");
            if (c.empty()) {
                const std::string_view st = SvgAttr(tag.Attrs, "style");
                const size_t k = st.find("stop-color:");
                if (k != std::string_view::npos) {
                    // 11 is the length of "stop-color:". If no semicolon follows, find gives npos
                    // and substr keeps the rest.
                    c = st.substr(k + 11);
                    c = c.substr(0, c.find(';'));
                }
            }
            c = SvgTrim(c);
            std::string& entry = S.Gradients[current];
            // The first stop with a colour wins, and it also replaces a link: "r:base" becomes
            // "c:red" when the gradient has a red stop of its own. Later stops see the "c:" and
            // change nothing.
            if (!c.empty() && !entry.starts_with("c:")) entry = "c:" + std::string(c);
        }
    }
}

// Follows links from entry to entry until a colour turns up: "r:b" leads to b, whose "c:red" gives
// "red". The limit of eight steps ends chains that lead back to themselves. An empty result means
// no colour was found.
std::string ResolveSvgGradient(const TSvgParseState& S, std::string_view Id) {
    std::string id = Fold(Id);
    for (int n = 0; n < 8; ++n) {
        auto it = S.Gradients.find(id);
        if (it == S.Gradients.end() || it->second.empty()) return {};
        const std::string& e = it->second;
        if (e.starts_with("c:")) return e.substr(2);
        if (!e.starts_with("r:")) return {};
        id = Fold(std::string_view(e).substr(2));
    }
    return {};
}

// ---- Paint values ----

bool ParseSvgColor(const TSvgParseState& S, std::string_view Text, gfx::Color& Color) {
    // False means that nothing is to be painted, and Color is then left untouched.
    std::string t = SvgLower(SvgTrim(Text));
    if (t.empty() || t == "none" || t == "transparent") return false;
    if (t.starts_with("url(")) {
        std::string_view id = std::string_view(t).substr(4);
        id = id.substr(0, id.find(')'));
        while (!id.empty() && (id.front() == '"' || id.front() == '\'' || uint8_t(id.front()) <= ' '))
            id.remove_prefix(1);
        while (!id.empty() && (id.back() == '"' || id.back() == '\'' || uint8_t(id.back()) <= ' ')) id.remove_suffix(1);
        if (id.starts_with("#")) id.remove_prefix(1);
        // id is a view into t, which is possible here because the right side is complete before t
        // is overwritten. A gradient without a known colour is painted grey, so the shape does not
        // vanish.
        t = SvgLower(SvgTrim(ResolveSvgGradient(S, id)));
        if (t.empty()) t = "#808080";
    }
    // Comes after the gradient step, so a stop colour of "currentcolor" becomes black too.
    if (t == "currentcolor") t = "black";
    gfx::Color c = 0;
    if (t.starts_with("#")) {
        const std::string_view h = std::string_view(t).substr(1);
        // Short forms double each digit: "#f80" becomes "ff8800". A fourth digit is ignored, as
        // are the digits after the sixth in the long form.
        if (h.size() == 3 || h.size() == 4) {
            const std::string six{h[0], h[0], h[1], h[1], h[2], h[2]};
            if (!ParseHex(six, c)) c = 0;
        } else if (h.size() > 5) {
            // A wrong digit makes the colour black, whereas a wrong number of digits, such as
            // five, means no colour.
            if (!ParseHex(h.substr(0, 6), c)) c = 0;
        } else {
            return false;
        }
    } else if (t.starts_with("rgb")) {
        const std::vector<float> v = ParseSvgNumbers(t);
        if (v.size() < 3) return false;
        // One percent sign anywhere scales all three channels. The float constant is slightly
        // below 2.55, so 100% rounds to 255, but 50% comes to just under 127.5 and gives 127.
        const double f = t.find('%') != std::string::npos ? double(2.55f) : 1.0;
        int ch[3];
        // Clamping before the cast keeps huge numbers out of the int conversion, where they would
        // be undefined.
        for (int k = 0; k < 3; ++k) ch[k] = int(std::clamp(platform::RoundHalfEvenD(double(v[size_t(k)]) * f), 0.0, 255.0));
        c = gfx::ColorARGB(255, unsigned(ch[0]), unsigned(ch[1]), unsigned(ch[2]));
    } else {
        if (!t.empty() && std::all_of(t.begin(), t.end(), IsDigit)) {
            // A plain integer is the colour value itself.
            uint64_t v = 0;
            for (char d : t) {
                v = v * 10 + uint64_t(d - '0');
                // Tested after each digit, so a long row of digits is refused long before the
                // 64-bit value could wrap. As an example, "16711680" is 0xFF0000, the same value
                // as "#ff0000".
                if (v > 0xFFFFFFFFull) return false;
            }
            c = gfx::Color(v);
        } else {
            const QColor q = QColor::fromString(QLatin1StringView(t.data(), qsizetype(t.size())));
            if (!q.isValid() || t.starts_with("#")) return false;
            c = gfx::ColorARGB(255, unsigned(q.red()), unsigned(q.green()), unsigned(q.blue()));
        }
    }
    // The alpha byte is set in every case; transparency is kept apart in the opacity fields of
    // TSvgStyle.
    Color = c | 0xFF000000u;
    return true;
}

// ---- Transforms ----

QTransform ParseSvgTransform(std::string_view Text) {
    QTransform result;
    size_t pos = 0;
    for (;;) {
        const size_t open = Find(Text, "(", pos);
        if (open == std::string_view::npos) break;
        const size_t close = Find(Text, ")", open + 1);
        if (close == std::string_view::npos) break;
        // The name is whatever stands between the last ")" and this "(". Commas in it are list
        // separators and become blanks so that the trim removes them.
        std::string name(Text.substr(pos, open - pos));
        std::replace(name.begin(), name.end(), ',', ' ');
        name = SvgLower(SvgTrim(name));
        const std::vector<float> a = ParseSvgNumbers(Text.substr(open + 1, close - open - 1));
        pos = close + 1;
        // Starts as the identity, so an unknown name or too few numbers leaves the result
        // unchanged.
        QTransform m;
        if (name == "matrix" && a.size() >= 6) {
            m = QTransform(a[0], a[1], a[2], a[3], a[4], a[5]);
        } else if (name == "translate" && !a.empty()) {
            m = Translation(a[0], a.size() > 1 ? a[1] : 0.0);
        } else if (name == "scale" && !a.empty()) {
            m = QTransform(a[0], 0, 0, a.size() > 1 ? a[1] : a[0], 0, 0);
        } else if (name == "rotate" && !a.empty()) {
            // With row vectors, a 90 degree turn takes (1, 0) to (0, 1).
            const double r = double(a[0]) * M_PI / 180, c = std::cos(r), s = std::sin(r);
            m = QTransform(c, s, -s, c, 0, 0);
            // The left factor acts first: the centre is moved to the origin, the turn is made, and
            // the centre is moved back.
            if (a.size() >= 3) m = Translation(-a[1], -a[2]) * m * Translation(a[1], a[2]);
        } else if (name == "skewx" && !a.empty()) {
            m = QTransform(1, 0, std::tan(double(a[0]) * M_PI / 180), 1, 0, 0);
        } else if (name == "skewy" && !a.empty()) {
            m = QTransform(1, std::tan(double(a[0]) * M_PI / 180), 0, 1, 0, 0);
        }
        // In SVG the last item of the list acts on a point first, so each new matrix goes on the
        // left. With "translate(10,0) scale(2)", x = 1 becomes 2 and then 12.
        result = m * result;
    }
    return result;
}

// ---- Styles ----

void ApplySvgProperty(TSvgStyle& Style, std::string_view Name, std::string_view Value) {
    // Names and values must arrive in lower case and trimmed, as both callers pass them. Opacity
    // is multiplied into the value already there, so 0.5 inside 0.5 gives 0.25, while fill-opacity
    // and stroke-opacity replace theirs. A stroke width that cannot be read keeps the current one.
    if (Name == "fill") Style.Fill.assign(Value);
    else if (Name == "stroke") Style.Stroke.assign(Value);
    else if (Name == "stroke-width") Style.StrokeWidth = ParseSvgLength(Value, Style.StrokeWidth);
    else if (Name == "fill-rule") Style.EvenOdd = Value == "evenodd";
    else if (Name == "stroke-linecap")
        Style.Cap = Value == "round" ? gfx::Cap::Round : Value == "square" ? gfx::Cap::Square : gfx::Cap::Butt;
    else if (Name == "stroke-linejoin")
        Style.Join = Value == "round" ? gfx::Join::Round : Value == "bevel" ? gfx::Join::Bevel : gfx::Join::Miter;
    else if (Name == "stroke-miterlimit") Style.Miter = SvgFloatDef(Value, Style.Miter);
    else if (Name == "opacity") Style.Opacity *= SvgFloatDef(Value, 1);
    else if (Name == "fill-opacity") Style.FillOpacity = SvgFloatDef(Value, 1);
    else if (Name == "stroke-opacity") Style.StrokeOpacity = SvgFloatDef(Value, 1);
    else if ((Name == "display" && Value == "none") ||
             (Name == "visibility" && (Value == "hidden" || Value == "collapse")))
        Style.Hidden = true;
}

void ApplySvgDeclarations(TSvgStyle& Style, std::string_view Text) {
    while (!Text.empty()) {
        const size_t semi = Text.find(';');
        const std::string_view part = Text.substr(0, semi);
        Text = semi == std::string_view::npos ? std::string_view() : Text.substr(semi + 1);
        // Only the first colon separates name and value, so a value may contain more of them.
        const size_t colon = part.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = SvgLower(SvgTrim(part.substr(0, colon)));
        // Lowering the value also lowers ids inside "url(#...)". They are still found, because
        // gradient ids are folded when stored and when looked up.
        const std::string value = SvgLower(SvgTrim(part.substr(colon + 1)));
        if (!name.empty() && !value.empty()) ApplySvgProperty(Style, name, value);
    }
}

// The names ApplySvgProperty acts on (lower case); other attributes (path data above all) are
// not lowered at all.
static bool IsSvgProperty(std::string_view n) {
    // Has to list the same names as ApplySvgProperty; a property missing here would work in style
    // rules but not as an attribute.
    static constexpr std::string_view kNames[] = {"fill", "stroke", "stroke-width", "fill-rule", "stroke-linecap",
                                                  "stroke-linejoin", "stroke-miterlimit", "opacity", "fill-opacity",
                                                  "stroke-opacity", "display", "visibility"};
    // 4 and 17 are the lengths of "fill" and "stroke-miterlimit", the shortest and longest names
    // in the table. A name outside this range needs new limits.
    if (n.size() < 4 || n.size() > 17) return false;
    for (std::string_view k : kNames) {
        if (k.size() != n.size()) continue;
        size_t i = 0;
        while (i < k.size() && Lower(n[i]) == k[i]) ++i;
        if (i == k.size()) return true;
    }
    return false;
}

// Sources are applied from weakest to strongest: attributes, then the rules for the element name,
// its classes and its id, and last the style attribute. With fill="red", class="a" and a rule
// ".a{fill:blue}", the fill ends up blue.
void ComputeSvgStyle(const TSvgParseState& S, TSvgStyle& Style, const TSvgAttrs& Attrs, std::string_view Name) {
    for (const auto& a : Attrs.Items())
        if (IsSvgProperty(a.first)) ApplySvgProperty(Style, SvgLower(a.first), SvgLower(SvgTrim(a.second)));
    if (!S.Css.empty()) {
        auto rule = [&](const std::string& sel) {
            auto it = S.Css.find(sel);
            if (it != S.Css.end()) ApplySvgDeclarations(Style, it->second);
        };
        rule(std::string(Name));
        std::string_view cls = SvgAttr(Attrs, "class");
        // Classes are applied in the order of the attribute, so the last one named wins, wherever
        // its rule stands in the sheet.
        while (!cls.empty()) {
            const size_t b = cls.find_first_of(" \t\r\n");
            const std::string_view one = cls.substr(0, b);
            cls = b == std::string_view::npos ? std::string_view() : cls.substr(b + 1);
            if (!one.empty()) rule("." + std::string(one));
        }
        const std::string_view id = SvgAttr(Attrs, "id");
        if (!id.empty()) rule("#" + std::string(id));
    }
    const std::string_view style = SvgAttr(Attrs, "style");
    if (!style.empty()) ApplySvgDeclarations(Style, style);
    // The element's own matrix goes on the left so that it acts first and the inherited one after
    // it.
    if (Attrs.Has("transform")) Style.Matrix = ParseSvgTransform(SvgAttr(Attrs, "transform")) * Style.Matrix;
}
