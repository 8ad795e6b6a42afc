#pragma once
// Stroke generation of the ballpoint pen: contour strokes traced along the line plane (list 8),
// six families of tone hatching (lists 0..5) and two of long hatching over broad dark areas
// (lists 6, 7). Runs on the effect's thread with the pen generator; the same seed and planes give
// the same lists.
#include "effects/drawing/U_PenToolkit.h"
#include <array>

// W x H planes of the effect, read only here.
struct TPenPlanes {
    int W = 0, H = 0;
    const float* Lum = nullptr;         // toned luminance, 0 black .. 1 white
    const uint8_t* LineMap = nullptr;   // line darkness
    const uint8_t* WidthMap = nullptr;  // line width at line pixels
    const uint8_t* LevelMap = nullptr;  // tone level 0..6
    const uint8_t* HaloMap = nullptr;   // 1 in broad dark areas
};

// Values set by the effect from its sliders and the pen scale.
struct TPenGenValues {
    float s = 1;       // pen scale
    float j = 0;       // looseness 0..1
    float T1 = 0;      // darkening threshold; 0: no hatching
    float P1 = 0;      // "line thickness" slider
    float hs = 16;     // hatch spacing
    float tf = 0.35f;  // tail factor
    float tp = 0.65f;  // tail probability
    float pw = 0.9f;   // pen width
    float Lmax = 145;  // longest hatch segment
    float gap = 3;     // pause between segments of one run
    float bridge = 7;  // longest bridged gap along a hatch line
    float ext = 0;     // run extension
    float Amax = 1.2f;
    uint32_t seed = 1;
    // Top-left of the planes in the whole picture: the noise and the angle wave are laid over the
    // whole picture, so a preview crop shows the same wobble and wave as the full run.
    float OriginX = 0, OriginY = 0;
};

using TPenLists = std::array<TPenStrokeList, 9>;

class TPenStrokeGen {
public:
    TPenStrokeGen(const TPenPlanes& planes, const TPenGenValues& values, TPenLists& lists);
    // List 8 from the line planes (reseeds the generator). Answers the contour count.
    int TraceContours();
    // Lists 0..7 under the stroke cap (each attempt reseeds). Answers the counted strokes of the
    // last attempt; 0 without hatching (T1 = 0).
    int Hatch(int cap = kPenStrokeCap);
    // Spacing multiplier of the stroke cap, 1 at the start.
    float SpacingMultiplier() const { return m_; }

private:
    struct V2 {
        float x, y;
    };
    float LumAt(float x, float y) const;
    int LineMaxAt(float x, float y) const;
    int WidthMaxAt(float x, float y) const;
    void StampVisited(float x, float y);
    bool IsVisited(float x, float y) const;
    bool LineOrientation(float x, float y, V2& dir) const;
    bool Recenter(V2& p, V2 n) const;
    bool Step();
    void EmitContourStroke(const std::vector<float>& X, const std::vector<float>& Y, int n);
    void EmitHatchLines(int k, const uint8_t* map, int thr, float angleDeg, float spacing, float tail, float minLen);
    void SplitRun(float a, float b);
    void AddHatchStroke(float t0, float t1, float offset);
    float ToneExtent(float qx, float qy, float dx, float dy, float half) const;
    float TailLength(float px, float py, float dx, float dy, float len);

    const TPenPlanes P_;  // copies: callers may pass temporaries
    const TPenGenValues V_;
    TPenLists& L_;
    TPenRandom rng_;
    float m_ = 1;
    // Tracer state
    std::vector<uint8_t> visited_;
    V2 p_{}, d_{};
    double cum_ = 0, lo_ = 0, hi_ = 0;
    // Hatch line state
    int k_ = 0;
    float sp_ = 2, tail_ = 0, minLen_ = 0, theta_ = 0, l_ = 0;
    V2 u_{}, v_{}, c0_{};
};

// Contours, then hatching: fills the nine lists and answers the total stroke count.
int GeneratePenStrokes(const TPenPlanes& planes, const TPenGenValues& values, TPenLists& lists,
                       int cap = kPenStrokeCap);
