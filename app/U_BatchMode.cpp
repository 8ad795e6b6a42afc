/*
 * Runs the current effect or a script over a list of pictures and saves each result. Open() resets
 * and shows the set-up panel, AddSources() fills the file list, and StartClick() checks the
 * choices and starts a TBatchLoop. The loop works through the callbacks from Steps(): load,
 * process, save, record, and finally Finish(), which puts the program back in its normal state.
 * The main form and Work() hold the picture being processed, so no other effect or script may run
 * meanwhile; Work().FBatchRunning marks that time. Apart from reading, encoding and writing
 * pictures, this code belongs to the user-interface thread.
 */
#include "app/U_BatchMode.h"
#include "app/U_GalleryFrame.h"
#include "app/U_ScriptEditor.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/Unit1.h"
#include "app/Unit1_PictureCommands.h"
#include "app/doc/U_Heif.h"
#include "app/doc/U_PictureFiles.h"
#include "app/U_ZoomView.h"
#include "core/ImageHistory.h"
#include "core/U_AdvancedParams.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectRunReport.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "platform/AtomicFile.h"
#include "scripting/U_ScriptFiles.h"
#include "scripting/U_ScriptLibrary.h"
#include "scripting/U_Scripts.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectSvg.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <thread>

using overlay_ui::InterFont;

// Held in a variable so that the dialog can be replaced. Callers take an empty string as a
// cancelled choice.
std::function<QString(QWidget*, const QString&, const QString&)> TBatchMode::ChooseFolderFn =
    [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start);
    };

namespace {
constexpr uint32_t kPanelFill = 0xFF314158, kText = 0xFFD5D5D5, kHint = 0xFF9CA3AF;
}  // namespace

// A file read on a worker; the user-interface thread takes it when it is ready.
struct TBatchDecode {
    // Set before the worker starts and not changed afterwards, so both threads may read it without
    // a lock.
    QString Path;
    // Stays null when the file could not be read; Ready is set in that case too, so a null picture
    // with Ready set means failure.
    gfx::ImagePtr Image;
    bool Ready = false;                 // user-interface thread
    std::function<void()> Waiter;       // runs once the picture is in (user-interface thread)
};

namespace {

// Reads the picture on a detached thread. Thread and queued call share ownership of the job, so
// the caller may drop it at any time, and a result nobody waits for is simply freed.
std::shared_ptr<TBatchDecode> StartDecode(const QString& path) {
    auto job = std::make_shared<TBatchDecode>();
    job->Path = path;
    std::thread([job] {
        gfx::ImagePtr img;
        try {
            img = OpenPictureFile(job->Path).image;
        } catch (const std::exception& e) {
            DebugLogException(QStringLiteral("Batch.Load"), e);
        }
        // The worker fills a local and hands it over here. The job's Image, Ready and Waiter are
        // thus touched on the user-interface thread alone and need no lock.
        QueueOnUi([job, img] {
            job->Image = img;
            job->Ready = true;
            // The waiter from LoadStep() holds this job while the job holds the waiter. Moving it
            // out before the call breaks that circle, so both can be freed.
            if (auto w = std::move(job->Waiter)) w();
        });
    }).detach();
    return job;
}

// The background rule carries the object name because QLabel and the separators are QFrames too;
// without it they would all get the rounded panel fill.
QString StyleSheetFor(const QString& name) {
    return QStringLiteral(
               "QFrame#%1 { background: %2; border-radius: 15px; }"
               "QLabel { background: transparent; color: %3; }"
               "QCheckBox, QRadioButton { color: %3; background: transparent; }"
               "QLineEdit { color: #FFFFFF; background: #1F2937; border: 1px solid #4B5563; border-radius: 6px; padding: 0 6px; }"
               "QListWidget { color: #D5D5D5; background: #1F2937; border: 1px solid #4B5563; border-radius: 6px; }"
               "QListWidget::item { height: 20px; }"
               "QListWidget::item:selected { background: #3B82F6; color: #FFFFFF; }"
               "QComboBox { color: #D5D5D5; background: #1F2937; border: 1px solid #4B5563; border-radius: 6px; padding: 0 8px; }"
               "QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid #9CA3AF; border-radius: 8px; background: #1F2937; }"
               "QRadioButton::indicator:checked { border: 1px solid #61B9D2; background: qradialgradient(cx:0.5, cy:0.5, radius:0.5,"
               " fx:0.5, fy:0.5, stop:0 #61B9D2, stop:0.5 #61B9D2, stop:0.6 #1F2937, stop:1 #1F2937); }"
               )
        .arg(name, CssColor(kPanelFill), CssColor(kText));
}

// The offset is a 3 px shadow at 45 degrees, about 2.12 px right and down. A softness of 0.5 gives
// a blur radius of 18.
QGraphicsDropShadowEffect* Shadow(QWidget* owner, double softness) {
    auto* s = new TDropShadowEffect(owner);
    s->setOffset(3 * 0.7071, 3 * 0.7071);
    s->setBlurRadius(softness * 36);
    s->setColor(QColor(0, 0, 0, 128));
    return s;
}

// Fills the placeholders from left to right: 1 and 12 turn "Processing image %d of %d..." into
// "Processing image 1 of 12...". A text with a single placeholder ignores b.
QString Filled(QString text, int a, int b) {
    text.replace(text.indexOf(QLatin1String("%d")), 2, QString::number(a));
    const int i = text.indexOf(QLatin1String("%d"));
    if (i >= 0) text.replace(i, 2, QString::number(b));
    return text;
}

}  // namespace

// A QObject child of the form, which therefore deletes it; the reference F stays valid for the
// life of this object.
TBatchMode::TBatchMode(TForm1& form) : QObject(&form), F(form) {
    setObjectName(QStringLiteral("BatchMode"));
}

TBatchMode::~TBatchMode() {
    // Clears the program-wide mark if the object goes while a batch is under way and Finish() has
    // not run.
    Work().FBatchRunning = false;
}

// FLoop exists from StartClick() until Finish() resets it, so a missing loop also means not
// running.
bool TBatchMode::Running() const { return FLoop && FLoop->Running(); }

bool TBatchMode::PanelVisible() const { return FBatchMsgPanel && FBatchMsgPanel->isVisible(); }

QString TBatchMode::InstructionText() const { return FBatchMsgLabel ? FBatchMsgLabel->text() : QString(); }

QString TBatchMode::ProgressText() const { return FBatchLabel ? FBatchLabel->text() : QString(); }

QString TBatchMode::CountText() const { return FBatchCountLbl ? FBatchCountLbl->text() : QString(); }

// ---- Building ----

void TBatchMode::CreateBatchOverlayControls() {
    // Built on first use and then kept; a set pointer marks the part as built. Open() and
    // StartClick() can both call this without making anything twice.
    if (!FBatchMsgPanel) CreatePanel();
    if (!FBatchOverlay) CreateOverlay();
}

// Lays the panel out once in fixed coordinates. The button texts are left to Open(), which sets
// them at every opening.
void TBatchMode::CreatePanel() {
    QWidget* host = &F;
    auto* p = new QFrame(host);
    FBatchMsgPanel = p;
    p->setObjectName(QStringLiteral("BatchMsgPanel"));
    p->setFixedSize(660, 664);
    p->setAttribute(Qt::WA_StyledBackground);
    SetDesignStyleSheet(p, StyleSheetFor(p->objectName()));
    p->setGraphicsEffect(Shadow(p, 0.5));
    p->hide();

    const auto label = [p](int x, int y, int w, int h, int size, Qt::Alignment align) {
        auto* l = new QLabel(p);
        l->setGeometry(x, y, w, h);
        l->setFont(InterFont(size));
        l->setAlignment(align);
        return l;
    };
    const auto button = [p](int x, int y, int w, int h, const char* style) {
        auto* b = new QPushButton(p);
        b->setGeometry(x, y, w, h);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(InterFont(13));
        SetStyleName(b, QString::fromLatin1(style));
        return b;
    };
    const auto separator = [p](int y) {
        auto* s = new QFrame(p);
        s->setGeometry(40, y, 580, 1);
        SetDesignStyleSheet(s, QStringLiteral("background: #4B5563;"));
    };

    FBatchCloseBtn = new QWidget(p);
    FBatchCloseBtn->setObjectName(QStringLiteral("BatchCloseBtn"));
    FBatchCloseBtn->setGeometry(624, 10, 26, 26);
    FBatchCloseBtn->setCursor(Qt::PointingHandCursor);
    FBatchCloseBtn->setAttribute(Qt::WA_Hover);
    FBatchCloseBtn->setAttribute(Qt::WA_StyledBackground);
    FBatchCloseBtn->installEventFilter(this);
    FBatchCloseX = overlay_ui::AddCloseCross(FBatchCloseBtn);

    FBatchMsgLabel = label(50, 20, 560, 60, 14, Qt::AlignCenter);
    FBatchMsgLabel->setWordWrap(true);
    FBatchMsgLabel->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    // Three buttons of 186 with gaps of 11 fill the width between the margins: 40, 237 and 434,
    // the last ending at 620, which is 660 - 40.
    FBatchAddFilesBtn = button(40, 88, 186, 34, "ghostbuttonstyle");
    FBatchAddFolderBtn = button(237, 88, 186, 34, "ghostbuttonstyle");
    FBatchClearBtn = button(434, 88, 186, 34, "ghostbuttonstyle");
    FBatchSubfoldersChk = new QCheckBox(p);
    FBatchSubfoldersChk->setGeometry(40, 136, 280, 22);
    FBatchCountLbl = label(340, 136, 280, 22, 13, Qt::AlignRight | Qt::AlignVCenter);
    FBatchCountLbl->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    FBatchListBox = new QListWidget(p);
    FBatchListBox->setGeometry(40, 166, 580, 148);
    FBatchListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FBatchListBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Long names scroll sideways; an empty sideways bar under short names only takes room.
    FBatchListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FBatchListBox->installEventFilter(this);
    // On the list itself: its scroll bars are polished before a sheet on the panel reaches them.
    SetDesignStyleSheet(FBatchListBox,
                        QStringLiteral("QScrollBar:vertical { background: #1F2937; width: 10px; margin: 0; }"
                                       "QScrollBar:horizontal { background: #1F2937; height: 10px; margin: 0; }"
                                       "QScrollBar::handle { background: #4B5563; border-radius: 4px; min-height: 24px; min-width: 24px; }"
                                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    FBatchRemoveBtn = button(420, 322, 200, 30, "ghostbuttonstyle");
    FBatchBesideRb = new QRadioButton(p);
    FBatchBesideRb->setGeometry(40, 362, 580, 22);
    FBatchBesideRb->setChecked(true);
    FBatchToFolderRb = new QRadioButton(p);
    FBatchToFolderRb->setGeometry(40, 396, 190, 22);
    FBatchDestEdit = new QLineEdit(p);
    FBatchDestEdit->setGeometry(236, 392, 256, 30);
    FBatchDestBtn = button(500, 392, 120, 30, "ghostbuttonstyle");
    separator(436);
    FBatchCancelPreBtn = button(40, 452, 280, 40, "ghostbuttonstyle");
    FBatchStartBtn = button(340, 452, 280, 40, "primarybuttonstyle");
    separator(512);
    QLabel* advanced = label(40, 524, 580, 18, 12, Qt::AlignCenter);
    advanced->setText(UiText("Advanced: run a script instead of the current effect"));
    FBatchLoadScriptBtn = button(230, 548, 200, 32, "ghostbuttonstyle");
    QLabel* pick = label(40, 590, 580, 16, 12, Qt::AlignCenter);
    pick->setText(UiText("...or pick an embedded script:"));
    for (QLabel* l : {advanced, pick}) l->setStyleSheet(QStringLiteral("color: %1;").arg(CssColor(kHint)));
    FHintLabels = {advanced, pick};
    FBatchScriptCombo = new QComboBox(p);
    FBatchScriptCombo->setGeometry(170, 612, 320, 28);
    for (QWidget* w : std::initializer_list<QWidget*>{FBatchSubfoldersChk, FBatchBesideRb, FBatchToFolderRb, FBatchScriptCombo})
        w->setCursor(Qt::PointingHandCursor);
    for (QWidget* w : std::initializer_list<QWidget*>{FBatchSubfoldersChk, FBatchBesideRb, FBatchToFolderRb}) w->setFont(InterFont(13));

    // The built-in scripts, text and combo entry side by side.
    for (const TScriptEntry& e : LoadEmbeddedScripts()) {
        FBatchScriptCombo->addItem(e.Name);
        // Entry i of the combo belongs to element i of this vector; ScriptComboChange() looks the
        // text up by the index alone.
        FBatchEmbScriptText.push_back(e.Text);
    }
    FBatchScriptCombo->setCurrentIndex(-1);

    connect(FBatchAddFilesBtn, &QPushButton::clicked, this, [this] { AddFilesClick(); });
    connect(FBatchAddFolderBtn, &QPushButton::clicked, this, [this] { AddFolderClick(); });
    connect(FBatchClearBtn, &QPushButton::clicked, this, [this] { ClearClick(); });
    connect(FBatchRemoveBtn, &QPushButton::clicked, this, [this] { RemoveSelectedClick(); });
    connect(FBatchDestBtn, &QPushButton::clicked, this, [this] { ChooseDestClick(); });
    connect(FBatchToFolderRb, &QRadioButton::toggled, this, [this](bool on) {
        // Picking the folder option without a folder asks for one at once. FChoosing holds this
        // back while Open() or ChooseDestClick() set the radio buttons themselves.
        if (on && !FChoosing && FBatchDestEdit->text().trimmed().isEmpty()) ChooseDestClick();
    });
    // textEdited reports typing but not setText(), so filling the field from the stored setting
    // does not switch the option. Typing a folder does.
    connect(FBatchDestEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (!t.trimmed().isEmpty()) FBatchToFolderRb->setChecked(true);
    });
    connect(FBatchCancelPreBtn, &QPushButton::clicked, this, [this] { CancelPreClick(); });
    connect(FBatchStartBtn, &QPushButton::clicked, this, [this] { StartClick(); });
    connect(FBatchLoadScriptBtn, &QPushButton::clicked, this, [this] { LoadScriptClick(); });
    // activated is sent when the user picks an entry, not when code sets the index. That lets
    // Open() reset the combo to -1 without loading a script.
    connect(FBatchScriptCombo, &QComboBox::activated, this, [this](int i) { ScriptComboChange(i); });
    // Must follow the creation of all the controls: it walks the children present at this moment,
    // and one added later would not take drops.
    WireBatchDropTargets(p);
    UpdateCloseLook(false);
}

void TBatchMode::CreateOverlay() {
    // The dimming is a child of the form and covers it whole during a run; the box with the
    // progress text and the cancel button sits inside it.
    auto* o = new QFrame(&F);
    FBatchOverlay = o;
    o->setObjectName(QStringLiteral("BatchOverlay"));
    o->setAttribute(Qt::WA_StyledBackground);
    o->setStyleSheet(QStringLiteral("QFrame#BatchOverlay { background: rgba(0, 0, 0, 128); }"));
    SetThemeFixed(o);
    o->hide();
    auto* box = new QFrame(o);
    FBatchOverlayPanel = box;
    box->setObjectName(QStringLiteral("BatchOverlayPanel"));
    box->setFixedSize(500, 130);
    box->setAttribute(Qt::WA_StyledBackground);
    // The box keeps the theme although the dimming around it does not.
    box->setStyleSheet(QString());
    box->setGraphicsEffect(Shadow(box, 0.5));
    FBatchLabel = new QLabel(box);
    FBatchLabel->setGeometry(10, 25, 480, 30);
    FBatchLabel->setFont(InterFont(16));
    FBatchLabel->setAlignment(Qt::AlignCenter);
    FBatchCancelBtn = new QPushButton(box);
    FBatchCancelBtn->setGeometry(150, 75, 200, 33);
    FBatchCancelBtn->setCursor(Qt::PointingHandCursor);
    FBatchCancelBtn->setFont(InterFont(13));
    SetStyleName(FBatchCancelBtn, QStringLiteral("mybuttonstyle"));
    auto* s = new TDropShadowEffect(FBatchCancelBtn);
    s->setOffset(3 * 0.7071, 3 * 0.7071);
    s->setBlurRadius(0);
    s->setColor(QColor(0, 0, 0, 128));
    FBatchCancelBtn->setGraphicsEffect(s);
    connect(FBatchCancelBtn, &QPushButton::clicked, this, [this] { CancelClick(); });
    // Lets eventFilter() follow the form's size for the overlay and for both panels.
    F.installEventFilter(this);
}

// Colours the theme walk cannot reach: the box inside the theme-fixed dimming, the close cross.
void TBatchMode::ApplyPanelTheme() {
    // The colours are written into the sheet as text, so this runs again at each Open() and
    // StartClick() to take up a theme changed since.
    if (FBatchOverlayPanel) {
        FBatchOverlayPanel->setStyleSheet(
            QStringLiteral("QFrame#BatchOverlayPanel { background: %1; border-radius: 15px; }"
                           "QLabel { background: transparent; color: %2; }")
                .arg(CssColor(ThemeColor(kPanelFill)), CssColor(ThemeGrey(0xFFFFFFFF))));
    }
    UpdateCloseLook(false);
}

void TBatchMode::UpdateCloseLook(bool hot) {
    if (!FBatchCloseBtn) return;
    FBatchCloseBtn->setStyleSheet(hot ? QStringLiteral("background: #E81123; border-radius: 6px;")
                                      : QStringLiteral("background: transparent; border-radius: 6px;"));
    FBatchCloseX->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                    .arg(hot ? QStringLiteral("#FFFFFF") : CssColor(ThemeGrey(kText))));
}

// Centres on the form's client area: a 660 wide panel in a 1200 wide form goes to x = 270. In a
// 600 wide form x is -30, and both sides are cut alike.
void TBatchMode::CenterIn(QWidget* w) {
    const QRect r = F.rect();
    w->move((r.width() - w->width()) / 2, (r.height() - w->height()) / 2);
}

// Goes down the whole tree because Qt gives drag events to the widget under the pointer. The list
// and the text field would otherwise handle, or refuse, a drop in their own way.
void TBatchMode::WireBatchDropTargets(QWidget* w) {
    w->setAcceptDrops(true);
    w->installEventFilter(this);
    for (QObject* c : w->children())
        if (auto* cw = qobject_cast<QWidget*>(c)) WireBatchDropTargets(cw);
}

// Serves three kinds of objects: the close button, the form, and everything on the panel.
// Returning true consumes the event; the form's events are only watched and go on to it unchanged.
bool TBatchMode::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == FBatchCloseBtn) {
        if (ev->type() == QEvent::Enter) UpdateCloseLook(true);
        else if (ev->type() == QEvent::Leave) UpdateCloseLook(false);
        else if (ev->type() == QEvent::MouseButtonRelease) {
            UpdateCloseLook(false);
            CancelPreClick();
            return true;
        }
    }
    if (obj == &F) {
        // The overlay covers the whole window; the panels stay centred.
        if (ev->type() == QEvent::Resize) {
            // The form already has its new size when the resize event arrives, so rect() can be
            // used directly.
            if (FBatchOverlay) FBatchOverlay->setGeometry(F.rect());
            // 500 and 130 are the fixed size of the box from CreateOverlay(); the same formula
            // stands in StartClick().
            if (FBatchOverlayPanel) FBatchOverlayPanel->move((F.width() - 500) / 2, (F.height() - 130) / 2);
            if (PanelVisible()) CenterIn(FBatchMsgPanel);
        }
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(obj);
    // Objects outside the panel, and those that are not widgets, get the default treatment. The
    // null check covers events that come before the panel is built.
    if (!widget || !FBatchMsgPanel || !(widget == FBatchMsgPanel || FBatchMsgPanel->isAncestorOf(widget)))
        return QObject::eventFilter(obj, ev);
    if (obj == FBatchListBox && ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Delete) {
        RemoveSelectedClick();
        return true;
    }
    if (ev->type() == QEvent::DragEnter || ev->type() == QEvent::DragMove) {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast fits both types.
        auto* e = static_cast<QDragMoveEvent*>(ev);
        if (e->mimeData() && e->mimeData()->hasUrls()) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        // Consumed even when refused, so that the control underneath does not apply its own drop
        // rules.
        return true;
    }
    if (ev->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(ev);
        // The paths are copied out now because the mime data may not be used once the event is
        // over. Links that are not local files are left out.
        QStringList paths;
        if (e->mimeData())
            for (const QUrl& u : e->mimeData()->urls())
                if (u.isLocalFile()) paths << u.toLocalFile();
        e->acceptProposedAction();
        // Added after the drop event has returned.
        QPointer<TBatchMode> self(this);
        QTimer::singleShot(0, this, [self, paths] {
            if (self) self->AddSources(paths);
        });
        return true;
    }
    return QObject::eventFilter(obj, ev);
}

// ---- Setting up ----

void TBatchMode::Open() {
    // Refused while a batch runs, since the lines below would empty the list and the script it was
    // started with.
    if (Running()) return;
    if (F.IsEffectRunning()) {
        F.ShowMessage(UiText("Please wait for the current effect to finish."));
        return;
    }
    CreateBatchOverlayControls();
    // Every opening starts with no files and no script. Only the destination is carried over, from
    // the settings.
    FBatchFiles.clear();
    FBatchScriptMode = false;
    FBatchScript.reset();
    FBatchScriptCombo->setCurrentIndex(-1);

    FBatchMsgLabel->setText(UiText(
        "Add the images to process: pick single files, whole folders, or any mix of both (you can also drop them here). "
        "Then choose the effect and parameters, and press 'Start batch'."));
    FBatchCancelPreBtn->setText(UiText("Cancel batch"));
    FBatchStartBtn->setText(UiText("Start batch"));
    FBatchAddFilesBtn->setText(UiText("Add files..."));
    FBatchAddFolderBtn->setText(UiText("Add folder..."));
    FBatchClearBtn->setText(UiText("Clear"));
    FBatchRemoveBtn->setText(UiText("Remove from list"));
    FBatchSubfoldersChk->setText(UiText("Include subfolders"));
    FBatchBesideRb->setText(UiText("Save in the same folder"));
    FBatchToFolderRb->setText(UiText("Save in this folder:"));
    FBatchDestBtn->setText(UiText("Choose..."));
    FBatchLoadScriptBtn->setText(UiText("Load script..."));

    FChoosing = true;
    const QString stored = GetSetting(QStringLiteral("batchfolder"));
    FBatchDestEdit->setText(stored);
    // The stored folder option counts only together with a stored folder; with an empty path the
    // panel falls back to saving beside the source.
    const bool toFolder = GetSetting(QStringLiteral("batchtofolder")) == QLatin1String("1") &&
                          !FBatchDestEdit->text().trimmed().isEmpty();
    (toFolder ? FBatchToFolderRb : FBatchBesideRb)->setChecked(true);
    FChoosing = false;

    for (QWidget* w : std::initializer_list<QWidget*>{FBatchCancelPreBtn, FBatchStartBtn, FBatchAddFilesBtn, FBatchAddFolderBtn,
                                                      FBatchClearBtn, FBatchRemoveBtn, FBatchSubfoldersChk, FBatchBesideRb,
                                                      FBatchToFolderRb, FBatchDestBtn})
        FitSingleTextControl(w);

    ApplyPanelTheme();
    RebuildBatchList();
    UpdateBatchSourceCount();
    CenterIn(FBatchMsgPanel);
    FBatchMsgPanel->show();
    FBatchMsgPanel->raise();
}

// The suffix that the effect, as set at this moment, would give its results. Sliders are numbered
// from 1, and all five values are passed.
QString TBatchMode::ResultSuffixForScan() const {
    std::vector<int> p;
    for (int k = 1; k <= 5; ++k) p.push_back(F.SliderValue(k));
    return F.EffectSuffix(Work().SelectedEffectNumber, p);
}

void TBatchMode::AddSources(const QStringList& paths) {
    const bool wasEmpty = FBatchFiles.isEmpty();
    // Only the rows from here on are added to the list box. With 3 files before and 2 new ones,
    // rows 3 and 4 are made; this relies on the scan appending at the end.
    const int oldCount = int(FBatchFiles.size());
    const batch::TBatchScan scan =
        batch::AddBatchSources(FBatchFiles, paths, FBatchSubfoldersChk && FBatchSubfoldersChk->isChecked(), ResultSuffixForScan());
    AppendBatchListItems(oldCount);
    UpdateBatchSourceCount();
    // Happens just for the first files put into an empty list; later additions leave the picture
    // on the canvas alone.
    if (wasEmpty && !FBatchFiles.isEmpty()) {
        // The first picture is opened so that the effect can be tuned on it.
        F.LoadLargeImage(FBatchFiles.first());
        if (PanelVisible()) FBatchMsgPanel->raise();
    }
    if (!scan.FolderErrors.isEmpty())
        F.ShowMessage(UiText("Some folders could not be read:") + QLatin1Char('\n') + scan.FolderErrors.join(QLatin1Char('\n')));
}

void TBatchMode::RebuildBatchList() {
    if (!FBatchListBox) return;
    FBatchListBox->clear();
    AppendBatchListItems(0);
}

// Row i shows FBatchFiles[i], and RemoveSelectedClick() depends on that. Painting is off during
// the loop, so a folder with many pictures causes one repaint and not one per row.
void TBatchMode::AppendBatchListItems(int from) {
    if (!FBatchListBox) return;
    FBatchListBox->setUpdatesEnabled(false);
    for (int i = from; i < FBatchFiles.size(); ++i) {
        auto* item = new QListWidgetItem(QFileInfo(FBatchFiles[i]).fileName(), FBatchListBox);
        // The row shows the bare file name; the full path here tells apart files of the same name
        // from different folders.
        item->setToolTip(QDir::toNativeSeparators(FBatchFiles[i]));
    }
    FBatchListBox->setUpdatesEnabled(true);
}

void TBatchMode::UpdateBatchSourceCount() {
    if (!FBatchCountLbl) return;
    const int n = int(FBatchFiles.size());
    if (n == 0) FBatchCountLbl->setText(UiText("No images selected yet"));
    else if (n == 1) FBatchCountLbl->setText(UiText("1 image selected"));
    else FBatchCountLbl->setText(Filled(UiText("%d images selected"), n, 0));
    // Start needs at least one file, so whatever changes the list while the panel is open must
    // call this method afterwards.
    FBatchStartBtn->setEnabled(n > 0);
}

void TBatchMode::AddFilesClick() {
    const QString filter = batch::BatchOpenFilter(UiText("Image files"), UiText("All files"));
    const QStringList files = TForm1::OpenFilesFn(&F, UiText("Select images for batch processing"), filter);
    if (!files.isEmpty()) AddSources(files);
}

void TBatchMode::AddFolderClick() {
    // The dialog starts where the last listed file lies, which is handy when adding neighbouring
    // folders; with an empty list the start folder is left to the dialog.
    const QString start = FBatchFiles.isEmpty() ? QString() : QFileInfo(FBatchFiles.last()).absolutePath();
    const QString folder = ChooseFolderFn(&F, UiText("Select a folder of images"), start);
    if (!folder.isEmpty()) AddSources({folder});
}

void TBatchMode::ClearClick() {
    // Only the files go. A chosen script, the destination and the subfolder option stay as they
    // are.
    FBatchFiles.clear();
    RebuildBatchList();
    UpdateBatchSourceCount();
}

void TBatchMode::RemoveSelectedClick() {
    // Goes from the end so that a removal does not shift rows still to be visited: with rows 1 and
    // 3 selected, 3 goes first and 1 keeps its index.
    for (int i = FBatchListBox->count() - 1; i >= 0; --i) {
        if (!FBatchListBox->item(i)->isSelected()) continue;
        // takeItem() passes ownership to the caller, hence the delete. The path at the same index
        // must go as well, or list and files would no longer match.
        delete FBatchListBox->takeItem(i);
        if (i < FBatchFiles.size()) FBatchFiles.removeAt(i);
    }
    UpdateBatchSourceCount();
}

void TBatchMode::ChooseDestClick() {
    // The dialog starts in the typed folder if it exists, else beside the first picture, else
    // wherever the dialog chooses.
    const QString typed = FBatchDestEdit->text().trimmed();
    const QString start = QFileInfo(typed).isDir() ? typed
                          : FBatchFiles.isEmpty()  ? QString()
                                                   : QFileInfo(FBatchFiles.first()).absolutePath();
    const QString folder = ChooseFolderFn(&F, UiText("Select the folder for the results"), start);
    FChoosing = true;
    if (!folder.isEmpty()) {
        FBatchDestEdit->setText(QDir::toNativeSeparators(folder));
        FBatchToFolderRb->setChecked(true);
    } else if (FBatchDestEdit->text().trimmed().isEmpty()) {
        // Cancelled with nothing typed: the folder option would have no folder, so the choice
        // returns to saving beside the source. If a path is already there, cancelling changes
        // nothing.
        FBatchBesideRb->setChecked(true);
    }
    FChoosing = false;
}

// Switches the batch to a script, but only after the whole text has parsed. Shared by the file
// button and the combo.
bool TBatchMode::UseScript(const QString& text, const QString& name) {
    auto script = std::make_shared<std::vector<TScriptCommand>>();
    QStringList errors;
    if (!ParseScript(SplitScriptLines(text), *script, errors)) {
        // A faulty script also drops one chosen earlier, so the batch goes back to the current
        // effect and does not run an old script unnoticed. Only the first error is shown, as the
        // label has little room.
        FBatchScriptMode = false;
        FBatchScript.reset();
        FBatchMsgLabel->setText(UiText("Script has errors:") + QLatin1Char('\n') + errors.value(0));
        return false;
    }
    FBatchScript = std::move(script);
    FBatchScriptMode = true;
    QString line = UiText("Batch will run script: %s");
    line.replace(QLatin1String("%s"), name);
    FBatchMsgLabel->setText(line);
    return true;
}

void TBatchMode::LoadScriptClick() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Quillory");
    const QString filter = UiText("Quillory scripts") + QStringLiteral(" (*.qls)|") + UiText("All files") + QStringLiteral(" (*)");
    const QString path = OpenFileNameFn(UiText("Select script for batch processing"), folder, filter);
    if (path.isEmpty()) return;
    // Read as the editor reads script files: regular files only, capped, by the byte-order mark.
    const platform::ReadFileResult r = platform::ReadRegularFile(path, kMaxScriptEntryBytes);
    if (!r.ok()) {
        // An unreadable file is treated like a script with errors: script mode is switched off and
        // the reason appears in the panel.
        FBatchScriptMode = false;
        FBatchScript.reset();
        FBatchMsgLabel->setText(UiText("Script has errors:") + QLatin1Char('\n') + QFileInfo(path).fileName() +
                                QStringLiteral(": ") + r.error);
        return;
    }
    UseScript(DecodeScriptBytes(r.data), QFileInfo(path).fileName());
}

void TBatchMode::ScriptComboChange(int index) {
    if (index < 0 || index >= int(FBatchEmbScriptText.size())) return;
    UseScript(FBatchEmbScriptText[size_t(index)], FBatchScriptCombo->itemText(index));
}

void TBatchMode::CancelPreClick() {
    // Leaves the set-up without running. The picture that AddSources() may have opened stays on
    // the canvas, and script mode is reset by the next Open().
    if (FBatchMsgPanel) FBatchMsgPanel->hide();
    FBatchFiles.clear();
    RebuildBatchList();
}

// ---- Running ----

void TBatchMode::StartClick() {
    if (Running()) return;
    // Empty means "beside each source picture"; PrepareDestination() fills it when the folder
    // option is chosen.
    FBatchDestDir.clear();
    if (FBatchToFolderRb->isChecked()) {
        const QString error = batch::PrepareDestination(FBatchDestEdit->text(), FBatchDestDir);
        if (!error.isEmpty()) {
            F.ShowMessage(error);
            // Returns while the panel is still open and before any setting is changed, so the user
            // can correct the folder and press Start again.
            return;
        }
    }
    SetSetting(QStringLiteral("batchfolder"), FBatchDestEdit->text().trimmed());
    SetSetting(QStringLiteral("batchtofolder"), FBatchToFolderRb->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    FBatchMsgPanel->hide();
    if (FBatchFiles.isEmpty()) return;
    // A full run or a script run would publish over the pictures the batch loads.
    if (F.IsEffectRunning() || F.ScriptRunning()) {
        F.ShowMessage(UiText("Please wait for the current effect to finish."));
        // Nothing has been lost at this point: the list is intact, so the panel is shown again for
        // a later try.
        FBatchMsgPanel->show();
        return;
    }
    for (const QString& p : FBatchFiles) {
        // One offer serves the whole list, so the search stops at the first file that needs the
        // add-on. The batch starts whatever the answer is; a file that still cannot be read is
        // reported as failed by LoadStep().
        if (NeedsHeifAddOn(p)) {
            OfferHeifAddOnFn(p);
            break;
        }
    }
    // What the previous run left goes: the names it wrote, its error texts, and a picture read
    // ahead, whose file may have changed since.
    FBatchWritten.Clear();
    FSaveErrors.clear();
    FAhead.reset();
    // Set before the loop starts and cleared in Finish() or in the destructor.
    Work().FBatchRunning = true;
    if (TFormScriptEditor* ed = F.ScriptEditor()) ed->StopCubeAnimation();
    CreateBatchOverlayControls();
    ApplyPanelTheme();
    FBatchCancelBtn->setText(UiText("Cancel batch"));
    FBatchLabel->setText(Filled(UiText("Processing image %d of %d..."), 1, int(FBatchFiles.size())));
    FBatchOverlay->setGeometry(F.rect());
    FBatchOverlayPanel->move((F.width() - 500) / 2, (F.height() - 130) / 2);
    FBatchOverlay->show();
    FBatchOverlay->raise();
    // With the focus here, the keyboard acts on Cancel and not on a control under the overlay.
    FBatchCancelBtn->setFocus();
    // FLoop is assigned before Start(), so Running() and the cancel button work from the first
    // step on.
    FLoop = batch::TBatchLoop::Create(FBatchFiles, Steps());
    FLoop->Start();
}

void TBatchMode::CancelClick() {
    // Only asks the loop to stop. The overlay stays until the loop reports its end and Finish()
    // hides it.
    if (FLoop) FLoop->Cancel();
}

// Binds the loop to this object. Load and Process may finish later and answer through done; the
// others are complete when they return. The callbacks hold a plain this, so the loop must not call
// them after this object is gone.
batch::TBatchSteps TBatchMode::Steps() {
    batch::TBatchSteps s;
    s.Load = [this](const QString& path, std::function<void(bool)> done) { LoadStep(path, std::move(done)); };
    s.Prefetch = [this](const QString& path) { Prefetch(path); };
    s.Process = [this](std::function<void(batch::TBatchOutcome)> done) { ProcessStep(std::move(done)); };
    s.PrepareSave = [this](const QString& path) { return PrepareSave(path); };
    s.Record = [this] { RecordStep(); };
    s.Progress = [this](int index, int count) {
        // The loop counts from 0 and the user from 1: index 0 of 12 reads "Processing image 1 of
        // 12...".
        if (FBatchLabel) FBatchLabel->setText(Filled(UiText("Processing image %d of %d..."), index + 1, count));
    };
    s.SaveFailed = [this](const QString& path, const QString& reason) {
        const QString name = QFileInfo(path).fileName();
        QString text = UiText("Error saving image \"%s\": %s");
        const int i = int(text.indexOf(QLatin1String("%s")));
        if (i >= 0) text.replace(i, 2, name);
        // The search goes on behind the inserted name, so a file called "a%s.png" is not mistaken
        // for the second placeholder: the name starts at 20 and has 7 characters, so the search
        // starts at 27.
        const int j = int(text.indexOf(QLatin1String("%s"), i < 0 ? 0 : i + name.size()));
        if (j >= 0) text.replace(j, 2, reason);
        // Collected here and shown in one message by Finish(), so a failed save does not halt the
        // batch with a dialog.
        FSaveErrors << text;
    };
    s.Finished = [this](const batch::TBatchTally& tally) { Finish(tally); };
    return s;
}

void TBatchMode::Prefetch(const QString& path) {
    // Keeps at most one picture read ahead. Asking again for the same path does not read it twice;
    // for another path the old job is dropped, and its worker finishes unheeded.
    if (!FAhead || FAhead->Path != path) FAhead = StartDecode(path);
}

void TBatchMode::LoadStep(const QString& path, std::function<void(bool)> done) {
    // Takes the picture read ahead if it is the right one, whether finished or still being read,
    // and otherwise starts reading now.
    std::shared_ptr<TBatchDecode> job = FAhead && FAhead->Path == path ? FAhead : StartDecode(path);
    FAhead.reset();
    QPointer<TBatchMode> self(this);
    auto install = [self, job, done] {
        // Reading may end after this object has been destroyed; then there is nothing left to
        // install into or report to.
        if (!self) return;
        TForm1& f = self->F;
        TWorkState& w = Work();
        // Checked when the picture is ready, not when it was asked for, because an effect or a
        // closing form may have come in between. Installing now would change the picture under a
        // running effect.
        if (!job->Image || f.FDestroying || f.IsEffectRunning() || f.ScriptRunning()) {
            if (!job->Image) DebugLog(QStringLiteral("Batch: failed to load ") + job->Path);
            done(false);
            return;
        }
        // As an opened picture, but without a history entry: the file's one undo step is its result.
        RememberLastEffect(-1, 0, 0, 0, 0, 0);
        w.FSourceFileName = job->Path;
        // Result and source start as the same picture. Processing gives VAzImage its new content,
        // and RecordStep() later stores both.
        w.VAzImage = job->Image;
        w.VAzSourceImage = job->Image;
        // A point 100 px left of and above the centre; a picture 1000 px wide gives 400.
        w.PreviewStartX = job->Image->width() / 2 - 100;
        w.PreviewStartY = job->Image->height() / 2 - 100;
        if (f.DropZoneRect) f.DropZoneRect->hide();
        f.CalculateBestFitAndCenter();
        f.DisplayedImageChanged();
        done(true);
    };
    // Ready and Waiter are used on this thread alone, so the worker's report cannot slip in
    // between the test and the assignment.
    if (job->Ready) install();
    else job->Waiter = install;
}

void TBatchMode::ProcessStep(std::function<void(batch::TBatchOutcome)> done) {
    // Translates the runner's outcome for the loop; whatever is neither Ok nor Cancelled counts as
    // failed.
    auto report = [done](TEffectOutcome o) {
        done(o == TEffectOutcome::Ok ? batch::TBatchOutcome::Ok
             : o == TEffectOutcome::Cancelled ? batch::TBatchOutcome::Cancelled
                                               : batch::TBatchOutcome::Failed);
    };
    // A script without commands does not count as one, so the effect runs in that case.
    if (FBatchScriptMode && FBatchScript && !FBatchScript->empty()) {
        F.FBatchScript = FBatchScript;
        F.RunScriptForBatch(report);
        return;
    }
    TFullRunReport r;
    r.Done = report;
    // The run adds no undo step of its own; RecordStep() makes the one entry for this picture.
    r.NoHistory = true;
    // Effect and sliders are read afresh for each picture, not fixed when the batch starts.
    ProcessEffect(Work().SelectedEffectNumber, F.SliderValue(1), F.SliderValue(2), F.SliderValue(3), F.SliderValue(4),
                  F.SliderValue(5), std::move(r));
}

// Splits saving in two. Everything taken from shared state is gathered here, and the returned job
// holds its own copies, so it can encode and write without touching Work() or a control. An empty
// job means there is nothing to save.
batch::TWriteJob TBatchMode::PrepareSave(const QString& path) {
    TWorkState& w = Work();
    const gfx::ImagePtr result = w.VAzImage;
    if (!result) return {};
    const bool vector = IsVectorResultImage(result);
    const TEffectParams p = LastEffectParams();
    // The name comes from the effect and values that were last run, which after a script need not
    // match the sliders.
    const QString suffix = F.EffectSuffix(LastEffectNumber(), std::vector<int>(p.begin(), p.end()));
    const QString target = batch::BatchTargetFileName(path, FBatchDestDir, suffix, BatchFormat, vector);
    const QString name = FBatchWritten.ResultPath(target);
    QByteArray svg;
    // The vector text is made here because it comes from the live document, which the next picture
    // will replace.
    if (vector) svg = VectorDocumentSvgText(w.FSvgAntiAlias);
    // Read once, so a change of these settings while the job is under way does not affect this
    // file.
    const int quality = JpegQuality.load(), dpi = SaveDpi.load();
    // An empty string from the job means success; otherwise it is the reason passed to SaveFailed.
    return [result, name, svg, vector, quality, dpi]() -> QString {
        QByteArray bytes = svg;
        if (!vector) {
            const QString error = EncodeImageByExtension(*result, name, quality, dpi, bytes);
            if (!error.isEmpty()) return error;
        }
        // Something may have taken the name since it was chosen: the next free one then.
        const QFileInfo fi(name);
        // completeBaseName() keeps inner dots: "a.b.jpg" splits into "a.b" and ".jpg", so the
        // number goes before the real extension.
        const QString stem = fi.path() + QLatin1Char('/') + fi.completeBaseName(), ext = QStringLiteral(".") + fi.suffix();
        QString target = name;
        // Each try builds the name from the stem, so numbers do not pile up: "photo.jpg" is
        // followed by "photo (2).jpg" and then "photo (3).jpg". Only a taken name leads to another
        // try; success or any other error ends the loop.
        for (int n = 2; n < 10000; ++n) {
            bool taken = false;
            const QString why = platform::WriteNewFileAtomically(target, bytes, &taken);
            if (!taken) return why.isEmpty() ? QString() : target + QStringLiteral(" (") + why + QLatin1Char(')');
            target = stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
        }
        return name;
    };
}

void TBatchMode::RecordStep() {
    TWorkState& w = Work();
    // Saves result and source together as the picture's one undo step.
    if (F.FHistory) F.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    F.RedrawCanvas();
}

void TBatchMode::Finish(const batch::TBatchTally& tally) {
    TWorkState& w = Work();
    // Cleared first, so that the calls below already find the program out of batch mode.
    w.FBatchRunning = false;
    FAhead.reset();
    if (FBatchOverlay) FBatchOverlay->hide();
    if (TFormScriptEditor* ed = F.ScriptEditor(); ed && ed->isVisible()) ed->StartCubeAnimation();
    FBatchFiles.clear();
    FLoop.reset();
    // Put off until now: during the run LoadStep() announces just the displayed picture, so the
    // work tied to a new source is done once, for the last one.
    if (w.VAzSourceImage) F.SourceImageChanged();
    QString text = batch::BatchCompleteMessage(tally);
    if (!FSaveErrors.isEmpty()) text += QLatin1Char('\n') + FSaveErrors.join(QLatin1Char('\n'));
    F.ShowMessage(text);
    // Last on purpose. A close put off during the batch may be carried out here, and this object
    // belongs to the form, so nothing of it should be used afterwards.
    F.HonorDeferredClose();
}
