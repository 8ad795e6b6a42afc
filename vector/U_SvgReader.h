#pragma once
// The SVG reader: the program's own files (recognised by their comment) come back as the vector
// document they were saved from, other drawings go through the generic reader, and what neither
// yields (or everything, when asked) is rendered by librsvg as a plain picture that leaves the
// document alone. Text from outside is capped and nothing beyond it is loaded.
#include "gfx/Image.h"
#include "vector/U_VectDocument.h"
#include <QByteArray>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::string_view OwnSvgMark = "Created with Quillory Tessane - Vectorize effect";
// Larger SVG files are refused.
constexpr qint64 kMaxSvgFileBytes = qint64(64) << 20;
// An own file (or one of its patches) larger than this is refused and the next reader tried.
constexpr int kMaxOwnSvgSide = 16384;
constexpr int64_t kMaxOwnSvgPixels = int64_t(1) << 28;

// File bytes as UTF-8 text: a byte-order mark selects UTF-8 or UTF-16; without one, text that is
// not valid UTF-8 is read as Latin-1.
std::string DecodeSvgText(const QByteArray& Bytes);

struct TOwnSvg {
    TVectorizeRegions Regions;
    TVectorizePatches Patches;
    int Width = 0, Height = 0;
    gfx::Color Backdrop = 0;
    float Stroke = 1;
    TVectorizeDrawMode Mode;
};
// Reads an own file's text; false when it describes no usable document. Any thread.
bool ParseOwnSvg(std::string_view Text, TOwnSvg& Out);
// Makes the parsed document the vector document, fitted to the SVG open size (Width and Height
// of Doc follow). User-interface thread.
void FitOwnSvgDocument(TOwnSvg& Doc);
// The rendering of the re-imported document, else of the generic reading, else null.
gfx::ImagePtr ImportOwnSvg(std::string_view Text);
// librsvg's picture of the text (90 dpi, the open size, at most 8192 on the longer side), or null.
gfx::ImagePtr RenderSvgWithSkia(std::string_view Text);

// Clipboard text and files: own files re-imported, others generic, the rest rendered; with
// ForceSkia always rendered (the document untouched). User-interface thread.
gfx::ImagePtr SvgTextToImage(std::string_view Text, bool ForceSkia);
// Reads the file (at most kMaxSvgFileBytes) and converts it; a reading failure throws
// std::runtime_error with the reason.
gfx::ImagePtr LoadSvgFile(const QString& FileName, bool ForceSkia);
// Reads and parses on a thread of its own and calls Done once on the user-interface thread with
// the picture or null. An own file becomes the vector document; its rendering becomes the result
// image only when no other document was set meanwhile.
void LoadSVGImageAsync(const QString& FileName, std::function<void(gfx::ImagePtr)> Done);
// Reading threads of LoadSVGImageAsync still running (tests wait for them).
int SvgReadThreadsRunning();
