// The canvas and its view of the displayed picture.
#include "app/Unit1.h"
#include "app/U_Canvas.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_PreviewPanel.h"
#include "app/U_Timer.h"
#include "core/U_WorkState.h"
#include <QLabel>

namespace {

void ShowZoom(TForm1& f, const canvas::TCanvasController& c) {
    if (auto* label = f.findChild<QLabel*>(QStringLiteral("ZoomLabel"))) label->setText(c.ZoomLabelText());
}

// The canvas shows the working state's pictures before any layout is computed for them (the
// layout reads the picture size from the canvas), and every view change reaches the working
// state and the tool bar's zoom label.
canvas::TCanvasController& BindCanvas(TForm1& f) {
    canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    f.SkPaintBox1->SetPictures(Work().VAzImage, Work().VAzSourceImage);
    f.SkPaintBox1->EffectRunning = [&f] { return f.IsEffectRunning(); };
    c.ViewChanged = [&f, &c] {
        Work().FZoomFactor = c.FZoomFactor;
        Work().FPanOffset = c.FPanOffset;
        ShowZoom(f, c);
    };
    return c;
}

}  // namespace

void TForm1::RedrawCanvas() {
    canvas::TCanvasController& c = SkPaintBox1->Controller();
    const gfx::ImagePtr& img = Work().VAzImage;
    const bool newSize = img && (img->width() != c.FLayoutImgW || img->height() != c.FLayoutImgH);
    BindCanvas(*this);
    // A picture no command has laid out (a tool's result of another size) starts fitted.
    if (newSize) CalculateBestFitAndCenter();
    ShowZoom(*this, c);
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

void TForm1::CalculateBestFitAndCenter() { BindCanvas(*this).CalculateBestFitAndCenter(); }

void TForm1::FullSizeAndCenter() { BindCanvas(*this).FullSizeAndCenter(); }

void TForm1::CenterImageInPaintBox() {
    canvas::TCanvasController& c = BindCanvas(*this);
    c.CenterImageInPaintBox();
    c.UpdateDivider();
    c.ViewChanged();
}

void TForm1::SourceImageChanged() { TEffectPanel::Of(*this).SourceImageChanged(); }

void TForm1::ZoomIn() { SkPaintBox1->Controller().ZoomIn(); }

void TForm1::ZoomOut() { SkPaintBox1->Controller().ZoomOut(); }

void TForm1::SplitViewMIClick() {
    if (!Work().VAzImage) return;
    SkPaintBox1->SetSplitView(!SkPaintBox1->SplitView());
}
