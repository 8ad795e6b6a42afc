#pragma once
// The SVG file of the vector document: a standard SVG picture that also carries, in its comment
// and "data-ql-" attributes, what the program's own reader needs to rebuild the document.
#include "gfx/Types.h"
#include "vector/U_VectDocument.h"
#include <QByteArray>
#include <QString>

// "0.##" with a point, no grouping, no exponent: 12 -> "12", 3.14159 -> "3.14", 0.5 -> "0.5".
QString FormatSvgNumber(double Value);
// "#RRGGBB", alpha left out.
QString SvgColorHex(gfx::Color Color);
// The opaque colour an overlay outline shows over a fill of Color (the document's overlay mode).
gfx::Color OverlayStrokeColor(gfx::Color Color);
// The whole file text of the current document (ASCII, LF line ends). User-interface thread.
QByteArray VectorDocumentSvgText(bool AntiAlias);
// Writes it atomically (the old file survives any failure); an empty string on success, else the
// reason.
QString SaveVectorDocumentSvg(const QString& FileName, bool AntiAlias);
