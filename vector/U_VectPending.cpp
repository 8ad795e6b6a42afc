/*
 * Turns the pending vector result into the vector document and connects the vector code to the
 * effect services table. The commit resolves the pending regions, then hands them to the document
 * with the default draw mode. The installed slots look up the current document on each call, so
 * they follow later changes to it.
 */
#include "vector/U_VectPending.h"
#include "core/U_EffectServices.h"
#include "core/U_PendingVector.h"
#include "vector/U_VectDocument.h"

gfx::ImagePtr CommitPendingVectorRegions(bool Render) {
    const TVectorizeRegions& regions = ResolvePendingVectorRegions();
    const TPendingVector& p = PendingVector();
    // Without a picture there is no document size, so the present document is left untouched.
    if (!p.Image || regions.empty()) return nullptr;
    TVectorizeDrawMode mode;  // all off, widths, opacity and passes at one
    gfx::ImagePtr img;
    SetVectorDocument(&img, regions, {}, p.Image->width(), p.Image->height(), gfx::kWhite, p.Stroke, mode, Render);
    // Null here does not mean failure: a commit without Render returns it too.
    return Render ? img : nullptr;
}

void InstallVectorServices() {
    TEffectServices& s = EffectServices();
    s.PushVectorGeneration = [] { PushVectorGeneration(); };
    s.ClearVectorDocument = [] { ClearVectorDocument(); };
    s.VectorHasRegions = [] { return !VectDoc().regions().empty(); };
    s.SetVectResultImage = [](const gfx::ImagePtr& img) { VectDoc().ResultImage = img; };
    s.VectPatchMode = [] { return VectDoc().PatchMode; };
    s.CommitPendingVectorRegions = [](bool render) { return CommitPendingVectorRegions(render); };
    // The script commands' view of the document.
    s.VectResultImage = [] { return VectDoc().ResultImage; };
    s.VectBaseStamp = [] { return VectDoc().BaseStamp; };
    s.ResizeVectorizeResult = [](const gfx::ImagePtr& img, int w, int h) { return ResizeVectorizeResult(img, w, h); };
    s.BlendVectorOverlay = [](int stamp, float opacity, bool multiply) {
        return BlendVectorOverlay(stamp, opacity, multiply);
    };
}
