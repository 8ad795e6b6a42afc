#pragma once
// The classic painter object: one painting run's analysis planes (graded scene, skin mask,
// importance, stroke directions), its canvas (colour, cover, paint height, groove relief), the
// box planes of the stroke in hand, the worker team and the relief threads that add each kept
// stroke's relief strictly in keep order. See painters/U_ClassicPainters.h for the engine's rules.
//
// Planes that speculative shadow painters share with their main painter are held by shared
// pointers: a shadow refers to the main painter's arrays and owns none of them. The canvas colour
// and cover planes are read by speculative workers while the keeping thread commits strokes, so
// they are read and written only through the relaxed element access below (plain moves on
// x86-64, no data race in the language's sense).
#include "core/U_OPTypes.h"
#include "core/U_Workers.h"
#include "painters/U_CPCubist.h"
#include "painters/U_CPPaintTiles.h"
#include "painters/U_CPPalette.h"
#include "painters/U_CPStrokes.h"
#include "painters/U_CPStyle.h"
#include "painters/U_CPToolkit.h"
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class TSpecRun;

// A polygon of the cubist facets for vector output, corners in painter pixels.
struct TCPShape {
    uint32_t Color = 0;  // $RRGGBB
    std::vector<TPointF> Pts;
};

template <class T>
using TSharedPlane = std::shared_ptr<TPlane<T>>;
template <class T>
TSharedPlane<T> NewSharedPlane(size_t n) {
    return std::make_shared<TPlane<T>>(n);
}

// Relaxed element access of a plane other threads read at the same time.
inline float LoadRelaxed(const float* p, size_t i) {
    return std::atomic_ref<float>(const_cast<float&>(p[i])).load(std::memory_order_relaxed);
}
inline void StoreRelaxed(float* p, size_t i, float v) {
    std::atomic_ref<float>(p[i]).store(v, std::memory_order_relaxed);
}

// Percent 0..100 and the current unlit picture; may raise (the user's cancel), which ends the run.
using TPainterProgress = std::function<void(int Percent, const TOPImage& Img)>;

// One kept stroke's relief, shaped on any relief thread and added to HGv in Seq order.
struct TReliefJob {
    int32_t Seq = 0;
    int32_t X0 = 0, Y0 = 0, BW = 0, BH = 0;
    int32_t K = 0;     // radius of the cover blur
    float GvM = 0;     // mean groove value, taken from every groove sample
    float Keep = 0;    // relief strength
    std::vector<int32_t> RowL, RowR;
    std::vector<float> SA, SCv, STmp, SGr, SHt, SAh;
    std::vector<int32_t> PA, PB, FA, FB;
    std::vector<double> Sums;
};

// A small thread-safe FIFO of relief jobs. Blocking: Push waits while full, Pop while empty.
// A fixed ring: pushing and popping never allocate.
class TReliefQueue {
public:
    explicit TReliefQueue(size_t depth) : depth_(depth), q_(depth) {}
    void Push(std::unique_ptr<TReliefJob> j);
    std::unique_ptr<TReliefJob> Pop();
    // Never wait: false when full (j is left with the caller) or empty.
    bool TryPush(std::unique_ptr<TReliefJob>& j);
    bool TryPop(std::unique_ptr<TReliefJob>& j);

private:
    size_t depth_;
    std::mutex m_;
    std::condition_variable notFull_, notEmpty_;
    std::vector<std::unique_ptr<TReliefJob>> q_;
    size_t head_ = 0, count_ = 0;
    void PushLocked(std::unique_ptr<TReliefJob>& j) {
        q_[(head_ + count_++) % depth_] = std::move(j);
        notEmpty_.notify_one();
    }
    std::unique_ptr<TReliefJob> PopLocked() {
        auto j = std::move(q_[head_]);
        head_ = (head_ + 1) % depth_, --count_;
        notFull_.notify_one();
        return j;
    }
};

// A straight edge of the city view's source: ends in painter pixels, the unit normal toward the
// lighter side and the mean gradient length along the traced edge.
struct TVeduteSeg {
    float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, NX = 0, NY = 0, Mag = 0;
};

// Relief threads a painter starts for a worker count: none below 3, else clamp(workers div 4, 1, 3).
int ReliefThreadCount(int Workers);
// The analysis size of a picture over 2,200,000 pixels: f = sqrt(2,000,000 / N), each side
// max(2, Round(side * f)). Pictures at or below the limit are analysed at full size.
constexpr int64_t kFullAnalysisPixels = 2200000;
void ReducedAnalysisSize(int W, int H, int& SW, int& SH, double& F);
// The unit length: ARefLong / 1600, or the picture's long side / 1600 when ARefLong < 1.
float PainterUnit(int W, int H, int ARefLong);
// The canvas weave: an N x N tileable height pattern of threads of the given size (at least 2.5).
std::vector<float> BuildWeavePattern(float ThreadSize, int& N);

class TPainter {
public:
    // Builds the painter and analyses the picture. ARefLong < 1: the picture's own long side.
    // AFullW <= 0: the painter paints the whole picture. ATeam is used only by an analysis painter.
    // AWorkers (0: WorkerCount()) sets the team and relief thread split. A failure frees what was
    // built, stops the relief threads and propagates.
    static std::unique_ptr<TPainter> Create(const TOPImage& ASrc, const TCPStyle& AStyle, int ARefLong, bool AAnalysis,
                                            float AOffX, float AOffY, float AFullW, float AFullH, TOPTeam* ATeam,
                                            bool AShapes, int AWorkers = 0);
    // An empty painter recording the tiles it reads; everything else comes with SyncShadow.
    static std::unique_ptr<TPainter> CreateShadow();
    ~TPainter();
    TPainter(const TPainter&) = delete;
    TPainter& operator=(const TPainter&) = delete;

    // Called at named points of Create with the step reached; a throw there fails the creation.
    // For tests of the failure path; nullptr (the default) in the program.
    static void (*CreateProbe)(int Step);

    // --- Geometry, team and mode
    int W = 0, H = 0, N = 0;
    float U = 1;
    float BareW = 1, LenMul = 1, DryMul = 1;
    TOPTeam* Team = nullptr;   // owned through OwnTeam, except by an analysis painter
    bool Analysis = false;

    // --- Framing of a part of a bigger picture
    float OffX = 0, OffY = 0, FullW = 0, FullH = 0;
    int32_t WOffX = 0, WOffY = 0;

    // --- Progress
    TPainterProgress Progress;
    std::function<int64_t()> Clock;  // milliseconds of the run; a steady clock from creation unless replaced
    int64_t LastRender = 0, RenderMs = 0;
    TOPImage ProgImg;
    float PctFrom = 0, PctTo = 100;
    int32_t NTried = 0, NLaid = 0, NSkipped = 0;
    // Speculation of the layers: items evaluated on shadows, and those evaluated again here.
    int64_t NAhead = 0, NAgain = 0, NRewind = 0;
    // Milliseconds of the creation's stages (for a reduced analysis, the small painter's; Pack is
    // then the upsampling).
    struct TStageTimes {
        double Scene = 0, Importance = 0, Flow = 0, Pack = 0, Underpaint = 0;
    } Times;
    int64_t NBox = 0;

    // --- Style and randomness
    TCPStyle St;
    TCPRandom Rnd;

    // --- Analysis planes (Single ones exist only while Create analyses, or in an analysis painter)
    std::array<TCPPlane, 3> Src, Scene;
    TCPPlane Imp, Flesh, FlowC, FlowS;
    TCPPlane TexQ, TexK, SkyP, WatP, SalP;
    std::array<TSharedPlane<uint8_t>, 3> SceneB;
    TSharedPlane<uint8_t> ImpB, Dir, FleshB, SkyB, WatB, SalB, Gate;
    std::vector<uint8_t> SrcL;
    bool WantShapes = false;
    std::vector<TCPShape> Shapes;
    std::shared_ptr<const TPaletteLUT> Pal;

    // --- Reference and canvas
    std::array<TSharedPlane<float>, 3> Ref;
    float RefSigma = 0;
    std::array<TSharedPlane<float>, 3> Cv;
    TSharedPlane<float> Cov, Hgt, HGv;

    // --- Stroke box of the stroke in hand (filled by the stroke evaluation)
    int32_t BX0 = 0, BY0 = 0, BW = 0, BH = 0;
    std::vector<int32_t> RowL, RowR;  // absolute columns per box row; RowR < RowL: empty row
    std::vector<float> SA, SR, SG, SB, SHt, SAh, SCv, SGr, STmp;
    int64_t SPixels = 0;
    int32_t SJobK = 0;
    float SGvM = 0, SKeep = 0;
    std::vector<int32_t> RelPA, RelPB, RelFA, RelFB;
    std::vector<double> RelSums;

    // --- Read-tile tracking of a shadow
    bool Track = false;
    int32_t TilesW = 0, TileN = 0, NRd = 0;
    std::vector<int32_t> TileMark, RdTiles;
    std::vector<std::unique_ptr<TPainter>> Shadows;

    // --- Canvas textures
    TSharedPlane<float> Weave, Grain;
    int32_t WeaveN = 0;

    // --- Relief threads
    int ReliefThreads() const { return int(RThreads.size()); }
    int32_t RSeq = 0;
    std::atomic<int32_t> RDone{0};
    std::atomic<int32_t> RPending{0};

    // Canvas element access shared with speculative readers.
    float CvAt(int c, size_t p) const { return LoadRelaxed(Cv[c]->data(), p); }
    float CovAt(size_t p) const { return LoadRelaxed(Cov->data(), p); }
    void SetCv(int c, size_t p, float v) { StoreRelaxed(Cv[c]->data(), p, v); }
    void SetCov(size_t p, float v) { StoreRelaxed(Cov->data(), p, v); }

    // Row bands on the painter's team (one call on this thread without a team).
    void ParFor(int ACount, const std::function<void(int, int)>& AProc) const { ParBands(Team, ACount, AProc); }

    // --- Analysis
    void BuildScene();
    void BuildPlanes();
    void BuildImportance();
    void BuildFlow();
    void MakeDir();
    void Shrink();
    // City-view and cubist steps; styles without Veduta and Cubist never reach them. The first
    // three have no city-view behaviour to give (no preset uses them) and stay empty.
    void VedutaTexture() {}
    void VedutaGrade() {}
    void VedutaRegions() {}
    void Veduta2Grade();
    void Veduta2Regions();
    void BuildCubist(const TPlane<int32_t>& Lb, int32_t Count, const TPlane<int32_t>& LbF);
    // The city view's finishing pass: hand-ruled lines along the straight edges of the
    // architecture, painted into the canvas after the layers (waits for the relief first).
    void PaintVedute();
    // Its halves: the edge segments of the source luminance with the architecture plane (steep
    // segments drawn and blurred), and the dark and light ruled lines along them.
    void VeduteSegments(std::vector<TVeduteSeg>& Segs, TCPPlane& Arch);
    void VeduteLines(const std::vector<TVeduteSeg>& Segs, const TCPPlane& Arch);
    // One wobbling ruled line of nominal width Wd; AShade multiplies the canvas by the colour
    // instead of covering it.
    void VLine(float X0, float Y0, float X1, float Y1, float Wd, float CR, float CG, float CB, float Alpha,
               int32_t ASeed, bool AShade);

    // --- Samplers
    void FlowAt(float X, float Y, float& DX, float& DY) const;
    void Tan(int j, float& DX, float& DY) const;
    float GrainAt(float GX, float GY) const;
    float Field(float X, float Y, float Scale, int32_t ASeed) const;
    float SceneAt(int c, int j) const { return float((*SceneB[c])[size_t(j)]) / 255.0f; }
    TCPPlane ScenePlane(int c) const;
    void SetReference(float Sigma);
    bool RefAt(float X, float Y, float& R, float& G, float& B) const;

    // --- Shadows and read tracking
    void SyncShadow(TPainter& S) const;
    void Touch(int X, int Y) {
        if (Track) TouchTile(int32_t((uint32_t(Y) >> 3) * uint32_t(TilesW) + (uint32_t(X) >> 3)));
    }
    void TouchTile(int32_t T);
    void TouchRows();

    // --- Commit and relief
    void CommitRows(int X0, int Y0, int YA, int YB);
    void TeamCommit(TPainter& S);
    static void ShapeRelief(TReliefJob& J);
    void AddRelief(const TReliefJob& J);
    // The keeper's commit and relief steps for the stroke held in S's box planes (S is this
    // painter or one of its shadows): commit, then queue the relief job or run it here.
    void KeepCommit(TPainter& S);
    // Waits until every queued job is added, then raises the first stored relief failure once.
    void WaitRelief();

    // --- Textures, render, progress
    void BuildWeave();
    void BuildGrain();
    void Render(TOPImage& ADst, bool Lit);
    void Tick(float AFrac);

    // --- The stroke in hand: tracing, evaluation and laying (U_CPStrokes, U_CPEvaluate, U_CPRows)
    float RotC = 1, RotS = 0, TestR = 0, TestG = 0, TestB = 0, TwoR = 0, TwoG = 0, TwoB = 0;
    bool HasTwo = false;
    std::array<std::vector<TPointF>, 2> TrHalf;  // tracing, forward and backward
    std::vector<TPointF> TrTmp, TrPath;          // smoothing copy; the traced line
    size_t TrCount = 0;                          // points of TrPath in use
    int32_t Stamp = 0;
    std::vector<float> SDist, SU, SV, SRim, SVis, SEo, SEn, SAl;
    std::vector<int32_t> SMark;
    std::vector<double> SSeg;  // arc length at every path point
    // Per bristle (96 at least).
    std::vector<float> TP, THW, TInvHW, TReach, TLO, TLoad, TRate, TUsed, TFirst, TOpen, TDp, TLift, TShade;
    std::vector<float> TCR, TCG, TCB, TDR, TDG, TDB, TXR, TXG, TXB, TXS, TPick;
    std::vector<float> TQ1R, TQ1G, TQ1B, TS1, TQ2R, TQ2G, TQ2B, TS2;
    std::vector<int32_t> TFirstK;
    // Per step, and per (step, tuft) at step * NTu + tuft.
    std::vector<float> KSpl, PUa, PAx, PAy, PDx, PDy, PWd, PPr;
    std::vector<float> KPos, KDep, KLip, KIL, KIR, KR, KG, KB, KC, KLf, KDp, KUb, KUa;
    std::vector<float> LandU;  // landing u per half pixel across
    TTuftRun STuft;            // the last evaluated stroke's tuft run and laying record
    TStrokeLay SLay;

    // Paint mixing: the mean error gain of the test colour along the path (0 when no sample lies inside).
    float StrokeGain(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB);
    // Tracing along the flow; the smoothed line (at least the seed) is TrCount points of TrPath.
    std::span<const TPointF> TraceStroke(float X0, float Y0, float Rad, float CR, float CG, float CB);
    bool RunStroke(const TStrokeCall& C);
    bool PaintStroke(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB, bool Check, int32_t Seed);
    // Commits the stroke held in S's box planes (S is this painter or one of its shadows).
    void KeepStroke(TPainter& S);
    // Seconds of the stroke passes, summed while TimeStrokes is on (for the benches).
    bool TimeStrokes = false;
    struct TStrokeTimes {
        double UV = 0, Tufts = 0, Lay = 0, Finish = 0, Commit = 0;
    } STimes;
    // Renders the traced line into the box planes and decides whether it is kept.
    bool EvalStroke(std::span<const TPointF> Pts, float Rad, float CR, float CG, float CB, bool Check, int32_t Seed);
    // Stroke coordinates: SU, SV, SDist, SMark and the row spans of the box within Reach of the path.
    void ParUV(std::span<const TPointF> Pts, const double* SegLen, float Reach, int X0, int Y0, int X1, int Y1);
    void UVRows(std::span<const TPointF> Pts, const double* SegLen, float Reach, int X0, int Y0, int X1, int Y1,
                int YA, int YB);
    // The bristle contact, paint and spread passes.
    void TuftSteps(const TTuftRun& TR);
    void TuftContact(const TTuftRun& TR, int JA, int JB);
    void TuftPaint(const TTuftRun& TR, int JA, int JB);
    void TuftSpread(const TTuftRun& TR, int KA, int KB);
    // Laying (Finish false) or finishing the parked pixels (Finish true) of all box rows.
    void ParRows(const TStrokeLay& Lay, bool Finish);
    void LayRows(const TStrokeLay& Lay, int YA, int YB);
    void FinishRows(const TStrokeLay& Lay, int YA, int YB);
    float FinishPaint(const TStrokeLay& Lay, int X, int Y, size_t BI, float CR1, float CG1, float CB1, float EdgeD,
                      float LandD, float UU, float VV, float Th, float Cover);

    // --- Layers (U_CPLayers): one layer of strokes at radius Rad, coarse to fine; the fine dab pass
    // of a city view. Speculative workers evaluate small strokes ahead on the shadows; the result
    // is the serial one to the bit.
    void PaintLayer(float Rad, bool TopUpOnly, bool Fine);
    void FineLayer(float Rad);
    // Workers a layer of this radius would speculate with (0: serial), before the seed count.
    int SpecWorkers(float Rad, bool TopUpOnly) const;
    // Off: every layer is painted serially (for the tests that compare both ways).
    bool Speculate = true;
    // Items of a speculative layer's queue (0: twice the seeds plus 4096), for tests.
    size_t SpecCapacity = 0;
    // The seed list of the last layer (after the shuffle), for tests.
    std::vector<std::pair<int32_t, int32_t>> Seeds;

    // --- Highlights and flat blend (U_CPHighlights)
    // The flat blend's weight of a pixel whose blurred reference gradient is Grad: the full Amount
    // below 0.01, none above 0.06, smooth between.
    static float FlatBlendWeight(float Grad, float Amount) { return Amount * (1 - CPSmooth((Grad - 0.01f) / 0.05f)); }
    void FlatBlend();
    void PaintHighlights();
    std::vector<float> DownPlane(const float* A, int ALW, int ALH, float AF) const;

private:
    friend class TSpecRun;
    // The layer's seed test and the stroke placement at a seed (serial: run and keep at once;
    // speculative: queue the requests in Ahead).
    bool SeedNeeds(int X, int Y, bool TopUpOnly) const;
    void PlaceStrokes(int X, int Y, float Rad, bool TopUpOnly, bool Fine, TSpecRun* Ahead);
    void PickAndSubmit(float X, float Y, float Rad, float DH, float DV, float J, bool TopUpOnly, TSpecRun* Ahead);
    void PaintSpeculative(float Rad, bool TopUpOnly, bool Fine, int Workers, size_t& Next);

    TPainter() = default;
    void Init(const TOPImage& ASrc, const TCPStyle& AStyle, int ARefLong, bool AAnalysis, float AOffX, float AOffY,
              float AFullW, float AFullH, TOPTeam* ATeam, bool AShapes, int AWorkers);
    void StartWorkers(int AWorkers);
    void StopReliefThreads();
    void ReliefLoop();
    bool WaitTurn(int32_t Seq);
    void StoreReliefError(std::exception_ptr E);

    std::unique_ptr<TOPTeam> OwnTeam;
    std::unique_ptr<TReliefJob> RSyncJob;  // the one job of a painter without relief threads, reused
    std::vector<std::thread> RThreads;
    std::unique_ptr<TReliefQueue> RQueue, RPool;
    std::mutex RIdleM;
    std::condition_variable RIdleCv;
    std::atomic<bool> RStop{false};  // the painter is going: waiting jobs give up their turn
    std::mutex RErrorM;
    std::exception_ptr RError;
};
