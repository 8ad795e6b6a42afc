#pragma once
// The frame gallery: picks a picture frame from the repository's frame list (or the user's own
// picture), a plain margin's size and colour, previews the framed picture and hands the choice
// to the main window; or starts the painted brushstroke border instead.
#include "app/U_GalleryFrame.h"
#include "app/doc/U_GalleryRules.h"
#include "assets/U_repository.h"
#include "gfx/Image.h"
#include <QRectF>
#include <functional>

class QDoubleSpinBox;
class QTimer;

class TFrame3 : public TGalleryFrame {
    Q_OBJECT
public:
    // The frame is the gallery's; the receiver keeps its own reference.
    using TFrameSelectedEvent =
        std::function<void(TFrame3* sender, const gfx::ImagePtr& frame, int marginSize, uint32_t marginColour)>;
    // The painted brushstroke border (colour, border width, brush size); unset while the program
    // has no such renderer, and the button then says so.
    static std::function<void(uint32_t colour, int width, int brushSize)> AddBrushstrokesFrameFn;
    // Injectable choosers (tests replace them): a file (empty when cancelled), a colour.
    static std::function<QString(QWidget* parent, const QString& filter)> OpenFileFn;
    static std::function<bool(QWidget* parent, uint32_t& colour)> ChooseColourFn;

    explicit TFrame3(TForm1* owner);
    ~TFrame3() override;

    void LoadFrames(const TImageList& list);
    TFrameSelectedEvent OnFrameSelected;

    // Commands
    void Confirm() override;  // "Apply frame"
    void Cancel() override;   // "Cancel", the close button, Esc
    void ApplyBrushstrokeFrame();
    void LoadCustomFrame();

    double MarginSizeValue() const;
    uint32_t MarginColour() const { return FMarginColour; }
    void SetMarginColour(uint32_t c);
    QDoubleSpinBox* SizeBox() const { return NumberBox1; }
    QPushButton* ApplyButton() const { return Button1; }
    QRectF ApertureRect() const { return FApertureRect; }
    gfx::ImagePtr SelectedBitmap() const { return FSelectedBitmap; }
    int BorderlessIndex() const { return FBorderlessIndex; }
    QImage BorderlessThumb() const;
    QWidget* Preview() const { return pbPreviewFrame; }
    void UpdatePreview();

protected:
    void OnCellSelected(int index) override;

private:
    void StoreFrameSettings();
    QImage MakeBorderlessThumb() const;
    void UpdateColourSwatch();

    QDoubleSpinBox* NumberBox1 = nullptr;
    QPushButton* ComboColorBox1 = nullptr;
    QWidget* FPipette = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *BtnLoadCustom = nullptr, *BtnApplyBrushstrokeFrame = nullptr;
    QWidget* pbPreviewFrame = nullptr;
    QTimer* FPreviewTimer = nullptr;
    uint32_t FMarginColour = 0xFFFFFFFF;
    std::vector<gfx::ImagePtr> FRealBitmaps;  // full-size frame of each cell
    gfx::ImagePtr FSelectedBitmap;
    QRectF FApertureRect{0, 0, 1, 1};
    int FBorderlessIndex = -1;
};
