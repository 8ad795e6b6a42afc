// Writes, for three test photos, what a classic painter makes of them at creation: the graded
// scene planes of the presets of 600, 605, 609 and 610, the importance plane, the stroke
// directions as short lines over the dimmed scene, the skin mask, and the lit render of 604's
// underpainted canvas, whole and for a crop painted alone (which must line up with the whole).
// bench/painters/make_painter_sheets.sh builds the contact sheets.
//   painters_painter_sheets <out folder> [photo ...]
#include "bench/painters/BenchPlanes.h"
#include "bench/painters/SheetArgs.h"
#include "gfx/Codec.h"
#include "gfx/Image.h"
#include "painters/U_ClassicPainters.h"
#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace {

bool Save(const TOPImage& o, const QString& path) { return bench::SaveOPImage(o, path); }

TOPImage SceneImage(const TPainter& p, float dim = 1) {
    TOPImage o;
    InitOPImage(o, p.W, p.H);
    for (size_t j = 0; j < size_t(p.N); ++j)
        for (int c = 0; c < 3; ++c) o.Px[3 * j + c] = uint8_t(float((*p.SceneB[2 - c])[j]) * dim);
    return o;
}

TOPImage GreyImage(const TPlane<uint8_t>& b, int W, int H) {
    TOPImage o;
    InitOPImage(o, W, H);
    for (size_t j = 0; j < b.size(); ++j) o.Px[3 * j] = o.Px[3 * j + 1] = o.Px[3 * j + 2] = b[j];
    return o;
}

// Short lines along the stroke direction every 10 pixels, bright over the dimmed scene.
TOPImage FlowImage(const TPainter& p) {
    TOPImage o = SceneImage(p, 0.45f);
    const int step = 10;
    for (int y = step / 2; y < p.H; y += step)
        for (int x = step / 2; x < p.W; x += step) {
            float dx, dy;
            p.Tan(y * p.W + x, dx, dy);
            for (float t = -4; t <= 4; t += 0.5f) {
                const int px = int(std::lround(float(x) + t * dx)), py = int(std::lround(float(y) + t * dy));
                if (px < 0 || py < 0 || px >= p.W || py >= p.H) continue;
                uint8_t* d = OPImageRow(o, py) + 3 * px;
                d[0] = 40, d[1] = 230, d[2] = 255;
            }
        }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    QStringList photos;
    if (!bench::SheetArgs(argc, argv, {"astronaut.png", "chelsea.png", "rocket.jpg"}, out, photos)) return 2;
    for (const QString& path : photos) {
        const gfx::ImagePtr photo = bench::SheetPhoto(path);
        if (!photo) return 1;
        const QString base = out + "/" + QFileInfo(path).completeBaseName();
        const TOPImage src = bench::OPImageOf(*photo);
        Save(src, base + "_src.png");
        for (int effect : {600, 605, 609, 610}) {
            const TCPStyle st = CPStyleForEffect(effect, 50, 50, 50, 50, 50);
            auto p = TPainter::Create(src, st, 0, false, 0, 0, 0, 0, nullptr, false);
            const QString e = QString::number(effect);
            Save(SceneImage(*p), base + "_scene_" + e + ".png");
            if (effect == 600) {
                Save(GreyImage(*p->ImpB, p->W, p->H), base + "_importance.png");
                Save(FlowImage(*p), base + "_flow.png");
            }
            if (p->FleshB) Save(GreyImage(*p->FleshB, p->W, p->H), base + "_flesh_" + e + ".png");
        }
        // 604 starts on an underpainted canvas: the lit render shows it with the weave through it.
        const TCPStyle st = CPStyleForEffect(604, 50, 50, 50, 50, 50);
        auto whole = TPainter::Create(src, st, 0, false, 0, 0, 0, 0, nullptr, false);
        TOPImage lit;
        whole->Render(lit, true);
        Save(lit, base + "_lit_604.png");
        // A crop painted alone, framed in the whole picture: vignette and weave must line up.
        const int cw = src.W / 3, ch = src.H / 3, cx = src.W / 2, cy = src.H / 2;
        TOPImage crop;
        InitOPImage(crop, cw, ch);
        for (int y = 0; y < ch; ++y)
            std::copy_n(OPImageRow(src, cy + y) + 3 * cx, 3 * cw, OPImageRow(crop, y));
        TCPStyle sv = st;
        sv.Vignette = 0.8f;  // make the vignette plain to see
        auto partV = TPainter::Create(crop, sv, std::max(src.W, src.H), false, float(cx), float(cy), float(src.W),
                                      float(src.H), nullptr, false);
        auto wholeV = TPainter::Create(src, sv, 0, false, 0, 0, 0, 0, nullptr, false);
        TOPImage a, b;
        partV->Render(a, true);
        wholeV->Render(b, true);
        Save(a, base + "_crop_lit.png");
        TOPImage bc;
        InitOPImage(bc, cw, ch);
        long diff = 0, n = 0;
        for (int y = 0; y < ch; ++y) {
            std::copy_n(OPImageRow(b, cy + y) + 3 * cx, 3 * cw, OPImageRow(bc, y));
            for (int k = 0; k < 3 * cw; ++k, ++n) diff += std::labs(long(OPImageRow(bc, y)[k]) - long(OPImageRow(a, y)[k]));
        }
        Save(bc, base + "_whole_lit_cut.png");
        std::printf("%s: crop vs whole, mean byte difference %.3f\n", qPrintable(QFileInfo(path).fileName()),
                    double(diff) / double(n));
    }
    return 0;
}
