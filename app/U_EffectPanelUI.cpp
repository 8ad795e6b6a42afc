/*
 * Adds to the form's parameter area the controls around the sliders: history and file icons,
 * option switches, side windows that depend on the selected effect, and a floating colour window.
 * The panel is a child object of the form, built on the first call of Of, and works directly on
 * the form's widgets and parameter records and on the shared work state. Paint and resize events
 * of the parameter area, caught in eventFilter, keep icons and side windows in step with the
 * selection. Changes that need a new picture enable the form's preview timer instead of running
 * the effect here.
 */
#include "app/U_EffectPanelUI.h"
#include "effects/photo/U_PaletteTransferEffect.h"
#include "app/U_Expander.h"
#include "app/U_PreviewPanel.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/doc/U_EffectPanel.h"
#include "app/doc/U_ParamFiles.h"
#include "app/U_ZoomView.h"
#include "core/ImageHistory.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectServices.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "effects/photo/U_CustomTexture.h"
#include "platform/Numeric.h"
#include <QBoxLayout>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVariantAnimation>
#include <cmath>

// Takes the wanted form, true for vector, and returns the picture in that form, or null if there
// is none. While it is unset, results keep the form they were made in.
std::function<gfx::ImagePtr(bool)> TEffectPanel::PaletteKnifeFormHook;
// Replaceable, so that a path can be supplied without a dialog. An empty string means that nothing
// was chosen.
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> TEffectPanel::OpenPaletteFileFn =
    [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    };

namespace {
QColor Argb(uint32_t c) { return QColor::fromRgba(c); }
uint32_t ToArgb(const QColor& c) { return c.rgba(); }
const char* const kSideWindowStyle = "background: #2D3B51; border-radius: 15px;";

// The four header icons as line drawings (the interface font has no such symbols): 0 undo, 1 redo,
// 2 load (an arrow into a tray), 3 save (an arrow out of it).
QIcon HeaderIcon(int kind, const QColor& colour) {
    constexpr int kSize = 20;
    return LineIcon(kSize, colour, [kind](QPainter& p) {
        if (kind <= 1) {
            // Redo is the undo arrow mirrored by x' = 20 - x: the tip at 4.5 lands on 15.5. The
            // last argument combines this with the painter's present transform instead of
            // replacing it.
            if (kind == 1) p.setTransform(QTransform(-1, 0, 0, 1, kSize, 0), true);
            QPainterPath arc;
            arc.moveTo(5, 8);
            arc.lineTo(12, 8);
            arc.cubicTo(18, 8, 18, 16, 12, 16);
            arc.lineTo(8, 16);
            p.drawPath(arc);
            p.drawPolyline(QPolygonF({QPointF(8, 4.5), QPointF(4.5, 8), QPointF(8, 11.5)}));
        } else {
            p.drawPolyline(QPolygonF({QPointF(4, 12), QPointF(4, 16), QPointF(16, 16), QPointF(16, 12)}));
            p.drawLine(QPointF(10, 3.5), QPointF(10, 12));
            if (kind == 2)
                p.drawPolyline(QPolygonF({QPointF(6.5, 8.5), QPointF(10, 12), QPointF(13.5, 8.5)}));
            else
                p.drawPolyline(QPolygonF({QPointF(6.5, 7), QPointF(10, 3.5), QPointF(13.5, 7)}));
        }
    });
}
}  // namespace

// ---------------------------------------------------------------- switch

TOptionSwitch::TOptionSwitch(QWidget* parent) : QWidget(parent) {
    setFixedSize(38, 18);
    setCursor(Qt::PointingHandCursor);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(50);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        thumbX_ = v.toDouble();
        update();
    });
}

// Shows a state without emitting clicked, so click handlers can call it freely. The thumb starts
// from where it is now, which keeps a flip in mid-motion from jumping, and runs to 38 - 18 - 1 =
// 19 for on or 1 for off.
void TOptionSwitch::SetOn(bool on) {
    on_ = on;
    anim_->stop();
    anim_->setStartValue(thumbX_);
    anim_->setEndValue(on ? double(width() - 18 - 1) : 1.0);
    anim_->start();
    update();
}

void TOptionSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A switch that cannot be used for the current effect shows it: faded, whatever its state.
    if (!isEnabled()) p.setOpacity(0.35);
    p.setBrush(Argb(ThemeColor(on_ ? kTrackOn : kTrackOff)));
    p.drawRoundedRect(QRectF(0, 0, width(), height()), 8, 8);
    p.setBrush(Argb(on_ ? kThumbOn : kThumbOff));
    p.drawEllipse(QRectF(thumbX_, 1, 18, 16));
}

void TOptionSwitch::mouseReleaseEvent(QMouseEvent* e) {
    // Letting go outside the switch cancels the click. The state is not flipped here: the receiver
    // changes its own flag and calls SetOn.
    if (e->button() == Qt::LeftButton && isEnabled() && rect().contains(e->position().toPoint())) emit clicked();
}

// ---------------------------------------------------------------- panel

TEffectPanel& TEffectPanel::Of(TForm1& form) {
    // The object name set in the constructor is the key for finding the panel again; if the two
    // differed, each call would build another one.
    if (auto* p = form.findChild<TEffectPanel*>(QStringLiteral("EffectPanel"), Qt::FindDirectChildrenOnly)) return *p;
    auto* p = new TEffectPanel(form);
    p->Build();
    return *p;
}

TEffectPanel::TEffectPanel(TForm1& form) : QObject(&form), F(form) { setObjectName(QStringLiteral("EffectPanel")); }

void TEffectPanel::Build() {
    // Without a parameter area nothing is built, so several later methods test their widgets for
    // null.
    if (!F.ParamsRect) return;
    BuildHeaderIcons();
    BuildSideWindows();
    BuildSwitches();
    InstallPaletteTransferHooks();
    F.ParamsRect->installEventFilter(this);
    LayoutParamIcons();
    UpdateParamHistoryIcons();
}

bool TEffectPanel::eventFilter(QObject* obj, QEvent* ev) {
    // The event is passed on after these updates, so the area still paints itself.
    if (obj == F.ParamsRect && (ev->type() == QEvent::Paint || ev->type() == QEvent::Resize)) {
        LayoutParamIcons();
        UpdateParamHistoryIcons();
        UpdateSideWindows();
    } else if (ev->type() == QEvent::Enter || ev->type() == QEvent::MouseMove) {
        if (obj == F.ParamsLabel) ParamsLabelMouseMove();
        // Moving over an icon counts like moving over the label. The event goes on to the button,
        // which keeps its own hover handling.
        for (QToolButton* b : HeaderIcons)
            if (obj == b) ParamsLabelMouseMove();
    } else if (obj == PaletteRefBox && ev->type() == QEvent::Paint) {
        // The box is a plain widget whose whole content is drawn here; returning true keeps its
        // own paint handler from running.
        PaintPaletteRefBox(PaletteRefBox);
        return true;
    } else if (obj == PaletteRefBox && ev->type() == QEvent::MouseButtonRelease) {
        SelectPaletteRefButtonClick();
        return true;
    } else if (obj == ContourColorWindow && (ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::MouseMove ||
                                             ev->type() == QEvent::MouseButtonRelease)) {
        auto* me = static_cast<QMouseEvent*>(ev);
        if (ev->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            FIsDraggingContourWindow = true;
            FContourWindowLastPos = me->globalPosition().toPoint();
            // The grab keeps the moves coming when the pointer gets ahead of the window and leaves
            // it. It has to be released on the button release below.
            ContourColorWindow->grabMouse();
            ContourColorWindow->setWindowOpacity(0.75);
            return true;
        }
        if (ev->type() == QEvent::MouseMove && FIsDraggingContourWindow) {
            // Global positions are used because the window moves under the pointer and would shift
            // local ones. From (500, 300) to (510, 295) the window moves by (10, -5).
            const QPoint now = me->globalPosition().toPoint();
            ContourColorWindow->move(ContourColorWindow->pos() + (now - FContourWindowLastPos));
            FContourWindowLastPos = now;
            return true;
        }
        if (ev->type() == QEvent::MouseButtonRelease && FIsDraggingContourWindow) {
            FIsDraggingContourWindow = false;
            ContourColorWindow->releaseMouse();
            ContourColorWindow->setWindowOpacity(1);
            return true;
        }
    }
    return QObject::eventFilter(obj, ev);
}

// ---------------------------------------------------------------- header icons and history

void TEffectPanel::BuildHeaderIcons() {
    const char* const hints[4] = {"Undo parameter change", "Redo parameter change", "Load parameter file",
                                  "Save parameter file"};
    const char* const names[4] = {"SkSvgParamUndo", "SkSvgParamRedo", "SkSvg44", "SkSvg45"};
    // The index is the icon's role: 0 undo, 1 redo, 2 load, 3 save. HeaderIcon, the connections
    // below and UpdateParamHistoryIcons rely on the same order.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(F.ParamsRect);
        b->setObjectName(QString::fromLatin1(names[i]));
        b->setIconSize(QSize(18, 18));
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        SetThemeFixed(b);  // the icons take their colours from UpdateParamHistoryIcons
        b->setToolTip(UiText(hints[i]));
        b->setAutoRaise(true);
        b->setFixedSize(20, 20);
        b->setCursor(Qt::PointingHandCursor);
        // A child widget has no opacity of its own, so each button gets an effect that the fade
        // can animate. The button owns it.
        iconOpacity_[size_t(i)] = new TOpacityEffect(b);
        iconOpacity_[size_t(i)]->setOpacity(1);
        b->setGraphicsEffect(iconOpacity_[size_t(i)]);
        b->installEventFilter(this);
        HeaderIcons[size_t(i)] = b;
    }
    // Without tracking, the label would report moves only while a mouse button is held.
    F.ParamsLabel->setMouseTracking(true);
    F.ParamsLabel->installEventFilter(this);
    // The step is looked up at the moment of the click. If there is none the index is -1, which
    // ApplyParamHistory ignores.
    connect(HeaderIcons[0], &QToolButton::clicked, this, [this] { ApplyParamHistory(FindParamHistStep(-1)); });
    connect(HeaderIcons[1], &QToolButton::clicked, this, [this] { ApplyParamHistory(FindParamHistStep(+1)); });
    connect(HeaderIcons[2], &QToolButton::clicked, this, &TEffectPanel::LoadIconClick);
    connect(HeaderIcons[3], &QToolButton::clicked, this, &TEffectPanel::SaveIconClick);
}

void TEffectPanel::SetIconOpacity(double opacity) {
    // Fades are stopped first, or a running one would overwrite the new opacity at its next step.
    for (QAbstractAnimation* a : iconFade_)
        if (a) a->stop();
    for (QGraphicsOpacityEffect* e : iconOpacity_)
        if (e) e->setOpacity(opacity);
}

void TEffectPanel::ParamsLabelMouseMove() {
    // Two calls of HeaderFadeTick have to pass without another move, 2 to 1 to 0, before the icons
    // begin to fade.
    FParamIconsFadeCountdown = 2;
    for (QAbstractAnimation* a : iconFade_)
        if (a) a->stop();
    for (QToolButton* b : HeaderIcons)
        if (b) b->setVisible(true);
    for (QGraphicsOpacityEffect* e : iconOpacity_)
        if (e && e->opacity() < 1) e->setOpacity(1);
    UpdateParamHistoryIcons();
}

void TEffectPanel::HeaderFadeTick() {
    // Zero means that no fade is waiting, so idle ticks neither start one nor restart one already
    // running.
    if (FParamIconsFadeCountdown <= 0) return;
    if (--FParamIconsFadeCountdown == 0) StartHeaderIconFade();
}

void TEffectPanel::StartHeaderIconFade() {
    for (size_t i = 0; i < iconOpacity_.size(); ++i) {
        if (!iconOpacity_[i]) continue;
        // The animation is built once per icon and reused: 3 s of waiting, then 3 s from full
        // opacity down to 0.3.
        if (!iconFade_[i]) {
            auto* group = new QSequentialAnimationGroup(this);
            group->addPause(3000);
            auto* fade = new QPropertyAnimation(iconOpacity_[i], "opacity", group);
            fade->setStartValue(1.0);
            fade->setEndValue(0.3);
            fade->setDuration(3000);
            group->addAnimation(fade);
            connect(group, &QAbstractAnimation::finished, iconOpacity_[i], [e = iconOpacity_[i]] { e->setOpacity(0.3); });
            iconFade_[i] = group;
        }
        // start has no effect on a running animation; stopping it first makes it begin again with
        // the pause.
        iconFade_[i]->stop();
        iconFade_[i]->start();
    }
}

void TEffectPanel::DimHeaderIcons() { SetIconOpacity(0.3); }

double TEffectPanel::IconOpacity(int i) const { return iconOpacity_[size_t(i)] ? iconOpacity_[size_t(i)]->opacity() : 1; }

void TEffectPanel::LayoutParamIcons() {
    if (!HeaderIcons[0] || !F.ParamsLabel) return;
    // The label's place and font join the key: the layout and the style sheet settle them after creation.
    const QRect g = F.ParamsLabel->geometry();
    const QString key = F.ParamsLabel->text() + QStringLiteral("|") + QString::number(F.ParamsLabel->font().pointSizeF()) +
                        QStringLiteral("|%1,%2,%3|").arg(g.x()).arg(g.y()).arg(g.height()) + F.ParamsLabel->font().key();
    // This runs on each paint of the parameter area. Moving and raising the icons can cause
    // another paint, so an unchanged key has to end it here.
    if (key == FParamIconsLaidOutFor) return;
    FParamIconsLaidOutFor = key;
    const int w = HeaderIcons[0]->width();
    const double x = F.ParamsLabel->x() + F.ParamsLabel->fontMetrics().horizontalAdvance(F.ParamsLabel->text());
    // Shares the room left up to x = 232 among four icons. A label ending at 112 with icons 20
    // wide gives (232 - 112 - 80) / 4 = 10, so they start at 122, 152, 182 and 212. A label ending
    // at 150 would leave 0.5; the minimum of 4 then lets the last icon reach 246.
    const double gap = std::clamp((232 - x - 4.0 * w) / 4, 4.0, 14.0);
    double left = x + gap;
    const int y = F.ParamsLabel->y() + (F.ParamsLabel->height() - HeaderIcons[0]->height()) / 2;
    for (QToolButton* b : HeaderIcons) {
        b->move(platform::RoundI(left), y);
        b->raise();
        left += w + gap;
    }
}

uint32_t TEffectPanel::DisabledIconColor(bool subtle) {
    if (IsLightMode()) return subtle ? 0xFF5F6B7A : 0xFF9AA7B8;
    return subtle ? 0xFFAAAAAA : 0xFF737F91;
}

// Splits the effect number into group and index: 406 gives 4 and 6. Values out of range are
// written too, 1205 giving group 12, so the result must be tested before g and i index anything.
bool TEffectPanel::CurrentParamSlot(int& g, int& i) const {
    const int sel = Work().SelectedEffectNumber;
    g = 0, i = 0;
    if (sel < 0) return false;
    g = sel / 100, i = sel % 100;
    return g <= 9 && i < kParamIndices;
}

void TEffectPanel::RecordParamHistory() {
    int g = 0, i = 0;
    // Calls made while ApplyParamHistory is setting the sliders are ignored; otherwise
    // half-applied values could be recorded as steps of their own.
    if (FParamHistApplying || !CurrentParamSlot(g, i)) return;
    FParamHist.H[g][i].Record(TParamHistoryEntry::Of(F.Params[g][i]));
    UpdateParamHistoryIcons();
}

int TEffectPanel::FindParamHistStep(int dir) {
    int g = 0, i = 0;
    if (!CurrentParamSlot(g, i)) return -1;
    return FParamHist.H[g][i].FindStep(dir);
}

void TEffectPanel::ApplyParamHistory(int index) {
    int g = 0, i = 0;
    if (!CurrentParamSlot(g, i)) return;
    TParamHistory& h = FParamHist.H[g][i];
    if (index < 0 || index >= int(h.Entries.size())) return;
    FParamHistApplying = true;
    // A copy, so that the loop does not depend on the list staying put while slider signals run
    // other code.
    const TParamHistoryEntry e = h.Entries[size_t(index)];
    // Parameters count from 1 to 5, the widget arrays from 0. The record, the slider and its label
    // are set together so that they agree.
    for (int k = 1; k <= 5; ++k) {
        F.Params[g][i].Value(k) = e.Value(k);
        F.TrackBars[size_t(k - 1)]->setValue(e.Value(k));
        F.ValueLabels[size_t(k - 1)]->setText(QString::number(e.Value(k)));
    }
    // Only the position moves; the entries on both sides stay in the list for further undo and
    // redo.
    h.Idx = index;
    FParamHistApplying = false;
    UpdateParamHistoryIcons();
    F.UpdatePreviewTimer->SetEnabled(true);
}

void TEffectPanel::UpdateParamHistoryIcons() {
    if (!HeaderIcons[0]) return;
    const QColor enabled = Argb(ThemeGrey(0xFFD5D5D5)), disabled = Argb(DisabledIconColor(false));
    for (int j = 0; j < 4; ++j) {
        QColor c = enabled;
        if (j == 0 && FindParamHistStep(-1) < 0) c = disabled;
        if (j == 1 && FindParamHistStep(+1) < 0) c = disabled;
        // The colour last drawn is kept as a property, and an icon is set only when it differs.
        // This runs on each paint, and setting an icon unconditionally would ask for another. A
        // new button has no such property and reads as 0, so its first icon is always drawn.
        if (HeaderIcons[size_t(j)]->property("iconColor").toUInt() == c.rgba()) continue;
        HeaderIcons[size_t(j)]->setProperty("iconColor", c.rgba());
        HeaderIcons[size_t(j)]->setIcon(HeaderIcon(j, c));
    }
}

// ---------------------------------------------------------------- parameter files

void TEffectPanel::SaveParameters(const QString& fileName) {
    const int sel = Work().SelectedEffectNumber;
    // The sliders of the selected effect are copied into its record first, so that the file holds
    // what the panel shows. Without a selection, or for an effect without a record, the records
    // are written as they are.
    if (sel >= 0 && HasParamRecord(sel))
        for (int k = 1; k <= 5; ++k) F.Params[sel / 100][sel % 100].Value(k) = F.SliderValue(k);
    WriteParameterFile(fileName, F.Params);
}

void TEffectPanel::LoadParameters(const QString& fileName) {
    TParamFileLoad r;
    // A false result leaves the panel as it is: no message, no new selection and no preview.
    if (!ApplyParameterFile(fileName, F.Params, &r)) return;
    if (r.Legacy) {
        F.ShowMessage(r.Conversion.Message);
        // A legacy file can name an effect. It is selected before the refresh, so that the sliders
        // below show the record of that effect and not of the previous one.
        if (r.Conversion.SelectedEffect >= 0) SelectEffectByNumber(r.Conversion.SelectedEffect);
    }
    RefreshPanelFromParams();
}

void TEffectPanel::RefreshPanelFromParams() {
    const int sel = Work().SelectedEffectNumber;
    if (sel < 0 || !HasParamRecord(sel)) return;
    const TParameters& r = F.Params[sel / 100][sel % 100];
    for (int k = 1; k <= 5; ++k) {
        F.ParamLabels[size_t(k - 1)]->setText(r.Name(k).isEmpty() ? QString() : UiText(r.Name(k)));
        QSlider* s = F.TrackBars[size_t(k - 1)];
        // A parameter without a name is not used by the effect: its label is cleared and its
        // slider disabled, but the value is still carried along.
        s->setEnabled(!r.Name(k).isEmpty());
        s->setValue(r.Value(k));
        // Read back from the slider and not from the record, so that the label agrees with the
        // slider if its range has clipped the value.
        F.ValueLabels[size_t(k - 1)]->setText(QString::number(F.SliderValue(k)));
    }
    F.SetupUILabelMarquee();
    F.UpdatePreviewTimer->SetEnabled(true);
}

void TEffectPanel::SelectEffectByNumber(int effectNumber) {
    const int group = effectNumber / 100;
    QListWidget* list = F.ListForGroup(group);
    // The last two digits are the row: 406 is row 6 of group 4. Numbers without a list or beyond
    // its end are ignored, so nothing changes for them.
    if (!list || effectNumber < 0 || effectNumber % 100 >= list->count()) return;
    // Selecting goes through the same handler as a click in the list; afterwards the chosen group
    // is opened and the others are closed.
    F.ListBoxItemClick(group, list->item(effectNumber % 100));
    for (int g = 1; g <= 6; ++g)
        if (F.Expanders[size_t(g - 1)]) F.Expanders[size_t(g - 1)]->SetIsExpanded(g == group);
}

namespace {
QString ParamFileFilter() {
    return UiText("Quillory parameters") + QStringLiteral(" (*.qly);;") + UiText("All files") + QStringLiteral(" (*)");
}
}  // namespace

void TEffectPanel::LoadIconClick() {
    DimHeaderIcons();
    const QString name = QFileDialog::getOpenFileName(&F, UiText("Load Parameters"), QString(), ParamFileFilter());
    if (name.isEmpty()) return;
    // A file error ends as a message here. The sliders are refreshed only after the file has been
    // applied, so an error while reading it skips that step.
    try {
        LoadParameters(name);
    } catch (const EParamFileError& e) {
        F.ShowMessage(UiText("Error loading parameters: ") + e.Message());
    }
}

void TEffectPanel::SaveIconClick() {
    DimHeaderIcons();
    // The dialog asks before an existing file is replaced.
    const QString name = QFileDialog::getSaveFileName(&F, UiText("Save Parameters"), QString(), ParamFileFilter());
    if (name.isEmpty()) return;
    try {
        SaveParameters(name);
        F.ShowMessage(UiText("Parameters saved successfully!"));
    } catch (const EParamFileError& e) {
        F.ShowMessage(UiText("Error saving parameters: ") + e.Message());
    }
}

// ---------------------------------------------------------------- side windows

void TEffectPanel::BuildSideWindows() {
    QWidget* panel = F.ParamsRect->parentWidget();
    auto* v = panel ? qobject_cast<QVBoxLayout*>(panel->layout()) : nullptr;
    if (!v) return;
    // The windows follow the parameter area in the order in which they are made, the position
    // advancing with each. If the area is not in the layout, indexOf gives -1 and they start at
    // the top.
    int at = v->indexOf(F.ParamsRect) + 1;
    auto makeWindow = [&](const char* name, int h, const char* style) {
        auto* w = new QFrame(panel);
        w->setObjectName(QString::fromLatin1(name));
        // The selector names the frame itself, so the background and rounding do not spread to the
        // widgets inside it.
        SetDesignStyleSheet(w, QStringLiteral("QFrame#%1 { %2 }").arg(QString::fromLatin1(name), QString::fromLatin1(style)));
        w->setFixedSize(225, h);
        w->hide();
        v->insertWidget(at++, w);
        return w;
    };
    auto makeButton = [](QFrame* w, const char* text) {
        auto* b = new QPushButton(UiText(text), w);
        b->setGeometry(12, 14, 201, 36);
        b->setCursor(Qt::PointingHandCursor);
        SetStyleName(b, QStringLiteral("mybuttonstyle"));
        return b;
    };
    LoadBrushesWindow = makeWindow("LoadBrushesWindow", 120, "background: #314158; border-radius: 15px;");
    F.FillBrushesWindow(LoadBrushesWindow);
    LoadLUTsWindow = makeWindow("LoadLUTsWindow", 64, kSideWindowStyle);
    SelectLUTButton = makeButton(LoadLUTsWindow, UiTextMark("Select LUT..."));
    connect(SelectLUTButton, &QPushButton::clicked, this, &TEffectPanel::ShowLUTSelector);
    LoadTruchetWindow = makeWindow("LoadTruchetWindow", 64, kSideWindowStyle);
    SelectTruchetButton = makeButton(LoadTruchetWindow, UiTextMark("Select tiles..."));
    connect(SelectTruchetButton, &QPushButton::clicked, this, &TEffectPanel::ShowTruchetSelector);
    LoadPaletteWindow = makeWindow("LoadPaletteWindow", 64, kSideWindowStyle);
    SelectPaletteRefButton = makeButton(LoadPaletteWindow, UiTextMark("Reference image..."));
    connect(SelectPaletteRefButton, &QPushButton::clicked, this, &TEffectPanel::SelectPaletteRefButtonClick);
    PaletteRefBox = new QWidget(LoadPaletteWindow);
    PaletteRefBox->setObjectName(QStringLiteral("PaletteRefBox"));
    // The box starts at y = 64, just below the visible end of a window 64 high.
    // LoadPaletteReference makes room for it once there is a picture to show.
    PaletteRefBox->setGeometry(12, 64, 198, 42);
    PaletteRefBox->setCursor(Qt::PointingHandCursor);
    PaletteRefBox->installEventFilter(this);
    PaletteRefBox->hide();
}

void TEffectPanel::UpdateSideWindows() {
    const int sel = Work().SelectedEffectNumber;
    // The effect maps to a single kind of window, so at most one of the four is visible. Hidden
    // ones take no room in the layout.
    const TSideWindow side = SideWindowFor(sel);
    if (LoadBrushesWindow) LoadBrushesWindow->setVisible(side == TSideWindow::Brushes);
    F.UpdateBrushButtons();
    if (LoadLUTsWindow) LoadLUTsWindow->setVisible(side == TSideWindow::LUTs);
    if (LoadTruchetWindow) LoadTruchetWindow->setVisible(side == TSideWindow::Truchet);
    if (LoadPaletteWindow) LoadPaletteWindow->setVisible(side == TSideWindow::PaletteRef);
    // Disabling the row disables the switch inside it, which then draws itself faded and ignores
    // clicks, while its on or off state is kept.
    if (EraseBdRow) EraseBdRow->setEnabled(EraseBackgroundEnabledFor(sel));
}

void TEffectPanel::InitEmbeddedLUTs() {
    TWorkState& w = Work();
    SelectEmbeddedLUT(w, QString(), false);
    // Without table data there is nothing new to show, so no preview is asked for.
    if (!w.FLUTData.isEmpty()) F.UpdatePreviewTimer->SetEnabled(true);
}

bool TEffectPanel::LoadEmbeddedLUT(const QString& name) {
    if (!SelectEmbeddedLUT(Work(), name, true)) return false;
    F.UpdatePreviewTimer->SetEnabled(true);
    return true;
}

void TEffectPanel::OnLUTApplied(const QString& name, const QByteArray& data, const QString& filePath) {
    SelectChosenLUT(Work(), name, data, filePath);
    F.UpdatePreviewTimer->SetEnabled(true);
}

// The table library in the overlay layer; it refuses itself while an effect runs.
void TEffectPanel::ShowLUTSelector() { F.ShowLUTLibrary(); }

// The tile-set gallery restarts the preview itself when the user takes a set.
void TEffectPanel::ShowTruchetSelector() { F.ShowTruchetGallery(); }

bool TEffectPanel::LoadPaletteReference(const QString& path) {
    // No preview is started here because the effect itself also calls this through its hook.
    // SelectPaletteRefButtonClick enables the timer on its own.
    if (!SelectPaletteReference(Work(), path)) return false;
    if (LoadPaletteWindow) {
        // 64 for the button part, 42 for the box and 10 below it.
        LoadPaletteWindow->setFixedHeight(116);
        PaletteRefBox->show();
        PaletteRefBox->update();
    }
    return true;
}

void TEffectPanel::SelectPaletteRefButtonClick() {
    if (F.IsEffectRunning()) return;
    // The dialog opens in the folder of the last reference picture, if there is one.
    const QString start = Work().FPaletteRefPath.isEmpty() ? QString() : QFileInfo(Work().FPaletteRefPath).absolutePath();
    const QString file = OpenPaletteFileFn(
        &F, UiText("Select image file"), start,
        UiText("Image files") + QStringLiteral(" (*.jpg *.jpeg *.png *.bmp *.webp);;") + UiText("All files") + QStringLiteral(" (*)"));
    if (file.isEmpty()) return;
    if (LoadPaletteReference(file))
        F.UpdatePreviewTimer->SetEnabled(true);
    else
        F.ShowMessage(UiText("Failed to load image: ") + file);
}

// Effect 406 loads its reference through the panel (so the reference box shows it) and the
// swatch strip repaints once a run has stored the reference palette.
void TEffectPanel::InstallPaletteTransferHooks() {
    // The hooks are stored outside the panel and can outlive it. Once it is gone the weak pointer
    // is null: loading reports failure and a swatch change does nothing.
    QPointer<TEffectPanel> self(this);
    TPaletteTransferHooks& h = PaletteTransferHooks();
    h.LoadPaletteReference = [self](const QString& path) { return self && self->LoadPaletteReference(path); };
    h.PaletteSwatchesChanged = [self] {
        if (self && !self->F.FDestroying && self->PaletteRefBox) self->PaletteRefBox->update();
    };
}

void TEffectPanel::ShowPaletteSwatches(const std::vector<uint32_t>& palette) {
    if (F.FDestroying) return;
    Work().FPaletteSwatches = palette;
    if (PaletteRefBox) PaletteRefBox->update();
}

void TEffectPanel::PaintPaletteRefBox(QWidget* box) {
    const TWorkState& w = Work();
    if (!w.FPaletteRefImage) return;
    QPainter p(box);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF r = box->rect();
    const double H = r.height();
    const QImage& img = w.FPaletteRefImage->qimage();
    // The largest centred square of the picture becomes the thumbnail: from 300 x 200 the 200 x
    // 200 part starting at x = 50 is taken.
    const int side = std::min(img.width(), img.height());
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r.left(), r.top(), H, H), 6, 6);
    p.save();
    p.setClipPath(clip);
    p.drawImage(QRectF(r.left(), r.top(), H, H), img,
                QRectF((img.width() - side) / 2, (img.height() - side) / 2, side, side));
    p.restore();
    const std::vector<uint32_t>& sw = w.FPaletteSwatches;
    if (sw.empty()) return;
    // The strip takes what is left beside the square thumbnail: in a box of 198 x 42 it starts at
    // 50 and is 148 wide.
    const QRectF strip(r.left() + H + 8, r.top(), r.width() - H - 8, H);
    QPainterPath sclip;
    sclip.addRoundedRect(strip, 6, 6);
    p.setClipPath(sclip);
    // With smoothed edges, thin lines would show between neighbouring colours. The extra 0.5 in
    // width below covers the fractional joints, five colours being 29.6 wide each.
    p.setRenderHint(QPainter::Antialiasing, false);
    const double c = strip.width() / double(sw.size());
    for (size_t i = 0; i < sw.size(); ++i)
        p.fillRect(QRectF(strip.left() + i * c, strip.top(), c + 0.5, H), Argb(0xFF000000 | sw[i]));
}

// ---------------------------------------------------------------- switches

void TEffectPanel::BuildSwitches() {
    auto addSwitch = [this](QWidget* row) {
        auto* lay = new QHBoxLayout(row);
        lay->setContentsMargins(0, 0, 0, 0);
        // The stretch pushes the switch to the right end of the row, clear of the caption on the
        // left.
        lay->addStretch(1);
        auto* s = new TOptionSwitch(row);
        lay->addWidget(s);
        row->setMinimumHeight(22);
        return s;
    };
    auto* pv = qobject_cast<QVBoxLayout*>(F.ParamsRect->layout());
    if (pv && F.Button1) {
        auto* row = new QLabel(UiText("Erase background"), F.ParamsRect);
        row->setObjectName(QStringLiteral("Label23"));
        EraseBdRow = row;
        // The row goes above the item that precedes Button1: with the button at index 6 it is
        // inserted at 5. The lower bound covers a button that comes first or is not in this
        // layout.
        pv->insertWidget(std::max(0, pv->indexOf(F.Button1) - 1), row);
        EraseBdSwitch = addSwitch(row);
        connect(EraseBdSwitch, &TOptionSwitch::clicked, this, &TEffectPanel::EraseBdSwitchClick);
        EraseBdSwitch->SetOn(Work().FEraseBdChecked);
    }
    if (F.OptionRows[0]) {
        ContourSwitch = addSwitch(F.OptionRows[0]);
        connect(ContourSwitch, &TOptionSwitch::clicked, this, &TEffectPanel::ContourSwitchClick);
        ContourSwitch->SetOn(Work().FDrawContourChecked);
    }
    if (F.OptionRows[1]) {
        PathsOnlySwitch = addSwitch(F.OptionRows[1]);
        connect(PathsOnlySwitch, &TOptionSwitch::clicked, this, &TEffectPanel::PathsOnlySwitchClick);
    }
    if (F.OptionRows[2]) {
        VectorStrokesSwitch = addSwitch(F.OptionRows[2]);
        connect(VectorStrokesSwitch, &TOptionSwitch::clicked, this, &TEffectPanel::VectorStrokesSwitchClick);
    }
    UpdatePathsOnlySwitchVisual();
    UpdateVectorStrokesSwitchVisual();
}

void TEffectPanel::RequestEffectPreview() {
    TWorkState& w = Work();
    if (!w.VAzImage || w.SelectedEffectNumber == -1) return;
    // The generation is raised before the timer is enabled, so the coming preview runs under the
    // new number.
    ++w.FPreviewGeneration;
    F.UpdatePreviewTimer->SetEnabled(true);
}

void TEffectPanel::SourceImageChanged() {
    TWorkState& w = Work();
    // Unlike RequestEffectPreview this does not ask for a selected effect, because the zoomed view
    // has to be redrawn for a new source in any case.
    if (!w.VAzSourceImage || !w.VAzImage) return;
    ++w.FPreviewGeneration;
    if (F.Image1) F.Image1->DrawZoomedPreview();
    F.UpdatePreviewTimer->SetEnabled(true);
}

void TEffectPanel::EraseBdSwitchClick() {
    TWorkState& w = Work();
    // The flag in the work state is what counts; the switch only mirrors it, so the flag is
    // changed first and then shown.
    w.FEraseBdChecked = !w.FEraseBdChecked;
    EraseBdSwitch->SetOn(w.FEraseBdChecked);
    RequestEffectPreview();
}

void TEffectPanel::ContourSwitchClick() {
    TWorkState& w = Work();
    w.FDrawContourChecked = !w.FDrawContourChecked;
    // The colour window opens and closes with the switch. Its own close button merely hides it and
    // leaves the contour on.
    if (w.FDrawContourChecked)
        ShowContourColorWindow();
    else
        HideContourColorWindow();
    ContourSwitch->SetOn(w.FDrawContourChecked);
    RequestEffectPreview();
}

void TEffectPanel::PathsOnlySwitchClick() {
    TWorkState& w = Work();
    w.FSvgPathsOnly = !w.FSvgPathsOnly;
    // Colour and width are taken over at each flip, before the preview is requested, so that the
    // preview finds them up to date.
    w.FSvgPathColor = ContourColor;
    w.FSvgPathWidth = ContourWidth;
    UpdatePathsOnlySwitchVisual();
    RequestEffectPreview();
}

void TEffectPanel::VectorStrokesSwitchClick() {
    TWorkState& w = Work();
    w.FPaletteKnifeVector = !w.FPaletteKnifeVector;
    UpdateVectorStrokesSwitchVisual();
    // If the last result can be shown in the other form, that happens at once. The preview is
    // requested either way, so a refused swap still leads to a new picture.
    SwapPaletteKnifeResult();
    RequestEffectPreview();
}

void TEffectPanel::NotePaletteKnifeResult(int effect, int p1, int p2, int p3, int p4, int p5) {
    TWorkState& w = Work();
    w.FPKEffect = effect;
    w.FPKResult = w.VAzImage;
    // The slider values are kept with the result, and SwapPaletteKnifeResult later passes the
    // current ones along for its check, so this has to be called with the values the run used.
    w.FPKParams = {p1, p2, p3, p4, p5};
    // A bare address, which does not keep the brushes alive.
    w.FPKBrushes = w.CustomBrushes309.get();
    // If the form last shown differs from what the switch asks for, the result is put into the
    // wanted form right away.
    if (w.FPaletteKnifeVector != PaletteKnifeShownVector) ShowPaletteKnifeForm();
}

bool TEffectPanel::ShowPaletteKnifeForm() {
    if (!PaletteKnifeFormHook) return false;
    TWorkState& w = Work();
    gfx::ImagePtr pic = PaletteKnifeFormHook(w.FPaletteKnifeVector);
    // Nothing has been changed up to here, so on failure the current picture and the remembered
    // form stay valid.
    if (!pic) return false;
    // The texture is applied before the picture is stored anywhere, so that the vector document,
    // the canvas and the remembered result all hold the same one.
    if (w.AddTextureChecked && w.StoredTextureBitmap)
        ApplyCustomTexture(pic, w.StoredTextureBitmap, platform::RoundI(w.StoredTextureStrength), w.StoredTextureScale);
    if (w.FPaletteKnifeVector && EffectServices().SetVectResultImage) EffectServices().SetVectResultImage(pic);
    w.VAzImage = pic;
    // The remembered result has to follow the shown picture; left on the old one, it would no
    // longer stand for what is on the canvas.
    w.FPKResult = pic;
    PaletteKnifeShownVector = w.FPaletteKnifeVector;
    return true;
}

bool TEffectPanel::SwapPaletteKnifeResult() {
    TWorkState& w = Work();
    const int sliders[5] = {F.SliderValue(1), F.SliderValue(2), F.SliderValue(3), F.SliderValue(4), F.SliderValue(5)};
    // The check has to come first, because ShowPaletteKnifeForm already replaces the current
    // picture. Only a completed swap becomes a history step.
    if (!CanSwapPaletteKnifeResult(w, sliders, F.IsBackgroundWorkRunning()) || !ShowPaletteKnifeForm()) return false;
    if (F.FHistory) F.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    F.RedrawCanvas();
    return true;
}

void TEffectPanel::UpdatePathsOnlySwitchVisual() {
    if (PathsOnlySwitch) PathsOnlySwitch->SetOn(Work().FSvgPathsOnly);
}

void TEffectPanel::UpdateVectorStrokesSwitchVisual() {
    if (VectorStrokesSwitch) VectorStrokesSwitch->SetOn(Work().FPaletteKnifeVector);
}

// ---------------------------------------------------------------- contour colour window

void TEffectPanel::BuildContourWindow() {
    ContourColorWindow = new QFrame(&F);
    ContourColorWindow->setObjectName(QStringLiteral("ContourColorWindow"));
    SetDesignStyleSheet(ContourColorWindow,
                        QStringLiteral("QFrame#ContourColorWindow { background: #2D3B51; border-radius: 15px; }"));
    ContourColorWindow->setCursor(Qt::SizeAllCursor);
    ContourColorWindow->installEventFilter(this);
    auto* v = new QVBoxLayout(ContourColorWindow);
    // The top 40 px stay free of the colour panel: they hold the close button, which ends at y =
    // 34, and leave a strip by which the window can be dragged.
    v->setContentsMargins(12, 40, 12, 12);
    ContourColorPanel = new QColorDialog(ContourColorWindow);
    // As a plain widget the dialog sits inside the frame instead of opening as a window of its
    // own. A native dialog could not be embedded, and no buttons are needed since each change acts
    // at once.
    ContourColorPanel->setWindowFlags(Qt::Widget);
    ContourColorPanel->setOptions(QColorDialog::NoButtons | QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
    // Set explicitly, or the panel would inherit the move cursor of the frame around it.
    ContourColorPanel->setCursor(Qt::ArrowCursor);
    v->addWidget(ContourColorPanel);
    connect(ContourColorPanel, &QColorDialog::currentColorChanged, this, &TEffectPanel::ContourColorChanged);
    auto* close = new QPushButton(QStringLiteral("\u2715"), ContourColorWindow);
    close->setObjectName(QStringLiteral("FContourCloseRect"));
    close->setFixedSize(26, 26);
    close->setCursor(Qt::PointingHandCursor);
    close->setFlat(true);
    // The hover look is the same in both themes: written as a name, which the recolouring leaves.
    SetDesignStyleSheet(close, QStringLiteral("QPushButton { border: none; border-radius: 6px; color: #FFFFFF; }"
                                              "QPushButton:hover { background: red; color: white; }"));
    connect(close, &QPushButton::clicked, this, &TEffectPanel::HideContourColorWindow);
    // The frame has to take its final size first, because the close button is placed from its
    // right edge.
    ContourColorWindow->adjustSize();
    close->move(ContourColorWindow->width() - 26 - 8, 8);
    FContourColorTimer = new TTimer(this, 120, false);
    // While the window is open the timer reads the colour every 120 ms in addition to the dialog's
    // own signal; both end in the same method.
    FContourColorTimer->OnTimer = [this] { ContourColorChanged(); };
    ContourColorWindow->hide();
}

void TEffectPanel::ShowContourColorWindow() {
    if (!ContourColorWindow) BuildContourWindow();
    {
        // Loading the stored colour is not a choice by the user, so the dialog must not report it
        // as a change.
        const QSignalBlocker block(ContourColorPanel);
        ContourColorPanel->setCurrentColor(Argb(Work().FContourColor));
    }
    PositionContourColorWindowNearSwitch();
    ContourColorWindow->show();
    ContourColorWindow->raise();
    FContourColorTimer->SetEnabled(true);
}

void TEffectPanel::HideContourColorWindow() {
    if (!ContourColorWindow) return;
    // The polling runs only while the window is shown; ShowContourColorWindow turns it on again.
    FContourColorTimer->SetEnabled(false);
    ContourColorWindow->hide();
}

bool TEffectPanel::ContourColorWindowVisible() const { return ContourColorWindow && ContourColorWindow->isVisible(); }

void TEffectPanel::PositionContourColorWindowNearSwitch() {
    QWidget* right = F.ParamsRect->parentWidget();
    const int rightLeft = right ? right->mapTo(FormStage(F), QPoint(0, 0)).x() : F.width();
    // The window stands 12 px left of the right-hand column: with the column at 1000 and a width
    // of 560 it goes to 428. It stays at least 8 px from the left edge.
    const int x = std::max(8, rightLeft - 12 - ContourColorWindow->width());
    int y = 8;
    if (F.OptionRows[0]) y = std::max(8, F.OptionRows[0]->mapTo(FormStage(F), QPoint(0, 0)).y() - 20);
    // A window that would reach below the form is moved up. With a form 800 high, a window of 500
    // and y = 380, the bottom would be at 880, so y becomes 292.
    if (y + ContourColorWindow->height() > F.height() - 8) y = F.height() - ContourColorWindow->height() - 8;
    ContourColorWindow->move(x, y);
}

uint32_t TEffectPanel::ReadContourPanelColor() const {
    // Before the colour panel has been built, the stored colour stands in for it.
    const QColor c = ContourColorPanel ? ContourColorPanel->currentColor() : Argb(Work().FContourColor);
    // Alpha goes into the top byte and the colour into the lower three: opaque red gives
    // 0xFFFF0000.
    return (uint32_t(platform::RoundI(c.alphaF() * 255)) << 24) | (ToArgb(c) & 0x00FFFFFF);
}

void TEffectPanel::ContourColorChanged() {
    if (!ContourColorWindowVisible()) return;
    const uint32_t c = ReadContourPanelColor();
    // Without this test the timer would request a new preview every 120 ms even with the colour
    // untouched.
    if (c == Work().FContourColor) return;
    Work().FContourColor = c;
    RequestEffectPreview();
}
