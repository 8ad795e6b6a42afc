/*
 * Writes the vector document as SVG text and saves it to a file. A writer appends the markup to
 * one string: it first marks what lies buried under opaque patches, then emits the layers from
 * bottom to top. The root element carries the shared fill rule and stroke width, so paths state
 * only what differs. Gradient numbering is plain shared state and flattened outline colours are
 * read from the global document, so the document must not change, nor a second write run, during a
 * write.
 */
#include "vector/U_VectSvg.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "vector/U_VectDraw.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Gradient ids continue across saves of one run, so files written one after the other never
// reuse an id (unique within each file in any case).
int gSvgGradientCounter = 0;

void AppendNumber(std::string& out, double v) {
    // SVG has no notation for NaN or infinity, so both become 0 and the path data stays parseable.
    if (!std::isfinite(v)) {
        out += '0';
        return;
    }
    // "%.2f" rounds the exact binary value (true ties, such as 0.125, to even) and never writes
    // an exponent; then trailing zeros, a bare point and the sign of a zero go.
    char buf[400];
    // The longest double has 309 digits before the point; with sign, point, two decimals and
    // terminator that is 314 bytes, so it fits.
    std::snprintf(buf, sizeof buf, "%.2f", v);
    // The point stops the stripping of zeros, so 100.00 ends as 100 and not as 1. Likewise 2.50
    // gives 2.5, and -0.001 goes through -0.00 and -0 to 0.
    std::string t(buf);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    if (t == "-0") t = "0";
    out += t;
}

// Writes the low 24 bits, highest digit first, and drops the alpha byte: 0xFF1A2B3C gives #1A2B3C.
// Opacity has to be written as a separate attribute.
void AppendColor(std::string& out, gfx::Color c) {
    static const char* hex = "0123456789ABCDEF";
    out += '#';
    for (int shift : {20, 16, 12, 8, 4, 0}) out += hex[(c >> shift) & 15];
}

// Builds one SVG document and is good for a single Write, because the output and the patch list
// are appended to and not cleared. It holds the document by reference, so the document must
// outlive it.
struct TWriter {
    TWriter(const TVectDocument& doc, bool aa) : d(doc), antiAlias(aa) {}
    const TVectDocument& d;
    bool antiAlias;
    std::string out;
    // The root's stroke width as text. Region compares against it, so it must be set before the
    // first path is written.
    std::string strokeText;
    bool hasOverlay = false, underActive = false;
    // Indices into d.patches(), in drawing order. patchRegionVisible and patchHidden run parallel
    // to this list, not to the document's patches; regionVisible runs parallel to d.regions().
    std::vector<int> visiblePatches;
    std::vector<char> regionVisible;
    std::vector<std::vector<char>> patchRegionVisible;
    std::vector<char> patchHidden;

    // The value is written unescaped, so it must hold no quotes, ampersands or angle brackets.
    void Attr(const char* name, const std::string& value) {
        out += ' ';
        out += name;
        out += "=\"";
        out += value;
        out += '"';
    }
    static std::string Num(double v) {
        std::string s;
        AppendNumber(s, v);
        return s;
    }
    static std::string Hex(gfx::Color c) {
        std::string s;
        AppendColor(s, c);
        return s;
    }

    // All loops of a region go into one path as closed subpaths, because the even-odd rule can cut
    // holes only within a single path. A loop from 1,2 with one line to 5,2 gives M1 2L5 2Z.
    void PathData(const TVectorizeRegion& r) {
        out += " d=\"";
        for (const TVectorizeLoop& l : r.Loops) {
            out += 'M';
            AppendNumber(out, l.Start.x());
            out += ' ';
            AppendNumber(out, l.Start.y());
            for (const TVectorizeSegment& s : l.Segments) {
                if (s.IsCurve) {
                    out += 'C';
                    AppendNumber(out, s.C1.x());
                    out += ' ';
                    AppendNumber(out, s.C1.y());
                    out += ' ';
                    AppendNumber(out, s.C2.x());
                    out += ' ';
                    AppendNumber(out, s.C2.y());
                    out += ' ';
                } else {
                    out += 'L';
                }
                AppendNumber(out, s.P.x());
                out += ' ';
                AppendNumber(out, s.P.y());
            }
            out += 'Z';
        }
        out += '"';
    }

    // layerStroke is the width of the layer the region belongs to, the document's or the patch's.
    // Paths-only mode ignores it and uses strokeText, which then holds the path width.
    void Region(const TVectorizeRegion& r, float layerStroke) {
        const TVectDrawModeValues& m = d.Mode;
        const std::string stroke = m.PathsOnly ? strokeText : Num(layerStroke);
        if (m.PathsOnly) {
            out += "<path";
            Attr("fill", "none");
            // A path colour of 0 means that each path keeps its region's own colour.
            Attr("stroke", Hex(m.PathColor != 0 ? m.PathColor : r.Color));
        } else if (r.Color2 != 0) {
            // The number is taken once and used in both the id and the fill reference, which must
            // agree. The end points are in the same user space as the path data, so they need no
            // conversion.
            const int n = ++gSvgGradientCounter;
            out += "<linearGradient";
            Attr("id", "g" + std::to_string(n));
            Attr("gradientUnits", "userSpaceOnUse");
            Attr("x1", Num(r.GradFrom.x()));
            Attr("y1", Num(r.GradFrom.y()));
            Attr("x2", Num(r.GradTo.x()));
            Attr("y2", Num(r.GradTo.y()));
            out += "><stop";
            Attr("offset", "0");
            Attr("stop-color", Hex(r.Color));
            out += "/><stop";
            Attr("offset", "1");
            Attr("stop-color", Hex(r.Color2));
            out += "/></linearGradient>\n<path";
            Attr("fill", "url(#g" + std::to_string(n) + ")");
            Attr("stroke", "none");
        } else {
            out += "<path";
            Attr("fill", Hex(r.Color));
            // Stroking in the fill colour widens the painted shape by half the stroke width on
            // each side, which is why the visibility test is given the stroke as well.
            Attr("stroke", Hex(r.Color));
        }
        // The widths are compared as text, so 1.001 and 1 count as equal and the path inherits the
        // root's value.
        if (stroke != strokeText) Attr("stroke-width", stroke);
        PathData(r);
        out += "/>\n";
    }

    // Unflattened outlines lie under the fills, and the fills group carries the opacity and
    // blending. Flattened outlines lie on top with the effect already worked into each stroke
    // colour, so the group needs neither opacity nor blend mode.
    void OverlayGroup(bool flattened) {
        const TVectDrawModeValues& m = d.Mode;
        const bool own = !d.overlayRegions().empty();
        out += "<g";
        Attr("fill", "none");
        Attr("stroke-width", Num(m.OverlayWidth));
        if (own) Attr("id", "outlines");
        if (flattened) {
            // Data attributes do not affect rendering. They keep the settings that cannot be
            // recovered from the computed stroke colours.
            Attr("data-ql-passes", std::to_string(std::max(m.OverlayPasses, 1)));
            Attr("data-ql-opacity", Num(m.OverlayOpacity));
            if (m.OverlayMultiply) Attr("data-ql-multiply", "1");
            if (m.OverlayColor != 0) Attr("data-ql-stroke", Hex(m.OverlayColor));
        } else if (m.OverlayColor != 0) {
            Attr("stroke", Hex(m.OverlayColor));
        }
        out += ">\n";
        const TVectorizeRegions& outlines = own ? d.overlayRegions() : d.regions();
        for (size_t i = 0; i < outlines.size(); ++i) {
            // The flags match base regions by index, so they apply only when the outlines are the
            // base regions themselves; separate outlines are all written.
            if (!own && !regionVisible[i]) continue;
            const TVectorizeRegion& r = outlines[i];
            out += "<path";
            if (flattened) {
                Attr("stroke", Hex(OverlayStrokeColor(r.Color)));
                if (own) Attr("data-c", Hex(r.Color));
            } else if (m.OverlayColor == 0) {
                Attr("stroke", Hex(r.Color));
            }
            PathData(r);
            out += "/>\n";
        }
        out += "</g>\n";
    }

    // Which regions and patches opaque patches drawn after them hide completely.
    void Visibility() {
        const TVectorizePatches& patches = d.patches();
        for (int i = 0; i < int(patches.size()); ++i)
            if (patches[size_t(i)].Stamp <= d.PatchStamp) visiblePatches.push_back(i);
        // Everything starts as visible, so the early return below leaves a complete set of flags
        // and the whole document is written.
        regionVisible.assign(d.regions().size(), 1);
        patchRegionVisible.resize(visiblePatches.size());
        patchHidden.assign(visiblePatches.size(), 0);
        for (size_t n = 0; n < visiblePatches.size(); ++n)
            patchRegionVisible[n].assign(patches[size_t(visiblePatches[n])].regions().size(), 1);
        if (visiblePatches.empty() || d.Width <= 0 || d.Height <= 0) return;
        const int W = d.Width, H = d.Height;
        std::vector<uint8_t> cover(size_t(W) * size_t(H), 0);
        bool anyCover = false;
        // Runs from the topmost patch down. Each patch is tested against the cover of those above
        // it before its own mask is added; the other way round it would hide itself.
        for (size_t n = visiblePatches.size(); n-- > 0;) {
            const TVectorizePatch& p = patches[size_t(visiblePatches[n])];
            int visible = 0;
            const TVectorizeRegions& pr = p.regions();
            for (size_t j = 0; j < pr.size(); ++j) {
                const bool v = !anyCover || !RegionHiddenByMask(cover, W, H, pr[j], p.OffsetX, p.OffsetY, p.Stroke);
                patchRegionVisible[n][j] = v;
                visible += v;
            }
            // A patch can go only when no region of it shows and its backdrop is absent or fully
            // covered, since the backdrop paints even without regions.
            patchHidden[n] = visible == 0 && (p.Backdrop == 0 || (anyCover && MaskRectOpaque(cover, W, H, p.OffsetX,
                                                                                               p.OffsetY, p.Width,
                                                                                               p.Height)));
            // Only a patch with a backdrop is sure to paint its whole mask area. An opacity of
            // 0.996 or more is written as 1 or left out, so it counts as opaque; paths-only mode
            // draws no backdrops and so covers nothing.
            if (p.Opacity >= 0.996f && p.Backdrop != 0 && !d.Mode.PathsOnly) {
                const std::vector<uint8_t> m = DecodePatchMask(p.MaskPngB64, p.Width, p.Height);
                for (int y = 0; y < p.Height && !m.empty(); ++y) {
                    const int64_t dy = int64_t(p.OffsetY) + y;
                    if (dy < 0 || dy >= H) continue;  // outside the document: covers nothing
                    for (int x = 0; x < p.Width; ++x) {
                        const int64_t dx = int64_t(p.OffsetX) + x;
                        // Only full mask bytes cover: at 254 a little of what lies below still
                        // shows.
                        if (dx < 0 || dx >= W || m[size_t(y) * p.Width + x] != 255) continue;
                        cover[size_t(dy) * W + size_t(dx)] = 255;
                        anyCover = true;
                    }
                }
            }
        }
        // Base regions lie below all patches, so they are tested last, against the complete cover.
        if (anyCover) {
            const TVectorizeRegions& r = d.regions();
            for (size_t i = 0; i < r.size(); ++i) regionVisible[i] = !RegionHiddenByMask(cover, W, H, r[i], 0, 0, d.Stroke);
        }
    }

    void Write() {
        const TVectDrawModeValues& m = d.Mode;
        out.reserve(1048576);
        strokeText = Num(m.PathsOnly ? m.PathWidth : d.Stroke);
        hasOverlay = m.Overlay && !m.PathsOnly;
        underActive = hasOverlay && m.OverlayUnder;
        // Must come before any output of regions or patches, which index the flags it fills.
        Visibility();
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out += "<!-- Created with Quillory Tessane - Vectorize effect -->\n";
        out += "<svg";
        Attr("xmlns", "http://www.w3.org/2000/svg");
        Attr("width", std::to_string(d.Width));
        Attr("height", std::to_string(d.Height));
        Attr("viewBox", "0 0 " + std::to_string(d.Width) + " " + std::to_string(d.Height));
        Attr("fill-rule", "evenodd");
        Attr("stroke-width", strokeText);
        // Isolation keeps the multiply blending of the fills inside this picture, so that it does
        // not mix with the page behind it.
        if (underActive) Attr("style", "isolation:isolate");
        if (!antiAlias) Attr("shape-rendering", "crispEdges");
        if (!antiAlias && !d.patches().empty()) Attr("image-rendering", "pixelated");
        out += ">\n";
        auto backdrop = [&] {
            if (d.Backdrop == 0 || m.PathsOnly) return;
            out += "<rect";
            Attr("width", std::to_string(d.Width));
            Attr("height", std::to_string(d.Height));
            Attr("fill", Hex(d.Backdrop));
            out += "/>\n";
        };
        // The outlines come first and the fills are blended over them as one group. The backdrop
        // belongs to that group: with multiply, a white backdrop leaves the outlines beneath it
        // unchanged.
        if (underActive) {
            OverlayGroup(false);
            out += "<g";
            Attr("id", "fills");
            if (m.OverlayOpacity < 0.999f) Attr("opacity", Num(m.OverlayOpacity));
            if (m.OverlayMultiply) Attr("style", "mix-blend-mode:multiply");
            out += ">\n";
        }
        backdrop();
        const TVectorizeRegions& regions = d.regions();
        for (size_t i = 0; i < regions.size(); ++i)
            if (regionVisible[i]) Region(regions[i], d.Stroke);
        if (underActive) out += "</g>\n";
        else if (hasOverlay) OverlayGroup(true);
        const TVectorizePatches& patches = d.patches();
        for (size_t n = 0; n < visiblePatches.size(); ++n) {
            if (patchHidden[n]) continue;
            const int i = visiblePatches[n];
            const TVectorizePatch& p = patches[size_t(i)];
            // The id uses the index in the document's patch list, so it stays unique and does not
            // shift when hidden patches are skipped.
            const std::string idx = std::to_string(i);
            out += "<g";
            // Patch regions, mask and backdrop are all in the patch's own coordinates; this shift
            // alone places them in the document.
            Attr("transform", "translate(" + std::to_string(p.OffsetX) + " " + std::to_string(p.OffsetY) + ")");
            out += ">\n<mask";
            Attr("id", "vpm" + idx);
            Attr("maskUnits", "userSpaceOnUse");
            Attr("x", "0");
            Attr("y", "0");
            Attr("width", std::to_string(p.Width));
            Attr("height", std::to_string(p.Height));
            out += "><image";
            Attr("x", "0");
            Attr("y", "0");
            Attr("width", std::to_string(p.Width));
            Attr("height", std::to_string(p.Height));
            // An SVG mask works by luminance, so white mask pixels show the patch and black ones
            // hide it.
            Attr("href", "data:image/png;base64," + p.MaskPngB64.toStdString());
            out += "/></mask>\n<g";
            Attr("mask", "url(#vpm" + idx + ")");
            if (p.Opacity < 0.999f) Attr("opacity", Num(p.Opacity));
            out += ">\n";
            if (p.Backdrop != 0 && !m.PathsOnly) {
                out += "<rect";
                Attr("width", std::to_string(p.Width));
                Attr("height", std::to_string(p.Height));
                Attr("fill", Hex(p.Backdrop));
                out += "/>\n";
            }
            const TVectorizeRegions& pr = p.regions();
            for (size_t j = 0; j < pr.size(); ++j)
                if (patchRegionVisible[n][j]) Region(pr[j], p.Stroke);
            out += "</g></g>\n";
        }
        out += "</svg>\n";
    }
};

}  // namespace

QString FormatSvgNumber(double Value) {
    std::string s;
    AppendNumber(s, Value);
    return QString::fromStdString(s);
}

QString SvgColorHex(gfx::Color Color) {
    std::string s;
    AppendColor(s, Color);
    return QString::fromStdString(s);
}

// Computes the solid colour that the overlay stroke has after its passes over a fill of the given
// colour. With black at opacity 0.5 and two passes, a channel of 200 goes to 100 and then 50. With
// multiply, opacity 0.5, one pass and no overlay colour, 128 is scaled by about 0.751 to 96.
gfx::Color OverlayStrokeColor(gfx::Color Color) {
    const TVectDrawModeValues& m = VectDoc().Mode;
    const gfx::Color S = m.OverlayColor != 0 ? m.OverlayColor : Color;
    const double a = m.OverlayOpacity;
    float b[3] = {gfx::ColorR(Color) / 255.0f, gfx::ColorG(Color) / 255.0f, gfx::ColorB(Color) / 255.0f};
    const float s[3] = {gfx::ColorR(S) / 255.0f, gfx::ColorG(S) / 255.0f, gfx::ColorB(S) / 255.0f};
    // Each pass works on the unrounded result of the one before, so rounding happens once at the
    // end. A pass count below one still draws once.
    for (int pass = 0; pass < std::max(m.OverlayPasses, 1); ++pass)
        for (int ch = 0; ch < 3; ++ch)
            b[ch] = m.OverlayMultiply ? float(double(b[ch]) * ((1 - a) + a * double(s[ch])))
                                      : float(double(b[ch]) * (1 - a) + a * double(s[ch]));
    auto byte = [](float v) { return unsigned(std::clamp(platform::RoundI(double(v) * 255.0), 0, 255)); };
    return gfx::ColorARGB(255, byte(b[0]), byte(b[1]), byte(b[2]));
}

QByteArray VectorDocumentSvgText(bool AntiAlias) {
    TWriter w(VectDoc(), AntiAlias);
    w.Write();
    // The byte array takes its own copy, since the writer and its string end with this function.
    return QByteArray(w.out.data(), qsizetype(w.out.size()));
}

// The whole text is built in memory before the file is touched, and the string from the atomic
// write is passed on unchanged.
QString SaveVectorDocumentSvg(const QString& FileName, bool AntiAlias) {
    return platform::WriteFileAtomically(FileName, VectorDocumentSvgText(AntiAlias));
}
