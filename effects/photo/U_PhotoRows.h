#pragma once
// Row loops, scratch buffers and rounding of the photo-lab effects.
#include "core/U_ParallelFor.h"
#include "core/U_Planes.h"
#include "platform/Numeric.h"
#include <immintrin.h>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// Runs body(y) for y in [y0, y1) on the shared thread pool, rows handed out in small groups.
template <class Body>
inline void ForRows(int y0, int y1, const Body& body) {
    if (y1 <= y0) return;
    ParallelForRange(y0, y1, [&body](int lo, int hi) {
        for (int y = lo; y < hi; ++y) body(y);
    }, 2);
}

// Window sums of byte samples over fewer than 65536 of them stay below 2^24, where the rounded
// quotient of two floats never reaches the next integer: truncating it is the integer division,
// and unlike that it runs in vector registers.
template <class T>
inline bool FloatQuotientExact(int n) {
    return sizeof(T) == 1 && n < 65536;
}

// Running-sum box mean of one row of w samples over 2 radius + 1, edge samples repeated; each
// mean is the sum divided by the window length, truncated.
template <class T>
inline void BoxMeanRow(const T* s, T* d, int w, int radius) {
    const int n = 2 * radius + 1;
    int sum = 0;
    for (int j = -radius; j <= radius; ++j) sum += s[j < 0 ? 0 : j > w - 1 ? w - 1 : j];
    if (FloatQuotientExact<T>(n)) {
        // The sums first, then the quotients in one loop.
        thread_local std::vector<int> sums;
        sums.resize(size_t(w));
        int* q = sums.data();
        q[0] = sum;
        auto clamped = [&](int x) {
            sum += int(s[x + radius < w - 1 ? x + radius : w - 1]) - int(s[x - radius - 1 > 0 ? x - radius - 1 : 0]);
            q[x] = sum;
        };
        // Only the first radius + 1 and the last radius steps reach past an edge.
        int x = 1;
        for (const int xa = radius + 1 < w ? radius + 1 : w; x < xa; ++x) clamped(x);
        for (const int xb = w - radius; x < xb; ++x) {
            sum += int(s[x + radius]) - int(s[x - radius - 1]);
            q[x] = sum;
        }
        for (; x < w; ++x) clamped(x);
        const float fn = float(n);
        for (int x = 0; x < w; ++x) d[x] = T(int(float(q[x]) / fn));
        return;
    }
    d[0] = T(sum / n);
    for (int x = 1; x < w; ++x) {
        sum += int(s[x + radius < w - 1 ? x + radius : w - 1]) - int(s[x - radius - 1 > 0 ? x - radius - 1 : 0]);
        d[x] = T(sum / n);
    }
}

// The same along the columns of a w x h plane (src and dst distinct), columns in groups on the
// pool, each group walking down the rows with one running sum per column.
template <class T>
void BoxMeanColumns(const T* src, T* dst, int w, int h, int radius) {
    constexpr int kGroup = 128;
    const int n = 2 * radius + 1;
    const bool exactF = FloatQuotientExact<T>(n);
    const float fn = float(n);
    ForRows(0, (w + kGroup - 1) / kGroup, [&](int gi) {
        const int x0 = gi * kGroup, cols = w - x0 < kGroup ? w - x0 : kGroup;
        int sum[kGroup] = {};
        auto row = [&](int y) { return src + size_t(y < 0 ? 0 : y > h - 1 ? h - 1 : y) * size_t(w) + x0; };
        for (int j = -radius; j <= radius; ++j) {
            const T* r = row(j);
            for (int i = 0; i < cols; ++i) sum[i] += r[i];
        }
        for (int y = 0; y < h; ++y) {
            if (y > 0) {
                const T* in = row(y + radius);
                const T* out = row(y - radius - 1);
                for (int i = 0; i < cols; ++i) sum[i] += int(in[i]) - int(out[i]);
            }
            T* d = dst + size_t(y) * size_t(w) + x0;
            if (exactF)
                for (int i = 0; i < cols; ++i) d[i] = T(int(float(sum[i]) / fn));
            else
                for (int i = 0; i < cols; ++i) d[i] = T(sum[i] / n);
        }
    });
}

using platform::RoundEven;

// Buffers that the next pass overwrites whole (see core/U_Planes.h).
template <class T>
using ScratchVector = TPlane<T>;
