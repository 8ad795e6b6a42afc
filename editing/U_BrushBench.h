#pragma once
// The hidden "-brushbench" harnesses over the effect brush renderer. Each runs on its own thread,
// reaches the window's state only through synchronous steps on the user-interface thread, writes
// one CSV report (rewritten whole, atomically, after every line) and PNG pictures into the given
// folder and nowhere else, and writes an error line for an effect that fails.
#include "gfx/Image.h"
#include <QPointF>
#include <QString>
#include <vector>

// A soft stroke of stamps of the given size and softness along the points, spaced 0.2 x size.
gfx::ImagePtr MakeBenchStroke(int W, int H, float Size, float Softness, const std::vector<QPointF>& Points);

// Stage times of the brush path: "bench.csv", "mask.png", "e<effect>_run<n>.png". App: the path a
// real stroke takes (policy, empty cache, block render); otherwise a plain render of the crop.
void RunBrushBench(const QString& Folder, const std::vector<int>& Effects, bool App);
// Brush renders against plain renders of the crop: "verify.csv".
void RunBrushVerify(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params);
// Renders with and without the work grid: "work.csv", "mask_crop.png", "e<effect>_old|work<n>.png".
void RunBrushWorkBench(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params);
// Whole-picture renders with their phase profile: "full.csv", "f<effect>_run<n>.png".
void RunFullBench(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params);

// The 38 effects measured when no list is given.
std::vector<int> DefaultBrushBenchEffects();
