#pragma once
// Vectorize: the dump files of the tracing and fitting steps (hidden test run only): region
// loops, raw arc joins, arcs, fitted joins and rejected shapes.
#include "vector/U_VectorizeRun.h"
#include "vector/U_VectorizeTrace.h"
#include <QStringList>

namespace vectorize {

// "25_region_loops.csv" (after the loops are grouped by region).
void DumpRegionLoops(const TVectorizeRun& run, const TTraceCounts& counts);
// "26_arc_chain.csv": broken raw joins (at most 300 rows) and diagonal raw steps (at most 200).
void DumpArcChain(const TVectorizeRun& run);
// "28_arcs.csv" (after the fitting).
void DumpArcs(const TVectorizeRun& run);
// "27_arc_fit.csv": collapsed arcs and broken fitted joins (at most 120 rows each).
void DumpArcFit(const TVectorizeRun& run);
// One "29_safety.csv" row for region r, whose fitted loops enclose shapeArea.
QString SafetyDumpRow(const TVectorizeRun& run, int r, const std::vector<TVectorizeLoop>& fitted, double shapeArea);
void DumpSafety(const TVectorizeRun& run, const QStringList& rows);

}  // namespace vectorize
