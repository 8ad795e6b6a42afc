#pragma once
// The city view's map (effect 611): a tone curve (levels with a gamma) and a colour-transfer table
// toward built-in reference colours of city-view paintings, analysed once per run from the whole
// picture so a preview grades like the same part of the full run. The painter's city-view grading
// and salience (TPainter::Veduta2Grade, Veduta2Regions) read it through the style's VMap.
#include "core/U_OPTypes.h"
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Reference colours, three bytes R, G, B each, drawn by tools/veduta_refs.py around the means of
// city-view paintings: 1,400 sky, 800 water and 2,400 land colours.
constexpr int kVedutaSkyRefs = 1400, kVedutaWaterRefs = 800, kVedutaLandRefs = 2400;
extern const uint8_t VedutaSkyRefColors[kVedutaSkyRefs * 3];
extern const uint8_t VedutaWaterRefColors[kVedutaWaterRefs * 3];
extern const uint8_t VedutaLandRefColors[kVedutaLandRefs * 3];

// The saturation ceiling of the city-view grading by hue, at 0, 15, ... 360 degrees.
extern const float VedutaHueSatCap[25];

class TVedutaMap {
public:
    // Analyses AImg (not changed). A picture longer than 800 pixels is analysed reduced, the
    // colour-table sample at most 200 pixels long. ARegions is kept, nothing reads it.
    static std::unique_ptr<TVedutaMap> CreateV2(const TOPImage& AImg, bool ARegions);

    // Bilinear value of a W x H map plane at the picture fractions FX, FY (borders outside 0..1).
    float At(std::span<const float> P, float FX, float FY) const;

    int W = 0, H = 0;            // work image
    std::vector<float> Sky, Water;  // W*H zeros
    std::vector<float> Lb;       // empty
    float Lo = 0;                // tone curve: clamp((c - Lo) Scale, 0, 1) ^ Gam
    float Scale = 1;
    float Gam = 1;
    float SkyBot = 0;
    std::vector<float> Far;      // W*H zeros
    std::vector<float> Table;    // 33^3 x (R, G, B), ((r 33 + g) 33 + b) 3 + c; empty: no table
    int Ver = 2;
    std::vector<float> TableSky, TableWater;  // empty
    std::vector<float> Sure;     // W*H zeros
    bool Regions = false;

    // The tone curve on one channel value.
    float Tone(float C) const;
};

// The size of a W x H picture reduced to at most Long pixels on its long side: each side the
// nearest integer of side * Long / long side, at least 2; unchanged when it is not longer.
void VedutaReducedSize(int W, int H, int Long, int& RW, int& RH);

// Trilinear lookup in a 33 x 33 x 33 colour table; inputs clamped to 0..1.
void TransferLUTAt(std::span<const float> LUT, float R, float G, float B, float& R2, float& G2, float& B2);
