// Writes, for the test photos, what the city view's, the facets' and the pop-art portrait's own
// units make of them: the pop-art portrait whole and a window of it rendered alone (which must
// equal the same cut of the whole), the facet scenes of the abstract and modern presets whole and
// for a crop analysed alone, the city view's graded scene and its ruled lines over that scene.
//   painters_citypopart_sheets <out folder> [photo ...]
#include "bench/painters/BenchPlanes.h"
#include "bench/painters/SheetArgs.h"
#include "painters/U_CPPainter.h"
#include "painters/U_CPStyle.h"
#include "painters/U_CPTazmere.h"
#include "painters/U_CPVeduta.h"
#include <QFileInfo>
#include <cmath>
#include <cstdio>

namespace {

TOPImage Planes(const std::array<TCPPlane, 3>& P, int W, int H) {
    TOPImage o;
    InitOPImage(o, W, H);
    for (size_t j = 0; j < size_t(W) * H; ++j)
        for (int c = 0; c < 3; ++c)
            o.Px[3 * j + size_t(c)] = uint8_t(std::lround(255 * std::clamp(P[size_t(2 - c)][j], 0.0f, 1.0f)));
    return o;
}

TOPImage Cut(const TOPImage& Img, int X, int Y, int W, int H) {
    TOPImage o;
    InitOPImage(o, W, H);
    for (int y = 0; y < H; ++y) std::copy_n(OPImageRow(Img, Y + y) + 3 * X, 3 * W, OPImageRow(o, y));
    return o;
}

double MeanDiff(const TOPImage& A, const TOPImage& B) {
    double d = 0;
    for (size_t i = 0; i < A.Px.size(); ++i) d += std::abs(int(A.Px[i]) - int(B.Px[i]));
    return d / double(A.Px.size());
}

TOPTeam& Team() {
    static TOPTeam t(0);
    return t;
}

TOPImage FacetScene(const TOPImage& src, const char* key, float ox = 0, float oy = 0, float fw = 0, float fh = 0,
                    int refLong = 0) {
    TCPStyle st = CPStyleByKey(key);
    auto p = TPainter::Create(src, st, refLong, true, ox, oy, fw, fh, &Team(), false);
    return Planes(p->Scene, p->W, p->H);
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    QStringList photos;
    if (!bench::SheetArgs(argc, argv, {"astronaut.png", "chelsea.png", "camera.png", "rocket.jpg"}, out, photos))
        return 2;
    for (const QString& path : photos) {
        const gfx::ImagePtr photo = bench::SheetPhoto(path);
        if (!photo) return 1;
        const QString base = out + "/" + QFileInfo(path).completeBaseName();
        const TOPImage src = bench::OPImageOf(*photo);
        bench::SaveOPImage(src, base + "_src.png");
        const int cx = src.W / 3, cy = src.H / 3, cw = src.W / 3, ch = src.H / 3;
        // 614: whole, and the middle third rendered alone.
        TOPImage pop, win;
        CPTazmere(src, pop, 50, 50, 50, 50, 50, 0, 0, 0, 0, nullptr);
        CPTazmere(src, win, 50, 50, 50, 50, 50, cx, cy, cw, ch, nullptr);
        bench::SaveOPImage(pop, base + "_614.png");
        TOPImage pop2;
        CPTazmere(src, pop2, 20, 70, 80, 100, 100, 0, 0, 0, 0, nullptr);
        bench::SaveOPImage(pop2, base + "_614_b.png");
        std::printf("%s 614: window vs whole cut, mean byte difference %.4f\n", qPrintable(QFileInfo(path).fileName()),
                    MeanDiff(win, Cut(pop, cx, cy, cw, ch)));
        // 507 and 508's facet scenes; a crop analysed as a part of the whole picture.
        const TOPImage abs = FacetScene(src, "abstract");
        bench::SaveOPImage(abs, base + "_507_scene.png");
        bench::SaveOPImage(FacetScene(src, "modern"), base + "_508_scene.png");
        const TOPImage part = FacetScene(Cut(src, cx, cy, cw, ch), "abstract", float(cx), float(cy), float(src.W),
                                         float(src.H), std::max(src.W, src.H));
        bench::SaveOPImage(part, base + "_507_crop.png");
        bench::SaveOPImage(Cut(abs, cx, cy, cw, ch), base + "_507_whole_cut.png");
        // 611: the graded scene and the ruled lines over it.
        TCPStyle st = CPStyleByKey("ombrevo");
        const auto map = TVedutaMap::CreateV2(src, false);
        st.VMap = map.get();
        auto graded = TPainter::Create(src, st, 0, true, 0, 0, 0, 0, &Team(), false);
        bench::SaveOPImage(Planes(graded->Scene, graded->W, graded->H), base + "_611_graded.png");
        auto painter = TPainter::Create(src, st, 0, false, 0, 0, 0, 0, nullptr, false);
        for (int c = 0; c < 3; ++c)
            for (size_t j = 0; j < size_t(painter->N); ++j) (*painter->Cv[c])[j] = float((*painter->SceneB[c])[j]) / 255.0f;
        std::vector<TVeduteSeg> segs;
        TCPPlane arch;
        painter->VeduteSegments(segs, arch);
        painter->VeduteLines(segs, arch);
        std::array<TCPPlane, 3> cv = {*painter->Cv[0], *painter->Cv[1], *painter->Cv[2]};
        bench::SaveOPImage(Planes(cv, painter->W, painter->H), base + "_611_lines.png");
        std::array<TCPPlane, 3> ar = {arch, arch, arch};
        for (auto& a : ar)
            for (float& v : a) v = std::min(1.0f, v * 20);
        bench::SaveOPImage(Planes(ar, painter->W, painter->H), base + "_611_arch.png");
        std::printf("%s 611: %zu segments\n", qPrintable(QFileInfo(path).fileName()), segs.size());
    }
    return 0;
}
