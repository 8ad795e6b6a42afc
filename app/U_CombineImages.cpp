/*
 * Lays one picture over another in a panel, shows the mix live and, on Apply, makes it the current
 * picture. SetImages takes the two pictures, derives their layout and one pair of reduced copies,
 * and fills the controls. From then on a mode change recomposes the preview at once, while a
 * slider change waits for a restartable timer. Painting chooses between the base alone, the
 * reduced composition and a cached full-size part, all placed by one zoom factor and pan offset.
 * Apply composes at full size and hands the result to the window in a queued call that does not
 * refer to the panel.
 */
#include "app/U_CombineImages.h"
#include "app/U_CanvasCopies.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_ImageHelpers.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "vector/U_VectDocument.h"
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace combine;

namespace {

constexpr int kPanelW = 1200, kPanelH = 816;
// Limit for a region composed with its margin. Past it RegionFor falls back to the bare visible
// rectangle, which may itself be larger.
constexpr int kMaxRegionPixels = 8'000'000;

class TCombineBox : public QWidget {
public:
    TCombineBox(TFrame4* owner) : QWidget(owner), owner_(owner) {
        setObjectName(QStringLiteral("SkPaintBox1"));
        setCursor(Qt::SizeAllCursor);
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        owner_->DrawPreview(p, QRectF(rect()), devicePixelRatioF());
        if (hasFocus()) {
            // The preview takes keys too (+, -, arrows, Space): show where the focus is.
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(QColor(0x3B, 0x9A, 0xE1), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
        }
    }

private:
    TFrame4* owner_;
};

QString Percent(float amount) { return QStringLiteral("%1%").arg(int(std::lround(amount * 100))); }

// The panel's size: its design size, or less in a window too small for it (150 % interface zoom on
// a small screen), the preview taking what is left.
QSize PanelSize(const TForm1* owner) {
    // The 40 px leave a margin around the panel: a 1000 x 700 window gives 960 x 660. Below 720 x
    // 520 the panel stops shrinking.
    const QSize room = owner ? owner->size() - QSize(40, 40) : QSize(kPanelW, kPanelH);
    return QSize(std::clamp(room.width(), 720, kPanelW), std::clamp(room.height(), 520, kPanelH));
}

}  // namespace

TFrame4::TFrame4(TForm1* owner)
    : TGalleryFrame(owner, QStringLiteral("Frame4"), PanelSize(owner).width(), PanelSize(owner).height()) {
    // Positions count from the right and bottom edges, and the slider and mode columns scale with
    // the width: at W = 960 the slider is 960 * 520 / 1200 = 416 wide and the mode list starts at
    // 544.
    const int W = width(), H = height();
    AddLabel(UiText("Combine images"), 30, 8, 400, 26, 15);
    AddCloseButton(W - 26 - 12, 8);
    SkPaintBox1 = new TCombineBox(this);
    SkPaintBox1->setGeometry(30, 40, W - 62, H - 216);
    // The box only paints itself; its mouse, wheel and key input is handled in eventFilter.
    SkPaintBox1->installEventFilter(this);
    AddLabel(UiText("Blend amount"), 30, H - 150, 200, 24);
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(30, H - 120, W * 520 / kPanelW, 28);
    TrackBar1->setRange(0, 100);
    TrackBar1->setValue(50);
    TrackBar1->setPageStep(10);
    TrackBar1->setFocusPolicy(Qt::StrongFocus);
    Label4 = AddLabel(QStringLiteral("50%"), 40 + W * 520 / kPanelW, H - 120, 70, 28);
    AddLabel(UiText("Blend mode"), W * 680 / kPanelW, H - 150, 200, 24);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(W * 680 / kPanelW, H - 120, 240, 30);
    ComboBox1->setFocusPolicy(Qt::StrongFocus);
    Button2 = AddButton(UiText("Cancel"), W - 32 - 2 * 130 - 12, H - 64, 130, 36);
    Button1 = AddButton(UiText("Apply"), W - 32 - 130, H - 64, 130, 36, TButtonLook::Primary);
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2)}) w->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(SkPaintBox1, TrackBar1);
    setTabOrder(TrackBar1, ComboBox1);
    setTabOrder(ComboBox1, Button2);
    setTabOrder(Button2, Button1);
    Timer1 = new TTimer(this, 1000, false);  // until the first drag sets 250 ms
    Timer1->OnTimer = [this] { Timer1Timer(); };
    connect(TrackBar1, &QSlider::sliderMoved, this, [this](int) { TrackBar1Tracking(); });
    // valueChanged also reports key steps, so the restart of the delay hangs on it. sliderMoved
    // comes only from a drag, and that is what shortens the delay.
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int) { TrackBar1Change(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    RouteKeys(TrackBar1);
    RouteKeys(Button1);
    RouteKeys(Button2);
}

void TFrame4::SetImages(const gfx::ImagePtr& ABaseImage, const gfx::ImagePtr& ABlendImage, int blendVectStamp) {
    FBaseImage = ABaseImage;
    FBlendImage = ABlendImage;
    FBlendVectStamp = blendVectStamp;
    // The layout comes first: the reduced copies are made from it, and the compositions read both.
    FLayout = CombineLayoutFor(FBaseImage, FBlendImage);
    // One pair of reduced copies per opening: every later recomposition works on them.
    FCopies = MakePreviewCopies(FBaseImage, FBlendImage, FLayout, canvas::WorkPreviewMaxSide(SkPaintBox1->size()));
    FBlendAmount = CombineLastAmount;
    FMode = TCombineMode::Normal;
    {
        // Signals stay blocked while the controls are filled. Otherwise the first item added would
        // run ComboBox1Change and overwrite CombineLastModeIndex with 0 before it is read below,
        // and setValue would start the timer.
        const QSignalBlocker b1(TrackBar1), b2(ComboBox1);
        TrackBar1->setRange(0, 100);
        TrackBar1->setValue(int(std::lround(FBlendAmount * 100)));
        ComboBox1->clear();
        // The order has to match the values of TCombineMode, because ComboBox1Change casts the row
        // number. A further mode also needs the range checks here and there raised.
        for (const char* m : {TrText("Normal"), TrText("Multiply"), TrText("Darken"), TrText("Lighten")})
            ComboBox1->addItem(UiText(m));
        ComboBox1->setCurrentIndex(CombineLastModeIndex >= 0 && CombineLastModeIndex < 4 ? CombineLastModeIndex : 0);
    }
    // Called by hand because the signals were blocked: it sets FMode from the chosen row and
    // renders the first preview.
    ComboBox1Change();
    // The view starts at 1:1 and centred. In a box 1138 wide an 800 px result gets an offset of
    // 169; a 3000 px one gets -931, so its middle shows.
    if (FPreviewImage) {
        FZoomFactor = 1;
        FPanOffset = QPointF((SkPaintBox1->width() - FLayout.Size.width()) / 2.0,
                             (SkPaintBox1->height() - FLayout.Size.height()) / 2.0);
    }
    SkPaintBox1->update();
}

void TFrame4::ComboBox1Change() {
    const int i = ComboBox1->currentIndex();
    // A list without a selection reports -1; leaving here keeps the remembered mode.
    if (i < 0 || i > 3) return;
    CombineLastModeIndex = i;
    FMode = TCombineMode(i);
    UpdatePreview();
}

void TFrame4::TrackBar1Tracking() {
    Timer1->SetInterval(250);
    Label4->setText(Percent(TrackBar1->value() / 100.0f));
}

void TFrame4::TrackBar1Change() {
    // Every slider step restarts the delay; the recomposition waits for it.
    Timer1->SetEnabled(false);
    Timer1->SetEnabled(true);
}

void TFrame4::Timer1Timer() {
    TakeAmount();
    UpdatePreview();
}

// Stopping the timer makes it fire once per pause, and also cancels a recomposition still pending
// when Apply is pressed. The amount is a fraction, 35 on the slider being 0.35, and is kept for
// the next opening too.
void TFrame4::TakeAmount() {
    Timer1->SetEnabled(false);
    FBlendAmount = TrackBar1->value() / 100.0f;
    CombineLastAmount = FBlendAmount;
}

void TFrame4::UpdatePreview() {
    FPreviewImage = combine::RenderCombined(FCopies.Base, FCopies.Blend, FCopies.Layout, FMode, FBlendAmount);
    ++PreviewRenders;
    // The full-size part was composed with the former mode and amount; kept, it would go on
    // showing them while zoomed in.
    FRegionImage = nullptr;
    FRegionRect = QRect();
    SkPaintBox1->update();
    Label4->setText(Percent(FBlendAmount));
}

gfx::ImagePtr TFrame4::RenderCombined() const {
    return combine::RenderCombined(FBaseImage, FBlendImage, FLayout, FMode, FBlendAmount);
}

const gfx::ImagePtr& TFrame4::RegionFor(const QRect& visible) {
    // The returned reference is to the member itself, so the next recomposition changes what it
    // names. After a failed composition it is null and the next paint tries again.
    if (FRegionImage && FRegionRect.contains(visible)) return FRegionImage;
    // Some room around the visible part, so that a short pan needs no new composition.
    const int mx = visible.width() / 4, my = visible.height() / 4;
    QRect r = visible.adjusted(-mx, -my, mx, my).intersected(QRect(QPoint(0, 0), FLayout.Size));
    // A visible part of 800 x 400 grows to 1200 x 600, less whatever lies outside the picture. One
    // of 3000 x 2000 would grow to 4500 x 3000, 13.5 million pixels, so it is composed without a
    // margin. The product is taken in 64 bits so that it cannot overflow.
    if (int64_t(r.width()) * r.height() > kMaxRegionPixels) r = visible;
    FRegionImage = combine::RenderCombinedRegion(FBaseImage, FBlendImage, FLayout, FMode, FBlendAmount, r);
    FRegionRect = FRegionImage ? r : QRect();
    ++PreviewRenders;
    return FRegionImage;
}

void TFrame4::DrawPreview(QPainter& p, QRectF box, double dpr) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, 15, 15);
    p.setClipPath(clip);
    p.fillRect(box, QColor::fromRgba(IsLightMode() ? DarkenAlphaColor(0xFFF7FAFD) : 0xFF2A2A2A));
    if (!FBaseImage || !FBlendImage) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double z = FZoomFactor;
    // Maps a rectangle in pixels of the full result to the box: at zoom 2 and pan (100, 50) the
    // point (30, 20) lands on (160, 90). Reduced copies are stretched over their full-size
    // rectangle, so one mapping serves them all.
    auto place = [&](QPoint at, QSize size) {
        return QRectF(FPanOffset.x() + at.x() * z, FPanOffset.y() + at.y() * z, size.width() * z, size.height() * z);
    };
    if (FShowingSource || !FPreviewImage) {
        // The base where it lies in the result, so that holding the button compares in place.
        p.drawImage(place(FLayout.BaseAt, FBaseImage->size()), FCopies.Base->qimage());
        return;
    }
    // z * dpr is the number of device pixels per result pixel. With copies at scale 0.5 the switch
    // comes above 0.625, so at a pixel ratio of 2 zoom 0.3 still uses the preview and 0.32 does
    // not.
    if (z * dpr > FCopies.Scale * 1.25) {
        // Zoomed in past the reduced copies: the visible part composed at full size.
        const QRectF inPicture((box.left() - FPanOffset.x()) / z, (box.top() - FPanOffset.y()) / z, box.width() / z,
                               box.height() / z);
        // toAlignedRect rounds outwards, so pixels cut by the edge of the box are included. The
        // result is empty when the picture has been panned out of view.
        const QRect visible = inPicture.toAlignedRect().intersected(QRect(QPoint(0, 0), FLayout.Size));
        if (visible.isEmpty()) return;
        // If the part cannot be composed, control falls through to the reduced preview below,
        // which is softer but complete.
        if (const gfx::ImagePtr& part = RegionFor(visible)) {
            p.drawImage(place(FRegionRect.topLeft(), FRegionRect.size()), part->qimage());
            return;
        }
    }
    p.drawImage(place(QPoint(0, 0), FLayout.Size), FPreviewImage->qimage());
}

// Keeps the picture point under the given position in place. At zoom 1 with offset (100, 50),
// position (300, 250) lies over point (200, 200); a factor of 2 then needs the offset (-100,
// -150).
void TFrame4::ZoomAt(double factor, QPointF at) {
    const double old = FZoomFactor;
    // The zoom is clamped before the offset is derived from it, so a step beyond either limit
    // leaves the view where it is.
    const float next = std::clamp(float(old * factor), 0.1f, 10.0f);
    const QPointF picturePoint = (at - FPanOffset) / old;
    FZoomFactor = next;
    FPanOffset = at - picturePoint * double(next);
    SkPaintBox1->update();
}

void TFrame4::PanBy(QPointF d) {
    FPanOffset += d;
    SkPaintBox1->update();
}

void TFrame4::SetShowingSource(bool on) {
    FShowingSource = on;
    SkPaintBox1->update();
}

bool TFrame4::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == SkPaintBox1) {
        switch (ev->type()) {
            case QEvent::MouseButtonPress: {
                auto* e = static_cast<QMouseEvent*>(ev);
                if (e->button() == Qt::LeftButton) {
                    FIsPanning = true;
                    FLastMousePos = e->position();
                    SetShowingSource(true);
                } else if (e->button() == Qt::RightButton) {
                    SetShowingSource(true);
                }
                return true;
            }
            case QEvent::MouseMove: {
                auto* e = static_cast<QMouseEvent*>(ev);
                if (FIsPanning) {
                    PanBy(e->position() - FLastMousePos);
                    FLastMousePos = e->position();
                }
                return true;
            }
            case QEvent::MouseButtonRelease: {
                auto* e = static_cast<QMouseEvent*>(ev);
                if (e->button() == Qt::LeftButton) FIsPanning = false;
                if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) SetShowingSource(false);
                return true;
            }
            case QEvent::Wheel: {
                auto* e = static_cast<QWheelEvent*>(ev);
                // The second factor is 1 / 1.1, so one step out undoes one step in.
                ZoomAt(e->angleDelta().y() > 0 ? 1.1 : double(0.9090909361839294f), e->position());
                e->accept();
                return true;
            }
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                // Keys of the preview: + and - zoom about the centre, arrows pan, Space shows the base.
                auto* e = static_cast<QKeyEvent*>(ev);
                const bool press = ev->type() == QEvent::KeyPress;
                const QPointF centre = QRectF(SkPaintBox1->rect()).center();
                switch (e->key()) {
                    case Qt::Key_Plus:
                    case Qt::Key_Equal:
                        if (press) ZoomAt(1.1, centre);
                        return true;
                    case Qt::Key_Minus:
                        if (press) ZoomAt(double(0.9090909361839294f), centre);
                        return true;
                    // An arrow moves the view, so the picture shifts the opposite way: Left adds
                    // 40 to the horizontal offset.
                    case Qt::Key_Left: if (press) PanBy(QPointF(40, 0)); return true;
                    case Qt::Key_Right: if (press) PanBy(QPointF(-40, 0)); return true;
                    case Qt::Key_Up: if (press) PanBy(QPointF(0, 40)); return true;
                    case Qt::Key_Down: if (press) PanBy(QPointF(0, -40)); return true;
                    case Qt::Key_Space:
                        // A held key repeats as release and press pairs; without this test the
                        // base and the mix would alternate until it is let go.
                        if (!e->isAutoRepeat()) SetShowingSource(press);
                        return true;
                    default: break;
                }
                break;
            }
            default: break;
        }
    }
    return TGalleryFrame::eventFilter(obj, ev);
}

bool TFrame4::focusNextPrevChild(bool next) {
    // The same ring as the setTabOrder chain in the constructor; the two have to change together.
    return FocusNextInRing({TrackBar1, ComboBox1, Button2, Button1, SkPaintBox1}, next);
}

void TFrame4::Button1Click() {
    // FApplied blocks a second Apply between the first one and the queued close. It is set only
    // once a result exists, so a failed composition can be tried again.
    if (Busy() || FApplied) return;
    // The slider may have moved since the timer last fired; its present value has to be taken
    // before composing.
    TakeAmount();
    UpdatePreview();
    // The preview is reduced: the full picture is composed once, here, by the same rule.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    gfx::ImagePtr result = RenderCombined();
    QApplication::restoreOverrideCursor();
    if (!result) return;  // no surface: the panel stays open
    FApplied = true;
    if (!FLayout.Content.isEmpty()) RememberPictureRect(result, FLayout.Content);
    // A paths-only trace laid over the fills trace of the same shapes can stay a vector result.
    int outlineStamp = 0;
    // The stamp is passed on only if all of this holds; otherwise it stays 0 and the queued call
    // leaves the vector document alone.
    if ((FMode == TCombineMode::Normal || FMode == TCombineMode::Multiply) && result->size() == FBaseImage->size() &&
        IsVectorResultImage(FBaseImage))
        outlineStamp = FBlendVectStamp;
    const bool multiply = FMode == TCombineMode::Multiply;
    const float opacity = FBlendAmount;
    StopInteraction();
    // The weak pointer turns null if the window is destroyed before the queued call runs.
    // Everything else is captured by value, so the panel need not exist by then.
    QPointer<TForm1> owner(FOwner);
    QueueOnUi([owner, result, multiply, opacity, outlineStamp] {
        if (!owner) return;
        TWorkState& w = Work();
        // The vector document must still belong to the current picture, so this comparison has to
        // come before VAzImage is replaced.
        if (outlineStamp > 0 && VectDoc().ResultImage == w.VAzImage && BlendVectorOverlay(outlineStamp, opacity, multiply))
            VectDoc().ResultImage = result;
        w.VAzImage = result;
        // Saved after the assignment, so that the history step holds the combined picture.
        if (owner->FHistory) owner->FHistory->Save(w.VAzImage, w.VAzSourceImage);
        owner->RedrawCanvas();
        owner->CloseOverlay();
    });
}

void TFrame4::Button2Click() {
    if (Busy()) return;
    StopInteraction();
    QueueClose();
}
