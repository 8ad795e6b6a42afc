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
#include "app/doc/U_GalleryRules.h"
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
    if ((needSource && !w.VAzSourceImage) || (needPicture && !w.VAzImage)) return false;
    return f.OverlayFrame() == nullptr;
}

}  // namespace

bool TForm1::ShowFrameGallery() {
    if (!MayOpenGallery(*this, true)) return false;
    CreateForm3();
    auto* g = new TFrame3(this);
    QPointer<TForm1> self(this);
    TFrame3::AddBrushstrokesFrameFn = [self](uint32_t colour, int width, int brush) {
        if (self) self->AddBrushstrokesFrame(colour, width, brush);
    };
    g->OnFrameSelected = [this](TFrame3*, const gfx::ImagePtr& frame, int margin, uint32_t colour) {
        DebugLog(QStringLiteral("Frame.Apply: selection accepted"));
        CreateForm3()->Frame = frame;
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
    g->OnTruchetSelected = [this](TFrameTruchetSelector*, const TTruchetTileSet&) {
        UpdatePreviewTimer->SetEnabled(true);
    };
    ShowOverlay(g);
    FitTranslatedTexts(g);
    g->ApplyButton()->setFocus();
    return true;
}

void TForm1::ApplySelectedFrame(int marginSize, uint32_t marginColour) {
    TWorkState& w = Work();
    const gfx::ImagePtr frame = Form3 ? Form3->Frame : nullptr;
    const gfx::ImagePtr display = w.VAzImage, source = w.VAzSourceImage;
    if (!frame || !display || !source) return;
    if (IsEffectRunning() || ScriptRunning()) {
        ShowMessage(UiText("Please wait for the current effect to finish."));
        return;
    }
    w.FCurrentEffectNumber = 901;
    ++w.FBackgroundWorkers;
    const QRectF aperture = gallery::ComputeApertureRect(frame);
    QPointer<TForm1> self(this);
    std::thread([self, frame, display, source, aperture, marginSize, marginColour] {
        gfx::ImagePtr d, s;
        QString error;
        try {
            d = gallery::ComposeFramedPicture(display, frame, aperture, marginSize, marginColour);
            s = source == display ? d : gallery::ComposeFramedPicture(source, frame, aperture, marginSize, marginColour);
            if (!d || !s) throw std::runtime_error("the framed picture is too large for available memory");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QueueOnUi([self, d, s, error] {
            TWorkState& w = Work();
            w.FCurrentEffectNumber = -1;
            if (!self) {
                --w.FBackgroundWorkers;
                return;
            }
            if (!error.isEmpty()) {
                self->ShowMessage(UiText("Could not apply the frame.") + QStringLiteral(" ") + error);
            } else {
                w.VAzImage = d;
                w.VAzSourceImage = s;
                if (self->FHistory) self->FHistory->Save(w.VAzImage, w.VAzSourceImage);
                self->CalculateBestFitAndCenter();
                self->RedrawCanvas();
                self->RequestEffectPreview();
            }
            self->EndBackgroundWorker();
        });
    }).detach();
}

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
        if (shown && source) {
            // At most one report per 100 ms; the first always passes.
            QElapsedTimer clock;
            std::mutex mu;
            auto throttled = [&](int v) {
                std::lock_guard<std::mutex> lock(mu);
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
            self->EndBackgroundWorker();
        });
    }).detach();
}

void TForm1::ApplySelectedTexture(const gfx::ImagePtr& texture, int strength, float scale) {
    TWorkState& w = Work();
    if (!w.VAzSourceImage || !w.VAzImage || !texture) return;
    gfx::ImagePtr pic = w.VAzImage;
    ApplyCustomTexture(pic, texture, strength, scale);
    w.VAzImage = pic;
    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
    RedrawCanvas();
}
