/*
 * Lets the user pick a texture, tune its scale and strength and see the result on a section of the
 * current picture. LoadTextures fills the cells and FBitmaps in step, and selecting a cell builds
 * the overlay for its bitmap. The preview widget asks RenderPreviewCrop for a textured section at
 * each paint, so changes to pan, zoom or the boxes need no more than an update(). Confirm stores
 * the settings and hands the choice to OnTextureSelected; Cancel stores them too but applies
 * nothing.
 */
#include "app/U_TextureSelector.h"

#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Paints the preview and turns mouse input into pan and zoom. The offsets and the zoom belong to
// the frame; only the state of the drag is kept here.
class TTexturePreview : public QWidget {
public:
    TTexturePreview(QWidget* parent, TFrameTextureSelector* g) : QWidget(parent), g_(g) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 16, 16);
        p.setClipPath(clip);
        p.fillRect(rect(), QColor::fromRgba(0xFFD3D3D3));
        const gfx::ImagePtr pic = Work().VAzImage;
        QFont f = p.font();
        f.setPixelSize(14);
        p.setFont(f);
        if (!pic) {
            p.setPen(QColor::fromRgba(0xFFA9A9A9));
            p.drawText(QPointF(width() / 2.0 - 60, height() / 2.0), UiText("No image loaded"));
            return;
        }
        gallery::TPreviewView v;
        // Called before the selection is tested, because it fills the view even when it returns
        // null; the untextured picture below is drawn with that view.
        const gfx::ImagePtr crop = g_->RenderPreviewCrop(&v);
        if (v.CropW < 1) return;
        if (!g_->SelectedBitmap()) {
            p.drawImage(v.Dest, pic->qimage(), v.Source);
            p.setPen(Qt::white);
            p.drawText(QPointF(width() / 2.0 - 60, height() / 2.0), UiText("Select a texture"));
            return;
        }
        if (!crop) return;
        // Zoomed out, the crop is first averaged down to the screen pixels it covers (in
        // parallel); scaling the whole crop while drawing would cost more than texturing it.
        const qreal dpr = devicePixelRatioF();
        // Counted in device pixels: a 200 x 200 area at a ratio of 2 asks for 400 x 400. The lower
        // bound of 1 x 1 avoids an empty target.
        const QSize target = (v.Dest.size() * dpr).toSize().expandedTo(QSize(1, 1));
        const gfx::ImagePtr shown = gallery::ReduceByAveraging(crop, target.width(), target.height());
        if (shown) p.drawImage(v.Dest, shown->qimage());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || g_->Busy()) return;
        panning_ = true;
        last_ = e->position();
        setCursor(Qt::SizeAllCursor);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!panning_) return;
        const QPointF d = e->position() - last_;
        last_ = e->position();
        // The offsets are in widget pixels, so the pointer's movement is added without regard to
        // the zoom.
        g_->FPanOffsetX += float(d.x());
        g_->FPanOffsetY += float(d.y());
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        panning_ = false;
        unsetCursor();
    }
    void wheelEvent(QWheelEvent* e) override {
        if (!g_->Busy()) g_->Wheel(e->angleDelta().y(), e->modifiers() & Qt::ControlModifier);
        // Accepted even while busy, so the wheel does not scroll a parent instead.
        e->accept();
    }

private:
    TFrameTextureSelector* g_;
    bool panning_ = false;
    QPointF last_;
};


}  // namespace

std::function<QString(QWidget*, const QString&)> TFrameTextureSelector::OpenFileFn = TGalleryFrame::DefaultOpenFile;

TFrameTextureSelector::TFrameTextureSelector(TForm1* owner)
    : TGalleryFrame(owner, QStringLiteral("TextureSelector"), 742, 500) {
    FPreviewTimer = new QTimer(this);
    FPreviewTimer->setInterval(500);
    // Single shot, and started again by each edit, so the repaint waits until typing has paused
    // for 500 ms.
    FPreviewTimer->setSingleShot(true);
    AddLabel(UiText("Click on your chosen texture"), 40, 20, 410, 17);
    CreateCellList(AddListPanel(40, 60, 410, 260));
    AddLabel(UiText("scale"), 40, 355, 97, 17);
    NumberBoxScale = AddNumberBox(40, 380, 97, 0.1, 10, 2, 1, 0.1);
    AddLabel(UiText("strength"), 40, 418, 97, 17);
    NumberBoxStrength = AddNumberBox(40, 442, 97, 0, 100, 0, 50, 1);
    BtnLoadCustom = AddButton(UiText("Load custom texture"), 168, 366, 282, 47);
    Button2 = AddButton(UiText("Cancel"), 168, 429, 282, 47);
    pbPreviewTexture = new TTexturePreview(this, this);
    pbPreviewTexture->setGeometry(496, 88, 200, 200);
    Button1 = AddButton(UiText("Apply texture"), 496, 366, 200, 110, TButtonLook::Primary);
    AddCloseButton(704, 12);
    connect(FPreviewTimer, &QTimer::timeout, pbPreviewTexture, qOverload<>(&QWidget::update));
    for (QDoubleSpinBox* b : {NumberBoxScale, NumberBoxStrength}) {
        connect(b, &QDoubleSpinBox::valueChanged, this, [this] {
            // A committed value repaints at once, which makes a pending delayed repaint needless.
            FPreviewTimer->stop();
            pbPreviewTexture->update();
        });
        // textEdited comes from typing and not from setValue, so values set by the program do not
        // start the delay.
        connect(b->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] {
            if (!Busy()) FPreviewTimer->start();
        });
    }
    connect(Button1, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(BtnLoadCustom, &QPushButton::clicked, this, [this] { LoadCustomTexture(); });
    RouteKeys(Button1);
    setTabOrder(ScrollBox(), NumberBoxScale);
    setTabOrder(NumberBoxScale, NumberBoxStrength);
    setTabOrder(NumberBoxStrength, BtnLoadCustom);
    setTabOrder(BtnLoadCustom, Button2);
    setTabOrder(Button2, Button1);
    if (Form3) LoadTextures(Form3->TextureList);
}

void TFrameTextureSelector::LoadTextures(const TImageList& list) {
    // Confirm stops the interaction before it hands over the texture; from then on the list is
    // left as it is.
    if (InteractionStopped()) return;
    SetLoading(true);
    ClearCells();
    FBitmaps.clear();
    // Selection and overlay are dropped together with the cells, so no repaint can use a bitmap
    // that has left the list.
    FSelectedBitmap = nullptr;
    FOverlay = {};
    for (const TImageListItem& item : list) {
        // A skipped item gets neither a cell nor a bitmap, which keeps a cell's index valid for
        // FBitmaps.
        if (!item.Bitmap || item.Bitmap->width() <= 0 || item.Bitmap->height() <= 0) continue;
        // The cell shows the texture's corner at 1:1; that corner is all it needs to hold.
        AddCell(item.Name, item.Bitmap->qimage().copy(0, 0, std::min(item.Bitmap->width(), 240), std::min(item.Bitmap->height(), 240)), true);
        FBitmaps.push_back(item.Bitmap);
    }
    FinishCells();
    SetLoading(false);
    const gallery::TTextureChoice c = gallery::RestoreTextureSettings(Work(), CellNames());
    // The boxes are set before the cell is selected, because OnCellSelected builds the overlay
    // from their values. Without valid stored settings the boxes keep what they show.
    if (Work().StoredTextureSettingsValid) {
        NumberBoxStrength->setValue(c.Strength);
        NumberBoxScale->setValue(c.Scale);
    }
    if (c.Index >= 0) {
        SelectCell(c.Index);
        if (Work().StoredTextureSettingsValid) ScrollCellToTop(c.Index);
    }
}

void TFrameTextureSelector::OnCellSelected(int index) {
    FSelectedBitmap = FBitmaps[size_t(index)];
    // Built once per selection; later changes to strength and scale go through
    // SetTextureOverlayAmount in RenderPreviewCrop.
    FOverlay = MakeTextureOverlay(FSelectedBitmap, float(StrengthValue()), float(ScaleValue()));
    if (FSelectedBitmap) pbPreviewTexture->update();
}

double TFrameTextureSelector::StrengthValue() const {
    // Reads the text as well as the value, so the preview can follow typing that the box has not
    // yet committed.
    return gallery::ParseBoxValue(NumberBoxStrength->cleanText(), NumberBoxStrength->value(), 0, 100);
}

double TFrameTextureSelector::ScaleValue() const {
    return gallery::ParseBoxValue(NumberBoxScale->cleanText(), NumberBoxScale->value(), 0.1, 10);
}

gfx::ImagePtr TFrameTextureSelector::RenderPreviewCrop(gallery::TPreviewView* out) {
    const gfx::ImagePtr pic = Work().VAzImage;
    gallery::TPreviewView v;
    if (pic) {
        const double w = pbPreviewTexture->width(), h = pbPreviewTexture->height();
        // The first draw with a picture centres it: a 1000 px wide picture in the 200 px preview
        // starts at (200 - 1000) / 2 = -400. Later draws keep the user's offset.
        if (FFirstDraw) {
            FFirstDraw = false;
            FPanOffsetX = float((w - pic->width()) / 2);
            FPanOffsetY = float((h - pic->height()) / 2);
        }
        v = gallery::TexturePreviewView(FPanOffsetX, FPanOffsetY, FPreviewZoom, w, h, pic->width(), pic->height());
    }
    // Filled before the early return, so the caller has the view even without a texture.
    if (out) *out = v;
    if (!pic || v.CropW < 1 || !FSelectedBitmap || FOverlay.Grid.V.empty()) return nullptr;
    SetTextureOverlayAmount(FOverlay, float(StrengthValue()), float(ScaleValue()));
    return gallery::TexturedCrop(pic, v, FOverlay);
}

void TFrameTextureSelector::Wheel(int delta, bool ctrl) {
    const float z = FPreviewZoom, nz = gallery::WheelZoom(z, delta);
    const float cx = float(pbPreviewTexture->width()) / 2, cy = float(pbPreviewTexture->height()) / 2;
    // Keeps the picture point in the middle of the preview where it is. With the middle at 100, an
    // offset of -400 and a zoom from 1 to 2, the new offset is 100 - 500 * 2 = -900, and point 500
    // stays at 100.
    FPanOffsetX = cx - (cx - FPanOffsetX) * nz / z;
    FPanOffsetY = cy - (cy - FPanOffsetY) * nz / z;
    FPreviewZoom = nz;
    // With Ctrl the texture's scale changes in addition to the zoom, by a factor of 1.1 per event
    // and within the box's limits.
    if (ctrl) NumberBoxScale->setValue(std::clamp(ScaleValue() * (delta > 0 ? 1.1 : 1 / 1.1), 0.1, 10.0));
    pbPreviewTexture->update();
}

void TFrameTextureSelector::StoreTextureSettings() {
    gallery::TTextureChoice c;
    c.Index = SelectedIndex();
    // Without a selection the index is negative and has no cell to ask, so the name stays empty.
    if (c.Index >= 0) c.Name = Cell(c.Index)->Name();
    c.Strength = float(NumberBoxStrength->value());
    c.Scale = float(NumberBoxScale->value());
    c.Bitmap = FSelectedBitmap;
    gallery::StoreTextureSettings(Work(), c);
}

void TFrameTextureSelector::Confirm() {
    if (Busy()) return;
    if (RefuseWhileEffectRuns()) return;
    StoreTextureSettings();
    // Both refusals come before this point, so a refused confirmation stores nothing and leaves
    // the frame usable.
    StopInteraction();
    FPreviewTimer->stop();
    // With no texture selected or no handler set, the frame just closes.
    if (SelectedIndex() >= 0 && FSelectedBitmap && OnTextureSelected) {
        CloseIfThrows([&] { OnTextureSelected(this, FSelectedBitmap, platform::RoundI(StrengthValue()), float(ScaleValue())); });
    }
    QueueClose();
}

void TFrameTextureSelector::Cancel() {
    if (Busy()) return;
    StoreTextureSettings();
    FPreviewTimer->stop();
    QueueClose();
}

void TFrameTextureSelector::LoadCustomTexture() {
    if (Busy()) return;
    const TPickedPicture pic = AskForPicture(OpenFileFn);
    if (!pic.Image) return;
    TForm3* repo = CreateForm3();
    repo->TextureList.push_back({pic.Name, pic.Image});
    LoadTextures(repo->TextureList);
    // The new picture was appended last, so its cell is the last one; this replaces the choice
    // that LoadTextures has just restored.
    SelectLastCell();
}
