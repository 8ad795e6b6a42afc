#pragma once
// The four-panel pop-art portrait (effect 614): the whole picture reduced into each quarter of a
// 2 x 2 grid of screen-print panels, split into flat fields by role (background, skin or light,
// hair and features, other areas, small red accents), each panel with its own colour scheme, the
// fields slightly out of register, a dark ink layer, print grain and an optional canvas weave.
// The composition is analysed on the whole picture and only the requested window is rendered, in
// whole-composition coordinates, so a preview equals the same part of the full run.
#include "core/U_OPTypes.h"
#include <cstdint>
#include <functional>

using TCPPercentProgress = std::function<void(int Percent)>;

// Panel colours $RRGGBB per scheme row: background, skin or light, other areas. Panel p
// (0 top left, 1 top right, 2 bottom left, 3 bottom right) uses row (Base + p) mod 8.
extern const uint32_t TazmereSchemes[8][3];
// The scheme row of the top-left panel for the fourth slider: clamp(P4, 0, 100) * 8 div 101.
int TazmereBase(int P4);

// The analysis size of a W x H picture: each panel ((W + 1) div 2 by (H + 1) div 2) reduced to at
// most 1.5 megapixels, never below 8 x 8.
void TazmereAnalysisSize(int W, int H, int& PW, int& PH);

// Paints AImg into ADst (AW x AH, or the whole W x H composition when AW <= 0), the window's
// top-left corner at (AX, AY) of the composition. AProgress (may be empty) gets 5..100 and may
// raise to cancel.
void CPTazmere(const TOPImage& AImg, TOPImage& ADst, int P1, int P2, int P3, int P4, int P5, int AX, int AY, int AW,
               int AH, const TCPPercentProgress& AProgress);

