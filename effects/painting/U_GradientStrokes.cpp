#include "effects/painting/U_GradientStrokes.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Luminance of stored (premultiplied) bytes, as the strokes measure edges.
inline uint8_t Luma(const uint8_t* p) { return uint8_t((30 * p[2] + 59 * p[1] + 11 * p[0]) / 100); }

struct TStrokeField {
    int W, H, Threshold, Intensity, Length;
    const uint8_t* lum;  // W x H
    uint8_t* tone;       // W x H, 255 = untouched; strokes subtract their darkness
};

// Strokes started by the pixels of row y. Darkening is a saturating subtraction from 255, so the
// final tone of a pixel is max(0, 255 - sum of darkenings) whatever order the strokes come in.
void StrokeRow(const TStrokeField& f, int y) {
    const int W = f.W, H = f.H, L = f.Length;
    const uint8_t* up = f.lum + size_t(y - 1) * W;
    const uint8_t* mid = f.lum + size_t(y) * W;
    const uint8_t* dn = f.lum + size_t(y + 1) * W;
    const int fade = (150 - f.Intensity) / 4;
    for (int x = 1; x < W - 1; ++x) {
        int gx = (up[x - 1] + 2 * mid[x - 1] + dn[x - 1] - up[x + 1] - 2 * mid[x + 1] - dn[x + 1]) / 4;
        int gy = (up[x - 1] + 2 * up[x] + up[x + 1] - dn[x - 1] - 2 * dn[x] - dn[x + 1]) / 4;
        gx = std::clamp(gx, -255, 255);
        gy = std::clamp(gy, -255, 255);
        const int ax = std::abs(gx), ay = std::abs(gy);
        const int mag = (ax + ay) / 2;
        if (mag < f.Threshold || std::abs(ax - ay) <= 1) continue;
        const int count = ((mag / 4) * L) / 50;
        if (count <= 0) continue;
        // Across the gradient, so the stroke runs along the edge.
        const double theta = gx != 0 ? std::atan(double(gy) / double(gx)) + 1.5707 : 3.14159;
        const double c = std::cos(theta), s = std::sin(theta);
        const int reach = ((mag / 2) * L) / 50 - fade;
        for (int j = 0; j <= count; ++j) {
            const int d = reach - j;
            if (d < 1) break;
            const int dx = int(std::floor(j * c)), dy = int(std::floor(j * s));
            const int pts[2][2] = {{x - dx, y - dy}, {x + dx, y + dy}};
            for (const auto& p : pts) {
                if (p[0] < 0 || p[0] >= W || p[1] < 0 || p[1] >= H) continue;
                uint8_t& t = f.tone[size_t(p[1]) * W + p[0]];
                t = uint8_t(std::max(0, int(t) - d));
            }
        }
    }
}

}  // namespace

void RenderGradientStrokes(const gfx::ImagePtr& Source, gfx::Surface* Target, int EdgeThreshold, int Intensity,
                           int StrokeLength) {
    if (!Source || !Target) return;
    if (EdgeThreshold < 1) EdgeThreshold = 24;
    Intensity = std::clamp(Intensity, 0, 255);
    if (StrokeLength < 1) StrokeLength = 60;
    gfx::Canvas& canvas = Target->canvas();
    canvas.save();
    canvas.clear(0);
    canvas.restore();
    canvas.flush();
    const int W = Source->width(), H = Source->height();
    if (W < 3 || H < 3) return;

    bool hasTransparency = false;
    for (int y = 0; y < H && !hasTransparency; ++y) {
        const uint8_t* row = Source->row(y);
        for (int x = 0; x < W; ++x)
            if (row[4 * x + 3] != 255) {
                hasTransparency = true;
                break;
            }
    }

    std::vector<uint8_t> lum(size_t(W) * H), tone(size_t(W) * H, 255);
    ParallelFor(0, H, [&](int y) {
        const uint8_t* s = Source->row(y);
        uint8_t* l = lum.data() + size_t(y) * W;
        for (int x = 0; x < W; ++x) l[x] = Luma(s + 4 * x);
    });

    // Strokes reach at most maxCount rows from their start. Bands of at least twice that height,
    // done evens first and then odds, never write the same pixel from two threads at once; the
    // saturating subtraction makes the result the same as one pass from the top.
    const TStrokeField field{W, H, EdgeThreshold, Intensity, StrokeLength, lum.data(), tone.data()};
    const int maxCount = ((255 / 4) * StrokeLength) / 50;
    const int bandH = std::max(2 * maxCount + 2, 32);
    const int rows = H - 2;  // rows 1 .. H - 2 start strokes
    const int bands = (rows + bandH - 1) / bandH;
    for (int parity = 0; parity < 2; ++parity) {
        const int n = (bands - parity + 1) / 2;
        ParallelFor(0, n, [&](int k) {
            const int band = 2 * k + parity;
            const int y0 = 1 + band * bandH, y1 = std::min(H - 1, y0 + bandH);
            for (int y = y0; y < y1; ++y) {
                WaitWhilePaused();
                StrokeRow(field, y);
            }
        });
    }

    uint8_t* out = Target->pixels();
    const size_t rb = Target->rowBytes();
    const int w = std::min(W, Target->width()), h = std::min(H, Target->height());
    ParallelFor(0, h, [&](int y) {
        const uint8_t* t = tone.data() + size_t(y) * W;
        uint8_t* o = out + size_t(y) * rb;
        for (int x = 0; x < w; ++x, o += 4) {
            const uint8_t g = t[x];
            if (hasTransparency && g == 255) {
                o[0] = o[1] = o[2] = o[3] = 0;
            } else {
                o[0] = o[1] = o[2] = g;
                o[3] = 255;
            }
        }
    });
}

void DrawGradientStrokeLayer(const gfx::ImagePtr& Source, gfx::Surface* Dest, int EdgeThreshold, int Intensity,
                             int StrokeLength, int BlendMode, int Opacity) {
    if (!Source || !Dest || Source->width() <= 0 || Source->height() <= 0) return;
    gfx::SurfacePtr layer = gfx::Surface::MakeRaster(Source->width(), Source->height());
    if (!layer) return;
    RenderGradientStrokes(Source, layer.get(), EdgeThreshold, Intensity, StrokeLength);
    gfx::Paint paint;
    paint.blendMode = BlendMode == 1   ? gfx::BlendMode::Darken
                      : BlendMode == 2 ? gfx::BlendMode::Overlay
                                       : gfx::BlendMode::Multiply;
    paint.setAlphaf(float(std::clamp(Opacity, 0, 100)) / 100.0f);
    gfx::Canvas& canvas = Dest->canvas();
    // These blend modes draw a translucent image pixel for pixel by first scaling its bytes by the
    // paint's alpha (truncating) on a copy. Scaling the layer itself, in parallel, gives the same
    // bytes without that copy.
    const unsigned a = gfx::ColorA(paint.color);
    if (a != 255 && canvas.matrix().isIdentity()) {
        uint8_t* px = layer->pixels();
        const size_t rb = layer->rowBytes();
        const int lw = layer->width();
        ParallelFor(0, layer->height(), [&](int y) {
            uint8_t* o = px + size_t(y) * rb;
            for (int i = 0; i < lw * 4; ++i) o[i] = uint8_t(o[i] * a / 255);
        });
        paint.setAlphaf(1.0f);
    }
    const gfx::ImagePtr snap = layer->snapshot();
    if (!snap) return;
    canvas.save();
    canvas.drawImage(*snap, 0, 0, {}, &paint);
    canvas.restore();
    canvas.flush();
}
