#pragma once
// The gallery strip's window-free side: the picture store with its memory budget, the difference
// test between two pictures, the magnifier's lens picture and the placement rules of the strip's
// popups. The widgets are app/U_GalleryStrip.
#include "gfx/Image.h"
#include "gfx/Sampling.h"
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gallery {

// Whether two pictures differ: none and none are equal, one missing differs, one picture object
// never differs, different sizes always differ; otherwise sampleCount pseudo-random pixels (a
// fixed sequence seeded by both ids and the size) are compared.
bool ImagesDiffer(const gfx::ImagePtr& a, const gfx::ImagePtr& b, int sampleCount);

// ---- Scaling down in halving steps ----
// The sizes a large picture passes through on its way to target: halved (never below target)
// while both sides are at least twice the target, then the target itself. Empty when no scaling
// is needed (target not positive, or not smaller than the picture on both sides).
std::vector<QSize> HalvingSteps(QSize from, QSize target);
// The picture scaled to target through HalvingSteps, each step bilinear, the last with last;
// the picture itself when no step is needed.
gfx::ImagePtr ScaleByHalving(const gfx::ImagePtr& picture, QSize target,
                             const gfx::SamplingOptions& last = gfx::SamplingOptions::Bilinear());

// The full-screen view's scaled picture: made once per size, reused while the size stays.
class TScaledPicture {
public:
    explicit TScaledPicture(gfx::ImagePtr picture) : picture_(std::move(picture)) {}
    // The picture for a target of w x h pixels: the picture itself when it is not larger than the
    // target on both sides (the painter enlarges it) or a side is not positive; else a copy.
    gfx::ImagePtr Get(int w, int h);
    // Copies made so far.
    int Builds() const { return builds_; }
    const gfx::ImagePtr& Picture() const { return picture_; }

private:
    gfx::ImagePtr picture_, scaled_;
    int builds_ = 0;
};

// The full-screen view's layout: the picture fitted into the paint rectangle less 50 on every
// side, centred on it.
QRectF FullScreenPictureRect(QSizeF paint, QSize picture);

// ---- Thumbnails ----
constexpr int kThumbSide = 102;
// The thumbnail of a picture: fitted into side x side (a smaller picture is kept whole), scaled in
// halving steps and finally with cubic Mitchell.
gfx::ImagePtr MakeThumbnail(const gfx::ImagePtr& picture, int side = kThumbSide);

// ---- The picture store ----
// The strip's pictures, newest at index 0. Every item keeps its thumbnail; its full picture is
// held losslessly encoded (the undo history's encoder) and decoded on demand. Within the budget
// nothing is lost; beyond it the oldest items keep only their thumbnail.
class TGalleryStore {
public:
    struct TEnv {
        // Runs one encoding away from the user-interface thread (default: the store's own two
        // encoder threads, first in first out).
        std::function<void(std::function<void()>)> runEncoder;
        // Hands a finished encoding back to the user-interface thread (default: QueueOnUi).
        std::function<void(std::function<void()>)> postToUi;
        // Default: the undo history's lossless encoder and decoder.
        std::function<QByteArray(const gfx::ImagePtr&)> encode;
        std::function<gfx::ImagePtr(const QByteArray&)> decode;
        // Reads a picture file again (default: the decoder chain, OpenPictureFile). A picture
        // added with its file is read from there on demand instead of being held.
        std::function<gfx::ImagePtr(const QString&)> reload;
        uint64_t encodedBudgetBytes = uint64_t(1024) << 20;  // encoded pictures of all items
        uint64_t waitingBudgetBytes = uint64_t(384) << 20;   // raw pictures still waiting to be encoded
        int thumbSide = kThumbSide;
    };
    struct TItem {
        uint64_t Key = 0;        // never reused
        gfx::ImagePtr Thumb;
        QSize Size;              // of the full picture
        QString ShortName;       // file name, or the English "Source image" / "Quillory image"
        QString SvgFile;         // full path when the picture came from an SVG file
        QString File;            // the file the picture is read from again, while it is unchanged
        bool IsSource = false;   // shown with the source marker
        int VectStamp = 0;       // vector document stamp when the picture was its rendering
    };

    TGalleryStore();
    explicit TGalleryStore(TEnv env);
    ~TGalleryStore();
    TGalleryStore(const TGalleryStore&) = delete;
    TGalleryStore& operator=(const TGalleryStore&) = delete;

    // Inserts the picture at index 0; nothing for a null or empty picture. Returns false then.
    // With fromFile the picture is fileName's own (opened or added): it is read again from the
    // file while size and modification time stay, else kept like any other.
    bool Add(const gfx::ImagePtr& picture, bool isSource, const QString& fileName, int vectStamp,
             bool fromFile = false);
    int Count() const { return int(items_.size()); }
    const TItem& At(int i) const;  // index checked (std::out_of_range)
    // True while the full picture of item i can still be had.
    bool HasPicture(int i) const;
    // The full picture of item i (decoded when needed; the last decoded one is kept); null when
    // the index is outside or only the thumbnail is left.
    gfx::ImagePtr Picture(int i);
    // The picture object of item i when it is still held undecoded, else null (no decoding).
    gfx::ImagePtr HeldPicture(int i) const;
    void Clear();

    // Bytes the store holds: encoded pictures, raw pictures waiting and thumbnails.
    uint64_t HeldBytes() const;
    uint64_t EncodedBytes() const;
    uint64_t WaitingBytes() const;
    int Decodes() const { return decodes_; }
    // On the user-interface thread: waits (at most 60 s) until every encoding has come back.
    void Flush();

    struct TEntry;

private:
    void Encoded(uint64_t key, QByteArray data);
    void EnforceBudget();
    TEnv env_;
    class Encoders;
    std::unique_ptr<Encoders> encoders_;
    std::vector<std::shared_ptr<TEntry>> items_;  // index 0 newest
    uint64_t nextKey_ = 1;
    int inFlight_ = 0;
    int decodes_ = 0;
    uint64_t lastDecodedKey_ = 0;
    gfx::ImagePtr lastDecoded_;
    std::shared_ptr<bool> alive_;
};

// The name shown for an item: its file name, else the translated default name.
QString DisplayName(const TGalleryStore::TItem& item);
// The tooltip: name, size, and the two gestures, lines joined with CR LF.
QString TooltipText(const TGalleryStore::TItem& item);

// ---- Placement of the popups (window coordinates) ----
// The magnifier centred over the thumbnail, 10 above it, kept inside the client width; below the
// thumbnail when there is no room above.
QPoint MagnifierPosition(QRect thumb, QSize popup, int clientWidth);
// The tooltip's label height for text at fontSize in a label labelWidth wide.
double TooltipLabelHeight(const QString& text, double fontSize, double labelWidth);
// The tooltip 34 right of the pointer (left of it when it would pass the right edge), centred on
// it vertically, kept inside the client area.
QPoint TooltipPosition(QPoint pointer, QSize tip, QSize client);
// The tooltip's opacity ms after it was shown: 0 to 0.9 in 150 ms, held, then to 0 in 250 ms after
// a delay of 4 s; negative once the fade-out has ended (the tooltip hides).
double TooltipOpacity(long long ms);
constexpr long long kTooltipEndMs = 4250;
// The context menu at the press point, above it, kept inside the client area.
QPoint ContextMenuPosition(QPoint press, QSize menu, QSize client);
// The context menu stays while the pointer is inside its rectangle grown by 6 px.
bool ContextMenuKeepsOpen(QRect menu, QPoint pointer);

// ---- The magnifier's lens ----
constexpr int kLensRadius = 220;
// A bilinear sample with weights of 1/256 of a row-major premultiplied BGRA picture.
uint32_t SampleBilinear(const uint32_t* pixels, int rowPixels, int maxX, int maxY, float x, float y);
// The source rectangle the lens shows for the focus (fractions 0..1 of the picture) in a W x H
// lens: at least pixel for pixel, inside the picture.
QRectF LensSourceRect(QSize picture, QPointF focus, int w, int h);

// The bulged lens picture, rebuilt only when picture, source rectangle or size change.
class TLens {
public:
    // Null for a null picture or a size that is not positive.
    gfx::ImagePtr Build(const gfx::ImagePtr& picture, QPointF focus, int w, int h);
    int Builds() const { return builds_; }

private:
    gfx::ImagePtr image_;
    uint64_t keyId_ = 0;
    double keyLeft_ = -1, keyTop_ = -1;
    int bufW_ = 0, bufH_ = 0;
    std::vector<uint32_t> src_, dst_;
    int builds_ = 0;
};

}  // namespace gallery
