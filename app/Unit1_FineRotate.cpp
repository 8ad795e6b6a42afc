// Fine rotation: the rotation window, the series that always turns the same base pair by the
// total angle, the live preview the canvas draws from a downscaled copy, the full-resolution
// preview once the angle settles, apply and cancel, and the grid and dial on the canvas.
#include "app/U_ZoomView.h"
#include "app/U_Canvas.h"
#include "app/U_CanvasCopies.h"
#include "app/U_GalleryFrame.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_ToolsState.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_Rotation.h"
#include "platform/Numeric.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <cmath>
#include <thread>

namespace {

// Qt keeps override cursors on a stack, so each set needs its own restore. Tying the pair to a
// scope gives the cursor back on an early return or an exception as well.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Takes the slider's mouse input: a drag follows the mouse (Shift: a tenth per unit), a click
// steps one tenth towards the click.
class TTrackHitArea : public QWidget {
public:
    // A child of the window, not of the slider, laid exactly over the track. It must be created
    // after the track has its geometry, because the rectangle is copied once here, and being the
    // later sibling puts it on top. The mouse lands here while the slider below keeps its keyboard
    // handling.
    TTrackHitArea(TForm1& f, TRotationWindow& win, QSlider* track) : QWidget(&win), F(f), W(win), T(track) {
        setObjectName(QStringLiteral("FineRotateTrackHitArea"));
        setGeometry(track->geometry());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        W.TrackDragging = true;
        fine_ = false;
        everFine_ = false;
        localX_ = e->position().x();
        startX_ = pressX_ = e->globalPosition().x();
        startValue_ = T->value();
        // With the grab, moves and the release still arrive when the pointer leaves the narrow
        // strip. End() has to release it again.
        grabMouse();
        Follow(e->globalPosition().x());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!W.TrackDragging) return;
        // The left button went up without a release reaching this widget, so the drag ends here
        // instead of following a pointer that nobody is pressing.
        if (!(e->buttons() & Qt::LeftButton)) {
            End();
            return;
        }
        localX_ = e->position().x();
        // Shift pressed in mid-drag takes the current pointer and value as a new starting point,
        // so the fine movement goes on from where the handle stands instead of jumping. Fine mode
        // then stays on until the next press, even if Shift is let go.
        if ((e->modifiers() & Qt::ShiftModifier) && !fine_) {
            fine_ = everFine_ = true;
            startX_ = e->globalPosition().x();
            startValue_ = T->value();
        }
        Follow(e->globalPosition().x());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!W.TrackDragging) return;
        localX_ = e->position().x();
        Follow(e->globalPosition().x());
        // A click is a release within 3 units of the press horizontally, in a drag that was never
        // fine. End() comes before the step, so the preview started by setValue already sees
        // TrackDragging cleared and uses the shorter delay.
        const bool click = std::fabs(e->globalPosition().x() - pressX_) <= 3 && !everFine_;
        End();
        if (click) T->setValue(tools::StepTrackValue(T->value(), localX_, T->height(), width()));
    }

private:
    // Changing the slider is all that is needed here: its valueChanged handler updates the angle
    // box and starts the fast preview.
    void Follow(double screenX) {
        const int v = tools::TrackValueAtMouse(fine_, startValue_, screenX, startX_, localX_, T->height(), width());
        if (v != T->value()) T->setValue(v);
    }
    // Restarts the refine timer even if the last move changed nothing, so a finished drag is
    // followed by a full-resolution render. The flag is cleared first, because the preview reads
    // it to choose its delay.
    void End() {
        W.TrackDragging = false;
        releaseMouse();
        TToolsState::Of(F).RestartRefine(200);
    }
    TForm1& F;
    TRotationWindow& W;
    QSlider* T;
    // localX_ is in this widget's coordinates, while startX_ and pressX_ are global. startX_ and
    // startValue_ move when fine mode begins; pressX_ stays at the press, because the click test
    // measures from there.
    bool fine_ = false, everFine_ = false;
    double localX_ = 0, startX_ = 0, pressX_ = 0;
    int startValue_ = 0;
};

}  // namespace

// ---- The window ----

TRotationWindow::TRotationWindow(TForm1& form, QWidget* parent) : QFrame(parent), F(form) {
    setObjectName(QStringLiteral("FineRotateWindow"));
    setFixedSize(380, 248);
    setCursor(Qt::SizeAllCursor);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QFrame#FineRotateWindow { background: #2D3B51; border-radius: 15px; }"
                                 "QLabel { color: #D5D5D5; background: transparent; font-size: 13px; }"
                                 "QCheckBox { color: #D5D5D5; }"
                                 "QLabel#FineRotateTitle { color: #FFFFFF; font-size: 15px; font-weight: 600; }"
                                 "QFrame#FineRotateTitleLine { background: #4A5A73; }"));
    SetThemeFixed(this);
    auto* shadow = new TDropShadowEffect(this);
    shadow->setOffset(3 * 0.7071, 3 * 0.7071);
    shadow->setBlurRadius(18);
    shadow->setColor(QColor(0, 0, 0, 153));
    setGraphicsEffect(shadow);

    auto label = [this](const char* name, const QString& text, QRect r) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(r);
        // A plain QLabel does not consume mouse presses, so they reach the window and drag it. The
        // move cursor on the label shows that.
        l->setCursor(Qt::SizeAllCursor);
        return l;
    };
    auto button = [this](const char* name, const QString& text, QRect r, bool primary = false) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(r);
        b->setCursor(Qt::PointingHandCursor);
        // The window keeps its dark look in both themes, so its buttons do too.
        b->setStyleSheet(primary ? QStringLiteral("QPushButton { background: #61B9D2; color: #111827; border: none;"
                                                  " border-radius: 8px; font-weight: 600; }"
                                                  "QPushButton:hover { background: #7CC8DD; }"
                                                  "QPushButton:focus { border: 2px solid #3B9AE1; }")
                                 : QStringLiteral("QPushButton { background: transparent; color: #D5D5D5;"
                                                  " border: 1px solid #4A5A73; border-radius: 8px; }"
                                                  "QPushButton:hover { color: #FFFFFF; border-color: #61B9D2; }"
                                                  "QPushButton:focus { border: 2px solid #3B9AE1; }"));
        return b;
    };
    label("FineRotateTitle", UiText("Rotation"), QRect(20, 12, 200, 24));
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("FineRotateTitleLine"));
    line->setGeometry(20, 42, 340, 1);
    CloseButton = new QPushButton(this);
    CloseButton->setObjectName(QStringLiteral("FineRotateCloseBtn"));
    CloseButton->setGeometry(344, 10, 26, 26);
    CloseButton->setCursor(Qt::PointingHandCursor);
    // Without focus the button stays out of the tab order, and clicking it does not take the focus
    // from the angle box.
    CloseButton->setFocusPolicy(Qt::NoFocus);
    CloseButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 6px; }"
                                              "QPushButton:hover { background: #FF0000; }"));
    overlay_ui::AddCloseCross(CloseButton)->setStyleSheet(QStringLiteral("color: #FFFFFF; background: transparent;"));
    TForm1::BindWindowCloseBtn(CloseButton);
    label("FineRotateAngleLabel", UiText("Angle (degrees)"), QRect(20, 54, 200, 24));
    AngleBox = new QDoubleSpinBox(this);
    AngleBox->setObjectName(QStringLiteral("FineRotateAngleBox"));
    AngleBox->setGeometry(250, 52, 110, 26);
    AngleBox->setRange(-180, 180);
    AngleBox->setDecimals(2);
    AngleBox->setSingleStep(0.1);
    // valueChanged fires while the user is still typing, so "12.5" passes through "1" and "12".
    // The handler below therefore waits on the debounce timer instead of previewing each step.
    AngleBox->setKeyboardTracking(true);
    Track = new QSlider(Qt::Horizontal, this);
    Track->setObjectName(QStringLiteral("FineRotateTrack"));
    Track->setGeometry(20, 88, 340, 24);
    Track->setRange(tools::kTrackMin, tools::kTrackMax);
    Track->setSingleStep(1);
    Track->setPageStep(10);
    // The window owns this through the parent given in the constructor, so no pointer to it is
    // kept.
    new TTrackHitArea(F, *this, Track);
    label("FineRotateDragHint", UiText("Drag the handle around the circle"), QRect(20, 118, 340, 20));
    AutoCrop = new QCheckBox(UiText("Auto-crop"), this);
    AutoCrop->setObjectName(QStringLiteral("FineRotateAutoCropCheck"));
    AutoCrop->setGeometry(20, 146, 160, 24);
    LeftButton = button("FineRotateLeftButton", QStringLiteral("\u27F2"), QRect(20, 200, 40, 32));
    LeftButton->setToolTip(UiText("Rotate left"));
    RightButton = button("FineRotateRightButton", QStringLiteral("\u27F3"), QRect(66, 200, 40, 32));
    RightButton->setToolTip(UiText("Rotate right"));
    AutoButton = button("FineRotateAutoButton", UiText("Auto"), QRect(112, 200, 64, 32));
    CancelButton = button("FineRotateCancelButton", UiText("Cancel"), QRect(196, 200, 76, 32));
    ApplyButton = button("FineRotateApplyButton", UiText("Apply"), QRect(280, 200, 80, 32), true);
    setTabOrder(AngleBox, Track);
    setTabOrder(Track, AutoCrop);
    setTabOrder(AutoCrop, LeftButton);
    setTabOrder(LeftButton, RightButton);
    setTabOrder(RightButton, AutoButton);
    setTabOrder(AutoButton, CancelButton);
    setTabOrder(CancelButton, ApplyButton);

    TToolsState& st = TToolsState::Of(F);
    // The track counts tenths of a degree: 123 puts 12.3 in the box. Syncing keeps the box's
    // handler from answering and starting the debounce timer. Changes made while the window is
    // hidden only set up the controls and start no preview.
    connect(Track, &QSlider::valueChanged, this, [this, &st] {
        if (Syncing || !isVisible()) return;
        Syncing = true;
        AngleBox->setValue(Track->value() / 10.0);
        Syncing = false;
        st.DebounceTimer->SetEnabled(false);
        st.RefineTimer->SetEnabled(false);
        F.FineRotatePreview(true);
    });
    // The box holds hundredths, the track only tenths: 12.34 moves the track to 123 while the box
    // keeps 12.34, because Syncing stops the track's handler from writing 12.3 back. Switching the
    // debounce timer off and on begins a new wait with each change.
    connect(AngleBox, &QDoubleSpinBox::valueChanged, this, [this, &st] {
        if (Syncing || !isVisible()) return;
        Syncing = true;
        Track->setValue(platform::RoundI(AngleBox->value() * 10));
        Syncing = false;
        st.RefineTimer->SetEnabled(false);
        st.DebounceTimer->SetEnabled(false);
        st.DebounceTimer->SetEnabled(true);
    });
    // The live picture is drawn without cropping, so a changed box becomes visible only with the
    // full render that this fast preview schedules.
    connect(AutoCrop, &QCheckBox::toggled, this, [this, &st] {
        if (Syncing || !isVisible()) return;
        st.DebounceTimer->SetEnabled(false);
        st.RefineTimer->SetEnabled(false);
        F.FineRotatePreview(true);
    });
    // The form is given as the context object, so Qt drops these connections when it is destroyed
    // and the captured pointer is not used after that.
    connect(LeftButton, &QPushButton::clicked, &F, [f = &F] { f->Label7Click(); });
    connect(RightButton, &QPushButton::clicked, &F, [f = &F] { f->Label8Click(); });
    connect(AutoButton, &QPushButton::clicked, &F, [f = &F] { f->FineRotateAutoButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, &F, [f = &F] { f->FineRotateCancelButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, &F, [f = &F] { f->FineRotateCancelButtonClick(); });
    connect(ApplyButton, &QPushButton::clicked, &F, [f = &F] { f->FineRotateApplyButtonClick(); });
    hide();
}

// Sets both controls without starting a preview; a caller that wants one has to ask for it. The
// box is filled from the value read back from the track, so a value outside the range ends up as
// the same limit in both.
void TRotationWindow::SetTrackAndBox(int trackValue) {
    Syncing = true;
    Track->setValue(trackValue);
    AngleBox->setValue(Track->value() / 10.0);
    Syncing = false;
}

// Keeps the hundredths that SetTrackAndBox would lose: 12.34 puts the track at 123 and leaves
// 12.34 in the box.
void TRotationWindow::SetTrackAndBoxExact(double boxValue) {
    Syncing = true;
    Track->setValue(platform::RoundI(boxValue * 10));
    AngleBox->setValue(boxValue);
    Syncing = false;
}

bool TRotationWindow::event(QEvent* e) {
    if (overlay_ui::ClaimEnterAndEscape(e)) return true;
    return QFrame::event(e);
}

void TRotationWindow::keyPressEvent(QKeyEvent* e) {
    // Enter acts on the focused button if there is one in this window, and otherwise applies, so
    // typing an angle and pressing Enter is enough. Escape cancels wherever the focus is within
    // the window.
    switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (FocusedWidget() == CancelButton) F.FineRotateCancelButtonClick();
            else if (auto* b = qobject_cast<QPushButton*>(FocusedWidget()); b && b != ApplyButton && isAncestorOf(b))
                b->click();
            else F.FineRotateApplyButtonClick();
            return;
        case Qt::Key_Escape: F.FineRotateCancelButtonClick(); return;
        default: QFrame::keyPressEvent(e);
    }
}

void TRotationWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    moving_ = true;
    lastPos_ = e->globalPosition();
    raise();
    grabMouse();
}

void TRotationWindow::mouseMoveEvent(QMouseEvent* e) {
    if (!moving_) return;
    // Works with global positions, because the local ones shift as the window itself moves under
    // the pointer.
    const QPointF d = e->globalPosition() - lastPos_;
    lastPos_ = e->globalPosition();
    move(pos() + d.toPoint());
}

void TRotationWindow::mouseReleaseEvent(QMouseEvent*) {
    if (!moving_) return;
    moving_ = false;
    releaseMouse();
}

// ---- The series ----

namespace {

TToolsState& St(TForm1& f) { return TToolsState::Of(f); }

// Needs BaseImage to be set already. Zero stamps mark a base that is not a vector result, and
// apply tests for a stamp above zero before it takes the vector path. Otherwise the stamps record
// which state of the document belongs to the base picture.
void CaptureVectorBase(TFineRotState& r) {
    r.BaseVectStamp = r.BaseVectCut = 0;
    if (r.BaseImage && IsVectorResultImage(r.BaseImage)) {
        r.BaseVectStamp = VectDoc().BaseStamp;
        r.BaseVectCut = VectDoc().PatchStamp;
    }
}

// Forgets the opening and its preview but leaves the base pair, the applied angle and the
// downscaled copies alone, so a series can go on after apply or cancel. PicturesCurrentOf is false
// afterwards, so tests that rely on it must run before this call.
void ClearPreview(TFineRotState& r) {
    r.EntryImage = r.EntrySource = nullptr;
    r.PreviewImage = r.PreviewSource = nullptr;
    r.PreviewHighQuality = false;
    r.Live = false;
}

// True while the displayed picture is the one the window opened with or the full preview it put
// there itself. Anything else means that other code replaced the picture, and apply and cancel
// must then leave it alone.
bool PicturesCurrentOf(TForm1& f) {
    const TWorkState& w = Work();
    const TFineRotState& r = St(f).Rot;
    return w.VAzImage && (w.VAzImage == r.EntryImage || w.VAzImage == r.PreviewImage);
}

// False without pictures; restarts the series when the pictures changed under the window.
bool EnsureCurrent(TForm1& f) {
    TWorkState& w = Work();
    TToolsState& st = St(f);
    TFineRotState& r = st.Rot;
    if (!w.VAzImage || !w.VAzSourceImage) return false;
    // The new pictures become both the base and the state that cancel returns to, and the controls
    // go to zero, because the old angle referred to another base.
    if (!PicturesCurrentOf(f)) {
        r.BaseImage = w.VAzImage;
        r.BaseSource = w.VAzSourceImage;
        r.Angle = 0;
        CaptureVectorBase(r);
        ClearPreview(r);
        r.EntryImage = w.VAzImage;
        r.EntrySource = w.VAzSourceImage;
        if (st.Window) {
            r.PreviewAutoCrop = st.Window->AutoCrop->isChecked();
            st.Window->SetTrackAndBox(0);
        }
    }
    return true;
}

// Passes on both controls, since the box can hold hundredths that the track cannot. Before the
// window has been created the angle is 0.
double RequestedAngle(TForm1& f) {
    TToolsState& st = St(f);
    if (!st.Window) return 0;
    return tools::RequestedAngle(st.Window->AngleBox->value(), st.Window->Track->value());
}

// The picture's centre in the visible area (the paint box scrolls when a turned picture grows).
QPointF ImageCentre(TForm1& f) {
    return f.SkPaintBox1->ImageScreenRect().center() - f.SkPaintBox1->Controller().ViewportPos;
}

// Shows the pair with the displayed picture's centre at p (the picture changes size).
void CenterImageAtPoint(TForm1& f, QPointF p) {  // p in the visible area
    const TWorkState& w = Work();
    if (!w.VAzImage) return;
    canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    f.SkPaintBox1->SetPictures(w.VAzImage, w.VAzSourceImage);
    c.UpdatePaintBoxSize();
    // The scroll position is added only after UpdatePaintBoxSize, since the new size can change
    // it. The pan then puts the picture's middle at p: an 800 by 600 picture at zoom 0.5 with p at
    // (500, 400) gets the offset (300, 250).
    p += c.ViewportPos;
    const double z = c.FZoomFactor;
    c.FPanOffset = p - QPointF(w.VAzImage->width() * z / 2, w.VAzImage->height() * z / 2);
    c.FLayoutImgW = w.VAzImage->width();
    c.FLayoutImgH = w.VAzImage->height();
    if (c.SplitOn) c.UpdateDivider();
    f.RedrawCanvas();
    if (c.ViewChanged) c.ViewChanged();
    f.SkPaintBox1->update();
}

void StopTimers(TToolsState& st) {
    st.DebounceTimer->SetEnabled(false);
    st.RefineTimer->SetEnabled(false);
}

// Apply and cancel call this first. Once the window is hidden, a full render still under way is
// dropped when it lands, the live picture and dial are no longer drawn, and no timer is left to
// start another preview. The window object is kept, with its Auto-crop setting, for the next
// opening.
void HideWindow(TForm1& f) {
    TToolsState& st = St(f);
    if (st.Window) {
        st.Window->TrackDragging = false;
        st.Window->hide();
    }
    StopTimers(st);
    st.Rot.CanvasDragging = false;
    f.SkPaintBox1->update();
}

// Creates the window on first use, as a child of the form, and hooks up the timers at the same
// time. Each timer switches itself off when it fires, so it acts once for each start.
TRotationWindow& EnsureWindow(TForm1& f) {
    TToolsState& st = St(f);
    if (!st.Window) {
        st.Window = new TRotationWindow(f, &f);
        st.DebounceTimer->OnTimer = [&f] {
            St(f).DebounceTimer->SetEnabled(false);
            f.FineRotatePreview(true);
        };
        st.RefineTimer->OnTimer = [&f] {
            TToolsState& s = St(f);
            s.RefineTimer->SetEnabled(false);
            if (!s.WindowVisible()) return;
            TWaitCursor wait;
            f.FineRotatePreview(false);
        };
    }
    return *st.Window;
}

}  // namespace

bool FineRotEnsureCurrent(TForm1& form) { return EnsureCurrent(form); }

void TForm1::LabelFineRotateClick() {
    TWorkState& w = Work();
    TToolsState& st = St(*this);
    if (IsEffectRunning() || ScriptRunning() || !w.VAzImage || !w.VAzSourceImage) return;
    // A second click on the command while the window is open acts as cancel.
    if (st.WindowVisible()) {
        FineRotateCancelButtonClick();
        return;
    }
    TFineRotState& r = st.Rot;
    TRotationWindow& win = EnsureWindow(*this);
    // Continue the series when nothing changed the pictures since the last apply.
    if (w.VAzImage != r.PrevImage || w.VAzSourceImage != r.PrevSource) {
        // A new series starts at angle 0. In a continued one the base stays the unrotated pair:
        // after applying 10 degrees, choosing 15 turns the base once by 15 instead of turning the
        // applied picture by 5 more, so interpolation losses do not add up.
        r.BaseImage = w.VAzImage;
        r.BaseSource = w.VAzSourceImage;
        r.Angle = 0;
        CaptureVectorBase(r);
    }
    ClearPreview(r);
    // Cancel returns to these. In a continued series that is the picture as last applied, not the
    // base.
    r.EntryImage = w.VAzImage;
    r.EntrySource = w.VAzSourceImage;
    r.PreviewAutoCrop = win.AutoCrop->isChecked();
    win.TrackDragging = false;
    win.SetTrackAndBox(platform::RoundI(r.Angle * 10));
    // Top right of the canvas.
    const QPoint canvasTopRight = SkPaintBox1->mapTo(FormStage(*this), QPoint(SkPaintBox1->width(), 0));
    win.move(std::max(0, canvasTopRight.x() - win.width() - 24), canvasTopRight.y() + 24);
    CloseScriptEditorForDialog();
    win.show();
    win.raise();
    win.AngleBox->setFocus();
    // Selecting the text lets a typed angle replace the old one at once.
    win.AngleBox->selectAll();
    SkPaintBox1->update();
}

// The fast mode only records an angle for the canvas to draw and schedules the slow mode. The slow
// mode turns the full pictures on a worker thread and installs them as the displayed pair when
// they arrive.
void TForm1::FineRotatePreview(bool fast) {
    TToolsState& st = St(*this);
    TFineRotState& r = st.Rot;
    st.RefineTimer->SetEnabled(false);
    if (!EnsureCurrent(*this) || !r.BaseImage) return;
    // Must be read after EnsureCurrent, which puts the controls back to zero when it restarts the
    // series.
    const float angle = float(RequestedAngle(*this));
    if (fast) {
        const int side = canvas::WorkPreviewMaxSide(SkPaintBox1->size());
        // The copies are tied to the picture they were made from, so a long drag scales the base
        // down once and later steps reuse it. If source and base are the same picture, they share
        // one copy.
        if (r.BaseProxyOwner != r.BaseImage) {
            r.BaseProxy = canvas::DownscaleToMaxSide(r.BaseImage, side);
            r.BaseProxyOwner = r.BaseImage;
        }
        if (r.SourceProxyOwner != r.BaseSource) {
            r.SourceProxy = r.BaseSource == r.BaseImage ? r.BaseProxy : canvas::DownscaleToMaxSide(r.BaseSource, side);
            r.SourceProxyOwner = r.BaseSource;
        }
        r.Live = true;
        r.LiveAngle = angle;
        SkPaintBox1->update();
        // Each new step restarts the wait, so the costly render begins only after a pause, and a
        // drag gets a longer pause than a single change.
        const bool dragging = (st.Window && st.Window->TrackDragging) || r.CanvasDragging;
        st.RestartRefine(dragging ? 300 : 200);
        return;
    }
    // Only one full render runs at a time. A request that comes meanwhile tries again shortly and
    // then takes the angle set at that moment.
    if (r.HQBusy) {
        st.RestartRefine(100);
        return;
    }
    r.HQBusy = true;
    const int gen = ++r.HQGen;
    // The worker uses these copies and the crop flag taken here, because the shared state may
    // change on the user-interface thread while it runs.
    const gfx::ImagePtr base = r.BaseImage, baseSrc = r.BaseSource;
    const bool crop = st.Window->AutoCrop->isChecked();
    // Counts the worker until its result lands. The queued part ends it through EndWorker or, if
    // the form is gone, lowers the global counter directly; leaving either out would keep the
    // program thinking that work is still running.
    st.BeginWorker();
    ++st.RotationRenders;
    QPointer<TForm1> self(this);
    std::thread([self, gen, base, baseSrc, crop, angle] {
        gfx::ImagePtr img, src;
        try {
            img = TToolsState::Rotate(base, angle, crop);
            src = baseSrc == base ? img : TToolsState::Rotate(baseSrc, angle, crop);
        } catch (...) {
            // An exception leaving a thread function would end the program, so a failure travels
            // on as null pictures.
            img = src = nullptr;
        }
        QueueOnUi([self, gen, base, baseSrc, crop, angle, img, src] {
            if (!self) {
                --Work().FBackgroundWorkers;
                return;
            }
            TToolsState& st = St(*self);
            TFineRotState& r = st.Rot;
            // Cleared before the checks below, since a dropped render must also free the slot;
            // otherwise every later request would keep postponing itself. A render for 10.0 that
            // lands when the live angle is 10.1 is dropped, and the fast preview that set 10.1 has
            // already scheduled the next one.
            r.HQBusy = false;
            St(*self).EndWorker();
            if (self->FDestroying) return;
            // Stale renders are dropped: by generation, base pair and angle.
            if (!img || !src || gen != r.HQGen || !st.WindowVisible() || base != r.BaseImage || baseSrc != r.BaseSource ||
                (r.Live && std::fabs(angle - r.LiveAngle) > 0.0001f))
                return;
            // Taken before the new pair goes in, because a turned picture usually has another size
            // and the old centre is what has to stay in place.
            const QPointF centre = ImageCentre(*self);
            TWorkState& w = Work();
            w.VAzImage = r.PreviewImage = img;
            w.VAzSourceImage = r.PreviewSource = src;
            r.PreviewAngle = angle;
            r.PreviewHighQuality = true;
            r.PreviewAutoCrop = crop;
            // Stops the canvas from drawing the downscaled copy, so the full-resolution pair shows
            // from now on.
            r.Live = false;
            CenterImageAtPoint(*self, centre);
        });
    }).detach();
}

namespace {

void FinishApply(TForm1& f, float angle, QPointF oldCentre, const gfx::ImagePtr& img, const gfx::ImagePtr& src) {
    // Takes off the wait cursor set by FineRotateApplyButtonClick. It stands before the early
    // returns so that a failed rotation does not leave it on.
    QApplication::restoreOverrideCursor();
    DebugLogFmt("FineRot.Apply: finish img=%s src=%s", img ? "True" : "False", src ? "True" : "False");
    if (f.FDestroying) return;
    TWorkState& w = Work();
    TFineRotState& r = St(f).Rot;
    if (!img || !src) {
        // Nothing turned: no angle recorded, no undo step; the pictures of the opening return.
        if (r.EntryImage && PicturesCurrentOf(f)) {
            w.VAzImage = r.EntryImage;
            if (r.EntrySource) w.VAzSourceImage = r.EntrySource;
            CenterImageAtPoint(f, oldCentre);
        }
        ClearPreview(r);
        f.RedrawCanvas();
        f.ToolStatus(UiText("The rotation failed. The picture was not changed."));
        return;
    }
    w.VAzImage = img;
    w.VAzSourceImage = src;
    ClearPreview(r);
    // Recording the angle together with the resulting pair lets the next opening recognise these
    // pictures and continue from the same base. The base itself is left as it was.
    r.Angle = angle;
    r.PrevImage = w.VAzImage;
    r.PrevSource = w.VAzSourceImage;
    CenterImageAtPoint(f, oldCentre);
    if (f.FHistory) f.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    f.SourceImageChanged();
}

// Rotates on a worker and finishes on the user-interface thread; a null render skips a picture
// that is already known (the vector rendering).
void RotateAndFinish(TForm1& f, float angle, QPointF oldCentre, bool crop, gfx::ImagePtr base, gfx::ImagePtr baseSrc,
                     gfx::ImagePtr rendering) {
    QPointer<TForm1> self(&f);
    St(f).BeginWorker();
    std::thread([self, angle, oldCentre, crop, base, baseSrc, rendering] {
        gfx::ImagePtr img = rendering, src;
        try {
            if (!img) img = TToolsState::Rotate(base, angle, crop);
            // The turned base can serve as the source only if both are the same picture and no
            // vector rendering was passed in. With a rendering, the source still needs its own
            // turn from the raster.
            src = baseSrc == base && !rendering ? img : TToolsState::Rotate(baseSrc, angle, crop);
        } catch (...) {
            img = src = nullptr;
        }
        QueueOnUi([self, angle, oldCentre, img, src] {
            if (!self) {
                --Work().FBackgroundWorkers;
                return;
            }
            // The worker counts as running until the result is installed, so the count does not
            // drop while the pictures are still the old ones.
            FinishApply(*self, angle, oldCentre, img, src);
            St(*self).EndWorker();
        });
    }).detach();
}

}  // namespace

void TForm1::FineRotateApplyButtonClick() {
    TToolsState& st = St(*this);
    TFineRotState& r = st.Rot;
    const double requested = RequestedAngle(*this);
    HideWindow(*this);
    // If other code replaced the pictures while the window was open, the angle belongs to a
    // picture no longer shown, and nothing is applied.
    if (!r.BaseImage || !PicturesCurrentOf(*this)) {
        ClearPreview(r);
        return;
    }
    const QPointF oldCentre = ImageCentre(*this);
    const float angle = float(requested);
    const bool crop = st.Window && st.Window->AutoCrop->isChecked();
    // The preview is reused only if it is the picture on display and has the same crop setting and
    // angle. A preview at 12.30 serves an apply at 12.30, but 12.31 differs by 0.01 and is
    // rendered anew.
    const bool cached = r.PreviewHighQuality && std::fabs(r.PreviewAngle - angle) <= 0.0001f &&
                        crop == r.PreviewAutoCrop && r.PreviewImage && r.PreviewSource &&
                        Work().VAzImage == r.PreviewImage;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const gfx::ImagePtr base = r.BaseImage, baseSrc = r.BaseSource;
    // Held in locals because FinishApply clears the preview fields and the vector callback can run
    // after this method has returned.
    const gfx::ImagePtr prevImg = r.PreviewImage, prevSrc = r.PreviewSource;
    DebugLogFmt("FineRot.Apply: angle=%.2f cached=%s vectStamp=%d", double(angle), cached ? "True" : "False",
                r.BaseVectStamp);
    // A vector base turns the document and renders it again.
    if (r.BaseVectStamp > 0 && RestoreVectorGeneration(r.BaseVectStamp) && VectDoc().BaseStamp == r.BaseVectStamp) {
        // The document is back at the state belonging to the base, so the total angle is turned
        // from there and not added to an earlier turn. Its cut stamp and result picture are set to
        // match that state.
        VectDoc().PatchStamp = r.BaseVectCut;
        VectDoc().ResultImage = base;
        QPointer<TForm1> self(this);
        RotateVectorizeResultAsync(base, angle, crop, [self, angle, oldCentre, crop, base, baseSrc, cached,
                                                       prevImg, prevSrc](gfx::ImagePtr rendering) {
            if (!self) return;
            DebugLogFmt("FineRot.Apply: vector render landed (%s)", rendering ? "True" : "False");
            // A rendering replaces only the displayed picture; the source comes from the preview
            // if that fits, or is turned on a worker. A null rendering means the vector path gave
            // nothing, and the base is turned as a raster picture.
            if (rendering && cached) {
                FinishApply(*self, angle, oldCentre, rendering, prevSrc);
            } else if (rendering) {
                RotateAndFinish(*self, angle, oldCentre, crop, base, baseSrc, rendering);
            } else if (cached) {
                DebugLog(QStringLiteral("FineRot.Apply: raster path"));
                FinishApply(*self, angle, oldCentre, prevImg, prevSrc);
            } else {
                DebugLog(QStringLiteral("FineRot.Apply: raster path"));
                RotateAndFinish(*self, angle, oldCentre, crop, base, baseSrc, nullptr);
            }
        });
        return;
    }
    DebugLog(QStringLiteral("FineRot.Apply: raster path"));
    if (cached)
        FinishApply(*this, angle, oldCentre, prevImg, prevSrc);
    else
        RotateAndFinish(*this, angle, oldCentre, crop, base, baseSrc, nullptr);
}

void TForm1::FineRotateCancelButtonClick() {
    TToolsState& st = St(*this);
    TFineRotState& r = st.Rot;
    HideWindow(*this);
    // Puts back the pair from the opening, and only if the window's own picture is still
    // displayed. The test has to come before ClearPreview, which empties the fields it compares.
    if (PicturesCurrentOf(*this) && r.EntryImage) {
        const QPointF centre = ImageCentre(*this);
        TWorkState& w = Work();
        w.VAzImage = r.EntryImage;
        if (r.EntrySource) w.VAzSourceImage = r.EntrySource;
        CenterImageAtPoint(*this, centre);
        SourceImageChanged();
    }
    ClearPreview(r);
    RedrawCanvas();
}

void TForm1::FineRotateAutoButtonClick() {
    TToolsState& st = St(*this);
    if (!st.Window || !EnsureCurrent(*this) || !st.Rot.BaseImage) return;
    StopTimers(st);
    float skew;
    {
        // The detection runs on the user-interface thread, and the block ends the wait cursor
        // before the preview starts.
        TWaitCursor wait;
        skew = DetectSkewAngle(st.Rot.BaseImage);
    }
    // The correction turns against the detected skew, in tenths of a degree: a skew of 1.26 gives
    // -12.6, so the track goes to -13 and the box to -1.3. Since SetTrackAndBox starts no preview,
    // the next line does.
    st.Window->SetTrackAndBox(std::clamp(platform::RoundI(-skew * 10.0), tools::kTrackMin, tools::kTrackMax));
    FineRotatePreview(true);
}

// ---- Canvas: live preview, grid, dial ----

void InstallFineRotationHooks(TForm1& form) {
    TCanvasView* view = form.SkPaintBox1;
    if (!view) return;
    TForm1* f = &form;
    view->ToolResult = [f](QPainter& p, const QRectF& r) {
        TToolsState& st = St(*f);
        const TFineRotState& rot = st.Rot;
        // Returning false means nothing was drawn here. That holds as soon as the full render has
        // landed and cleared Live, or the window is hidden.
        if (!rot.Live || !st.WindowVisible() || !rot.BaseProxy || !rot.BaseImage) return false;
        const double z = f->SkPaintBox1->Controller().FZoomFactor;
        // The size comes from the full base picture, not from the copy: 4000 by 3000 at zoom 0.25
        // is drawn as 1000 by 750, however small the copy is. Moving the origin to the centre
        // before rotating makes the picture turn about its own middle.
        const QSizeF size(rot.BaseImage->width() * z, rot.BaseImage->height() * z);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(r.center());
        p.rotate(rot.LiveAngle);
        p.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), rot.BaseProxy->qimage());
        p.restore();
        return true;
    };
    view->ToolOverlay = [f](QPainter& p) {
        TToolsState& st = St(*f);
        if (!st.WindowVisible()) return;
        TCanvasView* v = f->SkPaintBox1;
        const canvas::TCanvasController& c = v->Controller();
        const double s = v->devicePixelRatioF() > 0 ? v->devicePixelRatioF() : 1;
        // The grid in device pixels over the visible part of the canvas.
        const QRectF vis(c.ViewportPos, QSizeF(v->size()));
        p.save();
        // The clip is set before the scaling, because vis is in logical units. After the scaling
        // one unit is one device pixel: at a ratio of 2, a view 100 wide spans 200 units and a pen
        // of 1 stays a hairline.
        p.setClipRect(vis);
        p.scale(1 / s, 1 / s);
        const QRectF d(vis.topLeft() * s, vis.size() * s);
        auto lines = [&](bool vertical) {
            for (const tools::TGridLine& g : tools::GridLines(vertical ? d.left() : d.top(), vertical ? d.right() : d.bottom())) {
                const QColor dark = QColor::fromRgba(g.Centre ? 0x59000000 : 0x2E000000);
                const QColor light = QColor::fromRgba(g.Centre ? 0x8CFFFFFF : 0x4DFFFFFF);
                // Each grid line is a dark and a light line side by side, so it shows on bright
                // and dark pictures alike. A position of 100 gives 100.5 and 101.5, the middles of
                // two neighbouring pixels, which keeps both sharp.
                for (int k = 0; k < 2; ++k) {
                    p.setPen(QPen(k ? light : dark, 1));
                    const double at = g.Pos + (k ? 1.5 : 0.5);
                    if (vertical) p.drawLine(QPointF(at, d.top()), QPointF(at, d.bottom()));
                    else p.drawLine(QPointF(d.left(), at), QPointF(d.right(), at));
                }
            }
        };
        lines(true);
        lines(false);
        p.restore();
        QPointF centre;
        double radius;
        if (!tools::DialGeometry(QSizeF(v->size()), v->ImageScreenRect(), s, centre, radius)) return;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(0xA0000000), 3));
        p.drawEllipse(centre, radius, radius);
        p.setPen(QPen(QColor::fromRgba(0xFF9FD3FF), 1.5));
        p.drawEllipse(centre, radius, radius);
        // The handle follows the track, so dragging the slider or typing an angle moves it as
        // well.
        const QPointF h = tools::DialHandlePos(centre, radius, st.Window->Track->value());
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(QColor::fromRgba(0xFF7EC8FF));
        p.drawEllipse(h, 9, 9);
        p.restore();
    };
    // Uses the same inputs as the drawing code, so the area that reacts matches the dial on
    // screen. centre and radius may be read only after a true result, which also means that the
    // window exists.
    auto handle = [f](QPointF& centre, double& radius) {
        TCanvasView* v = f->SkPaintBox1;
        const double s = v->devicePixelRatioF() > 0 ? v->devicePixelRatioF() : 1;
        return St(*f).WindowVisible() && Work().VAzImage &&
               tools::DialGeometry(QSizeF(v->size()), v->ImageScreenRect(), s, centre, radius);
    };
    view->ToolPress = [f, handle](QMouseEvent* e, QPointF pt) {
        QPointF centre;
        double radius;
        if (e->button() != Qt::LeftButton || !handle(centre, radius)) return false;
        TToolsState& st = St(*f);
        const QPointF d = pt - tools::DialHandlePos(centre, radius, st.Window->Track->value());
        // A press beyond the handle's reach is not claimed, even on the circle itself.
        if (std::hypot(d.x(), d.y()) > tools::kDialHandleReach) return false;
        st.Rot.CanvasDragging = true;
        st.Window->TrackDragging = false;
        return true;
    };
    view->ToolMove = [f, handle](QMouseEvent* e, QPointF pt) {
        TToolsState& st = St(*f);
        QPointF centre;
        double radius;
        if (!st.Rot.CanvasDragging) {
            // Without a button pressed, this only shows the hand cursor over the handle; other
            // moves are left unclaimed.
            if (!(e->buttons() & Qt::LeftButton) && handle(centre, radius)) {
                const QPointF d = pt - tools::DialHandlePos(centre, radius, st.Window->Track->value());
                if (std::hypot(d.x(), d.y()) <= tools::kDialHandleReach) {
                    f->SkPaintBox1->setCursor(Qt::PointingHandCursor);
                    return true;
                }
            }
            return false;
        }
        // The button went up unseen, or the dial can no longer be placed. The drag ends as in a
        // normal release, and the full render is scheduled.
        if (!(e->buttons() & Qt::LeftButton) || !handle(centre, radius)) {
            st.Rot.CanvasDragging = false;
            st.RestartRefine(200);
            return true;
        }
        const int v = tools::DialTrackValue(pt, centre);
        // Moves within the same tenth of a degree cause no work. SetTrackAndBox silences the
        // controls' own handlers, so the preview is started here, after a wait still pending from
        // typing has been stopped.
        if (v != st.Window->Track->value()) {
            st.Window->SetTrackAndBox(v);
            StopTimers(st);
            f->FineRotatePreview(true);
        }
        return true;
    };
    view->ToolRelease = [f](QMouseEvent*, QPointF) {
        TToolsState& st = St(*f);
        if (!st.Rot.CanvasDragging) return false;
        // Cleared before the timer restarts, so the drag counts as over when the full render is
        // requested.
        st.Rot.CanvasDragging = false;
        st.RestartRefine(200);
        return true;
    };
}
