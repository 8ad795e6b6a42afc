#pragma once
// Prepared copies of the pictures the canvas draws: reduced copies for zoom gestures and display
// copies resampled to the exact size shown at rest. Builders are pure and run on worker threads;
// TViewWorkers owns the copies and drops results whose picture is no longer current.
#include "app/U_Timer.h"
#include "gfx/Image.h"
#include <QObject>
#include <QSize>
#include <functional>

namespace canvas {

// round(1.25 x the longer side of the viewport), kept within 1024..2048.
int WorkPreviewMaxSide(QSize viewport);
// img itself when its longer side already fits; else a copy with that side = maxSide.
gfx::ImagePtr DownscaleToMaxSide(const gfx::ImagePtr& img, int maxSide);
// Whether the picture loses visible detail when shrunk by scale with a plain filter.
bool HasFineDetail(const gfx::Image& img, double scale);
// A copy of src for w x h device pixels; box > 1 marks a slightly magnified view (copy at src size).
gfx::ImagePtr BuildHqDownscale(const gfx::ImagePtr& src, int w, int h, double box);

// What a display copy has to be for a picture of size pic shown at w x h.
struct THqPlan {
    bool direct = false;  // draw the picture itself
    int w = 0, h = 0;
    double box = 0;
};
THqPlan PlanHqDownscale(QSize pic, int w, int h);
// A copy of size have serves a request of w x h (at most 10 % + 1 larger).
bool HqFits(QSize have, int w, int h);

class TViewWorkers : public QObject {
    Q_OBJECT
public:
    explicit TViewWorkers(QObject* parent = nullptr);
    ~TViewWorkers() override;

    // The pictures and state the workers look at when they start and land.
    std::function<gfx::ImagePtr()> CurrentImage, CurrentSource;
    std::function<QSize()> ViewportSize;
    std::function<bool()> Zooming, EffectRunning, Destroying;
    std::function<void()> Redraw, WorkerStarted, WorkerEnded;
    // Runs a job off the user-interface thread (tests may run it inline).
    std::function<void(std::function<void()>)> RunWorker;

    TTimer* FZoomPreviewTimer;
    bool FZoomPreviewBuilding = false;
    gfx::ImagePtr FZoomPreviewImage, FZoomPreviewSource;
    uint64_t FZoomPreviewImageOwner = 0, FZoomPreviewSourceOwner = 0;
    int FZoomPreviewLongEdge = 0;
    struct TSlot {
        gfx::ImagePtr copy;
        uint64_t owner = 0;
        bool building = false;
    } FHq[2];

    gfx::ImagePtr ZoomPreviewFor(const gfx::ImagePtr& img) const;
    bool ZoomPreviewCurrent() const;
    void ScheduleZoomPreview();
    void ZoomPreviewTimerTimer();
    gfx::ImagePtr HqDownscaleFor(const gfx::ImagePtr& img, int w, int h);
};

}  // namespace canvas
