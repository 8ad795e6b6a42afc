// The text and watermark tool: its floating window, the two overlays on the canvas (drawing,
// pointer rules, arrow keys) and the commit into the shown picture.
#include "app/U_ZoomView.h"
#include "app/U_TextToolUI.h"

#include "app/U_Canvas.h"
#include "app/U_GalleryFrame.h"
#include "app/U_ScreenPipette.h"
#include "app/U_ThemeUI.h"
#include "app/U_UiText.h"
#include "app/U_dictionaryUI.h"
#include "app/Unit1.h"
#include "app/doc/U_PictureFiles.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "scripting/U_ScriptImageOps.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>

using namespace texttool;

namespace {
// Draws a text and a watermark as movable overlays on the shown picture and merges them into it on
// request. TTextToolUI holds the floating window and the state of both overlays; positions are
// kept in picture pixels and converted with zoom and origin for painting and hit tests.
// InstallTextTool hooks Press, Move, Release, DoubleClick and Draw into the canvas view, while an
// application-wide event filter serves the keys. Press sets one drag flag, Move acts on it and
// Release clears it. CommitText replaces the work picture, saves it to the history and then clears
// the overlays.
constexpr uint32_t kOverlayBlue = 0xFF4A90E2;
constexpr double kPiD = 3.14159265358979323846;

QColor Argb(uint32_t c) { return QColor::fromRgba(c); }

Qt::CursorShape CursorFor(TResizeCursor c) {
    switch (c) {
        case TResizeCursor::Horizontal: return Qt::SizeHorCursor;
        case TResizeCursor::DiagonalNWSE: return Qt::SizeFDiagCursor;
        case TResizeCursor::Vertical: return Qt::SizeVerCursor;
        default: return Qt::SizeBDiagCursor;
    }
}

// Direction from c to p in degrees, from -180 to 180. Canvas y grows downwards, so angles grow
// clockwise as in QPainter::rotate: a point 10 pixels straight below c gives 90.
double PointerDegrees(QPointF p, QPointF c) { return std::atan2(p.y() - c.y(), p.x() - c.x()) * 180 / kPiD; }

void DrawHandleDisc(QPainter& p, QPointF c, double r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 0x50));
    p.drawEllipse(c + QPointF(0, 2), r + 1, r + 1);
    p.setBrush(Qt::white);
    p.setPen(QPen(Argb(kOverlayBlue), 2));
    p.drawEllipse(c, r, r);
}

// Works in the unrotated box b; the caller has already turned the painter, so handles and glyphs
// turn with the overlay.
void DrawOverlayHandles(QPainter& p, const QRectF& b) {
    const QPointF rot = OverlayRotHandle(b), close = OverlayCloseHandle(b), apply = OverlayApplyHandle(b);
    p.setPen(QPen(Argb(kOverlayBlue), 2));
    // Stops 9 pixels short of the handle's centre, which is the disc radius, so the line meets the
    // edge of the disc.
    p.drawLine(QPointF(b.right(), b.center().y()), QPointF(rot.x() - 9, rot.y()));
    for (QPointF h : {rot, close, apply}) DrawHandleDisc(p, h, 9);
    QPen glyph(Argb(kOverlayBlue), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setBrush(Qt::NoBrush);
    p.setPen(glyph);
    // Rotate: an arc of 270 degrees with an arrowhead at its end.
    const QRectF arc(rot.x() - 4.5, rot.y() - 4.5, 9, 9);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. Starting at 60 and running
    // -270 ends at -210, which is 210 degrees in the clockwise sense used for t below, so the
    // arrowhead sits on the arc's end.
    p.drawArc(arc, int(60 * 16), int(-270 * 16));
    const double t = 210 * kPiD / 180;
    const QPointF T = rot + QPointF(4.5 * std::cos(t), 4.5 * std::sin(t));
    // Unit vectors along the circle and outwards from it at T. The tip lies 3 pixels ahead along
    // the tangent, the base 1 pixel behind and 2.5 to either side.
    const QPointF tan(-std::sin(t), std::cos(t)), rad(std::cos(t), std::sin(t));
    QPainterPath head;
    head.moveTo(T + 3 * tan);
    head.lineTo(T - tan + 2.5 * rad);
    head.lineTo(T - tan - 2.5 * rad);
    head.closeSubpath();
    p.fillPath(head, Argb(kOverlayBlue));
    glyph.setWidthF(1.8);
    p.setPen(glyph);
    p.drawLine(close + QPointF(-3.5, -3.5), close + QPointF(3.5, 3.5));
    p.drawLine(close + QPointF(-3.5, 3.5), close + QPointF(3.5, -3.5));
    const QPointF tick[3] = {apply + QPointF(-4, 0.5), apply + QPointF(-1.2, 3.3), apply + QPointF(4, -3)};
    p.drawPolyline(tick, 3);
}

void DrawOverlayAlphaBar(QPainter& p, const QRectF& b, double angle, const QRectF& vp, float alpha) {
    const QRectF t = OverlayAlphaTrackRect(b, angle, vp);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 0x50));
    p.drawRoundedRect(t.translated(0, 2), 3, 3);
    QPainterPath clip;
    clip.addRoundedRect(t, 3, 3);
    p.save();
    // The rounded clip trims the 6-pixel checker cells, whose last row and column may reach past
    // the track.
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillRect(t, Qt::white);
    for (int row = 0; row * 6 < t.height(); ++row)
        for (int col = 0; col * 6 < t.width(); ++col)
            if ((row + col) % 2) p.fillRect(QRectF(t.left() + col * 6, t.top() + row * 6, 6, 6), Argb(0xFFBFBFBF));
    QLinearGradient g(t.topLeft(), t.topRight());
    g.setColorAt(0, Argb(0x001F2937));
    g.setColorAt(1, Argb(0xFF1F2937));
    p.fillRect(t, g);
    // The clip must be gone before the knob is drawn, or the track's outline would cut it off. The
    // knob's place is linear in alpha: on a track 100 pixels wide, 0.25 puts it 25 pixels from the
    // left.
    p.restore();
    DrawHandleDisc(p, QPointF(t.left() + t.width() * alpha, t.center().y()), 7);
}

// Expects an unrotated painter so that the label stays level. It therefore turns the handle's
// position around the box centre itself, and places the label 16 pixels to the right of that
// point.
void DrawOverlayAngle(QPainter& p, const QRectF& b, double angle) {
    const QPointF P = RotatePointAround(OverlayRotHandle(b), b.center(), angle);
    const QString text = QString::number(angle, 'f', 1) + QChar(0x00B0);
    QFont f = p.font();
    f.setPixelSize(13);
    p.setFont(f);
    const double w = QFontMetricsF(f).horizontalAdvance(text);
    const QRectF r(P.x() + 16, P.y() - 11, w + 12, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(Argb(0xD0202020));
    p.drawRoundedRect(r, 5, 5);
    p.setPen(Qt::white);
    p.drawText(QPointF(r.left() + 6, P.y() + 4.5), text);
}

void DrawFrame(QPainter& p, const QRectF& b) {
    QPen dash(Argb(kOverlayBlue), 2);
    dash.setDashPattern({4, 2});  // 8 on, 4 off at width 2
    p.setPen(dash);
    p.setBrush(Qt::NoBrush);
    p.drawRect(b);
    p.setPen(Qt::NoPen);
    p.setBrush(Argb(kOverlayBlue));
    for (QPointF c : {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()}) p.drawEllipse(c, 4, 4);
}

}  // namespace

// Replaceable hook for the file dialog. An empty result means that no file was chosen; the caller
// also accepts an empty function.
std::function<QString(QWidget*, const QString&, const QString&)> TTextToolUI::OpenWatermarkFn =
    [](QWidget* parent, const QString& title, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    };
// Replaceable hook for the colour dialog. It writes colour only when a choice was made, so a
// cancelled dialog returns false and leaves the caller's value alone.
std::function<bool(QWidget*, uint32_t&)> TTextToolUI::PickColorFn = [](QWidget* parent, uint32_t& colour) {
    const QColor c = QColorDialog::getColor(QColor::fromRgba(colour), parent, QString(), QColorDialog::ShowAlphaChannel);
    if (!c.isValid()) return false;
    colour = c.rgba();
    return true;
};

// Finds the tool among the form's direct children and creates it on first use, so a form has one
// tool. The form is its QObject parent and deletes it, which keeps the reference valid as long as
// the form lives.
TTextToolUI& TTextToolUI::Of(TForm1& form) {
    if (auto* s = form.findChild<TTextToolUI*>(QString(), Qt::FindDirectChildrenOnly)) return *s;
    return *new TTextToolUI(form);
}

TTextToolUI::TTextToolUI(TForm1& form) : QObject(&form), f_(form) {
    setObjectName(QStringLiteral("TextToolUI"));
    BuildWindow();
    // Filtering on the application lets the tool see keys whichever widget has the focus. The
    // window is built first because eventFilter compares against its widgets.
    qApp->installEventFilter(this);
}

// Builds the window as a child frame of the form with fixed geometry. The signals are connected
// after the start values are set, so building runs none of the handlers.
void TTextToolUI::BuildWindow() {
    TextWindow = new QFrame(&f_);
    TextWindow->setObjectName(QStringLiteral("TextWindow"));
    TextWindow->setFixedSize(390, 352);
    TextWindow->setAttribute(Qt::WA_StyledBackground);
    // One dark look in both themes: the walk's mapping left its boxes dark with dark text.
    SetThemeFixed(TextWindow);
    TextWindow->setStyleSheet(QStringLiteral(
        "QFrame#TextWindow { background: #111827; border-radius: 15px; border: 1px solid #314158; }"
        "QLabel { color: #D5D5D5; background: transparent; }"
        "QLineEdit, QListWidget, QDoubleSpinBox { background: #2A3648; color: #E3E7ED; border: 1px solid #314158;"
        " border-radius: 6px; padding: 2px; }"
        "QPushButton { background: #2A3648; color: #E3E7ED; border: 1px solid #314158; border-radius: 6px; padding: 3px 8px; }"
        "QPushButton:checked { background: #61B9D2; color: #111827; }"
        "QPushButton:focus, QLineEdit:focus, QListWidget:focus, QDoubleSpinBox:focus, QCheckBox:focus"
        " { border: 2px solid #3B9AE1; }"
        "QCheckBox { color: #D5D5D5; }"));
    TextWindow->installEventFilter(this);
    auto* title = new QLabel(UiText("Add text/watermark"), TextWindow);
    title->setGeometry(16, 8, 300, 28);
    title->setFont(overlay_ui::InterFont(15, true));
    TextCloseBtn = new QPushButton(QStringLiteral("×"), TextWindow);
    TextCloseBtn->setObjectName(QStringLiteral("TextCloseBtn"));
    TextCloseBtn->setGeometry(390 - 34, 8, 26, 26);
    TextCloseBtn->setFocusPolicy(Qt::NoFocus);
    TextToolEdit = new QLineEdit(TextWindow);
    TextToolEdit->setObjectName(QStringLiteral("TextToolEdit"));
    TextToolEdit->setPlaceholderText(UiText("Enter your text here"));
    TextToolEdit->setGeometry(16, 44, 358, 32);
    TextToolEdit->installEventFilter(this);
    FontListBox = new QListWidget(TextWindow);
    FontListBox->setObjectName(QStringLiteral("FontListBox"));
    FontListBox->setGeometry(16, 84, 220, 160);
    SmallerLabel = new QPushButton(QStringLiteral("-"), TextWindow);
    SmallerLabel->setGeometry(246, 84, 30, 30);
    NumberBox1 = new QDoubleSpinBox(TextWindow);
    NumberBox1->setObjectName(QStringLiteral("NumberBox1"));
    NumberBox1->setGeometry(280, 84, 60, 30);
    NumberBox1->setRange(4, 400);
    NumberBox1->setDecimals(0);
    NumberBox1->setValue(24);
    NumberBox1->setButtonSymbols(QAbstractSpinBox::NoButtons);
    BiggerLabel = new QPushButton(QStringLiteral("+"), TextWindow);
    BiggerLabel->setGeometry(344, 84, 30, 30);
    Bold = new QPushButton(UiText("B"), TextWindow);
    Bold->setObjectName(QStringLiteral("Bold"));
    Bold->setCheckable(true);
    Bold->setGeometry(246, 122, 60, 30);
    Italic = new QPushButton(UiText("I"), TextWindow);
    Italic->setObjectName(QStringLiteral("Italic"));
    Italic->setCheckable(true);
    Italic->setGeometry(314, 122, 60, 30);
    FontColor = new QPushButton(UiText("Colour"), TextWindow);
    FontColor->setObjectName(QStringLiteral("FontColor"));
    FontColor->setGeometry(246, 160, 90, 30);
    // The screen colour picker: replaces red, green and blue, keeping the text's alpha.
    FTextPipette = CreatePipetteButton(
        TextWindow, 344, 163, 25, [this] { return Text.Color; },
        [this](uint32_t c) {
            // Takes the top byte from the old colour and the rest from the picked one: 0x80112233
            // with 0xFFAABBCC picked becomes 0x80AABBCC.
            Text.Color = (Text.Color & 0xFF000000u) | (c & 0x00FFFFFFu);
            Redraw();
        },
        true);
    ShadowCheckBox = new QCheckBox(UiText("Drop shadow"), TextWindow);
    ShadowCheckBox->setObjectName(QStringLiteral("ShadowCheckBox"));
    ShadowCheckBox->setGeometry(246, 200, 130, 28);
    ShadowCheckBox->setChecked(true);
    LoadWatermarkBtn = new QPushButton(UiText("Load watermark..."), TextWindow);
    LoadWatermarkBtn->setObjectName(QStringLiteral("LoadWatermarkBtn"));
    LoadWatermarkBtn->setGeometry(16, 256, 358, 32);
    CancelTextButton = new QPushButton(UiText("Cancel"), TextWindow);
    CancelTextButton->setObjectName(QStringLiteral("CancelTextButton"));
    CancelTextButton->setGeometry(16, 300, 130, 34);
    ApplyTextButton = new QPushButton(UiText("Apply text/watermark"), TextWindow);
    ApplyTextButton->setObjectName(QStringLiteral("ApplyTextButton"));
    ApplyTextButton->setGeometry(154, 300, 220, 34);
    // Strong focus makes these controls reachable by Tab and by click. The close button is left
    // out on purpose: it was set to take no focus.
    for (QWidget* w : std::initializer_list<QWidget*>{TextToolEdit, FontListBox, SmallerLabel, NumberBox1, BiggerLabel,
                                                      Bold, Italic, FontColor, FTextPipette, ShadowCheckBox,
                                                      LoadWatermarkBtn, CancelTextButton, ApplyTextButton})
        if (w) w->setFocusPolicy(Qt::StrongFocus);
    QWidget* order[] = {TextToolEdit, FontListBox, SmallerLabel, NumberBox1, BiggerLabel, Bold, Italic,
                        FontColor, FTextPipette, ShadowCheckBox, LoadWatermarkBtn, CancelTextButton, ApplyTextButton};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        if (order[i] && order[i + 1]) QWidget::setTabOrder(order[i], order[i + 1]);
    TextWindow->hide();

    // textEdited fires for the user's typing only, so the clear() calls in DeleteText and
    // CommitText do not come back here. The first visible character activates and centres the
    // text; later ones keep its place. Text made of blanks leaves the tool inactive, so the next
    // keystroke tries again. Typing also points the arrow keys at the text instead of the
    // watermark.
    connect(TextToolEdit, &QLineEdit::textEdited, this, [this](const QString& s) {
        if (!s.isEmpty() && !FTextToolActive) ActivateTextTool();
        Text.Text = s;
        FKeyMoveWm = false;
        Redraw();
    });
    // An empty name comes when the list has no current item and must not overwrite the family. The
    // edit box takes the chosen font too, as a preview.
    connect(FontListBox, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        if (name.isEmpty()) return;
        Text.Family = name;
        QFont font = TextToolEdit->font();
        font.setFamily(name);
        TextToolEdit->setFont(font);
        Redraw();
    });
    connect(NumberBox1, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        Text.Size = float(v);
        Redraw();
    });
    // Stepping through the spin box keeps the size within its range of 4 to 400 and reaches
    // Text.Size by way of valueChanged.
    connect(SmallerLabel, &QPushButton::clicked, NumberBox1, [this] { NumberBox1->stepDown(); });
    connect(BiggerLabel, &QPushButton::clicked, NumberBox1, [this] { NumberBox1->stepUp(); });
    connect(Bold, &QPushButton::toggled, this, [this] { SyncFontStyle(); });
    connect(Italic, &QPushButton::toggled, this, [this] { SyncFontStyle(); });
    connect(FontColor, &QPushButton::clicked, this, [this] {
        // The hook works on a copy, so Text.Color changes only after a confirmed choice. This way
        // replaces the alpha as well, unlike the pipette.
        uint32_t c = Text.Color;
        if (PickColorFn && PickColorFn(TextWindow, c)) {
            Text.Color = c;
            Redraw();
        }
    });
    connect(ShadowCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        Text.Shadow = on;
        Redraw();
    });
    connect(LoadWatermarkBtn, &QPushButton::clicked, this, [this] { LoadWatermarkBtnClick(); });
    connect(CancelTextButton, &QPushButton::clicked, &f_, [this] { f_.CancelTextButtonClick(); });
    connect(TextCloseBtn, &QPushButton::clicked, &f_, [this] { f_.CancelTextButtonClick(); });
    connect(ApplyTextButton, &QPushButton::clicked, &f_, [this] { f_.ApplyTextButtonClick(); });
}

// Reads both buttons on each toggle, so the one handler serves either of them and the edit box
// shows the same style as the overlay.
void TTextToolUI::SyncFontStyle() {
    Text.Bold = Bold->isChecked();
    Text.Italic = Italic->isChecked();
    QFont font = TextToolEdit->font();
    font.setBold(Text.Bold);
    font.setItalic(Text.Italic);
    TextToolEdit->setFont(font);
    Redraw();
}

bool TTextToolUI::WindowShown() const { return TextWindow && TextWindow->isVisible(); }

void TTextToolUI::ShowWindow() {
    // The list is filled on the first showing only; later showings reuse it.
    if (FontListBox->count() == 0) PopulateFontListBox();
    if (Text.Family.trimmed().isEmpty()) Text.Family = QStringLiteral("Arial");
    const QList<QListWidgetItem*> found = FontListBox->findItems(NormalizeFontFamily(Text.Family), Qt::MatchFixedString);
    if (!found.isEmpty()) {
        // Selecting the row for the current family must not run the currentTextChanged handler,
        // which would write Text.Family and the edit box's font.
        const QSignalBlocker b(FontListBox);
        FontListBox->setCurrentItem(found.first());
    }
    // Top right of the canvas, inside the window.
    if (TextWindow->pos() == QPoint(0, 0) && f_.SkPaintBox1) {
        // The canvas area is the paint box's parent (the box itself may be only as large as the picture).
        QWidget* area = f_.SkPaintBox1->parentWidget() ? f_.SkPaintBox1->parentWidget() : f_.SkPaintBox1;
        // Position (0, 0) marks a window not placed yet, so a place the user dragged it to
        // survives reopening. With the canvas's top right corner at (1200, 60) the window goes to
        // 1200 - 390 - 20 = 790 and 60 + 20 = 80; the lower bound of 0 keeps it from starting off
        // the left or top edge.
        const QPoint tr = area->mapTo(FormStage(f_), QPoint(area->width(), 0));
        TextWindow->move(std::max(0, tr.x() - TextWindow->width() - 20), std::max(0, tr.y() + 20));
    }
    TextWindow->show();
    TextWindow->raise();
    TextToolEdit->setFocus();
}

void TTextToolUI::HideWindow() { TextWindow->hide(); }

void TTextToolUI::PopulateFontListBox() {
    // Without the blocker, clearing and refilling could change the current row and so run the
    // handler that sets the family.
    const QSignalBlocker b(FontListBox);
    FontListBox->clear();
    for (const QString& name : FontListFamilies(QFontDatabase::families())) {
        auto* item = new QListWidgetItem(name, FontListBox);
        QFont f(name);
        f.setPixelSize(14);
        item->setFont(f);
        item->setForeground(QColor::fromRgba(0xFFD5D5D5));  // the window keeps its dark look in both themes
        item->setSizeHint(QSize(0, 26));
    }
}

void TTextToolUI::Redraw() {
    if (f_.SkPaintBox1) f_.SkPaintBox1->update();
}

// ---- Overlay state ----

void TTextToolUI::ActivateTextTool() {
    // The controls are the source here: family, size and text are read afresh, so the overlay
    // matches the window even if it was changed while inactive.
    Text.Family = FontListBox->currentItem() ? FontListBox->currentItem()->text() : Text.Family;
    if (Text.Family.trimmed().isEmpty()) Text.Family = QStringLiteral("Arial");
    Text.Size = float(NumberBox1->value());
    Text.Text = TextToolEdit->text();
    // Blank text ends the activation before any flag, angle or position is touched.
    if (Text.Text.trimmed().isEmpty()) return;
    // Only a fresh activation resets angle and opacity; a text already active keeps them.
    if (!FTextToolActive) {
        Text.Angle = 0;
        Text.Alpha = 1;
    }
    FTextToolActive = true;
    const TTextMetrics m = MeasureText(Text, Text.EffectiveSize());
    const double z = Zoom();
    if (!Work().VAzImage || z <= 0) {
        Text.Pos = QPointF(100, 100);
    } else {
        const QRectF vp = Viewport();
        const QPointF o = f_.SkPaintBox1->ImageOrigin();
        // Centres the text box in the visible area. Pos is the left end of the baseline, and A and
        // D are vertical offsets from it, hence the half sum. With the centre at picture point
        // (400, 300), W 200, A -30 and D 10, Pos becomes (300, 310) and the box runs from y 280 to
        // 320.
        Text.Pos = QPointF((vp.center().x() - o.x()) / z - m.W / 2, (vp.center().y() - o.y()) / z - (m.A + m.D) / 2);
    }
    Redraw();
}

void TTextToolUI::DeleteText() {
    FTextToolActive = false;
    Text.Text.clear();
    TextToolEdit->clear();
    Redraw();
}

// Also forgets the remembered copy, so the load button opens the file dialog next time.
// Cancelling, in contrast, keeps that copy.
void TTextToolUI::DeleteWatermark() {
    FWmActive = false;
    Wm.Image = nullptr;
    WmLast = {};
    Redraw();
}

// Has to run before the caller clears FWmActive and Wm.Image. With no watermark or no picture it
// leaves the earlier remembered one in place.
void TTextToolUI::RememberWatermark() {
    if (!HasWatermark() || !Work().VAzImage) return;
    // The qualifier is needed because the method of the same name hides the free function. The
    // picture's size is passed here and again on restoring, since another picture may be open by
    // then.
    WmLast = texttool::RememberWatermark(Wm, Work().VAzImage->size());
}

bool TTextToolUI::RestoreWatermark() {
    if (!WmLast.Image || !Work().VAzImage) return false;
    Wm = texttool::RestoreWatermark(WmLast, Work().VAzImage->size());
    FWmActive = true;
    // From here the arrow keys move the watermark, even when a text is active too.
    FKeyMoveWm = true;
    Redraw();
    return true;
}

void TTextToolUI::LoadWatermarkBtnClick() {
    if (!Work().VAzImage) return;
    // With no active watermark but a remembered one, the click brings that back instead of asking
    // for a file.
    if (!HasWatermark() && WmLast.Image) {
        RestoreWatermark();  // a second click opens the file dialog
        return;
    }
    const QString filter = UiText("Image files") + QStringLiteral(" (*.png *.jpg *.jpeg *.bmp *.webp);;") +
                           UiText("All files") + QStringLiteral(" (*)");
    const QString path = OpenWatermarkFn ? OpenWatermarkFn(&f_, UiText("Select image file"), filter) : QString();
    if (!path.isEmpty()) LoadWatermarkFile(path);
}

bool TTextToolUI::LoadWatermarkFile(const QString& path) {
    // The program's one decoder chain with its size limits: a picture too large is refused before
    // any pixel is allocated, with the chain's own message.
    const TOpenResult o = OpenPictureFile(path);
    // A failed load returns before Wm is touched, so a watermark already on the canvas stays.
    if (!o.image) {
        QString message = UiText("Failed to load image: ") + QFileInfo(path).fileName();
        if (!o.error.isEmpty()) message += QStringLiteral("\n\n") + o.error;
        f_.ShowMessage(message);
        return false;
    }
    // Starts from default values, so the angle and opacity of an earlier watermark do not carry
    // over. The opaque crop then lets frame and handles sit close to the visible mark. An open
    // picture is a precondition from here on; the button handler checks it.
    Wm = {};
    Wm.Image = CropToOpaqueBounds(o.image);
    const QSize pic = Work().VAzImage->size();
    const double z = Zoom();
    // The picture's centre is the fallback for a zoom of 0; otherwise the mark goes where the user
    // is looking.
    QPointF centre(pic.width() / 2.0, pic.height() / 2.0);
    if (z > 0) centre = ToPicture(Viewport().center());
    PlaceNewWatermark(Wm, pic, centre);
    FWmActive = true;
    FKeyMoveWm = true;
    Redraw();
    return true;
}

// Keeps the last scaled copy, so repaints during a move, a turn or an opacity change do not scale
// again. The key is the source image together with the drawn width; a new zoom or a resize changes
// the width and rebuilds the copy.
gfx::ImagePtr TTextToolUI::WatermarkForWidth(int drawW) {
    if (FWmScaled && FWmScaledSrc == Wm.Image && FWmScaledW == drawW) return FWmScaled;
    FWmScaled = DownscaleByHalving(Wm.Image, drawW);
    FWmScaledSrc = Wm.Image;
    FWmScaledW = drawW;
    return FWmScaled;
}

// ---- Geometry ----

double TTextToolUI::Zoom() const { return f_.SkPaintBox1 ? f_.SkPaintBox1->Controller().FZoomFactor : 0; }

QRectF TTextToolUI::Viewport() const {
    const canvas::TCanvasController& c = f_.SkPaintBox1->Controller();
    return QRectF(c.ViewportPos, c.Viewport);
}

// Inverse of ToCanvas. With zoom 2 and image origin (50, 20), canvas point (150, 120) is picture
// point (50, 50). At zoom 0 the point is returned unchanged, which avoids a division by zero.
QPointF TTextToolUI::ToPicture(QPointF p) const {
    const double z = Zoom();
    return z > 0 ? (p - f_.SkPaintBox1->ImageOrigin()) / z : p;
}

QPointF TTextToolUI::ToCanvas(QPointF p) const { return p * Zoom() + f_.SkPaintBox1->ImageOrigin(); }

// The box before rotation, in canvas pixels. The text is measured at the zoomed font size, the
// same size Draw uses, so frame and glyphs agree. The margin of 5 is in screen pixels: baseline
// point (100, 200) with W 80, A -30 and D 10 gives a box from (95, 165) to (185, 215).
QRectF TTextToolUI::TextScreenRect() const {
    const double z = Zoom();
    const TTextMetrics m = MeasureText(Text, float(Text.EffectiveSize() * z));
    const QPointF P = ToCanvas(Text.Pos);
    QRectF r;
    r.setCoords(P.x() - 5, P.y() + m.A - 5, P.x() + m.W + 5, P.y() + m.D + 5);
    return r;
}

// Here Wm.Pos is the top left corner of the unrotated mark, whereas Text.Pos lies on the baseline.
QRectF TTextToolUI::WatermarkScreenRect() const {
    const QSizeF d = Wm.DrawnSize() * Zoom();
    return QRectF(ToCanvas(Wm.Pos), d);
}

// ---- Drawing ----

void TTextToolUI::Draw(QPainter& p) {
    // The watermark is painted first and the text over it; Press tests them the other way round,
    // so the overlay on top gets the click.
    const QRectF vp = Viewport();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (HasWatermark()) {
        const QRectF b = WatermarkScreenRect();
        p.save();
        // Moving to the centre, turning and moving back rotates about the box centre. The hit
        // tests in Press and Move use the same centre and must stay in step with this.
        p.translate(b.center());
        p.rotate(Wm.Angle);
        p.translate(-b.center());
        if (const gfx::ImagePtr mark = WatermarkForWidth(int(std::lround(b.width())))) {
            p.setOpacity(std::clamp(Wm.Alpha, 0.0f, 1.0f));
            p.drawImage(b, mark->qimage());
            // Full opacity has to return before the frame and handles are drawn, or they would
            // fade with the mark.
            p.setOpacity(1);
        }
        DrawFrame(p, b);
        DrawOverlayHandles(p, b);
        DrawOverlayAlphaBar(p, b, Wm.Angle, vp, Wm.Alpha);
        p.restore();
        // Comes after restore so that the label is drawn level; it shows only during a rotation
        // drag.
        if (FWmRotating) DrawOverlayAngle(p, b, Wm.Angle);
    }
    if (HasText()) {
        const QRectF b = TextScreenRect();
        const double z = Zoom();
        const gfx::Font font = MakeTextFont(Text.Family, Text.Bold, Text.Italic, float(Text.EffectiveSize() * z));
        p.save();
        p.translate(b.center());
        p.rotate(Text.Angle);
        p.translate(-b.center());
        p.fillRect(b, Argb(0x40FFFFFF));
        DrawFrame(p, b);
        const QPointF base = ToCanvas(Text.Pos);
        const gfx::Path path = font.textPath(Text.Text, base.x(), base.y());
        const QPainterPath& qp = path.qpath();
        // The shadow offset is 5 picture pixels, scaled by the zoom, so it keeps its proportion to
        // the text. Its alpha follows the text's opacity: 191 * 0.6 gives 114 at full opacity and
        // half of that at 0.5. It is filled first, to lie under the glyphs.
        if (Text.Shadow) p.fillPath(qp.translated(5 * z, 5 * z), QColor(0, 0, 0, 0xBF * std::clamp(Text.Alpha, 0.0f, 1.0f) * 0.6));
        QColor c = Argb(Text.Color);
        // The overlay's opacity multiplies the colour's own alpha: 0.5 and 0.5 give 0.25.
        c.setAlphaF(c.alphaF() * std::clamp(Text.Alpha, 0.0f, 1.0f));
        p.fillPath(qp, c);
        DrawOverlayHandles(p, b);
        DrawOverlayAlphaBar(p, b, Text.Angle, vp, Text.Alpha);
        p.restore();
        if (FTextRotating) DrawOverlayAngle(p, b, Text.Angle);
    }
    p.restore();
}

// ---- Pointer rules ----

bool TTextToolUI::Press(QMouseEvent* e, QPointF P) {
    // Returning false hands the middle button to the canvas's earlier handler. A return of true
    // ends the chain that InstallTextTool builds.
    if (e->button() == Qt::MiddleButton) return false;
    const QRectF vp = Viewport();
    if (HasText()) {
        const QRectF b = TextScreenRect();
        const double t = Text.Angle;
        // Turns the pointer back by the overlay's angle, so the plain rectangles can be tested as
        // if nothing were rotated. OverlayHandleHit and OverlayCornerAt receive the raw point and
        // the angle instead. Opacity bar, handles and corners are tested before the body, so they
        // win where they overlap it.
        const QPointF q = RotatePointAround(P, b.center(), -t);
        if (OverlayAlphaBarRect(b, t, vp).contains(q)) {
            FTextAlphaDragging = true;
            Text.Alpha = OverlayAlphaAt(b, t, vp, q.x());
            Redraw();
            return true;
        }
        if (OverlayHandleHit(P, OverlayCloseHandle(b), b, t)) {
            DeleteText();
            return true;
        }
        if (OverlayHandleHit(P, OverlayApplyHandle(b), b, t)) {
            f_.ApplyTextButtonClick();
            return true;
        }
        if (OverlayHandleHit(P, OverlayRotHandle(b), b, t)) {
            FTextRotating = true;
            // Angle and pointer direction at the press are both stored, so the turn is relative
            // and the overlay does not jump to the pointer.
            FRotStartAngle = Text.Angle;
            FRotStartPtr = PointerDegrees(P, b.center());
            return true;
        }
        if (const int corner = OverlayCornerAt(P, b, t)) {
            FTextResizing = true;
            FStartMousePos = P;
            // Resizing works from this snapshot and the total pointer travel since the press, so
            // moves do not add up rounding.
            FTextResize = BeginTextResize(Text, corner);
            return true;
        }
        if (b.contains(q)) {
            OverlayPicked(false);
            FTextDragging = true;
            // The offset is in picture pixels, so the grabbed point stays under the pointer at any
            // zoom. Pressing at picture point (120, 80) with Pos (100, 70) stores (20, 10); moving
            // to (150, 90) then gives Pos (130, 80).
            FTextDragOffset = ToPicture(P) - Text.Pos;
            return true;
        }
    }
    // Reached only when the text took nothing. The tests run in the same order as for the text, on
    // the watermark's own flags.
    if (HasWatermark()) {
        const QRectF b = WatermarkScreenRect();
        const double t = Wm.Angle;
        const QPointF q = RotatePointAround(P, b.center(), -t);
        if (OverlayAlphaBarRect(b, t, vp).contains(q)) {
            FWmAlphaDragging = true;
            Wm.Alpha = OverlayAlphaAt(b, t, vp, q.x());
            Redraw();
            return true;
        }
        if (OverlayHandleHit(P, OverlayCloseHandle(b), b, t)) {
            DeleteWatermark();
            return true;
        }
        if (OverlayHandleHit(P, OverlayApplyHandle(b), b, t)) {
            f_.ApplyTextButtonClick();
            return true;
        }
        if (OverlayHandleHit(P, OverlayRotHandle(b), b, t)) {
            FWmRotating = true;
            FRotStartAngle = Wm.Angle;
            FRotStartPtr = PointerDegrees(P, b.center());
            return true;
        }
        if (const int corner = OverlayCornerAt(P, b, t)) {
            FWmResizing = true;
            FStartMousePos = P;
            FWmResize = BeginWmResize(Wm, corner);
            return true;
        }
        if (b.contains(q)) {
            OverlayPicked(true);
            FWmDragging = true;
            FWmDragOffset = ToPicture(P) - Wm.Pos;
            return true;
        }
    }
    return false;
}

bool TTextToolUI::Move(QMouseEvent* e, QPointF P) {
    const bool snap = e->modifiers() & Qt::ShiftModifier;
    const QRectF vp = Viewport();
    // Press sets a single drag flag and Release clears them, so this chain finds the drag in
    // progress. The geometry is computed again on each move because zoom and size may have
    // changed.
    if (FTextRotating) {
        Text.Angle = RotationAngle(FRotStartAngle, FRotStartPtr, PointerDegrees(P, TextScreenRect().center()), snap);
    } else if (FTextAlphaDragging) {
        const QRectF b = TextScreenRect();
        Text.Alpha = OverlayAlphaAt(b, Text.Angle, vp, RotatePointAround(P, b.center(), -Text.Angle).x());
    } else if (FTextResizing) {
        ApplyTextResize(Text, FTextResize, P - FStartMousePos, Zoom());
        // The size box has no decimals, so its handler would write the rounded value back: a
        // dragged size of 37.6 shows as 38 and would become 38. Blocking the signal keeps the
        // exact size.
        const QSignalBlocker b(NumberBox1);
        NumberBox1->setValue(std::clamp(double(Text.Size), 4.0, 400.0));
    } else if (FTextDragging) {
        Text.Pos = ToPicture(P) - FTextDragOffset;
    } else if (FWmAlphaDragging) {
        const QRectF b = WatermarkScreenRect();
        Wm.Alpha = OverlayAlphaAt(b, Wm.Angle, vp, RotatePointAround(P, b.center(), -Wm.Angle).x());
    } else if (FWmRotating) {
        Wm.Angle = RotationAngle(FRotStartAngle, FRotStartPtr, PointerDegrees(P, WatermarkScreenRect().center()), snap);
    } else if (FWmResizing) {
        ApplyWmResize(Wm, FWmResize, P - FStartMousePos, Zoom(), Work().VAzImage ? Work().VAzImage->width() : 0);
    } else if (FWmDragging) {
        Wm.Pos = ToPicture(P) - FWmDragOffset;
    } else {
        // Only the cursor.
        auto cursorFor = [&](const QRectF& b, double t) -> int {
            const QPointF q = RotatePointAround(P, b.center(), -t);
            if (OverlayAlphaBarRect(b, t, vp).contains(q) || OverlayHandleHit(P, OverlayCloseHandle(b), b, t) ||
                OverlayHandleHit(P, OverlayApplyHandle(b), b, t) || OverlayHandleHit(P, OverlayRotHandle(b), b, t))
                return Qt::PointingHandCursor;
            if (const int corner = OverlayCornerAt(P, b, t)) return CursorFor(OverlayCornerCursor(CornerCursorBase(corner), t));
            if (b.contains(q)) return Qt::PointingHandCursor;
            // -1 means that the pointer is not on this overlay, so the next one can be asked.
            return -1;
        };
        int shape = -1;
        if (HasText()) shape = cursorFor(TextScreenRect(), Text.Angle);
        if (shape < 0 && HasWatermark()) shape = cursorFor(WatermarkScreenRect(), Wm.Angle);
        if (shape >= 0) {
            f_.SkPaintBox1->setCursor(Qt::CursorShape(shape));
            return true;
        }
        // The cursor is reset only while an overlay exists, so an idle text tool leaves other
        // tools' cursors alone. Returning false lets those tools handle the move.
        if (HasText() || HasWatermark()) f_.SkPaintBox1->unsetCursor();
        return false;
    }
    Redraw();
    return true;
}

bool TTextToolUI::Release(QMouseEvent*, QPointF) {
    // Both summaries are taken before the flags are cleared. The result tells the chain whether
    // this release ended an overlay drag; otherwise it goes on to the other tools.
    const bool any = FTextDragging || FTextRotating || FTextAlphaDragging || FTextResizing || FWmDragging ||
                     FWmRotating || FWmAlphaDragging || FWmResizing;
    const bool dragging = FTextDragging || FWmDragging;
    FTextDragging = FTextRotating = FTextAlphaDragging = FTextResizing = false;
    FWmDragging = FWmRotating = FWmAlphaDragging = FWmResizing = false;
    if (dragging) f_.SkPaintBox1->unsetCursor();
    if (any) Redraw();  // the angle label goes
    return any;
}

// Sets the angle back to 0 when the rotation handle is double-clicked, and only while the tool
// window is open. Other double clicks pass on.
bool TTextToolUI::DoubleClick(QPointF P) {
    if (!WindowShown()) return false;
    if (HasText() && OverlayHandleHit(P, OverlayRotHandle(TextScreenRect()), TextScreenRect(), Text.Angle)) {
        Text.Angle = 0;
        Redraw();
        return true;
    }
    if (HasWatermark() && OverlayHandleHit(P, OverlayRotHandle(WatermarkScreenRect()), WatermarkScreenRect(), Wm.Angle)) {
        Wm.Angle = 0;
        Redraw();
        return true;
    }
    return false;
}

// ---- Keys ----

void TTextToolUI::OverlayPicked(bool watermark) {
    // Remembers which overlay was picked and where the focus was. As long as that focus stays,
    // arrow keys go to the overlay even if an input field holds it.
    FKeyMoveWm = watermark;
    FOverlayKeys = true;
    FOverlayKeysFocus = FocusedWidget();
}

bool TTextToolUI::NudgeOverlay(int key, bool fast) {
    if (!(HasText() || HasWatermark()) || Zoom() <= 0) return false;
    QWidget* focus = FocusedWidget();
    // Once the focus has moved since the pick, the overlay loses its claim and the focused widget
    // decides.
    bool allowed = FOverlayKeys && focus == FOverlayKeysFocus;
    if (!allowed) {
        FOverlayKeys = false;
        allowed = true;
        // Inputs that use arrow keys themselves keep them: other line edits, spin boxes, combo
        // boxes and lists. Parents are checked as well, so a child inside such a widget counts.
        // The tool's own text box gives the keys up while it is empty, as its caret has nowhere to
        // go.
        for (QWidget* w = focus; w; w = w->parentWidget()) {
            const bool textBoxWithText = w == TextToolEdit && !TextToolEdit->text().isEmpty();
            if (textBoxWithText || (w != TextToolEdit && qobject_cast<QLineEdit*>(w)) || qobject_cast<QAbstractSpinBox*>(w) ||
                qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w)) {
                allowed = false;
                break;
            }
        }
    }
    if (!allowed) return false;
    const int s = NudgeStep(Zoom(), fast);
    QPointF d;
    switch (key) {
        case Qt::Key_Left: d = QPointF(-s, 0); break;
        case Qt::Key_Up: d = QPointF(0, -s); break;
        case Qt::Key_Right: d = QPointF(s, 0); break;
        case Qt::Key_Down: d = QPointF(0, s); break;
        default: return false;
    }
    // With both overlays present the last one chosen moves; with only one, that one does, whatever
    // the flag says. The step is added to Pos and so is in picture pixels.
    if (HasWatermark() && (FKeyMoveWm || !HasText())) Wm.Pos += d;
    else Text.Pos += d;
    Redraw();
    return true;
}

// TextWindow and TextToolEdit have this filter installed directly as well as through the
// application, so an event for them can pass here twice. Branches that return false must therefore
// do no harm when repeated.
bool TTextToolUI::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == TextWindow) {
        // Moving the window by its background.
        if (ev->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(ev);
            if (e->button() == Qt::LeftButton) {
                FWindowDragging = true;
                // Keeps the distance between pointer and window corner, so the window does not
                // jump when the drag begins.
                FDragStart = e->globalPosition().toPoint() - TextWindow->pos();
            }
        } else if (ev->type() == QEvent::MouseMove && FWindowDragging) {
            TextWindow->move(static_cast<QMouseEvent*>(ev)->globalPosition().toPoint() - FDragStart);
        } else if (ev->type() == QEvent::MouseButtonRelease) {
            FWindowDragging = false;
        }
        return false;
    }
    // A click into the text box gives the arrow keys back to its caret.
    if (obj == TextToolEdit && ev->type() == QEvent::MouseButtonPress) FOverlayKeys = false;
    if (ev->type() == QEvent::ShortcutOverride && WindowShown()) {
        // Enter and Esc inside the text window belong to it, not to the window's shortcuts.
        auto* w = qobject_cast<QWidget*>(obj);
        const int key = static_cast<QKeyEvent*>(ev)->key();
        if (w && TextWindow->isAncestorOf(w) &&
            (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress
            // instead of firing a shortcut. That KeyPress comes through this filter again and is
            // handled below.
            ev->accept();
            return true;
        }
        return false;
    }
    if (ev->type() != QEvent::KeyPress || !WindowShown()) return false;
    auto* w = qobject_cast<QWidget*>(obj);
    // Takes a key only at the focused widget of this form. Keys of other windows, and the same key
    // passed on to a parent widget, are left alone.
    if (!w || ShownWindowOf(w) != &f_ || w != FocusedWidget()) return false;
    auto* k = static_cast<QKeyEvent*>(ev);
    const int key = k->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        if (k->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return false;
        return NudgeOverlay(key, k->modifiers() & Qt::ShiftModifier);
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt) return false;
    // Any key that is neither an arrow nor Shift, Ctrl or Alt ends the overlay's claim on the
    // arrow keys.
    FOverlayKeys = false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!HasText() && !HasWatermark()) return false;
        // A focused button other than Apply keeps its own Enter.
        if (qobject_cast<QPushButton*>(w) && w != ApplyTextButton) return false;
        f_.ApplyTextButtonClick();
        return true;
    }
    if (key == Qt::Key_Escape) {
        // Esc in the text box switches off the text alone and keeps what was typed, so reopening
        // can activate it again. Elsewhere it acts as Cancel, which also takes the watermark down.
        if (w == TextToolEdit) {
            FTextToolActive = false;
            HideWindow();
            Redraw();
        } else {
            f_.CancelTextButtonClick();
        }
        return true;
    }
    return false;
}

// ---- The main window's entries ----

void TForm1::Label9Click() {
    TTextToolUI& t = TTextToolUI::Of(*this);
    if (IsEffectRunning() || !Work().VAzImage) return;
    // The same entry opens and closes the window; closing counts as a cancel.
    if (t.WindowShown()) {
        CancelTextButtonClick();
        return;
    }
    CloseScriptEditorForDialog();
    // Text left in the box by an earlier cancel comes back here, centred anew and without
    // rotation.
    if (!t.TextToolEdit->text().isEmpty() && !t.FTextToolActive) t.ActivateTextTool();
    t.ShowWindow();
    if (GetCurrentLanguage() != QStringLiteral("en")) TranslateComponent(t.TextWindow);
    // Runs after the translation, because only then are the final text lengths known.
    FitTranslatedTexts(t.TextWindow);
}

void TForm1::CancelTextButtonClick() {
    TTextToolUI& t = TTextToolUI::Of(*this);
    t.FTextToolActive = false;
    // Must come before the two lines that drop the watermark, as there would be nothing left to
    // remember. The typed text is not cleared.
    t.RememberWatermark();
    t.FWmActive = false;
    t.Wm.Image = nullptr;
    RedrawCanvas();
    if (SkPaintBox1) SkPaintBox1->update();
    t.HideWindow();
}

void TForm1::ApplyTextButtonClick() {
    // The window closes whatever CommitText did, including when there was nothing to commit.
    CommitText();
    TTextToolUI::Of(*this).HideWindow();
}

void TForm1::CommitText() {
    TTextToolUI& t = TTextToolUI::Of(*this);
    TWorkState& w = Work();
    if (!(t.HasText() || t.HasWatermark()) || !w.VAzImage) return;
    // A null pointer tells the merge that this overlay is absent, so either one can be applied
    // alone.
    const gfx::ImagePtr out = texttool::CommitText(w.VAzImage, t.HasText() ? &t.Text : nullptr,
                                                   t.HasWatermark() ? &t.Wm : nullptr);
    if (!out) return;  // no surface: picture and overlays stay
    t.RememberWatermark();
    w.VAzImage = out;  // the source stays: later effects start without text and watermark
    // Saved after the replacement, so the history entry holds the merged picture together with the
    // unchanged source.
    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
    t.FTextToolActive = false;
    // Both need clearing: emptying the edit box does not emit textEdited, so it would leave
    // Text.Text as it was.
    t.Text.Text.clear();
    t.TextToolEdit->clear();
    t.FWmActive = false;
    t.Wm.Image = nullptr;
    RedrawCanvas();
    if (SkPaintBox1) SkPaintBox1->update();
}

// Wraps the view's existing handlers, so it should run once per form; a second call would wrap
// them again and paint the overlays twice. The lambdas hold a reference to the tool, which the
// form owns.
void InstallTextTool(TForm1& form) {
    TTextToolUI& t = TTextToolUI::Of(form);
    TCanvasView* view = form.SkPaintBox1;
    if (!view) return;
    // The overlays come before whatever the other tools do on the canvas.
    auto chain = [](auto& slot, auto mine) {
        // The old handler is copied into the new one before the slot is overwritten. It runs only
        // if the text tool returns false, and an empty slot counts as false.
        auto previous = slot;
        slot = [previous, mine](QMouseEvent* e, QPointF p) { return mine(e, p) || (previous && previous(e, p)); };
    };
    chain(view->ToolPress, [&t](QMouseEvent* e, QPointF p) { return t.Press(e, p); });
    chain(view->ToolMove, [&t](QMouseEvent* e, QPointF p) { return t.Move(e, p); });
    chain(view->ToolRelease, [&t](QMouseEvent* e, QPointF p) { return t.Release(e, p); });
    auto previousOverlay = view->ToolOverlay;
    view->ToolOverlay = [previousOverlay, &t](QPainter& p) {
        // The earlier overlay is painted first, so text and watermark lie on top, matching their
        // first claim on clicks.
        if (previousOverlay) previousOverlay(p);
        t.Draw(p);
    };
    auto previousDbl = view->ToolDoubleClick;
    view->ToolDoubleClick = [previousDbl, &t](QPointF p) { return t.DoubleClick(p) || (previousDbl && previousDbl(p)); };
}
