#pragma once
// The classic painter bridge: effect routines of the painter styles 600 to 611, the modern-art
// style 508, the abstract effect 507 and the pop-art portrait 614. A preview paints its crop as a
// part of the whole picture (unit length, noise, vignette and weave from the whole), the city view
// and the portrait take the whole picture, and a full abstract run leaves its vector twin as the
// pending vector result.
#include "core/U_OPTypes.h"
#include "core/U_PendingVector.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include "painters/U_CPRun.h"
#include <functional>

// The engines the bridge calls, with the run driver's argument lists. Tests put recording
// stand-ins in.
struct TClassicEngines {
    using TPaint = std::function<void(const TOPImage&, TOPImage&, const TCPStyle&, const TPainterProgress&, int, int,
                                      int, int, int, const TOPImage*)>;
    using TAbstract = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, int, int, int, int, int,
                                         const TCPPercentProgress&, std::vector<TCPShape>*, int)>;
    using TTazmere = std::function<void(const TOPImage&, TOPImage&, int, int, int, int, int, int, int, int, int,
                                        const TCPPercentProgress&)>;
    TPaint PaintImage;   // CPPaintImage
    TAbstract Abstract;  // CPAbstract
    TTazmere Tazmere;    // CPTazmere
};
TClassicEngines& ClassicEngines();
TClassicEngines DefaultClassicEngines();

// Shapes as filled vector regions: opaque colour, one straight loop each.
TVectorizeRegions ShapesToRegions(const std::vector<TCPShape>& Shapes);

void RunClassicPainter(const gfx::ImagePtr& Source, gfx::Surface& Dest, bool Preview, int Effect, int P1, int P2,
                       int P3, int P4, int P5);

// Effect routines (TEffectProc).
void AbstractEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void ModernArtEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void ClassicOilEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void BrellinEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void QuasmirEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void DovraneEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void FintrelEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void OstrevinEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void TrennorEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void HalvickEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void MoravalEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void UlmarroEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void KestabeEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void OmbrevoEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
void TazmereEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);
