/*
 * Paints a picture as overlapping marker strokes and can finish with thin grey strokes along its
 * edges. The run reads the source into one pixel plane, derives gradient size and direction from
 * its luma, prepares the paper, and then plans shapes one after another from a shared random
 * generator. Planning is serial so that the random sequence stays fixed; the planned list is then
 * multiplied onto Dest in parallel bands of rows. Both passes follow this plan-then-draw pattern
 * and read the same gradient arrays. At the end the source's alpha cuts the result to the
 * picture's shape.
 */
#include "effects/drawing/U_FeltTipPen.h"
#include "core/U_EffectHost.h"
#include "core/U_EffectProgress.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/drawing/U_DrawingPlanes.h"
#include "gfx/Canvas.h"
#include "gfx/Parallel.h"
#include "gfx/Path.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

using platform::RoundEven;

TFeltTipSettings FeltTipSettings(int P1, int P2, int P3, int P4, int P5) {
    TFeltTipSettings s;
    const int D = std::clamp(P1, 0, 100);
    // A higher P1 gives a denser grid: 0 gives step 13, 50 gives 7, and 100 gives 0.67, rounded to
    // 1. The floor of 1 matters because the seed loops advance by S and the progress total divides
    // by it.
    s.S = std::max(RoundEven((20 - 0.19 * D) / 1.5), 1);
    s.Alpha = RoundEven(std::clamp(P2, 0, 100) / 100.0 * 255);
    s.L = std::max(P3, 2);
    s.Wd = std::clamp(float(P4 / 4.0), 1.0f, 25.0f);
    s.E = std::clamp(P5, 0, 100);
    // Te falls as E rises, so a stronger setting accepts weaker edges: E = 60 gives Te = 40 and K
    // = 3. The floor of 5 keeps nearly flat areas out of the edge pass even at E = 100.
    s.Te = std::max(100 - s.E, 5);
    s.K = std::max(RoundEven(s.E / 20.0), 1);
    return s;
}

uint32_t FeltTipBoostColor(uint32_t P) {
    int c[3] = {int((P >> 16) & 255), int((P >> 8) & 255), int(P & 255)};
    const int mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const int spread = mx - mn;
    if (spread < 35) return P;
    // The gain grows by two for each step of spread above 35 and stops at 40, reached at a spread
    // of 55. Colour (200, 150, 100) has spread 100, so f is 40 and the result is (240, 150, 80).
    const int f = std::min(2 * (spread - 35), 40);
    for (int& v : c) {
        // Channels that tie for the largest or smallest value move together, so (200, 200, 100)
        // becomes (240, 240, 80).
        if (v == mx) v = std::min(v + f, 255);
        else if (v == mn) v = std::max(v - f / 2, 0);
    }
    return (P & 0xFF000000u) | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | uint32_t(c[2]);
}

namespace {

// The weights sum to 100, so the result stays in 0..255 and fits the byte plane; the division
// truncates.
inline int Luma(uint32_t p) { return (30 * int((p >> 16) & 255) + 59 * int((p >> 8) & 255) + 11 * int(p & 255)) / 100; }

// The angle difference folded into 0..pi.
inline double AngleGap(double a, double b) {
    // One fold is enough because the stored angles span a single turn, from about -pi/2 to 3 pi/2.
    // Directions -1.5 and 4.6 differ by 6.1, which folds to about 0.18. Opposite directions stay
    // pi apart and do not count as the same line.
    double d = std::fabs(a - b);
    if (d > M_PI) d = 2 * M_PI - d;
    return d;
}

// A marker stroke: a rectangle from -Back to Fwd along the turned x axis, T wide, at (X, Y).
struct TMark {
    // A is in radians and the lengths are in pixels. The reach is already resolved here, so
    // drawing needs neither the picture nor the random generator.
    double X, Y, A;
    float Back, Fwd, T;
    uint32_t Color;
};
// A curved edge stroke: a quadratic from (X0, Y0) through (CX, CY) to (X1, Y1).
struct TCurve {
    double X0, Y0, CX, CY, X1, Y1;
    float Width;
    uint32_t Color;
};

// The height is fixed rather than derived from the number of workers, and bands do not overlap, so
// no two of them write the same row.
constexpr int kBandRows = 64;

// Multiplies shapes onto a band of premultiplied rows as the canvas draws an antialiased shape in
// a blend mode of its own (the coverage of the device path, then the blend row by row), keeping
// one coverage picture and one colour row instead of the canvas's new ones for every shape.
class TBandPainter {
public:
    TBandPainter(uint8_t* Base, size_t RowBytes, int W, int Y0, int Rows)
        : base_(Base), rowBytes_(RowBytes), band_(0, Y0, W, Rows) {}

    void Fill(const gfx::Path& Dev, gfx::Color C) {
        // The box is widened by two pixels to hold the antialiased rim and then cut to the band.
        // The cut keeps a painter out of its neighbours' rows, since a shape may span several
        // bands and is then filled once in each.
        const QRect r = Dev.bounds().toAlignedRect().adjusted(-2, -2, 2, 2).intersected(band_);
        if (r.isEmpty()) return;
        if (cov_.width() < r.width() || cov_.height() < r.height()) {
            // One painter for the band's life, begun again only when the picture grows.
            q_.reset();
            // Neither side ever shrinks, so alternating wide and tall shapes do not reallocate
            // each time. The painter has to be gone before the image it paints on is replaced.
            cov_ = QImage(std::max({cov_.width(), r.width(), 128}), std::max({cov_.height(), r.height(), 128}),
                          QImage::Format_Alpha8);
            if (cov_.isNull()) throw std::bad_alloc();
            q_ = std::make_unique<QPainter>(&cov_);
            q_->setRenderHint(QPainter::Antialiasing, true);
        }
        QPainter& q = *q_;
        const QRect local(0, 0, r.width(), r.height());
        // The transform and clip of the previous shape are still set on the painter. Clearing uses
        // Source mode because transparent colour drawn with SourceOver would leave the old
        // coverage in place.
        q.resetTransform();
        q.setClipRect(local);
        q.setCompositionMode(QPainter::CompositionMode_Source);
        q.fillRect(local, Qt::transparent);
        q.setCompositionMode(QPainter::CompositionMode_SourceOver);
        q.translate(-r.left(), -r.top());
        q.fillPath(Dev.qpath(), Qt::white);
        const uint32_t a = gfx::ColorA(C);
        // The colour is premultiplied here: red 200 at alpha 128 becomes 100. It is constant along
        // the row; the shape comes in through the coverage row.
        const uint32_t v = (a << 24) | (uint32_t(gfx::ColorR(C)) * a / 255 << 16) | (uint32_t(gfx::ColorG(C)) * a / 255 << 8) |
                           (uint32_t(gfx::ColorB(C)) * a / 255);
        if (src_.size() < size_t(r.width())) src_.resize(size_t(r.width()));
        std::fill(src_.begin(), src_.begin() + r.width(), v);
        for (int y = r.top(); y <= r.bottom(); ++y)
            gfx::BlendRow(gfx::BlendMode::Multiply, reinterpret_cast<const uint8_t*>(src_.data()),
                          base_ + size_t(y) * rowBytes_ + size_t(r.left()) * 4, cov_.constScanLine(y - r.top()), r.width());
    }

private:
    uint8_t* base_;
    size_t rowBytes_;
    QRect band_;
    QImage cov_;
    std::unique_ptr<QPainter> q_;
    std::vector<uint32_t> src_;
};

// Draws items onto fixed bands of Dest's rows in parallel, each band with every item that reaches
// it in the items' order, so a pixel sees the same draws in the same order for any worker count.
template <class TItem, class FBounds, class FDraw>
void DrawInBands(gfx::Surface& Dest, const std::vector<TItem>& Items, FBounds bounds, FDraw draw) {
    const int h = Dest.height(), w = Dest.width();
    const int bands = (h + kBandRows - 1) / kBandRows;
    std::vector<std::vector<int>> lists(static_cast<size_t>(bands));
    // A shape is listed once for each band it may touch: one spanning rows 60 to 70 goes to bands
    // 0 and 1. A generous range is harmless, because Fill drops a shape whose box misses the band,
    // but one that is too small would cut the shape off at a band border.
    for (size_t k = 0; k < Items.size(); ++k) {
        double y0, y1;
        bounds(Items[k], y0, y1);
        const int b0 = std::max(0, int(std::floor(y0)) / kBandRows), b1 = std::min(bands - 1, int(std::floor(y1)) / kBandRows);
        for (int b = b0; b <= b1; ++b) lists[size_t(b)].push_back(int(k));
    }
    uint8_t* base = Dest.pixels();
    const size_t rowBytes = Dest.rowBytes();
    // The lists and items are only read here, and each band has its own painter with its own
    // scratch picture, so the workers need no locks.
    gfx::PaintInParallel(bands, [&](int b) {
        if (lists[size_t(b)].empty()) return;
        const int y0 = b * kBandRows;
        TBandPainter painter(base, rowBytes, w, y0, std::min(kBandRows, h - y0));
        for (int k : lists[size_t(b)]) draw(painter, Items[size_t(k)]);
    });
}

}  // namespace

// An empty source or a failed pixel read leaves Dest as it came. A cancel while strokes are being
// planned still draws those already gathered.
void MarkerRenderingEffect(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                           bool Preview) {
    if (!Source) return;
    const int w = Source->width(), h = Source->height();
    if (w <= 0 || h <= 0) return;
    const TFeltTipSettings P = FeltTipSettings(P1, P2, P3, P4, P5);
    const int S = P.S;
    const size_t n = size_t(w) * size_t(h);
    TPlane<uint32_t> px(n);
    if (!Source->readPixels(px.data(), size_t(w) * 4, w, h, 0, 0, gfx::ColorOrder::BGRA, gfx::AlphaType::Premul)) return;

    // Counts the reports the three loops will make. With h = 100, S = 7 and the edge pass on, that
    // is 9 gradient rows, 15 seed rows and 4 edge rows, 28 in all. A change to a loop's reporting
    // step needs the same change here.
    const int total = std::max(1, (h - 2) / 10 + ((h - 1) / S + 1) + (P.E > 2 ? (h - 3) / 20 : 0));
    int counter = 0;
    auto updateProgress = [&] {
        ++counter;
        const int pct = std::min(RoundEven(double(counter) / total * 100), 100);
        if (Preview) SafeUpdatePreview(Dest, pct);
        else SafeUpdateProgress(pct);
    };

    // Gradient field, in parallel blocks of rows; the reports come between the blocks.
    TPlane<uint8_t> luma(n);
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (size_t i = size_t(lo) * w, e = size_t(hi) * w; i < e; ++i) luma[i] = uint8_t(Luma(px[i]));
    }, 16);
    // The outermost rows and columns are not computed and keep gradient 0, so strokes seeded there
    // count as lying on flat ground.
    std::vector<int> mag(n, 0);
    std::vector<float> angle(n, 0.0f);
    constexpr int kBlock = 200;
    for (int y0 = 1; y0 <= h - 2; y0 += kBlock) {
        if (IsEffectCancelled()) return;
        const int y1 = std::min(h - 1, y0 + kBlock);
        ParallelForRange(y0, y1, [&](int lo, int hi) {
            for (int y = lo; y < hi; ++y) {
                const uint8_t* u = luma.data() + size_t(y - 1) * w;
                const uint8_t* m = u + w;
                const uint8_t* d = m + w;
                for (int x = 1; x <= w - 2; ++x) {
                    const int gx = u[x - 1] + 2 * m[x - 1] + d[x - 1] - u[x + 1] - 2 * m[x + 1] - d[x + 1];
                    const int gy = u[x - 1] + 2 * u[x] + u[x + 1] - d[x - 1] - 2 * d[x] - d[x + 1];
                    const size_t i = size_t(y) * w + x;
                    mag[i] = std::abs(gx) + std::abs(gy);
                    // The quarter turn makes the angle run along the edge instead of across it.
                    // With 200 on the left and 0 on the right, gx is 800 and gy is 0, so the angle
                    // is 1.5707 and strokes run vertically.
                    angle[i] = (gx == 0 && gy == 0) ? 0.0f : float(float(std::atan2(double(gy), double(gx))) + 1.5707);
                }
            }
        });
        for (int y = y0; y < y1; ++y)
            if (y % 10 == 0) updateProgress();
    }
    if (IsEffectCancelled()) return;

    gfx::Canvas& dc = Dest.canvas();
    // Paper: white, or the shown result when the erase switch is off.
    if (!Preview || PreviewPaintsOverResult(Preview)) {
        const bool erase = RunOptions().FEraseBdChecked;
        const gfx::ImagePtr kept = KeptPictureOverride();
        const QRect pr = GetPreviewRect();
        bool shown = false;
        gfx::ImagePtr previous;
        if (!erase && EffectHostExists()) {
            // The work state is read on the UI thread, directly or through RunOnUiSync. The lambda
            // fills locals by reference, so it must have finished before they are used below.
            auto look = [&] {
                shown = Work().VAzImage != nullptr;
                if (shown) previous = kept ? kept : GetPreviousResultFor(Preview, pr);
            };
            if (IsUiThread()) look();
            else RunOnUiSync(look);
        }
        // With erase off and no shown result neither branch runs, and the strokes multiply onto
        // what Dest already holds.
        if (erase) {
            dc.clear(gfx::kWhite);
        } else if (shown) {
            dc.clear(gfx::kTransparent);
            if (previous) dc.drawImage(*previous, 0, 0);
        }
    } else {
        dc.clear(gfx::kWhite);
    }

    // The number and order of draws from this generator decide the whole picture. An added,
    // removed or reordered draw changes each stroke planned after it.
    TRandom& rng = RunRandom();
    {
        gfx::Paint paint;
        paint.antiAlias = true;
        paint.style = gfx::PaintStyle::Fill;
        paint.blendMode = gfx::BlendMode::Multiply;
        const float Lf = float(P.L);
        std::vector<TMark> marks;
        for (int y = 0; y < h; y += S) {
            if (IsEffectCancelled()) break;
            updateProgress();
            for (int x = 0; x < w; x += S) {
                const size_t i = size_t(y) * w + x;
                const uint32_t p = px[i];
                const int l = Luma(p);
                if (l > 250) continue;
                const double r = rng.Float();
                // Dark seeds are nearly always kept and light ones thinned out: for uniform draws
                // luma 200 keeps half of them. Lumas above 250 were skipped before the draw and
                // use up no random number.
                if (r > 1 - l / 400.0) continue;
                const uint32_t b = FeltTipBoostColor(p);
                const int cr = std::min(int((b >> 16) & 255) + 20, 255), cg = std::min(int((b >> 8) & 255) + 20, 255),
                          cb = std::min(int(b & 255) + 20, 255);
                paint.color = gfx::ColorARGB(unsigned(P.Alpha), unsigned(cr), unsigned(cg), unsigned(cb));
                const bool edge = mag[i] > 40;
                // Flat seeds take one more random number than edge seeds and lean between -65 and
                // -25 degrees.
                const double a = edge ? double(angle[i]) : ((rng.Float() - 0.5) * 40 - 45) * M_PI / 180;
                const float Lr = std::max(4.0f, float(Lf * (rng.Float() * 1.2 + 0.8)));
                const double ca = std::cos(a), sa = std::sin(a);
                const int kmax = RoundEven(double(Lr) * 0.5);
                const int freeLimit = std::max(P.Te, 50);
                // Counts how many pixels the stroke can run from the seed in one direction, up to
                // half its length. The two sides are measured separately, so a stroke can end up
                // lopsided around its seed.
                auto reach = [&](int sign) {
                    int passed = 0;
                    for (int k = 1; k <= kmax; ++k) {
                        const int qx = x + sign * RoundEven(k * ca), qy = y + sign * RoundEven(k * sa);
                        if (qx < 0 || qx >= w || qy < 0 || qy >= h) break;
                        const size_t j = size_t(qy) * w + qx;
                        // Strokes on flat ground end at a strong edge. Edge strokes skip this test
                        // because they run along high gradients and would stop at once.
                        if (!edge && mag[j] > freeLimit) break;
                        if (k > 0.2 * double(Lr)) {
                            const uint32_t q = px[j];
                            // The first fifth of the length is not compared. The comparison uses
                            // the lightened colour, so a stroke starts with part of the allowance
                            // spent: grey 100 is drawn as 120 and is already 60 away from itself,
                            // which lets the stroke cross grey 90 but not 89.
                            const int diff = std::abs(int((q >> 16) & 255) - cr) + std::abs(int((q >> 8) & 255) - cg) +
                                             std::abs(int(q & 255) - cb);
                            if (diff > 90) break;
                        }
                        ++passed;
                    }
                    return passed;
                };
                int fwd = reach(1), bwd = reach(-1);
                // A seed that is blocked on both sides still leaves a short dab instead of a hole
                // in the grid.
                if (fwd + bwd < 2) fwd = bwd = 2;
                const float T = std::max(1.5f, float(P.Wd * (rng.Float() * 0.4 + 0.8)));
                // The jitter is at most a quarter of the grid step each way, enough to hide the
                // grid while neighbouring seeds stay apart.
                const double tx = x + (rng.Float() - 0.5) * S * 0.5;
                const double ty = y + (rng.Float() - 0.5) * S * 0.5;
                marks.push_back({tx, ty, a, float(bwd), float(fwd), T, paint.color});
            }
        }
        // The bands write straight into Dest's pixels, so the paper drawn through the canvas has
        // to be finished first.
        dc.flush();
        DrawInBands(Dest, marks,
                    [](const TMark& m, double& y0, double& y1) {
                        // No corner of the turned rectangle is farther from the seed than the
                        // longer reach plus the width, so this range holds at any angle.
                        const double r = std::max(m.Back, m.Fwd) + m.T;
                        y0 = m.Y - r - 1;
                        y1 = m.Y + r + 1;
                    },
                    [](TBandPainter& band, const TMark& m) {
                        QTransform t = QTransform::fromTranslate(m.X, m.Y);
                        QTransform r;
                        r.rotate(m.A * 180 / M_PI);
                        // Qt applies the left factor first: the rectangle turns about its own
                        // origin and is then moved to the seed.
                        t = r * t;
                        band.Fill(gfx::Path::Rect(QRectF(QPointF(-m.Back, -m.T / 2.0), QPointF(m.Fwd, m.T / 2.0))).transformed(t),
                                  m.Color);
                    });
    }
    if (Preview) {
        SetLastUiTick(0);
        SafeUpdatePreview(Dest, 101);
    }

    if (!IsEffectCancelled() && P.E > 2) {
        gfx::Paint pen;
        pen.antiAlias = true;
        pen.style = gfx::PaintStyle::Stroke;
        pen.blendMode = gfx::BlendMode::Multiply;
        pen.cap = gfx::Cap::Round;
        std::vector<TCurve> curves;
        for (int y = 2; y <= h - 3; y += 2) {
            if (IsEffectCancelled()) break;
            if (y % 20 == 0) updateProgress();
            for (int x = 2; x <= w - 3; x += 2) {
                const size_t i = size_t(y) * w + x;
                const int m = mag[i];
                if (m <= P.Te) continue;
                // Edge strength above the limit, full at 250 over it. With E = 60 and m = 165 it
                // is 0.5, which gives width 0.75, alpha 4 + 27 + 2 = 33, three strokes and H =
                // 9.75.
                const float o = std::min(float((m - P.Te) / 250.0), 1.0f);
                // This draw comes before the tests that may still reject the point, so moving them
                // above it would shift the random sequence.
                const int g = std::clamp(RoundEven(0.4 * Luma(px[i])) + rng.Int(40) - 20, 10, 110);
                const int al = std::clamp(RoundEven(8.0 * o) + RoundEven(0.45 * P.E) + 2, 3, 100);
                pen.color = gfx::ColorARGB(unsigned(al), unsigned(g), unsigned(g), unsigned(g));
                pen.strokeWidth = float(o * 0.5 + 0.5);
                const int strokes = RoundEven(double(P.K) * o) + 1;
                const double A = angle[i];
                const double H = std::max(3.0, (0.7 * o + 0.3) * 15);
                // Looks half a stroke ahead and drops the point if the edge has turned by more
                // than 0.8 radians there, which keeps strokes off corners and texture.
                const int qx = x + RoundEven(std::cos(A) * H * 0.5), qy = y + RoundEven(std::sin(A) * H * 0.5);
                if (qx < 2 || qx > w - 3 || qy < 2 || qy > h - 3) continue;
                if (AngleGap(A, angle[size_t(qy) * w + qx]) > 0.8) continue;
                for (int k = 0; k < strokes; ++k) {
                    const double jx = (rng.Float() - 0.5) * 1.5, jy = (rng.Float() - 0.5) * 1.5;
                    const double s = H * (rng.Float() * 0.3 + 0.7);
                    const double v = (rng.Float() - 0.5) * 0.2;
                    const double X = std::cos(A + v) * s * 0.5, Y = std::sin(A + v) * s * 0.5;
                    const double x0 = x - X + jx, y0 = y - Y + jy, x1 = x + X + jx, y1 = y + Y + jy;
                    const double bend = (rng.Float() - 0.5) * 3;
                    // The control point leaves the chord's middle at a right angle by at most 0.15
                    // of the chord's length. A quadratic bends half as far, so a 10 pixel stroke
                    // bows by 0.75 pixels at most.
                    const double mx = (x0 + x1) / 2 + bend * 0.1 * -(y1 - y0), my = (y0 + y1) / 2 + bend * 0.1 * (x1 - x0);
                    curves.push_back({x0, y0, mx, my, x1, y1, pen.strokeWidth, pen.color});
                }
            }
        }
        DrawInBands(Dest, curves,
                    [](const TCurve& q, double& y0, double& y1) {
                        // A quadratic stays inside the triangle of its three points, so their
                        // extremes bound it without solving for its turning point.
                        y0 = std::min({q.Y0, q.CY, q.Y1}) - q.Width - 1;
                        y1 = std::max({q.Y0, q.CY, q.Y1}) + q.Width + 1;
                    },
                    [&pen](TBandPainter& band, const TCurve& q) {
                        // Bands run in parallel, so the width is set on a copy and the shared pen
                        // is only read.
                        gfx::Paint p = pen;
                        p.strokeWidth = q.Width;
                        gfx::Path path;
                        path.moveTo(q.X0, q.Y0);
                        path.quadTo(q.CX, q.CY, q.X1, q.Y1);
                        band.Fill(path.strokeToFill(p), q.Color);
                    });
        if (Preview) {
            SetLastUiTick(0);
            SafeUpdatePreview(Dest, 101);
        }
    }

    if (!IsEffectCancelled()) {
        // Dest keeps its pixels only as far as the source is opaque.
        gfx::Paint mask;
        mask.blendMode = gfx::BlendMode::DstIn;
        dc.drawImage(*Source, 0, 0, gfx::SamplingOptions::Nearest(), &mask);
        dc.flush();
    }
    if (EffectHostExists()) RunOnUiSync([] { EffectHost().UpdateProgressBar(101); });
}
