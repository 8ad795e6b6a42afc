#pragma once
// Controls of the stand-in network runtime the eraser tests load (FakeOnnxRuntime.cpp). The
// "model" file's first word picks the behaviour: "invert" answers 255 - image, "wide" answers a
// result one column too wide, "badmodel" fails to open, "runerror" fails every run.
#include <atomic>

struct TFakeOrtControl {
    std::atomic<int> maxApiVersion{13};  // GetApi answers null above it
    std::atomic<int> hold{0};            // while set, every run waits
    std::atomic<int> sessions{0};        // CreateSession calls
    std::atomic<int> runs{0};            // Run calls
    std::atomic<int> running{0};         // runs inside Run now
    std::atomic<int> live{0};            // objects created and not yet released
    std::atomic<int> intraThreads{-1};   // the last SetIntraOpNumThreads value
    std::atomic<int> holePixels{-1};     // mask bytes of 0 in the last run
    void Reset() {
        maxApiVersion = 13;
        hold = 0;
        sessions = 0;
        runs = 0;
        running = 0;
        live = 0;
        intraThreads = -1;
        holePixels = -1;
    }
};

extern "C" TFakeOrtControl* FakeOrtControl();
