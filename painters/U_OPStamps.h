#pragma once
// The brushstrokes 3 stamp painter (effect 312): rotated grey stamps, from large to small, each
// placed where the canvas still differs from a contrast-enhanced copy of the photograph, coloured
// with the photograph's mean under it and kept only when it brings the canvas closer; a last
// pass darkens edges and what still differs. Single-threaded.
#include "core/U_OPTypes.h"
#include "painters/U_OPAsync.h"
#include <QByteArray>
#include <vector>

constexpr int kPaintingStampCount = 38;
constexpr int kPaintingStampSide = 250;
constexpr int kPaintingStampBytes = kPaintingStampCount * kPaintingStampSide * kPaintingStampSide;  // 2,375,000

// Inflates the built-in stamps once per process, any thread. A stream that does not inflate to
// exactly 2,375,000 bytes raises std::runtime_error and leaves them unloaded.
void LoadPaintingStamps();
// LoadPaintingStamps with Blob (a zlib stream) in place of the resource, and forgetting the
// stamps (tests only).
void LoadPaintingStampsFromForTesting(const QByteArray& Blob);
void ResetPaintingStampsForTesting();

// Stamp N as a 250 x 250 grey picture.
void PaintingStampImage(int N, TOPImage& Img);
// The brush's red shade as a grey picture of its size.
void BrushStampImage(const TOPBrush& Brush, TOPImage& Img);
// Img's red bytes turned by AngleDeg into Rot's red bytes (255 outside; the other bytes 0). Rot
// keeps Img's size, except at exactly 30 degrees, where it grows to hold the turned picture.
void RotateStampImage(const TOPImage& Img, TOPImage& Rot, int AngleDeg);

// V1 min and V2 max brush size, V4 edge intensity, V5 precision in 0..255, V3 iterations 0..100;
// the mean colour is the picture's. Unusable brushes are skipped; none left: the built-in stamps.
void OldPaintingStamps(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5, int MeanR,
                       int MeanG, int MeanB, const TOPProgress& Progress, const std::vector<TOPBrush>& Brushes);
