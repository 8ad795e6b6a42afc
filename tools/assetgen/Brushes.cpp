// Brush tips, brush sheets, the stroke atlas and the painter engines' brush data.
#include "tools/assetgen/AssetGen.h"

#include <QPointF>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <zlib.h>

namespace ag {

namespace {

// Positions along the stroke run from 0 at its start to 1 at its end, and tapers, dry, ragged and
// load are shares on that scale. With dry, fan or grain at 0 that effect drops out, so a caller
// sets only what differs from a plain bristle stroke.
struct StrokeStyle {
    float bristles = 18;     // bristle streaks across the width
    float bristleDepth = 0.5f;
    float dry = 0.0f;        // share of the stroke's end that breaks up
    float edgeNoise = 0.08f;
    float taperStart = 0.08f, taperEnd = 0.15f;
    float ragged = 0.12f;    // spread of the bristle ends
    float fan = 0.0f;        // width grows along the stroke
    float load = 0.25f;      // paint fading along the stroke
    float grain = 0.0f;      // paper grain breaking the paint (chalk, charcoal)
};

// Paints one stroke along a polyline into dst (max-combined), values 0..1.
void RenderStroke(Plane& dst, const std::vector<QPointF>& path, float width, const StrokeStyle& st, uint32_t seed,
                  float opacity) {
    // Length from the start to each point: (0,0), (3,4), (3,10) gives 0, 5, 11. The path must have
    // at least one point, because the last entry is read below.
    std::vector<float> cum(path.size(), 0.0f);
    for (size_t i = 1; i < path.size(); ++i) {
        QPointF d = path[i] - path[i - 1];
        cum[i] = cum[i - 1] + float(std::hypot(d.x(), d.y()));
    }
    // At least 1, so a path whose points coincide does not divide by zero.
    const float L = std::max(1.0f, cum.back());
    float minx = 1e9f, miny = 1e9f, maxx = -1e9f, maxy = -1e9f;
    for (const QPointF& p : path) {
        minx = std::min(minx, float(p.x()));
        maxx = std::max(maxx, float(p.x()));
        miny = std::min(miny, float(p.y()));
        maxy = std::max(maxy, float(p.y()));
    }
    // The half width is 0.5 * width * (1 + fan) before edge noise. The box takes a little more
    // than that, so the wobbling edge has room, and is then cut to the picture.
    const float reach = width * (0.6f + st.fan) + 2;
    int x0 = std::max(0, int(minx - reach)), x1 = std::min(dst.w - 1, int(maxx + reach));
    int y0 = std::max(0, int(miny - reach)), y1 = std::min(dst.h - 1, int(maxy + reach));
    // Rows can run in parallel because each one writes only its own pixels of dst. The noise
    // depends on position and seed, not on a running generator, so the order of the rows does not
    // matter.
    ForRows(y1 - y0 + 1, [&](int row) {
        int y = y0 + row;
        for (int x = x0; x <= x1; ++x) {
            float best = 1e9f, bs = 0, bd = 0;
            // Finds the nearest piece of the path. From it bs is the distance travelled along the
            // stroke and bd the signed distance to its side.
            for (size_t i = 1; i < path.size(); ++i) {
                float ax = float(path[i - 1].x()), ay = float(path[i - 1].y());
                float vx = float(path[i].x()) - ax, vy = float(path[i].y()) - ay;
                float ll = vx * vx + vy * vy;
                // A piece of zero length gives t = 0 and counts as a point. The 1e-6 below guards
                // the same case.
                float t = ll > 0 ? std::clamp(((float(x) - ax) * vx + (float(y) - ay) * vy) / ll, 0.0f, 1.0f) : 0.0f;
                float px = ax + vx * t - float(x), py = ay + vy * t - float(y);
                float d2 = px * px + py * py;
                if (d2 < best) {
                    best = d2;
                    bs = cum[i - 1] + t * std::sqrt(ll);
                    // This is the distance to the endless line through the piece, not to its end
                    // point. Pixels straight beyond the tip therefore have a small bd and still
                    // count as covered here. The bristle ends further down are what stops the
                    // stroke there.
                    bd = (vx * (float(y) - ay) - vy * (float(x) - ax)) / std::max(1e-6f, std::sqrt(ll));
                }
            }
            float t = bs / L;
            float pressure = Smooth(0.0f, st.taperStart, t) * Smooth(1.0f, 1.0f - st.taperEnd, t);
            // The tips keep 35 percent of the width: a stroke 40 wide has a half width of 7 at its
            // ends and 20 in the middle.
            pressure = 0.35f + 0.65f * pressure;
            float half = 0.5f * width * pressure * (1.0f + st.fan * t);
            // The two sides read different rows of the noise, so the left and right edges wobble
            // independently.
            half *= 1.0f + st.edgeNoise * Perlin(bs / 9.0f, bd > 0 ? 1.5f : 5.5f, seed);
            // A ramp one pixel wide smooths the edge. With half = 10, a pixel at distance 9.5 is
            // full, at 10 it is half covered and at 10.5 it is empty.
            float cover = std::clamp(half - std::fabs(bd) + 0.5f, 0.0f, 1.0f);
            if (cover <= 0) continue;
            // Measured against the width without taper and wobble, so the streaks run on parallel
            // and are cut off by a narrowing edge instead of being squeezed together.
            float q = bd / std::max(1.0f, 0.5f * width * (1.0f + st.fan * t));  // -1..1 across
            // The noise changes quickly across the stroke and slowly along it, which draws it out
            // into streaks. The second, finer layer only adds a quarter of the depth.
            float b = 0.5f + 0.5f * Perlin(q * st.bristles, bs / 60.0f, seed + 1);
            float b2 = 0.5f + 0.5f * Perlin(q * st.bristles * 2.3f, bs / 25.0f, seed + 2);
            float paint = cover * (1.0f - st.bristleDepth * (1.0f - b) - 0.25f * st.bristleDepth * (1.0f - b2));
            // Bristles end at different lengths.
            float lane = std::floor((q + 1.0f) * st.bristles * 0.5f);
            // With ragged = 0.12 a lane ends somewhere from 0.88 to 1 and starts from 0 to 0.036.
            // At t = 0 and t = 1 the fade is zero for every lane, which also blanks the pixels
            // beyond the two tips.
            float endT = 1.0f - st.ragged * HashF(int(lane), 3, seed);
            float startT = st.ragged * 0.3f * HashF(int(lane), 4, seed);
            paint *= Smooth(endT, endT - 0.04f, t) * Smooth(startT, startT + 0.03f, t);
            if (st.dry > 0) {
                // The threshold climbs towards the end. With dry = 0.5 it starts rising at t =
                // 0.35 and reaches 0.5 at t = 1, so weak streaks vanish first and strong ones last
                // longest.
                float thr = st.dry * Smooth(1.0f - st.dry * 1.3f, 1.0f, t);
                paint *= Smooth(thr - 0.08f, thr + 0.08f, b2 * 0.7f + 0.3f * b);
            }
            if (st.grain > 0) {
                // The grain is sampled by pixel, not along the stroke, so it lies still like paper
                // under the paint whichever way the stroke runs.
                float g = 0.5f + 0.5f * Fbm(float(x) * 0.35f, float(y) * 0.35f, seed + 9, 2);
                paint *= Smooth(st.grain - 0.15f, st.grain + 0.2f, g);
            }
            paint *= (1.0f - st.load * t) * opacity;
            float& dv = dst.at(x, y);
            dv = std::max(dv, std::clamp(paint, 0.0f, 1.0f));
        }
    });
}

// A gently curved path of n points from the centre out, rotated by angle.
std::vector<QPointF> CurvedPath(float cx, float cy, float len, float angle, float bend, int n = 24) {
    std::vector<QPointF> pts;
    float ca = std::cos(angle), sa = std::sin(angle);
    // t runs from -0.5 to 0.5, so the path is centred on (cx, cy). The sideways offset is zero at
    // both ends and bend * len / 4 in the middle: length 100 and bend 0.2 bow it by 5 pixels. At
    // least two points are needed, as n - 1 divides.
    for (int i = 0; i < n; ++i) {
        float t = float(i) / float(n - 1) - 0.5f;
        float u = t * len, v = bend * len * (0.25f - t * t);
        pts.emplace_back(cx + u * ca - v * sa, cy + u * sa + v * ca);
    }
    return pts;
}

// An irregular blob with a darker dried rim: watercolour and sponge marks.
void RenderBlob(Plane& dst, float cx, float cy, float rx, float ry, float angle, uint32_t seed, bool sponge) {
    float ca = std::cos(angle), sa = std::sin(angle);
    // The outline can swell to about 1.28 times the radius and paint stops at 1.05 of that, about
    // 1.34 in all, so 1.5 leaves nothing cut off.
    int R = int(std::max(rx, ry) * 1.5f) + 2;
    for (int y = std::max(0, int(cy) - R); y <= std::min(dst.h - 1, int(cy) + R); ++y)
        for (int x = std::max(0, int(cx) - R); x <= std::min(dst.w - 1, int(cx) + R); ++x) {
            float dx = float(x) - cx, dy = float(y) - cy;
            // Turns the pixel into the blob's own axes and scales it, so that r = 1 is the plain
            // ellipse for any size and angle.
            float u = (dx * ca + dy * sa) / rx, v = (-dx * sa + dy * ca) / ry;
            float a = std::atan2(v, u);
            float r = std::sqrt(u * u + v * v);
            // The noise is read along a circle, by cosine and sine, not by the angle itself. The
            // angle jumps from pi to -pi, which would leave a notch in the outline.
            float edge = 1.0f + 0.22f * Fbm(std::cos(a) * 1.6f + 3.0f, std::sin(a) * 1.6f + 3.0f, seed, 4) +
                         0.06f * Perlin(float(x) * 0.08f, float(y) * 0.08f, seed + 1);
            float d = r / edge;
            if (d >= 1.05f) continue;
            float cover = Smooth(1.02f, 0.97f, d);
            float paint;
            if (sponge) {
                // Paint thins out close to a cell's centre, where f1 is small, and along the
                // borders between cells, where f1 and f2 are nearly equal. A base of 0.15 keeps
                // the pores from being quite empty.
                Cell c = Worley(float(x) * 0.09f, float(y) * 0.09f, seed + 2);
                float pores = Smooth(0.25f, 0.55f, c.f1) * 0.5f + Smooth(0.1f, 0.3f, c.f2 - c.f1) * 0.5f;
                paint = cover * (0.15f + 0.85f * pores) * (0.75f + 0.25f * Smooth(1.0f, 0.4f, d));
            } else {
                // A narrow ridge of paint just inside the edge: it adds 0.5 at d = 0.95 and less
                // than 0.01 at d = 0.81. Together with the other terms the sum can pass 1, hence
                // the clamp below.
                float rim = std::exp(-std::pow((d - 0.95f) / 0.07f, 2.0f));
                float gran = 0.5f + 0.5f * Fbm(float(x) * 0.12f, float(y) * 0.12f, seed + 3, 3);
                float bloom = 0.5f + 0.5f * Fbm(float(x) * 0.02f, float(y) * 0.02f, seed + 4, 3);
                paint = cover * (0.32f + 0.2f * bloom + 0.25f * gran * 0.6f + 0.5f * rim);
            }
            float& dv = dst.at(x, y);
            dv = std::max(dv, std::clamp(paint, 0.0f, 1.0f));
        }
}

void RenderTip(Plane& p, TipKind kind, uint32_t seed) {
    // The tip depends on the order in which numbers are drawn from this generator. A new draw in
    // the middle changes what follows it for the same seed. Each call takes at most one draw among
    // its arguments, because C++ does not fix the order in which arguments are evaluated.
    Rng rng(seed);
    // Lengths and widths are shares of the shorter side, so a tip keeps its proportions whatever
    // the size of the mask.
    const float W = float(p.w), H = float(p.h), S = std::min(W, H);
    const float cx = W * 0.5f, cy = H * 0.5f;
    float angle = float(rng.Range(-0.35, 0.35));
    StrokeStyle st;
    switch (kind) {
        case TipKind::Bristle: {
            st.bristles = float(rng.Range(12, 26));
            st.bristleDepth = float(rng.Range(0.3, 0.6));
            float len = S * float(rng.Range(0.62, 0.78)), wid = S * float(rng.Range(0.2, 0.32));
            RenderStroke(p, CurvedPath(cx, cy, len, angle, float(rng.Range(-0.15, 0.15))), wid, st, seed + 1, 1.0f);
            break;
        }
        // Short tapers keep the ends almost as wide as the middle, and without a bend the mark is
        // a straight bar.
        case TipKind::Flat: {
            st.bristles = float(rng.Range(20, 34));
            st.bristleDepth = 0.55f;
            st.taperStart = 0.02f;
            st.taperEnd = 0.05f;
            st.ragged = 0.18f;
            float len = S * float(rng.Range(0.55, 0.7)), wid = S * float(rng.Range(0.3, 0.4));
            RenderStroke(p, CurvedPath(cx, cy, len, angle, 0.0f), wid, st, seed + 1, 1.0f);
            break;
        }
        case TipKind::Fan: {
            st.bristles = 30;
            st.bristleDepth = 0.7f;
            // The width grows to 2.2 times by the end: at size 256 it goes from about 41 to 90
            // pixels before the taper. That is why wid is small here.
            st.fan = 1.2f;
            st.taperStart = 0.03f;
            st.taperEnd = 0.06f;
            st.ragged = 0.2f;
            float len = S * 0.6f, wid = S * 0.16f;
            RenderStroke(p, CurvedPath(cx, cy, len, angle, 0.05f), wid, st, seed + 1, 1.0f);
            break;
        }
        case TipKind::DryBrush: {
            st.bristles = float(rng.Range(16, 28));
            st.bristleDepth = 0.65f;
            st.dry = float(rng.Range(0.5, 0.8));
            st.load = 0.35f;
            float len = S * 0.75f, wid = S * float(rng.Range(0.22, 0.3));
            RenderStroke(p, CurvedPath(cx, cy, len, angle, float(rng.Range(-0.2, 0.2))), wid, st, seed + 1, 1.0f);
            break;
        }
        case TipKind::Chalk: {
            st.bristles = 6;
            st.bristleDepth = 0.2f;
            st.edgeNoise = 0.25f;
            st.grain = float(rng.Range(0.3, 0.5));
            st.taperStart = 0.15f;
            st.taperEnd = 0.2f;
            st.ragged = 0.05f;
            st.load = 0.15f;
            float len = S * float(rng.Range(0.6, 0.78)), wid = S * float(rng.Range(0.18, 0.3));
            RenderStroke(p, CurvedPath(cx, cy, len, angle, float(rng.Range(-0.1, 0.1))), wid, st, seed + 1, 1.0f);
            break;
        }
        case TipKind::Charcoal: {
            st.bristles = 10;
            st.bristleDepth = 0.35f;
            st.edgeNoise = 0.2f;
            st.grain = float(rng.Range(0.2, 0.4));
            st.dry = 0.3f;
            float len = S * float(rng.Range(0.65, 0.8)), wid = S * float(rng.Range(0.12, 0.22));
            RenderStroke(p, CurvedPath(cx, cy, len, angle, float(rng.Range(-0.25, 0.25))), wid, st, seed + 1, 1.0f);
            break;
        }
        // Both are blobs and differ in the last argument. The kind is tested before the number is
        // drawn, so a sponge takes no extra draw. About half of the wet tips get a second, smaller
        // blob; the stronger paint wins where the two overlap.
        case TipKind::Wet:
        case TipKind::Sponge: {
            float rx = S * float(rng.Range(0.3, 0.38)), ry = rx * float(rng.Range(0.45, 0.7));
            RenderBlob(p, cx, cy, rx, ry, angle, seed + 1, kind == TipKind::Sponge);
            if (kind == TipKind::Wet && rng.Uniform() < 0.5) {
                float ox = float(rng.Range(-0.15, 0.15)) * S;
                RenderBlob(p, cx + ox, cy + float(rng.Range(-0.05, 0.05)) * S, rx * 0.6f, ry * 0.7f, angle + 0.3f,
                           seed + 2, false);
            }
            break;
        }
    }
}

QByteArray Zlib(const QByteArray& raw) {
    // compressBound gives the largest size the result can have. compress2 reads cap as the room
    // available and sets it to the length used, and the array is then cut to that.
    uLongf cap = compressBound(uLong(raw.size()));
    QByteArray out(qsizetype(cap), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(raw.constData()),
              uLong(raw.size()), 9);
    out.resize(qsizetype(cap));
    return out;
}

// Writes the low byte first on any machine, so the data blocks come out the same everywhere.
void PutI32(QByteArray& out, int32_t v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

}  // namespace

Plane MakeTip(TipKind kind, int size, uint32_t seed) {
    Plane p(size, size, 0.0f);
    RenderTip(p, kind, seed);
    return p;
}

QImage MakeBrushSheet(const std::vector<TipKind>& kinds, int rows, uint32_t seed) {
    // Eight tips of 256 pixels fill a row of 2048. The caller must ask for enough rows for all
    // kinds, as the copying below does not check: 10 kinds need 2 rows.
    QImage sheet(2048, rows * 256, QImage::Format_Grayscale8);
    sheet.fill(0);
    for (size_t i = 0; i < kinds.size(); ++i) {
        // A tip uses its seed plus small offsets for its noise layers. Seeds that differed by 1
        // would share layers between neighbouring tips, so they are set far apart.
        Plane tip = MakeTip(kinds[i], 256, seed + uint32_t(i) * 7919u);
        QImage g = ToGray(tip);
        // Tip 10 goes to column 2 of row 1, at (512, 256).
        int ox = 256 * int(i % 8), oy = 256 * int(i / 8);
        for (int y = 0; y < 256; ++y) memcpy(sheet.scanLine(oy + y) + ox, g.constScanLine(y), 256);
    }
    return sheet;
}

QImage MakeSmallTip(int w, int h, uint32_t seed) {
    Plane p(w, h, 0.0f);
    Rng rng(seed);
    StrokeStyle st;
    st.bristles = 9;
    st.bristleDepth = 0.45f;
    st.taperStart = 0.2f;
    st.taperEnd = 0.25f;
    // Length and width both follow the shorter side, so the tip stays inside a mask that is not
    // square.
    float S = float(std::min(w, h));
    RenderStroke(p, CurvedPath(w * 0.5f, h * 0.5f, S * 0.72f, float(rng.Range(-0.3, 0.3)), 0.1f), S * 0.42f, st,
                 seed + 1, 1.0f);
    return ToGray(p);
}

QImage MakeBrushAtlas(uint32_t seed) {
    Plane paint(1250, 2000, 0.0f);
    Rng rng(seed);
    for (int k = 0; k < 38; ++k) {
        // Five columns of 250 pixels: stroke 7 goes to column 2 of row 1, at (500, 250). The sheet
        // has room for 40 cells, so the last two stay white.
        float ox = 250.0f * float(k % 5), oy = 250.0f * float(k / 5);
        StrokeStyle st;
        st.bristles = float(rng.Range(10, 28));
        st.bristleDepth = float(rng.Range(0.25, 0.55));
        st.dry = rng.Uniform() < 0.3 ? float(rng.Range(0.3, 0.6)) : 0.0f;
        st.load = float(rng.Range(0.05, 0.3));
        st.taperStart = float(rng.Range(0.03, 0.12));
        st.taperEnd = float(rng.Range(0.1, 0.3));
        float width = float(rng.Range(34, 70));
        float len = float(rng.Range(160, 240));
        float ang = float(rng.Range(-3.14159, 3.14159));
        float bend = float(rng.Range(-0.35, 0.35));
        // Shrink the stroke until it stays clear of the cell's edges, so none reaches a neighbour.
        const float margin = 14.0f;
        std::vector<QPointF> path;
        // No random number is drawn in this loop, so the number of tries does not alter the
        // strokes that follow. Only the length shrinks, by 5 percent a try, and the width stays.
        for (int tries = 0; tries < 40; ++tries) {
            path = CurvedPath(125, 125, len, ang, bend, 32);
            float reach = width * 0.6f;
            // Centre the path's box in the cell.
            float mx = 0, my = 0, minx = 1e9f, maxx = -1e9f, miny = 1e9f, maxy = -1e9f;
            for (const QPointF& q : path) {
                minx = std::min(minx, float(q.x()));
                maxx = std::max(maxx, float(q.x()));
                miny = std::min(miny, float(q.y()));
                maxy = std::max(maxy, float(q.y()));
            }
            mx = 125.0f - (minx + maxx) * 0.5f;
            my = 125.0f - (miny + maxy) * 0.5f;
            for (QPointF& q : path) q += QPointF(mx, my);
            // The box of the path plus the reach on both sides must fit into 250 - 28 = 222. A
            // width of 50 has a reach of 30, so the path itself may span 162.
            if (maxx - minx + 2 * reach <= 250 - 2 * margin && maxy - miny + 2 * reach <= 250 - 2 * margin) break;
            len *= 0.95f;
        }
        // The stroke is painted on a plane of its own, so whatever passes the cell's edge is cut
        // off there and cannot land in a neighbour.
        Plane cell(250, 250, 0.0f);
        RenderStroke(cell, path, width, st, seed + uint32_t(k) * 104729u, float(rng.Range(0.9, 1.0)));
        for (int y = 0; y < 250; ++y)
            for (int x = 0; x < 250; ++x) {
                // A blank frame of 6 pixels remains around each cell whatever the stroke does,
                // which keeps at least 12 pixels between the paint of two cells.
                bool inside = x >= 6 && y >= 6 && x < 244 && y < 244;
                paint.at(int(ox) + x, int(oy) + y) = inside ? cell.at(x, y) : 0.0f;
            }
    }
    Plane grey(1250, 2000);
    // Bare cells become white and full paint 0.1, a dark grey of about 26 and not black.
    for (size_t i = 0; i < grey.v.size(); ++i) grey.v[i] = 1.0f - 0.9f * paint.v[i];
    return ToGray(grey);
}

QByteArray MakePaintingStamps(const QImage& atlas) {
    QByteArray raw;
    raw.reserve(38 * 62500);
    for (int k = 0; k < 38; ++k) {
        // The same grid as in MakeBrushAtlas: five columns of 250 pixels, 38 cells. The two must
        // change together. The column is used as a byte offset, so the atlas has to have one byte
        // per pixel.
        int ox = 250 * (k % 5), oy = 250 * (k / 5);
        for (int y = 0; y < 250; ++y)
            raw.append(reinterpret_cast<const char*>(atlas.constScanLine(oy + y) + ox), 250);
    }
    return Zlib(raw);
}

QByteArray MakeOldBrushes(uint32_t seed) {
    const int sizes[5][2] = {{94, 95}, {255, 180}, {354, 114}, {300, 126}, {223, 115}};
    QByteArray out;
    // Each brush is written as width, height and then four bytes per pixel, with nothing between
    // brushes. The first one takes 8 + 94 * 95 * 4 = 35728 bytes, and a reader needs the sizes to
    // find the next.
    for (int b = 0; b < 5; ++b) {
        int W = sizes[b][0], H = sizes[b][1];
        Plane mask(W, H, 0.0f), shade(W, H, 0.0f);
        if (b == 0) {
            StrokeStyle st;
            st.bristles = 12;
            st.bristleDepth = 0.35f;
            RenderStroke(mask, CurvedPath(47, 47.5f, 70, -0.2f, 0.08f), 44, st, seed, 1.0f);
        } else {
            // Palette-knife impressions: a flat blade shape with paint ridges along its edges and
            // drag striations along its length.
            Rng rng(seed + uint32_t(b));
            float taper = float(rng.Range(0.35, 0.7)), roundTip = float(rng.Range(0.2, 0.5));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // u runs from 0 to 1 along the blade and v from -1 to 1 across it, both taken
                    // at pixel centres.
                    float u = (float(x) + 0.5f) / float(W), v = ((float(y) + 0.5f) / float(H)) * 2.0f - 1.0f;
                    // A blade that narrows a little and ends in a rounded tip.
                    float endU = 1.0f - roundTip * 0.5f;
                    // A quarter ellipse closes the tip: 1 at endU and 0 at u = 1. With roundTip =
                    // 0.4 it starts at 0.8, and at u = 0.9 about 0.87 of the width is left. The
                    // max keeps rounding from putting a negative number under the root.
                    float cap = u > endU ? std::sqrt(std::max(0.0f, 1.0f - std::pow((u - endU) / (1.0f - endU), 2.0f))) : 1.0f;
                    float halfW = 0.9f * (1.0f - taper * 0.5f * u * u) * cap;
                    halfW *= 1.0f + 0.05f * Perlin(u * 8.0f, v > 0 ? 1.5f : 4.5f, seed + uint32_t(b) * 3u);
                    float ux = Smooth(0.0f, 0.04f, u) * Smooth(1.0f, 0.96f, u);
                    // Widths are shares of half the height, so H * 0.5 turns the distance into
                    // pixels and the edge is smoothed over one pixel.
                    float edge = std::clamp((halfW - std::fabs(v)) * float(H) * 0.5f + 0.5f, 0.0f, 1.0f) * ux;
                    float stri = 0.85f + 0.15f * Perlin(u * 2.0f, v * 14.0f, seed + uint32_t(b) * 5u);
                    // The ridge rises in the outer quarter of the blade. At the tip halfW goes to
                    // zero, so the divisor is held at 0.05 or more.
                    float ridge = Smooth(0.75f, 0.98f, std::fabs(v) / std::max(0.05f, halfW));
                    mask.at(x, y) = edge * std::clamp(stri + 0.1f * ridge, 0.0f, 1.0f);
                    shade.at(x, y) = ridge * (0.6f + 0.4f * stri);
                }
        }
        PutI32(out, W);
        PutI32(out, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                uint8_t m = uint8_t(std::clamp(int(std::lround(mask.at(x, y) * 255.0f)), 0, 255));
                // Only the second brush carries a shade, from 0 to 21, repeated in three channels.
                // The others are black there, with the mask alone in the fourth byte.
                uint8_t s = b == 1 ? uint8_t(std::clamp(int(std::lround(shade.at(x, y) * 21.0f)), 0, 21)) : 0;
                out.append(char(s));
                out.append(char(s));
                out.append(char(s));
                out.append(char(m));
            }
    }
    return out;
}

QByteArray MakeWatercolorData(const QImage& paper, uint32_t seed) {
    // Three parts follow each other without a header: the 250 x 250 mark, the paper as 1024 x 768
    // grey values and one byte with the paper's mean. That makes 62500 + 786432 + 1 = 848933
    // bytes, and a reader finds the parts by these sizes.
    QByteArray out;
    Plane mark(250, 250, 0.0f);
    RenderBlob(mark, 125, 125, 95, 70, 0.3f, seed, false);
    // Bare paper is 255 and full paint 55, the reverse of the mask.
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 250; ++x) out.append(char(uint8_t(std::lround(255.0f - 200.0f * mark.at(x, y)))));
    // The loop reads three bytes per pixel, so any other format is converted first. The paper must
    // measure at least 1024 x 768, as rows and columns are read up to there.
    QImage rgb = paper.convertToFormat(QImage::Format_RGB888);
    uint64_t sum = 0;
    for (int y = 0; y < 768; ++y) {
        const uint8_t* row = rgb.constScanLine(y);
        for (int x = 0; x < 1024; ++x) {
            int g = int(std::lround(0.299 * row[3 * x] + 0.587 * row[3 * x + 1] + 0.114 * row[3 * x + 2]));
            out.append(char(uint8_t(g)));
            sum += uint64_t(g);
        }
    }
    // The mean is cut, not rounded, to a whole grey value. The sum is kept in 64 bits.
    out.append(char(uint8_t(sum / (1024u * 768u))));
    return out;
}

QByteArray MakePaintTiles(uint32_t seed) {
    // The length is given, so the four letters go in without a closing zero. Tile count, width and
    // height follow, and the header is 16 bytes long.
    QByteArray out("CPPT", 4);
    PutI32(out, 16);
    PutI32(out, 512);
    PutI32(out, 128);
    for (int t = 0; t < 16; ++t) {
        std::vector<int> s(65536);
        uint32_t sd = seed + uint32_t(t) * 31u;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 512; ++x) {
                // Streaks of paint laid along x: long ridges, bristle grooves, a few lumps.
                float ridge = Ridged(float(x) / 96.0f, float(y) / 10.0f, sd, 3) - 0.45f;
                float groove = Perlin(float(x) / 140.0f, float(y) / 3.0f, sd + 1);
                float lump = Fbm(float(x) / 40.0f, float(y) / 20.0f, sd + 2, 3);
                float v = 110.0f * ridge + 28.0f * groove + 30.0f * lump;
                // The limits lie within a signed byte, so the conversion at the end loses nothing.
                s[size_t(y * 512 + x)] = std::clamp(int(std::lround(v)), -85, 121);
            }
        // Bring the sum to within a few units of zero without leaving the range.
        for (int pass = 0; pass < 8; ++pass) {
            int64_t sum = 0;
            for (int v : s) sum += v;
            if (std::llabs(sum) <= 60) break;
            // First the rounded mean is taken off: a sum of 100000 over 65536 values gives a shift
            // of 2. Clamping can hold some values back, so the sum is taken anew in the next pass.
            int shift = int(std::lround(double(sum) / 65536.0));
            if (shift != 0) {
                for (int& v : s) v = std::clamp(v - shift, -85, 121);
                continue;
            }
            // Here the mean rounds to zero and a shift would do nothing, so single values move by
            // 1 instead. Taking every seventh spreads the change over the tile. One pass reaches
            // at most 9363 values, so a sum of 20000 needs three.
            int step = sum > 0 ? -1 : 1;
            int64_t need = std::llabs(sum);
            for (size_t i = 0; i < s.size() && need > 0; i += 7) {
                int nv = s[i] + step;
                // A value already at its limit is passed over and not counted, so need tells what
                // is really still missing.
                if (nv < -85 || nv > 121) continue;
                s[i] = nv;
                --need;
            }
        }
        for (int v : s) out.append(char(int8_t(v)));
    }
    return out;
}

}  // namespace ag
