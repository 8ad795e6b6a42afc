#pragma once
// The text and watermark tool's window state: the floating "Add text/watermark" window with its
// controls, the two overlays' content and interaction, and their canvas drawing and pointer and
// arrow-key handling. The arithmetic is app/doc/U_TextTool.
#include "app/doc/U_TextTool.h"
#include <QObject>
#include <QPointer>
#include <functional>

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QLineEdit;
class QListWidget;
class QMouseEvent;
class QPainter;
class QPushButton;
class TForm1;

class TTextToolUI : public QObject {
    Q_OBJECT
public:
    static TTextToolUI& Of(TForm1& form);
    explicit TTextToolUI(TForm1& form);

    // Injectable choosers (tests replace them): a watermark file ("" when cancelled) and a colour
    // (false when cancelled).
    static std::function<QString(QWidget* parent, const QString& title, const QString& filter)> OpenWatermarkFn;
    static std::function<bool(QWidget* parent, uint32_t& colour)> PickColorFn;

    // ---- Window ----
    QFrame* TextWindow = nullptr;
    QLineEdit* TextToolEdit = nullptr;
    QListWidget* FontListBox = nullptr;
    QDoubleSpinBox* NumberBox1 = nullptr;
    QPushButton *SmallerLabel = nullptr, *BiggerLabel = nullptr;
    QPushButton *Bold = nullptr, *Italic = nullptr, *FontColor = nullptr;
    QWidget* FTextPipette = nullptr;
    QCheckBox* ShadowCheckBox = nullptr;
    QPushButton *LoadWatermarkBtn = nullptr, *CancelTextButton = nullptr, *ApplyTextButton = nullptr;
    QPushButton* TextCloseBtn = nullptr;
    bool WindowShown() const;
    void ShowWindow();
    void HideWindow();
    void PopulateFontListBox();

    // ---- Overlays ----
    bool FTextToolActive = false;
    texttool::TTextState Text;
    bool FWmActive = false;
    texttool::TWatermarkState Wm;
    texttool::TRememberedWatermark WmLast;
    bool FKeyMoveWm = false, FOverlayKeys = false;
    QPointer<QWidget> FOverlayKeysFocus;
    bool HasText() const { return FTextToolActive && !Text.Text.isEmpty(); }
    bool HasWatermark() const { return FWmActive && Wm.Image; }
    void ActivateTextTool();
    void DeleteText();
    void DeleteWatermark();
    void RememberWatermark();
    bool RestoreWatermark();
    void LoadWatermarkBtnClick();
    // The file through the program's decoder chain and size limits; false (and says why) when not.
    bool LoadWatermarkFile(const QString& path);
    gfx::ImagePtr WatermarkForWidth(int drawW);

    // Canvas geometry (paint-box units).
    QRectF TextScreenRect() const;
    QRectF WatermarkScreenRect() const;
    QRectF Viewport() const;
    double Zoom() const;
    QPointF ToPicture(QPointF canvas) const;
    QPointF ToCanvas(QPointF picture) const;

    // Pointer rules; true when the overlays took the event.
    bool Press(QMouseEvent* e, QPointF p);
    bool Move(QMouseEvent* e, QPointF p);
    bool Release(QMouseEvent* e, QPointF p);
    bool DoubleClick(QPointF p);
    void Draw(QPainter& p);
    void OverlayPicked(bool watermark);
    bool NudgeOverlay(int key, bool fast);

    // Interaction state.
    bool FTextDragging = false, FTextRotating = false, FTextAlphaDragging = false, FTextResizing = false;
    bool FWmDragging = false, FWmRotating = false, FWmAlphaDragging = false, FWmResizing = false;
    QPointF FTextDragOffset, FWmDragOffset, FStartMousePos;
    float FRotStartAngle = 0;
    double FRotStartPtr = 0;
    texttool::TTextResize FTextResize;
    texttool::TWmResize FWmResize;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void BuildWindow();
    void SyncFontStyle();
    void Redraw();
    TForm1& f_;
    gfx::ImagePtr FWmScaled, FWmScaledSrc;
    int FWmScaledW = 0;
    QPoint FDragStart;
    bool FWindowDragging = false;
};

void InstallTextTool(TForm1& form);
