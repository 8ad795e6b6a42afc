/*
 * Turns SVG text into a picture, and into an editable vector document when the text carries the
 * program's own mark. Bytes are first decoded to UTF-8, then the mark picks the route: marked text
 * is scanned tag by tag into regions, patches and a draw mode, fitted to the open size and
 * rendered, while other text goes to the generic reader. Whatever those routes do not turn into a
 * picture is drawn by the SVG library. Parsing touches no shared document and can run on a worker
 * thread, whereas fitting and rendering work on the one vector document and belong to the
 * user-interface thread.
 */
#include "vector/U_SvgReader.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "gfx/Surface.h"
#include "gfx/Svg.h"
#include "platform/AtomicFile.h"
#include "platform/DecimalDigits.h"
#include "platform/Numeric.h"
#include "vector/U_SvgGeneric.h"
#include "vector/U_VectDraw.h"
#include <QString>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// A strict check, since its answer decides between UTF-8 and Latin-1 in DecodeSvgText. The lead
// byte gives the length and the first payload bits, and each following byte adds six more. Empty
// input is valid.
bool ValidUtf8(const QByteArray& b) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData());
    const size_t n = size_t(b.size());
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        if (c < 0x80) { ++i; continue; }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // Has to come before the loop below, which would otherwise read past the end when the data
        // stops inside a sequence.
        if (i + size_t(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + size_t(k)] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + size_t(k)] & 0x3F);
        }
        // Refuses values written longer than needed, surrogates and anything above 0x10FFFF. The
        // bytes C0 AF, for instance, decode to 0x2F, which fits in one byte, so they are refused.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(len);
    }
    return true;
}

// ---- The own format, read tag by tag ----

// The value after the first ` name="`, up to the next double quote; empty when absent.
std::string_view OwnSvgAttr(std::string_view tag, std::string_view name) {
    char pat[48];
    // The space, the equals sign and the quote take three of the 48 characters, so names up to 45
    // long can be looked up; a longer one counts as absent.
    if (name.size() + 3 > sizeof pat) return {};
    // The leading space keeps a search for width from matching the end of stroke-width.
    pat[0] = ' ';
    std::copy(name.begin(), name.end(), pat + 1);
    pat[name.size() + 1] = '=';
    pat[name.size() + 2] = '"';
    const std::string_view p(pat, name.size() + 3);
    const size_t k = tag.find(p);
    if (k == std::string_view::npos) return {};
    const size_t s = k + p.size();
    const size_t e = tag.find('"', s);
    if (e == std::string_view::npos) return {};
    return tag.substr(s, e - s);
}

// Invariant conversion of the whole text; false when it does not convert to a finite Single.
bool OwnFloat(std::string_view t, float& out) {
    // One plus sign is dropped and a second one refused: "+5" is converted as "5", while "++5"
    // fails.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || t.front() == '+') return false;
    double d = 0;
    // The last test catches numbers such as 1e300, which are finite as a double but overflow a
    // float.
    if (!platform::ParseDouble(t.data(), t.data() + t.size(), d) || !std::isfinite(d) || !std::isfinite(float(d)))
        return false;
    out = float(d);
    return true;
}

// The default stands in for an attribute that is absent, empty or not a number, so callers cannot
// tell these cases apart.
float OwnSvgAttrFloat(std::string_view tag, std::string_view name, float def) {
    float v = 0;
    return OwnFloat(OwnSvgAttr(tag, name), v) ? v : def;
}

// The whole text must be the number. On "12px" the result is false although 12 has already been
// stored in out, so callers must set their value again after a failure.
bool OwnInt(std::string_view t, int& out) {
    const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && !t.empty();
}

// "#RRGGBB" as an opaque colour (bad digits give black); 0 for any other text.
gfx::Color OwnSvgHexColor(std::string_view t) {
    // A real colour has its top byte set, so 0 is free to mean that no colour was given; callers
    // test for it to try another attribute.
    if (t.size() != 7 || t[0] != '#') return 0;
    uint32_t v = 0;
    for (char ch : t.substr(1)) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else return 0xFF000000u;
        v = v * 16 + uint32_t(d);
    }
    return 0xFF000000u | v;
}

// A size attribute to the nearest integer; false when it is beyond what the reader accepts.
bool OwnSize(std::string_view tag, std::string_view name, int& out) {
    const double v = platform::RoundHalfEvenD(OwnSvgAttrFloat(tag, name, 0));
    if (v > kMaxOwnSvgSide) return false;
    // Raising everything below to -1 keeps the conversion to int within range for huge negative
    // numbers, and such a size still fails the later test for at least 1.
    out = int(std::max(v, -1.0));
    return true;
}

// Negative sides count as 0 in the area, so two of them cannot multiply into a plausible size. The
// product is taken in 64 bits because sides of 16384 already give 2 to the power 28.
bool SizeAllowed(int w, int h) {
    return w <= kMaxOwnSvgSide && h <= kMaxOwnSvgSide && int64_t(std::max(w, 0)) * int64_t(std::max(h, 0)) <= kMaxOwnSvgPixels;
}

// A cursor over path data, shared with ParseOwnPathData, which takes the command letters at i
// while the methods here take the numbers after them. Spaces are the only separators skipped; a
// comma is not.
struct TPathReader {
    std::string_view d;
    size_t i = 0;
    // Reads one token and leaves i on the first character that cannot belong to a number, so
    // "20L5" stops at the L. A sign inside a token does not start a new number: "10-5" is one
    // text. What cannot be converted gives 0.
    double Number() {
        while (i < d.size() && d[i] == ' ') ++i;
        const size_t s = i;
        // A plain decimal ([-]digits[.digits]) is converted from its digits as they pass; any
        // other token goes through OwnFloat, which gives the same for plain ones.
        const bool neg = i < d.size() && d[i] == '-';
        if (neg) ++i;
        platform::TDecimalDigits dd;
        bool plain = true;
        while (i < d.size()) {
            const char c = d[i];
            if (c >= '0' && c <= '9') dd.Digit(c);
            else if (c == '.' && !dd.Dot) dd.Dot = true;
            else if (c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') plain = false;
            else break;
            ++i;
        }
        // The detour through float rounds exactly as OwnFloat does, so a coordinate does not
        // depend on which of the two ways it was read.
        if (plain && dd.Exact()) return float(dd.Value(neg));
        float v = 0;
        return OwnFloat(d.substr(s, i - s), v) ? v : 0.0;
    }
    QPointF Point() {
        // x is read in a statement of its own because C++ leaves the order of evaluating arguments
        // open; two Number calls in one argument list could swap the coordinates.
        const double x = Number();
        return QPointF(x, Number());
    }
};

// Understands M, L, C and Z with absolute coordinates, one set of points per letter. Any other
// character is stepped over singly, so the loop always advances, and extra numbers as in "L1 2 3
// 4" are dropped after the first point.
std::vector<TVectorizeLoop> ParseOwnPathData(std::string_view d) {
    TLoopBuilder b;
    TPathReader r{d};
    while (r.i < d.size()) {
        const char c = d[r.i++];
        if (c == 'M') b.MoveTo(r.Point());
        else if (c == 'L') b.LineTo(r.Point());
        else if (c == 'C') {
            // Both control points are read before the call for the same reason as in Point: their
            // order in the text must be kept.
            const QPointF c1 = r.Point(), c2 = r.Point();
            b.CubicTo(c1, c2, r.Point());
        } else if (c == 'Z') b.Flush();
    }
    // Finishes a last path that has no closing Z.
    b.Flush();
    return std::move(b.Loops);
}

// Regions' loops from their path data (one text per region), on the pool: each region is read on
// its own, so the result is the same for every worker count.
void ParseOwnLoops(TVectorizeRegions& Regions, const std::vector<std::string_view>& PathData) {
    // PathData must have an entry for every region. Workers write only to the regions of their own
    // range, so no locking is needed.
    ParallelForRange(
        0, int(Regions.size()),
        [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) Regions[size_t(i)].Loops = ParseOwnPathData(PathData[size_t(i)]);
        },
        64);
}

// Whether the tag text begins with the opening `head` followed by the quoted value.
bool HeadQuoted(std::string_view tag, std::string_view head, std::string_view value) {
    // The closing quote is compared too, so a longer value that merely begins with the wanted one
    // does not match. For none, the rest must hold at least six characters.
    if (!tag.starts_with(head)) return false;
    const std::string_view rest = tag.substr(head.size());
    return rest.size() >= value.size() + 2 && rest[0] == '"' && rest.substr(1, value.size()) == value &&
           rest[value.size() + 1] == '"';
}

// Raised on the calling thread and lowered on the reading thread, hence atomic.
std::atomic<int> gReadThreads{0};

}  // namespace

std::string DecodeSvgText(const QByteArray& Bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(Bytes.constData());
    const qsizetype n = Bytes.size();
    // Text with this mark is passed on without the validity check; only the three mark bytes are
    // removed.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return std::string(Bytes.constData() + 3, size_t(n - 3));
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        const bool le = p[0] == 0xFF;
        std::u16string u;
        u.reserve(size_t(n / 2));
        // Starts after the two mark bytes and joins bytes in the order the mark gave. An odd byte
        // at the end is dropped.
        for (qsizetype i = 2; i + 1 < n; i += 2)
            u.push_back(char16_t(le ? p[i] | (p[i + 1] << 8) : (p[i] << 8) | p[i + 1]));
        const QByteArray b = QString::fromUtf16(u.data(), qsizetype(u.size())).toUtf8();
        return std::string(b.constData(), size_t(b.size()));
    }
    if (ValidUtf8(Bytes)) return std::string(Bytes.constData(), size_t(n));
    // Every byte is a character in Latin-1, so this last resort cannot fail.
    const QByteArray b = QString::fromLatin1(Bytes).toUtf8();
    return std::string(b.constData(), size_t(b.size()));
}

// Works on a flat run of tags, each from a "<" to the next ">", with the group depth as its only
// notion of nesting. Paths at depth 0 or in the fills group form the base drawing, those in an
// overlay group are outlines or skipped, and the others belong to the current patch.
bool ParseOwnSvg(std::string_view Text, TOwnSvg& Out) {
    // Out is emptied here and filled only at the very end, so after a false return it describes an
    // empty document.
    Out = TOwnSvg();
    int width = 0, height = 0;
    float stroke = 1;
    gfx::Color backdrop = 0;
    TVectorizeDrawMode mode;
    mode.PathWidth = mode.OverlayWidth = mode.OverlayOpacity = 1;
    TVectorizePatches patches;
    TVectorizePatch patch;
    TVectorizeRegions base, patchRegions, outlines;
    // Their path data, read once the regions are known (the texts stay in Text).
    std::vector<std::string_view> baseData, patchData, outlineData;
    // depth counts the open groups. The overlay and fills groups are recognised only at depth 0.
    int depth = 0, overlayGroups = 0;
    bool inOverlay = false, outlinesFlag = false, inFills = false;
    gfx::Color stop1 = 0, stop2 = 0;
    QPointF gradFrom, gradTo;
    size_t pos = 0;
    for (;;) {
        const size_t lt = Text.find('<', pos);
        if (lt == std::string_view::npos) break;
        const size_t gt = Text.find('>', lt + 1);
        // A tag cut off by the end of the text ends the scan; what was read before it still
        // counts.
        if (gt == std::string_view::npos) break;
        const std::string_view tag = Text.substr(lt, gt - lt + 1);
        pos = gt + 1;
        auto attr = [&](std::string_view n) { return OwnSvgAttr(tag, n); };
        auto num = [&](std::string_view n, float def) { return OwnSvgAttrFloat(tag, n, def); };
        if (tag.starts_with("<svg ")) {
            if (!OwnSize(tag, "width", width) || !OwnSize(tag, "height", height)) return false;
            // Serves as the default width for the patches and overlay groups that follow, so it
            // must be read before them.
            stroke = num("stroke-width", 1);
        } else if (tag.starts_with("<g transform=")) {
            patch = TVectorizePatch();
            patch.Opacity = 1;
            patch.Stroke = stroke;
            std::string_view t = attr("transform");
            // "translate(12 -7)" gives offsets 12 and -7. The parts are separated by a space, and
            // arguments after the second are ignored.
            const size_t open = t.find('('), close = t.find(')', open == std::string_view::npos ? 0 : open);
            if (open != std::string_view::npos && close != std::string_view::npos) {
                std::string_view args = t.substr(open + 1, close - open - 1);
                int k = 0;
                while (k < 2 && !args.empty()) {
                    const size_t b = args.find(' ');
                    const std::string_view part = args.substr(0, b);
                    args = b == std::string_view::npos ? std::string_view() : args.substr(b + 1);
                    int v = 0;
                    // Needed because OwnInt may have stored leading digits before failing: "3.5"
                    // would otherwise leave 3 here instead of 0.
                    if (!OwnInt(part, v)) v = 0;
                    (k == 0 ? patch.OffsetX : patch.OffsetY) = v;
                    ++k;
                }
            }
            patchRegions.clear();
            patchData.clear();
            ++depth;
        } else if (HeadQuoted(tag, "<g fill=", "none") && depth == 0) {
            ++overlayGroups;
            mode.Overlay = true;
            // Without the attribute, the number of overlay groups met so far is the pass count, so
            // three such groups end up as 3 passes; the settings of the last group win.
            int passes = overlayGroups;
            if (!OwnInt(attr("data-ql-passes"), passes)) passes = overlayGroups;
            mode.OverlayPasses = passes;
            mode.OverlayWidth = num("stroke-width", stroke);
            mode.OverlayColor = OwnSvgHexColor(attr("data-ql-stroke"));
            if (mode.OverlayColor == 0) mode.OverlayColor = OwnSvgHexColor(attr("stroke"));
            mode.OverlayOpacity = num("data-ql-opacity", num("opacity", 1));
            mode.OverlayMultiply = attr("data-ql-multiply") == "1" ||
                                   tag.find("mix-blend-mode:multiply") != std::string_view::npos;
            inOverlay = true;
            // Only the first overlay group can supply outlines, so later passes do not add the
            // same paths again.
            outlinesFlag = attr("id") == "outlines" && overlayGroups == 1;
            ++depth;
        } else if (HeadQuoted(tag, "<g id=", "fills") && depth == 0) {
            mode.OverlayUnder = true;
            mode.OverlayOpacity = num("opacity", 1);
            mode.OverlayMultiply = tag.find("mix-blend-mode:multiply") != std::string_view::npos;
            inFills = true;
            ++depth;
        } else if (tag.starts_with("<g ")) {
            patch.Opacity = num("opacity", 1);
            ++depth;
        } else if (tag.starts_with("</g")) {
            // Lowered before the tests below, so a patch is complete when its outermost group
            // brings depth back to 0; closing a group nested inside it changes nothing else.
            --depth;
            if (inOverlay) inOverlay = false;
            else if (inFills) inFills = false;
            else if (depth == 0) {
                // The loops must be read before the regions are moved into shared ownership by the
                // next lines.
                ParseOwnLoops(patchRegions, patchData);
                patchData.clear();
                patch.Regions = ShareRegions(std::move(patchRegions));
                patchRegions = TVectorizeRegions();
                patches.push_back(patch);
            }
        } else if (tag.starts_with("<mask ")) {
            if (!OwnSize(tag, "width", patch.Width) || !OwnSize(tag, "height", patch.Height) ||
                !SizeAllowed(patch.Width, patch.Height))
                return false;
        } else if (tag.starts_with("<image ")) {
            const std::string_view href = attr("href");
            const size_t k = href.find("base64,");
            if (k != std::string_view::npos) {
                // Skips the seven characters of "base64," and keeps the still encoded picture.
                const std::string_view b = href.substr(k + 7);
                patch.MaskPngB64 = QString::fromLatin1(b.data(), qsizetype(b.size()));
            }
        } else if (tag.starts_with("<linearGradient ")) {
            gradFrom = QPointF(num("x1", 0), num("y1", 0));
            gradTo = QPointF(num("x2", 0), num("y2", 0));
        } else if (tag.starts_with("<stop ")) {
            (num("offset", 0) < 0.5f ? stop1 : stop2) = OwnSvgHexColor(attr("stop-color"));
        } else if (tag.starts_with("<rect ")) {
            (depth == 0 || inFills ? backdrop : patch.Backdrop) = OwnSvgHexColor(attr("fill"));
        } else if (tag.starts_with("<path ")) {
            if (inOverlay) {
                // Other overlay paths are not stored; the group's settings in mode already
                // describe them.
                if (outlinesFlag) {
                    TVectorizeRegion r;
                    r.Color = OwnSvgHexColor(attr("data-c"));
                    if (r.Color == 0) r.Color = OwnSvgHexColor(attr("stroke"));
                    outlines.push_back(std::move(r));
                    outlineData.push_back(attr("d"));
                }
            } else {
                TVectorizeRegion r;
                const std::string_view fill = attr("fill");
                // An unfilled path switches the whole document to drawing paths only, with the
                // colour taken from the stroke.
                if (fill == "none") {
                    mode.PathsOnly = true;
                    mode.PathWidth = stroke;
                    r.Color = OwnSvgHexColor(attr("stroke"));
                } else if (fill.starts_with("url(")) {
                    // The name inside url() is not looked up: the gradient read last is used, so
                    // each definition has to precede the path that uses it.
                    r.Color = stop1;
                    r.Color2 = stop2;
                    r.GradFrom = gradFrom;
                    r.GradTo = gradTo;
                } else {
                    r.Color = OwnSvgHexColor(fill);
                }
                // Every region is pushed together with its path text, which keeps the two lists in
                // step for ParseOwnLoops.
                if (depth == 0 || inFills) {
                    base.push_back(std::move(r));
                    baseData.push_back(attr("d"));
                } else {
                    patch.Stroke = num("stroke-width", stroke);
                    patchRegions.push_back(std::move(r));
                    patchData.push_back(attr("d"));
                }
            }
        }
    }
    if (width < 1 || height < 1 || !SizeAllowed(width, height) || (base.empty() && patches.empty())) return false;
    ParseOwnLoops(base, baseData);
    ParseOwnLoops(outlines, outlineData);
    // PathColor becomes the colour shared by all base paths, or 0 when they differ. Once it is 0
    // it stays 0 for the rest of the loop.
    if (mode.PathsOnly && !base.empty()) {
        mode.PathColor = base[0].Color;
        for (const TVectorizeRegion& r : base)
            if (r.Color != mode.PathColor) mode.PathColor = 0;
    }
    mode.OverlayRegions = std::move(outlines);
    Out.Regions = std::move(base);
    Out.Patches = std::move(patches);
    Out.Width = width;
    Out.Height = height;
    Out.Backdrop = backdrop;
    Out.Stroke = stroke;
    Out.Mode = std::move(mode);
    return true;
}

// The document has to be set first, because the scaling works on the current vector document and
// not on Doc. Afterwards only the size in Doc is updated; its regions and patches keep their
// unscaled coordinates.
void FitOwnSvgDocument(TOwnSvg& Doc) {
    SetVectorDocument(nullptr, Doc.Regions, Doc.Patches, Doc.Width, Doc.Height, Doc.Backdrop, Doc.Stroke, Doc.Mode,
                      false);
    const int L = std::max(Doc.Width, Doc.Height);
    const float S = SvgOpenScale(float(L), false);
    const int nw = std::max(1, platform::RoundI(double(Doc.Width) * S));
    const int nh = std::max(1, platform::RoundI(double(Doc.Height) * S));
    if (Doc.Width > 0 && Doc.Height > 0 && (nw != Doc.Width || nh != Doc.Height)) {
        // The factors come from the rounded sizes, separately for each axis, so the drawing fills
        // its pixels exactly. At a scale of 0.1, 1000 by 3 becomes 100 by 1, with factors 0.1 and
        // one third.
        ScaleVectorDocument(float(nw) / float(Doc.Width), float(nh) / float(Doc.Height), nw, nh);
        Doc.Width = nw;
        Doc.Height = nh;
    }
}

gfx::ImagePtr ImportOwnSvg(std::string_view Text) {
    TOwnSvg doc;
    gfx::ImagePtr img;
    if (ParseOwnSvg(Text, doc)) {
        FitOwnSvgDocument(doc);
        img = RenderVectorDocument(doc.Width, doc.Height, true);
        VectDoc().ResultImage = img;
        // A document that could not be rendered is not left in place while the generic reader
        // takes over.
        if (!img) ClearVectorDocument();
    }
    if (!img) img = ParseGenericSvg(Text);
    return img;
}

gfx::ImagePtr RenderSvgWithSkia(std::string_view Text) {
    // Wraps the characters without copying them, so Text must stay alive until this function
    // returns.
    const QByteArray bytes = QByteArray::fromRawData(Text.data(), qsizetype(Text.size()));
    const gfx::SvgDocument::LoadResult r = gfx::SvgDocument::Load(bytes, 90);
    if (!r.doc) return nullptr;
    const QSizeF size = r.doc->size();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
    // infinity needs the separate tests.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return nullptr;
    const double L = std::max(size.width(), size.height());
    double S = SvgOpenScale(float(L), true);
    // With a limit of 8192, a side of 20000 at scale 1 is brought down to a scale of 0.4096.
    if (L * S > kMaxSvgOpenSide) S = kMaxSvgOpenSide / L;
    // Rounding up keeps a partly covered last pixel, and the small allowance absorbs arithmetic
    // noise: 100.004 stays 100, while 100.3 becomes 101.
    const int w = std::max(1, int(std::ceil(size.width() * S - 0.01)));
    const int h = std::max(1, int(std::ceil(size.height() * S - 0.01)));
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) return nullptr;
    // The drawing keeps its unrounded size, so rounding the surface up does not stretch it.
    if (!r.doc->render(*s, QRectF(0, 0, size.width() * S, size.height() * S))) return nullptr;
    return s->snapshot();
}

gfx::ImagePtr SvgTextToImage(std::string_view Text, bool ForceSkia) {
    if (!ForceSkia) {
        // A marked text that is not usable as an own file has already been through the generic
        // reader inside ImportOwnSvg, so a null here leaves only the rendering below.
        gfx::ImagePtr img = Text.find(OwnSvgMark) != std::string_view::npos ? ImportOwnSvg(Text) : ParseGenericSvg(Text);
        if (img) return img;
    }
    return RenderSvgWithSkia(Text);
}

namespace {
std::string ReadSvgFileText(const QString& FileName) {
    const platform::ReadFileResult f = platform::ReadRegularFile(FileName, kMaxSvgFileBytes);
    if (!f.ok()) throw std::runtime_error(f.error.toStdString());
    return DecodeSvgText(f.data);
}
}  // namespace

gfx::ImagePtr LoadSvgFile(const QString& FileName, bool ForceSkia) {
    return SvgTextToImage(ReadSvgFileText(FileName), ForceSkia);
}

int SvgReadThreadsRunning() { return gReadThreads.load(); }

// The thread reads, decodes and, for own files, parses; everything that touches the vector
// document is queued to the user-interface thread. The shared state keeps the text and the
// callback alive across both, and the thread leaves it alone once the work is queued.
void LoadSVGImageAsync(const QString& FileName, std::function<void(gfx::ImagePtr)> Done) {
    struct TState {
        QString FileName;
        std::function<void(gfx::ImagePtr)> Done;
        std::string Text;
        bool Own = false;
        TOwnSvg Doc;
        int Stamp = 0;
    };
    auto st = std::make_shared<TState>();
    st->FileName = FileName;
    st->Done = std::move(Done);
    // Counted before the thread starts, so a caller that checks right after this function sees it.
    ++gReadThreads;
    std::thread([st] {
        try {
            st->Text = ReadSvgFileText(st->FileName);
            if (st->Text.find(OwnSvgMark) != std::string::npos) st->Own = ParseOwnSvg(st->Text, st->Doc);
        } catch (...) {
            // An exception leaving a thread function would end the program, so a failure is turned
            // into empty text, which is delivered as null below.
            st->Text.clear();
            st->Own = false;
        }
        QueueOnUi([st] {
            auto deliver = [st](gfx::ImagePtr img) {
                // The callback is moved out and cleared before it is called, so a second delivery
                // would do nothing and its captures are released.
                auto done = std::move(st->Done);
                st->Done = nullptr;
                if (done) done(std::move(img));
            };
            if (st->Own) {
                FitOwnSvgDocument(st->Doc);
                const int w = st->Doc.Width, h = st->Doc.Height;
                // The sizes are copied first; the parsed data is no longer needed once the vector
                // document has been set.
                st->Doc = TOwnSvg();
                // Taken after the fit so that it identifies the document just set.
                st->Stamp = VectDoc().StampCounter;
                RenderVectorizeToImageAsync(w, h, [st, deliver](gfx::ImagePtr img) {
                                                if (!img) {
                                                    // The text was kept for this case: a failed
                                                    // rendering starts over with the full chain of
                                                    // readers.
                                                    deliver(SvgTextToImage(st->Text, false));
                                                    return;
                                                }
                                                // A changed stamp means another document has taken
                                                // over, and its result image must not be replaced.
                                                // The picture is delivered either way.
                                                if (VectDoc().StampCounter == st->Stamp) VectDoc().ResultImage = img;
                                                deliver(std::move(img));
                                            });
            } else if (!st->Text.empty()) {
                // Reached by drawings without the mark and by own files that did not parse; the
                // conversion then runs here, on the user-interface thread.
                deliver(SvgTextToImage(st->Text, false));
            } else {
                deliver(nullptr);
            }
        });
        // Lowered after queueing, so a count of zero means the results are queued, not that the
        // callbacks have run.
        --gReadThreads;
    }).detach();
}
