/*
 * Shared painting tools: loading the built-in brushes once under a lock, fitting a turned
 * rectangle around a brush mask, resizing and toning pictures, filling quads and stamping tinted
 * brushes. A mask goes through OldBrushHull, BrushMinAreaAngle and RotateBrushMask, and the result
 * can go to StampBrush. Corners from QuadCorners go either straight to pixels through FillQuadRows
 * or to runs per row through QuadRowRuns, which describes the same pixels. The resizers, the quad
 * routines and StampBrush also take a range of rows; the geometry doesn't depend on that range, so
 * separate bands add up to the whole.
 */
#include "painters/U_OldPaintings.h"
#include "assets/U_Resources.h"
#include "platform/CpuClones.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <stdexcept>

namespace {

// Written under OPUnitLock. BuiltinOldBrushes returns a reference without taking the lock, so load
// first, and keep nothing from it across ResetOldBrushesForTesting, which empties the vector.
std::vector<TOPBrush> g_brushes;
bool g_loaded = false;
// Counts successful loads. The reset leaves it alone, so it shows whether a later call loaded
// again.
int g_loads = 0;

// Ceiling of a / b for b > 0 (truncated quotient, one more for a positive remainder).
inline int64_t CeilDiv(int64_t a, int64_t b) {
    // C++ division cuts towards zero, which is already the ceiling for a negative a: -7 / 3 = -2,
    // while 7 / 3 = 2 needs one more.
    const int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

inline int Sign(int v) { return (v > 0) - (v < 0); }

inline int32_t ReadLE32(const char* p) {
    // Built from single unsigned bytes, so neither the alignment of p nor the machine's byte order
    // matters.
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return int32_t(uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24);
}

}  // namespace

// Created on first use, so it's ready even during static initialisation. The mutex isn't
// recursive: code holding it must not call the load, count or reset functions here, which take it
// themselves.
std::mutex& OPUnitLock() {
    static std::mutex lock;
    return lock;
}

const std::vector<TOPBrush>& BuiltinOldBrushes() { return g_brushes; }

// StampBrush indexes Px from W and H alone and relies on this test for its bounds.
bool OPBrushUsable(const TOPBrush& b) {
    return b.W >= 1 && b.H >= 1 && b.W <= 4096 && b.H <= 4096 && b.Px.size() == size_t(b.W) * size_t(b.H) * 4;
}

// Reads count records in a row: width and height as little-endian 32-bit numbers, then width *
// height * 4 bytes of pixels. A short or badly sized record raises an error and nothing is
// returned; bytes after the last record are ignored.
std::vector<TOPBrush> ParseOldBrushes(const QByteArray& blob, int count) {
    std::vector<TOPBrush> out;
    const int64_t n = blob.size();
    int64_t pos = 0;
    for (int k = 0; k < count; ++k) {
        if (n - pos < 8) throw std::runtime_error("Old-painting brushes: record header cut short");
        const int32_t w = ReadLE32(blob.constData() + pos);
        const int32_t h = ReadLE32(blob.constData() + pos + 4);
        pos += 8;
        if (w < 1 || h < 1 || w > 4096 || h > 4096) throw std::runtime_error("Old-painting brushes: bad brush size");
        // Computed in 64 bits and compared with what is left before anything is copied. The
        // largest brush takes 4096 * 4096 * 4 = 67,108,864 bytes.
        const int64_t bytes = int64_t(w) * int64_t(h) * 4;
        if (n - pos < bytes) throw std::runtime_error("Old-painting brushes: brush pixels cut short");
        TOPBrush b;
        b.W = w;
        b.H = h;
        b.Px.assign(reinterpret_cast<const uint8_t*>(blob.constData() + pos),
                    reinterpret_cast<const uint8_t*>(blob.constData() + pos + bytes));
        pos += bytes;
        out.push_back(std::move(b));
    }
    return out;
}

namespace {

void LoadOldBrushesWith(const std::function<QByteArray()>& blob) {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    if (g_loaded) return;
    // If fetching or parsing throws, g_brushes and g_loaded stay as they were and the next call
    // tries again. The fetch runs inside the lock, so two callers can't both load.
    g_brushes = ParseOldBrushes(blob());
    g_loaded = true;
    ++g_loads;
}

}  // namespace

void LoadOldBrushes() {
    LoadOldBrushesWith([] { return assets::ResourceBytes(QStringLiteral("QUILLORY_OLDBRUSHES")); });
}

void LoadOldBrushesFromForTesting(const QByteArray& blob) {
    LoadOldBrushesWith([&blob] { return blob; });
}

int OldBrushLoadCount() {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    return g_loads;
}

void ResetOldBrushesForTesting() {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    g_brushes.clear();
    g_loaded = false;
}

// Usable imported brushes replace the built-in set altogether; the two are not mixed. Only when
// none is usable does Builtin come back, unfiltered.
std::vector<TOPBrush> UsableOPBrushes(const std::vector<TOPBrush>& Imported, const std::vector<TOPBrush>& Builtin) {
    std::vector<TOPBrush> out;
    for (const TOPBrush& b : Imported)
        if (OPBrushUsable(b)) out.push_back(b);
    if (out.empty()) return Builtin;
    return out;
}

// Convex hull of the pixels with a mask value of 8 or more, in pixel-corner coordinates. Just the
// outermost pixels of a row can touch the hull, so at most four points a row are sorted. A mask
// without such pixels gives an empty hull, which the two functions below accept.
std::vector<QPointF> OldBrushHull(const std::vector<uint8_t>& Mask, int W, int H) {
    std::vector<QPointF> pts;
    for (int i = 0; i < H; ++i) {
        int jmin = -1, jmax = -1;
        const uint8_t* row = Mask.data() + size_t(i) * size_t(W);
        for (int j = 0; j < W; ++j)
            if (row[j] >= 8) {
                if (jmin < 0) jmin = j;
                jmax = j;
            }
        if (jmin < 0) continue;
        // Corners rather than centres, so that a single pixel still yields a square of area 1.
        pts.emplace_back(jmin, i);
        pts.emplace_back(jmin, i + 1);
        pts.emplace_back(jmax + 1, i);
        pts.emplace_back(jmax + 1, i + 1);
    }
    if (pts.empty()) return {};
    std::sort(pts.begin(), pts.end(), [](const QPointF& a, const QPointF& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    auto cross = [](const QPointF& o, const QPointF& a, const QPointF& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    std::vector<QPointF> h;
    h.reserve(pts.size() * 2);
    // Lower chain, left to right. Popping at zero as well drops points on a straight line and
    // repeated ones, such as a corner shared by two neighbouring rows.
    for (const QPointF& p : pts) {
        while (h.size() >= 2 && cross(h[h.size() - 2], h[h.size() - 1], p) <= 0) h.pop_back();
        h.push_back(p);
    }
    // The upper chain runs back from right to left; t keeps it from popping the finished lower
    // chain.
    const size_t t = h.size() + 1;
    for (int i = int(pts.size()) - 2; i >= 0; --i) {
        while (h.size() >= t && cross(h[h.size() - 2], h[h.size() - 1], pts[size_t(i)]) <= 0) h.pop_back();
        h.push_back(pts[size_t(i)]);
    }
    // The way back ends on the starting point, so that repeat is cut off.
    h.resize(std::max<size_t>(h.size() - 1, 1));
    return h;
}

// Box of the hull after turning it by Angle about the origin. An empty hull leaves Min at DBL_MAX
// and Max at -DBL_MAX, so callers have to deal with that case before using the values.
void HullExtents(const std::vector<QPointF>& Hull, double Angle, double& MinU, double& MinV, double& MaxU,
                 double& MaxV) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    MinU = MinV = DBL_MAX;
    MaxU = MaxV = -DBL_MAX;
    for (const QPointF& p : Hull) {
        const double u = p.x() * c - p.y() * s;
        const double v = p.x() * s + p.y() * c;
        MinU = std::min(MinU, u);
        MaxU = std::max(MaxU, u);
        MinV = std::min(MinV, v);
        MaxV = std::max(MaxV, v);
    }
}

// The smallest rectangle around a convex shape has a side along one of its edges, so it's enough
// to turn each edge level and compare areas. The result is in radians, for RotateBrushMask.
double BrushMinAreaAngle(const std::vector<QPointF>& Hull) {
    const int n = int(Hull.size());
    if (n == 0) return 0;
    double best = 0, bestArea = DBL_MAX;
    double minU, minV, maxU, maxV;
    for (int i = -1; i < n; ++i) {
        double angle = 0;
        if (i >= 0) {
            const QPointF& a = Hull[size_t(i)];
            const QPointF& b = Hull[size_t((i + 1) % n)];
            angle = -std::atan2(b.y() - a.y(), b.x() - a.x());
        }
        HullExtents(Hull, angle, minU, minV, maxU, maxV);
        const double area = (maxU - minU) * (maxV - minV);
        // The unturned box is tried first (i = -1), and the margin keeps it, or the earlier edge,
        // when a later one merely ties through rounding.
        if (area < bestArea - 1e-6) {
            bestArea = area;
            best = angle;
        }
    }
    HullExtents(Hull, best, minU, minV, maxU, maxV);
    // A quarter turn puts the longer side across. A hull 3 wide and 10 high keeps angle 0 with
    // area 30, then gets pi / 2 here.
    if (maxV - minV > maxU - minU) best += std::numbers::pi / 2;
    return best;
}

TOPBrush RotateBrushMask(const std::vector<uint8_t>& Mask, int W, int H, const std::vector<QPointF>& Hull,
                         double Angle) {
    double minU, minV, maxU, maxV;
    HullExtents(Hull, Angle, minU, minV, maxU, maxV);
    TOPBrush b;
    // One transparent pixel: still a valid brush for StampBrush, but it paints nothing.
    if (Hull.empty()) {
        b.W = b.H = 1;
        b.Px.assign(4, 0);
        return b;
    }
    b.W = std::max(1, platform::RoundI(maxU - minU));
    b.H = std::max(1, platform::RoundI(maxV - minV));
    b.Px.assign(size_t(b.W) * size_t(b.H) * 4, 0);
    const double c = std::cos(Angle), s = std::sin(Angle);
    // Walks the mask backwards from the output in 16.16 fixed point. Rounding the step costs at
    // most half of 1 / 65536 a pixel, which adds up to 1/32 pixel over 4096 columns.
    const int64_t dX = platform::Round(c * 65536), dY = platform::Round(s * 65536);
    for (int l = 0; l < b.H; ++l) {
        // Starts at the centre of the row's first output pixel, turned back by Angle into mask
        // coordinates.
        int64_t t = platform::Round(((minU + 0.5) * c + (minV + l + 0.5) * s) * 65536);
        int64_t u = platform::Round((-(minU + 0.5) * s + (minV + l + 0.5) * c) * 65536);
        uint8_t* o = b.Px.data() + size_t(l) * size_t(b.W) * 4;
        for (int x = 0; x < b.W; ++x) {
            // Only alpha is filled in; positions outside the mask stay transparent. The colour
            // bytes remain 0, which StampBrush takes as the full paint colour.
            if (t >= 0 && u >= 0 && (t >> 16) < W && (u >> 16) < H) o[4 * x + 3] = Mask[size_t(u >> 16) * size_t(W) + size_t(t >> 16)];
            t += dX;
            u -= dY;
        }
    }
    return b;
}

// Moves each channel away from the pixel's mean by Percent of its distance: with 50, a channel of
// 150 over a mean of 100 becomes 175. Negative values pull towards grey. The last row and column
// are left as they are.
void AdjustOPSaturation(TOPImage& Img, int Percent) {
    for (int y = 0; y < Img.H - 1; ++y) {
        uint8_t* p = OPImageRow(Img, y);
        for (int x = 0; x < Img.W - 1; ++x, p += 3) {
            const int d = (p[0] + p[1] + p[2]) / 3;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(p[c] + Percent * (p[c] - d) / 100, 0, 255));
        }
    }
}

void SharpenOPImage(TOPImage& Img) {
    if (Img.W < 3 || Img.H < 3) return;
    // Neighbours must come from the untouched copy, or sharpened rows would feed into the next
    // ones.
    const std::vector<uint8_t> src = Img.Px;
    const size_t stride = size_t(Img.W) * 3;
    for (int y = 1; y < Img.H - 1; ++y) {
        const uint8_t* up = src.data() + size_t(y - 1) * stride;
        const uint8_t* mid = up + stride;
        const uint8_t* dn = mid + stride;
        uint8_t* o = OPImageRow(Img, y);
        for (size_t i = 3; i + 3 < stride; ++i) {
            const int S = up[i - 3] + up[i] + up[i + 3] + mid[i - 3] + mid[i + 3] + dn[i - 3] + dn[i] + dn[i + 3];
            // Five quarters of the pixel minus a quarter of its neighbours' mean, so flat areas
            // keep their value. A pixel of 100 among 60s gives (500 - 60) / 4 = 110.
            int v = 5 * mid[i] - (S >> 3);
            if (v < 0) v = 0;
            o[i] = uint8_t(std::min(v >> 2, 255));
        }
    }
}

void ResizeOPBilinear(const TOPImage& Src, TOPImage& Dst) { ResizeOPBilinear(Src, Dst, 0, Dst.H); }

// Writes rows Y0 to Y1 - 1 of Dst, whose size the caller has set. It blends four source pixels
// whatever the scale, so shrinking skips pixels instead of averaging them.
void ResizeOPBilinear(const TOPImage& Src, TOPImage& Dst, int Y0, int Y1) {
    if (Src.W <= 0 || Src.H <= 0 || Dst.W <= 0 || Dst.H <= 0) return;
    // Source step in 1/32768 pixel. From 250 to 10 columns it's about 24.9, so the last output
    // column reads near 224.1, short of the source's last column.
    const int64_t sx = (int64_t(Src.W - 1) << 15) / Dst.W;
    const int64_t sy = (int64_t(Src.H - 1) << 15) / Dst.H;
    std::vector<int> c0(size_t(Dst.W)), c1(size_t(Dst.W)), wxs(size_t(Dst.W));
    for (int x = 0; x < Dst.W; ++x) {
        const int64_t fx = x * sx;
        const int col0 = int(fx >> 15);
        c0[size_t(x)] = col0 * 3;
        c1[size_t(x)] = (col0 < Src.W - 1 ? col0 + 1 : col0) * 3;
        wxs[size_t(x)] = int(fx & 0x7FFF);
    }
    for (int y = std::max(Y0, 0); y < std::min(Y1, Dst.H); ++y) {
        const int64_t fy = y * sy;
        const int row0 = int(fy >> 15);
        const int row1 = row0 < Src.H - 1 ? row0 + 1 : row0;
        const int wy = int(fy & 0x7FFF);
        const uint8_t* r0 = OPImageRow(Src, row0);
        const uint8_t* r1 = OPImageRow(Src, row1);
        uint8_t* o = OPImageRow(Dst, y);
        for (int x = 0; x < Dst.W; ++x, o += 3) {
            const int wx = wxs[size_t(x)];
            // The other weights are taken as remainders, so the four add up to exactly 32768 and a
            // flat colour comes through unchanged.
            const int w10 = (wx * (32768 - wy)) >> 15;
            const int w00 = (32768 - wy) - w10;
            const int w11 = (wx * wy) >> 15;
            const int w01 = wy - w11;
            const uint8_t* a = r0 + c0[size_t(x)];
            const uint8_t* b = r0 + c1[size_t(x)];
            const uint8_t* c = r1 + c0[size_t(x)];
            const uint8_t* d = r1 + c1[size_t(x)];
            for (int k = 0; k < 3; ++k) o[k] = uint8_t((a[k] * w00 + b[k] * w10 + c[k] * w01 + d[k] * w11) >> 15);
        }
    }
}

void ResizeOPNearest(const TOPImage& Src, TOPImage& Dst) { ResizeOPNearest(Src, Dst, 0, Dst.H); }

void ResizeOPNearest(const TOPImage& Src, TOPImage& Dst, int Y0, int Y1) {
    if (Src.W <= 0 || Src.H <= 0 || Dst.W <= 0 || Dst.H <= 0) return;
    // With sizes at most one pixel apart the picture is copied one to one and the last row or
    // column is cut or repeated, instead of one being dropped or doubled in the middle.
    const bool near = std::abs(Src.W - Dst.W) <= 1 && std::abs(Src.H - Dst.H) <= 1;
    auto index = [near](int i, int S, int D) {
        // Samples at pixel centres: from 100 to 50, index 0 reads 1 and index 1 reads 3. The
        // product is 64-bit so that large sizes don't overflow.
        return near ? std::min(i, S - 1) : int((2 * int64_t(i) + 1) * S / (2 * int64_t(D)));
    };
    std::vector<int> cols(size_t(Dst.W));
    for (int x = 0; x < Dst.W; ++x) cols[size_t(x)] = index(x, Src.W, Dst.W) * 3;
    for (int y = std::max(Y0, 0); y < std::min(Y1, Dst.H); ++y) {
        const uint8_t* s = OPImageRow(Src, index(y, Src.H, Dst.H));
        uint8_t* o = OPImageRow(Dst, y);
        for (int x = 0; x < Dst.W; ++x, o += 3) std::memcpy(o, s + cols[size_t(x)], 3);
    }
}

// Copies to the same position in Dst, clipped to both pictures; X1 and Y1 are exclusive.
void CopyOPRect(const TOPImage& Src, TOPImage& Dst, int X0, int Y0, int X1, int Y1) {
    X0 = std::max(X0, 0);
    Y0 = std::max(Y0, 0);
    X1 = std::min({X1, Src.W, Dst.W});
    Y1 = std::min({Y1, Src.H, Dst.H});
    // A negative width would turn into a huge size_t in the memcpy.
    if (X1 <= X0) return;
    for (int y = Y0; y < Y1; ++y)
        std::memcpy(OPImageRow(Dst, y) + size_t(X0) * 3, OPImageRow(Src, y) + size_t(X0) * 3, size_t(X1 - X0) * 3);
}

// Corners in the order top left, top right, bottom right, bottom left at angle 0; a growing angle
// turns them clockwise with Y pointing down. Sides of 40 and 30 give e = 25, so the corners lie 20
// and 15 from the centre. The sides must not both be 0, as the angle f would be undefined.
TQuadF QuadCornersF(double X, double Y, double LSide, double SSide, double AngleDeg) {
    const double g = AngleDeg * std::numbers::pi / 180;
    const double e = std::sqrt((LSide / 2) * (LSide / 2) + (SSide / 2) * (SSide / 2));
    const double f = std::atan(SSide / LSide);
    const double h = f + g, k = f - g;
    return {{X - e * std::cos(h), X + e * std::cos(k), X + e * std::cos(h), X - e * std::cos(k)},
            {Y - e * std::sin(h), Y - e * std::sin(k), Y + e * std::sin(h), Y + e * std::sin(k)}};
}

void QuadCorners(double X, double Y, double LSide, double SSide, double AngleDeg, TQuad& Quad, int& MinX,
                 int& MinY, int& MaxX, int& MaxY) {
    using platform::RoundI;
    const TQuadF c = QuadCornersF(X, Y, LSide, SSide, AngleDeg);
    for (int i = 0; i < 4; ++i) Quad[size_t(i)] = {RoundI(c.X[i]), RoundI(c.Y[i])};
    const double g = AngleDeg * std::numbers::pi / 180;
    // The box comes from the side lengths and the rounded centre, not from the rounded corners, so
    // the two can differ by a pixel: X = 0.4 with LSide = 41 at angle 0 puts a corner at 21 but
    // MaxX at 20.
    const int l = RoundI(SSide * std::abs(std::sin(g)) + LSide * std::abs(std::cos(g)));
    const int o = RoundI(SSide * std::abs(std::cos(g)) + LSide * std::abs(std::sin(g)));
    MinX = RoundI(X) - (l >> 1);
    MaxX = RoundI(X) + (l >> 1);
    MinY = RoundI(Y) - (o >> 1);
    MaxY = RoundI(Y) + (o >> 1);
}

// Paints the inside by the even-odd rule, then the outline, since the fill leaves out the right
// end of a span and the lowest row. Color holds red, green and blue from the high byte down. Only
// columns below Width and rows YStart to YEnd - 1 are touched.
void FillQuadRows(TOPImage& Img, const TQuad& Q, uint32_t Color, int Width, int YStart, int YEnd) {
    int minY = Q[0].Y, maxY = Q[0].Y;
    for (const TOPPoint& p : Q) {
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    if (maxY < YStart || minY >= YEnd) return;
    Width = std::min(Width, Img.W);
    YStart = std::max(YStart, 0);
    YEnd = std::min(YEnd, Img.H);
    const uint8_t cb = uint8_t(Color), cg = uint8_t(Color >> 8), cr = uint8_t(Color >> 16);
    auto put = [&](uint8_t* p) {
        p[0] = cb;
        p[1] = cg;
        p[2] = cr;
    };
    // Scanline fill; each corner with its predecessor is one edge.
    for (int y = std::max(minY, YStart); y <= std::min(maxY, YEnd - 1); ++y) {
        int xs[4];
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            const TOPPoint& a = Q[size_t(i)];
            const TOPPoint& b = Q[size_t((i + 3) & 3)];
            // An edge counts from its upper end up to, but not including, its lower end. A corner
            // shared by two edges is thus not counted twice by mistake, level edges drop out and n
            // stays even.
            if ((a.Y > y) == (b.Y > y)) continue;
            int64_t num = int64_t(b.X - a.X) * int64_t(y - a.Y);
            int64_t den = b.Y - a.Y;
            // CeilDiv needs a positive divisor. For an edge from (0, 0) to (10, 4), row 1 gives 10
            // / 4, so x = 3.
            if (den < 0) {
                num = -num;
                den = -den;
            }
            const int x = int(a.X + CeilDiv(num, den));
            int j = n++;
            while (j > 0 && xs[j - 1] > x) {
                xs[j] = xs[j - 1];
                --j;
            }
            xs[j] = x;
        }
        uint8_t* row = OPImageRow(Img, y);
        // Pairs of sorted crossings bound the inside; the second of a pair is exclusive.
        for (int i = 0; i + 1 < n; i += 2)
            for (int x = std::max(xs[i], 0); x < std::min(xs[i + 1], Width); ++x) put(row + size_t(x) * 3);
    }
    // Outline; the end corner of an edge is left to the next edge.
    auto plot = [&](int x, int y) {
        if (x >= 0 && x < Width && y >= YStart && y < YEnd) put(OPImageRow(Img, y) + size_t(x) * 3);
    };
    for (int k = 0; k < 4; ++k) {
        const TOPPoint& a = Q[size_t(k)];
        const TOPPoint& b = Q[size_t((k + 1) & 3)];
        const int dx = b.X - a.X, dy = b.Y - a.Y;
        const int adx = std::abs(dx), ady = std::abs(dy);
        // Only the steps whose major coordinate lies inside the band are walked: a knife quad can be
        // far larger than a small picture.
        if (adx >= ady) {
            const int64_t lo = Sign(dx) > 0 ? -int64_t(a.X) : int64_t(a.X) - Width + 1;
            const int64_t hi = Sign(dx) > 0 ? int64_t(Width) - a.X : int64_t(a.X) + 1;
            const int s0 = int(std::max<int64_t>(0, lo)), s1 = int(std::min<int64_t>(adx, hi));
            // Rounds the minor coordinate to the nearest row, a half going down: for dx = 4 and dy
            // = 2, s = 1 gives 0 and s = 3 gives 1. An edge of length 0 has no steps, so there's
            // no division by zero.
            for (int s = s0; s < s1; ++s)
                plot(a.X + s * Sign(dx), a.Y + int(CeilDiv(2 * int64_t(s) * dy - adx, 2 * int64_t(adx))));
        } else {
            const int64_t lo = Sign(dy) > 0 ? int64_t(YStart) - a.Y : int64_t(a.Y) - YEnd + 1;
            const int64_t hi = Sign(dy) > 0 ? int64_t(YEnd) - a.Y : int64_t(a.Y) - YStart + 1;
            const int s0 = int(std::max<int64_t>(0, lo)), s1 = int(std::min<int64_t>(ady, hi));
            for (int s = s0; s < s1; ++s) {
                const int y = a.Y + s * Sign(dy);
                plot(a.X + int(CeilDiv(2 * int64_t(s) * dx - ady, 2 * int64_t(ady))), y);
            }
        }
    }
}

void FillQuad(TOPImage& Img, const TQuad& Quad, uint8_t B, uint8_t G, uint8_t R) {
    FillQuadRows(Img, Quad, uint32_t(R) << 16 | uint32_t(G) << 8 | B, Img.W, 0, Img.H);
}

namespace {

// Ceiling of (N0 + i * Step) / Den for i = 0, 1, 2 ... (Den > 0), one division at the start.
class TCeilWalk {
public:
    // Keeps the value as q_ + r_ / den_ with r_ in 0..den_ - 1, and splits the step the same way.
    // Flooring, not truncating, keeps the remainders from going negative for falling edges.
    TCeilWalk(int64_t N0, int64_t Step, int64_t Den) : den_(Den) {
        q_ = FloorDiv(N0, Den);
        r_ = N0 - q_ * Den;
        sq_ = FloorDiv(Step, Den);
        sr_ = Step - sq_ * Den;
    }
    int64_t Ceil() const { return q_ + (r_ > 0); }
    void Next() {
        q_ += sq_;
        r_ += sr_;
        // Both remainders are below den_, so one carry is enough. With a step of 5 / 4 from 0,
        // Ceil gives 0, 2, 3 for 0, 1.25 and 2.5.
        if (r_ >= den_) {
            r_ -= den_;
            ++q_;
        }
    }

private:
    static int64_t FloorDiv(int64_t a, int64_t b) {
        const int64_t q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }
    int64_t den_, q_, r_, sq_, sr_;
};

}  // namespace

// For rows Y0 to Y1 - 1, gives the pixels FillQuadRows would paint as sorted runs that don't
// touch, each a start and an exclusive end. It collects the inside runs, adds the outline's and
// then joins them.
void QuadRowRuns(const TQuad& Q, int Width, int YStart, int YEnd, TQuadRuns& Runs) {
    int minY = Q[0].Y, maxY = Q[0].Y;
    for (const TOPPoint& p : Q) {
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    Runs.Y0 = std::max(minY, YStart);
    Runs.Y1 = std::min(maxY + 1, YEnd);
    if (Runs.Y1 <= Runs.Y0 || Width <= 0) {
        // Y1 = Y0 alone marks an empty result; X and N may still hold an earlier quad's data.
        Runs.Y1 = Runs.Y0;
        return;
    }
    const int rows = Runs.Y1 - Runs.Y0;
    constexpr int kStride = 2 * kQuadRunsPerRow;
    // A row gathers up to two inner runs and one from each of the four edges before joining, so
    // kQuadRunsPerRow must be at least 6. X isn't cleared; just the first N pairs of a row count.
    Runs.X.resize(size_t(rows) * kStride);
    // N changes its meaning on the way: first the crossings of a row, then its runs, in the end
    // the joined runs.
    Runs.N.assign(size_t(rows), 0);
    // Plain pointers: the byte counts may alias anything, the vectors' own fields included.
    int* const runX = Runs.X.data();
    uint8_t* const n = Runs.N.data();
    const int y0 = Runs.Y0, y1 = Runs.Y1;
    // Crossings of the scanlines, at most four a row, kept apart from the runs until sorted.
    int xs[4 * 2048];
    std::vector<int> xsBig;
    int* cross = xs;
    if (rows > 2048) {
        xsBig.resize(size_t(rows) * 4);
        cross = xsBig.data();
    }
    for (int i = 0; i < 4; ++i) {
        const TOPPoint& a = Q[size_t(i)];
        const TOPPoint& b = Q[size_t((i + 3) & 3)];
        if (a.Y == b.Y) continue;
        // The same half-open rows as in FillQuadRows, cut to the band before the walk starts.
        const int ya = std::max(std::min(a.Y, b.Y), y0), yb = std::min(std::max(a.Y, b.Y), y1);
        if (ya >= yb) continue;
        int64_t k = b.X - a.X, den = b.Y - a.Y;
        if (den < 0) {
            k = -k;
            den = -den;
        }
        // Starts at the edge's x for row ya, relative to a.X, so the walk needs no steps for rows
        // above the band.
        TCeilWalk w(k * (ya - a.Y), k, den);
        for (int y = ya; y < yb; ++y, w.Next()) cross[size_t(y - y0) * 4 + n[size_t(y - y0)]++] = int(a.X + w.Ceil());
    }
    // A row crosses the outline an even number of times: two, or four where the quad is dented or
    // crossed. Sorted without branches, the first of the four slots then keeps the row's count of
    // inner runs for the joining below.
    auto order = [](int& a, int& b) {
        const int lo = std::min(a, b), hi = std::max(a, b);
        a = lo;
        b = hi;
    };
    for (int y = 0; y < rows; ++y) {
        int* r = cross + size_t(y) * 4;
        int* o = runX + size_t(y) * kStride;
        const int c = n[size_t(y)];
        if (c == 4) {
            order(r[0], r[1]);
            order(r[2], r[3]);
            order(r[0], r[2]);
            order(r[1], r[3]);
            order(r[1], r[2]);
        } else if (c == 2) {
            order(r[0], r[1]);
        }
        int m = 0;
        for (int i = 0; i + 1 < c; i += 2) {
            // Clipping can empty a run, which is then not stored.
            const int x0 = std::max(r[i], 0), x1 = std::min(r[i + 1], Width);
            if (x0 < x1) {
                o[2 * m] = x0;
                o[2 * m + 1] = x1;
                ++m;
            }
        }
        n[size_t(y)] = uint8_t(m);
        r[0] = m;
    }
    auto add = [runX, n, y0](int y, int x0, int x1) {
        const size_t row = size_t(y - y0);
        int* o = runX + row * kStride + 2 * n[row];
        o[0] = x0;
        o[1] = x1;
        ++n[row];
    };
    // The outline, walked as FillQuadRows plots it; each edge adds one run to a row at most.
    for (int k = 0; k < 4; ++k) {
        const TOPPoint& a = Q[size_t(k)];
        const TOPPoint& b = Q[size_t((k + 1) & 3)];
        const int dx = b.X - a.X, dy = b.Y - a.Y;
        const int adx = std::abs(dx), ady = std::abs(dy);
        if (adx >= ady) {
            const int sx = Sign(dx);
            const int64_t lo = sx > 0 ? -int64_t(a.X) : int64_t(a.X) - Width + 1;
            const int64_t hi = sx > 0 ? int64_t(Width) - a.X : int64_t(a.X) + 1;
            int64_t r0 = 0, r1 = adx;
            // Only the steps near the rows held, with a row to spare either side: a band of a
            // tall quad needs a short piece of each edge.
            if (dy > 0) {
                // The step at which the edge reaches a row, solved from y = a.Y + s * dy / adx.
                r0 = (int64_t(y0) - a.Y - 1) * adx / dy;
                r1 = (int64_t(y1) - a.Y + 1) * adx / dy + 1;
            } else if (dy < 0) {
                r0 = (int64_t(a.Y) - y1 - 1) * adx / -dy;
                r1 = (int64_t(a.Y) - y0 + 1) * adx / -dy + 1;
            } else if (a.Y < y0 || a.Y >= y1) {
                continue;
            }
            const int s0 = int(std::max<int64_t>({0, lo, r0})), s1 = int(std::min<int64_t>({adx, hi, r1}));
            if (s0 >= s1) continue;
            TCeilWalk w(2 * int64_t(s0) * dy - adx, 2 * int64_t(dy), 2 * int64_t(adx));
            int runY = a.Y + int(w.Ceil()), runA = a.X + s0 * sx, runB = runA;
            w.Next();
            for (int s = s0 + 1; s < s1; ++s, w.Next()) {
                const int y = a.Y + int(w.Ceil()), x = a.X + s * sx;
                // A flat edge stays on a row for several steps, collected into one run. It may go
                // right to left, hence the min and max when the run is stored.
                if (y != runY) {
                    if (runY >= y0 && runY < y1) add(runY, std::min(runA, runB), std::max(runA, runB) + 1);
                    runY = y;
                    runA = x;
                }
                runB = x;
            }
            if (runY >= y0 && runY < y1) add(runY, std::min(runA, runB), std::max(runA, runB) + 1);
        } else {
            const int sy = Sign(dy);
            const int64_t lo = sy > 0 ? int64_t(y0) - a.Y : int64_t(a.Y) - y1 + 1;
            const int64_t hi = sy > 0 ? int64_t(y1) - a.Y : int64_t(a.Y) - y0 + 1;
            const int s0 = int(std::max<int64_t>(0, lo)), s1 = int(std::min<int64_t>(ady, hi));
            if (s0 >= s1) continue;
            TCeilWalk w(2 * int64_t(s0) * dx - ady, 2 * int64_t(dx), 2 * int64_t(ady));
            for (int s = s0; s < s1; ++s, w.Next()) {
                const int x = a.X + int(w.Ceil());
                if (x >= 0 && x < Width) add(a.Y + s * sy, x, x + 1);
            }
        }
    }
    // Sorted by start, then touching or overlapping runs joined. Mostly the row's one inner run
    // comes first and every outline run touches it: then they join into one without sorting.
    for (int y = 0; y < rows; ++y) {
        int* o = runX + size_t(y) * kStride;
        const int m = n[size_t(y)];
        if (cross[size_t(y) * 4] == 1) {
            int lo = o[0], hi = o[1];
            bool touch = true;
            for (int i = 1; i < m; ++i) {
                // Ends are exclusive, so [5, 8) and [8, 9) touch. The comparison is with the inner
                // run itself, not the grown lo and hi; runs that all touch it leave no gap.
                touch &= o[2 * i] <= o[1] && o[2 * i + 1] >= o[0];
                lo = std::min(lo, o[2 * i]);
                hi = std::max(hi, o[2 * i + 1]);
            }
            if (touch) {
                o[0] = lo;
                o[1] = hi;
                n[size_t(y)] = 1;
                continue;
            }
        }
        for (int i = 1; i < m; ++i) {
            const int x0 = o[2 * i], x1 = o[2 * i + 1];
            int j = i;
            while (j > 0 && o[2 * j - 2] > x0) {
                o[2 * j] = o[2 * j - 2];
                o[2 * j + 1] = o[2 * j - 1];
                --j;
            }
            o[2 * j] = x0;
            o[2 * j + 1] = x1;
        }
        int out = 0;
        for (int i = 0; i < m; ++i) {
            // Joins [2, 5) and [5, 6) into [2, 6), while [9, 11) stays apart.
            if (out > 0 && o[2 * i] <= o[2 * out - 1]) {
                o[2 * out - 1] = std::max(o[2 * out - 1], o[2 * i + 1]);
            } else {
                o[2 * out] = o[2 * i];
                o[2 * out + 1] = o[2 * i + 1];
                ++out;
            }
        }
        n[size_t(y)] = uint8_t(out);
    }
}

void StampBrush(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Dst, int R, int G, int B,
                const TOPBrush& Brush, int T3) {
    StampBrush(X, Y, LSide, SSide, Theta, Dst, R, G, B, Brush, T3, 0, Dst.H);
}

// Paints the brush, scaled to LSide x SSide and turned by Theta degrees, centred at (X, Y) in the
// colour R, G, B. Sizes and angle are cut to whole numbers first; a side below 1 paints nothing.
// RowLo and RowHi limit the rows of Dst.
QL_AVX2_CLONES void StampBrush(double X, double Y, double LSide, double SSide, double Theta, TOPImage& Dst, int R,
                               int G, int B, const TOPBrush& Brush, int T3, int RowLo, int RowHi) {
    if (!OPBrushUsable(Brush)) return;
    const int w = int(std::floor(LSide)), h = int(std::floor(SSide));
    if (w <= 0 || h <= 0) return;
    // The turned frame, in single precision.
    const float a = float(std::floor(Theta)) * float(std::numbers::pi) / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float fw = float(w), fh = float(h);
    // Size of the box around the turned brush; ox and oy then place the brush's first corner so
    // that the box is centred on it.
    const int outW = platform::RoundEven(fw * std::abs(c) + fh * std::abs(s));
    const int outH = platform::RoundEven(fw * std::abs(s) + fh * std::abs(c));
    const float ox = (float(outW) - fw * c + fh * s) / 2;
    const float oy = (float(outH) - fw * s - fh * c) / 2;
    // Corners snap to whole pixels, so the shape becomes a parallelogram, and the mapping below is
    // built from the snapped corners rather than from the angle.
    const double ulx = platform::RoundEven(ox), uly = platform::RoundEven(oy);
    const double urx = platform::RoundEven(ox + fw * c), ury = platform::RoundEven(oy + fw * s);
    const double llx = platform::RoundEven(ox - fh * s), lly = platform::RoundEven(oy + fh * c);
    // Inverse mapping of the parallelogram onto the sized brush.
    const double cx = (urx - ulx) / w, cy = (ury - uly) / w;
    const double ex = (llx - ulx) / h, ey = (lly - uly) / h;
    const double det = cx * ey - cy * ex;
    // The snapped corners can fall on one line, which leaves nothing to invert.
    if (std::abs(det) < 1e-12) return;
    const int left = int(std::floor(X)) - outW / 2;
    const int top = int(std::floor(Y)) - outH / 2;
    const int x0 = std::max(0, -left), x1 = std::min(outW, Dst.W - left);
    const int y0 = std::max(std::max(0, RowLo) - top, 0), y1 = std::min(outH, std::min(Dst.H, RowHi) - top);
    // T3 is the transparency: 0 keeps the brush's own alpha, 255 paints nothing.
    const int keep = 255 - T3;
    const int col[3] = {B, G, R};
    // The brush cell of each sized column and row.
    std::vector<int> cells(size_t(w) + size_t(h));
    // Worked out once for the columns, then the rows, in one array. With a brush 100 wide and w =
    // 40, column 39 reads cell 97, so the index stays below Brush.W.
    for (int u = 0; u < w; ++u) cells[size_t(u)] = int(int64_t(u) * Brush.W / w);
    for (int v = 0; v < h; ++v) cells[size_t(w + v)] = int(int64_t(v) * Brush.H / h);
    // Floor of Num / det through the reciprocal: the product lies within a few units in the last
    // place of the quotient, so it has the same floor unless a whole number is that near, where the
    // division decides.
    const double inv = 1 / det;
    auto floorQuot = [det, inv](double Num) {
        // A quotient of exactly 0 has a margin of 0, fails the strict test and goes to the
        // division too.
        const double t = Num * inv, f = std::floor(t), margin = std::abs(t) * 0x1p-48;
        return t - f > margin && f + 1 - t > margin ? f : std::floor(Num / det);
    };
    for (int ty = y0; ty < y1; ++ty) {
        // Addressed from column 0: left may be negative, tx + left never is.
        uint8_t* row = OPImageRow(Dst, top + ty);
        const double dy = ty - uly;
        for (int tx = x0; tx < x1; ++tx) {
            const double dx = tx - ulx;
            // Solves (dx, dy) = u * (cx, cy) + v * (ex, ey). For w = 10, h = 4 and Theta = 90 the
            // first corner is (4, 0), and pixel (1, 3) reads column 3, row 3.
            const double fu = floorQuot(dx * ey - dy * ex);
            const double fv = floorQuot(cx * dy - cy * dx);
            // Must come before the casts to size_t, as the box also holds pixels outside the
            // turned brush.
            if (fu < 0 || fv < 0 || fu >= w || fv >= h) continue;
            const int sc = cells[size_t(fu)], sr = cells[size_t(w) + size_t(fv)];
            const uint8_t* sp = Brush.Px.data() + (size_t(sr) * size_t(Brush.W) + size_t(sc)) * 4;
            const int E = sp[3] * keep / 255;
            if (E <= 0) continue;
            uint8_t* d = row + size_t(left + tx) * 3;
            // The brush colour works inverted: 0 gives the full paint, 255 black. With alpha 200
            // and T3 = 55, E = 156, and paint 200 over 50 gives 141.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(((255 - E) * d[k] + E * ((255 - sp[k]) * col[k] / 255)) / 255);
        }
    }
}
