#pragma once
// The brush optimiser panel of the overlay layer: the palette knife's loaded tips turned, one
// after another, to the angle of their tightest rectangle, each with a short spin, its fill
// percentage and Skip (or Esc) to drop the animations. A timer on the user-interface thread
// drives the window-free steps (painters/U_BrushOptimizer), one animation frame a tick, so the
// panel never runs the event loop itself: closing the overlay or the window simply ends the run,
// and the result is handed over once, only when every tip is done.
#include "core/U_OPTypes.h"
#include "painters/U_BrushOptimizer.h"
#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class TForm1;

class TFrameBrushOptimizer : public QFrame {
    Q_OBJECT
public:
    using TDone = std::function<void(const std::vector<TOPBrush>&)>;

    explicit TFrameBrushOptimizer(TForm1* owner);
    ~TFrameBrushOptimizer() override;

    // Starts the run; Done gets the brushes once all masks are handled, then the overlay closes.
    // False (nothing started) while a run is going.
    bool Run(std::vector<std::vector<uint8_t>> Masks, TDone Done);
    bool Running() const { return FOptimizer != nullptr; }
    void SkipBtnClick();

    QLabel* Info() const { return FInfo; }
    QLabel* Image() const { return FImage; }
    QPushButton* SkipButton() const { return FSkipBtn; }

    static constexpr int kTickMs = 16;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Step();
    void ShowBrush(const TOPBrush& Brush, int Index, int Count);
    void Finish();
    void RestoreCursor();

    QPointer<TForm1> FOwner;
    QFrame* FCell = nullptr;
    QLabel* FImage = nullptr;
    QLabel* FInfo = nullptr;
    QPushButton* FSkipBtn = nullptr;
    QTimer* FTimer = nullptr;
    QElapsedTimer FClock;
    std::unique_ptr<TBrushOptimizer> FOptimizer;
    TDone FDone;
    bool FCursorSet = false;
};
