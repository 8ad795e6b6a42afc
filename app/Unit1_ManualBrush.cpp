// The effect brush in the main window: "Manual brush" opens the overlay over the canvas, and every
// finished stroke runs on a worker thread of its own: in effect mode the current effect is
// rendered inside the mask's crop and blended in through the mask; in eraser mode the painted
// area is filled from its surroundings, with the erased pixels remembered for later strokes.
// All reads of window state happen in the worker's first synchronous step, all writes in the
// synchronous completions.
#include "app/U_Canvas.h"
#include "app/U_ManualBrushFrame.h"
#include "app/U_UiText.h"
#include "app/Unit1.h"
#include "core/ImageHistory.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectTypes.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushEngine.h"
#include "editing/U_SmartEraser.h"
#include "effects/photo/U_CustomTexture.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include "vector/U_VectDocument.h"
#include <QDateTime>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <cmath>

// One stroke: what the main thread captured when it was handed over, and what the worker made.
struct TBrushStroke {
    // The fields down to TileReach are filled on the main thread in ApplyManualBrushEffect, before
    // the worker starts, so the worker never has to touch the panel or the sliders.
    bool Eraser = false;
    gfx::ImagePtr Mask;
    QRectF MaskBounds;
    float Opacity = 1;
    int Effect = -1;
    int P[5] = {};
    QString TileKey;
    int TileReach = 0;

    // Filled in the worker's first synchronous step. Base and Source also serve as identity
    // stamps: the eraser's completion compares them with the window's current images to see
    // whether the picture was replaced meanwhile.
    gfx::ImagePtr Base, Source, Excluded, SrcExcluded;
    bool AutoTexture = false;
    gfx::ImagePtr TextureBitmap;
    int TextureStrength = 0;
    float TextureScale = 1;

    // Results stay here until a synchronous completion copies them into the window state, so a
    // cancelled stroke leaves that state alone.
    gfx::ImagePtr NewImage, NewSource, NewExcluded, NewSrcExcluded;
    int ImgX = 0, ImgY = 0;
    QString PatchMaskB64;
    // Reported progress is p / ProgDiv + ProgBase. With two eraser passes, 60 shows as 30 in the
    // first pass (divisor 2, base 0) and as 80 in the second (base 50).
    int ProgDiv = 1, ProgBase = 0;
    qint64 Tick = 0;
    QString Why;
};

namespace {

// The crop's mask as an opaque grey picture (grey = mask alpha), PNG, Base64 on one line.
QString PatchMaskBase64(const gfx::ImagePtr& maskCrop) {
    if (!maskCrop) return QString();
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(maskCrop->width(), maskCrop->height());
    if (!s) return QString();
    for (int y = 0; y < maskCrop->height(); ++y) {
        const uint8_t* m = maskCrop->row(y);
        uint8_t* o = s->row(y);
        for (int x = 0; x < maskCrop->width(); ++x) {
            // Pixels are four bytes wide with alpha last, so offset 3 is the mask strength.
            const uint8_t a = m[size_t(x) * 4 + 3];
            o[size_t(x) * 4 + 0] = o[size_t(x) * 4 + 1] = o[size_t(x) * 4 + 2] = a;
            // Full alpha keeps the strength purely in the grey channels: a mask alpha of 128
            // becomes the opaque pixel 128, 128, 128.
            o[size_t(x) * 4 + 3] = 255;
        }
    }
    gfx::EncodeOptions opt;
    opt.quality = 100;
    const gfx::EncodeResult png = gfx::EncodeImage(*s->snapshot(), gfx::ImageFormat::Png, opt);
    if (png.data.isEmpty()) return QString();
    return QString::fromLatin1(png.data.toBase64());  // toBase64 writes no line breaks
}

// Reads the shared document, so the worker calls it only inside RunOnUiSync. Null and empty region
// lists both count as having none.
bool PatchHasRegions() {
    const TRegionsPtr& r = VectDoc().CurrentPatch.Regions;
    return r && !r->empty();
}

}  // namespace

// Optional hook for eraser progress. It is called ahead of the 50 ms throttle, so it gets every
// report that the progress bar may skip.
std::function<void(int)> TForm1::BrushProgressFn;

QWidget* TForm1::CreateManualBrushButton(QWidget* parent) {
    Button3 = new QPushButton(UiText("Manual brush"), parent);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setCursor(Qt::PointingHandCursor);
    // An outlined companion of "Apply effect".
    Button3->setStyleSheet(QStringLiteral(
        "#Button3 { background: transparent; color: #61B9D2; border: 1px solid #61B9D2; border-radius: 8px;"
        " font-size: 14px; padding: 6px; }"
        "#Button3:hover { background: rgba(97, 185, 210, 40); }"));
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    return Button3;
}

void TForm1::Button3Click() {
    // An effect must be selected even if the user only wants the eraser, because the mode is
    // chosen later, in the panel.
    if (!Work().VAzImage || Work().SelectedEffectNumber < 0) return;
    ShowManualBrushFrame();
}

void TForm1::ShowManualBrushFrame() {
    TWorkState& w = Work();
    // One panel at a time: refused while a tool panel is open.
    if (!w.VAzImage || FManualBrushFrame || OverlayFrame()) return;
    auto* frame = new TFrameManualBrush(SkPaintBox1);
    // The picture is looked up at each call rather than captured, so the overlay gets the new
    // image after every stroke.
    frame->Picture = [] { return Work().VAzImage; };
    frame->OnStroke = [this](TFrameManualBrush* f) { ApplyManualBrushEffect(f); };
    frame->OnCloseRequest = [this] { CloseManualBrushFrame(); };
    const QRectF area = QRectF(SkPaintBox1->rect());
    QPointF pos = w.FManualBrushPanelPos;
    // A stored position counts as set when either coordinate is positive: (0, 35) is kept, while
    // (0, 0) falls back to the lower left. In a canvas 800 high the fallback is x 20, y 580.
    if (!(pos.x() > 0 || pos.y() > 0)) pos = QPointF(area.left() + 20, area.bottom() - 220);
    FManualBrushFrame = frame;
    w.FManualBrushFrame = true;
    frame->Initialize(pos, w.FManualBrushSize, w.FManualBrushSoftness, w.FManualBrushOpacity);
    CloseScriptEditorForDialog();
    frame->show();
    frame->raise();
    DebugLog(QStringLiteral("ManualBrush: opened"));
}

void TForm1::CloseManualBrushFrame() {
    TWorkState& w = Work();
    if (TFrameManualBrush* f = FManualBrushFrame) {
        if (f->IsApplying()) w.FCancel = true;  // the running effect or eraser stops
        w.FManualBrushSize = f->BrushSize();
        // The panel reports softness and opacity as fractions, while the stored settings that
        // Initialize gets back are percentages: 0.35 is kept as 35. The size is stored unscaled.
        w.FManualBrushSoftness = f->BrushSoftness() * 100;
        w.FManualBrushOpacity = f->BrushOpacity() * 100;
        w.FManualBrushPanelPos = f->ControlsPanelPos();
        f->StopCursorTimer();
        f->hide();
        // Deletion is deferred because closing can be requested from the frame's own callback, and
        // deleting it at once would destroy an object whose code is still running.
        f->deleteLater();
        // Once this is null, a worker that finishes later skips the panel: both
        // ResetManualBrushMask and the reopen step test the pointer first.
        FManualBrushFrame = nullptr;
        ResetBrushCache();
        DebugLog(QStringLiteral("ManualBrush: closed"));
    }
    // Stands outside the block so the flag is cleared even when no panel exists.
    w.FManualBrushFrame = false;
}

void TForm1::ResetManualBrushMask() {
    if (FManualBrushFrame) FManualBrushFrame->ResetMask();
}

void TForm1::ApplyManualBrushEffect(TFrameManualBrush* frame) {
    // A call from a panel that has already been closed or replaced is ignored.
    if (!frame || frame != FManualBrushFrame) return;
    TWorkState& w = Work();
    if (ScriptRunning()) {
        frame->ResetMask();
        return;
    }
    auto st = std::make_shared<TBrushStroke>();
    st->Eraser = frame->SmartEraser();
    st->Mask = frame->GetMaskImage();
    st->MaskBounds = frame->GetMaskBounds();
    st->Opacity = frame->BrushOpacity();
    if (!st->Mask || st->MaskBounds.isEmpty()) {
        // The close is queued so that it runs after the frame's stroke callback has returned. The
        // QPointer covers the form being destroyed before the queue gets to it.
        QueueOnUi([self = QPointer<TForm1>(this)] {
            if (self) self->CloseManualBrushFrame();
        });
        return;
    }
    st->Effect = w.SelectedEffectNumber;
    // A slider that does not exist counts as 0.
    for (int k = 0; k < 5; ++k) st->P[k] = TrackBars[size_t(k)] ? TrackBars[size_t(k)]->value() : 0;
    st->TileKey = BrushCachePolicy(st->Effect, st->P[0], st->P[1], st->P[2], st->P[3], st->P[4], st->TileReach);
    TVectDocument& doc = VectDoc();
    // A stroke can become a vector patch only while the picture on screen is still the document's
    // own result image. After any other change to the picture the stroke is plain pixels.
    doc.PatchMode = !st->Eraser && st->Effect == 505 && !doc.regions().empty() && doc.ResultImage &&
                    doc.ResultImage == w.VAzImage;
    // Cleared here rather than on the worker: a close that comes before the worker's first step
    // still cancels the stroke.
    w.FCancel = false;
    FManualBrushApplying = true;
    // Counted before the thread starts and balanced by the EndBackgroundWorker call queued at the
    // end of RunManualBrushStroke, so each started stroke must reach that line.
    ++w.FBackgroundWorkers;
    // The lambda holds its own reference to the stroke, which keeps it alive after this method
    // returns.
    QThread* t = QThread::create([this, st] { RunManualBrushStroke(st); });
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void TForm1::RunManualBrushStroke(const std::shared_ptr<TBrushStroke>& st) {
    TWorkState& w = Work();
    // Ending for strokes that produce nothing: it clears the busy state and the painted mask but
    // leaves the picture alone. It touches widgets, so it must run on the UI thread.
    auto release = [this] {
        UpdateProgressBar(101);
        FManualBrushApplying = false;
        ResetManualBrushMask();
    };
    auto reopen = [this] {
        if (FManualBrushFrame) {
            FManualBrushFrame->ResetMask();
            FManualBrushFrame->UpdatePan();
        }
    };
    try {
        RunOnUiSync([&] {
            st->Base = w.VAzImage;
            st->Source = w.VAzSourceImage;
            if (st->Eraser) {
                // The remembered mask belongs to one exact image, recognised by its id. If the
                // picture has changed since the last erase, the mask no longer fits and is
                // dropped, and this stroke starts with no exclusions.
                if (st->Base && st->Base->uniqueId() == w.FSmartEraseImageID) {
                    st->Excluded = w.FSmartEraseMask;
                } else {
                    w.FSmartEraseMask.reset();
                    w.FSmartEraseImageID = 0;
                }
                if (st->Source && st->Source->uniqueId() == w.FSmartEraseSrcImageID) st->SrcExcluded = w.FSmartEraseSrcMask;
            }
            st->AutoTexture = w.AddTextureChecked;
            if (st->AutoTexture) {
                st->TextureBitmap = w.StoredTextureBitmap;
                st->TextureStrength = int(std::lround(w.StoredTextureStrength));
                st->TextureScale = w.StoredTextureScale;
            }
        });
        if (!st->Base || !st->Source) {
            RunOnUiSync(release);
        } else if (st->Eraser) {
            // Two passes are needed only when the source is a separate image of equal size. The
            // divisor doubles as the flag that allows the second pass below.
            if (st->Source != st->Base && st->Source->size() == st->Base->size()) st->ProgDiv = 2;
            const TEraserProgress progress = [this, st](int p) {
                // Throwing is how a cancel gets out of the middle of SmartErase; the EAbort
                // handler below then ends the stroke without a result.
                if (GetCancel()) throw EAbort();
                if (BrushProgressFn) BrushProgressFn(p / st->ProgDiv + st->ProgBase);
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                // Limits bar updates to one per 50 ms or so. Tick starts at 0, so the first report
                // always gets through.
                if (now - st->Tick <= 50) return;
                st->Tick = now;
                UpdateProgressBar(p / st->ProgDiv + st->ProgBase);
            };
            // A QRect built from two corners includes the second one, hence the - 1. Bounds from
            // 10.2 to 50.6 round to 10 and 51, giving columns 10 to 50, 41 wide.
            const QRect rect(QPoint(int(std::lround(st->MaskBounds.left())), int(std::lround(st->MaskBounds.top()))),
                             QPoint(int(std::lround(st->MaskBounds.right())) - 1,
                                    int(std::lround(st->MaskBounds.bottom())) - 1));
            // Getting the same image back means nothing was erased; the second pass and the commit
            // are then both skipped.
            st->NewImage = SmartErase(st->Base, st->Mask, st->Excluded, rect, st->NewExcluded, progress);
            if (st->NewImage != st->Base) {
                // When picture and source are one image they must stay one, so the result is
                // shared rather than computed twice.
                if (st->Source == st->Base) {
                    st->NewSource = st->NewImage;
                    st->NewSrcExcluded = st->NewExcluded;
                } else if (st->ProgDiv == 2) {
                    // A source of another size is not erased.
                    st->ProgBase = 50;
                    st->NewSource = SmartErase(st->Source, st->Mask, st->SrcExcluded, rect, st->NewSrcExcluded, progress);
                }
            }
            RunOnUiSync([&] {
                UpdateProgressBar(101);
                FManualBrushApplying = false;
                // The result is committed only if the picture is still the one the stroke began
                // with; otherwise it is dropped, though the mask is still cleared by reopen.
                if (!GetCancel() && w.VAzImage == st->Base && st->NewImage && st->NewImage != st->Base) {
                    w.VAzImage = st->NewImage;
                    w.FSmartEraseMask = st->NewExcluded;
                    // Storing the new image's id lets the next stroke recognise the mask as its
                    // own and carry the exclusions on.
                    w.FSmartEraseImageID = st->NewImage->uniqueId();
                    bool newSource = false;
                    if (st->NewSource && st->NewSource != st->Source && w.VAzSourceImage == st->Source) {
                        w.VAzSourceImage = st->NewSource;
                        w.FSmartEraseSrcMask = st->NewSrcExcluded;
                        w.FSmartEraseSrcImageID = st->NewSource->uniqueId();
                        // The source pixels have changed, so whatever the brush cached from the
                        // old source must go.
                        ResetBrushCache();
                        newSource = true;
                    }
                    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage, w.FSmartEraseMask);
                    RedrawCanvas();
                    if (newSource) SourceImageChanged();
                }
                reopen();
            });
        } else {
            QRect pr, sr;
            if (!BrushCropRects(st->Base, st->Source, st->MaskBounds, pr, sr)) {
                RunOnUiSync(release);
            } else {
                st->ImgX = pr.left();
                st->ImgY = pr.top();
                int64_t area = 0;
                gfx::ImagePtr rendered = RenderBrushEffect(st->Base, st->Source, st->Mask, pr, sr, st->Effect, st->P[0],
                                                           st->P[1], st->P[2], st->P[3], st->P[4], st->TileReach,
                                                           st->TileKey, area);
                if (st->AutoTexture && st->TextureBitmap && st->TextureBitmap->width() > 0 &&
                    st->TextureBitmap->height() > 0)
                    ApplyCustomTexture(rendered, st->TextureBitmap, st->TextureStrength, st->TextureScale);
                // The mask is cut with the same rectangle whose corner becomes ImgX and ImgY, so
                // rendered pixels, mask and paste position line up.
                const gfx::ImagePtr maskCrop = st->Mask->subset(pr);
                const gfx::ImagePtr masked = ApplyBrushMask(rendered, maskCrop);
                bool patch = false;
                RunOnUiSync([&] { patch = VectDoc().PatchMode && PatchHasRegions(); });
                // Encoding happens here on the worker, outside the synchronous step, and only when
                // a patch is going to be recorded.
                if (patch) st->PatchMaskB64 = PatchMaskBase64(maskCrop);
                st->NewImage = CompositeBrushResult(st->Base, masked, st->ImgX, st->ImgY, st->Opacity);
                RunOnUiSync([&] {
                    // A cancel during rendering is noticed here at the latest, before anything in
                    // the window changes.
                    if (GetCancel()) {
                        release();
                        return;
                    }
                    UpdateProgressBar(101);
                    FManualBrushApplying = false;
                    w.VAzImage = st->NewImage;
                    TVectDocument& doc = VectDoc();
                    if (doc.PatchMode && !st->PatchMaskB64.isEmpty() && PatchHasRegions()) {
                        TVectorizePatches kept;
                        // Patches stamped later than the current position are discarded before the
                        // new one is added. With stamps 1, 2, 3, a PatchStamp of 2 and a counter
                        // of 3, patches 1 and 2 stay and the new one gets 4, so the dropped number
                        // is not reused.
                        for (const TVectorizePatch& p : doc.patches())
                            if (p.Stamp <= doc.PatchStamp) kept.push_back(p);
                        ++doc.StampCounter;
                        doc.PatchStamp = doc.StampCounter;
                        doc.CurrentPatch.Stamp = doc.StampCounter;
                        doc.CurrentPatch.OffsetX = st->ImgX;
                        doc.CurrentPatch.OffsetY = st->ImgY;
                        doc.CurrentPatch.Opacity = st->Opacity;
                        doc.CurrentPatch.MaskPngB64 = st->PatchMaskB64;
                        kept.push_back(doc.CurrentPatch);
                        doc.Patches = SharePatches(std::move(kept));
                        // Keeps the document's result equal to the picture on screen, which the
                        // PatchMode test requires of the next stroke.
                        doc.ResultImage = st->NewImage;
                        VectDocumentChanged();
                    }
                    if (FHistory) FHistory->Save(w.VAzImage, w.VAzSourceImage);
                    RedrawCanvas();
                    reopen();
                });
            }
        }
    } catch (const EAbort&) {
        // A cancelled stroke ends quietly, while other exceptions also close the panel and report
        // the message.
        RunOnUiSync(release);
    } catch (const std::exception& e) {
        st->Why = QString::fromUtf8(e.what());
        RunOnUiSync([&] {
            UpdateProgressBar(101);
            FManualBrushApplying = false;
            CloseManualBrushFrame();
            EffectFailed(st->Why);
        });
    }
    // Patch mode and the current patch end with the worker, on the document's own thread.
    RunOnUiSync([] {
        // Reached after success, cancel and reported failure alike, because the handlers above
        // fall through. Leftover regions would otherwise make PatchHasRegions true for a later
        // stroke.
        TVectDocument& doc = VectDoc();
        doc.PatchMode = false;
        doc.CurrentPatch.Regions = ShareRegions({});
        doc.CurrentPatch.MaskPngB64.clear();
    });
    // Comes last and is queued rather than synchronous, so the worker need not wait for it and can
    // finish.
    QueueOnUi([this] { EndBackgroundWorker(); });
}
