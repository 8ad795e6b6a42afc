#pragma once
// An interface zoom below 100 %: the main window's content is shown in a graphics view scaled by
// the zoom (Qt's own scale factor cannot go below 1, see chrome::ScaleFactorForZoom). Everything the
// window holds moves onto a stage, a window of its own that is never shown on screen and stays a
// QObject child of the main window, so look-ups and the main window's style sheet reach it; widgets
// given the main window as parent later move onto the stage too. The view passes input on at the
// zoom, and windows opened from the stage (menus, dialogs) show inside the view, scaled too. Only
// the edge grips stay on the main window itself.
// The program's other windows are staged the same way when they are first shown (StageWindowsAt):
// their widgets and layout move onto a stage shown in a view that fills the window, and the
// window takes the stage's size at the zoom.
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsView>

class QGraphicsProxyWidget;
class QMainWindow;

class TZoomView : public QGraphicsView {
public:
    // Moves the form's widgets onto the stage and shows it; zoom below 1. The form is the main
    // window or any other top-level window.
    TZoomView(QWidget& form, double zoom);
    // The view of a form, or none (the form runs without one).
    static TZoomView* Of(const QWidget& form);

    QWidget* Stage() const { return stage_; }
    // The form's central widget, which fills the stage.
    QWidget* Content() const { return content_; }
    double Zoom() const { return zoom_; }
    // Sizes the stage to the view: the view's size divided by the zoom.
    void Fit();
    // A window other than the main one takes the stage's size (and its limits) at the zoom.
    void FitWindowToStage();

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void MoveOntoStage(QWidget* w);
    void KeepInside(QGraphicsProxyWidget* popup);

    QWidget& form_;
    QWidget* stage_;
    QWidget* content_;
    QGraphicsProxyWidget* proxy_;
    double zoom_;
    bool resending_ = false;
};

// A widget on the stage with this property true paints over all that lies below it, so the
// effects the view draws last leave it alone.
inline constexpr char kZoomCoversBelow[] = "zoomCoversBelow";

// A window with this property true is never staged (the full-screen ones).
inline constexpr char kZoomUnstaged[] = "zoomUnstaged";

// Whether a form shown at a zoom below 100 % takes the view (tests written for 100 % turn it off).
bool ZoomViewEnabled();
void SetZoomViewEnabledForTesting(bool enabled);

// From now on every top-level window of the program first shown gets a view at the zoom (below
// 1), but for the main window (its own), popups and tool tips, windows Qt already shows inside a
// view, windows that only paint themselves, and those marked kZoomUnstaged.
void StageWindowsAt(double zoom);
// The zoom separate windows are shown at: that of StageWindowsAt while it holds, else 1.
double WindowsZoom();

// Where the form's own widgets live: the stage while the form has a view, else the form. Map to it
// (not to the form) to place a widget given the form as parent.
QWidget* FormStage(QWidget& form);
// The zoom the stage is shown at (1 without a view).
double FormViewZoom(const QWidget& form);
// The widget under a point of the screen, looking through the view.
QWidget* WidgetAtGlobal(QPoint globalPos);
// The window a widget shows in: the main window for the stage and what it holds.
QWidget* ShownWindowOf(QWidget* w);
// The focused control: QApplication::focusWidget(), looking through the view (where Qt's focus
// widget is the view and the control has the focus on the stage).
QWidget* FocusedWidget();
// Whether w is a zoom view or its viewport: under a view every key comes there first, as Qt's
// focus widget, and then goes on to the control focused on the stage.
bool IsZoomView(const QWidget* w);
// Whether w lies on a zoom view's stage.
bool OnZoomStage(QWidget* w);

// Graphics effects that also draw in the view: Qt's own draw a widget's picture in device pixels
// at the size the widget has unscaled, and clip it there, so in a scaled view they draw nothing.
// Unscaled they are Qt's own.
// Under a zoom view a fully opaque opacity effect is switched off, so its widget paints in its
// place among its siblings (a scaled effect draws only after the whole stage, over them).
class TOpacityEffect : public QGraphicsOpacityEffect {
public:
    explicit TOpacityEffect(QObject* parent = nullptr);

protected:
    void draw(QPainter* painter) override;
};

// Qt's own shadow, on top of the stage under a zoom view.
class TDropShadowEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

protected:
    void draw(QPainter* painter) override;
};
