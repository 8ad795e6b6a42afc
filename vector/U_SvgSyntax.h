#pragma once
// The lower layer of the generic SVG reader: a light tag scanner (no XML parser, no entities, no
// references followed), numbers, lengths and transform lists, a small CSS reader, the first pass
// that keeps style sheets and reduces gradients to their first stop colour, paint values as
// opaque colours and the computed style of an element. Nothing here builds shapes or throws on
// bad text: what cannot be read counts as 0, the default or no colour.
//
// Text is UTF-8 held by the caller; tags and attribute values are views into it.
#include "gfx/Paint.h"
#include "gfx/Types.h"
#include <QTransform>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The computed style of one element (root values as defaults).
struct TSvgStyle {
    std::string Fill = "black";
    std::string Stroke = "none";
    float StrokeWidth = 1;
    float Miter = 4;
    float Opacity = 1;  // the product of the element's and its ancestors'
    float FillOpacity = 1;
    float StrokeOpacity = 1;
    gfx::Cap Cap = gfx::Cap::Butt;
    gfx::Join Join = gfx::Join::Miter;
    bool EvenOdd = false;
    bool Hidden = false;
    QTransform Matrix;  // element user space to the root's (row vectors: p' = p * M)
};

// One tag's attributes in text order; a later duplicate replaces the earlier.
class TSvgAttrs {
public:
    void Clear() { items_.clear(); sorted_ = false; }
    void Add(std::string_view name, std::string_view value) { items_.emplace_back(name, value); }
    // Resolves duplicates (the last wins); called once the tag is scanned.
    void Finish();
    // The value by exact name, empty when absent.
    std::string_view Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    const std::vector<std::pair<std::string_view, std::string_view>>& Items() const { return items_; }

private:
    std::vector<std::pair<std::string_view, std::string_view>> items_;
    bool sorted_ = false;
};

struct TSvgTag {
    std::string Name;  // lower case, namespace prefix dropped
    TSvgAttrs Attrs;
    bool IsClose = false;
    bool SelfClose = false;
    size_t End = 0;  // position after the tag's ">"
};

struct TSvgParseState {
    std::string_view Text;
    std::unordered_map<std::string, std::string> Css;        // selector -> declarations
    std::unordered_map<std::string, std::string> Gradients;  // folded id -> "c:colour", "r:id" or ""
};

// Finds the next element tag at or after Pos (0-based; moved past the tag). False at the end or
// when a comment, CDATA section or declaration has no end mark.
bool NextSvgTag(const TSvgParseState& S, size_t& Pos, TSvgTag& Tag);
std::string_view SvgAttr(const TSvgAttrs& Attrs, std::string_view Name);

// Every number in the text; a token that does not convert, or converts to no finite Single, is 0.
std::vector<float> ParseSvgNumbers(std::string_view Text);
// A length in pixels (mm, cm, in, pt, pc converted, other units plain); Default for an empty text,
// no number, a percentage or a result that is not finite.
float ParseSvgLength(std::string_view Text, float Default);
// The number of the whole (trimmed) text, or Default when it does not convert to a finite Single.
float SvgFloatDef(std::string_view Text, float Default);

void ParseSvgCss(TSvgParseState& S, std::string_view Css);
void ScanSvgDefinitions(TSvgParseState& S);
std::string ResolveSvgGradient(const TSvgParseState& S, std::string_view Id);
bool ParseSvgColor(const TSvgParseState& S, std::string_view Text, gfx::Color& Color);
QTransform ParseSvgTransform(std::string_view Text);
void ApplySvgProperty(TSvgStyle& Style, std::string_view Name, std::string_view Value);
void ApplySvgDeclarations(TSvgStyle& Style, std::string_view Text);
void ComputeSvgStyle(const TSvgParseState& S, TSvgStyle& Style, const TSvgAttrs& Attrs, std::string_view Name);

// Small text helpers shared by the readers.
std::string_view SvgTrim(std::string_view s);
std::string SvgLower(std::string_view s);
