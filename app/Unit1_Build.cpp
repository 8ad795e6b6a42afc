// The controls of the main window: program bar, effect categories, canvas, parameter panel.
#include "app/Unit1.h"
#include "app/U_Canvas.h"
#include "app/U_EffectNames.h"
#include "app/U_Expander.h"
#include "app/U_PreviewPanel.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/U_ZoomView.h"
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Creates the widget tree of the main window in code. BuildWindow stacks the program bar over a
// row of three parts: the effect lists, the canvas and the parameter panel. The helper methods
// return their part for the layout and keep the controls in members that the handlers of the
// window use later, so building has to come before any of those handlers run. Groups and sliders
// count from 1 in object names and handlers but from 0 in the member arrays. Signals connected
// here lead to the effect, expander and preview handlers.
constexpr int kItemHeight = 30;
constexpr int kLeftPanelWidth = 270;
constexpr int kRightPanelWidth = 320;

// Rules find their widgets by the object names set in the build methods, so a name changed there
// loses its style without any error. The slider handle takes its height from the groove and the
// negative margin: 4 + 6 + 6 = 16 px.
const char* const kStyleSheet = R"(
#MainFormRect { background: #314158; }
#ProgramBarRect { background: #1F2937; }
#LeftPanel, #LeftPanelBody { background: #1F2937; border: none; }
#RightPanel { background: #1F2937; }
#ParamsRect { background: #2D3B51; border-radius: 10px; }
#MainFormRect QLabel { color: #D5D5D5; }
#ParamsLabel { color: #FFFFFF; font-weight: 600; letter-spacing: 1px; }
#ProgramTitle { color: #FFFFFF; font-size: 15px; font-weight: 600; }
#ExpanderHeader { color: #FFFFFF; text-align: left; font-size: 14px; font-weight: 600; border: none;
                  padding-left: 8px; background: transparent; }
#ExpanderHeader:hover { color: #61B9D2; }
#MainFormRect QListWidget { background: transparent; border: none; color: #D5D5D5; font-size: 13px; outline: none; }
#MainFormRect QListWidget::item { padding-left: 6px; }
#MainFormRect QListWidget::item:selected { background: #314158; color: #FFFFFF; }
#Button1 { background: #61B9D2; color: #111827; border: none; border-radius: 8px; font-size: 14px;
           font-weight: 600; min-height: 36px; }
#Button1:hover { background: #7CC8DD; }
#Button1:pressed { background: #4FA6BF; }
#MainFormRect QSlider::groove:horizontal { height: 4px; background: #4B5563; border-radius: 2px; }
#MainFormRect QSlider::sub-page:horizontal { background: #61B9D2; border-radius: 2px; }
#MainFormRect QSlider::handle:horizontal { background: #FFFFFF; width: 14px; margin: -6px 0; border-radius: 7px; }
#MainFormRect QSlider::sub-page:horizontal:disabled { background: #4B5563; }
#MainFormRect QSlider::handle:horizontal:disabled { background: #6B7280; }
#DropZoneRect { color: #9CA3AF; border: 2px dashed #4B5563; border-radius: 16px; font-size: 15px; }
#Label23:disabled { color: #6B7280; }
)";

// The same in both themes: the progress bar lies over the program bar, the percentage over the picture.
const char* const kProgressBarStyle = "background: rgba(255, 255, 255, 204); border-radius: 12px;";
const char* const kProgressLabelStyle = "color: #2A3744; font-size: 13px;";
const char* const kPreviewPercentStyle = "color: #FFFFFF; background: rgba(0, 0, 0, 120); border-radius: 6px; padding: 2px 6px;";

}  // namespace

void TForm1::BuildWindow() {
    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("MainFormRect"));
    SetDesignStyleSheet(this, QString::fromLatin1(kStyleSheet));
    auto* v = new QVBoxLayout(main);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(BuildProgramBar());

    auto* h = new QHBoxLayout();
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    h->addWidget(BuildLeftPanel());

    auto* layout2 = new QWidget(main);
    layout2->setObjectName(QStringLiteral("Layout2"));
    auto* centre = new QVBoxLayout(layout2);
    centre->setContentsMargins(0, 0, 0, 0);
    SkPaintBox1 = new TCanvasView(layout2);
    // A display copy's worker ends like every other, so a close deferred behind it happens; after
    // the window has gone the canvas's own count-down remains.
    SkPaintBox1->Workers().WorkerEnded = [self = QPointer<TForm1>(this), gone = SkPaintBox1->Workers().WorkerEnded] {
        // The guarded pointer turns null when the window is destroyed, and a worker ending after
        // that takes the canvas's own callback. That one was copied into the capture before the
        // assignment replaced it.
        if (self)
            self->EndBackgroundWorker();
        else
            gone();
    };
    centre->addWidget(SkPaintBox1);
    // A child of the canvas, so it lies over the picture area; RedrawCanvas shows it only while
    // there is no picture.
    DropZoneRect = new QLabel(SkPaintBox1);
    DropZoneRect->setObjectName(QStringLiteral("DropZoneRect"));
    DropZoneRect->setAlignment(Qt::AlignCenter);
    DropZoneRect->setText(UiText("No image loaded") + QStringLiteral("\n\n") + UiText("Drop image here or") +
                          QStringLiteral("\n") + UiText("Browse files"));
    DropZoneRect->setFixedSize(360, 220);
    // This layout exists just to keep the drop zone centred when the canvas changes size.
    auto* dropLayout = new QVBoxLayout(SkPaintBox1);
    dropLayout->addWidget(DropZoneRect, 0, Qt::AlignCenter);
    // Only the canvas has a stretch factor, so it takes all the width the fixed side panels leave:
    // of 1200 px, 1200 - 270 - 320 = 610.
    h->addWidget(layout2, 1);

    h->addWidget(BuildRightPanel());
    // Adding the row makes its panels children of main. The style rules that start with
    // #MainFormRect depend on that, as the panels were created as children of the window.
    v->addLayout(h, 1);
    setCentralWidget(main);
}

QWidget* TForm1::BuildProgramBar() {
    ProgramBarRect = new QWidget(this);
    ProgramBarRect->setObjectName(QStringLiteral("ProgramBarRect"));
    ProgramBarRect->setFixedHeight(44);
    auto* h = new QHBoxLayout(ProgramBarRect);
    h->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Quillory"), ProgramBarRect);
    title->setObjectName(QStringLiteral("ProgramTitle"));
    title->setToolTip(QStringLiteral("Quillory 4.70"));
    h->addWidget(title);
    // Takes up the free width, so the title stays at the left edge.
    h->addStretch(1);

    // The bar, its label and the pause button are placed by UpdateProgressBar, not by the layout.
    ProgressBarRect = new QFrame(ProgramBarRect);
    ProgressBarRect->setObjectName(QStringLiteral("ProgressBarRect"));
    // Clicks go through the progress bar to the program bar it covers.
    ProgressBarRect->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Starts with no width at x 150. The integer division (44 - 25) / 2 gives 9, which centres the
    // 25 px bar vertically.
    ProgressBarRect->setGeometry(150, (44 - 25) / 2, 0, 25);
    ProgressBarRect->hide();
    ProgressBarRect->setStyleSheet(QString::fromLatin1(kProgressBarStyle));
    SetThemeFixed(ProgressBarRect);
    ProgressLabel = new QLabel(ProgramBarRect);
    ProgressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    ProgressLabel->setAlignment(Qt::AlignCenter);
    ProgressLabel->setFixedSize(60, 25);
    ProgressLabel->hide();
    ProgressLabel->setStyleSheet(QString::fromLatin1(kProgressLabelStyle));
    SetThemeFixed(ProgressLabel);
    FLabelOpacity = new TOpacityEffect(ProgressLabel);
    FLabelOpacity->setOpacity(1.0);
    // The label takes ownership of the effect; FLabelOpacity only refers to it and must not
    // outlive the label.
    ProgressLabel->setGraphicsEffect(FLabelOpacity);
    PauseRect = new QPushButton(UiText("Pause"), ProgramBarRect);
    PauseRect->setObjectName(QStringLiteral("PauseRect"));
    PauseRect->hide();
    return ProgramBarRect;
}

QWidget* TForm1::BuildLeftPanel() {
    LeftPanel = new QScrollArea(this);
    LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
    LeftPanel->setFixedWidth(kLeftPanelWidth);
    // Lets the body follow the width of the panel, while its height may grow past the panel and be
    // scrolled.
    LeftPanel->setWidgetResizable(true);
    LeftPanel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(LeftPanel);
    body->setObjectName(QStringLiteral("LeftPanelBody"));
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(8, 12, 8, 12);
    v->setSpacing(6);
    for (int g = 1; g <= kEffectGroups; ++g) {
        auto* exp = new TExpander(UiText(EffectGroupCaption(g)), body);
        exp->setObjectName(QStringLiteral("Expander%1").arg(g));
        auto* list = new QListWidget(exp);
        list->setObjectName(QStringLiteral("ListBox%1").arg(g));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The lists don't scroll themselves: an open expander is made high enough for all rows,
        // and the panel around them scrolls.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setUniformItemSizes(true);
        // Without tracking, itemEntered would come only while a mouse button is held, and the
        // hover colours of WireEffectHoverHandlers would not follow the pointer.
        list->setMouseTracking(true);
        // The filter sits on the viewport, not the list, because eventFilter compares the object
        // of a Leave event with the viewport.
        list->viewport()->installEventFilter(this);
        for (const QString& entry : EffectListEntries(g)) {
            // The row becomes part of the effect number in ListBoxItemClick, so the order of the
            // entries matters: the third entry of group 3 is effect 302. Moving an entry makes its
            // row select another number.
            auto* item = new QListWidgetItem(UiText(entry), list);
            // ExpanderExpandedChanged counts 30 px for each row as well; both heights have to
            // change together, or rows are cut off or leave a gap.
            item->setSizeHint(QSize(0, kItemHeight));
        }
        exp->SetContent(list);
        ListBoxes[g - 1] = list;
        Expanders[g - 1] = exp;
        // The group is captured by value, so each connection keeps its own number after the loop
        // has moved on.
        connect(list, &QListWidget::itemClicked, this, [this, g](QListWidgetItem* item) { ListBoxItemClick(g, item); });
        connect(exp, &TExpander::HeaderClicked, this, [this, g] { ExpanderClick(g); });
        connect(exp, &TExpander::ExpandedChanged, this, [this, g] { ExpanderExpandedChanged(g); });
        v->addWidget(exp);
    }
    // Keeps closed categories together at the top instead of spreading them over the panel.
    v->addStretch(1);
    LeftPanel->setWidget(body);
    return LeftPanel;
}

QWidget* TForm1::BuildRightPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("RightPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedWidth(kRightPanelWidth);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(12, 12, 12, 12);
    v->setSpacing(10);

    ParamsRect = new QFrame(panel);
    ParamsRect->setObjectName(QStringLiteral("ParamsRect"));
    auto* pv = new QVBoxLayout(ParamsRect);
    pv->setContentsMargins(16, 14, 16, 16);
    pv->setSpacing(6);
    ParamsLabel = new QLabel(UiText("PARAMETERS"), ParamsRect);
    ParamsLabel->setObjectName(QStringLiteral("ParamsLabel"));
    ParamsLabel->setToolTip(UiText("Double-click to reset this effect's parameters") + QStringLiteral("\n") +
                            UiText("Right-click to set the random seed"));
    // Labels have no click signals; double-clicks and the right-click reach their handlers through
    // eventFilter.
    ParamsLabel->installEventFilter(this);
    pv->addWidget(ParamsLabel);
    for (int k = 1; k <= 5; ++k) {
        auto* row = new QHBoxLayout();
        auto* caption = new QLabel(ParamsRect);
        caption->setObjectName(QStringLiteral("Param%1Label").arg(k));
        caption->setToolTip(UiText("Double-click to reset this slider"));
        caption->installEventFilter(this);
        auto* value = new QLabel(ParamsRect);
        value->setObjectName(QStringLiteral("P%1labelpc").arg(k));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Room for short and long values alike, so going from 5 to 100 doesn't shift the caption.
        value->setMinimumWidth(32);
        row->addWidget(caption, 1);
        row->addWidget(value);
        pv->addSpacing(4);
        pv->addLayout(row);
        auto* slider = new QSlider(Qt::Horizontal, ParamsRect);
        slider->setObjectName(QStringLiteral("TrackBar%1").arg(k));
        slider->setRange(0, 100);
        pv->addWidget(slider);
        ParamLabels[k - 1] = caption;
        ValueLabels[k - 1] = value;
        TrackBars[k - 1] = slider;
        // Fires for values set in code too, so UpdateListboxes gets the number labels refreshed
        // and the preview scheduled through the same handler.
        connect(slider, &QSlider::valueChanged, this, [this, k] { TrackBarTracking(k); });
    }
    // The order is fixed by UpdateListboxes, which shows rows 0, 1 and 2 for contours, paths only
    // and SVG format.
    const char* const optionTexts[3] = {"Draw shape contours", "Contours only (SVG)", "SVG format"};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QLabel(UiText(optionTexts[i]), ParamsRect);
        // Hidden until an effect that has this switch is selected.
        row->hide();
        OptionRows[i] = row;
        pv->addWidget(row);
    }
    pv->addSpacing(8);
    Button1 = new QPushButton(UiText("Apply effect"), ParamsRect);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setCursor(Qt::PointingHandCursor);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    pv->addWidget(Button1);
    pv->addWidget(CreateManualBrushButton(ParamsRect));  // effect brush
    UpdatePreviewButton = new QPushButton(UiText("Update preview"), ParamsRect);
    UpdatePreviewButton->hide();
    connect(UpdatePreviewButton, &QPushButton::clicked, this, &TForm1::UpdatePreviewButtonClick);
    v->addWidget(ParamsRect);

    Image1 = new TPreviewImage(panel);
    Image1->setMinimumHeight(220);
    // A child of the preview picture, so its position is in the picture's coordinates.
    // WirePreviewPanel hands its geometry on as PercentBounds and relies on that.
    PreviewPC = new QLabel(Image1);
    PreviewPC->setObjectName(QStringLiteral("PreviewPC"));
    PreviewPC->move(8, 8);
    PreviewPC->setStyleSheet(QString::fromLatin1(kPreviewPercentStyle));
    SetThemeFixed(PreviewPC);
    PreviewPC->hide();
    // The preview gets the height the parameters leave over, but at least 220 px.
    v->addWidget(Image1, 1);
    return panel;
}
