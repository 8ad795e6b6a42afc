/*
 * Applies up to three stages to a picture held as four bytes per pixel: blue, green, red, alpha.
 * AdjustmentsSettings turns the sliders into factors, StructureStage writes a local-contrast
 * version into a work buffer, AdjustmentsMatrix folds brightness, contrast and saturation into one
 * matrix, and a blur or a sharpening comes last. AdjustmentsEffect passes the current input along
 * as a pointer and a stride, which move from the source to the work buffer and then to the
 * destination. The structure stage has to finish before the destination is touched.
 */
#include "effects/photo/U_AdjustmentsEffect.h"
#include "core/U_EffectProgress.h"
#include "effects/photo/U_PhotoRows.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void Progress(bool preview, int percent) {
    if (!preview) SafeUpdateProgress(percent);
}

// The structure stage: local contrast of the luma, applied as a per-pixel luma ratio.
void StructureStage(const uint8_t* src, size_t srcStride, uint8_t* out, int w, int h,
                    const TAdjustmentsSettings& st, bool preview) {
    const size_t n = size_t(w) * h;
    ScratchVector<uint8_t> luma(n), rowMean(n), blurred(n);
    Progress(preview, 5);
    ForRows(0, h, [&](int y) {
        // The weights add up to 256, so the shift by 8 maps white to exactly 255 and the result
        // always fits a byte.
        const uint8_t* s = src + size_t(y) * srcStride;
        uint8_t* l = luma.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x, s += 4) l[x] = uint8_t((77u * s[2] + 150u * s[1] + 29u * s[0]) >> 8);
    });
    Progress(preview, 15);
    ForRows(0, h, [&](int y) {
        BoxMeanRow(luma.data() + size_t(y) * w, rowMean.data() + size_t(y) * w, w, st.Radius);
    });
    Progress(preview, 30);
    BoxMeanColumns(rowMean.data(), blurred.data(), w, h, st.Radius);
    Progress(preview, 40);

    // The new luma depends only on (Y, Y - Yb): one table instead of the blend per pixel.
    std::vector<int16_t> newLuma(256 * 511);
    const double g = st.Gain, k = st.Structure;
    for (int Y = 0; Y < 256; ++Y) {
        const double y = Y * 0.00392156862745098;
        for (int diff = -255; diff <= 255; ++diff) {
            double d = diff * 0.00392156862745098;
            // Brightening differences count half as much as darkening ones, which restrains light
            // halos.
            d = d > 0 ? d * g * 0.5 : d * g;
            const double o = std::clamp(d + 0.5, 0.0, 1.0);
            // A zero difference gives o = 0.5 and v = y, so flat areas keep their luma. With P4 =
            // 50, Y = 100 and a local mean of 80: d = 0.078, o = 0.578, v * 255 rounds to 116, and
            // half of the gain of 16 gives a new luma of 108.
            const double v = y < 0.5 ? 2 * y * o : 1 - 2 * (1 - y) * (1 - o);
            const int64_t t = platform::Round(v * 255);
            newLuma[size_t(Y) * 511 + size_t(diff + 255)] = int16_t(Y + platform::Round(double(t - Y) * k));
        }
    }

    // Full runs report the pixel index in steps of 65,536; bands keep those reports on this thread.
    constexpr int kBands = 16;
    // Each band ends where the next begins, so no row is missed or done twice. A height of 100
    // gives rows 0 to 5, then 6 to 11; below 16 rows some bands are empty.
    for (int band = 0; band < kBands; ++band) {
        const int yA = int(int64_t(h) * band / kBands), yB = int(int64_t(h) * (band + 1) / kBands);
        if (yA == yB) continue;
        if (!preview) {
            const int64_t idx = (int64_t(yA) * w) / 65536 * 65536;
            SafeUpdateProgress(40 + platform::RoundI(double(idx) / double(n) * 50));
        }
        ForRows(yA, yB, [&](int y) {
            {
                const uint8_t* s = src + size_t(y) * srcStride;
                uint8_t* d = out + size_t(y) * w * 4;
                const uint8_t* L = luma.data() + size_t(y) * w;
                const uint8_t* LB = blurred.data() + size_t(y) * w;
                for (int x = 0; x < w; ++x, s += 4, d += 4) {
                    const int Y = L[x];
                    const uint8_t a = s[3];
                    // Black has no ratio to scale by; copying it avoids a division by zero.
                    if (Y < 1) { std::memcpy(d, s, 4); continue; }
                    const int Yn = newLuma[size_t(Y) * 511 + size_t(Y - LB[x] + 255)];
                    const double q = double(Yn) / double(Y);
                    for (int c = 0; c < 3; ++c) {
                        // Colour is held at or below alpha, as premultiplied pixels require.
                        d[c] = uint8_t(std::clamp(RoundEven(s[c] * q), 0, int(a)));
                    }
                    d[3] = a;
                }
            }
        });
    }
    Progress(preview, 90);
}

}  // namespace

void AdjustmentsBoxBlurRows(const int* src, int* dst, int radius, int w, int h) {
    ForRows(0, h, [&](int y) { BoxMeanRow(src + size_t(y) * w, dst + size_t(y) * w, w, radius); });
}
void AdjustmentsBoxBlurColumns(const int* src, int* dst, int radius, int w, int h) {
    BoxMeanColumns(src, dst, w, h, radius);
}

// At P1 = P2 = P3 = P5 = 50 and P4 = 0 no stage changes anything. BlurSigma and Sharpen are never
// both above zero. The radius uses integer division: P4 = 37 gives 8.
TAdjustmentsSettings AdjustmentsSettings(int P1, int P2, int P3, int P4, int P5) {
    TAdjustmentsSettings s{};
    s.Brightness = float((P1 - 50) / 200.0);
    s.Contrast = float(P2 / 50.0);
    s.Saturation = float(P3 / 50.0);
    s.StructureOn = P4 >= 1;
    s.Structure = float(std::min(P4 / 100.0, 1.0));
    s.Radius = P4 / 10 + 5;
    s.Gain = float(P4 / 50.0 + 1);
    s.BlurSigma = P5 < 50 ? float((50 - P5) / 5.0) : 0.0f;
    s.Sharpen = P5 > 50 ? float((P5 - 50) / 30.0) : 0.0f;
    return s;
}

gfx::ColorMatrix AdjustmentsMatrix(const TAdjustmentsSettings& s) {
    gfx::ColorMatrix m;
    const double c = s.Contrast, b = s.Brightness, sat = s.Saturation;
    // One slider step moves contrast by 0.02 and brightness by 0.005, so the 0.001 tolerance
    // catches just the neutral position and absorbs float rounding.
    if (std::fabs(c - 1) > 0.001) {
        m.m[0] = m.m[6] = m.m[12] = float(c);
        // The offset keeps mid-grey fixed: a contrast of 1.5 gives -0.25, and 0.5 * 1.5 - 0.25 =
        // 0.5. Brightness is added afterwards and so is not scaled by contrast.
        m.m[4] = m.m[9] = m.m[14] = float((1 - c) * 0.5);
    }
    if (std::fabs(b) > 0.001) {
        m.m[4] += float(b);
        m.m[9] += float(b);
        m.m[14] += float(b);
    }
    if (std::fabs(sat - 1) > 0.001) m = gfx::ColorMatrix::Saturation(float(sat)) * m;
    return m;
}

void AdjustmentsEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4,
                       int P5, bool Preview) {
    if (!Source) return;
    const int w = Source->width(), h = Source->height();
    if (w <= 0 || h <= 0) return;
    const TAdjustmentsSettings st = AdjustmentsSettings(P1, P2, P3, P4, P5);

    const uint8_t* cur = Source->pixels();
    size_t curStride = Source->rowBytes();
    // Declared outside the branch because cur may point into it until the end of the run.
    ScratchVector<uint8_t> work;
    if (st.StructureOn) {
        work.resize(size_t(w) * h * 4);
        StructureStage(cur, curStride, work.data(), w, h, st, Preview);
        cur = work.data();
        curStride = size_t(w) * 4;
    }
    Progress(Preview, 92);

    // Nothing reaches the destination before this point, so a cancelled run leaves it untouched.
    uint8_t* dst = Dest.pixels();
    const size_t dstStride = Dest.rowBytes();
    const int dw = std::min(w, Dest.width()), dh = std::min(h, Dest.height());
    if (dw < w || dh < h) std::memset(dst, 0, dstStride * size_t(Dest.height()));
    if (dw <= 0 || dh <= 0) return;

    const gfx::ColorMatrix m = AdjustmentsMatrix(st);
    if (!m.isIdentity()) {
        gfx::ApplyColorMatrixPixels(cur, curStride, dst, dstStride, dw, dh, m);
        // The next step must start from the corrected pixels. It also makes the final copy
        // unnecessary when neither blur nor sharpening follows.
        cur = dst;
        curStride = dstStride;
    }
    if (st.BlurSigma > 0) {
        gfx::GaussianBlurPixels(cur, curStride, dst, dstStride, dw, dh, st.BlurSigma, st.BlurSigma,
                                gfx::TileMode::Clamp);
    } else if (st.Sharpen > 0) {
        const float a = st.Sharpen;
        gfx::Kernel3x3 k;
        // The weights sum to 1, so flat areas keep their value; P5 = 80 gives a = 1 and a centre
        // weight of 5.
        k.k = {0, -a, 0, -a, 1 + 4 * a, -a, 0, -a, 0};
        k.convolveAlpha = true;
        k.edge = gfx::TileMode::Clamp;
        gfx::Convolve3x3Pixels(cur, curStride, dst, dstStride, dw, dh, k);
    } else if (cur != dst) {
        // Reached when no filter has written the destination. Rows are copied singly because the
        // two strides may differ.
        for (int y = 0; y < dh; ++y) std::memcpy(dst + size_t(y) * dstStride, cur + size_t(y) * curStride, size_t(dw) * 4);
    }
}
