#pragma once
// Cubist facets of the classic painter (TPainter::BuildCubist): the planes are cut by straight
// facet lines across the whole picture and a few local lines of their own, every facet takes one
// palette colour, plane outlines are traced, simplified and rounded, and small contrasting
// features are added as polygons. The geometry helpers are free functions so they can be checked
// alone.
#include "painters/U_CPStrokes.h"
#include "painters/U_CPStyle.h"
#include <cstdint>
#include <span>
#include <vector>

// A cut line through (PX, PY) at angle Ang (radians); a point lies on side 1 when
// (x - PX) Sin - (y - PY) Cos > 0.
struct TFacetLine {
    float PX = 0, PY = 0, Ang = 0, Sin = 0, Cos = 0;
};

// The global facet lines of a painter at (OffX, OffY) of a FullW x FullH picture: min(40,
// max(0, Facets)) lines from the style's seed, placed in whole-picture coordinates less the offset
// so that a part of the picture is cut like the same part of the whole.
std::vector<TFacetLine> CubistGlobalLines(const TCPStyle& St, float OffX, float OffY, float FullW, float FullH);

// Douglas-Peucker between Pts[First] and Pts[Last]: marks the inner points a simplification to
// tolerance Eps keeps (Keep is only ever set; the caller marks the end points).
void SimplifyPolyline(std::span<const TPointF> Pts, int First, int Last, float Eps, std::vector<uint8_t>& Keep);

// One Sutherland-Hodgman step: the part of the closed polygon where (x - AX) NX - (y - AY) NY > 0
// (KeepPositive) or <= 0 (not KeepPositive). The two calls split a polygon without overlap.
std::vector<TPointF> ClipHalfPlane(std::span<const TPointF> Pts, float AX, float AY, float NX, float NY,
                                   bool KeepPositive);

// The outline of the 4-connected component holding the seed pixel (its first pixel in row order)
// of a W x H map of component numbers, walked along pixel corners and simplified to tolerance T;
// empty when fewer than 3 points remain. A walk that does not close stops after 4 W H corners.
std::vector<TPointF> TraceComponentOutline(const int32_t* Comp, int W, int H, int32_t Id, int SeedX, int SeedY,
                                           float T);

// Absolute shoelace area of a closed polygon.
float PolygonArea(std::span<const TPointF> Pts);
