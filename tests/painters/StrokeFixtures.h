#pragma once
// Painters ready for strokes (reference set, layer factors of a first layer) and stroke paths
// for the stroke machinery's tests.
#include "PainterFixtures.h"
#include <vector>

namespace painter_test {

inline std::unique_ptr<TPainter> StrokePainter(const TOPImage& img, const TCPStyle& st, int workers = 1) {
    auto p = Make(img, st, workers);
    p->SetReference(1.5f);
    p->BareW = 1, p->LenMul = 1, p->DryMul = 1;
    return p;
}

// A gentle arc of n points from (x, y), about step pixels apart.
inline std::vector<TPointF> Arc(float x, float y, int n, float step = 3) {
    std::vector<TPointF> v;
    for (int i = 0; i < n; ++i) v.push_back({x + step * float(i), y + 0.02f * step * float(i * i)});
    return v;
}

// The canvas painted over with the reference, fully covered.
inline void CanvasIsReference(TPainter& p) {
    for (int c = 0; c < 3; ++c) *p.Cv[c] = *p.Ref[c];
    std::fill(p.Cov->begin(), p.Cov->end(), 1.0f);
}

// Span pixels of the box, in row order, as (box index, image x, image y).
template <class F>
void ForSpan(const TPainter& p, F f) {
    for (int r = 0; r < p.BH; ++r)
        for (int x = p.RowL[size_t(r)]; x <= p.RowR[size_t(r)]; ++x)
            f(size_t(r) * size_t(p.BW) + size_t(x - p.BX0), x, p.BY0 + r);
}

}  // namespace painter_test
