#pragma once
// Run-context services handed to effects through the calling thread: the effect brush's work grid
// (which cells of the crop an effect needs to work in), the brush render's origin, and phase timing
// for the effect-brush benchmark. Grid and timing are single process-wide slots owned by the thread
// that set them; the origin belongs to the calling thread (and the runs it starts) only.
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct TBrushWork {
    // Per 16 x 16 cell of the crop, row by row: 0 where the brush mask is painted, otherwise the
    // chamfer distance (16 per straight step, 22 per diagonal) to the nearest painted cell, which
    // reads roughly as pixels. An effect skips cells farther than its strokes reach. Null: work
    // everywhere.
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

// Effect brush: the top-left corner of the source rectangle being rendered, so that painters that
// place strokes by absolute position paint the crop as they would paint the whole picture. Set on
// the rendering thread around one render and cleared after it (also when the render throws), so
// a preview or a later full run never sees a stale corner. ProcessEffectOnSurface hands it on to
// the run's loop threads. (0, 0) while no brush render is running on the thread.
void SetBrushRenderOrigin(QPoint origin);
void ClearBrushRenderOrigin();
QPoint BrushRenderOrigin();
bool BrushRenderOriginSet();

void ProfileStart();
// On the thread that started the measurement: appends "Name=<ms since the last mark> ".
void ProfileMark(const QString& Name);
// Marks "rest", ends the measurement and answers the marks, trimmed.
QString ProfileResult();
// 64-bit millisecond clock of the phase timing (null restores the real one).
void SetProfileClockForTesting(std::function<int64_t()> clock);
