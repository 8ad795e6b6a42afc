#pragma once
// Running the brush effects (302..304) on small fixtures: a fixed seed, a run context holding
// the brush sheet, erase on (so no shown picture is needed).
#include "assets/U_repository.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "tests/effects/photo/PhotoTestSupport.h"
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace brushtest {

using TProc = void (*)(const gfx::ImagePtr&, gfx::Surface&, int, int, int, int, int, bool);

// A sheet of Cells cells (2048 wide) whose first Tips cells hold a soft elongated blob.
inline gfx::ImagePtr BlobSheet(int Rows, int Tips) {
    return phototest::MakeImage(2048, 256 * Rows, [=](int x, int y) {
        const int cell = (y / 256) * 8 + x / 256;
        if (cell >= Tips) return 0u;
        const double dx = (x % 256 - 128) / 110.0, dy = (y % 256 - 128) / (40.0 + 8 * (cell % 4));
        const double d = dx * dx + dy * dy;
        if (d >= 1) return 0u;
        const int a = int(255 * (1 - d));
        return uint32_t(a) << 24;
    });
}

inline gfx::SurfacePtr RunBrush(TProc proc, const gfx::ImagePtr& src, std::array<int, 5> p, const gfx::ImagePtr& sheet,
                                int count, bool preview = false, uint32_t seed = 11) {
    TRandom rng(seed);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = SnapshotEffectOptions();
    ctx->WholeSource = src;
    ctx->BrushSheet = sheet;
    ctx->BrushCount = count;
    TRunContextScope cs(ctx);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    proc(src, *s, p[0], p[1], p[2], p[3], p[4], preview);
    return s;
}

inline bool SameSurface(gfx::Surface& a, gfx::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
    return true;
}

// Mean absolute RGB difference per pixel between the painting and the source.
inline double MeanDiff(gfx::Surface& s, const gfx::Image& img) {
    double sum = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const uint32_t a = phototest::At(s, x, y), b = phototest::At(img, x, y);
            for (int sh : {0, 8, 16}) sum += std::abs(int((a >> sh) & 255) - int((b >> sh) & 255));
        }
    return sum / (double(img.width()) * img.height());
}

inline bool AllWhite(gfx::Surface& s) {
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (phototest::At(s, x, y) != 0xFFFFFFFFu) return false;
    return true;
}


// What the runner's surface holds before the routine paints.
constexpr uint32_t kCreated = 0xFF102030;

// The effects that read the repository's pictures (tips, atlas) get it once per test program.
class RepositoryEnv : public ::testing::Environment {
public:
    void SetUp() override {
        SetUiThread();
        ASSERT_NE(CreateForm3(), nullptr);
    }
};

// Runs proc on a surface filled with kCreated, at a fixed seed, with the run context a run has.
inline gfx::SurfacePtr PaintOnCreated(TProc proc, const gfx::ImagePtr& src, std::array<int, 5> p, bool preview,
                                      uint32_t seed) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(src->width(), src->height());
    s->canvas().clear(kCreated);
    s->canvas().flush();
    TRandom rng(seed);
    TRunRandomScope rs(rng);
    auto ctx = std::make_shared<TRunContext>();
    ctx->IsPreview = preview;
    ctx->Options = SnapshotEffectOptions();
    TRunContextScope cs(ctx);
    proc(src, *s, p[0], p[1], p[2], p[3], p[4], preview);
    return s;
}

}  // namespace brushtest
