#pragma once
// The manual-brush overlay: lies over the main canvas, follows its zoom and pan, shows the stroke
// being painted and the brush cursor, and hands every finished stroke to the main window. A small
// floating panel carries Size, Softness, Opacity, the "Smart eraser" switch and a close button.
// The painting itself is editing/U_ManualBrush's model; this widget feeds it pointer input.
#include "editing/U_ManualBrush.h"
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class TCanvasView;

class TFrameManualBrush : public QWidget {
    Q_OBJECT
public:
    // Lies over canvas as its child, covering it.
    explicit TFrameManualBrush(TCanvasView* canvas);
    ~TFrameManualBrush() override;

    // Tests replace these: the milliseconds clock of the Ctrl-to-pan rule and the physical state
    // of the keyboard modifiers that the cursor timer polls.
    static std::function<qint64()> NowMsFn;
    static std::function<Qt::KeyboardModifiers()> ModifiersFn;

    // The finished stroke (the main window applies it) and the close button (queued).
    std::function<void(TFrameManualBrush*)> OnStroke;
    std::function<void()> OnCloseRequest;
    // The picture painted on (the main window's displayed picture).
    std::function<gfx::ImagePtr()> Picture;

    // The panel position (x or y above 0 keeps it) and the slider values; a new empty mask.
    void Initialize(QPointF controlsPos, float size, float softness, float opacity);
    void ResetMask();
    gfx::ImagePtr GetMaskImage() const { return model_.FrozenMask(); }
    QRectF GetMaskBounds() const;
    bool IsApplying() const { return applying_; }
    bool SmartEraser() const { return model_.Eraser; }
    void SetSmartEraser(bool on);
    float BrushSize() const { return model_.BrushSize; }
    float BrushSoftness() const { return model_.Softness; }
    float BrushOpacity() const;
    QPointF ControlsPanelPos() const { return controlsPos_; }
    void RepositionControls();
    // Follows the canvas after its zoom, pan or size changed.
    void UpdatePan();
    void StopCursorTimer();

    // The picture's rectangle in this widget's coordinates.
    QRectF ImageRectInCanvas() const;
    const TBrushStrokeModel& Model() const { return model_; }
    bool IsDrawing() const { return drawing_; }
    bool IsCtrlPanning() const { return ctrlPanning_; }
    QFrame* Panel() const { return panel_; }
    QSlider* SizeSlider() const { return size_; }
    QSlider* SoftnessSlider() const { return softness_; }
    QSlider* OpacitySlider() const { return opacity_; }
    QAbstractButton* EraserSwitch() const { return eraser_; }
    QPushButton* CloseButton() const { return close_; }
    // Polls the Ctrl key once (the cursor timer's step).
    void CursorTimerTimer();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void SyncWithMainView();
    void Invalidate(const QRectF& r);
    // A stroke that started less than 300 ms ago becomes a Ctrl pan; true when it did.
    bool CtrlPanTakeover(QPointF p);
    void CommitStroke();
    void EndCtrlPan();
    void SlidersChanged();

    TCanvasView* canvas_;
    TBrushStrokeModel model_;
    QFrame* panel_ = nullptr;
    QSlider *size_ = nullptr, *softness_ = nullptr, *opacity_ = nullptr;
    QLabel *softnessLabel_ = nullptr, *opacityLabel_ = nullptr;
    QAbstractButton* eraser_ = nullptr;
    QPushButton* close_ = nullptr;
    QTimer* cursorTimer_ = nullptr;
    QPointF controlsPos_;
    bool applying_ = false, drawing_ = false, ctrlPanning_ = false, ctrlHeld_ = false, inside_ = false;
    bool panelDragging_ = false;
    QPointF panelDragStart_, panelDragMouse_;
    QPointF ctrlPanLast_, mouse_;
    qint64 strokeStart_ = 0;
};
