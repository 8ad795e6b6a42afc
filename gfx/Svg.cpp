// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <librsvg/rsvg.h>
#pragma pop_macro("signals")
#include "gfx/Svg.h"
#include "gfx/Surface.h"
#include <cairo.h>
#include <mutex>

namespace gfx {

// Owns one reference to the librsvg handle and drops it with the document.
struct SvgDocument::Impl {
    RsvgHandle* handle = nullptr;
    mutable std::mutex lock;  // a handle renders on one thread at a time
    ~Impl() { if (handle) g_object_unref(handle); }
};

// Defined where Impl is complete, since unique_ptr needs its destructor and the header only
// declares the type.
SvgDocument::~SvgDocument() = default;

SvgDocument::LoadResult SvgDocument::Load(const QByteArray& data, double dpi) {
    LoadResult r;
    if (data.isEmpty()) { r.error = QStringLiteral("The SVG file is empty."); return r; }
    GError* err = nullptr;
    // The stream reads the bytes of data in place, without a copy; that is enough because the
    // synchronous load finishes before this function returns.
    GInputStream* in = g_memory_input_stream_new_from_data(data.constData(), data.size(), nullptr);
    // No base file: references to other files or addresses cannot be resolved and are refused.
    RsvgHandle* h = rsvg_handle_new_from_stream_sync(in, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &err);
    g_object_unref(in);
    if (!h) {
        r.error = QStringLiteral("Cannot read the SVG file: %1").arg(err ? QString::fromUtf8(err->message) : QString());
        if (err) g_error_free(err);
        return r;
    }
    std::shared_ptr<SvgDocument> doc(new SvgDocument());
    doc->d_ = std::make_unique<Impl>();
    // From here the document owns the handle and releases it on destruction.
    doc->d_->handle = h;
    // Set before the size is asked for, since it converts physical units: 25.4 mm at 96 dpi gives
    // 96 pixels.
    rsvg_handle_set_dpi(h, dpi);
    gdouble w = 0, hgt = 0;
    // Fails when width or height is a percentage, for instance. The view box then gives the size,
    // so "0 0 200 100" means 200 x 100. With neither, size_ stays empty and loading still
    // succeeds.
    if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) && w > 0 && hgt > 0) {
        doc->size_ = QSizeF(w, hgt);
    } else {
        gboolean hasW, hasH, hasVb;
        RsvgLength lw, lh;
        RsvgRectangle vb;
        rsvg_handle_get_intrinsic_dimensions(h, &hasW, &lw, &hasH, &lh, &hasVb, &vb);
        if (hasVb && vb.width > 0 && vb.height > 0) doc->size_ = QSizeF(vb.width, vb.height);
    }
    r.doc = doc;
    return r;
}

namespace {
// Draws through a Cairo surface laid over px, so no pixels are copied afterwards. Cairo's ARGB32
// is premultiplied, like the surface's own format.
bool RenderInto(RsvgHandle* h, uint8_t* px, int w, int hgt, size_t rowBytes, const QRectF& vp, QString* error) {
    cairo_surface_t* cs = cairo_image_surface_create_for_data(px, CAIRO_FORMAT_ARGB32, w, hgt, int(rowBytes));
    // Cairo reports a bad size or stride through the status of the returned object, not by a null
    // pointer, and that object must be destroyed too.
    if (cairo_surface_status(cs) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(cs);
        if (error) *error = QStringLiteral("Cannot render the SVG picture (size).");
        return false;
    }
    cairo_t* cr = cairo_create(cs);
    RsvgRectangle v{vp.x(), vp.y(), vp.width(), vp.height()};
    GError* err = nullptr;
    const bool ok = rsvg_handle_render_document(h, cr, &v, &err);
    if (!ok && error) *error = QStringLiteral("Cannot render the SVG picture: %1").arg(err ? QString::fromUtf8(err->message) : QString());
    if (err) g_error_free(err);
    cairo_destroy(cr);
    // Makes Cairo finish any pending drawing into px before the surface goes.
    cairo_surface_flush(cs);
    cairo_surface_destroy(cs);
    return ok;
}
}  // namespace

bool SvgDocument::render(Surface& dst, const QRectF& viewport, QString* error) const {
    std::lock_guard<std::mutex> g(d_->lock);
    // Ends the canvas's painting and detaches shared pixels, so earlier snapshots keep their
    // content when Cairo writes into the buffer.
    uint8_t* px = dst.pixels();
    return RenderInto(d_->handle, px, dst.width(), dst.height(), dst.rowBytes(), viewport, error);
}

ImagePtr SvgDocument::rasterize(int w, int h, QString* error) const {
    SurfacePtr s = Surface::MakeRaster(w, h);
    if (!s) {
        if (error) *error = QStringLiteral("Not enough memory for a %1 x %2 picture.").arg(w).arg(h);
        return nullptr;
    }
    // A failed render gives null rather than a partly drawn picture.
    if (!render(*s, QRectF(0, 0, w, h), error)) return nullptr;
    return s->snapshot();
}

}  // namespace gfx
