/*
 * Paints the vector document, straight onto a canvas or into new images. GetVectDrawSnap, on the
 * user-interface thread, pairs the document's shared arrays with cached bounds and decoded masks;
 * DrawVectDrawSnap then paints from that snapshot without reading the document, which is why bands
 * and whole renders can run on other threads. Finished images come back through QueueOnUi and are
 * kept if the stamp or key taken at the start still matches. The sharp view works in two steps: a
 * draw that finds no fitting image leaves a request, and a later BuildPendingVectorizeViewAsync
 * call has to serve it. The snapshot cache and view state have no lock, so they must stay on the
 * user-interface thread.
 */
#include "vector/U_VectDraw.h"
#include "core/U_ParallelFor.h"
#include "core/U_UiThread.h"
#include "effects/photo/U_Rotation.h"
#include "gfx/Codec.h"
#include "gfx/Surface.h"
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

// ---- snapshot cache (user-interface thread) ----
struct TSnapCache {
    // These three and RegionCount are the document state that Paths was built from; a difference
    // in one of them makes GetVectDrawSnap rebuild it.
    int64_t Epoch = -1;
    int Counter = -1, PatchStamp = -1;
    size_t RegionCount = 0;
    std::shared_ptr<const TVectSnapPaths> Paths;
};
TSnapCache& SnapCache() {
    static TSnapCache c;
    return c;
}

// ---- sharp view (user-interface thread) ----
struct TViewState {
    // Image covers Rect, which is in display units measured from the document's top left corner;
    // SX and SY are the pixels per display unit it was drawn with.
    gfx::ImagePtr Image;
    QRectF Rect;
    float DisplayW = 0, DisplayH = 0, SX = 0, SY = 0;
    // VectorViewKey() as it stood when the build began, so a later change of the document makes
    // the image unusable without clearing it.
    QString Key;
    // The wanted view.
    bool Requested = false;
    // Holds the latest miss alone: VectorDocumentView overwrites these fields, so an older wish
    // that was not yet built is dropped.
    QRectF ReqVisible;
    float ReqW = 0, ReqH = 0, ReqSX = 0, ReqSY = 0;
    bool Building = false;
    // Goes up once for each finished view that was accepted, which lets a caller tell a new image
    // from a failed or outdated build.
    int Generation = 0;
};
TViewState& View() {
    static TViewState v;
    return v;
}

std::atomic<int> gThreads{0};

// Starts work on a thread of its own; deliver runs on the user-interface thread afterwards.
template <class Work>
void StartThread(Work work) {
    // Counted before the thread exists, so the counter cannot read zero between launch and first
    // instruction. The work must catch its own exceptions: one that leaves a thread function ends
    // the program.
    ++gThreads;
    std::thread([work = std::move(work)]() mutable {
        work();
        --gThreads;
    }).detach();
}

// Moves the mask into the alpha channel with black colour, because the DstIn blend that applies it
// looks at the source's alpha alone. m must hold w * h bytes.
gfx::ImagePtr MaskImage(const std::vector<uint8_t>& m, int w, int h) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) return nullptr;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = s->row(y);
        const uint8_t* src = m.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0;
            row[4 * x + 3] = src[x];
        }
    }
    return s->snapshot();
}

bool Near(float a, float b) { return std::fabs(a - b) <= std::max(1e-4f, 1e-4f * std::max(std::fabs(a), std::fabs(b))); }

// r is in display units and is scaled to pixels first. The sides are limited as well as the area,
// since a long thin strip can pass the area test.
bool WithinBudget(const QRectF& r, float sx, float sy) {
    const double w = r.width() * sx, h = r.height() * sy;
    return w * h <= double(kMaxVectViewPixels) && w <= kMaxVectViewSide && h <= kMaxVectViewSide;
}

}  // namespace

// All loops go into one path with the even-odd rule, so a loop inside another cuts a hole
// whichever way round either of them runs.
gfx::Path RegionToPath(const TVectorizeRegion& Region) {
    gfx::Path p;
    p.setFillType(gfx::FillType::EvenOdd);
    // Sized at once for the most a loop takes: its start and close, three points per segment.
    size_t room = 0;
    for (const TVectorizeLoop& l : Region.Loops) room += 2 + 3 * l.Segments.size();
    p.reserve(room);
    for (const TVectorizeLoop& l : Region.Loops) {
        p.moveTo(l.Start);
        for (const TVectorizeSegment& s : l.Segments) {
            if (s.IsCurve) p.cubicTo(s.C1.x(), s.C1.y(), s.C2.x(), s.C2.y(), s.P.x(), s.P.y());
            else p.lineTo(s.P);
        }
        p.close();
    }
    return p;
}

// Gives Width * Height bytes, row after row, or an empty vector on any failure, which callers must
// test for. The checks run from cheap to costly: limits, base64, format, stated size, and only
// then the pixels.
std::vector<uint8_t> DecodePatchMask(const QString& B64, int Width, int Height) {
    if (Width <= 0 || Height <= 0 || Width > kMaxPatchMaskSide || Height > kMaxPatchMaskSide ||
        int64_t(Width) * Height > kMaxPatchMaskPixels)
        return {};
    const auto decoded =
        QByteArray::fromBase64Encoding(B64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return {};
    const QByteArray& png = decoded.decoded;
    if (gfx::DetectFormat(png) != gfx::ImageFormat::Png) return {};  // masks are written as PNG only
    // The stated size is checked before decoding, first against the fixed limits and then against
    // the patch. A 100 x 100 patch accepts up to 65536 pixels (4 * 10000 is below that floor) with
    // sides up to 400.
    const gfx::ImageInfo info = gfx::PeekImage(png);
    if (!info.ok() || info.size.width() <= 0 || info.size.height() <= 0 ||
        info.size.width() > kMaxPatchMaskSide || info.size.height() > kMaxPatchMaskSide ||
        int64_t(info.size.width()) * info.size.height() > kMaxPatchMaskPixels)
        return {};
    // A mask is written at its patch's size; one far larger is a decompression bomb, not a mask. Each
    // side is held too: a mask long on one side and short on the other costs the resampler its
    // length times the patch's other side, minutes for a file of a few kilobytes.
    if (int64_t(info.size.width()) * info.size.height() > std::max<int64_t>(4 * int64_t(Width) * Height, 1 << 16) ||
        info.size.width() > std::max(4 * Width, 256) || info.size.height() > std::max(4 * Height, 256))
        return {};
    // The channel holds mask levels rather than colours, so a colour space conversion would shift
    // them and spoil the exact comparisons with 255.
    gfx::DecodeOptions opt;
    opt.maxPixels = kMaxPatchMaskPixels;
    opt.convertToSrgb = false;
    const gfx::DecodeResult r = gfx::DecodeImage(png, opt);
    if (!r.ok()) return {};
    gfx::ImagePtr img = r.image;
    // A mask of another size is stretched to the patch. The black ground makes transparent spots
    // of the PNG read as 0, which means hidden.
    if (img->width() != Width || img->height() != Height) {
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(Width, Height);
        if (!s) return {};
        gfx::Canvas& cv = s->canvas();
        cv.clear(gfx::kBlack);
        cv.drawImageRect(*img, QRectF(0, 0, Width, Height), gfx::SamplingOptions::Mitchell());
        cv.flush();
        img = s->snapshot();
        if (!img) return {};
    }
    std::vector<uint8_t> mask(size_t(Width) * size_t(Height));
    const uint8_t* px = img->pixels();
    const size_t rb = size_t(img->rowBytes());
    // Byte 2 of each four-byte pixel is the red channel. Source rows are stepped by rowBytes,
    // which may exceed 4 * Width, while the result is packed without gaps.
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) mask[size_t(y) * Width + x] = px[y * rb + 4 * size_t(x) + 2];
    return mask;
}

// A rectangle that leaves the mask gives false, and an empty one inside it gives true because no
// pixel speaks against it. The sums are made in 64 bits so that large values cannot wrap past the
// test.
bool MaskRectOpaque(const std::vector<uint8_t>& Mask, int MaskW, int MaskH, int X, int Y, int W, int H) {
    if (X < 0 || Y < 0 || W < 0 || H < 0 || int64_t(X) + W > MaskW || int64_t(Y) + H > MaskH) return false;
    for (int y = Y; y < Y + H; ++y) {
        const uint8_t* row = Mask.data() + size_t(y) * MaskW;
        for (int x = X; x < X + W; ++x)
            if (row[x] != 255) return false;
    }
    return true;
}

// True when the mask is 255 at every pixel the region and its stroke touch, that is, where the
// patch is fully visible. Region points plus OffX, OffY are mask coordinates. Doubtful cases
// answer false: a box that leaves the mask, or no surface to test on. A region without loops
// answers true.
bool RegionHiddenByMask(const std::vector<uint8_t>& Mask, int MaskW, int MaskH, const TVectorizeRegion& Region,
                        int OffX, int OffY, float StrokeWidth) {
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    bool any = false;
    auto add = [&](QPointF p) {
        any = true;
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    };
    for (const TVectorizeLoop& l : Region.Loops) {
        add(l.Start);
        for (const TVectorizeSegment& s : l.Segments) {
            add(s.P);
            // A Bezier curve stays inside the hull of its end and control points, so adding C1 and
            // C2 gives a box that surely holds it, if sometimes a larger one than needed.
            if (s.IsCurve) {
                add(s.C1);
                add(s.C2);
            }
        }
    }
    if (!any) return true;
    // Half the stroke reaches past the outline, and one more pixel allows for soft edges. With x
    // from 10 to 20 and a stroke of 2, e is 2, left is 8 and w is 22 - 8 = 14.
    const double e = StrokeWidth / 2.0 + 1;
    const double left = std::floor(x0 - e), top = std::floor(y0 - e);
    const double w = std::ceil(x1 + e) - left, h = std::ceil(y1 + e) - top;
    if (!(w > 0 && h > 0)) return true;
    const double mx = OffX + left, my = OffY + top;
    // Compared as doubles before the casts below, because converting a coordinate that does not
    // fit an int is undefined.
    if (mx < 0 || my < 0 || mx + w > MaskW || my + h > MaskH) return false;
    const int X = int(mx), Y = int(my), W = int(w), H = int(h);
    // A wholly opaque box settles the answer without drawing the shape.
    if (MaskRectOpaque(Mask, MaskW, MaskH, X, Y, W, H)) return true;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(W, H);
    if (!s) return false;
    gfx::Canvas& cv = s->canvas();
    cv.clear(gfx::kTransparent);
    // Brings the box's corner to pixel 0, 0, so that surface pixel x, y lies on mask pixel X + x,
    // Y + y in the loop below.
    cv.translate(-left, -top);
    gfx::Paint paint(gfx::kWhite);
    paint.style = gfx::PaintStyle::StrokeAndFill;
    paint.strokeWidth = StrokeWidth;
    cv.drawPath(RegionToPath(Region), paint);
    cv.flush();
    const uint8_t* px = s->peekPixels();
    const size_t rb = s->rowBytes();
    for (int y = 0; y < H; ++y) {
        const uint8_t* mrow = Mask.data() + size_t(Y + y) * MaskW + X;
        // Any coverage at all counts, even the faintest soft edge, so one touched pixel under a
        // mask value below 255 is enough for false.
        for (int x = 0; x < W; ++x)
            if (px[y * rb + 4 * size_t(x) + 3] > 0 && mrow[x] != 255) return false;
    }
    return true;
}

QString RotatePatchMask(const TVectorizePatch& Patch, const QTransform& DocMap, int NewX, int NewY, int NewW,
                        int NewH) {
    // An empty string is the failure result throughout. The new size is tested against the same
    // limits DecodePatchMask applies, so a mask written here is not refused there for its size.
    if (int64_t(NewW) * NewH > kMaxPatchMaskPixels || NewW > kMaxPatchMaskSide || NewH > kMaxPatchMaskSide)
        return {};
    const std::vector<uint8_t> m = DecodePatchMask(Patch.MaskPngB64, Patch.Width, Patch.Height);
    if (m.empty()) return {};
    gfx::SurfacePtr grey = gfx::Surface::MakeRaster(Patch.Width, Patch.Height);
    gfx::SurfacePtr out = gfx::Surface::MakeRaster(NewW, NewH);
    if (!grey || !out) return {};
    for (int y = 0; y < Patch.Height; ++y) {
        // The levels are written as opaque grey, since the stored form keeps the mask in a colour
        // channel and not in alpha.
        uint8_t* row = grey->row(y);
        for (int x = 0; x < Patch.Width; ++x) {
            const uint8_t v = m[size_t(y) * Patch.Width + x];
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
    const gfx::ImagePtr src = grey->snapshot();
    gfx::Canvas& cv = out->canvas();
    // Whatever the turned patch does not cover stays black, hence hidden; this is what masks off
    // the corners of the new upright box.
    cv.clear(gfx::kBlack);
    // The calls act on points in reverse order: the mask is placed at its old offset in the
    // document, DocMap carries it to the turned document, and the shift makes the new patch corner
    // the surface origin. Swapping them would turn the mask about the wrong point.
    cv.translate(-NewX, -NewY);
    cv.concat(DocMap);
    cv.drawImage(*src, Patch.OffsetX, Patch.OffsetY, gfx::SamplingOptions::Mitchell());
    cv.flush();
    const gfx::ImagePtr img = out->snapshot();
    if (!img) return {};
    const gfx::EncodeResult png = gfx::EncodeImage(*img, gfx::ImageFormat::Png);
    if (!png.ok()) return {};
    return QString::fromLatin1(png.data.toBase64());
}

// ---------------------------------------------------------------- snapshot

// The bounds of each region's points (what RegionToPath(...).bounds() gives), without the path.
static std::vector<QRectF> RegionBounds(const TVectorizeRegions& regions) {
    // Each chunk writes only the slots of its own indices, so no lock is needed. A region without
    // points keeps a null rectangle, which leaves bounds and regions matched by index.
    std::vector<QRectF> out(regions.size());
    ParallelForRange(0, int(regions.size()), [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i) {
            const TVectorizeRegion& r = regions[size_t(i)];
            bool first = true;
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            auto add = [&](QPointF q) {
                x0 = first ? q.x() : std::min(x0, q.x());
                x1 = first ? q.x() : std::max(x1, q.x());
                y0 = first ? q.y() : std::min(y0, q.y());
                y1 = first ? q.y() : std::max(y1, q.y());
                first = false;
            };
            for (const TVectorizeLoop& l : r.Loops) {
                add(l.Start);
                for (const TVectorizeSegment& s : l.Segments) {
                    if (s.IsCurve) {
                        add(s.C1);
                        add(s.C2);
                    }
                    add(s.P);
                }
            }
            if (!first) out[size_t(i)] = QRectF(QPointF(x0, y0), QPointF(x1, y1));
        }
    }, 512);
    return out;
}

// Cheap while nothing changed: the arrays are shared by pointer and the costly part, bounds and
// decoded masks, comes from the cache. It reads the document and the cache, so call it on the
// user-interface thread and hand the result to workers.
TVectDrawSnap GetVectDrawSnap() {
    const TVectDocument& d = VectDoc();
    TSnapCache& c = SnapCache();
    if (!c.Paths || c.Epoch != d.SnapEpoch || c.Counter != d.StampCounter || c.PatchStamp != d.PatchStamp ||
        c.RegionCount != d.regions().size()) {
        // Built as a new object and swapped in afterwards, never edited in place, because
        // snapshots on other threads may still hold the previous one.
        auto p = std::make_shared<TVectSnapPaths>();
        p->BaseBounds = RegionBounds(d.regions());
        p->OverlayBounds = RegionBounds(d.overlayRegions());
        const TVectorizePatches& patches = d.patches();
        for (int i = 0; i < int(patches.size()); ++i) {
            const TVectorizePatch& q = patches[size_t(i)];
            // Live holds patch indices and PatchMask runs parallel to Live, not to the patches.
            // With stamps 3, 7, 5 and PatchStamp 5, Live is {0, 2} and PatchMask[1] belongs to
            // patch 2.
            if (q.Stamp > d.PatchStamp) continue;
            p->Live.push_back(i);
            const std::vector<uint8_t> m = DecodePatchMask(q.MaskPngB64, q.Width, q.Height);
            gfx::ImagePtr img = m.empty() ? nullptr : MaskImage(m, q.Width, q.Height);
            // The null entry is still pushed to keep the two lists in step; the flag then makes
            // DrawVectDrawSnap refuse the whole snapshot, so the null mask is not dereferenced.
            if (!img) p->MaskMissing = true;
            p->PatchMask.push_back(std::move(img));
        }
        c.Paths = std::move(p);
        c.Epoch = d.SnapEpoch;
        c.Counter = d.StampCounter;
        c.PatchStamp = d.PatchStamp;
        c.RegionCount = d.regions().size();
    }
    TVectDrawSnap s;
    s.W = d.Width;
    s.H = d.Height;
    s.Regions = d.Regions;
    s.OverlayRegions = d.OverlayRegions;
    s.Patches = d.Patches;
    s.Paths = c.Paths;
    s.HasOverlay = d.Mode.Overlay;
    s.OverlayUnder = d.Mode.OverlayUnder;
    s.OverlayMultiply = d.Mode.OverlayMultiply;
    s.PathsOnly = d.Mode.PathsOnly;
    s.OverlayPasses = std::max(1, d.Mode.OverlayPasses);
    s.OverlayColor = d.Mode.OverlayColor;
    s.PathColor = d.Mode.PathColor;
    s.Backdrop = d.Backdrop;
    s.OverlayWidth = d.Mode.OverlayWidth;
    s.OverlayOpacity = d.Mode.OverlayOpacity;
    s.Stroke = d.Stroke;
    s.PathWidth = d.Mode.PathWidth;
    return s;
}

// Scales both axes by k, taken from the width; the height of DestRect is only tested for being
// empty, so an uneven stretch has to be in the canvas matrix already. Patches come last, over base
// and overlay. On false the canvas may already be partly painted, and its content should be
// dropped.
bool DrawVectDrawSnap(const TVectDrawSnap& Snap, gfx::Canvas& Canvas, const QRectF& DestRect, bool Antialias) {
    if (Snap.W <= 0 || Snap.H <= 0 || DestRect.isEmpty() || !Snap.Paths || Snap.Paths->MaskMissing) return false;
    const TVectSnapPaths& P = *Snap.Paths;
    const TVectorizeRegions& regions = *Snap.Regions;
    const TVectorizePatches& patches = *Snap.Patches;
    const double k = DestRect.width() / Snap.W;
    std::vector<QSize> raster;
    // Every live patch is measured before the first stroke, so an oversized one fails while the
    // canvas is still untouched. raster runs parallel to Live.
    for (int i : P.Live) {
        const TVectorizePatch& q = patches[size_t(i)];
        if (q.Width <= 0 || q.Height <= 0) return false;
        const int pw = std::max(1, int(std::nearbyint(q.Width * k)));
        const int ph = std::max(1, int(std::nearbyint(q.Height * k)));
        if (int64_t(pw) * ph > kMaxPatchRasterPixels) return false;
        raster.emplace_back(pw, ph);
    }
    gfx::Paint fill;
    fill.antiAlias = Antialias;
    gfx::Paint stroke;
    stroke.antiAlias = Antialias;
    stroke.style = gfx::PaintStyle::Stroke;
    const gfx::SamplingOptions maskSampling =
        Antialias ? gfx::SamplingOptions::Bilinear() : gfx::SamplingOptions::Nearest();
    const gfx::SamplingOptions patchSampling =
        Antialias ? gfx::SamplingOptions::Mitchell() : gfx::SamplingOptions::Nearest();

    // The translation and scale make the base drawing work in document coordinates; restoreToCount
    // below also unwinds any layer left open.
    const int saved = Canvas.save();
    Canvas.translate(DestRect.left(), DestRect.top());
    Canvas.scale(k, k);
    const bool overlay = Snap.HasOverlay && !Snap.PathsOnly;
    // Shapes wholly outside the canvas's clip (a band, a view) are skipped.
    const QRectF clip = QRectF(Canvas.deviceClipBounds());
    const QTransform toDevice = Canvas.matrix();
    // b is in document units and is widened by half the stroke plus one before it is mapped, or a
    // shape whose stroke alone reaches into the clip would be lost at band borders.
    auto shows = [&](const QRectF& b, float strokeWidth) {
        const double pad = std::max(0.0f, strokeWidth) / 2 + 1;
        return toDevice.mapRect(b.adjusted(-pad, -pad, pad, pad)).intersects(clip);
    };
    // Opacity and blend mode belong to the layer, not to the strokes, so crossing strokes within
    // one overlay do not add up to darker spots.
    gfx::Paint layer;
    layer.setAlphaf(Snap.OverlayOpacity);
    if (Snap.OverlayMultiply) layer.blendMode = gfx::BlendMode::Multiply;
    auto drawOverlay = [&] {
        stroke.strokeWidth = Snap.OverlayWidth;
        // An overlay without regions of its own strokes the outlines of the base regions. Bounds
        // and regions must be switched together, since both are read with the same index.
        const bool own = !P.OverlayBounds.empty();
        const std::vector<QRectF>& bounds = own ? P.OverlayBounds : P.BaseBounds;
        const TVectorizeRegions& src = own ? *Snap.OverlayRegions : regions;
        for (size_t i = 0; i < bounds.size(); ++i) {
            if (!shows(bounds[i], Snap.OverlayWidth)) continue;
            // Colour 0 stands for "take the region's own colour", here and for PathColor.
            stroke.color = Snap.OverlayColor != 0 ? Snap.OverlayColor : src[i].Color;
            Canvas.drawPath(RegionToPath(src[i]), stroke);
        }
    };
    // Two nested layers: the outer one receives the overlay strokes, the inner one the base
    // picture. The first restore below blends the picture onto the strokes with the layer's
    // opacity or Multiply, the second puts the pair on the canvas, so what the canvas already
    // showed takes no part in that blend.
    if (overlay && Snap.OverlayUnder) {
        Canvas.saveLayer();
        drawOverlay();
        Canvas.saveLayer(&layer);
    }
    if (Snap.Backdrop != 0 && !Snap.PathsOnly) {
        fill.color = Snap.Backdrop;
        Canvas.drawRect(QRectF(0, 0, Snap.W, Snap.H), fill);
    }
    stroke.strokeWidth = Snap.PathsOnly ? Snap.PathWidth : Snap.Stroke;
    // Array order is painting order: a later region covers an earlier one.
    for (size_t i = 0; i < P.BaseBounds.size(); ++i) {
        if (!shows(P.BaseBounds[i], stroke.strokeWidth)) continue;
        const TVectorizeRegion& r = regions[i];
        const gfx::Path path = RegionToPath(r);
        if (Snap.PathsOnly) {
            stroke.color = Snap.PathColor != 0 ? Snap.PathColor : r.Color;
            Canvas.drawPath(path, stroke);
            continue;
        }
        // The paint is reused from region to region, so the shader is assigned each time, null for
        // a flat region (Color2 is 0); otherwise a flat region would inherit the gradient before
        // it.
        fill.color = r.Color;
        fill.shader = r.Color2 != 0 ? gfx::MakeLinearGradient(r.GradFrom, r.GradTo, {r.Color, r.Color2}, {0.0f, 1.0f})
                                    : nullptr;
        // Gradient regions get no seam stroke: in the first stop's colour it would outline the
        // far end wrongly, and the SVG file gives them none either.
        if (Antialias && Snap.Stroke > 0 && r.Color2 == 0) {
            stroke.color = r.Color;
            Canvas.drawPathFilledAndStroked(path, fill, stroke);
        } else {
            Canvas.drawPath(path, fill);
        }
    }
    // The patches below use the same paint, and a gradient left over from the last base region
    // would override their colours.
    fill.shader = nullptr;
    if (overlay && Snap.OverlayUnder) {
        Canvas.restore();
        Canvas.restore();
    } else if (overlay) {
        // Each pass lays the same strokes over the last: an opaque stroke at opacity 0.5 covers
        // 0.5 after one pass and 0.75 after two.
        for (int pass = 0; pass < std::max(1, Snap.OverlayPasses); ++pass) {
            Canvas.saveLayer(&layer);
            drawOverlay();
            Canvas.restore();
        }
    }
    // Patches are placed by DestRect and k directly, so the document scale must be gone by now or
    // it would apply twice.
    Canvas.restoreToCount(saved);

    for (size_t n = 0; n < P.Live.size(); ++n) {
        const TVectorizePatch& q = patches[size_t(P.Live[n])];
        const int pw = raster[n].width(), ph = raster[n].height();
        const QRectF place(DestRect.left() + q.OffsetX * k, DestRect.top() + q.OffsetY * k, q.Width * k, q.Height * k);
        // The margin of 2 keeps a patch whose resampled edge may still reach into the clip.
        if (!Canvas.matrix().mapRect(place.adjusted(-2, -2, 2, 2)).intersects(clip)) continue;
        // A patch gets a surface of its own because the mask cut below acts on everything in its
        // target; done on the canvas it would erase the base picture too.
        gfx::SurfacePtr s = gfx::Surface::MakeRaster(pw, ph);
        if (!s) return false;
        gfx::Canvas& pc = s->canvas();
        pc.clear(gfx::kTransparent);
        pc.save();
        // Uses the rounded raster size instead of k, so the content fills the raster exactly. A
        // width of 33 at k 0.5 gives 16.5, rounded to 16, and a scale of 16/33; drawing into place
        // stretches it back to 16.5.
        pc.scale(double(pw) / q.Width, double(ph) / q.Height);
        if (q.Backdrop != 0 && !Snap.PathsOnly) {
            fill.color = q.Backdrop;
            pc.drawRect(QRectF(0, 0, q.Width, q.Height), fill);
        }
        stroke.strokeWidth = Snap.PathsOnly ? Snap.PathWidth : q.Stroke;
        const TVectorizeRegions& pr = q.regions();
        for (size_t i = 0; i < pr.size(); ++i) {
            const gfx::Path path = RegionToPath(pr[i]);
            if (Snap.PathsOnly) {
                stroke.color = Snap.PathColor != 0 ? Snap.PathColor : pr[i].Color;
                pc.drawPath(path, stroke);
                continue;
            }
            fill.color = pr[i].Color;
            if (Antialias) {
                stroke.color = pr[i].Color;
                pc.drawPathFilledAndStroked(path, fill, stroke);
            } else {
                pc.drawPath(path, fill);
            }
        }
        pc.restore();
        // DstIn multiplies what is drawn so far by the mask's alpha: 255 keeps a pixel, 0 removes
        // it. It must follow all regions of the patch, and it runs after the restore because the
        // target is given in raster pixels.
        gfx::Paint keep;
        keep.blendMode = gfx::BlendMode::DstIn;
        pc.drawImageRect(*P.PatchMask[n], QRectF(0, 0, q.Width, q.Height), QRectF(0, 0, pw, ph), maskSampling, &keep);
        pc.flush();
        const gfx::ImagePtr img = s->snapshot();
        if (!img) return false;
        gfx::Paint lay;
        // Applied once to the finished, masked patch, so overlapping regions inside it do not show
        // through each other.
        lay.setAlphaf(q.Opacity);
        Canvas.drawImageRect(*img, place, patchSampling, &lay);
    }
    return true;
}

bool DrawVectorDocument(gfx::Canvas& Canvas, const QRectF& DestRect, bool Antialias) {
    return DrawVectDrawSnap(GetVectDrawSnap(), Canvas, DestRect, Antialias);
}

// The extra vertical stretch for a target whose proportions differ from the document's. 400 x 300
// onto 800 x 630: the width asks for a height of 600, so the result is 630 / 600 = 1.05. A
// difference below one pixel is taken as rounding and gives 1, as does an empty document.
float VectStretchY(int DocW, int DocH, int Width, int Height) {
    if (DocW > 0 && DocH > 0) {
        const float x = float(DocH) * float(Width) / float(DocW);
        if (std::fabs(x - float(Height)) >= 1) return float(Height) / x;
    }
    return 1;
}

namespace {

// Draws the snapshot onto a new Width x Height image in fixed bands of rows on the pool; place
// sets up each band's canvas as if it were the whole image (its top row already translated).
gfx::ImagePtr DrawBanded(const TVectDrawSnap& Snap, int Width, int Height, const QRectF& Dest, bool Antialias,
                         const std::function<void(gfx::Canvas&)>& place) {
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(Width, Height);
    if (!s) return nullptr;
    uint8_t* pixels = s->pixels();
    const size_t rowBytes = s->rowBytes();
    // Rounded up, so leftover rows form a shorter last band.
    const int bands = (Height + kVectRenderBandRows - 1) / kVectRenderBandRows;
    std::atomic<bool> ok{true};
    ParallelFor(0, bands, [&](int b) {
        if (!ok.load()) return;
        const int top = b * kVectRenderBandRows, rows = std::min(kVectRenderBandRows, Height - top);
        // The band draws directly into the rows of s that belong to it. Bands do not share rows,
        // so they need no lock, but s must outlive all of them.
        gfx::SurfacePtr band = gfx::Surface::MakeRasterDirect(Width, rows, pixels + size_t(top) * rowBytes, rowBytes);
        if (!band) {
            ok = false;
            return;
        }
        gfx::Canvas& cv = band->canvas();
        cv.clear(gfx::kTransparent);
        // Row top of the image becomes row 0 of the band. It must come before place, whose own
        // scale would otherwise stretch the shift as well.
        cv.translate(0, -top);
        place(cv);
        // Every band goes through the whole snapshot and relies on the clip test there to skip
        // shapes outside its rows. One failed band voids the image.
        if (!DrawVectDrawSnap(Snap, cv, Dest, Antialias)) ok = false;
        cv.flush();
    });
    if (!ok.load()) return nullptr;
    return s->snapshot();
}

}  // namespace

gfx::ImagePtr RenderVectDrawSnap(const TVectDrawSnap& Snap, int Width, int Height, bool Antialias) {
    if (Width <= 0 || Height <= 0) return nullptr;
    const float k = VectStretchY(Snap.W, Snap.H, Width, Height);
    // The target is made shorter by k and the canvas stretches it back: for 800 x 630 with k 1.05
    // it is 600 high and ends at 630.
    return DrawBanded(Snap, Width, Height, QRectF(0, 0, Width, Height / k), Antialias, [k](gfx::Canvas& cv) {
        if (k != 1) cv.scale(1, k);
    });
}

gfx::ImagePtr RenderVectorDocument(int Width, int Height, bool Antialias) {
    if (Width <= 0 || Height <= 0) return nullptr;
    return RenderVectDrawSnap(GetVectDrawSnap(), Width, Height, Antialias);
}

// ---------------------------------------------------------------- sharp view

QString VectorViewKey() {
    // Gathers the state the picture depends on into text that is compared for equality. %g keeps
    // six digits, so a finer change of a width or opacity shows only through the epoch at the end.
    const TVectDocument& d = VectDoc();
    const TVectDrawModeValues& m = d.Mode;
    return QString::asprintf("%d %d %d %d %d %d %d %d %d %d %d %d %d %g %g %g %g", d.StampCounter, d.PatchStamp,
                             d.OverlayStamp, int(d.regions().size()), int(d.overlayRegions().size()), int(m.Overlay),
                             int(m.OverlayUnder), int(m.OverlayMultiply), m.OverlayPasses, int(m.PathsOnly),
                             int32_t(m.OverlayColor), int32_t(d.Backdrop), int32_t(m.PathColor),
                             double(m.OverlayWidth), double(m.OverlayOpacity), double(d.Stroke), double(m.PathWidth)) +
           // Scaling and rotating change no stamp: the cache's epoch tells them apart.
           QStringLiteral(" #%1").arg(d.SnapEpoch);
}

bool VectorViewMatches(float SX, float SY, float DisplayW, float DisplayH, const QRectF& Visible) {
    const TViewState& v = View();
    // The key is computed anew at each question, so no change of the document has to clear the
    // view for it to go out of use.
    if (!v.Image || v.Key != VectorViewKey()) return false;
    if (!Near(v.SX, SX) || !Near(v.SY, SY) || !Near(v.DisplayW, DisplayW) || !Near(v.DisplayH, DisplayH)) return false;
    // The slack of 0.01 display units absorbs rounding, which could otherwise leave Visible a hair
    // outside and trigger a rebuild at every draw.
    const QRectF r = v.Rect.adjusted(-0.01, -0.01, 0.01, 0.01);
    return r.contains(Visible);
}

bool VectorDocumentView(const QTransform& DeviceMatrix, const QRectF& ClipBounds, const QRectF& DocRect,
                        TVectViewDraw& Out) {
    Out = {};
    const TVectDocument& d = VectDoc();
    if (d.Width <= 0 || d.Height <= 0 || DocRect.isEmpty()) return false;
    const float SX = float(std::hypot(DeviceMatrix.m11(), DeviceMatrix.m21()));
    const float SY = float(std::hypot(DeviceMatrix.m12(), DeviceMatrix.m22()));
    // Written as a negated comparison so that NaN is refused along with zero.
    if (!(SX > 0) || !(SY > 0)) return false;
    QRectF visible = ClipBounds.intersected(DocRect);
    // True with a null Out.Image means that nothing of the document is in sight: the draw is
    // complete and no view is asked for.
    if (visible.isEmpty()) return true;
    visible.translate(-DocRect.topLeft());
    const float dw = float(DocRect.width()), dh = float(DocRect.height());
    if (!VectorViewMatches(SX, SY, dw, dh, visible)) {
        TViewState& v = View();
        // The miss only notes what is wanted and starts no work. False tells the caller to show
        // something else until a build has delivered.
        v.ReqVisible = visible;
        v.ReqW = dw;
        v.ReqH = dh;
        v.ReqSX = SX;
        v.ReqSY = SY;
        v.Requested = true;
        return false;
    }
    const TViewState& v = View();
    Out.Image = v.Image;
    // Sized from the image's pixels, not from Rect, because the build rounded up: 100.3 units at
    // SX 2 gave 201 pixels, and 201 / 2 = 100.5 keeps one image pixel to one device pixel.
    Out.Target = QRectF(DocRect.left() + v.Rect.left(), DocRect.top() + v.Rect.top(), v.Image->width() / SX,
                        v.Image->height() / SY);
    return true;
}

bool DrawVectorDocumentView(gfx::Canvas& Canvas, const QRectF& DocRect) {
    const QTransform m = Canvas.matrix();
    bool invertible = false;
    const QTransform inv = m.inverted(&invertible);
    if (!invertible) return false;
    // The clip comes in device pixels, while DocRect is in canvas units, so it is mapped back;
    // without an inverse matrix there is no such mapping and the draw reports false.
    const QRectF clip = inv.mapRect(QRectF(Canvas.deviceClipBounds()));
    TVectViewDraw out;
    if (!VectorDocumentView(m, clip, DocRect, out)) return false;
    if (out.Image)
        Canvas.drawImageRect(*out.Image, QRectF(out.Image->bounds()), out.Target, gfx::SamplingOptions::Nearest());
    return true;
}

bool VectorViewRequested() { return View().Requested; }
int VectorViewGeneration() { return View().Generation; }

void ClearVectorView() {
    // Building and Generation are left alone: a build under way still has to report back, and its
    // image is accepted if the key matches then.
    TViewState& v = View();
    v.Image = nullptr;
    v.Key.clear();
    v.Requested = false;
}

QRectF VectorViewBuildRect(const QRectF& Visible, float DisplayW, float DisplayH, float SX, float SY) {
    const QRectF whole(0, 0, DisplayW, DisplayH);
    // Tries a margin of half the visible size on each side, then a quarter, then none, so that
    // small pans stay within the image. Visible x from 100 to 300 in a width of 1000 becomes 0 to
    // 400. The result is null when even the bare view is over budget.
    for (double f : {0.5, 0.25, 0.0}) {
        const QRectF r = Visible.adjusted(-f * Visible.width(), -f * Visible.height(), f * Visible.width(),
                                          f * Visible.height())
                             .intersected(whole);
        if (!r.isEmpty() && WithinBudget(r, SX, SY)) return r;
    }
    return {};
}

// True means a thread was started and ADone will be called; on false it is not called.
bool BuildPendingVectorizeViewAsync(std::function<void()> ADone) {
    TViewState& v = View();
    // One build at a time. A request made meanwhile stays set, so calling again from ADone picks
    // it up.
    if (!v.Requested || v.Building) return false;
    // Used up even if a check below refuses it; the next draw that misses sets it again.
    v.Requested = false;
    const QRectF visible = v.ReqVisible;
    const float W = v.ReqW, H = v.ReqH, SX = v.ReqSX, SY = v.ReqSY;
    const TVectDocument& d = VectDoc();
    if (d.Width <= 0 || d.Height <= 0 || !(W > 0) || !(H > 0)) return false;
    if (VectorViewMatches(SX, SY, W, H, visible)) return false;
    const QRectF R = VectorViewBuildRect(visible, W, H, SX, SY);
    if (R.isEmpty()) return false;
    const int PW = std::max(1, int(std::ceil(R.width() * SX)));
    const int PH = std::max(1, int(std::ceil(R.height() * SY)));
    // Snapshot and key are taken together, with no change possible between them, so the key
    // describes exactly what the thread will paint.
    TVectDrawSnap snap = GetVectDrawSnap();
    const QString key = VectorViewKey();
    v.Building = true;
    StartThread([snap = std::move(snap), key, R, PW, PH, W, H, SX, SY, done = std::move(ADone)]() mutable {
        gfx::ImagePtr img;
        try {
            // The whole display rectangle is the target, and the canvas moves the wanted part into
            // the image: with R.left() at 50 and SX 2, pixel 0 shows display unit 50 and pixel 100
            // shows unit 100.
            img = DrawBanded(snap, PW, PH, QRectF(0, 0, W, H), true, [&](gfx::Canvas& cv) {
                cv.scale(SX, SY);
                cv.translate(-R.left(), -R.top());
            });
        } catch (...) {
            img = nullptr;
        }
        snap = {};  // released here, not on the interface thread's queue
        QueueOnUi([img = std::move(img), key, R, W, H, SX, SY, done = std::move(done)] {
            TViewState& v = View();
            // Cleared before the outcome is looked at, since a failed build would otherwise block
            // every later one.
            v.Building = false;
            // The document may have changed while the thread was painting; an image of the old
            // state is dropped and the view in place stays.
            if (img && VectorViewKey() == key) {
                v.Image = img;
                v.Rect = R;
                v.DisplayW = W;
                v.DisplayH = H;
                v.SX = SX;
                v.SY = SY;
                v.Key = key;
                ++v.Generation;
            }
            // Runs on failure too, so it means "finished", not "there is a new view".
            if (done) done();
        });
    });
    return true;
}

// ---------------------------------------------------------------- asynchronous operations

void RenderVectorizeToImageAsync(int Width, int Height, std::function<void(gfx::ImagePtr)> ADone) {
    // For a bad size ADone runs at once, inside this call; otherwise it runs later on the
    // user-interface thread. Callers must cope with both.
    if (Width <= 0 || Height <= 0) {
        if (ADone) ADone(nullptr);
        return;
    }
    // Taken before the thread starts, so changes made afterwards do not show in the image; callers
    // that care compare the stamp, as the two functions below do.
    TVectDrawSnap snap = GetVectDrawSnap();
    StartThread([snap = std::move(snap), Width, Height, done = std::move(ADone)]() mutable {
        gfx::ImagePtr img;
        try {
            img = RenderVectDrawSnap(snap, Width, Height, true);
        } catch (...) {
            img = nullptr;
        }
        snap = {};
        QueueOnUi([img = std::move(img), done = std::move(done)] {
            if (done) done(img);
        });
    });
}

void RotateVectorizeResultAsync(const gfx::ImagePtr& Image, float AngleDeg, bool Crop,
                                std::function<void(gfx::ImagePtr)> ADone) {
    if (std::fabs(AngleDeg) < 0.001f || !IsVectorResultImage(Image)) {
        if (ADone) ADone(nullptr);
        return;
    }
    TVectDocument& d = VectDoc();
    int nw = 0, nh = 0;
    RotatedSize(d.Width, d.Height, AngleDeg, Crop, nw, nh);
    // Stored before the turn, so the generation holds the document as it was.
    PushVectorGeneration();
    if (!RotateVectorDocument(AngleDeg, nw, nh)) {
        if (ADone) ADone(nullptr);
        return;
    }
    // The old raster no longer matches the turned document, so until the render arrives no image
    // stands for it.
    d.ResultImage = nullptr;
    const int stamp = d.StampCounter;
    RenderVectorizeToImageAsync(nw, nh, [stamp, done = std::move(ADone)](gfx::ImagePtr img) {
        TVectDocument& d = VectDoc();
        // A stamp handed out in the meantime means the document has moved on, and the image is
        // then discarded.
        if (img && d.StampCounter == stamp) {
            // The new stamps come first because VectDocumentChanged records the stamp counter as
            // the image stamp; the other way round it would record the old one.
            NewVectStamps();
            d.ResultImage = img;
            VectDocumentChanged();
            if (done) done(img);
        } else if (done) {
            done(nullptr);
        }
    });
}

void ResizeVectorizeResultAsync(const gfx::ImagePtr& Image, int NewWidth, int NewHeight,
                                std::function<void(gfx::ImagePtr)> ADone) {
    if (NewWidth <= 0 || NewHeight <= 0 || !IsVectorResultImage(Image)) {
        if (ADone) ADone(nullptr);
        return;
    }
    const TVectDocument& d = VectDoc();
    // Per-axis factors for the document, fixed now from its present size: 400 to 800 wide gives 2.
    const float SX = float(NewWidth) / float(d.Width), SY = float(NewHeight) / float(d.Height);
    const int stamp = d.StampCounter;
    // Unlike the rotation, the document is scaled only once the image has arrived, so a failed
    // render leaves it as it was.
    RenderVectorizeToImageAsync(NewWidth, NewHeight, [=, done = std::move(ADone)](gfx::ImagePtr img) {
        TVectDocument& d = VectDoc();
        // The result image is compared as well as the stamp, because it can be cleared or replaced
        // without a new stamp being handed out.
        if (img && d.StampCounter == stamp && d.ResultImage == Image) {
            ScaleVectorDocument(SX, SY, NewWidth, NewHeight);
            d.ResultImage = img;
            if (done) done(img);
        } else if (done) {
            done(nullptr);
        }
    });
}

// Zero means that the work functions have returned; what they queued for the user-interface thread
// may still be waiting there.
int VectorDrawThreadsRunning() { return gThreads.load(); }

// Does not wait for running workers: a view they deliver later lands in the fresh state if its key
// still matches.
void ResetVectorDrawCachesForTesting() {
    SnapCache() = TSnapCache();
    View() = TViewState();
}
