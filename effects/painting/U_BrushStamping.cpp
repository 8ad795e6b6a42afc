#include "effects/painting/U_BrushStamping.h"
#include "core/U_ParallelFor.h"
#include "effects/painting/U_PaintingFrame.h"
#include "platform/CpuClones.h"
#include "platform/VectorTranspose.h"
#include <mutex>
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

// Cubic weights of the four taps around a sample, for 1024 sub-pixel phases.
struct TCubicTable {
    float w[1025][4];
    TCubicTable() {
        for (int i = 0; i <= 1024; ++i) {
            const double f = i / 1024.0;
            for (int k = 0; k < 4; ++k) w[i][k] = float(Mitchell(f - (k - 1)));
        }
    }
};
const TCubicTable& CubicTable() {
    static const TCubicTable table;
    return table;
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

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));

// What a row of stamp pixels needs, copied out of the stamp.
struct TStampRow {
    const uint8_t* lev;
    int stride;
    bool high;
    float cos, sin, half, toLevel, c, r, g, b, a;
};

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Whether any lane is non-zero, by halving in registers (a lane loop would go through memory).
inline bool AnyLane(const I8& m) {
    const I4 a = __builtin_shufflevector(m, m, 0, 1, 2, 3) | __builtin_shufflevector(m, m, 4, 5, 6, 7);
    const I4 b = a | __builtin_shufflevector(a, a, 2, 3, 0, 1);
    return (b[0] | b[1]) != 0;
}

// Rows whose work covers fewer pixels than this are not worth handing to the pool.
constexpr int64_t kParallelPixels = 40000;

// Out[t] lane i = the table's weight t for phase W[i].
inline void Transpose8x4(const TCubicTable& tab, const I8& W, F8 (&Out)[4]) {
    F4 x[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&x[i], tab.w[W[i]], 16);
    platform::Transpose8x4(x, Out);
}

// TStamp::At for eight columns, lane by lane the same operations in the same order, so the bytes
// equal the single-pixel answer. Lanes outside the turned square read the padding and give 0.
// With Slack, out has room for a whole group of eight past N, which the last group may fill.
QL_AVX2_CLONES
void StampRowAt(const TStampRow& p, int row, int C0, int Step, int N, uint32_t* out, bool Slack = false) {
    const float dy = float(row) + 0.5f - p.c;
    const float cdy = p.cos * dy, sdy = p.sin * dy, h = p.half, nh = -p.half;
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const int st = p.stride;
    const TCubicTable* tab = p.high ? &CubicTable() : nullptr;  // bilinear rows need no table
    for (int k = 0; k < N; k += 8) {
        const I8 col = C0 + (k + lane) * Step;
        const F8 dx = (__builtin_convertvector(col, F8) + 0.5f) - p.c;
        const F8 up = p.cos * dx + sdy, vp = cdy - p.sin * dx;
        const I8 in = (up >= nh) & (up <= h) & (vp >= nh) & (vp <= h);
        const int n = std::min(8, N - k);
        if (!AnyLane(in)) {
            std::fill(out + k, out + k + n, 0u);
            continue;
        }
        const F8 u = in ? (up + h) * p.toLevel : F8{}, v = in ? (vp + h) * p.toLevel : F8{};
        const F8 uc = u - 0.5f, vc = v - 0.5f;
        // floor() without a call (|uc|, |vc| stay far below 2^23): truncate, then step down where
        // that went up; true lanes of a comparison are -1.
        const F8 tu = __builtin_convertvector(__builtin_convertvector(uc, I8), F8);
        const F8 tv = __builtin_convertvector(__builtin_convertvector(vc, I8), F8);
        const F8 fxf = tu + __builtin_convertvector(tu > uc, F8), fyf = tv + __builtin_convertvector(tv > vc, F8);
        const F8 fx = uc - fxf, fy = vc - fyf;
        const I8 off = (__builtin_convertvector(fyf, I8) + kTipPad) * st + (__builtin_convertvector(fxf, I8) + kTipPad);
        F8 f;
        // Taps are loaded lane by lane straight into vectors (through memory they would stall on
        // the narrow stores feeding a wide load).
        const I8 o = off;
        auto word = [&](int i, int d) {
            int32_t t;
            std::memcpy(&t, p.lev + o[i] + d, 4);
            return t;
        };
        auto half = [&](int i, int d) {
            uint16_t t;
            std::memcpy(&t, p.lev + o[i] + d, 2);
            return int32_t(t);
        };
        if (p.high) {
            const I8 wi = __builtin_convertvector(fx * 1024.0f + 0.5f, I8);
            const I8 wj = __builtin_convertvector(fy * 1024.0f + 0.5f, I8);
            // Each lane's four weights are one table row: load the rows and transpose them.
            F8 wx[4], wy[4];
            Transpose8x4(*tab, wi, wx);
            Transpose8x4(*tab, wj, wy);
            F8 acc{};
            for (int j = 0; j < 4; ++j) {
                const int d = (j - 1) * st - 1;
                const I8 q = {word(0, d), word(1, d), word(2, d), word(3, d), word(4, d), word(5, d), word(6, d), word(7, d)};
                const F8 q0 = __builtin_convertvector(q & 255, F8), q1 = __builtin_convertvector((q >> 8) & 255, F8);
                const F8 q2 = __builtin_convertvector((q >> 16) & 255, F8);
                const F8 q3 = __builtin_convertvector(I8(U8(q) >> 24), F8);
                acc += wy[j] * (wx[0] * q0 + wx[1] * q1 + wx[2] * q2 + wx[3] * q3);
            }
            f = acc < 0.0f ? F8{} : acc > 255.0f ? F8{} + 255.0f : acc;
        } else {
            const I8 qa = {half(0, 0), half(1, 0), half(2, 0), half(3, 0), half(4, 0), half(5, 0), half(6, 0), half(7, 0)};
            const I8 qb = {half(0, st), half(1, st), half(2, st), half(3, st), half(4, st), half(5, st), half(6, st), half(7, st)};
            const F8 q0 = __builtin_convertvector(qa & 255, F8), q1 = __builtin_convertvector(qa >> 8, F8);
            const F8 q2 = __builtin_convertvector(qb & 255, F8), q3 = __builtin_convertvector(qb >> 8, F8);
            const F8 top = q0 + fx * (q1 - q0), bot = q2 + fx * (q3 - q2);
            f = top + fy * (bot - top);
        }
        // Every product lies in 0 .. 255.5, so the signed conversion truncates as the unsigned one.
        const U8 A = U8(__builtin_convertvector(p.a * f + 0.5f, I8));
        const U8 R = U8(__builtin_convertvector(p.r * f + 0.5f, I8)), G = U8(__builtin_convertvector(p.g * f + 0.5f, I8)),
                 B = U8(__builtin_convertvector(p.b * f + 0.5f, I8));
        const U8 px = (A << 24) | ((R < A ? R : A) << 16) | ((G < A ? G : A) << 8) | (B < A ? B : A);
        const U8 res = in ? px : U8{};
        if (n == 8 || Slack)
            std::memcpy(out + k, &res, 32);
        else
            for (int i = 0; i < n; ++i) out[k + i] = res[i];
    }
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
    for (size_t l = 0; l < t.Levels.size(); ++l) {
        const int side = std::max(1, kTipSide >> l), stride = side + 2 * kTipPad;
        std::vector<uint8_t> p(size_t(stride) * stride, 0);
        for (int y = 0; y < side; ++y)
            std::memcpy(p.data() + size_t(y + kTipPad) * stride + kTipPad, t.Levels[l].data() + size_t(y) * side, size_t(side));
        t.Padded.push_back(std::move(p));
        std::array<int, 4> box{side, side, -1, -1};
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                if (t.Levels[l][size_t(y) * side + x]) {
                    box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
                }
        t.Box.push_back(box);
    }
    return t;
}

TTipList CutBrushTips(const gfx::Image* Sheet) {
    TTipList tips;
    if (!Sheet) return tips;
    // Cutting stops at the first cell that does not fit in the sheet.
    const int cells = (Sheet->height() / 256) * 8;
    int fit = 0;
    while (fit < cells && (fit % 8 + 1) * 256 <= Sheet->width() && (fit / 8 + 1) * 256 <= Sheet->height()) ++fit;
    // Cells are cut side by side and kept in cell order.
    std::vector<TBrushTip> cut(static_cast<size_t>(fit));
    std::vector<char> visible(size_t(fit), 0);
    ParallelFor(0, fit, [&](int i) {
        gfx::ImagePtr cell = CutCell(Sheet, i);
        if (!HasVisiblePixels(cell.get())) return;
        cut[size_t(i)] = MakeBrushTip(cell);
        visible[size_t(i)] = 1;
    });
    for (int i = 0; i < fit; ++i)
        if (visible[size_t(i)]) tips.push_back(std::move(cut[size_t(i)]));
    return tips;
}

TTipList CutBrushTips(const gfx::Image* Sheet, int Count) {
    TTipList tips(static_cast<size_t>(std::max(Count, 0)));
    ParallelFor(0, Count, [&](int i) { tips[size_t(i)] = MakeBrushTip(CutCell(Sheet, i)); });
    return tips;
}

// ---- scratch ----

TScratch::TScratch(int Side) : S(std::max(Side, 0)), C(std::max(Side, 0) / 2), px_(size_t(S) * size_t(S), 0) {}

void TScratch::Clear() {
    const QRect r = dirty_.intersected(QRect(0, 0, S, S));
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill(Row(y) + r.left(), Row(y) + r.right() + 1, 0u);
    dirty_ = QRect();
    clean_ = QRect();
}

void TScratch::ClearSquare(int Lo, int Hi) {
    const QRect sq = QRect(QPoint(Lo, Lo), QPoint(Hi, Hi)).intersected(QRect(0, 0, S, S));
    const QRect r = dirty_.intersected(sq);
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill(Row(y) + r.left(), Row(y) + r.right() + 1, 0u);
    if (sq.contains(dirty_)) {
        dirty_ = QRect();
        clean_ = QRect();
    } else {
        clean_ = sq;
    }
}

// ---- stamp ----

TStamp::TStamp(const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation, double Size,
               TStampSampling Sampling, int C)
    : sampling_(Sampling) {
    c_ = float(C);
    cos_ = float(std::cos(Rotation));
    sin_ = float(std::sin(Rotation));
    half_ = float(Size / 2.0);
    if (half_ <= 0 || Tip.Padded.empty()) return;
    const double toTip = kTipSide / (2.0 * double(half_));
    if (Sampling == TStampSampling::Medium && toTip > 1)
        // The level the graphics layer's medium sampling picks for this reduction.
        level_ = std::clamp(int(std::round(std::log2(toTip))), 0, int(Tip.Padded.size()) - 1);
    if (Sampling == TStampSampling::High) CubicTable();
    levelSide_ = std::max(1, kTipSide >> level_);
    stride_ = levelSide_ + 2 * kTipPad;
    lev_ = Tip.Padded[size_t(level_)].data();
    toLevel_ = float(toTip * levelSide_ / kTipSide);
    // Colour filter "colour SrcIn tip": the colour (its bytes read as a colour) with the tip's
    // coverage, times the paint's alpha.
    const float ca = float(Colour >> 24) / 255.0f;
    const float k = Opacity / 255.0f;
    a_ = ca * 255.0f * k;
    r_ = float((Colour >> 16) & 255) * ca * k;
    g_ = float((Colour >> 8) & 255) * ca * k;
    b_ = float(Colour & 255) * ca * k;
    if (size_t(level_) < Tip.Box.size()) {
        // A sample at level position u reads taps floor(u - 0.5) - 1 .. floor(u - 0.5) + 2, so it
        // sees the box only for u in x0 - 1.5 .. x1 + 2.5; widened by one stamp pixel for rounding.
        const std::array<int, 4>& b = Tip.Box[size_t(level_)];
        const double tl = double(toLevel_), h = double(half_);
        boxed_ = true;
        boxU0_ = (b[0] - 2) / tl - h - 1;
        boxU1_ = (b[2] + 3) / tl - h + 1;
        boxV0_ = (b[1] - 2) / tl - h - 1;
        boxV1_ = (b[3] + 3) / tl - h + 1;
    }
    {
        // A square side whose pair the box lies within (with its spare pixel) bounds nothing the
        // box does not: the stamp paints at least a pixel inside it.
        const double cs = cos_, sn = sin_, h = half_;
        auto add = [&](double a, double b, double lo, double hi, bool exact) {
            sides_[sideCount_++] = {a, b, lo, hi, std::fabs(a) < 1e-9 ? 0.0 : 1.0 / a, exact};
        };
        if (!(boxed_ && boxU0_ >= -h && boxU1_ <= h)) add(cs, sn, -h, h, true);
        if (!(boxed_ && boxV0_ >= -h && boxV1_ <= h)) add(-sn, cs, -h, h, true);
        if (boxed_) {
            add(cs, sn, boxU0_, boxU1_, false);
            add(-sn, cs, boxV0_, boxV1_, false);
        }
    }
    const int e = int(std::ceil(double(half_) * std::sqrt(2.0))) + 2;
    bounds_ = QRect(QPoint(C - e, C - e), QPoint(C + e, C + e));
}

// u, v in level pixels, within 0 .. side (the drawn rectangle), so every tap lies in the padding.
float TStamp::Coverage(float u, float v) const {
    const float uc = u - 0.5f, vc = v - 0.5f;
    const float fxf = std::floor(uc), fyf = std::floor(vc);
    const int ix = int(fxf), iy = int(fyf);
    const float fx = uc - fxf, fy = vc - fyf;
    const uint8_t* p = lev_ + size_t(iy + kTipPad) * stride_ + size_t(ix + kTipPad);
    if (sampling_ == TStampSampling::High) {
        const TCubicTable& t = CubicTable();
        const float* wx = t.w[int(fx * 1024.0f + 0.5f)];
        const float* wy = t.w[int(fy * 1024.0f + 0.5f)];
        const uint8_t* r = p - stride_ - 1;
        float acc = 0;
        for (int j = 0; j < 4; ++j, r += stride_)
            acc += wy[j] * (wx[0] * r[0] + wx[1] * r[1] + wx[2] * r[2] + wx[3] * r[3]);
        return std::clamp(acc, 0.0f, 255.0f);
    }
    const float top = p[0] + fx * (float(p[1]) - float(p[0]));
    const float bot = p[stride_] + fx * (float(p[stride_ + 1]) - float(p[stride_]));
    return top + fy * (bot - top);
}

uint32_t TStamp::At(int r, int c) const {
    if (!lev_) return 0;
    const float dx = float(c) + 0.5f - c_, dy = float(r) + 0.5f - c_;
    const float up = cos_ * dx + sin_ * dy, vp = cos_ * dy - sin_ * dx;
    if (up < -half_ || up > half_ || vp < -half_ || vp > half_) return 0;
    const float f = Coverage((up + half_) * toLevel_, (vp + half_) * toLevel_);
    const uint32_t A = uint32_t(a_ * f + 0.5f);
    if (A == 0) return 0;
    const uint32_t R = std::min(A, uint32_t(r_ * f + 0.5f)), G = std::min(A, uint32_t(g_ * f + 0.5f)),
                   B = std::min(A, uint32_t(b_ * f + 0.5f));
    return (A << 24) | (R << 16) | (G << 8) | B;
}

void TStamp::RowAt(int r, int C0, int Step, int N, uint32_t* Out) const {
    if (N <= 0) return;
    if (!lev_) {
        std::fill(Out, Out + N, 0u);
        return;
    }
    const TStampRow p{lev_, stride_, sampling_ == TStampSampling::High, cos_, sin_, half_, toLevel_, c_, r_, g_, b_, a_};
    StampRowAt(p, r, C0, Step, N, Out);
}

bool TStamp::RowSpan(int r, int& C0, int& C1) const {
    if (!lev_) return false;
    const double dy = r + 0.5 - c_;
    double lo = -1e30, hi = 1e30;
    for (int i = 0; i < sideCount_; ++i) {
        const TSide& s = sides_[i];
        const double l = s.Lo - s.B * dy, u = s.Hi - s.B * dy;
        if (std::fabs(s.A) < 1e-9) {
            if (l > 0 || u < 0) return false;
            continue;
        }
        double x0 = s.Exact ? l / s.A : l * s.Inv, x1 = s.Exact ? u / s.A : u * s.Inv;
        if (x0 > x1) std::swap(x0, x1);
        lo = std::max(lo, x0);
        hi = std::min(hi, x1);
    }
    if (hi < lo) return false;
    // floor and ceil by truncation: the values are scratch positions.
    const double a = lo - 0.5 + c_, b = hi - 0.5 + c_;
    const int fa = int(a), cb = int(b);
    C0 = (a < fa ? fa - 1 : fa) - 1;
    C1 = (b > cb ? cb + 1 : cb) + 1;
    return true;
}

namespace {

typedef double D4 __attribute__((vector_size(32)));
typedef int64_t L4 __attribute__((vector_size(32)));

struct TSpanSide {
    double A, B, Lo, Hi, Inv;
    bool Exact, Flat;
};

// TStamp::RowSpan for four rows a lane, the same double operations in the same order.
QL_AVX2_CLONES
void SpansOf(const TSpanSide* sides, int count, double c, int R0, int Step, int N, int* C0, int* C1) {
    const D4 lane = {0, 1, 2, 3};
    for (int i = 0; i < N; i += 4) {
        const D4 r = double(R0) + (double(i) + lane) * double(Step);  // exact: small integers
        const D4 dy = (r + 0.5) - c;
        D4 lo = D4{} - 1e30, hi = D4{} + 1e30;
        L4 none{};
        for (int k = 0; k < count; ++k) {
            const TSpanSide& s = sides[k];
            const D4 l = s.Lo - s.B * dy, u = s.Hi - s.B * dy;
            if (s.Flat) {
                none |= (l > 0) | (u < 0);
                continue;
            }
            D4 x0 = s.Exact ? l / s.A : l * s.Inv, x1 = s.Exact ? u / s.A : u * s.Inv;
            const L4 sw = x0 > x1;
            const D4 t = sw ? x1 : x0;
            x1 = sw ? x0 : x1;
            x0 = t;
            lo = lo < x0 ? x0 : lo;
            hi = x1 < hi ? x1 : hi;
        }
        none |= hi < lo;
        // floor and ceil by truncation to int, kept in doubles (whole numbers, so exact); rows
        // without a span, whose bounds may lie far off, truncate 0 instead.
        const D4 a = none ? D4{} : (lo - 0.5) + c, b = none ? D4{} : (hi - 0.5) + c;
        const D4 ta = __builtin_convertvector(__builtin_convertvector(a, I4), D4);
        const D4 tb = __builtin_convertvector(__builtin_convertvector(b, I4), D4);
        const D4 c0 = none ? D4{} : (a < ta ? ta - 1 : ta) - 1;
        const D4 c1 = none ? D4{} - 1 : (b > tb ? tb + 1 : tb) + 1;
        const I4 i0 = __builtin_convertvector(c0, I4), i1 = __builtin_convertvector(c1, I4);
        const int n = std::min(4, N - i);
        if (n == 4) {
            std::memcpy(C0 + i, &i0, 16);
            std::memcpy(C1 + i, &i1, 16);
        } else {
            for (int j = 0; j < n; ++j) {
                C0[i + j] = i0[j];
                C1[i + j] = i1[j];
            }
        }
    }
}

}  // namespace

void TStamp::RowSpans(int R0, int Step, int N, int* C0, int* C1) const {
    if (N <= 0) return;
    if (!lev_) {
        std::fill(C0, C0 + N, 0);
        std::fill(C1, C1 + N, -1);
        return;
    }
    TSpanSide s[4];
    for (int i = 0; i < sideCount_; ++i)
        s[i] = {sides_[i].A, sides_[i].B, sides_[i].Lo, sides_[i].Hi, sides_[i].Inv, sides_[i].Exact,
                std::fabs(sides_[i].A) < 1e-9};
    SpansOf(s, sideCount_, double(c_), R0, Step, N, C0, C1);
}

// Eight pixels at a time with BlendOverPremul's general formula, which also gives its shortcut's
// answer for sa = 255 (k = 0); pixels under a transparent source keep their bytes.
QL_AVX2_CLONES
void BlendRowOver(const uint32_t* Src, uint32_t* Dst, int n) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        I8 s, d;
        std::memcpy(&s, Src + k, 32);
        std::memcpy(&d, Dst + k, 32);
        const I8 alpha = (s >> 24) & 255, inv = 255 - alpha;
        I8 out{};
        for (int sh = 0; sh < 32; sh += 8) {
            const I8 t = ((d >> sh) & 255) * inv;
            out |= ((((s >> sh) & 255) + ((t + (t >> 7)) >> 8)) & 255) << sh;
        }
        d = alpha != 0 ? out : d;
        std::memcpy(Dst + k, &d, 32);
    }
    for (; k < n; ++k)
        if (Src[k] >> 24) Dst[k] = BlendOverPremul(Src[k], Dst[k]);
}

TSampledWindow SampledWindowOnPicture(int X, int Y, int C, int Lo, int Hi, int Step, int W, int H) {
    TSampledWindow w;
    if (Hi < Lo || Step < 1) return w;
    const int side = (Hi - Lo) / Step + 1;
    // Samples i of 0 .. side - 1 at picture position First + i Step that lie in 0 .. Size - 1.
    auto on = [&](int First, int Size, int& I0, int& N) {
        const int i0 = First >= 0 ? 0 : (-First + Step - 1) / Step;
        const int i1 = First > Size - 1 ? 0 : std::min(side, (Size - 1 - First) / Step + 1);
        I0 = i0;
        N = std::max(i1 - i0, 0);
    };
    on(Y - C + Lo, H, w.Row0, w.Rows);
    on(X - C + Lo, W, w.Col0, w.Cols);
    return w;
}

// Eight pixels at a time. BlendOverPremul's general formula also gives its two shortcuts' answers
// for sa = 255 (k = 0), and transparent stamp pixels are left out of the sums.
QL_AVX2_CLONES
bool ScoreStampGridRow(const TStamp& Stamp, int r, int Lo, int Hi, int Step, int64_t Side, int X, int C, int W,
                       const uint32_t* PackSrc, const uint32_t* PackCanvas, TRowScore& Sums) {
    int sc0, sc1;
    if (!Stamp.RowSpan(r, sc0, sc1)) return false;
    // Columns whose pixel lies off the picture are skipped.
    int ca = std::max(Lo, Lo + (sc0 - Lo + Step - 1) / Step * Step);
    const int cb = std::min({Hi, sc1, W - 1 - X + C});
    if (X - C + ca < 0) ca += (C - X - ca + Step - 1) / Step * Step;
    if (cb < ca) return false;
    thread_local std::vector<uint32_t> px;
    px.resize(size_t((cb - ca) / Step + 1));
    Stamp.RowAt(r, ca, Step, int(px.size()), px.data());
    const size_t at = size_t((r - Lo) / Step) * size_t(Side) + size_t((ca - Lo) / Step);
    ScoreStampRow(px.data(), PackSrc + at, PackCanvas + at, int(px.size()), Sums);
    return true;
}

namespace {

// ScoreStampRow's sums lane by lane.
struct TLaneSums {
    I8 cnt{}, sb{}, sa{}, zc{}, za{};
};

typedef uint16_t W16 __attribute__((vector_size(32)));
typedef int16_t S16 __attribute__((vector_size(32)));

// Eight stamp pixels over their source and canvas pixels into the lane sums. The channels are
// worked in 16-bit halves of each pixel, blue and red in the low bytes, green and alpha in the
// high ones, sixteen at a time: every step of the blend stays below 2^16 (dc (255 - sa) <= 65025,
// plus its 128th part <= 65533), and the distances below 2^15.
__attribute__((always_inline)) inline void ScoreEight(const I8& sp, const I8& s, const I8& d, TLaneSums& L) {
    const U8 alpha = U8(sp) >> 24;
    const I8 on = I8(alpha) != 0;
    const U8 inv = 255 - alpha;
    const W16 k = W16(inv | (inv << 16));
    const W16 lo = W16{} + 255;
    const W16 w = W16(U8{} + 0x00020001u);  // alpha, in the upper half, counts twice
    const W16 ps = W16(sp), pv = W16(s), pd = W16(d);
    auto half = [&](const W16& dc, const W16& sc, const W16& spc, S16& before, S16& after) {
        const W16 t = dc * k;
        const W16 bc = (spc + ((t + (t >> 7)) >> 8)) & lo;
        const S16 e0 = S16(sc) - S16(dc), e1 = S16(sc) - S16(bc);
        before = e0 < 0 ? -e0 : e0;
        after = e1 < 0 ? -e1 : e1;
    };
    S16 b0, a0, b1, a1;
    half(pd & lo, pv & lo, ps & lo, b0, a0);
    half(pd >> 8, pv >> 8, ps >> 8, b1, a1);
    const W16 bw = W16(b0) + W16(b1) * w, aw = W16(a0) + W16(a1) * w;
    // A pixel's two halves added: 2 |dA| + |dR| + |dG| + |dB|.
    I8 before = I8((U8(bw) & 0xFFFFu) + (U8(bw) >> 16)), after = I8((U8(aw) & 0xFFFFu) + (U8(aw) >> 16));
    before &= on;
    after &= on;
    const I8 zero = on & (before == 0);
    L.cnt -= on;
    L.sb += before;
    L.sa += after;
    L.zc -= zero;
    L.za += after & zero;
}

// The whole groups of eight of n pixels into the lanes; answers how many pixels they took.
__attribute__((always_inline)) inline int ScoreGroupsOfEight(const uint32_t* Stamp, const uint32_t* Src,
                                                             const uint32_t* Canvas, int n, TLaneSums& L) {
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        I8 sp, s, d;
        std::memcpy(&sp, Stamp + k, 32);
        std::memcpy(&s, Src + k, 32);
        std::memcpy(&d, Canvas + k, 32);
        ScoreEight(sp, s, d, L);
    }
    return k;
}

__attribute__((always_inline)) inline void AddLanes(TLaneSums& L, TRowScore& Sums) {
    for (int i = 0; i < 8; ++i) {
        Sums.N += L.cnt[i];
        Sums.Before += L.sb[i];
        Sums.After += L.sa[i];
        Sums.Unchanged += L.zc[i];
        Sums.AfterUnchanged += L.za[i];
    }
    L = TLaneSums{};
}

// TStamp::ScoreGrid's rows: S0, S1 are the rows' spans, Px room for NCols + 8 stamp pixels.
QL_AVX2_CLONES
void ScoreGridRows(const TStampRow& p, const int* S0, const int* S1, int R0, int C0, int Step, int NRows, int NCols,
                   const uint32_t* Src, const uint32_t* Canvas, uint32_t* Px, TRowScore& Sums) {
    TLaneSums L;
    int64_t groups = 0;  // groups summed since the lanes were last emptied
    for (int ri = 0; ri < NRows; ++ri) {
        const int sc0 = S0[ri], sc1 = S1[ri];
        if (sc1 < sc0 || sc1 < C0) continue;
        // The first and last grid columns within the span.
        const int k0 = sc0 <= C0 ? 0 : (sc0 - C0 + Step - 1) / Step;
        const int k1 = std::min(NCols - 1, (sc1 - C0) / Step);
        if (k1 < k0) continue;
        const int n = k1 - k0 + 1;
        StampRowAt(p, R0 + ri * Step, C0 + k0 * Step, Step, n, Px, true);
        const uint32_t* s = Src + size_t(ri) * size_t(NCols) + size_t(k0);
        const uint32_t* d = Canvas + size_t(ri) * size_t(NCols) + size_t(k0);
        int k = ScoreGroupsOfEight(Px, s, d, n, L);
        if (k < n) {
            // The lanes past the row take a transparent stamp, which the sums leave out.
            I8 sp{}, sv{}, dv{};
            for (int i = 0; k + i < n; ++i) {
                sp[i] = int32_t(Px[k + i]);
                sv[i] = int32_t(s[k + i]);
                dv[i] = int32_t(d[k + i]);
            }
            ScoreEight(sp, sv, dv, L);
        }
        // A lane gains at most 1275 a group: emptied long before 32 bits could overflow.
        groups += (n + 7) / 8;
        if (groups > (int64_t(1) << 20)) {
            AddLanes(L, Sums);
            groups = 0;
        }
    }
    AddLanes(L, Sums);
}

}  // namespace

void TStamp::ScoreGrid(int R0, int C0, int Step, int NRows, int NCols, const uint32_t* Src, const uint32_t* Canvas,
                       TRowScore& Sums) const {
    if (!lev_ || NRows <= 0 || NCols <= 0 || Step < 1) return;
    // Kept per thread: candidates are scored by the thousand, often side by side.
    struct TBuffers {
        std::vector<int> s0, s1;
        std::vector<uint32_t> px;
    };
    thread_local TBuffers b;
    b.s0.resize(size_t(NRows));
    b.s1.resize(size_t(NRows));
    b.px.resize(size_t(NCols) + 8);  // a group's slack past the row
    RowSpans(R0, Step, NRows, b.s0.data(), b.s1.data());
    const TStampRow p{lev_, stride_, sampling_ == TStampSampling::High, cos_, sin_, half_, toLevel_, c_, r_, g_, b_, a_};
    ScoreGridRows(p, b.s0.data(), b.s1.data(), R0, C0, Step, NRows, NCols, Src, Canvas, b.px.data(), Sums);
}

// Eight pixels at a time (built for AVX2 too: the baseline has no 32-bit lane multiply).
QL_AVX2_CLONES
void ScoreStampRow(const uint32_t* Stamp, const uint32_t* Src, const uint32_t* Canvas, int n, TRowScore& Sums) {
    TLaneSums L;
    int k = ScoreGroupsOfEight(Stamp, Src, Canvas, n, L);
    // Lane sums stay far inside 32 bits: rows are at most a few thousand pixels.
    AddLanes(L, Sums);
    for (; k < n; ++k) {
        if (!(Stamp[k] >> 24)) continue;
        const int before = PixelDistance(Src[k], Canvas[k]);
        const int after = PixelDistance(Src[k], BlendOverPremul(Stamp[k], Canvas[k]));
        ++Sums.N;
        Sums.Before += before;
        Sums.After += after;
        if (before == 0) {
            ++Sums.Unchanged;
            Sums.AfterUnchanged += after;
        }
    }
}

TStampScore ScoreRows(int First, int Last, int Step, int64_t Samples,
                      const std::function<void(int, TStampScore&)>& Row) {
    TStampScore total;
    if (Last < First || Step < 1) return total;
    const int rows = (Last - First) / Step + 1;
    if (Samples < 6000 || rows < 16) {
        for (int r = First; r <= Last; r += Step) Row(r, total);
        return total;
    }
    std::mutex m;
    ParallelForRange(
        0, rows,
        [&](int lo, int hi) {
            TStampScore part;
            for (int k = lo; k < hi; ++k) Row(First + k * Step, part);
            std::lock_guard<std::mutex> lk(m);
            total += part;
        },
        8);
    return total;
}

void WeighCandidates(TRandom& Rng, int Count, int Wave, const std::function<void(TRandom&, int)>& Draw,
                     const std::function<int64_t(int)>& Gain, const std::function<bool(int, int64_t)>& Take) {
    if (Wave <= 1) {
        for (int k = 0; k < Count; ++k) {
            Draw(Rng, k);
            if (!Take(k, Gain(k))) return;
        }
        return;
    }
    std::vector<uint32_t> after(static_cast<size_t>(Wave));
    std::vector<int64_t> gain(static_cast<size_t>(Wave));
    for (int k0 = 0; k0 < Count; k0 += Wave) {
        const int n = std::min(Wave, Count - k0);
        TRandom ahead = Rng;
        for (int j = 0; j < n; ++j) {
            Draw(ahead, k0 + j);
            after[size_t(j)] = ahead.Seed();
        }
        ParallelForRange(0, n, [&](int lo, int hi) {
            for (int j = lo; j < hi; ++j) gain[size_t(j)] = Gain(k0 + j);
        });
        for (int j = 0; j < n; ++j) {
            Rng.SetSeed(after[size_t(j)]);
            if (!Take(k0 + j, gain[size_t(j)])) return;
        }
    }
}

int CandidateWave(int Count, int64_t Samples) {
    if (Count < 2 || Samples < 1500) return 1;
    return std::min(Count, PoolThreadLimit());
}

void StampTip(TScratch& Scratch, const TBrushTip& Tip, uint32_t Colour, float Opacity, double Rotation,
              double Size, TStampSampling Sampling) {
    const TStamp st(Tip, Colour, Opacity, Rotation, Size, Sampling, Scratch.C);
    const QRect r = st.Bounds().intersected(QRect(0, 0, Scratch.S, Scratch.S));
    if (r.isEmpty()) return;
    // Only the rows' spans can take paint: the box of those is what later steps need to visit.
    // Each row's span, clipped to the scratch, is kept for the drawing (x1 < x0: none).
    // The blend over a transparent pixel gives the stamp's own: spans known to be clear are
    // written as they come.
    std::vector<int> s0(size_t(r.height())), s1(size_t(r.height()));
    std::vector<char> clear(size_t(r.height()), 0);
    st.RowSpans(r.top(), 1, r.height(), s0.data(), s1.data());
    QRect spans;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const size_t i = size_t(y - r.top());
        s0[i] = std::max(s0[i], r.left());
        s1[i] = std::min(s1[i], r.right());
        const int x0 = s0[i], x1 = s1[i];
        if (x1 < x0) continue;
        clear[i] = Scratch.KnownClear(y, x0, x1);
        spans = spans.united(QRect(QPoint(x0, y), QPoint(x1, y)));
    }
    if (spans.isEmpty()) return;
    Scratch.MarkPainted(spans);
    // Rows are independent: large stamps split them over the pool.
    auto rows = [&](int y0, int y1) {
        std::vector<uint32_t> px(size_t(r.width()));
        for (int y = y0; y < y1; ++y) {
            const size_t i = size_t(y - r.top());
            const int x0 = s0[i], x1 = s1[i];
            if (x1 < x0) continue;
            uint32_t* d = Scratch.Row(y) + x0;
            if (clear[i]) {
                st.RowAt(y, x0, 1, x1 - x0 + 1, d);
                continue;
            }
            st.RowAt(y, x0, 1, x1 - x0 + 1, px.data());
            BlendRowOver(px.data(), d, x1 - x0 + 1);
        }
    };
    if (int64_t(r.width()) * r.height() < kParallelPixels)
        rows(r.top(), r.bottom() + 1);
    else
        ParallelForRange(r.top(), r.bottom() + 1, rows, 16);
}

void CompositeScratch(const TScratch& Scratch, uint8_t* Target, size_t RowBytes, int TW, int TH, int X, int Y,
                      int R0, int R1, int C0, int C1) {
    R0 = std::max({R0, 0, Scratch.C - Y});
    R1 = std::min({R1, Scratch.S - 1, TH - 1 - Y + Scratch.C});
    C0 = std::max({C0, 0, Scratch.C - X});
    C1 = std::min({C1, Scratch.S - 1, TW - 1 - X + Scratch.C});
    if (R1 < R0 || C1 < C0) return;
    // Rows land on rows of their own: large windows split them over the pool.
    auto rows = [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            const uint32_t* s = Scratch.Row(r);
            uint32_t* d = reinterpret_cast<uint32_t*>(Target + size_t(Y - Scratch.C + r) * RowBytes) + (X - Scratch.C);
            BlendRowOver(s + C0, d + C0, C1 - C0 + 1);
        }
    };
    if (int64_t(R1 - R0 + 1) * (C1 - C0 + 1) < kParallelPixels)
        rows(R0, R1 + 1);
    else
        ParallelForRange(R0, R1 + 1, rows, 16);
}

void CompositePainted(const TScratch& Scratch, uint8_t* Target, size_t RowBytes, int TW, int TH, int X, int Y,
                      int R0, int R1, int C0, int C1) {
    const QRect p = Scratch.Painted();
    if (p.isEmpty()) return;
    CompositeScratch(Scratch, Target, RowBytes, TW, TH, X, Y, std::max(R0, p.top()), std::min(R1, p.bottom()),
                     std::max(C0, p.left()), std::min(C1, p.right()));
}

namespace {

// The relief's reach R and its distance factors f f div 255 with f = 255 - d 255 div R, d < R.
struct TReliefFade {
    int R;
    std::vector<int> fade;
    TReliefFade(int Size) : R(std::max(Size / 2 + Size / 4, 1)), fade(size_t(R), 0) {
        for (int d = 0; d < R; ++d) {
            const int f = 255 - d * 255 / R;
            fade[size_t(d)] = f * f / 255;
        }
    }
};

// The window clipped so that slopes, which read neighbours, keep off the scratch's rim.
struct TReliefWindow {
    int X0, X1, Y0, Y1;
};
TReliefWindow ReliefWindow(const TScratch& Scratch, int X0, int X1, int Y0, int Y1) {
    return {std::max(X0, 1), std::min(X1, Scratch.S - 2), std::max(Y0, 1), std::min(Y1, Scratch.S - 2)};
}

// One pixel of the relief: p with its neighbours' alphas left, right, up and down, at Manhattan
// distance d < R from the centre.
inline uint32_t ReliefPixel(uint32_t p, int aL, int aR, int aU, int aD, int K, int fadeD) {
    // a a div 255, looked up rather than divided per pixel.
    static const std::array<int, 256> alphaSq = [] {
        std::array<int, 256> t{};
        for (int a = 0; a < 256; ++a) t[size_t(a)] = a * a / 255;
        return t;
    }();
    const int a = int(p >> 24);
    if (a <= 5) return p;
    const int gx = std::clamp(aR - aL, -40, 40);
    const int gy = std::clamp(aD - aU, -40, 40);
    int v = (gx - gy) * K / 10;
    v = v * alphaSq[size_t(a)] / 255;
    v = v * fadeD / 255;
    v = std::clamp(v, -50, 50);
    if (v == 0) return p;
    int ch[3] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
    if (v > 0) {
        for (int& c : ch) c = std::clamp(c + (a - c) * v / 512, 0, 255);
    } else {
        const int m = 255 - (-v) / 2;
        for (int& c : ch) c = (c * m) >> 8;
    }
    return (uint32_t(a) << 24) | (uint32_t(ch[0]) << 16) | (uint32_t(ch[1]) << 8) | uint32_t(ch[2]);
}

// Pixel by pixel over x in X0..X1 and y in Y0..Y1: the reference for the loop below.
void ReliefPlain(TScratch& Scratch, int X0, int X1, int Y0, int Y1, int Size, int K) {
    const TReliefFade fd(Size);
    const int R = fd.R, C = Scratch.C;
    const TReliefWindow w = ReliefWindow(Scratch, X0, X1, Y0, Y1);
    for (int y = w.Y0; y <= w.Y1; ++y) {
        const int dyc = std::abs(y - C);
        if (dyc >= R) continue;
        uint32_t* row = Scratch.Row(y);
        const uint32_t* up = Scratch.Row(y - 1);
        const uint32_t* dn = Scratch.Row(y + 1);
        // Only |x - C| < R - dyc lies within the distance R.
        const int xa = std::max(w.X0, C - (R - dyc) + 1), xb = std::min(w.X1, C + (R - dyc) - 1);
        for (int x = xa; x <= xb; ++x)
            row[x] = ReliefPixel(row[x], int(row[x - 1] >> 24), int(row[x + 1] >> 24), int(up[x] >> 24),
                                 int(dn[x] >> 24), K, fd.fade[size_t(std::abs(x - C) + dyc)]);
    }
}

// Rows Y0..Y1 of the window, eight pixels at a time, ReliefPixel's integer steps taken on
// magnitudes (the quotients truncate towards zero, so the sign comes back at the end). The
// divisions by 255 go through floats: (n + 0.5) times the float 1 / 255, truncated, equals
// n div 255 for every n < 2^18, and the products stay below that for K <= 128. Relief changes
// colour only, and the slopes read alpha only, so pixels already shaded do not disturb their
// neighbours and rows are independent.
QL_AVX2_CLONES
void ReliefRows(TScratch& Scratch, const TReliefWindow& w, int Y0, int Y1, int R, int K, const int* fade,
                const int* fwd, const int* rev) {
    const int C = Scratch.C;
    const I8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int y = Y0; y <= Y1; ++y) {
        const int dyc = std::abs(y - C);
        if (dyc >= R) continue;
        uint32_t* row = Scratch.Row(y);
        const uint32_t* up = Scratch.Row(y - 1);
        const uint32_t* dn = Scratch.Row(y + 1);
        const int xa = std::max(w.X0, C - (R - dyc) + 1), xb = std::min(w.X1, C + (R - dyc) - 1);
        int x = xa;
        for (; x + 7 <= xb; x += 8) {
            U8 p;
            std::memcpy(&p, row + x, 32);
            const I8 a = I8(p >> 24);
            const I8 on = a > 5;
            if (!AnyLane(on)) continue;
            U8 l, r, u, d;
            std::memcpy(&l, row + x - 1, 32);
            std::memcpy(&r, row + x + 1, 32);
            std::memcpy(&u, up + x, 32);
            std::memcpy(&d, dn + x, 32);
            I8 gx = I8(r >> 24) - I8(l >> 24), gy = I8(d >> 24) - I8(u >> 24);
            gx = gx < -40 ? -40 : gx > 40 ? 40 : gx;
            gy = gy < -40 ? -40 : gy > 40 ? 40 : gy;
            const I8 g = gx - gy;
            // Flat alpha shades nothing.
            if (!AnyLane(on & (g != 0))) continue;
            const I8 neg = g < 0;
            const I8 m = neg ? -g : g;
            const I8 m1 = I8((U8(m * K) * 52429u) >> 19);  // m K div 10 for m K < 43690
            const I8 aq = I8((U8(a * a) * 32897u) >> 23);   // a a div 255 for a a < 66299
            // The distance factor: fade[|x - C| + dyc], read forwards right of the centre and
            // backwards left of it (both tables zero-padded for the lanes on the other side).
            I8 ff, fb;
            std::memcpy(&ff, fwd + R + (x - C) + dyc, 32);
            std::memcpy(&fb, rev + (R - 1 - dyc) + (x - C), 32);
            const I8 f = (x + lane) >= C ? ff : fb;
            const F8 inv = F8{} + 1.0f / 255.0f;
            const I8 m2 = __builtin_convertvector((__builtin_convertvector(m1 * aq, F8) + 0.5f) * inv, I8);
            I8 m3 = __builtin_convertvector((__builtin_convertvector(m2 * f, F8) + 0.5f) * inv, I8);
            m3 = m3 > 50 ? 50 : m3;
            const I8 changed = on & (m3 != 0);
            if (!AnyLane(changed)) continue;
            const I8 mm = 255 - (m3 >> 1);
            I8 out = I8(p & 0xFF000000u);
            for (int sh = 0; sh <= 16; sh += 8) {
                const I8 c = I8(p >> sh) & 255;
                const I8 t = (a - c) * m3;
                const I8 q = (t + ((t >> 31) & 511)) >> 9;
                I8 lit = c + q;
                lit = lit < 0 ? 0 : lit > 255 ? 255 : lit;
                const I8 dark = (c * mm) >> 8;
                out |= (neg ? dark : lit) << sh;
            }
            const U8 res = changed ? U8(out) : p;
            std::memcpy(row + x, &res, 32);
        }
        for (; x <= xb; ++x)
            row[x] = ReliefPixel(row[x], int(row[x - 1] >> 24), int(row[x + 1] >> 24), int(up[x] >> 24),
                                 int(dn[x] >> 24), K, fade[std::abs(x - C) + dyc]);
    }
}

// Pixels (x, y) with x in X0..X1 and y in Y0..Y1.
void Relief(TScratch& Scratch, int X0, int X1, int Y0, int Y1, int Size, int K) {
    if (K < 0 || K > 128) {
        ReliefPlain(Scratch, X0, X1, Y0, Y1, Size, K);
        return;
    }
    const TReliefFade fd(Size);
    const int R = fd.R;
    const TReliefWindow w = ReliefWindow(Scratch, X0, X1, Y0, Y1);
    if (w.Y1 < w.Y0 || w.X1 < w.X0) return;
    std::vector<int> fwd(size_t(3 * R + 8), 0), rev(size_t(2 * R + 8), 0);
    for (int d = 0; d < R; ++d) {
        fwd[size_t(R + d)] = fd.fade[size_t(d)];
        rev[size_t(R - 1 - d)] = fd.fade[size_t(d)];
    }
    auto rows = [&](int y0, int y1) { ReliefRows(Scratch, w, y0, y1, R, K, fd.fade.data(), fwd.data(), rev.data()); };
    if (int64_t(w.Y1 - w.Y0 + 1) * (w.X1 - w.X0 + 1) < kParallelPixels) {
        rows(w.Y0, w.Y1);
        return;
    }
    // A band reads the alpha of the rows on either side, which its neighbours write (with the same
    // alpha): the even bands go first, then the odd ones, so no row is read while it is written.
    constexpr int kBand = 16;
    const int bands = (w.Y1 - w.Y0) / kBand + 1;
    for (int parity = 0; parity < 2; ++parity)
        ParallelForRange(0, (bands - parity + 1) / 2, [&](int lo, int hi) {
            for (int i = lo; i < hi; ++i) {
                const int y0 = w.Y0 + (2 * i + parity) * kBand;
                rows(y0, std::min(y0 + kBand - 1, w.Y1));
            }
        });
}

}  // namespace

void ApplyRelief(TScratch& Scratch, int Lo, int Hi, int Size, int K) { Relief(Scratch, Lo, Hi, Lo, Hi, Size, K); }

void ApplyReliefRows(TScratch& Scratch, int Lo, int Hi, int Y0, int Y1, int Size, int K) {
    Relief(Scratch, Lo, Hi, std::max(Lo, Y0), std::min(Hi, Y1), Size, K);
}

void ApplyReliefPlain(TScratch& Scratch, int Lo, int Hi, int Size, int K) {
    ReliefPlain(Scratch, Lo, Hi, Lo, Hi, Size, K);
}

void ApplyPaintedRelief(TScratch& Scratch, int Lo, int Hi, int Size, int K) {
    const QRect p = Scratch.Painted();
    if (p.isEmpty()) return;
    Relief(Scratch, std::max(Lo, p.left()), std::min(Hi, p.right()), std::max(Lo, p.top()), std::min(Hi, p.bottom()),
           Size, K);
}
