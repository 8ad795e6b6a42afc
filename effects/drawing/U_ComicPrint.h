#pragma once
// Effect 203 "Comic print": a four-colour comic-book print. The picture is separated into cyan,
// magenta, yellow and black with grey-component replacement; each separation is screened as round
// dots on its own rotated grid (cyan 15, magenta 75, yellow 0, black 45 degrees); the screens are
// multiplied onto white paper, the ink spreads a little, and contour lines from the effect's own
// edge detector are printed over them.
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <vector>

void ComicPrintHalftone(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview);

// Values from the sliders.
struct TComicPrintSettings {
    int c;        // screen cell size round(0.36 P1) + 4 pixels
    float h;      // half a cell
    float fMin;   // smallest dot radius as a share of h (at most fMax)
    float fMax;   // dot radius of a full-strength separation as a share of h
    float kc;     // colour intensity P4 / 50; below 0.1 only black prints
    int P5;       // contour detail, 0 for none
};
TComicPrintSettings ComicPrintSettings(int P1, int P2, int P3, int P4, int P5);

// Cyan, magenta, yellow and black (0..255) of one unpremultiplied colour.
struct TCmyk {
    uint8_t C, M, Y, K;
};
TCmyk ComicSeparate(float R, float G, float B, float kc);

// Screens 0 cyan, 1 magenta, 2 yellow, 3 black: angle in radians and ink 0xRRGGBB; printing order.
struct TComicScreen {
    float Angle;
    uint32_t Ink;
};
extern const TComicScreen kComicScreens[4];
extern const int kComicPrintOrder[4];

// Dot radius of a separation value v (0..255): h fMax (v / 255)^0.5625, at least h fMin.
float ComicDotRadius(uint8_t v, const TComicPrintSettings& S);

// Contour line bytes of the effect's detector over W x H premultiplied BGRA pixels (already
// blurred), for contour detail P5 > 0 and cell size c.
void ComicContours(const uint8_t* Pixels, int W, int H, int P5, int c, std::vector<uint8_t>& Lines);

// The four screens of one separation set printed onto white paper (W x H premultiplied BGRA, no
// ink spread): what a run draws before its contours, for tests and benchmarks.
std::vector<uint32_t> ComicScreenPrint(const std::vector<uint8_t> Planes[4], const uint8_t* Alpha, int W, int H,
                                       const TComicPrintSettings& S);
// The separation pass over N premultiplied BGRA pixels: ComicSeparate of each unpremultiplied
// colour (all zero where transparent) into the four planes.
void ComicSeparateRow(const uint8_t* Pixels, int N, float kc, uint8_t* C, uint8_t* M, uint8_t* Y, uint8_t* K);

// Turns the vector rows (screens 8 pixels, separations 4 pixels at a time) on or off; tests
// compare them with the plain pixel loops.
void SetComicVectorRows(bool on);
