#pragma once
// Effect 101 "Pencil Sketch 2": short straight grey strokes along the picture's edges, each chosen
// by trial from batches of random candidates (the one that brings the drawing's grey closest to
// the source's luminance, kept only when it lowers the error), strong edges darkened at the end
// and an optional colour pass in Color mode. Every candidate depends on the strokes committed
// before it and on the run's generator in order: strokes are committed on one thread, the
// candidates worked out ahead in parallel and checked against the strokes committed since (on
// one worker they are drawn as they come).
#include "core/U_EffectTypes.h"
#include <cstdint>
#include <vector>

void Pencil6(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5, bool Preview);

struct TPencil6Settings {
    int MinLen;  // min(P1, MaxLen)
    int MaxLen;  // P2 + 5
    int Maxi;    // 20 P3 + 100: the preview's last stroke iteration
    int T3;      // colour pass strength P4, 0 = none
    int Q;       // round(2.5 P5): candidates per batch
};
TPencil6Settings Pencil6Settings(int P1, int P2, int P3, int P4, int P5);
// The last stroke iteration: Maxi for a preview, round(W H / 40000 Maxi) + 1 for a full run.
int Pencil6LastIteration(const TPencil6Settings& S, int W, int H, bool Preview);
// Batches (A + 1) and candidates per batch (B + 1) of iteration i.
int Pencil6Batches(int i, int maxi);
int Pencil6Candidates(int i, int maxi, int Q);

struct TPoint2i {
    int X, Y;
};
// Bresenham's points from (x0, y0) to (x1, y1), both ends included; none when |dx| or |dy| > 2000.
void Pencil6Line(int x0, int y0, int x1, int y1, std::vector<TPoint2i>& Pts);
// The same points written to Out (room for max(|dx|, |dy|) + 1 of them); answers their count.
int Pencil6LinePoints(int x0, int y0, int x1, int y1, TPoint2i* Out);
// How much a trial stroke would lower the drawing's distance from the target (negative: it
// would): the sum over its N points P of |trial grey - target| - |grey - target|, where the trial
// grey of an opaque point k is ((255 - Weights[k]) Tone + Weights[k] grey) div 255 and other points
// keep their grey. Cells holds a cell a pixel, rows of W: target | grey << 8, plus 1 << 16 where
// the source is opaque (alpha at least 10). Eight points at a time where the processor allows.
int64_t Pencil6StrokeGain(const uint32_t* Cells, int W, const TPoint2i* P, int N, const uint8_t* Weights, int Tone);
