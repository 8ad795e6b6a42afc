#pragma once
// Row loops of the photo-lab effects on the shared thread pool.
#include "core/U_ParallelFor.h"

// Runs body(y) for y in [y0, y1), rows handed out in small groups.
template <class Body>
inline void ForRows(int y0, int y1, const Body& body) {
    if (y1 <= y0) return;
    ParallelForRange(y0, y1, [&body](int lo, int hi) {
        for (int y = lo; y < hi; ++y) body(y);
    }, 2);
}
