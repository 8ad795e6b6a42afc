#pragma once
// The vector document: the one current vector picture (regions, patches laid over them with soft
// masks, a backdrop, a seam-closing stroke and a draw mode), the raster image that stands for it
// on screen, its stamps and the stored generations that undo brings back.
//
// Threads: the document lives on the user-interface thread. Every change happens there; workers
// hand their results over with one RunOnUiSync. Drawing threads only ever see a snapshot
// (U_VectDraw.h), which stays valid because changes replace arrays instead of writing into them.
#include "core/U_PendingVector.h"
#include "gfx/Image.h"
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

using TRegionsPtr = std::shared_ptr<const TVectorizeRegions>;

struct TVectorizePatch {
    TRegionsPtr Regions;  // patch coordinates (origin at OffsetX, OffsetY); never null in the document
    int OffsetX = 0, OffsetY = 0;
    int Width = 1, Height = 1;
    gfx::Color Backdrop = 0;
    float Stroke = 1.0f;
    float Opacity = 1.0f;
    QString MaskPngB64;  // base64 PNG whose red channel is the mask (255 = patch fully visible)
    int Stamp = 0;       // visible only while Stamp <= VectPatchStamp

    const TVectorizeRegions& regions() const;
};
using TVectorizePatches = std::vector<TVectorizePatch>;
using TPatchesPtr = std::shared_ptr<const TVectorizePatches>;

// The draw-mode scalars the document keeps (the overlay regions are held apart).
struct TVectDrawModeValues {
    bool PathsOnly = false;
    gfx::Color PathColor = 0;
    float PathWidth = 1.0f;
    bool Overlay = false;
    bool OverlayUnder = false;
    gfx::Color OverlayColor = 0;
    float OverlayWidth = 1.0f;
    float OverlayOpacity = 1.0f;
    bool OverlayMultiply = false;
    int OverlayPasses = 1;
};

// The draw mode as callers pass it: the scalars plus the overlay's own regions.
struct TVectorizeDrawMode : TVectDrawModeValues {
    TVectorizeRegions OverlayRegions;  // only as an argument; the document keeps its own array
};

struct TVectorizeGeneration {
    int BaseStamp = 0;
    TRegionsPtr Regions;
    TPatchesPtr Patches;
    int Width = 0, Height = 0;
    gfx::Color Backdrop = 0;
    float Stroke = 1.0f;
    TVectDrawModeValues Mode;
    TRegionsPtr OverlayRegions;
    int OverlayStamp = 0;
    int64_t Bytes = 0;
};

struct TVectDocument {
    TRegionsPtr Regions;         // never null
    TPatchesPtr Patches;         // never null
    int Width = 0, Height = 0;
    gfx::Color Backdrop = 0;
    float Stroke = 1.0f;
    TVectDrawModeValues Mode;
    TRegionsPtr OverlayRegions;  // never null
    int OverlayStamp = 0;
    int StampCounter = 0;        // last stamp handed out
    int BaseStamp = 0;           // stamp of the current state; 0 = no document yet
    int PatchStamp = 0;          // patches with a larger stamp are hidden
    gfx::ImagePtr ResultImage;   // the raster image that stands for the document
    bool PatchMode = false;      // Vectorize writes into CurrentPatch instead (effect brush)
    TVectorizePatch CurrentPatch;
    std::vector<TVectorizeGeneration> Generations;
    int ImageStamp = 0;          // the stamp counter after the last change (recorded by the history)
    int64_t SnapEpoch = 0;       // bumped on every change; drawing caches compare it

    const TVectorizeRegions& regions() const { return *Regions; }
    const TVectorizePatches& patches() const { return *Patches; }
    const TVectorizeRegions& overlayRegions() const { return *OverlayRegions; }
};

// The document (user-interface thread only; an assertion in debug builds).
TVectDocument& VectDoc();
// Back to the state at program start, generations included (tests).
void ResetVectorDocumentForTesting();

TRegionsPtr ShareRegions(TVectorizeRegions r);
TPatchesPtr SharePatches(TVectorizePatches p);

// Generations are bounded by count and estimated memory; at least two always remain.
constexpr int kMaxVectGenerations = 64;
constexpr int64_t kMaxVectGenerationBytes = int64_t(64) << 20;
int64_t RegionsBytes(const TVectorizeRegions& r);
int64_t GenerationBytes(const TVectorizeGeneration& g);

// Marks the drawing caches stale and records the stamp counter as the image stamp.
void VectDocumentChanged();
// A new stamp for the whole state: counter + 1, then BaseStamp and PatchStamp := the counter.
void NewVectStamps();

// Replaces the document; with Render, Image receives its rendering (which becomes the result
// image). A document that cannot be rendered is emptied.
void SetVectorDocument(gfx::ImagePtr* Image, TVectorizeRegions Regions, TVectorizePatches Patches, int Width,
                       int Height, gfx::Color Backdrop, float Stroke, const TVectorizeDrawMode& DrawMode,
                       bool Render);
// Empties regions, patches and overlay regions; ResultImage := null, BaseStamp := 0.
void ClearVectorDocument();
bool VectorHasShapes();
bool IsVectorResultImage(const gfx::ImagePtr& Image);
void PushVectorGeneration();
bool RestoreVectorGeneration(int Stamp);
void ScaleVectorDocument(float SX, float SY, int NewWidth, int NewHeight);
void FitVectorDocumentToImage(const gfx::ImagePtr& Image);
// Synchronous resize: renders at the new size and scales the document; null when it cannot.
gfx::ImagePtr ResizeVectorizeResult(const gfx::ImagePtr& Image, int NewWidth, int NewHeight);
// Turns the document about its centre onto a NewWidth x NewHeight canvas; false (nothing changed)
// when a patch is bad or its mask cannot be turned.
bool RotateVectorDocument(float AngleDeg, int NewWidth, int NewHeight);
bool SameVectorShapes(const TVectorizeRegions& A, const TVectorizeRegions& B);
// Keeps a script blend of the picture of OtherStamp over the current result as vector overlay.
bool BlendVectorOverlay(int OtherStamp, float Opacity, bool Multiply);

// Copies with every point scaled / mapped (gradient ends and areas included).
TVectorizeRegions ScaleVectorRegions(const TVectorizeRegions& R, float SX, float SY);
