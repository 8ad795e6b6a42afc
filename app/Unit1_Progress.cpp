// The progress bar of the program bar and the preview percentage.
#include "app/Unit1.h"
#include "app/U_PreviewPanel.h"
#include "app/U_ScriptEditor.h"
#include "core/U_WorkState.h"
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVariantAnimation>

namespace {
// Shows progress as a bar that grows in width with a percent label at its right end, both moved by
// short animations. Calls from another thread are queued to the window's own thread, and while a
// script runs the value goes to the script editor instead of the bar. Values from 0 to 100 move
// the bar; a value outside that range stops the animations and puts the bar back to its hidden,
// empty state. ProgressBarTag holds the last value handled, so a repeated value changes nothing.
constexpr int kBarMoveMs = 200, kLabelFadeMs = 1300;

// The owner is both the parent and the connection's context, so the animation goes with it and
// apply is not called after the owner is destroyed.
QVariantAnimation* MakeAnimation(QObject* owner, std::function<void(double)> apply) {
    auto* a = new QVariantAnimation(owner);
    a->setEasingCurve(QEasingCurve::Linear);
    QObject::connect(a, &QVariantAnimation::valueChanged, owner, [apply](const QVariant& v) { apply(v.toDouble()); });
    return a;
}

// The stop lets a move under way be replaced; callers that pass the present position as from get
// no jump.
void Run(QVariantAnimation* a, double from, double to, int ms) {
    a->stop();
    a->setStartValue(from);
    a->setEndValue(to);
    a->setDuration(ms);
    a->start();
}
}  // namespace

void TForm1::UpdateProgressBar(int value) {
    if (QThread::currentThread() != thread()) {
        QPointer<TForm1> self(this);
        QMetaObject::invokeMethod(this, [self, value] { if (self) self->UpdateProgressBar(value); }, Qt::QueuedConnection);
        return;
    }
    TWorkState& w = Work();
    if (w.FScriptRunning) {
        // The script editor shows its own step progress; the running effect's share moves it on.
        if (value >= 0 && value <= 100)
            if (TFormScriptEditor* ed = ScriptEditor(); ed && ed->isVisible()) ed->UpdateStepFraction(float(value));
        return;
    }
    if (!FBarAnim) {
        FBarAnim = MakeAnimation(this, [this](double v) { ProgressBarRect->resize(int(v), ProgressBarRect->height()); });
        FLabelMoveAnim = MakeAnimation(this, [this](double v) { ProgressLabel->move(int(v), ProgressLabel->y()); });
        FLabelFadeAnim = MakeAnimation(this, [this](double v) { FLabelOpacity->setOpacity(v); });
    }
    if (value < 0 || value > 100) {
        FBarAnim->stop();
        FLabelMoveAnim->stop();
        FLabelFadeAnim->stop();
        ProgressBarRect->hide();
        ProgressBarRect->resize(0, ProgressBarRect->height());
        ProgressBarTag = -1;
        ProgressTargetWidth = 0;
        ProgressLabel->hide();
        FLabelOpacity->setOpacity(1.0);
        ProgressLabel->setText(QString());
        ShowPauseButton(false);
        // The running-effect guard belongs to the runner: a stale preview's 101 must not release it.
        return;
    }
    // Without this a repeated value would restart the 200 ms move from wherever the bar stands.
    if (value == ProgressBarTag) return;
    ProgressBarTag = value;
    if (ProgressBarRect->isHidden()) {
        ProgressBarRect->resize(0, ProgressBarRect->height());
        ProgressBarRect->show();
    }
    // This must come before the width is worked out, because a shown pause button shortens the
    // room for the bar.
    ShowPauseButton(w.FCurrentEffectNumber != -1 && !w.FBatchRunning && !w.FManualBrushFrame);

    QWidget* parent = ProgressBarRect->parentWidget();
    double target;
    // With the button at x 508 and the bar at x 0, a value of 50 gives (508 - 8 - 0) * 50 / 100 =
    // 250 pixels.
    if (!PauseRect->isHidden())
        target = double(PauseRect->x() - 8 - ProgressBarRect->x()) * value / 100.0;
    else
        target = double((parent ? parent->width() : width()) - 170) * value / 100.0;
    if (target < 0) target = 0;
    ProgressTargetWidth = target;

    if (target >= 50) {
        ProgressLabel->setText(QString::number(value) + QStringLiteral("%"));
        ProgressLabel->move(ProgressLabel->x(),
                            ProgressBarRect->y() + (ProgressBarRect->height() - ProgressLabel->height()) / 2);
        if (ProgressLabel->isHidden()) {
            // A label that was hidden starts at the bar's present end, so it slides along with the
            // bar while it fades in.
            ProgressLabel->move(ProgressBarRect->x() + ProgressBarRect->width() - ProgressLabel->width(), ProgressLabel->y());
            FLabelOpacity->setOpacity(0.0);
            ProgressLabel->show();
            ProgressLabel->raise();
            Run(FLabelFadeAnim, 0.0, 1.0, kLabelFadeMs);
        }
        Run(FLabelMoveAnim, ProgressLabel->x(), ProgressBarRect->x() + target - ProgressLabel->width(), kBarMoveMs);
    } else {
        FLabelMoveAnim->stop();
        ProgressLabel->hide();
    }
    Run(FBarAnim, ProgressBarRect->width(), target, kBarMoveMs);
}

void TForm1::HidePreviewPercent() {
    Work().ProgressPercent = 0;
    PreviewPC->hide();
    Image1->update();
}
