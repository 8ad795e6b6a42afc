#pragma once
// The combine panel of the overlay: a second picture laid over the shown one in one of four modes
// with an amount, previewed (zoom, pan, the base while a button or Space is held) and applied as
// one history step. The composition is app/doc/U_CombineImages; the preview uses reduced copies,
// or, zoomed in, the visible part at full size, and Apply composes the full picture once.
#include "app/U_GalleryFrame.h"
#include "app/doc/U_CombineImages.h"
#include <QPointF>
#include <QRect>

class QComboBox;
class QSlider;
class TTimer;

class TFrame4 : public TGalleryFrame {
    Q_OBJECT
public:
    explicit TFrame4(TForm1* owner);
    void SetImages(const gfx::ImagePtr& ABaseImage, const gfx::ImagePtr& ABlendImage, int blendVectStamp = 0);

    // Mode list and amount.
    void ComboBox1Change();
    void TrackBar1Tracking();
    void TrackBar1Change();
    void Timer1Timer();
    void TakeAmount();
    void UpdatePreview();
    // The full-size result of the current mode and amount; null when it cannot be made.
    gfx::ImagePtr RenderCombined() const;
    void Button1Click();  // Apply
    void Button2Click();  // Cancel
    void Confirm() override { Button1Click(); }
    void Cancel() override { Button2Click(); }

    // Preview view (picture pixels of the full result; zoom 1 shows them 1:1).
    void ZoomAt(double factor, QPointF at);
    void PanBy(QPointF d);
    void SetShowingSource(bool on);
    void DrawPreview(class QPainter& p, QRectF box, double dpr);

    QWidget* SkPaintBox1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;  // "Apply"
    QPushButton* Button2 = nullptr;  // "Cancel"
    TTimer* Timer1 = nullptr;

    gfx::ImagePtr FBaseImage, FBlendImage;
    gfx::ImagePtr FPreviewImage;  // composed from the reduced copies
    QRect FResultContent;
    float FBlendAmount = 0.5f;
    combine::TCombineMode FMode = combine::TCombineMode::Normal;
    float FZoomFactor = 1;
    QPointF FPanOffset;
    bool FIsPanning = false;
    QPointF FLastMousePos;
    bool FShowingSource = false;
    int FBlendVectStamp = 0;
    const combine::TCombineLayout& Layout() const { return FLayout; }
    const combine::TPreviewCopies& Copies() const { return FCopies; }
    // Compositions made for the preview so far (tests count them).
    int PreviewRenders = 0;

protected:
    void OnCellSelected(int) override {}
    bool eventFilter(QObject* obj, QEvent* ev) override;
    bool focusNextPrevChild(bool next) override;

private:
    const gfx::ImagePtr& RegionFor(const QRect& visible);
    combine::TCombineLayout FLayout;
    combine::TPreviewCopies FCopies;
    gfx::ImagePtr FRegionImage;  // a part at full size while zoomed in
    QRect FRegionRect;
    bool FApplied = false;
};
