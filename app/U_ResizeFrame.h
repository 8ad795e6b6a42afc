#pragma once
// The resize panel of the overlay: width and height in pixels and in percent, with the aspect
// lock. It only reports OK with the new size or Cancel; the main window resizes and closes it.
#include "app/U_GalleryFrame.h"
#include "app/doc/U_ToolGeometry.h"
#include <functional>
#include <vector>

class QCheckBox;
class TTimer;

class TFrame2 : public TGalleryFrame {
    Q_OBJECT
public:
    explicit TFrame2(TForm1* owner);
    void SetInitialSize(int width, int height);
    void FocusPercentBox();

    std::function<void(TFrame2*, int newWidth, int newHeight)> OnConfirm;
    std::function<void(TFrame2*)> OnCancel;

    QDoubleSpinBox* NumberBox1 = nullptr;  // width in pixels
    QDoubleSpinBox* NumberBox2 = nullptr;  // height in pixels
    QDoubleSpinBox* NumberBox3 = nullptr;  // width in percent
    QDoubleSpinBox* NumberBox4 = nullptr;  // height in percent
    QCheckBox* chkLockAspectRatio = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* OKButton = nullptr;
    const tools::TResizeCalc& Calc() const { return calc_; }

    void Confirm() override;  // OK
    void Cancel() override;

protected:
    void OnCellSelected(int) override {}
    void keyPressEvent(QKeyEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    tools::TResizeCalc::TBox BoxKind(QObject* box) const;
    void Recalculate(QDoubleSpinBox* edited, double x);
    void WriteBoxes(QDoubleSpinBox* edited, bool clamped);
    void ApplyFocusedBoxText();
    QDoubleSpinBox* FocusedBox() const;
    tools::TResizeCalc calc_;
    bool FUpdating = false;
    TTimer* FTimer = nullptr;
    QDoubleSpinBox* FLastEditedBox = nullptr;
    std::vector<QWidget*> FTabControls;
};
