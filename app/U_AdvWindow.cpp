/*
 * Builds frameless dialogs with their own title bar, shadow and dragging, and on top of them the
 * advanced settings form with its colour picker. A dialog is made in a fixed order: BuildChrome
 * creates FBack and the title parts, the controls are then placed on FBack, and FinishChrome sets
 * the final height, centres the window and applies the theme. In the settings form, Build fills
 * the controls from the global settings, with FTop as the running vertical position of the next
 * row, and Store carries the edited values back to the globals and on to the saved settings.
 */
#include "app/U_AdvWindow.h"
#include "app/U_ThemeUI.h"
#include "app/Unit1.h"
#include "app/U_dictionaryUI.h"
#include "app/U_ZoomView.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectSeed.h"
#include "core/U_Settings.h"
#include "core/U_Theme.h"
#include "core/U_dictionary.h"
#include "platform/Numeric.h"
#include "platform/System.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

QRect Box(double x, double y, double w, double h) {
    return QRect(platform::RoundI(x), platform::RoundI(y), platform::RoundI(w), platform::RoundI(h));
}

// The "i" in a circle beside a row label; it shows the row's hint.
class TInfoIcon : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn in a 24 x 24 design space and scaled to the widget, which AddHint makes 14 x 14.
        p.scale(width() / 24.0, height() / 24.0);
        const QColor c = ArgbColor(ThemeGrey(0xFFD5D5D5));
        p.setPen(QPen(c, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(12, 7.5), 1.4, 1.4);
    }
};

// The contour colour sample; a click toggles the colour pop-up.
class TSwatch : public QWidget {
public:
    using QWidget::QWidget;
    QColor fill = Qt::black;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ArgbColor(ThemeGrey(0xFFD5D5D5)), 1));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // OnClick may be empty, so it is tested before the call.
        if (e->button() == Qt::LeftButton && OnClick) OnClick();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colour panel

TAdvColorPanel::TAdvColorPanel(QWidget* parent) : QWidget(parent) { setCursor(Qt::CrossCursor); }

// The bottom 20 pixels belong to the hue strip: 14 for the strip and 6 as a gap. A panel 161 high
// has a square of 141 and a strip starting at 147. The minimum of 1 keeps the height that Pick
// divides by above zero.
QRectF TAdvColorPanel::SquareRect() const { return QRectF(0, 0, width(), std::max(1, height() - 20)); }
QRectF TAdvColorPanel::HueRect() const { return QRectF(0, height() - 14, width(), 14); }

// Sets the colour from outside and repaints without calling OnChange, so the caller gets no echo
// of its own change.
void TAdvColorPanel::SetColor(const QColor& c) {
    color_ = c.toRgb();
    color_.setAlpha(255);
    float h, s, v;
    color_.getHsvF(&h, &s, &v);
    // Greys have no hue and Qt reports -1 for them. Keeping the former hue stops the marker and
    // the square from jumping to another colour when saturation drops to zero.
    if (h >= 0) hue_ = h;
    sat_ = s;
    val_ = v;
    update();
}

void TAdvColorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF sq = SquareRect();
    QPainterPath clip;
    clip.addRoundedRect(sq, 6, 6);
    p.setClipPath(clip);
    // The square is built from three layers: the pure hue, white fading out to the right for
    // saturation, and black growing downwards for value. The pure colour therefore lies in the top
    // right corner, and the marker position below follows the same axes.
    p.fillRect(sq, QColor::fromHsvF(hue_, 1, 1));
    QLinearGradient white(sq.topLeft(), sq.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(sq, white);
    QLinearGradient black(sq.topLeft(), sq.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    p.fillRect(sq, black);
    p.setClipping(false);
    const QPointF mark(sq.left() + sat_ * sq.width(), sq.top() + (1 - val_) * sq.height());
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark, 5, 5);

    const QRectF hr = HueRect();
    QLinearGradient hue(hr.topLeft(), hr.topRight());
    // Seven stops a sixth of the circle apart run from red through the hues and back to nearly
    // red. The cap of 0.9999 matches the upper limit that Pick sets for hue_.
    for (int i = 0; i <= 6; ++i) hue.setColorAt(i / 6.0, QColor::fromHsvF(std::min(i / 6.0, 0.9999), 1, 1));
    p.setPen(Qt::NoPen);
    p.setBrush(hue);
    p.drawRoundedRect(hr, 7, 7);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(hr.left() + hue_ * hr.width(), hr.center().y()), 6, 6);
}

void TAdvColorPanel::Pick(const QPointF& pos, bool start) {
    // The part is chosen at the press and kept during the drag, so a drag begun in the square does
    // not switch to the strip when the pointer leaves the square. The strip takes presses from 3
    // pixels above its edge: from y = 144 in a panel 161 high.
    if (start) onHue_ = pos.y() >= HueRect().top() - 3;
    if (onHue_) {
        // The clamp lets a drag go past the ends. In a panel 153 wide, x = 76.5 gives hue 0.5, and
        // an x left of the panel gives 0.
        hue_ = std::clamp(pos.x() / std::max(1, width()), 0.0, 0.9999);
    } else {
        const QRectF sq = SquareRect();
        sat_ = std::clamp((pos.x() - sq.left()) / sq.width(), 0.0, 1.0);
        val_ = std::clamp(1 - (pos.y() - sq.top()) / sq.height(), 0.0, 1.0);
    }
    color_ = QColor::fromHsvF(hue_, sat_, val_);
    update();
    // Called after the new colour is in place, so a handler can read it.
    if (OnChange) OnChange();
}

void TAdvColorPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) Pick(e->position(), true);
}
void TAdvColorPanel::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton) Pick(e->position(), false);
}

// ---------------------------------------------------------------------------------------------
// Frame

TAdvWindow::TAdvWindow(QWidget* owner) : QDialog(owner) {}

// Has to run before controls are added, since it creates FBack, their parent. The height is left
// alone here because it is known only after the last row; FinishChrome sets it.
void TAdvWindow::BuildChrome(const QString& caption, double contentWidth) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(caption);
    const int cw = platform::RoundI(contentWidth);
    // The extra 24 leave 12 transparent pixels on both sides, where the panel's shadow can be
    // drawn.
    resize(cw + 24, height());

    FBack = new QWidget(this);
    FBack->setObjectName(QStringLiteral("AdvBack"));
    FBack->setCursor(Qt::SizeAllCursor);
    // With tracking on, moves arrive even when no button is held. The event filter needs them to
    // notice that a drag has ended.
    FBack->setMouseTracking(true);
    FBack->installEventFilter(this);

    auto* panel = new QWidget(FBack);
    panel->setObjectName(QStringLiteral("AdvInnerPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    // The visible panel lets the mouse through, so presses on it reach FBack, whose events
    // eventFilter watches for dragging.
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    AddShadow(panel);

    TitleLabel = new QLabel(caption, FBack);
    TitleLabel->setObjectName(QStringLiteral("AdvTitle"));
    TitleLabel->setGeometry(Box(16, 0, contentWidth - 60, 44));
    TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* line = new QWidget(FBack);
    line->setObjectName(QStringLiteral("AdvSeparator"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setGeometry(Box(0, 44, contentWidth, 1));

    CloseButton = new QPushButton(FBack);
    CloseButton->setObjectName(QStringLiteral("AdvCloseButton"));
    CloseButton->setGeometry(Box(contentWidth - 34, 8, 26, 26));
    CloseButton->setCursor(Qt::PointingHandCursor);
    CloseButton->setFocusPolicy(Qt::NoFocus);
    auto* cross = new QLabel(QStringLiteral("\u00D7"), CloseButton);
    cross->setObjectName(QStringLiteral("AdvCloseCross"));
    cross->setAlignment(Qt::AlignCenter);
    cross->setAttribute(Qt::WA_TransparentForMouseEvents);
    cross->setGeometry(0, -1, 26, 26);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    TForm1::BindWindowCloseBtn(CloseButton);

    QWidget* ownerWindow = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect around = ownerWindow && ownerWindow->isVisible()
                             ? ownerWindow->geometry()
                             : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                 : QRect(0, 0, 1280, 800));
    // Puts the top edge at the middle of the owner window, or of the screen when there is no
    // visible owner. FinishChrome later moves the window up by half its height, which completes
    // the centring.
    move(around.center() - QPoint(width() / 2, 0));
}

void TAdvWindow::AddShadow(QWidget* rect) {
    auto* s = new TDropShadowEffect(rect);
    // Split over both axes the distance is about 2.12 to the right and 2.12 down.
    const double d = 3.0 / std::sqrt(2.0);  // distance 3 towards 45 degrees
    s->setOffset(d, d);
    s->setBlurRadius(12);  // softness 0.3
    s->setColor(QColor(0, 0, 0, platform::RoundI(0.6 * 255)));
    // The widget takes ownership of the effect and deletes it when it goes.
    rect->setGraphicsEffect(s);
}

void TAdvWindow::FinishChrome(double contentHeight) {
    const int h = platform::RoundI(contentHeight) + 24;
    resize(width(), h);
    FBack->setGeometry(12, 12, width() - 24, h - 24);
    if (auto* panel = FBack->findChild<QWidget*>(QStringLiteral("AdvInnerPanel"), Qt::FindDirectChildrenOnly)) {
        panel->setGeometry(FBack->rect());
        // Kept at the bottom of the stack so that it does not cover the controls that share its
        // parent.
        panel->lower();
    }
    // Corrects the position chosen in BuildChrome: with h = 700 the window goes up by 350. A
    // second call would move it up again.
    move(x(), y() - h / 2);
    ApplyThemeStyleSheet();
    ThemeWalk(this, IsLightMode());
    TForm1::WindowCloseBtnMouseLeave(CloseButton);  // the cross starts unlit in the theme shown
    FitTranslatedTexts(this);
}

// Fades the dialog content while it is dragged. At full opacity the effect is removed instead of
// being set to 1, so it exists just while it is needed.
void TAdvWindow::SetBackOpacity(double opacity) {
    if (opacity >= 1) {
        if (backOpacity_) FBack->setGraphicsEffect(nullptr);  // deletes the effect
        // The effect is gone, so the pointer has to be cleared; the next fade creates a new one.
        backOpacity_ = nullptr;
        return;
    }
    if (!backOpacity_) {
        backOpacity_ = new TOpacityEffect(FBack);
        FBack->setGraphicsEffect(backOpacity_);
    }
    backOpacity_->setOpacity(opacity);
}

void TAdvWindow::BackMouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    if (button != Qt::LeftButton) return;
    SetBackOpacity(0.75);
    // The window system is asked to do the move first. If there is no native window yet or it
    // declines, dragging_ becomes true and the MouseMove branch moves the window by hand.
    dragging_ = !(windowHandle() && windowHandle()->startSystemMove());
    // The distance from the window corner to the pointer; subtracting it from later pointer
    // positions keeps the grabbed point under the pointer.
    dragOffset_ = globalPos - pos();
}

bool TAdvWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FBack) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* e = static_cast<QMouseEvent*>(event);
                BackMouseDown(e->button(), e->globalPosition().toPoint());
                // The press is consumed here, while moves and releases continue to the base class.
                return true;
            }
            case QEvent::MouseMove: {
                auto* e = static_cast<QMouseEvent*>(event);
                if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
                else if (!(e->buttons() & Qt::LeftButton)) {
                    // During a system move the release may not be delivered to this widget. The
                    // first move seen without the left button then counts as the end of the drag
                    // and restores the opacity.
                    dragging_ = false;
                    SetBackOpacity(1);
                }
                break;
            }
            case QEvent::MouseButtonRelease:
                dragging_ = false;
                SetBackOpacity(1);
                break;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Ends the drag as well when the release arrives at the dialog itself rather than at FBack.
void TAdvWindow::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    SetBackOpacity(1);
    QDialog::mouseReleaseEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Advanced settings

TAdvParamsForm::TAdvParamsForm(QWidget* owner) : TAdvWindow(owner) { setObjectName(QStringLiteral("AdvParamsForm")); }

// One set of hooks shared by the forms and created at first use. The entries may be left empty, so
// callers test a hook before calling it.
TAdvParamsForm::THooks& TAdvParamsForm::Hooks() {
    static THooks h;
    return h;
}

double TAdvParamsForm::TextWidth(const QString& text, double fontSize, bool bold) {
    QFont f(InterfaceFontFamily());
    // Converts a size in pixels at 96 dpi to points: 16 becomes 12.
    f.setPointSizeF(fontSize * 72.0 / 96.0);
    f.setBold(bold);
    return QFontMetricsF(f).horizontalAdvance(text);
}

void TAdvParamsForm::AddSection(const QString& title) {
    // Adds a gap above later sections but not above the first. Build starts at 58, and after the
    // first heading FTop is already 86.
    if (FTop > 64) FTop += 12;
    auto* l = new QLabel(Translate(title), FBack);
    l->setObjectName(QStringLiteral("AdvSection"));
    l->setGeometry(Box(24, FTop, FDlgW - 48, 20));
    FTop += 28;
}

// Places the label without advancing FTop, because the control goes on the same line and its own
// method moves on to the next row. FRowLabel keeps the label for a following AddHint.
void TAdvParamsForm::AddRowLabel(const QString& caption) {
    FRowLabel = new QLabel(Translate(caption), FBack);
    FRowLabel->setObjectName(QStringLiteral("AdvRowLabel"));
    FRowLabel->setGeometry(Box(24, FTop + 3, 314, 22));
}

void TAdvParamsForm::StyleEdit(QLineEdit* edit) { SetDesignStyleSheet(edit, QStringLiteral("color: #FFFFFF;")); }

QLineEdit* TAdvParamsForm::AddEdit(const QString& caption, const QString& text, double width) {
    AddRowLabel(caption);
    auto* e = new QLineEdit(text, FBack);
    // A width of zero or less means the full field width.
    e->setGeometry(Box(348, FTop, width > 0 ? width : FFieldW, 28));
    StyleEdit(e);
    FTop += 34;
    return e;
}

QComboBox* TAdvParamsForm::AddCombo(const QString& caption) {
    AddRowLabel(caption);
    auto* c = new QComboBox(FBack);
    c->setGeometry(Box(348, FTop, FFieldW, 28));
    c->setCursor(Qt::PointingHandCursor);
    FTop += 34;
    return c;
}

// A check box carries its own caption, so FRowLabel still points to the label of an earlier row.
// AddHint called after it would attach the icon to that earlier row, which is why Build gives the
// antialiasing box its hint directly.
QCheckBox* TAdvParamsForm::AddCheck(const QString& caption, bool state) {
    auto* c = new QCheckBox(Translate(caption), FBack);
    c->setGeometry(Box(24, FTop + 3, FDlgW - 48, 22));
    c->setCursor(Qt::PointingHandCursor);
    c->setChecked(state);
    FTop += 34;
    return c;
}

QPushButton* TAdvParamsForm::AddButton(const QString& caption, std::function<void()> onClick) {
    AddRowLabel(caption);
    auto* b = new QPushButton(FBack);
    b->setGeometry(Box(348, FTop + 2, FFieldW, 28));
    b->setCursor(Qt::PointingHandCursor);
    SetStyleName(b, QStringLiteral("mybuttonstyle"));
    connect(b, &QPushButton::clicked, this, [onClick] { onClick(); });
    FTop += 34;
    return b;
}

// Attaches the hint to the row labelled last, so it has to be called before the next row is added.
// Icon, label and control share the same text.
void TAdvParamsForm::AddHint(QWidget* control, const QString& text) {
    auto* icon = new TInfoIcon(FBack);
    icon->setCursor(Qt::ArrowCursor);
    QLabel* row = FRowLabel;
    // A provisional place beside the full-width label; Build moves the icon once the label has
    // been cut to its text.
    icon->setGeometry(Box(row ? row->x() + row->width() + 4 : 24, (row ? row->y() : FTop) + 6, 14, 14));
    SetTranslatedHint(icon, text);
    if (control) SetTranslatedHint(control, text);
    if (row) SetTranslatedHint(row, text);
    // Kept so that Build can find the pairs again after the labels have been resized.
    hintIcons_.append({row, icon});
}

void TAdvParamsForm::Build() {
    // The field column is at least 168 wide and grows with the longest translated choice: a text
    // of 200 needs 240. The dialog width follows from it, so 168 gives 168 + 348 + 24 = 540.
    FFieldW = 168;
    for (const QString& t : {Translate("Same as source"), Translate("Automatic"), Translate("Original size"),
                             Translate("Other"), Translate("All"), QStringLiteral("4096 px")})
        FFieldW = std::max(FFieldW, std::ceil(TextWidth(t, 16) + 40));
    FDlgW = FFieldW + 348 + 24;
    BuildChrome(Translate("Advanced settings"), FDlgW);
    FTop = 58;

    AddSection(TrText("SAVING"));
    QualityEdit = AddEdit(TrText("JPEG / WebP quality (1-100)"), QString::number(JpegQuality.load()));
    DpiEdit = AddEdit(TrText("Resolution (dpi)"), QString::number(SaveDpi.load()));
    SuffixEdit = AddEdit(TrText("File name suffix"), FileNameSuffix);
    AddHint(SuffixEdit, TrText("Type {effect} for the effect name and {parameters} for its slider values"));
    FormatCombo = AddCombo(TrText("Batch output format"));
    FormatCombo->addItems({Translate("Same as source"), QStringLiteral("JPEG"), QStringLiteral("PNG"), QStringLiteral("WebP")});
    // The items must stand in the order of BatchFormatChoices, since Store uses the index to look
    // the format up again. A stored format that matches none leaves index 0, "Same as source".
    int fmt = 0;
    for (int i = 0; i < int(BatchFormatChoices.size()); ++i)
        if (BatchFormat == QLatin1String(BatchFormatChoices[i])) fmt = i;
    FormatCombo->setCurrentIndex(fmt);

    AddSection(TrText("SVG VECTOR IMAGES"));
    AACheck = AddCheck(TrText("Antialiasing when saving SVG vector images"), SvgAntiAlias);
    SetTranslatedHint(AACheck, TrText("Off: hard pixel edges (for pixel art)"));
    SizeCombo = AddCombo(TrText("Open SVG files at"));
    for (int v : SvgOpenSizeChoices)
        SizeCombo->addItem(v < 0 ? Translate("Automatic") : v == 0 ? Translate("Original size") : QStringLiteral("%1 px").arg(v));
    // "Other" comes after the fixed choices and is expected at index 5 here, in SizeComboChanged
    // and in Store. Adding or removing a choice means changing those places too.
    SizeCombo->addItem(Translate("Other"));
    AddHint(SizeCombo, TrText("Size of the longest side. Automatic: original size, small files enlarged to 1024 pixels"));
    SizeEdit = new QLineEdit(FBack);
    SizeEdit->setGeometry(Box(FDlgW - 24 - 64, SizeCombo->y(), 64, 28));
    SizeEdit->setPlaceholderText(QStringLiteral("px"));
    StyleEdit(SizeEdit);
    const int sizeSetting = SvgOpenSizeSetting;
    const auto known = std::find(SvgOpenSizeChoices.begin(), SvgOpenSizeChoices.end(), sizeSetting);
    // A size that is not one of the choices is a custom one: it selects "Other" and appears in the
    // edit beside it.
    if (known == SvgOpenSizeChoices.end()) {
        SizeCombo->setCurrentIndex(5);
        SizeEdit->setText(QString::number(sizeSetting));
    } else {
        SizeCombo->setCurrentIndex(int(known - SvgOpenSizeChoices.begin()));
    }
    connect(SizeCombo, &QComboBox::currentIndexChanged, this, [this] { SizeComboChanged(); });
    // The index was set before the signal was connected, so the first layout has to be made by
    // hand.
    SizeComboChanged();

    // The 68 taken off the field hold the swatch and the pipette, 28 wide each, with a gap of 6
    // before both.
    ColorEdit = AddEdit(TrText("Contours only: colour (empty: shape colours)"), FormatHexColor(ContourColor), FFieldW - 68);
    ColorEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    auto* swatch = new TSwatch(FBack);
    Swatch = swatch;
    swatch->setGeometry(Box(FDlgW - 24 - 62, ColorEdit->y(), 28, 28));
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->OnClick = [this] { ToggleColorPicker(); };
    if (Hooks().CreatePipetteButton) {
        FPipette = Hooks().CreatePipetteButton(
            FBack, platform::RoundI(FDlgW - 24 - 28), ColorEdit->y(), 28,
            [this]() -> uint32_t {
                uint32_t c = 0;
                // Text that is not a colour is reported to the pipette as 0.
                return ParseHexColor(ColorEdit->text(), c) ? c : 0;
            },
            [this](uint32_t c) {
                ColorEdit->setText(FormatHexColor(c));
                UpdateSwatch();
            },
            true);
    }
    // Without a pipette its 34 pixels, 28 and a gap of 6, go to the edit, and the swatch moves to
    // the right end.
    if (!FPipette) {
        ColorEdit->resize(ColorEdit->width() + 34, ColorEdit->height());
        Swatch->move(Swatch->x() + 34, Swatch->y());
    }
    WidthEdit = AddEdit(TrText("Contours only: line width (pixels)"), FormatSettingFloat(ContourWidth));

    AddSection(TrText("PROGRAM"));
    UpdateCheck = AddCheck(TrText("Check for updates at start-up"), UpdateCheckEnabled);
    SeedEdit = AddEdit(TrText("Seed (empty: automatic)"), FixedSeedActive() ? QString::number(FixedSeed()) : QString());
    CoresCombo = AddCombo(TrText("Processor cores used by the effects"));
    CoresCombo->addItem(Translate("Automatic"));
    // Index 0 is automatic and index i means i cores, so 8 cores make 9 entries. The clamp covers
    // a saved number greater than this machine has.
    const int n = std::max(1, platform::ProcessorCount());
    for (int i = 1; i <= n; ++i) CoresCombo->addItem(QString::number(i));
    CoresCombo->setCurrentIndex(std::clamp(EffectCores.load(), 0, n));
    // The row is left out where the hook is missing or says no; UpdateAddOnButtons accepts a null
    // button for that case.
    if (Hooks().EraserNetSupported && Hooks().EraserNetSupported())
        NetButton = AddButton(TrText("Smart eraser add-on"), [this] { EraserAddOnClick(); });
    HeifButton = AddButton(TrText("HEIC photos add-on"), [this] { HeifAddOnClick(); });
    UpdateAddOnButtons();

    FTop += 14;
    CancelButton = new QPushButton(Translate("Cancel"), FBack);
    CancelButton->setGeometry(Box(FDlgW - 24 - 260 - 16, FTop, 130, 34));
    SetStyleName(CancelButton, QStringLiteral("mybuttonstyle"));
    CancelButton->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default in Qt, so without this Cancel could take the Enter
    // key from OK when it has the focus.
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    OKButton = new QPushButton(QStringLiteral("OK"), FBack);
    OKButton->setGeometry(Box(FDlgW - 24 - 130, FTop, 130, 34));
    SetStyleName(OKButton, QStringLiteral("primarybuttonstyle"));
    OKButton->setCursor(Qt::PointingHandCursor);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    FPicker = new QWidget(FBack);
    FPicker->setObjectName(QStringLiteral("AdvPicker"));
    FPicker->setAttribute(Qt::WA_StyledBackground);
    // Opens 4 pixels below the 28 high swatch, with its right edge in line with the fields. It is
    // a child of FBack and lies over the rows beneath, so it takes no space in the layout.
    FPicker->setGeometry(Box(FDlgW - 24 - 185, Swatch->y() + 32, 185, 171));
    FPicker->hide();
    AddShadow(FPicker);
    FColorPanel = new TAdvColorPanel(FPicker);
    FColorPanel->setGeometry(20, 7, 153, 161);
    FColorPanel->SetColor(Qt::black);
    FColorPanel->OnChange = [this] { ColorPanelChanged(); };

    // The button height and a margin of 24 complete the content height.
    FinishChrome(FTop + 34 + 24);

    // Labels only as wide as their text, so the background around them stays draggable.
    for (QLabel* l : FBack->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (l->objectName() != QLatin1String("AdvSection") && l->objectName() != QLatin1String("AdvRowLabel")) continue;
        // Polishing applies the style sheet, and with it the font, before the text is measured.
        // That is why the loop comes after FinishChrome, which sets the theme styles.
        l->ensurePolished();
        // The minimum means a label can shrink but not grow into the field column.
        const int w = std::min(l->width(), int(std::ceil(QFontMetricsF(l->font()).horizontalAdvance(l->text()) + 4)));
        l->resize(w, l->height());
    }
    for (const auto& [label, icon] : hintIcons_)
        if (label) icon->move(label->x() + label->width() + 4, icon->y());

    connect(ColorEdit, &QLineEdit::textChanged, this, [this] { UpdateSwatch(); });
    UpdateSwatch();
}

void TAdvParamsForm::BackMouseDown(Qt::MouseButton button, const QPoint& globalPos) {
    // A press on the background closes the picker before the drag begins. FPicker is tested
    // because it is made late in Build.
    if (button == Qt::LeftButton && FPicker) FPicker->hide();
    TAdvWindow::BackMouseDown(button, globalPos);
}

// Makes room for the pixel edit when "Other" is chosen: with a field width of 168 the list shrinks
// by 64 + 6 to 98, otherwise it takes the full width.
void TAdvParamsForm::SizeComboChanged() {
    const bool other = SizeCombo->currentIndex() == 5;
    SizeEdit->setVisible(other);
    SizeCombo->resize(platform::RoundI(other ? FFieldW - SizeEdit->width() - 6 : FFieldW), SizeCombo->height());
}

void TAdvParamsForm::UpdateSwatch() {
    uint32_t c = 0;
    auto* s = static_cast<TSwatch*>(Swatch);
    // Black is shown both for text that is not a colour and for 0, the value that stands for the
    // shapes' own colours.
    s->fill = ParseHexColor(ColorEdit->text(), c) && c != 0 ? ArgbColor(c) : QColor(Qt::black);
    s->update();
}

void TAdvParamsForm::ToggleColorPicker() {
    if (FPicker->isHidden()) {
        FSyncing = true;
        uint32_t c = 0;
        // If the edit holds no definite colour the panel keeps the one it had.
        if (ParseHexColor(ColorEdit->text(), c) && c != 0) FColorPanel->SetColor(ArgbColor(c));
        FSyncing = false;
        FPicker->raise();
    }
    FPicker->setVisible(FPicker->isHidden());
}

void TAdvParamsForm::ColorPanelChanged() {
    if (FSyncing) return;
    // The alpha is forced to FF because 0 has a meaning of its own: black has to be stored as
    // FF000000 to differ from "shape colours".
    ColorEdit->setText(FormatHexColor(0xFF000000u | (FColorPanel->Color().rgb() & 0xFFFFFF)));
    UpdateSwatch();
}

void TAdvParamsForm::UpdateAddOnButtons() {
    // State 0 offers the download and state 2 the removal. State 1 shows "Installed" on a disabled
    // button. A missing find hook counts as state 0.
    auto show = [](QPushButton* b, int state) {
        if (!b) return;
        b->setEnabled(state != 1);
        b->setText(state == 0 ? Translate("Download") : state == 2 ? Translate("Remove") : Translate("Installed"));
    };
    show(NetButton, Hooks().FindEraserModel ? Hooks().FindEraserModel() : 0);
    show(HeifButton, Hooks().FindHeifLibrary ? Hooks().FindHeifLibrary() : 0);
}

void TAdvParamsForm::EraserAddOnClick() {
    // The state is asked for again at the click instead of being read from the button, and the
    // buttons are refreshed afterwards because the action may have changed it.
    const int state = Hooks().FindEraserModel ? Hooks().FindEraserModel() : 0;
    if (state == 0 && Hooks().ShowEraserNetWindow) Hooks().ShowEraserNetWindow();
    else if (state == 2 && Hooks().NetRemove) Hooks().NetRemove();
    UpdateAddOnButtons();
}

void TAdvParamsForm::HeifAddOnClick() {
    // Works like the eraser button: state 0 opens the download window, state 2 removes the add-on,
    // and in other states nothing is started.
    const int state = Hooks().FindHeifLibrary ? Hooks().FindHeifLibrary() : 0;
    if (state == 0 && Hooks().ShowHeifWindow) Hooks().ShowHeifWindow();
    else if (state == 2 && Hooks().RemoveHeifAddOn) Hooks().RemoveHeifAddOn();
    UpdateAddOnButtons();
}

// Works in three steps: the fields go into the global settings with their limits applied, the
// globals are written out as text, and a new preview is requested if a value that affects it has
// changed. The old values are taken first because the globals are overwritten on the way.
void TAdvParamsForm::Store() {
    const bool oldSeedActive = FixedSeedActive();
    const int oldSeed = FixedSeed();
    const uint32_t oldColor = ContourColor;
    const float oldWidth = ContourWidth;
    auto intOf = [](const QLineEdit* e, int current) {
        // Starts from the value in force, so it is what is returned when parsing leaves v
        // untouched.
        int v = current;
        ParseSettingInt(e->text(), v);
        return v;
    };

    // Out-of-range numbers are brought to the nearest limit: 250 is stored as 100 and 0 as 1.
    JpegQuality = std::clamp(intOf(QualityEdit, JpegQuality), 1, 100);
    SaveDpi = std::clamp(intOf(DpiEdit, SaveDpi), 10, 4800);
    FileNameSuffix = SanitizeSuffix(SuffixEdit->text());
    BatchFormat = QString::fromLatin1(BatchFormatChoices[std::clamp(FormatCombo->currentIndex(), 0, 3)]);
    SvgAntiAlias = AACheck->isChecked();
    if (SizeCombo->currentIndex() == 5) {
        // Zero and negative settings stand for the fixed modes and are no use as a fallback size.
        // Without this line an edit that yields no number would end at the lower limit of 64
        // instead of 1024.
        if (SvgOpenSizeSetting < 1) SvgOpenSizeSetting = 1024;
        SvgOpenSizeSetting = std::clamp(intOf(SizeEdit, SvgOpenSizeSetting), 64, 8192);
    } else {
        SvgOpenSizeSetting = SvgOpenSizeChoices[std::clamp(SizeCombo->currentIndex(), 0, 4)];
    }
    uint32_t c = 0;
    // Text that cannot be read as a colour leaves the former contour colour in place.
    if (ParseHexColor(ColorEdit->text(), c)) ContourColor = c;
    ContourWidth = std::clamp(ParseSettingFloat(WidthEdit->text(), ContourWidth), 0.1f, 50.0f);
    UpdateCheckEnabled = UpdateCheck->isChecked();
    // The list index is the core count itself; an empty selection of -1 becomes 0, automatic.
    EffectCores = std::max(0, CoresCombo->currentIndex());
    int seed = 0;
    // An empty field switches the fixed seed off but passes its number along unchanged. Text that
    // is neither empty nor a number changes nothing.
    if (SeedEdit->text().trimmed().isEmpty()) SetFixedSeed(false, FixedSeed());
    else if (ParseSettingInt(SeedEdit->text(), seed)) SetFixedSeed(true, seed);

    // Written from the globals and not from the edits, so what is saved is the limited value in
    // use.
    SetSetting(QStringLiteral("jpegquality"), QString::number(JpegQuality.load()));
    SetSetting(QStringLiteral("dpi"), QString::number(SaveDpi.load()));
    SetSetting(QStringLiteral("suffix"), FileNameSuffix);
    SetSetting(QStringLiteral("batchformat"), BatchFormat.isEmpty() ? QStringLiteral("source") : BatchFormat);
    SetSetting(QStringLiteral("antialiasing"), SvgAntiAlias ? QStringLiteral("1") : QStringLiteral("0"));
    // A negative size is saved as a word, while 0 for the original size is saved as a number.
    SetSetting(QStringLiteral("svgopensize"),
               SvgOpenSizeSetting < 0 ? QStringLiteral("auto") : QString::number(SvgOpenSizeSetting.load()));
    SetSetting(QStringLiteral("contourcolor"), ContourColor == 0 ? QStringLiteral("shape") : FormatHexColor(ContourColor));
    SetSetting(QStringLiteral("contourwidth"), FormatSettingFloat(ContourWidth));
    SetSetting(QStringLiteral("updatecheck"), UpdateCheckEnabled ? QStringLiteral("1") : QStringLiteral("0"));
    SetSetting(QStringLiteral("cores"), QString::number(EffectCores.load()));
    SaveSeedSetting();
    ApplyAdvancedSettings();

    // Seed, contour colour and contour width are the values compared here; a change to the others,
    // such as JPEG quality, does not request a new preview.
    if (oldSeedActive != FixedSeedActive() || oldSeed != FixedSeed() || oldColor != ContourColor ||
        oldWidth != ContourWidth) {
        if (Hooks().RequestEffectPreview) Hooks().RequestEffectPreview();
    }
}
