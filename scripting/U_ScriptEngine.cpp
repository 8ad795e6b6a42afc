/*
 * Runs a parsed script command by command on a working picture and a map of named picture slots,
 * and hands back the last working picture or an error text. Run sets up the state, then for each
 * command reports progress, asks for cancellation and dispatches to a handler, which replaces
 * FWorking or changes settings that later commands read. The source and the first result are
 * ordinary slots, "src" and "dst", so commands can swap, frame or resize the source as well. A
 * handler stops the script by throwing, and Run turns the exception into the error text. The
 * shared work state is touched only inside RunOnUiSync, never directly from the thread that runs
 * the script.
 */
#include "scripting/U_ScriptEngine.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectServices.h"
#include "core/U_EffectTypes.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_EffectHost.h"
#include "effects/photo/U_AutoEnhance.h"
#include "effects/photo/U_CustomTexture.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "scripting/U_ScriptEffectNames.h"
#include "scripting/U_ScriptImageOps.h"
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using gfx::ImagePtr;
using K = TScriptCommandKind;

namespace {

// Ends the current command and with it the script. The text travels as UTF-8 in the exception, and
// Run reads it back with fromUtf8, so slot names and paths keep their characters.
[[noreturn]] void Fail(const TScriptCommand& c, const QString& text) {
    throw EScriptError(QStringLiteral("Line %1: %2").arg(c.LineNumber).arg(text).toStdString());
}

// A size for messages: what the script asked for, in 64 bits.
int64_t SizeValue(double v) {
    // Converting a double outside the range of int64_t is undefined in C++, so such values are
    // pinned to the ends of the range first. NaN compares false with 0 and becomes the maximum.
    if (!std::isfinite(v)) return v < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// The engine's own random draws (a texture's tile offset, a brushstroke border) as an effect run
// of the script would make them: the script's SEED in a run context of their own, and a generator
// installed on this thread and seeded from it, so a fixed seed repeats them and nothing global moves.
class TScriptRandomScope {
public:
    TScriptRandomScope(bool seedSet, bool seedFixed, int seed)
        : ctxScope_(MakeContext(seedSet, seedFixed, seed)), rngScope_(rng_) {
        SeedRunRandom();
    }

private:
    static std::shared_ptr<const TRunContext> MakeContext(bool seedSet, bool seedFixed, int seed) {
        // Starts from a copy of the current run context and replaces only the seed fields, unlike
        // DoEffect, which fills a fresh context.
        auto ctx = std::make_shared<TRunContext>(CurrentRunContext());
        ctx->ScriptSeedSet = seedSet;
        ctx->ScriptSeedFixed = seedFixed;
        ctx->ScriptSeed = seed;
        return ctx;
    }
    // The order of these members matters: the context is installed first, then the generator is
    // made, then it is installed, and only then does the constructor's body seed it. Destruction
    // goes the other way, so the generator outlives the scope that refers to it.
    TRunContextScope ctxScope_;
    TRandom rng_;
    TRunRandomScope rngScope_;
};

[[noreturn]] void FailSize(const TScriptCommand& c, int64_t w, int64_t h) {
    Fail(c, QStringLiteral("Could not create %1x%2 surface").arg(w).arg(h));
}

// The picture a TEXTURE or FRAME command names: #Index from the list, or with no index the one
// chosen in the main window; a missing or empty picture stops the script.
ImagePtr PickPicture(const TScriptCommand& c, int Index, const std::vector<ImagePtr>& List, const ImagePtr& Current,
                     QStringView Kind, QStringView kind, QStringView Command) {
    ImagePtr pic;
    const int count = int(List.size());
    // A negative index means the command named none. An index past the list stops the script
    // instead of falling back to the current picture.
    if (Index < 0) pic = Current;
    else if (Index >= count)
        Fail(c, QStringLiteral("%1 #%2 not found (indexes are #0..#%3)").arg(Kind).arg(Index).arg(count - 1));
    else pic = List[size_t(Index)];
    // Checked for both ways of choosing, since an entry of the list can be null as well.
    if (!pic || pic->width() < 1 || pic->height() < 1)
        Fail(c, QStringLiteral("No %1 loaded (select a %1 first or use %2 #N)").arg(kind, Command));
    return pic;
}

QString FileNameOnly(const QString& path) {
    // The later of the two separators counts, so "a\b/c.cube" gives "c.cube"; with neither, both
    // searches answer -1 and the whole path is the name.
    const qsizetype i = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return i < 0 ? path : path.mid(i + 1);
}

QString ResizeValueText(float v, bool percent) {
    if (percent) return FormatScriptFloat(QStringLiteral("0.#"), v) + u'%';
    // Rounded half to even as in DoResize, so the message shows the size that is asked for: 2.5
    // reads "2" in both.
    return QString::number(double(platform::RoundHalfEvenD(v)), 'f', 0);
}

// Scaled raster copy; null when the size cannot be made.
ImagePtr ScaleRaster(const ImagePtr& img, int64_t w, int64_t h) {
    if (!img || !ScriptSurfaceSizeOk(w, h)) return nullptr;
    // An unchanged size hands back the same object: nothing is resampled, and comparisons by
    // pointer still hold.
    if (img->width() == w && img->height() == h) return img;
    return gfx::Resize(*img, int(w), int(h), gfx::SamplingOptions::Mitchell());
}

}  // namespace

// The progress text is made before the command runs and from the command alone, so it may name a
// slot or a file that then turns out to be missing. A kind without a case gets an empty text.
QString TScriptEngine::StepText(const TScriptCommand& c) {
    switch (c.Kind) {
        case K::sckEffect: return ScriptEffectName(c.EffectNumber);
        case K::sckSave: return QStringLiteral("Save → ") + c.SlotName;
        case K::sckLoad: return QStringLiteral("Load ← ") + c.SlotName;
        case K::sckSwap: return QStringLiteral("Swap source ↔ result");
        case K::sckReset: return QStringLiteral("Reset to source");
        case K::sckBlend: return QStringLiteral("Blend ← ") + c.BlendSlot;
        case K::sckTexture: return QStringLiteral("Apply texture");
        case K::sckFrame:
            return c.FrameStyle == u"brushstrokes" ? QStringLiteral("Apply brushstrokes frame")
                                                   : QStringLiteral("Apply frame");
        case K::sckText: return QStringLiteral("Draw text");
        case K::sckWatermark: return QStringLiteral("Add watermark");
        case K::sckFont: return QStringLiteral("Set font");
        case K::sckResize:
            return QStringLiteral("Resize to ") + ResizeValueText(c.ResizeW, c.ResizeWPercent) + u'x' +
                   ResizeValueText(c.ResizeH, c.ResizeHPercent);
        case K::sckClear: return c.P1 == 1 ? QStringLiteral("Clear background") : QStringLiteral("Keep background");
        case K::sckContour:
            return c.P1 == 1 ? QStringLiteral("Draw shape contours on") : QStringLiteral("Draw shape contours off");
        case K::sckLutFile: return QStringLiteral("Set LUT file: ") + FileNameOnly(c.LutFilePath);
        case K::sckLutEmbedded: return QStringLiteral("Set embedded LUT: ") + c.LutEmbeddedName;
        case K::sckPaletteFile: return QStringLiteral("Set reference picture: ") + FileNameOnly(c.PaletteFilePath);
        case K::sckPaletteEmbedded: return QStringLiteral("Set built-in reference picture");
        case K::sckEnhance: return QStringLiteral("Auto-enhance");
        case K::sckCanvas: return QStringLiteral("Clear the canvas");
        case K::sckTruchetSet: return QStringLiteral("Load tile set: ") + FileNameOnly(c.TruchetPath);
        case K::sckTruchetTile:
            // From 1 on, the index picks a tile of the set loaded before; 0 means the command
            // carries its own tile, which then has a name to show.
            return c.TruchetIndex >= 1 ? QStringLiteral("Select tile #%1").arg(c.TruchetIndex)
                                       : QStringLiteral("Select tile: ") + c.TruchetTile.Name;
        case K::sckSvgMode:
            return c.P1 == 1 ? QStringLiteral("SVG export: paths only") : QStringLiteral("SVG export: filled shapes");
        case K::sckAntiAlias: return c.P1 == 1 ? QStringLiteral("Antialiasing on") : QStringLiteral("Antialiasing off");
        case K::sckSeed:
            return c.SeedAuto ? QStringLiteral("Random seed: automatic")
                              : QStringLiteral("Random seed: ") + QString::number(c.Seed);
    }
    return QString();
}

// Answers the working picture after the last command, or null with Error filled in. On success
// FResultSourceImage holds the "src" slot as the script left it; after an error it is null, so a
// half-finished script hands out neither picture.
ImagePtr TScriptEngine::Run(const std::vector<TScriptCommand>& Script, const ImagePtr& SourceImage,
                            const ImagePtr& WorkingImage, const TScriptContext& Context, QString& Error) {
    Error.clear();
    FResultSourceImage.reset();
    if (Script.empty()) {
        Error = QStringLiteral("Script is empty");
        return nullptr;
    }
    if (!SourceImage || !WorkingImage) {
        Error = QStringLiteral("No image loaded");
        return nullptr;
    }
    // The refusals above return before this point. From here on, the slots, text settings and seed
    // of an earlier run are gone, and both standard slots exist before the first command looks for
    // them.
    FContext = Context;
    FSlots.clear();
    FSkipCanvasSyncOnce = false;
    FCanvas.reset();
    StartCanvasShown.store(false);
    FSlots[QStringLiteral("src")] = SourceImage;
    FSlots[QStringLiteral("dst")] = WorkingImage;
    FWorking = WorkingImage;
    FTextState = TScriptTextState();
    FSeedSet = false;

    // CLEAR changes this switch for the script only, so its value is kept here and put back at the
    // end. The other settings that commands write into the work state are not restored by Run.
    bool eraseBefore = true;
    RunOnUiSync([&eraseBefore] { eraseBefore = Work().FEraseBdChecked; });

    ImagePtr result;
    int line = 0;
    try {
        const int count = int(Script.size());
        for (int i = 0; i < count; ++i) {
            const TScriptCommand& c = Script[size_t(i)];
            // Kept outside the try block, so that an exception that knows nothing of scripts, such
            // as one from a failed allocation, can still be reported with the line that was
            // running.
            line = c.LineNumber;
            if (OnProgress) OnProgress(i + 1, count, StepText(c));
            // OnCancel is asked once before each command. Within a command, a cancel takes effect
            // only if the code it calls throws EAbort itself.
            CheckCancel();
            Execute(c);
        }
        result = FWorking;
        // Looked up again at the end because SWAP, FRAME and RESIZE can put another picture into
        // the slot.
        auto src = FSlots.find(QStringLiteral("src"));
        FResultSourceImage = src != FSlots.end() ? src->second : nullptr;
    } catch (const EAbort&) {
        // EAbort has its own handler ahead of the general one, so a cancelled script gets this
        // text and no line number.
        Error = QStringLiteral("Cancelled by user");
    } catch (const std::exception& e) {
        const QString msg = QString::fromUtf8(e.what());
        Error = msg.startsWith(QStringLiteral("line "), Qt::CaseInsensitive) ? msg
                                                                             : QStringLiteral("Line %1: %2").arg(line).arg(msg);
    } catch (...) {
        // Nothing leaves the worker: a foreign object becomes an ordinary failure of its line.
        Error = QStringLiteral("Line %1: Unknown error").arg(line);
    }
    if (!Error.isEmpty()) {
        result.reset();
        FResultSourceImage.reset();
    }
    try {
        // Reached after success and failure alike. An exception from this step is dropped, because
        // the result and the error text are already settled.
        RunOnUiSync([eraseBefore] { Work().FEraseBdChecked = eraseBefore; });
    } catch (...) {
    }
    FSeedSet = false;
    return result;
}

void TScriptEngine::CheckCancel() {
    if (OnCancel && OnCancel()) throw EAbort();
}

void TScriptEngine::Execute(const TScriptCommand& c) {
    switch (c.Kind) {
        case K::sckEffect: return DoEffect(c);
        case K::sckSave: return DoSave(c);
        case K::sckLoad: return DoLoad(c);
        case K::sckSwap: return DoSwap(c);
        case K::sckReset: return DoReset(c);
        case K::sckBlend: return DoBlend(c);
        case K::sckTexture: return DoTexture(c);
        case K::sckFrame: return DoFrame(c);
        case K::sckText: return DoText(c);
        case K::sckWatermark: return DoWatermark(c);
        case K::sckFont: return DoFont(c);
        case K::sckResize: return DoResize(c);
        case K::sckClear: return DoClear(c);
        case K::sckContour: return DoContour(c);
        case K::sckLutFile: return DoLutFile(c);
        case K::sckLutEmbedded: return DoLutEmbedded(c);
        case K::sckPaletteFile:
        // One handler serves both kinds and goes by the path: an empty one means that no file was
        // named.
        case K::sckPaletteEmbedded: return DoPaletteFile(c);
        case K::sckEnhance: return DoEnhance(c);
        case K::sckCanvas: return DoCanvas(c);
        case K::sckTruchetSet: return DoTruchetSet(c);
        case K::sckTruchetTile: return DoTruchetTile(c);
        case K::sckSvgMode: return DoSvgMode(c);
        case K::sckAntiAlias: return DoAntiAlias(c);
        case K::sckSeed: return DoSeed(c);
    }
}

// Puts the working picture on display. It is stored before the change is announced and the canvas
// redrawn, so both steps already find the new picture.
void TScriptEngine::ShowWorking() {
    const ImagePtr pic = FWorking;
    RunOnUiSync([pic] {
        Work().VAzImage = pic;
        if (const auto& changed = EffectServices().DisplayedPictureChanged) changed();
        EffectHost().RedrawCanvas();
    });
}

// The picture last registered as the vector result, or null without that service. The lambda
// writes to a local variable, which relies on RunOnUiSync returning only after it has run. Callers
// compare the pointer with FWorking to learn whether the working picture still is that result.
ImagePtr TScriptEngine::VectResult() const {
    ImagePtr v;
    RunOnUiSync([&v] {
        if (const auto& get = EffectServices().VectResultImage) v = get();
    });
    return v;
}

void TScriptEngine::DoEffect(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for EFFECT"));
    // A canvas from DoCanvas that no command has replaced is a background to paint on, not a
    // picture to work from. DoReset puts it on display and makes "src" the effect's input. After
    // CANVAS and TEXT the pointers differ, and the effect works on the canvas with its text.
    if (FCanvas && FCanvas == FWorking) DoReset(c);
    // Forgotten after one effect, so the same picture coming back from a slot later counts as an
    // ordinary input.
    FCanvas.reset();
    // A copy of the working picture: the same bytes as drawing it onto a cleared surface.
    gfx::SurfacePtr surf = gfx::Surface::MakeFromImage(*FWorking);
    if (!surf) Fail(c, QStringLiteral("Could not create surface"));
    // DoReset has already put the right picture on display, and showing FWorking now would replace
    // it with the source. The flag serves for one effect only; the next one shows its input again.
    if (FSkipCanvasSyncOnce) FSkipCanvasSyncOnce = false;
    else ShowWorking();

    // The run's context carries the script's seed; everything else is taken as usual.
    auto ctx = std::make_shared<TRunContext>();
    ctx->WholeSource = FWorking;
    ctx->ScriptSeedSet = FSeedSet;
    ctx->ScriptSeedFixed = FSeedFixed;
    ctx->ScriptSeed = FSeed;
    {
        // The context with the seed is current for the effect's run alone and is gone before the
        // bookkeeping below.
        TRunContextScope scope(ctx);
        ProcessEffectOnSurface(FWorking, *surf, c.EffectNumber, c.P1, c.P2, c.P3, c.P4, c.P5, false);
    }
    RememberLastEffect(c.EffectNumber, c.P1, c.P2, c.P3, c.P4, c.P5);
    surf->canvas().flush();
    FWorking = surf->snapshot();

    const ImagePtr result = FWorking;
    // 505 is the Vectorize row of ScriptEffectTable. Its result is registered as the vector result
    // in any case, another effect's only when the services report vector regions. SAVE and BLEND
    // depend on this registration.
    const bool vectorEffect = c.EffectNumber == 505;
    RunOnUiSync([result, vectorEffect] {
        const TEffectServices& s = EffectServices();
        if ((vectorEffect || (s.VectorHasRegions && s.VectorHasRegions())) && s.SetVectResultImage)
            s.SetVectResultImage(result);
    });
}

void TScriptEngine::DoSave(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image to SAVE"));
    // The slot shares the picture with FWorking. Later commands put another picture into FWorking,
    // and the slot keeps this one.
    FSlots[c.SlotName] = FWorking;
    const ImagePtr vect = VectResult();
    // The same object means that no raster step came in between: TEXT or ENHANCE would have put
    // another picture into FWorking. The stamp kept with the slot is what BLEND later hands to the
    // vector overlay.
    if (vect && vect == FWorking) {
        int stamp = 0;
        RunOnUiSync([&stamp] {
            if (const auto& get = EffectServices().VectBaseStamp) stamp = get();
        });
        FSlotVect[c.SlotName] = stamp;
    } else {
        // A slot that held a vector result may now be overwritten by a raster picture; with the
        // old stamp left in place, BLEND would take it for vector work.
        FSlotVect.erase(c.SlotName);
    }
}

void TScriptEngine::DoLoad(const TScriptCommand& c) {
    auto it = FSlots.find(c.SlotName);
    if (it == FSlots.end()) Fail(c, QStringLiteral("Slot \"%1\" not found").arg(c.SlotName));
    FWorking = it->second;
}

// Only the slots change. With S in "src" and R as the working picture, "src" becomes R and "dst"
// becomes S, while FWorking stays R, so a RESET after this goes back to R.
void TScriptEngine::DoSwap(const TScriptCommand&) {
    auto it = FSlots.find(QStringLiteral("src"));
    const ImagePtr previous = it != FSlots.end() ? it->second : nullptr;
    FSlots[QStringLiteral("src")] = FWorking;
    FSlots[QStringLiteral("dst")] = previous;
}

void TScriptEngine::DoReset(const TScriptCommand& c) {
    auto it = FSlots.find(QStringLiteral("src"));
    if (it == FSlots.end()) Fail(c, QStringLiteral("\"src\" slot not found (should never happen)"));
    if (FWorking) {
        // The result so far goes on display before the source takes its place as the working
        // picture, and the flag keeps the next EFFECT from covering it.
        ShowWorking();
        FSkipCanvasSyncOnce = true;
    }
    FWorking = it->second;
}

void TScriptEngine::DoBlend(const TScriptCommand& c) {
    auto it = FSlots.find(c.BlendSlot);
    if (it == FSlots.end()) Fail(c, QStringLiteral("Slot \"%1\" not found for BLEND").arg(c.BlendSlot));
    // The vector overlay is told its mode by a single flag, multiply or not, so only these two
    // modes can be repeated on vector data. Every other mode blends pixels alone.
    const bool modeOk = c.BlendMode == gfx::BlendMode::SrcOver || c.BlendMode == gfx::BlendMode::Multiply;
    auto stamp = FSlotVect.find(c.BlendSlot);
    bool stayVector = false;
    if (modeOk && stamp != FSlotVect.end() && FWorking) {
        // Has to be asked before BlendImages, which puts another picture into FWorking; after that
        // the comparison could no longer tell.
        const ImagePtr vect = VectResult();
        stayVector = vect && vect == FWorking;
    }
    FWorking = BlendImages(FWorking, it->second, c.BlendOpacity, c.BlendMode);
    if (stayVector) {
        const ImagePtr result = FWorking;
        const int st = stamp->second;
        const float opacity = c.BlendOpacity;
        const bool multiply = c.BlendMode == gfx::BlendMode::Multiply;
        RunOnUiSync([=] {
            const TEffectServices& s = EffectServices();
            // The blended picture is registered only if the overlay succeeded. Otherwise it counts
            // as raster from here on, and a later SAVE stores no stamp for it.
            if (s.BlendVectorOverlay && s.BlendVectorOverlay(st, opacity, multiply) && s.SetVectResultImage)
                s.SetVectResultImage(result);
        });
    }
}

void TScriptEngine::DoTexture(const TScriptCommand& c) {
    const ImagePtr tex = PickPicture(c, c.TextureIndex, FContext.TextureBitmaps, FContext.CurrentTextureBitmap,
                                     u"Texture", u"texture", u"TEXTURE");
    // Negative means not given, so a strength or scale of 0 from the script is a value of its own
    // and does not fall back to the context.
    const int strength = c.TextureStrength >= 0 ? c.TextureStrength : FContext.TextureStrength;
    const float scale = c.TextureScale >= 0 ? c.TextureScale : FContext.TextureScale;
    // The tile offset is drawn like an effect run's numbers, so a fixed seed repeats it too.
    TScriptRandomScope random(FSeedSet, FSeedFixed, FSeed);
    ImagePtr img = FWorking;
    ApplyCustomTexture(img, tex, strength, scale);
    FWorking = img;
}

void TScriptEngine::DoFrame(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for FRAME"));
    // This style draws its border through a service and the brush atlas, needs no frame picture,
    // and returns before the picture frames below are looked at.
    if (c.FrameStyle == u"brushstrokes") {
        if (!FContext.BrushAtlas) Fail(c, QStringLiteral("No brush atlas available for brushstrokes frame"));
        // Without a size the border is 60 pixels, not the context's margin: a 1000x800 picture
        // becomes 1120x920. The sum is made in 64 bits, so a huge size reaches the check below
        // without overflowing.
        const int64_t width = c.FrameSize >= 0 ? c.FrameSize : 60;
        const uint32_t color = c.FrameColor != 0 ? c.FrameColor : FContext.FrameMarginColor;
        const int brush = std::clamp(c.FrameBrushSize, 10, 200);
        const int64_t w = FWorking->width() + 2 * width, h = FWorking->height() + 2 * width;
        if (!ScriptSurfaceSizeOk(w, h)) FailSize(c, w, h);
        const auto& render = EffectServices().RenderBrushstrokesFrame;
        if (!render) Fail(c, QStringLiteral("Brushstrokes frames are not available"));
        ImagePtr framed;
        {
            // The strokes' positions, cells, angles and sizes: the same seed, the same border.
            TScriptRandomScope random(FSeedSet, FSeedFixed, FSeed);
            framed = render(FWorking, FContext.BrushAtlas, color, int(width), brush);
        }
        if (!framed) FailSize(c, w, h);
        FWorking = framed;
        return;
    }
    const ImagePtr bitmap = PickPicture(c, c.FrameIndex, FContext.FrameBitmaps, FContext.CurrentFrameBitmap,
                                        u"Frame", u"frame", u"FRAME");
    const int64_t margin = c.FrameSize >= 0 ? c.FrameSize : FContext.FrameMarginSize;
    const uint32_t color = c.FrameColor != 0 ? c.FrameColor : FContext.FrameMarginColor;

    // Frames one picture or stops the script. The outer size is worked out and checked first, and
    // only then is the margin narrowed to int. ApplyScriptFrame answering the very picture it was
    // given is taken as a failure to make the larger one.
    auto frameOne = [&](const ImagePtr& pic) {
        int64_t w = 0, h = 0;
        ScriptFrameSize(pic->width(), pic->height(), *bitmap, std::max<int64_t>(0, margin), w, h);
        if (!ScriptSurfaceSizeOk(w, h)) FailSize(c, w, h);
        ImagePtr framed = ApplyScriptFrame(pic, bitmap, int(std::max<int64_t>(0, margin)), color);
        if (framed == pic) FailSize(c, w, h);
        return framed;
    };
    ImagePtr framed = frameOne(FWorking);
    auto src = FSlots.find(QStringLiteral("src"));
    // The source gets the same frame, so that source and result of equal size are still equal
    // afterwards for a later RESET or BLEND.
    if (src != FSlots.end() && src->second) src->second = frameOne(src->second);
    FWorking = framed;
}

void TScriptEngine::DoText(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for TEXT"));
    // Values given with TEXT hold for this command only. FTextState, which FONT fills, is read
    // here and not changed, so the next TEXT starts from it again. An empty text, a size of 0 or
    // less and a colour of 0 mean not given.
    const QString family = !c.TextFontOverride.isEmpty() ? c.TextFontOverride : FTextState.FontName;
    const float size = c.TextSizeOverride > 0 ? c.TextSizeOverride : FTextState.FontSize;
    const TScriptFontStyle style =
        !c.TextStyleOverride.isEmpty() ? ParseFontStyleKeyword(c.TextStyleOverride) : FTextState.FontStyle;
    const uint32_t color = c.TextColorOverride != 0 ? c.TextColorOverride : FTextState.Color;
    // Three states: 1 turns the shadow on, 0 turns it off, and any other value leaves the choice
    // to FTextState.
    const bool shadow = c.TextShadowOverride == 1 ? true : c.TextShadowOverride == 0 ? false : FTextState.Shadow;
    FWorking = DrawScriptText(FWorking, c.TextX, c.TextY, c.TextXPercent, c.TextYPercent, c.TextString, family, size,
                              style, color, shadow);
}

void TScriptEngine::DoWatermark(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for WATERMARK"));
    if (c.WmPath.isEmpty() || !QFileInfo::exists(c.WmPath))
        Fail(c, QStringLiteral("Watermark file not found: %1").arg(c.WmPath));
    // Asked after the test for existence, so that a folder or a pipe gets a message of its own and
    // is not opened as a picture.
    if (!platform::IsRegularFile(c.WmPath))
        Fail(c, QStringLiteral("Watermark file is not a regular file: %1").arg(c.WmPath));
    // The position comes in the same fields that TEXT uses.
    FWorking = DrawWatermark(FWorking, c.TextX, c.TextY, c.TextXPercent, c.TextYPercent, c.WmPath, c.WmWidth,
                             c.WmWidthPercent, c.WmAlpha);
}

void TScriptEngine::DoFont(const TScriptCommand& c) {
    // Only what the command gives is taken over, so several FONT lines add up: one that names a
    // family and a later one with just a size leave both in force until the script ends.
    if (!c.FontName.isEmpty()) FTextState.FontName = c.FontName;
    if (c.FontSize > 0) FTextState.FontSize = c.FontSize;
    if (!c.FontStyleStr.isEmpty()) FTextState.FontStyle = ParseFontStyleKeyword(c.FontStyleStr);
    if (c.FontColor != 0) FTextState.Color = c.FontColor;
}

void TScriptEngine::DoResize(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for RESIZE"));
    // In doubles and 64 bits: a script may ask for any size.
    auto side = [](double cur, float v, bool pct) {
        // A percentage never falls below one pixel: 10% of 3 is 0.3, rounds to 0 and becomes 1,
        // while 50% of 5 is 2.5 and rounds to the even 2. Sizes in pixels are not raised; the size
        // check judges them as they stand.
        if (pct) return std::max(1.0, platform::RoundHalfEvenD(cur * double(v) / 100.0));
        return platform::RoundHalfEvenD(double(v));
    };
    const int64_t w = SizeValue(side(FWorking->width(), c.ResizeW, c.ResizeWPercent));
    const int64_t h = SizeValue(side(FWorking->height(), c.ResizeH, c.ResizeHPercent));

    ImagePtr vect;
    // The service is offered the picture first, and a null answer leads to plain scaling below.
    // The size check comes before it because the service takes its sides as int.
    if (ScriptSurfaceSizeOk(w, h) && EffectServices().ResizeVectorizeResult) {
        const ImagePtr pic = FWorking;
        RunOnUiSync([&vect, pic, w, h] {
            if (const auto& resize = EffectServices().ResizeVectorizeResult) vect = resize(pic, int(w), int(h));
        });
    }
    if (vect) {
        FWorking = vect;
    } else {
        ImagePtr scaled = ScaleRaster(FWorking, w, h);
        if (!scaled) FailSize(c, w, h);
        FWorking = scaled;
    }
    auto src = FSlots.find(QStringLiteral("src"));
    if (src != FSlots.end() && src->second) {
        // The source is brought to the same pixel size, not scaled by the same percentage: with a
        // 200x100 working picture and a 400x300 source, 50% makes both 100x50. A source that
        // cannot be scaled is kept as it is.
        if (ImagePtr s = ScaleRaster(src->second, w, h)) src->second = s;
    }
    ShowWorking();
}

void TScriptEngine::DoClear(const TScriptCommand& c) {
    const bool on = c.P1 == 1;
    RunOnUiSync([on] { Work().FEraseBdChecked = on; });
}

void TScriptEngine::DoContour(const TScriptCommand& c) {
    const bool on = c.P1 == 1;
    const uint32_t color = c.ContourColor;
    RunOnUiSync([on, color] {
        Work().FDrawContourChecked = on;
        // Switching contours off leaves the colour of the last use alone.
        if (on) Work().FContourColor = color;
    });
}

void TScriptEngine::DoLutFile(const TScriptCommand& c) {
    const QString path = c.LutFilePath;
    RunOnUiSync([path] {
        TWorkState& w = Work();
        w.FLUTFilePath = path;
        // The table loaded before and its name go together with the old path, so they cannot be
        // taken for the new file's. The file itself is not opened here, so this command reports
        // nothing about it.
        w.FLUTData.clear();
        w.FLUTName.clear();
    });
}

void TScriptEngine::DoLutEmbedded(const TScriptCommand& c) {
    const QString name = c.LutEmbeddedName;
    RunOnUiSync([name] {
        Work().FLUTFilePath.clear();
        const TEffectServices& s = EffectServices();
        // An empty name, a missing loader or a name it does not find all lead to InitEmbeddedLUTs;
        // an unknown name does not stop the script.
        const bool found = !name.isEmpty() && s.LoadEmbeddedLUT && s.LoadEmbeddedLUT(name);
        if (!found && s.InitEmbeddedLUTs) s.InitEmbeddedLUTs();
    });
}

void TScriptEngine::DoPaletteFile(const TScriptCommand& c) {
    const QString path = c.PaletteFilePath;
    // A named file must be a regular one; the loader reads it with the decoders' limits.
    bool ok = path.isEmpty() || platform::IsRegularFile(path);
    if (ok) {
        RunOnUiSync([&ok, path] {
            const auto& load = PaletteTransferHooks().LoadPaletteReference;
            ok = load && load(path);
        });
    }
    // Only a file that was named can stop the script; a failure with an empty path lets it go on.
    if (!ok && !path.isEmpty()) Fail(c, QStringLiteral("Cannot read the picture \"%1\"").arg(path));
}

void TScriptEngine::DoEnhance(const TScriptCommand& c) {
    if (!FWorking) Fail(c, QStringLiteral("No working image for ENHANCE"));
    ImagePtr e = AutoEnhanceImage(FWorking);
    if (!e) Fail(c, QStringLiteral("ENHANCE failed"));
    FWorking = e;
}

void TScriptEngine::DoCanvas(const TScriptCommand& c) {
    auto it = FSlots.find(QStringLiteral("src"));
    if (it == FSlots.end() || !it->second) Fail(c, QStringLiteral("\"src\" slot not found (should never happen)"));
    // The canvas takes its size from the source, not from the working picture, which may have
    // another size by now.
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(it->second->width(), it->second->height());
    if (!s) Fail(c, QStringLiteral("Could not create surface"));
    s->canvas().clear(c.CanvasColor);
    FWorking = s->snapshot();
    // Remembers this very picture, so that DoEffect can tell by pointer whether anything has been
    // drawn on it since.
    FCanvas = FWorking;
}

void TScriptEngine::DoTruchetSet(const TScriptCommand& c) {
    // Emptied first, so that tiles of an earlier set do not mix with the new ones.
    FTruchetSet.clear();
    // LoadTruchetTileSets opens regular files only, within its size cap.
    if (!LoadTruchetTileSets(c.TruchetPath, FTruchetSet) || FTruchetSet.empty())
        Fail(c, QStringLiteral("No tile set in \"%1\"").arg(c.TruchetPath));
    // The first tile is selected at once, so a script may go on without TRUCHET_TILE. It is a copy
    // of its own, which stays valid when the next TRUCHET_SET empties the list.
    auto first = std::make_shared<const TTruchetTileSet>(FTruchetSet.front());
    RunOnUiSync([first] {
        Work().StoredTruchetTile = first;
        Work().StoredTruchetValid = true;
    });
}

void TScriptEngine::DoTruchetTile(const TScriptCommand& c) {
    TTruchetTileSet tile;
    if (c.TruchetIndex == 0) {
        tile = c.TruchetTile;
    } else {
        if (FTruchetSet.empty()) Fail(c, QStringLiteral("TRUCHET_TILE #%1 needs a TRUCHET_SET first").arg(c.TruchetIndex));
        if (c.TruchetIndex > int(FTruchetSet.size()))
            Fail(c, QStringLiteral("The tile set holds only %1 tiles").arg(FTruchetSet.size()));
        // Scripts count tiles from 1, so #1 is element 0, and a set of 5 tiles ends at #5.
        tile = FTruchetSet[size_t(c.TruchetIndex - 1)];
    }
    auto stored = std::make_shared<const TTruchetTileSet>(tile);
    RunOnUiSync([stored] {
        Work().StoredTruchetTile = stored;
        Work().StoredTruchetValid = true;
    });
}

void TScriptEngine::DoSvgMode(const TScriptCommand& c) {
    const bool paths = c.P1 == 1;
    const uint32_t color = c.SvgPathColor;
    const float width = c.SvgPathWidth;
    RunOnUiSync([=] {
        // Colour and width are stored in both modes, unlike the contour colour. The switch is
        // refreshed last, once the new values are in place.
        TWorkState& w = Work();
        w.FSvgPathsOnly = paths;
        w.FSvgPathColor = color;
        w.FSvgPathWidth = width;
        if (const auto& update = EffectServices().UpdatePathsOnlySwitchVisual) update();
    });
}

void TScriptEngine::DoAntiAlias(const TScriptCommand& c) {
    const bool on = c.P1 == 1;
    RunOnUiSync([on] { Work().FSvgAntiAlias = on; });
}

void TScriptEngine::DoSeed(const TScriptCommand& c) {
    // Holds from the next command until another SEED or the end of Run. Effects, texture offsets
    // and brushstroke borders all get it through their run context.
    FSeedSet = true;
    FSeedFixed = !c.SeedAuto;
    // Automatic leaves the old number in FSeed; FSeedFixed is what tells the two cases apart.
    if (FSeedFixed) FSeed = c.Seed;
}
