// The main window as the effect engine's user-interface side.
#include "app/Unit1.h"
#include "app/U_PreviewPanel.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "core/ImageHistory.h"
#include "core/U_EffectHost.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "gfx/Sampling.h"
#include <QLabel>
#include <QPainter>

namespace {

// Lets the effect engine drive the main window through the IEffectHost interface. Plain requests
// are passed straight to the form, while the preview calls build a bitmap for Image1 and set the
// percentage label. InstallEffectHost creates the object and registers it, and RemoveEffectHost
// undoes both. The object holds a reference to the form and must not outlive it.
class TForm1Host final : public IEffectHost {
public:
    explicit TForm1Host(TForm1& form) : f_(form) {}

    void ShowMessage(const QString& text) override { f_.ShowMessage(text); }
    void UpdateProgressBar(int percent) override { f_.UpdateProgressBar(percent); }
    void HidePreviewPercent() override { f_.HidePreviewPercent(); }
    void RedrawCanvas() override { f_.RedrawCanvas(); }
    void SaveToHistory(const gfx::ImagePtr& display, const gfx::ImagePtr& source) override {
        if (f_.FHistory) f_.FHistory->Save(display, source);
    }
    // Without a panel the default QSize is returned, whose sides are -1, so a caller has to expect
    // sizes that are not positive.
    QSize PreviewViewSize() override { return f_.Image1 ? f_.Image1->size() : QSize(); }

    // The picture is composed in a new raster and handed over at the end, so bad input or a failed
    // allocation leaves the previous preview in place.
    void ShowPreviewResult(const gfx::ImagePtr& result, int displayW, int displayH) override {
        if (!result || displayW <= 0 || displayH <= 0) return;
        QImage bmp = gfx::NewRaster(displayW, displayH);
        if (bmp.isNull()) return;
        // The panel's own colour in either theme shows through a transparent result.
        bmp.fill(QColor::fromRgba(ThemeColor(0xFF111827)));
        QPainter p(&bmp);
        if (result->width() == displayW && result->height() == displayH) {
            p.drawImage(0, 0, result->qimage());
        } else {
            // A zoomed preview is resampled as the panel's source region is (cubic, B = C = 1/3).
            QImage scaled = gfx::NewRaster(displayW, displayH);
            if (!scaled.isNull()) {
                scaled.fill(Qt::transparent);
                gfx::ResampleRect(*result, QRectF(0, 0, result->width(), result->height()), QRectF(0, 0, displayW, displayH),
                                  scaled.rect(), scaled.bits(), size_t(scaled.bytesPerLine()),
                                  gfx::SamplingOptions::Mitchell());
                p.drawImage(0, 0, scaled);
            }
        }
        // The painter has to let go of the bitmap before it is moved away.
        p.end();
        f_.Image1->Bitmap = std::move(bmp);
        f_.Image1->update();
    }

    void ShowPreviewFeedback(const gfx::ImagePtr& picture, int percent) override {
        // A deep copy, so the panel's bitmap shares no pixels with the picture passed in.
        if (picture) f_.Image1->Bitmap = picture->qimage().copy();
        ShowPreviewPercent(percent);
    }

    void ShowPreviewPercent(int percent) override {
        f_.PreviewPC->setText(QString::number(percent) + QStringLiteral("%"));
        f_.PreviewPC->adjustSize();
        // The label shows for 1 to 100; with 0 or 101 the text is set but hidden.
        f_.PreviewPC->setVisible(percent > 0 && percent <= 100);
        f_.Image1->update();
    }

    void SetPreviewTimerEnabled(bool enabled) override { f_.UpdatePreviewTimer->SetEnabled(enabled); }
    void RestartPreviewTimer() override {
        f_.UpdatePreviewTimer->SetEnabled(false);
        f_.UpdatePreviewTimer->SetEnabled(true);
    }
    void CloseMainWindow() override { f_.close(); }
    void EffectFailed(const QString& why) override { f_.EffectFailed(why); }
    bool IsBackgroundWorkRunning() override { return f_.IsBackgroundWorkRunning(); }
    bool IsDestroying() override { return f_.FDestroying; }
    QString Translate(const QString& english) override { return UiText(english); }

private:
    TForm1& f_;
};

}  // namespace

void TForm1::InstallEffectHost() {
    // FHost keeps the ownership; the engine is given only a bare pointer.
    FHost = std::make_unique<TForm1Host>(*this);
    SetEffectHost(FHost.get());
}

void TForm1::RemoveEffectHost() {
    // Unregistered first, so that the engine does not hold a pointer to a destroyed host.
    SetEffectHost(nullptr);
    FHost.reset();
}

void TForm1::EffectFailed(const QString& why) {
    const TWorkState& w = Work();
    if (w.FBatchRunning || FDestroying) return;
    ShowMessage(UiText("The effect could not be completed.") + QStringLiteral("\n(") + why + QStringLiteral(")"));
}
