#pragma once
// The screen colour picker button. A click copies the whole screen once and covers it with a
// full-screen window showing that copy, with the pointer and the keyboard grabbed and a pipette
// cursor: a left click takes the colour under the tip, a right click or Esc puts the old colour
// back. In live mode the colour under the pointer is applied while it moves. One picker runs at a
// time in the whole program. Where the desktop does not let programs read the screen (Wayland
// without the portal) the button is disabled and its tooltip says why.
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>

// A copy of the virtual screen: the image covers rect, in global coordinates (which can be
// negative for a monitor left of or above the primary one).
struct TScreenCopy {
    QImage image;
    QRect rect;
};
// The opaque colour of the copy at a global point; false outside it (right and bottom excluded)
// or without a copy.
bool ScreenColorAt(const TScreenCopy& copy, QPoint global, uint32_t& colour);
// Every screen, each at its place in the virtual desktop.
TScreenCopy CaptureVirtualScreen();
// Whether the platform lets the program read the screen; why not in *reason.
bool ScreenPickerSupported(QString* reason = nullptr);
void SetScreenPickerSupportedForTesting(int supported);  // -1 ask the platform, 0 no, 1 yes

class TPipetteButton : public QWidget {
    Q_OBJECT
public:
    TPipetteButton(QWidget* parent, int size, std::function<uint32_t()> getter, std::function<void(uint32_t)> setter,
                   bool live);
    ~TPipetteButton() override;
    void SetColors(uint32_t icon, uint32_t stroke);
    // Called with true just before picking starts and with false when it ends.
    std::function<void(bool starting)> OnPick;
    // Starts picking; nothing while any picker is active. Tests hand in their own screen copy.
    void StartPicking();
    void StartPicking(const TScreenCopy& copy);
    bool Picking() const;
    QWidget* Picker() const { return FPicker; }
    static TPipetteButton* ActivePicker();
    // The pointer at a global point while picking (live mode applies its colour).
    void PointerAt(QPoint global);
    // The end of picking: take the colour at the point, or restore the colour of the start.
    void FinishPicking(bool take, QPoint global = {});

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Begin(const TScreenCopy& copy);
    std::function<uint32_t()> FGet;
    std::function<void(uint32_t)> FSet;
    bool FLive;
    uint32_t FIcon = 0xFFD5D5D5, FStroke = 0xFFD5D5D5, FOld = 0;
    TScreenCopy FCopy;
    QWidget* FPicker = nullptr;
};

// The pipette picture (24 x 24, its tip at (2, 22)) and the cursor made of it.
void DrawPipetteIcon(class QPainter& p, const QRectF& box, const QColor& colour, double strokeWidth);
class QCursor PipetteCursor();

// A pipette button of the given size at (x, y) in parent.
QWidget* CreatePipetteButton(QWidget* parent, int x, int y, int size, std::function<uint32_t()> getter,
                             std::function<void(uint32_t)> setter, bool live);
