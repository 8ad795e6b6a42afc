#pragma once
// The picture tools' window-side state: the crop tool on the canvas, the rotation series with its
// previews, the rotation window, and the busy flags of quarter turns and auto-enhance. One object
// per main window (a child of it), found with TToolsState::Of.
#include "app/doc/U_ToolGeometry.h"
#include "gfx/Image.h"
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>

class TForm1;
class TTimer;
class QDoubleSpinBox;
class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// The crop selection with its grips, toolbar and size label, laid over the canvas. The selection
// is kept in paint-box units (the canvas's coordinates).
class TCropTool : public QWidget {
    Q_OBJECT
public:
    TCropTool(TForm1& form, QWidget* canvas);
    QRectF Selection() const { return sel_; }
    void SetSelection(const QRectF& r);
    // Drag of one edge grip to a paint-box point (TopPointTrack and its twins).
    void TrackEdge(tools::TCropEdge edge, QPointF boxPoint);
    QFrame* Toolbar() const { return toolbar_; }
    QFrame* SizeLabel() const { return pill_; }
    QLabel* SizeLabelText() const { return pillText_; }
    QToolButton* CheckButton() const { return check_; }
    QToolButton* CancelButton() const { return cancel_; }
    // The edge the arrow keys move (Tab steps through top, right, bottom, left and the whole).
    int KeyTarget() const { return keyTarget_; }
    void Place();  // toolbar, size label and geometry after the view changed

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    QPointF ViewportPos() const;
    QRectF WidgetSel() const { return sel_.translated(-ViewportPos()); }
    int HitGrip(QPointF boxPoint) const;  // 1..4 edges, 5..8 corners, 9 inside, 0 none
    TForm1& F;
    QRectF sel_;
    QFrame* toolbar_;
    QToolButton *check_, *cancel_;
    QFrame* pill_;
    QLabel* pillText_;
    int drag_ = 0;
    QPointF dragStart_;
    QRectF dragSel_;
    int keyTarget_ = 0;  // 0 whole selection, 1 top, 2 right, 3 bottom, 4 left
};

// The floating rotation panel (angle box, slider, auto-crop, quarter turns, Auto, Cancel, Apply).
class TRotationWindow : public QFrame {
    Q_OBJECT
public:
    explicit TRotationWindow(TForm1& form, QWidget* parent);
    QDoubleSpinBox* AngleBox = nullptr;   // FineRotateAngleBox
    QSlider* Track = nullptr;             // FineRotateTrack, tenths of a degree
    QCheckBox* AutoCrop = nullptr;        // FineRotateAutoCropCheck
    QPushButton *LeftButton = nullptr, *RightButton = nullptr, *AutoButton = nullptr, *CancelButton = nullptr,
                *ApplyButton = nullptr, *CloseButton = nullptr;
    bool Syncing = false;                 // FFineRotSyncing
    bool TrackDragging = false;
    // Track and box from an angle (code writes them; their events do nothing meanwhile).
    void SetTrackAndBox(int trackValue);
    void SetTrackAndBoxExact(double boxValue);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool event(QEvent*) override;

private:
    TForm1& F;
    bool moving_ = false;
    QPointF lastPos_;
};

struct TFineRotState {
    gfx::ImagePtr BaseImage, BaseSource;
    float Angle = 0;  // total angle already applied to the base pair
    gfx::ImagePtr PrevImage, PrevSource;
    gfx::ImagePtr EntryImage, EntrySource;
    gfx::ImagePtr PreviewImage, PreviewSource;
    float PreviewAngle = 0;
    bool PreviewHighQuality = false, PreviewAutoCrop = false;
    bool Live = false;
    float LiveAngle = 0;
    gfx::ImagePtr BaseProxy, BaseProxyOwner, SourceProxy, SourceProxyOwner;
    int HQGen = 0;
    bool HQBusy = false;
    int BaseVectStamp = 0, BaseVectCut = 0;
    bool CanvasDragging = false;
};

class TToolsState : public QObject {
    Q_OBJECT
public:
    static TToolsState& Of(TForm1& form);

    // The picture operations the tools run (tests replace them to make them fail); unset: the
    // photo services. A fine rotation that answers its input unturned counts as failed.
    static std::function<gfx::ImagePtr(const gfx::ImagePtr&, float angleDeg, bool crop)> RotateFn;
    static std::function<gfx::ImagePtr(const gfx::ImagePtr&, bool clockwise)> Rotate90Fn;
    static std::function<gfx::ImagePtr(const gfx::ImagePtr&)> EnhanceFn;
    static gfx::ImagePtr Rotate(const gfx::ImagePtr& img, float angleDeg, bool crop);
    static gfx::ImagePtr Rotate90(const gfx::ImagePtr& img, bool clockwise);
    static gfx::ImagePtr Enhance(const gfx::ImagePtr& img);
    explicit TToolsState(TForm1& form);

    QPointer<TCropTool> Crop;
    TFineRotState Rot;
    QPointer<TRotationWindow> Window;
    TTimer* DebounceTimer = nullptr;  // 40 ms after typing in the angle box
    TTimer* RefineTimer = nullptr;    // full-resolution preview once the angle settles
    bool QuarterTurnPending = false;
    bool EnhanceBusy = false;
    bool ResizeBusy = false;
    QString LastStatus;
    QWidget* EnhanceEntry = nullptr;
    // Tool workers whose completion has not run yet.
    int WorkersInFlight = 0;
    // Full-resolution previews started (tests check that a settled preview is reused).
    int RotationRenders = 0;

    // A tool worker starts (it counts among the window's background workers) and ends.
    void BeginWorker();
    void EndWorker();
    bool WindowVisible() const;
    void RestartRefine(int ms);

private:
    TForm1& F;
};

// Installs the tools' entries in the left panel, their keys and the canvas hooks.
void InstallPictureTools(TForm1& form);
// F11 for "Combine source/result" (Unit1_Combine.cpp).
void InstallCombineTool(TForm1& form);
// False without pictures; restarts the rotation series (track and box at 0) when the pictures
// changed under the open rotation window.
bool FineRotEnsureCurrent(TForm1& form);
// The rotation window's canvas hooks: live preview, grid, dial and its drag.
void InstallFineRotationHooks(TForm1& form);
