/*
 * Lays down the base picture, places the vignette and drives the rows for the film effects.
 * RunFilmEffect draws the base first because its pixel step then edits the destination in place.
 * The frame from PreviewFrame goes into MakeVignette, so a cropped preview darkens just where the
 * full picture would.
 */
#include "effects/photo/U_FilmLook.h"
#include "assets/U_repository.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_PhotoRows.h"
#include "gfx/Filters.h"
#include <algorithm>
#include <cstring>

void PreviewFrame(bool preview, int aw, int ah, int& ox, int& oy, int& fw, int& fh) {
    ox = 0;
    oy = 0;
    fw = aw;
    fh = ah;
    if (!preview || !EffectHostExists()) return;
    const TRunContext& run = CurrentRunContext();
    if (!run.WholeSource) return;
    fw = run.WholeSource->width();
    fh = run.WholeSource->height();
    ox = run.PreviewOrigin.x();
    oy = run.PreviewOrigin.y();
    // The crop this run really got; the view may have been scrolled since it was cut.
    const QRect pr = run.PreviewRect;
    // An empty rectangle leaves the origin taken from PreviewOrigin above.
    if (!pr.isEmpty()) {
        ox = pr.left();
        oy = pr.top();
    }
}

TVignette MakeVignette(int slider, int ox, int oy, int fw, int fh) {
    TVignette v;
    const float hx = float(fw) * 0.5f, hy = float(fh) * 0.5f;
    const float d = std::sqrt(hx * hx + hy * hy);
    // Moves the centre into crop coordinates: a 1000 pixel wide picture cropped from x = 300 has
    // its centre at 500 - 300 = 200. It may lie outside the crop.
    v.Cx = hx - float(ox);
    v.Cy = hy - float(oy);
    if (slider <= 0) return v;
    v.On = true;
    v.R0 = d * (1.0f - float(slider) / 100.0f * 0.6f);
    // VignetteFactor divides by Band, so it must stay above zero even for an empty frame.
    v.Band = std::max(d - v.R0, 0.001f);
    v.Depth = float(slider) / 100.0f * 0.85f;
    return v;
}

void DrawFilmBase(const gfx::Image& src, gfx::Surface& dest, float sigma) {
    uint8_t* d = dest.pixels();
    const size_t stride = dest.rowBytes();
    // Clearing is needed only where the picture leaves part of the destination uncovered.
    if (dest.width() > src.width() || dest.height() > src.height()) std::memset(d, 0, stride * size_t(dest.height()));
    const int w = std::min(src.width(), dest.width()), h = std::min(src.height(), dest.height());
    if (sigma > 0) {
        gfx::GaussianBlurPixels(src.pixels(), src.rowBytes(), d, stride, w, h, sigma, sigma, gfx::TileMode::Clamp);
        return;
    }
    ForRows(0, h, [&](int y) { std::memcpy(d + size_t(y) * stride, src.row(y), size_t(w) * 4); });
}

bool ForFilmRows(int h, bool preview, const std::function<void(int)>& row) {
    if (preview) {
        ForRows(0, h, row);
        return true;
    }
    // With h = 200 the bands start at 0, 64, 128 and 192 and report 0, 32, 64 and 96 percent.
    for (int y0 = 0; y0 < h; y0 += 64) {
        if (IsEffectCancelled()) return false;
        SafeUpdateProgress(y0 * 100 / h);
        ForRows(y0, std::min(h, y0 + 64), row);
    }
    return true;
}

gfx::ImagePtr OldFilmTexture() {
    // The repository's members belong to the user-interface thread; take the picture there.
    gfx::ImagePtr tex;
    RunOnUiSync([&tex] {
        if (Form3) tex = Form3->OldFilmTexture;
    });
    return tex;
}
