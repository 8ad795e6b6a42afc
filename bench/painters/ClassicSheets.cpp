// Writes, for three test photos, what the classic painter's analysis makes of them: the
// domain-transform smoothing, the plane map painted in its mean colours with the "abstract" and
// "modern" plane settings, and for every preset with a palette a swatch of its tubes above the
// mixing grid (grid colours above, their best lightness-matched mixes below, one tile per red
// step). bench/painters/make_sheets.sh adds OpenCV's smoothing beside ours and builds the sheets.
//   painters_classic_sheets <out folder> [photo ...]
#include "bench/painters/BenchPlanes.h"
#include "bench/painters/SheetArgs.h"
#include "gfx/Codec.h"
#include "painters/U_ClassicPainters.h"
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace {

// Draws into byte canvases in memory and saves each as a PNG. For each photo, main splits the
// pixels into float planes, and these feed an unchanged copy, a smoothed copy and two plane maps,
// all sharing one worker team. Palette sheets need no photo, so they follow once after the loop.
// Colours stay floats in 0..1 until they are stored, when they are clamped and rounded to bytes,
// so 0.5 becomes 128.
uint8_t Byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

struct TCanvas {
    int W, H;
    std::vector<uint8_t> Px;  // BGRA, opaque
    // Every byte starts at 255, so whatever is never drawn, such as the gaps between tiles, stays
    // opaque white.
    TCanvas(int w, int h) : W(w), H(h), Px(size_t(w) * size_t(h) * 4, 255) {}
    // Does no bounds check: x must be in 0..W-1 and y in 0..H-1.
    void Set(int x, int y, float r, float g, float b) {
        uint8_t* p = &Px[(size_t(y) * size_t(W) + size_t(x)) * 4];
        p[0] = Byte(b);
        p[1] = Byte(g);
        p[2] = Byte(r);
        p[3] = 255;
    }
    // Clips at the right and bottom edges only, so x0 and y0 must not be negative.
    void Fill(int x0, int y0, int w, int h, float r, float g, float b) {
        for (int y = y0; y < y0 + h && y < H; ++y)
            for (int x = x0; x < x0 + w && x < W; ++x) Set(x, y, r, g, b);
    }
    // An empty string from the encoder means success; other text goes to stderr and gives false.
    bool Save(const QString& path) const {
        const gfx::ImagePtr img = gfx::Image::CopyPixels(W, H, Px.data(), size_t(W) * 4);
        const QString err = gfx::EncodeToFile(*img, path, gfx::ImageFormat::Png);
        if (!err.isEmpty()) std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(err));
        return err.isEmpty();
    }
};

TCanvas FromPlanes(const float* r, const float* g, const float* b, int W, int H) {
    TCanvas c(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            c.Set(x, y, r[i], g[i], b[i]);
        }
    return c;
}

void PlaneSheet(const bench::TRGBPlanes& p, const char* key, const QString& path, TOPTeam* team) {
    const TCPStyle st = CPStyleByKey(key);
    // Scales the preset's lengths to the picture: a long side of 3200 gives U = 2, so a smallest
    // plane side of 60 becomes 120 pixels, passed below as the area 14400.
    const float U = float(std::max(p.W, p.H)) / 1600.0f;
    const float* src[3] = {p.P[0].data(), p.P[1].data(), p.P[2].data()};
    TPlaneMap m;
    BuildPlaneMap(src, p.W, p.H, st.PlaneCell * U, st.Planes, (st.PlaneMin * U) * (st.PlaneMin * U), 6 * U,
                  st.PlaneSoft * U, team, m, p.W / 2.0f, p.H / 2.0f, 0.5f * std::hypot(float(p.W), float(p.H)),
                  st.PlaneGrow);
    TCanvas c(p.W, p.H);
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.W; ++x) {
            const int l = m.Labels[size_t(y) * size_t(p.W) + size_t(x)];
            // The label indexes Means directly, with three floats per plane in red, green, blue
            // order.
            c.Set(x, y, m.Means[3 * l], m.Means[3 * l + 1], m.Means[3 * l + 2]);
        }
    c.Save(path);
    std::printf("%s: %d planes\n", qPrintable(path), m.Count);
}

void PaletteSheet(const std::string& key, const QString& path) {
    const TCPStyle st = CPStyleByKey(key);
    const TPaletteLUT t = BuildMixLUT(st);
    // A tile is 21 cells of 4 pixels plus a gap of 6, so 90; 21 red steps in 7 columns fill 3
    // rows, which gridH relies on.
    const int cell = 4, tile = 21 * cell + 6, cols = 7;
    const int top = 44, gridH = 3 * tile;
    TCanvas c(cols * tile + 6, top + 2 * gridH + 12);
    for (int i = 0; i < st.PaletteCount; ++i) {
        const uint32_t v = st.Palette[i];
        c.Fill(6 + i * 38, 6, 32, 32, ((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f);
    }
    for (int r = 0; r < 21; ++r) {
        // Red step 8 lands in column 1, row 1, at x = 96, y = 134.
        const int tx = 6 + (r % cols) * tile, ty = top + (r / cols) * tile;
        for (int g = 0; g < 21; ++g)
            for (int b = 0; b < 21; ++b) {
                // Red varies slowest and blue fastest: steps 1, 2, 3 give 441 + 42 + 3 = 486,
                // whose mix starts at Colors[1458].
                const size_t p = size_t(r * 441 + g * 21 + b);
                c.Fill(tx + b * cell, ty + g * cell, cell, cell, r / 20.0f, g / 20.0f, b / 20.0f);
                c.Fill(tx + b * cell, ty + gridH + 12 + g * cell, cell, cell, t.Colors[3 * p], t.Colors[3 * p + 1],
                       t.Colors[3 * p + 2]);
            }
    }
    c.Save(path);
    std::printf("%s: %d tubes, %zu mixes\n", qPrintable(path), st.PaletteCount, t.Mixes.size());
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    QStringList photos;
    if (!bench::SheetArgs(argc, argv, {"astronaut.png", "chelsea.png", "coffee.png"}, out, photos)) return 2;
    TOPTeam team;
    for (const QString& path : photos) {
        const gfx::ImagePtr photo = bench::SheetPhoto(path);
        // An unloadable photo ends the run, so later photos and the palette sheets are not
        // written.
        if (!photo) return 1;
        const QString base = out + "/" + QFileInfo(path).completeBaseName();
        bench::TRGBPlanes p = bench::PlanesOf(*photo);
        FromPlanes(p.P[0].data(), p.P[1].data(), p.P[2].data(), p.W, p.H).Save(base + "_src.png");
        // Smoothing overwrites its planes, so it gets copies; the plane maps below still need the
        // unsmoothed ones.
        std::vector<TCPPlane> sm = {p.P[0], p.P[1], p.P[2]};
        DomainTransform(sm, p.W, p.H, 20.0f, 0.15f, &team);  // the same values as make_sheets.sh gives OpenCV
        FromPlanes(sm[0].data(), sm[1].data(), sm[2].data(), p.W, p.H).Save(base + "_dt.png");
        PlaneSheet(p, "abstract", base + "_planes_abstract.png", &team);
        PlaneSheet(p, "modern", base + "_planes_modern.png", &team);
    }
    for (const std::string& key : CPPresetKeys())
        if (CPStyleByKey(key).PaletteCount > 0) PaletteSheet(key, out + "/palette_" + QString::fromStdString(key) + ".png");
    return 0;
}
