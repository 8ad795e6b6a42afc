/*
 * Draws the Truchet motifs and measures them: how much ink a tile lays down, where it lies, and
 * which quarter turn best fits a cell. Drawing goes from DrawTruchetTile, which clips, lays the
 * background and turns the canvas, to DrawTruchetMotif, which splits tapered lines into passes,
 * and on to DrawGeometry, which draws one pass of one kind. Coverage and maps come from rendering
 * a black tile on white and averaging its pixels, so they follow changes to the geometry. The hash
 * functions keep no state, so a cell's random turn depends on seed, position and jitter alone.
 */
#include "effects/stylize/U_TruchetDraw.h"
#include "gfx/Paint.h"
#include "gfx/Path.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>

using gfx::Canvas;
using gfx::Color;
using gfx::Paint;
using gfx::Path;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Control-point distance, as a share of the radius, at which one cubic closely follows a quarter
// circle.
constexpr double kCircleK = 0.5522847498;

// Replaces the alpha of c and does not multiply it; 0.5 becomes 128.
Color WithAlpha(Color c, double a) {
    const int al = std::clamp(platform::RoundI(a * 255.0), 0, 255);
    return (c & 0x00FFFFFFu) | (Color(al) << 24);
}

Paint StrokePaint(Color c, double width) {
    Paint p(c);
    p.antiAlias = true;
    p.style = gfx::PaintStyle::Stroke;
    // Widths of 1 or less are passed on as 0, so callers that want no line must skip the draw
    // themselves.
    p.strokeWidth = width > 1 ? float(width) : 0.0f;
    p.cap = gfx::Cap::Butt;
    return p;
}

Paint FillPaint(Color c) {
    Paint p(c);
    p.antiAlias = true;
    return p;
}

// The path, then its reflection through the tile's centre.
void DrawPair(Canvas& cv, float S, const Path& path, const Paint& paint) {
    cv.drawPath(path, paint);
    cv.save();
    // Moving to (S, S) and turning by 180 degrees sends (x, y) to (S - x, S - y).
    cv.translate(S, S);
    cv.rotate(180);
    cv.drawPath(path, paint);
    cv.restore();
}

// Expects the path to stand at (r, 0) and leads it to (0, r). With k 0 the control points sit on
// the ends and the curve is a straight chord; a larger k bulges it away from the corner.
void QuarterCurve(Path& p, double r, double k) { p.cubicTo(r, k, k, r, 0, r); }

void AddCircle(Path& p, double x, double y, double r) {
    const double k = kCircleK * r;
    p.moveTo(x + r, y);
    p.cubicTo(x + r, y + k, x + k, y + r, x, y + r);
    p.cubicTo(x - k, y + r, x - r, y + k, x - r, y);
    p.cubicTo(x - r, y - k, x - k, y - r, x, y - r);
    p.cubicTo(x + k, y - r, x + r, y - k, x + r, y);
    p.close();
}

// Measures of one pass in pixels: W is the line width in the middle of the tile, E the width at
// its edges, and P the number of passes that step from one to the other.
struct TMotifPass {
    float S;
    int B, P;
    double W, E, K;
    int pass;
    double w;  // this pass's line width
    Paint L, F;
};

void DrawGeometry(Canvas& cv, const TTruchetTileSet& t, const TMotifPass& m, Color ink, Color background) {
    using K = TTruchetKind;
    const float S = m.S;
    const double c = S / 2.0, Kv = m.K;
    const int B = m.B;
    // Passes overlap in the middle of the tile, so translucent fills are drawn in the first one
    // only; repeated, they would grow darker there.
    const bool first = m.pass == 0;
    switch (t.Kind) {
        case K::tkTriangle: {
            // Slides the knee along the tile's diagonal from 0.12 S to 0.88 S; curvature 0.5 puts
            // it at S / 2, where the edge is straight.
            const double tt = 2 * Kv - 1, a = S * (0.38 * tt + 0.5);
            if (first) {
                Path poly;
                // Starts half a pixel outside the tile to fill the widened clip of DrawTruchetTile
                // as well.
                poly.moveTo(-0.5, -0.5).lineTo(S, -0.5).lineTo(a, a).lineTo(-0.5, S).close();
                cv.drawPath(poly, FillPaint(WithAlpha(ink, std::max(double(t.Fill), 0.02))));
            }
            if (t.Weight > 0) {
                Path line;
                line.moveTo(S, 0).lineTo(a, a).lineTo(0, S);
                cv.drawPath(line, m.L);
            }
            break;
        }
        case K::tkDiagonal:
            for (int i = 0; i < B; ++i) {
                // The line is x + y = 2d, drawn well past the tile so that the clip cuts its ends;
                // one band gives d = S / 2, the tile's own diagonal.
                const double d = S * (i + 0.5) / B;
                Path line;
                line.moveTo(d - S, d + S).lineTo(d + S, d - S);
                cv.drawPath(line, m.L);
            }
            break;
        case K::tkArc:
        case K::tkMultiArc:
        case K::tkWave:
            for (int i = 0; i < B; ++i) {
                // Band centres lie symmetrically on a side, at S / 4 and 3S / 4 for two bands, so
                // the ends meet those of the neighbouring tiles whatever their turns.
                const double r = S * (i + 0.5) / B, k = 1.2 * Kv * r;
                if (first && t.Fill > 0) {
                    Path disc;
                    disc.moveTo(0, 0).lineTo(r, 0);
                    QuarterCurve(disc, r, k);
                    disc.close();
                    DrawPair(cv, S, disc, m.F);
                }
                Path arc;
                arc.moveTo(r, 0);
                QuarterCurve(arc, r, k);
                DrawPair(cv, S, arc, m.L);
            }
            break;
        case K::tkPetal:
            for (int i = 0; i < B; ++i) {
                const double r = S * (i + 1.0) / B, k = 1.2 * Kv * r;
                Path petal;
                petal.moveTo(r, 0);
                QuarterCurve(petal, r, k);
                // Returns on a flatter curve, with 0.3 of the bulge, so the closed shape is the
                // sliver between the two.
                petal.cubicTo(0.3 * k, r, r, 0.3 * k, r, 0);
                petal.close();
                if (first) DrawPair(cv, S, petal, m.F);
                if (t.Weight > 0) DrawPair(cv, S, petal, m.L);
            }
            break;
        case K::tkStep: {
            const double h = c / B;
            Path p;
            p.moveTo(c, 0);
            for (int i = 0; i < B; ++i) {
                // Each round goes down by h and then left by h, so B rounds end exactly at (0, c),
                // the middle of the left side.
                p.lineTo(c - i * h, (i + 1) * h);
                p.lineTo(c - (i + 1) * h, (i + 1) * h);
            }
            DrawPair(cv, S, p, m.L);
            break;
        }
        case K::tkSaw: {
            const double a = Kv * S * 0.247487373;
            Path p;
            p.moveTo(c, 0);
            for (int j = 1; j <= 2 * B; ++j) {
                const double u = double(j) / (2 * B);
                double x = c * (1 - u), y = c * u;
                // Odd points leave the straight course to alternate sides, j 1 by +a and j 3 by
                // -a; even points stay on it, which keeps the end at (0, c).
                if (j % 2 == 1) {
                    const double d = (j / 2) % 2 == 0 ? a : -a;
                    x += d;
                    y += d;
                }
                p.lineTo(x, y);
            }
            DrawPair(cv, S, p, m.L);
            break;
        }
        case K::tkChevron:
            for (int i = 0; i < B; ++i) {
                // The knee mm is the halfway point of the cubic that QuarterCurve would draw with
                // the same r and k, so chevrons bend where the arcs do.
                const double r = S * (i + 0.5) / B, k = 1.2 * Kv * r, mm = (4 * r + 3 * k) / 8;
                if (first && t.Fill > 0) {
                    Path kite;
                    kite.moveTo(0, 0).lineTo(r, 0).lineTo(mm, mm).lineTo(0, r).close();
                    DrawPair(cv, S, kite, m.F);
                }
                Path line;
                line.moveTo(r, 0).lineTo(mm, mm).lineTo(0, r);
                DrawPair(cv, S, line, m.L);
            }
            break;
        case K::tkHatch:
            for (int i = 1; i <= B; ++i) {
                const double d = S * double(i) / B;
                Path line;
                line.moveTo(d, 0).lineTo(0, d);
                cv.drawPath(line, m.L);
            }
            break;
        case K::tkWeave: {
            // Vertical lines cross over horizontal ones. Each is first drawn wider in the
            // background colour, leaving a gap of g on both sides: a width of 10 gives g 3 and a
            // gap stroke of 16.
            const double g = std::max(1.0, 0.3 * m.w);
            const Paint G = StrokePaint(background, m.w + 2 * g);
            for (int i = 0; i < B; ++i) {
                const double y = S * (i + 0.5) / B;
                Path line;
                line.moveTo(-1, y).lineTo(S + 1, y);
                cv.drawPath(line, m.L);
            }
            for (int i = 0; i < B; ++i) {
                const double x = S * (i + 0.5) / B;
                Path line;
                line.moveTo(x, -1).lineTo(x, S + 1);
                cv.drawPath(line, G);
                cv.drawPath(line, m.L);
            }
            break;
        }
        case K::tkBeads: {
            // One pass is enough, as each bead's own size carries the taper.
            if (!first) break;
            const double R = c;
            Path p;
            for (int j = 0; j <= B; ++j) {
                const double th = j * (kPi / 2) / B, x = R * std::cos(th), y = R * std::sin(th);
                const double e = std::min({x, y, S - x, S - y});
                // A bead has the edge width at a side and reaches full width 0.3 S inside it; e is
                // the distance to the nearest side.
                const double v = m.P == 1 ? m.W : m.E + (m.W - m.E) * std::clamp(e / (0.3 * S), 0.0, 1.0);
                AddCircle(p, x, y, std::max(1.0, v) / 2);
            }
            DrawPair(cv, S, p, FillPaint(WithAlpha(ink, std::max(double(t.Fill), 0.05))));
            break;
        }
        case K::tkSpiral: {
            // Turns of the spiral, at most 6, with about 28 segments each: two bands at curvature
            // 0.5 give 2 * 1.25 = 2.5 turns and 70 segments.
            const double n = std::min(B * (1.5 * Kv + 0.5), 6.0);
            const int N = std::clamp(platform::RoundI(28 * n), 24, 200);
            Path p;
            p.moveTo(c, 0);
            for (int j = 1; j <= N; ++j) {
                // Starts at the middle of the top side and shrinks to the centre at u = 1, where
                // the reflected arm meets it.
                const double u = double(j) / N, phi = 2 * kPi * n * u - kPi / 2, rho = c * (1 - u);
                p.lineTo(c + rho * std::cos(phi), c + rho * std::sin(phi));
            }
            DrawPair(cv, S, p, m.L);
            break;
        }
        case K::tkDiamond: {
            // Curvature 0.5 gives q 0 and straight sides; above it the sides bulge outward, below
            // it they bend inward.
            const double q = (Kv - 0.5) * 1.54639729944;
            Path p;
            // With nested outlines in one path, even-odd filling leaves every second ring empty.
            p.setFillType(gfx::FillType::EvenOdd);
            for (int i = 1; i <= B; ++i) {
                const double r = c * i / B, h = q * r;
                p.moveTo(c + r, c);
                p.cubicTo(c + r, c - h, c + h, c - r, c, c - r);
                p.cubicTo(c - h, c - r, c - r, c - h, c - r, c);
                p.cubicTo(c - r, c + h, c - h, c + r, c, c + r);
                p.cubicTo(c + h, c + r, c + r, c + h, c + r, c);
                p.close();
            }
            if (first && t.Fill > 0) cv.drawPath(p, m.F);
            cv.drawPath(p, m.L);
            break;
        }
        case K::tkPinwheel: {
            const double b = (Kv - 0.5) * S * 0.9;
            Path p;
            for (int i = 0; i < B; ++i) {
                const double pp = S * (i + 0.5) / B;
                p.moveTo(pp, 0);
                p.cubicTo(pp + 0.5 * b, 0.6 * c, c + b, 0.9 * c, c, c);
                // This is the curve above after a quarter turn about the centre; with the
                // reflection, the motif looks the same in all four orientations.
                p.moveTo(0, S - pp);
                p.cubicTo(0.6 * c, S - pp - 0.5 * b, 0.9 * c, c - b, c, c);
            }
            DrawPair(cv, S, p, m.L);
            break;
        }
        case K::tkScale: {
            const double s = 1.3 * Kv + 0.35;
            // A keeps the arches open, so no line is stroked along the tile's side; Z closes them
            // for filling in alternate rings.
            Path A, Z;
            Z.setFillType(gfx::FillType::EvenOdd);
            for (int i = 1; i <= B; ++i) {
                const double r = c * i / B, k = kCircleK * r;
                for (Path* p : {&A, &Z}) {
                    p->moveTo(c - r, 0);
                    p->cubicTo(c - r, k * s, c - r + k, r * s, c, r * s);
                    p->cubicTo(c + r - k, r * s, c + r, k * s, c + r, 0);
                }
                Z.close();
            }
            if (first && t.Fill > 0) DrawPair(cv, S, Z, m.F);
            DrawPair(cv, S, A, m.L);
            break;
        }
        case K::tkFan: {
            const double b = (Kv - 0.5) * S * 0.8;
            Path p;
            for (int j = 1; j <= B; ++j) {
                const double al = j * (kPi / 2) / (B + 1), ca = std::cos(al), sa = std::sin(al);
                // l is the ray's length up to the far side of the tile. Both control points move
                // sideways by b, so the ray bends while its ends stay put.
                const double l = S / std::max(ca, sa), x = l * ca, y = l * sa;
                p.moveTo(0, 0);
                p.cubicTo(x / 3 - b * y / l, y / 3 + b * x / l, 2 * x / 3 - b * y / l, 2 * y / 3 + b * x / l, x, y);
            }
            DrawPair(cv, S, p, m.L);
            break;
        }
        default: break;
    }
}

// Mean of (255 - luma) / 255 over a block of opaque pixels.
double BlockInk(const uint8_t* px, size_t stride, int x0, int y0, int w, int h) {
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y) {
        const uint8_t* p = px + size_t(y) * stride + size_t(x0) * 4;
        // Bytes lie in blue, green, red, alpha order; white adds 0 and black adds 1.
        for (int x = 0; x < w; ++x, p += 4) sum += (255.0 - (0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0])) / 255.0;
    }
    return sum / (double(w) * h);
}

}  // namespace

uint32_t TruchetCellHash(int32_t Seed, int32_t X, int32_t Y) {
    // Unsigned arithmetic wraps by definition, so large or negative seeds are fine; the + 1 lets
    // row and column 0 contribute too.
    uint32_t h = (uint32_t(Seed) * 73856093u) ^ ((uint32_t(X) + 1u) * 19349663u) ^ ((uint32_t(Y) + 1u) * 83492791u);
    h ^= h >> 13;
    h *= 2654435761u;
    h ^= h >> 16;
    return h;
}

bool TruchetChance(uint32_t Hash, float Probability) {
    const double p = std::clamp(double(Probability), 0.0, 1.0);
    // Works in thousandths: 0.25 accepts the remainders 0 to 249, while 0 accepts none and 1
    // accepts all.
    return int64_t(Hash % 1000u) < platform::Round(p * 1000.0);
}

int TruchetHashOrientation(uint32_t Hash) { return int((Hash >> 8) & 3u); }

int TruchetCellOrientation(int32_t Seed, int32_t X, int32_t Y, float Jitter) {
    const uint32_t h = TruchetCellHash(Seed, X, Y);
    return TruchetChance(h, Jitter) ? TruchetHashOrientation(h) : 0;
}

void DrawTruchetMotif(Canvas& cv, float S, const TTruchetTileSet& Tile, Color Ink, Color Background) {
    if (!(S > 0)) return;
    TMotifPass m;
    m.S = S;
    m.B = std::clamp(Tile.Bands, 1, 8);
    m.W = std::clamp(double(Tile.Weight), 0.0, 1.0) * S;
    m.E = Tile.EdgeWeight > 0 ? std::clamp(double(Tile.EdgeWeight), 0.0, 1.0) * S : 0.0;
    m.K = std::clamp(double(Tile.Curvature), 0.0, 1.0);
    // A taper needs an edge width and at least one pixel of difference; otherwise one pass draws
    // at full width. Weights giving W 20 and E 5 at S 100 take min(15 + 1, 30) = 16 passes, so the
    // width grows by one pixel a pass.
    if (m.E <= 0 || m.W - m.E < 1) m.P = 1;
    else
        m.P = std::clamp(int(std::min(std::ceil(m.W - m.E) + 1, std::ceil(0.3 * S))), 2, 48);
    m.F = FillPaint(WithAlpha(Ink, Tile.Fill));
    for (int p = 0; p < m.P; ++p) {
        double inset = 0;
        if (m.P == 1) m.w = m.W;
        else {
            m.w = m.E + (m.W - m.E) * p / (m.P - 1);
            // Later, wider passes are clipped to a smaller square, so each covers the thinner
            // lines inside it and leaves the rim as drawn before. The inset stays below 0.3 S.
            inset = 0.3 * S * p / m.P;
        }
        m.pass = p;
        m.L = StrokePaint(Ink, m.w);
        cv.save();
        if (inset > 0) cv.clipRect(QRectF(inset, inset, S - 2 * inset, S - 2 * inset), true);
        DrawGeometry(cv, Tile, m, Ink, Background);
        cv.restore();
    }
}

void DrawTruchetTile(Canvas& cv, const QRectF& Rect, const TTruchetTileSet& Tile, int Orientation, Color Ink,
                     Color Background) {
    const double S = std::min(Rect.width(), Rect.height());
    if (!(S > 0)) return;
    // Half a pixel more on each side makes neighbouring tiles overlap, so their antialiased edges
    // leave no seam.
    const QRectF grown = Rect.adjusted(-0.5, -0.5, 0.5, 0.5);
    cv.save();
    cv.clipRect(grown, true);
    if (gfx::ColorA(Background) != 0) cv.drawRect(grown, Paint(Background));
    // Turns about the tile's centre, then moves the origin back to the corner that the motif's
    // coordinates start from.
    cv.translate(Rect.left() + S / 2, Rect.top() + S / 2);
    cv.rotate(90.0 * (Orientation & 3));
    cv.translate(-S / 2, -S / 2);
    DrawTruchetMotif(cv, float(S), Tile, Ink, Background);
    cv.restore();
}

void DrawTruchetPreview(Canvas& cv, const QRectF& Rect, const TTruchetTileSet& Tile, int Cols, int Rows, Color Ink,
                        Color Paper, bool Graded) {
    Cols = std::max(Cols, 1);
    Rows = std::max(Rows, 1);
    // Cells are square, so the tighter direction sets their size and the rest of Rect shows only
    // Paper.
    const double C = std::min(Rect.width() / Cols, Rect.height() / Rows);
    if (!(C > 0)) return;
    cv.save();
    cv.clipRect(Rect, true);
    if (gfx::ColorA(Paper) != 0) cv.drawRect(Rect, Paint(Paper));
    // Strength changes by column alone, so one tile and one ink per column serve all rows.
    std::vector<TTruchetTileSet> tiles(size_t(Cols), Tile);
    std::vector<Color> inks(size_t(Cols), Ink);
    if (Graded)
        for (int j = 0; j < Cols; ++j) {
            // Takes the strength at the column's centre: four columns give 0.125, 0.375, 0.625 and
            // 0.875.
            const float s = float((j + 0.5) / Cols);
            tiles[size_t(j)] = ScaleTruchetTileSet(Tile, s, 1);
            inks[size_t(j)] = BlendTruchetColor(Ink, Paper, s, TruchetTileCoverage(tiles[size_t(j)], platform::RoundI(C)));
        }
    for (int i = 0; i < Rows; ++i)
        for (int j = 0; j < Cols; ++j) {
            const QRectF cell(Rect.left() + j * C, Rect.top() + i * C, C, C);
            const int o = TruchetCellOrientation(Tile.Seed, j, i, Tile.Jitter);
            DrawTruchetTile(cv, cell, tiles[size_t(j)], o, inks[size_t(j)], Paper);
        }
    cv.restore();
}

float TruchetTileCoverage(const TTruchetTileSet& Tile, int Size) {
    // The limits keep the measurement meaningful for tiny tiles and cheap for large ones, so a 150
    // pixel tile is measured at 96.
    const int n = std::clamp(Size, 8, 96);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(n, n);
    // Without a surface the tile counts as fully inked.
    if (!s) return 1.0f;
    s->canvas().clear(gfx::kWhite);
    DrawTruchetTile(s->canvas(), QRectF(0, 0, n, n), Tile, 0, gfx::kBlack, gfx::kWhite);
    s->canvas().flush();
    const uint8_t* px = s->peekPixels();
    if (!px) return 1.0f;
    return float(std::clamp(BlockInk(px, s->rowBytes(), 0, 0, n, n), 0.0, 1.0));
}

Color BlendTruchetColor(Color c, Color Toward, float Strength, float Weight) {
    if (gfx::ColorA(Toward) == 0) Toward = gfx::kWhite;
    const double s = std::clamp(double(Strength), 0.0, 1.0);
    // The blend is at most half way and fades out for strong or thinly inked tiles: strength 0.25
    // with weight 0.1 gives 0.75 * 0.5 * 0.5 = 0.1875, which takes a channel from 0 to 48 toward
    // 255.
    const double f = (1 - s) * 0.5 * std::clamp(double(Weight) / 0.2, 0.0, 1.0);
    auto mix = [&](int a, int b) { return std::clamp(platform::RoundI(a + (b - a) * f), 0, 255); };
    return gfx::ColorARGB(gfx::ColorA(c), mix(gfx::ColorR(c), gfx::ColorR(Toward)), mix(gfx::ColorG(c), gfx::ColorG(Toward)),
                          mix(gfx::ColorB(c), gfx::ColorB(Toward)));
}

void TruchetCoverageMaps(const TTruchetTileSet& Tile, int N, TTruchetMaps& Maps) {
    // Each block is 8 by 8 pixels of the rendering, so the default of 6 blocks a side draws 48
    // pixels.
    const int n = std::max(N, 2), side = 8 * n;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(side, side);
    if (!s) return;
    s->canvas().clear(gfx::kWhite);
    DrawTruchetTile(s->canvas(), QRectF(0, 0, side, side), Tile, 0, gfx::kBlack, gfx::kWhite);
    s->canvas().flush();
    const uint8_t* px = s->peekPixels();
    if (!px) return;
    std::vector<double> v(size_t(n) * n);
    double mean = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) mean += v[size_t(y) * n + x] = BlockInk(px, s->rowBytes(), 8 * x, 8 * y, 8, 8);
    mean /= double(v.size());
    double norm = 0;
    for (double& e : v) {
        e -= mean;
        norm += e * e;
    }
    // Zero mean and unit length make a map's product with a cell's values depend on the pattern
    // alone, not on how dark the tile is.
    norm = std::sqrt(norm);
    // An evenly inked tile has no pattern to match, so Maps is left as it was.
    if (!(norm > 0)) return;
    Maps[0].assign(v.size(), 0);
    for (size_t i = 0; i < v.size(); ++i) Maps[0][i] = float(v[i] / norm);
    // Each map is the one before turned clockwise, its bottom-left block moving to the top-left,
    // so one rendering serves all four.
    for (int k = 0; k < 3; ++k) {
        Maps[size_t(k + 1)].assign(v.size(), 0);
        for (int row = 0; row < n; ++row)
            for (int col = 0; col < n; ++col)
                Maps[size_t(k + 1)][size_t(row) * n + col] = Maps[size_t(k)][size_t(n - 1 - col) * n + row];
    }
}

int BestTruchetOrientation(const TTruchetMaps& Maps, const std::vector<float>& Values, float MinSpread,
                           float MinMargin) {
    const size_t n = Values.size();
    if (n == 0 || Maps[0].size() != n) return -1;
    for (size_t k = 1; k < 4; ++k)
        if (Maps[k].size() != n) return -1;
    float mean = 0;
    for (float v : Values) mean += v;
    mean /= float(n);
    float dev = 0;
    for (float v : Values) dev += (v - mean) * (v - mean);
    const float d = std::sqrt(dev);
    // Compares the standard deviation with MinSpread: values half at 0.4 and half at 0.6 give 0.1,
    // well above a limit of 0.03.
    if (!(d > 0) || d / std::sqrt(float(n)) < MinSpread) return -1;
    float score[4];
    int best = 0;
    for (int k = 0; k < 4; ++k) {
        float s = 0;
        for (size_t j = 0; j < n; ++j) s += Values[j] * Maps[size_t(k)][j];
        score[k] = s;
        if (s > score[best]) best = k;
    }
    const float meanScore = (score[0] + score[1] + score[2] + score[3]) / 4;
    // Dividing by d makes the score a correlation, independent of the cell's contrast. A motif
    // that looks the same in every turn scores alike four times, has no margin, and yields -1.
    if ((score[best] - meanScore) / d < MinMargin) return -1;
    return best;
}
