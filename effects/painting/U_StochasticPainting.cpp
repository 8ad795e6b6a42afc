#include "effects/painting/U_StochasticPainting.h"
#include "assets/U_repository.h"
#include "core/U_BrushWork.h"
#include "core/U_EffectProgress.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunRandom.h"
#include "core/U_UiThread.h"
#include "core/U_WorkState.h"
#include "effects/painting/U_GradientMap.h"
#include "effects/painting/U_BrushAlpha.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Canvas.h"
#include "gfx/Image.h"
#include "gfx/Sampling.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

TStochasticSettings StochasticSettings(int P1, int P2, int P3, int P4, int P5) {
    TStochasticSettings s;
    s.MinSize = std::clamp(2 * P1, 5, 250);
    s.MaxSize = std::clamp(2 * P2, 10, 250);
    if (s.MinSize > s.MaxSize) std::swap(s.MinSize, s.MaxSize);
    s.Precision = std::clamp(P4, 1, 100);
    s.Opacity = std::clamp(platform::RoundI(P5 * 2.55), 20, 255);
    s.Factor = double(P3) / 100.0 * 150.0 + 5.0;
    if (s.Precision > 80) s.Factor *= 0.75;
    s.Sub = std::max(1, 10 - s.Precision / 10);
    if (P3 > 60) s.Sub = std::max(s.Sub, 2);
    if (P3 > 85) s.Sub = std::max(s.Sub, 3);
    s.Attempts = s.Precision / 10 + 1;
    if (P3 > 50) s.Attempts = std::min(s.Attempts, 5);
    if (P3 > 80) s.Attempts = std::min(s.Attempts, 2);
    return s;
}

int64_t StochasticBudget(const TStochasticSettings& S, int w, int h) {
    return platform::Round(double(int64_t(w) * h / 400) * S.Factor);
}

float StochasticStrokeSize(const TStochasticSettings& S, int64_t k, int64_t Budget) {
    const float t = 1.0f - float(k) / float(std::max<int64_t>(1, Budget));
    return float(S.MinSize) + float(S.MaxSize - S.MinSize) * (t * t * t);
}

bool StochasticAttemptAccepted(int64_t Gain, int64_t ErrorSum, int64_t Count, bool DoClear) {
    if (Gain > 0) return true;
    return !DoClear && Count > 0 && ErrorSum <= 18 * Count;
}

namespace {

constexpr int kBrushes = 38;
constexpr int kCell = 250;

inline int Cr(uint32_t p) { return int((p >> 16) & 255); }
inline int Cg(uint32_t p) { return int((p >> 8) & 255); }
inline int Cb(uint32_t p) { return int(p & 255); }
inline int Ca(uint32_t p) { return int(p >> 24); }

// Inclusive texel bounds of the marks of a level; empty when U0 > U1.
struct TTexelBox {
    int U0, V0, U1, V1;
};
TTexelBox MarkBounds(const std::vector<uint8_t>& lv, int side, int above) {
    TTexelBox b{side, side, -1, -1};
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u)
            if (lv[size_t(v) * side + u] > above) {
                b.U0 = std::min(b.U0, u);
                b.U1 = std::max(b.U1, u);
                b.V0 = std::min(b.V0, v);
                b.V1 = std::max(b.V1, v);
            }
    return b;
}

// One atlas brush: its opacity at full size and a pyramid of halved copies for small strokes.
struct TBrush {
    float Angle = 0;
    std::vector<std::vector<uint8_t>> Levels;  // Levels[0] is 250 x 250
    std::vector<int> Side;
    std::vector<TTexelBox> Marks;  // per level, the texels above 0
    TTexelBox Scored{};            // the texels of Levels[0] above 10, the ones an attempt counts
};

void BuildPyramid(TBrush& b) {
    AppendHalvedLevels(b.Levels, b.Side);
    for (size_t i = 0; i < b.Levels.size(); ++i) b.Marks.push_back(MarkBounds(b.Levels[i], b.Side[i], 0));
    b.Scored = MarkBounds(b.Levels[0], b.Side[0], 10);
}

std::atomic<bool> g_plainPaths{false};  // SetStochasticPlainPathsForTesting

typedef double D4 __attribute__((vector_size(32)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));

// What DrawRun needs of a stroke.
struct TDrawRun {
    const uint8_t* Level;
    int Side;
    double Half, K, Tint;
    uint32_t R, G, B;
};

// x / 255 for 0 <= x < 65536.
inline U4 Div255(U4 x) { return (x * 32897u) >> 23; }

// The stroke's pixels for a run of n canvas pixels out, four at a time, each lane the same
// operations in the same order as TStochasticRun::Draw's loop. qxs and qys hold the pixels'
// coordinates in the square, padded to whole fours. Clamping the texel indices always gives the
// texels of the unclamped look-up inside the level, and a pixel of four clear texels mixes to 0
// and keeps the canvas, as one that is skipped.
QL_AVX2_CLONES
void DrawRun(const TDrawRun& p, const double* qxs, const double* qys, int n, uint32_t* out) {
    const I4 top = I4{} + (p.Side - 1), zero = I4{};
    const uint8_t* lv = p.Level;
    for (int j = 0; j < n; j += 4) {
        D4 qx, qy;
        std::memcpy(&qx, qxs + j, sizeof qx);
        std::memcpy(&qy, qys + j, sizeof qy);
        const D4 u = (qx + p.Half) * p.K - 0.5, v = (qy + p.Half) * p.K - 0.5;
        const I4 iu = __builtin_convertvector(u, I4) + __builtin_convertvector(u < 0.0, I4);
        const I4 iv = __builtin_convertvector(v, I4) + __builtin_convertvector(v < 0.0, I4);
        const I4 iu1 = iu + 1, iv1 = iv + 1;
        const I4 u0 = iu < zero ? zero : iu > top ? top : iu, u1 = iu1 < zero ? zero : iu1 > top ? top : iu1;
        const I4 r0 = (iv < zero ? zero : iv > top ? top : iv) * p.Side;
        const I4 r1 = (iv1 < zero ? zero : iv1 > top ? top : iv1) * p.Side;
        const I4 t00 = {lv[r0[0] + u0[0]], lv[r0[1] + u0[1]], lv[r0[2] + u0[2]], lv[r0[3] + u0[3]]};
        const I4 t01 = {lv[r0[0] + u1[0]], lv[r0[1] + u1[1]], lv[r0[2] + u1[2]], lv[r0[3] + u1[3]]};
        const I4 t10 = {lv[r1[0] + u0[0]], lv[r1[1] + u0[1]], lv[r1[2] + u0[2]], lv[r1[3] + u0[3]]};
        const I4 t11 = {lv[r1[0] + u1[0]], lv[r1[1] + u1[1]], lv[r1[2] + u1[2]], lv[r1[3] + u1[3]]};
        const D4 fu = u - __builtin_convertvector(iu, D4), fv = v - __builtin_convertvector(iv, D4);
        const D4 a00 = __builtin_convertvector(t00, D4), a01 = __builtin_convertvector(t01, D4);
        const D4 a10 = __builtin_convertvector(t10, D4), a11 = __builtin_convertvector(t11, D4);
        const D4 a = (a00 * (1 - fu) + a01 * fu) * (1 - fv) + (a10 * (1 - fu) + a11 * fu) * fv;
        const I4 al = __builtin_convertvector(a * p.Tint + 0.5, I4);
        const int m = n - j;
        U4 d;
        if (m >= 4) {
            std::memcpy(&d, out + j, sizeof d);
        } else {
            d = U4{};
            for (int i = 0; i < m; ++i) d[i] = out[j + i];
        }
        const U4 ual = U4(al), ia = 255u - ual;
        const U4 nca = Div255(255u * ual + (d >> 24) * ia + 127u);
        const U4 nr = Div255(p.R * ual + ((d >> 16) & 255u) * ia + 127u);
        const U4 ng = Div255(p.G * ual + ((d >> 8) & 255u) * ia + 127u);
        const U4 nb = Div255(p.B * ual + (d & 255u) * ia + 127u);
        const U4 mixed = (nca << 24) | ((nr < nca ? nr : nca) << 16) | ((ng < nca ? ng : nca) << 8) | (nb < nca ? nb : nca);
        const U4 res = al > 0 ? mixed : d;
        if (m >= 4) {
            std::memcpy(out + j, &res, sizeof res);
        } else {
            for (int i = 0; i < m; ++i) out[j + i] = res[i];
        }
    }
}


// Inclusive pixel bounds.
struct TBox {
    int X0, Y0, X1, Y1;
    bool Meets(const TBox& o) const { return X0 <= o.X1 && o.X0 <= X1 && Y0 <= o.Y1 && o.Y0 <= Y1; }
};

// A kept stroke, drawn once no stroke before it that it meets is still to be drawn.
struct TKeptStroke {
    int Brush, X, Y;
    float R, Half, Size;
    uint32_t Colour;
};

class TStochasticRun {
public:
    TStochasticRun(gfx::Surface& dest, bool preview, const TStochasticSettings& s)
        : dest_(dest), preview_(preview), s_(s), plain_(g_plainPaths.load()) {}

    void Run(const gfx::Image& source) {
        CheckCancellation();
        w_ = source.width();
        h_ = source.height();
        if (w_ <= 0 || h_ <= 0 || !source.pixels()) return;
        const size_t n = size_t(w_) * h_;
        // Rows are copied and looked at for transparency by the pool, into memory left unset.
        src_.reset(new uint32_t[n]);
        std::atomic<bool> clear{false};
        ParallelForRange(0, h_, [&](int lo, int hi) {
            bool any = false;
            for (int y = lo; y < hi; ++y) {
                uint32_t* row = src_.get() + size_t(y) * w_;
                std::memcpy(row, source.row(y), size_t(w_) * 4);
                for (int x = 0; x < w_ && !any; ++x) any = Ca(row[x]) < 255;
            }
            if (any) clear.store(true, std::memory_order_relaxed);
        }, 64);
        hasAlpha_ = clear.load();

        StartCanvas();
        if (!Bind()) return;
        CheckCancellation();
        GradientGrid(source);
        CheckCancellation();
        if (!LoadBrushes()) return;
        tick_ = EffectTick();
        ProfileMark("setup");
        Strokes();
        dest_.canvas().flush();
        const gfx::ImagePtr final = dest_.snapshot();
        if (preview_) {
            SetLastUiTick(0);
            SafeUpdatePreview(dest_, 101);
        } else {
            Queue(final, 101);
        }
    }

private:
    bool Bind() {
        base_ = dest_.pixels();
        rb_ = dest_.rowBytes();
        return base_ != nullptr;
    }
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(base_ + size_t(y) * rb_); }

    void StartCanvas() {
        const TStartCanvas start = ChooseStartCanvas(preview_);
        doClear_ = start.DoClear;
        // A preview starts empty only when it does not paint over the shown picture: it takes white.
        if (start.Kind == TStartCanvasKind::Empty && hasAlpha_ && !preview_) {
            // A white silhouette of the source on transparent black.
            dest_.canvas().flush();
            if (Bind())
                for (int y = 0; y < h_; ++y) {
                    uint32_t* row = Row(y);
                    const uint32_t* s = src_.get() + size_t(y) * w_;
                    for (int x = 0; x < w_; ++x) row[x] = Ca(s[x]) > 0 ? gfx::kWhite : gfx::kTransparent;
                }
        } else {
            ApplyStartCanvas(start, dest_, gfx::kWhite);
        }
        dest_.canvas().flush();
    }

    void GradientGrid(const gfx::Image& source) {
        gw_ = std::min(w_, 256);
        // At least one row, so that a very wide picture still has a cell to look up.
        gh_ = std::max(1, platform::RoundI(double(h_) * gw_ / w_));
        grid_.assign(size_t(gw_) * gh_, TGradientInfo{});
        const gfx::ImagePtr small = gfx::Resize(source, gw_, gh_, gfx::SamplingOptions::Medium());
        if (!small) return;
        auto red = [&](int x, int y) { return int(small->row(y)[size_t(x) * 4 + 2]); };
        for (int y = 1; y <= gh_ - 2; ++y)
            for (int x = 1; x <= gw_ - 2; ++x) {
                const int tl = red(x - 1, y - 1), tc = red(x, y - 1), tr = red(x + 1, y - 1);
                const int ml = red(x - 1, y), mr = red(x + 1, y);
                const int bl = red(x - 1, y + 1), bc = red(x, y + 1), br = red(x + 1, y + 1);
                const int gx = (tr + 2 * mr + br) - (tl + 2 * ml + bl);
                const int gy = (bl + 2 * bc + br) - (tl + 2 * tc + tr);
                TGradientInfo& g = grid_[size_t(y) * gw_ + x];
                g.Magnitude = uint8_t(std::min(255, std::abs(gx) + std::abs(gy)));
                g.Angle = std::atan2(float(gy), float(gx)) + std::numbers::pi_v<float> / 2;
            }
    }

    bool LoadBrushes() {
        gfx::ImagePtr atlas;
        RunOnUiSync([&atlas] {
            if (Form3) atlas = Form3->TemplateMatchingBrushes;
        });
        if (!atlas || atlas->width() < 5 * kCell || atlas->height() < 8 * kCell || !atlas->pixels()) return false;
        brushes_.resize(kBrushes);
        // Each brush on its own: the pool shares them out.
        ParallelForRange(0, kBrushes, [&](int lo, int hi) {
            for (int k = lo; k < hi; ++k) {
                TBrush& b = brushes_[size_t(k)];
                const int ox = kCell * (k % 5), oy = kCell * (k / 5);
                std::vector<uint8_t> alpha(size_t(kCell) * kCell);
                // White with alpha = 1 - luma: the dark marks become the brush.
                for (int y = 0; y < kCell; ++y) {
                    const uint8_t* row = atlas->row(oy + y) + size_t(ox) * 4;
                    for (int x = 0; x < kCell; ++x) {
                        const uint8_t* p = row + size_t(x) * 4;
                        alpha[size_t(y) * kCell + x] = uint8_t(
                            std::clamp(platform::RoundI(255.0 - (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0])), 0, 255));
                    }
                }
                // The angle of the brush's alpha, as BrushPrincipalAngle takes it from the picture.
                b.Angle = AlphaPrincipalAngle(alpha.data(), 1, kCell, kCell, kCell, 0, 1);
                b.Levels.push_back(std::move(alpha));
                b.Side.push_back(kCell);
                BuildPyramid(b);
            }
        }, 1);
        return true;
    }

    void Queue(const gfx::ImagePtr& picture, int percent) {
        QueueOnUi([picture, percent] {
            if (!Work().FCancel.load(std::memory_order_acquire)) PushFeedbackImage(picture, percent);
        });
    }

    // The pixels Draw may change.
    TBox DrawBox(int x, int y, float half) const {
        const double reach = half * 1.41422;
        return {std::max(0, int(std::floor(x - reach))), std::max(0, int(std::floor(y - reach))),
                std::min(w_ - 1, int(std::ceil(x + reach))), std::min(h_ - 1, int(std::ceil(y + reach)))};
    }

    // Draws brush i turned by r about (x, y) into the square x - half .. x + half, tinted with the
    // stroke colour at the stroke opacity: linear sampling in the pyramid level nearest the scale.
    void Draw(const TBrush& b, float r, int x, int y, float half, float size, uint32_t colour) {
        const double scale = kCell / double(size);
        const int level = std::clamp(platform::RoundI(std::log2(std::max(1.0, scale))), 0, int(b.Levels.size()) - 1);
        const std::vector<uint8_t>& lv = b.Levels[size_t(level)];
        const int side = b.Side[size_t(level)];
        const double k = side / double(size);  // level pixels per canvas pixel
        const double c = std::cos(double(r)), s = std::sin(double(r));
        const TBox box = DrawBox(x, y, half);
        int y0 = box.Y0, y1 = box.Y1;
        const int x0 = box.X0, x1 = box.X1;
        // Where the two by two texels a pixel mixes are all clear it paints nothing: the square
        // narrows to the marks' texels with a texel to spare, and rows that miss them are left out.
        double lox = -half, hix = half, loy = -half, hiy = half;
        if (!plain_) {
            const TTexelBox& m = b.Marks[size_t(level)];
            if (m.U0 > m.U1) return;
            if (m.U0 > 0) lox = std::max(lox, (m.U0 - 1.5) / k - half);
            if (m.U1 < side - 1) hix = std::min(hix, (m.U1 + 2.5) / k - half);
            if (m.V0 > 0) loy = std::max(loy, (m.V0 - 1.5) / k - half);
            if (m.V1 < side - 1) hiy = std::min(hiy, (m.V1 + 2.5) / k - half);
            if (lox >= hix || loy >= hiy) return;
            // The rows of the narrowed square, turned back to the picture, two rows to spare.
            double dmin = 1e30, dmax = -1e30;
            for (const double qx : {lox, hix})
                for (const double qy : {loy, hiy}) {
                    const double d = qx * s + qy * c;
                    dmin = std::min(dmin, d);
                    dmax = std::max(dmax, d);
                }
            y0 = std::max(y0, int(std::floor(y + dmin - 2)));
            y1 = std::min(y1, int(std::ceil(y + dmax + 2)));
        }
        const int ca = Ca(colour), cr = Cr(colour), cg = Cg(colour), cb = Cb(colour);
        const int op = s_.Opacity;
        auto at = [&](int u, int v) -> int {
            u = std::clamp(u, 0, side - 1);
            v = std::clamp(v, 0, side - 1);
            return lv[size_t(v) * side + u];
        };
        // Brush opacity times the colour's alpha times the stroke opacity, in 0..255.
        const double tint = double(ca) * op / (255.0 * 255.0);
        if (!plain_ && x1 - x0 + 1 <= kMostRun) {
            // The runs inside the square are listed with the coordinates of the loop below, and
            // drawn four pixels at a time.
            const TDrawRun run{lv.data(), side, double(half), k, tint, uint32_t(cr), uint32_t(cg), uint32_t(cb)};
            alignas(32) double qxs[kMostRun + 4], qys[kMostRun + 4];
            for (int py = y0; py <= y1; ++py) {
                const double dy = py + 0.5 - y;
                double qx = (x0 + 0.5 - x) * c + dy * s, qy = -(x0 + 0.5 - x) * s + dy * c;
                int first = 0, n = 0;
                for (int px = x0; px <= x1; ++px, qx += c, qy -= s) {
                    if (qx < lox || qx >= hix || qy < loy || qy >= hiy) {
                        if (n > 0) break;
                        continue;
                    }
                    if (n == 0) first = px;
                    qxs[n] = qx;
                    qys[n] = qy;
                    ++n;
                }
                if (n == 0) continue;
                for (int i = n; i % 4 != 0; ++i) {  // lanes past the run repeat its last pixel and are not stored
                    qxs[i] = qxs[n - 1];
                    qys[i] = qys[n - 1];
                }
                if (py + 2 <= y1) {
                    const char* ahead = reinterpret_cast<const char*>(Row(py + 2) + std::max(x0, first - 8));
                    const char* end = reinterpret_cast<const char*>(Row(py + 2) + std::min(x1, first + n + 8));
                    for (; ahead <= end; ahead += 64) __builtin_prefetch(ahead, 1);
                }
                DrawRun(run, qxs, qys, n, Row(py) + first);
            }
            return;
        }
        for (int py = y0; py <= y1; ++py) {
            uint32_t* row = Row(py);
            const double dy = py + 0.5 - y;
            double qx = (x0 + 0.5 - x) * c + dy * s, qy = -(x0 + 0.5 - x) * s + dy * c;
            // qx and qy step monotonically, so the pixels inside the square form one run: the row
            // ends at the first pixel past it.
            bool entered = false;
            for (int px = x0; px <= x1; ++px, qx += c, qy -= s) {
                if (qx < lox || qx >= hix || qy < loy || qy >= hiy) {
                    if (entered) break;
                    continue;
                }
                entered = true;
                const double u = (qx + half) * k - 0.5, v = (qy + half) * k - 0.5;
                // Inside the square u and v are at least -0.5, where the floor is the truncation
                // less one below zero.
                const int iu = int(u) - (u < 0), iv = int(v) - (v < 0);
                int a00, a01, a10, a11;
                if (iu >= 0 && iv >= 0 && iu + 1 < side && iv + 1 < side) {
                    const uint8_t* t = lv.data() + size_t(iv) * side + size_t(iu);
                    a00 = t[0];
                    a01 = t[1];
                    a10 = t[side];
                    a11 = t[side + 1];
                } else {
                    a00 = at(iu, iv);
                    a01 = at(iu + 1, iv);
                    a10 = at(iu, iv + 1);
                    a11 = at(iu + 1, iv + 1);
                }
                // Four clear texels mix to 0, which paints nothing.
                if ((a00 | a01 | a10 | a11) == 0) continue;
                const double fu = u - iu, fv = v - iv;
                const double a = (a00 * (1 - fu) + a01 * fu) * (1 - fv) + (a10 * (1 - fu) + a11 * fu) * fv;
                const int al = int(a * tint + 0.5);
                if (al <= 0) continue;
                const uint32_t d = row[px];
                const int ia = 255 - al;
                auto mix = [&](int sc, int dc) { return (sc * al + dc * ia + 127) / 255; };
                const int nca = (255 * al + Ca(d) * ia + 127) / 255;
                row[px] = (uint32_t(nca) << 24) | (uint32_t(std::min(nca, mix(cr, Cr(d)))) << 16) |
                          (uint32_t(std::min(nca, mix(cg, Cg(d)))) << 8) | uint32_t(std::min(nca, mix(cb, Cb(d))));
            }
        }
    }

    // Claims and draws kept stroke i, or waits while another thread draws it.
    void EnsureDrawn(size_t i) {
        int st = keptState_[i].load(std::memory_order_acquire);
        if (st == 2) return;
        if (st == 0 && keptState_[i].compare_exchange_strong(st, 1, std::memory_order_acq_rel)) {
            DrawKept(i);
            return;
        }
        for (int spin = 0; keptState_[i].load(std::memory_order_acquire) != 2;) platform::SpinWait(spin);
    }
    void DrawKept(size_t i) {
        const TKeptStroke& p = kept_[i];
        Draw(brushes_[size_t(p.Brush)], p.R, p.X, p.Y, p.Half, p.Size, p.Colour);
        keptState_[i].store(2, std::memory_order_release);
    }
    // Draws kept strokes in order as they come, until the weighing is over and none is left.
    void DrawKeptStrokes() {
        for (int spin = 0;;) {
            size_t c = cursor_.load(std::memory_order_relaxed);
            if (c < published_.load(std::memory_order_acquire)) {
                spin = 0;
                int st = 0;
                if (cursor_.compare_exchange_weak(c, c + 1, std::memory_order_relaxed) &&
                    keptState_[c].compare_exchange_strong(st, 1, std::memory_order_acq_rel))
                    DrawKept(c);
                continue;
            }
            if (weighed_.load(std::memory_order_acquire)) {
                if (cursor_.load(std::memory_order_relaxed) >= published_.load(std::memory_order_acquire)) return;
                continue;
            }
            platform::SpinWait(spin);
        }
    }

    // Moves undone_ past the leading kept strokes that are already drawn.
    void SkipDrawn(size_t kept) {
        while (undone_ < kept && keptState_[undone_].load(std::memory_order_acquire) == 2) ++undone_;
    }

    // The window an attempt samples: every step-th pixel from (fx0, fy0), within wx0..wx1 and up to
    // row wy1, about the stroke's centre (x, y).
    struct TWindow {
        int X, Y, Wx0, Wx1, Fx0, Fy0, Wy1, Step;
        float Scale;
        uint32_t Colour;
    };
    struct TScore {
        int64_t Gain, Err, Count;
    };

    // The sums of an attempt of brush bi turned by r over the window's pixels on the brush's
    // texels above 10: the canvas error before less after a stroke, the error after, the pixels.
    // The reference (Plain) looks at the whole cell and sums each sample as it comes; the fast
    // path keeps to the texels above 10, lists the samples and sums them without branching on
    // which count, which gives the same sums.
    template <bool Plain>
    TScore Score(const TWindow& wd, int bi, float r) {
        const int w = w_, x = wd.X, y = wd.Y, step = wd.Step, fx0 = wd.Fx0, wx0 = wd.Wx0, wx1 = wd.Wx1;
        const float scale = wd.Scale;
        const uint32_t colour = wd.Colour;
        const float c = std::cos(-r), s = std::sin(-r);
        const std::vector<uint8_t>& ba = brushes_[size_t(bi)].Levels[0];
        // The rows and runs are cut to the counted texels, two texels to spare.
        const TTexelBox sc = Plain ? TTexelBox{0, 0, kCell - 1, kCell - 1} : brushes_[size_t(bi)].Scored;
        int64_t gain = 0, err = 0, cnt = 0;
        // The fast path's run bounds: quotients taken as products with the reciprocals, which can
        // move a bound by a pixel only where it falls on a pixel at the margin, off the counted
        // texels either way.
        const double ua = (sc.U0 - 127.0) / scale, ub = (sc.U1 - 123.0) / scale;
        const double va = (sc.V0 - 127.0) / scale, vb = (sc.V1 - 123.0) / scale;
        const bool cFlat = std::abs(double(c)) < 1e-9, sFlat = std::abs(double(s)) < 1e-9;
        const double ic = cFlat ? 0.0 : 1.0 / double(c), is = sFlat ? 0.0 : 1.0 / double(s);
        for (int py = sc.U0 <= sc.U1 ? wd.Fy0 : wd.Wy1 + 1; py <= wd.Wy1; py += step) {
            const uint32_t* drow = Row(py);
            const uint32_t* srow = src_.get() + size_t(py) * w;
            const float dy = float(py - y);
            // Where along the row the texel column and row can fall on the brush, with a
            // margin of one and a half texels: the steps outside it are all off the brush.
            double lo = -1e6, hi = 1e6;
            int xa, xb;
            if constexpr (Plain) {
                auto within = [&](double k, double off, int t0, int t1) {  // off + dx k*scale in t0-2..t1+2
                    const double a = (t0 - 127.0) / scale - off, b = (t1 - 123.0) / scale - off;
                    if (std::abs(k) < 1e-9) {
                        if (a > 0 || b < 0) hi = -2e6;
                        return;
                    }
                    const double d0 = (k > 0 ? a : b) / k, d1 = (k > 0 ? b : a) / k;
                    lo = std::max(lo, d0);
                    hi = std::min(hi, d1);
                };
                within(c, -double(dy) * s, sc.U0, sc.U1);
                within(s, double(dy) * c, sc.V0, sc.V1);
                if (lo > hi) continue;
                xa = std::max(wx0, x + int(std::ceil(lo)));
                xb = std::min(wx1, x + int(std::floor(hi)));
            } else {
                auto within = [&](double k, double ik, bool flat, double off, double a0, double b0) {
                    const double a = a0 - off, b = b0 - off;
                    if (flat) {
                        if (a > 0 || b < 0) hi = -2e6;
                        return;
                    }
                    const double d0 = (k > 0 ? a : b) * ik, d1 = (k > 0 ? b : a) * ik;
                    lo = std::max(lo, d0);
                    hi = std::min(hi, d1);
                };
                within(c, ic, cFlat, -double(dy) * s, ua, ub);
                within(s, is, sFlat, double(dy) * c, va, vb);
                if (lo > hi) continue;
                // ceil and floor by truncation, |lo| and |hi| being at most 1e6 here.
                const int tl = int(lo), th = int(hi);
                xa = std::max(wx0, x + tl + int(double(tl) < lo));
                xb = std::min(wx1, x + th - int(double(th) > hi));
            }
            if (xa > xb) continue;
            const int pxa = xa <= fx0 ? fx0 : fx0 + (xa - fx0 + step - 1) / step * step;
            // The texel column and row are monotonic along the row (each step of their
            // sums is), so the pixels on the brush form one run: the row ends past it.
            bool entered = false;
            if constexpr (Plain) {
                for (int px = pxa; px <= xb; px += step) {
                    const uint32_t sp = srow[px];
                    if (hasAlpha_ && Ca(sp) < 10) continue;
                    const float dx = float(px - x);
                    const int bx = platform::RoundEven((dx * c - dy * s) * scale + 125.0f);
                    const int by = platform::RoundEven((dx * s + dy * c) * scale + 125.0f);
                    if (bx < 0 || bx > 249 || by < 0 || by > 249) {
                        if (entered) break;
                        continue;
                    }
                    entered = true;
                    const int al = ba[size_t(by) * kCell + bx];
                    if (al <= 10) continue;
                    const int kk = al * s_.Opacity / 255;
                    const uint32_t cur = drow[px];
                    int nr, ng, nb;
                    if (kk <= 0) {
                        nr = Cr(cur);
                        ng = Cg(cur);
                        nb = Cb(cur);
                    } else if (kk >= 255) {
                        nr = Cr(colour);
                        ng = Cg(colour);
                        nb = Cb(colour);
                    } else {
                        nr = (Cr(colour) * kk + Cr(cur) * (255 - kk)) / 255;
                        ng = (Cg(colour) * kk + Cg(cur) * (255 - kk)) / 255;
                        nb = (Cb(colour) * kk + Cb(cur) * (255 - kk)) / 255;
                    }
                    const int before = std::abs(Cr(sp) - Cr(cur)) + std::abs(Cg(sp) - Cg(cur)) + std::abs(Cb(sp) - Cb(cur));
                    const int after = std::abs(Cr(sp) - nr) + std::abs(Cg(sp) - ng) + std::abs(Cb(sp) - nb);
                    gain += before - after;
                    err += after;
                    ++cnt;
                }
            } else {
                // The samples on the cell are listed first and summed in batches, so that their
                // loads, mostly cache misses, overlap.
                for (int px = pxa; px <= xb; px += step) {
                    const float dx = float(px - x);
                    const int bx = platform::RoundEven((dx * c - dy * s) * scale + 125.0f);
                    const int by = platform::RoundEven((dx * s + dy * c) * scale + 125.0f);
                    if (bx < 0 || bx > 249 || by < 0 || by > 249) {
                        if (entered) break;
                        continue;
                    }
                    entered = true;
                    TSample& e = samples_[nSamples_++];
                    e.Src = srow + px;
                    e.Dst = drow + px;
                    e.Texel = by * kCell + bx;
                    if (nSamples_ == kSampleBatch) SumSamples(ba.data(), colour, gain, err, cnt);
                }
            }
        }
        if constexpr (!Plain) SumSamples(ba.data(), colour, gain, err, cnt);
        return {gain, err, cnt};
    }

    // One sample of an attempt on the brush cell.
    struct TSample {
        const uint32_t* Src;
        const uint32_t* Dst;
        int Texel;
    };
    static constexpr int kSampleBatch = 256;
    TSample samples_[kSampleBatch];
    int nSamples_ = 0;

    // Adds the listed samples to an attempt's sums and empties the list. Mixing at 0 keeps the
    // canvas and at 255 gives the colour, so one formula serves; the samples not counted (texels
    // of 10 or less, clear source pixels) add nothing.
    void SumSamples(const uint8_t* ba, uint32_t colour, int64_t& gain, int64_t& err, int64_t& cnt) {
        const unsigned op = unsigned(s_.Opacity);
        const int cr = Cr(colour), cg = Cg(colour), cb = Cb(colour);
        const bool alpha = hasAlpha_;
        int64_t g = 0, e = 0, n = 0;
        for (int i = 0; i < nSamples_; ++i) {
            const TSample& t = samples_[i];
            const uint32_t sp = *t.Src, cur = *t.Dst;
            const unsigned al = ba[t.Texel];
            const int kk = int(al * op / 255u);
            const int nr = int(unsigned(cr * kk + Cr(cur) * (255 - kk)) / 255u);
            const int ng = int(unsigned(cg * kk + Cg(cur) * (255 - kk)) / 255u);
            const int nb = int(unsigned(cb * kk + Cb(cur) * (255 - kk)) / 255u);
            const int before = std::abs(Cr(sp) - Cr(cur)) + std::abs(Cg(sp) - Cg(cur)) + std::abs(Cb(sp) - Cb(cur));
            const int after = std::abs(Cr(sp) - nr) + std::abs(Cg(sp) - ng) + std::abs(Cb(sp) - nb);
            const int counted = -int(al > 10 && !(alpha && Ca(sp) < 10));  // all ones or zero
            g += (before - after) & counted;
            e += after & counted;
            n -= counted;
        }
        gain += g;
        err += e;
        cnt += n;
        nSamples_ = 0;
    }

    // Weighs strokes k.. up to stop in order and hands the kept ones to the drawing threads. The
    // kept strokes still to be drawn where a stroke reads or would draw are drawn before it is
    // weighed: it sees the canvas of the one-at-a-time order, and no two strokes waiting or being
    // drawn at once meet, so they may be drawn in any order.
    int64_t Weigh(int64_t k, int64_t stop, int64_t budget, TRandom& rng) {
        const int w = w_, h = h_;
        constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
        size_t kept = 0;
        undone_ = 0;
        for (; k < stop; ++k) {
            if (k % 500 == 0) CheckCancellation();
            const float size = StochasticStrokeSize(s_, k, budget);
            const int x = rng.Int(w), y = rng.Int(h);
            const uint32_t colour = src_[size_t(y) * w + x];
            skipped_ = hasAlpha_ && Ca(colour) < 10;  // a stroke on a clear pixel: no progress look either
            if (skipped_) continue;
            const int gx = std::clamp(int(int64_t(x) * gw_ / w), 0, gw_ - 1);
            const int gy = std::clamp(int(int64_t(y) * gh_ / h), 0, gh_ - 1);
            const TGradientInfo& g = grid_[size_t(gy) * gw_ + gx];
            const float dir = g.Magnitude > 15 ? g.Angle : float(rng.Float()) * kTwoPi;
            int bi = rng.Int(kBrushes);
            float r = dir - brushes_[size_t(bi)].Angle + (float(rng.Float()) - 0.5f) * 0.2f;
            // The next stroke's centre comes after two draws per further attempt: its source pixel
            // is fetched for each count of attempts, on copies of the generator.
            TRandom ahead = rng;
            for (int a = 1; a <= s_.Attempts; ++a, ahead.Next(), ahead.Next()) {
                TRandom peek = ahead;
                const int nx = peek.Int(w), ny = peek.Int(h);
                __builtin_prefetch(src_.get() + size_t(ny) * w + nx);
            }
            const float half = size * 0.5f;
            const int reach = int(std::ceil(half * 1.414f));
            const int wy0 = std::max(0, y - reach), wy1 = std::min(h - 1, y + reach);
            const int wx0 = std::max(0, x - reach), wx1 = std::min(w - 1, x + reach);
            const float scale = 250.0f / size;
            const int step = size > 20 ? s_.Sub : 1;
            const int fy0 = (wy0 + step - 1) / step * step, fx0 = (wx0 + step - 1) / step * step;
            const TWindow wd{x, y, wx0, wx1, fx0, fy0, wy1, step, scale, colour};
            // The stroke reads its window and, if kept, writes its drawing box: the strokes
            // waiting there are drawn first, so each stroke sees the canvas of the serial order,
            // and the waiting ones never meet.
            const TBox db = DrawBox(x, y, half);
            const TBox touch{std::min(wx0, db.X0), std::min(wy0, db.Y0), std::max(wx1, db.X1), std::max(wy1, db.Y1)};
            SkipDrawn(kept);
            for (size_t i = undone_; i < kept; ++i)
                if (keptBoxes_[i].Meets(touch)) EnsureDrawn(i);
            bool accepted = false;
            for (int a = 1; a <= s_.Attempts && !accepted; ++a) {
                if (a > 1) {
                    bi = rng.Int(kBrushes);
                    r = dir - brushes_[size_t(bi)].Angle + (float(rng.Float()) - 0.5f) * 0.3f;
                }
                const TScore sc = plain_ ? Score<true>(wd, bi, r) : Score<false>(wd, bi, r);
                accepted = StochasticAttemptAccepted(sc.Gain, sc.Err, sc.Count, doClear_);
            }
            if (accepted) {
                kept_[kept] = {bi, x, y, r, half, size, colour};
                keptBoxes_[kept] = touch;
                keptState_[kept].store(0, std::memory_order_relaxed);
                published_.store(++kept, std::memory_order_release);
                // A bounded backlog keeps the look-ups short; alone, the weighing thread draws at once.
                for (;;) {
                    SkipDrawn(kept);
                    if (kept - undone_ <= backlog_) break;
                    EnsureDrawn(undone_);
                }
            }
        }
        return k;
    }

    void Strokes() {
        TRandom& rng = RunRandom();
        const int64_t budget = StochasticBudget(s_, w_, h_);
        const int64_t q = std::max<int64_t>(1, budget / 4);
        const int64_t interval = std::max<int64_t>(100, budget / 100);
        // Segments: one thread weighs the strokes of a segment in order while the others draw the
        // kept ones. Segments end at the marks and progress pictures, which need the whole canvas.
        for (int64_t k = 0; k < budget;) {
            if (k > 0 && k % q == 0) ProfileMark(QStringLiteral("q%1").arg(k / q));
            const int64_t nextCheck = (k + interval - 1) / interval * interval;
            const int64_t stop = std::min({budget, nextCheck + 1, (k / q + 1) * q});
            const size_t most = size_t(stop - k);
            if (kept_.size() < most) {
                kept_.resize(most);
                keptBoxes_.resize(most);
                keptState_ = std::make_unique<std::atomic<int>[]>(most);
            }
            published_.store(0, std::memory_order_relaxed);
            cursor_.store(0, std::memory_order_relaxed);
            weighed_.store(false, std::memory_order_relaxed);
            int64_t reached = k;
            backlog_ = PoolThreadLimit() > 1 ? kBacklog : 0;
            ParallelForRange(0, PoolThreadLimit(), [&](int lo, int hi) {
                for (int i = lo; i < hi; ++i) {
                    if (i == 0) {
                        try {
                            reached = Weigh(k, stop, budget, rng);
                        } catch (...) {
                            weighed_.store(true, std::memory_order_release);  // let the drawing threads go
                            throw;
                        }
                        weighed_.store(true, std::memory_order_release);
                    }
                    DrawKeptStrokes();
                }
            }, 1);
            const int64_t last = reached - 1;
            k = reached;
            if (last >= 0 && last % interval == 0 && !skipped_ && reached == std::min(budget, nextCheck + 1)) {
                const uint32_t now = EffectTick();
                const int pct = platform::RoundI(double(last) / double(budget) * 100.0);
                if (!preview_ && now - tick_ > 200) {
                    tick_ = now;
                    dest_.canvas().flush();
                    Queue(dest_.snapshot(), pct);
                    if (!Bind()) return;
                } else if (preview_ && now - tick_ > 100) {
                    tick_ = now;
                    SafeUpdatePreview(dest_, pct);
                    if (!Bind()) return;
                }
            }
        }
    }

    gfx::Surface& dest_;
    const bool preview_;
    const TStochasticSettings s_;
    const bool plain_;  // every pixel of the square and of the brush cell, as the reference
    static constexpr int kMostRun = 400;  // widest drawing box listed for DrawRun (strokes reach 250 * 1.42)
    int w_ = 0, h_ = 0;
    std::unique_ptr<uint32_t[]> src_;
    bool hasAlpha_ = false, doClear_ = true;
    uint8_t* base_ = nullptr;
    size_t rb_ = 0;
    int gw_ = 0, gh_ = 0;
    std::vector<TGradientInfo> grid_;
    std::vector<TBrush> brushes_;
    uint32_t tick_ = 0;
    // The kept strokes of a segment: 0 waiting, 1 being drawn, 2 drawn.
    std::vector<TKeptStroke> kept_;
    std::vector<TBox> keptBoxes_;
    std::unique_ptr<std::atomic<int>[]> keptState_;
    std::atomic<size_t> published_{0}, cursor_{0};  // strokes handed over, the first not claimed in order
    std::atomic<bool> weighed_{false};              // the segment's weighing is over
    static constexpr size_t kBacklog = 64;
    size_t backlog_ = 0;                            // most kept strokes waiting
    size_t undone_ = 0;                             // kept strokes before it are drawn
    bool skipped_ = false;  // the last stroke weighed was skipped
};

}  // namespace

void SetStochasticPlainPathsForTesting(bool on) { g_plainPaths.store(on); }

void StochasticPainting(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                        bool Preview) {
    if (!Source) return;
    TStochasticRun run(Dest, Preview, StochasticSettings(P1, P2, P3, P4, P5));
    run.Run(*Source);
}
