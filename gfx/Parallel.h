#pragma once
// Row loops of the graphics layer on the program's pool (platform/ThreadPool.h). A chunk holds at
// least minRows rows and about kMinChunkPixels pixels, so small pictures (brush dabs, icons) stay on
// the calling thread. Every body works row by row, so the split never changes a result.
#include "platform/ThreadPool.h"
#include <algorithm>
#include <functional>

namespace gfx {

constexpr int kMinChunkPixels = 16384;

// body(lo, hi) over chunks of rows [begin, end) of rowPixels pixels each.
inline void ParallelRows(int begin, int end, int rowPixels, int minRows, const std::function<void(int, int)>& body) {
    const int grain = std::max(minRows, kMinChunkPixels / std::max(rowPixels, 1));
    platform::ParallelForRange(begin, end, body, grain);
}

// fn(i) for every i in [0, Count) when the bodies paint with QPainter: on Qt's global pool threads,
// at most PoolThreadLimit() at a time, since Qt's raster engine splits a fill started on any other
// thread over that pool again. The first exception of fn reaches the caller once every item is done.
void PaintInParallel(int Count, const std::function<void(int)>& fn);

}  // namespace gfx
