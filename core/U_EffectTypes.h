#pragma once
// The shape every effect routine has, and the silent abort that ends a cancelled run.
#include "gfx/Image.h"
#include "gfx/Surface.h"
#include <stdexcept>

// Source picture, destination surface of the same size (BGRA8888 premultiplied), five slider
// values 0..100 and the preview flag. The routine paints the whole of Dest.
using TEffectProc = void (*)(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3,
                             int P4, int P5, bool Preview);

// Raised at a cancellation check; ends a run without any message.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};
