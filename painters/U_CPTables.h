#pragma once
// Constant tables of the classic painter engine and the lock of its shared caches. The tables are
// filled once, on first use, and only read afterwards, by any thread without locking.
#include "platform/Numeric.h"
#include <cmath>
#include <mutex>

struct TCPTables {
    float Lin[4099];     // sRGB decoding of i/4096 (i <= 4096); [4097] = 0, [4098] = 1
    float Enc[4097];     // sRGB encoding of (i/4096)^2
    float KS[4099];      // Kubelka-Munk K/S of Lin[i] clamped to 0.002..0.998: (1 - d)^2 / (2d)
    float KB[4099];      // sqrt(ks * (ks + 2)) of KS[i]
    float AngCos[256];   // direction byte k stands for the angle k * pi / 256
    float AngSin[256];
};
const TCPTables& CPTables();

// The sRGB transfer function in Double, rounded once to Single: an encoded value decoded, and a
// linear value encoded (0 for T <= 0). The tables above and the palette are built from these.
inline float CPSrgbDecode(double V) {
    return float(V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4));
}
// CPSrgbDecode(double(std::clamp(v, 0.0f, 1.0f))), bit for bit, for any Single: above the
// linear segment from a piecewise polynomial wherever its rounding to Single is certain, else
// through the power function.
float CPSrgbDecodeUnit(float v);
// The same for In[0..N-1] into Out (four at a time with the AVX2 lanes where the processor has them).
void CPSrgbDecodeUnitN(const float* In, float* Out, int N);
inline float CPSrgbEncode(double T) {
    if (T <= 0) return 0;
    if (T <= 0.0031308) return float(12.92 * T);
    return float(1.055 * std::pow(T, 1.0 / 2.4) - 0.055);
}

// Index of an encoded value v into Lin, KS and KB: 4097 for v <= 0, 4098 for v >= 1, else
// Round(v * 4096).
inline int CPDecodeIndex(float v) {
    if (v <= 0) return 4097;
    if (v >= 1) return 4098;
    return platform::RoundEven(v * 4096.0f);
}
// Index of a linear value l in 0..1 into Enc: Round(sqrt(l) * 4096), finer steps in the darks.
inline int CPEncodeIndex(float l) {
    if (l <= 0) return 0;
    if (l >= 1) return 4096;
    return platform::RoundEven(std::sqrt(l) * 4096.0f);
}

// Held while the paint tiles are loaded and while the cached palette mixing table and its key are
// compared or replaced. No other lock is held across painters.
std::mutex& CacheLock();
