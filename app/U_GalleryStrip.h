#pragma once
// The gallery strip along the bottom of the canvas: a thumbnail for every picture the undo history
// saves, newest at the left, with the magnifier popup, a tooltip, the context menu ("Set as Source",
// "Set as Result"), dragging onto the canvas and the button that adds pictures from files. Its
// store and rules are window-free in app/doc/U_GalleryStrip.
#include "app/doc/U_GalleryStrip.h"
#include <QFrame>
#include <QPointF>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QHBoxLayout;
class TForm1;
class TTimer;
class TGalleryThumb;
class TGalleryPopup;
class TGalleryTooltip;
class TGalleryMenu;

class TGalleryStrip : public QFrame {
    Q_OBJECT
public:
    TGalleryStrip(TForm1& form, QWidget* layout2);
    ~TGalleryStrip() override;

    gallery::TGalleryStore Store;

    // The history's save handler (after the unsaved-changes mark).
    void HistoryImageSaved(const gfx::ImagePtr& display, const gfx::ImagePtr& source, bool isSourceChange);
    // fromFile: the picture is fileName's own, read again from there on demand.
    void AddThumbnailToGallery(const gfx::ImagePtr& picture, bool isUnmodified, const QString& fileName,
                               bool fromFile = false);
    // The picture just opened from Work().FSourceFileName (the opening tells the strip).
    void OpenedPicture(const gfx::ImagePtr& picture) { openedId_ = picture ? picture->uniqueId() : 0; }
    // The picture of item i for "Set as Result" and the drop: an SVG file that still exists is read
    // again; null when only the thumbnail is left.
    gfx::ImagePtr GalleryResultImage(int index);
    void GallerySetAsSource();
    void GallerySetAsResult();
    // A thumbnail dropped on the canvas: opens it on an empty canvas; refused over a picture
    // until the combine tool exists. True when it opened.
    bool DropThumbnail(int index);
    void BtnAddToGalleryClick();
    void AddFiles(const QStringList& files);
    void RefreshGalleryHints();
    void Clear();

    // Open (110 px, thumbnails shown) or closed (a 20 px bar with its toggle).
    bool IsOpen() const { return open_; }
    void HistoryToggleClick();
    void SetOpen(bool open);
    void RepositionGalleryToggle();
    void FitHistoryToggleWidth();

    // ---- Hover, tooltip, menu ----
    void ThumbEnter(TGalleryThumb* t, QPoint windowPos);
    void ThumbMove(TGalleryThumb* t, QPoint localPos, QPoint windowPos);
    void ThumbLeave(TGalleryThumb* t);
    void ThumbPress(TGalleryThumb* t, Qt::MouseButton button, QPoint windowPos);
    void HideHover();
    void ShowGalleryTooltip(const QString& text, QPoint windowPos);
    void GalleryHoverTimerTimer();
    void GalleryContextTimerTimer();

    int ThumbnailCount() const { return int(thumbs_.size()); }
    TGalleryThumb* Thumbnail(int index) const;  // by gallery index (0 newest)
    QWidget* Popup() const;
    QWidget* Tooltip() const;
    QWidget* ContextMenu() const;
    int PopupImageIndex() const { return popupIndex_; }
    QPointF MagnifyPos() const { return magnifyPos_; }
    int ContextMenuImageIndex() const { return contextIndex_; }
    int DraggedThumbnailIndex = -1;
    // Where the pointer is, in window coordinates (tests replace it).
    std::function<QPoint()> PointerPos;
    // Lens rebuilds, for tests and the benchmark.
    const gallery::TLens& Lens() const;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void PlaceTooltip(QPoint windowPos);
    void TooltipTick();
    QPoint ToWindow(QWidget* w, QPoint p) const;

    TForm1& f_;
    QWidget* layout2_;
    QLabel* toggle_ = nullptr;
    QPushButton* add_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* flow_ = nullptr;
    QHBoxLayout* flowLayout_ = nullptr;
    std::vector<TGalleryThumb*> thumbs_;  // by gallery index
    TGalleryPopup* popup_ = nullptr;
    TGalleryTooltip* tooltip_ = nullptr;
    TGalleryMenu* menu_ = nullptr;
    TTimer* hoverTimer_ = nullptr;
    TTimer* contextTimer_ = nullptr;
    TTimer* tooltipTimer_ = nullptr;
    long long tooltipShownMs_ = 0;
    TGalleryThumb* hoverThumb_ = nullptr;
    int popupIndex_ = -1;
    QPointF magnifyPos_{0.5, 0.5};
    int contextIndex_ = -1;
    bool open_ = false;
    uint64_t openedId_ = 0;
};

// Builds the strip into the canvas area once (the window calls it at creation).
void InstallGalleryStrip(TForm1& form);
TGalleryStrip* GalleryStripOf(const TForm1& form);
