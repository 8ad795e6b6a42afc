// Opening pictures: the open dialog, dropped files, the decoder chain's result installed as the
// new source and result, the built-in start picture.
#include "app/Unit1.h"
#include "app/U_GalleryStrip.h"
#include "app/Unit1_PictureCommands.h"
#include "app/U_AdvancedParams.h"
#include "app/U_Canvas.h"
#include "app/U_Timer.h"
#include "app/doc/U_Heif.h"
#include "app/doc/U_PictureFiles.h"
#include "assets/U_repository.h"
#include "core/ImageHistory.h"
#include "core/U_EffectRunner.h"
#include "core/U_WorkState.h"
#include "core/U_dictionary.h"
#include "vector/U_SvgReader.h"
#include <QApplication>
#include <QLabel>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <atomic>

namespace {

bool HeifOffering = false;

// The picture files a drop opens.
bool IsDroppablePicture(const QUrl& url) {
    static const QStringList kExt = {"jpg", "jpeg", "png", "bmp", "gif", "tif", "tiff", "webp", "avif", "heic", "heif", "svg"};
    return url.isLocalFile() && kExt.contains(QFileInfo(url.toLocalFile()).suffix().toLower());
}

// The first dropped picture file that exists; empty when there is none.
QString DroppedPicture(const QMimeData* md) {
    if (!md || !md->hasUrls()) return {};
    for (const QUrl& u : md->urls())
        if (IsDroppablePicture(u) && QFileInfo(u.toLocalFile()).isFile()) return u.toLocalFile();
    return {};
}

// The window takes dropped picture files; other files are refused quietly (no copy cursor,
// no message). A click on the empty workspace's drop zone opens the dialog.
class TDropFilter : public QObject {
public:
    // The drop zone is kept here: the filter also sees the events of the window's own teardown,
    // when the window's members may no longer be read.
    TDropFilter(TForm1& f) : QObject(&f), f_(f), zone_(f.DropZoneRect) {}
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (zone_ && obj == zone_) {
            if (ev->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
                if (!f_.IsEffectRunning() && !f_.ScriptRunning()) LoadImageFile(f_);
                return true;
            }
            return false;
        }
        if (ev->type() == QEvent::DragEnter || ev->type() == QEvent::DragMove) {
            auto* e = static_cast<QDragMoveEvent*>(ev);
            const QMimeData* md = e->mimeData();
            bool any = false;
            if (md && md->hasUrls())
                for (const QUrl& u : md->urls()) any = any || IsDroppablePicture(u);
            if (any)
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        if (ev->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(ev);
            const QString file = DroppedPicture(e->mimeData());
            if (file.isEmpty()) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            f_.LoadLargeImage(file);
            return true;
        }
        return false;
    }

private:
    TForm1& f_;
    QObject* const zone_;
};

bool DefaultOfferHeifAddOn(const QString& fileName) { return OfferHeifAddOn(Form1, fileName); }

// Puts an opened picture in; refused while a run is active (it would publish over the picture).
bool InstallOpenedPicture(TForm1& f, const QString& fileName, const gfx::ImagePtr& img) {
    if (f.IsEffectRunning() || f.ScriptRunning()) {
        f.ShowMessage(Translate("Please wait for the current effect to finish."));
        return false;
    }
    TWorkState& w = Work();
    w.FPreviewZoomFactor = 1.0f;
    w.FSourceFileName = fileName;
    if (TGalleryStrip* strip = GalleryStripOf(f)) strip->OpenedPicture(img);  // read again from the file
    {
        std::lock_guard g(EffectLock());
        RememberLastEffect(-1, 0, 0, 0, 0, 0);
    }
    if (f.SkPaintBox1) f.SkPaintBox1->SetSplitView(false);
    // The side preview shows the middle of the new picture.
    w.PreviewStartX = img->width() / 2 - 100;
    w.PreviewStartY = img->height() / 2 - 100;
    f.InstallPicture(img);
    return true;
}

}  // namespace

std::function<bool(const QString&)> OfferHeifAddOnFn = DefaultOfferHeifAddOn;
std::function<QString(const QString&, const QString&, const QString&)> OpenFileNameFn =
    [](const QString& title, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), title, folder, QString(filter).replace('|', ";;"));
    };

void InstallPictureCommands(TForm1& f) {
    if (f.property("ql_picture_commands").toBool()) return;
    f.setProperty("ql_picture_commands", true);
    f.setAcceptDrops(true);
    auto* filter = new TDropFilter(f);
    f.installEventFilter(filter);
    if (f.DropZoneRect) {
        f.DropZoneRect->installEventFilter(filter);
        f.DropZoneRect->setCursor(Qt::PointingHandCursor);
    }
}

// The open dialog's filter keeps Qt's "name (patterns)" form.
void LoadImageFile(TForm1& f) {
    const QString filter = Translate("Image files") +
                           QStringLiteral(" (*.jpg *.jpeg *.png *.bmp *.webp *.avif *.heic *.heif *.svg)|") +
                           Translate("All files") + QStringLiteral(" (*)");
    const QString folder = QFileInfo(Work().FSourceFileName).absolutePath();
    const QString name = OpenFileNameFn(Translate("Select image file"), folder, filter);
    if (name.isEmpty()) return;
    try {
        f.LoadLargeImage(name);
    } catch (const std::exception& e) {
        f.ShowMessage(Translate("Error loading image: ") + QString::fromUtf8(e.what()));
    }
}

void SpeedButton1Click(TForm1& f) {
    if (!f.IsEffectRunning() && !f.ScriptRunning()) LoadImageFile(f);
}

bool TForm1::LoadLargeImage(const QString& fileName) {
    InstallPictureCommands(*this);
    TWorkState& w = Work();
    // A full run would publish its result over the new picture.
    if (IsEffectRunning() || ScriptRunning()) {
        ShowMessage(Translate("Please wait for the current effect to finish."));
        return false;
    }
    if (!w.FBatchRunning && !HeifOffering && NeedsHeifAddOn(fileName)) {
        QTimer::singleShot(0, this, [this, fileName] {
            HeifOffering = true;
            try {
                OfferHeifAddOnFn(fileName);
                LoadLargeImage(fileName);
            } catch (...) {
                HeifOffering = false;
                throw;
            }
            HeifOffering = false;
        });
        return false;
    }
    // SVG: read and parsed on a thread; the program's own files come back as the vector document.
    if (QFileInfo(fileName).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QPointer<TForm1> self(this);
        LoadSVGImageAsync(fileName, [self, fileName](gfx::ImagePtr img) {
            QApplication::restoreOverrideCursor();
            if (!self || self->FDestroying) return;
            if (!img) {
                self->ShowMessage(Translate("Failed to load image: ") + fileName);
                return;
            }
            // The picture itself (not a copy), so a re-imported document stays linked to it.
            InstallOpenedPicture(*self, fileName, img);
        });
        return true;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TOpenResult r = OpenPictureFile(fileName);
    QApplication::restoreOverrideCursor();
    if (!r.image) {
        ShowMessage(r.error);
        return false;
    }
    // A run may have started meanwhile (queued calls run while decoding).
    return InstallOpenedPicture(*this, fileName, r.image);
}

void TForm1::InstallPicture(gfx::ImagePtr img) {
    TWorkState& w = Work();
    if (DropZoneRect) DropZoneRect->hide();
    w.VAzImage = img;
    w.VAzSourceImage = img;
    w.FZoomFactor = 1.0f;
    w.FPanOffset = QPointF(0, 0);
    w.FPreviewZoomFactor = 1.0f;
    // A new picture shows at 100 %, centred.
    FullSizeAndCenter();
    DisplayedImageChanged();
    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
    w.FImageDirty = false;
    SourceImageChanged();
}

void TForm1::LoadDefaultPicture() {
    InstallPictureCommands(*this);
    // Only with the repository window of the running program (tests start without one).
    if (!Form3) return;
    // Decoded before the rest of the repository, so the first showing does not wait for that.
    const gfx::ImagePtr start = StartPicture();
    if (!start) return;
    if (SkPaintBox1) SkPaintBox1->SetSplitView(false);
    Work().PreviewStartX = start->width() / 2 - 110;
    Work().PreviewStartY = start->height() / 2 - 110;
    InstallPicture(start);
}
