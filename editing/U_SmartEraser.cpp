/*
 * Replaces the pixels under a painted mask with content from around them and returns a new picture
 * plus an updated mask of erased pixels. SmartErase trims uniform borders, may widen the mask with
 * earlier erased pixels, measures the hole and picks a window L around it. From there on the work
 * runs on row-major buffers of L's size, so index y * W + x means the same pixel in pixels, hole,
 * excluded, flags, M and erased. A network result, when there is one, takes the place of the seam
 * pass and feeds the later steps; without it the seam pass may change the hole first.
 */
#include "editing/U_SmartEraser.h"
#include "editing/U_EraserNet.h"
#include "editing/U_EraserSeams.h"
#include "editing/U_PatchFill.h"
#include "core/U_ParallelFor.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// Pixel count above which the window is shrunk towards E and no longer grown; E itself is kept
// whole even when it is larger.
constexpr int64_t kMaxWindow = 6000000;

// The product is taken in 64 bits, since width times height of a large rectangle can pass the int
// range.
int64_t Area(const QRect& r) { return r.isEmpty() ? 0 : int64_t(r.width()) * r.height(); }
QRect Grow(const QRect& r, int dx, int dy) { return r.adjusted(-dx, -dy, dx, dy); }

// Alpha of an image over r; pixels outside the image read 0. Empty optional: no image.
std::optional<TBytes> ReadAlpha(const gfx::ImagePtr& img, const QRect& r) {
    // The buffer spans all of r, not just the overlap with the image, so callers can index it with
    // r's width even when r reaches past an edge.
    if (!img || r.isEmpty()) return std::nullopt;
    TBytes out(size_t(r.width()) * r.height(), 0);
    const QRect in = r.intersected(img->bounds());
    // Each row alone.
    ParallelForRange(in.top(), in.top() + in.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = img->row(y);
            uint8_t* o = &out[size_t(y - r.y()) * r.width()];
            for (int x = in.left(); x < in.left() + in.width(); ++x) o[x - r.x()] = row[size_t(x) * 4 + 3];
        }
    }, 32);
    return out;
}

// Premultiplied BGRA words of rect; empty when the image cannot be read there.
TPixels ImageToPixels(const gfx::ImagePtr& image, const QRect& rect) {
    // Unlike ReadAlpha, this refuses a rectangle that is not wholly inside the image, because the
    // row copies below do no clipping.
    if (!image || rect.isEmpty() || !image->bounds().contains(rect)) return {};
    const int w = rect.width(), h = rect.height();
    TPixels out(size_t(w) * h);
    ParallelForRange(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(&out[size_t(y) * w], image->row(rect.y() + y) + size_t(rect.x()) * 4, size_t(w) * 4);
    }, 32);
    return out;
}

// The hole mask the run works with: the given mask, with earlier erased pixels near a mostly
// new stroke drawn in as opaque.
struct TMaskView {
    gfx::ImagePtr Img;
    // PatchRect and Patch are set together: one byte per pixel of PatchRect, row-major, non-zero
    // where a pixel counts as hole on top of Img. An empty PatchRect means Img alone.
    QRect PatchRect;
    TBytes Patch;
    std::optional<TBytes> Read(const QRect& r) const {
        std::optional<TBytes> a = ReadAlpha(Img, r);
        if (!a || PatchRect.isEmpty()) return a;
        // The patch can only raise alpha to 255, so it never removes a pixel painted in Img.
        const QRect in = r.intersected(PatchRect);
        for (int y = in.top(); y < in.top() + in.height(); ++y)
            for (int x = in.left(); x < in.left() + in.width(); ++x)
                if (Patch[size_t(y - PatchRect.y()) * PatchRect.width() + (x - PatchRect.x())])
                    (*a)[size_t(y - r.y()) * r.width() + (x - r.x())] = 255;
        return a;
    }
};

// Gives 1 where the value is at least t and 0 elsewhere. The work is split into blocks of 4096
// bytes with the last one cut short: 10000 bytes make 3 blocks, and the third covers 1808.
TBytes Threshold(const TBytes& a, int t) {
    TBytes h(a.size());
    const int n = int((a.size() + 4095) / 4096);
    ParallelForRange(0, n, [&](int k0, int k1) {
        for (size_t i = size_t(k0) * 4096; i < std::min(a.size(), size_t(k1) * 4096); ++i) h[i] = a[i] >= t;
    }, 16);
    return h;
}

// Widens the hole by earlier erased pixels near a mostly new stroke, or the reach of a stroke
// that mostly re-erases. Answers whether the mask was replaced.
bool PrepareDonorMask(TMaskView& work, const gfx::ImagePtr& hole, const gfx::ImagePtr& donor, const QRect& C,
                      QRect& rect, int& reach) {
    // An answer of false leaves work and rect as they were, but reach may still have been set.
    const QRect I = rect.intersected(C);
    if (I.isEmpty()) return false;
    const auto hi = ReadAlpha(hole, I), di = ReadAlpha(donor, I);
    if (!hi || !di) return false;
    int n = 0, nNew = 0;
    for (size_t i = 0; i < hi->size(); ++i)
        if ((*hi)[i] >= 32) ++n, nNew += (*di)[i] == 0;
    // n counts stroke pixels, nNew those with donor alpha 0. Of 1000 stroke pixels, 199 new ones
    // make it a re-erasing stroke and 200 do not.
    const bool mostlyReErase = int64_t(nNew) * 5 < n;
    // r is how far the search for earlier erased pixels goes: a hole 20 wide gives 20 * 3 / 2 + 8
    // = 38 pixels, and the clamp keeps it between 16 and 96.
    const int r = std::clamp(BoundedHoleWidth(Threshold(*hi, 32), I.width(), I.height()) * 3 / 2 + 8, 16, 96);
    const QRect E2 = Grow(I, r, r).intersected(C);
    const auto he = ReadAlpha(hole, E2), de = ReadAlpha(donor, E2);
    if (!he || !de) return false;
    const int W = E2.width(), H = E2.height();
    const TBytes h = Threshold(*he, 32);
    // Straight steps 2, diagonal 3.
    const TPlane<int> dist = ChamferDistance(h.data(), W, H, false, 2, 3);
    TBytes nearPx(h.size(), 0);
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            // A straight step costs 2, so 2 * r stands for r pixels. Pixels already in the hole
            // need no patch, and donor alpha 1 is enough to count as erased.
            if (h[i] || dist[i] > 2 * r || (*de)[i] < 1) continue;
            nearPx[i] = 1;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) return false;
    // A stroke mostly over old erasures leaves the mask alone. It only reports the width of the
    // stroke and the nearby erased pixels taken together, which later sizes the window margin and
    // the patch fill's reach.
    if (mostlyReErase) {
        TBytes u(h.size());
        for (size_t i = 0; i < u.size(); ++i) u[i] = h[i] || nearPx[i];
        reach = HoleWidth(u, W, H);
        return false;
    }
    // Patch is indexed over all of E2, while rect grows only by the bounding box of the pixels
    // really marked, so the rectangle measured later stays tight.
    work.PatchRect = E2;
    work.Patch = std::move(nearPx);
    rect = rect.united(QRect(E2.x() + x0, E2.y() + y0, x1 - x0 + 1, y1 - y0 + 1));
    return true;
}

// Counts the whole 8 x 8 blocks of L that hold neither hole nor earlier erased pixels. Strips
// narrower than 8 at the right and bottom are left out, so a 100 x 50 window has at most 12 * 6 =
// 72 blocks.
int CountCleanBlocks(const TMaskView& work, const gfx::ImagePtr& donor, const QRect& L) {
    const auto h = work.Read(L), d = ReadAlpha(donor, L);
    // A mask that cannot be read answers with a number so large that the growing loop in
    // SmartErase stops at once.
    if (!h || !d) return 33554431;
    const int bw = L.width() / 8, bh = L.height() / 8;
    int clean = 0;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            bool dirty = false;
            for (int y = by * 8; y < by * 8 + 8 && !dirty; ++y)
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                    const size_t i = size_t(y) * L.width() + x;
                    if ((*h)[i] >= 32 || (*d)[i] >= 1) {
                        dirty = true;
                        break;
                    }
                }
            clean += !dirty;
        }
    return clean;
}

}  // namespace

// Scans from each side inwards over at most 3/8 of the picture and looks only at the middle half
// of each line, which keeps the corners out of the count. A border is accepted only together with
// the opposite one, so a single plain band, such as a sky at the top, cuts nothing.
QRect FindContentRect(const gfx::Image& pic) {
    const int W0 = pic.width(), H0 = pic.height();
    auto px = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, pic.row(y) + size_t(x) * 4, 4);
        return v;
    };
    // Adds up the differences of the four channels: being off by 6 in each gives 24, which still
    // counts as equal.
    auto deviates = [](uint32_t c, const int m[4]) {
        int s = 0;
        for (int k = 0; k < 4; ++k) s += std::abs(int((c >> (8 * k)) & 255) - m[k]);
        return s > 24;
    };
    int border[4] = {0, 0, 0, 0};  // top, bottom, left, right
    for (int side = 0; side < 4; ++side) {
        const bool rows = side < 2;
        const int limit = rows ? 3 * H0 / 8 : 3 * W0 / 8;
        const int a = rows ? W0 / 4 : H0 / 4, b = rows ? W0 - W0 / 4 : H0 - H0 / 4;
        bool haveUniform = false;
        int remembered[4] = {0, 0, 0, 0}, run = 0;
        std::vector<uint32_t> line;
        for (int k = 0; k < limit; ++k) {
            line.clear();
            for (int j = a; j < b; ++j) {
                const int x = side == 2 ? k : side == 3 ? W0 - 1 - k : j;
                const int y = side == 0 ? k : side == 1 ? H0 - 1 - k : j;
                line.push_back(px(x, y));
            }
            const int n = int(line.size());
            if (n == 0) break;
            int64_t sum[4] = {0, 0, 0, 0};
            for (uint32_t c : line)
                for (int q = 0; q < 4; ++q) sum[q] += (c >> (8 * q)) & 255;
            int mean[4];
            for (int q = 0; q < 4; ++q) mean[q] = int((sum[q] + n / 2) / n);
            int dev = 0;
            for (uint32_t c : line) dev += deviates(c, mean);
            // A line is uniform when at most one pixel in 20 strays from its rounded mean: of 400
            // samples 20 may stray, 21 may not.
            if (20 * dev <= n) {
                uint32_t mc = 0;
                for (int q = 0; q < 4; ++q) mc |= uint32_t(mean[q]) << (8 * q);
                // A uniform line of another colour marks a new edge, so nested frames are followed
                // inwards and the last edge found wins. The remembered colour moves on with each
                // uniform line, so a slow gradient makes no edge here.
                if (haveUniform && deviates(mc, remembered)) border[side] = k;
                std::copy(mean, mean + 4, remembered);
                haveUniform = true;
                run = 0;
            } else {
                // Only the first uneven line after a uniform one can mark an edge, and only when
                // at least half of it has left the remembered colour. Up to 16 uneven lines in a
                // row may be crossed; the 17th ends this side.
                if (haveUniform && run == 0) {
                    int off = 0;
                    for (uint32_t c : line) off += deviates(c, remembered);
                    if (2 * off >= n) border[side] = k;
                }
                if (++run >= 17) break;
            }
        }
    }
    int l = 0, t = 0, r = W0, btm = H0;
    if (border[0] > 0 && border[1] > 0) t = border[0], btm = H0 - border[1];
    if (border[2] > 0 && border[3] > 0) l = border[2], r = W0 - border[3];
    return QRect(l, t, std::max(0, r - l), std::max(0, btm - t));
}

gfx::ImagePtr SmartErase(const gfx::ImagePtr& picture, const gfx::ImagePtr& holeMask,
                         const gfx::ImagePtr& donorMask, const QRect& rectIn, gfx::ImagePtr& erasedMask,
                         const TEraserProgress& progress) {
    // 1. Donor check, before any work.
    if (donorMask && picture && donorMask->size() != picture->size())
        throw std::invalid_argument("Smart eraser donor mask size does not match the image.");
    // Set before the early returns, so a call that erases nothing hands back the donor mask, or
    // null, unchanged.
    erasedMask = donorMask;
    if (!picture || !holeMask) return picture;
    // 2.-3. Content rectangle and donor preparation.
    const QRect C = FindContentRect(*picture);
    TMaskView work{holeMask, {}, {}};
    QRect rect = rectIn;
    int reach = 0;
    // This has to come before the statistics: it can enlarge rect, and from then on work reads
    // with the patch drawn in.
    const bool replaced = donorMask && PrepareDonorMask(work, holeMask, donorMask, C, rect, reach);
    // 4. Hole statistics.
    const QRect R0 = rect.intersected(C);
    if (R0.isEmpty()) return picture;
    const auto r0a = work.Read(R0);
    if (!r0a) return picture;
    const TBytes r0h = Threshold(*r0a, 32);
    std::vector<int> rowCount(size_t(R0.height()), 0), colCount(size_t(R0.width()), 0);
    int64_t n = 0;
    for (int y = 0; y < R0.height(); ++y)
        for (int x = 0; x < R0.width(); ++x)
            if (r0h[size_t(y) * R0.width() + x]) ++rowCount[size_t(y)], ++colCount[size_t(x)], ++n;
    // d is the smaller of the fullest row and the fullest column. A stroke 10 wide and 100 high
    // has rowMax 10 and colMax 100, so it is tall and d is 10.
    const int rowMax = *std::max_element(rowCount.begin(), rowCount.end());
    const int colMax = *std::max_element(colCount.begin(), colCount.end());
    const int d = std::min(rowMax, colMax);
    const bool tall = colMax >= rowMax;
    if (d == 0) return picture;
    const int w0 = std::min(d, BoundedHoleWidth(r0h, R0.width(), R0.height()));
    // 5. Context rectangle.
    const int along = std::max(48, d), across = std::max(48, 3 * d / 2);
    // The larger margin lies across the hole. A tall solid hole of 100 x 500 gives d = 100,
    // margins of 150 left and right and 100 above and below, and so E = 400 x 700 before it is
    // clipped to C.
    const QRect E = (tall ? Grow(R0, across, along) : Grow(R0, along, across)).intersected(C);
    // 6. Working window.
    const int h = std::max(reach, w0);
    // For h = 100 the margin is 150 + 24 = 174; for h = 20 the sum is 54 and the lower bound of 64
    // applies.
    int g = std::clamp(platform::RoundI(1.5 * h) + 24, 64, 700);
    QRect L;
    // g loses a quarter per round and ends at 0, where L equals E because E contains R0. The loop
    // therefore ends even when E alone is above the limit.
    do {
        L = E.united(Grow(R0, g, g).intersected(C));
        g = g * 3 / 4;
    } while (Area(L) > kMaxWindow && L != E);
    // 7. Re-erasing: grow until enough clean blocks surround the stroke.
    if (donorMask) {
        // A block has 64 pixels, so the test asks for clean pixels worth twice the hole and at
        // least 4096. A hole of 10000 pixels needs 20000, which takes 313 blocks.
        while (L != C && Area(L) <= kMaxWindow &&
               64 * int64_t(CountCleanBlocks(work, donorMask, L)) < std::max<int64_t>(2 * n, 4096)) {
            const int m = std::max(L.width(), L.height());
            const int gr = std::max(64, m / 4);
            L = Grow(L, gr, gr).intersected(C);
        }
    }
    // 8. Buffers over the window.
    const int W = L.width(), H = L.height();
    TPixels pixels = ImageToPixels(picture, L);
    const auto la = work.Read(L);
    if (pixels.empty() || !la) return picture;
    const TBytes hole = Threshold(*la, 32);
    TBytes excluded(hole.size(), 0);
    if (donorMask) {
        const auto da = ReadAlpha(donorMask, L);
        if (!da) throw std::runtime_error("the parts erased before could not be read");
        // A pixel is a hole from alpha 32 on, but donor alpha 1 already bars it as a source.
        excluded = Threshold(*da, 1);
    }
    // 9. Network.
    const TPixels net = EraserInpaint(pixels, hole, W, H);
    // 10. Seam pass on a tall hole (a wide one transposed). Without it the flags are the hole's.
    TBytes seamFlags;
    // flagsIn points at hole, whose values are 0 or 1, or at seamFlags, where the bit of value 1
    // means still to be filled and the bit of value 2 a junction. Both vectors must live as long
    // as flags is read.
    const TBytes* flagsIn = &hole;
    TEraserTimes* times = CurrentEraserTimes();
    auto since = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    auto t0 = std::chrono::steady_clock::now();
    // The estimate grows with the seam count and the area, and a hole above the budget goes
    // straight to the fill. For d = 100 and E = 400 x 700 it is 100 * 1.2 * 280000 = 33.6 million,
    // well under the limit.
    if (net.empty() && double(d) * 1.2 * double(Area(E)) <= 800000000.0) {
        const QRect Er = E.translated(-L.topLeft());
        TPixels ep = ExtractRegion(pixels, W, Er);
        TBytes eh = ExtractRegion(hole, W, Er), ex = ExtractRegion(excluded, W, Er), ef;
        if (tall) {
            CarveHoleSeams(ep, eh, ex, Er.width(), Er.height(), d, ef, progress);
        } else {
            // Rows and columns are swapped, so the height is passed as the width and the seams run
            // as for a tall hole. Only the pixels and the flags are swapped back, since eh and ex
            // are not read again.
            ep = TransposeBuffer(ep, Er.width(), Er.height());
            eh = TransposeBuffer(eh, Er.width(), Er.height());
            ex = TransposeBuffer(ex, Er.width(), Er.height());
            CarveHoleSeams(ep, eh, ex, Er.height(), Er.width(), d, ef, progress);
            ep = TransposeBuffer(ep, Er.height(), Er.width());
            ef = TransposeBuffer(ef, Er.height(), Er.width());
        }
        PasteRegion(pixels, W, Er, ep);
        seamFlags.assign(hole.size(), 0);
        PasteRegion(seamFlags, W, Er, ef);
        flagsIn = &seamFlags;
    }
    const TBytes& flags = *flagsIn;
    if (times) times->Seam += since(t0);
    // 11.-12. Fill mask: what is still a hole, and a 7 x 7 block around each seam junction.
    // Rows apart; the few junction blocks, which cross rows, are drawn in after. The erased pixels
    // so far (those of earlier calls, the hole and the seams) are made on the way.
    TBytes M(hole.size());
    TPlane<uint8_t> erased(hole.size());
    std::vector<uint8_t> rowJunction(size_t(H), 0);
    ParallelForRange(0, H, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t junction = 0;
            for (size_t i = size_t(y) * W; i < size_t(y + 1) * W; ++i) {
                erased[i] = excluded[i] || hole[i] || flags[i];
                M[i] = flags[i] & 1;
                junction |= flags[i] & 2;
            }
            rowJunction[size_t(y)] = junction;
        }
    }, 16);
    // The blocks go into M while the scan reads flags, so a stamped pixel never starts another
    // block. Near the window's edge the block is clipped.
    for (int y = 0; y < H; ++y)
        if (rowJunction[size_t(y)])
            for (int x = 0; x < W; ++x)
                if (flags[size_t(y) * W + x] & 2)
                    for (int yy = std::max(0, y - 3); yy <= std::min(H - 1, y + 3); ++yy)
                        for (int xx = std::max(0, x - 3); xx <= std::min(W - 1, x + 3); ++xx) M[size_t(yy) * W + xx] = 1;
    // 13.-17. Lines, patch fill, refinement.
    const int w1 = std::min(w0, HoleWidth(M, W, H));
    t0 = std::chrono::steady_clock::now();
    const std::vector<TSeg> segments = FindLines(pixels, M, W, H, w1, net);
    if (times) times->Lines += since(t0);
    ParallelForRange(0, H, [&](int y0, int y1) {
        // The junction blocks were stamped after erased was built, so their pixels are added here.
        for (size_t i = size_t(y0) * W; i < size_t(y1) * W; ++i) erased[i] |= M[i];
    }, 16);
    PatchFill(pixels, M, excluded, W, H, std::max(reach, w1), segments, net, progress);
    if (!net.empty()) RefineWithNetwork(pixels, net, M, W, H, w1);
    // 18. Earlier erased pixels that only served as hole keep their values.
    if (replaced) {
        // Each window pixel outside the given mask goes back to the picture's value. The patch
        // pixels stay marked in erased, as they were in the donor mask already.
        const TPixels orig = ImageToPixels(picture, L);
        const auto given = ReadAlpha(holeMask, L);
        if (!orig.empty() && given)
            for (size_t i = 0; i < pixels.size(); ++i)
                if ((*given)[i] < 32) pixels[i] = orig[i];
    }
    // 19. Compose.
    // The window's rows are written apart, the picture's copy and the cleared mask made on the pool.
    gfx::SurfacePtr out = gfx::Surface::MakeFromImage(*picture);
    if (!out) throw std::runtime_error("out of memory");
    {
        uint8_t* base = out->pixels();
        const size_t bpl = out->rowBytes();
        ParallelForRange(0, H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(base + size_t(L.y() + y) * bpl + size_t(L.x()) * 4, &pixels[size_t(y) * W], size_t(W) * 4);
        }, 32);
    }
    // Without a donor the mask is a fresh raster, cleared here outside the window.
    gfx::SurfacePtr em;
    QImage fresh;
    if (donorMask) {
        // Starting from a copy of the donor mask keeps the marks that lie outside the window.
        em = gfx::Surface::MakeFromImage(*donorMask);
        if (!em) throw std::runtime_error("out of memory");
    } else {
        fresh = gfx::NewRasterToOverwrite(picture->width(), picture->height());
        if (fresh.isNull()) throw std::runtime_error("out of memory");
    }
    {
        uint8_t* base = em ? em->pixels() : fresh.bits();
        const size_t bpl = em ? em->rowBytes() : size_t(fresh.bytesPerLine());
        const int EW = picture->width();
        const bool clear = !donorMask;
        ParallelForRange(0, picture->height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(base + size_t(y) * bpl);
                const bool inside = y >= L.y() && y < L.y() + H;
                if (clear) {
                    if (!inside) {
                        std::fill_n(row, EW, 0u);
                        continue;
                    }
                    std::fill_n(row, L.x(), 0u);
                    std::fill(row + L.x() + W, row + EW, 0u);
                }
                if (!inside) continue;
                const uint8_t* e = &erased[size_t(y - L.y()) * W];
                // The window is overwritten outright, yet no earlier mark is lost, because
                // excluded went into erased. A donor alpha of 5 comes out as 255.
                for (int x = 0; x < W; ++x) row[L.x() + x] = e[x] ? 0xFFFFFFFFu : 0u;
            }
        }, 32);
    }
    // Until this assignment erasedMask still holds the donor mask, also when a step above throws.
    // If the progress call below throws, the new mask is already in place.
    erasedMask = em ? em->snapshot() : gfx::Image::FromQImage(std::move(fresh));
    // 20.
    if (progress) progress(100);
    return out->snapshot();
}
