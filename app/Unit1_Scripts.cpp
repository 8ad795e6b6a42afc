// Script runs from the main window: the editor's opening and owner link, a run on the current
// pictures (one worker per run, one history step on success), the batch's run, and the context of
// frames, textures and brush atlas a run gets. The engine reaches this window only through
// blocking calls to the user-interface thread.
#include "app/U_ScriptEditor.h"
#include "app/U_dictionaryUI.h"
#include "app/Unit1.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectRunReport.h"
#include "core/U_EffectServices.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "core/U_dictionary.h"
#include "platform/Numeric.h"
#include "scripting/U_ScriptEngine.h"
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <memory>
#include <thread>

namespace {

// Runs scripts on a worker thread and brings their pictures back to the window. The inputs are
// gathered into one shared run object on the user-interface thread, a detached worker feeds them
// to its own engine, and a finish callback back on the user-interface thread publishes the
// outcome. FScriptRunning is raised just before the worker starts and lowered first in the
// callback, which keeps runs to one at a time. The editor is created on first opening and held in
// a guarded pointer, which turns null when the editor is destroyed.
QPointer<TFormScriptEditor> gEditor;

// What one run carries from its start to its worker and back.
struct TScriptRun {
    // WorkingSnap is input and also the fallback: a run from the editor that ends without a
    // picture puts it back on display.
    gfx::ImagePtr WorkingSnap, SourceSnap;
    // Shared and const, because batch runs all point at the same parsed script.
    std::shared_ptr<const std::vector<TScriptCommand>> Script;
    TScriptContext Context;
    // A null ResultImage is the sign of a failed or cancelled run; the finish callbacks decide by
    // it.
    gfx::ImagePtr ResultImage, ResultSourceImage;
    QString ErrorMsg;
    // Set for batch runs, which send no step progress to the editor.
    bool Batch = false;
};

// Entries without pixels are skipped and the rest close up: if the second of three is empty, the
// third lands at index 1 of out.
void CopyList(const TImageList& list, std::vector<gfx::ImagePtr>& out) {
    for (const TImageListItem& item : list)
        if (item.Bitmap && !item.Bitmap->qimage().isNull()) out.push_back(item.Bitmap);
}

// Called on the user-interface thread before the worker starts, because it reads another form's
// lists. The worker then uses only the finished context. Without Form3 the picture lists stay
// empty, but the frame and texture settings are still filled in.
TScriptContext BuildContext() {
    const TWorkState& w = Work();
    TScriptContext c;
    if (Form3) {
        const gfx::ImagePtr& frame = Form3->Frame();
        if (frame && !frame->qimage().isNull()) c.CurrentFrameBitmap = frame;
        CopyList(Form3->FrameList(), c.FrameBitmaps);
        CopyList(Form3->TextureList, c.TextureBitmaps);
        if (Form3->TemplateMatchingBrushes && !Form3->TemplateMatchingBrushes->qimage().isNull())
            c.BrushAtlas = Form3->TemplateMatchingBrushes;
    }
    c.FrameMarginSize = platform::RoundI(w.StoredFrameSize);
    c.FrameMarginColor = w.StoredFrameColor;
    if (w.StoredTextureBitmap && !w.StoredTextureBitmap->qimage().isNull())
        c.CurrentTextureBitmap = w.StoredTextureBitmap;
    c.TextureStrength = platform::RoundI(w.StoredTextureStrength);
    c.TextureScale = w.StoredTextureScale;
    return c;
}

// The window-side slots of the engine: the canvas follows a new picture size, and the
// "Contours only" switch shows the state a script set.
void InstallScriptServices() {
    // These slots are shared by the whole process and may be called while the window is going
    // away, so they look up Form1 afresh at each call and test FDestroying.
    TEffectServices& s = EffectServices();
    s.DisplayedPictureChanged = [] {
        if (Form1 && !Form1->FDestroying) {
            Form1->CenterImageInPaintBox();
            Form1->RedrawCanvas();
        }
    };
    s.UpdatePathsOnlySwitchVisual = [] {
        if (Form1 && !Form1->FDestroying) Form1->UpdatePathsOnlySwitchVisual();
    };
}

TScriptEditorState EditorState(TForm1& f) {
    const TWorkState& w = Work();
    TScriptEditorState s;
    s.Effect.Effect = w.SelectedEffectNumber;
    // Sliders are numbered from 1 and parameters from 0, so slider 5 goes to P[4].
    for (int k = 1; k <= 5; ++k) s.Effect.P[k - 1] = f.SliderValue(k);
    s.Effect.LutFilePath = w.FLUTFilePath;
    s.Effect.LutName = w.FLUTName;
    s.Effect.PaletteRefPath = w.FPaletteRefPath;
    // Without a valid stored tile, Tile keeps the default of its type.
    if (w.StoredTruchetValid) s.Tile = w.StoredTruchetTile;
    s.TextureNumber = w.StoredTextureNumber;
    s.TextureStrength = platform::RoundI(w.StoredTextureStrength);
    s.TextureScale = w.StoredTextureScale;
    s.FrameNumber = w.StoredFrameNumber;
    s.FrameSize = platform::RoundI(w.StoredFrameSize);
    s.FrameColor = w.StoredFrameColor;
    s.ContourColor = w.FContourColor;
    return s;
}

// The worker: one engine per run; the finish is one blocking call to the user-interface thread.
void StartWorker(TForm1& f, std::shared_ptr<TScriptRun> run, std::function<void(TScriptRun&)> finish) {
    // The window may be destroyed while the worker runs, so the worker carries a guarded pointer
    // and tests it only inside calls made on the user-interface thread.
    QPointer<TForm1> self(&f);
    std::thread([run, self, finish = std::move(finish)] {
        TScriptEngine engine;
        if (!run->Batch) {
            engine.OnProgress = [self](int step, int total, const QString& text) {
                // The worker waits here until the editor is updated. Code on the user-interface
                // thread must therefore never wait for the worker, or each would wait for the
                // other.
                RunOnUiSync([self, step, total, text] {
                    if (self && gEditor && gEditor->isVisible()) gEditor->UpdateProgress(step, total, text);
                });
            };
        }
        // As the window's GetCancel, without touching the window from this thread: the pause and
        // the cancel flag live in the process-wide state.
        engine.OnCancel = [] {
            // The pause is waited out before the flag is read, so a cancel given during a pause is
            // seen by this same call.
            WaitWhilePaused();
            return Work().FCancel.load();
        };
        // An exception that left the thread function would end the whole process, so it is turned
        // into an error message for the finish callback.
        try {
            run->ResultImage = engine.Run(*run->Script, run->SourceSnap, run->WorkingSnap, run->Context, run->ErrorMsg);
            run->ResultSourceImage = engine.ResultSourceImage();
        } catch (const std::exception& e) {
            // Cleared because the exception may come from fetching the source, after the result
            // was already set.
            run->ResultImage = nullptr;
            run->ErrorMsg = QString::fromUtf8(e.what());
        }
        // Reached after success and after a caught failure alike, since the callback is what
        // lowers FScriptRunning. The thread is detached, so the captured run and callback keep
        // themselves alive until it ends.
        RunOnUiSync([run, finish] { finish(*run); });
    }).detach();
}

}  // namespace

bool TForm1::ScriptRunning() const { return Work().FScriptRunning; }

// Null before the first opening and after the editor is destroyed, so callers test it.
TFormScriptEditor* TForm1::ScriptEditor() const { return gEditor.data(); }

void TForm1::ScriptButtonClick() { ShowScriptEditor(); }

void TForm1::ScriptMIClick() {
    if (QWidget* menu = findChild<QWidget*>(QStringLiteral("MenuContainer"))) menu->hide();
    ShowScriptEditor();
}

// Creation and wiring happen once; the later steps repeat at each opening, so a kept editor shows
// the present effect, texture and frame settings. Without a picture nothing opens.
void TForm1::ShowScriptEditor() {
    DebugLog(QStringLiteral("ShowScriptEditor: enter"));
    if (!Work().VAzImage) {
        DebugLog(QStringLiteral("ShowScriptEditor: VAzImage=nil -> exit"));
        return;
    }
    if (!gEditor) {
        DebugLog(QStringLiteral("ShowScriptEditor: creating TFormScriptEditor"));
        InstallScriptServices();
        gEditor = new TFormScriptEditor(this);
        DebugLog(QStringLiteral("ShowScriptEditor: form created"));
        gEditor->OnRunScript = [this](QObject* sender, const QString& text) { OnScriptEditorRun(sender, text); };
        gEditor->StateSource = [this] { return EditorState(*this); };
        gEditor->OnClosed = [this] { UnlinkScriptEditorWindow(); };
        TFormScriptEditor::ConfirmOverwriteFn = [](const QString& path) { return ConfirmOverwrite(path); };
        if (GetCurrentLanguage() != u"en") {
            DebugLog(QStringLiteral("ShowScriptEditor: TranslateComponent"));
            TranslateComponent(gEditor);
        }
    }
    DebugLog(QStringLiteral("ShowScriptEditor: SetCurrentState"));
    gEditor->SetCurrentState();
    DebugLog(QStringLiteral("ShowScriptEditor: Show"));
    gEditor->show();
    DebugLog(QStringLiteral("ShowScriptEditor: FitTranslatedTexts"));
    // Fitting the texts is only cosmetic, so a failure is logged and the editor still opens.
    try {
        FitTranslatedTexts(gEditor);
        DebugLog(QStringLiteral("ShowScriptEditor: FitTranslatedTexts done"));
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("ShowScriptEditor.FitTranslatedTexts"), e);
    }
    DebugLog(QStringLiteral("ShowScriptEditor: UpdateScaleForCurrentMonitor"));
    // Centres the editor over the main window unless a run is under way, when it stays where it
    // is. With the main window at left 100 and 1000 wide, an editor 400 wide goes to 100 + (1000 -
    // 400) / 2 = 400.
    if (!gEditor->Running()) {
        const QRect m = frameGeometry(), e = gEditor->frameGeometry();
        gEditor->move(m.left() + (m.width() - e.width()) / 2, m.top() + (m.height() - e.height()) / 2);
    }
    DebugLog(QStringLiteral("ShowScriptEditor: positioned"));
    gEditor->raise();
    if (IsLightMode()) {
        DebugLog(QStringLiteral("ShowScriptEditor: ApplyThemeColors (light mode)"));
        try {
            gEditor->ApplyEditorTheme();
            DebugLog(QStringLiteral("ShowScriptEditor: ApplyThemeColors done"));
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("ShowScriptEditor.ApplyThemeColors"), e);
        }
    }
    DebugLog(QStringLiteral("ShowScriptEditor: LinkScriptEditorWindow"));
    // Linking comes after show because windowHandle is null until the native window exists.
    LinkScriptEditorWindow();
    DebugLog(QStringLiteral("ShowScriptEditor: done"));
}

void TForm1::LinkScriptEditorWindow() {
    if (!gEditor) return;
    // As a transient child, the editor is kept above the main window by the window system.
    if (QWindow* w = gEditor->windowHandle()) w->setTransientParent(windowHandle());
    gEditor->raise();
    gEditor->activateWindow();
}

void TForm1::UnlinkScriptEditorWindow() {
    if (!gEditor) return;
    if (QWindow* w = gEditor->windowHandle()) w->setTransientParent(nullptr);
}

// Hides the editor instead of destroying it, so the next ShowScriptEditor finds the same one and
// links it again.
void TForm1::CloseScriptEditorForDialog() {
    if (!gEditor || !gEditor->isVisible()) return;
    UnlinkScriptEditorWindow();
    gEditor->hide();
}

void TForm1::OnScriptEditorRun(QObject*, const QString& text) { RunScriptOnCurrentImage(text); }

// The checks come before any change to the work state, so a refused request leaves the pictures
// and flags alone. Each refusal calls FinishRun with its reason.
void TForm1::RunScriptOnCurrentImage(const QString& text) {
    TWorkState& w = Work();
    if (!w.VAzImage || !w.VAzSourceImage || w.FScriptRunning) {
        // The editor went into its running state for this request: it must come out again.
        if (gEditor && gEditor->Running())
            gEditor->FinishRun(w.FScriptRunning ? QStringLiteral("Please wait for the current effect to finish.")
                                                : QStringLiteral("No image loaded"));
        return;
    }
    auto script = std::make_shared<std::vector<TScriptCommand>>();
    QStringList errors;
    if (!ParseScript(SplitScriptLines(text), *script, errors)) {
        // Only the first parse error is shown; value(0) gives an empty string if the list is
        // empty.
        if (gEditor) gEditor->FinishRun(errors.value(0));
        return;
    }
    // One run at a time: a full effect run (also a tool's render) or a brush stroke being applied
    // publishes over the pictures.
    if (IsEffectRunning() || FManualBrushApplying) {
        if (gEditor) gEditor->FinishRun(QStringLiteral("Please wait for the current effect to finish."));
        return;
    }
    auto run = std::make_shared<TScriptRun>();
    run->Script = std::move(script);
    run->Context = BuildContext();
    run->SourceSnap = w.VAzSourceImage;
    run->WorkingSnap = w.VAzImage;
    CenterImageInPaintBox();
    // Raised before the worker starts, so a second request is turned away by the test at the top.
    // FCancel is lowered with it, or a cancel left from earlier work would stop this run at once.
    w.FScriptRunning = true;
    w.FCancel = false;
    QPointer<TForm1> self(this);
    StartWorker(*this, run, [self](TScriptRun& r) {
        TWorkState& w = Work();
        // Lowered before the window is tested, so the flag does not stay raised when the window is
        // gone.
        w.FScriptRunning = false;
        if (!self || self->FDestroying) return;
        TForm1& f = *self;
        if (r.ResultImage) {
            // Must be worked out before the source is overwritten below; afterwards the comparison
            // would find the two equal.
            const bool sourceChanged = r.ResultSourceImage && r.ResultSourceImage != w.VAzSourceImage;
            w.VAzImage = r.ResultImage;
            if (r.ResultSourceImage) w.VAzSourceImage = r.ResultSourceImage;
            // Saved once both pictures are in place, so a single undo step covers the whole
            // script.
            if (f.FHistory) f.FHistory->Save(w.VAzImage, w.VAzSourceImage);
            if (sourceChanged) f.SourceImageChanged();
            f.CenterImageInPaintBox();
            f.RedrawCanvas();
        } else if (r.WorkingSnap) {
            // Cancelled or failed: the picture of the start comes back in place of the last
            // working picture the run showed, which no undo step holds.
            w.VAzImage = r.WorkingSnap;
            f.RedrawCanvas();
        }
        if (gEditor && gEditor->isVisible()) gEditor->FinishRun(r.ErrorMsg);
        // The run object lives until the worker lets go of it, so the frame and texture pictures
        // are released here already.
        r.Context = TScriptContext{};
        f.HonorDeferredClose();
    });
}

void TForm1::RunScriptForBatch() { RunScriptForBatch(std::function<void(TEffectOutcome)>{}); }

// Like the run from the editor, but it adds no history step, writes no editor message and reports
// through done. On failure it leaves the pictures as they are. When the window is being destroyed,
// done is not called.
void TForm1::RunScriptForBatch(std::function<void(TEffectOutcome)> done) {
    TWorkState& w = Work();
    if (!w.VAzImage || !w.VAzSourceImage || w.FScriptRunning || !FBatchScript) {
        // Queued even for an immediate refusal, so the caller never gets its callback from inside
        // its own call.
        if (done) QueueOnUi([done] { done(TEffectOutcome::Failed); });
        return;
    }
    auto run = std::make_shared<TScriptRun>();
    run->Batch = true;
    run->Script = FBatchScript;
    run->Context = BuildContext();
    run->SourceSnap = w.VAzSourceImage;
    run->WorkingSnap = w.VAzImage;
    w.FScriptRunning = true;
    w.FCancel = false;
    QPointer<TForm1> self(this);
    StartWorker(*this, run, [self, done](TScriptRun& r) {
        TWorkState& w = Work();
        w.FScriptRunning = false;
        if (!self || self->FDestroying) return;
        if (r.ResultImage) {
            const bool sourceChanged = r.ResultSourceImage && r.ResultSourceImage != w.VAzSourceImage;
            w.VAzImage = r.ResultImage;
            if (r.ResultSourceImage) w.VAzSourceImage = r.ResultSourceImage;
            // During a batch the source change is not announced to the window; outside one it is.
            if (sourceChanged && !w.FBatchRunning) self->SourceImageChanged();
        }
        r.Context = TScriptContext{};
        // A run without a picture failed, or was cancelled: nothing of it is saved.
        const TEffectOutcome outcome = r.ResultImage ? TEffectOutcome::Ok
                                       : w.FCancel   ? TEffectOutcome::Cancelled
                                                     : TEffectOutcome::Failed;
        // The outcome is fixed before queueing because the next run lowers FCancel. A finished
        // picture counts as Ok even if a cancel came in late.
        if (done) QueueOnUi([done, outcome] { done(outcome); });
        self->HonorDeferredClose();
    });
}
