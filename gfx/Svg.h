#pragma once
// Rendering of SVG files from outside. The document is parsed from its bytes alone, with no base
// address, so it can load nothing else: no network, no local files (embedded data: images only).
#include "gfx/Image.h"
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <memory>

namespace gfx {

class Surface;

class SvgDocument {
public:
    struct LoadResult {
        std::shared_ptr<const SvgDocument> doc;
        QString error;
    };
    // Sizes in absolute units (mm, in, pt) are converted at dpi dots per inch.
    static LoadResult Load(const QByteArray& data, double dpi = 96);
    ~SvgDocument();

    // Size in pixels from width and height (or the view box); empty when the file gives none.
    QSizeF size() const { return size_; }
    // Draws the document fitted into viewport (device pixels) over the surface's content. Thread-safe.
    bool render(Surface& dst, const QRectF& viewport, QString* error = nullptr) const;
    // A w x h picture of the document on transparent.
    ImagePtr rasterize(int w, int h, QString* error = nullptr) const;

    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;

private:
    SvgDocument() = default;
    struct Impl;
    std::unique_ptr<Impl> d_;
    QSizeF size_;
};

}  // namespace gfx
