#pragma once
// Run-context services handed to effects through the calling thread: the effect brush's work grid
// (where, and from which painting pass on, an effect needs to work) and phase timing for the
// effect-brush benchmark. Both are single process-wide slots owned by the thread that set them.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TBrushWork {
    // One pass threshold per 16 x 16 cell, row by row; null: work everywhere.
    std::shared_ptr<const std::vector<int>> Dist;
    int Cols = 0;
    int Rows = 0;
};

constexpr int kBrushWorkCell = 16;

// Stores the grid (the array is shared); the calling thread owns it while Dist is set.
void SetBrushWork(const TBrushWork& Work);
// The stored grid on its owner thread, else an empty one.
TBrushWork GetBrushWork();
bool BrushWorkActive(const TBrushWork& Work);
bool BrushWorkAllows(const TBrushWork& Work, int X, int Y, int Pass);

void ProfileStart();
// On the thread that started the measurement: appends "Name=<ms since the last mark> ".
void ProfileMark(const QString& Name);
// Marks "rest", ends the measurement and answers the marks, trimmed.
QString ProfileResult();
// 64-bit millisecond clock of the phase timing (null restores the real one).
void SetProfileClockForTesting(std::function<int64_t()> clock);
