/*
 * Turns the effect's planes into lists of quadratic strokes with optional straight tails at their
 * ends. TraceContours scans the line plane, walks along unvisited lines by Step and condenses each
 * walk into one curve; Hatch sweeps parallel lines over the tone planes, cuts them into runs and
 * hands these through SplitRun to AddHatchStroke, which fits each stroke to the local luminance.
 * The helpers share the tracer and hatch line members, so they depend on their caller having set
 * them. Both passes reseed the one generator, and an added or removed draw changes the strokes
 * after it.
 */
#include "effects/drawing/U_PenStrokes.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kMaxTurn = 0.8726646259971648;  // 50 degrees
constexpr double kBand = 0.6981317007977318;     // 40 degrees
constexpr float kHatchAngles[8] = {38, -48, 82, -12, 62, 20, 28, -62};

// Round to nearest, halves to even (the default rounding mode).

}  // namespace

TPenStrokeGen::TPenStrokeGen(const TPenPlanes& planes, const TPenGenValues& values, TPenLists& lists)
    : P_(planes), V_(values), L_(lists), rng_(values.seed ? values.seed : 1) {}

// Truncates to a pixel and clamps to the plane, so stroke ends and tails beyond the picture read
// its nearest edge pixel.
float TPenStrokeGen::LumAt(float x, float y) const {
    const int ix = std::clamp(int(x), 0, P_.W - 1), iy = std::clamp(int(y), 0, P_.H - 1);
    return P_.Lum[size_t(iy) * size_t(P_.W) + size_t(ix)];
}

namespace {

// The largest value of plane in the 3 x 3 block around (Round(x), Round(y)), clipped; least when
// nothing larger is inside.
int BoxMax(const uint8_t* plane, int W, int H, float x, float y, int least) {
    const int cx = platform::RoundI(x), cy = platform::RoundI(y);
    // A block wholly outside the plane leaves the loops empty and gives least: 0 for darkness, 1
    // for width.
    int best = least;
    for (int yy = std::max(cy - 1, 0); yy <= std::min(cy + 1, H - 1); ++yy)
        for (int xx = std::max(cx - 1, 0); xx <= std::min(cx + 1, W - 1); ++xx)
            best = std::max<int>(best, plane[size_t(yy) * size_t(W) + size_t(xx)]);
    return best;
}

}  // namespace

int TPenStrokeGen::LineMaxAt(float x, float y) const { return BoxMax(P_.LineMap, P_.W, P_.H, x, y, 0); }
int TPenStrokeGen::WidthMaxAt(float x, float y) const { return BoxMax(P_.WidthMap, P_.W, P_.H, x, y, 1); }

// Marks 21 pixels, the 5 x 5 block without its corners (4 + 4 > 5, but 4 + 1 is not), so the scan
// does not start again right beside a traced point.
void TPenStrokeGen::StampVisited(float x, float y) {
    const int cx = platform::RoundI(x), cy = platform::RoundI(y);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            if (dx * dx + dy * dy > 5) continue;
            const int xx = cx + dx, yy = cy + dy;
            if (xx >= 0 && yy >= 0 && xx < P_.W && yy < P_.H) visited_[size_t(yy) * size_t(P_.W) + size_t(xx)] = 1;
        }
}

bool TPenStrokeGen::IsVisited(float x, float y) const {
    const int cx = platform::RoundI(x), cy = platform::RoundI(y);
    // Outside counts as visited, which ends a trace at the picture's border.
    if (cx < 0 || cy < 0 || cx >= P_.W || cy >= P_.H) return true;
    return visited_[size_t(cy) * size_t(P_.W) + size_t(cx)] != 0;
}

// Finds the main axis of the line pixels in the 7 x 7 window from their second moments, weighted
// by darkness. The answer is an axis without a sense of travel; Step picks the sign.
bool TPenStrokeGen::LineOrientation(float x, float y, V2& dir) const {
    const int x0 = platform::RoundI(x), y0 = platform::RoundI(y);
    double sw = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int dy = -3; dy <= 3; ++dy) {
        const int yy = y0 + dy;
        if (yy < 0 || yy >= P_.H) continue;
        for (int dx = -3; dx <= 3; ++dx) {
            const int xx = x0 + dx;
            if (xx < 0 || xx >= P_.W) continue;
            const int v = P_.LineMap[size_t(yy) * size_t(P_.W) + size_t(xx)];
            if (!v) continue;
            sw += v;
            sx += v * dx;
            sy += v * dy;
            sxx += v * dx * dx;
            syy += v * dy * dy;
            sxy += v * dx * dy;
        }
    }
    if (sw <= 0) return false;
    const double mx = sx / sw, my = sy / sw;
    const double cxx = sxx / sw - mx * mx, cyy = syy / sw - my * my, cxy = sxy / sw - mx * my;
    // A horizontal line has cxx = 4, cyy = 0, giving phi = 0; a vertical one has cxx - cyy = -4,
    // giving 180 / 2 = 90 degrees.
    const double phi = std::atan2(2 * cxy, cxx - cyy) * 0.5;
    dir = {float(std::cos(phi)), float(std::sin(phi))};
    return true;
}

// Moves p along the normal n to the centroid of five darkness samples. Samples 0, 0, 100, 100, 0
// give a shift of 100 / 200 = 0.5 pixel. Without any darkness p stays as it was.
bool TPenStrokeGen::Recenter(V2& p, V2 n) const {
    double G = 0, S = 0;
    for (int i = -2; i <= 2; ++i) {
        const int g = LineMaxAt(p.x + n.x * float(i), p.y + n.y * float(i));
        G += g;
        S += double(i) * g;
    }
    if (G <= 0) return false;
    const float k = float(S / G);
    p = {p.x + n.x * k, p.y + n.y * k};
    return true;
}

// Advances the trace by 1.5 pixels along the local axis and pulls the point back onto the line.
// State is written only on success, so after a failure the caller can still try the other
// direction.
bool TPenStrokeGen::Step() {
    V2 o;
    if (!LineOrientation(p_.x, p_.y, o)) return false;
    float c = o.x, t = o.y;
    double dot = double(c) * d_.x + double(t) * d_.y;
    if (dot < 0) {
        c = -c;
        t = -t;
        dot = -dot;
    }
    const double b = std::atan2(double(d_.x) * t - double(d_.y) * c, dot);
    if (std::fabs(b) > kMaxTurn) return false;
    const double nc = cum_ + b;
    // Limits the spread of headings over the whole trace, not just one turn: a drift from +25 to
    // -16 degrees spans 41 and stops it. The walk must later fit a single quadratic curve, which
    // cannot follow an S-bend.
    if (std::max(hi_, nc) - std::min(lo_, nc) > kBand) return false;
    V2 q{p_.x + c * 1.5f, p_.y + t * 1.5f};
    if (!Recenter(q, {-t, c})) return false;
    if (LineMaxAt(q.x, q.y) <= 30 || IsVisited(q.x, q.y)) return false;
    p_ = q;
    d_ = {c, t};
    cum_ = nc;
    lo_ = std::min(lo_, cum_);
    hi_ = std::max(hi_, cum_);
    return true;
}

int TPenStrokeGen::TraceContours() {
    TPenStrokeList& out = L_[8];
    out.Count = 0;
    rng_.SetState(V_.seed ? V_.seed : 1);
    const int W = P_.W, H = P_.H;
    if (W <= 0 || H <= 0 || !P_.LineMap) return 0;
    visited_.assign(size_t(W) * size_t(H), 0);
    const float s = V_.s;
    // Room for the longest trace, 60 s at 1.5 pixels a step, plus the start and a spare: 42 points
    // at s = 1.
    const int maxPts = int(std::ceil(60.0 * s / 1.5)) + 2;
    std::vector<float> X(static_cast<size_t>(maxPts)), Y(static_cast<size_t>(maxPts));
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = P_.LineMap + size_t(y) * size_t(W);
        for (int x = 0; x < W; ++x) {
            if (row[x] <= 30 || visited_[size_t(y) * size_t(W) + size_t(x)]) continue;
            V2 o;
            if (!LineOrientation(float(x), float(y), o)) {
                StampVisited(float(x), float(y));
                continue;
            }
            p_ = {float(x), float(y)};
            d_ = o;
            // The result can be ignored: the start pixel is darker than 30, so the samples are
            // never all zero.
            Recenter(p_, {-o.y, o.x});
            const V2 start = p_;
            cum_ = lo_ = hi_ = 0;
            bool ok = Step();
            // The walk goes one way from its start; the reverse is tried only if the very first
            // step fails.
            if (!ok) {
                d_ = {-d_.x, -d_.y};
                p_ = start;
                ok = Step();
            }
            if (!ok) {
                StampVisited(float(x), float(y));
                continue;
            }
            X[0] = start.x;
            Y[0] = start.y;
            int count = 1;
            const float r = rng_.Next();
            const double maxLen = (45.0 * r + 15.0) * s;
            for (;;) {
                X[size_t(count)] = p_.x;
                Y[size_t(count)] = p_.y;
                ++count;
                // Stamping lags two points behind the tip. A stamp reaches about 2.2 pixels, so
                // marking the tip itself would make the next step, 1.5 pixels on, land on visited
                // ground and end the trace.
                if (count > 2) StampVisited(X[size_t(count - 3)], Y[size_t(count - 3)]);
                if (!(count < maxPts && (count - 1) * 1.5 < maxLen && Step())) break;
            }
            for (int i = std::max(0, count - 2); i < count; ++i) StampVisited(X[size_t(i)], Y[size_t(i)]);
            if ((count - 1) * 1.5 >= 4.0 * s) EmitContourStroke(X, Y, count);
        }
    }
    std::vector<uint8_t>().swap(visited_);
    return out.Count;
}

// Reduces the n traced points to a curve through the two ends and a softened middle, then
// displaces, shades and widens it. The early returns drop strokes after some draws have already
// been used.
void TPenStrokeGen::EmitContourStroke(const std::vector<float>& X, const std::vector<float>& Y, int n) {
    if (rng_.Next() < 0.1f) return;
    const float s = V_.s, j = V_.j;
    V2 p0{X[0], Y[0]}, p2{X[size_t(n - 1)], Y[size_t(n - 1)]}, M;
    if (n % 2) M = {X[size_t(n / 2)], Y[size_t(n / 2)]};
    else M = {(X[size_t(n / 2 - 1)] + X[size_t(n / 2)]) / 2, (Y[size_t(n / 2 - 1)] + Y[size_t(n / 2)]) / 2};
    // Keeps 65 percent of the line's bow: a middle 10 pixels off the chord puts the control point
    // 13 off and the curve's own middle 6.5 off.
    V2 c{(p0.x + p2.x) / 2 + 0.65f * (2 * M.x - (p0.x + p2.x)), (p0.y + p2.y) / 2 + 0.65f * (2 * M.y - (p0.y + p2.y))};
    if (std::hypot(p2.x - p0.x, p2.y - p0.y) < 0.5f) return;
    const float g = j * j;
    V2 b{(p0.x + 2 * c.x + p2.x) / 4, (p0.y + 2 * c.y + p2.y) / 4};
    const float ox = V_.OriginX, oy = V_.OriginY;
    // Shifts a point by smooth noise of up to 11 s j * j pixels per axis, for example 2.75 at s =
    // 1, j = 0.5. Separate noise seeds let x and y move independently.
    auto wobble = [&](V2& p) {
        if (g == 0) return;
        const float x = p.x + ox, y = p.y + oy;
        const float dx = ((ValueNoise2D(x, y, 160 * s, 23) - 0.5f) * 8 + (ValueNoise2D(x, y, 32 * s, 37) - 0.5f) * 3) * 2 * s * g;
        const float dy = ((ValueNoise2D(x, y, 160 * s, 29) - 0.5f) * 8 + (ValueNoise2D(x, y, 32 * s, 41) - 0.5f) * 3) * 2 * s * g;
        p.x += dx;
        p.y += dy;
    };
    wobble(p0);
    wobble(b);
    wobble(p2);
    const V2 h{(p0.x + p2.x) / 2, (p0.y + p2.y) / 2};
    // Solves for the control point again, so that the curve passes through the displaced middle b.
    c = {2 * b.x - h.x, 2 * b.y - h.y};
    double sumLine = 0, sumWidth = 0;
    for (int i = 0; i < n; ++i) {
        sumLine += LineMaxAt(X[size_t(i)], Y[size_t(i)]);
        sumWidth += WidthMaxAt(X[size_t(i)], Y[size_t(i)]);
    }
    // Opacity follows the mean darkness under the original trace, times a noise factor between 0.3
    // and 1.7.
    float A = float(sumLine / n / 150.0 * ((ValueNoise2D(h.x + ox, h.y + oy, 21 * s, 13) - 0.5) * 1.4 + 1));
    A = std::min(A, V_.Amax);
    if (A < 0.03f) return;
    float W = V_.pw * (V_.P1 * 0.5f / 100 + 1) * ((rng_.Next() - 0.5f) * 0.5f * j + 1);
    W = std::max(W, 0.85f);
    float E0 = 0, E1 = 0;
    if (V_.tp > rng_.Next()) E0 = (rng_.Next() * 24 + 6) * V_.tf;
    if (V_.tp > rng_.Next()) E1 = (rng_.Next() * 24 + 6) * V_.tf;
    const float Wl = float(sumWidth / n * 0.7);
    // A broad line widens the stroke to 0.7 of its mean width, but at most fivefold: W = 1 gives
    // 2.8 for width 4 and 5 for width 10.
    W = std::max(W, std::min(5 * W, Wl));
    L_[8].Add({p0.x, p0.y, c.x, c.y, p2.x, p2.y, W, E0, E1, A});
}

// Searches inwards from half in steps of 2 s and returns the first distance whose luminance is
// within 0.18 of the centre's. Tones passed nearer the centre are not checked.
float TPenStrokeGen::ToneExtent(float qx, float qy, float dx, float dy, float half) const {
    const float q0 = LumAt(qx, qy);
    for (float m = half; m > 0; m -= 2 * V_.s)
        if (std::fabs(LumAt(qx + dx * m, qy + dy * m) - q0) <= 0.18f) return m;
    return 0;
}

// Follows the tail outwards until the tone departs from a sample just inside the stroke, then adds
// 25 to 60 percent of the remainder, less when j is under 0.5. With len 40, an edge that leaves t
// = 10, j = 0.5 and a draw of 0.5, the tail is 10 + 30 * 0.425 = 22.75.
float TPenStrokeGen::TailLength(float px, float py, float dx, float dy, float len) {
    const float step = 2 * V_.s;
    const float ref = LumAt(px - dx * step, py - dy * step);
    float r = step;
    for (;;) {
        if (r > len) return len;
        if (std::fabs(LumAt(px + dx * r, py + dy * r) - ref) > 0.18f) break;
        r += step;
    }
    const float t = std::max(0.0f, r - step);
    return t + (len - t) * (0.35f * rng_.Next() + 0.25f) * std::min(1.0f, 2 * V_.j);
}

// Builds one stroke for the stretch t0..t1 of the current hatch line, moved sideways by offset. A
// negative r shortens it by up to 20 percent; a positive one leaves the length and lends extra to
// the tails.
void TPenStrokeGen::AddHatchStroke(float t0, float t1, float offset) {
    const float j = V_.j, s = V_.s;
    float half = (t1 - t0) / 2, tail0;
    const float r = (rng_.Next() - 0.5f) * 0.4f * j;
    if (r < 0) {
        half *= 1 + r;
        tail0 = 0;
    } else {
        tail0 = half * r * (1 - 0.75f * j);
    }
    if (half < 0.5f) return;
    const float lo = l_ + offset, mid = (t0 + t1) / 2;
    const V2 q{c0_.x + v_.x * lo + u_.x * mid, c0_.y + v_.y * lo + u_.y * mid};
    // A slow wave of up to 12 degrees bends the hatching across the picture; k_ shifts its phase
    // so that the families do not sway together.
    const double wave = std::sin(double(q.x + V_.OriginX) / s * 0.011 + double(q.y + V_.OriginY) / s * 0.007 + k_ * 1.7) *
                        0.20943951023931956;
    const double phi = theta_ + wave + (rng_.Next() - 0.5) * 2 * (11 * j + 3) * kDeg;
    const V2 e{float(std::cos(phi)), float(std::sin(phi))};
    // Each end is pulled in separately, so the stroke need not stay centred on q.
    const float back = ToneExtent(q.x, q.y, -e.x, -e.y, half), fwd = ToneExtent(q.x, q.y, e.x, e.y, half);
    if (back + fwd < 1) return;
    const V2 p0{q.x - e.x * back, q.y - e.y * back}, p1{q.x + e.x * fwd, q.y + e.y * fwd};
    const float bow = (rng_.Next() - 0.5f) * 2 * (back + fwd) * (0.05f * j + 0.01f);
    const V2 c{(p0.x + p1.x) / 2 - e.y * bow, (p0.y + p1.y) / 2 + e.x * bow};
    float W = V_.pw * ((rng_.Next() - 0.5f) * 0.5f * j + 1);
    W = std::max(W, 0.85f);
    // Hatch returns early unless T1 is positive, so the division is valid. Opacity runs from 0.58
    // at the threshold to 1.05 at black, before the cap.
    const float a = std::pow(std::clamp((V_.T1 - LumAt(q.x, q.y)) / V_.T1, 0.0f, 1.0f), 1.3f);
    const float A = std::min(V_.Amax, 0.47f * a + 0.58f);
    float E0 = 0, E1 = 0;
    float len = V_.tp > rng_.Next() ? tail0 + tail_ * (rng_.Next() * 60 + 10) : 0;
    if (len > 0) E0 = TailLength(p0.x, p0.y, -e.x, -e.y, len);
    len = V_.tp > rng_.Next() ? tail0 + tail_ * (rng_.Next() * 60 + 10) : 0;
    if (len > 0) E1 = TailLength(p1.x, p1.y, e.x, e.y, len);
    L_[size_t(k_)].Add({p0.x, p0.y, c.x, c.y, p1.x, p1.y, W, E0, E1, A});
}

// Drops a run shorter than minLen_, measured before the extension, and otherwise draws it whole or
// as a chain of shorter strokes.
void TPenStrokeGen::SplitRun(float a, float b) {
    if (b - a < minLen_) return;
    float e = a - V_.ext;
    const float d = b + V_.ext;
    if (d - e <= V_.Lmax) {
        AddHatchStroke(e, d, 0);
        return;
    }
    // Segments span 0.5 to 1 Lmax with pauses of 0.5 to 1.5 gap, each shifted sideways by up to
    // 0.3 of the spacing at full looseness. A remainder under minLen_ stays empty.
    while (d - e >= minLen_) {
        const float r1 = rng_.Next();
        const float f = std::min(e + V_.Lmax * (0.5f * r1 + 0.5f), d);
        const float r2 = rng_.Next();
        AddHatchStroke(e, f, (r2 - 0.5f) * 0.6f * sp_ * V_.j);
        e = f + V_.gap * (rng_.Next() + 0.5f);
    }
}

void TPenStrokeGen::EmitHatchLines(int k, const uint8_t* map, int thr, float angleDeg, float spacing, float tail,
                                   float minLen) {
    const int W = P_.W, H = P_.H;
    k_ = k;
    sp_ = std::max(spacing * m_, 2.0f);
    tail_ = tail;
    minLen_ = minLen;
    theta_ = float(angleDeg * kDeg);
    u_ = {float(std::cos(double(theta_))), float(std::sin(double(theta_)))};
    v_ = {-u_.y, u_.x};
    c0_ = {W / 2.0f, H / 2.0f};
    // Half the diagonal plus one, so lines at any angle through the centre frame cover the whole
    // picture.
    const float R = float(std::sqrt(double(W) * W + double(H) * H) * 0.5 + 1);
    const float bridge = V_.bridge;
    // The spacing factor stays at 0.65 or more and sp_ is at least 2, so l_ keeps advancing.
    for (l_ = sp_ * rng_.Next() - R; l_ <= R; l_ += sp_ * ((rng_.Next() - 0.5f) * 0.7f * V_.j + 1)) {
        const float bx = c0_.x + v_.x * l_, by = c0_.y + v_.y * l_;
        bool inRun = false, gap = false;
        float a = 0, b = 0, last = -R;
        for (float t = -R; t <= R; t += 1) {
            last = t;
            const float qx = bx + u_.x * t, qy = by + u_.y * t;
            // The sign tests must come before the casts, as int(-0.5) is 0 and would count as
            // inside.
            const bool inside = qx >= 0 && qy >= 0 && int(qx) < W && int(qy) < H &&
                                map[size_t(int(qy)) * size_t(W) + size_t(int(qx))] > thr;
            if (inside) {
                if (gap) {
                    // With bridge = 7, a run ending at b = 10 continues if the map is entered
                    // again at t = 17; at t = 18 it is emitted and a new one starts.
                    if (t - b > bridge) {
                        SplitRun(a, b);
                        a = t;
                    }
                    gap = false;
                    inRun = true;
                } else if (!inRun) {
                    a = t;
                    inRun = true;
                }
            } else if (inRun) {
                b = t - 1;
                gap = true;
                inRun = false;
            } else if (gap && t - b > bridge) {
                SplitRun(a, b);
                gap = false;
            }
        }
        // A run still open at the line's end, or waiting in a gap, would otherwise be lost.
        if (inRun) SplitRun(a, last);
        else if (gap) SplitRun(a, b);
    }
}

int TPenStrokeGen::Hatch(int cap) {
    // Cleared before the early return, so strokes of a former run cannot remain. List 8 is left
    // alone.
    for (int k = 0; k < 8; ++k) L_[size_t(k)].Count = 0;
    if (V_.T1 <= 0 || !P_.LevelMap || !P_.HaloMap || !P_.Lum || P_.W <= 0 || P_.H <= 0) return 0;
    const float s = V_.s;
    return PenStrokeCap("PenSketch", m_, [&] {
        // Reseeding makes the attempts start from the same draws, with only the spacing multiplier
        // m_ changed.
        rng_.SetState(V_.seed ? V_.seed : 1);
        int n = 0;
        for (int k = 0; k < 8; ++k) {
            L_[size_t(k)].Count = 0;
            // Family k covers levels above k, so level 3 gets families 0, 1 and 2 and darker tones
            // gain denser ones: hs = 16 shrinks to about 4.6 at k = 5.
            if (k < 6)
                EmitHatchLines(k, P_.LevelMap, k, kHatchAngles[k], float(V_.hs * std::pow(0.78, k)), V_.tf, 4 * s);
            else
                EmitHatchLines(k, P_.HaloMap, 0, kHatchAngles[k], 3.2f * V_.hs, 1.6f * V_.tf, 25 * s);
            n += L_[size_t(k)].Count;
        }
        return n;
    }, cap);
}

int GeneratePenStrokes(const TPenPlanes& planes, const TPenGenValues& values, TPenLists& lists, int cap) {
    TPenStrokeGen gen(planes, values, lists);
    // The cap governs hatching alone; the contours come on top of it.
    const int contours = gen.TraceContours();
    return contours + gen.Hatch(cap);
}
