#pragma once
// Affinity brush archives (".afbrushes"): a container of named entries, each Zstandard or zlib
// data. "Brushes.dat" describes the brushes; every brush's pixels lie in 256-row tiles stored as
// further entries. Tips are rebuilt from their tiles, turned light-on-dark when drawn dark on
// light, cropped to their content, shrunk to the size limit and appended in archive order. Never
// shows a message; 0 tips tells the caller the archive gave nothing.
#include "assets/U_ABRReader.h"
#include "gfx/Image.h"
#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <vector>

// One entry of the table of contents.
struct TAFEntry {
    int64_t Offset = 0;      // position of the entry's "#Fil" marker
    int64_t Size = 0;        // decoded size
    int64_t PackedSize = 0;  // stored bytes after the marker
};
// Entry names are 8-bit text, compared byte for byte.
using TAFTableOfContents = QHash<QByteArray, TAFEntry>;

// One brush being decoded.
struct TAFTip {
    std::vector<uint8_t> Mask;  // W x H bytes, 0 = no paint
    int W = 0, H = 0;
    bool OK = false;
};

// The brush document is not decoded beyond this size.
constexpr int64_t kMaxAFDocumentBytes = 256LL * 1024 * 1024;
// Decoded tile entries are always this size.
constexpr int64_t kAFTileBytes = 65536;

// Fills entries; true when it holds at least one entry.
bool ReadAFTableOfContents(const QByteArray& archive, TAFTableOfContents& entries);
// The entry's decoded bytes, or empty when they are not exactly its recorded size. Zstandard errors
// pass through (assets::EZstdError).
QByteArray ReadAFEntry(const QByteArray& archive, const TAFEntry& entry);
// The brush record [start, end) of the document as a grey mask.
TAFTip DecodeAFTip(const QByteArray& archive, const QByteArray& doc, int64_t start, int64_t end,
                   const TAFTableOfContents& entries);
// Reads the whole archive held in data; maxSize, maxTips and onTip as for LoadABRBrushes.
int LoadAFBrushes(const QByteArray& data, std::vector<gfx::ImagePtr>& list, int maxSize, int maxTips,
                  const TBrushTipFn& onTip);
