#pragma once
// The generic SVG reader: a drawing the program did not write becomes flat-colour shapes (basic
// shapes and paths, fills and strokes as separate opaque shapes, gradients as their first stop)
// and so the vector document. Also the loop builder both SVG readers use and the scale at which
// an SVG opens ("svgopensize").
#include "core/U_PendingVector.h"
#include "gfx/Image.h"
#include "gfx/Path.h"
#include <deque>
#include <string_view>
#include <vector>

// The longest side a generic drawing or a rendered SVG opens at.
constexpr int kMaxSvgOpenSide = 8192;
// Deeper nesting is read as skipped content (a bound on the style stack for hostile text).
constexpr int kMaxSvgStyleDepth = 1024;

// The scale at which a drawing of longer side L opens (SvgOpenSize: -1 automatic, 0 own size, else
// that many pixels on the longer side); Enlarge lets automatic grow small drawings to 1024.
float SvgOpenScale(float L, bool Enlarge);

struct TLoopBuilder {
    std::vector<TVectorizeLoop> Loops;
    TVectorizeLoop Loop;
    int N = 0;
    bool InLoop = false;

    void MoveTo(QPointF p);
    void LineTo(QPointF p);
    void QuadTo(QPointF p0, QPointF q, QPointF p2);
    void CubicTo(QPointF c1, QPointF c2, QPointF p);
    void AddSegment(const TVectorizeSegment& s);
    // Ends the open loop; a loop without segments is dropped.
    void Flush();
};

// A region from the path's contours (conics as four quadratics, every contour closed).
TVectorizeRegion SkPathToRegion(const gfx::Path& Path, gfx::Color Color);

struct TSvgShape {
    gfx::Path Path;  // root user units
    gfx::Color Color = 0;
    bool Simple = false;  // one contour that never crosses itself (the self-union is skipped)
};

// What the generic reader makes of a text, without touching the document.
struct TGenericSvg {
    TVectorizeRegions Regions;
    int Width = 0, Height = 0;
    float Scale = 1;
};
// False when no shape, size or region results. BatchShapes: how many shape elements the walk
// (then on a thread of its own) hands to the conversion at a time; 0 converts them all after the
// walk. The result is the same for every value.
constexpr size_t kSvgShapeBatch = 8192;
bool BuildGenericSvg(std::string_view Text, TGenericSvg& Out, size_t BatchShapes = kSvgShapeBatch);
// The shapes of the element walk (the first steps of BuildGenericSvg), for tests.
std::deque<TSvgShape> WalkSvgShapes(std::string_view Text, float* Width = nullptr, float* Height = nullptr,
                                     QRectF* ViewBox = nullptr);

// Makes the drawing the vector document and answers its rendering; null (document unchanged) when
// nothing usable was found. User-interface thread.
gfx::ImagePtr ParseGenericSvg(std::string_view Text);
