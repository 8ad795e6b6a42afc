// The start picture: a lake at the foot of mountains in late-afternoon light, with a village on
// the far shore, a tree framing the left edge and a grassy foreground. Rendered layer by layer,
// far to near, with haze, reflections, bloom, vignetting and grain like a photograph.
#include "tools/assetgen/AssetGen.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ag {

namespace {

// Colours and sun position for one time of day. The haze colour is what distant layers are mixed
// towards, and sun is added as light, so both must suit the sky colours.
struct Mood {
    // MakeLandscape fills these by position, so reordering the fields would silently swap the
    // colours.
    RGB zenith, horizon, sun, haze, water;
    float sunX, sunY;  // in picture fractions
};

// Settings shared by the layer functions, which take it by const reference. MakeLandscape fills it
// completely before the first layer is drawn.
struct SceneCtx {
    int W, H;
    // Pixel lengths are multiplied by it and noise coordinates divided by it, so features keep
    // their share of the picture: a 14 pixel tree crown becomes 28 pixels at 1920 wide.
    float S;        // scale: 1 at 960 px wide
    float horizon;  // y of the far shore
    uint32_t seed;
    Mood m;
};

// Gives the sky colour at a pixel from a vertical gradient, the sun's glow, lit clouds and thin
// streaks, in that order. It depends only on its arguments, so the water pass can also call it for
// a tint.
RGB SkyAt(const SceneCtx& c, float x, float y) {
    float t = Clamp01(y / c.horizon);
    // The exponent above 1 holds the zenith colour further down: halfway to the horizon t is 0.5
    // and only about 0.33 of the horizon colour is mixed in.
    RGB sky = Mix(c.m.zenith, c.m.horizon, std::pow(t, 1.6f));
    float sx = c.m.sunX * c.W, sy = c.m.sunY * c.H;
    // Both axes are divided by the width, which keeps the glow round whatever the picture's shape.
    // A wide and a tight falloff are summed next, 1.05 times the sun colour at its centre.
    float d = std::hypot(x - sx, y - sy) / c.W;
    sky = sky + c.m.sun * (0.55f * std::exp(-d * 5.0f) + 0.5f * std::exp(-d * 22.0f));
    // Clouds: a band of cumulus above the mountains and thin streaks higher up.
    float X = x / (c.S * 330.0f), Y = y / (c.S * 120.0f);
    // Smooth with its edges reversed falls instead of rising, a form used throughout the scene.
    // Here the band is full for t between 0.3 and 0.55 and gone by 0.85.
    float band = Smooth(0.05f, 0.3f, t) * Smooth(0.85f, 0.55f, t);
    // Outside the band the noise must exceed 0.18 to make a cloud; inside the full band anything
    // above -0.17 is enough.
    float dens = Fbm(X, Y, c.seed + 1, 6, 0.5f) + 0.35f * band - 0.18f;
    float cover = Smooth(0.0f, 0.28f, dens);
    if (cover > 0) {
        // Light reaches a cloud's edge towards the sun first.
        float dx = (sx - x), dy = (sy - y);
        // The floor of 1 prevents a division by zero at the pixel where the sun stands.
        float dl = std::max(1.0f, std::hypot(dx, dy));
        float X2 = (x + dx / dl * 18.0f * c.S) / (c.S * 330.0f), Y2 = (y + dy / dl * 18.0f * c.S) / (c.S * 120.0f);
        // Must use the same seed, octaves and offsets as dens, since only the difference of the
        // two samples carries the lighting.
        float dens2 = Fbm(X2, Y2, c.seed + 1, 6, 0.5f) + 0.35f * band - 0.18f;
        // Density that drops towards the sun means an exposed edge: a fall of 0.2 gives full
        // light, a rise of 0.2 gives full shadow.
        float lit = Clamp01(0.5f + 2.5f * (dens - dens2));
        RGB shadow = Mix(c.m.zenith, RGB{0.55f, 0.55f, 0.62f}, 0.6f);
        RGB bright = Mix(RGB{1, 1, 1}, c.m.sun, 0.5f) * 1.05f;
        RGB cloud = Mix(shadow, bright, lit);
        cloud = Mix(cloud, c.m.horizon, 0.35f * t);
        // Bright rim on thin cloud only: it fades out as density reaches 0.5 and with distance
        // from the sun.
        float silver = std::exp(-d * 9.0f) * (1.0f - Smooth(0.0f, 0.5f, dens)) * 0.9f;
        cloud = cloud + c.m.sun * silver;
        sky = Mix(sky, cloud, cover * 0.92f);
    }
    float streak = Smooth(0.15f, 0.6f, Fbm(x / (c.S * 700.0f), y / (c.S * 30.0f), c.seed + 2, 4)) * Smooth(0.5f, 0.1f, t);
    sky = Mix(sky, RGB{1.0f, 0.96f, 0.9f}, 0.35f * streak);
    return sky;
}

// Returns the y of the crest, so smaller values are higher. The fixed second noise coordinate cuts
// a one-dimensional line through the noise, and the last term lifts the ridge towards the right.
float FarRidge(const SceneCtx& c, float x) {
    return c.horizon - c.S * (180.0f + 200.0f * Ridged(x / (c.S * 520.0f), 3.1f, c.seed + 3, 6) +
                              60.0f * Smooth(0.5f, 0.9f, x / c.W));
}
// Here the extra height grows towards the left, from nothing at 45% of the width to 90 scaled
// pixels at the edge.
float NearRidge(const SceneCtx& c, float x) {
    return c.horizon - c.S * (60.0f + 140.0f * Fbm(x / (c.S * 420.0f), 7.3f, c.seed + 4, 5) +
                              90.0f * Smooth(0.45f, 0.0f, x / c.W));
}
float TreeLine(const SceneCtx& c, float x) {
    Cell cl = Worley(x / (c.S * 14.0f), 0.5f, c.seed + 5);
    float crowns = std::sqrt(std::max(0.0f, 1.0f - cl.f1 * cl.f1)) * 12.0f;
    return c.horizon - c.S * (22.0f + 18.0f * Fbm(x / (c.S * 160.0f), 1.7f, c.seed + 6, 3) + crowns);
}

// Rocky mountain surface with snow on the sunlit faces.
RGB Mountain(const SceneCtx& c, float x, float y, float top, bool far) {
    // 0 at the crest and 1 from 260 scaled pixels below it; forest cover and haze both follow it.
    float depth = Clamp01((y - top) / (c.S * 260.0f));
    float X = x / (c.S * (far ? 60.0f : 45.0f)), Y = y / (c.S * (far ? 60.0f : 45.0f));
    // Two samples 0.1 apart, so the factor 10 in the next step turns their difference into a
    // slope. A slope of 0.5 reaches full light.
    float hL = Ridged(X - 0.05f, Y, c.seed + 7, 5), hR = Ridged(X + 0.05f, Y, c.seed + 7, 5);
    float slope = (hR - hL) * 10.0f;  // positive: face turned to the right, towards the sun
    float lit = Clamp01(0.55f + 0.9f * slope);
    RGB rock = far ? Mix(Hex(0x3e4052), Hex(0x9a857a), lit) : Mix(Hex(0x2c3a2e), Hex(0x6f7a4c), lit);
    if (far) {
        // Snow lies on the upper slopes, in gullies and on faces turned up to the sky.
        float line = c.S * (45.0f + 40.0f * Fbm(x / (c.S * 150.0f), 2.0f, c.seed + 8, 4));
        // With a snow line of 60 pixels, cover is full down to 42 pixels below the crest and ends
        // at 69.
        float above = Smooth(line * 1.15f, line * 0.7f, y - top);
        float snow = Clamp01(above * Smooth(0.45f, 0.65f, Ridged(X * 1.5f, Y * 1.5f, c.seed + 8, 4) + 0.2f * above + 0.3f * lit - 0.15f));
        rock = Mix(rock, Mix(Hex(0x8494b8), Hex(0xfff1e0), lit), snow);
    } else {
        // Forest on the nearer slopes: tree crowns as small cells.
        Cell cl = Worley(x / (c.S * 3.5f), y / (c.S * 3.0f), c.seed + 9);
        float crown = Smooth(1.0f, 0.2f, cl.f1);
        // Trees fade in between 13 and 65 scaled pixels below the crest, leaving the ridge itself
        // bare.
        rock = Mix(rock, Mix(Hex(0x14241a), Hex(0x4f6a32), lit * 0.8f + 0.2f * crown), 0.75f * Smooth(0.05f, 0.25f, depth));
    }
    // Haze thickens downwards, so the foot of a mountain dissolves more than its crest: 0.3 to
    // 0.75 for the far range, 0.3 to 0.6 for the near one.
    float hazeAmt = far ? 0.3f + 0.45f * depth : 0.3f + 0.3f * depth;
    return Mix(rock, c.m.haze, hazeAmt);
}

// Shades the wooded shore from crown-sized cells: distance to the cell's point gives roundness,
// the cell's hash gives each crown its own tone, and finer noise gives leaves.
RGB Forest(const SceneCtx& c, float x, float y) {
    Cell cl = Worley(x / (c.S * 6.0f), y / (c.S * 7.0f), c.seed + 10);
    float shape = std::sqrt(std::max(0.0f, 1.0f - cl.f1));
    float ox = float(cl.id & 255) / 255.0f;
    float leaf = 0.5f + 0.5f * Perlin(x / (c.S * 1.6f), y / (c.S * 1.6f), c.seed + 11);
    float lit = Clamp01(0.25f + 0.6f * shape * (0.6f + 0.4f * ox) + 0.25f * leaf - 0.2f * cl.f1);
    RGB green = Mix(Hex(0x0f1d12), Hex(0x6b7f33), lit);
    // ox is constant within a crown, so whole trees turn colour, and only those with a value above
    // 0.7.
    green = Mix(green, Hex(0x8a6a30), 0.25f * Smooth(0.7f, 0.95f, ox) * lit);  // first autumn colour
    float depth = Clamp01((c.horizon - y) / (c.S * 60.0f));
    return Mix(green, c.m.haze, 0.12f + 0.15f * depth);
}

// The position is the left edge of the sunlit front. The shaded side wall reaches a further 35% of
// the width to the left of it.
struct House {
    float x, w, h, roof;  // base x, width, wall height, roof height (scaled pixels)
    RGB wall, roofC;
    bool tower;
};

// Draws the village with the painter into an RGBA layer (unshaded details come from noise later).
QImage Village(const SceneCtx& c, Rng& rng) {
    // Premultiplied storage means colours read back from this layer must be divided by their
    // alpha, as MakeLandscape does.
    QImage layer(c.W, c.H, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, true);
    const RGB walls[5] = {Hex(0xe9dcc0), Hex(0xf1ece0), Hex(0xd9b48a), Hex(0xc9a27a), Hex(0xe6d2a8)};
    const RGB roofs[4] = {Hex(0x8a3b26), Hex(0x6e2e22), Hex(0x5a4a44), Hex(0x9c4a2c)};
    std::vector<House> houses;
    float x = c.W * 0.42f;
    while (x < c.W * 0.97f) {
        House h;
        // The random draws happen in a fixed sequence that later continues into the grass and
        // PaintTree. Adding or removing one here changes everything drawn after it.
        h.w = c.S * float(rng.Range(22, 48));
        h.h = c.S * float(rng.Range(16, 34));
        h.roof = h.h * float(rng.Range(0.45, 0.8));
        h.x = x;
        h.wall = walls[rng.Int(5)];
        h.roofC = roofs[rng.Int(4)];
        h.tower = false;
        houses.push_back(h);
        // The step is 0.7 to 1.05 house widths, so most neighbours overlap and a few leave a
        // narrow gap.
        x += h.w * float(rng.Range(0.7, 1.05));
    }
    House tower{c.W * 0.63f, c.S * 20.0f, c.S * 96.0f, c.S * 48.0f, Hex(0xede4d0), Hex(0x3e4a52), true};
    // Painting follows list order, so the middle position puts the tower in front of the first
    // half of the houses and behind the rest.
    houses.insert(houses.begin() + long(houses.size() / 2), tower);
    // Turns a float colour into a painter colour. The clamp is needed because QColor expects
    // components in 0..1; k darkens for shaded faces.
    auto q = [](RGB v, float k = 1.0f) {
        return QColor::fromRgbF(Clamp01(v.r * k), Clamp01(v.g * k), Clamp01(v.b * k));
    };
    const float base = c.horizon + c.S * 2.0f;
    for (const House& h : houses) {
        // Moves a house up the shore. The walls are drawn h.h + back tall, so their feet still
        // meet the base: set back 5 and 20 high, the top is 25 above base and the wall 25 long.
        // The tower draws no random number here.
        float back = h.tower ? 0.0f : c.S * float(rng.Range(0, 10));
        float top = base - back - h.h;
        float sideW = h.w * 0.35f;
        // Sunlit front (facing right-front), shaded gable side on the left.
        p.setPen(Qt::NoPen);
        p.setBrush(q(h.wall, 0.62f));
        p.drawRect(QRectF(h.x - sideW, top, sideW, h.h + back));
        p.setBrush(q(h.wall, 1.0f));
        p.drawRect(QRectF(h.x, top, h.w, h.h + back));
        QPainterPath roof;
        if (h.tower) {
            roof.moveTo(h.x - sideW, top);
            // The apex sits midway between the left end of the side wall and the right end of the
            // front, so the spire is centred over both faces.
            roof.lineTo(h.x + h.w * 0.5f - sideW * 0.5f, top - h.roof * 1.6f);
            roof.lineTo(h.x + h.w, top);
            roof.closeSubpath();
            p.setBrush(q(h.roofC, 0.9f));
            p.drawPath(roof);
            p.setBrush(q(Hex(0x202020)));
            p.drawEllipse(QPointF(h.x + h.w * 0.5f, top + h.h * 0.2f), c.S * 4.0f, c.S * 4.0f);
            for (int k = 0; k < 3; ++k)
                p.drawRect(QRectF(h.x + h.w * 0.35f, top + h.h * (0.4f + 0.18f * k), h.w * 0.3f, h.h * 0.09f));
        } else {
            roof.moveTo(h.x - sideW - c.S * 2, top + c.S);
            roof.lineTo(h.x - sideW * 0.5f, top - h.roof);
            roof.lineTo(h.x + h.w + c.S * 2, top - h.roof);
            roof.lineTo(h.x + h.w + c.S * 3, top + c.S);
            roof.closeSubpath();
            p.setBrush(q(h.roofC));
            p.drawPath(roof);
            QPainterPath gable;
            // The gable is painted after the roof so that its shaded triangle covers the roof's
            // slanted left end.
            gable.moveTo(h.x - sideW, top);
            gable.lineTo(h.x - sideW * 0.5f, top - h.roof * 0.85f);
            gable.lineTo(h.x, top);
            gable.closeSubpath();
            p.setBrush(q(h.wall, 0.55f));
            p.drawPath(gable);
            // Windows in rows, some lit warmly by the low sun, some dark.
            int cols = std::max(1, int(h.w / (c.S * 9.0f)));
            // Windows take about 9 by 11 scaled pixels each: a front 30 wide and 24 high gets 3
            // columns and 2 rows.
            int rows = std::max(1, int(h.h / (c.S * 11.0f)));
            for (int r = 0; r < rows; ++r)
                for (int k = 0; k < cols; ++k) {
                    float wx = h.x + (float(k) + 0.3f) * h.w / float(cols), wy = top + (float(r) + 0.3f) * h.h / float(rows);
                    bool glint = rng.Uniform() < 0.2;
                    p.setBrush(glint ? q(Hex(0xffd9a0)) : q(Hex(0x2a2826)));
                    p.drawRect(QRectF(wx, wy, c.S * 3.5f, c.S * 5.0f));
                }
            if (rng.Uniform() < 0.5) {  // chimney
                p.setBrush(q(h.wall, 0.7f));
                p.drawRect(QRectF(h.x + h.w * 0.6f, top - h.roof - c.S * 6, c.S * 4, c.S * 8));
            }
        }
    }
    // Trees among the houses and along the shore.
    for (int t = 0; t < 34; ++t) {
        float tx = c.W * float(rng.Range(0.36, 1.0)), r = c.S * float(rng.Range(5, 13));
        float ty = base - r * float(rng.Range(0.6, 1.4));
        for (int k = 0; k < 5; ++k) {
            QPointF ctr(tx + rng.Range(-0.6, 0.6) * r, ty + rng.Range(-0.8, 0.3) * r);
            double rr = r * rng.Range(0.55, 0.85);
            // The gradient's bright centre is shifted up and to the right, matching the sunlit
            // side of the houses, and five such blobs overlap into one tree.
            QRadialGradient g(ctr + QPointF(rr * 0.35, -rr * 0.4), rr * 1.3);
            g.setColorAt(0.0, q(Hex(0x6f8236)));
            g.setColorAt(0.6, q(Hex(0x2f4420)));
            g.setColorAt(1.0, q(Hex(0x15220f)));
            p.setBrush(g);
            p.drawEllipse(ctr, rr, rr * 1.1);
        }
    }
    // A stone quay along the water with a few boats.
    p.setBrush(q(Hex(0x8a8272)));
    p.drawRect(QRectF(c.W * 0.36f, base - c.S * 3, c.W * 0.64f, c.S * 5));
    for (int b = 0; b < 4; ++b) {
        float bx = c.W * float(rng.Range(0.45, 0.92)), bw = c.S * float(rng.Range(14, 24));
        QPainterPath hull;
        // The hulls span 5 to 9 scaled pixels below the horizon. The water pass starts at 7 and
        // overwrites their lower part, which sets them into the lake.
        hull.moveTo(bx, base + c.S * 3);
        hull.lineTo(bx + bw, base + c.S * 3);
        hull.lineTo(bx + bw * 0.85f, base + c.S * 7);
        hull.lineTo(bx + bw * 0.12f, base + c.S * 7);
        hull.closeSubpath();
        p.setBrush(q(b % 2 ? Hex(0xf0ede6) : Hex(0x2f5a7a)));
        p.drawPath(hull);
    }
    // The painter must let go of the image before it is handed back.
    p.end();
    return layer;
}

// Draws the trunk and limbs into the layer and appends leaf clusters for MakeLandscape to shade
// later. Centres and radii are pushed in pairs, so an index means the same cluster in both lists.
void PaintTree(QImage& layer, const SceneCtx& c, Rng& rng, std::vector<QPointF>& clusters, std::vector<float>& radii) {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Trunk and main limbs; bark detail comes later from noise.
    struct Limb {
        QPointF a, b, ctl;
        float w0, w1;
    };
    std::vector<Limb> limbs;
    // The foot lies left of and below the picture, which hides the cut end of the trunk.
    QPointF base(c.W * -0.02f, c.H * 1.02f), top(c.W * 0.10f, c.H * 0.30f);
    limbs.push_back({base, top, QPointF(c.W * 0.12f, c.H * 0.7f), 58 * c.S, 22 * c.S});
    for (int i = 0; i < 7; ++i) {
        float t = float(rng.Range(0.25, 0.95));
        QPointF from = base + (top - base) * t;
        // Since y grows downwards, negative angles point up: the limbs reach right and mostly
        // upwards.
        float ang = float(rng.Range(-1.2, 0.2));
        float len = c.S * float(rng.Range(160, 330));
        QPointF to(from.x() + std::cos(ang) * len, from.y() + std::sin(ang) * len * 0.8f);
        // Limbs leaving lower on the trunk are thicker: 27.5 scaled pixels at t 0.25, 9.3 at 0.95.
        // The raised control point bows them upwards.
        limbs.push_back({from, to, (from + to) * 0.5 + QPointF(0, -len * 0.15f), (1.0f - t) * 26 * c.S + 8 * c.S, 3 * c.S});
    }
    for (const Limb& l : limbs) {
        // A tapered outline along the limb's curve, lit along its right-hand (sunward) side.
        std::vector<QPointF> left, right, mid;
        std::vector<float> widths;
        for (int k = 0; k <= 40; ++k) {
            float t = float(k) / 40.0f;
            // Point on a quadratic Bezier curve; the next line is its derivative, whose
            // perpendicular gives the direction of the limb's width.
            QPointF pt = l.a * double((1 - t) * (1 - t)) + l.ctl * double(2 * t * (1 - t)) + l.b * double(t * t);
            QPointF d = (l.ctl - l.a) * double(2 * (1 - t)) + (l.b - l.ctl) * double(2 * t);
            double len = std::max(1e-6, std::hypot(d.x(), d.y()));
            QPointF n(-d.y() / len, d.x() / len);
            // This is half the width, because the outline is offset by it to both sides. Slow
            // noise varies it by up to about 8% so the edges are not perfectly smooth.
            float w = (l.w0 + (l.w1 - l.w0) * t) * 0.5f * (1.0f + 0.08f * Perlin(t * 6.0f, 0.5f, c.seed + 80));
            left.push_back(pt + n * w);
            right.push_back(pt - n * w);
            mid.push_back(pt);
            widths.push_back(w);
            // Leaves grow only on the outer part. The steps that pass are k = 21, 24 and so on to
            // 39, giving 21 clusters a limb and 168 for the trunk and seven limbs.
            if (t > 0.45f && k % 3 == 0) {
                for (int j = 0; j < 3; ++j) {
                    clusters.push_back(pt + QPointF(rng.Range(-60, 60) * c.S, rng.Range(-70, 25) * c.S));
                    radii.push_back(c.S * float(rng.Range(28, 62)));
                }
            }
        }
        QPainterPath outline;
        outline.moveTo(left[0]);
        for (size_t k = 1; k < left.size(); ++k) outline.lineTo(left[k]);
        // Walks back along the other side so the outline closes without crossing itself. Testing
        // before the decrement lets the unsigned index reach 0 and stop.
        for (size_t k = right.size(); k-- > 0;) outline.lineTo(right[k]);
        outline.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(38, 29, 21));
        p.drawPath(outline);
        for (size_t k = 0; k + 1 < mid.size(); ++k) {
            // Light band on the lit side of the bark.
            QPointF a = (mid[k] * 0.35 + (mid[k].x() < left[k].x() ? left[k] : right[k]) * 0.65);
            // Which offset side lies to the right depends on the limb's direction, so the x values
            // are compared instead of always taking one side.
            QPointF b = (mid[k + 1] * 0.35 + (mid[k + 1].x() < left[k + 1].x() ? left[k + 1] : right[k + 1]) * 0.65);
            p.setPen(QPen(QColor(112, 90, 66, 150), widths[k] * 0.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(a, b);
        }
    }
    p.end();
}

}  // namespace

// Builds the picture in one float image, each pass blending over what the earlier ones left, so
// the passes cannot be reordered: the reflection needs the finished shore, the bank covers the
// water, and the lens effects need everything.
QImage MakeLandscape(int w, int h, uint32_t seed) {
    SceneCtx c;
    c.W = w;
    c.H = h;
    c.S = float(w) / 960.0f;
    c.horizon = float(h) * (w < h ? 0.56f : 0.6f);
    c.seed = seed;
    c.m = {Hex(0x2f5b9a), Hex(0xf2c98e), Hex(0xffc27a), Hex(0x9aa9c0), Hex(0x1d3a44), 0.72f, w < h ? 0.27f : 0.3f};
    // Odd seeds replace the whole mood with a redder, lower sun; MakePaletteScene relies on this.
    if (seed % 2) c.m = {Hex(0x2a3f86), Hex(0xff9e5e), Hex(0xff8a4a), Hex(0xb89aa8), Hex(0x2a2a48), 0.6f, 0.45f};
    // Used only in the sequential painting steps. The row callbacks take their randomness from
    // seeded noise instead, because a shared generator would make the result depend on row order.
    Rng rng(seed);
    FImage img(w, h);
    // Sky, mountains, forest down to the far shore.
    ForRows(int(c.horizon) + 8, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float fx = float(x), fy = float(y);
            RGB col = SkyAt(c, fx, fy);
            float far = FarRidge(c, fx), near = NearRidge(c, fx), trees = TreeLine(c, fx);
            // The fraction of a row past the edge becomes its coverage, which smooths the outline:
            // with a crest at 100.3, row 100 gets 0.7 and row 101 gets 1. The nearer layers follow
            // the same rule.
            if (fy > far - 1) col = Mix(col, Mountain(c, fx, fy, far, true), Clamp01(fy - far + 1));
            if (fy > near - 1) col = Mix(col, Mountain(c, fx, fy, near, false), Clamp01(fy - near + 1));
            if (fy > trees - 1) col = Mix(col, Forest(c, fx, fy), Clamp01(fy - trees + 1));
            img.at(x, y) = col;
        }
    });
    // Village on the shore, with plaster and tile texture added per pixel.
    QImage village = Village(c, rng);
    ForRows(h, [&](int y) {
        // constScanLine does not detach the image data as scanLine can, so all rows read the same
        // buffer.
        const QRgb* row = reinterpret_cast<const QRgb*>(village.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int a = qAlpha(row[x]);
            // Skips untouched pixels and also protects the division by alpha below.
            if (!a) continue;
            RGB v{qRed(row[x]) / 255.0f, qGreen(row[x]) / 255.0f, qBlue(row[x]) / 255.0f};
            float al = a / 255.0f;
            // Undoes the premultiplication: a stored 64 at alpha 128 becomes 0.5, which the
            // texture can scale before alpha is applied once in the final mix.
            v = v * (1.0f / al);
            // Weathered plaster and foliage: blotches, rain streaks and fine grain.
            float tex = 0.9f + 0.16f * Fbm(float(x) * 0.15f, float(y) * 0.15f, seed + 20, 3) +
                        0.08f * Perlin(float(x) * 0.6f, float(y) * 0.07f, seed + 21) +
                        0.06f * (HashF(x, y, seed + 22) - 0.5f);
            v = Mix(v * tex, c.m.haze, 0.18f) * Mix(RGB{1, 1, 1}, c.m.sun, 0.15f);
            img.at(x, y) = Mix(img.at(x, y), v, al);
        }
    });
    // Slight softness of the distance, as a lens focused on the foreground would give.
    BlurInPlace(img, 0.6f * c.S);
    // A copy, so reflections read a fixed picture while rows of img are being overwritten. Taken
    // before the bank is drawn, it keeps the foreground out of the reflection.
    const FImage above = img;
    // Water: rippled reflection, darker and bluer, with the sun's glitter path.
    const float hz = c.horizon + c.S * 7.0f;
    ForRows(h, [&](int y) {
        if (float(y) < hz) return;
        for (int x = 0; x < w; ++x) {
            // 0 at the shore and 1 at the bottom edge. Wave size and displacement grow with it,
            // which gives the flat surface its perspective.
            float t = (float(y) - hz) / (float(h) - hz);
            float amp = c.S * (1.0f + 14.0f * t * t);
            float fx = float(x), fy = float(y);
            float wave = Perlin(fx / (c.S * (25.0f + 120.0f * t)), fy / (c.S * (2.0f + 12.0f * t)), seed + 30);
            float wave2 = Perlin(fx / (c.S * (9.0f + 40.0f * t)), fy / (c.S * (1.0f + 5.0f * t)), seed + 31);
            // Mirrors the row about the waterline, so with hz at 400 row 450 shows row 350, then
            // shifts it by the waves.
            float ry = 2.0f * hz - fy + amp * (0.6f * wave + 0.4f * wave2) * 2.0f;
            // Keeps displaced rows inside the part above the waterline, so the reflection never
            // samples below it.
            ry = std::clamp(ry, 0.0f, hz - 1.0f);
            RGB refl = above.sample(fx + amp * wave2 * 0.5f, ry);
            // Reflection weakens towards the viewer, from 0.85 at the shore to 0.35 at the bottom,
            // where the water's own colour shows.
            float fres = 0.35f + 0.5f * (1.0f - t);
            RGB water = Mix(c.m.water, refl * 0.88f, fres);
            water = water + (SkyAt(c, fx, c.horizon * 0.3f) - water) * (0.08f * Clamp01(wave));
            float sx = c.m.sunX * float(w);
            // Bell-shaped weight around the sun's column; its width grows from 30 to 190 scaled
            // pixels towards the viewer.
            float path = std::exp(-std::pow((fx - sx) / (c.S * (30.0f + 160.0f * t)), 2.0f));
            float glint = Smooth(0.55f, 0.9f, 0.5f + 0.5f * wave2 + 0.3f * wave) * path;
            water = water + c.m.sun * (1.3f * glint) + RGB{1, 1, 1} * (0.5f * glint * glint);
            // Darker band of shadow from the shore, foam where the water meets it.
            water = water * (1.0f - 0.25f * Smooth(c.S * 30.0f, 0.0f, fy - hz));
            img.at(x, y) = water;
        }
    });
    // Foreground bank: soil, stones and grass rising in front of the water.
    auto bank = [&](float fx) {
        // The top edge of the bank for a column. Ground, grass and flowers all take it from here,
        // so they stay aligned when it changes.
        return float(h) * 0.86f - c.S * (60.0f * Fbm(fx / (c.S * 300.0f), 0.3f, seed + 40, 4) +
                                         120.0f * Smooth(0.55f, 0.0f, fx / float(w)));
    };
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float fx = float(x), fy = float(y), top = bank(fx);
            if (fy < top - 1) continue;
            float depth = Clamp01((fy - top) / (c.S * 200.0f));
            Cell st = Worley(fx / (c.S * 38.0f), fy / (c.S * 24.0f), seed + 41);
            // The cell's hash decides whether it holds a stone, which happens for about one in
            // three, and the distance gives the stone a soft rim.
            float stone = Smooth(0.75f, 0.55f, st.f1) * float((st.id >> 4) % 3 == 0);
            // Compares the cell distance with a sample 3 scaled pixels up and to the left, which
            // acts as a slope and gives the stones relief.
            float shade = Clamp01(0.5f + 1.6f * (Worley((fx - 3 * c.S) / (c.S * 38.0f), (fy - 3 * c.S) / (c.S * 24.0f), seed + 41).f1 - st.f1));
            RGB soil = Mix(Hex(0x3a2e1e), Hex(0x7a6240), 0.5f + 0.5f * Fbm(fx / (c.S * 8), fy / (c.S * 8), seed + 42, 3));
            RGB grass = Mix(Hex(0x2c4416), Hex(0x9aa040), Clamp01(0.45f + 0.5f * Perlin(fx / (c.S * 3), fy / (c.S * 14), seed + 43)));
            grass = Mix(grass, Hex(0xc9b060), 0.25f * Smooth(0.3f, 0.7f, Fbm(fx / (c.S * 90), fy / (c.S * 60), seed + 44, 3)));
            RGB ground = Mix(grass, soil, 0.3f * Smooth(0.2f, 0.8f, Fbm(fx / (c.S * 60), fy / (c.S * 40), seed + 45, 3)));
            RGB rock = Mix(Hex(0x4a4640), Hex(0xb8ad98), shade) * (0.85f + 0.2f * Perlin(fx / (c.S * 2), fy / (c.S * 2), seed + 46));
            RGB col = Mix(ground, rock, stone);
            float patch = 0.75f + 0.35f * (0.5f + 0.5f * Fbm(fx / (c.S * 140.0f), fy / (c.S * 50.0f), seed + 47, 4));
            // The tree's shadow falls forward across the grass.
            float sdx = (fx - float(w) * 0.12f) / (float(w) * 0.38f), sdy = (fy - float(h) * 0.95f) / (float(h) * 0.07f);
            // An ellipse centred 12% across and 95% down, where distance 1 is its rim. The shadow
            // is full inside 0.6, and noise breaks up the edge.
            float shadow = Smooth(1.0f, 0.6f, std::sqrt(sdx * sdx + sdy * sdy) + 0.25f * Fbm(fx / (c.S * 25), fy / (c.S * 25), seed + 48, 3));
            col = col * patch * (1.0f - 0.45f * shadow) * (0.8f + 0.25f * (1.0f - depth)) * Mix(RGB{1, 1, 1}, c.m.sun, 0.2f);
            img.at(x, y) = Mix(img.at(x, y), col, Clamp01(fy - top + 1));
        }
    });
    // Grass blades, reeds and flowers drawn over the bank's edge.
    QImage fg(w, h, QImage::Format_ARGB32_Premultiplied);
    fg.fill(Qt::transparent);
    std::vector<QPointF> clusters;
    std::vector<float> radii;
    {
        QPainter p(&fg);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The count grows with the width only, as the blades themselves also get larger: 9000 at
        // 960 wide, 18000 at 1920.
        for (int i = 0; i < int(9000 * c.S); ++i) {
            float fx = float(rng.Range(0, w));
            float top = bank(fx);
            // The power gathers blades near the bank's edge: a draw of 0.5 lands at 0.35 of the
            // range. Some take root just below the picture so their tips still fill the bottom
            // rows.
            float fy = top + float(std::pow(rng.Uniform(), 1.5) * (float(h) - top + 20 * c.S));
            float near = Clamp01((fy - top) / (float(h) - top));
            // Perspective again: blades are 6 to 18 scaled pixels long at the bank's edge and 22
            // to 66 at the bottom.
            float len = c.S * float(rng.Range(10, 30) * (0.6 + 1.6 * near));
            float lean = float(rng.Range(-0.5, 0.5)) + 0.2f;
            QPainterPath b;
            b.moveTo(fx, fy);
            b.quadTo(fx + lean * len * 0.3f, fy - len * 0.6f, fx + lean * len, fy - len);
            float g = float(rng.Range(0.2, 1.0));
            QColor col = QColor::fromRgbF(Clamp01(0.18f + 0.45f * g), Clamp01(0.26f + 0.42f * g), Clamp01(0.08f + 0.14f * g));
            p.setPen(QPen(col, c.S * (0.8 + 1.4 * near), Qt::SolidLine, Qt::RoundCap));
            p.drawPath(b);
        }
        const QColor flowers[4] = {QColor(250, 220, 70), QColor(245, 245, 235), QColor(170, 110, 200), QColor(230, 90, 60)};
        for (int i = 0; i < int(700 * c.S); ++i) {
            float fx = float(rng.Range(0, w));
            float top = bank(fx);
            float fy = top + float(rng.Uniform() * (float(h) - top));
            float near = Clamp01((fy - top) / (float(h) - top));
            float r = c.S * float(1.2 + 3.5 * near) * float(rng.Range(0.7, 1.3));
            // Flowers grow in drifts, not evenly.
            if (Fbm(fx / (c.S * 120.0f), fy / (c.S * 50.0f), seed + 49, 3) < 0.05f) continue;
            // Drawn only for flowers that pass the drift test, so changing that threshold also
            // changes the random sequence the tree receives.
            QColor fc = flowers[rng.Int(4)];
            p.setPen(Qt::NoPen);
            p.setBrush(fc.darker(130));
            p.drawEllipse(QPointF(fx + r * 0.3, fy + r * 0.3), r, r);
            p.setBrush(fc);
            p.drawEllipse(QPointF(fx, fy), r, r);
        }
        // An image takes one active painter at a time, so this one must end before PaintTree opens
        // its own.
        p.end();
        PaintTree(fg, c, rng, clusters, radii);
    }
    ForRows(h, [&](int y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(fg.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int a = qAlpha(row[x]);
            if (!a) continue;
            float al = a / 255.0f;
            RGB v{qRed(row[x]) / 255.0f / al, qGreen(row[x]) / 255.0f / al, qBlue(row[x]) / 255.0f / al};
            // The noise is stretched vertically to suggest bark, but it applies to everything in
            // this layer, grass and flowers included.
            float bark = 0.85f + 0.3f * Perlin(float(x) * 0.35f, float(y) * 0.04f, seed + 50);
            img.at(x, y) = Mix(img.at(x, y), v * bark, al);
        }
    });
    // Foliage of the tree: clusters of leaves lit from the sun's side, with sky showing through.
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float fx = float(x), fy = float(y);
            float dens = 0.0f, lx = 0, ly = 0;
            // Finds the cluster in which the pixel lies deepest, with dens 1 at its centre and 0
            // at its rim. Clusters are not summed, so overlaps keep their separate rounded shapes.
            for (size_t i = 0; i < clusters.size(); ++i) {
                float dx = fx - float(clusters[i].x()), dy = fy - float(clusters[i].y());
                float r = radii[i];
                // A cheap box test that spares most clusters the square root, as this loop runs
                // over the full list for each pixel.
                if (std::fabs(dx) > r || std::fabs(dy) > r) continue;
                float d = 1.0f - std::sqrt(dx * dx + dy * dy) / r;
                if (d > dens) {
                    // The offset within the winning cluster, in -1..1, later stands in for a
                    // surface direction when the leaves are lit.
                    dens = d;
                    lx = dx / r;
                    ly = dy / r;
                }
            }
            if (dens <= 0) continue;
            Cell leaf = Worley(fx / (c.S * 3.2f), fy / (c.S * 2.6f), seed + 60);
            Cell tiny = Worley(fx / (c.S * 1.6f), fy / (c.S * 1.3f), seed + 63);
            float holes = Fbm(fx / (c.S * 18.0f), fy / (c.S * 18.0f), seed + 61, 5);
            // The narrow threshold gives crisp leaf edges. With the two cell terms at zero, depth
            // 0.4 and noise 0.2 sum to 0.52, which is half covered.
            float m = Smooth(0.5f, 0.54f, dens + 0.6f * holes + 0.15f * (1.0f - leaf.f1) + 0.12f * (0.5f - tiny.f1));
            if (m <= 0) continue;
            float facet = float(leaf.id & 255) / 255.0f;
            float big = Fbm(fx / (c.S * 60.0f), fy / (c.S * 60.0f), seed + 62, 3);
            // Light comes from the upper right, hence the minus on ly, which grows downwards. Deep
            // parts of a cluster are darkened.
            float lit = Clamp01(0.3f + 0.55f * (lx * 0.6f - ly * 0.8f) + 0.3f * facet - 0.35f * leaf.f1 + 0.5f * big -
                                0.25f * dens);
            RGB col = Mix(Hex(0x0d1b0b), Mix(Hex(0x56722a), Hex(0xa2ae44), facet), lit);
            col = col * (0.78f + 0.32f * Smooth(0.8f, 0.2f, dens));  // deeper inside the crown
            // Leaves at the sunward edge let the light through.
            float through = Smooth(0.2f, 0.8f, lx - ly * 0.5f) * Smooth(0.35f, 0.05f, dens);
            col = Mix(col, Hex(0xb8c24a), 0.45f * through);
            col = col + c.m.sun * (0.3f * Smooth(0.7f, 1.0f, lit));
            img.at(x, y) = Mix(img.at(x, y), col, m);
        }
    });
    // Lens: glow around bright parts, vignetting and fine grain.
    FImage glow(w / 4, h / 4);
    for (int y = 0; y < glow.h; ++y)
        for (int x = 0; x < glow.w; ++x) {
            // Takes one pixel from the middle of each 4 by 4 block. The glow size is rounded down,
            // so these coordinates stay inside the picture.
            RGB s = img.at(x * 4 + 2, y * 4 + 2);
            float l = Luma(s);
            // Only brightness above 0.7 contributes, so midtones do not cast a glow.
            glow.at(x, y) = s * Smooth(0.7f, 1.0f, l);
        }
    // At quarter size this radius corresponds to 24 scaled pixels in the full picture.
    BlurInPlace(glow, 6.0f * c.S);
    ForRows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            RGB v = img.at(x, y) + glow.sample(float(x) / 4.0f, float(y) / 4.0f) * 0.35f;
            // Both run from -1 to 1, so the vignette takes 11% at the middle of an edge and 22% in
            // a corner.
            float dx = (float(x) / w - 0.5f) * 2.0f, dy = (float(y) / h - 0.5f) * 2.0f;
            v = v * (1.0f - 0.22f * (dx * dx + dy * dy) * 0.5f);
            // Gentle filmic shoulder so the brightest sky does not clip hard.
            v = {1.0f - std::exp(-v.r * 1.25f), 1.0f - std::exp(-v.g * 1.25f), 1.0f - std::exp(-v.b * 1.25f)};
            // Restores brightness lost to the curve: an input of 1 ends near 0.84, and white is
            // reached at about 1.5.
            v = v * 1.18f;
            // Added after the tone curve so its strength is the same in dark and bright areas, and
            // equal in all three channels so it changes brightness, not hue.
            float grain = 0.018f * (HashF(x, y, seed + 70) - 0.5f) + 0.01f * Perlin(float(x) * 0.7f, float(y) * 0.7f, seed + 71);
            img.at(x, y) = v + RGB{grain, grain, grain};
        }
    });
    return ToQImage(img);
}

// Setting the lowest bit makes the seed odd, which selects the second mood. Seeds 4 and 5
// therefore give the same picture.
QImage MakePaletteScene(int w, int h, uint32_t seed) { return MakeLandscape(w, h, seed | 1u); }

}  // namespace ag
