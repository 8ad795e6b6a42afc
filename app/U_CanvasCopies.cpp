/*
 * Makes reduced or softened copies of the shown pictures on worker threads, so the caller need not
 * wait for them. A request for a size returns a finished copy if one fits; otherwise it starts a
 * build and meanwhile returns the quick preview or the picture itself. Finished copies are posted
 * through Qt's queue to the application object's thread, which alone stores them and clears the
 * building flags. Copies are matched to pictures by uniqueId, so one made for a replaced picture
 * is not handed out.
 */
#include "app/U_CanvasCopies.h"
#include "core/U_DebugLog.h"
#include "gfx/Canvas.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace canvas {

namespace {

const gfx::SamplingOptions kNearestMip = gfx::SamplingOptions::Low();
const gfx::SamplingOptions kBilinear = gfx::SamplingOptions::Bilinear();
const gfx::SamplingOptions kCubic = gfx::SamplingOptions::Mitchell();

// img drawn whole over dst on a fresh transparent w x h surface; null when the surface fails.
gfx::ImagePtr DrawInto(const gfx::Image& img, int w, int h, const QRectF& dst, const gfx::SamplingOptions& s) {
    gfx::SurfacePtr surf = gfx::Surface::MakeRaster(w, h);
    if (!surf) return nullptr;
    surf->canvas().drawImageRect(img, QRectF(img.bounds()), dst, s, nullptr, gfx::SrcRectConstraint::Fast);
    return surf->snapshot();
}

gfx::ImagePtr DrawScaled(const gfx::Image& img, int w, int h, const gfx::SamplingOptions& s) {
    return DrawInto(img, w, h, QRectF(0, 0, w, h), s);
}

}  // namespace

// A 1200-pixel longer side gives 1500; 800 gives 1000, raised to 1024; 1920 gives 2400, cut to
// 2048.
int WorkPreviewMaxSide(QSize viewport) {
    const int side = platform::RoundI(1.25 * std::max(viewport.width(), viewport.height()));
    return std::clamp(side, 1024, 2048);
}

// Keeps the proportions: 4000 x 3000 with maxSide 2000 becomes 2000 x 1500, and the short side
// never drops below 1. Returns the picture itself when it already fits or when no surface can be
// made.
gfx::ImagePtr DownscaleToMaxSide(const gfx::ImagePtr& img, int maxSide) {
    if (!img || img->width() <= 0 || img->height() <= 0) return img;
    const int longer = std::max(img->width(), img->height());
    if (longer <= maxSide || maxSide <= 0) return img;
    const double k = double(maxSide) / longer;
    const int w = img->width() >= img->height() ? maxSide : std::max(1, platform::RoundI(img->width() * k));
    const int h = img->height() > img->width() ? maxSide : std::max(1, platform::RoundI(img->height() * k));
    gfx::ImagePtr out = DrawScaled(*img, w, h, kNearestMip);
    return out ? out : img;
}

// Reduces up to nine sample tiles in two ways, directly and after a 2 x 2 average, and reports
// true once one tile differs clearly. Pictures under 16 pixels on a side, and failed surfaces or
// reads, count as having no fine detail.
bool HasFineDetail(const gfx::Image& img, double scale) {
    const int w = img.width(), h = img.height();
    const int b = std::min({w, h, 256});
    if (b <= 15) return false;
    const int rs = platform::RoundI(b * scale);
    const int s = rs > 3 ? rs : 4;
    const int nx = std::min(3, w / b), ny = std::min(3, h / b);
    gfx::SurfacePtr small = gfx::Surface::MakeRaster(s, s);
    gfx::SurfacePtr tile = gfx::Surface::MakeRaster(b, b);
    if (!small || !tile) return false;
    const gfx::SamplingOptions second = scale < 1 ? kBilinear : kCubic;
    const QRectF sq(0, 0, s, s);
    std::vector<uint8_t> a(size_t(s) * s * 4), bb(size_t(s) * s * 4);
    for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j) {
            // Tiles are centred in equal shares of the free space: width 1000 with b 256 and three
            // columns gives 124, 372 and 620.
            const int k = (w - b) * (2 * j + 1) / (2 * nx);
            const int l = (h - b) * (2 * i + 1) / (2 * ny);
            // The half-pixel offset makes the bilinear 1:1 draw below average four neighbouring
            // pixels; the direct draw uses the same rectangle so both results line up.
            const QRectF q(k + 0.5, l + 0.5, b, b);
            small->canvas().clear(0xFFFFFFFF);
            small->canvas().drawImageRect(img, q, sq, kCubic, nullptr, gfx::SrcRectConstraint::Fast);
            gfx::ImagePtr pa = small->snapshot();
            if (!pa || !pa->readPixels(a.data(), size_t(s) * 4, s, s, 0, 0)) return false;
            tile->canvas().clear(0xFFFFFFFF);
            tile->canvas().drawImageRect(img, q, QRectF(0, 0, b, b), kBilinear, nullptr, gfx::SrcRectConstraint::Fast);
            gfx::ImagePtr tb = tile->snapshot();
            if (!tb) return false;
            small->canvas().clear(0xFFFFFFFF);
            small->canvas().drawImageRect(*tb, QRectF(tb->bounds()), sq, second, nullptr, gfx::SrcRectConstraint::Fast);
            gfx::ImagePtr pb = small->snapshot();
            if (!pb || !pb->readPixels(bb.data(), size_t(s) * 4, s, s, 0, 0)) return false;
            double total = 0;
            int blocks = 0;
            for (int by = 0; by + 4 <= s; by += 4)
                for (int bx = 0; bx + 4 <= s; bx += 4) {
                    int sum = 0;
                    for (int y = by; y < by + 4; ++y)
                        for (int x = bx; x < bx + 4; ++x) {
                            const size_t o = (size_t(y) * s + x) * 4 + 1;  // green of BGRA
                            sum += int(a[o]) - int(bb[o]);
                        }
                    // Signed differences are summed before abs, so opposite errors within a 4 x 4
                    // block cancel and only a shift in its mean brightness counts.
                    total += std::abs(sum) / 16.0;
                    ++blocks;
                }
            if (blocks > 0 && total / blocks > 6) return true;
        }
    return false;
}

// With box above 1 the result keeps the given size and is at most softened, for a picture about to
// be drawn enlarged; otherwise it is reduced to W x H. Null means a surface failed.
gfx::ImagePtr BuildHqDownscale(const gfx::ImagePtr& src, int W, int H, double box) {
    if (!src || W <= 0 || H <= 0) return nullptr;
    const bool expand = box > 1;
    gfx::ImagePtr img = src;
    int w = img->width(), h = img->height();
    // Halving keeps each bilinear step within a 2 x 2 footprint. For 4000 x 3000 to 900 x 675 it
    // stops at 1000 x 750, leaving a last step of less than 2.
    while (w >= 2 * W && h >= 2 * H) {
        w = std::max(W, w / 2);
        h = std::max(H, h / 2);
        img = DrawScaled(*img, w, h, kBilinear);
        if (!img) return nullptr;
    }
    if (!expand && W >= w && H >= h) return img;
    if (!expand && !HasFineDetail(*img, double(W) / w)) return DrawScaled(*img, W, H, kCubic);
    // Returning the picture unchanged still counts as a finished copy, so the caller stores it and
    // does not repeat the test.
    if (expand && !HasFineDetail(*img, box)) return img;
    // Fine detail: a 2 x 2 box average first, so the last step cannot alias.
    img = DrawInto(*img, w, h, QRectF(0.5, 0.5, w, h), kBilinear);
    if (!img || expand) return img;
    return DrawScaled(*img, W, H, kBilinear);
}

// Decides whether a copy is worth building. Reductions keep the requested size and box 0; slight
// enlargements ask for a copy at the picture's own size, with box holding the enlargement.
THqPlan PlanHqDownscale(QSize pic, int w, int h) {
    THqPlan p{false, w, h, 0};
    if (pic.isEmpty() || w <= 0 || h <= 0) {
        p.direct = true;
        return p;
    }
    if (w >= pic.width() && h >= pic.height()) {
        // For a 1000-pixel width, 1005 and 1400 are drawn directly, while 1200 gives box 1.2.
        if (pic.width() * 1.01 > w || w > pic.width() * 1.3) {
            p.direct = true;
            return p;
        }
        p.box = double(w) / pic.width();
        p.w = pic.width();
        p.h = pic.height();
    }
    return p;
}

// A copy may be slightly too large but never too small, so small zoom changes reuse it: a
// 900-pixel-wide copy serves widths 818 to 900.
bool HqFits(QSize have, int w, int h) {
    return have.width() >= w && have.height() >= h && have.width() <= w + w / 10 + 1 &&
           have.height() <= h + h / 10 + 1;
}

TViewWorkers::TViewWorkers(QObject* parent) : QObject(parent), FZoomPreviewTimer(new TTimer(this, 250, false)) {
    FZoomPreviewTimer->OnTimer = [this] { ZoomPreviewTimerTimer(); };
    // The thread is detached and nothing waits for it, so jobs must not touch this object except
    // through a checked QPointer on the main thread.
    RunWorker = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    auto none = [] { return gfx::ImagePtr(); };
    CurrentImage = CurrentSource = none;
    ViewportSize = [] { return QSize(); };
    Zooming = EffectRunning = Destroying = [] { return false; };
    Redraw = WorkerStarted = WorkerEnded = [] {};
}

TViewWorkers::~TViewWorkers() = default;

gfx::ImagePtr TViewWorkers::ZoomPreviewFor(const gfx::ImagePtr& img) const {
    if (!img) return img;
    if (FZoomPreviewImage && img->uniqueId() == FZoomPreviewImageOwner) return FZoomPreviewImage;
    if (FZoomPreviewSource && img->uniqueId() == FZoomPreviewSourceOwner) return FZoomPreviewSource;
    return img;
}

// The preview also goes stale when a viewport change alters the wanted side length, not just when
// a picture changes.
bool TViewWorkers::ZoomPreviewCurrent() const {
    const gfx::ImagePtr img = CurrentImage(), src = CurrentSource();
    if (!img || !FZoomPreviewImage || FZoomPreviewImageOwner != img->uniqueId()) return false;
    if (FZoomPreviewLongEdge != WorkPreviewMaxSide(ViewportSize())) return false;
    return !src || (FZoomPreviewSource && FZoomPreviewSourceOwner == src->uniqueId());
}

void TViewWorkers::ScheduleZoomPreview() {
    if (ZoomPreviewCurrent()) return;
    // Off and on again restarts the wait, so a burst of calls leads to one build.
    FZoomPreviewTimer->SetEnabled(false);
    FZoomPreviewTimer->SetEnabled(true);
}

void TViewWorkers::ZoomPreviewTimerTimer() {
    FZoomPreviewTimer->SetEnabled(false);
    // The build is put off, not dropped, while a zoom, an effect or an earlier build is running.
    if (Zooming() || EffectRunning()) {
        FZoomPreviewTimer->SetEnabled(true);
        return;
    }
    const gfx::ImagePtr img = CurrentImage(), src = CurrentSource();
    if (!img) return;
    if (FZoomPreviewBuilding) {
        FZoomPreviewTimer->SetEnabled(true);
        return;
    }
    const int side = WorkPreviewMaxSide(ViewportSize());
    FZoomPreviewBuilding = true;
    QPointer<TViewWorkers> self(this);
    RunWorker([self, side, img, src] {
        gfx::ImagePtr ri, rs;
        try {
            ri = DownscaleToMaxSide(img, side);
            rs = !src ? nullptr : src == img ? ri : DownscaleToMaxSide(src, side);
        } catch (...) {
            ri = rs = nullptr;
        }
        // The application object is the context because this object may be gone by now; self is
        // tested only inside the queued call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, side, img, src, ri, rs] {
                if (!self) return;
                // Cleared before the early returns below; otherwise a discarded result would block
                // every later preview.
                self->FZoomPreviewBuilding = false;
                if (self->Destroying()) return;
                const gfx::ImagePtr ci = self->CurrentImage(), cs = self->CurrentSource();
                const auto id = [](const gfx::ImagePtr& p) { return p ? p->uniqueId() : 0; };
                // The pictures may have changed during the build; a preview of the old pair is
                // thrown away.
                if (id(ci) != id(img) || id(cs) != id(src) || !ri) return;
                self->FZoomPreviewImage = ri;
                self->FZoomPreviewImageOwner = img->uniqueId();
                self->FZoomPreviewSource = rs;
                self->FZoomPreviewSourceOwner = src ? src->uniqueId() : 0;
                self->FZoomPreviewLongEdge = side;
            },
            Qt::QueuedConnection);
    });
}

gfx::ImagePtr TViewWorkers::HqDownscaleFor(const gfx::ImagePtr& img, int w, int h) {
    if (!img || w <= 0 || h <= 0) return img;
    const THqPlan plan = PlanHqDownscale(img->size(), w, h);
    if (plan.direct) return img;
    const gfx::ImagePtr cur = CurrentImage(), src = CurrentSource();
    // Slot 1 is for a source distinct from the result; when both are the same object they share
    // slot 0.
    const int slot = (src && img == src && src != cur) ? 1 : 0;
    TSlot& s = FHq[slot];
    if (s.copy && s.owner == img->uniqueId() && HqFits(s.copy->size(), plan.w, plan.h)) return s.copy;
    if (!s.building) {
        s.building = true;
        DebugLogFmt("HqDownscale: build %dx%d box=%.2f source=%s", plan.w, plan.h, plan.box,
                    slot == 1 ? "True" : "False");
        WorkerStarted();
        QPointer<TViewWorkers> self(this);
        // WorkerEnded is copied into the job so that it can be called even after this object is
        // destroyed, keeping it paired with WorkerStarted.
        RunWorker([self, img, plan, slot, ended = WorkerEnded] {
            gfx::ImagePtr copy;
            try {
                copy = BuildHqDownscale(img, plan.w, plan.h, plan.box);
            } catch (...) {
                copy = nullptr;
            }
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, img, copy, slot, ended] {
                    if (!self) {
                        ended();
                        return;
                    }
                    TSlot& s = self->FHq[slot];
                    s.building = false;
                    DebugLogFmt("HqDownscale: landed (%s)", copy ? "True" : "False");
                    // A failed build leaves the previous copy in place and asks for no redraw; the
                    // next request tries again.
                    if (copy) {
                        s.copy = copy;
                        s.owner = img->uniqueId();
                        if (!self->Destroying()) self->Redraw();
                    }
                    ended();
                },
                Qt::QueuedConnection);
        });
    }
    return ZoomPreviewFor(img);
}

}  // namespace canvas
