/*
 * Paints a picture from many grey stamps, trying each at a random place and keeping it only if it
 * passes an error test against a contrast-enhanced copy of the source. A stamp goes from the
 * inflated resource or a usable brush through resizing and rotation into a list of cells, and that
 * list drives the mean colour, the test and the painting. The stamp bytes are shared by the whole
 * process; loading writes them under OPUnitLock, but PaintingStampImage reads them without it, so
 * loading has to come first.
 */
#include "painters/U_OPStamps.h"
#include "assets/U_Resources.h"
#include "core/U_EffectSeed.h"
#include "painters/U_OPToneTools.h"
#include "painters/U_OldPaintings.h"
#include "platform/Numeric.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <zlib.h>

namespace {

// One byte per pixel, stamp after stamp. Empty means not loaded, so it is filled only once the
// length has been checked, and a failed load can be tried again.
std::vector<uint8_t> g_stamps;

void LoadStampsWith(const std::function<QByteArray()>& blob) {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    if (!g_stamps.empty()) return;
    const QByteArray z = blob();
    // Exactly the stamps' length: a longer stream does not fit, a shorter one is caught below.
    std::vector<uint8_t> raw(size_t{kPaintingStampBytes});
    // On entry len is the room in raw; uncompress replaces it with the number of bytes written.
    uLongf len = uLongf(raw.size());
    const int rc = uncompress(raw.data(), &len, reinterpret_cast<const Bytef*>(z.constData()), uLong(z.size()));
    if (rc != Z_OK || len != uLongf(kPaintingStampBytes))
        throw std::runtime_error("Painting stamps: the built-in resource has the wrong length");
    g_stamps = std::move(raw);
}

}  // namespace

void LoadPaintingStamps() {
    LoadStampsWith([] { return assets::ResourceBytes(QStringLiteral("QUILLORY_PAINTING7")); });
}

void LoadPaintingStampsFromForTesting(const QByteArray& Blob) {
    LoadStampsWith([&Blob] { return Blob; });
}

void ResetPaintingStampsForTesting() {
    std::lock_guard<std::mutex> lock(OPUnitLock());
    g_stamps.clear();
}

// Needs loaded stamps and N in 0..kPaintingStampCount - 1; stamp 2, for example, starts at byte 2
// * 250 * 250 = 125,000.
void PaintingStampImage(int N, TOPImage& Img) {
    InitOPImage(Img, kPaintingStampSide, kPaintingStampSide);
    const uint8_t* s = g_stamps.data() + size_t(N) * kPaintingStampSide * kPaintingStampSide;
    for (size_t i = 0; i < size_t(kPaintingStampSide) * kPaintingStampSide; ++i)
        Img.Px[3 * i] = Img.Px[3 * i + 1] = Img.Px[3 * i + 2] = s[i];
}

void BrushStampImage(const TOPBrush& Brush, TOPImage& Img) {
    InitOPImage(Img, Brush.W, Brush.H);
    for (size_t i = 0; i < size_t(Brush.W) * size_t(Brush.H); ++i)
        Img.Px[3 * i] = Img.Px[3 * i + 1] = Img.Px[3 * i + 2] = Brush.Px[4 * i + 2];
}

// Works backwards, finding for each target pixel the source pixel it comes from, so the result has
// no holes.
void RotateStampImage(const TOPImage& Img, TOPImage& Rot, int AngleDeg) {
    const double t = -AngleDeg * std::numbers::pi / 180;
    const double ct = std::cos(t), st = std::sin(t);
    const int W = Img.W, H = Img.H;
    int W2 = W, H2 = H;
    if (AngleDeg == 30) {
        // A 100 x 100 stamp becomes 50 + 87 = 137 pixels wide and high.
        W2 = std::abs(platform::RoundI(H * st)) + std::abs(platform::RoundI(W * ct));
        H2 = std::abs(platform::RoundI(W * st)) + std::abs(platform::RoundI(H * ct));
    }
    Rot = {};
    InitOPImage(Rot, W2, H2);
    for (int g = 0; g < H2; ++g) {
        uint8_t* o = OPImageRow(Rot, g);
        // Offsets from the centre are doubled and odd, so they address pixel centres in whole
        // numbers. Unrotated with W = 100, l = 50 gives u = 1 and sx = 50, while l = 49 gives u =
        // -1 and sx = 49.
        const int v = 2 * (g - (H2 - H) / 2 - (H >> 1)) + 1;
        for (int l = 0; l < W2; ++l) {
            const int u = 2 * (l - (W2 - W) / 2 - (W >> 1)) + 1;
            const int X = platform::RoundI(u * ct - v * st), Y = platform::RoundI(u * st + v * ct);
            const int sx = (W >> 1) + (X - 1) / 2, sy = (H >> 1) + (Y - 1) / 2;
            o[size_t(l) * 3 + 2] = (sx >= 0 && sx < W && sy >= 0 && sy < H) ? OPImageRow(Img, sy)[size_t(sx) * 3 + 2] : 255;
        }
    }
}

namespace {

// A stamp pixel that carries paint: its place in the stamp and its grey v, where 0 covers most and
// higher values let more canvas through.
struct TCell {
    int cx, cy, v;
};

// Colors gets three bytes per cell in the same order, so cell n owns bytes 3n to 3n + 2. Both
// lists must be rebuilt together whenever the stamp changes.
void ExtractStampCells(const TOPImage& Cur, std::vector<TCell>& Cells, std::vector<uint8_t>& Colors) {
    Cells.clear();
    for (int r = 0; r < Cur.H; ++r) {
        const uint8_t* p = OPImageRow(Cur, r);
        for (int c = 0; c < Cur.W; ++c)
            if (p[size_t(c) * 3 + 2] < 250) Cells.push_back({c, r, p[size_t(c) * 3 + 2]});
    }
    Colors.resize(Cells.size() * 3);
}

}  // namespace

void OldPaintingStamps(const TOPImage& Src, TOPImage& Dst, int V1, int V2, int V3, int V4, int V5, int MeanR,
                       int MeanG, int MeanB, const TOPProgress& Progress, const std::vector<TOPBrush>& Brushes) {
    // EdgeLineStrokes below reads the angle table that this loads.
    LoadWatercolorResource();
    LoadPaintingStamps();
    const int W = Src.W, H = Src.H;
    InitOPImage(Dst, W, H);
    FillOPImage(Dst, 255);
    if (W < 3 || H < 3) return;
    std::vector<TOPBrush> brushes;
    for (const TOPBrush& b : Brushes)
        if (OPBrushUsable(b)) brushes.push_back(b);
    if (Progress) Progress(0, Dst);
    TOPImage Prep = Src;
    LocalContrast(Prep, 10, MeanR, MeanG, MeanB, 255);
    bool first = true;
    TOPRandom rng;
    rng.Seed = uint32_t(OPRandomSeed(1969));
    // Scales the error a stamp may leave: K / 1024 is 1 at V5 = 255 and about one half at V5 = 0.
    const int K = 2 * V5 + 514;
    const int T = (255 - V5) / 10;
    const int size0 = V2 + 6;
    const int minS = std::min(V1, V2);
    int size = size0;
    // The work allowed per stamp size, counted in stamp pixels, so smaller stamps get more tries.
    // For 1000 x 800 with V3 = 50, V1 = 20 and V2 = 100 it is 80,000,000, which gives 7119 counted
    // tries at size 106.
    const int64_t Budget =
        std::min<int64_t>(700000000, (int64_t(W) * H / 2) * V3 / ((V2 - minS) / 100 + 1) * 4);
    int64_t PerSize = Budget / (int64_t(size0) * size0);
    TOPImage Lines;
    EdgeLineStrokes(Prep, Lines, 4, 180, 20);
    TOPImage Cur, Rot, stamp;
    InitOPImage(Cur, size0, size0);
    PaintingStampImage(0, stamp);
    ResizeOPNearest(stamp, Cur);
    int hx = size0 / 2, hy = size0 / 2;
    std::vector<TCell> cells;
    std::vector<uint8_t> colors;
    ExtractStampCells(Cur, cells, colors);
    // Starting at 1 rather than 0 keeps the unrotated stamp 0 in use at first, since a multiple of
    // 500 would replace it at once.
    int64_t cnt = 1, count = 0;
    std::vector<uint8_t> saveCol, saveRow;
    // With sizes running from 106 towards 20, size 61 reports 45 * 100 / 86 = 52.
    auto progress = [&] {
        if (Progress) Progress(std::min(99, (size0 - size) * 100 / std::max(1, size0 - minS)), Dst);
    };
    auto inside = [&](int px, int py) { return px > 0 && px < W - 1 && py > 0 && py < H - 1; };
    auto at = [](TOPImage& img, int px, int py) { return OPImageRow(img, py) + size_t(px) * 3; };

    while (size >= minS + 5) {
        // In the first phase only about one try in six is counted, so the large opening stamp gets
        // many more tries to cover the white canvas.
        if (first) {
            if (rng.Rand(100) <= 15) ++cnt;
        } else {
            ++cnt;
        }
        int x = rng.Rand(W), y = rng.Rand(H);
        // Looks for a spot whose red still differs by at least T, but gives up after 1001 draws so
        // that a nearly finished canvas cannot stall the loop. At V5 = 255, T is 0 and the first
        // spot is taken.
        for (int t = 0; t < 1001 && std::abs(at(Prep, x, y)[2] - at(Dst, x, y)[2]) < T; ++t) {
            x = rng.Rand(W);
            y = rng.Rand(H);
        }
        if (cnt >= PerSize) {
            first = false;
            // Sizes run 106, 95, 85, 76 and so on. Setting cnt to 0 makes the next test fetch a
            // stamp at the new size, which must happen before the cells are used again.
            size = size * 90 / 100;
            PerSize = Budget / (int64_t(size) * size);
            InitOPImage(Cur, size, size);
            hx = hy = size >> 1;
            cnt = 0;
            progress();
        }
        if (cnt % 500 == 0) {
            first = false;
            if (brushes.size() == 1) BrushStampImage(brushes[0], stamp);
            else if (brushes.size() > 1) BrushStampImage(brushes[size_t(rng.Rand(int(brushes.size())))], stamp);
            else PaintingStampImage(rng.Rand(kPaintingStampCount), stamp);
            ResizeOPBilinear(stamp, Cur);
            RotateStampImage(Cur, Rot, rng.Rand(360));
            // Rot is larger than the stamp only at 30 degrees; the offsets then take its middle,
            // such as 18 for 137 against 100.
            const int offX = (Rot.W - size) >> 1, offY = (Rot.H - size) >> 1;
            const int spanW = ((Rot.W + size) >> 1) - offX, spanH = ((Rot.H + size) >> 1) - offY;
            const bool nearly = std::abs(spanW - size + 1) <= 1 && std::abs(spanH - size + 1) <= 1;
            auto src = [&](int k, int span) {
                return nearly ? std::min(k, span - 1) : (2 * k + 1) * span / (2 * (size - 1));
            };
            for (int j = 0; j <= size - 2; ++j)
                for (int k = 0; k <= size - 2; ++k)
                    at(Cur, k, j)[2] = at(Rot, offX + src(k, spanW), offY + src(j, spanH))[2];
            ExtractStampCells(Cur, cells, colors);
        }
        // Mean colour of the photograph under the stamp.
        int64_t a[3] = {0, 0, 0}, na = 0;
        for (const TCell& c : cells) {
            const int px = x + c.cx - hx, py = y + c.cy - hy;
            if (!inside(px, py)) continue;
            const uint8_t* p = at(Prep, px, py);
            for (int k = 0; k < 3; ++k) a[k] += p[k];
            ++na;
        }
        // Stays black when no cell falls inside the picture, which also avoids a division by zero.
        int ac[3] = {0, 0, 0};
        if (na > 0)
            for (int k = 0; k < 3; ++k) ac[k] = int(a[k] / na);
        // The canvas error under the stamp, with a head start of 300000 in the first phase and
        // later a handicap that grows with stamp size and with lower V5.
        int64_t E = first ? 300000 : int64_t(V5 - 255) * hx;
        for (const TCell& c : cells) {
            if (c.cx >= 2 * hx || c.cy >= 2 * hy) continue;
            const int px = x + c.cx - hx, py = y + c.cy - hy;
            if (!inside(px, py)) continue;
            const uint8_t* p = at(Prep, px, py);
            const uint8_t* d = at(Dst, px, py);
            E += std::abs(p[0] - d[0]) + std::abs(p[1] - d[1]) + std::abs(p[2] - d[2]);
        }
        // An error below 1024 gives J = 0, so the stamp is rejected without testing a cell.
        const int64_t J = (std::max<int64_t>(E, 0) >> 10) * K;
        const bool odd = size % 2 != 0;
        int64_t cost = 0;
        // Works out the would-be colours and their error, stopping as soon as the limit is
        // reached. Colours are complete only if the loop ends with cost < J, the one case in which
        // they are painted.
        for (size_t n = 0; n < cells.size() && cost < J; ++n) {
            const TCell& c = cells[n];
            const int px = x + c.cx - hx, py = y + c.cy - hy;
            if (!inside(px, py)) continue;
            uint8_t* col = colors.data() + 3 * n;
            if (c.cx >= 1 && c.cx <= size - 2 && c.cy >= 1 && c.cy <= size - 2) {
                const uint8_t* d = at(Dst, px, py);
                // With canvas 255, mean 100 and v = 55 the result is (14025 + 20000) >> 8 = 132.
                for (int k = 0; k < 3; ++k) col[k] = uint8_t((d[k] * c.v + ac[k] * (255 - c.v)) >> 8);
            } else {
                // The stamp's outermost cells take no paint. At odd sizes the last column and row
                // take their inner neighbour's old colour, just as the saved strips do below.
                const int qx = odd && c.cx == size - 1 ? px - 1 : px;
                const int qy = odd && c.cy == size - 1 ? py - 1 : py;
                std::copy_n(at(Dst, qx, qy), 3, col);
            }
            const uint8_t* p = at(Prep, px, py);
            cost += std::abs(p[0] - col[0]) + std::abs(p[1] - col[1]) + std::abs(p[2] - col[2]);
        }
        if (cost < J) {
            const int fx = x - hx, fy = y - hy;
            auto inPic = [&](int px, int py) { return px >= 0 && px < W && py >= 0 && py < H; };
            if (odd) {
                // Must be saved before painting, which changes the very column and row being
                // copied.
                saveCol.assign(size_t(size) * 3, 0);
                saveRow.assign(size_t(size) * 3, 0);
                for (int j = 0; j < size; ++j)
                    if (inPic(fx + size - 2, fy + std::min(j, size - 2)))
                        std::copy_n(at(Dst, fx + size - 2, fy + std::min(j, size - 2)), 3, saveCol.data() + 3 * j);
                for (int k = 0; k <= size - 2; ++k)
                    if (inPic(fx + k, fy + size - 2)) std::copy_n(at(Dst, fx + k, fy + size - 2), 3, saveRow.data() + 3 * k);
            }
            for (size_t n = 0; n < cells.size(); ++n) {
                const TCell& c = cells[n];
                if (c.cx < 1 || c.cx > size - 2 || c.cy < 1 || c.cy > size - 2) continue;
                const int px = fx + c.cx, py = fy + c.cy;
                if (!inPic(px, py)) continue;
                uint8_t* d = at(Dst, px, py);
                if (inside(px, py)) {
                    std::copy_n(colors.data() + 3 * n, 3, d);
                } else {
                    // The picture's outermost pixels were left out of the test and have no stored
                    // colour, so they are blended here.
                    for (int k = 0; k < 3; ++k) d[k] = uint8_t((d[k] * c.v + ac[k] * (255 - c.v)) >> 8);
                }
            }
            if (odd) {
                for (int j = 0; j < size; ++j)
                    if (inPic(fx + size - 1, fy + j) && inPic(fx + size - 2, fy + std::min(j, size - 2)))
                        std::copy_n(saveCol.data() + 3 * j, 3, at(Dst, fx + size - 1, fy + j));
                for (int k = 0; k <= size - 2; ++k)
                    if (inPic(fx + k, fy + size - 1) && inPic(fx + k, fy + size - 2))
                        std::copy_n(saveRow.data() + 3 * k, 3, at(Dst, fx + k, fy + size - 1));
            }
        }
        ++count;
        if ((count & 1023) == 0) OPPausePoint();
        if (Progress && count % 16384 == 0) progress();
    }

    for (int yy = 0; yy <= H - 2; ++yy) {
        OPPausePoint();
        uint8_t* d = OPImageRow(Dst, yy);
        const uint8_t* p = OPImageRow(Prep, yy);
        const uint8_t* l = OPImageRow(Lines, yy);
        for (int xx = 0; xx <= W - 2; ++xx, d += 3, p += 3, l += 3) {
            int P = 0;
            // Darkens by edge line and by remaining difference, the line counting double. A
            // difference of 30 and a line value of 195 in each channel give P = 50, and V4 = 100
            // then takes off 16.
            for (int k = 0; k < 3; ++k) P += (std::abs(d[k] - p[k]) + 2 * (255 - l[k])) / 3;
            P /= 3;
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::clamp(d[k] - V4 * P / 300, 0, 255));
        }
    }
}
