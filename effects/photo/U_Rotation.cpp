/*
 * Turns pictures by quarter turns or free angles and estimates the tilt of a photograph. Free
 * rotation takes its canvas from RotatedSize and resamples through one transform about both
 * centres. The estimate works on a smoothed grey copy: edge pixels of like direction grow into
 * regions, long slim regions become near-vertical or near-horizontal segments, and FitSkewLine
 * condenses each group into an angle and a spread. Those two results are then merged, or one of
 * them is chosen.
 */
#include "effects/photo/U_Rotation.h"
#include "core/U_ImageHelpers.h"
#include "core/U_ParallelFor.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

gfx::ImagePtr RotateImage90(const gfx::ImagePtr& image, bool clockwise) {
    if (!image) return nullptr;
    const int W = image->width(), H = image->height();
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(H, W);
    if (!out) return nullptr;
    uint8_t* dst = out->pixels();
    const size_t rb = out->rowBytes();
    // Each source row fills its own destination column, so parallel rows never write the same
    // pixel. In a 4 x 3 picture, pixel (0, 0) goes to (2, 0) clockwise and to (0, 3) the other
    // way.
    ParallelFor(0, H, [&](int y) {
        const uint32_t* s = reinterpret_cast<const uint32_t*>(image->row(y));
        for (int x = 0; x < W; ++x) {
            const int nx = clockwise ? H - 1 - y : y;
            const int ny = clockwise ? x : W - 1 - x;
            std::memcpy(dst + size_t(ny) * rb + size_t(nx) * 4, &s[x], 4);
        }
    });
    return out->snapshot();
}

void RotatedSize(int w, int h, float angleDeg, bool crop, int& newW, int& newH) {
    const float rad = float(double(angleDeg) * 0.017453292519943295);
    double c = std::fabs(std::cos(rad)), s = std::fabs(std::sin(rad));
    // At 90 degrees the float cosine is about 4e-8 instead of 0; without this, ceil would turn a
    // 100 x 50 picture into a side of 51 instead of 50.
    if (c < 1e-6) c = 0;
    if (s < 1e-6) s = 0;
    if (!crop) {
        newW = std::max(1, int(std::ceil(w * c + h * s)));
        newH = std::max(1, int(std::ceil(w * s + h * c)));
        return;
    }
    const double shortSide = std::min(w, h), longSide = std::max(w, h);
    double nw, nh;
    // Here the short side alone limits the rectangle: 400 x 100 at 45 degrees gives 70 x 70. The
    // test on s - c sends angles next to 45 degrees this way despite rounding, because k below
    // would be close to 0.
    if (2 * s * c * longSide >= shortSide || std::fabs(s - c) < 1e-6) {
        const double half = shortSide * 0.5;
        if (w < h) {
            nw = half / std::max(c, 1e-6);
            nh = half / std::max(s, 1e-6);
        } else {
            nw = half / std::max(s, 1e-6);
            nh = half / std::max(c, 1e-6);
        }
    } else {
        // Otherwise the rectangle touches all four sides, so w = nw * c + nh * s and h = nw * s +
        // nh * c are solved for nw and nh. For 400 x 300 at 10 degrees this gives 363 x 240.
        const double k = c * c - s * s;
        nw = (w * c - h * s) / k;
        nh = (h * c - w * s) / k;
    }
    // Limited to the bounding box, which also keeps near-degenerate angles in int range.
    const double capW = std::ceil(w * c + h * s), capH = std::ceil(w * s + h * c);
    newW = std::max(1, int(std::min(std::floor(std::fabs(nw)), capW)));
    newH = std::max(1, int(std::min(std::floor(std::fabs(nh)), capH)));
}

gfx::ImagePtr RotateImage(const gfx::ImagePtr& image, float angleDeg, bool fast, bool crop) {
    // The negated comparison also catches a NaN angle, which a plain "less than" would let
    // through.
    if (!image || !(std::fabs(angleDeg) >= 0.001f)) return image;
    int nw, nh;
    RotatedSize(image->width(), image->height(), angleDeg, crop, nw, nh);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(nw, nh);
    if (!out) return image;
    QTransform t;
    // QTransform applies the last call first: a point moves from the old centre to the origin,
    // turns, then moves to the new centre. Halving as doubles keeps the half pixel of odd sizes.
    t.translate(nw / 2.0, nh / 2.0);
    t.rotate(angleDeg);
    t.translate(-image->width() / 2.0, -image->height() / 2.0);
    gfx::ResampleAffine(*image, t, QRect(0, 0, nw, nh), out->pixels(), out->rowBytes(),
                        fast ? gfx::SamplingOptions::Low() : gfx::SamplingOptions::Mitchell());
    return out->snapshot();
}

// Starts from the weighted mean, then refits a line up to 12 times, each time giving less weight
// to segments far from the previous line. The slope lets the tilt change across the picture, as
// converging lines do, so that angle is the value at the centre and not a plain average.
bool FitSkewLine(const TSeg* segs, int count, float& angle, float& totalWeight, float& sigma) {
    angle = 0;
    totalWeight = 0;
    sigma = 5;
    if (count <= 0) return false;
    double W = 0, wd = 0;
    for (int i = 0; i < count; ++i) {
        W += segs[i].Weight;
        wd += double(segs[i].Weight) * segs[i].Dev;
    }
    if (W <= 0) return false;
    angle = float(wd / W);
    totalWeight = float(W);
    // Sigma stays at 5 here, above the limit of 3 in DetectSkewAngle, so a single segment never
    // decides the tilt there.
    if (count == 1) return true;
    double c = angle, k = 0;
    std::vector<double> rho(count, 0.0);
    double sumRho = 0;
    for (int round = 0; round < 12; ++round) {
        double s2 = 0;
        for (int i = 0; i < count; ++i) {
            const double r = segs[i].Dev - (c + k * segs[i].Pos);
            s2 += segs[i].Weight * r * r;
        }
        const double sd = std::sqrt(s2 / W);
        sumRho = 0;
        for (int i = 0; i < count; ++i) {
            const double r = segs[i].Dev - (c + k * segs[i].Pos);
            // A residual of 3 standard deviations gives z = 2 and keeps a fifth of its weight. The
            // small term avoids 0 / 0 when every segment lies on the line.
            const double z = r / ((sd + 1e-6) * 1.5);
            rho[i] = segs[i].Weight / (1 + z * z);
            sumRho += rho[i];
        }
        if (sumRho <= 0) break;
        double mp = 0, md = 0;
        for (int i = 0; i < count; ++i) {
            mp += rho[i] * segs[i].Pos;
            md += rho[i] * segs[i].Dev;
        }
        mp /= sumRho;
        md /= sumRho;
        double num = 0, den = 0;
        for (int i = 0; i < count; ++i) {
            num += rho[i] * (segs[i].Pos - mp) * (segs[i].Dev - md);
            den += rho[i] * (segs[i].Pos - mp) * (segs[i].Pos - mp);
        }
        // Segments that share one position cannot define a slope, so it becomes 0 and c the
        // weighted mean. The limit is in degrees per pixel, 14 degrees at 400 pixels from the
        // centre.
        k = den < 1e-9 ? 0 : std::clamp(num / den, -0.035, 0.035);
        c = md - k * mp;
    }
    angle = float(c);
    if (sumRho > 0) {
        double s = 0;
        for (int i = 0; i < count; ++i) {
            const double r = segs[i].Dev - (c + k * segs[i].Pos);
            s += rho[i] * r * r;
        }
        // The added 0.25 keeps sigma above 0 even for a perfect fit; DetectSkewAngle divides by
        // its square.
        sigma = float(std::sqrt(s / sumRho) + 0.25);
    }
    return true;
}

namespace {

constexpr float kDeg = 57.29577951308232f;

// Smoothed grey plane of the working picture.
std::vector<float> GreyPlane(const gfx::Image& img) {
    const int W = img.width(), H = img.height();
    std::vector<float> g(size_t(W) * H), t(g.size());
    for (int y = 0; y < H; ++y) {
        const uint8_t* p = img.row(y);
        for (int x = 0; x < W; ++x, p += 4) g[size_t(y) * W + x] = 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
    }
    // Smooths with weights 1-2-1 along the rows into t, then down the columns back into g, so that
    // neither pass reads values it has already changed. The middle of 10, 20, 10 becomes 15. Edge
    // samples lack a neighbour and are copied.
    for (int y = 0; y < H; ++y) {
        const float* s = &g[size_t(y) * W];
        float* d = &t[size_t(y) * W];
        d[0] = s[0];
        d[W - 1] = s[W - 1];
        for (int x = 1; x < W - 1; ++x) d[x] = (s[x - 1] + 2 * s[x] + s[x + 1]) / 4;
    }
    for (int x = 0; x < W; ++x) {
        g[x] = t[x];
        g[size_t(H - 1) * W + x] = t[size_t(H - 1) * W + x];
    }
    for (int y = 1; y < H - 1; ++y)
        for (int x = 0; x < W; ++x)
            g[size_t(y) * W + x] = (t[size_t(y - 1) * W + x] + 2 * t[size_t(y) * W + x] + t[size_t(y + 1) * W + x]) / 4;
    return g;
}

}  // namespace

float DetectSkewAngle(const gfx::ImagePtr& image) {
    if (!image) return 0;
    gfx::ImagePtr work = image;
    const int maxSide = std::max(image->width(), image->height());
    // Uniform scaling leaves angles as they are and bounds the work: 6000 x 4000 becomes 1700 x
    // 1133. The pixel limits further down refer to this reduced copy.
    if (maxSide > 1700) {
        const double f = 1700.0 / maxSide;
        work = ResizeImage(image, std::max(2, platform::RoundI(image->width() * f)),
                           std::max(2, platform::RoundI(image->height() * f)));
        if (!work) return 0;
    }
    const int W = work->width(), H = work->height();
    if (W < 32 || H < 32) return 0;
    const size_t N = size_t(W) * H;
    const std::vector<float> p = GreyPlane(*work);
    auto at = [&](int x, int y) { return p[size_t(y) * W + x]; };

    // Border pixels keep magnitude 0, so they never become seeds or join a region.
    std::vector<float> mag(N, 0.f), ori(N, 0.f);
    double sum = 0;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                             (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const size_t i = size_t(y) * W + x;
            mag[i] = std::sqrt(gx * gx + gy * gy);
            if (mag[i] > 0) {
                // This is the direction along the edge, at right angles to the gradient: 90 for a
                // vertical edge. Folding into 0..180 makes dark-to-light and light-to-dark edges
                // agree.
                float th = std::atan2(gx, -gy) * kDeg;
                th -= 180.f * std::floor(th / 180.f);
                ori[i] = th;
            }
            sum += mag[i];
        }
    if (sum <= 0) return 0;
    // Twice the mean gradient, but at least 20, so that faint noise in a flat picture gives no
    // seeds. A mean of 15 gives 30 for seeds and 12 for pixels that may join a region.
    const float T = float(std::max(20.0, 2 * sum / double(N)));
    std::vector<uint8_t> used(N);
    std::vector<uint32_t> seeds;
    for (size_t i = 0; i < N; ++i) {
        // Weak pixels are marked as used from the start, so one test while growing covers both
        // weak and taken ones.
        used[i] = mag[i] < 0.4f * T;
        if (mag[i] >= T) seeds.push_back(uint32_t(i));
    }
    if (seeds.empty()) return 0;
    // The strongest edges go first, so a region takes its initial direction from a clear pixel.
    std::sort(seeds.begin(), seeds.end(), [&](uint32_t a, uint32_t b) { return mag[a] > mag[b]; });

    std::vector<TSeg> vert, horiz;
    vert.reserve(256);
    horiz.reserve(256);
    std::vector<uint32_t> region;
    const float minLen = 0.02f * float(std::max(W, H));
    for (uint32_t seed : seeds) {
        if (used[seed]) continue;
        used[seed] = 1;
        region.clear();
        region.push_back(seed);
        // Directions repeat after 180 degrees, so doubled angles are summed: 179 and 1 average to
        // 0, not 90.
        float C = std::cos(2 * ori[seed] / kDeg), S = std::sin(2 * ori[seed] / kDeg);
        // The region is also the queue and grows inside this loop, so it is walked by index; a
        // reference or iterator into it could dangle after push_back. The mean direction is
        // renewed for each pixel taken from it.
        for (size_t r = 0; r < region.size(); ++r) {
            const int x = int(region[r] % W), y = int(region[r] / W);
            const float thr = std::atan2(S, C) * kDeg / 2;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 1 || ny < 1 || nx > W - 2 || ny > H - 2) continue;
                    const size_t ni = size_t(ny) * W + nx;
                    if (used[ni]) continue;
                    const float u = ori[ni] - thr + 90.f;
                    // Folds the difference into -90..90 before comparing: 178 against a mean of 2
                    // counts as -4 and is accepted.
                    if (std::fabs(u - 180.f * std::floor(u / 180.f) - 90.f) >= 22.5f) continue;
                    used[ni] = 1;
                    region.push_back(uint32_t(ni));
                    C += std::cos(2 * ori[ni] / kDeg);
                    S += std::sin(2 * ori[ni] / kDeg);
                }
        }
        if (region.size() < 8) continue;

        double sm = 0, cx = 0, cy = 0;
        for (uint32_t i : region) {
            const double m = mag[i];
            sm += m;
            cx += m * double(i % W);
            cy += m * double(i / W);
        }
        cx /= sm;
        cy /= sm;
        double sxx = 0, syy = 0, sxy = 0;
        for (uint32_t i : region) {
            const double m = mag[i], dx = double(i % W) - cx, dy = double(i / W) - cy;
            sxx += m * dx * dx;
            syy += m * dy * dy;
            sxy += m * dx * dy;
        }
        sxx /= sm;
        syy /= sm;
        sxy /= sm;
        // The larger eigenvalue of the gradient-weighted covariance; its eigenvector is the
        // region's long axis. Rounding could push the root's argument slightly below 0, hence the
        // max.
        const double lambda = (sxx + syy) / 2 + std::sqrt(std::max(0.0, (sxx + syy) * (sxx + syy) / 4 - (sxx * syy - sxy * sxy)));
        double ex, ey;
        // Without covariance the general formula can yield a zero vector, so the axis with the
        // larger spread is taken directly.
        if (std::fabs(sxy) > 1e-9) ex = lambda - syy, ey = sxy;
        else if (sxx >= syy) ex = 1, ey = 0;
        else ex = 0, ey = 1;
        const double en = std::sqrt(ex * ex + ey * ey);
        if (en < 1e-9) continue;
        ex /= en;
        ey /= en;
        // Projects the pixels on the long axis and across it to measure the length and width of
        // the region.
        double lmin = 1e300, lmax = -1e300, wmin = 1e300, wmax = -1e300;
        for (uint32_t i : region) {
            const double dx = double(i % W) - cx, dy = double(i / W) - cy;
            const double l = dx * ex + dy * ey, w = -dx * ey + dy * ex;
            lmin = std::min(lmin, l);
            lmax = std::max(lmax, l);
            wmin = std::min(wmin, w);
            wmax = std::max(wmax, w);
        }
        const double len = lmax - lmin, wid = wmax - wmin;
        // Keeps only long, slim regions: at 1700 pixels the length must reach 34, and a length of
        // 100 allows a width of 25.
        if (len < minLen || wid > std::max(3.0, len / 4)) continue;
        double a = std::atan2(ey, ex) * double(kDeg);
        a -= 180 * std::floor(a / 180);
        // 93 degrees becomes a vertical segment with deviation +3, 177 a horizontal one with -3;
        // anything more than 15 degrees off both axes is dropped. The position is measured across
        // the lines: x for vertical ones, y for horizontal ones.
        if (std::fabs(a - 90) <= 15) {
            vert.push_back({float(a - 90), float(cx - W / 2.0), float(len)});
        } else {
            const double d = a <= 90 ? a : a - 180;
            if (std::fabs(d) <= 15) horiz.push_back({float(d), float(cy - H / 2.0), float(len)});
        }
    }

    const float need = 0.8f * float(std::max(W, H));
    float va = 0, vw = 0, vs = 5, ha = 0, hw = 0, hs = 5;
    // A group counts only when its lengths add up to 0.8 of the longer side and its spread is at
    // most 3 degrees. The fit has to come first, as it fills the values tested after it.
    const bool vOk = FitSkewLine(vert.data(), int(vert.size()), va, vw, vs) && vw >= need && vs <= 3;
    const bool hOk = FitSkewLine(horiz.data(), int(horiz.size()), ha, hw, hs) && hw >= need && hs <= 3;
    if (vOk && hOk) {
        if (std::fabs(va - ha) <= 1) {
            // Groups within 1 degree are averaged by length over squared spread: at equal length,
            // spreads of 0.5 and 1 weigh 4 to 1.
            const double wv = vw / (vs * vs), wh = hw / (hs * hs);
            return float((va * wv + ha * wh) / (wv + wh));
        }
        // When the groups disagree, the vertical one wins if it has at least three segments and a
        // fifth of the horizontal length; otherwise the horizontal one does.
        return (vert.size() >= 3 && vw >= 0.2f * hw) ? va : ha;
    }
    if (vOk) return va;
    if (hOk) return ha;
    return 0;
}
