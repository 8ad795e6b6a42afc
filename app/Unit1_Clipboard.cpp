// Copying the displayed picture to the clipboard and pasting a file, SVG text or a bitmap from it.
#include "app/Unit1.h"
#include "app/Unit1_PictureCommands.h"
#include "app/U_Timer.h"
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_WorkState.h"
#include "app/doc/U_PictureFiles.h"
#include "vector/U_SvgReader.h"
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// The picture extensions a paste opens as a file.
bool IsPictureFileName(const QString& name) {
    // Only the part after the last dot counts, in lower case: "Photo.JPG" matches as "jpg", while
    // "photo.png.txt" doesn't.
    static const QStringList kExt = {"jpg", "jpeg", "png", "bmp", "webp", "avif", "heic", "heif", "tif", "tiff", "gif"};
    return kExt.contains(QFileInfo(name).suffix().toLower());
}

gfx::ImagePtr ClipboardBitmap() {
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    if (!md || !md->hasImage()) return nullptr;
    // Data that can't be converted gives a null picture, which the next line turns into a null
    // result.
    const QImage img = qvariant_cast<QImage>(md->imageData());
    if (img.isNull()) return nullptr;
    // Whatever format the clipboard delivers, the picture leaves here as 32-bit premultiplied
    // ARGB.
    return gfx::Image::FromQImage(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

}  // namespace

void CopyQLYImageToClipboard(const gfx::ImagePtr& img) {
    QClipboard* cb = QGuiApplication::clipboard();
    // Without a picture the clipboard keeps what it holds.
    if (!img || !cb) return;
    // Transparent areas stay transparent on the clipboard.
    cb->setImage(img->qimage().copy());
}

void SpeedButton3Click(TForm1&) { CopyQLYImageToClipboard(Work().VAzImage); }

QString ClipboardFileName() {
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    if (!md || !md->hasUrls()) return {};
    const QList<QUrl> urls = md->urls();
    // Only the first entry counts: of three copied files the first is taken, and a web address
    // gives an empty name.
    return !urls.isEmpty() && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}

bool PasteFromClipboardToQLYSourceImage(TForm1& f, gfx::ImagePtr& img) {
    // Cleared first, so a return of false always leaves the caller with null.
    img = nullptr;
    const QClipboard* cb = QGuiApplication::clipboard();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    if (!md) return false;
    // SVG text goes before a bitmap on the same clipboard. If the text can't be read as a picture,
    // the bitmap is not tried.
    if (md->hasText() && md->text().contains(QLatin1String("<svg"))) {
        const QByteArray text = md->text().toUtf8();
        // The view points into text, which therefore has to live until the call returns.
        img = SvgTextToImage(std::string_view(text.constData(), size_t(text.size())), false);
    } else {
        img = ClipboardBitmap();
    }
    if (img && f.DropZoneRect) f.DropZoneRect->hide();
    return img != nullptr;
}

void SpeedButton4Click(TForm1& f) {
    if (f.IsEffectRunning() || f.ScriptRunning()) return;
    const QString name = ClipboardFileName();
    // A file deleted since it was copied, or a folder with a picture's name, falls through to the
    // text and bitmap paste.
    if (!name.isEmpty() && IsPictureFileName(name) && QFileInfo(name).isFile()) {
        f.LoadLargeImage(name);
        return;
    }
    gfx::ImagePtr s;
    if (!PasteFromClipboardToQLYSourceImage(f, s)) return;
    // Source and result are separate pictures with the same pixels.
    gfx::ImagePtr r = gfx::Image::CopyPixels(s->width(), s->height(), s->pixels(), s->rowBytes());
    // If the copy fails, source and result share one picture rather than losing the paste.
    if (!r) r = s;
    TWorkState& w = Work();
    w.FSourceFileName.clear();
    {
        // The inner block frees the lock before the layout and redraw below. The -1 stands for no
        // effect, as in the selection checks.
        std::lock_guard g(EffectLock());
        RememberLastEffect(-1, 0, 0, 0, 0, 0);
    }
    w.VAzSourceImage = s;
    w.VAzImage = r;
    w.FZoomFactor = 1.0f;
    w.FPanOffset = QPointF(0, 0);
    // A pasted picture ends at 100 %, centred.
    f.CalculateBestFitAndCenter();
    f.FullSizeAndCenter();
    f.DisplayedImageChanged();
    // Saved after both pictures are in place, so the history entry holds the new pair.
    if (f.FHistory) f.FHistory->Save(w.VAzImage, w.VAzSourceImage);
    f.SourceImageChanged();
}
