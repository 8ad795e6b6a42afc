#include "effects/EffectTable.h"
#include "assets/U_repository.h"
#include "core/U_EffectDispatch.h"
#include "core/U_EffectServices.h"
#include "core/U_RunRandom.h"
#include "effects/drawing/U_BlackWhiteInk.h"
#include "effects/drawing/U_ComicPrint.h"
#include "effects/drawing/U_Crosshatch.h"
#include "effects/drawing/U_FeltTipPen.h"
#include "effects/drawing/U_PenHatch.h"
#include "effects/drawing/U_PenSketch.h"
#include "effects/drawing/U_PencilSketch.h"
#include "effects/drawing/U_PencilSketch2.h"
#include "effects/drawing/U_PencilSketch3.h"
#include "effects/drawing/U_Stippling.h"
#include "effects/painting/U_Brushstrokes2.h"
#include "effects/painting/U_BrushstrokesFrame.h"
#include "effects/painting/U_GouachePainting.h"
#include "effects/painting/U_ImpastoBrushstrokes.h"
#include "effects/painting/U_OilPastel.h"
#include "effects/painting/U_SmoothPainting.h"
#include "effects/painting/U_StochasticPainting.h"
#include "effects/painting/U_Watercolor.h"
#include "effects/painting/U_Watercolor2.h"
#include "effects/painting/U_WatercolorSplashes.h"
#include "effects/photo/U_AdjustmentsEffect.h"
#include "effects/photo/U_ApplyLUT.h"
#include "effects/photo/U_CustomTexture.h"
#include "effects/photo/U_Denoise.h"
#include "effects/photo/U_OrtonFilterEffect.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "effects/photo/U_RetroFilmEffect.h"
#include "effects/photo/U_VintageSepiaEffect.h"
#include "effects/stylize/U_Cartoon.h"
#include "effects/stylize/U_SpaceFillingCircles.h"
#include "effects/stylize/U_SpaceFillingDots.h"
#include "effects/stylize/U_SpaceFillingTriangles.h"
#include "effects/stylize/U_LineHalftone.h"
#include "effects/stylize/U_Truchet.h"
#include "vector/U_VectPending.h"
#include "vector/U_Vectorize.h"
#include "painters/U_PainterBridge.h"
#include "painters/U_ClassicPainterBridge.h"

// One line per effect number; numbers whose routine does not exist yet stay empty and dispatch nothing.
void InstallEffectTable() {
    RegisterEffect(100, PencilSketch);
    RegisterEffect(101, Pencil6);
    RegisterEffect(102, DynamicPencil);
    RegisterEffect(103, Crosshatch);
    RegisterEffect(104, PenHatch);
    RegisterEffect(200, blackandwhiteInk);
    RegisterEffect(201, StipplingEffect);
    RegisterEffect(202, MarkerRenderingEffect);
    RegisterEffect(203, ComicPrintHalftone);
    RegisterEffect(204, PenSketch);
    RegisterEffect(300, CentralSpokeEffect);
    RegisterEffect(301, RegionGrowing);
    RegisterEffect(302, NewRandomStrokes_BestOfN);
    RegisterEffect(303, NewDirectionalStrokesgood);
    RegisterEffect(304, SystematicPainting);
    RegisterEffect(305, Glimmerd);
    RegisterEffect(306, TemplateMatching);
    RegisterEffect(307, StochasticPainting);
    RegisterEffect(308, GouachePainting);
    RegisterEffect(400, OrtonFilterEffect);
    RegisterEffect(401, AdjustmentsEffect);
    RegisterEffect(402, VintageSepiaEffect);
    RegisterEffect(403, RetroFilmEffect);
    RegisterEffect(404, ApplyLUT);
    RegisterEffect(405, Denoise);
    RegisterEffect(406, PaletteTransfer);
    RegisterEffect(500, SpaceFillingDots);
    RegisterEffect(501, CartoonEffect);
    RegisterEffect(502, SpaceFillingCircles);
    RegisterEffect(503, SpaceFillingTriangles);
    RegisterEffect(504, TruchetTiles);
    RegisterEffect(505, Vectorize);
    RegisterEffect(506, LineHalftone);
    // Painter bridges (310 to 312 follow with their engines).
    RegisterEffect(309, PaletteKnife);
    RegisterEffect(310, ImpressionistEffect);
    RegisterEffect(311, Watercolor3Effect);
    RegisterEffect(312, OldBrushstrokes);
    RegisterEffect(612, CameraWatercolorEffect);
    RegisterEffect(613, CameraIllustrationEffect);
    // Classic painter styles, the abstract and modern-art facets, the city view and the pop-art portrait.
    RegisterEffect(507, AbstractEffect);
    RegisterEffect(508, ModernArtEffect);
    RegisterEffect(600, ClassicOilEffect);
    RegisterEffect(601, BrellinEffect);
    RegisterEffect(602, QuasmirEffect);
    RegisterEffect(603, DovraneEffect);
    RegisterEffect(604, FintrelEffect);
    RegisterEffect(605, OstrevinEffect);
    RegisterEffect(606, TrennorEffect);
    RegisterEffect(607, HalvickEffect);
    RegisterEffect(608, MoravalEffect);
    RegisterEffect(609, UlmarroEffect);
    RegisterEffect(610, KestabeEffect);
    RegisterEffect(611, OmbrevoEffect);
    RegisterEffect(614, TazmereEffect);

    // The built-in brush sheets, read by the runner on the user-interface thread before a brush
    // effect; none before the repository exists.
    // The gouache pool follows the "cores" setting.
    EffectServices().SetGouachePoolMax = [](int n) { SetGouachePoolMax(n); };
    EffectServices().DefaultBrushes = [] { return Form3 ? Form3->DefaultBrushes : nullptr; };
    EffectServices().PastelBrushes = [] { return Form3 ? Form3->PastelBrushes : nullptr; };
    EffectServices().WatercolorBrushes = [] { return Form3 ? Form3->WatercolorBrushes : nullptr; };
    // The repository's working sheet follows the runner's choice.
    EffectServices().WorkingBrushSheetChanged = [](const gfx::ImagePtr& sheet) {
        if (Form3) Form3->Brushes = sheet;
    };

    EffectServices().ApplyCustomTexture = [](const gfx::ImagePtr& image, const gfx::ImagePtr& texture,
                                             int strength, float scale) {
        gfx::ImagePtr out = image;
        ApplyCustomTexture(out, texture, strength, scale);
        return out;
    };

    // The script FRAME's brushstroke border: synchronous on the caller's thread, drawing from the
    // caller's run generator, which the script engine seeds from the script's SEED.
    EffectServices().RenderBrushstrokesFrame = [](const gfx::ImagePtr& source, const gfx::ImagePtr& atlas,
                                                  uint32_t color, int width, int brush) -> gfx::ImagePtr {
        TBrushstrokesFrameOutput out;
        if (!RenderBrushstrokesBorder(source, atlas, color, width, brush, RunRandom(), out)) return nullptr;
        return out.Framed;
    };

    // The vector document's slots: the runner's generation push and clearing, the line halftone's
    // commit of its vector form.
    InstallVectorServices();
}
