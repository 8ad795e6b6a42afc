#pragma once
// Moves the colours of one picture toward those of another: OKLab conversions, weighted palettes
// of colour samples, and a 33 x 33 x 33 sRGB table built from a source and a reference sample
// (lightness follows the reference's tone curve, chroma its palette through a soft transport
// plan; out-of-gamut colours lose chroma, never clip). Pure functions, no shared state.
#include <cstddef>
#include <cstdint>
#include <vector>

struct TLab {
    double L = 0, A = 0, B = 0;
};

// Cluster centres and the fraction of the samples belonging to each (the W sum to 1).
struct TGroups {
    std::vector<TLab> C;
    std::vector<double> W;
};

// Sample arrays: sRGB bytes in red, green, blue order; trailing bytes beyond a triplet are ignored.
using TSampleBytes = std::vector<uint8_t>;

// 33^3 lattice points of three sRGB values in 0..1; point (r, g, b) starts at
// (r * 1089 + g * 33 + b) * 3. Empty = no table.
using TTransferTable = std::vector<float>;
constexpr int kTransferGrid = 33;
constexpr int kTransferTableSize = kTransferGrid * kTransferGrid * kTransferGrid * 3;  // 107811

double SRGBToLinear(double x);
double LinearToSRGB(double x);
double OKLabCbrt(double x);
TLab LinearToOKLab(double r, double g, double b);
// True when every output lies in -0.0001..1.0001; the outputs are written in any case.
bool OKLabToLinear(double L, double A, double B, double& r, double& g, double& b);
// Squared distance with lightness weighted 0.6.
double LabDistance(const TLab& p, const TLab& q);

std::vector<TLab> BytesToLab(const uint8_t* samples, size_t len);
TGroups ClusterPalette(const std::vector<TLab>& samples, int k, double chromaWeight);
std::vector<double> LightnessQuantiles(const std::vector<TLab>& samples);  // 17 values

// Controls 0..100 (clamped). Palette: the reference clusters as 0x00RRGGBB, by increasing lightness.
TTransferTable BuildPaletteTransferLUT(const TSampleBytes& src, const TSampleBytes& ref, int colors,
                                       int distribution, int tone, int saturation,
                                       std::vector<uint32_t>& palette);

// Re-colours count BGRA8888 premultiplied pixels; src and dst may be the same row. A table shorter
// than kTransferTableSize leaves dst untouched.
void ApplyPaletteTransferLUT(const TTransferTable& table, const uint8_t* src, uint8_t* dst, int count,
                             float amount);
