#pragma once
// The screen colour picker button: a click captures the screen and lets the user pick a colour
// anywhere on it. With live update the colour under the pointer goes to the setter while the
// pointer moves; a click takes the colour; Esc or a right click restores the colour of the start.
#include <QWidget>
#include <cstdint>
#include <functional>

class TPipetteButton : public QWidget {
    Q_OBJECT
public:
    TPipetteButton(QWidget* parent, int size, std::function<uint32_t()> getter, std::function<void(uint32_t)> setter,
                   bool live);
    void SetColors(uint32_t icon, uint32_t stroke);
    // Called with true just before picking starts and with false when it ends.
    std::function<void(bool starting)> OnPick;
    // Starts picking over a captured screen picture (tests hand in their own).
    void StartPicking(const QImage& screen = QImage());
    bool Picking() const { return FPicker != nullptr; }
    QWidget* Picker() const { return FPicker; }
    // The end of picking: the colour taken, or the start colour restored when cancelled.
    void FinishPicking(bool take, uint32_t colour);
    void PointerAt(uint32_t colour);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::function<uint32_t()> FGetter;
    std::function<void(uint32_t)> FSetter;
    bool FLive;
    uint32_t FIcon = 0xFFD5D5D5, FStroke = 0xFFD5D5D5, FStart = 0;
    QWidget* FPicker = nullptr;
};

// Places a pipette button of the given size at (x, y) in parent.
QWidget* CreatePipetteButton(QWidget* parent, int x, int y, int size, std::function<uint32_t()> getter,
                             std::function<void(uint32_t)> setter, bool live);
