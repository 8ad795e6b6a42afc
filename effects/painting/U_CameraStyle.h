#pragma once
// The camera-style engine: a photograph becomes a loose watercolour or a coloured ink
// illustration. On float colour planes the picture is smoothed with its edges kept, a flow field
// of the edge directions is measured, paint dabs are laid along it from a seeded noise field tied
// to picture coordinates, the result is smoothed along the flow and sharpened, the illustration
// adds flow-guided ink lines, and a tone step adjusts hue, saturation and shadows in CIELAB.
// Every size scales with the picture (factor F), so a preview crop and the whole picture show the
// same structure at the same place.
//
// CameraStyleEffect is the one entry; the effect bridge reads the pixels, maps the sliders with
// CameraStyleParamsFromUI, calls it and draws the result. Every row loop spreads over the shared
// pool; rows are independent, so results do not depend on the worker count.
#include "core/U_OPTypes.h"
#include "core/U_Planes.h"
#include <cstdint>
#include <functional>
#include <vector>

struct TCameraStyleParams {
    int32_t Seed = 1;
    float Scale = 1.0f;
    float PreBlur = 0.75f;
    int32_t BilateralPasses = 1;
    float BilateralRange = 0.2f;
    float BilateralSpatial = 3.65f;
    float FlowSigma = 2.6f;
    float DabLength = 10.8f;
    float DabPenalty = 0.72f;
    float SeedBlur = 1.87f;
    float SeedNoise = 0.08f;
    float DabTolerance = 0.42f;
    float AlongSigma = 1.5f;
    float Sharpen1Sigma = 0.53f;
    float Sharpen1Amount = 1.58f;
    float Sharpen2Sigma = 2.5f;
    float Sharpen2Amount = 0.0f;
    float ToneShiftA = -4.0f;
    float Saturation = 1.0f;
    float LineStrength = 1.0f;
    float LineFlowSigma = 2.8f;
    float LineSigma = 1.1f;
    float LineRho = 0.9988f;
    float LineEps = 0.006f;
    float LinePhi = 160.0f;
    float LineAlongSigma = 5.0f;
    float ToneLift = 14.8f;
    float ToneLiftTo = 40.0f;
};
static_assert(sizeof(TCameraStyleParams) == 28 * 4);

// Percent done (0..99), called on the thread that runs CameraStyleEffect between chunks of rows;
// it may throw (cancellation) to end the run.
using TCameraStyleProgress = std::function<void(int Percent)>;

TCameraStyleParams CameraStyleDefaultParams(bool AIllustration);
// 2^((V - 50) / 50) with V limited to 0..100: 0.5 at 0, 1 at 50, 2 at 100.
float SliderFactor(int V);
TCameraStyleParams CameraStyleParamsFromUI(bool AIllustration, int P1, int P2, int P3, int P4, int P5);
// F = MaxSize / 1138 * Scale (MaxSize <= 0: the longer side).
float CameraStyleScale(int W, int H, int MaxSize, float Scale);

// Wall milliseconds of the stages of one run (for benchmarks).
struct TCameraStyleTimes {
    static constexpr int kStages = 9;
    static constexpr const char* kNames[kStages] = {"blur", "bilateral", "flow", "dabs", "along",
                                                    "sharpen", "lines", "tone", "bytes"};
    double Ms[kStages] = {};
};
// Src (W x H x 3 bytes, blue, green, red) to Dst of the same size. MaxSize is the reference length
// for F; OffsetX, OffsetY place Src's top-left pixel in the whole picture, so the noise of a crop
// matches the whole picture's. Progress may be empty. An exception from Progress passes out and
// Dst then holds no result.
void CameraStyleEffect(const TOPImage& Src, TOPImage& Dst, bool AIllustration, const TCameraStyleParams& Params,
                       int MaxSize, int OffsetX, int OffsetY, const TCameraStyleProgress& Progress = {},
                       TCameraStyleTimes* Times = nullptr);

// ---- the engine's pieces (the pipeline above uses them; tests and benches call them alone) ----

namespace camstyle {

using TPlane = ::TPlane<float>;  // W x H x C floats, row-major, channels interleaved; not cleared

// Runs row loops over the pool in chunks of max(8, 400000 div W) rows and reports, after every
// chunk, the stage's band PLo..PHi scaled by the rows done (never decreasing).
class TRowRunner {
public:
    TRowRunner(int W, TCameraStyleProgress Progress) : w_(W), progress_(std::move(Progress)) {}
    void Stage(int PLo, int PHi) {
        lo_ = PLo;
        hi_ = PHi;
    }
    void Rows(int Count, const std::function<void(int Row)>& Body);
    int Done() const { return done_; }
    int ChunkRows() const;

private:
    int w_;
    TCameraStyleProgress progress_;
    int lo_ = 0, hi_ = 0, done_ = 0;
};

// The mirrored border: -1 -> 1, N -> N - 2; 0 for N = 1.
int Reflect(int N, int i);
// Bilinear sample of channel c of a W x H x C plane, the position limited to the plane.
float Bilinear(const float* V, int W, int H, int C, int c, float fx, float fy);
// Normalised kernel of 2R + 1 taps, R = Round(8 Sigma + 1) div 2.
std::vector<float> GaussianKernel(float Sigma, int& R);
// The MurmurHash3 final mix of the coordinates and the seed.
uint32_t Hash(int32_t X, int32_t Y, int32_t S);

void Gauss(TRowRunner& Run, TPlane& A, int W, int H, int C, float Sigma);
void Bilateral(TRowRunner& Run, TPlane& A, int W, int H, float SR, float SS);
void Flow(TRowRunner& Run, const TPlane& A, int W, int H, float Sigma, TPlane& TX, TPlane& TY);
void Along(TRowRunner& Run, TPlane& A, int W, int H, int C, const TPlane& TX, const TPlane& TY, float Sigma);
void Seeds(TRowRunner& Run, TPlane& P, int W, int H, int OffsetX, int OffsetY, const TCameraStyleParams& Params, float F);
void Dabs(TRowRunner& Run, TPlane& A, int W, int H, int OffsetX, int OffsetY, const TPlane& TX, const TPlane& TY,
          const TCameraStyleParams& Params, float F);
void Lines(TRowRunner& Run, const TPlane& A, int W, int H, const TCameraStyleParams& Params, float F, TPlane& I);
void Tone(TRowRunner& Run, TPlane& A, int W, int H, const TCameraStyleParams& Params, bool AIllustration);

// CIELAB (D65) of sRGB values in 0..1 and back (limited to 0..1).
void LabFromRGB(double R, double G, double B, double& L, double& a, double& b);
void RGBFromLab(double L, double a, double b, double& R, double& G, double& B);

}  // namespace camstyle
