/*
 * Renders an effect where a brush stroke needs it and lays the result over the displayed picture.
 * The path runs from the mask's painted bounds to a crop in picture and source coordinates, then
 * through the effect, the mask and the final composite. RenderBrushEffect either renders the crop
 * whole or splits it into runs of blocks, each rendered with a margin of Reach pixels. For some
 * effects finished blocks stay in one picture-sized surface, guarded by a mutex and tied to a key,
 * so later strokes can take them over. Pixels are four bytes with alpha last and colour
 * premultiplied.
 */
#include "editing/U_BrushEngine.h"
#include "core/U_EffectRunner.h"
#include "core/U_KeptPicture.h"
#include "core/U_ParallelFor.h"
#include "core/U_WorkState.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// Rounded x / 255 without a division, for products of two bytes: 200 * 128 = 25600 gives 100, and
// 255 * 255 gives 255.
inline uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// Small enough that adding a step of 16 or 22 cannot overflow an int, so the sweeps need no
// special case for unreached cells.
constexpr int kUnreached = 536870911;  // 0x1FFFFFFF: no painted cell found yet

// A mask is readable when it covers the picture it was painted on.
bool MaskReadable(const gfx::ImagePtr& Mask, const gfx::ImagePtr& Picture) {
    // The sizes must be equal, so one pair of coordinates names the same pixel in both.
    return Mask && Picture && Mask->width() == Picture->width() && Mask->height() == Picture->height();
}

// Copies the part src of image to dest at (dx, dy); src is clipped to the image, the target to dest.
void CopyInto(const gfx::Image& image, QRect src, gfx::Surface& dest, int dx, int dy) {
    // What clipping takes off the left or top of src moves the target by the same amount: a src
    // starting at -3 is cut to 0 and dx grows by 3, so the remaining pixels keep their places.
    const QRect clipped = src.intersected(image.bounds());
    dx += clipped.left() - src.left();
    dy += clipped.top() - src.top();
    if (clipped.isEmpty()) return;
    const uint8_t* p = image.row(clipped.top()) + size_t(clipped.left()) * 4;
    dest.writePixels(p, image.rowBytes(), clipped.width(), clipped.height(), dx, dy);
}

// Crop of Source as its own image (SourceRect must lie inside it).
gfx::ImagePtr CutSource(const gfx::ImagePtr& Source, const QRect& SourceRect) {
    if (!Source || SourceRect.isEmpty() || !Source->bounds().contains(SourceRect))
        throw std::invalid_argument("brush crop lies outside the source picture");
    return Source->subset(SourceRect);
}

// Undoes the run-context settings of one brush render, also when the effect throws.
struct TBrushRunScope {
    // The scope object must exist before the settings are made; its destructor then clears them on
    // return and on unwinding alike, and none reach the next effect run.
    ~TBrushRunScope() {
        SetKeptPictureOverride(nullptr);
        SetBrushWork(TBrushWork{});
        ClearBrushRenderOrigin();
    }
};

// Holds the blocks of one key at a time. surface has the picture's size, and done[i] is 1 when
// block i, counted row by row, holds finished pixels. m guards the fields and the surface's
// pixels.
struct TBrushCache {
    std::mutex m;
    QString key;
    gfx::SurfacePtr surface;
    std::vector<uint8_t> done;
};
// Allocated once and not deleted, so it stays usable for threads that still run while static
// objects are destroyed.
TBrushCache& Cache() {
    static TBrushCache* c = new TBrushCache;
    return *c;
}

// Remembers the last table and its number. seen sets the first call apart: an empty first table
// would otherwise equal the empty last and get no new generation.
struct TLUTMemo {
    std::mutex m;
    QByteArray last;
    uint64_t generation = 0;
    bool seen = false;
};
TLUTMemo& LUTMemo() {
    static TLUTMemo* t = new TLUTMemo;
    return *t;
}

}  // namespace

// Alpha above zero counts as painted. Right and bottom lie one past the last painted pixel, so a
// single pixel at (5, 7) gives a 1 x 1 rectangle there. No mask or no paint gives an empty
// rectangle.
QRectF MaskBoundsOf(const gfx::ImagePtr& Mask) {
    if (!Mask || Mask->width() <= 0 || Mask->height() <= 0) return QRectF();
    const int w = Mask->width(), h = Mask->height();
    // Rows in bands, each band's extent kept apart and joined in order: the same for any worker count.
    const int bands = std::min(h, 64);
    struct TExtent { int x0, y0, x1, y1; };
    // x1 = -1 marks a band without paint. Each band writes only its own entry, so no lock is
    // needed.
    std::vector<TExtent> ext(size_t(bands), TExtent{w, h, -1, -1});
    ParallelFor(0, bands, [&](int b) {
        TExtent e{w, h, -1, -1};
        const int ya = int(int64_t(h) * b / bands), yb = int(int64_t(h) * (b + 1) / bands);
        for (int y = ya; y < yb; ++y) {
            const uint8_t* row = Mask->row(y);
            int first = -1, last = -1;
            // Only the outermost painted pixels of a row matter, so it is scanned inward from both
            // ends; the second scan stops at first at the latest.
            for (int x = 0; x < w; ++x)
                if (row[size_t(x) * 4 + 3]) { first = x; break; }
            if (first < 0) continue;
            for (int x = w - 1; x >= first; --x)
                if (row[size_t(x) * 4 + 3]) { last = x; break; }
            e.x0 = std::min(e.x0, first);
            e.x1 = std::max(e.x1, last);
            e.y0 = std::min(e.y0, y);
            e.y1 = std::max(e.y1, y);
        }
        ext[size_t(b)] = e;
    });
    TExtent all{w, h, -1, -1};
    for (const TExtent& e : ext) {
        if (e.x1 < 0) continue;
        all.x0 = std::min(all.x0, e.x0);
        all.x1 = std::max(all.x1, e.x1);
        all.y0 = std::min(all.y0, e.y0);
        all.y1 = std::max(all.y1, e.y1);
    }
    if (all.x1 < 0) return QRectF();
    return QRectF(QPointF(all.x0, all.y0), QPointF(all.x1 + 1, all.y1 + 1));
}

// Where the centred source's corner lies in picture coordinates. It is negative when the source is
// larger: widths 101 and 104 give -3 / 2 = -1.
QPoint BrushSourceOffset(const gfx::Image& Picture, const gfx::Image& Source) {
    // C++ division truncates toward zero, as the centring rule wants.
    return QPoint((Picture.width() - Source.width()) / 2, (Picture.height() - Source.height()) / 2);
}

// The part of the picture that has source pixels under it, in picture coordinates.
QRect BrushClipRect(const gfx::Image& Picture, const gfx::Image& Source) {
    const QPoint o = BrushSourceOffset(Picture, Source);
    return QRect(o, Source.size()).intersected(Picture.bounds());
}

// Clips the bounds, adds a border, widens to the minimum size and rounds outward. The two results
// have the same size and differ by the source offset. When it returns false, both are empty.
bool BrushCropRects(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source, const QRectF& MaskBounds,
                    QRect& PictureRect, QRect& SourceRect) {
    PictureRect = SourceRect = QRect();
    if (!Picture || !Source || MaskBounds.isEmpty()) return false;
    const QPoint o = BrushSourceOffset(*Picture, *Source);
    const QRectF clip = QRectF(BrushClipRect(*Picture, *Source));
    if (clip.isEmpty()) return false;
    QRectF r = MaskBounds.intersected(clip);
    if (r.isEmpty()) return false;
    // The border is 1 % of the source plus 4 pixels: 14 for a source 1000 wide.
    const double gx = 0.01 * Source->width() + 4, gy = 0.01 * Source->height() + 4;
    r = r.adjusted(-gx, -gy, gx, gy).intersected(clip);
    // Half of what is missing goes on each side, then the rectangle is shifted back into the clip:
    // with left at 5 and 40 pixels missing it reaches -15 and moves right by 15. If the clip is
    // narrower than the minimum, the last intersection trims the crop, which then stays smaller.
    if (r.width() < kBrushMinCrop) {
        const double g = (kBrushMinCrop - r.width()) / 2;
        r.setLeft(r.left() - g);
        r.setRight(r.right() + g);
        const double shift = std::max(0.0, clip.left() - r.left()) - std::max(0.0, r.right() - clip.right());
        r.translate(shift, 0);
    }
    if (r.height() < kBrushMinCrop) {
        const double g = (kBrushMinCrop - r.height()) / 2;
        r.setTop(r.top() - g);
        r.setBottom(r.bottom() + g);
        const double shift = std::max(0.0, clip.top() - r.top()) - std::max(0.0, r.bottom() - clip.bottom());
        r.translate(0, shift);
    }
    r = r.intersected(clip);
    // Rounding outward keeps partly covered pixels, and as the clip has whole-number edges the
    // result stays inside it.
    const int left = int(std::floor(r.left())), top = int(std::floor(r.top()));
    const int right = int(std::ceil(r.right())), bottom = int(std::ceil(r.bottom()));
    if (right - left <= 0 || bottom - top <= 0) return false;
    // A QRect made from two points includes both, hence the - 1.
    PictureRect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    SourceRect = PictureRect.translated(-o);
    return true;
}

// Builds a grid with the distance from each cell to the nearest painted one, counting 16 for a
// straight step and 22 for a diagonal, close to 16 times the square root of 2. Cells count from
// Rect's corner, not the picture's. Without a mask, or without paint inside Rect, the grid is
// empty.
TBrushWork BuildBrushWork(const gfx::ImagePtr& Mask, const QRect& Rect) {
    if (!Mask || Rect.isEmpty()) return {};
    const int cols = (Rect.width() + kBrushWorkCell - 1) / kBrushWorkCell;
    const int rows = (Rect.height() + kBrushWorkCell - 1) / kBrushWorkCell;
    auto dist = std::make_shared<std::vector<int>>(size_t(cols) * size_t(rows), kUnreached);
    std::vector<int>& d = *dist;
    const QRect in = Rect.intersected(Mask->bounds());
    bool painted = false;
    for (int y = in.top(); y <= in.bottom(); ++y) {
        const uint8_t* row = Mask->row(y);
        const size_t cy = size_t((y - Rect.top()) / kBrushWorkCell) * size_t(cols);
        for (int x = in.left(); x <= in.right(); ++x)
            if (row[size_t(x) * 4 + 3]) {
                d[cy + size_t((x - Rect.left()) / kBrushWorkCell)] = 0;
                painted = true;
            }
    }
    if (!painted) return {};
    auto at = [&](int c, int r) -> int& { return d[size_t(r) * size_t(cols) + size_t(c)]; };
    // This sweep carries distances right and down, the next one left and up. A cell two to the
    // right and one below the only painted cell ends at 16 + 22 = 38. Both read neighbours updated
    // earlier in the same sweep, so the loop directions must stay as they are.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int v = at(c, r);
            if (c > 0) v = std::min(v, at(c - 1, r) + 16);
            if (r > 0) {
                v = std::min(v, at(c, r - 1) + 16);
                if (c > 0) v = std::min(v, at(c - 1, r - 1) + 22);
                if (c < cols - 1) v = std::min(v, at(c + 1, r - 1) + 22);
            }
            at(c, r) = v;
        }
    for (int r = rows - 1; r >= 0; --r)
        for (int c = cols - 1; c >= 0; --c) {
            int v = at(c, r);
            if (c < cols - 1) v = std::min(v, at(c + 1, r) + 16);
            if (r < rows - 1) {
                v = std::min(v, at(c, r + 1) + 16);
                if (c < cols - 1) v = std::min(v, at(c + 1, r + 1) + 22);
                if (c > 0) v = std::min(v, at(c - 1, r + 1) + 22);
            }
            at(c, r) = v;
        }
    TBrushWork w;
    w.Dist = std::move(dist);
    w.Cols = cols;
    w.Rows = rows;
    return w;
}

// Runs the effect on a cut of the source, handing it the matching cut of the picture and the
// crop's position through run-wide settings. The mask only supplies the work grid; the result is
// not masked here.
gfx::ImagePtr RenderBrushRect(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source, const QRect& PictureRect,
                              const QRect& SourceRect, int Effect, int P1, int P2, int P3, int P4, int P5,
                              const gfx::ImagePtr& Mask) {
    const gfx::ImagePtr cut = CutSource(Source, SourceRect);
    gfx::SurfacePtr dest = gfx::Surface::MakeRaster(SourceRect.width(), SourceRect.height());
    if (!cut || !dest) throw std::runtime_error("not enough memory for the brush crop");
    // The target starts as the source crop, so pixels the effect does not write keep the source's
    // values.
    CopyInto(*cut, cut->bounds(), *dest, 0, 0);
    {
        TBrushRunScope scope;
        SetKeptPictureOverride(Picture ? Picture->subset(PictureRect) : nullptr);
        SetBrushRenderOrigin(SourceRect.topLeft());
        if (Mask) SetBrushWork(BuildBrushWork(Mask, PictureRect));
        ProcessEffectOnSurface(cut, *dest, Effect, P1, P2, P3, P4, P5, false);
    }
    return dest->snapshot();
}

// Compares contents with the last table only, so tables A, B, A get 1, 2, 3. Going back to A costs
// new renders, but a number never stands for two different tables.
uint64_t LUTGenerationOf(const QByteArray& Data) {
    TLUTMemo& t = LUTMemo();
    std::lock_guard<std::mutex> lk(t.m);
    if (!t.seen || t.last != Data) {
        t.last = Data;
        t.seen = true;
        ++t.generation;
    }
    return t.generation;
}

// Decides whether an effect is cached and what identifies its blocks. Effect 401 with sliders 10,
// 20, 30, 40, 50 and source 7 gives "401|10,20,30,40,50|7"; with the last slider at 49 it gives an
// empty key and Reach 0, which means no cache.
QString BrushCachePolicyFor(int Effect, int P1, int P2, int P3, int P4, int P5, uint64_t SourceId,
                            const QString& LUTName, const QString& LUTPath, uint64_t LUTGeneration, int& Reach) {
    Reach = 0;
    if (!((Effect == 401 && P5 >= 50) || Effect == 404)) return QString();
    Reach = kBrushCachedReach;
    QString key = QStringLiteral("%1|%2,%3,%4,%5,%6|%7")
                      .arg(Effect).arg(P1).arg(P2).arg(P3).arg(P4).arg(P5).arg(SourceId);
    // The table's contents by generation, never by buffer address (an address can be reused).
    if (Effect == 404) key += QStringLiteral("|%1|%2|%3").arg(LUTName, LUTPath).arg(LUTGeneration);
    return key;
}

// Takes the source's id and the table from the shared work state. The table is compared only for
// effect 404, the one whose key uses it.
QString BrushCachePolicy(int Effect, int P1, int P2, int P3, int P4, int P5, int& Reach) {
    const TWorkState& w = Work();
    const uint64_t source = w.VAzSourceImage ? w.VAzSourceImage->uniqueId() : 0;
    const uint64_t lut = Effect == 404 ? LUTGenerationOf(w.FLUTData) : 0;
    return BrushCachePolicyFor(Effect, P1, P2, P3, P4, P5, source, w.FLUTName, w.FLUTFilePath, lut, Reach);
}

// Groups the needed blocks into rectangles that do not overlap. Rows are taken in bands of
// BandHeight; within a band, needed columns share a run while they are at most Gap apart: with Gap
// 3, columns 2 and 5 do, 2 and 6 do not. Unneeded blocks inside a run are rendered along with it.
std::vector<QRect> PlanBrushBlocks(const std::vector<uint8_t>& Need, int BlockCols, int FirstCol, int FirstRow,
                                   int LastCol, int LastRow, int BandHeight, int Gap, int Reach, const QRect& Clip,
                                   int64_t& Cost) {
    std::vector<QRect> plan;
    Cost = 0;
    if (BandHeight < 1 || BlockCols <= 0) return plan;
    auto needed = [&](int c, int r) {
        const size_t i = size_t(r) * size_t(BlockCols) + size_t(c);
        return i < Need.size() && Need[i] != 0;
    };
    auto emitRun = [&](int c0, int c1, int r0, int r1) {
        const QRect r = QRect(QPoint(c0 * kBrushBlock, r0 * kBrushBlock),
                              QPoint((c1 + 1) * kBrushBlock - 1, (r1 + 1) * kBrushBlock - 1))
                            .intersected(Clip);
        if (r.isEmpty()) return;
        const QRect grown = r.adjusted(-Reach, -Reach, Reach, Reach).intersected(Clip);
        // The margin counts too, plus a fixed charge per run: away from the clip's edges, 64 x 64
        // pixels with Reach 32 count as 128 x 128 = 16384. This weighs a few large runs against
        // many small ones.
        Cost += int64_t(grown.width()) * grown.height() + kBrushRunCharge;
        plan.push_back(r);
    };
    for (int top = FirstRow; top <= LastRow; top += BandHeight) {
        const int bottom = std::min(top + BandHeight - 1, LastRow);
        int first = -1, last = -1;
        for (int c = FirstCol; c <= LastCol; ++c) {
            bool any = false;
            for (int r = top; r <= bottom && !any; ++r) any = needed(c, r);
            if (!any) continue;
            if (first >= 0 && c - last > Gap) {
                emitRun(first, last, top, bottom);
                first = -1;
            }
            if (first < 0) first = c;
            last = c;
        }
        if (first >= 0) emitRun(first, last, top, bottom);
    }
    return plan;
}

// Marks the blocks under paint, drops those already cached, plans the rest into runs, renders
// these and assembles the crop. Area is the crop's own area when it is rendered whole, otherwise
// the sum of the runs with their margins, or 0 when the cache held everything.
gfx::ImagePtr RenderBrushEffect(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Source,
                                const gfx::ImagePtr& Mask, const QRect& PictureRect, const QRect& SourceRect,
                                int Effect, int P1, int P2, int P3, int P4, int P5, int Reach, const QString& Key,
                                int64_t& Area) {
    Area = int64_t(PictureRect.width()) * PictureRect.height();
    if (!Picture || !Source) throw std::invalid_argument("brush render without a picture");
    const QRect clip = BrushClipRect(*Picture, *Source);
    const QPoint o = BrushSourceOffset(*Picture, *Source);
    if (Reach <= 0 || !MaskReadable(Mask, Picture))
        return RenderBrushRect(Picture, Source, PictureRect, SourceRect, Effect, P1, P2, P3, P4, P5, Mask);

    const int blockCols = (Picture->width() + kBrushBlock - 1) / kBrushBlock;
    const int blockRows = (Picture->height() + kBrushBlock - 1) / kBrushBlock;
    const int firstCol = PictureRect.left() / kBrushBlock, lastCol = PictureRect.right() / kBrushBlock;
    const int firstRow = PictureRect.top() / kBrushBlock, lastRow = PictureRect.bottom() / kBrushBlock;
    const size_t blocks = size_t(blockCols) * size_t(blockRows);
    std::vector<uint8_t> need(blocks, 0);
    const QRect in = PictureRect.intersected(Mask->bounds());
    for (int y = in.top(); y <= in.bottom(); ++y) {
        const uint8_t* row = Mask->row(y);
        const size_t rb = size_t(y / kBrushBlock) * size_t(blockCols);
        for (int x = in.left(); x <= in.right(); ++x)
            if (row[size_t(x) * 4 + 3]) {
                // The rest of this block's row is decided: skip to the next block.
                need[rb + size_t(x / kBrushBlock)] = 1;
                x = (x / kBrushBlock + 1) * kBrushBlock - 1;
            }
    }

    const bool cached = !Key.isEmpty();
    // The picture's size belongs in the key because the surface and the block numbers depend on
    // it.
    const QString cacheKey = cached ? QStringLiteral("%1|%2x%3").arg(Key).arg(Picture->width()).arg(Picture->height())
                                    : QString();
    gfx::SurfacePtr cacheSurface;
    std::vector<uint8_t> todo = need;
    if (cached) {
        TBrushCache& c = Cache();
        std::lock_guard<std::mutex> lk(c.m);
        if (c.key != cacheKey || !c.surface) {
            c.key = cacheKey;
            c.surface = gfx::Surface::MakeRaster(Picture->width(), Picture->height());
            if (!c.surface) {
                // Clearing the key keeps it from naming a cache that has no surface.
                c.key.clear();
                throw std::runtime_error("not enough memory for the brush cache");
            }
            c.done.assign(blocks, 0);
        }
        // This reference keeps the surface alive if the cache is reset or changes key while blocks
        // are rendered without the lock.
        cacheSurface = c.surface;
        for (size_t i = 0; i < blocks && i < c.done.size(); ++i)
            if (c.done[i]) todo[i] = 0;
    }

    // With this gap, runs are split only when the space between them is wider than twice the
    // reach, so the margins of neighbouring runs in a band do not overlap.
    const int gap = (2 * Reach) / kBrushBlock + 1;
    std::vector<QRect> plan;
    int64_t bestCost = 0;
    bool havePlan = false;
    // Low bands follow the stroke closely, high ones need fewer runs. The cheapest plan wins, and
    // equal costs keep the lower band.
    for (int band : {1, 2, 4, 8, 16, 32, 64}) {
        int64_t cost = 0;
        std::vector<QRect> p =
            PlanBrushBlocks(todo, blockCols, firstCol, firstRow, lastCol, lastRow, band, gap, Reach, clip, cost);
        if (!havePlan || cost < bestCost) {
            plan = std::move(p);
            bestCost = cost;
            havePlan = true;
        }
    }
    const int64_t cropArea = int64_t(PictureRect.width()) * PictureRect.height();
    // From 85 % of the crop on, 680000 for a crop of 1000 x 800, one whole render replaces the
    // plan. The cached path does not turn back here, since its blocks have to reach the shared
    // surface.
    if (!cached && bestCost >= cropArea * 85 / 100)
        return RenderBrushRect(Picture, Source, PictureRect, SourceRect, Effect, P1, P2, P3, P4, P5, Mask);

    gfx::SurfacePtr out = gfx::Surface::MakeRaster(PictureRect.width(), PictureRect.height());
    if (!out) throw std::runtime_error("not enough memory for the brush crop");
    const gfx::ImagePtr cut = CutSource(Source, SourceRect);
    // Blocks without paint are not rendered and keep the source's pixels.
    CopyInto(*cut, cut->bounds(), *out, 0, 0);
    Area = 0;
    for (const QRect& r : plan) {
        // The margin gives the effect real neighbours up to Reach pixels away, except at the
        // clip's edge. It is rendered and then dropped; only r is copied.
        const QRect d = r.adjusted(-Reach, -Reach, Reach, Reach).intersected(clip);
        // No mask is passed, so a block does not depend on this stroke's work grid and can serve a
        // later stroke.
        const gfx::ImagePtr rendered =
            RenderBrushRect(Picture, Source, d, d.translated(-o), Effect, P1, P2, P3, P4, P5, nullptr);
        Area += int64_t(d.width()) * d.height();
        if (cached) {
            // Writes into the shared surface under the lock, so a snapshot never sees half a copy.
            std::lock_guard<std::mutex> lk(Cache().m);
            // Copies the whole run, even beyond the crop, because a block marked done must be
            // complete.
            CopyInto(*rendered, r.translated(-d.topLeft()), *cacheSurface, r.left(), r.top());
        } else {
            // Blocks can stick out of the crop, while out holds only the crop.
            const QRect part = r.intersected(PictureRect);
            CopyInto(*rendered, part.translated(-d.topLeft()), *out, part.left() - PictureRect.left(),
                     part.top() - PictureRect.top());
        }
    }
    if (cached) {
        // Read in place under the lock: a snapshot of the picture-sized surface would make the
        // next render's writes copy all of it.
        std::lock_guard<std::mutex> lk(Cache().m);
        const uint8_t* cachePixels = cacheSurface->peekPixels();
        const size_t cacheStride = cacheSurface->rowBytes();
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = firstCol; c <= lastCol; ++c) {
                if (!need[size_t(r) * size_t(blockCols) + size_t(c)]) continue;
                const QRect b = QRect(c * kBrushBlock, r * kBrushBlock, kBrushBlock, kBrushBlock)
                                    .intersected(PictureRect)
                                    .intersected(clip);
                if (b.isEmpty()) continue;
                out->writePixels(cachePixels + size_t(b.top()) * cacheStride + size_t(b.left()) * 4, cacheStride,
                                 b.width(), b.height(), b.left() - PictureRect.left(), b.top() - PictureRect.top());
            }
    }
    if (cached) {
        TBrushCache& cache = Cache();
        std::lock_guard<std::mutex> lk(cache.m);
        // A reset or another key may have replaced the cache meanwhile, and its flags must not
        // vouch for blocks written to the old surface. Marking comes last, so a render that throws
        // leaves its blocks to be done again.
        if (cache.key == cacheKey && cache.surface == cacheSurface)
            for (size_t i = 0; i < blocks && i < cache.done.size(); ++i)
                if (need[i]) cache.done[i] = 1;
    }
    return out->snapshot();
}

// Scales all four channels by the mask's alpha, which keeps them premultiplied: 200 under alpha
// 128 becomes 100. Pixels beyond the mask crop, or all of them when there is none, become
// transparent.
gfx::ImagePtr ApplyBrushMask(const gfx::ImagePtr& Rendered, const gfx::ImagePtr& MaskCrop) {
    if (!Rendered) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(Rendered->width(), Rendered->height());
    if (!s) throw std::runtime_error("not enough memory for the brush mask");
    const int w = Rendered->width(), h = Rendered->height();
    uint8_t* base = s->pixels();
    const size_t stride = s->rowBytes();
    ParallelForRange(0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = base + size_t(y) * stride;
            const uint8_t* src = Rendered->row(y);
            const bool inMask = MaskCrop && y < MaskCrop->height();
            const uint8_t* m = inMask ? MaskCrop->row(y) : nullptr;
            const int mw = inMask ? std::min(w, MaskCrop->width()) : 0;
            for (int x = 0; x < w; ++x) {
                const uint32_t a = x < mw ? m[size_t(x) * 4 + 3] : 0;
                for (int k = 0; k < 4; ++k) d[size_t(x) * 4 + k] = uint8_t(Div255(src[size_t(x) * 4 + k] * a));
            }
        }
    }, 16);
    return s->snapshot();
}

// Blends onto a surface made from the picture and returns that. A null Masked, zero opacity or a
// crop wholly outside gives the picture's pixels unchanged.
gfx::ImagePtr CompositeBrushResult(const gfx::ImagePtr& Picture, const gfx::ImagePtr& Masked, int X, int Y,
                                   float Opacity) {
    if (!Picture) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeFromImage(*Picture);
    if (!s) throw std::runtime_error("not enough memory for the brush result");
    if (!Masked) return s->snapshot();
    const uint32_t op = uint32_t(std::clamp(platform::RoundI(double(Opacity) * 255.0), 0, 255));
    // A crop that sticks out is trimmed: with X = -5 the target starts at 0 and the row pointer
    // below at column 5 of Masked.
    const QRect target = QRect(QPoint(X, Y), Masked->size()).intersected(Picture->bounds());
    if (target.isEmpty() || op == 0) return s->snapshot();
    uint8_t* base = s->pixels();
    const size_t stride = s->rowBytes();
    ParallelForRange(target.top(), target.bottom() + 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = base + size_t(y) * stride + size_t(target.left()) * 4;
            const uint8_t* m = Masked->row(y - Y) + size_t(target.left() - X) * 4;
            for (int x = 0; x < target.width(); ++x, d += 4, m += 4) {
                const uint32_t sa = Div255(m[3] * op);
                // Colour is tested along with alpha, because colour without alpha would still add
                // to the picture.
                if (sa == 0 && m[0] == 0 && m[1] == 0 && m[2] == 0) continue;
                for (int k = 0; k < 4; ++k) {
                    const uint32_t sc = Div255(m[k] * op);
                    // Premultiplied source-over: at full opacity, 100 with alpha 128 over 200
                    // gives 100 + 200 * 127 / 255, rounded to 200. The limit keeps a larger sum
                    // from wrapping in the byte.
                    d[k] = uint8_t(std::min<uint32_t>(255, sc + Div255(d[k] * (255 - sa))));
                }
            }
        }
    }, 16);
    return s->snapshot();
}

// A render under way keeps its own reference to the surface and, finding the key gone, marks
// nothing as done. clear alone would keep the vector's memory, hence shrink_to_fit.
void ResetBrushCache() {
    TBrushCache& c = Cache();
    std::lock_guard<std::mutex> lk(c.m);
    c.key.clear();
    c.surface.reset();
    c.done.clear();
    c.done.shrink_to_fit();
}

QString BrushCacheKeyForTesting() {
    TBrushCache& c = Cache();
    std::lock_guard<std::mutex> lk(c.m);
    return c.key;
}

// Counts finished blocks over the whole picture, gathered from all strokes since the cache was
// last emptied or changed its key.
int BrushCacheDoneCountForTesting() {
    TBrushCache& c = Cache();
    std::lock_guard<std::mutex> lk(c.m);
    return int(std::count(c.done.begin(), c.done.end(), uint8_t(1)));
}
