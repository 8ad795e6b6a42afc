#pragma once
// The texture gallery: picks a paper or canvas texture from the repository's texture list (or the
// user's own picture), its strength and scale, and shows the result live on a pannable, zoomable
// preview of the current picture; the main window applies the choice.
#include "app/U_GalleryFrame.h"
#include "app/doc/U_GalleryRules.h"
#include "assets/U_repository.h"
#include "effects/photo/U_CustomTexture.h"
#include <functional>

class QDoubleSpinBox;
class QTimer;

class TFrameTextureSelector : public TGalleryFrame {
    Q_OBJECT
public:
    using TTextureSelectedEvent =
        std::function<void(TFrameTextureSelector* sender, const gfx::ImagePtr& texture, int strength, float scale)>;
    static std::function<QString(QWidget* parent, const QString& filter)> OpenFileFn;

    explicit TFrameTextureSelector(TForm1* owner);

    void LoadTextures(const TImageList& list);
    TTextureSelectedEvent OnTextureSelected;

    void Confirm() override;  // "Apply texture"
    void Cancel() override;
    void LoadCustomTexture();

    double StrengthValue() const;
    double ScaleValue() const;
    QDoubleSpinBox* StrengthBox() const { return NumberBoxStrength; }
    QDoubleSpinBox* ScaleBox() const { return NumberBoxScale; }
    QPushButton* ApplyButton() const { return Button1; }
    QWidget* Preview() const { return pbPreviewTexture; }
    gfx::ImagePtr SelectedBitmap() const { return FSelectedBitmap; }

    // Preview state (screen pixels per picture pixel, pan of the picture's corner).
    float FPreviewZoom = 1;
    float FPanOffsetX = 0, FPanOffsetY = 0;
    bool FFirstDraw = true;
    // The textured visible part as the preview draws it (null when nothing is textured).
    gfx::ImagePtr RenderPreviewCrop(gallery::TPreviewView* view = nullptr);
    const TTextureOverlay& Overlay() const { return FOverlay; }
    void Wheel(int delta, bool ctrl);

protected:
    void OnCellSelected(int index) override;

private:
    void StoreTextureSettings();
    QDoubleSpinBox *NumberBoxScale = nullptr, *NumberBoxStrength = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *BtnLoadCustom = nullptr;
    QWidget* pbPreviewTexture = nullptr;
    QTimer* FPreviewTimer = nullptr;
    std::vector<gfx::ImagePtr> FBitmaps;
    gfx::ImagePtr FSelectedBitmap;
    TTextureOverlay FOverlay;  // grey table of the selected texture
};
