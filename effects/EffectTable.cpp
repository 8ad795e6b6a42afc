#include "effects/EffectTable.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectServices.h"
#include "effects/drawing/U_PenSketch.h"
#include "effects/drawing/U_PencilSketch.h"
#include "effects/painting/U_Watercolor.h"
#include "effects/painting/U_Watercolor2.h"
#include "effects/photo/U_AdjustmentsEffect.h"
#include "effects/photo/U_ApplyLUT.h"
#include "effects/photo/U_CustomTexture.h"
#include "effects/photo/U_Denoise.h"
#include "effects/photo/U_OrtonFilterEffect.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_VintageSepiaEffect.h"
#include "effects/stylize/U_SpaceFillingCircles.h"
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFillingTriangles.h"
#include "effects/stylize/U_LineHalftone.h"
#include "effects/stylize/U_Truchet.h"

// One line per effect number; numbers whose routine does not exist yet stay empty and dispatch nothing.
void InstallEffectTable() {
    RegisterEffect(100, PencilSketch);
    RegisterEffect(204, PenSketch);
    RegisterEffect(300, CentralSpokeEffect);
    RegisterEffect(301, RegionGrowing);
    RegisterEffect(400, OrtonFilterEffect);
    RegisterEffect(401, AdjustmentsEffect);
    RegisterEffect(402, VintageSepiaEffect);
    RegisterEffect(403, RetroFilmEffect);
    RegisterEffect(404, ApplyLUT);
    RegisterEffect(405, Denoise);
    RegisterEffect(406, PaletteTransfer);
    RegisterEffect(500, SpaceFillingDots);
    RegisterEffect(502, SpaceFillingCircles);
    RegisterEffect(503, SpaceFillingTriangles);
    RegisterEffect(504, TruchetTiles);
    RegisterEffect(506, LineHalftone);

    EffectServices().ApplyCustomTexture = [](const gfx::ImagePtr& image, const gfx::ImagePtr& texture,
                                             int strength, float scale) {
        gfx::ImagePtr out = image;
        ApplyCustomTexture(out, texture, strength, scale);
        return out;
    };
}
