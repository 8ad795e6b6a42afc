#pragma once
// The digits of a plain decimal ([-]digits[.digits]) gathered while a reader scans its text, so
// that the number converts without a second pass: up to 15 digits the value is what ParseDouble
// (and std::from_chars) gives for the same text, since the digits and the power of ten are exact
// doubles and one division rounds correctly.
#include <cstdint>

namespace platform {

struct TDecimalDigits {
    uint64_t Mantissa = 0;
    int Count = 0, Frac = 0;
    bool Dot = false;

    void Digit(char c) {
        Mantissa = Mantissa * 10 + uint64_t(c - '0');
        ++Count;
        Frac += Dot ? 1 : 0;
    }
    // Whether Value is exact: some digits, and no more than 15.
    bool Exact() const { return Count > 0 && Count <= 15; }
    double Value(bool Negative) const {
        static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const double v = double(Mantissa) / kPow10[Frac];
        return Negative ? -v : v;
    }
};

}  // namespace platform
