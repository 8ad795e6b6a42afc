/*
 * Builds closed outlines cell by cell, row by row, from one random stream, and returns them by
 * value for a caller to install as a document. Each region holds a single loop, whose start point
 * is followed by segments that end back on it. The number of draws per cell varies with its side
 * count, so adding, dropping or reordering a draw changes every later cell.
 */
#pragma once
// A vector document's regions at 12 megapixels (4384 x 2740) for the vector benches: a grid of
// jittered many-sided cells, a tenth of them curved, a fifth with gradients, from a fixed seed.
#include "core/U_PendingVector.h"
#include <QPointF>
#include <cmath>
#include <cstdint>
#include <random>

namespace bench {

constexpr int kCellDocW = 4384, kCellDocH = 2740;

// withArea also fills each region's area (the cell's size).
inline TVectorizeRegions CellRegions(unsigned seed, int cols, int rows, bool withArea) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    const float cw = float(kCellDocW) / cols, ch = float(kCellDocH) / rows;
    TVectorizeRegions regions;
    regions.reserve(size_t(cols) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            TVectorizeRegion g;
            const unsigned v = unsigned(u(rng) * 0xFFFFFF);
            g.Color = 0xFF000000u | v;
            const float cx = (c + 0.5f) * cw, cy = (r + 0.5f) * ch;
            // A draw of 0.5 gives 10 + 4 = 14 sides, and so 14 segments.
            const int n = 10 + int(u(rng) * 8);
            const bool curved = u(rng) < 0.1f;
            TVectorizeLoop l;
            for (int i = 0; i <= n; ++i) {
                const float a = float(i % n) * 6.2831853f / float(n);
                // At 0.62 or more of the cell's size, past the half at its border, neighbours
                // overlap. The closing pass draws too, though its point goes unused.
                const float rad = 0.62f + 0.2f * u(rng);
                const QPointF p(cx + std::cos(a) * cw * rad, cy + std::sin(a) * ch * rad);
                if (i == 0) {
                    l.Start = p;
                    continue;
                }
                TVectorizeSegment s;
                // Reusing the start closes the loop exactly, as a newly jittered radius would miss
                // it.
                s.P = i == n ? l.Start : p;
                if (curved) {
                    s.IsCurve = true;
                    s.C1 = QPointF(cx + std::cos(a - 0.2f) * cw * 0.8f, cy + std::sin(a - 0.2f) * ch * 0.8f);
                    s.C2 = QPointF(cx + std::cos(a - 0.1f) * cw * 0.8f, cy + std::sin(a - 0.1f) * ch * 0.8f);
                }
                l.Segments.push_back(s);
            }
            g.Loops.push_back(std::move(l));
            if (u(rng) < 0.2f) {
                // Flips green and blue but keeps red: 3366CC becomes 339933.
                g.Color2 = 0xFF000000u | (v ^ 0x00FFFF);
                g.GradFrom = QPointF(cx - cw / 2, cy);
                g.GradTo = QPointF(cx + cw / 2, cy);
            }
            if (withArea) g.Area = int64_t(cw * ch);
            regions.push_back(std::move(g));
        }
    return regions;
}

}  // namespace bench
