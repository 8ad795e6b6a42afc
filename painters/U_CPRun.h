#pragma once
// One classic-painter run: the painter made from the picture, layers from coarse to fine strokes,
// the flat blend, the city view's fine pass, highlights and ruled lines, and the lit render;
// progress from 5 to 97 with intermediate pictures. The analysis-only run (the scene planes as a
// picture, optionally its polygons) and the abstract effect built on it.
#include "core/U_OPTypes.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPStyle.h"
#include <functional>
#include <memory>
#include <vector>

// Percent progress without picture; may raise (the user's cancel).
using TCPPercentProgress = std::function<void(int Percent)>;

// The city-view map of a run, from the whole picture (ARegions false). Installed by the city-view
// units.
using TVedutaMapFactory = std::function<std::shared_ptr<TVedutaMap>(const TOPImage& AImg, bool ARegions)>;
TVedutaMapFactory& VedutaMapCreateV2();

// The layer radii in pixels, coarse to fine: at most 13 geometric radii (their count in
// Geometric) and one finer extra radius when it is more than 15 % below the last.
std::vector<float> CPLayerRadii(const TCPStyle& Style, float U, int& Geometric);

// What a run did, for the benches: milliseconds per layer (the first with its top-up pass), strokes
// tried and kept, speculation (evaluated ahead, evaluated again), the wait for the relief threads
// before the render, and the render. MapMs is the city-view map, CreateMs the map and the painter's
// analysis together; FineMs, HighlightsMs and LinesMs the city view's fine pass, the highlights and
// the ruled lines (edge segments and lines). An analysis run fills CreateMs (reduction and analysis)
// and RenderMs (the planes back to the source size).
struct TCPRunStats {
    std::vector<double> LayerMs;
    int64_t Tried = 0, Kept = 0, Ahead = 0, Again = 0;
    double CreateMs = 0, ReliefWaitMs = 0, RenderMs = 0;
    double MapMs = 0, FineMs = 0, HighlightsMs = 0, LinesMs = 0;
};

// ARefLong <= 0: the source's own long side. AFullW <= 0: the source is the whole picture. AMapSrc:
// the whole picture when the source is only a preview crop (the city-view map is built from it).
// AWorkers (0: the user's count) is for the tests and benches.
void CPPaintImage(const TOPImage& ASrc, TOPImage& ADst, const TCPStyle& AStyle, const TPainterProgress& AProgress,
                  int ARefLong, int AOffX, int AOffY, int AFullW, int AFullH, const TOPImage* AMapSrc,
                  int AWorkers = 0, TCPRunStats* AStats = nullptr);
// The fine dab pass of a city view (only with salience bytes and RLast above 1.5).
void CPFinePass(TPainter& Painter, const TCPStyle& Style, float R0, float RLast);
// The painter's scene planes as a picture; the shapes (scaled to the source) when AShapes is set.
void CPAnalyse(const TOPImage& ASrc, TOPImage& ADst, const TCPStyle& AStyle, int ARefLong, int AOffX, int AOffY,
               int AFullW, int AFullH, const TCPPercentProgress& AProgress, std::vector<TCPShape>* AShapes,
               TCPRunStats* AStats = nullptr);
// Effect 507: the "abstract" preset tuned by the five sliders, then the analysis run.
void CPAbstract(const TOPImage& ASrc, TOPImage& ADst, int P1, int P2, int P3, int P4, int P5, int ARefLong, int AOffX,
                int AOffY, int AFullW, int AFullH, const TCPPercentProgress& AProgress, std::vector<TCPShape>* AShapes,
                int ASeed);
// The abstract preset as CPAbstract tunes it.
TCPStyle CPAbstractStyle(int P1, int P2, int P3, int P4, int P5, int ASeed);
