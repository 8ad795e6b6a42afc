#pragma once
// Typefaces and text. Needs a QGuiApplication (tests create one with the offscreen platform).
#include "gfx/Path.h"
#include <QFont>
#include <QRectF>
#include <QString>

namespace gfx {

class Font {
public:
    Font() = default;
    // An empty or unknown family falls back to the default typeface.
    Font(const QString& family, float size, bool bold = false, bool italic = false);

    QString family;
    float size = 12;
    bool bold = false;
    bool italic = false;
    float skewX = 0;   // extra horizontal skew (negative leans right)
    float scaleX = 1;
    bool antiAlias = true;

    // The typeface found has a real bold / italic face (otherwise they are synthesised).
    bool hasRealBold() const;
    bool hasRealItalic() const;
    QFont qfont() const;
    // Advance width; bounds (optional) are the ink bounds relative to the baseline origin.
    float measureText(const QString& text, QRectF* bounds = nullptr) const;
    float ascent() const;   // positive, above the baseline
    float descent() const;  // positive, below the baseline
    float lineSpacing() const;
    // The outlines of text with its baseline starting at (x, y), synthetic bold and italic included.
    Path textPath(const QString& text, double x, double y) const;
};

}  // namespace gfx
