#pragma once
// Where a picture goes on the printed page and in the print window's page preview.
#include <QRectF>
#include <QSize>
#include <QSizeF>

enum class TPrintScale { BestFit = 0, StretchToFill = 1, OriginalSize = 2 };

// On the printer page (dots): page of pageDots at dpiX x dpiY dots per inch, margin in mm, the
// picture of picture pixels; imageDpi counts only for OriginalSize (below 1: 96). OriginalSize
// ignores the margin and is centred on the page.
QRectF PrintPictureRect(TPrintScale mode, QSizeF pageDots, double dpiX, double dpiY, double marginMm, int imageDpi,
                        QSize picture);

struct TPrintPreview {
    QRectF paper;      // the sheet inside the preview
    QRectF printable;  // the sheet less the margins: the picture is clipped to it
    QRectF picture;
    double pixelsPerMm = 0;
};
// In the preview of W x H pixels for a sheet of paperMm millimetres.
TPrintPreview PrintPreviewLayout(TPrintScale mode, QSizeF view, QSizeF paperMm, double marginMm, int imageDpi,
                                 QSize picture);
