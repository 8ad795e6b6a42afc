// Commands on the whole working state: the full reset, "Clear the canvas", swapping source and
// result, and the add-texture switch.
#include "app/Unit1.h"
#include "app/doc/U_CombineImages.h"
#include "app/U_GalleryStrip.h"
#include "app/U_ScriptEditor.h"
#include "app/U_ThemeUI.h"
#include "app/U_Canvas.h"
#include "app/U_PreviewPanel.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1_WindowCommands.h"
#include "app/U_AdvancedParams.h"
#include "core/ImageHistory.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectRunner.h"
#include "core/U_Settings.h"
#include "core/U_WorkState.h"
#include "gfx/Canvas.h"
#include "gfx/Surface.h"
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {

// Commands that act on the working state as a whole: putting everything back to defaults, filling
// the result with one colour, exchanging result and source, and flipping the add-texture switch.
// They change the shared work state and then bring the window's widgets into line with it. The
// commands that replace pictures return early while an effect or script is at work. The switch is
// assembled from plain widgets the first time it is needed and afterwards found again by its
// object name.
constexpr QRgb kSwitchOnFill = 0xFF61B9D2;
constexpr QRgb kSwitchOffFill = 0x2EFFFFFF;
constexpr QRgb kThumbOnFill = 0xFFFFFFFF;
constexpr QRgb kThumbOffFill = 0xFF808080;
constexpr int kSwitchW = 38, kSwitchH = 18, kThumbSize = 16;

bool DefaultCanvasColor(QColor& color) { return AskCanvasColor(Form1, color); }

// The #name selector limits the fill to one widget. fromRgba keeps the alpha, which the plain
// QColor constructor would drop: 0x2EFFFFFF becomes rgba(255,255,255,46).
QString FillStyle(const char* name, QRgb c, int radius) {
    const QColor q = QColor::fromRgba(c);
    return QStringLiteral("#%1 { background: rgba(%2,%3,%4,%5); border-radius: %6px; }")
        .arg(QString::fromLatin1(name))
        .arg(q.red())
        .arg(q.green())
        .arg(q.blue())
        .arg(q.alpha())
        .arg(radius);
}

class TSwitch final : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt sends the release to the widget that was pressed, even when the pointer has left it,
        // so the rect test lets the user back out by dragging away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick) OnClick();
    }
};

// The switch lives in the parameter panel; it is made on first use.
QWidget* AddTextureSwitch(TForm1& f) {
    // Returns null while the parameter panel does not exist, so callers must test the result.
    if (auto* s = f.findChild<QWidget*>(QStringLiteral("AddTextureSwitch"))) return s;
    if (!f.ParamsRect) return nullptr;
    auto* row = new QWidget(f.ParamsRect);
    row->setObjectName(QStringLiteral("AddTextureRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 0);
    auto* label = new QLabel(UiText("Add texture"), row);
    label->setObjectName(QStringLiteral("AddTextureLabel"));
    h->addWidget(label);
    h->addStretch(1);
    auto* sw = new TSwitch(row);
    // The handler holds a plain reference to the form, so the switch must not outlive it.
    sw->OnClick = [&f] { AddTextureSwitchClick(f); };
    sw->setObjectName(QStringLiteral("AddTextureSwitch"));
    // A QWidget subclass does not paint its style sheet background without this attribute.
    sw->setAttribute(Qt::WA_StyledBackground);
    sw->setFixedSize(kSwitchW, kSwitchH);
    sw->setCursor(Qt::PointingHandCursor);
    auto* thumb = new QWidget(sw);
    thumb->setObjectName(QStringLiteral("AddTextureThumb"));
    thumb->setAttribute(Qt::WA_StyledBackground);
    // Clicks on the thumb pass through to the switch beneath, which has the only click handler.
    thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
    thumb->setGeometry(1, 1, kThumbSize, kThumbSize);
    h->addWidget(sw);
    if (auto* v = qobject_cast<QVBoxLayout*>(f.ParamsRect->layout())) v->addWidget(row);
    return sw;
}

}  // namespace

// Kept in a variable so that another chooser can take the dialog's place. A false result means no
// colour was chosen and leaves the canvas as it is.
std::function<bool(QColor&)> CanvasColorFn = DefaultCanvasColor;

void SetAddTextureChecked(TForm1& f, bool on) {
    // The state is stored before the widget is looked up, so the setting holds even when there is
    // no panel to show it in.
    Work().AddTextureChecked = on;
    QWidget* sw = AddTextureSwitch(f);
    if (!sw) return;
    auto* thumb = sw->findChild<QWidget*>(QStringLiteral("AddTextureThumb"));
    // One sheet on the switch styles the thumb too, since style sheets reach child widgets and
    // each rule picks its target by name.
    SetDesignStyleSheet(sw, FillStyle("AddTextureSwitch", on ? kSwitchOnFill : kSwitchOffFill, 8) +
                                FillStyle("AddTextureThumb", on ? kThumbOnFill : kThumbOffFill, kThumbSize / 2));
    // The on position is 38 - 16 - 1 = 21 and the off position is 1, which leaves a margin of one
    // pixel at either end.
    const QPoint to(on ? kSwitchW - kThumbSize - 1 : 1, 1);
    auto* slide = new QPropertyAnimation(thumb, "pos", thumb);
    // No start value is set, so the slide begins from the thumb's position at the moment it
    // starts.
    slide->setDuration(50);
    slide->setEndValue(to);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    thumb->move(to);  // where the slide ends, also when no event loop runs it
}

void AddTextureSwitchClick(TForm1& f) {
    SetAddTextureChecked(f, !Work().AddTextureChecked);
    f.UpdatePreviewTimer->SetEnabled(true);
}

// Both early returns come before the first change, so a refused or declined reset leaves the state
// untouched. FCancel is raised while the state is taken apart and lowered again at the end, just
// before the redraw; a new return placed between the two would leave it raised.
void FullReset(TForm1& f) {
    // Work still running would publish into the state being reset.
    if (f.IsBackgroundWorkRunning()) return;
    if (!ConfirmFn(UiText("Do you wish to do a full reset?"))) return;
    TWorkState& w = Work();
    w.FCancel = true;
    f.UpdatePreviewTimer->SetEnabled(false);
    ++w.FPreviewGeneration;  // a preview still running is stale now

    // Pictures
    if (f.FHistory) {
        f.FHistory->Flush();
        f.FHistory->Clear();
    }
    UpdateUndoRedoIcons(f);
    w.FImageDirty = false;
    w.VAzImage.reset();
    w.VAzSourceImage.reset();
    w.FSourceFileName.clear();
    w.FSmartEraseMask.reset();
    w.FSmartEraseSrcMask.reset();
    w.FSmartEraseImageID = w.FSmartEraseSrcImageID = 0;
    RememberLastEffect(-1, 0, 0, 0, 0, 0);

    // Preview panel
    if (f.Image1) {
        f.Image1->Bitmap = QImage();
        f.Image1->update();
    }
    w.FGalleryItems.clear();
    if (TGalleryStrip* strip = GalleryStripOf(f)) strip->Clear();  // empty and closed

    // Effects
    f.InitializeParameters();
    w.SelectedEffectNumber = 300;
    f.UpdateListboxes(f.ListBoxes[2], -1);

    // Stored tool settings
    w.StoredFrameNumber = -1;
    w.StoredFrameName.clear();
    w.StoredFrameSize = 20.0f;
    w.StoredFrameColor = 0xFFFFFFFF;
    w.StoredTextureNumber = -1;
    w.StoredTextureStrength = 50.0f;
    w.StoredTextureScale = 1.0f;
    w.StoredTextureBitmap.reset();
    combine::ResetCombineSettings();

    // Look-up table and palette
    w.FLUTData.clear();
    w.FLUTName.clear();
    w.FLUTFilePath.clear();
    w.FPaletteRefImage.reset();
    w.FPaletteRefPath.clear();
    w.FPaletteSwatches.clear();

    // Switches
    w.FSvgPathsOnly = false;
    f.UpdatePathsOnlySwitchVisual();
    w.FPaletteKnifeVector = false;
    f.UpdateVectorStrokesSwitchVisual();
    // Goes through the setter rather than the bare flag, so the thumb and colours follow. It also
    // builds the switch if the panel exists and the switch does not.
    SetAddTextureChecked(f, true);

    // Script editor: back to its second default script
    if (TFormScriptEditor* ed = f.ScriptEditor()) ed->ResetToDefaultScript();

    // Custom brushes
    w.CustomBrushesOn302 = w.CustomBrushesOn303 = w.CustomBrushesOn304 = false;
    w.CustomBrushBitmap302.reset();
    w.CustomBrushBitmap303.reset();
    w.CustomBrushBitmap304.reset();
    w.CustomBrushCount304 = 0;
    w.CustomBrushesOn309 = false;
    w.CustomBrushes309.reset();
    w.CustomBrushes312.reset();
    w.CustomBrushSheet309.reset();
    w.CustomBrushSheet312.reset();
    w.CustomBrushSheetCount309 = w.CustomBrushSheetCount312 = 0;

    w.GlobalBrushCount = 40;
    f.UpdateBrushButtons();
    canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    // Zoom and pan are held both in the controller and in the work state, so both copies are reset
    // together.
    c.FZoomFactor = 1.0f;
    c.FPanOffset = QPointF(0, 0);
    w.FZoomFactor = 1.0f;
    w.FPanOffset = QPointF(0, 0);
    f.DropZoneRect->show();
    w.FCancel = false;
    f.RedrawCanvas();
}

void ClearCanvasClick(TForm1& f) {
    if (QWidget* menu = f.findChild<QWidget*>(QStringLiteral("MenuContainer"))) menu->hide();
    TWorkState& w = Work();
    if (!w.VAzSourceImage || f.IsBackgroundWorkRunning()) return;
    QColor color;
    if (!CanvasColorFn(color)) return;
    // The size comes from the source, not the present result, so the blank picture matches the
    // source even if the result had another size.
    gfx::SurfacePtr blank = gfx::Surface::MakeRaster(w.VAzSourceImage->width(), w.VAzSourceImage->height());
    if (!blank) return;
    blank->qimage().fill(color);
    // Only the result is replaced; the source stays, and the history step below records the two
    // together.
    w.VAzImage = blank->snapshot();
    f.SkPaintBox1->Controller().UpdatePaintBoxSize();
    f.RedrawCanvas();
    if (f.FHistory) f.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    f.RequestEffectPreview();
}

// Exchanges the two picture handles without touching pixels, so a second swap puts them back. Both
// must be present, or one side would end up empty.
void SwapMIClick(TForm1& f) {
    TWorkState& w = Work();
    if (!w.VAzSourceImage || !w.VAzImage || f.IsEffectRunning() || f.ScriptRunning()) return;
    std::swap(w.VAzImage, w.VAzSourceImage);
    f.RedrawCanvas();
    // Called after the exchange, when the former result already stands as the source.
    f.SourceImageChanged();
}
