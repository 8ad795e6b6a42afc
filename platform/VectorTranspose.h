#pragma once
// Eight rows of four floats turned into four vectors of eight, for lane-by-lane loops that fetch
// four neighbouring values per lane with one load: Out[j] lane i = Rows[i][j]. Only data moves, so
// the values keep their bits.

namespace platform {

typedef float TFloat4 __attribute__((vector_size(16)));
typedef float TFloat8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void Transpose8x4(const TFloat4 (&Rows)[8], TFloat8 (&Out)[4]) {
    // Rows i and i + 4 side by side, then a 4 x 4 transpose within each half.
    const TFloat8 a0 = __builtin_shufflevector(Rows[0], Rows[4], 0, 1, 2, 3, 4, 5, 6, 7);
    const TFloat8 a1 = __builtin_shufflevector(Rows[1], Rows[5], 0, 1, 2, 3, 4, 5, 6, 7);
    const TFloat8 a2 = __builtin_shufflevector(Rows[2], Rows[6], 0, 1, 2, 3, 4, 5, 6, 7);
    const TFloat8 a3 = __builtin_shufflevector(Rows[3], Rows[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const TFloat8 t0 = __builtin_shufflevector(a0, a1, 0, 8, 1, 9, 4, 12, 5, 13);
    const TFloat8 t1 = __builtin_shufflevector(a0, a1, 2, 10, 3, 11, 6, 14, 7, 15);
    const TFloat8 t2 = __builtin_shufflevector(a2, a3, 0, 8, 1, 9, 4, 12, 5, 13);
    const TFloat8 t3 = __builtin_shufflevector(a2, a3, 2, 10, 3, 11, 6, 14, 7, 15);
    Out[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    Out[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    Out[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    Out[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

}  // namespace platform
