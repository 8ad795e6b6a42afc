#include "painters/U_CPTables.h"
#include <algorithm>
#include <cmath>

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
}  // namespace

const TCPTables& CPTables() {
    static const TCPTables* t = MakeTables();  // lives as long as the process
    return *t;
}

std::mutex& CacheLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
