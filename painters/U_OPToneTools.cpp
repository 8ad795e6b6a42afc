/*
 * Supplies the tone steps shared by the painters: a pause and cancel point, the watercolour data,
 * short dark strokes along edges, and a local contrast boost. The data is loaded once under
 * OPUnitLock and then read without it, so LoadWatercolorResource must run before EdgeAngleOf or
 * EdgeLineStrokes. Both image steps leave the last row and column as they were.
 */
#include "painters/U_OPToneTools.h"
#include "assets/U_Resources.h"
#include "core/U_EffectProgress.h"
#include "core/U_Workers.h"
#include "painters/U_OldPaintings.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

void OPPausePoint() {
    CallOPPauseHook();
    CheckCancellation();
}

namespace {

TWatercolorData g_wc;
bool g_wcLoaded = false;

// The blob holds the mark, then the paper, then one byte for the paper's mean. Everything is built
// in a local first, so a failure leaves the shared data untouched and a later call can try again.
void LoadWatercolorWith(const std::function<QByteArray()>& blob) {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    if (g_wcLoaded) return;
    const QByteArray b = blob();
    if (b.size() != kWatercolorDataBytes)
        throw std::runtime_error("Watercolour data: the built-in resource has the wrong length");
    const auto* u = reinterpret_cast<const uint8_t*>(b.constData());
    constexpr size_t mark = size_t(kWatercolorMarkSide) * kWatercolorMarkSide;
    constexpr size_t paper = size_t(kPaperW) * kPaperH;
    TWatercolorData d;
    d.Mark.assign(u, u + mark);
    d.Paper.assign(u + mark, u + mark + paper);
    d.PaperMean = u[mark + paper];
    // One entry for each gradient pair from -255 to 255. The quarter turn makes the angle run
    // along the edge, not across it: (100, 0) gives 1.5707, a vertical line.
    d.EdgeAngles.resize(511 * 511);
    for (int i = -255; i <= 255; ++i)
        for (int j = -255; j <= 255; ++j)
            d.EdgeAngles[size_t(i + 255) * 511 + size_t(j + 255)] =
                i != 0 ? std::atan(double(j) / double(i)) + 1.5707 : 3.14159;
    g_wc = std::move(d);
    g_wcLoaded = true;
}

}  // namespace

void LoadWatercolorResource() {
    LoadWatercolorWith([] { return assets::ResourceBytes(QStringLiteral("QUILLORY_WATERCOLOR1")); });
}

void LoadWatercolorResourceFromForTesting(const QByteArray& Blob) {
    LoadWatercolorWith([&Blob] { return Blob; });
}

void ResetWatercolorResourceForTesting() {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    g_wc = {};
    g_wcLoaded = false;
}

const TWatercolorData& WatercolorData() { return g_wc; }

// Both arguments must lie in -255..255.
double EdgeAngleOf(int Gx, int Gy) { return g_wc.EdgeAngles[size_t(Gx + 255) * 511 + size_t(Gy + 255)]; }

void EdgeLineStrokes(const TOPImage& Src, TOPImage& Lines, int T, int L, int K) {
    const int W = Src.W, H = Src.H;
    InitOPImage(Lines, W, H);
    FillOPImage(Lines, 255);
    if (W < 3 || H < 3) return;
    std::vector<int> grey(size_t(W) * size_t(H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) grey[size_t(y) * size_t(W) + size_t(x)] = GreyLevel(Src, x, y);
    const double* angles = g_wc.EdgeAngles.data();
    // Strokes add up where they cross, down to 0.
    auto darken = [&](int px, int py, int d) {
        if (px < 0 || px > W - 2 || py < 0 || py > H - 2) return;
        uint8_t* p = OPImageRow(Lines, py) + size_t(px) * 3;
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::max(0, p[c] - d));
    };
    for (int y = 1; y < H - 1; ++y) {
        OPPausePoint();
        const int* up = grey.data() + size_t(y - 1) * size_t(W);
        const int* mid = up + W;
        const int* dn = mid + W;
        for (int x = 1; x < W - 1; ++x) {
            int gx = (up[x - 1] - up[x + 1] + 2 * mid[x - 1] - 2 * mid[x + 1] + dn[x - 1] - dn[x + 1]) / 4;
            int gy = (up[x - 1] + 2 * up[x] + up[x + 1] - dn[x - 1] - 2 * dn[x] - dn[x + 1]) / 4;
            // Keeps the table index in range.
            gx = std::clamp(gx, -255, 255);
            gy = std::clamp(gy, -255, 255);
            const int m = (std::abs(gx) + std::abs(gy)) >> 1;
            // Skips weak edges and those within 1 of an exact diagonal, which also drops flat
            // areas when T is 0.
            if (m < T || std::abs(std::abs(gx) - std::abs(gy)) <= 1) continue;
            const double a = angles[size_t(gx + 255) * 511 + size_t(gy + 255)];
            const double ca = std::cos(a), sa = std::sin(a);
            // The stroke's reach to each side. With m = 100, K = 20 and L = 180, n is 10 and the
            // darkening falls from 27 at the centre to 17 at the ends.
            const int n = (m >> 2) * K / 50;
            for (int i = 0; i <= n; ++i) {
                const int d = (m >> 1) * K / 50 - i - (150 - L) / 4;
                if (d <= 0) break;
                const int dx = int(std::floor(i * ca)), dy = int(std::floor(i * sa));
                // At i = 0 both calls hit the same pixel, so the centre is darkened twice.
                darken(x - dx, y - dy, d);
                darken(x + dx, y + dy, d);
            }
        }
    }
}

// Pushes each channel away from a reference made of two parts surrounding mean and one part
// picture mean. It works from a padded copy, because Img is overwritten while its old values are
// still needed.
void LocalContrast(TOPImage& Img, int Amount, int MeanR, int MeanG, int MeanB, uint8_t Fill) {
    const int W = Img.W, H = Img.H;
    if (W < 2 || H < 2) return;
    const int BW = W + 18, BH = H + 18;
    std::vector<uint8_t> buf(size_t(BW) * size_t(BH) * 3, Fill);
    // Later copies overwrite earlier ones, so the picture ends up at (9, 9) with its own pixels in
    // the left and top margins. The right and bottom margins keep Fill.
    for (const auto& [ox, oy] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}})
        for (int y = 0; y < H; ++y)
            std::memcpy(buf.data() + (size_t(y + oy) * size_t(BW) + size_t(ox)) * 3, OPImageRow(Img, y),
                        size_t(W) * 3);
    // Pixels are stored blue first.
    const int mean[3] = {MeanB, MeanG, MeanR};
    const size_t rowBytes = size_t(BW) * 3;
    // Column sums of the 9 buffer rows y+5 .. y+13, moved down one row per output row.
    std::vector<int> col(rowBytes, 0);
    for (int r = 5; r <= 13; ++r)
        for (size_t i = 0; i < rowBytes; ++i) col[i] += buf[size_t(r) * rowBytes + i];
    for (int y = 0; y <= H - 2; ++y) {
        OPPausePoint();
        if (y > 0) {
            // The 9 x 9 window slides by adding the row that enters and taking off the one that
            // leaves, so its cost does not depend on its size.
            const uint8_t* add = buf.data() + size_t(y + 13) * rowBytes;
            const uint8_t* sub = buf.data() + size_t(y + 4) * rowBytes;
            for (size_t i = 0; i < rowBytes; ++i) col[i] += add[i] - sub[i];
        }
        int S[3] = {0, 0, 0};
        for (int bx = 5; bx <= 13; ++bx)
            for (int c = 0; c < 3; ++c) S[c] += col[size_t(bx) * 3 + size_t(c)];
        const uint8_t* centre = buf.data() + size_t(y + 9) * rowBytes;
        uint8_t* o = OPImageRow(Img, y);
        for (int x = 0; x <= W - 2; ++x) {
            if (x > 0)
                for (int c = 0; c < 3; ++c)
                    S[c] += col[size_t(x + 13) * 3 + size_t(c)] - col[size_t(x + 4) * 3 + size_t(c)];
            for (int c = 0; c < 3; ++c) {
                const int h = centre[size_t(x + 9) * 3 + size_t(c)];
                // The centre is taken out of the 81 values, leaving 80. With h = 120, a
                // surrounding mean of 100 and a picture mean of 130, ref is 110, and Amount = 50
                // gives 125.
                const int ref = ((S[c] - h) / 80 * 2 + mean[c]) / 3;
                o[size_t(x) * 3 + size_t(c)] = uint8_t(std::clamp(h + (h - ref) * Amount / 100, 0, 255));
            }
        }
    }
}
