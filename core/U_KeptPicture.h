#pragma once
// Painting over earlier results: the part of the displayed picture that belongs to the current
// preview, and the step that multiplies the pencil and ink results (100, 101, 102, 200, 201) onto
// the picture displayed before the run.
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <QRect>

// True when Preview is set, a host window exists, "Erase background" is off and a picture is
// displayed. Any thread (a worker asks the user-interface thread).
bool PreviewPaintsOverResult(bool Preview);
// The calling thread's preview rectangle (empty in a full run).
QRect GetPreviewRect();
// The displayed picture; with Crop, its part inside R (null when that part is empty). Any thread.
gfx::ImagePtr GetPreviousResultFor(bool Crop, const QRect& R);
bool IsKeptPictureEffect(int EffectNumber);
// The picture a kept-picture effect is multiplied onto, or null.
gfx::ImagePtr KeptPictureFor(int EffectNumber, bool Preview);
// Dest := white, Kept at (0, 0), then Dest's own drawing multiplied on top. Nothing when either is
// null.
void MultiplyOverKeptPicture(const gfx::ImagePtr& Kept, gfx::Surface* Dest);

// A picture that replaces the displayed one for the kept-picture step of runs on the calling
// thread (the effect brush sets it around its synchronous runs; null clears it). It belongs to
// the runs of that thread only, never to a preview or full run on another: a run started on the
// thread carries it, so the routine's loop threads read it too. On the user-interface thread
// (inside a synchronous step) it is not visible: read it on the run's thread first.
void SetKeptPictureOverride(gfx::ImagePtr picture);
gfx::ImagePtr KeptPictureOverride();
