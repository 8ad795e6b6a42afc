/*
 * Checks the blend arithmetic against an independent model. Byte pixels are turned into
 * premultiplied doubles, run through a reference formula and compared with what BlendPixel and
 * BlendRow write, for pairs made from one small colour table. A further test takes BlendPixel as
 * the yardstick for a rectangle drawn on a canvas, so it means something only while the formula
 * test passes. The last one draws an image twice through a luma-picking blender, and its second
 * draw starts from the pixels the first one left. Bytes lie in the order B, G, R, A throughout,
 * while the reference works in R, G, B, A.
 */
#include "gfx/Canvas.h"
#include "gfx/Pixel.h"
#include "gfx/Surface.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

using namespace gfx;

namespace {

// Premultiplied RGBA in 0..1, channel order R, G, B, A.
struct Px { double r, g, b, a; };

// Indices 2, 1, 0, 3 turn the B, G, R, A bytes into the R, G, B, A order of Px. The colour stays
// premultiplied, so the formulas below must not multiply by alpha again.
Px FromBytes(const uint8_t* p) { return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, p[3] / 255.0}; }

// Reference formulas, in their usual premultiplied closed forms where one exists.
using Sep = std::function<double(double s, double d, double sa, double da)>;
// Runs one formula on each colour channel. With alphaToo the formula also yields the alpha, by
// being fed the alphas as if they were a channel: Modulate then gives sa * da. Without it the
// alpha is the usual union, so two halves give 0.5 + 0.5 - 0.25 = 0.75.
Px PerChannel(const Px& s, const Px& d, const Sep& f, bool alphaToo) {
    Px r{f(s.r, d.r, s.a, d.a), f(s.g, d.g, s.a, d.a), f(s.b, d.b, s.a, d.a), 0};
    r.a = alphaToo ? f(s.a, d.a, s.a, d.a) : s.a + d.a - s.a * d.a;
    return r;
}

double Lum(const double* c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
// Shifts all channels by the same amount, which moves the luminance by exactly that amount because
// the weights in Lum add up to 1. Channels pushed out of 0..1 are then pulled towards the
// luminance L, which keeps it unchanged. Red {1, 0, 0} with l = 0.5 becomes {1.2, 0.2, 0.2}, then
// about {1, 0.286, 0.286}.
void SetLumRef(double* c, double l) {
    const double d = l - Lum(c);
    for (int i = 0; i < 3; ++i) c[i] += d;
    // L, n and x are taken once, before the loop changes c; recomputing them per channel would
    // scale the three channels differently.
    const double L = Lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    for (int i = 0; i < 3; ++i) {
        if (n < 0) c[i] = L + (c[i] - L) * L / (L - n);
        if (x > 1) c[i] = L + (c[i] - L) * (1 - L) / (x - L);
    }
}
// Stretches the colour so that its smallest channel is 0 and its largest is s. Sorting pointers
// instead of values lets each result land in its own channel: {0.2, 0.8, 0.5} with s = 0.3 becomes
// {0, 0.3, 0.15}.
void SetSatRef(double* c, double s) {
    double* p[3] = {&c[0], &c[1], &c[2]};
    std::sort(p, p + 3, [](double* a, double* b) { return *a < *b; });
    // The middle channel is written first because it still needs the old maximum and minimum. A
    // grey has no spread to divide by, so it takes the other branch and ends as all zeros.
    if (*p[2] > *p[0]) { *p[1] = (*p[1] - *p[0]) * s / (*p[2] - *p[0]); *p[2] = s; }
    else { *p[1] = *p[2] = 0; }
    *p[0] = 0;
}
double SatRef(const double* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

Px NonSep(const Px& s, const Px& d, BlendMode m) {
    // The luminance and saturation steps need plain colour, so alpha is divided out here. At zero
    // alpha the colour is set to 0 to avoid the division; the value does not matter, since the sa
    // * da factor below removes it.
    double cs[3] = {s.a ? s.r / s.a : 0, s.a ? s.g / s.a : 0, s.a ? s.b / s.a : 0};
    double cb[3] = {d.a ? d.r / d.a : 0, d.a ? d.g / d.a : 0, d.a ? d.b / d.a : 0};
    double b[3];
    if (m == BlendMode::Hue) { std::copy(cs, cs + 3, b); SetSatRef(b, SatRef(cb)); SetLumRef(b, Lum(cb)); }
    else if (m == BlendMode::Saturation) { std::copy(cb, cb + 3, b); SetSatRef(b, SatRef(cs)); SetLumRef(b, Lum(cb)); }
    else if (m == BlendMode::Color) { std::copy(cs, cs + 3, b); SetLumRef(b, Lum(cb)); }
    else { std::copy(cb, cb + 3, b); SetLumRef(b, Lum(cs)); }
    const double S[3] = {s.r, s.g, s.b}, D[3] = {d.r, d.g, d.b};
    double o[3];
    // Source alone, destination alone and the overlap each contribute by their share of coverage.
    // S and D are already premultiplied, so only the blended colour b needs the full sa * da
    // weight.
    for (int i = 0; i < 3; ++i) o[i] = (1 - d.a) * S[i] + (1 - s.a) * D[i] + s.a * d.a * b[i];
    return {o[0], o[1], o[2], s.a + d.a - s.a * d.a};
}

// Gives the expected premultiplied result for one pixel pair. In the lambdas S and D are
// premultiplied channel values, and a final true or false tells PerChannel whether the formula
// also makes the alpha. Modes without a case of their own go to NonSep, whose last branch is
// Luminosity.
Px Reference(BlendMode m, const Px& s, const Px& d) {
    switch (m) {
        case BlendMode::Clear: return {0, 0, 0, 0};
        case BlendMode::Src: return s;
        case BlendMode::SrcOver: return PerChannel(s, d, [](double S, double D, double sa, double) { return S + D * (1 - sa); }, true);
        case BlendMode::DstIn: return PerChannel(s, d, [](double, double D, double sa, double) { return D * sa; }, true);
        case BlendMode::DstOut: return PerChannel(s, d, [](double, double D, double sa, double) { return D * (1 - sa); }, true);
        case BlendMode::SrcIn: return PerChannel(s, d, [](double S, double, double, double da) { return S * da; }, true);
        case BlendMode::SrcATop: return PerChannel(s, d, [](double S, double D, double sa, double da) { return S * da + D * (1 - sa); }, true);
        case BlendMode::Plus: return PerChannel(s, d, [](double S, double D, double, double) { return std::min(1.0, S + D); }, true);
        case BlendMode::Modulate: return PerChannel(s, d, [](double S, double D, double, double) { return S * D; }, true);
        case BlendMode::Multiply:
            return PerChannel(s, d, [](double S, double D, double sa, double da) { return S * (1 - da) + D * (1 - sa) + S * D; }, false);
        case BlendMode::Screen: return PerChannel(s, d, [](double S, double D, double, double) { return S + D - S * D; }, false);
        case BlendMode::Overlay:
            return PerChannel(s, d, [](double S, double D, double sa, double da) {
                return S * (1 - da) + D * (1 - sa) + (2 * D <= da ? 2 * S * D : sa * da - 2 * (da - D) * (sa - S));
            }, false);
        // The same expression as Overlay with source and destination exchanged: here the source
        // decides between the multiplying and the screening half.
        case BlendMode::HardLight:
            return PerChannel(s, d, [](double S, double D, double sa, double da) {
                return S * (1 - da) + D * (1 - sa) + (2 * S <= sa ? 2 * S * D : sa * da - 2 * (da - D) * (sa - S));
            }, false);
        // Multiplying each side by the other's alpha makes the two comparable. For opaque pixels
        // with S = 0.2 and D = 0.6 this is 0.8 - 0.6 = 0.2, the smaller one; Lighten gives 0.6 and
        // Difference 0.4 in the same way.
        case BlendMode::Darken: return PerChannel(s, d, [](double S, double D, double sa, double da) { return S + D - std::max(S * da, D * sa); }, false);
        case BlendMode::Lighten: return PerChannel(s, d, [](double S, double D, double sa, double da) { return S + D - std::min(S * da, D * sa); }, false);
        case BlendMode::Difference: return PerChannel(s, d, [](double S, double D, double sa, double da) { return S + D - 2 * std::min(S * da, D * sa); }, false);
        case BlendMode::Exclusion: return PerChannel(s, d, [](double S, double D, double, double) { return S + D - 2 * S * D; }, false);
        case BlendMode::ColorDodge:
            return PerChannel(s, d, [](double S, double D, double sa, double da) {
                const double k = S * (1 - da) + D * (1 - sa);
                // The order of the two checks matters. A black destination stays black even under
                // a full source, and this check also keeps da = 0 away from the division; the next
                // one does so for sa = 0 and for S = sa. Opaque S = 0.5 and D = 0.25 give 0.25 /
                // 0.5 = 0.5.
                if (D == 0) return k;
                if (S >= sa) return k + sa * da;
                return k + sa * da * std::min(1.0, (D / da) / (1 - S / sa));
            }, false);
        case BlendMode::ColorBurn:
            return PerChannel(s, d, [](double S, double D, double sa, double da) {
                const double k = S * (1 - da) + D * (1 - sa);
                // Mirrors the dodge checks: a full destination wins even over a black source, and
                // da = 0 ends here too. S = 0 then covers sa = 0 before the division. Opaque S =
                // 0.5 and D = 0.75 give 1 - 0.25 / 0.5 = 0.5.
                if (D >= da) return k + sa * da;
                if (S == 0) return k;
                return k + sa * da * (1 - std::min(1.0, (1 - D / da) / (S / sa)));
            }, false);
        case BlendMode::SoftLight:
            return PerChannel(s, d, [](double S, double D, double sa, double da) {
                const double cs = sa ? S / sa : 0, cb = da ? D / da : 0;
                // The polynomial and the square root meet at cb = 0.25, where both give 0.5, so
                // the curve has no jump there.
                const double dd = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
                const double b = cs <= 0.5 ? cb - (1 - 2 * cs) * cb * (1 - cb) : cb + (2 * cs - 1) * (dd - cb);
                return S * (1 - da) + D * (1 - sa) + sa * da * b;
            }, false);
        default: return NonSep(s, d, m);
    }
}

void Premul(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The gfx:: prefix is needed: inside this function the plain name finds only the five-argument
    // helper itself, which hides the library's two-argument one.
    p[0] = gfx::Premul(b, a); p[1] = gfx::Premul(g, a); p[2] = gfx::Premul(r, a); p[3] = a;
}

TEST(Blend, EveryModeMatchesItsReferenceFormula) {
    // Source and destination pairs: opaque, half transparent, fully transparent, extremes.
    const uint8_t cols[][4] = {{200, 40, 90, 255}, {10, 250, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 255},
                               {180, 90, 30, 128}, {60, 200, 220, 40}, {90, 90, 90, 0}, {255, 128, 0, 200}};
    const BlendMode modes[] = {BlendMode::Clear, BlendMode::Src, BlendMode::SrcOver, BlendMode::DstIn, BlendMode::DstOut,
                               BlendMode::SrcIn, BlendMode::SrcATop, BlendMode::Plus, BlendMode::Modulate, BlendMode::Multiply,
                               BlendMode::Screen, BlendMode::Overlay, BlendMode::Darken, BlendMode::Lighten,
                               BlendMode::ColorDodge, BlendMode::ColorBurn, BlendMode::HardLight, BlendMode::SoftLight,
                               BlendMode::Difference, BlendMode::Exclusion, BlendMode::Hue, BlendMode::Saturation,
                               BlendMode::Color, BlendMode::Luminosity};
    // 24 modes times 8 sources times 8 destinations make 1536 pixel pairs, each checked on all
    // four channels.
    for (BlendMode m : modes)
        for (const auto& sc : cols)
            for (const auto& dc : cols) {
                uint8_t s[4], d[4];
                Premul(s, sc[0], sc[1], sc[2], sc[3]);
                Premul(d, dc[0], dc[1], dc[2], dc[3]);
                // The reference starts from the rounded premultiplied bytes, not from the table
                // colours, so rounding in Premul does not count as a blending error.
                const Px want = Reference(m, FromBytes(s), FromBytes(d));
                uint8_t got[4] = {d[0], d[1], d[2], d[3]};
                BlendPixel(m, s, got);
                uint8_t row[4] = {d[0], d[1], d[2], d[3]};  // the row form has integer fast paths
                BlendRow(m, s, row, nullptr, 1);
                const double w[4] = {want.b, want.g, want.r, want.a};
                for (int k = 0; k < 4; ++k) {
                    // One byte step of rounding is allowed, with a little slack for floating
                    // point.
                    ASSERT_NEAR(got[k], std::clamp(w[k], 0.0, 1.0) * 255, 1.01)
                        << "mode " << int(m) << " channel " << k << " src a=" << int(sc[3]) << " dst a=" << int(dc[3]);
                    ASSERT_NEAR(row[k], std::clamp(w[k], 0.0, 1.0) * 255, 1.01) << "row, mode " << int(m);
                }
            }
}

// With da = 0 the multiply formula shrinks to its S * (1 - da) term, which is the whole source,
// whereas Modulate has only the product S * D.
TEST(Blend, ModulateAndMultiplyDifferOnTransparentDestination) {
    uint8_t s[4];
    Premul(s, 200, 100, 50, 255);
    uint8_t d1[4] = {0, 0, 0, 0}, d2[4] = {0, 0, 0, 0};
    BlendPixel(BlendMode::Modulate, s, d1);
    BlendPixel(BlendMode::Multiply, s, d2);
    EXPECT_EQ(d1[3], 0);  // s * d: nothing survives
    EXPECT_EQ(d2[3], 255);  // multiply keeps the source where there is nothing below
    EXPECT_EQ(d2[2], 200);
}

TEST(Blend, CanvasDrawsWithEveryPathTheSameFormula) {
    // The same blend through a rectangle draw (our compositor) and through BlendPixel.
    for (BlendMode m : {BlendMode::Multiply, BlendMode::Modulate, BlendMode::Color, BlendMode::DstIn, BlendMode::SrcOver}) {
        // Each mode gets a fresh surface, as drawing changes the pixels that serve as destination.
        // The colours are plain ARGB values, so the expected bytes are premultiplied by hand
        // below.
        SurfacePtr s = Surface::MakeRaster(4, 4);
        s->canvas().clear(0x80336699);
        Paint p(0xC0FF8040);
        p.blendMode = m;
        s->canvas().drawRect(QRectF(1, 1, 2, 2), p);
        const uint8_t* px = s->pixels();
        uint8_t d[4], src[4];
        Premul(d, 0x33, 0x66, 0x99, 0x80);
        Premul(src, 0xFF, 0x80, 0x40, 0xC0);
        uint8_t want[4] = {d[0], d[1], d[2], d[3]};
        BlendPixel(m, src, want);
        for (int k = 0; k < 4; ++k) {
            // Pixel (1, 1) is the first one inside the rectangle, at byte 20 of rows that are 16
            // bytes long. Pixel (0, 0) must keep the cleared colour exactly, even under DstIn.
            EXPECT_NEAR(px[(1 * 4 + 1) * 4 + k], want[k], 1) << int(m);
            EXPECT_EQ(px[k], d[k]) << "outside the rectangle, mode " << int(m);
        }
    }
}

TEST(Blend, LumaPickBlenderKeepsTheDarkerOrLighterPixel) {
    SurfacePtr s = Surface::MakeRaster(2, 1);
    uint8_t* px = s->pixels();
    Premul(px, 200, 200, 200, 255);      // light destination
    Premul(px + 4, 20, 20, 20, 255);     // dark destination
    QImage src(2, 1, QImage::Format_ARGB32_Premultiplied);
    src.fill(QColor(100, 100, 100));
    Paint p;
    p.blender = MakeLumaPickBlender(1.0f, false);
    s->canvas().drawImage(*Image::FromQImage(src), 0, 0, {}, &p);
    px = s->pixels();
    EXPECT_EQ(px[0], 100);  // source darker than 200
    EXPECT_EQ(px[4], 20);   // destination darker than the source
    // The destination is now the result of the first draw, 100 and 20. Half strength towards the
    // lighter source moves 20 by 0.5 * (100 - 20) = 40, giving 60.
    p.blender = MakeLumaPickBlender(0.5f, true);
    s->canvas().drawImage(*Image::FromQImage(src), 0, 0, {}, &p);
    px = s->pixels();
    EXPECT_NEAR(px[0], 100, 1);        // 100 is lighter than 100? equal luma: source taken
    EXPECT_NEAR(px[4], 20 + 40, 1);    // halfway to the lighter source
}

}  // namespace
