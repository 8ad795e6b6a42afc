#pragma once
// Services of higher layers that the effect engine calls. Each subsystem fills its slots once at
// start-up, before the first run; an empty slot does nothing (or answers the default named).
#include "gfx/Image.h"
#include <QString>
#include <cstdint>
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

    // Script commands (user-interface thread unless said otherwise).
    // Selects the built-in look-up table of that name into the working state; default false.
    std::function<bool(const QString&)> LoadEmbeddedLUT;
    // Selects the first built-in look-up table.
    std::function<void()> InitEmbeddedLUTs;
    // The picture standing for the vector document (default null) and its generation stamp.
    std::function<gfx::ImagePtr()> VectResultImage;
    std::function<int()> VectBaseStamp;
    // The vector document redrawn at w x h (and rescaled to it) when the picture is its rendering;
    // null otherwise.
    std::function<gfx::ImagePtr(const gfx::ImagePtr&, int, int)> ResizeVectorizeResult;
    // Blends the generation with that stamp over the document (opacity, multiply) when that can
    // stay vector; default false.
    std::function<bool(int, float, bool)> BlendVectorOverlay;
    // The "Contours only" switch shows the working state's value again.
    std::function<void()> UpdatePathsOnlySwitchVisual;
    // The canvas takes the new displayed picture's size and centres it (after VAzImage changed).
    std::function<void()> DisplayedPictureChanged;
    // Any thread: the picture on a canvas grown by twice the border width, the border painted in
    // strokes of the brush atlas (source, atlas, colour, width, brush size); null when it fails.
    // Its random numbers come from the calling thread's RunRandom().
    std::function<gfx::ImagePtr(const gfx::ImagePtr&, const gfx::ImagePtr&, uint32_t, int, int)>
        RenderBrushstrokesFrame;
};

TEffectServices& EffectServices();
