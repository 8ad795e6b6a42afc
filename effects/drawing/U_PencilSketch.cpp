/*
 * Draws a pencil picture by working on a turned copy of the source. The controls become integer
 * settings and the texture a table of greys; the source is then drawn at 30 degrees into an
 * enlarged plane, each visible inner pixel there is rendered as edge or shading, and the result is
 * turned back onto the destination. Rendering reads one plane and writes another, so neighbours
 * are still source colours. The generator must be seeded before rendering, because the grain and
 * the edge strokes draw from it.
 */
#include "effects/drawing/U_PencilSketch.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using platform::RoundI;

// The neutral points lie in the shading formula: brightness 127 and contrast 0 add nothing. P4 =
// 50 gives contrast 64, P3 = 100 gives brightness 255.
TPencilSketchSettings PencilSketchSettings(int P1, int P2, int P3, int P4, int P5) {
    return {P1, P2, RoundI(P3 * 2.55), RoundI(P4 * 1.28), std::clamp(P5, 0, 100)};
}

TPencilGreyTable PencilGreyTable(const gfx::ImagePtr& Texture) {
    TPencilGreyTable t;
    // The row walk takes a remainder by H - 2, so at least 3 rows keep that divisor positive.
    if (Texture && Texture->width() >= 4 && Texture->height() >= 3) {
        t.W = Texture->width();
        t.H = Texture->height();
        t.G.resize(size_t(t.W) * size_t(t.H));
        for (int y = 0; y < t.H; ++y) {
            const uint8_t* p = Texture->row(y);
            for (int x = 0; x < t.W; ++x, p += 4) t.G[size_t(y) * size_t(t.W) + size_t(x)] = uint8_t((p[0] + p[1] + p[2]) / 3);
        }
        return t;
    }
    t.W = t.H = 100;
    // A uniform table still shades by luminance, but without grain.
    t.G.assign(100 * 100, 128);
    return t;
}

namespace {

constexpr float kAngleDeg = 30.0f;

inline int Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

gfx::SurfacePtr NewSurface(int w, int h) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) throw std::bad_alloc();
    return s;
}

}  // namespace

void PencilSketchWith(const gfx::ImagePtr& Source, gfx::Surface& Dest, const TPencilSketchSettings& S,
                      const TPencilGreyTable& Table, bool Preview) {
    if (!Source) return;
    const int W = Source->width(), H = Source->height();
    if (W <= 0 || H <= 0) return;
    if (!Preview) SafeUpdateProgress(5);

    const float rad = float(double(kAngleDeg) * 0.017453292519943295);
    const float Cos = std::fabs(std::cos(rad)), Sin = std::fabs(std::sin(rad));
    // Bounding box of the turned picture: 400 x 300 gives ceil(346.4 + 150) = 497 by ceil(200 +
    // 259.8) = 460.
    const int RW = int(std::ceil(double(W) * Cos + double(H) * Sin));
    const int RH = int(std::ceil(double(W) * Sin + double(H) * Cos));
    const gfx::SamplingOptions cubic = gfx::SamplingOptions::Mitchell();

    TPlane<uint8_t> rot(size_t(RW) * size_t(RH) * 4);
    {
        gfx::SurfacePtr rs = NewSurface(RW, RH);  // starts transparent
        gfx::Canvas& c = rs->canvas();
        c.save();
        c.translate(RW / 2.0, RH / 2.0);
        c.rotate(kAngleDeg);
        c.drawImage(*Source, -W / 2.0, -H / 2.0, cubic);
        c.restore();
        // Unpremultiplied, so that colour differences are not scaled by alpha. A failed read
        // returns before Dest is touched.
        if (!rs->snapshot()->readPixels(rot.data(), size_t(RW) * 4, RW, RH, 0, 0, gfx::ColorOrder::BGRA,
                                        gfx::AlphaType::Unpremul))
            return;
    }
    // Every row the loop reaches writes its first RW - 2 pixels; the rest is cleared here.
    TPlane<uint8_t> out(size_t(RW) * size_t(RH) * 4);
    auto clearRows = [&](int from) {
        if (from < RH) std::memset(out.data() + size_t(from) * size_t(RW) * 4, 0, size_t(RH - from) * size_t(RW) * 4);
    };
    for (int y = 0; y < RH; ++y) std::memset(out.data() + (size_t(y) * size_t(RW) + size_t(std::max(RW - 2, 0))) * 4, 0, size_t(std::min(RW, 2)) * 4);

    TRandom& rng = RunRandom();
    const size_t stride = size_t(RW) * 4;
    const int T = S.EdgeThreshold, K = S.ColorShare, C = S.Contrast, B = S.Brightness, dark = 4 * S.EdgeDarkness;
    const int texW = Table.W, texH = Table.H;
    int texRow = 0;
    // Unlike texRow, this is not reset at a new row; it carries over until the next draw.
    bool halfLighten = false;
    int rowsDone = 0;  // rows of the result buffer written
    for (int y = 1; y <= RH - 2; ++y) {
        if (IsEffectCancelled()) break;
        // Row y writes output row y - 1, so after a cancel rows 0 to rowsDone - 1 are complete and
        // clearRows blanks the rest.
        rowsDone = y;
        // Stays within 1..texH - 2: with 100 rows, y = 97 gives 98 and y = 98 starts again at 1.
        texRow = (y % (texH - 2)) + 1;
        if (y % 200 == 0) {
            const int pct = RoundI(90.0 * y / RH + 5);
            if (Preview) SafeUpdatePreview(Dest, pct);
            else SafeUpdateProgress(pct);
        }
        const uint8_t* up = rot.data() + size_t(y - 1) * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* dn = mid + stride;
        uint8_t* o = out.data() + size_t(y - 1) * stride;
        for (int x = 1; x <= RW - 2; ++x) {
            const uint8_t* c = mid + 4 * size_t(x);
            uint8_t* d = o + 4 * size_t(x - 1);
            const int A = c[3];
            // Skipped before any draw, so transparent pixels do not advance the generator.
            if (A < 10) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            // Neighbours below alpha 10 read as white. Channel order in memory: b, g, r.
            static const uint8_t kWhite[4] = {255, 255, 255, 255};
            auto nb = [](const uint8_t* p) { return p[3] < 10 ? kWhite : p; };
            const uint8_t* L = nb(mid + 4 * size_t(x - 1));
            const uint8_t* UL = nb(up + 4 * size_t(x - 1));
            const uint8_t* U = nb(up + 4 * size_t(x));
            const uint8_t* DL = nb(dn + 4 * size_t(x - 1));
            const int lum = (3 * c[2] + 6 * c[1] + c[0]) / 10;
            // About 8 pixels in 100 jump to another texture row, which breaks the grain into short
            // runs.
            if (rng.Int(100) >= 92) {
                texRow = rng.Int(texH - 3) + 1;
                halfLighten = rng.Int(100) > 50;
            }
            int E = 0, D = 0;
            for (int k = 0; k < 3; ++k) {
                E += std::abs(c[k] - L[k]) + std::abs(c[k] - UL[k]);
                D += std::abs(c[k] - U[k]) + std::abs(c[k] - DL[k]);
            }
            // Six channel differences divided by 4, not an average: a grey of 100 beside two
            // neighbours of 140 gives 240 / 4 = 60.
            const int E4 = E / 4, D4 = D / 4;
            if (E4 >= T || D4 >= T) {
                halfLighten = rng.Int(100) > 50;
                texRow = rng.Int(texH - 3) + 1;
                int cp[3];
                // Starts from the left neighbour's colour. With L = 140, P2 = 50 (dark 200), E4 =
                // 60 and D4 = 0 this is 135; while the three deductions total under 255 the result
                // is lighter than L.
                for (int k = 0; k < 3; ++k) cp[k] = Clamp255(L[k] - dark - E4 - D4 + 255);
                const int grey = (cp[0] + cp[1] + cp[2]) / 3;
                // Blends colour with its grey: channels 200, 100, 60 have grey 120, and K = 50
                // gives 160, 110, 90.
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(Clamp255((K * cp[k] + (100 - K) * grey) / 100));
            } else {
                // Luminance picks the column, two per level: 125 reads column 250 or 251. Narrow
                // textures are held at their last column.
                const int column = std::min(rng.Int(2) + 2 * lum, texW - 1);
                const int t = Table.At(texRow, column);
                int lq[3];
                for (int k = 0; k < 3; ++k) lq[k] = (L[k] / 10) * 10;
                // A texel darker than the pixel lightens it, a brighter one darkens it: lum 125, t
                // 110 and B 130 give 15 + 6 = 21.
                int v = lum - t + 2 * (B - 127);
                if (halfLighten) v += lum / 2;
                // Contrast pivots at luminance 64: with C = 32, lum 125 gains 62 - 32 = 30, and
                // lum 32 loses 16.
                v += (lum * C) / 64 - C;
                const int greyq = (lq[0] + lq[1] + lq[2]) / 3;
                const int g1 = Clamp255(greyq + v);
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(Clamp255((K * Clamp255(lq[k] + v) + (100 - K) * g1) / 100));
            }
            d[3] = uint8_t(A);
        }
    }
    clearRows(rowsDone);
    rot = {};

    // Premultiply for drawing, then turn back by -30 degrees around the centre.
    for (size_t i = 0; i < out.size(); i += 4) {
        // Adding 127 rounds to nearest: 200 at alpha 128 becomes 100. Opaque pixels would not
        // change.
        const int a = out[i + 3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) out[i + k] = uint8_t((out[i + k] * a + 127) / 255);
    }
    // The image refers to the pixels of out, so out must outlive it; the canvas is flushed before
    // the image is released.
    gfx::ImagePtr img = gfx::Image::WrapPixels(RW, RH, out.data(), stride);
    if (!img) throw std::bad_alloc();
    gfx::Canvas& dc = Dest.canvas();
    dc.clear(gfx::kTransparent);
    dc.save();
    dc.translate(W / 2.0, H / 2.0);
    dc.rotate(-kAngleDeg);
    // The enlarged plane is centred on Dest, so its empty corners fall outside the picture.
    dc.drawImage(*img, -RW / 2.0, -RH / 2.0, cubic);
    dc.restore();
    dc.flush();
    img.reset();
    if (Preview) SafeUpdatePreview(Dest, 101);
    else SafeUpdateProgress(101);
}

void PencilSketch(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview) {
    const TPencilSketchSettings S = PencilSketchSettings(P1, P2, P3, P4, P5);
    // Seeding comes before any draw, so equal inputs and seed repeat the same grain.
    RunRandom().SetSeed(uint32_t(EffectSeed(1969)));
    if (!Source || Source->width() <= 0 || Source->height() <= 0) return;
    gfx::ImagePtr texture;
    // The repository's members belong to the user-interface thread; take the picture there.
    RunOnUiSync([&texture] {
        // Without the form the texture stays null and PencilGreyTable supplies its uniform table.
        // Capturing the local by reference relies on the call being synchronous.
        if (Form3) texture = Form3->PencilTexture;
    });
    const TPencilGreyTable table = PencilGreyTable(texture);
    texture.reset();
    PencilSketchWith(Source, Dest, S, table, Preview);
}
