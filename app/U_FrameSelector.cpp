/*
 * Lets the user pick a picture frame, a margin size and a margin colour with a live preview, then
 * hands the choice on. LoadFrames fills the cells and FRealBitmaps in parallel; selecting a cell
 * sets the bitmap and its aperture, and changes of selection, size or colour meet in
 * UpdatePreview. Confirm passes the choice to OnFrameSelected, while ApplyBrushstrokeFrame sends
 * only a colour and two sizes to AddBrushstrokesFrameFn. Both, like Cancel, first store the
 * settings in Work(), from which a later LoadFrames restores them.
 */
#include "app/U_FrameSelector.h"

#include "app/U_ScreenPipette.h"
#include "app/U_TabNav.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

namespace {

// Keeps no copy of the choice: each paint reads bitmap, aperture, margin and colour from the
// dialog, so an update() is enough to show a change.
class TFramePreview : public QWidget {
public:
    TFramePreview(QWidget* parent, TFrame3* g) : QWidget(parent), g_(g) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const qreal dpr = devicePixelRatioF();
        // Renders in device pixels so the preview stays sharp on scaled screens: 200 x 200 at a
        // ratio of 1.5 gives a 300 x 300 surface. The minimum of 1 avoids an empty surface.
        const int w = std::max(1, int(std::ceil(width() * dpr))), h = std::max(1, int(std::ceil(height() * dpr)));
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
        if (!s) return;
        {
            gfx::Canvas c(*s);
            gallery::DrawFramePreview(c, QRectF(0, 0, w, h), g_->SelectedBitmap(), g_->ApertureRect(), Work().VAzImage,
                                      g_->MarginSizeValue(), g_->MarginColour());
            // The drawing must be complete before the snapshot below is taken.
            c.flush();
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(rect()), s->snapshot()->qimage());
    }

private:
    TFrame3* g_;
};

bool DefaultChooseColour(QWidget* parent, uint32_t& colour) {
    const QColor c = QColorDialog::getColor(QColor::fromRgba(colour), parent);
    // A cancelled dialog returns an invalid colour; the caller's colour then stays as it was.
    if (!c.isValid()) return false;
    colour = c.rgba();
    return true;
}

}  // namespace

// Empty until something sets it; ApplyBrushstrokeFrame checks for that and shows a message
// instead.
std::function<void(uint32_t, int, int)> TFrame3::AddBrushstrokesFrameFn;
std::function<QString(QWidget*, const QString&)> TFrame3::OpenFileFn = TGalleryFrame::DefaultOpenFile;
std::function<bool(QWidget*, uint32_t&)> TFrame3::ChooseColourFn = DefaultChooseColour;

TFrame3::TFrame3(TForm1* owner) : TGalleryFrame(owner, QStringLiteral("FrameSelector"), 753, 529) {
    FPreviewTimer = new QTimer(this);
    FPreviewTimer->setInterval(500);
    // Each start() restarts the 500 ms, so a run of keystrokes leads to one redraw, half a second
    // after the last.
    FPreviewTimer->setSingleShot(true);
    connect(FPreviewTimer, &QTimer::timeout, this, [this] { UpdatePreview(); });

    auto* title = AddLabel(UiText("Click on your chosen frame"), 40, 20, 410, 17);
    title->setAlignment(Qt::AlignCenter);
    CreateCellList(AddListPanel(40, 60, 410, 260));

    AddLabel(UiText("margin color"), 43, 343, 199, 17);
    ComboColorBox1 = AddButton(QString(), 42, 368, 110, 22, TButtonLook::Plain);
    ComboColorBox1->setObjectName(QStringLiteral("FrameColourBox"));
    ExcludeFromTabStops(ComboColorBox1);
    connect(ComboColorBox1, &QPushButton::clicked, this, [this] {
        if (Busy()) return;
        uint32_t c = FMarginColour;
        if (ChooseColourFn && ChooseColourFn(this, c)) SetMarginColour(c);
    });
    // Sits 6 pixels right of the colour box, at x = 158; being 24 high against 22, it starts one
    // pixel higher to share the box's centre line.
    FPipette = CreatePipetteButton(this, 42 + 110 + 6, 368 - 1, 24, [this] { return FMarginColour; },
                                   [this](uint32_t c) { SetMarginColour(c); }, true);
    if (auto* pip = qobject_cast<TPipetteButton*>(FPipette)) {
        const uint32_t ink = IsLightMode() ? 0xFF2A3744 : kTextColour;
        pip->SetColors(ink, ink);
        pip->OnPick = [this](bool starting) {
            if (FOwner) FOwner->SetOverlaySharp(starting);
        };
    }

    AddLabel(UiText("margin size"), 249, 343, 201, 17);
    NumberBox1 = AddNumberBox(249, 368, 78, 0, 2500, 0, 150, 1);
    connect(NumberBox1, &QDoubleSpinBox::valueChanged, this, [this] {
        // A changed value redraws at once, so a delayed redraw still waiting from typing would
        // only repeat it.
        FPreviewTimer->stop();
        UpdatePreview();
    });
    connect(NumberBox1->findChild<QLineEdit*>(), &QLineEdit::textEdited, this, [this] {
        if (!Busy()) FPreviewTimer->start();
    });

    BtnLoadCustom = AddButton(UiText("Load custom frame"), 40, 405, 410, 40);
    BtnApplyBrushstrokeFrame = AddButton(UiText("Apply brushstrokes frame"), 40, 461, 410, 40);
    auto* well = AddListPanel(498, 84, 210, 210, 0xFFD3D3D3);
    pbPreviewFrame = new TFramePreview(well, this);
    pbPreviewFrame->setGeometry(5, 5, 200, 200);
    Button2 = AddButton(UiText("Cancel"), 498, 350, 210, 40);
    Button1 = AddButton(UiText("Apply frame"), 498, 405, 210, 96, TButtonLook::Primary);
    AddCloseButton(715, 12);
    connect(Button1, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(BtnLoadCustom, &QPushButton::clicked, this, [this] { LoadCustomFrame(); });
    connect(BtnApplyBrushstrokeFrame, &QPushButton::clicked, this, [this] { ApplyBrushstrokeFrame(); });
    RouteKeys(Button1);
    // Tab order: the list, the size box, the buttons; Cancel at the place of "Load custom frame".
    setTabOrder(ScrollBox(), NumberBox1);
    setTabOrder(NumberBox1, BtnLoadCustom);
    setTabOrder(BtnLoadCustom, BtnApplyBrushstrokeFrame);
    setTabOrder(BtnApplyBrushstrokeFrame, Button1);
    SetTabStopAnchor(Button2, BtnLoadCustom);
    UpdateColourSwatch();
    // Without a Form3 the gallery stays empty until LoadFrames is called.
    if (Form3) LoadFrames(Form3->FrameList());
}

TFrame3::~TFrame3() {
    DebugLog(QStringLiteral("Frame.Selector: destroy"));
    StopInteraction();
}

void TFrame3::LoadFrames(const TImageList& list) {
    if (Busy()) return;
    DebugLog(QStringLiteral("Frame.Selector: loading gallery"));
    SetLoading(true);
    FPreviewTimer->stop();
    // Selection and borderless index refer to the old cells, so both are reset before those are
    // cleared.
    FSelectedBitmap = nullptr;
    FBorderlessIndex = -1;
    ClearCells();
    FRealBitmaps.clear();
    for (const TImageListItem& item : list) {
        // Entries without a usable picture get no cell, so cell numbers can differ from list
        // positions. With three entries and an empty second one, cell 1 and FRealBitmaps[1] both
        // hold the third.
        if (!item.Bitmap || item.Bitmap->width() <= 0 || item.Bitmap->height() <= 0) continue;
        const bool borderless = gallery::IsBorderlessFrame(item.Bitmap);
        // Taken before AddCell, so the current count is the index the new cell will get.
        if (borderless) FBorderlessIndex = CellCount();
        gfx::ImagePtr thumb = borderless ? nullptr : gallery::MakeScaledThumb(item.Bitmap, 240);
        AddCell(item.Name, thumb ? thumb->qimage() : QImage());
        FRealBitmaps.push_back(item.Bitmap);
    }
    FinishCells();
    SetLoading(false);
    // The borderless cell was added without a picture because its thumbnail depends on margin size
    // and colour; it is drawn here and again on each preview update.
    if (FBorderlessIndex >= 0) Cell(FBorderlessIndex)->SetPicture(MakeBorderlessThumb());
    // The lookup uses the cell names just built, so the returned index counts cells, not list
    // entries. Size and colour are applied only when the stored settings are valid; otherwise the
    // present values stay.
    const gallery::TFrameChoice c = gallery::RestoreFrameSettings(Work(), CellNames());
    if (Work().StoredSettingsValid) {
        NumberBox1->setValue(c.Size);
        SetMarginColour(c.Colour);
    }
    if (c.Index >= 0) {
        SelectCell(c.Index);
        ScrollCellToTop(c.Index);
    }
    DebugLog(QStringLiteral("Frame.Selector: gallery ready"));
}

void TFrame3::OnCellSelected(int index) {
    // The index must be that of an existing cell; FRealBitmaps has one entry per cell, in the same
    // order.
    FSelectedBitmap = FRealBitmaps[size_t(index)];
    if (!FSelectedBitmap) return;
    // Worked out once per selection, not on each repaint.
    FApertureRect = gallery::ComputeApertureRect(FSelectedBitmap);
    UpdatePreview();
}

double TFrame3::MarginSizeValue() const {
    if (!NumberBox1) return 0;
    // Takes the text as well as the committed value and the range, so that digits still being
    // typed can already count in the preview.
    return gallery::ParseBoxValue(NumberBox1->cleanText(), NumberBox1->value(), NumberBox1->minimum(), NumberBox1->maximum());
}

void TFrame3::SetMarginColour(uint32_t c) {
    FMarginColour = c;
    UpdateColourSwatch();
    UpdatePreview();
}

void TFrame3::UpdateColourSwatch() {
    if (!ComboColorBox1) return;
    ComboColorBox1->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid #6B7280; border-radius: 4px; }")
                                      .arg(CssColor(FMarginColour)));
}

QImage TFrame3::MakeBorderlessThumb() const {
    const gfx::ImagePtr pic = Work().VAzImage;
    // The thumbnail takes its proportions from the current picture; without one, 1 x 1 stands for
    // a square.
    gfx::ImagePtr mat = gallery::MakeBorderlessFrameThumbnail(MarginSizeValue(), FMarginColour, pic ? pic->width() : 1,
                                                              pic ? pic->height() : 1);
    return mat ? mat->qimage() : QImage();
}

QImage TFrame3::BorderlessThumb() const { return MakeBorderlessThumb(); }

void TFrame3::UpdatePreview() {
    if (Busy()) return;
    if (pbPreviewFrame) pbPreviewFrame->update();
    // The gallery cell shows the same margin size and colour as the preview, so it is redrawn
    // along with it.
    if (FBorderlessIndex >= 0 && FBorderlessIndex < CellCount()) Cell(FBorderlessIndex)->SetPicture(MakeBorderlessThumb());
}

void TFrame3::StoreFrameSettings() {
    gallery::TFrameChoice c;
    c.Index = SelectedIndex();
    // With nothing selected the index is negative and the name is left unset; size and colour are
    // stored all the same.
    if (c.Index >= 0) c.Name = Cell(c.Index)->Name();
    c.Size = float(MarginSizeValue());
    c.Colour = FMarginColour;
    gallery::StoreFrameSettings(Work(), c);
}

void TFrame3::Confirm() {
    if (Busy()) return;
    // A running effect would publish its result over the framed picture.
    if (RefuseWhileEffectRuns()) return;
    StoreFrameSettings();
    // With no frame selected nothing is applied, but the settings are kept and the dialog still
    // closes.
    if (SelectedIndex() >= 0 && FSelectedBitmap && OnFrameSelected) {
        StopInteraction();
        DebugLog(QStringLiteral("Frame.Selector: applying; scrolling and preview timer stopped"));
        FPreviewTimer->stop();
        CloseIfThrows([&] { OnFrameSelected(this, FSelectedBitmap, platform::RoundI(MarginSizeValue()), FMarginColour); });
    }
    QueueClose();
}

void TFrame3::Cancel() {
    if (Busy()) return;
    // Cancelling drops the frame, not the settings: selection, size and colour are remembered as
    // after Confirm. No check for a running effect is needed, as no picture is changed here.
    StoreFrameSettings();
    FPreviewTimer->stop();
    QueueClose();
}

void TFrame3::ApplyBrushstrokeFrame() {
    if (Busy()) return;
    if (RefuseWhileEffectRuns()) return;
    // Checked before anything is stored or stopped, so after the message the dialog stays open and
    // usable.
    if (!AddBrushstrokesFrameFn) {
        if (FOwner) FOwner->ShowMessage(UiText("The brushstroke border is not available."));
        return;
    }
    StoreFrameSettings();
    // The box's committed value, not text still being typed.
    const int width = platform::RoundI(NumberBox1->value());
    const int brush = std::clamp(40, 10, 200);
    const uint32_t colour = FMarginColour;
    FPreviewTimer->stop();
    StopInteraction();
    CloseIfThrows([&] { AddBrushstrokesFrameFn(colour, width, brush); });
    QueueClose();
}

void TFrame3::LoadCustomFrame() {
    if (Busy()) return;
    const TPickedPicture pic = AskForPicture(OpenFileFn);
    // No picture chosen: the list and the selection stay untouched.
    if (!pic.Image) return;
    TForm3* repo = CreateForm3();
    // The picture joins the TForm3 list, not just this dialog's cells, and the gallery is rebuilt
    // from that list.
    repo->FrameList().push_back({pic.Name, pic.Image});
    LoadFrames(repo->FrameList());
    // LoadFrames may have selected the stored frame again; the new one was appended at the end, so
    // selecting the last cell puts it in front.
    SelectLastCell();
}
