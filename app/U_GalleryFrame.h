#pragma once
// The look and behaviour every gallery of the overlay layer shares: the rounded dark panel with
// its shadow, the close button that turns red under the pointer, a scrolled flow of 120-pixel
// thumbnail cells with the blue frame around the selected one, keyboard movement and
// scroll-into-view, Enter confirms and Esc cancels, and once closing starts every input is
// ignored. Each gallery derives from it and fills in its own controls.
#include "gfx/Image.h"
#include <QFont>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class QDoubleSpinBox;
class QEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class TForm1;

// Parts every overlay panel (the galleries and the brush picker) shares.
namespace overlay_ui {
QFont InterFont(int px, bool bold = false);
// The white cross of a 26-pixel close button, letting the clicks through to the button.
QLabel* AddCloseCross(QWidget* button);
// Enter and Esc belong to the overlay, not to the window's shortcuts: true (the event accepted)
// for their shortcut overrides.
bool ClaimEnterAndEscape(QEvent* e);
// Closes the main window's overlay once the current event is handled.
void QueueOverlayClose(TForm1* owner);
}  // namespace overlay_ui

// One thumbnail: black well, picture fitted above a 20-pixel name label.
class TGalleryCell : public QWidget {
    Q_OBJECT
public:
    TGalleryCell(QWidget* parent, const QString& name, const QImage& picture, bool tiled);
    void SetSelected(bool on);
    bool Selected() const { return selected_; }
    void SetPicture(const QImage& picture);
    const QString& Name() const { return name_; }
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString name_;
    QImage picture_;
    bool tiled_;
    bool selected_ = false;
};

class TGalleryFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr uint32_t kPanelColour = 0xFF111827, kListColour = 0xFF314158, kTextColour = 0xFFD5D5D5,
                              kSelectColour = 0xFF1E90FF;

    TGalleryFrame(TForm1* owner, const QString& name, int w, int h);

    using TOpenFileFn = std::function<QString(QWidget* parent, const QString& filter)>;
    // The file dialog a gallery asks for a custom picture with.
    static QString DefaultOpenFile(QWidget* parent, const QString& filter);

    // Arrow-key movement (the main window routes the arrows here while no edit box has the focus).
    void NavigateGallery(int direction, bool vertical);
    QScrollArea* ScrollBox() const { return FScroll; }
    int CellCount() const { return int(FCells.size()); }
    TGalleryCell* Cell(int i) const { return FCells[size_t(i)]; }
    int SelectedIndex() const { return FSelectedIndex; }
    QStringList CellNames() const;
    int Columns() const;
    void ScrollIntoView(int index);
    void ScrollCellToTop(int index);

    // Closing has started: the gallery ignores every input until it is freed.
    bool InteractionStopped() const { return FInteractionStopped; }
    bool Busy() const { return FInteractionStopped || FLoading; }
    // The main window refuses applying while an effect runs; true (and says so) when it does.
    bool RefuseWhileEffectRuns();

    // The confirm and cancel commands (Enter and Esc, the close button).
    virtual void Confirm() = 0;
    virtual void Cancel() = 0;
    QWidget* CloseButton() const { return FCloseBtn; }

protected:
    // Controls in the shared look.
    QLabel* AddLabel(const QString& text, int x, int y, int w, int h, int size = 14);
    enum class TButtonLook { Ghost, Primary, Plain };
    QPushButton* AddButton(const QString& text, int x, int y, int w, int h, TButtonLook look = TButtonLook::Ghost);
    QDoubleSpinBox* AddNumberBox(int x, int y, int w, double lo, double hi, int decimals, double value, double step);
    QFrame* AddListPanel(int x, int y, int w, int h, uint32_t colour = kListColour, int radius = 15);
    void AddCloseButton(int x, int y);
    // The scrolled flow of cells filling a list panel.
    void CreateCellList(QFrame* panel);
    void ClearCells();
    TGalleryCell* AddCell(const QString& name, const QImage& picture, bool tiled = false);
    void FinishCells();
    // Marks the cell selected; the gallery's OnCellSelected does the rest.
    void SelectCell(int index);
    // No cell selected (a gallery's working choice that is in no cell).
    void ClearSelection();
    virtual void OnCellSelected(int index) = 0;

    // Asks through open for a picture file and loads it; no image when nothing was chosen or the
    // file did not load (the error shown then).
    struct TPickedPicture {
        QString Name;  // the file's base name
        gfx::ImagePtr Image;
    };
    TPickedPicture AskForPicture(const TOpenFileFn& open);
    void SelectLastCell();
    // Runs the gallery's apply step; when it throws, the gallery still closes.
    template <class F>
    void CloseIfThrows(F&& apply) {
        try {
            apply();
        } catch (...) {
            QueueClose();
            throw;
        }
    }

    void StopInteraction();
    void QueueClose();
    void SetLoading(bool on) { FLoading = on; }

    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void showEvent(QShowEvent* e) override;
    // Keys from the scroll box and the list go through the gallery's own handling.
    void RouteKeys(QWidget* w);
    // Tab and Shift+Tab within the panel: the next control of ring after the focused one (the
    // first or last when the focus is on none of them). Always true (the key is taken).
    bool FocusNextInRing(const std::vector<QWidget*>& ring, bool next);

    TForm1* FOwner;

private:
    void UpdateCloseLook(bool hot);
    QWidget* FCloseBtn = nullptr;
    QLabel* FCloseCross = nullptr;
    QScrollArea* FScroll = nullptr;
    QWidget* FFlow = nullptr;
    std::vector<TGalleryCell*> FCells;
    int FSelectedIndex = -1;
    bool FInteractionStopped = false;
    bool FLoading = false;
    bool FCloseQueued = false;
};
