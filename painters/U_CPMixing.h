#pragma once
// Paint mixing of the classic painter: colours mix as pigments do, not as light adds. Encoded
// channel values are decoded to linear reflectance, turned into Kubelka-Munk K/S ratios through
// the engine's tables (painters/U_CPTables.h), blended or layered there and encoded back.
// Pure functions of their arguments and the tables; any Single input is accepted (values
// outside 0..1 take the tables' end entries).
#include "painters/U_CPTables.h"

// Encodes a linear reflectance: 0 for y <= 0, 1 for y >= 1, else through the encode table.
inline float CPEncodeLinear(double y) {
    if (y <= 0) return 0;
    if (y >= 1) return 1;
    return CPTables().Enc[CPEncodeIndex(float(y))];
}
// Luminance of the decoded colour plus 0.15 (the weight a colour brings to a mix), in Double.
inline double KMLightness(float R, float G, float B) {
    const TCPTables& t = CPTables();
    return double(t.Lin[CPDecodeIndex(R)]) * 0.2126 + 0.15 + double(t.Lin[CPDecodeIndex(G)]) * 0.7152 +
           double(t.Lin[CPDecodeIndex(B)]) * 0.0722;
}
// One channel: paint P of thickness T (scattering units) over a ground channel Bg.
float KMLayer(float P, float Bg, float T);
// Mixes paint (PR, PG, PB) into (R, G, B) with amount T, in place: T <= 0 keeps, T >= 1 copies.
void KMMix(float& R, float& G, float& B, float PR, float PG, float PB, float T);
// The K/S ratio of each channel and the mixing lightness of a colour.
void KMRatios(float R, float G, float B, float& KR, float& KG, float& KB, float& L);
// The paint load that gives opacity X: 40 from 0.995 on, 0.005 up to 0.01.
float OpacityToLoad(float X);
