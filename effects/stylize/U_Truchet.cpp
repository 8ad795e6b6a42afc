/*
 * Covers a picture with a grid of square tiles whose strength, ink and quarter turn come from the
 * pixels under each cell, and blends that layer over the source. The settings are decoded first,
 * then the tile is measured at 33 strengths and as a 6 by 6 darkness map. Groups of tile rows are
 * decided in parallel from a copy of the source, drawn into separate bands and copied back into
 * one work surface. That surface gathers the whole tile layer, and Dest is rebuilt from source and
 * layer before each progress report.
 */
#include "effects/stylize/U_Truchet.h"
#include "core/U_EffectProgress.h"
#include "core/U_EffectSeed.h"
#include "core/U_ParallelFor.h"
#include "core/U_RunContext.h"
#include "effects/stylize/U_StylizePlanes.h"
#include "effects/stylize/U_StylizeRun.h"
#include "effects/stylize/U_TruchetDraw.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct TTruchetSettings {
    int T;          // tile side, pixels
    float k;        // weight scale
    double sigma;   // ink saturation
    double gamma;   // strength contrast
    double kappa;   // darkening limit
    double lambda;  // ink lightness ceiling
    float alpha;    // layer opacity
};

// Turns the parameters into working values; each but P2 is held to 0 to 100. P1 of 50 gives 0.5 *
// 144 + 6 = 78 pixels, and T is never below 6, so the divisions by it need no check.
TTruchetSettings Decode(int P1, int P2, int P3, int P4, int P5) {
    TTruchetSettings s;
    s.T = platform::RoundI(std::clamp(P1 / 100.0, 0.0, 1.0) * 144 + 6);
    s.k = float(P2 / 50.0);
    s.sigma = std::clamp(P3 / 100.0, 0.0, 1.0);
    const double c = std::clamp(P4 / 100.0, 0.0, 1.0);
    // One setting moves three limits together: at 0 gamma is 0.5, kappa 0.1 and lambda 204; at 100
    // they are 2, 0.75 and 76.5.
    s.gamma = 1.5 * c + 0.5;
    s.kappa = 0.65 * c + 0.1;
    s.lambda = (0.8 - 0.5 * c) * 255;
    s.alpha = float(std::clamp(P5 / 100.0, 0.0, 1.0));
    return s;
}

// One tile's drawing decision.
struct TTileJob {
    bool Draw = false;
    TTruchetTileSet Tile;
    int Orientation = 0;
    gfx::Color Ink = gfx::kBlack;
};

// Rebuilds Dest from a cleared canvas each time, so repeated calls do not stack the tile layer on
// itself.
void Present(const gfx::ImagePtr& Source, gfx::Surface& Dest, gfx::Surface& Work, bool HasAlpha, float alpha) {
    gfx::Canvas& cv = Dest.canvas();
    cv.clear(HasAlpha ? gfx::kTransparent : gfx::kWhite);
    cv.drawImage(*Source, 0, 0);
    gfx::Paint p;
    p.setAlphaf(alpha);
    cv.drawImage(*Work.snapshot(), 0, 0, {}, &p);
    cv.flush();
}

}  // namespace

void TruchetTiles(const gfx::ImagePtr& Source, gfx::Surface& Dest, int P1, int P2, int P3, int P4, int P5,
                  bool Preview) {
    if (!Source || Source->width() < 2 || Source->height() < 2) return;
    CheckCancellation();
    const int W = Source->width(), H = Source->height();

    TTruchetTileSet Base = DefaultTruchetTileSets().front();
    const TEffectOptions& opt = RunOptions();
    if (opt.StoredTruchetValid && opt.StoredTruchetTile) Base = *opt.StoredTruchetTile;
    const QPoint anchor = StylizeAnchor(Preview);
    const TTruchetSettings st = Decode(P1, P2, P3, P4, P5);
    const int T = st.T;

    // Cells count from the whole picture's origin. With T 78 and an anchor of 100, col0 is 1 and
    // offX is 78 - 100 = -22, so the first tile starts left of the crop; a width of 200 then needs
    // (200 + 22 + 77) / 78 = 3 columns.
    const int col0 = anchor.x() / T, row0 = anchor.y() / T;
    const int offX = col0 * T - anchor.x(), offY = row0 * T - anchor.y();
    const int Cols = (W - offX + T - 1) / T, Rows = (H - offY + T - 1) / T;
    // Gives at least six samples a side, enough to reach each of the 6 by 6 blocks of a whole
    // tile.
    const int step = std::max(T / 6, 1);

    TTruchetMaps maps;
    TruchetCoverageMaps(ScaleTruchetTileSet(Base, 0.5f, st.k), 6, maps);

    TStylizePlane<uint8_t> src(size_t(W) * H * 4);
    if (!Source->pixels()) return;
    // The picture's own layout (premultiplied blue-green-red-alpha), copied rows in parallel.
    ParallelFor(0, H, [&](int y) { std::memcpy(src.data() + size_t(y) * W * 4, Source->row(y), size_t(W) * 4); });
    bool HasAlpha = false;
    for (size_t i = 3; i < src.size() && !HasAlpha; i += 4) HasAlpha = src[i] < 255;
    CheckCancellation();

    gfx::SurfacePtr work = gfx::Surface::MakeRaster(W, H);
    if (!work) return;
    work->canvas().clear(gfx::kTransparent);
    work->canvas().flush();

    // Tile darkness by strength level; every level is measured up front so that rows can be
    // worked out in parallel (the values are the same as measuring on first use).
    float darkness[33];
    ParallelFor(0, 33, [&](int level) {
        darkness[level] = TruchetTileCoverage(ScaleTruchetTileSet(Base, float(level) / 32.0f, st.k), T);
    });
    const int32_t hashSeed = EffectSeed(0) ^ Base.Seed;

    const int64_t total = int64_t(Cols) * Rows;
    int64_t done = 0;
    uint32_t tick = EffectTick();
    Present(Source, Dest, *work, HasAlpha, st.alpha);
    StylizeProgress(Preview, Dest, 0);

    auto decide = [&](int q, int r, TTileJob& job) {
        const int x0 = q * T + offX, y0 = r * T + offY;
        // Only the sampling window is clipped; x0 and y0 stay as they are, so that blocks of an
        // edge tile keep their place within the tile.
        const int wx0 = std::max(x0, 0), wx1 = std::min(W - 1, x0 + T - 1);
        const int wy0 = std::max(y0, 0), wy1 = std::min(H - 1, y0 + T - 1);
        job.Draw = false;
        if (wx0 > wx1 || wy0 > wy1) return;
        int64_t sr = 0, sg = 0, sb = 0, sa = 0, n = 0;
        float bsum[36] = {};
        int bcnt[36] = {};
        for (int y = wy0; y <= wy1; y += step) {
            const uint8_t* row = src.data() + size_t(y) * W * 4;
            const int by = std::clamp(((y - y0) * 6) / T, 0, 5);
            for (int x = wx0; x <= wx1; x += step) {
                const uint8_t* p = row + size_t(x) * 4;
                sb += p[0];
                sg += p[1];
                sr += p[2];
                sa += p[3];
                ++n;
                const int bx = std::clamp(((x - x0) * 6) / T, 0, 5);
                bsum[by * 6 + bx] += 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
                ++bcnt[by * 6 + bx];
            }
        }
        if (n == 0 || sa / n < 128) return;
        const double mR = double(sr) / n, mG = double(sg) / n, mB = double(sb) / n;
        const double L = (0.299 * mR + 0.587 * mG + 0.114 * mB) / 255;
        // Darker cells get stronger tiles, pivoting on 0.5: L 0.25 with gamma 1.25 gives 0.25 *
        // 1.25 + 0.5 = 0.8125, which is level 26 of 32.
        const double s = std::clamp((1 - L - 0.5) * st.gamma + 0.5, 0.0, 1.0);
        std::vector<float> values(36);
        // Blocks without samples, as in tiles cut by the picture's edge, take the tile's mean
        // darkness and so add no contrast of their own.
        for (int b = 0; b < 36; ++b)
            values[size_t(b)] = bcnt[b] == 0 ? float(1 - L) : 1.0f - bsum[b] / (float(bcnt[b]) * 255.0f);
        const int level = std::clamp(platform::RoundI(s * 32), 0, 32);
        const double D = darkness[level];

        const double g = L * 255;
        double c[3];
        const double m[3] = {mR, mG, mB};
        for (int i = 0; i < 3; ++i) c[i] = std::clamp(g + (m[i] - g) * st.sigma * 1.4, 0.0, 255.0);
        // Ink covering a share f of white paper averages to c when it is 255 - (255 - c) / f.
        // Raising f keeps each channel from falling below c * (1 - kappa). With all channels at
        // 100, kappa 0.425 and D 0.3, f rises to 155 / 197.5 = 0.785 and the ink is 57.5.
        double f = std::max(D, 0.02);
        for (int i = 0; i < 3; ++i) f = std::max(f, (255 - c[i]) / std::max(255 - c[i] * (1 - st.kappa), 1.0));
        double ink[3];
        for (int i = 0; i < 3; ++i) ink[i] = 255 - (255 - c[i]) / f;
        const double light = 0.299 * ink[0] + 0.587 * ink[1] + 0.114 * ink[2];
        // An equal shift keeps the differences between channels, up to the final clamp.
        if (light > st.lambda)
            for (double& v : ink) v += st.lambda - light;
        int out[3];
        for (int i = 0; i < 3; ++i) out[i] = std::clamp(platform::RoundI(ink[i]), 0, 255);
        job.Ink = gfx::ColorARGB(255, unsigned(out[0]), unsigned(out[1]), unsigned(out[2]));
        job.Tile = ScaleTruchetTileSet(Base, float(s), st.k);

        // Whole-picture cell numbers go into the hash, so with the same seed a preview's cells get
        // the same chances as in a full run.
        const uint32_t h = TruchetCellHash(hashSeed, col0 + q, row0 + r);
        int o = 0;
        // Cells that fail the Jitter chance stay at turn 0. A cell too flat or too undecided to
        // match takes its turn from the same hash.
        if (TruchetChance(h, Base.Jitter)) {
            o = BestTruchetOrientation(maps, values, 0.03f, 0.12f);
            if (o < 0) o = TruchetHashOrientation(h);
        }
        job.Orientation = o;
        job.Draw = true;
    };

    // Rows of tiles go in groups. Each group's tiles are decided in parallel, then drawn by
    // horizontal bands of pixels, each band on its own canvas clipped to it and drawing every tile
    // that reaches into it in grid order: every pixel sees the same draws in the same order as on
    // one canvas, so the picture does not depend on the number of workers.
    const int threads = std::max(PoolThreadLimit(), 1);
    const int bandH = std::max(4 * T, 64);
    // Enough rows to give each worker a band: 8 threads at T 78 give 8 * 312 / 78 = 32 rows.
    const int groupRows = std::max(1, (threads * bandH) / T);
    std::vector<TTileJob> jobs;
    TStylizePlane<uint8_t> groupOut;
    const int margin = T + 8;
    const size_t stride = work->rowBytes();
    for (int r0 = 0; r0 < Rows; r0 += groupRows) {
        CheckCancellation();
        const int r1 = std::min(Rows, r0 + groupRows);
        jobs.assign(size_t(r1 - r0) * Cols, TTileJob());
        ParallelFor(0, (r1 - r0) * Cols, [&](int i) { decide(i % Cols, r0 + i / Cols, jobs[size_t(i)]); });

        // Pixel rows the group's tiles reach (each tile is clipped half a pixel beyond its cell).
        const int py0 = std::max(0, r0 * T + offY - 1), py1 = std::min(H, r1 * T + offY + 1);
        const int bands = std::max(1, std::min(threads, (py1 - py0) / 16));
        uint8_t* workPx = work->pixels();  // after a presented snapshot this detaches the surface
        // Bands write here and not into the work surface, because their neighbours still read
        // margin rows from it; the rows go back once all bands have ended.
        groupOut.resize(size_t(py1 - py0) * W * 4);
        ParallelFor(0, bands, [&](int b) {
            const int by0 = py0 + int(int64_t(py1 - py0) * b / bands);
            const int by1 = py0 + int(int64_t(py1 - py0) * (b + 1) / bands);
            if (by1 <= by0) return;
            // The band's own surface reaches a tile and more beyond the band, so that where the
            // painter cuts geometry at the surface's edge lies far from the rows kept.
            const int sy0 = std::max(0, by0 - margin), sy1 = std::min(H, by1 + margin);
            gfx::SurfacePtr band = gfx::Surface::MakeRaster(W, sy1 - sy0);
            if (!band) return;
            // The band starts from what is already drawn, since a group's first tiles overlap the
            // last row of the group before.
            for (int y = sy0; y < sy1; ++y) std::memcpy(band->row(y - sy0), workPx + size_t(y) * stride, size_t(W) * 4);
            gfx::Canvas& cv = band->canvas();
            cv.translate(0, -sy0);
            for (int r = r0; r < r1; ++r) {
                const int y0 = r * T + offY;
                if (y0 + T + 1 <= by0 || y0 - 1 >= by1) continue;
                for (int q = 0; q < Cols; ++q) {
                    const TTileJob& job = jobs[size_t(r - r0) * Cols + q];
                    if (!job.Draw) continue;
                    const int x0 = q * T + offX;
                    DrawTruchetTile(cv, QRectF(x0, y0, T, T), job.Tile, job.Orientation, job.Ink, gfx::kWhite);
                }
            }
            cv.flush();
            for (int y = by0; y < by1; ++y)
                std::memcpy(groupOut.data() + size_t(y - py0) * W * 4, band->row(y - sy0), size_t(W) * 4);
        });
        for (int y = py0; y < py1; ++y) std::memcpy(workPx + size_t(y) * stride, groupOut.data() + size_t(y - py0) * W * 4, size_t(W) * 4);
        done += int64_t(r1 - r0) * Cols;
        const uint32_t now = EffectTick();
        // The last group is left to the Present after the loop. The unsigned difference stays
        // right when the tick counter wraps.
        if (r1 < Rows && now - tick > 150) {
            tick = now;
            Present(Source, Dest, *work, HasAlpha, st.alpha);
            const int p = int(platform::Round(double(done) * 100 / double(total)));
            StylizeProgress(Preview, Dest, p);
        }
    }
    Present(Source, Dest, *work, HasAlpha, st.alpha);
    // The loop reports at most 100, so 101 is sent only here, after the finished picture is in
    // Dest.
    StylizeProgress(Preview, Dest, 101);
}
