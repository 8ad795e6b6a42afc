#include "effects/painting/U_BrushStamping.h"
#include "effects/painting/U_PaintingFrame.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Box-halves an alpha level like the graphics layer's mipmaps: (a + b + c + d + 2) >> 2.
std::vector<uint8_t> Halve(const std::vector<uint8_t>& src, int side) {
    const int n = std::max(1, side / 2);
    std::vector<uint8_t> out(size_t(n) * size_t(n));
    for (int y = 0; y < n; ++y) {
        const uint8_t* r0 = src.data() + size_t(std::min(2 * y, side - 1)) * side;
        const uint8_t* r1 = src.data() + size_t(std::min(2 * y + 1, side - 1)) * side;
        for (int x = 0; x < n; ++x) {
            const int x0 = std::min(2 * x, side - 1), x1 = std::min(2 * x + 1, side - 1);
            out[size_t(y) * n + x] = uint8_t((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
        }
    }
    return out;
}

// Cubic filter with B = C = 1/3.
double Mitchell(double x) {
    constexpr double B = 1.0 / 3, C = 1.0 / 3;
    x = std::fabs(x);
    if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

// The cell's pixels, cleared to transparent where the sheet does not reach.
gfx::ImagePtr CutCell(const gfx::Image* sheet, int i) {
    std::vector<uint32_t> px(size_t(kTipSide) * kTipSide, 0);
    if (sheet && sheet->pixels()) {
        const int x0 = 256 * (i % 8), y0 = 256 * (i / 8);
        const int w = std::min(kTipSide, sheet->width() - x0), h = std::min(kTipSide, sheet->height() - y0);
        for (int y = 0; y < h; ++y)
            if (w > 0) std::memcpy(px.data() + size_t(y) * kTipSide, sheet->row(y0 + y) + size_t(x0) * 4, size_t(w) * 4);
    }
    return gfx::Image::CopyPixels(kTipSide, kTipSide, px.data(), size_t(kTipSide) * 4);
}

}  // namespace

TBrushTip MakeBrushTip(const gfx::ImagePtr& Cell) {
    TBrushTip t;
    t.Picture = Cell;
    std::vector<uint8_t> a(size_t(kTipSide) * kTipSide, 0);
    if (Cell && Cell->pixels()) {
        const int w = std::min(kTipSide, Cell->width()), h = std::min(kTipSide, Cell->height());
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = Cell->row(y);
            for (int x = 0; x < w; ++x) a[size_t(y) * kTipSide + x] = row[size_t(x) * 4 + 3];
        }
    }
    t.Levels.push_back(std::move(a));
    for (int side = kTipSide; side > 1; side /= 2) t.Levels.push_back(Halve(t.Levels.back(), side));
    return t;
}

TTipList CutBrushTips(const gfx::Image* Sheet) {
    TTipList tips;
    if (!Sheet) return tips;
    const int cells = (Sheet->height() / 256) * 8;
    for (int i = 0; i < cells; ++i) {
        const int col = i % 8, row = i / 8;
        if ((col + 1) * 256 > Sheet->width() || (row + 1) * 256 > Sheet->height()) break;
        gfx::ImagePtr cell = CutCell(Sheet, i);
        if (HasVisiblePixels(cell.get())) tips.push_back(MakeBrushTip(cell));
    }
    return tips;
}

TTipList CutBrushTips(const gfx::Image* Sheet, int Count) {
    TTipList tips;
    for (int i = 0; i < Count; ++i) tips.push_back(MakeBrushTip(CutCell(Sheet, i)));
    return tips;
}

// ---- scratch ----

TScratch::TScratch(int Side) : S(std::max(Side, 0)), C(std::max(Side, 0) / 2), px_(size_t(S) * size_t(S), 0) {}

void TScratch::Clear() {
    const QRect r = dirty_.intersected(QRect(0, 0, S, S));
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill(Row(y) + r.left(), Row(y) + r.right() + 1, 0u);
    dirty_ = QRect();
}

void TScratch::ClearSquare(int Lo, int Hi) {
    const QRect sq = QRect(QPoint(Lo, Lo), QPoint(Hi, Hi)).intersected(QRect(0, 0, S, S));
    const QRect r = dirty_.intersected(sq);
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill(Row(y) + r.left(), Row(y) + r.right() + 1, 0u);
    if (sq.contains(dirty_)) dirty_ = QRect();
}

// ---- stamp ----

TStamp::TStamp(const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation, double Size,
               TStampSampling Sampling, int C)
    : tip_(Tip), sampling_(Sampling), c_(C) {
    cos_ = std::cos(Rotation);
    sin_ = std::sin(Rotation);
    half_ = double(float(Size / 2.0));
    if (half_ <= 0 || Tip.Levels.empty()) {
        bounds_ = QRect();
        return;
    }
    toTip_ = kTipSide / (2 * half_);
    if (Sampling == TStampSampling::Medium && toTip_ > 1) {
        // The level the graphics layer's medium sampling picks for this reduction.
        level_ = std::clamp(int(std::round(std::log2(toTip_))), 0, int(Tip.Levels.size()) - 1);
        levelSide_ = std::max(1, kTipSide >> level_);
    }
    levelScale_ = double(levelSide_) / kTipSide;
    // Colour filter "colour SrcIn tip": the colour (its bytes read as a colour) with the tip's
    // coverage, times the paint's alpha.
    const float ca = float(Colour >> 24) / 255.0f;
    const float k = Opacity / 255.0f;
    a_ = ca * 255.0f * k;
    r_ = float((Colour >> 16) & 255) * ca * k;
    g_ = float((Colour >> 8) & 255) * ca * k;
    b_ = float(Colour & 255) * ca * k;
    const int e = int(std::ceil(half_ * std::sqrt(2.0))) + 2;
    bounds_ = QRect(QPoint(C - e, C - e), QPoint(C + e, C + e));
}

double TStamp::Coverage(double u, double v) const {
    const int side = levelSide_;
    const uint8_t* a = tip_.Levels[size_t(level_)].data();
    auto tap = [&](int x, int y) -> double {
        if (unsigned(x) >= unsigned(side) || unsigned(y) >= unsigned(side)) return 0;
        return a[size_t(y) * side + x];
    };
    if (sampling_ == TStampSampling::High) {
        const double uc = u - 0.5, vc = v - 0.5;
        const int ix = int(std::floor(uc)), iy = int(std::floor(vc));
        const double fx = uc - ix, fy = vc - iy;
        double wx[4], wy[4];
        for (int k = 0; k < 4; ++k) {
            wx[k] = Mitchell(fx - (k - 1));
            wy[k] = Mitchell(fy - (k - 1));
        }
        double acc = 0;
        for (int j = 0; j < 4; ++j) {
            double rowAcc = 0;
            for (int i = 0; i < 4; ++i) rowAcc += wx[i] * tap(ix + i - 1, iy + j - 1);
            acc += wy[j] * rowAcc;
        }
        return std::clamp(acc, 0.0, 255.0);
    }
    const double uc = u * levelScale_ - 0.5, vc = v * levelScale_ - 0.5;
    const int ix = int(std::floor(uc)), iy = int(std::floor(vc));
    const double fx = uc - ix, fy = vc - iy;
    return (1 - fy) * ((1 - fx) * tap(ix, iy) + fx * tap(ix + 1, iy)) + fy * ((1 - fx) * tap(ix, iy + 1) + fx * tap(ix + 1, iy + 1));
}

uint32_t TStamp::At(int r, int c) const {
    if (bounds_.isEmpty()) return 0;
    const double dx = c + 0.5 - c_, dy = r + 0.5 - c_;
    const double up = cos_ * dx + sin_ * dy, vp = -sin_ * dx + cos_ * dy;
    if (up < -half_ || up > half_ || vp < -half_ || vp > half_) return 0;
    const double cov = Coverage((up + half_) * toTip_, (vp + half_) * toTip_);
    if (cov <= 0) return 0;
    const float f = float(cov);
    const uint32_t A = uint32_t(a_ * f + 0.5f);
    if (A == 0) return 0;
    const uint32_t R = std::min(A, uint32_t(r_ * f + 0.5f)), G = std::min(A, uint32_t(g_ * f + 0.5f)),
                   B = std::min(A, uint32_t(b_ * f + 0.5f));
    return (A << 24) | (R << 16) | (G << 8) | B;
}

void StampTip(TScratch& Scratch, const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation,
              double Size, TStampSampling Sampling) {
    const TStamp st(Tip, Colour, Opacity, Rotation, Size, Sampling, Scratch.C);
    const QRect r = st.Bounds().intersected(QRect(0, 0, Scratch.S, Scratch.S));
    if (r.isEmpty()) return;
    Scratch.MarkPainted(r);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        uint32_t* row = Scratch.Row(y);
        for (int x = r.left(); x <= r.right(); ++x) {
            const uint32_t s = st.At(y, x);
            if (s) row[x] = BlendOverPremul(s, row[x]);
        }
    }
}

void CompositeScratch(const TScratch& Scratch, uint8_t* Target, size_t RowBytes, int TW, int TH, int X, int Y,
                      int R0, int R1, int C0, int C1) {
    R0 = std::max({R0, 0, Scratch.C - Y});
    R1 = std::min({R1, Scratch.S - 1, TH - 1 - Y + Scratch.C});
    C0 = std::max({C0, 0, Scratch.C - X});
    C1 = std::min({C1, Scratch.S - 1, TW - 1 - X + Scratch.C});
    for (int r = R0; r <= R1; ++r) {
        const uint32_t* s = Scratch.Row(r);
        uint32_t* d = reinterpret_cast<uint32_t*>(Target + size_t(Y - Scratch.C + r) * RowBytes) + (X - Scratch.C);
        for (int c = C0; c <= C1; ++c)
            if (s[c] >> 24) d[c] = BlendOverPremul(s[c], d[c]);
    }
}

void ApplyRelief(TScratch& Scratch, int Lo, int Hi, int Size, int K) {
    const int R = std::max(Size / 2 + Size / 4, 1);
    const int C = Scratch.C;
    // Slopes read neighbours, so keep the scratch's rim out of the window.
    Lo = std::max(Lo, 1);
    Hi = std::min(Hi, Scratch.S - 2);
    auto A = [&](int x, int y) { return int(Scratch.At(y, x) >> 24); };
    for (int y = Lo; y <= Hi; ++y) {
        const int dyc = std::abs(y - C);
        if (dyc >= R) continue;
        uint32_t* row = Scratch.Row(y);
        for (int x = Lo; x <= Hi; ++x) {
            const uint32_t p = row[x];
            const int a = int(p >> 24);
            if (a <= 5) continue;
            const int d = std::abs(x - C) + dyc;
            if (d >= R) continue;
            const int gx = std::clamp(A(x + 1, y) - A(x - 1, y), -40, 40);
            const int gy = std::clamp(A(x, y + 1) - A(x, y - 1), -40, 40);
            int v = (gx - gy) * K / 10;
            v = v * (a * a / 255) / 255;
            const int f = 255 - d * 255 / R;
            v = v * (f * f / 255) / 255;
            v = std::clamp(v, -50, 50);
            if (v == 0) continue;
            int ch[3] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
            if (v > 0) {
                for (int& c : ch) c = std::clamp(c + (a - c) * v / 512, 0, 255);
            } else {
                const int m = 255 - (-v) / 2;
                for (int& c : ch) c = (c * m) >> 8;
            }
            row[x] = (uint32_t(a) << 24) | (uint32_t(ch[0]) << 16) | (uint32_t(ch[1]) << 8) | uint32_t(ch[2]);
        }
    }
}
