/*
 * Applies the stored interface zoom at start-up and lets the user change it in a small panel over
 * the main window. Qt reads QT_SCALE_FACTOR when the application object is created, so the
 * start-up step has to come before that. Later changes run from the slider through
 * ApplyFromTrackBar to ApplyUIZoom, which updates the form's zoom and the setting but not the
 * running scale. UpdateRestartOffer then compares the two and shows or hides the restart row. OK
 * keeps a change; closing puts back what was noted when the panel opened.
 */
#include "app/U_UIZoomWindow.h"
#include "app/doc/U_WindowChrome.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/U_ZoomView.h"
#include "core/U_DebugLog.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

namespace {

// Factor that start-up handed to Qt, kept so the restart offer can compare it with the chosen
// zoom. It stays 1.0 when QT_SCALE_FACTOR was already set, whatever that variable holds.
double gRunningZoom = 1.0;

constexpr int kWidth = 320;
constexpr int kHeight = 132;
constexpr int kMargin = 24;
constexpr int kRowWidth = kWidth - 2 * kMargin;
constexpr int kRowGap = 8;
constexpr int kRestartButtonMinW = 90;
constexpr int kRestartButtonH = 28;
constexpr int kRestartRowGap = 16;  // below the restart row

}  // namespace

std::function<void()> RestartProgramFn = [] {
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
};

double RunningUIZoom() { return gRunningZoom; }
void SetRunningUIZoomForTesting(double zoom) { gRunningZoom = zoom; }

void PrepareUIZoomBeforeApplication() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) return;
    // An empty setting is the automatic zoom, never above 100 %: no factor to apply.
    const QString setting = GetSetting(QStringLiteral("uizoom"));
    gRunningZoom = chrome::ScaleFactorForZoom(chrome::UIZoomFromSetting(setting, 1.0));
    if (gRunningZoom != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(gRunningZoom, 'g', 6));
    DebugLogFmt("UIZoom: start-up scale factor %.2f (setting \"%s\")", gRunningZoom, qPrintable(setting));
}

// Stores the clamped value as a percentage, so 1.2 is written as "120". With save false the
// setting stays untouched, which CloseClick relies on.
void ApplyUIZoom(TForm1& f, double zoom, bool save) {
    f.FUIZoom = chrome::ClampUIZoom(zoom);
    if (save) SetSetting(QStringLiteral("uizoom"), QString::number(chrome::ZoomPercent(f.FUIZoom)));
    f.UpdateUIZoomMenuLabel();
}

void ShowUIZoomWindow(TForm1& f) {
    TUIZoomWindow* w = TUIZoomWindow::Of(f);
    if (!w) w = new TUIZoomWindow(f);
    w->ShowWindow();
}

// Looks the panel up by the object name given in the constructor, so both must match. Null means
// that none has been created for this form yet.
TUIZoomWindow* TUIZoomWindow::Of(const TForm1& form) {
    return form.findChild<TUIZoomWindow*>(QStringLiteral("UIZoomWindow"));
}

// Builds the panel hidden, with fixed positions for the base size. The restart note and button get
// theirs only in UpdateRestartOffer.
TUIZoomWindow::TUIZoomWindow(TForm1& form) : QFrame(form.centralWidget()), f_(form) {
    setObjectName(QStringLiteral("UIZoomWindow"));
    setAttribute(Qt::WA_StyledBackground);
    resize(kWidth, kHeight);
    ValueLabel = new QLabel(this);
    ValueLabel->setObjectName(QStringLiteral("UIZoomValueLabel"));
    ValueLabel->setGeometry(24, 16, 250, 22);
    TrackBar = new QSlider(Qt::Horizontal, this);
    TrackBar->setObjectName(QStringLiteral("UIZoomTrackBar"));
    TrackBar->setGeometry(24, 52, 272, 24);
    TrackBar->setRange(50, 150);
    TrackBar->setTickInterval(5);
    TrackBar->setPageStep(5);
    TrackBar->setCursor(Qt::PointingHandCursor);
    SetStyleName(TrackBar, QStringLiteral("trackbarstyle"));
    OKBtn = new QPushButton(UiText("OK"), this);
    OKBtn->setObjectName(QStringLiteral("UIZoomOKBtn"));
    OKBtn->setGeometry(127, 90, 66, 28);
    OKBtn->setCursor(Qt::PointingHandCursor);
    SetStyleName(OKBtn, QStringLiteral("mybuttonstyle"));
    CloseBg = new QPushButton(QStringLiteral("✕"), this);
    CloseBg->setObjectName(QStringLiteral("UIZoomCloseBg"));
    CloseBg->setGeometry(288, 6, 24, 24);
    CloseBg->setCursor(Qt::PointingHandCursor);
    CloseBg->setFocusPolicy(Qt::NoFocus);
    RestartLabel = new QLabel(UiText("The new size applies after a restart."), this);
    RestartLabel->setObjectName(QStringLiteral("UIZoomRestartLabel"));
    RestartLabel->setWordWrap(true);
    RestartBtn = new QPushButton(UiText("Restart now"), this);
    RestartBtn->setObjectName(QStringLiteral("UIZoomRestartBtn"));
    RestartBtn->setCursor(Qt::PointingHandCursor);
    SetStyleName(RestartBtn, QStringLiteral("primarybuttonstyle"));
    connect(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });
    connect(TrackBar, &QSlider::sliderReleased, this, [this] { ApplyFromTrackBar(); });
    connect(OKBtn, &QPushButton::clicked, this, [this] { OKClick(); });
    connect(CloseBg, &QPushButton::clicked, this, [this] { CloseClick(); });
    connect(RestartBtn, &QPushButton::clicked, this, [this] { RestartClick(); });
    hide();
}

void TUIZoomWindow::ShowWindow() {
    SetDesignStyleSheet(this, QStringLiteral(
        "#UIZoomWindow { background: #314158; border: 2px solid #545F72; border-radius: 15px; }"
        "#UIZoomValueLabel, #UIZoomRestartLabel { color: #D5D5D5; background: transparent; }"
        "#UIZoomValueLabel { font-size: 16px; } #UIZoomRestartLabel { font-size: 12px; }"
        "#UIZoomCloseBg { background: transparent; color: #D5D5D5; border: none; border-radius: 5px; font-size: 16px; }"
        "#UIZoomCloseBg:hover { background: #FF0000; color: #FFFFFF; }"));
    // The longest text fits the label: the font shrinks by half points down to 10.
    QFont font = ValueLabel->font();
    font.setPointSizeF(12);
    const QString longest = UiText("Interface size") + QStringLiteral(": 150%");
    while (font.pointSizeF() > 7.5 && QFontMetrics(font).horizontalAdvance(longest) > ValueLabel->width())
        font.setPointSizeF(font.pointSizeF() - 0.5);
    ValueLabel->setFont(font);
    {
        // Holds the slider's signal back, so that setting it cannot store a zoom before the values
        // for CloseClick are recorded below.
        const QSignalBlocker block(TrackBar);
        TrackBar->setValue(chrome::ZoomPercent(f_.FUIZoom));
    }
    // What CloseClick returns to. The raw setting is kept beside the percentage because an
    // automatic zoom cannot be rebuilt from a number.
    PctAtOpen = chrome::ZoomPercent(f_.FUIZoom);
    SettingAtOpen = GetSetting(QStringLiteral("uizoom"));
    TrackBarChange();
    UpdateRestartOffer();
    show();
    raise();
    TrackBar->setFocus();
}

// While the handle is held down only the label follows, which spares a write of the setting for
// each step; sliderReleased then commits the drag once. A change by key has no release to wait for
// and is applied at once.
void TUIZoomWindow::TrackBarChange() {
    ValueLabel->setText(chrome::UIZoomLabel(UiText("Interface size"), TrackBar->value() / 100.0));
    if (!TrackBar->isSliderDown()) ApplyFromTrackBar();
}

void TUIZoomWindow::ApplyFromTrackBar() {
    const int v = TrackBar->value();
    if (v == chrome::ZoomPercent(f_.FUIZoom)) return;
    ApplyUIZoom(f_, v / 100.0, true);
    UpdateRestartOffer();
}

void TUIZoomWindow::OKClick() {
    ApplyFromTrackBar();
    hide();
}

void TUIZoomWindow::CloseClick() {
    hide();
    // Opened at 100 on the automatic setting and dragged to 120, the setting reads "120". Closing
    // sets the form back to 1.0 without saving, then writes the old text; saving here would turn
    // the automatic zoom into a fixed "100".
    if (chrome::ZoomPercent(f_.FUIZoom) != PctAtOpen) {
        ApplyUIZoom(f_, PctAtOpen / 100.0, false);
        // An automatic zoom stays automatic.
        SetSetting(QStringLiteral("uizoom"), SettingAtOpen);
    }
    UpdateRestartOffer();
}

// If the form refuses to close, close() returns false: the program runs on with the new zoom
// stored, and no second instance is started.
void TUIZoomWindow::RestartClick() {
    hide();
    // The ordinary close: unsaved changes are asked about, running work refuses or defers it.
    if (f_.close()) {
        DebugLog(QStringLiteral("UIZoom: restarting for the new interface size"));
        if (RestartProgramFn) RestartProgramFn();
    }
}

void TUIZoomWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape)
        CloseClick();
    else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        OKClick();
    else
        QFrame::keyPressEvent(e);
}

void TUIZoomWindow::UpdateRestartOffer() {
    // A restart shows the zoom through Qt's scale factor and, below 100 %, the scaled view.
    const double afterRestart = chrome::ScaleFactorForZoom(f_.FUIZoom) * (ZoomViewEnabled() ? chrome::ViewZoomForZoom(f_.FUIZoom) : 1.0);
    // Compares what a restart would show with what is on screen now, so moving the slider back to
    // the running size withdraws the offer.
    const bool offer = chrome::ZoomPercent(afterRestart) != chrome::ZoomPercent(RunningUIZoom() * FormViewZoom(f_));
    RestartLabel->setVisible(offer);
    RestartBtn->setVisible(offer);
    int row = 0;
    if (offer) {
        // The button takes the width its text needs (bold, and longer in most languages) and the
        // note wraps beside it; when the button needs more than half the row, the note goes above it.
        RestartBtn->ensurePolished();
        // ShowWindow gets here before show(), when the style sheet's fonts may not be applied yet;
        // the sizes measured below depend on them.
        RestartLabel->ensurePolished();
        const int buttonW = std::clamp(RestartBtn->sizeHint().width(), kRestartButtonMinW, kRowWidth);
        // The row is 272 wide. A 120-pixel button fits in half of it (136) and leaves 272 - 120 -
        // 8 = 144 for the note; with a note 28 high the window grows by 28 + 16 to 176. A
        // 150-pixel button goes below the note, and the window grows by 28 + 8 + 28 + 16 to 212.
        const bool beside = buttonW <= kRowWidth / 2;
        const int labelW = beside ? kRowWidth - buttonW - kRowGap : kRowWidth;
        const int labelH = std::max(kRestartButtonH, RestartLabel->heightForWidth(labelW));
        RestartLabel->setGeometry(kMargin, kHeight, labelW, labelH);
        const int buttonY = beside ? kHeight + (labelH - kRestartButtonH) / 2 : kHeight + labelH + kRowGap;
        RestartBtn->setGeometry(kMargin + kRowWidth - buttonW, buttonY, buttonW, kRestartButtonH);
        row = beside ? labelH : labelH + kRowGap + kRestartButtonH;
        row += kRestartRowGap;
    }
    resize(kWidth, kHeight + row);
    if (QWidget* area = parentWidget())
        move((area->width() - width()) / 2, (area->height() - height()) / 2);
}
