/*
 * Ties the main window to the vector document, so that a zoomed vector result is painted sharp and
 * undo or redo keeps picture and document together. A paint that wants a sharp view not yet built
 * starts the timer, the timer launches an asynchronous build, and the finished build repaints the
 * canvas. InstallVectorDocumentHooks has to run first, as it creates the timer and sets the hooks.
 * The history keeps a stamp per picture, and the restored stamp later selects the vector
 * generation to bring back.
 */
#include "app/Unit1_Vector.h"
#include "app/U_Canvas.h"
#include "app/U_EffectPanelUI.h"
#include "app/U_Timer.h"
#include "app/Unit1.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectServices.h"
#include "core/U_PendingVector.h"
#include "core/U_WorkState.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>

namespace {

TTimer* gVectViewTimer = nullptr;

// The build timer: started by a frame that wanted a sharp view it did not have.
void VectViewTimerTimer(TForm1& f) {
    // Each firing is a single shot; the timer runs on only if it is armed again below or by a
    // later paint.
    gVectViewTimer->SetEnabled(false);
    if (Work().FCloseRequested || !VectorViewRequested()) return;
    // While the zoom still moves, the build is put off by another period, as its scale would soon
    // be out of date.
    if (f.SkPaintBox1->Controller().FZooming) {
        gVectViewTimer->SetEnabled(true);
        return;
    }
    try {
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QPointer<TForm1> form(&f);
        // The callback runs after this function has returned, so it shares the clock and checks
        // that the window is still alive before repainting.
        if (!BuildPendingVectorizeViewAsync([form, clock] {
                DebugLog(QStringLiteral("VectorView: raster built in %1 ms").arg(clock->elapsed()));
                if (form && !form->FDestroying) form->SkPaintBox1->update();
            }))
            DebugLog(QStringLiteral("VectorView: build not started (none pending, one running, or over budget)"));
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("VectorView.Build"), e);
    }
}

// The result drawn through the sharp view when the zoom is above 100 % on a vector result;
// false lets the canvas draw the raster picture.
bool DrawSharpResult(TForm1& f, QPainter& p, const QRectF& r) {
    const canvas::TCanvasController& c = f.SkPaintBox1->Controller();
    const bool sharp = c.FZoomFactor > 1 && !c.FZooming && !f.IsBackgroundWorkRunning() &&
                       IsVectorResultImage(Work().VAzImage);
    if (!sharp) {
        // Only a zoom of 100 % or less drops the view; during a zoom or background work it is left
        // for later frames.
        if (c.FZoomFactor <= 1) ClearVectorView();
        return false;
    }
    bool drawn = false;
    try {
        const qreal dpr = p.device()->devicePixelRatioF() > 0 ? p.device()->devicePixelRatioF() : 1;
        const QTransform toDevice = p.combinedTransform() * QTransform::fromScale(dpr, dpr);
        QRectF visible = p.combinedTransform().inverted().mapRect(QRectF(0, 0, p.device()->width(), p.device()->height()));
        // A partial repaint thus asks only for the part it will show.
        if (p.hasClipping()) visible = visible.intersected(p.clipBoundingRect());
        TVectViewDraw out;
        drawn = VectorDocumentView(toDevice, visible, r, out);
        if (drawn && out.Image) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(out.Target, out.Image->qimage());
            p.restore();
        }
    } catch (const std::exception& e) {
        DebugLogException(QStringLiteral("Paint.VectorView"), e);
        drawn = false;
    }
    // The raster picture is drawn meanwhile. The log line is written only when the timer was idle,
    // so repeated paints do not repeat it.
    if (!drawn && VectorViewRequested() && gVectViewTimer) {
        if (!gVectViewTimer->Enabled())
            DebugLog(QString::asprintf("VectorView: requested at zoom %.2f", double(c.FZoomFactor)));
        gVectViewTimer->SetEnabled(true);
    }
    return drawn;
}

}  // namespace

THistoryEnv VectorHistoryEnv() {
    THistoryEnv env;
    // Stamp 0 stands for a picture that does not render the current document, a null one included.
    env.vectorStamp = [](const gfx::ImagePtr& display) {
        const TVectDocument& d = VectDoc();
        return display && display == d.ResultImage ? d.ImageStamp : 0;
    };
    return env;
}

void InstallVectorDocumentHooks(TForm1& f) {
    gVectViewTimer = new TTimer(&f, 150, false);
    gVectViewTimer->OnTimer = [&f] { VectViewTimerTimer(f); };
    // The timer can go before the last paint; DrawSharpResult tests this pointer for null.
    QObject::connect(gVectViewTimer, &QObject::destroyed, [] { gVectViewTimer = nullptr; });
    f.SkPaintBox1->SharpResult = [&f](QPainter& p, const QRectF& r) { return DrawSharpResult(f, p, r); };

    // The palette-knife switch: the raster form is the pending picture itself, the vector form
    // the pending regions made the vector document and rendered.
    TEffectPanel::PaletteKnifeFormHook = [](bool vector) -> gfx::ImagePtr {
        if (!PendingVector().Image) return nullptr;
        gfx::ImagePtr pic = vector ? EffectServices().CommitPendingVectorRegions(true) : PendingVector().Image;
        // Without a picture the flag for the shown form stays as it was.
        if (pic) SetPendingVectorShown(vector);
        return pic;
    };
}

void RestoreVectorAfterHistoryStep(TForm1& f) {
    TWorkState& w = Work();
    TVectDocument& d = VectDoc();
    const int stamp = f.FHistory ? f.FHistory->LastRestoredVectStamp() : 0;
    // The picture must already be restored, since the document is tied to VAzImage here. Without a
    // history the stamp is 0.
    if (RestoreVectorGeneration(stamp)) {
        d.BaseStamp = stamp;
        d.ResultImage = w.VAzImage;
        FitVectorDocumentToImage(w.VAzImage);
    } else {
        // Unties the document from any picture, so VectorHistoryEnv gives stamp 0 until a new
        // result is set.
        d.ResultImage = nullptr;
    }
}
