#pragma once
// Effect 103 "Crosshatch": an ink crosshatch drawing. Six passes of short, slightly bent strokes,
// each for a darker tone band and at its own angle against the local structure direction, are
// multiplied in dark ink onto white paper (or onto the displayed picture), and contour lines from
// the edge line mask are darkened in at the end.
#include "core/U_EffectTypes.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "effects/drawing/U_PenToolkit.h"
#include <cstdint>
#include <vector>

void Crosshatch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                bool Preview);

// Values from the sliders.
struct TCrosshatchSettings {
    float s;    // base stroke spacing 30 - P1 / 100 28, at least 1.6
    float u;    // tone curve (P3 - 50) / 50
    float L;    // stroke length scale P4 / 100 147 + 3
    float Wd;   // stroke width scale P5 / 100 3.2 + 0.3
    int Box;    // radius of the structure smoothing, round(s) limited to 2..24
};
TCrosshatchSettings CrosshatchSettings(int P1, int P2, int P3, int P4, int P5);

// One pass of the hatching: angle offset (degrees), tone threshold, spacing factor.
struct TCrosshatchPass {
    float Offset, Thr, Spacing;
};
extern const TCrosshatchPass kCrosshatchPasses[6];

// The run's generator: a 32-bit linear congruential state, values in [0, 1).
class TCrosshatchRandom {
public:
    explicit TCrosshatchRandom(uint32_t seed) : s_(seed) {}
    float Next() {
        s_ = s_ * 1664525u + 1013904223u;
        return float(s_ >> 8) * (1.0f / 16777216.0f);
    }

private:
    uint32_t s_;
};

// Tone 0 (black) .. 1 (white) of a blurred premultiplied pixel's red, green and blue.
float CrosshatchTone(int R, int G, int B, float u);

// In-place box smoothing of a W x H field with radius r (horizontal, then vertical); r < 1 keeps it.
void CrosshatchBoxSmooth(float* Field, int W, int H, int r);

// Distance a stroke may run from (px, py) along (dx, dy), up to Max, before the tone differs from
// t0 by more than 0.16 or the picture ends; steps of 1.5 pixels.
float CrosshatchTrace(const float* Tone, int W, int H, float px, float py, float dx, float dy, float Max, float t0);

// One stroke: an open path of two straight segments through a bend point.
struct TCrosshatchStroke {
    float X0, Y0, XM, YM, X1, Y1;
    float Width;
    uint8_t Alpha;
};
// The strokes of pass i over the tone and direction fields, drawing from Rnd.
void CrosshatchPassStrokes(int Pass, const TCrosshatchSettings& S, const float* Tone, const float* Theta, int W,
                           int H, TCrosshatchRandom& Rnd, std::vector<TCrosshatchStroke>& Out);

// The routine with the paper given (Crosshatch reads it from the main window).
void CrosshatchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                    bool Preview, const TPenFrame& Frame);

// Strokes of the last run on the calling thread, per pass (tests and benchmarks).
const std::vector<int>& LastCrosshatchStrokes();
