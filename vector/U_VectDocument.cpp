/*
 * Holds the one current vector document and sets, scales, rotates, blends and restores it. Shapes
 * lie in shared read-only arrays: a change builds new arrays and swaps the pointers, so a stored
 * generation can keep the old ones without copying them. BaseStamp is drawn from the rising
 * StampCounter and identifies a state of the document, and generations are stored and looked up by
 * it. An operation that brings in a new state therefore calls PushVectorGeneration before it
 * touches the shapes or the stamps. VectDocumentChanged comes after the change, once the new
 * stamps are set.
 */
#include "vector/U_VectDocument.h"
#include "core/U_UiThread.h"
#include "platform/Numeric.h"
#include "vector/U_VectDraw.h"
#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// One shared empty list stands in for "no shapes", so the pointers of the document can be followed
// without a null test.
const TRegionsPtr& EmptyRegions() {
    static const TRegionsPtr e = std::make_shared<const TVectorizeRegions>();
    return e;
}
const TPatchesPtr& EmptyPatches() {
    static const TPatchesPtr e = std::make_shared<const TVectorizePatches>();
    return e;
}

// Sets each shape pointer before the document is first used; GenerationBytes and the blend code
// dereference them directly.
TVectDocument FreshDocument() {
    TVectDocument d;
    d.Regions = EmptyRegions();
    d.Patches = EmptyPatches();
    d.OverlayRegions = EmptyRegions();
    d.CurrentPatch.Regions = EmptyRegions();
    return d;
}

TVectDocument& State() {
    static TVectDocument d = FreshDocument();
    return d;
}

// Raises the pass count to at least 1, so 0 or a negative count becomes one pass.
TVectDrawModeValues ModeValues(const TVectorizeDrawMode& m) {
    TVectDrawModeValues v = m;
    v.OverlayPasses = std::max(1, m.OverlayPasses);
    return v;
}

// Applies map to gradient ends, loop starts and segment ends, and to control points only where the
// segment is a curve. Number and order of the points stay the same. Area is copied as it is, so a
// caller that changes the size has to adjust it, as ScaleVectorRegions does.
template <class F>
TVectorizeRegions MapRegions(const TVectorizeRegions& in, F map) {
    TVectorizeRegions out = in;  // fresh loop and segment arrays: nothing shared is written
    for (TVectorizeRegion& r : out) {
        r.GradFrom = map(r.GradFrom);
        r.GradTo = map(r.GradTo);
        for (TVectorizeLoop& l : r.Loops) {
            l.Start = map(l.Start);
            for (TVectorizeSegment& s : l.Segments) {
                if (s.IsCurve) {
                    s.C1 = map(s.C1);
                    s.C2 = map(s.C2);
                }
                s.P = map(s.P);
            }
        }
    }
    return out;
}

// Coordinates are Single: every mapped value is stored back at that precision.
QPointF Single(double x, double y) { return QPointF(float(x), float(y)); }

}  // namespace

// A patch that was built without a region list reads as one with no shapes.
const TVectorizeRegions& TVectorizePatch::regions() const { return Regions ? *Regions : *EmptyRegions(); }

// The document has no lock and belongs to the UI thread. The assert is gone in builds with NDEBUG,
// so callers have to keep to this themselves.
TVectDocument& VectDoc() {
    assert(IsUiThread());
    return State();
}

// Replaces the whole state, with generations and stamps, and clears the draw caches along with it.
void ResetVectorDocumentForTesting() {
    State() = FreshDocument();
    ResetVectorDrawCachesForTesting();
}

TRegionsPtr ShareRegions(TVectorizeRegions r) { return std::make_shared<const TVectorizeRegions>(std::move(r)); }
// Fills in the empty list for patches without regions before the array becomes read-only.
TPatchesPtr SharePatches(TVectorizePatches p) {
    for (TVectorizePatch& q : p)
        if (!q.Regions) q.Regions = EmptyRegions();
    return std::make_shared<const TVectorizePatches>(std::move(p));
}

// A weight for the generation limit, not an exact size. A region with one loop of four segments
// counts 48 + 16 + 4 * 28 = 176.
int64_t RegionsBytes(const TVectorizeRegions& r) {
    int64_t b = 0;
    for (const TVectorizeRegion& g : r) {
        b += 48 + 16 * int64_t(g.Loops.size());
        for (const TVectorizeLoop& l : g.Loops) b += 28 * int64_t(l.Segments.size());
    }
    return b;
}

// Counts the arrays in full even when another generation or the document shares them. The mask
// text counts two bytes per character, as QString stores UTF-16.
int64_t GenerationBytes(const TVectorizeGeneration& g) {
    int64_t b = RegionsBytes(*g.Regions) + RegionsBytes(*g.OverlayRegions);
    for (const TVectorizePatch& p : *g.Patches) b += RegionsBytes(p.regions()) + 2 * int64_t(p.MaskPngB64.size());
    return b;
}

// Call it after new stamps are drawn; earlier, ImageStamp would take the number of the state
// before.
void VectDocumentChanged() {
    TVectDocument& d = VectDoc();
    ++d.SnapEpoch;
    d.ImageStamp = d.StampCounter;
}

// Base and patches get the same new number. The blend cases call this after PushVectorGeneration,
// so the old state is already stored under its old stamp.
void NewVectStamps() {
    TVectDocument& d = VectDoc();
    ++d.StampCounter;
    d.BaseStamp = d.StampCounter;
    d.PatchStamp = d.StampCounter;
}

bool VectorHasShapes() {
    const TVectDocument& d = VectDoc();
    return !d.regions().empty() || !d.patches().empty();
}

void SetVectorDocument(gfx::ImagePtr* Image, TVectorizeRegions Regions, TVectorizePatches Patches, int Width,
                       int Height, gfx::Color Backdrop, float Stroke, const TVectorizeDrawMode& DrawMode,
                       bool Render) {
    // Stores the outgoing document while its shapes and BaseStamp are still in place.
    PushVectorGeneration();
    TVectDocument& d = VectDoc();
    d.Regions = ShareRegions(std::move(Regions));
    d.OverlayRegions = ShareRegions(DrawMode.OverlayRegions);
    d.Width = Width;
    d.Height = Height;
    d.Backdrop = Backdrop;
    d.Stroke = Stroke;
    d.Mode = ModeValues(DrawMode);
    // No generation has been blended into a new document yet; BlendVectorOverlay writes the stamp
    // of the one it uses.
    d.OverlayStamp = 0;
    // With the counter at 10 and two patches, the base gets 11, the patches 12 and 13, and
    // PatchStamp 13. Without patches, PatchStamp equals BaseStamp.
    d.BaseStamp = ++d.StampCounter;
    for (TVectorizePatch& p : Patches) p.Stamp = ++d.StampCounter;
    d.PatchStamp = d.StampCounter;
    d.Patches = SharePatches(std::move(Patches));
    VectDocumentChanged();
    gfx::ImagePtr img;
    if (Render) {
        img = RenderVectorDocument(Width, Height, true);
        // A failed rendering empties the shapes again, so VectorHasShapes is false and this state
        // is never stored as a generation. The document it replaced can still be restored if it
        // was stored.
        if (!img) {
            d.Regions = EmptyRegions();
            d.Patches = EmptyPatches();
            d.OverlayRegions = EmptyRegions();
            VectDocumentChanged();
        }
    }
    // Without Render the image is null, and IsVectorResultImage then matches no picture.
    d.ResultImage = img;
    if (Image) *Image = img;
}

// Leaves the generations and StampCounter alone, so earlier states can still be restored. The zero
// BaseStamp keeps PushVectorGeneration from storing the emptied document.
void ClearVectorDocument() {
    TVectDocument& d = VectDoc();
    d.Regions = EmptyRegions();
    d.Patches = EmptyPatches();
    d.OverlayRegions = EmptyRegions();
    d.ResultImage = nullptr;
    d.BaseStamp = 0;
    VectDocumentChanged();
}

// Compares the image by identity, not by its pixels; an equal copy does not count. The size test
// fails once the document has been scaled without a new result image.
bool IsVectorResultImage(const gfx::ImagePtr& Image) {
    const TVectDocument& d = VectDoc();
    return Image && Image == d.ResultImage && Image->width() == d.Width && Image->height() == d.Height &&
           VectorHasShapes();
}

void PushVectorGeneration() {
    TVectDocument& d = VectDoc();
    // A document without a stamp could not be found again, and one without shapes is not worth
    // restoring.
    if (d.BaseStamp <= 0 || !VectorHasShapes()) return;
    TVectorizeGeneration g;
    g.BaseStamp = d.BaseStamp;
    g.Regions = d.Regions;  // shared: the document replaces arrays, never writes into them
    g.Patches = d.Patches;
    g.Width = d.Width;
    g.Height = d.Height;
    g.Backdrop = d.Backdrop;
    g.Stroke = d.Stroke;
    g.Mode = d.Mode;
    g.OverlayRegions = d.OverlayRegions;
    g.OverlayStamp = d.OverlayStamp;
    g.Bytes = GenerationBytes(g);
    std::vector<TVectorizeGeneration>& gens = d.Generations;
    // Scaling and rotating keep BaseStamp, so pushing again replaces the entry with the present
    // geometry instead of adding a second one under the same stamp.
    for (TVectorizeGeneration& old : gens)
        if (old.BaseStamp == g.BaseStamp) {
            old = std::move(g);
            return;
        }
    gens.push_back(std::move(g));
    auto total = [&] {
        int64_t t = 0;
        for (const TVectorizeGeneration& x : gens) t += x.Bytes;
        return t;
    };
    // Drops the lowest BaseStamp first until both limits hold, but keeps two generations even if
    // these alone exceed the byte limit. Erasing and adding can move the entries, so pointers into
    // Generations do not survive this function.
    while (gens.size() > 2 && (total() > kMaxVectGenerationBytes || int(gens.size()) > kMaxVectGenerations)) {
        auto oldest = std::min_element(gens.begin(), gens.end(), [](const auto& a, const auto& b) {
            return a.BaseStamp < b.BaseStamp;
        });
        gens.erase(oldest);
    }
}

bool RestoreVectorGeneration(int Stamp) {
    if (Stamp <= 0) return false;
    // Stores the current state first, so that it takes part in the search and can be returned to
    // later. The pointer is taken only afterwards, because the push can move the entries.
    PushVectorGeneration();
    TVectDocument& d = VectDoc();
    const TVectorizeGeneration* best = nullptr;
    // Picks the newest generation that is not younger than Stamp: from 3, 7 and 9, a Stamp of 8
    // picks 7.
    for (const TVectorizeGeneration& g : d.Generations)
        if (g.BaseStamp <= Stamp && (!best || g.BaseStamp > best->BaseStamp)) best = &g;
    if (!best) return false;
    // The document is already in the wanted state, so nothing is replaced and no change is
    // announced.
    if (best->BaseStamp == d.BaseStamp) return true;
    const TVectorizeGeneration g = *best;
    d.Regions = g.Regions;
    d.Patches = g.Patches;
    d.Width = g.Width;
    d.Height = g.Height;
    d.Backdrop = g.Backdrop;
    d.Stroke = g.Stroke;
    d.Mode = g.Mode;
    d.Mode.OverlayPasses = std::max(1, d.Mode.OverlayPasses);
    d.OverlayRegions = g.OverlayRegions;
    d.OverlayStamp = g.OverlayStamp;
    // The document goes back to its old stamp, but StampCounter does not, so numbers drawn later
    // are still new ones.
    d.BaseStamp = g.BaseStamp;
    VectDocumentChanged();
    return true;
}

TVectorizeRegions ScaleVectorRegions(const TVectorizeRegions& R, float SX, float SY) {
    TVectorizeRegions out = MapRegions(R, [&](QPointF p) { return Single(p.x() * SX, p.y() * SY); });
    // Area grows with both factors: 100 scaled by 2 and 1.5 becomes 300.
    for (TVectorizeRegion& r : out) r.Area = platform::Round(double(r.Area) * SX * SY);
    return out;
}

void ScaleVectorDocument(float SX, float SY, int NewWidth, int NewHeight) {
    TVectDocument& d = VectDoc();
    // A line width has no direction, so it takes the mean of the two factors: 2 and 1 widen
    // strokes by 1.5.
    const float k = (SX + SY) / 2;
    d.Regions = ShareRegions(ScaleVectorRegions(d.regions(), SX, SY));
    d.OverlayRegions = ShareRegions(ScaleVectorRegions(d.overlayRegions(), SX, SY));
    d.Stroke *= k;
    d.Width = NewWidth;
    d.Height = NewHeight;
    // The stored list is read-only, so the changes go into a copy that then replaces it.
    TVectorizePatches patches = d.patches();
    for (TVectorizePatch& p : patches) {
        p.Regions = ShareRegions(ScaleVectorRegions(p.regions(), SX, SY));
        p.OffsetX = platform::RoundI(double(p.OffsetX) * SX);
        p.OffsetY = platform::RoundI(double(p.OffsetY) * SY);
        // A patch keeps at least one pixel: a width of 1 scaled by 0.3 would round to 0.
        // RotateVectorDocument refuses patches without a size.
        p.Width = std::max(1, platform::RoundI(double(p.Width) * SX));
        p.Height = std::max(1, platform::RoundI(double(p.Height) * SY));
        p.Stroke *= k;
    }
    d.Patches = SharePatches(std::move(patches));
    VectDocumentChanged();
}

void FitVectorDocumentToImage(const gfx::ImagePtr& Image) {
    const TVectDocument& d = VectDoc();
    // Without a size there is nothing to divide by when the factors are worked out.
    if (!Image || d.Width <= 0 || d.Height <= 0) return;
    if (Image->width() == d.Width && Image->height() == d.Height) return;
    ScaleVectorDocument(float(Image->width()) / float(d.Width), float(Image->height()) / float(d.Height),
                        Image->width(), Image->height());
}

gfx::ImagePtr ResizeVectorizeResult(const gfx::ImagePtr& Image, int NewWidth, int NewHeight) {
    if (NewWidth <= 0 || NewHeight <= 0 || !IsVectorResultImage(Image)) return nullptr;
    // Renders from the shapes before they are scaled, so a failure leaves the document as it was.
    gfx::ImagePtr img = RenderVectorDocument(NewWidth, NewHeight, true);
    if (!img) return nullptr;
    TVectDocument& d = VectDoc();
    // The factors are computed from the old size before the call overwrites it. Storing the new
    // image afterwards makes IsVectorResultImage accept it, so a further resize works.
    ScaleVectorDocument(float(NewWidth) / float(d.Width), float(NewHeight) / float(d.Height), NewWidth, NewHeight);
    d.ResultImage = img;
    return img;
}

bool RotateVectorDocument(float AngleDeg, int NewWidth, int NewHeight) {
    TVectDocument& d = VectDoc();
    const double a = double(AngleDeg) * M_PI / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double ocx = d.Width / 2.0, ocy = d.Height / 2.0, ncx = NewWidth / 2.0, ncy = NewHeight / 2.0;
    // Turns a point about the old centre and sets it down relative to the new one. For 200 x 100
    // turned by 90 degrees into 100 x 200, the corner (0, 0) is (-100, -50) from the centre and
    // lands on (100, 0).
    auto map = [&](double x, double y) {
        const double dx = x - ocx, dy = y - ocy;
        return QPointF(ncx + dx * c - dy * s, ncy + dx * s + dy * c);
    };
    QTransform docMap;  // the same mapping for the mask images
    // QTransform applies the call made last to a point first, so the old centre is subtracted, the
    // turn follows and the new centre is added.
    docMap.translate(ncx, ncy);
    docMap.rotate(AngleDeg);
    docMap.translate(-ocx, -ocy);

    // 1. New boxes and masks of every patch first: a bad one leaves the document as it was.
    TVectorizePatches patches = d.patches();
    std::vector<QRect> boxes;
    std::vector<QString> masks;
    for (const TVectorizePatch& p : patches) {
        if (p.Width <= 0 || p.Height <= 0) return false;
        // The limits start far outside all coordinates, so the first corner replaces them.
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        for (QPointF corner : {QPointF(p.OffsetX, p.OffsetY), QPointF(p.OffsetX + p.Width, p.OffsetY),
                               QPointF(p.OffsetX, p.OffsetY + p.Height),
                               QPointF(p.OffsetX + p.Width, p.OffsetY + p.Height)}) {
            const QPointF q = map(corner.x(), corner.y());
            x0 = std::min(x0, q.x());
            y0 = std::min(y0, q.y());
            x1 = std::max(x1, q.x());
            y1 = std::max(y1, q.y());
        }
        // A millionth of slack: cos 90 degrees is not exactly 0, and a quarter turn must not grow
        // the box by a pixel.
        const double eps = 1e-6;
        // Rounds outward to whole pixels: x from 10.2 to 14.7 gives a left edge of 10 and a width
        // of 5.
        const int nx = int(std::floor(x0 + eps)), ny = int(std::floor(y0 + eps));
        const int nw = std::max(1, int(std::ceil(x1 - eps)) - nx), nh = std::max(1, int(std::ceil(y1 - eps)) - ny);
        QString mask = RotatePatchMask(p, docMap, nx, ny, nw, nh);
        // An empty mask is taken as a failure, and up to here only local copies have been written.
        if (mask.isEmpty()) return false;
        boxes.emplace_back(nx, ny, nw, nh);
        masks.push_back(std::move(mask));
    }

    // 2. A backdrop that would leave corners uncovered turns with the picture as a first region.
    TVectorizeRegions regions = d.regions();
    if (d.Backdrop != 0 && !d.Mode.PathsOnly) {
        bool uncovers = false;
        for (QPointF q : {QPointF(0, 0), QPointF(NewWidth, 0), QPointF(0, NewHeight), QPointF(NewWidth, NewHeight)}) {
            const double dx = q.x() - ncx, dy = q.y() - ncy;
            // The turn backwards: the sine changes its sign, and each new corner is traced to its
            // place in the old picture. A corner more than half a pixel outside it has no backdrop
            // behind it.
            const double px = ocx + dx * c + dy * s, py = ocy - dx * s + dy * c;
            if (px < -0.5 || py < -0.5 || px > d.Width + 0.5 || py > d.Height + 0.5) uncovers = true;
        }
        if (uncovers) {
            TVectorizeRegion b;
            b.Color = d.Backdrop;
            // The cast comes before the product, so large pictures do not overflow an int.
            b.Area = int64_t(d.Width) * d.Height;
            TVectorizeLoop l;
            // The rectangle is given in old coordinates, because the mapping below turns it
            // together with the other regions.
            l.Start = QPointF(0, 0);
            for (QPointF q : {QPointF(d.Width, 0), QPointF(d.Width, d.Height), QPointF(0, d.Height)}) {
                TVectorizeSegment seg;
                seg.P = q;
                l.Segments.push_back(seg);
            }
            b.Loops.push_back(std::move(l));
            regions.insert(regions.begin(), std::move(b));
            // The region now carries the colour, so the plain backdrop is switched off. This is
            // the first write to the document, and no step after it can return early.
            d.Backdrop = 0;
        }
    }

    // 3. and 4. Every point, patch points through document coordinates.
    auto docPoint = [&](QPointF p) {
        const QPointF q = map(p.x(), p.y());
        return Single(q.x(), q.y());
    };
    d.Regions = ShareRegions(MapRegions(regions, docPoint));
    d.OverlayRegions = ShareRegions(MapRegions(d.overlayRegions(), docPoint));
    for (size_t i = 0; i < patches.size(); ++i) {
        TVectorizePatch& p = patches[i];
        const QRect& b = boxes[i];
        const double ox = p.OffsetX, oy = p.OffsetY;
        p.Regions = ShareRegions(MapRegions(p.regions(), [&](QPointF q) {
            // Patch points are relative to the patch's corner: the old offset is added, the point
            // is turned in document coordinates, and the corner of the new box is taken off again.
            const QPointF m = map(q.x() + ox, q.y() + oy);
            return Single(m.x() - b.x(), m.y() - b.y());
        }));
        p.OffsetX = b.x();
        p.OffsetY = b.y();
        p.Width = b.width();
        p.Height = b.height();
        p.MaskPngB64 = masks[i];
    }
    d.Patches = SharePatches(std::move(patches));
    d.Width = NewWidth;
    d.Height = NewHeight;
    VectDocumentChanged();
    return true;
}

// Compares geometry only; colours, gradients and areas are ignored, so an outline and a fill of
// the same shapes count as equal. Points use QPointF's own equality, which allows for tiny
// differences.
bool SameVectorShapes(const TVectorizeRegions& A, const TVectorizeRegions& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto& la = A[i].Loops;
        const auto& lb = B[i].Loops;
        if (la.size() != lb.size()) return false;
        for (size_t j = 0; j < la.size(); ++j) {
            if (la[j].Start != lb[j].Start || la[j].Segments.size() != lb[j].Segments.size()) return false;
            for (size_t k = 0; k < la[j].Segments.size(); ++k) {
                const TVectorizeSegment& a = la[j].Segments[k];
                const TVectorizeSegment& b = lb[j].Segments[k];
                if (a.IsCurve != b.IsCurve || a.P != b.P) return false;
                // Control points count only on curves; on straight segments they may hold
                // leftovers that MapRegions does not move.
                if (a.IsCurve && (a.C1 != b.C1 || a.C2 != b.C2)) return false;
            }
        }
    }
    return true;
}

// Tries to express the blend as a change of draw mode, so the document remains vector. The cases
// are tried in order and the first that fits is used. False means that none did and the document
// is unchanged.
bool BlendVectorOverlay(int OtherStamp, float Opacity, bool Multiply) {
    TVectDocument& d = VectDoc();
    if (d.regions().empty() || !d.patches().empty()) return false;
    TVectDrawModeValues& m = d.Mode;
    const float op = std::clamp(Opacity, 0.0f, 1.0f);
    // 1. The same overlay again: one more pass.
    if (m.Overlay && !m.OverlayUnder && !m.PathsOnly && OtherStamp == d.OverlayStamp &&
        Multiply == m.OverlayMultiply && std::fabs(m.OverlayOpacity - op) < 0.005f) {
        // Stored before the pass count rises, so the state with one pass less can be restored.
        PushVectorGeneration();
        ++m.OverlayPasses;
        NewVectStamps();
        VectDocumentChanged();
        return true;
    }
    // Points into Generations and stays valid only until the next push. Unlike
    // RestoreVectorGeneration, the stamp has to match exactly.
    const TVectorizeGeneration* G = nullptr;
    for (const TVectorizeGeneration& g : d.Generations)
        if (g.BaseStamp == OtherStamp) G = &g;
    // 2. The outline laid over an overlay that lies under the fills.
    if (G && m.Overlay && m.OverlayUnder && m.OverlayMultiply && Multiply && m.OverlayOpacity > 0.995f &&
        Opacity > 0.995f && G->Mode.PathsOnly && G->Patches->empty() && G->Width == d.Width &&
        G->Height == d.Height && G->Mode.PathColor == m.OverlayColor &&
        std::fabs(G->Mode.PathWidth - m.OverlayWidth) < 0.001f &&
        SameVectorShapes(*G->Regions, d.overlayRegions().empty() ? d.regions() : d.overlayRegions())) {
        PushVectorGeneration();
        // The outline moves above the fills, and the pass that lay under them stays in the count,
        // so one pass becomes two.
        m.OverlayUnder = false;
        d.OverlayStamp = OtherStamp;
        ++m.OverlayPasses;
        NewVectStamps();
        VectDocumentChanged();
        return true;
    }
    // 3. A paths trace and a fills trace become fills with an outline overlay.
    if (G && G->Mode.PathsOnly != m.PathsOnly && G->Patches->empty() && d.overlayRegions().empty() &&
        G->OverlayRegions->empty() && G->Width == d.Width && G->Height == d.Height) {
        const TVectorizeGeneration g = *G;  // pushing may evict it
        const bool docIsPaths = m.PathsOnly;
        // Whichever of the two is the paths trace supplies shapes, colour and width. They are read
        // now because the lines below overwrite the mode.
        const TRegionsPtr paths = docIsPaths ? d.Regions : g.Regions;
        const gfx::Color color = docIsPaths ? m.PathColor : g.Mode.PathColor;
        const float width = docIsPaths ? m.PathWidth : g.Mode.PathWidth;
        // An empty overlay list means that the outline follows the document's own regions, as the
        // test in the second case also reads it; equal shapes are therefore not kept twice.
        const TRegionsPtr overlay = SameVectorShapes(*g.Regions, d.regions()) ? EmptyRegions() : paths;
        PushVectorGeneration();
        // The document was the outline, so the fills of the generation become its regions, with
        // their backdrop and stroke.
        if (docIsPaths) {
            d.Regions = g.Regions;
            d.Backdrop = g.Backdrop;
            d.Stroke = g.Stroke;
            m.PathsOnly = false;
            m.PathColor = g.Mode.PathColor;
            m.PathWidth = g.Mode.PathWidth;
        }
        d.OverlayRegions = overlay;
        m.OverlayPasses = 1;
        d.OverlayStamp = OtherStamp;
        NewVectStamps();
        m.Overlay = true;
        // The document is the lower layer: if it was the outline, the fills cover it and the
        // outline lies under them, otherwise it lies on top.
        m.OverlayUnder = docIsPaths;
        m.OverlayColor = color;
        m.OverlayWidth = width;
        m.OverlayOpacity = op;
        m.OverlayMultiply = Multiply;
        VectDocumentChanged();
        return true;
    }
    return false;
}
