#pragma once
// Services of higher layers that the effect engine calls. Each subsystem fills its slots once at
// start-up, before the first run; an empty slot does nothing (or answers the default named).
#include "gfx/Image.h"
#include <functional>

struct TEffectServices {
    // Vector document (user-interface thread).
    std::function<void()> PushVectorGeneration;
    // Empties the regions, patches and overlay regions; VectResultImage := null, VectBaseStamp := 0.
    std::function<void()> ClearVectorDocument;
    std::function<bool()> VectorHasRegions;            // default false
    std::function<void(const gfx::ImagePtr&)> SetVectResultImage;
    std::function<bool()> VectPatchMode;               // default false
    // Makes the pending vector result the vector document; with render, answers its rendering
    // (null otherwise or when there is nothing to commit).
    std::function<gfx::ImagePtr(bool render)> CommitPendingVectorRegions;

    // Texture overlay of results: result, texture, strength, scale -> textured picture.
    std::function<gfx::ImagePtr(const gfx::ImagePtr&, const gfx::ImagePtr&, int, float)> ApplyCustomTexture;

    // The embedded brush sheets of the asset repository (default: null).
    std::function<gfx::ImagePtr()> DefaultBrushes;
    std::function<gfx::ImagePtr()> PastelBrushes;
    std::function<gfx::ImagePtr()> WatercolorBrushes;
    // Told on the user-interface thread when the working brush sheet was replaced.
    std::function<void(const gfx::ImagePtr&)> WorkingBrushSheetChanged;

    // Thread limits of pools owned elsewhere: the gouache pool's maximum, the eraser network's count.
    std::function<void(int)> SetGouachePoolMax;
    std::function<void(int)> SetEraserThreadCount;
};

TEffectServices& EffectServices();
