/*
 * Runs a chooser of look-up tables: a list filled from FLib, a preview pane and buttons to load,
 * confirm or cancel. A selection goes through SelectItem to the library and restarts a short
 * timer, whose tick maps a reduced source picture on a pool thread; the image comes back through
 * the UI queue to PreviewDone. A generation number lets only the newest result through.
 * FInitializing mutes the row signal while the list is rebuilt. Initialize must run before a
 * preview can appear, because it makes the reduced picture.
 */
#include "app/U_LUTSelector.h"

#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/U_ImageHelpers.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

namespace {

// Keeps no image of its own: each paint asks the frame which picture to show, so the frame only
// has to call update() after a change.
class TLUTPreview : public QWidget {
public:
    TLUTPreview(QWidget* parent, TFrameLUTSelector* g) : QWidget(parent), g_(g) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const gfx::ImagePtr pic = g_->ShowingSource() ? g_->SourceThumb() : g_->PreviewImage();
        if (!pic) {
            p.fillRect(rect(), QColor::fromRgba(0xFF263045));
            return;
        }
        // The smaller ratio fits the whole picture and the rest is centred. A 540 by 270 picture
        // in the 564 by 510 pane is scaled by 1.044 to 564 by 282, with its top at 114.
        const float f = std::min(float(width()) / float(pic->width()), float(height()) / float(pic->height()));
        const QSizeF s(pic->width() * f, pic->height() * f);
        p.drawImage(QRectF(QPointF((width() - s.width()) * 0.5, (height() - s.height()) * 0.5), s), pic->qimage());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) g_->SetShowingSource(true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it, so the source view ends with the button.
        if (e->button() == Qt::RightButton) g_->SetShowingSource(false);
    }

private:
    TFrameLUTSelector* g_;
};

QStringList DefaultOpenFiles(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

}  // namespace

std::function<QStringList(QWidget*, const QString&, const QString&)> TFrameLUTSelector::OpenFilesFn = DefaultOpenFiles;

TFrameLUTSelector::TFrameLUTSelector(TForm1* owner) : TGalleryFrame(owner, QStringLiteral("LUTSelector"), 990, 690) {
    FPreviewTimer = new QTimer(this);
    FPreviewTimer->setInterval(300);
    FPreviewTimer->setSingleShot(true);
    connect(FPreviewTimer, &QTimer::timeout, this, [this] { OnPreviewTimer(); });

    auto* title = AddLabel(UiText("Select LUT"), 20, 12, 944, 28, 18);
    title->setAlignment(Qt::AlignCenter);
    AddLabel(UiText("Embedded LUTs:"), 20, 55, 260, 17, 13);
    QFrame* listPanel = AddListPanel(20, 75, 360, 510, 0xFF1E2A3C, 8);
    LstLUTs = new QListWidget(listPanel);
    LstLUTs->setObjectName(QStringLiteral("LstLUTs"));
    LstLUTs->setGeometry(6, 6, 348, 498);
    LstLUTs->setFrameShape(QFrame::NoFrame);
    LstLUTs->setCursor(Qt::PointingHandCursor);
    LstLUTs->setUniformItemSizes(true);
    SetDesignStyleSheet(LstLUTs, QStringLiteral(
        "QListWidget { background: transparent; color: #D5D5D5; outline: none; font-size: 13px; }"
        "QListWidget::item { height: 30px; padding-left: 8px; border-radius: 6px; }"
        "QListWidget::item:hover { background: #2A3A52; }"
        "QListWidget::item:selected { background: #1E90FF; color: #FFFFFF; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: #4A5A73; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    RouteKeys(LstLUTs);
    // Covers a click on the row that is already current, which raises no row change. A click on
    // another row raises both signals, but the restarted timer still gives one preview.
    connect(LstLUTs, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { SelectItem(LstLUTs->row(it)); });
    connect(LstLUTs, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!FInitializing) SelectItem(row);
    });

    BtnLoadDisk = AddButton(UiText("Load from disk..."), 20, 620, 360, 40);
    AddLabel(UiText("Preview:"), 400, 55, 564, 17, 13);
    QFrame* previewPanel = AddListPanel(400, 75, 564, 510, 0xFF1E2A3C, 8);
    PbPreview = new TLUTPreview(previewPanel, this);
    PbPreview->setGeometry(0, 0, 564, 510);
    LblCurrentLUT = AddLabel(QString(), 400, 595, 564, 17, 13);
    LblCurrentLUT->setAlignment(Qt::AlignCenter);
    // The mapped blue-grey fades on the light panel; a darker one keeps the name readable there.
    LblCurrentLUT->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }")
                                     .arg(CssColor(IsLightMode() ? 0xFF3F5875 : 0xFF9AB0CC)));
    SetThemeFixed(LblCurrentLUT);
    BtnCancel = AddButton(UiText("Cancel"), 664, 620, 140, 40);
    BtnApply = AddButton(UiText("Select"), 824, 620, 140, 40, TButtonLook::Primary);
    AddCloseButton(952, 12);
    connect(BtnLoadDisk, &QPushButton::clicked, this, [this] { LoadFromDisk(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(BtnApply, &QPushButton::clicked, this, [this] { Confirm(); });
    RouteKeys(BtnApply);
    setTabOrder(LstLUTs, BtnLoadDisk);
    setTabOrder(BtnLoadDisk, BtnCancel);
    setTabOrder(BtnCancel, BtnApply);
}

TFrameLUTSelector::~TFrameLUTSelector() = default;

// Rows follow the order of the library's entries, so a row number serves as an entry index.
// Clearing can move the current row, which is why both callers raise FInitializing first.
void TFrameLUTSelector::FillList() {
    LstLUTs->setUpdatesEnabled(false);
    LstLUTs->clear();
    for (const TLUTLibrary::TEntry& e : FLib.Entries()) LstLUTs->addItem(e.Name);
    LstLUTs->setUpdatesEnabled(true);
}

void TFrameLUTSelector::Initialize(const QString& name, const QByteArray& data, const QString& filePath) {
    FInitializing = true;
    const gfx::ImagePtr src = Work().VAzSourceImage;
    // Dropped first, so without a source picture the old copy is gone and the next tick clears the
    // preview.
    FSourceThumb = nullptr;
    if (src && src->width() > 0 && src->height() > 0) {
        // Fits the picture into 540 by 540 without enlarging it: 4000 by 3000 gives a scale of
        // 0.135 and a copy of 540 by 405. A smaller picture is shared as it is. The lower bound of
        // 1 keeps a thin strip, such as 5400 by 2, from rounding to no height.
        const float s = std::min(540.f / float(src->width()), 540.f / float(src->height()));
        FSourceThumb = s < 1 ? ResizeImage(src, std::max(1, platform::RoundI(src->width() * s)),
                                           std::max(1, platform::RoundI(src->height() * s)))
                             : src;
    }
    FLib.Initialize(name, data, filePath);
    FillList();
    LstLUTs->setCurrentRow(FLib.Selected());
    LblCurrentLUT->setText(FLib.SelectedName());
    FInitializing = false;
    // The row signal was muted above, so the first preview has to be asked for here.
    SchedulePreview();
}

void TFrameLUTSelector::SelectItem(int row) {
    // When the library refuses the row, the label and the preview stay as they were.
    if (Busy() || !FLib.Select(row)) return;
    LblCurrentLUT->setText(FLib.SelectedName());
    SchedulePreview();
}

// Starting a running timer begins its 300 ms again, so rows walked 100 ms apart cause one preview,
// 300 ms after the last.
void TFrameLUTSelector::SchedulePreview() { FPreviewTimer->start(); }

void TFrameLUTSelector::OnPreviewTimer() {
    // A direct call can come while the countdown still runs; stopping it prevents a second preview
    // of the same table.
    FPreviewTimer->stop();
    std::shared_ptr<const TCubeTable> table = FSourceThumb ? FLib.ParsedTable() : nullptr;
    if (!table) {
        FPreviewImage = nullptr;
        PbPreview->update();
        return;
    }
    const int generation = FLib.BeginPreview();
    // The job holds its own references to the picture and the table, so it needs nothing from the
    // frame while it runs, even if Initialize replaces them.
    const gfx::ImagePtr thumb = FSourceThumb;
    ++FPending;
    // Guarded, so a late preview never reaches a closed selector.
    QPointer<TFrameLUTSelector> self(this);
    QThreadPool::globalInstance()->start([self, thumb, table, generation] {
        gfx::ImagePtr out = MapLUTToImage(thumb, table, 100);
        QueueOnUi([self, out, generation] {
            if (self) self->PreviewDone(generation, out);
        });
    });
}

void TFrameLUTSelector::PreviewDone(int generation, const gfx::ImagePtr& image) {
    // Lowered for outdated results too, as it counts jobs under way and not images shown. The test
    // keeps it from going below zero when this is called without a job.
    if (FPending > 0) --FPending;
    if (!FLib.IsNewest(generation)) return;
    FPreviewImage = image;
    PbPreview->update();
}

void TFrameLUTSelector::SetShowingSource(bool on) {
    FShowingSource = on;
    PbPreview->update();
}

void TFrameLUTSelector::LoadFromDisk() {
    // The file dialog is a replaceable function shared by all selectors; when it is empty, loading
    // does nothing.
    if (Busy() || !OpenFilesFn) return;
    const QString filter = UiText("LUT files") + QStringLiteral(" (*.cube *.zip);;") + UiText("All files") + QStringLiteral(" (*)");
    const QStringList files = OpenFilesFn(this, UiText("Select LUT File (.cube)"), filter);
    if (files.isEmpty()) return;
    const int last = FLib.AddFiles(files);
    if (last < 0) return;
    FInitializing = true;
    FillList();
    FInitializing = false;
    // Set after the flag is lowered, so the row signal reaches SelectItem, which updates the label
    // and schedules the preview.
    LstLUTs->setCurrentRow(last);
}

void TFrameLUTSelector::Confirm() {
    if (Busy()) return;
    if (RefuseWhileEffectRuns()) return;
    StopInteraction();
    // A tick still waiting would start a mapping for a selector that is about to close.
    FPreviewTimer->stop();
    // The choice is read from the library and handed over before the close is requested.
    if (OnLUTApplied) OnLUTApplied(this, FLib.SelectedName(), FLib.SelectedData(), FLib.SelectedPath());
    QueueClose();
}

void TFrameLUTSelector::Cancel() {
    if (Busy()) return;
    FPreviewTimer->stop();
    QueueClose();
}
