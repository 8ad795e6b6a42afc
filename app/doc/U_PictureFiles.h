#pragma once
// Pictures in and out without a window: the decoder chain with its user messages, and saving with
// the resolution records (EXIF segment in JPEG, pHYs chunk in PNG). Used by the main window, the
// batch, scripts and the hidden test mode.
#include "gfx/Image.h"
#include <QByteArray>
#include <QString>

// The raster decoder chain: the graphics layer's codecs, then libheif, then Qt's image readers.
// Null when none can read the file.
gfx::ImagePtr LoadImageWithFallbacks(const QString& fileName);

struct TOpenResult {
    gfx::ImagePtr image;  // BGRA premultiplied, EXIF orientation applied
    QString error;        // the translated message for the user when image is null
};
// Opens one file: SVG files are rendered as plain pictures (the vector document untouched; see
// vector/U_SvgReader.h), every other through LoadImageWithFallbacks.
TOpenResult OpenPictureFile(const QString& fileName);

// ---- Resolution records ----
// The 76-byte EXIF APP1 segment holding X/Y resolution dpi per inch.
QByteArray ExifDpiSegment(int dpi);
// 11811 for 300 dpi: pixels per metre, rounded halves to even.
uint32_t DpiToPixelsPerMetre(int dpi);
// The 21-byte pHYs chunk (length, type, data, CRC).
QByteArray PngPhysChunk(int dpi);
// Puts the EXIF segment after the first APP0 (or before the first other marker), dropping earlier
// EXIF segments. False, with the bytes untouched, when they are not a well-formed JPEG head.
bool InsertJpegDpi(QByteArray& jpeg, int dpi);
// Puts a pHYs chunk right after the first chunk (IHDR), replacing any pHYs found before IDAT.
// False, bytes untouched, when the PNG structure does not hold.
bool InsertPngDpi(QByteArray& png, int dpi);

// Encodes by the extension (".jpg"/".jpeg"/".webp" with jpegQuality, ".png"), adds the resolution
// record and writes the file once through a temporary file. Empty on success, else the message.
QString SaveImageByExtension(const gfx::Image& image, const QString& fileName, int jpegQuality, int dpi);
// Its encoding step: the file's bytes with the resolution record; empty on success, else the message.
QString EncodeImageByExtension(const gfx::Image& image, const QString& fileName, int jpegQuality, int dpi,
                               QByteArray& bytes);

// ---- The save dialog's proposal ----
struct TSaveProposal {
    QString folder;     // empty: the dialog's default
    QString name;       // file name without folder
    int filterIndex = 2;  // 1 JPEG, 2 PNG, 3 WebP, 4 SVG
    QString defaultExt;   // without the dot
};
TSaveProposal ProposeSaveName(const QString& sourceFileName, const QString& effectSuffix, bool vectorResult);
// The dialog's filter list ("JPEG image (*.jpg)|*.jpg;*.jpeg|..."), SVG only for a vector result.
QString SaveDialogFilter(bool vectorResult);
// The open dialog's filter list.
QString OpenDialogFilter();
