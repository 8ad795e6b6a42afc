/*
 * Lets the user pick among the brush tips read from a set of files. LoadFiles reads them while a
 * progress callback adds cells and runs the event loop, after which the buttons, keys and close
 * cross act on the result. The ticks are kept in FState: a click on a cell toggles its check box,
 * and the box's signal writes the tick, fades the cell and refreshes the count. FCells, FBoxes and
 * FState.Brushes() share one index. Since events also arrive during loading and after closing has
 * been queued, the commands look at FState.Loading() and FClosing before they act.
 */
#include "app/U_BrushPickerUI.h"

#include "app/U_GalleryFrame.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "assets/U_repository.h"
#include "core/U_Theme.h"
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Puts the cursor back however the busy step ends.
struct TRestoreCursor {
    // Qt keeps override cursors on a stack, so each guard has to be paired with exactly one
    // setOverrideCursor call.
    ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
};

constexpr uint32_t kBackground = 0xFF111827, kPanelColour = 0xFF314158, kCellColour = 0xFF2A3648;
constexpr uint32_t kTextColour = 0xFFD5D5D5;

using overlay_ui::InterFont;

// A cell: the tip scaled to fit on a rounded well; the whole cell toggles on a click.
class TBrushCell : public QWidget {
public:
    TBrushCell(QWidget* parent, gfx::ImagePtr tip) : QWidget(parent), tip_(std::move(tip)) {
        setCursor(Qt::PointingHandCursor);
        // The effect covers the whole widget with its children, so the check box fades together
        // with the tip.
        opacity_ = new TOpacityEffect(this);
        opacity_->setOpacity(1.0);
        setGraphicsEffect(opacity_);
    }
    void SetOpacity(double o) { opacity_->setOpacity(o); }
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(ArgbColor(kCellColour));
        p.drawRoundedRect(rect(), 8, 8);
        // A missing or empty tip shows the bare well; returning here also keeps the divisions
        // below away from zero.
        if (!tip_ || tip_->width() <= 0 || tip_->height() <= 0) return;
        const QRectF box = QRectF(rect()).adjusted(8, 8, -8, -8);
        // The smaller ratio makes both sides fit. In a 100 x 100 box a 200 x 50 tip gives min(0.5,
        // 2) = 0.5 and is drawn 100 x 25, centred; tips smaller than the box are enlarged the same
        // way.
        const double s = std::min(box.width() / tip_->width(), box.height() / tip_->height());
        const QSizeF size(tip_->width() * s, tip_->height() * s);
        const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
        p.drawImage(target, tip_->qimage());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only inside the cell, so a press can be called off by dragging away.
        if (rect().contains(e->position().toPoint()) && OnClick) OnClick();
    }

private:
    gfx::ImagePtr tip_;
    QGraphicsOpacityEffect* opacity_;
};

QString DefaultChooseFolder(QWidget* parent, const QString& caption) {
    return QFileDialog::getExistingDirectory(parent, caption);
}
bool DefaultConfirm(QWidget* parent, const QString& question) {
    return QMessageBox::question(parent, QStringLiteral("Quillory"), question) == QMessageBox::Yes;
}

}  // namespace

// Both are static, so a replacement holds for every picker until it is put back.
std::function<QString(QWidget*, const QString&)> TFrameBrushPicker::ChooseFolderFn = DefaultChooseFolder;
std::function<bool(QWidget*, const QString&)> TFrameBrushPicker::ConfirmFn = DefaultConfirm;

TFrameBrushPicker::TFrameBrushPicker(TForm1* owner) : QFrame(owner), FOwner(owner) {
    setObjectName(QStringLiteral("BrushPicker"));
    setFixedSize(832, 500);
    setFocusPolicy(Qt::StrongFocus);
    SetDesignStyleSheet(this, QStringLiteral("QFrame#BrushPicker { background: %1; border-radius: 15px; }"
                                             "QFrame#BrushPickerPanel { background: %2; border-radius: 15px; }"
                                             "QLabel { background: transparent; color: %3; }")
                                  .arg(CssColor(kBackground), CssColor(kPanelColour), CssColor(kTextColour)));

    auto* title = new QLabel(UiText("Select brushes"), this);
    title->setGeometry(40, 20, 752, 17);
    title->setFont(InterFont(14));
    title->setAlignment(Qt::AlignCenter);

    FCloseBtn = new QWidget(this);
    FCloseBtn->setObjectName(QStringLiteral("BrushPickerClose"));
    FCloseBtn->setGeometry(794, 12, 26, 26);
    FCloseBtn->setCursor(Qt::PointingHandCursor);
    FCloseBtn->setAttribute(Qt::WA_Hover);
    // A plain QWidget has no clicked signal; hover and release on the cross arrive through
    // eventFilter instead.
    FCloseBtn->installEventFilter(this);
    FCloseCross = overlay_ui::AddCloseCross(FCloseBtn);

    FPanel = new QFrame(this);
    FPanel->setObjectName(QStringLiteral("BrushPickerPanel"));
    FPanel->setGeometry(40, 50, 752, 350);

    FCountLabel = new QLabel(this);
    FCountLabel->setGeometry(40, 406, 752, 17);
    FCountLabel->setFont(InterFont(13));
    FCountLabel->setText(FormatCounts(UiText("Loading brushes... %d (Esc to stop)"), {0}));

    struct B {
        const char* text;
        int x, w;
        const char* style;
    } const buttons[] = {{"Select all", 40, 150, "ghostbuttonstyle"},
                         {"Select none", 200, 150, "ghostbuttonstyle"},
                         {"Save PNGs", 360, 160, "ghostbuttonstyle"},
                         {"Cancel", 542, 120, "ghostbuttonstyle"},
                         {"OK", 672, 120, "primarybuttonstyle"}};
    // The table order is fixed by the code below, which wires the buttons by index: 2 becomes
    // FSaveBtn and 4 becomes FOKBtn. They stay hidden until LoadFiles has at least one tip to
    // offer.
    for (const B& b : buttons) {
        auto* btn = new QPushButton(UiText(b.text), this);
        btn->setGeometry(b.x, 430, b.w, 47);
        btn->setCursor(Qt::PointingHandCursor);
        SetStyleName(btn, QString::fromLatin1(b.style));
        btn->hide();
        FButtons.push_back(btn);
    }
    connect(FButtons[0], &QPushButton::clicked, this, [this] { SelectAll(true); });
    connect(FButtons[1], &QPushButton::clicked, this, [this] { SelectAll(false); });
    connect(FButtons[2], &QPushButton::clicked, this, [this] { SavePngs(); });
    connect(FButtons[3], &QPushButton::clicked, this, [this] { CancelOrStop(); });
    connect(FButtons[4], &QPushButton::clicked, this, [this] { Confirm(); });
    FSaveBtn = FButtons[2];
    FOKBtn = FButtons[4];
}

TFrameBrushPicker::~TFrameBrushPicker() = default;

void TFrameBrushPicker::AfterShow() {
    for (size_t i = 0; i < FCells.size(); ++i) FCells[i]->update();
    UpdateCloseLook(false);
    // With the buttons still hidden, focus on the frame itself is what brings Enter and Esc to
    // keyPressEvent.
    setFocus();
}

// Builds the scroll area, loads the files and then either shows the buttons or closes the frame.
// It expects one call per frame: a second would make a new scroll area while FCells still counted
// the old cells.
void TFrameBrushPicker::LoadFiles(const QStringList& files) {
    FScroll = new QScrollArea(FPanel);
    FScroll->setGeometry(8, 8, 736, 334);
    FScroll->setFrameShape(QFrame::NoFrame);
    FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FScroll->setObjectName(QStringLiteral("BrushPickerScroll"));
    SetDesignStyleSheet(FScroll, QStringLiteral("QScrollArea#BrushPickerScroll, QScrollArea#BrushPickerScroll > QWidget > QWidget "
                                                "{ background: transparent; }"
                                                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                                                "QScrollBar::handle:vertical { background: #4A5A73; border-radius: 4px; min-height: 24px; }"
                                                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    FContent = new QWidget();
    // Starts with no height; AddPendingCells makes it taller as the tips come in.
    FContent->setFixedSize(736, 0);
    FScroll->setWidget(FContent);
    FScroll->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TRestoreCursor restore;
    QPointer<TFrameBrushPicker> self(this);
    FState.LoadFiles(*CreateForm3(), files, [this](int n) {
        AddPendingCells();
        // Follows the newest cells while loading; the view goes back to the top at the end.
        FScroll->verticalScrollBar()->setValue(std::max(0, FContent->height() - FScroll->viewport()->height()));
        UpdateStatus(n);
        // Lets the new cells paint, and lets Esc or the cross reach CancelOrStop, which is the way
        // to stop a load in progress.
        QApplication::processEvents();
    });
    // Events handled during loading may have destroyed the frame, in which case no member may be
    // touched any more.
    if (!self) return;
    // Picks up tips that arrived after the last progress call, if there are any.
    AddPendingCells();
    if (FState.Count() > 0) {
        FScroll->verticalScrollBar()->setValue(0);
        for (QPushButton* b : FButtons) b->show();
        UpdateStatus();
        FOKBtn->setFocus();
        return;
    }
    // No tip was loaded. The general message is left out when Form3 has its BrushErrorShown flag
    // set, so the user does not get two messages for one failure.
    if (!Form3 || !Form3->BrushErrorShown) FOwner->ShowMessage(UiText("Error loading custom brushes"));
    Close();
}

void TFrameBrushPicker::AddPendingCells() {
    // Starts at the number of cells already made, so repeated calls add just the new tips and a
    // call with nothing new does nothing.
    for (int i = int(FCells.size()); i < FState.Count(); ++i) {
        FContent->setFixedHeight(TBrushPicker::ContentHeightFor(i));
        auto* cell = new TBrushCell(FContent, FState.Brushes()[size_t(i)]);
        cell->setGeometry(TBrushPicker::CellRect(i));
        // The captured index stays right because cells are only ever appended.
        cell->OnClick = [this, i] { CellClicked(i); };
        auto* box = new QCheckBox(cell);
        box->setGeometry(4, 4, 22, 22);
        // Set before the signal is connected, so the starting state does not run the handler.
        box->setChecked(FState.Ticked(i));
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            FState.SetTicked(i, on);
            UpdateCellLook(i);
            // While loading, the label shows progress, which a tick must not overwrite.
            if (!FState.Loading()) UpdateStatus();
        });
        cell->show();
        FCells.push_back(cell);
        FBoxes.push_back(box);
    }
}

void TFrameBrushPicker::UpdateCellLook(int i) {
    // The cast relies on AddPendingCells being the one place that fills FCells, always with
    // TBrushCell.
    static_cast<TBrushCell*>(FCells[size_t(i)])->SetOpacity(FState.Ticked(i) ? 1.0 : 0.35);
}

// Refreshes the label at any time, but sets the OK and Save buttons only after loading, when the
// ticks decide whether there is anything to confirm.
void TFrameBrushPicker::UpdateStatus(int loadedSoFar) {
    FCountLabel->setText(FState.StatusText(loadedSoFar));
    if (FState.Loading() || !FOKBtn) return;
    const bool on = FState.CanConfirm();
    FOKBtn->setEnabled(on);
    FSaveBtn->setEnabled(on);
}

void TFrameBrushPicker::UpdateCloseLook(bool hot) {
    const bool light = IsLightMode();
    SetDesignStyleSheet(FCloseBtn, hot ? QStringLiteral("QWidget#BrushPickerClose { background: #FF0000; border-radius: 6px; }")
                                       : QStringLiteral("QWidget#BrushPickerClose { background: transparent; border-radius: 6px; }"));
    // The cross is white on the red hover square and in dark mode; only light mode without hover
    // needs the dark colour.
    FCloseCross->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                   .arg(hot || !light ? QStringLiteral("#FFFFFF") : CssColor(0xFF2A3744)));
}

void TFrameBrushPicker::CellClicked(int i) {
    if (FState.Loading() || i < 0 || i >= int(FBoxes.size())) return;
    // Toggles the box rather than the state, so clicks on the cell and on the box run through the
    // same handler.
    FBoxes[size_t(i)]->toggle();
}

void TFrameBrushPicker::SelectAll(bool on) {
    if (FState.Loading()) return;
    // Qt emits toggled only for boxes that really change, so cells already in the wanted state are
    // not touched.
    for (QCheckBox* b : FBoxes) b->setChecked(on);
}

void TFrameBrushPicker::SavePngs() {
    if (FState.Loading() || FClosing || !FSaveBtn->isEnabled()) return;
    const QString folder = ChooseFolderFn ? ChooseFolderFn(this, UiText("Select a folder for the PNG files")) : QString();
    if (folder.isEmpty()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TBrushPicker::TSaveResult r;
    {
        // The inner block ends the wait cursor before the result message is shown.
        TRestoreCursor restore;
        r = FState.SaveTicked(folder, [this](int existing) {
            const QString q = FormatCounts(UiText("%d files of that name already exist. Replace them?"), {existing});
            // Without a ConfirmFn the answer is false, so existing files are not given up for
            // replacement.
            return ConfirmFn && ConfirmFn(this, q);
        });
    }
    if (r.Cancelled) return;
    QString text = TBrushPicker::SavedText(r.Saved);
    // A save can stop partway, so the error is added to the count of files already written rather
    // than replacing it.
    if (!r.Error.isEmpty()) text += QStringLiteral("\r\n") + UiText("Error saving image: ") + r.Error;
    FOwner->ShowMessage(text);
}

void TFrameBrushPicker::Confirm() {
    // Enter calls this directly, without going through the button, so the button's hidden and
    // disabled states have to be checked here as well.
    if (FState.Loading() || FClosing || !FOKBtn->isVisible() || !FOKBtn->isEnabled()) return;
    const std::vector<gfx::ImagePtr>& kept = FState.KeepTicked();
    if (OnPicked) OnPicked(this, kept);
    Close();
}

// Has two meanings. During loading it only asks for a stop and leaves the ending to LoadFiles,
// which shows the buttons if there are tips and closes if there are none; after loading it closes
// the frame.
void TFrameBrushPicker::CancelOrStop() {
    if (FState.Loading()) {
        FState.RequestStop();
        return;
    }
    Close();
}

void TFrameBrushPicker::Close() {
    if (FClosing) return;
    // The closing is queued, so the frame still gets events for a while. The flag keeps a second
    // click or key from queueing it again or confirming late.
    FClosing = true;
    overlay_ui::QueueOverlayClose(FOwner);
}

bool TFrameBrushPicker::event(QEvent* e) {
    // Events claimed here do not reach QFrame::event, which is what hands key presses to
    // keyPressEvent.
    if (overlay_ui::ClaimEnterAndEscape(e)) return true;
    return QFrame::event(e);
}

void TFrameBrushPicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (!FClosing) Confirm();
        // Accepted even when nothing was done, so that Enter does not travel on to the window
        // behind.
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        if (!FClosing) CancelOrStop();
        e->accept();
        return;
    }
    QFrame::keyPressEvent(e);
}

bool TFrameBrushPicker::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == FCloseBtn) {
        switch (ev->type()) {
            case QEvent::Enter: UpdateCloseLook(true); break;
            case QEvent::Leave: UpdateCloseLook(false); break;
            case QEvent::MouseButtonRelease:
                if (!FClosing) CancelOrStop();
                return true;
            default: break;
        }
    }
    return QFrame::eventFilter(obj, ev);
}
