/*
 * Holds the calculations and drawing behind the frame and texture galleries: grid layout, keyboard
 * steps, typed values, stored choices, thumbnails and previews. For frames, ComputeApertureRect
 * gives the opening as fractions, FrameBorders turns these into pixels, and DrawComposite draws
 * with them for both DrawFramePreview and ComposeFramedPicture, so the preview and the result
 * share one layout. For textures, TexturePreviewView finds the visible part of the picture and
 * TexturedCrop renders it. Nothing is kept between calls here; choices last only through the
 * TEffectOptions passed in.
 */
#include "app/doc/U_GalleryRules.h"
#include "app/doc/U_PictureFiles.h"
#include "core/U_ParallelFor.h"
#include "core/U_dictionary.h"
#include "gfx/Canvas.h"
#include "gfx/Paint.h"
#include "gfx/Sampling.h"
#include "gfx/Surface.h"
#include "platform/Numeric.h"
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace gallery {

int ColumnsPerRow(double width) {
    // Written as a negated comparison so that NaN also ends up with one column.
    if (!(width >= kCellPitch)) return 1;
    return std::max(1, int(width / kCellPitch));
}

int FlowHeight(int cells, int columns) {
    if (cells <= 0) return 0;
    columns = std::max(1, columns);
    // Rounds the row count up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows.
    return (cells + columns - 1) / columns * kCellPitch;
}

int NavigateTarget(int selected, int count, int direction, bool vertical, int columns) {
    if (count <= 0) return -1;
    // With no valid selection, a key press in any direction selects the first entry.
    if (selected < 0 || selected >= count) return 0;
    const int t = selected + direction * (vertical ? std::max(1, columns) : 1);
    // A step past either end gives -1 instead of wrapping. With 10 entries in 4 columns, down from
    // 5 gives 9, but down from 6 would be 10 and gives -1.
    return t >= 0 && t < count ? t : -1;
}

// Moves the view by the least amount that shows the cell. With the view at 100 and 200 high, a
// cell from 280 to 340 scrolls it to 140; a cell already in view leaves it alone.
double ScrollIntoViewTop(double t, double h, double cellTop, double cellBottom, double listHeight) {
    double top = t;
    if (t > cellTop) top = cellTop;
    else if (cellBottom > t + h) top = cellBottom - h;
    // The inner max keeps the upper bound from going below zero when the list is shorter than the
    // view; clamp needs its bounds in order.
    return std::clamp(top, 0.0, std::max(0.0, listHeight - h));
}

double ParseBoxValue(const QString& text, double boxValue, double minimum, double maximum) {
    bool ok = false;
    // The user's locale is tried first, so "1,5" is read where the comma is the decimal sign; the
    // C locale then accepts a plain "1.5".
    double v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok) v = QLocale::c().toDouble(text.trimmed(), &ok);
    // Text such as "inf" or "nan" can parse as a number, so it is tested for finiteness as well.
    // These tests must come before the clamp, which would let NaN through.
    if (!ok || !std::isfinite(v)) v = boxValue;
    if (!std::isfinite(v)) v = minimum;
    return std::clamp(v, minimum, maximum);
}

int FindNameIgnoringCase(const QStringList& names, const QString& name) {
    if (name.isEmpty()) return -1;
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

namespace {
// A choice that names no entry takes the preferred default one (the last, in a shorter list; none
// in an empty list); its name follows its index.
template <class TChoice>
void SettleEntry(TChoice& c, const QStringList& names, int preferred) {
    // With a preferred index of 1, a list of three gives 1, a list of one gives 0 and an empty
    // list stays at -1.
    if (c.Index < 0) c.Index = std::min(preferred, int(names.size()) - 1);
    if (c.Index >= 0) c.Name = names[c.Index];
}
}  // namespace

void StoreFrameSettings(TEffectOptions& w, const TFrameChoice& c) {
    w.StoredSettingsValid = true;
    // Without a chosen entry, the frame stored earlier is kept while size and colour are still
    // updated.
    if (c.Index >= 0) {
        w.StoredFrameName = c.Name;
        w.StoredFrameIsCustom = false;  // a frame the user added is an ordinary list entry
        w.StoredFrameNumber = c.Index;
    }
    w.StoredFrameSize = c.Size;
    w.StoredFrameColor = c.Colour;
}

TFrameChoice RestoreFrameSettings(const TEffectOptions& w, const QStringList& names) {
    TFrameChoice c;
    if (w.StoredSettingsValid) {
        c.Size = w.StoredFrameSize;
        c.Colour = w.StoredFrameColor;
    }
    // The entry is looked up by name and not by StoredFrameNumber, so a list whose order has
    // changed still finds the same frame. A name no longer listed falls back to the first entry.
    c.Index = FindNameIgnoringCase(names, w.StoredFrameName);
    SettleEntry(c, names, 0);
    return c;
}

void StoreTextureSettings(TEffectOptions& w, const TTextureChoice& c) {
    w.StoredTextureSettingsValid = true;
    if (c.Index >= 0) {
        // An empty name does not overwrite the stored one, which is what the restore searches for.
        if (!c.Name.isEmpty()) w.StoredTextureName = c.Name;
        w.StoredTextureIsCustom = false;
        w.StoredTextureNumber = c.Index;
    }
    w.StoredTextureStrength = c.Strength;
    w.StoredTextureScale = c.Scale;
    // Pictures are immutable and shared: keeping the pointer is the copy.
    if (c.Bitmap) w.StoredTextureBitmap = c.Bitmap;
}

TTextureChoice RestoreTextureSettings(const TEffectOptions& w, const QStringList& names) {
    TTextureChoice c;
    if (w.StoredTextureSettingsValid) {
        c.Strength = w.StoredTextureStrength;
        c.Scale = w.StoredTextureScale;
        // Searched only when settings were stored; otherwise the index stays as the new choice has
        // it and SettleEntry decides.
        c.Index = FindNameIgnoringCase(names, w.StoredTextureName);
    }
    SettleEntry(c, names, 1);
    return c;
}

namespace {
// Pixels are four bytes with alpha last. There is no bounds check, so callers must rule out empty
// pictures first.
inline uint8_t AlphaAt(const gfx::Image& img, int x, int y) { return img.row(y)[size_t(x) * 4 + 3]; }
}  // namespace

// Looks only at the middle row and the middle column: if neither has a pixel with alpha above 200,
// the frame counts as borderless. A missing or empty frame does not.
bool IsBorderlessFrame(const gfx::ImagePtr& frame) {
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return false;
    const int w = frame->width(), h = frame->height();
    for (int x = 0; x < w; ++x)
        if (AlphaAt(*frame, x, h / 2) > 200) return false;
    for (int y = 0; y < h; ++y)
        if (AlphaAt(*frame, w / 2, y) > 200) return false;
    return true;
}

// Walks outwards from the centre in four directions until a pixel has alpha above 200, and returns
// the edges as fractions of the frame's size, so they also fit the same frame at another
// resolution.
QRectF ComputeApertureRect(const gfx::ImagePtr& frame) {
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return QRectF(QPointF(0, 0), QPointF(1, 1));
    const int w = frame->width(), h = frame->height(), cx = w / 2, cy = h / 2;
    // A direction without such a pixel keeps the frame's own edge, so a borderless frame gives the
    // full rectangle from 0 to 1.
    int left = 0, right = w, top = 0, bottom = h;
    for (int x = cx; x >= 0; --x)
        if (AlphaAt(*frame, x, cy) > 200) { left = x; break; }
    for (int x = cx; x < w; ++x)
        if (AlphaAt(*frame, x, cy) > 200) { right = x; break; }
    for (int y = cy; y >= 0; --y)
        if (AlphaAt(*frame, cx, y) > 200) { top = y; break; }
    for (int y = cy; y < h; ++y)
        if (AlphaAt(*frame, cx, y) > 200) { bottom = y; break; }
    return QRectF(QPointF(double(left) / w, double(top) / h), QPointF(double(right) / w, double(bottom) / h));
}

gfx::ImagePtr MakeScaledThumb(const gfx::ImagePtr& picture, int maxSide) {
    if (!picture || picture->width() <= 0 || picture->height() <= 0) return picture;
    const double f = double(maxSide) / std::max(picture->width(), picture->height());
    // Pictures that already fit are returned as the same object, never enlarged.
    if (f >= 1) return picture;
    // A side never falls to zero: 5000 x 10 reduced to 240 has a height of 0.48, which is raised
    // to 1.
    const int w = std::max(1, platform::RoundI(picture->width() * f));
    const int h = std::max(1, platform::RoundI(picture->height() * f));
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) return nullptr;
    gfx::Canvas c(*s);
    c.clear(0);
    c.drawImageRect(*picture, QRectF(0, 0, w, h), gfx::SamplingOptions::Mitchell());
    c.flush();
    return s->snapshot();
}

gfx::ImagePtr MakeBorderlessFrameThumbnail(double m, uint32_t colour, int picW, int picH) {
    constexpr int kSide = 240;
    picW = std::max(1, picW);
    picH = std::max(1, picH);
    // The margin as a share of the framed size. For a 1000 x 500 picture and margin 100 this is
    // 100 / 1200 across and 100 / 700 down, so about 20 and 34 of the 240 pixels.
    const double fx = m > 0 ? m / (picW + 2 * m) : 0;
    const double fy = m > 0 ? m / (picH + 2 * m) : 0;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(kSide, kSide);
    if (!s) return nullptr;
    gfx::Canvas c(*s);
    c.clear(0);
    // Src replaces the pixels, so a translucent margin colour keeps its own alpha.
    c.drawColor(colour, gfx::BlendMode::Src);
    const QRectF hole(fx * kSide, fy * kSide, kSide - 2 * fx * kSide, kSide - 2 * fy * kSide);
    const bool holeShown = hole.width() > 0 && hole.height() > 0;
    if (holeShown) {
        // The clip limits the clear to the hole, and restore lifts it again so that the outlines
        // are drawn in full.
        c.save();
        c.clipRect(hole, true);
        c.clear(0);
        c.restore();
    }
    gfx::Paint outline(0xFFA9A9A9);
    outline.antiAlias = true;
    outline.setStroke(2);
    c.drawRect(QRectF(1, 1, kSide - 2, kSide - 2), outline);
    if (holeShown) c.drawRect(hole, outline);
    c.flush();
    return s->snapshot();
}

TBorders FrameBorders(int bw, int bh, const QRectF& a) {
    TBorders b;
    b.L = platform::RoundI(bw * a.left());
    b.T = platform::RoundI(bh * a.top());
    // The far edge is rounded first and then subtracted. DrawComposite rounds the same product for
    // its nine-patch centre, so borders and centre meet without a gap. With width 300 and edges at
    // 0.1 and 0.9, both borders are 30.
    b.R = bw - platform::RoundI(bw * a.right());
    b.B = bh - platform::RoundI(bh * a.bottom());
    return b;
}

namespace {
// Margin, picture and frame at composite scale 1 from (0, 0); the caller sets the transform.
void DrawComposite(gfx::Canvas& c, const gfx::ImagePtr& frame, const QRectF& a, const gfx::ImagePtr& picture,
                   double wi, double hi, double m, uint32_t colour) {
    const int bw = frame->width(), bh = frame->height();
    const TBorders b = FrameBorders(bw, bh, a);
    // Must stay the same sum as in the two callers, which size their scale or surface by it.
    const double wt = wi + 2 * m + b.L + b.R, ht = hi + 2 * m + b.T + b.B;
    gfx::Paint fill(colour);
    fill.antiAlias = true;
    c.drawRect(QRectF(b.L, b.T, 2 * m + wi, 2 * m + hi), fill);
    const QRectF pic(b.L + m, b.T + m, wi, hi);
    if (!pic.isEmpty()) {
        if (picture) c.drawImageRect(*picture, pic, gfx::SamplingOptions::Mitchell());
        else c.drawRect(pic, gfx::Paint(0xFF808080));
    }
    // A QRect built from two points includes its last pixel, hence the -1.
    const QRect centre(QPoint(b.L, b.T), QPoint(platform::RoundI(bw * a.right()) - 1, platform::RoundI(bh * a.bottom()) - 1));
    // A frame whose centre is solid has no usable middle part to stretch; it is then scaled as a
    // whole.
    if (centre.width() > 0 && centre.height() > 0 && centre.right() < bw && centre.bottom() < bh)
        c.drawImageNine(*frame, centre, QRectF(0, 0, wt, ht), gfx::FilterMode::Linear);
    else
        c.drawImageRect(*frame, QRectF(0, 0, wt, ht), gfx::SamplingOptions::Bilinear());
}
}  // namespace

void DrawFramePreview(gfx::Canvas& c, const QRectF& d, const gfx::ImagePtr& frame, const QRectF& a,
                      const gfx::ImagePtr& picture, double m, uint32_t colour) {
    c.drawRect(d, gfx::Paint(0xFFD3D3D3));
    if (!frame || frame->width() <= 0 || frame->height() <= 0) return;
    // Without a picture the layout assumes 1000 x 1000, which DrawComposite fills with grey.
    const double wi = picture ? picture->width() : 1000, hi = picture ? picture->height() : 1000;
    const TBorders b = FrameBorders(frame->width(), frame->height(), a);
    const double wt = wi + 2 * m + b.L + b.R, ht = hi + 2 * m + b.T + b.B;
    if (!(wt > 0) || !(ht > 0)) return;
    // The smaller ratio makes the whole composite fit. A 2000 x 1000 composite in a 400 x 400 area
    // gets 0.2 and is centred with 100 free above and below.
    const double s = std::min(d.width() / wt, d.height() / ht);
    c.save();
    // Translating before scaling keeps the offset in the target's units, while the composite is
    // drawn in its own.
    c.translate(d.left() + (d.width() - wt * s) / 2, d.top() + (d.height() - ht * s) / 2);
    c.scale(s, s);
    DrawComposite(c, frame, a, picture, wi, hi, m, colour);
    c.restore();
}

gfx::ImagePtr ComposeFramedPicture(const gfx::ImagePtr& picture, const gfx::ImagePtr& frame, const QRectF& a,
                                   int margin, uint32_t colour) {
    if (!picture || !frame || frame->width() <= 0 || frame->height() <= 0) return nullptr;
    const TBorders b = FrameBorders(frame->width(), frame->height(), a);
    // Summed in 64 bits so that a large margin cannot overflow before the limit is tested.
    const int64_t wt = int64_t(picture->width()) + 2LL * margin + b.L + b.R;
    const int64_t ht = int64_t(picture->height()) + 2LL * margin + b.T + b.B;
    // Larger results give null, just as a failed surface does.
    if (wt <= 0 || ht <= 0 || wt > 32767 || ht > 32767) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(int(wt), int(ht));
    if (!s) return nullptr;
    gfx::Canvas c(*s);
    c.clear(0);
    DrawComposite(c, frame, a, picture, picture->width(), picture->height(), margin, colour);
    c.flush();
    return s->snapshot();
}

TPreviewView TexturePreviewView(double panX, double panY, double z, double w, double h, int picW, int picH) {
    TPreviewView v;
    // Converts the view to picture coordinates. With pan -100, zoom 2 and a view 400 wide, it
    // spans 50 to 250.
    const double vl = -panX / z, vt = -panY / z, vr = vl + w / z, vb = vt + h / z;
    // Cut to the picture: if that is 200 wide, the source runs from 50 to 200 and the destination
    // from 0 to 300. A positive pan leaves free space before the picture instead.
    v.Source = QRectF(QPointF(std::max(0.0, vl), std::max(0.0, vt)), QPointF(std::min(double(picW), vr), std::min(double(picH), vb)));
    v.Dest = QRectF(QPointF((v.Source.left() - vl) * z, (v.Source.top() - vt) * z),
                    QPointF((v.Source.right() - vl) * z, (v.Source.bottom() - vt) * z));
    // The crop is measured in picture pixels, not screen pixels, so here it is 150 wide whatever
    // the zoom.
    v.CropW = v.Source.width() > 0 ? platform::RoundI(v.Source.width()) : 0;
    v.CropH = v.Source.height() > 0 ? platform::RoundI(v.Source.height()) : 0;
    // If one side is empty both become zero, which TexturedCrop answers with null.
    if (v.CropW < 1 || v.CropH < 1) v.CropW = v.CropH = 0;
    return v;
}

gfx::ImagePtr TexturedCrop(const gfx::ImagePtr& picture, const TPreviewView& v, const TTextureOverlay& t) {
    if (!picture || v.CropW < 1 || v.CropH < 1) return nullptr;
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(v.CropW, v.CropH);
    if (!s) return nullptr;
    const QRectF whole(0, 0, v.CropW, v.CropH);
    // Whole pixels at 1:1 (within float noise: a zoom of 0.1f is not exactly a tenth) are copied,
    // so the preview shows exactly the pixels it textures and skips a resampling of millions.
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-3; };
    const double l = std::round(v.Source.left()), top = std::round(v.Source.top());
    // Size, position and bounds must all hold, because the direct copy below reads the picture's
    // rows without any clipping.
    const bool oneToOne = near(v.Source.width(), v.CropW) && near(v.Source.height(), v.CropH) && near(v.Source.left(), l) &&
                          near(v.Source.top(), top) && l >= 0 && top >= 0 && l + v.CropW <= picture->width() &&
                          top + v.CropH <= picture->height();
    if (oneToOne) {
        // Four bytes per pixel lead to the first column; the picture's own row length is passed
        // because its rows are longer than the crop's.
        s->writePixels(picture->row(int(top)) + size_t(l) * 4, size_t(picture->qimage().bytesPerLine()), v.CropW, v.CropH, 0, 0);
    } else {
        gfx::Canvas c(*s);
        c.clear(0);
        c.drawImageRect(*picture, v.Source, whole, gfx::SamplingOptions::Mitchell());
        c.flush();
    }
    if (t.valid()) {
        uint8_t* base = s->pixels();
        const size_t rb = s->rowBytes();
        const int w = v.CropW;
        // The column data is worked out once and shared by all rows; each parallel step writes
        // only its own row.
        const TTextureColumns cols = TextureColumns(t, w, 0);
        ParallelFor(0, v.CropH, [&](int y) { TextureOverlayRow(t, cols, base + size_t(y) * rb, w, y, 0); });
    }
    return s->snapshot();
}

gfx::ImagePtr ReduceByAveraging(const gfx::ImagePtr& picture, int w, int h) {
    // Only when neither side shrinks is the picture returned as it is. If just one does, the other
    // is held at its own size below.
    if (!picture || w < 1 || h < 1 || (w >= picture->width() && h >= picture->height())) return picture;
    const int sw = picture->width(), sh = picture->height();
    w = std::min(w, sw);
    h = std::min(h, sh);
    gfx::SurfacePtr s = gfx::Surface::MakeRaster(w, h);
    if (!s) return nullptr;
    uint8_t* base = s->pixels();
    const size_t rb = s->rowBytes();
    ParallelFor(0, h, [&](int oy) {
        // Blocks follow one another without gaps or overlap. Ten source rows reduced to four give
        // 0-2, 2-5, 5-7 and 7-10, ends exclusive. The 64-bit product prevents overflow on tall
        // pictures.
        const int y0 = int(int64_t(oy) * sh / h), y1 = std::max(y0 + 1, int(int64_t(oy + 1) * sh / h));
        uint8_t* out = base + size_t(oy) * rb;
        for (int ox = 0; ox < w; ++ox) {
            const int x0 = int(int64_t(ox) * sw / w), x1 = std::max(x0 + 1, int(int64_t(ox + 1) * sw / w));
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const uint8_t* p = picture->row(y) + size_t(x0) * 4;
                for (int x = x0; x < x1; ++x, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
            // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4
            // = 2.
            for (int c = 0; c < 4; ++c) out[ox * 4 + c] = uint8_t((sum[c] + n / 2) / n);
        }
    });
    return s->snapshot();
}

float WheelZoom(float zoom, int delta) {
    // Steps in and out are reciprocal, so one notch each way returns to the same zoom unless a
    // limit was hit.
    const float f = delta > 0 ? 1.1f : 1.f / 1.1f;
    return std::clamp(zoom * f, 0.1f, 5.f);
}

TGalleryPicture LoadGalleryPicture(const QString& path) {
    TGalleryPicture r;
    const TOpenResult o = OpenPictureFile(path);
    r.Image = o.image;
    r.Error = o.error;
    return r;
}

QString PictureDialogFilter() {
    return Translate(QStringLiteral("Image files")) + QStringLiteral("|*.png;*.jpg;*.jpeg;*.bmp;*.gif;*.tiff;*.webp|") +
           Translate(QStringLiteral("All files")) + QStringLiteral("|*.*");
}

}  // namespace gallery
