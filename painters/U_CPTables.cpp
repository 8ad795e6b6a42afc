#include "painters/U_CPTables.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
TCPTables* MakeTables() {
    auto* t = new TCPTables;
    for (int i = 0; i <= 4096; ++i) {
        const float v = float(double(i) / 4096.0);
        t->Lin[i] = CPSrgbDecode(double(v));
        const float w = float((double(i) / 4096.0) * (double(i) / 4096.0));
        t->Enc[i] = CPSrgbEncode(double(w));
    }
    t->Lin[4097] = 0;
    t->Lin[4098] = 1;
    for (int i = 0; i <= 4098; ++i) {
        const double d = std::clamp(double(t->Lin[i]), 0.002, 0.998);
        t->KS[i] = float((1.0 - d) * (1.0 - d) / (2.0 * d));
        const double r = t->KS[i];
        t->KB[i] = float(std::sqrt(r * (r + 2.0)));
    }
    for (int k = 0; k < 256; ++k) {
        const double a = double(k) * 3.14159265358979323846 / 256.0;
        t->AngCos[k] = float(std::cos(a));
        t->AngSin[k] = float(std::sin(a));
    }
    return t;
}
// Degree-4 Taylor polynomials of ((V + 0.055) / 1.055)^2.4 about the centres of equal segments of
// the power branch: about 1e-14 relative error, far inside the margin of the rounding test.
constexpr double kPowFrom = 0.04045;
constexpr int kPowSegments = 1024;
struct TDecodePoly {
    double Scale;
    double Centre[kPowSegments];
    double C[kPowSegments][5];
};
TDecodePoly* MakeDecodePoly() {
    auto* t = new TDecodePoly;
    const double h = (1.0 - kPowFrom) / kPowSegments;
    t->Scale = 1.0 / h;
    for (int s = 0; s < kPowSegments; ++s) {
        const double m = kPowFrom + (s + 0.5) * h;
        const double x = (m + 0.055) / 1.055;
        t->Centre[s] = m;
        double e = 2.4, f = 1.0, d = std::pow(x, 2.4);
        for (int k = 0; k < 5; ++k) {
            t->C[s][k] = d * f;
            f *= e / (1.055 * x) / double(k + 1);  // the next derivative over its factorial
            e -= 1.0;
        }
    }
    return t;
}
}  // namespace

float CPSrgbDecodeUnit(float v) {
    const double V = double(v);
    if (!(V > kPowFrom && v < 1.0f)) return CPSrgbDecode(double(std::clamp(v, 0.0f, 1.0f)));
    static const TDecodePoly* const t = MakeDecodePoly();
    const int s = std::min(kPowSegments - 1, int((V - kPowFrom) * t->Scale));
    const double w = V - t->Centre[s];
    const double* c = t->C[s];
    const double p = c[0] + w * (c[1] + w * (c[2] + w * (c[3] + w * c[4])));
    // The 29 bits that Single drops: near their halfway point the rounding could go either way.
    uint64_t b;
    std::memcpy(&b, &p, 8);
    constexpr uint64_t kHalf = uint64_t(1) << 28, kMargin = uint64_t(1) << 16;
    if ((b & ((uint64_t(1) << 29) - 1)) - (kHalf - kMargin) <= 2 * kMargin) return CPSrgbDecode(V);
    return float(p);
}

const TCPTables& CPTables() {
    static const TCPTables* t = MakeTables();  // lives as long as the process
    return *t;
}

std::mutex& CacheLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
