#pragma once
// Effect 104 "Crosshatch 2": up to four crossing families of fine, slightly wavy and bowed hatch
// lines (45, -45, 0 and 90 degrees) build the tone; strokes stop at the picture's edges and take a
// saturated, darkened ink from the picture; soft dark lines and the edge line mask are multiplied
// in. Lengths are multiples of the whole picture's pen scale, so a preview crop draws alike.
#include "core/U_EffectTypes.h"
#include "effects/drawing/U_PenToolkit.h"
#include <QPointF>
#include <cstdint>

void PenHatch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
              bool Preview);

// Values from the sliders (each limited to 0..100) and the pen scale s.
struct TPenHatchSettings {
    float ci;          // colour intensity P1 / 100
    float Eps, Phi;    // threshold and steepness of the soft lines
    float T;           // hatched share of the tone range, 0 for P3 = 0
    float Thr[4];      // T {1, 0.7, 0.48, 0.3}
    float hs;          // hatch spacing (P4 11 / 100 + 3) s
    float R;           // roughness P5 / 100
    float Sigma;       // line blur 1.8 s
    float PtSpacing;   // 2.5 s
    float LookAhead;   // max(3, 5 s)
    float pw;          // pen width 1.2 s
    float Lmax;        // longest segment 120 s
    float MinLen;      // shortest run and stroke 3 s
    float Gap;         // between the segments of a long run, 2.5 s
    int Dil;           // trunc(3 R s)
    float ext;         // 3 R s - Dil: runs reach this far past their ends
    int NoiseCell;     // round(s), at least 1
};
TPenHatchSettings PenHatchSettings(int P1, int P2, int P3, int P4, int P5, float s);

// The planes stroke generation reads, all w x h in row order.
struct TPenHatchPlanes {
    int w = 0, h = 0;
    const uint8_t* LevelMap = nullptr;   // tone level 0..4, dilated
    const uint8_t* LevelCopy = nullptr;  // the level before dilation
    const uint8_t* Stop = nullptr;       // 1 where a stroke must stop
    const uint32_t* Color = nullptr;     // premultiplied BGRA picture, or null for black ink
    float ColorSigma = 0;                // > 0: Color is the sharp picture, blurred on demand
};

// The Gaussian blur (sigma, clamped edges) of a premultiplied BGRA picture at one pixel.
uint32_t BlurredPixelAt(const uint32_t* Pixels, int W, int H, int X, int Y, float Sigma);

// Stroke generation of one hatching attempt, on the effect's own thread.
class TPenHatchGen {
public:
    TPenHatchGen(const TPenHatchPlanes& P, const TPenHatchSettings& V, float s, TPHStrokeList* Lists);

    TPenRandom Rnd;
    float m = 1;  // spacing multiplier of the stroke cap

    // Hatches family k (0..3) into Lists[k].
    void EmitHatchLines(int k);
    // Hatch line of family k at offset l from the centre; used by EmitHatchLines and by tests.
    void BeginLine(int k, float l);
    // A run of the current line from A to B: one stroke, or several segments when it is long.
    void SplitRun(float A, float B);
    void AddStroke(float T0, float T1, float Offset);
    uint32_t InkColorAt(float X, float Y) const;

    // The shape of one stroke: centre q, direction e, half length, bow and wave.
    struct TShape {
        double qx = 0, qy = 0, ex = 1, ey = 0, half = 0, bow = 0, amp = 0, lam1 = 1, lam2 = 1, ph1 = 0, ph2 = 0;
    };
    QPointF PointAt(const TShape& S, double D) const;
    // How far the stroke may reach on side Sign (-1, +1) before a stop pixel.
    double FreeExtent(const TShape& S, int Sign) const;
    float Spacing() const { return sp_; }

private:
    void EmitPoints(const TShape& S, double A, double B, float W, uint32_t Color);

    TPenHatchPlanes P_;
    TPenHatchSettings V_;
    float s_;
    TPHStrokeList* Lists_;
    int k_ = 0;
    double theta_ = 0, ux_ = 1, uy_ = 0, vx_ = 0, vy_ = 1, c0x_ = 0, c0y_ = 0, Rd_ = 0;
    float sp_ = 2;
    double l_ = 0;
    std::vector<QPointF> pts_;
};

// Strokes of the last run on the calling thread (benchmarks and tests).
struct TPenHatchStats {
    int Strokes[4] = {};
    float Scale = 0;
    uint32_t Seed = 0;
};
const TPenHatchStats& LastPenHatchStats();

// The routine with the frame given (PenHatch reads it from the main window).
void PenHatchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview, const TPenFrame& Frame);
