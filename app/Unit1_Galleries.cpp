// The galleries of the overlay layer: opening the frame and texture galleries and the table
// library, and applying what they hand back.
#include "app/Unit1.h"

#include "app/U_EffectPanelUI.h"
#include "app/U_FrameSelector.h"
#include "app/U_LUTSelector.h"
#include "app/U_TextureSelector.h"
#include "app/U_TruchetSelector.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/doc/U_FrameTool.h"
#include "app/doc/U_GalleryRules.h"
#include "app/U_Canvas.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectSeed.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_BrushstrokesFrame.h"
#include "effects/photo/U_CustomTexture.h"
#include <QElapsedTimer>
#include <QPushButton>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// The common refusals: a running effect would publish over what the gallery does; without a
// picture there is nothing to work on (unless the gallery needs none); one overlay at a time.
bool MayOpenGallery(TForm1& f, bool needSource, bool needPicture = true) {
    TWorkState& w = Work();
    if (f.IsEffectRunning() || f.ScriptRunning()) {
        f.ShowMessage(UiText("Please wait for the current effect to finish."));
        return false;
    }
    // These two refusals are silent, unlike the one above. A gallery that passes false for both
    // flags, as the Truchet one does, also opens without a picture.
    if ((needSource && !w.VAzSourceImage) || (needPicture && !w.VAzImage)) return false;
    return f.OverlayFrame() == nullptr;
}

}  // namespace

// The gallery reports back in two ways: a picked frame picture goes through OnFrameSelected to
// ApplySelectedFrame, a painted frame through AddBrushstrokesFrameFn to AddBrushstrokesFrame.
bool TForm1::ShowFrameGallery() {
    if (!MayOpenGallery(*this, true)) return false;
    CreateForm3();
    auto* g = new TFrame3(this);
    QPointer<TForm1> self(this);
    // This callback is a static member of TFrame3 and stays set after the gallery is gone, so it
    // tests a QPointer to the window where the handler below can use a plain this.
    TFrame3::AddBrushstrokesFrameFn = [self](uint32_t colour, int width, int brush) {
        if (self) self->AddBrushstrokesFrame(colour, width, brush);
    };
    g->OnFrameSelected = [this](TFrame3*, const gfx::ImagePtr& frame, int margin, uint32_t colour) {
        DebugLog(QStringLiteral("Frame.Apply: selection accepted"));
        // The frame picture is not an argument of ApplySelectedFrame, which reads it back from
        // Form3, so it has to be stored before that call.
        CreateForm3()->Frame() = frame;
        ApplySelectedFrame(margin, colour);
    };
    ShowOverlay(g);
    FitTranslatedTexts(g);
    g->ApplyButton()->setFocus();
    return true;
}

bool TForm1::ShowTextureGallery() {
    if (!MayOpenGallery(*this, true)) return false;
    auto* g = new TFrameTextureSelector(this);
    g->OnTextureSelected = [this](TFrameTextureSelector*, const gfx::ImagePtr& tex, int strength, float scale) {
        ApplySelectedTexture(tex, strength, scale);
    };
    g->LoadTextures(CreateForm3()->TextureList);
    ShowOverlay(g);
    FitTranslatedTexts(g);
    g->ApplyButton()->setFocus();
    return true;
}

// Only the displayed picture is required here. The gallery starts from the table the work state
// holds now, and the choice goes to the effect panel, not to the picture directly.
bool TForm1::ShowLUTLibrary() {
    if (!MayOpenGallery(*this, false)) return false;
    TWorkState& w = Work();
    auto* g = new TFrameLUTSelector(this);
    g->OnLUTApplied = [this](TFrameLUTSelector*, const QString& name, const QByteArray& data, const QString& path) {
        TEffectPanel::Of(*this).OnLUTApplied(name, data, path);
    };
    g->Initialize(w.FLUTName, w.FLUTData, w.FLUTFilePath);
    ShowOverlay(g);
    FitTranslatedTexts(g);
    g->ApplyButton()->setFocus();
    return true;
}

bool TForm1::ShowTruchetGallery() {
    if (!MayOpenGallery(*this, false, false)) return false;
    auto* g = new TFrameTruchetSelector(this);
    // The handler does not use the tile set it is given; it only enables the preview timer.
    g->OnTruchetSelected = [this](TFrameTruchetSelector*, const TTruchetTileSet&) {
        UpdatePreviewTimer->SetEnabled(true);
    };
    ShowOverlay(g);
    FitTranslatedTexts(g);
    g->ApplyButton()->setFocus();
    return true;
}

// Puts the chosen frame on the displayed picture and on the source. The pixel work runs on a
// detached thread, the result is published on the UI thread, and a last queued step gives back the
// effect number and the worker count.
void TForm1::ApplySelectedFrame(int marginSize, uint32_t marginColour) {
    TWorkState& w = Work();
    const gfx::ImagePtr frame = Form3 ? Form3->Frame() : nullptr;
    // The thread works on these copies of the pointers, so it keeps its own pair even if the work
    // state is given other pictures meanwhile.
    const gfx::ImagePtr display = w.VAzImage, source = w.VAzSourceImage;
    if (!frame || frame->width() < 1 || frame->height() < 1 || !display || !source) return;
    // MayOpenGallery made this test when the gallery opened, but a run may have begun between then
    // and the choice.
    if (IsEffectRunning() || ScriptRunning()) {
        ShowMessage(UiText("Please wait for the current effect to finish."));
        return;
    }
    // Widgets may be read on the UI thread only, so the size is measured here and the worker gets
    // just the number.
    const int previewLongEdge = canvas::WorkPreviewMaxSide(SkPaintBox1->size());
    DebugLog(QStringLiteral("Frame.Apply: capturing raster"));
    // Tested before the effect number and the counter are taken, so this way out has nothing to
    // give back.
    if (!frame->pixels()) {
        const QString why = Translate(TrText("Could not read the selected frame pixels."));
        DebugLog(QStringLiteral("!! EXCEPTION in Frame.Apply.Capture: runtime_error: ") + why);
        ShowMessage(UiText("Could not apply the frame.") + QStringLiteral(" ") + why);
        return;
    }
    DebugLogFmt("Frame.Apply: captured frame=%dx%d image=%dx%d source=%dx%d margin=%d", frame->width(),
                frame->height(), display->width(), display->height(), source->width(), source->height(), marginSize);
    // Other runs and the window's close wait while the number is 901 and the worker is counted.
    w.FCurrentEffectNumber = 901;
    ++w.FBackgroundWorkers;
    QPointer<TForm1> self(this);
    // The worker itself must not use the window: self is tested and followed only inside the steps
    // handed to the UI thread.
    std::thread([self, frame, display, source, marginSize, marginColour, previewLongEdge] {
        frametool::TFramedPair framed;
        QString error;
        try {
            // The scaler is passed in so that the reduced copies for the canvas are also made on
            // this thread, to the edge length measured above.
            framed = frametool::FramePair(display, source, frame, marginSize, marginColour,
                                          [previewLongEdge](const gfx::ImagePtr& img) {
                                              return canvas::DownscaleToMaxSide(img, previewLongEdge);
                                          });
            DebugLog(QStringLiteral("Frame.Apply: waiting to publish"));
            RunOnUiSync([self, framed, previewLongEdge] {
                // The window may have gone or be closing by now. Both pictures are replaced or
                // neither, as display and source must stay a matching pair.
                if (!self || self->FDestroying || !framed.Display || !framed.Source) return;
                DebugLog(QStringLiteral("Frame.Apply: publishing"));
                TWorkState& w = Work();
                w.VAzImage = framed.Display;
                w.VAzSourceImage = framed.Source;
                // The display copies are made already: the canvas need not reduce the new pair again.
                canvas::TViewWorkers& v = self->SkPaintBox1->Workers();
                v.FZoomPreviewImage = framed.PreviewDisplay;
                // Each reduced copy is stored with the id of the full picture it was made from.
                // Copies, ids and edge length describe one pair and have to change together.
                v.FZoomPreviewImageOwner = framed.Display->uniqueId();
                v.FZoomPreviewSource = framed.PreviewSource;
                v.FZoomPreviewSourceOwner = framed.Source->uniqueId();
                v.FZoomPreviewLongEdge = previewLongEdge;
                if (self->FHistory) self->FHistory->Save(w.VAzImage, w.VAzSourceImage);
                self->RedrawCanvas();
                self->CalculateBestFitAndCenter();
                self->SourceImageChanged();
                DebugLog(QStringLiteral("Frame.Apply: complete"));
            });
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            DebugLog(QStringLiteral("!! EXCEPTION in Frame.Apply.Worker: runtime_error: ") + error);
            RunOnUiSync([self, error] {
                if (self && !self->FDestroying)
                    self->ShowMessage(UiText("Could not apply the frame.") + QStringLiteral(" ") + Translate(error));
            });
        }
        // Reached after success and after a caught exception alike. The number is reset only while
        // it is still 901, so another run's number is not cleared.
        QueueOnUi([self] {
            TWorkState& w = Work();
            if (w.FCurrentEffectNumber == 901) w.FCurrentEffectNumber = -1;
            // With the window gone there is no EndBackgroundWorker to call, so the counter is
            // lowered directly, but not below zero.
            if (self) self->EndBackgroundWorker();
            else if (w.FBackgroundWorkers > 0) --w.FBackgroundWorkers;
        });
    }).detach();
}

// Paints a frame on both pictures on a detached thread, as ApplySelectedFrame does under its own
// number. Here a single queued step at the end publishes the result, reports an error and releases
// the run.
void TForm1::AddBrushstrokesFrame(uint32_t colour, int borderWidth, int brushSize) {
    TWorkState& w = Work();
    // The number marks the run; taking it over a running effect would let that run's end release it.
    if (IsEffectRunning() || ScriptRunning()) {
        ShowMessage(UiText("Please wait for the current effect to finish."));
        return;
    }
    w.FCurrentEffectNumber = 900;
    ++w.FBackgroundWorkers;
    QPointer<TForm1> self(this);
    // The seed is drawn before the thread starts, and the worker builds its own generator from it,
    // so the shared random source is not used from the thread.
    const uint32_t seed = NextSharedRandom();
    const gfx::ImagePtr shown = w.VAzImage, source = w.VAzSourceImage;
    const gfx::ImagePtr atlas = Form3 ? Form3->TemplateMatchingBrushes : nullptr;
    std::thread([self, colour, borderWidth, brushSize, seed, shown, source, atlas] {
        auto progress = [self](int v) {
            QueueOnUi([self, v] {
                if (self) self->UpdateProgressBar(v);
            });
        };
        progress(0);
        TFramedPictures framed;
        QString error;
        // Without both pictures nothing is painted and framed stays empty, yet the step below
        // still runs and releases the number and the counter.
        if (shown && source) {
            // At most one report per 100 ms; the first always passes.
            QElapsedTimer clock;
            std::mutex mu;
            auto throttled = [&](int v) {
                std::lock_guard<std::mutex> lock(mu);
                // The clock is invalid until the first report starts it. Reports at 0, 60, 100 and
                // 130 ms let 0 and 130 through, since exactly 100 is still held back. The lock
                // covers test and restart, so two threads cannot both pass on one interval.
                if (clock.isValid() && clock.elapsed() <= 100) return;
                clock.start();
                progress(v);
            };
            try {
                TRandom rng(seed);
                framed = FrameShownAndSource(shown, source, atlas, colour, borderWidth, brushSize, rng, throttled);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }
        QueueOnUi([self, framed, error] {
            TWorkState& w = Work();
            if (w.FCurrentEffectNumber == 900) w.FCurrentEffectNumber = -1;
            if (!self) {
                // Without a window the result is dropped and only the count is put right.
                --w.FBackgroundWorkers;
                return;
            }
            self->UpdateProgressBar(101);
            if (!error.isEmpty()) {
                DebugLog(QStringLiteral("!! EXCEPTION in Frame.Brushstrokes: ") + error);
                self->ShowMessage(UiText("Could not apply the frame.") + QStringLiteral(" ") + error);
            } else if (framed.Display && framed.Source) {
                w.VAzImage = framed.Display;
                w.VAzSourceImage = framed.Source;
                self->CalculateBestFitAndCenter();
                self->RedrawCanvas();
                if (self->FHistory) self->FHistory->Save(w.VAzImage, w.VAzSourceImage);
                self->RequestEffectPreview();
            }
            // This comes last because the worker counts as running until its result is in place.
            self->EndBackgroundWorker();
        });
    }).detach();
}

// Runs directly in the calling thread and replaces only the displayed picture; the source goes
// into the history as it was.
void TForm1::ApplySelectedTexture(const gfx::ImagePtr& texture, int strength, float scale) {
    TWorkState& w = Work();
    if (!w.VAzSourceImage || !w.VAzImage || !texture) return;
    // The call works on a local pointer, so the work state is given the new picture only once
    // ApplyCustomTexture has returned.
    gfx::ImagePtr pic = w.VAzImage;
    ApplyCustomTexture(pic, texture, strength, scale);
    w.VAzImage = pic;
    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
    RedrawCanvas();
}
