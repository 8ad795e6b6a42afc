#include "effects/stylize/U_SpaceFillingContext.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

// Nearest, halves to even: the default rounding mode of the hardware, without a library call.
inline int RoundI(double x) { return int(std::nearbyint(x)); }

namespace {

constexpr double kPi = 3.14159265358979323846;

// Shared steps of the three evaluations; the caller gives the clamped box and the inside test.
template <class Inside>
bool EvaluateBox(const TSFDContext& c, float S, bool small, int xMin, int yMin, int xMax, int yMax,
                 const Inside& inside, float edgeRejectLevel, float colorTolSq, uint8_t& mR, uint8_t& mG,
                 uint8_t& mB, float& AScore) {
    AScore = 0;
    if (xMax < xMin || yMax < yMin) return false;
    const int64_t boxN = int64_t(xMax - xMin + 1) * int64_t(yMax - yMin + 1);
    if (c.SatStride > 0 && S >= 6 && boxN >= 4) {
        const double n = double(boxN);
        const float r = float(double(c.SatGet(c.SatR, xMin, yMin, xMax, yMax)) / n);
        const float g = float(double(c.SatGet(c.SatG, xMin, yMin, xMax, yMax)) / n);
        const float b = float(double(c.SatGet(c.SatB, xMin, yMin, xMax, yMax)) / n);
        const double r2 = double(c.SatGet(c.SatR2, xMin, yMin, xMax, yMax)) / n;
        const double g2 = double(c.SatGet(c.SatG2, xMin, yMin, xMax, yMax)) / n;
        const double b2 = double(c.SatGet(c.SatB2, xMin, yMin, xMax, yMax)) / n;
        const float var = float((r2 - double(r) * r) + (g2 - double(g) * g) + (b2 - double(b) * b));
        if (double(var) > 1.5 * double(colorTolSq)) return false;
    }
    const bool empty = c.BboxAllTilesEmpty(xMin, yMin, xMax, yMax);
    const int step = (small || S < 6) ? 1 : std::min(3, int(S / 8) + 1);
    int64_t sr = 0, sg = 0, sb = 0, sr2 = 0, sg2 = 0, sb2 = 0, n = 0;
    const size_t w = size_t(c.w);
    for (int y = yMin; y <= yMax; y += step) {
        const float py = float(y + 0.5);
        const uint8_t* src = c.SrcRows[y];
        const float* edge = c.EdgeMap + size_t(y) * w;
        const uint8_t* cov = c.Covered + size_t(y) * w;
        for (int x = xMin; x <= xMax; x += step) {
            if (!small && !inside(float(x + 0.5), py)) continue;
            if (edge[x] > edgeRejectLevel) return false;
            if (!empty && cov[x] == 1) return false;
            const int B = src[size_t(x) * 4], G = src[size_t(x) * 4 + 1], R = src[size_t(x) * 4 + 2];
            sr += R;
            sg += G;
            sb += B;
            sr2 += R * R;
            sg2 += G * G;
            sb2 += B * B;
            ++n;
        }
    }
    if (n <= 1) return false;
    const double dn = double(n);
    const float r = float(double(sr) / dn), g = float(double(sg) / dn), b = float(double(sb) / dn);
    const float var = float((double(sr2) / dn - double(r) * r) + (double(sg2) / dn - double(g) * g) +
                            (double(sb2) / dn - double(b) * b));
    if (var > colorTolSq) return false;
    mR = uint8_t(std::clamp(RoundI(r), 0, 255));
    mG = uint8_t(std::clamp(RoundI(g), 0, 255));
    mB = uint8_t(std::clamp(RoundI(b), 0, 255));
    AScore = float(double(S) * S * (1.0 - double(var) / std::max(1.0, double(colorTolSq))));
    return true;
}

// Box of a small shape (size 2 or less): every pixel of it belongs to the shape.
void SmallBox(const TSFDContext& c, float cx, float cy, float S, int& xMin, int& yMin, int& xMax, int& yMax) {
    xMin = std::max(0, int(std::ceil(double(cx) - S - 1)));
    xMax = std::min(c.w - 1, int(std::floor(double(cx) + S)));
    yMin = std::max(0, int(std::ceil(double(cy) - S - 1)));
    yMax = std::min(c.h - 1, int(std::floor(double(cy) + S)));
}

void CentredBox(const TSFDContext& c, float cx, float cy, int k, int& xMin, int& yMin, int& xMax, int& yMax) {
    xMin = std::max(0, int(std::floor(cx)) - k);
    xMax = std::min(c.w - 1, int(std::ceil(cx)) + k);
    yMin = std::max(0, int(std::floor(cy)) - k);
    yMax = std::min(c.h - 1, int(std::ceil(cy)) + k);
}

}  // namespace

TSFDTriangle SFDTriangleVertices(float cx, float cy, float r, float cosA, float sinA) {
    const double k = 0.8660254;
    TSFDTriangle t;
    t.X[0] = float(cx + double(r) * cosA);
    t.Y[0] = float(cy + double(r) * sinA);
    t.X[1] = float(cx + double(r) * (-0.5 * cosA - k * sinA));
    t.Y[1] = float(cy + double(r) * (-0.5 * sinA + k * cosA));
    t.X[2] = float(cx + double(r) * (-0.5 * cosA + k * sinA));
    t.Y[2] = float(cy + double(r) * (-0.5 * sinA - k * cosA));
    return t;
}

bool TSFDContext::BboxAllTilesEmpty(int xMin, int yMin, int xMax, int yMax) const {
    for (int ty = yMin / 16; ty <= yMax / 16; ++ty)
        for (int tx = xMin / 16; tx <= xMax / 16; ++tx)
            if (TileCoveredCount[size_t(ty) * size_t(TilesX) + size_t(tx)] > 0) return false;
    return true;
}

void TSFDContext::PickSeed(float half, float contourFrac, int retries, uint32_t& rng, float& sx, float& sy) const {
    float m = float(1.42 * half);
    if (m > w / 2.0 - 1) m = float(std::max(1.0, w / 2.0 - 1));
    if (m > h / 2.0 - 1) m = float(std::max(1.0, h / 2.0 - 1));
    for (int attempt = 0; attempt <= retries; ++attempt) {
        bool useContour = false;
        if (ContourCount > 0) {
            const float f = RngFloat(rng);
            useContour = contourFrac > f;
        }
        if (useContour) {
            const uint32_t i = RngInt(rng, ContourCount);
            const float a = float(double(RngFloat(rng)) * 2 * kPi);
            sx = float(ContourPts[i].X + double(half) * std::cos(double(a)));
            sy = float(ContourPts[i].Y + double(half) * std::sin(double(a)));
        } else if (OpenTilesCount <= 0) {
            sx = float(m + double(RngFloat(rng)) * (w - 1 - 2.0 * m));
            sy = float(m + double(RngFloat(rng)) * (h - 1 - 2.0 * m));
        } else {
            const int t = OpenTiles[RngInt(rng, OpenTilesCount)];
            const int ty = t / TilesX, tx = t % TilesX;
            const int tw = std::min(16 * (tx + 1), w) - 16 * tx;
            const int th = std::min(16 * (ty + 1), h) - 16 * ty;
            sx = float(16.0 * tx + RngInt(rng, tw) + 0.5);
            sy = float(16.0 * ty + RngInt(rng, th) + 0.5);
        }
        if (sx < m) sx = m;
        if (double(sx) > (w - 1) - double(m)) sx = float((w - 1) - double(m));
        if (sy < m) sy = m;
        if (double(sy) > (h - 1) - double(m)) sy = float((h - 1) - double(m));
        const int px = std::clamp(RoundI(sx), 0, w - 1), py = std::clamp(RoundI(sy), 0, h - 1);
        if (Covered[size_t(py) * size_t(w) + size_t(px)] == 0) return;
    }
}


namespace {
inline bool InsideTriangle(const TSFDTriangle& t, float px, float py) {
    const float d0 = float((double(px) - t.X[0]) * (double(t.Y[1]) - t.Y[0]) -
                           (double(t.X[1]) - t.X[0]) * (double(py) - t.Y[0]));
    const float d1 = float((double(px) - t.X[1]) * (double(t.Y[2]) - t.Y[1]) -
                           (double(t.X[2]) - t.X[1]) * (double(py) - t.Y[1]));
    const float d2 = float((double(px) - t.X[2]) * (double(t.Y[0]) - t.Y[2]) -
                           (double(t.X[0]) - t.X[2]) * (double(py) - t.Y[2]));
    const bool neg = d0 < 0 || d1 < 0 || d2 < 0;
    const bool pos = d0 > 0 || d1 > 0 || d2 > 0;
    return !(neg && pos);
}
}  // namespace

bool TSFDContext::PointInTriangle(float px, float py, float cx, float cy, float r, float cosA, float sinA) {
    return InsideTriangle(SFDTriangleVertices(cx, cy, r, cosA, sinA), px, py);
}

bool TSFDContext::EvaluateSquare(float cx, float cy, float half, float cosR, float sinR, float edgeRejectLevel,
                                 float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore) const {
    const bool small = half <= 2;
    int x0, y0, x1, y1;
    if (small)
        SmallBox(*this, cx, cy, half, x0, y0, x1, y1);
    else
        CentredBox(*this, cx, cy, int(std::ceil(double(half) * (std::abs(cosR) + std::abs(sinR)))), x0, y0, x1, y1);
    const auto inside = [=](float px, float py) { return PointInSquare(px, py, cx, cy, half, cosR, sinR); };
    return EvaluateBox(*this, half, small, x0, y0, x1, y1, inside, edgeRejectLevel, colorTolSq, mR, mG, mB, AScore);
}

bool TSFDContext::EvaluateCircle(float cx, float cy, float r, float edgeRejectLevel, float colorTolSq, uint8_t& mR,
                                 uint8_t& mG, uint8_t& mB, float& AScore) const {
    const bool small = r <= 2;
    int x0, y0, x1, y1;
    if (small)
        SmallBox(*this, cx, cy, r, x0, y0, x1, y1);
    else
        CentredBox(*this, cx, cy, int(std::ceil(r)), x0, y0, x1, y1);
    const auto inside = [=](float px, float py) { return PointInCircle(px, py, cx, cy, r); };
    return EvaluateBox(*this, r, small, x0, y0, x1, y1, inside, edgeRejectLevel, colorTolSq, mR, mG, mB, AScore);
}

bool TSFDContext::EvaluateTriangle(float cx, float cy, float r, float cosA, float sinA, float edgeRejectLevel,
                                   float colorTolSq, uint8_t& mR, uint8_t& mG, uint8_t& mB, float& AScore) const {
    const bool small = r <= 2;
    const TSFDTriangle t = SFDTriangleVertices(cx, cy, r, cosA, sinA);
    int x0, y0, x1, y1;
    if (small) {
        SmallBox(*this, cx, cy, r, x0, y0, x1, y1);
    } else {
        const float lx = std::min({t.X[0], t.X[1], t.X[2]}), hx = std::max({t.X[0], t.X[1], t.X[2]});
        const float ly = std::min({t.Y[0], t.Y[1], t.Y[2]}), hy = std::max({t.Y[0], t.Y[1], t.Y[2]});
        x0 = std::max(0, int(std::floor(lx)));
        x1 = std::min(w - 1, int(std::ceil(hx)));
        y0 = std::max(0, int(std::floor(ly)));
        y1 = std::min(h - 1, int(std::ceil(hy)));
    }
    const auto inside = [&t](float px, float py) { return InsideTriangle(t, px, py); };
    return EvaluateBox(*this, r, small, x0, y0, x1, y1, inside, edgeRejectLevel, colorTolSq, mR, mG, mB, AScore);
}
