#include "effects/painting/U_BrushstrokesFrame.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "effects/painting/U_BrushAlpha.h"
#include "effects/painting/U_PaintingFrame.h"
#include "gfx/Filters.h"
#include "gfx/Paint.h"
#include "gfx/Pixel.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

int FrameCellSize(int AtlasWidth) { return AtlasWidth == 2000 ? 250 : AtlasWidth / 5; }

float FrameStrokeSize(int BrushSize) { return std::max(5.0f, float(BrushSize)); }

int FrameStripThickness(float StrokeSize) { return platform::RoundI(1.2 * double(StrokeSize)); }

int FrameStrokeCount(int W, int H) { return platform::RoundI(3.5 * (double(W) + double(H))); }

TFrameStrip FrameStrip(TFrameSide Side, int W, int H, int B, int T) {
    TFrameStrip s;
    const double half = std::numbers::pi / 2;
    switch (Side) {
        case TFrameSide::Top:
            s = {B, B - T / 2 - 6, W, T, 0, 0, 0, 0, 0, 0, double(T)};
            break;
        case TFrameSide::Bottom:
            s = {B, B + H - T / 2 + 10, W, T, 0, 0, 0, 0, double(T), 0, 0};
            break;
        case TFrameSide::Left:
            s = {B - T / 2 - 6, B, T, H, 0, 0, half, 0, 0, double(T), 0};
            break;
        case TFrameSide::Right:
            s = {B + W - T / 2 + 10, B, T, H, 0, 0, half, double(T), 0, 0, 0};
            break;
    }
    s.OX = s.X - B;
    s.OY = s.Y - B;
    return s;
}

namespace {

constexpr int kCells = 38;
constexpr int kSides = 4;

// Premultiplied pixels, rows without gaps.
struct TPixels {
    int W = 0, H = 0;
    std::vector<uint32_t> Px;
    bool Make(int w, int h, uint32_t fill) {
        W = w;
        H = h;
        try {
            Px.assign(size_t(w) * size_t(h), fill);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    uint32_t* Row(int y) { return Px.data() + size_t(y) * size_t(W); }
    const uint32_t* Row(int y) const { return Px.data() + size_t(y) * size_t(W); }
};

uint32_t PremulWord(gfx::Color c) {
    const uint8_t a = gfx::ColorA(c);
    return uint32_t(gfx::Premul(gfx::ColorB(c), a)) | (uint32_t(gfx::Premul(gfx::ColorG(c), a)) << 8) |
           (uint32_t(gfx::Premul(gfx::ColorR(c), a)) << 16) | (uint32_t(a) << 24);
}

inline int64_t Sq3(uint32_t a, uint32_t b) {
    const int dr = int((a >> 16) & 255) - int((b >> 16) & 255);
    const int dg = int((a >> 8) & 255) - int((b >> 8) & 255);
    const int db = int(a & 255) - int(b & 255);
    return int64_t(dr) * dr + int64_t(dg) * dg + int64_t(db) * db;
}

// One atlas cell as a white mask: its alpha at full size and box-halved levels for small strokes.
struct TCellMask {
    float Angle = 0;
    std::vector<std::vector<uint8_t>> Levels;  // Levels[0] is C x C
    std::vector<int> Side;
    std::vector<std::array<int, 4>> Bounds;  // per level: columns and rows holding alpha (x0, x1, y0, y1)
};

// The smallest box of each level that holds all its non-zero alpha (empty: x0 > x1).
void FindBounds(TCellMask& m) {
    for (size_t l = 0; l < m.Levels.size(); ++l) {
        const int s = m.Side[l];
        std::array<int, 4> b{s, -1, s, -1};
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
                if (m.Levels[l][size_t(y) * s + x]) {
                    b[0] = std::min(b[0], x);
                    b[1] = std::max(b[1], x);
                    b[2] = std::min(b[2], y);
                    b[3] = std::max(b[3], y);
                }
        m.Bounds.push_back(b);
    }
}

void BuildLevels(TCellMask& m) { AppendHalvedLevels(m.Levels, m.Side); }

// The cell's atlas square through the colour matrix white, alpha = 2.5 (1 - luma); the parts of the
// square beyond the atlas stay transparent.
bool MakeCellMasks(const gfx::Image& atlas, int C, std::vector<TCellMask>& masks) {
    if (C <= 0) return false;
    gfx::ColorMatrix cm;
    cm.m = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.7475f, -1.4675f, -0.285f, 0, 2.5f};
    masks.assign(kCells, {});
    std::vector<uint32_t> px;
    try {
        px.assign(size_t(C) * size_t(C), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int k = 0; k < kCells; ++k) {
        std::fill(px.begin(), px.end(), 0u);
        const int x0 = (k % 5) * C, y0 = (k / 5) * C;
        const int w = std::clamp(atlas.width() - x0, 0, C), h = std::clamp(atlas.height() - y0, 0, C);
        for (int y = 0; y < h; ++y) std::memcpy(&px[size_t(y) * C], atlas.row(y0 + y) + size_t(x0) * 4, size_t(w) * 4);
        if (w > 0 && h > 0) {
            auto* p = reinterpret_cast<uint8_t*>(px.data());
            gfx::ApplyColorMatrixPixels(p, size_t(C) * 4, p, size_t(C) * 4, w, h, cm);
        }
        TCellMask& m = masks[size_t(k)];
        m.Angle = BrushPrincipalAngle(gfx::Image::CopyPixels(C, C, px.data(), size_t(C) * 4));
        std::vector<uint8_t> alpha(size_t(C) * C);
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(px[i] >> 24);
        m.Levels.push_back(std::move(alpha));
        m.Side.push_back(C);
        BuildLevels(m);
        FindBounds(m);
    }
    return true;
}

// One stroke's random choices, drawn in the order x, y, cell, angle, size.
struct TStroke {
    double Px = 0, Py = 0, Angle = 0, Size = 0;
    int Cell = 0;
    uint32_t Colour = 0;  // premultiplied
};

// The stroke's pixels: the cell's mask, turned by Angle about (Px, Py) and scaled to Size, sampled
// linearly in the mipmap level nearest to the scale, coloured in SrcIn and laid source-over with
// antialiased coverage of its square. Every pixel depends only on its own strip coordinates, so
// painting a box of the strip gives the same pixels as painting the whole strip.
class TStamp {
public:
    TStamp(const TStroke& s, const TCellMask& m, int C) : s_(s) {
        h_ = s.Size / 2;
        cos_ = std::cos(s.Angle);
        sin_ = std::sin(s.Angle);
        const double scale = double(C) / s.Size;
        level_ = 0;
        if (scale > 1) level_ = std::max(0, int(std::round(std::log2(scale))));
        level_ = std::min(level_, int(m.Levels.size()) - 1);
        lw_ = m.Side[size_t(level_)];
        alpha_ = m.Levels[size_t(level_)].data();
        k_ = double(lw_) / s.Size;  // level pixels per stroke unit
        // Where the linear sample can be non-zero: its taps floor(U - 0.5) and the next must reach
        // the level's alpha box, so U lies in [x0 - 0.5, x1 + 1.5). Beyond it every pixel keeps
        // its colour, so skipping it changes nothing.
        const std::array<int, 4>& b = m.Bounds[size_t(level_)];
        empty_ = b[0] > b[1];
        u0_ = (b[0] - 0.5) / k_ - h_ - 1e-9;
        u1_ = (b[1] + 1.5) / k_ - h_ + 1e-9;
        v0_ = (b[2] - 0.5) / k_ - h_ - 1e-9;
        v1_ = (b[3] + 1.5) / k_ - h_ + 1e-9;
        const double e = h_ * (std::fabs(cos_) + std::fabs(sin_));
        bx0_ = int(std::floor(s.Px - e)) - 1;
        by0_ = int(std::floor(s.Py - e)) - 1;
        bx1_ = int(std::ceil(s.Px + e)) + 1;
        by1_ = int(std::ceil(s.Py + e)) + 1;
        c_[0] = uint8_t(s.Colour);
        c_[1] = uint8_t(s.Colour >> 8);
        c_[2] = uint8_t(s.Colour >> 16);
        c_[3] = uint8_t(s.Colour >> 24);
    }

    // The box (half-open) the stroke can touch, clipped to w x h.
    void Box(int w, int h, int& x0, int& y0, int& x1, int& y1) const {
        x0 = std::max(0, bx0_);
        y0 = std::max(0, by0_);
        x1 = std::min(w, bx1_);
        y1 = std::min(h, by1_);
    }

    // Paints rows y0..y1-1, columns x0..x1-1 of the strip into rows that start at Px (column x0
    // of row y at Px + (y - y0) * Stride).
    void Paint(uint32_t* Px, size_t Stride, int x0, int y0, int x1, int y1) const {
        if (empty_) return;
        const double reach = h_ + 0.5;
        const uint32_t ca = c_[3];
        for (int y = y0; y < y1; ++y) {
            const double dy = y + 0.5 - s_.Py;
            // Columns whose centre can lie inside the square, widened by a pixel; the test per
            // pixel below decides.
            double lo = -1e300, hi = 1e300;
            auto slab = [&](double a, double b, double p, double q) {  // p < a * dx + b < q
                if (std::fabs(a) < 1e-12) {
                    if (b <= p || b >= q) lo = 1, hi = 0;
                    return;
                }
                double l = (p - b) / a, r = (q - b) / a;
                if (l > r) std::swap(l, r);
                lo = std::max(lo, l);
                hi = std::min(hi, r);
            };
            slab(cos_, dy * sin_, std::max(-reach, u0_), std::min(reach, u1_));
            slab(-sin_, dy * cos_, std::max(-reach, v0_), std::min(reach, v1_));
            if (!(lo <= hi)) continue;
            const int xa = std::max(x0, int(std::floor(s_.Px + lo - 0.5)) - 1);
            const int xb = std::min(x1 - 1, int(std::ceil(s_.Px + hi - 0.5)) + 1);
            uint8_t* row = reinterpret_cast<uint8_t*>(Px + size_t(y - y0) * Stride);
            const double uy = dy * sin_, vy = dy * cos_;
            for (int x = xa; x <= xb; ++x) {
                const double dx = x + 0.5 - s_.Px;
                const double u = dx * cos_ + uy, v = vy - dx * sin_;
                const double cu = std::min(1.0, reach - std::fabs(u)), cv = std::min(1.0, reach - std::fabs(v));
                if (cu <= 0 || cv <= 0) continue;
                const uint32_t k = uint32_t(cu * cv * 255.0 + 0.5);
                if (k == 0) continue;
                const uint32_t m = uint32_t(Sample((u + h_) * k_, (v + h_) * k_));
                if (m == 0) continue;
                // The stroke colour in SrcIn over the white mask pixel (m, m, m, m), laid
                // source-over with coverage k.
                const uint32_t e = (m * k + 127) / 255;
                const uint32_t keep = 255 - (ca * e + 127) / 255;
                uint8_t* d = row + size_t(x - x0) * 4;
                for (int c = 0; c < 4; ++c) d[c] = uint8_t((c_[c] * e + d[c] * keep + 127) / 255);
            }
        }
    }

private:
    // Linear filtering with clamped edges, in level pixels.
    int Sample(double u, double v) const {
        const double uc = u - 0.5, vc = v - 0.5;
        // uc, vc >= -1 inside the square: truncating from +1 floors them.
        const int ix = int(uc + 1.0) - 1, iy = int(vc + 1.0) - 1;
        const double fx = uc - ix, fy = vc - iy;
        const int xa = std::clamp(ix, 0, lw_ - 1), xb = std::clamp(ix + 1, 0, lw_ - 1);
        const uint8_t* r0 = alpha_ + size_t(std::clamp(iy, 0, lw_ - 1)) * lw_;
        const uint8_t* r1 = alpha_ + size_t(std::clamp(iy + 1, 0, lw_ - 1)) * lw_;
        const double a = (r0[xa] * (1 - fx) + r0[xb] * fx) * (1 - fy) + (r1[xa] * (1 - fx) + r1[xb] * fx) * fy;
        return std::min(255, int(a + 0.5));
    }

    TStroke s_;
    double h_ = 0, cos_ = 1, sin_ = 0, k_ = 1;
    int level_ = 0, lw_ = 1;
    bool empty_ = false;
    double u0_ = 0, u1_ = 0, v0_ = 0, v1_ = 0;
    const uint8_t* alpha_ = nullptr;
    int bx0_ = 0, by0_ = 0, bx1_ = 0, by1_ = 0;
    uint8_t c_[4] = {0, 0, 0, 0};
};

// Sum of squared differences over the sampled grid (every tenth column of every tenth row) of the
// box x0..x1-1, y0..y1-1, b given as box rows.
int64_t BoxError(const TPixels& target, const uint32_t* b, size_t stride, int x0, int y0, int x1, int y1) {
    int64_t sum = 0;
    const int sx = (x0 + 9) / 10 * 10, sy = (y0 + 9) / 10 * 10;
    for (int y = sy; y < y1; y += 10) {
        const uint32_t* t = target.Row(y);
        const uint32_t* r = b + size_t(y - y0) * stride;
        for (int x = sx; x < x1; x += 10) sum += Sq3(t[x], r[x - x0]);
    }
    return sum;
}

struct TSideRun {
    TFrameStrip Strip;
    TPixels Target, Current;
    std::vector<TStroke> Strokes;
};

gfx::ImagePtr Wrap(const TPixels& p) {
    return gfx::Image::WrapPixels(p.W, p.H, p.Px.data(), size_t(p.W) * 4);
}

// Places the side's strokes on Current. Report(n) is called after every 50 strokes.
void PaintSide(TSideRun& r, const std::vector<TCellMask>& masks, int C, TFrameForm form,
               const std::function<void(int)>& report) {
    TPixels& cur = r.Current;
    const int w = cur.W, h = cur.H;
    if (form == TFrameForm::Plain) {
        const gfx::ImagePtr target = Wrap(r.Target);
        double best = ImageDifference(target, Wrap(cur));
        TPixels cand;
        for (size_t m = 0; m < r.Strokes.size(); ++m) {
            if (m % 50 == 49) report(50);
            cand = cur;
            const TStamp st(r.Strokes[m], masks[size_t(r.Strokes[m].Cell)], C);
            int x0, y0, x1, y1;
            st.Box(w, h, x0, y0, x1, y1);
            if (x1 > x0 && y1 > y0) st.Paint(cand.Row(y0) + x0, size_t(w), x0, y0, x1, y1);
            if (m % 2 == 1) {
                std::swap(cur, cand);
                continue;
            }
            const double d = ImageDifference(target, Wrap(cand));
            if (d < best) {
                std::swap(cur, cand);
                best = d;
            }
        }
        report(int(r.Strokes.size() % 50));
        return;
    }
    // The error of the current strip is kept up to date; a candidate differs from it only in its
    // stroke's box, so its error is that minus the box's old share plus its new one.
    int64_t curErr = 0;
    for (int y = 0; y < h; y += 10)
        for (int x = 0; x < w; x += 10) curErr += Sq3(r.Target.Row(y)[x], cur.Row(y)[x]);
    int64_t best = curErr;
    std::vector<uint32_t> box;
    for (size_t m = 0; m < r.Strokes.size(); ++m) {
        if (m % 50 == 49) report(50);
        const TStamp st(r.Strokes[m], masks[size_t(r.Strokes[m].Cell)], C);
        int x0, y0, x1, y1;
        st.Box(w, h, x0, y0, x1, y1);
        if (x1 <= x0 || y1 <= y0) {
            // Nothing changes: the candidate equals the current strip.
            if (m % 2 == 0 && curErr < best) best = curErr;
            continue;
        }
        const int bw = x1 - x0;
        box.resize(size_t(bw) * size_t(y1 - y0));
        for (int y = y0; y < y1; ++y) std::memcpy(&box[size_t(y - y0) * bw], cur.Row(y) + x0, size_t(bw) * 4);
        const int64_t before = BoxError(r.Target, cur.Row(y0) + x0, size_t(w), x0, y0, x1, y1);
        st.Paint(box.data(), size_t(bw), x0, y0, x1, y1);
        const int64_t after = BoxError(r.Target, box.data(), size_t(bw), x0, y0, x1, y1);
        const int64_t d = curErr - before + after;
        bool take = m % 2 == 1;
        if (!take && d < best) {
            take = true;
            best = d;
        }
        if (take) {
            for (int y = y0; y < y1; ++y) std::memcpy(cur.Row(y) + x0, &box[size_t(y - y0) * bw], size_t(bw) * 4);
            curErr = d;
        }
    }
    report(int(r.Strokes.size() % 50));
}

// Lays the strip, faded towards the picture by DestIn of its gradient, source-over onto the layer.
void MergeStrip(const TSideRun& r, TPixels& layer) {
    const TFrameStrip& s = r.Strip;
    const double gx = s.G1x - s.G0x, gy = s.G1y - s.G0y, len2 = gx * gx + gy * gy;
    std::vector<uint8_t> row(size_t(s.W) * 4), fade(size_t(s.W) * 4);
    for (int y = 0; y < s.H; ++y) {
        const int ly = s.Y + y;
        if (ly < 0 || ly >= layer.H) continue;
        const int xa = std::max(0, -s.X), xb = std::min(s.W, layer.W - s.X);
        if (xb <= xa) continue;
        std::memcpy(row.data(), r.Current.Row(y), size_t(s.W) * 4);
        for (int x = xa; x < xb; ++x) {
            double t = len2 > 0 ? ((x + 0.5 - s.G0x) * gx + (y + 0.5 - s.G0y) * gy) / len2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double a = t <= 0.7 ? 255.0 : 255.0 + (64.0 - 255.0) * (t - 0.7) / 0.3;
            const uint8_t a8 = uint8_t(std::lround(a));
            uint8_t* f = &fade[size_t(x) * 4];
            f[0] = f[1] = f[2] = f[3] = a8;
        }
        gfx::BlendRow(gfx::BlendMode::DstIn, &fade[size_t(xa) * 4], &row[size_t(xa) * 4], nullptr, xb - xa);
        gfx::BlendRow(gfx::BlendMode::SrcOver, &row[size_t(xa) * 4],
                      reinterpret_cast<uint8_t*>(layer.Row(ly) + (s.X + xa)), nullptr, xb - xa);
    }
}

// Progress of the strokes, shared by the sides painted at once.
class TStrokeProgress {
public:
    TStrokeProgress(const TFrameProgress& p, int64_t total) : p_(p), total_(std::max<int64_t>(1, total)) {}
    void Add(int n) {
        if (!p_ || n <= 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        done_ += n;
        const int v = std::min(90, 10 + platform::RoundI(80.0 * double(done_) / double(total_)));
        if (v > last_) {
            last_ = v;
            p_(v);
        }
    }

private:
    const TFrameProgress& p_;
    int64_t total_, done_ = 0;
    int last_ = 10;
    std::mutex mu_;
};

}  // namespace

namespace {
bool RenderBorder(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor, int BorderWidth,
                  int BrushSize, TRandom& Rng, TBrushstrokesFrameOutput& Out, const TFrameProgress& Progress,
                  TFrameForm Form);
}  // namespace

bool RenderBrushstrokesBorder(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                              int BorderWidth, int BrushSize, TRandom& Rng, TBrushstrokesFrameOutput& Out,
                              const TFrameProgress& Progress, TFrameForm Form) {
    try {
        // A failure part-way leaves nothing behind (no flat border without its framed picture).
        if (RenderBorder(Source, Atlas, BorderColor, BorderWidth, BrushSize, Rng, Out, Progress, Form)) return true;
    } catch (const std::bad_alloc&) {
        // A wide border on a large picture may not fit: report it like any other failure.
    }
    Out = {};
    return false;
}

namespace {
bool RenderBorder(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor, int BorderWidth,
                  int BrushSize, TRandom& Rng, TBrushstrokesFrameOutput& Out, const TFrameProgress& Progress,
                  TFrameForm Form) {
    Out = {};
    if (!Source || !Atlas || !Source->pixels() || !Atlas->pixels()) return false;
    const int W = Source->width(), H = Source->height(), B = std::max(0, BorderWidth);
    if (W <= 0 || H <= 0) return false;
    const int64_t cw = int64_t(W) + 2 * int64_t(B), ch = int64_t(H) + 2 * int64_t(B);
    // The canvas must stay addressable by the graphics layer.
    if (cw > 65535 || ch > 65535 || cw * ch > (int64_t(1) << 29)) return false;
    const int C = FrameCellSize(Atlas->width());
    const float S = FrameStrokeSize(BrushSize);
    const int T = FrameStripThickness(S);

    Out.HasAlpha = AnyTranslucentPixel(*Source);
    const gfx::Color border = Out.HasAlpha ? gfx::kTransparent : BorderColor;
    const uint32_t borderPm = PremulWord(border);
    if (Progress) Progress(5);

    std::vector<TCellMask> masks;
    if (!MakeCellMasks(*Atlas, C, masks)) return false;
    if (Progress) Progress(10);

    TPixels layer;
    if (!layer.Make(int(cw), int(ch), borderPm)) return false;
    for (int y = B + 1; y < B + H - 1; ++y) std::fill(layer.Row(y) + B + 1, layer.Row(y) + B + W - 1, 0u);
    Out.FlatBorder = gfx::Image::CopyPixels(layer.W, layer.H, layer.Px.data(), size_t(layer.W) * 4);
    if (!Out.FlatBorder) return false;

    // Every random number of the four sides is drawn up front in the order the sides come, so the
    // sides can be painted at once and still use the draws they would take one after the other.
    const int N = FrameStrokeCount(W, H);
    std::array<TSideRun, kSides> sides;
    for (int k = 0; k < kSides; ++k) {
        TSideRun& r = sides[size_t(k)];
        r.Strip = FrameStrip(TFrameSide(k), W, H, B, T);
        const TFrameStrip& st = r.Strip;
        r.Strokes.resize(size_t(N) + 1);
        for (TStroke& s : r.Strokes) {
            s.Px = Rng.Float() * st.W;
            s.Py = Rng.Float() * st.H;
            const int sx = platform::RoundI(st.OX + s.Px), sy = platform::RoundI(st.OY + s.Py);
            if (sx >= 0 && sx < W && sy >= 0 && sy < H) {
                // The stored pixel's value read as a colour.
                uint32_t v;
                std::memcpy(&v, Source->row(sy) + size_t(sx) * 4, 4);
                s.Colour = PremulWord(v);
            } else {
                s.Colour = borderPm;
            }
            s.Cell = Rng.Int(kCells);
            s.Angle = st.BaseAngle + (Rng.Float() * std::numbers::pi / 6 - std::numbers::pi / 12) -
                      masks[size_t(s.Cell)].Angle;
            s.Size = S * (0.85 + 0.15 * Rng.Float());
        }
    }

    std::atomic<bool> failed{false};
    TStrokeProgress progress(Progress, int64_t(kSides) * (N + 1));
    ParallelFor(0, kSides, [&](int k) {
        TSideRun& r = sides[size_t(k)];
        const TFrameStrip& st = r.Strip;
        if (!r.Target.Make(st.W, st.H, borderPm) || !r.Current.Make(st.W, st.H, 0)) {
            failed = true;
            return;
        }
        for (int y = 0; y < st.H; ++y) {
            const int sy = st.OY + y;
            if (sy < 0 || sy >= H) continue;
            const int xa = std::max(0, -st.OX), xb = std::min(st.W, W - st.OX);
            if (xb > xa)
                gfx::BlendRow(gfx::BlendMode::SrcOver, Source->row(sy) + size_t(st.OX + xa) * 4,
                              reinterpret_cast<uint8_t*>(r.Target.Row(y) + xa), nullptr, xb - xa);
        }
        PaintSide(r, masks, C, Form, [&](int n) { progress.Add(n); });
        r.Target = {};
    });
    if (failed) return false;
    for (const TSideRun& r : sides) MergeStrip(r, layer);
    if (Progress) Progress(90);

    const gfx::ImagePtr layerImg = Wrap(layer);
    Out.Framed = ComposeOverBorder(*Source, *layerImg, B, Out.HasAlpha);
    if (!Out.Framed) return false;
    Out.Width = int(cw);
    Out.Height = int(ch);
    return true;
}
}  // namespace

gfx::ImagePtr ComposeOverBorder(const gfx::Image& Picture, const gfx::Image& Layer, int B, bool HasAlpha) {
    const int w = Layer.width(), h = Layer.height();
    QImage out = gfx::NewRaster(w, h);
    if (out.isNull()) return nullptr;
    const uint32_t bg = HasAlpha ? 0u : 0xFFFFFFFFu;
    ParallelForRange(0, h, [&](int lo, int hi) {
        for (int y = lo; y < hi; ++y) {
            auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
            std::fill(d, d + w, bg);
            const int sy = y - B;
            if (sy >= 0 && sy < Picture.height()) {
                const int xa = std::max(0, B), xb = std::min(w, B + Picture.width());
                if (xb > xa)
                    gfx::BlendRow(gfx::BlendMode::SrcOver, Picture.row(sy) + size_t(xa - B) * 4,
                                  reinterpret_cast<uint8_t*>(d + xa), nullptr, xb - xa);
            }
            gfx::BlendRow(gfx::BlendMode::SrcOver, Layer.row(y), reinterpret_cast<uint8_t*>(d), nullptr, w);
        }
    }, 16);
    return gfx::Image::FromQImage(std::move(out));
}

gfx::ImagePtr RenderBrushstrokesFrame(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                                      int BorderWidth, int BrushSize, TRandom& Rng, TFrameForm Form) {
    TBrushstrokesFrameOutput out;
    if (!RenderBrushstrokesBorder(Source, Atlas, BorderColor, BorderWidth, BrushSize, Rng, out, {}, Form))
        return Source;
    return out.Framed;
}

gfx::ImagePtr RenderBrushstrokesFrame(const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas, gfx::Color BorderColor,
                                      int BorderWidth, int BrushSize) {
    TRandom rng(NextSharedRandom());
    return RenderBrushstrokesFrame(Source, Atlas, BorderColor, BorderWidth, BrushSize, rng);
}

TFramedPictures FrameShownAndSource(const gfx::ImagePtr& Shown, const gfx::ImagePtr& Source, const gfx::ImagePtr& Atlas,
                                    gfx::Color BorderColor, int BorderWidth, int BrushSize, TRandom& Rng,
                                    const TFrameProgress& Progress) {
    if (!Shown || !Source) throw std::runtime_error("there is no picture to frame");
    if (!Atlas) throw std::runtime_error("the brush atlas is missing");
    TBrushstrokesFrameOutput out;
    if (!RenderBrushstrokesBorder(Shown, Atlas, BorderColor, BorderWidth, BrushSize, Rng, out, Progress))
        throw std::runtime_error("the framed picture is too large for available memory");
    TFramedPictures r;
    r.Display = out.Framed;
    r.Source = ComposeOverBorder(*Source, *out.FlatBorder, std::max(0, BorderWidth), out.HasAlpha);
    if (!r.Source) throw std::runtime_error("the framed picture is too large for available memory");
    if (Progress) Progress(95);
    return r;
}
