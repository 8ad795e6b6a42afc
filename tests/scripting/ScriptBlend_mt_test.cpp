// BLEND runs its rows on the pool: the result must be the same bytes for one worker and for many.
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "scripting/U_ScriptImageOps.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// Fills a picture with random colour and alpha, the same for the same seed. The values are
// premultiplied because the format requires colour parts no greater than the alpha.
gfx::ImagePtr Noise(int w, int h, uint32_t seed) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    TRandom r(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) row[x] = qPremultiply(qRgba(r.Int(256), r.Int(256), r.Int(256), r.Int(256)));
    }
    return gfx::Image::FromQImage(img);
}

// Compares row by row, 4 bytes a pixel, so padding at a row's end would not count.
bool SameBytes(const gfx::Image& a, const gfx::Image& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

TEST(ScriptBlend, OneWorkerAndManyGiveTheSameBytes) {
    // The third picture is smaller than the base, so layers of both equal and unequal size are
    // blended.
    const gfx::ImagePtr base = Noise(613, 401, 1), over = Noise(613, 401, 2), small = Noise(97, 61, 3);
    // The limit is shared by the whole process and is put back at the end. The check in the loop
    // is an EXPECT, so a mismatch still reaches that line.
    const int before = PoolThreadLimit();
    using M = gfx::BlendMode;
    for (M mode : {M::SrcOver, M::Multiply, M::Screen, M::Overlay, M::Darken, M::Lighten, M::SoftLight,
                   M::HardLight, M::Difference}) {
        for (const gfx::ImagePtr& layer : {over, small}) {
            SetPoolThreadLimit(1);
            const gfx::ImagePtr one = BlendImages(base, layer, 0.37f, mode);
            SetPoolThreadLimit(8);
            const gfx::ImagePtr many = BlendImages(base, layer, 0.37f, mode);
            EXPECT_TRUE(SameBytes(*one, *many)) << "mode " << int(mode);
        }
    }
    SetPoolThreadLimit(before);
}

}  // namespace
