#pragma once
// The self-union of flat outlines for the generic SVG reader: polygons filled by the nonzero or
// the even-odd rule become loops that do not cross, whose even-odd fill is the polygons' own
// fill. Edges are cut where they cross, and an edge piece is kept when the fill differs on its
// two sides; pieces are then joined into loops. Small and exact on ordinary drawings, it answers
// false (the caller takes Qt's clipper) on what it does not handle: edges lying on each other,
// pieces that do not join up, too many edges.
#include <QPointF>
#include <vector>

using TSvgPolygon = std::vector<QPointF>;  // closed implicitly, last point back to the first

// More edges than this are left to the caller.
constexpr int kMaxSvgOutlineEdges = 20000;

// Out gets the loops; false when the outline could not be made (Out is then unspecified).
// Unchanged is set when no edges cross and every edge is kept: the polygons already are their
// own union (their even-odd fill is their own fill). Working buffers are kept per thread.
bool SvgPolygonSelfUnion(const std::vector<TSvgPolygon>& Polygons, bool EvenOdd, std::vector<TSvgPolygon>& Out,
                         bool* Unchanged = nullptr);
