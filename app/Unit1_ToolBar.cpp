// The tool bar along the top of the main window, undo and redo of pictures, help and the keys of
// these commands.
#include "app/Unit1.h"
#include "app/U_ThemeUI.h"
#include "app/U_Canvas.h"
#include "app/U_Help.h"
#include "app/U_UiText.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_Vector.h"
#include "app/Unit1_WindowCommands.h"
#include "core/ImageHistory.h"
#include "core/U_WorkState.h"
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace {

// A tool-bar button that also reports a right-button release.
class TBarButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    // The right release replaces the button's own handling, while OnPress and OnRelease run just
    // before it. With a left click the order is therefore OnPress, OnRelease, then the clicked
    // signal, which QToolButton sends from its own release handler.
    std::function<void()> OnRightRelease, OnPress, OnRelease;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && OnPress) OnPress();
        QToolButton::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton && OnRightRelease) {
            OnRightRelease();
            return;
        }
        // This also runs when the pointer has left the button before the release. No clicked
        // signal follows then, so whatever OnPress started has to end here and not in the click
        // handler.
        if (e->button() == Qt::LeftButton && OnRelease) OnRelease();
        QToolButton::mouseReleaseEvent(e);
    }
};

// The selectors rest on the object names MainBarRect and ZoomLabel set in InstallMainBar; renaming
// either one there silently drops its styling.
const char* const kBarStyle = R"(
#MainBarRect { background: #111827; }
#MainBarRect QToolButton { color: #D5D5D5; background: transparent; border: none; border-radius: 6px; font-size: 11px; }
#MainBarRect QToolButton:hover { background: rgba(255, 255, 255, 40); }
#MainBarRect QToolButton:disabled { color: #6B7280; }
#ZoomLabel { color: #D5D5D5; font-size: 12px; }
)";

// The hint names what the next click does, not the present state: with the split view on it reads
// "Split view off".
QString SplitHint(bool on) { return UiText(on ? "Split view off" : "Split view on"); }

// Shared body of undo and redo. A step is refused while an effect or script runs. The size and
// source of the old pair are noted before the swap, because they decide afterwards whether to
// centre the picture and whether to report a new source.
void RestoreFromHistory(TForm1& f, bool forward) {
    TWorkState& w = Work();
    if (f.IsEffectRunning() || f.ScriptRunning() || !f.FHistory) return;
    const QSize before = w.VAzImage ? QSize(w.VAzImage->width(), w.VAzImage->height()) : QSize(0, 0);
    const gfx::ImagePtr oldSource = w.VAzSourceImage;
    gfx::ImagePtr display, source;
    const bool ok = forward ? f.FHistory->Redo(display, source) : f.FHistory->Undo(display, source);
    bool sourceChanged = false;
    if (ok) {
        w.VAzImage = display;
        // The eraser mask is stored together with the id of the restored display picture, so both
        // have to be set in the same step. Without a display picture the id becomes 0.
        w.FSmartEraseMask = f.FHistory->LastRestoredEraserMask();
        w.FSmartEraseImageID = display ? display->uniqueId() : 0;
        f.ResetManualBrushMask();  // effect brush
        w.VAzSourceImage = source;
        RestoreVectorAfterHistoryStep(f);
        // The view is centred only when the size changed. Undoing a crop from 800 x 600 to 400 x
        // 300 centres the picture; undoing a change that kept the size leaves the user's pan
        // alone.
        if (!w.FManualBrushFrame && display && QSize(display->width(), display->height()) != before)
            f.CenterImageInPaintBox();
        f.RedrawCanvas();
        // Pointers are compared here, not pixels. A step that only changed the displayed picture
        // brings back the same source object and causes no SourceImageChanged call below.
        sourceChanged = source != oldSource;
    }
    UpdateUndoRedoIcons(f);
    if (sourceChanged) f.SourceImageChanged();
}

// The default size of 40 gives a button 64 wide and 40 high for a caption; another size gives a
// square, such as 20 x 20 for the zoom buttons. The name becomes the object name under which later
// code finds the button.
TBarButton* AddBarButton(QWidget* bar, QBoxLayout* row, const char* name, const QString& caption, const QString& hint,
                         int size = 40) {
    auto* b = new TBarButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setFixedSize(size == 40 ? 64 : size, size);
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
    return b;
}

}  // namespace

// Builds the bar once: a second call finds MainBarRect and returns. The central widget needs a box
// layout, otherwise nothing is built. The canvas and PauseRect must exist before this call, since
// both are used below.
void InstallMainBar(TForm1& f) {
    if (f.findChild<QWidget*>(QStringLiteral("MainBarRect"))) return;
    auto* column = qobject_cast<QBoxLayout*>(f.centralWidget() ? f.centralWidget()->layout() : nullptr);
    if (!column) return;
    auto* bar = new QWidget(f.centralWidget());
    bar->setObjectName(QStringLiteral("MainBarRect"));
    bar->setAttribute(Qt::WA_StyledBackground);
    SetDesignStyleSheet(bar, QString::fromLatin1(kBarStyle));
    bar->setFixedHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);
    // Adapts the plain command functions to the clicked signal. The form is the context object, so
    // Qt drops the connection when the form goes.
    const auto click = [&f](TBarButton* b, void (*fn)(TForm1&)) {
        QObject::connect(b, &QToolButton::clicked, &f, [&f, fn] { fn(f); });
    };

    f.bnMainMenu = AddBarButton(bar, row, "bnMainMenu", QStringLiteral("☰"), UiText("Menu (F10)"));
    QObject::connect(static_cast<TBarButton*>(f.bnMainMenu), &QToolButton::clicked, &f, [&f] { f.bnMainMenuClick(); });
    click(AddBarButton(bar, row, "SpeedButton1", UiText("Open"), UiText("Open image")), SpeedButton1Click);
    click(AddBarButton(bar, row, "SpeedButton2", UiText("Save"), UiText("Save image")), SpeedButton2Click);
    click(AddBarButton(bar, row, "SpeedButton3", UiText("Copy"), UiText("Copy to clipboard")), SpeedButton3Click);
    click(AddBarButton(bar, row, "SpeedButton4", UiText("Paste"), UiText("Paste from clipboard")), SpeedButton4Click);
    click(AddBarButton(bar, row, "SpeedButton5", UiText("Undo"), UiText("Undo")), SpeedButton5Click);
    click(AddBarButton(bar, row, "SpeedButton6", UiText("Redo"), UiText("Redo")), SpeedButton6Click);
    click(AddBarButton(bar, row, "SpeedButtonClearCanvas", UiText("Clear"), UiText("Clear the canvas")), ClearCanvasClick);
    click(AddBarButton(bar, row, "SpeedButton7", UiText("Print"), UiText("Print")), SpeedButton7Click);
    click(AddBarButton(bar, row, "SpeedButton24", UiText("Split"), UiText("Split view on")), SpeedButton24Click);
    QObject::connect(AddBarButton(bar, row, "SpeedButtonFrame", UiText("Frame"), UiText("Add a frame")), &QToolButton::clicked,
                     &f, [&f] { f.ShowFrameGallery(); });
    QObject::connect(AddBarButton(bar, row, "SpeedButtonTexture", UiText("Texture"), UiText("Add a texture")),
                     &QToolButton::clicked, &f, [&f] { f.ShowTextureGallery(); });
    // Script editor
    QObject::connect(AddBarButton(bar, row, "SpeedButtonScript", UiText("Script"), UiText("Script editor")),
                     &QToolButton::clicked, &f, [&f] { f.ScriptButtonClick(); });
    QObject::connect(AddBarButton(bar, row, "SpeedButtonBatch", UiText("Batch"), UiText("Batch mode (Ctrl+B)")),
                     &QToolButton::clicked, &f, [&f] { f.StartBatchMode(); });
    click(AddBarButton(bar, row, "SpeedButton8", UiText("Help"), UiText("Help")), SpeedButton8Click);
    row->addStretch(1);

    // The zoom buttons keep a reference to this controller, so it has to live as long as they can
    // be pressed.
    canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    const auto zoomButton = [&](const char* name, const QString& caption, const QString& hint, int direction) {
        TBarButton* b = AddBarButton(bar, row, name, caption, hint, 20);
        // Press and release are passed on separately from the click, so the controller learns how
        // long the button is held. The direction is -1 for out and 1 for in.
        b->OnPress = [&c, direction] { c.ZoomButtonPress(direction); };
        b->OnRelease = [&c, direction] { c.ZoomButtonRelease(direction); };
        QObject::connect(b, &QToolButton::clicked, &f, [&c, direction] { c.ZoomButtonClick(direction); });
    };
    zoomButton("SpeedButton10", QStringLiteral("-"), UiText("Zoom out"), -1);
    TBarButton* full = AddBarButton(bar, row, "SpeedButton11", QStringLiteral("1:1"), UiText("100% zoom"), 20);
    QObject::connect(full, &QToolButton::clicked, &f, [&f] { f.FullSizeAndCenter(); });
    // The right button fits the whole picture into the view, as the counterpart of the left
    // click's 100%.
    full->OnRightRelease = [&f] { f.CalculateBestFitAndCenter(); };
    zoomButton("SpeedButton12", QStringLiteral("+"), UiText("Zoom in"), 1);
    auto* zoomLabel = new QLabel(c.ZoomLabelText(), bar);
    zoomLabel->setObjectName(QStringLiteral("ZoomLabel"));
    row->addWidget(zoomLabel);
    row->addSpacing(12);

    TBarButton* close = AddBarButton(bar, row, "SpeedButton23", UiText("Close"), UiText("Close Quillory (right-click: reset to defaults)"));
    click(close, SpeedButton23Click);
    close->OnRightRelease = [&f] { FullReset(f); };

    // Index 1 puts the bar below the first item of the window's column, so that item has to be in
    // the layout already.
    column->insertWidget(1, bar);

    QObject::connect(f.PauseRect, &QPushButton::clicked, &f, [&f] { PauseRectClick(f); });

    // Sets the first enabled state of undo and redo. It has to follow insertion of the buttons,
    // because they are looked up by name.
    UpdateUndoRedoIcons(f);
    SetAddTextureChecked(f, true);
}

void SpeedButton5Click(TForm1& f) { RestoreFromHistory(f, false); }

void SpeedButton6Click(TForm1& f) { RestoreFromHistory(f, true); }

// Has to be called after a change of the history position. Without a history both buttons are
// disabled, and a button not found is skipped.
void UpdateUndoRedoIcons(TForm1& f) {
    const bool undo = f.FHistory && f.FHistory->CanUndo();
    const bool redo = f.FHistory && f.FHistory->CanRedo();
    if (auto* b = f.findChild<QToolButton*>(QStringLiteral("SpeedButton5"))) b->setEnabled(undo);
    if (auto* b = f.findChild<QToolButton*>(QStringLiteral("SpeedButton6"))) b->setEnabled(redo);
}

void SpeedButton8Click(TForm1& f) {
    if (QWidget* menu = f.findChild<QWidget*>(QStringLiteral("MenuContainer"))) menu->hide();
    ShowHelp();
}

void SpeedButton23Click(TForm1& f) { f.close(); }

// Toggles from the state of the canvas, not of the button, because the crop tool also switches the
// split view off. Without a picture nothing happens.
void SpeedButton24Click(TForm1& f) {
    if (!Work().VAzImage) return;
    const bool on = !f.SkPaintBox1->SplitView();
    f.SkPaintBox1->SetSplitView(on);
    if (on) f.SkPaintBox1->Controller().CenterDivider();
    f.RedrawCanvas();
    if (auto* b = f.findChild<QToolButton*>(QStringLiteral("SpeedButton24"))) {
        b->setToolTip(SplitHint(on));
        b->setCheckable(true);
        // A checkable button flips itself before it sends clicked. Setting the state from the
        // canvas value overrides that flip, so the two agree after the click.
        b->setChecked(on);
    }
}
