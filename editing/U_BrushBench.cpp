/*
 * Times the effect brush renderer and checks it against plain renders, writing numbers as CSV and
 * pictures as PNG. A harness first captures its own copies of the displayed and the source
 * picture; the brush harnesses then draw a synthetic stroke and derive the crop from its painted
 * bounds. The loop over the effects resets the window's state before each run, and a failure
 * inside an effect's try block becomes a report line while the loop goes on. A failed capture ends
 * the harness before any report is written. The brush cache is shared state, so harnesses that
 * fill it reset it to keep one measurement from reusing another's blocks.
 */
#include "editing/U_BrushBench.h"
#include "core/U_BrushWork.h"
#include "core/U_DebugLog.h"
#include "core/U_EffectRunner.h"
#include "core/U_EffectSeed.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "editing/U_BrushEngine.h"
#include "gfx/Canvas.h"
#include "gfx/Codec.h"
#include "gfx/Paint.h"
#include "gfx/Surface.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace {

// A report rewritten whole after every line, so an interrupted run leaves a usable file.
class TReport {
public:
    TReport(const QString& folder, const QString& name) : path_(QDir(folder).filePath(name)) {}
    // A failed write is only logged. The text stays in lines_, so the next call writes the missed
    // lines again together with its own.
    void Line(const QString& text) {
        lines_ += text;
        lines_ += QStringLiteral("\r\n");
        const QString why = platform::WriteFileAtomically(path_, lines_.toUtf8());
        if (!why.isEmpty()) DebugLog(QStringLiteral("BrushBench: cannot write %1: %2").arg(path_, why));
    }

private:
    QString path_;
    QString lines_;
};

// A null image is skipped, and a failed encoding or write goes to the debug log instead of an
// exception, so a lost picture does not cost the run its measurements.
void WritePng(const QString& folder, const QString& name, const gfx::ImagePtr& img) {
    if (!img) return;
    gfx::EncodeOptions opt;
    opt.quality = 80;
    const gfx::EncodeResult enc = gfx::EncodeImage(*img, gfx::ImageFormat::Png, opt);
    const QString path = QDir(folder).filePath(name);
    const QString why = enc.data.isEmpty() ? QStringLiteral("encoding failed")
                                           : platform::WriteFileAtomically(path, enc.data);
    if (!why.isEmpty()) DebugLog(QStringLiteral("BrushBench: cannot write %1: %2").arg(path, why));
}

QString Ms(double v, int decimals) { return QString::number(v, 'f', decimals); }

QString ErrorText(const std::exception& e) {
    return QStringLiteral("ERROR %1: %2").arg(ExceptionClassName(e), QString::fromUtf8(e.what()));
}

// Milliseconds with the fraction kept: 1,500,000 ns give 1.5, where whole milliseconds would hide
// the short stages.
double Elapsed(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// What a harness works from, taken once on the user-interface thread.
struct TBench {
    gfx::ImagePtr Base, Source;
    int W = 0, H = 0;

    // Copies the pixels, so later changes in the window cannot reach the measurements. The check
    // comes after the synchronous step, so the exception is thrown on the calling thread and not
    // inside the user-interface callback. W and H are the displayed picture's size; the source may
    // have another.
    void Capture() {
        RunOnUiSync([this] {
            const TWorkState& w = Work();
            if (w.VAzImage) Base = gfx::Image::CopyPixels(w.VAzImage->width(), w.VAzImage->height(),
                                                          w.VAzImage->pixels(), w.VAzImage->rowBytes());
            if (w.VAzSourceImage)
                Source = gfx::Image::CopyPixels(w.VAzSourceImage->width(), w.VAzSourceImage->height(),
                                                w.VAzSourceImage->pixels(), w.VAzSourceImage->rowBytes());
        });
        if (!Base || !Source) throw std::runtime_error("no picture loaded");
        W = Base->width();
        H = Base->height();
    }
    // Effect numbers are group * 100 + index, so 312 reads Params[3][12]. A number outside the
    // tables leaves all five values at zero. Sliders count from 1, the array from 0.
    static std::array<int, 5> StoredParams(int effect) {
        std::array<int, 5> p{};
        RunOnUiSync([&] {
            const int m = effect / 100, n = effect % 100;
            if (m < 0 || m >= kParamGroups || n < 0 || n >= kParamIndices) return;
            for (int k = 1; k <= 5; ++k) p[size_t(k - 1)] = Work().Params[m][n].Value(k);
        });
        return p;
    }
    // The stored sliders, or the five given values.
    static std::array<int, 5> Params(int effect, const std::vector<int>& given) {
        // A list of any other length, empty or too long, falls back to the stored sliders.
        if (given.size() == 5) return {given[0], given[1], given[2], given[3], given[4]};
        return StoredParams(effect);
    }
    // Every render starts from the same displayed picture and an unset cancel flag.
    void Prepare(const gfx::ImagePtr& base = nullptr) const {
        // Null stands for the captured picture; RunBrushVerify passes the inverted one to see
        // whether an effect reads what is displayed.
        const gfx::ImagePtr b = base ? base : Base;
        RunOnUiSync([&] {
            Work().FCancel = false;
            Work().VAzImage = b;
        });
    }
    // BrushCachePolicy reads the shared work state, hence the user-interface thread. An effect
    // that is not cached gives reach 0 and an empty key.
    static QString Policy(int effect, const std::array<int, 5>& p, int& reach) {
        QString key;
        RunOnUiSync([&] { key = BrushCachePolicy(effect, p[0], p[1], p[2], p[3], p[4], reach); });
        return key;
    }
    // Four percent of the picture's diagonal: 4000 x 3000 has a diagonal of 5000 and gives 200.
    int Brush() const { return platform::RoundI(std::sqrt(double(W) * W + double(H) * H) * 0.04); }
    // A straight line from 15 %, 25 % to 85 %, 75 % of the picture. shiftY moves both ends down by
    // that many pixels.
    gfx::ImagePtr StandardStroke(double shiftY = 0) const {
        return MakeBenchStroke(W, H, float(Brush()), 0.5f,
                               {QPointF(0.15 * W, 0.25 * H + shiftY), QPointF(0.85 * W, 0.75 * H + shiftY)});
    }
};

// Largest channel difference and the share of differing pixels over the masked pixels of the crop.
struct TDiff {
    int max = 0;
    double frac = 0;
};
// a and b hold just the crop while mask has the whole picture's size, so the crop must lie inside
// the mask. A missing image or a wrong size counts as a total mismatch, 255 and 1, so it cannot
// pass for an exact match.
TDiff Compare(const gfx::ImagePtr& a, const gfx::ImagePtr& b, const gfx::ImagePtr& mask, const QRect& crop) {
    TDiff d;
    if (!a || !b || !mask || a->size() != crop.size() || b->size() != crop.size()) {
        d.max = 255;
        d.frac = 1;
        return d;
    }
    int64_t masked = 0, differing = 0;
    for (int y = 0; y < crop.height(); ++y) {
        const uint8_t* m = mask->row(crop.top() + y) + size_t(crop.left()) * 4;
        const uint8_t* pa = a->row(y);
        const uint8_t* pb = b->row(y);
        for (int x = 0; x < crop.width(); ++x) {
            // Unpainted pixels do not count, since ApplyBrushMask makes them transparent whatever
            // was rendered there.
            if (!m[size_t(x) * 4 + 3]) continue;
            ++masked;
            // A pixel counts once, by its worst channel: differences of 0, 3, 1 and 0 give 3 and
            // add one to differing.
            int worst = 0;
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(int(pa[size_t(x) * 4 + k]) - int(pb[size_t(x) * 4 + k])));
            if (worst) ++differing;
            d.max = std::max(d.max, worst);
        }
    }
    d.frac = masked ? double(differing) / double(masked) : 0;
    return d;
}

// Premultiplied colour runs from 0 to alpha, so its inverse is alpha minus the value: 100 under
// alpha 128 becomes 28. Limiting the value to alpha first keeps the byte from wrapping below zero.
gfx::ImagePtr Inverted(const gfx::ImagePtr& img) {
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*img);
    if (!s) throw std::runtime_error("not enough memory");
    for (int y = 0; y < s->height(); ++y) {
        uint8_t* p = s->row(y);
        for (int x = 0; x < s->width(); ++x, p += 4)
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[3] - std::min(p[k], p[3]));  // premultiplied 1 - v
    }
    return s->snapshot();
}

}  // namespace

// Groups 1 and 2 give five effects each, groups 3 to 5 give 13, 6 and 9, which makes the 38 that
// the header states; change both together.
std::vector<int> DefaultBrushBenchEffects() {
    std::vector<int> e = {100, 101, 102, 103, 104, 200, 201, 202, 203, 204};
    for (int i = 300; i <= 312; ++i) e.push_back(i);
    for (int i = 400; i <= 405; ++i) e.push_back(i);
    for (int i = 500; i <= 508; ++i) e.push_back(i);
    return e;
}

// Draws one round stamp and repeats it along the points. Size 200 with Softness 0.5 gives a stamp
// 202 pixels wide, opaque to radius 50 and fading out at radius 100, with stamps about 40 pixels
// apart. An empty point list places no stamp.
gfx::ImagePtr MakeBenchStroke(int W, int H, float Size, float Softness, const std::vector<QPointF>& Points) {
    gfx::SurfacePtr surf = gfx::Surface::MakeRaster(W, H);
    if (!surf) throw std::runtime_error("not enough memory for the stroke");
    const int side = std::max(2, platform::RoundI(Size) + 2);
    gfx::SurfacePtr stampSurf = gfx::Surface::MakeRaster(side, side);
    const double c = side / 2.0, r = Size / 2.0;
    if (r > 0) {
        gfx::Paint p;
        p.antiAlias = true;
        // The middle stop is held at 0 or above, so a Softness over 1 fades from the centre
        // instead of giving a negative position.
        p.shader = gfx::MakeRadialGradient(QPointF(c, c), r, {0xFFFFFFFF, 0xFFFFFFFF, 0x00FFFFFF},
                                           {0.0f, std::max(0.0f, 1.0f - Softness), 1.0f});
        stampSurf->canvas().drawCircle(c, c, r, p);
    }
    const gfx::ImagePtr stamp = stampSurf->snapshot();
    gfx::Canvas& cv = surf->canvas();
    auto put = [&](QPointF at) { cv.drawImage(*stamp, at.x() - side / 2.0, at.y() - side / 2.0, gfx::SamplingOptions::Mitchell()); };
    // At least one pixel, so a tiny or zero Size cannot lead to a division by zero below.
    const double spacing = std::max(1.0, 0.2 * Size);
    if (!Points.empty()) put(Points.front());
    for (size_t i = 1; i < Points.size(); ++i) {
        const QPointF a = Points[i - 1], b = Points[i];
        const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
        // Whole steps, at least one, spread evenly so the last stamp lands on b: 100 pixels at
        // spacing 40 give 2 steps of 50. j starts at 1 because a is already stamped, as the first
        // point or as the end of the previous segment.
        const int n = std::max(1, int(platform::Trunc(len / spacing)));
        for (int j = 1; j <= n; ++j) put(a + (b - a) * (double(j) / n));
    }
    const gfx::ImagePtr snap = surf->snapshot();
    return gfx::Image::CopyPixels(snap->width(), snap->height(), snap->pixels(), snap->rowBytes());
}

// Times bounds, effect, mask and composite separately, twice per effect, so costs of the first run
// show against the second. Pictures are encoded after the last clock reading and stay out of the
// times.
void RunBrushBench(const QString& Folder, const std::vector<int>& Effects, bool App) {
    TBench b;
    b.Capture();
    const gfx::ImagePtr stroke = b.StandardStroke();
    WritePng(Folder, QStringLiteral("mask.png"), stroke);
    TReport csv(Folder, QStringLiteral("bench.csv"));
    csv.Line(QStringLiteral("# image %1x%2").arg(b.W).arg(b.H));
    csv.Line(QStringLiteral("effect,run,crop_w,crop_h,t_bounds_ms,t_effect_ms,t_mask_ms,t_composite_ms"));
    for (int effect : Effects) {
        const std::array<int, 5> p = TBench::StoredParams(effect);
        for (int run = 1; run <= 2; ++run) {
            try {
                b.Prepare();
                QElapsedTimer t;
                t.start();
                QRect pr, sr;
                const bool ok = BrushCropRects(b.Base, b.Source, MaskBoundsOf(stroke), pr, sr);
                const double tBounds = Elapsed(t);
                // Without a usable crop this run adds no line to the report.
                if (!ok) continue;
                t.restart();
                gfx::ImagePtr rendered;
                if (App) {
                    int reach = 0;
                    // The policy lookup and the cache reset fall inside the measured effect time.
                    // Without the reset, run 2 of a cached effect would find the blocks of run 1.
                    const QString key = TBench::Policy(effect, p, reach);
                    ResetBrushCache();
                    int64_t area = 0;
                    rendered = RenderBrushEffect(b.Base, b.Source, stroke, pr, sr, effect, p[0], p[1], p[2], p[3], p[4],
                                                 reach, key, area);
                } else {
                    rendered = RenderBrushRect(b.Base, b.Source, pr, sr, effect, p[0], p[1], p[2], p[3], p[4], nullptr);
                }
                const double tEffect = Elapsed(t);
                t.restart();
                // The stroke has the picture's size while rendered starts at the crop's corner, so
                // the mask is cut to pr to line the two up.
                const gfx::ImagePtr masked = ApplyBrushMask(rendered, stroke->subset(pr));
                const double tMask = Elapsed(t);
                t.restart();
                const gfx::ImagePtr out = CompositeBrushResult(b.Base, masked, pr.left(), pr.top(), 1.0f);
                const double tComposite = Elapsed(t);
                WritePng(Folder, QStringLiteral("e%1_run%2.png").arg(effect).arg(run), out->subset(pr));
                csv.Line(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
                             .arg(effect).arg(run).arg(pr.width()).arg(pr.height())
                             .arg(Ms(tBounds, 1), Ms(tEffect, 1), Ms(tMask, 1), Ms(tComposite, 1)));
            } catch (const std::exception& e) {
                csv.Line(QStringLiteral("%1,%2,%3").arg(effect).arg(run).arg(ErrorText(e)));
            }
        }
    }
    csv.Line(QStringLiteral("# done"));
}

// Takes plain crop renders as the reference and asks in turn whether the effect repeats itself,
// whether it reads the displayed picture, which reach gives equal pixels, and whether cached
// blocks match. The order matters: a difference from old1 means something only if old1 can be
// reproduced.
void RunBrushVerify(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params) {
    TBench b;
    b.Capture();
    const gfx::ImagePtr inverted = Inverted(b.Base);
    const int brush = b.Brush();
    // The second stroke lies a third of a brush lower, about 67 pixels for brush 200, so it can
    // share blocks with the first and still need new ones.
    const gfx::ImagePtr s1 = b.StandardStroke(), s2 = b.StandardStroke(brush / 3.0);
    QRect pr1, sr1, pr2, sr2;
    const bool ok1 = BrushCropRects(b.Base, b.Source, MaskBoundsOf(s1), pr1, sr1);
    const bool ok2 = BrushCropRects(b.Base, b.Source, MaskBoundsOf(s2), pr2, sr2);
    TReport csv(Folder, QStringLiteral("verify.csv"));
    csv.Line(QStringLiteral("# image %1x%2 brush %3 crop %4x%5").arg(b.W).arg(b.H).arg(brush).arg(pr1.width()).arg(pr1.height()));
    csv.Line(QStringLiteral("effect,det_max,det_frac,basedep_max,t_old_ms,reach:max:frac:t_ms:mpx x5,cache_reach,"
                            "s2_old_ms,s2_cached_ms,s2_max,s2_mpx"));
    for (int effect : Effects) {
        try {
            // Thrown inside the loop, so each effect gets its own error line.
            if (!ok1 || !ok2) throw std::runtime_error("the stroke gives no crop");
            const std::array<int, 5> p = TBench::Params(effect, Params);
            int policyReach = 0;
            const QString policyKey = TBench::Policy(effect, p, policyReach);
            // The reference render, with no mask, blocks or cache. base is both put into the
            // window's state and passed as the picture, so the two agree.
            auto old = [&](const gfx::ImagePtr& base, const QRect& pr, const QRect& sr) {
                b.Prepare(base);
                return RenderBrushRect(base, b.Source, pr, sr, effect, p[0], p[1], p[2], p[3], p[4], nullptr);
            };
            // The brush path. An empty key renders without the cache, and each call sets area
            // anew.
            auto tile = [&](const gfx::ImagePtr& mask, const QRect& pr, const QRect& sr, int reach, const QString& key,
                            int64_t& area) {
                b.Prepare();
                return RenderBrushEffect(b.Base, b.Source, mask, pr, sr, effect, p[0], p[1], p[2], p[3], p[4], reach,
                                         key, area);
            };
            QElapsedTimer t;
            t.start();
            const gfx::ImagePtr old1 = old(b.Base, pr1, sr1);
            const double tOld = Elapsed(t);
            const gfx::ImagePtr old2 = old(b.Base, pr1, sr1);
            const TDiff det = Compare(old1, old2, s1, pr1);
            QString line = QStringLiteral("%1,%2,%3").arg(effect).arg(det.max).arg(Ms(det.frac, 4));
            // Same source, other displayed picture: a difference shows that the effect reads the
            // displayed one. The cache key does not identify that picture, so the blocks of such
            // an effect could not be reused once it changes.
            const TDiff dep = Compare(old1, old(inverted, pr1, sr1), s1, pr1);
            line += QStringLiteral(",%1,%2").arg(dep.max).arg(Ms(tOld, 0));
            // An effect that differs from itself cannot be judged against block renders, so its
            // line ends here.
            if (det.max > 0) {
                csv.Line(line + QStringLiteral(",nondeterministic"));
                continue;
            }
            int cacheReach = 0;
            // The reaches rise and the first exact match is kept, so cacheReach is the smallest
            // one tried that leaves no difference under the stroke; 0 means none did.
            for (int r : {8, 16, 32, 48, 64}) {
                int64_t area = 0;
                t.restart();
                const gfx::ImagePtr tr = tile(s1, pr1, sr1, r, QString(), area);
                const double ms = Elapsed(t);
                const TDiff d = Compare(old1, tr, s1, pr1);
                line += QStringLiteral(",%1:%2:%3:%4:%5").arg(r).arg(d.max).arg(Ms(d.frac, 4), Ms(ms, 0),
                                                                           Ms(double(area) / 1e6, 2));
                if (d.max == 0 && cacheReach == 0) cacheReach = r;
            }
            if (cacheReach > 0 && dep.max == 0) {
                t.restart();
                const gfx::ImagePtr old2b = old(b.Base, pr2, sr2);
                const double s2Old = Elapsed(t);
                // The key "bench" names neither effect nor sliders, so the cache is emptied before
                // and after; otherwise the next effect would be served these blocks. The first
                // stroke fills the cache untimed, and the timed second one renders what is still
                // open.
                ResetBrushCache();
                int64_t area = 0;
                tile(s1, pr1, sr1, cacheReach, QStringLiteral("bench"), area);
                t.restart();
                const gfx::ImagePtr t2 = tile(s2, pr2, sr2, cacheReach, QStringLiteral("bench"), area);
                const double s2Cached = Elapsed(t);
                ResetBrushCache();
                const TDiff d = Compare(old2b, t2, s2, pr2);
                line += QStringLiteral(",%1,%2,%3,%4,%5").arg(cacheReach).arg(Ms(s2Old, 0), Ms(s2Cached, 0)).arg(d.max)
                            .arg(Ms(double(area) / 1e6, 2));
            }
            if (policyReach < 1) {
                line += QStringLiteral(",policy:off");
            } else {
                ResetBrushCache();
                int64_t area = 0;
                // The first stroke must run before the second, because it fills the cache that the
                // second reads. max1 thus covers fresh blocks and max2 the mix of cached and new
                // ones.
                const int max1 = Compare(old1, tile(s1, pr1, sr1, policyReach, policyKey, area), s1, pr1).max;
                const gfx::ImagePtr t2 = tile(s2, pr2, sr2, policyReach, policyKey, area);
                const int max2 = Compare(old(b.Base, pr2, sr2), t2, s2, pr2).max;
                ResetBrushCache();
                line += QStringLiteral(",policy:%1:%2:%3").arg(policyReach).arg(max1).arg(max2);
            }
            csv.Line(line);
        } catch (const std::exception& e) {
            // The exception may have come between filling and emptying the cache, so it is emptied
            // before the next effect.
            ResetBrushCache();
            csv.Line(QStringLiteral("%1,%2").arg(effect).arg(ErrorText(e)));
        }
    }
    csv.Line(QStringLiteral("# done"));
}

void RunBrushWorkBench(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params) {
    TBench b;
    b.Capture();
    const gfx::ImagePtr stroke = b.StandardStroke();
    QRect pr, sr;
    const bool ok = BrushCropRects(b.Base, b.Source, MaskBoundsOf(stroke), pr, sr);
    if (ok) WritePng(Folder, QStringLiteral("mask_crop.png"), stroke->subset(pr));
    TReport csv(Folder, QStringLiteral("work.csv"));
    csv.Line(QStringLiteral("effect,old1_ms,old2_ms,work1_ms,work2_ms"));
    for (int effect : Effects) {
        try {
            if (!ok) throw std::runtime_error("the stroke gives no crop");
            const std::array<int, 5> p = TBench::Params(effect, Params);
            QString line = QString::number(effect);
            // Runs 0 and 1 pass no mask; runs 2 and 3 pass the stroke, from which RenderBrushRect
            // builds the work grid. j = 3 writes the file "work2".
            for (int j = 0; j < 4; ++j) {
                b.Prepare();
                QElapsedTimer t;
                t.start();
                const gfx::ImagePtr r = RenderBrushRect(b.Base, b.Source, pr, sr, effect, p[0], p[1], p[2], p[3], p[4],
                                                        j < 2 ? nullptr : stroke);
                // The clock is read before the PNG is encoded. The line goes out after all four
                // runs, so an exception halfway leaves just the error line.
                line += QStringLiteral(",%1").arg(Ms(Elapsed(t), 0));
                WritePng(Folder, QStringLiteral("e%1_%2%3.png").arg(effect).arg(j < 2 ? "old" : "work").arg(j % 2 + 1), r);
            }
            csv.Line(line);
        } catch (const std::exception& e) {
            csv.Line(QStringLiteral("%1,%2").arg(effect).arg(ErrorText(e)));
        }
    }
    csv.Line(QStringLiteral("# done"));
}

// Renders each effect over the entire source with no crop, mask or cache, so the sizes come from
// Source and not from W and H.
void RunFullBench(const QString& Folder, const std::vector<int>& Effects, const std::vector<int>& Params) {
    TBench b;
    b.Capture();
    TReport csv(Folder, QStringLiteral("full.csv"));
    csv.Line(QStringLiteral("# image %1x%2").arg(b.Source->width()).arg(b.Source->height()));
    csv.Line(QStringLiteral("effect,run,ms,phases"));
    for (int effect : Effects) {
        const std::array<int, 5> p = TBench::Params(effect, Params);
        for (int run = 1; run <= 2; ++run) {
            try {
                b.Prepare();
                gfx::SurfacePtr s = gfx::Surface::MakeRaster(b.Source->width(), b.Source->height());
                if (!s) throw std::runtime_error("not enough memory");
                // Seeding before each run makes both start from the same random state, so their
                // pictures can be compared.
                SetSharedRandomSeed(20260926u);
                ProfileStart();
                QElapsedTimer t;
                t.start();
                ProcessEffectOnSurface(b.Source, *s, effect, p[0], p[1], p[2], p[3], p[4], false);
                const double ms = Elapsed(t);
                const QString phases = ProfileResult();
                csv.Line(QStringLiteral("%1,%2,%3,%4").arg(effect).arg(run).arg(Ms(ms, 0), phases));
                WritePng(Folder, QStringLiteral("f%1_run%2.png").arg(effect).arg(run), s->snapshot());
            } catch (const std::exception& e) {
                // Called to pair with ProfileStart; the phases of a failed run are dropped.
                ProfileResult();
                csv.Line(QStringLiteral("%1,%2").arg(effect).arg(ErrorText(e)));
            }
        }
    }
    csv.Line(QStringLiteral("# done"));
}
