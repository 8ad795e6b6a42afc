/*
 * Both functions fit one picture into a margin-reduced page by mode, the first in printer dots and
 * the second in preview pixels, where the sheet is scaled into the view first. Empty picture or
 * paper sizes leave the affected rectangles empty. Original size uses the image's own resolution,
 * the other modes only the printable area.
 */
#include "app/doc/U_PrintLayout.h"
#include "platform/Numeric.h"
#include <algorithm>

namespace {

QRectF CenteredOn(QPointF c, double w, double h) { return QRectF(c.x() - w / 2, c.y() - h / 2, w, h); }
int EffectiveDpi(int dpi) { return dpi < 1 ? 96 : dpi; }

}  // namespace

QRectF PrintPictureRect(TPrintScale mode, QSizeF pageDots, double dpiX, double dpiY, double marginMm, int imageDpi,
                        QSize picture) {
    const double w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return {};
    // Each axis has its own resolution, so one margin can differ in dots: 10 mm at 300 dpi is
    // about 118.
    const double mx = dpiX / 25.4 * marginMm, my = dpiY / 25.4 * marginMm;
    const QRectF d = QRectF(QPointF(0, 0), pageDots).adjusted(mx, my, -mx, -my);
    switch (mode) {
        case TPrintScale::StretchToFill: return d;
        case TPrintScale::OriginalSize: {
            // The horizontal resolution scales both directions.
            const double g = dpiX / EffectiveDpi(imageDpi);
            return CenteredOn(QPointF(pageDots.width() / 2, pageDots.height() / 2), w * g, h * g);
        }
        default: {
            // The tighter direction decides the scale, which keeps the whole picture inside
            // without distortion.
            const double f = std::min(d.width() / w, d.height() / h);
            const QPointF c = d.center();
            return QRectF(c.x() - platform::RoundI(w * f / 2), c.y() - platform::RoundI(h * f / 2), w * f, h * f);
        }
    }
}

TPrintPreview PrintPreviewLayout(TPrintScale mode, QSizeF view, QSizeF paperMm, double marginMm, int imageDpi,
                                 QSize picture) {
    TPrintPreview p;
    if (paperMm.isEmpty() || view.width() < 1 || view.height() < 1) return p;
    // The tighter direction again decides, leaving at least 20 pixels around the sheet: 440 x 640
    // for 210 x 297 mm gives 400 / 210, about 1.9 pixels per mm.
    const double s = std::min((view.width() - 40) / paperMm.width(), (view.height() - 40) / paperMm.height());
    p.pixelsPerMm = s;
    p.paper = CenteredOn(QPointF(view.width() / 2, view.height() / 2), paperMm.width() * s, paperMm.height() * s);
    const double m = marginMm * s;
    p.printable = p.paper.adjusted(m, m, -m, -m);
    const double w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return p;
    switch (mode) {
        case TPrintScale::StretchToFill: p.picture = p.printable; break;
        case TPrintScale::OriginalSize: {
            // One picture pixel is 25.4 / dpi millimetres wide, then scaled like the sheet.
            const double f = s * 25.4 / EffectiveDpi(imageDpi);
            p.picture = CenteredOn(p.printable.center(), w * f, h * f);
            break;
        }
        default: {
            const double f = std::min(p.printable.width() / w, p.printable.height() / h);
            p.picture = CenteredOn(p.printable.center(), w * f, h * f);
        }
    }
    return p;
}
