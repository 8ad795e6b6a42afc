#pragma once
// Vectorize: fitting each boundary arc with straight and cubic segments. Per arc: the smoothed
// corner points are simplified (Douglas-Peucker with corner protection and staircase smoothing),
// split at corners into spans, each span resampled densely and fitted by a recursive
// least-squares Bezier fitter in the manner of Schneider's (a straight-line test first, Newton
// reparameterisation, an error measure that ignores one or two outlying points), with tangents
// from local quadratic regression.
#include "vector/U_VectorizeRun.h"
#include <vector>

namespace vectorize {

using TPts = std::vector<QPointF>;

// Tangent estimator: least-squares fits of x(t) and y(t) through samples (t, dx, dy).
struct TTangentFit {
    int N = 0;
    double T = 0, T2 = 0, T3 = 0, T4 = 0, X = 0, TX = 0, T2X = 0, Y = 0, TY = 0, T2Y = 0, XX = 0, YY = 0;
    void Add(double t, double dx, double dy);
    // Samples at arc lengths 1, 2, .. up to radius along the polyline from P[index], over at most
    // maxSteps segments in direction step (+1 or -1, indices cyclic), each as (sign * g, point - o).
    void AddArm(const TPts& P, int index, int step, int maxSteps, double radius, double sign, QPointF o);
    // Unit tangent at t = 0 ((1, 0) when it cannot be told) and the fit's residual.
    QPointF Direction(double* residual = nullptr) const;
};

// One-sided unit tangent at P[index], pointing in the walking direction step.
QPointF EndTangent(const TPts& P, int index, int step, int maxSteps, double radius);
// Two-sided unit tangent at P[index], pointing forwards.
QPointF CentreTangent(const TPts& P, int index, int back, int ahead, double radius);

// Resamples to about one point per pixel and smooths with a triangular window of the given
// radius (at most a twelfth of the length); an open polyline keeps its end points.
void SmoothPolyline(TPts& P, double radius, bool closed);
// The marked points (staircases smoothed) and their indices in P.
void SimplifyArc(const TPts& P, double eps, bool closed, TPts& S, std::vector<int>& I);
// Cosine of the turn at P[index] between points at least 2.5 pixels away; 2 when not measurable.
double TurnCosine(const TPts& P, int index, bool closed);
// The path from S[a] through the raw points to S[b], at most 2 pixels between points, staircases
// smoothed. Returns the last index of dense; q receives the raw steps covered.
int DenseSpan(const TPts& S, const std::vector<int>& I, const TPts& R, int a, int b, bool closed, TPts& dense,
              int& q);

struct TFitLimits {
    double Radius = 6, CornerCos = 0, CornerCosStrong = 0, Tol = 1, LineTol = 0;
};
TVectorizeLoop FitClosedArc(const TPts& S, const std::vector<int>& I, const TPts& R, const TFitLimits& f);
TVectorizeLoop FitOpenArc(const TPts& S, const std::vector<int>& I, const TPts& R, const TFitLimits& f,
                          QPointF tanStart, QPointF tanEnd, bool hasTanStart, bool hasTanEnd);
// Appends the segments from D[s] (excluded) to D[e]; tL points into the span at its start, tR
// into it at its end.
void FitCubic(const TPts& D, int s, int e, QPointF tL, QPointF tR, const TFitLimits& f, int depth,
              std::vector<TVectorizeSegment>& segs);
// The largest squared distance of D[s+1..e-1] to the curve at their parameters, where a position
// counts with the smaller of its own and its neighbours' on either side; split gets the last
// position reaching it.
double BezierMaxError(const TPts& D, int s, int e, const QPointF (&bz)[4], const std::vector<double>& u, int& split);

// The tolerances of arc i from its size, its thickness and the slider limits of the run.
TFitLimits ArcFitLimits(const TVectorizeRun& run, const TVectArc& arc, double* eps);
// Fits arc i from RawF[i] into its Fit, and frees RawF[i].
void FitArc(TVectorizeRun& run, int i);

}  // namespace vectorize
