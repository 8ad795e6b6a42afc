/*
 * Shows the script editor window, in which a script is written, picked from a list or put together
 * by insert buttons, then checked and handed over for running. The text field holds the script:
 * the default text, list choices, imported files and insert buttons all write into it, and
 * BtnRunClick parses it before passing it to OnRunScript. From then on FRunning locks the editing
 * paths and the window shrinks to a small progress panel, fed by UpdateProgress and
 * UpdateStepFraction. FinishRun is the one place that clears FRunning and brings the full window
 * back, so a started run has to end with it. A drifting wireframe cube fills the idle time, and
 * the help panel is filled when it is first opened.
 */
#include "app/U_ScriptEditor.h"
#include "app/U_TabNav.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/U_ZoomView.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectCatalogue.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "platform/Paths.h"
#include "platform/Numeric.h"
#include "scripting/U_ScriptFiles.h"
#include "scripting/U_Scripts.h"
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <array>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Help view and its highlighting

class THelpView : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // firstVisibleBlock is protected in QPlainTextEdit, which is why the help view needs a class
    // of its own.
    int TopLine() const { return firstVisibleBlock().blockNumber(); }
};

namespace {

// The background frame takes 804 x 750 at (10, 10), so 15 pixels stay free on the right and 17 at
// the bottom for the shadow, which is offset that way.
constexpr int kClientW = 829, kClientH = 777;
// The panel sits 12 pixels inside this size on each side, which makes it 320 x 112.
constexpr int kMiniW = 344, kMiniH = 136;
// Widths of the two progress bars at 100 %. The first one starts at x = 318 and so ends at 493,
// exactly where the status label ends.
constexpr int kBarW = 175, kMiniBarW = 288;
constexpr uint32_t kStatusGrey = 0xFFAAAAAA, kStatusError = 0xFFFF6666, kStatusOk = 0xFF34B45A;

// Turns 0xAARRGGBB into style sheet text with the alpha as a fraction: 0xCC475569 becomes
// rgba(71,85,105,0.800).
QString Css(uint32_t argb) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg((argb >> 16) & 0xFF)
        .arg((argb >> 8) & 0xFF)
        .arg(argb & 0xFF)
        .arg(QString::number(((argb >> 24) & 0xFF) / 255.0, 'f', 3));
}
// fromRgba keeps the alpha byte, which the plain QColor constructor for a QRgb value would drop.
QColor Col(uint32_t argb) { return QColor::fromRgba(argb); }

// Colours each help line as a whole by its kind. The table holds one light and one dark colour per
// kind.
class THelpHighlighter : public QSyntaxHighlighter {
public:
    explicit THelpHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {}
    // Changing this alone recolours nothing; ApplyEditorTheme sets it and then calls rehighlight.
    bool Light = false;

protected:
    void highlightBlock(const QString& text) override {
        if (text.trimmed().isEmpty()) return;
        // The kind of a line is judged together with the line after it. Behind the last line an
        // empty string stands in, so the classifier gets two entries each time.
        const QTextBlock next = currentBlock().next();
        const QStringList pair = {text, next.isValid() ? next.text() : QString()};
        const THelpLineKind kind = ClassifyHelpLine(pair, 0);
        // Light, dark
        static const uint32_t colours[5][2] = {{0xFF202020, 0xFFFFFFFF},
                                               {0xFFC0392B, 0xFFFF7F50},
                                               {0xFF1E7A1E, 0xFF98FB98},
                                               {0xFF0066CC, 0xFF44BBFF},
                                               {0xFF777777, 0xFFBBBBBB}};
        QTextCharFormat f;
        // The enum value is the row of the table, so a new kind of line needs its own row here, in
        // the same order.
        f.setForeground(Col(colours[int(kind)][Light ? 0 : 1]));
        if (kind == THelpLineKind::Heading || kind == THelpLineKind::Command) f.setFontWeight(QFont::Bold);
        setFormat(0, int(text.size()), f);
    }
};

// The default script the editor opens with (the built-in "Triple Watercolor").
const char* const kFirstDefault[] = {
    "######################################", "###   Quillory Example Script  ###",
    "###     Triple Watercolor Script   ###", "# Lines starting with # are comments #",
    "######################################", "", "#Start from the source image", "RESET", "CLEAR",
    "EFFECT Watercolor 30 40 40 100 20", "SAVE myslot", "RESET", "EFFECT Watercolor2 90 20 55 20 55",
    "BLEND myslot 50", "SAVE myslot", "RESET", "NOCLEAR", "EFFECT WatercolorSplashes 10 70 10 50 80",
    "BLEND myslot 70", "EFFECT Adjustments 55 52 55 15 52", "FONT Georgia 24 italic #AAFFFFFF",
    "TEXT 99% 99% 'Quillory' shadow=on", "FRAME brushstrokes 20 #FFFFFFFF", "TEXTURE #1 30 1"};

// The text ResetToDefaultScript puts in. Compared with the first one it has no CLEAR, no RESET
// before NOCLEAR, and takes texture 2 instead of 1.
const char* const kSecondDefault[] = {
    "# Quillory Example Script", "# Lines starting with # are comments", "####################################", "",
    "#Start from the source image", "RESET", "EFFECT Watercolor 30 40 40 100 20", "SAVE myslot", "RESET",
    "EFFECT Watercolor2 90 20 55 20 55", "BLEND myslot 50", "SAVE myslot", "NOCLEAR",
    "EFFECT WatercolorSplashes 10 70 10 50 80", "BLEND myslot 70", "EFFECT Adjustments 55 52 55 15 52",
    "FONT Georgia 24 italic #AAFFFFFF", "TEXT 99% 99% 'Quillory' shadow=on", "FRAME brushstrokes 20 #FFFFFFFF",
    "TEXTURE #2 30 1"};

// The array length is deduced from the argument, so the default scripts need neither a count nor
// an end marker.
template <size_t N>
QStringList Lines(const char* const (&src)[N]) {
    QStringList out;
    for (const char* s : src) out << QString::fromUtf8(s);
    return out;
}

// The starting value of OpenFilesFn. A cancelled dialog gives an empty list, which BtnOpenClick
// takes as nothing to do.
QStringList DefaultOpenFiles(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}
QString DefaultOpenFile(QWidget* parent, const QString& title, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}
// A cancelled dialog gives an empty string, on which BtnSaveClick leaves without writing.
QString DefaultSaveFile(QWidget* parent, const QString& title, const QString& proposed, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}
void DefaultMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Quillory"), text);
}

// Converts a filter written "Name (*.a)|*.a|Other|*.*" into Qt's "Name (*.a);;Other (*.*)".
QString QtFilter(const QString& pipes) {
    const QStringList parts = pipes.split(u'|');
    QStringList out;
    // Parts are taken in pairs of name and pattern; a last part without a partner is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const QString pattern = QString(parts[i + 1]).replace(u';', u' ');
        // "Image files|*.png;*.jpg" becomes "Image files (*.png *.jpg)". A name that already has a
        // bracket is kept as it is, and its pattern part then goes unused.
        if (!name.contains(u'(')) name += QStringLiteral(" (") + pattern + u')';
        out << name;
    }
    return out.join(QStringLiteral(";;"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cube: a wireframe cube drifting over the script text while no script runs.

class TCubeView : public QWidget {
public:
    explicit TCubeView(QWidget* parent) : QWidget(parent) {
        // The cube lies over the script text, so clicks and selections have to pass through it to
        // the editor below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Keeps Qt from filling the square behind the cube, so that the text stays visible between
        // the lines.
        setAttribute(Qt::WA_NoSystemBackground);
        resize(160, 160);
        hide();
        Timer = new QTimer(this);
        // 50 ms gives about 20 steps a second. The movement itself goes by the clock, so late
        // ticks do not slow it down.
        Timer->setInterval(50);
        QObject::connect(Timer, &QTimer::timeout, this, [this] { Step(); });
    }
    QTimer* Timer = nullptr;
    bool Ready = true;
    // Points at the editor's FClosing, so a tick that comes during closing does not show the cube
    // again. Null means no such flag.
    bool* Closing = nullptr;
    // Phases of the separate movements, each a fraction of one full cycle from 0 up to 1. Step
    // advances them and paintEvent turns them into angles, size and colour.
    float RotY = 0, RotX = 0, PosX = 0, PosY = 0, PosZ = 0, Colour = 0;
    // Time of the last step; 0 means there is none, so that a pause is not counted as movement.
    qint64 LastMs = 0;

    // One tick of the animation: advances the phases by the time passed, moves the widget over its
    // parent and asks for a repaint.
    void Step() {
        if ((Closing && *Closing) || !Ready) return;
        QWidget* memo = parentWidget();
        // With the window gone the cube hides and forgets its last time, but the timer goes on, so
        // a later tick can pick the movement up again.
        if (!window()->isVisible()) {
            hide();
            LastMs = 0;
            return;
        }
        show();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The first step counts as 0.05 s. Later gaps are capped at 100 ms, so the cube does not
        // leap after the program was busy for a while.
        const double s = LastMs == 0 ? 0.05 : double(std::min<qint64>(now - LastMs, 100)) / 1000.0;
        LastMs = now;
        // fmod takes off whole cycles, which keeps the phases small and the float precise however
        // long the animation runs.
        auto adv = [](float& p, double d) { p = float(std::fmod(double(p) + d, 1.0)); };
        // The divisors are the cycle times in seconds: 6 and 15 for the two rotations, 10 and 16
        // for the path, 20 for the size and 4 for the colour. As they differ, the movement seldom
        // looks the same twice.
        adv(RotY, s / 6), adv(RotX, s / 15), adv(PosX, s / 10), adv(PosY, s / 16), adv(PosZ, s / 20), adv(Colour, s / 4);
        const double tau = 2 * M_PI;
        // The cosine takes the phase smoothly from 0 to 1 and back, slowing at both edges: with
        // 400 free pixels, phase 0 gives 0 and phase 0.5 gives 400. max keeps the range at 0 when
        // the text area is smaller than the cube.
        const int x = int((1 - std::cos(tau * PosX)) / 2 * std::max(0, memo->width() - width()));
        const int y = int((1 - std::cos(tau * PosY)) / 2 * std::max(0, memo->height() - height()));
        move(x, y);
        update();
    }

protected:
    // Draws the cube from the phases Step has set: turns the eight corners, sorts the edges by
    // depth and draws them from back to front.
    void paintEvent(QPaintEvent*) override {
        if (width() < 2 || height() < 2) return;
        const double tau = 2 * M_PI;
        std::array<QPointF, 8> pts;
        std::array<double, 8> depth{};
        // The added angle is about 20 degrees, so the cube is seen tilted even when RotX is 0.
        const double ay = tau * RotY, ax = tau * RotX + 0.3490658;
        // Half the edge length in pixels, swinging between 42 and 32, which looks like moving
        // nearer and farther.
        const double scale = 42 - 10 * (1 - std::cos(tau * PosZ)) / 2;
        for (int i = 0; i < 8; ++i) {
            // The three bits of the corner number choose the signs of its coordinates: corner 5,
            // binary 101, lies at (1, -1, 1).
            const double x0 = (i & 1) ? 1 : -1, y0 = (i & 2) ? 1 : -1, z0 = (i & 4) ? 1 : -1;
            // First the turn about the vertical axis, then with its result the turn about the
            // horizontal one. Swapping the two would change the way the cube tumbles.
            const double x1 = x0 * std::cos(ay) + z0 * std::sin(ay), z1 = -x0 * std::sin(ay) + z0 * std::cos(ay);
            const double y2 = y0 * std::cos(ax) - z1 * std::sin(ax), z2 = y0 * std::sin(ax) + z1 * std::cos(ax);
            // The projection is parallel: depth does not shift a point, and is kept only for the
            // drawing order and the shading.
            pts[size_t(i)] = QPointF(width() / 2.0 + x1 * scale, height() / 2.0 + y2 * scale);
            depth[size_t(i)] = z2;
        }
        std::vector<std::pair<int, int>> edges;
        // Two corners share an edge when their numbers differ in exactly one bit, as 0 and 4 do
        // but 0 and 3 do not. This gives the 12 edges.
        for (int a = 0; a < 8; ++a)
            for (int b = a + 1; b < 8; ++b)
                if (__builtin_popcount(unsigned(a ^ b)) == 1) edges.push_back({a, b});
        // Greater depth is farther away and comes first, so nearer edges are painted over the ones
        // behind them.
        std::sort(edges.begin(), edges.end(), [&](auto p, auto q) {
            return depth[size_t(p.first)] + depth[size_t(p.second)] > depth[size_t(q.first)] + depth[size_t(q.second)];
        });
        static const uint32_t kColours[3] = {0xFF00CFFF, 0xFF00FF88, 0xFFFF8C00};
        // The colour phase runs through three blends, the last one leading back to the first
        // colour: 0.5 gives k = 1 and f = 0.5, halfway between the second and the third. min holds
        // the index at 2 if the phase was rounded up to 1 as a float.
        const int k = std::min(int(3 * Colour), 2);
        const double f = 3 * Colour - k;
        const QColor c0 = Col(kColours[k]), c1 = Col(kColours[(k + 1) % 3]);
        auto mix = [&](int a, int b) { return a + (b - a) * f; };
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The first pass draws the wide, faint glow of all edges and the second the thin lines, so
        // no glow ever lies over a line.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [a, b] : edges) {
                const double d = (depth[size_t(a)] + depth[size_t(b)]) / 2;
                // Turned corners stay within about 1.73 of the centre, so the term lies between 0
                // and 1. Farther edges become darker, by 60 % at the limit: an edge at depth 0
                // gets o = 0.3 and keeps 70 % of its colour.
                const double o = std::clamp((d + 1.75) / 3.5, 0.0, 1.0) * 0.6;
                QColor c(int(mix(c0.red(), c1.red()) * (1 - o)), int(mix(c0.green(), c1.green()) * (1 - o)),
                         int(mix(c0.blue(), c1.blue()) * (1 - o)));
                c.setAlphaF(pass == 0 ? 0.24f : 1.0f);
                p.setPen(QPen(c, pass == 0 ? 7 : 2, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(pts[size_t(a)], pts[size_t(b)]);
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------

std::function<QStringList(QWidget*, const QString&, const QString&, const QString&)> TFormScriptEditor::OpenFilesFn =
    DefaultOpenFiles;
// The dialog hooks are static, so replacing one changes it for every editor window.
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> TFormScriptEditor::OpenFileFn =
    DefaultOpenFile;
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> TFormScriptEditor::SaveFileFn =
    DefaultSaveFile;
std::function<void(QWidget*, const QString&)> TFormScriptEditor::MessageFn = DefaultMessage;
// Left empty here, in which case SaveScriptTo writes without asking.
std::function<bool(const QString&)> TFormScriptEditor::ConfirmOverwriteFn;

// A tool window: X11 window managers keep it above its owner and minimise it with it only for a
// transient window type, which a plain window is not.
TFormScriptEditor::TFormScriptEditor(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
    DebugLog(QStringLiteral("SE.FormCreate: enter"));
    setObjectName(QStringLiteral("FormScriptEditor"));
    setWindowTitle(UiText("Script Editor"));
    // Needed for the rounded corners and the soft shadow: without it the frameless window would be
    // an opaque rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kClientW, kClientH);
    // Has to come first, because the steps below use the text field, the combo box and the
    // background it creates.
    BuildWindow();
    SetMemoLines(Lines(kFirstDefault), true);
    // Has to come before RebuildScriptCombo, which copies the names out of FScripts.
    LoadEmbeddedScripts();
    RebuildScriptCombo();
    CreateMiniUI();
    BuildHelpPanel();
    // The progress fill was created after the label and would cover its text.
    Status->raise();
    FFocusRing = CreateFocusRing(this);
    // The signal comes for the whole program, so focus in other windows is filtered out here. The
    // new widget is null when the program loses the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this) UpdateFocusRing(FFocusRing, now, this, this);
    });
    DebugLog(QStringLiteral("SE.FormCreate: done"));
}

TFormScriptEditor::~TFormScriptEditor() = default;

// Creates the main view at fixed positions inside Background. Since everything here hangs on that
// one frame, EnterMiniMode can hide the whole view at once.
void TFormScriptEditor::BuildWindow() {
    Background = new QFrame(this);
    Background->setObjectName(QStringLiteral("ScriptEditorBackground"));
    Background->setGeometry(10, 10, 804, 750);
    auto* shadow = new TDropShadowEffect(Background);
    shadow->setBlurRadius(16);
    shadow->setOffset(3.5, 3.5);
    shadow->setColor(QColor(0, 0, 0, 178));
    Background->setGraphicsEffect(shadow);

    TopBar = new QFrame(Background);
    TopBar->setGeometry(0, 0, 804, 45);
    TopBar->setCursor(Qt::SizeAllCursor);
    // A press on the bar is seen by eventFilter, which starts moving the window; a frameless
    // window has no title bar for that.
    TopBar->installEventFilter(this);
    Title = new QLabel(UiText("Script Editor"), TopBar);
    Title->setGeometry(15, 10, 300, 25);
    CloseIcon = new QToolButton(TopBar);
    CloseIcon->setText(QStringLiteral("\u2715"));
    CloseIcon->setToolTip(UiText("Close"));
    CloseIcon->setGeometry(804 - 40, 8, 30, 30);
    CloseIcon->setCursor(Qt::PointingHandCursor);
    connect(CloseIcon, &QToolButton::clicked, this, [this] { BtnCloseClick(); });
    HelpIcon = new QToolButton(TopBar);
    HelpIcon->setText(QStringLiteral("?"));
    HelpIcon->setObjectName(QStringLiteral("SkSvg1"));
    HelpIcon->setToolTip(UiText("Show Script Help"));
    HelpIcon->setGeometry(804 - 76, 8, 30, 30);
    HelpIcon->setCursor(Qt::PointingHandCursor);
    connect(HelpIcon, &QToolButton::clicked, this, [this] { ToggleHelp(); });

    MemoScript = new QPlainTextEdit(Background);
    MemoScript->setObjectName(QStringLiteral("MemoScript"));
    MemoScript->setGeometry(10, 45, 804 - 220 - 20, 750 - 45 - 90 - 5);
    QFont mono(QStringLiteral("Consolas"));
    // Lets Qt choose another fixed-width font where Consolas is not installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(14);
    MemoScript->setFont(mono);
    MemoScript->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoScript->installEventFilter(this);
    // Mouse presses in a text field go to its viewport, not to the field itself; eventFilter needs
    // them to close the help panel.
    MemoScript->viewport()->installEventFilter(this);
    // Our own short menu instead of the platform's.
    MemoScript->setContextMenuPolicy(Qt::CustomContextMenu);
    // Cut and Paste are off during a run, matching the read-only text. The menu lives on the
    // stack, which works because exec returns only after it has closed.
    connect(MemoScript, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.addAction(UiText("Cut"), MemoScript, &QPlainTextEdit::cut)->setEnabled(!FRunning);
        menu.addAction(UiText("Copy"), MemoScript, &QPlainTextEdit::copy);
        menu.addAction(UiText("Paste"), MemoScript, &QPlainTextEdit::paste)->setEnabled(!FRunning);
        menu.addAction(UiText("Select all"), MemoScript, &QPlainTextEdit::selectAll);
        const bool light = IsLightMode();
        menu.setStyleSheet(QStringLiteral("QMenu{background:%1;border:1px solid %2;border-radius:6px;color:%3;}"
                                          "QMenu::item{padding:6px 12px;border-radius:4px;}"
                                          "QMenu::item:selected{background:%4;}")
                               .arg(Css(light ? 0xFFFFFFFF : 0xFF314158), Css(light ? 0xFFC8CDD6 : 0xFF42526A),
                                    Css(light ? 0xFF1E2A38 : 0xFFE6E8EC), Css(light ? 0xFFE9EEF6 : 0xFF3D506B)));
        menu.exec(MemoScript->mapToGlobal(pos));
    });

    // A child of the viewport is cut off at the edges of the text area and takes its size as the
    // range to drift in.
    FCubePaintBox = new TCubeView(MemoScript->viewport());
    FCubePaintBox->Closing = &FClosing;

    // The panel is made without a parent; setParent puts it under Background, which then owns it.
    QWidget* insert = BuildInsertPanel();
    insert->setParent(Background);
    insert->setGeometry(804 - 220, 45, 220, 750 - 45 - 90);
    BuildBottomBar();
}

// Builds the scrolling column of insert buttons. The buttons put a line at the caret through
// InsertScriptLine, some with fixed text and some with values from the current state.
QWidget* TFormScriptEditor::BuildInsertPanel() {
    auto* panel = new QWidget;
    auto* title = new QLabel(UiText("Insert command"), panel);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 0, 220, 24);
    title->setObjectName(QStringLiteral("ScriptInsertTitle"));
    auto* scroll = new QScrollArea(panel);
    scroll->setGeometry(0, 26, 220, 750 - 45 - 90 - 26);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("ScriptInsertBody"));
    body->setStyleSheet(QStringLiteral("#ScriptInsertBody{background:transparent;}"));
    auto* lay = new QVBoxLayout(body);
    lay->setContentsMargins(6, 0, 6, 6);
    lay->setSpacing(4);

    // The labels are collected in the order they are made; showEvent sets their texts again by
    // that order.
    auto caption = [&](const char* text) {
        auto* l = new QLabel(UiText(text));
        l->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(Css(0xFF8A94A6)));
        GroupCaptions.push_back(l);
        lay->addWidget(l);
    };
    // The untranslated text is stored as a property, so InsertButton finds a button in whatever
    // language is shown. The collected list lets SetIdleControls disable them all during a run.
    auto button = [&](const char* text, const char* hint, std::function<void()> fn, bool visible = true) {
        auto* b = new QPushButton(UiText(text));
        b->setFixedSize(200, 28);
        b->setToolTip(QString::fromUtf8(hint));
        b->setCursor(Qt::PointingHandCursor);
        b->setProperty("englishCaption", QString::fromUtf8(text));
        connect(b, &QPushButton::clicked, this, std::move(fn));
        InsertButtons.push_back(b);
        lay->addWidget(b);
        if (!visible) b->hide();
    };
    // Only the pointer is captured, so the argument has to be a string literal or something else
    // that outlives the button.
    auto fixed = [this](const char* line) { return [this, line] { InsertScriptLine(QString::fromUtf8(line)); }; };

    caption(UiTextMark("EFFECT"));
    // The state is fetched at the click, not when the button is made, so the lines carry the
    // effect settings of that moment. The status tells the user when a quote had to be left out.
    button(UiTextMark("Effect (current)"), "EFFECT <id> <P1> <P2> <P3> <P4> <P5>", [this] {
        SetCurrentState();
        bool dropped = false;
        InsertLines(ScriptCurrentEffectLines(FState.Effect, &dropped));
        if (dropped) SetStatus(UiText("A double quote was left out of the path"), kStatusError);
    });
    button(UiTextMark("Blend"), "BLEND <slot> <opacity> [<mode>]",
           [this] { InsertScriptLine(ScriptBlendLine(QStringLiteral("myslot"), 50, QStringLiteral("normal"))); });
    caption(UiTextMark("SLOTS"));
    button(UiTextMark("Save"), "SAVE <slot>", fixed("SAVE myslot"));
    button(UiTextMark("Load"), "LOAD <slot>", fixed("LOAD myslot"));
    button(UiTextMark("Swap"), "SWAP", fixed("SWAP"));
    caption(UiTextMark("CANVAS"));
    button(UiTextMark("Reset"), "RESET", fixed("RESET"));
    button(UiTextMark("Clear"), "CLEAR", fixed("CLEAR"));
    button(UiTextMark("Do not clear"), "NOCLEAR", fixed("NOCLEAR"));
    button(UiTextMark("Resize"), "RESIZE <width> <height>", fixed("RESIZE 1920 1080"));
    caption(UiTextMark("FINALIZE"));
    button(UiTextMark("Texture"), "TEXTURE [#N] [<strength> <scale>]", [this] {
        SetCurrentState();
        InsertScriptLine(ScriptTextureLine(FState.TextureNumber, FState.TextureStrength, FState.TextureScale));
    });
    // A negative frame size stands for no usable frame setting: then the bare command goes in
    // instead of one with values.
    button(UiTextMark("Frame"), "FRAME [#N] [<margin> [<color>]]", [this] {
        SetCurrentState();
        InsertScriptLine(FState.FrameSize < 0 ? QStringLiteral("FRAME")
                                              : ScriptFrameLine(FState.FrameNumber, FState.FrameSize,
                                                                ScriptColourText(FState.FrameColor)));
    });
    button(UiTextMark("Frame (brushstrokes)"), "FRAME brushstrokes <width> [<color>] [brush=<N>]", [this] {
        SetCurrentState();
        InsertScriptLine(FState.FrameSize < 0 ? QStringLiteral("FRAME brushstrokes 60")
                                              : ScriptBrushFrameLine(FState.FrameSize,
                                                                     ScriptColourText(FState.FrameColor), 40));
    });
    button(UiTextMark("Text"), "TEXT <x> <y> '<string>' [options]", [this] {
        InsertScriptLine(ScriptTextLine(QStringLiteral("50%"), QStringLiteral("50%"), QStringLiteral("Quillory")));
    });
    button(UiTextMark("Watermark"), "WATERMARK <x> <y> '<image file>' [width=<w>] [alpha=<a>]", [this] {
        const QString filter = UiText("Image files") + QStringLiteral("|*.png;*.jpg;*.jpeg;*.bmp;*.webp|") +
                               UiText("All files") + QStringLiteral("|*.*");
        const QString path = OpenFileFn(this, UiText("Select image file"), QString(), QtFilter(filter));
        // A cancelled dialog inserts nothing.
        if (path.isEmpty()) return;
        bool dropped = false;
        InsertScriptLine(ScriptWatermarkLine(QStringLiteral("99%"), QStringLiteral("99%"), path, 100, &dropped));
        if (dropped) SetStatus(UiText("A double quote was left out of the path"), kStatusError);
    });
    button(UiTextMark("Font"), "FONT <name> <size> [<style>] [<color>]", [this] {
        InsertScriptLine(ScriptFontLine(QStringLiteral("Arial"), 48, QStringLiteral("bold"), QStringLiteral("#FFFFFFFF")));
    });
    // This button and the next are created hidden; InsertButton still finds them.
    button(UiTextMark("Contour on"), "CONTOUR ON <#RRGGBB | #AARRGGBB>", [this] {
        SetCurrentState();
        InsertScriptLine(QStringLiteral("CONTOUR ON ") + ScriptColourText(FState.ContourColor));
    }, false);
    button(UiTextMark("Contour off"), "CONTOUR OFF", fixed("CONTOUR OFF"), false);
    lay->addStretch(1);
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    return panel;
}

// Builds the row below the text. Run shares its place with Cancel, and Close with Minimize;
// SetIdleControls decides which of each pair is seen.
void TFormScriptEditor::BuildBottomBar() {
    const int y0 = 750 - 90;
    LblScripts = new QLabel(UiText("Script"), Background);
    LblScripts->setGeometry(15, y0 + 12, 95, 22);
    LblScripts->setStyleSheet(QStringLiteral("color:%1;").arg(Css(0xFFAAAAAA)));
    CboScripts = new QComboBox(Background);
    CboScripts->setObjectName(QStringLiteral("CboScripts"));
    CboScripts->setGeometry(102, y0 + 10, 477, 26);
    // activated comes only when the user picks an entry, not when the code sets the index. That is
    // why OpenScripts calls SelectScript itself.
    connect(CboScripts, &QComboBox::activated, this, [this](int i) { SelectScript(i); });

    auto push = [this](const char* text, int x, int w, const char* style) {
        auto* b = new QPushButton(UiText(text), Background);
        b->setGeometry(x, 750 - 90 + 45, w, 34);
        b->setCursor(Qt::PointingHandCursor);
        SetStyleName(b, QString::fromLatin1(style));
        return b;
    };
    BtnOpen = push(UiTextMark("Open..."), 15, 120, "mybuttonstyle");
    BtnSave = push(UiTextMark("Save as..."), 147, 166, "mybuttonstyle");
    Status = new QLabel(Background);
    Status->setObjectName(QStringLiteral("ScriptStatus"));
    Status->setGeometry(315, y0 + 45, 178, 33);
    Status->setAlignment(Qt::AlignCenter);
    Status->setWordWrap(true);
    // Two lines of a smaller size fit the box, so a long message is not cut off.
    QFont statusFont = Status->font();
    statusFont.setPixelSize(12);
    Status->setFont(statusFont);
    // The bar lies on the same spot as the status label and starts with width 0; SetProgressBar
    // changes only its width.
    ProgressFill = new QFrame(Background);
    ProgressFill->setGeometry(318, y0 + 45, 0, 33);
    ProgressFill->setAttribute(Qt::WA_TransparentForMouseEvents);
    ProgressFill->hide();
    BtnClose = push(UiTextMark("Close"), 507, 120, "ghostbuttonstyle");
    BtnRun = push(UiTextMark("Run"), 639, 150, "primarybuttonstyle");
    BtnCancel = push(UiTextMark("Cancel"), 639, 150, "ghostbuttonstyle");
    BtnMinimize = push(UiTextMark("Minimize"), 507, 120, "ghostbuttonstyle");
    BtnCancel->hide();
    BtnMinimize->hide();
    connect(BtnOpen, &QPushButton::clicked, this, [this] { BtnOpenClick(); });
    connect(BtnSave, &QPushButton::clicked, this, [this] { BtnSaveClick(); });
    connect(BtnClose, &QPushButton::clicked, this, [this] { BtnCloseClick(); });
    connect(BtnRun, &QPushButton::clicked, this, [this] { BtnRunClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    connect(BtnMinimize, &QPushButton::clicked, this, [this] { EnterMiniMode(); });
    SetStatus(QString(), kStatusGrey);
}

void TFormScriptEditor::CreateMiniUI() {
    // A child of the window and not of Background, because Background is hidden while this panel
    // is shown.
    MiniPanel = new QFrame(this);
    MiniPanel->setObjectName(QStringLiteral("ScriptMiniPanel"));
    MiniPanel->setGeometry(12, 12, kMiniW - 24, kMiniH - 24);
    // Lets eventFilter move the window by this panel, since the top bar is hidden in mini mode.
    MiniPanel->installEventFilter(this);
    MiniPanel->hide();
    MiniStatus = new QLabel(UiText("Running..."), MiniPanel);
    MiniStatus->setGeometry(16, 12, 288, 20);
    MiniProgressFill = new QFrame(MiniPanel);
    MiniProgressFill->setGeometry(16, 38, 0, 16);
    MiniProgressFill->setAttribute(Qt::WA_TransparentForMouseEvents);
    MiniCancel = new QPushButton(UiText("Cancel"), MiniPanel);
    MiniCancel->setGeometry(16, 66, 140, 34);
    SetStyleName(MiniCancel, QStringLiteral("ghostbuttonstyle"));
    MiniRestore = new QPushButton(UiText("Restore"), MiniPanel);
    MiniRestore->setGeometry(164, 66, 140, 34);
    SetStyleName(MiniRestore, QStringLiteral("primarybuttonstyle"));
    for (QPushButton* b : {MiniCancel, MiniRestore}) b->setCursor(Qt::PointingHandCursor);
    connect(MiniCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
    connect(MiniRestore, &QPushButton::clicked, this, [this] { LeaveMiniMode(); });
}

void TFormScriptEditor::BuildHelpPanel() {
    HelpPanel = new QFrame(Background);
    HelpPanel->setObjectName(QStringLiteral("ScriptHelpPanel"));
    // Below the top bar, so that its "?" and close icons stay whole while the panel is open.
    HelpPanel->setGeometry(195 - 10, 45, 614, 672);
    HelpPanel->hide();
    MemoHelp = new THelpView(HelpPanel);
    MemoHelp->setObjectName(QStringLiteral("MemoHelp"));
    MemoHelp->setGeometry(8, 8, 600, 585);
    MemoHelp->setReadOnly(true);
    // Without wrapping, one line of text is one step of the scroll bar. JumpToHelpLine and the
    // scroll button's handler rely on it.
    MemoHelp->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoHelp->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(16);
    MemoHelp->setFont(f);
    MemoHelp->viewport()->installEventFilter(this);
    // Without tracking, move events would come only while a button is held, and the hand cursor
    // over index entries would not appear.
    MemoHelp->viewport()->setMouseTracking(true);
    // The document owns the highlighter; ApplyEditorTheme looks it up there among the document's
    // children.
    new THelpHighlighter(MemoHelp->document());
    BtnCloseScriptHelp = new QPushButton(UiText("Close"), HelpPanel);
    BtnCloseScriptHelp->setGeometry(203, 617, 200, 33);
    BtnCloseScriptHelp->setCursor(Qt::PointingHandCursor);
    SetStyleName(BtnCloseScriptHelp, QStringLiteral("mybuttonstyle"));
    connect(BtnCloseScriptHelp, &QPushButton::clicked, this, [this] { CloseHelp(); });
    BtnScrollTop = new QToolButton(HelpPanel);
    BtnScrollTop->setGeometry(544, 540, 44, 44);
    BtnScrollTop->setText(QStringLiteral("\u2191"));
    BtnScrollTop->setCursor(Qt::PointingHandCursor);
    BtnScrollTop->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:white;border-radius:22px;font-size:20px;}")
                                    .arg(Css(0xCC475569)));
    BtnScrollTop->hide();
    connect(BtnScrollTop, &QToolButton::clicked, this, [this] {
        MemoHelp->verticalScrollBar()->setValue(0);
        BtnScrollTop->hide();
    });
    connect(MemoHelp->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        const int lineH = MemoHelp->fontMetrics().height();
        BtnScrollTop->setVisible(v * lineH > 24);
    });
}

// ---- Script list ----

void TFormScriptEditor::LoadEmbeddedScripts() {
    try {
        // The leading colons choose the free function; without them the method would call itself.
        for (TScriptEntry& e : ::LoadEmbeddedScripts()) FScripts.push_back(std::move(e));
    } catch (const std::exception& e) {
        // The editor still opens when the built-in scripts cannot be loaded; they are then missing
        // from the list.
        DebugLogException(QStringLiteral("SE.LoadEmbeddedScripts"), e);
    }
}

// Entries are added in the order of FScripts, so a combo index is also an index into that vector.
// No entry is selected afterwards.
void TFormScriptEditor::RebuildScriptCombo() {
    const QSignalBlocker block(CboScripts);
    CboScripts->clear();
    for (const TScriptEntry& e : FScripts) CboScripts->addItem(e.Name);
    CboScripts->setCurrentIndex(-1);
}

// Puts a listed script into the text field, replacing what is there. Does nothing during a run or
// for an index outside the list, such as the -1 of an empty selection.
void TFormScriptEditor::SelectScript(int index) {
    if (FRunning || index < 0 || size_t(index) >= FScripts.size()) return;
    const TScriptEntry& e = FScripts[size_t(index)];
    // The pair has to be replaced before the single character, or each Windows line break would
    // become two.
    MemoScript->setPlainText(QString(e.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'));
    MemoScript->moveCursor(QTextCursor::Start);
    // The text no longer belongs to the file saved last, so the next save proposes the scripts
    // folder instead of that file.
    FCurrentFilePath.clear();
    SetStatus(UiText("Loaded:") + u' ' + e.Name, kStatusGrey);
}

// ---- Text ----

void TFormScriptEditor::SetMemoLines(const QStringList& lines, bool caretAtLastLine) {
    MemoScript->setPlainText(lines.join(u'\n'));
    QTextCursor c = MemoScript->textCursor();
    c.movePosition(QTextCursor::End);
    // With the flag the caret goes to the start of the last line, otherwise it stays at the end of
    // the text.
    if (caretAtLastLine) c.movePosition(QTextCursor::StartOfBlock);
    MemoScript->setTextCursor(c);
}

void TFormScriptEditor::ResetToDefaultScript() {
    if (FRunning) return;
    FCurrentFilePath.clear();
    SetStatus(QString(), kStatusGrey);
    SetMemoLines(Lines(kSecondDefault), true);
}

// Works on a list of lines: splits the text, lets InsertScriptLineAt place the new one near the
// caret, and writes everything back. The caret ends up behind the inserted line.
void TFormScriptEditor::InsertScriptLine(const QString& line) {
    if (FRunning) return;
    QStringList lines = MemoScript->toPlainText().split(u'\n');
    // Splitting an empty text gives one empty line, which would stay behind as a blank line in the
    // script.
    if (MemoScript->document()->isEmpty()) lines.clear();
    const QTextCursor cur = MemoScript->textCursor();
    // A caret at the very end behind a final line break stands past the last line.
    int caret = cur.blockNumber();
    const int at = InsertScriptLineAt(lines, caret, line);
    // Replacing the whole text also clears the undo history, so an insertion cannot be undone with
    // Ctrl+Z.
    MemoScript->setPlainText(lines.join(u'\n'));
    QTextCursor c(MemoScript->document()->findBlockByNumber(at));
    c.movePosition(QTextCursor::EndOfBlock);
    MemoScript->setTextCursor(c);
    MemoScript->setFocus();
}

void TFormScriptEditor::InsertLines(const QStringList& lines) {
    // Each call starts from the caret the one before left on its new line, so several lines follow
    // one another.
    for (const QString& l : lines) InsertScriptLine(l);
}

// Fetches the current settings for the insert buttons; without a StateSource the last known ones
// stay.
void TFormScriptEditor::SetCurrentState() {
    if (StateSource) FState = StateSource();
    // Set again after the copy, so that the effect refers to the tile this FState holds itself.
    FState.Effect.Tile = FState.Tile.get();
}

// ---- Status, progress ----

void TFormScriptEditor::SetStatus(const QString& text, uint32_t colour) {
    // Kept because UpdateProgress changes only the text and shows it in the colour set last.
    FStatusColour = colour;
    Status->setText(text);
    Status->setStyleSheet(QStringLiteral("color:%1;font-size:12px;").arg(Css(colour)));
    Status->setToolTip(text);
    // Outside mini mode the small label is left alone; EnterMiniMode copies the text when it opens
    // the panel.
    if (FMiniMode) MiniStatus->setText(text);
}

QString TFormScriptEditor::StatusText() const { return Status->text(); }

// Takes a percentage and sets both bars, so they agree whichever view is open: 40 gives 70 pixels
// in the large one and 115 in the small one.
void TFormScriptEditor::SetProgressBar(float p) {
    p = std::clamp(p, 0.0f, 100.0f);
    ProgressFill->resize(platform::RoundI(double(p) * kBarW / 100), ProgressFill->height());
    MiniProgressFill->resize(platform::RoundI(double(p) * kMiniBarW / 100), MiniProgressFill->height());
}

int TFormScriptEditor::ProgressBarWidth() const { return ProgressFill->width(); }

// Steps count from 1, and the bar shows what is finished before the step: step 3 of 4 gives 50 %.
// With a total of 0 the bar stays and only the text changes.
void TFormScriptEditor::UpdateProgress(int AStep, int ATotal, const QString& AStepName) {
    FProgStep = AStep;
    FProgTotal = ATotal;
    if (ATotal > 0) {
        FProgShown = float(AStep - 1) / float(ATotal) * 100.0f;
        SetProgressBar(FProgShown);
    }
    SetStatus(QStringLiteral("%1/%2: %3").arg(AStep).arg(ATotal).arg(AStepName), FStatusColour);
}

// Adds the progress inside the current step: at step 3 of 4, 50 % done gives 50 + 12.5 = 62.5.
void TFormScriptEditor::UpdateStepFraction(float APercent) {
    // Written as a negated range test so that a NaN is refused too. Before the first
    // UpdateProgress the step numbers are 0 and the call is ignored.
    if (FProgTotal <= 0 || FProgStep <= 0 || !(APercent >= 0 && APercent <= 100)) return;
    const float per = 100.0f / float(FProgTotal);
    const float v = float(FProgStep - 1) * per + per * APercent / 100.0f;
    // Within a step the bar only moves forward, even if a lower percentage is reported later.
    if (v <= FProgShown) return;
    FProgShown = v;
    SetProgressBar(v);
}

// Switches the controls between idle and running; true means running. Both ways it also resets the
// progress, so nothing of the previous run shows.
void TFormScriptEditor::SetIdleControls(bool running) {
    BtnRun->setEnabled(!running);
    BtnRun->setVisible(!running);
    BtnCancel->setVisible(running);
    BtnOpen->setEnabled(!running);
    BtnSave->setEnabled(!running);
    BtnClose->setEnabled(!running);
    BtnClose->setVisible(!running);
    BtnMinimize->setVisible(running);
    MemoScript->setReadOnly(running);
    CboScripts->setEnabled(!running);
    for (QPushButton* b : InsertButtons) b->setEnabled(!running);
    ProgressFill->setVisible(running);
    FProgStep = FProgTotal = 0;
    FProgShown = 0;
    SetProgressBar(0);
}

// Checks the script first and starts only when it parses; an empty or faulty one leaves the editor
// as it was, apart from the status and message.
void TFormScriptEditor::BtnRunClick() {
    if (FRunning) return;
    const QString text = MemoScript->toPlainText();
    const QStringList lines = SplitScriptLines(text);
    if (text.isEmpty() || lines.isEmpty()) {
        SetStatus(UiText("Script is empty"), kStatusGrey);
        return;
    }
    std::vector<TScriptCommand> cmds;
    QStringList errors;
    if (!ParseScript(lines, cmds, errors)) {
        SetStatus(UiText("Parse errors found"), kStatusError);
        ShowMessage(UiText("Script errors:") + QStringLiteral("\n\n") + ScriptErrorSummary(errors));
        return;
    }
    // Has to be set before EnterMiniMode, which does nothing unless a run is under way.
    FRunning = true;
    StopCubeAnimation();
    SetIdleControls(true);
    // The theme colour gets a fixed alpha of 0xCC, which is 80 %.
    const uint32_t bar = ThemeGrey(0xFFFFFFFF);
    ProgressFill->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;").arg(Css((bar & 0x00FFFFFF) | 0xCC000000)));
    MiniProgressFill->setStyleSheet(ProgressFill->styleSheet());
    SetStatus(UiText("Running..."), kStatusGrey);
    EnterMiniMode();
    // Comes last, so the window is already in its running state if the handler calls FinishRun
    // before it returns.
    if (OnRunScript) OnRunScript(this, text);
}

// Ends a run; an empty AError means success.
void TFormScriptEditor::FinishRun(const QString& AError) {
    // Cleared first, because StartCubeAnimation refuses to start while a run is on.
    FRunning = false;
    LeaveMiniMode();
    SetIdleControls(false);
    StartCubeAnimation();
    if (!AError.isEmpty())
        SetStatus(UiText(AError), kStatusError);
    else
        SetStatus(UiText("Script completed successfully"), kStatusOk);
}

void TFormScriptEditor::BtnCancelClick() {
    // Only raises the shared flag. The window stays in its running state until FinishRun is
    // called.
    if (FRunning) Work().FCancel = true;
}

void TFormScriptEditor::BtnCloseClick() {
    if (!FRunning) close();
}

// ---- Mini mode ----

void TFormScriptEditor::PlaceWindow(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
}

// Swaps the full view for the small panel. Called by BtnRunClick at the start and by the Minimize
// button after a restore.
void TFormScriptEditor::EnterMiniMode() {
    if (!FRunning || FMiniMode) return;
    const QRect g = geometry();
    // The top is not saved, as both views use the current one. LeaveMiniMode needs the other three
    // values to restore the window.
    FSavedW = g.width(), FSavedH = g.height(), FSavedLeft = g.left();
    const bool light = IsLightMode();
    MiniPanel->setStyleSheet(QStringLiteral("#ScriptMiniPanel{background:%1;border-radius:8px;} QLabel{color:%2;}")
                                 .arg(Css(light ? DarkenAlphaColor(0xFFE8ECF2) : 0xFF1F2937),
                                      Css(light ? 0xFF1E2A38 : 0xFFFFFFFF)));
    FMiniMode = true;
    MiniStatus->setText(Status->text());
    Background->hide();
    MiniPanel->show();
    MiniPanel->raise();
    // The window's size is the panel's at the interface zoom below 100 %.
    const double zoom = FormViewZoom(*this);
    const int w = platform::RoundI(kMiniW * zoom), h = platform::RoundI(kMiniH * zoom);
    // Centres the small window on the old width: at 100 % zoom, 829 and 344 leave 485, so it
    // starts 242 pixels right of the old left edge.
    PlaceWindow(FSavedLeft + (FSavedW - w) / 2, g.top(), w, h);
}

void TFormScriptEditor::LeaveMiniMode() {
    if (!FMiniMode) return;
    FMiniMode = false;
    MiniPanel->hide();
    Background->show();
    // The left edge and the size go back to the saved values, while the height on the screen
    // follows wherever the small window was moved.
    PlaceWindow(FSavedLeft, geometry().top(), FSavedW, FSavedH);
}

// ---- Files ----

QString TFormScriptEditor::ScriptsFolder(bool create) const {
    const QString dir = platform::JoinPath(platform::DocumentsDir(), QStringLiteral("Quillory"));
    if (create) QDir().mkpath(dir);
    return dir;
}

void TFormScriptEditor::BtnOpenClick() {
    if (FRunning) return;
    const QString filter = UiText("Quillory scripts") + QStringLiteral(" (*.qls)|*.qls|") + UiText("ZIP archives") +
                           QStringLiteral(" (*.zip)|*.zip|") + UiText("Text files") + QStringLiteral(" (*.txt)|*.txt|") +
                           UiText("All files") + QStringLiteral("|*.*");
    const QStringList files = OpenFilesFn(this, UiText("Load script(s)"), ScriptsFolder(false), QtFilter(filter));
    if (!files.isEmpty()) OpenScripts(files);
}

void TFormScriptEditor::OpenScripts(const QStringList& files) {
    if (FRunning) return;
    TScriptImport r = ImportScriptFiles(files);
    for (const QString& s : r.Skipped) DebugLog(QStringLiteral("SE.OpenScripts: skipped ") + s);
    // Taken before the new entries are added, so it is the index of the first imported one.
    const int first = int(FScripts.size());
    // Moving the entries out leaves the vector's length unchanged, so the test for empty and the
    // count in the status below still hold.
    for (TScriptEntry& e : r.Entries) FScripts.push_back(std::move(e));
    RebuildScriptCombo();
    if (r.Entries.empty()) {
        SetStatus(UiText("No scripts found"), kStatusError);
        return;
    }
    CboScripts->setCurrentIndex(first);
    SelectScript(first);
    // Replaces the status SelectScript has just set, so the user sees the count rather than the
    // name.
    SetStatus(UiText("Imported %d script(s)").replace(QStringLiteral("%d"), QString::number(r.Entries.size())),
              kStatusGrey);
}

void TFormScriptEditor::BtnSaveClick() {
    if (FRunning) return;
    const QString filter = UiText("Quillory scripts") + QStringLiteral(" (*.qls)|*.qls|") + UiText("Text files") +
                           QStringLiteral(" (*.txt)|*.txt");
    const QString proposed = FCurrentFilePath.isEmpty() ? ScriptsFolder(true) : FCurrentFilePath;
    QString path = SaveFileFn(this, UiText("Save Script"), proposed, QtFilter(filter));
    if (path.isEmpty()) return;
    // "sketch" becomes "sketch.qls", while "sketch.v2" stays as it is, because v2 counts as its
    // suffix.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".qls");
    SaveScriptTo(path);
}

// Writes the script and remembers the path for the next save.
void TFormScriptEditor::SaveScriptTo(const QString& path) {
    if (ConfirmOverwriteFn && !ConfirmOverwriteFn(path)) return;
    QString text = MemoScript->toPlainText();
    // The text field separates lines with a single line feed; the file gets Windows line breaks
    // and one more at the end, unless the script is empty.
    text.replace(u'\n', QStringLiteral("\r\n"));
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    const QString error = SaveScriptFile(path, text);
    // An empty string means the file was written. After an error the remembered path stays as it
    // was.
    if (!error.isEmpty()) {
        SetStatus(UiText("Error saving script"), kStatusError);
        ShowMessage(UiText("Error saving script") + QStringLiteral(" \"") + QFileInfo(path).fileName() +
                    QStringLiteral("\": ") + error);
        return;
    }
    FCurrentFilePath = path;
    SetStatus(UiText("Saved:") + u' ' + QFileInfo(path).fileName(), kStatusGrey);
}

void TFormScriptEditor::ShowMessage(const QString& text) {
    if (MessageFn) MessageFn(this, text);
}

// ---- Theme and cube ----

void TFormScriptEditor::ApplyEditorTheme() {
    // The first flag stops a call from within this one. The second is set after an exception and
    // stays set, so a failing theme is not tried again on every show.
    if (FApplyingEditorTheme || FEditorThemeFailed) {
        DebugLog(QStringLiteral("SE.ApplyEditorTheme: skipped"));
        return;
    }
    FApplyingEditorTheme = true;
    try {
        const bool light = IsLightMode();
        Background->setStyleSheet(QStringLiteral("#ScriptEditorBackground{background:%1;border-radius:15px;}")
                                      .arg(Css(light ? ThemeSurfaceColor(0xFF111827) : 0xFF111827)));
        if (auto* t = findChild<QLabel*>(QStringLiteral("ScriptInsertTitle")))
            t->setStyleSheet(QStringLiteral("color:%1;").arg(Css(ThemeGrey(0xFFCCCCCC))));
        Title->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(Css(ThemeGrey(0xFFFFFFFF))));
        MemoScript->setStyleSheet(QStringLiteral("QPlainTextEdit{color:%1;background:%2;border:%3;border-radius:4px;}")
                                      .arg(Css(light ? 0xFF1E2A38 : 0xFFAAFFAA), light ? QStringLiteral("transparent")
                                                                                      : Css(0xFF1F2937),
                                           light ? QStringLiteral("1px solid ") + Css(0xFFB9C4D2)
                                                 : QStringLiteral("none")));
        HelpPanel->setStyleSheet(QStringLiteral("#ScriptHelpPanel{background:%1;border-radius:15px;}")
                                     .arg(Css(light ? DarkenAlphaColor(0xFFF4F6FA) : 0xFF1E293B)));
        MemoHelp->setStyleSheet(QStringLiteral("QPlainTextEdit{background:%1;border:none;}")
                                    .arg(light ? QStringLiteral("transparent") : Css(0xFF1E293B)));
        auto* hl = MemoHelp->document()->findChild<THelpHighlighter*>();
        // Recolouring goes through the whole help text, so it is done only when the theme has
        // changed.
        if (hl && hl->Light != light) {
            hl->Light = light;
            hl->rehighlight();
        }
        FEditorThemeWasLight = light;
        FEditorThemeInitialized = true;
        if (FCubePaintBox) FCubePaintBox->update();
    } catch (const std::exception& e) {
        FEditorThemeFailed = true;
        DebugLogException(QStringLiteral("SE.ApplyEditorTheme"), e);
    }
    FApplyingEditorTheme = false;
}

void TFormScriptEditor::StartCubeAnimation() {
    DebugLogFmt("SE.StartCubeAnimation: enter (ready=%s)", FCubePaintBox && FCubePaintBox->Ready ? "true" : "false");
    // No cube while the window is closing or a script is running; both states call this again when
    // they end.
    if (FClosing || FRunning || !FCubePaintBox || !FCubePaintBox->Ready) return;
    // Starts the clock anew, so the time the cube was stopped is not counted.
    FCubePaintBox->LastMs = 0;
    FCubePaintBox->show();
    FCubePaintBox->update();
    FCubePaintBox->Timer->start();
}

void TFormScriptEditor::StopCubeAnimation() {
    if (!FCubePaintBox) return;
    FCubePaintBox->Timer->stop();
    FCubePaintBox->hide();
}

void TFormScriptEditor::HideCubeAnimation() { StopCubeAnimation(); }

// ---- Help ----

QPlainTextEdit* TFormScriptEditor::HelpMemo() const { return MemoHelp; }

bool TFormScriptEditor::HelpVisible() const { return HelpPanel->isVisible(); }

void TFormScriptEditor::ToggleHelp() {
    if (HelpPanel->isVisible()) {
        CloseHelp();
        return;
    }
    // The text is built at the first opening and kept. The same call fills FIndexHotspots, without
    // which ClickHelpAt finds nothing.
    if (FHelpText.isEmpty()) {
        FHelpText = BuildHelpText(FIndexHotspots);
        MemoHelp->setPlainText(FHelpText.join(u'\n'));
        MemoHelp->moveCursor(QTextCursor::Start);
    }
    HelpPanel->show();
    // Status was raised in the constructor and would otherwise show through on top of the panel.
    HelpPanel->raise();
    MemoHelp->setFocus();
}

void TFormScriptEditor::CloseHelp() { HelpPanel->hide(); }

void TFormScriptEditor::JumpToHelpLine(int line) {
    // A line outside the help text is ignored.
    if (line < 0 || line >= MemoHelp->blockCount()) return;
    QTextCursor c(MemoHelp->document()->findBlockByNumber(line));
    MemoHelp->setTextCursor(c);
    // Without wrapping the scroll bar counts lines: the target goes to the top of the view.
    MemoHelp->verticalScrollBar()->setValue(line);
}

int TFormScriptEditor::HelpTopLine() const { return MemoHelp->TopLine(); }

// Jumps if the position lies on an index entry and tells whether it did. The end column is
// excluded: start 4 with length 6 covers columns 4 to 9. A negative target is skipped.
bool TFormScriptEditor::ClickHelpAt(int line, int column) {
    for (const THelpIndexHotspot& h : FIndexHotspots) {
        if (h.LineIndex == line && column >= h.StartCol && column < h.StartCol + h.Len && h.TargetLine >= 0) {
            JumpToHelpLine(h.TargetLine);
            return true;
        }
    }
    return false;
}

// Looks up by the English caption, whatever the interface language; null when there is no such
// button.
QPushButton* TFormScriptEditor::InsertButton(const QString& caption) const {
    for (QPushButton* b : InsertButtons)
        if (b->property("englishCaption").toString() == caption) return b;
    return nullptr;
}

// ---- Events ----

bool TFormScriptEditor::focusNextPrevChild(bool next) {
    ArmFocusRing();
    HandleTabKey(this, QApplication::focusWidget(), !next);
    return true;
}

void TFormScriptEditor::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) HideFocusRing(FFocusRing, this);
    if (e->key() == Qt::Key_Escape) {
        // Esc closes one thing at a time: the help panel if it is open, otherwise the window, and
        // during a run neither the window nor the script.
        if (HelpPanel->isVisible()) CloseHelp();
        else if (!FRunning) close();
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_F5) {
        BtnRunClick();
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_S && (e->modifiers() & Qt::ControlModifier)) {
        BtnSaveClick();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TFormScriptEditor::closeEvent(QCloseEvent* e) {
    // Covers ways of closing that do not pass through BtnCloseClick, such as the window manager's.
    if (FRunning) {
        e->ignore();
        return;
    }
    // Set before the cube is stopped, so neither a late tick nor the timer call from showEvent
    // brings it back.
    FClosing = true;
    StopCubeAnimation();
    if (OnClosed) OnClosed();
    e->accept();  // a window with an owner is only hidden, never deleted, when closed
}

void TFormScriptEditor::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The same window is shown again after closing, so the mark left by closeEvent has to go or
    // the cube would stay off.
    FClosing = false;
    ApplyEditorTheme();
    for (size_t i = 0; i < GroupCaptions.size(); ++i) {
        // The order has to match the caption calls in BuildInsertPanel, since the texts are
        // assigned by position.
        static const char* const names[] = {UiTextMark("EFFECT"), UiTextMark("SLOTS"), UiTextMark("CANVAS"),
                                            UiTextMark("FINALIZE")};
        if (i < 4) GroupCaptions[i]->setText(UiText(names[i]));
    }
    // Waits until the show event is over and the event loop runs again, then starts the cube and
    // applies the theme once more.
    QTimer::singleShot(0, this, [this] {
        StartCubeAnimation();
        ApplyEditorTheme();
    });
}

void TFormScriptEditor::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    StopCubeAnimation();
}

bool TFormScriptEditor::eventFilter(QObject* obj, QEvent* ev) {
    // Dragging the window by its top bar or by the mini panel.
    if ((obj == TopBar || obj == MiniPanel) && ev->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(ev);
        // The window system does the moving from here on. The handle is null as long as no native
        // window exists.
        if (me->button() == Qt::LeftButton && windowHandle()) windowHandle()->startSystemMove();
        return false;
    }
    // The filter is already installed while the window is being built, before the help panel
    // exists, hence the tests of the pointers.
    if (MemoScript && HelpPanel && obj == MemoScript->viewport() && ev->type() == QEvent::MouseButtonPress &&
        HelpPanel->isVisible()) {
        CloseHelp();
        // The press still reaches the text field, so the same click also sets the caret.
        return false;
    }
    if (MemoHelp && obj == MemoHelp->viewport()) {
        if (ev->type() == QEvent::MouseButtonRelease || ev->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(ev);
            const QTextCursor c = MemoHelp->cursorForPosition(me->position().toPoint());
            const int line = c.blockNumber();
            int col = c.positionInBlock();
            // The cursor lands after a character clicked on its right half.
            if (col > 0 && me->position().x() < MemoHelp->cursorRect(c).x()) --col;
            bool over = false;
            // Uses the same column range as ClickHelpAt, so the hand cursor shows where an index
            // entry can be clicked.
            for (const THelpIndexHotspot& h : FIndexHotspots)
                over = over || (h.LineIndex == line && col >= h.StartCol && col < h.StartCol + h.Len);
            MemoHelp->viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::IBeamCursor);
            // Acts on the release and only without a selection, so dragging across an index entry
            // selects text instead of jumping.
            if (ev->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton &&
                !MemoHelp->textCursor().hasSelection() && ClickHelpAt(line, col))
                return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}
