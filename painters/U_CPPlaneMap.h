#pragma once
// Edge-aware analysis of the classic painter: the domain-transform smoothing (recursive-filter
// form, three iterations) and the plane map (grid superpixels merged cheapest first, cleaned by a
// majority filter). See painters/U_ClassicPainters.h for the engine's rules.
#include "painters/U_CPToolkit.h"
#include <span>

// Smooths the planes together in place, guided by themselves (planes as they are on entry).
// SigmaS is the spatial sigma in pixels, SigmaR > 0 the range sigma in plane units.
void DomainTransform(std::span<float* const> PL, int W, int H, float SigmaS, float SigmaR, TOPTeam* Team);
void DomainTransform(std::vector<TCPPlane>& PL, int W, int H, float SigmaS, float SigmaR, TOPTeam* Team);

// One entry of the merge heap.
struct TPlaneEdge {
    float Cost = 0;
    int32_t A = 0, B = 0;    // region indices, A first as pushed
    int32_t VA = 0, VB = 0;  // their versions when pushed
};

struct TPlaneMap {
    TPlane<int32_t> Labels;  // W*H, 0..Count-1
    int32_t Count = 0;
    std::vector<float> Means;  // Count*3: R, G, B of each label from the source planes
};

// Region statistics of the plane map's merge: pixel count and Double sums of L, a, b, x and y.
struct TPlaneRegionStats {
    std::vector<int32_t> Count;
    std::vector<double> SumL, SumA, SumB, SumX, SumY;
};
// Merges neighbouring regions cheapest first until the cheapest merge costs more than Thresh.
// Keys are the neighbouring pairs as min*K + max, ascending and without repeats. Regions below
// MinArea cost less in proportion to sqrt(area / MinArea); with Grow > 0 that allowance grows by
// up to Grow times toward the rim (from 0.25 to 0.8 of HalfDiag from CX, CY). Of two merged regions
// the larger survives, A on equal sizes. Returns each region's root; St holds the merged sums.
std::vector<int32_t> MergePlaneRegions(TPlaneRegionStats& St, const TPlane<int64_t>& Keys, float Thresh,
                                       float MinArea, float CX, float CY, float HalfDiag, float Grow);
// One candidate region of a run of the superpixel step: its centre's colour and column, and WY,
// the squared row distance.
struct TPlaneCandidate {
    double L, A, B, X, WY;
    int32_t K;
};
// The superpixel step on a run of n pixels of one row (columns xa ..): each candidate in turn takes
// a pixel whose best distance so far it beats strictly. Vector: with the AVX2 lanes when the
// processor has them (the same choices as without).
void TryPlaneCandidates(const float* L, const float* A, const float* B, int xa, int n, const TPlaneCandidate* C,
                        int NC, double w, float* best, int32_t* region, bool Vector);
// Passes of the 3 x 3 majority filter: a pixel takes the first label of its window (borders
// clamped) that occurs most often when it occurs at least 5 times, else keeps its own.
void PlaneMajorityFilter(TPlane<int32_t>& Labels, int W, int H, int Passes, TOPTeam* Team);
// The same with the caller's second plane of W*H labels; the result is in Labels.
void PlaneMajorityFilter(int32_t* Labels, int32_t* Scratch, int W, int H, int Passes, TOPTeam* Team);

// Cuts Src (R, G, B planes in 0..1; Src is not changed) into planes of nearly flat colour.
// Cell: grid cell in pixels (at least 3 after rounding); Thresh: merge stop in Lab units;
// MinArea: area below which merging is cheaper; ASmooth: spatial sigma of the first smoothing;
// Soft: sigma of the soft blend (<= 0: none); CX, CY: centre of the whole picture in this
// picture's pixels; HalfDiag: half the whole picture's diagonal; Grow: growth of MinArea toward
// the rim (<= 0: none). Labels are numbered in grid order of their surviving regions.
void BuildPlaneMap(const float* const Src[3], int W, int H, float Cell, float Thresh, float MinArea, float ASmooth,
                   float Soft, TOPTeam* Team, TPlaneMap& Out, float CX, float CY, float HalfDiag, float Grow);

// BuildPlaneMap in three steps, so that a caller can run the serial merge beside other work:
// BeginPlaneMap (smoothing, Lab, superpixels, adjacency; on Team), MergePlaneMap (one thread, no
// team) and FinishPlaneMap (labels, majority filter, mean colours; on Team). Src must stay valid
// until the end; the steps give BuildPlaneMap's result.
struct TPlaneMapBuild {
    int W = 0, H = 0;
    const float* Src[3] = {};
    float Thresh = 0, MinArea = 0, CX = 0, CY = 0, HalfDiag = 0, Grow = 0;
    TPlane<int32_t> Lab;  // 2*W*H: the superpixel labels, then the majority filter's second plane
    TPlaneRegionStats Stats;
    TPlane<int64_t> Keys;
    std::vector<int32_t> Parent;
};
void BeginPlaneMap(const float* const Src[3], int W, int H, float Cell, float Thresh, float MinArea, float ASmooth,
                   float Soft, TOPTeam* Team, float CX, float CY, float HalfDiag, float Grow, TPlaneMapBuild& Out);
void MergePlaneMap(TPlaneMapBuild& B);
void FinishPlaneMap(TPlaneMapBuild& B, TOPTeam* Team, TPlaneMap& Out);
