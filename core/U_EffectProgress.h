#pragma once
// What effect routines call while they run: cancellation checks, progress, intermediate pictures,
// pause. Safe from any thread; everything that touches the window is queued to the user-interface
// thread, throttled to one update per 50 ms (full runs) or 120 ms (previews).
#include "core/U_EffectTypes.h"
#include "core/U_RunContext.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <cstdint>
#include <functional>

// Waits while paused; then true when this preview was superseded or, for other runs, when the user
// cancelled. False when no host window exists.
bool IsEffectCancelled();
// Raises EAbort when IsEffectCancelled (a full run first queues progress 101).
void CheckCancellation();
// Raises EAbort when cancelled; else queues the percentage (0, 100 and values outside 1..99 always,
// others at most once per 50 ms).
void SafeUpdateProgress(int Percent);
// Shows the destination as an intermediate picture with the percentage. Raises EAbort when
// superseded or cancelled.
void SafeUpdatePreview(gfx::Surface* Dest, int Percent);
inline void SafeUpdatePreview(gfx::Surface& Dest, int Percent) { SafeUpdatePreview(&Dest, Percent); }
// The same, with Prepare run just before the picture is taken and only then: for a routine that
// must copy its work into Dest first.
void SafeUpdatePreview(gfx::Surface& Dest, int Percent, const std::function<void()>& Prepare);
// Only the preview's percentage label (at most once per 120 ms). Raises EAbort when superseded.
void PreviewProgressOnly(int Percent);
// User-interface thread: makes Image the displayed picture (unless the manual-brush frame is open)
// and, for Percent >= 0, updates the progress display. A cancelled full run keeps this picture.
void PushFeedbackImage(const gfx::ImagePtr& Image, int Percent);

// Tick of the last update handed to the user-interface thread: one budget shared by all runs.
// Setting it to 0 lets the next update through (a preview does so before its final picture).
uint32_t LastUiTick();
void SetLastUiTick(uint32_t tick);

// Blocks a worker while the pause window is open; the user-interface thread never waits.
void WaitWhilePaused();
void SetEffectsPaused(bool Paused);
bool EffectsPaused();

// Right before a routine: a full run waits for running previews (at most 3000 ms of ticks); then
// the run's generator is seeded (SeedRunRandom: the fixed seed, else the process-wide seed word).
void BeginEffectRun(bool Preview);

// 32-bit millisecond tick, wrapping. Replaceable for tests (null restores the real clock).
uint32_t EffectTick();
void SetEffectTickSourceForTesting(std::function<uint32_t()> source);
// The real sleep between looks in BeginEffectRun, replaceable for tests.
void SetEffectSleepForTesting(std::function<void()> sleep1ms);
void ResetEffectProgressForTesting();
