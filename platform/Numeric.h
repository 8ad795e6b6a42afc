#pragma once
// Number rules used throughout: "round" goes to the nearest integer with halves to even, integer
// division truncates toward zero (as C++ already does), shifts of unsigned values are logical.
#include "platform/DecimalDigits.h"
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <immintrin.h>

namespace platform {

// The hardware's default rounding mode is nearest with halves to even; nothing here changes it.
inline double RoundHalfEvenD(double x) { return std::nearbyint(x); }
inline int64_t Round(double x) { return int64_t(RoundHalfEvenD(x)); }
inline int RoundI(double x) { return int(RoundHalfEvenD(x)); }
// The same rounding in one instruction, for pixel loops (values must fit an int).
inline int RoundEven(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline int RoundEven(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
// Truncating integer division (kept as a name so call sites read like the formulas they implement).
inline int64_t Div(int64_t a, int64_t b) { return a / b; }
inline uint32_t Shr(uint32_t a, unsigned n) { return a >> n; }
inline int64_t Trunc(double x) { return int64_t(x); }

// The whole text [b, e) as a double, exactly as std::from_chars (general format) converts it;
// false when it does not convert in full. Plain decimals of at most 15 digits (most numbers in
// drawings) are converted directly: their digits and the power of ten are exact doubles, so one
// division is the correctly rounded value from_chars gives too.
inline bool ParseDouble(const char* b, const char* e, double& out) {
    const char* p = b;
    const bool neg = p != e && *p == '-';
    if (neg) ++p;
    TDecimalDigits dd;
    for (; p != e; ++p) {
        if (*p >= '0' && *p <= '9') dd.Digit(*p);
        else if (*p == '.' && !dd.Dot) dd.Dot = true;
        else break;
    }
    if (p == e && dd.Exact()) {
        out = dd.Value(neg);
        return true;
    }
    const auto r = std::from_chars(b, e, out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace platform
