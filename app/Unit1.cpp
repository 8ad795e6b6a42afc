/*
 * Builds the main window, takes it through start-up and tears it down. The constructor runs
 * FormCreate, which resets the shared work state, builds the widgets, installs the tools and
 * creates the timers. The first show event runs FormShow, which settles the zoom, calls the
 * maximize handler and enables the initialization timer. That timer's single tick finishes the job
 * with parameters, language, selected effect and a starting picture. Each stage relies on what the
 * one before it made, so steps cannot be moved freely between them.
 */
#include "app/Unit1.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Splash.h"
#include "app/U_Canvas.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_GalleryStrip.h"
#include "app/Unit1_About.h"
#include "app/Unit1_PanelHandlers.h"
#include "app/U_Expander.h"
#include "app/U_PreviewPanel.h"
#include "app/U_Timer.h"
#include "app/U_WindowChrome.h"
#include "app/U_UIZoomWindow.h"
#include "app/U_ZoomView.h"
#include "app/doc/U_WindowChrome.h"
#include "app/U_Steam.h"
#include "app/U_UiText.h"
#include "app/Unit1_Vector.h"
#include "app/U_TextToolUI.h"
#include "app/U_ToolsState.h"
#include "app/U_languages.h"
#include "app/Unit1_WindowCommands.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_AdvancedParams.h"
#include "core/U_Theme.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectRunner.h"
#include "core/U_UiThread.h"
#include "core/U_Settings.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include "app/U_StartupClock.h"
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScreen>
#include <QSlider>
#include <QInputDialog>

TForm1* Form1 = nullptr;

std::function<void(const QString&)> TForm1::MessageFn;
std::function<bool(const QString&, const QString&, QString&)> TForm1::InputFn;

// Params is only a reference into the work state, so the table is not owned by the window. Form1
// is set before FormCreate so that code called from there can already reach the window through the
// global.
TForm1::TForm1(QWidget* parent) : QMainWindow(parent), Params(Work().Params) {
    Form1 = this;
    FormCreate();
}

TForm1::~TForm1() {
    // Runs first, while the widgets and members it may need still exist.
    FormDestroy();
    // The effect panel, the menu's and the keyboard's filters and the pressed look watch events of
    // our child widgets and reach into this window; they go first, so the children's own teardown
    // later cannot reach a half-destroyed window through them.
    for (const char* name : {"EffectPanel", "MenuEvents", "KeyRouter", "PressFeedback"})
        delete findChild<QObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    // Focus moves while the children go; the focus ring must not follow it into this window.
    if (qApp) disconnect(qApp, nullptr, this, nullptr);
    // Cleared only when it still points here: a window created later has taken the pointer over
    // and must keep it.
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::ShowMessage(const QString& text) {
    // With no replacement function set, the text goes to a real modal box, which blocks the caller
    // until it is closed.
    if (MessageFn) {
        MessageFn(text);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Quillory"), text);
}

void TForm1::FormCreate() {
    DebugLog(QStringLiteral(">>> FormCreate begin"));
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("  Quillory 4.70"));

    TWorkState& w = Work();
    w.FCurrentEffectNumber = -1;
    w.FPreviewGeneration = 0;
    w.FEraseBdChecked = true;
    w.FCancel = false;
    w.ProgressPercent = 0;
    w.FCloseRequested = false;
    FUIZoom = 1.0;
    // Has to come before the three SVG values are copied into the work state, so that the copies
    // hold what the load left in them.
    LoadAdvancedSettings();
    w.FSvgAntiAlias = SvgAntiAlias;
    w.FSvgPathColor = ContourColor;
    w.FSvgPathWidth = ContourWidth;

    FHistory = std::make_unique<TImageHistory>(VectorHistoryEnv());
    FHistory->SetOnImageSaved([this](const gfx::ImagePtr& d, const gfx::ImagePtr& s, bool src) { HistoryImageSaved(d, s, src); });
    // A plain pointer without ownership: the window's unique_ptr owns the history, so this one is
    // valid only as long as that object lives.
    w.FHistory = FHistory.get();

    // Creates the widgets first, because the install steps that follow attach to them.
    BuildWindow();
    InstallVectorDocumentHooks(*this);
    InstallMainBar(*this);
    InstallPictureCommands(*this);  // drop and shortcuts work before the first picture
    // Picture tools: crop, resize, rotations, auto-enhance
    InstallPictureTools(*this);
    InstallCombineTool(*this);
    InstallLanguageCommands(*this);
    InstallTextTool(*this);  // its overlays take canvas input before the other tools
    InstallGalleryStrip(*this);  // the gallery strip along the canvas
    InstallAboutAndSupport(*this);
    new TWindowChrome(*this);  // borderless: the window's own bar, buttons and grips
    SetupSteam(*this);
    if (Image1) WirePreviewZoomLabel(*Image1);
    InstallEffectHost();
    CreateMainMenu();
    BindHoverFeedback();
    BindPressEffect(Button1);
    InstallKeyboard();  // after every control it skips exists

    // 98 % of the screen, centred in its work area.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect full = screen->geometry();
        const QRect work = screen->availableGeometry();
        // The size comes from the full screen but the position from the work area. With both 1920
        // wide, the width is 1882 (from 1881.6) and the left edge 19.
        const int ww = platform::RoundI(0.98 * full.width());
        const int wh = platform::RoundI(0.98 * full.height());
        resize(ww, wh);
        move(work.left() + (work.width() - ww) / 2, work.top() + (work.height() - wh) / 2);
    }
    FLastMonitorIndex = -1;
    FIsCustomMaximized = false;
    FMenuLastSel = -1;

    // Created switched off; FormShow enables it, so its handler cannot run before the first show.
    InitializationTimer = new TTimer(this, 10, false);
    InitializationTimer->OnTimer = [this] { InitializationTimerTimer(); };
    UpdatePreviewTimer = new TTimer(this, 500, false);
    UpdatePreviewTimer->OnTimer = [this] { UpdatePreviewTimerTimer(); };
    CleanUpTimer = new TTimer(this, 2000, true);
    CleanUpTimer->OnTimer = [this] { CleanUpTimerTimer(); };
    FMonitorCheckTimer = new TTimer(this, 500, true);
    FMonitorCheckTimer->OnTimer = [this] { MonitorCheckTimerTimer(); };

    // Effect numbers are group times 100 plus row, so 300 is group 3, row 0. The lists are stored
    // from index 0, which puts group 3 at ListBoxes[2].
    w.SelectedEffectNumber = 300;
    UpdateListboxes(ListBoxes[2], 0);

    if (Form2) TForm2::ApplyInterFontToAllForms();
    WireEffectHoverHandlers();
    CreateThemeSwitch();
    LoadTheme();
    // Light mode goes through the whole of ApplyTheme; otherwise only the style and the
    // signature's colour are set here.
    if (IsLightMode()) {
        SetLightMode(true);
    } else {
        ApplyStyle();
        RecolorSignature(false);
    }
    DebugLog(QStringLiteral("<<< FormCreate done"));
}

void TForm1::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    FormShow();
}

void TForm1::FormShow() {
    DebugLogFmt(">>> FormShow begin (Transparency=%s)", testAttribute(Qt::WA_TranslucentBackground) ? "True" : "False");
    // Show events come again whenever the window is shown anew, and the flag keeps the start-up
    // part to the first one. It is set before the work, so a show event raised inside the block
    // finds it already done.
    if (!FStartupFullScreenDone) {
        FStartupFullScreenDone = true;
        const QString zoom = GetSetting(QStringLiteral("uizoom"));
        if (!zoom.isEmpty()) {
            // The setting is a whole percentage: "80" gives 0.8. Text that is not a number counts
            // as 100, while an empty setting leaves the choice to ComputeAutoUIZoom.
            bool ok = false;
            const int v = zoom.trimmed().toInt(&ok);
            FUIZoom = (ok ? v : 100) / 100.0;
        } else {
            FUIZoom = ComputeAutoUIZoom();
        }
        // Applies to stored and computed values alike: a stored "200" gives 2.0 and ends as 1.5.
        FUIZoom = std::clamp(FUIZoom, 0.5, 1.5);
        // Below 100 % the window's widgets are shown in a view scaled by the zoom, and so are those
        // of every other window of the program.
        if (ZoomViewEnabled() && RunningUIZoom() == 1.0 && chrome::ViewZoomForZoom(FUIZoom) < 1.0) {
            if (!TZoomView::Of(*this)) new TZoomView(*this, chrome::ViewZoomForZoom(FUIZoom));
            StageWindowsAt(chrome::ViewZoomForZoom(FUIZoom));
        }
        UpdateUIZoomMenuLabel();
        UpdateScaleForCurrentMonitor();
        UpdateMinConstraintsForWorkArea();
        // Cleared so that the button handler starts from the state of a window that is not
        // maximized.
        FIsCustomMaximized = false;
        MaxButtonClick();
        InitializationTimer->SetEnabled(true);
        HandleCommandLine(QCoreApplication::arguments());
        if (Form2) Form2->hide();
        FirstShowMs = MsSinceProcessStart();
        DebugLogFmt("Startup: main window shown %lld ms after process start", FirstShowMs);
        StartupTimingMark("main window shown", FirstShowMs);
    }
    DebugLog(QStringLiteral("<<< FormShow done"));
}

void TForm1::HandleCommandLine(const QStringList& args) {
    // The special modes get the first look at the arguments; only when none starts is the first
    // argument tried as a file. Element 0 is the program itself, so fewer than two elements means
    // there is nothing to open.
    if (StartCommandLineMode(args) || args.size() < 2) return;
    const QString& first = args[1];
    // macOS may pass a process serial number argument starting with "-psn", which is not a file to
    // open. Folders and missing files are ignored without a message.
    if (!first.startsWith(QStringLiteral("-psn")) && QFileInfo(first).isFile()) LoadLargeImage(first);
}

void TForm1::InitializationTimerTimer() {
    DebugLog(QStringLiteral(">>> InitializationTimerTimer begin"));
    // Switched off before anything else, which makes the timer one-shot even if a step below lets
    // events through.
    InitializationTimer->SetEnabled(false);
    LayoutWindowButtons();

    // Needs at least two entries and a bitmap in the second; otherwise the stored texture stays as
    // it was.
    if (Form3 && Form3->TextureList.size() > 1 && Form3->TextureList[1].Bitmap)
        Work().StoredTextureBitmap = Form3->TextureList[1].Bitmap;

    InitializeParameters();
    // Repeats the call made in FormCreate, now that InitializeParameters has run.
    UpdateListboxes(ListBoxes[2], 0);
    Work().GlobalBrushCount = 40;

    SetupUILabelMarquee();
    SetupExpanderMarquee();
    FitButtonTexts();
    UpdateScaleForCurrentMonitor();
    UpdateMinConstraintsForWorkArea();

    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        DebugLogFmt("Startup: winDPI=%d formScale=%.2f dispScale=%.2f workAreaDp=%.0fx%.0f",
                    platform::RoundI(screen->logicalDotsPerInch()), devicePixelRatioF(), screen->devicePixelRatio(),
                    double(screen->availableGeometry().width()), double(screen->availableGeometry().height()));
        const QRect work = screen->availableGeometry();
        // Nine tenths of the work area, raised to the window's minimum, then cut to the work area,
        // which therefore wins over the minimum. A work area 1920 wide with a minimum of 1000
        // gives 1728; one 1000 wide with a minimum of 1200 gives 1000.
        double rw = std::min(std::max(0.9 * work.width(), double(minimumWidth())), double(work.width()));
        double rh = std::min(std::max(0.9 * work.height(), double(minimumHeight())), double(work.height()));
        const int left = platform::RoundI(work.left() + (work.width() - rw) / 2);
        const int top = platform::RoundI(work.top() + (work.height() - rh) / 2);
        // Only remembered here; the window itself is not resized to it at this point.
        FRestoreBounds = QRect(left, top, platform::RoundI(rw), platform::RoundI(rh));
    }
    RepositionPictos();
    if (FIsCustomMaximized)
        MaximizeToPhysicalWorkArea();
    else
        MaxButtonClick();
    // Laid out a second time because the step above may have changed the window's size.
    LayoutWindowButtons();
    RepositionPictos();
    FitHistoryToggleWidth();

    const QString language = GetSetting(QStringLiteral("language"));
    // A stored language wins; the system's language is used only while none is stored.
    if (!language.isEmpty())
        SwitchLanguage(language);
    else
        DetectAndSetSystemLanguage();

    // Index 2 is group 3, the group of the effect number set in FormCreate.
    Expanders[2]->SetIsExpanded(true);
    SyncExpanderArrows();

    const int sel = Work().SelectedEffectNumber;
    // 504, for example, gives group 5 and row 4. For groups other than 3, 5 and 6 no row is
    // selected here.
    const int group = sel / 100;
    if (group == 3 || group == 5 || group == 6) {
        QListWidget* list = ListForGroup(group);
        list->setCurrentRow(sel % 100);
        UpdateEffectAccent(list, sel % 100);
    }

    // Keeps a picture that is already in place, such as one opened from the command line during
    // FormShow.
    if (!Work().VAzImage) LoadDefaultPicture();

    // The draw is 0 to 99, so 90 and above is ten values in a hundred: about one start in ten
    // looks for an update, provided the check is enabled.
    const int draw = QRandomGenerator::global()->bounded(100);
    if (draw >= 90 && UpdateCheckEnabled)
        Check4Update(false);
    DebugLog(QStringLiteral("<<< InitializationTimerTimer done"));
}
