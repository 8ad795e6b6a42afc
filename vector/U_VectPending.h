#pragma once
// The pending vector result becoming the vector document, and the vector slots of the effect
// services (core/U_EffectServices.h), which the effect table fills at start-up.
#include "gfx/Image.h"

// User-interface thread. Runs a deferred producer once when no regions are held; then, with a
// pending picture and regions, makes them the vector document (the picture's size, white backdrop,
// the pending stroke, the default draw mode). With Render the document's rendering is returned
// and becomes the result image; otherwise, or with nothing to commit, null. The pending result is
// kept, so a second call makes a new document from the same data.
gfx::ImagePtr CommitPendingVectorRegions(bool Render);

// Fills the vector slots of EffectServices().
void InstallVectorServices();
