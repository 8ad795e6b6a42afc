#pragma once
// Records of one classic-painter stroke: the request a layer hands to the painter, the bristle
// run of its tuft pass, and the small geometry helpers the stroke machinery shares. The laying
// record TStrokeLay is in painters/U_CPPaintTiles.h (the tile sampling reads part of it).
#include <cstdint>
#include <utility>
#include <vector>

struct TPointF {
    float X = 0, Y = 0;
};

// smooth(x): 0 for x <= 0, 1 for x >= 1, else x^2 (3 - 2x).
inline float CPSmooth(float x) { return x <= 0 ? 0.0f : x >= 1 ? 1.0f : x * x * (3 - 2 * x); }
inline double CPSmooth(double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : x * x * (3 - 2 * x); }

// One stroke request.
struct TStrokeCall {
    float PX = 0, PY = 0;               // seed point, painter pixels
    float Wf = 1;                       // tracing radius
    float Wv = 1;                       // width factor: the painted radius is Wf * Wv
    float R = 0, G = 0, B = 0;          // paint colour
    float TestR = 0, TestG = 0, TestB = 0;  // colour the tracing and the error tests compare
    float TwoR = 0, TwoG = 0, TwoB = 0;     // second colour of two-tone bristles
    float RotC = 1, RotS = 0;           // rotation of every flow direction while tracing
    bool HasTwo = false;
    bool Check = false;                 // gain pre-test and acceptance test
    int32_t Seed = 0;
};

// The bristle tuft pass of one stroke.
struct TTuftRun {
    int32_t NU = 0, NTu = 0, Sd = 0;
    float Rad = 0, DU = 0, RampE = 0, RampV = 0, Wander = 0, TSp = 0, InvWander = 0;
    float DryK = 0, Heap = 0, LipScale = 0, PickK = 0, InvCarry = 0;
};

// How far the coverage of segment P1-P2 (or P0-P1) reaches past the joint P1: R when a segment is
// shorter than 1e-6, else min(R, R sqrt((1 - c) / (c + 1 + 1e-6))) + 1.5 with c the cosine of the
// turn, so a slab overlaps its neighbour only as far as the turn needs.
float JointReach(TPointF P0, TPointF P1, TPointF P2, float R);

// Exchanges two planes without copying (a kept stroke's planes pass to its relief job this way).
inline void SwapPlanes(std::vector<float>& A, std::vector<float>& B) { A.swap(B); }
