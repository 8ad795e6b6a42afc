// Writes stroke sheets of the classic painter, rendered lit: brush kinds 0 to 5 (rows) at radii
// 3, 8, 20 and 60 pixels (columns), each stroke traced along the flow, over a pale canvas that is
// already painted (so wet edges and pick-up have something to take), and a last row of two long
// strokes whose paint pattern is cut along and across. One sheet per flow (a synthetic swirl and
// the test photos) and per style variant: plain, two-tone, wet pick-up and the light-paint
// highlight handling. bench/painters/make_stroke_sheets.sh builds the contact sheets.
//   painters_stroke_sheets <out folder> [photo ...]
#include "bench/painters/BenchPlanes.h"
#include "bench/painters/SheetArgs.h"
#include "painters/U_ClassicPainters.h"
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kW = 1200, kH = 1700;

// The photo scaled bilinearly to cover the sheet and cut to it.
TOPImage Cover(const TOPImage& s) {
    const double f = std::max(double(kW) / s.W, double(kH) / s.H);
    const double ox = (s.W * f - kW) / 2, oy = (s.H * f - kH) / 2;
    TOPImage o;
    InitOPImage(o, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double sx = std::clamp((x + ox + 0.5) / f - 0.5, 0.0, s.W - 1.001);
            const double sy = std::clamp((y + oy + 0.5) / f - 0.5, 0.0, s.H - 1.001);
            const int ix = int(sx), iy = int(sy);
            const double fx = sx - ix, fy = sy - iy;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return double(OPImageRow(s, yy)[3 * xx + c]); };
                const double v = (at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx) * (1 - fy) +
                                 (at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx) * fy;
                OPImageRow(o, y)[3 * x + c] = uint8_t(std::lround(v));
            }
        }
    return o;
}

// Bands that swirl around two centres: the flow bends everywhere at every scale.
TOPImage Swirl() {
    TOPImage o;
    InitOPImage(o, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double a = std::atan2(y - 600.0, x - 400.0), b = std::atan2(y - 1200.0, x - 850.0);
            const double d = std::hypot(x - 400.0, y - 600.0) * 0.03 + 2 * a + std::hypot(x - 850.0, y - 1200.0) * 0.02 + b;
            const double v = 0.5 + 0.4 * std::sin(d);
            uint8_t* p = OPImageRow(o, y) + 3 * x;
            p[2] = uint8_t(std::lround(255 * (0.3 + 0.5 * v)));
            p[1] = uint8_t(std::lround(255 * (0.5 + 0.3 * v)));
            p[0] = uint8_t(std::lround(255 * (0.7 - 0.4 * v)));
        }
    return o;
}

struct TVariant {
    const char* name;
    void (*apply)(TCPStyle&);
};
const TVariant kVariants[] = {
    {"plain", [](TCPStyle& s) { s.TwoTone = 0, s.Wet = 0.1f; }},
    {"twotone", [](TCPStyle& s) { s.TwoTone = 0.8f, s.Wet = 0.1f; }},
    {"wet", [](TCPStyle& s) { s.TwoTone = 0, s.Wet = 0.8f; }},
    {"highlight", [](TCPStyle& s) { s.TwoTone = 0.2f, s.Wet = 0.3f, s.ThickLight = 0.8f, s.DryLights = 1; }},
};

// Paint colours per row: strong against the pale canvas; the highlight sheet paints light ones.
void RowColour(int row, bool light, float& r, float& g, float& b) {
    static const float dark[6][3] = {{0.55f, 0.12f, 0.1f}, {0.1f, 0.25f, 0.55f}, {0.15f, 0.4f, 0.15f},
                                     {0.45f, 0.25f, 0.05f}, {0.3f, 0.1f, 0.4f},  {0.1f, 0.1f, 0.12f}};
    r = dark[row][0], g = dark[row][1], b = dark[row][2];
    if (light) r = 1 - 0.35f * (1 - r), g = 1 - 0.35f * (1 - g), b = 1 - 0.35f * (1 - b);
}

void Sheet(const TOPImage& src, const TVariant& v, const QString& path) {
    TCPStyle st = CPStyleByKey("oil");
    st.Underpaint = 0, st.Quality = 0, st.Curvature = 0.8f, st.EdgeStop = 2, st.Brush2 = -1;
    v.apply(st);
    auto p = TPainter::Create(src, st, 1600, false, 0, 0, 0, 0, nullptr, false);
    p->SetReference(2);
    p->BareW = 1, p->DryMul = 1;
    // A painted canvas of the picture, fully covered: pale under dark paint, dark under the
    // highlight sheet's light paint.
    const bool light = std::string(v.name) == "highlight";
    const float base = light ? 0.08f : 0.45f;
    for (size_t j = 0; j < size_t(p->N); ++j) {
        for (int c = 0; c < 3; ++c) p->SetCv(c, j, base + 0.5f * (*p->Ref[c])[j]);
        p->SetCov(j, 1);
    }
    const float radii[4] = {3, 8, 20, 60};
    const float colX[4] = {60, 190, 420, 860};
    int seed = 1;
    auto stroke = [&](float x, float y, float rad, int kind, float len, int row) {
        p->St.Brush = kind;
        p->St.MaxLen = p->St.MinLen = len;  // reach len/2 radii each way, no canvas stop
        p->RotC = 1, p->RotS = 0;
        float r, g, b;
        RowColour(row, light, r, g, b);
        p->TestR = r, p->TestG = g, p->TestB = b;
        if (v.apply == kVariants[1].apply) p->TwoR = 1 - 0.8f * r, p->TwoG = 0.9f - 0.5f * g, p->TwoB = 0.2f + 0.6f * b, p->HasTwo = true;
        const auto pts = p->TraceStroke(x, y, rad, r, g, b);
        const std::vector<TPointF> path(pts.begin(), pts.end());
        p->PaintStroke(path, rad, r, g, b, false, seed++);
    };
    for (int kind = 0; kind < 6; ++kind)
        for (int c = 0; c < 4; ++c) stroke(colX[c], 130 + 250 * kind, radii[c], kind, c == 3 ? 3.2f : 6, kind);
    // Long strokes: the paint pattern is cut along (radius 20) and along and across (radius 60).
    stroke(600, 1590, 20, 0, 50, 0);
    stroke(600, 1600, 60, 2, 16, 1);
    p->WaitRelief();
    TOPImage lit;
    p->Render(lit, true);
    bench::SaveOPImage(lit, path);
    std::printf("%s: %d strokes laid, %lld box pixels\n", qPrintable(QFileInfo(path).fileName()), p->NLaid,
                static_cast<long long>(p->NBox));
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    QStringList photos;
    if (!bench::SheetArgs(argc, argv, {"astronaut.png", "chelsea.png", "coffee.png"}, out, photos)) return 2;
    std::vector<std::pair<QString, TOPImage>> flows = {{"swirl", Swirl()}};
    for (const QString& path : photos) {
        const gfx::ImagePtr photo = bench::SheetPhoto(path);
        if (!photo) return 1;
        flows.push_back({QFileInfo(path).completeBaseName(), Cover(bench::OPImageOf(*photo))});
    }
    for (const auto& [name, img] : flows)
        for (const TVariant& v : kVariants) Sheet(img, v, out + "/strokes_" + name + "_" + v.name + ".png");
    return 0;
}
