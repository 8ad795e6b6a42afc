#pragma once
// Small pictures, styles and hand-laid strokes for the painter object's tests.
#include "painters/U_CPPainter.h"
#include <cmath>
#include <functional>

namespace painter_test {

// A picture from a colour function (R, G, B bytes of pixel x, y).
inline TOPImage Picture(int W, int H, const std::function<void(int, int, uint8_t&, uint8_t&, uint8_t&)>& f) {
    TOPImage img;
    InitOPImage(img, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = OPImageRow(img, y) + 3 * x;
            f(x, y, p[2], p[1], p[0]);
        }
    return img;
}
inline TOPImage Flat(int W, int H, uint8_t r, uint8_t g, uint8_t b) {
    return Picture(W, H, [=](int, int, uint8_t& R, uint8_t& G, uint8_t& B) { R = r, G = g, B = b; });
}
// Edges, gradients and texture everywhere.
inline TOPImage Busy(int W, int H) {
    return Picture(W, H, [](int x, int y, uint8_t& R, uint8_t& G, uint8_t& B) {
        const double v = 0.5 + 0.3 * std::sin(0.21 * x + 0.05 * y) * std::cos(0.13 * y);
        const bool disc = (x - 30) * (x - 30) + (y - 20) * (y - 20) < 150;
        R = uint8_t(std::lround(255 * (disc ? 0.9 : v)));
        G = uint8_t(std::lround(255 * (disc ? 0.3 : 0.8 - 0.5 * v)));
        B = uint8_t((x * 7 + y * 13) % 97 + 60);
    });
}

// Every grading and simplification step off.
inline TCPStyle NeutralStyle() {
    TCPStyle s = CPDefaultStyle();
    s.Contrast = 0, s.Gamma = 1, s.ShadowTint = 0, s.LightTint = 0, s.FleshTint = 0, s.FleshCalm = 0;
    s.Vignette = 0, s.Saturation = 1, s.SkyLift = 0, s.CoolShift = 0, s.ChromaLimit = 0, s.Expressive = 0;
    s.Vivid = 0, s.LightSplit = 0, s.Glow = 0, s.Planes = 0, s.Simplify = 0, s.Underpaint = 0;
    s.Veduta = 0, s.VTexture = 0, s.Cubist = 0;
    return s;
}

inline std::unique_ptr<TPainter> Make(const TOPImage& img, const TCPStyle& st, int workers = 1, bool analysis = false,
                                      int refLong = 0) {
    static TOPTeam* team = new TOPTeam(WorkerCount() - 2);  // borrowed by analysis painters
    return TPainter::Create(img, st, refLong, analysis, 0, 0, 0, 0, analysis ? team : nullptr, false, workers);
}

// A round stroke of radius r at (cx, cy) laid into S's box planes, as the stroke evaluation leaves them:
// cover 1 inside with a soft rim, colour (cr, cg, cb), paint height and ridge, a groove pattern.
inline void LayDisc(TPainter& S, int cx, int cy, int r, float cr, float cg, float cb, int k = 2, float keep = 0.8f) {
    S.BX0 = std::max(0, cx - r - 1);
    S.BY0 = std::max(0, cy - r - 1);
    const int x1 = std::min(S.W - 1, cx + r + 1), y1 = std::min(S.H - 1, cy + r + 1);
    S.BW = x1 - S.BX0 + 1;
    S.BH = y1 - S.BY0 + 1;
    const size_t n = size_t(S.BW) * S.BH;
    for (auto* p : {&S.SA, &S.SR, &S.SG, &S.SB, &S.SHt, &S.SAh, &S.SCv, &S.SGr, &S.STmp}) p->assign(n, 0.0f);
    S.RowL.assign(size_t(S.BH), 0);
    S.RowR.assign(size_t(S.BH), -1);
    S.SPixels = 0;
    for (int r0 = 0; r0 < S.BH; ++r0)
        for (int b = 0; b < S.BW; ++b) {
            const int x = S.BX0 + b, y = S.BY0 + r0;
            const float d = std::sqrt(float((x - cx) * (x - cx) + (y - cy) * (y - cy)));
            const float a = std::clamp(float(r) + 0.5f - d, 0.0f, 1.0f);
            if (a <= 0) continue;
            const size_t i = size_t(r0) * S.BW + b;
            S.SA[i] = a, S.SCv[i] = a;
            S.SR[i] = cr, S.SG[i] = cg, S.SB[i] = cb;
            S.SHt[i] = 0.4f + 0.01f * float(x % 7);
            S.STmp[i] = 0.1f * a;
            S.SGr[i] = 0.3f * std::sin(0.9f * float(x) + 0.4f * float(y));
            if (S.RowR[size_t(r0)] < S.RowL[size_t(r0)]) S.RowL[size_t(r0)] = x;
            S.RowR[size_t(r0)] = x;
            ++S.SPixels;
        }
    S.SJobK = k, S.SGvM = 0.05f, S.SKeep = keep;
}

}  // namespace painter_test
