#pragma once
// The effect runner: runs an effect by its number on the current picture, as a preview of the
// visible part or on the whole picture, on a worker thread, and publishes the result on the
// user-interface thread. Also the synchronous entry used by scripts, the effect brush and the
// hidden test mode.
#include "core/U_EffectTypes.h"
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <array>
#include <atomic>
#include <mutex>

using TEffectParams = std::array<int, 5>;

// User-interface thread only; returns at once, the run goes on in the background. Refusals ("No
// image loaded", "Please wait for the current effect to finish.") are shown through the host.
void ProcessEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5, bool Preview);

// Runs the effect on the calling thread on the caller's pictures and returns when the routine has
// returned. No refusal, no publication, no history entry. Exceptions of the routine (EAbort too)
// reach the caller. A number without a routine leaves Dest untouched.
void ProcessEffectOnSurface(const gfx::ImagePtr& Source, gfx::Surface& Dest, int EffectNumber, int P1,
                            int P2, int P3, int P4, int P5, bool Preview);

// After this no run starts its routine (a full run that reaches that point saves the current
// picture into the history instead). Cleared by the next ProcessEffect that starts a worker.
void ShutdownEffects();
bool EffectsShutdown();
// On the user-interface thread at the end of the program: ShutdownEffects, cancels, then waits up
// to timeoutMs (running queued calls) for every worker to end. True when none is left.
bool ShutdownEffectsAndWait(int timeoutMs);

// Guards the start of a full run, the shut-down flag, the last-effect memo and the colour caches.
// Never hold it across a user-interface call or a wait.
std::recursive_mutex& EffectLock();

// Preview runs between the start and the end of their routine.
int RunningPreviews();

// The last effect applied to the whole picture (under EffectLock).
void RememberLastEffect(int EffectNumber, int P1, int P2, int P3, int P4, int P5);
int LastEffectNumber();
TEffectParams LastEffectParams();

// Cleared before each full run and by a script run; effects 306 and 505 set it when they first show
// their starting canvas in a full run. Test and set it in one step (!StartCanvasShown.exchange(true))
// so the canvas is shown once even when two threads of a run reach that point together.
extern std::atomic<bool> StartCanvasShown;

// The brush sheet that effects 302, 303, 304 and 307 paint with. Replacing it never changes a sheet
// a running effect already holds.
gfx::ImagePtr WorkingBrushSheet();
void SetWorkingBrushSheet(gfx::ImagePtr sheet);
// User-interface thread: makes the working brush sheet the one the effect's run would paint with
// (its built-in sheet or the user's own), as the runner does before each run. For callers that
// dispatch a routine themselves: the test mode and tests.
void PrepareWorkingBrushSheet(int effectNumber);

// Exclusive renders outside the runner (the frame renders hold 900 or 901): takes the running
// effect number when no full run holds it. False when busy.
bool BeginExclusiveRender(int marker);
// Puts -1 back when marker still holds the running effect number.
void EndExclusiveRender(int marker);

// Worker threads of runs (ProcessEffect) still alive.
int ActiveEffectRuns();
// On the user-interface thread: runs queued calls until no run worker is alive (at most timeoutMs).
bool WaitForEffectRuns(int timeoutMs);

// How long a full run waits for running previews before its routine starts.
constexpr int kPreviewDrainTimeoutMs = 3000;

// Puts the engine's globals back to their start (no run may be alive).
void ResetEffectEngineForTesting();
