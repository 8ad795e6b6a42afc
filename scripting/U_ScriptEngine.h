#pragma once
// Runs a parsed script on a source and a working picture, on the calling (worker) thread. Effects
// go through ProcessEffectOnSurface on this thread; the main window's state is touched only in
// blocking calls to the user-interface thread. The script's SEED travels in the run context of its
// own effect runs, so the process-wide fixed seed that previews read is never written.
#include "gfx/Image.h"
#include "scripting/U_Scripts.h"
#include <QString>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

// Frames, textures and the brush atlas handed to a run by its caller.
struct TScriptContext {
    std::vector<gfx::ImagePtr> FrameBitmaps;  // the frame list
    gfx::ImagePtr CurrentFrameBitmap;         // the frame chosen in the main window
    int FrameMarginSize = 20;
    uint32_t FrameMarginColor = 0xFFFFFFFF;
    int TextureStrength = 50;
    float TextureScale = 1.0f;
    gfx::ImagePtr BrushAtlas;
    std::vector<gfx::ImagePtr> TextureBitmaps;
    gfx::ImagePtr CurrentTextureBitmap;
};

struct TScriptTextState {
    QString FontName = QStringLiteral("Arial");
    float FontSize = 24;
    TScriptFontStyle FontStyle;
    uint32_t Color = 0xFFFFFFFF;
    bool Shadow = false;
};

using TScriptProgressProc = std::function<void(int step, int count, const QString& text)>;
using TScriptCancelFunc = std::function<bool()>;

// A failure of a command; the message carries its "Line %d: " prefix.
class EScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TScriptEngine {
public:
    TScriptEngine() = default;
    virtual ~TScriptEngine() = default;

    TScriptProgressProc OnProgress;
    TScriptCancelFunc OnCancel;

    // The final working picture, or null with Error set ("Script is empty", "No image loaded",
    // "Cancelled by user", "Line %d: ..."). Never throws.
    gfx::ImagePtr Run(const std::vector<TScriptCommand>& Script, const gfx::ImagePtr& SourceImage,
                      const gfx::ImagePtr& WorkingImage, const TScriptContext& Context, QString& Error);
    // The "src" slot at the end of a successful run, else null.
    const gfx::ImagePtr& ResultSourceImage() const { return FResultSourceImage; }

    // The text shown for a command while it runs.
    static QString StepText(const TScriptCommand& c);

private:
    void Execute(const TScriptCommand& c);
    void CheckCancel();
    void ShowWorking();
    gfx::ImagePtr VectResult() const;

    void DoEffect(const TScriptCommand& c);
    void DoSave(const TScriptCommand& c);
    void DoLoad(const TScriptCommand& c);
    void DoSwap(const TScriptCommand& c);
    void DoReset(const TScriptCommand& c);
    void DoBlend(const TScriptCommand& c);
    void DoTexture(const TScriptCommand& c);
    void DoFrame(const TScriptCommand& c);
    void DoText(const TScriptCommand& c);
    void DoWatermark(const TScriptCommand& c);
    void DoFont(const TScriptCommand& c);
    void DoResize(const TScriptCommand& c);
    void DoClear(const TScriptCommand& c);
    void DoContour(const TScriptCommand& c);
    void DoLutFile(const TScriptCommand& c);
    void DoLutEmbedded(const TScriptCommand& c);
    void DoPaletteFile(const TScriptCommand& c);
    void DoEnhance(const TScriptCommand& c);
    void DoCanvas(const TScriptCommand& c);
    void DoTruchetSet(const TScriptCommand& c);
    void DoTruchetTile(const TScriptCommand& c);
    void DoSvgMode(const TScriptCommand& c);
    void DoAntiAlias(const TScriptCommand& c);
    void DoSeed(const TScriptCommand& c);

    gfx::ImagePtr FWorking;
    std::map<QString, gfx::ImagePtr> FSlots;
    std::map<QString, int> FSlotVect;
    TScriptTextState FTextState;
    TScriptContext FContext;
    gfx::ImagePtr FResultSourceImage;
    bool FSkipCanvasSyncOnce = false;
    std::vector<TTruchetTileSet> FTruchetSet;
    gfx::ImagePtr FCanvas;
    // The script's SEED, handed to its effect runs through their run context.
    bool FSeedSet = false;
    bool FSeedFixed = false;
    int FSeed = 0;
};
