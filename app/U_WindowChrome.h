#pragma once
// The main window's own frame: it has no system frame, so the program bar moves it, edge strips
// and corner grips resize it (both through the window manager when it can: startSystemMove and
// startSystemResize), and three window buttons minimise, maximise or restore and close it. The
// maximised flag of the window follows the window manager's state. A 500 ms check follows
// moves to another monitor and scale changes.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <array>

class QToolButton;
class QWidget;
class TForm1;
class TTimer;

class TWindowChrome : public QObject {
    Q_OBJECT
public:
    explicit TWindowChrome(TForm1& form);

    static TWindowChrome* Of(const TForm1& form);

    // Places the window buttons, the theme switch, the edge strips and the corner grips.
    void Layout();
    // Maximise or restore (the bar's double-click, the maximise button).
    void ToggleMaximised();
    void Minimise();
    // The 500 ms check: monitor and scale changes.
    void MonitorCheck();
    // Colours of the window buttons for the current theme.
    void UpdateIcons();

    // The grip of a tag (1..8: top, bottom, left, right, then the corners TL, TR, BL, BR).
    QWidget* Grip(int tag) const { return grips_[size_t(tag - 1)]; }
    QToolButton* CloseButton() const { return close_; }
    QToolButton* MaxButton() const { return max_; }
    QToolButton* MinButton() const { return min_; }
    // Whether the last drag went through the window manager (false: the window moved itself).
    bool LastDragBySystem() const { return lastBySystem_; }

    // Grip handlers (public for the grips).
    void GripPress(int tag, QPoint globalPos);
    void GripMove(QPoint globalPos);
    void GripRelease(QPoint globalPos);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void StateChanged();
    void BeginMove();
    bool IsMoveSource(QObject* obj, QPoint globalPos) const;
    void Relayout();

    TForm1& f_;
    std::array<QWidget*, 8> grips_{};
    QToolButton* close_ = nullptr;
    QToolButton* max_ = nullptr;
    QToolButton* min_ = nullptr;
    QToolButton* zoom_ = nullptr;  // opens the "Interface size" window
    TTimer* moveTimer_ = nullptr;  // MoveWinTimer: a press shorter than 200 ms never moves
    // A press on the bar waiting for the move, or a drag the window does itself.
    bool pressed_ = false;
    bool ownMove_ = false;
    QPoint pressGlobal_;
    QPoint pressWindowPos_;
    // Grip resize without the window manager.
    int resizeTag_ = 0;
    QPoint resizeStart_;
    QRect resizeStartBounds_;
    bool lastBySystem_ = false;
    int lastScreen_ = -1;
    double lastScale_ = 0;
};
