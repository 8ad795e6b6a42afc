#pragma once
// The main window's working state as one plain object: pictures, the selected and running effect,
// cancel and close flags, preview geometry, the parameter table, option switches, stored frame,
// texture and Truchet choices, custom brushes, look-up-table and palette data.
//
// Threads: everything is written on the user-interface thread, except the atomics, which workers
// may also read or write. Workers never read the option fields (TEffectOptions) live: the runner
// copies them in the run's first user-interface step and the routine reads that copy through
// RunOptions() (core/U_EffectRunner.h).
#include "core/U_OPTypes.h"
#include "gfx/Image.h"
#include <QByteArray>
#include <QPointF>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct TTruchetTileSet;  // defined by the stylize effects
class TImageHistory;

// One effect's sliders. An empty caption hides that slider; the effect still gets its value.
struct TParameters {
    int Value1 = 0, Value2 = 0, Value3 = 0, Value4 = 0, Value5 = 0;
    QString Name1, Name2, Name3, Name4, Name5;

    // k = 1..5; any other k answers the fifth slider.
    int& Value(int k) {
        switch (k) {
            case 1: return Value1;
            case 2: return Value2;
            case 3: return Value3;
            case 4: return Value4;
            default: return Value5;
        }
    }
    int Value(int k) const { return const_cast<TParameters*>(this)->Value(k); }
    QString& Name(int k) {
        switch (k) {
            case 1: return Name1;
            case 2: return Name2;
            case 3: return Name3;
            case 4: return Name4;
            default: return Name5;
        }
    }
    const QString& Name(int k) const { return const_cast<TParameters*>(this)->Name(k); }
};

constexpr int kParamGroups = 10;
constexpr int kParamIndices = 20;
using TParamTable = TParameters[kParamGroups][kParamIndices];

// Option switches and stored choices that effect routines read. Copyable: a run takes a copy.
struct TEffectOptions {
    // Panel switches
    bool FEraseBdChecked = true;        // start afresh instead of painting over the displayed picture
    bool FDrawContourChecked = false;   // shape contours of 500, 502, 503
    uint32_t FContourColor = 0xFF000000;
    bool FSvgPathsOnly = false;         // 505: contours only
    bool FSvgAntiAlias = true;          // from the advanced settings
    uint32_t FSvgPathColor = 0xFF000000;
    float FSvgPathWidth = 1.0f;
    bool FPaletteKnifeVector = false;   // 309, 506, 507 produce vector shapes
    bool AddTextureChecked = false;     // the "Add texture" switch: texture over every result

    // Frame
    QString StoredFrameName;
    int StoredFrameNumber = -1;
    float StoredFrameSize = 20.0f;
    uint32_t StoredFrameColor = 0xFFFFFFFF;
    bool StoredFrameIsCustom = false;
    bool StoredSettingsValid = false;

    // Texture
    bool StoredTextureSettingsValid = false;
    QString StoredTextureName;
    int StoredTextureNumber = -1;
    bool StoredTextureIsCustom = false;
    float StoredTextureStrength = 50.0f;
    float StoredTextureScale = 1.0f;
    gfx::ImagePtr StoredTextureBitmap;

    // Truchet
    bool StoredTruchetValid = false;
    std::shared_ptr<const TTruchetTileSet> StoredTruchetTile;
    std::vector<std::shared_ptr<const TTruchetTileSet>> StoredTruchetCustom;

    // Custom brushes
    bool CustomBrushesOn302 = false, CustomBrushesOn303 = false, CustomBrushesOn304 = false;
    gfx::ImagePtr CustomBrushBitmap302, CustomBrushBitmap303, CustomBrushBitmap304;
    int CustomBrushCount304 = 0;
    bool CustomBrushesOn309 = false;
    std::shared_ptr<const std::vector<TOPBrush>> CustomBrushes309, CustomBrushes312;
    // Tips loaded for 309 and 312 as a brush sheet of CustomBrushSheetCount309/312 cells, kept
    // until the brush optimiser (309) and the brush records (312) turn them into the arrays above.
    gfx::ImagePtr CustomBrushSheet309, CustomBrushSheet312;
    int CustomBrushSheetCount309 = 0, CustomBrushSheetCount312 = 0;

    // Look-up table and palette reference
    QString FLUTFilePath;
    QByteArray FLUTData;
    QString FLUTName;
    gfx::ImagePtr FPaletteRefImage;
    QString FPaletteRefPath;
    std::vector<uint32_t> FPaletteSwatches;
};

struct TWorkState : TEffectOptions {
    TWorkState();
    TWorkState(const TWorkState&) = delete;
    TWorkState& operator=(const TWorkState&) = delete;

    // Pictures (user-interface thread)
    gfx::ImagePtr VAzImage;        // displayed picture, null while none is loaded
    gfx::ImagePtr VAzSourceImage;  // what every effect run reads
    QString FSourceFileName;
    bool FImageDirty = false;
    uint64_t FSmartEraseImageID = 0, FSmartEraseSrcImageID = 0;
    gfx::ImagePtr FSmartEraseMask, FSmartEraseSrcMask;

    // Effect selection and runs
    std::atomic<int> SelectedEffectNumber{300};
    std::atomic<int> FCurrentEffectNumber{-1};  // full run in progress; 900/901 frame renders
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FCloseRequested{false};
    std::atomic<int> FBackgroundWorkers{0};
    std::atomic<bool> FScriptRunning{false};
    std::atomic<bool> FBatchRunning{false};
    std::atomic<int> ProgressPercent{0};
    std::atomic<int> GlobalBrushCount{40};
    std::atomic<bool> FManualBrushFrame{false};  // the manual-brush frame is open

    // Preview
    std::atomic<int> FPreviewGeneration{0};
    std::atomic<int> PreviewStartX{0}, PreviewStartY{0};
    std::atomic<float> FPreviewZoomFactor{1.0f};
    QPointF PreviewLastPos;

    // Parameters
    TParamTable Params;

    // Last result of a vector-capable effect, kept for the "SVG format" toggle
    gfx::ImagePtr FPKResult;
    std::vector<int> FPKParams;
    const void* FPKBrushes = nullptr;  // identity of the custom brush set of FPKResult
    int FPKEffect = 0;

    bool FShadowChecked = true;
    bool FOrientationLandscape = false;
    bool FReopenManualBrushAfterLUT = false, FReopenScriptEditorAfterLUT = false;

    // History and gallery
    TImageHistory* FHistory = nullptr;  // owned by the main window
    std::vector<gfx::ImagePtr> FGalleryItems;

    // Canvas view
    float FZoomFactor = 1.0f;
    QPointF FPanOffset;

    // Manual brush
    QPointF FManualBrushPanelPos;
    float FManualBrushSize = 100, FManualBrushSoftness = 50, FManualBrushOpacity = 100;

    const TEffectOptions& Options() const { return *this; }
};

// The one process-wide working state.
TWorkState& Work();
// Puts every field back to its initial value. Only while no run or worker is alive.
void ResetWorkStateForTesting();
