// The canvas and its view of the displayed picture.
#include "app/Unit1.h"
#include "app/U_Canvas.h"
#include "app/U_PreviewPanel.h"
#include "app/U_Timer.h"
#include "core/U_WorkState.h"
#include <QLabel>

namespace {

// The working state mirrors the canvas view for the engine side.
void PublishView(canvas::TCanvasController& c) {
    Work().FZoomFactor = c.FZoomFactor;
    Work().FPanOffset = c.FPanOffset;
}

}  // namespace

void TForm1::RedrawCanvas() {
    canvas::TCanvasController& c = SkPaintBox1->Controller();
    const gfx::ImagePtr& img = Work().VAzImage;
    const bool newSize = img && (img->width() != c.FLayoutImgW || img->height() != c.FLayoutImgH);
    SkPaintBox1->SetPictures(img, Work().VAzSourceImage);
    SkPaintBox1->EffectRunning = [this] { return IsEffectRunning(); };
    c.ViewChanged = [&c] { PublishView(c); };
    // A picture not laid out yet (just opened or resized) starts fitted.
    if (newSize) CalculateBestFitAndCenter();
    if (!img && SkPaintBox1->SplitView()) SkPaintBox1->SetSplitView(false);
    DropZoneRect->setVisible(!img);
    WirePreviewPanel();
}

void TForm1::WirePreviewPanel() {
    if (!Image1 || Image1->PreviewDebounceTimer->OnTimer) return;
    Image1->SetPreviewTimerEnabled = [this](bool on) { UpdatePreviewTimer->SetEnabled(on); };
    Image1->PreviewTimerRunning = [this] { return UpdatePreviewTimer->Enabled(); };
    Image1->ProgressPercent = [] { return Work().ProgressPercent.load(); };
    Image1->PercentBounds = [this] { return QRectF(PreviewPC->geometry()); };
    Image1->PreviewDebounceTimer->OnTimer = [this] {
        Image1->PreviewDebounceTimer->SetEnabled(false);
        if (FManualBrushApplying || !Work().VAzImage || Work().SelectedEffectNumber < 0) return;
        ++Work().FPreviewGeneration;
        UpdatePreviewTimer->SetEnabled(true);
    };
}

void TForm1::DisplayedImageChanged() { RedrawCanvas(); }

void TForm1::CalculateBestFitAndCenter() { SkPaintBox1->Controller().CalculateBestFitAndCenter(); }

void TForm1::FullSizeAndCenter() { SkPaintBox1->Controller().FullSizeAndCenter(); }

void TForm1::ZoomIn() { SkPaintBox1->Controller().ZoomIn(); }

void TForm1::ZoomOut() { SkPaintBox1->Controller().ZoomOut(); }

void TForm1::SplitViewMIClick() {
    if (!Work().VAzImage) return;
    SkPaintBox1->SetSplitView(!SkPaintBox1->SplitView());
}
