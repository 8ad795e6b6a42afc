/*
 * Turns the settings of a Font into Qt metrics and glyph outlines, both based on qfont. textPath
 * adds the boldness or slant that the face found lacks, and measureText takes its ink bounds from
 * that path but its advance from the plain metrics.
 */
#include "gfx/Text.h"
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainterPathStroker>
#include <QRawFont>

namespace gfx {

Font::Font(const QString& fam, float sz, bool b, bool i) : family(fam), size(sz), bold(b), italic(i) {}

QFont Font::qfont() const {
    QFont f;
    if (!family.isEmpty()) f.setFamily(family);
    // Whole pixels, at least 1: 12.5 becomes 13 and 0.2 becomes 1.
    f.setPixelSize(std::max(1, int(size + 0.5f)));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    f.setStyleStrategy(antiAlias ? QFont::PreferAntialias : QFont::NoAntialias);
    if (scaleX != 1) f.setStretch(std::clamp(int(scaleX * 100 + 0.5f), 1, 4000));
    return f;
}

bool Font::hasRealBold() const { return QRawFont::fromFont(qfont()).weight() >= QFont::DemiBold; }
bool Font::hasRealItalic() const { return QRawFont::fromFont(qfont()).style() != QFont::StyleNormal; }

float Font::measureText(const QString& text, QRectF* bounds) const {
    QFontMetricsF m(qfont());
    if (bounds) *bounds = textPath(text, 0, 0).tightBounds();
    return float(m.horizontalAdvance(text));
}

float Font::ascent() const { return float(QFontMetricsF(qfont()).ascent()); }
float Font::descent() const { return float(QFontMetricsF(qfont()).descent()); }
float Font::lineSpacing() const { return float(QFontMetricsF(qfont()).lineSpacing()); }

Path Font::textPath(const QString& text, double x, double y) const {
    QPainterPath q;
    q.addText(0, 0, qfont(), text);
    // The stroke straddles the outline, so size 48 gives width 2 and grows each side by 1.
    if (bold && !hasRealBold()) {  // synthetic emboldening: grow the outline
        QPainterPathStroker s;
        s.setWidth(size / 24.0);
        s.setJoinStyle(Qt::RoundJoin);
        q = q.united(s.createStroke(q));
    }
    double skew = skewX;
    if (italic && !hasRealItalic()) skew += -0.25;
    // The shear acts before the translation and so leaves the baseline in place. With y pointing
    // down, -0.25 moves a point 12 above the baseline 3 to the right.
    QTransform t;
    t.translate(x, y);
    if (skew != 0) t.shear(skew, 0);
    return Path::FromQPainterPath(t.map(q));
}

}  // namespace gfx
