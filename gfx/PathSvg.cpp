// SVG path data ("d" attribute) reading and writing.
#include "gfx/Path.h"
#include "platform/DecimalDigits.h"
#include "platform/Numeric.h"
#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

namespace gfx {
namespace {

// Character tests for the two forms of path data: Qt text (any Unicode) and ASCII bytes, where
// they give what QChar gives for the same characters.
bool IsSpaceC(QChar c) { return c.isSpace(); }
bool IsSpaceC(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigitC(QChar c) { return c.isDigit(); }
bool IsDigitC(char c) { return c >= '0' && c <= '9'; }
bool IsLetterC(QChar c) { return c.isLetter(); }
bool IsLetterC(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A command letter by its code, in the form of the text it came from.
bool IsLowerC(const QString&, char16_t c) { return QChar(c).isLower(); }
// The first parameter only picks the overload that fits the text being parsed; its value is not
// read.
bool IsLowerC(std::string_view, char16_t c) { return c >= u'a' && c <= u'z'; }
char16_t UpperOf(const QString&, char16_t c) { return QChar(c).toUpper().unicode(); }
char16_t UpperOf(std::string_view, char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }
char16_t Code(QChar c) { return c.unicode(); }
// Meant for bytes below 128, which FromSvgUtf8 checks first; where char is signed, a higher byte
// would sign-extend to a wrong code.
char16_t Code(char c) { return char16_t(c); }
double TokenToDouble(const QString& s, int start, int n, bool* ok) { return s.mid(start, n).toDouble(ok); }
double TokenToDouble(std::string_view s, int start, int n, bool* ok) {
    return QString::fromLatin1(s.data() + start, n).toDouble(ok);
}

template <class Text>
struct Reader {
    // Held by reference, so the text must outlive the reader. The index i moves forward as tokens
    // are taken.
    const Text& s;
    int i = 0;
    int size() const { return int(s.size()); }
    // Commas count as space in any number, so "1,,2" reads as 1 and 2.
    void skipSpace() {
        while (i < size() && (IsSpaceC(s[i]) || s[i] == u',')) ++i;
    }
    // Reads one number at i after skipping space and commas. Without a digit it returns false with
    // i back at the token's start; a token that converts to no finite value also returns false,
    // but with i already past it. Callers must not use out after a false return.
    bool number(double& out) {
        skipSpace();
        const int start = i;
        [[maybe_unused]] const bool neg = i < size() && s[i] == u'-';
        if (i < size() && (s[i] == u'-' || s[i] == u'+')) ++i;
        bool digits = false, dot = false;
        // The digits as they pass (ASCII text), for the direct conversion below.
        [[maybe_unused]] platform::TDecimalDigits dd;
        // A second dot ends the token and starts the next, so "0.5.5" gives 0.5 and then .5. A
        // sign ends it too: "10-5" is 10 and -5.
        while (i < size() && (IsDigitC(s[i]) || (s[i] == u'.' && !dot))) {
            if (s[i] == u'.') {
                dot = dd.Dot = true;
            } else {
                digits = true;
                if constexpr (std::is_same_v<Text, std::string_view>) dd.Digit(s[size_t(i)]);
            }
            ++i;
        }
        if (!digits) { i = start; return false; }
        bool exponent = false;
        // The exponent belongs to the token only if a digit follows it. In "1e" the number is 1
        // and i stays on the e, which the parser then takes as a command letter and refuses.
        if (i < size() && (s[i] == u'e' || s[i] == u'E')) {
            int j = i + 1;
            if (j < size() && (s[j] == u'-' || s[j] == u'+')) ++j;
            if (j < size() && IsDigitC(s[j])) {
                i = j;
                exponent = true;
                while (i < size() && IsDigitC(s[i])) ++i;
            }
        }
        // Plain tokens convert from a small buffer; anything else (too long, out of range) as
        // before through QString, so the values are the same.
        const int n = i - start;
        if constexpr (std::is_same_v<Text, std::string_view>) {
            // A plain decimal of at most 15 digits: what platform::ParseDouble gives for the
            // token, without reading it again.
            if (!exponent && dd.Exact()) {
                out = dd.Value(neg);
                return true;
            }
            // ASCII: the same conversion straight from the text (a leading plus dropped).
            if (n < 64) {
                const char* b = s.data() + start + (s[size_t(start)] == '+' ? 1 : 0);
                if (platform::ParseDouble(b, s.data() + i, out)) return std::isfinite(out);
            }
        } else {
            // from_chars takes no leading plus, so that one is dropped, while the plus of "1e+5"
            // comes when k is above 0 and stays. QChar digits include non-ASCII ones, which the
            // cast to char would mangle; the result then goes unused and QString decides.
            char buf[64] = {};
            if (n < int(sizeof buf)) {
                int k = 0;
                bool ascii = true;
                for (int j = start; j < i; ++j) {
                    ascii = ascii && Code(s[j]) < 128;
                    if (!(k == 0 && s[j] == u'+')) buf[k++] = char(Code(s[j]));
                }
                const auto r = std::from_chars(buf, buf + k, out, std::chars_format::general);
                // The whole token must be consumed; a partial match or a range error falls through
                // to the QString conversion.
                if (ascii && r.ec == std::errc() && r.ptr == buf + k) return std::isfinite(out);
            }
        }
        bool ok = false;
        out = TokenToDouble(s, start, n, &ok);
        return ok && std::isfinite(out);
    }
    // Takes exactly one character, so flags may run into what follows: "0110 20" gives the flags 0
    // and 1, then the numbers 10 and 20.
    bool flag(bool& out) {
        skipSpace();
        if (i < size() && (s[i] == u'0' || s[i] == u'1')) { out = s[i] == u'1'; ++i; return true; }
        return false;
    }
};

// The SVG elliptical arc from p0 to p1 as cubic pieces (the SVG implementation notes, F.6).
void ArcTo(Path& path, QPointF p0, double rx, double ry, double phiDeg, bool large, bool sweep, QPointF p1) {
    // Equal ends leave the ellipse undetermined, so nothing is drawn.
    if (p0 == p1) return;
    rx = std::fabs(rx); ry = std::fabs(ry);
    if (rx == 0 || ry == 0) { path.lineTo(p1); return; }
    const double phi = phiDeg * M_PI / 180, c = std::cos(phi), s = std::sin(phi);
    const double dx = (p0.x() - p1.x()) / 2, dy = (p0.y() - p1.y()) / 2;
    // Half the chord, turned into the ellipse's own axes, where the centre can be solved without
    // the rotation.
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    const double lam = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
    // Radii too short to span the chord grow by the same factor until they just fit. With both
    // radii 1 and ends 4 apart, lam is 4 and the radii become 2.
    if (lam > 1) { rx *= std::sqrt(lam); ry *= std::sqrt(lam); }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After that growth num should be 0 but may round to just below it; max keeps the square root
    // from giving NaN.
    double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
    // Two centres fit the same ends and radii; the sign of k picks the one that matches the two
    // flags.
    if (large == sweep) k = -k;
    const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
    const double cx = c * cx1 - s * cy1 + (p0.x() + p1.x()) / 2, cy = s * cx1 + c * cy1 + (p0.y() + p1.y()) / 2;
    auto ang = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    const double t1 = ang(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
    double dt = ang((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
    // atan2 gives the short way round, between -pi and pi. A full turn is added or taken off where
    // that runs against sweep: -90 degrees with sweep set becomes 270.
    if (!sweep && dt > 0) dt -= 2 * M_PI;
    if (sweep && dt < 0) dt += 2 * M_PI;
    // Pieces span at most a quarter turn, so 270 degrees takes three. The 1e-9 keeps a half circle
    // whose angle rounds slightly above pi at two pieces.
    const int n = std::max(1, int(std::ceil(std::fabs(dt) / (M_PI / 2) - 1e-9)));
    // kk is the handle length that fits a cubic to a unit-circle arc, about 0.5523 for a quarter
    // turn. It is negative for a negative step, so the formulas below serve both directions.
    const double step = dt / n, kk = 4.0 / 3.0 * std::tan(step / 4);
    double t = t1;
    for (int i = 0; i < n; ++i) {
        const double u = t + step;
        const double c0 = std::cos(t), s0 = std::sin(t), c1 = std::cos(u), s1 = std::sin(u);
        auto map = [&](double ex, double ey) { return QPointF(cx + c * ex - s * ey, cy + s * ex + c * ey); };
        const QPointF q1 = map(rx * (c0 - kk * s0), ry * (s0 + kk * c0));
        const QPointF q2 = map(rx * (c1 + kk * s1), ry * (s1 - kk * c1));
        // The last piece ends on p1 itself, not on a computed point, so rounding leaves no gap
        // before the next segment.
        const QPointF q3 = i == n - 1 ? p1 : map(rx * c1, ry * s1);
        path.cubicTo(q1.x(), q1.y(), q2.x(), q2.y(), q3.x(), q3.y());
        t = u;
    }
}

// Rounding residues near zero, and negative zero, are written as a plain 0. Large values may come
// out with an exponent, such as 1e+10, which Reader::number reads back.
QString Num(double v) {
    if (std::fabs(v) < 1e-9) v = 0;
    return QString::number(v, 'g', 9);
}

// Any error gives nullopt for the whole text, not the part read so far; blank text gives an empty
// path. A command stays in force while numbers follow it, so "L1 1 2 2" draws two lines.
template <class Text>
std::optional<Path> ParseSvgPathData(const Text& d) {
    Path p;
    // Room for a typical path at once (a point takes at least a few characters), not for hostile
    // lengths.
    p.reserve(std::min<size_t>(size_t(d.size()) / 8 + 4, 4096));
    Reader<Text> r{d};
    const int size = int(d.size());
    // start is where Z returns to. lastCtrl has a meaning only while prevCmd is a curve of the
    // matching kind.
    QPointF cur, start, lastCtrl;
    char16_t prevCmd = 0;  // upper case
    char16_t cmd = 0;      // as written (0: none yet)
    r.skipSpace();
    while (r.i < size) {
        r.skipSpace();
        if (r.i >= size) break;
        const auto c = d[r.i];
        if (IsLetterC(c)) { cmd = Code(c); ++r.i; }
        else if (cmd == 0) return std::nullopt;
        const bool rel = IsLowerC(d, cmd);
        const char16_t C = UpperOf(d, cmd);
        // Relative points of one segment all count from the segment's start, so cur must not
        // change until they are computed. As cur begins at (0, 0), a leading m acts like M.
        const QPointF o = rel ? cur : QPointF(0, 0);
        // Seven slots are for A, the longest command; its two flags go to bools, leaving a[3] and
        // a[4] unset.
        double a[7];
        auto nums = [&](int n) {
            for (int k = 0; k < n; ++k) if (!r.number(a[k])) return false;
            return true;
        };
        if (C == u'Z') {
            p.close();
            // Later relative commands count from the subpath's start: after "M1 1 l5 0 z", "l0 2"
            // goes to (1, 3).
            cur = start;
            prevCmd = C;
            // Z takes no numbers: anything but a command after it is an error (and would repeat
            // the Z for ever).
            r.skipSpace();
            if (r.i < size && !IsLetterC(d[r.i])) return std::nullopt;
            continue;
        }
        switch (C) {
            case 'M':
                if (!nums(2)) return std::nullopt;
                cur = o + QPointF(a[0], a[1]); start = cur; p.moveTo(cur);
                // In "m1 1 2 0" the first pair moves to (1, 1) and the second draws a line to (3,
                // 1).
                cmd = rel ? u'l' : u'L';  // following pairs are lines
                break;
            case 'L': if (!nums(2)) return std::nullopt; cur = o + QPointF(a[0], a[1]); p.lineTo(cur); break;
            case 'H': if (!nums(1)) return std::nullopt; cur = QPointF((rel ? cur.x() : 0) + a[0], cur.y()); p.lineTo(cur); break;
            case 'V': if (!nums(1)) return std::nullopt; cur = QPointF(cur.x(), (rel ? cur.y() : 0) + a[0]); p.lineTo(cur); break;
            case 'C': {
                if (!nums(6)) return std::nullopt;
                const QPointF c1 = o + QPointF(a[0], a[1]), c2 = o + QPointF(a[2], a[3]), e = o + QPointF(a[4], a[5]);
                p.cubicTo(c1.x(), c1.y(), c2.x(), c2.y(), e.x(), e.y());
                lastCtrl = c2; cur = e;
                break;
            }
            case 'S': {
                if (!nums(4)) return std::nullopt;
                // The previous handle mirrored through cur: cur (10, 10) with handle (8, 6) gives
                // (12, 14). After anything but C or S there is nothing to mirror and the handle
                // sits on cur.
                const QPointF c1 = (prevCmd == u'C' || prevCmd == u'S') ? 2 * cur - lastCtrl : cur;
                const QPointF c2 = o + QPointF(a[0], a[1]), e = o + QPointF(a[2], a[3]);
                p.cubicTo(c1.x(), c1.y(), c2.x(), c2.y(), e.x(), e.y());
                lastCtrl = c2; cur = e;
                break;
            }
            case 'Q': {
                if (!nums(4)) return std::nullopt;
                const QPointF c1 = o + QPointF(a[0], a[1]), e = o + QPointF(a[2], a[3]);
                p.quadTo(c1.x(), c1.y(), e.x(), e.y());
                lastCtrl = c1; cur = e;
                break;
            }
            case 'T': {
                if (!nums(2)) return std::nullopt;
                const QPointF c1 = (prevCmd == u'Q' || prevCmd == u'T') ? 2 * cur - lastCtrl : cur;
                const QPointF e = o + QPointF(a[0], a[1]);
                p.quadTo(c1.x(), c1.y(), e.x(), e.y());
                // The mirrored control is stored, so a chain of T commands goes on reflecting from
                // one to the next.
                lastCtrl = c1; cur = e;
                break;
            }
            case 'A': {
                bool large, sweep;
                if (!r.number(a[0]) || !r.number(a[1]) || !r.number(a[2]) || !r.flag(large) || !r.flag(sweep) ||
                    !r.number(a[5]) || !r.number(a[6]))
                    return std::nullopt;
                const QPointF e = o + QPointF(a[5], a[6]);
                // cur is still the arc's start here and moves to e only afterwards.
                ArcTo(p, cur, a[0], a[1], a[2], large, sweep, e);
                cur = e;
                break;
            }
            default: return std::nullopt;
        }
        prevCmd = C;
    }
    return p;
}

}  // namespace

std::optional<Path> Path::FromSvg(const QString& d) { return ParseSvgPathData(d); }

std::optional<Path> Path::FromSvgUtf8(std::string_view utf8) {
    // The byte form needs pure ASCII and a length that fits Reader's int index. Other text is
    // decoded to a QString first.
    bool ascii = utf8.size() <= size_t(std::numeric_limits<int>::max());
    for (size_t k = 0; ascii && k < utf8.size(); ++k) ascii = uint8_t(utf8[k]) < 128;
    if (!ascii) return ParseSvgPathData(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    return ParseSvgPathData(utf8);
}

QString Path::toSvg() const {
    QString out;
    auto pt = [&](QPointF q) { out += Num(q.x()); out += u' '; out += Num(q.y()); };
    // pi and wi walk the points and weights in step with the verbs: Move and Line use one point,
    // Quad and Conic two, Cubic three, Close none, and a Conic also one weight. A new verb must
    // advance them by what it stores.
    size_t pi = 0, wi = 0;
    QPointF last;
    for (Verb v : verbs_) {
        if (!out.isEmpty()) out += u' ';
        switch (v) {
            case Verb::Move: out += u'M'; pt(pts_[pi]); last = pts_[pi]; pi += 1; break;
            case Verb::Line: out += u'L'; pt(pts_[pi]); last = pts_[pi]; pi += 1; break;
            case Verb::Quad: out += u'Q'; pt(pts_[pi]); out += u' '; pt(pts_[pi + 1]); last = pts_[pi + 1]; pi += 2; break;
            case Verb::Conic: {
                // SVG has no conics: write the pieces Qt draws it with.
                Path tmp;
                // The temporary path starts at last, because a conic's stored points leave out
                // where it begins.
                tmp.moveTo(last).conicTo(pts_[pi].x(), pts_[pi].y(), pts_[pi + 1].x(), pts_[pi + 1].y(), weights_[wi]);
                const QPainterPath& qp = tmp.qpath();
                bool first = true;
                // Element 0 is the move; after it each cubic takes three elements, two controls
                // and an end. The loop relies on the conic having become cubics alone.
                for (int i = 1; i < qp.elementCount(); i += 3) {
                    if (!first) out += u' ';
                    first = false;
                    out += u'C';
                    pt(QPointF(qp.elementAt(i).x, qp.elementAt(i).y)); out += u' ';
                    pt(QPointF(qp.elementAt(i + 1).x, qp.elementAt(i + 1).y)); out += u' ';
                    pt(QPointF(qp.elementAt(i + 2).x, qp.elementAt(i + 2).y));
                }
                last = pts_[pi + 1];
                pi += 2; ++wi;
                break;
            }
            case Verb::Cubic:
                out += u'C'; pt(pts_[pi]); out += u' '; pt(pts_[pi + 1]); out += u' '; pt(pts_[pi + 2]);
                last = pts_[pi + 2]; pi += 3;
                break;
            case Verb::Close: out += u'Z'; break;
        }
    }
    return out;
}

}  // namespace gfx
