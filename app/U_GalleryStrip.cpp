/*
 * Shows the pictures held in Store as a row of thumbnails and turns hovering, right clicks and
 * drags on them into actions on the open picture. Saves and added files go through
 * AddThumbnailToGallery, which puts the item at index 0 of both the store and the widget list, so
 * an index means the same picture in both. The thumbnail widgets hold almost no logic: they
 * forward mouse events to the strip, which keeps the hover, menu and drag indices and drives the
 * popup, tooltip and menu. Three timers run only while something is showing, to follow the pointer
 * and to close what it has left. A thumbnail drag carries its index as private mime data, which an
 * event filter on the form hands back to DropThumbnail.
 */
#include "app/U_GalleryStrip.h"
#include "app/U_ZoomView.h"
#include "app/U_Canvas.h"
#include "app/U_ThemeUI.h"
#include "app/U_Timer.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "app/Unit1_PictureCommands.h"
#include "app/doc/U_Heif.h"
#include "app/doc/U_PictureFiles.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_Theme.h"
#include "core/U_WorkState.h"
#include "vector/U_SvgReader.h"
#include "vector/U_VectDocument.h"
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr int kOpenHeight = 110;
constexpr int kClosedHeight = 20;
// Covers one cell and its share of the gaps: three cells take 3 * 102, two gaps of 4 and the outer
// margins of 2 + 2, which is 318 = 3 * 106.
constexpr int kCellPitch = 106;  // 102 and a margin of 2 on each side
// Marks a drag as coming from this strip, so the drop filter can tell it from dragged files.
const char* const kThumbMime = "application/x-quillory-gallery-index";

// fromRgba keeps the alpha byte; constructing a QColor directly from the number would make it
// opaque.
QColor Argb(uint32_t c) { return QColor::fromRgba(c); }

}  // namespace


// ---------------------------------------------------------------------------------------------
// One thumbnail: its cached picture drawn into a rounded cell.

class TGalleryThumb : public QWidget {
public:
    TGalleryThumb(TGalleryStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {
        setObjectName(QStringLiteral("GalleryThumb"));
        setFixedSize(gallery::kThumbSide, gallery::kThumbSide);
        setCursor(Qt::PointingHandCursor);
        // Without tracking, move events come only while a button is down, and the magnifier could
        // not follow a plain hover.
        setMouseTracking(true);
    }
    int Index = 0;  // the picture's gallery index, kept equal to it on every insertion
    // The tooltip text, stored when the thumbnail is added and rewritten only by
    // RefreshGalleryHints.
    QString TagString;

protected:
    void paintEvent(QPaintEvent*) override {
        // A closed strip or an index the store does not have paints nothing, which also keeps At()
        // within its range.
        if (!strip_.IsOpen() || Index < 0 || Index >= strip_.Store.Count()) return;
        const gallery::TGalleryStore::TItem& item = strip_.Store.At(Index);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath cell;
        cell.addRoundedRect(QRectF(rect()), 15, 15);
        // The cell colour goes down before the clip is set and stays visible as bars beside
        // pictures that are not square.
        p.fillPath(cell, Argb(ThemeColor(0xFF111827)));
        p.setClipPath(cell);
        if (item.Thumb) {
            // The cached thumbnail, fitted (and enlarged for small pictures) into the cell.
            const QImage& t = item.Thumb->qimage();
            // The smaller ratio wins so that the whole picture fits: a 204 x 102 thumbnail in a
            // 102 cell gives s = 0.5, a size of 102 x 51 and a top offset of 25.5.
            const double s = std::min(double(width()) / t.width(), double(height()) / t.height());
            const QSizeF size(t.width() * s, t.height() * s);
            p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), t);
        }
        p.setClipping(false);
        // Source pictures carry a dot centred at the top edge; in a 102 wide cell it spans x 46 to
        // 56 and y 2 to 12.
        if (item.IsSource) {
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Argb(0xFF87CEFA));
            p.drawEllipse(QRectF(width() / 2.0 - 5, 2, 10, 10));
        }
    }
    void enterEvent(QEnterEvent* e) override { strip_.ThumbEnter(this, mapTo(window(), e->position().toPoint())); }
    void leaveEvent(QEvent*) override { strip_.ThumbLeave(this); }
    void mouseMoveEvent(QMouseEvent* e) override {
        // A drag needs the left button held, a press that began on this same thumbnail and enough
        // travel. The distance is the sum of both axes, so 6 right and 4 down meets a threshold of
        // 10. Shorter moves fall through and count as hovering.
        if ((e->buttons() & Qt::LeftButton) && strip_.DraggedThumbnailIndex == Index &&
            (e->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            StartDrag();
            return;
        }
        strip_.ThumbMove(this, e->position().toPoint(), mapTo(window(), e->position().toPoint()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }  // not a click on the bar
    void mousePressEvent(QMouseEvent* e) override {
        // Kept for two uses: the drag distance is measured from here, and the drag picture hangs
        // from the pointer at this point.
        pressPos_ = e->position().toPoint();
        strip_.ThumbPress(this, e->button(), mapTo(window(), pressPos_));
    }

private:
    void StartDrag() {
        auto* drag = new QDrag(this);
        auto* md = new QMimeData;
        // The index travels as decimal text, 12 as "12", and TThumbDropFilter reads it back with
        // toInt.
        md->setData(QString::fromLatin1(kThumbMime), QByteArray::number(Index));
        drag->setMimeData(md);
        drag->setPixmap(grab());
        drag->setHotSpot(pressPos_);
        // Returns only when the drag has ended; the drag object owns the mime data, so nothing is
        // deleted here.
        drag->exec(Qt::CopyAction);
    }
    TGalleryStrip& strip_;
    QPoint pressPos_;
};

// ---------------------------------------------------------------------------------------------
// The magnifier popup.

class TGalleryPopup : public QWidget {
public:
    explicit TGalleryPopup(TGalleryStrip& strip, QWidget* parent) : QWidget(parent), strip_(strip) {
        setObjectName(QStringLiteral("GalleryPopup"));
        setFixedSize(440, 440);
        // The popup must not take the pointer from the thumbnail beneath it, or showing it would
        // itself cause a leave event.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        hide();
    }
    gallery::TLens Lens;

    // The lens for the current index and focus: the full picture, or the thumbnail once the
    // budget left only that.
    gfx::ImagePtr LensPicture() {
        // The index is -1 before the first hover and after Clear, and then there is no picture to
        // draw.
        const int i = strip_.PopupImageIndex();
        if (i < 0 || i >= strip_.Store.Count()) return nullptr;
        gfx::ImagePtr pic = strip_.Store.Picture(i);
        return pic ? pic : strip_.Store.At(i).Thumb;
    }

    // Paints from back to front inside a circular clip: background, magnified picture, the cached
    // glass shading, the moving highlights and last the rim. With no picture only the background
    // disc appears.
    void Draw(QPainter& p, const QRectF& dest) {
        const int W = int(std::lround(dest.width())), H = int(std::lround(dest.height()));
        const QPointF c = dest.center();
        const double R = gallery::kLensRadius;
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(c, R, R);
        p.setClipPath(circle);
        const uint32_t bg = IsLightMode() ? DarkenAlphaColor(0xFFE8ECF2) : 0xFF111827;
        p.fillRect(dest, Argb(bg));
        const gfx::ImagePtr pic = LensPicture();
        if (pic) {
            // When Build gives nothing the background stays visible and the glass is still drawn
            // over it.
            if (gfx::ImagePtr lens = Lens.Build(pic, strip_.MagnifyPos(), W, H)) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(dest.topLeft(), lens->qimage());
            }
            // The shading depends on the size alone, not on picture or focus, so it is built once
            // per size and reused on each redraw.
            if (overlay_.size() != QSize(W, H)) BuildOverlay(W, H, R);
            p.drawImage(dest.topLeft(), overlay_);
            // Highlights drifting a little between redraws.
            const double t = TimerClockMs() / 1000.0;
            // The drift is at most 2.5 percent of the radius, 5 pixels for a radius of 200. The
            // two axes use different speeds, about 5.2 and 7 seconds a round, so the path does not
            // simply repeat a line.
            const double ox = std::sin(1.2 * t) * R * 0.025, oy = std::cos(0.9 * t) * R * 0.025;
            // Plus adds light to what is already there, so the highlights can only brighten the
            // picture.
            p.setCompositionMode(QPainter::CompositionMode_Plus);
            // Past its radius a gradient goes on with its last stop. The highlights end fully
            // transparent, so filling the whole rectangle adds nothing outside them.
            const auto spot = [&](QPointF centre, double radius, std::initializer_list<std::pair<double, uint32_t>> stops) {
                QRadialGradient g(centre, radius);
                for (auto [pos, col] : stops) g.setColorAt(pos, Argb(col));
                p.fillRect(dest, g);
            };
            spot({dest.left() + 0.3 * W + ox, dest.top() + 0.28 * H + oy}, 0.65 * R,
                 {{0, 0x73FFFFFF}, {0.5, 0x26FFFFFF}, {1, 0x00FFFFFF}});
            // The smaller highlight sits at the lower right and takes the offsets with the
            // opposite sign, so the two move against each other.
            spot({dest.left() + 0.72 * W - ox, dest.top() + 0.78 * H - oy}, 0.36 * R,
                 {{0, 0x66FFFFFF}, {0.5, 0x1AFFFFFF}, {1, 0x00FFFFFF}});
            // This centre lies outside the popup at the upper left and the gradient is clear up to
            // 55 percent, so only a soft band of it crosses the lens.
            spot({dest.left() - 0.15 * W + ox, dest.top() - 0.15 * H + oy}, 1.9 * R,
                 {{0, 0x00FFFFFF}, {0.55, 0x00FFFFFF}, {0.78, 0x2DFFFFFF}, {1, 0x00FFFFFF}});
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            // The clip is dropped before the rim so that its smooth edge is not cut. A pen of
            // width 2 at R - 1 covers R - 2 to R and ends exactly at the circle.
            p.setClipping(false);
            p.setPen(QPen(Argb(0x55000000), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, R - 1, R - 1);
        }
        p.restore();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Draw(p, QRectF(rect()));
    }

private:
    // Paints the fixed part of the glass look into a transparent image that Draw lays over the
    // lens. The layers are clipped to the same circle, which matters because two of them end in a
    // visible colour that would otherwise fill the corners.
    void BuildOverlay(int W, int H, double R) {
        overlay_ = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
        overlay_.fill(Qt::transparent);
        QPainter p(&overlay_);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(W / 2.0, H / 2.0);
        QPainterPath circle;
        circle.addEllipse(c, R, R);
        p.setClipPath(circle);
        const auto layer = [&](QPointF centre, double radius, std::initializer_list<std::pair<double, uint32_t>> stops) {
            QRadialGradient g(centre, radius);
            for (auto [pos, col] : stops) g.setColorAt(pos, Argb(col));
            p.fillRect(overlay_.rect(), g);
        };
        // Moving the centre down and right lights the opposite rim: at the upper left the distance
        // is about 1.255 R, the full end of a 1.25 R gradient, while at the lower right it is
        // about 0.745 R, or 0.6 of the way, still in the clear part.
        layer(c + QPointF(0.18 * R, 0.18 * R), 1.25 * R, {{0, 0x00FFFFFF}, {0.65, 0x00FFFFFF}, {0.85, 0x23FFFFFF}, {1, 0x3DFFFFFF}});
        // The same shift in black and further out: about 1.495 R of 1.5 R at the upper left gives
        // nearly the full shade, and the lower right stays clear.
        layer(c + QPointF(0.35 * R, 0.35 * R), 1.5 * R, {{0, 0x00000000}, {0.78, 0x00000000}, {0.93, 0x1F000000}, {1, 0x80000000}});
        // A centred dark ring, strongest at 65 percent of the radius and fading to nothing at the
        // middle and at the rim.
        layer(c, R, {{0, 0x00000000}, {0.35, 0x0D000000}, {0.65, 0x26000000}, {0.85, 0x1A000000}, {1, 0x00000000}});
    }
    TGalleryStrip& strip_;
    QImage overlay_;
};

// ---------------------------------------------------------------------------------------------
// Tooltip and context menu.

class TGalleryTooltip : public QFrame {
public:
    explicit TGalleryTooltip(QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("GalleryTooltip"));
        // As with the popup, the tooltip follows the pointer and must not steal its events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        SetDesignStyleSheet(this, QStringLiteral("#GalleryTooltip { background: #1F2937; border: 1px solid #374151; border-radius: 10px; }"
                                                 "#GalleryTooltipLabel { color: #FFFFFF; font-size: 12px; background: transparent; }"));
        Label = new QLabel(this);
        Label->setObjectName(QStringLiteral("GalleryTooltipLabel"));
        Label->setWordWrap(true);
        Label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        Label->move(8, 8);
        // With 8 pixels on either side this makes the 210 width that ShowGalleryTooltip gives the
        // frame; change them together.
        Label->setFixedWidth(194);
        Opacity = new TOpacityEffect(this);
        // Starts invisible; TooltipTick raises the opacity once the tooltip is shown.
        Opacity->setOpacity(0);
        setGraphicsEffect(Opacity);
        hide();
    }
    QLabel* Label;
    QGraphicsOpacityEffect* Opacity;
};

// Two command rows for a right-clicked thumbnail. The menu does not know which picture it is for:
// ThumbPress stores that index in the strip and enables the rows, and the commands read the index
// back from there.
class TGalleryMenu : public QFrame {
public:
    TGalleryMenu(TGalleryStrip& strip, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("GalleryContextMenu"));
        // The height less the margins of 2 leaves 54 for two rows, 27 each, just above the style
        // sheet's minimum of 26.
        setFixedSize(220, 58);
        SetDesignStyleSheet(this, QStringLiteral(
            "#GalleryContextMenu { background: #1F2937; border: 1px solid #374151; border-radius: 15px; }"
            "#GalleryContextMenu QPushButton { background: transparent; border: none; border-radius: 14px; color: #FFFFFF;"
            " font-size: 14px; min-height: 26px; }"
            "#GalleryContextMenu QPushButton:hover { background: #374151; }"
            "#GalleryContextMenu QPushButton:disabled { color: #6B7280; }"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(2, 2, 2, 2);
        v->setSpacing(0);
        SetResult = new QPushButton(UiText("Set as Result"), this);
        SetResult->setObjectName(QStringLiteral("GalleryMenuSetResult"));
        SetSource = new QPushButton(UiText("Set as Source"), this);
        SetSource->setObjectName(QStringLiteral("GalleryMenuSetSource"));
        for (QPushButton* b : {SetResult, SetSource}) {
            b->setCursor(Qt::PointingHandCursor);
            // A click on a row leaves the keyboard focus where it was.
            b->setFocusPolicy(Qt::NoFocus);
            v->addWidget(b);
        }
        // The strip is captured by reference, so it has to outlive any click on this menu, which
        // is a child of the form and not of the strip.
        connect(SetResult, &QPushButton::clicked, this, [&strip] { strip.GallerySetAsResult(); });
        connect(SetSource, &QPushButton::clicked, this, [&strip] { strip.GallerySetAsSource(); });
        hide();
    }
    QPushButton* SetResult;
    QPushButton* SetSource;
};

// ---------------------------------------------------------------------------------------------
// The strip

namespace {
// Thumbnails as sharp as the screen's pixels: 102 logical pixels at the interface scale.
gallery::TGalleryStore::TEnv StoreEnv() {
    gallery::TGalleryStore::TEnv env;
    // A scale below 1 or a missing application object counts as 1. At 1.25 the side is 127.5,
    // rounded up to 128 pixels.
    const double dpr = qApp ? std::max(1.0, qApp->devicePixelRatio()) : 1.0;
    env.thumbSide = int(std::ceil(gallery::kThumbSide * dpr));
    return env;
}
}  // namespace

// Builds the closed strip as a child of the canvas area. The popup, tooltip and menu become
// children of the form instead, and SetOpen runs last because it touches nearly all the widgets
// made before it.
TGalleryStrip::TGalleryStrip(TForm1& form, QWidget* layout2)
    : QFrame(layout2), Store(StoreEnv()), f_(form), layout2_(layout2) {
    setObjectName(QStringLiteral("HistoryRect"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    add_ = new QPushButton(QStringLiteral("+"), this);
    add_->setObjectName(QStringLiteral("BtnAddToGallery"));
    add_->setToolTip(UiText("Add image to gallery"));
    add_->setCursor(Qt::PointingHandCursor);
    add_->setFixedSize(40, 40);
    SetDesignStyleSheet(add_, QStringLiteral("#BtnAddToGallery { background: transparent; border: 1px solid #D5D5D5; border-radius: 20px;"
                                             " color: #D5D5D5; font-size: 22px; }"
                                             "#BtnAddToGallery:hover { color: #FFFFFF; border-color: #FFFFFF; }"));
    connect(add_, &QPushButton::clicked, this, [this] { BtnAddToGalleryClick(); });
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("LeftButtonLayout"));
    left->setFixedWidth(56);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(8, 0, 8, 0);
    lv->addWidget(add_, 0, Qt::AlignCenter);
    h->addWidget(left);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("ScrollBoxGallery"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The flow widget keeps the width it is given by hand, so a row wider than the view scrolls
    // instead of being squeezed.
    scroll_->setWidgetResizable(false);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetDesignStyleSheet(scroll_, QStringLiteral("#ScrollBoxGallery, #FlowLayoutGallery { background: transparent; }"
                                                "#ScrollBoxGallery QScrollBar:horizontal { height: 6px; background: transparent; }"
                                                "#ScrollBoxGallery QScrollBar::handle:horizontal { background: #4B5563; border-radius: 3px; }"
                                                "#ScrollBoxGallery QScrollBar::add-line, #ScrollBoxGallery QScrollBar::sub-line { width: 0; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget below takes ownership of it.
    flow_ = new QWidget;
    flow_->setObjectName(QStringLiteral("FlowLayoutGallery"));
    flow_->setAutoFillBackground(false);
    flowLayout_ = new QHBoxLayout(flow_);
    flowLayout_->setContentsMargins(2, 4, 2, 4);
    flowLayout_->setSpacing(4);
    flowLayout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    flow_->resize(0, kOpenHeight - 8);
    scroll_->setWidget(flow_);
    h->addWidget(scroll_, 1);
    h->addSpacing(4);

    // The toggle is in no layout: FitHistoryToggleWidth places it at the right end, on top of
    // whatever lies there.
    toggle_ = new QLabel(this);
    toggle_->setObjectName(QStringLiteral("HistoryToggleLabel"));
    toggle_->setAlignment(Qt::AlignCenter);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFixedHeight(kClosedHeight);
    SetDesignStyleSheet(toggle_, QStringLiteral("#HistoryToggleLabel { color: #D5D5D5; font-size: 12px; background: #111827;"
                                                " border-top-left-radius: 8px; border-top-right-radius: 8px; }"
                                                "#HistoryToggleLabel:hover { color: #FFFFFF; }"));
    toggle_->installEventFilter(this);
    // Watching the canvas area lets the strip stay at its bottom edge when that area is resized.
    layout2_->installEventFilter(this);

    auto* fade = new TOpacityEffect(this);
    fade->setOpacity(0.25);
    setGraphicsEffect(fade);

    // Children of the strip would be cut off at its height of at most 110 pixels and would fade
    // with its opacity effect, so these three hang from the form.
    QWidget* top = &f_;
    popup_ = new TGalleryPopup(*this, top);
    tooltip_ = new TGalleryTooltip(top);
    menu_ = new TGalleryMenu(*this, top);
    hoverTimer_ = new TTimer(this, 200, false);
    hoverTimer_->OnTimer = [this] { GalleryHoverTimerTimer(); };
    contextTimer_ = new TTimer(this, 150, false);
    contextTimer_->OnTimer = [this] { GalleryContextTimerTimer(); };
    // 16 ms gives about 60 steps a second, enough for a smooth fade and for following the pointer.
    tooltipTimer_ = new TTimer(this, 16, false);
    tooltipTimer_->OnTimer = [this] { TooltipTick(); };
    PointerPos = [this] { return FormStage(f_)->mapFromGlobal(QCursor::pos()); };

    open_ = true;  // so that SetOpen(false) lays the closed strip out
    SetOpen(false);
}

TGalleryStrip::~TGalleryStrip() = default;

// These accessors are defined here because the header only declares the popup, tooltip and menu
// classes without their contents.
const gallery::TLens& TGalleryStrip::Lens() const { return popup_->Lens; }
QWidget* TGalleryStrip::Popup() const { return popup_; }
QWidget* TGalleryStrip::Tooltip() const { return tooltip_; }
QWidget* TGalleryStrip::ContextMenu() const { return menu_; }

TGalleryThumb* TGalleryStrip::Thumbnail(int index) const {
    return index >= 0 && index < int(thumbs_.size()) ? thumbs_[size_t(index)] : nullptr;
}

// Gives positions in the same coordinates as PointerPos, so widget rectangles and the pointer can
// be compared directly.
QPoint TGalleryStrip::ToWindow(QWidget* w, QPoint p) const { return w->mapTo(FormStage(f_), p); }

// ---- Feed ----

void TGalleryStrip::HistoryImageSaved(const gfx::ImagePtr& display, const gfx::ImagePtr& source, bool isSourceChange) {
    if (isSourceChange) {
        // The source is added before the result, so the result ends up to its left as the newer
        // one. The item counts as the file's own picture only if its id is the one OpenedPicture
        // noted; an id of 0 means that no opened picture is known.
        if (source) AddThumbnailToGallery(source, true, Work().FSourceFileName, openedId_ && source->uniqueId() == openedId_);
        // A result identical to its new source is not shown twice.
        if (display && gallery::ImagesDiffer(source, display, 1000)) AddThumbnailToGallery(display, false, QString());
    } else if (display) {
        AddThumbnailToGallery(display, false, QString());
    }
}

void TGalleryStrip::AddThumbnailToGallery(const gfx::ImagePtr& picture, bool isUnmodified, const QString& fileName,
                                          bool fromFile) {
    // Remembers which vector generation the picture belongs to, so that GallerySetAsResult can
    // bring it back; 0 stands for a plain picture.
    const int stamp = picture && IsVectorResultImage(picture) ? VectDoc().BaseStamp : 0;
    // A picture the store refuses gets no widget either, which keeps thumbs_ and the store the
    // same length and in the same order.
    if (!Store.Add(picture, isUnmodified, fileName, stamp, fromFile)) return;
    // The new item takes index 0, so each existing thumbnail moves up by one, as its picture did
    // in the store.
    for (TGalleryThumb* t : thumbs_) ++t->Index;
    // A hover or menu index keeps pointing at its picture.
    if (popupIndex_ >= 0) ++popupIndex_;
    if (contextIndex_ >= 0) ++contextIndex_;
    auto* t = new TGalleryThumb(*this, flow_);
    t->Index = 0;
    t->TagString = gallery::TooltipText(Store.At(0));
    thumbs_.insert(thumbs_.begin(), t);
    flowLayout_->insertWidget(0, t);
    // The scroll area does not size its content, so the width is set here: 3 thumbnails give 318.
    flow_->resize(std::max(1, int(thumbs_.size()) * kCellPitch), kOpenHeight - 8);
    t->setVisible(height() > 50);  // added while closed: hidden until the strip opens
}

// Reads the wording again for thumbnails, menu rows and toggle, whose texts are otherwise fixed
// when they are made or when the strip opens or closes.
void TGalleryStrip::RefreshGalleryHints() {
    for (TGalleryThumb* t : thumbs_)
        if (t->Index >= 0 && t->Index < Store.Count()) t->TagString = gallery::TooltipText(Store.At(t->Index));
    menu_->SetResult->setText(UiText("Set as Result"));
    menu_->SetSource->setText(UiText("Set as Source"));
    toggle_->setText((open_ ? UiText("Hide gallery") + QStringLiteral("  ▼") : UiText("Show gallery") + QStringLiteral("  ▲")));
    // The new text may be wider or narrower, and the toggle is anchored at its right end.
    FitHistoryToggleWidth();
}

void TGalleryStrip::Clear() {
    // Has to come before the deletion: it drops hoverThumb_ and stops the timers that would go on
    // using a deleted thumbnail.
    HideHover();
    menu_->hide();
    contextTimer_->SetEnabled(false);
    for (TGalleryThumb* t : thumbs_) delete t;
    thumbs_.clear();
    Store.Clear();
    // The old indices would point at other pictures once the gallery fills again.
    popupIndex_ = contextIndex_ = -1;
    DraggedThumbnailIndex = -1;
    flow_->resize(1, kOpenHeight - 8);
    if (open_) SetOpen(false);
}

// ---- Context menu rows and the drop ----

gfx::ImagePtr TGalleryStrip::GalleryResultImage(int index) {
    if (index < 0 || index >= Store.Count()) return nullptr;
    const QString svg = Store.At(index).SvgFile;
    // An SVG is read again from its file while that exists; a null result or an exception falls
    // back to the stored picture, which can itself be null.
    if (!svg.isEmpty() && QFileInfo(svg).isFile()) {
        try {
            if (gfx::ImagePtr pic = LoadSvgFile(svg, false)) return pic;
        } catch (const std::exception&) {
            // removed or unreadable since: the stored picture serves
        }
    }
    return Store.Picture(index);
}

void TGalleryStrip::GallerySetAsSource() {
    contextTimer_->SetEnabled(false);
    menu_->hide();
    TWorkState& w = Work();
    // A source only makes sense beside a result, so nothing happens while no picture is open.
    if (contextIndex_ < 0 || contextIndex_ >= Store.Count() || !w.VAzImage) return;
    // The work state is not swapped while an effect or a script is running.
    if (f_.IsEffectRunning() || f_.ScriptRunning()) return;
    const gfx::ImagePtr pic = Store.Picture(contextIndex_);
    if (!pic) return;
    w.VAzSourceImage = pic;
    // The new source is a gallery picture, not the opened file: it shows as "Source image".
    const QString file = w.FSourceFileName;
    w.FSourceFileName.clear();
    // Save has to run between clearing and restoring the name, because HistoryImageSaved takes the
    // name of the new source item from the work state.
    if (f_.FHistory) f_.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    w.FSourceFileName = file;
    f_.SourceImageChanged();
    // Only the split view shows the source next to the result, so only then is the canvas redrawn.
    if (f_.SkPaintBox1 && f_.SkPaintBox1->SplitView()) f_.RedrawCanvas();
}

void TGalleryStrip::GallerySetAsResult() {
    contextTimer_->SetEnabled(false);
    menu_->hide();
    if (contextIndex_ < 0 || contextIndex_ >= Store.Count()) return;
    if (f_.IsEffectRunning() || f_.ScriptRunning()) return;
    // Stamp and picture are taken first; the Save at the end can put a new item at index 0 and
    // move this one.
    const int stamp = Store.At(contextIndex_).VectStamp;
    const gfx::ImagePtr pic = GalleryResultImage(contextIndex_);
    if (!pic) return;
    TWorkState& w = Work();
    w.VAzImage = pic;
    // A picture saved from a vector document brings that generation back. The checks run left to
    // right: a picture that already counts as the vector result is left alone, stamp 0 never
    // reaches the restore, and the document is tied to this picture only if the restore succeeded.
    if (!IsVectorResultImage(w.VAzImage) && stamp > 0 && RestoreVectorGeneration(stamp)) {
        VectDoc().BaseStamp = stamp;
        VectDoc().ResultImage = w.VAzImage;
        FitVectorDocumentToImage(w.VAzImage);
    }
    // The picture may have another size than the one it replaces, so zoom and position are worked
    // out again before the redraw.
    f_.CalculateBestFitAndCenter();
    if (f_.SkPaintBox1 && f_.SkPaintBox1->SplitView()) f_.SkPaintBox1->Controller().CenterDivider();
    f_.RedrawCanvas();
    if (f_.FHistory) f_.FHistory->Save(w.VAzImage, w.VAzSourceImage);
}

bool TGalleryStrip::DropThumbnail(int index) {
    // The drag is over whatever the outcome, so the mark is cleared before any early return.
    DraggedThumbnailIndex = -1;
    if (index < 0 || index >= Store.Count()) return false;
    if (Work().VAzImage) {
        // Over an open picture the thumbnail becomes the combine tool's blend picture.
        if (f_.IsEffectRunning() || f_.ScriptRunning()) return false;
        return f_.ShowCombineImagesFrame(GalleryResultImage(index), Store.At(index).VectStamp);
    }
    const gfx::ImagePtr pic = GalleryResultImage(index);
    if (!pic || f_.IsEffectRunning() || f_.ScriptRunning()) return false;
    // A picture opened from the gallery has no source file behind it, so the old name must not
    // stay.
    Work().FSourceFileName.clear();
    f_.InstallPicture(pic);
    return true;
}

// ---- Adding files ----

void TGalleryStrip::BtnAddToGalleryClick() {
    // Two semicolons separate the entries of a Qt file filter.
    const QString filter = UiText("Image files") +
                           QStringLiteral(" (*.jpg *.jpeg *.png *.bmp *.gif *.tiff *.webp *.avif *.heic *.heif *.svg);;") +
                           UiText("All files") + QStringLiteral(" (*)");
    // The dialog is a replaceable function; if none is set the list is empty and AddFiles does
    // nothing.
    const QStringList files = TForm1::OpenFilesFn ? TForm1::OpenFilesFn(&f_, UiText("Add image to gallery"), filter) : QStringList();
    AddFiles(files);
}

// Handles each file on its own: a failure shows a message and the loop goes on. Each picture goes
// in at index 0, so adding a, b, c leaves c leftmost.
void TGalleryStrip::AddFiles(const QStringList& files) {
    for (const QString& file : files) {
        try {
            // The program's one decoder chain, with its size limits and the HEIF add-on offer.
            if (NeedsHeifAddOn(file) && OfferHeifAddOnFn) OfferHeifAddOnFn(file);
            const TOpenResult r = OpenPictureFile(file);
            if (!r.image) {
                f_.ShowMessage(UiText("Error loading image: ") + r.error);
                continue;
            }
            // Marked as the file's own picture, so it can be read again from there, but not as a
            // source.
            AddThumbnailToGallery(r.image, false, file, true);
        } catch (const std::exception& e) {
            f_.ShowMessage(UiText("Error loading image: ") + QString::fromUtf8(e.what()));
        }
    }
}

// ---- Open and closed ----

void TGalleryStrip::HistoryToggleClick() { SetOpen(!open_); }

// Switches height, visibility and opacity together; a call that changes nothing returns at once.
// It hides the hover parts first, since the thumbnail they belong to may be about to disappear.
void TGalleryStrip::SetOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    HideHover();
    const int barH = open ? kOpenHeight : kClosedHeight;
    toggle_->setText(open ? UiText("Hide gallery") + QStringLiteral("  ▼") : UiText("Show gallery") + QStringLiteral("  ▲"));
    setFixedHeight(barH);
    // Hides the whole left column, not just the button, so the closed bar keeps no gap for it.
    add_->parentWidget()->setVisible(open);
    scroll_->setVisible(open);
    for (TGalleryThumb* t : thumbs_) t->setVisible(open);
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) {
        fade->setOpacity(open ? 0.85 : 0.25);
        fade->setEnabled(true);
    }
    // The strip hangs from the bottom edge, so a new height also needs a new top position.
    RepositionGalleryToggle();
    update();
    // The strip now covers a different part of the canvas, which has to be painted again.
    if (f_.SkPaintBox1) f_.SkPaintBox1->update();
}

void TGalleryStrip::FitHistoryToggleWidth() {
    const int text = toggle_->fontMetrics().horizontalAdvance(toggle_->text());
    // A text 60 wide gives max(100, 80) + 10 = 110 and one of 130 gives 160, so short texts share
    // one width.
    const int w = std::max(100, text + 20) + 10;
    toggle_->setFixedWidth(w);
    toggle_->move(width() - w - 1, 0);
    toggle_->raise();
}

void TGalleryStrip::RepositionGalleryToggle() {
    const int barH = open_ ? kOpenHeight : kClosedHeight;
    // In an area of 800 x 600 the open strip gets y = 490 and a width of 799; the closed one gets
    // y = 580.
    setGeometry(0, layout2_->height() - barH, std::max(0, layout2_->width() - 1), barH);
    FitHistoryToggleWidth();
    raise();
}

void TGalleryStrip::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    FitHistoryToggleWidth();
}

void TGalleryStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Argb(ThemeColor(open_ ? 0xFF314158 : 0xFF111827)));
}

void TGalleryStrip::enterEvent(QEnterEvent*) {
    // A closed bar is faint until the pointer is over it; an open one already has this opacity.
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) fade->setOpacity(0.85);
}

void TGalleryStrip::leaveEvent(QEvent*) {
    // The height tells the states apart, 20 closed and 110 open. An open strip keeps its opacity
    // when the pointer leaves.
    if (height() <= 50)
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) fade->setOpacity(0.25);
}

void TGalleryStrip::mouseReleaseEvent(QMouseEvent* e) {
    // A click on the bar itself (not on a thumbnail) toggles it too.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) HistoryToggleClick();
}

bool TGalleryStrip::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == toggle_ && (ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::MouseButtonRelease)) {
        // The press is taken too: passed on to the bar it would toggle a second time.
        if (ev->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton)
            HistoryToggleClick();
        return true;
    }
    // The event is only observed here and still goes on to the canvas area.
    if (obj == layout2_ && ev->type() == QEvent::Resize) RepositionGalleryToggle();
    return QFrame::eventFilter(obj, ev);
}

// ---- Hover ----

void TGalleryStrip::ThumbEnter(TGalleryThumb* t, QPoint windowPos) {
    // While the menu is open nothing may pop up over it.
    if (menu_->isVisible()) return;
    // Set before the popup is shown, because its painting asks the strip for this index.
    popupIndex_ = t->Index;
    const QRect r(ToWindow(t, QPoint(0, 0)), t->size());
    popup_->move(gallery::MagnifierPosition(r, popup_->size(), FormStage(f_)->width()));
    // The lens starts at the middle of the picture until the first move gives a real position.
    magnifyPos_ = QPointF(0.5, 0.5);
    popup_->show();
    popup_->raise();
    popup_->update();
    // Leave events alone are not relied on: the timer checks five times a second whether the
    // pointer is still over the thumbnail.
    hoverTimer_->SetEnabled(true);
    hoverThumb_ = t;
    ShowGalleryTooltip(t->TagString, windowPos);
}

void TGalleryStrip::ThumbMove(TGalleryThumb* t, QPoint localPos, QPoint windowPos) {
    if (menu_->isVisible()) return;
    // A press or a closed menu can leave the pointer on a thumbnail with the popup hidden; the
    // next move then starts the hover again.
    if (!popup_->isVisible()) {
        ThumbEnter(t, windowPos);
        return;
    }
    popupIndex_ = t->Index;
    // Turns the position into a share of the cell, 51 of 102 giving 0.5. While a button is held,
    // moves outside the widget arrive too, so the share is limited to 0 to 1.
    magnifyPos_ = QPointF(std::clamp(double(localPos.x()) / t->width(), 0.0, 1.0),
                          std::clamp(double(localPos.y()) / t->height(), 0.0, 1.0));
    popup_->update();
    hoverThumb_ = t;
    ShowGalleryTooltip(t->TagString, windowPos);
}

void TGalleryStrip::ThumbLeave(TGalleryThumb* t) {
    // A leave event with the pointer still inside the cell does not end the hover.
    if (QRect(QPoint(0, 0), t->size()).contains(t->mapFrom(FormStage(f_), PointerPos()))) return;
    HideHover();
}

// Ends the hover as a whole. popupIndex_ keeps its value, which does no harm as the hidden popup
// does not paint.
void TGalleryStrip::HideHover() {
    popup_->hide();
    tooltip_->hide();
    tooltipTimer_->SetEnabled(false);
    hoverTimer_->SetEnabled(false);
    hoverThumb_ = nullptr;
}

void TGalleryStrip::GalleryHoverTimerTimer() {
    if (!popup_->isVisible()) {
        hoverTimer_->SetEnabled(false);
        return;
    }
    const QPoint p = PointerPos();
    // The thumbnail must also be visible, as its rectangle alone would still match after the strip
    // has closed.
    const bool over = hoverThumb_ && QRect(ToWindow(hoverThumb_, QPoint(0, 0)), hoverThumb_->size()).contains(p) &&
                      hoverThumb_->isVisible();
    if (!over) HideHover();
}

void TGalleryStrip::ThumbPress(TGalleryThumb* t, Qt::MouseButton button, QPoint windowPos) {
    if (button == Qt::RightButton) {
        HideHover();
        // Kept after the menu hides, because the commands read it later; AddThumbnailToGallery
        // moves it along with its picture.
        contextIndex_ = t->Index;
        const bool held = Store.HasPicture(contextIndex_);
        // Beyond the budget only the thumbnail is left: nothing to restore from it.
        menu_->SetSource->setEnabled(held && Work().VAzImage != nullptr);
        // An SVG file can stand in for a dropped picture, so this row may stay enabled when "Set
        // as Source" is not.
        menu_->SetResult->setEnabled(held || !Store.At(contextIndex_).SvgFile.isEmpty());
        menu_->move(gallery::ContextMenuPosition(windowPos, menu_->size(), FormStage(f_)->size()));
        menu_->show();
        menu_->raise();
        contextTimer_->SetEnabled(true);
    } else if (button == Qt::LeftButton) {
        // Only arms the drag; mouseMoveEvent starts it once the pointer has gone far enough.
        DraggedThumbnailIndex = t->Index;
        HideHover();
    }
}

void TGalleryStrip::GalleryContextTimerTimer() {
    if (!menu_->isVisible()) {
        contextTimer_->SetEnabled(false);
        return;
    }
    // The menu closes by itself when the pointer goes too far from it; the timer does the
    // checking, so no click elsewhere is needed.
    if (!gallery::ContextMenuKeepsOpen(menu_->geometry(), PointerPos())) {
        contextTimer_->SetEnabled(false);
        menu_->hide();
    }
}

// ---- Tooltip ----

void TGalleryStrip::ShowGalleryTooltip(const QString& text, QPoint windowPos) {
    tooltip_->Label->setText(text);
    const QFontInfo fi(tooltip_->Label->font());
    // A font set in points can report no pixel size; 12 is the size in the label's style sheet.
    const double font = fi.pixelSize() > 0 ? fi.pixelSize() : 12;
    const int labelH = int(std::ceil(gallery::TooltipLabelHeight(text, font, tooltip_->Label->width())));
    tooltip_->Label->setFixedHeight(labelH);
    // The label's height is fixed first because the frame is built around it: a label of 30 gives
    // a frame of 210 x 46.
    tooltip_->setFixedSize(210, labelH + 16);
    PlaceTooltip(windowPos);
    // Moves within a thumbnail change only text and place. The fade and its clock start again only
    // when the tooltip was hidden, which includes a tooltip whose time had run out.
    if (!tooltip_->isVisible()) {
        tooltip_->Opacity->setOpacity(0);
        tooltip_->show();
        tooltipShownMs_ = TimerClockMs();
        tooltipTimer_->SetEnabled(true);
    }
    tooltip_->raise();
}

void TGalleryStrip::PlaceTooltip(QPoint windowPos) {
    tooltip_->move(gallery::TooltipPosition(windowPos, tooltip_->size(), FormStage(f_)->size()));
}

void TGalleryStrip::TooltipTick() {
    const double op = gallery::TooltipOpacity(TimerClockMs() - tooltipShownMs_);
    // A negative opacity is the signal that the tooltip's time is over.
    if (op < 0) {
        tooltip_->hide();
        tooltipTimer_->SetEnabled(false);
        return;
    }
    tooltip_->Opacity->setOpacity(op);
    if (tooltip_->isVisible() && hoverThumb_) PlaceTooltip(PointerPos());
}

// ---------------------------------------------------------------------------------------------
// Installation: the strip, the drop of a thumbnail on the canvas.

namespace {

// Sits on the form and picks out the drags that started on a thumbnail. For those it decides alone
// whether they are accepted; other events pass through untouched.
class TThumbDropFilter : public QObject {
public:
    TThumbDropFilter(TGalleryStrip& strip, QObject* parent) : QObject(parent), strip_(strip) {}
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() != QEvent::DragEnter && ev->type() != QEvent::DragMove && ev->type() != QEvent::Drop) return false;
        // The drag enter and drag move events derive from QDropEvent, so one cast serves all three
        // types.
        auto* e = static_cast<QDropEvent*>(ev);
        const QMimeData* md = e->mimeData();
        if (!md || !md->hasFormat(QString::fromLatin1(kThumbMime))) return false;  // files: the open command's
        bool ok = false;
        // Text that is not a number leaves ok false, and the drag is then ignored.
        const int index = md->data(QString::fromLatin1(kThumbMime)).toInt(&ok);
        if (ev->type() == QEvent::Drop) {
            if (ok && strip_.DropThumbnail(index))
                e->acceptProposedAction();
            else
                e->ignore();
        } else if (ok && !Work().VAzImage) {
            e->acceptProposedAction();
        } else {
            e->ignore();
        }
        // Reported as handled even when refused, so the form's own drop handling does not see
        // thumbnail drags.
        return true;
    }

private:
    TGalleryStrip& strip_;
};

}  // namespace

void InstallGalleryStrip(TForm1& form) {
    // A second call finds the existing strip and changes nothing; a form without a "Layout2"
    // widget gets no strip.
    if (GalleryStripOf(form)) return;
    QWidget* layout2 = form.findChild<QWidget*>(QStringLiteral("Layout2"));
    if (!layout2) return;
    auto* strip = new TGalleryStrip(form, layout2);
    strip->RepositionGalleryToggle();
    strip->show();
    form.setAcceptDrops(true);
    // The filter is a child of the strip and is deleted with it, so it does not outlast the
    // reference it holds.
    form.installEventFilter(new TThumbDropFilter(*strip, strip));
}

TGalleryStrip* GalleryStripOf(const TForm1& form) {
    // Finds the strip by the object name set in its constructor. Changing only one of them would
    // make this return null and let InstallGalleryStrip build a second strip.
    return form.findChild<TGalleryStrip*>(QStringLiteral("HistoryRect"));
}
