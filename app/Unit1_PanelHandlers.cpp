/*
 * Attaches behaviour to widgets that their panels have already built, through signal connections
 * and two small event filters. Each filter is a child of the widget it watches, so it goes away
 * with that widget and needs no other owner. The preview zoom lives in the shared work state: the
 * click handler changes it there, and the label text is worked out from it again on each click or
 * pointer entry.
 */
#include "app/Unit1_PanelHandlers.h"
#include "app/U_Canvas.h"
#include "app/U_PreviewPanel.h"
#include "app/Unit1.h"
#include "core/U_WorkState.h"
#include "platform/Numeric.h"
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

class TWidthOnHover : public QObject {
public:
    using QObject::QObject;
    // Returning false lets the widget still handle its own enter and leave events; only the width
    // is changed on the way.
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (auto* w = qobject_cast<QWidget*>(obj)) {
            if (e->type() == QEvent::Enter) w->setFixedWidth(200);
            if (e->type() == QEvent::Leave) w->setFixedWidth(130);
        }
        return false;
    }
};

class TClickFilter : public QObject {
public:
    TClickFilter(QObject* parent, std::function<void()> click, std::function<void()> enter)
        : QObject(parent), click_(std::move(click)), enter_(std::move(enter)) {}
    // A left release is consumed after the click callback, while entering the widget only triggers
    // its callback and passes on.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            click_();
            return true;
        }
        if (e->type() == QEvent::Enter) enter_();
        return false;
    }

private:
    std::function<void()> click_, enter_;
};

// Rounds the factor to whole percent, so 0.333 shows as "33%".
void ShowZoomPercent(TPreviewImage& preview) {
    preview.Label22->setText(QString::number(platform::RoundI(double(Work().FPreviewZoomFactor) * 100)) +
                             QStringLiteral("%"));
}

}  // namespace

void cbScaleModeChange(QComboBox* mode, QWidget* dpi, const std::function<void()>& updatePreview) {
    dpi->setEnabled(mode->currentIndex() == 2);
    if (updatePreview) updatePreview();
}

void WirePrintPanelHandlers(QComboBox* printers, QComboBox* mode, QWidget* dpi, std::function<void()> updatePreview) {
    printers->setObjectName(QStringLiteral("cbPrinters"));
    mode->setObjectName(QStringLiteral("cbScaleMode"));
    dpi->setObjectName(QStringLiteral("nbImageDPI"));
    printers->setFixedWidth(130);
    printers->installEventFilter(new TWidthOnHover(printers));
    // Set once by hand, because the connection below reports only later changes of the item.
    dpi->setEnabled(mode->currentIndex() == 2);
    QObject::connect(mode, &QComboBox::currentIndexChanged, mode,
                     [mode, dpi, updatePreview] { cbScaleModeChange(mode, dpi, updatePreview); });
}

void CheckBox1Change(TForm1& f, bool checked) {
    if (!f.SkPaintBox1) return;
    // Without a picture the split view stays off even when the box is checked.
    f.SkPaintBox1->SetSplitView(checked && Work().VAzImage);
    if (checked) f.SkPaintBox1->Controller().UpdateDivider();
    f.RedrawCanvas();
    // Handles pending events before returning, so other queued handlers can run inside this call.
    QApplication::processEvents();
}

void Label22Click(TPreviewImage& preview) {
    Work().FPreviewZoomFactor = 1.0f;
    preview.DrawZoomedPreview();
    // Restarted even at zoom 1: the click asks for a fresh preview of the region.
    preview.PreviewDebounceTimer->SetEnabled(false);
    preview.PreviewDebounceTimer->SetEnabled(true);
    ShowZoomPercent(preview);
}

// The property marks a label already wired, so a repeated call does not stack a second filter. The
// callbacks hold preview by reference, so it must outlive the label's events.
void WirePreviewZoomLabel(TPreviewImage& preview) {
    if (preview.Label22->property("ql_zoom_click").toBool()) return;
    preview.Label22->setProperty("ql_zoom_click", true);
    preview.Label22->setCursor(Qt::PointingHandCursor);
    preview.Label22->installEventFilter(
        new TClickFilter(preview.Label22, [&preview] { Label22Click(preview); }, [&preview] { ShowZoomPercent(preview); }));
}
