/*
 * Finds the earlier picture that a run paints over and multiplies a finished drawing onto it. The
 * working state is read on the user-interface thread, so a worker hands its question over and
 * waits for the answer. The preview rectangle and the override belong to the calling thread and
 * are fetched before that switch. The multiply step works only on the two pictures it is given.
 */
#include "core/U_KeptPicture.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_EffectHost.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include <algorithm>

namespace {

thread_local gfx::ImagePtr tl_override;

// Runs fn on the user-interface thread and answers its result.
template <class T, class F>
T OnUi(F&& fn) {
    if (IsUiThread()) return fn();
    T r{};
    RunOnUiSync([&] { r = fn(); });
    return r;
}

// Reads the working state directly, so call it inside OnUi().
bool PaintsOverLive(bool preview) {
    const TWorkState& w = Work();
    return preview && EffectHostExists() && !w.FEraseBdChecked && w.VAzImage != nullptr;
}

gfx::ImagePtr CutOut(const gfx::ImagePtr& image, const QRect& r) {
    if (!image) return nullptr;
    const QRect cut = r.intersected(image->bounds());
    if (cut.isEmpty()) return nullptr;
    return image->subset(cut);
}

// Rounded division by 255 without a divide, for x up to 255 * 255: 25600 gives 100.
inline uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

}  // namespace

bool PreviewPaintsOverResult(bool Preview) {
    if (!Preview) return false;
    return OnUi<bool>([] { return PaintsOverLive(true); });
}

QRect GetPreviewRect() { return ThreadPreviewRect(); }

gfx::ImagePtr GetPreviousResultFor(bool Crop, const QRect& R) {
    gfx::ImagePtr image = OnUi<gfx::ImagePtr>([] { return Work().VAzImage; });
    if (!Crop || !image) return image;
    return CutOut(image, R);
}

bool IsKeptPictureEffect(int EffectNumber) {
    return EffectHas(EffectNumber, kKeptPicture);
}

gfx::ImagePtr KeptPictureFor(int EffectNumber, bool Preview) {
    if (!IsKeptPictureEffect(EffectNumber)) return nullptr;
    // Both are read here and captured; inside the lambda they would be those of the user-interface
    // thread.
    const QRect pr = GetPreviewRect();
    const gfx::ImagePtr override = KeptPictureOverride();
    return OnUi<gfx::ImagePtr>([&]() -> gfx::ImagePtr {
        const TWorkState& w = Work();
        if (!EffectHostExists() || w.FEraseBdChecked) return nullptr;
        if (Preview && !PaintsOverLive(true)) return nullptr;
        // The override is answered whole, not cut to the preview rectangle.
        if (override) return override;
        return Preview ? CutOut(w.VAzImage, pr) : w.VAzImage;
    });
}

void MultiplyOverKeptPicture(const gfx::ImagePtr& Kept, gfx::Surface* Dest) {
    if (!Kept || !Dest) return;
    const int w = Dest->width(), h = Dest->height();
    const int kw = std::min(w, Kept->width()), kh = std::min(h, Kept->height());
    uint8_t* base = Dest->pixels();
    const size_t rb = Dest->rowBytes();
    // white, Kept over it, then the drawing S multiplied: out = D * (1 - Sa) + S * D, alpha opaque
    ParallelFor(0, h, [&](int y) {
        uint8_t* row = base + size_t(y) * rb;
        const uint8_t* krow = y < kh ? Kept->row(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            uint8_t* s = row + size_t(x) * 4;
            uint32_t d[3] = {255, 255, 255};
            if (krow && x < kw) {
                const uint8_t* k = krow + size_t(x) * 4;
                const uint32_t inv = 255u - k[3];
                // Kept is premultiplied, so over white it only gains the part its alpha leaves
                // open.
                for (int c = 0; c < 3; ++c) d[c] = k[c] + Div255(255u * inv);
            }
            const uint32_t sa = s[3];
            // For d = 200, an opaque S of 128 gives 25600 / 255, rounded to 100; where S is
            // transparent, d stays.
            for (int c = 0; c < 3; ++c) s[c] = uint8_t(Div255(d[c] * (255u - sa) + uint32_t(s[c]) * d[c]));
            s[3] = 255;
        }
    });
}

void SetKeptPictureOverride(gfx::ImagePtr picture) { tl_override = std::move(picture); }
// The thread's own override wins over the one its run carries.
gfx::ImagePtr KeptPictureOverride() { return tl_override ? tl_override : CurrentRunContext().KeptOverride; }
