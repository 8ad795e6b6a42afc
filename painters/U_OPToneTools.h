#pragma once
// Shared by watercolour 3 (311) and brushstrokes 3 (312): the watercolour data (mark, paper and
// the edge-angle table), short dark lines along a picture's edges, and a 9 x 9 local-contrast
// filter. Single-threaded; every row passes a pause point, which also ends a cancelled run.
#include "core/U_OPTypes.h"
#include <QByteArray>
#include <cstdint>
#include <vector>

// The pause wait of the old-painting engines, then the run's cancellation check (raises EAbort).
void OPPausePoint();

constexpr int kWatercolorDataBytes = 848933;
constexpr int kWatercolorMarkSide = 250;
constexpr int kPaperW = 1024, kPaperH = 768;

struct TWatercolorData {
    std::vector<uint8_t> Mark;   // 250 x 250, 255 = paper
    std::vector<uint8_t> Paper;  // 1024 x 768 grey levels
    int PaperMean = 0;
    std::vector<double> EdgeAngles;  // (gx + 255) * 511 + (gy + 255): the edge direction
};

// Loads the built-in data once per process, any thread. A resource of any other length than
// 848,933 bytes raises std::runtime_error and leaves the data unloaded (the next call tries again).
void LoadWatercolorResource();
const TWatercolorData& WatercolorData();
// LoadWatercolorResource with Blob in place of the resource, and forgetting the data (tests only).
void LoadWatercolorResourceFromForTesting(const QByteArray& Blob);
void ResetWatercolorResourceForTesting();
// The edge-angle entry for a gradient, as the table holds it.
double EdgeAngleOf(int Gx, int Gy);

// (59 G + 30 R + 11 B) div 100.
inline int GreyLevel(const TOPImage& Img, int X, int Y) {
    const uint8_t* p = OPImageRow(Img, Y) + size_t(X) * 3;
    return (59 * p[1] + 30 * p[2] + 11 * p[0]) / 100;
}

// Lines := Src's size, white, with dark lines along the edges whose gradient reaches T; L shifts
// the darkness, K scales length and darkness. Needs LoadWatercolorResource.
void EdgeLineStrokes(const TOPImage& Src, TOPImage& Lines, int T, int L, int K);
// Pulls each pixel away from two thirds of its 80 neighbours' mean and a third of the picture's
// mean colour, by Amount percent. The last row and column are left as they are; Fill is the
// bordered buffer's value before the picture's shifted copies go in.
void LocalContrast(TOPImage& Img, int Amount, int MeanR, int MeanG, int MeanB, uint8_t Fill = 255);
