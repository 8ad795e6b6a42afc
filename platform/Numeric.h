#pragma once
// Number rules used throughout: "round" goes to the nearest integer with halves to even, integer
// division truncates toward zero (as C++ already does), shifts of unsigned values are logical.
#include <cmath>
#include <cstdint>

namespace platform {

inline double RoundHalfEvenD(double x) {
    double f = std::floor(x);
    double d = x - f;
    if (d > 0.5) return f + 1.0;
    if (d < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}
inline int64_t Round(double x) { return int64_t(RoundHalfEvenD(x)); }
inline int RoundI(double x) { return int(RoundHalfEvenD(x)); }
// Truncating integer division (kept as a name so call sites read like the formulas they implement).
inline int64_t Div(int64_t a, int64_t b) { return a / b; }
inline uint32_t Shr(uint32_t a, unsigned n) { return a >> n; }
inline int64_t Trunc(double x) { return int64_t(x); }

}  // namespace platform
